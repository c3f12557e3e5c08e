/*
 * Checks the budget arithmetic without a window or database: choosing a slider scale, converting
 * between amounts and slider positions, and finding amounts on the unusual side. Debits are
 * positive and credits negative, and the account type or a flag says which side is normal.
 */
#include "app/ledger/budget.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

Currency M(double v) {
  return Currency::FromDouble(v);
}

TEST(BudgetTest, ScaleIsTheFirstStepAboveOneAndAHalfTimesTheLargestAmount) {
  // The steps are 1, 2 and 4 times powers of ten, with 2000 as the lowest result seen. 66666 needs
  // 99999 and fits 100000, while 66667 needs 100000.5 and moves on to 200000.
  const std::pair<double, double> cases[] = {{0, 2000},        {1000, 2000},     {2000, 4000},
                                             {6000, 10000},    {66666, 100000},  {66667, 200000},
                                             {200000, 400000}, {13333.33, 20000}};
  for (auto [largest, scale] : cases) {
    TBudgetAmounts expense{};
    expense[5] = M(largest);
    expense[6] = M(-largest * 3);  // the other side plays no part
    EXPECT_EQ(BudgetScale(4, expense), M(scale)) << largest;
    TBudgetAmounts revenue{};
    revenue[0] = M(-largest);
    EXPECT_EQ(BudgetScale(3, revenue), M(scale)) << largest;
  }
}

TEST(BudgetTest, SliderPositionsAndAmounts) {
  const Currency s = M(2000);
  // A slider has 10000 positions over the scale: 0.50 / 2000 * 10000 = 2.5.
  EXPECT_EQ(TrackBarPosition(M(0.50), s, true), 2);  // 2.5: halves to even
  EXPECT_EQ(TrackBarPosition(M(0.70), s, true), 4);  // 3.5
  // Amounts on the other side stop at 0, and amounts beyond the scale stop at 10000.
  EXPECT_EQ(TrackBarPosition(M(-1), s, true), 0);
  EXPECT_EQ(TrackBarPosition(M(2500), s, true), 10000);
  EXPECT_EQ(TrackBarPosition(M(-1000), s, false), 5000);
  EXPECT_EQ(TrackBarPosition(M(1000), s, false), 0);
  // The inverse: 3 / 10000 * 2000 = 0.60. With false as the flag the result is a credit, hence the
  // minus below.
  EXPECT_EQ(AmountViaTrackBar(3, s, true), M(0.60));
  EXPECT_EQ(AmountViaTrackBar(5000, M(10000), false), M(-5000));
  EXPECT_EQ(AmountViaTrackBar(1, M(100000), true), M(10));
}

TEST(BudgetTest, SideCheckAndTexts) {
  TBudgetAmounts a{};
  a[4] = M(10);
  a[7] = M(-5);
  EXPECT_EQ(FirstWrongSideAmount(3, a), 4);  // revenue: the debit of period 4
  EXPECT_EQ(FirstWrongSideAmount(4, a), 7);  // expense: the credit of period 7
  // -1 means none found, since 0 is a valid index.
  EXPECT_EQ(FirstWrongSideAmount(4, TBudgetAmounts{}), -1);
  EXPECT_EQ(WrongSideWarning(1),
            "Assets and expenses are normally debits...\rYou have entered a credit.");
  EXPECT_EQ(WrongSideWarning(5),
            "Revenues, liabilities, and equity are normally credits (entered as minus)...\rYou "
            "have entered a debit.");
  EXPECT_EQ(DeleteBudgetQuestion(2026, "5000-01", "Rent - East"),
            "Delete 2026 budget for '5000-01: Rent - East'?");
}

}  // namespace
}  // namespace kt7
