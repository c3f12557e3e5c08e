/*
 * Checks that values are written to and read from a fixed text form that does not follow the
 * user's regional settings. Most tests first switch the global FormatSettings to deliberately
 * different values, and the fixture puts them back. Reading is tested in pairs: a Try function
 * that returns false and a throwing one whose message quotes the text. A random round trip then
 * ties writers and readers together, and the last tests cover the error and memory helpers.
 */
#include "engine/support/canonical_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Every test may change the user's settings; they come back afterwards.
class CanonicalText : public ::testing::Test {
 protected:
  // FormatSettings is global, so a change left behind would reach later tests. GoogleTest calls
  // TearDown even after a failed ASSERT, so the restore still happens.
  void SetUp() override { saved_ = FormatSettings; }
  void TearDown() override { FormatSettings = saved_; }

  // A user whose regional settings differ in every way from the canonical forms.
  static void UseGermanStyleSettings() {
    // Comma and point swap roles here, so a writer that consulted the settings would give "1,5"
    // for 1.5 or "01:05 nachm." for 13:05.
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    FormatSettings.DateSeparator = '.';
    FormatSettings.ShortDateFormat = "dd.MM.yyyy";
    FormatSettings.TimeAMString = "vorm.";
    FormatSettings.TimePMString = "nachm.";
  }

 private:
  TFormatSettings saved_;
};

