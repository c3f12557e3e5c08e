// The budget browser TfrmGLBudget ("frmGLBudget", "GL Budget") with its
// filter dialog TfrmGLBudgetFilter ("frmGLBudgetFilter"), and the budget
// editor TfrmGLBudgetAccount ("Budget for Account"), whose 13 amounts can be
// typed or set with a slider. The browser shares the totals browser's grid,
// query and filter dialog (ledger_totals_window.h); the scale and slider
// arithmetic are in budget.h.
//
// The browser is made once and hidden when closed; an editor is made for
// each New or Edit and freed when closed. Threads: the main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/ledger/budget.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/shell/account_entry.h"
#include "engine/components/movari_table.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/track_bar.h"

namespace kt7 {

class TfrmGLBudget : public TLedgerBrowser {
 public:
  explicit TfrmGLBudget(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLBudget"; }

  TMOVARITable* tblGLBudget;  // deletes go through it
  TMenuItem* mnuNew;
  TMenuItem* mnuEdit;
  TMenuItem* mnuDelete;
  TMenuItem* mnuTotals;

  void mnuNewClick(TObject* Sender);
  // An account row without a budget opens a new budget for the account.
  void mnuEditClick(TObject* Sender);
  // Asks "Delete <year> budget for '<account>: <name>'?" first.
  void mnuDeleteClick(TObject* Sender);
  void mnuTotalsClick(TObject* Sender);
  // Reopens the query on the row that was current (errors ignored).
  void mnuRefreshClick(TObject* Sender) override;
  // Reopens the query on the budget of that posting key and year, else on
  // the account, else on the first row (errors ignored).
  void ShowBudget(const std::array<Variant, 5>& key);

 protected:
  void DefaultAction() override { mnuEditClick(this); }
  void QueryOpened(TDataSet* DataSet) override;

 private:
  // GLAccountID, SubAccount1ID..3ID and GLYear of the current row.
  std::array<Variant, 5> RowKey() const;
};

class TfrmGLBudgetFilter : public TfrmGLBalancesFilter {
 public:
  explicit TfrmGLBudgetFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLBudgetFilter"; }
};

class TfrmGLBudgetAccount : public TForm {
 public:
  explicit TfrmGLBudgetAccount(TComponent* owner);
  ~TfrmGLBudgetAccount() override;
  std::string ClassName() const override { return "TfrmGLBudgetAccount"; }

  TMOVARITable* tblGLBudget;
  TDataSource* dsGLBudget;
  std::unique_ptr<TGLAccountEntry> Account;
  TDBEdit* editYear;
  std::array<TDBLookupComboBox*, 3> cboSubAccounts{};
  std::array<TDBEdit*, 13> editAmounts{};   // opening balance, periods 1..12
  std::array<TTrackBar*, 13> trkAmounts{};  // their sliders
  TPanel* Panel2;
  TButton* btnOK;
  TButton* btnCancel;

  // A new budget, for `account_id` when it is not null.
  void NewBudget(const Variant& account_id);
  // Goes to the budget of that key; false when there is none.
  bool LocateBudget(const std::array<Variant, 5>& key);

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  Currency Scale() const { return scale_; }

 private:
  int AccountType() const;
  void UpdateCaption();
  void SetSliders();
  void SliderChange(int index);
  void AmountChange(int index);
  void Save();

  Currency scale_;
  bool saving_ = false;
  int remembered_width_ = 0, remembered_height_ = 0;
};

// Registers "frmGLBudget" and "frmGLBudgetFilter".
void RegisterGLBudgetWindows();

}  // namespace kt7
