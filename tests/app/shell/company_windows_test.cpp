// The company list and its windows: the Companies submenu, the Select and
// Organize windows with their type-ahead, and the company database window.
#include <QListWidget>
#include <algorithm>
#include <fstream>

#include "app/shell/app_helpers.h"
#include "app/shell/company_create.h"
#include "app/shell/company_database.h"
#include "app/shell/company_list.h"
#include "app/shell/main_window.h"
#include "app/shell/organize_companies.h"
#include "app/shell/select_company.h"
#include "platform/data/memory_dataset.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

// Runs the form modally with the steps, then lets the last step's pending
// turn pass, so that the next run of the same form starts afresh.
TModalResult RunModal(TForm* form, std::vector<std::function<void()>> steps) {
  const TModalResult result = uitest::RunModal(form, std::move(steps));
  uitest::ProcessEvents();
  return result;
}
// One step is passed on as a list of one, so it gets the same pending turn afterwards as a longer
// run.
TModalResult RunModal(TForm* form, const std::function<void()>& step) {
  return RunModal(form, std::vector<std::function<void()>>{step});
}

// Replaces the company functions behind the windows with recorders. Each call adds a line such as
// "open Acme <folder>" or "login" to calls_, and the tests compare the whole list, so they check
// the order of the calls and the absence of others along with the calls themselves.
class CompanyWindowsTest : public shelltest::ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    CompanyHooks& hooks = ShellCompanyHooks();
    // The result is read from open_ok_ at the moment of the call, so a test can make opening fail
    // after the window and its menu are built.
    hooks.OpenCompany = [this](const std::string& name, const std::string& folder) {
      calls_.push_back("open " + name + " " + folder);
      return open_ok_;
    };
    hooks.LoginUser = [this] {
      calls_.push_back("login");
      return true;
    };
    // The hook gets no folder, so the recorder reads it from the main window's database object.
    // The entry thereby shows that the database already pointed at the new folder when the tables
    // were asked for. Slashes are made uniform so that the text compares equal to the paths the
    // tests build.
    hooks.CreateAllTables = [this] {
      std::string directory = main_->myDatabase->Directory();
      std::replace(directory.begin(), directory.end(), '\\', '/');
      calls_.push_back("create " + directory);
    };
    hooks.CreateSampleData = [this] { calls_.push_back("sample data"); };
    hooks.NewCompanyWizard = [this](const std::string& name) {
      calls_.push_back("wizard " + name);
    };
  }
  // The main window goes first, while what the base fixture set up is still there.
  void TearDown() override {
    main_.reset();
    ShellWindowTest::TearDown();
  }
  // Builds a fresh main window, owned by main_. The plain reset frees the old window first; with
  // the second line alone the new window would be created while the old one still existed. Call it
  // after writing the shortcuts that the window's menu has to show.
  TfrmKT7* Main() {
    main_.reset();
    main_.reset(CreateForm<TfrmKT7>(nullptr));
    return main_.get();
  }
  // A folder holding a company table.
  std::string Database(const std::string& name) {
    std::filesystem::create_directories(Folder(name));
    // One byte will do: the folder counts as holding a database because a file of this name is in
    // it, whatever its content.
    std::ofstream(Folder(name + "/company.dat")) << "x";
    return Folder(name);
  }
  // Texts of the messages shown since the log was last cleared, oldest first.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }

  std::unique_ptr<TfrmKT7> main_;
  std::vector<std::string> calls_;
  // What the OpenCompany recorder answers; false plays a company that cannot be opened.
  bool open_ok_ = true;
};

// Goes from no folder name, through a missing folder and an existing one without the table, to a
// table in capitals, found with and without a slash at the end of the folder.
TEST_F(CompanyWindowsTest, CompanyTableIsFoundIgnoringCase) {
  EXPECT_FALSE(CompanyTableExists(""));
  EXPECT_FALSE(CompanyTableExists(Folder("none")));
  std::filesystem::create_directories(Folder("co"));
  EXPECT_FALSE(CompanyTableExists(Folder("co")));
  std::ofstream(Folder("co/COMPANY.DAT")) << "x";
  EXPECT_TRUE(CompanyTableExists(Folder("co")));
  EXPECT_TRUE(CompanyTableExists(Folder("co/")));
}

