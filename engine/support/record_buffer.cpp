// Buffer helpers shared by records, pages, bitmaps and lists. They rely only on
// the C allocator. They must never leave a block and its size variable
// disagreeing, and never hand out grown memory that is not zeroed: record
// images and bitmaps read their new bytes as "null" and "not set".
#include "engine/support/record_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kt7 {

void ResizeMemoryBlock(int64_t new_size, void*& block, int64_t& size, bool shrink) {
  if (new_size <= 0) {
    std::free(block);
    block = nullptr;
    size = 0;
    return;
  }
  if (block == nullptr) {
    void* fresh = std::calloc(static_cast<size_t>(new_size), 1);
    if (fresh == nullptr) throw std::bad_alloc();
    block = fresh;
    size = new_size;
    return;
  }
  if (new_size == size || (new_size < size && !shrink)) return;
  void* moved = std::realloc(block, static_cast<size_t>(new_size));
  if (moved == nullptr) throw std::bad_alloc();
  if (new_size > size) {
    std::memset(static_cast<uint8_t*>(moved) + size, 0, static_cast<size_t>(new_size - size));
  }
  block = moved;
  size = new_size;
}

int64_t RoundUpToMultiple(int64_t value, int64_t block_size) {
  if (block_size <= 0) return value;
  const int64_t rest = value % block_size;
  if (rest == 0) return value;
  // For a negative value the remainder is negative and the next multiple up
  // lies toward zero.
  return rest > 0 ? value + (block_size - rest) : value - rest;
}

int32_t IncrementWrapped(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
}

int32_t NegateInteger(int32_t value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

void XorScrambleBuffer(uint8_t* buffer, uint16_t length, uint8_t a, uint8_t b) {
  for (uint16_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ a ^ b);
    ++a;
    --b;
  }
}

}  // namespace kt7
