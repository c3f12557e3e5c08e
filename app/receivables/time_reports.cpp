// The time billing reports (see time_reports.h). Queries through the query
// component, names that the queries do not carry from the lookups module's
// task and employee tables, bands and pages from the report layer.
#include "app/receivables/time_reports.h"

#include "app/receivables/ar_report_layout.h"

#include <algorithm>
#include <cmath>

#include "app/common/company_names.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

// At least two decimals and a third only when there is one: 1.5 prints as 1.50, 1.125 as 1.125.
constexpr char kHours[] = "0.00#";
constexpr char kDate[] = "dd mmm yy";
// The part after the semicolon is for negative amounts, which print in brackets: -12.5 as (12.50).
constexpr char kMoney[] = "#,###,##0.00#;(#,###,##0.00#)";

using namespace report_layout;

}  // namespace

// ---- the four time reports ----------------------------------------------------------------------

std::vector<TrptTimeReport::Column> TrptTimeReport::Columns() const {
  // The constructor depends on the shape of these lists: the group's name comes first with an
  // empty field, exactly one column is titled "Hours", and the titles "Date" and "Task" are
  // compared as text. Renaming a title here changes how its column is built.
  switch (kind_) {
    case TTimeReportKind::kEmployeeSummary:
      return {{"Employee", "", 220}, {"Date", "WorkDate", 90}, {"Hours", "TotalHours", 70}};
    case TTimeReportKind::kEmployeeDetail:
      return {{"Employee", "", 150},       {"Date", "WorkDate", 70},
              {"Hours", "TotalHours", 60}, {"Customer", "CustomerName", 180},
              {"Job", "JobName", 230},     {"Task", "", 220}};
    case TTimeReportKind::kCustomerSummary:
      return {{"Customer", "", 240}, {"Hours", "TotalHours", 70}, {"Job", "JobName", 340}};
    case TTimeReportKind::kCustomerDetail:
    case TTimeReportKind::kJobStatus:
      break;
  }
  return {{"Customer", "", 190},
          {"Hours", "TotalHours", 60},
          {"Job", "JobName", 240},
          {"Task", "", 230},
          {"Employee", "", 180}};
}