TEST_F(CompanyWindowsTest, MenuListsFiveNamesSortedIgnoringCaseThenMore) {
  // Mixed case and out of order on purpose: a sort that minds case would put "Epsilon" and "Gamma"
  // before "beta".
  for (const char* name : {"zeta", "Alpha", "beta", "Gamma", "delta", "Epsilon"}) {
    Ini().WriteString("Companies", name, Folder(name));
  }
  TfrmKT7* w = Main();  // adds "Sample Data": seven companies
  std::vector<std::string> captions;
  for (TMenuItem* item : w->CompanyMenuItems) captions.push_back(item->Caption());
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Alpha", "beta", "delta", "Epsilon", "Gamma", "&More..."}));
  // Six company items, "More" included, and three fixed ones make nine.
  EXPECT_EQ(w->mnuCompanies->Count(), 9);
  EXPECT_TRUE(w->mnuNewCompany->Enabled());
  EXPECT_TRUE(w->mnuOrganizeCompanies->Enabled());

  // A rebuild replaces the items; fewer than six companies get no "More".
  for (const char* name : {"zeta", "beta", "Gamma", "delta", "Epsilon"}) {
    // Five of the seven shortcuts go, which leaves "Alpha" and "Sample Data".
    Ini().DeleteKey("Companies", name);
  }
  w->BuildCompanyMenu();
  captions.clear();
  for (TMenuItem* item : w->CompanyMenuItems) captions.push_back(item->Caption());
  EXPECT_EQ(captions, (std::vector<std::string>{"Alpha", "Sample Data"}));
  // Two company items and the same three fixed ones: the six old items are gone from the menu and
  // not merely from the list.
  EXPECT_EQ(w->mnuCompanies->Count(), 5);

  // Without OpenCompany the companies are listed but cannot be chosen.
  ShellCompanyHooks().OpenCompany = nullptr;
  // The menu is built again after the hook is cleared, and the disabled items are expected on that
  // new menu.
  w->BuildCompanyMenu();
  EXPECT_FALSE(w->CompanyMenuItems[0]->Enabled());
  EXPECT_FALSE(w->mnuNewCompany->Enabled());
}

// Three choices on one main window: a company that opens, the same one failing to open, and the
// sample company that has no database yet.
TEST_F(CompanyWindowsTest, ChoosingACompanyOpensItAndLogsIn) {
  const std::string acme = Database("acme");
  Ini().WriteString("Companies", "Acme", acme);
  TfrmKT7* w = Main();
  // An in-memory table takes the place of the company table, so the test decides whether it is
  // empty. It has to be open before the window looks into it.
  TMemoryDataSet company;
  company.FieldDefs().Add("CompanyName", ftString, 40);
  company.Open();
  w->SetCompanyTable(&company);

  // An empty company table starts the wizard for the chosen name.
  w->CompanyMenuItems[0]->Click();
  // The login comes after the opening and before the wizard.
  EXPECT_EQ(calls_, (std::vector<std::string>{"open Acme " + acme, "login", "wizard Acme"}));
  EXPECT_TRUE(w->mnuAP->Enabled());

  calls_.clear();
  // With a record in the table the wizard has no reason to start. The opening now fails, so the
  // list must end at "open", without a login, and the modules enabled by the first choice must be
  // disabled again.
  company.AppendRecord({"Acme"});
  open_ok_ = false;
  w->CompanyMenuItems[0]->Click();
  EXPECT_EQ(calls_, std::vector<std::string>{"open Acme " + acme});
  EXPECT_FALSE(w->mnuAP->Enabled());

  // The sample company without a database is created instead.
  calls_.clear();
  open_ok_ = true;
  // Tells afterwards that the window really came up; without it, a window that did not appear
  // would leave only empty texts to puzzle over.
  auto seen = std::make_shared<bool>(false);
  std::string caption, folder;
  WhenModal(
      "frmCompanyDatabase",
      [&](TForm* f) {
        auto* db = static_cast<TfrmCompanyDatabase*>(f);
        caption = db->Caption();
        folder = db->editDatabase->Text();
        db->btnOK->Click();
      },
      seen);
  // Item 1 is "Sample Data", as the names are sorted and "Acme" comes first. Its folder holds no
  // company table, which leads to the create window.
  w->CompanyMenuItems[1]->Click();
  EXPECT_TRUE(*seen);
  EXPECT_EQ(caption, "Create Sample Data");
  EXPECT_EQ(folder, DataFolder());
  // Tables first, then the opening, then the sample records, which need both. No login is asked
  // for here.
  EXPECT_EQ(calls_, (std::vector<std::string>{"create " + DataFolder(),
                                              "open Sample Data " + DataFolder(), "sample data"}));
  EXPECT_TRUE(w->mnuAP->Enabled());
  // The table is a local of this test, while the main window lives until TearDown, so the window
  // must let go of it here.
  w->SetCompanyTable(nullptr);
}

