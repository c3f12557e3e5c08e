// The table and index statements run end to end on real tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

// These tests execute statements and then look at the result through separate cursors, the file
// system or FRowsAffected. Where another user must hold the table during execution, a test calls
// Prepare and ExecuteTableStatement apart instead of Run, so that the holder can be opened in
// between.
class TableStatementTest : public SqlTableTest {
 protected:
  std::optional<CaughtError> ErrorOfRun(std::string_view text) {
    return CatchEngineError([&] { Run(text); });
  }
};

TEST_F(TableStatementTest, CreateTableMakesTheTableOnceAndAlterKeepsItsRows) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  ASSERT_TRUE(Exists("t"));
  // Appended out of key order on purpose: the reads below return 1 before 2 because they follow
  // the primary key on a.
  AppendIntegers("t", {{2, 20}, {1, 10}});
  // IF NOT EXISTS leaves the table and its rows alone; without it the
  // cursor layer refuses.
  Run("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
  EXPECT_EQ(ReadIntegers("t"), (Rows{{1, 10}, {2, 20}}));
  const auto again = ErrorOfRun("CREATE TABLE t (x INTEGER)");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->code, MOVARI_TABLEEXISTS);

  Run("ALTER TABLE t ADD c INTEGER AT 1");
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"c", "a", "b"}));
  // The added column has no default, so the old rows have no value in it, which ReadIntegers gives
  // as -1.
  EXPECT_EQ(ReadIntegers("t"), (Rows{{-1, 1, 10}, {-1, 2, 20}}));

  Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b), REDEFINE a aa");
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"c", "aa", "b"}));
  // An ALTER that names no change does not even open the table.
  TDataQuery& unchanged = *Prepare("ALTER TABLE t ADD IF NOT EXISTS b INTEGER").DataQuery;
  // Opened only after the ALTER was prepared, so this cursor is in the way of the execution alone.
  TDataCursor* holder = OpenTable("t");
  EXPECT_FALSE(CatchEngineError([&] { ExecuteTableStatement(unchanged); }).has_value());
  TDataCursor::Free(holder);
}

TEST_F(TableStatementTest, DropRenameAndEmptyHonourIfExists) {
  Run("CREATE TABLE t (a INTEGER)");
  AppendIntegers("t", {{1}, {2}, {3}});
  EXPECT_EQ(Run("EMPTY TABLE t").FRowsAffected, 3);
  EXPECT_TRUE(ReadIntegers("t").empty());

  Run("RENAME TABLE t TO u");
  EXPECT_FALSE(Exists("t"));
  EXPECT_TRUE(Exists("u"));

  // The rename above has left no table t, so each statement must pass without an error and also
  // without a side effect: no table v and no export file.
  for (const char* text : {"DROP TABLE IF EXISTS t", "EMPTY TABLE IF EXISTS t",
                           "RENAME TABLE IF EXISTS t TO v", "VERIFY TABLE IF EXISTS t",
                           "OPTIMIZE TABLE IF EXISTS t", "EXPORT TABLE IF EXISTS t TO \"x.txt\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ErrorOfRun(text).has_value());
  }
  EXPECT_FALSE(Exists("v"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x.txt"));
  const auto missing = ErrorOfRun("DROP TABLE t");
  ASSERT_TRUE(missing.has_value());

  Run("DROP TABLE u");
  EXPECT_FALSE(Exists("u"));
}

TEST_F(TableStatementTest, IndexStatementsAddAndDropIndexes) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  AppendIntegers("t", {{1, 5}, {2, 4}});
  Run("CREATE INDEX ib ON t (b)");
  TDataCursor* cursor = OpenTable("t");
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  // The b values are 5 and 4, so in ib order the row (2, 4) comes first and a reads 2; in record
  // order it would read 1.
  cursor->SetIndexName("ib");
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  bool is_null = false;
  int32_t a = 0;
  cursor->GetField(1, record.data(), is_null, &a);
  EXPECT_EQ(a, 2);
  TDataCursor::Free(cursor);

  // IF NOT EXISTS on an existing name opens the table only shared: another
  // shared user does not stop it, where a real build needs it alone.
  TDataQuery& exists = *Prepare("CREATE INDEX IF NOT EXISTS ib ON t (a)").DataQuery;
  // Prepared before the holder opens the table, because preparing CREATE INDEX needs the table
  // exclusively too; otherwise the error would come from Prepare and not from the execution tested
  // here.
  TDataQuery& build = *Prepare("CREATE INDEX ia ON t (a)").DataQuery;
  TDataCursor* holder = OpenTable("t");
  EXPECT_FALSE(CatchEngineError([&] { ExecuteTableStatement(exists); }).has_value());
  const auto busy = CatchEngineError([&] { ExecuteTableStatement(build); });
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->code, MOVARI_OSEACCES);
  // Must be freed before the DROP INDEX and ALTER statements below, which change the table.
  TDataCursor::Free(holder);

  Run("DROP INDEX IF EXISTS t.nothing");
  Run("DROP INDEX t.ib");
  // The default primary index stays with IF EXISTS; a real one goes.
  Run("DROP INDEX IF EXISTS t.PRIMARY");
  Run("ALTER TABLE t ADD PRIMARY KEY (a)");
  Run("DROP INDEX t.primary");
  cursor = OpenTable("t");
  // ib was dropped and the count leaves out the primary index, so 0 remains. Dropping the declared
  // key brings back the default primary index, not a table without one.
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  EXPECT_TRUE(cursor->HasDefaultPrimaryIndex());
  TDataCursor::Free(cursor);
  const auto missing = ErrorOfRun("DROP INDEX t.ib");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, MOVARI_INVALIDINDEXNAME);
}

