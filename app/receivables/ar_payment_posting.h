// The customer payment posting run: carries every unposted payment into the
// books. For each payment it marks the payment posted, adds its lines to
// the paid, discount and write-off totals of their invoices (recomputing
// Owing), lowers the customer's balance, and writes one waiting "AR" "Pmt"
// voucher: the receivable credit, the bank debit, the discount and each
// write-off debit, and the exchange difference of converting them.
//
// The payments are counted when the run is made (unposted payments of an
// existing customer); the run then opens JVCtl exclusively and locks ARPmt
// and CBalance (in that order). Each payment is posted in one engine
// transaction: marking, invoices, balance and voucher land together or not
// at all. With the locks held each payment is read again: one found posted
// (another user's run got there first) or gone is skipped, so no payment is
// posted twice. A payment with a line whose invoice is gone, or whose
// conversion leaves an exchange difference while its currency has no
// gain/loss exchange account (voucher posting could not carry that line),
// stays unposted with nothing written and the run goes on; its refusal is
// reported. Any other error stops the
// run at that payment (rolled back, unposted); those before it stay posted.
//
// No window here: TfrmARPaymentsPost asks the questions through the
// callbacks. Used by the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/batch_posting.h"
#include "app/common/company_names.h"
#include "platform/core/component.h"
#include "platform/core/currency.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARITable;

// The titles of the locked tables in their refusals.
inline constexpr char kPaymentsTableTitle[] = "Payments";
inline constexpr char kCBalanceTableTitle[] = "Customer Balance";

// One line of a payment as the run reads it.
struct TPaymentPostLine {
  int32_t ARInvoiceID = 0;
  int32_t Seq = 0;
  Currency Payment, Discount, WriteOff;  // empty counts 0
  Variant AccountID, SubAccountID[3];    // the write-off's posting key
};

// What a currency and a bank give the voucher.
struct TPaymentPostAccounts {
  double ExchangeRate = 0;  // 0 or 1: no conversion
  Variant ARAccountID, DiscAccountID, GainLossAccountID, BankAccountID;
  std::string CurrencyName;
};

// The voucher of one payment: its lines in Seq order and JVAmount, the sum
// of its debits. Plain arithmetic, no tables.
struct TPaymentVoucher {
  std::vector<TJVLine> Lines;
  Currency JVAmount;
  Currency AppliedTotal;        // what the invoices and the balance fall by
  Currency ExchangeDifference;  // not 0: the voucher has an exchange line
};
TPaymentVoucher BuildPaymentVoucher(Currency cheque_amount,
                                    const std::vector<TPaymentPostLine>& lines,
                                    const TPaymentPostAccounts& accounts);

inline constexpr char kInvoiceGone[] = "Invoice no longer exists";

struct TPaymentPostResult {
  int Posted = 0;                     // payments posted by this run
  int Skipped = 0;                    // found posted or gone once locked
  std::vector<std::string> Refusals;  // payments left unposted, one message each
};

class TARPaymentPostingRun {
 public:
  // Counts the unposted payments now; nothing is locked.
  explicit TARPaymentPostingRun(const std::string& session_name = kCompanySessionName,
                                const std::string& database_name = kCompanyDatabaseName);
  ~TARPaymentPostingRun();
  TARPaymentPostingRun(const TARPaymentPostingRun&) = delete;
  TARPaymentPostingRun& operator=(const TARPaymentPostingRun&) = delete;

  int WaitingCount() const { return static_cast<int>(waiting_.size()); }

  // Opens JVCtl exclusively (asking `retry` with kJVCtlExclusiveRefused),
  // then locks ARPmt and CBalance (asking with TableLockRefusedMessage of
  // their titles). A refusal that is not retried releases what was taken
  // and lets the engine's error pass on. True once all three are held.
  void LockTables(const TLockRetryQuestion& retry);
  bool Locked() const { return locked_; }

  // Posts the counted payments. `progress` is called after each with the
  // count done. Requires: LockTables succeeded. Whatever happens the tables
  // are flushed, unlocked and closed before this returns or raises.
  TPaymentPostResult Post(const std::function<void(int done)>& progress = {});

  // Handles a locked or changed payment row when it goes into edit.
  void SetPaymentEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each payment's transaction after each write
  // ("posted", "invoice", "balance", "voucher"); a throw injects a failure
  // there.
  std::function<void(int32_t payment_id, const char* step)> OnStep;

 private:
  TPostOutcome PostPayment(int32_t payment_id, TPaymentPostResult& result);
  TPaymentPostAccounts AccountsFor(int32_t customer_id, int32_t bank_id);
  void Step(int32_t payment_id, const char* step) {
    if (OnStep) OnStep(payment_id, step);
  }
  void EndStep() noexcept;

  std::string session_name_, database_name_;
  std::vector<int32_t> waiting_;  // PaymentIDs, in PaymentID order
  std::unique_ptr<TComponent> owner_;
  std::unique_ptr<TBatchPosting> batch_;  // JVCtl, the locks and the end step
  TMOVARITable* pmt_;
  TMOVARITable* balance_;
  TMOVARITable* lines_;
  TMOVARITable* inv_;
  TMOVARITable* jv_;
  TMOVARITable* jvdet_;
  TMOVARITable* customer_;
  TMOVARITable* currency_;
  TMOVARITable* bank_;
  bool locked_ = false;
};

}  // namespace kt7
