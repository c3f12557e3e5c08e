/*
 * Builds the fixtures that report tests run on: two complete reports over in-memory data, and a
 * scope object that points printing at a temporary folder. Both builders work in the same order:
 * fill a dataset, attach it to the report, then add bands and place items on them, with the
 * dataset and bands created under the report. The small report also hands back pointers to its
 * main parts so that a test can alter or inspect them, while the larger one returns just the
 * report. The sandbox changes the settings reached through Printers(), so two of them alive at
 * once would overwrite each other's.
 */
#include "report_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/data/memory_dataset.h"

namespace kt7::reporttest {

// Returns raw pointers into one tree hanging off the report, so they are of use only while that
// report lives. With rows at zero the loop adds nothing, and the report has an open but empty
// dataset.
ListReport MakeListReport(int rows, TComponent* owner) {
  ListReport r;
  r.report = new TReport(owner);
  r.report->ReportTitle = "Customer List";
  auto* data = new TMemoryDataSet(r.report);
  data->SetName("qryCustomer");
  data->FieldDefs().Add("CustomerNo", ftInteger);
  data->FieldDefs().Add("CustomerName", ftString, 40);
  data->FieldDefs().Add("Amount", ftCurrency);
  data->Open();
  for (int i = 1; i <= rows; ++i) {
    // Padding to three digits makes the names sort as text in number order up to row 999; 32 bytes
    // hold the prefix and any int.
    char name[32];
    std::snprintf(name, sizeof name, "Customer %03d", i);
    // Values go in by position, so they must follow the order of the FieldDefs above. Raw currency
    // units are ten-thousandths, so row 1 is 1.25 and row 3 is 3.75; three rows sum to 7.50.
    data->AppendRecord({i, name, Currency::FromRaw(i * 12500)});
  }
  r.report->SetDataSet(data);

  r.title = new TReportBand(r.report, TBandType::rbTitle);
  r.title->SetHeight(40);
  auto* title = new TReportSysData(r.title);
  title->SetData(TReportSysDataType::ReportTitle);
  title->SetBounds(0, 4, 300, 24);
  title->Font().Size = 14;
  title->Font().Bold = true;

  r.column_header = new TReportBand(r.report, TBandType::rbColumnHeader);
  r.column_header->SetHeight(22);
  r.column_header->Frame().DrawTop = true;
  r.column_header->Frame().DrawBottom = true;
  const char* headings[] = {"No.", "Name", "Amount"};
  // Left edges shared by the headings and the detail fields, so a column moves as a whole. The
  // total below repeats 400 and the width of 100 by hand to keep its right edge at 500 under the
  // amounts.
  const double lefts[] = {0, 60, 400};
  for (int c = 0; c < 3; ++c) {
    auto* label = new TReportLabel(r.column_header);
    label->SetCaption(headings[c]);
    label->SetBounds(lefts[c], 3, c == 2 ? 100 : 80, 16);
    label->Font().Bold = true;
    if (c == 2) label->SetAlignment(TReportAlignment::taRightJustify);
  }

  r.detail = new TReportBand(r.report, TBandType::rbDetail);
  r.detail->SetName("Detail");
  r.detail->SetHeight(18);
  const char* fields[] = {"CustomerNo", "CustomerName", "Amount"};
  for (int c = 0; c < 3; ++c) {
    auto* text = new TReportDBText(r.detail);
    text->SetDataSet(data);
    text->SetDataField(fields[c]);
    text->SetBounds(lefts[c], 1, c == 2 ? 100 : 300, 16);
    if (c == 2) {
      text->SetMask("#,##0.00");
      text->SetAlignment(TReportAlignment::taRightJustify);
    }
  }

  r.summary = new TReportBand(r.report, TBandType::rbSummary);
  r.summary->SetHeight(24);
  auto* total_label = new TReportLabel(r.summary);
  total_label->SetCaption("Total");
  total_label->SetBounds(60, 4, 80, 16);
  r.total = new TReportExpr(r.summary);
  r.total->SetExpression("SUM(Amount)");
  r.total->SetMask("#,##0.00");
  r.total->SetBounds(400, 4, 100, 16);
  r.total->SetAlignment(TReportAlignment::taRightJustify);

  r.page_footer = new TReportBand(r.report, TBandType::rbPageFooter);
  r.page_footer->SetHeight(24);
  r.page_footer->Frame().DrawTop = true;
  auto* printed = new TReportSysData(r.page_footer);
  printed->SetData(TReportSysDataType::DateTime);
  printed->SetText("Printed at ");
  printed->SetBounds(0, 4, 200, 16);
  r.page_of = new TReportSysData(r.page_footer);
  r.page_of->SetData(TReportSysDataType::PageOf);
  r.page_of->SetText("Page ");
  r.page_of->SetBounds(400, 4, 100, 16);
  r.page_of->SetAlignment(TReportAlignment::taRightJustify);
  return r;
}

// The report is created without an owner, so the caller has to delete it. All data is computed
// from the loop counters, which gives the same rows on every run; only the printed time varies.
TReport* MakeSampleReport() {
  auto* report = new TReport;
  report->ReportTitle = "Sales by Region";
  auto* data = new TMemoryDataSet(report);
  data->FieldDefs().Add("Region", ftString, 20);
  data->FieldDefs().Add("InvoiceNo", ftInteger);
  data->FieldDefs().Add("CustomerName", ftString, 40);
  data->FieldDefs().Add("InvoiceDate", ftDate);
  data->FieldDefs().Add("Amount", ftCurrency);
  data->Open();
  const char* regions[] = {"Central", "East", "West"};
  const char* customers[] = {"Anderson Holdings", "Baker & Sons",    "Coastal Supply",
                             "Delta Engineering", "Evergreen Farms", "Fulton Printing"};
  int invoice = 10001;
  for (int r = 0; r < 3; ++r) {
    // Gives the regions 4, 5 and 6 rows, 15 invoices in all, numbered 10001 to 10015. Rows of one
    // region are appended together, because the group below breaks when the region changes.
    for (int i = 0; i < 4 + r; ++i) {
      // Spreads the amounts between 125.00 and 2,624.99 without a random source. Invoice 10001
      // gives 79197919 % 250000 = 197919, so 210419 cents, or 2,104.19; the factor of 100 below
      // turns cents into raw units.
      const int64_t cents = 12500 + (invoice * 7919) % 250000;
      data->AppendRecord({regions[r], invoice, customers[(invoice + r) % 6],
                          EncodeDate(2008, 3, 1 + (invoice % 27)), Currency::FromRaw(cents * 100)});
      ++invoice;
    }
  }
  report->SetDataSet(data);
  // Places a field at a fixed top of 2 and returns it so that the caller can adjust it further.
  auto text = [&](TReportBand* band, const char* field, double left, double width,
                  const char* mask = "", bool right = false) {
    auto* t = new TReportDBText(band);
    t->SetDataSet(data);
    t->SetDataField(field);
    t->SetBounds(left, 2, width, 16);
    t->SetMask(mask);
    if (right) t->SetAlignment(TReportAlignment::taRightJustify);
    return t;
  };
  auto label = [](TReportBand* band, const char* caption, double left, double top, double width,
                  bool right = false) {
    auto* l = new TReportLabel(band);
    l->SetCaption(caption);
    l->SetBounds(left, top, width, 16);
    if (right) l->SetAlignment(TReportAlignment::taRightJustify);
    return l;
  };

  auto* title = new TReportBand(report, TBandType::rbTitle);
  title->SetHeight(64);
  auto* heading = new TReportSysData(title);
  heading->SetData(TReportSysDataType::ReportTitle);
  heading->SetBounds(0, 0, 400, 28);
  heading->Font().Size = 18;
  heading->Font().Bold = true;
  label(title, "Period: 03/2008", 0, 34, 200)->Font().Italic = true;

  auto* columns = new TReportBand(report, TBandType::rbColumnHeader);
  columns->SetHeight(24);
  columns->Frame().DrawTop = true;
  columns->Frame().DrawBottom = true;
  columns->Frame().Width = 1.5;
  for (auto* l :
       {label(columns, "Invoice no.", 20, 4, 80), label(columns, "Customer", 110, 4, 200),
        label(columns, "Date", 380, 4, 80), label(columns, "Amount", 520, 4, 100, true)}) {
    l->Font().Bold = true;
  }

  auto* group = new TReportGroup(report);
  group->SetExpression("Region");
  group->SetHeight(30);
  // Created before the region text, so it comes earlier in the band's items and the text is not
  // covered by the fill.
  auto* shade = new TReportShape(group);
  shade->SetBounds(0, 6, 720, 22);
  shade->SetFilled(true);
  shade->SetBrushColor(0xEEE4DA);
  shade->SetPenWidth(0);
  text(group, "Region", 6, 200)->Font().Bold = true;
  // The last item is the region text just added, since the helper returned only its font here.
  // Adding another item in between would move the wrong one.
  group->Items().back()->SetTop(9);

  auto* detail = new TReportBand(report, TBandType::rbDetail);
  detail->SetHeight(19);
  text(detail, "InvoiceNo", 20, 80);
  text(detail, "CustomerName", 110, 260);
  text(detail, "InvoiceDate", 380, 100, "dd mmm yy");
  text(detail, "Amount", 520, 100, "#,###,##0.00;(#,###,##0.00)", true);

  auto* footer = new TReportBand(report, TBandType::rbGroupFooter);
  footer->SetHeight(30);
  group->SetFooterBand(footer);
  auto* rule = new TReportShape(footer);
  rule->SetShape(TReportShapeType::HorizontalLine);
  rule->SetBounds(540, 0, 80, 4);
  label(footer, "Region Total:", 380, 6, 120);
  auto* sum = new TReportExpr(footer);
  sum->SetExpression("SUM(Amount)");
  sum->SetMask("#,###,##0.00;(#,###,##0.00)");
  // Clears the sum once the footer has printed, so each region starts from zero. The report total
  // below leaves this unset and runs over all 15 rows.
  sum->SetResetAfterPrint(true);
  sum->SetBounds(520, 6, 100, 16);
  sum->SetAlignment(TReportAlignment::taRightJustify);
  sum->Font().Bold = true;

  auto* summary = new TReportBand(report, TBandType::rbSummary);
  summary->SetHeight(40);
  auto* double_rule = new TReportShape(summary);
  double_rule->SetShape(TReportShapeType::TopAndBottom);
  double_rule->SetBounds(520, 6, 100, 5);
  label(summary, "Report Total:", 380, 14, 120)->Font().Bold = true;
  auto* total = new TReportExpr(summary);
  total->SetExpression("SUM(Amount)");
  total->SetMask("#,###,##0.00;(#,###,##0.00)");
  total->SetBounds(520, 14, 100, 16);
  total->SetAlignment(TReportAlignment::taRightJustify);
  total->Font().Bold = true;

  auto* page_footer = new TReportBand(report, TBandType::rbPageFooter);
  page_footer->SetHeight(26);
  page_footer->Frame().DrawTop = true;
  page_footer->Frame().Width = 1.5;
  auto* printed = new TReportSysData(page_footer);
  printed->SetData(TReportSysDataType::DateTime);
  printed->SetText("Printed at ");
  printed->SetBounds(0, 6, 300, 16);
  auto* page = new TReportSysData(page_footer);
  page->SetData(TReportSysDataType::PageOf);
  page->SetText("Page ");
  page->SetBounds(520, 6, 100, 16);
  page->SetAlignment(TReportAlignment::taRightJustify);
  return report;
}

PrinterSandbox::PrinterSandbox() {
  // Must be a writable array, as mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/kt7-report-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  folder_ = made != nullptr ? made : "/tmp";
  // An empty printer list keeps the machine's own printers out of the tests, leaving the PDF
  // printer as the target.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetPdfFolder(folder_);
}

PrinterSandbox::~PrinterSandbox() {
  Printers().SetSystemPrinterQuery({});
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetPdfFolder("");
  // The error_code overload reports failure without throwing, which matters inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

// Lists full paths of the PDF files directly in the folder; subfolders are not searched, and a
// folder that can't be opened yields an empty list.
std::vector<std::string> PrinterSandbox::Jobs() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  // Directory order is unspecified, so sorting gives tests a stable order. It compares text, not
  // the time of printing.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kt7::reporttest
