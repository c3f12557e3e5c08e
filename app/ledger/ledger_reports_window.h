// TfrmGLReports, "GL Reports": the launcher of the ledger's printed
// reports. Up to three pages in one place: the choice of report; for
// financial statements the choice of a layout (where layouts are also made,
// edited and deleted); and the options (period, year, and for statements
// three subaccounts and whether to check the layout first). Preview then
// makes the report, hands it its inputs and previews it.
//
// Modeless, made once and hidden when closed; each showing starts again
// from the first page. Threads: the main thread only.
#pragma once

#include <functional>

#include "engine/access/components/movari_table.h"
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

class TfrmGLReports : public TForm {
 public:
  explicit TfrmGLReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmGLReports"; }

  // ---- reports page
  TPanel* pnlReports;
  TStringGrid* lstReports;  // "General Ledger", "Trial Balance", "Financial Statements"
  // ---- statements page
  TPanel* pnlStatements;
  TDBGrid* grdStatements;
  TButton* btnNew;
  TButton* btnEdit;
  TButton* btnDelete;
  TPopupMenu* popStatements;
  // ---- options page
  TPanel* pnlOptions;
  TLabel* lblTitle;
  TLabel* lblPeriod;
  TEdit* edtPeriod;
  TEdit* edtYear;
  TLabel* lblSub[3];
  TDBLookupComboBox* cboSub[3];
  TCheckBox* chkValidate;
  // ---- bottom
  TButton* btnBack;
  TButton* btnNext;
  TButton* btnCancel;

  TMOVARITable* tblFStmt;
  TDataSource* dsFStmt;

  int Period = 0;
  int Year = 0;

  // The chosen report: 0 general ledger, 1 trial balance, 2 statements.
  int ReportIndex() const;
  void SetReportIndex(int index);

  void FormShow(TObject* Sender);
  void btnNextClick(TObject* Sender);
  void btnBackClick(TObject* Sender);
  void btnNewClick(TObject* Sender);
  void btnEditClick(TObject* Sender);
  void btnDeleteClick(TObject* Sender);
  void edtPeriodEnter(TObject* Sender);
  void edtPeriodExit(TObject* Sender);
  void edtYearEnter(TObject* Sender);
  void edtYearExit(TObject* Sender);

  // Previews a report made by the launcher (which owns it until then); tests
  // replace it to read the report's pages. The default previews it.
  std::function<void(TReport*)> OnPreviewReport;

 private:
  void ShowPage(TPanel* page);
  void ShowOptions(bool statement);
  void RunTrialBalance();
  void RunGeneralLedger();
  void RunStatement();
  void Preview(TReport* report);
};

// Registers "frmGLReports" (the main window's GL Reports command), and the
// layout editor and check windows of the statements.
void RegisterLedgerReportWindows();

}  // namespace kt7
