// MD5 (RFC 1321) over kMD5Lanes messages of one length, written with the
// compiler's vector types: each 32-bit word of the state holds one message's
// value per lane, so one vector operation makes the same step for every
// message. The function is built twice (for AVX2 and for the baseline) and
// its first call picks the one the processor runs. Relies on nothing but the
// C++ library; its digests must equal md5.cpp's bit for bit.
//
// Padding as in md5.cpp: 0x80, zeros up to 56 bytes modulo 64, the length in
// bits as a 64-bit little-endian integer.
#include "engine/support/md5_lanes.h"
#include "engine/support/md5_rounds.h"

#include <bit>
#include <cstring>

namespace kt7 {
namespace {

using Lanes = uint32_t __attribute__((vector_size(4 * kMD5Lanes)));

using md5_detail::LoadLE32;
using md5_detail::StoreLE32;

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

  KT7_MD5_ROUNDS(KT7_MD5_STEP)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The digests, built for the target of the function they are inlined into.
__attribute__((always_inline)) inline void DigestLanes(const uint8_t* const* messages, size_t count,
                                                       size_t n, uint8_t* const* digests) {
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
    if (rest != 0) std::memcpy(tail, in[i] + whole, rest);  // an empty message may have no bytes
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

__attribute__((target("avx2"))) void DigestLanesAvx2(const uint8_t* const* messages, size_t count,
                                                     size_t n, uint8_t* const* digests) {
  DigestLanes(messages, count, n, digests);
}

void DigestLanesBaseline(const uint8_t* const* messages, size_t count, size_t n,
                         uint8_t* const* digests) {
  DigestLanes(messages, count, n, digests);
}

}  // namespace

void MD5DigestsOfEqualBuffers(const uint8_t* const* messages, size_t count, size_t n,
                              uint8_t* const* digests) {
  if (n == 0) return;
  // Chosen at the first call, not by the loader: a resolver run while the
  // program loads runs before a sanitizer's runtime is set up.
  using Digests = void (*)(const uint8_t* const*, size_t, size_t, uint8_t* const*);
  static const Digests chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &DigestLanesAvx2 : &DigestLanesBaseline;
  }();
  chosen(messages, count, n, digests);
}

}  // namespace kt7
