// Bands and items the time and receivables reports build alike: the
// company query, labels, fields and totals, the title with its selection
// lines, the column header and the "Printed at"/"Page" footer.
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7::report_layout {

inline constexpr char kReportDate[] = "dd mmm yy";
inline constexpr char kReportMoney[] = "#,###,##0.00#;(#,###,##0.00#)";
// The widest amount kReportMoney prints for an amount field.
inline constexpr char kWidestReportMoney[] = "(999,999,999.999)";

// The width of an amount column that prints kWidestReportMoney whole in
// `font`, with a little room so that the painter's rounding never makes it
// touch its neighbour.
double AmountColumnWidth(const TReportFont& font);
// The width between the report page's side margins.
double PrintableWidth(const TReport* report);

// A query of the company database named `name`.
TMOVARIQuery* NewQuery(TComponent* owner, const char* name);
// The query's text, one entry a line.
void SetSQL(TMOVARIQuery* query, const std::vector<std::string>& lines);
TReportLabel* NewLabel(TReportBand* band, const std::string& caption, double left, double top,
                       double width, bool bold = false);
TReportDBText* NewText(TReportBand* band, TDataSet* dataset, const char* field, double left,
                       double width, const char* mask = "");
TReportExpr* NewTotal(TReportBand* band, double left, double top, double width, const char* field,
                      const char* mask);
TReportShape* NewRule(TReportBand* band, double left, double top, double width);
// A total that keeps counting but does not show: white, 1 point.
void ShowTotal(TReportExpr* total, bool shown, double points);
// Opens a lookup table, or refreshes it when it stands open.
void OpenLookup(TDataSet* table);
// `field` of the row of `table` whose `key` is `id`'s value; empty when
// none.
std::string LookupText(TDataSet* table, const char* key, TField* id, const char* field);
// The report title, with a bold selection line beneath (and a date line
// above it when `date_selection` is given).
TReportBand* AddTitle(TReport* report, TReportLabel** date_selection, TReportLabel** selection);
TReportBand* AddColumnHeader(TReport* report);

}  // namespace kt7::report_layout
