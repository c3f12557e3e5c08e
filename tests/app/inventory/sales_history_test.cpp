// The sales history's rows through the filter's lines, and its export.
#include "app/inventory/sales_history_rows.h"

#include "app/shell/list_export.h"
#include "sales_fixture.h"

namespace kt7::inventorytest {
namespace {

// Checks the sales history from stored invoice lines to exported text. Each call of Rows opens a
// fresh statement, narrows it with the lines built from a filter, and turns every remaining record
// into a row. Job and task names come from two small functions instead of lookup tables. The tests
// then compare which invoices appear and in what order, the calculated amounts, and the text the
// export writer produces from a row.
class SalesHistoryTest : public SalesTest {
 protected:
  TMOVARIQuery* History() { return Query(SalesHistoryStatement()); }
  std::vector<TSalesHistoryRow> Rows(const TSalesHistoryFilter& f) {
    TMOVARIQuery* q = History();
    ApplySalesHistoryFilter(*q, BuildSalesHistoryFilter(f));
    std::vector<TSalesHistoryRow> rows;
    // These ids match the time line that AddSales writes, job 5 and task 1; other ids give an
    // empty name.
    const auto job = [](int id) { return id == 5 ? std::string("Audit") : std::string(); };
    const auto task = [](int id) { return id == 1 ? std::string("Review") : std::string(); };
    for (q->First(); !q->Eof(); q->Next()) rows.push_back(SalesHistoryRowOf(*q, job, task));
    return rows;
  }
  // Gives one entry per invoice line, so an invoice with two lines appears twice.
  static std::vector<std::string> Invoices(const std::vector<TSalesHistoryRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.InvoiceNo + "/" + std::to_string(r.GLPeriod));
    return out;
  }
};

TEST_F(SalesHistoryTest, FilterLinesSelectPostedLinesNewestFirst) {
  AddSales();
  TSalesHistoryFilter f;  // after Reset, fiscal year 2008
  f.YearText = FilterFiscalYearText(2008);
  std::vector<TSalesHistoryRow> rows = Rows(f);
  // Invoices 10006 and 10001 share the date 10 March, and the higher number comes first. The
  // unposted 10004 and the 2007 invoice 10005 are left out.
  EXPECT_EQ(Invoices(rows), (std::vector<std::string>{"10003/4", "10006/3", "10006/3", "10001/3",
                                                      "10001/3", "10002/1"}));
  // The time line: job and task as description, no item number.
  EXPECT_EQ(rows[1].Values.Description, "Audit - Review");
  EXPECT_EQ(rows[1].ItemNo, "");
  // 2 x 10 at rate 1.25 is 25.00.
  EXPECT_EQ(rows[5].Values.Domestic, Currency::FromInt(25));
  EXPECT_EQ(rows[5].Values.FullName, "Bo");

  TSalesHistoryFilter time;
  time.YearAll = true;
  time.Time = true;
  // Invoice 10006 also has an item line, the return of B, which this filter drops.
  EXPECT_EQ(Invoices(Rows(time)), (std::vector<std::string>{"10006/3"}));

  TSalesHistoryFilter evil;
  evil.YearAll = true;
  // The quotes have to stay part of the value. No invoice has this number, so no row may match;
  // read as a condition, '1'='1' would bring in other invoices.
  evil.InvoiceNo = "10001' OR '1'='1";
  EXPECT_TRUE(Rows(evil).empty());
  evil.InvoiceNo = "10001";
  EXPECT_EQ(Rows(evil).size(), 2u);

  TSalesHistoryFilter dates;
  dates.YearAll = true;
  dates.DateFrom = EncodeDate(2007, 1, 1);
  dates.DateTo = EncodeDate(2008, 2, 28);
  // The range crosses the year end and takes in 10 March 2007 and 10 January 2008.
  EXPECT_EQ(Invoices(Rows(dates)), (std::vector<std::string>{"10002/1", "10005/3"}));
  // A date of 0 leaves that end of the range open.
  dates.DateTo = 0;
  dates.DateFrom = EncodeDate(2008, 4, 1);
  EXPECT_EQ(Invoices(Rows(dates)), (std::vector<std::string>{"10003/4"}));

  TSalesHistoryFilter customer;
  customer.YearAll = true;
  customer.CustomerID = 8;
  customer.SalesmanID = 3;
  EXPECT_EQ(Invoices(Rows(customer)), (std::vector<std::string>{"10002/1", "10005/3"}));
}

TEST_F(SalesHistoryTest, ProfitIsDomesticLessStampedCost) {
  AddItem(1, "A", "Alpha", 1, 0, 1);
  AddCustomer(7, "C7", "Acme \"Big\" Ltd", 0, 0);
  AddInvoice(1, "10001", 7, 2024, 3, true, 1.5);
  AddLine(1, 1, 1, 2, 10.005, 6);
  TSalesHistoryFilter f;
  f.YearText = "2024";
  std::vector<TSalesHistoryRow> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  // 2 x 10.005 = 20.01; at rate 1.5 that is 30.015, rounded to 30.02. The cost, 2 x 6 = 12, is
  // taken off without the rate, leaving 18.02; converted, it would be 18 and leave 12.02.
  EXPECT_EQ(rows[0].Values.ExtAmount, Currency::FromDouble(20.01));
  EXPECT_EQ(rows[0].Values.Domestic, Currency::FromDouble(30.02));
  EXPECT_EQ(rows[0].Values.Profit, Currency::FromDouble(18.02));

  // A copy with a fixed date format keeps the expected text independent of the settings in force.
  TFormatSettings fs = FormatSettings;
  fs.ShortDateFormat = "dd/mm/yyyy";
  // The file name's extension picks the separator: a tab for .xls, a comma for .csv and .txt.
  TListExportWriter tabs(ExportSeparator("SalesHistory.xls"), fs);
  tabs.Header(SalesHistoryExportHeader());
  EXPECT_EQ(tabs.Data(),
            "GLYear\tPeriod\tDate\tInvoice no.\tCustomer\tItem no.\tDescription\tQuantity\t"
            "Unit Price\tAmount\tDomestic\tExchange Rate\tUnit Cost\tProfit\tSalesman\r\n");
  TListExportWriter commas(ExportSeparator("SalesHistory.csv"), fs);
  WriteSalesHistoryRow(commas, rows[0]);
  // Texts are quoted and their inner quotes doubled, while numbers and the date stay bare. The
  // customer has no salesman, so the line ends with a comma and nothing after it.
  EXPECT_EQ(commas.Data(),
            "2024,3,10/03/2024,\"10001\",\"Acme \"\"Big\"\" Ltd\",\"A\",\"Alpha\",2,10.005,20.01,"
            "30.02,1.5,6,18.02,\r\n");
  EXPECT_EQ(ExportSeparator("x.txt"), ',');
}

// A line without a stamped cost and an invoice without a rate: their columns
// stay empty in the export; the calculated columns count them as 0.
TEST_F(SalesHistoryTest, EmptyStoredValuesExportAsNothing) {
  AddItem(1, "A", "Alpha", 1, 0, 1);
  AddCustomer(7, "C7", "Acme", 0, 0);
  // Written directly because AddInvoice and AddLine store a rate and a cost even when these are 0,
  // and a stored 0 is not an empty value.
  AppendRow(invoices_, {{"ARInvoiceID", 1},
                        {"InvoiceNo", "10001"},
                        {"CustomerID", 7},
                        {"GLYear", 2024},
                        {"GLPeriod", 3},
                        {"Posted", true},
                        {"InvoiceDate", EncodeDate(2024, 3, 10)}});
  AppendRow(lines_, {{"ARInvoiceID", 1},
                     {"Seq", 1},
                     {"ItemID", 1},
                     {"Quantity", 2},
                     {"UnitPrice", 10},
                     {"JobID", 0},
                     {"TaskID", 0}});
  TSalesHistoryFilter f;
  f.YearText = "2024";
  std::vector<TSalesHistoryRow> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  TFormatSettings fs = FormatSettings;
  fs.ShortDateFormat = "dd/mm/yyyy";
  TListExportWriter commas(ExportSeparator("SalesHistory.csv"), fs);
  WriteSalesHistoryRow(commas, rows[0]);
  // The two empty columns are the rate and the unit cost. The domestic amount stays 20, since a
  // missing rate leaves the amount unconverted, and with no cost to take off the profit is also
  // 20.
  EXPECT_EQ(commas.Data(),
            "2024,3,10/03/2024,\"10001\",\"Acme\",\"A\",\"Alpha\",2,10,20,20,,,20,\r\n");
}

}  // namespace
}  // namespace kt7::inventorytest
