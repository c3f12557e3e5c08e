// Employee numbering over the company database through the query component.
#include "app/receivables/employee_rules.h"

#include <algorithm>
#include <string>

#include "app/common/company_names.h"
#include "app/shell/setup_rules.h"
#include "engine/components/movari_query.h"

namespace kt7 {

// Works out the next employee id by asking four tables for the largest id each one holds and
// keeping the highest candidate, starting from 1 so that empty tables still give a usable id.
int NextEmployeeID() {
  static constexpr const char* kHolders[][2] = {{"Employee", "EmployeeID"},
                                                {"TimeSht", "EmployeeID"},
                                                {"Task", "EmployeeID"},
                                                {"Job", "ProjectLeaderID"}};
  int next = 1;
  for (const auto& [table, field] : kHolders) {
    TMOVARIQuery query(nullptr);
    query.SetSessionName(kCompanySessionName);
    query.SetDatabaseName(kCompanyDatabaseName);
    query.SQL().SetText(std::string("SELECT max(") + field + ") FROM " + table);
    // Each call gives one table's candidate: with candidates 8, 12, 1 and 5 the result is 12.
    next = std::max(next, NextIdentifierFrom(&query));
  }
  return next;
}

}  // namespace kt7
