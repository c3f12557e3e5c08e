// The sample fill as the shell calls it: on the main window's company table,
// closing the company through the shell's own hook when the fill fails.
#include "app/sampledata/sample_data_hook.h"

#include "app/sampledata/create_sample_data.h"
#include "app/shell/company_hooks.h"
#include "app/shell/main_window.h"

namespace kt7 {

void InstallSampleDataHook() {
  ShellCompanyHooks().CreateSampleData = [] {
    TSampleDataLinks links;
    if (frmKT7 != nullptr) links.CompanyTable = frmKT7->tblCompany;
    links.CloseCompany = [] {
      const CompanyHooks& hooks = ShellCompanyHooks();
      if (hooks.CloseCompany) hooks.CloseCompany();
    };
    CreateSampleData(links);
  };
}

}  // namespace kt7
