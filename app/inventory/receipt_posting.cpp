// The stock document posting runs (see receipt_posting.h). Relies on the table
// components for record and table locks, on the database component's
// transaction for the all-or-nothing of each receipt, and on the one
// stock-movement routine for history rows and balances.
#include "app/inventory/receipt_posting.h"

#include <cmath>
#include <unordered_map>

#include "app/common/company_tables.h"
#include "app/common/stock_movement.h"
#include "app/shell/app_helpers.h"
#include "app/shell/currency_convert.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Posts waiting stock documents, each in its own transaction that marks the header as posted and
// records the lines as stock movements. The constructor counts what waits; LockTables must then
// succeed before Post, which reads the waiting list again, passes each entry to PostDocument and
// ends the lock batch whether it returns or throws. For receipts, UpdateCost averages a line's
// cost into the item before the line's movement is posted. The steps share one set of table
// components, so a range or an edit left behind by one would affect the next.
const std::vector<std::string> kReceiptTables = {"IReceipt.DAT", "IHist.DAT", "IBalance.DAT",
                                                 "Item.DAT"};
// Item is absent because only receipts change a cost. Neither list names a line table, since
// posting only reads the lines.
const std::vector<std::string> kAdjustmentTables = {"IAdjust.DAT", "IHist.DAT", "IBalance.DAT"};

// Quantities this close to zero count as none.
constexpr double kNoQuantity = 0.000001;

}  // namespace

// Rounds after scaling, as a bare cast would drop a whole unit from a product that falls just
// short of an integer. For example 0.03125 scales to 312.5 and gives 312, which is 0.0312.
Currency CurrencyFromFloat(double amount) {
  // The default rounding mode sends a halfway value to the even neighbour.
  return Currency::FromRaw(static_cast<int64_t>(std::nearbyint(amount * Currency::kScale)));
}

// Averages by value: 10 on hand at 2.00 plus 5 received at 3.00 is 35.00 over 15, or 2.3333,
// stored as 2.33. Without earlier stock or an earlier cost, the receipt's own cost is returned as
// it is, not rounded to cents. An empty result tells the caller to leave the cost alone.
std::optional<Currency> NewWgtAvgCost(double old_qty, Currency current, double received,
                                      Currency unit_cost) {
  const double new_qty = received + old_qty;
  if (new_qty <= kNoQuantity) return std::nullopt;
  if (old_qty <= kNoQuantity || current.ToDouble() <= kNoQuantity) return unit_cost;
  const Currency old_value = CurrencyFromFloat(current.ToDouble() * old_qty);
  const Currency new_value =
      CurrencyFromFloat(received * unit_cost.ToDouble() + old_value.ToDouble());
  // A negative receipt can use up the whole value while stock remains: 10 at 2.00 less 5 at 5.00
  // leaves -5.00, which gives no usable average.
  if (new_value.value <= 0) return std::nullopt;
  const long double cents = RoundHalfAwayFromZero(new_value.ToDouble() / new_qty * 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * 100);
}

// Receipt 1042 on order 77 reads "Receipt: 1042   PO: 77"; without an order the text ends after
// the receipt number.
std::string ReceiptHistoryText(const std::string& receipt_no, const std::string& po_no) {
  std::string text = "Receipt: " + receipt_no;
  if (!po_no.empty()) text += "   PO: " + po_no;
  return text;
}

TStockPostingRun::TStockPostingRun(TStockDocument kind, const std::string& session_name,
                                   const std::string& database_name)
    : kind_(kind),
      id_field_(kind == TStockDocument::Receipts ? "ReceiptID" : "AdjustmentID"),
      owner_(std::make_unique<TComponent>()),
      query_(new TMOVARIQuery(owner_.get())),
      header_(NewCompanyTable(owner_.get(),
                              kind == TStockDocument::Receipts ? "IReceipt" : "IAdjust",
                              session_name, database_name)),
      lines_(NewCompanyTable(owner_.get(), kind == TStockDocument::Receipts ? "IRecDet" : "IAdjDet",
                             session_name, database_name)),
      hist_(NewCompanyTable(owner_.get(), "IHist", session_name, database_name)),
      balance_(NewCompanyTable(owner_.get(), "IBalance", session_name, database_name)),
      item_(NewCompanyTable(owner_.get(), "Item", session_name, database_name)),
      currency_(NewCompanyTable(owner_.get(), "Currency", session_name, database_name)) {
  query_->SetSessionName(session_name);
  query_->SetDatabaseName(database_name);
  if (kind_ == TStockDocument::Receipts) {
    // The inner join brings in the vendor's currency for ReadWaiting, and also means that a
    // receipt without a matching vendor row is neither counted nor posted.
    query_->SQL().Add(
        "SELECT I.*, V.CurrencyID FROM IReceipt I INNER JOIN Vendor V ON I.VendorID = V.VendorID");
    query_->SQL().Add("WHERE I.Posted = false");
  } else {
    query_->SQL().Add("SELECT * FROM IAdjust");
    query_->SQL().Add("WHERE Posted = false");
  }
  query_->Open();
  // A snapshot taken without locks. The query is closed but keeps its text, so ReadWaiting can
  // open it again for the current rows.
  count_ = query_->RecordCount();
  query_->Close();
}

