// Key encoders: turn field values into bytes whose unsigned bytewise order is
// the values' order, so that index pages never need to know a key's types.
// Relies on nothing but the host's two's-complement integers and IEEE doubles.
// Must never write past the encoder's fixed byte count: the key builder packs
// segments back to back inside a buffer of the index's key size.
#include "engine/support/key_encoders.h"

#include <cstring>

namespace kt7 {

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
