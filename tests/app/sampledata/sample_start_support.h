// The first start on the sample company, as the window tests drive it: the
// Welcome window answered with the sample, and the moment the main window
// is up on it.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "../shell/shell_window_support.h"
#include "app/shell/company_database.h"
#include "app/shell/main_window.h"
#include "app/shell/welcome.h"

namespace kt7::testsupport {

// Answers the Welcome window with "the sample company" and its company
// database window with OK, which makes the sample.
inline void MakeSampleAtWelcome() {
  shelltest::WhenModal(
      "frmWelcome",
      [](TForm* f) {
        auto* welcome = static_cast<TfrmWelcome*>(f);
        welcome->rbSample->SetChecked(true);
        shelltest::WhenModal(
            "frmCompanyDatabase",
            [](TForm* db) { static_cast<TfrmCompanyDatabase*>(db)->btnOK->Click(); },
            std::make_shared<bool>(false));
        welcome->btnOK->Click();
      },
      std::make_shared<bool>(false));
}

// True once the main window shows and the first start's windows are gone.
inline bool MainWindowReady() {
  return frmKT7 != nullptr && frmKT7->Visible() && Application->FindForm("frmWelcome") == nullptr &&
         Application->FindForm("frmCompanyDatabase") == nullptr;
}

// Runs `action` on the main window once it is ready (checked every 5 ms, at
// most `polls` times), then exits through File > Exit so that RunKT7()
// returns. Call before RunKT7(). Where the main window never became ready
// the action is skipped and the program still exits if it can.
inline void WhenMainWindowReady(std::function<void(TfrmKT7*)> action, int polls = 2000) {
  auto step = std::make_shared<std::function<void()>>();
  auto tried = std::make_shared<int>(0);
  *step = [step, tried, polls, action = std::move(action)] {
    const bool ready = MainWindowReady();
    if (!ready && ++*tried < polls) {
      QTimer::singleShot(5, [step] { (*step)(); });
      return;
    }
    if (ready) action(frmKT7);
    if (frmKT7 != nullptr) frmKT7->mnuExit->Click();
    *step = nullptr;
  };
  QTimer::singleShot(0, [step] { (*step)(); });
}

}  // namespace kt7::testsupport
