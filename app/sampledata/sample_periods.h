// The sample periods: the three months a sample company is dated in, worked
// out once from today's date so that the sample always looks recent.
//
// The sample's documents fall in last month and the current month; its
// fiscal year starts with the month two months ago, so that year is the
// previous one in January and February. Everything here is a pure function
// of the date given; any thread may call it.
#pragma once

#include <cstdint>

#include "platform/core/datetime.h"

namespace kt7 {

struct TSamplePeriods {
  uint16_t CurrentYear = 0;
  uint16_t CurrentMonth = 0;  // 1 to 12
  uint16_t LastMonthYear = 0;
  uint16_t LastMonth = 0;
  uint16_t TwoMonthsAgoYear = 0;
  uint16_t TwoMonthsAgo = 0;

  // The company's fiscal year: the year of the month two months ago.
  uint16_t FiscalYear() const { return TwoMonthsAgoYear; }
  // The year the sample budgets are for: the current year.
  uint16_t BudgetYear() const { return CurrentYear; }

  // Day `day` (1 to 28) of the current month or of last month, no time.
  TDateTime CurrentMonthDay(int day) const;
  TDateTime LastMonthDay(int day) const;
  // The day before the first of the current month: the end of last month.
  TDateTime EndOfLastMonth() const;
  // The day before the first of last month: the end of two months ago.
  TDateTime EndOfTwoMonthsAgo() const;
};

// The periods of a sample made on `today` (its time of day is ignored).
TSamplePeriods SamplePeriodsOf(TDateTime today);

}  // namespace kt7
