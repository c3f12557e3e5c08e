// The job reports over the query component and the task table. Relies on
// the report layer for bands and pages, the lookups module for employee and
// task type names and notes_text for the notes' plain reading.
#include "app/receivables/job_reports.h"

#include <algorithm>

#include "app/common/company_names.h"
#include "app/receivables/job_rules.h"
#include "app/receivables/notes_text.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

// Each report is put together in its constructor, which creates the bands and items and hangs
// callbacks on them, and is then started by its Open. Open readies the query, opens it and then
// opens the task table, which is linked to it as a detail through dsJob and JobID. From there the
// callbacks do the work: BeforePrint and OnPrint read whatever job or task line is current when a
// band prints and switch items on or off, move them or replace their text. The callbacks capture
// the report or its datasets by pointer, so these must outlive the printing.
constexpr char kMoney[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr char kDate[] = "dd mmm yy";
// The single job's title: one line per row, the estimate's row and the
// last row (maximum and fixed price) below the four rows from 32.
constexpr double kRow = 16, kEstimateTop = 80, kLastRowTop = 96;

// Turns an id into the name to print. A null id returns at once without touching the table, and an
// id with no match gives "" as well, so callers have one empty case to handle. The table is opened
// on first need and stays open, which spares the later rows of a report the reopening.
std::string LookupName(TDataSet* table, const char* key, const Variant& id, const char* field) {
  if (id.IsNull()) return {};
  if (!table->Active()) table->Open();
  const Variant name = table->Lookup(key, id, field);
  return name.IsNull() ? std::string() : name.AsString();
}

}  // namespace

// ---- TrptJobBase ------------------------------------------------------------------------------

TrptJobBase::TrptJobBase(TComponent* owner) : TReport(owner) {
  // Without a main window the A4 choice counts as off.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  PrintRichText = IniFile(IniFileName()).ReadBool("General", "PrintRichText", false);
  qryJob = new TMOVARIQuery(this);
  qryJob->SetName("qryJob");
  qryJob->SetSessionName(kCompanySessionName);
  qryJob->SetDatabaseName(kCompanyDatabaseName);
  dsJob = new TDataSource(this);
  dsJob->SetDataSet(qryJob);
  tblTask = new TMOVARITable(this);
  tblTask->SetName("tblTask");
  tblTask->SetSessionName(kCompanySessionName);
  tblTask->SetDatabaseName(kCompanyDatabaseName);
  tblTask->SetTableName("Task.DAT");
  // The line order on paper comes from this index alone, as nothing sorts the lines later. It has
  // to fit the master field JobID set below, because the link to the current job works through it.
  tblTask->SetIndexName("JobIDLineNo");
  tblTask->SetMasterSource(dsJob);
  tblTask->SetMasterFields("JobID");
  SetDataSet(qryJob);
}

// The item keeps the width it is given because automatic sizing is off, so a long value cannot
// push into the next column. The top is fixed at 1, which suits one-line bands; a caller that
// stacks rows has to call SetTop afterwards, as the title of TrptJob does.
TReportDBText* TrptJobBase::AddText(TReportBand* band, TDataSet* dataset, const char* field,
                                    double left, double width, const char* mask) {
  auto* item = new TReportDBText(band);
  item->SetDataSet(dataset);
  item->SetDataField(field);
  item->SetMask(mask);
  item->SetAutoSize(false);
  item->SetBounds(left, 1, width, 16);
  return item;
}

TReportLabel* TrptJobBase::AddLabel(TReportBand* band, const char* caption, double left,
                                    double top) {
  auto* label = new TReportLabel(band);
  label->SetCaption(caption);
  label->SetBounds(left, top, 90, 16);
  return label;
}

// Takes over the band's BeforePrint, replacing a handler that was set before. A band that carries
// more than notes must therefore set its own handler after this call; otherwise the whole band
// would drop out for a record without notes.
void TrptJobBase::AddNotes(TReportBand* band, TDataSet* dataset, double left, double top,
                           double width) {
  if (PrintRichText) {
    auto* rich = new TReportRichText(band);
    rich->SetDataSet(dataset);
    rich->SetDataField("Notes");
    rich->SetAutoStretch(true);
    rich->SetBounds(left, top, width, 16);
  } else {
    auto* plain = new TReportDBText(band);
    plain->SetDataSet(dataset);
    plain->SetDataField("Notes");
    plain->SetAutoSize(false);
    plain->SetWordWrap(true);
    plain->SetAutoStretch(true);
    plain->SetBounds(left, top, width, 16);
    // The conversion runs for each record as it prints, so the stored notes keep their formatting
    // and only the printed text is plain.
    plain->OnPrint = [](TObject*, std::string& value) { value = NotePlainText(value); };
  }
  band->BeforePrint = [dataset](TReportBand*, bool& print) {
    print = !dataset->FieldByName("Notes")->IsNull();
  };
}

