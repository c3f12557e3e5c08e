// INSERT, UPDATE and DELETE run end to end on real tables.
#include <gtest/gtest.h>

#include "engine/sql/sql_dml.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

// Customers 1 to 4 and their orders (id, cust, qty); order 5 names a
// customer that does not exist.
class DmlTest : public SqlTableTest {
 protected:
  // The base SetUp must come first, since the statements here need its open database. It runs anew
  // for each test, so no test sees another's changes to these rows.
  void SetUp() override {
    SqlTableTest::SetUp();
    Run("CREATE TABLE Cust (id INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE Ord (id INTEGER, cust INTEGER, qty INTEGER, PRIMARY KEY (id))");
    AppendIntegers("Cust", {{1}, {2}, {3}, {4}});
    AppendIntegers("Ord", {{1, 1, 2}, {2, 1, 3}, {3, 2, 1}, {4, 3, 5}, {5, 9, 1}});
  }

  // A table of n rows (id, v) with v = 0.
  void MakeWide(int n) {
    Run("CREATE TABLE w (id INTEGER, v INTEGER)");
    Rows rows;
    // The ids run from 1 to n, so each row differs from the others even though the table has no
    // primary key.
    for (int i = 1; i <= n; ++i) rows.push_back({i, 0});
    AppendIntegers("w", rows);
  }

  // Counts by reading the whole table back rather than with a SELECT, so the figure does not rest
  // on the WHERE handling under test.
  int CountWhereV(int32_t v) {
    int n = 0;
    for (const auto& row : ReadIntegers("w")) n += row[1] == v ? 1 : 0;
    return n;
  }
};

TEST_F(DmlTest, InsertValuesAppendsOneRowConvertingValues) {
  EXPECT_EQ(Run("INSERT INTO Ord (id, cust, qty) VALUES (6, 2, 4)").FRowsAffected, 1);
  EXPECT_EQ(Run("INSERT INTO Ord VALUES (7, NULL, 3.0)").FRowsAffected, 1);
  const Rows rows = ReadIntegers("Ord");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5], (std::vector<int32_t>{6, 2, 4}));
  // ReadIntegers shows a NULL as -1, which is how the later tests check for NULL too. The literal
  // 3.0 is converted to the integer 3 on its way into the column.
  EXPECT_EQ(rows[6], (std::vector<int32_t>{7, -1, 3}));
  // The unique primary key refuses a duplicate, and nothing is written.
  const auto duplicate = CatchEngineError([&] { Run("INSERT INTO Ord VALUES (1, 1, 1)"); });
  ASSERT_TRUE(duplicate.has_value());
  EXPECT_EQ(duplicate->code, MOVARI_KEYVIOL);
  EXPECT_EQ(ReadIntegers("Ord").size(), 7u);
}

TEST_F(DmlTest, UpdateChangesEachRowOnce) {
  // Every row still matches cust > 0 after the change, so a scan that met a row twice would change
  // it twice: customer 1 would end as 201 instead of 101.
  EXPECT_EQ(Run("UPDATE Ord SET cust = cust + 100 WHERE cust > 0").FRowsAffected, 5);
  std::vector<int32_t> customers;
  for (const auto& row : ReadIntegers("Ord")) customers.push_back(row[1]);
  EXPECT_EQ(customers, (std::vector<int32_t>{101, 101, 102, 103, 109}));

  // The key of the index the rows are read in changes under the scan.
  EXPECT_EQ(Run("UPDATE Ord SET id = id + 10").FRowsAffected, 5);
  // Adding 10 moves each row forward in the index that is being read. If the scan followed the
  // moved entries, id 1 would become 11, be met again and become 21.
  std::vector<int32_t> ids;
  for (const auto& row : ReadIntegers("Ord")) ids.push_back(row[0]);
  EXPECT_EQ(ids, (std::vector<int32_t>{11, 12, 13, 14, 15}));

  // A WHERE that matches nothing is no error; it reports 0 rows. The first update has already
  // moved all customers above 100.
  EXPECT_EQ(Run("UPDATE Ord SET qty = 0 WHERE cust = 7").FRowsAffected, 0);
}