TEST_F(CompanyWindowsTest, AddWindowValidation) {
  TfrmKT7* w = Main();
  // Written after the main window has added "Sample Data", which is why the section read back at
  // the end lists "Acme" second.
  Ini().WriteString("Companies", "Acme", Database("acme"));
  std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, w));
  TfrmCompanyDatabase* db = form.get();
  // Each row breaks one rule and gives the message and the field that must get the focus. Rows
  // with a bad name carry a usable folder and the other way round, so that one message can come
  // from one cause.
  const struct {
    const char* name;
    const char* folder;
    const char* message;
    bool name_focused;
  } cases[] = {
      {"", "/srv/books", "Company Name must be entered", true},
      {"A&B", "/srv/books", "Company Name must not contain character '&'.", true},
      {"A=B", "/srv/books", "Company Name must not contain character '='.", true},
      {"sample data", "/srv/books",
       "Company Name 'Sample Data' is reserved for system generated sample data", true},
      {"Beta", "", "Database Directory must be entered", false},
      {"Beta", "/ab", "Database Directory invalid", false},
      {"ACME", "", "already exists", true},  // folder: a new one, below
  };
  for (const auto& c : cases) {
    dialogs_.ClearLog();
    // Picks the new folder for the "ACME" row alone: its folder is empty and its name starts with
    // 'A'. "A&B" and "A=B" start with 'A' too but have a folder, and "Beta" with an empty folder
    // must keep it empty to get its message.
    const std::string folder = c.folder[0] != '\0' || c.name[0] != 'A' ? c.folder : Folder("new");
    const TModalResult result = RunModal(db, {[&] {
                                                db->editCompanyName->SetText(c.name);
                                                db->editDatabase->SetText(folder);
                                              },
                                              [&] { uitest::Click(db->btnOK); }});
    EXPECT_EQ(result, mrAbort) << c.message;  // the window stayed open
    // Exactly one message: the first rule broken ends the check. Without the ASSERT, an empty log
    // would be indexed below.
    ASSERT_EQ(dialogs_.Messages().size(), 1u) << c.message;
    // The message quotes the name as typed, 'ACME', although the shortcut it collides with is
    // stored as 'Acme'.
    const std::string expected = std::string(c.message) == "already exists"
                                     ? "Company Name 'ACME' already exists"
                                     : c.message;
    EXPECT_EQ(dialogs_.Messages()[0].text, expected);
    EXPECT_EQ(db->ActiveControl(),
              c.name_focused ? static_cast<TWinControl*>(db->editCompanyName) : db->editDatabase)
        << c.message;
  }
  // After seven refusals no company function has run and no shortcut has been added.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Ini().ReadSection("Companies"), (std::vector<std::string>{"Sample Data", "Acme"}));

  // Both fields empty: Cancel, without a word.
  dialogs_.ClearLog();
  const TModalResult result = RunModal(db, {[&] {
                                              db->editCompanyName->Clear();
                                              db->editDatabase->Clear();
                                            },
                                            [&] { uitest::Click(db->btnOK); }});
  EXPECT_EQ(result, mrCancel);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(CompanyWindowsTest, AddWindowCreatesOrLinksTheDatabase) {
  TfrmKT7* w = Main();
  // Takes the first numbered folder name, so that the window has to propose the next one.
  std::filesystem::create_directories(DataFolder() + "1");
  std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, w));
  TfrmCompanyDatabase* db = form.get();
  std::string preset;

  // A new folder: made, tables created, company opened with its login.
  const std::string folder = Folder("books/acme");
  EXPECT_EQ(RunModal(db, {[&] {
                            // The proposal is read in the first step, before the test types over
                            // it.
                            preset = db->editDatabase->Text();
                            db->editCompanyName->SetText("Acme");
                            db->editDatabase->SetText(folder);
                          },
                          [&] { uitest::Click(db->btnOK); }}),
            mrOk);
  EXPECT_EQ(preset, DataFolder() + "2");  // Data1 exists already
  EXPECT_EQ(db->lblDatabase->Caption(), "Database Directory:");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The folder in "create" comes from the main window's database and the one in "open" from the
  // call's argument; both must be the folder typed in.
  EXPECT_EQ(calls_, (std::vector<std::string>{"create " + folder, "open Acme " + folder, "login"}));
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), folder);

  // A folder that holds a database: asked first; No changes nothing, Yes
  // links it without creating tables.
  const std::string shared = Database("shared");
  form.reset(CreateForm<TfrmCompanyDatabase>(nullptr, w));
  // The old form was freed by the reset, so the plain pointer has to be fetched again.
  db = form.get();
  calls_.clear();
  // Answers are used up in order: No goes to the first run below, Yes to the second.
  dialogs_.AnswerMessage(mrNo);
  dialogs_.AnswerMessage(mrYes);
  auto fill = [&] {
    db->editCompanyName->SetText("Shared");
    db->editDatabase->SetText(shared);
  };
  // After No the window stays open for another folder and no shortcut is written; the second run
  // then goes through the same window with the same entries.
  EXPECT_EQ(RunModal(db, {fill, [&] { uitest::Click(db->btnOK); }}), mrAbort);
  EXPECT_FALSE(Ini().ValueExists("Companies", "Shared"));
  EXPECT_EQ(RunModal(db, {fill, [&] { uitest::Click(db->btnOK); }}), mrOk);
  ASSERT_EQ(dialogs_.Messages().size(), 2u);
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "The specified directory already contains a database. Create a company shortcut to "
            "it?\r\rThis would be expected if setting up multiple workstations to access a shared "
            "database on a network.");
  // There is no "create" entry: making tables here would touch a database that others may be
  // using.
  EXPECT_EQ(calls_, (std::vector<std::string>{"open Shared " + shared, "login"}));
  EXPECT_EQ(Ini().ReadString("Companies", "Shared", ""), shared);
}

