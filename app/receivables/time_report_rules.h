// The rules of the time billing reports that hold without a window: the
// five reports and their families, each report's stored query text and the
// selection appended to its fixed line, the chooser's dates and selection
// texts, and the band rules that decide which totals print.
//
// The selection is built from integer identifiers only; dates reach the
// queries as bound parameters, never as text.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

namespace kt7 {

inline constexpr char kTimeReportsWindow[] = "frmTimeReports";

// In the chooser's order.
enum class TTimeReportKind {
  kJobStatus,
  kEmployeeSummary,
  kEmployeeDetail,
  kCustomerSummary,
  kCustomerDetail
};
inline constexpr int kTimeReportCount = 5;

// "Job Status Report", "Employee Time Summary", ...: the chooser's items
// and the reports' titles.
inline constexpr std::array<const char*, kTimeReportCount> kTimeReportNames = {
    "Job Status Report", "Employee Time Summary", "Employee Time Detail", "Customer Time Summary",
    "Customer Time Detail"};

// What a report is selected by: a customer alone (job status), or a date
// range with an employee or a customer.
enum class TTimeReportFamily { kJobs, kEmployee, kCustomer };
TTimeReportFamily FamilyOf(TTimeReportKind kind);

// The report's stored query, one entry per line.
std::vector<std::string> TimeReportQuery(TTimeReportKind kind);
// The index of the line the selection is appended to.
size_t TimeReportSelectionLine(TTimeReportKind kind);
// The query with " AND (EmployeeID = n)" or " AND (CustomerID = n)"
// appended to its selection line; `id` 0 selects nothing.
std::vector<std::string> TimeReportSQL(TTimeReportKind kind, int id);

// "Employee: <name>" or "Customer: <name>"; empty without a selection.
std::string TimeReportSelectionText(TTimeReportKind kind, std::string_view name);
// "01 Mar 24 - 31 Mar 24".
std::string TimeReportDateRange(TDateTime from, TDateTime to);

// The chooser's dates on every show: the first of the month and today.
TDateTime FirstOfMonth(TDateTime day);
// "+" and "-" in a date box: a day on or back from the stored date, or
// from today when none is stored (0 or less).
TDateTime StepReportDate(TDateTime stored, char key);

// A group's total prints only when the group printed more than one line.
inline bool GroupTotalShown(int printed_lines) {
  return printed_lines > 1;
}

// The job status report's counters of one job: lines with estimated hours
// and lines with actual hours; each total prints when more than one line
// gave to it.
struct TJobStatusCounters {
  int Estimated = 0;
  int Actual = 0;
  void Reset() { Estimated = Actual = 0; }
  void Line(bool has_estimate, bool has_actual) {
    Estimated += has_estimate ? 1 : 0;
    Actual += has_actual ? 1 : 0;
  }
  bool EstimatedShown() const { return Estimated > 1; }
  bool ActualShown() const { return Actual > 1; }
};

}  // namespace kt7
