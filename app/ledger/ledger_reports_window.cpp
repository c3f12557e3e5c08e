// The ledger reports launcher (see ledger_reports_window.h): a thin window
// over the reports, the layout check and the statement store.
#include "app/ledger/ledger_reports_window.h"

#include <QComboBox>
#include <optional>

#include "app/common/company_tables.h"
#include "app/common_ui/ledger_report_rules.h"
#include "app/ledger/fstmt_dialogs.h"
#include "app/ledger/fstmt_editor.h"
#include "app/ledger/fstmt_report.h"
#include "app/ledger/fstmt_store.h"
#include "app/ledger/general_ledger_report.h"
#include "app/ledger/jvs_window.h"
#include "app/ledger/trial_balance_report.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

constexpr const char* kReports[] = {"General Ledger", "Trial Balance", "Financial Statements"};
// The place of "Financial Statements" in kReports. The order of that array also matches the row
// numbers of lstReports, the cases in MakeChosenReport and the limits in ReportIndex, so a new
// report has to be added in all of them together.
constexpr int kStatements = 2;
constexpr int kPageWidth = 380, kPageHeight = 230;

TButton* PageButton(TForm* form, TWinControl* page, const char* name, const char* caption, int left,
                    int top) {
  auto* button = PlaceOn(new TButton(form), page, name, left, top, 75, 25);
  button->SetCaption(caption);
  return button;
}

}  // namespace

