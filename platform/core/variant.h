// The platform's variant: one value of a type chosen at run time. Fields,
// parameters, Locate/Lookup key lists and AppendRecord exchange values in this
// form. The type codes are the platform's variant type numbers, because the
// data-access layer maps them to field types (a parameter's data type is
// derived from its value's code).
//
// Copies are cheap for numbers and short texts; arrays share their elements
// (copy on write is not needed: an array is never changed in place).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"

namespace kt7 {

enum VarType : uint16_t {
  varEmpty = 0x0000,  // Unassigned
  varNull = 0x0001,
  varSmallint = 0x0002,  // int16
  varInteger = 0x0003,   // int32
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,  // TDateTime
  varBoolean = 0x000B,
  varVariant = 0x000C,   // element type of a variant array
  varShortInt = 0x0010,  // int8
  varByte = 0x0011,      // uint8
  varWord = 0x0012,      // uint16
  varLongWord = 0x0013,  // uint32
  varInt64 = 0x0014,
  varString = 0x0100,  // CP1252 text
  varArray = 0x2000,   // flag: varArray | varByte = bytes, varArray | varVariant = values
};

// A variant could not be converted (type or range).
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

class Variant {
 public:
  Variant() = default;  // Unassigned
  Variant(bool v) : type_(varBoolean) { u_.b = v; }
  Variant(char v) : type_(varString), s_(1, v) {}  // a character is a one-character text
  Variant(signed char v) : type_(varShortInt) { u_.i = v; }
  Variant(unsigned char v) : type_(varByte) { u_.i = v; }
  Variant(short v) : type_(varSmallint) { u_.i = v; }
  Variant(unsigned short v) : type_(varWord) { u_.i = v; }
  Variant(int v) : type_(varInteger) { u_.i = v; }
  Variant(unsigned v) : type_(varLongWord) { u_.i = v; }
  Variant(long v) : type_(varInt64) { u_.i = v; }
  Variant(long long v) : type_(varInt64) { u_.i = v; }
  Variant(unsigned long v) : type_(varInt64) { u_.i = static_cast<int64_t>(v); }
  Variant(unsigned long long v) : type_(varInt64) { u_.i = static_cast<int64_t>(v); }
  Variant(float v) : type_(varSingle) { u_.d = v; }
  Variant(double v) : type_(varDouble) { u_.d = v; }
  Variant(Currency v) : type_(varCurrency) { u_.i = v.value; }
  Variant(const char* v) : type_(varString), s_(v) {}
  Variant(std::string v) : type_(varString), s_(std::move(v)) {}
  Variant(std::string_view v) : type_(varString), s_(v) {}

  static Variant Null() {
    Variant v;
    v.type_ = varNull;
    return v;
  }
  static Variant FromDateTime(TDateTime value) {
    Variant v;
    v.type_ = varDate;
    v.u_.d = value;
    return v;
  }
  // A byte array (varArray | varByte).
  static Variant FromBytes(std::string bytes);
  // An array of values (varArray | varVariant), as Locate and Lookup take them.
  static Variant ArrayOf(std::vector<Variant> items);
  static Variant ArrayOf(std::initializer_list<Variant> items) {
    return ArrayOf(std::vector<Variant>(items));
  }

  uint16_t Type() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  // Empty or Null: "no value".
  bool IsClear() const { return type_ == varEmpty || type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0 && !IsBytes(); }
  bool IsBytes() const { return type_ == (varArray | varByte); }
  bool IsString() const { return type_ == varString; }
  bool IsNumeric() const;  // integer types, floats, currency
  bool IsOrdinal() const;  // integer types

  // Conversions raise EVariantTypeCastError when the value has no form of the
  // target type. Unassigned converts to 0, "" and false; Null does not convert.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;
  // The byte array's bytes (a text gives its bytes too).
  const std::string& AsBytes() const;

  // Array access.
  int ArrayCount() const { return arr_ ? static_cast<int>(arr_->size()) : 0; }
  const Variant& operator[](int index) const;
  const std::vector<Variant>& Items() const;

  // Same value: numbers by value across their types, texts exactly, Null
  // equals Null, Unassigned equals Unassigned, arrays item by item.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

  // Name of a type code in messages ("Integer", "String", ...).
  static std::string TypeName(uint16_t type);

 private:
  [[noreturn]] void CastError(uint16_t to) const;

  uint16_t type_ = varEmpty;
  union {
    int64_t i;
    double d;
    bool b;
  } u_{0};
  std::string s_;                                    // text or bytes
  std::shared_ptr<const std::vector<Variant>> arr_;  // array items
};

// The text of a value; Unassigned and Null give "" (never raises for them).
std::string VarToStr(const Variant& v);
inline bool VarIsNull(const Variant& v) {
  return v.IsNull();
}
inline bool VarIsEmpty(const Variant& v) {
  return v.IsEmpty();
}
inline bool VarIsClear(const Variant& v) {
  return v.IsClear();
}

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Compares two values: numbers (and dates, booleans) by value, texts by
// bytes, a text against a number by reading the text as a number. Null and
// Unassigned are equal to themselves and not equal to anything else.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

}  // namespace kt7
