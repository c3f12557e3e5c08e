// The engine's canonical texts of values: one fixed form for dates, times,
// timestamps, booleans and numbers that never depends on the user's regional
// settings. Literals in filters and SQL, conversions between data types and
// field default values all meet text through these functions.
//
//   date       yyyy-mm-dd (year zero-padded to 4 digits)
//   time       hh:mm[:ss[.z]][ AM|PM]; seconds written when the second or the
//              millisecond is not 0; milliseconds as a plain number (5 ms is
//              ".5", 250 ms ".250") and read back the same way
//   timestamp  date, one blank, time
//   boolean    written "True"/"False"; read as TRUE or FALSE in any case
//   float      "." as decimal separator; currency the same, at most 4 decimals
//   parts      numbers read as the platform reads integers (sign, blanks before)
//
// Readers raise EConvertError with "'<text>' is not a valid date" (time,
// date and time, boolean, floating point value); the Try forms answer false.
// Results are short texts (at most 26 characters, well below 255).
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

std::string DateToCanonicalText(TDateTime value);
// use_24_hour false writes the 12-hour form with " AM" or " PM".
std::string TimeToCanonicalText(bool use_24_hour, TDateTime value);
std::string DateTimeToCanonicalText(bool use_24_hour, TDateTime value);

TDateTime CanonicalTextToDate(std::string_view text);
TDateTime CanonicalTextToTime(std::string_view text);
// A date and a time split at the first blank; without a blank a text with ":"
// is a time alone (on day 0), any other a date alone.
TDateTime CanonicalTextToDateTime(std::string_view text);
bool TryCanonicalTextToDate(std::string_view text, TDateTime& out);
bool TryCanonicalTextToTime(std::string_view text, TDateTime& out);
bool TryCanonicalTextToDateTime(std::string_view text, TDateTime& out);

std::string BooleanToCanonicalText(bool value);
// 1 for TRUE, 0 for FALSE.
int CanonicalTextToBoolean(std::string_view text);
bool TryCanonicalTextToBoolean(std::string_view text, int& out);

// Written in the platform's general number format with "." as separator;
// reading accepts the user's own decimal separator as well as ".".
std::string FloatToCanonicalText(double value);
double CanonicalTextToFloat(std::string_view text);
std::string CurrencyToCanonicalText(Currency value);
Currency CanonicalTextToCurrency(std::string_view text);

// Raises EConvertError with `format`, each "%s" replaced by the next argument
// and "%%" by "%".
[[noreturn]] void RaiseConvertError(std::string_view format,
                                    std::initializer_list<std::string_view> args = {});

// Frees a raw memory block (one from malloc, calloc or realloc, as the record
// buffer helpers allocate them) and sets the reference to none; nothing when
// it already is none.
template <typename T>
void DisposeMemoryBlock(T*& block) {
  if (block == nullptr) return;
  std::free(block);
  block = nullptr;
}

}  // namespace kt7
