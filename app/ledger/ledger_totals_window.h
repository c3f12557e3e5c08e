// The ledger totals browser TfrmGLBalances ("frmGLBalances", "GL Totals")
// and its year-and-type filter dialog TfrmGLBalancesFilter
// ("frmGLBalancesFilter"): every account with its period totals per posting
// key and year, the periods shown as net changes or running balances. The
// query text, the period columns and the filter line come from
// ledger_totals.h.
//
// The browser is made once and hidden when closed; the filter dialog is made
// once and keeps its choices. Threads: the main thread only.
#pragma once

#include <string>

#include "app/ledger/ledger_totals.h"
#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "engine/access/components/movari_query.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kGLBalancesWindow[] = "frmGLBalances";
inline constexpr char kGLBalancesFilterWindow[] = "frmGLBalancesFilter";

class TfrmGLBalances : public TForm, public TLedgerQueryWindow, public TBrowseWindow {
 public:
  explicit TfrmGLBalances(TComponent* owner);
  ~TfrmGLBalances() override;
  std::string ClassName() const override { return "TfrmGLBalances"; }

  TMOVARIQuery* qryGLAccnt;
  TDataSource* dsGLAccnt;
  TMainMenu* MainMenu1;
  TMenuItem* mnuFilter;
  TMenuItem* mnuAuto;
  TMenuItem* mnuBalance;
  TMenuItem* mnuNetChange;
  TMenuItem* mnuSortNumber;
  TMenuItem* mnuSortName;
  TMenuItem* mnuRefresh;
  TDBGrid* DBGrid1;

  void FormShow(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  // Writes the rows to a file the user chooses ("GLTotals.xls"): the
  // periods as the stored net changes, whatever the display mode.
  void mnuExportClick(TObject* Sender);
  void SetMode(TTotalsMode mode);
  void SortBy(bool by_name);
  // Reopens the query on the row that was current (errors ignored).
  void mnuRefreshClick(TObject* Sender);
  TTotalsMode Mode() const { return mode_; }

  TDataSet* ListQuery() override { return qryGLAccnt; }
  TStrings& QuerySQL() override { return qryGLAccnt->SQL(); }
  TMenuItem* FilterItem() override { return mnuFilter; }
  void LocateKey(const Variant& key) override;

 private:
  // The display texts of the opened query's fields.
  void BindTexts(TDataSet* DataSet);
  TTotalsMode mode_ = TTotalsMode::Auto;
};

// The year-and-type filter dialog of the totals browser, and of the budget
// browser with other names: OK writes the selection line of `target`.
struct TLedgerFilterSettings {
  const char* name;     // "frmGLBalancesFilter"
  const char* caption;  // "GL Totals Filter"
  const char* target;   // "frmGLBalances"
};
inline constexpr TLedgerFilterSettings kGLBalancesFilterSettings{
    kGLBalancesFilterWindow, "GL Totals Filter", kGLBalancesWindow};

class TfrmGLBalancesFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmGLBalancesFilter(TComponent* owner,
                                const TLedgerFilterSettings& settings = kGLBalancesFilterSettings);
  std::string ClassName() const override { return "TfrmGLBalancesFilter"; }

  TComboBox* cboType;
  TEdit* editYear;
  TCheckBox* chkAll;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnResetClick(TObject* Sender) override;

 private:
  std::string target_;
  int saved_type_ = -1;
  bool saved_all_ = true;
  std::string saved_year_ = "<All>";
};

// The money format of the ledger browsers: credits without a sign, "CR"
// behind.
inline constexpr char kLedgerMask[] = "#,###,##0.00#;#,###,##0.00#CR";

// The grid of the totals and budget browsers filling `form`: account no.
// (with subaccounts), name (with theirs), year, opening balance and periods
// 1 to 12; the form's width fits the columns.
TDBGrid* AddLedgerGrid(TForm* form, TDataSource* source);
// The texts of an opened ledger query's account and name fields: with the
// subaccounts' numbers and names.
void BindLedgerAccountTexts(TDataSet* DataSet);

// Opens the totals unfiltered on one account: checks the right
// "GLBalances", resets the filter dialog, empties the selection line and
// reopens the query. False when refused or not registered.
bool OpenTotalsOnAccount(const Variant& account_id);

// Registers "frmGLBalances" and "frmGLBalancesFilter".
void RegisterGLBalancesWindows();

}  // namespace kt7
