/*
 * Checks that a Currency keeps a whole count of ten-thousandths, rounding when it is made from a
 * double and adding exactly from then on.
 */
#include "platform/core/currency.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

TEST(Currency, RoundsHalfAwayFromZeroToTenThousandths) {
  struct Case {
    double in;
    int64_t raw;
  } cases[] = {{1.0, 10000}, {0.00005, 1}, {-0.00005, -1}, {123.45678, 1234568}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Currency::FromDouble(c.in).value, c.raw) << c.in;
}

TEST(Currency, ArithmeticIsExactOnTheRawCount) {
  Currency a = Currency::FromRaw(1);
  Currency sum;
  // Ten thousand steps of 0.0001 must give exactly 1.
  for (int i = 0; i < 10000; ++i) sum += a;
  EXPECT_EQ(sum, Currency::FromInt(1));
  EXPECT_EQ((-sum).value, -10000);
}

}  // namespace
}  // namespace kt7
