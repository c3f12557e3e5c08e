// The stock-movement routine over the dataset framework's table components.
// Knows nothing of documents or windows; the posting runs own the
// transaction and the locks.
#include "app/common/stock_movement.h"

#include <array>
#include <stdexcept>

#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"

namespace kt7 {

// Writes one history row for a movement and then folds its quantity into the balance row of the
// same item and warehouse. PostStockMovement first lets StockLinkField decide whether the type may
// be written, fills and posts the history row, and then passes the signed result of StockChange
// through NewQtyOnHand into the balance. Field lookups go through two caches that successive calls
// on a thread share. If the balance step fails, the history row is already posted, so the caller
// must roll back.
double StockChange(const TStockMovement& movement) {
  return movement.TransType == ttSale ? -movement.Quantity : movement.Quantity;
}

const char* StockLinkField(TTransType type) {
  switch (type) {
    case ttAdjust:
      return "AdjustmentID";
    case ttSale:
      return "ARInvoiceID";
    case ttPOReceipt:
      return "ReceiptID";
    default:
      return nullptr;
  }
}

namespace {

// The fields a movement writes, found once per field list (a run writes a
// movement per stocked line through the same two components).
enum THistoryField : size_t {
  hfItemID,
  hfWarehouseID,
  hfGLYear,
  hfGLPeriod,
  hfTransType,
  hfTransDate,
  hfQuantity,
  hfUnitCost,
  hfTransDescription,
  hfAdjustmentID,
  hfARInvoiceID,
  hfReceiptID,
  hfCount
};
// The enumerators above index this array, so both must keep the same order. A name left out would
// still compile and leave a null pointer at the end.
constexpr std::array<const char*, hfCount> kHistoryFieldNames = {
    "ItemID",   "WarehouseID", "GLYear",           "GLPeriod",     "TransType",   "TransDate",
    "Quantity", "UnitCost",    "TransDescription", "AdjustmentID", "ARInvoiceID", "ReceiptID"};

enum TBalanceField : size_t { bfItemID, bfWarehouseID, bfQtyOnHand };
constexpr std::array<const char*, 3> kBalanceFieldNames = {"ItemID", "WarehouseID", "QtyOnHand"};

thread_local TFieldCache<kHistoryFieldNames.size()> history_fields(kHistoryFieldNames);
thread_local TFieldCache<kBalanceFieldNames.size()> balance_fields(kBalanceFieldNames);

// The default branch would also take types 4 and 5, so this relies on the caller having refused
// them through StockLinkField.
size_t LinkField(TTransType type) {
  switch (type) {
    case ttAdjust:
      return hfAdjustmentID;
    case ttSale:
      return hfARInvoiceID;
    default:
      return hfReceiptID;
  }
}

}  // namespace

void PostStockMovement(TDataSet& history, TMOVARITable& balance, const TStockMovement& movement) {
  const char* link = StockLinkField(movement.TransType);
  // Checked before Append, so a refused type leaves both tables in browse state.
  if (link == nullptr)
    throw std::invalid_argument("stock movements are written only for types 1 to 3");

  TFieldCache<kHistoryFieldNames.size()>& h = history_fields;
  history.Append();
  try {
    h.Get(history, hfItemID)->SetAsInteger(movement.ItemID);
    h.Get(history, hfWarehouseID)->SetAsInteger(movement.WarehouseID);
    h.Get(history, hfGLYear)->SetAsInteger(movement.GLYear);
    h.Get(history, hfGLPeriod)->SetAsInteger(movement.GLPeriod);
    h.Get(history, hfTransType)->SetAsInteger(movement.TransType);
    h.Get(history, hfTransDate)->SetAsDateTime(movement.TransDate);
    // Stored with the sign of the line: a sale of 5 is recorded as 5 here, while the balance below
    // changes by -5.
    h.Get(history, hfQuantity)->SetAsFloat(movement.Quantity);
    if (movement.UnitCost) h.Get(history, hfUnitCost)->SetAsCurrency(*movement.UnitCost);
    h.Get(history, hfTransDescription)->SetAsString(movement.TransDescription);
    h.Get(history, LinkField(movement.TransType))->SetAsInteger(movement.SourceID);
    // Nothing of the row is read back: through a server it goes with the
    // next request.
    if (auto* table = dynamic_cast<TMOVARIDataSet*>(&history))
      table->PostWithoutWaiting();
    else
      history.Post();
  } catch (...) {
    // Drops the unfinished row, so the component does not stay in insert state for the caller's
    // rollback.
    history.Cancel();
    throw;
  }

  const double change = StockChange(movement);
  TFieldCache<kBalanceFieldNames.size()>& b = balance_fields;
  try {
    // The key values follow the index order, item before warehouse. False means the pair has no
    // balance row yet.
    if (balance.FindKeyAndEdit({movement.ItemID, movement.WarehouseID})) {
      TField* qty = b.Get(balance, bfQtyOnHand);
      // Rounding removes binary noise: 0.1 plus 0.2 gives 0.30000000000000004, which is stored as
      // 0.3.
      qty->SetAsFloat(NewQtyOnHand(qty->AsFloat(), change));
    } else {
      balance.Append();
      b.Get(balance, bfItemID)->SetAsInteger(movement.ItemID);
      b.Get(balance, bfWarehouseID)->SetAsInteger(movement.WarehouseID);
      // The empty old value marks a missing row, so a first sale of 5 starts the balance at -5.
      b.Get(balance, bfQtyOnHand)->SetAsFloat(NewQtyOnHand(std::nullopt, change));
    }
    balance.PostWithoutWaiting();
  } catch (...) {
    balance.Cancel();
    throw;
  }
}

}  // namespace kt7
