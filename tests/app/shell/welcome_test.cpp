/*
 * Tests the Welcome window against stub company hooks: which choices it enables, and what OK does
 * for an own company and for the sample company. The hooks are shared state that the window
 * consults, so each test sets them before it builds the window. OK is clicked inside RunModal, and
 * a handler queued with WhenModal answers the company database window that the click opens. The
 * stubs append to a list of calls, so comparing that list checks both which hooks ran and their
 * order.
 */
#include "app/shell/welcome.h"

#include <algorithm>
#include <fstream>

#include "app/shell/company_database.h"
#include "app/shell/main_window.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

class WelcomeTest : public shelltest::ShellWindowTest {
 protected:
  // The Welcome form is created with a pointer to the main window, so it is freed first. Both
  // windows go before the base fixture is torn down.
  void TearDown() override {
    form_.reset();
    main_.reset();
    ShellWindowTest::TearDown();
  }
  // Replaces any earlier form, so a pointer from a previous call is dead afterwards; form_ keeps
  // ownership of the one returned. The main window is built at the first request and then reused
  // by later calls.
  TfrmWelcome* Make(bool with_main_window = false) {
    form_.reset();
    if (with_main_window && main_ == nullptr) main_.reset(CreateForm<TfrmKT7>(nullptr));
    form_.reset(CreateForm<TfrmWelcome>(nullptr, main_.get()));
    return form_.get();
  }
  std::unique_ptr<TfrmKT7> main_;
  std::unique_ptr<TfrmWelcome> form_;
};

TEST_F(WelcomeTest, OffersOnlyWhatExists) {
  // The expected columns follow one rule: own needs open and create, while sample needs open plus
  // either an existing database or both create and sample_data. Row four has open and sample_db
  // alone, which gives sample but not own; row five has open and create, which gives own but not
  // sample.
  const struct {
    bool open, create, sample_data, sample_db;
    bool sample, own;
  } cases[] = {
      {false, false, false, false, false, false}, {false, true, true, true, false, false},
      {true, false, false, false, false, false},  {true, false, false, true, true, false},
      {true, true, false, false, false, true},    {true, true, true, false, true, true},
  };
  Ini().WriteString("Companies", "Sample Data", Folder("Data"));
  std::filesystem::create_directories(Folder("Data"));
  for (const auto& c : cases) {
    // Hooks outlive a row, so they are cleared first; otherwise an OpenCompany set by one row
    // would still be offered in the next.
    ShellCompanyHooks() = CompanyHooks{};
    CompanyHooks& hooks = ShellCompanyHooks();
    if (c.open) hooks.OpenCompany = [](const std::string&, const std::string&) { return true; };
    if (c.create) hooks.CreateAllTables = [] {};
    if (c.sample_data) hooks.CreateSampleData = [] {};
    // Row two leaves this file behind and row three needs it absent. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(Folder("Data/COMPANY.dat"));
    if (c.sample_db) std::ofstream(Folder("Data/COMPANY.dat")) << "x";
    TfrmWelcome* w = Make();
    EXPECT_EQ(w->Caption(), "Welcome to KT7");
    EXPECT_EQ(w->lblProduct->Caption(), "KT7");
    EXPECT_EQ(w->lblVersion->Caption(), "Version 2008.5");
    EXPECT_EQ(w->rbSample->Enabled(), c.sample);
    EXPECT_EQ(w->rbOwnCompany->Enabled(), c.own);
    EXPECT_EQ(w->btnOK->Enabled(), c.sample || c.own);
    // The preselected choice is one that can be taken.
    if (c.sample || c.own) {
      // With one choice allowed, the checked button must be that one; with both allowed, either
      // passes.
      EXPECT_TRUE(w->rbSample->Checked() ? c.sample : c.own);
    }
  }
  // Nothing offered: OK does nothing, Cancel has the focus and ends the
  // program.
  ShellCompanyHooks() = CompanyHooks{};
  TfrmWelcome* w = Make();
  // RunModal gives mrAbort here when the action leaves the window open, as opposed to a result set
  // by a button.
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  EXPECT_EQ(uitest::RunModal(w, [&] { uitest::PressKey(VK_RETURN); }), mrCancel);
}