TStockPostingRun::~TStockPostingRun() = default;

void TStockPostingRun::SetEditError(TDataSetErrorEvent handler) {
  header_->OnEditError = std::move(handler);
}

void TStockPostingRun::LockTables(const TLockRetryQuestion& retry) {
  const bool receipts = kind_ == TStockDocument::Receipts;
  batch_ = std::make_unique<TBatchPosting>();
  try {
    batch_->Lock(*header_, TableLockRefusedMessage(receipts ? "Receipts" : "Adjustments"), retry);
    batch_->Lock(*balance_, TableLockRefusedMessage("Item Balance"), retry);
    if (receipts) batch_->Lock(*item_, TableLockRefusedMessage("Item"), retry);
  } catch (...) {
    // A refusal of a later lock must not leave the batch open with the earlier ones, so it ends
    // before the error goes on to the caller.
    batch_->End();
    throw;
  }
  batch_->Track(*hist_);
  batch_->Track(*lines_);
  locked_ = true;
}

// Copies the ids and rates out and closes the query, so posting does not walk a result set whose
// rows it is changing. A missing currency, or one without a rate, yields a rate of 0; adjustments
// carry 0 too and never use it.
std::vector<TStockPostingRun::TWaiting> TStockPostingRun::ReadWaiting() {
  std::unordered_map<int32_t, double> rates;
  if (kind_ == TStockDocument::Receipts) {
    currency_->Open();
    currency_->Refresh();
    TField* currency_id = currency_->FieldByName("CurrencyID");
    TField* rate = currency_->FieldByName("ExchangeRate");
    for (currency_->First(); !currency_->Eof(); currency_->Next())
      rates[currency_id->AsInteger()] = rate->IsNull() ? 0 : rate->AsFloat();
    currency_->Close();
  }

  std::vector<TWaiting> waiting;
  query_->Open();
  TField* id = query_->FieldByName(id_field_);
  TField* vendor_currency =
      kind_ == TStockDocument::Receipts ? query_->FieldByName("CurrencyID") : nullptr;
  for (query_->First(); !query_->Eof(); query_->Next()) {
    double r = 0;
    if (vendor_currency != nullptr && !vendor_currency->IsNull()) {
      auto found = rates.find(vendor_currency->AsInteger());
      if (found != rates.end()) r = found->second;
    }
    waiting.push_back({id->AsInteger(), r});
  }
  query_->Close();
  return waiting;
}

// Needs the batch that LockTables creates. A failure stops the run and its counts are lost to the
// caller, but documents committed before it stay posted.
TStockPostResult TStockPostingRun::Post(const std::function<void(int done)>& progress) {
  TStockPostResult result;
  try {
    hist_->Open();
    lines_->Open();
    balance_->Refresh();
    header_->Refresh();
    if (item_->Active()) item_->Refresh();
    // Read again under the locks: what waits now is what this run posts.
    const std::vector<TWaiting> waiting = ReadWaiting();
    int done = 0;
    for (const TWaiting& document : waiting) {
      if (PostDocument(document))
        ++result.Posted;
      else
        ++result.Skipped;
      // Skipped documents advance the progress as well.
      if (progress) progress(++done);
    }
  } catch (...) {
    batch_->End();
    locked_ = false;
    throw;
  }
  batch_->End();
  locked_ = false;
  return result;
}

