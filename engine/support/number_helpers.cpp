// Number helpers of the support library: decimal rounding, BCD and currency,
// integer texts and the texts of floats and currency values. Built on the
// platform's currency, BCD and number texts (format.h) and on the
// format-settings section (format_settings.h). Currency arithmetic stays in
// integers so that no amount passes through a float.
#include "engine/support/number_helpers.h"

#include <cmath>
#include <cstring>

#include "engine/support/canonical_text.h"
#include "engine/support/format_settings.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr int kTypeFloat = 7;
constexpr int kTypeBcd = 8;
constexpr int kBcdPrecision = 32;
constexpr int kMaxFloatDecimals = 20;
constexpr int kMaxCurrencyDecimals = 4;
// Raw units in one whole: with a scale of 10,000 the amount 12.34 is held as raw 123400.
constexpr int64_t kUnitsPerWhole = Currency::kScale;
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

// Requires n <= 18, beyond which the product leaves 64 bits; n <= 0 gives 1. The callers here pass
// at most 5.
int64_t PowerOfTen(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool FitsInt64(__int128 v) {
  return v >= static_cast<__int128>(INT64_MIN) && v <= static_cast<__int128>(INT64_MAX);
}

// Currency product rounded to 1/10,000, ties to even (the platform's currency
// multiplication). False on overflow.
bool MultiplyCurrency(int64_t a, int64_t b, int64_t& out) {
  // The product of two raw values carries the scale twice and may need 128 bits, so it is widened
  // before multiplying; dividing by the scale once brings it back to raw units.
  const __int128 product = static_cast<__int128>(a) * b;
  __int128 q = product / kUnitsPerWhole;
  const __int128 r = product % kUnitsPerWhole;
  const __int128 twice = (r < 0 ? -r : r) * 2;
  // Raw 15000 times raw 1 leaves q = 1 and r = 5000, an exact tie with q odd, so the result is 2;
  // raw 25000 times raw 1 ties at q = 2 and stays there. The step follows the sign of the product
  // because q itself may be 0.
  if (twice > kUnitsPerWhole || (twice == kUnitsPerWhole && (q & 1) != 0))
    q += product < 0 ? -1 : 1;
  // On overflow `out` is left unwritten, so callers must test the result first.
  if (!FitsInt64(q)) return false;
  out = static_cast<int64_t>(q);
  return true;
}

// The text with every `from` replaced by `to`, copied only when it changes.
std::string_view Respelled(std::string_view text, char from, char to, std::string& copy) {
  // The returned view points either into `text` or into `copy`, so the caller must keep both alive
  // and unchanged while it uses the view.
  if (from == to || text.find(from) == std::string_view::npos) return text;
  copy.assign(text);
  for (char& c : copy) {
    if (c == from) c = to;
  }
  return copy;
}

void ReplaceChar(std::string& text, char from, char to) {
  if (from == to) return;
  for (char& c : text) {
    if (c == from) c = to;
  }
}

}  // namespace

// ---- Rounding and truncation ------------------------------------------------

double TruncateFloatDecimals(int decimals, double value) {
  if (value == 0) return 0;
  const int n = decimals < 0 ? 0 : (decimals > kMaxFloatDecimals ? kMaxFloatDecimals : decimals);
  const double scale = std::pow(10.0, n);
  const double scaled = value * scale;
  // From 2^53 on a double has no fraction left to cut, and truncating through
  // a 64-bit integer would overflow from 2^63 on: such values already end
  // before the requested decimal.
  if (!(std::fabs(scaled) < 9007199254740992.0)) return value;
  // Two decimals of 12.349 scale to about 1234.9, are cut to 1234 and divided back to 12.34. NaN
  // and infinities never get here: the negated comparison above returns them as they came.
  return std::trunc(scaled) / scale;
}

double RoundFloatDecimals(int decimals, double value) {
  if (value == 0) return 0;
  const int n = decimals < 0 ? 0 : (decimals > kMaxFloatDecimals ? kMaxFloatDecimals : decimals);
  double step = 1;
  for (int i = 0; i < n; ++i) step *= 0.1;
  const double shifted = value / step;
  // The half takes the sign of the value because trunc cuts toward zero: with one decimal, 2.37
  // becomes 23.7, then 24.2, 24 and about 2.4, and -2.37 mirrors it.
  return std::trunc(value > 0 ? shifted + 0.5 : shifted - 0.5) * step;
}

