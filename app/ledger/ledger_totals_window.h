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

#include <memory>
#include <string>

#include "app/ledger/ledger_totals.h"
#include "app/ledger/ledger_totals_grid.h"
#include "app/ledger/ledger_totals_report.h"
#include "app/shell/module_windows.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_query.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

inline constexpr char kGLBalancesWindow[] = "frmGLBalances";
inline constexpr char kGLBalancesFilterWindow[] = "frmGLBalancesFilter";
inline constexpr char kGLBudgetWindow[] = "frmGLBudget";
inline constexpr char kGLBudgetFilterWindow[] = "frmGLBudgetFilter";

// What the totals and budget browsers share: the query qryGLAccnt with its
// selection (line 11) and order (line 12), the grid, the menus File (Exit),
// Records (Find), View (Filter, Sort by, History, Refresh) and the grid's
// pop-up menu, which each browser completes; the caption with "(Filtered)",
// Find through the "Find Account" pop-up, and History on the row's account.
struct TLedgerBrowserSettings {
  const char* name;           // "frmGLBalances"
  const char* title;          // "GL Totals"
  int help_context;           // 340
  const char* filter_window;  // "frmGLBalancesFilter"
  const char* right;          // "GLBalances"
  bool budget;                // the query joins GLBudget instead of GLActual
};
inline constexpr TLedgerBrowserSettings kGLBalancesSettings{
    kGLBalancesWindow, "GL Totals", 340, kGLBalancesFilterWindow, "GLBalances", false};
inline constexpr TLedgerBrowserSettings kGLBudgetSettings{kGLBudgetWindow,       "GL Budget", 330,
                                                          kGLBudgetFilterWindow, "GLBudget",  true};

class TLedgerBrowser : public TForm, public TLedgerQueryWindow, public TBrowseWindow {
 public:
  TLedgerBrowser(TComponent* owner, const TLedgerBrowserSettings& settings);
  ~TLedgerBrowser() override;

  TMOVARIQuery* qryGLAccnt;
  TDataSource* dsGLAccnt;
  TMainMenu* MainMenu1;
  TMenuItem* mnuFile;
  TMenuItem* mnuPrint;
  TMenuItem* mnuRecords;
  TMenuItem* mnuView;
  TMenuItem* mnuFind;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortNumber;
  TMenuItem* mnuSortName;
  TMenuItem* mnuHistory;
  TMenuItem* mnuRefresh;
  TPopupMenu* PopupMenu1;
  TPanel* Panel1;  // the speed buttons
  TmyDBGrid* DBGrid1;

  // The first show sizes the grid to 12 rows (11 unless the window is 1400
  // wide) and remembers the size; every show goes to the first row and
  // sets the caption.
  void FormShow(TObject* Sender);
  // Restores the size the first show gave.
  void Panel1DblClick(TObject* Sender);
  // The no-printer message, else the report of the rows previewed.
  void mnuPrintClick(TObject* Sender);
  // The report over the browser's query lines, opened.
  std::unique_ptr<TrptGLBalances> MakeReport();
  void mnuFilterClick(TObject* Sender);
  void SortBy(bool by_name);
  // The "Find Account" pop-up, limited to the filter's account type and
  // opened by `key` (0: the command); OK goes to the chosen account.
  void FindAccount(char key);
  // The history of the row's account (and, for the totals, of its year).
  void mnuHistoryClick(TObject* Sender);
  // Reopens the query on the row that was current (errors ignored).
  virtual void mnuRefreshClick(TObject* Sender);

  TDataSet* ListQuery() override { return qryGLAccnt; }
  TStrings& QuerySQL() override { return qryGLAccnt->SQL(); }
  TMenuItem* FilterItem() override { return mnuFilter; }
  void LocateKey(const Variant& key) override;

 protected:
  // What a double click and Enter in the grid do.
  virtual void DefaultAction() = 0;
  // Opens the query with the field texts set.
  virtual void QueryOpened(TDataSet* DataSet) = 0;
  // The member's settings of its report before it opens.
  virtual void SetUpReport(TrptGLBalances&) {}
  bool HasRow() const { return qryGLAccnt->Active() && !qryGLAccnt->IsEmpty(); }
  // A speed button after the others that runs `item`.
  TSpeedButton* AddSpeedButton(const char* name, const char* caption, TMenuItem* item);

 private:
  TLedgerBrowserSettings settings_;
  int next_button_left_ = 4;
  int remembered_width_ = 0, remembered_height_ = 0;
};

class TfrmGLBalances : public TLedgerBrowser {
 public:
  explicit TfrmGLBalances(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLBalances"; }

  TMenuItem* mnuExport;
  TMenuItem* mnuAuto;
  TMenuItem* mnuBalance;
  TMenuItem* mnuNetChange;
  TMenuItem* mnuBudget;

  // Writes the rows to a file the user chooses ("GLTotals.xls"): the
  // periods as the stored net changes, whatever the display mode.
  void mnuExportClick(TObject* Sender);
  void SetMode(TTotalsMode mode);
  // The budgets, unfiltered, on the row's account.
  void mnuBudgetClick(TObject* Sender);
  TTotalsMode Mode() const { return mode_; }

 protected:
  void DefaultAction() override { mnuHistoryClick(this); }
  void QueryOpened(TDataSet* DataSet) override;
  void SetUpReport(TrptGLBalances& report) override;

 private:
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
  TUpDown* UpDownYear;  // 0 to 2050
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
TmyDBGrid* AddLedgerGrid(TForm* form, TDataSource* source);
// The account number with the subaccounts' numbers, and the name with
// theirs, of the current row of a ledger query.
std::string LedgerAccountText(TDataSet* DataSet);
std::string LedgerNameText(TDataSet* DataSet);
// The texts of an opened ledger query's account and name fields, as above.
void BindLedgerAccountTexts(TDataSet* DataSet);

// Opens the totals or budget browser unfiltered on one account: checks the
// right, resets the filter dialog, empties the selection line, reopens the
// query, shows the window and goes to the account (first row when it has
// none). False when refused or not registered.
bool OpenLedgerBrowser(const TLedgerBrowserSettings& browser, const Variant& account_id);
inline bool OpenTotalsOnAccount(const Variant& account_id) {
  return OpenLedgerBrowser(kGLBalancesSettings, account_id);
}

// Registers "frmGLBalances" and "frmGLBalancesFilter".
void RegisterGLBalancesWindows();

}  // namespace kt7
