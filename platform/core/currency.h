// Money: a 64-bit integer count of 1/10,000 units. Arithmetic on the raw
// count never goes through floating point, so sums of posted amounts are exact.
#pragma once

#include <compare>
#include <cstdint>

namespace kt7 {

struct Currency {
  static constexpr int64_t kScale = 10000;  // units per whole currency unit

  int64_t value = 0;  // amount × 10,000

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.value = raw;
    return c;
  }
  static constexpr Currency FromInt(int64_t whole) { return FromRaw(whole * kScale); }
  // Rounds half away from zero to the nearest 1/10,000.
  static Currency FromDouble(double amount);
  double ToDouble() const { return static_cast<double>(value) / kScale; }

  constexpr auto operator<=>(const Currency&) const = default;
  constexpr Currency operator+(Currency o) const { return FromRaw(value + o.value); }
  constexpr Currency operator-(Currency o) const { return FromRaw(value - o.value); }
  constexpr Currency operator-() const { return FromRaw(-value); }
  constexpr Currency& operator+=(Currency o) {
    value += o.value;
    return *this;
  }
  constexpr Currency& operator-=(Currency o) {
    value -= o.value;
    return *this;
  }
};

}  // namespace kt7