TEST_F(DmlTest, DeleteWithAJoinDeletesEachTargetOnce) {
  // The join gives four pairs, as orders 1 and 2 both belong to customer 1, but only three
  // customers are deleted and counted. Customer 4 has no order and stays. Only the first table
  // named is the target, so Ord keeps its five rows.
  EXPECT_EQ(Run("DELETE FROM Cust c, Ord o WHERE c.id = o.cust").FRowsAffected, 3);
  EXPECT_EQ(ReadIntegers("Cust"), (Rows{{4}}));
  EXPECT_EQ(ReadIntegers("Ord").size(), 5u);
  // Orders 3 and 5 have a qty of 1, which leaves three rows for the DELETE without a WHERE.
  EXPECT_EQ(Run("DELETE FROM Ord WHERE qty < 2").FRowsAffected, 2);
  EXPECT_EQ(Run("DELETE FROM Ord").FRowsAffected, 3);
  EXPECT_TRUE(ReadIntegers("Ord").empty());
}

TEST_F(DmlTest, InsertSelectCopiesTheSourceRows) {
  Run("CREATE TABLE Big (id INTEGER, cust INTEGER, qty INTEGER, PRIMARY KEY (id))");
  // Orders 1, 2 and 4 have a qty above 1. Their ids stay clear of the 11 and 12 that the second
  // copy makes, so the primary key accepts both runs.
  EXPECT_EQ(Run("INSERT INTO Big SELECT id, cust, qty FROM Ord WHERE qty > 1").FRowsAffected, 3);
  EXPECT_EQ(Run("INSERT INTO Big (id, qty) SELECT id + 10, qty * 2 FROM Ord WHERE cust = 1")
                .FRowsAffected,
            2);
  // The second INSERT leaves cust out of its column list, so it is NULL and reads as -1. Order 2
  // with qty 3 arrives as id 12 with qty 6.
  EXPECT_EQ(ReadIntegers("Big"), (Rows{{1, 1, 2}, {2, 1, 3}, {4, 3, 5}, {11, -1, 4}, {12, -1, 6}}));
}

TEST_F(DmlTest, InsertSelectFromItsOwnTableCopiesEachRowOnce) {
  Run("CREATE TABLE L (a INTEGER)");
  AppendIntegers("L", {{1}, {2}});
  // The source must not include the rows this statement appends, or the scan would keep finding
  // its own output. Two rows become four, with the value 2 held twice, so the next copy adds two
  // more and the table ends at six.
  EXPECT_EQ(Run("INSERT INTO L SELECT a FROM L").FRowsAffected, 2);
  EXPECT_EQ(Run("INSERT INTO L SELECT a FROM L WHERE a > 1").FRowsAffected, 2);
  EXPECT_EQ(ReadIntegers("L").size(), 6u);
}

