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

#include "app/inventory/sales_reports.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmSalesReports : public TForm {
 public:
  explicit TfrmSalesReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesReports"; }

  TPanel* PanelReports;
  TStringGrid* lboReports;
  TPanel* PanelOptions;
  TLabel* lblReportTitle;
  TLabel* lblPeriod;
  TEdit* editGLPeriod;
  TEdit* editGLYear;
  TLabel* lblSalesman;
  TDBLookupComboBox* cboSalesman;
  TLabel* lblCustomer;
  TDBLookupComboBox* cboCustomer;
  TLabel* lblItemType;
  TDBLookupComboBox* cboItemType;
  TLabel* lblItem;
  TDBLookupComboBox* cboItem;
  TButton* btnBack;
  TButton* btnNext;
  TButton* btnCancel;

  int ReportPeriod = 1;
  int ReportYear = 2000;

  void FormShow(TObject* Sender);
  void btnNextClick(TObject* Sender);
  void btnBackClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void editGLPeriodEnter(TObject* Sender);
  void editGLPeriodExit(TObject* Sender);
  void editGLYearEnter(TObject* Sender);
  void editGLYearExit(TObject* Sender);

  TSalesReport Chosen() const;
  bool OptionsShown() const { return PanelOptions->Visible(); }
  // The chosen report with the selection written into it, opened, not
  // previewed.
  std::unique_ptr<TReport> MakeReport();
  // Takes the report that Preview would show (and frees it); unset, a
  // preview window shows it.
  std::function<void(TReport*)> OnPreviewReport;

 private:
  void ShowReportsPage();
  void ShowOptionsPage();
  void ReadPeriodBox();
  void ReadYearBox();
};

// Registers the sales report window, the sales history window and its
// filter dialog with the window registry.
void RegisterSalesWindows();

}  // namespace kt7
