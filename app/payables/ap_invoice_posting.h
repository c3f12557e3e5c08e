// The payable invoice posting run: carries every waiting (unposted) invoice
// into its vendor's running balance (VBalance) and into one waiting journal
// voucher of source "AP", type "Inv", whose lines spread the invoice over the
// ledger and credit the payables control account of its currency.
//
// The waiting invoices are taken when the run is made (a query of APInv).
// The run then holds JVCtl open exclusively and locks APInv and VBalance
// whole, in that order, and posts each invoice in one engine transaction:
// its posted flag, its balance change, its voucher and the voucher counter's
// step land together or not at all. An invoice found already posted once its row is locked and re-read
// (another user's run got there first) is skipped, so no invoice is ever
// posted twice. An invoice whose voucher would need an exchange line while
// its currency has no gain/loss exchange account is refused before anything
// is written for it (voucher posting could not carry a line without an
// account); it stays waiting, its refusal is reported and the run goes on.
// An error stops the run at that invoice (rolled back, still waiting); the
// invoices before it stay posted. The run checks no period, balance or
// other account: the voucher takes the invoice's year and period.
//
// No window here: the dialog TfrmAPInvoicesPost asks the questions through
// the callbacks. Used by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/batch_posting.h"
#include "app/common/company_names.h"
#include "app/common/jv_posting.h"
#include "app/common/ledger_rows.h"
#include "platform/core/component.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARIQuery;

// The titles of the run's refusals (batch_posting.h builds the messages).
inline constexpr char kAPInvLockTitle[] = "Invoices";
inline constexpr char kVBalanceLockTitle[] = "Vendor Balance";

// What a currency gives an invoice's voucher, read once per run.
struct TAPCurrencyAccounts {
  double ExchangeRate = 0;                // 0 or 1: no conversion
  int32_t APGLAccountID = 0;              // the payables control account (0: none)
  int32_t GainLossExchangeGLAccntID = 0;  // 0: none
  std::string CurrencyName;
};

// The voucher of one invoice: its lines in the order written and JVAmount,
// the sum of the positive lines.
struct TAPInvoiceVoucher {
  std::vector<TJVLine> Lines;
  Currency JVAmount;
  Currency ExchangeDifference;  // not 0: the voucher has an exchange line
};

// The voucher lines of an invoice of `invoice_amount` with distribution
// `lines` (Seq order): each line converted to domestic money, then the
// control line (Seq of the last line + 1, minus the invoice amount as
// stored) and, when the conversion left a difference, the exchange line
// (Seq + 2, minus the difference).
TAPInvoiceVoucher BuildAPInvoiceVoucher(const std::vector<TJVLine>& lines, Currency invoice_amount,
                                        const TAPCurrencyAccounts& currency);

struct TAPInvoicePostResult {
  int Posted = 0;                     // invoices posted by this run
  int Skipped = 0;                    // found posted (or gone) once locked
  std::vector<std::string> Refusals;  // invoices left waiting, one message each
};

class TAPInvoicePostingRun {
 public:
  // Reads the waiting invoices now (Posted = false); nothing is locked.
  explicit TAPInvoicePostingRun(const std::string& session_name = kCompanySessionName,
                                const std::string& database_name = kCompanyDatabaseName);
  ~TAPInvoicePostingRun();
  TAPInvoicePostingRun(const TAPInvoicePostingRun&) = delete;
  TAPInvoicePostingRun& operator=(const TAPInvoicePostingRun&) = delete;

  int WaitingCount() const { return static_cast<int>(waiting_.size()); }

  // Opens JVCtl exclusively, then locks APInv, then VBalance, asking
  // `retry` on each refusal. A refusal given up releases what was taken
  // before the engine's error passes on. True once all are held.
  void Begin(const TLockRetryQuestion& retry);
  bool Locked() const { return locked_; }

  // Posts the waiting invoices. `progress` is called after each invoice
  // with the count done. Requires: Begin succeeded. Whatever happens the
  // tables are flushed, JVCtl closed and the locks released before this
  // returns or raises; the error that stopped the run passes on after that.
  TAPInvoicePostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed invoice row when it goes into edit (the
  // program's edit-error handler, which asks to try again).
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each invoice's transaction after each of its
  // steps ("posted", "balance", "voucher"); a throw injects a
  // failure there.
  std::function<void(int32_t invoice_id, const char* step)> OnStep;

 private:
  TPostOutcome PostInvoice(int32_t invoice_id, TAPInvoicePostResult& result);
  void ReadCurrencies();

  std::string session_name_, database_name_;
  std::vector<int32_t> waiting_;  // APInvoiceIDs, in the query's order
  std::map<int32_t, TAPCurrencyAccounts> currencies_;
  std::unique_ptr<TComponent> owner_;
  std::unique_ptr<TBatchPosting> batch_;  // JVCtl and the locks, from Begin to the end step
  TMOVARITable* inv_;
  TMOVARITable* det_;
  TMOVARITable* balance_;
  TMOVARITable* jv_;
  TMOVARITable* jvdet_;
  bool locked_ = false;
};

}  // namespace kt7
