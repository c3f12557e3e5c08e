// kt7: the program. Usage: kt7 [company folder] [private folder]
#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "app/inventory/inventory_commands.h"
#include "app/inventory/inventory_report_window.h"
#include "app/inventory/item_list.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/sales_windows.h"
#include "app/inventory/stock_browse_windows.h"
#include "app/ledger/budget_window.h"
#include "app/ledger/jvs_window.h"
#include "app/ledger/ledger_reports_window.h"
#include "app/payables/ap_cheques_window.h"
#include "app/payables/ap_invoices_window.h"
#include "app/payables/ap_reports_window.h"
#include "app/payables/bank_book_window.h"
#include "app/payables/payables_commands.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/ar_reports_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/job_windows.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/shell/program_start.h"
#include "platform/ui/application.h"

// Sets up the two application objects, registers the windows, then hands control to RunKT7, whose
// result becomes the exit code. Both objects are locals of main, so they outlive the whole run and
// are destroyed in reverse order, the Qt one last.
int main(int argc, char** argv) {
  kt7::TQtApplication qt_application(argc, argv);  // takes out the windowing system's options
  kt7::TApplication application;
  // Must follow the Qt object, which may have shortened argc and argv. The program's own name is
  // skipped: with two folders given argc is 3 and the list holds just those two. The min keeps the
  // range valid and empty should argc be 0.
  kt7::SetProgramArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  // Each module makes its windows known by component name, which switches on
  // the main window's commands that open them.
  kt7::RegisterLedgerWindows();
  kt7::RegisterLedgerReportWindows();
  kt7::RegisterGLBudgetWindows();
  kt7::RegisterInventoryWindows();
  kt7::RegisterItemListWindows();
  kt7::RegisterInventoryReceiptWindows();
  kt7::RegisterInventoryAdjustmentWindows();
  kt7::RegisterInventoryStockWindows();
  kt7::RegisterInventoryReportWindows();
  kt7::RegisterSalesWindows();
  kt7::RegisterCustomerWindows();
  kt7::RegisterJobWindows();
  kt7::RegisterARInvoiceWindows();
  kt7::RegisterARInvoiceListWindows();
  kt7::RegisterARPaymentWindows();
  kt7::RegisterARReportWindows();
  kt7::RegisterPayablesWindows();
  kt7::RegisterAPInvoiceWindows();
  kt7::RegisterAPChequeWindows();
  kt7::RegisterBankWindows();
  kt7::RegisterPayablesReportWindows();
  kt7::InstallSampleDataHook();
  // Comes after all the registrations, since the main window's commands depend on them.
  return kt7::RunKT7();
}
