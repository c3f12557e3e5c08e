// The rules of banks that hold without a window: the delete checks and the
// default bank that the cheque printing, the bank book and the bank
// reconciliation fall back on.
//
// Plain C++ (no Qt). Threads: the caller's, with its own table components.
#pragma once

#include <string>

#include "platform/core/variant.h"

namespace kt7 {

class TMOVARITable;

// The first of "AP cheque(s) exist for this bank" (an APCheq row names
// `bank_id`) and "AR payment(s) exist for this bank" (an ARPmt row does);
// empty when neither. Each table is opened when closed, else re-read.
std::string BankDeleteRefusal(TMOVARITable& cheques, TMOVARITable& payments,
                              const Variant& bank_id);

// The default bank: the first bank in name order ("BankName1") whose
// currency is `default_currency_id`, the company's default currency. 0 when
// the currency is 0 or no bank has it. `banks` (the Bank table) is opened
// when closed, re-read otherwise, and left on that bank (or at its end).
int DefaultBankID(TMOVARITable& banks, int default_currency_id);

}  // namespace kt7
