// Canonical texts of values. Relies on the platform calendar and on the
// number texts of the support library; reads no regional setting except that
// a number may also use the user's own decimal separator. Must never let the
// user's date, time or number formats change what is written here: these
// texts are stored in table files (default values) and compared in filters.
#include "engine/support/canonical_text.h"

#include "engine/support/number_helpers.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Turns dates, times, booleans and numbers into fixed texts and reads them back. The date and time
// writers fill a small local array through PutDate and PutTime, which pass on a moving end
// pointer, so a timestamp is built in one array. The date and time readers cut the text into
// views, read the parts as integers and let the platform's TryEncode calls decide whether they
// form a value. The raising readers wrap a Try form and hand the rejected text to
// RaiseConvertError. No state is kept between calls.
constexpr const char* kInvalidDate = "'%s' is not a valid date";
constexpr const char* kInvalidTime = "'%s' is not a valid time";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

// Writes `value` (0 or more) zero-padded to `width` digits; returns the end.
char* PutNumber(char* p, int value, int width) {
  // A 32-bit value has at most 10 digits, so 12 places suffice. Digits are collected lowest first
  // and copied out in reverse; the do loop runs at least once, so 0 gives "0".
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The width is a minimum and never cuts: with width 4, 7 becomes "0007", while 250 with width 1
  // stays "250".
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* PutDate(char* p, TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  p = PutNumber(p, year, 4);
  *p++ = '-';
  p = PutNumber(p, month, 2);
  *p++ = '-';
  return PutNumber(p, day, 2);
}

char* PutTime(char* p, bool use_24_hour, TDateTime value) {
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  // Taken before the hour is folded to 12-hour form, which loses the half of the day. Hour 0
  // becomes 12 AM, 12 stays 12 PM and 15 becomes 03 PM.
  const bool pm = hour > 11;
  if (!use_24_hour) {
    if (hour > 11) hour -= 12;
    if (hour == 0) hour = 12;
  }
  p = PutNumber(p, hour, 2);
  *p++ = ':';
  p = PutNumber(p, minute, 2);
  // Seconds are written whenever milliseconds are, so that no time loses its
  // milliseconds on the way through text.
  if (second != 0 || msec != 0) {
    *p++ = ':';
    p = PutNumber(p, second, 2);
    if (msec != 0) {
      *p++ = '.';
      // Width 1 keeps milliseconds a plain count, not a decimal fraction: 5 ms after 15:04 gives
      // "15:04:00.5", which the reader takes as 5 ms again.
      p = PutNumber(p, msec, 1);
    }
  }
  if (!use_24_hour) {
    *p++ = ' ';
    *p++ = pm ? 'P' : 'A';
    *p++ = 'M';
  }
  return p;
}

bool IsTrimmed(char c) {
  // Without the cast, bytes from 128 up could be negative where char is signed and would be
  // trimmed as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool ReadPart(std::string_view text, int& out) {
  int32_t v;
  if (!TryStrToInt(text, v)) return false;
  out = v;
  return true;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of `marker` (upper-case) in `text` compared upper-cased, or npos.
size_t FindUpper(std::string_view text, std::string_view marker) {
  // Written as a sum because text.size() - marker.size() would wrap around for a text shorter than
  // the marker.
  for (size_t i = 0; i + marker.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < marker.size() && UpperAscii(text[i + k]) == marker[k]) ++k;
    if (k == marker.size()) return i;
  }
  return std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperAscii(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::string DateToCanonicalText(TDateTime value) {
  char text[16];
  // The string is built from a start and an end pointer, so the array needs no terminating NUL.
  return std::string(text, PutDate(text, value));
}

std::string TimeToCanonicalText(bool use_24_hour, TDateTime value) {
  char text[24];
  return std::string(text, PutTime(text, use_24_hour, value));
}

std::string DateTimeToCanonicalText(bool use_24_hour, TDateTime value) {
  // The longest usual text, such as "2024-03-15 12:34:56.789 PM", has 26 characters.
  char text[40];
  char* p = PutDate(text, value);
  *p++ = ' ';
  return std::string(text, PutTime(p, use_24_hour, value));
}

bool TryCanonicalTextToDate(std::string_view text, TDateTime& out) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  int year, month, day;
  // The year is taken as written: "24-03-15" means year 24, with no century added, unlike in the
  // reader for named formats. Anything after the second "-" must read as the day.
  return ReadPart(text.substr(0, first), year) &&
         ReadPart(text.substr(first + 1, second - first - 1), month) &&
         ReadPart(text.substr(second + 1), day) && TryEncodeDate(year, month, day, out);
}

bool TryCanonicalTextToTime(std::string_view text, TDateTime& out) {
  // The marker is cut out wherever it stands; the rest must then be a time.
  std::string_view before = text, after;
  int marker = 0;  // 0 none, 1 AM, 2 PM
  // AM is looked for first, and only the first marker found is cut out. For "11:30 PM" the rest is
  // "11:30" after trimming and marker is 2.
  size_t at = FindUpper(text, "AM");
  if (at != std::string_view::npos) {
    marker = 1;
  } else if ((at = FindUpper(text, "PM")) != std::string_view::npos) {
    marker = 2;
  }
  if (marker != 0) {
    before = text.substr(0, at);
    after = text.substr(at + 2);
  }
  // Cutting the marker out joins what stood before and after it; usually
  // nothing follows it, and then no copy is needed.
  std::string joined;
  std::string_view rest = before;
  if (!after.empty()) {
    joined.reserve(before.size() + after.size());
    joined.append(before).append(after);
    // The view now points into joined, which therefore has to live until the last part is read.
    rest = joined;
  }
  rest = TrimView(rest);

  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  int hour, minute = 0, second = 0, msec = 0;
  if (!ReadPart(rest.substr(0, colon), hour)) return false;
  rest = rest.substr(colon + 1);
  const size_t colon2 = rest.find(':');
  // With one colon, everything after it is the minute; a "." is looked for only behind a second
  // colon. "10:20:30.5" gives 10, 20, 30 and 5 ms.
  if (colon2 == std::string_view::npos) {
    if (!ReadPart(rest, minute)) return false;
  } else {
    if (!ReadPart(rest.substr(0, colon2), minute)) return false;
    rest = rest.substr(colon2 + 1);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) {
      if (!ReadPart(rest, second)) return false;
    } else if (!ReadPart(rest.substr(0, dot), second) || !ReadPart(rest.substr(dot + 1), msec)) {
      return false;
    }
  }
  // 12 is the first hour of each half day: 12:15 AM becomes 0:15, 12:15 PM stays 12:15, and 11:30
  // PM becomes 23:30.
  if (marker == 1 && hour == 12) hour = 0;
  if (marker == 2 && hour != 12) hour += 12;
  return TryEncodeTime(hour, minute, second, msec, out);
}

bool TryCanonicalTextToDateTime(std::string_view text, TDateTime& out) {
  // Splitting at the first blank leaves a later one, as before "PM" in "2024-03-15 02:30 PM",
  // inside the time part.
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    TDateTime date, time;
    if (!TryCanonicalTextToDate(text.substr(0, blank), date) ||
        !TryCanonicalTextToTime(text.substr(blank + 1), time)) {
      return false;
    }
    out = CombineDateAndTime(date, time);
    return true;
  }
  if (text.find(':') != std::string_view::npos) return TryCanonicalTextToTime(text, out);
  return TryCanonicalTextToDate(text, out);
}

