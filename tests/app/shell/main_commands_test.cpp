// The main window's commands driven as a user clicks them, over stand-in
// module windows that implement the command interfaces and record what was
// done to them.
#include "app/shell/main_commands.h"

#include <QAction>
#include <memory>
#include <stdexcept>

#include "app/common/company_schema.h"
#include "app/shell/link_opener.h"
#include "app/shell/main_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "platform/data/memory_dataset.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

// Counts the shows a window gets (its FormShow is OnShow).
struct Probe : TForm {
  explicit Probe(TComponent* owner, const std::string& name) : TForm(owner) {
    SetName(name);
    // The count covers real shows as well as direct calls of the handler, which the commands make
    // for a window that is already visible.
    OnShow = [this](TObject*) { ++form_shows; };
  }
  int form_shows = 0;
};

// An open table whose refreshes are counted; `fail_refresh` makes them throw.
struct ProbeTable {
  // The handlers capture this, so a ProbeTable must stay where it was built and not be copied or
  // moved.
  ProbeTable() {
    table.FieldDefs().Add("ID", ftInteger, 0);
    table.Open();
    // Counted after the refresh, so one that fails in BeforeRefresh adds nothing.
    table.AfterRefresh = [this](TDataSet*) { ++refreshes; };
    table.BeforeRefresh = [this](TDataSet*) {
      if (fail_refresh) throw std::runtime_error("cannot refresh");
    };
  }
  TMemoryDataSet table;
  int refreshes = 0;
  bool fail_refresh = false;
};

// Implements both the outstanding-list and the bank interface, so one class can stand in for
// either kind of window. The menu items are owned by the form and need no deletion here.
struct ListStandIn : Probe, TOutstandingListWindow, TBankWindow {
  ListStandIn(TComponent* owner, const std::string& name)
      : Probe(owner, name), filter(new TMenuItem(this)), outstanding(new TMenuItem(this)) {}
  TDataSet* ListTable() override { return &data.table; }
  TMenuItem* FilterItem() override { return filter; }
  TMenuItem* OutstandingItem() override { return outstanding; }
  void SetDefaultBankID() override { ++default_banks; }
  ProbeTable data;
  TMenuItem* filter;
  TMenuItem* outstanding;
  int default_banks = 0;
};

struct HistoryStandIn : Probe, TLedgerHistoryWindow {
  HistoryStandIn(TComponent* owner, const std::string& name)
      : Probe(owner, name), filter(new TMenuItem(this)) {}
  TDataSet* ListTable() override { return &data.table; }
  TMenuItem* FilterItem() override { return filter; }
  void CancelRange() override { ++ranges_cancelled; }
  std::string IndexName() override { return index; }
  void SetIndexName(const std::string& name) override { index = name; }
  ProbeTable data;
  TMenuItem* filter;
  int ranges_cancelled = 0;
  // Starts on the index that the history command is expected to restore.
  std::string index = "PeriodDateJVDESC";
};

// Records closing and opening in one string, together with the filter line as it was at the moment
// of opening. That shows whether the line was blanked before the query ran again or too late.
struct QueryStandIn : Probe, TLedgerQueryWindow {
  QueryStandIn(TComponent* owner, const std::string& name)
      : Probe(owner, name), filter(new TMenuItem(this)) {
    for (int i = 0; i < 12; ++i) sql.Add("line " + std::to_string(i + 1));
    sql.Put(10, "WHERE GLAccount > 100");
    query.AfterClose = [this](TDataSet*) { steps += "closed "; };
    query.AfterOpen = [this](TDataSet*) { steps += "opened(" + sql[10] + ")"; };
  }
  TDataSet* ListQuery() override { return &query; }
  TStrings& QuerySQL() override { return sql; }
  TMenuItem* FilterItem() override { return filter; }
  ProbeTable data;
  // Bound to the table inside data, so data has to stay declared before it.
  TMemoryDataSet& query = data.table;
  TStringList sql;
  TMenuItem* filter;
  std::string steps;
};

struct FilterStandIn : Probe, TFilterWindow {
  using Probe::Probe;
  void btnResetClick(TObject*) override {
    // Counted before the throw, so a failing reset is still seen as an attempt.
    ++resets;
    if (fail_reset) throw std::runtime_error("reset failed");
  }
  int resets = 0;
  bool fail_reset = false;
};

