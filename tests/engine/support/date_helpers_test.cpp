/*
 * Checks date arithmetic, ISO weeks, parsing by a given format and the conversion of stored date
 * fields to and from text. The early tests compare tables of moments with known results, and a
 * day-by-day sweep checks week numbers against a second rule. The later ones work on a byte buffer
 * that holds text before a call and a number after it, or the reverse, as the conversions
 * overwrite their input. Several tests change the global FormatSettings, which the fixture saves
 * and restores.
 */
#include "engine/support/date_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

class DateHelpers : public ::testing::Test {
 protected:
  // Tests below change separators, the short date format and the century window, all in one global
  // object, so each test must hand it back unchanged.
  void SetUp() override { saved_ = FormatSettings; }
  void TearDown() override { FormatSettings = saved_; }

 private:
  TFormatSettings saved_;
};

// D and T values may be added directly only for dates from day 0, 30 December 1899, onwards. The
// tables use CombineDateAndTime for earlier ones.
TDateTime D(int y, int m, int d) {
  return EncodeDate(y, m, d);
}
TDateTime T(int h, int n, int s = 0, int ms = 0) {
  return EncodeTime(h, n, s, ms);
}

// The lambdas passed in must return the parsed value and capture nothing, or they do not convert
// to this pointer type. A call that raises nothing gives "(no error)" and fails the comparison.
std::string ConvertErrorText(TDateTime (*read)()) {
  try {
    read();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST_F(DateHelpers, DifferencesSumDaysAndMillisecondsBeforeTruncating) {
  // Results are cut towards zero, so -2 seconds is 0 days, not -1. One minute short of 14 days is
  // 1209540 seconds, which gives 335 hours, 13 days and 1 week.
  struct Case {
    TDateTime later, earlier;
    int64_t seconds, hours, days, weeks;
  } cases[] = {
      // 23:59:59 to 00:00:01 the next day: 2 seconds, not a day.
      {D(2008, 3, 2) + T(0, 0, 1), D(2008, 3, 1) + T(23, 59, 59), 2, 0, 0, 0},
      {D(2008, 3, 1) + T(23, 59, 59), D(2008, 3, 2) + T(0, 0, 1), -2, 0, 0, 0},
      {D(2008, 3, 15) + T(11, 59), D(2008, 3, 1) + T(12, 0), 1209540, 335, 13, 1},
      {D(2008, 3, 15) + T(12, 0), D(2008, 3, 1) + T(12, 0), 1209600, 336, 14, 2},
      {D(2008, 3, 1) + T(0, 0, 0, 999), D(2008, 3, 1), 0, 0, 0, 0},
      // Before 1900 a moment is the day number with the time as absolute fraction.
      {CombineDateAndTime(D(1899, 12, 29), T(6, 0)), CombineDateAndTime(D(1899, 12, 28), T(18, 0)),
       43200, 12, 0, 0},
  };
  // The last row shows why the raw values cannot be subtracted: they are -1.25 and -2.75, a gap of
  // 1.5, yet the moments are only 12 hours apart.
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsBetweenTimes(c.later, c.earlier), c.seconds) << c.later;
    EXPECT_EQ(HoursBetweenTimes(c.later, c.earlier), c.hours) << c.later;
    EXPECT_EQ(DaysBetweenTimes(c.later, c.earlier), c.days) << c.later;
    EXPECT_EQ(WeeksBetweenTimes(c.later, c.earlier), c.weeks) << c.later;
  }
}