TrptTimeReport::TrptTimeReport(TComponent* owner, TTimeReportKind kind)
    : TReport(owner), kind_(kind) {
  const bool employees = FamilyOf(kind) == TTimeReportFamily::kEmployee;
  ReportTitle = kTimeReportNames[static_cast<size_t>(kind)];
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  // The detail columns add up to 910 and 900 units, too wide for an upright page; the summaries
  // need 380 and 650.
  if (kind == TTimeReportKind::kEmployeeDetail || kind == TTimeReportKind::kCustomerDetail)
    Page.Orientation = TPageOrientation::poLandscape;
  PrintIfEmpty = true;
  Query = NewQuery(this, employees ? "qryEmpTimeSum" : "qryCusTimeSum");
  // The query without a selection. Open replaces it before the data is read.
  SetSQL(Query, TimeReportQuery(kind));
  SetDataSet(Query);
  // DetailBeforePrint looks task and employee names up in these two tables while the report
  // prints.
  OpenLookup(dmLookUps->tblTask);
  OpenLookup(dmLookUps->tblEmployee);

  AddTitle(this, &lblDateSelection, &lblSelection);
  TReportBand* header = AddColumnHeader(this);
  GroupHeader = new TReportGroup(this);
  // Groups break on the identifier, not the name, so two people or customers of the same name keep
  // separate totals. The header has no height of its own but still serves to reset the line count.
  GroupHeader->SetExpression(employees ? "EmployeeID" : "CustomerID");
  GroupHeader->SetHeight(0);
  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(17);
  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);

  double left = 0;
  for (const Column& column : Columns()) {
    NewLabel(header, column.title, left, 2, column.width - 4, true)->SetAutoSize(true);
    const std::string title = column.title;
    if (column.field[0] != '\0') {
      const bool hours = title == "Hours";
      TReportDBText* text = NewText(Detail, Query, column.field, left, column.width - 8,
                                    hours ? kHours : (title == "Date" ? kDate : ""));
      // The one hours column also creates the group's rule and total and the summary band, at its
      // own left edge so that the sums stand under the figures. Without such a column
      // shpGroupTotal and qrGroupTotal would never be set, and GroupFooterBeforePrint uses both.
      if (hours) {
        text->SetAlignment(TReportAlignment::taRightJustify);
        shpGroupTotal = NewRule(GroupFooter, left, 0, column.width - 8);
        qrGroupTotal = NewTotal(GroupFooter, left, 6, column.width - 8, "TotalHours", "0.00");
        // The group total starts again after each footer; the report total below is not reset and
        // runs on through the groups.
        qrGroupTotal->SetResetAfterPrint(true);
        auto* summary = new TReportBand(this, TBandType::rbSummary);
        summary->SetHeight(24);
        summary->Frame().DrawTop = true;
        NewLabel(summary, "Report Total:", 0, 4, 120, true);
        NewTotal(summary, left, 4, column.width - 8, "TotalHours", "0.00");
      }
    } else {
      TReportLabel* label = NewLabel(Detail, "", left, 1, column.width - 8);
      // Only the first column starts at 0, so this picks out the group's name. A looked-up column
      // that is neither first nor titled "Task" is taken as the employee's name.
      if (left == 0)
        group_name_ = label;
      else if (title == "Task")
        task_name_ = label;
      else
        employee_name_ = label;
    }
    left += column.width;
  }
  lblGroupTotal =
      NewLabel(GroupFooter, employees ? "Employee Total:" : "Customer Total:", 0, 6, 140, true);

  AddPrintedFirstPageFooter(this);
  // The count is 0 while a group's first line is prepared and rises only after a line has printed.
  // In a group of three lines the first sees 0 and shows the name, the next two see 1 and 2 and
  // leave it blank, and the footer sees 3 and shows the total.
  GroupHeader->BeforePrint = [this](TReportBand*, bool&) { printed_lines_ = 0; };
  Detail->BeforePrint = [this](TReportBand* b, bool& p) { DetailBeforePrint(b, p); };
  Detail->AfterPrint = [this](TReportBand*, bool printed) { printed_lines_ += printed ? 1 : 0; };
  GroupFooter->BeforePrint = [this](TReportBand* b, bool& p) { GroupFooterBeforePrint(b, p); };
}

// The new text has to be in place before the dates are bound, because the parameters belong to it.
// Both dates are included in the range. The job status query has no date parameters, so that kind
// cannot be opened here.
void TrptTimeReport::Open(TDateTime from, TDateTime to, int id, const std::string& name) {
  SetSQL(Query, TimeReportSQL(kind_, id));
  lblDateSelection->SetCaption(TimeReportDateRange(from, to));
  // Goes by the id, not the name, so the caption names a selection only when the query applies
  // one.
  lblSelection->SetCaption(id == 0 ? std::string() : TimeReportSelectionText(kind_, name));
  Query->ParamByName("DateFrom")->SetAsDate(from);
  Query->ParamByName("DateTo")->SetAsDate(to);
  Query->Open();
}

