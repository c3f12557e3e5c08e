// Typed fields: native forms, conversions and texts. Relies on format.h for
// every text form, on datetime.h for time stamps and on bcd.h for BCD. The
// conversions never read beyond DataSize() of a native buffer.
#include "platform/data/fields.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/streams.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"

namespace kt7 {

namespace {

// Callers depend on this not returning: each reads the variable its failed parse would have filled
// right after the check, with no else branch.
[[noreturn]] void InvalidValue(const char* kind, const std::string& text, const TField& f) {
  DatabaseError("'" + text + "' is not a valid " + kind + " value for field '" + f.DisplayName() +
                "'");
}

// Rounds first and tests the range afterwards. In the default rounding mode halves go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4; 2147483647.4 rounds down and passes, while
// 2147483647.5 rounds to 2147483648 and raises.
int32_t RoundToInt32(double v, const TField& f) {
  double r = std::nearbyint(v);
  // Written as a negated "in range" test because comparisons with NaN are false, so NaN raises
  // too. It has to come before the cast, which is undefined for values int32_t cannot hold.
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    DatabaseErrorFmt(db_messages::kFieldRangeError,
                     {FloatToStr(v), f.DisplayName(), IntToStr(INT32_MIN), IntToStr(INT32_MAX)});
  return static_cast<int32_t>(r);
}

// A zeroed scratch buffer for one native value: on the stack for the sizes
// fields usually have, so that reading or writing a value allocates nothing.
class NativeBuffer {
 public:
  // Sizes up to 512 use the inline array and larger ones the vector; data_ points at whichever was
  // chosen. Both ways zero all size bytes, which the string writers need for their terminator and
  // padding.
  explicit NativeBuffer(size_t size) {
    if (size <= sizeof inline_) {
      std::memset(inline_, 0, size);
      data_ = inline_;
    } else {
      heap_.assign(size, '\0');
      data_ = heap_.data();
    }
  }
  // A copied data_ would still point into the inline array or vector of the source object, so
  // copying is ruled out.
  NativeBuffer(const NativeBuffer&) = delete;
  NativeBuffer& operator=(const NativeBuffer&) = delete;
  char* data() { return data_; }

 private:
  char inline_[512];
  std::vector<char> heap_;
  char* data_;
};

}  // namespace

// ---- TStringField ----

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(owner, type) {
  size_ = type == ftGuid ? 38 : 20;
}

std::string TStringField::AsString() const {
  NativeBuffer buf(static_cast<size_t>(DataSize()) + 1);
  if (!GetData(buf.data())) return std::string();
  // The text ends at the first zero byte or after size_ bytes, whichever comes first, so a value
  // that fills the whole field needs no terminator to be read correctly.
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(size_)));
}

void TStringField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  NativeBuffer buf(static_cast<size_t>(DataSize()));
  // At most size_ bytes are copied into a zeroed buffer of size_ + 1, so the last byte stays zero
  // as terminator. With a Size of 20, a 25-byte text keeps its first 20 bytes.
  size_t n = value.size() < static_cast<size_t>(size_) ? value.size() : static_cast<size_t>(size_);
  std::memcpy(buf.data(), value.data(), n);
  SetData(buf.data());
}

int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  int32_t v;
  // A null field reaches the parser as an empty text; there is no shortcut to 0 like the one the
  // numeric fields take in their AsInteger.
  if (!TryStrToInt(s, v)) InvalidValue("integer", s, *this);
  return v;
}

void TStringField::SetAsInteger(int32_t value) {
  SetAsString(IntToStr(value));
}

double TStringField::AsFloat() const {
  std::string s = AsString();
  double v;
  if (!TryStrToFloat(s, v)) InvalidValue("floating point", s, *this);
  return v;
}

void TStringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}

TDateTime TStringField::AsDateTime() const {
  return StrToDateTime(AsString());
}

void TStringField::SetAsDateTime(TDateTime value) {
  SetAsString(DateTimeToStr(value));
}

bool TStringField::AsBoolean() const {
  std::string s = AsString();
  // Only the first character counts, and a null or empty text is false. The "T" and "F" that
  // SetAsBoolean writes therefore read back as the same value.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBoolean(bool value) {
  SetAsString(value ? "T" : "F");
}

Variant TStringField::GetAsVariant() const {
  return Variant(AsString());
}