TEST_F(DateHelpers, WeekdayOccurrenceCodes) {
  // January 2010: Fridays 1, 8, 15, 22, 29; Sundays 3, 10, 17, 24, 31.
  const int kFriday = 6, kSunday = 1, kMonday = 2;
  // Weekdays count from Sunday as 1. Code 0x20 asks for the first such day of the month, 0x21 for
  // the second, 0x23 for the fourth and 0x24 for the last. The last may also be the fourth, as on
  // 24 February 2008. Codes outside this range and weekday 9 match nothing, and the time of day is
  // ignored.
  struct Case {
    int code, weekday;
    TDateTime date;
    bool expected;
  } cases[] = {
      {0x24, kFriday, D(2010, 1, 29), true},
      {0x24, kFriday, D(2010, 1, 22), false},
      {0x25, kFriday, D(2010, 1, 29), false},
      {0x1F, kFriday, D(2010, 1, 1), false},
      {0x20, kFriday, D(2010, 1, 1), true},
      {0x21, kFriday, D(2010, 1, 8), true},
      {0x20, kMonday, D(2010, 1, 4), true},
      {0x23, kSunday, D(2010, 1, 24), true},
      {0x23, kSunday, D(2010, 1, 31), false},
      {0x24, kSunday, D(2010, 1, 31), true},
      {0x22, kFriday, D(2010, 1, 22), false},
      {0x20, kFriday, D(2010, 1, 2), false},
      {0x24, kSunday, D(2008, 2, 24), true},
      {0x20, 9, D(2010, 1, 1), false},
      {0x20, kFriday, D(2010, 1, 1) + T(15, 0), true},
  };
  for (const auto& c : cases) {
    // The stream is set back to decimal after the code, as the manipulator would otherwise also
    // apply to the weekday.
    EXPECT_EQ(IsWeekdayOccurrenceInMonth(c.code, c.weekday, c.date), c.expected)
        << std::hex << c.code << std::dec << " weekday " << c.weekday << " " << c.date;
  }
}

TEST_F(DateHelpers, IsoWeeksAndDays) {
  // Here iso_day counts from Monday as 1 to Sunday as 7, unlike the Sunday-based numbers above.
  // Days near New Year can belong to a week of the neighbouring year, while day_of_year still
  // follows the calendar year.
  struct Case {
    TDateTime date;
    int week, iso_day, day_of_year;
  } cases[] = {
      {D(2010, 1, 1), 53, 5, 1},  // a Friday: week 53 of 2009
      {D(2010, 1, 3), 53, 7, 3},     {D(2010, 1, 4), 1, 1, 4},
      {D(2009, 12, 31), 53, 4, 365}, {D(2008, 12, 29), 1, 1, 364},  // Monday of week 1 of 2009
      {D(2012, 12, 31), 1, 1, 366},  {D(2005, 1, 2), 53, 7, 2},
      {D(2008, 1, 1), 1, 2, 1},      {D(2008, 3, 1) + T(23, 0), 9, 6, 61},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoWeekOfYear(c.date), c.week) << c.date;
    EXPECT_EQ(IsoDayOfWeek(c.date), c.iso_day) << c.date;
    EXPECT_EQ(DayOfYearNumber(c.date), c.day_of_year) << c.date;
  }
  // Week 1 is the one containing 4 January, so its Monday can fall in the December before.
  EXPECT_EQ(StartOfIsoWeekYear(2009), D(2008, 12, 29));
  EXPECT_EQ(StartOfIsoWeekYear(2010), D(2010, 1, 4));
  EXPECT_EQ(StartOfIsoWeekYear(2015), D(2014, 12, 29));
  EXPECT_EQ(IsoWeekOfYear(D(9999, 12, 31)), 52);  // the year after needs no encodable date
}

TEST_F(DateHelpers, IsoWeeksAgreeWithTheThursdayRule) {
  // Independent rule: a week belongs to the year of its Thursday, and is
  // numbered by that Thursday's day of the year.
  for (TDateTime x = D(1899, 1, 1); x <= D(2101, 1, 1); x += 1) {
    // Moves to the Thursday of the same week: Monday goes three days forward, Sunday three back.
    // Friday 1 January 2010 leads to 31 December 2009, day 365, and (365 + 6) / 7 is 53.
    const TDateTime thursday = x - (IsoDayOfWeek(x) - 4);
    ASSERT_EQ(IsoWeekOfYear(x), (DayOfYearNumber(thursday) + 6) / 7) << x;
  }
  // 4 January is in week 1 by definition, so years far outside the sweep can be sampled without a
  // second calculation.
  for (int year = 1; year <= 9999; year += 7) EXPECT_EQ(IsoWeekOfYear(D(year, 1, 4)), 1) << year;
}

