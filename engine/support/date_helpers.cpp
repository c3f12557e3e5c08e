// Date helpers of the support library. Built on the platform calendar and
// format settings (read under the format-settings section) and on the
// canonical texts; works on engine day numbers and milliseconds of the day so
// that no date-time fraction is ever compared.
// Record buffers are read and written with memcpy (no alignment assumed), and
// a text is never written past the buffer size the caller gives.
#include "engine/support/date_helpers.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "engine/support/canonical_text.h"
#include "engine/support/format_settings.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Computes with dates and times and moves them between text and the stored form in a record
// buffer. Values are first split into an engine day number and the milliseconds of that day;
// differences, week numbers and stored values are all worked out from these integers. For text in
// a named format, a parser takes the order of the parts from the format's letters and then cuts
// the text at the format's separator. The buffer conversions work in place, replacing text with
// stored bytes or the reverse, so the input must be fully read before the first byte is written.
constexpr int kTypeDate = 2;
constexpr int kTypeTime = 10;
constexpr int kTypeTimestamp = 11;
// A year here is a flat 365 days without leap days. The 64-bit factor is needed because the
// product, 31,536,000,000, does not fit 32 bits.
constexpr int64_t kMSecsPerYear = 365LL * kMSecsPerDay;
constexpr int kSunday = 1;
constexpr int kMonday = 2;
// Codes 0x20 to 0x23 stand for the first to the fourth occurrence of a weekday in a month, 0x24
// for the last one.
constexpr int kFirstOccurrence = 0x20;
constexpr int kFourthOccurrence = 0x23;
constexpr int kLastOccurrence = 0x24;

constexpr const char* kInvalidDate = "'%s' is not a valid date";
constexpr const char* kInvalidTime = "'%s' is not a valid time";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";

int64_t EngineDay(TDateTime value) {
  return DateTimeToTimeStamp(value).Date;
}

// Engine day number of 1 January of `year` (year 1 and later).
int64_t JanuaryFirst(int64_t year) {
  // Counts the days of all full years before this one, with leap days every 4 years, except every
  // 100, but again every 400. For 2024: 2023 * 365 + 505 - 20 + 5 + 1 = 738886. Day 1 is 1 January
  // of year 1.
  const int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + 1;
}

int WeekdayOfDay(int64_t day) {
  // Gives 1 for Sunday to 7 for Saturday; day 1 is a Monday and gives 2. Adding 7 before the
  // second remainder keeps negative days in range: day -1 gives 7.
  return static_cast<int>((day % 7 + 7) % 7) + 1;
}

// Finds the Monday that begins ISO week 1, the week holding 4 January. If the first Monday falls
// on 1 to 4 January, it is the start; otherwise the Monday before it is. 2021 starts on 4 January;
// in 2025 the first Monday is 6 January, so the year starts on 30 December 2024.
int64_t IsoYearStartDay(int64_t year) {
  const int64_t first = JanuaryFirst(year);
  int64_t day = first;
  while (WeekdayOfDay(day) != kMonday) ++day;
  return day - first <= 3 ? day : day - 7;
}

