// TfrmBankBook ("frmBankBook", "Bank Book"): one bank account's ledger
// history as a cheque book register with a running balance (bank_book.h).
// It reads only. Opened by the main window and by the bank list on a bank;
// made once and hidden when closed.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_query.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The bank the bank windows show by default: the first bank (by name) of
// the company's default currency; Null when that currency is below 1 or no
// bank has it.
Variant CompanyDefaultBankID();

class TfrmBankBook : public TForm, public TBankWindow, public TBrowseWindow {
 public:
  explicit TfrmBankBook(TComponent* owner);
  std::string ClassName() const override { return "TfrmBankBook"; }

  TDBLookupComboBox* cboBank;
  TMOVARIQuery* qryGLHist;
  TStringGrid* StringGrid1;
  TMenuItem* mnuRefresh;

  void SetDefaultBankID() override;
  void SetBankID(const Variant& bank_id);
  void LocateKey(const Variant& key) override { SetBankID(key); }
  void FormShow(TObject* Sender);
  // Reloads the register of the chosen bank; nothing without one.
  void mnuRefreshClick(TObject* Sender);

 private:
  bool shown_before_ = false;
};

// Registers "frmBankBook" and "frmBankRec" with the window registry.
void RegisterBankWindows();

}  // namespace kt7
