#include "app/shell/welcome.h"

#include <fstream>

#include "app/shell/main_window.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

class WelcomeTest : public shelltest::ShellWindowTest {
 protected:
  TfrmWelcome* Make() {
    form_.reset(CreateForm<TfrmWelcome>(nullptr, nullptr));
    return form_.get();
  }
  std::unique_ptr<TfrmWelcome> form_;
};

TEST_F(WelcomeTest, OffersOnlyWhatExists) {
  const struct {
    bool database_window, open_and_login;
    bool sample, own, ok;
  } cases[] = {
      {false, false, false, false, false},
      {false, true, false, false, false},
      {true, false, false, true, true},
      {true, true, true, true, true},
  };
  for (const auto& c : cases) {
    ShellCompanyHooks() = CompanyHooks{};
    if (c.database_window) {
      ShellCompanyHooks().CompanyDatabase = [](const std::string&) { return mrCancel; };
    }
    if (c.open_and_login) {
      ShellCompanyHooks().OpenCompany = [](const std::string&, const std::string&) { return true; };
      ShellCompanyHooks().LoginUser = [] { return true; };
    }
    TfrmWelcome* w = Make();
    EXPECT_EQ(w->Caption(), "Welcome to KT7");
    EXPECT_EQ(w->lblProduct->Caption(), "KT7");
    EXPECT_EQ(w->lblVersion->Caption(), "Version 2008.5");
    EXPECT_EQ(w->rbSample->Enabled(), c.sample);
    EXPECT_EQ(w->rbOwnCompany->Enabled(), c.own);
    EXPECT_EQ(w->btnOK->Enabled(), c.ok);
    // The preselected choice is one that can be taken.
    if (c.ok) {
      EXPECT_TRUE(w->rbSample->Checked() ? c.sample : c.own);
    }
  }
  // Nothing offered: OK does nothing, Cancel has the focus and ends the
  // program.
  ShellCompanyHooks() = CompanyHooks{};
  TfrmWelcome* w = Make();
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  EXPECT_EQ(uitest::RunModal(w, [&] { uitest::PressKey(VK_RETURN); }), mrCancel);
}

TEST_F(WelcomeTest, SetUpMyOwnCompany) {
  std::vector<std::string> modes;
  TModalResult answer = mrCancel;
  int rebuilt = 0;
  ShellCompanyHooks().CompanyDatabase = [&](const std::string& mode) {
    modes.push_back(mode);
    return answer;
  };
  ShellCompanyHooks().BuildCompanyMenu = [&](TfrmKT7&) { ++rebuilt; };
  std::unique_ptr<TfrmKT7> main_window(CreateForm<TfrmKT7>(nullptr));
  rebuilt = 0;
  form_.reset(CreateForm<TfrmWelcome>(nullptr, main_window.get()));
  TfrmWelcome* w = form_.get();
  w->rbOwnCompany->SetChecked(true);
  // A company database window that is cancelled keeps the Welcome open.
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  EXPECT_EQ(rebuilt, 0);
  answer = mrOk;
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(modes, (std::vector<std::string>{"Add New Company", "Add New Company"}));
  EXPECT_EQ(rebuilt, 1);
  form_.reset();
}

TEST_F(WelcomeTest, LookAtTheSampleCompany) {
  std::vector<std::string> calls;
  bool open_ok = true, login_ok = true;
  CompanyHooks& hooks = ShellCompanyHooks();
  hooks.CompanyDatabase = [&](const std::string& mode) {
    calls.push_back("window " + mode);
    return mrOk;
  };
  hooks.OpenCompany = [&](const std::string& name, const std::string& folder) {
    calls.push_back("open " + name + " " + folder);
    return open_ok;
  };
  hooks.LoginUser = [&] {
    calls.push_back("login");
    return login_ok;
  };
  TfrmWelcome* w = Make();

  // No database in the sample folder yet: the company database window
  // creates it.
  Ini().WriteString("Companies", "Sample Data", Folder("Data"));
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(calls, std::vector<std::string>{"window Create Sample Data"});

  // A folder holding the company table is opened (the name's case on disk
  // does not matter) and the user logs in.
  std::filesystem::create_directories(Folder("Data"));
  std::ofstream(Folder("Data/Company.dat")) << "x";
  calls.clear();
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrOk);
  EXPECT_EQ(calls, (std::vector<std::string>{"open Sample Data " + Folder("Data"), "login"}));

  // A refused login keeps the Welcome open.
  login_ok = false;
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  open_ok = false;
  calls.clear();
  EXPECT_EQ(uitest::RunModal(w, [&] { w->btnOK->Click(); }), mrAbort);
  EXPECT_EQ(calls, std::vector<std::string>{"open Sample Data " + Folder("Data")});
}

}  // namespace
}  // namespace kt7
