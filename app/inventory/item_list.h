// TfrmItems ("frmItems", "Items"): the list of items on the set-up list
// base, with New, Edit and Copy through the item editor (item.h), Delete
// refused for an item with stock history or on an invoice line, Find
// through the item search pop-up, the sort by number or description, the
// item's stock totals and history (stock_browse_windows.h), its filter
// dialog TfrmItemsFilter ("frmItemsFilter") and the printout TrptItems.
//
// Made once by its command, hidden when closed. Threads: the main thread
// only.
#pragma once

#include <string>

#include "app/inventory/item.h"
#include "app/inventory/receipt_rules.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kItemsFilterWindow[] = "frmItemsFilter";

// The list's filter: "(ItemTypeID = n)" for a type above 0, then
// "(Suspended = true)" or "(Suspended = false)" unless All.
std::string ItemsFilterText(int32_t item_type_id, TPostedChoice suspended);

// Why the item cannot be deleted: "Inventory History data (posted
// transactions) exists for this item" when `history` (IHist on "ItemID")
// names it, else "Invoice(s) exist for this item" when `invoice_lines`
// (ARInvDet on "ItemID") does; empty when neither. Each table is re-read
// first and closed after.
std::string ItemDeleteRefusal(TMOVARITable& history, TMOVARITable& invoice_lines, int32_t item_id);

class TfrmItems : public TSetupListForm, public TTableListWindow {
 public:
  explicit TfrmItems(TComponent* owner);
  std::string ClassName() const override { return "TfrmItems"; }

  TMOVARITable* tblItem;
  TMOVARITable* tblIHist;     // read-only, for the delete check
  TMOVARITable* tblARInvDet;  // read-only, for the delete check
  TMenuItem* mnuCopy;
  TMenuItem* mnuFind;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortItemNo;
  TMenuItem* mnuSortDescription;
  TMenuItem* mnuTotals;
  TMenuItem* mnuHistory;
  TSpeedButton* btnCopy;
  TSpeedButton* btnFind;
  TSpeedButton* btnFilter;
  TSpeedButton* btnTotals;
  TSpeedButton* btnHistory;

  TDataSet* ListTable() override { return tblItem; }
  TMenuItem* FilterItem() override { return mnuFilter; }

  void ItemsFormShow(TObject* Sender);
  // A new item holding the current item's values; "New (copied) Item".
  void mnuCopyClick(TObject* Sender);
  // The item search ("Find Item") over the list's filter; `key` is the
  // character typed in the grid, or 0.
  void FindItem(char key);
  // Positions the list on the item, or raises "'<no>: <description>' not
  // found in list".
  void LocateFound(int32_t item_id);
  void SortBy(bool by_description);
  void mnuFilterClick(TObject* Sender);
  void mnuTotalsClick(TObject* Sender);
  void mnuHistoryClick(TObject* Sender);
  void ApplyFilter(const std::string& filter_text);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmItemsFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmItemsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmItemsFilter"; }

  TDBLookupComboBox* cboItemType;
  TRadioGroup* rgSuspended;  // "Yes", "No", "All"
  TButton* btnReset;
  TButton* btnOK;
  TButton* btnCancel;

  int32_t SelectedItemTypeID() const;
  void FormShow(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

 private:
  Variant saved_type_;
  int saved_suspended_ = 2;
};

// The printed item list in the list's order and through its filter.
class TrptItems : public TrptSetupList {
 public:
  TrptItems(TComponent* owner, const std::string& filter, bool by_description);
  std::string ClassName() const override { return "TrptItems"; }
};

// Registers "frmItems" and "frmItemsFilter" with the window registry.
void RegisterItemListWindows();

}  // namespace kt7
