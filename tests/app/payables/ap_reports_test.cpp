/*
 * Checks the calculations and texts behind the payables reports, with no tables or pages involved.
 * An invoice's age in days picks a bucket, and the bucket picks both the caption and the slot that
 * its owing is added to, in its own currency and in the domestic one. The queries are built as
 * lists of lines, so the tests address a condition by its line index. A 0 for currency or vendor
 * means that no such condition is added.
 */
#include "app/payables/ap_reports.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

// The cases sit on both sides of each limit: 30 days is still Current and 31 is Over 30, 60 and 61
// part Over 30 from Over 60, and 90 and 91 part Over 60 from Over 90. An invoice dated after the
// as-of day has a negative age and counts as Current.
TEST(APReportsTest, AgeingCountsFromTheInvoiceDate) {
  const TDateTime as_of = EncodeDate(2026, 4, 30);
  struct Case {
    int y, m, d;
    int age;
    const char* bucket;
  };
  const Case cases[] = {{2026, 3, 31, 30, "Current"}, {2026, 3, 30, 31, "Over 30"},
                        {2026, 3, 1, 60, "Over 30"},  {2026, 2, 28, 61, "Over 60"},
                        {2026, 1, 30, 90, "Over 60"}, {2026, 1, 29, 91, "Over 90"},
                        {2026, 5, 10, -10, "Current"}};
  for (const Case& c : cases) {
    const int age = InvoiceAge(as_of, EncodeDate(c.y, c.m, c.d));
    EXPECT_EQ(age, c.age) << c.m << "/" << c.d;
    EXPECT_STREQ(AgeBucketCaption(AgeBucket(age)), c.bucket) << c.m << "/" << c.d;
  }
}

TEST(APReportsTest, AgedAmountsGoToOneBucketWithTheirDomesticValue) {
  const TDateTime as_of = EncodeDate(2026, 4, 30);
  TAgedAmounts total;
  // 1 March is 60 days before 30 April, so the 100 goes to bucket 1 and its domestic value is 100
  // x 1.35 = 135.
  total += AgeInvoice(as_of, EncodeDate(2026, 3, 1), Currency::FromInt(100), 1.35);
  // A rate of 0 leaves the amount as it is. At 29 days the 50 goes to bucket 0, and the totals
  // come to 150 owing and 135 + 50 = 185 domestic.
  total += AgeInvoice(as_of, EncodeDate(2026, 4, 1), Currency::FromInt(50), 0);
  EXPECT_EQ(total.Owing, Currency::FromInt(150));
  EXPECT_EQ(total.OwingDomestic, Currency::FromInt(185));
  EXPECT_EQ(total.Bucket[1], Currency::FromInt(100));
  EXPECT_EQ(total.BucketDomestic[1], Currency::FromInt(135));
  EXPECT_EQ(total.Bucket[0], Currency::FromInt(50));
  EXPECT_EQ(total.BucketDomestic[0], Currency::FromInt(50));
  EXPECT_EQ(total.Bucket[2], Currency());
  EXPECT_EQ(total.Bucket[3], Currency());
}

// These three reports ignore the period and year, so 3 and 2026 leave no trace in the query. Only
// the end of the first line is compared, which leaves the selected columns free to change.
TEST(APReportsTest, OpenAndAgedQueriesAppendTheChoicesToTheirFirstLine) {
  const TAPReportChoice both{1, 10000, 3, 2026};
  for (auto kind : {TAPReportKind::OpenPayables, TAPReportKind::AgedPayables,
                    TAPReportKind::AgedPayablesSummary}) {
    const auto sql = APReportSQL(kind, both);
    ASSERT_EQ(sql.size(), 2u);
    const std::string tail = "WHERE I.Owing <> 0 AND (CurrencyID = 1) AND (VendorID = 10000)";
    EXPECT_EQ(sql[0].substr(sql[0].size() - tail.size()), tail);
    const auto plain = APReportSQL(kind, {});
    // 18 is the length of the expected text, so nothing may follow the owing condition when no
    // choice is made.
    EXPECT_EQ(plain[0].substr(plain[0].size() - 18), "WHERE I.Owing <> 0");
  }
  EXPECT_EQ(APReportSQL(TAPReportKind::AgedPayablesSummary, {})[1],
            "ORDER BY V.VendorName, V.VendorNo NOCASE");
}

TEST(APReportsTest, HistoryConditionsGlueTheChoicesToThePeriod) {
  const auto sql = APReportSQL(TAPReportKind::APHistory, {1, 10000, 3, 2026});
  ASSERT_EQ(sql.size(), 12u);
  EXPECT_EQ(sql[4],
            "WHERE (I.GLYear = 2026) AND (I.GLPeriod = 3)AND (V.CurrencyID = 1)AND (I.VendorID = "
            "10000)");
  EXPECT_EQ(sql[10],
            "WHERE (P.GLYear = 2026) AND (P.GLPeriod = 3)AND (V.CurrencyID = 1)AND (P.VendorID = "
            "10000)");
  EXPECT_EQ(sql[6].find("'          ',"), 23u);
  const auto plain = APReportSQL(TAPReportKind::APHistory, {0, 0, 12, 2025});
  EXPECT_EQ(plain[4], "WHERE (I.GLYear = 2025) AND (I.GLPeriod = 12)");
}

// Periods are padded to two digits, a count of 0 prints without an amount, and negative amounts
// stand in brackets. In the totals caption the first flag adds "(Domestic)" and the second turns
// "Total" into "Totals". A selection line leaves out a name that is empty, label included.
TEST(APReportsTest, PrintedTexts) {
  EXPECT_EQ(APPeriodLine(3, 2026), "Period: 03/2026");
  EXPECT_EQ(APPeriodLine(11, 2026), "Period: 11/2026");
  EXPECT_EQ(APHistoryCountText(2, Currency::FromInt(500), "invoices"), "2 invoices   500.00");
  EXPECT_EQ(APHistoryCountText(0, Currency(), "cheques"), "0 cheques");
  EXPECT_EQ(APHistoryCountText(1, Currency::FromInt(-1234), "cheques"), "1 cheques   (1,234.00)");
  EXPECT_EQ(APReportTotalsCaption(true, true), "Report Totals (Domestic):");
  EXPECT_EQ(APReportTotalsCaption(false, true), "Report Totals:");
  EXPECT_EQ(APReportTotalsCaption(true, false), "Report Total (Domestic):");
  EXPECT_EQ(APReportTotalsCaption(false, false), "Report Total:");
  EXPECT_EQ(APSelectionLine("Euro", "Acme"), "     Currency: Euro     Vendor: Acme");
  EXPECT_EQ(APSelectionLine("", "Acme"), "     Vendor: Acme");
  EXPECT_EQ(APSelectionLine("", ""), "");
}

}  // namespace
}  // namespace kt7