// ---- TrptJobs ---------------------------------------------------------------------------------

TrptJobs::TrptJobs(TComponent* owner) : TrptJobBase(owner) {
  // A selection that matches no job still prints, so the reader sees the title and the selection
  // labels.
  PrintIfEmpty = true;
  auto* title = new TReportBand(this, TBandType::rbTitle);
  title->SetHeight(40);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 200, 24);
  // Both captions start empty and are filled by Open, which may also move this label down.
  lblSelection1 = AddLabel(title, "", 200, 5);
  lblSelection2 = AddLabel(title, "", 200, 19);

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  // The customers start clear of the "Priority" heading as it prints.
  TReportFont bold = Font;
  bold.Bold = true;
  // 110 is the least left edge. If the bold heading measures 55, then 60 + 55 = 115 wins and the
  // customers start there. The column's width is worked out as 246 less this edge, here 131, so
  // its right end stays at 246, clear of the jobs at 250.
  const double customer_left = std::max(110.0, 60 + TextMeasure::ColumnWidth(bold, "Priority", 0));
  const std::pair<const char*, double> columns[] = {
      {"Due", 0}, {"Priority", 60}, {"Customer", customer_left}, {"Job", 250}, {"Task", 300}};
  for (const auto& [text, left] : columns) AddLabel(header, text, left, 2)->Font().Bold = true;

  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(18);
  AddText(Detail, qryJob, "DueDate", 0, 58, kDate);
  AddText(Detail, qryJob, "Priority", 60, 40);
  AddText(Detail, qryJob, "CustomerName", customer_left, 246 - customer_left);
  AddText(Detail, qryJob, "JobName", 250, 230);
  lblHold_ = AddLabel(Detail, "Hold", 490, 1);
  lblDone_ = AddLabel(Detail, "Done", 530, 1);
  // Both marks are set anew for each job, since the same two labels serve all rows. "Hold" is the
  // reverse of Authorized. The print flag is left alone, so no job is skipped here.
  Detail->BeforePrint = [this](TReportBand*, bool&) {
    lblHold_->SetEnabled(!qryJob->FieldByName("Authorized")->AsBoolean());
    lblDone_->SetEnabled(qryJob->FieldByName("Completed")->AsBoolean());
  };

  Detail2 = new TReportBand(this, TBandType::rbChild);
  // As a child of the job's band the notes come directly after the job's own line, ahead of its
  // task lines.
  Detail->SetChildBand(Detail2);
  Detail2->SetHeight(18);
  AddNotes(Detail2, qryJob, 250, 1, 300);

  TaskDetail = new TReportSubDetail(this);
  TaskDetail->SetDataSet(tblTask);
  TaskDetail->SetHeight(17);
  AddText(TaskDetail, tblTask, "DueDate", 0, 58, kDate);
  AddText(TaskDetail, tblTask, "TaskName", 300, 220);
  lblTaskDone_ = AddLabel(TaskDetail, "Done", 530, 1);
  // A line without a task name is skipped. A completed line is skipped only when the report's
  // title equals JobListTitle(true), so the title doubles as the switch: a caller must set
  // ReportTitle to exactly that text before printing, and with another title the completed lines
  // print with their "Done" mark.
  TaskDetail->BeforePrint = [this](TReportBand*, bool& print) {
    const bool done = tblTask->FieldByName("Completed")->AsBoolean();
    print =
        !tblTask->FieldByName("TaskName")->IsNull() && !(done && ReportTitle == JobListTitle(true));
    lblTaskDone_->SetEnabled(done);
  };
  Detail3 = new TReportBand(this, TBandType::rbGroupFooter);
  Detail3->SetHeight(5);
  TaskDetail->SetFooterBand(Detail3);
  AddListPageFooter(this);
}

