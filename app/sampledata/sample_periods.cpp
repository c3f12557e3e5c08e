// Sample periods from today: month arithmetic only, no table access.
#include "app/sampledata/sample_periods.h"

#include <cmath>

namespace kt7 {

TDateTime TSamplePeriods::CurrentMonthDay(int day) const {
  return EncodeDate(CurrentYear, CurrentMonth, day);
}

TDateTime TSamplePeriods::LastMonthDay(int day) const {
  return EncodeDate(LastMonthYear, LastMonth, day);
}

TDateTime TSamplePeriods::EndOfLastMonth() const {
  return CurrentMonthDay(1) - 1;
}

TDateTime TSamplePeriods::EndOfTwoMonthsAgo() const {
  return LastMonthDay(1) - 1;
}

TSamplePeriods SamplePeriodsOf(TDateTime today) {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(std::floor(today), year, month, day);
  // Month numbers counted from year 0 make the step back over a new year
  // plain subtraction.
  const int current = year * 12 + (month - 1);
  auto year_of = [](int index) { return static_cast<uint16_t>(index / 12); };
  auto month_of = [](int index) { return static_cast<uint16_t>(index % 12 + 1); };
  TSamplePeriods periods;
  periods.CurrentYear = year_of(current);
  periods.CurrentMonth = month_of(current);
  periods.LastMonthYear = year_of(current - 1);
  periods.LastMonth = month_of(current - 1);
  periods.TwoMonthsAgoYear = year_of(current - 2);
  periods.TwoMonthsAgo = month_of(current - 2);
  return periods;
}

}  // namespace kt7