void TrptTimeReport::DetailBeforePrint(TReportBand*, bool&) {
  const bool employees = FamilyOf(kind_) == TTimeReportFamily::kEmployee;
  std::string name;
  // The work date tells a row without an employee name from no row at all: an empty report, which
  // still prints, leaves the name blank.
  if (printed_lines_ == 0) {
    name = Query->FieldByName(employees ? "EmployeeName" : "CustomerName")->AsString();
    // Time of an employee deleted since still counts.
    if (employees && name.empty() && !Query->FieldByName("WorkDate")->IsNull()) name = "<Unknown>";
  }
  group_name_->SetCaption(name);
  // These labels exist only where the kind has the column: task names in both detail reports,
  // employee names in the customer detail. The other queries do not select the fields read here,
  // so the null tests must stay.
  if (task_name_ != nullptr)
    task_name_->SetCaption(
        LookupText(dmLookUps->tblTask, "TaskID", Query->FieldByName("TaskID"), "TaskName"));
  if (employee_name_ != nullptr)
    employee_name_->SetCaption(LookupText(dmLookUps->tblEmployee, "EmployeeID",
                                          Query->FieldByName("EmployeeID"), "EmployeeName"));
}

// With a single line the total would only repeat that line's hours, so caption, rule and total are
// left out together.
void TrptTimeReport::GroupFooterBeforePrint(TReportBand*, bool&) {
  const bool shown = GroupTotalShown(printed_lines_);
  lblGroupTotal->SetEnabled(shown);
  shpGroupTotal->SetEnabled(shown);
  ShowTotal(qrGroupTotal, shown, Font.Size);
  // The smaller height remains as a gap between groups. At a screen scale of 1.25 the band is 38
  // high with a total and 13 without.
  GroupFooter->SetHeight(std::round((shown ? 30 : 10) * ProgramScreenScale()));
}

// ---- job status ---------------------------------------------------------------------------------

TrptJobStatusReport::TrptJobStatusReport(TComponent* owner) : TReport(owner) {
  ReportTitle = kTimeReportNames[0];
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  // Ten columns across a portrait page.
  Font.Size = 8;
  PrintIfEmpty = true;
  qryJob = NewQuery(this, "qryJob");
  SetSQL(qryJob, TimeReportQuery(TTimeReportKind::kJobStatus));
  SetDataSet(qryJob);

  // No date label, since this report has no date range.
  AddTitle(this, nullptr, &lblSelection);
  TReportBand* header = AddColumnHeader(this);
  struct Column {
    const char* title;
    double left;
    double width;
  };
  // Task names print on past their heading over the empty price columns,
  // so the Task column gives up room to the customers, whose names must
  // wrap between words only.
  constexpr Column kColumns[] = {{"Priority", 0, 50},    {"Due", 50, 54},     {"Job", 104, 146},
                                 {"Est.Hrs", 250, 50},   {"Actual", 300, 50}, {"Task", 350, 80},
                                 {"Est.Price", 430, 64}, {"Max", 494, 56},    {"Fixed", 550, 56},
                                 {"Customer", 606, 92}};  // to 698, A4's printable width
  for (const Column& c : kColumns)
    NewLabel(header, c.title, c.left, 2, c.width - 2, true)->SetAutoSize(true);
  // Finds a column by its heading, so that the items below follow the table when a position
  // changes. A title that is not in the table gives the Priority column, and the item would land
  // at the left edge.
  auto col = [&kColumns](const char* title) -> const Column& {
    for (const Column& c : kColumns)
      if (std::string_view(c.title) == title) return c;
    return kColumns[0];
  };

  GroupHeader = new TReportGroup(this);
  // The query repeats the job's columns on each task row; grouping by job prints them once, above
  // the tasks.
  GroupHeader->SetExpression("JobID");
  GroupHeader->SetHeight(18);
  NewText(GroupHeader, qryJob, "Priority", col("Priority").left, 20);
  // Shares the 50 units of the Priority column: the number starts at 0 and this word at 16.
  hold_ = NewLabel(GroupHeader, "Hold", 16, 1, 28);
  hold_->SetAutoSize(true);
  due_ = NewLabel(GroupHeader, "", col("Due").left, 1, col("Due").width - 4);
  // The hours columns are empty on this band, so the job's name may run over them: 146 + 90 = 236
  // units from 104 end at 340, just short of the Task column at 350.
  NewText(GroupHeader, qryJob, "JobName", col("Job").left, col("Job").width + 90);
  for (auto [title, field] : {std::pair{"Est.Price", "EstimatedPrice"},
                              std::pair{"Max", "MaximumPrice"}, std::pair{"Fixed", "FixedPrice"}}) {
    TReportDBText* price =
        NewText(GroupHeader, qryJob, field, col(title).left, col(title).width - 4, kMoney);
    price->SetAlignment(TReportAlignment::taRightJustify);
  }
  // Kept in a member because FitCustomerWords measures against this item's font and width.
  customer_ =
      NewText(GroupHeader, qryJob, "CustomerName", col("Customer").left, col("Customer").width);

  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(16);
  task_due_ = NewLabel(Detail, "", col("Due").left, 1, col("Due").width - 4);
  for (auto [title, field] :
       {std::pair{"Est.Hrs", "EstimatedHours"}, std::pair{"Actual", "TotalHours"}}) {
    TReportDBText* hours =
        NewText(Detail, qryJob, field, col(title).left, col(title).width - 4, kHours);
    hours->SetAlignment(TReportAlignment::taRightJustify);
  }
  // Runs from 350 to the Fixed column at 550, which gives a task name 200 units.
  NewText(Detail, qryJob, "TaskName", col("Task").left, col("Fixed").left - col("Task").left);

  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  estimated_rule_ = NewRule(GroupFooter, col("Est.Hrs").left, 0, col("Est.Hrs").width - 4);
  estimated_total_ = NewTotal(GroupFooter, col("Est.Hrs").left, 4, col("Est.Hrs").width - 4,
                              "EstimatedHours", "0.00");
  actual_rule_ = NewRule(GroupFooter, col("Actual").left, 0, col("Actual").width - 4);
  actual_total_ =
      NewTotal(GroupFooter, col("Actual").left, 4, col("Actual").width - 4, "TotalHours", "0.00");
  // Each job's sums start from zero once its footer has printed.
  for (TReportExpr* total : {estimated_total_, actual_total_}) total->SetResetAfterPrint(true);

  AddPrintedFirstPageFooter(this);
  GroupHeader->BeforePrint = [this](TReportBand* b, bool& p) { GroupHeaderBeforePrint(b, p); };
  Detail->BeforePrint = [this](TReportBand* b, bool& p) { DetailBeforePrint(b, p); };
  GroupFooter->BeforePrint = [this](TReportBand* b, bool& p) { GroupFooterBeforePrint(b, p); };
}

