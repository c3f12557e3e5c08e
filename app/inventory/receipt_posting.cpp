// The receipt posting run (see receipt_posting.h). Relies on the table
// components for record and table locks, on the database component's
// transaction for the all-or-nothing of each receipt, and on the one
// stock-movement routine for history rows and balances.
#include "app/inventory/receipt_posting.h"

#include <cmath>
#include <unordered_map>

#include "app/inventory/stock_movement.h"
#include "app/ledger/ledger_rows.h"
#include "app/shell/app_helpers.h"
#include "app/shell/currency_convert.h"
#include "engine/access/components/movari_database.h"
#include "engine/access/components/movari_query.h"
#include "engine/access/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

const std::vector<std::string> kReceiptTables = {"IReceipt.DAT", "IHist.DAT", "IBalance.DAT",
                                                 "Item.DAT"};

// Quantities this close to zero count as none.
constexpr double kNoQuantity = 0.000001;

}  // namespace

Currency CurrencyFromFloat(double amount) {
  // The default rounding mode sends a halfway value to the even neighbour.
  return Currency::FromRaw(static_cast<int64_t>(std::nearbyint(amount * Currency::kScale)));
}

std::optional<Currency> NewWgtAvgCost(double old_qty, Currency current, double received,
                                      Currency unit_cost) {
  const double new_qty = received + old_qty;
  if (new_qty <= kNoQuantity) return std::nullopt;
  if (old_qty <= kNoQuantity || current.ToDouble() <= kNoQuantity) return unit_cost;
  const Currency old_value = CurrencyFromFloat(current.ToDouble() * old_qty);
  const Currency new_value =
      CurrencyFromFloat(received * unit_cost.ToDouble() + old_value.ToDouble());
  if (new_value.value <= 0) return std::nullopt;
  const long double cents = RoundHalfAwayFromZero(new_value.ToDouble() / new_qty * 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * 100);
}

std::string ReceiptHistoryText(const std::string& receipt_no, const std::string& po_no) {
  std::string text = "Receipt: " + receipt_no;
  if (!po_no.empty()) text += "   PO: " + po_no;
  return text;
}

TReceiptPostingRun::TReceiptPostingRun(const std::string& session_name,
                                       const std::string& database_name)
    : owner_(std::make_unique<TComponent>()),
      query_(new TMOVARIQuery(owner_.get())),
      receipt_(NewCompanyTable(owner_.get(), "IReceipt", session_name, database_name)),
      recdet_(NewCompanyTable(owner_.get(), "IRecDet", session_name, database_name)),
      hist_(NewCompanyTable(owner_.get(), "IHist", session_name, database_name)),
      balance_(NewCompanyTable(owner_.get(), "IBalance", session_name, database_name)),
      item_(NewCompanyTable(owner_.get(), "Item", session_name, database_name)),
      currency_(NewCompanyTable(owner_.get(), "Currency", session_name, database_name)) {
  query_->SetSessionName(session_name);
  query_->SetDatabaseName(database_name);
  query_->SQL().Add(
      "SELECT I.*, V.CurrencyID FROM IReceipt I INNER JOIN Vendor V ON I.VendorID = V.VendorID");
  query_->SQL().Add("WHERE I.Posted = false");
  query_->Open();
  count_ = query_->RecordCount();
  query_->Close();
}

TReceiptPostingRun::~TReceiptPostingRun() = default;

void TReceiptPostingRun::SetReceiptEditError(TDataSetErrorEvent handler) {
  receipt_->OnEditError = std::move(handler);
}

void TReceiptPostingRun::LockTables(const TLockRetryQuestion& retry) {
  batch_ = std::make_unique<TBatchPosting>();
  try {
    batch_->Lock(*receipt_, TableLockRefusedMessage("Receipts"), retry);
    batch_->Lock(*balance_, TableLockRefusedMessage("Item Balance"), retry);
    batch_->Lock(*item_, TableLockRefusedMessage("Item"), retry);
  } catch (...) {
    batch_->End();
    throw;
  }
  batch_->Track(*hist_);
  batch_->Track(*recdet_);
  locked_ = true;
}

std::vector<TReceiptPostingRun::TWaiting> TReceiptPostingRun::ReadWaiting() {
  std::unordered_map<int32_t, double> rates;
  currency_->Open();
  currency_->Refresh();
  TField* currency_id = currency_->FieldByName("CurrencyID");
  TField* rate = currency_->FieldByName("ExchangeRate");
  for (currency_->First(); !currency_->Eof(); currency_->Next())
    rates[currency_id->AsInteger()] = rate->IsNull() ? 0 : rate->AsFloat();
  currency_->Close();

  std::vector<TWaiting> waiting;
  query_->Open();
  TField* id = query_->FieldByName("ReceiptID");
  TField* vendor_currency = query_->FieldByName("CurrencyID");
  for (query_->First(); !query_->Eof(); query_->Next()) {
    double r = 0;
    if (!vendor_currency->IsNull()) {
      auto found = rates.find(vendor_currency->AsInteger());
      if (found != rates.end()) r = found->second;
    }
    waiting.push_back({id->AsInteger(), r});
  }
  query_->Close();
  return waiting;
}

