/*
 * Turns the ids, dates and flags of the time sheet windows into filter texts, captions, messages
 * and check results, without touching a table or a window itself. Only the cascade keeps anything
 * between calls: it remembers the last customer and job and hands back a new filter when the id
 * differs, leaving it to the caller to apply the filter and empty the dependent fields. The list
 * filter and the invoice drill share one quoted invoice condition, and the texts that name an
 * entry share one "date employee" form.
 */
#include "app/receivables/time_sheet_rules.h"

#include "app/shell/app_helpers.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {

bool IsTimeSheetEditorName(std::string_view name) {
  return IsWindowInstanceName(name, kTimeSheetWindow);
}

// Customer 12 on a new entry gives "(CustomerID = 12) AND (NOT Completed) AND (Authorized)", on an
// existing one just "CustomerID = 12". Id 0 compares with null, so an entry without a customer is
// not offered every job.
std::string TimeSheetJobFilter(int customer_id, bool inserting) {
  if (customer_id == 0) return "CustomerID = null";
  const std::string id = std::to_string(customer_id);
  if (inserting) return "(CustomerID = " + id + ") AND (NOT Completed) AND (Authorized)";
  return "CustomerID = " + id;
}

std::string TimeSheetTaskFilter(int job_id) {
  if (job_id == 0) return "JobID = null";
  return "JobID = " + std::to_string(job_id);
}

// The new id is stored before the filter is returned, so a repeated call with it yields nothing.
// From the initial 0, customer 5 gives a filter, 5 again gives none, and 0 gives "CustomerID =
// null". The remembered job is not touched here; it moves only through EnterJob and JobChanged.
std::optional<std::string> TTimeSheetCascade::CustomerChanged(int customer_id, bool inserting) {
  if (customer_id == last_customer_id_) return std::nullopt;
  last_customer_id_ = customer_id;
  return TimeSheetJobFilter(customer_id, inserting);
}

std::optional<std::string> TTimeSheetCascade::JobChanged(int job_id) {
  if (job_id == last_job_id_) return std::nullopt;
  last_job_id_ = job_id;
  return TimeSheetTaskFilter(job_id);
}

// Any key other than '-' counts as a step forward, so the caller must pass on only the two step
// keys. One unit is one day: '+' on 31 January gives 1 February.
TDateTime StepWorkDate(std::optional<TDateTime> date, char key) {
  const TDateTime from = date.value_or(ClockToday());
  return key == '-' ? from - 1 : from + 1;
}

// The first character that is not a blank, an underscore or the date separator sends the whole
// text to the conversion. With '/' as separator "__/__/____" gives nothing, while "1_/__/____" is
// converted and may raise.
std::optional<TDateTime> ReadTypedDate(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '_' && c != FormatSettings.DateSeparator) return StrToDateWindowed(text);
  return std::nullopt;
}

// Each "must have a value" check precedes the matching "no longer exists" check, so an empty job
// is never reported as a deleted one. With hours and job both missing, only the hours are
// reported.
std::optional<TTimeSheetCheckFailure> CheckTimeSheet(const TTimeSheetCheckInput& in) {
  using F = TTimeSheetField;
  if (in.Billed) return std::nullopt;
  if (!in.HasEmployee)
    return TTimeSheetCheckFailure{F::kEmployee, "Field 'Employee' must have a value"};
  if (!in.HasWorkDate)
    return TTimeSheetCheckFailure{F::kWorkDate, "Field 'Work Date' must have a value"};
  if (!in.HasHours) return TTimeSheetCheckFailure{F::kHours, "Field 'Hours' must have a value"};
  if (!in.HasCustomer)
    return TTimeSheetCheckFailure{F::kCustomer, "Field 'Customer' must have a value"};
  if (!in.HasJob) return TTimeSheetCheckFailure{F::kJob, "Field 'Job' must have a value"};
  if (!in.JobListed)
    return TTimeSheetCheckFailure{F::kJob, "Job no longer exists or is not for selected customer"};
  if (!in.HasTask) return TTimeSheetCheckFailure{F::kTask, "Field 'Task' must have a value"};
  if (!in.TaskListed)
    return TTimeSheetCheckFailure{F::kTask, "Task no longer exists or is not for selected job"};
  if (!in.TaskHasType)
    return TTimeSheetCheckFailure{F::kTask,
                                  "Task Type has not been entered on this job task...\r"
                                  "Task Type is required for invoicing info"};
  return std::nullopt;
}

namespace {
std::string EntryName(std::string_view work_date, std::string_view employee) {
  std::string text(work_date);
  text += ' ';
  text += employee;
  return text;
}
}  // namespace

std::string TimeSheetCaption(bool saved, std::string_view work_date, std::string_view employee) {
  if (!saved) return "New Time Sheet";
  return EntryName(work_date, employee);
}

std::string TimeSheetDeletedMessage(std::string_view work_date, std::string_view employee) {
  return "Unable to edit time sheet '" + EntryName(work_date, employee) +
         "'...\rIt has been deleted by another user.";
}

// An inner quote would otherwise end the literal early: A'1 becomes 'A''1'.
std::string QuotedFilterText(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

TListFilter TimeSheetsFilter(int employee_id, int customer_id, int job_id,
                             std::string_view invoice_no, bool outstanding) {
  std::string text;
  AddIdPart(text, "EmployeeID", employee_id);
  AddIdPart(text, "JobID", job_id);
  AddIdPart(text, "CustomerID", customer_id);
  if (!invoice_no.empty()) AddPart(text, TimeSheetsInvoiceDrillFilter(invoice_no));
  // Read before the call below, because that call moves the text away and the order in which
  // arguments are evaluated is not fixed.
  const bool chosen = !text.empty();
  return OutstandingListFilter(chosen, std::move(text), outstanding, "(InvoiceNo = null)",
                               "InvoiceNo = null");
}

std::string TimeSheetsCaption(bool outstanding, bool filtered) {
  return MarkedListCaption("Time Sheets", outstanding, filtered);
}

std::string TimeSheetsReportTitle(bool outstanding) {
  return outstanding ? "Time Sheets (Outstanding)" : "Time Sheets";
}

std::string TimeSheetsJobDrillFilter(int job_id) {
  return "(JobID = " + std::to_string(job_id) + ")";
}

std::string TimeSheetsInvoiceDrillFilter(std::string_view invoice_no) {
  return "(InvoiceNo = " + QuotedFilterText(invoice_no) + ")";
}

std::string TimeSheetDeleteQuestion(std::string_view work_date, std::string_view employee) {
  return "Delete time sheet '" + EntryName(work_date, employee) + "'?";
}

std::string TimeSheetBilledDeleteMessage(std::string_view work_date, std::string_view employee) {
  return "Unable to delete time sheet '" + EntryName(work_date, employee) +
         "'...\rIt has already been billed";
}

}  // namespace kt7
