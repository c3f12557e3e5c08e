/*
 * Drives the main window TfrmKT7 through its start, toolbar layout, first show, commands and
 * close, and checks the settings it reads and writes. Settings, program arguments and screen
 * density are put in place before Make(), because the window takes them up while it is built. What
 * a company open, login, backup or wizard would do is replaced through ShellCompanyHooks() by
 * lambdas that choose the outcome or count the calls. Modal windows are answered by handlers
 * registered with WhenModal before the call that opens them, message boxes by answers queued in
 * dialogs_.
 */
#include "app/shell/main_window.h"

#include <QImage>
#include <QMenuBar>
#include <cmath>
#include <filesystem>

#include "app/shell/about.h"
#include "app/shell/welcome.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "platform/data/memory_dataset.h"
#include "platform/report/printers.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

// Owns the single window under test in form_. The tests hold plain pointers into it, which die
// with the next Make() or form_.reset().
class MainWindowTest : public shelltest::ShellWindowTest {
 protected:
  // The window is destroyed while the base fixture is still set up; left to the member's own
  // destructor, it would outlive ShellWindowTest::TearDown().
  void TearDown() override {
    form_.reset();
    ShellWindowTest::TearDown();
  }
  // Builds a new window from the settings as they are now. The result is borrowed from form_, so a
  // test that calls Make() again has to take the new pointer.
  TfrmKT7* Make() {
    form_.reset();  // one "mySession" at a time
    form_.reset(CreateForm<TfrmKT7>(nullptr));
    return form_.get();
  }
  // A company list of more than the sample company, so that the first show
  // opens the remembered company instead of greeting.
  void ListTwoCompanies() { Ini().WriteString("Companies", "Acme", Folder("acme")); }
  // Names come in the index order of panelToolbar's controls, not by position on screen, so the
  // expected lists depend on that order. Controls that are not speed buttons give a null cast and
  // are skipped. The selector test gets its names without showing the window, so Visible() here is
  // the button's own flag.
  static std::vector<std::string> VisibleButtons(const TfrmKT7& w) {
    std::vector<std::string> names;
    for (int i = 0; i < w.panelToolbar->ControlCount(); ++i) {
      auto* b = dynamic_cast<TSpeedButton*>(w.panelToolbar->Controls(i));
      if (b != nullptr && b->Visible()) names.push_back(b->Name());
    }
    return names;
  }

  std::unique_ptr<TfrmKT7> form_;
};

TEST_F(MainWindowTest, FirstStartWritesTheSampleCompanyAndReadsDefaults) {
  TfrmKT7* w = Make();
  EXPECT_EQ(Ini().ReadString("Companies", "Sample Data", ""), DataFolder());
  EXPECT_EQ(w->Caption(), "KT7");
  EXPECT_EQ(w->mnuAbout->Caption(), "&About KT7");
  EXPECT_TRUE(w->mnuCompanyName->Checked());
  EXPECT_TRUE(w->panelCompanyName->Visible());
  EXPECT_TRUE(w->mnuToolbarText->Checked());
  // Checked and Visible are separate: the option is on while its menu item is hidden, and
  // ViewOptionsAreWrittenAtOnce still drives it with Click().
  EXPECT_FALSE(w->mnuToolbarText->Visible());
  EXPECT_FALSE(w->mnuConfirmExit->Checked());
  // With no "System" in the settings the start falls back to Time Billing, in the field that close
  // writes back as well as in the selector.
  EXPECT_EQ(w->SelectedSystem, "Time Billing");
  EXPECT_EQ(w->cboSystem->Text(), "Time Billing");
  EXPECT_EQ(w->CurrentDatabase, "");
  EXPECT_EQ(w->Left(), 0);
  EXPECT_EQ(w->Top(), 0);
  // Only the keys the start writes: no "Database" or "System" yet.
  EXPECT_FALSE(Ini().SectionExists("General"));

  // An existing "Sample Data" is kept.
  form_.reset();
  Ini().WriteString("Companies", "Sample Data", "/srv/books/sample");
  Make();
  EXPECT_EQ(Ini().ReadString("Companies", "Sample Data", ""), "/srv/books/sample");
}

