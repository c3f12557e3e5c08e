// report_bench: a printed report at a year's size. "Sales by Type/Item/
// Customer" over a year of posted invoice lines: the statement opened, the
// report laid out into its page model, and the pages written as a PDF job.
// Each step is timed on its own; the line gives pages and milliseconds a page.
// Ours only: SQLite has no report to compare with.
//
//   report_bench [--quick]    (--quick: 1,000 invoices; else 10,000 of 10
//                              lines, 2,000 customers, 500 items)
//
// KT7_REPORT_RUNS=<n> lays the report out n times (the fastest is printed).
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/inventory/sales_reports.h"
#include "bench/module_bench.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/report/pdf_printer.h"

namespace kt7 {
namespace {

constexpr int kCustomers = 2000, kItems = 500, kTypes = 10, kLines = 10, kYear = 2026;

// The same rows as sales_bench, all posted in kYear.
void Fill(TOurCompany& company, int invoices) {
  TComponent tables;
  TMOVARIDatabase* database =
      GetEngineComponent()->GetSession(kCompanySessionName)->FindDatabase(kCompanyDatabaseName);
  TMOVARITable* type = company.Open("ItemType", &tables);
  TMOVARITable* item = company.Open("Item", &tables);
  TMOVARITable* customer = company.Open("Customer", &tables);
  TMOVARITable* invoice = company.Open("ARInv", &tables);
  TMOVARITable* det = company.Open("ARInvDet", &tables);
  database->StartTransaction();
  for (int t = 1; t <= kTypes; ++t) {
    type->Append();
    type->FieldByName("ItemTypeID")->SetAsInteger(t);
    type->FieldByName("TypeName")->SetAsString("Type " + std::to_string(t));
    type->Post();
  }
  for (int i = 1; i <= kItems; ++i) {
    item->Append();
    item->FieldByName("ItemID")->SetAsInteger(i);
    item->FieldByName("ItemNo")->SetAsString(std::to_string(1000 + i));
    item->FieldByName("ItemDescription")->SetAsString("Bench item " + std::to_string(i));
    item->FieldByName("ItemTypeID")->SetAsInteger(i % kTypes + 1);
    item->FieldByName("SalesGLAccountID")->SetAsInteger(1);
    item->Post();
  }
  for (int c = 1; c <= kCustomers; ++c) {
    customer->Append();
    customer->FieldByName("CustomerID")->SetAsInteger(c);
    customer->FieldByName("CustomerNo")->SetAsString("C" + std::to_string(c));
    customer->FieldByName("CustomerName")->SetAsString("Customer " + std::to_string(c));
    customer->FieldByName("Phone")->SetAsString("555-" + std::to_string(c));
    customer->Post();
  }
  for (int r = 0; r < invoices; ++r) {
    invoice->Append();
    invoice->FieldByName("ARInvoiceID")->SetAsInteger(r + 1);
    invoice->FieldByName("InvoiceNo")->SetAsString(std::to_string(10001 + r));
    invoice->FieldByName("CustomerID")->SetAsInteger(r % kCustomers + 1);
    invoice->FieldByName("GLYear")->SetAsInteger(kYear);
    invoice->FieldByName("GLPeriod")->SetAsInteger(r % 12 + 1);
    invoice->FieldByName("Posted")->SetAsBoolean(true);
    invoice->FieldByName("ExchangeRate")->SetAsFloat(1);
    invoice->Post();
    for (int l = 0; l < kLines; ++l) {
      det->Append();
      det->FieldByName("ARInvoiceID")->SetAsInteger(r + 1);
      det->FieldByName("Seq")->SetAsInteger(l + 1);
      det->FieldByName("ItemID")->SetAsInteger((r * 7 + l * 53) % kItems + 1);
      det->FieldByName("Quantity")->SetAsFloat((r + l) % 9 + 1);
      det->FieldByName("UnitPrice")
          ->SetAsCurrency(Currency::FromRaw(((r * 3 + l) % 20 + 1) * 10000));
      det->Post();
    }
    if (r % 1000 == 999) {
      database->Commit(false);
      database->StartTransaction();
    }
  }
  database->Commit(true);
}

void Run(int invoices) {
  TOurCompany company("kt7report",
                      {"ARInv", "ARInvDet", "Item", "ItemType", "Customer", "Salesman", "CusType"});
  Fill(company, invoices);
  const char* runs_text = std::getenv("KT7_REPORT_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 1;
  const TSalesReport kind = TSalesReport::kByTypeItemCust;
  double best_open = 1e9, best_layout = 1e9, best_pdf = 1e9;
  int pages = 0;
  for (int run = 0; run < runs; ++run) {
    MarkPhase("kt7-report-begin");
    auto start = BenchClock::now();
    auto report = std::make_unique<TrptSalesAnalysis>(nullptr, kind);
    report->SetSelectionLine(SalesSelection(kind, kYear, 12, {}, {}, {}, {}).Line);
    report->ReportPeriod = 12;
    report->lblPeriodColumn->SetCaption(SalesPeriodColumn(12, kYear));
    report->qryARInvDet->Open();
    best_open = std::min(best_open, Since(start));
    start = BenchClock::now();
    const TPageModel model = report->Prepare();
    best_layout = std::min(best_layout, Since(start));
    MarkPhase("kt7-report-end");
    pages = model.PageCount();
    if (pages < 1) throw std::runtime_error("no pages");
    TempFolder pdf_folder("kt7reportpdf");
    start = BenchClock::now();
    const std::string file =
        PdfPrinter::WriteJob(pdf_folder.Path().string(), report->ReportTitle, model, 1, pages);
    best_pdf = std::min(best_pdf, Since(start));
    if (std::filesystem::file_size(file) == 0) throw std::runtime_error("an empty PDF");
  }
  std::printf(
      "sales_by_type_item_cust_report: pages=%d open_ms=%.1f layout_ms=%.1f pdf_ms=%.1f "
      "layout_ms/page=%.3f pdf_ms/page=%.3f all_ms/page=%.3f\n",
      pages, best_open * 1e3, best_layout * 1e3, best_pdf * 1e3, best_layout * 1e3 / pages,
      best_pdf * 1e3 / pages, (best_open + best_layout + best_pdf) * 1e3 / pages);
  std::fflush(stdout);
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  return kt7::RunModuleBench(argc, argv, "report_bench", 10000, 1000, [](int n) { kt7::Run(n); });
}
