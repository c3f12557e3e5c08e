// TfrmBankRec ("frmBankRec", "Bank Reconciliation"): the unreconciled
// ledger history rows of one bank account, ticked against the bank's
// statement, with the balance, the outstanding total and the adjusted
// balance (bank_rec.h). Every tick is stored the moment it is made; Reconcile
// marks the ticked rows reconciled. Rows open their source document or
// voucher through the ledger's drill-down registry.
//
// Created when opened, freed when closed. Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/core/currency.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmBankRec : public TForm, public TBankWindow, public TBrowseWindow {
 public:
  explicit TfrmBankRec(TComponent* owner);
  ~TfrmBankRec() override;
  std::string ClassName() const override { return "TfrmBankRec"; }

  TMOVARITable* tblGLHist;
  TDataSource* dsGLHist;
  TMOVARITable* tblGLActual;
  TDBLookupComboBox* cboBank;
  TDBGrid* DBGrid1;
  TLabel* lblBalance;
  TButton* btnSelectAll;
  TButton* btnSelectNone;
  TButton* btnReconcile;
  TButton* btnClose;
  TMenuItem* mnuUnreconcileAll;
  TMenuItem* mnuSource;
  TMenuItem* mnuJV;
  TMenuItem* mnuRefresh;

  void SetDefaultBankID() override;
  void SetBankID(const Variant& bank_id);
  void LocateKey(const Variant& key) override { SetBankID(key); }
  void FormShow(TObject* Sender);
  // Loads the chosen bank's rows and figures; empties the window without one.
  void mnuRefreshClick(TObject* Sender);
  // Inverts the current row's tick.
  void ToggleCurrent();
  // "y"/"Y" ticks, "n"/"N" unticks the current row (in the Select column).
  void GridKeyPress(TObject* Sender, char& Key);
  void btnSelectAllClick(TObject* Sender);
  void btnSelectNoneClick(TObject* Sender);
  void btnReconcileClick(TObject* Sender);
  void mnuUnreconcileAllClick(TObject* Sender);
  void mnuSourceClick(TObject* Sender);
  void mnuJVClick(TObject* Sender);

  Currency Balance() const { return balance_; }
  Currency Outstanding() const { return outstanding_; }

 private:
  int32_t AccountID();
  void WriteLabel();
  // Runs a walk with the controls disabled and the after-post step
  // detached; whatever happens they come back, the table is flushed.
  template <class F>
  void Walk(F walk);
  void AfterPost(TDataSet* DataSet);

  int32_t account_ = 0;
  Currency balance_, outstanding_;
  bool track_ = true;           // the after-post step attached
  bool ticked_before_ = false;  // the row's tick when its edit began
};

}  // namespace kt7
