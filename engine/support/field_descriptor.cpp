// Field descriptor operations: sizes by type, key segments of field values, and
// the validity of default, minimum and maximum texts. Table definition checks,
// filters, table upgrade and the data file share them, so a type's size and key
// form are decided here once. Relies on the support library's key encoders,
// number and canonical-text tests and locale casing. Must never write a key
// segment longer or shorter than the field's value size: the key builder packs
// segments back to back.
#include "engine/support/field_descriptor.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/support/date_helpers.h"
#include "engine/support/key_encoders.h"
#include "engine/support/locales.h"
#include "engine/support/number_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

constexpr int kBcdSize = static_cast<int>(sizeof(TBcd));  // 34
constexpr int kMaxVariableSize = 513;

// Stored values are little-endian in record buffers.
template <typename T>
inline T LoadLittleEndian(const uint8_t* p) {
  std::make_unsigned_t<T> v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = static_cast<decltype(v)>((v << 8) | p[i]);
  return static_cast<T>(v);
}

inline double LoadDouble(const uint8_t* p) {
  return std::bit_cast<double>(LoadLittleEndian<uint64_t>(p));
}

// Upper-cases one character by Unicode simple case mapping (one character to
// one, so a key never changes length). The only locale rule of that kind is the
// Turkish and Azeri dotted capital I.
UChar32 UpperWideChar(UChar32 c, bool turkic) {
  if (turkic && c == U'i') return 0x0130;
  return u_toupper(c);
}

bool IsTurkicLocale(LocaleID locale) {
  const LocaleInfo* info = locale == kAnsiLocale ? nullptr : FindLocaleInfo(locale);
  if (info == nullptr || info->icu_name == nullptr) return false;
  const std::string_view name = info->icu_name;
  return name.starts_with("tr") || name.starts_with("az");
}

// Text up to its terminator, zero-padded to the segment size; the last byte of
// the segment is always a terminator, so a damaged value without one is cut
// rather than read past. Wide strings end at a 16-bit zero; they are upper-cased
// over the whole of Unicode (a Greek or Cyrillic pair is one key), single-byte
// strings through the locale's CP1252 case table.
void EncodeStringKey(const TFieldDescriptor& desc, const uint8_t* src, uint8_t* key, int size,
                     LocaleID locale, bool case_insensitive) {
  if (size <= 0) return;
  int n = 0;
  if (desc.SubType == kSubTypeWideChar) {
    while (n + 1 < size - 1 && (src[n] != 0 || src[n + 1] != 0)) n += 2;
  } else {
    while (n < size - 1 && src[n] != 0) ++n;
  }
  std::memcpy(key, src, n);
  std::memset(key + n, 0, size - n);
  if (!case_insensitive) return;
  if (desc.SubType != kSubTypeWideChar) {
    UpperCaseLocale(locale, reinterpret_cast<char*>(key));
    return;
  }
  const bool turkic = IsTurkicLocale(locale);
  const auto load = [key](int i) { return static_cast<char16_t>(key[i] | key[i + 1] << 8); };
  const auto store = [key](int i, char16_t c) {
    key[i] = static_cast<uint8_t>(c & 0xFF);
    key[i + 1] = static_cast<uint8_t>(c >> 8);
  };
  for (int i = 0; i < n; i += 2) {
    const char16_t c = load(i);
    if (U16_IS_LEAD(c) && i + 2 < n && U16_IS_TRAIL(load(i + 2))) {
      // A supplementary character keeps its two units only if its capital
      // needs two as well.
      const UChar32 upper = UpperWideChar(U16_GET_SUPPLEMENTARY(c, load(i + 2)), turkic);
      if (U_IS_SUPPLEMENTARY(upper)) {
        store(i, U16_LEAD(upper));
        store(i + 2, U16_TRAIL(upper));
      }
      i += 2;
      continue;
    }
    if (U16_IS_SURROGATE(c)) continue;  // unpaired: kept as stored
    const UChar32 upper = UpperWideChar(c, turkic);
    if (!U_IS_SUPPLEMENTARY(upper)) store(i, static_cast<char16_t>(upper));
  }
}

bool IsKeyword(std::string_view text, std::string_view keyword) {
  return SameCp1252NoCase(text, keyword);
}

}  // namespace

void SetFieldDataSize(TFieldDescriptor& desc) {
  int size;
  switch (desc.DataType) {
    case kFieldString:
      size = desc.SubType == kSubTypeWideChar ? desc.Size * 2 + 1 : desc.Size + 1;
      break;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      size = 4;
      break;
    case kFieldBlob:
    case kFieldFloat:
    case kFieldTimestamp:
    case kFieldLargeInt:
      size = 8;
      break;
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      size = 2;
      break;
    case kFieldBcd:
      size = kBcdSize;
      break;
    default:
      size = desc.Size;
      break;
  }
  desc.DataSize = static_cast<uint16_t>(size);
}

