// The New Company Wizard (TfrmGettingStarted, "frmGettingStarted"): gives a
// new, empty company its first rows, the one Company row, the home currency,
// the main bank, at most one sales tax, the default chart of 43 ledger
// accounts and one warehouse.
//
// The window is a modal dialog of four pages (company, bank, tax, finish)
// over rows it keeps in insert state; Next checks its page, and Finish hands
// what was entered to WriteNewCompany, which checks everything once more
// before it writes anything and removes what it wrote when a write still
// fails, so that Finish can be tried again.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// What the wizard's pages collect. A rate of 0 means no rate.
struct TNewCompanyEntries {
  std::string CompanyName;
  std::string AddressLine1, AddressLine2, AddressLine3;
  int FiscalYear = 0;  // 0: not entered
  std::string BankName;
  std::string CurrencyName = "US Dollars";
  std::string TaxName;
  double Rate = 0;
};

// The entry a check refused, so that a window can put the focus on it.
enum class TNewCompanyEntry { CompanyName, FiscalYear, BankName, CurrencyName, TaxName, Rate };

// A refused entry: the message is the one the wizard shows.
class ENewCompanyEntry : public Exception {
 public:
  ENewCompanyEntry(TNewCompanyEntry entry, const std::string& message)
      : Exception(message), Entry(entry) {}
  TNewCompanyEntry Entry;
};

// The checks of each page; each raises ENewCompanyEntry for the first
// refused entry. The bank page also refuses a bank named like one of the
// fixed accounts of the chart (ignoring case), since the bank's own account
// takes its name and account names are unique.
void CheckNewCompanyPage(const TNewCompanyEntries& entries);
void CheckNewCompanyBankPage(const TNewCompanyEntries& entries);
void CheckNewCompanyTaxPage(const TNewCompanyEntries& entries);

// The starting values of a new Company row (invoice style and copies, the
// application version).
void SetNewCompanyDefaults(TDataSet* company);

// Finish: checks every page, then writes the chart of accounts, the
// currency, the company row, the bank, the tax (only when named) and the
// warehouse through the session and database named, and flushes the six
// tables. When a write fails, the rows this call wrote are deleted again
// and the failure passes on. Requires: the tables exist.
void WriteNewCompany(const TNewCompanyEntries& entries, const std::string& session_name,
                     const std::string& database_name);

class TfrmGettingStarted : public TForm {
 public:
  explicit TfrmGettingStarted(TComponent* owner);
  std::string ClassName() const override { return "TfrmGettingStarted"; }

  TMOVARITable* tblCompany;
  TMOVARITable* tblCurrency;
  TMOVARITable* tblBank;
  TMOVARITable* tblGLAccnt;
  TMOVARITable* tblTax;
  TMOVARITable* tblWarehse;
  TDataSource* dsCompany;
  TDataSource* dsCurrency;
  TDataSource* dsBank;
  TDataSource* dsTax;

  TPanel* PanelCompany;
  TLabel* lblCompanyHeading;
  TDBEdit* txtCompanyName;
  TDBEdit* txtAddressLine1;
  TDBEdit* txtAddressLine2;
  TDBEdit* txtAddressLine3;
  TDBEdit* txtFiscalYear;

  TPanel* PanelCurrency;
  TLabel* lblBankHeading;
  TDBEdit* txtBankName;
  TDBEdit* txtCurrencyName;

  TPanel* panelTax;
  TLabel* lblTaxHeading;
  TDBEdit* txtTaxName;
  TDBEdit* txtRate;

  TPanel* PanelFinish;
  TLabel* lblFinish;
  TLabel* lblChart;
  TLabel* lblMore;

  TPanel* PanelButtons;
  TButton* btnBack;
  TButton* btnNext;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnNextClick(TObject* Sender);
  void btnBackClick(TObject* Sender);
  void tblCompanyNewRecord(TDataSet* DataSet);

  // The visible page, 0 (company) to 3 (finish).
  int Page() const { return page_; }
  // What the pages hold now.
  TNewCompanyEntries Entries() const;

 private:
  void ShowPage(int page, TWinControl* focus);
  void FocusEntry(TNewCompanyEntry entry);
  void Finish();

  int page_ = 0;
};

// Opens the wizard for the company of that name (empty: the name stays
// empty) under the hourglass and shows it modally. This is what the
// company hooks' NewCompanyWizard is set to.
void ShowNewCompanyWizard(const std::string& company_name);

}  // namespace kt7
