// The program's company through a database server: with "RemoteHost" set,
// the 60 tables are created, the new company wizard's Finish writes its
// rows and the company opens with a login, all through a qthost process;
// every table's definition and every row equal a local run's. The company
// database window asks the server's administration port whether a
// database name is offered there.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
#include "engine/server/remote_database.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

std::string OptionsText(TIndexOptions options) {
  std::string text;
  for (const auto& [option, mark] :
       {std::pair{TIndexOption::ixPrimary, 'P'}, std::pair{TIndexOption::ixUnique, 'U'},
        std::pair{TIndexOption::ixDescending, 'D'},
        std::pair{TIndexOption::ixCaseInsensitive, 'C'}})
    if (options.Contains(option)) text += mark;
  return text;
}

class RemoteCompanyTest : public shelltest::ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    served_ = Folder("served");
    std::filesystem::create_directory(served_);
    server_.Serve(served_, "Admin", "secret");
    ASSERT_FALSE(HasFatalFailure());
    // The program's settings: the server, and the password it logs in with.
    IniFile ini = Ini();
    ini.WriteString("General", "RemoteHost", "127.0.0.1");
    ini.WriteString("General", "RemotePassword", "secret");
    GetEngineComponent();
  }
  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      TForm* form = Application->Forms(i);
      if (form == main_.get()) continue;
      form->OnCloseQuery = nullptr;
      form->Release();
    }
    Application->ProcessMessages();
    owned_.reset();
    main_.reset();
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  TMOVARITable* Table(const std::string& name, const char* session, const char* database) {
    if (!owned_) owned_ = std::make_unique<TComponent>();
    auto* table = new TMOVARITable(owned_.get());
    table->SetSessionName(session);
    table->SetDatabaseName(database);
    table->SetTableName(name + ".DAT");
    return table;
  }

  // A table's definition and rows as text: fields, indexes, then each row.
  std::vector<std::string> Contents(const std::string& name, const char* session,
                                    const char* database) {
    TMOVARITable* table = Table(name, session, database);
    std::vector<std::string> lines;
    table->UpdateFieldDefs();
    for (int i = 0; i < table->FieldDefs().Count(); ++i) {
      const TMOVARIFieldDef* d = table->FieldDefs().Items(i);
      lines.push_back("field " + d->Name() + " " + std::to_string(static_cast<int>(d->DataType())) +
                      " " + std::to_string(d->Size()) + (d->Required() ? " required" : ""));
    }
    table->UpdateIndexDefs();
    for (int i = 0; i < table->IndexDefs().Count(); ++i) {
      const TMOVARIIndexDef* d = table->IndexDefs().Items(i);
      lines.push_back("index " + d->Name() + " " + d->Fields() + " " + d->DescFields() + " " +
                      OptionsText(d->Options()));
    }
    table->Open();
    for (table->First(); !table->Eof(); table->Next()) {
      std::string row = "row";
      for (TField* field : table->Fields().List())
        row += " " + field->FieldName() + "=" + (field->IsNull() ? "<null>" : field->AsString());
      lines.push_back(row);
    }
    table->Close();
    return lines;
  }

  test::RemoteDatabase server_;
  std::string served_;
  std::unique_ptr<TfrmKT7> main_;
  std::unique_ptr<TComponent> owned_;  // freed before the main window's session
};

TEST_F(RemoteCompanyTest, CreateFinishAndOpenRunThroughTheServerAsTheyDoLocally) {
  // The program as the user starts it: with or without "RemoteHost", it
  // creates the tables and the wizard's Finish writes the new company; then
  // the definition and rows of every table.
  const std::string local = Folder("local");
  std::filesystem::create_directory(local);
  const auto run = [&](bool remote) {
    std::map<std::string, std::vector<std::string>> contents;
    Ini().WriteString("General", "RemoteHost", remote ? "127.0.0.1" : "");
    owned_.reset();
    main_.reset();  // one main window and session at a time
    ShellCompanyHooks() = CompanyHooks{};
    main_.reset(CreateForm<TfrmKT7>(nullptr));
    ConnectCompanyFunctions(main_.get());
    EXPECT_EQ(main_->mySession->SessionType(), remote ? stRemote : stLocal);
    if (remote) {
      main_->mySession->SetRemotePort(server_.MainPort());
      main_->myDatabase->SetRemoteDatabase("Books");
    } else {
      main_->myDatabase->SetDirectory(local);
    }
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
            uitest::Click(wizard->btnNext);  // the last one is Finish
          }
          if (form->Modal() && form->ModalResult() == mrNone)
            QTimer::singleShot(0, [form] { form->SetModalResult(mrAbort); });
        },
        seen);
    ShowNewCompanyWizard("Acme Consulting");
    uitest::ProcessEvents();  // the window frees itself after it closed
    EXPECT_TRUE(*seen);
    for (const TTableDef& def : CompanyTables())
      contents[def.Name] = Contents(def.Name, kCompanySessionName, kCompanyDatabaseName);
    return contents;
  };
  const auto local_contents = run(false);
  const auto remote_contents = run(true);
  EXPECT_TRUE(dialogs_.Messages().empty()) << dialogs_.Messages().front().text;
  ASSERT_EQ(CompanyTables().size(), 60u);
  ASSERT_EQ(remote_contents.size(), 60u);
  for (const auto& [table, lines] : remote_contents) {
    SCOPED_TRACE(table);
    EXPECT_EQ(lines, local_contents.at(table));
  }
  const auto rows = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("row", 0) == 0; });
  };
  EXPECT_EQ(rows(remote_contents.at("GLAccnt")), 43);
  EXPECT_EQ(rows(remote_contents.at("Company")), 1);
  // The tables are the server's folder's.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(served_) / "Company.dat") ||
              std::filesystem::exists(std::filesystem::path(served_) / "Company.DAT"));

  // A user, so that opening the company asks for a login.
  {
    TMOVARITable* users = Table("Users", kCompanySessionName, kCompanyDatabaseName);
    users->Open();
    users->Append();
    users->FieldByName("UserName")->SetAsString("Clerk");
    users->FieldByName("Password")->SetAsString(HashPassword("pw"));
    users->Post();
    users->Close();
  }
  // Opening the company on the server, with the user's login.
  main_->mySession->Close();
  ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Acme", "Books"));
  dialogs_.AnswerLogin(true, "Clerk", "pw");
  ASSERT_TRUE(ShellCompanyHooks().LoginUser());
  EXPECT_EQ(main_->tblCompany->FieldByName("CompanyName")->AsString(), "Acme Consulting");
  EXPECT_EQ(main_->mySession->SessionType(), stRemote);
}