TEST_F(MainWindowTest, SessionDatabaseAndEngineSettings) {
  TfrmKT7* w = Make();
  EXPECT_EQ(w->mySession->SessionName(), "mySession");
  EXPECT_EQ(w->mySession->SessionType(), stLocal);
  EXPECT_EQ(w->mySession->LockRetryCount(), 15);
  EXPECT_EQ(w->mySession->LockWaitTime(), 100);
  EXPECT_EQ(w->mySession->RemoteUser(), "Admin");
  EXPECT_EQ(w->mySession->RemotePassword(), "QxRuvel");
  EXPECT_EQ(w->mySession->RemotePort(), 12005);
  EXPECT_EQ(w->myDatabase->DatabaseName(), "myDatabase");
  EXPECT_EQ(w->myDatabase->SessionName(), "mySession");
  // The database names its session by text; this shows that the name resolved to the session of
  // this very window.
  EXPECT_EQ(w->myDatabase->Session(), w->mySession);
  EXPECT_FALSE(GetEngineComponent()->FilterRecordCounts());
  EXPECT_EQ(GetEngineComponent()->MaxTableIndexBufferSize(), 196608);
  EXPECT_TRUE(w->mnuBackup->Enabled());
}

// A "RemoteHost" in the settings is what turns the session from stLocal, seen in the test above,
// to stRemote. The same switch takes the backup menu away.
TEST_F(MainWindowTest, RemoteHostMakesTheSessionRemoteAndDisablesBackup) {
  Ini().WriteString("General", "RemoteHost", "books.example");
  Ini().WriteString("General", "RemotePassword", "s3cret");
  TfrmKT7* w = Make();
  EXPECT_EQ(w->mySession->SessionType(), stRemote);
  EXPECT_EQ(w->mySession->RemoteHost(), "books.example");
  EXPECT_EQ(w->mySession->RemotePassword(), "s3cret");
  EXPECT_FALSE(w->mnuBackup->Enabled());
}

TEST_F(MainWindowTest, CommandLineNamesTheCompanyAndThePrivateFolder) {
  Ini().WriteString("General", "Database", "/srv/books/remembered");
  {
    // Without arguments the remembered "Database" is taken, and the private folder falls back to
    // PrivFolder(), which the start creates.
    TfrmKT7* w = Make();
    EXPECT_EQ(w->CurrentDatabase, "/srv/books/remembered");
    EXPECT_EQ(w->mySession->PrivateDir(), PrivFolder());
    EXPECT_TRUE(std::filesystem::is_directory(PrivFolder()));
    form_.reset();
  }
  // kt7 <company folder> <private folder>: the private folder is made.
  const std::string co = Folder("co");
  const std::string priv = Folder("p");
  // The first argument wins over the remembered company. Just the private folder is created: the
  // company folder is taken as a name and must still not exist afterwards.
  SetProgramArguments({co, priv});
  TfrmKT7* w = Make();
  EXPECT_EQ(w->CurrentDatabase, co);
  EXPECT_EQ(w->mySession->PrivateDir(), priv);
  EXPECT_TRUE(std::filesystem::is_directory(priv));
  EXPECT_FALSE(std::filesystem::exists(co));
  form_.reset();

  // Empty arguments count as absent; a private folder that cannot be made
  // is not reported.
  SetProgramArguments({"", Folder("missing/deeper")});
  // The parent "missing" does not exist and is not made either, so the folder cannot be created.
  // PrivateDir still holds the path that was asked for, and the empty first argument lets the
  // remembered company through.
  w = Make();
  EXPECT_EQ(w->CurrentDatabase, "/srv/books/remembered");
  EXPECT_EQ(w->mySession->PrivateDir(), Folder("missing/deeper"));
  EXPECT_FALSE(std::filesystem::exists(Folder("missing")));
}

