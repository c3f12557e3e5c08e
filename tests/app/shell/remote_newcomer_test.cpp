// A newcomer's first start through a database server, as the README tells
// it: qthost.ini publishes one database and one user who is no
// administrator, connections must be encrypted, and the program, set up in
// KT7.ini with that user's login, creates a company there and opens it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../platform/ui/ui_driver.h"
#include "app/shell/company_create.h"
#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_open.h"
#include "app/shell/main_window.h"
#include "app/shell/new_company_wizard.h"
#include "app/shell/program_start.h"
#include "app/shell/users.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/server/qthost_harness.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class RemoteNewcomerTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      TForm* form = Application->Forms(i);
      if (form == main_.get()) continue;
      form->OnCloseQuery = nullptr;
      form->Release();
    }
    Application->ProcessMessages();
    main_.reset();
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }
  void WritePrivate(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }

  test::QtHost host_;
  std::unique_ptr<TfrmKT7> main_;
};

TEST_F(RemoteNewcomerTest, ACompanyIsCreatedAndOpenedThroughAFreshServer) {
  // The server's folder: the settings, a password file and the database's
  // empty folder; no configuration file yet.
  const fs::path served = Folder("server");
  fs::create_directories(served / "books");
  WritePrivate(served / "clerk.pw", "clerk secret\n");
  WritePrivate(served / "qthost.ini",
               "[Server]\n"
               "ServerEncryptedOnly=1\n"
               "ServerEncryptionPassword=office secret\n"
               "ServerConfigPassword=config secret\n"
               "AdminPassword=admin secret\n"
               "[Databases]\n"
               "Books = books\n"
               "[Users]\n"
               "Clerk = clerk.pw; Books: read insert update delete create alter\n");
  ASSERT_TRUE(host_.Start(served)) << host_.Stderr();
  EXPECT_EQ(host_.Stderr().find("can be read by other users"), std::string::npos);

  // The desktop's settings.
  IniFile ini = Ini();
  ini.WriteString("General", "RemoteHost", "127.0.0.1");
  ini.WriteString("General", "RemoteUser", "Clerk");
  ini.WriteString("General", "RemotePassword", "clerk secret");
  ini.WriteBool("General", "RemoteEncrypted", true);
  ini.WriteString("General", "RemoteEncryptionPassword", "office secret");
  // The server listens on ports of its own choosing.
  ini.WriteInteger("General", "RemotePort", host_.MainPort());
  ini.WriteInteger("General", "RemoteAdminPort", host_.AdminPort());
  GetEngineComponent();
  main_.reset(CreateForm<TfrmKT7>(nullptr));
  ConnectCompanyFunctions(main_.get());
  ASSERT_EQ(main_->mySession->SessionType(), stRemote);
  EXPECT_EQ(main_->mySession->RemoteUser(), "Clerk");
  EXPECT_TRUE(main_->mySession->RemoteEncryption());
  EXPECT_EQ(main_->mySession->RemotePort(), host_.MainPort());
  // "Add New Company" knows the published database, asking as the clerk.
  {
    std::unique_ptr<TfrmCompanyDatabase> form(
        CreateForm<TfrmCompanyDatabase>(nullptr, main_.get()));
    EXPECT_TRUE(form->RemoteDatabaseExists("books"));
    EXPECT_FALSE(form->RemoteDatabaseExists("Ledger"));
    EXPECT_EQ(main_->mySession->RemoteUser(), "Clerk");
    EXPECT_TRUE(main_->mySession->RemoteEncryption());
  }
  EXPECT_EQ(main_->mySession->RemotePort(), host_.MainPort());
  main_->myDatabase->SetRemoteDatabase("Books");

  // The company creation: the tables, then the wizard's Finish.
  CreateAllTables();
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmGettingStarted",
      [](TForm* form) {
        auto* wizard = static_cast<TfrmGettingStarted*>(form);
        uitest::Activate(form);
        for (int step = 0; step < 8 && form->Modal() && form->ModalResult() == mrNone; ++step) {
          if (wizard->Page() == 1 && wizard->txtBankName->Text().empty()) {
            wizard->txtBankName->SetFocus();
            uitest::TypeText("First Bank");
          }
          uitest::Click(wizard->btnNext);
        }
        if (form->Modal() && form->ModalResult() == mrNone)
          QTimer::singleShot(0, [form] { form->SetModalResult(mrAbort); });
      },
      seen);
  ShowNewCompanyWizard("Newcomer Ltd");
  uitest::ProcessEvents();
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(dialogs_.Messages().empty()) << dialogs_.Messages().front().text;
  EXPECT_TRUE(fs::exists(served / "books" / "Company.dat") ||
              fs::exists(served / "books" / "Company.DAT"));

  // Reopened, as the next start of the program does.
  main_->mySession->Close();
  ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Newcomer", "Books"));
  ShellCompanyHooks().LoginUser();
  EXPECT_EQ(main_->tblCompany->FieldByName("CompanyName")->AsString(), "Newcomer Ltd");
  main_->mySession->Close();

  // Every login was the clerk's, encrypted; the administrator never logged in.
  const std::string log = host_.Stderr();
  EXPECT_NE(log.find("[Clerk@127.0.0.1] Login"), std::string::npos) << log;
  EXPECT_EQ(log.find("[Admin@"), std::string::npos) << log;
  EXPECT_EQ(log.find("encrypted connection required"), std::string::npos) << log;

  // Set up as the administrator, "Add New Company" asks the administration
  // port KT7.ini names, and the session goes back to the main port.
  ini.WriteString("General", "RemoteUser", "Admin");
  ini.WriteString("General", "RemotePassword", "admin secret");
  {
    std::unique_ptr<TfrmCompanyDatabase> form(
        CreateForm<TfrmCompanyDatabase>(nullptr, main_.get()));
    EXPECT_TRUE(form->RemoteDatabaseExists("books"));
  }
  EXPECT_EQ(main_->mySession->RemotePort(), host_.MainPort());
  EXPECT_NE(host_.Stderr().find("[Admin@127.0.0.1] Admin login"), std::string::npos)
      << host_.Stderr();
  EXPECT_EQ(host_.Stop(), 0);
}

}  // namespace
}  // namespace kt7
