/*
 * Tests the conversion between Currency, a 64-bit count of ten-thousandths, and packed decimal
 * TBcd values, in both directions. Digits() and MakeBcd() unpack and pack the layout without using
 * the converters, so the tables can give digits as text. Fixed cases cover padding, rounding, sign
 * and the limits of the range. A random run then sends amounts through CurrToBCD and back through
 * BCDToCurr.
 */
#include "platform/core/bcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/core/currency.h"

namespace kt7 {
namespace {

// The first `precision` digits of a BCD as text, for comparing layouts.
std::string Digits(const TBcd& bcd) {
  std::string out;
  for (int i = 0; i < bcd.Precision; ++i) {
    const uint8_t byte = bcd.Fraction[i / 2];
    // Even positions sit in the high nibble, so the byte 0x12 reads as "1" and then "2".
    out.push_back(static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F)));
  }
  return out;
}

// Packs text digits two to a byte, with the number of decimals in the low bits of
// SignSpecialPlaces and the sign in 0x80: "1234" with 2 places, negative, gives the bytes 0x12
// 0x34 and 0x82. The nibbles are OR-ed in, so a new TBcd must start with a zeroed Fraction. The
// text may hold digits only.
TBcd MakeBcd(const std::string& digits, int places, bool negative) {
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(digits.size());
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[i] - '0';
    bcd.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return bcd;
}

TEST(Bcd, CurrencyLayout) {
  // raw counts ten-thousandths: 123400 is 12.34, which at 2 decimals is stored as the digits 1234
  // behind leading zeros.
  struct Case {
    int64_t raw;
    int precision, decimals;
    const char* digits;
    uint8_t sign_places;
  } cases[] = {
      {123400, 32, 2, "00000000000000000000000000001234", 2},
      {-123400, 32, 2, "00000000000000000000000000001234", 0x82},
      {15000, 8, 4, "00015000", 4},
      {15000, 8, 6, "01500000", 6},
      {12345, 5, 3, "01235", 3},  // 1.2345 to 3 places: half away from zero
      {-12345, 5, 3, "01235", 0x83},
      {4, 5, 3, "00000", 3},  // -0.0004 would round to zero: no sign either
      {-4, 5, 3, "00000", 3},
      {INT64_MAX, 19, 4, "9223372036854775807", 4},
      {INT64_MIN, 19, 4, "9223372036854775808", 0x84},
      {10000, 1, 0, "1", 0},
  };
  for (const auto& c : cases) {
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(Currency::FromRaw(c.raw), bcd, c.precision, c.decimals)) << c.raw;
    EXPECT_EQ(bcd.Precision, c.precision) << c.raw;
    EXPECT_EQ(bcd.SignSpecialPlaces, c.sign_places) << c.raw;
    EXPECT_EQ(Digits(bcd), c.digits) << c.raw;
    // The bytes after the last used one must be zero; 5 digits take (5 + 1) / 2 = 3 bytes, so
    // checking starts at byte 3.
    for (int i = (c.precision + 1) / 2; i < 32; ++i) EXPECT_EQ(bcd.Fraction[i], 0) << c.raw;
  }
}

TEST(Bcd, CurrencyThatDoesNotFitIsRefused) {
  struct Case {
    int64_t raw;
    int precision, decimals;
  } cases[] = {
      {100000, 5, 4},                      // 10.0000 needs 6 digits
      {INT64_MAX, 32, 18},                 // 15 integer digits, only 14 left
      {10000, 0, 0},                       // precision out of range
      {10000, 65, 4},      {10000, 4, 5},  // more decimals than digits
      {10000, 32, -1},
  };
  for (const auto& c : cases) {
    // Starts from a known value, so that a refused call which wrote to its output would show.
    TBcd bcd = MakeBcd("7", 0, false);
    EXPECT_FALSE(CurrToBCD(Currency::FromRaw(c.raw), bcd, c.precision, c.decimals))
        << c.raw << " " << c.precision << " " << c.decimals;
    EXPECT_EQ(Digits(bcd), "7");  // untouched
  }
}

TEST(Bcd, ToCurrency) {
  struct Case {
    const char* digits;
    int places;
    bool negative;
    int64_t raw;
  } cases[] = {
      {"1234", 2, false, 123400},
      {"1234", 2, true, -123400},
      {"123455", 5, false, 12346},  // 1.23455: half away from zero at the fifth decimal
      {"123455", 5, true, -12346},
      {"123454", 5, false, 12345},
      {"000", 2, true, 0},  // negative zero
      {"5", 6, false, 0},   // 0.000005
      {"50", 5, false, 5},  // 0.00050 is 5 ten-thousandths
      {"9223372036854775807", 4, false, INT64_MAX},
      {"9223372036854775808", 4, true, INT64_MIN},
      {"15", 0, false, 150000},
  };
  for (const auto& c : cases) {
    // No row expects 42, so a call that returns true without storing a result fails.
    Currency out = Currency::FromRaw(42);
    ASSERT_TRUE(BCDToCurr(MakeBcd(c.digits, c.places, c.negative), out)) << c.digits;
    EXPECT_EQ(out.value, c.raw) << c.digits << " places " << c.places;
  }
  Currency out = Currency::FromRaw(42);
  EXPECT_TRUE(BCDToCurr(TBcd(), out));  // precision 0 is the value 0
  EXPECT_EQ(out.value, 0);
}

TEST(Bcd, MalformedOrTooLargeIsRefused) {
  Currency out;
  EXPECT_FALSE(BCDToCurr(MakeBcd("9223372036854775808", 4, false), out));  // one above max
  EXPECT_FALSE(BCDToCurr(MakeBcd("9223372036854775809", 4, true), out));
  EXPECT_FALSE(BCDToCurr(MakeBcd("99999999999999999999999999999999", 4, false), out));
  TBcd bad = MakeBcd("1234", 2, false);
  // Byte 1 holds the third and fourth digits, both within the precision of 4, so the bad nibble is
  // one that counts.
  bad.Fraction[1] = 0x3A;  // a nibble above 9
  EXPECT_FALSE(BCDToCurr(bad, out));
  TBcd wide = MakeBcd("1", 0, false);
  wide.Precision = 65;
  EXPECT_FALSE(BCDToCurr(wide, out));
}

TEST(Bcd, RandomCurrencyRoundTripsAtEveryScaleFromFourUp) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    int64_t raw = static_cast<int64_t>(rng());
    // The remainder keeps the sign, so these amounts run from -9999.9999 to 9999.9999.
    if (i % 3 == 0) raw %= 100000000;                       // everyday amounts as well as huge ones
    // With fewer than 4 decimals the ten-thousandths would be rounded away and the amount could
    // not come back.
    const int decimals = 4 + static_cast<int>(rng() % 14);  // 4..17 keeps 15 integer digits
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(Currency::FromRaw(raw), bcd, 32, decimals)) << raw;
    Currency back;
    ASSERT_TRUE(BCDToCurr(bcd, back)) << raw;
    ASSERT_EQ(back.value, raw) << decimals;
  }
}

}  // namespace
}  // namespace kt7
