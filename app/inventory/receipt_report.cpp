// The printed receipt list (see receipt_report.h). Relies on the set-up
// list report for its bands and on the lookups module for the names.
#include "app/inventory/receipt_report.h"

#include "app/shell/lookups.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// The name in `key` is used twice, as the receipt's field and as the list's key field, so both
// must carry the same field name. An empty id or a null list ends in empty text before the list is
// touched. A closed list is opened once and left open for the rows that follow.
std::string LookedUp(TMOVARITable* list, TDataSet* receipt, const char* key, const char* name) {
  const TField* id = receipt->FieldByName(key);
  if (id->IsNull() || list == nullptr) return {};
  if (!list->Active()) list->Open();
  // A key without a row in the list looks up as Null, which VarToStr turns into empty text.
  return VarToStr(list->Lookup(key, id->Value(), name));
}

}  // namespace

// Reads just GLPeriod and GLYear, so the adjustment report can pass its own query as well.
std::string ReceiptPeriodText(TDataSet* receipt) {
  return std::to_string(receipt->FieldByName("GLPeriod")->AsInteger()) + "/" +
         std::to_string(receipt->FieldByName("GLYear")->AsInteger());
}

// The module pointer is tested before its table is read; without the module LookedUp gets a null
// list and the name stays empty.
std::string ReceiptVendorName(TDataSet* receipt) {
  return LookedUp(dmLookUps ? dmLookUps->tblVendor : nullptr, receipt, "VendorID", "VendorName");
}

std::string ReceiptWarehouseName(TDataSet* receipt) {
  return LookedUp(dmLookUps ? dmLookUps->tblWarehse : nullptr, receipt, "WarehouseID",
                  "WarehouseName");
}

// The filter text goes into the SQL as it stands, so it must be a valid condition on IReceipt:
// "(Posted = false)" becomes "WHERE (Posted = false)", and an empty filter leaves that line blank.
TrptInvReceipts::TrptInvReceipts(TComponent* owner, const std::string& filter)
    : TrptSetupList(owner, "Inventory Receipts",
                    {"SELECT * FROM IReceipt", filter.empty() ? "" : "WHERE " + filter,
                     "ORDER BY GLYear DESC, GLPeriod DESC, ReceiptDate DESC, ReceiptNo DESC"},
                    {{"Period", "GLPeriod", 55},
                     {"Date", "ReceiptDate", 80},
                     {"Receipt no.", "ReceiptNo", 70},
                     {"PO", "PurchaseOrderNo", 70},
                     {"Vendor", "VendorID", 180},
                     {"Warehouse", "WarehouseID", 125},
                     {"Posted", "Posted", 45}}) {
  // The handlers run while the report prints and read the query's current row through `this`. The
  // titles given to DetailItem must match those in the column list above.
  DetailItem("Period")->OnPrint = [this](TObject*, std::string& v) {
    v = ReceiptPeriodText(Query());
  };
  DetailItem("Date")->OnPrint = [this](TObject*, std::string& v) {
    v = FormatDateTime("dd mmm yy", Query()->FieldByName("ReceiptDate")->AsDateTime());
  };
  // The column is bound to VendorID, so the handler puts the vendor's name in place of the number.
  DetailItem("Vendor")->OnPrint = [this](TObject*, std::string& v) {
    v = ReceiptVendorName(Query());
  };
  DetailItem("Warehouse")->OnPrint = [this](TObject*, std::string& v) {
    v = ReceiptWarehouseName(Query());
  };
  DetailItem("Posted")->OnPrint = [this](TObject*, std::string& v) {
    v = Query()->FieldByName("Posted")->AsBoolean() ? "Yes" : "No";
  };
}

// Adjustments have no number of their own; AdjustmentID settles the order within a date, the
// highest identity first.
TrptInvAdjustments::TrptInvAdjustments(TComponent* owner, const std::string& filter)
    : TrptSetupList(owner, "Inventory Adjustments",
                    {"SELECT * FROM IAdjust", filter.empty() ? "" : "WHERE " + filter,
                     "ORDER BY GLYear DESC, GLPeriod DESC, AdjDate DESC, AdjustmentID DESC"},
                    {{"Period", "GLPeriod", 55},
                     {"Date", "AdjDate", 80},
                     {"Description", "AdjDescription", 300},
                     {"Warehouse", "WarehouseID", 125},
                     {"Posted", "Posted", 45}}) {
  DetailItem("Period")->OnPrint = [this](TObject*, std::string& v) {
    v = ReceiptPeriodText(Query());
  };
  DetailItem("Date")->OnPrint = [this](TObject*, std::string& v) {
    v = FormatDateTime("dd mmm yy", Query()->FieldByName("AdjDate")->AsDateTime());
  };
  DetailItem("Warehouse")->OnPrint = [this](TObject*, std::string& v) {
    v = ReceiptWarehouseName(Query());
  };
  DetailItem("Posted")->OnPrint = [this](TObject*, std::string& v) {
    v = Query()->FieldByName("Posted")->AsBoolean() ? "Yes" : "No";
  };
}

}  // namespace kt7
