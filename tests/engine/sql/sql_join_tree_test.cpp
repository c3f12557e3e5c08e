// Join tree preparation and stepping: which WHERE and ON conditions become
// joins, row conditions, scan conditions or stay in WHERE; RIGHT OUTER joins
// turned round; refused join shapes; and the candidate rows a joined
// statement steps through (a harness over FirstCandidate / NextCandidate).
#include "engine/sql/sql_join_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/sql/sql_prepare_fixture.h"
#include "engine/sql/sql_source_tables.h"

namespace kt7 {
namespace {

using test::SqlPrepareTest;

class SqlJoinTreeTest : public SqlPrepareTest {
 protected:
  // "a(1) -i> b [a.id = b.id]; b(2) | WHERE ... | SCAN ...": every table in
  // join order with its joins (p plain, i inner, l left outer), their
  // conditions and the table's row condition.
  static std::string DumpTree(const TDataQuery& query) {
    static const char kKinds[] = {'p', 'i', 'l', 'r'};
    std::string out;
    for (const auto& table : query.FSourceTables) {
      if (!out.empty()) out += "; ";
      out += table->FCorrelationName + "(" + std::to_string(table->FJoinLevel) + ")";
      for (const auto& join : table->FJoins) {
        out += std::string(" -") + kKinds[join->FJoinType] + "> " +
               join->FTargetTable->FCorrelationName;
        if (join->FCondition) out += " [" + ExpressionToText(join->FCondition.get()) + "]";
      }
      if (table->FCondition) out += " row[" + ExpressionToText(table->FCondition.get()) + "]";
    }
    if (query.FWhereExpression) out += " | WHERE " + ExpressionToText(query.FWhereExpression.get());
    if (query.FScanExpression) out += " | SCAN " + ExpressionToText(query.FScanExpression.get());
    return out;
  }

  // Fills A, B, C with (id, x, y, z) rows.
  void FillJoinTables() {
    Append("A", {{{1}, {10}, {0}, {0}}, {{2}, {20}, {0}, {0}}, {{3}, {30}, {0}, {0}}});
    Append("B", {{{1}, {1}, {0}, {0}}, {{2}, {1}, {0}, {0}}, {{3}, {2}, {0}, {0}}});
    Append("C", {{{1}, {1}, {0}, {0}}, {{2}, {1}, {0}, {0}}, {{3}, {3}, {0}, {0}}});
  }

