// Receipt and adjustment numbering, checks, snapshot, deletion and list
// filter (see receipt_rules.h). Relies on the data-access components for
// ItemCtl and the document tables and on the shell's period rule; no window
// code here.
#include "app/inventory/receipt_rules.h"

#include "app/common/company_tables.h"
#include "app/common/item_rules.h"
#include "app/common/jv_documents.h"
#include "app/shell/setup_rules.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

std::string MustHaveValue(const char* name) {
  return std::string("Field '") + name +
         "' must have a value...\rMake changes or press Esc to undo";
}

}  // namespace

// Both counters are read and advanced through one TItemCounter and stored by one Post, so identity
// and number move on together. With 57 and 1200 stored, the caller gets 57 and "1200", and 58 and
// 1201 are left for the next receipt.
TReceiptNumbers TakeReceiptNumbers(const std::string& session_name,
                                   const std::string& database_name) {
  TItemCounter counter(session_name, database_name);
  TField* next_id = counter.Field("NextInvReceiptID");
  TField* next_no = counter.Field("NextInvReceiptNo");
  TReceiptNumbers taken;
  taken.ReceiptID = TItemCounter::Value(next_id);
  // The restart comes before the number is used or advanced, so the stored counter is brought back
  // into range too: 10,000,001 hands out 1001 and stores 1002. The identity has no such restart.
  const int32_t number = RestartItemNo(TItemCounter::Value(next_no));
  taken.ReceiptNo = std::to_string(number);
  next_id->SetAsInteger(taken.ReceiptID + 1);
  next_no->SetAsInteger(number + 1);
  counter.Post();
  return taken;
}

namespace {

// Today's date, not posted, and the company's default period.
void StartNewDocument(TDataSet& document, const char* date_field, int default_year,
                      int default_period, TDateTime today) {
  document.FieldByName(date_field)->SetAsDateTime(today);
  document.FieldByName("Posted")->SetAsBoolean(false);
  // The result holds the year first and the period second; the names in the binding must keep that
  // order.
  const auto [year, period] = NewJVPeriod(default_year, default_period, today);
  document.FieldByName("GLPeriod")->SetAsInteger(period);
  document.FieldByName("GLYear")->SetAsInteger(year);
}

}  // namespace

// The numbers are taken before any field is set, so when ItemCtl cannot be opened the error passes
// on with the receipt's fields still untouched. Nothing here gives numbers back, so a new receipt
// that is abandoned leaves a gap.
void StartNewReceipt(TDataSet& receipt, int default_year, int default_period, TDateTime today,
                     const std::string& session_name, const std::string& database_name) {
  const TReceiptNumbers numbers = TakeReceiptNumbers(session_name, database_name);
  receipt.FieldByName("ReceiptID")->SetAsInteger(numbers.ReceiptID);
  receipt.FieldByName("ReceiptNo")->SetAsString(numbers.ReceiptNo);
  StartNewDocument(receipt, "ReceiptDate", default_year, default_period, today);
}

// The caller gets the value from before the step: a stored 12 is returned and 13 is written. The
// Post comes before the return, so an identity is handed out only once the advanced counter is
// stored.
int32_t TakeAdjustmentID(const std::string& session_name, const std::string& database_name) {
  TItemCounter counter(session_name, database_name);
  TField* next_id = counter.Field("NextInvAdjustmentID");
  const int32_t id = TItemCounter::Value(next_id);
  next_id->SetAsInteger(id + 1);
  counter.Post();
  return id;
}

void StartNewAdjustment(TDataSet& adjustment, int default_year, int default_period, TDateTime today,
                        const std::string& session_name, const std::string& database_name) {
  adjustment.FieldByName("AdjustmentID")
      ->SetAsInteger(TakeAdjustmentID(session_name, database_name));
  StartNewDocument(adjustment, "AdjDate", default_year, default_period, today);
}

