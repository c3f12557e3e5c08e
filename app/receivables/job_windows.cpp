// Registration of the employee, task type and job windows, and the job
// list's commands that reach other windows (see job_windows.h).
#include "app/receivables/job_windows.h"

#include "app/receivables/customer_editor.h"
#include "app/receivables/employees.h"
#include "app/receivables/job_editor.h"
#include "app/receivables/jobs.h"
#include "app/receivables/jobs_filter.h"
#include "app/receivables/task_types.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "platform/core/variant.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Makes the employee, task type and job windows available by name through small factories, and
// equips each new job list with menu items, a popup menu, tool buttons and grid shortcuts. All
// these ways in lead to the same few click functions, which take the list as their argument and
// read its current job at the moment of the click. Those that need a job check first that there is
// one, then open an editor, set up the time sheet list or hand the customer's phone or e-mail on.
template <class T>
TWindowFactory Factory() {
  return [](TComponent* owner) -> TForm* { return CreateForm<T>(owner); };
}

// An open but empty table has no current record to read a JobID or CustomerID from, so both
// conditions are needed.
bool HasJob(TfrmJobs* list) {
  return list->tblJob->Active() && !list->tblJob->IsEmpty();
}

// The job's customer's field from the lookups' customers ("" when none).
std::string CustomerText(TfrmJobs* list, const char* field) {
  if (!HasJob(list)) return "";
  const Variant id = list->tblJob->FieldByName("CustomerID")->Value();
  if (id.IsClear()) return "";
  const Variant value = dmLookUps->tblCustomer->Lookup("CustomerID", id, field);
  // A customer that is not found gives the same "" as a job without one, so callers only test for
  // empty text.
  return value.IsClear() ? "" : VarToStr(value);
}

// A negative index appends, any other inserts at that place. The list owns the item, so the list
// pointer in the handler lives as long as the item does. The click argument is a plain function
// pointer, so a lambda passed here cannot capture anything.
TMenuItem* Item(TfrmJobs* list, TMenuItem* parent, int index, const char* name, const char* caption,
                void (*click)(TfrmJobs*)) {
  auto* item = new TMenuItem(list);
  item->SetName(name);
  item->SetCaption(caption);
  if (index < 0)
    parent->Add(item);
  else
    parent->Insert(index, item);
  item->OnClick = [list, click](TObject*) { click(list); };
  return item;
}

}  // namespace

void RegisterJobWindows() {
  RegisterWindowClass("frmEmployees", Factory<TfrmEmployees>());
  RegisterWindowClass("frmTaskTypes", Factory<TfrmTaskTypes>());
  // The list has its own factory because its commands are added after the form exists:
  // AddJobListCommands finds its menus through mnuDelete and mnuRefresh.
  RegisterWindowClass(kJobsWindow, [](TComponent* owner) -> TForm* {
    TfrmJobs* list = CreateForm<TfrmJobs>(owner);
    AddJobListCommands(list);
    return list;
  });
  RegisterWindowClass(kJobsFilterWindow, Factory<TfrmJobsFilter>());
  RegisterWindowClass(kJobEditorWindow, Factory<TfrmJob>());
}

void AddJobListCommands(TfrmJobs* list) {
  TMenuItem* records = list->mnuDelete->Parent();
  Item(list, records, 0, "mnuNew", "&New", JobsNewClick);
  Item(list, records, 1, "mnuEdit", "&Edit", JobsEditClick);
  Item(list, records, -1, "mnuCopy", "&Copy", JobsCopyClick);
  TMenuItem* view = list->mnuRefresh->Parent();
  // With Refresh at 2, Customer goes in at 2 and pushes Refresh to 3; Time Sheet(s) then goes in
  // at 3, which leaves both new items in front of Refresh.
  const int at = view->IndexOf(list->mnuRefresh);
  Item(list, view, at, "mnuCustomer", "&Customer", JobsCustomerClick);
  Item(list, view, at + 1, "mnuTimeSheets", "&Time Sheet(s)", JobsTimeSheetsClick);

  auto* pop = new TPopupMenu(list);
  pop->SetName("PopupMenu1");
  TMenuItem* items = pop->Items();
  Item(list, items, -1, "popNew", "New", JobsNewClick);
  Item(list, items, -1, "popEdit", "Edit", JobsEditClick);
  Item(list, items, -1, "popDelete", "Delete", [](TfrmJobs* l) { l->mnuDeleteClick(l); });
  Item(list, items, -1, "popCopy", "Copy", JobsCopyClick);
  Item(list, items, -1, "popPrint", "Print...", [](TfrmJobs* l) { l->mnuPrintJobClick(l); });
  TMenuItem* phone = Item(list, items, -1, "popPhone", "Phone", JobsPhoneClick);
  TMenuItem* email = Item(list, items, -1, "popEMail", "E-Mail", JobsEMailClick);
  Item(list, items, -1, "popCustomer", "Customer", JobsCustomerClick);
  Item(list, items, -1, "popTimeSheets", "Time Sheet(s)", JobsTimeSheetsClick);
  list->DBGrid1->SetPopupMenu(pop);
  pop->AttachTo(list->DBGrid1->Widget());
  // Checked each time the menu opens, as the current job and so its customer may have changed
  // since.
  pop->OnPopup = [list, phone, email](TObject*) {
    phone->SetEnabled(!CustomerText(list, "Phone").empty());
    email->SetEnabled(!CustomerText(list, "EMail").empty());
  };

  // Each button starts 2 after the end of the one before: with a first width of 50 the second
  // stands at 4 + 50 + 2 = 56. The plus sign before each lambda turns it into a function pointer;
  // without it the tuples would differ in type and could not share one list.
  int left = 4;
  for (auto [name, caption, click] :
       {std::tuple{"btnNew", "New", +[](TfrmJobs* l) { JobsNewClick(l); }},
        std::tuple{"btnEdit", "Edit", +[](TfrmJobs* l) { JobsEditClick(l); }},
        std::tuple{"btnDelete", "Delete", +[](TfrmJobs* l) { l->mnuDeleteClick(l); }},
        std::tuple{"btnFilter", "Filter", +[](TfrmJobs* l) { l->mnuFilterClick(l); }},
        std::tuple{"btnCopy", "Copy", +[](TfrmJobs* l) { JobsCopyClick(l); }}}) {
    TSpeedButton* button = NewToolButton(list, list->Panel1, name, caption, left);
    button->OnClick = [list, click](TObject*) { click(list); };
    left += button->Width() + 2;
  }
  list->DBGrid1->OnDblClick = [list](TObject*) { JobsEditClick(list); };
  list->DBGrid1->OnKeyPress = [list](TObject*, char& key) {
    if (key != '\r') return;
    // Clearing the key marks it as used, so the grid does not act on Enter as well.
    key = '\0';
    JobsEditClick(list);
  };
}

