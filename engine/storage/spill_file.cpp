// Scratch files kept in memory up to a limit. Relies on TPhysicalFile for
// the system file (its creation, locks, renaming and deletion) and for every
// transfer once the bytes are on disk. Must never: lose bytes of a file that
// outlives its last close, or let the system file and memory both hold the
// current bytes in part.
#include "engine/storage/spill_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/support/engine_error.h"

namespace kt7 {

namespace {

constexpr int64_t kDefaultMemoryLimit = int64_t{16} << 20;
// Zero stands for no override. It is atomic because files on different threads read it, and
// relaxed order is enough since no other data depends on it.
std::atomic<int64_t> memory_limit_for_test{0};

}  // namespace

// Asked anew at every write and first open, so a changed limit also applies to a file already in
// memory, from its next write.
int64_t TSpillFile::MemoryLimit() {
  const int64_t test = memory_limit_for_test.load(std::memory_order_relaxed);
  return test > 0 ? test : kDefaultMemoryLimit;
}

void TSpillFile::SetMemoryLimitForTest(int64_t bytes) {
  // A negative value is stored as 0 and so brings back the default too.
  memory_limit_for_test.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}

// Turns a failed allocation into false, so that callers can fall back to the system file instead
// of passing an exception on.
bool TSpillFile::Grow(int64_t end) {
  try {
    bytes_.Grow(end);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Gives the blocks back, unlike CreateHandle and a shortening Write, which zero them and keep them
// for reuse.
void TSpillFile::FreeMemory() {
  bytes_.Free();
  size_in_memory_ = 0;
  position_ = 0;
  in_memory_ = false;
}

// The calls name TPhysicalFile because the overrides here would lead back to memory. in_memory_ is
// cleared only once all writes and the cut at the end have succeeded, so after a failure memory
// still holds the current bytes and a later call starts again from the first block.
bool TSpillFile::Spill() {
  BaseFileGuard guard(*this);
  if (!in_memory_) return true;
  for (int64_t at = 0; at < size_in_memory_; at += kBlockSize) {
    // The last part may be short: two and a half blocks go out as two full parts and a half.
    const auto part = static_cast<int32_t>(std::min(kBlockSize, size_in_memory_ - at));
    if (TPhysicalFile::Seek(0, 0, at) != at ||
        TPhysicalFile::Write(0, bytes_.Block(at), part) != part)
      return false;
  }
  // Bytes the system file held beyond the size go: it was read in longer.
  if (TPhysicalFile::Seek(0, 0, size_in_memory_) != size_in_memory_ ||
      TPhysicalFile::Write(0, nullptr, 0) != 0)
    return false;
  const int64_t position = position_;
  FreeMemory();
  TPhysicalFile::Seek(0, 0, position);
  return true;
}

int64_t TSpillFile::GetSize() {
  BaseFileGuard guard(*this);
  if (!in_memory_) return TPhysicalFile::GetSize();
  // Asking for the size moves the position to the end, so a Read straight after it returns 0.
  position_ = size_in_memory_;
  return size_in_memory_;
}

int32_t TSpillFile::CreateHandle() {
  BaseFileGuard guard(*this);
  const int32_t result = TPhysicalFile::CreateHandle();
  if (result <= 0) return result;
  // Zeroing before the size is reset keeps the bytes past the size zero while the blocks stay
  // allocated.
  bytes_.Zero(0, size_in_memory_);
  size_in_memory_ = 0;
  position_ = 0;
  in_memory_ = Temporary;
  return result;
}

int32_t TSpillFile::OpenHandle() {
  BaseFileGuard guard(*this);
  const bool first = HandleCount() == 0;
  const int32_t result = TPhysicalFile::OpenHandle();
  // Later handles share the state the first one set up; loading again would overwrite newer bytes
  // in memory with those on disk.
  if (result <= 0 || !first) return result;
  FreeMemory();
  if (!Temporary || ReadOnly) return result;
  const int64_t size = TPhysicalFile::GetSize();
  if (size < 0 || size > MemoryLimit() || !Grow(size)) return result;
  for (int64_t at = 0; at < size; at += kBlockSize) {
    const auto part = static_cast<int32_t>(std::min(kBlockSize, size - at));
    if (TPhysicalFile::Seek(0, 0, at) != at ||
        TPhysicalFile::Read(0, bytes_.Block(at), part) != part) {
      // Read as it is, from the disk.
      FreeMemory();
      TPhysicalFile::Seek(0, 0, 0);
      return result;
    }
  }
  size_in_memory_ = size;
  position_ = 0;
  // Set only after every block has been read, so a partly loaded file is never served from memory.
  in_memory_ = true;
  return result;
}

void TSpillFile::CloseHandle(int32_t handle) {
  BaseFileGuard guard(*this);
  // An unknown handle does not count as the last one, even when a single handle is open.
  const bool last = HandleCount() == 1 && FindHandle(handle) >= 0;
  if (last && in_memory_ && !Temporary) Spill();
  TPhysicalFile::CloseHandle(handle);
  // A file still temporary is not written out at its last close; its bytes are dropped here.
  if (HandleCount() == 0) FreeMemory();
}

int32_t TSpillFile::Delete() {
  BaseFileGuard guard(*this);
  const int32_t result = TPhysicalFile::Delete();
  // A failed deletion keeps the bytes, as the file is still there.
  if (result == 0) FreeMemory();
  return result;
}

int32_t TSpillFile::Read(int32_t handle, void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  if (!in_memory_) return TPhysicalFile::Read(handle, buffer, count);
  if (FindHandle(handle) < 0 || count <= 0 || position_ >= size_in_memory_) return 0;
  // With size 100 and position 90, a request for 50 yields 10.
  const auto got = static_cast<int32_t>(std::min<int64_t>(count, size_in_memory_ - position_));
  bytes_.CopyOut(position_, static_cast<uint8_t*>(buffer), got);
  position_ += got;
  return got;
}

int32_t TSpillFile::Write(int32_t handle, const void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  if (!in_memory_) return TPhysicalFile::Write(handle, buffer, count);
  if (FindHandle(handle) < 0 || count < 0) return 0;
  const int64_t end = position_ + count;
  if (count == 0) {
    // The end of the file at the position: bytes past it read as zeros later.
    if (end < size_in_memory_) bytes_.Zero(end, size_in_memory_);
    if (end > size_in_memory_ && !Grow(end) && !Spill()) return -1;
    if (!in_memory_) return TPhysicalFile::Write(handle, buffer, count);
    size_in_memory_ = end;
    return 0;
  }
  // Over the limit, Grow is skipped and the file spills at once. If spilling fails, the write
  // still goes to memory when the blocks already held reach its end; otherwise it reports a full
  // disk.
  if ((end > MemoryLimit() || !Grow(end)) && Spill())
    return TPhysicalFile::Write(handle, buffer, count);
  if (!in_memory_ || end > bytes_.Capacity()) {
    errno = ENOSPC;
    CaptureOSError();
    return -1;
  }
  bytes_.CopyIn(position_, static_cast<const uint8_t*>(buffer), count);
  position_ = end;
  // A write may start past the size: at position 300 of a 100-byte file, 50 bytes make the size
  // 350, and bytes 100 to 299 read as zeros because memory past the size is kept zero.
  size_in_memory_ = std::max(size_in_memory_, end);
  return count;
}

bool TSpillFile::Flush() {
  BaseFileGuard guard(*this);
  if (in_memory_ && Temporary) return true;
  if (in_memory_ && !Spill()) return false;
  return TPhysicalFile::Flush();
}

bool TSpillFile::Reserve(int64_t size, int64_t& was) {
  BaseFileGuard guard(*this);
  if (!in_memory_) return TPhysicalFile::Reserve(size, was);
  was = -1;
  return true;
}

bool TSpillFile::MakePermanent() {
  BaseFileGuard guard(*this);
  // Spilling comes first, so a failure returns before the base class has changed anything.
  if (in_memory_ && !Spill()) return false;
  return TPhysicalFile::MakePermanent();
}

int64_t TSpillFile::SeekEnd() {
  return in_memory_ ? size_in_memory_ : TPhysicalFile::SeekEnd();
}

bool TSpillFile::CopyHead(void* out, size_t bytes) {
  BaseFileGuard guard(*this);
  if (!in_memory_) return TPhysicalFile::CopyHead(out, bytes);
  // All or nothing: a file shorter than the request copies no bytes. The position is not moved.
  if (static_cast<int64_t>(bytes) > size_in_memory_) return false;
  bytes_.CopyOut(0, static_cast<uint8_t*>(out), static_cast<int64_t>(bytes));
  return true;
}

}  // namespace kt7