std::optional<TReceiptLineFailure> ReceiptLineFailure(std::optional<double> quantity,
                                                      std::optional<int32_t> item_id,
                                                      bool item_exists,
                                                      std::optional<Currency> unit_cost) {
  using C = TReceiptLineColumn;
  if (!quantity) return TReceiptLineFailure{C::Quantity, MustHaveValue("Quantity")};
  // Shares the item check with adjustment lines, so both documents give the same messages. It
  // stands between quantity and cost because the first failure decides which column the user is
  // sent to.
  if (auto failure = AdjustmentLineFailure(item_id, item_exists)) return failure;
  if (!unit_cost) return TReceiptLineFailure{C::UnitCost, MustHaveValue("Unit Cost")};
  // The sign of the raw count is the sign of the amount, so no conversion is needed; a cost of
  // zero passes.
  if (unit_cost->value < 0)
    return TReceiptLineFailure{
        C::UnitCost,
        "Field 'Unit Cost' must not be less than zero...\rMake changes or press Esc "
        "to undo"};
  return std::nullopt;
}

std::optional<TReceiptLineFailure> AdjustmentLineFailure(std::optional<int32_t> item_id,
                                                         bool item_exists) {
  using C = TReceiptLineColumn;
  // An item id of 0 counts as no item, like an empty one. This is tested before `item_exists`,
  // which means nothing without an item.
  if (!item_id || *item_id == 0) return TReceiptLineFailure{C::ItemNo, MustHaveValue("Item no.")};
  if (!item_exists)
    return TReceiptLineFailure{C::ItemNo, "Item not found...\rMake changes or press Esc to undo"};
  return std::nullopt;
}

std::optional<std::string> ReceiptItemChoiceFailure(bool exists, bool suspended,
                                                    bool by_description, const std::string& item_no,
                                                    const std::string& description) {
  // Through the description column a missing item is no failure here and passes; only an existing,
  // suspended item is refused.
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
  // Only the presence of a vendor is tested this early, with 0 counting as none. Whether that
  // vendor still exists is asked after the period rule, so a header without a vendor fails before
  // the user has to answer the period warning.
  if (values.NeedsVendor && (!values.VendorID || *values.VendorID == 0))
    return TReceiptHeaderFailure{C::Vendor, kReceiptVendorRequired};
  const TGLPeriodCheck period =
      CheckGLPeriod(windows, values.GLYear, values.GLPeriod, StandardGLPeriodTexts());
  if (period.Refused()) return TReceiptHeaderFailure{C::Period, period.Message};
  // A missing `confirm` callback counts as "no", so an unexpected period is never accepted without
  // an answer. The empty message tells the caller to stop without showing anything.
  if (period.Fault == TGLPeriodFault::NotExpected && !(confirm && confirm(period.Message)))
    return TReceiptHeaderFailure{C::Period, ""};
  if (values.NeedsVendor && !values.VendorExists)
    return TReceiptHeaderFailure{C::Vendor, kReceiptVendorGone};
  if (!values.WarehouseExists) return TReceiptHeaderFailure{C::Warehouse, kReceiptWarehouseGone};
  if (values.LineCount < 1) return TReceiptHeaderFailure{C::Grid, kReceiptNoLines};
  return std::nullopt;
}

// While inserting, number "1200" without a vendor still gives "New Inventory Receipt"; once a
// vendor is there it becomes "Receipt 1200". Outside an insert the number is shown whatever the
// vendor.
std::string ReceiptCaption(bool inserting, const std::string& receipt_no, bool has_vendor) {
  if (inserting && (receipt_no.empty() || !has_vendor)) return "New Inventory Receipt";
  return "Receipt " + receipt_no;
}

// Outside an insert an empty description gives an empty caption.
std::string AdjustmentCaption(bool inserting, const std::string& description) {
  if (inserting && description.empty()) return "New Inventory Adjustment";
  return description;
}