TEST_F(MainWindowTest, ToolbarGeometry) {
  // Widths grow with the density: 236 x 1.25 = 295 and 452 x 1.25 = 565. The height does not
  // follow that sum, since 50 x 1.25 = 62.5 but the window is 61 high, so the 120 dpi heights must
  // be listed and not computed from the 96 dpi ones.
  struct Case {
    int ppi;
    bool text;
    int client_width;
    int client_height;
    int button_width;  // of every visible button, 0: as listed
  } cases[] = {
      {96, true, 452, 50, 0},
      {96, false, 236, 50, 26},
      {120, false, 295, 61, 32},  // 26 x 1.25 = 32.5 rounds to the even 32
      {120, true, 565, 61, 0},    // 5 + the right edge of Reports (560)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ppi) + (c.text ? " with text" : " without text"));
    Screen()->SetPixelsPerInch(c.ppi);
    Ini().WriteBool("General", "ToolbarText", c.text);
    TfrmKT7* w = Make();
    EXPECT_DOUBLE_EQ(w->ScreenScale, c.ppi / 96.0);
    EXPECT_EQ(w->ClientWidth(), c.client_width);
    EXPECT_EQ(w->ClientHeight(), c.client_height);
    // These are the buttons of Time Billing, the default system. Hint keeps the text in both
    // modes: it equals the caption when text is on, and is shown as the hint in its place when
    // text is off.
    for (TSpeedButton* b : {w->btnCustomers, w->btnJobs, w->btnTimeSheets, w->btnReports}) {
      EXPECT_EQ(b->Caption(), c.text ? b->Hint() : "") << b->Name();
      EXPECT_EQ(b->ShowHint(), !c.text) << b->Name();
      if (c.button_width != 0) {
        EXPECT_EQ(b->Width(), c.button_width) << b->Name();
      }
    }
    // Each group starts behind the selector and Reports follows the group.
    const int start = w->cboSystem->BoundsRight() + ScaleRound(4, w->ScreenScale);
    // Groups that are hidden at the moment are checked too. With the same start and the same end,
    // one group can take another's place without Reports moving.
    for (TSpeedButton* first : {w->btnAccounts, w->btnCustomers, w->btnVendors, w->btnItems}) {
      EXPECT_EQ(first->Left(), start) << first->Name();
    }
    EXPECT_EQ(w->btnJobs->Left(), w->btnCustomers->BoundsRight());
    EXPECT_EQ(w->btnReports->Left(), w->btnBudget->BoundsRight());
    for (TSpeedButton* last :
         {w->btnPayments, w->btnCheques, w->btnAdjustments, w->btnTimeSheets}) {
      EXPECT_EQ(last->BoundsRight(), w->btnReports->Left()) << last->Name();
    }
    // Sales Analysis has one button, which ends at Reports but does not start behind the selector:
    // with text at 96 dpi it runs from 253 to 368, where the other groups start at 128.
    EXPECT_EQ(w->btnSalesHistory->BoundsRight(), w->btnReports->Left());
    form_.reset();
  }
  // The widths with text at 96 dpi.
  Screen()->SetPixelsPerInch(96);
  Ini().WriteBool("General", "ToolbarText", true);
  TfrmKT7* w = Make();
  // Accounts runs from 128 to 128 + 93 = 221, and its group has 368 - 128 = 240 pixels to fill
  // before Reports.
  EXPECT_EQ(w->btnAccounts->Left(), 128);
  EXPECT_EQ(w->btnAccounts->Width(), 93);
  EXPECT_EQ(w->btnReports->Left(), 368);
  EXPECT_EQ(w->btnSalesHistory->Left(), 253);
  EXPECT_EQ(w->btnAdjustments->Width(), 96);
}