void TStringField::SetVarValue(const Variant& value) {
  SetAsString(value.AsString());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid) {}

// ---- TNumericField ----

TNumericField::TNumericField(TComponent* owner, TFieldType type) : TField(owner, type) {
  Alignment = TAlignment::taRightJustify;
}

// ---- TIntegerField and kin ----

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {
  // These limits follow from the width and sign of the native form. SetAsInteger applies them only
  // while MinValue and MaxValue are both 0.
  switch (type) {
    case ftSmallint:
      min_range_ = -32768;
      max_range_ = 32767;
      break;
    case ftWord:
      min_range_ = 0;
      max_range_ = 65535;
      break;
    default:
      min_range_ = INT32_MIN;
      max_range_ = INT32_MAX;
      break;
  }
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}

int TIntegerField::DataSize() const {
  // Must match the widths of the variables that GetValue and SetAsInteger hand to GetData and
  // SetData, and the sizes in NativeDataSize.
  return (DataType() == ftSmallint || DataType() == ftWord) ? 2 : 4;
}

// Reads into a variable of the exact native width and then widens it, so the sign comes out right:
// the bytes FF FF give -1 for ftSmallint and 65535 for ftWord. On false there is no value, and
// callers must not use the output.
bool TIntegerField::GetValue(int32_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      uint16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default:
      return GetData(&value);
  }
}

std::string TIntegerField::AsString() const {
  int32_t v;
  // A null field gives an empty text here but 0 from AsInteger, so the number alone cannot tell
  // null from a stored 0.
  return GetValue(v) ? IntToStr(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int32_t v;
  if (!TryStrToInt(value, v)) InvalidValue("integer", value, *this);
  SetAsInteger(v);
}

int32_t TIntegerField::AsInteger() const {
  int32_t v;
  return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
  int32_t lo = min_range_, hi = max_range_;
  // Both at 0 means that no limits are set. As soon as either differs from 0, both apply, so -5
  // and 0 allow -5..0.
  if (MinValue != 0 || MaxValue != 0) {
    lo = MinValue;
    hi = MaxValue;
  }
  // The check stands before the switch because the casts below narrow the value, and so that a
  // rejected value never reaches SetData.
  if (value < lo || value > hi) RangeError(IntToStr(value), IntToStr(lo), IntToStr(hi));
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case ftWord: {
      uint16_t v = static_cast<uint16_t>(value);
      SetData(&v);
      break;
    }
    default:
      SetData(&value);
      break;
  }
}

double TIntegerField::AsFloat() const {
  return AsInteger();
}

void TIntegerField::SetAsFloat(double value) {
  // Two checks follow each other: the helper rounds and tests the 32-bit range, then SetAsInteger
  // tests the field's own range. For ftWord, 70000.2 becomes 70000, passes the first and raises in
  // the second.
  SetAsInteger(RoundToInt32(value, *this));
}

Variant TIntegerField::GetAsVariant() const {
  return Variant(AsInteger());
}

void TIntegerField::SetVarValue(const Variant& value) {
  // Fetched as 64 bits so that a large value is refused rather than cut: 4294967297 narrowed
  // straight to 32 bits would arrive as 1. The error names the same limits SetAsInteger would use.
  int64_t v = value.AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) {
    int32_t lo = (MinValue != 0 || MaxValue != 0) ? MinValue : min_range_;
    int32_t hi = (MinValue != 0 || MaxValue != 0) ? MaxValue : max_range_;
    RangeError(IntToStr(v), IntToStr(lo), IntToStr(hi));
  }
  SetAsInteger(static_cast<int32_t>(v));
}

void TIntegerField::GetText(std::string& text, bool display_text) const {
  int32_t v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  const std::string& fmt = FormatFor(display_text);
  text = fmt.empty() ? IntToStr(v) : FormatFloat(fmt, v);
}

// ---- TLargeintField ----

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner, ftLargeint) {}

int64_t TLargeintField::AsLargeInt() const {
  int64_t v;
  return GetData(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  SetData(&value);
}

std::string TLargeintField::AsString() const {
  int64_t v;
  return GetData(&v) ? IntToStr(v) : std::string();
}

void TLargeintField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!TryStrToInt64(value, v)) InvalidValue("integer", value, *this);
  SetAsLargeInt(v);
}