Currency TruncateCurrencyDecimals(int decimals, Currency value) {
  if (value.value == 0) return value;
  const int n = decimals < 0 ? 0 : (decimals > kMaxCurrencyDecimals ? 4 : decimals);
  // The raw size of the last kept decimal: 100 for two decimals, 10,000 for none, and 1 for four,
  // which leaves the value as it is.
  const int64_t unit = PowerOfTen(kMaxCurrencyDecimals - n);
  // The remainder has the sign of the value, so subtracting it moves toward zero: raw -123456 with
  // unit 100 has remainder -56 and gives -123400.
  return Currency::FromRaw(value.value - value.value % unit);
}

Currency RoundCurrencyDecimals(int decimals, Currency value) {
  if (value.value == 0) return value;
  const int n = decimals < 0 ? 0 : (decimals > kMaxCurrencyDecimals ? 4 : decimals);
  const int64_t unit = PowerOfTen(kMaxCurrencyDecimals - n);
  const int64_t rest = value.value % unit;
  const __int128 truncated = static_cast<__int128>(value.value) - rest;
  __int128 rounded = truncated;
  // Half away from zero: raw 123450 with unit 100 leaves 50, twice that reaches the unit, and
  // 123400 goes up to 123500. A unit of 1 leaves no remainder, so nothing is added.
  if ((rest < 0 ? -static_cast<__int128>(rest) : rest) * 2 >= unit)
    rounded += value.value < 0 ? -unit : unit;
  // At the very ends of the currency range rounding away would overflow.
  return Currency::FromRaw(static_cast<int64_t>(FitsInt64(rounded) ? rounded : truncated));
}

double FloatIntegerPart(double value) {
  return std::trunc(value);
}

Currency CurrencyIntegerPart(Currency value) {
  return Currency::FromRaw(value.value - value.value % kUnitsPerWhole);
}

double FloatPower(double value, int power) {
  // Squaring keeps huge powers fast and rounds no worse than a plain loop.
  uint64_t remaining = power < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(power))
                                 : static_cast<uint64_t>(power);
  double result = 1;
  double base = value;
  // Each set bit of the power multiplies in the matching square: for power 5 (binary 101) the
  // result takes value^1, skips value^2 and takes value^4.
  while (remaining != 0) {
    if (remaining & 1) result *= base;
    remaining >>= 1;
    // No squaring after the last bit, as that product would not be used.
    if (remaining != 0) base *= base;
  }
  return power < 0 ? 1 / result : result;
}

Currency CurrencyPower(Currency value, int power) {
  // Widened before negating, since the smallest int has no positive counterpart in 32 bits.
  const int64_t count = power < 0 ? -static_cast<int64_t>(power) : power;
  int64_t result = kUnitsPerWhole;
  for (int64_t i = 0; i < count; ++i) {
    int64_t next;
    // The positive power is built first even when `power` is negative, so a large value can
    // overflow here before its reciprocal is taken.
    if (!MultiplyCurrency(result, value.value, next)) throw Exception("Currency overflow");
    // Once a product repeats itself (0, 1, or a rounding fixed point) every
    // further one does too; only the sign may still alternate.
    if (next == result || next == -result) {
      // For -1 to the power 3 the first product already flips the sign; two steps remain, an even
      // number, so the result stays -1. With power 2 one step remains and the sign turns back to
      // 1. Stopping here also keeps huge powers of 0, 1 and -1 from looping to the end.
      const bool flips = next == -result && next != 0;
      if (flips && (count - i - 1) % 2 == 1) next = -next;
      result = next;
      break;
    }
    result = next;
  }
  if (power >= 0) return Currency::FromRaw(result);
  // A nonzero value can end here too once its products round to nothing: 0.01 cubed runs through
  // raw 100, 1 and 0.
  if (result == 0) throw Exception("Division by zero");
  // 1 / result in currency: 10^8 / raw, rounded ties to even.
  constexpr __int128 kOneSquared = static_cast<__int128>(kUnitsPerWhole) * kUnitsPerWhole;
  // Raw 30000 (3.0) gives 3333, which is 0.3333. The quotient is at most 10^8 in size, so it needs
  // no range check.
  __int128 q = kOneSquared / result;
  const __int128 r = kOneSquared % result;
  const __int128 twice = (r < 0 ? -r : r) * 2;
  const __int128 divisor = result < 0 ? -static_cast<__int128>(result) : result;
  if (twice > divisor || (twice == divisor && (q & 1) != 0)) q += result < 0 ? -1 : 1;
  return Currency::FromRaw(static_cast<int64_t>(q));
}

