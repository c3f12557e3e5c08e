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
