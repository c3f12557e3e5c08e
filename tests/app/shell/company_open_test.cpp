/*
 * Checks opening, changing and closing a company through OpenCompany and CloseCompany, which work
 * on the components collected in links_. A test builds company folders first, damages or marks
 * some of them, and then looks at the result, the scripted dialogs, the folder noted in current_
 * and the state of session and table. Together these show how far an open got before it stopped.
 * The last test adds windows, since changing company has to close them before the old company is
 * let go.
 */
#include "app/shell/company_open.h"

#include <cstdio>
#include <fstream>

#include "app/shell/company_create.h"
#include "app/shell/company_settings.h"
#include "app/shell/lookups.h"
#include "company_db_support.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"

namespace kt7 {
namespace {

class CompanyOpenTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    links_.Session = session_;
    links_.Database = database_;
    links_.CompanyTable = CreateCompanyTableComponent(owner_.get());
    // A pointer to the fixture's own text, so a test can read which folder OpenCompany last
    // entered there.
    links_.CurrentDatabase = &current_;
    // As at start-up: the company settings window lists through it.
    new TdmLookUps(owner_.get());
  }
  void TearDown() override {
    // Counts down because a released form may leave the list. The close query is cleared first, as
    // the editor's handler refers to a local variable of its test that no longer exists here.
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      TForm* form = Application->Forms(i);
      form->OnCloseQuery = nullptr;
      form->Release();
    }
    // Lets the releases take effect before the base class frees the components.
    Application->ProcessMessages();
    CompanyDbTest::TearDown();
  }

  // A company folder with its 60 tables and, when a version is given, the
  // company row; the session is closed again.
  std::string MakeCompany(const std::string& name, const char* version) {
    const std::string folder = Folder(name);
    std::filesystem::create_directory(folder);
    database_->SetDirectory(folder);
    CreateAllTables();
    // Without a version the Company table keeps no rows, which gives the tests a company that has
    // no version to compare.
    if (version != nullptr) {
      TMOVARITable* company = Table("Company");
      company->Open();
      AppendRow(company, {{"CompanyNo", 1},
                          {"CompanyName", name},
                          {"FiscalYear", 2008},
                          {"ApplicationVersion", version}});
      company->Close();
    }
    // Closed so that a test finds the session active again only if OpenCompany got that far.
    session_->Close();
    return folder;
  }

  // The next record number of the data header (offset 29) claims records
  // that the file does not hold: the open's header check fails with 8961,
  // and a repair sets it back.
  static void DamageCompanyHeader(const std::string& folder) {
    std::FILE* file = std::fopen((folder + "/Company.dat").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // The number 5, lowest byte first, put over a table that the tests leave without rows. Mode
    // r+b keeps the rest of the file.
    const unsigned char five[4] = {5, 0, 0, 0};
    std::fseek(file, 29, SEEK_SET);
    std::fwrite(five, 1, 4, file);
    std::fclose(file);
  }

  // A form registered with the application, shown.
  TForm* ShowForm(const char* name) {
    auto* form = CreateForm<TForm>(Application);
    form->SetName(name);
    form->Show();
    return form;
  }

  std::string Message(size_t i = 0) const {
    const auto messages = dialogs_.Messages();
    // With too few messages a test compares this placeholder and fails readably instead of reading
    // past the end.
    return i < messages.size() ? messages[i].text : "(no message)";
  }

  TCompanyLinks links_;
  // Starts with a text that is none of the test folders, so finding it unchanged proves that an
  // open gave up before entering the new one.
  std::string current_ = "previous";
};

