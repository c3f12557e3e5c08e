// TRecordsBitmap: a bit set over record numbers 1..size, the engine's form
// of filter results, held record locks and locked semaphores. It sits on the
// hot paths of filtering and navigation, so single-bit operations are inline
// and whole-set operations work a 64-bit word at a time.
//
// Record r is bit (r - 1) % 64 of word (r - 1) / 64 (the same bit order as
// 32-bit words on a little-endian machine). Bits above the size are always 0.
// Record numbers outside 1..size read as clear and change nothing.
//
// Threads: no locks; the owner guards the bitmap.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kt7 {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;  // empty: no storage, size 0

  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;
  TRecordsBitmap(TRecordsBitmap&& other) noexcept
      : words_(std::move(other.words_)), size_(std::exchange(other.size_, 0)) {}
  TRecordsBitmap& operator=(TRecordsBitmap&& other) noexcept {
    if (this != &other) {
      words_ = std::move(other.words_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  int32_t Size() const { return size_; }

  // Covers records 1..n (n < 0 counts as 0). Storage grows zero-filled and
  // is not given back when shrinking, except that a size of 0 frees it.
  // Shrinking clears the bits above the new size; the others stay.
  void SetSize(int32_t n);

  bool GetBit(int32_t r) const {
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    return bit < static_cast<uint32_t>(size_) && ((words_[bit >> 6] >> (bit & 63)) & 1u) != 0;
  }
  void SetBit(int32_t r) {
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    if (bit < static_cast<uint32_t>(size_)) words_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  void ClearBit(int32_t r) {
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    if (bit < static_cast<uint32_t>(size_)) words_[bit >> 6] &= ~(uint64_t{1} << (bit & 63));
  }

  int32_t CountSetBits() const;

  // From r + 1 upward, finds the n-th set record (n >= 1): true with r set
  // to it, or false with r unchanged when fewer than n are set up to the size.
  bool FindNextSetBit(int32_t& r, int32_t n) const;
  // From r - 1 downward to 1, the same.
  bool FindPriorSetBit(int32_t& r, int32_t n) const;

  // Bitwise with another bitmap over records 1..Size(); records beyond the
  // other's size count as clear there.
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  void InvertAll();  // records 1..Size() only
  void SetAll();     // records 1..Size() only
  void ClearAll();
  // Covers records 1..n, every bit clear (a bitmap without storage only
  // allocates zero words).
  void Reset(int32_t n);
  // Takes the other's size, then its bits.
  void CopyFrom(const TRecordsBitmap& other);
  // CopyFrom and AndWith that also count the set bits of the result, in the
  // same pass over the words.
  int32_t CopyFromAndCount(const TRecordsBitmap& other);
  int32_t AndWithAndCount(const TRecordsBitmap& other);

 private:
  void ClearAboveSize();

  std::vector<uint64_t> words_;  // (size_ + 63) / 64 words
  int32_t size_ = 0;
};

}  // namespace kt7