int64_t MSecsBetween(TDateTime later, TDateTime earlier) {
  const TTimeStamp a = DateTimeToTimeStamp(later);
  const TTimeStamp b = DateTimeToTimeStamp(earlier);
  // Widened before subtracting and multiplying, as a month of milliseconds already exceeds 32
  // bits. The time difference may be negative: from 23:00 to 01:00 the next day is 86,400,000 -
  // 79,200,000 = 7,200,000, two hours. The result is negative when the first argument is the
  // earlier one.
  return (static_cast<int64_t>(a.Date) - b.Date) * kMSecsPerDay + (a.Time - b.Time);
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The part before the first `separator` goes out, `rest` keeps what follows
// it; without one (or without a separator at all) the whole rest goes out.
std::string_view TakeToken(std::string_view& rest, char separator) {
  // A NUL separator means the format named none, so the whole rest is one token and later calls
  // give empty ones.
  const size_t at = separator == '\0' ? std::string_view::npos : rest.find(separator);
  std::string_view token = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return token;
}

bool ReadInt(std::string_view text, int& out) {
  int32_t v;
  // Trimming first allows blanks around the separators, as in "15 / 3 / 2024".
  if (!TryStrToInt(TrimView(text), v)) return false;
  out = v;
  return true;
}

bool TryFormattedTextToDate(std::string_view text, std::string_view format, TDateTime& out) {
  char letters[3];
  int count = 0;
  char separator = '\0';
  char previous = '\0';
  for (char c : format) {
    const char u = Upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      // A run of the same letter counts as one part, so "dd/mm/yyyy" gives D, M, Y. The length of
      // a run sets no digit count for the text.
      if (u != previous && count < 3) letters[count++] = u;
    } else if (c != ' ' && separator == '\0') {
      // The first character that is neither a blank nor a part letter becomes the separator for
      // the whole text; later ones are ignored.
      separator = c;
    }
    previous = u;
  }
  int year = 0, month = 0, day = 0;
  size_t year_length = 0;
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const std::string_view piece = TakeToken(rest, separator);
    if (i >= count) continue;
    int value;
    if (!ReadInt(piece, value)) return false;
    switch (letters[i]) {
      case 'Y':
        year = value;
        // The length as typed decides whether a century is added, so "0024" stays year 24 while
        // "24" does not.
        year_length = TrimView(piece).size();
        break;
      case 'M':
        month = value;
        break;
      default:
        day = value;
        break;
    }
  }
  if (year_length > 0 && year_length <= 2) {
    int window;
    {
      // The lock covers just the copy of this one setting; the arithmetic below works on the copy.
      const SectionLockGuard lock(FormatSettingsSection());
      window = FormatSettings.TwoDigitYearCenturyWindow;
    }
    // The window places a short year in the 100 years starting at base. With current year 2025 and
    // window 50, base is 1975: "80" becomes 1980, and "30" becomes 1930, which is below base, so
    // 2030. Window 0 simply uses the current century.
    const int base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window != 0 && year < base) year += 100;
  }
  return TryEncodeDate(year, month, day, out);
}

bool TryFormattedTextToTime(std::string_view text, std::string_view format, TDateTime& out) {
  char letters[4];
  int count = 0;
  char separator = '\0';
  char previous = '\0';
  bool twelve_hour = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const char u = Upper(c);
    // Checked before the part letters so that the marker's M is not counted as a minute. Skipping
    // both characters also lets "AM/PM" pass as two markers.
    if ((u == 'A' || u == 'P') && i + 1 < format.size() && Upper(format[i + 1]) == 'M') {
      // The M of an AM/PM marker is no minute.
      twelve_hour = true;
      previous = u;
      ++i;
      continue;
    }
    if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (u != previous && count < 4) letters[count++] = u;
    } else if (c != ' ' && u != 'A' && u != 'P' && separator == '\0') {
      // A and P are kept out so that a marker written with single letters is not taken for a
      // separator.
      separator = c;
    }
    previous = u;
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  int marker = 0;  // 0 none, 1 AM, 2 PM
  std::string_view rest = text;
  std::string joined;
  // Up to four pieces are taken even when the format has fewer parts, so that a marker standing in
  // a later piece is still seen.
  for (int i = 0; i < 4; ++i) {
    std::string_view piece;
    // Once the separator no longer occurs, the rest is cut at ".", which parts seconds from
    // milliseconds. With "hh:mm:ss.zzz", "10:20:30.250" gives 10, 20, 30 and 250.
    if (separator != '\0' && rest.find(separator) != std::string_view::npos)
      piece = TakeToken(rest, separator);
    else
      piece = TakeToken(rest, '.');
    if (twelve_hour) {
      size_t at = std::string_view::npos;
      for (size_t k = 0; k + 1 < piece.size(); ++k) {
        const char a = Upper(piece[k]);
        if ((a == 'A' || a == 'P') && Upper(piece[k + 1]) == 'M') {
          at = k;
          marker = a == 'A' ? 1 : 2;
          break;
        }
      }
      // The marker is cut out of its piece and the digits are kept: "30 PM" leaves "30 ", which
      // ReadInt trims. A copy is made only when characters follow the marker; the piece then
      // points into joined and is used up before the next round overwrites it.
      if (at != std::string_view::npos) {
        if (at + 2 < piece.size()) {
          joined.assign(piece.substr(0, at)).append(piece.substr(at + 2));
          piece = joined;
        } else {
          piece = piece.substr(0, at);
        }
      }
    }
    if (i >= count) continue;
    int value;
    if (!ReadInt(piece, value)) return false;
    switch (letters[i]) {
      case 'H':
        hour = value;
        break;
      case 'M':
        minute = value;
        break;
      case 'S':
        second = value;
        break;
      default:
        msec = value;
        break;
    }
  }
  // Applied after the loop because the marker usually follows the hour: "02:30 PM" reads hour 2
  // first and ends as 14:30.
  if (twelve_hour && marker == 1 && hour == 12) hour = 0;
  if (twelve_hour && marker == 2 && hour != 12) hour += 12;
  return TryEncodeTime(hour, minute, second, msec, out);
}