TEST_F(CompanyOpenTest, FoldersWithoutADatabaseAreRefusedBeforeTheSessionIsTouched) {
  const std::string empty_folder = Folder("empty");
  std::filesystem::create_directory(empty_folder);
  const std::string missing = Folder("missing");
  // A company table, but the creation that made it did not end.
  const std::string unfinished = Folder("unfinished");
  std::filesystem::create_directory(unfinished);
  // The table file is present, so the message about a missing database can come only from the
  // marker file beside it.
  std::ofstream(unfinished + "/company.dat") << "x";
  std::ofstream(unfinished + "/" + kUnfinishedCompanyFile);
  struct Case {
    std::string name, folder, message;
  } cases[] = {
      {"Acme", missing,
       "Error opening company 'Acme', database '" + missing +
           "'...\rThe specified directory does not exist."},
      {"", missing,
       "Error opening database '" + missing + "'...\rThe specified directory does not exist."},
      {"Acme", empty_folder,
       "Error opening company 'Acme', database '" + empty_folder +
           "'...\rThe specified directory does not contain a database."},
      {"", empty_folder,
       "Error opening database '" + empty_folder +
           "'...\rThe specified directory does not contain a database."},
      {"Acme", unfinished,
       "Error opening company 'Acme', database '" + unfinished +
           "'...\rThe specified directory does not contain a database."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    dialogs_.ClearLog();
    EXPECT_FALSE(OpenCompany(links_, c.name, c.folder));
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    const auto shown = dialogs_.Messages()[0];
    EXPECT_EQ(shown.text, c.message);
    EXPECT_EQ(shown.caption, ApplicationTitle());
    EXPECT_EQ(shown.type, TMsgDlgType::mtError);
    EXPECT_EQ(shown.buttons, mbOK);
    EXPECT_FALSE(session_->Active());
    EXPECT_EQ(current_, "previous");
  }
}

TEST_F(CompanyOpenTest, TheCurrentVersionOrAnEmptyTableOpens) {
  const std::string acme = MakeCompany("Acme", kApplicationVersion);
  const std::string fresh = MakeCompany("Fresh", nullptr);
  EXPECT_TRUE(OpenCompany(links_, "Acme", acme));
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(current_, acme);
  EXPECT_TRUE(links_.CompanyTable->Active());
  EXPECT_EQ(links_.CompanyTable->FieldByName("CompanyName")->AsString(), "Acme");

  // Changing company closes the first one on the way.
  EXPECT_TRUE(OpenCompany(links_, "", fresh));
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(current_, fresh);
  EXPECT_TRUE(links_.CompanyTable->Active());
  // A table without a row is accepted, while a row with an earlier version is refused in the next
  // test.
  EXPECT_TRUE(links_.CompanyTable->IsEmpty());
}

TEST_F(CompanyOpenTest, APreviousVersionIsRefusedAndTheTableStaysOpen) {
  const std::string old = MakeCompany("Old", "2008.4");
  EXPECT_FALSE(OpenCompany(links_, "Old", old));
  EXPECT_EQ(Message(), "Database '" + old + "' was created by a previous version...\r\r" +
                           "Data entered to a previous version must be imported so as to be "
                           "compatible with the new version.\r" +
                           "Please see readme.txt for instructions.");
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtError);
  // Unlike a refused folder, this one has been entered and its table opened by the time the
  // version is read, so a false result does not mean that nothing is open.
  EXPECT_EQ(current_, old);
  EXPECT_TRUE(links_.CompanyTable->Active());
}

TEST_F(CompanyOpenTest, AnUnreadableCompanyTableIsReportedWithTheEnginesMessage) {
  const std::string folder = Folder("junk");
  std::filesystem::create_directory(folder);
  // The file exists, so the folder test passes, but 2048 equal letters are no table header and the
  // engine refuses them.
  std::ofstream(folder + "/company.DAT") << std::string(2048, 'j');
  EXPECT_FALSE(OpenCompany(links_, "Junk", folder));
  const std::string opening = "Error opening company 'Junk', database '" + folder + "'...\r\r";
  EXPECT_EQ(Message().substr(0, opening.size()), opening);
  EXPECT_NE(Message().find("MOVARI Engine Error # "), std::string::npos);
  EXPECT_EQ(current_, folder);
}

TEST_F(CompanyOpenTest, ARemoteSessionMakesNoFolderTestAndReportsTheEnginesRefusal) {
  session_->SetSessionType(stRemote);
  // Here "Acme" is a remote database name and not a local folder. A folder test would have
  // reported a missing directory; the engine's own error shows that the open went past it.
  EXPECT_FALSE(OpenCompany(links_, "", "Acme"));
  EXPECT_EQ(database_->RemoteDatabase(), "Acme");
  EXPECT_EQ(current_, "Acme");
  const std::string opening = "Error opening database 'Acme'...\r\rMOVARI Engine Error # ";
  EXPECT_EQ(Message().substr(0, opening.size()), opening);
}

