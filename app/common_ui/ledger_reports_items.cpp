// Builders of the ledger's printed reports (see ledger_reports_items.h).
#include "app/common_ui/ledger_reports_items.h"

#include <algorithm>
#include <cmath>

#include "app/shell/setup_reports.h"
#include "platform/report/text_measure.h"

namespace kt7 {

// Creates the labels, evaluated texts, rules and standard bands from which the ledger reports are
// laid out. Text items get a fixed height and width with no wrapping or auto-sizing, so columns
// stay where the caller puts them. FitAmountColumns works out those positions and may shrink the
// report's font on the way, so it has to run before items are placed by its result.
TReportLabel* AddReportLabel(TReportBand* band, const std::string& caption, double left, double top,
                             double width, bool bold, bool right) {
  auto* label = new TReportLabel(band);
  label->SetCaption(caption);
  label->Font().Bold = bold;
  label->SetAutoSize(false);
  label->SetWordWrap(false);
  if (right) label->SetAlignment(TReportAlignment::taRightJustify);
  label->SetBounds(left, top, width, 17);
  return label;
}

TReportExpr* AddReportText(TReportBand* band, std::function<std::string()> text, double left,
                           double top, double width, bool right) {
  auto* item = new TReportExpr(band);
  item->SetAutoSize(false);
  item->SetWordWrap(false);
  if (right) item->SetAlignment(TReportAlignment::taRightJustify);
  item->SetBounds(left, top, width, 17);
  item->OnEvaluate = [text = std::move(text)] { return Variant(text()); };
  return item;
}

TReportShape* AddReportRule(TReportBand* band, double left, double top, double width,
                            double height) {
  auto* rule = new TReportShape(band);
  rule->SetShape(TReportShapeType::Rectangle);
  // Filled in black, so the rectangle's height is the thickness of the printed rule.
  rule->SetFilled(true);
  rule->SetBrushColor(0x000000);
  rule->SetBounds(left, top, width, height);
  return rule;
}

TAmountColumns FitAmountColumns(TReport* report, int count, std::string_view widest,
                                double preferred_left, double min_left, double gap) {
  TPageSetup& page = report->Page;
  const double printable = page.PageWidth() - page.LeftMargin - page.RightMargin;
  TAmountColumns columns;
  for (;;) {
    // A little room past the measured width: the painter's rounding must
    // not make the widest amount touch its neighbour.
    columns.width = std::ceil(TextMeasure::Width(report->Font, widest)) + 2;
    // Three columns 100 wide with gaps of 10 need 320. On a printable width of 700 with 400
    // preferred, the first starts at 380, the others at 490 and 600, and the last ends exactly at
    // 700.
    const double needed = count * columns.width + (count - 1) * gap;
    const double first = std::min(preferred_left, printable - needed);
    // At 6 points the layout is accepted even if it starts left of `min_left`; this also
    // guarantees that the loop ends.
    if (first >= min_left || report->Font.Size <= 6) {
      columns.left.clear();
      for (int i = 0; i < count; ++i) columns.left.push_back(first + i * (columns.width + gap));
      return columns;
    }
    // The next pass measures `widest` again, since the column width depends on the font size.
    report->Font.Size -= 0.5;
  }
}

TReportBand* AddLedgerTitleBand(TReport* report, std::function<std::string()> period) {
  auto* band = new TReportBand(report, TBandType::rbTitle);
  band->SetHeight(34);
  auto* caption = new TReportSysData(band);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 300, 24);
  // Right-justified in a box that ends at the band's right edge, so the period text lines up there
  // whatever its length.
  AddReportText(band, std::move(period), band->Width() - 200, 8, 200, true)->Font().Bold = true;
  return band;
}

void AddLedgerPageFooter(TReport* report) {
  AddListPageFooter(report);
  // The band is looked up by type, so AddListPageFooter must have run first.
  report->BandOfType(TBandType::rbPageFooter)->Frame().Width = 2;
}

}  // namespace kt7
