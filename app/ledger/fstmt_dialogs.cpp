// The statement layouts' dialogs (see fstmt_dialogs.h): thin windows over
// the check and the AutoCreate choice of fstmt_store and fstmt.
#include "app/ledger/fstmt_dialogs.h"

#include "app/common/jv_list_rules.h"
#include "app/ledger/fstmt_store.h"
#include "app/shell/dialog_fit.h"

namespace kt7 {
namespace {

// The number column is wider than the classic 70 so that its title shows
// whole in the desktop font.
constexpr int kNumberWidth = 86;
// 86 + 293 + 92 + 24 = 495. The dialog's width and the positions of its buttons are derived from
// this too.
constexpr int kListWidth = kNumberWidth + 293 + 92 + 24;

// A list of accounts under `caption`: header and two rows showing.
TStringGrid* NewAccountList(TForm* form, const char* name, const char* caption, int top) {
  // Skipping the first three characters turns "grdMissing" into "lblMissing", so `name` must begin
  // with a three-letter prefix.
  NewLabel(form, (std::string("lbl") + (name + 3)).c_str(), caption, 12, top, kListWidth, 16);
  auto* grid = new TStringGrid(form);
  grid->SetName(name);
  grid->SetParent(form);
  // The caption takes 18 and the grid 78, 96 in all, which fits the step of 106 between the lists
  // (tops 8, 114 and 220).
  grid->SetBounds(12, top + 18, kListWidth, 3 * 24 + 6);
  grid->SetColCount(3);
  grid->SetRowCount(2);
  grid->SetFixedCols(0);
  grid->SetFixedRows(1);
  const char* titles[3] = {"Account no.", "Name", "Type"};
  // The last column takes the remainder: 495 - 86 - 293 - 22 = 94.
  const int widths[3] = {kNumberWidth, 293, kListWidth - kNumberWidth - 293 - 22};
  for (int c = 0; c < 3; ++c) {
    grid->SetCells(c, 0, titles[c]);
    grid->SetColWidths(c, widths[c]);
  }
  return grid;
}

// Refills a list from scratch, so it can be called again on a grid that already has entries. Three
// accounts give four rows, the titles being row 0.
void FillAccountList(TStringGrid* grid, const std::vector<TFStmtAccount>& accounts) {
  // A list with no entries shows one empty row.
  grid->SetRowCount(1 + std::max<int>(1, static_cast<int>(accounts.size())));
  // Row 1 is blanked because an empty list writes nothing below, and an entry of an earlier check
  // would stay in view.
  for (int c = 0; c < 3; ++c) grid->SetCells(c, 1, "");
  for (size_t i = 0; i < accounts.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    grid->SetCells(0, row, accounts[i].GLAccount);
    grid->SetCells(1, row, accounts[i].AccountName);
    grid->SetCells(2, row, AccountTypeName(accounts[i].AccountType));
  }
}

}  // namespace

// Builds the three empty lists and the buttons; nothing is checked until ValidateStatement is
// called. The height is three steps of 106 plus 52 for the button row, 370.
TfrmFStmtValidation::TfrmFStmtValidation(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kFStmtValidationWindow, "Financial Statement Validation", kListWidth + 24,
              3 * 106 + 52);
  grdMissing = NewAccountList(this, "grdMissing", "Accounts missing:", 8);
  grdMoreThanOnce =
      NewAccountList(this, "grdMoreThanOnce", "Accounts occurring more than once:", 114);
  grdTypeDiscrepancy = NewAccountList(this, "grdTypeDiscrepancy", "Account type discrepancy:", 220);
  btnOK = NewButton(this, "btnOK", "OK", kListWidth - 150, 3 * 106 + 16, 75, 25);
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnCancel = NewButton(this, "btnCancel", "Cancel", kListWidth - 69, 3 * 106 + 16, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
}

// Works on the current StmtID, so that must be set first. It does not show the window: IsValid,
// true until the first check, tells the caller whether showing it is needed.
void TfrmFStmtValidation::ValidateStatement() {
  const TFStmtValidationResult result = ValidateStatementOnFile(StmtID);
  SetCaption("Financial Statement Validation: " + result.Title);
  FillAccountList(grdMissing, result.Check.Missing);
  FillAccountList(grdMoreThanOnce, result.Check.MoreThanOnce);
  FillAccountList(grdTypeDiscrepancy, result.Check.TypeDiscrepancy);
  IsValid = result.Check.IsValid();
}

TfrmFinancialStmtAuto::TfrmFinancialStmtAuto(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, "frmFinancialStmtAuto", "AutoCreate Financial Statement", 260, 120);
  rgpStatementType = new TRadioGroup(this);
  rgpStatementType->SetName("rgpStatementType");
  rgpStatementType->SetParent(this);
  rgpStatementType->SetCaption("Statement Type");
  // The order of the items is a contract with SetFormat and Kind: index 0 is the income statement,
  // index 1 the balance sheet.
  rgpStatementType->SetItems({"Income Statement", "Balance Sheet"});
  // Gives the dialog a valid choice even when SetFormat is not called.
  rgpStatementType->SetItemIndex(0);
  rgpStatementType->SetBounds(12, 8, 236, 70);
  btnOK = NewButton(this, "btnOK", "OK", 92, 86, 75, 25);
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 173, 86, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
}

void TfrmFinancialStmtAuto::SetFormat(const std::string& format) {
  rgpStatementType->SetItemIndex(DefaultAutoCreateKind(format) == TFStmtKind::BalanceSheet ? 1 : 0);
}

// Any index other than 1, no selection included, counts as an income statement.
TFStmtKind TfrmFinancialStmtAuto::Kind() const {
  return rgpStatementType->ItemIndex() == 1 ? TFStmtKind::BalanceSheet
                                            : TFStmtKind::IncomeStatement;
}

}  // namespace kt7