// A sub-query over the table its statement changes sees the table as it was
// before the first change, however deep it is nested.
TEST_F(DmlTest, SubQueriesOverTheTargetReadItBeforeTheChange) {
  struct Case {
    const char* table;
    Rows rows;
    const char* sql;
    int32_t affected;
    Rows after;
  };
  // In the first case every i is some row's id. Were the sub-query read again after row 1 had
  // gone, row 3 with i = 1 would no longer match and only two rows would be deleted. The second
  // case has the same trap: once row 1 has i = 9, its id would drop out of the q.i < 5 list and
  // row 2 would be missed.
  const Case cases[] = {
      {"u", {{1, 2}, {2, 3}, {3, 1}}, "DELETE FROM u WHERE i IN (SELECT q.id FROM u q)", 3, {}},
      {"w",
       {{1, 2}, {2, 1}},
       "UPDATE w SET i = 9 WHERE i IN (SELECT q.id FROM w q WHERE q.i < 5)",
       2,
       {{1, 9}, {2, 9}}},
      {"u",
       {{1, 2}, {2, 3}, {3, 1}},
       "DELETE FROM u WHERE id IN (SELECT q.i FROM u q WHERE q.id IN "
       "(SELECT r.i FROM u r))",
       3,
       {}},
      {"w",
       {{1, 2}, {2, 3}, {3, 4}},
       "UPDATE w SET id = id + 10 WHERE id IN (SELECT q.i FROM w q)",
       2,
       {{1, 2}, {12, 3}, {13, 4}}},
      {"u",
       {{1, 2}, {2, 3}, {3, 1}},
       "INSERT INTO u SELECT id + 10, i FROM u WHERE id IN (SELECT q.i FROM u q)",
       3,
       {{1, 2}, {2, 3}, {3, 1}, {11, 2}, {12, 3}, {13, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    statements_.clear();  // the last case's statements hold its table open
    // The cases reuse the names u and w with different rows, so a table left by an earlier case is
    // dropped and built again.
    if (Exists(c.table)) Run(std::string("DROP TABLE ") + c.table);
    Run(std::string("CREATE TABLE ") + c.table + " (id INTEGER, i INTEGER, PRIMARY KEY (id))");
    AppendIntegers(c.table, c.rows);
    EXPECT_EQ(Run(c.sql).FRowsAffected, c.affected);
    EXPECT_EQ(ReadIntegers(c.table), c.after);
  }
}

// A floating-point error in a row fails the statement: no row is given a
// NULL in place of the figure, and the rows before it are not kept.
TEST_F(DmlTest, AFloatingPointErrorFailsTheStatement) {
  Run("CREATE TABLE r (id INTEGER, i INTEGER, PRIMARY KEY (id))");
  AppendIntegers("r", {{1, 16}, {2, 4}});
  Run("INSERT INTO r VALUES (3, -9)");
  // Rows 1 and 2 have valid roots, 4 and 2, and only the -9 of row 3 fails. Finding 16 and 4
  // afterwards shows that the changes made before the error were undone.
  EXPECT_THROW(Run("UPDATE r SET i = SQRT(i)"), EInvalidOp);
  EXPECT_EQ(ReadIntegers("r"), (Rows{{1, 16}, {2, 4}, {3, -9}}));
  // The same rule holds for a SELECT: raising -9 to the power 0.5 has no real result, so the query
  // throws rather than showing a NULL.
  EXPECT_THROW(Run("SELECT id, POWER(i, 0.5) FROM r"), EInvalidOp);
}

TEST_F(DmlTest, AnOuterTransactionKeepsTheChangesUntilItEnds) {
  const Rows before = ReadIntegers("Ord");
  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE Ord SET qty = qty * 10").FRowsAffected, 5);
  EXPECT_EQ(Run("DELETE FROM Ord WHERE id = 1").FRowsAffected, 1);
  Run("ROLLBACK");
  // Comparing whole rows covers both statements at once: the qty values are back and the deleted
  // order 1 has returned.
  EXPECT_EQ(ReadIntegers("Ord"), before);

  Run("START TRANSACTION");
  Run("UPDATE Ord SET qty = 0");
  Run("COMMIT");
  for (const auto& row : ReadIntegers("Ord")) EXPECT_EQ(row[2], 0);
}

TEST_F(DmlTest, AStopKeepsTheRowsOfTheLastIntervalCommit) {
  MakeWide(1000);
  // The callback is a plain function pointer and its lambda can capture nothing, so its state
  // travels through the object pointer. The struct must outlive the execution that reports to it.
  struct Stopper {
    int stop_at = 0;
    int reports = 0;
  } stopper{50};
  TQueryStatement& statement = Prepare("UPDATE w SET v = 1 COMMIT INTERVAL 100");
  statement.SetQueryProgressCallback(&stopper, [](void* object, int percent, bool& abort) {
    auto& s = *static_cast<Stopper*>(object);
    ++s.reports;
    // The stop is asked for at the first report of 50 percent or more, which leaves some intervals
    // committed and some rows not yet reached.
    if (percent >= s.stop_at) abort = true;
  });
  TDataCursor* result = nullptr;
  // A stopped run still returns true and throws nothing; the stop shows only in the row counts.
  EXPECT_TRUE(ExecuteStatement(*statement.DataQuery, result));
  EXPECT_GT(stopper.reports, 0);
  const int changed = CountWhereV(1);
  // Both bounds are needed for the remainder check below to mean anything, because 0 and 1000 are
  // multiples of 100 as well.
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, 1000);
  EXPECT_EQ(changed % 100, 0) << "rows after the last interval commit stayed";
  // The reported count covers the rows that were kept, not those changed and then rolled back.
  EXPECT_EQ(statement.DataQuery->FRowsAffected, changed);

  // Without the clause the interval follows the record size.
  TDataQuery& all = Run("UPDATE w SET v = 2");
  EXPECT_EQ(
      all.FCommitInterval,
      DefaultCommitInterval(32768, 8192, all.FSourceTables.front()->FCursor->GetRecordSize()));
  EXPECT_EQ(CountWhereV(2), 1000);
}

TEST(CommitIntervalTest, BoundedByBufferBytesAndCount) {
  // The figures fit twice the first argument divided by the record size: 65536 / 100 gives 655. At
  // 4 bytes the quotient would be 16384, so the second argument caps it at 8192. At 200000 bytes
  // it would be 0, and the floor of 1 applies so that an interval still holds a row.
  EXPECT_EQ(DefaultCommitInterval(32768, 8192, 100), 655);
  EXPECT_EQ(DefaultCommitInterval(32768, 8192, 4), 8192);
  EXPECT_EQ(DefaultCommitInterval(32768, 8192, 200000), 1);
}

// A date string assigned to a date column is converted as it is in a
// comparison; text that is no date is refused and nothing is written.
TEST_F(DmlTest, DateStringsAssignedToDateColumns) {
  Run("CREATE TABLE x (id INTEGER, d DATE)");
  EXPECT_EQ(Run("INSERT INTO x (id, d) VALUES (1, '2020-11-28')").FRowsAffected, 1);
  EXPECT_EQ(Run("INSERT INTO x VALUES (2, NULL)").FRowsAffected, 1);
  // A date reads back as a day count, so later dates give larger numbers: 29 November 2020 is
  // 737758 and 1 January 2021, 33 days on, is 737791.
  EXPECT_EQ(ReadIntegers("x"), (Rows{{1, 737757}, {2, -1}}));
  EXPECT_EQ(Run("UPDATE x SET d = '2021-01-01' WHERE d IS NULL").FRowsAffected, 1);
  EXPECT_EQ(Run("UPDATE x SET d = '2020-11-29' WHERE d = '2020-11-28'").FRowsAffected, 1);
  EXPECT_EQ(ReadIntegers("x"), (Rows{{1, 737758}, {2, 737791}}));
  // One string has the form of a date but a month of 13, the other is no date at all. Both must
  // give the same error code, from INSERT and from UPDATE alike.
  for (const char* sql : {"INSERT INTO x VALUES (3, '2020-13-01')", "UPDATE x SET d = 'soon'"}) {
    const auto error = CatchEngineError([&] { Run(sql); });
    ASSERT_TRUE(error.has_value()) << sql;
    EXPECT_EQ(error->code, 11949) << sql;
  }
  EXPECT_EQ(ReadIntegers("x"), (Rows{{1, 737758}, {2, 737791}}));
}

TEST_F(DmlTest, UpdatingABlobToNullLeavesItEmpty) {
  Run("CREATE TABLE n (id INTEGER, m MEMO)");
  Run("INSERT INTO n VALUES (1, 'some text')");
  TDataCursor* cursor = OpenTable("n");
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  // OpenBlob returns the length of the value, here 9 for 'some text'. Field numbers start at 1, so
  // 2 is the memo. Each blob opened on the record buffer is freed before its cursor is.
  EXPECT_EQ(cursor->OpenBlob(2, record.data(), false, false, false, 1), 9);
  cursor->FreeBlob(2, record.data(), false);
  TDataCursor::Free(cursor);

  EXPECT_EQ(Run("UPDATE n SET m = 'other'").FRowsAffected, 1);
  cursor = OpenTable("n");
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(cursor->OpenBlob(2, record.data(), false, false, false, 1), 5);
  cursor->FreeBlob(2, record.data(), false);
  TDataCursor::Free(cursor);

  EXPECT_EQ(Run("UPDATE n SET m = NULL").FRowsAffected, 1);
  cursor = OpenTable("n");
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  // After the NULL the length must be 0; a 5 here would mean the record still pointed at the
  // earlier text.
  EXPECT_EQ(cursor->OpenBlob(2, record.data(), false, false, false, 1), 0);
  cursor->FreeBlob(2, record.data(), false);
  TDataCursor::Free(cursor);
}

}  // namespace
}  // namespace kt7::test

