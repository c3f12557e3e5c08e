// MD5 (RFC 1321) over kMD5Lanes messages of one length, written with the
// compiler's vector types: each 32-bit word of the state holds one message's
// value per lane, so one vector operation makes the same step for every
// message. The function is built twice (for AVX2 and for the baseline) and
// the loader picks the one the processor runs. Relies on nothing but the
// C++ library; its digests must equal md5.cpp's bit for bit.
//
// Padding as in md5.cpp: 0x80, zeros up to 56 bytes modulo 64, the length in
// bits as a 64-bit little-endian integer.
#include "engine/access/support/md5_lanes.h"

#include <bit>
#include <cstring>

namespace kt7 {
namespace {

using Lanes = uint32_t __attribute__((vector_size(4 * kMD5Lanes)));

inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

#define KT7_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KT7_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define KT7_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KT7_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define KT7_MD5_LANE_STEP(f, a, b, c, d, x, t, s) \
  a += KT7_MD5_##f(b, c, d) + (x) + (t);          \
  a = ((a << (s)) | (a >> (32 - (s)))) + b;

static_assert(kMD5Lanes == 8, "the word transpose below is for eight lanes");

// Words w0..w0+7 of the eight blocks, word k of block i into x[k][i]: each
// block's eight words are loaded as one vector and the 8 x 8 matrix is
// transposed (pairs of words, then pairs of pairs, then halves).
__attribute__((always_inline)) inline void LoadWords(Lanes* x, const uint8_t* const* blocks,
                                                     size_t w0) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t k = 0; k < 8; ++k) {
      for (size_t i = 0; i < kMD5Lanes; ++i) x[k][i] = LoadLE32(blocks[i] + 4 * (w0 + k));
    }
    return;
  }
  Lanes r[8];
  for (size_t i = 0; i < 8; ++i) std::memcpy(&r[i], blocks[i] + 4 * w0, sizeof(Lanes));
  const Lanes lo32 = {0, 8, 1, 9, 4, 12, 5, 13}, hi32 = {2, 10, 3, 11, 6, 14, 7, 15};
  const Lanes lo64 = {0, 1, 8, 9, 4, 5, 12, 13}, hi64 = {2, 3, 10, 11, 6, 7, 14, 15};
  const Lanes front = {0, 1, 2, 3, 8, 9, 10, 11}, back = {4, 5, 6, 7, 12, 13, 14, 15};
  Lanes t[8], u[8];
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = __builtin_shuffle(r[2 * p], r[2 * p + 1], lo32);
    t[2 * p + 1] = __builtin_shuffle(r[2 * p], r[2 * p + 1], hi32);
  }
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = __builtin_shuffle(t[4 * h], t[4 * h + 2], lo64);
    u[4 * h + 1] = __builtin_shuffle(t[4 * h], t[4 * h + 2], hi64);
    u[4 * h + 2] = __builtin_shuffle(t[4 * h + 1], t[4 * h + 3], lo64);
    u[4 * h + 3] = __builtin_shuffle(t[4 * h + 1], t[4 * h + 3], hi64);
  }
  for (int k = 0; k < 4; ++k) {
    x[k] = __builtin_shuffle(u[k], u[k + 4], front);
    x[k + 4] = __builtin_shuffle(u[k], u[k + 4], back);
  }
}

