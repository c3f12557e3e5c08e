// The receivables report rules without a window: the selection appended to
// each query, the history's conditions, ageing, domestic amounts, the
// minimums, the texts and the chooser's input rules.
#include "app/receivables/ar_report_rules.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// Calls the report rules directly as plain functions and compares the strings, numbers and small
// structs they return; no report is built and no table is opened. The query tests take
// ARReportQuery as the baseline and check what ARReportSQL appends to it, so they do not repeat
// the base text. The history tests hand one choice both to ARHistorySQL and to
// ARHistoryPeriodText, which keeps the conditions and the printed period in step. The tests share
// no state and can run in any order; Money only turns literals into Currency for the comparisons.
Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

// Conditions go at the end of element 0 because ORDER BY in element 1 must stay last. Each one
// starts with AND, so the base text has to carry a WHERE already. An id of 0 adds no condition.
TEST(ARReportRulesTest, CurrencyAndCustomerGoOnTheFirstLine) {
  const std::vector<std::string> plain = ARReportQuery(TARReportKind::kAged);
  std::vector<std::string> sql = ARReportSQL(TARReportKind::kAged, 2, 10000);
  ASSERT_EQ(sql.size(), 2u);
  EXPECT_EQ(sql[0], plain[0] + " AND (CurrencyID = 2) AND (CustomerID = 10000)");
  EXPECT_EQ(sql[1], "ORDER BY C.CustomerName, C.CustomerNo, I.InvoiceDate, I.InvoiceNo NOCASE");
  EXPECT_EQ(ARReportSQL(TARReportKind::kAgedSummary, 0, 0),
            ARReportQuery(TARReportKind::kAgedSummary));
  EXPECT_EQ(ARReportSQL(TARReportKind::kAgedSummary, 0, 7)[0],
            ARReportQuery(TARReportKind::kAgedSummary)[0] + " AND (CustomerID = 7)");

  // With no customer chosen the PrintStatement condition comes first, ahead of the currency.
  const std::string statements = ARReportQuery(TARReportKind::kStatements)[0];
  EXPECT_EQ(ARReportSQL(TARReportKind::kStatements, 0, 0)[0],
            statements + " AND (PrintStatement = True)");
  EXPECT_EQ(ARReportSQL(TARReportKind::kStatements, 2, 0)[0],
            statements + " AND (PrintStatement = True) AND (CurrencyID = 2)");
  // A chosen customer gets a statement whatever its mark.
  EXPECT_EQ(ARReportSQL(TARReportKind::kStatements, 0, 10000)[0],
            statements + " AND (CustomerID = 10000)");
}

