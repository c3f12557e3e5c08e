// The totals and budget reports (see ledger_totals_report.h).
#include "app/ledger/ledger_totals_report.h"

#include "app/ledger/jv_reports.h"
#include "app/ledger/ledger_reports_items.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/shell/company_create.h"
#include "app/shell/main_window.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Columns: account, name, year, then the opening balance and 12 periods.
constexpr double kNameLeft = 74;
constexpr double kYearLeft = 258;
constexpr double kFirstAmountLeft = 292;
constexpr double kAmountWidth = 50;

// Fifteen money columns fit across a landscape page in a small font.
TReportLabel* SmallLabel(TReportBand* band, const std::string& caption, double left, double top,
                         double width, bool bold = false, bool right = false) {
  TReportLabel* label = AddReportLabel(band, caption, left, top, width, bold, right);
  label->Font().Size = 7;
  return label;
}
TReportExpr* SmallText(TReportBand* band, std::function<std::string()> text, double left,
                       double top, double width, bool right = false) {
  TReportExpr* item = AddReportText(band, std::move(text), left, top, width, right);
  item->Font().Size = 7;
  return item;
}

double AmountLeft(int index) {
  return kFirstAmountLeft + index * kAmountWidth;
}

}  // namespace

TrptGLBalances::TrptGLBalances(TComponent* owner, bool budget) : TReport(owner), budget_(budget) {
  ReportTitle = budget ? "GL Budget" : "GL Totals";
  Page.Orientation = TPageOrientation::poLandscape;
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryGLAccnt = new TMOVARIQuery(this);
  qryGLAccnt->SetSessionName(kCompanySessionName);
  qryGLAccnt->SetDatabaseName(kCompanyDatabaseName);
  SetDataSet(qryGLAccnt);
  TMOVARIQuery* q = qryGLAccnt;
  BeforePrint = [this](TReport*, bool&) { totals_ = {}; };

  TReportBand* title = AddLedgerTitleBand(this, [this] { return SelectionText; });
  title->Items().back()->SetBounds(title->Width() - 400, 8, 400, 17);  // the longest mode text

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  SmallLabel(header, "Account no.", 0, 3, 70, true);
  SmallLabel(header, "Name", kNameLeft, 3, 180, true);
  SmallLabel(header, "Year", kYearLeft, 3, 30, true);
  // Amount titles may reach into the gap to their left.
  SmallLabel(header, "Opening Bal.", AmountLeft(0), 3, kAmountWidth, true, true)->SetAutoSize(true);
  for (int p = 1; p <= 12; ++p)
    SmallLabel(header, "Period " + std::to_string(p), AmountLeft(p), 3, kAmountWidth, true, true)
        ->SetAutoSize(true);

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(15);
  SmallText(
      detail, [q] { return LedgerAccountText(q); }, 0, 0, 70);
  SmallText(
      detail, [q] { return LedgerNameText(q); }, kNameLeft, 0, 180);
  SmallText(
      detail, [q] { return q->FieldByName("GLYear")->AsString(); }, kYearLeft, 0, 30);
  for (int i = 0; i < 13; ++i)
    SmallText(
        detail,
        [this, i] {
          const auto amounts = RowAmounts();
          return amounts[i] ? FormatCurr(kLedgerMask, *amounts[i]) : std::string();
        },
        AmountLeft(i), 0, kAmountWidth, true);
  detail->AfterPrint = [this](TReportBand*, bool) {
    const auto amounts = RowAmounts();
    for (int i = 0; i < 13; ++i)
      if (amounts[i]) totals_[i] += *amounts[i];
  };

  if (!budget) {
    auto* summary = new TReportBand(this, TBandType::rbSummary);
    summary->SetHeight(26);
    summary->BeforePrint = [this](TReportBand*, bool& print) {
      print = mode_ != TTotalsMode::Auto;
    };
    SmallLabel(summary, "Report Totals:", kNameLeft, 7, 180, true);
    for (int i = 0; i < 13; ++i) {
      AddReportRule(summary, AmountLeft(i) + 6, 2, kAmountWidth - 6);
      SmallText(
          summary, [this, i] { return FormatCurr(kLedgerMask, totals_[i]); }, AmountLeft(i), 7,
          kAmountWidth, true);
    }
  }

  AddLedgerPageFooter(this);
}

void TrptGLBalances::SetMode(const std::string& mode) {
  mode_ = mode == "NetChange" ? TTotalsMode::NetChange
          : mode == "Balance" ? TTotalsMode::Balance
                              : TTotalsMode::Auto;
}

std::array<std::optional<Currency>, 13> TrptGLBalances::RowAmounts() const {
  std::array<std::optional<Currency>, 13> out;
  TDataSet* q = qryGLAccnt;
  const TField* opening = q->FieldByName("OpeningBal");
  if (!opening->IsNull()) out[0] = opening->AsCurrency();
  std::array<Variant, 12> amounts;
  for (int p = 0; p < 12; ++p)
    amounts[p] = q->FieldByName("Amount" + std::to_string(p + 1))->Value();
  if (budget_) {
    for (int p = 0; p < 12; ++p)
      if (!amounts[p].IsClear())
        out[p + 1] = q->FieldByName("Amount" + std::to_string(p + 1))->AsCurrency();
    return out;
  }
  const TField* type = q->FieldByName("AccountType");
  const auto periods =
      TotalsPeriodColumns(mode_, type->IsNull() ? 0 : type->AsInteger(), opening->Value(), amounts);
  for (int p = 0; p < 12; ++p) out[p + 1] = periods[p];
  return out;
}

}  // namespace kt7