// The fitting reads the customer names from the rows, so it can only follow the opening of the
// query.
void TrptJobStatusReport::Open(int customer_id, const std::string& name) {
  SetSQL(qryJob, TimeReportSQL(TTimeReportKind::kJobStatus, customer_id));
  lblSelection->SetCaption(customer_id == 0
                               ? std::string()
                               : TimeReportSelectionText(TTimeReportKind::kJobStatus, name));
  qryJob->Open();
  FitCustomerWords();
}

// Starts again from 8 on each call, so a size reduced for one selection does not carry over to the
// next.
void TrptJobStatusReport::FitCustomerWords() {
  // A name wraps between its words; where one word is wider than the
  // column, the report's font steps down by half points (to 6) rather than
  // print the word in pieces.
  Font.Size = 8;
  std::vector<std::string> words;
  // A job with several tasks brings the same name several times; the repeated words do not change
  // the result.
  for (qryJob->First(); !qryJob->Eof(); qryJob->Next()) {
    const std::string name = qryJob->FieldByName("CustomerName")->AsString();
    for (size_t at = 0; at < name.size();) {
      // The last word has no space after it, and min turns "not found" into the end of the name.
      // Two spaces in a row give end == at, an empty word that is skipped: "Ann  Lee" yields "Ann"
      // and "Lee".
      const size_t end = std::min(name.find(' ', at), name.size());
      if (end > at) words.push_back(name.substr(at, end - at));
      at = end + 1;
    }
  }
  // The walk leaves the query at its end; printing has to start from the first row.
  qryJob->First();
  // Measures with the item's effective font, so each step of the report's size is tested afresh;
  // more than one line for a single word means that it was broken. The sizes tried are 8, 7.5, 7
  // and 6.5, and 6 is accepted untested. With no words the size stays 8.
  auto fits = [this, &words] {
    for (const std::string& word : words)
      if (TextMeasure::WrapLines(customer_->EffectiveFont(), word, customer_->Width()).size() > 1)
        return false;
    return true;
  };
  while (Font.Size > 6 && !fits()) Font.Size -= 0.5;
}

