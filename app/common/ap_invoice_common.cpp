// The payable invoice rules other modules share (see ap_invoice_common.h).
#include "app/common/ap_invoice_common.h"

#include <cmath>

namespace kt7 {

int APInvoiceAge(TDateTime invoice_date, TDateTime today) {
  return static_cast<int>(std::floor(today) - std::floor(invoice_date));
}

}  // namespace kt7
