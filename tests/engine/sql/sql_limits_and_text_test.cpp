// Statements that must keep their limits and their texts: TOP n with
// DISTINCT is n rows whichever path gives them (an index delivering the
// ORDER BY included), also as a sub-query of a DELETE and as the source of
// an INSERT; a function's text result is never cut to its argument's size;
// HAVING takes every aggregate the select list takes, inside CASE and IF
// too; a text converts to a number only when it is digits with an
// optional sign.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"

namespace kt7 {
namespace {

using Lines = std::vector<std::string>;

class SqlLimitsAndTextTest : public test::SqlRunTest {
 protected:
  void SetUp() override { OpenEmptyDatabase(); }

  // D: six ids whose k and s repeat, indexed on k ascending and on s
  // descending; E: ids 10, 20, 30.
  void CreateTables() {
    Exec("CREATE TABLE D (id INTEGER, k INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    Exec("CREATE INDEX ByK ON D (k)");
    Exec("CREATE INDEX ByS ON D (s DESC)");
    for (const char* row : {"(1, 3, 'pear')", "(2, 1, 'fig')", "(3, 3, 'pear')", "(4, 2, 'apple')",
                            "(5, 1, 'fig')", "(6, 2, 'kiwi')"})
      Exec(std::string("INSERT INTO D VALUES ") + row);
    Exec("CREATE TABLE E (id INTEGER, PRIMARY KEY (id))");
    for (const char* id : {"10", "20", "30"})
      Exec(std::string("INSERT INTO E VALUES (") + id + ")");
  }
};

TEST_F(SqlLimitsAndTextTest, DistinctTopIsNRowsWhateverGivesTheOrder) {
  CreateTables();
  struct Case {
    const char* sql;
    Lines expected;
  };
  const Case cases[] = {
      // The primary index gives the order.
      {"SELECT DISTINCT id FROM D ORDER BY id TOP 2", {"1", "2"}},
      {"SELECT DISTINCT id FROM D ORDER BY id DESC TOP 3", {"6", "5", "4"}},
      // A secondary index, ascending and descending, with duplicates to skip.
      {"SELECT DISTINCT k FROM D ORDER BY k TOP 2", {"1", "2"}},
      {"SELECT DISTINCT k, s FROM D ORDER BY k TOP 3", {"1 fig", "2 apple", "2 kiwi"}},
      {"SELECT DISTINCT s FROM D ORDER BY s DESC TOP 2", {"pear", "kiwi"}},
      {"SELECT DISTINCT s FROM D ORDER BY s TOP 3", {"apple", "fig", "kiwi"}},
      // With a WHERE and with a join.
      {"SELECT DISTINCT k FROM D WHERE id > 1 ORDER BY k TOP 2", {"1", "2"}},
      {"SELECT DISTINCT a.k FROM D a INNER JOIN D b ON a.k = b.k ORDER BY a.k TOP 2", {"1", "2"}},
      // More than there are: all of them.
      {"SELECT DISTINCT k FROM D ORDER BY k TOP 9", {"1", "2", "3"}},
      // Without DISTINCT, as before.
      {"SELECT k FROM D ORDER BY k TOP 3", {"1", "1", "2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.sql), c.expected) << c.sql;

  // The sub-query's limit holds inside a DELETE and an UPDATE.
  Exec("DELETE FROM E WHERE id IN (SELECT DISTINCT id FROM E ORDER BY id TOP 1)");
  EXPECT_EQ(Run("SELECT id FROM E ORDER BY id"), (Lines{"20", "30"}));
  Exec("UPDATE D SET s = 'plum' WHERE k IN (SELECT DISTINCT k FROM D ORDER BY k DESC TOP 1)");
  EXPECT_EQ(Run("SELECT id FROM D WHERE s = 'plum' ORDER BY id"), (Lines{"1", "3"}));

  // An INSERT takes the distinct rows up to the limit, so keys stay unique.
  Exec("CREATE TABLE K (k INTEGER, s VARCHAR(10), PRIMARY KEY (k))");
  Exec("INSERT INTO K (k, s) SELECT DISTINCT k, s FROM D WHERE k < 3 ORDER BY k TOP 2");
  EXPECT_EQ(Run("SELECT k, s FROM K ORDER BY k"), (Lines{"1 fig", "2 apple"}));
}

TEST_F(SqlLimitsAndTextTest, TextResultsAreNeverCut) {
  Exec("CREATE TABLE T (id INTEGER, j INTEGER, v VARCHAR(6), PRIMARY KEY (id))");
  Exec("INSERT INTO T VALUES (1, 2, 'banana')");
  Exec("INSERT INTO T VALUES (2, 3, 'ab')");
  Exec("INSERT INTO T VALUES (3, 0, 'x')");
  Exec("INSERT INTO T VALUES (4, 300, 'ab')");
  struct Case {
    const char* sql;
    Lines expected;
  };
  const Case cases[] = {
      {"SELECT REPLACE('a' WITH 'xy' IN 'banana') FROM T WHERE id = 1", {"bxynxynxy"}},
      {"SELECT id, REPLACE('a' WITH 'xyz' IN v) FROM T WHERE id < 3 ORDER BY id",
       {"1 bxyznxyznxyz", "2 xyzb"}},
      {"SELECT REPLACE(v WITH 'long one' IN 'banana') FROM T WHERE id = 3", {"banana"}},
      {"SELECT REPLACE('an' WITH v IN 'banana') FROM T WHERE id = 1", {"bbananabananaa"}},
      {"SELECT id, REPEAT('x' FOR j) FROM T WHERE id < 4 ORDER BY id", {"1 xx", "2 xxx", "3 NULL"}},
      {"SELECT id, REPEAT(v FOR j) FROM T WHERE id < 3 ORDER BY id",
       {"1 bananabanana", "2 ababab"}},
      {"SELECT REPEAT('ab' FOR 3) FROM T WHERE id = 1", {"ababab"}},
      {"SELECT UPPER(REPLACE('a' WITH 'xy' IN v)) FROM T WHERE id = 1", {"BXYNXYNXY"}},
      {"SELECT REPLACE('b' WITH 'xy' IN v) || '!' FROM T WHERE id = 2", {"axy!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.sql), c.expected) << c.sql;

  // Longer than any column holds: refused, not stored cut.
  const Lines refused = Run("SELECT REPEAT(v FOR j) FROM T WHERE id = 4");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("Maximum field size (512) exceeded"), std::string::npos) << refused[0];

  // INSERT ... SELECT stores the whole text.
  Exec("CREATE TABLE U (id INTEGER, w VARCHAR(40), PRIMARY KEY (id))");
  Exec("INSERT INTO U (id, w) SELECT id, REPEAT(v FOR j) FROM T WHERE id < 3");
  Exec("INSERT INTO U (id, w) SELECT id + 10, REPLACE('a' WITH 'xy' IN v) FROM T WHERE id = 1");
  EXPECT_EQ(Run("SELECT id, w FROM U ORDER BY id"),
            (Lines{"1 bananabanana", "2 ababab", "11 bxynxynxy"}));
}

TEST_F(SqlLimitsAndTextTest, HavingTakesWhatTheSelectListTakes) {
  Exec(
      "CREATE TABLE S (id INTEGER, g INTEGER, qty INTEGER, f INTEGER, s VARCHAR(10), "
      "PRIMARY KEY (id))");
  for (const char* row : {"(1, 1, 3, 0, 'Adams')", "(2, 1, 4, 2, 'Smith')", "(3, 2, 1, 5, 'Jones')",
                          "(4, 2, 1, 0, 'Smith')", "(5, 3, 9, 1, 'Zed')"})
    Exec(std::string("INSERT INTO S VALUES ") + row);
  struct Case {
    const char* sql;
    Lines expected;
  };
  const Case cases[] = {
      {"SELECT g, SUM(qty * 2) FROM S GROUP BY g HAVING SUM(qty * 2) > 10", {"1 14", "3 18"}},
      {"SELECT g, SUM(CASE WHEN f > 0 THEN qty ELSE 0 END) FROM S GROUP BY g "
       "HAVING SUM(CASE WHEN f > 0 THEN qty ELSE 0 END) > 1",
       {"1 4", "3 9"}},
      {"SELECT g, COUNT(*) FROM S GROUP BY g HAVING CASE WHEN COUNT(*) > 1 THEN TRUE ELSE FALSE "
       "END",
       {"1 2", "2 2"}},
      {"SELECT g, COUNT(*) FROM S GROUP BY g HAVING IF(COUNT(*) > 1, FALSE, TRUE)", {"3 1"}},
      {"SELECT g, MAX(CASE WHEN f > 1 THEN s END) FROM S GROUP BY g "
       "HAVING MAX(CASE WHEN f > 1 THEN s END) = 'Smith'",
       {"1 Smith"}},
      {"SELECT g, MAX(s) FROM S GROUP BY g HAVING MAX(s) = 'Smith'", {"1 Smith", "2 Smith"}},
      // An aggregate inside a CASE over a grouped column, and in BETWEEN.
      {"SELECT g, SUM(qty) FROM S GROUP BY g HAVING CASE WHEN g = 3 THEN FALSE ELSE SUM(qty) > 1 "
       "END",
       {"1 7", "2 2"}},
      {"SELECT g, SUM(qty) FROM S GROUP BY g HAVING SUM(qty) BETWEEN 2 AND 8", {"1 7", "2 2"}},
      // An integer read as the CASE's condition, and the aggregate of an IF.
      {"SELECT g, SUM(CASE WHEN f THEN qty END) FROM S GROUP BY g "
       "HAVING SUM(CASE WHEN f THEN qty END) < 5",
       {"1 4", "2 1"}},
      {"SELECT g, COUNT(IF(f > 0, s, NULL)) AS n FROM S GROUP BY g "
       "HAVING COUNT(IF(f > 0, s, NULL)) = 1",
       {"1 1", "2 1", "3 1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.sql), c.expected) << c.sql;
}

TEST_F(SqlLimitsAndTextTest, OnlyDigitsWithAnOptionalSignAreANumber) {
  Exec("CREATE TABLE One (id INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO One VALUES (1)");
  struct Case {
    const char* text;
    const char* as_integer;  // also as SMALLINT and LARGEINT
    const char* as_float;
  };
  const Case cases[] = {
      {"' 12'", "NULL", "NULL"},  {"'12 '", "NULL", "NULL"},  {"'12'", "12", "12"},
      {"'-12'", "-12", "-12"},    {"'+12'", "12", "12"},      {"'1 2'", "NULL", "NULL"},
      {"'$1F'", "NULL", "NULL"},  {"'0x1F'", "NULL", "NULL"}, {"'-'", "NULL", "NULL"},
      {"'12.5'", "NULL", "12.5"}, {"'abc'", "NULL", "NULL"},  {"'  '", "NULL", "NULL"},
      {"'007'", "7", "7"},
  };
  EXPECT_EQ(Run("SELECT CAST(' 12' AS INTEGER) FROM One"), Lines{"NULL"});
  for (const Case& c : cases) {
    for (const char* type : {"INTEGER", "SMALLINT", "LARGEINT"}) {
      const std::string sql =
          std::string("SELECT CAST(CAST(") + c.text + " AS " + type + ") AS INTEGER) FROM One";
      EXPECT_EQ(Run(sql), Lines{c.as_integer}) << sql;
    }
    const std::string sql = std::string("SELECT CAST(") + c.text + " AS FLOAT) FROM One";
    EXPECT_EQ(Run(sql), Lines{c.as_float}) << sql;
  }
}

}  // namespace
}  // namespace kt7
