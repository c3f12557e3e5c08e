/*
 * Checks how the sample company gets its dates and its country variant. A table of todays runs
 * through SamplePeriodsOf, and a table of country names through SampleVariantOf. The last test
 * then fixes the clock and the country and checks that CurrentSampleContext brings both results
 * together.
 */
#include "app/sampledata/sample_periods.h"

#include <gtest/gtest.h>

#include "app/sampledata/create_sample_data.h"
#include "app/sampledata/sample_variant.h"
#include "platform/core/clock.h"

namespace kt7 {
namespace {

// P0 is the current month, P1 the month before it and P2 the one before that.
struct PeriodCase {
  int year, month, day;  // today
  int p2_year, p2_month, p1_year, p1_month, p0_year, p0_month;
  // In each row this is the year of P2, not of today: 2027-1-15 gives P2 November 2026, so 2026.
  int fiscal_year;
  int end_p2_day, end_p1_day;  // last days of P2 and P1
  // In each row this is today's year, so it differs from the fiscal year in January and February.
  int budget_year;
};

TEST(SamplePeriodsTest, MonthsBackCrossNewYearAndMonthLengths) {
  const PeriodCase cases[] = {
      {2027, 1, 15, 2026, 11, 2026, 12, 2027, 1, 2026, 30, 31, 2027},
      {2027, 2, 10, 2026, 12, 2027, 1, 2027, 2, 2026, 31, 31, 2027},
      {2027, 3, 10, 2027, 1, 2027, 2, 2027, 3, 2027, 31, 28, 2027},
      {2028, 3, 5, 2028, 1, 2028, 2, 2028, 3, 2028, 31, 29, 2028},
      {2027, 12, 31, 2027, 10, 2027, 11, 2027, 12, 2027, 31, 30, 2027},
      {2027, 5, 1, 2027, 3, 2027, 4, 2027, 5, 2027, 31, 30, 2027},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    // The time of day must not move the date.
    const TSamplePeriods p = SamplePeriodsOf(EncodeDate(c.year, c.month, c.day) + 0.99);
    EXPECT_EQ(p.TwoMonthsAgoYear, c.p2_year);
    EXPECT_EQ(p.TwoMonthsAgo, c.p2_month);
    EXPECT_EQ(p.LastMonthYear, c.p1_year);
    EXPECT_EQ(p.LastMonth, c.p1_month);
    EXPECT_EQ(p.CurrentYear, c.p0_year);
    EXPECT_EQ(p.CurrentMonth, c.p0_month);
    EXPECT_EQ(p.FiscalYear(), c.fiscal_year);
    EXPECT_EQ(p.BudgetYear(), c.budget_year);
    EXPECT_EQ(p.EndOfTwoMonthsAgo(), EncodeDate(c.p2_year, c.p2_month, c.end_p2_day));
    // February shows the leap year: 28 days for today in March 2027, 29 in March 2028.
    EXPECT_EQ(p.EndOfLastMonth(), EncodeDate(c.p1_year, c.p1_month, c.end_p1_day));
    // Day 28 exists in every month, so one check fits all rows.
    EXPECT_EQ(p.LastMonthDay(28), EncodeDate(c.p1_year, c.p1_month, 28));
    EXPECT_EQ(p.CurrentMonthDay(1), EncodeDate(c.p0_year, c.p0_month, 1));
  }
}

// The match is exact: another case or a trailing space gives Generic, as does an empty name.
TEST(SampleVariantTest, OnlyTheExactTerritoryCanadaIsCanadian) {
  const struct {
    const char* country;
    const char* variant;
  } cases[] = {
      {"Canada", "Canada"},   {"canada", "Generic"},        {"CANADA", "Generic"},
      {"Canada ", "Generic"}, {"United States", "Generic"}, {"unknown", "Generic"},
      {"", "Generic"},
  };
  for (const auto& c : cases) EXPECT_EQ(SampleVariantOf(c.country), c.variant) << c.country;
}

TEST(SampleVariantTest, RunContextReadsTheClockAndTheFixedTerritory) {
  FixedClock clock(EncodeDate(2027, 2, 10) + 0.5);
  {
    FixedSampleCountry canada("Canada");
    EXPECT_EQ(UserLocaleCountry(), "Canada");
    {
      // The inner country hides the outer one only until its scope ends; Canada must be back for
      // the context read below.
      FixedSampleCountry inner("unknown");
      EXPECT_EQ(CurrentSampleContext().Variant, "Generic");
    }
    const TSampleContext context = CurrentSampleContext();
    EXPECT_TRUE(context.Canadian());
    // Two months before February 2027 is December 2026, hence 2026.
    EXPECT_EQ(context.Periods.FiscalYear(), 2026);
    EXPECT_EQ(context.Periods.CurrentMonth, 2);
  }
}

}  // namespace
}  // namespace kt7
