// The sales report, register and history rules without windows.
#include "app/inventory/sales_rules.h"

#include <gtest/gtest.h>

#include "app/inventory/valuation.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// Lets amounts be written as plain numbers while the comparisons are made between Currency values.
Currency C(double v) {
  return Currency::FromDouble(v);
}

TEST(SalesSelection, LineAndLabelsOfARun) {
  // A choice pairs an id, which goes into the WHERE line, with a name, which goes into the label.
  // The empty choice adds neither.
  const TSalesChoice ann{2, "Ann Lee"}, acme{7, "Acme Ltd"}, none{};
  TSalesSelection s = SalesSelection(TSalesReport::kByTypeItem, 2008, 3, ann, acme, none, none);
  // An analysis takes all periods up to the chosen one, as it also prints the year to date. The
  // comparison is exact, down to the absent space before each added AND.
  EXPECT_EQ(s.Line,
            "WHERE (I.Posted = true) AND (I.GLYear = 2008) AND (I.GLPeriod <= 3)AND "
            "(SalesmanID = 2)AND (CustomerID = 7)");
  EXPECT_EQ(s.Selection, "Salesman: Ann Lee     Customer: Acme Ltd");
  EXPECT_EQ(s.Selection2, "");
  // A single label line sits at 19. When both lines are filled, as in the by-salesman case below,
  // the first moves up to 5 and the second takes 19.
  EXPECT_EQ(s.SelectionTop, 19);
  EXPECT_EQ(s.Selection2Top, 0);
  // The selection line replaces one whole line of the statement, counted from 0: index 5 here,
  // index 2 for the register.
  EXPECT_EQ(SalesReportSQL(TSalesReport::kByTypeItem, s.Line)[5], s.Line);

  // The register: exactly the period, no selections even when chosen.
  s = SalesSelection(TSalesReport::kInvoiceRegister, 2008, 3, ann, acme, {1, "T"}, {4, "I"});
  EXPECT_EQ(s.Line, "WHERE (I.Posted = true) AND (I.GLYear = 2008) AND (I.GLPeriod = 3)");
  EXPECT_EQ(SalesReportSQL(TSalesReport::kInvoiceRegister, s.Line)[2], s.Line);

  // A customer left in its lookup is ignored where the row is not offered.
  s = SalesSelection(TSalesReport::kBySalesman, 2008, 3, ann, acme, {1, "Parts"}, {4, "Bolt"});
  // Neither salesman 2 nor customer 7 appears, though both were passed in.
  EXPECT_EQ(s.Line,
            "WHERE (I.Posted = true) AND (I.GLYear = 2008) AND (I.GLPeriod <= 3)AND "
            "(ItemTypeID = 1)AND (ItemID = 4)");
  EXPECT_EQ(s.Selection, "Type: Parts");
  EXPECT_EQ(s.Selection2, "Item: Bolt");
  EXPECT_EQ(s.SelectionTop, 5);
  EXPECT_EQ(s.Selection2Top, 19);

  // "added" on an empty label starts it.
  s = SalesSelection(TSalesReport::kByCustomer, 2008, 3, none, acme, none, {4, "Bolt"});
  EXPECT_EQ(s.Selection2, "Item: Bolt");
  // The period is padded to two digits, so the heading keeps its width from period 3 to period 11.
  EXPECT_EQ(SalesPeriodColumn(3, 2008), "------- Period 03/2008 ------");
  EXPECT_EQ(SalesPeriodColumn(11, 2008), "------- Period 11/2008 ------");
}

