// The ageing rule the receivables and payables reports share: an invoice's
// age in whole days at the as-of date, its bucket, and its owing in the
// home currency.
#pragma once

#include <array>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

// The as-of date less the invoice date in whole days (negative for an
// invoice dated later).
int InvoiceAge(TDateTime as_of, TDateTime invoice_date);

// 1 "Current" up to 30 days (negative ages too), 2 "Over 30" up to 60,
// 3 "Over 60" up to 90, 4 "Over 90" beyond.
int AgeBucket(int age);
inline constexpr std::array<const char*, 4> kAgeBucketNames = {"Current", "Over 30", "Over 60",
                                                               "Over 90"};
// The bucket's name; "Current" for a bucket outside 1..4.
const char* AgeBucketCaption(int bucket);

// The owing in the home currency: converted at any rate above 0, else as it
// stands.
Currency OwingDomestic(Currency owing, double exchange_rate);

}  // namespace kt7