namespace kt7::test {
namespace {

// INSERT ... SELECT from a source result filled by hand (row production of
// the source runs elsewhere).
class InsertSelectTest : public DmlTest {
 protected:
  // Prepares the copy without running it, then puts n rows (i, i * 10) straight into the
  // sub-query's result cursor, where ExecuteInsertSelect finds them. The table src itself stays
  // empty. The pad column widens the target's record, which keeps the default commit interval
  // below the 1000 rows the tests use.
  TDataQuery& PrepareCopy(int n) {
    Run("CREATE TABLE src (id INTEGER, v INTEGER)");
    Run("CREATE TABLE big (id INTEGER, v INTEGER, pad VARCHAR(63))");
    TDataQuery& q = *Prepare("INSERT INTO big (id, v) SELECT id, v FROM src").DataQuery;
    TDataCursor& from = *q.FSubQueries.front()->FResultCursor;
    if (!from.IsOpen()) from.Open();
    std::vector<uint8_t> record(static_cast<size_t>(from.GetRecordSize()));
    for (int32_t i = 1; i <= n; ++i) {
      // One buffer serves all rows, so it is reset before each row's fields are put in.
      from.InitNewRecord(record.data());
      const int32_t v = i * 10;
      from.PutField(1, record.data(), false, false, &i);
      from.PutField(2, record.data(), false, false, &v);
      from.AppendRecord(record.data());
    }
    return q;
  }

