// The main window's command tables and the routines that run a row. Relies
// on the window registry for finding and making windows, on the users unit
// for the access check and on the module window interfaces for the steps a
// window found again goes through. Nothing here knows a module's classes.
#include "app/shell/main_commands.h"

#include "app/shell/main_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

using F = TFoundStep;
using V = TViewStep;

// Runs menu commands from two tables of rows, so that a new command is mostly a new row. A list
// command goes through FindOrCreateForm: access check, window found or made, found step or first
// refresh, filter window reset, view step, then shown in front. A report or filter-first command
// goes through RunPlainCommand, which either shows the report or puts a modal filter window before
// the list. The steps reach a window by casting it to an interface, and a window without that
// interface is left as it is. The last part builds the web addresses of the Help menu.
constexpr char kOwing[] = "Owing <> 0";

// The columns follow TWindowCommand. A row needs an outstanding filter exactly when its view is
// kOutstanding or kOutstandingIfOff, because ShowOutstanding puts that text on the table. For
// mnuJobs, for instance, each use of the command sets "Completed = false" again.
const TWindowCommand kWindowCommands[] = {
    {"mnuVendors", "", "Vendors", "", "frmVendors", "frmVendorsFilter", F::kRefresh, V::kUnfiltered,
     "", false},
    {"mnuAPInvoices", "", "APInvoices", "AP Invoices", "frmAPInvoices", "frmAPInvoicesFilter",
     F::kNothing, V::kOutstandingIfOff, kOwing, false},
    {"mnuCheques", "", "APCheques", "AP Cheques", "frmAPCheques", "frmAPChequesFilter", F::kNothing,
     V::kAllRecords, "", false},
    {"mnuVendorTypes", "", "VendorTypes", "Vendor Types", "frmVendorTypes", "", F::kNothing,
     V::kNone, "", false},
    {"mnuCustomers", "mnuTBCustomers", "Customers", "", "frmCustomers", "frmCustomersFilter",
     F::kRefresh, V::kUnfiltered, "", false},
    {"mnuARInvoices", "", "ARInvoices", "AR Invoices", "frmARInvoices", "frmARInvoicesFilter",
     F::kNothing, V::kOutstandingIfOff, kOwing, false},
    {"mnuPayments", "", "ARPayments", "AR Payments", "frmARPayments", "frmARPaymentsFilter",
     F::kNothing, V::kAllRecords, "", false},
    {"mnuSalesmen", "", "Salesmen", "", "frmSalesmen", "", F::kNothing, V::kNone, "", false},
    {"mnuCustomerTypes", "", "CustomerTypes", "Customer Types", "frmCusTypes", "", F::kNothing,
     V::kNone, "", false},
    {"mnuItems", "mnuARItems", "Items", "", "frmItems", "frmItemsFilter", F::kNothing,
     V::kUnfiltered, "", false},
    {"mnuTaxes", "", "Taxes", "", "frmTaxes", "", F::kNothing, V::kNone, "", false},
    {"mnuAccounts", "", "GLAccounts", "GL Accounts", kGLAccountsWindow, kGLAccountsFilterWindow,
     F::kMainAccounts, V::kChartUnfiltered, "", false},
    {"mnuJVs", "", "JVs", "", "frmJVs", "frmJVsFilter", F::kRefresh, V::kUnfiltered, "", false},
    {"mnuBudget", "", "GLBudget", "GL Budget", "frmGLBudget", "frmGLBudgetFilter", F::kNothing,
     V::kQueryUnfiltered, "", false},
    {"mnuGLTotals", "", "GLBalances", "GL Totals", "frmGLBalances", "frmGLBalancesFilter",
     F::kNothing, V::kQueryUnfiltered, "", false},
    {"mnuGLHistory", "", "GLHistory", "GL History", "frmGLHistory", "frmGLHistoryFilter",
     F::kResetHistory, V::kNone, "", true},
    {"mnuReceipts", "", "InvReceipts", "Inventory Receipts", "frmInvReceipts",
     "frmInvReceiptsFilter", F::kRefresh, V::kUnfiltered, "", false},
    {"mnuAdjustments", "", "InvAdjustments", "Inventory Adjustments", "frmInvAdjustments",
     "frmInvAdjustmentsFilter", F::kRefresh, V::kUnfiltered, "", false},
    {"mnuItemTypes", "", "ItemTypes", "Item Types", "frmItemTypes", "", F::kNothing, V::kNone, "",
     false},
    {"mnuWarehouses", "", "Warehouses", "", "frmWarehouses", "", F::kNothing, V::kNone, "", false},
    {"mnuInvHistory", "", "InvHistory", "Inventory History", "frmInvHistory", "frmInvHistoryFilter",
     F::kRefresh, V::kUnfiltered, "", true},
    {"mnuJobs", "", "Jobs", "", "frmJobs", "frmJobsFilter", F::kNothing, V::kOutstanding,
     "Completed = false", false},
    {"mnuTimeSheets", "", "TimeSheets", "Time Sheets", "frmTimeSheets", "frmTimeSheetsFilter",
     F::kNothing, V::kOutstanding, "InvoiceNo = null", false},
    {"mnuEmployees", "", "Employees", "", "frmEmployees", "", F::kNothing, V::kNone, "", false},
    {"mnuTaskTypes", "", "TaskTypes", "Task Types", "frmTaskTypes", "", F::kNothing, V::kNone, "",
     false},
    {"mnuYourCompany", "", "YourCompany", "Your Company", "frmCompany", "", F::kNothing, V::kNone,
     "", false},
    {"mnuBanks", "", "Banks", "", "frmBanks", "", F::kNothing, V::kNone, "", false},
    {"mnuBankBook", "", "BankBook", "Bank Book", "frmBankBook", "", F::kNothing, V::kDefaultBank,
     "", false},
    {"mnuBankRec", "", "BankRec", "Bank Reconciliation", "frmBankRec", "", F::kNothing,
     V::kDefaultBank, "", false},
    {"mnuCurrencies", "", "Currencies", "", "frmCurrencies", "", F::kNothing, V::kNone, "", false},
    {"mnuSecurity", "", "Security", "", "frmUsers", "", F::kNothing, V::kNone, "", false},
};

