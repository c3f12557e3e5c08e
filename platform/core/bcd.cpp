// Conversions between the 34-byte BCD record and currency values. Exact
// integer arithmetic only: a BCD read from a record buffer is outside input,
// so every digit and size is checked before it is used, and no conversion
// may overflow silently.
//
// Digits: the first `Precision` nibbles of Fraction, most significant first
// (Fraction[0] high nibble is digit 0); the last `places` of them are
// decimals. 12.34 at precision 32 and 2 places is 28 zero nibbles, 1 2 3 4.
#include "platform/core/bcd.h"

#include "platform/core/currency.h"

namespace kt7 {
namespace {

constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kPlacesMask = 0x3F;
constexpr int kMaxPrecision = 64;
constexpr int kCurrencyPlaces = 4;

int NibbleAt(const TBcd& bcd, int index) {
  const uint8_t byte = bcd.Fraction[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void SetNibble(TBcd& bcd, int index, int digit) {
  uint8_t& byte = bcd.Fraction[index / 2];
  if (index % 2 == 0)
    byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
  else
    byte = static_cast<uint8_t>((byte & 0xF0) | digit);
}

uint64_t PowerOfTen(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

bool CurrToBCD(const Currency& value, TBcd& out, int precision, int decimals) {
  if (precision < 1 || precision > kMaxPrecision || decimals < 0 || decimals > precision ||
      decimals > kPlacesMask) {
    return false;
  }
  const bool negative = value.value < 0;
  // The magnitude of INT64_MIN fits an unsigned 64-bit value.
  uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value.value) : static_cast<uint64_t>(value.value);
  int trailing_zeros = 0;
  if (decimals < kCurrencyPlaces) {
    const uint64_t unit = PowerOfTen(kCurrencyPlaces - decimals);
    const uint64_t rest = magnitude % unit;
    magnitude /= unit;
    if (rest * 2 >= unit) ++magnitude;  // half away from zero
  } else {
    trailing_zeros = decimals - kCurrencyPlaces;
  }

  char digits[24];
  int count = 0;
  for (uint64_t v = magnitude; v != 0; v /= 10) digits[count++] = static_cast<char>(v % 10);
  if (count + trailing_zeros > precision) return false;

  TBcd result;
  result.Precision = static_cast<uint8_t>(precision);
  result.SignSpecialPlaces = static_cast<uint8_t>(decimals);
  if (negative && magnitude != 0) result.SignSpecialPlaces |= kSignBit;
  // digits[] holds the magnitude least significant first; place it so that
  // its last digit sits just before the trailing zeros.
  const int last = precision - 1 - trailing_zeros;
  for (int i = 0; i < count; ++i) SetNibble(result, last - i, digits[i]);
  out = result;
  return true;
}

bool BCDToCurr(const TBcd& value, Currency& out) {
  if (value.Precision == 0) {
    out = Currency();
    return true;
  }
  const int precision = value.Precision;
  if (precision > kMaxPrecision) return false;
  const int places = value.SignSpecialPlaces & kPlacesMask;
  const bool negative = (value.SignSpecialPlaces & kSignBit) != 0;

  // Digits that land at or above 1/10,000; the digit after them rounds.
  const int kept = precision - (places > kCurrencyPlaces ? places - kCurrencyPlaces : 0);
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 63;
  unsigned __int128 magnitude = 0;
  for (int i = 0; i < precision; ++i) {
    const int digit = NibbleAt(value, i);
    if (digit > 9) return false;
    if (i < kept) {
      magnitude = magnitude * 10 + digit;
      if (magnitude > kLimit) return false;
    } else if (i == kept && digit >= 5) {
      ++magnitude;
    }
  }
  for (int i = places; i < kCurrencyPlaces; ++i) {
    magnitude *= 10;
    if (magnitude > kLimit) return false;
  }
  if (magnitude > kLimit || (magnitude == kLimit && !negative)) return false;
  const int64_t raw = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                               : static_cast<int64_t>(magnitude);
  out = Currency::FromRaw(raw);
  return true;
}

}  // namespace kt7
