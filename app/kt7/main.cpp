// kt7: the program. Usage: kt7 [company folder] [private folder]
#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "app/inventory/inventory_commands.h"
#include "app/ledger/jvs_window.h"
#include "app/ledger/ledger_reports_window.h"
#include "app/payables/payables_commands.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/job_windows.h"
#include "app/shell/program_start.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  QApplication qt_application(argc, argv);  // takes out the windowing system's options
  kt7::TApplication application;
  kt7::SetProgramArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  // Each module makes its windows known by component name, which switches on
  // the main window's commands that open them.
  kt7::RegisterLedgerWindows();
  kt7::RegisterLedgerReportWindows();
  kt7::RegisterInventoryWindows();
  kt7::RegisterCustomerWindows();
  kt7::RegisterJobWindows();
  kt7::RegisterARPaymentWindows();
  kt7::RegisterPayablesWindows();
  return kt7::RunKT7();
}