TEST_F(RemoteCompanyTest, CompanyDatabaseWindowAsksTheAdministrationPortAndRestoresTheSession) {
  // The program on the server. The window asks as "Admin" with the
  // password of the settings, then gives the session back its own user.
  main_.reset(CreateForm<TfrmKT7>(nullptr));
  ConnectCompanyFunctions(main_.get());
  TMOVARISession* session = main_->mySession;
  ASSERT_EQ(session->SessionType(), stRemote);
  std::unique_ptr<TfrmCompanyDatabase> form(CreateForm<TfrmCompanyDatabase>(nullptr, main_.get()));
  TfrmCompanyDatabase* db = form.get();
  db->SetAdminPort(server_.Host().AdminPort());
  session->SetRemoteUser("Clerk");
  session->SetRemotePassword("pw");
  const auto expect_restored = [&](const std::string& user, const std::string& password) {
    EXPECT_FALSE(session->Active());
    EXPECT_EQ(session->RemotePort(), 12005);
    EXPECT_EQ(session->RemoteUser(), user);
    EXPECT_EQ(session->RemotePassword(), password);
    EXPECT_FALSE(session->RemoteEncryption());
  };
  EXPECT_TRUE(db->RemoteDatabaseExists("books"));  // the name ignoring case
  expect_restored("Clerk", "pw");
  EXPECT_FALSE(db->RemoteDatabaseExists("Ledger"));
  expect_restored("Clerk", "pw");

  // A session open on the client port is closed before the port changes.
  session->SetRemotePort(server_.MainPort());
  session->SetRemoteUser("Admin");
  session->SetRemotePassword("secret");
  session->Open();
  ASSERT_TRUE(session->Active());
  EXPECT_TRUE(db->RemoteDatabaseExists("Books"));
  expect_restored("Admin", "secret");

  // Through the window's OK, editing a shortcut: a name the server does not
  // offer keeps the window open, one it offers is written.
  const auto confirm = [&](const std::string& database) {
    dialogs_.ClearLog();
    return uitest::RunModal(db, {[&] {
                                   db->editCompanyName->SetText("Acme");
                                   db->editDatabase->SetText(database);
                                 },
                                 [&] { uitest::Click(db->btnOK); }});
  };
  db->SetCaption(kEditCompany);
  EXPECT_EQ(confirm("Ledger"), mrAbort);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages().front().text,
            "The specified database does not exist on the server.\r\r"
            "The database name must previously have been added via the Server "
            "Administration Utility.");
  EXPECT_FALSE(Ini().ValueExists("Companies", "Acme"));
  expect_restored("Admin", "secret");
  EXPECT_EQ(confirm("Books"), mrOk);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), "Books");
  expect_restored("Admin", "secret");

  // A wrong administrator password in the settings: the server's refusal
  // reaches the user as it is, and the session keeps its own password.
  Ini().WriteString("General", "RemotePassword", "wrong");
  std::string refusal;
  try {
    db->RemoteDatabaseExists("Books");
    ADD_FAILURE() << "a wrong password was taken";
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  EXPECT_NE(refusal.find("the login information provided is invalid"), std::string::npos)
      << refusal;
  expect_restored("Admin", "secret");
  EXPECT_EQ(confirm("Books"), mrAbort);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages().front().text, refusal);
  expect_restored("Admin", "secret");
}

}  // namespace
}  // namespace kt7
