// The analysis reports' and the register's figures over posted invoices.
#include "app/inventory/sales_analysis.h"

#include "app/inventory/valuation.h"
#include "sales_fixture.h"

namespace kt7::inventorytest {
namespace {

using R = TSalesReport;

// "texts | qp | ap | q | a" per line.
std::vector<std::string> Printed(const std::vector<TSalesPrintLine>& lines) {
  std::vector<std::string> out;
  for (const TSalesPrintLine& l : lines) {
    std::string text;
    // Each text ends with its own "|", so an empty text still shows: "Jobs" and two empty texts
    // print as "Jobs|||". A line with no texts and no figures becomes an empty string, which is
    // how a blank line looks in the joined report.
    for (const std::string& t : l.Texts) text += t + "|";
    if (l.HasFigures)
      text += " " + FormatSalesQuantity(l.Figures.QuantityP) + " / " +
              FormatInvAmount(l.Figures.AmountP) + " / " + FormatSalesQuantity(l.Figures.Quantity) +
              " / " + FormatInvAmount(l.Figures.Amount);
    out.push_back(text);
  }
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

class SalesAnalysisTest : public SalesTest {
 protected:
  // Builds the statement for 2008, opens it and turns its rows into print lines. The period goes
  // in twice, to the statement and again to the step that makes the lines. The query belongs to
  // the fixture's owner, so it is not deleted here.
  std::vector<std::string> Run(R report, int period = 3, const TSalesChoice& salesman = {},
                               const TSalesChoice& customer = {}) {
    TMOVARIQuery* q = SalesStatement(report, 2008, period, salesman, customer);
    return Printed(SalesAnalysisLines(report, SalesRows(*q), period));
  }
  // Compares the lines as a sorted set, so these checks say nothing about print order. The failure
  // message runs the report again to show it in its real order.
  void Expect(R report, std::vector<std::string> want) {
    std::vector<std::string> got = Run(report);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << Join(Run(report));
  }
};

TEST_F(SalesAnalysisTest, ByTypeCountsPeriodAndYearToDate) {
  AddSales();
  // Figures are period quantity / amount, then year to date. Parts in period 3 is 3 x 19.995 =
  // 59.985, rounded to 59.99; the year adds 2 x 10 at rate 1.25 = 25.00, giving 84.99. Std is 2 x
  // 10 less the return of 50, so (30.00) with quantity 2 - 1 = 1.
  Expect(R::kByType, {"Parts| 3 / 59.99 / 5 / 84.99", "Std| 1 / (30.00) / 1 / (30.00)",
                      "Time| 1 / 50.00 / 1 / 50.00", "Report Totals:| 5 / 79.99 / 7 / 104.99"});
  // Bo sold only in period 1, so his row stays with zeros for the period and 25.00 for the year.
  // His empty last name must leave no trailing space.
  Expect(R::kBySalesman, {"Ann Lee| 5 / 79.99 / 5 / 79.99", "Bo| 0 / 0.00 / 2 / 25.00",
                          "Report Totals:| 5 / 79.99 / 7 / 104.99"});
  Expect(R::kByCustomer, {"C7|Acme Ltd| 5 / 79.99 / 5 / 79.99", "C8|Bolt Co| 0 / 0.00 / 2 / 25.00",
                          "Report Totals:| 5 / 79.99 / 7 / 104.99"});
  Expect(R::kByCusType,
         {"Retail| 5 / 79.99 / 7 / 104.99", "Report Totals:| 5 / 79.99 / 7 / 104.99"});
}

TEST_F(SalesAnalysisTest, MultiLevelGroupsAndConditionalSubtotals) {
  AddSales();
  // The item bought by two customers gets "Item Totals:"; B, one customer,
  // does not; time lines fall under "Time" and "Jobs".
  std::vector<std::string> lines = Run(R::kByTypeItemCust);
  const std::string all = Join(lines);
  // The empty line after "Parts|" is a print line without texts. The item totals add both
  // customers: 59.99 + 25.00 = 84.99 for the year, while the period stays at 59.99.
  EXPECT_NE(all.find("Parts|\n|A|Alpha|\nC7|Acme Ltd| 3 / 59.99 / 3 / 59.99\n"
                     "C8|Bolt Co| 0 / 0.00 / 2 / 25.00\nItem Totals:| 3 / 59.99 / 5 / 84.99\n"
                     "Type Totals:| 3 / 59.99 / 5 / 84.99\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Std|\n|B|Beta|\nC7|Acme Ltd| 1 / (30.00) / 1 / (30.00)\nType Totals:"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Time|\nJobs|||\nC7|Acme Ltd| 1 / 50.00 / 1 / 50.00\nType Totals:"),
            std::string::npos)
      << all;

  // One item per type: the type's name on the item line, no "Type Totals:".
  const std::string cust = Join(Run(R::kByCustTypeItem));
  // In this report the phone follows the customer's name within the same text.
  EXPECT_NE(cust.find("C7|Acme Ltd   555|\n"), std::string::npos) << cust;
  EXPECT_NE(cust.find("Parts|A|Alpha| 3 / 59.99 / 3 / 59.99\n"), std::string::npos) << cust;
  EXPECT_NE(cust.find("Time||| 1 / 50.00 / 1 / 50.00\n"), std::string::npos) << cust;
  EXPECT_EQ(cust.find("Type Totals:"), std::string::npos) << cust;
  // The customer's total spans the types: 59.99 - 30.00 + 50.00 = 79.99.
  EXPECT_NE(cust.find("Customer Totals:| 5 / 79.99 / 5 / 79.99\n"), std::string::npos) << cust;

  const std::string items = Join(Run(R::kByTypeItem));
  // Each value under its own caption: "Item no." then "Description".
  EXPECT_NE(items.find("\nJobs|| 1 / 50.00 / 1 / 50.00\n"), std::string::npos) << items;
  EXPECT_NE(items.find("\nA|Alpha| 3 / 59.99 / 5 / 84.99\nType Totals:"), std::string::npos)
      << items;
  // Both customers are Retail, so the type's totals equal the whole report's: 5 + 2 = 7 and 79.99
  // + 25.00 = 104.99.
  const std::string cus_types = Join(Run(R::kByCusTypeCustomer));
  EXPECT_NE(
      cus_types.find("Retail|\nC7|Acme Ltd| 5 / 79.99 / 5 / 79.99\n"
                     "C8|Bolt Co| 0 / 0.00 / 2 / 25.00\nType Totals:| 5 / 79.99 / 7 / 104.99"),
      std::string::npos)
      << cus_types;
}

TEST_F(SalesAnalysisTest, SelectionsNarrowTheStatement) {
  AddSales();
  // Without Bolt's sale the year falls from 104.99 to 79.99. back() works because the report
  // totals are the last line.
  EXPECT_EQ(Run(R::kByType, 3, {2, "Ann Lee"}).back(), "Report Totals:| 5 / 79.99 / 5 / 79.99");
  // Both choices must hold at once. Customer 8 belongs to salesman 3, so nothing matches salesman
  // 2, yet the totals line still prints with zeros.
  EXPECT_EQ(Run(R::kByTypeItem, 3, {2, "Ann Lee"}, {8, "Bolt Co"}),
            (std::vector<std::string>{"Report Totals:| 0 / 0.00 / 0 / 0.00"}));
  EXPECT_EQ(Run(R::kByCustomer, 3, {3, "Bo"}).back(), "Report Totals:| 0 / 0.00 / 2 / 25.00");
}

TEST_F(SalesAnalysisTest, RegisterTaxesAndTotals) {
  TMOVARITable* taxes = Open("Tax");
  AppendRow(taxes, {{"TaxID", 1}, {"TaxName", "GST"}});
  AddCustomer(7, "C7", "Acme Ltd", 0, 0);
  // Writes an invoice whose tax is the rate's percentage of 100, so the amount less tax is 100
  // whatever the rate. The tax code "G" matches the second taxable amount, not the first: at 7%
  // the base of 100 gives 7.00, where the 40 under "P" would give 2.80.
  const auto invoice = [&](int id, const char* no, double rate, double tax_rate, int period) {
    AppendRow(invoices_, {{"ARInvoiceID", id},
                          {"InvoiceNo", no},
                          {"CustomerID", 7},
                          {"GLYear", 2008},
                          {"GLPeriod", period},
                          {"Posted", true},
                          {"ExchangeRate", rate},
                          {"InvoiceAmount", 100 + tax_rate},
                          {"Tax1ID", 1},
                          {"Tax1Code", "G"},
                          {"Tax1Rate", tax_rate},
                          {"TaxableAmtCode1", "P"},
                          {"TaxableAmount1", 40.0},
                          {"TaxableAmtCode2", "G"},
                          {"TaxableAmount2", 100.0}});
  };
  invoice(1, "10001", 1.5, 7, 3);
  // A rate of 0 counts as 1, so this invoice adds 100 to the domestic subtotal.
  invoice(2, "10002", 0, 8, 3);
  invoice(3, "10003", 1, 7, 3);
  // Period 4 lies outside the register for period 3, which therefore has three lines.
  invoice(4, "10004", 1, 7, 4);
  TTaxTally tally;
  const auto name = [&](int id) { return id == 1 ? std::string("GST") : std::string(); };
  // The same tally goes through both runs. The second must show the same taxes again, so
  // RegisterData has to start the tally afresh; otherwise 14.00 would become 28.00.
  for (int run = 0; run < 2; ++run) {
    TMOVARIQuery* q = SalesStatement(R::kInvoiceRegister, 2008, 3);
    TRegisterData data = RegisterData(*q, tally);
    // Stops the test here if the count is wrong, before Lines[0] is read.
    ASSERT_EQ(data.Lines.size(), 3u);
    EXPECT_EQ(data.Lines[0].CustomerName, "Acme Ltd");
    EXPECT_EQ(data.Lines[0].Figures.Tax1Amount, Currency::FromInt(7));
    EXPECT_EQ(data.Lines[0].Figures.Subtotal, Currency::FromInt(100));
    EXPECT_EQ(data.Lines[0].Figures.SubDomestic, Currency::FromInt(150));
    // The domestic subtotals are 100 x 1.5 + 100 + 100 = 350.
    EXPECT_EQ(data.SubDomestic, Currency::FromInt(350));
    // Taxes are grouped by rate and stay in the invoice's currency: 7 + 7 = 14.00 at 7%, with the
    // first invoice's 7 not multiplied by its rate of 1.5.
    EXPECT_EQ(tally.Lines(name), (std::vector<std::string>{"GST @ 7%   14.00", "GST @ 8%   8.00"}));
  }
  // A period without invoices gives no lines and a zero subtotal, even with a tally that was
  // filled before.
  TMOVARIQuery* empty = SalesStatement(R::kInvoiceRegister, 2008, 5);
  TRegisterData none = RegisterData(*empty, tally);
  EXPECT_TRUE(none.Lines.empty());
  EXPECT_EQ(none.SubDomestic, Currency());
}

}  // namespace
}  // namespace kt7::inventorytest