void TrptJobStatusReport::GroupHeaderBeforePrint(TReportBand*, bool&) {
  // The counts belong to one job and must be cleared before its first task line.
  counters_.Reset();
  hold_->SetEnabled(!qryJob->FieldByName("Authorized")->AsBoolean());
  TField* due = qryJob->FieldByName("DueDate");
  if (qryJob->FieldByName("Completed")->AsBoolean())
    due_->SetCaption("Done");
  else
    due_->SetCaption(due->IsNull() ? std::string() : FormatDateTime(kDate, due->AsDateTime()));
}

void TrptJobStatusReport::DetailBeforePrint(TReportBand*, bool& PrintBand) {
  // A job without tasks has one row with no task: no line for it.
  if (qryJob->FieldByName("LineNo")->IsNull() && qryJob->FieldByName("TaskName")->IsNull()) {
    // Returning here also keeps the row out of the counts below.
    PrintBand = false;
    return;
  }
  TField* due = qryJob->FieldByName("TaskDueDate");
  if (qryJob->FieldByName("TaskCompleted")->AsBoolean())
    task_due_->SetCaption("Done");
  else
    task_due_->SetCaption(due->IsNull() ? std::string() : FormatDateTime(kDate, due->AsDateTime()));
  // A null or zero figure adds nothing to the sum and does not count as a line. Estimates of 5,
  // none and 3 count as two, so their total of 8.00 prints; a single task with actual hours counts
  // as one, and that total is left out.
  auto has = [this](const char* field) {
    TField* f = qryJob->FieldByName(field);
    return !f->IsNull() && f->AsFloat() != 0;
  };
  counters_.Line(has("EstimatedHours"), has("TotalHours"));
}

void TrptJobStatusReport::GroupFooterBeforePrint(TReportBand*, bool&) {
  const bool estimated = counters_.EstimatedShown();
  const bool actual = counters_.ActualShown();
  estimated_rule_->SetEnabled(estimated);
  actual_rule_->SetEnabled(actual);
  ShowTotal(estimated_total_, estimated, 7);
  ShowTotal(actual_total_, actual, 7);
  // One total is enough for the larger height. At a screen scale of 1.5 the band is 33 high, or 17
  // when neither total prints.
  GroupFooter->SetHeight(std::round((estimated || actual ? 22 : 11) * ProgramScreenScale()));
}

// The reports are made without an owner, so the caller has to free them. The chooser casts the
// result by the kind's family: job status must stay a TrptJobStatusReport, and the other kinds
// must derive from TrptTimeReport.
TReport* NewTimeReport(TTimeReportKind kind) {
  switch (kind) {
    case TTimeReportKind::kJobStatus:
      return new TrptJobStatusReport(nullptr);
    case TTimeReportKind::kEmployeeSummary:
      return new TrptEmployeeTimeSummary(nullptr);
    case TTimeReportKind::kEmployeeDetail:
      return new TrptEmployeeTimeDetail(nullptr);
    case TTimeReportKind::kCustomerSummary:
      return new TrptCustomerTimeSummary(nullptr);
    case TTimeReportKind::kCustomerDetail:
      break;
  }
  return new TrptCustomerTimeDetail(nullptr);
}

}  // namespace kt7
