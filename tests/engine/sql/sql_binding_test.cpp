// Select-list resolution and name binding: result column names, the
// positioned errors of preparing a statement, the column limits, HAVING
// binding and the binding of unqualified names.
#include "engine/sql/sql_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/sql_prepare_fixture.h"

namespace kt7 {
namespace {

using test::SqlPrepareTest;

// Adds nothing to the shared fixture. Deriving from it gives these tests a suite name of their
// own, since TEST_F takes the suite name from the class.
class SqlBindingTest : public SqlPrepareTest {};

// The separator goes between items only, so Repeat("id", 3) gives "id, id, id", and a count of
// zero or less gives an empty string. With the default separator each "id" starts four characters
// after the one before, which the column check in the limits test relies on.
std::string Repeat(const std::string& item, int count, const std::string& separator = ", ") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += item;
  }
  return text;
}

// A repeated name gets a number, counted from 1 for its second use. RecordID and recordhash are
// numbered even when no other column in the list has that name. Aggregates and expressions without
// an alias get made-up names, which are numbered in the same way when they clash.
TEST_F(SqlBindingTest, ResultColumnsAreNamedUniquely) {
  const std::string alias70(70, 'a');
  // Dropping 10 of the 70 characters leaves 60, the length to which a longer alias is expected to
  // be cut.
  const std::string last60 = alias70.substr(10);
  struct Case {
    std::string sql;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"SELECT c.*, c.* FROM Cust c",
       {"id", "name", "region", "active", "id_1", "name_1", "region_1", "active_1"}},
      {"SELECT name AS RecordID FROM Cust", {"RecordID_1"}},
      {"SELECT name AS recordhash, id FROM Cust", {"recordhash_1", "id"}},
      {"SELECT SUM(qty), SUM(qty * 2), COUNT(*), MAX(amt) AS biggest FROM Ord",
       {"Sum Of qty", "Sum Of Expr", "Count Of *", "biggest"}},
      {"SELECT name AS id, id FROM Cust", {"id", "id_1"}},
      {"SELECT id + 1, id * 2 FROM Cust", {"Expression", "Expression_1"}},
      {"SELECT * FROM Cust, Ord", {"id", "name", "region", "active", "id_1", "cust", "qty", "amt"}},
      {"SELECT name " + alias70 + " FROM Cust", {last60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const TDataQuery& query = Prepare(c.sql);
    EXPECT_EQ(ResultNames(query), c.names);
    // Result numbers count from 1 while the vector counts from 0, so the field at index 0 must
    // carry number 1.
    for (size_t i = 0; i < query.FResultFields.size(); ++i)
      EXPECT_EQ(query.FResultFields[i]->FResultNumber, static_cast<int16_t>(i + 1));
  }
}

TEST_F(SqlBindingTest, NumberedNamesKeepSixtyCharacters) {
  EXPECT_EQ(NumberColumnName("Name", 1), "Name_1");
  const std::string base(60, 'b');
  // The limit covers the suffix too. "_12" takes three characters, so the base is cut to 57, and
  // 57 + 3 makes 60 again.
  EXPECT_EQ(NumberColumnName(base, 12), std::string(57, 'b') + "_12");
  EXPECT_EQ(NumberColumnName(base, 12).size(), 60u);
}

// Columns count from 1: "SELECT " fills seven places, so zz is reported at 8. For the IN sub-query
// the position is that of its second column, at 47. When an INSERT has unequal counts, the
// position is in the column list and not among the values: 22 is cust, which has no value, and 18
// is id, the only column, although the surplus item is the 7.
TEST_F(SqlBindingTest, PrepareErrorsArePositioned) {
  struct Case {
    std::string sql;
    std::string message;
    int32_t line = 0;  // 0: any position
    int32_t column = 0;
  };
  const std::vector<Case> cases = {
      {"SELECT zz FROM Cust", "Expected column name but instead found zz in SELECT SQL statement",
       1, 8},
      {"SELECT name, id FROM Cust ORDER BY 3",
       "Expected column number but instead found 3 in SELECT SQL statement", 1, 36},
      {"SELECT cust, COUNT(*) FROM Ord",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT "
       "SQL statement",
       1, 14},
      {"SELECT name FROM Cust WHERE id IN (SELECT id, cust FROM Ord)",
       "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement", 1,
       47},
      {"SELECT NULL FROM Cust", "Invalid column expression in SELECT SQL statement", 1, 8},
      {"SELECT cust, MAX(qty) FROM Ord GROUP BY cust HAVING SUM(qty) > 2",
       "Expression in HAVING clause not found in source columns in SELECT SQL statement"},
      {"SELECT name FROM Cust HAVING name > 'a'",
       "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement"},
      {"SELECT body FROM Note ORDER BY body",
       "Invalid ORDER BY BLOB column name in SELECT SQL statement"},
      {"SELECT body FROM Note ORDER BY 1",
       "Invalid ORDER BY BLOB column number in SELECT SQL statement"},
      {"SELECT DISTINCT body FROM Note", "Invalid DISTINCT BLOB column in SELECT SQL statement"},
      {"SELECT x.* FROM Cust",
       "Expected column name but instead found x.* in SELECT SQL statement"},
      {"SELECT * AS everything FROM Cust",
       "Invalid use of column correlation name everything in SELECT SQL statement"},
      {"SELECT id FROM Cust UNION SELECT id, name FROM Cust",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
       "match in SELECT SQL statement"},
      {"SELECT body FROM Note UNION SELECT body FROM Note",
       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
       "queries containing BLOB columns in SELECT SQL statement"},
      {"SELECT '" + std::string(600, 'x') + "' FROM Cust",
       "Maximum field size (512) exceeded for column expression '" + std::string(600, 'x') +
           "' in SELECT SQL statement"},
      {"INSERT INTO Ord (id, cust) VALUES (6)",
       "The number of columns must match match the number of values in INSERT SQL statement", 1,
       22},
      {"INSERT INTO Ord (id) VALUES (6, 7)",
       "The number of columns must match match the number of values in INSERT SQL statement", 1,
       18},
      {"INSERT INTO Ord (id) VALUES (qty)",
       "Expected column name but instead found qty in INSERT SQL statement"},
      {"UPDATE Ord SET c.name = 'x' FROM Ord, Cust c",
       "Only columns from the table being updated can be assigned a value in UPDATE SQL "
       "statement"},
  };
  for (const Case& c : cases) {
    // The trace is cut because one of the statements carries a literal of 600 characters.
    SCOPED_TRACE(c.sql.substr(0, 80));
    const auto error = PrepareError(c.sql);
    // This has to be an ASSERT, as the lines after it read through the optional. It leaves the
    // whole test at the first statement that prepares without an error, so later cases are not
    // tried.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 11949u);
    // Long messages are cut by the error layer.
    EXPECT_EQ(error->message.substr(0, 150), c.message.substr(0, 150));
    if (c.line != 0) {
      EXPECT_EQ(error->line, c.line);
      EXPECT_EQ(error->column, c.column);
    }
  }
}

// Each limit is tried with exactly the allowed number of items and then with one more, so a limit
// that is off by one in either direction fails.
TEST_F(SqlBindingTest, ColumnLimitsStopAtTheFirstItemTooMany) {
  struct Case {
    std::string sql;
    const char* message;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"SELECT " + Repeat("id", 1024) + " FROM Cust", nullptr},
      {"SELECT " + Repeat("id", 1025) + " FROM Cust", "Maximum number of columns (1024) exceeded"},
      {"SELECT id FROM Cust ORDER BY " + Repeat("id", 1024), nullptr},
      {"SELECT id FROM Cust ORDER BY " + Repeat("id", 1025),
       "Maximum number of ORDER BY columns (1024) exceeded"},
      {"SELECT id FROM Cust GROUP BY " + Repeat("id", 128), nullptr},
      {"SELECT id FROM Cust GROUP BY " + Repeat("id", 129),
       "Maximum number of GROUP BY columns (128) exceeded"},
  };
  for (const Case& c : cases) {
    // Both cases of a pair start with the same text, so the length is added to tell them apart:
    // 1024 select items give 4111 characters and 1025 give 4115.
    SCOPED_TRACE(c.sql.substr(0, 60) + " ... " + std::to_string(c.sql.size()));
    const auto error = PrepareError(c.sql);
    if (c.message == nullptr) {
      // The message is read only when the expectation fails, which is just when an error exists to
      // read it from.
      EXPECT_FALSE(error.has_value()) << error->message;
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, std::string(c.message) + " in SELECT SQL statement");
  }
  // The 1,025th select item is where the error points.
  const auto error = PrepareError("SELECT " + Repeat("id", 1025) + " FROM Cust");
  ASSERT_TRUE(error.has_value());
  // The first item stands in column 8 and each one is four characters wide, so item 1025 starts at
  // 8 + 1024 * 4 = 4104.
  EXPECT_EQ(error->column, static_cast<int32_t>(8 + 1024 * 4));
}

