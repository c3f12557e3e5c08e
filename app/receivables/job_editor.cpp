// The job editor window (see job_editor.h). Relies on TJobEditing for every
// rule, on the lookups module for customers, task types, employees and time
// entries, and on the grid's in-cell editing for the task lines; the window
// itself only binds controls, routes keys and opens pickers.
#include "app/receivables/job_editor.h"

#include <QTextCursor>
#include <QTextEdit>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/job_rules.h"
#include "app/receivables/jobs.h"
#include "app/receivables/jobs_filter.h"
#include "app/receivables/notes_text.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookup_search.h"
#include "app/shell/lookups.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_dataset.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// The grid's columns, in order.
enum TaskColumn {
  // The values are positions in the constructor's columns array, so a column added or moved there
  // must move here too. The key handlers compare SelectedIndex with them, and the opening width
  // adds up columns 0 to kDoneColumn.
  kTaskColumn,
  kTypeColumn,
  kNotesColumn,
  kDueColumn,
  kDoneColumn,
  kEmployeeColumn,
  kHoursColumn,
  kRateColumn
};

constexpr char kDateMask[] = "!99/99/99;1;_";
// The part after the semicolon is for negative amounts, and the third decimal appears when it is
// not zero: 1234.5 shows as 1,234.50 and -1234.567 as (1,234.567).
constexpr char kMoneyDisplay[] = "#,###,##0.00#;(#,###,##0.00#)";

// The editor constructed last. It is not a list: once that window is destroyed the pointer is
// null, even if an older editor is still open.
TfrmJob* last_editor = nullptr;

bool IsEditing(const TDataSet* d) {
  return d->State() == dsEdit || d->State() == dsInsert;
}

void OpenIfClosed(TDataSet* d) {
  if (!d->Active()) d->Open();
}

TLabel* AddLabel(TForm* form, TWinControl* parent, const char* caption, int left, int top,
                 int width = 90) {
  return NewBoxLabel(form, parent, caption, left, top, width);
}

TSpeedButton* AddSpeedButton(TForm* form, TWinControl* parent, const char* caption, int left,
                             int top, int width = 20, int height = 22) {
  auto* button = new TSpeedButton(form);
  button->SetParent(parent);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  return button;
}

TButton* AddButton(TForm* form, TWinControl* parent, const char* caption, int left, int top,
                   int width = 75) {
  auto* button = new TButton(form);
  button->SetParent(parent);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, 25);
  return button;
}

// Dates are typed through the mask, with a two-digit year (a four-digit
// one would not fit it: editing only the day wrote the year 20xx); the
// empty mask clears the date.
void TypedDate(TField* date) {
  if (auto* shown = dynamic_cast<TDateTimeField*>(date)) shown->DisplayFormat = "dd mmm yy";
  date->EditMask = kDateMask;
  date->OnGetText = [](TField* f, std::string& text, bool display) {
    // A date at rest reads "dd mmm yy", while the text handed to the editor has to fit the mask's
    // two-digit groups. A null date gives empty text in both cases, which leaves the mask blank.
    text = f->IsNull() ? std::string()
           : display   ? FormatDateTime("dd mmm yy", f->AsDateTime())
                       : MaskedDate(f->AsDateTime());
  };
  date->OnSetText = [](TField* f, const std::string& text) {
    // An untouched mask comes back as spaces and separators, so the text is blank until some other
    // character turns up: "  /  /  " clears the field, while "  /05/  " counts as typed and goes
    // to StrToDateWindowed.
    bool blank = true;
    for (char c : text)
      if (c != ' ' && c != FormatSettings.DateSeparator) blank = false;
    if (blank)
      f->Clear();
    else
      f->SetAsDateTime(StrToDateWindowed(text));
  };
}

void MoneyField(TField* field) {
  // Fields of another class are left as they are. The edit format has no thousands separators or
  // parentheses, so 1234.5 is edited as 1234.50.
  if (auto* f = dynamic_cast<TFloatField*>(field)) {
    f->DisplayFormat = kMoneyDisplay;
    f->EditFormat = "0.00#";
  }
}

}  // namespace