TEST_F(MainWindowTest, SystemSelectorChoosesTheButtons) {
  Ini().WriteString("General", "System", "GL");
  TfrmKT7* w = Make();
  EXPECT_EQ(VisibleButtons(*w),
            (std::vector<std::string>{"btnAccounts", "btnJVs", "btnBudget", "btnReports"}));

  const struct {
    const char* system;
    std::vector<std::string> buttons;
  } cases[] = {
      {"AP", {"btnVendors", "btnAPInvoices", "btnCheques", "btnReports"}},
      {"AR", {"btnCustomers", "btnARInvoices", "btnPayments", "btnReports"}},
      {"Inventory", {"btnItems", "btnReceipts", "btnAdjustments", "btnReports"}},
      {"Time Billing", {"btnCustomers", "btnJobs", "btnTimeSheets", "btnReports"}},
      {"Sales Analysis", {"btnSalesHistory", "btnReports"}},
  };
  for (const auto& c : cases) {
    // SetItemIndex moves the selection, and the click handler, called by hand, carries it over to
    // SelectedSystem and the buttons. The cases share one window, so each also shows that the
    // group before it was hidden again.
    w->cboSystem->SetItemIndex(w->cboSystem->IndexOfItem(c.system));
    w->cboSystemClick(w->cboSystem);
    EXPECT_EQ(w->SelectedSystem, c.system);
    EXPECT_EQ(VisibleButtons(*w), c.buttons) << c.system;
  }
  form_.reset();

  // A system that is no item: no selection, the buttons as the form has
  // them, and the text is remembered cut to 14 characters.
  Ini().WriteString("General", "System", "Payroll and Benefits");
  w = Make();
  EXPECT_EQ(w->cboSystem->ItemIndex(), -1);
  EXPECT_EQ(w->SelectedSystem, "Payroll and Be");
  // This is the list of Time Billing, so an unknown system shows the same buttons as the default
  // one although nothing is selected.
  EXPECT_EQ(VisibleButtons(*w),
            (std::vector<std::string>{"btnCustomers", "btnJobs", "btnTimeSheets", "btnReports"}));
}

TEST_F(MainWindowTest, ViewOptionsAreWrittenAtOnce) {
  TfrmKT7* w = Make();
  w->mnuCompanyName->Click();
  EXPECT_FALSE(w->mnuCompanyName->Checked());
  EXPECT_FALSE(w->panelCompanyName->Visible());
  EXPECT_EQ(Ini().ReadString("General", "ViewCompanyName", ""), "0");
  // Hiding the name panel takes 50 - 28 = 22 pixels off the client height, and showing it again
  // must give back exactly 50.
  EXPECT_EQ(w->ClientHeight(), 28);
  w->mnuCompanyName->Click();
  EXPECT_EQ(Ini().ReadString("General", "ViewCompanyName", ""), "1");
  EXPECT_EQ(w->ClientHeight(), 50);

  // Switching the text off lays out the open window anew, with the same width of 236 that
  // ToolbarGeometry expects of a window started without text at 96 dpi.
  w->mnuToolbarText->Click();
  EXPECT_EQ(Ini().ReadString("General", "ToolbarText", ""), "0");
  EXPECT_EQ(w->ClientWidth(), 236);
  EXPECT_EQ(w->btnJobs->Caption(), "");

  w->mnuConfirmExit->Click();
  EXPECT_TRUE(w->mnuConfirmExit->Checked());
  EXPECT_EQ(Ini().ReadString("General", "ViewConfirmExit", ""), "1");
  form_.reset();

  // Read back at the next start; the name panel's height is left out.
  w = Make();
  EXPECT_FALSE(w->mnuToolbarText->Checked());
  EXPECT_TRUE(w->mnuConfirmExit->Checked());
  Ini().WriteString("General", "ViewCompanyName", "7");  // any non-zero number is true
  form_.reset();
  w = Make();
  EXPECT_TRUE(w->mnuCompanyName->Checked());
}

