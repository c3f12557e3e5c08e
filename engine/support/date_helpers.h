// The engine's date helpers: differences between moments, ISO weeks and the
// monthly weekday codes of scheduled events, the splitting of millisecond
// counts for SQL, texts read with the formats an import or export names, text
// tests, and the conversions between texts and stored date, time and
// timestamp values. They hold no state.
//
// Stored forms (record buffers, keys, parameters; little-endian):
//   date (type 2)       int32  engine day number, 1 January of year 1 = 1
//   time (type 10)      int32  milliseconds since midnight
//   timestamp (type 11) double day number * 86,400,000 + milliseconds of the day
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/datetime.h"

namespace kt7 {

// ---- Differences (later moment first; truncated toward zero) -----------------
// Taken between the moments' day numbers and milliseconds of the day; the two
// differences are summed before truncation, so 23:59:59 to 00:00:01 the next
// day is 2 seconds.
int64_t SecondsBetweenTimes(TDateTime later, TDateTime earlier);
int64_t HoursBetweenTimes(TDateTime later, TDateTime earlier);
int64_t DaysBetweenTimes(TDateTime later, TDateTime earlier);
int64_t WeeksBetweenTimes(TDateTime later, TDateTime earlier);

// ---- Calendar ---------------------------------------------------------------

// Codes 0x20..0x23: the first to fourth `weekday` (1 Sunday .. 7 Saturday) of
// the date's month; 0x24 the last. True when `date` is that day; any other
// code gives false.
bool IsWeekdayOccurrenceInMonth(int occurrence_code, int weekday, TDateTime date);
int IsoDayOfWeek(TDateTime date);     // 1 Monday .. 7 Sunday
int DayOfYearNumber(TDateTime date);  // 1 for 1 January
// The Monday that begins ISO week 1 of `year` (the week that holds 4 January).
TDateTime StartOfIsoWeekYear(int year);
// 1..53; 1 January 2010 is in week 53 (of 2009).
int IsoWeekOfYear(TDateTime date);
int CurrentYear();  // of today's local date

// ---- Millisecond counts (SQL YEARSFROMMSECS and its sisters) -----------------
// Each gives the whole units left after the larger units are taken off; a year
// is 365 days.
int64_t YearsFromMSecs(int64_t msecs);
int64_t DaysFromMSecs(int64_t msecs);
int64_t HoursFromMSecs(int64_t msecs);
int64_t MinutesFromMSecs(int64_t msecs);
int64_t SecondsFromMSecs(int64_t msecs);
int64_t MSecsFromMSecs(int64_t msecs);

// ---- Texts in a named format (import and export) -----------------------------

// Date format: the letters D, M, Y give the order of the three numbers, the
// first other character that is not a blank separates them ("yyyy-mm-dd",
// "d/m/yy"). A year of at most two characters is windowed by the platform's
// two-digit-year century window. Raises EConvertError "'%s' is not a valid date".
TDateTime FormattedTextToDate(std::string_view text, std::string_view date_format);
// Time format: the letters H, M, S, Z (hour, minute, second, millisecond) in
// order, the first other character that is not a blank, A or P separates them
// ("hh:mm:ss.zzz ampm"); "AM"/"PM" in the format make it 12-hour. In a 12-hour
// format 12 AM is 0, 12 PM stays 12 and 1..11 PM gain 12; a text without a
// marker keeps its hour. Milliseconds are a plain number. Raises EConvertError
// "'%s' is not a valid time".
TDateTime FormattedTextToTime(std::string_view text, std::string_view time_format);
// Date and time split at the first blank; an empty part or format raises
// EConvertError "'%s' is not a valid date and time".
TDateTime FormattedTextToDateTime(std::string_view text, std::string_view date_format,
                                  std::string_view time_format);

// ---- Text tests (never raise) ---------------------------------------------------

bool IsCanonicalDateText(std::string_view text);
bool IsCanonicalDateTimeText(std::string_view text);
bool IsCanonicalTimeText(std::string_view text);
// With the user's current format settings.
bool IsLocalDateText(std::string_view text);
bool IsLocalDateTimeText(std::string_view text);
bool IsLocalTimeText(std::string_view text);

// ---- Stored values and text (type 2 date, 10 time, 11 timestamp) -------------
// Other types: true, buffer untouched. On failure the stored form (or the
// text) is left zero (empty) and the result is false.

// Replaces the null-terminated canonical text in `buffer` by its stored value.
// Requires: the buffer holds at least the stored form (4 or 8 bytes).
bool CanonicalTextToStoredDateTime(char* buffer, int type);
// The same for a text in the named formats.
bool FormattedTextToStoredDateTime(char* buffer, int type, std::string_view date_format,
                                   std::string_view time_format);
// Replaces the stored value in `buffer` (of `buffer_size` bytes) by its
// null-terminated text in the named formats (a timestamp: date format, a
// blank, time format). "/" and ":" in the formats are written as they stand,
// so that FormattedTextToStoredDateTime reads the text back. False, with an
// empty text, when the text does not fit.
bool StoredDateTimeToFormattedText(char* buffer, size_t buffer_size, int type,
                                   std::string_view date_format, std::string_view time_format);

}  // namespace kt7