// The order of the steps matters. Fields are defined while the tables are closed, then the
// controls are bound, then TJobEditing and the window's own handlers are installed, and the tables
// open last, so that the first row already passes through formats, master link and handlers.
TfrmJob::TfrmJob(TComponent* owner) : TForm(owner) {
  SetName(UniqueWindowName(kJobEditorWindow));
  SetCaption("Job");
  SetHelpContext(610);
  UseDesktopFont();
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblTaskType);
  OpenIfClosed(dmLookUps->tblEmployee);

  tblJob = CompanyTable(this, "tblJob", "Job.DAT");
  AddSchemaFields(tblJob, "Job");
  // The index puts JobID first, which the master link set below needs, and LineNo second, which
  // gives the grid its line order.
  tblTask = CompanyTable(this, "tblTask", "Task.DAT", "JobIDLineNo");
  AddSchemaFields(tblTask, "Task");
  // TaskType and Employee are lookup fields that show a name for the stored TaskTypeID and
  // EmployeeID. Code that changes or clears a line's type or employee therefore works on the ID
  // fields, as DBGrid1KeyDown does.
  AddLookupField(tblTask, "TaskType", ftString, 30, dmLookUps->tblTaskType, "TaskTypeID",
                 "TypeName");
  AddLookupField(tblTask, "Employee", ftString, 40, dmLookUps->tblEmployee, "EmployeeID",
                 "EmployeeName");
  tblJobCtl = CompanyTable(this, "tblJobCtl", "JobCtl.DAT");
  // The query is only set up here; it goes to TJobEditing as LastLine, and its JobID parameter is
  // still without a value at this point.
  qryLastLine = new TMOVARIQuery(this);
  qryLastLine->SetName("qryLastLine");
  qryLastLine->SetSessionName(kCompanySessionName);
  qryLastLine->SetDatabaseName(kCompanyDatabaseName);
  qryLastLine->SQL().SetText("SELECT max(LineNo) FROM Task\nWHERE JobID=:JobID");
  dsJob = new TDataSource(this);
  dsJob->SetName("dsJob");
  dsJob->SetDataSet(tblJob);
  dsTask = new TDataSource(this);
  dsTask->SetName("dsTask");
  dsTask->SetDataSet(tblTask);
  // From here on tblTask follows the current row of tblJob, so moving to another job in OpenJob
  // brings its lines along without a search of their own.
  tblTask->SetMasterSource(dsJob);
  tblTask->SetMasterFields("JobID");
  dsCustomers = new TDataSource(this);
  dsCustomers->SetDataSet(dmLookUps->tblCustomer);
  dsEmployees = new TDataSource(this);
  dsEmployees->SetDataSet(dmLookUps->tblEmployee);

  TypedDate(tblJob->FieldByName("RequestedOn"));
  TypedDate(tblJob->FieldByName("DueDate"));
  TypedDate(tblTask->FieldByName("DueDate"));
  for (const char* f : {"EstimatedPrice", "MaximumPrice", "FixedPrice"})
    MoneyField(tblJob->FieldByName(f));
  MoneyField(tblTask->FieldByName("RateOverride"));
  if (auto* hours = dynamic_cast<TFloatField*>(tblTask->FieldByName("EstimatedHours")))
    hours->DisplayFormat = "0.00#";
  // The text after the semicolon stands for false and is empty, so a line that is not done shows a
  // blank cell instead of a word.
  if (auto* done = dynamic_cast<TBooleanField*>(tblTask->FieldByName("Completed")))
    done->SetDisplayValues("Done;");
  // The grid shows a note's first line of plain text.
  tblTask->FieldByName("Notes")->OnGetText = [](TField* f, std::string& text, bool) {
    // Without a line break find_first_of gives npos and substr keeps the whole text. A note "Call
    // first\r\nBring key" shows as "Call first".
    text = NotePlainText(f->AsString());
    text = text.substr(0, text.find_first_of("\r\n"));
  };

  // The job's fields.
  Panel1 = new TPanel(this);
  Panel1->SetParent(this);
  Panel1->SetBevelOuter(TPanelBevel::bvNone);
  Panel1->SetHeight(270);
  Panel1->SetAlign(TAlign::alTop);
  AddLabel(this, Panel1, "Customer:", 8, 8);
  editCustomerNo = new TEdit(this);
  editCustomerNo->SetName("editCustomerNo");
  editCustomerNo->SetParent(Panel1);
  editCustomerNo->SetMaxLength(10);
  editCustomerNo->SetBounds(100, 8, 70, 22);
  cboCustomer = new TDBLookupComboBox(this);
  cboCustomer->SetName("cboCustomer");
  cboCustomer->SetParent(Panel1);
  cboCustomer->SetDataSource(dsJob);
  cboCustomer->SetDataField("CustomerID");
  cboCustomer->SetListSource(dsCustomers);
  cboCustomer->SetKeyField("CustomerID");
  cboCustomer->SetListField("CustomerName;CustomerNo");
  cboCustomer->SetBounds(174, 8, 250, 22);
  btnCustomer = AddButton(this, Panel1, "...", 428, 7, 24);
  AddLabel(this, Panel1, "Job Name:", 8, 36);
  editJobName = NewDBEdit(this, Panel1, dsJob, "JobName", 100, 36, 352);
  AddLabel(this, Panel1, "Requested By:", 8, 64);
  editRequestedBy = NewDBEdit(this, Panel1, dsJob, "RequestedBy", 100, 64, 150);
  editRequestedBy->SetName("editRequestedBy");
  AddLabel(this, Panel1, "Requested On:", 8, 92);
  editRequestedOn = NewDBEdit(this, Panel1, dsJob, "RequestedOn", 100, 92, 80);
  btnRequestedOn = AddSpeedButton(this, Panel1, "...", 182, 92);
  AddLabel(this, Panel1, "Due Date:", 8, 120);
  editDueDate = NewDBEdit(this, Panel1, dsJob, "DueDate", 100, 120, 80);
  btnDueDate = AddSpeedButton(this, Panel1, "...", 182, 120);
  AddLabel(this, Panel1, "Priority:", 8, 148);
  editPriority = NewDBEdit(this, Panel1, dsJob, "Priority", 100, 148, 40);
  editPriority->SetHint("Priority: 1=Highest");
  editPriority->SetShowHint(true);
  // The two spin buttons are 11 pixels high and stacked, 148 + 11 = 159, so together they are as
  // tall as a 22-pixel box.
  spinPriorityUp = AddSpeedButton(this, Panel1, "+", 142, 148, 16, 11);
  spinPriorityDown = AddSpeedButton(this, Panel1, "-", 142, 159, 16, 11);
  chkAuthorized = new TDBCheckBox(this);
  chkAuthorized->SetParent(Panel1);
  chkAuthorized->SetCaption("OK to Proceed");
  chkAuthorized->SetDataSource(dsJob);
  chkAuthorized->SetDataField("Authorized");
  chkAuthorized->SetBounds(8, 178, 120, 18);
  chkCompleted = new TDBCheckBox(this);
  chkCompleted->SetParent(Panel1);
  chkCompleted->SetCaption("Completed");
  chkCompleted->SetDataSource(dsJob);
  chkCompleted->SetDataField("Completed");
  chkCompleted->SetBounds(140, 178, 110, 18);
  // The right-hand column starts below the job name's row: the customer
  // list has the first row to itself and the job name the second, so the
  // longest names never share a row and the window fits a 1024-pixel screen.
  AddLabel(this, Panel1, "Project Leader:", 470, 64);
  cboProjectLeader = new TDBLookupComboBox(this);
  cboProjectLeader->SetName("cboProjectLeader");
  cboProjectLeader->SetParent(Panel1);
  cboProjectLeader->SetDataSource(dsJob);
  cboProjectLeader->SetDataField("ProjectLeaderID");
  cboProjectLeader->SetListSource(dsEmployees);
  cboProjectLeader->SetKeyField("EmployeeID");
  cboProjectLeader->SetListField("EmployeeName");
  cboProjectLeader->SetBounds(570, 64, 160, 22);
  btnProjectLeader = AddButton(this, Panel1, "...", 734, 63, 24);
  AddLabel(this, Panel1, "Estimate:", 470, 92);
  editEstimatedPrice = NewDBEdit(this, Panel1, dsJob, "EstimatedPrice", 570, 92, 90);
  AddLabel(this, Panel1, "Max Price:", 470, 120);
  editMaximumPrice = NewDBEdit(this, Panel1, dsJob, "MaximumPrice", 570, 120, 90);
  AddLabel(this, Panel1, "Fixed Price:", 470, 148);
  editFixedPrice = NewDBEdit(this, Panel1, dsJob, "FixedPrice", 570, 148, 90);
  memoNotes = new TDBRichNotes(this);
  memoNotes->SetName("memoNotes");
  memoNotes->SetParent(Panel1);
  memoNotes->SetDataSource(dsJob);
  memoNotes->SetDataField("Notes");
  memoNotes->SetBounds(260, 176, 498, 90);
  FindDialog1 = CreateForm<TfrmNotesFind>(this, memoNotes);
  // The search sits at the notes box's left edge and the window's top.
  popNotes = NewNotesMenu(this, memoNotes, [this] {
    FindDialog1->Open(memoNotes->Widget()->mapToGlobal(QPoint(0, 0)).x(), Top());
  });
  auto* edit_notes = new TMenuItem(this);
  edit_notes->SetName("popEdit");
  edit_notes->SetCaption("Edit...");
  popNotes->Items()->Insert(0, edit_notes);
  edit_notes->OnClick = [this](TObject*) { EditJobNotes(); };

  // The buttons.
  Panel2 = new TPanel(this);
  Panel2->SetParent(this);
  Panel2->SetBevelOuter(TPanelBevel::bvNone);
  Panel2->SetHeight(37);
  Panel2->SetAlign(TAlign::alBottom);
  btnOK = AddButton(this, Panel2, "&OK", 520, 6);
  btnCancel = AddButton(this, Panel2, "&Cancel", 600, 6);
  btnHelp = AddButton(this, Panel2, "&Help", 680, 6);

  // The task lines.
  auto* side = new TPanel(this);
  side->SetParent(this);
  side->SetBevelOuter(TPanelBevel::bvNone);
  side->SetWidth(28);
  side->SetAlign(TAlign::alRight);
  btnUp = AddSpeedButton(this, side, "^", 3, 8, 22, 22);
  btnUp->SetHint("Move selected line up");
  btnUp->SetShowHint(true);
  btnDown = AddSpeedButton(this, side, "v", 3, 34, 22, 22);
  btnDown->SetHint("Move selected line down");
  btnDown->SetShowHint(true);
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  DBGrid1->SetOptions(DBGrid1->Options() + TDBGridOptions{dgEditing});
  DBGrid1->SetDataSource(dsTask);
  const double scale = ProgramScreenScale();
  struct Col {
    const char* field;
    const char* title;
    int width;
  };
  const Col columns[] = {{"TaskName", "Task", 220},
                         {"TaskType", "Task Type", 100},
                         {"Notes", "Notes", 90},
                         {"DueDate", "Due", 64},
                         {"Completed", "Done", 38},
                         {"Employee", "Employee", 100},
                         {"EstimatedHours", "Est. Hours", 60},
                         {"RateOverride", "Rate Override", 80}};
  for (const Col& c : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(c.field);
    column->SetTitleCaption(c.title);
    column->SetWidth(ScaleRound(c.width, scale));
  }
  DBGrid1->Columns(kNotesColumn)->SetButtonStyle(cbsEllipsis);
  DBGrid1->Columns(kDueColumn)->SetButtonStyle(cbsEllipsis);
  DBGrid1->Columns(kDoneColumn)->SetReadOnly(true);  // set by keys and a double click
  popTasks = new TPopupMenu(this);
  // The shortcuts passed to this helper take Ctrl, which leaves the plain Delete key free to clear
  // a lookup cell or box in DBGrid1KeyDown and FormKeyDown.
  auto add = [this](const char* name, const char* caption, TShortCut shortcut) {
    auto* item = new TMenuItem(this);
    item->SetName(name);
    item->SetCaption(caption);
    item->SetShortCut(shortcut);
    popTasks->Items()->Add(item);
    return item;
  };
  popNew = add("popNew", "New", ShortCut(VK_INSERT, {ssCtrl}));
  popDelete = add("popDelete", "Delete", ShortCut(VK_DELETE, {ssCtrl}));
  popMoveUp = add("popMoveUp", "Move Up", ShortCut('U', {ssCtrl}));
  popMoveDown = add("popMoveDown", "Move Down", ShortCut('D', {ssCtrl}));
  DBGrid1->SetPopupMenu(popTasks);
  popTasks->AttachTo(DBGrid1->Widget());

  // At scale 1 this is 16 + 28 + 21 = 65, plus 512 for the columns up to Done, so 577. The 300
  // added below makes 877, which also covers the 240 of the last three columns; 766 is the least
  // the header may have.
  int width = ScaleRound(16, scale) + side->Width() + 21;
  for (int i = 0; i <= kDoneColumn; ++i) width += DBGrid1->Columns(i)->Width();
  SetClientSize(std::max(width + 300, 766), Panel1->Height() + 10 * 18 + Panel2->Height());
  // The longest customer and leader names show whole, the buttons beside
  // them moving along; the job name takes its row across the header.
  WidenBoxRows({cboCustomer}, FieldBoxWidth(cboCustomer) - cboCustomer->Width());
  WidenBoxRows({cboProjectLeader}, FieldBoxWidth(cboProjectLeader) - cboProjectLeader->Width());
  // Read after the two widenings, because they move the leader's button. The job name and the
  // notes then end at that button's right edge; measured earlier, they would stop short of it.
  const int header_right = btnProjectLeader->Left() + btnProjectLeader->Width();
  editJobName->SetWidth(std::max(FieldBoxWidth(editJobName), header_right - editJobName->Left()));
  memoNotes->SetWidth(header_right - memoNotes->Left());
  FitCaptions(this);
  // With key preview the form sees keys before the focused control does. FormKeyDown and
  // FormKeyPress depend on it for Page Down, Delete in the two lists and Enter as a step to the
  // next control.
  SetKeyPreview(true);

  // TJobEditing works on the window's own tables and on the shared lookup tables through plain
  // pointers, so the fields and tables must exist by now and must outlive it.
  editing_ = std::make_unique<TJobEditing>(
      TJobEditing::Tables{tblJob, tblTask, tblJobCtl, dmLookUps->tblCustomer, dmLookUps->tblTimeSht,
                          dmLookUps->tblTaskType, qryLastLine, Application->Title()});
  editing_->Attach();
  tblJob->OnEditError = EditError;
  tblTask->OnEditError = EditError;
  // An error that does not come from the engine is left to the default action. For an engine error
  // the user is told here, so the post is then aborted without a second message. The task's name
  // is read first, while the failed line is still current.
  tblTask->OnPostError = [this](TDataSet*, EDatabaseError& e, TDataAction& action) {
    const auto* engine = dynamic_cast<const EMOVARIEngineError*>(&e);
    if (engine == nullptr) return;
    const std::string name = tblTask->FieldByName("TaskName")->AsString();
    MessageBox(Application->Title(),
               engine->ErrorCode == 9729
                   ? "Error posting task '" + name + "'" + "...\rKey already existed."
                   : std::to_string(engine->ErrorCode) + ": " + e.Message() + ".",
               TMsgDlgType::mtError, mbOK);
    action = TDataAction::daAbort;
    // Closing the table drops the line that could not be posted; opened again, it shows the stored
    // lines from the first one on.
    tblTask->Close();
    tblTask->Open();
    tblTask->First();
  };
  // The customer number box and the caption are not bound to the job, so they are brought up to
  // date whenever the job's row or one of its fields changes.
  dsJob->OnDataChange = [this](TObject*, TField*) {
    ShowCustomerNo();
    ShowCaption();
  };

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { FormKeyDown(s, k, sh); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [](TObject*) { Application->HelpContext(610); };
  btnCustomer->OnClick = [this](TObject* s) { btnCustomerClick(s); };
  btnProjectLeader->OnClick = [this](TObject* s) { btnProjectLeaderClick(s); };
  btnUp->OnClick = [this](TObject* s) { btnUpClick(s); };
  btnDown->OnClick = [this](TObject* s) { btnDownClick(s); };
  popNew->OnClick = [this](TObject* s) { popNewClick(s); };
  popDelete->OnClick = [this](TObject* s) { popDeleteClick(s); };
  popMoveUp->OnClick = [this](TObject* s) { btnUpClick(s); };
  popMoveDown->OnClick = [this](TObject* s) { btnDownClick(s); };
  Panel2->OnDblClick = [this](TObject* s) { Panel2DblClick(s); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnEditButtonClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  DBGrid1->OnDblClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  editCustomerNo->OnKeyPress = [this](TObject* s, char& k) { editCustomerNoKeyPress(s, k); };
  editCustomerNo->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    editCustomerNoKeyDown(s, k, sh);
  };
  // A click has no typed character to hand on, so the search starts with key 0;
  // editCustomerNoKeyPress passes the character instead.
  editCustomerNo->OnClick = [this](TObject*) { OpenCustomerSearch(0); };
  editCustomerNo->OnExit = [this](TObject* s) { editCustomerNoExit(s); };
  spinPriorityUp->OnClick = [this](TObject* s) { spinPriorityUpClick(s); };
  spinPriorityDown->OnClick = [this](TObject* s) { spinPriorityDownClick(s); };
  editPriority->OnKeyPress = [this](TObject* s, char& k) { editPriorityKeyPress(s, k); };
  btnRequestedOn->OnClick = [this](TObject* s) { btnRequestedOnClick(s); };
  btnDueDate->OnClick = [this](TObject* s) { btnDueDateClick(s); };
  editRequestedOn->OnDblClick = [this](TObject* s) { btnRequestedOnClick(s); };
  editDueDate->OnDblClick = [this](TObject* s) { btnDueDateClick(s); };
  for (TDBEdit* box : {editRequestedOn, editDueDate}) {
    // One handler serves both date boxes: the box is captured, and its DataField names the field
    // that plus and minus step.
    box->OnKeyPress = [this, box](TObject*, char& k) {
      DateKeyPress(tblJob->FieldByName(box->DataField()), tblJob, k);
    };
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState sh) {
      if (k != VK_RETURN || sh != TShiftState{ssCtrl}) return;
      // The key is used up before the calendar opens, so the Enter is not handled again by the
      // box.
      k = 0;
      box == editDueDate ? btnDueDateClick(box) : btnRequestedOnClick(box);
    };
  }
  memoNotes->OnEnter = [this](TObject* s) { memoNotesEnter(s); };
  memoNotes->OnKeyDown = [this](TObject*, TKey& k, TShiftState sh) {
    if (k != VK_RETURN || sh != TShiftState{ssCtrl}) return;
    k = 0;
    EditJobNotes();
  };

  tblJob->Open();
  tblTask->Open();
  tblJob->Refresh();
  tblTask->Refresh();
  // Set as the last step, so a constructor that raises leaves the earlier pointer in place.
  last_editor = this;
}

