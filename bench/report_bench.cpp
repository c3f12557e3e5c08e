// report_bench: printed reports at a year's size. "Sales by Type/Item/
// Customer" over a year of posted invoice lines, and the general ledger of
// one period: the statement opened, the report laid out into its page model,
// and the pages written as a PDF job. Each step is timed on its own; a line
// gives pages and milliseconds a page. Ours only: SQLite has no report to
// compare with.
//
//   report_bench [--quick]    (--quick: 1,000 invoices; else 10,000 of 10
//                              lines, 2,000 customers, 500 items; the
//                              ledger: 300 accounts of 80 history rows in
//                              the period, a tenth with --quick)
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
#include "app/ledger/general_ledger_report.h"
#include "bench/module_bench.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/datetime.h"
#include "platform/data/field.h"
#include "platform/report/pdf_printer.h"

namespace kt7 {
namespace {

// Fill puts every ID in the range 1 to these counts with a modulo, so lines and invoices point
// only at rows it has appended. With 10,000 invoices each customer gets five; with 1,000 only
// customers 1 to 1,000 get one.
constexpr int kCustomers = 2000, kItems = 500, kTypes = 10, kLines = 10, kYear = 2026;
constexpr int kAccounts = 300, kHistoryRows = 80;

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
    // Items are spread evenly, 50 to a type: item 1 goes to type 2, item 10 back to type 1.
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
    // Invoices take the periods in turn, so row 0 is in period 1, row 11 in period 12 and row 12
    // in period 1 again.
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
    // First true at row 999, so a transaction holds a thousand invoices and their 10,000 lines. A
    // new one must start at once, because the loop goes on appending.
    if (r % 1000 == 999) {
      database->Commit(false);
      database->StartTransaction();
    }
  }
  // Closes the transaction the loop leaves open. With 1,000 or 10,000 invoices it is empty, as the
  // last row has just committed its batch.
  database->Commit(true);
}

// A ledger of `accounts` accounts, each with its year's amounts and
// `rows` history rows in period 12: vouchers, and every fifth row a
// customer's invoice (its description names the customer).
void FillLedger(TOurCompany& company, int accounts, int rows) {
  TComponent tables;
  TMOVARIDatabase* database =
      GetEngineComponent()->GetSession(kCompanySessionName)->FindDatabase(kCompanyDatabaseName);
  TMOVARITable* account = company.Open("GLAccnt", &tables);
  TMOVARITable* actual = company.Open("GLActual", &tables);
  TMOVARITable* history = company.Open("GLHist", &tables);
  database->StartTransaction();
  // Runs on across the accounts, so no two history rows share a voucher number: with 80 rows each,
  // account 2 starts at 81.
  int jv = 0;
  for (int a = 1; a <= accounts; ++a) {
    account->Append();
    account->FieldByName("GLAccountID")->SetAsInteger(a);
    account->FieldByName("GLAccount")->SetAsString(std::to_string(1000 + a * 10));
    account->FieldByName("AccountName")->SetAsString("Bench account " + std::to_string(a));
    account->FieldByName("AccountType")->SetAsInteger(a % 5);
    account->Post();
    actual->Append();
    actual->FieldByName("GLAccountID")->SetAsInteger(a);
    actual->FieldByName("GLYear")->SetAsInteger(kYear);
    actual->FieldByName("ActualBudget")->SetAsString("A");
    // Balances fall on both sides of zero, from -3 to 3 steps. Account 1 gets -2 * 1234500 raw,
    // which is -246.90, and account 3 gets zero.
    actual->FieldByName("OpeningBal")->SetAsCurrency(Currency::FromRaw((a % 7 - 3) * 1234500));
    // The field name is built from the period, Amount1 to Amount12, all in the one row posted
    // after the loop. Account 1 in period 12 gets (13 % 11 - 5) * 98700 raw, which is -29.61.
    for (int p = 1; p <= 12; ++p) {
      actual->FieldByName("Amount" + std::to_string(p))
          ->SetAsCurrency(Currency::FromRaw(((a + p) % 11 - 5) * 98700));
    }
    actual->Post();
    for (int r = 0; r < rows; ++r) {
      const bool invoice = r % 5 == 4;
      history->Append();
      history->FieldByName("GLAccountID")->SetAsInteger(a);
      history->FieldByName("GLYear")->SetAsInteger(kYear);
      history->FieldByName("GLPeriod")->SetAsInteger(12);
      history->FieldByName("Source")->SetAsString(invoice ? "AR" : "GL");
      history->FieldByName("TransType")->SetAsString(invoice ? "Inv" : "JV");
      history->FieldByName("JVNumber")->SetAsInteger(++jv);
      // The day stays within 1 to 28: row 27 falls on the 28th and row 28 on the 1st again. The
      // month matches the GLPeriod of 12 set above.
      history->FieldByName("TransDate")->SetAsDateTime(EncodeDate(kYear, 12, r % 28 + 1));
      history->FieldByName("Amount")->SetAsCurrency(
          Currency::FromRaw(((a * 31 + r * 17) % 4001 - 2000) * 1000));
      history->FieldByName("TransDescription")->SetAsString("Voucher " + std::to_string(jv));
      // Set on the invoice rows alone. The customers were appended by Fill, which Run calls first;
      // account 1, row 4 names customer 6.
      if (invoice) history->FieldByName("CustomerID")->SetAsInteger((a + r) % kCustomers + 1);
      history->Post();
    }
    // With 300 accounts this commits every 4,000 history rows. With 30 accounts it is never
    // reached, and the final commit takes everything.
    if (a % 50 == 0) {
      database->Commit(false);
      database->StartTransaction();
    }
  }
  database->Commit(true);
}

