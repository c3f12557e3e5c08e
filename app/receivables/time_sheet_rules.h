// The time sheet rules that hold without a window: the entry's job and
// task list filters, its checks before a save in their order, the list's
// filter text, captions and drills, the delete texts, and the test for an
// open time entry editor.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/receivables/customer_rules.h"
#include "platform/core/datetime.h"

namespace kt7 {

inline constexpr char kTimeSheetsWindow[] = "frmTimeSheets";
inline constexpr char kTimeSheetWindow[] = "frmTimeSheet";
inline constexpr char kTimeSheetsFilterWindow[] = "frmTimeSheetsFilter";

// Whether `name` is a time entry editor ("frmTimeSheet", "frmTimeSheet_1",
// ...); the list "frmTimeSheets" is not. Runs that must not start while an
// entry is being edited look for any such window.
bool IsTimeSheetEditorName(std::string_view name);

// ---- entry --------------------------------------------------------------------------------------

// The entry's job list: a new entry may only book open, authorized jobs of
// its customer; an existing one sees every job of it. 0: no customer.
std::string TimeSheetJobFilter(int customer_id, bool inserting);
// The entry's task list: the tasks of the job; 0: no job.
std::string TimeSheetTaskFilter(int job_id);

// The entry's cascades: a changed customer re-filters the job list and
// empties job and task; a changed job re-filters the task list and empties
// the task. Choosing the same customer or job again changes nothing, and
// the entry's copy assigns customer, then job, then task, so it keeps them.
class TTimeSheetCascade {
 public:
  // Entering the box: what the field holds now (0: empty).
  void EnterCustomer(int customer_id) { last_customer_id_ = customer_id; }
  void EnterJob(int job_id) { last_job_id_ = job_id; }
  // The job list's new filter when the customer really changed (the job
  // and task are then to be emptied); nothing otherwise.
  std::optional<std::string> CustomerChanged(int customer_id, bool inserting);
  // The task list's new filter when the job really changed (the task is
  // then to be emptied); nothing otherwise.
  std::optional<std::string> JobChanged(int job_id);

 private:
  int last_customer_id_ = 0;
  int last_job_id_ = 0;
};

// "+" or "-" in the work date box: one day on or back, from today when the
// date is empty.
TDateTime StepWorkDate(std::optional<TDateTime> date, char key);

// A typed date in any form StrToDateWindowed reads; nothing for a box with
// nothing typed (only the blanks and separators of its mask). Raises the conversion error
// for a text that is no date.
std::optional<TDateTime> ReadTypedDate(std::string_view text);

// The boxes a failed check focuses.
enum class TTimeSheetField { kEmployee, kWorkDate, kHours, kCustomer, kJob, kTask };

struct TTimeSheetCheckInput {
  bool Billed = false;  // a billed row is never changed, so never checked
  bool HasEmployee = false;
  bool HasWorkDate = false;
  bool HasHours = false;
  bool HasCustomer = false;
  bool HasJob = false;
  bool JobListed = false;  // found in the job list as it is filtered now
  bool HasTask = false;
  bool TaskListed = false;  // found in the task list as it is filtered now
  bool TaskHasType = false;
};

struct TTimeSheetCheckFailure {
  TTimeSheetField Field;
  std::string Message;
  bool operator==(const TTimeSheetCheckFailure&) const = default;
};

// The first check that fails, in the order the entry reports them.
// Hours of 0 or below are accepted.
std::optional<TTimeSheetCheckFailure> CheckTimeSheet(const TTimeSheetCheckInput& in);

// "New Time Sheet" for a new row, else "<date> <employee>".
std::string TimeSheetCaption(bool saved, std::string_view work_date, std::string_view employee);

inline constexpr char kNewCopiedTimeSheetCaption[] = "New (copied) Time Sheet";
inline constexpr char kBilledTimeSheetMessage[] = "Billed time sheets cannot be changed.";

// "Unable to edit time sheet '<date> <employee>'...", a line break and
// "It has been deleted by another user."
std::string TimeSheetDeletedMessage(std::string_view work_date, std::string_view employee);

// ---- list ---------------------------------------------------------------------------------------

// The list's filter from the dialog's employee, customer and job (0: none)
// and invoice text, with the list's Outstanding mark. The invoice number is
// quoted with inner quotes doubled.
TListFilter TimeSheetsFilter(int employee_id, int customer_id, int job_id,
                             std::string_view invoice_no, bool outstanding);

// "Time Sheets", "(Outstanding)", "(Filtered)" or "(Outstanding, Filtered)".
std::string TimeSheetsCaption(bool outstanding, bool filtered);
// The report's title: "Time Sheets (Outstanding)" while Outstanding is on.
std::string TimeSheetsReportTitle(bool outstanding);

// The drills into the list from a job and from an invoice ("(JobID = n)",
// "(InvoiceNo = '...')"); the customer drill is CustomerDrillFilter.
std::string TimeSheetsJobDrillFilter(int job_id);
std::string TimeSheetsInvoiceDrillFilter(std::string_view invoice_no);

// A filter text literal: in single quotes, inner quotes doubled.
std::string QuotedFilterText(std::string_view text);

// The delete question and the refusal of a billed entry.
std::string TimeSheetDeleteQuestion(std::string_view work_date, std::string_view employee);
std::string TimeSheetBilledDeleteMessage(std::string_view work_date, std::string_view employee);

}  // namespace kt7
