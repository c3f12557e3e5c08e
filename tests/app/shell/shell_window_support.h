// The fixture of the tests of the program's start and its main window:
// a fresh base folder (KT7_HOME) per test, the scripted dialogs, empty
// company hooks, no command-line arguments and a 96 dpi screen. Window
// classes a test registers are unregistered after it, so that no test sees
// another's (a command's button is enabled only for a registered window).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/ui/ui_driver.h"
#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/program_start.h"
#include "app/shell/welcome.h"
#include "app/shell/window_registry.h"
#include "platform/core/app_paths.h"
#include "platform/core/dialogs.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7::shelltest {

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    char pattern[] = "/tmp/kt7-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("KT7_HOME", home_.c_str(), 1);
    ShellCompanyHooks() = CompanyHooks{};
    SetProgramArguments({});
    Screen()->SetPixelsPerInch(96);
    registered_before_ = RegisteredWindowClasses();
  }
  void TearDown() override {
    for (const std::string& name : RegisteredWindowClasses()) {
      if (!std::binary_search(registered_before_.begin(), registered_before_.end(), name))
        UnregisterWindowClass(name);
    }
    ShellCompanyHooks() = CompanyHooks{};
    SetProgramArguments({});
    Screen()->SetPixelsPerInch(0);
    ::unsetenv("KT7_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  IniFile Ini() const { return IniFile(IniFileName()); }
  std::string Folder(const std::string& name) const { return home_ + "/" + name; }

  std::string home_;
  ScriptedDialogs dialogs_;

 private:
  std::vector<std::string> registered_before_;  // in name order
};

// Acts on the window named `name` once it is up modally, at most once.
// Gives up after a few seconds by closing the application's main window, so
// that a faulty test fails instead of hanging. `*seen` tells whether the
// window came.
inline void WhenModal(const std::string& name, std::function<void(TForm*)> action,
                      std::shared_ptr<bool> seen) {
  auto polls = std::make_shared<int>(0);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [name, action, seen, polls, poll] {
    TForm* form = Application->FindForm(name);
    if (form != nullptr && form->Modal() && form->Widget()->isVisible()) {
      *seen = true;
      action(form);
      *poll = nullptr;
      return;
    }
    if (++*polls > 1000) {
      if (TForm* main = Application->MainForm()) {
        main->OnCloseQuery = nullptr;
        main->OnClose = nullptr;
        main->Close();
      }
      *poll = nullptr;
      return;
    }
    QTimer::singleShot(5, [poll] {
      if (*poll) (*poll)();
    });
  };
  QTimer::singleShot(0, [poll] {
    if (*poll) (*poll)();
  });
}

// At the Welcome window, picks "my own company" (which must be offered) and,
// in the company database window that comes up over it, enters only the
// company's name and confirms (the folder stays the suggested one). `*seen`
// tells whether the Welcome window came.
inline void AddOwnCompanyAtWelcome(const std::string& company, std::shared_ptr<bool> seen) {
  WhenModal(
      "frmWelcome",
      [company](TForm* f) {
        auto* welcome = static_cast<TfrmWelcome*>(f);
        EXPECT_TRUE(welcome->rbOwnCompany->Enabled());
        welcome->rbOwnCompany->SetChecked(true);
        WhenModal(
            "frmCompanyDatabase",
            [company](TForm* db) {
              static_cast<TfrmCompanyDatabase*>(db)->editCompanyName->SetText(company);
              static_cast<TfrmCompanyDatabase*>(db)->btnOK->Click();
            },
            std::make_shared<bool>(false));
        welcome->btnOK->Click();
      },
      std::move(seen));
}

// After a test ended the program's message loop, lets the next test run
// windows again: runs the loop once more (no main form is left) and stops it
// with the loop's own exit, which clears the end mark.
inline void RestartMessageLoop() {
  ASSERT_EQ(Application->MainForm(), nullptr);
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  Application->Run();
  ASSERT_FALSE(Application->Terminated());
}

}  // namespace kt7::shelltest