// One block of every lane: blocks[i] is lane i's 64 bytes.
__attribute__((always_inline)) inline void TransformLanes(Lanes state[4],
                                                          const uint8_t* const* blocks) {
  Lanes x[16];
  LoadWords(x, blocks, 0);
  LoadWords(x + 8, blocks, 8);
  Lanes a = state[0], b = state[1], c = state[2], d = state[3];

  KT7_MD5_LANE_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7)
  KT7_MD5_LANE_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12)
  KT7_MD5_LANE_STEP(F, c, d, a, b, x[2], 0x242070db, 17)
  KT7_MD5_LANE_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22)
  KT7_MD5_LANE_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7)
  KT7_MD5_LANE_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12)
  KT7_MD5_LANE_STEP(F, c, d, a, b, x[6], 0xa8304613, 17)
  KT7_MD5_LANE_STEP(F, b, c, d, a, x[7], 0xfd469501, 22)
  KT7_MD5_LANE_STEP(F, a, b, c, d, x[8], 0x698098d8, 7)
  KT7_MD5_LANE_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12)
  KT7_MD5_LANE_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17)
  KT7_MD5_LANE_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22)
  KT7_MD5_LANE_STEP(F, a, b, c, d, x[12], 0x6b901122, 7)
  KT7_MD5_LANE_STEP(F, d, a, b, c, x[13], 0xfd987193, 12)
  KT7_MD5_LANE_STEP(F, c, d, a, b, x[14], 0xa679438e, 17)
  KT7_MD5_LANE_STEP(F, b, c, d, a, x[15], 0x49b40821, 22)

  KT7_MD5_LANE_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5)
  KT7_MD5_LANE_STEP(G, d, a, b, c, x[6], 0xc040b340, 9)
  KT7_MD5_LANE_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14)
  KT7_MD5_LANE_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
  KT7_MD5_LANE_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5)
  KT7_MD5_LANE_STEP(G, d, a, b, c, x[10], 0x02441453, 9)
  KT7_MD5_LANE_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14)
  KT7_MD5_LANE_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
  KT7_MD5_LANE_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5)
  KT7_MD5_LANE_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9)
  KT7_MD5_LANE_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14)
  KT7_MD5_LANE_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20)
  KT7_MD5_LANE_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5)
  KT7_MD5_LANE_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9)
  KT7_MD5_LANE_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14)
  KT7_MD5_LANE_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

  KT7_MD5_LANE_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4)
  KT7_MD5_LANE_STEP(H, d, a, b, c, x[8], 0x8771f681, 11)
  KT7_MD5_LANE_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16)
  KT7_MD5_LANE_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23)
  KT7_MD5_LANE_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4)
  KT7_MD5_LANE_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11)
  KT7_MD5_LANE_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16)
  KT7_MD5_LANE_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23)
  KT7_MD5_LANE_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4)
  KT7_MD5_LANE_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11)
  KT7_MD5_LANE_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16)
  KT7_MD5_LANE_STEP(H, b, c, d, a, x[6], 0x04881d05, 23)
  KT7_MD5_LANE_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4)
  KT7_MD5_LANE_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11)
  KT7_MD5_LANE_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16)
  KT7_MD5_LANE_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23)

  KT7_MD5_LANE_STEP(I, a, b, c, d, x[0], 0xf4292244, 6)
  KT7_MD5_LANE_STEP(I, d, a, b, c, x[7], 0x432aff97, 10)
  KT7_MD5_LANE_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15)
  KT7_MD5_LANE_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21)
  KT7_MD5_LANE_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6)
  KT7_MD5_LANE_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10)
  KT7_MD5_LANE_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15)
  KT7_MD5_LANE_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21)
  KT7_MD5_LANE_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6)
  KT7_MD5_LANE_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
  KT7_MD5_LANE_STEP(I, c, d, a, b, x[6], 0xa3014314, 15)
  KT7_MD5_LANE_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21)
  KT7_MD5_LANE_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6)
  KT7_MD5_LANE_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10)
  KT7_MD5_LANE_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
  KT7_MD5_LANE_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef KT7_MD5_LANE_STEP
#undef KT7_MD5_F
#undef KT7_MD5_G
#undef KT7_MD5_H
#undef KT7_MD5_I

}  // namespace

__attribute__((target_clones("avx2", "default"))) void MD5DigestsOfEqualBuffers(
    const uint8_t* const* messages, size_t count, size_t n, uint8_t* const* digests) {
  if (n == 0) return;
  if (n > kMD5Lanes) n = kMD5Lanes;
  // Lanes past n repeat the first message; their digests are dropped.
  const uint8_t* in[kMD5Lanes];
  for (size_t i = 0; i < kMD5Lanes; ++i) in[i] = messages[i < n ? i : 0];
  Lanes state[4];
  for (size_t i = 0; i < kMD5Lanes; ++i) {
    state[0][i] = 0x67452301;
    state[1][i] = 0xefcdab89;
    state[2][i] = 0x98badcfe;
    state[3][i] = 0x10325476;
  }
  const uint8_t* blocks[kMD5Lanes];
  const size_t whole = count & ~size_t{63};
  for (size_t at = 0; at < whole; at += 64) {
    for (size_t i = 0; i < kMD5Lanes; ++i) blocks[i] = in[i] + at;
    TransformLanes(state, blocks);
  }
  // The padded tail: one block, or two when fewer than 9 bytes are left
  // after the message in its last block.
  const size_t rest = count - whole;
  const size_t tail_blocks = rest < 56 ? 1 : 2;
  const size_t end = tail_blocks * 64 - 8;
  const uint64_t bits = static_cast<uint64_t>(count) << 3;
  uint8_t tails[kMD5Lanes][128];
  for (size_t i = 0; i < kMD5Lanes; ++i) {
    uint8_t* tail = tails[i];
    // Cleared whole (a fixed size the compiler writes in a few stores).
    std::memset(tail, 0, sizeof tails[i]);
    std::memcpy(tail, in[i] + whole, rest);
    tail[rest] = 0x80;
    StoreLE32(tail + end, static_cast<uint32_t>(bits));
    StoreLE32(tail + end + 4, static_cast<uint32_t>(bits >> 32));
    blocks[i] = tail;
  }
  TransformLanes(state, blocks);
  if (tail_blocks == 2) {
    for (size_t i = 0; i < kMD5Lanes; ++i) blocks[i] = tails[i] + 64;
    TransformLanes(state, blocks);
  }
  // Word w of lane i is words[w][i]; a digest is its lane's A, B, C, D.
  uint32_t words[4][kMD5Lanes];
  std::memcpy(words, state, sizeof words);
  for (size_t i = 0; i < n; ++i) {
    for (int w = 0; w < 4; ++w) StoreLE32(digests[i] + 4 * w, words[w][i]);
  }
}

}  // namespace kt7
