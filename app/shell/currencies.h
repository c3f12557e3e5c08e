// The currency list TfrmCurrencies ("frmCurrencies", "Currencies") and
// editor TfrmCurrency ("Currency") over the Currency table, ordered by
// CurrencyName. A currency has an exchange rate and six ledger accounts,
// each entered through TGLAccountEntry on the "GL Accounts" page: payables,
// payable discounts, receivables and receivable discounts are required, the
// gain/loss account whenever a rate is entered, the write-off account
// never. A currency a bank, vendor or customer deals in cannot be deleted.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"

namespace kt7 {

class TfrmCurrencies : public TSetupListForm {
 public:
  explicit TfrmCurrencies(TComponent* owner);
  std::string ClassName() const override { return "TfrmCurrencies"; }

  TMOVARITable* tblCurrency;
  TDataSource* dsCurrency;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmCurrency : public TSetupEditorForm {
 public:
  explicit TfrmCurrency(TComponent* owner);
  ~TfrmCurrency() override;
  std::string ClassName() const override { return "TfrmCurrency"; }

  // The six accounts, in the order of the page.
  enum Account { kAP, kAPDisc, kAR, kARDisc, kWriteOff, kGainLoss, kAccountCount };

  TMOVARITable* tblCurrency;
  TDataSource* dsCurrency;
  TTabSheet* TabSheet2;
  TDBEdit* editCurrencyName;
  TDBEdit* editExchangeRate;
  std::array<std::unique_ptr<TGLAccountEntry>, kAccountCount> Accounts;

  TGLAccountEntry& AccountEntry(Account a) const { return *Accounts[a]; }

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editCurrencyName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void MemberDataChange(TField* Field) override;
};

}  // namespace kt7
