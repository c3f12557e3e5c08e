// The billing run: one receivable invoice per customer from the time
// recorded and not yet billed up to a cut-off date (within a chosen
// customer and job), one line per task of each job, priced at the task's
// override rate or its task type's rate. Each time entry summed is stamped
// with the invoice's number, which is what makes it billed.
//
// The run first takes ARInvCtl exclusively and locks TimeSht whole (the
// batch posting pattern, batch_posting.h), and
// only then selects the time, so the time it sums is the time it stamps
// and two users billing at once bill each entry once. Each customer's
// invoice (header, lines, time stamps, its number) is written in one engine
// transaction: an error rolls that invoice back (its time stays unbilled)
// and ends the run; the invoices before it stay. An invoice whose total
// comes to exactly 0 is removed again and its time unstamped; its number is
// not reused. A customer whose lines carry a fourth tax letter that is one
// of the invoice's two taxes is not invoiced at all (the run reports it and
// goes on); another fourth letter is dropped from the buckets.
//
// No window here: TfrmARInvoiceNew asks the questions. Used by the thread
// that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/batch_posting.h"
#include "app/common/company_names.h"
#include "app/receivables/ar_money.h"
#include "platform/core/component.h"
#include "platform/core/datetime.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARIQuery;
class TMOVARITable;
class TARInvCounter;

inline constexpr char kTimeShtTitle[] = "Time Sheets";
inline constexpr char kARInvCtlTitle[] = "AR Invoice Control table";

// What to bill: time up to CutOffDate of the customer and job (0: any),
// invoiced on InvoiceDate in GLYear/GLPeriod.
struct TARBillingSelection {
  TDateTime CutOffDate = 0;
  TDateTime InvoiceDate = 0;
  int GLYear = 0;
  int GLPeriod = 0;
  int CustomerID = 0;
  int JobID = 0;
};

// The seventh line of the time query for a customer and a job (0: none).
std::string BillingSelectionLine(int customer_id, int job_id);

// The customer refused for a fourth tax letter among its invoice's taxes.
std::string TooManyTaxesRefusal(const std::string& customer_no, const std::string& customer_name);

class TARBillingRun {
 public:
  explicit TARBillingRun(const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);
  ~TARBillingRun();
  TARBillingRun(const TARBillingRun&) = delete;
  TARBillingRun& operator=(const TARBillingRun&) = delete;

  // Opens ARInvCtl exclusively, then locks TimeSht, asking `retry` with the
  // message of each refusal (true tries again). Cancel releases what was
  // taken and lets the engine's error pass on.
  void Lock(const std::function<bool(const std::string&)>& retry);

  // Selects the unbilled time of `selection`; the number of rows (task
  // totals) found. Requires: Lock succeeded.
  int Select(const TARBillingSelection& selection);

  // Creates the invoices from the rows selected. `progress` is called after
  // each row with the count done. Whatever happens the tables are flushed,
  // unlocked and closed before this returns or raises; the first error
  // passes on after that, Created() then telling the invoices made.
  void Bill(const std::function<void(int done)>& progress = {});

  // Flushes, unlocks and closes everything (also when Bill never ran).
  // Runs once.
  void EndStep() { batch_.End(); }

  int Created() const { return created_; }
  // The numbers of the invoices made, in order.
  const std::vector<std::string>& InvoiceNumbers() const { return numbers_; }
  // "Unable to invoice ..." messages of customers left out.
  const std::vector<std::string>& Refusals() const { return refusals_; }

  // Handles a locked or changed row when it goes into edit (the program's
  // edit-error handler).
  void SetEditError(TDataSetErrorEvent handler);

  // Test seam: called inside each customer's transaction after each line
  // is stamped; a throw injects a failure there.
  std::function<void(const std::string& invoice_no, int line)> OnLine;

 private:
  struct TTax {
    std::string Code;
    double Rate = 0;
  };
  struct TInvoice;
  void StartInvoice(TInvoice& inv);
  void AddLine(TInvoice& inv);
  void StampTime(int task_id, const std::string& invoice_no);
  void RemoveInvoice(const TInvoice& inv);
  void FinishInvoice(TInvoice& inv);
  void AbandonInvoice();

  std::string session_name_, database_name_;
  std::unique_ptr<TComponent> owner_;
  TBatchPosting batch_;
  std::unique_ptr<TARInvCounter> counter_;
  TMOVARITable* ctl_;
  TMOVARIQuery* query_;
  TMOVARITable* inv_;
  TMOVARITable* det_;
  TMOVARITable* time_;
  TMOVARITable* tax_;
  TARBillingSelection selection_;
  int created_ = 0;
  std::vector<std::string> numbers_;
  std::vector<std::string> refusals_;
};

}  // namespace kt7
