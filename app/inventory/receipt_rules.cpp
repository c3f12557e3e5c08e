// Receipt numbering, checks, snapshot, deletion and list filter (see
// receipt_rules.h). Relies on the data-access components for ItemCtl,
// IReceipt and IRecDet and on the shell's period rule; no window code here.
#include "app/inventory/receipt_rules.h"

#include "app/inventory/item_rules.h"
#include "app/ledger/jv_documents.h"
#include "app/ledger/ledger_rows.h"
#include "app/shell/setup_rules.h"
#include "engine/access/components/movari_database.h"
#include "engine/access/components/movari_query.h"
#include "engine/access/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

std::string MustHaveValue(const char* name) {
  return std::string("Field '") + name +
         "' must have a value...\rMake changes or press Esc to undo";
}

}  // namespace

TReceiptNumbers TakeReceiptNumbers(const std::string& session_name,
                                   const std::string& database_name) {
  TItemCounter counter(session_name, database_name);
  TField* next_id = counter.Field("NextInvReceiptID");
  TField* next_no = counter.Field("NextInvReceiptNo");
  TReceiptNumbers taken;
  taken.ReceiptID = TItemCounter::Value(next_id);
  const int32_t number = RestartItemNo(TItemCounter::Value(next_no));
  taken.ReceiptNo = std::to_string(number);
  next_id->SetAsInteger(taken.ReceiptID + 1);
  next_no->SetAsInteger(number + 1);
  counter.Post();
  return taken;
}

void StartNewReceipt(TDataSet& receipt, int default_year, int default_period, TDateTime today,
                     const std::string& session_name, const std::string& database_name) {
  const TReceiptNumbers numbers = TakeReceiptNumbers(session_name, database_name);
  receipt.FieldByName("ReceiptID")->SetAsInteger(numbers.ReceiptID);
  receipt.FieldByName("ReceiptNo")->SetAsString(numbers.ReceiptNo);
  receipt.FieldByName("ReceiptDate")->SetAsDateTime(today);
  receipt.FieldByName("Posted")->SetAsBoolean(false);
  const auto [year, period] = NewJVPeriod(default_year, default_period, today);
  receipt.FieldByName("GLPeriod")->SetAsInteger(period);
  receipt.FieldByName("GLYear")->SetAsInteger(year);
}

std::optional<TReceiptLineFailure> ReceiptLineFailure(std::optional<double> quantity,
                                                      std::optional<int32_t> item_id,
                                                      bool item_exists,
                                                      std::optional<Currency> unit_cost) {
  using C = TReceiptLineColumn;
  if (!quantity) return TReceiptLineFailure{C::Quantity, MustHaveValue("Quantity")};
  if (!item_id || *item_id == 0) return TReceiptLineFailure{C::ItemNo, MustHaveValue("Item no.")};
  if (!item_exists)
    return TReceiptLineFailure{C::ItemNo, "Item not found...\rMake changes or press Esc to undo"};
  if (!unit_cost) return TReceiptLineFailure{C::UnitCost, MustHaveValue("Unit Cost")};
  if (unit_cost->value < 0)
    return TReceiptLineFailure{
        C::UnitCost,
        "Field 'Unit Cost' must not be less than zero...\rMake changes or press Esc "
        "to undo"};
  return std::nullopt;
}

std::optional<std::string> ReceiptItemChoiceFailure(bool exists, bool suspended,
                                                    bool by_description, const std::string& item_no,
                                                    const std::string& description) {
  if (by_description) {
    if (exists && suspended)
      return "Item '" + item_no + ": " + description + "' has been suspended";
    return std::nullopt;
  }
  if (!exists) return std::string(kReceiptItemNotFound);
  if (suspended) return std::string(kReceiptItemSuspended);
  return std::nullopt;
}

std::string VendorSuspendedText(const std::string& vendor_no, const std::string& vendor_name) {
  return "Vendor '" + vendor_no + ": " + vendor_name + "' has been suspended";
}

std::optional<TReceiptHeaderFailure> ReceiptHeaderFailure(
    const TReceiptHeaderValues& values, const TGLPeriodWindows& windows,
    const std::function<bool(const std::string&)>& confirm) {
  using C = TReceiptControl;
  if (!values.VendorID || *values.VendorID == 0)
    return TReceiptHeaderFailure{C::Vendor, kReceiptVendorRequired};
  const TGLPeriodCheck period =
      CheckGLPeriod(windows, values.GLYear, values.GLPeriod, StandardGLPeriodTexts());
  if (period.Refused()) return TReceiptHeaderFailure{C::Period, period.Message};
  if (period.Fault == TGLPeriodFault::NotExpected && !(confirm && confirm(period.Message)))
    return TReceiptHeaderFailure{C::Period, ""};
  if (!values.VendorExists) return TReceiptHeaderFailure{C::Vendor, kReceiptVendorGone};
  if (!values.WarehouseExists) return TReceiptHeaderFailure{C::Warehouse, kReceiptWarehouseGone};
  if (values.LineCount < 1) return TReceiptHeaderFailure{C::Grid, kReceiptNoLines};
  return std::nullopt;
}

