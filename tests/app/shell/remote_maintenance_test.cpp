// Pack/Repair and Import on a company served by a qthost process: the
// windows run through the company's remote session as they run locally, and
// the server decides by its own rights whether a user may rebuild tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/ui/ui_driver.h"
#include "app/common/company_names.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_open.h"
#include "app/shell/import_window.h"
#include "app/shell/main_window.h"
#include "app/shell/pack.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/server/remote_database.h"
#include "engine/server/server_config.h"
#include "import_support.h"
#include "open_company_support.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

class RemoteMaintenanceTest : public shelltest::OpenCompanyTest {
 protected:
  void BeforeMainWindow() override {
    served_ = Folder("served");
    std::filesystem::create_directory(served_);
    // "Clerk" may do everything on the books but maintain tables.
    server_.Serve(served_, "Admin", "secret", [](TConfiguration& config) {
      config.AddUser("Clerk", "pw", 100, false, "");
      config.AddDatabaseUser("Books", "Clerk", kAllRights & ~kRightMaintain);
    });
    ASSERT_FALSE(HasFatalFailure());
    IniFile ini = Ini();
    ini.WriteString("General", "RemoteHost", "127.0.0.1");
    ini.WriteString("General", "RemotePassword", "secret");
  }
  std::string PlaceCompany() override {
    EXPECT_EQ(main_->mySession->SessionType(), stRemote);
    main_->mySession->SetRemotePort(server_.MainPort());
    main_->myDatabase->SetRemoteDatabase("Books");
    return "Books";
  }

  std::string CompanyName() const { return CompanyTable()->FieldByName("CompanyName")->AsString(); }
  // Opens the company again as another user of the server.
  void LogInAs(const std::string& user, const std::string& password) {
    main_->mySession->Close();
    main_->mySession->SetRemoteUser(user);
    main_->mySession->SetRemotePassword(password);
    ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Acme", "Books"));
  }
  bool Packed(const std::string& table) const {
    return std::filesystem::exists(served_ + "/" + table + ".dbk");
  }
  // A refusal names its true cause, never a lost connection.
  void ExpectNoConnectionError() const {
    for (const std::string& text : MessageTexts())
      EXPECT_EQ(text.find("cannot be established"), std::string::npos) << text;
  }

  test::RemoteDatabase server_;
  std::string served_;
};

TEST_F(RemoteMaintenanceTest, PackRebuildsEveryServedTableUnderTheServersMaintainRight) {
  // Rows, most of them deleted, so that the rebuild has work to do.
  TMOVARITable* history = Table("GLHist");
  history->Open();
  for (int i = 1; i <= 200; ++i) {
    history->Append();
    history->FieldByName("GLAccountID")->SetAsInteger(i);
    history->FieldByName("GLYear")->SetAsInteger(2008);
    history->FieldByName("GLPeriod")->SetAsInteger(1);
    history->FieldByName("Source")->SetAsString("GL");
    history->FieldByName("JVNumber")->SetAsInteger(i);
    history->FieldByName("TransDate")->SetAsDateTime(EncodeDate(2008, 1, 1));
    history->FieldByName("Amount")->SetAsFloat(i);
    history->FieldByName("TransDescription")->SetAsString("row " + std::to_string(i));
    history->Post();
  }
  history->First();
  while (!history->Eof()) {
    if (history->FieldByName("GLAccountID")->AsInteger() % 10 != 0)
      history->Delete();
    else
      history->Next();
  }
  history->Close();

  const auto run = [&] {
    std::unique_ptr<TfrmPack> form(CreateForm<TfrmPack>(nullptr, main_.get()));
    dialogs_.ClearLog();
    EXPECT_EQ(uitest::RunModal(form.get(), [&] { uitest::Click(form->btnOK); }), mrOk);
    return form->ProgressBar1->Position();
  };

  // A user without the maintain right: the server refuses the first
  // table's repair, and says so; nothing is rebuilt, the company is open.
  LogInAs("Clerk", "pw");
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_NE(dialogs_.Messages()[0].text.find("The user 'Clerk' is not authorized"),
            std::string::npos)
      << dialogs_.Messages()[0].text;
  ExpectNoConnectionError();
  EXPECT_FALSE(Packed("JVDet"));
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyName(), "Acme");

  // The administrator: every table of the server's folder is rebuilt.
  LogInAs("Admin", "secret");
  const auto size_before = std::filesystem::file_size(served_ + "/GLHist.dat");
  EXPECT_EQ(run(), 61);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  for (const char* table : kPackTables) {
    const std::string name(table, std::string(table).size() - 4);
    EXPECT_TRUE(Packed(name)) << name;
  }
  EXPECT_LT(std::filesystem::file_size(served_ + "/GLHist.dat"), size_before);
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyName(), "Acme");
  history->Open();
  EXPECT_EQ(history->RecordCount(), 20);
  history->Close();

  // Another window of the company open: the same refusal as locally.
  auto* list = CreateForm<TForm>(Application);
  list->SetName("frmCustomers");
  list->Show();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"All forms must be closed before running this option"});
  EXPECT_TRUE(CompanyTable()->Active());
}

