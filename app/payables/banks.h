// The bank list TfrmBanks ("frmBanks", "Banks") and editor TfrmBank
// ("Bank") over the Bank table, ordered by BankName. A bank has a name, a
// currency and the ledger account that mirrors it (entered through
// TGLAccountEntry). A bank with cheques or customer payments cannot be
// deleted; one with cheques keeps its currency.
//
// The payment and cheque editors bring the list up through its public
// FormShow and position its table tblBank on a BankID; the list also opens
// the bank book and the bank reconciliation on its current bank, once those
// windows are registered.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kBanksWindow[] = "frmBanks";
inline constexpr char kBankBookWindow[] = "frmBankBook";
inline constexpr char kBankRecWindow[] = "frmBankRec";

class TfrmBanks : public TSetupListForm {
 public:
  explicit TfrmBanks(TComponent* owner);
  std::string ClassName() const override { return "TfrmBanks"; }

  TMOVARITable* tblBank;
  TDataSource* dsBank;
  TMOVARITable* tblAPCheq;
  TMOVARITable* tblARPmt;
  TMenuItem* mnuBankBook;
  TMenuItem* mnuBankRec;
  TMenuItem* popBankBook;
  TMenuItem* popBankRec;

  void mnuBankBookClick(TObject* Sender);
  void mnuBankRecClick(TObject* Sender);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;

 private:
  // The bank book or reconciliation on the current bank, else on the
  // default bank.
  void OpenBankWindow(const char* name, const char* right, const char* title);
  // Bank Book and Bank Reconciliation are enabled once their windows exist.
  void UpdateBankCommands();
};

class TfrmBank : public TSetupEditorForm {
 public:
  explicit TfrmBank(TComponent* owner);
  ~TfrmBank() override;
  std::string ClassName() const override { return "TfrmBank"; }

  TMOVARITable* tblBank;
  TDataSource* dsBank;
  TMOVARIQuery* qryAPCheq;
  TDBEdit* editBankName;
  std::unique_ptr<TGLAccountEntry> BankGLAccount;
  TEdit* editBankGLAccount;
  TDBLookupComboBox* cboBankGLAccount;
  TButton* btnBankGLAccount;
  TDBLookupComboBox* cboCurrency;
  TButton* btnCurrency;

  // A saved bank with cheques keeps its currency.
  void tblBankCurrencyIDValidate(TField* Sender);
  void cboCurrencyKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void btnCurrencyClick(TObject* Sender);

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editBankName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void MemberDataChange(TField* Field) override;
};

}  // namespace kt7