// Times are in seconds and start at a value any real run will beat, so std::min needs no case for
// the first run.
struct TReportTimes {
  double open = 1e9, layout = 1e9, pdf = 1e9;
  int pages = 0;
};

// Lays out the report and writes it as PDF; the best times of the runs.
void LayOutAndWrite(TReport& report, double open, TReportTimes& best) {
  // The caller measured the opening while evaluating its argument, before this call, so no layout
  // time is in it.
  best.open = std::min(best.open, open);
  auto start = BenchClock::now();
  const TPageModel model = report.Prepare();
  best.layout = std::min(best.layout, Since(start));
  // The marked phase covers opening and layout; the PDF job comes after it.
  MarkPhase("kt7-report-end");
  best.pages = model.PageCount();
  // PrintTimes divides by the page count, and the job below prints pages 1 to that count, so zero
  // has to stop here.
  if (best.pages < 1) throw std::runtime_error("no pages");
  TempFolder pdf_folder("kt7reportpdf");
  // The clock restarts after the folder is made, which keeps that work out of the PDF time.
  start = BenchClock::now();
  const std::string file =
      PdfPrinter::WriteJob(pdf_folder.Path().string(), report.ReportTitle, model, 1, best.pages);
  best.pdf = std::min(best.pdf, Since(start));
  if (std::filesystem::file_size(file) == 0) throw std::runtime_error("an empty PDF");
}

// The three times are separate minima, so with several runs the total may join steps of different
// runs. A layout of 0.5 s over 250 pages prints as 2.000 ms a page.
void PrintTimes(const char* name, const TReportTimes& t) {
  std::printf(
      "%s: pages=%d open_ms=%.1f layout_ms=%.1f pdf_ms=%.1f "
      "layout_ms/page=%.3f pdf_ms/page=%.3f all_ms/page=%.3f\n",
      name, t.pages, t.open * 1e3, t.layout * 1e3, t.pdf * 1e3, t.layout * 1e3 / t.pages,
      t.pdf * 1e3 / t.pages, (t.open + t.layout + t.pdf) * 1e3 / t.pages);
  std::fflush(stdout);
}

void Run(int invoices) {
  TOurCompany company(
      "kt7report", {"ARInv", "ARInvDet", "Item", "ItemType", "Customer", "Salesman", "CusType",
                    "GLAccnt", "GLAcSub1", "GLAcSub2", "GLAcSub3", "GLActual", "GLHist", "Vendor"});
  Fill(company, invoices);
  // Anything below 10,000 invoices gets the small ledger: 30 accounts and 2,400 history rows
  // instead of 300 and 24,000.
  const int scale = invoices >= 10000 ? 1 : 10;
  FillLedger(company, kAccounts / scale, kHistoryRows);
  const char* runs_text = std::getenv("KT7_REPORT_RUNS");
  // Text that is not a number reads as 0 and is raised to 1, so each report is laid out at least
  // once and PrintTimes has real figures.
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 1;
  const TSalesReport kind = TSalesReport::kByTypeItemCust;
  TReportTimes sales, ledger;
  for (int run = 0; run < runs; ++run) {
    MarkPhase("kt7-report-begin");
    // The clock starts before the report is constructed, so building its components counts as
    // opening. Each run makes a new report over the same data.
    auto start = BenchClock::now();
    auto report = std::make_unique<TrptSalesAnalysis>(nullptr, kind);
    report->SetSelectionLine(SalesSelection(kind, kYear, 12, {}, {}, {}, {}).Line);
    report->ReportPeriod = 12;
    report->lblPeriodColumn->SetCaption(SalesPeriodColumn(12, kYear));
    report->qryARInvDet->Open();
    LayOutAndWrite(*report, Since(start), sales);
  }
  PrintTimes("sales_by_type_item_cust_report", sales);
  for (int run = 0; run < runs; ++run) {
    MarkPhase("kt7-report-begin");
    auto start = BenchClock::now();
    auto report = std::make_unique<TrptGeneralLedger>(nullptr);
    // The period is set before either data set opens, and both openings fall within the measured
    // time.
    report->SetPeriod(12, kYear);
    report->qryGeneralLedger->Open();
    report->tblGLHist->Open();
    LayOutAndWrite(*report, Since(start), ledger);
  }
  PrintTimes("general_ledger_report", ledger);
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  // Qt picks its platform when QApplication is constructed, so this must come first. A platform
  // already set in the environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt sees just the program name, so the bench's own options stay in argv for RunModuleBench.
  // QApplication keeps a reference to this variable, which must live as long as it does.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  return kt7::RunModuleBench(argc, argv, "report_bench", 10000, 1000, [](int n) { kt7::Run(n); });
}