bool TryFormattedTextToDateTime(std::string_view text, std::string_view date_format,
                                std::string_view time_format, TDateTime& out) {
  const size_t blank = text.find(' ');
  // Both halves and both formats must be present; a text that starts with a blank or has its first
  // blank at the end is rejected.
  if (blank == 0 || blank == std::string_view::npos || blank + 1 >= text.size() ||
      date_format.empty() || time_format.empty()) {
    return false;
  }
  TDateTime date, time;
  if (!TryFormattedTextToDate(text.substr(0, blank), date_format, date) ||
      !TryFormattedTextToTime(text.substr(blank + 1), time_format, time)) {
    return false;
  }
  out = CombineDateAndTime(date, time);
  return true;
}

// ---- Stored forms -------------------------------------------------------------

void StoreValue(char* buffer, int type, TDateTime value) {
  // A date is stored as a 32-bit day number, a time as 32-bit milliseconds of the day, and a
  // timestamp as a double counting milliseconds. Day 738886 at 06:00 is stored as
  // 63,839,772,000,000, which a double holds exactly. LoadValue must mirror these three forms.
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  if (type == kTypeDate) {
    const int32_t day = ts.Date;
    std::memcpy(buffer, &day, sizeof day);
  } else if (type == kTypeTime) {
    const int32_t msecs = ts.Time;
    std::memcpy(buffer, &msecs, sizeof msecs);
  } else {
    const double msecs = static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
    std::memcpy(buffer, &msecs, sizeof msecs);
  }
}

void StoreZero(char* buffer, int type) {
  // Clears as many bytes as StoreValue would write, so leftover text is never read as a number;
  // bytes beyond them keep their content.
  std::memset(buffer, 0, type == kTypeTimestamp ? sizeof(double) : sizeof(int32_t));
}

