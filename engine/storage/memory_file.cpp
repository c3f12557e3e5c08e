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

#include "engine/access/core/engine_error.h"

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
    blocks_.clear();
    return;
  }
  const size_t needed = static_cast<size_t>(n / kBlockSize + (n % kBlockSize != 0 ? 1 : 0));
  if (needed <= blocks_.size()) return;
  blocks_.reserve(needed);
  while (blocks_.size() < needed) {
    blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kBlockSize]()));
  }
}

void TMemoryFile::CopyOut(int64_t position, uint8_t* out, int64_t count) const {
  while (count > 0) {
    const int64_t offset = position % kBlockSize;
    const int64_t part = std::min(count, kBlockSize - offset);
    std::memcpy(out, blocks_[static_cast<size_t>(position / kBlockSize)].get() + offset,
                static_cast<size_t>(part));
    out += part;
    position += part;
    count -= part;
  }
}

void TMemoryFile::CopyIn(int64_t position, const uint8_t* in, int64_t count) {
  while (count > 0) {
    const int64_t offset = position % kBlockSize;
    const int64_t part = std::min(count, kBlockSize - offset);
    std::memcpy(blocks_[static_cast<size_t>(position / kBlockSize)].get() + offset, in,
                static_cast<size_t>(part));
    in += part;
    position += part;
    count -= part;
  }
}

void TMemoryFile::ZeroRange(int64_t from, int64_t to) {
  to = std::min(to, Capacity());
  while (from < to) {
    const int64_t offset = from % kBlockSize;
    const int64_t part = std::min(to - from, kBlockSize - offset);
    std::memset(blocks_[static_cast<size_t>(from / kBlockSize)].get() + offset, 0,
                static_cast<size_t>(part));
    from += part;
  }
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
  CopyOut(end - got, static_cast<uint8_t*>(buffer), got);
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
      ZeroRange(end, old_size);
    }
    return TBaseFile::Write(handle, buffer, 0);
  }
  const int32_t put = TBaseFile::Write(handle, buffer, count);
  if (put > 0) CopyIn(position, static_cast<const uint8_t*>(buffer), put);
  return put;
}

}  // namespace kt7