TEST_F(RemoteMaintenanceTest, ImportFillsTheServedCompanyFromAFolderOnThisComputer) {
  // The old database is a folder here, read through the engine's own
  // session, whatever the company's session is.
  const std::string old = Folder("old");
  const std::string local_session = GetDefaultSession()->SessionName();
  shelltest::MakeCurrentCompany(old, local_session);
  {
    auto company = shelltest::OldTable(old, "Company", local_session);
    company->Open();
    company->Append();
    company->FieldByName("CompanyNo")->SetAsInteger(1);
    company->FieldByName("CompanyName")->SetAsString("Old Books");
    company->FieldByName("ApplicationVersion")->SetAsString("2.30");
    company->Post();
    company->Close();
    auto salesmen = shelltest::OldTable(old, "Salesman", local_session);
    salesmen->Open();
    salesmen->Append();
    salesmen->FieldByName("SalesmanID")->SetAsInteger(7);
    salesmen->FieldByName("LastName")->SetAsString("Old");
    salesmen->Post();
    salesmen->Close();
  }
  // A row of the served company that the import replaces.
  TMOVARITable* salesmen = Table("Salesman");
  salesmen->Open();
  salesmen->Append();
  salesmen->FieldByName("SalesmanID")->SetAsInteger(1);
  salesmen->FieldByName("LastName")->SetAsString("New");
  salesmen->Post();
  salesmen->Close();

  std::unique_ptr<TfrmImport> form(CreateForm<TfrmImport>(nullptr, main_.get()));
  const auto run = [&](const std::string& folder) {
    dialogs_.ClearLog();
    return uitest::RunModal(form.get(), {[&] { form->editDatabaseFrom->SetText(folder); },
                                         [&] { uitest::Click(form->btnOK); }});
  };
  // The company's own database name is refused as the source.
  EXPECT_EQ(run("Books"), mrAbort);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"Database to import from cannot be current database"});

  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(run(old), mrOk);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"This will delete current data and import "
                                                     "old data...\rDo you want to continue?"});
  EXPECT_EQ(form->ProgressBar1->Position(), 60);
  EXPECT_TRUE(CompanyTable()->Active());
  EXPECT_EQ(CompanyName(), "Old Books");
  EXPECT_EQ(CompanyTable()->FieldByName("ApplicationVersion")->AsString(), kApplicationVersion);
  salesmen->Open();
  ASSERT_EQ(salesmen->RecordCount(), 1);
  EXPECT_EQ(salesmen->FieldByName("SalesmanID")->AsInteger(), 7);
  EXPECT_EQ(salesmen->FieldByName("LastName")->AsString(), "Old");
  salesmen->Close();
  // The rows went to the server's folder, not to one here.
  EXPECT_FALSE(std::filesystem::exists("Books"));

  // The imported company opens on the server past the version check.
  dialogs_.ClearLog();
  EXPECT_TRUE(ShellCompanyHooks().OpenCompany("Acme", "Books"));
  EXPECT_TRUE(dialogs_.Messages().empty());
}

}  // namespace
}  // namespace kt7
