// The stock browsers: TfrmInvHistory ("frmInvHistory", "Inventory
// History"), the posted stock movements newest first, with its filter
// dialog TfrmInvHistoryFilter, the source document of a row, the export and
// the printout TrptInvHistory; and TfrmInvTotals ("frmInvTotals",
// "Inventory Totals"), the quantity on hand per item and warehouse, with its
// filter dialog TfrmInvTotalsFilter, the history of a row, the item find
// and the printout TrptInvTotals. Neither writes a table. The rules live in
// stock_browse_rules.h.
//
// The browsers are made once and hidden when closed; the filter dialogs are
// made once and keep their choices. Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/module_windows.h"
#include "app/shell/setup_reports.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

inline constexpr char kInvHistoryWindow[] = "frmInvHistory";
inline constexpr char kInvHistoryFilterWindow[] = "frmInvHistoryFilter";
inline constexpr char kInvTotalsWindow[] = "frmInvTotals";
inline constexpr char kInvTotalsFilterWindow[] = "frmInvTotalsFilter";

// The fields, formats, calculated and looked-up names of a history table
// (the browser's and the printout's).
void SetUpInvHistoryTable(TMOVARITable* table);

class TfrmInvHistory : public TForm, public TTableListWindow {
 public:
  explicit TfrmInvHistory(TComponent* owner);
  ~TfrmInvHistory() override;
  std::string ClassName() const override { return "TfrmInvHistory"; }

  TMOVARITable* tblIHist;
  TDataSource* dsIHist;
  TMainMenu* MainMenu1;
  TMenuItem* mnuPrint;
  TMenuItem* mnuExport;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSource;
  TMenuItem* mnuRefresh;
  TPopupMenu* PopupMenu1;  // "Source"
  TPanel* Panel1;
  TSpeedButton* btnFilter;
  TDBGrid* DBGrid1;

  TDataSet* ListTable() override { return tblIHist; }
  TMenuItem* FilterItem() override { return mnuFilter; }

  // First row; caption with " (Filtered)" while the Filter item is ticked.
  void FormShow(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  // Opens the adjustment, invoice or receipt behind the row; a document
  // gone gives the "Source not found" information box.
  void mnuSourceClick(TObject* Sender);
  // The save dialog, then the rows shown, as the list export writes them.
  void mnuExportClick(TObject* Sender);
  // Writes the rows shown to `file_name` (tab for ".xls", else comma).
  void ExportTo(const std::string& file_name);
  void mnuPrintClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  // Filters on `filter_text` (empty: off) and ticks the Filter item.
  void ApplyFilter(const std::string& filter_text);
};

// The item and warehouse choice both stock filter dialogs start with: the
// item number box, the item lookup (by description) and the warehouse
// lookup. Leaving the number box chooses the item it names, or raises
// "Item no. '<text>' not found" with the lookup cleared; picking an item
// writes its number into the box; Delete in a lookup empties it.
class TStockItemFilterForm : public TForm, public TFilterWindow {
 public:
  TEdit* editItem;  // the item number
  TDBLookupComboBox* cboItem;
  TDBLookupComboBox* cboWarehouse;

  int32_t SelectedItemID() const;
  void SetSelectedItemID(int32_t item_id);
  int32_t SelectedWarehouseID() const;
  void SetSelectedWarehouseID(int32_t warehouse_id);
  // Reset, then `item_id` chosen with `item_no` in the number box, as a
  // browser opened on one item starts. A reset that fails leaves the other
  // choices as they were; the item is still chosen.
  void StartOnItem(int32_t item_id, const std::string& item_no);

 protected:
  TStockItemFilterForm(TComponent* owner, const char* name, const char* caption);
  // OK's first step: a typed number without a chosen item is checked.
  void CheckTypedItem();
};

class TfrmInvHistoryFilter : public TStockItemFilterForm {
 public:
  explicit TfrmInvHistoryFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvHistoryFilter"; }