TEST_F(SqlBindingTest, EveryKindOfStatementTheProgramUsesPrepares) {
  const std::vector<std::string> statements = {
      "SELECT DISTINCT cust FROM Ord GROUP BY cust",
      "SELECT c.name, o.qty FROM Cust c JOIN Ord o ON c.id = o.cust WHERE o.qty > 2 ORDER BY 1",
      "SELECT name FROM Cust WHERE id IN (SELECT cust FROM Ord)",
      "SELECT name FROM Cust WHERE id IN (SELECT cust + 0 FROM Ord)",
      "SELECT region, COUNT(*) FROM Cust GROUP BY region HAVING COUNT(*) > 1 ORDER BY 2 DESC",
      "SELECT id FROM Cust UNION ALL SELECT cust FROM Ord EXCEPT SELECT id FROM A",
      "SELECT id, RUNSUM(qty) FROM Ord GROUP BY id",
      "SELECT MAX(qty) * 2 FROM Ord",
      "UPDATE Ord SET qty = qty + 1 WHERE cust = 1",
      "UPDATE Ord SET qty = 0 FROM Ord, Cust c WHERE Ord.cust = c.id AND c.region = 'N'",
      "DELETE FROM Ord WHERE qty < 4",
      "DELETE FROM Ord, Cust c WHERE Ord.cust = c.id AND c.active = FALSE",
      "INSERT INTO Ord (id, cust, qty) VALUES (9, 1, 2)",
      "INSERT INTO A (id, x) SELECT id, qty FROM Ord",
      "EMPTY TABLE A",
      "START TRANSACTION",
  };
  for (const std::string& sql : statements) {
    const auto error = PrepareError(sql);
    EXPECT_FALSE(error.has_value()) << sql << ": " << error->what;
  }
  // Grouping by the only selected column already makes the rows unique, so DISTINCT is expected to
  // be dropped.
  EXPECT_FALSE(Prepare("SELECT DISTINCT cust FROM Ord GROUP BY cust").FDistinct);
  // The table being changed stays the driving table of its joins.
  const TDataQuery& update =
      Prepare("UPDATE Ord SET qty = 0 FROM Ord, Cust c WHERE c.id = Ord.cust AND c.region = 'N'");
  // The join condition here names c before Ord, the reverse of the statement in the list above,
  // and Ord must still come first.
  EXPECT_EQ(update.GetFirstSourceTable()->FTableName, "Ord");
  EXPECT_EQ(update.FUpdateFields[0]->FFieldNumber, 3);
  const TDataQuery& in_canned =
      Prepare("SELECT name FROM Cust WHERE id IN (SELECT cust + 0 FROM Ord)");
  // A sub-query that selects an expression can't be a live view of its table, while the plain
  // column checked next can.
  EXPECT_FALSE(in_canned.FSubQueries[0]->FLiveResult);
  EXPECT_TRUE(Prepare("SELECT name FROM Cust WHERE id IN (SELECT cust FROM Ord)")
                  .FSubQueries[0]
                  ->FLiveResult);
}