// The last column decides the path in RunPlainCommand: the first six rows are report windows, and
// the last two open a filter window before their list.
const TPlainCommand kPlainCommands[] = {
    {"mnuAPReports", "APReports", "AP Reports", "frmAPReports", ""},
    {"mnuARReports", "ARReports", "AR Reports", "frmARReports", ""},
    {"mnuGLReports", "GLReports", "GL Reports", "frmGLReports", ""},
    {"mnuInvReports", "InvReports", "Inventory Reports", "frmInvReports", ""},
    {"mnuTBReports", "TimeReports", "Time Billing Reports", "frmTimeReports", ""},
    {"mnuSalesReports", "SalesReports", "Sales Reports", "frmSalesReports", ""},
    {"mnuInvTotals", "InvTotals", "Inventory Totals", "frmInvTotals", "frmInvTotalsFilter"},
    {"mnuSalesHistory", "SalesHistory", "Sales History", "frmSalesHistory",
     "frmSalesHistoryFilter"},
};

// The line of the ledger query's SQL text that holds the filter's WHERE.
constexpr int kWhereLine = 10;
// The index ledger history returns to when its window is found again.
constexpr char kHistoryIndex[] = "PeriodDateJVDESC";

// Gives false while there is no main window, so a new history list is then refreshed.
bool StrictChangeDetection() {
  return frmKT7 != nullptr && frmKT7->mySession->StrictChangeDetection();
}

void Uncheck(TMenuItem* item) {
  if (item != nullptr) item->SetChecked(false);
}

// Switches the filter off but leaves its text on the table. The menu mark is cleared even when
// there is no table.
void Unfilter(TTableListWindow& list) {
  Uncheck(list.FilterItem());
  if (TDataSet* table = list.ListTable()) table->SetFiltered(false);
}

// A window that is no table list, or has no table yet, is passed over silently.
void RefreshIgnoringFailure(TForm* form) {
  auto* list = dynamic_cast<TTableListWindow*>(form);
  if (list == nullptr || list->ListTable() == nullptr) return;
  try {
    list->ListTable()->Refresh();
  } catch (...) {
    // A list that cannot be re-read shows what it has.
  }
}

void ResetHistory(TForm* form) {
  auto* history = dynamic_cast<TLedgerHistoryWindow*>(form);
  if (history == nullptr) return;
  TDataSet* table = history->ListTable();
  TMenuItem* filter = history->FilterItem();
  // Must be tested before Unfilter clears the mark, which is what tells that a range may be set.
  // The range is also cancelled before the index changes, since a range belongs to the index in
  // use.
  if (filter != nullptr && filter->Checked() && table != nullptr && table->Active())
    history->CancelRange();
  if (history->IndexName() != kHistoryIndex) history->SetIndexName(kHistoryIndex);
  Unfilter(*history);
  // Unlike RefreshIgnoringFailure, a failure here goes on to the caller.
  if (table != nullptr) table->Refresh();
}

