// The ledger history browser TfrmGLHistory ("frmGLHistory", "GL History")
// and its filter dialog TfrmGLHistoryFilter ("frmGLHistoryFilter"): a
// read-only list of GLHist, newest period first, filtered by account type,
// account, year, period and source, with drills to the row's source document
// and voucher (drilldown.h). The rules live in ledger_history.h.
//
// The browser is made once and hidden when closed; the filter dialog is made
// once and keeps its choices. Threads: the main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

inline constexpr char kGLHistoryWindow[] = "frmGLHistory";
inline constexpr char kGLHistoryFilterWindow[] = "frmGLHistoryFilter";

// The history rows as the browser and its report read them: the read-only
// GLHist table with the calculated texts (account and name with
// subaccounts, period, source and type), the account and subaccount tables
// they are looked up in, the account-type filter with its cache, and the
// range last set.
class THistoryRows {
 public:
  explicit THistoryRows(TComponent* owner);
  THistoryRows(const THistoryRows&) = delete;
  THistoryRows& operator=(const THistoryRows&) = delete;
  ~THistoryRows();

  TMOVARITable* tblGLHist;
  TMOVARITable* tblGLAccnt;  // names, numbers and types of the accounts
  TMOVARITable* tblSub[3];   // the three subaccount lists

  // Opens the lookups, then the history.
  void Open();
  // The account type to pass (1..5), or 0 for every row.
  void SetTypeFilter(int account_type);
  // The range on the table's index (empty: none), remembered.
  void SetRange(const std::vector<Variant>& range);
  void CancelRange();
  const std::vector<Variant>& Range() const { return range_; }
  // Reads the view of `other`: index, range, filter text, filtering, type.
  void CopyView(const THistoryRows& other);

  // `field` of the account or subaccount list `list` (0 accounts, 1..3) of
  // the current row; empty when none.
  std::string LookUp(int list, const char* field) const;

 private:
  void CalcFields(TDataSet* DataSet);
  int AccountType(int32_t account_id);

  int type_filter_ = 0;
  std::unordered_map<int32_t, int> types_;  // account -> type, read once each
  std::vector<Variant> range_;
};

class TfrmGLHistory : public TForm, public TLedgerHistoryWindow {
 public:
  explicit TfrmGLHistory(TComponent* owner);
  ~TfrmGLHistory() override;
  std::string ClassName() const override { return "TfrmGLHistory"; }

  std::unique_ptr<THistoryRows> Rows;
  TMOVARITable* tblGLHist;  // Rows' table
  TDataSource* dsGLHist;
  TMainMenu* MainMenu1;
  TMenuItem* mnuPrint;
  TMenuItem* mnuFilter;
  TMenuItem* mnuFind;  // hidden; does nothing
  TMenuItem* mnuSource;
  TMenuItem* mnuJV;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuGLHistoryHelp;
  TPopupMenu* PopupMenu1;  // the grid's: Source, JV
  TPanel* Panel1;
  TSpeedButton* btnFilter;
  TSpeedButton* btnFind;  // hidden; does nothing
  TDBGrid* DBGrid1;

  void FormShow(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  // The no-printer message, else the report of the current view previewed.
  void mnuPrintClick(TObject* Sender);
  // Writes the rows of the current view to a file the user chooses
  // ("GLHistory.xls").
  void mnuExportClick(TObject* Sender);
  void mnuSourceClick(TObject* Sender);
  void mnuJVClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);

  // The account type to pass (1..5), or 0 for every row.
  void SetTypeFilter(int account_type) { Rows->SetTypeFilter(account_type); }

  TDataSet* ListTable() override { return tblGLHist; }
  TMenuItem* FilterItem() override { return mnuFilter; }
  void CancelRange() override { Rows->CancelRange(); }
  std::string IndexName() override { return tblGLHist->IndexName(); }
  void SetIndexName(const std::string& name) override { tblGLHist->SetIndexName(name); }
};

class TfrmGLHistoryFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmGLHistoryFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLHistoryFilter"; }

  TComboBox* cboType;
  TEdit* editAccount;  // the account number
  TCheckBox* chkAllYears;
  TEdit* editYear;
  TUpDown* UpDownYear;  // 0 to 2050
  TCheckBox* chkAllPeriods;
  TEdit* editPeriod;
  TUpDown* UpDownPeriod;  // 1 to 12
  TComboBox* cboSource;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void FormShow(TObject* Sender);

  // Chooses the account (0: none); callers also write its number.
  void SetAccount(int32_t account_id);
  int32_t SelectedAccountID() const { return account_id_; }

 private:
  struct TSaved {
    int type = -1, source = -1;
    int32_t account = 0;
    std::string number, year, period;
    bool all_years = true, all_periods = true;
  };
  // The account of the number box; raises "Account no. '...' not found".
  void CheckAccountNumber();
  TSaved saved_;
  int32_t account_id_ = 0;
};

// Opens the history on one account (and year): checks the right "GLHistory",
// presets the filter dialog, ticks the Filter item and limits the table to
// the account's range. False when refused or not registered.
bool OpenHistoryOnAccount(int32_t account_id, const std::string& account_no,
                          std::optional<int> year = std::nullopt);

// Registers "frmGLHistory" and "frmGLHistoryFilter".
void RegisterGLHistoryWindows();

}  // namespace kt7
