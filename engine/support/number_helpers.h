// The engine's number helpers: decimal rounding and truncation of floats and
// currency values, BCD and currency, bit tests, smaller/larger of two values,
// tests of integer texts, and the texts of floats and currency values with a
// chosen decimal separator (import, export and the canonical forms). They hold
// no state; the texts follow the platform's number texts (format.h) under the
// program's format settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bcd.h"
#include "platform/core/currency.h"

namespace kt7 {

// ---- Rounding and truncation (a zero value gives 0 without computing) -------

// decimals is capped at 20. Values whose digits already end before the
// requested decimal come back unchanged.
double TruncateFloatDecimals(int decimals, double value);
// Half away from zero: the integer part of value / 0.1^n plus or minus
// 0.5, times 0.1^n.
double RoundFloatDecimals(int decimals, double value);
// decimals is capped at 4.
Currency TruncateCurrencyDecimals(int decimals, Currency value);
Currency RoundCurrencyDecimals(int decimals, Currency value);
double FloatIntegerPart(double value);
Currency CurrencyIntegerPart(Currency value);
// A value to a whole power by repeated multiplication (power 0 gives 1, a
// negative power the reciprocal). The currency version rounds each product to
// 1/10,000 (ties to even) and raises Exception on overflow or 0 to a negative power.
double FloatPower(double value, int power);
Currency CurrencyPower(Currency value, int power);

// Currency raw counts (or any whole counts) divided by n, rounded to the
// nearest whole, ties to even. Requires: n > 0.
int64_t DivideRoundHalfEven(int64_t value, int64_t n);

// ---- BCD -----------------------------------------------------------------

// The BCD of precision 32 with the given decimals (fewer than 4 round half
// away from zero). False, with a zero BCD in `out`, when the value has more
// integer digits than 32 - decimals allows or decimals is outside 0..32.
bool CurrencyToBCDValue(int decimals, TBcd& out, Currency value);
// Precision byte 0 gives 0; so does a BCD that is malformed or beyond the
// currency range (the engine only stores BCDs made from currency values).
Currency BCDValueToCurrency(const TBcd& value);
// Older tables: the last decimal digit of `value` counts the decimals, the
// other digits are the number, sign kept: 12342 is 1234 with 2 decimals,
// 12.34. Beyond the currency range the result saturates.
Currency ScaledDecimalToCurrency(int64_t value);

// ---- Bits and smaller/larger values -----------------------------------------

// bit 0..31; any other bit tests false and sets nothing.
bool IsBitSetInInteger(int32_t value, int bit);
void SetBitInInteger(int32_t& value, int bit, bool on);

inline int32_t MaxInteger(int32_t a, int32_t b) {
  return a > b ? a : b;
}
inline int32_t MinInteger(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int64_t MaxLargeInt(int64_t a, int64_t b) {
  return a > b ? a : b;
}
inline int64_t MinLargeInt(int64_t a, int64_t b) {
  return a < b ? a : b;
}
inline uint16_t MaxWord(uint16_t a, uint16_t b) {
  return a > b ? a : b;
}
inline uint16_t MinWord(uint16_t a, uint16_t b) {
  return a < b ? a : b;
}
inline int16_t MaxSmallInt(int16_t a, int16_t b) {
  return a > b ? a : b;
}
inline int16_t MinSmallInt(int16_t a, int16_t b) {
  return a < b ? a : b;
}
inline Currency MaxCurrency(Currency a, Currency b) {
  return a > b ? a : b;
}
inline Currency MinCurrency(Currency a, Currency b) {
  return a < b ? a : b;
}
inline double MaxFloat(double a, double b) {
  return a > b ? a : b;
}
inline double MinFloat(double a, double b) {
  return a < b ? a : b;
}
inline uint8_t MaxByte(uint8_t a, uint8_t b) {
  return a > b ? a : b;
}

// ---- Integer texts (the platform's integer reading: blanks, sign, decimal
// or $/0x hexadecimal digits) ------------------------------------------------

bool IsWordText(std::string_view text);      // 0..65535
bool IsIntegerText(std::string_view text);   // 32-bit
bool IsSmallIntText(std::string_view text);  // -32768..32767
bool IsLargeIntText(std::string_view text);  // 64-bit
bool IsCanonicalBooleanText(std::string_view text);
bool IsCanonicalFloatText(std::string_view text);
bool IsCanonicalCurrencyText(std::string_view text);

// ---- Number texts with a chosen decimal separator -----------------------

// The platform's general text of the value (FloatToStr, CurrToStr) with the
// user's decimal separator replaced by `separator`.
std::string FloatToSeparatorText(double value, char separator);
std::string CurrencyToSeparatorText(Currency value, char separator);
// Every `separator` becomes the user's decimal separator, then the platform
// reads the text (StrToFloat, StrToCurr); so a text in the user's own form
// reads as well. The Try forms answer false; the others raise EConvertError
// "'%s' is not a valid floating point value".
bool TrySeparatorTextToFloat(std::string_view text, char separator, double& out);
bool TrySeparatorTextToCurrency(std::string_view text, char separator, Currency& out);
double SeparatorTextToFloat(std::string_view text, char separator);
Currency SeparatorTextToCurrency(std::string_view text, char separator);

// ---- Stored numbers (type 7 float, 8 BCD; other types: true, untouched) ----

// Replaces the null-terminated text in `buffer` by the stored value (a double,
// or a BCD of precision 32 with `decimals`). On failure the stored form is
// zeroed and the result is false. Requires: the buffer holds at least the
// stored form (8 bytes for a float, 34 for a BCD).
bool TextToStoredNumber(char* buffer, int type, int decimals, char separator);
// Replaces the stored value in `buffer` (of `buffer_size` bytes) by its
// null-terminated text. False, with an empty text, when it does not fit.
bool StoredNumberToText(char* buffer, size_t buffer_size, int type, char separator);

}  // namespace kt7