void JobsNewClick(TfrmJobs*) {
  OpenNewJob();
}

// Passes 0 as the id when the list has no current job.
void JobsEditClick(TfrmJobs* list) {
  OpenJobEditor(HasJob(list) ? list->tblJob->FieldByName("JobID")->AsInteger() : 0);
}

void JobsCopyClick(TfrmJobs* list) {
  if (HasJob(list)) OpenJobCopy(list->tblJob, list->tblTask);
}

void JobsCustomerClick(TfrmJobs* list) {
  if (!HasJob(list)) return;
  const Variant id = list->tblJob->FieldByName("CustomerID")->Value();
  if (id.IsClear() || !CheckUserAccess("Customers")) return;
  HourglassCursor wait;
  TfrmCustomer* editor = NewCustomerEditor();
  // The editor has its own customer table and must be placed on the job's customer before it
  // shows. If the customer is not there, the editor is deleted without ever being seen.
  if (!editor->tblCustomer->Locate("CustomerID", id, {})) {
    delete editor;
    return;
  }
  editor->Show();
}

void JobsTimeSheetsClick(TfrmJobs* list) {
  // The access check comes before any window is created, so a refused user leaves nothing behind.
  if (!HasJob(list) || !CheckUserAccess("TimeSheets", "Time Sheets")) return;
  HourglassCursor wait;
  auto* sheets = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
  if (sheets == nullptr) return;
  auto* filter = dynamic_cast<TfrmTimeSheetsFilter*>(FindOrCreateWindow(kTimeSheetsFilterWindow));
  const int job_id = list->tblJob->FieldByName("JobID")->AsInteger();
  // Stands in when there is no filter dialog; otherwise the id is read back from the dialog, so
  // the list and the dialog agree.
  int selected = job_id;
  if (filter != nullptr) {
    try {
      filter->btnResetClick(filter);
    } catch (...) {
      // a reset that fails leaves the dialog's other choices; the job still goes in
    }
    // Must come after the reset, which would otherwise clear the job just set.
    filter->SetJobID(job_id);
    selected = filter->GetJobID();
  }
  // The marks are set to match the filter below, which asks for the job alone, for example "(JobID
  // = 12)", and has no condition on outstanding sheets. The text is set before filtering is
  // switched on, so that the table does not first filter by an older text.
  sheets->FilterItem()->SetChecked(true);
  sheets->OutstandingItem()->SetChecked(false);
  sheets->ListTable()->SetFilterText("(JobID = " + std::to_string(selected) + ")");
  sheets->ListTable()->SetFiltered(true);
  ShowFound(sheets);
}

// Tests the number itself and does not rely on the popup's disabled item, as it can be called
// without the popup.
void JobsPhoneClick(TfrmJobs* list) {
  const std::string phone = CustomerText(list, "Phone");
  if (!phone.empty()) DialPhone(CustomerText(list, "CustomerName"), phone);
}

// An empty address does nothing; otherwise both the stored text and the mail link made from it are
// passed on.
void JobsEMailClick(TfrmJobs* list) {
  const std::string email = CustomerText(list, "EMail");
  if (!email.empty()) OpenStoredLink(email, MailToLink(email));
}

}  // namespace kt7