// Takes a plain function pointer, so only lambdas without captures fit. A missing exception yields
// "(no error)", which then fails the comparison with the expected message; other exception types
// pass through to the test framework.
std::string ConvertErrorText(void (*read)()) {
  try {
    read();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

TDateTime At(int h, int n, int s, int ms) {
  return EncodeTime(h, n, s, ms);
}

TEST_F(CanonicalText, WritesDatesTimesAndTimestamps) {
  UseGermanStyleSettings();  // must change nothing
  EXPECT_EQ(DateToCanonicalText(EncodeDate(2008, 3, 1)), "2008-03-01");
  EXPECT_EQ(DateToCanonicalText(EncodeDate(800, 1, 1)), "0800-01-01");
  EXPECT_EQ(DateToCanonicalText(EncodeDate(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(DateToCanonicalText(EncodeDate(9999, 12, 31)), "9999-12-31");

  // Hours are padded to two digits, and midnight and noon both become 12 in the short clock.
  // Seconds are left out only when seconds and milliseconds are both zero.
  struct Case {
    TDateTime time;
    const char* h24;
    const char* h12;
  } cases[] = {
      {At(13, 5, 0, 0), "13:05", "01:05 PM"},
      {At(0, 30, 0, 0), "00:30", "12:30 AM"},
      {At(12, 0, 0, 0), "12:00", "12:00 PM"},
      {At(11, 59, 0, 0), "11:59", "11:59 AM"},
      {At(13, 5, 7, 250), "13:05:07.250", "01:05:07.250 PM"},
      {At(10, 30, 5, 5), "10:30:05.5", "10:30:05.5 AM"},  // milliseconds as a plain number
      {At(10, 30, 5, 0), "10:30:05", "10:30:05 AM"},
      {At(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
      // Seconds are written when milliseconds are, so they survive the text.
      {At(13, 5, 0, 250), "13:05:00.250", "01:05:00.250 PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeToCanonicalText(true, c.time), c.h24);
    EXPECT_EQ(TimeToCanonicalText(false, c.time), c.h12);
  }
  // Plain addition is right here because the date lies after day 0; earlier dates need
  // CombineDateAndTime.
  const TDateTime stamp = EncodeDate(2008, 5, 1) + At(22, 30, 0, 0);
  EXPECT_EQ(DateTimeToCanonicalText(true, stamp), "2008-05-01 22:30");
  EXPECT_EQ(DateTimeToCanonicalText(false, stamp), "2008-05-01 10:30 PM");
  EXPECT_EQ(DateTimeToCanonicalText(true, EncodeDate(2008, 5, 1)), "2008-05-01 00:00");
}

TEST_F(CanonicalText, ReadsTimes) {
  UseGermanStyleSettings();
  // Parts may have one digit, the marker may come first or last in either case, and outer blanks
  // are ignored. The part after the point is a count, so "05.5" is 5 seconds and 5 milliseconds,
  // not five and a half seconds.
  struct Case {
    const char* text;
    int h, n, s, ms;
  } cases[] = {
      {"1:5", 1, 5, 0, 0},          {"12:00 AM", 0, 0, 0, 0},          {"12:30 pm", 12, 30, 0, 0},
      {"12:15 PM", 12, 15, 0, 0},   {"01:05 PM", 13, 5, 0, 0},         {"11:59 pm", 23, 59, 0, 0},
      {"10:30:05.5", 10, 30, 5, 5}, {"13:05:07.250", 13, 5, 7, 250},   {"  10:30  ", 10, 30, 0, 0},
      {"AM 9:00", 9, 0, 0, 0},      {"23:59:59.999", 23, 59, 59, 999},
  };
  for (const auto& c : cases) {
    TDateTime value;
    ASSERT_TRUE(TryCanonicalTextToTime(c.text, value)) << c.text;
    EXPECT_EQ(value, At(c.h, c.n, c.s, c.ms)) << c.text;
    EXPECT_EQ(CanonicalTextToTime(c.text), value);
  }
  // Each text breaks one rule, such as an hour of 25, missing minutes, a minute of 60,
  // milliseconds above 999, a sign or an unknown marker.
  for (const char* bad :
       {"25:00", "10", "10:60", "ab:cd", "10:30:05.1000", "", "10:30:61", "-1:30", "10:30 XM"}) {
    TDateTime value;
    EXPECT_FALSE(TryCanonicalTextToTime(bad, value)) << bad;
    try {
      CanonicalTextToTime(bad);
      // Reached only if no exception was thrown; without it a reader that accepted the text would
      // pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid time");
    }
  }
}

TEST_F(CanonicalText, ReadsDatesAndTimestamps) {
  UseGermanStyleSettings();
  EXPECT_EQ(CanonicalTextToDate("2008-03-01"), EncodeDate(2008, 3, 1));
  EXPECT_EQ(CanonicalTextToDate("800-1-1"), EncodeDate(800, 1, 1));
  EXPECT_EQ(CanonicalTextToDateTime("2008-05-01 10:30"), EncodeDate(2008, 5, 1) + At(10, 30, 0, 0));
  EXPECT_EQ(CanonicalTextToDateTime("2008-05-01 01:05 PM"),
            EncodeDate(2008, 5, 1) + At(13, 5, 0, 0));
  EXPECT_EQ(CanonicalTextToDateTime("10:30"), At(10, 30, 0, 0));  // a time alone on day 0
  EXPECT_EQ(CanonicalTextToDateTime("2008-05-01"), EncodeDate(2008, 5, 1));
  // Before 30 December 1899 the time of day is the absolute fraction.
  EXPECT_EQ(CanonicalTextToDateTime("1899-12-29 06:00"), -1.25);

  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToDate("2008-02-30"); }),
            "'2008-02-30' is not a valid date");
  // The timestamp reader quotes the whole text and speaks of a date and time, even when only one
  // half is bad, as in the next two checks.
  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToDateTime("2008-05-01 x"); }),
            "'2008-05-01 x' is not a valid date and time");
  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToDateTime("2008-02-30 10:00"); }),
            "'2008-02-30 10:00' is not a valid date and time");
  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToDateTime("25:00"); }),
            "'25:00' is not a valid date and time");
  // Covers wrong separators and order, a missing or extra part, letters, and years outside 1 to
  // 9999.
  for (const char* bad : {"01.05.2008", "2008/05/01", "2008-05", "2008-xx-01", "0-01-01", "",
                          "2008-05-01-02", "10000-01-01"}) {
    TDateTime value;
    EXPECT_FALSE(TryCanonicalTextToDate(bad, value)) << bad;
    EXPECT_THROW(CanonicalTextToDate(bad), EConvertError) << bad;
  }
}