// Browses twice in one run, first cancelling and then choosing, and reads the field in between.
TEST_F(CompanyWindowsTest, BrowsePutsTheChosenFolderIntoTheField) {
  std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, Main()));
  TfrmCompanyDatabase* db = form.get();
  dialogs_.AnswerFolder(false);
  dialogs_.AnswerFolder(true, "/srv/books/chosen");
  std::string after_cancel;
  RunModal(db,
           {[&] { uitest::Click(db->btnBrowse); }, [&] { after_cancel = db->editDatabase->Text(); },
            [&] { uitest::Click(db->btnBrowse); }});
  // A cancelled choice leaves the proposed folder standing. It ends in "1" here, as no numbered
  // folder exists yet.
  EXPECT_EQ(after_cancel, DataFolder() + "1");
  EXPECT_EQ(db->editDatabase->Text(), "/srv/books/chosen");
  ASSERT_EQ(dialogs_.Log().size(), 2u);
  EXPECT_EQ(dialogs_.Log()[0].caption, "Select a directory");
}

TEST_F(CompanyWindowsTest, RemoteSessionAsksTheServerAndRestoresTheSession) {
  // Set before the main window is built, so that its session is a remote one from the start.
  Ini().WriteString("General", "RemoteHost", "books.example");
  TfrmKT7* w = Main();
  // Values of the test's own, different from blanks, so that a session restored to blanks would be
  // noticed.
  w->mySession->SetRemoteUser("clerk");
  w->mySession->SetRemotePassword("clerk-pw");
  std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, w));
  TfrmCompanyDatabase* db = form.get();
  // Not empty, so that a step that did not run cannot pass for an empty proposal.
  std::string preset = "unset";
  EXPECT_EQ(RunModal(db, {[&] {
                            preset = db->editDatabase->Text();
                            db->editCompanyName->SetText("Acme");
                          },
                          [&] { uitest::Click(db->btnOK); }}),
            mrAbort);
  // With a remote host the field holds the name of a database on the server. A local folder means
  // nothing there, so Browse is hidden and no folder is proposed.
  EXPECT_EQ(db->lblDatabase->Caption(), "Database Name:");
  EXPECT_FALSE(db->btnBrowse->Visible());
  EXPECT_EQ(preset, "");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Database Name must be entered"});

  // The server cannot be asked: its failure reaches the user, and the
  // session is as it was.
  dialogs_.ClearLog();
  EXPECT_EQ(
      RunModal(db, {[&] { db->editDatabase->SetText("acme"); }, [&] { uitest::Click(db->btnOK); }}),
      mrAbort);
  // The wording is left open, because it depends on how the connection fails; one message is what
  // counts.
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_FALSE(w->mySession->Active());
  // The test sets neither the port nor the encryption, so both must read as they did before the
  // server was asked, just as the user and password must be the clerk's again.
  EXPECT_EQ(w->mySession->RemotePort(), 12005);
  EXPECT_EQ(w->mySession->RemoteUser(), "clerk");
  EXPECT_EQ(w->mySession->RemotePassword(), "clerk-pw");
  EXPECT_FALSE(w->mySession->RemoteEncryption());
  EXPECT_FALSE(w->mnuAP->Enabled());
  // The failure comes before anything is kept: no shortcut, no tables and no opening.
  EXPECT_FALSE(Ini().ValueExists("Companies", "Acme"));
  EXPECT_TRUE(calls_.empty());
}

