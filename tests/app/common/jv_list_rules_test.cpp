/*
 * Checks the voucher list's rules as plain functions, without tables: filter texts, the reading of
 * a typed period, the not-found messages, and the account type filter and names. Results are
 * compared exactly, so spacing and brackets in the texts count.
 */
#include "app/common/jv_list_rules.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

TEST(JVListRulesTest, FilterTextFromSourceAndPostedChoices) {
  struct Case {
    int source;
    TJVPostedChoice posted;
    const char* text;
  };
  // A source of -1 adds no source condition and All adds no Posted condition, so the two together
  // give an empty filter.
  const Case cases[] = {
      {4, TJVPostedChoice::No, "(Source = 'GL') AND (Posted = false)"},
      {1, TJVPostedChoice::All, "(Source = 'AP') AND (TransType = 'Chq')"},
      {3, TJVPostedChoice::Yes, "(Source = 'AR') AND (TransType = 'Pmt') AND (Posted = true)"},
      {-1, TJVPostedChoice::Yes, "(Posted = true)"},
      {-1, TJVPostedChoice::All, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JVsFilterText(c.source, c.posted), c.text);
}

TEST(JVListRulesTest, FindPeriodReadsPeriodFirstAndStopsAtTheFirstNonNumber) {
  struct Case {
    const char* text;
    int period, year;
  };
  const Case cases[] = {
      {"03/2026", 3, 2026}, {"02/2008", 2, 2008},
      {"  /    ", 0, 0},    {"2 /2026", 0, 0},  // a one-digit period counts as none
      {"03/20 6", 3, 0},    {"", 0, 0},
  };
  // The text is streamed on failure because the numbers alone would not tell which case broke.
  for (const Case& c : cases)
    EXPECT_EQ(ReadFindPeriod(c.text), std::make_pair(c.period, c.year)) << c.text;
  EXPECT_EQ(JVNotFoundInPeriod("1009", "03/2026"), "JV '1009' not found in period '03/2026'");
  EXPECT_EQ(JVNotFound("1009"), "JV '1009' not found");
  EXPECT_EQ(NoJVsInPeriod("04/2026"), "No JVs found in period '04/2026'");
}

TEST(JVListRulesTest, AccountTypeFilterJoinsTheCallersFilter) {
  EXPECT_EQ(AccountTypeFilter("", 0), "");
  EXPECT_EQ(AccountTypeFilter("", 3), "AccountType = 3");
  // The caller's condition stays first and the added one gains brackets, which it lacks when it
  // stands alone. Type 0 adds nothing.
  EXPECT_EQ(AccountTypeFilter("(AccountType = 2)", 5), "(AccountType = 2) AND (AccountType = 5)");
  EXPECT_EQ(AccountTypeFilter("(AccountType = 2)", 0), "(AccountType = 2)");
  EXPECT_EQ(AccountTypeName(4), "Expense");
  EXPECT_EQ(AccountTypeName(9), "");
}

}  // namespace
}  // namespace kt7
