// TfrmInvReports ("frmInvReports", "Inventory Reports"): the window the
// twelve inventory reports are run from. Its first page lists them; the
// second takes the options the chosen report offers (a ledger period, a
// warehouse, an item type) and previews a new report object.
//
// Made once by the main window's command, hidden by Cancel; every show
// starts on the first page with empty lookups and the company's default
// period. Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/inventory/inventory_report_base.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmInvReports : public TForm {
 public:
  explicit TfrmInvReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReports"; }

  TPanel* PanelReports;
  TStringGrid* lboReports;
  TPanel* PanelOptions;
  TLabel* lblReportTitle;
  TLabel* lblPeriod;
  TEdit* editGLPeriod;
  TEdit* editGLYear;
  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TLabel* lblItemType;
  TDBLookupComboBox* cboItemType;
  TButton* btnBack;
  TButton* btnNext;
  TButton* btnCancel;

  int ReportPeriod = 1;
  int ReportYear = 2000;
  int SelectedWarehouseID() const;
  int SelectedItemTypeID() const;

  void FormShow(TObject* Sender);
  // To the options page; there, the preview.
  void btnNextClick(TObject* Sender);
  void btnBackClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void editGLPeriodEnter(TObject* Sender);
  void editGLPeriodExit(TObject* Sender);
  void editGLYearEnter(TObject* Sender);
  void editGLYearExit(TObject* Sender);

  TInvReport Chosen() const;
  bool OptionsShown() const { return PanelOptions->Visible(); }
  // The chosen report with the options written into it, opened, not
  // previewed.
  std::unique_ptr<TrptInventoryReport> MakeReport();
  // Takes the report that Preview would show (and frees it); unset, a
  // preview window shows it.
  std::function<void(TReport*)> OnPreviewReport;

 private:
  void ShowReportsPage();
  void ShowOptionsPage();
  void ReadPeriodBox();
  void ReadYearBox();
};

// Shared by the report windows of the inventory module:
// A lookup list still dropped down closes, taking the entry under the cursor.
void CloseUpLookup(TDBLookupComboBox* box);
// An integer of the company's settings row; 0 when unset or not open.
int CompanyDefaultInt(const char* field);
// The period box read on leaving it or on Preview: text that is no whole
// number first shows "0"; a refused value focuses the box, selects its
// text and raises.
int ReadReportPeriodBox(TEdit* box);
// The two-digit year box, alike.
int ReadReportYearBox(TEdit* box);

// Registers "frmInvReports" with the window registry.
void RegisterInventoryReportWindows();

}  // namespace kt7
