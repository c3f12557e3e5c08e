// The cheque posting run: carries every numbered, unposted cheque into the
// books. Per cheque: it is marked posted; each payment line is applied to
// its invoice (paid amount, the prompt-payment discount when the payment
// settles the invoice with it, amount owing); the vendor's running balance
// (VBalance) falls by the cheque and the discount taken; and, when the
// cheque or the discount is not zero, one waiting journal voucher of source
// "AP", type "Chq" is written with up to four lines of fixed Seq: 1 the
// payables control account (cheque + discount), 2 the bank (minus the
// cheque), 3 the discount account (minus the discount in home money), 4 the
// exchange difference of the discount.
//
// The numbered cheques are taken when the run is made. The run then holds
// JVCtl open exclusively and locks APCheq and VBalance whole, in that
// order, and posts each cheque in one engine transaction, the voucher
// counter's step with it, so a cheque is posted whole or not at all. A cheque found already posted once its row
// is locked and re-read is skipped, so no cheque is posted twice. A cheque
// whose discount leaves an exchange difference while its currency has no
// gain/loss exchange account is refused (rolled back, still waiting; voucher
// posting could not carry a line without an account), its refusal is
// reported and the run goes on. An error stops the run at that cheque
// (rolled back, still waiting); the cheques before it stay posted. A void
// cheque is only marked posted.
//
// No window here: the dialog asks the questions through the callbacks.
// Used by the thread that made it.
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
#include "platform/core/component.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/data/dataset.h"

namespace kt7 {

inline constexpr char kAPCheqLockTitle[] = "Cheques";

// What an invoice's discount does on a payment: whether the payment takes
// the discount, and the invoice's new paid amount and amount owing.
struct TAPInvoicePayment {
  Currency PaidAmount;
  bool TakesDiscount = false;
  bool DiscountTaken = false;  // after this payment
  Currency Owing;
};

// Applies `payment` to an invoice of `invoice_amount` that has `paid` so
// far, a discount of `discount` until `discount_date` (none: 0), taken
// already or not, by a cheque dated `cheque_date`. The discount is taken
// when it is open, not zero, its date is on or after the cheque's, and the
// payment with it settles the invoice (an invoice of 0 never takes one).
TAPInvoicePayment ApplyAPPayment(Currency invoice_amount, Currency paid, Currency discount,
                                 TDateTime discount_date, bool discount_taken, Currency payment,
                                 TDateTime cheque_date);

// The accounts a cheque's voucher uses.
struct TAPChequeAccounts {
  int32_t APGLAccountID = 0;
  int32_t APDiscGLAccountID = 0;
  int32_t GainLossExchangeGLAccntID = 0;
  int32_t BankGLAccountID = 0;
  double ExchangeRate = 0;  // the vendor currency's; 0 or 1: no conversion
  std::string CurrencyName;
};

// The voucher lines of a cheque of `cheque` that took `discount`, with
// their fixed Seq (a line of 0 is left out), and JVAmount, the sum of the
// debits.
struct TAPChequeVoucher {
  std::vector<TJVLine> Lines;
  Currency JVAmount;
  Currency ExchangeDifference;  // not 0: the voucher has an exchange line
};
TAPChequeVoucher BuildAPChequeVoucher(Currency cheque, Currency discount,
                                      const TAPChequeAccounts& accounts);

struct TAPChequePostResult {
  int Posted = 0;                     // cheques posted by this run
  int Skipped = 0;                    // found posted (or gone) once locked
  std::vector<std::string> Refusals;  // cheques left waiting, one message each
};

class TAPChequePostingRun {
 public:
  // Reads the numbered, unposted cheques now; nothing is locked.
  explicit TAPChequePostingRun(const std::string& session_name = kCompanySessionName,
                               const std::string& database_name = kCompanyDatabaseName);
  ~TAPChequePostingRun();
  TAPChequePostingRun(const TAPChequePostingRun&) = delete;
  TAPChequePostingRun& operator=(const TAPChequePostingRun&) = delete;

  int WaitingCount() const { return static_cast<int>(waiting_.size()); }

  // Opens JVCtl exclusively, then locks APCheq, then VBalance, asking
  // `retry` on each refusal; a refusal given up releases what was taken
  // before the engine's error passes on.
  void Begin(const TLockRetryQuestion& retry);
  bool Locked() const { return batch_ != nullptr; }

  // Posts the waiting cheques; `progress` after each with the count done.
  // Requires: Begin succeeded. The end step runs whatever happens; the
  // error that stopped the run passes on after it.
  TAPChequePostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed cheque row when it goes into edit.
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each cheque's transaction after "posted",
  // "invoices", "balance" and "voucher"; a throw injects a failure there.
  std::function<void(int32_t cheque_id, const char* step)> OnStep;

 private:
  TPostOutcome PostCheque(int32_t cheque_id, TAPChequePostResult& result);
  TAPChequeAccounts AccountsOf(int32_t vendor_id, int32_t bank_id);

  std::string session_name_, database_name_;
  std::vector<int32_t> waiting_;  // ChequeIDs, in the query's order
  std::unique_ptr<TComponent> owner_;
  std::unique_ptr<TBatchPosting> batch_;
  TMOVARITable* cheques_;
  TMOVARITable* lines_;
  TMOVARITable* invoices_;
  TMOVARITable* balance_;
  TMOVARITable* vendors_;
  TMOVARITable* currencies_;
  TMOVARITable* banks_;
  TMOVARITable* jv_;
  TMOVARITable* jvdet_;
};

}  // namespace kt7
