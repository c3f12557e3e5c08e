// TfrmInvReceipts, "frmInvReceipts": the list of every inventory receipt,
// newest period first, on the set-up list base; with its filter dialog
// TfrmInvReceiptsFilter ("frmInvReceiptsFilter") and find dialog
// TfrmInvReceiptsFind ("frmInvReceiptsFind"), each made once and kept.
//
// The list deletes unposted receipts with their lines (DeleteReceipt), runs
// the posting dialog from "&Post..." and when it closes while receipts
// wait, filters by warehouse and posted state and finds a receipt by its
// number; the rules live in receipt_rules.h. New and Edit open the receipt
// editor TfrmInvReceipt.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kInvReceiptsWindow[] = "frmInvReceipts";
inline constexpr char kInvReceiptsFilterWindow[] = "frmInvReceiptsFilter";
inline constexpr char kInvReceiptsFindWindow[] = "frmInvReceiptsFind";

class TfrmInvReceipts : public TSetupListForm, public TTableListWindow {
 public:
  explicit TfrmInvReceipts(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReceipts"; }

  TMOVARITable* tblIReceipt;
  TMenuItem* mnuFilter;
  TMenuItem* mnuFind;
  TMenuItem* mnuPost;
  TSpeedButton* btnFilter;
  TSpeedButton* btnFind;

  TDataSet* ListTable() override { return tblIReceipt; }
  TMenuItem* FilterItem() override { return mnuFilter; }

  // Every show: first row, caption with " (Filtered)" when the filter item
  // is ticked.
  void ReceiptsFormShow(TObject* Sender);
  void ReceiptNewClick(TObject* Sender);
  // On an empty list, New.
  void ReceiptEditClick(TObject* Sender);
  // "Delete receipt '<no>'?" (OK, Cancel), then DeleteReceipt's checks.
  void ReceiptDeleteClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuFindClick(TObject* Sender);
  void mnuPostClick(TObject* Sender);
  // The lookup lists of vendors and warehouses, then the list.
  void ReceiptsRefreshClick(TObject* Sender);
  // The list closing: the posting dialog when receipts wait.
  void ReceiptsFormClose(TObject* Sender, TCloseAction& Action);

  // The filter dialog's OK: the text on (ticks the item) or off.
  void ApplyFilter(const std::string& filter_text);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  // The list report, with the list's filter.
  void PreviewReport() override;
};

class TfrmInvReceiptsFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmInvReceiptsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReceiptsFilter"; }

  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TRadioGroup* rgPosted;  // "Yes", "No", "All"
  TButton* btnReset;
  TButton* btnOK;
  TButton* btnCancel;

  void FormShow(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

 private:
  Variant saved_warehouse_;
  int saved_posted_ = 2;
};

class TfrmInvReceiptsFind : public TForm {
 public:
  explicit TfrmInvReceiptsFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReceiptsFind"; }

  TLabel* lblReceiptNo;
  TEdit* editReceiptNo;
  TButton* btnOK;
  TButton* btnCancel;

  // Locates the number in the list as filtered; not found raises its
  // message with the box focused, its text selected and the dialog open.
  void btnOKClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

// Registers the receipt list "frmInvReceipts" with the window registry, so
// that the main window's "Inventory Receipts" command opens it.
void RegisterInventoryReceiptWindows();

}  // namespace kt7