TEST(SalesLineValues, DomesticAndPeriodFigures) {
  // The arguments are quantity, price, exchange rate, the line's period and the report's period. 3
  // x 19.995 = 59.985 is rounded only after multiplying; rounding the price first would give
  // 60.00.
  EXPECT_EQ(SalesLineValues(3, C(19.995), 0, 3, 3).Domestic, C(59.99));
  EXPECT_EQ(SalesLineValues(2, C(10), 1.25, 3, 3).Domestic, C(25));
  // A rate of 0 means no rate was given and counts as 1; multiplying by it would wipe out the
  // amount.
  EXPECT_EQ(SalesLineValues(2, C(10), 0, 3, 3).Domestic, C(20));
  EXPECT_EQ(SalesLineValues(2, C(10), 1, 3, 3).Domestic, C(20));
  // A line of period 1 in a report for period 3 belongs to the year only, so its period figures
  // stay zero.
  TSalesLineValues early = SalesLineValues(2, C(10), 0, 1, 3);
  EXPECT_EQ(early.DomesticP, Currency());
  EXPECT_EQ(early.QuantityP, 0);
  TSalesLineValues now = SalesLineValues(2, C(10), 0, 3, 3);
  EXPECT_EQ(now.DomesticP, C(20));
  EXPECT_EQ(now.QuantityP, 2);

  TSalesFigures f;
  f.Add(-1, SalesLineValues(-1, C(50), 0, 3, 3));
  EXPECT_EQ(FormatInvAmount(f.Amount), "(50.00)");
}

TEST(SalesNames, FullNameAndPhone) {
  EXPECT_EQ(SalesFullName("Ann", "Lee"), "Ann Lee");
  EXPECT_EQ(SalesFullName("Ann", ""), "Ann");
  EXPECT_EQ(SalesFullName("", "Lee"), "Lee");
  EXPECT_EQ(SalesFullName("", ""), "");
  // The three spaces are added even when there is no phone number.
  EXPECT_EQ(CustomerNamePhone("Acme", ""), "Acme   ");
  EXPECT_EQ(FormatSalesQuantity(10), "10");
  EXPECT_EQ(FormatSalesQuantity(2.5), "2.5");
}

// Code k belongs to taxable amount k. The second tax is left at its defaults, so it adds nothing
// to the figures.
TRegisterTaxes Taxes(const char* code1, double rate1, std::array<const char*, 3> codes,
                     std::array<double, 3> amounts) {
  TRegisterTaxes t;
  t.Tax1Code = code1;
  t.Tax1Rate = rate1;
  for (int k = 0; k < 3; ++k) {
    t.BucketCodes[k] = codes[k];
    t.Buckets[k] = C(amounts[k]);
  }
  return t;
}

TEST(SalesRegister, InvoiceFigures) {
  // G sits in the second bucket, so the tax must be found by letter: 7% of 100 is 7, while the
  // first bucket would give 3.50.
  TRegisterTaxes t = Taxes("G", 7, {"P", "G", ""}, {50, 100, 0});
  TRegisterFigures f = RegisterFigures(t, C(107), 1.5);
  EXPECT_EQ(f.Tax1Amount, C(7));
  EXPECT_EQ(f.Tax2Amount, Currency());
  EXPECT_EQ(f.Subtotal, C(100));
  // The subtotal is 107 - 7 = 100, and 100 x 1.5 = 150. Rates 0 and 1 both leave it unchanged,
  // while 0.5 halves it.
  EXPECT_EQ(f.SubDomestic, C(150));
  EXPECT_EQ(RegisterFigures(t, C(107), 0).SubDomestic, C(100));
  EXPECT_EQ(RegisterFigures(t, C(107), 1).SubDomestic, C(100));
  EXPECT_EQ(RegisterFigures(t, C(107), 0.5).SubDomestic, C(50));
  // A letter no bucket holds.
  EXPECT_EQ(RegisterTax(t, "X", 7), Currency());
}

