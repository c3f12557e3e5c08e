// Choosing a company from the main window: a failed open or a refused login
// leaves the window showing that no company is open, and the list leaves
// out companies whose creation did not end.
#include "app/shell/company_list.h"

#include <fstream>

#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "open_company_support.h"

namespace kt7 {
namespace {

class CompanyListTest : public shelltest::OpenCompanyTest {
 protected:
  void TearDown() override {
    // The hook outlives the fixture, so a refusing login left here would reach the tests that
    // follow.
    ShellCompanyHooks().LoginUser = nullptr;
    OpenCompanyTest::TearDown();
  }
  std::string ShownName() const { return main_->txtCompanyName->Caption(); }
  bool ModulesEnabled() const { return main_->mnuFile->Items(0)->Enabled(); }
  // A folder of 60 tables whose company row has the version given.
  std::string MakeCompany(const std::string& name, const char* version) {
    const std::string folder = Folder(name);
    std::filesystem::create_directory(folder);
    // The company is closed before the database moves to another folder, and the session is closed
    // at the end, so a later open starts with nothing active.
    ShellCompanyHooks().CloseCompany();
    main_->myDatabase->SetDirectory(folder);
    CreateAllTables();
    TMOVARITable* row = Table("Company");
    row->Open();
    row->Append();
    row->FieldByName("CompanyName")->SetAsString(name);
    row->FieldByName("ApplicationVersion")->SetAsString(version);
    row->Post();
    row->Close();
    main_->mySession->Close();
    return folder;
  }
};

TEST_F(CompanyListTest, AFailedOpenOrARefusedLoginShowsThatNoCompanyIsOpen) {
  const std::string empty = Folder("empty");
  std::filesystem::create_directory(empty);
  const std::string unfinished = MakeCompany("Half", kApplicationVersion);
  std::ofstream(unfinished + "/" + kUnfinishedCompanyFile);
  const std::string old = MakeCompany("Old", "2008.4");
  const std::string other = MakeCompany("Other", kApplicationVersion);
  // The login answer is true where the open itself has to fail; just the last case gets as far as
  // a refusal.
  const struct {
    const char* name;
    std::string folder;
    bool login;
  } cases[] = {
      {"missing folder", Folder("gone"), true}, {"folder without a database", empty, true},
      {"unfinished company", unfinished, true}, {"previous version", old, true},
      {"login refused", other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the hook of the case before, which could otherwise decide whether Acme opens.
    ShellCompanyHooks().LoginUser = nullptr;
    // Acme is opened first in each case, so the empty name and disabled modules checked below show
    // that the failed open cleared them.
    ASSERT_TRUE(OpenChosenCompany(main_.get(), "Acme", company_));
    ASSERT_EQ(ShownName(), "Acme");
    ASSERT_TRUE(ModulesEnabled());

    dialogs_.ClearLog();
    const bool login = c.login;
    ShellCompanyHooks().LoginUser = [login] { return login; };
    EXPECT_FALSE(OpenChosenCompany(main_.get(), c.name, c.folder));
    EXPECT_EQ(ShownName(), "");
    EXPECT_FALSE(ModulesEnabled());
    EXPECT_FALSE(main_->tblCompany->Active());
    EXPECT_FALSE(main_->mySession->Active());
    // A failed open shows one message, while a refused login ends without one.
    EXPECT_EQ(dialogs_.Messages().size(), c.login ? 1u : 0u);
  }
}

TEST_F(CompanyListTest, UnfinishedCompaniesAreNotListedButTheSampleCompanyIs) {
  const std::string half = Folder("half");
  std::filesystem::create_directory(half);
  std::ofstream(half + "/" + kUnfinishedCompanyFile);
  Ini().WriteString(kCompaniesSection, "Half", half);
  Ini().WriteString(kCompaniesSection, "Acme", company_);
  // The sample company points to the same unfinished folder as Half, so its different treatment
  // comes from the name alone.
  Ini().WriteString(kCompaniesSection, kSampleCompany, half);
  EXPECT_EQ(CompanyNames(), (std::vector<std::string>{"Acme", kSampleCompany}));

  // The ini entries stay as they are: removing the marker file is enough to bring Half back.
  std::filesystem::remove(half + "/" + kUnfinishedCompanyFile);
  EXPECT_EQ(CompanyNames(), (std::vector<std::string>{"Acme", "Half", kSampleCompany}));
}

}  // namespace
}  // namespace kt7
