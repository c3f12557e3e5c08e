#include "app/common/stock_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace kt7 {
namespace {

TEST(StockRulesTest, BalanceRoundsExistingRowsToTheEvenMillionthAndStartsNewOnesUnrounded) {
  const struct {
    std::optional<double> old;
    double change;
    double want;
  } cases[] = {
      {10, 0.0000004, 10},
      {std::nullopt, -2.5, -2.5},
      {1, 0.0078125, 1.007812},  // an exact tie goes to the even millionth
      {1, 0.0234375, 1.023438},  // ... which here is up
      {std::nullopt, 0.0078125, 0.0078125},
      {0.1, 0.2, 0.3},  // the floating-point noise is gone
      {std::nullopt, 0, 0},
      {-1, -0.0000015, -1.000002},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NewQtyOnHand(c.old, c.change), c.want)
        << (c.old ? *c.old : -999) << " + " << c.change;
}

TEST(StockRulesTest, TypeNamesAndTheTwoCostRules) {
  const char* names[] = {"", "Adjust", "Sale", "PO Receipt", "Mfg Receipt", "Usage", ""};
  for (int code = 0; code <= 6; ++code) EXPECT_EQ(TransTypeName(code), names[code]) << code;
  EXPECT_EQ(TransTypeName(-1), "");

  // A missing type or method costs a sale at standard but values it at average.
  const struct {
    std::optional<int> method;
    TItemCost sale, valuation;
  } cases[] = {
      {1, TItemCost::WgtAvgCost, TItemCost::WgtAvgCost},
      {2, TItemCost::StandardCost, TItemCost::StandardCost},
      {std::nullopt, TItemCost::StandardCost, TItemCost::WgtAvgCost},
      {0, TItemCost::StandardCost, TItemCost::WgtAvgCost},
      {3, TItemCost::StandardCost, TItemCost::WgtAvgCost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaleCost(c.method), c.sale) << c.method.value_or(-1);
    EXPECT_EQ(ValuationCost(c.method), c.valuation) << c.method.value_or(-1);
  }
  EXPECT_STREQ(ItemCostField(TItemCost::WgtAvgCost), "WgtAvgCost");
  EXPECT_STREQ(ItemCostField(TItemCost::StandardCost), "StandardCost");
}

}  // namespace
}  // namespace kt7
