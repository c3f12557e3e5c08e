/*
 * Fixes the text forms of numbers, currency, dates and times in both directions, along with a few
 * Windows-1252 text helpers. Format strings or named styles decide the shape, and a
 * TFormatSettings supplies the separators and the short date order; without one, US forms such as
 * 5/7/2008 are expected. The TryStrTo functions return false for bad text where the StrTo
 * functions throw EConvertError. Two tests depend on the current date or clock.
 */
#include "platform/core/format.h"

#include <gtest/gtest.h>

#include <ctime>
#include <utility>

#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

TEST(FormatFloat, SectionsPlaceholdersAndRounding) {
  // Semicolons split a format into sections for positive, negative and zero values. With a single
  // section a negative value gets a minus sign; with its own section it shows only what that
  // section writes, as in "(1,234.50)".
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", 0, "0.00"},
      {"0.00", 1.005, "1.01"},  // decimal rounding, not the binary value's
      {"0.00", -2.675, "-2.68"},
      {"#.##", 0.5, ".5"},
      {"0.##", 1, "1"},
      {"000", 7, "007"},
      {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
      {"#,##0.00;(#,##0.00);Zero", 0, "Zero"},
      {"0.00;-0.00;'nil'", -0.001, "nil"},  // rounds to zero: the zero section
      {"'$'#,##0", 1500, "$1,500"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0%", 42, "42%"},
      {"", 2.5, "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
}

TEST(FormatFloat, UsesTheSettingsSeparators) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  // In the format string "," and "." are fixed markers whatever the settings say; only the output
  // takes the other characters.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, fs), "1.234,50");
  EXPECT_EQ(FloatToStr(0.25, fs), "0,25");
  double v;
  EXPECT_TRUE(TryStrToFloat("3,75", v, fs));
  EXPECT_DOUBLE_EQ(v, 3.75);
  // The point is now the thousand separator, and parsing refuses it instead of skipping it.
  EXPECT_FALSE(TryStrToFloat("3.75", v, fs));
}

TEST(FloatToStr, GeneralFormatSwitchesToExponentAtTheEdges) {
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(-0.1), "-0.1");
  EXPECT_EQ(FloatToStr(0.00001), "0.00001");
  EXPECT_EQ(FloatToStr(0.000001), "1E-6");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(123456789012345.0), "123456789012345");
  // As a double this sum is 0.30000000000000004; the general format must round before that tail
  // appears.
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffCurrency, 15, 2), "$1,234.50");
  EXPECT_EQ(FloatToStrF(-1234.5, TFloatFormat::ffCurrency, 15, 2), "($1,234.50)");
  EXPECT_EQ(FloatToStrF(2.5, TFloatFormat::ffFixed, 15, 0), "3");
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffNumber, 15, 1), "1,234.5");
}

TEST(FormatCurr, IsExactOnTheIntegerCount) {
  // The count stands for 12345.6789 and is rounded only for display.
  EXPECT_EQ(FormatCurr("#,##0.00", Currency::FromRaw(123456789)), "12,345.68");
  EXPECT_EQ(FormatCurr("0.0000", Currency::FromRaw(-1)), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(15000)), "1.5");
  // The lowest count has no positive 64-bit counterpart, so simply negating it to format the
  // digits would overflow.
  EXPECT_EQ(CurrToStr(Currency::FromRaw(INT64_MIN)), "-922337203685477.5808");
  EXPECT_EQ(CurrToStrF(Currency::FromInt(-3), TFloatFormat::ffCurrency, 2), "($3.00)");
}

TEST(StrToNumbers, AcceptAndRefuse) {
  EXPECT_EQ(StrToInt(" 42"), 42);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt("$FF"), 255);
  int32_t i;
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  // Integers may have leading blanks but no trailing ones; StrToFloat below accepts both.
  EXPECT_FALSE(TryStrToInt("12 ", i));
  EXPECT_FALSE(TryStrToInt("", i));
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_DOUBLE_EQ(StrToFloat(" -1.5e3 "), -1500);
  EXPECT_THROW(StrToFloat("1,000"), EConvertError);
  EXPECT_EQ(StrToCurr("12.34567").value, 123457);
  // Text is rounded to the even neighbour on a tie: 0.00005 lies between counts 0 and 1 and gives
  // 0, while 0.00015 lies between 1 and 2 and gives 2. Currency::FromDouble differs, turning
  // 0.00005 into 1.
  EXPECT_EQ(StrToCurr("0.00005").value, 0);  // half to even
  EXPECT_EQ(StrToCurr("0.00015").value, 2);
  EXPECT_EQ(StrToCurr("-1.5").value, -15000);
  Currency c;
  EXPECT_FALSE(TryStrToCurr("1e20", c));
}