int32_t TLargeintField::AsInteger() const {
  int64_t v = AsLargeInt();
  // Tested on the 64-bit value, because after the cast an overflow could no longer be seen. A null
  // field arrives here as 0 and passes.
  if (v < INT32_MIN || v > INT32_MAX)
    RangeError(IntToStr(v), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsFloat(double value) {
  double r = std::nearbyint(value);
  // The lower bound, -2^63, is exact and allowed. The upper bound is excluded because INT64_MAX
  // has no exact double: the nearest one is 2^63, which is already one too many. The negated form
  // also catches NaN.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    RangeError(FloatToStr(value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  SetAsLargeInt(static_cast<int64_t>(r));
}

Variant TLargeintField::GetAsVariant() const {
  // The cast makes the argument long long on every platform, since int64_t is plain long on some
  // of them.
  return Variant(static_cast<long long>(AsLargeInt()));
}

void TLargeintField::SetVarValue(const Variant& value) {
  SetAsLargeInt(value.AsInt64());
}

void TLargeintField::GetText(std::string& text, bool display_text) const {
  int64_t v;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  const std::string& fmt = FormatFor(display_text);
  // A format string sends the value through double, which holds every integer only up to 2^53;
  // without one, IntToStr works on the full 64-bit integer.
  text = fmt.empty() ? IntToStr(v) : FormatFloat(fmt, static_cast<double>(v));
}

// ---- TFloatField / TCurrencyField ----

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {
  Currency = type == ftCurrency;
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

std::string TFloatField::AsString() const {
  double v;
  // Precision counts significant digits. At the default of 15, a stored 0.30000000000000004 reads
  // as 0.3, so the text can carry less than the double does.
  return GetData(&v) ? FloatToStrF(v, TFloatFormat::ffGeneral, Precision, 0) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double v;
  if (!TryStrToFloat(value, v)) InvalidValue("floating point", value, *this);
  SetAsFloat(v);
}

int32_t TFloatField::AsInteger() const {
  // Uses the same rounding and range check as the integer fields' SetAsFloat; a null field reads
  // as 0.
  return RoundToInt32(AsFloat(), *this);
}

double TFloatField::AsFloat() const {
  double v;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double value) {
  // The limits are inclusive. No type range stands behind them as it does for integer fields: with
  // both at 0, the value is stored as given.
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    RangeError(FloatToStr(value), FloatToStr(MinValue), FloatToStr(MaxValue));
  SetData(&value);
}

kt7::Currency TFloatField::AsCurrency() const {
  return Variant(AsFloat()).AsCurrency();
}

Variant TFloatField::GetAsVariant() const {
  return Variant(AsFloat());
}

void TFloatField::SetVarValue(const Variant& value) {
  SetAsFloat(value.AsDouble());
}

void TFloatField::GetText(std::string& text, bool display_text) const {
  double v;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  const std::string& fmt = FormatFor(display_text);
  // A format string wins over the Currency flag. The flag only changes the text, money style for
  // display and plain fixed decimals for editing; the stored double stays the same.
  if (!fmt.empty()) {
    text = FormatFloat(fmt, v);
  } else if (Currency) {
    text = FloatToStrF(v, display_text ? TFloatFormat::ffCurrency : TFloatFormat::ffFixed,
                       Precision, FormatSettings.CurrencyDecimals);
  } else {
    text = FloatToStrF(v, TFloatFormat::ffGeneral, Precision, 0);
  }
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner, ftBCD) {
  // For this class size_ counts decimals, not bytes. DataSize() stays sizeof(TBcd) whatever the
  // value, and NativeDataSize ignores size for ftBCD too.
  size_ = 4;
}

kt7::Currency TBCDField::AsCurrency() const {
  TBcd bcd;
  // A null field reads as zero, which is why AsString and GetText ask IsNull() first; otherwise
  // null would show as a zero amount.
  if (!GetData(&bcd)) return kt7::Currency{};
  kt7::Currency c;
  if (!BCDToCurr(bcd, c)) DatabaseError("BCD overflow");
  return c;
}

void TBCDField::SetAsCurrency(kt7::Currency value) {
  // Compares the amount as passed in, before CurrToBCD is given the number of decimals to keep.
  if ((MinValue.value != 0 || MaxValue.value != 0) && (value < MinValue || value > MaxValue))
    RangeError(CurrToStr(value), CurrToStr(MinValue), CurrToStr(MaxValue));
  TBcd bcd;
  // Currency holds four decimals, so a larger Size cannot add any: 6 becomes 4, and a negative
  // Size becomes 0.
  int decimals = size_ < 0 ? 0 : (size_ > 4 ? 4 : size_);
  if (!CurrToBCD(value, bcd, 32, decimals)) DatabaseError("BCD overflow");
  SetData(&bcd);
}

std::string TBCDField::AsString() const {
  return IsNull() ? std::string() : CurrToStr(AsCurrency());
}

void TBCDField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  kt7::Currency c;
  if (!TryStrToCurr(value, c)) InvalidValue("floating point", value, *this);
  SetAsCurrency(c);
}

int32_t TBCDField::AsInteger() const {
  return Variant(AsCurrency()).AsInteger();
}

void TBCDField::SetAsFloat(double value) {
  SetAsCurrency(Variant(value).AsCurrency());
}

Variant TBCDField::GetAsVariant() const {
  return Variant(AsCurrency());
}

void TBCDField::SetVarValue(const Variant& value) {
  SetAsCurrency(value.AsCurrency());
}

void TBCDField::GetText(std::string& text, bool display_text) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  kt7::Currency c = AsCurrency();
  const std::string& fmt = FormatFor(display_text);
  if (!fmt.empty()) {
    text = FormatCurr(fmt, c);
  } else if (Currency) {
    text = CurrToStrF(c, display_text ? TFloatFormat::ffCurrency : TFloatFormat::ffFixed,
                      FormatSettings.CurrencyDecimals);
  } else {
    text = CurrToStr(c);
  }
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {
  // The settings are read once, when the field is constructed. Later changes to FormatSettings do
  // not reach fields that already exist.
  SetDisplayValues(FormatSettings.TrueBoolStr + ";" + FormatSettings.FalseBoolStr);
}

void TBooleanField::SetDisplayValues(const std::string& values) {
  display_values_ = values;
  // Splits at the first semicolon only: "Yes;No" gives both texts, "Yes" leaves the false text
  // empty, and "A;B;C" makes "B;C" the false text.
  size_t p = values.find(';');
  if (p == std::string::npos) {
    text_true_ = values;
    text_false_.clear();
  } else {
    text_true_ = values.substr(0, p);
    text_false_ = values.substr(p + 1);
  }
}

bool TBooleanField::AsBoolean() const {
  int16_t v;
  // Any non-zero stored value counts as true, not just the 1 that SetAsBoolean writes; null reads
  // as false.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  int16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  int16_t v;
  if (!GetData(&v)) return std::string();
  return v != 0 ? text_true_ : text_false_;
}

void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty()) {
    // The false side is asked first, so if both texts are empty, an empty input stores false.
    if (text_false_.empty())
      SetAsBoolean(false);
    else if (text_true_.empty())
      SetAsBoolean(true);
    else
      Clear();
    return;
  }
  // The input must be no longer than the text it is matched with: "y" and "YE" fit "Yes", "Yess"
  // does not.
  auto prefix_of = [&](const std::string& text) {
    return value.size() <= text.size() && SameText(text.substr(0, value.size()), value);
  };
  // False is tried first and wins when the input begins both texts: with "On;Off", the input "O"
  // stores false.
  if (prefix_of(text_false_))
    SetAsBoolean(false);
  else if (prefix_of(text_true_))
    SetAsBoolean(true);
  else
    DatabaseErrorFmt(db_messages::kInvalidBoolValue, {value, DisplayName()});
}

