// The receipt posting run: carries every waiting (unposted) inventory
// receipt into stock. For each receipt line it appends a "PO Receipt" row to
// IHist, recomputes the item's weighted-average cost over all warehouses
// and adds the quantity to the balance of the receipt's warehouse
// (stock_movement.h). No ledger entry is written and no period is checked:
// the editor checks the period when a receipt is stored.
//
// The waiting receipts are counted when the run is made (receipts whose
// vendor no longer exists are not among them). The run then locks IReceipt,
// IBalance and Item whole, in that order, reads the waiting receipts again
// under the locks, and posts each receipt in one engine transaction:
// marking it posted, its history rows, balances and costs land together or
// not at all. A receipt found already posted once its row is locked and
// re-read (another user's run got there first) is skipped, so no receipt is
// ever posted twice. An error stops the run at that receipt (rolled back,
// still waiting); the receipts before it stay posted.
//
// No window here: the dialog TfrmInvReceiptsPost asks the questions through
// the callbacks. Used by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ledger/batch_posting.h"
#include "app/ledger/jv_posting.h"
#include "app/shell/company_create.h"
#include "platform/core/component.h"
#include "platform/core/currency.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARIQuery;
class TMOVARITable;

// A float amount as money: the nearest 1/10,000, a halfway value to the
// even count.
Currency CurrencyFromFloat(double amount);

// The item's weighted-average cost after a receipt line, or nothing when it
// stays as it is. `old_qty` is the item's stock over all warehouses before
// the line, `current` its WgtAvgCost, `unit_cost` the line's domestic unit
// cost. With no stock before (or no cost yet) the line's cost becomes the
// cost; otherwise the stock's value plus the line's value over the new
// quantity, rounded to cents half away from zero. Stock that ends at or
// below nothing, or a value that does, leaves the cost alone.
std::optional<Currency> NewWgtAvgCost(double old_qty, Currency current, double received,
                                      Currency unit_cost);

// The history text of a receipt's lines: "Receipt: " and the number, then
// "   PO: " and the purchase order number when there is one.
std::string ReceiptHistoryText(const std::string& receipt_no, const std::string& po_no);

struct TReceiptPostResult {
  int Posted = 0;   // receipts posted by this run
  int Skipped = 0;  // found posted (or gone) once locked
};

class TReceiptPostingRun {
 public:
  // Counts the waiting receipts now; nothing is locked.
  explicit TReceiptPostingRun(const std::string& session_name = kCompanySessionName,
                              const std::string& database_name = kCompanyDatabaseName);
  ~TReceiptPostingRun();
  TReceiptPostingRun(const TReceiptPostingRun&) = delete;
  TReceiptPostingRun& operator=(const TReceiptPostingRun&) = delete;

  // The count taken when the run was made.
  int WaitingCount() const { return count_; }

  // Locks IReceipt, IBalance, then Item, asking `retry` with "Unable to
  // lock Receipts table...", "... Item Balance table..." or "... Item
  // table..." on each refusal. A final refusal releases the locks taken
  // before the engine's error passes on. True once all three are held.
  void LockTables(const TLockRetryQuestion& retry);
  bool Locked() const { return locked_; }

  // Posts the receipts waiting now. `progress` is called after each receipt
  // with the count done. Requires: LockTables succeeded. Whatever happens
  // the tables are flushed, unlocked and closed before this returns or
  // raises; the first error passes on after that.
  TReceiptPostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed receipt row when it goes into edit (the
  // program's edit-error handler, which asks to try again).
  void SetReceiptEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each receipt's transaction after its row is
  // marked (seq 0) and after each line is applied (its Seq); a throw
  // injects a failure there.
  std::function<void(int32_t receipt_id, int32_t seq)> OnStep;

 private:
  struct TWaiting {
    int32_t ReceiptID;
    double Rate;  // the vendor's currency rate; 0 without a currency
  };
  std::vector<TWaiting> ReadWaiting();
  bool PostReceipt(const TWaiting& receipt);

  std::unique_ptr<TComponent> owner_;
  TMOVARIQuery* query_;
  TMOVARITable* receipt_;
  TMOVARITable* recdet_;
  TMOVARITable* hist_;
  TMOVARITable* balance_;
  TMOVARITable* item_;
  TMOVARITable* currency_;
  int count_ = 0;
  bool locked_ = false;
  // The locks, their release and the end step; made by LockTables.
  std::unique_ptr<TBatchPosting> batch_;
};

}  // namespace kt7
