// The job list. Relies on the lookups module's customers and time entries,
// on the job filter dialog for its choices and on job_rules for the texts.
#include "app/receivables/jobs.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/receivables/job_reports.h"
#include "app/receivables/job_rules.h"
#include "app/receivables/jobs_filter.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_dataset.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

#include <memory>

namespace kt7 {
namespace {

// Runs a job browse window over one filtered, indexed table. The constructor sets the table,
// menus, grid and handlers to one starting state, FormCreate opens the lookups and then the jobs,
// and FormShow sizes the window and returns to the first row. The ticks on the Outstanding, Filter
// and Sort items are the shared state: the caption, table filter and printed list are worked out
// from them, so a tick must change together with the table setting it stands for. Filter choices
// are read from the filter dialog, not kept here.
void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

// Skips a closed table, since the task table opens only once a delete gets as far as the lines.
void Flush(TMOVARITable* table) {
  if (table->Active()) table->FlushBuffers();
}

}  // namespace

// Builds everything closed: no table opens here, so the handlers assigned at the end are in place
// before the first row is read.
TfrmJobs::TfrmJobs(TComponent* owner) : TForm(owner) {
  SetName(kJobsWindow);
  SetCaption("Jobs (Outstanding)");
  SetHelpContext(610);
  UseDesktopFont();
  tblJob = CompanyTable(this, "tblJob", "Job.DAT", "PriorityDueDate");
  // CustomerName is not a stored job column; tblJobCalcFields fills it for each row from the
  // customer table.
  AddSchemaFields(tblJob, "Job", {{"CustomerName", 40}});
  // This starting filter has to agree with the Outstanding tick set below and with the same text
  // in mnuOutstandingClick.
  tblJob->SetFilterText("Completed = false");
  tblJob->SetFiltered(true);
  if (auto* due = dynamic_cast<TDateTimeField*>(tblJob->FieldByName("DueDate")))
    due->DisplayFormat = "dd mmm yy";
  // The part before the semicolon shows for true and the empty part after it for false, so a job
  // not authorized leaves its cell blank.
  if (auto* ok = dynamic_cast<TBooleanField*>(tblJob->FieldByName("Authorized")))
    ok->SetDisplayValues("OK;");
  if (auto* done = dynamic_cast<TBooleanField*>(tblJob->FieldByName("Completed")))
    done->SetDisplayValues("Completed;");
  // The index leads with the job, which lets tblJobBeforeDelete range on JobID alone.
  tblTask = CompanyTable(this, "tblTask", "Task.DAT", "JobIDLineNo");
  dsJob = new TDataSource(this);
  dsJob->SetName("dsJob");
  dsJob->SetDataSet(tblJob);

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* bar = MainMenu1->Items();
  TMenuItem* file = NewItem(this, bar, "mnuFile", "&File");
  mnuPrint = NewItem(this, file, "mnuPrint", "&Print List...");
  mnuPrintJob = NewItem(this, file, "mnuPrintJob", "Print &Selected Job...");
  mnuExit = NewItem(this, file, "mnuExit", "E&xit");
  TMenuItem* records = NewItem(this, bar, "mnuRecords", "&Records");
  mnuDelete = NewItem(this, records, "mnuDelete", "&Delete");
  TMenuItem* view = NewItem(this, bar, "mnuView", "&View");
  mnuOutstanding = NewItem(this, view, "mnuOutstanding", "&Outstanding");
  mnuOutstanding->SetChecked(true);
  mnuOutstanding->SetShortCut(ShortCut('O', {ssCtrl}));
  mnuFilter = NewItem(this, view, "mnuFilter", "&Filter...");
  mnuFilter->SetShortCut(ShortCut('F', {ssCtrl}));
  TMenuItem* sort = NewItem(this, view, "mnuSortBy", "&Sort by");
  mnuSortPriority = NewItem(this, sort, "mnuSortPriority", "&Priority");
  mnuSortPriority->SetChecked(true);
  mnuSortDueDate = NewItem(this, sort, "mnuSortDueDate", "&Due Date");
  mnuRefresh = NewItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = NewItem(this, bar, "mnuHelp", "&Help");
  mnuJobsHelp = NewItem(this, help, "mnuJobsHelp", "Jobs &Help");
  SetMenu(MainMenu1);

  Panel1 = NewToolBarPanel(this);
  DBGrid1 = NewBrowseGrid(this, dsJob);
  struct Col {
    const char* field;
    const char* title;
    int width;
    TAlignment alignment;
  };
  const Col columns[] = {{"Priority", "Priority", 41, TAlignment::taCenter},
                         {"DueDate", "Due", 58, TAlignment::taLeftJustify},
                         {"CustomerName", "Customer", 166, TAlignment::taLeftJustify},
                         {"JobName", "Job", 434, TAlignment::taLeftJustify},
                         {"Authorized", "OK", 20, TAlignment::taCenter},
                         {"Completed", "Completed", 61, TAlignment::taCenter}};
  for (const Col& c : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(c.field);
    column->SetTitleCaption(c.title);
    column->SetWidth(c.width);
    column->SetAlignment(c.alignment);
  }
  SetClientHeight(300);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  tblJob->OnCalcFields = [this](TDataSet* d) { tblJobCalcFields(d); };
  tblJob->BeforeDelete = [this](TDataSet* d) { tblJobBeforeDelete(d); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  mnuOutstanding->OnClick = [this](TObject* s) { mnuOutstandingClick(s); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSortPriority->OnClick = [this](TObject* s) { mnuSortPriorityClick(s); };
  mnuSortDueDate->OnClick = [this](TObject* s) { mnuSortDueDateClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  mnuExit->OnClick = [this](TObject* s) { mnuExitClick(s); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuPrintJob->OnClick = [this](TObject* s) { mnuPrintJobClick(s); };
  mnuJobsHelp->OnClick = [this](TObject* s) { mnuJobsHelpClick(s); };
}

void TfrmJobs::mnuJobsHelpClick(TObject*) {
  Application->HelpContext(610);
}

TfrmJobs::~TfrmJobs() {
  try {
    tblTask->Close();
    tblJob->Close();
  } catch (...) {  // closing a list must not fail its destruction
  }
}

// The customers open before the jobs because opening tblJob already calculates rows, and
// tblJobCalcFields gives a null name while the customer table is closed.
void TfrmJobs::FormCreate(TObject*) {
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblTaskType);
  OpenIfClosed(dmLookUps->tblEmployee);
  tblJob->Open();
  tblJob->OnEditError = EditError;
  FitListToGrid(this, DBGrid1);
}

// Also called by the filter dialog's OK through OnShow, not only when the window appears, so it
// must stay harmless on repeated calls.
void TfrmJobs::FormShow(TObject*) {
  // Zero means not yet sized. Later shows skip this block and so keep whatever height the user has
  // given the window.
  if (remembered_height_ == 0) {
    // The rows counted include the title row.
    const int rows = (Screen()->Height() == 480 ? 17 : 20) - 1;
    // Replaces the grid's present height by whole rows and keeps the rest of the window. On a
    // 600-pixel screen rows is 19; with rows of 17 plus a 1-pixel line that is 342, so a client
    // height of 300 around a grid of 270 becomes 300 + 342 - 270 = 372.
    const int row = DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth();
    SetClientHeight(ClientHeight() + rows * row - DBGrid1->ClientHeight());
    remembered_height_ = ClientHeight();
  }
  if (tblJob->Active()) tblJob->First();
  SetCaptionFromMarks();
}

void TfrmJobs::SetCaptionFromMarks() {
  SetCaption(JobListCaption(mnuOutstanding->Checked(), mnuFilter->Checked()));
}

// Runs for each row being calculated, so it uses Lookup, which reads a value without moving the
// customer table's current record. A job without a customer, or one whose customer is not found,
// shows no name.
void TfrmJobs::tblJobCalcFields(TDataSet* DataSet) {
  TDataSet* customers = dmLookUps->tblCustomer;
  const Variant id = DataSet->FieldByName("CustomerID")->Value();
  Variant name = Variant::Null();
  if (!id.IsNull() && customers->Active())
    name = customers->Lookup("CustomerID", id, "CustomerName");
  DataSet->FieldByName("CustomerName")->SetValue(name);
}

// Runs inside tblJob->Delete(), and any exception leaving it stops the job's deletion. The order
// matters: the question and the time sheet check come before the first line is removed, so a
// refusal leaves job and lines untouched.
void TfrmJobs::tblJobBeforeDelete(TDataSet*) {
  const std::string name = tblJob->FieldByName("JobName")->AsString();
  if (MessageBox(ApplicationTitle(), "Delete job '" + name + "'?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk)
    Abort();
  TDataSet* time = dmLookUps->tblTimeSht;
  OpenIfClosed(time);
  const Variant job = tblJob->FieldByName("JobID")->Value();
  // One booked entry is enough to refuse, so the search stops at the first match.
  if (time->Locate("JobID", job, {}))
    throw Exception("Unable to delete job '" + name + "'" + "...\rTime Sheet(s) exist");
  HourglassCursor wait;
  // Editing the job locks it while its lines go.
  tblJob->Edit();
  try {
    OpenIfClosed(tblTask);
    // Rereads the lines first, so that ones added elsewhere since the table was opened are deleted
    // too.
    tblTask->Refresh();
    // Giving only the first index field takes in every line number of the job. Without the range
    // the loop below would empty the whole task table.
    tblTask->SetRange({job}, {job});
    tblTask->First();
    while (!tblTask->IsEmpty()) tblTask->Delete();
    // Lifts the range so that the table shows all jobs' lines again; the next delete sets its own.
    tblTask->CancelRange();
  } catch (...) {
    // Leaves edit state and so gives up the lock, then passes the error on, which keeps the job
    // record from being deleted.
    tblJob->Cancel();
    throw;
  }
  // Nothing was changed in the job; the edit served only as a lock and has to end before the
  // deletion goes on.
  tblJob->Cancel();
}

// The question and the checks are not here but in tblJobBeforeDelete, which Delete calls.
void TfrmJobs::mnuDeleteClick(TObject*) {
  if (!tblJob->Active() || tblJob->IsEmpty()) return;
  try {
    tblJob->Delete();
  } catch (...) {
    // Flushes on failure as well, because some task lines may already be gone when the error
    // comes. The exception, including the silent one from a cancelled question, then goes on to
    // the caller.
    Flush(tblTask);
    Flush(tblJob);
    throw;
  }
  Flush(tblTask);
  Flush(tblJob);
}

void TfrmJobs::mnuOutstandingClick(TObject*) {
  HourglassCursor wait;
  // The item does not tick itself, so the mark is flipped first; the caption and the filter below
  // both read the new value.
  mnuOutstanding->SetChecked(!mnuOutstanding->Checked());
  SetCaptionFromMarks();
  const bool outstanding = mnuOutstanding->Checked();
  // With Filter ticked the whole filter text is built anew from the dialog's choices and the new
  // Outstanding state, since the table holds only one text. If the dialog cannot be found, default
  // choices are used.
  if (mnuFilter->Checked()) {
    TJobFilterChoices choices;
    if (auto* dialog = dynamic_cast<TfrmJobsFilter*>(Application->FindForm(kJobsFilterWindow)))
      choices = dialog->Choices();
    const TListFilter filter = JobListFilter(choices, outstanding);
    tblJob->SetFilterText(filter.Text);
    tblJob->SetFiltered(filter.Filtered);
  } else if (outstanding) {
    tblJob->SetFilterText("Completed = false");
    tblJob->SetFiltered(true);
  } else {
    // The old text stays in the table but has no effect while Filtered is off.
    tblJob->SetFiltered(false);
  }
  if (tblJob->Active()) tblJob->First();
}

// The modal result is not needed: the dialog's OK sets this list's filter, tick and caption
// itself, and Cancel leaves the list alone.
void TfrmJobs::mnuFilterClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmJobsFilter>(kJobsFilterWindow);
  dialog->ShowModal();
}

// Keeps exactly one of the two sort items ticked. MakeListReport reads the Priority tick to choose
// the printed order, so tick and index must change together.
void TfrmJobs::Sort(TMenuItem* item, const char* index) {
  HourglassCursor wait;
  item->SetChecked(true);
  (item == mnuSortPriority ? mnuSortDueDate : mnuSortPriority)->SetChecked(false);
  tblJob->SetIndexName(index);
  if (tblJob->Active()) tblJob->First();
}

void TfrmJobs::mnuSortPriorityClick(TObject*) {
  Sort(mnuSortPriority, "PriorityDueDate");
}

void TfrmJobs::mnuSortDueDateClick(TObject*) {
  Sort(mnuSortDueDate, "DueDatePriority");
}

// Customers are reread first, so that the names calculated while the jobs refresh come from
// current records.
void TfrmJobs::mnuRefreshClick(TObject*) {
  if (dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Refresh();
  if (tblJob->Active()) tblJob->Refresh();
}

void TfrmJobs::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  HourglassCursor wait;
  // The pointer is released before the preview, so the report is not destroyed when this method
  // returns.
  MakeListReport().release()->Preview();
}

// Builds its own query from the menu marks instead of reading tblJob, so it follows the list's
// settings but not its current row.
std::unique_ptr<TrptJobs> TfrmJobs::MakeListReport() {
  auto report = std::make_unique<TrptJobs>(nullptr);
  const bool outstanding = mnuOutstanding->Checked();
  TJobFilterChoices choices;
  auto* dialog = dynamic_cast<TfrmJobsFilter*>(Application->FindForm(kJobsFilterWindow));
  if (dialog != nullptr) choices = dialog->Choices();
  // The dialog's choices count only while Filter is ticked; the dialog keeps them even when the
  // list is not filtered. Otherwise the query gets a null pointer and both labels stay empty.
  const bool filtered = mnuFilter->Checked() && dialog != nullptr;
  std::pair<std::string, std::string> labels;
  if (filtered)
    labels = JobListLabels(choices, dialog->cboProjectLeader->Text(), dialog->cboCustomer->Text());
  report->ReportTitle = JobListTitle(outstanding);
  report->Open(JobListQuery(filtered ? &choices : nullptr, outstanding, mnuSortPriority->Checked()),
               labels.first, labels.second);
  return report;
}

// Does nothing on an empty list, where there is no current JobID to report on.
void TfrmJobs::mnuPrintJobClick(TObject*) {
  if (!tblJob->Active() || tblJob->IsEmpty()) return;
  CheckDefaultPrinter();
  HourglassCursor wait;
  auto report = std::make_unique<TrptJob>(nullptr);
  report->Open(tblJob->FieldByName("JobID")->AsInteger());
  report.release()->Preview();
}

void TfrmJobs::mnuExitClick(TObject*) {
  Close();
}

}  // namespace kt7
