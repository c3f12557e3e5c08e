#include "app/ledger/ledger_totals.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

std::array<Variant, 12> Amounts(std::initializer_list<std::pair<int, double>> set) {
  std::array<Variant, 12> a;
  a.fill(Variant::Null());
  for (auto [p, v] : set) a[p - 1] = Variant(Currency::FromDouble(v));
  return a;
}

std::string Show(const std::array<std::optional<Currency>, 12>& columns) {
  std::string s;
  for (const auto& c : columns)
    s += (c ? std::to_string(c->value / 10000) : std::string("_")) + " ";
  return s;
}

TEST(LedgerTotalsTest, PeriodColumnsByMode) {
  // Cash 2026: opening 1000, +900 in 3, -300 in 5.
  const auto cash = Amounts({{3, 900}, {5, -300}});
  const Variant opening(Currency::FromInt(1000));
  EXPECT_EQ(Show(TotalsPeriodColumns(TTotalsMode::Balance, 1, opening, cash)),
            "1000 1000 1900 1900 1600 1600 1600 1600 1600 1600 1600 1600 ");
  EXPECT_EQ(Show(TotalsPeriodColumns(TTotalsMode::Auto, 1, opening, cash)),
            Show(TotalsPeriodColumns(TTotalsMode::Balance, 1, opening, cash)));
  EXPECT_EQ(Show(TotalsPeriodColumns(TTotalsMode::NetChange, 1, opening, cash)),
            "_ _ 900 _ -300 _ _ _ _ _ _ _ ");
  // Sales: Auto shows the net change.
  const auto sales = Amounts({{3, -900}});
  EXPECT_EQ(Show(TotalsPeriodColumns(TTotalsMode::Auto, 3, Variant::Null(), sales)),
            "_ _ -900 _ _ _ _ _ _ _ _ _ ");
  // A zero balance with no amount is blank; a posted zero shows.
  const auto back = Amounts({{2, 5}, {3, -5}, {4, 0}});
  EXPECT_EQ(Show(TotalsPeriodColumns(TTotalsMode::Balance, 1, Variant::Null(), back)),
            "_ 5 0 0 _ _ _ _ _ _ _ _ ");
}

TEST(LedgerTotalsTest, QueryLines) {
  auto lines = LedgerQueryLines(false);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[6], "LEFT OUTER JOIN GLActual a on g.GLAccountID = a.GLAccountID");
  EXPECT_EQ(lines[kLedgerWhereLine], "");
  EXPECT_EQ(lines[kLedgerOrderLine],
            "ORDER BY g.GLAccount, s1.SubAccount, s2.SubAccount, s3.SubAccount, a.GLYear");
  lines = LedgerQueryLines(true);
  EXPECT_EQ(lines[1], "b.*,");
  EXPECT_EQ(lines[9], "LEFT OUTER JOIN GLAcSub3 s3 on b.SubAccount3ID = s3.SubAccountID");
  EXPECT_EQ(LedgerOrderLine(true, true),
            "ORDER BY g.AccountName, s1.SubAccountName, s2.SubAccountName, s3.SubAccountName, "
            "b.GLYear");
  EXPECT_EQ(LedgerWhereLine(4, 2026), "WHERE (AccountType = 5) AND (GLYear = 2026)");
  EXPECT_EQ(LedgerWhereLine(-1, 2026), "WHERE (GLYear = 2026)");
  EXPECT_EQ(LedgerWhereLine(0, std::nullopt), "WHERE (AccountType = 1)");
  EXPECT_EQ(LedgerWhereLine(-1, std::nullopt), "");
}

TEST(LedgerTotalsTest, ScrollingHidesAndShowsAmountColumnsOneAtATime) {
  TGridScroll g;
  for (int step = 1; step <= 11; ++step) {
    // A step right moves the left column one on from where the grid left it.
    g = ScrollGrid(g, g.LeftCol + 1, TScrollHit::ScrollBar);
    EXPECT_EQ(g.Hidden, step);
    EXPECT_EQ(g.LeftCol, 1);
  }
  // Opening balance and periods 1..10 hidden; going left shows period 10 first.
  g = ScrollGrid(g, 0, TScrollHit::ScrollBar);
  EXPECT_EQ(g.Hidden, 10);
  EXPECT_EQ(g.LeftCol, 1);
  for (int step = 2; step <= 11; ++step) g = ScrollGrid(g, g.LeftCol - 1, TScrollHit::ScrollBar);
  EXPECT_EQ(g.Hidden, 0);
  EXPECT_EQ(g.LeftCol, 0);
  // The run stops at the last period column.
  for (int step = 0; step < 20; ++step) g = ScrollGrid(g, g.LeftCol + 1, TScrollHit::ScrollBar);
  EXPECT_EQ(g.Hidden, 13);
  // A page jump keeps the run; a click on another row shows everything.
  EXPECT_EQ(ScrollGrid({1, 4}, 7, TScrollHit::ScrollBar).LeftCol, 1);
  EXPECT_EQ(ScrollGrid({0, 0}, 7, TScrollHit::ScrollBar).LeftCol, 0);
  EXPECT_EQ(ScrollGrid({1, 4}, 6, TScrollHit::CurrentRow).Hidden, 4);
  EXPECT_EQ(ScrollGrid({1, 4}, 6, TScrollHit::OtherRow).Hidden, 0);
}

}  // namespace
}  // namespace kt7
