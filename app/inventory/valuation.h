// The figures of the six stock valuation reports, apart from painting: the
// unit cost of a balance row by its item type's costing method, its value
// rounded to cents, the amount form every total prints in, and the rows of
// a report read from its opened statement.
//
// Plain C++ (no Qt). Threads: the caller's, with its own data sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/inventory/inventory_report_rules.h"
#include "platform/core/currency.h"

namespace kt7 {

class TDataSet;

// Costs, values and totals print in this form.
inline constexpr char kInvMoney[] = "#,###,##0.00#;(#,###,##0.00#)";
// The unit cost column.
inline constexpr char kInvUnitCost[] = "#,###,##0.00###;(#,###,##0.00###)";

// StandardCost for costing method 2, WgtAvgCost for any other method or
// none (0: no type, or a type without a method).
Currency ValuationUnitCost(int costing_method, Currency standard_cost, Currency wgt_avg_cost);
// quantity × unit cost rounded to cents, halves away from zero.
Currency ValuationValue(double quantity, Currency unit_cost);
// "1,234.50", "(0.03)".
std::string FormatInvAmount(Currency amount);

// The costing method of every item type: ItemTypeID -> CostingMethod, read
// from an open ItemType table.
std::map<int, int> CostingMethods(TDataSet& item_types);

// One row of a valuation report's statement with its cost and value. A
// missing value (outer join without a match) reads as 0 or "".
struct TValuationRow {
  int ItemID = 0;
  int WarehouseID = 0;  // by-warehouse members
  int ItemTypeID = 0;
  int InventoryGLAccountID = 0;  // the ledger-account member
  std::string ItemNo, ItemDescription, WarehouseName, TypeName, GLAccount, AccountName;
  double Quantity = 0;  // ItemQtyOnHand, or QtyOnHand of one balance row
  Currency UnitCost, Value;
};

// The current row of an open valuation statement of `report`; the costing
// method comes from the row (the ledger-account member) or from `methods`.
TValuationRow ValuationRowOf(const TDataSet& row, TInvReport report,
                             const std::map<int, int>& methods);
// Every row of the open statement, from its first.
std::vector<TValuationRow> ValuationRows(TDataSet& statement, TInvReport report,
                                         const std::map<int, int>& methods);

}  // namespace kt7