// Replaces any earlier snapshot. The fields are looked up once before the loop, since a TField
// gives the value of whichever row is current. `taken_` is set last, so a first Take that raises
// leaves Taken() false.
void TStockLineRecords::Take(TDataSet& lines) {
  records_.clear();
  records_.reserve(10);
  const TBookmark at = lines.GetBookmark();
  TField* document = lines.FieldByName(id_field_);
  TField* seq = lines.FieldByName("Seq");
  TField* item = lines.FieldByName("ItemID");
  TField* qty = lines.FieldByName(quantity_field_);
  TField* cost = cost_field_ ? lines.FieldByName(cost_field_) : nullptr;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    TStockLineRecord r;
    r.DocumentID = document->AsInteger();
    r.Seq = seq->AsInteger();
    r.ItemID = item->IsNull() ? 0 : item->AsInteger();
    // Quantity and cost stay unset when the field is empty, which keeps an empty value apart from
    // a zero for Restore.
    if (!qty->IsNull()) r.Quantity = qty->AsFloat();
    if (cost != nullptr && !cost->IsNull()) r.UnitCost = cost->AsCurrency();
    records_.push_back(r);
  }
  // The bookmark is empty when there was no row to mark; then, or when it no longer fits, the
  // cursor stays at the end.
  if (!at.empty() && lines.BookmarkValid(at)) lines.GotoBookmark(at);
  taken_ = true;
}

// A snapshot never taken and one of a document without lines both hold no records, and either way
// every shown row is deleted. Callers must therefore ask Taken() first. `lines` must show one
// document only.
void TStockLineRecords::Restore(TDataSet& lines) const {
  // Delete moves on to the following row by itself, so the loop has no Next; adding one would
  // leave every second row behind.
  for (lines.First(); !lines.Eof();) lines.Delete();
  for (const TStockLineRecord& r : records_) {
    if (r.Seq == 0) continue;
    lines.Append();
    lines.FieldByName(id_field_)->SetAsInteger(r.DocumentID);
    lines.FieldByName("Seq")->SetAsInteger(r.Seq);
    lines.FieldByName("ItemID")->SetAsInteger(r.ItemID);
    // An unset quantity is not written, so the field keeps what Append gave it.
    if (r.Quantity) lines.FieldByName(quantity_field_)->SetAsFloat(*r.Quantity);
    if (cost_field_ != nullptr && r.UnitCost)
      lines.FieldByName(cost_field_)->SetAsCurrency(*r.UnitCost);
    lines.Post();
  }
}

