// The first start on the sample company, as the window tests drive it: the
// Welcome window answered with the sample, and the moment the main window
// is up on it.
#pragma once

#include <memory>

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

}  // namespace kt7::testsupport