TEST(SalesRegister, TaxTallyLines) {
  // Only tax 1 has a name; an empty result stands for a tax that is not in the table.
  const auto name = [](int id) { return id == 1 ? std::string("GST") : std::string(); };
  TTaxTally tally;
  // Amounts are gathered by tax and rate together: 7 + 3.50 = 10.50 at 7%, with 8% kept apart.
  tally.Add(1, 7, C(7));
  tally.Add(1, 8, C(8));
  tally.Add(1, 7, C(3.5));
  tally.Add(0, 5, C(99));  // no tax identity: nothing
  tally.Add(2, 0, C(1));   // rate 0 and a tax missing from the table
  EXPECT_EQ(tally.Lines(name),
            (std::vector<std::string>{"GST @ 7%   10.50", "GST @ 8%   8.00", "1.00"}));
  // A second rendering lists the same lines with the same amounts.
  tally.ResetAmounts();
  // Had the amounts not been reset, this round would be added to the last one and the 7% line
  // would read 21.00.
  tally.Add(1, 7, C(7));
  tally.Add(1, 8, C(8));
  tally.Add(1, 7, C(3.5));
  tally.Add(2, 0, C(1));
  EXPECT_EQ(tally.Lines(name),
            (std::vector<std::string>{"GST @ 7%   10.50", "GST @ 8%   8.00", "1.00"}));

  TTaxTally full;
  // The first 50 taxes get a line each, and the remaining two share the last one: 2 x 1.00 = 2.00,
  // which makes 51 lines.
  for (int i = 1; i <= 52; ++i) full.Add(i, 5, C(1));
  std::vector<std::string> lines = full.Lines(name);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines.back(), "Other 2.00");
  EXPECT_EQ(TTaxTally().Lines(name).size(), 0u);
  TTaxTally fraction;
  fraction.Add(1, 7.5, C(1));
  EXPECT_EQ(fraction.Lines(name)[0], "GST @ 7.5%   1.00");
}

TEST(SalesHistory, CalculatedFields) {
  TSalesHistoryLine line;
  line.GLYear = 2008;
  line.GLPeriod = 3;
  line.Quantity = 2;
  line.UnitPrice = C(10.005);
  line.UnitCost = C(6);
  line.ExchangeRate = 1.5;
  line.ItemDescription = "Bolt";
  line.FirstName = "";
  line.LastName = "Lee";
  TSalesHistoryValues v = SalesHistoryValues(line);
  EXPECT_EQ(v.Periodppyyyy, "3/2008");
  // 2 x 10.005 = 20.01, and 20.01 x 1.5 = 30.015 becomes 30.02. The cost of 2 x 6 is not
  // converted, so the profit is 30.02 - 12 = 18.02.
  EXPECT_EQ(v.ExtAmount, C(20.01));
  EXPECT_EQ(v.Domestic, C(30.02));
  EXPECT_EQ(v.Profit, C(18.02));
  EXPECT_EQ(v.Description, "Bolt");
  EXPECT_EQ(v.FullName, "Lee");
  line.ExchangeRate = 0;
  // With a job set, the job and task names replace the item description, though that is still
  // filled in.
  line.JobID = 4;
  line.JobName = "Audit";
  line.TaskName = "Review";
  v = SalesHistoryValues(line);
  EXPECT_EQ(v.Domestic, C(20.01));
  EXPECT_EQ(v.Description, "Audit - Review");
}