// One window is run three times: with nothing selected, with a company that has a database, and
// with the sample company that has none.
TEST_F(CompanyWindowsTest, SelectWindow) {
  const std::string acme = Database("acme");
  Ini().WriteString("Companies", "Acme", acme);
  TfrmKT7* w = Main();
  std::unique_ptr<TfrmSelectCompany> form(CreateForm<TfrmSelectCompany>(nullptr, w));
  TfrmSelectCompany* s = form.get();
  EXPECT_EQ(s->Caption(), "Select Company");
  EXPECT_EQ(s->lboCompanies->Items(), (std::vector<std::string>{"Acme", "Sample Data"}));
  EXPECT_EQ(s->lboCompanies->ItemIndex(), 0);

  // Index -1 clears the selection the window starts with. OK then complains and leaves the window
  // open.
  EXPECT_EQ(
      RunModal(s, {[&] { s->lboCompanies->SetItemIndex(-1); }, [&] { uitest::Click(s->btnOK); }}),
      mrAbort);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No company selected"});

  // Enter must do the same as a click on OK.
  EXPECT_EQ(RunModal(s, {[&] { s->lboCompanies->SetItemIndex(0); },
                         [&] { uitest::PressKey(VK_RETURN); }}),
            mrOk);
  EXPECT_EQ(calls_, (std::vector<std::string>{"open Acme " + acme, "login"}));

  // The sample company without its database: the sample mode instead.
  calls_.clear();
  auto seen = std::make_shared<bool>(false);
  // Closing the create window gives up the sample company, so no company function may run. The
  // Select window still ends with mrOk, since a company was chosen in it.
  WhenModal(
      "frmCompanyDatabase", [](TForm* f) { static_cast<TfrmCompanyDatabase*>(f)->Close(); }, seen);
  EXPECT_EQ(
      RunModal(s, {[&] { s->lboCompanies->SetItemIndex(1); }, [&] { uitest::Click(s->btnOK); }}),
      mrOk);
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CompanyWindowsTest, TypeAhead) {
  // "Acme" is the whole beginning of "Acme Ltd", and "Beta" and "bravo" share a first letter in
  // different case, so each further key can change the match.
  for (const char* name : {"Acme", "Acme Ltd", "Beta", "bravo"}) {
    Ini().WriteString("Companies", name, Folder(name));
  }
  TfrmKT7* w = Main();
  // The typed part stays in front and the rest of the match is selected: "a" gives "Acme" with the
  // three letters from position 1 selected. In "br" the "r" replaces the selected "eta", and "br"
  // then finds "bravo". The text takes the spelling of the list, so "b" shows as "B". Down and Up
  // select the whole name instead, as in "Acme Ltd" with 0 and 8.
  const struct {
    const char* keys;  // "<" is Backspace, "v" Down and "^" Up
    const char* text;
    int sel_start, sel_length;
    const char* selected;
  } cases[] = {
      {"a", "Acme", 1, 3, "Acme"},
      {"acme ", "Acme Ltd", 5, 3, "Acme Ltd"},
      {"b", "Beta", 1, 3, "Beta"},
      {"br", "bravo", 2, 3, "bravo"},
      {"bx", "Beta", 1, 3, "Beta"},  // no match: the key is swallowed
      {"x", "Acme", 0, 4, "Acme"},
      {"b<", "B", 1, 0, "Beta"},  // Backspace then deletes the selection
      {"v", "Acme Ltd", 0, 8, "Acme Ltd"},
      {"^", "Acme", 0, 4, "Acme"},                  // not past the top
      {"sv", "Sample Data", 0, 11, "Sample Data"},  // not past the end
  };
  for (const auto& c : cases) {
    // A new window for each row, so that each starts on "Acme", the first name, fully selected;
    // the "x" and "^" rows rely on this.
    std::unique_ptr<TfrmSelectCompany> form(CreateForm<TfrmSelectCompany>(nullptr, w));
    TfrmSelectCompany* s = form.get();
    RunModal(s, [&] {
      // Typing goes to the control with the focus, so the field must have it before the first key.
      ASSERT_TRUE(s->editCompany->Focused());
      for (const char* k = c.keys; *k != '\0'; ++k) {
        if (*k == '<') {
          uitest::PressKey(VK_BACK);
        } else if (*k == 'v') {
          uitest::PressKey(VK_DOWN);
        } else if (*k == '^') {
          uitest::PressKey(VK_UP);
        } else {
          uitest::TypeText(QString(QChar(*k)));
        }
      }
    });
    EXPECT_EQ(s->editCompany->Text(), c.text) << c.keys;
    EXPECT_EQ(s->editCompany->SelStart(), c.sel_start) << c.keys;
    EXPECT_EQ(s->editCompany->SelLength(), c.sel_length) << c.keys;
    EXPECT_EQ(s->lboCompanies->Selected(), c.selected) << c.keys;
  }
}

