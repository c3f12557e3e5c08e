// payables_bench: the payable invoice posting run against SQLite doing the
// same work. Ours: 5,000 waiting two-line invoices of 50 vendors, posted by
// the payables' posting routine (one engine transaction per invoice, the
// run's exclusive JVCtl and table locks, commits durable). SQLite: the
// same APInv updates, VBalance upserts, JVCtl updates and JV and JVDet
// inserts, one transaction per invoice at the same durability (see
// TSqliteDocumentTransactions). One line, invoices per second, and one of
// the syncs an invoice made on each side.
//
//   payables_bench [--quick]    (--quick: 500 invoices)
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/payables/ap_invoice_posting.h"
#include "bench/module_bench.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Both sides build the same invoices from the small functions below, then time only the posting
// and return invoices per second. Loading happens before the clock starts. Our side hands the work
// to the payables' posting run, while the SQLite side spells out the steps by hand: mark the
// invoice, raise the vendor's balance, take a voucher number, copy the lines, add the balancing
// line and write the header. Each side throws unless the whole set was posted, so a partial run
// never yields a rate.
constexpr int kVendors = 50;
// The control account that takes the balancing line, kept apart from accounts 1 and 2 of the
// invoice lines.
constexpr int kAPControl = 3;

// Vendors repeat every 50 invoices: 0 gives 10000, 49 gives 10049 and 50 gives 10000 again. With
// 5,000 invoices each vendor gets 100.
int VendorOf(int invoice) {
  return 10000 + invoice % kVendors;
}
// Invoice 0 falls in period 1, 11 in period 12, and 12 in period 1 again.
int PeriodOf(int invoice) {
  return invoice % 12 + 1;
}
// The two lines: (invoice % 89 + 1) and 10.00 on accounts 1 and 2.
int64_t FirstLineOf(int invoice) {
  // Money is counted in ten-thousandths: invoice 4 gives 5 * 10000, which is 5.00, and with the
  // second line's 10.00 the invoice comes to 150000, or 15.00.
  return (invoice % 89 + 1) * 10000;
}
constexpr int64_t kSecondLine = 100000;

double OursPerSecond(int invoices) {
  TOurCompany company("kt7payables",
                      {"APInv", "APInvDet", "VBalance", "Currency", "JV", "JVDet", "JVCtl"});
  {
    // The tables belong to this component and go away with it at the end of the block, so the
    // loading side holds none of them open when the posting run takes its locks.
    TComponent tables;
    auto table = [&](const char* name) {
      TMOVARITable* t = NewCompanyTable(&tables, name, kCompanySessionName, kCompanyDatabaseName);
      t->Open();
      return t;
    };
    TMOVARITable* currency = table("Currency");
    currency->Append();
    currency->FieldByName("CurrencyID")->SetAsInteger(1);
    currency->FieldByName("CurrencyName")->SetAsString("Dollar");
    for (const char* f :
         {"APGLAccountID", "APDiscGLAccountID", "ARGLAccountID", "ARDiscGLAccountID"})
      currency->FieldByName(f)->SetAsInteger(kAPControl);
    currency->Post();
    TMOVARITable* inv = table("APInv");
    TMOVARITable* det = table("APInvDet");
    for (int i = 0; i < invoices; ++i) {
      // The header amount must equal the sum of the two lines, or the voucher made from them would
      // not balance.
      const Currency amount = Currency::FromRaw(FirstLineOf(i) + kSecondLine);
      inv->Append();
      inv->FieldByName("APInvoiceID")->SetAsInteger(i);
      inv->FieldByName("VendorID")->SetAsInteger(VendorOf(i));
      inv->FieldByName("InvoiceNo")->SetAsString("B" + std::to_string(i));
      inv->FieldByName("InvoiceDate")->SetAsDateTime(46091);
      inv->FieldByName("DueDate")->SetAsDateTime(46121);
      inv->FieldByName("InvoiceAmount")->SetAsCurrency(amount);
      inv->FieldByName("Owing")->SetAsCurrency(amount);
      inv->FieldByName("GLYear")->SetAsInteger(2026);
      inv->FieldByName("GLPeriod")->SetAsInteger(PeriodOf(i));
      // Unposted is what makes the invoice part of the waiting work.
      inv->FieldByName("Posted")->SetAsBoolean(false);
      inv->FieldByName("CurrencyID")->SetAsInteger(1);
      inv->Post();
      for (int line = 0; line < 2; ++line) {
        det->Append();
        det->FieldByName("APInvoiceID")->SetAsInteger(i);
        det->FieldByName("Seq")->SetAsInteger(line + 1);
        det->FieldByName("GLAccountID")->SetAsInteger(line + 1);
        det->FieldByName("GLAmount")
            ->SetAsCurrency(Currency::FromRaw(line == 0 ? FirstLineOf(i) : kSecondLine));
        det->Post();
      }
    }
    inv->FlushBuffers();
    det->FlushBuffers();
  }
  // The marks stand outside the clock readings, so their own cost is not in the figure.
  MarkPhase("/kt7-bench-mark/posting-begin");
  const auto start = BenchClock::now();
  int posted = 0;
  {
    // The inner block ends the run before the clock is read, so its setup and its closing are both
    // timed.
    TAPInvoicePostingRun run;
    run.Begin({});
    posted = run.Post().Posted;
  }
  const double seconds = Since(start);
  MarkPhase("/kt7-bench-mark/posting-end");
  if (posted != invoices) throw std::runtime_error("ours: not every invoice was posted");
  return invoices / seconds;
}