TEST_F(CompanyOpenTest, ADamagedEmptyCompanyTableIsRepairedAndGetsTheDataLostRow) {
  const std::string folder = MakeCompany("Acme", nullptr);
  DamageCompanyHeader(folder);
  // Runs the whole path: the header check fails with 8961, one warning is shown, the repair leaves
  // an empty table, and the settings window opens over a new row.
  EXPECT_TRUE(OpenCompany(links_, "Acme", folder));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  const auto notice = dialogs_.Messages()[0];
  EXPECT_EQ(notice.type, TMsgDlgType::mtWarning);
  const std::string opening = "Error opening company 'Acme', database '" + folder + "'...\r\r";
  EXPECT_EQ(notice.text.substr(0, opening.size()), opening);
  EXPECT_NE(notice.text.find("MOVARI Engine Error # 8961 "), std::string::npos);
  const std::string ending = "\r\rThe program will now attempt to repair it.";
  EXPECT_EQ(notice.text.substr(notice.text.size() - ending.size()), ending);

  TMOVARITable* company = links_.CompanyTable;
  ASSERT_TRUE(company->Active());
  EXPECT_EQ(company->RecordCount(), 1);
  EXPECT_EQ(company->FieldByName("CompanyName")->AsString(), "Data lost: please re-enter");
  EXPECT_EQ(company->FieldByName("FiscalYear")->AsInteger(), 1990);
  EXPECT_EQ(company->FieldByName("CompanyNo")->AsInteger(), 1);
  EXPECT_EQ(company->FieldByName("ApplicationVersion")->AsString(), kApplicationVersion);
  TForm* settings = Application->FindForm("frmCompany");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->Visible());
  EXPECT_EQ(settings->Caption(), "Your Company");
}

TEST_F(CompanyOpenTest, ARefusedCompanyCommandLeavesTheRepairedTableEmpty) {
  const std::string folder = MakeCompany("Acme", nullptr);
  DamageCompanyHeader(folder);
  bool asked = false;
  // Stands in for the command that opens the settings window and just notes the call. The table
  // staying empty shows that the repair alone does not add the data lost row.
  links_.YourCompany = [&] { asked = true; };  // the access check said no
  EXPECT_TRUE(OpenCompany(links_, "", folder));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(links_.CompanyTable->Active());
  EXPECT_TRUE(links_.CompanyTable->IsEmpty());
  EXPECT_EQ(Application->FindForm("frmCompany"), nullptr);
}

TEST_F(CompanyOpenTest, ChangingCompanyClosesFunctionWindowsAndKeepsTheTools) {
  const std::string acme = MakeCompany("Acme", kApplicationVersion);
  const std::string beta = MakeCompany("Beta", kApplicationVersion);
  ASSERT_TRUE(OpenCompany(links_, "Acme", acme));

  TForm* welcome = ShowForm("frmWelcome");
  TForm* calendar = ShowForm("frmCalendar");
  TForm* dialer = ShowForm("frmDialer");
  TForm* preview = ShowForm("frmPreview");
  TForm* list = ShowForm("frmCustomers");
  TForm* hidden_list = ShowForm("frmVendors");
  // A hidden window has to be closed as well, not just the visible ones.
  hidden_list->Hide();
  TForm* editor = ShowForm("frmCustomer");
  bool may_close = false;
  // Reads may_close by reference, so the same editor refuses the first change and agrees to the
  // second.
  editor->OnCloseQuery = [&](TObject*, bool& can_close) { can_close = may_close; };
  // With caFree a close destroys the editor, so HasForm can tell a closed editor from a hidden
  // one.
  editor->OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };

  // The editor stays: the change fails and the old company stays open.
  try {
    OpenCompany(links_, "Beta", beta);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "All forms must be closed before changing to another company");
  }
  // The refusal has to come before the session is closed, or the user would be left with windows
  // over no company.
  EXPECT_TRUE(session_->Active());
  EXPECT_TRUE(links_.CompanyTable->Active());
  EXPECT_EQ(current_, acme);
  EXPECT_TRUE(Application->HasForm(editor));
  EXPECT_TRUE(editor->Visible());

  may_close = true;
  EXPECT_TRUE(OpenCompany(links_, "Beta", beta));
  // Forms freed on closing may leave the list only when the message queue runs, so the checks come
  // after it.
  Application->ProcessMessages();
  EXPECT_EQ(links_.CompanyTable->FieldByName("CompanyName")->AsString(), "Beta");
  EXPECT_FALSE(Application->HasForm(editor));
  EXPECT_FALSE(Application->HasForm(list));
  EXPECT_FALSE(Application->HasForm(hidden_list));
  // The tools are hidden but kept, whereas the lists and the editor are gone and the welcome
  // window is not even hidden.
  for (TForm* tool : {calendar, dialer, preview}) {
    EXPECT_TRUE(Application->HasForm(tool)) << tool->Name();
    EXPECT_FALSE(tool->Visible()) << tool->Name();
  }
  EXPECT_TRUE(Application->HasForm(welcome));
  EXPECT_TRUE(welcome->Visible());

  CloseCompany(links_);
  EXPECT_FALSE(session_->Active());
  EXPECT_FALSE(links_.CompanyTable->Active());
}

}  // namespace
}  // namespace kt7
