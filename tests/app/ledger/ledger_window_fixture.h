// Fixture of the ledger's window tests: the ledger fixture with the
// offscreen application and the scripted dialogs installed over it. The
// windows a test leaves to the application (searches and lists found or
// made by name) are closed after it and the window classes it registered
// are unregistered, so that no test finds another's window on a company
// that is gone.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../../platform/ui/ui_driver.h"
#include "app/shell/window_registry.h"
#include "ledger_fixture.h"
#include "platform/ui/application.h"

namespace kt7::ledgertest {

class LedgerWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    InstallDialogService(&dialogs_);
    LedgerTest::SetUp();
    registered_before_ = RegisteredWindowClasses();
  }
  void TearDown() override {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      if (i < Application->FormCount() && Application->Forms(i)->Owner() == Application)
        delete Application->Forms(i);
    }
    for (const std::string& name : RegisteredWindowClasses()) {
      if (!std::binary_search(registered_before_.begin(), registered_before_.end(), name))
        UnregisterWindowClass(name);
    }
    LedgerTest::TearDown();
  }

  // The company row with `year` as its fiscal year, which the filters'
  // year boxes start from.
  void AddCompanyWithFiscalYear(int year) {
    TMOVARITable* company = Table("Company");
    company->Open();
    company->Append();
    company->FieldByName("CompanyName")->SetAsString("F");
    company->FieldByName("FiscalYear")->SetAsInteger(year);
    company->Post();
    company->Close();
  }

 private:
  std::vector<std::string> registered_before_;  // in name order
};

}  // namespace kt7::ledgertest
