// TfrmAPInvoice, "frmAPInvoice", "AP Invoice": the payable invoice editor.
// The header lives in tblAPInv, the distribution lines in tblAPInvDet
// (linked by APInvoiceID), each line written as soon as it is posted while
// the header stays in edit until OK or Cancel. Before the first line change
// it copies the invoice's lines so that Cancel can put them back. A posted
// invoice is shown but refuses every change.
//
// A thin window over the invoice rules (ap_invoice_rules.h): defaults from
// the vendor's terms, discount and owing, the line total check, the counter
// and the copy; the period rule is the shell's.
//
// Modeless, made for each opening and freed when it closes. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/common/ledger_rows.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmAPInvoice : public TForm {
 public:
  explicit TfrmAPInvoice(TComponent* owner);
  ~TfrmAPInvoice() override;
  std::string ClassName() const override { return "TfrmAPInvoice"; }

  TMOVARITable* tblAPInv;
  TMOVARITable* tblAPInvDet;
  TDataSet* tblCompany;  // read only (CompanyRowFor): options, default period, ranges
  TDataSource* dsAPInv;
  TDataSource* dsAPInvDet;
  TLabel* lblVendor;
  TEdit* editVendorNo;
  TDBLookupComboBox* cboVendor;
  TButton* btnVendor;
  TLabel* txtAddress;
  TLabel* txtTerms;
  TLabel* lblInvoiceNo;
  TDBEdit* editInvoiceNo;
  TLabel* lblPurchaseOrderNo;
  TDBEdit* editPurchaseOrderNo;
  TLabel* lblDescription;
  TDBEdit* editDescription;
  TLabel* lblInvoiceDate;
  TDBEdit* editInvoiceDate;
  TButton* btnInvoiceDate;
  TLabel* lblDueDate;
  TDBEdit* editDueDate;
  TButton* btnDueDate;
  TLabel* lblDiscountDate;
  TDBEdit* editDiscountDate;
  TLabel* lblInvoiceAmount;
  TDBEdit* editInvoiceAmount;
  TLabel* lblDiscPC;
  TDBEdit* editDiscPC;
  TLabel* lblDiscountAmount;
  TDBEdit* editDiscountAmount;
  TLabel* lblPaidAmount;
  TDBEdit* editPaidAmount;
  TLabel* lblOwing;
  TDBEdit* editOwing;
  TLabel* lblPeriod;
  TDBEdit* editGLPeriod;
  TEdit* editGLYear;  // typed as two digits
  TLabel* lblPosted;
  TDBGrid* DBGrid1;
  TPopupMenu* PopupMenu1;  // opens only on an unposted invoice
  TMenuItem* mnuNew;
  TMenuItem* mnuDelete;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // The callers' three ways in: a new invoice (numbered now), an existing
  // one by APInvoiceID (false when it is gone), and a copy (CopyAPInvoice)
  // whose lines are stored already; Cancel of a copy deletes them.
  void NewInvoice();
  bool OpenInvoice(int32_t invoice_id);
  void NewCopiedInvoice(const TAPInvoiceCopy& copy);

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Enter moves on as Tab does (not in the grid, where it walks the cells;
  // from a filled vendor box straight to the invoice number).
  void FormKeyPress(TObject* Sender, char& Key);
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // The vendor search pop-up below the vendor box, opened by `key` (0: a
  // click or Ctrl+Enter); OK puts the chosen vendor in the invoice.
  void OpenVendorSearch(char key);
  void editVendorNoKeyPress(TObject* Sender, char& Key);
  void btnVendorClick(TObject* Sender);
  // "+" and "-" move the date one day (from today when empty).
  void DateKeyPress(TField* date, char& Key);
  void OpenCalendar(const char* caption, TDBEdit* box, TField* date);
  // The read-only boxes explain themselves on any key.
  void ReadOnlyKeyPress(const char* message, char& Key);
  // Reads the year box as two digits into GLYear.
  void editGLYearExit(TObject* Sender);

  // The search pop-ups of the grid, as the voucher editor's: the account
  // from the "GL Account" column or by name from "Name", the subaccount of
  // list 1..3; stored in the line on OK.
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  // The pop-up of the selected column (none in "Amount"), opened by `key`
  // (0: the ellipsis button or a double click).
  void OpenLinePopup(char key);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void mnuNewClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);

  Currency LinesTotal() const { return lines_total_; }

 private:
  void tblAPInvNewRecord(TDataSet* DataSet);
  void tblAPInvBeforeEdit(TDataSet* DataSet);
  void tblAPInvBeforePost(TDataSet* DataSet);
  void VendorIDValidate(TField* Sender);
  void VendorIDChange(TField* Sender);
  void InvoiceDateChange(TField* Sender);
  void InvoiceAmountChange(TField* Sender);
  void DiscPCChange(TField* Sender);
  void LineBeforeChange(TDataSet* DataSet, bool deleting);
  void tblAPInvDetBeforePost(TDataSet* DataSet);
  void LineAfterChange(bool deleted);
  void tblAPInvDetCalcFields(TDataSet* DataSet);
  void ShowState();
  bool DiscPCReadOnly();
  bool LocateVendor(const Variant& vendor_id);
  void EditHeader() { document_->EditHeader(); }

  Currency lines_total_;
  Currency before_amount_;  // the changed line's amount before the change
  std::unique_ptr<TDocumentEditor> document_;
  TMOVARITable* vendors_;   // Vendor, for defaults, checks and the address
  TMOVARITable* accounts_;  // GLAccnt, for the lines' codes, names and checks
  TMOVARITable* subs_[3];   // GLAcSub1..3
  TMOVARITable* lines_;     // APInvDet for reading saved lines; tblAPInvDet keeps its place
  const TAPInvoiceCopy* copying_ = nullptr;  // the identifier of a copy's new record
};

// Registers the editor as the drill target of "AP" "Inv" ledger rows.
void RegisterAPInvoiceDrillDown();

}  // namespace kt7
