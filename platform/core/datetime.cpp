// The platform's calendar: conversions between date-times, calendar parts and
// engine day numbers (proleptic Gregorian). Relies only on the standard
// library; the texts of dates live in format.h. Decoding must stay defined
// for any double, since record buffers and callers may hand over garbage.
#include "platform/core/datetime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// Engine day number of 1 January 1970, the origin of the civil-day arithmetic.
constexpr int64_t kUnixEpochDay = 719163;

// Days from 1 January 1970 to a proleptic Gregorian date; valid for any year.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  out = static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixEpochDay - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000) {
    return false;
  }
  out = (hour * 3600000 + min * 60000 + sec * 1000 + msec) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime out;
  if (!TryEncodeTime(hour, min, sec, msec, out))
    throw EConvertError("Invalid argument to time encode");
  return out;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const double ms = std::round(value * kMSecsPerDay);
  TTimeStamp ts;
  // Far beyond any calendar date (or not a number): day 0, which decodes as
  // no date, and the integer arithmetic below stays defined.
  if (!(std::fabs(ms) <= 1.0e17)) return ts;
  const int64_t total = static_cast<int64_t>(ms);
  ts.Date = static_cast<int>(kDateDelta + total / kMSecsPerDay);
  ts.Time = static_cast<int>(std::llabs(total) % kMSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  return CombineDateAndTime(static_cast<TDateTime>(value.Date - kDateDelta),
                            value.Time / static_cast<double>(kMSecsPerDay));
}

TDateTime CombineDateAndTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  if (ts.Date <= 0) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(ts.Date - kUnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int ms = DateTimeToTimeStamp(value).Time;
  hour = ms / 3600000;
  ms %= 3600000;
  min = ms / 60000;
  ms %= 60000;
  sec = ms / 1000;
  msec = ms % 1000;
}

int DayOfWeek(TDateTime value) {
  const int date = DateTimeToTimeStamp(value).Date;
  return (date % 7 + 7) % 7 + 1;
}

}  // namespace kt7
