// The one routine that moves stock: receipt, adjustment and receivable
// invoice posting each call it once per document line. It appends the line's
// stock history row (IHist) and applies the line's change to the quantity on
// hand of its item and warehouse (IBalance) by the balance rule of
// stock_rules.h.
//
// Contract: the routine starts, commits and locks nothing. It runs inside
// the caller's engine transaction and under the caller's whole-table lock
// on IBalance (held by every posting run, so runs that move stock never
// overlap); a failure raises and leaves the rollback to the caller. No row
// of either table is ever changed back or deleted by a posting.
//
// Plain C++ (no Qt). Threads: the caller's, with its own table components.
#pragma once

#include <optional>
#include <string>

#include "app/common/stock_rules.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

class TDataSet;
class TMOVARITable;

// One posted document line, as its IHist row records it.
struct TStockMovement {
  int ItemID = 0;
  int WarehouseID = 0;  // the document's warehouse
  int GLYear = 0;
  int GLPeriod = 0;                  // 1 to 12
  TTransType TransType = ttAdjust;   // ttAdjust, ttSale or ttPOReceipt
  TDateTime TransDate = 0;           // the document's date
  double Quantity = 0;               // as on the line; a sale's positive quantity left stock
  std::optional<Currency> UnitCost;  // domestic unit cost of a receipt; empty otherwise
  std::string TransDescription;      // at most 50 characters
  int SourceID = 0;                  // the receipt, adjustment or invoice, into its link field
};

// What the movement does to the quantity on hand: minus the quantity of a
// sale, the quantity itself otherwise.
double StockChange(const TStockMovement& movement);

// The IHist field that links a row of `type` to its document: "ReceiptID",
// "AdjustmentID" or "ARInvoiceID"; nullptr for the imported types 4 and 5.
const char* StockLinkField(TTransType type);

// Appends the IHist row of `movement` to `history` and applies its change
// to `balance`. Requires: both open, in browse state, inside the caller's
// transaction and IBalance lock; `balance` on its primary index
// (ItemID;WarehouseID). A type other than 1 to 3 raises std::invalid_argument
// before anything is written.
void PostStockMovement(TDataSet& history, TMOVARITable& balance, const TStockMovement& movement);

}  // namespace kt7