// Used for windows that already existed; a window just made skips it.
void RunFoundStep(TFoundStep step, TForm* form) {
  switch (step) {
    case TFoundStep::kNothing:
      return;
    case TFoundStep::kRefresh:
      RefreshIgnoringFailure(form);
      return;
    case TFoundStep::kMainAccounts:
      if (auto* chart = dynamic_cast<TGLAccountsBrowseWindow*>(form)) chart->ShowMainAccounts();
      return;
    case TFoundStep::kResetHistory:
      ResetHistory(form);
      return;
  }
}

void ShowOutstanding(TOutstandingListWindow& list, const char* filter) {
  Uncheck(list.FilterItem());
  if (TMenuItem* outstanding = list.OutstandingItem()) outstanding->SetChecked(true);
  if (TDataSet* table = list.ListTable()) {
    // The text is set before filtering is switched on, so the table is not filtered by an earlier
    // text in between.
    table->SetFilterText(filter);
    table->SetFiltered(true);
  }
}

// Runs for new and found windows alike, so each step must also suit a window in its first state.
void RunViewStep(const TWindowCommand& command, TForm* form) {
  switch (command.view) {
    case TViewStep::kNone:
      return;
    case TViewStep::kUnfiltered:
      if (auto* list = dynamic_cast<TTableListWindow*>(form)) Unfilter(*list);
      return;
    case TViewStep::kChartUnfiltered:
      if (auto* chart = dynamic_cast<TGLAccountsBrowseWindow*>(form)) chart->ClearFilter();
      return;
    case TViewStep::kOutstandingIfOff:
      if (auto* list = dynamic_cast<TOutstandingListWindow*>(form)) {
        // The view is applied when Filter is checked or Outstanding is unchecked. With Filter
        // unchecked and Outstanding checked nothing changes. A missing Filter item counts as
        // unchecked, and a missing Outstanding item does not by itself cause a switch.
        const TMenuItem* filter = list->FilterItem();
        const TMenuItem* outstanding = list->OutstandingItem();
        // An outstanding view already on keeps whatever table filter it has.
        if ((filter != nullptr && filter->Checked()) ||
            (outstanding != nullptr && !outstanding->Checked()))
          ShowOutstanding(*list, command.outstanding);
      }
      return;
    case TViewStep::kOutstanding:
      if (auto* list = dynamic_cast<TOutstandingListWindow*>(form))
        ShowOutstanding(*list, command.outstanding);
      return;
    case TViewStep::kAllRecords:
      if (auto* list = dynamic_cast<TOutstandingListWindow*>(form)) {
        Uncheck(list->OutstandingItem());
        Unfilter(*list);
      }
      return;
    case TViewStep::kQueryUnfiltered:
      if (auto* ledger = dynamic_cast<TLedgerQueryWindow*>(form)) {
        Uncheck(ledger->FilterItem());
        TDataSet* query = ledger->ListQuery();
        // The query is closed before its text changes and opened again afterwards, which reads the
        // ledger anew even when no filter was set.
        if (query != nullptr) query->Close();
        TStrings& sql = ledger->QuerySQL();
        if (sql.Count() > kWhereLine) sql.Put(kWhereLine, "");
        if (query != nullptr) query->Open();
      }
      return;
    case TViewStep::kDefaultBank:
      if (auto* bank = dynamic_cast<TBankWindow*>(form)) bank->SetDefaultBankID();
      return;
  }
}

// Runs the reset of the filter window `name` when it exists; true when it
// did. A reset that fails leaves the filter as it was.
bool ResetFilterWindow(const char* name) {
  // The result tells whether the window exists, not whether the reset worked: it is true even
  // after a failed reset or for a window that is no TFilterWindow. RunPlainCommand relies on this
  // to choose between finding and making.
  if (*name == '\0') return false;
  TForm* form = Application->FindForm(name);
  if (form == nullptr) return false;
  if (auto* filter = dynamic_cast<TFilterWindow*>(form)) {
    try {
      // Called directly with no sender, as if the button had been pressed.
      filter->btnResetClick(nullptr);
    } catch (...) {
      // Ignored: the list still comes up.
    }
  }
  return true;
}

}  // namespace

// The rows are constants that last as long as the program, so callers may keep the span or
// pointers into it.
std::span<const TWindowCommand> WindowCommands() {
  return kWindowCommands;
}

std::span<const TPlainCommand> PlainCommands() {
  return kPlainCommands;
}

const TWindowCommand* FindWindowCommand(std::string_view item) {
  // Either menu name finds the row: "mnuTBCustomers" gives that of "mnuCustomers". The test for an
  // empty second name keeps an empty item from matching the first row that has none.
  for (const TWindowCommand& c : kWindowCommands)
    if (c.handler == item || (!c.other.empty() && c.other == item)) return &c;
  return nullptr;
}

const TPlainCommand* FindPlainCommand(std::string_view item) {
  for (const TPlainCommand& c : kPlainCommands)
    if (c.handler == item) return &c;
  return nullptr;
}