TEST_F(DateHelpers, MillisecondCountsSplitIntoUnits) {
  // One year of 365 days plus a different amount of each smaller unit, so a function that returned
  // the wrong unit would show. The sum needs 64 bits.
  const int64_t ms = 31536000000LL + 2 * 86400000LL + 3 * 3600000 + 4 * 60000 + 5 * 1000 + 6;
  // For a negative count each part carries the minus sign; none is borrowed from the next larger
  // unit.
  for (int64_t sign : {1, -1}) {
    EXPECT_EQ(YearsFromMSecs(sign * ms), sign * 1);
    EXPECT_EQ(DaysFromMSecs(sign * ms), sign * 2);
    EXPECT_EQ(HoursFromMSecs(sign * ms), sign * 3);
    EXPECT_EQ(MinutesFromMSecs(sign * ms), sign * 4);
    EXPECT_EQ(SecondsFromMSecs(sign * ms), sign * 5);
    EXPECT_EQ(MSecsFromMSecs(sign * ms), sign * 6);
  }
  // One millisecond short of 365 days still counts as 364 days. At exactly 365 days the year count
  // becomes 1, leap years being ignored.
  EXPECT_EQ(DaysFromMSecs(364 * 86400000LL + 86399999), 364);
  EXPECT_EQ(YearsFromMSecs(365 * 86400000LL), 1);  // a year is 365 days
}

TEST_F(DateHelpers, FormattedDates) {
  // The format sets the order of the parts and the separator, in either letter case, and blanks
  // around the parts are dropped. "yyyymmdd" has no separator to split at and is refused.
  struct Case {
    const char* text;
    const char* format;
    TDateTime expected;
  } cases[] = {
      {"2008-05-01", "yyyy-mm-dd", D(2008, 5, 1)},   {"1/5/2008", "d/m/yyyy", D(2008, 5, 1)},
      {"5/1/2008", "M/D/YYYY", D(2008, 5, 1)},       {"2008.5.1", "yyyy.mm.dd", D(2008, 5, 1)},
      {" 3 / 4 / 2007 ", "d/m/yyyy", D(2007, 4, 3)}, {"20080501", "yyyymmdd", 0},
  };
  for (const auto& c : cases) {
    // An expected value of 0 marks a row that must raise an error. This works as long as no valid
    // row uses day 0, 30 December 1899.
    if (c.expected == 0) {
      EXPECT_THROW(FormattedTextToDate(c.text, c.format), EConvertError) << c.text;
      continue;
    }
    EXPECT_EQ(FormattedTextToDate(c.text, c.format), c.expected) << c.text << " " << c.format;
  }
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToDate("2008-02-30", "yyyy-mm-dd"); }),
            "'2008-02-30' is not a valid date");
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToDate("2008-05", "yyyy-mm-dd"); }),
            "'2008-05' is not a valid date");
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToDate("x/1/2008", "d/m/yyyy"); }),
            "'x/1/2008' is not a valid date");
}

TEST_F(DateHelpers, FormattedDatesWindowTwoDigitYears) {
  // Integer division drops the last two digits, so 2010 would give 2000. The expected dates follow
  // the clock and do not go stale when the century changes.
  const int century = CurrentYear() / 100 * 100;
  FormatSettings.TwoDigitYearCenturyWindow = 0;  // the current century
  EXPECT_EQ(FormattedTextToDate("3/4/07", "d/m/yy"), D(century + 7, 4, 3));
  EXPECT_EQ(FormattedTextToDate("3/4/99", "d/m/yy"), D(century + 99, 4, 3));
  // A window that makes the hundred years begin in 1950.
  FormatSettings.TwoDigitYearCenturyWindow = CurrentYear() - 1950;
  // The window covers 1950 to 2049, so 50 is its first year and 49 its last. The setting is a
  // distance back from the current year and must be worked out at run time.
  EXPECT_EQ(FormattedTextToDate("3/4/50", "d/m/yy"), D(1950, 4, 3));
  EXPECT_EQ(FormattedTextToDate("3/4/49", "d/m/yy"), D(2049, 4, 3));
  EXPECT_EQ(FormattedTextToDate("3/4/0049", "d/m/yyyy"), D(49, 4, 3));  // four digits: as written
}

