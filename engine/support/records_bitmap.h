// TRecordsBitmap: a bit set over record numbers 1..size, the engine's form
// of filter results, held record locks and locked semaphores. It sits on the
// hot paths of filtering and navigation, so single-bit operations are inline
// and whole-set operations work a 64-bit word at a time.
//
// Record r is bit (r - 1) % 64 of word (r - 1) / 64 (the same bit order as
// 32-bit words on a little-endian machine). Bits above the size are always 0.
// Record numbers outside 1..size read as clear and change nothing.
//
// Only a window of words is stored: every word outside it is 0. A filter
// served by an index often passes a handful of records of a large table, so
// sizing, clearing, copying, combining, counting and searching such a bitmap
// cost as much as its window, not as much as the table.
//
// Threads: no locks; the owner guards the bitmap.
#pragma once

#include <cstddef>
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
      : words_(std::move(other.words_)),
        base_(std::exchange(other.base_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  TRecordsBitmap& operator=(TRecordsBitmap&& other) noexcept {
    if (this != &other) {
      words_ = std::move(other.words_);
      base_ = std::exchange(other.base_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  int32_t Size() const { return size_; }

  // Covers records 1..n (n < 0 counts as 0). Growing adds clear records and
  // stores nothing; shrinking clears the bits above the new size and keeps
  // the others. A size of 0 frees the storage.
  void SetSize(int32_t n);

  bool GetBit(int32_t r) const {
    // A record outside 1..size lies in no stored word or is a clear bit of
    // the last one (r <= 0 wraps far above every word).
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    const std::size_t at = (bit >> 6) - base_;
    return at < words_.size() && ((words_[at] >> (bit & 63)) & 1u) != 0;
  }
  void SetBit(int32_t r) {
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    if (bit >= static_cast<uint32_t>(size_)) return;
    std::size_t at = (bit >> 6) - base_;
    if (at >= words_.size()) at = StoreWord(bit >> 6);
    words_[at] |= uint64_t{1} << (bit & 63);
  }
  void ClearBit(int32_t r) {
    const uint32_t bit = static_cast<uint32_t>(r) - 1u;
    const std::size_t at = (bit >> 6) - base_;
    if (at < words_.size()) words_[at] &= ~(uint64_t{1} << (bit & 63));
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
  void ClearAll();   // keeps the size (and the storage for later use)
  // Covers records 1..n, every bit clear.
  void Reset(int32_t n);
  // Takes the other's size, then its bits.
  void CopyFrom(const TRecordsBitmap& other);
  // CopyFrom and AndWith that also count the set bits of the result, in the
  // same pass over the words.
  int32_t CopyFromAndCount(const TRecordsBitmap& other);
  int32_t AndWithAndCount(const TRecordsBitmap& other);

 private:
  // Words the size covers.
  std::size_t WordLimit() const { return (static_cast<std::size_t>(size_) + 63) / 64; }
  std::size_t WindowEnd() const { return base_ + words_.size(); }
  // Widens the window to hold word `word` (below the word limit); its place.
  std::size_t StoreWord(std::size_t word);
  // Widens the window to cover words first..end - 1 (within the word limit).
  void Widen(std::size_t first, std::size_t end);
  void ClearAboveSize();

  std::vector<uint64_t> words_;  // words base_ .. base_ + words_.size() - 1
  std::size_t base_ = 0;         // the first stored word (0 when none is stored)
  int32_t size_ = 0;
};

}  // namespace kt7