TfrmJob::~TfrmJob() {
  // A newer editor may have taken the pointer over by now, and closing an older one must not clear
  // it.
  if (last_editor == this) last_editor = nullptr;
  // The data source and the table are owned by the form and go after its members, editing_ among
  // them. Both handlers hold this window's pointer, so they are taken off before a late event can
  // reach members already gone.
  dsJob->OnDataChange = nullptr;
  tblTask->OnPostError = nullptr;
}

TfrmJob* LastJobEditor() {
  return last_editor;
}

void TfrmJob::NewJob() {
  // The insert runs tblJobNewRecord, which takes a job id at once; that id stays used even if the
  // job is cancelled.
  tblJob->Insert();
}

bool TfrmJob::OpenJob(int job_id) {
  // False means that no job has this id. The caller decides what follows: OpenJobEditor starts a
  // new job, ShowJobOfTimeEntry closes the window.
  return tblJob->Locate("JobID", Variant(job_id), {});
}

void TfrmJob::FormShow(TObject*) {
  // Runs on the first show; a later Show on an open editor, as from ShowJobOfTimeEntry, keeps the
  // size the user gave the window.
  if (first_height_ == 0) {
    const int rows = Screen()->Height() == 480 ? 8 : 10;
    const int row = DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth();
    // The window grows or shrinks by what the grid lacks or has too much. With 10 rows of 18
    // pixels the grid needs 180; if it has 160, the window becomes 20 pixels higher.
    SetClientHeight(ClientHeight() + rows * row - DBGrid1->ClientHeight());
    first_height_ = ClientHeight();
    first_width_ = ClientWidth();
  }
  ShowCustomerNo();
  ShowCaption();
}

