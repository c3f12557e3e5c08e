// TfrmARInvoice, "AR Invoice": the receivable invoice editor. Creates and
// changes one invoice (tblARInv) with its lines (tblARInvDet, linked by
// ARInvoiceID), each line written as soon as it is posted; shows a posted
// invoice but refuses to change it.
//
// A thin window over the invoice rules: numbering (ar_invoice_numbers.h),
// money and taxes (ar_money.h), totals, captions and save checks
// (ar_invoice_rules.h) and the period rule (app/shell/gl_period.h). Before
// the first line change it copies the invoice's lines so that Cancel can
// put them back. A fourth tax letter is refused before its line is written.
//
// Modeless, one per opening ("frmARInvoice", "frmARInvoice_1", ...), freed
// when it closes. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/receivables/ar_invoice_rules.h"
#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmARInvoice : public TForm {
 public:
  explicit TfrmARInvoice(TComponent* owner);
  ~TfrmARInvoice() override;
  std::string ClassName() const override { return "TfrmARInvoice"; }

  TMOVARITable* tblARInv;
  TMOVARITable* tblARInvDet;
  TDataSource* dsARInv;
  TDataSource* dsARInvDet;
  TDBEdit* editInvoiceNo;
  TDBCheckBox* chkPrinted;
  TLabel* lblPosted;
  TEdit* editCustomerNo;
  TDBLookupComboBox* cboCustomer;
  TButton* btnCustomer;
  TLabel* txtAddress;
  TEdit* editShipToName;
  TLabel* txtShipToAddress;
  TLabel* txtCurrencyName;
  TDBEdit* editInvoiceAmount;
  TDBEdit* editPaidAmount;
  TDBEdit* editOwing;
  TDBEdit* editInvoiceDate;
  TButton* btnInvoiceDate;
  TDBEdit* editGLPeriod;
  TEdit* editGLYear;  // typed as two digits
  TLabel* txtTerms;
  TDBEdit* editPurchaseOrderNo;
  TDBEdit* editDescription;
  TDBLookupComboBox* cboWarehouse;
  TDBGrid* DBGrid1;
  TPopupMenu* PopupMenu1;  // off for a posted invoice
  TMenuItem* mnuNew;
  TMenuItem* mnuDelete;
  TLabel* lblTaxes;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // The callers' two ways in: a new invoice (numbered now), or an existing
  // one by ARInvoiceID (false when it is not there).
  void NewInvoice();
  bool OpenInvoice(int32_t invoice_id);
  // Fills the ship-to box and computes the taxes and their label from the
  // stored buckets.
  void RefreshShipToAndTaxes();

  // The copy command of the invoice list: the new invoice's lines were
  // written from another invoice; Cancel removes them, new lines number on
  // from `next_seq`.
  void MarkLinesCopied(int32_t next_seq);

  // A time invoice titles the first column "Hours/Qty" and keeps its
  // customer.
  void FormShow(TObject* Sender);
  // Page Down appends a line in the grid, elsewhere goes to its first line.
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // Enter outside the grid moves to the next control; from the customer
  // box holding a number, to the invoice date.
  void FormKeyPress(TObject* Sender, char& Key);
  void btnOKClick(TObject* Sender);
  // Opens the customer list on the invoice's customer.
  void btnCustomerClick(TObject* Sender);
  // The calendar on the invoice date; a date picked is taken.
  void btnInvoiceDateClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void editGLYearExit(TObject* Sender);
  void editCustomerNoKeyPress(TObject* Sender, char& Key);
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  void mnuNewClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);
  // Sets the current line's item as the item search would.
  void ChooseItem(int32_t item_id);

  const TInvoiceTotals& Totals() const { return totals_; }

 private:
  void tblARInvNewRecord(TDataSet* DataSet);
  void tblARInvBeforeEdit(TDataSet* DataSet);
  void tblARInvBeforePost(TDataSet* DataSet);
  void CustomerIDValidate(TField* Sender);
  void CustomerIDChange(TField* Sender);
  enum class TLineChange { Insert, Edit, Delete };
  void LineBeforeChange(TDataSet* DataSet, TLineChange change);
  void ItemIDValidate(TField* Sender);
  void ItemIDChange(TField* Sender);
  void tblARInvDetBeforePost(TDataSet* DataSet);
  void LineAfterChange(bool deleted);
  void tblARInvDetCalcFields(TDataSet* DataSet);
  void tblARInvCalcFields(TDataSet* DataSet);
  void ShowShipTo();
  void ReadTotals();
  void WriteTotals();
  void ShowState();
  void EditInvoice() { document_->EditHeader(); }
  TInvoiceTotals totals_;
  Currency before_amount_;    // the changed line's extended amount before the change
  std::string before_codes_;  // and its letters
  std::unique_ptr<TDocumentEditor> document_;
  TDataSet* tblCompany;  // read only (CompanyRowFor)
  TMOVARITable* customers_;
  TMOVARITable* items_;
  TMOVARITable* taxes_;
  TMOVARITable* currencies_;
  TMOVARITable* warehouses_;
  TMOVARITable* lines_;  // ARInvDet for reading saved lines; tblARInvDet keeps its place
};

// A new invoice editor ("frmARInvoice", or the next free
// "frmARInvoice_<n>"), owned by the application.
TfrmARInvoice* NewARInvoiceEditor();

// Registers the invoice windows ("frmARInvoice", "frmARInvoiceNew",
// "frmARInvoicesPost") and the drill from "AR" "Inv" ledger rows.
void RegisterARInvoiceWindows();

// An item number in a line that names no item.
inline constexpr char kARInvoiceItemNotFound[] =
    "Item not found...\rPress Esc or enter a different item no";

}  // namespace kt7
