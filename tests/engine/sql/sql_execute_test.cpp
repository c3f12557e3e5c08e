// Running prepared statements through the facade: rows of SELECTs over
// joins, WHERE forms, ORDER BY and TOP; parameters bound per execution; the
// plan; join ordering; transactions; progress.
#include "engine/sql/sql_execute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {
namespace {

class SqlExecuteTest : public test::SqlRunTest {
 protected:
  // The database has to be open before tables are made. Word's rows are appended as b, A, a, B, so
  // that a sort ignoring case leaves ties to be settled: A before a and b before B is their order
  // of entry.
  void SetUp() override {
    OpenEmptyDatabase();
    CreateCustomersAndOrders();
    CreateTable("Word", {test::Field("w", kFieldString, 4)}, {});
    Append("Word", {{{0, "b"}}, {{0, "A"}}, {{0, "a"}}, {{0, "B"}}});
  }

  // Executes the statement with a copy of the caller's options that also asks for the plan, and
  // hands back the text. The cursor is dropped, but what the execution leaves on the statement,
  // such as RowsAffected or the join order, can still be checked afterwards, and several tests do
  // so.
  std::string PlanOf(TQueryStatement& st, const TStatementExecuteOptions& given = {}) {
    TStatementExecuteOptions options = given;
    options.WantPlan = true;
    TDataCursor* result = nullptr;
    std::string plan;
    st.Execute(options, result, plan);
    return plan;
  }