  // Every candidate row as "corr=id ..." (NULL as "-"), in stepping order.
  static std::vector<std::string> Candidates(TDataQuery& query) {
    std::vector<std::string> rows;
    for (bool more = FirstCandidate(query); more; more = NextCandidate(query)) {
      std::string row;
      for (const auto& table : query.FSourceTables) {
        bool is_null = true;
        int32_t id = 0;
        table->FCursor->GetTableField(1, table->FRecordBuffer.data(), is_null, &id);
        if (!row.empty()) row += " ";
        row += table->FCorrelationName + "=" + (is_null ? std::string("-") : std::to_string(id));
      }
      rows.push_back(row);
      if (rows.size() > 100) break;  // a stepping fault must not loop forever
    }
    return rows;
  }
};

TEST_F(SqlJoinTreeTest, WhereAndOnConditionsFindTheirPlaces) {
  struct Case {
    const char* sql;
    const char* tree;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM A a, B b WHERE a.id = b.id", "a(1) -i> b [a.id = b.id]; b(2)"},
      {"SELECT * FROM A a, B b WHERE a.id = b.id OR a.x = 1",
       "a(1) -p> b; b(2) | SCAN a.id = b.id OR a.x = 1"},
      {"SELECT * FROM A a, B b WHERE a.x = 1 AND a.id = b.id",
       "a(1) -i> b [a.id = b.id]; b(2) | WHERE a.x = 1"},
      {"SELECT * FROM A a LEFT OUTER JOIN B b ON a.id = b.id WHERE a.y = b.y",
       "a(1) -l> b [a.id = b.id]; b(2) | SCAN a.y = b.y"},
      {"SELECT * FROM A a, B b WHERE a.id = b.id + 1", "a(1) -p> b; b(2) | SCAN a.id = b.id + 1"},
      {"SELECT * FROM A a JOIN B b ON a.x = b.y AND b.z = 5",
       "a(1) -i> b [a.x = b.y]; b(2) | WHERE b.z = 5"},
      {"SELECT * FROM A a LEFT OUTER JOIN B b ON a.x = b.y AND b.z = 5",
       "a(1) -l> b [a.x = b.y AND b.z = 5]; b(2)"},
      {"SELECT * FROM A a LEFT OUTER JOIN B b ON b.id = a.x", "a(1) -l> b [a.x = b.id]; b(2)"},
      {"SELECT * FROM A a JOIN B b ON a.id = b.id JOIN C c ON a.x + b.y = c.z",
       "a(1) -i> b [a.id = b.id] -i> c; b(2); c(3) row[a.x + b.y = c.z]"},
      {"SELECT * FROM A a RIGHT OUTER JOIN B b ON a.id = b.id", "b(1) -l> a [b.id = a.id]; a(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(DumpTree(Prepare(c.sql)), c.tree);
  }
}

TEST_F(SqlJoinTreeTest, RefusedJoinShapes) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"DELETE FROM A a RIGHT OUTER JOIN B b ON a.id = b.id",
       "B table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement"},
      {"SELECT * FROM A a JOIN B b ON b.id = c.id JOIN C c ON a.id = c.id",
       "Table correlation name c in JOIN clause expression is invalid in SELECT SQL statement"},
      {"SELECT * FROM A a JOIN B b ON 1 = 1",
       "JOIN clause expression for table b is invalid in SELECT SQL statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto error = PrepareError(c.sql);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 11949u);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST_F(SqlJoinTreeTest, ATableReachedByTwoJoinsIsRefused) {
  TDataQuery& query = Prepare("SELECT * FROM A a, B b, C c WHERE a.id = b.id AND b.x = c.x");
  TSourceTable& a = *query.FSourceTables[0];
  TSourceTable& c = *query.FSourceTables[2];
  TExpTokenPtr condition = CopyExpressionTree(query.FSourceTables[1]->FJoins[0]->FCondition.get());
  AddJoin(a, kJoinInner, std::move(condition), c);
  const auto error = test::CatchEngineError([&] { CheckJoinTargets(query); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message,
            "Table correlation name c is the target of multiple join conditions in the WHERE or "
            "JOIN clause in SELECT SQL statement");
}

TEST_F(SqlJoinTreeTest, SteppingYieldsEveryCombination) {
  FillJoinTables();
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      // A partner-less row of a left outer join comes once, its partner NULL.
      {"SELECT * FROM A a LEFT OUTER JOIN B b ON a.id = b.x",
       {"a=1 b=1", "a=1 b=2", "a=2 b=3", "a=3 b=-"}},
      // An inner join drops it.
      {"SELECT * FROM A a JOIN B b ON a.id = b.x", {"a=1 b=1", "a=1 b=2", "a=2 b=3"}},
      // Both joined from a: after the last c row the next b row, c again
      // from its first match.
      {"SELECT * FROM A a JOIN B b ON a.id = b.x JOIN C c ON a.id = c.x",
       {"a=1 b=1 c=1", "a=1 b=1 c=2", "a=1 b=2 c=1", "a=1 b=2 c=2"}},
      // A plain pairing is the cartesian product.
      {"SELECT * FROM B b, C c WHERE c.id = 3", {"b=1 c=3", "b=2 c=3", "b=3 c=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TDataQuery& query = Prepare(c.sql);
    // Single-table WHERE conditions are placed by the optimiser; here they
    // act as the table's row condition.
    if (query.FWhereExpression) {
      TSourceTable* table = query.FSourceTables.back().get();
      AddTableCondition(*table, std::move(query.FWhereExpression));
      query.FHasWhere = false;
    }
    EXPECT_EQ(Candidates(query), c.rows);
  }
}

TEST_F(SqlJoinTreeTest, SteppingBackwardsMirrorsSteppingForwards) {
  FillJoinTables();
  TDataQuery& query = Prepare("SELECT * FROM A a LEFT OUTER JOIN B b ON a.id = b.x");
  std::vector<std::string> rows;
  for (bool more = LastCandidate(query); more && rows.size() < 100; more = PriorCandidate(query)) {
    std::string row;
    for (const auto& table : query.FSourceTables) {
      bool is_null = true;
      int32_t id = 0;
      table->FCursor->GetTableField(1, table->FRecordBuffer.data(), is_null, &id);
      row += (row.empty() ? "" : " ") + table->FCorrelationName + "=" +
             (is_null ? std::string("-") : std::to_string(id));
    }
    rows.push_back(row);
  }
  // The exact reverse of the forward order.
  EXPECT_EQ(rows, (std::vector<std::string>{"a=3 b=-", "a=2 b=3", "a=1 b=2", "a=1 b=1"}));
}

TEST_F(SqlJoinTreeTest, AfterADeleteSteppingGoesOnWithTheNextRow) {
  FillJoinTables();
  TDataQuery& query = Prepare("DELETE FROM A");
  TSourceTable& a = *query.GetFirstSourceTable();
  std::vector<int32_t> seen;
  for (bool more = FirstCandidate(query); more && seen.size() < 10;
       more = NextCandidateAfterDelete(query)) {
    bool is_null = true;
    int32_t id = 0;
    a.FCursor->GetTableField(1, a.FRecordBuffer.data(), is_null, &id);
    seen.push_back(id);
    a.FCursor->DeleteRecord(a.FRecordBuffer.data(), false);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(a.FCursor->GetRecordCount(), 0);
}

TEST_F(SqlJoinTreeTest, AConstantFalseScanConditionEndsTheResultAtOnce) {
  FillJoinTables();
  TDataQuery& query = Prepare("SELECT * FROM A a, B b WHERE a.id = b.x OR 1 = 2");
  query.FScanExpression = CopyExpressionTree(query.FScanExpression->Right.get());
  EXPECT_FALSE(FirstCandidate(query));
  // No record was read into the tables' buffers.
  for (const auto& table : query.FSourceTables) {
    const std::vector<uint8_t>& buffer = table->FRecordBuffer;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(SqlJoinTreeTest, AJoinFilterIsDescribedInThePlanOnce) {
  FillJoinTables();
  TDataQuery& query = Prepare("SELECT * FROM A a JOIN B b ON a.id = b.x");
  LastStatement().WantPlan = true;
  EXPECT_EQ(Candidates(query).size(), 3u);
  const std::vector<std::string>& lines = LastStatement().PlanLines;
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "The expression:");
  EXPECT_EQ(lines[2], "a.id = b.x");
  EXPECT_EQ(lines[4].rfind("is ", 0) == 0 || lines[4].rfind("has been rewritten and is ", 0) == 0,
            true)
      << lines[4];
  // Later rows refresh the filter's values instead of describing it again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "The expression:"), 1);
}

TEST_F(SqlJoinTreeTest, TablesInvolvedNameEachTableAndItsRows) {
  TDataQuery& query = Prepare("SELECT * FROM Cust c, Ord o WHERE c.id = o.cust");
  LastStatement().WantPlan = true;
  WriteTablesInvolved(query);
  const std::vector<std::string>& lines = LastStatement().PlanLines;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Tables Involved");
  EXPECT_EQ(lines[1], "---------------");
  EXPECT_EQ(lines[3], "Cust (c) table opened shared, has 4 rows");
  EXPECT_EQ(lines[4], "Ord (o) table opened shared, has 3 rows");
}

}  // namespace
}  // namespace kt7
