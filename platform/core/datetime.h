// The dataset framework's date-time: a double of days since 30 December 1899,
// the fraction being the time of day. The engine's own dates are day numbers
// with 1 January of year 1 as day 1; the two differ by kDateDelta.
#pragma once

namespace kt7 {

using TDateTime = double;

// Engine day number of 30 December 1899 (the date-time origin).
inline constexpr int kDateDelta = 693594;
inline constexpr int kHoursPerDay = 24;
inline constexpr int kMinsPerDay = kHoursPerDay * 60;
inline constexpr int kSecsPerDay = kMinsPerDay * 60;
inline constexpr int kMSecsPerDay = kSecsPerDay * 1000;

}  // namespace kt7