std::string ReceiptCaption(bool inserting, const std::string& receipt_no, bool has_vendor) {
  if (inserting && (receipt_no.empty() || !has_vendor)) return "New Inventory Receipt";
  return "Receipt " + receipt_no;
}

void TIRecDetRecords::Take(TDataSet& lines) {
  records_.clear();
  records_.reserve(10);
  const TBookmark at = lines.GetBookmark();
  TField* receipt = lines.FieldByName("ReceiptID");
  TField* seq = lines.FieldByName("Seq");
  TField* item = lines.FieldByName("ItemID");
  TField* qty = lines.FieldByName("QtyReceived");
  TField* cost = lines.FieldByName("UnitCost");
  for (lines.First(); !lines.Eof(); lines.Next())
    records_.push_back({receipt->AsInteger(), seq->AsInteger(),
                        item->IsNull() ? 0 : item->AsInteger(), qty->IsNull() ? 0 : qty->AsFloat(),
                        cost->IsNull() ? Currency() : cost->AsCurrency()});
  if (!at.empty() && lines.BookmarkValid(at)) lines.GotoBookmark(at);
  taken_ = true;
}

void TIRecDetRecords::Restore(TDataSet& lines) const {
  for (lines.First(); !lines.Eof();) lines.Delete();
  for (const TIRecDetRecord& r : records_) {
    if (r.Seq == 0) continue;
    lines.Append();
    lines.FieldByName("ReceiptID")->SetAsInteger(r.ReceiptID);
    lines.FieldByName("Seq")->SetAsInteger(r.Seq);
    lines.FieldByName("ItemID")->SetAsInteger(r.ItemID);
    lines.FieldByName("QtyReceived")->SetAsFloat(r.QtyReceived);
    lines.FieldByName("UnitCost")->SetAsCurrency(r.UnitCost);
    lines.Post();
  }
}

int32_t NextReceiptSeq(int32_t receipt_id, const std::string& session_name,
                       const std::string& database_name) {
  TMOVARIQuery query(nullptr);
  query.SetSessionName(session_name);
  query.SetDatabaseName(database_name);
  query.SQL().Add("SELECT max(Seq) FROM IRecDet");
  query.SQL().Add("WHERE ReceiptID=:ReceiptID");
  query.ParamByName("ReceiptID")->SetAsInteger(receipt_id);
  return NextIdentifierFrom(&query);
}

void DeleteReceipt(int32_t receipt_id, TDataSetErrorEvent edit_error,
                   const std::string& session_name, const std::string& database_name) {
  TComponent owner;
  TMOVARITable* receipt = NewCompanyTable(&owner, "IReceipt", session_name, database_name);
  TMOVARITable* lines = NewCompanyTable(&owner, "IRecDet", session_name, database_name);
  receipt->OnEditError = std::move(edit_error);
  receipt->Open();
  if (!receipt->FindKey({receipt_id})) return;  // already gone: nothing to delete
  lines->Open();
  TMOVARIDatabase* database = receipt->Database();
  const std::vector<std::string> tables = {"IReceipt.DAT", "IRecDet.DAT"};
  database->StartTransaction(&tables);
  try {
    receipt->Edit();  // locks and re-reads the receipt
    if (receipt->FieldByName("Posted")->AsBoolean()) {
      const std::string number = receipt->FieldByName("ReceiptNo")->AsString();
      receipt->Cancel();
      throw Exception("Unable to delete receipt '" + number + "'...\rIt has already been posted");
    }
    lines->SetRange({receipt_id}, {receipt_id});
    for (lines->First(); !lines->Eof();) lines->Delete();
    lines->CancelRange();
    receipt->Cancel();
    receipt->Delete();
    database->Commit(true);
  } catch (...) {
    if (receipt->State() != dsBrowse) receipt->Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
}

std::string ReceiptsFilterText(int32_t warehouse_id, TPostedChoice posted) {
  std::string text;
  if (warehouse_id > 0) text = "(WarehouseID = " + std::to_string(warehouse_id) + ")";
  if (posted != TPostedChoice::All) {
    if (!text.empty()) text += " AND ";
    text += posted == TPostedChoice::Yes ? "(Posted = true)" : "(Posted = false)";
  }
  return text;
}

std::string ReceiptNotFoundText(const std::string& receipt_no) {
  return "Receipt '" + receipt_no + "' not found";
}

}  // namespace kt7
