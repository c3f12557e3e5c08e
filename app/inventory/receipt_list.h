// The lists of the stock documents, on the set-up list base:
// TfrmInvReceipts ("frmInvReceipts", every inventory receipt) and
// TfrmInvAdjustments ("frmInvAdjustments", every adjustment), newest period
// first; each with its filter dialog (TfrmInvReceiptsFilter,
// TfrmInvAdjustmentsFilter) made once and kept, and the receipt list with
// its find dialog TfrmInvReceiptsFind.
//
// A list deletes unposted documents with their lines (DeleteReceipt,
// DeleteAdjustment), runs the posting dialog from "&Post..." and when it
// closes while documents wait, and filters by warehouse and posted state;
// the rules live in receipt_rules.h. New and Edit open the document's
// editor (receipt_editor.h).
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/inventory/receipt_posting.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kInvReceiptsWindow[] = "frmInvReceipts";
inline constexpr char kInvReceiptsFilterWindow[] = "frmInvReceiptsFilter";
inline constexpr char kInvReceiptsFindWindow[] = "frmInvReceiptsFind";
inline constexpr char kInvAdjustmentsWindow[] = "frmInvAdjustments";
inline constexpr char kInvAdjustmentsFilterWindow[] = "frmInvAdjustmentsFilter";

// Filters `table` on `filter_text` (empty: the filter off) and ticks the
// list's Filter item `item` to match.
void SetListFilter(TDataSet& table, TMenuItem& item, const std::string& filter_text);

class TStockDocumentsForm : public TSetupListForm, public TTableListWindow {
 public:
  TMenuItem* mnuFilter;
  TMenuItem* mnuPost;
  TSpeedButton* btnFilter;

  TDataSet* ListTable() override { return Table(); }
  TMenuItem* FilterItem() override { return mnuFilter; }

  // Every show: first row, caption with " (Filtered)" when the filter item
  // is ticked.
  void DocumentsFormShow(TObject* Sender);
  void DocumentNewClick(TObject* Sender);
  // On an empty list, New.
  void DocumentEditClick(TObject* Sender);
  // "Delete receipt '<no>'?" or "Delete adjustment '<description>'?" (OK,
  // Cancel), then the deletion's checks.
  void DocumentDeleteClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuPostClick(TObject* Sender);
  // The lookup lists, then the list.
  void DocumentsRefreshClick(TObject* Sender);
  // The list closing: the posting dialog when documents wait.
  void DocumentsFormClose(TObject* Sender, TCloseAction& Action);

  // The filter dialog's OK: the text on (ticks the item) or off.
  void ApplyFilter(const std::string& filter_text);

 protected:
  TStockDocumentsForm(TComponent* owner, TStockDocument kind);
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  // The list report, with the list's filter.
  void PreviewReport() override;

 private:
  TStockDocument kind_;
  const char* id_field_;  // "ReceiptID" or "AdjustmentID"
};

class TfrmInvReceipts : public TStockDocumentsForm {
 public:
  explicit TfrmInvReceipts(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvReceipts"; }

  TMOVARITable* tblIReceipt;
  TMenuItem* mnuFind;
  TSpeedButton* btnFind;

  void mnuFindClick(TObject* Sender);
};

class TfrmInvAdjustments : public TStockDocumentsForm {
 public:
  explicit TfrmInvAdjustments(TComponent* owner);
  std::string ClassName() const override { return "TfrmInvAdjustments"; }

  TMOVARITable* tblIAdjust;
};

class TStockDocumentsFilterForm : public TForm, public TFilterWindow {
 public:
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

 protected:
  TStockDocumentsFilterForm(TComponent* owner, TStockDocument kind);

 private:
  const char* list_name_;
  Variant saved_warehouse_;
  int saved_posted_ = 2;
};

class TfrmInvReceiptsFilter : public TStockDocumentsFilterForm {
 public:
  explicit TfrmInvReceiptsFilter(TComponent* owner)
      : TStockDocumentsFilterForm(owner, TStockDocument::Receipts) {}
  std::string ClassName() const override { return "TfrmInvReceiptsFilter"; }
};

class TfrmInvAdjustmentsFilter : public TStockDocumentsFilterForm {
 public:
  explicit TfrmInvAdjustmentsFilter(TComponent* owner)
      : TStockDocumentsFilterForm(owner, TStockDocument::Adjustments) {}
  std::string ClassName() const override { return "TfrmInvAdjustmentsFilter"; }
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
// Registers the adjustment list "frmInvAdjustments" likewise.
void RegisterInventoryAdjustmentWindows();

}  // namespace kt7