class MainCommandsTest : public shelltest::ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    // The columns come from the company schema, so the rights are found under their real names.
    for (const TSchemaField& f : FindCompanyTable("Users")->Fields)
      users_.FieldDefs().Add(f.Name, f.DataType, f.Size, false);
    users_.Open();
    users_.Append();
    // Nothing but the name is filled in. Bob's rights stay unset, and the refusal tests depend on
    // that.
    users_.FieldByName("UserName")->SetAsString("Bob");
    users_.Post();
    main_.reset(CreateForm<TfrmKT7>(nullptr));
    main_->SetUsersTable(&users_);
  }
  void TearDown() override {
    for (const std::string& name : registered_) UnregisterWindowClass(name);
    // Counts down because each deletion takes a form out of the list. The main window is skipped
    // here, as main_ owns it and deletes it next.
    for (int i = Application->FormCount() - 1; i >= 0; --i)
      if (Application->Forms(i) != main_.get()) delete Application->Forms(i);
    main_.reset();
    WebPages() = saved_pages_;
    ShellWindowTest::TearDown();
  }

  template <class T>
  void Register(const std::string& name) {
    // The name is captured by value because the factory is kept and called long after this
    // function returns.
    RegisterWindowClass(name, [name](TComponent* owner) -> TForm* { return new T(owner, name); });
    registered_.push_back(name);
  }
  // Every module window, as a stand-in of its kind.
  void RegisterAll() {
    for (const TWindowCommand& c : WindowCommands()) {
      if (WindowClassRegistered(c.window)) continue;  // the shell's own
      if (c.view == TViewStep::kQueryUnfiltered) {
        Register<QueryStandIn>(c.window);
      } else if (c.found == TFoundStep::kResetHistory) {
        Register<HistoryStandIn>(c.window);
      } else {
        Register<ListStandIn>(c.window);
      }
      // A command without a filter window has an empty name there, and registering that would make
      // no sense.
      if (*c.filter_window != '\0') Register<FilterStandIn>(c.filter_window);
    }
    for (const TPlainCommand& c : PlainCommands()) {
      Register<ListStandIn>(c.window);
      if (*c.filter_window != '\0') Register<FilterStandIn>(c.filter_window);
    }
    // Commands are enabled according to what is registered at this moment, so this call has to
    // come last.
    main_->EnableModules(true);
  }
  // Both settings are needed: rights are checked only while security is active, and the name
  // selects the row in the Users table.
  void LogInBob() {
    main_->SecurityActive = true;
    main_->CurrentUserName = "Bob";
  }
  TMenuItem* Item(const std::string& name) const {
    return dynamic_cast<TMenuItem*>(main_->FindComponent(name));
  }
  template <class T>
  static T* Found(const std::string& name) {
    // Gives null both when no such window exists and when it is of another kind, so the tests
    // assert the pointer before using it.
    return dynamic_cast<T*>(Application->FindForm(name));
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }

  // Declared before main_, which keeps a pointer to it, so that the table is destroyed after the
  // window.
  TMemoryDataSet users_;
  std::unique_ptr<TfrmKT7> main_;
  std::vector<std::string> registered_;
  // Copied when the fixture is constructed, before a test can change the shared pages.
  std::array<TWebPage, 6> saved_pages_ = WebPages();
};

// Case is ignored, and what follows the name must be an underscore with digits. "frmARPayment_12"
// matches; "frmARPayment_" has no digits and "frmARPayments" is a different name.
TEST(WindowInstanceName, AnEditorsNameOrItsNumberedCopies) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {{"frmARPayment", true},    {"FRMARPAYMENT", true},   {"frmARPayment_2", true},
               {"frmARPayment_12", true}, {"frmARPayments", false}, {"frmARPayment_", false},
               {"frmARPayment_x", false}, {"frmARPay", false},      {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsWindowInstanceName(c.name, "frmARPayment"), c.matches) << c.name;
}

