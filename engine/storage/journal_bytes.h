// Little-endian integers in the journals' bytes (commit_journal.h,
// group_journal.h), whatever the machine's own order, and the search for
// the bytes a write changes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kt7::journal_bytes {

// On a little-endian machine one copy each: the byte loops are not merged
// into a single store by the compiler, and every record head takes four.
inline void Put32(uint8_t* p, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline void Put64(uint8_t* p, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline uint32_t Get32(const uint8_t* p) {
  uint32_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, 4);
  } else {
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  }
  return value;
}

inline uint64_t Get64(const uint8_t* p) {
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  }
  return value;
}

// Where 64 bytes of `a` and `b` differ, a bit a byte (bit i: byte i), on
// machines with SSE2 (every x86-64); elsewhere the word walks below serve.
#if defined(__SSE2__)
inline uint64_t DifferMask64(const uint8_t* a, const uint8_t* b) {
  const auto equal16 = [&](int at) -> uint64_t {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
  };
  return ~(equal16(0) | equal16(16) << 16 | equal16(32) << 32 | equal16(48) << 48);
}

// Whether `bits` holds a run of more than `gap` set bits (gap < 63). Each
// step keeps the bits that start a run at least twice as long as before.
inline bool HasRunLongerThan(uint64_t bits, int64_t gap) {
  const int64_t need = gap + 1;
  int64_t have = 1;
  for (; bits != 0 && have * 2 <= need; have *= 2) bits &= bits >> have;
  if (have < need) bits &= bits >> (need - have);
  return bits != 0;
}

// The same for a gap known when compiling: the steps are written out.
template <int64_t kNeed, int64_t kHave = 1>
inline uint64_t RunStarts(uint64_t bits) {
  if constexpr (kHave * 2 <= kNeed) {
    return RunStarts<kNeed, kHave * 2>(bits & (bits >> kHave));
  } else if constexpr (kHave < kNeed) {
    return bits & (bits >> (kNeed - kHave));
  } else {
    return bits;
  }
}

template <int64_t kGap>
inline bool HasRunLongerThan(uint64_t bits, std::integral_constant<int64_t, kGap> /*gap*/) {
  return RunStarts<kGap + 1>(bits) != 0;
}
#endif

// The first position from `at` on where `a` and `b` differ, or `count`:
// a unit mostly written back unchanged is compared a block at a time.
inline int64_t NextDifference(const uint8_t* a, const uint8_t* b, int64_t at, int64_t count) {
  // Long equal stretches go by blocks through memcmp, which compares many
  // words an instruction; the block that differs is then searched 64 bytes
  // a step (where the machine compares that many at once), then by words.
  constexpr int64_t kBlock = 256;
  while (at + kBlock <= count && std::memcmp(a + at, b + at, kBlock) == 0) at += kBlock;
#if defined(__SSE2__)
  for (; at + 64 <= count; at += 64) {
    const uint64_t differ = DifferMask64(a + at, b + at);
    if (differ != 0) return at + std::countr_zero(differ);
  }
#endif
  for (; at + 8 <= count; at += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little)
        return at + std::countr_zero(x ^ y) / 8;
      break;
    }
  }
  for (; at < count; ++at)
    if (a[at] != b[at]) return at;
  return count;
}

// From `at`, where `a` and `b` differ: the end of the changed stretch that
// starts there, taking in equal gaps of at most `gap` bytes. A key put into
// a page shifts every entry after it, so such stretches run for thousands
// of bytes: they are walked 64 bytes a step where the machine compares that
// many at once, else a word at a time, which is why `gap` is at least 7 (the
// equal bytes a differing word may hold between its own). The end is the
// same whichever way the bytes are walked.
// `gap` is a count, or a std::integral_constant where it is known when
// compiling (the walk is then quicker).
template <class Gap>
inline int64_t ChangedStretchEnd(const uint8_t* a, const uint8_t* b, int64_t at, int64_t count,
                                 Gap gap) {
  int64_t end = at + 1;  // past the last differing byte seen
  int64_t p = at + 1;
#if defined(__SSE2__)
  // Every byte of [end, p) is equal at the top of each step.
  for (; p + 64 <= count; p += 64) {
    if (p - end > gap) return end;
    const uint64_t differ = DifferMask64(a + p, b + p);
    if (differ == 0) continue;
    if (differ != ~uint64_t{0}) {
      if (p + std::countr_zero(differ) - end > gap) return end;
      // An equal run inside the block, between two differing bytes, longer
      // than the gap ends the stretch there: the walk below finds where.
      const int last = 63 - std::countl_zero(differ);
      if (gap < 62 && HasRunLongerThan(~differ & ((uint64_t{1} << last) - 1), gap)) break;
    }
    end = p + 64 - std::countl_zero(differ);
  }
#endif
  while (p < count) {
    // Every byte of [end, p) is equal.
    if (p - end > gap) return end;
    if constexpr (std::endian::native == std::endian::little) {
      if (p + 8 <= count) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + p, 8);
        std::memcpy(&y, b + p, 8);
        const uint64_t d = x ^ y;
        if (d != 0) {
          if (p + std::countr_zero(d) / 8 - end > gap) return end;
          end = p + 8 - std::countl_zero(d) / 8;
        }
        p += 8;
        continue;
      }
    }
    if (a[p] != b[p]) {
      if (p - end > gap) return end;
      end = p + 1;
    }
    ++p;
  }
  return end;
}

}  // namespace kt7::journal_bytes
