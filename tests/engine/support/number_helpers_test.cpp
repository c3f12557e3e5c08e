/*
 * Checks the number helpers against tables of inputs and expected results: rounding and
 * truncation, integer powers, decimal records, number texts, and buffers converted in place
 * between text and stored numbers. The tests share a fixture that puts the global format settings
 * back, because one of them changes the decimal separator. Currency cases are written and compared
 * as raw integers, so no floating point error can hide a wrong last digit. The table loops stream
 * the input into the failure text, which is how a failing row is identified.
 */
#include "engine/support/number_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Keeps a copy of the global FormatSettings around each test. SeparatorTexts sets the decimal
// separator to a comma; without the restore, tests that run later in the same process would read
// and write numbers with it.
class NumberHelpers : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FormatSettings; }
  void TearDown() override { FormatSettings = saved_; }

 private:
  TFormatSettings saved_;
};

// Takes the raw count of ten-thousandths: C(12350) is 1.235 and C(-10000) is -1.
Currency C(int64_t raw) {
  return Currency::FromRaw(raw);
}

TEST_F(NumberHelpers, RoundsFloatsHalfAwayFromZero) {
  struct Case {
    int decimals;
    double in, out;
  } cases[] =
      {
          {0, 2.5, 3},      {0, -2.5, -3},      {0, 2.4999, 2},
          {1, 1.25, 1.3},   {2, 3.14159, 3.14}, {2, -3.145001, -3.15},
          {1, -0.25, -0.3}, {0, 0, 0},          {-3, 2.5, 3},  // a negative count acts as 0
      };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(RoundFloatDecimals(c.decimals, c.in), c.out) << c.decimals << " " << c.in;
  // A count above 20 acts as 20. The comparison is exact, not within a tolerance, because both
  // calls must go through the same scaling.
  EXPECT_EQ(RoundFloatDecimals(25, 0.123456789), RoundFloatDecimals(20, 0.123456789));
}

