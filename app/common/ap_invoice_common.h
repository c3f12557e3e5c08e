// The part of the payable invoice rules other modules share: the vendor
// lookup's message and the age column the receivable invoice list counts
// the same way.
//
// Plain C++; no Qt. Threads: the caller's.
#pragma once

#include "platform/core/datetime.h"

namespace kt7 {

inline constexpr char kAPInvoiceVendorNotFound[] = "Vendor not found";

// Whole days from the invoice date to `today`.
int APInvoiceAge(TDateTime invoice_date, TDateTime today);

}  // namespace kt7