  using Rows_ = std::vector<std::string>;
};

TEST_F(SqlExecuteTest, JoinsGiveTheirRows) {
  // Order 5 has no customer and Dunn has no order, so neither shows in an inner join. The same
  // list must come from the JOIN form, from the comma form with the condition in WHERE, and with
  // the tables swapped.
  const Rows_ inner{"Adams 1", "Adams 2", "Baker 3", "Clark 4"};
  EXPECT_EQ(Run("SELECT c.name, o.id FROM Cust c INNER JOIN Ord o ON c.id = o.cust ORDER BY o.id"),
            inner);
  EXPECT_EQ(Run("SELECT c.name, o.id FROM Cust c, Ord o WHERE c.id = o.cust ORDER BY o.id"), inner);
  EXPECT_EQ(Run("SELECT c.name, o.id FROM Ord o INNER JOIN Cust c ON o.cust = c.id ORDER BY o.id"),
            inner);

  // Dunn is kept with a NULL order id, which sorts before the numbers. With the qty condition
  // added, Dunn's NULL qty is not greater than 1, so the row goes again, together with order 3,
  // whose qty is 1.
  const std::string left = "SELECT c.name, o.id FROM Cust c LEFT OUTER JOIN Ord o ON c.id = o.cust";
  EXPECT_EQ(Run(left + " ORDER BY o.id"),
            (Rows_{"Dunn NULL", "Adams 1", "Adams 2", "Baker 3", "Clark 4"}));
  // Conditions on the outer join's target are tested after joining.
  EXPECT_EQ(Run(left + " WHERE o.qty > 1 ORDER BY o.id"), (Rows_{"Adams 1", "Adams 2", "Clark 4"}));

  // The mirrored case: the right table's rows are kept, so order 5 appears with a NULL name.
  EXPECT_EQ(Run("SELECT c.name, o.id FROM Cust c RIGHT OUTER JOIN Ord o ON c.id = o.cust "
                "ORDER BY o.id"),
            (Rows_{"Adams 1", "Adams 2", "Baker 3", "Clark 4", "NULL 5"}));
}

TEST_F(SqlExecuteTest, WhereOrderAndTop) {
  struct Case {
    const char* sql;
    Rows_ rows;
  };
  // TOP stands after ORDER BY and cuts the sorted rows; without a sort it takes the first ones in
  // table order. Dunn's region is NULL and still passes <> 'ON'. Plain ORDER BY puts capitals
  // before small letters, while NOCASE treats them as equal.
  const Case cases[] = {
      {"SELECT name FROM Cust WHERE region <> 'ON' ORDER BY name", {"Baker", "Dunn"}},
      {"SELECT name FROM Cust WHERE region = 'ON' AND active ORDER BY name", {"Adams", "Clark"}},
      {"SELECT name FROM Cust WHERE region = ''", {"Dunn"}},
      {"SELECT name FROM Cust WHERE id = 2", {"Baker"}},
      {"SELECT name, id FROM Cust WHERE id BETWEEN 2 AND 3 OR name = 'Dunn' ORDER BY id",
       {"Baker 2", "Clark 3", "Dunn 4"}},
      {"SELECT name FROM Cust ORDER BY name DESC TOP 2", {"Dunn", "Clark"}},
      {"SELECT name FROM Cust TOP 2", {"Adams", "Baker"}},
      {"SELECT DISTINCT region FROM Cust WHERE region > '' ORDER BY region", {"BC", "ON"}},
      {"SELECT w FROM Word ORDER BY w", {"A", "B", "a", "b"}},
      {"SELECT w FROM Word ORDER BY w NOCASE", {"A", "a", "b", "B"}},
      {"SELECT UPPER(name) + '!' AS shout FROM Cust WHERE id = 1", {"ADAMS!"}},
  };
  for (const Case& c : cases) {
    // Also tags failures reported from inside Run, which the text streamed after EXPECT_EQ would
    // not reach.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Run(c.sql), c.rows) << c.sql;
  }
}

// Statement shapes the application's windows and reports use, over a small
// company-shaped fixture.
TEST_F(SqlExecuteTest, ApplicationStatementShapes) {
  CreateTable("Salesman",
              {test::Field("SalesmanID", kFieldInteger), test::Field("LastName", kFieldString, 20),
               test::Field("FirstName", kFieldString, 20)},
              {test::Index("", {1}, true)});
  // A cell with one number is an integer; one with a zero and a text is a string. O'Neil is there
  // for the quote in the name, which a statement has to write doubled.
  Append("Salesman", {{{1}, {0, "Young"}, {0, "Al"}},
                      {{2}, {0, "Ames"}, {0, "Zed"}},
                      {{3}, {0, "O'Neil"}, {0, "Bo"}}});
  CreateTable("JV", {test::Field("JVID", kFieldInteger), test::Field("GLYear", kFieldInteger)},
              {test::Index("", {1}, true)});
  Append("JV", {{{1}, {2026}}, {{2}, {2027}}});
  CreateTable(
      "JVDet",
      {test::Field("JVID", kFieldInteger), test::Field("Seq", kFieldInteger),
       test::Field("GLAccountID", kFieldInteger), test::Field("SubAccount1ID", kFieldInteger)},
      {test::Index("", {1, 2}, true)});
  // The second row gives three values for four columns, which leaves SubAccount1ID NULL. The third
  // points to account 99 and sub-account 6, which no table holds. These two rows make the outer
  // joins below produce NULLs in two different ways.
  Append("JVDet", {{{1}, {1}, {10}, {5}}, {{1}, {2}, {11}}, {{2}, {1}, {99}, {6}}});
  CreateTable(
      "GLAccnt",
      {test::Field("GLAccountID", kFieldInteger), test::Field("AccountName", kFieldString, 20)},
      {test::Index("", {1}, true)});
  // No detail row refers to account 12, so it can only be listed by an outer join that starts from
  // the accounts.
  Append("GLAccnt", {{{10}, {0, "Cash"}}, {{11}, {0, "Bank"}}, {{12}, {0, "Unused"}}});
  CreateTable(
      "GLAcSub1",
      {test::Field("SubAccountID", kFieldInteger), test::Field("SubAccount", kFieldString, 8)},
      {test::Index("", {1}, true)});
  Append("GLAcSub1", {{{5}, {0, "S5"}}});

  // A column alias given without AS is used in ORDER BY, next to S.* and across a line break. The
  // sort is on the joined text: AMESZED, O'NEILBO, YOUNGAL.
  EXPECT_EQ(Run("SELECT S.*, UPPER(LastName + FirstName) UpperFullName FROM Salesman S\r\n"
                "ORDER BY UpperFullName"),
            (Rows_{"2 Ames Zed AMESZED", "3 O'Neil Bo O'NEILBO", "1 Young Al YOUNGAL"}));
  EXPECT_EQ(Run("SELECT LastName FROM Salesman WHERE (1 = 1) AND (LastName = 'O''Neil')"),
            Rows_{"O'Neil"});
  // Two outer joins follow an inner one. Detail 1/1 finds account 10 and sub-account 5; 1/2 finds
  // account 11 but has a NULL sub-account; 2/1 finds neither partner and is still kept.
  EXPECT_EQ(Run("SELECT JV.JVID, JVDet.Seq, A.AccountName, S1.SubAccount AS SubAccount1\r\n"
                "FROM JV\r\n"
                "INNER JOIN JVDet ON JVDet.JVID = JV.JVID\r\n"
                "LEFT OUTER JOIN GLAccnt A ON A.GLAccountID = JVDet.GLAccountID\r\n"
                "LEFT OUTER JOIN GLAcSub1 S1 ON S1.SubAccountID = JVDet.SubAccount1ID\r\n"
                "ORDER BY JV.JVID, JVDet.Seq"),
            (Rows_{"1 1 Cash S5", "1 2 Bank NULL", "2 1 NULL NULL"}));
  // Every account is listed, one without details once with NULLs.
  EXPECT_EQ(Run("select a.AccountName, d.Seq from GLAccnt a left outer join JVDet d "
                "on a.GLAccountID = d.GLAccountID where 1=1 order by a.AccountName"),
            (Rows_{"Bank 2", "Cash 1", "Unused NULL"}));
  // Mixed directions: 2027 comes first because the year descends, while Seq ascends within 2026.
  // The first sort key is also not the key the tables are joined on.
  EXPECT_EQ(Run("SELECT JV.GLYear, JVDet.Seq, JV.JVID FROM JV INNER JOIN JVDet ON "
                "JVDet.JVID = JV.JVID ORDER BY JV.GLYear DESC, JVDet.Seq"),
            (Rows_{"2027 1 2", "2026 1 1", "2026 2 1"}));
  // A repeated column name gets a suffix to keep result names distinct. The name is already set
  // when the statement has been prepared, without an execution. FResultFields counts from 0, so
  // index 1 is the second column.
  TQueryStatement& twice = NewStatement("SELECT JVID, JVID FROM JV");
  EXPECT_EQ(twice.DataQuery->FResultFields[1]->FResultName, "JVID_1");
  const auto error =
      test::CatchEngineError([&] { NewStatement("SELECT * FROM JV WHERE (GLYear = 2O27)"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11949);
  EXPECT_EQ(error->line, 1);
}

TEST_F(SqlExecuteTest, NullConditions) {
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE region IS NULL"), Rows_{"Dunn"});
  // IS NULL on the outer join's target finds the customers without a partner, which works only
  // because the condition is tested after the join has filled in the NULLs.
  EXPECT_EQ(Run("SELECT c.name, o.id FROM Cust c LEFT OUTER JOIN Ord o ON c.id = o.cust "
                "WHERE o.id IS NULL"),
            Rows_{"Dunn NULL"});
  EXPECT_EQ(Run("SELECT DISTINCT region FROM Cust WHERE region IS NOT NULL ORDER BY region"),
            (Rows_{"BC", "ON"}));
}

// No statement the parser makes lacks an execution: meeting one is the
// engine's own fault, and it says so.
TEST_F(SqlExecuteTest, AStatementKindWithoutExecutionIsAnInternalError) {
  TQueryStatement& st = NewStatement("SELECT name FROM Cust");
  // Overwriting the kind after a normal parse is how the test reaches the branch, and
  // ExecuteStatement is called directly on the parsed query. The message names kind 0 as UNKNOWN.
  st.DataQuery->FStatementType = 0;
  TDataCursor* result = nullptr;
  const auto error = test::CatchEngineError([&] { ExecuteStatement(*st.DataQuery, result); });
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->what.find("Internal error: no execution for the statement kind UNKNOWN"),
            std::string::npos)
      << error->what;
}

// Each statement of a group runs over the group's tables, made by the
// group's first statements; a row list of one text is an error's text.
struct StatementCase {
  // Not owned. Some cases pass c_str() of a temporary string, which lives until the end of the
  // full expression that calls Check. Running the cases within that call is fine; storing such a
  // list in a variable first would leave dangling pointers.
  const char* sql;
  std::vector<std::string> rows;
};

// Run comes in as a member pointer, so this free function does not name it;
// SqlConditionTest::Check supplies it. The cases run in the order given on one database, so a case
// may rely on what an earlier one changed.
void RunCases(test::SqlRunTest& fixture, const std::vector<std::string>& setup,
              const std::vector<StatementCase>& cases,
              std::vector<std::string> (test::SqlRunTest::*run)(const std::string&)) {
  for (const std::string& sql : setup) {
    // A setup statement must yield no result set, which Run reports as this text. ASSERT_EQ leaves
    // only this function: the cases are skipped, but the calling test goes on.
    ASSERT_EQ((fixture.*run)(sql), std::vector<std::string>{"(no result)"}) << sql;
  }
  for (const StatementCase& c : cases) EXPECT_EQ((fixture.*run)(c.sql), c.rows) << c.sql;
}

// Starts from a database without tables; each test makes its own through SQL, so the setup
// statements are executed by the engine under test as well.
class SqlConditionTest : public test::SqlRunTest {
 protected:
  void SetUp() override { OpenEmptyDatabase(); }
  void Check(const std::vector<std::string>& setup, const std::vector<StatementCase>& cases) {
    RunCases(*this, setup, cases, &SqlConditionTest::Run);
  }
};

// CASE chooses per row in WHERE as in the select list, whatever its
// branches hold.
TEST_F(SqlConditionTest, CaseInWhere) {
  // The rows are (NULL, 1), (1, 1) and (16, 2). A CASE without ELSE gives NULL when nothing
  // matches, so j = 1 does not equal 5. For i + 1 = 2 the values are 0, 2 and 17, which keeps the
  // middle row. The INSERT's condition yields 13 or 10, never 3, so u must stay empty.
  Check(
      {"CREATE TABLE t (i INTEGER, j INTEGER, b BOOLEAN)", "INSERT INTO t VALUES (NULL, 1, FALSE)",
       "INSERT INTO t VALUES (1, 1, FALSE)", "INSERT INTO t VALUES (16, 2, TRUE)",
       "CREATE TABLE u (i INTEGER)"},
      {
          {"SELECT i FROM t WHERE i = CASE WHEN j = 1 THEN 1 ELSE 16 END ORDER BY i", {"1", "16"}},
          {"SELECT i FROM t WHERE CASE WHEN j = 1 THEN 13 ELSE 10 END IN (-3, NULL)", {}},
          {"SELECT j FROM t WHERE CASE WHEN b = TRUE THEN 'x' ELSE 'y' END = 'x'", {"2"}},
          {"SELECT j FROM t WHERE CASE j WHEN 2 THEN 5 END = 5", {"2"}},
          {"SELECT j FROM t WHERE CASE WHEN i IS NULL THEN 0 ELSE i + 1 END = 2", {"1"}},
          {"SELECT j FROM t WHERE IF(j = 1, 1, 16) = i ORDER BY j", {"1", "2"}},
          {"INSERT INTO u SELECT i FROM t WHERE CASE WHEN j = 1 THEN 13 ELSE 10 END = 3",
           {"(no result)"}},
          {"SELECT COUNT(*) FROM u", {"0"}},
      });
}

// Inner joins after an outer one drop the rows they find no partner for,
// also the outer join's NULL rows.
TEST_F(SqlConditionTest, InnerJoinAfterOuterJoin) {
  // Row 2 of a has no partner in b, and row 3 finds b 30, for which c has no row. An inner join to
  // c therefore leaves row 1 alone, whereas an outer join keeps all three.
  const std::vector<std::string> tables{"CREATE TABLE a (id INTEGER, v VARCHAR(5))",
                                        "CREATE TABLE b (id INTEGER, v VARCHAR(5))",
                                        "CREATE TABLE c (id INTEGER, d INTEGER)",
                                        "INSERT INTO a VALUES (1, 'x')",
                                        "INSERT INTO a VALUES (2, 'y')",
                                        "INSERT INTO a VALUES (3, 'z')",
                                        "INSERT INTO b VALUES (10, 'x')",
                                        "INSERT INTO b VALUES (30, 'z')",
                                        "INSERT INTO c VALUES (10, 100)"};
  const std::string from = "SELECT a.id, b.id, c.d FROM a LEFT OUTER JOIN b ON a.v = b.v ";
  // The DELETE changes the data for the cases after it: with b empty, the outer join gives NULL
  // for each row of a, and the inner join to c then drops them all.
  Check(tables, {
                    {(from + "INNER JOIN c ON b.id = c.id ORDER BY a.id").c_str(), {"1 10 100"}},
                    {(from + "LEFT OUTER JOIN c ON b.id = c.id ORDER BY a.id").c_str(),
                     {"1 10 100", "2 NULL NULL", "3 30 NULL"}},
                    {"DELETE FROM b", {"(no result)"}},
                    {(from + "INNER JOIN c ON b.id = c.id").c_str(), {}},
                    {"SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON a.v = b.v ORDER BY a.id",
                     {"1 NULL", "2 NULL", "3 NULL"}},
                });
}

// NOT over a comparison of two tables is tested on each joined row, NULL
// comparisons being false before NOT.
TEST_F(SqlConditionTest, NotOverTwoTables) {
  // Row 2 of a has no partner by id, so b.i < a.i is NULL there, counts as false, and NOT makes it
  // true; for row 1, 1 < 5 is true and the row goes. In the AND case row 1 gives 20 > 1 with equal
  // texts and is dropped, while row 2 gives 1 > 1, false, and stays.
  Check({"CREATE TABLE a (id INTEGER, i INTEGER, v VARCHAR(5), f FLOAT)",
         "CREATE TABLE b (id INTEGER, i INTEGER, v VARCHAR(5))",
         "INSERT INTO a VALUES (1, 5, 'x', 20)", "INSERT INTO a VALUES (2, 6, 'y', 1)",
         "INSERT INTO b VALUES (1, 1, 'x')"},
        {
            {"SELECT a.id FROM a INNER JOIN b ON a.v = b.v WHERE NOT (b.v <> a.v)", {"1"}},
            {"SELECT a.id FROM a LEFT OUTER JOIN b ON a.id = b.id WHERE NOT (b.i < a.i)", {"2"}},
            {"SELECT a.id FROM a, b WHERE NOT (a.i = b.i) ORDER BY a.id", {"1", "2"}},
            {"SELECT a.id FROM a, b WHERE NOT (a.f > b.i AND a.v = b.v)", {"2"}},
            {"SELECT a.id FROM a LEFT OUTER JOIN b ON a.id = b.id WHERE NOT (b.i < a.i) "
             "AND a.f < 5",
             {"2"}},
        });
}

// NULL LIKE any pattern is false and NULL NOT LIKE true, "%" included.
TEST_F(SqlConditionTest, LikeWithNull) {
  // Rows 1 and 3 hold NULL, so LIKE '%' counts 2 and NOT LIKE '%' picks exactly those two.
  // LOWER(s) must behave like the bare column. The DELETE removes the NULL rows, and the last
  // SELECT depends on having run after it.
  Check({"CREATE TABLE t (id INTEGER, s VARCHAR(10))", "INSERT INTO t VALUES (1, NULL)",
         "INSERT INTO t VALUES (2, 'ab')", "INSERT INTO t VALUES (3, NULL)",
         "INSERT INTO t VALUES (4, 'b')"},
        {
            {"SELECT COUNT(*) FROM t WHERE s LIKE '%'", {"2"}},
            {"SELECT id FROM t WHERE s NOT LIKE '%' ORDER BY id", {"1", "3"}},
            {"SELECT id FROM t WHERE LOWER(s) LIKE '%%' ORDER BY id", {"2", "4"}},
            {"SELECT id FROM t WHERE s LIKE 'a%'", {"2"}},
            {"SELECT id FROM t WHERE s NOT LIKE 'a%' ORDER BY id", {"1", "3", "4"}},
            {"SELECT id FROM t WHERE s LIKE '%b' ORDER BY id", {"2", "4"}},
            {"DELETE FROM t WHERE LOWER(s) NOT LIKE '%'", {"(no result)"}},
            {"SELECT id FROM t ORDER BY id", {"2", "4"}},
        });
}

// IS NULL and NULL operands are comparisons like any other inside CASE and
// IF of the select list, as they are in WHERE.
TEST_F(SqlConditionTest, NullComparisonsInsideCaseAndIf) {
  // Row 1 leaves d out and row 2 has NULL in all columns but i. An equality with NULL is true for
  // a NULL value, so v = NULL answers as IS NULL does; d < NULL is false for both rows, although d
  // is NULL in both.
  Check(
      {"CREATE TABLE t (i INTEGER, v VARCHAR(10), s CHAR(8), d DATE)",
       "INSERT INTO t (i, v, s) VALUES (1, 'ab', 'x')",
       "INSERT INTO t VALUES (2, NULL, NULL, NULL)"},
      {
          {"SELECT i, CASE WHEN s IS NULL THEN 1 ELSE 2 END FROM t ORDER BY i", {"1 2", "2 1"}},
          {"SELECT i, CASE WHEN v IS NOT NULL THEN 1 ELSE 2 END FROM t ORDER BY i", {"1 1", "2 2"}},
          {"SELECT i, CASE WHEN i IS NULL THEN 1 ELSE 2 END FROM t ORDER BY i", {"1 2", "2 2"}},
          {"SELECT i, IF(s IS NULL, 1, 2) FROM t ORDER BY i", {"1 2", "2 1"}},
          {"SELECT i, IF(v = NULL, 1, 2) FROM t ORDER BY i", {"1 2", "2 1"}},
          {"SELECT i, CASE WHEN (d < NULL) THEN 1 ELSE 2 END FROM t ORDER BY i", {"1 2", "2 2"}},
          {"SELECT i FROM t WHERE CASE WHEN s IS NULL THEN 1 ELSE 2 END = 1", {"2"}},
      });
}

// A CASE over columns of both joined tables is tested on each joined row.
TEST_F(SqlConditionTest, CaseOverTwoTablesInWhere) {
  // The joined pairs of i are 5 with 7 and 9 with 3. So b.i > a.i holds for id 1 and b.i < a.i for
  // id 2. In the last case the CASE gives a.i = 5 for the first pair and b.i = 3 for the second,
  // so only id 2 equals 3.
  Check({"CREATE TABLE a (id INTEGER, i INTEGER)", "CREATE TABLE b (id INTEGER, i INTEGER)",
         "INSERT INTO a VALUES (1, 5)", "INSERT INTO a VALUES (2, 9)",
         "INSERT INTO b VALUES (1, 7)", "INSERT INTO b VALUES (2, 3)"},
        {
            {"SELECT a.id FROM a INNER JOIN b ON a.id = b.id "
             "WHERE CASE WHEN b.i > a.i THEN 1 ELSE 0 END = 1",
             {"1"}},
            {"SELECT a.id FROM a LEFT OUTER JOIN b ON a.id = b.id "
             "WHERE CASE WHEN b.i > a.i THEN 1 ELSE 0 END = 1",
             {"1"}},
            {"SELECT a.id FROM a, b WHERE a.id = b.id AND IF(b.i < a.i, 1, 0) = 1", {"2"}},
            {"SELECT a.id FROM a INNER JOIN b ON a.id = b.id "
             "WHERE CASE WHEN b.i > a.i THEN a.i ELSE b.i END = 3",
             {"2"}},
        });
}

// String constants on both sides of BETWEEN take the date type of the
// bound that is a date, as they do in a plain comparison; so do those of
// an IN list.
TEST_F(SqlConditionTest, DateStringsBetweenAStringAndADate) {
  // Most of these conditions use constants alone, so the table's single row appears or not as the
  // condition as a whole is true or false. The value 2020-01-01 equals the upper bound and is
  // inside, which makes NOT BETWEEN false; 2020-01-02 is past it.
  Check({"CREATE TABLE t (id INTEGER, d DATE)", "INSERT INTO t VALUES (1, '2020-01-01')"},
        {
            {"SELECT id FROM t WHERE '2020-01-01' BETWEEN '2019-12-31' AND "
             "CAST('2020-01-01' AS DATE)",
             {"1"}},
            {"SELECT id FROM t WHERE '2020-01-02' BETWEEN '2019-12-31' AND "
             "CAST('2020-01-01' AS DATE)",
             {}},
            {"SELECT id FROM t WHERE '2020-01-01' BETWEEN CAST('2019-12-31' AS DATE) AND "
             "'2020-01-01'",
             {"1"}},
            {"SELECT id FROM t WHERE '2020-01-01' NOT BETWEEN '2019-12-31' AND "
             "CAST('2020-01-01' AS DATE)",
             {}},
            {"SELECT id FROM t WHERE d BETWEEN '2019-12-31' AND '2020-01-01'", {"1"}},
            {"SELECT id FROM t WHERE '2019-12-31' IN ('2019-12-31', CAST('2020-01-01' AS DATE))",
             {"1"}},
        });
}

// -0 and 0 are the same value: DISTINCT and UNION keep one row of them.
TEST_F(SqlConditionTest, NegativeZeroIsZeroForDistinctAndUnion) {
  // In floating point -2.0 * 0 is -0 and 2.0 * 0 is 0: equal in value, different in their sign
  // bit, so comparing stored bytes would keep two rows. GROUP BY 1 means the first result column
  // and must count both rows in one group. The UPDATE then stores the products, and the last two
  // cases test the stored values.
  Check({"CREATE TABLE t (id INTEGER, f FLOAT, m MONEY, j INTEGER)",
         "INSERT INTO t VALUES (1, -2.0, -2.0, 0)", "INSERT INTO t VALUES (2, 2.0, 2.0, 0)"},
        {
            {"SELECT DISTINCT f * j FROM t", {"0"}},
            {"SELECT DISTINCT m * j FROM t", {"0"}},
            {"SELECT f * j FROM t WHERE id = 1 UNION SELECT f * j FROM t WHERE id = 2", {"0"}},
            {"SELECT m * j FROM t WHERE id = 1 UNION SELECT m * j FROM t WHERE id = 2", {"0"}},
            {"SELECT f * j, COUNT(*) FROM t GROUP BY 1", {"0 2"}},
            {"UPDATE t SET f = f * j, m = m * j", {"(no result)"}},
            {"SELECT DISTINCT f, m FROM t", {"0 0"}},
            {"SELECT f FROM t WHERE id = 1 UNION SELECT f FROM t WHERE id = 2", {"0"}},
        });
}

TEST_F(SqlExecuteTest, ParametersAreBoundForEachExecution) {
  // One prepared statement serves all executions below; the parameters travel in the options of
  // each call, so nothing has to be prepared again.
  TQueryStatement& st = NewStatement("SELECT name FROM Cust WHERE id = ?");
  EXPECT_EQ(st.ParamCount, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  IntParams first;
  first.Add(1);
  ASSERT_TRUE(st.Execute(first.Options(), result, plan));
  EXPECT_EQ(Rows(*result), Rows_{"Adams"});
  // Two values for the one marker: the first is bound.
  IntParams second;
  second.Add(3);
  second.Add(1);
  ASSERT_TRUE(st.Execute(second.Options(), result, plan));
  EXPECT_EQ(Rows(*result), Rows_{"Clark"});
  // For a SELECT this is the number of rows in the result.
  EXPECT_EQ(st.RowsAffected, 1);
  // A value of a type that does not fit the condition is refused at its place.
  IntParams text = first;
  // The copy of first is turned into a string parameter. Its text is written from offset 1, so the
  // slot's leading byte stays as Add left it; the four bytes are "abc" and its terminating zero.
  text.descriptors[0].DataType = kFieldString;
  text.descriptors[0].DataSize = 4;
  std::memcpy(text.values.data() + 1, "abc", 4);
  const auto error = test::CatchEngineError([&] { st.Execute(text.Options(), result, plan); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11949u);
  // Counted from 1, this is the position of the ? in the statement, so the error points at the
  // marker rather than at the column it is compared with.
  EXPECT_EQ(error->column, 34);
  // A value area too short for the slot binds NULL, never stray bytes.
  IntParams cut = second;
  // Three bytes end within the first value, which starts at offset 1. With NULL bound, id = NULL
  // matches no customer because all four have an id; the execution itself still succeeds.
  cut.values.resize(3);
  ASSERT_TRUE(st.Execute(cut.Options(), result, plan));
  EXPECT_TRUE(Rows(*result).empty());
}

TEST_F(SqlExecuteTest, PlanOfASingleTable) {
  TQueryStatement& st = NewStatement("SELECT name FROM Cust WHERE region = 'ON'");
  const std::string plan = PlanOf(st);
  const std::string rule(80, '=');
  // rfind with position 0 tests for a prefix: the plan opens with a ruled heading and the
  // statement's own text. The engine's version is part of the expected line, so a new version
  // means changing it here.
  EXPECT_EQ(plan.rfind(rule + "\r\nSQL statement (Executed with 4.26 Build 3)\r\n" + rule +
                           "\r\n\r\nSELECT name FROM Cust WHERE region = 'ON'\r\n\r\n",
                       0),
            0u)
      << plan;
  EXPECT_NE(plan.find("Cust (Cust) table opened shared, has 4 rows"), std::string::npos);
  EXPECT_NE(plan.find("Result set will be canned"), std::string::npos);
  // The plan wraps long lines, and the expected text includes the break. Another table name or
  // correlation name would move it.
  EXPECT_NE(plan.find("is UN-OPTIMIZED and will be applied to each candidate row in the Cust "
                      "table \r\n(Cust) as the result set is generated"),
            std::string::npos)
      << plan;
  // The search stops before the elapsed time, which differs from run to run.
  EXPECT_NE(plan.find(">>>>> 2 rows affected in "), std::string::npos);
  // The last 82 characters are a line break of 2 and the rule of 80, so nothing follows the
  // closing rule.
  EXPECT_EQ(plan.substr(plan.size() - 82), "\r\n" + rule);

  // A second execution returns its own plan only (the component appends
  // each execution's plan to its history; repeating earlier runs' lines
  // there doubled them and grew without bound).
  const std::string again = PlanOf(st);
  // Only the parts before the elapsed time can be compared.
  EXPECT_EQ(again.substr(0, again.find(">>>>>")), plan.substr(0, plan.find(">>>>>")));
  // The plan's own heading begins at position 0, so a search from position 1 would find a second
  // one.
  EXPECT_EQ(again.find(rule + "\r\nSQL statement", 1), std::string::npos) << again;

  // In contrast to region above, a condition on id is expected to be optimized and settled before
  // any joins.
  TQueryStatement& indexed = NewStatement("SELECT name FROM Cust WHERE id = 2");
  const std::string optimized = PlanOf(indexed);
  EXPECT_NE(optimized.find("is OPTIMIZED, covers "), std::string::npos) << optimized;
  EXPECT_NE(optimized.find("before any joins"), std::string::npos);

  // The second argument asks for a live result. LiveResult is set before the first execution, as
  // it is read ahead of PlanOf.
  TQueryStatement& live = NewStatement("SELECT * FROM Cust", true);
  EXPECT_TRUE(live.LiveResult);
  EXPECT_NE(PlanOf(live).find("Result set will be live"), std::string::npos);
}

TEST_F(SqlExecuteTest, JoinOrderPrefersTheSmallerInnerTable) {
  // Ord is written first, but it has five rows and Cust four, so Cust is made the driver. The new
  // order shows on the query itself, where the first source table is now c; that is why it is read
  // after PlanOf. The four joined rows must be the same in either order.
  TQueryStatement& st =
      NewStatement("SELECT c.name, o.id FROM Ord o INNER JOIN Cust c ON o.cust = c.id");
  const std::string plan = PlanOf(st);
  EXPECT_NE(plan.find("Optimized Join Ordering"), std::string::npos) << plan;
  EXPECT_NE(plan.find("The driver table is the Cust table (c)"), std::string::npos);
  EXPECT_EQ(st.RowsAffected, 4);
  EXPECT_EQ(st.DataQuery->GetFirstSourceTable()->FCorrelationName, "c");

  // The same join with reordering switched off: the plan gives the reason, and the row count still
  // has to be 4.
  TQueryStatement& fixed = NewStatement(
      "SELECT c.name, o.id FROM Ord o INNER JOIN Cust c ON o.cust = c.id NOJOINOPTIMIZE");
  const std::string fixed_plan = PlanOf(fixed);
  EXPECT_NE(fixed_plan.find("The joins have not been attempted to be optimized due to the "
                            "inclusion of the \r\nNOJOINOPTIMIZE clause"),
            std::string::npos)
      << fixed_plan;
  EXPECT_EQ(fixed.RowsAffected, 4);
}

TEST_F(SqlExecuteTest, WherePlacementAroundJoins) {
  // Unindexed, on an inner-joined table, first of its execution: a filter
  // before the joins all the same.
  TQueryStatement& inner = NewStatement(
      "SELECT c.name, o.id FROM Cust c INNER JOIN Ord o ON c.id = o.cust WHERE o.qty > 1");
  const std::string plan = PlanOf(inner);
  EXPECT_NE(plan.find("is UN-OPTIMIZED, covers "), std::string::npos) << plan;
  EXPECT_NE(plan.find("(o) before any joins"), std::string::npos) << plan;
  // Orders 1, 2 and 4 have a qty above 1, so filtering Ord early must not change the count of 3.
  EXPECT_EQ(inner.RowsAffected, 3);
  // On the target of an outer join: tested after joining, whatever the
  // index.
  TQueryStatement& outer = NewStatement(
      "SELECT c.name, o.id FROM Cust c LEFT OUTER JOIN Ord o ON c.id = o.cust WHERE o.id = 2");
  const std::string outer_plan = PlanOf(outer);
  EXPECT_NE(outer_plan.find("due to the Ord table (o) being the target of an OUTER join"),
            std::string::npos)
      << outer_plan;
  EXPECT_EQ(outer.RowsAffected, 1);
}

TEST_F(SqlExecuteTest, TransactionStatements) {
  const std::string name = directory_->GetDatabaseName();
  TQueryStatement& commit = NewStatement("COMMIT");
  TDataCursor* result = nullptr;
  std::string plan;
  // Preparing COMMIT works without a transaction; the refusal comes on execution, which is why
  // just that call is inside the catch.
  const auto error = test::CatchEngineError([&] { commit.Execute({}, result, plan); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11950);
  EXPECT_EQ(error->message, "No transaction in progress for " + name + " database");

  TQueryStatement& start = NewStatement("START TRANSACTION WITH Cust");
  start.Execute({}, result, plan);
  EXPECT_TRUE(directory_->TransactionActive());
  // Only the listed table takes part: other sessions' writers wait for Cust alone.
  EXPECT_TRUE(directory_->TransactionRestricted());
  ASSERT_EQ(directory_->TransactionTables().size(), 1u);
  EXPECT_EQ(directory_->TransactionTables()[0], directory_->FindOpenTable("Cust"));
  // The statement can be executed again, but the running transaction makes it fail and stays
  // active, so the ROLLBACK below has something to end.
  const auto twice = test::CatchEngineError([&] { start.Execute({}, result, plan); });
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->message, "Transaction already in progress for " + name + " database");
  NewStatement("ROLLBACK").Execute({}, result, plan);
  EXPECT_FALSE(directory_->TransactionActive());
}

TEST_F(SqlExecuteTest, ServerSessionsStartTransactionsOnlyWhereTheyMayRead) {
  engine_.IsServer = true;
  std::vector<int> rights;
  bool refuse = true;
  // The callback notes the right before it may raise, so a refused attempt is recorded too. It
  // captures refuse by reference, which lets the test change the answer between two executions of
  // one statement.
  session_.OnCheckDatabaseRight = [&](TDataSession&, TDataDirectory* directory, int right) {
    EXPECT_EQ(directory, directory_);
    rights.push_back(right);
    // Raising leaves Execute before a transaction is begun, and the caller gets this same error
    // code.
    if (refuse) RaiseError(11288);
  };
  TDataCursor* result = nullptr;
  std::string plan;
  TQueryStatement& start = NewStatement("START TRANSACTION");
  const auto error = test::CatchEngineError([&] { start.Execute({}, result, plan); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11288u);
  EXPECT_FALSE(directory_->TransactionActive());
  refuse = false;
  start.Execute({}, result, plan);
  EXPECT_TRUE(directory_->TransactionActive());
  // Two executions, two entries: the right is asked for once on each start, and a refusal is not
  // remembered.
  EXPECT_EQ(rights, (std::vector<int>{0, 0}));
  directory_->RollbackTransaction(false);
  engine_.IsServer = false;
}

TEST_F(SqlExecuteTest, RowLimitsAndIdentity) {
  // A row limit counts every accepted candidate, duplicates of DISTINCT too.
  TQueryStatement& distinct = NewStatement("SELECT DISTINCT region FROM Cust");
  // The limit stays on the statement until it is set again. Of the first three customers, ON, BC
  // and ON are accepted, so the result holds two rows and Dunn is never reached.
  distinct.SetMaxRowCount(3);
  TDataCursor* result = nullptr;
  std::string plan;
  distinct.Execute({}, result, plan);
  EXPECT_EQ(Rows(*result), (Rows_{"ON", "BC"}));  // Adams ON, Baker BC, Clark ON
  // Zero means no rows at all, not the absence of a limit.
  distinct.SetMaxRowCount(0);
  distinct.Execute({}, result, plan);
  EXPECT_TRUE(Rows(*result).empty());
  // TOP with a sort on a temporary index keeps the first rows in its order.
  EXPECT_EQ(Run("SELECT qty, id FROM Ord ORDER BY qty TOP 3"), (Rows_{"1 3", "1 5", "2 1"}));
  EXPECT_EQ(Run("SELECT id FROM Ord ORDER BY id DESC TOP 2"), (Rows_{"5", "4"}));

  // @@IDENTITY reads the session's value, so it needs no table and gives a single row.
  session_.SetLastAutoInc(41);
  EXPECT_EQ(Run("SELECT @@IDENTITY"), Rows_{"41"});
}

TEST_F(SqlExecuteTest, AnExecutedResultIsSavedWithItsRows) {
  TQueryStatement& st = NewStatement("SELECT name, id FROM Cust WHERE active ORDER BY name DESC");
  TDataCursor* result = nullptr;
  std::string plan;
  st.Execute({}, result, plan);
  // Saves the rows of the execution just made, so Execute has to come first. The saved table is
  // then opened by name like any other and must return the rows in the result's descending order.
  st.SaveResult(EngineForm(folder_), "Saved", 0);
  TDataCursor* saved = TDataCursor::Create(directory_);
  saved->SetTableName("Saved");
  saved->Open();
  EXPECT_EQ(Rows(*saved), (Rows_{"Dunn 4", "Clark 3", "Adams 1"}));
  TDataCursor::Free(saved);
}

TEST_F(SqlExecuteTest, AutoIncrementAndTextSearchFunctions) {
  CreateTable(
      "Auto",
      {test::Field("n", kFieldInteger, 0, kSubTypeAutoInc), test::Field("x", kFieldInteger)}, {});
  // The empty cells leave n to the engine, which numbers the rows 1, 2 and 3; LASTAUTOINC then
  // reports 3. The condition id = 1 below serves to get that value in one row instead of four.
  Append("Auto", {{{}, {1}}, {{}, {2}}, {{}, {3}}});
  EXPECT_EQ(Run("SELECT LASTAUTOINC('Auto') FROM Cust WHERE id = 1"), Rows_{"3"});
  // The search word is in small letters and the stored name is not, so the match must ignore case.
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE TEXTSEARCH('adams' IN name)"), Rows_{"Adams"});
  EXPECT_EQ(Run("SELECT name, TEXTOCCURS('adams' IN name) FROM Cust WHERE id < 3"),
            (Rows_{"Adams 1", "Baker 0"}));
}

// A memo column's text is copied into the canned result; a NULL one stays
// empty.
TEST_F(SqlExecuteTest, MemoColumnsReachTheResult) {
  CreateTable("Note",
              {test::Field("id", kFieldInteger), test::Field("body", kFieldBlob, 0, kSubTypeMemo)},
              {test::Index("", {1}, true)});
  TDataCursor* cursor = TDataCursor::Create(directory_);
  cursor->SetTableName("Note");
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  const std::string long_text(3000, 'x');
  for (int32_t id = 1; id <= 3; ++id) {
    // One buffer serves all three records, so it is initialised for each of them. Record 2 writes
    // no body, which is what leaves its memo NULL. For the others the blob is opened and written
    // before the record is appended.
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    if (id != 2) {
      const std::string text = id == 1 ? "short note" : long_text;
      cursor->OpenBlob(2, record.data(), false, false, true, 2);
      cursor->WriteBlob(2, record.data(), false, static_cast<int32_t>(text.size()), text.data(), 0);
    }
    cursor->AppendRecord(record.data());
  }
  TDataCursor::Free(cursor);

  TQueryStatement& st = NewStatement("SELECT id, body FROM Note ORDER BY id DESC");
  TDataCursor* result = nullptr;
  std::string plan;
  st.Execute({}, result, plan);
  ASSERT_NE(result, nullptr);
  std::vector<std::string> bodies;
  std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
  result->SetToBegin();
  while (result->GetNextRecord(row.data()) == kReadOK) {
    // OpenBlob returns the length, which is 0 for the NULL memo, and then there is nothing to
    // read. The blob is freed before GetNextRecord fills the same row buffer again.
    const int32_t size = result->OpenBlob(2, row.data(), false, false, true, 1);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0) result->ReadBlob(2, row.data(), false, size, text.data(), 0);
    result->FreeBlob(2, row.data(), false);
    bodies.push_back(text);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{long_text, "", "short note"}));
}

struct ProgressLog {
  std::vector<int> reports;
  // A negative value never stops. Otherwise the abort comes with the report after that many: 0
  // stops at the first one, since the list already holds one entry when it is compared.
  int stop_at = -1;
  // Static, because the callback is a plain function with an object pointer; that pointer must be
  // the log given to SetQueryProgressCallback. Setting abort asks the execution to stop.
  static void Routine(void* object, int percent, bool& abort) {
    auto* log = static_cast<ProgressLog*>(object);
    log->reports.push_back(percent);
    if (log->stop_at >= 0 && static_cast<int>(log->reports.size()) > log->stop_at) abort = true;
  }
};

TEST_F(SqlExecuteTest, ProgressAndStopping) {
  session_.SetProgressSteps(0);
  TQueryStatement& st = NewStatement("SELECT id FROM Ord");
  ProgressLog log;
  st.SetQueryProgressCallback(&log, ProgressLog::Routine);
  TDataCursor* result = nullptr;
  std::string plan;
  EXPECT_TRUE(st.Execute({}, result, plan));
  // With zero steps there are no reports along the way, just the final 100.
  EXPECT_EQ(log.reports, std::vector<int>{100});

  session_.SetProgressSteps(5);
  // Resets the object in place, so the pointer registered with the statement stays valid. This
  // also puts stop_at back to -1, so it must be set afterwards.
  log = {};
  log.stop_at = 0;
  // Stopping is reported by a false return, not by an error. No further report may follow the one
  // that asked to stop, and fewer than Ord's five rows have been taken.
  EXPECT_FALSE(st.Execute({}, result, plan));
  ASSERT_EQ(log.reports.size(), 1u);
  EXPECT_LT(st.RowsAffected, 5);
}

TEST_F(SqlExecuteTest, PasswordsNeverReachThePlan) {
  // The doubled quote belongs to the password and must not end it, or the rest would stay
  // readable. What follows the closing quote is kept as written.
  EXPECT_EQ(MaskStatementPassword("CREATE TABLE t (a INTEGER) ENCRYPTED WITH 'se''cret' NOBACKUP"),
            "CREATE TABLE t (a INTEGER) ENCRYPTED WITH '********' NOBACKUP");
  // The keywords are found in any case and across a line break, and double quotes are kept as the
  // delimiters. The mask has eight asterisks here too, so it does not tell that this password has
  // one character.
  EXPECT_EQ(MaskStatementPassword("ALTER TABLE t encrypted\r\n  with \"x\""),
            "ALTER TABLE t encrypted\r\n  with \"********\"");
  // Here the words stand inside a string constant and form no clause, so the statement must come
  // back unchanged.
  EXPECT_EQ(MaskStatementPassword("SELECT 'ENCRYPTED WITH ''x''' FROM t"),
            "SELECT 'ENCRYPTED WITH ''x''' FROM t");
}

}  // namespace
}  // namespace kt7