void TrptJobs::Open(const TJobListQuery& query, const std::string& selection1,
                    const std::string& selection2) {
  // The line breaks also separate the clauses: the select text ends in "C.CustomerID" with no
  // space, and WHERE may follow directly. An empty WHERE only leaves a blank line.
  qryJob->SQL().SetText(query.Select + "\n" + query.Where + "\n" + query.OrderBy);
  lblSelection1->SetCaption(selection1);
  lblSelection2->SetCaption(selection2);
  // With one line of selection text the first label moves to the lower row at 19; with two it
  // stands at 5, above the second.
  lblSelection1->SetTop(selection2.empty() ? 19 : 5);
  // The job query opens first because the task table takes its JobID from the query's current row.
  qryJob->Open();
  tblTask->Open();
}

// ---- TrptJob ----------------------------------------------------------------------------------

TrptJob::TrptJob(TComponent* owner) : TrptJobBase(owner) {
  // The inner join returns a row only if the job's customer exists. The parameter is given its
  // value in Open, which must happen before the query is opened.
  qryJob->SQL().SetText(
      "SELECT J.*, C.CustomerName FROM Job J INNER JOIN Customer C ON J.CustomerID = "
      "C.CustomerID WHERE J.JobID=:SelectedJobID");
  title_ = new TReportBand(this, TBandType::rbTitle);
  title_->SetHeight(124);
  auto* caption = new TReportSysData(title_);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 400, 24);
  lblDone_ = AddLabel(title_, "Done", 450, 8);
  // Adds a label and its value as a pair. The value starts 95 to the right of the label, 5 clear
  // of the label's width of 90, and is moved from the top that AddText gives it down to the
  // label's row.
  auto field = [this](const char* label, const char* name, double left, double top,
                      const char* mask = "") {
    AddLabel(title_, label, left, top);
    TReportDBText* text = AddText(title_, qryJob, name, left + 95, 150, mask);
    text->SetTop(top);
    return text;
  };
  field("Customer:", "CustomerName", 0, 32);
  field("Priority:", "Priority", 0, 48);
  field("Due:", "DueDate", 0, 64, kDate);
  TReportDBText* ok = field("OK to Proceed:", "Authorized", 0, 80);
  ok->OnPrint = [this](TObject*, std::string& value) {
    value = qryJob->FieldByName("Authorized")->AsBoolean() ? "Yes" : "No";
  };
  field("Requested By:", "RequestedBy", 260, 32);
  field("On:", "RequestedOn", 260, 48, kDate);
  // The job holds only the leader's id, so the name goes into a plain label that TitleBeforePrint
  // fills, not into a field item.
  lblLeader_ = AddLabel(title_, "Project Leader:", 260, 64);
  leader_ = AddLabel(title_, "", 355, 64);
  // The captions of the three prices are created apart from their values, and the field helper
  // gets an empty caption, because TitleBeforePrint needs a pointer to each caption to hide or
  // move it together with its value.
  lblEstimate_ = AddLabel(title_, "Estimate:", 260, kEstimateTop);
  estimate_ = field("", "EstimatedPrice", 260, kEstimateTop, kMoney);
  lblMaxPrice_ = AddLabel(title_, "Max Price:", 0, kLastRowTop);
  max_price_ = field("", "MaximumPrice", 0, kLastRowTop, kMoney);
  lblFixedPrice_ = AddLabel(title_, "Fixed Price:", 260, kLastRowTop);
  fixed_price_ = field("", "FixedPrice", 260, kLastRowTop, kMoney);
  AddNotes(title_, qryJob, 0, kLastRowTop + kRow, 520);
  // AddNotes returns nothing, so the notes item is picked up as the last one on the band. No other
  // item may be added between these two lines.
  notes_ = title_->Items().back();
  // Must follow AddNotes, whose handler would drop the whole title for a job without notes.
  title_->BeforePrint = [this](TReportBand* band, bool& print) { TitleBeforePrint(band, print); };

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  const std::pair<const char*, double> columns[] = {{"Task Type", 0}, {"Due", 100},
                                                    {"Task", 160},    {"Employee", 330},
                                                    {"Est.Hrs", 440}, {"Rate Ov.", 490}};
  for (const auto& [text, left] : columns) AddLabel(header, text, left, 2)->Font().Bold = true;

  auto* detail = new TReportSubDetail(this);
  detail->SetDataSet(tblTask);
  detail->SetPrintIfEmpty(false);
  detail->SetHeight(17);
  TReportDBText* type = AddText(detail, tblTask, "TaskTypeID", 0, 96);
  // The field holds an id; its text is replaced by the type's name just before it prints, or by
  // nothing if there is none.
  type->OnPrint = [this](TObject*, std::string& value) {
    value = LookupName(dmLookUps->tblTaskType, "TaskTypeID",
                       tblTask->FieldByName("TaskTypeID")->Value(), "TypeName");
  };
  AddText(detail, tblTask, "DueDate", 100, 58, kDate);
  AddText(detail, tblTask, "TaskName", 160, 130);
  lblTaskDone_ = AddLabel(detail, "Done", 292, 1);
  TReportDBText* employee = AddText(detail, tblTask, "EmployeeID", 330, 106);
  employee->OnPrint = [this](TObject*, std::string& value) {
    value = LookupName(dmLookUps->tblEmployee, "EmployeeID",
                       tblTask->FieldByName("EmployeeID")->Value(), "EmployeeName");
  };
  AddText(detail, tblTask, "EstimatedHours", 440, 46, "0.00#");
  AddText(detail, tblTask, "RateOverride", 490, 60, kMoney);
  detail->BeforePrint = [this](TReportBand*, bool&) {
    lblTaskDone_->SetEnabled(tblTask->FieldByName("Completed")->AsBoolean());
  };
  // The task's notes hang below its line as a child band, which is left out for lines whose notes
  // are null.
  auto* task_notes = new TReportBand(this, TBandType::rbChild);
  task_notes->SetHeight(17);
  detail->SetChildBand(task_notes);
  AddNotes(task_notes, tblTask, 160, 0, 380);
  AddListPageFooter(this);
}

