// The one conversion layer between the value types of the expression language:
// CAST and the conditional functions deliver values in their declared types,
// filter compilation folds constants into the type of the column they are
// compared with, and import, export, alter table and the SQL executor move
// field values between column types through it.
//
// Value encodings in a node's value buffer and in conversion buffers
// (little-endian; the stored field forms, except that a BLOB holds its bytes):
//
//   type            code  encoding
//   untyped          0    no bytes
//   string           1    characters and a zero byte (size = maximum length + 1)
//   date             2    int32 day number, 0001-01-01 = day 1
//   BLOB             3    the bytes; a memo's text and a zero byte
//   boolean          4    uint16: 0 false, anything else true (written as 1)
//   smallint         5    int16
//   integer          6    int32
//   float            7    IEEE 754 double
//   BCD              8    34-byte TBcd; its scale is the node's Scale
//   bytes, varbytes  9,15 raw bytes
//   time            10    int32 milliseconds since midnight
//   timestamp       11    double: day number x 86,400,000 + milliseconds of the day
//   word            12    uint16
//   largeint        18    int64
//
// Every decimal calculation passes through a currency value (int64 amount x
// 10,000). Conversions report failure by their result, never by an exception.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/expr/exp_token.h"
#include "platform/core/bcd.h"
#include "platform/core/currency.h"

namespace kt7 {

// Smallest buffer ConvertFieldValue works in.
inline constexpr int32_t kConversionBufferSize = 513;
inline constexpr int64_t kMSecsPerDay64 = 86400000;

// --- Typed access to value buffers (little-endian host, any alignment) --------

template <class T>
inline T ReadValue(const uint8_t* buffer) {
  T v;
  std::memcpy(&v, buffer, sizeof(T));
  return v;
}
template <class T>
inline void WriteValue(uint8_t* buffer, T v) {
  std::memcpy(buffer, &v, sizeof(T));
}

// The currency value of the BCD held at buffer.
Currency ReadBcdValue(const uint8_t* buffer);
// Stores value as a BCD with `scale` decimals; false when it does not fit.
bool WriteBcdValue(uint8_t* buffer, Currency value, int scale);

// 0 stays 0, any other word becomes 1.
constexpr uint16_t NormalizeBoolean(uint16_t value) {
  return value == 0 ? 0 : 1;
}
// The sign of a comparison result: -1, 0 or 1.
constexpr int CompareSign(int32_t value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Converts the value in `buffer` in place from the source type to the target
// type. Requires: buffer holds at least kConversionBufferSize bytes and at
// least the larger of both sizes. Text results (canonical forms, number
// texts) are written whole with their zero byte; the caller cuts them to the
// target size. Returns false when the value does not convert (an unreadable
// text, a number outside the currency range, a float beyond 64 bits, a pair
// without a rule); the buffer then holds zeros over the target size and the
// caller discards it. The source scale is not used: a BCD carries its own.
bool ConvertFieldValue(uint8_t source_type, uint16_t source_size, uint8_t source_scale,
                       uint8_t target_type, uint16_t target_size, uint8_t target_scale,
                       uint8_t* buffer);

// Converts a numeric, boolean, date or timestamp value into a separate target
// buffer, clamping a value that the target cannot hold to the target's
// nearest limit and then setting `overflow` (cleared first). Pairs without a
// rule leave the target untouched. Never fails.
void ConvertValueClamped(uint8_t source_type, const uint8_t* source, uint8_t target_type,
                         uint8_t target_scale, uint8_t* target, bool& overflow);

// Sets target's value from source's, converted to target's own DataType,
// DataSize and Scale. A NULL source or a failed conversion makes the target
// NULL with a zero-filled value; a boolean target is normalised to 0 or 1.
void AssignConvertedValue(TExpToken& target, const TExpToken& source);

// The numeric value of a smallint, integer, float, word or largeint, or the
// value of a BCD; 0 for every other type.
long double TokenValueAsFloat(uint8_t type, const uint8_t* buffer);
// A smallint, integer or word value, or the low 32 bits of a largeint; 0 for
// every other type (floats and BCDs included).
int32_t TokenValueAsInteger(uint8_t type, const uint8_t* buffer);

// Node forms of the two readers above.
inline long double TokenValueAsFloat(const TExpToken& node) {
  return TokenValueAsFloat(node.DataType, node.ValueData());
}
inline int32_t TokenValueAsInteger(const TExpToken& node) {
  return TokenValueAsInteger(node.DataType, node.ValueData());
}

// A float in currency units (x 10,000) for comparing it with a BCD. A float
// that is the nearest double to an amount of at most four decimals (1.1, the
// literal 10.25) counts as exactly that amount, so that a decimal literal
// equals the BCD it spells; any other float is multiplied out in extended
// precision. The map keeps the order of floats, so it serves < and > as well.
long double FloatAsCurrencyUnits(double value);

}  // namespace kt7
