// In-memory files: the storage of the in-memory database, kept in 64 KB blocks
// for the life of the process (or until deleted). Relies only on the base
// file's handle and size arithmetic. Never raises: running out of memory is a
// failed write (-1), with the file as it was.
//
// Bytes between the size and the capacity are always zero, so a file that
// was shortened and then lengthened reads zeros in the gap, as a disk file
// does.
#include "engine/storage/memory_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/support/engine_error.h"

namespace kt7 {

namespace {

// The largest file the engine ever makes (its maximum with large-file
// support); a position beyond it comes only from a bad seek and must not
// drive an allocation.
constexpr int64_t kMaxMemoryFileSize = 128000000000;

int32_t OutOfMemory() {
  errno = ENOMEM;
  CaptureOSError();
  return -1;
}

}  // namespace

void TMemoryFile::SetCapacity(int64_t n) {
  if (n <= 0) {
    bytes_.Free();
    return;
  }
  bytes_.Grow(n);
}

int32_t TMemoryFile::CreateHandle() {
  BaseFileGuard guard(*this);
  SetCapacity(0);
  return TBaseFile::CreateHandle();
}

int32_t TMemoryFile::Read(int32_t handle, void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  const int32_t got = TBaseFile::Read(handle, buffer, count);
  if (got <= 0) return got;
  const int64_t end = TBaseFile::Seek(handle, 1, 0);
  bytes_.CopyOut(end - got, static_cast<uint8_t*>(buffer), got);
  return got;
}

int32_t TMemoryFile::Write(int32_t handle, const void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  const int32_t index = FindHandle(handle);
  if (index < 0 || count < 0) return 0;
  const int64_t position = handles_[index].position;
  if (position < 0 || position > kMaxMemoryFileSize - count) {
    return position < 0 ? 0 : OutOfMemory();
  }
  const int64_t old_size = size_;
  const int64_t end = position + count;
  // Room first, so that a failure leaves size and position as they were.
  if (end > Capacity()) {
    try {
      SetCapacity(end);
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    } catch (const std::length_error&) {
      return OutOfMemory();
    }
  }
  if (count == 0) {
    if (end <= 0) {
      SetCapacity(0);
    } else if (end < old_size) {
      bytes_.Zero(end, old_size);
    }
    return TBaseFile::Write(handle, buffer, 0);
  }
  const int32_t put = TBaseFile::Write(handle, buffer, count);
  if (put > 0) bytes_.CopyIn(position, static_cast<const uint8_t*>(buffer), put);
  return put;
}

}  // namespace kt7
