// The amount of a cheque written out in words, as the cheque form prints
// it: "***", the whole units in words, "***" and the cents as "nn/100",
// for example "***One Thousand Two Hundred Thirty Four***56/100".
//
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/currency.h"

namespace kt7 {

// The words of a whole number below 1,000 ("One Hundred Fifteen"); empty
// for 0. No "and", no hyphens.
std::string HundredsInWords(int number);

// The amount in words. The amount is rounded to cents (halves away from
// zero) first, so that the words and the cents always tell the same sum. A
// negative amount reads "Minus ..."; zero units read "Zero". A whole part
// above 1,999,999,999 gives "Number beyond +/- 1,999,999,999"; a text
// longer than `longest` gives "Too Long".
std::string AmountInWords(std::size_t longest, Currency amount);

}  // namespace kt7
