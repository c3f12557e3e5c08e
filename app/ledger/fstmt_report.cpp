// The financial statement report (see fstmt_report.h). The sums and the
// column binding come from fstmt and fstmt_amounts; this file lays the
// lines out by their type.
#include "app/ledger/fstmt_report.h"

#include <algorithm>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common_ui/ledger_report_rules.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/shell/main_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Prints one statement layout as a banded report, a detail band for each row of the lines query.
// The constructor builds the bands, whose texts are closures that read the report's members when
// evaluated, so later changes to those members show up without rebuilding anything. SetUpColumns
// must run before printing: it creates the sums, opens the query and binds the columns. For each
// row, the band's BeforePrint handler first loads the row's amounts into the shared fields_ and
// heading_, then adjusts the band to the line type.
constexpr double kHeadingLeft = 36, kFirstAmountLeft = 250, kAmountGap = 4;
// The narrowest the line headings get before the font shrinks instead.
constexpr double kMinHeadingWidth = 130;

}  // namespace

TrptFinancialStmt::TrptFinancialStmt(TComponent* owner) : TReport(owner) {
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryFStmtLin = new TMOVARIQuery(this);
  qryFStmtLin->SetSessionName(kCompanySessionName);
  qryFStmtLin->SetDatabaseName(kCompanyDatabaseName);
  qryFStmtLin->SQL().SetText(
      "SELECT * FROM FStmtLin\n"
      "WHERE StmtID=:SelectedStmtID\n"
      "ORDER BY LineNo\n");
  SetDataSet(qryFStmtLin);
  PrintIfEmpty = true;
  // Kept so that each LayOutColumns starts from the original size; otherwise a shrink from one
  // fitting would carry into the next.
  font_size_ = Font.Size;

  auto* title = new TReportBand(this, TBandType::rbTitle);
  title->SetHeight(70);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 300, 24);
  AddReportText(
      title, [this] { return PeriodText; }, 0, 30, 250);
  AddReportText(
      title, [this] { return SubAccountCaption; }, 0, 48, 250);
  auto* company = AddReportText(
      title, [this] { return CompanyName; }, 0, 4, title->Width());
  company->SetAlignment(TReportAlignment::taCenter);
  company->Font().Bold = true;

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawBottom = true;
  // Captions start with zero width; LayOutColumns gives them their place.
  for (int i = 0; i < 6; ++i)
    caption_texts_[i] = AddReportText(
        header, [this, i] { return columns_[i].Caption; }, 0, 2, 0, true);

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(16);
  heading_text_ = AddReportText(
      detail, [this] { return qryFStmtLin->FieldByName("LineHeading")->AsString(); }, kHeadingLeft,
      0, 0);
  // A heading wider than its room goes on to more lines rather than lose
  // its end.
  heading_text_->SetAutoStretch(true);
  for (int i = 0; i < 6; ++i) {
    rules_[i] = AddReportRule(detail, 0, 1, 50);
    amount_texts_[i] = AddReportText(
        detail,
        [this, i]() -> std::string {
          // The test comes before the lookup because a heading leaves fields_ as the previous line
          // filled it, and a column with no field has nothing to look up.
          if (heading_ || columns_[i].Field.empty()) return "";
          return FormatCurr(kLedgerColumnMask, *fields_.ByName(columns_[i].Field));
        },
        0, 0, 0, true);
  }
  // The amount texts read heading_ and fields_, so both must belong to the current row before the
  // band prints.
  detail->BeforePrint = [this](TReportBand* band, bool&) {
    qryFStmtLinCalcFields();
    DetailBeforePrint(band);
  };

  AddLedgerPageFooter(this);
  // No column has a caption yet, so this fits a single column and gives the texts valid bounds
  // until SetUpColumns lays them out again.
  LayOutColumns();
}

TrptFinancialStmt::~TrptFinancialStmt() = default;

// Set the inputs first: all but Period are consumed here, while Period is also read again for each
// line. A changed StmtID, Year, format or subaccount takes effect only on another call.
void TrptFinancialStmt::SetUpColumns() {
  amounts_ = std::make_unique<TFStmtAmounts>(StmtID, Year, ColumnFormat, SubAccount1, SubAccount2,
                                             SubAccount3);
  qryFStmtLin->Close();
  qryFStmtLin->ParamByName("SelectedStmtID")->SetAsInteger(StmtID);
  qryFStmtLin->Open();
  ReportTitle = Title;
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active()) {
    CompanyName = frmKT7->tblCompany->FieldByName("CompanyName")->AsString();
  } else {
    // Without an open company table in the main window, a temporary one is read; the local owner
    // frees it at the end of this block.
    TComponent owner;
    TMOVARITable* company =
        NewCompanyTable(&owner, "Company", kCompanySessionName, kCompanyDatabaseName);
    company->Open();
    CompanyName = company->Eof() ? "" : company->FieldByName("CompanyName")->AsString();
  }
  PeriodText = LedgerPeriodText(Period, Year);
  columns_ = FStmtColumns(ColumnFormat);
  LayOutColumns();
}