TEST(SalesHistoryFilter, WhereAndFromLines) {
  TSalesHistoryFilter f;  // after Reset
  f.YearText = FilterFiscalYearText(2024);
  TSalesHistorySQL sql = BuildSalesHistoryFilter(f);
  EXPECT_TRUE(sql.Filtered);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true) AND (GLYear = 2024)");
  EXPECT_EQ(sql.From, kSalesHistoryFromHeaders);
  // Without a fiscal year the text falls back to 1997.
  EXPECT_EQ(FilterFiscalYearText(0), "1997");

  TSalesHistoryFilter time;
  time.YearAll = true;
  time.Time = true;
  sql = BuildSalesHistoryFilter(time);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true) AND (JobID > 0)");
  EXPECT_EQ(sql.From, kSalesHistoryFrom);

  // With no condition chosen the filter reports itself as unfiltered, but the posted condition
  // stays.
  TSalesHistoryFilter all;
  all.YearAll = true;
  sql = BuildSalesHistoryFilter(all);
  EXPECT_FALSE(sql.Filtered);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true)");

  // A salesman alone keeps the plain FROM lines; adding a customer switches to the header ones.
  TSalesHistoryFilter who = all;
  who.SalesmanID = 2;
  EXPECT_EQ(BuildSalesHistoryFilter(who).From, kSalesHistoryFrom);
  who.CustomerID = 7;
  sql = BuildSalesHistoryFilter(who);
  EXPECT_EQ(sql.From, kSalesHistoryFromHeaders);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true) AND (C.SalesmanID = 2) AND (I.CustomerID = 7)");

  TSalesHistoryFilter dates = all;
  dates.DateFrom = EncodeDate(2024, 1, 1);
  dates.DateTo = EncodeDate(2024, 3, 31);
  // Dates travel as parameters, so Params must hold exactly those named in the clause. A start
  // date of 0 means open, which leaves one bound and one parameter.
  sql = BuildSalesHistoryFilter(dates);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true) AND (I.InvoiceDate BETWEEN :DateFrom AND :DateTo)");
  EXPECT_EQ(sql.Params, (std::vector<TDateTime>{dates.DateFrom, dates.DateTo}));
  dates.DateFrom = 0;
  sql = BuildSalesHistoryFilter(dates);
  EXPECT_EQ(sql.Where, "WHERE (I.Posted = true) AND (I.InvoiceDate <= :DateTo)");
  EXPECT_EQ(sql.Params, (std::vector<TDateTime>{dates.DateTo}));

  TSalesHistoryFilter invoice = all;
  // Each quote in the input is doubled, so the whole text stays one string literal.
  invoice.InvoiceNo = "10001' OR '1'='1";
  EXPECT_EQ(BuildSalesHistoryFilter(invoice).Where,
            "WHERE (I.Posted = true) AND (InvoiceNo = '10001'' OR ''1''=''1')");

  TSalesHistoryFilter period = all;
  period.PeriodAll = false;
  period.PeriodText = "3";
  EXPECT_EQ(BuildSalesHistoryFilter(period).Where, "WHERE (I.Posted = true) AND (GLPeriod = 3)");
}

TEST(SalesHistoryFilter, YearAndPeriodAreReadAsNumbers) {
  struct Case {
    const char* Year;
    const char* Period;
    const char* Message;
  };
  // Each row has one bad value beside a good one, so the message must name the right box. Text
  // after a number is refused, not cut off, and so is an empty year.
  for (const Case& c :
       {Case{"2024) OR (1=1", "1", kFilterYearInvalid}, Case{"2051", "1", kFilterYearInvalid},
        Case{"-1", "1", kFilterYearInvalid}, Case{"", "1", kFilterYearInvalid},
        Case{"2024", "13", kFilterPeriodInvalid}, Case{"2024", "0", kFilterPeriodInvalid},
        Case{"2024", "3 OR 1=1", kFilterPeriodInvalid}}) {
    TSalesHistoryFilter f;
    f.PeriodAll = false;
    f.YearText = c.Year;
    f.PeriodText = c.Period;
    try {
      BuildSalesHistoryFilter(f);
      // Reached only when the call did not throw, which is itself the failure.
      ADD_FAILURE() << c.Year << " " << c.Period;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Year << " " << c.Period;
    }
  }
  EXPECT_EQ(ReadFilterYear("0"), 0);
  // 2050 is the last year accepted, as 2051 is refused above.
  EXPECT_EQ(ReadFilterYear("2050"), 2050);
}

TEST(SalesHistoryFilter, ReadDateBox) {
  // A copy of the settings with its own date order and separator keeps the test independent of the
  // machine's settings and leaves the shared ones alone.
  TFormatSettings dmy = FormatSettings;
  dmy.ShortDateFormat = "dd/mm/yy";
  dmy.DateSeparator = '/';
  // An untouched mask reads as 0, the value the filter takes for no date.
  EXPECT_EQ(ReadDateBox("  /  /  ", dmy), 0);
  // Year 00 must be 2000, as 1900 had no 29 February. Year 45 still falls in this century, while
  // 51 goes to the last one.
  EXPECT_EQ(ReadDateBox("29/02/00", dmy), EncodeDate(2000, 2, 29));
  EXPECT_EQ(ReadDateBox("01/03/45", dmy), EncodeDate(2045, 3, 1));
  EXPECT_EQ(ReadDateBox("01/03/51", dmy), EncodeDate(1951, 3, 1));
  EXPECT_THROW(ReadDateBox("31/02/24", dmy), Exception);
}

}  // namespace
}  // namespace kt7