TEST_F(DateHelpers, FormattedTimes) {
  // With a marker, 12 AM is hour 0 and 12 PM stays 12. Its letter case is free, "hh" also takes a
  // single digit, and digits after the point are a count of milliseconds.
  struct Case {
    const char* text;
    const char* format;
    TDateTime expected;
  } cases[] = {
      {"12:15 AM", "h:mm AM/PM", T(0, 15)},
      {"12:15 PM", "h:mm AM/PM", T(12, 15)},
      {"1:15 PM", "h:mm AM/PM", T(13, 15)},
      {"11:59 pm", "h:mm am/pm", T(23, 59)},
      {"9:05 AM", "h:mm AM/PM", T(9, 5)},
      {"12:15", "h:mm AM/PM", T(12, 15)},  // no marker: the hour as written
      {"01:05:07.250 PM", "hh:mm:ss.zzz ampm", T(13, 5, 7, 250)},
      {"10:30:05.5 AM", "hh:mm:ss.zzz ampm", T(10, 30, 5, 5)},
      {"23:59:58", "hh:mm:ss", T(23, 59, 58)},
      {"7:3", "hh:mm", T(7, 3)},
      {"7.3", "hh.mm", T(7, 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormattedTextToTime(c.text, c.format), c.expected) << c.text << " " << c.format;
  // An hour of 13 together with PM is refused rather than taken as 24-hour time. The next two
  // checks cover an hour past 23 and a missing part.
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToTime("13:15 PM", "h:mm AM/PM"); }),
            "'13:15 PM' is not a valid time");
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToTime("24:00", "hh:mm"); }),
            "'24:00' is not a valid time");
  EXPECT_EQ(ConvertErrorText([] { return FormattedTextToTime("10", "hh:mm"); }),
            "'10' is not a valid time");
}