// The last captioned column decides how many are fitted, so gaps keep their place: captions in
// columns 0, 1 and 3 give used = 4.
void TrptFinancialStmt::LayOutColumns() {
  int used = 1;
  for (int i = 0; i < 6; ++i)
    if (!columns_[i].Caption.empty()) used = i + 1;
  Font.Size = font_size_;
  const TAmountColumns fit = FitAmountColumns(this, used, kWidestLedgerColumn, kFirstAmountLeft,
                                              kHeadingLeft + kMinHeadingWidth, kAmountGap);
  for (int i = 0; i < 6; ++i) {
    // Columns past the last one used print nothing; they stay on the page.
    const double left = i < used ? fit.left[i] : fit.Right();
    caption_texts_[i]->SetBounds(left, 2, fit.width, 17);
    amount_texts_[i]->SetBounds(left, amount_texts_[i]->Top(), fit.width, 17);
    // Rules are right-aligned and at most 50 wide: a column 70 wide gets its rule 20 in from the
    // left, one 40 wide is ruled across.
    const double rule = std::min(50.0, fit.width);
    rules_[i]->SetBounds(left + fit.width - rule, 1, rule, 1);
  }
  heading_text_->SetLeft(kHeadingLeft);
  // The heading ends 4 before the first amount: with that amount at 250, the width is 250 - 4 - 36
  // = 210.
  heading_text_->SetWidth(fit.left[0] - 4 - kHeadingLeft);
}

// Requires SetUpColumns to have run, as amounts_ is null until then.
void TrptFinancialStmt::GetLineAmounts(int32_t stmt_id, int seq) {
  amounts_->GetLineAmounts(stmt_id, seq);
}

void TrptFinancialStmt::GetAndAddRangeTotals(const std::string& from, const std::string& to) {
  amounts_->GetAndAddRangeTotals(from, to);
}

void TrptFinancialStmt::qryFStmtLinCalcFields() {
  const std::string type = qryFStmtLin->FieldByName("LineType")->AsString();
  heading_ = type == kLineHeading;
  // With no sums prepared, each line is treated as a heading, so its amounts print blank.
  if (heading_ || amounts_ == nullptr) {
    heading_ = true;
    return;
  }
  // A null Seq is passed on as 0.
  TField* seq = qryFStmtLin->FieldByName("Seq");
  fields_ = amounts_->LineFields(type, seq->IsNull() ? 0 : seq->AsInteger(), Period);
}

void TrptFinancialStmt::DetailBeforePrint(TReportBand* band) {
  const std::string type = qryFStmtLin->FieldByName("LineType")->AsString();
  double left, height, top;
  bool bold, rules;
  if (type == kLineHeading) {
    left = 12, height = 18, top = 0, bold = true, rules = false;
  } else if (IsDetailLine(type)) {
    left = 36, height = 16, top = 0, bold = false, rules = false;
  } else if (IsTotalLine(type)) {
    left = 24, height = 20, top = 4, bold = false, rules = true;
  } else {
    return;  // any other type keeps the layout of the line before
  }
  band->SetHeight(height);
  // Keeps the right edge fixed while the left moves: from left 36 and width 210, a heading line at
  // 12 gets 36 + 210 - 12 = 234. The width must be set before the left, since it is computed from
  // the old left.
  heading_text_->SetWidth(heading_text_->Left() + heading_text_->Width() - left);
  heading_text_->SetLeft(left);
  heading_text_->SetTop(top);
  heading_text_->Font().Bold = bold;
  heading_text_->Font().Size = Font.Size;
  for (int i = 0; i < 6; ++i) {
    amount_texts_[i]->SetTop(top);
    // Only total lines are ruled, and only over captioned columns; their texts sit at top 4 to
    // leave room for the rule at 1.
    rules_[i]->SetEnabled(rules && !columns_[i].Caption.empty());
  }
}

}  // namespace kt7