// Fits the title to the current job just before it prints: marks and prices without a value are
// hidden and the rows below close up. It sets print to true itself, so the title appears for a job
// without notes too.
void TrptJob::TitleBeforePrint(TReportBand*, bool& print) {
  print = true;
  lblDone_->SetEnabled(qryJob->FieldByName("Completed")->AsBoolean());
  const std::string leader =
      LookupName(dmLookUps->tblEmployee, "EmployeeID",
                 qryJob->FieldByName("ProjectLeaderID")->Value(), "EmployeeName");
  leader_->SetCaption(leader);
  // An empty name covers both a job without a leader and a leader who is not found; the caption is
  // hidden in either case.
  lblLeader_->SetEnabled(!leader.empty());
  const bool estimate = !qryJob->FieldByName("EstimatedPrice")->IsNull();
  const bool max_price = !qryJob->FieldByName("MaximumPrice")->IsNull();
  const bool fixed = !qryJob->FieldByName("FixedPrice")->IsNull();
  lblEstimate_->SetEnabled(estimate);
  estimate_->SetEnabled(estimate);
  lblMaxPrice_->SetEnabled(max_price);
  max_price_->SetEnabled(max_price);
  lblFixedPrice_->SetEnabled(fixed);
  fixed_price_->SetEnabled(fixed);
  // The title's fields stand in rows of one line each, so that no two print
  // over each other: without an estimate the fixed price moves up into the
  // estimate's row, and the notes follow the lowest row that prints.
  const double fixed_top = estimate ? kLastRowTop : kEstimateTop;
  lblFixedPrice_->SetTop(fixed_top);
  fixed_price_->SetTop(fixed_top);
  // Says whether the row at 96 is in use. With only a fixed price, that price stands at 80, the
  // row at 96 is free and the notes start there. With an estimate and a fixed price, the fixed
  // price takes 96 and the notes start at 96 + 16 = 112. A maximum price keeps row 96 in use on
  // its own.
  const bool last_row = max_price || (fixed && estimate);
  notes_->SetTop(last_row ? kLastRowTop + kRow : kLastRowTop);
  notes_->SetEnabled(!qryJob->FieldByName("Notes")->IsNull());
}

// The title can only be set last, because the job's name comes from the row the query has just
// read.
void TrptJob::Open(int job_id) {
  qryJob->ParamByName("SelectedJobID")->SetAsInteger(job_id);
  qryJob->Open();
  tblTask->Open();
  ReportTitle = "Job: " + qryJob->FieldByName("JobName")->AsString();
}

}  // namespace kt7