TEST_F(MainCommandsTest, ARefusedRightStopsEveryCommandBeforeAnythingIsMade) {
  RegisterAll();
  LogInBob();
  // The refusal names the title where the command has one.
  const std::pair<const char*, const char*> named[] = {
      {"mnuAPInvoices", "AP Invoices"},      {"mnuVendors", "Vendors"},
      {"mnuInvTotals", "Inventory Totals"},  {"mnuGLReports", "GL Reports"},
      {"mnuTBCustomers", "Customers"},       {"mnuGLTotals", "GL Totals"},
      {"mnuBankRec", "Bank Reconciliation"}, {"mnuSecurity", "Security"},
      {"mnuPackRepair", "Pack/Repair"},
  };
  // The title in the refusal often differs from the item's name: mnuTBCustomers is refused as
  // "Customers".
  for (const auto& [item, title] : named) {
    dialogs_.ClearLog();
    Item(item)->Click();
    ASSERT_EQ(dialogs_.Messages().size(), 1u) << item;
    EXPECT_EQ(dialogs_.Messages()[0].caption, "KT7 Security");
    EXPECT_EQ(dialogs_.Messages()[0].text,
              std::string("Bob is not allowed access to ") + title + ".");
  }
  // Goes through the whole command table, so a command added later is covered too. Neither the
  // list nor its filter window may exist after a refusal.
  for (const TWindowCommand& c : WindowCommands()) {
    Item(std::string(c.handler))->Click();
    EXPECT_EQ(Application->FindForm(c.window), nullptr) << c.window;
    EXPECT_EQ(Application->FindForm(c.filter_window), nullptr) << c.filter_window;
  }
  for (const TPlainCommand& c : PlainCommands()) {
    Item(std::string(c.handler))->Click();
    EXPECT_EQ(Application->FindForm(CommandWindow(c)), nullptr) << c.window;
  }
  // A refusal must not leave the wait cursor behind.
  EXPECT_FALSE(HourglassShown());
}

TEST_F(MainCommandsTest, CommandsComeAliveWhenTheirWindowIsRegistered) {
  // Choosing the system makes its commands visible, which is separate from enabling them: without
  // a registered window they show but stay grey.
  main_->cboSystem->SetItemIndex(main_->cboSystem->IndexOfItem("AP"));
  main_->cboSystemClick(nullptr);
  EXPECT_TRUE(main_->mnuVendors->Visible());
  EXPECT_FALSE(main_->mnuVendors->Enabled());
  EXPECT_TRUE(main_->btnVendors->Visible());
  EXPECT_FALSE(main_->btnVendors->Enabled());

  Register<ListStandIn>("frmVendors");
  main_->EnableModules(true);  // a company opened
  EXPECT_TRUE(main_->mnuVendors->Enabled());
  EXPECT_TRUE(main_->btnVendors->Enabled());
  // The same system is chosen, but this window is not registered, so enabling goes command by
  // command.
  EXPECT_FALSE(main_->mnuAPInvoices->Enabled());
  main_->btnVendors->Click();
  auto* vendors = Found<ListStandIn>("frmVendors");
  ASSERT_NE(vendors, nullptr);
  EXPECT_TRUE(vendors->Visible());

  // With no company open the AP menu and the button go grey, although the window class is still
  // registered.
  main_->EnableModules(false);
  EXPECT_FALSE(main_->mnuAP->Enabled());
  EXPECT_FALSE(main_->btnVendors->Enabled());
}

