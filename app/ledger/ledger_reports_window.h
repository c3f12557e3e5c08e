// TfrmGLReports, "GL Reports": the launcher of the ledger's printed
// reports, a report chooser with up to three pages: the choice of report;
// for financial statements the choice of a layout (where layouts are also
// made, edited and deleted); and the options (period, year, and for
// statements three subaccounts and whether to check the layout first).
// Preview then makes the report, hands it its inputs and previews it.
//
// Modeless, made once and hidden when closed; each showing starts again
// from the first page. Threads: the main thread only.
#pragma once

#include <memory>

#include "app/shell/report_chooser_window.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/report/report.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kGLReportsWindow[] = "frmGLReports";

class TfrmGLReports : public TReportChooserForm {
 public:
  explicit TfrmGLReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLReports"; }

  // The chooser's pages under this window's own names.
  TPanel*& pnlReports = PanelReports;
  TStringGrid*& lstReports =
      lboReports;  // "General Ledger", "Trial Balance", "Financial Statements"
  TPanel*& pnlStatements = PanelChoice;
  TPanel*& pnlOptions = PanelOptions;
  TLabel*& lblTitle = lblReportTitle;
  // ---- statements page
  TDBGrid* grdStatements;
  TButton* btnNew;
  TButton* btnEdit;
  TButton* btnDelete;
  TPopupMenu* popStatements;
  // ---- options page
  TLabel* lblPeriod;
  TEdit* edtPeriod;
  TEdit* edtYear;
  TLabel* lblSub[3];
  TDBLookupComboBox* cboSub[3];
  TCheckBox* chkValidate;

  TMOVARITable* tblFStmt;
  TDataSource* dsFStmt;

  int Period = 0;
  int Year = 0;

  // The chosen report: 0 general ledger, 1 trial balance, 2 statements.
  int ReportIndex() const;
  void SetReportIndex(int index);

  void FormShow(TObject* Sender);
  void btnNewClick(TObject* Sender);
  void btnEditClick(TObject* Sender);
  void btnDeleteClick(TObject* Sender);
  void edtPeriodEnter(TObject* Sender);
  void edtPeriodExit(TObject* Sender);
  void edtYearEnter(TObject* Sender);
  void edtYearExit(TObject* Sender);

 protected:
  // From the list, the statements page for a statement, else the options;
  // from the statements page, the chosen statement's options.
  void ShowOptionsPage() override;
  // From a statement's options back to the statements, else to the list.
  void ShowPreviousPage() override;
  // Enter in a box checks it as leaving it would; dropped-down lists close.
  void ReadTypedOptions() override;
  // Shows the hourglass only while it works: the general ledger may ask to
  // post first and a statement's layout check may be cancelled, and then
  // there is no report.
  std::unique_ptr<TReport> MakeChosenReport() override;
  std::unique_ptr<TReport> PrepareChosenReport() override { return MakeChosenReport(); }

 private:
  void ShowOptions(bool statement);
  std::unique_ptr<TReport> MakeTrialBalance();
  std::unique_ptr<TReport> MakeGeneralLedger();
  std::unique_ptr<TReport> MakeStatement();
};

// Registers "frmGLReports" (the main window's GL Reports command), and the
// layout editor and check windows of the statements.
void RegisterLedgerReportWindows();

}  // namespace kt7