TEST(FormatDateTime, SpecifiersAndDefaults) {
  // Plain addition is right here because the day is positive; for days before the origin
  // CombineDateAndTime is needed.
  TDateTime d = EncodeDate(2008, 5, 7) + EncodeTime(14, 5, 9, 30);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", d), "2008-05-07 14:05:09.030");
  EXPECT_EQ(FormatDateTime("d/m/yy", d), "7/5/08");
  // After an hour, "mm" means minutes, while in "yyyy-mm-dd" it is the month. The AM/PM marker
  // also switches "h" to the twelve-hour clock, so 14 becomes 2 and, in the next check, hour 0
  // becomes 12.
  EXPECT_EQ(FormatDateTime("h:mm AM/PM", d), "2:05 PM");
  EXPECT_EQ(FormatDateTime("hh:mm a/p", EncodeTime(0, 15, 0, 0)), "12:15 a");
  EXPECT_EQ(FormatDateTime("dddd, mmmm d", d), "Wednesday, May 7");
  EXPECT_EQ(FormatDateTime("'day' d", d), "day 7");
  EXPECT_EQ(DateToStr(d), "5/7/2008");
  EXPECT_EQ(TimeToStr(d), "2:05:09 PM");
  EXPECT_EQ(DateTimeToStr(d), "5/7/2008 2:05:09 PM");
  // At exactly midnight the time is left out.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2008, 5, 7)), "5/7/2008");
  EXPECT_EQ(FormatDateTime("dddd", EncodeDate(2010, 1, 1)), "Friday");
}

TEST(StrToDate, FollowsTheShortDateOrderAndWindowsYears) {
  EXPECT_EQ(StrToDate("5/7/2008"), EncodeDate(2008, 5, 7));
  TFormatSettings dmy;
  dmy.ShortDateFormat = "dd/MM/yyyy";
  EXPECT_EQ(StrToDate("29/02/2000", dmy), EncodeDate(2000, 2, 29));
  TFormatSettings ymd;
  ymd.ShortDateFormat = "yyyy-MM-dd";
  ymd.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2011-12-31", ymd), EncodeDate(2011, 12, 31));
  // Two-digit years land within the 50 years before and after today.
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  // Ten years ahead lies inside the window: in 2024 the text is "1/1/34" and must be read as 2034,
  // not 1934.
  int yy = (y + 10) % 100;
  int year;
  DecodeDate(StrToDate("1/1/" + std::to_string(yy)), year, m, d);
  EXPECT_EQ(year, y + 10);
  // A date without a year takes the current one.
  DecodeDate(StrToDate("3/4"), year, m, d);
  EXPECT_EQ(year, y);
  for (const char* bad : {"2/30/2001", "13/1/2001", "1/1/2001x", "", "1/"}) {
    TDateTime out;
    EXPECT_FALSE(TryStrToDate(bad, out)) << bad;
  }
  try {
    StrToDate("31/31");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/31' is not a valid date");
  }
}

TEST(StrToTime, TwelveHourMarkersAndDateTimes) {
  EXPECT_EQ(StrToTime("12:15 AM"), EncodeTime(0, 15, 0, 0));
  EXPECT_EQ(StrToTime("12:15 PM"), EncodeTime(12, 15, 0, 0));
  EXPECT_EQ(StrToTime("3 pm"), EncodeTime(15, 0, 0, 0));
  // The part after the point is a fraction of a second, so ".5" is 500 milliseconds and not 5.
  EXPECT_EQ(StrToTime("23:59:59.5"), EncodeTime(23, 59, 59, 500));
  TDateTime t;
  EXPECT_FALSE(TryStrToTime("13:00 PM", t));
  // A lone hour is refused unless a marker follows, as in "3 pm" above.
  EXPECT_FALSE(TryStrToTime("7", t));
  EXPECT_EQ(StrToDateTime("5/7/2008 2:05 PM"), EncodeDate(2008, 5, 7) + EncodeTime(14, 5, 0, 0));
  EXPECT_THROW(StrToDateTime("5/7/2008 x"), EConvertError);
}

TEST(AnsiText, Cp1252CaseFolding) {
  EXPECT_EQ(AnsiUpperCase("abc\xE9\xFF\x9A"), "ABC\xC9\x9F\x8A");
  // 0xD7 is the multiplication sign, placed among the capital letters; adding 0x20 to it would
  // wrongly give 0xF7, the division sign.
  EXPECT_EQ(AnsiLowerCase("ABC\xC9\x9F\x8A\xD7"), "abc\xE9\xFF\x9A\xD7");
  EXPECT_TRUE(SameText("Caf\xE9", "CAF\xC9"));
  // Without case "a" comes before "b". The exact comparison below goes the other way, as "a" is
  // 0x61 and "B" is 0x42.
  EXPECT_LT(AnsiCompareText("apple", "Banana"), 0);
  EXPECT_GT(AnsiCompareStr("apple", "Banana"), 0);
  EXPECT_EQ(Trim("  x y \r\n"), "x y");
}

// Now() read over a change of second, between two full conversions of the
// clock: never before the first, never after the second, so that a second's
// date and time kept between calls are given up when the second changes.
// Runs for up to a second.
TEST(Now, LiesBetweenFullConversionsOfTheClockAcrossAChangeOfSecond) {
  // The reference for Now(): reads the clock and converts it from scratch on each call. A leap
  // second, 60, is cut to 59 because EncodeTime refuses 60.
  const auto full = [] {
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return std::pair{ts.tv_sec,
                     EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
                         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                                    static_cast<int>(ts.tv_nsec / 1000000))};
  };
  const std::time_t first_second = full().first;
  int changes = 0;
  for (std::time_t second = first_second; changes < 1;) {
    const TDateTime before = full().second;
    const TDateTime now = Now();
    const auto [after_second, after] = full();
    // Equality is allowed because all three readings can fall within the same millisecond.
    ASSERT_LE(before, now);
    ASSERT_LE(now, after);
    if (after_second != second) {
      second = after_second;
      ++changes;
    }
    ASSERT_LE(after_second - first_second, 3) << "the clock jumped";
  }
}

}  // namespace
}  // namespace kt7