void TfrmJob::Panel2DblClick(TObject*) {
  // A double click on the button panel brings back the size taken at the first show; before that
  // show there is none to go back to.
  if (first_height_ > 0) SetClientSize(first_width_, first_height_);
}

void TfrmJob::ShowCustomerNo() {
  // Three cases end in an empty box: a closed job table, a job without a customer, and an id that
  // the customer table does not have. Whatever stood in the box is overwritten.
  const Variant id = tblJob->Active() ? tblJob->FieldByName("CustomerID")->Value() : Variant();
  const Variant number =
      id.IsClear() ? Variant() : dmLookUps->tblCustomer->Lookup("CustomerID", id, "CustomerNo");
  editCustomerNo->SetText(number.IsClear() ? "" : VarToStr(number));
}

void TfrmJob::ShowCaption() {
  // The caption that OpenJobCopy sets has to outlast the data changes that call this method, so it
  // is recognised by its text. The two strings must stay the same.
  if (tblJob->Active() && Caption() != "New (copied) Job") SetCaption(editing_->Caption());
}

bool TfrmJob::Changing() const {
  return IsEditing(tblJob) || IsEditing(tblTask);
}

bool TfrmJob::JobChanged() const {
  // This differs from Changing(), which asks whether a row is open for editing. Lines are posted
  // one at a time and leave tblTask in browse state, so the copy kept for Cancel is what tells
  // that lines were touched.
  return tblJob->Modified() || editing_->TaskLinesSaved();
}