const char* CommandWindow(const TPlainCommand& command) {
  return *command.filter_window != '\0' ? command.filter_window : command.window;
}

TForm* FindOrCreateForm(const TWindowCommand& command) {
  // Asked before anything else, so a refused user causes no window to be made or changed.
  if (!CheckUserAccess(command.right, command.title)) return nullptr;
  HourglassCursor wait;
  TForm* form = Application->FindForm(command.window);
  if (form != nullptr) {
    RunFoundStep(command.found, form);
  } else {
    form = FindOrCreateWindow(command.window);
    if (form == nullptr) return nullptr;
    // Applies to a window just made, in rows that ask for it. A failing refresh is passed on to
    // the caller and the window is not shown.
    if (command.refresh_created && !StrictChangeDetection())
      if (auto* list = dynamic_cast<TTableListWindow*>(form); list && list->ListTable())
        list->ListTable()->Refresh();
  }
  // The result is not needed: a filter window that does not exist is not made here. The view step
  // comes afterwards so that it has the last word on the list.
  ResetFilterWindow(command.filter_window);
  RunViewStep(command, form);
  if (form->WindowState() == TWindowState::wsMinimized)
    form->SetWindowState(TWindowState::wsNormal);
  // Show does not raise OnShow for a window that is already visible, so it is run by hand; a
  // hidden window gets it from Show below.
  if (form->Visible() && form->OnShow) form->OnShow(form);
  form->Show();
  form->BringToFront();
  return form;
}

int CentredOrigin(int screen, int size) {
  // A size of 600 on 1024 gives 212. A size larger than the screen gives a negative origin: 801 on
  // 600 gives -100, so both edges hang over about equally.
  return (screen - size) / 2;
}

void RunPlainCommand(const TPlainCommand& command) {
  if (!CheckUserAccess(command.right, command.title)) return;
  if (*command.filter_window == '\0') {
    TForm* report;
    {
      // The inner block ends the hourglass before the report is shown.
      HourglassCursor wait;
      report = FindOrCreateWindow(command.window);
    }
    if (report != nullptr) report->Show();
    return;
  }
  // A list left open from an earlier run is closed before the filter is asked for again.
  if (TForm* list = Application->FindForm(command.window); list && list->Visible()) list->Close();
  // An existing filter window is reset and looked up again; one just made is used in its starting
  // state.
  TForm* filter = ResetFilterWindow(command.filter_window)
                      ? Application->FindForm(command.filter_window)
                      : FindOrCreateWindow(command.filter_window);
  if (filter == nullptr) return;
  filter->SetBounds(CentredOrigin(Screen()->Width(), filter->Width()),
                    CentredOrigin(Screen()->Height(), filter->Height()), filter->Width(),
                    filter->Height());
  // Blocks until the filter window is closed. The list is looked up by name afterwards because it
  // may have been made or closed in the meantime, and a cancelled filter may leave none to bring
  // forward.
  filter->ShowModal();
  // Focusing a window is activating it.
  if (TForm* list = Application->FindForm(command.window); list && list->Visible())
    list->BringToFront();
}

// One shared array, made at the first call and returned for change. Hosts start empty, so
// WebAddress gives an empty text for a page until its host is set.
std::array<TWebPage, 6>& WebPages() {
  // The addresses are filled in where the program is published.
  static std::array<TWebPage, 6> pages = {{
      {"mnuHomePage", "&Home Page", "https", "", ""},
      {"mnuProductPage", "&Product Page", "https", "", ""},
      {"mnuDownloadPage", "&Download Page", "https", "", ""},
      {"mnuContactPage", "&Contact Page", "https", "", ""},
      {"mnuCustomisationPage", "C&ustomisation Page", "https", "", ""},
      {"mnuSupportNewsgroup", "&Support Newsgroup", "news", "", ""},
  }};
  return pages;
}

std::string WebAddress(const TWebPage& page) {
  if (page.host.empty()) return {};
  // A host or group with a separator in it would point somewhere else.
  if (page.host.find_first_of("/?#@\\ ") != std::string::npos) return {};
  // A news address is the scheme and the group alone, so the group "g" gives "news:g"; a path
  // makes it invalid and returns an empty text.
  if (page.scheme == "news") return page.path.empty() ? "news:" + page.host : std::string();
  if (page.scheme != "http" && page.scheme != "https") return {};
  // Without the leading "/" the path would run on into the host name: host "h" and path "x" would
  // read as the host "hx". An empty path is allowed.
  if (!page.path.empty() && page.path.front() != '/') return {};
  return page.scheme + "://" + page.host + page.path;
}

}  // namespace kt7