TEST_F(MainCommandsTest, AListFoundAgainIsTheSameWindowBackInItsDefaultState) {
  RegisterAll();
  main_->mnuVendorsClick(nullptr);
  auto* vendors = Found<ListStandIn>("frmVendors");
  ASSERT_NE(vendors, nullptr);
  EXPECT_EQ(vendors->form_shows, 1);
  EXPECT_EQ(vendors->data.refreshes, 0);  // a new list reads its table itself

  // The next lines put the list in the state a user might leave it in: filter ticked, rows
  // filtered, window minimized. One click must undo it all.
  vendors->filter->SetChecked(true);
  vendors->data.table.SetFilterText("City = 'Perth'");
  vendors->data.table.SetFiltered(true);
  // The filter window is made by hand because a reset can only be counted on one that exists.
  auto* filter = static_cast<FilterStandIn*>(FindOrCreateWindow("frmVendorsFilter"));
  vendors->SetWindowState(TWindowState::wsMinimized);
  main_->mnuVendorsClick(nullptr);
  EXPECT_EQ(Found<ListStandIn>("frmVendors"), vendors);
  EXPECT_EQ(vendors->WindowState(), TWindowState::wsNormal);
  // A minimized window still counts as visible, so no show event would occur and the handler has
  // to be called directly. The count goes from 1 to 2, not 3.
  EXPECT_EQ(vendors->form_shows, 2);  // once, directly, as it was visible
  EXPECT_EQ(vendors->data.refreshes, 1);
  EXPECT_EQ(filter->resets, 1);
  EXPECT_FALSE(vendors->filter->Checked());
  EXPECT_FALSE(vendors->data.table.Filtered());

  // A hidden list gets its FormShow from being shown, not twice.
  vendors->Hide();
  main_->mnuVendorsClick(nullptr);
  EXPECT_EQ(vendors->form_shows, 3);

  // Failures of the refresh and of the reset are swallowed.
  vendors->data.fail_refresh = true;
  filter->fail_reset = true;
  vendors->Hide();
  main_->mnuVendorsClick(nullptr);
  EXPECT_TRUE(vendors->Visible());
  // One reset came from each return to the list: minimized, hidden, and now failing. The failed
  // refresh did not keep the reset from being tried.
  EXPECT_EQ(filter->resets, 3);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_FALSE(HourglassShown());
}

// The first click creates the list and the second finds it. Only the difference between the two is
// compared, so what happens at creation does not matter.
TEST_F(MainCommandsTest, OnlyTheNamedListsRefreshWhenFoundAgain) {
  RegisterAll();
  const std::pair<const char*, bool> cases[] = {
      {"mnuVendors", true},     {"mnuCustomers", true},   {"mnuJVs", true},
      {"mnuReceipts", true},    {"mnuAdjustments", true}, {"mnuInvHistory", true},
      {"mnuAPInvoices", false}, {"mnuItems", false},      {"mnuJobs", false},
  };
  for (const auto& [item, refreshes] : cases) {
    const TWindowCommand* c = FindWindowCommand(item);
    Item(item)->Click();
    auto* list = Found<ListStandIn>(c->window);
    ASSERT_NE(list, nullptr) << item;
    const int before = list->data.refreshes;
    Item(item)->Click();
    EXPECT_EQ(list->data.refreshes - before, refreshes ? 1 : 0) << item;
  }
}

