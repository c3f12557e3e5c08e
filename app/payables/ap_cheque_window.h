// TfrmAPCheque, "frmAPCheque", "AP Cheque": the cheque editor. Enters a
// manual or void cheque and changes an unposted one: its vendor, bank,
// number, date, period and payment lines (one per invoice paid). The header
// lives in tblAPCheq, the lines in tblAPInvChq (linked by ChequeID), each
// line written as soon as it is posted while the header stays in edit until
// OK or Cancel; before the first line change the cheque's lines are copied
// so that Cancel can put them back. A posted cheque is shown read-only.
//
// A thin window over the cheque rules (ap_cheque_rules.h) and the default
// payment (ap_cheque_run.h); the period rule is the shell's.
//
// Modeless, made for each opening and freed when it closes. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmAPCheque : public TForm {
 public:
  explicit TfrmAPCheque(TComponent* owner);
  ~TfrmAPCheque() override;
  std::string ClassName() const override { return "TfrmAPCheque"; }

  TMOVARITable* tblAPCheq;
  TMOVARITable* tblAPInvChq;
  TDataSource* dsAPCheq;
  TDataSource* dsAPInvChq;
  TEdit* editVendorNo;
  TDBLookupComboBox* cboVendor;
  TButton* btnVendor;  // the vendor list on the cheque's vendor
  TDBEdit* editChequeNo;
  TDBLookupComboBox* cboBank;
  TButton* btnBank;  // the bank list on the cheque's bank
  TDBEdit* editChequeAmount;
  TDBEdit* editChequeDate;
  TButton* btnChequeDate;  // the calendar
  TDBEdit* editGLPeriod;
  TEdit* editGLYear;  // typed as two digits
  TDBCheckBox* chkVoid;
  TLabel* txtAddress;
  TLabel* txtTerms;
  TLabel* lblPosted;
  TLabel* lblReconciled;
  TDBGrid* DBGrid1;
  TPanel* Panel1;  // the header
  TPanel* Panel2;  // the buttons; a double click restores the first size
  TPanel* pnlLeft;
  TPanel* pnlRight;
  TPopupMenu* PopupMenu1;
  TMenuItem* mnuNew;
  TMenuItem* mnuDelete;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // A new cheque (identifier taken now), or an existing one by ChequeID
  // (false when it is gone).
  void NewCheque();
  bool OpenCheque(int32_t cheque_id);

  // On the first showing only: the grid shows 7 rows, and that client size
  // is remembered.
  void FormShow(TObject* Sender);
  void Panel2DblClick(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Ticking "Void:" clears the date and period; unticking restores today
  // and the company's default period.
  void chkVoidClick(TObject* Sender);
  // The vendor search, placed just below the vendor number box.
  void OpenVendorSearch(char key);
  // The vendor or bank list on the cheque's vendor or bank; a list already
  // open is refreshed first.
  void btnVendorClick(TObject* Sender);
  void btnBankClick(TObject* Sender);
  void OpenCalendar();
  // Enter moves on as Tab does outside the grid; in it, to "Payment", and
  // from there to the next line (appended after the last).
  void FormKeyPress(TObject* Sender, char& Key);
  // Page Down appends a line in the grid, else goes to its first line;
  // Delete in the vendor or bank boxes clears them.
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void editGLYearExit(TObject* Sender);
  void mnuNewClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);

 private:
  void tblAPCheqNewRecord(TDataSet* DataSet);
  void tblAPCheqBeforeEdit(TDataSet* DataSet);
  void tblAPCheqBeforePost(TDataSet* DataSet);
  void VendorIDValidate(TField* Sender);
  void VendorIDChange(TField* Sender);
  void InvoiceValidate(TField* Sender);
  void InvoiceChange(TField* Sender);
  void LineBeforeChange(TDataSet* DataSet, bool deleting);
  void tblAPInvChqBeforePost(TDataSet* DataSet);
  void LineAfterChange(bool deleted);
  void tblAPInvChqCalcFields(TDataSet* DataSet);
  void ShowState();
  bool LineCount();
  void EditHeader() { document_->EditHeader(); }
  void FillPickList();
  void ClearHeaderField(const char* field);

  Currency before_amount_;
  std::unique_ptr<TDocumentEditor> document_;
  TMOVARITable* vendors_;
  TMOVARITable* banks_;
  TMOVARITable* invoices_;         // APInv on its primary key
  TMOVARITable* vendor_invoices_;  // APInv by vendor and number, for the pick list
  TMOVARITable* lines_;            // APInvChq for reading saved lines
  TDataSet* company_;              // read only (CompanyRowFor)
};

// Registers the editor as the drill target of "AP" "Chq" ledger rows.
void RegisterAPChequeDrillDown();

}  // namespace kt7
