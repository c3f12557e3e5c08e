// TfrmARPayment ("frmARPayment", "AR Payment"): one cheque received from a
// customer, applied line by line to the customer's posted, open invoices.
// The header lives in tblARPmt, the lines in tblARInvPmt (linked by
// PaymentID), each line stored as soon as it is left. Entry changes no
// invoice and no balance; the posting run does (ar_payment_posting.h).
//
// A thin window over the payment rules (ar_payment_rules.h): pay actions,
// line and header checks, the year box and the caption; the payment number
// is taken as ar_payment_lines.h says. The edit state, line numbers, the
// line copy that Cancel restores, OK, Cancel, the closing question and the
// grid's Page Down, Shift+Tab and New/Delete are the document editors'
// (TDocumentEditor). A posted payment is shown and cannot be changed.
//
// Keyboard: Enter walks the header and the grid (PaymentGridEnter), Page
// Down appends a line, Delete clears the account cells, a typed key on the
// customer box or an account cell opens its search with that key.
//
// Modeless, made for each opening (several may be open: "frmARPayment",
// "frmARPayment_1", ...) and freed when it closes. Threads: the main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/receivables/ar_payment_lines.h"
#include "app/receivables/ar_payment_rules.h"
#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kARPaymentWindow[] = "frmARPayment";
// A line's write-off account or subaccount that names none.
inline constexpr char kPaymentAccountNotFound[] =
    "GL Account not found...\rPress Esc or enter a different account no";
inline constexpr char kPaymentSubAccountNotFound[] =
    "Subaccount not found...\rSelect a different subaccount or press Esc to undo";

// Where Enter in the grid goes from `column` of a line: the column, and
// whether it is on the next line (appended past the last).
struct TGridStep {
  int Column;
  bool NextLine;
  bool operator==(const TGridStep&) const = default;
};
TGridStep PaymentGridEnter(int column, bool has_write_off, bool has_account);

class TfrmARPayment : public TForm {
 public:
  explicit TfrmARPayment(TComponent* owner);
  ~TfrmARPayment() override;
  std::string ClassName() const override { return "TfrmARPayment"; }

  TMOVARITable* tblARPmt;
  TMOVARITable* tblARInvPmt;
  TMOVARITable* tblARInv;      // the customer's invoices, read-only
  TMOVARITable* tblARInvPmt2;  // the payment's stored lines, read-only
  TDataSet* tblCompany;        // read only (CompanyRowFor): period settings
  TDataSource* dsARPmt;
  TDataSource* dsARInvPmt;
  TDataSource* dsARInv;

  TEdit* editCustomerNo;
  TDBLookupComboBox* cboCustomer;
  TDBEdit* editChequeNo;
  TDBLookupComboBox* cboBank;
  TDBEdit* editChequeAmount;
  TDBEdit* editPaymentDate;
  TButton* btnPaymentDate;
  TDBEdit* editGLPeriod;
  TEdit* editGLYear;
  TLabel* txtAddress;
  TLabel* lblPosted;
  TLabel* lblReconciled;
  TDBGrid* DBGrid1;
  TButton* btnCustomer;
  TButton* btnBank;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;
  TPopupMenu* PopupMenu1;
  TMenuItem* popOutstanding;
  TMenuItem* mnuNew;
  TMenuItem* mnuDelete;
  TMenuItem* popPayDiscNo;
  TMenuItem* popPayDiscYes;
  TMenuItem* popPayDiscIf;
  TMenuItem* popWriteOff;

  // The callers' two ways in: a new payment (numbered now), or an existing
  // one by PaymentID (false when it is not there).
  void NewPayment();
  bool OpenPayment(int32_t payment_id);

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormShow(TObject* Sender);

  // The line actions of the grid's pop-up menu.
  void popPayDiscNoClick(TObject* Sender);
  void popPayDiscYesClick(TObject* Sender);
  void popPayDiscIfClick(TObject* Sender);
  void popWriteOffClick(TObject* Sender);
  void popOutstandingClick(TObject* Sender);
  void mnuNewClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);

  // Keys.
  void FormKeyPress(TObject* Sender, char& Key);
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  void DBGrid1EditButtonClick(TObject* Sender);
  void editCustomerNoKeyPress(TObject* Sender, char& Key);
  void editCustomerNoKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void editCustomerNoExit(TObject* Sender);
  void cboCustomerKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void cboBankKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void editPaymentDateKeyPress(TObject* Sender, char& Key);
  void editGLYearExit(TObject* Sender);
  void btnPaymentDateClick(TObject* Sender);
  void btnCustomerClick(TObject* Sender);
  void btnBankClick(TObject* Sender);

  // The pickers, prepared for the current header or line, shown modally
  // and on OK stored. `key`: the typed key that opened it, or 0.
  void OpenCustomerSearch(char key);
  void OpenAccountSearch(char key, bool by_name);
  void OpenSubAccountSearch(int list, char key);

  // The line's invoice as the rules read it.
  struct TInvoiceRow {
    bool Found = false;
    std::string InvoiceNo;
    TDateTime InvoiceDate = 0;
    Currency InvoiceAmount, Owing;
    double DiscPC = 0;
    int DiscDays = 0;
    bool Posted = false;
  };
  TInvoiceRow InvoiceOf(const Variant& invoice_id) const;

  Currency LinesTotal() const { return FLinesTotal; }

 private:
  void tblARPmtNewRecord(TDataSet* DataSet);
  void tblARPmtBeforeEdit(TDataSet* DataSet);
  void tblARPmtBeforePost(TDataSet* DataSet);
  void tblARPmtCalcFields(TDataSet* DataSet);
  void CustomerIDValidate(TField* Sender);
  void CustomerIDChange(TField* Sender);
  void LineBeforeChange(TDataSet* DataSet, int kind);
  void tblARInvPmtBeforePost(TDataSet* DataSet);
  void tblARInvPmtAfterPost(TDataSet* DataSet);
  void tblARInvPmtAfterDelete(TDataSet* DataSet);
  void tblARInvPmtCalcFields(TDataSet* DataSet);
  void ARInvoiceIDValidate(TField* Sender);
  void ARInvoiceIDChange(TField* Sender);
  void WriteOffAmountChange(TField* Sender);
  void AccountValidate(TField* Sender, int list);
  void tblARInvFilterRecord(TDataSet* DataSet, bool& Accept);
  void ShowState();
  void LineEdit();
  void ApplyAction(TPayAction action);
  void FocusColumn(int column);
  void HeaderEdit() { document_->EditHeader(); }
  // Enter in the grid: to the next cell as PaymentGridEnter says.
  void GridEnter();
  // The invoice column's drop-down: the numbers of the invoice list.
  void FillInvoicePickList();
  // A number typed or picked in the invoice column chooses that invoice.
  void InvoiceNoSetText(const std::string& text);

  std::unique_ptr<TDocumentEditor> document_;
  Currency FLinesTotal;                             // the lines' PaymentAmount
  Currency FOldLineAmount;                          // the changed line's stored PaymentAmount
  std::vector<std::pair<int32_t, int32_t>> FLines;  // (ARInvoiceID, Seq) of stored lines
  int32_t FDeletedSeq = 0;
  int32_t customer_id_ = 0;  // the header's customer as last shown
};

// A new payment editor owned by the application (OnCreate run), named
// "frmARPayment" or the first free "frmARPayment_N".
TfrmARPayment* NewARPaymentEditor();
// A new editor on payment `payment_id`, shown; false (the editor closed)
// when the payment is not there.
bool OpenARPaymentEditor(int32_t payment_id);

}  // namespace kt7
