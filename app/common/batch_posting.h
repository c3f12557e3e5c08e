// The batch posting pattern shared by every run that writes documents into
// balances and journal vouchers (receivable invoices and payments, payable
// invoices and cheques, stock runs, time billing):
//   1. refuse while the document's editor window is open;
//   2. open the run's control table exclusively (JVCtl through the voucher
//      counter, or another control table), Retry or Cancel on refusal;
//   3. lock the tables the run changes whole, in a fixed order, Retry or
//      Cancel on each refusal; Cancel releases the locks already taken and
//      lets the engine's error pass on;
//   4. post document by document;
//   5. the end step, whatever happens: flush every table the run opened,
//      close the control table, unlock and close the locked tables in the
//      order they were taken, close the rest.
//
// TBatchPosting holds steps 2, 3 and 5; the run owns its tables and does
// step 4 (one engine transaction per document, so a document is posted
// whole or not at all). Step 1 and the questions are the window's
// (batch_posting_dialogs.h). Used by the thread that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/common/jv_numbers.h"
#include "app/common/jv_posting.h"
#include "app/common/ledger_rows.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"

namespace kt7 {

class TMOVARITable;

inline constexpr char kJVCtlExclusiveRefused[] = "Unable to open JV Control table exclusively.";

// "A conflicting program is running..." + line break + "Please close '" +
// title + "' form".
std::string ConflictingProgramMessage(const std::string& editor_title);
// "Unable to lock " + title + " table... this table is being updated by
// another job." (title as "Invoices", "Customer Balance").
std::string TableLockRefusedMessage(const std::string& table_title);
// "Unable to open " + title + " exclusively." (title as "AR Invoice Control
// table").
std::string ExclusiveOpenRefusedMessage(const std::string& table_title);

// A refused document's message: "Unable to post <kind> '<no>'...\r<reason>"
// (kind as "invoice", "cheque").
inline std::string PostRefusal(const char* kind, const std::string& number,
                               const std::string& reason) {
  return std::string("Unable to post ") + kind + " '" + number + "'...\r" + reason;
}

// What posting one document came to: posted; skipped (found posted or gone
// once locked); refused with a message the run keeps.
enum class TPostOutcome { kPosted, kSkipped, kRefused };

// Adds one document's outcome to a run's counts of posted and skipped
// documents.
inline void CountPostOutcome(TPostOutcome outcome, int& posted, int& skipped) {
  if (outcome == TPostOutcome::kPosted) ++posted;
  if (outcome == TPostOutcome::kSkipped) ++skipped;
}

class TBatchPosting {
 public:
  explicit TBatchPosting(const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);
  ~TBatchPosting();  // the end step
  TBatchPosting(const TBatchPosting&) = delete;
  TBatchPosting& operator=(const TBatchPosting&) = delete;

  // Step 2 for JVCtl: takes the voucher counter, asking `retry` with
  // kJVCtlExclusiveRefused on each refusal; false lets the engine's error
  // pass on. Held until End.
  TJVCounter& OpenJVCounter(const TLockRetryQuestion& retry);
  TJVCounter* JVCounter() const { return counter_.get(); }

  // Step 2 for another control table: opens `table` (closed first)
  // exclusively, asking `retry` with `message` on each refusal.
  void OpenExclusive(TMOVARITable& table, const std::string& message,
                     const TLockRetryQuestion& retry);

  // Step 3: opens `table` when closed and locks it whole, asking `retry`
  // with `message` on each refusal. On the final refusal the tables locked
  // before are unlocked, newest first, and the engine's error passes on.
  void Lock(TMOVARITable& table, const std::string& message, const TLockRetryQuestion& retry);
  bool Locked() const { return !locked_.empty(); }

  // A table the run writes without a lock: flushed and closed at the end.
  void Track(TMOVARITable& table);

  // Step 5; runs once (later calls do nothing). Errors of the end step are
  // swallowed: what was posted stays posted, and the run's own error is
  // the one the user must see.
  void End() noexcept;

 private:
  std::string session_name_, database_name_;
  std::unique_ptr<TJVCounter> counter_;
  std::vector<TMOVARITable*> exclusive_;
  std::vector<TMOVARITable*> locked_;
  std::vector<TMOVARITable*> tracked_;
  bool ended_ = false;
};

// One waiting (unposted) journal voucher as a posting run writes it.
struct TWaitingJV {
  int GLYear = 0;
  int GLPeriod = 0;
  TDateTime TransDate;
  std::string Source;     // "AR", "AP"
  std::string TransType;  // "Inv", "Chq", "Pmt"
  std::string TransDescription;
  // The document links; unset ones stay null.
  Variant VendorID, APInvoiceID, ChequeID, CustomerID, ARInvoiceID, PaymentID;
  Currency JVAmount;
  std::vector<TJVLine> Lines;  // Seq taken from the line when set, else 1, 2, ...
};

// Takes the voucher's numbers from `counter` (numbers used in its year and
// period skipped), appends the header (Posted and AutoReverse false) to
// `jv` and the lines to `jvdet`. Requires both tables open; the caller's
// transaction makes the voucher land whole.
TJVNumbers WriteWaitingJV(TJVCounter& counter, TMOVARITable& jv, TMOVARITable& jvdet,
                          const TWaitingJV& voucher);

}  // namespace kt7
