// Small buffer helpers shared by records, pages and lists: raw memory blocks
// that grow zero-filled, rounding to unit sizes, exact copies of pointer lists,
// the wrapping change counter of file headers, and the engine's byte scrambler.
#pragma once

#include <cstdint>
#include <vector>

namespace kt7 {

// Resizes a raw memory block (malloc family) and keeps `size` equal to the
// block's size:
//  - new_size <= 0 frees the block (when there is one); size becomes 0;
//  - a larger size reallocates, zero-filling the added bytes (an empty block
//    is allocated zeroed);
//  - a smaller size reallocates only when `shrink` is set, else block and size
//    stay as they are.
// Throws std::bad_alloc when memory runs out, leaving block and size unchanged.
// Free the block with ResizeMemoryBlock(0, ...) or std::free.
void ResizeMemoryBlock(int64_t new_size, void*& block, int64_t& size, bool shrink);

template <typename T>
void ResizeMemoryBlock(int64_t new_size, T*& block, int64_t& size, bool shrink) {
  void* raw = block;
  ResizeMemoryBlock(new_size, raw, size, shrink);
  block = static_cast<T*>(raw);
}

// value rounded up to a multiple of block_size (unchanged when it already is
// one). A block size <= 0 leaves the value unchanged.
int64_t RoundUpToMultiple(int64_t value, int64_t block_size);

// Makes target an exact copy of source: the same items in the same order and
// the same capacity.
template <typename T>
void CopyPointerList(const std::vector<T*>& source, std::vector<T*>& target) {
  if (&source == &target) return;
  std::vector<T*> copy;
  copy.reserve(source.capacity());
  copy.assign(source.begin(), source.end());
  target.swap(copy);
}

// value + 1, except that 2,147,483,647 is followed by 1: change counters and
// sequence numbers in file headers never become 0 or negative.
int32_t IncrementWrapped(int32_t value);

// The negated value (engine results pass error codes negated). The smallest
// 32-bit value, which has no negation, comes back unchanged.
int32_t NegateInteger(int32_t value);

// --- Byte scrambler ---------------------------------------------------------
//
// A rolling XOR: each byte in turn is XORed with key byte a and with key byte
// b; after each byte a is incremented and b decremented, both modulo 256.
// Applying it twice with the same key bytes restores the buffer; a length of 0
// leaves it unchanged. It hides texts from a casual look only; it is no cipher.
void XorScrambleBuffer(uint8_t* buffer, uint16_t length, uint8_t a, uint8_t b);

// The two key bytes of one scrambler caller.
struct TScramblerKey {
  uint8_t a = 0;
  uint8_t b = 0;
};

// The key bytes of the scrambler's callers, kept as settings with these
// defaults. Data scrambled under other key bytes cannot be read back, so a
// changed pair makes older scrambled tables and configuration files
// unreadable. Never log or trace these values.
//
//   caller                                                   a     b
//   old_table: headers, field descriptors, password and
//              description of tables of older engine versions
//              read for an upgrade                           0x5A  0xC3
//   server_config: texts of the oldest server configuration
//              file layout                                   0x2E  0x97
struct TScramblerSettings {
  static constexpr TScramblerKey kDefaultOldTableKey{0x5A, 0xC3};
  static constexpr TScramblerKey kDefaultServerConfigKey{0x2E, 0x97};

  TScramblerKey old_table = kDefaultOldTableKey;
  TScramblerKey server_config = kDefaultServerConfigKey;
};

inline void XorScrambleBuffer(uint8_t* buffer, uint16_t length, TScramblerKey key) {
  XorScrambleBuffer(buffer, length, key.a, key.b);
}

}  // namespace kt7