TEST_F(DateHelpers, FormattedTimestamps) {
  // The text holds two blanks. The date ends at the first, and the marker after the second stays
  // with the time.
  EXPECT_EQ(
      FormattedTextToDateTime("2008-05-01 01:05:07.250 PM", "yyyy-mm-dd", "hh:mm:ss.zzz ampm"),
      D(2008, 5, 1) + T(13, 5, 7, 250));
  // 29 December 1899 is day -1 and 06:00 is a quarter of a day. The fraction extends the number
  // away from zero, giving -1.25 and not -0.75.
  EXPECT_EQ(FormattedTextToDateTime("29/12/1899 06:00", "dd/mm/yyyy", "hh:mm"), -1.25);
  // Neither half may be missing: no time, no date, and a blank with nothing after it are all
  // refused, with the whole text quoted.
  for (const char* text : {"2008-05-01", " 10:00", "2008-05-01 "}) {
    try {
      FormattedTextToDateTime(text, "yyyy-mm-dd", "hh:mm");
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
  EXPECT_EQ(
      ConvertErrorText([] { return FormattedTextToDateTime("2008-05-01 10:00", "", "hh:mm"); }),
      "'2008-05-01 10:00' is not a valid date and time");
  // When both halves are present but the date is impossible, the error comes from the date reader
  // and quotes only that half.
  EXPECT_EQ(ConvertErrorText(
                [] { return FormattedTextToDateTime("2008-02-30 10:00", "yyyy-mm-dd", "hh:mm"); }),
            "'2008-02-30' is not a valid date");
}

TEST_F(DateHelpers, TextTests) {
  // Pins the local date form, so the three local columns do not depend on the machine's own date
  // settings.
  FormatSettings.ShortDateFormat = "M/d/yyyy";
  FormatSettings.DateSeparator = '/';
  // A date or a time alone also counts as a timestamp, so "5/1/2008" passes both local checks and
  // "10:30" passes the timestamp check in both forms.
  struct Case {
    const char* text;
    bool canonical_date, canonical_time, canonical_stamp, local_date, local_time, local_stamp;
  } cases[] = {
      {"2008-05-01", true, false, true, false, false, false},
      {"2008-02-30", false, false, false, false, false, false},
      {"10:30", false, true, true, false, true, true},
      // A blank makes a timestamp text a date first.
      {"10:30 PM", false, true, false, false, true, true},
      {"25:00", false, false, false, false, false, false},
      {"2008-05-01 10:30", false, false, true, false, false, false},
      {"5/1/2008", false, false, false, true, false, true},
      {"5/1/2008 10:30", false, false, false, false, false, true},
      {"", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCanonicalDateText(c.text), c.canonical_date) << c.text;
    EXPECT_EQ(IsCanonicalTimeText(c.text), c.canonical_time) << c.text;
    EXPECT_EQ(IsCanonicalDateTimeText(c.text), c.canonical_stamp) << c.text;
    EXPECT_EQ(IsLocalDateText(c.text), c.local_date) << c.text;
    EXPECT_EQ(IsLocalTimeText(c.text), c.local_time) << c.text;
    EXPECT_EQ(IsLocalDateTimeText(c.text), c.local_stamp) << c.text;
  }
}

// ---- Stored values ---------------------------------------------------------------

constexpr int kDate = 2, kTime = 10, kTimestamp = 11;

// Stands for a record field whose bytes are text or a stored number, depending on which conversion
// ran last.
struct Buffer {
  char bytes[64];
  explicit Buffer(const char* text) {
    // The pattern remains behind the text's terminator, so a write beyond the permitted size can
    // be detected. The copy is unchecked: text must be shorter than 64 characters.
    std::memset(bytes, 0x55, sizeof bytes);
    std::strcpy(bytes, text);
  }
  // Copying the bytes avoids reading a char array through an int pointer, which would break the
  // aliasing rules and possibly alignment. Double() does the same.
  int32_t Int() const {
    int32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  double Double() const {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
};

TEST_F(DateHelpers, CanonicalTextToStoredForms) {
  Buffer date("2008-05-01");
  ASSERT_TRUE(CanonicalTextToStoredDateTime(date.bytes, kDate));
  EXPECT_EQ(date.Int(), 733163);  // 1 January of year 1 is day 1
  Buffer time("10:30:05.5");
  ASSERT_TRUE(CanonicalTextToStoredDateTime(time.bytes, kTime));
  // Times are stored as milliseconds since midnight: 36000000 for ten hours, 1800000 for thirty
  // minutes, 5000 for five seconds, and 5.
  EXPECT_EQ(time.Int(), 37805005);
  Buffer stamp("2008-05-01 10:30");
  ASSERT_TRUE(CanonicalTextToStoredDateTime(stamp.bytes, kTimestamp));
  // A timestamp is the day number times the milliseconds of a day, plus the time, held in a
  // double. Values of this size are still exact there.
  EXPECT_EQ(stamp.Double(), 733163.0 * 86400000 + 37800000);

  Buffer bad_date("2008-02-30");
  EXPECT_FALSE(CanonicalTextToStoredDateTime(bad_date.bytes, kDate));
  // A failed conversion replaces the text with zero, so the field does not keep characters that
  // would later be read as a number.
  EXPECT_EQ(bad_date.Int(), 0);
  Buffer bad_stamp("2008-05-01 x");
  EXPECT_FALSE(CanonicalTextToStoredDateTime(bad_stamp.bytes, kTimestamp));
  EXPECT_EQ(bad_stamp.Double(), 0);
  Buffer other("2008-05-01");
  EXPECT_TRUE(CanonicalTextToStoredDateTime(other.bytes, 6));  // an integer field: untouched
  EXPECT_STREQ(other.bytes, "2008-05-01");
}

TEST_F(DateHelpers, ExportedTextsImportBack) {
  // A user whose separators differ from the formats': the file keeps the
  // formats' own "/" and ":", which the importer splits at.
  FormatSettings.DateSeparator = '.';
  FormatSettings.TimeSeparator = '.';
  struct Formats {
    const char* date;
    const char* time;
  } formats[] = {{"yyyy-mm-dd", "hh:mm:ss.zzz ampm"},
                 {"dd/mm/yyyy", "hh:mm:ss.zzz"},
                 {"m/d/yyyy", "h:mm:ss.zzz AM/PM"}};
  std::mt19937 rng(2102);
  // Day 3652059 is 31 December 9999, counting 1 January of year 1 as day 1, so the draw spans the
  // whole range of dates.
  std::uniform_int_distribution<int> day_number(1, 3652059), msecs(0, kMSecsPerDay - 1);
  for (const auto& f : formats) {
    for (int i = 0; i < 3000; ++i) {
      const int32_t day = day_number(rng), ms = msecs(rng);
      Buffer date(""), time(""), stamp("");
      std::memcpy(date.bytes, &day, sizeof day);
      std::memcpy(time.bytes, &ms, sizeof ms);
      // The cast comes before the multiplication because the product can reach about 3.2E14, far
      // beyond 32 bits, yet it stays exact in a double.
      const double stored_stamp = static_cast<double>(day) * kMSecsPerDay + ms;
      std::memcpy(stamp.bytes, &stored_stamp, sizeof stored_stamp);
      // All three field types pass through the same steps: the number becomes text in its own
      // buffer, and that text is then turned back into a number in the same place.
      for (auto [buffer, type] : {std::pair{&date, kDate}, {&time, kTime}, {&stamp, kTimestamp}}) {
        ASSERT_TRUE(StoredDateTimeToFormattedText(buffer->bytes, sizeof buffer->bytes, type, f.date,
                                                  f.time));
        // The import overwrites the buffer, so the text is copied first to appear in a failure
        // message.
        const std::string text = buffer->bytes;
        ASSERT_TRUE(FormattedTextToStoredDateTime(buffer->bytes, type, f.date, f.time))
            << text << " with " << f.date << " " << f.time;
      }
      ASSERT_EQ(date.Int(), day);
      ASSERT_EQ(time.Int(), ms);
      ASSERT_EQ(stamp.Double(), stored_stamp);
    }
  }
  Buffer date("");
  const int32_t day = 733163;
  std::memcpy(date.bytes, &day, sizeof day);
  // A round trip alone would also pass if both directions used the user's "." separator, so the
  // written text is checked once literally. The time format may be empty because a date field does
  // not need it.
  ASSERT_TRUE(
      StoredDateTimeToFormattedText(date.bytes, sizeof date.bytes, kDate, "dd/mm/yyyy", ""));
  EXPECT_STREQ(date.bytes, "01/05/2008");
}

TEST_F(DateHelpers, FormattedTextNeverOverrunsTheBuffer) {
  Buffer stamp("");
  const double value = 733163.0 * 86400000 + 37800000;
  std::memcpy(stamp.bytes, &value, sizeof value);
  // "2008-05-01 10:30:00" needs 20 bytes with its terminator.
  EXPECT_FALSE(
      StoredDateTimeToFormattedText(stamp.bytes, 19, kTimestamp, "yyyy-mm-dd", "hh:mm:ss"));
  // A text that does not fit leaves an empty string, not a shortened one.
  EXPECT_EQ(stamp.bytes[0], '\0');
  // Byte 19 is the first one beyond the permitted size, so the fill pattern there shows that
  // nothing was written past the limit.
  EXPECT_EQ(static_cast<unsigned char>(stamp.bytes[19]), 0x55);
  // The failed call has overwritten the start of the field, so the number must be stored again
  // before the second attempt.
  std::memcpy(stamp.bytes, &value, sizeof value);
  EXPECT_TRUE(StoredDateTimeToFormattedText(stamp.bytes, 20, kTimestamp, "yyyy-mm-dd", "hh:mm:ss"));
  EXPECT_STREQ(stamp.bytes, "2008-05-01 10:30:00");

  Buffer bad("31/02/2008");
  // The text has the right shape but names 31 February. The import reports failure and leaves
  // zero, as the canonical reader does.
  EXPECT_FALSE(FormattedTextToStoredDateTime(bad.bytes, kDate, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(bad.Int(), 0);
}

}  // namespace
}  // namespace kt7
