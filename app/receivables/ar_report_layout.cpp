// Bands and items the receivables reports build alike (see
// ar_report_layout.h).
#include "app/receivables/ar_report_layout.h"

#include <cmath>

#include "app/common/company_names.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/report/text_measure.h"

namespace kt7::report_layout {

constexpr TColor kWhite = 0xFFFFFF;
TMOVARIQuery* NewQuery(TComponent* owner, const char* name) {
  auto* query = new TMOVARIQuery(owner);
  query->SetName(name);
  query->SetSessionName(kCompanySessionName);
  query->SetDatabaseName(kCompanyDatabaseName);
  return query;
}

// Every entry gets its own line break, so a clause may start an entry without a leading space: "<>
// 0" followed by "ORDER BY" would otherwise run together as "0ORDER BY". Any text the query held
// before is replaced.
void SetSQL(TMOVARIQuery* query, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  query->SQL().SetText(text);
}

// Rounds the measured width up to a whole unit and adds 2, so 95.3 gives 98. Pass the font the
// column prints in, since another font gives another width.
double AmountColumnWidth(const TReportFont& font) {
  return std::ceil(TextMeasure::Width(font, kWidestReportMoney)) + 2;
}

double PrintableWidth(const TReport* report) {
  const TPageSetup& page = report->Page;
  return page.PageWidth() - page.LeftMargin - page.RightMargin;
}

TReportLabel* NewLabel(TReportBand* band, const std::string& caption, double left, double top,
                       double width, bool bold) {
  auto* label = new TReportLabel(band);
  label->SetCaption(caption);
  // The given width must hold even for an empty caption, because AddTitle makes its labels empty
  // and hands them out to be filled later.
  label->SetAutoSize(false);
  label->SetBounds(left, top, width, 16);
  if (bold) label->Font().Bold = true;
  return label;
}

// Alignment is not set here, unlike in NewTotal, so an amount field needs right justification from
// its caller to line up with its total.
TReportDBText* NewText(TReportBand* band, TDataSet* dataset, const char* field, double left,
                       double width, const char* mask) {
  auto* item = new TReportDBText(band);
  item->SetDataSet(dataset);
  item->SetDataField(field);
  item->SetMask(mask);
  item->SetAutoSize(false);
  item->SetBounds(left, 1, width, 15);
  return item;
}

TReportExpr* NewTotal(TReportBand* band, double left, double top, double width, const char* field,
                      const char* mask) {
  auto* total = new TReportExpr(band);
  // The field name goes into the expression as it stands: "Owing" becomes SUM(Owing).
  total->SetExpression(std::string("SUM(") + field + ")");
  total->SetMask(mask);
  total->SetAlignment(TReportAlignment::taRightJustify);
  total->SetAutoSize(false);
  total->SetBounds(left, top, width, 16);
  return total;
}

TReportShape* NewRule(TReportBand* band, double left, double top, double width) {
  auto* rule = new TReportShape(band);
  rule->SetShape(TReportShapeType::HorizontalLine);
  rule->SetBounds(left, top, width, 4);
  return rule;
}

// A total that keeps counting but does not show: white, 1 point.
void ShowTotal(TReportExpr* total, bool shown, double points) {
  // Both colour and size are set on every call, so a hidden total can be shown again; points
  // matters only when shown is true.
  total->Font().Color = shown ? 0x000000 : kWhite;
  total->Font().Size = shown ? points : 1;
}

void OpenLookup(TDataSet* table) {
  if (!table->Active()) {
    table->Open();
    return;
  }
  // Only an open engine table whose session lacks strict change detection is refreshed. Any other
  // open dataset keeps the rows it has.
  if (auto* movari = dynamic_cast<TMOVARITable*>(table))
    if (!movari->Database()->Session()->StrictChangeDetection()) movari->Refresh();
}

// A missing field, a null id, no matching row and a null result all give the empty string, so a
// caller cannot tell them apart.
std::string LookupText(TDataSet* table, const char* key, TField* id, const char* field) {
  if (id == nullptr || id->IsNull()) return {};
  const Variant found = table->Lookup(key, id->Value(), field);
  return found.IsNull() ? std::string() : found.AsString();
}

// Passing null for date_selection leaves out the date line, but selection is always written
// through and must not be null. Both labels come back empty for the caller to fill.
TReportBand* AddTitle(TReport* report, TReportLabel** date_selection, TReportLabel** selection) {
  auto* title = new TReportBand(report, TBandType::rbTitle);
  title->SetHeight(date_selection != nullptr ? 56 : 40);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 2, 400, 24);
  double top = 28;
  if (date_selection != nullptr) {
    *date_selection = NewLabel(title, "", 0, top, 300, true);
    // The date line takes top 28 and pushes the selection line to 44; without it the selection
    // line itself stands at 28.
    top += 16;
  }
  *selection = NewLabel(title, "", 0, top, 400, true);
  return title;
}

TReportBand* AddColumnHeader(TReport* report) {
  auto* header = new TReportBand(report, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  return header;
}

}  // namespace kt7::report_layout