int64_t DivideRoundHalfEven(int64_t value, int64_t n) {
  int64_t q = value / n;
  const int64_t r = value % n;
  // |r| < n, so twice its size fits an unsigned 64-bit value.
  const uint64_t twice = 2 * static_cast<uint64_t>(r < 0 ? -r : r);
  const uint64_t divisor = static_cast<uint64_t>(n);
  // 5 / 2 ties at q = 2 and stays, 7 / 2 ties at q = 3 and becomes 4, and -7 / 2 becomes -4. The
  // parity test compares with 0 because q % 2 is -1 for a negative odd q.
  if (twice > divisor || (twice == divisor && q % 2 != 0)) q += value < 0 ? -1 : 1;
  return q;
}

// ---- BCD ----------------------------------------------------------------

bool CurrencyToBCDValue(int decimals, TBcd& out, Currency value) {
  // The range of `decimals` is tested before the conversion is called with it.
  if (decimals >= 0 && decimals <= kBcdPrecision && CurrToBCD(value, out, kBcdPrecision, decimals))
    return true;
  out = TBcd();
  // The zero still carries precision 32 and a decimals count forced into 0..32, so its header
  // fields stay within range even when `decimals` was not.
  out.Precision = kBcdPrecision;
  out.SignSpecialPlaces = static_cast<uint8_t>(
      decimals < 0 ? 0 : (decimals > kBcdPrecision ? kBcdPrecision : decimals));
  return false;
}

Currency BCDValueToCurrency(const TBcd& value) {
  Currency out;
  if (value.Precision == 0 || !BCDToCurr(value, out)) return Currency();
  return out;
}

Currency ScaledDecimalToCurrency(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, so the smallest 64-bit value has a magnitude as well.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
  const int decimals = static_cast<int>(magnitude % 10);
  const uint64_t number = magnitude / 10;
  __int128 raw;
  if (decimals <= kMaxCurrencyDecimals) {
    // 12342 splits into number 1234 and 2 decimals; times 100 that is raw 123400. The 128-bit
    // product leaves overflow to the limits below.
    raw = static_cast<__int128>(number) * PowerOfTen(kMaxCurrencyDecimals - decimals);
  } else {
    const uint64_t unit = static_cast<uint64_t>(PowerOfTen(decimals - kMaxCurrencyDecimals));
    raw = number / unit;
    // More than four decimals round half away from zero, the sign being put back afterwards:
    // 1234566 is 0.123456, unit 100 gives 1234 with 56 left, so raw 1235.
    if (number % unit * 2 >= unit) ++raw;
  }
  if (negative) raw = -raw;
  if (raw > INT64_MAX) raw = INT64_MAX;
  if (raw < INT64_MIN) raw = INT64_MIN;
  return Currency::FromRaw(static_cast<int64_t>(raw));
}

// ---- Bits -------------------------------------------------------------------

bool IsBitSetInInteger(int32_t value, int bit) {
  if (bit < 0 || bit > 31) return false;
  // Shifted as unsigned so that bit 31, the sign bit, is tested like the others.
  return (static_cast<uint32_t>(value) >> bit & 1u) != 0;
}

void SetBitInInteger(int32_t& value, int bit, bool on) {
  if (bit < 0 || bit > 31) return;
  uint32_t bits = static_cast<uint32_t>(value);
  if (on)
    bits |= 1u << bit;
  else
    bits &= ~(1u << bit);
  value = static_cast<int32_t>(bits);
}

// ---- Integer texts ------------------------------------------------------------

bool IsWordText(std::string_view text) {
  int32_t v;
  // Read as 32 bits and then limited, so a number too large for a word is refused and not cut down
  // to 16 bits.
  return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsIntegerText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v);
}

bool IsSmallIntText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsLargeIntText(std::string_view text) {
  int64_t v;
  return TryStrToInt64(text, v);
}

bool IsCanonicalBooleanText(std::string_view text) {
  int v;
  return TryCanonicalTextToBoolean(text, v);
}

