// Small builders shared by the ledger's printed reports (trial balance,
// general ledger, financial statement): labels, texts worked out when the
// band prints, short rules, and the title and page footer bands.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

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
// The title band: the report's title at the left in bold and `period`
// (read when the band prints) to its right; returns the band.
TReportBand* AddLedgerTitleBand(TReport* report, std::function<std::string()> period);
// The page footer: a heavy rule, "Printed at " and "Page ".
void AddLedgerPageFooter(TReport* report);

}  // namespace kt7