TEST_F(CompanyWindowsTest, OrganizeDeletesShortcutsButNeverTheSampleCompany) {
  for (const char* name : {"Acme", "Beta", "Zeta"}) {
    // Real folders with a company table, so that the end of the test can see that deleting a
    // shortcut leaves the database alone.
    Ini().WriteString("Companies", name, Database(name));
  }
  TfrmKT7* w = Main();
  std::unique_ptr<TfrmOrganizeCompanies> form(CreateForm<TfrmOrganizeCompanies>(nullptr, w));
  TfrmOrganizeCompanies* o = form.get();
  EXPECT_EQ(o->Caption(), "Organize Companies");
  EXPECT_EQ(o->lboCompanies->Items(),
            (std::vector<std::string>{"Acme", "Beta", "Sample Data", "Zeta"}));
  EXPECT_EQ(o->editCompany->Text(), "Acme");
  EXPECT_TRUE(o->btnDelete->Enabled());

  // Nothing changed: No. A cancelled delete changes nothing either.
  dialogs_.AnswerMessage(mrCancel);
  // The click on Close ends the window with mrNo because the list is as it was; once a shortcut is
  // gone the result is mrYes, as the next run shows.
  EXPECT_EQ(
      RunModal(o, {[&] { uitest::Click(o->btnDelete); }, [&] { uitest::Click(o->btnClose); }}),
      mrNo);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete shortcut to company 'Acme'?"});
  EXPECT_EQ(dialogs_.Messages()[0].buttons, mbOKCancel);

  // Deleting selects the neighbour at the same place, or the one before at
  // the end; "Sample Data" cannot be deleted; the database folder stays.
  dialogs_.ClearLog();
  // Two answers for two questions; the third click on Delete must not ask for one.
  dialogs_.AnswerMessage(mrOk);
  dialogs_.AnswerMessage(mrOk);
  std::vector<std::string> seen;
  // Starts as true, so that a step that did not run fails the check below.
  bool delete_on_sample = true;
  // From Acme, Beta, Sample Data, Zeta: deleting "Acme" puts "Beta" at its place. Down reaches
  // "Sample Data", where Delete is disabled, and Down again reaches "Zeta". Deleting that, the
  // last one, falls back to "Sample Data".
  EXPECT_EQ(RunModal(o, {[&] { uitest::Click(o->btnDelete); },
                         [&] {
                           seen.push_back(o->editCompany->Text());
                           uitest::PressKey(VK_DOWN);
                           delete_on_sample = o->btnDelete->Enabled();
                           uitest::PressKey(VK_DOWN);
                         },
                         [&] { uitest::Click(o->btnDelete); },
                         [&] {
                           seen.push_back(o->editCompany->Text());
                           uitest::Click(o->btnDelete);  // disabled: nothing
                           o->Close();
                         }}),
            mrYes);
  EXPECT_EQ(seen, (std::vector<std::string>{"Beta", "Sample Data"}));
  EXPECT_FALSE(delete_on_sample);
  EXPECT_FALSE(o->btnDelete->Enabled());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Delete shortcut to company 'Acme'?",
                                                      "Delete shortcut to company 'Zeta'?"}));
  EXPECT_EQ(o->lboCompanies->Items(), (std::vector<std::string>{"Beta", "Sample Data"}));
  EXPECT_EQ(Ini().ReadSection("Companies"), (std::vector<std::string>{"Beta", "Sample Data"}));
  EXPECT_TRUE(std::filesystem::exists(Folder("Acme/company.dat")));
}