TEST_F(NumberHelpers, TruncatesFloatsTowardZero) {
  struct Case {
    int decimals;
    double in, out;
  } cases[] = {
      {2, 3.149, 3.14},
      {2, -3.149, -3.14},
      {0, -2.7, -2},
      {0, 2.7, 2},
      {1, 0, 0},
      // Many decimals of a large value: the scaled value is beyond 64 bits,
      // and the value comes back whole instead of overflowing.
      {20, 123456.789, 123456.789},
      {0, 1e300, 1e300},
      {25, -98765.4321, -98765.4321},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(TruncateFloatDecimals(c.decimals, c.in), c.out) << c.decimals << " " << c.in;
  // The integer part drops the fraction toward zero; a floor would give -8 here.
  EXPECT_DOUBLE_EQ(FloatIntegerPart(-7.9), -7);
}

// One row drives both helpers, so the two results can be compared side by side. With 0 decimals,
// 25000 (2.5) rounds to 30000 and truncates to 20000; the negative rows mirror this, as halves go
// away from zero.
TEST_F(NumberHelpers, RoundsAndTruncatesCurrency) {
  struct Case {
    int decimals;
    int64_t in, rounded, truncated;
  } cases[] = {
      {2, 12350, 12400, 12300},  // 1.235 -> 1.24 / 1.23
      {2, -12350, -12400, -12300},
      {2, 12349, 12300, 12300},
      {0, 25000, 30000, 20000},
      {0, -25000, -30000, -20000},
      {3, 12345, 12350, 12340},
      {9, 12345, 12345, 12345},  // more than 4 decimals act as 4
      {-1, 15000, 20000, 10000},
      {0, 0, 0, 0},
      // At the ends of the range rounding away cannot grow the value.
      {0, INT64_MAX, INT64_MAX - 5807, INT64_MAX - 5807},
      {0, INT64_MIN, INT64_MIN + 5808, INT64_MIN + 5808},
  };
  // In the row for INT64_MAX the value is 922337203685477.5807. Rounding up would need raw
  // 9223372036854780000, which 64 bits cannot hold, so the expected result is the truncated
  // 9223372036854770000, that is INT64_MAX - 5807.
  for (const auto& c : cases) {
    EXPECT_EQ(RoundCurrencyDecimals(c.decimals, C(c.in)).value, c.rounded)
        << c.decimals << " " << c.in;
    EXPECT_EQ(TruncateCurrencyDecimals(c.decimals, C(c.in)).value, c.truncated)
        << c.decimals << " " << c.in;
  }
  EXPECT_EQ(CurrencyIntegerPart(C(-79999)).value, -70000);
}

TEST_F(NumberHelpers, Powers) {
  EXPECT_EQ(FloatPower(2, 10), 1024);
  EXPECT_EQ(FloatPower(2, -2), 0.25);
  EXPECT_EQ(FloatPower(-3, 3), -27);
  EXPECT_EQ(FloatPower(7.5, 0), 1);
  // Two billion multiplications would make the test crawl, so this row also relies on the power
  // being found without a full loop.
  EXPECT_EQ(FloatPower(1, 2000000000), 1);

  // 1.5 squared is 2.25, raw 22500: the product of two raw values must be scaled back by 10000
  // once.
  EXPECT_EQ(CurrencyPower(C(15000), 2).value, 22500);
  // Each product is rounded: 1.0001^2 = 1.00020001 -> 1.0002, then 1.00030002 -> 1.0003.
  EXPECT_EQ(CurrencyPower(C(10001), 3).value, 10003);
  // A negative exponent gives the reciprocal: 0.5 to the power -2 is 4.
  EXPECT_EQ(CurrencyPower(C(5000), -2).value, 40000);
  EXPECT_EQ(CurrencyPower(C(-10000), 1000001).value, -10000);  // ends early, keeps the sign
  EXPECT_EQ(CurrencyPower(C(-10000), 1000000).value, 10000);
  // 0.9999 to a huge power: from 0.5 on every rounded product is 0.5 again,
  // and the loop ends there instead of running two billion times.
  EXPECT_EQ(CurrencyPower(C(9999), 2000000000).value, 5000);
  EXPECT_EQ(CurrencyPower(C(123), 0).value, 10000);
  // The base is 10^10, so its square 10^20 lies far beyond the currency limit of about 9.2 *
  // 10^14. Overflow raises an exception instead of wrapping; so does a zero base with a negative
  // exponent, which would divide by zero.
  EXPECT_THROW(CurrencyPower(C(100000000000000), 2), Exception);
  EXPECT_THROW(CurrencyPower(C(0), -1), Exception);
}

TEST_F(NumberHelpers, BcdValues) {
  TBcd bcd;
  ASSERT_TRUE(CurrencyToBCDValue(2, bcd, C(12350)));
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.SignSpecialPlaces, 2);
  EXPECT_EQ(BCDValueToCurrency(bcd).value, 12400);  // 1.235 stored with 2 decimals is 1.24
  // The smallest currency has no positive counterpart in 64 bits, so a plain negation on the way
  // in or out would break this round trip. Its 15 integer digits and 6 decimals fit the 32 digits.
  ASSERT_TRUE(CurrencyToBCDValue(6, bcd, C(INT64_MIN)));
  EXPECT_EQ(BCDValueToCurrency(bcd).value, INT64_MIN);
  EXPECT_EQ(BCDValueToCurrency(TBcd()).value, 0);

  // 32 digits cannot hold 15 integer digits and 18 decimals.
  EXPECT_FALSE(CurrencyToBCDValue(18, bcd, C(INT64_MAX)));
  // A refused value leaves a well-formed zero in the record, not the digits of the INT64_MIN
  // stored before.
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(BCDValueToCurrency(bcd).value, 0);
  EXPECT_FALSE(CurrencyToBCDValue(33, bcd, C(1)));

  // Both halves of 0xFF are 15, which is no decimal digit. Such a record reads as zero instead of
  // as a made-up number.
  TBcd corrupt;
  corrupt.Precision = 4;
  corrupt.Fraction[0] = 0xFF;
  EXPECT_EQ(BCDValueToCurrency(corrupt).value, 0);
}