Variant TBooleanField::GetAsVariant() const {
  return Variant(AsBoolean());
}

void TBooleanField::SetVarValue(const Variant& value) {
  SetAsBoolean(value.AsBoolean());
}

// ---- TDateTimeField and kin ----

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

int TDateTimeField::DataSize() const {
  return DataType() == ftDateTime ? 8 : 4;
}

TDateTime TDateTimeField::AsDateTime() const {
  switch (DataType()) {
    case ftDate: {
      int32_t day;
      if (!GetData(&day)) return 0;
      // The native day is the Date part of a time stamp, as SetAsDateTime writes it; subtracting
      // kDateDelta moves it to the day count of TDateTime.
      return static_cast<TDateTime>(day - kDateDelta);
    }
    case ftTime: {
      int32_t ms;
      if (!GetData(&ms)) return 0;
      // Milliseconds since midnight become a fraction of a day: 43200000 / 86400000 = 0.5, which
      // is noon. The cast keeps this from being an integer division.
      return static_cast<double>(ms) / kMSecsPerDay;
    }
    default: {
      double stamp;
      if (!GetData(&stamp)) return 0;
      // The stamp is one count of milliseconds, split here into days and the rest: 194400000 gives
      // day 2 and 21600000 ms, or 06:00. Floor keeps the rest from going negative: -1 becomes day
      // -1 and 86399999 ms, where truncation would leave -1 ms.
      double days = std::floor(stamp / kMSecsPerDay);
      TTimeStamp ts;
      ts.Date = static_cast<int>(days);
      ts.Time = static_cast<int>(stamp - days * kMSecsPerDay);
      return TimeStampToDateTime(ts);
    }
  }
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  // The value is split into day and milliseconds once, and the type decides what is kept: a date
  // field drops the time, a time field drops the day, and ftDateTime combines both.
  TTimeStamp ts = DateTimeToTimeStamp(value);
  switch (DataType()) {
    case ftDate: {
      int32_t day = ts.Date;
      SetData(&day);
      break;
    }
    case ftTime: {
      int32_t ms = ts.Time;
      SetData(&ms);
      break;
    }
    default: {
      // Multiplied as double because the product is far beyond 32 bits: 700000 days are about
      // 6.05e13 ms. That is still below 2^53, so whole milliseconds stay exact.
      double stamp = static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
      SetData(&stamp);
      break;
    }
  }
}