TEST_F(CompanyWindowsTest, OrganizeEditsAShortcut) {
  const std::string old_folder = Database("old");
  const std::string moved = Database("moved");
  Ini().WriteString("Companies", "Acme", old_folder);
  TfrmKT7* w = Main();
  std::unique_ptr<TfrmOrganizeCompanies> form(CreateForm<TfrmOrganizeCompanies>(nullptr, w));
  TfrmOrganizeCompanies* o = form.get();

  // The edit window checks the folder; then renames and moves the shortcut.
  struct Step {
    std::string name, folder;
  };
  // A folder whose creation did not end holds no database either.
  const std::string half = Database("half");
  // The folder now has both a company table and the mark of an unfinished creation; the mark
  // outweighs the table.
  std::ofstream(half + "/" + kUnfinishedCompanyFile);
  // In order: a folder that does not exist, the test's own top folder, which exists but has no
  // company table, the unfinished one, and a proper database under a new name.
  std::vector<Step> steps = {
      {"Acme", Folder("gone")}, {"Acme", Folder("")}, {"Acme", half}, {"Acme Ltd", moved}};
  dialogs_.ClearLog();
  std::string caption;
  auto edit = [&](const Step& step) {
    // The step is copied into the function returned here, as that runs later; the other locals it
    // uses live until the test ends.
    return [&, step] {
      // Must be set up before the click on Edit, because the click does not return until the modal
      // window is closed.
      WhenModal(
          "frmCompanyDatabase",
          [&, step](TForm* f) {
            auto* db = static_cast<TfrmCompanyDatabase*>(f);
            caption = db->Caption();
            db->editCompanyName->SetText(step.name);
            db->editDatabase->SetText(step.folder);
            uitest::Click(db->btnOK);
            // A refused OK leaves the window open with no result. It has to be closed here, or the
            // click on Edit would not return and the next step would not come.
            if (db->ModalResult() == mrNone) db->Close();
          },
          std::make_shared<bool>(false));
      uitest::Click(o->btnEdit);
    };
  };
  EXPECT_EQ(RunModal(o, {edit(steps[0]), edit(steps[1]), edit(steps[2]), edit(steps[3]),
                         [&] { o->Close(); }}),
            mrYes);
  EXPECT_EQ(caption, "Edit Company");
  const std::string hint =
      "\r\rThis option will not move or create a database, but it can be used to update a "
      "company shortcut after a database has been moved.";
  // Three refusals, and nothing for the fourth step, which was accepted. The unfinished folder
  // gets the same text as the one without a table.
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"The specified directory does not exist. The directory must "
                                      "exist and contain an existing database." +
                                          hint,
                                      "The specified directory does not contain an existing "
                                      "database." +
                                          hint,
                                      "The specified directory does not contain an existing "
                                      "database." +
                                          hint}));
  // A rename takes the old name away as well as adding the new one; otherwise both would point at
  // company folders.
  EXPECT_FALSE(Ini().ValueExists("Companies", "Acme"));
  EXPECT_EQ(Ini().ReadString("Companies", "Acme Ltd", ""), moved);
  EXPECT_EQ(o->lboCompanies->Items(), (std::vector<std::string>{"Acme Ltd", "Sample Data"}));
  EXPECT_EQ(o->editCompany->Text(), "Acme Ltd");
  // Editing changes the shortcut and nothing else: no tables are made and no company is opened.
  EXPECT_TRUE(calls_.empty());
}