// Builds the three pages in one window, all the same size, then the buttons below them. The
// period, year and list selection are not set here: FormShow sets them each time the window is
// shown.
TfrmGLReports::TfrmGLReports(TComponent* owner) : TReportChooserForm(owner) {
  SetName(kGLReportsWindow);
  SetCaption("GL Reports");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  UseDesktopFont();

  // ---- reports page
  pnlReports = NewPage(this, "pnlReports", kPageWidth, kPageHeight);
  PageLabel(this, pnlReports, "lblReports", "Choose a report.", 20, 20, 300);
  lstReports = NewChoiceList(this, pnlReports, "lstReports", 20, 44, 240, 80,
                             {std::begin(kReports), std::end(kReports)});

  // ---- statements page
  tblFStmt = NewCompanyTable(this, "FStmt", kCompanySessionName, kCompanyDatabaseName);
  tblFStmt->SetIndexName("StmtTitle1");
  tblFStmt->OnEditError = EditError;
  dsFStmt = new TDataSource(this);
  dsFStmt->SetDataSet(tblFStmt);
  pnlStatements = NewPage(this, "pnlStatements", kPageWidth, kPageHeight);
  PageLabel(this, pnlStatements, "lblStatements", "Choose a financial statement.", 20, 20, 300);
  grdStatements = PlaceOn(new TDBGrid(this), pnlStatements, "grdStatements", 20, 44, 250, 170);
  grdStatements->SetDataSource(dsFStmt);
  grdStatements->SetOptions({dgRowSelect, dgAlwaysShowSelection, dgRowLines});
  TColumn* title = grdStatements->AddColumn();
  title->SetFieldName("StmtTitle");
  title->SetWidth(226);
  grdStatements->OnDblClick = [this](TObject* s) { btnNextClick(s); };
  btnNew = PageButton(this, pnlStatements, "btnNew", "Ne&w", 284, 44);
  btnNew->OnClick = [this](TObject* s) { btnNewClick(s); };
  btnEdit = PageButton(this, pnlStatements, "btnEdit", "&Edit", 284, 76);
  btnEdit->OnClick = [this](TObject* s) { btnEditClick(s); };
  btnDelete = PageButton(this, pnlStatements, "btnDelete", "&Delete", 284, 108);
  btnDelete->OnClick = [this](TObject* s) { btnDeleteClick(s); };
  popStatements = new TPopupMenu(this);
  popStatements->SetName("popStatements");
  struct {
    const char* name;
    const char* caption;
    void (TfrmGLReports::*handler)(TObject*);
  } items[] = {{"mnuNew", "New", &TfrmGLReports::btnNewClick},
               {"mnuEdit", "Edit", &TfrmGLReports::btnEditClick},
               {"mnuDelete", "Delete", &TfrmGLReports::btnDeleteClick}};
  for (const auto& item : items) {
    auto* mi = new TMenuItem(this);
    mi->SetName(item.name);
    mi->SetCaption(item.caption);
    // The handler pointer is copied into the lambda because `items` is a local array that is gone
    // once the constructor returns, while the menu item lives on.
    mi->OnClick = [this, h = item.handler](TObject* s) { (this->*h)(s); };
    popStatements->Items()->Add(mi);
  }
  grdStatements->SetPopupMenu(popStatements);

  // ---- options page
  pnlOptions = NewPage(this, "pnlOptions", kPageWidth, kPageHeight);
  lblTitle = PageLabel(this, pnlOptions, "lblTitle", "", 20, 16, 340);
  lblTitle->SetFontBold(true);
  lblPeriod = PageLabel(this, pnlOptions, "lblPeriod", "Period:", 20, 52, 70);
  edtPeriod = PlaceOn(new TEdit(this), pnlOptions, "edtPeriod", 102, 48, 25, 22);
  edtPeriod->SetMaxLength(2);
  edtPeriod->OnEnter = [this](TObject* s) { edtPeriodEnter(s); };
  edtPeriod->OnExit = [this](TObject* s) { edtPeriodExit(s); };
  edtYear = PlaceOn(new TEdit(this), pnlOptions, "edtYear", 129, 48, 45, 22);
  edtYear->SetMaxLength(4);
  edtYear->OnEnter = [this](TObject* s) { edtYearEnter(s); };
  edtYear->OnExit = [this](TObject* s) { edtYearExit(s); };
  // These stay null when the lookups module does not exist, and the subaccount combos are then
  // made without a list source.
  TDataSource* lists[3] = {nullptr, nullptr, nullptr};
  if (dmLookUps != nullptr) {
    lists[0] = dmLookUps->dsGLAcSub1;
    lists[1] = dmLookUps->dsGLAcSub2;
    lists[2] = dmLookUps->dsGLAcSub3;
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    // Rows are 30 apart, so the combos stand at 84, 114 and 144, and the Validate box at 176
    // follows the last of them.
    const int top = 84 + 30 * i;
    lblSub[i] = PageLabel(this, pnlOptions, ("lblSub" + n).c_str(),
                          ("Subaccount " + n + ":").c_str(), 20, top + 4, 96);
    cboSub[i] = NewChooserLookup(this, pnlOptions, ("cboSub" + n).c_str(), 120, 180, lists[i],
                                 "SubAccountID", "SubAccountName", top);
    lblSub[i]->SetFocusControl(cboSub[i]);
  }
  chkValidate = PlaceOn(new TCheckBox(this), pnlOptions, "chkValidate", 120, 176, 160, 20);
  chkValidate->SetCaption("Validate");
  chkValidate->SetChecked(true);

  // The window is 43 higher than a page (230 + 43 = 273), which leaves a strip for the buttons at
  // 238.
  SetClientSize(kPageWidth, kPageHeight + 43);
  AddChooserButtons(130, 210, 295, kPageHeight + 8);

  // FormShow refreshes this table and moves to its first row, so it is opened before the window
  // can be shown.
  tblFStmt->Open();
  OnShow = [this](TObject* s) { FormShow(s); };
}

// A list row outside 0..2 is pulled to the nearest end, so the result can index kReports directly;
// a row of -1, for instance, reads as 0, the general ledger.
int TfrmGLReports::ReportIndex() const {
  return std::clamp(lstReports->Row(), 0, 2);
}

void TfrmGLReports::SetReportIndex(int index) {
  lstReports->SetRow(index);
}

