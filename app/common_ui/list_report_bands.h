// The bands of a printed list over a table: bold column titles, one detail
// line per row and the totals of the summed columns. The payable invoice
// and cheque lists and the receivable invoice list print through it.
//
// Threads: the main thread only.
#pragma once

#include <vector>

#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

// A column of a printed list: its title, field and width in report units,
// right-aligned or not, and the component name of its total (nullptr: no
// total).
struct TListReportColumn {
  const char* title;
  const char* field;
  double width;
  bool right;
  const char* sum_name;
};

// Adds the column header (bold titles), the detail line and the summary
// band of a printed list over `table`: `totals_caption` and the sums of the
// totalled columns, printed only when the table has rows.
void AddTableListBands(TReport* report, TDataSet* table,
                       const std::vector<TListReportColumn>& columns, const char* totals_caption);

}  // namespace kt7