// Most cases end in the outstanding view; cheques and payments end with it off, where the filter
// text stays but is no longer applied. The third case keeps its text because the outstanding view
// is ticked, applied and free of a user filter. The second has the user filter ticked and the
// fourth is not applied, so both are set anew.
TEST_F(MainCommandsTest, ViewStepsBringEachListToItsDefaultView) {
  RegisterAll();
  struct Case {
    const char* item;
    bool filter_before, outstanding_before;
    const char* text_before;
    bool filtered_before;
    bool outstanding_after;
    const char* text_after;
    bool filtered_after;
  } cases[] = {
      {"mnuARInvoices", false, false, "", false, true, "Owing <> 0", true},
      {"mnuAPInvoices", true, true, "Vendor = 3", true, true, "Owing <> 0", true},
      // The outstanding view already on keeps the test's own filter.
      {"mnuAPInvoices", false, true, "Owing > 100", true, true, "Owing > 100", true},
      {"mnuJobs", false, true, "Completed = true", false, true, "Completed = false", true},
      {"mnuTimeSheets", true, false, "", false, true, "InvoiceNo = null", true},
      {"mnuCheques", true, true, "Owing <> 0", true, false, "Owing <> 0", false},
      {"mnuPayments", false, true, "Owing <> 0", true, false, "Owing <> 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const TWindowCommand* command = FindWindowCommand(c.item);
    // Making the window beforehand lets the click find it, which is when the default view is
    // restored. The cast relies on RegisterAll giving these commands a ListStandIn.
    auto* list = static_cast<ListStandIn*>(FindOrCreateWindow(command->window));
    list->filter->SetChecked(c.filter_before);
    list->outstanding->SetChecked(c.outstanding_before);
    list->data.table.SetFilterText(c.text_before);
    list->data.table.SetFiltered(c.filtered_before);
    Item(c.item)->Click();
    EXPECT_TRUE(list->Visible());
    EXPECT_FALSE(list->filter->Checked());
    EXPECT_EQ(list->outstanding->Checked(), c.outstanding_after);
    EXPECT_EQ(list->data.table.Filter(), c.text_after);
    EXPECT_EQ(list->data.table.Filtered(), c.filtered_after);
  }
}

TEST_F(MainCommandsTest, BudgetAndTotalsRequeryWithoutTheFilterLine) {
  RegisterAll();
  for (const char* item : {"mnuBudget", "mnuGLTotals"}) {
    SCOPED_TRACE(item);
    const TWindowCommand* command = FindWindowCommand(item);
    auto* ledger = static_cast<QueryStandIn*>(FindOrCreateWindow(command->window));
    ledger->filter->SetChecked(true);
    Item(item)->Click();
    // One close and one open, with the filter line already empty when the query opens.
    EXPECT_EQ(ledger->steps, "closed opened()");
    EXPECT_FALSE(ledger->filter->Checked());
    // The line is blanked in place, not removed, so the lines after it keep their positions.
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(ledger->sql[i], i == 10 ? std::string() : "line " + std::to_string(i + 1));
  }
}

TEST_F(MainCommandsTest, LedgerHistoryFoundAgainDropsItsRangeAndIndex) {
  RegisterAll();
  main_->mnuGLHistoryClick(nullptr);
  auto* history = Found<HistoryStandIn>("frmGLHistory");
  ASSERT_NE(history, nullptr);
  // Unlike the vendor list, a new history window is refreshed once by its command.
  EXPECT_EQ(history->data.refreshes, 1);  // a new one is read afresh

  history->filter->SetChecked(true);
  history->index = "GLAccntIDPeriodDateJVDESC";
  history->data.table.SetFiltered(true);
  main_->mnuGLHistoryClick(nullptr);
  // The ticked filter is what makes the command drop the range; the third click below finds it
  // unticked and the count stays at 1.
  EXPECT_EQ(history->ranges_cancelled, 1);
  EXPECT_EQ(history->index, "PeriodDateJVDESC");
  EXPECT_FALSE(history->filter->Checked());
  EXPECT_FALSE(history->data.table.Filtered());
  EXPECT_EQ(history->data.refreshes, 2);

  // Without a filter on, the range stays.
  main_->mnuGLHistoryClick(nullptr);
  EXPECT_EQ(history->ranges_cancelled, 1);

  // Strict change detection reads a new window's table on its own.
  delete history;
  main_->mySession->SetStrictChangeDetection(true);
  main_->mnuGLHistoryClick(nullptr);
  history = Found<HistoryStandIn>("frmGLHistory");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->data.refreshes, 0);
}

// The chart writes its calls into one string, so their order is checked as well, and an unexpected
// LocateKey would show up in it.
TEST_F(MainCommandsTest, TheChartOfAccountsFoundAgainShowsMainAccountsUnfiltered) {
  struct Chart : Probe, TGLAccountsBrowseWindow {
    using Probe::Probe;
    void ShowMainAccounts() override { steps += "main "; }
    void ClearFilter() override { steps += "unfiltered "; }
    void LocateKey(const Variant&) override { steps += "located "; }
    std::string steps;
  };
  Register<Chart>(kGLAccountsWindow);
  Register<FilterStandIn>(kGLAccountsFilterWindow);
  main_->EnableModules(true);
  main_->btnAccounts->Click();
  auto* chart = Found<Chart>(kGLAccountsWindow);
  ASSERT_NE(chart, nullptr);
  // A new chart only has its filter cleared; switching to the main accounts is added when it is
  // found again.
  EXPECT_EQ(chart->steps, "unfiltered ");
  auto* filter = static_cast<FilterStandIn*>(FindOrCreateWindow(kGLAccountsFilterWindow));
  main_->mnuAccountsClick(nullptr);
  EXPECT_EQ(chart->steps, "unfiltered main unfiltered ");
  EXPECT_EQ(filter->resets, 1);
  EXPECT_EQ(chart->form_shows, 2);
}

