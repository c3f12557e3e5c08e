// Record bitmaps: the whole-set operations and the searches behind filter
// navigation. Relies only on the C++ library. What must never happen here: a
// bit set above the size (counts and searches trust that they are 0), or a
// read or write outside the words the size covers.
//
// Storage: word i holds records 64 * i + 1 .. 64 * i + 64, record 64 * i + 1
// in the lowest bit; words_[j] is word base_ + j, and the words outside that
// window are 0. The window never reaches past the words the size covers.
#include "engine/support/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace kt7 {
namespace {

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
  if ((size_ & 63) != 0 && !words_.empty() && WindowEnd() == WordLimit())
    words_.back() &= (uint64_t{1} << (size_ & 63)) - 1;
}

void TRecordsBitmap::Widen(size_t first, size_t end) {
  if (words_.empty()) {
    base_ = first;
    words_.assign(end - first, 0);
    return;
  }
  if (end > WindowEnd()) words_.resize(end - base_, 0);
  if (first < base_) {
    words_.insert(words_.begin(), base_ - first, 0);
    base_ = first;
  }
}

size_t TRecordsBitmap::StoreWord(size_t word) {
  if (words_.empty()) {
    Widen(word, word + 1);
  } else if (word >= WindowEnd()) {
    Widen(base_, word + 1);
  } else {
    // Growing downward moves the stored words: widen by at least the
    // window's own length, so that records met in falling order cost a
    // move per doubling, not one per word.
    const size_t by = std::max(base_ - word, words_.size());
    Widen(base_ - std::min(by, base_), WindowEnd());
  }
  return word - base_;
}

void TRecordsBitmap::SetSize(int32_t n) {
  if (n < 0) n = 0;
  if (n == size_) return;
  size_ = n;
  if (n == 0) {
    std::vector<uint64_t>().swap(words_);
    base_ = 0;
    return;
  }
  // Growing stores nothing: the new records are clear. Shrinking drops the
  // words past the new limit and clears the rest of the new last one.
  const size_t limit = WordLimit();
  if (WindowEnd() > limit) {
    if (base_ >= limit) {
      words_.clear();
      base_ = 0;
    } else {
      words_.resize(limit - base_);
    }
  }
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
  base_ = other.base_;
  size_ = other.size_;
  const uint64_t* from = other.words_.data();
  return CountWords<true>(words_.data(), words_.size(), [from](size_t i) { return from[i]; });
}

int32_t TRecordsBitmap::AndWithAndCount(const TRecordsBitmap& other) {
  // The result lies where both windows overlap (the other's window ends at
  // its own size). The stored words move down to the overlap's start in the
  // same pass: each is read before any write reaches it.
  const size_t first = std::max(base_, other.base_);
  const size_t end = std::min(WindowEnd(), other.WindowEnd());
  if (first >= end) {
    ClearAll();
    return 0;
  }
  uint64_t* words = words_.data();
  const uint64_t* own = words + (first - base_);
  const uint64_t* with = other.words_.data() + (first - other.base_);
  const int32_t count =
      CountWords<true>(words, end - first, [own, with](size_t i) { return own[i] & with[i]; });
  words_.resize(end - first);
  base_ = first;
  return count;
}

bool TRecordsBitmap::FindNextSetBit(int32_t& r, int32_t n) const {
  if (n < 1 || words_.empty()) return false;
  // Bit index of record r + 1.
  const int64_t start = std::max<int64_t>(r, 0);
  if (start >= size_) return false;
  // The search runs over the stored words: the others are 0.
  size_t index = 0;
  uint64_t w = words_[0];
  if (static_cast<size_t>(start >> 6) >= base_) {
    index = static_cast<size_t>(start >> 6) - base_;
    if (index >= words_.size()) return false;
    w = words_[index] & (~uint64_t{0} << (start & 63));
  }
  if (n == 1) {
    // The common step needs no count: the first non-zero word holds the bit.
    // (A population count is a library call on the baseline instruction set.)
    while (w == 0) {
      if (++index == words_.size()) return false;
      w = words_[index];
    }
    r = static_cast<int32_t>((base_ + index) * 64 + std::countr_zero(w) + 1);
    return true;
  }
  for (;;) {
    const int count = CountBits(w);
    if (count >= n) {
      while (--n != 0) w &= w - 1;  // drop the lower hits
      r = static_cast<int32_t>((base_ + index) * 64 + std::countr_zero(w) + 1);
      return true;
    }
    n -= count;
    if (++index == words_.size()) return false;
    w = words_[index];
  }
}

bool TRecordsBitmap::FindPriorSetBit(int32_t& r, int32_t n) const {
  if (n < 1 || words_.empty()) return false;
  // The highest record to look at: r - 1, or the size.
  const int64_t last = std::min<int64_t>(int64_t{r} - 1, size_);
  if (last < 1) return false;
  const int64_t bit = last - 1;
  if (static_cast<size_t>(bit >> 6) < base_) return false;
  size_t index = static_cast<size_t>(bit >> 6) - base_;
  uint64_t w = 0;
  if (index >= words_.size()) {
    index = words_.size() - 1;
    w = words_[index];
  } else {
    w = words_[index] & (~uint64_t{0} >> (63 - (bit & 63)));
  }
  if (n == 1) {
    while (w == 0) {
      if (index == 0) return false;
      w = words_[--index];
    }
    r = static_cast<int32_t>((base_ + index) * 64 + (63 - std::countl_zero(w)) + 1);
    return true;
  }
  for (;;) {
    const int count = CountBits(w);
    if (count >= n) {
      while (--n != 0) w &= ~(uint64_t{1} << (63 - std::countl_zero(w)));  // drop the higher hits
      r = static_cast<int32_t>((base_ + index) * 64 + (63 - std::countl_zero(w)) + 1);
      return true;
    }
    n -= count;
    if (index == 0) return false;
    w = words_[--index];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  // As AndWithAndCount, without the count.
  const size_t first = std::max(base_, other.base_);
  const size_t end = std::min(WindowEnd(), other.WindowEnd());
  if (first >= end) {
    ClearAll();
    return;
  }
  const size_t own = first - base_;
  const size_t with = first - other.base_;
  for (size_t i = 0; i < end - first; ++i) words_[i] = words_[own + i] & other.words_[with + i];
  words_.resize(end - first);
  base_ = first;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  // The other's words past this size's limit stay out; its bits above this
  // size in the last word are cleared after.
  const size_t first = other.base_;
  const size_t end = std::min(other.WindowEnd(), WordLimit());
  if (other.words_.empty() || first >= end) return;
  Widen(first, end);
  uint64_t* to = words_.data() + (first - base_);
  const uint64_t* from = other.words_.data();
  for (size_t i = 0; i < end - first; ++i) to[i] |= from[i];
  if (other.size_ > size_) ClearAboveSize();
}

void TRecordsBitmap::InvertAll() {
  if (size_ == 0) return;
  Widen(0, WordLimit());
  for (uint64_t& w : words_) w = ~w;
  ClearAboveSize();
}

void TRecordsBitmap::SetAll() {
  if (size_ == 0) return;
  base_ = 0;
  words_.assign(WordLimit(), ~uint64_t{0});
  ClearAboveSize();
}

void TRecordsBitmap::ClearAll() {
  words_.clear();
  base_ = 0;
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
  base_ = other.base_;
  size_ = other.size_;
}

}  // namespace kt7