// Puts the window back to its starting state at each showing: choices left from the last use are
// dropped, and statements changed meanwhile are read again.
void TfrmGLReports::FormShow(TObject*) {
  ShowReportsPage();
  SetReportIndex(0);
  for (TDBLookupComboBox* combo : cboSub) combo->SetKeyValue(Variant::Null());
  chkValidate->SetChecked(true);
  tblFStmt->Refresh();
  tblFStmt->First();
  int company_period = 0, company_year = 0;
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active()) {
    // A missing or null field counts as 0, as does a company table that is not open.
    auto value = [](TField* f) { return f == nullptr || f->IsNull() ? 0 : f->AsInteger(); };
    company_period = value(frmKT7->tblCompany->FindField("DefaultPeriodPP"));
    company_year = value(frmKT7->tblCompany->FindField("DefaultPeriodYYYY"));
  }
  int year, month, day;
  DecodeDate(ClockToday(), year, month, day);
  // Sets both members at once from the company's default period and today's month and year. The
  // reports read Period and Year, not the boxes, so the two texts are written from them just
  // below.
  std::tie(Period, Year) = DefaultReportPeriod(company_period, company_year, month, year);
  edtPeriod->SetText(std::to_string(Period));
  edtYear->SetText(std::to_string(Year));
}

// Moves one page forward, judging by the page now visible. Trial Balance (row 1) goes straight to
// the options; Financial Statements (row 2) goes to the statement list first and reaches the
// options from there.
void TfrmGLReports::ShowOptionsPage() {
  // The visible page is tested too because ReportIndex still gives 2 on the statement list;
  // without that test the list would lead back to itself and never to the options.
  if (pnlReports->Visible() && ReportIndex() == kStatements) {
    ShowChoicePanel(grdStatements);
    return;
  }
  if (pnlStatements->Visible()) {
    // The options title and MakeStatement both read the current statement row, so with no row the
    // window stays on the list.
    if (tblFStmt->IsEmpty()) return;
    ShowOptions(true);
    return;
  }
  ShowOptions(false);
}

void TfrmGLReports::ShowOptions(bool statement) {
  for (int i = 0; i < 3; ++i) ShowRow({lblSub[i], cboSub[i]}, statement);
  ShowRow({chkValidate}, statement);
  // The period row moves up to the first row when nothing else shows.
  const int row = statement ? 0 : 24;
  // For a statement the label is at 20, 52 and the boxes at 102 and 129, 48 down. For the other
  // reports `row` is 24, which gives 76, 76 and boxes at 124 and 151, 72 down. Either way the year
  // box starts 2 after the 25-wide period box ends.
  lblPeriod->SetBounds(statement ? 20 : 76, 52 + row, 70, 16);
  edtPeriod->SetBounds(statement ? 102 : 124, 48 + row, 25, 22);
  edtYear->SetBounds(statement ? 129 : 151, 48 + row, 45, 22);
  lblTitle->SetCaption(statement ? tblFStmt->FieldByName("StmtTitle")->AsString()
                                 : kReports[ReportIndex()]);
  ShowOptionsPanel(edtPeriod);
}

// The way back mirrors ShowOptionsPage: the options of a statement return to the statement list,
// and everything else returns to the report list.
void TfrmGLReports::ShowPreviousPage() {
  if (OptionsShown() && ReportIndex() == kStatements)
    ShowChoicePanel(grdStatements);
  else
    ShowReportsPage();
}

// A box that still has the focus has not had its exit event, so Period or Year may hold the value
// from before the typing. The exit handlers are run by hand here, and their exception on a bad
// entry passes on to the caller.
void TfrmGLReports::ReadTypedOptions() {
  if (ActiveControl() == edtPeriod) edtPeriodExit(edtPeriod);
  if (ActiveControl() == edtYear) edtYearExit(edtYear);
  for (TDBLookupComboBox* combo : cboSub)
    if (combo->ListVisible()) combo->ComboBox()->hidePopup();
}

