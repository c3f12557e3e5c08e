// Stock valuation figures (see valuation.h).
#include "app/inventory/valuation.h"

#include <cstdint>

#include "app/inventory/stock_rules.h"
#include "app/shell/app_helpers.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

std::string Text(const TDataSet& row, const char* name) {
  const TField* f = row.FindField(name);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

int Integer(const TDataSet& row, const char* name) {
  const TField* f = row.FindField(name);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

double Float(const TDataSet& row, const char* name) {
  const TField* f = row.FindField(name);
  return f == nullptr || f->IsNull() ? 0.0 : f->AsFloat();
}

Currency Money(const TDataSet& row, const char* name) {
  const TField* f = row.FindField(name);
  return f == nullptr || f->IsNull() ? Currency() : f->AsCurrency();
}

}  // namespace

Currency ValuationUnitCost(int costing_method, Currency standard_cost, Currency wgt_avg_cost) {
  return ValuationCost(costing_method) == TItemCost::StandardCost ? standard_cost : wgt_avg_cost;
}

Currency ValuationValue(double quantity, Currency unit_cost) {
  const long double cents =
      RoundHalfAwayFromZero(static_cast<long double>(quantity) * unit_cost.ToDouble() * 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

std::string FormatInvAmount(Currency amount) {
  return FormatCurr(kInvMoney, amount);
}

std::map<int, int> CostingMethods(TDataSet& item_types) {
  std::map<int, int> methods;
  for (item_types.First(); !item_types.Eof(); item_types.Next())
    methods[Integer(item_types, "ItemTypeID")] = Integer(item_types, "CostingMethod");
  return methods;
}

TValuationRow ValuationRowOf(const TDataSet& row, TInvReport report,
                             const std::map<int, int>& methods) {
  TValuationRow r;
  r.ItemID = Integer(row, "ItemID");
  r.WarehouseID = Integer(row, "WarehouseID");
  r.ItemTypeID = Integer(row, "ItemTypeID");
  r.InventoryGLAccountID = Integer(row, "InventoryGLAccountID");
  r.ItemNo = Text(row, "ItemNo");
  r.ItemDescription = Text(row, "ItemDescription");
  r.WarehouseName = Text(row, "WarehouseName");
  r.TypeName = Text(row, "TypeName");
  r.GLAccount = Text(row, "GLAccount");
  r.AccountName = Text(row, "AccountName");
  r.Quantity = Float(row, IsByWarehouse(report) ? "QtyOnHand" : "ItemQtyOnHand");
  int method = 0;
  if (report == TInvReport::kValueByGLAccountItem) {
    method = Integer(row, "CostingMethod");
  } else if (auto it = methods.find(r.ItemTypeID); r.ItemTypeID != 0 && it != methods.end()) {
    method = it->second;
  }
  r.UnitCost = ValuationUnitCost(method, Money(row, "StandardCost"), Money(row, "WgtAvgCost"));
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
