// The time sheet list and its filter dialog. Rely on the lookups module's
// customers, employees and jobs, and on time_sheet_rules for the texts.
#include "app/receivables/time_sheets.h"

#include "app/receivables/customer_editor.h"
#include "app/receivables/time_sheet_report.h"
#include "app/shell/company_create.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

constexpr char kOutstandingFilter[] = "InvoiceNo = null";

void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

Variant LookupName(TDataSet* lookup, const char* key, const Variant& id, const char* field) {
  if (id.IsNull() || !lookup->Active()) return Variant::Null();
  return lookup->Lookup(key, id, field);
}

}  // namespace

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
  mnuDelete = NewItem(this, records, "mnuDelete", "&Delete");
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
  mnuSortWorkDateDescending->SetChecked(true);
  mnuSortInvoiceNo = NewItem(this, sort, "mnuSortInvoiceNo", "&Invoice no.");
  mnuCustomer = NewItem(this, view, "mnuCustomer", "&Customer");
  mnuRefresh = NewItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  SetMenu(MainMenu1);

  Panel1 = new TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(TAlign::alTop);
  Panel1->SetHeight(28);
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  TDBGridOptions options = DBGrid1->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  DBGrid1->SetOptions(options);
  DBGrid1->SetDataSource(dsTimeSht);
  struct Col {
    const char* field;
    const char* title;
    int width;
  };
  const Col columns[] = {{"WorkDate", "Date", 64},          {"Hours", "Hours", 48},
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
  tblTimeSht->OnCalcFields = [this](TDataSet* d) { tblTimeShtCalcFields(d); };
  tblTimeSht->BeforeDelete = [this](TDataSet* d) { tblTimeShtBeforeDelete(d); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  mnuOutstanding->OnClick = [this](TObject* s) { mnuOutstandingClick(s); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSortWorkDateAscending->OnClick = [this](TObject* s) { mnuSortWorkDateAscendingClick(s); };
  mnuSortWorkDateDescending->OnClick = [this](TObject* s) { mnuSortWorkDateDescendingClick(s); };
  mnuSortInvoiceNo->OnClick = [this](TObject* s) { mnuSortInvoiceNoClick(s); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuCustomer->OnClick = [this](TObject* s) { mnuCustomerClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  mnuExit->OnClick = [this](TObject* s) { mnuExitClick(s); };
}

TfrmTimeSheets::~TfrmTimeSheets() {
  try {
    tblTimeSht->Close();
  } catch (...) {  // closing a list must not fail its destruction
  }
}

void TfrmTimeSheets::FormCreate(TObject*) {
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblEmployee);
  OpenIfClosed(dmLookUps->tblJob);
  tblTimeSht->Open();
  tblTimeSht->OnEditError = EditError;
  FitListToGrid(this, DBGrid1);
}

void TfrmTimeSheets::FormShow(TObject*) {
  if (remembered_height_ == 0) {
    // The rows counted include the title row.
    const int rows = 11 - 1;
    const int row = DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth();
    SetClientHeight(ClientHeight() + rows * row - DBGrid1->ClientHeight());
    remembered_height_ = ClientHeight();
  }
  if (tblTimeSht->Active()) tblTimeSht->First();
  SetCaptionFromMarks();
}

void TfrmTimeSheets::SetCaptionFromMarks() {
  SetCaption(TimeSheetsCaption(mnuOutstanding->Checked(), mnuFilter->Checked()));
}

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

void TfrmTimeSheets::tblTimeShtBeforeDelete(TDataSet*) {
  const std::string date = DateToStr(tblTimeSht->FieldByName("WorkDate")->AsDateTime());
  const std::string employee = tblTimeSht->FieldByName("EmployeeName")->AsString();
  if (MessageBox(ApplicationTitle(), TimeSheetDeleteQuestion(date, employee),
                 TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    Abort();
  // Editing locks and re-reads the row; another user may have billed it.
  // A failure goes to the edit-error handler, which abandons the delete.
  tblTimeSht->Edit();
  const bool billed = !tblTimeSht->FieldByName("InvoiceNo")->IsNull();
  tblTimeSht->Cancel();
  if (billed) throw Exception(TimeSheetBilledDeleteMessage(date, employee));
}

void TfrmTimeSheets::mnuDeleteClick(TObject*) {
  if (!tblTimeSht->Active() || tblTimeSht->IsEmpty()) return;
  tblTimeSht->Delete();
  tblTimeSht->FlushBuffers();
}

void TfrmTimeSheets::mnuOutstandingClick(TObject*) {
  HourglassCursor wait;
  mnuOutstanding->SetChecked(!mnuOutstanding->Checked());
  SetCaptionFromMarks();
  const bool outstanding = mnuOutstanding->Checked();
  if (mnuFilter->Checked()) {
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
  auto* dialog = FilterDialog<TfrmTimeSheetsFilter>(kTimeSheetsFilterWindow);
  dialog->ShowModal();
}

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

void TfrmTimeSheets::mnuCustomerClick(TObject*) {
  if (!tblTimeSht->Active() || tblTimeSht->IsEmpty()) return;
  const Variant id = tblTimeSht->FieldByName("CustomerID")->Value();
  if (id.IsNull() || !CheckUserAccess("Customers")) return;
  TfrmCustomer* editor = NewCustomerEditor();
  if (editor->Table()->Locate("CustomerID", id, {}))
    editor->Show();
  else
    editor->Close();
}

void TfrmTimeSheets::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  TrptTimeSheets* report;
  {
    HourglassCursor wait;
    report = new TrptTimeSheets(nullptr);
    try {
      report->OpenAs(tblTimeSht->IndexName(), tblTimeSht->Filter(), tblTimeSht->Filtered(),
                     mnuOutstanding->Checked());
    } catch (...) {
      delete report;
      throw;
    }
  }
  report->Preview();
}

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
  cboEmployee = ComboAt(0);
  cboCustomer = ComboAt(1);
  cboJob = ComboAt(2);
  // The invoice box takes the place of the design's choice.
  grpChoice->SetVisible(false);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption("Invoice no.:");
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

TListFilter TfrmTimeSheetsFilter::Filter(bool outstanding) const {
  return TimeSheetsFilter(GetEmployeeID(), GetCustomerID(), GetJobID(), editInvoiceNo->Text(),
                          outstanding);
}

void TfrmTimeSheetsFilter::FormShow(TObject* Sender) {
  TReceivablesFilterForm::FormShow(Sender);
  saved_invoice_ = editInvoiceNo->Text();
}

void TfrmTimeSheetsFilter::FormClose(TObject*, TCloseAction&) {
  RemoveJobNarrowing();
}

void TfrmTimeSheetsFilter::btnResetClick(TObject* Sender) {
  editInvoiceNo->SetText("");
  TReceivablesFilterForm::btnResetClick(Sender);
}

void TfrmTimeSheetsFilter::btnCancelClick(TObject* Sender) {
  editInvoiceNo->SetText(saved_invoice_);
  TReceivablesFilterForm::btnCancelClick(Sender);
}

void TfrmTimeSheetsFilter::cboCustomerClick(TObject*) {
  cboJob->SetKeyValue(Variant::Null());
}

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

void TfrmTimeSheetsFilter::RemoveJobNarrowing() {
  dmLookUps->tblJob->SetFiltered(false);
  dmLookUps->tblJob->SetFilterText("");
}

void RegisterTimeSheetWindows() {
  RegisterWindowClass(kTimeSheetsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmTimeSheets>(owner);
  });
  RegisterWindowClass(kTimeSheetsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmTimeSheetsFilter>(owner);
  });
}

}  // namespace kt7
