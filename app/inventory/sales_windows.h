// TfrmSalesReports ("frmSalesReports", "Sales Reports"): the window the nine
// sales reports are run from. Its first page lists them; the second takes
// the ledger period and year and the selections the chosen report offers
// (salesman, customer, item type, item) and previews a new report object.
//
// Made once by the main window's command, hidden by Cancel; every show
// starts on the first page with empty lookups and the company's default
// period. Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/inventory/inventory_report_window.h"
#include "app/inventory/sales_reports.h"
#include "app/shell/report_chooser_window.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmSalesReports : public TInvPeriodChooserForm {
 public:
  explicit TfrmSalesReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesReports"; }

  TLabel* lblSalesman;
  TDBLookupComboBox* cboSalesman;
  TLabel* lblCustomer;
  TDBLookupComboBox* cboCustomer;
  TLabel* lblItemType;
  TDBLookupComboBox* cboItemType;
  TLabel* lblItem;
  TDBLookupComboBox* cboItem;

  void FormShow(TObject* Sender);

  TSalesReport Chosen() const;
  // The chosen report with the selection written into it, opened, not
  // previewed.
  std::unique_ptr<TReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The box with the focus read; a dropped-down list closed.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }
};

// Registers the sales report window, the sales history window and its
// filter dialog with the window registry.
void RegisterSalesWindows();

}  // namespace kt7
