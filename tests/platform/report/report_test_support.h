// Shared pieces of the report tests: the application object, a sample list
// report over generated rows, the printer set-up of a test (no system
// printers, PDF jobs into a scratch folder) and reading PDF text.
//
// Declared without the dataset or window headers, so that a test file can
// use either side alone.
#pragma once

#include <string>
#include <vector>

#include "pdf_text.h"
#include "platform/report/printers.h"
#include "platform/report/report.h"

namespace kt7::reporttest {

// The one application object of the test process (offscreen).
void EnsureApplication();

// A list report over `rows` customers (title "Customer List", column
// header "No." / "Name" / "Amount", one detail line per customer named
// "Customer 001".., a summary "Total" with the sum of the amounts, and a
// page footer "Page n of m"). The report owns its dataset.
struct ListReport {
  TReport* report = nullptr;
  TReportBand* title = nullptr;
  TReportBand* column_header = nullptr;
  TReportBand* detail = nullptr;
  TReportBand* summary = nullptr;
  TReportBand* page_footer = nullptr;
  TReportSysData* page_of = nullptr;
  TReportExpr* total = nullptr;
};
ListReport MakeListReport(int rows, TComponent* owner = nullptr);

// The README's sample: sales by region, with a group header and footer per
// region, rules, a shaded heading, group and report totals.
TReport* MakeSampleReport();

// Sets up the printers for a test: no system printer, the PDF printer on
// and writing into a fresh scratch folder; restored on destruction.
class PrinterSandbox {
 public:
  PrinterSandbox();
  ~PrinterSandbox();
  const std::string& Folder() const { return folder_; }
  // The PDF files in the folder, sorted by name.
  std::vector<std::string> Jobs() const;

 private:
  std::string folder_;
};

using testsupport::HavePdfToText;
using testsupport::PdfText;

}  // namespace kt7::reporttest
