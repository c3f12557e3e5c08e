/*
 * Turns a report kind and an optional selection into query lines, captions and dates.
 * TimeReportSQL is where the pieces meet: it takes the lines of TimeReportQuery, picks the column
 * by FamilyOf and extends the line that TimeReportSelectionLine names, so the query text and the
 * line index have to change together. The family also picks the prefix of the selection caption.
 * No function keeps state; StepReportDate alone reads the clock, and only when it is given no
 * stored date.
 */
#include "app/receivables/time_report_rules.h"

#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {

TTimeReportFamily FamilyOf(TTimeReportKind kind) {
  switch (kind) {
    case TTimeReportKind::kJobStatus:
      return TTimeReportFamily::kJobs;
    case TTimeReportKind::kEmployeeSummary:
    case TTimeReportKind::kEmployeeDetail:
      return TTimeReportFamily::kEmployee;
    case TTimeReportKind::kCustomerSummary:
    case TTimeReportKind::kCustomerDetail:
      break;
  }
  return TTimeReportFamily::kCustomer;
}

// Neighbouring literals without a comma between them join into one entry, so an entry can span
// several source lines. TimeReportSelectionLine counts entries, and a comma added or dropped
// before a WHERE line shifts its index.
std::vector<std::string> TimeReportQuery(TTimeReportKind kind) {
  switch (kind) {
    case TTimeReportKind::kJobStatus:
      // One row per task of a job, the job's own columns repeated on each. The outer joins keep
      // jobs that have no task, with the task columns null, and tasks without time, with a null
      // TotalHours.
      return {
          "SELECT J.Priority, J.DueDateEntered, J.DueDate, J.JobName, J.JobID, J.Authorized, "
          "J.Completed, J.EstimatedPrice, J.MaximumPrice, J.FixedPrice, ",
          "C.CustomerName, ",
          "T.LineNo, T.TaskName, T.DueDate TaskDueDate, T.Completed TaskCompleted, "
          "T.EstimatedHours,",
          "Sum(TS.Hours) TotalHours ",
          "FROM Job J ",
          "LEFT OUTER JOIN Customer C ON J.CustomerID = C.CustomerID",
          "LEFT OUTER JOIN Task T ON J.JobID = T.JobID",
          "LEFT OUTER JOIN TimeSht TS ON T.TaskID = TS.TaskID",
          "WHERE (J.Completed <> true)",
          "GROUP BY J.Priority, J.DueDateEntered, J.DueDate, J.JobName, J.JobID, J.Authorized, "
          "J.Completed, J.EstimatedPrice, J.MaximumPrice, J.FixedPrice, ",
          "C.CustomerName, ",
          "T.LineNo, T.TaskName, T.DueDate, T.Completed, T.EstimatedHours"};
    case TTimeReportKind::kEmployeeSummary:
      return {
          "SELECT T.EmployeeID, E.EmployeeName, T.WorkDate, SUM(T.Hours) TotalHours FROM "
          "TimeSht T LEFT OUTER JOIN Employee E ON T.EmployeeID = E.EmployeeID",
          "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
          "GROUP BY E.EmployeeName, T.EmployeeID, T.WorkDate",
          "ORDER BY E.EmployeeName, T.EmployeeID, T.WorkDate NOCASE"};
    case TTimeReportKind::kEmployeeDetail:
      // The inner joins keep only time that has both a customer and a job; the outer join keeps
      // time whose employee is gone, with a null name.
      return {
          "SELECT T.EmployeeID, E.EmployeeName, T.WorkDate, C.CustomerName, J.JobName, "
          "T.TaskID, SUM(T.Hours) TotalHours ",
          "FROM TimeSht T LEFT OUTER JOIN Employee E ON T.EmployeeID = E.EmployeeID",
          "INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
          "INNER JOIN Job J ON T.JobID = J.JobID",
          "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
          "GROUP BY E.EmployeeName, T.EmployeeID, T.WorkDate, C.CustomerName, J.JobName, "
          "T.TaskID",
          "ORDER BY E.EmployeeName, T.EmployeeID, T.WorkDate, C.CustomerName, J.JobName, "
          "T.TaskID NOCASE"};
    case TTimeReportKind::kCustomerSummary:
      return {"SELECT T.CustomerID, C.CustomerName, T.JobID, J.JobName, SUM(T.Hours) TotalHours ",
              "FROM TimeSht T INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
              "INNER JOIN Job J ON T.JobID = J.JobID",
              "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
              "GROUP BY C.CustomerName, T.CustomerID, J.JobName, T.JobID",
              "ORDER BY C.CustomerName, T.CustomerID, J.JobName, T.JobID NOCASE"};
    case TTimeReportKind::kCustomerDetail:
      break;
  }
  return {
      "SELECT T.CustomerID, C.CustomerName, T.JobID, J.JobName, T.TaskID, T.EmployeeID, "
      "SUM(T.Hours) TotalHours ",
      "FROM TimeSht T INNER JOIN Customer C ON T.CustomerID = C.CustomerID",
      "INNER JOIN Job J ON T.JobID = J.JobID",
      "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo)",
      "GROUP BY C.CustomerName, T.CustomerID, J.JobName, T.JobID, T.TaskID, T.EmployeeID",
      "ORDER BY C.CustomerName, T.CustomerID, J.JobName, T.JobID, T.TaskID, T.EmployeeID "
      "NOCASE"};
}

// The index is that of the WHERE entry, counted from 0. For job status, entries 0 to 3 are the
// select list, 4 to 7 the FROM and its joins, and 8 the WHERE.
size_t TimeReportSelectionLine(TTimeReportKind kind) {
  switch (kind) {
    case TTimeReportKind::kJobStatus:
      return 8;
    case TTimeReportKind::kEmployeeSummary:
      return 1;
    case TTimeReportKind::kEmployeeDetail:
      return 4;
    case TTimeReportKind::kCustomerSummary:
    case TTimeReportKind::kCustomerDetail:
      break;
  }
  return 3;
}

std::vector<std::string> TimeReportSQL(TTimeReportKind kind, int id) {
  std::vector<std::string> lines = TimeReportQuery(kind);
  if (id == 0) return lines;
  const char* field = FamilyOf(kind) == TTimeReportFamily::kEmployee ? "EmployeeID" : "CustomerID";
  // The line already ends in a complete condition, so the AND can follow it directly: with id 7 it
  // gains AND (EmployeeID = 7) or AND (CustomerID = 7).
  lines[TimeReportSelectionLine(kind)] +=
      " AND (" + std::string(field) + " = " + std::to_string(id) + ")";
  return lines;
}

std::string TimeReportSelectionText(TTimeReportKind kind, std::string_view name) {
  if (name.empty()) return {};
  const char* prefix = FamilyOf(kind) == TTimeReportFamily::kEmployee ? "Employee: " : "Customer: ";
  return prefix + std::string(name);
}

std::string TimeReportDateRange(TDateTime from, TDateTime to) {
  return FormatDateTime("dd mmm yy", from) + " - " + FormatDateTime("dd mmm yy", to);
}

TDateTime FirstOfMonth(TDateTime day) {
  int year = 0, month = 0, d = 0;
  DecodeDate(day, year, month, d);
  return EncodeDate(year, month, 1);
}

// Any key but '-' steps forward. With nothing stored, '+' gives tomorrow and '-' yesterday.
TDateTime StepReportDate(TDateTime stored, char key) {
  const TDateTime from = stored <= 0 ? ClockToday() : stored;
  return key == '-' ? from - 1 : from + 1;
}

}  // namespace kt7
