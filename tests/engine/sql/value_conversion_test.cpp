// Value conversions between the expression types: in place, clamped for
// constant folding, between nodes, and the readers of argument values.
#include "engine/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/support/canonical_text.h"
#include "engine/support/number_helpers.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// A conversion buffer as the callers give it: zero-filled, 1,024 bytes.
struct Buffer {
  // Conversion happens in place, so the array must hold the larger of the source and the target
  // value.
  uint8_t bytes[1024] = {};

  // Copies exactly sizeof(T) bytes, so the type of the argument has to match the source type named
  // in Convert; hence int16_t{-2} rather than -2.
  template <class T>
  explicit Buffer(T v) {
    std::memcpy(bytes, &v, sizeof(T));
  }
  // Without this overload the template would accept a literal as a pointer and copy its address.
  // The terminator is copied as well.
  explicit Buffer(const char* text) { std::memcpy(bytes, text, std::strlen(text) + 1); }
  Buffer() = default;

  template <class T>
  T As() const {
    return ReadValue<T>(bytes);
  }
  std::string Text() const { return reinterpret_cast<const char*>(bytes); }
  // The result overwrites the source, so a test that needs the same source again copies the Buffer
  // first.
  bool Convert(uint8_t from, uint16_t from_size, uint8_t to, uint16_t to_size, uint8_t scale = 0) {
    return ConvertFieldValue(from, from_size, 0, to, to_size, scale, bytes);
  }
};

Buffer Bcd(Currency value, int scale) {
  Buffer b;
  WriteBcdValue(b.bytes, value, scale);
  return b;
}

TEST(ValueConversionTest, TextsReadAsCanonicalValuesOrFail) {
  // Text sizes count the terminator: ten characters make 11.
  Buffer date("1999-12-31");
  EXPECT_TRUE(date.Convert(kExpTypeString, 11, kExpTypeDate, 4));
  // Days count from 0001-01-01 as day 1, which makes 1999-12-31 day 730119.
  EXPECT_EQ(date.As<int32_t>(), 730119);
  Buffer local_date("31/12/1999");
  EXPECT_FALSE(local_date.Convert(kExpTypeString, 11, kExpTypeDate, 4));

  Buffer truth("true");
  EXPECT_TRUE(truth.Convert(kExpTypeString, 5, kExpTypeBoolean, 2));
  EXPECT_EQ(truth.As<uint16_t>(), 1);
  Buffer yes("yes");
  EXPECT_FALSE(yes.Convert(kExpTypeString, 4, kExpTypeBoolean, 2));

  Buffer number("-70000");
  EXPECT_TRUE(number.Convert(kExpTypeString, 7, kExpTypeInteger, 4));
  EXPECT_EQ(number.As<int32_t>(), -70000);
  // 9000000000 is above the 32-bit limit of 2147483647, so the conversion fails instead of
  // wrapping; the 64-bit target below takes the same text.
  Buffer big("9000000000");
  EXPECT_FALSE(big.Convert(kExpTypeString, 11, kExpTypeInteger, 4));
  Buffer big64("9000000000");
  EXPECT_TRUE(big64.Convert(kExpTypeString, 11, kExpTypeLargeInt, 8));
  EXPECT_EQ(big64.As<int64_t>(), 9000000000);

  Buffer real("2.5");
  EXPECT_TRUE(real.Convert(kExpTypeString, 4, kExpTypeFloat, 8));
  EXPECT_EQ(real.As<double>(), 2.5);

  Buffer amount("12.345");
  EXPECT_TRUE(amount.Convert(kExpTypeString, 7, kExpTypeBcd, 34, 2));
  // Currency counts in units of 1/10000: 12.345 with two decimals rounds up to 12.35, which is
  // 123500.
  EXPECT_EQ(ReadBcdValue(amount.bytes).value, 123500);

  // Bytes take the characters, zero-padded to the source size.
  Buffer raw("ab");
  // This byte lies inside the source size of 5, so a plain copy of five bytes would carry it into
  // the result.
  raw.bytes[3] = 'x';  // left over beyond the text
  EXPECT_TRUE(raw.Convert(kExpTypeString, 5, kExpTypeBytes, 8));
  EXPECT_EQ(std::memcmp(raw.bytes, "ab\0\0\0\0\0\0", 8), 0);
}

