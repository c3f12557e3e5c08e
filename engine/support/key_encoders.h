// Order-preserving key encoders and the key compression counters of index pages.
//
// Index keys are compared as plain byte strings (ascending, or with the sign of
// each comparison reversed for a descending field). Every non-text value is
// therefore written into a key in an encoding whose unsigned bytewise order,
// most significant byte first, is the value's own order:
//
//   encoder              input           bytes  rule
//   EncodeSmallIntKey    int16_t          2     big-endian, top bit inverted
//   EncodeWordKey        uint16_t         2     big-endian, unchanged
//   EncodeIntegerKey     int32_t          4     big-endian, top bit inverted
//   EncodeLargeIntKey    int64_t          8     big-endian, top bit inverted
//   EncodeCurrencyKey    Currency         8     its 64-bit count, big-endian, top bit inverted
//   EncodeFloatKey       double           8     value >= 0 (and -0): bit pattern big-endian
//                                               with the top bit set; value < 0 or NaN:
//                                               all eight bytes inverted
//
// Examples: integer -1 -> 7F FF FF FF, 0 -> 80 00 00 00, INT32_MIN -> 00 00 00 00;
// float -1.0 -> 40 0F FF FF FF FF FF FF, +-0.0 -> 80 00 .. 00, 1.0 -> BF F0 00 .. 00.
//
// A descending index field is served by the comparison, never by the encoding.
// Every encoder writes exactly its byte count at dest and nothing else.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/core/currency.h"

namespace kt7 {

inline constexpr int kSmallIntKeySize = 2;
inline constexpr int kWordKeySize = 2;
inline constexpr int kIntegerKeySize = 4;
inline constexpr int kLargeIntKeySize = 8;
inline constexpr int kCurrencyKeySize = 8;
inline constexpr int kFloatKeySize = 8;

namespace key_encoders_detail {

inline constexpr uint64_t kTop64 = uint64_t{1} << 63;

// Big-endian stores: one swap and one store, as every key build runs them.
inline uint16_t ToBigEndian(uint16_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap16(v) : v;
}
inline uint32_t ToBigEndian(uint32_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline uint64_t ToBigEndian(uint64_t v) {
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}
template <typename T>
inline void StoreBigEndian(T v, uint8_t* dest) {
  v = ToBigEndian(v);
  std::memcpy(dest, &v, sizeof v);
}

}  // namespace key_encoders_detail

// Inverting the top bit maps the signed range onto the unsigned range in the
// same order: INT_MIN -> 0, -1 -> 0x7F.., 0 -> 0x80.., INT_MAX -> 0xFF...

inline void EncodeSmallIntKey(int16_t value, uint8_t* dest) {
  key_encoders_detail::StoreBigEndian(static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u),
                                      dest);
}

inline void EncodeWordKey(uint16_t value, uint8_t* dest) {
  key_encoders_detail::StoreBigEndian(value, dest);
}

inline void EncodeIntegerKey(int32_t value, uint8_t* dest) {
  key_encoders_detail::StoreBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, dest);
}

inline void EncodeLargeIntKey(int64_t value, uint8_t* dest) {
  key_encoders_detail::StoreBigEndian(static_cast<uint64_t>(value) ^ key_encoders_detail::kTop64,
                                      dest);
}

inline void EncodeCurrencyKey(Currency value, uint8_t* dest) {
  EncodeLargeIntKey(value.value, dest);
}

// A non-negative double's bit pattern grows with its value; setting the sign
// bit lifts all of them above every negative value. A negative double's
// pattern grows as the value falls, so inverting every bit reverses that and
// leaves the top bit 0. -0.0 compares >= 0 and its pattern already has the
// sign bit, so it encodes exactly as +0.0. A NaN compares false and takes the
// negative branch.
inline void EncodeFloatKey(double value, uint8_t* dest) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  key_encoders_detail::StoreBigEndian(value >= 0.0 ? (bits | key_encoders_detail::kTop64) : ~bits,
                                      dest);
}

// Longest count that the two page-compression counters report: one byte of an
// index page entry holds it, and 255 is kept out of that byte.
inline constexpr int kMaxCompressedByteCount = 254;

// Number of equal leading bytes of a and b, at most count and at most 254.
int CountCommonPrefixBytes(const uint8_t* a, const uint8_t* b, int count);
// Number of zero bytes going backwards from last (the last byte of a key), at
// most count and at most 254. Requires: count bytes end at last.
int CountTrailingZeroBytes(const uint8_t* last, int count);
// Fills n bytes (0..255) with zero.
void ZeroFillBytes(uint8_t* dest, uint8_t n);

}  // namespace kt7
