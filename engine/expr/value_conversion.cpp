// Value conversions of the expression layer: in place between two types
// (ConvertFieldValue), clamped into a separate buffer for constant folding
// (ConvertValueClamped), between nodes (AssignConvertedValue), and the two
// readers that take counts and numbers from argument nodes.
//
// Relies on: the support library's canonical texts (canonical_text.h,
// date_helpers.h), BCD and currency helpers (number_helpers.h) and the
// platform's number texts; nothing of tables or statements.
// Must never: raise for a value that does not convert (the result says so),
// write past the sizes its callers give, or let a floating-point value reach
// an integer conversion it cannot survive (NaN, beyond 64 bits).
#include "engine/expr/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/support/canonical_text.h"
#include "engine/support/date_helpers.h"
#include "engine/support/format_settings.h"
#include "engine/support/number_helpers.h"
#include "platform/core/format.h"

namespace kt7 {

namespace {

// Raw currency values count ten-thousandths, so 12.5 is held as 125000 and every step between a
// currency and a plain number multiplies or divides by this.
constexpr int64_t kCurrencyUnits = Currency::kScale;
// Largest whole amount whose currency value (x 10,000) fits 64 bits.
constexpr int64_t kMaxCurrencyWhole = std::numeric_limits<int64_t>::max() / kCurrencyUnits;

bool IsIntegral(uint8_t t) {
  return t == kExpTypeSmallInt || t == kExpTypeInteger || t == kExpTypeWord;
}
bool IsWholeNumber(uint8_t t) {
  return IsIntegral(t) || t == kExpTypeLargeInt;
}

// The value of a smallint, integer, word or largeint.
int64_t ReadWhole(uint8_t type, const uint8_t* b) {
  // The type decides how the sign is read: the bytes FF FF give -1 as a smallint and 65535 as a
  // word. Types that are not whole numbers read as 0.
  switch (type) {
    case kExpTypeSmallInt:
      return ReadValue<int16_t>(b);
    case kExpTypeInteger:
      return ReadValue<int32_t>(b);
    case kExpTypeWord:
      return ReadValue<uint16_t>(b);
    case kExpTypeLargeInt:
      return ReadValue<int64_t>(b);
    default:
      return 0;
  }
}

// Stores the low bits of value in the width of a smallint, integer, word or
// largeint.
void WriteWhole(uint8_t type, uint8_t* b, int64_t value) {
  // There is no range check: 70000 written as a smallint or word leaves 4464 (70000 - 65536). A
  // caller that has to keep the value in range clamps it first, as ConvertValueClamped does.
  switch (type) {
    case kExpTypeSmallInt:
    case kExpTypeWord:
      WriteValue<uint16_t>(b, static_cast<uint16_t>(value));
      break;
    case kExpTypeInteger:
      WriteValue<uint32_t>(b, static_cast<uint32_t>(value));
      break;
    case kExpTypeLargeInt:
      WriteValue<int64_t>(b, value);
      break;
    default:
      break;
  }
}

// Every type other than integer and largeint gets 2, so the answer only means something for a type
// that IsWholeNumber accepts.
int32_t WholeSize(uint8_t type) {
  return type == kExpTypeLargeInt ? 8 : (type == kExpTypeInteger ? 4 : 2);
}

// Truncates toward zero to 64 bits; false for NaN and values beyond int64.
bool TruncateToInt64(long double value, int64_t& out) {
  // Comparisons with NaN are false, so the negated test rejects NaN along with values out of
  // range, for which the cast below would be undefined. The lower bound is exclusive and one below
  // the int64 minimum because a value such as -9223372036854775808.5 still truncates to that
  // minimum.
  if (!(value > -9223372036854775809.0L && value < 9223372036854775808.0L)) return false;
  out = static_cast<int64_t>(value);
  return true;
}

// value x 10,000 rounded to a whole currency unit, ties to even; false beyond
// the currency range or for NaN.
bool FloatToCurrency(long double value, Currency& out) {
  // nearbyint follows the current rounding mode, which by default sends ties to even: 0.03125
  // gives 312.5 units and becomes 312, while 0.09375 gives 937.5 and becomes 938.
  const long double units = std::nearbyint(value * kCurrencyUnits);
  if (!(units > -9223372036854775808.5L && units < 9223372036854775807.5L)) return false;
  out = Currency::FromRaw(static_cast<int64_t>(units));
  return true;
}

bool WholeToCurrency(int64_t value, Currency& out) {
  // The range is tested before the multiplication, since a signed overflow there would be
  // undefined. The bounds are symmetric at 922337203685477 either way.
  if (value > kMaxCurrencyWhole || value < -kMaxCurrencyWhole) return false;
  out = Currency::FromRaw(value * kCurrencyUnits);
  return true;
}

// Stored date, time and timestamp values as date-times.
TDateTime DayToDateTime(int32_t day) {
  // Stored days and date-times count from different starting days, kDateDelta apart. The result is
  // a whole number, that is, midnight of the day.
  return static_cast<TDateTime>(day) - kDateDelta;
}

// The rounded milliseconds of a timestamp split into day and time of day.
void SplitTimestamp(double msecs, int64_t& day, int64_t& time) {
  // NaN fails this test as well and, like any value too large, counts as 0. The bound keeps
  // llround within 64 bits and also keeps the day below about 1.16 billion (1.0e17 / 86,400,000),
  // so the callers' casts of the day to 32 bits hold.
  const int64_t total = std::fabs(msecs) < 1.0e17 ? std::llround(msecs) : 0;
  day = total / kMSecsPerDay64;
  time = total % kMSecsPerDay64;
  // Division truncates toward zero, so a negative total leaves a negative remainder. For -1 the
  // day is 0 and the time -1, which becomes day -1 and time 86,399,999; the time thus stays within
  // one day.
  if (time < 0) {
    time += kMSecsPerDay64;
    --day;
  }
}

TDateTime TimestampToDateTime(double msecs) {
  int64_t day = 0;
  int64_t time = 0;
  SplitTimestamp(msecs, day, time);
  TTimeStamp ts;
  ts.Date = static_cast<int>(day);
  ts.Time = static_cast<int>(time);
  return TimeStampToDateTime(ts);
}

int32_t TodayDayNumber() {
  // The day comes from the system clock in the same day count as stored dates, so results built on
  // it change at midnight.
  return static_cast<int32_t>(DateTimeToTimeStamp(Date()).Date);
}

// Writes a text result whole, with its zero byte.
bool PutText(uint8_t* buffer, const std::string& text) {
  // The size of the buffer is not known here: the caller must provide room for the longest text a
  // conversion can produce. The text is a separate string, so it may overwrite the value it was
  // made from.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Copies raw bytes to a bytes or varbytes target: as many as both sizes allow.
bool PutRawBytes(uint8_t* buffer, uint16_t source_size, uint16_t target_size) {
  // The bytes are already in place, so only the tail is cleared: a 4-byte integer going to 10
  // bytes gets zeros at offsets 4 to 9. With a longer source nothing is moved, and the caller
  // takes the first target_size bytes.
  if (source_size < target_size) {
    std::memset(buffer + source_size, 0, target_size - source_size);
  }
  return true;
}

// A whole number as text is decimal digits with an optional sign: no
// blanks, no hexadecimal, nothing after the digits.
bool IsPlainIntegerText(std::string_view text) {
  // A single sign is dropped, so "-5" passes while "-" and "+-5" fail. Only the form is checked;
  // whether the number fits is left to the parsers that FromString calls next.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A float's text has no blanks around it: ' 12' is not a number.
bool IsUnpaddedText(std::string_view text) {
  // The cast keeps bytes above 127 from turning negative where char is signed, which would make
  // them count as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  return !text.empty() && !blank(text.front()) && !blank(text.back());
}

bool FromString(uint16_t source_size, uint8_t target_type, uint16_t target_size,
                uint8_t target_scale, uint8_t* buffer) {
  char* text_buffer = reinterpret_cast<char*>(buffer);
  // The view ends at the first zero byte, so the source text must be terminated. It also looks
  // into the very buffer that receives the result, which is why the numeric cases parse into a
  // local and write afterwards.
  const std::string_view text(text_buffer);
  switch (target_type) {
    case kExpTypeDate:
    case kExpTypeTime:
    case kExpTypeTimestamp:
      return CanonicalTextToStoredDateTime(text_buffer, target_type);
    case kExpTypeBoolean: {
      int value = 0;
      if (!TryCanonicalTextToBoolean(text, value)) return false;
      // True is stored as 1 here but as 0xFFFF by the conversions from numbers. Code that reads
      // the word has to test for non-zero unless it was normalized, as AssignConvertedValue does
      // at its end.
      WriteValue<uint16_t>(buffer, static_cast<uint16_t>(value != 0 ? 1 : 0));
      return true;
    }
    case kExpTypeSmallInt:
    case kExpTypeWord:
    case kExpTypeInteger: {
      int32_t value = 0;
      if (!IsPlainIntegerText(text) || !TryStrToInt(text, value)) return false;
      WriteWhole(target_type, buffer, value);
      return true;
    }
    case kExpTypeLargeInt: {
      int64_t value = 0;
      if (!IsPlainIntegerText(text) || !TryStrToInt64(text, value)) return false;
      WriteValue<int64_t>(buffer, value);
      return true;
    }
    case kExpTypeFloat: {
      double value = 0;
      // The decimal separator is fixed to a point, independent of the user's format, unlike the
      // BCD case below.
      if (!IsUnpaddedText(text) || !TrySeparatorTextToFloat(text, '.', value)) return false;
      WriteValue<double>(buffer, value);
      return true;
    }
    case kExpTypeBcd: {
      // The user's number format, as BCD values are written as text; the
      // section keeps another thread's table upgrade from swapping it.
      Currency value;
      bool parsed = false;
      {
        // The lock covers just the parse, the one step that reads the format settings; the BCD is
        // written after it is released.
        const SectionLockGuard lock(FormatSettingsSection());
        parsed = TryStrToCurr(text, value);
      }
      if (!parsed) return false;
      return WriteBcdValue(buffer, value, target_scale);
    }
    case kExpTypeBytes:
    case kExpTypeVarBytes: {
      const size_t length = text.size();
      // Whatever followed the text in its field is cleared, so old bytes do not become part of the
      // binary value: "abc" in a 10-byte source leaves zeros at offsets 3 to 9.
      if (length < source_size) std::memset(buffer + length, 0, source_size - length);
      return PutRawBytes(buffer, source_size, target_size);
    }
    default:
      return false;
  }
}

bool FromBoolean(uint16_t source_size, uint8_t target_type, uint16_t target_size,
                 uint8_t target_scale, uint8_t* buffer) {
  // Any non-zero word is true, and the value is taken out before a case overwrites the buffer.
  // Numbers receive 1 for true, never the stored word itself.
  const bool value = ReadValue<uint16_t>(buffer) != 0;
  switch (target_type) {
    case kExpTypeString:
      return PutText(buffer, value ? "True" : "False");
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      WriteWhole(target_type, buffer, value ? 1 : 0);
      return true;
    case kExpTypeFloat:
      WriteValue<double>(buffer, value ? 1.0 : 0.0);
      return true;
    case kExpTypeBcd:
      return WriteBcdValue(buffer, Currency::FromRaw(value ? kCurrencyUnits : 0), target_scale);
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromWhole(uint8_t source_type, uint16_t source_size, uint8_t target_type, uint16_t target_size,
               uint8_t target_scale, uint8_t* buffer) {
  // Source and target share the buffer, so the value is read in full before any case writes.
  const int64_t value = ReadWhole(source_type, buffer);
  switch (target_type) {
    case kExpTypeString:
      return PutText(buffer, std::to_string(value));
    case kExpTypeBoolean:
      WriteValue<uint16_t>(buffer, value != 0 ? 0xFFFF : 0);
      return true;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt: {
      // Clear the wider target first so no byte of the source width remains.
      std::memset(buffer, 0, static_cast<size_t>(WholeSize(target_type)));
      WriteWhole(target_type, buffer, value);
      return true;
    }
    case kExpTypeFloat:
      WriteValue<double>(buffer, static_cast<double>(value));
      return true;
    case kExpTypeBcd: {
      Currency c;
      // Amounts beyond 922337203685477 either way do not fit a currency and fail here;
      // ConvertFieldValue then clears the buffer.
      if (!WholeToCurrency(value, c)) return false;
      return WriteBcdValue(buffer, c, target_scale);
    }
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromFloat(uint16_t source_size, uint8_t target_type, uint16_t target_size,
               uint8_t target_scale, uint8_t* buffer) {
  const double value = ReadValue<double>(buffer);
  switch (target_type) {
    case kExpTypeString:
      return PutText(buffer, FloatToCanonicalText(value));
    case kExpTypeBoolean:
      // NaN differs from 0.0 under this comparison and therefore becomes true.
      WriteValue<uint16_t>(buffer, value != 0.0 ? 0xFFFF : 0);
      return true;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt: {
      int64_t whole = 0;
      if (!TruncateToInt64(value, whole)) return false;
      // All 8 bytes of the double are cleared first, so a 2-byte or 4-byte result has no remains
      // of it behind it.
      std::memset(buffer, 0, 8);
      WriteWhole(target_type, buffer, whole);
      return true;
    }
    case kExpTypeBcd: {
      Currency c;
      if (!FloatToCurrency(value, c)) return false;
      return WriteBcdValue(buffer, c, target_scale);
    }
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromBcd(uint16_t source_size, uint8_t target_type, uint16_t target_size, uint8_t* buffer) {
  // The value passes through a currency on its way to every type except bytes, so four decimals
  // are the most that can reach the result.
  const Currency value = ReadBcdValue(buffer);
  switch (target_type) {
    case kExpTypeString: {
      std::string text;
      {
        // CurrToStr uses the user's number format, so it takes the same lock as the parse in
        // FromString; the two directions have to agree on the format for a text to convert back.
        const SectionLockGuard lock(FormatSettingsSection());
        text = CurrToStr(value);
      }
      return PutText(buffer, text);
    }
    case kExpTypeBoolean:
      WriteValue<uint16_t>(buffer, value.value != 0 ? 0xFFFF : 0);
      return true;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      std::memset(buffer, 0, sizeof(TBcd));
      // Integer division drops the decimals toward zero: -1.9999 is held as -19999 and gives -1.
      WriteWhole(target_type, buffer, value.value / kCurrencyUnits);
      return true;
    case kExpTypeFloat:
      std::memset(buffer, 0, sizeof(TBcd));
      WriteValue<double>(
          buffer, static_cast<double>(static_cast<long double>(value.value) / kCurrencyUnits));
      return true;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromDate(uint16_t source_size, uint8_t target_type, uint16_t target_size, uint8_t* buffer) {
  const int32_t day = ReadValue<int32_t>(buffer);
  switch (target_type) {
    case kExpTypeString:
      return PutText(buffer, DateToCanonicalText(DayToDateTime(day)));
    case kExpTypeTimestamp:
      // The day is widened to a double before the multiplication, as the milliseconds of even a
      // few weeks exceed 32 bits.
      WriteValue<double>(buffer, static_cast<double>(day) * kMSecsPerDay64);
      return true;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromTime(uint16_t source_size, uint8_t target_type, uint16_t target_size, uint8_t* buffer) {
  const int32_t msecs = ReadValue<int32_t>(buffer);
  switch (target_type) {
    case kExpTypeString:
      // A date-time holds the time as a fraction of a day: 43,200,000 milliseconds are 0.5, that
      // is, noon.
      return PutText(buffer, TimeToCanonicalText(true, msecs / static_cast<double>(kMSecsPerDay)));
    case kExpTypeTimestamp:
      // A time carries no date, so the current day is added; the same time converted on another
      // day yields another timestamp.
      WriteValue<double>(buffer, static_cast<double>(TodayDayNumber()) * kMSecsPerDay64 + msecs);
      return true;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

bool FromTimestamp(uint16_t source_size, uint8_t target_type, uint16_t target_size,
                   uint8_t* buffer) {
  const double msecs = ReadValue<double>(buffer);
  int64_t day = 0;
  int64_t time = 0;
  // One split serves both the date and the time case, so the two parts always belong together,
  // also for timestamps before day 0.
  SplitTimestamp(msecs, day, time);
  switch (target_type) {
    case kExpTypeString:
      return PutText(buffer, DateTimeToCanonicalText(true, TimestampToDateTime(msecs)));
    case kExpTypeDate:
      // The stored result is 4 bytes in place of an 8-byte double, so the upper half has to be
      // cleared.
      std::memset(buffer, 0, 8);
      WriteValue<int32_t>(buffer, static_cast<int32_t>(day));
      return true;
    case kExpTypeTime:
      std::memset(buffer, 0, 8);
      WriteValue<int32_t>(buffer, static_cast<int32_t>(time));
      return true;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return PutRawBytes(buffer, source_size, target_size);
    default:
      return false;
  }
}

// Clamps value into [lo, hi], setting overflow when it had to.
int64_t Clamp(int64_t value, int64_t lo, int64_t hi, bool& overflow) {
  // The flag is set but never reset here, so an overflow already noted by TruncateClamped
  // survives: 1e30 to a smallint is first cut to the int64 maximum and then to 32767.
  if (value > hi) {
    overflow = true;
    return hi;
  }
  if (value < lo) {
    overflow = true;
    return lo;
  }
  return value;
}

// Truncates a float or BCD value to 64 bits, clamping at the ends of int64.
int64_t TruncateClamped(long double value, bool& overflow) {
  int64_t out = 0;
  if (TruncateToInt64(value, out)) return out;
  overflow = true;
  // NaN has no side to clamp to and becomes 0, with overflow set. Infinities go to the end that
  // matches their sign.
  if (std::isnan(value)) return 0;
  return value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

Currency ReadBcdValue(const uint8_t* buffer) {
  TBcd bcd;
  // The copy avoids any demand on the buffer's alignment; sizeof(TBcd) bytes must be readable
  // there.
  std::memcpy(&bcd, buffer, sizeof bcd);
  return BCDValueToCurrency(bcd);
}

bool WriteBcdValue(uint8_t* buffer, Currency value, int scale) {
  TBcd bcd;
  const bool ok = CurrencyToBCDValue(scale, bcd, value);
  // The bytes are stored whatever the outcome, so a caller that cares has to look at the result,
  // as ConvertFieldValue does before it clears them.
  std::memcpy(buffer, &bcd, sizeof bcd);
  return ok;
}

// Picks the conversion by source type and runs it in place, so the buffer must be large enough for
// both the source and the result, including the zero byte of a text. False means that the pair or
// the value does not convert, and the target's bytes are then zero.
bool ConvertFieldValue(uint8_t source_type, uint16_t source_size, uint8_t /*source_scale*/,
                       uint8_t target_type, uint16_t target_size, uint8_t target_scale,
                       uint8_t* buffer) {
  if (source_type == target_type) {
    // A text that may be too long is cut by a zero in the target's last byte: with sizes 21 and
    // 11, offset 10 is cleared and at most 10 characters remain.
    if (source_type == kExpTypeString && source_size > target_size && target_size > 0) {
      buffer[target_size - 1] = 0;
    }
    // A BCD takes the target's decimals, so that its bytes never claim more
    // digits than the target's scale.
    if (source_type == kExpTypeBcd) {
      const Currency value = ReadBcdValue(buffer);
      if (!WriteBcdValue(buffer, value, target_scale)) {
        std::memset(buffer, 0, sizeof(TBcd));
        return false;
      }
    }
    return true;
  }
  // An untyped target accepts whatever is there: the bytes stay and the conversion succeeds.
  if (target_type == kExpTypeNone) return true;
  bool ok = false;
  switch (source_type) {
    case kExpTypeString:
      ok = FromString(source_size, target_type, target_size, target_scale, buffer);
      break;
    case kExpTypeDate:
      ok = FromDate(source_size, target_type, target_size, buffer);
      break;
    case kExpTypeBoolean:
      ok = FromBoolean(source_size, target_type, target_size, target_scale, buffer);
      break;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      ok = FromWhole(source_type, source_size, target_type, target_size, target_scale, buffer);
      break;
    case kExpTypeFloat:
      ok = FromFloat(source_size, target_type, target_size, target_scale, buffer);
      break;
    case kExpTypeBcd:
      ok = FromBcd(source_size, target_type, target_size, buffer);
      break;
    case kExpTypeTime:
      ok = FromTime(source_size, target_type, target_size, buffer);
      break;
    case kExpTypeTimestamp:
      ok = FromTimestamp(source_size, target_type, target_size, buffer);
      break;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      // Binary values go to any other type unconverted, with the last byte zeroed if they are cut.
      // Only a BLOB target is refused here; AssignConvertedValue copies BLOBs itself before it
      // would get this far.
      if (target_type == kExpTypeBlob) break;
      if (source_size > target_size && target_size > 0) buffer[target_size - 1] = 0;
      return true;
    default:  // untyped and BLOB values stay as they are
      return true;
  }
  if (!ok) {
    // The larger of the two sizes is cleared, so no partly written fixed-size value remains even
    // if the declared size is smaller than the type's own.
    std::memset(buffer, 0, std::max<size_t>(target_size, ExpFixedTypeSize(target_type)));
  }
  return ok;
}

// Leaves the source untouched and replaces a value out of range by the nearest limit instead of
// failing. A pair of types without a branch writes nothing and reports no overflow, so the caller
// must have initialized the target or know that the pair is handled.
void ConvertValueClamped(uint8_t source_type, const uint8_t* source, uint8_t target_type,
                         uint8_t target_scale, uint8_t* target, bool& overflow) {
  overflow = false;
  const bool whole = IsWholeNumber(source_type);
  const bool boolean = source_type == kExpTypeBoolean;
  const bool fractional = source_type == kExpTypeFloat || source_type == kExpTypeBcd;
  // The source as a 64-bit whole number (floats and BCDs truncated).
  const auto whole_value = [&]() -> int64_t {
    if (boolean) return ReadValue<uint16_t>(source) != 0 ? 1 : 0;
    if (whole) return ReadWhole(source_type, source);
    if (source_type == kExpTypeBcd) return ReadBcdValue(source).value / kCurrencyUnits;
    return TruncateClamped(ReadValue<double>(source), overflow);
  };
  switch (target_type) {
    case kExpTypeBoolean:
      if (whole) WriteValue<uint16_t>(target, ReadWhole(source_type, source) != 0 ? 1 : 0);
      return;
    case kExpTypeSmallInt:
      if (source_type == kExpTypeSmallInt) {
        WriteValue<int16_t>(target, ReadValue<int16_t>(source));
      } else if (whole || boolean || fractional) {
        // An integer 40000 becomes 32767 with overflow set; a float 12.9 is truncated to 12, which
        // does not count as overflow.
        WriteValue<int16_t>(
            target, static_cast<int16_t>(Clamp(whole_value(), INT16_MIN, INT16_MAX, overflow)));
      }
      return;
    case kExpTypeWord:
      // A smallint -1 becomes the word 65535 without overflow, whereas an integer -1 takes the
      // clamped branch and becomes 0 with overflow set.
      if (source_type == kExpTypeSmallInt || source_type == kExpTypeWord) {
        // The same 16 bits, unchecked.
        WriteValue<uint16_t>(target, ReadValue<uint16_t>(source));
      } else if (whole || boolean || fractional) {
        WriteValue<uint16_t>(target,
                             static_cast<uint16_t>(Clamp(whole_value(), 0, UINT16_MAX, overflow)));
      }
      return;
    case kExpTypeInteger:
      if (whole || boolean || fractional) {
        WriteValue<int32_t>(
            target, static_cast<int32_t>(Clamp(whole_value(), INT32_MIN, INT32_MAX, overflow)));
      }
      return;
    case kExpTypeLargeInt:
      // No Clamp is needed at 64 bits; overflow can only come from a float, through
      // TruncateClamped.
      if (whole || boolean || fractional) WriteValue<int64_t>(target, whole_value());
      return;
    case kExpTypeFloat:
      if (whole) {
        WriteValue<double>(target, static_cast<double>(ReadWhole(source_type, source)));
      } else if (source_type == kExpTypeBcd) {
        WriteValue<double>(target, static_cast<double>(TokenValueAsFloat(source_type, source)));
      } else if (source_type == kExpTypeFloat) {
        WriteValue<double>(target, ReadValue<double>(source));
      }
      return;
    case kExpTypeBcd: {
      if (!whole && source_type != kExpTypeFloat && source_type != kExpTypeBcd) return;
      Currency c;
      if (source_type == kExpTypeBcd) {
        c = ReadBcdValue(source);
      } else if (whole) {
        const int64_t v = ReadWhole(source_type, source);
        if (!WholeToCurrency(v, c)) {
          // A whole number clamps to the largest whole amount, 922337203685477.0000, while the
          // float branch below clamps to the ends of the raw 64-bit range and so keeps a fraction
          // of .5807 or .5808.
          overflow = true;
          c = Currency::FromRaw(v > 0 ? kMaxCurrencyWhole * kCurrencyUnits
                                      : -kMaxCurrencyWhole * kCurrencyUnits);
        }
      } else {
        const double v = ReadValue<double>(source);
        if (!FloatToCurrency(v, c)) {
          overflow = true;
          c = Currency::FromRaw(std::isnan(v) ? 0
                                : v > 0       ? std::numeric_limits<int64_t>::max()
                                              : std::numeric_limits<int64_t>::min());
        }
      }
      WriteBcdValue(target, c, target_scale);
      return;
    }
    case kExpTypeDate:
      if (source_type == kExpTypeTimestamp) {
        int64_t day = 0;
        int64_t time = 0;
        SplitTimestamp(ReadValue<double>(source), day, time);
        WriteValue<int32_t>(target, static_cast<int32_t>(day));
      } else if (source_type == kExpTypeDate) {
        WriteValue<int32_t>(target, ReadValue<int32_t>(source));
      }
      return;
    case kExpTypeTimestamp:
      if (source_type == kExpTypeDate) {
        WriteValue<double>(target,
                           static_cast<double>(ReadValue<int32_t>(source)) * kMSecsPerDay64);
      } else if (source_type == kExpTypeTimestamp) {
        WriteValue<double>(target, ReadValue<double>(source));
      }
      return;
    default:
      return;
  }
}

// The target's DataType, DataSize and Scale say what to produce. A NULL source gives NULL, BLOBs
// on either side are copied raw, and everything else goes through ConvertFieldValue on a copy, so
// the source node keeps its value. A failed conversion shows only as a NULL target.
void AssignConvertedValue(TExpToken& target, const TExpToken& source) {
  const uint8_t tt = target.DataType;
  // Clears no more than the buffer really holds, as DataSize may exceed it or be negative.
  const auto zero_fill = [&target]() {
    const size_t n =
        std::min(target.Value.size(), static_cast<size_t>(std::max(target.DataSize, 0)));
    if (n > 0) std::memset(target.ValueData(), 0, n);
  };
  if (source.IsNull != 0) {
    if (tt == kExpTypeBlob) target.SetDataSize(1);
    target.IsNull = 1;
    zero_fill();
    return;
  }
  target.IsNull = 0;
  // The declared size may be larger than the buffer behind it, so the smaller one limits every
  // read of the source.
  const size_t source_bytes =
      std::min(source.Value.size(), static_cast<size_t>(std::max(source.DataSize, 0)));
  if (source.DataType == kExpTypeBlob || tt == kExpTypeBlob) {
    // A string target keeps its declared size: the BLOB is cut to it, and the last byte is given
    // up for the terminating zero.
    if (tt == kExpTypeString) {
      if (target.DataSize <= 0) return;
      if (target.Value.size() < static_cast<size_t>(target.DataSize)) {
        target.SetBufferSize(target.DataSize);
      }
      const size_t n = std::min(source_bytes, static_cast<size_t>(target.DataSize));
      if (n > 0) std::memmove(target.ValueData(), source.ValueData(), n);
      target.ValueData()[target.DataSize - 1] = 0;
    } else {
      // Other targets take on the size of the source, but at least 1, the same size a NULL BLOB
      // gets above.
      target.SetDataSize(std::max(source.DataSize, 1));
      if (target.Value.size() < source_bytes)
        target.SetBufferSize(static_cast<int32_t>(source_bytes));
      if (source_bytes > 0) std::memmove(target.ValueData(), source.ValueData(), source_bytes);
    }
  } else {
    // Long strings convert in a buffer that holds them whole; every other
    // value fits the fixed work buffer.
    const size_t size =
        std::max<size_t>({static_cast<size_t>(kConversionBufferSize) + 1, source_bytes + 1,
                          static_cast<size_t>(std::max(target.DataSize, 0)) + 1, sizeof(TBcd)});
    uint8_t fixed[1024];
    std::vector<uint8_t> large;
    uint8_t* work = fixed;
    if (size > sizeof fixed) {
      large.assign(size, 0);
      work = large.data();
    } else {
      // The zeros behind the copied source terminate a text that fills its field, which FromString
      // depends on to find its end.
      std::memset(fixed, 0, size);
    }
    if (source_bytes > 0) std::memcpy(work, source.ValueData(), source_bytes);
    const auto clamp16 = [](int32_t v) {
      // ConvertFieldValue takes 16-bit sizes, and a plain cast would wrap: 70000 would arrive as
      // 4464 instead of 65535.
      return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, UINT16_MAX));
    };
    if (!ConvertFieldValue(source.DataType, clamp16(source.DataSize), source.Scale, tt,
                           clamp16(target.DataSize), target.Scale, work)) {
      target.IsNull = 1;
      zero_fill();
      return;
    }
    const size_t n = static_cast<size_t>(std::max(target.DataSize, 0));
    if (n > 0) {
      // The work buffer is at least one byte longer than DataSize, so copying n bytes stays inside
      // it; the target's own buffer may still have to grow.
      if (target.Value.size() < n) target.SetBufferSize(static_cast<int32_t>(n));
      std::memcpy(target.ValueData(), work, n);
      if (tt == kExpTypeString) target.ValueData()[n - 1] = 0;
    }
  }
  if (tt == kExpTypeBoolean) {
    // Runs after both the raw copy and the conversion, since either can leave different words for
    // true; the paths that set NULL have already returned.
    target.SetValueAs<uint16_t>(NormalizeBoolean(target.GetValueAs<uint16_t>()));
  }
}

// Types without a numeric value, among them booleans, texts and dates, read as 0. Nothing here
// knows about NULL, so the caller has to check the node's flag first.
long double TokenValueAsFloat(uint8_t type, const uint8_t* buffer) {
  switch (type) {
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      return static_cast<long double>(ReadWhole(type, buffer));
    case kExpTypeFloat:
      return ReadValue<double>(buffer);
    case kExpTypeBcd:
      return static_cast<long double>(ReadBcdValue(buffer).value) / kCurrencyUnits;
    default:
      return 0;
  }
}

int32_t TokenValueAsInteger(uint8_t type, const uint8_t* buffer) {
  switch (type) {
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
      return static_cast<int32_t>(ReadWhole(type, buffer));
    case kExpTypeLargeInt:
      // Keeps the low 32 bits, going through the unsigned type: 4294967297 reads as 1. Floats and
      // BCDs are not converted at all and fall to the 0 below.
      return static_cast<int32_t>(static_cast<uint32_t>(ReadValue<int64_t>(buffer)));
    default:
      return 0;
  }
}

// Scales a double so that it can be compared with raw currency values. Most decimal fractions are
// inexact in binary, so the plain product of 0.1 may miss 1000 by a tiny amount and would then
// differ from the currency 0.1.
long double FloatAsCurrencyUnits(double value) {
  const long double units = static_cast<long double>(value) * kCurrencyUnits;
  // Beyond 2^53 units a double has no fraction left that could differ.
  if (std::fabs(units) < 9007199254740992.0L) {
    // The nearest whole unit is accepted only if dividing it back gives the same double: 0.1 leads
    // to 1000, and 1000 / 10000 is 0.1 again. For 0.00005 the nearest is 0, which does not lead
    // back, so the unrounded product is returned. NaN fails the test above and is returned as NaN.
    const double whole = std::nearbyint(static_cast<double>(units));
    if (whole / kCurrencyUnits == value) return whole;
  }
  return units;
}

}  // namespace kt7
