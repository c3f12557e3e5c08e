// The time report rules without a window: the selection appended to each
// report's fixed line, the texts, the chooser's dates and the band rules.
#include "app/receivables/time_report_rules.h"

#include <gtest/gtest.h>

#include "app/shell/app_helpers.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

TEST(TimeReportRulesTest, SelectionGoesOnTheReportsOwnLine) {
  struct Case {
    TTimeReportKind kind;
    int id;
    // Index from 0 of the line that takes the selection: 1 is the second line of the query.
    size_t line;
    std::string text;
  };
  // An existing WHERE is extended with AND. The job status query has no date range, only its test
  // for completed jobs.
  const Case cases[] = {
      {TTimeReportKind::kEmployeeSummary, 7, 1,
       "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo) AND (EmployeeID = 7)"},
      {TTimeReportKind::kEmployeeDetail, 7, 4,
       "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo) AND (EmployeeID = 7)"},
      {TTimeReportKind::kCustomerSummary, 10000, 3,
       "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo) AND (CustomerID = 10000)"},
      {TTimeReportKind::kCustomerDetail, 10000, 3,
       "WHERE (T.WorkDate BETWEEN :DateFrom AND :DateTo) AND (CustomerID = 10000)"},
      {TTimeReportKind::kJobStatus, 10000, 8,
       "WHERE (J.Completed <> true) AND (CustomerID = 10000)"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> plain = TimeReportQuery(c.kind);
    const std::vector<std::string> chosen = TimeReportSQL(c.kind, c.id);
    // Asserted, since the loop below indexes both texts by the same position.
    ASSERT_EQ(chosen.size(), plain.size());
    EXPECT_EQ(TimeReportSelectionLine(c.kind), c.line);
    EXPECT_EQ(chosen[c.line], c.text);
    for (size_t i = 0; i < plain.size(); ++i)
      if (i != c.line) {
        // Choosing someone must leave the other lines untouched.
        EXPECT_EQ(chosen[i], plain[i]);
      }
    EXPECT_EQ(TimeReportSQL(c.kind, 0), plain);  // nobody chosen: the stored text
  }
}

TEST(TimeReportRulesTest, TextsAndDates) {
  EXPECT_EQ(TimeReportSelectionText(TTimeReportKind::kEmployeeDetail, "Jane"), "Employee: Jane");
  EXPECT_EQ(TimeReportSelectionText(TTimeReportKind::kJobStatus, "Acme"), "Customer: Acme");
  EXPECT_EQ(TimeReportSelectionText(TTimeReportKind::kCustomerSummary, ""), "");
  EXPECT_EQ(TimeReportDateRange(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31)),
            "01 Mar 24 - 31 Mar 24");
  EXPECT_EQ(FirstOfMonth(EncodeDate(2008, 3, 17)), EncodeDate(2008, 3, 1));

  // Noon, so the exact 16 March expected below also shows that the time of day is dropped.
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.5);
  TDateTime date = EncodeDate(2008, 3, 10);
  // A stored date steps from itself, 10 to 13 March, and the clock plays no part.
  for (int i = 0; i < 3; ++i) date = StepReportDate(date, '+');
  EXPECT_EQ(date, EncodeDate(2008, 3, 13));
  EXPECT_EQ(StepReportDate(0, '-'), EncodeDate(2008, 3, 16));  // none stored: from today

  // FormatSettings is global; the copy is put back at the end so that later tests read dates in
  // the usual format.
  TFormatSettings saved = FormatSettings;
  FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  FormatSettings.DateSeparator = '/';
  EXPECT_EQ(MaskedDate(EncodeDate(2000, 2, 29)), "29/02/00");
  // Every part fills its two places in the mask, whatever the short date.
  for (const auto& [format, shown] :
       {std::pair{"d/M/yyyy", "05/03/24"}, {"M/d/yyyy", "03/05/24"}, {"yyyy-MM-dd", "24/03/05"}}) {
    // 5 March has a one-digit day and month, so "d/M/yyyy" would give "5/3/2024" unpadded, where
    // the mask needs "05/03/24".
    FormatSettings.ShortDateFormat = format;
    EXPECT_EQ(MaskedDate(EncodeDate(2024, 3, 5)), shown) << format;
  }
  FormatSettings = saved;
}

// A total under a single line would only repeat that line, so it takes two.
TEST(TimeReportRulesTest, TotalsPrintOnlyForMoreThanOneLine) {
  EXPECT_FALSE(GroupTotalShown(0));
  EXPECT_FALSE(GroupTotalShown(1));
  EXPECT_TRUE(GroupTotalShown(2));
  TJobStatusCounters counters;
  // The first flag is set on both lines and the second on one, so the counts are 2 and 1 and only
  // the estimated total shows.
  counters.Line(true, false);
  counters.Line(true, true);
  EXPECT_TRUE(counters.EstimatedShown());
  EXPECT_FALSE(counters.ActualShown());
  // After a reset the earlier two lines no longer count.
  counters.Reset();
  EXPECT_FALSE(counters.EstimatedShown());
}

}  // namespace
}  // namespace kt7
