// The customer list (see customer_list.h). The editor, search, filter
// dialog and report are this module's; the drill targets are found by
// component name and reached through the module window interfaces.
#include "app/receivables/customer_list.h"

#include <QTableView>

#include "app/common/company_tables.h"
#include "app/receivables/customer_editor.h"
#include "app/receivables/customer_report.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_reports.h"
#include "app/shell/users.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Runs the customer list window: a grid over tblCustomer with a balance looked up from a second
// table, and menus, popup items and buttons that search, sort, filter, print and drill. The
// constructor builds the tables and wires the handlers; CustomersFormCreate then opens the balance
// table and runs the base create step. The actions share tblCustomer's current row, index and
// filter, so moving or filtering that table changes what they act on. A drill writes a filter for
// the current customer into another list's table and shows that window. A delete first clears out
// the customer's balance row and contacts.
std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

struct DrillTarget {
  const char* window;
  const char* filter_window;
};

}  // namespace

TfrmCustomers::TfrmCustomers(TComponent* owner)
    : TSetupListForm(owner, {kCustomersWindow, "Customers", 210, "Customers &Help", "Customer.DAT",
                             "CustomerName1", "CustomerID"}) {
  // The table and source belong to the set-up list base; these members are second names for them,
  // so base code and the handlers here work on the same current row.
  tblCustomer = Table();
  tblCustomer->SetName("tblCustomer");
  dsCustomer = Source();
  dsCustomer->SetName("dsCustomer");
  tblCBalance = CompanyTable(this, "tblCBalance", "CBalance.DAT");
  tblCContact = CompanyTable(this, "tblCContact", "CContact.DAT");
  // The master link narrows this table to the contacts of the current customer, and
  // tblCustomerBeforeDelete relies on that when it empties it.
  tblCContact->SetIndexName("CustomerIDFullName");
  tblCContact->SetMasterSource(dsCustomer);
  tblCContact->SetMasterFields("CustomerID");
  // Serves only the invoice check in DeleteRefusal, so it is read-only and stays closed until the
  // first such check.
  tblARInv = CompanyTable(this, "tblARInv", "ARInv.DAT");
  tblARInv->SetReadOnly(true);
  tblARInv->SetIndexName("CustomerID");
  AddSchemaFields(tblCustomer, "Customer");
  // Balance is not stored with the customer: this lookup field finds the tblCBalance row with the
  // same CustomerID and shows its Balance.
  auto* balance = new TCurrencyField(this);
  balance->SetFieldName("Balance");
  balance->SetFieldKind(TFieldKind::fkLookup);
  balance->LookupDataSet = tblCBalance;
  balance->KeyFields = "CustomerID";
  balance->LookupKeyFields = "CustomerID";
  balance->LookupResultField = "Balance";
  // Two decimals are shown, a third only when needed, and negatives go in brackets: 1234.5 shows
  // as 1,234.50 and -1234.5 as (1,234.50).
  balance->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  balance->SetDataSet(tblCustomer);

  AddColumn("CustomerNo", "Customer no.", 76);
  AddColumn("CustomerName", "Name", 191);
  AddColumn("Contact", "Contact", 85);
  AddColumn("Phone", "Phone", 85);
  AddColumn("Balance", "Balance", 67, TAlignment::taRightJustify);

  mnuFind = NewItem(this, mnuRecords, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  // View: Filter and Sort by before Refresh, then the drills.
  mnuView->Remove(mnuRefresh);
  mnuFilter = NewItem(this, mnuView, "mnuFilter", "&Filter...");
  mnuSortBy = NewItem(this, mnuView, "mnuSortBy", "&Sort by");
  mnuSortCustomerNo = NewItem(this, mnuSortBy, "mnuSortCustomerNo", "C&ustomer no.");
  mnuSortName = NewItem(this, mnuSortBy, "mnuSortName", "&Name");
  // Matches the CustomerName1 index handed to the base constructor; change one and the other must
  // follow.
  mnuSortName->SetChecked(true);
  mnuJobs = NewItem(this, mnuView, "mnuJobs", "&Jobs");
  mnuTimeSheets = NewItem(this, mnuView, "mnuTimeSheets", "&Time Sheets");
  mnuInvoices = NewItem(this, mnuView, "mnuInvoices", "&Invoices");
  mnuPayments = NewItem(this, mnuView, "mnuPayments", "&Payments");
  mnuView->Add(mnuRefresh);

  popPhone = AddPopupItem("popPhone", "Phone");
  popEMail = AddPopupItem("popEMail", "E-Mail");
  popJobs = AddPopupItem("popJobs", "Jobs");
  popTimeSheets = AddPopupItem("popTimeSheets", "Time Sheets");
  popInvoices = AddPopupItem("popInvoices", "Invoices");
  popPayments = AddPopupItem("popPayments", "Payments");

  btnFilter = AddToolButton("btnFilter", "Filter", 160);
  btnFind = AddToolButton("btnFind", "Find", 212);

  OnCreate = [this](TObject* s) { CustomersFormCreate(s); };
  OnShow = [this](TObject* s) { CustomersFormShow(s); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { CustomersGridKeyPress(s, k); };
  mnuFind->OnClick = [this](TObject* s) { btnFindClick(s); };
  // The button copies the menu item's handler as it is at this moment, so the item's handler has
  // to be assigned first.
  btnFind->OnClick = mnuFind->OnClick;
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  btnFilter->OnClick = mnuFilter->OnClick;
  mnuSortCustomerNo->OnClick = [this](TObject* s) { mnuSortCustomerNoClick(s); };
  mnuSortName->OnClick = [this](TObject* s) { mnuSortNameClick(s); };
  mnuJobs->OnClick = popJobs->OnClick = [this](TObject* s) { mnuJobsClick(s); };
  mnuTimeSheets->OnClick = popTimeSheets->OnClick = [this](TObject* s) { mnuTimeSheetsClick(s); };
  mnuInvoices->OnClick = popInvoices->OnClick = [this](TObject* s) { mnuInvoicesClick(s); };
  mnuPayments->OnClick = popPayments->OnClick = [this](TObject* s) { mnuPaymentsClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { CustomersRefreshClick(s); };
  popPhone->OnClick = [this](TObject* s) { popPhoneClick(s); };
  popEMail->OnClick = [this](TObject* s) { popEMailClick(s); };
  dsCustomer->OnDataChange = [this](TObject* s, TField* f) { dsCustomerDataChange(s, f); };
  tblCustomer->BeforeDelete = [this](TDataSet* d) { tblCustomerBeforeDelete(d); };
  // Writes out the balance and contact deletions made in tblCustomerBeforeDelete once the customer
  // row itself is gone.
  tblCustomer->AfterDelete = [this](TDataSet*) {
    for (TMOVARITable* table : {tblCBalance, tblCContact})
      if (table->Active()) table->FlushBuffers();
  };
}

TfrmCustomers::~TfrmCustomers() {
  // The contacts close before their master, and the balance table closes after the customer table
  // whose lookup field reads it.
  tblCustomer->AfterDelete = nullptr;
  tblCContact->Close();
  tblCustomer->Close();
  tblCBalance->Close();
}

void TfrmCustomers::CustomersFormCreate(TObject* Sender) {
  // Opened ahead of the base create step, so that the Balance lookup has rows to read as soon as
  // customers are shown.
  tblCBalance->Open();
  FormCreate(Sender);
  // A title wider than its column on this desktop widens the column, so no
  // title is cut.
  SetClientWidth(ClientWidth() + WidenColumnsToFit(DBGrid1));
  tblCContact->OnDeleteError = EditError;
  tblCustomer->OnDeleteError = EditError;
  // Without strict change detection the session may go on showing buffered rows, so balances
  // changed elsewhere are fetched explicitly.
  if (!tblCBalance->Database()->Session()->StrictChangeDetection()) tblCBalance->Refresh();
  // A drill stays off until its list's module is part of the program.
  const std::pair<TMenuItem*, TMenuItem*> drills[] = {{mnuJobs, popJobs},
                                                      {mnuTimeSheets, popTimeSheets},
                                                      {mnuInvoices, popInvoices},
                                                      {mnuPayments, popPayments}};
  // Matched to drills by position: the order of the names here must be the order of the pairs
  // above.
  const char* windows[] = {"frmJobs", "frmTimeSheets", kARInvoicesWindow, kARPaymentsWindow};
  for (size_t i = 0; i < std::size(drills); ++i) {
    // Checked once, when the form is created, so a list's module has to register its window before
    // then for its drill to be enabled.
    const bool registered = WindowClassRegistered(windows[i]);
    drills[i].first->SetEnabled(registered);
    drills[i].second->SetEnabled(registered);
  }
}

void TfrmCustomers::CustomersFormShow(TObject* Sender) {
  FormShow(Sender);
  // The caption follows the Filter item's check mark, not the table's own switch, so code that
  // filters this table through TTableListWindow must set the mark as well.
  SetCaption(mnuFilter->Checked() ? "Customers (Filtered)" : "Customers");
}

void TfrmCustomers::CustomersGridKeyPress(TObject* Sender, char& Key) {
  if (Key == '\r') {
    // Zeroing the key keeps the grid from handling the same keystroke again.
    Key = 0;
    mnuEditClick(Sender);
    return;
  }
  // Control characters up to Escape (27) are left to the grid. The cast matters where char is
  // signed: an accented letter with code 233 would otherwise read as -23 and be ignored.
  if (static_cast<unsigned char>(Key) <= 27) return;
  const char typed = Key;
  Key = 0;
  FindCustomer(typed);
}

void TfrmCustomers::btnFindClick(TObject*) {
  FindCustomer(0);
}

void TfrmCustomers::FindCustomer(char key) {
  TfrmCustomerSearch* search;
  {
    // The block ends the wait cursor before ShowModal, so it does not stay on while the user
    // searches.
    HourglassCursor wait;
    search = CustomerSearch();
    search->SetBorderStyle(TFormBorderStyle::bsDialog);
    search->SetCaption("Find Customer");
    PlaceOver(search, this);
    if (tblCustomer->Filtered()) {
      // The search has a table of its own; giving it this list's filter keeps it from offering
      // customers that the list is not showing.
      search->BaseFilter = tblCustomer->Filter();
      search->tblCustomer->SetFilterText(search->BaseFilter);
      search->tblCustomer->SetFiltered(true);
    } else {
      search->BaseFilter.clear();
      search->tblCustomer->SetFiltered(false);
    }
    if (search->tblCustomer->IndexName() != "CustomerName1")
      search->tblCustomer->SetIndexName("CustomerName1");
    search->AllowSuspended = true;
    search->tblCustomer->First();
    // Passes on the character typed in the grid, so that the first letter of the search is not
    // lost; 0 means Find was used and there is none.
    search->ReplayKey = key;
  }
  if (search->ShowModal() != mrOk) return;
  const int id = search->GetCustomerID();
  if (id == 0) return;
  // The search only returns an ID, and the list may not hold that row under its present filter, so
  // a miss is reported rather than leaving the old row selected as if it had been found.
  if (!tblCustomer->Locate("CustomerID", id, {}))
    throw Exception("'" + Text(search->tblCustomer, "CustomerName") + "' not found in list");
}

void TfrmCustomers::mnuFilterClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmCustomersFilter>(kCustomersFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmCustomers::SortBy(const char* index, TMenuItem* item) {
  HourglassCursor wait;
  for (TMenuItem* sort : {mnuSortCustomerNo, mnuSortName}) sort->SetChecked(sort == item);
  // Switching the index alone would leave the list standing on its current row; First brings it to
  // the top of the new order.
  tblCustomer->SetIndexName(index);
  tblCustomer->First();
}

void TfrmCustomers::mnuSortCustomerNoClick(TObject*) {
  SortBy("CustomerNo", mnuSortCustomerNo);
}

void TfrmCustomers::mnuSortNameClick(TObject*) {
  SortBy("CustomerName1", mnuSortName);
}

void TfrmCustomers::Drill(TCustomerDrill drill, const char* right, const char* title,
                          const char* window, const char* filter_window) {
  // Comes before everything else, so a refused user causes no window to be created and no filter
  // to be changed.
  if (!CheckUserAccess(right, title)) return;
  const int customer_id = tblCustomer->FieldByName("CustomerID")->AsInteger();
  TForm* target;
  {
    HourglassCursor wait;
    target = FindOrCreateWindow(window);
    if (target == nullptr) return;
    TForm* dialog = Application->FindForm(filter_window);
    // An existing filter dialog is reset before it receives the customer, because a reset
    // afterwards would wipe the new choice; one that has just been made needs no reset.
    if (dialog != nullptr) {
      try {
        if (auto* reset = dynamic_cast<TFilterWindow*>(dialog)) reset->btnResetClick(dialog);
      } catch (...) {
        // a failed reset leaves the dialog's old choices; the drill goes on
      }
    } else {
      dialog = FindOrCreateWindow(filter_window);
    }
    // The cast gives null both for a missing dialog and for one without a customer choice, so
    // either is simply passed over.
    if (auto* choose = dynamic_cast<TCustomerFilterWindow*>(dialog))
      choose->SetCustomerID(customer_id);
    if (auto* list = dynamic_cast<TTableListWindow*>(target)) {
      // The target's outstanding view survives the drill: for customer 42 with that item checked,
      // the invoice list gets "(CustomerID = 42) AND (Owing <> 0)".
      auto* outstanding = dynamic_cast<TOutstandingListWindow*>(target);
      const bool outstanding_view =
          outstanding != nullptr && outstanding->OutstandingItem()->Checked();
      list->FilterItem()->SetChecked(true);
      TDataSet* table = list->ListTable();
      // The text is replaced before the switch goes on, so a table that was unfiltered never
      // applies an older filter in between.
      table->SetFilterText(CustomerDrillFilter(drill, customer_id, outstanding_view));
      table->SetFiltered(true);
      if (drill == TCustomerDrill::kPayments && table->Active()) table->Refresh();
    }
  }
  // Stands outside the block so that the wait cursor is gone by the time the window appears.
  ShowFound(target);
}

void TfrmCustomers::mnuJobsClick(TObject*) {
  Drill(TCustomerDrill::kJobs, "Jobs", "", "frmJobs", "frmJobsFilter");
}

void TfrmCustomers::mnuTimeSheetsClick(TObject*) {
  Drill(TCustomerDrill::kTimeSheets, "TimeSheets", "Time Sheets", "frmTimeSheets",
        "frmTimeSheetsFilter");
}

void TfrmCustomers::mnuInvoicesClick(TObject*) {
  Drill(TCustomerDrill::kInvoices, "ARInvoices", "AR Invoices", kARInvoicesWindow,
        kARInvoicesFilterWindow);
}

void TfrmCustomers::mnuPaymentsClick(TObject*) {
  Drill(TCustomerDrill::kPayments, "ARPayments", "AR Payments", kARPaymentsWindow,
        kARPaymentsFilterWindow);
}

void TfrmCustomers::CustomersRefreshClick(TObject*) {
  // Balances are refreshed before customers, so that the lookup field is worked out from current
  // figures when the customer rows are read again.
  if (!tblCBalance->Database()->Session()->StrictChangeDetection()) tblCBalance->Refresh();
  tblCustomer->Refresh();
}

void TfrmCustomers::popPhoneClick(TObject*) {
  DialPhone(Text(tblCustomer, "CustomerName"), Text(tblCustomer, "Phone"));
}

void TfrmCustomers::popEMailClick(TObject*) {
  const std::string address = Text(tblCustomer, "EMail");
  OpenStoredLink(address, MailToLink(address));
}

void TfrmCustomers::dsCustomerDataChange(TObject*, TField*) {
  // This event can also come while the table is closed or empty; the row test guards the field
  // reads below, which && then skips.
  const bool row = tblCustomer->Active() && !tblCustomer->IsEmpty();
  popPhone->SetEnabled(row && !Text(tblCustomer, "Phone").empty());
  popEMail->SetEnabled(row && !Text(tblCustomer, "EMail").empty());
}

void TfrmCustomers::tblCustomerBeforeDelete(TDataSet* DataSet) {
  // Must stay first: when the base step raises, the delete stops here with the balance row and the
  // contacts still in place.
  TableBeforeDelete(DataSet);
  const Variant id = tblCustomer->FieldByName("CustomerID")->Value();
  // A customer without a balance row is accepted; there is then nothing to remove.
  if (tblCBalance->Locate("CustomerID", id, {})) tblCBalance->Delete();
  if (!tblCContact->Active()) tblCContact->Open();
  if (!tblCContact->Database()->Session()->StrictChangeDetection()) tblCContact->Refresh();
  // Each Delete takes one contact out of the linked set, so the loop ends when this customer has
  // none left. Without the master link it would empty the table for all customers.
  tblCContact->First();
  while (!tblCContact->IsEmpty()) tblCContact->Delete();
}

TSetupEditorForm* TfrmCustomers::CreateEditor() {
  return NewCustomerEditor();
}

std::string TfrmCustomers::RecordName() {
  return CustomerCaption(Text(tblCustomer, "CustomerNo"), Text(tblCustomer, "CustomerName"));
}

// An empty result lets the delete go ahead. Jobs are looked for first, and one hit skips the
// invoice search, since CustomerDeleteRefusal would report the job anyway.
std::string TfrmCustomers::DeleteRefusal() {
  const Variant id = tblCustomer->FieldByName("CustomerID")->Value();
  TDataSet* jobs = dmLookUps->tblJob;
  if (!jobs->Active()) jobs->Open();
  const bool has_job = jobs->Locate("CustomerID", id, {});
  if (!tblARInv->Active()) tblARInv->Open();
  const bool has_invoice = !has_job && tblARInv->Locate("CustomerID", id, {});
  return CustomerDeleteRefusal(has_job, has_invoice);
}

void TfrmCustomers::PreviewReport() {
  // Index, filter text and switch are passed together, so the printout has the rows and the order
  // of the list on screen.
  PreviewListReport<TrptCustomers>(tblCustomer->IndexName(), tblCustomer->Filter(),
                                   tblCustomer->Filtered());
}

void RegisterCustomerWindows() {
  // Only a factory is stored here; the window itself is made when it is first asked for by name.
  RegisterWindowClass(kCustomersWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmCustomers>(owner); });
  RegisterReceivablesFilters();
  RegisterTimeSheetWindows();
}

}  // namespace kt7
