// TfrmCompany ("frmCompany", caption "Your Company"): the company settings
// window over the one Company row: name, address, phone, tax number, fiscal
// year, the default period and the warning and error period windows (years
// typed as two digits), the home currency, the payable-invoice options, the
// three default ledger accounts (TGLAccountEntry) and notes.
//
// Moving the fiscal year forward by typing is refused once journal
// vouchers, payable or receivable invoices or ledger history exist; the
// Year-End button runs the ledger's year-end window (window_registry.h) and
// then moves the year and the period windows on. An empty table gets its
// one row on showing.
//
// Modeless; frees itself whenever it closes. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmCompany : public TForm {
 public:
  explicit TfrmCompany(TComponent* owner);
  ~TfrmCompany() override;
  std::string ClassName() const override { return "TfrmCompany"; }

  TMOVARITable* tblCompany;
  TDataSource* dsCompany;
  TMOVARITable* tblJV;  // read-only, for the fiscal-year check
  TMOVARITable* tblAPInv;
  TMOVARITable* tblARInv;
  TMOVARITable* tblGLHist;

  TPageControl* PageControl1;
  TTabSheet* tabGeneral;
  TTabSheet* tabAPOptions;
  TTabSheet* tabAROptions;
  TTabSheet* tabNotes;
  TDBEdit* editCompanyName;
  TDBEdit* editFiscalYear;
  TDBEdit* editDefaultPeriodPP;
  TDBEdit* editDefaultPeriodYYYY;
  TDBEdit* editWPeriodFromPP;
  TDBEdit* editWPeriodFromYYYY;
  TDBEdit* editEPeriodFromPP;
  TDBEdit* editEPeriodFromYYYY;
  TDBEdit* editWPeriodToPP;
  TDBEdit* editWPeriodToYYYY;
  TDBEdit* editEPeriodToPP;
  TDBEdit* editEPeriodToYYYY;
  TDBLookupComboBox* cboCurrency;
  TButton* btnCurrency;
  TButton* btnYearEnd;
  TDBEdit* editAddressLine1;
  TDBEdit* editAddressLine2;
  TDBEdit* editAddressLine3;
  TDBEdit* editTaxNo;
  TDBEdit* editPhone;
  TGroupBox* grpOptionalEntry;
  TDBCheckBox* chkAPInvPONumbers;
  TDBCheckBox* chkAPInvDescriptions;
  TGroupBox* grpDefaultAccounts;
  std::unique_ptr<TGLAccountEntry> DfltSalesGLAccount;
  std::unique_ptr<TGLAccountEntry> DfltCOGSGLAccount;
  std::unique_ptr<TGLAccountEntry> DfltInventoryGLAccount;
  TDBMemo* memoNotes;
  TPopupMenu* PopupMenu1;
  TMenuItem* popWordWrap;
  TPanel* Panel2;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  void FormCreate(TObject* Sender);
  // "General" in front, focus on the name; inserts the row of an empty table.
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormKeyPress(TObject* Sender, char& Key);
  void Panel2DblClick(TObject* Sender);
  // Posts a row in edit or insert state, flushes the table, refreshes the
  // main window's company table; then closes.
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnHelpClick(TObject* Sender);
  void popWordWrapClick(TObject* Sender);
  void btnCurrencyClick(TObject* Sender);
  void cboCurrencyKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void tblCompanyNewRecord(TDataSet* DataSet);
  void tblCompanyBeforeEdit(TDataSet* DataSet);
  void tblCompanyFiscalYearValidate(TField* Sender);
  void dsCompanyUpdateData(TObject* Sender);
  void dsCompanyDataChange(TObject* Sender, TField* Field);
  // Saves a pending edit first (asking), runs the year-end window for the
  // fiscal year, asks to close the year, then moves the year and the period
  // windows on; the row stays in edit state until OK.
  void btnYearEndClick(TObject* Sender);

 private:
  bool Editing() const;
  void Save();
  [[noreturn]] void Refuse(TWinControl* control, const std::string& message);
  TDBEdit* AddEdit(TWinControl* parent, const char* field, int left, int top, int width);
  void AddYearField(const char* field, const char* label, const char* message);

  int edit_fiscal_year_ = 0;  // the fiscal year when the row's edit began
  int remembered_width_ = 0;
  int remembered_height_ = 0;
};

// Set only while the Year-End button writes the new fiscal year.
extern bool YearEndRunning;

// Finds the window "frmCompany" or makes it, restores it when minimised,
// runs its FormShow again when it is already visible, and shows it. The
// caller checks the user's right first.
TfrmCompany* ShowCompanySettings();

}  // namespace kt7
