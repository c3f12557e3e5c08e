// The receivable invoice posting run: carries every printed, unposted
// invoice into the customer's running balance (CBalance), the stock records
// of its stocked lines (IHist, IBalance, through the stock-movement
// routine) and one waiting journal voucher ("AR" "Inv", numbered through
// JVCtl), and marks it posted at the currency's current rate.
//
// The waiting invoices are counted when the run is made; the run then takes
// JVCtl and locks ARInv, CBalance and IBalance whole, in that order (the
// batch posting pattern, batch_posting.h), selects the invoices again and
// posts each one in one engine transaction: a rolled-back invoice stays
// unposted with nothing written for it. An invoice found posted (or no
// longer printed, or gone) once re-read under the lock is skipped, so no
// invoice is ever posted twice. An invoice whose conversion leaves an
// exchange difference while its currency has no gain/loss exchange account
// is refused (rolled back, still waiting; voucher posting could not carry
// that line), its refusal is reported and the run goes on. An error stops
// the run at that invoice; the invoices before it stay posted. The run
// checks no period, balance or other account: the voucher takes the
// invoice's year and period, and a line whose account is empty is written
// with an empty account.
//
// Voucher lines per invoice, in order: per invoice line its sales line
// (minus the converted extended amount; a task line on its task type's
// sales account, an item line on the item's sales posting key) followed,
// for a stocked item with both a cost-of-goods and an inventory account and
// a cost other than 0, by cost of goods (+cost) and inventory (−cost); then
// tax 1 and tax 2 (minus the converted taxes, when not 0); the receivable
// line (+the invoice amount, unconverted, on the currency's receivables
// account); and, when not 0, the exchange difference (the sum of the
// per-line conversion differences) on the currency's exchange account. The
// cost is never converted. JVAmount is the sum of the positive lines.
//
// No window here: TfrmARInvoicesPost asks the questions. Used by the thread
// that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/batch_posting.h"
#include "app/common/company_names.h"
#include "platform/core/component.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARIQuery;
class TMOVARITable;

// The waiting invoices: printed and not posted, in the order the query
// returns them.
inline constexpr char kARInvoicesToPostSQL[] =
    "SELECT I.* FROM ARInv I\nWHERE (I.Posted = false) and (I.Printed = true)";

struct TARPostResult {
  int Posted = 0;                     // invoices posted by this run
  int Skipped = 0;                    // found posted, unprinted or gone once locked
  std::vector<std::string> Refusals;  // invoices left waiting, one message each
};

class TARInvoicePostingRun {
 public:
  // Counts the waiting invoices now; nothing is locked.
  explicit TARInvoicePostingRun(const std::string& session_name = kCompanySessionName,
                                const std::string& database_name = kCompanyDatabaseName);
  ~TARInvoicePostingRun();
  TARInvoicePostingRun(const TARInvoicePostingRun&) = delete;
  TARInvoicePostingRun& operator=(const TARInvoicePostingRun&) = delete;

  int WaitingCount() const { return waiting_count_; }

  // Takes JVCtl exclusively, then locks ARInv, CBalance and IBalance,
  // asking `retry` with the message of each refusal. Cancel releases the
  // locks taken and lets the engine's error pass on.
  void Lock(const TLockRetryQuestion& retry);

  // Posts the invoices waiting now. `progress` is called after each with
  // the count done and the count selected. Requires: Lock succeeded.
  // Whatever happens the tables are flushed, unlocked and closed before
  // this returns or raises; the first error passes on after that.
  TARPostResult Post(const std::function<void(int done, int total)>& progress = {});

  // Handles a locked or changed invoice row when it goes into edit (the
  // program's edit-error handler).
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each invoice's transaction after each of its
  // steps ("posted", "balance", "voucher", "stock"); a throw injects a
  // failure there.
  std::function<void(int32_t invoice_id, const char* step)> OnStep;

 private:
  struct TCurrencyInfo;
  struct TItemInfo;
  TPostOutcome PostInvoice(int32_t invoice_id, TARPostResult& result);
  const TCurrencyInfo& CurrencyOf(int32_t id);
  const TItemInfo* ItemOf(int32_t id);
  Variant TaskSalesAccount(int32_t task_id);
  Variant TaxAccount(int32_t tax_id);

  std::string session_name_, database_name_;
  std::unique_ptr<TComponent> owner_;
  TBatchPosting batch_;
  TMOVARIQuery* query_;
  TMOVARITable *inv_, *det_, *cbal_, *jv_, *jvdet_, *hist_, *ibal_;
  TMOVARITable *currency_, *tax_, *item_, *item_type_, *task_, *task_type_;
  int waiting_count_ = 0;
  // Lookups read once per run, as they stand when the run starts.
  std::unordered_map<int32_t, std::unique_ptr<TCurrencyInfo>> currencies_;
  std::unordered_map<int32_t, std::unique_ptr<TItemInfo>> items_;  // null: no such item
  std::unordered_map<int32_t, Variant> task_accounts_, tax_accounts_;
};

}  // namespace kt7