TDateTime LoadValue(const char* buffer, int type) {
  TTimeStamp ts;
  if (type == kTypeDate) {
    int32_t day;
    std::memcpy(&day, buffer, sizeof day);
    ts.Date = day;
    return TimeStampToDateTime(ts);
  }
  if (type == kTypeTime) {
    int32_t msecs;
    std::memcpy(&msecs, buffer, sizeof msecs);
    // A time alone is a fraction of a day: 21,600,000 ms gives 0.25.
    return msecs / static_cast<double>(kMSecsPerDay);
  }
  // The limit of 1.0e17 keeps the rounding within 64 bits and the day number, at most about
  // 1.16e9, within an int. A NaN fails the comparison too and takes the 0 branch.
  double msecs;
  std::memcpy(&msecs, buffer, sizeof msecs);
  // A stored timestamp beyond any calendar date decodes as no date at all.
  const int64_t total = std::fabs(msecs) < 1.0e17 ? std::llround(msecs) : 0;
  int64_t day = total / kMSecsPerDay;
  int64_t time = total % kMSecsPerDay;
  // Division truncates toward zero, so a negative total leaves a negative time. Borrowing a day
  // repairs it: -1 ms becomes day -1 at 86,399,999 ms.
  if (time < 0) {
    time += kMSecsPerDay;
    --day;
  }
  ts.Date = static_cast<int>(day);
  ts.Time = static_cast<int>(time);
  return TimeStampToDateTime(ts);
}

bool IsDateTimeType(int type) {
  return type == kTypeDate || type == kTypeTime || type == kTypeTimestamp;
}

}  // namespace

// ---- Differences ----------------------------------------------------------------

int64_t SecondsBetweenTimes(TDateTime later, TDateTime earlier) {
  // This and the next three functions count completed units and cut toward zero: 1,999 ms is 1
  // second and -1,500 ms is -1.
  return MSecsBetween(later, earlier) / 1000;
}

int64_t HoursBetweenTimes(TDateTime later, TDateTime earlier) {
  return MSecsBetween(later, earlier) / 3600000;
}

int64_t DaysBetweenTimes(TDateTime later, TDateTime earlier) {
  // Counts full 24-hour spans, not midnights passed: from 23:00 to 01:00 the next day is 0 days.
  return MSecsBetween(later, earlier) / kMSecsPerDay;
}

int64_t WeeksBetweenTimes(TDateTime later, TDateTime earlier) {
  return MSecsBetween(later, earlier) / (7LL * kMSecsPerDay);
}

// ---- Calendar -----------------------------------------------------------------

bool IsWeekdayOccurrenceInMonth(int occurrence_code, int weekday, TDateTime date) {
  // Works out which day of the month the code and weekday (1 for Sunday) name, then compares it
  // with the date's day. In March 2024, code 0x21 with weekday 2 names Monday the 11th, and code
  // 0x24 names the 25th. A weekday outside 1 to 7 matches no day, so the answer is false.
  if (occurrence_code < kFirstOccurrence || occurrence_code > kLastOccurrence) return false;
  int year, month, day;
  DecodeDate(date, year, month, day);
  if (year == 0) return false;
  const int64_t first = EngineDay(EncodeDate(year, month, 1));
  const int last = DaysInMonth(year, month);
  int target = 0;
  if (occurrence_code == kLastOccurrence) {
    for (int d = last; d >= 1 && target == 0; --d) {
      if (WeekdayOfDay(first + d - 1) == weekday) target = d;
    }
  } else {
    const int wanted = occurrence_code - kFirstOccurrence + 1;
    int seen = 0;
    for (int d = 1; d <= last && target == 0; ++d) {
      if (WeekdayOfDay(first + d - 1) == weekday && ++seen == wanted) target = d;
    }
  }
  static_assert(kFourthOccurrence - kFirstOccurrence == 3, "four counted occurrences");
  return target != 0 && day == target;
}

int IsoDayOfWeek(TDateTime date) {
  const int weekday = DayOfWeek(date);
  // Moves the platform's numbering from Sunday as 1 to ISO numbering, where Monday is 1 and Sunday
  // is 7.
  return weekday == kSunday ? 7 : weekday - 1;
}

int DayOfYearNumber(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  if (year == 0) return 0;
  // 1 January is day 1; 1 March 2024 is 738946 - 738886 + 1 = 61.
  return static_cast<int>(EngineDay(date) - JanuaryFirst(year) + 1);
}

TDateTime StartOfIsoWeekYear(int year) {
  // Subtracting kDateDelta turns an engine day number into the platform's date count.
  return static_cast<TDateTime>(IsoYearStartDay(year) - kDateDelta);
}

