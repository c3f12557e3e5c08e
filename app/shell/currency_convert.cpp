#include "app/shell/currency_convert.h"

#include "app/shell/app_helpers.h"

namespace kt7 {

Currency ConvertToDomestic(Currency amount, double exchange_rate) {
  if (exchange_rate == 0 || exchange_rate == 1) return amount;
  // Rate × amount in cents, rounded, back to 1/10,000 units; long double
  // keeps the product of a large amount and a rate exact enough to round.
  const long double cents =
      RoundHalfAwayFromZero(static_cast<long double>(exchange_rate) * amount.value / 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * 100);
}

}  // namespace kt7