void CopyFieldDecimals(TFieldDescriptor& desc) {
  desc.DataScale = desc.Scale;
}

int GetFieldValueSize(const TFieldDescriptor& desc) {
  return desc.DataType == kFieldBcd ? kCurrencyKeySize : desc.DataSize;
}

int GetFieldTypeMaxSize(uint8_t type, uint8_t subtype) {
  switch (type) {
    case kFieldString:
      if (subtype == kSubTypeWideChar) return 256;
      if (subtype == kSubTypeGuid) return 39;
      return kMaxVariableSize;
    case kFieldBlob:
    case kFieldBytes:
    case kFieldVarBytes:
      return kMaxVariableSize;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return 4;
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      return 2;
    case kFieldFloat:
    case kFieldTimestamp:
    case kFieldLargeInt:
      return 8;
    case kFieldBcd:
      return kBcdSize;
    default:
      return 0;
  }
}

void EncodeFieldKey(const TFieldDescriptor& desc, const void* value, uint8_t* key, LocaleID locale,
                    bool case_insensitive) {
  const int size = GetFieldValueSize(desc);
  if (value == nullptr) {
    std::memset(key, 0, size);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(value);
  switch (desc.DataType) {
    case kFieldString:
      EncodeStringKey(desc, src, key, size, locale, case_insensitive);
      return;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      EncodeIntegerKey(LoadLittleEndian<int32_t>(src), key);
      return;
    case kFieldBoolean:
    case kFieldWord:
      EncodeWordKey(LoadLittleEndian<uint16_t>(src), key);
      return;
    case kFieldSmallInt:
      EncodeSmallIntKey(LoadLittleEndian<int16_t>(src), key);
      return;
    case kFieldFloat:
    case kFieldTimestamp:
      EncodeFloatKey(LoadDouble(src), key);
      return;
    case kFieldLargeInt:
      EncodeLargeIntKey(LoadLittleEndian<int64_t>(src), key);
      return;
    case kFieldBcd: {
      TBcd bcd;
      std::memcpy(&bcd, src, sizeof bcd);
      EncodeCurrencyKey(BCDValueToCurrency(bcd), key);
      return;
    }
    default:
      std::memcpy(key, src, size);
      return;
  }
}

bool IsValidFieldValueText(std::string_view text, uint8_t type) {
  if (text.empty()) return true;
  switch (type) {
    case kFieldString:
    case kFieldBytes:
    case kFieldVarBytes:
      return true;
    case kFieldBlob:
      return false;
    case kFieldDate:
      return IsKeyword(text, "CURRENT_DATE") || IsCanonicalDateText(text);
    case kFieldTime:
      return IsKeyword(text, "CURRENT_TIME") || IsCanonicalTimeText(text);
    case kFieldTimestamp:
      return IsKeyword(text, "CURRENT_TIMESTAMP") || IsKeyword(text, "CURRENT_DATE") ||
             IsKeyword(text, "CURRENT_TIME") || IsCanonicalDateTimeText(text) ||
             IsCanonicalDateText(text) || IsCanonicalTimeText(text);
    case kFieldBoolean:
      return IsCanonicalBooleanText(text);
    case kFieldSmallInt:
      return IsSmallIntText(text);
    case kFieldInteger:
      return IsIntegerText(text);
    case kFieldWord:
      return IsWordText(text);
    case kFieldLargeInt:
      return IsLargeIntText(text);
    case kFieldFloat:
      return IsCanonicalFloatText(text);
    case kFieldBcd:
      return IsCanonicalCurrencyText(text);
    default:
      return true;
  }
}

bool WideValueToText(const uint8_t* value, size_t size, std::string& text) {
  text.clear();
  bool whole = true;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    char byte = '?';
    if (!UnicodeToCp1252(c, &byte)) whole = false;
    text += byte;
  }
  return whole;
}

void TextToWideValue(std::string_view text, uint8_t* value, size_t size) {
  std::memset(value, 0, size);
  const size_t room = size > 0 ? (size - 1) / 2 : 0;
  for (size_t i = 0; i < text.size() && i < room; ++i) {
    const char16_t c = Cp1252ToUnicode(text[i]);
    value[2 * i] = static_cast<uint8_t>(c & 0xFF);
    value[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
}

}  // namespace kt7
