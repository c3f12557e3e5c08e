// The dataset framework's date-time: a double of days since 30 December 1899,
// the fraction being the time of day. The engine's own dates are day numbers
// with 1 January of year 1 as day 1; the two differ by kDateDelta.
#pragma once

namespace kt7 {

using TDateTime = double;

// Engine day number of 30 December 1899 (the date-time origin).
inline constexpr int kDateDelta = 693594;
inline constexpr int kHoursPerDay = 24;
inline constexpr int kMinsPerDay = kHoursPerDay * 60;
inline constexpr int kSecsPerDay = kMinsPerDay * 60;
inline constexpr int kMSecsPerDay = kSecsPerDay * 1000;

}  // namespace kt7

namespace kt7 {

// Calendar arithmetic on date-times (proleptic Gregorian, years 1..9999).
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// False when the parts are out of range.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// Raise EConvertError on parts out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

}  // namespace kt7

namespace kt7 {

// A date-time split into its engine day number and the milliseconds of the
// day. Date-times before 30 December 1899 keep the time of day as the
// absolute fraction (-1.25 is 29 December 1899, 06:00).
struct TTimeStamp {
  int Time = 0;  // milliseconds since midnight, 0..86,399,999
  int Date = 0;  // engine day number, 1 January of year 1 = 1
};

// Rounds to the nearest millisecond first, so 23:59:59.9996 becomes the next day.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& value);
// A whole-day date plus a time of day (0 <= time < 1), honouring the sign
// convention above for dates before 30 December 1899.
TDateTime CombineDateAndTime(TDateTime date, TDateTime time);

}  // namespace kt7
