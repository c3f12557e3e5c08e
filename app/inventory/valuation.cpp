// Stock valuation figures (see valuation.h).
#include "app/inventory/valuation.h"

#include <cstdint>

#include "app/common/stock_rules.h"
#include "app/inventory/inventory_report_fields.h"
#include "app/shell/app_helpers.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
// Turns the rows of an opened valuation statement into costed, valued records. CostingMethods
// first builds the item type map; ValuationRows then walks the statement and has ValuationRowOf
// read each current row, choose its unit cost and work out its value. Nothing is kept between
// calls, but both walks move the caller's data set cursor and leave it at the end.
Currency ValuationUnitCost(int costing_method, Currency standard_cost, Currency wgt_avg_cost) {
  return ValuationCost(costing_method) == TItemCost::StandardCost ? standard_cost : wgt_avg_cost;
}

Currency ValuationValue(double quantity, Currency unit_cost) {
  // Scaling by 100 before rounding makes the cent the rounding unit: 2.5 × 1.25 gives 312.5, so
  // 313 cents, or 3.13.
  const long double cents =
      RoundHalfAwayFromZero(static_cast<long double>(quantity) * unit_cost.ToDouble() * 100);
  // The integer division needs kScale to be a multiple of 100.
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

std::string FormatInvAmount(Currency amount) {
  return FormatCurr(kInvMoney, amount);
}

std::map<int, int> CostingMethods(TDataSet& item_types) {
  std::map<int, int> methods;
  // If an ItemTypeID repeats, the last row read wins.
  for (item_types.First(); !item_types.Eof(); item_types.Next())
    methods[RowInt(item_types, "ItemTypeID")] = RowInt(item_types, "CostingMethod");
  return methods;
}

TValuationRow ValuationRowOf(const TDataSet& row, TInvReport report,
                             const std::map<int, int>& methods) {
  TValuationRow r;
  r.ItemID = RowInt(row, "ItemID");
  r.WarehouseID = RowInt(row, "WarehouseID");
  r.ItemTypeID = RowInt(row, "ItemTypeID");
  r.InventoryGLAccountID = RowInt(row, "InventoryGLAccountID");
  r.ItemNo = RowText(row, "ItemNo");
  r.ItemDescription = RowText(row, "ItemDescription");
  r.WarehouseName = RowText(row, "WarehouseName");
  r.TypeName = RowText(row, "TypeName");
  r.GLAccount = RowText(row, "GLAccount");
  r.AccountName = RowText(row, "AccountName");
  r.Quantity = RowFloat(row, IsByWarehouse(report) ? "QtyOnHand" : "ItemQtyOnHand");
  // Stays 0 when the type is 0 or not in the map, which selects the weighted average cost.
  int method = 0;
  // This report's rows carry their own CostingMethod, so the map is not consulted.
  if (report == TInvReport::kValueByGLAccountItem) {
    method = RowInt(row, "CostingMethod");
  } else if (auto it = methods.find(r.ItemTypeID); r.ItemTypeID != 0 && it != methods.end()) {
    method = it->second;
  }
  r.UnitCost =
      ValuationUnitCost(method, RowMoney(row, "StandardCost"), RowMoney(row, "WgtAvgCost"));
  r.Value = ValuationValue(r.Quantity, r.UnitCost);
  return r;
}

std::vector<TValuationRow> ValuationRows(TDataSet& statement, TInvReport report,
                                         const std::map<int, int>& methods) {
  std::vector<TValuationRow> rows;
  for (statement.First(); !statement.Eof(); statement.Next())
    rows.push_back(ValuationRowOf(statement, report, methods));
  return rows;
}

}  // namespace kt7