TEST(ValueConversionTest, NumbersBetweenTheirTypes) {
  Buffer narrow(int32_t{70000});
  EXPECT_TRUE(narrow.Convert(kExpTypeInteger, 4, kExpTypeSmallInt, 2));
  // Integers narrow by dropping the high bits, and the call still reports success: 70000 - 65536 =
  // 4464.
  EXPECT_EQ(narrow.As<int16_t>(), 4464);

  Buffer widen(int16_t{-2});
  EXPECT_TRUE(widen.Convert(kExpTypeSmallInt, 2, kExpTypeLargeInt, 8));
  EXPECT_EQ(widen.As<int64_t>(), -2);

  Buffer word(uint16_t{65535});
  EXPECT_TRUE(word.Convert(kExpTypeWord, 2, kExpTypeInteger, 4));
  EXPECT_EQ(word.As<int32_t>(), 65535);

  Buffer to_bool(int32_t{-1});
  EXPECT_TRUE(to_bool.Convert(kExpTypeInteger, 4, kExpTypeBoolean, 2));
  // The low 16 bits of -1 are kept as they are; this conversion does not reduce a truth value to
  // 1.
  EXPECT_EQ(to_bool.As<uint16_t>(), 65535);

  // Fractions are cut toward zero, so 2.75 gives 2 and -2.75 gives -2, where rounding down would
  // give -3.
  Buffer up(2.75);
  EXPECT_TRUE(up.Convert(kExpTypeFloat, 8, kExpTypeInteger, 4));
  EXPECT_EQ(up.As<int32_t>(), 2);
  Buffer down(-2.75);
  EXPECT_TRUE(down.Convert(kExpTypeFloat, 8, kExpTypeInteger, 4));
  EXPECT_EQ(down.As<int32_t>(), -2);
  Buffer huge(1e300);
  EXPECT_FALSE(huge.Convert(kExpTypeFloat, 8, kExpTypeLargeInt, 8));
  Buffer nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(nan.Convert(kExpTypeFloat, 8, kExpTypeInteger, 4));

  // Through the currency value 12,346 (1.2346), then two decimals.
  Buffer to_bcd(1.23456);
  EXPECT_TRUE(to_bcd.Convert(kExpTypeFloat, 8, kExpTypeBcd, 34, 2));
  EXPECT_EQ(ReadBcdValue(to_bcd.bytes).value, 12300);
  // Scaled by 10000, a 64-bit currency ends near 9.2e14, far below 2^62, which is about 4.6e18.
  Buffer beyond(int64_t{1} << 62);
  EXPECT_FALSE(beyond.Convert(kExpTypeLargeInt, 8, kExpTypeBcd, 34, 2));

  Buffer from_bcd = Bcd(Currency::FromRaw(-27500), 4);
  EXPECT_TRUE(from_bcd.Convert(kExpTypeBcd, 34, kExpTypeInteger, 4));
  EXPECT_EQ(from_bcd.As<int32_t>(), -2);
  // A BCD takes the target's decimals.
  Buffer rescaled = Bcd(Currency::FromRaw(12350), 4);
  EXPECT_TRUE(rescaled.Convert(kExpTypeBcd, 34, kExpTypeBcd, 34, 2));
  EXPECT_EQ(ReadBcdValue(rescaled.bytes).value, 12400);
  // The low six bits of the second byte hold the number of decimals; the mask drops the two bits
  // above them.
  EXPECT_EQ(rescaled.bytes[1] & 0x3F, 2);

  Buffer bcd_text = Bcd(Currency::FromRaw(125000), 4);
  EXPECT_TRUE(bcd_text.Convert(kExpTypeBcd, 34, kExpTypeString, 20));
  // The expectation comes from CurrToStr, so the test fixes agreement with that function and not
  // one spelling of 12.5.
  EXPECT_EQ(bcd_text.Text(), CurrToStr(Currency::FromRaw(125000)));
}