int IsoWeekOfYear(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  if (year == 0) return 0;
  const int64_t x = EngineDay(date);
  const int64_t next = IsoYearStartDay(year + 1);
  const int64_t current = IsoYearStartDay(year);
  // Days around New Year can belong to a neighbouring year's weeks. 30 December 2024 already lies
  // in the weeks of 2025 and gives 1, while 1 January 2021 counts from 30 December 2019 and gives
  // 53. Year 1 starts on a Monday, so year 0 is never asked for.
  const int64_t base = x >= next ? next : (x >= current ? current : IsoYearStartDay(year - 1));
  const int64_t k = x - base + 1;
  // Rounds up to whole weeks: days 1 to 7 give week 1, day 8 gives week 2.
  return static_cast<int>((k + 6) / 7);
}

int CurrentYear() {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  return year;
}

// ---- Millisecond counts ------------------------------------------------------------

int64_t YearsFromMSecs(int64_t msecs) {
  // The six functions from here split one count into parts, each taking what the larger units
  // leave. 100,000,250 ms gives 0 years, 1 day, 3 hours, 46 minutes, 40 seconds and 250 ms. A
  // negative count gives parts that are negative or 0.
  return msecs / kMSecsPerYear;
}

int64_t DaysFromMSecs(int64_t msecs) {
  return msecs % kMSecsPerYear / kMSecsPerDay;
}

int64_t HoursFromMSecs(int64_t msecs) {
  return msecs % kMSecsPerDay / 3600000;
}

int64_t MinutesFromMSecs(int64_t msecs) {
  return msecs % 3600000 / 60000;
}

int64_t SecondsFromMSecs(int64_t msecs) {
  return msecs % 60000 / 1000;
}

int64_t MSecsFromMSecs(int64_t msecs) {
  return msecs % 1000;
}

// ---- Texts in a named format ------------------------------------------------------

TDateTime FormattedTextToDate(std::string_view text, std::string_view date_format) {
  TDateTime value;
  if (!TryFormattedTextToDate(text, date_format, value)) RaiseConvertError(kInvalidDate, {text});
  return value;
}

TDateTime FormattedTextToTime(std::string_view text, std::string_view time_format) {
  TDateTime value;
  if (!TryFormattedTextToTime(text, time_format, value)) RaiseConvertError(kInvalidTime, {text});
  return value;
}

TDateTime FormattedTextToDateTime(std::string_view text, std::string_view date_format,
                                  std::string_view time_format) {
  const size_t blank = text.find(' ');
  if (blank == 0 || blank == std::string_view::npos || blank + 1 >= text.size() ||
      date_format.empty() || time_format.empty()) {
    // The whole text is reported only when it cannot be split. Otherwise the date or time reader
    // raises its own message with just its half of the text.
    RaiseConvertError(kInvalidDateTime, {text});
  }
  return CombineDateAndTime(FormattedTextToDate(text.substr(0, blank), date_format),
                            FormattedTextToTime(text.substr(blank + 1), time_format));
}

// ---- Text tests -------------------------------------------------------------------

bool IsCanonicalDateText(std::string_view text) {
  TDateTime v;
  // The parsed value is dropped; the test accepts exactly what the canonical reader accepts, so
  // the two cannot drift apart.
  return TryCanonicalTextToDate(text, v);
}

bool IsCanonicalDateTimeText(std::string_view text) {
  TDateTime v;
  return TryCanonicalTextToDateTime(text, v);
}

bool IsCanonicalTimeText(std::string_view text) {
  TDateTime v;
  return TryCanonicalTextToTime(text, v);
}

// The local tests read the user's settings, which a table upgrade on another
// thread may swap for a while: each holds the format-settings section.

bool IsLocalDateText(std::string_view text) {
  const SectionLockGuard lock(FormatSettingsSection());
  TDateTime v;
  return TryStrToDate(text, v);
}

