// The sales reports on their page model, line by line.
#include <algorithm>
#include <map>

#include "app/inventory/sales_reports.h"
#include "platform/core/clock.h"
#include "platform/report/page_model.h"
#include "sales_fixture.h"

namespace kt7::inventorytest {
namespace {

using R = TSalesReport;

// The texts of each printed line, top to bottom, joined by " | ".
std::string Printed(TReport& report) {
  // Prepare runs afresh on each call, so printing one report twice also shows whether its totals
  // start again from zero.
  const TPageModel model = report.Prepare();
  std::string all;
  for (const TReportPage& page : model.Pages()) {
    // Texts share a printed line only when their y values are exactly equal. The map then yields
    // the lines from top to bottom, whatever order the texts came in.
    std::map<double, std::vector<std::pair<double, std::string>>> rows;
    for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
    for (auto& [y, texts] : rows) {
      // Pairs compare by x first, so the texts read from left to right.
      std::sort(texts.begin(), texts.end());
      std::string line;
      for (const auto& [x, text] : texts)
        if (!text.empty()) line += (line.empty() ? "" : " | ") + text;
      // A row of nothing but empty texts leaves no line, and page breaks leave no mark, so
      // expected strings may span several lines.
      if (!line.empty()) all += line + "\n";
    }
  }
  return all;
}

class SalesPrintTest : public SalesTest {
 protected:
  // Renderings compared with each other print the same "Printed at" time.
  FixedClock clock_{EncodeDate(2008, 4, 2) + 0.5};

