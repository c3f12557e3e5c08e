// What the one-message and the lane-wise MD5 share: little-endian words and
// the 64 steps of a block, in order, each as
// STEP(round function, a, b, c, d, message word, constant, shift) over
// state words a..d and the block's words x[0..15]; KT7_MD5_STEP is the step.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kt7::md5_detail {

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

}  // namespace kt7::md5_detail

// The round functions and one step, written for a word or a vector of words
// alike (the rotate as two shifts, which a word's build turns into one).
#define KT7_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define KT7_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
// H in two groupings, alternating: each second step's (y ^ z) is the step
// before's (x ^ y), since neither word changed in between, so it is made once.
#define KT7_MD5_H(x, y, z) (((x) ^ (y)) ^ (z))
#define KT7_MD5_HH(x, y, z) ((x) ^ ((y) ^ (z)))
#define KT7_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define KT7_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += KT7_MD5_##f(b, c, d) + (x) + (t);     \
  a = ((a << (s)) | (a >> (32 - (s)))) + b;

#define KT7_MD5_ROUNDS(STEP)                  \
  STEP(F, a, b, c, d, x[0], 0xd76aa478, 7)    \
  STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12)   \
  STEP(F, c, d, a, b, x[2], 0x242070db, 17)   \
  STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22)   \
  STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7)    \
  STEP(F, d, a, b, c, x[5], 0x4787c62a, 12)   \
  STEP(F, c, d, a, b, x[6], 0xa8304613, 17)   \
  STEP(F, b, c, d, a, x[7], 0xfd469501, 22)   \
  STEP(F, a, b, c, d, x[8], 0x698098d8, 7)    \
  STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12)   \
  STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17)  \
  STEP(F, b, c, d, a, x[11], 0x895cd7be, 22)  \
  STEP(F, a, b, c, d, x[12], 0x6b901122, 7)   \
  STEP(F, d, a, b, c, x[13], 0xfd987193, 12)  \
  STEP(F, c, d, a, b, x[14], 0xa679438e, 17)  \
  STEP(F, b, c, d, a, x[15], 0x49b40821, 22)  \
  STEP(G, a, b, c, d, x[1], 0xf61e2562, 5)    \
  STEP(G, d, a, b, c, x[6], 0xc040b340, 9)    \
  STEP(G, c, d, a, b, x[11], 0x265e5a51, 14)  \
  STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20)   \
  STEP(G, a, b, c, d, x[5], 0xd62f105d, 5)    \
  STEP(G, d, a, b, c, x[10], 0x02441453, 9)   \
  STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14)  \
  STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20)   \
  STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5)    \
  STEP(G, d, a, b, c, x[14], 0xc33707d6, 9)   \
  STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14)   \
  STEP(G, b, c, d, a, x[8], 0x455a14ed, 20)   \
  STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5)   \
  STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9)    \
  STEP(G, c, d, a, b, x[7], 0x676f02d9, 14)   \
  STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20)  \
  STEP(H, a, b, c, d, x[5], 0xfffa3942, 4)    \
  STEP(HH, d, a, b, c, x[8], 0x8771f681, 11)  \
  STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16)  \
  STEP(HH, b, c, d, a, x[14], 0xfde5380c, 23) \
  STEP(H, a, b, c, d, x[1], 0xa4beea44, 4)    \
  STEP(HH, d, a, b, c, x[4], 0x4bdecfa9, 11)  \
  STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16)   \
  STEP(HH, b, c, d, a, x[10], 0xbebfbc70, 23) \
  STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4)   \
  STEP(HH, d, a, b, c, x[0], 0xeaa127fa, 11)  \
  STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16)   \
  STEP(HH, b, c, d, a, x[6], 0x04881d05, 23)  \
  STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4)    \
  STEP(HH, d, a, b, c, x[12], 0xe6db99e5, 11) \
  STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16)  \
  STEP(HH, b, c, d, a, x[2], 0xc4ac5665, 23)  \
  STEP(I, a, b, c, d, x[0], 0xf4292244, 6)    \
  STEP(I, d, a, b, c, x[7], 0x432aff97, 10)   \
  STEP(I, c, d, a, b, x[14], 0xab9423a7, 15)  \
  STEP(I, b, c, d, a, x[5], 0xfc93a039, 21)   \
  STEP(I, a, b, c, d, x[12], 0x655b59c3, 6)   \
  STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10)   \
  STEP(I, c, d, a, b, x[10], 0xffeff47d, 15)  \
  STEP(I, b, c, d, a, x[1], 0x85845dd1, 21)   \
  STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6)    \
  STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10)  \
  STEP(I, c, d, a, b, x[6], 0xa3014314, 15)   \
  STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21)  \
  STEP(I, a, b, c, d, x[4], 0xf7537e82, 6)    \
  STEP(I, d, a, b, c, x[11], 0xbd3af235, 10)  \
  STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15)   \
  STEP(I, b, c, d, a, x[9], 0xeb86d391, 21)