  int32_t CountRows(std::string_view table) {
    TDataCursor* cursor = OpenTable(table);
    const int32_t count = cursor->GetRecordCount();
    TDataCursor::Free(cursor);
    return count;
  }
};

struct Observer {
  std::string path;
  std::vector<int32_t> seen;
  bool stop_at_half = false;
};

// What another session sees of the target while the run reports progress.
void Observe(void* object, int percent, bool& abort) {
  auto& o = *static_cast<Observer*>(object);
  // A separate engine and session open the table independently of the running statement, so the
  // count shows committed rows only.
  TDataEngine engine;
  TDataSession session(&engine);
  TDataDirectory directory(&session, o.path, "other");
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName("big");
  cursor->Open();
  o.seen.push_back(cursor->GetRecordCount());
  TDataCursor::Free(cursor);
  if (o.stop_at_half && percent >= 50) abort = true;
}

TEST_F(InsertSelectTest, CommitsAtEachIntervalAndAtTheEnd) {
  TDataQuery& q = PrepareCopy(1000);
  const int32_t interval =
      DefaultCommitInterval(32768, 8192, q.GetFirstSourceTable()->FCursor->GetRecordSize());
  // With an interval of 1000 or more the only commit would be the one at the end, and the observer
  // could see nothing in between.
  ASSERT_LT(interval, 1000);
  Observer observer{path_, {}, false};
  Last().FStatement->SetQueryProgressCallback(&observer, &Observe);
  session_.SetProgressSteps(10);
  ExecuteInsertSelect(q);
  EXPECT_EQ(q.FRowsAffected, 1000);
  ASSERT_FALSE(observer.seen.empty());
  for (int32_t seen : observer.seen) EXPECT_EQ(seen % interval, 0) << seen;
  // A count of 0 also passes the remainder check, so one report must have seen exactly one
  // interval's rows. That proves a commit took place during the run.
  EXPECT_NE(std::find(observer.seen.begin(), observer.seen.end(), interval), observer.seen.end());
  EXPECT_EQ(CountRows("big"), 1000);
}

TEST_F(InsertSelectTest, AStopRollsBackTheRowsAfterTheLastIntervalCommit) {
  TDataQuery& q = PrepareCopy(1000);
  // The statement text has no COMMIT INTERVAL clause, so the interval is set on the query
  // directly, together with the flag that marks it as given.
  q.FCommitInterval = 100;
  q.FCommitIntervalGiven = true;
  Observer observer{path_, {}, true};
  Last().FStatement->SetQueryProgressCallback(&observer, &Observe);
  session_.SetProgressSteps(10);
  ExecuteInsertSelect(q);
  const int32_t count = CountRows("big");
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 1000);
  // The stop falls between commits or on one; either way only whole blocks of 100 rows may remain.
  EXPECT_EQ(count % 100, 0);
}

}  // namespace
}  // namespace kt7::test