TEST(ValueConversionTest, DatesTimesAndTexts) {
  Buffer time(int32_t{37800000});  // 10:30
  EXPECT_TRUE(time.Convert(kExpTypeTime, 4, kExpTypeTimestamp, 8));
  // A time without a date is placed on the current day. kDateDelta moves Date() to the day count
  // used by the date values.
  const double today = std::floor(Date()) + kDateDelta;
  EXPECT_EQ(time.As<double>(), today * 86400000.0 + 37800000);

  // A timestamp is the day number times 86400000 plus the milliseconds of the day; 10:30:05 is
  // 37805000.
  Buffer stamp(730119.0 * 86400000.0 + 37805000);  // 1999-12-31 10:30:05
  Buffer stamp_text = stamp;
  EXPECT_TRUE(stamp_text.Convert(kExpTypeTimestamp, 8, kExpTypeString, 40));
  EXPECT_EQ(stamp_text.Text(), "1999-12-31 10:30:05");
  Buffer stamp_date = stamp;
  EXPECT_TRUE(stamp_date.Convert(kExpTypeTimestamp, 8, kExpTypeDate, 4));
  EXPECT_EQ(stamp_date.As<int32_t>(), 730119);
  EXPECT_TRUE(stamp.Convert(kExpTypeTimestamp, 8, kExpTypeTime, 4));
  EXPECT_EQ(stamp.As<int32_t>(), 37805000);

  Buffer date(int32_t{730119});
  EXPECT_TRUE(date.Convert(kExpTypeDate, 4, kExpTypeString, 11));
  EXPECT_EQ(date.Text(), "1999-12-31");

  Buffer cut("abcdefghi");
  // The target size of 6 includes the terminator, so five characters remain, and cutting still
  // counts as success.
  EXPECT_TRUE(cut.Convert(kExpTypeString, 10, kExpTypeString, 6));
  EXPECT_EQ(cut.Text(), "abcde");

  Buffer no_rule(int32_t{5});
  // A pair of types without a rule fails and also clears the value, so the 5 is gone afterwards.
  EXPECT_FALSE(no_rule.Convert(kExpTypeInteger, 4, kExpTypeDate, 4));
  EXPECT_EQ(no_rule.As<int32_t>(), 0);
}

TEST(ValueConversionTest, ClampedConversionsSetTheOverflowFlag) {
  struct ClampCase {
    uint8_t from;
    Buffer source;
    uint8_t to;
    int64_t expected;
    bool overflow;
  };
  // A SmallInt of -1 becomes the Word 65535 with no overflow, the two being equally wide, while an
  // Integer of -1 is clamped to 0 and flagged.
  const ClampCase cases[] = {
      {kExpTypeInteger, Buffer(int32_t{70000}), kExpTypeSmallInt, 32767, true},
      {kExpTypeInteger, Buffer(int32_t{-70000}), kExpTypeSmallInt, -32768, true},
      {kExpTypeSmallInt, Buffer(int16_t{-1}), kExpTypeWord, 65535, false},
      {kExpTypeInteger, Buffer(int32_t{-1}), kExpTypeWord, 0, true},
      {kExpTypeLargeInt, Buffer(int64_t{5000000000}), kExpTypeInteger, INT32_MAX, true},
      {kExpTypeFloat, Buffer(2.9), kExpTypeInteger, 2, false},
      {kExpTypeFloat, Buffer(1e30), kExpTypeLargeInt, INT64_MAX, true},
      {kExpTypeInteger, Buffer(int32_t{7}), kExpTypeBoolean, 1, false},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.to));
    Buffer target;
    // Starts as the opposite of the expected flag, so a call that never writes it fails in both
    // directions.
    bool overflow = !c.overflow;
    ConvertValueClamped(c.from, c.source.bytes, c.to, 0, target.bytes, overflow);
    EXPECT_EQ(overflow, c.overflow);
    // Each target is read back at its own width and sign; -32768 read as a Word would come out as
    // 32768.
    switch (c.to) {
      case kExpTypeSmallInt:
        EXPECT_EQ(target.As<int16_t>(), c.expected);
        break;
      case kExpTypeWord:
      case kExpTypeBoolean:
        EXPECT_EQ(target.As<uint16_t>(), c.expected);
        break;
      case kExpTypeInteger:
        EXPECT_EQ(target.As<int32_t>(), c.expected);
        break;
      default:
        EXPECT_EQ(target.As<int64_t>(), c.expected);
        break;
    }
  }
  Buffer target;
  bool overflow = true;
  ConvertValueClamped(kExpTypeFloat, Buffer(1.235).bytes, kExpTypeBcd, 2, target.bytes, overflow);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(ReadBcdValue(target.bytes).value, 12400);
  // Here a pair without a rule leaves the target alone, unlike ConvertFieldValue, which zeroes it.
  Buffer untouched(int32_t{99});
  ConvertValueClamped(kExpTypeTime, Buffer(int32_t{5}).bytes, kExpTypeSmallInt, 0, untouched.bytes,
                      overflow);
  EXPECT_EQ(untouched.As<int32_t>(), 99);
}

TExpTokenPtr Node(uint8_t type, int32_t size) {
  auto n = std::make_unique<TExpToken>();
  n->DataType = type;
  n->SetDataSize(size);
  return n;
}

