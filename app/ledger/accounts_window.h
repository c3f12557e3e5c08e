// The chart of accounts windows: the list TfrmGLAccounts ("frmGLAccounts",
// the account browser other windows open on an account), its filter dialog
// TfrmGLAccountsFilter and the account editor TfrmGLAccount, on the set-up
// list pattern (setup_list_window.h, setup_editor.h). The rules they apply
// live in accounts.h.
//
// The list is made once and hidden when closed; the filter dialog is made
// once and kept; an editor is made for each New or Edit and frees itself.
// Threads: the main thread only.
#pragma once

#include <algorithm>
#include <string>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kGLAccountsTitle[] = "GL Accounts";

class TfrmGLAccounts : public TSetupListForm, public TGLAccountsBrowseWindow {
 public:
  explicit TfrmGLAccounts(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLAccounts"; }

  TMOVARITable* tblGLAccnt;
  TDataSource* dsGLAccnt;
  TMOVARITable* tblGLAcSub;  // the subaccount list shown ("GLAcSub1".."GLAcSub3")
  TDataSource* dsGLAcSub;
  TComboBox* cboSubaccount;  // "Main", "Subaccount 1" .. "Subaccount 3"
  TMenuItem* mnuFind;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortNumber;
  TMenuItem* mnuSortName;
  TMenuItem* mnuTotals;
  TMenuItem* mnuHistory;

  // The "Find Account" pop-up over the accounts, limited to the list's
  // filter and opened by `key` (0: the command); OK goes to the account.
  void FindAccount(char key);
  // Sorts the list shown by number or by name, from its first row.
  void SortBy(bool by_name);
  // The totals or the history of the current account.
  void mnuTotalsClick(TObject* Sender);
  void mnuHistoryClick(TObject* Sender);
  // First row, and the caption after the Filter item.
  void FormShow(TObject* Sender);
  // Opens the filter dialog; its OK filters this list. Accounts only.
  void mnuFilterClick(TObject* Sender);
  // Binds the grid to the accounts or to the chosen subaccount list.
  void cboSubaccountChange(TObject* Sender);
  // New, Edit and Delete of the list shown.
  void NewClick(TObject* Sender);
  void EditClick(TObject* Sender);
  void DeleteClick(TObject* Sender);
  void tblGLAcSubBeforeDelete(TDataSet* DataSet);
  // 0 while the accounts are shown, else the subaccount list's number.
  int SubaccountList() const { return std::max(0, cboSubaccount->ItemIndex()); }

  void ShowMainAccounts() override;
  void ClearFilter() override;
  void LocateKey(const Variant& key) override { TSetupListForm::LocateKey(key); }

  // Applies the filter dialog's text: empty switches filtering off.
  void ApplyFilter(const std::string& text);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmGLAccountsFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmGLAccountsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLAccountsFilter"; }

  TComboBox* cboType;
  TRadioGroup* rgSuspended;  // "Yes", "No", "All"
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void cboTypeKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);

 private:
  int saved_type_ = -1;
  int saved_suspended_ = 2;
};

class TfrmGLAccount : public TSetupEditorForm {
 public:
  explicit TfrmGLAccount(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLAccount"; }

  TMOVARITable* tblGLAccnt;
  TDataSource* dsGLAccnt;
  TDBEdit* editGLAccount;
  TDBCheckBox* chkSuspended;
  TDBEdit* editAccountName;
  TDBRadioGroup* rgAccountType;
  TDBCheckBox* chkRetainedEarnings;
  TTabSheet* TabSheet2;
  TDBMemo* memoNotes;
  TPopupMenu* PopupMenu1;
  TMenuItem* popWordWrap;

  // Any type but Equity disables "Retained Earnings" and clears the flag.
  void rgAccountTypeChange(TObject* Sender);

 protected:
  TWinControl* FirstControl() const override { return editGLAccount; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberDataChange(TField* Field) override;
};

class TfrmGLAccountSub : public TSetupEditorForm {
 public:
  // `list`: 1..3, the subaccount list edited.
  TfrmGLAccountSub(TComponent* owner, int list);
  std::string ClassName() const override { return "TfrmGLAccountSub"; }

  TMOVARITable* tblGLAcSub;
  TDataSource* dsGLAcSub;
  TDBEdit* editSubAccount;
  TDBCheckBox* chkSuspended;
  TDBEdit* editSubAccountName;

 protected:
  TWinControl* FirstControl() const override { return editSubAccount; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

// Registers "frmGLAccounts" and "frmGLAccountsFilter".
void RegisterGLAccountsWindows();

}  // namespace kt7