// The last decimal digit of the input is the number of decimals and the rest is the number: 12342
// is 1234 with 2 decimals, 12.34, raw 123400. Digits beyond the fourth decimal are rounded, halves
// away from zero: 55 is 5 with 5 decimals, 0.00005, half a raw unit, and becomes 1, while 15 is a
// tenth of a unit and becomes 0.
TEST_F(NumberHelpers, ScaledDecimals) {
  struct Case {
    int64_t in, raw;
  } cases[] = {
      {12342, 123400},
      {-12342, -123400},
      {50, 50000},
      {4, 0},
      {1234567, 123},
      {15, 0},
      {55, 1},
      {-55, -1},
      {12344, 1234},
      {INT64_MAX - 7, INT64_MAX},  // saturates
      {INT64_MIN + 8, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaledDecimalToCurrency(c.in).value, c.raw) << c.in;
}

TEST_F(NumberHelpers, BitsAndExtremes) {
  int32_t v = 0;
  // Bit 31 is the sign bit of the int32_t, so the result is compared as unsigned.
  SetBitInInteger(v, 31, true);
  SetBitInInteger(v, 0, true);
  EXPECT_EQ(static_cast<uint32_t>(v), 0x80000001u);
  EXPECT_TRUE(IsBitSetInInteger(v, 31));
  EXPECT_FALSE(IsBitSetInInteger(v, 30));
  SetBitInInteger(v, 31, false);
  EXPECT_EQ(v, 1);
  SetBitInInteger(v, 32, true);  // no such bit
  SetBitInInteger(v, -1, true);
  EXPECT_EQ(v, 1);
  // All 32 bits of -1 are set, so an index that wrapped from 32 to 0 would answer true.
  EXPECT_FALSE(IsBitSetInInteger(-1, 32));

  // Read as a signed 16-bit value, 0xFFFF would be -1 and lose against 1; likewise 200 would be a
  // negative signed byte in the next line.
  EXPECT_EQ(MaxWord(0xFFFF, 1), 0xFFFF);  // unsigned
  EXPECT_EQ(MaxByte(200, 100), 200);
  EXPECT_EQ(MinSmallInt(-1, 1), -1);
  EXPECT_EQ(MaxLargeInt(INT64_MIN, -1), -1);
  EXPECT_EQ(MinCurrency(C(-1), C(1)).value, -1);
}

// Each text is put to four range checks that do not imply one another: 32768 fits an unsigned word
// but not a signed small integer, and -1 the reverse. The rows sit on the limits and one step past
// them.
TEST_F(NumberHelpers, IntegerTexts) {
  struct Case {
    const char* text;
    bool word, small, integer, large;
  } cases[] = {
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"-1", false, true, true, true},
      {"-32768", false, true, true, true},
      {"32768", true, false, true, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", false, false, true, true},
      {"9223372036854775807", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"", false, false, false, false},
      {"12a", false, false, false, false},
      {"1.0", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWordText(c.text), c.word) << c.text;
    EXPECT_EQ(IsSmallIntText(c.text), c.small) << c.text;
    EXPECT_EQ(IsIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(IsLargeIntText(c.text), c.large) << c.text;
  }
  EXPECT_TRUE(IsCanonicalBooleanText("TRUE"));
  EXPECT_FALSE(IsCanonicalBooleanText("yes"));
  EXPECT_TRUE(IsCanonicalFloatText("-1.5E3"));
  EXPECT_FALSE(IsCanonicalFloatText("1.5.3"));
  EXPECT_TRUE(IsCanonicalCurrencyText("12.3456"));
  // The text is a well-formed float, but its value is beyond the currency range.
  EXPECT_FALSE(IsCanonicalCurrencyText("1e30"));
}

TEST_F(NumberHelpers, SeparatorTexts) {
  // The global separator differs from the one passed in, which shows that output follows the
  // argument and not the setting.
  FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ(FloatToSeparatorText(1.5, ';'), "1;5");
  EXPECT_EQ(FloatToSeparatorText(-1.5, '.'), "-1.5");
  EXPECT_EQ(CurrencyToSeparatorText(C(-125000), '.'), "-12.5");
  EXPECT_EQ(SeparatorTextToFloat("1;5", ';'), 1.5);
  EXPECT_EQ(SeparatorTextToFloat("1,5", ';'), 1.5);  // the user's own separator reads too
  EXPECT_EQ(SeparatorTextToCurrency("-12;3456", ';').value, -123456);
  // Caught by hand because the message matters too: it must quote the text as the caller gave it.
  // The point is neither the passed separator nor the global one, so the text is refused.
  try {
    SeparatorTextToFloat("1.5", ';');
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'1.5' is not a valid floating point value");
  }
  EXPECT_THROW(SeparatorTextToCurrency("abc", ';'), EConvertError);
}

constexpr int kFloat = 7, kBcd = 8;

TEST_F(NumberHelpers, StoredNumbersAndText) {
  // The same buffer holds the text before the call and the binary value after it, so it must be
  // large enough for both forms. Values are copied out with memcpy because a char array need not
  // be aligned for a double.
  char buffer[64] = "3;25";
  ASSERT_TRUE(TextToStoredNumber(buffer, kFloat, 0, ';'));
  double value;
  std::memcpy(&value, buffer, sizeof value);
  EXPECT_EQ(value, 3.25);
  ASSERT_TRUE(StoredNumberToText(buffer, sizeof buffer, kFloat, ';'));
  EXPECT_STREQ(buffer, "3;25");

  std::strcpy(buffer, "-12;345");
  ASSERT_TRUE(TextToStoredNumber(buffer, kBcd, 2, ';'));
  TBcd bcd;
  std::memcpy(&bcd, buffer, sizeof bcd);
  // The high bit 0x80 is the sign and the low bits hold the count of decimals, here 2.
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
  EXPECT_EQ(BCDValueToCurrency(bcd).value, -123500);  // two decimals, half away from zero
  ASSERT_TRUE(StoredNumberToText(buffer, sizeof buffer, kBcd, ';'));
  EXPECT_STREQ(buffer, "-12;35");

  // The trailing letter makes the text invalid. The buffer then holds a stored zero, not the old
  // text, whose bytes would otherwise be read as a number.
  std::strcpy(buffer, "12,5x");
  EXPECT_FALSE(TextToStoredNumber(buffer, kFloat, 0, ','));
  std::memcpy(&value, buffer, sizeof value);
  EXPECT_EQ(value, 0);
  std::strcpy(buffer, "1e30");  // beyond currency
  EXPECT_FALSE(TextToStoredNumber(buffer, kBcd, 2, '.'));
  std::memcpy(&bcd, buffer, sizeof bcd);
  EXPECT_EQ(bcd.Precision, 0);

  std::strcpy(buffer, "untouched");
  // A type code other than the two number types counts as success and leaves the buffer alone, in
  // both directions.
  EXPECT_TRUE(TextToStoredNumber(buffer, 6, 0, '.'));
  EXPECT_TRUE(StoredNumberToText(buffer, sizeof buffer, 6, '.'));
  EXPECT_STREQ(buffer, "untouched");

  // A text that does not fit the buffer is not written past it.
  value = -1234.5;  // "-1234.5" needs 8 bytes with its terminator
  char small[8];
  std::memcpy(small, &value, sizeof value);
  // With a stated size of 7 the terminator has no room. The result is an empty text: the first
  // byte becomes zero and the other seven keep the bytes of the double.
  EXPECT_FALSE(StoredNumberToText(small, 7, kFloat, '.'));
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(std::memcmp(small + 1, reinterpret_cast<const char*>(&value) + 1, 7), 0);
}

// An exact half goes to the even neighbour, unlike in the currency rounding above: 5/2 = 2.5 gives
// 2 and 7/2 = 3.5 gives 4. Other quotients go to the nearest integer, 11/3 to 4, and the sign does
// not change the choice.
TEST_F(NumberHelpers, CurrencyDivisionRoundsHalfToEven) {
  struct Case {
    int64_t value, n, expected;
  };
  for (const Case& c : {Case{5, 2, 2}, Case{7, 2, 4}, Case{-5, 2, -2}, Case{-7, 2, -4},
                        Case{10, 3, 3}, Case{11, 3, 4}, Case{-11, 3, -4}, Case{0, 7, 0}}) {
    EXPECT_EQ(DivideRoundHalfEven(c.value, c.n), c.expected) << c.value << " / " << c.n;
  }
}

}  // namespace
}  // namespace kt7