  // Builds a 2008 report with its query already open, ready for Prepare. The selection line goes
  // in before Open because it holds the WHERE clause that chooses the rows.
  std::unique_ptr<TrptSalesAnalysis> Analysis(R kind, int period = 3) {
    auto report = std::make_unique<TrptSalesAnalysis>(nullptr, kind);
    // The four empty choices leave salesman, customer, type and item open.
    const TSalesSelection s = SalesSelection(kind, 2008, period, {}, {}, {}, {});
    report->SetSelectionLine(s.Line);
    // The selection reaches from the start of the year up to this period, and the report needs the
    // same number to tell the period's own figures from the year to date.
    report->ReportPeriod = period;
    report->lblPeriodColumn->SetCaption(SalesPeriodColumn(period, 2008));
    report->qryARInvDet->Open();
    return report;
  }
};

TEST_F(SalesPrintTest, AnalysisBandsPrintGroupsAndTotals) {
  AddSales();
  auto by_type = Analysis(R::kByType);
  std::string page = Printed(*by_type);
  EXPECT_NE(page.find("Sales by Type\n"), std::string::npos) << page;
  EXPECT_NE(page.find("------- Period 03/2008 ------ | -------- Year To Date -------"),
            std::string::npos)
      << page;
  // A row holds period quantity, period amount, year quantity and year amount. Parts sold 3 for
  // 59.99 in period 3 and 2 for 25.00 before it, hence 5 and 84.99.
  EXPECT_NE(page.find("Parts | 3 | 59.99 | 5 | 84.99\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Std | 1 | (30.00) | 1 | (30.00)\n"), std::string::npos) << page;
  EXPECT_NE(page.find("Time | 1 | 50.00 | 1 | 50.00\n"), std::string::npos) << page;
  // The three rows added up: 59.99 - 30.00 + 50.00 = 79.99 for the period, 84.99 - 30.00 + 50.00 =
  // 104.99 for the year.
  EXPECT_NE(page.find("Report Totals: | 5 | 79.99 | 7 | 104.99\n"), std::string::npos) << page;
  // A second rendering gives the same figures.
  EXPECT_EQ(Printed(*by_type), page);

  auto by_item_cust = Analysis(R::kByTypeItemCust);
  page = Printed(*by_item_cust);
  // One unbroken string checks the order of the bands as well as the figures. C8 bought only
  // before period 3, yet keeps its line, with zeros in the period columns.
  EXPECT_NE(page.find("Parts\nA | Alpha\nC7 | Acme Ltd | 3 | 59.99 | 3 | 59.99\n"
                      "C8 | Bolt Co | 0 | 0.00 | 2 | 25.00\n"
                      "Item Totals: | 3 | 59.99 | 5 | 84.99\n"
                      "Type Totals: | 3 | 59.99 | 5 | 84.99\n"),
            std::string::npos)
      << page;
  // Std and Time each have quantity 1 in the report above, so an item total printed for either
  // would begin like this.
  EXPECT_EQ(page.find("Item Totals: | 1"), std::string::npos) << page;

  auto by_cust = Analysis(R::kByCustTypeItem);
  page = Printed(*by_cust);
  // Each type with one item: its name on the item line, no type totals.
  EXPECT_NE(page.find("C7 | Acme Ltd   555\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\nParts | A | Alpha | 3 | 59.99 | 3 | 59.99\n"), std::string::npos) << page;
  // The time line shows no item. Printed drops empty texts, so the figures follow the type name
  // directly.
  EXPECT_NE(page.find("\nTime | 1 | 50.00 | 1 | 50.00\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("Type Totals:"), std::string::npos) << page;

  // Analysis has already opened the query for 2008, so it must be closed and opened again to run
  // with the 1990 line, which finds no rows.
  auto nothing = Analysis(R::kBySalesman, 12);
  nothing->SetSelectionLine(SalesSelection(R::kBySalesman, 1990, 12, {}, {}, {}, {}).Line);
  nothing->qryARInvDet->Close();
  nothing->qryARInvDet->Open();
  page = Printed(*nothing);
  EXPECT_NE(page.find("Report Totals: | 0 | 0.00 | 0 | 0.00\n"), std::string::npos) << page;
}

// Every analysis report prints within its own margins: 0.35 inch at the
// top, 0.6 at the bottom, 0.2 at the left, 0.23 at the right; the rules of
// the column header run from margin to margin.
TEST_F(SalesPrintTest, AnalysisPrintsWithinItsMargins) {
  AddSales();
  for (R kind : {R::kByType, R::kByCustTypeItem}) {
    auto report = Analysis(kind);
    const TPageModel model = report->Prepare();
    ASSERT_GE(model.PageCount(), 1);
    const TReportPage& page = model.Page(1);
    // Each bound starts at the opposite edge, so the first item found replaces it. A page without
    // texts or rules keeps these values and fails the checks below.
    double top = page.height, bottom = 0, left = page.width, right = 0;
    for (const PageItem& item : page.items) {
      if (const auto* t = std::get_if<PageText>(&item)) {
        if (t->text.empty()) continue;
        top = std::min(top, t->y);
        bottom = std::max(bottom, t->y + t->height);
      } else if (const auto* l = std::get_if<PageLine>(&item); l != nullptr && l->y1 == l->y2) {
        // A rule may be drawn in either direction, so both of its ends are considered for each
        // side.
        left = std::min(left, std::min(l->x1, l->x2));
        right = std::max(right, std::max(l->x1, l->x2));
      }
    }
    EXPECT_NEAR(left, Inches(0.2), 0.5);
    EXPECT_NEAR(right, page.width - Inches(0.23), 0.5);
    EXPECT_GE(top, Inches(0.35) - 0.5);
    EXPECT_LT(top, Inches(0.5) - 0.5);  // the title band starts at the top margin
    // Together with the next check, this puts the lowest text's end between 1.1 and 0.6 inch from
    // the bottom edge, give or take half a unit.
    EXPECT_LE(bottom, page.height - Inches(0.6) + 0.5);
    EXPECT_GT(bottom, page.height - Inches(0.6) - Inches(0.5));  // the footer sits on it
  }
}

// Every text of every analysis, the page footer's included, prints inside
// the left and right margins.
TEST_F(SalesPrintTest, AnalysisTextsStayInsideTheSideMargins) {
  AddSales();
  for (R kind : {R::kByType, R::kByTypeItem, R::kByTypeItemCust, R::kByCustomer, R::kByCustTypeItem,
                 R::kBySalesman, R::kByCusType, R::kByCusTypeCustomer}) {
    auto report = Analysis(kind);
    const TPageModel model = report->Prepare();
    ASSERT_GE(model.PageCount(), 1);
    const TReportPage& page = model.Page(1);
    // Collecting the texts instead of checking one by one makes a failure list everything that
    // lies outside.
    std::vector<std::string> outside;
    for (const PageText* t : page.Texts())
      if (!t->text.empty() &&
          (t->x < Inches(0.2) - 0.5 || t->Right() > page.width - Inches(0.23) + 0.5))
        outside.push_back(t->text);
    EXPECT_EQ(outside, std::vector<std::string>{}) << report->ReportTitle;
  }
}

// The page footer of every analysis: "Printed at " and the moment at the
// left margin, "Page " and the number ending at the right one.
TEST_F(SalesPrintTest, AnalysisFooterPrintsTheMomentLeftAndThePageRight) {
  AddSales();
  for (R kind : {R::kByType, R::kByTypeItem, R::kByTypeItemCust, R::kByCustomer, R::kByCustTypeItem,
                 R::kBySalesman, R::kByCusType, R::kByCusTypeCustomer}) {
    auto report = Analysis(kind);
    SCOPED_TRACE(report->ReportTitle);
    const TPageModel model = report->Prepare();
    ASSERT_GE(model.PageCount(), 1);
    const TReportPage& page = model.Page(1);
    const PageText *printed = nullptr, *number = nullptr;
    for (const PageText* t : page.Texts()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (t->text.rfind("Printed at ", 0) == 0) printed = t;
      if (t->text.rfind("Page ", 0) == 0) number = t;
    }
    ASSERT_NE(printed, nullptr);
    ASSERT_NE(number, nullptr);
    EXPECT_NEAR(printed->x, Inches(0.2), 1.0);
    EXPECT_NEAR(number->Right(), page.width - Inches(0.23), 4.0);
    EXPECT_LT(printed->Right(), number->x);
  }
}

// The period on the title line starts after the title, however long the
// title is, with rows or without.
TEST_F(SalesPrintTest, AnalysisTitleAndPeriodDoNotOverlap) {
  // AddSales is not called here, so the title line is laid out without its sales rows.
  for (R kind : {R::kByType, R::kByTypeItemCust, R::kByCusType, R::kByCusTypeCustomer}) {
    auto report = Analysis(kind, 1);
    // The caption has to be set before Prepare, which lays out the page from it.
    report->lblPeriod->SetCaption("Period: 01/2027");
    const TPageModel model = report->Prepare();
    const TReportPage& page = model.Page(1);
    const PageText* title = page.FindText(report->ReportTitle);
    const PageText* period = page.FindText("Period: 01/2027");
    ASSERT_NE(title, nullptr) << report->ReportTitle;
    ASSERT_NE(period, nullptr) << report->ReportTitle;
    EXPECT_LE(title->Right(), period->x) << report->ReportTitle;
  }
}

TEST_F(SalesPrintTest, RegisterPrintsTaxLines) {
  AppendRow(Open("Tax"), {{"TaxID", 1}, {"TaxName", "GST"}});
  AddCustomer(7, "C7", "Acme Ltd", 0, 0);
  // Invoice 1 is 107.00 at 7% and invoice 2 is 108.00 at 8%, each on a taxable 100.00, so one tax
  // appears at two rates.
  for (int i = 1; i <= 2; ++i)
    AppendRow(invoices_, {{"ARInvoiceID", i},
                          {"InvoiceNo", std::to_string(10000 + i)},
                          {"CustomerID", 7},
                          {"GLYear", 2008},
                          {"GLPeriod", 3},
                          {"Posted", true},
                          {"InvoiceDate", EncodeDate(2008, 3, 10)},
                          {"InvoiceAmount", 100.0 + 6 + i},
                          {"Tax1ID", 1},
                          {"Tax1Code", "G"},
                          {"Tax1Rate", 6.0 + i},
                          {"TaxableAmtCode1", "G"},
                          {"TaxableAmount1", 100.0}});
  auto reg = std::make_unique<TrptSalesInvoiceRegister>(nullptr);
  reg->SetSelectionLine(SalesSelection(R::kInvoiceRegister, 2008, 3, {}, {}, {}, {}).Line);
  reg->lblPeriod->SetCaption("Period: 03/2008");
  reg->qryARInv->Open();
  const std::string page = Printed(*reg);
  // The 7.00 is 7% of the taxable 100.00 under code G, and 107.00 less that tax leaves the
  // subtotal of 100.00.
  EXPECT_NE(page.find("10001 | 10 Mar 08 | Acme Ltd | 100.00 | 100.00 | 7.00 | G | 0.00 | 107.00"),
            std::string::npos)
      << page;
  // Taxes are totalled per rate, so GST gets two lines; the first shares the line of the report
  // total.
  EXPECT_NE(page.find("Report Totals: | 200.00 | GST @ 7%   7.00\nGST @ 8%   8.00\n"),
            std::string::npos)
      << page;
  // Totals or taxes carried over from the first rendering would show here, for example as 400.00
  // in place of 200.00.
  EXPECT_EQ(Printed(*reg), page);

  auto empty = std::make_unique<TrptSalesInvoiceRegister>(nullptr);
  // Both invoices lie in period 3 and the register selects exactly one period, so period 4 has no
  // rows.
  empty->SetSelectionLine(SalesSelection(R::kInvoiceRegister, 2008, 4, {}, {}, {}, {}).Line);
  empty->qryARInv->Open();
  EXPECT_NE(Printed(*empty).find("Report Total: | 0.00\n"), std::string::npos) << Printed(*empty);
}

}  // namespace
}  // namespace kt7::inventorytest
