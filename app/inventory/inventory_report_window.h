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
#include "app/shell/report_chooser_window.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmInvReports : public TReportChooserForm {
 public:
  explicit TfrmInvReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReports"; }

  TLabel* lblPeriod;
  TEdit* editGLPeriod;
  TEdit* editGLYear;
  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TLabel* lblItemType;
  TDBLookupComboBox* cboItemType;

  int ReportPeriod = 1;
  int ReportYear = 2000;
  int SelectedWarehouseID() const;
  int SelectedItemTypeID() const;

  void FormShow(TObject* Sender);
  void editGLPeriodEnter(TObject* Sender);
  void editGLPeriodExit(TObject* Sender);
  void editGLYearEnter(TObject* Sender);
  void editGLYearExit(TObject* Sender);

  TInvReport Chosen() const;
  // The chosen report with the options written into it, opened, not
  // previewed.
  std::unique_ptr<TrptInventoryReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The box with the focus read; a dropped-down list closed.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }

 private:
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