void TfrmJob::btnOKClick(TObject*) {
  // An emptied rich-text box can still leave formatting in the field. Storing an empty text before
  // the post keeps such a note from counting as one with content.
  if (IsEditing(tblJob) && memoNotes->PlainText().empty() &&
      !tblJob->FieldByName("Notes")->IsNull())
    tblJob->FieldByName("Notes")->SetAsString("");
  // If a post is refused this raises, the steps below are skipped and the window stays open with
  // the entries in it.
  editing_->Ok();
  if (editing_->JobSaved()) {
    if (auto* list = dynamic_cast<TfrmJobs*>(Application->FindForm(kJobsWindow))) {
      try {
        list->tblJob->Locate("JobID", tblJob->FieldByName("JobID")->Value(), {});
      } catch (...) {
        // the list only follows the editor
      }
    }
  }
  CloseEditorQuietly(this);
}

void TfrmJob::btnCancelClick(TObject*) {
  {
    // The inner block ends the hourglass before the window is closed.
    HourglassCursor wait;
    editing_->Cancel();
  }
  CloseEditorQuietly(this);
}

void TfrmJob::FormClose(TObject*, TCloseAction& Action) {
  Action = TCloseAction::caFree;
  if (!Changing()) return;
  const bool new_job = tblJob->State() == dsInsert;
  // The defaults of a new record do not count as a modification, so a new job nobody typed into is
  // cancelled without a question. A copied job has had fields set after the insert and therefore
  // gets the question.
  if (new_job && !tblJob->Modified()) {
    btnCancelClick(this);
    return;
  }
  AskSaveChanges([this] { btnOKClick(this); }, [this] { btnCancelClick(this); }, Action);
}

void TfrmJob::btnCustomerClick(TObject*) {
  if (auto* open = dynamic_cast<TTableListWindow*>(Application->FindForm(kCustomersWindow))) {
    try {
      open->ListTable()->Refresh();
    } catch (...) {
      // a list that cannot refresh still shows its rows
    }
  }
  const Variant customer = tblJob->FieldByName("CustomerID")->Value();
  if (!BrowseWindow(kCustomersWindow, "Customers", "Customers", customer)) return;
  // The whole list, so that the job's customer is in it.
  if (auto* reset = dynamic_cast<TFilterWindow*>(Application->FindForm(kCustomersFilterWindow)))
    reset->btnResetClick(nullptr);
  if (auto* list = dynamic_cast<TTableListWindow*>(Application->FindForm(kCustomersWindow))) {
    // The filter is lifted before the search, because LocateKey could not reach a customer that
    // the filter hides.
    list->FilterItem()->SetChecked(false);
    list->ListTable()->SetFiltered(false);
    if (auto* browse = dynamic_cast<TBrowseWindow*>(list)) browse->LocateKey(customer);
  }
}

void TfrmJob::btnProjectLeaderClick(TObject*) {
  BrowseWindow("frmEmployees", "Employees", "Employees",
               tblJob->FieldByName("ProjectLeaderID")->Value());
}

void TfrmJob::btnUpClick(TObject*) {
  editing_->MoveLine(true);
}

void TfrmJob::btnDownClick(TObject*) {
  FocusControl(DBGrid1);
  editing_->MoveLine(false);
}

void TfrmJob::popNewClick(TObject*) {
  // The column is chosen before the line is added, so typing starts in the task name.
  DBGrid1->SetSelectedIndex(kTaskColumn);
  tblTask->Append();
}

void TfrmJob::popDeleteClick(TObject*) {
  editing_->DeleteLine();
}

void TfrmJob::EditTask() {
  // Brings the line into a state in which a field can be set. A line already being edited or
  // inserted is left alone, and a job without lines gets its first one, so a key or picker used on
  // the empty grid works too.
  if (tblTask->State() != dsBrowse) return;
  if (tblTask->IsEmpty())
    tblTask->Append();
  else
    tblTask->Edit();
}

