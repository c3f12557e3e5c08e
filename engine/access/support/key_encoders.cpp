// Key encoders: turn field values into bytes whose unsigned bytewise order is
// the values' order, so that index pages never need to know a key's types.
// Relies on nothing but the host's two's-complement integers and IEEE doubles.
// Must never write past the encoder's fixed byte count: the key builder packs
// segments back to back inside a buffer of the index's key size.
#include "engine/access/support/key_encoders.h"

#include <bit>
#include <cstring>

namespace kt7 {
namespace {

constexpr uint64_t kTop64 = uint64_t{1} << 63;

inline void StoreBigEndian16(uint16_t v, uint8_t* dest) {
  dest[0] = static_cast<uint8_t>(v >> 8);
  dest[1] = static_cast<uint8_t>(v);
}

inline void StoreBigEndian32(uint32_t v, uint8_t* dest) {
  dest[0] = static_cast<uint8_t>(v >> 24);
  dest[1] = static_cast<uint8_t>(v >> 16);
  dest[2] = static_cast<uint8_t>(v >> 8);
  dest[3] = static_cast<uint8_t>(v);
}

inline void StoreBigEndian64(uint64_t v, uint8_t* dest) {
  StoreBigEndian32(static_cast<uint32_t>(v >> 32), dest);
  StoreBigEndian32(static_cast<uint32_t>(v), dest + 4);
}

}  // namespace

// Inverting the top bit maps the signed range onto the unsigned range in the
// same order: INT_MIN -> 0, -1 -> 0x7F.., 0 -> 0x80.., INT_MAX -> 0xFF...

void EncodeSmallIntKey(int16_t value, uint8_t* dest) {
  StoreBigEndian16(static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u), dest);
}

void EncodeWordKey(uint16_t value, uint8_t* dest) {
  StoreBigEndian16(value, dest);
}

void EncodeIntegerKey(int32_t value, uint8_t* dest) {
  StoreBigEndian32(static_cast<uint32_t>(value) ^ 0x80000000u, dest);
}

void EncodeLargeIntKey(int64_t value, uint8_t* dest) {
  StoreBigEndian64(static_cast<uint64_t>(value) ^ kTop64, dest);
}

void EncodeCurrencyKey(Currency value, uint8_t* dest) {
  EncodeLargeIntKey(value.value, dest);
}

// A non-negative double's bit pattern grows with its value; setting the sign
// bit lifts all of them above every negative value. A negative double's
// pattern grows as the value falls, so inverting every bit reverses that and
// leaves the top bit 0. -0.0 compares >= 0 and its pattern already has the
// sign bit, so it encodes exactly as +0.0. A NaN compares false and takes the
// negative branch.
void EncodeFloatKey(double value, uint8_t* dest) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  StoreBigEndian64(value >= 0.0 ? (bits | kTop64) : ~bits, dest);
}

int CountCommonPrefixBytes(const uint8_t* a, const uint8_t* b, int count) {
  const int limit = count < kMaxCompressedByteCount ? count : kMaxCompressedByteCount;
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

int CountTrailingZeroBytes(const uint8_t* last, int count) {
  const int limit = count < kMaxCompressedByteCount ? count : kMaxCompressedByteCount;
  int n = 0;
  while (n < limit && *(last - n) == 0) ++n;
  return n;
}

void ZeroFillBytes(uint8_t* dest, uint8_t n) {
  std::memset(dest, 0, n);
}

}  // namespace kt7