TEST(ARReportRulesTest, HistoryBuildsBothConditionsWithWhereThenAnd) {
  // One choice with the condition line expected in each half of the UNION, and the period text for
  // the same choice.
  struct Case {
    TARHistoryChoice choice;
    std::string invoices, payments, period;
  };
  const TDateTime mar1 = EncodeDate(2024, 3, 1), mar31 = EncodeDate(2024, 3, 31);
  // The choices are filled by position: year, period, from date, to date, currency, customer. Zero
  // means not chosen, so {0, 11} asks for period 11 of any year, and {0, 0, 0, mar31} sets an end
  // date alone.
  const Case cases[] = {
      {{}, "", "", ""},
      {{2007, 8},
       "WHERE (I.GLYear = 2007) AND (I.GLPeriod = 8)",
       "WHERE (P.GLYear = 2007) AND (P.GLPeriod = 8)",
       "Period: 08/2007"},
      {{2007, 0}, "WHERE (I.GLYear = 2007)", "WHERE (P.GLYear = 2007)", "Period: All 2007"},
      {{0, 11}, "WHERE (I.GLPeriod = 11)", "WHERE (P.GLPeriod = 11)", "Period: 11"},
      {{0, 0, mar1},
       "WHERE (I.InvoiceDate >= :DateFrom)",
       "WHERE (P.PaymentDate >= :DateFrom)",
       "From: 01 Mar 24"},
      {{0, 0, 0, mar31},
       "WHERE (I.InvoiceDate <= :DateTo)",
       "WHERE (P.PaymentDate <= :DateTo)",
       "To: 31 Mar 24"},
      {{0, 0, mar1, mar31, 2, 10000},
       "WHERE (I.InvoiceDate BETWEEN :DateFrom AND :DateTo) AND (C.CurrencyID = 2) AND "
       "(I.CustomerID = 10000)",
       "WHERE (P.PaymentDate BETWEEN :DateFrom AND :DateTo) AND (C.CurrencyID = 2) AND "
       "(P.CustomerID = 10000)",
       "01 Mar 24 - 31 Mar 24"},
      {{0, 0, 0, 0, 0, 5}, "WHERE (I.CustomerID = 5)", "WHERE (P.CustomerID = 5)", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = ARHistorySQL(c.choice);
    // The size is asserted first because elements 4 and 10 are read next. These slots stay in the
    // list as empty strings when nothing is chosen.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[4], c.invoices);
    EXPECT_EQ(lines[10], c.payments);
    EXPECT_EQ(ARHistoryPeriodText(c.choice), c.period);
  }
  const std::vector<std::string> lines = ARHistorySQL({});
  // The blank literals hold 8 and 10 blanks.
  EXPECT_NE(lines[0].find("'        ' ChequeNo"), std::string::npos);
  // The blank in the payment half needs no column name, since a UNION takes its names from the
  // first SELECT.
  EXPECT_NE(lines[6].find("'P' RecordType, '          ', P.ChequeNo"), std::string::npos);
  EXPECT_EQ(lines[5], "UNION");
  EXPECT_EQ(lines[11], "ORDER BY C.CustomerName, RecordType, InvoiceNo, ChequeNo NOCASE");
}

TEST(ARReportRulesTest, AgeingBucketsByDaysAfterTheInvoice) {
  const TDateTime invoice = EncodeDate(2024, 3, 15);
  // Pairs of days and expected bucket on both sides of each limit: 30, 60 and 90 still belong to
  // the younger bucket. An invoice dated after the ageing date has a negative age and falls in
  // bucket 1.
  const std::pair<int, int> cases[] = {{30, 1}, {31, 2}, {60, 2}, {61, 3},
                                       {90, 3}, {91, 4}, {-5, 1}, {0, 1}};
  for (auto [days, bucket] : cases) {
    EXPECT_EQ(InvoiceAge(invoice + days, invoice), days);
    EXPECT_EQ(AgeBucket(days), bucket) << days;
  }
  // Bucket numbers start at 1 but the names are indexed from 0: 31 days gives bucket 2, hence name
  // 1.
  EXPECT_STREQ(kAgeBucketNames[AgeBucket(31) - 1], "Over 30");
  TAgedSums sums;
  // Add takes the bucket number counted from 1 and keeps the sign: 10 - 4 leaves 6 in Bucket[1],
  // and the 1 for bucket 4 brings Owing to 7.
  sums.Add(Money(10), 2);
  sums.Add(Money(-4), 2);
  sums.Add(Money(1), 4);
  EXPECT_EQ(sums.Owing, Money(7));
  EXPECT_EQ(sums.Bucket[1], Money(6));
  EXPECT_EQ(sums.Bucket[3], Money(1));
  sums.Reset();
  EXPECT_EQ(sums.Owing, Currency());
  EXPECT_EQ(sums.Bucket[1], Currency());
}

TEST(ARReportRulesTest, DomesticAmountsRoundAwayFromZero) {
  EXPECT_EQ(OwingDomestic(Money(100), 1.35), Money(135));
  // 33.33 * 1.35 is 44.9955, which becomes 45.00; the negative amount must mirror it.
  EXPECT_EQ(OwingDomestic(Money(33.33), 1.35), Money(45));
  EXPECT_EQ(OwingDomestic(Money(-33.33), 1.35), Money(-45));
  // A rate of 0 leaves the amount unconverted.
  EXPECT_EQ(OwingDomestic(Money(12.34), 0), Money(12.34));
  EXPECT_FALSE(DomesticShown(0));
  EXPECT_TRUE(DomesticShown(1));
}

TEST(ARReportRulesTest, MinimumsSelectCustomers) {
  // The arguments are the minimum owing, the minimum days, and then the customer's own owing and
  // oldest age. Both limits are inclusive: 500 meets 500, 499.99 does not.
  EXPECT_FALSE(CustomerSelected(Money(500), 0, {Money(499.99), 10}));
  EXPECT_TRUE(CustomerSelected(Money(500), 0, {Money(500), 10}));
  EXPECT_TRUE(CustomerSelected(Currency(), 45, {Money(1), 45}));
  EXPECT_FALSE(CustomerSelected(Currency(), 45, {Money(1), 44}));
  // Both minimums must hold: 600 is enough owing, but 44 days is too young for 45.
  EXPECT_FALSE(CustomerSelected(Money(500), 45, {Money(600), 44}));
  // A minimum of 0 is skipped, not compared; otherwise -5 owing and -3 days would fail it.
  EXPECT_TRUE(CustomerSelected(Currency(), 0, {Money(-5), -3}));
}

TEST(ARReportRulesTest, TitleAndSelectionTexts) {
  EXPECT_EQ(AgedAsOfText(EncodeDate(2024, 4, 15)), "Aged as of: 15 Apr 24");
  EXPECT_EQ(ARSelectionText("Euro", "Acme"), "     Currency: Euro     Customer: Acme");
  EXPECT_EQ(ARSelectionText("", "Acme"), "     Customer: Acme");
  EXPECT_EQ(ARMinimumsText(Money(500), 45), "     Min Owing: 500.00     Min Days Old: 45");
  EXPECT_EQ(ARMinimumsText(Currency(), 0), "");
  // The noun is printed as given, even for a count of 1.
  EXPECT_EQ(ARHistoryCountText(1, Money(716.8), "invoices"), "1 invoices   716.80");
  EXPECT_EQ(ARHistoryCountText(0, Currency(), "cheques"), "0 cheques");
}

TEST(ARReportRulesTest, ChooserBoxesReadAndRefuse) {
  EXPECT_EQ(ReadMinOwing("100000"), Money(100000));
  // Text that is no number reads as zero here instead of being refused.
  EXPECT_EQ(ReadMinOwing("abc"), Currency());
  // Further decimals are rounded to four places.
  EXPECT_EQ(ReadMinOwing("12.34567"), Money(12.3457));
  // Runs one reader and returns the text of its exception. A value that is accepted gives an empty
  // string, so the comparison with the expected message fails. The reader is a generic parameter
  // because the readers return different types.
  auto message = [](auto read, const char* text) {
    try {
      read(text);
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(ReadMinOwing, "100000.01"), "Min Owing must be between 0 and 100,000.00");
  EXPECT_EQ(message(ReadMinOwing, "-1"), "Min Owing must be between 0 and 100,000.00");
  EXPECT_EQ(ReadMinDaysOld("100"), 100);
  EXPECT_EQ(ReadMinDaysOld("x"), 0);
  EXPECT_EQ(message(ReadMinDaysOld, "101"), "Min Days Old must be between 0 and 100");
  // An empty period means none chosen and reads as 0, but unlike the two minimums, text such as
  // "x" is refused.
  EXPECT_EQ(ReadReportPeriod(""), 0);
  EXPECT_EQ(ReadReportPeriod("12"), 12);
  EXPECT_EQ(message(ReadReportPeriod, "13"), "Period must be between 1 and 12 if selected");
  EXPECT_EQ(message(ReadReportPeriod, "x"), "Period must be between 1 and 12 if selected");
  EXPECT_EQ(ReadReportYear(""), 0);
  // Two digits are placed in a century: 49 is the last year read as 20xx and 50 the first read as
  // 19xx.
  EXPECT_EQ(ReadReportYear("49"), 2049);
  EXPECT_EQ(ReadReportYear("50"), 1950);
  EXPECT_EQ(message(ReadReportYear, "2007"), "Period invalid...\rEnter year as 2 digits");
}

TEST(ARReportRulesTest, StatementTexts) {
  // A text of its own wins; without one the sign decides, and zero still counts as an invoice.
  EXPECT_EQ(StatementDescription("", Money(10)), "Invoice");
  EXPECT_EQ(StatementDescription("", Currency()), "Invoice");
  EXPECT_EQ(StatementDescription("", Money(-10)), "Credit Note");
  EXPECT_EQ(StatementDescription("Work", Money(-10)), "Work");
  TStatementAddress a = StatementAddress("Suite 4", "Springfield", "IL", "62701", "USA");
  EXPECT_EQ(a.Line2, "Suite 4");
  EXPECT_EQ(a.Line3, "Springfield, IL     62701");
  EXPECT_EQ(a.Line4, "USA");
  // Empty parts leave no gap: the city moves up to Line2, and without a state or postcode there is
  // no comma or trailing blank.
  a = StatementAddress("", "Paris", "", "", "France");
  EXPECT_EQ(a.Line2, "Paris");
  EXPECT_EQ(a.Line3, "France");
  EXPECT_EQ(a.Line4, "");
}

}  // namespace
}  // namespace kt7