TEST_F(MainCommandsTest, AWindowThatCannotBeMadeReportsAndRestoresTheCursor) {
  // The factory fails halfway, at a point where the hourglass must already be up. The cursor
  // therefore has to be restored on the way out of an exception.
  RegisterWindowClass("frmVendors", [](TComponent*) -> TForm* {
    EXPECT_TRUE(HourglassShown());
    throw std::runtime_error("Table Vendor.DAT is damaged");
  });
  // This registration bypasses Register, so its name is noted by hand for TearDown.
  registered_.push_back("frmVendors");
  main_->EnableModules(true);
  main_->mnuVendors->Action()->trigger();  // as a click: under the application's handler
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Table Vendor.DAT is damaged"});
  EXPECT_FALSE(HourglassShown());
  // No half-made window may remain, or the next click would find it instead of trying again.
  EXPECT_EQ(Application->FindForm("frmVendors"), nullptr);
}

// Two clicks give two calls: one for the new window and one for the window found again.
TEST_F(MainCommandsTest, BankWindowsChooseTheirDefaultBankOnEveryShow) {
  RegisterAll();
  for (const char* item : {"mnuBankBook", "mnuBankRec"}) {
    Item(item)->Click();
    Item(item)->Click();
    EXPECT_EQ(Found<ListStandIn>(FindWindowCommand(item)->window)->default_banks, 2) << item;
  }
}

TEST_F(MainCommandsTest, FilterFirstCommandsCloseTheListAndAskForTheFilterCentred) {
  // Halves are cut off: 1366 - 401 = 965 gives 482, and 800 - 301 = 499 gives 249.
  EXPECT_EQ(CentredOrigin(1366, 401), 482);
  EXPECT_EQ(CentredOrigin(768, 300), 234);
  EXPECT_EQ(CentredOrigin(800, 301), 249);

  RegisterAll();
  auto* list = static_cast<ListStandIn*>(FindOrCreateWindow("frmInvTotals"));
  list->Show();
  auto* filter = static_cast<FilterStandIn*>(FindOrCreateWindow("frmInvTotalsFilter"));
  filter->SetBounds(0, 0, 401, 300);
  // Both flags start with the wrong answer, so the checks fail unless the modal step really runs
  // and sets them.
  bool list_was_visible = true;
  bool hourglass = true;
  auto seen = std::make_shared<bool>(false);
  WhenModal(
      "frmInvTotalsFilter",
      [&](TForm* f) {
        // Looked at while the filter window is modal: the old list must be closed by then and the
        // wait cursor gone, since the user is about to type.
        list_was_visible = list->Visible();
        hourglass = HourglassShown();
        list->Show();  // its OK opens the list
        f->SetModalResult(mrOk);
      },
      seen);
  main_->mnuInvTotalsClick(nullptr);
  EXPECT_TRUE(*seen);
  EXPECT_FALSE(list_was_visible);
  EXPECT_FALSE(hourglass);
  // The filter window existed before the command, so it is reset once before it is shown.
  EXPECT_EQ(filter->resets, 1);
  EXPECT_EQ(filter->Left(), CentredOrigin(Screen()->Width(), 401));
  EXPECT_EQ(filter->Top(), CentredOrigin(Screen()->Height(), 300));

  // Sales History makes its filter window the first time.
  seen = std::make_shared<bool>(false);
  WhenModal(
      "frmSalesHistoryFilter", [](TForm* f) { f->SetModalResult(mrCancel); }, seen);
  main_->btnSalesHistory->Click();
  EXPECT_TRUE(*seen);
  // A filter window made by the command itself is already fresh and gets no reset.
  EXPECT_EQ(Found<FilterStandIn>("frmSalesHistoryFilter")->resets, 0);
}

