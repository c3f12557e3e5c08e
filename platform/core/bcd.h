// The platform's binary-coded decimal record: 34 bytes, stored as is in
// record buffers and on the wire.
//
//  offset size meaning
//  0      1    Precision: number of digits (1..64; the engine writes 32)
//  1      1    SignSpecialPlaces: bit 7 sign (1 = negative), bit 6 special, bits 0..5 decimal places
//  2      32   Fraction: digits packed two per byte, high nibble first, left-aligned
#pragma once

#include <cstdint>

namespace kt7 {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "TBcd is a 34-byte external record");

}  // namespace kt7

namespace kt7 {

struct Currency;

// Currency to BCD with the given precision (1..64) and decimal places (0..63);
// false when the value does not fit.
bool CurrToBCD(const Currency& value, TBcd& out, int precision = 32, int decimals = 4);
// BCD to currency, rounding half away from zero beyond 4 places; false on overflow.
bool BCDToCurr(const TBcd& value, Currency& out);

}  // namespace kt7