bool IsCanonicalFloatText(std::string_view text) {
  double v;
  // Uses the same reader as the conversion, so a text passes this test exactly when
  // TrySeparatorTextToFloat with '.' accepts it under the same settings.
  return TrySeparatorTextToFloat(text, '.', v);
}

bool IsCanonicalCurrencyText(std::string_view text) {
  Currency v;
  return TrySeparatorTextToCurrency(text, '.', v);
}

// ---- Number texts -------------------------------------------------------------

// The texts below read the user's settings, which a table upgrade on another
// thread may swap for a while: each holds the format-settings section.

std::string FloatToSeparatorText(double value, char separator) {
  const SectionLockGuard lock(FormatSettingsSection());
  std::string text = FloatToStr(value, FormatSettings);
  // Must run under the same lock as the formatting above: if the settings were swapped in between,
  // the separator searched for would not be the one written.
  ReplaceChar(text, FormatSettings.DecimalSeparator, separator);
  return text;
}

std::string CurrencyToSeparatorText(Currency value, char separator) {
  const SectionLockGuard lock(FormatSettingsSection());
  std::string text = CurrToStr(value, FormatSettings);
  ReplaceChar(text, FormatSettings.DecimalSeparator, separator);
  return text;
}

bool TrySeparatorTextToFloat(std::string_view text, char separator, double& out) {
  const SectionLockGuard lock(FormatSettingsSection());
  // Declared before the call because the respelled view may point into it while the platform reads
  // the text.
  std::string copy;
  return TryStrToFloat(Respelled(text, separator, FormatSettings.DecimalSeparator, copy), out,
                       FormatSettings);
}

bool TrySeparatorTextToCurrency(std::string_view text, char separator, Currency& out) {
  const SectionLockGuard lock(FormatSettingsSection());
  std::string copy;
  return TryStrToCurr(Respelled(text, separator, FormatSettings.DecimalSeparator, copy), out,
                      FormatSettings);
}

double SeparatorTextToFloat(std::string_view text, char separator) {
  double value;
  if (!TrySeparatorTextToFloat(text, separator, value)) RaiseConvertError(kInvalidFloat, {text});
  return value;
}

Currency SeparatorTextToCurrency(std::string_view text, char separator) {
  Currency value;
  if (!TrySeparatorTextToCurrency(text, separator, value)) RaiseConvertError(kInvalidFloat, {text});
  return value;
}

// ---- Stored numbers -----------------------------------------------------------

bool TextToStoredNumber(char* buffer, int type, int decimals, char separator) {
  // A view of the very buffer that is overwritten below, so the text must be fully read before the
  // stored form is copied in.
  const std::string_view text(buffer);
  if (type == kTypeFloat) {
    double value = 0;
    const bool ok = TrySeparatorTextToFloat(text, separator, value);
    if (!ok) value = 0;
    std::memcpy(buffer, &value, sizeof value);
    return ok;
  }
  if (type == kTypeBcd) {
    Currency amount;
    TBcd bcd;
    // A BCD is read by way of currency, so the text is bound by the currency range and its four
    // decimals.
    bool ok = TrySeparatorTextToCurrency(text, separator, amount);
    ok = ok && CurrencyToBCDValue(decimals, bcd, amount);
    // Replaces whatever a failed step left, so an unreadable text and an amount that does not fit
    // store the same value.
    if (!ok) bcd = TBcd();
    std::memcpy(buffer, &bcd, sizeof bcd);
    return ok;
  }
  return true;
}

bool StoredNumberToText(char* buffer, size_t buffer_size, int type, char separator) {
  std::string text;
  if (type == kTypeFloat) {
    double value;
    // Copied out first, since the text later overwrites the same bytes; memcpy also spares the
    // buffer any alignment requirement.
    std::memcpy(&value, buffer, sizeof value);
    text = FloatToSeparatorText(value, separator);
  } else if (type == kTypeBcd) {
    TBcd bcd;
    std::memcpy(&bcd, buffer, sizeof bcd);
    text = CurrencyToSeparatorText(BCDValueToCurrency(bcd), separator);
  } else {
    return true;
  }
  // Equal sizes fail as well because the terminator needs a byte: a text of 5 characters takes a
  // buffer of 6. A buffer of size 0 is not written at all.
  if (text.size() >= buffer_size) {
    if (buffer_size > 0) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace kt7
