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
};

}  // namespace kt7::ledgertest
