// Currency conversions that need the floating-point library.
#include "platform/core/currency.h"

#include <cmath>

namespace kt7 {

Currency Currency::FromDouble(double amount) {
  return FromRaw(static_cast<int64_t>(std::llround(amount * kScale)));
}

}  // namespace kt7