std::string TDateTimeField::AsString() const {
  std::string text;
  // Asks for the edit text, so DisplayFormat has no influence on AsString.
  GetText(text, false);
  return text;
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(StrToDate(value));
      break;
    case ftTime:
      SetAsDateTime(StrToTime(value));
      break;
    default:
      SetAsDateTime(StrToDateTime(value));
      break;
  }
}

Variant TDateTimeField::GetAsVariant() const {
  return Variant::FromDateTime(AsDateTime());
}

void TDateTimeField::SetVarValue(const Variant& value) {
  SetAsDateTime(value.AsDateTime());
}

void TDateTimeField::GetText(std::string& text, bool display_text) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  // Stays empty for an ftDateTime field without a display format, leaving the layout to
  // FormatDateTime.
  std::string fmt;
  if (display_text && !DisplayFormat.empty())
    fmt = DisplayFormat;
  else if (DataType() == ftDate)
    fmt = FormatSettings.ShortDateFormat;
  else if (DataType() == ftTime)
    fmt = FormatSettings.LongTimeFormat;
  text = FormatDateTime(fmt, AsDateTime());
}

// ---- TBinaryField ----

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner, type) {
  size_ = 16;
}

int TBinaryField::DataSize() const {
  return DataType() == ftVarBytes ? size_ + 2 : size_;
}

std::string TBinaryField::AsString() const {
  NativeBuffer buf(static_cast<size_t>(DataSize()) + 2);
  if (!GetData(buf.data())) return std::string();
  if (DataType() == ftVarBytes) {
    uint16_t len;
    std::memcpy(&len, buf.data(), 2);
    // The length comes from the stored data, so it is capped at the field's size: a stored 40 in a
    // 16-byte field returns 16 bytes.
    if (len > size_) len = static_cast<uint16_t>(size_);
    return std::string(buf.data() + 2, len);
  }
  // ftBytes keeps no length, so the full size_ bytes come back: 3 bytes written to a 16-byte field
  // return with 13 zero bytes after them.
  return std::string(buf.data(), static_cast<size_t>(size_));
}

// Unlike the text and number fields, an empty value does not clear this one: it stores a length of
// 0 for ftVarBytes and all zero bytes for ftBytes. Longer input is cut to size_.
void TBinaryField::SetAsString(const std::string& value) {
  NativeBuffer buf(static_cast<size_t>(DataSize()));
  size_t n = value.size() < static_cast<size_t>(size_) ? value.size() : static_cast<size_t>(size_);
  if (DataType() == ftVarBytes) {
    uint16_t len = static_cast<uint16_t>(n);
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, value.data(), n);
  } else {
    std::memcpy(buf.data(), value.data(), n);
  }
  SetData(buf.data());
}

