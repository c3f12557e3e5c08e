// The stock document editors: TfrmInvReceipt ("frmInvReceipt", "Inventory
// Receipt") and TfrmInvAdjustment ("frmInvAdjustment", "Inventory
// Adjustment"). Each enters and changes unposted documents and shows posted
// ones read-only. The header lives in tblIReceipt (tblIAdjust) and stays in
// edit until OK stores it or Cancel drops the session; the lines live in
// tblIRecDet (tblIAdjDet), linked by the document's identity, each stored
// and flushed as soon as it is posted. The edit state, the copy of the
// stored lines that Cancel writes back, OK, Cancel, the closing question
// and the grid's keys are the document editors' (TDocumentEditor); a new
// document whose header is untouched closes without asking even with lines.
//
// A receipt has a number, a vendor, a purchase order number and a unit
// cost per line; an adjustment has a description instead and no costs.
// Thin windows over the document rules (receipt_rules.h): numbering, the
// line, item, vendor and header checks, the period rule and the captions.
// While an editor is open, its documents' posting refuses to run.
//
// Modeless, made for each opening and freed when it closes. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/inventory/receipt_posting.h"
#include "app/inventory/receipt_rules.h"
#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TStockDocumentEditor : public TForm {
 public:
  ~TStockDocumentEditor() override;

  TMOVARITable* tblHeader;  // IReceipt or IAdjust
  TMOVARITable* tblLines;   // IRecDet or IAdjDet
  TDataSet* tblCompany;     // read only (CompanyRowFor): fiscal year, default period, ranges
  TDataSource* dsHeader;
  TDataSource* dsLines;
  TLabel* lblReceiptNo = nullptr;  // receipts only
  TDBEdit* editReceiptNo = nullptr;
  TLabel* lblDescription = nullptr;  // adjustments only
  TDBEdit* editDescription = nullptr;
  TLabel* lblDate;
  TDBEdit* editDate;
  TButton* btnDate;
  TLabel* lblPeriod;
  TDBEdit* editPeriod;
  TEdit* editYear;                // shown whole, typed as two digits
  TLabel* lblVendor = nullptr;    // receipts only
  TEdit* editVendorNo = nullptr;  // the vendor's number; a typed key opens the search
  TDBLookupComboBox* cboVendor = nullptr;
  TButton* btnVendor = nullptr;
  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TButton* btnWarehouse;
  TLabel* lblPO = nullptr;  // receipts only
  TDBEdit* editPO = nullptr;
  TLabel* lblPosted;
  TDBGrid* DBGrid1;
  TPopupMenu* PopupMenu1;  // opens only on an unposted document
  TMenuItem* mnuNewLine;
  TMenuItem* mnuDeleteLine;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // The callers' two ways in: a new document (identified now; the engine's
  // error when ItemCtl is held elsewhere), or an existing one by identity.
  void NewDocument();
  bool OpenDocument(int32_t document_id);

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Page Down: in the grid a new line, elsewhere to the grid's first line.
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // Enter outside the grid: from a vendor box holding a vendor to the
  // warehouse list, else on to the next control (a dropped-down list keeps
  // it).
  void FormKeyPress(TObject* Sender, char& Key);
  // "+" and "-" move the date one day (from today when empty).
  void editDateKeyPress(TObject* Sender, char& Key);
  // The date is typed through its mask while the box has the focus (not on
  // a posted document); leaving shows it as "dd mmm yy" again.
  void editDateEnter(TObject* Sender);
  void editDateExit(TObject* Sender);
  // Esc in the masked date box puts back the date it holds (Ctrl+Enter
  // there opens the calendar).
  void editDateKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // The calendar below the date box; OK stores its date.
  void btnDateClick(TObject* Sender);
  // Page Down appends a line; Delete in an item column empties the item;
  // Ctrl+Enter in an item column is swallowed.
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // Reads the year box as two digits into GLYear.
  void editYearEnter(TObject* Sender);
  void editYearExit(TObject* Sender);
  // A printable key opens the vendor search with that key.
  void editVendorNoKeyPress(TObject* Sender, char& Key);
  // Puts the vendor's number back.
  void editVendorNoExit(TObject* Sender);
  // A printable key in an item column opens the item search with it.
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  // The item search for the current line, from the number column or (with
  // `by_description`) the description column; OK stores the item.
  void SearchItem(char key, bool by_description);
  // The vendor search (also Ctrl+Enter or a click in the vendor box, not on
  // a posted receipt); OK stores the vendor.
  void SearchVendor(char key);
  void btnVendorClick(TObject* Sender);
  void btnWarehouseClick(TObject* Sender);
  // Appends a line; deletes the current line (errors swallowed).
  void mnuNewLineClick(TObject* Sender);
  void mnuDeleteLineClick(TObject* Sender);

 protected:
  TStockDocumentEditor(TComponent* owner, TStockDocument kind);

 private:
  void HeaderNewRecord(TDataSet* DataSet);
  void HeaderBeforeEdit(TDataSet* DataSet);
  void HeaderBeforePost(TDataSet* DataSet);
  void VendorValidate(TField* Sender);
  void LineBeforeChange(TDataSet* DataSet);
  void LineBeforePost(TDataSet* DataSet);
  void ItemValidate(TField* Sender);
  void LinesCalcFields(TDataSet* DataSet);
  void ShowState();
  void HeaderEdit() { document_->EditHeader(); }
  void LineEdit();
  // The document's next line number, as stored now.
  int32_t NextSeq() const;

  TStockDocument kind_;
  bool receipts_;
  const char* id_field_;    // "ReceiptID" or "AdjustmentID"
  const char* date_field_;  // "ReceiptDate" or "AdjDate"
  const char* qty_field_;   // "QtyReceived" or "Quantity"
  int help_context_;
  std::unique_ptr<TDocumentEditor> document_;
  TMOVARITable* stored_lines_;  // the lines table again, read-only: the stored lines
};

class TfrmInvReceipt : public TStockDocumentEditor {
 public:
  explicit TfrmInvReceipt(TComponent* owner)
      : TStockDocumentEditor(owner, TStockDocument::Receipts),
        tblIReceipt(tblHeader),
        tblIRecDet(tblLines) {}
  std::string ClassName() const override { return "TfrmInvReceipt"; }

  TMOVARITable* tblIReceipt;
  TMOVARITable* tblIRecDet;

  void NewReceipt() { NewDocument(); }
  bool OpenReceipt(int32_t receipt_id) { return OpenDocument(receipt_id); }
};

class TfrmInvAdjustment : public TStockDocumentEditor {
 public:
  explicit TfrmInvAdjustment(TComponent* owner)
      : TStockDocumentEditor(owner, TStockDocument::Adjustments),
        tblIAdjust(tblHeader),
        tblIAdjDet(tblLines) {}
  std::string ClassName() const override { return "TfrmInvAdjustment"; }

  TMOVARITable* tblIAdjust;
  TMOVARITable* tblIAdjDet;
};

// A new editor of `kind`, owned by the application.
TStockDocumentEditor* NewStockEditor(TStockDocument kind);

}  // namespace kt7