TEST_F(MainWindowTest, CommandsThatDoNotExistYetAreDisabled) {
  TfrmKT7* w = Make();
  for (TMenuItem* item :
       {w->mnuVendors, w->mnuJVs, w->mnuSecurity, w->mnuNewCompany, w->mnuBackupOptions}) {
    EXPECT_FALSE(item->Enabled()) << item->Name();
  }
  for (TMenuItem* item :
       {w->mnuAP, w->mnuGeneral, w->mnuCompanies, w->mnuOrganizeCompanies, w->mnuExit, w->mnuAbout,
        w->mnuSalesmen, w->mnuCustomerTypes, w->mnuTaxes, w->mnuCurrencies, w->mnuYourCompany}) {
    EXPECT_TRUE(item->Enabled()) << item->Name();
  }
  // The buttons follow their commands: Jobs and Reports are off while the selector stays usable.
  EXPECT_FALSE(w->btnJobs->Enabled());
  EXPECT_FALSE(w->btnReports->Enabled());
  EXPECT_TRUE(w->cboSystem->Enabled());

  // A command that arrives is reachable from its menu item and its button;
  // EnableModules switches the module menus and the buttons.
  int runs = 0;
  // Jobs gets a handler and a registered window class before EnableModules(true) decides anew what
  // is enabled. The class is unregistered right after, so it does not leak into other tests; the
  // button stays enabled, as the decision is not repeated until the next EnableModules call.
  w->mnuJobs->OnClick = [&](TObject*) { ++runs; };
  RegisterWindowClass("frmJobs", [](TComponent* owner) { return CreateForm<TForm>(owner); });
  w->EnableModules(true);
  UnregisterWindowClass("frmJobs");
  EXPECT_TRUE(w->btnJobs->Enabled());
  // The button has no handler of its own set here: its click arrives at the one just given to
  // mnuJobs.
  w->btnJobs->Click();
  EXPECT_EQ(runs, 1);
  w->EnableModules(false);
  // The first seven File items are the module menus. Companies and Exit are not among them and
  // stay enabled, so another company can be opened or the program left while the modules are off.
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(w->mnuFile->Items(i)->Enabled()) << i;
  EXPECT_TRUE(w->mnuCompanies->Enabled());
  EXPECT_TRUE(w->mnuExit->Enabled());
  EXPECT_FALSE(w->btnJobs->Enabled());
}

