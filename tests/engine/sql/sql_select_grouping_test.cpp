// Grouped SELECTs, IN sub-queries and set operations run end to end through
// the statement facade on the customers and orders fixture.
#include <gtest/gtest.h>

#include <algorithm>

#include "sql_run_fixture.h"

namespace kt7::test {
namespace {

using Lines = std::vector<std::string>;

// Runs SELECT text against two small tables and compares the results with rows written out by
// hand. SetUp fills Cust and Ord anew for each test, and Run turns a result into one line per row,
// or into the error's text, so a failing statement shows up as a differing line. The expected
// lines follow from five orders as (cust, qty): (1,2), (1,3), (2,1), (3,5), (9,1). Customer 9 has
// no Cust row and Dunn has no order, so changing the shared rows alters expectations throughout.
class SelectGroupingTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateCustomersAndOrders();
  }

  // For statements whose row order is left open. The lines sort as text, which matches numeric
  // order here only because the values are single digits.
  Lines Sorted(const std::string& sql) {
    Lines rows = Run(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SelectGroupingTest, GroupsTotalTheirRows) {
  // Rows are compared unsorted, so the order of the groups counts too. The average for cust 1 is 5
  // / 2, shown as the whole number 2. RUNSUM carries on from group to group: 2, 2+3=5, 5+1=6,
  // 6+5=11, 11+1=12. TOP 2 counts groups, not orders.
  const struct {
    const char* sql;
    Lines rows;
  } cases[] = {
      {"SELECT cust, COUNT(*), SUM(qty), AVG(qty) FROM Ord GROUP BY cust",
       {"1 2 5 2", "2 1 1 1", "3 1 5 5", "9 1 1 1"}},
      {"SELECT cust, COUNT(*), SUM(qty), AVG(qty) FROM Ord GROUP BY cust HAVING COUNT(*) > 1",
       {"1 2 5 2"}},
      {"SELECT c.name, SUM(o.qty) AS total FROM Cust c JOIN Ord o ON c.id = o.cust "
       "GROUP BY c.name",
       {"Adams 5", "Baker 1", "Clark 5"}},
      {"SELECT id, RUNSUM(qty) FROM Ord GROUP BY id ORDER BY id",
       {"1 2", "2 5", "3 6", "4 11", "5 12"}},
      {"SELECT cust, COUNT(*) FROM Ord GROUP BY cust TOP 2", {"1 2", "2 1"}},
      {"SELECT region, COUNT(*) FROM Cust GROUP BY region", {"NULL 1", "BC 1", "ON 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Run(c.sql), c.rows);
  }
}

TEST_F(SelectGroupingTest, AggregatesWithoutGroupByGiveOneRow) {
  const struct {
    const char* sql;
    Lines rows;
  } cases[] = {
      {"SELECT MAX(id) FROM Ord WHERE cust = 99", {"NULL"}},
      {"SELECT COUNT(*) FROM Ord WHERE cust = 99", {"0"}},
      {"SELECT COUNT(*), MIN(qty), MAX(qty) FROM Ord", {"5 1 5"}},
      // A count of only NULL values is 0.
      {"SELECT COUNT(region) FROM Cust WHERE id = 4", {"0"}},
      {"SELECT COUNT(region), MIN(region) FROM Cust", {"3 BC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Run(c.sql), c.rows);
  }
}

TEST_F(SelectGroupingTest, AnIndexServesMinMaxAndCount) {
  const struct {
    const char* sql;
    Lines rows;
  } cases[] = {
      {"SELECT MIN(cust) FROM Ord", {"1"}},
      {"SELECT MAX(cust) FROM Ord WHERE qty < 3", {"9"}},
      {"SELECT MAX(cust) FROM Ord WHERE qty > 3", {"3"}},
      {"SELECT COUNT(*) FROM Ord WHERE qty < 3", {"3"}},
      {"SELECT MIN(cust) FROM Ord WHERE qty > 9", {"NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // NewStatement prepares without executing, so the flag must already be set by Prepare; Run
    // then prepares the text again to get the rows.
    TQueryStatement& st = NewStatement(c.sql);
    EXPECT_TRUE(st.DataQuery->FIndexedAggregate);
    EXPECT_EQ(Run(c.sql), c.rows);
  }
  // NULL values lead an ascending index and are passed over, indexed or not.
  CreateTable("N", {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger)},
              {test::Index("", {1}, true), test::Index("ByV", {2})});
  Append("N", {{{1}, {}}, {{2}, {}}});
  for (const char* sql : {"SELECT MIN(v) FROM N", "SELECT MAX(v) FROM N",
                          "SELECT MIN(v + 0) FROM N", "SELECT COUNT(v) FROM N"}) {
    EXPECT_EQ(Run(sql), (Lines{std::string(sql).find("COUNT") != std::string::npos ? "0" : "NULL"}))
        << sql;
  }
  FreeStatements();  // they hold N read-only
  // Both values are negative, so a NULL taken as 0 would show up as the maximum.
  Append("N", {{{3}, {-5}}, {{4}, {-2}}, {{5}, {}}});
  EXPECT_EQ(Run("SELECT MAX(v) FROM N"), (Lines{"-2"}));
  EXPECT_EQ(Run("SELECT MIN(v) FROM N"), (Lines{"-5"}));
}

TEST_F(SelectGroupingTest, AnAverageOfTimesDoesNotWrap) {
  CreateTable("Shift",
              {test::Field("id", kFieldInteger), test::Field("g", kFieldInteger),
               test::Field("t", kFieldTime)},
              {test::Index("", {1}, true)});
  std::vector<std::vector<Value>> rows;
  // Sixty times of 82,800,000 add up to 4,968,000,000, more than 32 bits hold; the 30 rows of one
  // group reach 2,484,000,000, still above the signed limit of 2,147,483,647.
  for (int32_t id = 1; id <= 60; ++id) rows.push_back({{id}, {id % 2}, {23 * 3'600'000}});
  Append("Shift", rows);
  EXPECT_EQ(Run("SELECT AVG(t) FROM Shift"), (Lines{"82800000"}));
  EXPECT_EQ(Run("SELECT g, AVG(t) FROM Shift GROUP BY g"), (Lines{"0 82800000", "1 82800000"}));
}

TEST_F(SelectGroupingTest, TheRowLimitCountsSourceRowsOfAGrouping) {
  TQueryStatement& st = NewStatement("SELECT cust, COUNT(*), SUM(qty) FROM Ord GROUP BY cust");
  // The first two orders both belong to cust 1, so one group with qty 2+3=5 is left. A limit on
  // groups would add a line for cust 2.
  st.SetMaxRowCount(2);
  TDataCursor* result = nullptr;
  std::string plan;
  ASSERT_TRUE(st.Execute({}, result, plan));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Rows(*result), (Lines{"1 2 5"}));
}

TEST_F(SelectGroupingTest, InSubQueriesKeepTheMatchingRows) {
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE id IN (SELECT cust FROM Ord WHERE qty > 2) "
                "ORDER BY name"),
            (Lines{"Adams", "Clark"}));
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE id NOT IN (SELECT cust FROM Ord WHERE qty > 2) "
                "ORDER BY name"),
            (Lines{"Baker", "Dunn"}));
  // An empty sub-query matches nothing: IN keeps no row, and NOT IN below keeps all four
  // customers.
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE id IN (SELECT cust FROM Ord WHERE qty > 99)"),
            Lines{});
  EXPECT_EQ(Run("SELECT name FROM Cust WHERE id NOT IN (SELECT cust FROM Ord WHERE qty > 99) "
                "ORDER BY name"),
            (Lines{"Adams", "Baker", "Clark", "Dunn"}));

  // A second execution builds its filter again.
  TQueryStatement& st = NewStatement(
      "SELECT name FROM Cust WHERE id IN (SELECT cust FROM Ord WHERE qty > 2) ORDER BY name");
  for (int round = 0; round < 2; ++round) {
    TDataCursor* result = nullptr;
    std::string plan;
    TStatementExecuteOptions options;
    options.WantPlan = true;
    // Cleared so that lines left from the first round cannot satisfy the plan check of the second.
    st.PlanLines.clear();
    ASSERT_TRUE(st.Execute(options, result, plan));
    EXPECT_EQ(Rows(*result), (Lines{"Adams", "Clark"})) << "round " << round;
    EXPECT_NE(plan.find("Sub-Query Execution"), std::string::npos) << "round " << round;
  }
}

TEST_F(SelectGroupingTest, SetOperationsMergeTheirMembers) {
  const struct {
    const char* operation;
    Lines rows;
  } cases[] = {
      {"UNION", {"1", "2", "3", "4", "9"}},
      {"UNION ALL", {"1", "1", "1", "2", "2", "3", "3", "4", "9"}},
      {"INTERSECT", {"1", "2", "3"}},
      {"EXCEPT", {"9"}},
      {"EXCEPT ALL", {"1", "9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(Sorted(std::string("SELECT cust FROM Ord ") + c.operation + " SELECT id FROM Cust"),
              c.rows);
  }
  // Members apply from left to right: {1,2} INTERSECT {1} gives {1}, and the UNION with {1,3}
  // gives {1,3}. Doing the UNION first would leave only 1.
  EXPECT_EQ(Sorted("SELECT id FROM Cust WHERE id < 3 INTERSECT SELECT id FROM Cust WHERE id = 1 "
                   "UNION SELECT id FROM Ord WHERE id IN (1, 3)"),
            (Lines{"1", "3"}));
}

}  // namespace
}  // namespace kt7::test