TDateTime CanonicalTextToDate(std::string_view text) {
  TDateTime value;
  // Left unset on purpose of the Try form: RaiseConvertError does not return, so value is read
  // only after a successful parse.
  if (!TryCanonicalTextToDate(text, value)) RaiseConvertError(kInvalidDate, {text});
  return value;
}

TDateTime CanonicalTextToTime(std::string_view text) {
  TDateTime value;
  if (!TryCanonicalTextToTime(text, value)) RaiseConvertError(kInvalidTime, {text});
  return value;
}

TDateTime CanonicalTextToDateTime(std::string_view text) {
  TDateTime value;
  if (!TryCanonicalTextToDateTime(text, value)) RaiseConvertError(kInvalidDateTime, {text});
  return value;
}

std::string BooleanToCanonicalText(bool value) {
  return value ? "True" : "False";
}

bool TryCanonicalTextToBoolean(std::string_view text, int& out) {
  // The whole text must match. Nothing is trimmed and no short form is known, so " True", "T" and
  // "1" are rejected.
  if (EqualsIgnoringCase(text, "TRUE")) {
    out = 1;
    return true;
  }
  if (EqualsIgnoringCase(text, "FALSE")) {
    out = 0;
    return true;
  }
  return false;
}

int CanonicalTextToBoolean(std::string_view text) {
  int value;
  if (!TryCanonicalTextToBoolean(text, value)) RaiseConvertError(kInvalidBoolean, {text});
  return value;
}

std::string FloatToCanonicalText(double value) {
  return FloatToSeparatorText(value, '.');
}

double CanonicalTextToFloat(std::string_view text) {
  double value;
  if (!TrySeparatorTextToFloat(text, '.', value)) RaiseConvertError(kInvalidFloat, {text});
  return value;
}

std::string CurrencyToCanonicalText(Currency value) {
  return CurrencyToSeparatorText(value, '.');
}

Currency CanonicalTextToCurrency(std::string_view text) {
  Currency value;
  // A bad currency text is reported with the floating point message.
  if (!TrySeparatorTextToCurrency(text, '.', value)) RaiseConvertError(kInvalidFloat, {text});
  return value;
}

void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string message;
  message.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        // The argument is appended without being scanned again, so a "%s" inside the user's text
        // stays as it is. A placeholder without an argument left vanishes, and surplus arguments
        // are ignored.
        if (next != args.end()) message.append(*next++);
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        message.push_back('%');
        ++i;
        continue;
      }
    }
    // Also reached by a "%" that ends the format or stands before another character; it is copied
    // unchanged.
    message.push_back(format[i]);
  }
  throw EConvertError(std::move(message));
}

}  // namespace kt7
