// Record bitmaps: the whole-set operations and the searches behind filter
// navigation. Relies only on the C++ library. What must never happen here: a
// bit set above the size (counts and searches trust that they are 0), or a
// read or write outside the words the size covers.
//
// Storage: word i holds records 64 * i + 1 .. 64 * i + 64, record 64 * i + 1
// in the lowest bit.
#include "engine/access/support/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace kt7 {
namespace {

constexpr size_t WordsFor(int32_t size) {
  return (static_cast<size_t>(size) + 63) / 64;
}

// On the baseline x86-64 instruction set std::popcount is a library call per
// word; whole-table counts run over thousands of words per filter change.
// The bit-parallel sum is a few plain operations and needs no CPU flag.
#if defined(__x86_64__) && !defined(__POPCNT__)
#define KT7_PARALLEL_BIT_COUNT 1
// The count of each byte of w, in that byte.
inline uint64_t ByteCounts(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ULL;
  w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  return (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
}
#endif

inline int CountBits(uint64_t w) {
#ifdef KT7_PARALLEL_BIT_COUNT
  return static_cast<int>((ByteCounts(w) * 0x0101010101010101ULL) >> 56);
#else
  return std::popcount(w);
#endif
}

// Stores make(i) into words[i] for every word (when Store) and returns the
// set bits of the words made. Filter bitmaps are mostly sparse, so blocks of
// four empty words are passed over without counting.
template <bool Store, typename Make>
int32_t CountWords(uint64_t* words, size_t n, Make&& make) {
  int64_t count = 0;
  size_t i = 0;
#ifdef KT7_PARALLEL_BIT_COUNT
  // The bytes' counts of up to 31 words add up without a carry (31 * 8 is
  // below 256), so a run of them takes one horizontal sum.
  uint64_t bytes = 0;
  int pending = 0;
  auto add = [&](uint64_t w) {
    bytes += ByteCounts(w);
    if (++pending == 31) {
      const uint64_t pairs =
          (bytes & 0x00FF00FF00FF00FFULL) + ((bytes >> 8) & 0x00FF00FF00FF00FFULL);
      count += static_cast<int64_t>((pairs * 0x0001000100010001ULL) >> 48);
      bytes = 0;
      pending = 0;
    }
  };
#else
  auto add = [&](uint64_t w) { count += std::popcount(w); };
#endif
  for (; i + 4 <= n; i += 4) {
    const uint64_t w0 = make(i);
    const uint64_t w1 = make(i + 1);
    const uint64_t w2 = make(i + 2);
    const uint64_t w3 = make(i + 3);
    if constexpr (Store) {
      words[i] = w0;
      words[i + 1] = w1;
      words[i + 2] = w2;
      words[i + 3] = w3;
    }
    if ((w0 | w1 | w2 | w3) == 0) continue;
    add(w0);
    add(w1);
    add(w2);
    add(w3);
  }
  for (; i < n; ++i) {
    const uint64_t w = make(i);
    if constexpr (Store) words[i] = w;
    add(w);
  }
#ifdef KT7_PARALLEL_BIT_COUNT
  const uint64_t pairs = (bytes & 0x00FF00FF00FF00FFULL) + ((bytes >> 8) & 0x00FF00FF00FF00FFULL);
  count += static_cast<int64_t>((pairs * 0x0001000100010001ULL) >> 48);
#endif
  return static_cast<int32_t>(count);
}

}  // namespace

void TRecordsBitmap::ClearAboveSize() {
  if ((size_ & 63) != 0) words_.back() &= (uint64_t{1} << (size_ & 63)) - 1;
}

void TRecordsBitmap::SetSize(int32_t n) {
  if (n < 0) n = 0;
  if (n == size_) return;
  size_ = n;
  if (n == 0) {
    std::vector<uint64_t>().swap(words_);
    return;
  }
  // Growing appends zero words; the old last word has nothing above the old
  // size. Shrinking drops whole words and clears the rest of the new last one.
  words_.resize(WordsFor(n));
  ClearAboveSize();
}

int32_t TRecordsBitmap::CountSetBits() const {
  const uint64_t* words = words_.data();
  return CountWords<false>(nullptr, words_.size(), [words](size_t i) { return words[i]; });
}

int32_t TRecordsBitmap::CopyFromAndCount(const TRecordsBitmap& other) {
  if (&other == this) return CountSetBits();
  if (other.size_ == 0) {
    SetSize(0);
    return 0;
  }
  words_.resize(other.words_.size());
  size_ = other.size_;
  const uint64_t* from = other.words_.data();
  return CountWords<true>(words_.data(), words_.size(), [from](size_t i) { return from[i]; });
}

int32_t TRecordsBitmap::AndWithAndCount(const TRecordsBitmap& other) {
  const size_t common = std::min(words_.size(), other.words_.size());
  std::fill(words_.begin() + static_cast<ptrdiff_t>(common), words_.end(), 0);
  uint64_t* words = words_.data();
  const uint64_t* with = other.words_.data();
  return CountWords<true>(words, common, [words, with](size_t i) { return words[i] & with[i]; });
}

bool TRecordsBitmap::FindNextSetBit(int32_t& r, int32_t n) const {
  if (n < 1) return false;
  // Bit index of record r + 1.
  const int64_t start = std::max<int64_t>(r, 0);
  if (start >= size_) return false;
  size_t index = static_cast<size_t>(start >> 6);
  uint64_t w = words_[index] & (~uint64_t{0} << (start & 63));
  if (n == 1) {
    // The common step needs no count: the first non-zero word holds the bit.
    // (A population count is a library call on the baseline instruction set.)
    while (w == 0) {
      if (++index == words_.size()) return false;
      w = words_[index];
    }
    r = static_cast<int32_t>(index * 64 + std::countr_zero(w) + 1);
    return true;
  }
  for (;;) {
    const int count = CountBits(w);
    if (count >= n) {
      while (--n != 0) w &= w - 1;  // drop the lower hits
      r = static_cast<int32_t>(index * 64 + std::countr_zero(w) + 1);
      return true;
    }
    n -= count;
    if (++index == words_.size()) return false;
    w = words_[index];
  }
}

bool TRecordsBitmap::FindPriorSetBit(int32_t& r, int32_t n) const {
  if (n < 1) return false;
  // The highest record to look at: r - 1, or the size.
  const int64_t last = std::min<int64_t>(int64_t{r} - 1, size_);
  if (last < 1) return false;
  const int64_t bit = last - 1;
  size_t index = static_cast<size_t>(bit >> 6);
  uint64_t w = words_[index] & (~uint64_t{0} >> (63 - (bit & 63)));
  if (n == 1) {
    while (w == 0) {
      if (index == 0) return false;
      w = words_[--index];
    }
    r = static_cast<int32_t>(index * 64 + (63 - std::countl_zero(w)) + 1);
    return true;
  }
  for (;;) {
    const int count = CountBits(w);
    if (count >= n) {
      while (--n != 0) w &= ~(uint64_t{1} << (63 - std::countl_zero(w)));  // drop the higher hits
      r = static_cast<int32_t>(index * 64 + (63 - std::countl_zero(w)) + 1);
      return true;
    }
    n -= count;
    if (index == 0) return false;
    w = words_[--index];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  const size_t common = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < common; ++i) words_[i] &= other.words_[i];
  std::fill(words_.begin() + static_cast<ptrdiff_t>(common), words_.end(), 0);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const size_t common = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < common; ++i) words_[i] |= other.words_[i];
  if (other.size_ > size_) ClearAboveSize();
}

void TRecordsBitmap::InvertAll() {
  for (uint64_t& w : words_) w = ~w;
  ClearAboveSize();
}

void TRecordsBitmap::SetAll() {
  std::fill(words_.begin(), words_.end(), ~uint64_t{0});
  ClearAboveSize();
}

void TRecordsBitmap::ClearAll() {
  std::fill(words_.begin(), words_.end(), 0);
}

void TRecordsBitmap::Reset(int32_t n) {
  ClearAll();
  SetSize(n);
}

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (other.size_ == 0) {
    SetSize(0);
    return;
  }
  words_.assign(other.words_.begin(), other.words_.end());
  size_ = other.size_;
}

}  // namespace kt7