// Must run before the line's movement is posted, because the old quantity is summed from the
// balances. With 10 on hand and two lines of 5 and 3 for the same item, the second line averages
// against 15.
void TStockPostingRun::UpdateCost(int32_t item_id, double quantity, Currency unit_cost) {
  // The item's stock over every warehouse before this line.
  TField* balance_qty = balance_->FieldByName("QtyOnHand");
  double old_qty = 0;
  balance_->SetRange({item_id}, {item_id});
  for (balance_->First(); !balance_->Eof(); balance_->Next())
    if (!balance_qty->IsNull()) old_qty += balance_qty->AsFloat();
  balance_->CancelRange();

  // Whatever its costing method; a deleted item keeps only history and
  // balance.
  if (quantity + old_qty <= kNoQuantity || !item_->FindKey({item_id})) return;
  TField* item_cost = item_->FieldByName("WgtAvgCost");
  const Currency current = item_cost->IsNull() ? Currency() : item_cost->AsCurrency();
  if (std::optional<Currency> cost = NewWgtAvgCost(old_qty, current, quantity, unit_cost)) {
    item_->Edit();
    item_cost->SetAsCurrency(*cost);
    item_->Post();
  }
}

bool TStockPostingRun::PostDocument(const TWaiting& document) {
  const bool receipts = kind_ == TStockDocument::Receipts;
  TMOVARIDatabase* database = header_->Database();
  database->StartTransaction(receipts ? &kReceiptTables : &kAdjustmentTables);
  try {
    // Locked and re-read: another user's run may have posted it (or the
    // document may be gone) since the waiting list was read.
    if (!header_->FindKey({document.DocumentID})) {
      // Nothing has changed yet, but the transaction has to end before the next document starts
      // its own.
      database->Rollback();
      return false;
    }
    header_->Edit();
    TField* posted = header_->FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) {
      header_->Cancel();
      database->Rollback();
      return false;
    }
    // Marked before the lines are posted; the shared transaction takes the mark back if a line
    // fails.
    posted->SetAsBoolean(true);
    header_->Post();
    if (OnStep) OnStep(document.DocumentID, 0);

    TStockMovement movement;
    movement.WarehouseID = header_->FieldByName("WarehouseID")->AsInteger();
    movement.GLYear = header_->FieldByName("GLYear")->AsInteger();
    movement.GLPeriod = header_->FieldByName("GLPeriod")->AsInteger();
    if (receipts) {
      movement.TransType = ttPOReceipt;
      movement.TransDate = header_->FieldByName("ReceiptDate")->AsDateTime();
      movement.TransDescription =
          ReceiptHistoryText(header_->FieldByName("ReceiptNo")->AsString(),
                             header_->FieldByName("PurchaseOrderNo")->AsString());
    } else {
      movement.TransType = ttAdjust;
      movement.TransDate = header_->FieldByName("AdjDate")->AsDateTime();
      movement.TransDescription = header_->FieldByName("AdjDescription")->AsString();
    }
    movement.SourceID = document.DocumentID;

    TField* line_seq = lines_->FieldByName("Seq");
    TField* line_item = lines_->FieldByName("ItemID");
    TField* line_qty = lines_->FieldByName(receipts ? "QtyReceived" : "Quantity");
    TField* line_cost = receipts ? lines_->FieldByName("UnitCost") : nullptr;
    lines_->SetRange({document.DocumentID}, {document.DocumentID});
    for (lines_->First(); !lines_->Eof(); lines_->Next()) {
      movement.ItemID = line_item->IsNull() ? 0 : line_item->AsInteger();
      // An empty quantity moves nothing but is still recorded.
      movement.Quantity = line_qty->IsNull() ? 0 : line_qty->AsFloat();
      if (receipts) {
        const Currency unit_cost = ConvertToDomestic(
            line_cost->IsNull() ? Currency() : line_cost->AsCurrency(), document.Rate);
        movement.UnitCost = unit_cost;
        // Both the cost update and the movement use the cost in domestic currency, converted at
        // the vendor's rate.
        UpdateCost(movement.ItemID, movement.Quantity, unit_cost);
      }
      PostStockMovement(*hist_, *balance_, movement);
      if (OnStep) OnStep(document.DocumentID, line_seq->AsInteger());
    }
    lines_->CancelRange();
    database->Commit(true);
    return true;
  } catch (...) {
    // Pending edits are cancelled before the rollback, and the tables are refreshed only after it,
    // so that they show the restored rows. The ranges are lifted as well, since an exception can
    // leave either one set.
    for (TMOVARITable* t : {header_, hist_, balance_, item_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    // The check covers a failure that arrives when the transaction is no longer open.
    if (database->InTransaction()) database->Rollback();
    if (lines_->Active()) lines_->CancelRange();
    if (balance_->Active()) balance_->CancelRange();
    for (TMOVARITable* t : {header_, hist_, balance_, item_})
      if (t->Active()) t->Refresh();
    throw;
  }
}

}  // namespace kt7