  TComboBox* cboTransType;  // "Adjustments", "Sales", "PO Receipts"
  TCheckBox* chkYearAll;
  TEdit* editYear;
  TUpDown* UpDownYear;  // 0 to 2050
  TCheckBox* chkPeriodAll;
  TEdit* editPeriod;
  TUpDown* UpDownPeriod;  // 1 to 12
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnResetClick(TObject* Sender) override;

 private:
  struct TSaved {
    Variant item, warehouse;
    std::string number, year, period;
    int type = -1;
    bool all_years = true, all_periods = true;
  };
  TSaved saved_;
};

class TfrmInvTotals : public TForm {
 public:
  explicit TfrmInvTotals(TComponent* owner);
  ~TfrmInvTotals() override;
  std::string ClassName() const override { return "TfrmInvTotals"; }

  TMOVARIQuery* qryIBalance;
  TDataSource* dsIBalance;
  TMainMenu* MainMenu1;
  TMenuItem* mnuPrint;
  TMenuItem* mnuFind;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortItemNo;
  TMenuItem* mnuSortDescription;
  TMenuItem* mnuHistory;
  TMenuItem* mnuRefresh;
  TPopupMenu* PopupMenu1;  // "History"
  TPanel* Panel1;
  TSpeedButton* btnFilter;
  TSpeedButton* btnFind;
  TSpeedButton* btnHistory;
  TDBGrid* DBGrid1;

  // First row; caption with " (Filtered)" while the Filter item is ticked.
  void FormShow(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  // Reopens the query with `selection` on its fifth line; ticks the Filter
  // item when it is not empty.
  void SetSelection(const std::string& selection);
  void SortBy(bool by_description);
  // The history of the row's item in the row's warehouse.
  void mnuHistoryClick(TObject* Sender);
  // The item search ("Find Item"), opened by Find (`key` 0) or a character
  // typed in the grid; then LocateFound on the chosen item.
  void FindItem(char key);
  // The item's first row, or "'<no>: <description>' not found in list".
  void LocateFound(int32_t item_id);
  void mnuPrintClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);

 private:
  bool by_description_ = false;
};

class TfrmInvTotalsFilter : public TStockItemFilterForm {
 public:
  explicit TfrmInvTotalsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvTotalsFilter"; }

  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnResetClick(TObject* Sender) override;

 private:
  Variant saved_item_, saved_warehouse_;
};

// The printed history: the browser's rows (its filter), newest first,
// landscape.
class TrptInvHistory : public TrptSetupList {
 public:
  TrptInvHistory(TComponent* owner, const std::string& filter);
  std::string ClassName() const override { return "TrptInvHistory"; }
};

// The printed totals: the browser's six query lines.
class TrptInvTotals : public TrptSetupList {
 public:
  TrptInvTotals(TComponent* owner, const std::vector<std::string>& sql);
  std::string ClassName() const override { return "TrptInvTotals"; }
};

// Shows the item search as "Find Item" over `over`, limited to
// `base_filter` (empty: every item), in description order on its first row,
// with `key` (0: none) as the opening key. The chosen ItemID, or nothing
// when the search was not closed with OK.
std::optional<int32_t> FindItemThroughSearch(TForm* over, const std::string& base_filter, char key);

// Opens the history browser on one item (and, with `warehouse_id` above 0,
// one warehouse): asks the right "InvHistory", resets the filter dialog and
// sets its item and warehouse, filters the table, shows the browser.
void ShowInvHistoryOf(int32_t item_id, const std::string& item_no, int32_t warehouse_id);
// Opens the totals browser on one item: asks the right "InvTotals", resets
// the filter dialog and sets its item, selects the item's rows, shows it.
void ShowInvTotalsOf(int32_t item_id, const std::string& item_no);

// Registers "frmInvHistory", "frmInvHistoryFilter", "frmInvTotals" and
// "frmInvTotalsFilter" with the window registry.
void RegisterInventoryStockWindows();

}  // namespace kt7
