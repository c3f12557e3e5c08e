// The SQL lines of engine_bench: SELECT statements prepared and run on our
// engine the way the query component runs them (a canned result, every row
// read) and on SQLite (the same text, every row stepped):
//
//   sql_select_pk      a row found by its primary key; op = execution
//   sql_range_1pct     an indexed BETWEEN over 1% of the Orders rows;
//                      op = row read
//   sql_join_indexed   the same range of Orders joined to Customers on its
//                      key; op = row read
//   sql_order_noindex  every Orders row ordered by an unindexed column;
//                      op = row read
//
// Each statement is prepared once on both sides and run with its values
// bound to "?" markers, as the query component runs a detail query.
#pragma once

#include <filesystem>

namespace kt7 {

struct SqlBenchSizes {
  int orders;
  int customers;
  int lookups;
  int ranges;
  int sorts;
  double time_cap;
};

// Builds both databases in folder (which exists) and prints the four lines.
// The number of problems found (a failure, or engines that disagree).
int RunSqlBench(const std::filesystem::path& folder, const SqlBenchSizes& sizes);

}  // namespace kt7