TEST_F(MainCommandsTest, TheReportsButtonRunsTheChosenSystemsReportCommand) {
  RegisterAll();
  // Bob's refusals serve as the probe: the title in the message tells which report command the
  // button ran, and no report window is needed.
  LogInBob();
  const std::pair<const char*, const char*> cases[] = {
      {"AP", "AP Reports"},
      {"GL", "GL Reports"},
      {"Time Billing", "Time Billing Reports"},
      {"Sales Analysis", "Sales Reports"},
  };
  for (const auto& [system, title] : cases) {
    dialogs_.ClearLog();
    main_->cboSystem->SetItemIndex(main_->cboSystem->IndexOfItem(system));
    main_->cboSystemClick(nullptr);
    main_->btnReports->Click();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{std::string("Bob is not allowed access to ") + title + "."});
  }
  dialogs_.ClearLog();
  // With no system chosen the button has no command to run and must do nothing, not even complain.
  main_->cboSystem->SetItemIndex(-1);
  main_->cboSystemClick(nullptr);
  main_->btnReports->Click();
  EXPECT_TRUE(dialogs_.Messages().empty());

  // With the right, the report window comes up unchanged.
  main_->SecurityActive = false;
  main_->mnuGLReportsClick(nullptr);
  auto* reports = Found<ListStandIn>("frmGLReports");
  ASSERT_NE(reports, nullptr);
  EXPECT_TRUE(reports->Visible());
  EXPECT_EQ(reports->default_banks, 0);
}

TEST_F(MainCommandsTest, HelpTopicsAndWebPages) {
  std::vector<int> contexts;
  Application->OnHelp = [&](int context) { contexts.push_back(context); };
  main_->mnuHelpTopics->Click();
  main_->mnuTechnicalSupport->Click();
  main_->mnuSourceCode->Click();
  // The handler refers to a local vector, so it is removed before that goes out of scope.
  Application->OnHelp = nullptr;
  EXPECT_EQ(contexts, (std::vector<int>{0, 510, 520}));
  EXPECT_EQ(main_->mnuWeb->Caption(), "On the &Web");
  // None of the pages is set up at this point, so the menu is there with its items greyed.
  for (int i = 0; i < main_->mnuWeb->Count(); ++i) EXPECT_FALSE(main_->mnuWeb->Items(i)->Enabled());

  // The pages are filled in before the second window is built, because its menu items are enabled
  // from them at that time.
  WebPages()[1].host = "example.com";
  WebPages()[1].path = "/kt7/index.html";
  WebPages()[5].host = "comp.kt7.support";
  main_.reset();  // one "mySession" at a time
  main_.reset(CreateForm<TfrmKT7>(nullptr));
  std::vector<std::string> opened;
  const TLinkOpener saved = LinkOpener();
  // The opener is replaced so that clicks are recorded and no browser starts. It is shared like
  // the pages, so the saved one is put back before the result is checked.
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  for (int i = 0; i < main_->mnuWeb->Count(); ++i) {
    TMenuItem* item = main_->mnuWeb->Items(i);
    // Two of the six pages have a host, so two addresses are expected, in menu order.
    if (item->Enabled()) item->Click();
  }
  LinkOpener() = saved;
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/kt7/index.html",
                                              "news:comp.kt7.support"}));
}

// An empty address means the page is refused. Only http, https and news pass here; the host must
// be present and may not hold a slash, an @ or brackets. A path has to begin with a slash, so "x"
// is refused, and a newsgroup takes no path at all.
TEST(WebAddressTest, OnlyPagesAndNewsgroupsBuiltFromTheirParts) {
  const struct {
    const char* scheme;
    const char* host;
    const char* path;
    const char* address;
  } cases[] = {
      {"https", "example.com", "", "https://example.com"},
      {"http", "example.com", "/a?b=c", "http://example.com/a?b=c"},
      {"news", "comp.kt7", "", "news:comp.kt7"},
      {"https", "", "/x", ""},
      {"file", "example.com", "/etc/passwd", ""},
      {"javascript", "alert(1)", "", ""},
      {"https", "evil.com/x", "", ""},
      {"https", "a@evil.com", "", ""},
      {"https", "example.com", "x", ""},
      {"news", "comp.kt7", "/x", ""},
  };
  for (const auto& c : cases) {
    const TWebPage page{"mnuHomePage", "&Home Page", c.scheme, c.host, c.path};
    EXPECT_EQ(WebAddress(page), c.address) << c.scheme << " " << c.host << c.path;
  }
}

}  // namespace
}  // namespace kt7
