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

// What the inventory and sales report windows share: the ledger period row
// of their options page (a period box and a two-digit year box), its
// default on every show, and reading it on leaving a box or on Preview.
class TInvPeriodChooserForm : public TReportChooserForm {
 public:
  TLabel* lblPeriod = nullptr;
  TEdit* editGLPeriod = nullptr;
  TEdit* editGLYear = nullptr;

  int ReportPeriod = 1;
  int ReportYear = 2000;

  void editGLPeriodEnter(TObject* Sender);
  void editGLPeriodExit(TObject* Sender);
  void editGLYearEnter(TObject* Sender);
  void editGLYearExit(TObject* Sender);

 protected:
  explicit TInvPeriodChooserForm(TComponent* owner) : TReportChooserForm(owner) {}

  // The label and the two boxes on PanelOptions (placed later by the
  // member's layout), with their handlers. Requires: PanelOptions.
  void AddPeriodRow();
  // The company's default period and year, else today's, into the boxes.
  void ResetPeriod();
  // The period or year box with the focus read, as leaving it would; a
  // refused value raises.
  void ReadFocusedPeriodBox();

 private:
  void ReadPeriodBox();
  void ReadYearBox();
};

class TfrmInvReports : public TInvPeriodChooserForm {
 public:
  explicit TfrmInvReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReports"; }

  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TLabel* lblItemType;
  TDBLookupComboBox* cboItemType;

  int SelectedWarehouseID() const;
  int SelectedItemTypeID() const;

  void FormShow(TObject* Sender);

  TInvReport Chosen() const;
  // The chosen report with the options written into it, opened, not
  // previewed.
  std::unique_ptr<TrptInventoryReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The box with the focus read; a dropped-down list closed.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }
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
