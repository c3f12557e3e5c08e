// The time sheet list and its filter dialog. Rely on the lookups module's
// customers, employees and jobs, and on time_sheet_rules for the texts.
#include "app/receivables/time_sheets.h"

#include "app/common/company_names.h"
#include "app/receivables/customer_editor.h"
#include "app/receivables/employees.h"
#include "app/receivables/time_reports_window.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheet_report.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/main_commands.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// An entry counts as unbilled while its invoice number is null; the delete check relies on the
// same rule.
constexpr char kOutstandingFilter[] = "InvoiceNo = null";
// The job editor the Job drill opens, and the window that creates invoices
// from unbilled time on its own when the invoice list is not part of the
// program; both found by component name.
constexpr char kJobEditor[] = "frmJob";
constexpr char kInvoicesFromTime[] = "frmARInvoiceNew";

void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

// Null for an empty id or a closed lookup table, so callers get a blank name or value instead of
// having to test both first.
Variant LookupName(TDataSet* lookup, const char* key, const Variant& id, const char* field) {
  if (id.IsNull() || !lookup->Active()) return Variant::Null();
  return lookup->Lookup(key, id, field);
}

}  // namespace

// Creates the table, menus, tool bar and grid first and connects the handlers last. The table
// stays closed until FormCreate. The starting state is set in several places that must agree:
// caption, filter, index and the check marks of the menu.
TfrmTimeSheets::TfrmTimeSheets(TComponent* owner) : TForm(owner) {
  SetName(kTimeSheetsWindow);
  SetCaption("Time Sheets (Outstanding)");
  SetHelpContext(620);
  UseDesktopFont();
  tblTimeSht = new TMOVARITable(this);
  tblTimeSht->SetName("tblTimeSht");
  tblTimeSht->SetSessionName(kCompanySessionName);
  tblTimeSht->SetDatabaseName(kCompanyDatabaseName);
  tblTimeSht->SetTableName("TimeSht.DAT");
  tblTimeSht->SetIndexName("WorkDateIDDESC");
  AddSchemaFields(tblTimeSht, "TimeSht",
                  {{"JobName", 40}, {"CustomerName", 40}, {"EmployeeName", 40}});
  // The display format belongs to the field's concrete type, so it is set only when the cast shows
  // that type.
  if (auto* date = dynamic_cast<TDateTimeField*>(tblTimeSht->FieldByName("WorkDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* hours = dynamic_cast<TFloatField*>(tblTimeSht->FieldByName("Hours")))
    hours->DisplayFormat = "0.00#";
  // The list starts with unbilled entries only; this must match the check mark given to
  // mnuOutstanding below, since later clicks work from the mark and not from the filter.
  tblTimeSht->SetFilterText(kOutstandingFilter);
  tblTimeSht->SetFiltered(true);
  dsTimeSht = new TDataSource(this);
  dsTimeSht->SetName("dsTimeSht");
  dsTimeSht->SetDataSet(tblTimeSht);

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* bar = MainMenu1->Items();
  TMenuItem* file = NewItem(this, bar, "mnuFile", "&File");
  mnuPrint = NewItem(this, file, "mnuPrint", "&Print...");
  mnuExit = NewItem(this, file, "mnuExit", "E&xit");
  TMenuItem* records = NewItem(this, bar, "mnuRecords", "&Records");
  mnuNew = NewItem(this, records, "mnuNew", "&New");
  mnuEdit = NewItem(this, records, "mnuEdit", "&Edit");
  mnuDelete = NewItem(this, records, "mnuDelete", "&Delete");
  mnuCopy = NewItem(this, records, "mnuCopy", "&Copy");
  mnuCreateInvoices = NewItem(this, records, "mnuCreateInvoices", "Create &Invoice(s)");
  TMenuItem* view = NewItem(this, bar, "mnuView", "&View");
  mnuOutstanding = NewItem(this, view, "mnuOutstanding", "&Outstanding");
  mnuOutstanding->SetChecked(true);
  mnuOutstanding->SetShortCut(ShortCut('O', {ssCtrl}));
  mnuFilter = NewItem(this, view, "mnuFilter", "&Filter...");
  mnuFilter->SetShortCut(ShortCut('F', {ssCtrl}));
  TMenuItem* sort = NewItem(this, view, "mnuSortBy", "&Sort by");
  TMenuItem* work_date = NewItem(this, sort, "mnuSortWorkDate", "&Work Date");
  mnuSortWorkDateAscending = NewItem(this, work_date, "mnuSortWorkDateAscending", "&Ascending");
  mnuSortWorkDateDescending = NewItem(this, work_date, "mnuSortWorkDateDescending", "&Descending");
  // Matches the index WorkDateIDDESC set on the table above.
  mnuSortWorkDateDescending->SetChecked(true);
  mnuSortInvoiceNo = NewItem(this, sort, "mnuSortInvoiceNo", "&Invoice no.");
  mnuJob = NewItem(this, view, "mnuJob", "&Job");
  mnuCustomer = NewItem(this, view, "mnuCustomer", "&Customer");
  mnuEmployee = NewItem(this, view, "mnuEmployee", "&Employee");
  mnuProjectLeader = NewItem(this, view, "mnuProjectLeader", "&Project Leader");
  mnuRefresh = NewItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = NewItem(this, bar, "mnuHelp", "&Help");
  mnuTimeSheetsHelp = NewItem(this, help, "mnuTimeSheetsHelp", "Time Sheets &Help");
  SetMenu(MainMenu1);

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  TMenuItem* pop = PopupMenu1->Items();
  popNew = NewItem(this, pop, "popNew", "New");
  popEdit = NewItem(this, pop, "popEdit", "Edit");
  popDelete = NewItem(this, pop, "popDelete", "Delete");
  popCopy = NewItem(this, pop, "popCopy", "Copy");
  popJob = NewItem(this, pop, "popJob", "Job");
  popCustomer = NewItem(this, pop, "popCustomer", "Customer");
  popEmployee = NewItem(this, pop, "popEmployee", "Employee");
  popProjectLeader = NewItem(this, pop, "popProjectLeader", "Project Leader");
  popPhone = NewItem(this, pop, "popPhone", "Phone");
  popEMail = NewItem(this, pop, "popEMail", "E-Mail");

  Panel1 = NewToolBarPanel(this);
  btnNew = NewToolButton(this, Panel1, "btnNew", "New", 4);
  btnEdit = NewToolButton(this, Panel1, "btnEdit", "Edit", 56);
  btnDelete = NewToolButton(this, Panel1, "btnDelete", "Delete", 108);
  btnCopy = NewToolButton(this, Panel1, "btnCopy", "Copy", 160);
  btnFilter = NewToolButton(this, Panel1, "btnFilter", "Filter", 212);
  btnCreateInvoices = NewToolButton(this, Panel1, "btnCreateInvoices", "Create Invoices", 264);
  btnCreateInvoices->SetWidth(100);
  DBGrid1 = NewBrowseGrid(this, dsTimeSht, PopupMenu1);
  struct Col {
    const char* field;
    const char* title;
    int width;
  };
  const Col columns[] = {{"WorkDate", "Date", 72},          {"Hours", "Hours", 48},
                         {"EmployeeName", "Employee", 140}, {"CustomerName", "Customer", 160},
                         {"JobName", "Job", 220},           {"InvoiceNo", "Invoice no.", 70}};
  for (const Col& c : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(c.field);
    column->SetTitleCaption(c.title);
    column->SetWidth(c.width);
  }
  SetClientHeight(300);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Panel1->OnDblClick = [this](TObject* s) { Panel1DblClick(s); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnDblClick = [this](TObject* s) { mnuEditClick(s); };
  tblTimeSht->OnCalcFields = [this](TDataSet* d) { tblTimeShtCalcFields(d); };
  tblTimeSht->BeforeDelete = [this](TDataSet* d) { tblTimeShtBeforeDelete(d); };
  dsTimeSht->OnDataChange = [this](TObject* s, TField* f) { dsTimeShtDataChange(s, f); };
  // Binds a member function to this window as a click event. The chained assignments below give
  // menu item, popup item and button the same handler, so a command behaves alike wherever it is
  // started.
  const auto on = [this](void (TfrmTimeSheets::*handler)(TObject*)) -> TNotifyEvent {
    return [this, handler](TObject* s) { (this->*handler)(s); };
  };
  mnuNew->OnClick = popNew->OnClick = btnNew->OnClick = on(&TfrmTimeSheets::mnuNewClick);
  mnuEdit->OnClick = popEdit->OnClick = btnEdit->OnClick = on(&TfrmTimeSheets::mnuEditClick);
  mnuDelete->OnClick = popDelete->OnClick = btnDelete->OnClick =
      on(&TfrmTimeSheets::mnuDeleteClick);
  mnuCopy->OnClick = popCopy->OnClick = btnCopy->OnClick = on(&TfrmTimeSheets::mnuCopyClick);
  mnuCreateInvoices->OnClick = btnCreateInvoices->OnClick =
      on(&TfrmTimeSheets::mnuCreateInvoicesClick);
  mnuOutstanding->OnClick = on(&TfrmTimeSheets::mnuOutstandingClick);
  mnuFilter->OnClick = btnFilter->OnClick = on(&TfrmTimeSheets::mnuFilterClick);
  mnuSortWorkDateAscending->OnClick = on(&TfrmTimeSheets::mnuSortWorkDateAscendingClick);
  mnuSortWorkDateDescending->OnClick = on(&TfrmTimeSheets::mnuSortWorkDateDescendingClick);
  mnuSortInvoiceNo->OnClick = on(&TfrmTimeSheets::mnuSortInvoiceNoClick);
  mnuJob->OnClick = popJob->OnClick = on(&TfrmTimeSheets::mnuJobClick);
  mnuCustomer->OnClick = popCustomer->OnClick = on(&TfrmTimeSheets::mnuCustomerClick);
  mnuEmployee->OnClick = popEmployee->OnClick = on(&TfrmTimeSheets::mnuEmployeeClick);
  mnuProjectLeader->OnClick = popProjectLeader->OnClick =
      on(&TfrmTimeSheets::mnuProjectLeaderClick);
  popPhone->OnClick = on(&TfrmTimeSheets::popPhoneClick);
  popEMail->OnClick = on(&TfrmTimeSheets::popEMailClick);
  mnuPrint->OnClick = on(&TfrmTimeSheets::mnuPrintClick);
  mnuRefresh->OnClick = on(&TfrmTimeSheets::mnuRefreshClick);
  mnuExit->OnClick = on(&TfrmTimeSheets::mnuExitClick);
  mnuTimeSheetsHelp->OnClick = on(&TfrmTimeSheets::mnuTimeSheetsHelpClick);
}

TfrmTimeSheets::~TfrmTimeSheets() {
  try {
    tblTimeSht->Close();
  } catch (...) {  // closing a list must not fail its destruction
  }
}

// The lookup tables are opened before the list, because the calculated names and the customer and
// job values come back null from a closed one.
void TfrmTimeSheets::FormCreate(TObject*) {
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblEmployee);
  OpenIfClosed(dmLookUps->tblJob);
  tblTimeSht->Open();
  // Takes the failures of the Edit call that tblTimeShtBeforeDelete uses to lock a row.
  tblTimeSht->OnEditError = EditError;
  FitListToGrid(this, DBGrid1);
  // A command stays off until the window it opens is part of the program.
  const bool jobs = WindowClassRegistered(kJobEditor);
  mnuJob->SetEnabled(jobs);
  popJob->SetEnabled(jobs);
  // Either window is enough; mnuCreateInvoicesClick prefers the invoice list and falls back to the
  // other.
  const bool billing =
      WindowClassRegistered(kARInvoicesWindow) || WindowClassRegistered(kInvoicesFromTime);
  mnuCreateInvoices->SetEnabled(billing);
  btnCreateInvoices->SetEnabled(billing);
  // Called directly so that the phone, e-mail and project leader items fit the first row from the
  // start.
  dsTimeShtDataChange(dsTimeSht, nullptr);
}

// The size is worked out on the first showing only, marked by a remembered height of 0; later
// showings keep the user's size. Each showing starts at the first row and rebuilds the caption.
void TfrmTimeSheets::FormShow(TObject*) {
  if (remembered_height_ == 0) {
    // The rows counted include the title row.
    const int rows = 11 - 1;
    // The window grows or shrinks by the difference between the wanted and the present grid
    // height. With rows of 18 including the line, 10 rows need 180; a grid of 250 in a window of
    // 300 gives 300 + 180 - 250 = 230.
    const int row = DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth();
    SetClientHeight(ClientHeight() + rows * row - DBGrid1->ClientHeight());
    remembered_height_ = ClientHeight();
    remembered_width_ = ClientWidth();
  }
  if (tblTimeSht->Active()) tblTimeSht->First();
  SetCaptionFromMarks();
}

// Brings back the size of the first showing; before that there is nothing remembered and the
// double click does nothing.
void TfrmTimeSheets::Panel1DblClick(TObject*) {
  if (remembered_height_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TfrmTimeSheets::DBGrid1KeyPress(TObject* Sender, char& Key) {
  if (Key != '\r') return;
  // Clearing the key marks Enter as used, so it is not processed further after the editor opens.
  Key = 0;
  mnuEditClick(Sender);
}

// Guards the reading of the current row: both a closed table and one whose filter leaves no
// entries count as having none.
bool TfrmTimeSheets::HasRow() const {
  return tblTimeSht->Active() && !tblTimeSht->IsEmpty();
}

// Finds the current entry's customer in the lookup table and returns one of its fields. Null
// stands for no row, no customer, or a customer that is not found, so callers can use the result
// without a check of their own.
Variant TfrmTimeSheets::CustomerValue(const char* field) const {
  if (!HasRow()) return Variant::Null();
  return LookupName(dmLookUps->tblCustomer, "CustomerID",
                    tblTimeSht->FieldByName("CustomerID")->Value(), field);
}

Variant TfrmTimeSheets::JobValue(const char* field) const {
  if (!HasRow()) return Variant::Null();
  return LookupName(dmLookUps->tblJob, "JobID", tblTimeSht->FieldByName("JobID")->Value(), field);
}

// Keeps the commands that need customer or job data in step with the current row. An entry without
// a customer and a customer without a phone number both end as an empty text and switch the item
// off. The project leader is an id, so it is tested for null instead.
void TfrmTimeSheets::dsTimeShtDataChange(TObject*, TField*) {
  const bool phone = !VarToStr(CustomerValue("Phone")).empty();
  const bool mail = !VarToStr(CustomerValue("EMail")).empty();
  const bool leader = !JobValue("ProjectLeaderID").IsNull();
  popPhone->SetEnabled(phone);
  popEMail->SetEnabled(mail);
  mnuProjectLeader->SetEnabled(leader);
  popProjectLeader->SetEnabled(leader);
}

void TfrmTimeSheets::mnuNewClick(TObject*) {
  TfrmTimeSheet* editor;
  {
    // The inner block ends the hourglass before the window is shown.
    HourglassCursor wait;
    editor = NewTimeSheetEditor();
    editor->NewEntry();
  }
  editor->Show();
}

// Also reached by Enter and a double click in the grid, so an empty list opens a new entry
// instead. Otherwise the editor looks the entry up by its id rather than taking the list's row,
// which may be out of date when another user has deleted the entry.
void TfrmTimeSheets::mnuEditClick(TObject* Sender) {
  const Variant id = HasRow() ? tblTimeSht->FieldByName("TimeSheetID")->Value() : Variant::Null();
  if (id.IsNull()) {
    mnuNewClick(Sender);
    return;
  }
  TfrmTimeSheet* editor;
  bool found;
  {
    HourglassCursor wait;
    editor = NewTimeSheetEditor();
    found = editor->EditEntry(id);
  }
  if (found) {
    editor->Show();
    return;
  }
  // The editor was never shown; closing it frees it. The message takes date and employee from the
  // list's own row, which still holds the entry as last read.
  editor->Close();
  MessageBox(ApplicationTitle(),
             TimeSheetDeletedMessage(DateToStr(tblTimeSht->FieldByName("WorkDate")->AsDateTime()),
                                     tblTimeSht->FieldByName("EmployeeName")->AsString()),
             TMsgDlgType::mtInformation, mbOK);
}

void TfrmTimeSheets::mnuCopyClick(TObject*) {
  if (!HasRow()) return;
  TfrmTimeSheet* editor;
  {
    HourglassCursor wait;
    editor = NewTimeSheetEditor();
    // CopyEntry reads the list's current row and may raise. The editor is not visible yet, so
    // without the Close here it would stay open unseen, and it would count as an open time entry
    // window for runs that refuse to start while one is.
    try {
      editor->CopyEntry(tblTimeSht);
    } catch (...) {
      editor->Close();
      throw;
    }
  }
  editor->Show();
}

// Takes one of two ways. With the invoice list in the program, its own New command is clicked and
// the work goes on in that window. Otherwise the invoice window is opened directly, after the
// access check, and the list is refreshed only when it ends with OK.
void TfrmTimeSheets::mnuCreateInvoicesClick(TObject*) {
  if (WindowClassRegistered(kARInvoicesWindow)) {
    // The invoice list's New offers creating invoices from unbilled time.
    const TWindowCommand* command = FindWindowCommand("mnuARInvoices");
    TForm* invoices = command != nullptr ? FindOrCreateForm(*command) : nullptr;
    if (invoices == nullptr) return;
    // The menu item is found by its component name; a window without a "mnuNew" is left as it is.
    if (auto* item = dynamic_cast<TMenuItem*>(invoices->FindComponent("mnuNew"))) item->Click();
    return;
  }
  if (!CheckUserAccess("ARInvoices", "AR Invoices")) return;
  TForm* billing;
  {
    HourglassCursor wait;
    billing = FindOrCreateWindow(kInvoicesFromTime);
    if (billing == nullptr) return;
    PlaceOver(billing, this);
  }
  // Billed time leaves the outstanding view.
  if (billing->ShowModal() == mrOk) mnuRefreshClick(this);
}

// Reads the check marks and not the table's filter, so a caller must set the marks first.
void TfrmTimeSheets::SetCaptionFromMarks() {
  SetCaption(TimeSheetsCaption(mnuOutstanding->Checked(), mnuFilter->Checked()));
}

// Fills the three name columns from the entry's ids through the lookup tables. An id that is null
// or whose table is closed leaves its name blank, so the lookup tables must be open before this
// list.
void TfrmTimeSheets::tblTimeShtCalcFields(TDataSet* DataSet) {
  DataSet->FieldByName("JobName")->SetValue(
      LookupName(dmLookUps->tblJob, "JobID", DataSet->FieldByName("JobID")->Value(), "JobName"));
  DataSet->FieldByName("CustomerName")
      ->SetValue(LookupName(dmLookUps->tblCustomer, "CustomerID",
                            DataSet->FieldByName("CustomerID")->Value(), "CustomerName"));
  DataSet->FieldByName("EmployeeName")
      ->SetValue(LookupName(dmLookUps->tblEmployee, "EmployeeID",
                            DataSet->FieldByName("EmployeeID")->Value(), "EmployeeName"));
}

// Runs inside the table's Delete, before the row goes. Three things can stop it: the user
// declines, the row cannot be edited, or it turns out to be billed. Date and employee are read
// first because both the question and the refusal name them.
void TfrmTimeSheets::tblTimeShtBeforeDelete(TDataSet*) {
  const std::string date = DateToStr(tblTimeSht->FieldByName("WorkDate")->AsDateTime());
  const std::string employee = tblTimeSht->FieldByName("EmployeeName")->AsString();
  if (MessageBox(ApplicationTitle(), TimeSheetDeleteQuestion(date, employee),
                 TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    Abort();
  // Editing locks and re-reads the row; another user may have billed it.
  // A failure goes to the edit-error handler, which abandons the delete.
  tblTimeSht->Edit();
  // Read while the row is held in edit state, so it is the current value and not the one the list
  // showed. Cancel comes before the refusal is raised, so that a refused delete does not leave the
  // row in edit state.
  const bool billed = !tblTimeSht->FieldByName("InvoiceNo")->IsNull();
  tblTimeSht->Cancel();
  if (billed) throw Exception(TimeSheetBilledDeleteMessage(date, employee));
}

// The question and the billed check are in tblTimeShtBeforeDelete, which Delete calls. When that
// raises, the flush below is not reached.
void TfrmTimeSheets::mnuDeleteClick(TObject*) {
  if (!tblTimeSht->Active() || tblTimeSht->IsEmpty()) return;
  tblTimeSht->Delete();
  tblTimeSht->FlushBuffers();
}

// Turns the mark over first, since the caption and the filter are both derived from it. With the
// Filter mark set, the dialog's choices are combined with the new Outstanding state. Without it,
// the list shows either the unbilled entries or, with the filter switched off, all of them.
void TfrmTimeSheets::mnuOutstandingClick(TObject*) {
  HourglassCursor wait;
  mnuOutstanding->SetChecked(!mnuOutstanding->Checked());
  SetCaptionFromMarks();
  const bool outstanding = mnuOutstanding->Checked();
  if (mnuFilter->Checked()) {
    // Used when the dialog cannot be found: no employee, customer, job or invoice number, which
    // leaves only the Outstanding state.
    TListFilter filter = TimeSheetsFilter(0, 0, 0, "", outstanding);
    if (auto* dialog =
            dynamic_cast<TfrmTimeSheetsFilter*>(Application->FindForm(kTimeSheetsFilterWindow)))
      filter = dialog->Filter(outstanding);
    tblTimeSht->SetFilterText(filter.Text);
    tblTimeSht->SetFiltered(filter.Filtered);
  } else if (outstanding) {
    tblTimeSht->SetFilterText(kOutstandingFilter);
    tblTimeSht->SetFiltered(true);
  } else {
    tblTimeSht->SetFiltered(false);
  }
  if (tblTimeSht->Active()) tblTimeSht->First();
}

void TfrmTimeSheets::mnuFilterClick(TObject*) {
  // An existing dialog is used again, so its boxes keep their choices between openings;
  // mnuOutstandingClick reads them back from it by the same name.
  auto* dialog = FoundOrMade<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

// Marks the chosen item and clears the other two, so exactly one order is marked. The list goes
// back to the top because a new index moves the current entry to another place. Printing picks up
// the index set here.
void TfrmTimeSheets::Sort(TMenuItem* item, const char* index) {
  HourglassCursor wait;
  for (TMenuItem* each : {mnuSortWorkDateAscending, mnuSortWorkDateDescending, mnuSortInvoiceNo})
    each->SetChecked(each == item);
  tblTimeSht->SetIndexName(index);
  if (tblTimeSht->Active()) tblTimeSht->First();
}

void TfrmTimeSheets::mnuSortWorkDateAscendingClick(TObject*) {
  Sort(mnuSortWorkDateAscending, "WorkDateID");
}

void TfrmTimeSheets::mnuSortWorkDateDescendingClick(TObject*) {
  Sort(mnuSortWorkDateDescending, "WorkDateIDDESC");
}

void TfrmTimeSheets::mnuSortInvoiceNoClick(TObject*) {
  Sort(mnuSortInvoiceNo, "InvoiceNoWorkDate");
}

// The editor has its own table, so the customer is searched there and not in the lookup table. One
// that is no longer found closes the editor before it was ever shown.
void TfrmTimeSheets::mnuCustomerClick(TObject*) {
  if (!HasRow()) return;
  const Variant id = tblTimeSht->FieldByName("CustomerID")->Value();
  if (id.IsNull() || !CheckUserAccess("Customers")) return;
  TfrmCustomer* editor = NewCustomerEditor();
  if (editor->Table()->Locate("CustomerID", id, {}))
    editor->Show();
  else
    editor->Close();
}

// The job editor is known only by its registered name, and its table by the component name
// "tblJob". If either name changes, no job is found: the command then does nothing or closes the
// window again. The hourglass block ends before the window is shown.
void TfrmTimeSheets::mnuJobClick(TObject*) {
  if (!HasRow()) return;
  const Variant id = tblTimeSht->FieldByName("JobID")->Value();
  if (id.IsNull() || !CheckUserAccess("Jobs")) return;
  TForm* editor;
  bool found = false;
  {
    HourglassCursor wait;
    editor = FindOrCreateWindow(kJobEditor);
    if (editor == nullptr) return;
    if (auto* jobs = dynamic_cast<TDataSet*>(editor->FindComponent("tblJob")))
      found = jobs->Locate("JobID", id, {});
  }
  if (found)
    ShowFound(editor);
  else
    editor->Close();
}

// Shared by the Employee and Project Leader commands. A null id, as from a job without a leader,
// ends here without a message or an access check.
void TfrmTimeSheets::OpenEmployee(const Variant& id) {
  if (id.IsNull() || !CheckUserAccess("Employees")) return;
  TfrmEmployee* editor;
  bool found;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmEmployee>(Application);
    found = editor->Table()->Locate("EmployeeID", id, {});
  }
  if (found)
    editor->Show();
  else
    editor->Close();
}

void TfrmTimeSheets::mnuEmployeeClick(TObject*) {
  if (HasRow()) OpenEmployee(tblTimeSht->FieldByName("EmployeeID")->Value());
}

void TfrmTimeSheets::mnuProjectLeaderClick(TObject*) {
  // JobValue gives null when the list has no row, so no check for one is needed here.
  OpenEmployee(JobValue("ProjectLeaderID"));
}

// The popup item is off for a customer without a phone number, as dsTimeShtDataChange sets it on
// each change of row.
void TfrmTimeSheets::popPhoneClick(TObject*) {
  if (!HasRow()) return;
  DialPhone(VarToStr(CustomerValue("CustomerName")), VarToStr(CustomerValue("Phone")));
}

void TfrmTimeSheets::popEMailClick(TObject*) {
  const std::string address = VarToStr(CustomerValue("EMail"));
  OpenStoredLink(address, MailToLink(address));
}

void TfrmTimeSheets::mnuTimeSheetsHelpClick(TObject*) {
  Application->HelpContext(620);
}

// Hands over index, filter text, filter switch and Outstanding mark, so the report prints the same
// entries in the same order as the list. The switch goes along separately because
// mnuOutstandingClick can turn the filter off while its text stays in place.
void TfrmTimeSheets::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  PreviewListReport<TrptTimeSheets>(tblTimeSht->IndexName(), tblTimeSht->Filter(),
                                    tblTimeSht->Filtered(), mnuOutstanding->Checked());
}

// The lookup tables are refreshed before the list, so that the names calculated for the re-read
// entries come from current rows.
void TfrmTimeSheets::mnuRefreshClick(TObject*) {
  for (TDataSet* lookup :
       {static_cast<TDataSet*>(dmLookUps->tblCustomer),
        static_cast<TDataSet*>(dmLookUps->tblEmployee), static_cast<TDataSet*>(dmLookUps->tblJob)})
    if (lookup->Active()) lookup->Refresh();
  if (tblTimeSht->Active()) tblTimeSht->Refresh();
}

void TfrmTimeSheets::mnuExitClick(TObject*) {
  Close();
}

// ---- filter dialog ------------------------------------------------------------------------------

TfrmTimeSheetsFilter::TfrmTimeSheetsFilter(TComponent* owner)
    : TReceivablesFilterForm(
          owner, {kTimeSheetsFilterWindow, "Time Sheets Filter", kTimeSheetsWindow, ""},
          {{"cboEmployee", "Employee:", dmLookUps->dsEmployee, "EmployeeID", "EmployeeName"},
           {"cboCustomer", "Customer:", dmLookUps->dsCustomer, "CustomerID", "CustomerName"},
           {"cboJob", "Job:", dmLookUps->dsJob, "JobID", "JobName"}}) {
  // The positions follow the order of the three boxes handed to the base above; a box added or
  // moved there must be matched here.
  cboEmployee = ComboAt(0);
  cboCustomer = ComboAt(1);
  cboJob = ComboAt(2);
  // The invoice box takes the place of the design's choice.
  grpChoice->SetVisible(false);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption("Invoice no.:");
  // Starting at 12 with this width, the label ends 4 units before the boxes begin.
  label->SetBounds(12, grpChoice->Top() + 4, cboJob->Left() - 16, 16);
  editInvoiceNo = new TEdit(this);
  editInvoiceNo->SetName("editInvoiceNo");
  editInvoiceNo->SetParent(this);
  editInvoiceNo->SetMaxLength(10);
  editInvoiceNo->SetBounds(cboJob->Left(), grpChoice->Top(), 100, 22);
  label->SetFocusControl(editInvoiceNo);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  cboCustomer->OnClick = [this](TObject* s) { cboCustomerClick(s); };
  cboJob->OnDropDown = [this](TObject* s) { cboJobDropDown(s); };
  // The base's Delete handling stays; any key then narrows the list.
  cboJob->OnKeyDown = [this, clear = cboJob->OnKeyDown](TObject* s, TKey& k, TShiftState shift) {
    // The earlier handler was captured before this one replaced it; it may be empty, so it is
    // tested before the call.
    if (clear) clear(s, k, shift);
    cboJobKeyDown(s, k, shift);
  };
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblEmployee);
  OpenIfClosed(dmLookUps->tblJob);
}

void TfrmTimeSheetsFilter::SetCustomerID(int customer_id) {
  cboCustomer->SetKeyValue(customer_id);
}

void TfrmTimeSheetsFilter::SetJobID(int job_id) {
  cboJob->SetKeyValue(job_id);
}

// Reads the boxes as they stand now, so it also answers while the dialog is closed. The
// Outstanding state comes from the caller because the dialog has no box for it.
TListFilter TfrmTimeSheetsFilter::Filter(bool outstanding) const {
  return TimeSheetsFilter(GetEmployeeID(), GetCustomerID(), GetJobID(), editInvoiceNo->Text(),
                          outstanding);
}

void TfrmTimeSheetsFilter::FormShow(TObject* Sender) {
  TReceivablesFilterForm::FormShow(Sender);
  // Kept for btnCancelClick, which puts it back even when Reset or typing has changed the box
  // since.
  saved_invoice_ = editInvoiceNo->Text();
}

// The job box narrows the lookups module's own job table, which the list also uses for its job
// names. The narrowing must therefore end with the dialog, or other users of that table would go
// on seeing one customer's jobs.
void TfrmTimeSheetsFilter::FormClose(TObject*, TCloseAction&) {
  RemoveJobNarrowing();
}

// The invoice box is added by this class and is not one of the base's lookup boxes, so it is
// emptied separately.
void TfrmTimeSheetsFilter::btnResetClick(TObject* Sender) {
  editInvoiceNo->SetText("");
  TReceivablesFilterForm::btnResetClick(Sender);
}

void TfrmTimeSheetsFilter::btnCancelClick(TObject* Sender) {
  editInvoiceNo->SetText(saved_invoice_);
  TReceivablesFilterForm::btnCancelClick(Sender);
}

// Any click in the customer box empties the job, even when the same customer is chosen again. A
// job of the previous customer thus cannot stay behind in the filter.
void TfrmTimeSheetsFilter::cboCustomerClick(TObject*) {
  cboJob->SetKeyValue(Variant::Null());
}

// Limits the offered jobs to the chosen customer: customer 12 gives "CustomerID = 12". Completed
// jobs are included, unlike in the editor's list for a new entry, since older time may have been
// booked on them. Without a customer every job is offered.
void TfrmTimeSheetsFilter::cboJobDropDown(TObject*) {
  const int customer_id = GetCustomerID();
  if (customer_id == 0) {
    RemoveJobNarrowing();
    return;
  }
  TDataSet* jobs = dmLookUps->tblJob;
  jobs->SetFilterText("CustomerID = " + std::to_string(customer_id));
  jobs->SetFiltered(true);
}

// A key can choose a job while the list is closed, so the narrowing is applied here as well and
// not only on dropping down.
void TfrmTimeSheetsFilter::cboJobKeyDown(TObject* Sender, TKey&, TShiftState) {
  cboJobDropDown(Sender);
}

// Switches the filter off before clearing its text. Both the closing of the dialog and a job list
// without a customer come through here.
void TfrmTimeSheetsFilter::RemoveJobNarrowing() {
  dmLookUps->tblJob->SetFiltered(false);
  dmLookUps->tblJob->SetFilterText("");
}

// Makes the list and its filter dialog available by name, along with the time report windows. It
// has to run before any of them is asked for by name.
void RegisterTimeSheetWindows() {
  RegisterTimeReportWindows();
  RegisterWindowClass(kTimeSheetsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmTimeSheets>(owner);
  });
  RegisterWindowClass(kTimeSheetsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmTimeSheetsFilter>(owner);
  });
}

}  // namespace kt7