void TfrmJob::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  if (Key == VK_NEXT && Shift.Empty()) {
    Key = 0;
    // Page Down walks through the job: from any other control it goes to the first line, from a
    // filled line it adds a new one, and from a line with neither type nor name it goes to OK.
    if (ActiveControl() != DBGrid1) {
      FocusControl(DBGrid1);
      tblTask->First();
      DBGrid1->SetSelectedIndex(kTaskColumn);
    } else if (tblTask->FieldByName("TaskTypeID")->IsNull() &&
               tblTask->FieldByName("TaskName")->IsNull()) {
      FocusControl(btnOK);  // an empty line: done with the lines
    } else {
      tblTask->Append();
      DBGrid1->SetSelectedIndex(kTaskColumn);
    }
  } else if (Key == VK_DELETE && Shift.Empty() &&
             (ActiveControl() == cboCustomer || ActiveControl() == cboProjectLeader)) {
    Key = 0;
    // Clear needs a row in edit state. An insert or a running edit is kept as it is.
    if (tblJob->State() == dsBrowse) tblJob->Edit();
    tblJob->FieldByName(ActiveControl() == cboCustomer ? "CustomerID" : "ProjectLeaderID")->Clear();
  }
}

void TfrmJob::FormKeyPress(TObject*, char& Key) {
  if (Key != '\r') return;
  TWinControl* active = ActiveControl();
  // Enter stands for Tab except where the control needs it: the grid, the notes and an open
  // drop-down list, where it picks the entry.
  if (active == DBGrid1 || active == memoNotes) return;
  if (auto* combo = dynamic_cast<TDBLookupComboBox*>(active); combo && combo->ListVisible()) return;
  Key = 0;
  // With a number in the box the customer is settled, so the focus skips ahead to Requested By;
  // with an empty box it goes to the next control in order.
  if (active == editCustomerNo && !editCustomerNo->Text().empty())
    FocusControl(editRequestedBy);
  else
    SelectNext(active, true, true);
}

void TfrmJob::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  const int column = DBGrid1->SelectedIndex();
  if (Key == VK_DELETE && Shift.Empty() && (column == kTypeColumn || column == kEmployeeColumn)) {
    // The key is taken from the grid, and the ID behind the shown name is cleared; the name goes
    // with it, since it is looked up from the ID.
    Key = 0;
    EditTask();
    tblTask->FieldByName(column == kTypeColumn ? "TaskTypeID" : "EmployeeID")->Clear();
  } else if (Key == VK_TAB && Shift == TShiftState{ssShift} && column == kTaskColumn &&
             OnFirstLine(DBGrid1, tblTask)) {
    // In the first cell of the first line there is no earlier cell, so Shift+Tab leaves the grid
    // for the last price box above it.
    Key = 0;
    FocusControl(editFixedPrice);
  } else if (Key == VK_RETURN && Shift == TShiftState{ssCtrl} && column == kDueColumn) {
    Key = 0;
    try {
      TaskDueDateCalendar();
    } catch (...) {
      // Ctrl+Enter in the cell opens the calendar when it can, silently
    }
  }
}

void TfrmJob::DBGrid1KeyPress(TObject*, char& Key) {
  const int column = DBGrid1->SelectedIndex();
  if (column == kDoneColumn) {
    // Any key puts the line in edit; the flag's keys end here, and Enter
    // moves on to the next column as it does in every other column.
    const char k = Key;
    EditTask();
    TField* done = tblTask->FieldByName("Completed");
    if (k == 'y' || k == 'Y' || k == 'd' || k == 'D') {
      Key = 0;
      done->SetAsBoolean(true);
    } else if (k == 'n' || k == 'N') {
      Key = 0;
      done->SetAsBoolean(false);
    } else if (k == ' ') {
      Key = 0;
      // A flag not yet set counts as not done: null turns to true, true to false, false to true.
      // The double click in DBGrid1EditButtonClick follows the same rule.
      done->SetAsBoolean(done->IsNull() || !done->AsBoolean());
    } else if (k == '\r') {
      // No cell editor opens on this column for the grid to move on from.
      Key = 0;
      DBGrid1->SetSelectedIndex(kDoneColumn + 1);
    }
  } else if (column == kDueColumn) {
    DateKeyPress(tblTask->FieldByName("DueDate"), tblTask, Key);
  }
}

void TfrmJob::DBGrid1EditButtonClick(TObject*) {
  // Cell buttons and double clicks both end up here, so the selected column decides. The calendar
  // and the notes window put the line in edit themselves; the two lists open at the line's present
  // key.
  switch (DBGrid1->SelectedIndex()) {
    case kDueColumn:
      TaskDueDateCalendar();
      break;
    case kNotesColumn:
      EditTaskNotes();
      break;
    case kTypeColumn:
      BrowseWindow("frmTaskTypes", "TaskTypes", "Task Types",
                   tblTask->FieldByName("TaskTypeID")->Value());
      break;
    case kEmployeeColumn:
      BrowseWindow("frmEmployees", "Employees", "Employees",
                   tblTask->FieldByName("EmployeeID")->Value());
      break;
    case kDoneColumn: {
      EditTask();
      TField* done = tblTask->FieldByName("Completed");
      done->SetAsBoolean(done->IsNull() || !done->AsBoolean());
      break;
    }
    default:
      break;
  }
}

void TfrmJob::editCustomerNoKeyPress(TObject*, char& Key) {
  // Control characters up to Escape (27), such as Backspace, Tab and Enter, pass through. The cast
  // matters where char is signed: a character with code 233 would otherwise be -23 and be taken
  // for a control character.
  if (static_cast<unsigned char>(Key) <= 27) return;
  // Key is a reference, so the character is copied before it is cleared. The box itself takes no
  // typing; the character starts the search.
  const char key = Key;
  Key = 0;
  OpenCustomerSearch(key);
}

void TfrmJob::editCustomerNoKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  if (Key == VK_RETURN && Shift == TShiftState{ssCtrl}) {
    Key = 0;
    OpenCustomerSearch(0);
  } else if (Key == VK_ESCAPE) {
    Key = 0;
    ShowCustomerNo();
  } else if (Key == VK_DELETE && Shift.Empty()) {
    Key = 0;
    if (tblJob->State() == dsBrowse) tblJob->Edit();
    tblJob->FieldByName("CustomerID")->Clear();
  }
}

void TfrmJob::editCustomerNoExit(TObject*) {
  ShowCustomerNo();
}

