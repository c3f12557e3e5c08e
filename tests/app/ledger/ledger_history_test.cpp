/*
 * Checks the ledger history's rules without a window or tables: how typed years and periods become
 * numbers or error messages, and how a set of choices becomes an index, a key range and a filter
 * text. The second test is a table of cases run through HistoryView.
 */
#include "app/ledger/ledger_history.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

TEST(LedgerHistoryTest, BoxesAreReadAsWholeNumbersInRange) {
  EXPECT_EQ(ReadYearBox("2026"), 2026);
  EXPECT_EQ(ReadPeriodBox("12"), 12);
  // Turns the exception into its text; "no error" makes a missing exception show up as a plain
  // mismatch.
  auto message = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const Exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([] { ReadYearBox("20x8"); }), "'20x8' is not a valid integer value");
  EXPECT_EQ(message([] { ReadYearBox("2008) OR (1=1"); }),
            "'2008) OR (1=1' is not a valid integer value");
  EXPECT_EQ(message([] { ReadYearBox("2051"); }), "Year must be between 0 and 2050");
  EXPECT_EQ(message([] { ReadPeriodBox("13"); }), "Period must be between 1 and 12");
  EXPECT_EQ(message([] { ReadPeriodBox("0"); }), "Period must be between 1 and 12");
  EXPECT_EQ(AccountNumberNotFound("9999"), "Account no. '9999' not found");
}

TEST(LedgerHistoryTest, ChoicesGiveIndexRangeAndFilter) {
  const struct {
    THistoryChoice choice;
    bool filter_item;
    const char* index;
    std::vector<Variant> range;
    const char* text;
    bool filtered;
  } cases[] = {
      {{}, false, kHistoryPeriodIndex, {}, "", false},
      {{.Year = 2026}, true, kHistoryPeriodIndex, {2026}, "", false},
      {{.Year = 2026, .Period = 3}, true, kHistoryPeriodIndex, {2026, 3}, "", false},
      {{.Period = 3}, true, kHistoryPeriodIndex, {}, "(GLPeriod = 3)", true},
      {{.AccountID = 1}, true, kHistoryAccountIndex, {1}, "", false},
      {{.AccountID = 1, .Year = 2026, .Period = 3},
       true,
       kHistoryAccountIndex,
       {1, 2026, 3},
       "",
       false},
      {{.AccountID = 1, .Period = 3}, true, kHistoryAccountIndex, {1}, "(GLPeriod = 3)", true},
      {{.TypeItem = 2}, true, kHistoryPeriodIndex, {}, "", true},
      {{.Period = 3, .SourceItem = 0},
       true,
       kHistoryPeriodIndex,
       {},
       "(GLPeriod = 3) AND (Source = 'AP') AND (TransType = 'Inv')",
       true},
      {{.SourceItem = 4}, true, kHistoryPeriodIndex, {}, "(Source = 'GL')", true},
  };
  // A range can use only leading fields of its index. Account 1 with period 3 but no year
  // therefore stops at {1}, and the period moves to the filter text; with year 2026 given, all
  // three fit the range. A type choice sets Filtered with an empty text, so Filtered cannot be
  // derived from the text.
  for (const auto& c : cases) {
    const THistoryView v = HistoryView(c.choice);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(v.FilterItem, c.filter_item);
    EXPECT_EQ(v.IndexName, c.index);
    // Must stop the test on a mismatch, because the loop below indexes both vectors.
    ASSERT_EQ(v.Range.size(), c.range.size());
    for (size_t i = 0; i < c.range.size(); ++i)
      EXPECT_EQ(v.Range[i].AsInteger(), c.range[i].AsInteger());
    EXPECT_EQ(v.FilterText, c.text);
    EXPECT_EQ(v.Filtered, c.filtered);
  }
}

}  // namespace
}  // namespace kt7
