// Storage whose growth leaves the new bytes as they are, for room that is
// written before it is read (a page's entries as a load fills them, a
// journal's records, a statement's record images): zeroing it first would
// only double the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kt7 {

template <class T>
struct TUninitAllocator {
  using value_type = T;
  TUninitAllocator() = default;
  template <class U>
  TUninitAllocator(const TUninitAllocator<U>& /*other*/) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const TUninitAllocator&, const TUninitAllocator&) { return true; }
};

using TUninitBytes = std::vector<uint8_t, TUninitAllocator<uint8_t>>;

}  // namespace kt7