TReceiptPostResult TReceiptPostingRun::Post(const std::function<void(int done)>& progress) {
  TReceiptPostResult result;
  try {
    hist_->Open();
    recdet_->Open();
    balance_->Refresh();
    receipt_->Refresh();
    item_->Refresh();
    // Read again under the locks: what waits now is what this run posts.
    const std::vector<TWaiting> waiting = ReadWaiting();
    int done = 0;
    for (const TWaiting& receipt : waiting) {
      if (PostReceipt(receipt))
        ++result.Posted;
      else
        ++result.Skipped;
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

bool TReceiptPostingRun::PostReceipt(const TWaiting& receipt) {
  TMOVARIDatabase* database = receipt_->Database();
  database->StartTransaction(&kReceiptTables);
  try {
    // Locked and re-read: another user's run may have posted it (or the
    // receipt may be gone) since the waiting list was read.
    if (!receipt_->FindKey({receipt.ReceiptID})) {
      database->Rollback();
      return false;
    }
    receipt_->Edit();
    TField* posted = receipt_->FieldByName("Posted");
    if (!posted->IsNull() && posted->AsBoolean()) {
      receipt_->Cancel();
      database->Rollback();
      return false;
    }
    posted->SetAsBoolean(true);
    receipt_->Post();
    if (OnStep) OnStep(receipt.ReceiptID, 0);

    TStockMovement movement;
    movement.WarehouseID = receipt_->FieldByName("WarehouseID")->AsInteger();
    movement.GLYear = receipt_->FieldByName("GLYear")->AsInteger();
    movement.GLPeriod = receipt_->FieldByName("GLPeriod")->AsInteger();
    movement.TransType = ttPOReceipt;
    movement.TransDate = receipt_->FieldByName("ReceiptDate")->AsDateTime();
    movement.TransDescription =
        ReceiptHistoryText(receipt_->FieldByName("ReceiptNo")->AsString(),
                           receipt_->FieldByName("PurchaseOrderNo")->AsString());
    movement.SourceID = receipt.ReceiptID;

    TField* line_seq = recdet_->FieldByName("Seq");
    TField* line_item = recdet_->FieldByName("ItemID");
    TField* line_qty = recdet_->FieldByName("QtyReceived");
    TField* line_cost = recdet_->FieldByName("UnitCost");
    TField* balance_qty = balance_->FieldByName("QtyOnHand");
    TField* item_cost = item_->FieldByName("WgtAvgCost");
    recdet_->SetRange({receipt.ReceiptID}, {receipt.ReceiptID});
    for (recdet_->First(); !recdet_->Eof(); recdet_->Next()) {
      movement.ItemID = line_item->IsNull() ? 0 : line_item->AsInteger();
      movement.Quantity = line_qty->IsNull() ? 0 : line_qty->AsFloat();
      const Currency unit_cost = ConvertToDomestic(
          line_cost->IsNull() ? Currency() : line_cost->AsCurrency(), receipt.Rate);
      movement.UnitCost = unit_cost;

      // The item's stock over every warehouse before this line.
      double old_qty = 0;
      balance_->SetRange({movement.ItemID}, {movement.ItemID});
      for (balance_->First(); !balance_->Eof(); balance_->Next())
        if (!balance_qty->IsNull()) old_qty += balance_qty->AsFloat();
      balance_->CancelRange();

      // Whatever its costing method; a deleted item keeps only history and
      // balance.
      if (movement.Quantity + old_qty > kNoQuantity && item_->FindKey({movement.ItemID})) {
        const Currency current = item_cost->IsNull() ? Currency() : item_cost->AsCurrency();
        if (std::optional<Currency> cost =
                NewWgtAvgCost(old_qty, current, movement.Quantity, unit_cost)) {
          item_->Edit();
          item_cost->SetAsCurrency(*cost);
          item_->Post();
        }
      }

      PostStockMovement(*hist_, *balance_, movement);
      if (OnStep) OnStep(receipt.ReceiptID, line_seq->AsInteger());
    }
    recdet_->CancelRange();
    database->Commit(false);
    return true;
  } catch (...) {
    for (TMOVARITable* t : {receipt_, hist_, balance_, item_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    if (database->InTransaction()) database->Rollback();
    if (recdet_->Active()) recdet_->CancelRange();
    if (balance_->Active()) balance_->CancelRange();
    for (TMOVARITable* t : {receipt_, hist_, balance_, item_})
      if (t->Active()) t->Refresh();
    throw;
  }
}

}  // namespace kt7