Variant TBinaryField::GetAsVariant() const {
  return Variant::FromBytes(AsString());
}

void TBinaryField::SetVarValue(const Variant& value) {
  SetAsString(value.IsBytes() ? value.AsBytes() : value.AsString());
}

// ---- TBlobField ----

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {}

std::string TBlobField::AsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(db_messages::kDataSetMissing, {DisplayName()});
  std::string data;
  // The const_cast is there because this method is const while the dataset call takes a non-const
  // field.
  DataSet()->GetBlobFieldData(const_cast<TBlobField*>(this), data);
  return data;
}

void TBlobField::SetAsString(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(db_messages::kDataSetMissing, {DisplayName()});
  // The stream is opened even for an empty value, because Clear() comes through here with one:
  // opening for writing and writing nothing is how the field is emptied.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

int64_t TBlobField::BlobSize() const {
  // Fetches the whole contents just to count them, so with large BLOBs it costs as much as reading
  // the value.
  return static_cast<int64_t>(AsString().size());
}

void TBlobField::LoadFromStream(TStream& stream) {
  // Loads the whole stream wherever the caller had left its position. An empty stream ends as an
  // empty SetAsString, which is the same as Clear().
  stream.SetPosition(0);
  int64_t size = stream.Size();
  std::string data(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) stream.ReadBuffer(data.data(), size);
  SetAsString(data);
}

void TBlobField::SaveToStream(TStream& stream) const {
  std::string data = AsString();
  // Writes at the stream's current position without rewinding, unlike LoadFromStream, so a caller
  // can append to earlier output.
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TBlobField::LoadFromFile(const std::string& file_name) {
  TFileStream f(file_name, fmOpenRead);
  LoadFromStream(f);
}

void TBlobField::SaveToFile(const std::string& file_name) const {
  // fmCreate makes a new file or empties an existing one of that name.
  TFileStream f(file_name, fmCreate);
  SaveToStream(f);
}

Variant TBlobField::GetAsVariant() const {
  // Memo types give a text variant and the others a byte variant. The test uses the field type
  // because ftFmtMemo and ftOraClob share the plain TBlobField class with binary types.
  if (DataType() == ftMemo || DataType() == ftFmtMemo || DataType() == ftOraClob)
    return Variant(AsString());
  return Variant::FromBytes(AsString());
}

void TBlobField::SetVarValue(const Variant& value) {
  SetAsString(value.IsBytes() ? value.AsBytes() : value.AsString());
}

void TBlobField::GetText(std::string& text, bool display_text) const {
  if (!display_text) {
    text = AsString();
    return;
  }
  std::string name = FieldTypeName(DataType());
  text = "(" + (IsNull() ? name : AnsiUpperCase(name)) + ")";
}

// ---- factory ----

int NativeDataSize(TFieldType type, int size) {
  // Answers without a field object, so it has to agree with the DataSize() of each class: an
  // ftString of size 20 takes 21 bytes, an ftVarBytes of size 16 takes 18.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
      return static_cast<int>(sizeof(TBcd));
    case ftBytes:
      return size;
    case ftVarBytes:
      return size + 2;
    default:
      return 0;
  }
}

bool HasFieldClass(TFieldType type) {
  // Keep this list in step with CreateFieldForType: a type that is true here but has no case there
  // would yield nullptr.
  switch (type) {
    case ftUnknown:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
    case ftTimeStamp:
    case ftFMTBcd:
      return false;
    default:
      return true;
  }
}

TField* CreateFieldForType(TFieldType type, TComponent* owner) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      // One class serves several types here, so the type is passed on; classes built from the
      // owner alone fix their type in the constructor.
      return new TStringField(owner, type);
    case ftGuid:
      return new TGuidField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftMemo:
      return new TMemoField(owner);
    case ftFmtMemo:
    case ftOraClob:
      return new TBlobField(owner, type);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return new TBlobField(owner, type);
    // Callers must test the result before using it, because a type without a class is reported by
    // nullptr and not by an exception.
    default:
      return nullptr;
  }
}

}  // namespace kt7
