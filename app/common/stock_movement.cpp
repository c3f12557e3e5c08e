// The stock-movement routine over the dataset framework's table components.
// Knows nothing of documents or windows; the posting runs own the
// transaction and the locks.
#include "app/common/stock_movement.h"

#include <stdexcept>

#include "engine/access/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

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

void PostStockMovement(TDataSet& history, TMOVARITable& balance, const TStockMovement& movement) {
  const char* link = StockLinkField(movement.TransType);
  if (link == nullptr)
    throw std::invalid_argument("stock movements are written only for types 1 to 3");

  history.Append();
  try {
    history.FieldByName("ItemID")->SetAsInteger(movement.ItemID);
    history.FieldByName("WarehouseID")->SetAsInteger(movement.WarehouseID);
    history.FieldByName("GLYear")->SetAsInteger(movement.GLYear);
    history.FieldByName("GLPeriod")->SetAsInteger(movement.GLPeriod);
    history.FieldByName("TransType")->SetAsInteger(movement.TransType);
    history.FieldByName("TransDate")->SetAsDateTime(movement.TransDate);
    history.FieldByName("Quantity")->SetAsFloat(movement.Quantity);
    if (movement.UnitCost) history.FieldByName("UnitCost")->SetAsCurrency(*movement.UnitCost);
    history.FieldByName("TransDescription")->SetAsString(movement.TransDescription);
    history.FieldByName(link)->SetAsInteger(movement.SourceID);
    history.Post();
  } catch (...) {
    history.Cancel();
    throw;
  }

  const double change = StockChange(movement);
  try {
    if (balance.FindKey({movement.ItemID, movement.WarehouseID})) {
      TField* qty = balance.FieldByName("QtyOnHand");
      balance.Edit();
      qty->SetAsFloat(NewQtyOnHand(qty->AsFloat(), change));
    } else {
      balance.Append();
      balance.FieldByName("ItemID")->SetAsInteger(movement.ItemID);
      balance.FieldByName("WarehouseID")->SetAsInteger(movement.WarehouseID);
      balance.FieldByName("QtyOnHand")->SetAsFloat(NewQtyOnHand(std::nullopt, change));
    }
    balance.Post();
  } catch (...) {
    balance.Cancel();
    throw;
  }
}

}  // namespace kt7
