// The runs that post stock documents: receipts and adjustments.
//
// The receipt run carries every waiting (unposted) inventory receipt into
// stock: for each line it appends a "PO Receipt" row to IHist, recomputes
// the item's weighted-average cost over all warehouses and adds the
// quantity to the balance of the receipt's warehouse (stock_movement.h).
// The adjustment run is its twin without vendor, currency and cost: an
// "Adjust" row per line and the signed quantity (empty counts as 0) added
// to the balance. Neither writes ledger entries or checks a period: the
// editors check the period when a document is stored.
//
// The waiting documents are counted when the run is made (receipts whose
// vendor no longer exists are not among them). The run then locks its
// tables whole, in order (IReceipt, IBalance, Item; or IAdjust, IBalance),
// reads the waiting documents again under the locks, and posts each one in
// one engine transaction: marking it posted, its history rows, balances
// and costs land together or not at all. A document found already posted
// once its row is locked and re-read (another user's run got there first)
// is skipped, so none is ever posted twice. An error stops the run at that
// document (rolled back, still waiting); the ones before it stay posted.
//
// No window here: the posting dialogs ask the questions through the
// callbacks. Used by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/batch_posting.h"
#include "app/common/company_names.h"
#include "app/common/jv_posting.h"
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

struct TStockPostResult {
  int Posted = 0;   // documents posted by this run
  int Skipped = 0;  // found posted (or gone) once locked
};
using TReceiptPostResult = TStockPostResult;

// Which documents a run posts.
enum class TStockDocument { Receipts, Adjustments };

class TStockPostingRun {
 public:
  // Counts the waiting documents now; nothing is locked.
  TStockPostingRun(TStockDocument kind, const std::string& session_name,
                   const std::string& database_name);
  ~TStockPostingRun();
  TStockPostingRun(const TStockPostingRun&) = delete;
  TStockPostingRun& operator=(const TStockPostingRun&) = delete;

  // The count taken when the run was made.
  int WaitingCount() const { return count_; }

  // Locks the run's tables in order, asking `retry` with "Unable to lock
  // Receipts table..." (or "Adjustments"), "... Item Balance table..." and,
  // for receipts, "... Item table..." on each refusal. A final refusal
  // releases the locks taken before the engine's error passes on.
  void LockTables(const TLockRetryQuestion& retry);
  bool Locked() const { return locked_; }

  // Posts the documents waiting now. `progress` is called after each one
  // with the count done. Requires: LockTables succeeded. Whatever happens
  // the tables are flushed, unlocked and closed before this returns or
  // raises; the first error passes on after that.
  TStockPostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed document row when it goes into edit (the
  // program's edit-error handler, which asks to try again).
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each document's transaction after its row is
  // marked (seq 0) and after each line is applied (its Seq); a throw
  // injects a failure there.
  std::function<void(int32_t document_id, int32_t seq)> OnStep;

 private:
  struct TWaiting {
    int32_t DocumentID;
    double Rate;  // the receipt vendor's currency rate; 0 without a currency
  };
  std::vector<TWaiting> ReadWaiting();
  bool PostDocument(const TWaiting& document);
  // A receipt line's cost step: the item's new average, when it has one.
  void UpdateCost(int32_t item_id, double quantity, Currency unit_cost);

  TStockDocument kind_;
  const char* id_field_;  // "ReceiptID" or "AdjustmentID"
  std::unique_ptr<TComponent> owner_;
  TMOVARIQuery* query_;
  TMOVARITable* header_;  // IReceipt or IAdjust
  TMOVARITable* lines_;   // IRecDet or IAdjDet
  TMOVARITable* hist_;
  TMOVARITable* balance_;
  TMOVARITable* item_;  // receipts only
  TMOVARITable* currency_;
  int count_ = 0;
  bool locked_ = false;
  // The locks, their release and the end step; made by LockTables.
  std::unique_ptr<TBatchPosting> batch_;
};

// The receipt run.
class TReceiptPostingRun : public TStockPostingRun {
 public:
  explicit TReceiptPostingRun(const std::string& session_name = kCompanySessionName,
                              const std::string& database_name = kCompanyDatabaseName)
      : TStockPostingRun(TStockDocument::Receipts, session_name, database_name) {}
};

// The adjustment run.
class TAdjustmentPostingRun : public TStockPostingRun {
 public:
  explicit TAdjustmentPostingRun(const std::string& session_name = kCompanySessionName,
                                 const std::string& database_name = kCompanyDatabaseName)
      : TStockPostingRun(TStockDocument::Adjustments, session_name, database_name) {}
};

}  // namespace kt7