TEST(ValueConversionTest, AssignConvertedValueKeepsTheTargetsType) {
  TExpTokenPtr target = Node(kExpTypeBoolean, 2);
  TExpTokenPtr source = Node(kExpTypeInteger, 4);
  source->SetValueAs<int32_t>(-1);
  AssignConvertedValue(*target, *source);
  EXPECT_EQ(target->IsNull, 0);
  // The same -1 that ConvertFieldValue turns into 65535 arrives as 1 when assigned between nodes.
  EXPECT_EQ(target->GetValueAs<uint16_t>(), 1);

  TExpTokenPtr text = Node(kExpTypeString, 6);
  TExpTokenPtr longer = Node(kExpTypeString, 10);
  std::memcpy(longer->ValueData(), "abcdefghi", 10);
  AssignConvertedValue(*text, *longer);
  EXPECT_STREQ(text->ValueText(), "abcde");

  TExpTokenPtr bad = Node(kExpTypeDate, 4);
  TExpTokenPtr words = Node(kExpTypeString, 10);
  std::memcpy(words->ValueData(), "not a day", 10);
  // The old value of 5 makes the check for 0 meaningful: text that is no date must set NULL and
  // also clear what was there.
  bad->SetValueAs<int32_t>(5);
  AssignConvertedValue(*bad, *words);
  EXPECT_EQ(bad->IsNull, 1);
  EXPECT_EQ(bad->GetValueAs<int32_t>(), 0);

  TExpTokenPtr memo = Node(kExpTypeBlob, 50);
  TExpTokenPtr null = Node(kExpTypeString, 5);
  null->IsNull = 1;
  memo->ValueData()[0] = 'x';
  AssignConvertedValue(*memo, *null);
  EXPECT_EQ(memo->IsNull, 1);
  // Assigning NULL shrinks the blob from 50 bytes to a single zero byte, which replaces the 'x'
  // set above.
  EXPECT_EQ(memo->DataSize, 1);
  EXPECT_EQ(memo->ValueData()[0], 0);

  // A string longer than a field's 512 characters converts whole.
  TExpTokenPtr wide = Node(kExpTypeString, 2001);
  TExpTokenPtr source_text = Node(kExpTypeString, 2001);
  std::memset(source_text->ValueData(), 'q', 2000);
  AssignConvertedValue(*wide, *source_text);
  EXPECT_EQ(std::strlen(wide->ValueText()), 2000u);
}

TEST(ValueConversionTest, ArgumentReadersTakeOnlyTheirTypes) {
  // A float is not an integer argument: the reader returns 0, not 3.
  EXPECT_EQ(TokenValueAsInteger(kExpTypeFloat, Buffer(3.9).bytes), 0);
  // Only the low 32 bits of a LargeInt are read, so 2^32 + 5 gives 5.
  EXPECT_EQ(TokenValueAsInteger(kExpTypeLargeInt, Buffer((int64_t{1} << 32) + 5).bytes), 5);
  EXPECT_EQ(TokenValueAsInteger(kExpTypeWord, Buffer(uint16_t{65535}).bytes), 65535);
  EXPECT_EQ(TokenValueAsFloat(kExpTypeBcd, Bcd(Currency::FromRaw(12500), 4).bytes), 1.25L);
  EXPECT_EQ(TokenValueAsFloat(kExpTypeDate, Buffer(int32_t{5}).bytes), 0);
  EXPECT_EQ(NormalizeBoolean(7), 1);
  EXPECT_EQ(CompareSign(-9), -1);
}

TEST(ValueConversionTest, DecimalFloatsCountAsTheirAmounts) {
  // The double nearest to 1.1 lies slightly above it, so plain multiplication need not give
  // exactly 11000; the function does.
  EXPECT_EQ(FloatAsCurrencyUnits(1.1), 11000.0L);
  EXPECT_EQ(FloatAsCurrencyUnits(-10.25), -102500.0L);
  // Further decimals are not rounded away: 1.23456 stays between two whole units, near 12345.6.
  EXPECT_GT(FloatAsCurrencyUnits(1.23456), 12345.0L);
  EXPECT_LT(FloatAsCurrencyUnits(1.23456), 12346.0L);
  // The map keeps the order of neighbouring floats.
  EXPECT_LT(FloatAsCurrencyUnits(1.1), FloatAsCurrencyUnits(std::nextafter(1.1, 2.0)));
  // Together with the check above, this shows that neither neighbour of 1.1 is pulled onto 11000.
  EXPECT_GT(FloatAsCurrencyUnits(1.1), FloatAsCurrencyUnits(std::nextafter(1.1, 0.0)));
}

}  // namespace
}  // namespace kt7