TEST_F(SqlBindingTest, UnqualifiedColumnsBindToTheFirstTableThatHasThem) {
  const TDataQuery& query = Prepare("SELECT id, cust FROM Cust c, Ord o");
  // Both tables have an id, so the first one in the FROM list wins without an ambiguity error.
  // Cust has no column named cust, so that name goes on to the second table.
  EXPECT_EQ(query.FResultFields[0]->FSourceTable->FCorrelationName, "c");
  EXPECT_EQ(query.FResultFields[1]->FSourceTable->FCorrelationName, "o");
  const TExpToken& id = *query.FResultFields[0]->FExpression;
  EXPECT_EQ(id.Source, query.FResultFields[0]->FSourceTable);
  // The expression records the correlation name "c" and not the table name Cust.
  EXPECT_EQ(id.TableName, "c");
  EXPECT_EQ(id.FieldNo, 1);
}

TEST_F(SqlBindingTest, HavingAndGroupedExpressionsReferToResultColumns) {
  const TDataQuery& query = Prepare(
      "SELECT cust, SUM(qty), SUM(qty) + 1 AS more FROM Ord GROUP BY cust "
      "HAVING SUM(qty) > 2");
  // The grouped expression's call reads its hidden column, the last one.
  ASSERT_EQ(query.FResultFields.size(), 4u);
  const TResultField& hidden = *query.FResultFields[3];
  EXPECT_TRUE(hidden.FHidden);
  const TExpToken& more = *query.FResultFields[2]->FExpression;
  ASSERT_NE(more.Left, nullptr);
  EXPECT_EQ(more.Left->Kind, kExpColumn);
  EXPECT_EQ(more.Left->FieldNo, hidden.FResultNumber);
  // No source table is set, because the value comes from the result row, and the field number
  // above is therefore a result column's number.
  EXPECT_EQ(more.Left->Source, nullptr);
  // HAVING's SUM(qty) is result column 2.
  const TExpToken& having = *query.FHavingExpression;
  ASSERT_NE(having.Left, nullptr);
  EXPECT_EQ(having.Left->Kind, kExpColumn);
  EXPECT_EQ(having.Left->FieldNo, 2);
  // The arguments must be gone: the call has turned into a plain reference to a column that is
  // already computed, and nothing is left to sum.
  EXPECT_TRUE(having.Left->Arguments.empty());
  EXPECT_EQ(having.DataType, kExpTypeBoolean);
}

TEST_F(SqlBindingTest, AggregatesAloneMakeOneGroup) {
  const TDataQuery& query = Prepare("SELECT COUNT(*), MAX(qty) FROM Ord");
  EXPECT_TRUE(query.FSingleGroup);
  // The statement has no GROUP BY, yet it is marked as grouped, with all rows falling into the one
  // group.
  EXPECT_TRUE(query.FHasGroupBy);
  // With two aggregates the index shortcut is off. COUNT(*) alone and MIN(cust) alone can use it,
  // but MIN(qty) on the same table cannot.
  EXPECT_FALSE(query.FIndexedAggregate);
  EXPECT_TRUE(Prepare("SELECT COUNT(*) FROM Ord").FIndexedAggregate);
  const TDataQuery& by_index = Prepare("SELECT MIN(cust) FROM Ord");
  EXPECT_TRUE(by_index.FIndexedAggregate);
  EXPECT_EQ(by_index.FAggregateIndex, 1);
  EXPECT_FALSE(Prepare("SELECT MIN(qty) FROM Ord").FIndexedAggregate);
}

}  // namespace
}  // namespace kt7
