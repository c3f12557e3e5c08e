// Reference checks before a delete of an item type or a warehouse, and the
// warehouse delete in one transaction. Relies on the table and database
// components; knows nothing of windows or questions.
#include "app/inventory/delete_checks.h"

#include <vector>

#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Opens `table` when closed and re-reads it unless changes are detected
// strictly, then tells whether a row has `value` in `field`.
bool Names(TMOVARITable& table, const char* field, const Variant& value) {
  if (!table.Active())
    table.Open();
  else if (!table.Database()->Session()->StrictChangeDetection())
    table.Refresh();
  return table.Locate(field, value, {});
}

}  // namespace

std::string ItemTypeDeleteRefusal(TMOVARITable& items, const Variant& type_id) {
  return Names(items, "ItemTypeID", type_id) ? "Item(s) exist for this item type" : std::string();
}

std::string WarehouseDeleteRefusal(TMOVARITable& history, TMOVARITable& receipts,
                                   TMOVARITable& adjustments, const Variant& warehouse_id) {
  if (Names(history, "WarehouseID", warehouse_id)) return "History exists for this warehouse";
  if (Names(receipts, "WarehouseID", warehouse_id)) return "Receipt(s) exist for this warehouse";
  if (Names(adjustments, "WarehouseID", warehouse_id))
    return "Adjustment(s) exist for this warehouse";
  return {};
}

void DeleteWarehouseBalances(TMOVARITable& balance, const Variant& warehouse_id) {
  if (balance.IndexName() != "WarehouseID") balance.SetIndexName("WarehouseID");
  if (!balance.Active())
    balance.Open();
  else if (!balance.Database()->Session()->StrictChangeDetection())
    balance.Refresh();
  balance.SetRange({warehouse_id}, {warehouse_id});
  try {
    while (!balance.IsEmpty()) balance.Delete();
  } catch (...) {
    balance.CancelRange();
    throw;
  }
  balance.CancelRange();
}

void RunWarehouseDelete(TMOVARIDatabase& database, const std::function<void()>& delete_row) {
  const std::vector<std::string> tables = {"Warehse", "IBalance"};
  database.StartTransaction(&tables);
  try {
    delete_row();
  } catch (...) {
    database.Rollback();
    throw;
  }
  database.Commit();
}

}  // namespace kt7