namespace {

int32_t NextLineSeq(const char* lines_table, const char* id_field, int32_t id,
                    const std::string& session_name, const std::string& database_name) {
  TMOVARIQuery query(nullptr);
  query.SetSessionName(session_name);
  query.SetDatabaseName(database_name);
  query.SQL().Add(std::string("SELECT max(Seq) FROM ") + lines_table);
  query.SQL().Add(std::string("WHERE ") + id_field + "=:" + id_field);
  query.ParamByName(id_field)->SetAsInteger(id);
  return NextIdentifierFrom(&query);
}

// What deleting one kind of document names.
struct TDocumentTables {
  const char* header;      // "IReceipt"
  const char* lines;       // "IRecDet"
  const char* id_field;    // "ReceiptID"
  const char* name_field;  // the name in the refusal: "ReceiptNo"
  const char* word;        // "receipt"
};

// Finds the document, locks it inside a transaction, checks that it is still unposted and deletes
// the lines before the header. Any failure on the way, the refusal of a posted document included,
// goes through the one handler that rolls back and passes the error on.
void DeleteDocument(const TDocumentTables& kind, int32_t id, TDataSetErrorEvent edit_error,
                    const std::string& session_name, const std::string& database_name) {
  // Owns both tables, so they are freed on the early return and on an exception as well.
  TComponent owner;
  TMOVARITable* header = NewCompanyTable(&owner, kind.header, session_name, database_name);
  TMOVARITable* lines = NewCompanyTable(&owner, kind.lines, session_name, database_name);
  header->OnEditError = std::move(edit_error);
  header->Open();
  if (!header->FindKey({id})) return;  // already gone: nothing to delete
  lines->Open();
  TMOVARIDatabase* database = header->Database();
  const std::vector<std::string> tables = {std::string(kind.header) + ".DAT",
                                           std::string(kind.lines) + ".DAT"};
  database->StartTransaction(&tables);
  try {
    header->Edit();  // locks and re-reads the document
    // Posted is read only after Edit has re-read the row, because a posting run may have posted
    // the document between FindKey and the lock.
    if (header->FieldByName("Posted")->AsBoolean()) {
      const std::string name = header->FieldByName(kind.name_field)->AsString();
      header->Cancel();
      throw Exception(std::string("Unable to delete ") + kind.word + " '" + name +
                      "'...\rIt has already been posted");
    }
    // The loop deletes until Eof, so this range is what keeps it to the one document; without it
    // the lines of all documents would go.
    lines->SetRange({id}, {id});
    for (lines->First(); !lines->Eof();) lines->Delete();
    lines->CancelRange();
    // The edit served for the lock and the re-read and changed no field, so it is dropped before
    // the row is deleted.
    header->Cancel();
    header->Delete();
    database->Commit(true);
  } catch (...) {
    // A pending edit is cancelled before the rollback. The posted refusal has already cancelled
    // its own, and a failed StartTransaction never gets here, as it stands before the try.
    if (header->State() != dsBrowse) header->Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
}

constexpr TDocumentTables kReceiptDocument = {"IReceipt", "IRecDet", "ReceiptID", "ReceiptNo",
                                              "receipt"};
constexpr TDocumentTables kAdjustmentDocument = {"IAdjust", "IAdjDet", "AdjustmentID",
                                                 "AdjDescription", "adjustment"};

}  // namespace

int32_t NextReceiptSeq(int32_t receipt_id, const std::string& session_name,
                       const std::string& database_name) {
  return NextLineSeq("IRecDet", "ReceiptID", receipt_id, session_name, database_name);
}

int32_t NextAdjustmentSeq(int32_t adjustment_id, const std::string& session_name,
                          const std::string& database_name) {
  return NextLineSeq("IAdjDet", "AdjustmentID", adjustment_id, session_name, database_name);
}

void DeleteReceipt(int32_t receipt_id, TDataSetErrorEvent edit_error,
                   const std::string& session_name, const std::string& database_name) {
  DeleteDocument(kReceiptDocument, receipt_id, std::move(edit_error), session_name, database_name);
}

void DeleteAdjustment(int32_t adjustment_id, TDataSetErrorEvent edit_error,
                      const std::string& session_name, const std::string& database_name) {
  DeleteDocument(kAdjustmentDocument, adjustment_id, std::move(edit_error), session_name,
                 database_name);
}

// Key 3 with Yes on WarehouseID and Posted gives "(WarehouseID = 3) AND (Posted = true)"; key 0
// with No gives "(Posted = false)" alone. A negative key counts as no key, like 0.
std::string KeyAndFlagFilterText(const char* key_field, int32_t key, const char* flag_field,
                                 TPostedChoice flag) {
  std::string text;
  if (key > 0) text = "(" + std::string(key_field) + " = " + std::to_string(key) + ")";
  if (flag != TPostedChoice::All) {
    if (!text.empty()) text += " AND ";
    text += "(" + std::string(flag_field) + (flag == TPostedChoice::Yes ? " = true)" : " = false)");
  }
  return text;
}

// Both IReceipt and IAdjust have these two fields, so one text serves either list and can follow
// "WHERE" in its printed report.
std::string StockDocumentsFilterText(int32_t warehouse_id, TPostedChoice posted) {
  return KeyAndFlagFilterText("WarehouseID", warehouse_id, "Posted", posted);
}

std::string ReceiptNotFoundText(const std::string& receipt_no) {
  return "Receipt '" + receipt_no + "' not found";
}

}  // namespace kt7