TEST_F(TableStatementTest, ExportThenImportIntoAnEmptyCopyGivesEqualRows) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
  Run("CREATE TABLE u (a INTEGER, b INTEGER, c INTEGER)");
  const Rows rows{{1, 10, 100}, {2, -1, 200}, {3, 30, -1}};
  AppendIntegers("t", rows);
  const std::string file = (folder_ / "t.txt").string();
  // The count is of rows: the header line in the file does not add to the 3.
  EXPECT_EQ(Run("EXPORT TABLE t TO \"" + file + "\" WITH HEADERS").FRowsAffected, 3);
  EXPECT_EQ(Run("IMPORT TABLE u FROM \"" + file + "\" WITH HEADERS").FRowsAffected, 3);
  EXPECT_EQ(ReadIntegers("u"), rows);

  // A column list exports only those columns, in its order.
  const std::string part = (folder_ / "part.txt").string();
  Run("EXPORT TABLE t TO \"" + part + "\" COLUMNS (c, a)");
  std::ifstream in(part);
  std::string first;
  std::getline(in, first);
  // No headers were asked for, so the first line is already data: c, then a, of the first row.
  // Lines end in CR LF and getline removes only the LF.
  EXPECT_EQ(first, "100,1\r");
}

// With headers the file's columns come in any order and any subset; the
// fields it leaves out take their defaults.
TEST_F(TableStatementTest, ImportWithHeadersFollowsTheHeaderNames) {
  Run("CREATE TABLE S (id INTEGER, n INTEGER DEFAULT 7, m INTEGER, PRIMARY KEY (id))");
  // An empty value counts like a column left out: in the second file row 2 has no n and gets the
  // default 7, and row 3 has no m, which has no default and reads as -1. The last file has no line
  // end after its only row, which must still be imported.
  const struct {
    const char* text;
    int32_t imported;
  } files[] = {
      {"m,id\r\n5,1\r\n", 1},
      {"n,m,id\r\n,6,2\r\n8,,3\r\n", 2},
      {"id\r\n4", 1},
  };
  for (const auto& f : files) {
    const std::string name = (folder_ / "s.txt").string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // and closed before IMPORT opens it. Each pass replaces the file, while the rows gather in S.
    std::ofstream(name, std::ios::binary | std::ios::trunc) << f.text;
    EXPECT_EQ(Run("IMPORT TABLE S FROM \"" + name + "\" WITH HEADERS").FRowsAffected, f.imported)
        << f.text;
  }
  EXPECT_EQ(ReadIntegers("S"), (Rows{{1, 7, 5}, {2, 7, 6}, {3, 8, -1}, {4, 7, -1}}));

  // A header name that is no field of the table stops the import.
  const std::string bad = (folder_ / "bad.txt").string();
  std::ofstream(bad, std::ios::binary) << "id,nothing\r\n9,9\r\n";
  const auto error = ErrorOfRun("IMPORT TABLE S FROM \"" + bad + "\" WITH HEADERS");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 9985);
  // Still the four rows from before: the row with id 9 was not added, although its id column is
  // known.
  EXPECT_EQ(ReadIntegers("S").size(), 4u);
}