// A null result means that no report is to be shown, because the user turned to posting or gave up
// at the layout check.
std::unique_ptr<TReport> TfrmGLReports::MakeChosenReport() {
  switch (ReportIndex()) {
    case 0:
      return MakeGeneralLedger();
    case 1:
      return MakeTrialBalance();
    default:
      return MakeStatement();
  }
}

std::unique_ptr<TReport> TfrmGLReports::MakeTrialBalance() {
  auto report = std::make_unique<TrptTrialBalance>(nullptr);
  HourglassCursor hourglass;
  report->SetPeriod(Period, Year);
  report->qryTrialBalance->Open();
  return report;
}

// When the history table opens empty, the user may go to the journal vouchers and start posting
// instead, which returns null. Any other answer still returns the report, with its empty history.
std::unique_ptr<TReport> TfrmGLReports::MakeGeneralLedger() {
  auto report = std::make_unique<TrptGeneralLedger>(nullptr);
  {
    // The inner block ends the hourglass before the question is asked.
    HourglassCursor hourglass;
    report->SetPeriod(Period, Year);
    report->qryGeneralLedger->Open();
    report->tblGLHist->Open();
  }
  if (report->tblGLHist->IsEmpty() &&
      Application->MessageBox(kPostBeforeGL, "", TMsgDlgType::mtConfirmation, mbYesNo) == mrYes) {
    // The report is destroyed first, so its query and history table are not held open while
    // vouchers are posted.
    report.reset();
    if (frmKT7 != nullptr) frmKT7->mnuJVsClick(this);
    auto* jvs = dynamic_cast<TfrmJVs*>(Application->FindForm("frmJVs"));
    // Posting starts only if the voucher window was found and its table is open with at least one
    // row.
    if (jvs != nullptr && jvs->tblJV->Active() && !jvs->tblJV->IsEmpty()) jvs->mnuPostClick(this);
    return nullptr;
  }
  report->tblGLHist->Refresh();
  return report;
}

// Works on the current row of the statement list, which ShowOptionsPage has made sure exists.
std::unique_ptr<TReport> TfrmGLReports::MakeStatement() {
  const int32_t stmt_id = tblFStmt->FieldByName("StmtID")->AsInteger();
  if (chkValidate->Checked()) {
    // The pointer destroys the dialog at the end of this block, although the launcher is passed as
    // its owner; otherwise one would pile up for each checked report.
    std::unique_ptr<TfrmFStmtValidation> check;
    {
      HourglassCursor hourglass;
      check.reset(CreateForm<TfrmFStmtValidation>(this));
      check->StmtID = stmt_id;
      check->ValidateStatement();
    }
    // The dialog appears only when the check found the layout not valid. OK there goes on to the
    // report regardless; any other way out cancels it.
    if (!check->IsValid) {
      PlaceOver(check.get(), this);
      if (check->ShowModal() != mrOk) return nullptr;
    }
  }
  auto report = std::make_unique<TrptFinancialStmt>(nullptr);
  HourglassCursor hourglass;
  report->Period = Period;
  report->Year = Year;
  report->StmtID = stmt_id;
  report->Title = tblFStmt->FieldByName("StmtTitle")->AsString();
  report->ColumnFormat = tblFStmt->FieldByName("ColumnFormat")->AsString();
  int* subs[3] = {&report->SubAccount1, &report->SubAccount2, &report->SubAccount3};
  std::string names[3];
  for (int i = 0; i < 3; ++i) {
    const Variant& key = cboSub[i]->KeyValue();
    // A combo without a choice leaves the report's own starting value in place and its name empty.
    // Names keep their positions: with only the second chosen, names[0] and names[2] are empty.
    if (key.IsNull() || key.IsClear()) continue;
    *subs[i] = key.AsInteger();
    names[i] = cboSub[i]->Text();
  }
  report->SubAccountCaption = SubAccountCaption(names);
  // Comes last, when the period, statement, column format and subaccounts are all in place.
  report->SetUpColumns();
  return report;
}

void TfrmGLReports::edtPeriodEnter(TObject*) {
  edtPeriod->SetText(std::to_string(Period));
  edtPeriod->SelectAll();
}