void TfrmJob::OpenCustomerSearch(char key) {
  TfrmCustomerSearch* search = nullptr;
  {
    // The search window is set up again on each call, since filter, index, position and start
    // customer depend on this job and on the focus. The hourglass ends with this block, before the
    // user gets to search.
    HourglassCursor wait;
    search = CustomerSearch();
    search->SetBorderStyle(TFormBorderStyle::bsToolWindow);
    search->SetCaption("Customer");
    const QPoint below = editCustomerNo->Widget()->mapToGlobal(QPoint(0, editCustomerNo->Height()));
    // Keeps the window on the screen: on a screen 1024 wide, a search 400 wide under a box at 700
    // is moved to 624. The outer max holds the left and top edges at 0 if the window is larger
    // than the screen.
    search->SetBounds(std::max(0, std::min(below.x(), Screen()->Width() - search->Width())),
                      std::max(0, std::min(below.y(), Screen()->Height() - search->Height())),
                      search->Width(), search->Height());
    search->tblCustomer->SetFiltered(false);
    search->BaseFilter.clear();
    // Called from the number box, the search runs by number; with the focus elsewhere it runs by
    // name. The index is read back below, so the searched field matches the order shown.
    search->tblCustomer->SetIndexName(editCustomerNo->Focused() ? "CustomerNo" : "CustomerName1");
    search->AllowSuspended = false;
    search->SetCustomer(tblJob->FieldByName("CustomerID")->AsInteger());
    search->ReplayKey = key;
  }
  const bool by_number = search->tblCustomer->IndexName() == "CustomerNo";
  TKey end_key = 0;
  if (!ShowLookupSearch({search, search->tblCustomer, by_number ? "CustomerNo" : "CustomerName",
                         !by_number, key, "Customer not found"},
                        &end_key))
    return;
  // The job goes into edit only after a customer was chosen, so an abandoned search leaves it
  // untouched. Setting the ID then runs TJobEditing's checks, which can refuse the change.
  if (tblJob->State() == dsBrowse) tblJob->Edit();
  tblJob->FieldByName("CustomerID")->SetAsInteger(search->GetCustomerID());
  if (end_key == VK_TAB) MoveOnAfterTab(editCustomerNo);
}

void TfrmJob::StepPriority(int step) {
  // The step starts from the text in the box, not from the field, so a number typed but not yet
  // stored counts. It is read before Edit, which may show the stored value again.
  const int value = PrioritySpin(editPriority->Text(), step > 0);
  if (tblJob->State() == dsBrowse) tblJob->Edit();
  tblJob->FieldByName("Priority")->SetAsInteger(value);
}

void TfrmJob::spinPriorityUpClick(TObject*) {
  StepPriority(1);
}

void TfrmJob::spinPriorityDownClick(TObject*) {
  StepPriority(-1);
}

void TfrmJob::editPriorityKeyPress(TObject*, char& Key) {
  if (Key != '+' && Key != '-') return;
  const int step = Key == '+' ? 1 : -1;
  // The sign is used up here and does not appear in the box as text.
  Key = 0;
  StepPriority(step);
}

void TfrmJob::DateKeyPress(TField* date, TDataSet* row, char& Key) {
  if (Key != '+' && Key != '-') return;
  const int step = Key == '+' ? 1 : -1;
  Key = 0;
  // A task line goes through EditTask because the grid may be empty and need a new line; the job's
  // row just needs to be in edit.
  if (row == tblTask)
    EditTask();
  else if (row->State() == dsBrowse)
    row->Edit();
  // An empty date counts from today, so plus gives tomorrow and minus yesterday. One unit of
  // TDateTime is one day: 31 January plus 1 is 1 February.
  const TDateTime from = date->IsNull() ? ClockToday() : date->AsDateTime();
  date->SetAsDateTime(from + step);
}

void TfrmJob::DateCalendar(TDBEdit* box, TField* date, TDataSet* row, const char* caption) {
  if (frmCalendar == nullptr) return;
  frmCalendar->SetCaption(caption);
  frmCalendar->SetDate(date->IsNull() ? ClockToday() : date->AsDateTime());
  // A null box stands for the due date cell of the grid, which has no control of its own to place
  // the calendar under or to give the focus back to.
  if (box != nullptr)
    frmCalendar->PlaceBelow(this, box);
  else
    DBGrid1->PlaceBelowCell(frmCalendar, kDueColumn);
  // The row is put in edit after OK, so closing the calendar any other way changes nothing.
  if (frmCalendar->ShowModal() == mrOk) {
    if (row == tblTask)
      EditTask();
    else if (row->State() == dsBrowse)
      row->Edit();
    date->SetAsDateTime(frmCalendar->GetDate());
  }
  if (box != nullptr) {
    FocusControl(box);
    box->SelectAll();
  }
}

void TfrmJob::btnRequestedOnClick(TObject*) {
  DateCalendar(editRequestedOn, tblJob->FieldByName("RequestedOn"), tblJob, "Requested On");
}

void TfrmJob::btnDueDateClick(TObject*) {
  DateCalendar(editDueDate, tblJob->FieldByName("DueDate"), tblJob, "Due Date");
}

void TfrmJob::TaskDueDateCalendar() {
  DateCalendar(nullptr, tblTask->FieldByName("DueDate"), tblTask, "Due Date");
}

void TfrmJob::memoNotesEnter(TObject*) {
  QTextEdit* edit = memoNotes->TextEdit();
  // Putting the job in edit can load the notes into the box again and lose the caret, so its
  // position is kept here and set again at the end.
  const int caret = edit->textCursor().position();
  Application->ProcessMessages();
  try {
    if (tblJob->State() == dsBrowse) tblJob->Edit();
  } catch (...) {
    // the edit-error handler has said why; the user goes back to the customer
    FocusControl(editCustomerNo);
    return;
  }
  QTextCursor cursor = edit->textCursor();
  // The text may be shorter by now. characterCount includes the closing paragraph mark, so the
  // last valid position is one less: 5 for a text of 5 characters, 0 for an empty one.
  cursor.setPosition(std::min(caret, edit->document()->characterCount() - 1));
  edit->setTextCursor(cursor);
}