TEST_F(TableStatementTest, MaintenanceStatementsRunOnTheTable) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  AppendIntegers("t", {{3, 1}, {1, 2}, {2, 3}});
  std::vector<std::string> log;
  TQueryStatement& verify = Prepare("VERIFY TABLE t");
  // The callback must be set between preparing and executing, so Run cannot be used. It gets the
  // address of log back as its first argument, and log has to outlive the execution.
  verify.SetLogCallback(&log, [](void* object, std::string_view line) {
    static_cast<std::vector<std::string>*>(object)->emplace_back(line);
  });
  ExecuteTableStatement(*verify.DataQuery);
  EXPECT_FALSE(log.empty());

  Run("CREATE INDEX ia ON t (a)");
  EXPECT_EQ(Run("OPTIMIZE TABLE t ON ia NOBACKUP").FRowsAffected, 3);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "t.dbk"));
  Run("REPAIR TABLE t FORCEINDEXREBUILD");
  // Only the number of rows is checked, since OPTIMIZE ON ia may have changed their order.
  EXPECT_EQ(ReadIntegers("t").size(), 3u);
}

// Runs transfers with the engine in server mode. The table is created and filled before IsServer
// is set, and the flag is cleared before the base class cleans up, so only the test body runs as a
// server.
class ServerTransferTest : public TableStatementTest {
 protected:
  void SetUp() override {
    TableStatementTest::SetUp();
    Run("CREATE TABLE t (a INTEGER)");
    AppendIntegers("t", {{7}});
    // A sibling of the database folder whose path begins with the folder's full path, so a check
    // that compares only the leading text would take it for a place inside.
    outside_ = folder_.string() + "_outside";
    std::filesystem::create_directory(outside_);
    // The server knows its databases by name.
    session_.OnDatabaseDirectory = [this](TDataSession&, std::string_view) { return directory_; };
    engine_.IsServer = true;
  }
  void TearDown() override {
    engine_.IsServer = false;
    // The error_code overload does not throw when the removal fails, so the base TearDown below
    // still runs.
    std::error_code ignored;
    std::filesystem::remove_all(outside_, ignored);
    TableStatementTest::TearDown();
  }
  std::filesystem::path outside_;
};

TEST_F(ServerTransferTest, FilesStayInsideTheDatabaseFolder) {
  std::filesystem::create_symlink(outside_, folder_ / "link");
  const std::string outside_file = (outside_ / "x.txt").string();
  // Four ways out: an absolute path, a step to the parent, the same with backslashes (one folder
  // down, two up), and a link that lies inside the folder but points outside. The last contains no
  // dots, so it shows only once links are resolved.
  for (const std::string& name : {outside_file, std::string("../x.txt"),
                                  std::string("sub\\..\\..\\x.txt"), std::string("link/x.txt")}) {
    SCOPED_TRACE(name);
    const auto error = ErrorOfRun("EXPORT TABLE t TO \"" + name + "\"");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, MOVARI_SQLEXEC);
    const auto import_error = ErrorOfRun("IMPORT TABLE t FROM \"" + name + "\"");
    ASSERT_TRUE(import_error.has_value());
    EXPECT_EQ(import_error->code, MOVARI_SQLEXEC);
  }
  // An error alone is not enough: this also catches an export that created its file before it was
  // refused.
  EXPECT_TRUE(std::filesystem::is_empty(outside_));

  // A plain name lands in the database's folder, whatever the current one.
  EXPECT_EQ(Run("EXPORT TABLE t TO \"inside.txt\"").FRowsAffected, 1);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "inside.txt"));
  EXPECT_EQ(Run("IMPORT TABLE t FROM \"inside.txt\"").FRowsAffected, 1);
  // The exported row 7 comes back next to the original; t has no unique key, so both stay.
  EXPECT_EQ(ReadIntegers("t").size(), 2u);
}

}  // namespace
}  // namespace kt7::test
