// The printed set-up lists: one band layout, four queries and column sets.
// Relies on the report layer for bands and pages and on the query component.
#include "app/shell/setup_reports.h"

#include <string_view>

#include "app/common/company_names.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "platform/report/report_band.h"
#include "platform/report/text_measure.h"

namespace kt7 {

// Turns a list of column descriptions and a query into a printed list. TrptSetupList does the
// assembling: it sets the title, the paper and the query, then adds the title band, the heading
// and detail bands and the page footer, and opens the query last. The four reports at the end pass
// it only their title, SQL lines and columns, and TrptSalesmen also hooks the printing of one
// item. The band functions outside the class take a plain TReport, so that reports of other kinds
// can share the same look.
void AddListTitleBand(TReport* report) {
  auto* title_band = new TReportBand(report, TBandType::rbTitle);
  title_band->SetHeight(36);
  auto* caption = new TReportSysData(title_band);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 400, 24);
}

namespace {

// A rule, then the page number (100 wide) and the moment of printing (260
// wide), one at each side; the one at the right is right-aligned.
void AddPageFooter(TReport* report, bool printed_first) {
  auto* footer = new TReportBand(report, TBandType::rbPageFooter);
  footer->SetHeight(24);
  footer->Frame().DrawTop = true;
  const auto add = [footer](TReportSysDataType data, const char* text, double width, bool right) {
    auto* item = new TReportSysData(footer);
    item->SetData(data);
    item->SetText(text);
    if (right) {
      item->SetAlignment(TReportAlignment::taRightJustify);
      // The box has to keep its given width, since the text is aligned against the right edge of
      // that box.
      item->SetAutoSize(false);
    }
    // The right item starts at the band's width less its own: on a band 720 wide a page number 100
    // wide starts at 620. The width is read once, here, so the band must already have its final
    // width.
    item->SetBounds(right ? footer->Width() - width : 0, 4, width, 17);
  };
  if (printed_first) {
    add(TReportSysDataType::DateTime, "Printed at ", 260, false);
    add(TReportSysDataType::PageNumber, "Page ", 100, true);
  } else {
    add(TReportSysDataType::PageNumber, "Page ", 100, false);
    add(TReportSysDataType::DateTime, "Printed at ", 260, true);
  }
}

}  // namespace

void AddListPageFooter(TReport* report) {
  AddPageFooter(report, false);
}

void AddPrintedFirstPageFooter(TReport* report) {
  AddPageFooter(report, true);
}

std::vector<TReportDBText*> AddListColumnBands(TReport* report, TDataSet* data,
                                               const std::vector<TListColumn>& columns,
                                               const char* wrapping_field) {
  auto* header = new TReportBand(report, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawBottom = true;
  auto* detail = new TReportBand(report, TBandType::rbDetail);
  detail->SetHeight(18);
  std::vector<TReportDBText*> items;
  double left = 0;
  // A copy, so the report's own font stays as it is. It has to match the bold label font set
  // below, or the headings would be measured in another font than they print in.
  TReportFont bold = report->Font;
  bold.Bold = true;
  for (const TListColumn& column : columns) {
    // Each column at least as wide as its heading prints.
    const double width = TextMeasure::ColumnWidth(bold, column.title, column.width);
    auto* label = new TReportLabel(header);
    label->SetCaption(column.title);
    label->Font().Bold = true;
    label->SetBounds(left, 2, width, 17);
    auto* item = new TReportDBText(detail);
    item->SetDataSet(data);
    item->SetDataField(column.field);
    item->SetAutoSize(false);
    // The null test comes first because a string_view must not be made from a null pointer. The
    // comparison goes by the characters, so the caller's field name need not be the same pointer.
    const bool wraps =
        wrapping_field != nullptr && std::string_view(column.field) == wrapping_field;
    item->SetWordWrap(wraps);
    item->SetAutoStretch(wraps);
    // The item is 4 units narrower than its column, which keeps the text of neighbouring columns
    // apart.
    item->SetBounds(left, 0, width - 4, 17);
    items.push_back(item);
    // Columns follow one another without gaps: widths of 170, 150 and 100 start at 0, 170 and 320,
    // if no heading needs more room.
    left += width;
  }
  return items;
}

TrptSetupList::TrptSetupList(TComponent* owner, const std::string& title,
                             const std::vector<std::string>& sql,
                             const std::vector<Column>& columns)
    : TReport(owner) {
  ReportTitle = title;
  // Letter paper is used when there is no main window to ask.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  query_ = new TMOVARIQuery(this);
  query_->SetSessionName(kCompanySessionName);
  query_->SetDatabaseName(kCompanyDatabaseName);
  std::string text;
  // The line break after each line keeps the last word of one apart from the first word of the
  // next, as in "Salesman S" and "ORDER BY".
  for (const std::string& line : sql) text += line + "\n";
  query_->SQL().SetText(text);
  SetDataSet(query_);

  AddListTitleBand(this);

  const std::vector<TReportDBText*> items = AddListColumnBands(this, query_, columns);
  // The items come back in column order, so one index pairs a title with its item.
  for (size_t i = 0; i < columns.size(); ++i) details_.emplace_back(columns[i].title, items[i]);

  AddListPageFooter(this);

  // Opened once the SQL text and the bands are in place. An error raised here leaves the
  // constructor, so no report without data reaches the preview.
  query_->Open();
}

// Gives the first column with exactly this title, or nullptr when there is none.
TReportDBText* TrptSetupList::DetailItem(const std::string& title) const {
  for (const auto& [name, item] : details_)
    if (name == title) return item;
  return nullptr;
}

// S.* also fetches FirstName, which has no column of its own but is needed when the name prints.
// Sorting on the upper-case name keeps capitals from affecting the order.
TrptSalesmen::TrptSalesmen(TComponent* owner)
    : TrptSetupList(owner, "Salesmen",
                    {"SELECT S.*, UPPER(LastName + FirstName) UpperFullName FROM Salesman S",
                     "ORDER BY UpperFullName"},
                    {{"Name", "LastName", 170},
                     {"Job Title", "JobTitle", 150},
                     {"Phone", "BusinessPhone", 100},
                     {"Ext.", "BusinessPhoneExt", 50},
                     {"Notes", "Notes", 250}}) {
  // The name prints as the lists show it: "First Last", or the one given.
  DetailItem("Name")->OnPrint = [this](TObject*, std::string& value) {
    value = SalesmanFullName(Query()->FieldByName("FirstName")->AsString(),
                             Query()->FieldByName("LastName")->AsString());
  };
}

TrptCusTypes::TrptCusTypes(TComponent* owner)
    : TrptSetupList(owner, "Customer Types", {"SELECT * FROM CusType", "ORDER BY TypeName"},
                    {{"Name", "TypeName", 300}}) {}

TrptTaxes::TrptTaxes(TComponent* owner)
    : TrptSetupList(owner, "Taxes", {"SELECT * FROM Tax", "ORDER BY TaxName"},
                    {{"Name", "TaxName", 170},
                     {"Rate", "Rate", 70},
                     {"Code", "TaxCode", 50},
                     {"Description", "TaxDescription", 170}}) {}

// The 100 is a least width: the column grows when the bold heading "Exchange Rate" prints wider.
TrptCurrencies::TrptCurrencies(TComponent* owner)
    : TrptSetupList(owner, "Currencies", {"SELECT * FROM Currency", "ORDER BY CurrencyName"},
                    {{"Name", "CurrencyName", 170}, {"Exchange Rate", "ExchangeRate", 100}}) {}

}  // namespace kt7
