// The totals and budget reports (see ledger_totals_report.h).
#include "app/ledger/ledger_totals_report.h"

#include <cmath>

#include "app/common/company_names.h"
#include "app/common_ui/jv_reports.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/shell/main_window.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

// Thirteen amounts side by side cannot print whole across a landscape page
// at a readable size, so each row takes two lines: the opening balance and
// periods 1 to 6, and under periods 1 to 6 the periods 7 to 12. The amount
// columns take the room their widest value prints in; the name what is
// left. Key and name wrap onto the row's second line.
constexpr int kAmountsPerLine = 7;
constexpr double kAccountWidth = 80, kYearWidth = 30, kGap = 5, kAmountGap = 6;
constexpr double kNameLeft = kAccountWidth + kGap;
constexpr double kMinNameWidth = 120;
constexpr double kLargestSize = 8;  // points; shrinks to fit, to 6 at least

// Amount i (0 the opening balance, p the period p) prints on line
// `AmountLine(i)` of its row, in column `AmountColumn(i)`.
int AmountLine(int i) {
  return i <= 6 ? 0 : 1;
}
int AmountColumn(int i) {
  return i <= 6 ? i : i - 6;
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

  // The columns' font is sized here; title and footer keep the report's.
  const TReportFont base = Font;
  Font.Size = kLargestSize;
  const TAmountColumns columns =
      FitAmountColumns(this, kAmountsPerLine, kWidestLedgerBalance, Page.PageWidth(),
                       kNameLeft + kMinNameWidth + 2 * kGap + kYearWidth, kAmountGap);
  const TReportFont small = Font;
  Font = base;
  const double year_left = columns.left[0] - kGap - kYearWidth;
  const double name_width = year_left - kGap - kNameLeft;
  // A row's second line lies where a wrapped text's second line does.
  const TextMetrics metrics = TextMeasure::Metrics(small);
  const double line = metrics.line_spacing;
  auto amount_left = [&columns](int i) { return columns.left[AmountColumn(i)]; };
  auto sized = [&small, &metrics]<class Item>(Item* item, int lines = 1) {
    item->Font().Size = small.Size;
    item->SetBounds(item->Left(), item->Top(), item->Width(),
                    std::ceil(metrics.height + (lines - 1) * metrics.line_spacing));
    return item;
  };

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(std::ceil(line + metrics.height) + 8);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  sized(AddReportLabel(header, "Account no.", 0, 4, kAccountWidth, true));
  sized(AddReportLabel(header, "Name", kNameLeft, 4, name_width, true));
  sized(AddReportLabel(header, "Year", year_left, 4, kYearWidth, true));
  for (int i = 0; i < 13; ++i)
    sized(AddReportLabel(header, i == 0 ? "Opening Bal." : "Period " + std::to_string(i),
                         amount_left(i), 4 + AmountLine(i) * line, columns.width, true, true));

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(std::ceil(line + metrics.height) + 4);
  // A long key or name goes on over the row's second line, never cut.
  sized(AddReportText(
            detail, [q] { return LedgerAccountText(q); }, 0, 0, kAccountWidth),
        2)
      ->SetWordWrap(true);
  sized(AddReportText(
            detail, [q] { return LedgerNameText(q); }, kNameLeft, 0, name_width),
        2)
      ->SetWordWrap(true);
  sized(AddReportText(
      detail, [q] { return q->FieldByName("GLYear")->AsString(); }, year_left, 0, kYearWidth));
  for (int i = 0; i < 13; ++i)
    sized(AddReportText(
        detail,
        [this, i] {
          const auto amounts = RowAmounts();
          return amounts[i] ? FormatCurr(kLedgerMask, *amounts[i]) : std::string();
        },
        amount_left(i), AmountLine(i) * line, columns.width, true));
  detail->AfterPrint = [this](TReportBand*, bool) {
    const auto amounts = RowAmounts();
    for (int i = 0; i < 13; ++i)
      if (amounts[i]) totals_[i] += *amounts[i];
  };

  if (!budget) {
    auto* summary = new TReportBand(this, TBandType::rbSummary);
    summary->SetHeight(std::ceil(line + metrics.height) + 12);
    summary->BeforePrint = [this](TReportBand*, bool& print) {
      print = mode_ != TTotalsMode::Auto;
    };
    sized(AddReportLabel(summary, "Report Totals:", kNameLeft, 7, name_width, true));
    for (int c = 0; c < kAmountsPerLine; ++c)
      AddReportRule(summary, columns.left[c] + 15, 2, columns.width - 15);
    for (int i = 0; i < 13; ++i)
      sized(AddReportText(
          summary, [this, i] { return FormatCurr(kLedgerMask, totals_[i]); }, amount_left(i),
          7 + AmountLine(i) * line, columns.width, true));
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