double SqlitePerSecond(int invoices) {
  TSqliteFile file("kt7payables-sqlite", "payables.db");
  sqlite3* db = file.Db();
  // Amounts are stored as whole ten-thousandths, the raw values used on our side. VBalance starts
  // empty, and JVCtl holds the one counter row: next ID 0, next number 1001.
  SqliteExec(db,
             "CREATE TABLE APInv(APInvoiceID INTEGER PRIMARY KEY, VendorID INT, InvoiceNo TEXT, "
             "InvoiceAmount INT, GLYear INT, GLPeriod INT, Posted INT, CurrencyID INT);"
             "CREATE UNIQUE INDEX APInvVendorNo ON APInv(VendorID, InvoiceNo);"
             "CREATE INDEX APInvPosted ON APInv(Posted);"
             "CREATE TABLE APInvDet(APInvoiceID INT, Seq INT, GLAccountID INT, GLAmount INT, "
             "PRIMARY KEY(APInvoiceID, Seq));"
             "CREATE TABLE VBalance(VendorID INTEGER PRIMARY KEY, Balance INT);"
             "CREATE TABLE JVCtl(NextJVID INT, NextJVNumber INT);"
             "INSERT INTO JVCtl VALUES(0, 1001);"
             "CREATE TABLE JV(JVID INTEGER PRIMARY KEY, GLYear INT, GLPeriod INT, JVNumber INT, "
             "Source TEXT, TransType TEXT, TransDate INT, TransDescription TEXT, VendorID INT, "
             "APInvoiceID INT, JVAmount INT, Posted INT, AutoReverse INT);"
             "CREATE INDEX JVPeriodNumber ON JV(GLYear, GLPeriod, JVNumber);"
             "CREATE TABLE JVDet(JVID INT, Seq INT, GLAccountID INT, GLAmount INT, "
             "PRIMARY KEY(JVID, Seq));");
  for (const char* table : {"APInv", "APInvDet", "VBalance", "JV", "JVDet"})
    SqliteIndexAsCompanyTable(db, table);
  // One transaction around the whole load spares a commit per row; it ends before the timing
  // starts.
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* inv = SqlitePrepare(db, "INSERT INTO APInv VALUES(?,?,?,?,2026,?,0,1)");
  sqlite3_stmt* det = SqlitePrepare(db, "INSERT INTO APInvDet VALUES(?,?,?,?)");
  for (int i = 0; i < invoices; ++i) {
    sqlite3_bind_int(inv, 1, i);
    sqlite3_bind_int(inv, 2, VendorOf(i));
    const std::string number = "B" + std::to_string(i);
    sqlite3_bind_text(inv, 3, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(inv, 4, FirstLineOf(i) + kSecondLine);
    sqlite3_bind_int(inv, 5, PeriodOf(i));
    sqlite3_step(inv);
    sqlite3_reset(inv);
    for (int line = 0; line < 2; ++line) {
      sqlite3_bind_int(det, 1, i);
      sqlite3_bind_int(det, 2, line + 1);
      sqlite3_bind_int(det, 3, line + 1);
      sqlite3_bind_int64(det, 4, line == 0 ? FirstLineOf(i) : kSecondLine);
      sqlite3_step(det);
      sqlite3_reset(det);
    }
  }
  sqlite3_finalize(inv);
  sqlite3_finalize(det);
  SqliteExec(db, "COMMIT");

  TSqliteDocumentTransactions transactions(db);
  // The clock starts before the statements are prepared, so preparing them and reading the waiting
  // list count as part of the run.
  const auto start = BenchClock::now();
  sqlite3_stmt* waiting =
      SqlitePrepare(db, "SELECT APInvoiceID FROM APInv WHERE Posted = 0 ORDER BY APInvoiceID");
  sqlite3_stmt* invoice = SqlitePrepare(db,
                                        "SELECT VendorID, InvoiceNo, InvoiceAmount, GLPeriod, "
                                        "Posted FROM APInv WHERE APInvoiceID = ?");
  sqlite3_stmt* mark = SqlitePrepare(db, "UPDATE APInv SET Posted = 1 WHERE APInvoiceID = ?");
  // A vendor's first invoice inserts the row and later ones add to it, with a null balance taken
  // as 0. Vendor 10000 gets 110000 from invoice 0 and 610000 from invoice 50, so 720000 after
  // both.
  sqlite3_stmt* balance =
      SqlitePrepare(db,
                    "INSERT INTO VBalance VALUES(?, ?) ON CONFLICT(VendorID) DO "
                    "UPDATE SET Balance = coalesce(Balance, 0) + excluded.Balance");
  sqlite3_stmt* counter = SqlitePrepare(db, "SELECT NextJVID, NextJVNumber FROM JVCtl");
  sqlite3_stmt* used =
      SqlitePrepare(db, "SELECT 1 FROM JV WHERE GLYear = 2026 AND GLPeriod = ? AND JVNumber = ?");
  sqlite3_stmt* advance = SqlitePrepare(db, "UPDATE JVCtl SET NextJVID = ?, NextJVNumber = ?");
  sqlite3_stmt* lines =
      SqlitePrepare(db,
                    "SELECT Seq, GLAccountID, GLAmount FROM APInvDet WHERE APInvoiceID = ? "
                    "ORDER BY Seq");
  sqlite3_stmt* header =
      SqlitePrepare(db, "INSERT INTO JV VALUES(?,2026,?,?,'AP','Inv',46091,?,?,?,?,0,0)");
  sqlite3_stmt* jvline = SqlitePrepare(db, "INSERT INTO JVDet VALUES(?,?,?,?)");
  // As our run: the waiting list first, then each invoice in its own
  // transaction, re-read there and left alone if another run posted it.
  std::vector<int> ids;
  while (sqlite3_step(waiting) == SQLITE_ROW) ids.push_back(sqlite3_column_int(waiting, 0));
  // Ends the SELECT before the first transaction starts changing Posted, the column it filters on.
  sqlite3_reset(waiting);
  int posted = 0;
  for (const int id : ids) {
    transactions.Begin();
    sqlite3_bind_int(invoice, 1, id);
    // Result columns count from 0, so 4 is Posted, while bound parameters count from 1. A skipped
    // invoice is not counted, which makes the check at the end throw.
    if (sqlite3_step(invoice) != SQLITE_ROW || sqlite3_column_int(invoice, 4) != 0) {
      sqlite3_reset(invoice);
      transactions.Rollback();
      continue;
    }
    const int vendor = sqlite3_column_int(invoice, 0);
    // Copied into a string before the reset below, because the pointer from sqlite3_column_text
    // does not outlive it.
    const std::string description =
        std::string("AP Invoice ") + reinterpret_cast<const char*>(sqlite3_column_text(invoice, 1));
    const int64_t amount = sqlite3_column_int64(invoice, 2);
    const int period = sqlite3_column_int(invoice, 3);
    sqlite3_reset(invoice);
    sqlite3_bind_int(mark, 1, id);
    sqlite3_step(mark);
    sqlite3_reset(mark);
    sqlite3_bind_int(balance, 1, vendor);
    sqlite3_bind_int64(balance, 2, amount);
    sqlite3_step(balance);
    sqlite3_reset(balance);
    sqlite3_step(counter);
    const int jvid = sqlite3_column_int(counter, 0);
    int number = sqlite3_column_int(counter, 1);
    sqlite3_reset(counter);
    // A counter outside 1001 to 10000000 starts again at 1001, and the loop below then steps past
    // numbers already used in the period. With this data the first try is free: invoice 0 takes
    // 1001, invoice 1 takes 1002.
    if (number < 1001 || number > 10000000) number = 1001;
    for (;;) {
      sqlite3_bind_int(used, 1, period);
      sqlite3_bind_int(used, 2, number);
      const bool taken = sqlite3_step(used) == SQLITE_ROW;
      sqlite3_reset(used);
      if (!taken) break;
      ++number;
    }
    // The counter moves past the number actually taken, in the same transaction as the voucher, so
    // a rollback would undo both.
    sqlite3_bind_int(advance, 1, jvid + 1);
    sqlite3_bind_int(advance, 2, number + 1);
    sqlite3_step(advance);
    sqlite3_reset(advance);
    int64_t debits = 0;
    int last_seq = 0;
    sqlite3_bind_int(lines, 1, id);
    while (sqlite3_step(lines) == SQLITE_ROW) {
      last_seq = sqlite3_column_int(lines, 0);
      const int64_t line_amount = sqlite3_column_int64(lines, 2);
      // Only positive amounts count as debits; a negative line is copied but left out of the
      // total.
      if (line_amount > 0) debits += line_amount;
      sqlite3_bind_int(jvline, 1, jvid);
      sqlite3_bind_int(jvline, 2, last_seq);
      sqlite3_bind_int(jvline, 3, sqlite3_column_int(lines, 1));
      sqlite3_bind_int64(jvline, 4, line_amount);
      sqlite3_step(jvline);
      sqlite3_reset(jvline);
    }
    sqlite3_reset(lines);
    sqlite3_bind_int(jvline, 1, jvid);
    sqlite3_bind_int(jvline, 2, last_seq + 1);
    sqlite3_bind_int(jvline, 3, kAPControl);
    sqlite3_bind_int64(jvline, 4, -amount);
    sqlite3_step(jvline);
    sqlite3_reset(jvline);
    // Applies only to an invoice with a negative total, whose control line is a debit. The amounts
    // generated here are all positive.
    if (-amount > 0) debits += -amount;
    // The header comes after the lines because its amount is the debit total they add up to,
    // 110000 for invoice 0.
    sqlite3_bind_int(header, 1, jvid);
    sqlite3_bind_int(header, 2, period);
    sqlite3_bind_int(header, 3, number);
    sqlite3_bind_text(header, 4, description.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(header, 5, vendor);
    sqlite3_bind_int(header, 6, id);
    sqlite3_bind_int64(header, 7, debits);
    sqlite3_step(header);
    sqlite3_reset(header);
    transactions.Commit();
    ++posted;
  }
  // Finalized before the clock is read, so the cleanup is timed too, and before the database file
  // object goes out of scope.
  for (sqlite3_stmt* s :
       {waiting, invoice, mark, balance, counter, used, advance, lines, header, jvline})
    sqlite3_finalize(s);
  const double seconds = Since(start);
  if (posted != invoices) throw std::runtime_error("sqlite: not every invoice was posted");
  return invoices / seconds;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  return kt7::RunModuleBench(argc, argv, "payables_bench", 5000, 500, [](int n) {
    // Each call loads its own invoices before it times anything, so every repeat has waiting work
    // to post. The last pair of functions does the same runs but drops the rate.
    kt7::ReportFastestInTurn(
        "ap_invoice_post_invoices", kt7::kPostingRuns, [n] { return kt7::OursPerSecond(n); },
        [n] { return kt7::SqlitePerSecond(n); }, n,
        {[](int k) { kt7::OursPerSecond(k); }, [](int k) { kt7::SqlitePerSecond(k); },
         kt7::kCountedDocuments});
  });
}