void TfrmJob::EditJobNotes() {
  TfrmJobNotes* notes = nullptr;
  {
    HourglassCursor wait;
    // Leaving the notes and coming back runs memoNotesEnter even if the focus was there already,
    // which puts the job in edit before the notes window opens.
    FocusControl(editJobName);
    FocusControl(memoNotes);
    // Moves text typed in the box into the field, because the notes window is bound to the field
    // and would otherwise show the older text.
    memoNotes->UpdateRecord();
    memoNotes->TextEdit()->moveCursor(QTextCursor::Start);
    notes = JobNotesWindow();
    const std::string name = tblJob->FieldByName("JobName")->AsString();
    notes->SetCaption(name.empty() ? "Job Notes" : name);
    notes->Bind(dsJob, "Notes");
  }
  notes->ShowModal();
  // An emptied box would keep the last character format, and the next text typed would take it on.
  if (memoNotes->PlainText().empty()) memoNotes->TextEdit()->setCurrentCharFormat({});
}

void TfrmJob::EditTaskNotes() {
  TfrmJobNotes* notes = nullptr;
  {
    HourglassCursor wait;
    notes = JobNotesWindow();
    const std::string name = tblTask->FieldByName("TaskName")->AsString();
    notes->SetCaption(name.empty() ? "Task Notes" : name);
    notes->Bind(dsTask, "Notes");
    // On a job without lines this adds one, so the notes have a row to go into; the name read
    // above is then empty and the caption is "Task Notes".
    EditTask();
  }
  notes->ShowModal();
}

// ---- the list's openers ----

TfrmJob* OpenNewJob() {
  HourglassCursor wait;
  // The pointer frees the window if starting or showing the job raises. After Show it is released,
  // and the window frees itself on close through caFree.
  std::unique_ptr<TfrmJob> editor(CreateForm<TfrmJob>(Application));
  editor->NewJob();
  editor->Show();
  return editor.release();
}

TfrmJob* OpenJobEditor(int job_id) {
  HourglassCursor wait;
  std::unique_ptr<TfrmJob> editor(CreateForm<TfrmJob>(Application));
  // Id 0 asks for a new job, and an id that is not found is treated the same, so the caller gets
  // an open editor either way.
  if (job_id == 0 || !editor->OpenJob(job_id)) editor->NewJob();
  editor->Show();
  return editor.release();
}

TfrmJob* ShowJobOfTimeEntry(int job_id) {
  // A null result has two meanings for the caller: the user may not open jobs, or the time entry's
  // job does not exist.
  if (!CheckUserAccess("Jobs")) return nullptr;
  HourglassCursor wait;
  // The latest editor is used again if there is one, so going from entry to entry does not add
  // windows.
  TfrmJob* editor = LastJobEditor();
  if (editor == nullptr) editor = CreateForm<TfrmJob>(Application);
  if (!editor->OpenJob(job_id)) {
    editor->Close();
    return nullptr;
  }
  editor->Show();
  return editor;
}

TfrmJob* OpenJobCopy(TDataSet* jobs, TMOVARITable* tasks) {
  HourglassCursor wait;
  std::unique_ptr<TfrmJob> editor(CreateForm<TfrmJob>(Application));
  TfrmJob* e = editor.get();
  TDataSet* task = e->tblTask;
  // The copies must keep their own line numbers and stay out of the saved lines, so three of
  // TJobEditing's handlers are set aside during the copy and put back by finish.
  auto before_insert = task->BeforeInsert;
  auto before_post = task->BeforePost;
  auto after_post = task->AfterPost;
  int last_line = 0;
  // Runs after success and after failure alike. The handlers return before the controls are
  // switched on, CopiedLines tells TJobEditing where numbering goes on, and the caption comes
  // after EnableControls, whose data change may set the usual one.
  auto finish = [&] {
    task->BeforeInsert = before_insert;
    task->BeforePost = before_post;
    task->AfterPost = after_post;
    e->tblJob->EnableControls();
    task->EnableControls();
    e->Editing().CopiedLines(last_line);
    e->SetCaption("New (copied) Job");
    e->Show();
  };
  e->tblJob->DisableControls();
  task->DisableControls();
  task->BeforeInsert = task->BeforePost = task->AfterPost = nullptr;
  try {
    e->NewJob();
    // Dates, priority and the two check marks are not in the list, so the copy keeps what a new
    // job starts with.
    for (const char* f : {"JobName", "Notes", "CustomerID", "RequestedBy", "ProjectLeaderID",
                          "EstimatedPrice", "MaximumPrice", "FixedPrice"}) {
      const Variant value = jobs->FieldByName(f)->Value();
      TField* to = e->tblJob->FieldByName(f);
      // An empty value is cleared explicitly, because the new job may hold a default there that
      // the source does not have. In the lines below empty values are simply skipped.
      if (value.IsClear())
        to->Clear();
      else
        to->SetValue(value);
    }
    OpenIfClosed(tasks);
    tasks->Refresh();
    const Variant source = jobs->FieldByName("JobID")->Value();
    // Both ends of the range are the source job, which leaves just its lines to walk through. The
    // table's index must therefore begin with JobID.
    tasks->SetRange({source}, {source});
    const int job_id = e->tblJob->FieldByName("JobID")->AsInteger();
    for (tasks->First(); !tasks->Eof(); tasks->Next()) {
      task->Append();
      task->FieldByName("JobID")->SetAsInteger(job_id);
      for (const char* f : {"LineNo", "TaskName", "TaskTypeID", "Notes", "EmployeeID",
                            "EstimatedHours", "RateOverride"}) {
        const Variant value = tasks->FieldByName(f)->Value();
        if (!value.IsClear()) task->FieldByName(f)->SetValue(value);
      }
      task->Post();
      last_line = tasks->FieldByName("LineNo")->AsInteger();
    }
    // Gives the caller's table its other rows back.
    tasks->CancelRange();
    task->First();
    // The handler that flushes after a post is set aside during the copy, so the lines are flushed
    // here in one go.
    e->tblTask->FlushBuffers();
  } catch (...) {
    // The window is shown even after a failure, with the lines copied so far, so the user can keep
    // or cancel them. It must be released before the error goes on, or the pointer would destroy a
    // window already on the screen.
    finish();
    editor.release();
    throw;
  }
  finish();
  return editor.release();
}

}  // namespace kt7
