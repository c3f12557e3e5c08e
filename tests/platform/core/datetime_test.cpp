/*
 * Checks the calendar arithmetic of TDateTime, a double whose whole part counts days from 30
 * December 1899 and whose fraction is the time of day. A TTimeStamp holds the same moment as a day
 * number, with 1 January of year 1 as day 1, and the milliseconds since midnight; kDateDelta is
 * the distance between the two counts. Fixed dates and refused parts come first, then random
 * values go through encoding, decoding and the time stamp and back.
 */
#include "platform/core/datetime.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

TEST(DateTimeCalendar, AnchorsOfTheTwoDayCounts) {
  // The date-time origin, the engine's day 1, and dates on both sides of 1900.
  struct Case {
    int y, m, d;
    double value;
  } cases[] = {
      {1899, 12, 30, 0},       {1899, 12, 29, -1},  {1900, 1, 1, 2},
      {2000, 2, 29, 36585},    {2008, 3, 1, 39508}, {1, 1, 1, 1.0 - kDateDelta},
      {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.value, y, m, d);
    // Folded into one number so that one check covers all three parts: 1 March 2008 becomes
    // 20080301.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.value;
  }
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, kDateDelta);
}

TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_FALSE(IsLeapYear(2009));
  EXPECT_EQ(DaysInMonth(2008, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2009, 4), 30);
  EXPECT_EQ(DaysInMonth(2009, 13), 0);
}

TEST(DateTimeCalendar, RejectsPartsOutOfRange) {
  struct Case {
    int y, m, d;
  } dates[] = {{0, 1, 1},     {10000, 1, 1}, {2008, 0, 1},  {2008, 13, 1},
               {2008, 2, 30}, {2009, 2, 29}, {1900, 2, 29}, {2008, 4, 31}};
  for (const auto& c : dates) {
    // 123 is there to show that a refused date leaves the output as it was.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out, 123);
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
  }
  struct TimeCase {
    int h, n, s, ms;
  } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& c : times) {
    TDateTime out;
    EXPECT_FALSE(TryEncodeTime(c.h, c.n, c.s, c.ms, out)) << c.h << ":" << c.n << ":" << c.s;
    EXPECT_THROW(EncodeTime(c.h, c.n, c.s, c.ms), EConvertError);
  }
}

TEST(DateTimeCalendar, WeekdaysStartOnSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2010, 1, 1)), 6);  // a Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(2008, 3, 2)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);     // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);
}

TEST(DateTimeCalendar, DatesBeforeTheOriginKeepTheTimeAsAbsoluteFraction) {
  // -1.25 is 29 December 1899 at 06:00, not 30 December at 18:00.
  const TDateTime value = CombineDateAndTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // For days before the origin the time is subtracted: day -1 at 06:00 is -1 - 0.25. Plain
  // addition would give -0.75, which is day 0 at 18:00.
  EXPECT_EQ(value, -1.25);
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  EXPECT_EQ(ts.Date, kDateDelta - 1);
  EXPECT_EQ(ts.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(ts), value);
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  EXPECT_EQ(h, 6);
}

TEST(DateTimeCalendar, DecodingRoundsToTheMillisecond) {
  // 23:59:59.9996 is the next day's midnight; garbage decodes as no date.
  const TDateTime almost = EncodeDate(2008, 3, 1) + 86399999.6 / kMSecsPerDay;
  int y, m, d, h, n, s, ms;
  DecodeDate(almost, y, m, d);
  DecodeTime(almost, h, n, s, ms);
  // Date and time must round together. If only the time went to midnight, the result would be 1
  // March at 00:00, a whole day too early.
  EXPECT_EQ(d, 2);
  EXPECT_EQ(h + n + s + ms, 0);
  DecodeDate(1e300, y, m, d);
  EXPECT_EQ(y, 0);
  DecodeDate(-kDateDelta, y, m, d);  // the day before 1 January of year 1
  EXPECT_EQ(y, 0);
}

TEST(DateTimeCalendar, RandomDatesAndTimesRoundTrip) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> year(1, 9999), month(1, 12), day(1, 31), hour(0, 23),
      minute(0, 59), msec(0, 999);
  for (int i = 0; i < 20000; ++i) {
    // Days past the end of the month are cut to its length, so each drawn date exists; a 31 drawn
    // for April becomes 30.
    const int y = year(rng), m = month(rng), d = std::min(day(rng), DaysInMonth(y, m));
    // The minute distribution serves for the seconds as well, as both run from 0 to 59.
    const int h = hour(rng), n = minute(rng), s = minute(rng), ms = msec(rng);
    const TDateTime value = CombineDateAndTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
    int y2, m2, d2, h2, n2, s2, ms2;
    DecodeDate(value, y2, m2, d2);
    DecodeTime(value, h2, n2, s2, ms2);
    ASSERT_EQ((y2 * 100 + m2) * 100 + d2, (y * 100 + m) * 100 + d) << value;
    ASSERT_EQ(((h2 * 60 + n2) * 60 + s2) * 1000 + ms2, ((h * 60 + n) * 60 + s) * 1000 + ms)
        << value;
    // Compared without a tolerance: going through whole milliseconds must return the very same
    // double.
    ASSERT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(value)), value);
  }
}

}  // namespace
}  // namespace kt7
