// The ageing rule (see ageing.h).
#include "app/shell/ageing.h"

#include <cmath>

#include "app/shell/currency_convert.h"

namespace kt7 {

int InvoiceAge(TDateTime as_of, TDateTime invoice_date) {
  // Rounds to the nearest day, so 30.6 days counts as 31, already bucket 2.
  return static_cast<int>(std::lround(as_of - invoice_date));
}

int AgeBucket(int age) {
  // Limits are exclusive: 90 itself gives 3.
  if (age > 90) return 4;
  if (age > 60) return 3;
  if (age > 30) return 2;
  return 1;
}

const char* AgeBucketCaption(int bucket) {
  // Unchecked, bucket 0 would wrap to a huge index.
  return kAgeBucketNames[bucket < 1 || bucket > 4 ? 0 : static_cast<size_t>(bucket - 1)];
}

Currency OwingDomestic(Currency owing, double exchange_rate) {
  // A NaN rate also leaves the amount unconverted.
  return exchange_rate > 0 ? ConvertToDomestic(owing, exchange_rate) : owing;
}

}  // namespace kt7
