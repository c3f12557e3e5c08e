// TfrmInvReceipt, "frmInvReceipt", "Inventory Receipt": the receipt editor.
// Enters and changes unposted receipts and shows posted ones read-only.
// The header lives in tblIReceipt and stays in edit until OK stores it or
// Cancel drops the session; the lines live in tblIRecDet (linked by
// ReceiptID), each stored and flushed as soon as it is posted. Before the
// session's first line change the editor keeps a snapshot of the lines
// (TIRecDetRecords) that Cancel writes back.
//
// A thin window over the receipt rules (receipt_rules.h): numbering, the
// line, item, vendor and header checks, the period rule and the caption.
// While an editor is open, receipt posting refuses to run.
//
// Modeless, made for each opening and freed when it closes. Threads: the
// main thread only.
#pragma once

#include <string>

#include "app/inventory/receipt_rules.h"
#include "engine/access/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmInvReceipt : public TForm {
 public:
  explicit TfrmInvReceipt(TComponent* owner);
  ~TfrmInvReceipt() override;
  std::string ClassName() const override { return "TfrmInvReceipt"; }

  TMOVARITable* tblIReceipt;
  TMOVARITable* tblIRecDet;
  TMOVARITable* tblCompany;  // read-only: fiscal year, default period, ranges
  TDataSource* dsIReceipt;
  TDataSource* dsIRecDet;
  TLabel* lblReceiptNo;
  TDBEdit* editReceiptNo;
  TLabel* lblDate;
  TDBEdit* editDate;
  TButton* btnDate;
  TLabel* lblPeriod;
  TDBEdit* editPeriod;
  TEdit* editYear;  // typed as two digits
  TLabel* lblVendor;
  TEdit* editVendorNo;  // the vendor's number; a typed key opens the search
  TDBLookupComboBox* cboVendor;
  TButton* btnVendor;
  TLabel* lblWarehouse;
  TDBLookupComboBox* cboWarehouse;
  TButton* btnWarehouse;
  TLabel* lblPO;
  TDBEdit* editPO;
  TLabel* lblPosted;
  TDBGrid* DBGrid1;
  TPopupMenu* PopupMenu1;  // opens only on an unposted receipt
  TMenuItem* mnuNewLine;
  TMenuItem* mnuDeleteLine;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // The callers' two ways in: a new receipt (numbered now; the engine's
  // error when ItemCtl is held elsewhere), or an existing one by ReceiptID.
  void NewReceipt();
  bool OpenReceipt(int32_t receipt_id);

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // "+" and "-" move the date one day (from today when empty).
  void editDateKeyPress(TObject* Sender, char& Key);
  // The calendar "Receipt Date" below the date box; OK stores its date.
  void btnDateClick(TObject* Sender);
  // Page Down appends a line; Delete in an item column empties the item.
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // Reads the year box as two digits into GLYear.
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
  // The vendor search; OK stores the vendor.
  void SearchVendor(char key);
  void btnVendorClick(TObject* Sender);
  void btnWarehouseClick(TObject* Sender);
  // Appends a line; deletes the current line (errors swallowed).
  void mnuNewLineClick(TObject* Sender);
  void mnuDeleteLineClick(TObject* Sender);

  const TIRecDetRecords& Snapshot() const { return snapshot_; }

 private:
  void tblIReceiptNewRecord(TDataSet* DataSet);
  void tblIReceiptBeforeEdit(TDataSet* DataSet);
  void tblIReceiptBeforePost(TDataSet* DataSet);
  void VendorValidate(TField* Sender);
  void LineBeforeChange(TDataSet* DataSet);
  void tblIRecDetBeforePost(TDataSet* DataSet);
  void ItemValidate(TField* Sender);
  void tblIRecDetCalcFields(TDataSet* DataSet);
  void RestoreLines();
  void ShowState();
  void HeaderEdit();
  void LineEdit();
  bool Changing() const;

  int32_t next_seq_ = 1;
  TIRecDetRecords snapshot_;
  bool saved_once_ = false;
  bool new_fields_changed_ = false;  // a new receipt's own fields were changed by the user
  bool starting_ = false;            // the new record is being filled
};

}  // namespace kt7
