// The SELECT texts the application's windows and reports run, line by line as
// they store them (lines joined with CR LF), with their selection lines
// filled the way the selection windows fill them. ":name" parameter markers
// become "?" the way the query component's parameter reader turns them.
#pragma once

#include <string>
#include <vector>

namespace kt7::test {

// ":name" outside quotes becomes "?".
inline std::string ReplaceParameterMarkers(const std::string& text) {
  // The text is rebuilt in one left-to-right pass, so the argument stays as it was. The result is
  // never longer than the input, because the shortest possible marker, a colon and one name
  // character, shrinks from two characters to one and the rest is copied one for one. After a
  // marker every later character sits further left: ":JVID" has five characters and leaves one,
  // which moves what follows by four. Positions measured in the stored text therefore don't hold
  // in the converted one.
  std::string out;
  // Zero means the scan is outside quotes. Otherwise this holds the character that opened the
  // quoted part, so the scan knows which one has to close it. A plain flag would not do, since an
  // apostrophe inside a double-quoted name must not end it: in "it's :x" written with double
  // quotes, the colon is still inside when the scan reaches it and stays as it is.
  char quote = 0;
  // The scan goes by index because the body looks one character ahead to recognise a marker and
  // moves i itself to skip the marker's name. A loop over the characters alone could do neither.
  // An empty text never enters the loop and comes back empty.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The quoted state is tested before anything else, so no colon inside quotes can reach the
    // marker branch: 'a:b' comes out unchanged. If a quote is never closed, this branch takes the
    // whole rest of the text, and a marker after that point is copied as written and not
    // converted.
    if (quote != 0) {
      // Only the character that opened the quoted part ends it. A doubled quote needs no case of
      // its own: in 'it''s :x' the second apostrophe closes the literal and the third opens it
      // again at once, with nothing between them, so the state is right again before the colon is
      // reached.
      if (c == quote) quote = 0;
      // The closing quote is copied here as well, since the state change above only affects the
      // next character. Blanks inside literals come through in full, which matters to the UNION
      // texts: they select runs of spaces as a filler column for the document number that one half
      // of the UNION does not have.
      out += c;
    } else if (c == '\'' || c == '"') {
      // Remember which kind of quote opened. Apostrophes enclose string literals and double quotes
      // enclose names in SQL, and for this scan both only mean that colons are to be left alone
      // until the same character turns up again.
      quote = c;
      out += c;
    } else if (c == ':' && i + 1 < text.size() &&
               (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      // One "?" takes the place of the whole marker and the name is lost, so from here on a
      // parameter is known only by its position. The payables text with :DueDate, :CurrencyID and
      // :VendorID ends up with three "?" that take their values in just that order. A name used
      // twice would give two separate parameters. Changing the order of conditions in a text
      // therefore changes the order in which its values have to be supplied.
      out += '?';
      // Skip the name by looking ahead, so that i stops on its last character and the for loop's
      // own increment moves to the one after it. In "x=:Id)" the colon is at 2, the skip leaves i
      // at 4, and the next round sees the bracket at 5. Digits are accepted here but not as the
      // first character, which is why :SelectedGLYear1 is consumed together with its 1. The cast
      // to unsigned char is needed because the character tests are undefined for negative values,
      // which a plain char can hold.
      while (i + 1 < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
        // Stepping past the character without appending it is what removes the name. The bound in
        // the loop condition is checked before text[i + 1] is read, so a marker that ends the
        // text, as in "WHERE JVID=:JVID", stops on the last character.
        ++i;
      }
    } else {
      // Everything else goes through untouched, including the CR LF pairs that Lines puts between
      // lines. A colon also lands here when it is the last character or is followed by something
      // other than a letter or underscore, so 12:30 keeps its colon even outside quotes.
      out += c;
    }
  }
  return out;
}

// Each item of the list is one stored line. In the calls below, neighbouring literals with no
// comma between them are joined by the compiler into a single line, and only a comma starts a new
// one. The difference matters when editing: losing the comma between "FROM ARInv" and "WHERE Owing
// <> 0" still compiles, but gives "FROM ARInvWHERE Owing <> 0". A long line wrapped over several
// literals needs its own space at the wrap for the same reason.
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  // The items are plain C strings and are appended up to their terminating zero, so a null pointer
  // is not allowed in the list. They are taken in the order written, and trailing blanks stay, as
  // in the text that ends with ":ARInvoiceID ".
  for (const char* line : lines) {
    // The separator goes in front of a line and not behind it, so the finished text does not end
    // with a line break. The test looks at the text built so far and not at the item's number, so
    // no break is added until some text exists. The CR LF is often the only white space between
    // two clauses, which makes it part of the syntax and not just layout.
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  // Markers are replaced after the lines are joined, so the quote state carries over from one line
  // to the next and a literal may span a break. A marker at the end of a line stops at the CR,
  // which is no name character. For example, {"SELECT max(Seq) FROM JVDet", "WHERE JVID=:JVID"}
  // becomes the first line, CR LF, then "WHERE JVID=?".
  return ReplaceParameterMarkers(text);
}

// Gives the texts in a fixed order, grouped by the area of the application they belong to. Every
// one is a query that starts with SELECT, so a caller can treat them all alike. Two kinds of
// condition occur side by side: values already written into the text, such as (T.CustomerID = 12)
// or (I.GLYear = 2026), and "?" parameters, which still need a value for each position before the
// query can run. One text may hold both, as the time sheet query does with its cut-off date and
// its customer.
inline const std::vector<std::string>& ApplicationSelects() {
  // The list is built on the first call and kept, and the language guarantees that this happens
  // once even if several threads arrive together. As the function is inline, all source files that
  // include this header share the same vector. Uneven spelling in the texts is part of what they
  // exercise: "3)AND" without a space, "From" and "Join" in mixed case, blanks before a line
  // break, unqualified columns such as CurrencyID in a join, sorting by a result column's alias,
  // and NOCASE after the last sort column. Tidying a text would drop such a form from the set.
  static const std::vector<std::string> texts = {
      // Receivables
      Lines({"SELECT I.* FROM ARInv I", "WHERE (I.Posted = false) and (I.Printed = true)"}),
      Lines({"SELECT T.CustomerID, T.JobID, T.TaskID, C.CustomerName, C.CustomerNo, C.DiscPC, "
             "C.DiscDays, C.NetDays, C.COD, C.Tax1ID, C.Tax2ID, C.Tax1ExemptionNo, "
             "C.Tax2ExemptionNo, C.CurrencyID, J.JobName, K.LineNo, K.RateOverride, TT.Rate, "
             "TT.TaxCodes, SUM(T.Hours) TotalHours FROM TimeSht T",
             "INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
             "INNER JOIN Job J ON T.JobID = J.JobID", "INNER JOIN Task K ON T.TaskID = K.TaskID",
             "INNER JOIN TaskType TT on K.TaskTypeID = TT.TaskTypeID",
             "WHERE (T.InvoiceNo Is Null) and (T.WorkDate <= :CutOffDate)",
             " AND (T.CustomerID = 12)",
             "GROUP BY C.CustomerName, C.CustomerNo, T.CustomerID, J.JobName, T.JobID, K.LineNo, "
             "T.TaskID, C.DiscPC, C.DiscDays, C.NetDays, C.COD, C.Tax1ID, C.Tax2ID, "
             "C.Tax1ExemptionNo, C.Tax2ExemptionNo, C.CurrencyID, K.RateOverride, TT.Rate, "
             "TT.TaxCodes"}),
      Lines({"SELECT max(Seq) FROM ARInvDet", "WHERE ARInvoiceID=:ARInvoiceID "}),
      Lines({"SELECT I.*,",
             "C.CustomerNo, C.CustomerName, C.AddressLine1, C.AddressLine2, C.City, C.StateProv, "
             "C.ZipCode, C.Country, C.CustomerMessage,",
             "C.ShipToName, C.ShipToAddressLine1, C.ShipToAddressLine2, C.ShipToCity, "
             "C.ShipToStateProv, C.ShipToZipCode, C.ShipToCountry,",
             "W.WarehouseName,", "Cu.CurrencyName,",
             "T1.TaxDescription AS Tax1Description, T1.TaxName AS Tax1Name,",
             "T2.TaxDescription AS Tax2Description, T2.TaxName AS Tax2Name", "FROM ARInv I ",
             "INNER JOIN Customer C ON I.CustomerID = C.CustomerID",
             "LEFT OUTER JOIN Warehse W ON W.WarehouseID = I.WarehouseID",
             "LEFT OUTER JOIN Currency Cu ON Cu.CurrencyID = I.CurrencyID",
             "LEFT OUTER Join Tax T1 ON T1.TaxID = I.Tax1ID",
             "LEFT OUTER Join Tax T2 ON T2.TaxID = I.Tax2ID", "WHERE I.Printed = false"}),
      Lines({"SELECT IP.PaymentAmount,", "P.ChequeNo, P.PaymentDate, P.ChequeAmount",
             "FROM ARInvPmt IP", "INNER JOIN ARPmt P ON P.PaymentID = IP.PaymentID",
             "WHERE ARInvoiceID = :ARInvoiceID"}),
      Lines({"SELECT COUNT(*) FROM ARInv", "WHERE CustomerID=:CustomerID"}),
      Lines({"SELECT J.*, C.CustomerName FROM Job J INNER JOIN Customer C ON J.CustomerID = "
             "C.CustomerID",
             " WHERE (1 = 1) AND (ProjectLeaderID = 3) AND (J.CustomerID = 5) AND (Priority >0) "
             "AND (Priority <= 5) AND (Authorized = true)",
             "ORDER BY J.Priority, J.DueDateEntered, J.DueDate"}),
      Lines({"SELECT J.*, C.CustomerName FROM Job J INNER JOIN Customer C ON J.CustomerID = "
             "C.CustomerID",
             "WHERE J.Completed <> true", "ORDER BY J.DueDateEntered, J.DueDate, J.Priority"}),
      Lines({"SELECT J.Priority, J.DueDateEntered, J.DueDate, J.JobName, J.JobID, J.Authorized, "
             "J.Completed, J.EstimatedPrice, J.MaximumPrice, J.FixedPrice, ",
             "C.CustomerName, ",
             "T.LineNo, T.TaskName, T.DueDate TaskDueDate, T.Completed TaskCompleted, "
             "T.EstimatedHours,",
             "Sum(TS.Hours) TotalHours ", "FROM Job J ",
             "LEFT OUTER JOIN Customer C ON J.CustomerID = C.CustomerID",
             "LEFT OUTER JOIN Task T ON J.JobID = T.JobID",
             "LEFT OUTER JOIN TimeSht TS ON T.TaskID = TS.TaskID", "WHERE (J.Completed <> true)",
             "GROUP BY J.Priority, J.DueDateEntered, J.DueDate, J.JobName, J.JobID, J.Authorized, "
             "J.Completed, J.EstimatedPrice, J.MaximumPrice, J.FixedPrice, ",
             "C.CustomerName, ", "T.LineNo, T.TaskName, T.DueDate, T.Completed, T.EstimatedHours"}),
      Lines({"SELECT T.EmployeeID, E.EmployeeName, T.WorkDate, SUM(T.Hours) TotalHours FROM "
             "TimeSht T LEFT OUTER JOIN Employee E ON T.EmployeeID = E.EmployeeID",
             "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
             "GROUP BY E.EmployeeName, T.EmployeeID, T.WorkDate",
             "ORDER BY E.EmployeeName, T.EmployeeID, T.WorkDate NOCASE"}),
      Lines({"SELECT T.EmployeeID, E.EmployeeName, T.WorkDate, C.CustomerName, J.JobName, "
             "T.TaskID, SUM(T.Hours) TotalHours ",
             "FROM TimeSht T LEFT OUTER JOIN Employee E ON T.EmployeeID = E.EmployeeID",
             "INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
             "INNER JOIN Job J ON T.JobID = J.JobID",
             "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
             "GROUP BY E.EmployeeName, T.EmployeeID, T.WorkDate, C.CustomerName, J.JobName, "
             "T.TaskID",
             "ORDER BY E.EmployeeName, T.EmployeeID, T.WorkDate, C.CustomerName, J.JobName, "
             "T.TaskID NOCASE"}),
      Lines({"SELECT T.CustomerID, C.CustomerName, T.JobID, J.JobName, SUM(T.Hours) TotalHours ",
             "FROM TimeSht T INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
             "INNER JOIN Job J ON T.JobID = J.JobID",
             "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
             "GROUP BY C.CustomerName, T.CustomerID, J.JobName, T.JobID",
             "ORDER BY C.CustomerName, T.CustomerID, J.JobName, T.JobID NOCASE"}),
      Lines({"SELECT T.CustomerID, C.CustomerName, T.JobID, J.JobName, T.TaskID, T.EmployeeID, "
             "SUM(T.Hours) TotalHours ",
             "FROM TimeSht T INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
             "INNER JOIN Job J ON T.JobID = J.JobID",
             "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
             "GROUP BY C.CustomerName, T.CustomerID, J.JobName, T.JobID, T.TaskID, T.EmployeeID",
             "ORDER BY C.CustomerName, T.CustomerID, J.JobName, T.JobID, T.TaskID, T.EmployeeID "
             "NOCASE"}),
      Lines({"SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, I.Posted, "
             "C.CustomerNo, C.CustomerName, C.CurrencyID, C.Phone, Cu.ExchangeRate FROM ARInv I "
             "INNER JOIN Customer C ON I.CustomerID = C.CustomerID INNER JOIN Currency Cu ON "
             "C.CurrencyID = Cu.CurrencyID WHERE I.Owing <> 0 AND (CurrencyID = 2) AND "
             "(CustomerID = 7)",
             "ORDER BY C.CustomerName, C.CustomerNo, I.InvoiceDate, I.InvoiceNo NOCASE"}),
      Lines({"SELECT I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, C.CustomerNo, "
             "C.CustomerName, C.CurrencyID, C.Phone, Cu.ExchangeRate FROM ARInv I INNER JOIN "
             "Customer C ON I.CustomerID = C.CustomerID INNER JOIN Currency Cu ON C.CurrencyID = "
             "Cu.CurrencyID WHERE I.Owing <> 0",
             "ORDER BY C.CustomerName, C.CustomerNo NOCASE"}),
      Lines({"SELECT CustomerID, SUM(Owing), MIN(InvoiceDate)", "FROM ARInv", "WHERE Owing <> 0",
             "GROUP BY CustomerID"}),
      Lines({"SELECT 'I' RecordType, I.InvoiceNo, '        ' ChequeNo, I.InvoiceDate InvPmtDate, "
             "I.InvoiceAmount Amount,",
             "C.CustomerNo, C.CustomerName", "FROM ARInv I",
             "LEFT OUTER JOIN Customer C ON I.CustomerID = C.CustomerID",
             "WHERE (I.GLYear = 2026) AND (I.GLPeriod = 4)", "UNION",
             "SELECT 'P' RecordType, '          ', P.ChequeNo, P.PaymentDate InvPmtDate, "
             "P.ChequeAmount Amount,",
             "C.CustomerNo, C.CustomerName", "FROM ARPmt P",
             "LEFT OUTER JOIN Customer C ON P.CustomerID = C.CustomerID",
             "WHERE (P.GLYear = 2026) AND (P.GLPeriod = 4)",
             "ORDER BY C.CustomerName, RecordType, InvoiceNo, ChequeNo NOCASE"}),
      Lines({"SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, "
             "I.Description, I.NetDays, C.CustomerNo, C.CustomerName, C.AddressLine1, "
             "C.AddressLine2, C.City, C.StateProv, C.ZipCode, C.Country, C.CurrencyID, "
             "C.PrintStatement, C.CustomerMessage FROM ARInv I INNER JOIN Customer C ON "
             "I.CustomerID = C.CustomerID WHERE I.Owing <> 0 AND (PrintStatement = True)",
             "ORDER BY C.CustomerName, C.CustomerNo, I.InvoiceDate, I.InvoiceNo NOCASE"}),
      // Ledger
      Lines({"SELECT * FROM JV", "WHERE Posted = false"}),
      Lines({"SELECT max(Seq) FROM JVDet", "WHERE JVID=:JVID"}),
      Lines({"SELECT JV.JVID, JV.GLYear, JV.Source, JV.TransType, JV.GLPeriod, JV.JVNumber, "
             "JV.TransDate, JV.TransDescription, JV.Posted, JV.AutoReverse,",
             "JVDet.Seq, JVDet.GLAmount,", "A.GLAccount, A.AccountName,",
             "S1.SubAccount AS SubAccount1, S1.SubAccountName AS SubAccount1Name,",
             "S2.SubAccount AS SubAccount2, S2.SubAccountName AS SubAccount2Name,",
             "S3.SubAccount AS SubAccount3, S3.SubAccountName AS SubAccount3Name", "FROM JV",
             "INNER JOIN JVDet ON JVDet.JVID = JV.JVID",
             "LEFT OUTER JOIN GLAccnt A ON A.GLAccountID = JVDet.GLAccountID",
             "LEFT OUTER JOIN GLAcSub1 S1 ON S1.SubAccountID = JVDet.SubAccount1ID",
             "LEFT OUTER JOIN GLAcSub2 S2 ON S2.SubAccountID = JVDet.SubAccount2ID",
             "LEFT OUTER JOIN GLAcSub3 S3 ON S3.SubAccountID = JVDet.SubAccount3ID ",
             "WHERE JV.JVID = :SelectedJVID", "ORDER BY JVDet.Seq"}),
      Lines({"SELECT COUNT(*) FROM JV", "WHERE (Posted = false) and (GLYear=:GLYear)"}),
      Lines({"SELECT COUNT(*) FROM APCheq", "WHERE (Posted = false) and (GLYear=:GLYear)"}),
      Lines({"SELECT GLAccountID FROM GLAccnt",
             "WHERE (AccountType = 5) AND (RetainedEarnings = True)"}),
      Lines({"SELECT A.*, G.AccountType, G.RetainedEarnings FROM GLActual A",
             "INNER JOIN GLAccnt G ON A.GLAccountID = G.GLAccountID", "WHERE GLYear=:GLYear"}),
      Lines({"SELECT max(GLAccountID) FROM GLAccnt"}),
      Lines({"SELECT max(SubAccountID) FROM GLAcSub2"}),
      Lines({"SELECT g.GLAccountID, g.GLAccount, g.AccountName, g.AccountType,", "a.*,",
             "s1.SubAccount as SubAccount1, s1.SubAccountName as SubAccount1Name,",
             "s2.SubAccount as SubAccount2, s2.SubAccountName as SubAccount2Name,",
             "s3.SubAccount as SubAccount3, s3.SubAccountName as SubAccount3Name", "FROM GLAccnt g",
             "LEFT OUTER JOIN GLActual a on g.GLAccountID = a.GLAccountID",
             "LEFT OUTER JOIN GLAcSub1 s1 on a.SubAccount1ID = s1.SubAccountID",
             "LEFT OUTER JOIN GLAcSub2 s2 on a.SubAccount2ID = s2.SubAccountID",
             "LEFT OUTER JOIN GLAcSub3 s3 on a.SubAccount3ID = s3.SubAccountID", "WHERE 1=1",
             "ORDER BY g.AccountName, s1.SubAccountName, s2.SubAccountName, s3.SubAccountName, "
             "a.GLYear"}),
      Lines({"SELECT a.*,",
             "g.GLAccount, g.AccountName, g.AccountType,",
             "s1.SubAccount as SubAccount1, s1.SubAccountName as SubAccount1Name,",
             "s2.SubAccount as SubAccount2, s2.SubAccountName as SubAccount2Name,",
             "s3.SubAccount as SubAccount3, s3.SubAccountName as SubAccount3Name",
             "FROM GLActual a",
             "LEFT OUTER JOIN GLAccnt g on a.GLAccountID = g.GLAccountID",
             "LEFT OUTER JOIN GLAcSub1 s1 on a.SubAccount1ID = s1.SubAccountID",
             "LEFT OUTER JOIN GLAcSub2 s2 on a.SubAccount2ID = s2.SubAccountID",
             "LEFT OUTER JOIN GLAcSub3 s3 on a.SubAccount3ID = s3.SubAccountID",
             "WHERE a.GLYear=:SelectedGLYear1",
             "UNION SELECT b.*,",
             "g.GLAccount, g.AccountName, g.AccountType,",
             "s1.SubAccount as SubAccount1, s1.SubAccountName as SubAccount1Name,",
             "s2.SubAccount as SubAccount2, s2.SubAccountName as SubAccount2Name,",
             "s3.SubAccount as SubAccount3, s3.SubAccountName as SubAccount3Name",
             "FROM GLBudget b",
             "LEFT OUTER JOIN GLAccnt g on b.GLAccountID = g.GLAccountID",
             "LEFT OUTER JOIN GLAcSub1 s1 on b.SubAccount1ID = s1.SubAccountID",
             "LEFT OUTER JOIN GLAcSub2 s2 on b.SubAccount2ID = s2.SubAccountID",
             "LEFT OUTER JOIN GLAcSub3 s3 on b.SubAccount3ID = s3.SubAccountID",
             "WHERE b.GLYear=:SelectedGLYear2",
             "ORDER BY g.GLAccount, s1.SubAccount, s2.SubAccount, s3.SubAccount"}),
      Lines({"SELECT *", "FROM FStmt", "WHERE StmtID = :StmtID"}),
      Lines({"SELECT GLAccount, AccountName, AccountType", "FROM GLAccnt", "ORDER BY GLAccount"}),
      Lines({"SELECT Seq, AccountFrom, AccountTo", "FROM FStmtLAc", "WHERE StmtID = :StmtID",
             "ORDER BY Seq"}),
      Lines({"SELECT * FROM FStmtLin", "WHERE StmtID=:SelectedStmtID", "ORDER BY LineNo"}),
      // Payables
      Lines({"SELECT I.* FROM APInv I", "WHERE I.Posted = false"}),
      Lines({"SELECT max(Seq) FROM APInvDet", "WHERE APInvoiceID=:APInvoiceID "}),
      Lines({"SELECT IC.PaymentAmount,", "C.ChequeNo, C.ChequeDate, C.ChequeAmount",
             "FROM APInvChq IC", "INNER JOIN APCheq C ON C.ChequeID = IC.ChequeID",
             "WHERE APInvoiceID = :APInvoiceID"}),
      Lines({"SELECT COUNT(*) FROM APCheq", "WHERE BankID=:BankID"}),
      Lines({"SELECT max(BankID) FROM Bank"}),
      Lines({"SELECT B.*, C.CurrencyName FROM Bank B INNER JOIN Currency C ON B.CurrencyID = "
             "C.CurrencyID",
             "ORDER BY BankName"}),
      Lines({"SELECT I.*, V.VendorNo, V.VendorName, V.VendorID, V.CurrencyID FROM APInv I",
             "INNER JOIN Vendor V ON I.VendorID = V.VendorID",
             "WHERE (I.Owing <> 0) and (I.Posted = true) and (I.DueDate<=:DueDate) and "
             "(V.CurrencyID=:CurrencyID)",
             "and (V.VendorID=:VendorID)",
             "and (V.VendorID NOT IN (SELECT VendorID FROM APCheq WHERE Posted = false))",
             "ORDER BY V.VendorName, V.VendorNo, I.InvoiceNo"}),
      Lines({"SELECT C.*, V.VendorNo, V.VendorName, V.AddressLine1, V.AddressLine2, V.City, "
             "V.StateProv, V.ZipCode, V.Country, V.CurrencyID FROM APCheq C ",
             "INNER JOIN Vendor V ON C.VendorID = V.VendorID",
             "WHERE (C.ChequeNo IS NULL) AND (BankID=:SelectedBankID)",
             "ORDER BY V.VendorName, V.VendorNo"}),
      Lines({"SELECT C.*, V.CurrencyID FROM APCheq C LEFT OUTER JOIN Vendor V ON C.VendorID = "
             "V.VendorID",
             "WHERE (C.Posted = false) and (C.ChequeNo Is Not Null)"}),
      Lines({"SELECT max(Seq) FROM APInvChq", "WHERE ChequeID=:ChequeID "}),
      Lines({"SELECT GLHistID, GLAccountID, TransDate, Source, Amount, TransDescription, VendorID, "
             "CustomerID FROM GLHist",
             "WHERE GLAccountID=:SelectedGLAccountID", "ORDER BY TransDate, GLHistID"}),
      Lines({"SELECT COUNT(*) FROM APInv", "WHERE VendorID=:VendorID"}),
      Lines({"SELECT max(VendorTypeID) FROM VendType"}),
      Lines({"SELECT * FROM VendType", "ORDER BY TypeName"}),
      Lines({"SELECT I.*, V.VendorNo, V.VendorName, V.CurrencyID, C.ExchangeRate FROM APInv I "
             "INNER JOIN Vendor V ON I.VendorID = V.VendorID INNER JOIN Currency C ON "
             "V.CurrencyID = C.CurrencyID WHERE I.Owing <> 0 AND (CurrencyID = 1) AND (VendorID "
             "= 4)",
             "ORDER BY V.VendorName, V.VendorNo, I.InvoiceDate, I.InvoiceNo NOCASE"}),
      Lines({"SELECT I.InvoiceDate, I.InvoiceAmount, I.Owing, I.VendorID, V.VendorNo, "
             "V.VendorName, V.CurrencyID, V.Phone, Cu.ExchangeRate FROM APInv I INNER JOIN "
             "Vendor V ON I.VendorID = V.VendorID INNER JOIN Currency Cu ON V.CurrencyID = "
             "Cu.CurrencyID WHERE I.Owing <> 0",
             "ORDER BY V.VendorName, V.VendorNo NOCASE"}),
      Lines({"SELECT 'I' RecordType, I.InvoiceNo, CAST(NULL AS integer) ChequeNo, I.InvoiceDate "
             "InvChqDate, I.InvoiceAmount Amount,",
             "V.VendorNo, V.VendorName", "FROM APInv I",
             "LEFT OUTER JOIN Vendor V ON I.VendorID = V.VendorID",
             "WHERE (I.GLYear = 2026) AND (I.GLPeriod = 3)AND (V.CurrencyID = 1)AND (I.VendorID "
             "= 9)",
             "UNION",
             "SELECT 'P' RecordType, '          ', P.ChequeNo, P.ChequeDate InvChqDate, "
             "P.ChequeAmount Amount,",
             "V.VendorNo, V.VendorName", "FROM APCheq P",
             "LEFT OUTER JOIN Vendor V ON P.VendorID = V.VendorID",
             "WHERE (P.GLYear = 2026) AND (P.GLPeriod = 3)AND (V.CurrencyID = 1)AND (P.VendorID "
             "= 9)",
             "ORDER BY V.VendorName, RecordType, InvoiceNo, ChequeNo NOCASE"}),
      // Inventory and sales
      Lines({"SELECT max(ItemTypeID) FROM ItemType"}),
      Lines({"SELECT * FROM ItemType", "ORDER BY TypeName"}),
      Lines({"SELECT * FROM Warehse", "ORDER BY WarehouseName"}),
      Lines({"SELECT max(Seq) FROM IRecDet", "WHERE ReceiptID=:ReceiptID"}),
      Lines({"SELECT I.*, V.CurrencyID FROM IReceipt I INNER JOIN Vendor V ON I.VendorID = "
             "V.VendorID",
             "WHERE I.Posted = false"}),
      Lines({"SELECT max(Seq) FROM IAdjDet", "WHERE AdjustmentID=:AdjustmentID"}),
      Lines({"SELECT * FROM IAdjust", "WHERE Posted = false"}),
      Lines({"SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
             "W.WarehouseName",
             "FROM IBalance B", "LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID",
             "LEFT OUTER JOIN Warehse W ON B.WarehouseID = W.WarehouseID",
             "WHERE (WarehouseID = 2)", "ORDER BY I.ItemDescription, W.WarehouseName"}),
      Lines({"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription, "
             "I.ItemTypeID, I.StandardCost, I.WgtAvgCost",
             "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID",
             "WHERE (WarehouseID = 2) AND (ItemTypeID = 1)",
             "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.ItemTypeID, I.StandardCost, "
             "I.WgtAvgCost",
             "ORDER BY I.ItemNo"}),
      Lines({"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemTypeID, I.StandardCost, "
             "I.WgtAvgCost, T.TypeName",
             "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN "
             "ItemType T ON I.ItemTypeID = T.ItemTypeID",
             "", "GROUP BY B.ItemID, I.ItemTypeID, I.StandardCost, I.WgtAvgCost, T.TypeName",
             "ORDER BY T.TypeName"}),
      Lines({"SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
             "I.ItemTypeID, I.StandardCost, I.WgtAvgCost, W.WarehouseName, T.TypeName",
             "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN "
             "Warehse W ON B.WarehouseID = W.WarehouseID LEFT OUTER JOIN ItemType T ON "
             "I.ItemTypeID = T.ItemTypeID",
             "", "ORDER BY T.TypeName, I.ItemNo, W.WarehouseName"}),
      Lines({"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand,",
             "I.ItemNo, I.ItemDescription, I.InventoryGLAccountID, I.StandardCost, I.WgtAvgCost,",
             "T.CostingMethod,", "G.GLAccount, G.AccountName", "FROM IBalance B",
             "LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID",
             "LEFT OUTER JOIN ItemType T ON I.ItemTypeID = T.ItemTypeID",
             "LEFT OUTER JOIN GLAccnt G ON I.InventoryGLAccountID = G.GLAccountID", "",
             "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.InventoryGLAccountID, "
             "I.StandardCost, I.WgtAvgCost, T.CostingMethod, G.GLAccount, G.AccountName",
             "ORDER BY G.GLAccount, G.AccountName, I.ItemNo"}),
      Lines({"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription, "
             "I.ItemTypeID, T.TypeName",
             "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN "
             "ItemType T ON I.ItemTypeID = T.ItemTypeID",
             "WHERE (ItemTypeID = 3)",
             "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.ItemTypeID, T.TypeName",
             "ORDER BY T.TypeName, I.ItemNo"}),
      Lines({"SELECT D.Quantity, D.ItemID, D.UnitPrice, I.GLYear, I.GLPeriod, I.CustomerID, "
             "I.ExchangeRate, It.ItemTypeID, C.SalesmanID, S.FirstName, S.LastName, "
             "UPPER(S.FirstName + S.LastName) UpperFullName",
             "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID",
             "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
             "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
             "LEFT OUTER JOIN Salesman S ON C.SalesmanID = S.SalesmanID",
             "WHERE (I.Posted = true) AND (I.GLYear = 2026) AND (I.GLPeriod <= 6) AND "
             "(SalesmanID = 2)",
             "ORDER BY UpperFullName"}),
      Lines({"SELECT D.Quantity, D.ItemID, D.UnitPrice, I.GLYear, I.GLPeriod, I.CustomerID, "
             "I.ExchangeRate, It.ItemNo, It.ItemDescription, It.ItemTypeID, T.TypeName, "
             "C.CustomerNo, C.CustomerName, C.Phone, C.SalesmanID",
             "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID",
             "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
             "LEFT OUTER JOIN ItemType T ON It.ItemTypeID = T.ItemTypeID",
             "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
             "WHERE (I.Posted = true) AND (I.GLYear = 2026) AND (I.GLPeriod <= 6)",
             "ORDER BY C.CustomerName, I.CustomerID, T.TypeName, It.ItemNo"}),
      Lines({"SELECT D.Quantity, D.ItemID, D.UnitPrice, I.GLYear, I.GLPeriod, I.CustomerID, "
             "I.ExchangeRate, It.ItemTypeID, C.CustomerName, C.CustomerNo, C.SalesmanID, "
             "C.CustomerTypeID, T.TypeName",
             "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID",
             "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
             "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
             "LEFT OUTER JOIN CusType T ON C.CustomerTypeID = T.CustomerTypeID",
             "WHERE (I.Posted = true) AND (I.GLYear = 2026) AND (I.GLPeriod <= 6)",
             "ORDER BY T.TypeName, C.CustomerName, I.CustomerID"}),
      Lines({"SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Tax1ID, I.Tax2ID, I.Tax1Code, "
             "I.Tax2Code, I.Tax1Rate, I.Tax2Rate, I.TaxableAmount1, I.TaxableAmount2, "
             "I.TaxableAmount3, I.TaxableAmtCode1, I.TaxableAmtCode2, I.TaxableAmtCode3, "
             "I.ExchangeRate, C.CustomerNo, C.CustomerName",
             "From ARInv I LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
             "WHERE (I.Posted = true) AND (I.GLYear = 2026) AND (I.GLPeriod = 6)",
             "ORDER BY I.InvoiceNo"}),
      Lines({"SELECT D.ARInvoiceID, D.Seq, D.Quantity, D.ItemID, D.UnitPrice, D.UnitCost, "
             "D.JobID, D.TaskID, I.GLYear, I.GLPeriod, I.InvoiceDate, I.InvoiceNo, I.CustomerID, "
             "I.ExchangeRate, It.ItemNo, It.ItemDescription, It.ItemTypeID, C.CustomerName, "
             "C.SalesmanID, S.FirstName, S.LastName",
             "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID",
             "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
             "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
             "LEFT OUTER JOIN Salesman S on C.SalesmanID = S.SalesmanID", "WHERE I.Posted = true",
             "ORDER BY I.GLYear DESC, I.GLPeriod DESC, I.InvoiceDate DESC, I.InvoiceNo DESC, "
             "D.Seq"}),
  };
  // The caller gets a reference to the shared vector and not a copy, so the strings stay valid for
  // as long as the program's static objects exist. They are const, and a test that wants a
  // variation has to copy the text first. A position in the vector is no stable name for a text,
  // because inserting a new one under its heading shifts all those after it.
  return texts;
}

}  // namespace kt7::test
