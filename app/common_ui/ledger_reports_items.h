// Small builders shared by the ledger's printed reports (trial balance,
// general ledger, financial statement): labels, texts worked out when the
// band prints, short rules, and the title and page footer bands.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/report.h"
#include "platform/report/report_items.h"

namespace kt7 {

TReportLabel* AddReportLabel(TReportBand* band, const std::string& caption, double left, double top,
                             double width, bool bold = false, bool right = false);
// A text item whose text `text()` gives each time its band prints.
TReportExpr* AddReportText(TReportBand* band, std::function<std::string()> text, double left,
                           double top, double width, bool right = false);
// A rule `width` long and `height` high.
TReportShape* AddReportRule(TReportBand* band, double left, double top, double width,
                            double height = 1);
// The widest amounts the ledger's masks print for an amount field.
inline constexpr char kWidestLedgerBalance[] = "999,999,999.99CR";
inline constexpr char kWidestLedgerColumn[] = "(999,999,999.99)";

// Amount columns side by side, each as wide as the widest amount prints.
struct TAmountColumns {
  double width = 0;
  std::vector<double> left;
  double Right() const { return left.empty() ? 0 : left.back() + width; }
};
// Lays out `count` amount columns `gap` apart, each as wide as `widest`
// prints in the report's font: from `preferred_left`, or further left so
// the last ends inside the printable width. When that leaves less than
// `min_left` for the columns on their left, the report's font shrinks by
// half points (to 6 points) until they fit. Call before the report's items
// take their own fonts.
TAmountColumns FitAmountColumns(TReport* report, int count, std::string_view widest,
                                double preferred_left, double min_left, double gap);
// The title band: the report's title at the left in bold and `period`
// (read when the band prints) to its right; returns the band.
TReportBand* AddLedgerTitleBand(TReport* report, std::function<std::string()> period);
// The page footer: a heavy rule, "Printed at " and "Page ".
void AddLedgerPageFooter(TReport* report);

}  // namespace kt7