bool IsLocalDateTimeText(std::string_view text) {
  const SectionLockGuard lock(FormatSettingsSection());
  TDateTime v;
  return TryStrToDateTime(text, v);
}

bool IsLocalTimeText(std::string_view text) {
  const SectionLockGuard lock(FormatSettingsSection());
  TDateTime v;
  return TryStrToTime(text, v);
}

// ---- Stored values and text ----------------------------------------------------------

bool CanonicalTextToStoredDateTime(char* buffer, int type) {
  // Other types need no conversion: the buffer stays as it is and the answer is true.
  if (!IsDateTimeType(type)) return true;
  // The view looks into the buffer that receives the result, so parsing has to finish before
  // anything is stored. The buffer must be NUL-terminated and have room for 4 bytes, or 8 for a
  // timestamp, however short the text is.
  const std::string_view text(buffer);
  TDateTime value;
  bool ok;
  if (type == kTypeDate)
    ok = TryCanonicalTextToDate(text, value);
  else if (type == kTypeTime)
    ok = TryCanonicalTextToTime(text, value);
  else
    ok = TryCanonicalTextToDateTime(text, value);
  // On failure the buffer holds zeros, so the caller has to look at the result to tell them from a
  // converted value.
  if (ok)
    StoreValue(buffer, type, value);
  else
    StoreZero(buffer, type);
  return ok;
}

bool FormattedTextToStoredDateTime(char* buffer, int type, std::string_view date_format,
                                   std::string_view time_format) {
  if (!IsDateTimeType(type)) return true;
  // Works in place under the same buffer rules as the canonical version; only the parsers differ,
  // led here by the given formats.
  const std::string_view text(buffer);
  TDateTime value;
  bool ok;
  if (type == kTypeDate)
    ok = TryFormattedTextToDate(text, date_format, value);
  else if (type == kTypeTime)
    ok = TryFormattedTextToTime(text, time_format, value);
  else
    ok = TryFormattedTextToDateTime(text, date_format, time_format, value);
  if (ok)
    StoreValue(buffer, type, value);
  else
    StoreZero(buffer, type);
  return ok;
}

bool StoredDateTimeToFormattedText(char* buffer, size_t buffer_size, int type,
                                   std::string_view date_format, std::string_view time_format) {
  if (!IsDateTimeType(type)) return true;
  // Loaded before any text is written, because the text replaces the stored bytes in the same
  // buffer.
  const TDateTime value = LoadValue(buffer, type);
  // The file's formats are written as they stand: the reader splits at the
  // format's own "/" and ":", whatever the user's separators are. The user's
  // settings are read under the format-settings section.
  const SectionLockGuard lock(FormatSettingsSection());
  const TFormatSettings& user = FormatSettings;
  std::optional<TFormatSettings> literal;
  const TFormatSettings* settings = &user;
  // The settings are copied only when a separator differs. settings may point at the shared
  // FormatSettings or into literal, so the lock and literal both have to last until the formatting
  // is done.
  if (user.DateSeparator != '/' || user.TimeSeparator != ':') {
    literal.emplace(user);
    literal->DateSeparator = '/';
    literal->TimeSeparator = ':';
    settings = &*literal;
  }
  std::string text;
  if (type == kTypeDate) {
    text = FormatDateTime(date_format, value, *settings);
  } else if (type == kTypeTime) {
    text = FormatDateTime(time_format, value, *settings);
  } else {
    text = FormatDateTime(date_format, value, *settings);
    text.push_back(' ');
    text.append(FormatDateTime(time_format, value, *settings));
  }
  // The terminating NUL needs a place too: a text of 10 characters takes a buffer of 11. When it
  // does not fit, the buffer becomes an empty text and the stored value in it is gone; a size of 0
  // writes nothing.
  if (text.size() >= buffer_size) {
    if (buffer_size > 0) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace kt7