TEST_F(MainWindowTest, FirstShowOpensTheRememberedCompany) {
  Ini().WriteString("General", "Database", Folder("acme"));
  ListTwoCompanies();
  // Each row gets one step further. A refused open leaves the modules off even though the login
  // would succeed, and so does a refused login. When both succeed the modules come on, and the
  // wizard starts just when the company table has no row.
  struct Case {
    bool open, login, empty;
    bool modules, wizard;
  } cases[] = {
      {false, true, false, false, false},
      {true, false, false, false, false},
      {true, true, false, true, false},
      {true, true, true, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> opened;
    int wizards = 0;
    // The hooks are set again in each pass because their lambdas refer to this pass's opened,
    // wizards and c.
    CompanyHooks& hooks = ShellCompanyHooks();
    hooks.OpenCompany = [&](const std::string& name, const std::string& folder) {
      opened.push_back(name + "|" + folder);
      return c.open;
    };
    hooks.LoginUser = [&] { return c.login; };
    hooks.NewCompanyWizard = [&](const std::string&) { ++wizards; };
    TfrmKT7* w = Make();
    TMemoryDataSet company;
    company.FieldDefs().Add("CompanyName", ftString, 40);
    company.Open();
    if (!c.empty) company.AppendRecord({"Acme Consulting"});
    // The table has to be handed over before Show(), whose decision about the wizard depends on
    // whether it is empty.
    w->SetCompanyTable(&company);

    w->Show();
    EXPECT_TRUE(w->Visible());
    // A single entry proves one call. The part before the bar is empty: the remembered folder is
    // opened without a name, although the list knows it as "Acme".
    EXPECT_EQ(opened, std::vector<std::string>{"|" + Folder("acme")});
    EXPECT_EQ(w->mnuAP->Enabled(), c.modules);
    EXPECT_EQ(wizards, c.wizard ? 1 : 0);
    // The window goes before the local company table it was given, which is destroyed at the end
    // of this pass.
    form_.reset();
  }
}

TEST_F(MainWindowTest, OnlyTheSampleCompanyListedGreetsEvenWithADatabase) {
  Ini().WriteString("General", "Database", Folder("acme"));
  bool opened = false;
  ShellCompanyHooks().OpenCompany = [&](const std::string&, const std::string&) {
    return opened = true;
  };
  // ListTwoCompanies() is not called here, so the list holds just the "Sample Data" entry that the
  // start itself writes.
  TfrmKT7* w = Make();
  auto seen = std::make_shared<bool>(false);
  // Registered before Show(), because Show() returns only after the modal welcome window has been
  // answered.
  WhenModal(
      "frmWelcome", [](TForm* f) { static_cast<TfrmWelcome*>(f)->btnCancel->Click(); }, seen);
  w->Show();
  EXPECT_TRUE(*seen);
  EXPECT_FALSE(opened);
  // Cancel ends the program without remembering anything.
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(Ini().ReadString("General", "Database", ""), Folder("acme"));
  EXPECT_FALSE(Ini().ValueExists("General", "System"));
}

TEST_F(MainWindowTest, CloseAsksWhenConfirmExitIsOnAndRemembersTheState) {
  Ini().WriteBool("General", "ViewConfirmExit", true);
  SetProgramArguments({Folder("acme")});
  int backups = 0;
  // The count goes up before the throw, so it records that a backup was tried. The failure must
  // keep neither the window open nor the state from being written.
  ShellCompanyHooks().BackupOnExit = [&] {
    ++backups;
    throw std::runtime_error("disk full");  // swallowed
  };
  TfrmKT7* w = Make();
  w->OnShow = nullptr;  // shown without the first-show decision
  w->SetVisible(true);
  w->SelectedSystem = "AR";

  // With No the close has to stop before it has any effect: no setting is written and no backup is
  // tried.
  dialogs_.AnswerMessage(mrNo);
  w->Close();
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Close application?");
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(dialogs_.Messages()[0].buttons, mbYesNo);
  EXPECT_TRUE(w->Visible());
  EXPECT_FALSE(Ini().ValueExists("General", "Database"));
  EXPECT_FALSE(Ini().ValueExists("General", "System"));
  EXPECT_EQ(backups, 0);

  dialogs_.AnswerMessage(mrYes);
  w->Close();
  EXPECT_FALSE(w->Visible());
  // The company came from the command line, and closing makes it the remembered one for the next
  // start.
  EXPECT_EQ(Ini().ReadString("General", "Database", ""), Folder("acme"));
  EXPECT_EQ(Ini().ReadString("General", "System", ""), "AR");
  EXPECT_EQ(backups, 1);
  form_.reset();

  // A remote session skips the backup; without a company "Database" is
  // left alone.
  Ini().WriteBool("General", "ViewConfirmExit", false);
  Ini().WriteString("General", "RemoteHost", "books.example");
  // The close above wrote "Database", and the next start would read it as its company. With the
  // key gone and no arguments CurrentDatabase stays empty.
  Ini().DeleteKey("General", "Database");
  SetProgramArguments({});
  w = Make();
  w->OnShow = nullptr;
  w->SetVisible(true);
  w->Close();
  EXPECT_EQ(backups, 1);
  EXPECT_FALSE(Ini().ValueExists("General", "Database"));
  // "AR" was read at this start and written back at close, so the system is kept even without a
  // company.
  EXPECT_EQ(Ini().ReadString("General", "System", ""), "AR");
}

TEST_F(MainWindowTest, ClosingIsRefusedWhileTheSecurityWindowLacksAnAdministrator) {
  bool admin = false;
  ShellCompanyHooks().SecurityAdminExists = [&] { return admin; };
  TfrmKT7* w = Make();
  w->OnShow = nullptr;
  w->SetVisible(true);
  std::unique_ptr<TForm> users(CreateForm<TForm>(nullptr));
  // A plain form under this name is enough to stand for the users window, since the close check
  // finds it by name.
  users->SetName("frmUsers");

  w->Close();  // the users window is hidden: no question
  EXPECT_FALSE(w->Visible());

  // Closing merely hid the main window, so the same object can be shown and closed again.
  w->SetVisible(true);
  users->Show();
  w->Close();
  EXPECT_TRUE(w->Visible());
  // The hook reads admin by reference. The users window is still open, so the administrator alone
  // now makes the difference.
  admin = true;
  w->Close();
  EXPECT_FALSE(w->Visible());
}

TEST_F(MainWindowTest, PaperCheckReadsTheDefaultPrinter) {
  // Makes a query that reports one printer, "Office", as the default. The flag is copied into the
  // inner lambda, which outlives the call that built it.
  const auto query = [](bool a4) {
    return [a4] { return SystemPrinterList{{"Office"}, "Office", a4}; };
  };
  Printers().SetSystemPrinterQuery(query(true));
  EXPECT_TRUE(Make()->UseA4Paper);
  Printers().SetSystemPrinterQuery(query(false));
  EXPECT_FALSE(Make()->UseA4Paper);
  // A query that throws must not stop the window from being built; the paper falls back to not A4.
  Printers().SetSystemPrinterQuery([]() -> SystemPrinterList { throw std::runtime_error("cups"); });
  EXPECT_FALSE(Make()->UseA4Paper);
  // The query belongs to the shared Printers() object and not to the window, so it is cleared
  // here; otherwise the throwing one would still be set for later tests.
  Printers().SetSystemPrinterQuery({});
}

TEST_F(MainWindowTest, AboutShowsTheTitleAndVersionAndFreesItself) {
  TfrmKT7* w = Make();
  std::string caption, product, version;
  auto seen = std::make_shared<bool>(false);
  // The captions are copied out inside the handler, because the window is gone by the time they
  // are compared.
  WhenModal(
      "frmAbout",
      [&](TForm* f) {
        auto* about = static_cast<TfrmAbout*>(f);
        caption = about->Caption();
        product = about->lblProduct->Caption();
        version = about->lblVersion->Caption();
        // Focus on OK is what lets the Return key close the window, so the window is activated and
        // the focus checked before the key is sent.
        uitest::Activate(about);
        EXPECT_TRUE(about->btnOK->Focused());
        uitest::PressKey(VK_RETURN);
      },
      seen);
  w->mnuAbout->Click();
  EXPECT_TRUE(*seen);
  EXPECT_EQ(caption, "About KT7");
  EXPECT_EQ(product, "KT7");
  EXPECT_EQ(version, "Version 2008.5");
  // The window is freed through the event queue, so pending events have to run before the search
  // by name can come back empty.
  uitest::ProcessEvents();
  EXPECT_EQ(Application->FindForm("frmAbout"), nullptr);
}

// The main window as it looks with a company open draws a picture.
TEST_F(MainWindowTest, Screenshot) {
  Ini().WriteString("General", "Database", Folder("acme"));
  ListTwoCompanies();
  // Open and login both succeed and the table has a row, so the first show ends with a company
  // open and no wizard.
  ShellCompanyHooks().OpenCompany = [](const std::string&, const std::string&) { return true; };
  ShellCompanyHooks().LoginUser = [] { return true; };
  TfrmKT7* w = Make();
  TMemoryDataSet company;
  company.FieldDefs().Add("CompanyName", ftString, 40);
  company.Open();
  company.AppendRecord({"Northwind Consulting Ltd."});
  w->SetCompanyTable(&company);
  w->Show();
  uitest::ProcessEvents();
  EXPECT_EQ(w->txtCompanyName->Caption(), "Northwind Consulting Ltd.");

  const QImage image = w->Widget()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  // Lower bounds, because grab() counts device pixels and a screen with a higher pixel ratio gives
  // a larger picture.
  EXPECT_GE(image.width(), 452);
  EXPECT_GE(image.height(), 50);
  form_.reset();  // before the company table goes
}

}  // namespace
}  // namespace kt7