// Period changes only if the check passes, so after a bad entry it keeps the last good value. The
// exception is thrown on after the box is prepared for retyping, which also stops
// ReadTypedOptions.
void TfrmGLReports::edtPeriodExit(TObject*) {
  try {
    Period = CheckPeriodText(edtPeriod->Text());
  } catch (const Exception&) {
    int32_t n = 0;
    // Text that is not a number is replaced by 0, while a refused number stays as typed so that it
    // can be corrected.
    if (!TryStrToInt(edtPeriod->Text(), n)) edtPeriod->SetText("0");
    if (Visible() && !edtPeriod->Focused()) FocusControl(edtPeriod);
    edtPeriod->SelectAll();
    throw;
  }
}

void TfrmGLReports::edtYearEnter(TObject*) {
  edtYear->SetText(TwoDigitYearText(Year));
  edtYear->SelectAll();
}

void TfrmGLReports::edtYearExit(TObject*) {
  try {
    Year = CheckYearText(edtYear->Text());
  } catch (const Exception&) {
    int32_t n = 0;
    if (!TryStrToInt(edtYear->Text(), n)) edtYear->SetText("0");
    if (Visible() && !edtYear->Focused()) FocusControl(edtYear);
    edtYear->SelectAll();
    throw;
  }
  // Entering the box swapped the year for its short form, so the full year is written back once it
  // is accepted.
  edtYear->SetText(std::to_string(Year));
}

// Opens the layout editor on a new statement (no `stmt_id`) or on one; an
// editor already open is brought to the front instead.
static void OpenEditor(std::optional<int32_t> stmt_id) {
  // In this case `stmt_id` is not used: the open editor keeps the statement it already has.
  if (TForm* open = Application->FindForm(kFStmtEditorWindow)) {
    open->Show();
    open->BringToFront();
    return;
  }
  // A statement that cannot be begun (another user takes a number just
  // now) leaves no editor behind.
  std::unique_ptr<TfrmFinancialStmt> editor;
  {
    HourglassCursor hourglass;
    editor.reset(CreateForm<TfrmFinancialStmt>(Application));
    if (stmt_id)
      editor->EditStatement(*stmt_id);
    else
      editor->NewStatement();
  }
  // Until here an exception destroys the half-made editor. Releasing it leaves it to its owner,
  // Application, so it outlives this function and the launcher.
  editor.release()->Show();
}

void TfrmGLReports::btnNewClick(TObject*) {
  if (Visible()) FocusControl(grdStatements);
  OpenEditor(std::nullopt);
}

// With an empty list there is no statement to edit, so a new one is begun.
void TfrmGLReports::btnEditClick(TObject*) {
  if (Visible()) FocusControl(grdStatements);
  OpenEditor(tblFStmt->IsEmpty()
                 ? std::nullopt
                 : std::optional<int32_t>(tblFStmt->FieldByName("StmtID")->AsInteger()));
}

void TfrmGLReports::btnDeleteClick(TObject*) {
  if (tblFStmt->IsEmpty()) return;
  const std::string question =
      "Delete statement '" + tblFStmt->FieldByName("StmtTitle")->AsString() + "'?";
  if (Application->MessageBox(question, "", TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  HourglassCursor hourglass;
  DeleteStatement(tblFStmt->FieldByName("StmtID")->AsInteger());
  // The deletion goes through the statement store by ID and not through this table, so the list
  // has to be read again to lose the row.
  tblFStmt->Refresh();
}

// Makes the three windows available by name. This file itself creates the validation dialog and
// the editor directly, without the registry.
void RegisterLedgerReportWindows() {
  RegisterWindowClass(kGLReportsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmGLReports>(owner); });
  RegisterWindowClass(kFStmtValidationWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmFStmtValidation>(owner);
  });
  RegisterWindowClass(kFStmtEditorWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmFinancialStmt>(owner);
  });
}

}  // namespace kt7
