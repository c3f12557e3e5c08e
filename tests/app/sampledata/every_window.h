// Registers every module's windows as the program does at start, so a test
// can open any window the main window's commands name.
#pragma once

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

namespace kt7::testsupport {

// Written inline because the body sits in a header: without it, two test files of one program that
// include this would define the function twice and fail to link. The list is kept by hand, so a
// module with a new register function needs its own line here. Call it before RunKT7, as the
// Pack/Repair test does, so that the windows are registered by the time the commands are clicked.
inline void RegisterEveryWindow() {
  RegisterLedgerWindows();
  RegisterLedgerReportWindows();
  RegisterGLBudgetWindows();
  RegisterInventoryWindows();
  RegisterItemListWindows();
  RegisterInventoryReceiptWindows();
  RegisterInventoryAdjustmentWindows();
  RegisterInventoryStockWindows();
  RegisterInventoryReportWindows();
  RegisterSalesWindows();
  RegisterCustomerWindows();
  RegisterJobWindows();
  RegisterARInvoiceWindows();
  RegisterARInvoiceListWindows();
  RegisterARPaymentWindows();
  RegisterARReportWindows();
  // The payables group follows ledger, inventory and receivables; bank windows count as payables
  // here, since their header lies in that module.
  RegisterPayablesWindows();
  RegisterAPInvoiceWindows();
  RegisterAPChequeWindows();
  RegisterBankWindows();
  RegisterPayablesReportWindows();
}

}  // namespace kt7::testsupport
