// MD5 (RFC 1321), written out so that zlib stays the engine's only outside
// dependency. It runs on every record write (the change-detection hash), so
// whole 64-byte blocks are hashed straight from the caller's bytes without
// copying. Relies on nothing but the C++ library. Its output must equal the
// published algorithm bit for bit: stored files and peers compare digests.
//
// Message padding (appended by MD5Final):
//   0x80, then zeros up to 56 bytes modulo 64,
//   then the message length in bits as a 64-bit little-endian integer.
// Digest: the words A, B, C, D, each written little-endian.
#include "engine/support/md5.h"
#include "engine/support/md5_rounds.h"

#include <bit>
#include <cstring>

namespace kt7 {
namespace {

using md5_detail::LoadLE32;
using md5_detail::StoreLE32;

// The message words of a block, read where a step uses them: copying the
// block to the stack first costs more than the loads it would save.
struct BlockWords {
  const uint8_t* block;
  uint32_t operator[](int i) const { return LoadLE32(block + 4 * i); }
};

// The words of a last block that holds no message byte: the length in bits
// in words 14 and 15, the 0x80 marker in word 0 where the message ended on a
// block's edge, zeros elsewhere. A step whose word is a known zero loses its
// addition.
struct LengthBlockWords {
  uint32_t first, low, high;
  uint32_t operator[](int i) const { return i == 0 ? first : i == 14 ? low : i == 15 ? high : 0; }
};

// Hashes `blocks` whole blocks from `in`, the state kept in registers from
// the first to the last.
void Transform(uint32_t state[4], const uint8_t* in, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, in += 64) {
    const BlockWords x{in};
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    KT7_MD5_ROUNDS(KT7_MD5_STEP)

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// The steps of Transform over a block of LengthBlockWords.
void TransformLengthBlock(uint32_t state[4], uint32_t first, uint64_t total) {
  const uint64_t bits = total << 3;
  const LengthBlockWords x{first, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  KT7_MD5_ROUNDS(KT7_MD5_STEP)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// A wipe the optimiser may not drop: the bytes may have held a password.
// The empty asm that takes the pointer and clobbers memory makes the zeros
// observable, so the memset stays one block store instead of a byte loop.
void Wipe(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Pads the last `tail` bytes of a message of `total` bytes into one or two
// blocks of `out` and returns how many blocks it filled.
int PadTail(const uint8_t* tail, size_t count, uint64_t total, uint8_t out[128]) {
  if (count != 0) std::memcpy(out, tail, count);  // an empty message may have no bytes
  out[count] = 0x80;
  const size_t blocks = count < 56 ? 1 : 2;
  const size_t end = blocks * 64 - 8;
  std::memset(out + count + 1, 0, end - count - 1);
  const uint64_t bits = total << 3;
  StoreLE32(out + end, static_cast<uint32_t>(bits));
  StoreLE32(out + end + 4, static_cast<uint32_t>(bits >> 32));
  return static_cast<int>(blocks);
}

}  // namespace

void MD5Init(TMD5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count = 0;
}

void MD5Update(TMD5Context& context, const void* data, size_t count) {
  if (count == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(context.count & 63);
  context.count += count;
  if (used != 0) {
    size_t take = 64 - used;
    if (count < take) {
      std::memcpy(context.buffer + used, in, count);
      return;
    }
    std::memcpy(context.buffer + used, in, take);
    Transform(context.state, context.buffer, 1);
    in += take;
    count -= take;
  }
  const size_t whole = count & ~size_t{63};
  Transform(context.state, in, whole / 64);
  if (count != whole) std::memcpy(context.buffer, in + whole, count - whole);
}

void MD5Final(TMD5Context& context, uint8_t* digest) {
  uint8_t tail[128];
  const size_t used = static_cast<size_t>(context.count & 63);
  const int blocks = PadTail(context.buffer, used, context.count, tail);
  Transform(context.state, tail, static_cast<size_t>(blocks));
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, context.state[i]);
  Wipe(tail, sizeof tail);
  Wipe(&context, sizeof context);
}

// Whole blocks straight from the caller's bytes, the padded tail from the
// stack: no context to fill, copy or wipe, since this runs on every record
// write. A last block with no message byte in it (the message ends on a
// block's edge, or within the last 8 bytes of one) is hashed from its known
// words.
void MD5DigestOfBuffer(const void* data, size_t count, uint8_t* digest) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const size_t whole = count & ~size_t{63};
  if (whole != 0) Transform(state, in, whole / 64);
  const size_t rest = count - whole;
  if (rest == 0) {
    TransformLengthBlock(state, 0x80, count);
  } else if (rest >= 56) {
    uint8_t tail[64];
    std::memcpy(tail, in + whole, rest);
    tail[rest] = 0x80;
    std::memset(tail + rest + 1, 0, 63 - rest);
    Transform(state, tail, 1);
    Wipe(tail, sizeof tail);
    TransformLengthBlock(state, 0, count);
  } else {
    uint8_t tail[128];
    const int blocks = PadTail(in + whole, rest, count, tail);
    Transform(state, tail, static_cast<size_t>(blocks));
    Wipe(tail, sizeof tail);
  }
  for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, state[i]);
}

void MD5DigestOfString(std::string_view text, uint8_t* digest) {
  MD5DigestOfBuffer(text.data(), text.size(), digest);
}

bool SameMD5Digest(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kMD5DigestSize) == 0;
}

}  // namespace kt7
