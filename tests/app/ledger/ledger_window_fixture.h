// Fixture of the ledger's window tests: the ledger fixture with the
// offscreen application and the scripted dialogs installed over it.
#pragma once

#include "../../platform/ui/ui_driver.h"
#include "ledger_fixture.h"
#include "platform/ui/application.h"

namespace kt7::ledgertest {

class LedgerWindowTest : public LedgerTest {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    InstallDialogService(&dialogs_);
    LedgerTest::SetUp();
  }
};

}  // namespace kt7::ledgertest
