// Conversion of a foreign amount into the home currency, shared by every
// posting run that writes vouchers of foreign documents. Any thread.
#pragma once

#include <string>

#include "platform/core/currency.h"

namespace kt7 {

// A rate of 0 or 1 means no conversion; any other rate multiplies the
// amount, rounded half away from zero to cents.
Currency ConvertToDomestic(Currency amount, double exchange_rate);

// Why a document in a currency without a gain/loss exchange account cannot
// be posted when converting it leaves a difference.
inline std::string NoExchangeAccountReason(const std::string& currency_name) {
  return "Currency '" + currency_name + "' has no Gain/Loss Exchange Account";
}

}  // namespace kt7
