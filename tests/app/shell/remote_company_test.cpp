// The program's company through a database server: with "RemoteHost" set,
// the 60 tables are created, the new company wizard's Finish writes its
// rows and the company opens with a login, all through a qthost process;
// every table's definition and every row equal a local run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_open.h"
#include "app/shell/main_window.h"
#include "app/shell/new_company_wizard.h"
#include "app/shell/program_start.h"
#include "app/shell/users.h"
#include "engine/access/components/movari_database.h"
#include "engine/access/components/movari_engine.h"
#include "engine/access/components/movari_session.h"
#include "engine/access/components/movari_table.h"
#include "engine/server/remote_database.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

constexpr char kLocalSession[] = "localSession";
constexpr char kLocalDatabase[] = "localDatabase";

TNewCompanyEntries Entries() {
  TNewCompanyEntries e;
  e.CompanyName = "Acme Consulting";
  e.AddressLine1 = "12 Main Street";
  e.FiscalYear = 2020;
  e.BankName = "First Bank";
  e.CurrencyName = "Canadian Dollars";
  e.TaxName = "GST";
  e.Rate = 7;
  return e;
}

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
  main_.reset(CreateForm<TfrmKT7>(nullptr));
  ConnectCompanyFunctions(main_.get());
  ASSERT_EQ(main_->mySession->SessionType(), stRemote);
  main_->mySession->SetRemotePort(server_.MainPort());
  main_->myDatabase->SetRemoteDatabase("Books");
  CreateAllTables();
  WriteNewCompany(Entries(), kCompanySessionName, kCompanyDatabaseName);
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
  // Nothing of it lands in a local folder: the server's folder holds it.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(served_) / "Company.dat") ||
              std::filesystem::exists(std::filesystem::path(served_) / "Company.DAT"));

  // The same through a local session.
  const std::string local = Folder("local");
  std::filesystem::create_directory(local);
  if (!owned_) owned_ = std::make_unique<TComponent>();
  auto* session = new TMOVARISession(owned_.get());
  session->SetSessionName(kLocalSession);
  auto* database = new TMOVARIDatabase(owned_.get());
  database->SetSessionName(kLocalSession);
  database->SetDatabaseName(kLocalDatabase);
  database->SetDirectory(local);
  CreateAllTables(kLocalSession, kLocalDatabase);
  WriteNewCompany(Entries(), kLocalSession, kLocalDatabase);

  ASSERT_EQ(CompanyTables().size(), 60u);
  for (const TTableDef& def : CompanyTables()) {
    SCOPED_TRACE(def.Name);
    std::vector<std::string> remote = Contents(def.Name, kCompanySessionName, kCompanyDatabaseName);
    if (std::string(def.Name) == "Users") {
      ASSERT_EQ(remote.back().rfind("row", 0), 0u);
      remote.pop_back();  // the user added above
    }
    EXPECT_EQ(remote, Contents(def.Name, kLocalSession, kLocalDatabase));
    if (std::string(def.Name) == "GLAccnt") {
      EXPECT_EQ(std::count_if(remote.begin(), remote.end(),
                              [](const std::string& line) { return line.rfind("row", 0) == 0; }),
                43);
    }
  }

  // Opening the company on the server, with the user's login.
  main_->mySession->Close();
  ASSERT_TRUE(ShellCompanyHooks().OpenCompany("Acme", "Books"));
  dialogs_.AnswerLogin(true, "Clerk", "pw");
  ASSERT_TRUE(ShellCompanyHooks().LoginUser());
  EXPECT_EQ(main_->tblCompany->FieldByName("CompanyName")->AsString(), "Acme Consulting");
  EXPECT_EQ(main_->mySession->SessionType(), stRemote);
}

}  // namespace
}  // namespace kt7