// A new company's shortcut is written before its tables are made: a
// creation that fails leaves it, and the company added again under that
// name is made then, in the folder left unfinished or empty, with no
// question; a name whose company exists is still refused.
TEST_F(CompanyWindowsTest, ANewCompanysShortcutIsWrittenBeforeItsTables) {
  TfrmKT7* w = Main();
  bool fail = false;
  // One entry for each creation, telling whether the shortcut was already stored at that moment.
  std::vector<bool> saved_when_created;
  // Takes the place of the fixture's recorder. It notes the shortcut before it may throw, so the
  // failing run is recorded too, and its entry is a plain "create" without the folder.
  ShellCompanyHooks().CreateAllTables = [&] {
    saved_when_created.push_back(Ini().ValueExists("Companies", "Acme"));
    if (fail) throw Exception("disk gone");
    calls_.push_back("create");
  };
  // Adds "Acme" through a new window each time, so nothing typed in an earlier run carries over.
  auto run = [&](const std::string& folder) {
    std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, w));
    TfrmCompanyDatabase* db = form.get();
    return RunModal(db, {[&] {
                           db->editCompanyName->SetText("Acme");
                           db->editDatabase->SetText(folder);
                         },
                         [&] { uitest::Click(db->btnOK); }});
  };

  fail = true;
  run(Folder("acme"));
  EXPECT_EQ(saved_when_created, std::vector<bool>{true});
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), Folder("acme"));
  // The exception from the creation is shown to the user as a message, and the company is not
  // opened after it.
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "disk gone");
  EXPECT_TRUE(calls_.empty());

  // Added again, in a folder left unfinished (a company table and the
  // mark): no question, created again, the shortcut moved to it.
  const std::string half = Database("half");
  // With the mark beside it, the company table does not count as a database, so the question about
  // linking to an existing one must not come. The name passes too, since its shortcut still points
  // at a folder without a finished company.
  std::ofstream(half + "/" + kUnfinishedCompanyFile);
  fail = false;
  saved_when_created.clear();
  dialogs_.ClearLog();
  EXPECT_EQ(run(half), mrOk);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(saved_when_created, std::vector<bool>{true});
  EXPECT_EQ(calls_, (std::vector<std::string>{"create", "open Acme " + half, "login"}));
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), half);

  // Its company made, the name is taken.
  std::filesystem::remove(half + "/" + kUnfinishedCompanyFile);
  calls_.clear();
  dialogs_.ClearLog();
  // A new folder, so the refusal can come from the name alone; the shortcut must go on pointing at
  // the old one.
  run(Folder("other"));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Company Name 'Acme' already exists");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), half);
}

}  // namespace
}  // namespace kt7
