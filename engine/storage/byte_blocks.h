// TByteBlocks: bytes held in memory as zero-filled blocks of 64 KB, for the
// file objects that keep a file's bytes in memory. Byte p lies in block
// p div 65,536 at offset p mod 65,536; growing appends blocks, so it never
// moves or copies the bytes already held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kt7 {

class TByteBlocks {
 public:
  static constexpr int64_t kBlockSize = 65536;

  int64_t Capacity() const { return static_cast<int64_t>(blocks_.size()) * kBlockSize; }
  // Appends zero-filled blocks until end fits; std::bad_alloc (or
  // std::length_error) when memory runs out, with the blocks added so far kept.
  void Grow(int64_t end) {
    const auto needed = static_cast<size_t>((end + kBlockSize - 1) / kBlockSize);
    if (needed <= blocks_.size()) return;
    blocks_.reserve(needed);
    while (blocks_.size() < needed)
      blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kBlockSize]()));
  }
  // Gives every block back.
  void Free() {
    blocks_.clear();
    blocks_.shrink_to_fit();
  }
  // The block that holds byte position, from that block's start.
  const uint8_t* Block(int64_t position) const {
    return blocks_[static_cast<size_t>(position / kBlockSize)].get();
  }
  uint8_t* Block(int64_t position) {
    return blocks_[static_cast<size_t>(position / kBlockSize)].get();
  }

  // Requires: position + count <= Capacity().
  void CopyOut(int64_t position, uint8_t* out, int64_t count) const {
    while (count > 0) {
      const int64_t offset = position % kBlockSize;
      const int64_t part = std::min(count, kBlockSize - offset);
      std::memcpy(out, Block(position) + offset, static_cast<size_t>(part));
      out += part;
      position += part;
      count -= part;
    }
  }
  void CopyIn(int64_t position, const uint8_t* in, int64_t count) {
    while (count > 0) {
      const int64_t offset = position % kBlockSize;
      const int64_t part = std::min(count, kBlockSize - offset);
      std::memcpy(Block(position) + offset, in, static_cast<size_t>(part));
      in += part;
      position += part;
      count -= part;
    }
  }
  // Zeroes [from, to), as far as the blocks reach.
  void Zero(int64_t from, int64_t to) {
    to = std::min(to, Capacity());
    while (from < to) {
      const int64_t offset = from % kBlockSize;
      const int64_t part = std::min(to - from, kBlockSize - offset);
      std::memset(Block(from) + offset, 0, static_cast<size_t>(part));
      from += part;
    }
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace kt7
