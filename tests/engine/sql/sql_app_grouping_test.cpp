// Statements of the application's shapes that group, merge or filter by a
// sub-query, run on small company-shaped tables made and filled by SQL.
#include <gtest/gtest.h>

#include "sql_run_fixture.h"

namespace kt7::test {
namespace {

using Lines = std::vector<std::string>;

// Runs whole SQL statements through the engine and compares their rows as text. Each test starts
// on an empty database, creates and fills its tables with Script, then reads them with Run, which
// gives one line per row with the columns separated by blanks and NULL spelled out. Order matters
// between the two: a table that a query has read cannot be written until FreeStatements has let
// the query go.
class AppGroupingTest : public SqlRunTest {
 protected:
  void SetUp() override { OpenEmptyDatabase(); }

  // Runs each text; a text that fails stops the test.
  void Script(std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
      // The engine reports failures by throwing; catching the error here lets the message below
      // name the statement that failed.
      const auto error = CatchEngineError([&] {
        TQueryStatement& st = NewStatement(text);
        TDataCursor* result = nullptr;
        std::string plan;
        st.Execute({}, result, plan);
      });
      ASSERT_FALSE(error.has_value()) << text << ": " << error->what;
    }
  }
};

TEST_F(AppGroupingTest, NextNumbersAndCounts) {
  Script(
      {"CREATE TABLE Salesman (SalesmanID INTEGER, SalesmanName VARCHAR(30), "
       "PRIMARY KEY (SalesmanID))",
       "CREATE TABLE JV (JVID INTEGER, GLYear INTEGER, Posted BOOLEAN, PRIMARY KEY (JVID))",
       "INSERT INTO JV VALUES (1, 2026, false)", "INSERT INTO JV VALUES (2, 2026, true)",
       "INSERT INTO JV VALUES (3, 2025, false)", "INSERT INTO JV VALUES (4, 2026, false)"});
  // An empty table: one NULL row, so the next number is 1.
  EXPECT_EQ(Run("SELECT max(SalesmanID) FROM Salesman"), (Lines{"NULL"}));
  // A statement that read the table holds it read-only until it goes.
  FreeStatements();
  // The numbers leave a gap, so a maximum of 7 cannot be mistaken for the row count of 2.
  Script({"INSERT INTO Salesman VALUES (1, 'Ann')", "INSERT INTO Salesman VALUES (7, 'Bo')"});
  EXPECT_EQ(Run("SELECT max(SalesmanID) FROM Salesman"), (Lines{"7"}));
  // Entry 2 drops out because it is posted and entry 3 because of its year, which leaves 1 and 4.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM JV WHERE (Posted = false) and (GLYear=2026)"), (Lines{"2"}));
}

// Task 10 has two time rows, task 11 has none, and task 20 belongs to a completed job.
TEST_F(AppGroupingTest, JobStatusGivesNullForATaskWithoutTime) {
  Script(
      {"CREATE TABLE Job (JobID INTEGER, JobName VARCHAR(20), Completed BOOLEAN, "
       "PRIMARY KEY (JobID))",
       "CREATE TABLE Task (TaskID INTEGER, JobID INTEGER, LineNo INTEGER, DueDate DATE, "
       "PRIMARY KEY (TaskID))",
       "CREATE TABLE TimeSht (TimeID INTEGER, TaskID INTEGER, Hours FLOAT, "
       "PRIMARY KEY (TimeID))",
       "INSERT INTO Job VALUES (1, 'Audit', false)", "INSERT INTO Job VALUES (2, 'Done', true)",
       "INSERT INTO Task VALUES (10, 1, 1, NULL)", "INSERT INTO Task VALUES (11, 1, 2, NULL)",
       "INSERT INTO Task VALUES (20, 2, 1, NULL)", "INSERT INTO TimeSht VALUES (1, 10, 1.5)",
       "INSERT INTO TimeSht VALUES (2, 10, 2.25)", "INSERT INTO TimeSht VALUES (3, 20, 4)"});
  // Both outer joins keep task 11 with NULL hours, and a SUM over nothing but NULL is NULL, not 0.
  // Task 10 joins to two rows that fold into one group of 1.5 + 2.25 = 3.75. The NULL due dates
  // still form groups, and job 2 is removed by the WHERE.
  EXPECT_EQ(Run("SELECT J.JobName, T.LineNo, T.DueDate TaskDueDate, Sum(TS.Hours) TotalHours "
                "FROM Job J LEFT OUTER JOIN Task T ON J.JobID = T.JobID "
                "LEFT OUTER JOIN TimeSht TS ON T.TaskID = TS.TaskID "
                "WHERE (J.Completed <> true) "
                "GROUP BY J.JobName, T.LineNo, T.DueDate"),
            (Lines{"Audit 1 NULL 3.75", "Audit 2 NULL NULL"}));
}

TEST_F(AppGroupingTest, HistoriesMergeInvoicesAndPayments) {
  Script(
      {"CREATE TABLE Customer (CustomerID INTEGER, CustomerName VARCHAR(20), "
       "PRIMARY KEY (CustomerID))",
       "CREATE TABLE ARInv (ARInvoiceID INTEGER, CustomerID INTEGER, InvoiceNo INTEGER, "
       "Owing FLOAT, PRIMARY KEY (ARInvoiceID))",
       "CREATE TABLE ARPmt (PaymentID INTEGER, CustomerID INTEGER, ChequeNo VARCHAR(10), "
       "Amount FLOAT, PRIMARY KEY (PaymentID))",
       "INSERT INTO Customer VALUES (1, 'baker')", "INSERT INTO Customer VALUES (2, 'Adams')",
       "INSERT INTO ARInv VALUES (1, 1, 100, 10.5)", "INSERT INTO ARInv VALUES (2, 2, 101, 4)",
       "INSERT INTO ARInv VALUES (3, 1, 102, 0)", "INSERT INTO ARPmt VALUES (1, 2, 'C7', 4)"});
  // Customer 1 has invoices of 10.5 and 0: the zero adds nothing to the sum but still counts as a
  // row.
  EXPECT_EQ(Run("SELECT CustomerID, SUM(Owing), COUNT(*) FROM ARInv GROUP BY CustomerID"),
            (Lines{"1 10.5 2", "2 4 1"}));
  // Each half fills the column it lacks with a NULL cast to the other half's type, so the columns
  // line up. Invoice 102 owes 0 and is filtered out. RecordType is named only in the first SELECT,
  // yet it sorts the merged rows, putting Adams' invoice before the payment. The padded literals
  // differ in length, and the expected lines show them without their trailing blanks.
  EXPECT_EQ(Run("SELECT C.CustomerName, 'I        ' RecordType, I.InvoiceNo, "
                "CAST(NULL AS VARCHAR(10)) ChequeNo FROM ARInv I "
                "INNER JOIN Customer C ON I.CustomerID = C.CustomerID WHERE I.Owing > 1 "
                "UNION SELECT C.CustomerName, 'P          ', CAST(NULL AS integer), P.ChequeNo "
                "FROM ARPmt P INNER JOIN Customer C ON P.CustomerID = C.CustomerID "
                "ORDER BY C.CustomerName, RecordType, InvoiceNo, ChequeNo NOCASE"),
            (Lines{"Adams I 101 NULL", "Adams P NULL C7", "baker I 100 NULL"}));
}

// Acme has no cheque, Bolt has an unposted one and Cog has a posted one.
TEST_F(AppGroupingTest, TheChequeRunSkipsVendorsWithUnpostedCheques) {
  Script(
      {"CREATE TABLE Vendor (VendorID INTEGER, VendorName VARCHAR(20), "
       "PRIMARY KEY (VendorID))",
       "CREATE TABLE APCheq (ChequeID INTEGER, VendorID INTEGER, Posted BOOLEAN, "
       "PRIMARY KEY (ChequeID))",
       "INSERT INTO Vendor VALUES (1, 'Acme')", "INSERT INTO Vendor VALUES (2, 'Bolt')",
       "INSERT INTO Vendor VALUES (3, 'Cog')", "INSERT INTO APCheq VALUES (1, 2, false)",
       "INSERT INTO APCheq VALUES (2, 3, true)"});
  // The sub-query yields only vendor 2, so a vendor without cheques passes NOT IN just as one
  // whose cheques are all posted does.
  EXPECT_EQ(Run("SELECT V.VendorName FROM Vendor V WHERE (V.VendorID NOT IN "
                "(SELECT VendorID FROM APCheq WHERE Posted = false)) ORDER BY V.VendorName"),
            (Lines{"Acme", "Cog"}));
}

}  // namespace
}  // namespace kt7::test