TEST_F(WelcomeTest, SetUpMyOwnCompany) {
  std::vector<std::string> calls;
  CompanyHooks& hooks = ShellCompanyHooks();
  hooks.OpenCompany = [&](const std::string& name, const std::string& folder) {
    calls.push_back("open " + name + " " + folder);
    return true;
  };
  // The main window does not exist yet when this hook is stored. The lambda reads main_ only when
  // called, which is after Make(true).
  hooks.CreateAllTables = [&] {
    // The database component keeps the engine's "\\" delimiters.
    std::string directory = main_->myDatabase->Directory();
    std::replace(directory.begin(), directory.end(), '\\', '/');
    calls.push_back("create " + directory);
  };
  TfrmWelcome* w = Make(true);
  w->rbOwnCompany->SetChecked(true);

  // A company database window that is cancelled keeps the Welcome open.
  auto seen = std::make_shared<bool>(false);
  // Queued before OK is clicked, because the click does not return until the inner window has
  // closed. The shared flag shows that the handler really ran.
  WhenModal(
      "frmCompanyDatabase",
      [](TForm* f) { static_cast<TfrmCompanyDatabase*>(f)->btnCancel->Click(); }, seen);
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(calls.empty());

  // A new company: created in the first free numbered Data folder, opened,
  // and listed in the Companies submenu.
  std::string caption;
  WhenModal(
      "frmCompanyDatabase",
      [&](TForm* f) {
        auto* db = static_cast<TfrmCompanyDatabase*>(f);
        caption = db->Caption();
        db->editCompanyName->SetText("Acme");
        db->btnOK->Click();
      },
      seen);
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(caption, "Add New Company");
  const std::string folder = DataFolder() + "1";
  // The tables must exist before the company is opened, and both steps must use the same folder.
  EXPECT_EQ(calls, (std::vector<std::string>{"create " + folder, "open Acme " + folder}));
  // Stops the test on a wrong count, so the index below cannot run past the end.
  ASSERT_EQ(main_->CompanyMenuItems.size(), 2u);
  EXPECT_EQ(main_->CompanyMenuItems[0]->Caption(), "Acme");
}

TEST_F(WelcomeTest, LookAtTheSampleCompany) {
  std::vector<std::string> calls;
  // Captured by reference, so changing a flag later changes the hook's answer without installing
  // it again.
  bool open_ok = true, login_ok = true;
  CompanyHooks& hooks = ShellCompanyHooks();
  hooks.OpenCompany = [&](const std::string& name, const std::string& folder) {
    calls.push_back("open " + name + " " + folder);
    return open_ok;
  };
  hooks.LoginUser = [&] {
    calls.push_back("login");
    return login_ok;
  };
  hooks.CreateAllTables = [&] { calls.push_back("create"); };
  hooks.CreateSampleData = [&] { calls.push_back("sample data"); };
  TfrmWelcome* w = Make(true);

  // No database in the sample folder yet: the company database window
  // creates it in the program's Data folder, without a login.
  auto seen = std::make_shared<bool>(false);
  std::string caption, name;
  bool fixed = false;
  WhenModal(
      "frmCompanyDatabase",
      [&](TForm* f) {
        auto* db = static_cast<TfrmCompanyDatabase*>(f);
        caption = db->Caption();
        name = db->editCompanyName->Text();
        // The sample company's name is fixed: it can be neither edited nor reached with Tab.
        fixed = db->editCompanyName->ReadOnly() && !db->editCompanyName->TabStop();
        db->btnOK->Click();
      },
      seen);
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(caption, "Create Sample Data");
  EXPECT_EQ(name, "Sample Data");
  EXPECT_TRUE(fixed);
  // Sample data goes in last, once the company is open. Comparing the whole list also proves that
  // no login took place.
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "open Sample Data " + DataFolder(),
                                             "sample data"}));

  // A folder holding the company table is opened (the name's case on disk
  // does not matter) and the user logs in.
  Ini().WriteString("Companies", "Sample Data", Folder("Data"));
  std::filesystem::create_directories(Folder("Data"));
  std::ofstream(Folder("Data/Company.dat")) << "x";
  calls.clear();
  // The same window is run again after the setting and file changed, so OK has to look at the
  // folder when clicked, not when the window was built.
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(calls, (std::vector<std::string>{"open Sample Data " + Folder("Data"), "login"}));

  // A refused login or a failed open keeps the Welcome open.
  login_ok = false;
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  open_ok = false;
  calls.clear();
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  // The list ends after the open: a failed open must not go on to the login.
  EXPECT_EQ(calls, std::vector<std::string>{"open Sample Data " + Folder("Data")});
}

}  // namespace
}  // namespace kt7