TEST_F(CanonicalText, RandomValuesRoundTripInEveryForm) {
  UseGermanStyleSettings();
  // The fixed seed repeats the same values on each run with the same library, so a failure can be
  // reproduced.
  std::mt19937 rng(4104);
  std::uniform_int_distribution<int> year(1, 9999), month(1, 12), day(1, 31), hour(0, 23),
      minute(0, 59), msec(0, 999), coin(0, 3);
  for (int i = 0; i < 20000; ++i) {
    // Days past the end of the month are pulled back: a draw of 31 for February 2008 becomes 29.
    // EncodeDate thus gets only real dates.
    const int y = year(rng), m = month(rng), d = std::min(day(rng), DaysInMonth(y, m));
    // Zero seconds and milliseconds often, since they change the written form.
    const int s = coin(rng) == 0 ? 0 : minute(rng);
    // Roughly one value in fifteen has both parts zero and so takes the short form without
    // seconds.
    const int ms = coin(rng) == 0 ? 0 : msec(rng);
    const TDateTime date = EncodeDate(y, m, d);
    const TDateTime time = EncodeTime(hour(rng), minute(rng), s, ms);
    // Many of these years lie before 1900, where adding the time to a negative day number would
    // give the wrong moment.
    const TDateTime stamp = CombineDateAndTime(date, time);
    // Equality is exact, with no tolerance, so reading must rebuild the very same floating-point
    // value.
    ASSERT_EQ(CanonicalTextToDate(DateToCanonicalText(date)), date);
    for (bool h24 : {true, false}) {
      ASSERT_EQ(CanonicalTextToTime(TimeToCanonicalText(h24, time)), time)
          << TimeToCanonicalText(h24, time);
      ASSERT_EQ(CanonicalTextToDateTime(DateTimeToCanonicalText(h24, stamp)), stamp)
          << DateTimeToCanonicalText(h24, stamp);
    }
  }
}

TEST_F(CanonicalText, Booleans) {
  EXPECT_EQ(BooleanToCanonicalText(true), "True");
  EXPECT_EQ(BooleanToCanonicalText(false), "False");
  for (const char* text : {"true", "TRUE", "True", "tRuE"})
    EXPECT_EQ(CanonicalTextToBoolean(text), 1);
  for (const char* text : {"false", "FALSE", "False"}) EXPECT_EQ(CanonicalTextToBoolean(text), 0);
  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToBoolean("yes"); }),
            "'yes' is not a valid boolean");
  // Unlike times, booleans are not trimmed, and neither abbreviations nor longer words count.
  for (const char* bad : {"", " true", "1", "T", "truee"}) {
    int value;
    EXPECT_FALSE(TryCanonicalTextToBoolean(bad, value)) << bad;
  }
}

TEST_F(CanonicalText, NumbersUseAPointWhateverTheUserSeparator) {
  UseGermanStyleSettings();
  EXPECT_EQ(FloatToCanonicalText(1.5), "1.5");
  EXPECT_EQ(FloatToCanonicalText(-0.25), "-0.25");
  EXPECT_EQ(FloatToCanonicalText(1e20), "1E20");
  EXPECT_EQ(CanonicalTextToFloat("1.5"), 1.5);
  // Accepted only because the comma is the user's separator at this point; the same text raises an
  // error once the separator is a point.
  EXPECT_EQ(CanonicalTextToFloat("1,5"), 1.5);  // the user's own form reads too
  EXPECT_EQ(CanonicalTextToFloat("-2.5E3"), -2500);
  // The raw value counts ten-thousandths: -125000 is -12.5, and 1 is 0.0001, the smallest step.
  EXPECT_EQ(CurrencyToCanonicalText(Currency::FromRaw(-125000)), "-12.5");
  EXPECT_EQ(CurrencyToCanonicalText(Currency::FromRaw(1)), "0.0001");
  EXPECT_EQ(CanonicalTextToCurrency("1.2345").value, 12345);
  EXPECT_EQ(CanonicalTextToCurrency("1,2345").value, 12345);
  EXPECT_EQ(ConvertErrorText([] { CanonicalTextToFloat("1.5x"); }),
            "'1.5x' is not a valid floating point value");

  FormatSettings.DecimalSeparator = '.';
  EXPECT_EQ(CanonicalTextToFloat("1.5"), 1.5);
  EXPECT_THROW(CanonicalTextToFloat("1,5"), EConvertError);
  EXPECT_THROW(CanonicalTextToCurrency("1,5"), EConvertError);
}

TEST_F(CanonicalText, ConvertErrorFormatsItsArguments) {
  EXPECT_EQ(ConvertErrorText([] {
              // Arguments are inserted once and not scanned again, so the "%s" inside the second
              // one stays. A placeholder without an argument becomes empty, as the next check
              // shows.
              RaiseConvertError("'%s' and '%s' at 100%%", {"a", "b%s"});
            }),
            "'a' and 'b%s' at 100%");
  EXPECT_EQ(ConvertErrorText([] { RaiseConvertError("no %s"); }), "no ");
}

TEST_F(CanonicalText, DisposeMemoryBlockFreesOnce) {
  char* block = static_cast<char*>(std::malloc(16));
  DisposeMemoryBlock(block);
  EXPECT_EQ(block, nullptr);
  // The first call cleared the caller's own pointer, and that is what makes a second call
  // harmless.
  DisposeMemoryBlock(block);  // already none: nothing happens
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace kt7
