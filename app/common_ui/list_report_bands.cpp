// The bands of a printed list (see list_report_bands.h).
#include "app/common_ui/list_report_bands.h"

#include <cmath>
#include <string>

#include "app/shell/setup_list_window.h"
#include "platform/data/dataset.h"

namespace kt7 {
namespace {

// Lays out three bands in one pass over the column list. A running left edge gives each column's
// title, its database text and its optional total the same offset and width, so they line up down
// the page. The detail items read the table directly, the totals are report expressions over the
// same field names, and the summary band decides at print time whether it appears.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";

}  // namespace

void AddTableListBands(TReport* report, TDataSet* table,
                       const std::vector<TListReportColumn>& columns, const char* totals_caption) {
  auto* header = new TReportBand(report, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  auto* detail = new TReportBand(report, TBandType::rbDetail);
  detail->SetHeight(std::round(16 * ProgramScreenScale()));
  auto* summary = new TReportBand(report, TBandType::rbSummary);
  summary->SetHeight(22);
  summary->Frame().DrawTop = true;
  auto* totals = new TReportLabel(summary);
  totals->SetCaption(totals_caption);
  totals->Font().Bold = true;
  // The caption takes the first 120 units of the summary band, so a totalled column should start
  // at 120 or later to stay clear of it.
  totals->SetBounds(0, 3, 120, 16);
  double left = 0;
  for (const TListReportColumn& column : columns) {
    auto* label = new TReportLabel(header);
    label->SetCaption(column.title);
    label->Font().Bold = true;
    label->Font().Size = 8;
    if (column.right) label->SetAlignment(TReportAlignment::taRightJustify);
    label->SetAutoSize(false);
    label->SetWordWrap(false);
    // The 6 units held back are the gap between neighbours: with widths 60 and 100, the first
    // column covers 0 to 54 and the second 60 to 154.
    label->SetBounds(left, 3, column.width - 6, 16);
    auto* item = new TReportDBText(detail);
    item->SetDataSet(table);
    item->SetDataField(column.field);
    item->SetAutoSize(false);
    item->SetWordWrap(false);
    item->Font().Size = 8;
    if (column.right) item->SetAlignment(TReportAlignment::taRightJustify);
    item->SetBounds(left, 0, column.width - 6, 15);
    if (column.sum_name != nullptr) {
      auto* sum = new TReportExpr(summary);
      sum->SetName(column.sum_name);
      sum->SetExpression("SUM(" + std::string(column.field) + ")");
      sum->SetMask(kAmountMask);
      sum->SetAlignment(TReportAlignment::taRightJustify);
      sum->SetAutoSize(false);
      sum->Font().Size = 8;
      sum->SetBounds(left, 3, column.width - 6, 16);
    }
    left += column.width;
  }
  // The summary band prints only when there is something to total.
  summary->BeforePrint = [table](TReportBand*, bool& print) { print = !table->IsEmpty(); };
}

}  // namespace kt7
