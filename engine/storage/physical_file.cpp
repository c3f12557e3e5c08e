// Operating-system files of the file layer. One system file per object, opened
// with the first handle and closed after the last, so every user of a file in
// the process shares one descriptor, one position and one set of byte-range
// locks. Relies on the OS layer (os_layer.h) for every system call and for the
// share byte that emulates exclusive and shared opens, and on engine_error.h
// to capture the system error of a failure. Never raises.
#include "engine/storage/physical_file.h"

#include <cstring>

#include <cerrno>

#include "engine/support/engine_error.h"

namespace kt7 {

namespace {

// The negated engine code of the system error just seen, captured for the
// next raise on this thread.
int32_t SystemFailure() {
  CaptureOSError();
  return -static_cast<int32_t>(OSErrorToEngineError());
}

}  // namespace

TPhysicalFile::~TPhysicalFile() {
  CloseSystemFile();
}

void TPhysicalFile::DropHeadView() {
  UnmapFileHead(head_view_, head_view_bytes_);
  head_view_ = nullptr;
  head_view_bytes_ = 0;
}

bool TPhysicalFile::CopyHead(void* out, size_t bytes) {
  BaseFileGuard guard(*this);
  if (head_view_ == nullptr || head_view_bytes_ < bytes) {
    if (head_view_refused_) return false;
    DropHeadView();
    const int saved = errno;
    head_view_ = MapFileHead(os_handle_, bytes);
    // A file system without such views is not asked again at every step.
    head_view_refused_ = head_view_ == nullptr && errno == ENODEV;
    errno = saved;
    if (head_view_ == nullptr) return false;
    head_view_bytes_ = bytes;
  }
  std::memcpy(out, head_view_, bytes);
  return true;
}

void TPhysicalFile::CloseSystemFile() {
  DropHeadView();
  head_view_refused_ = false;
  if (os_handle_ == kNoFileHandle) return;
  CloseFileHandle(os_handle_);
  os_handle_ = kNoFileHandle;
  position_ = 0;
  os_read_only_ = false;
}

int64_t TPhysicalFile::GetSize() {
  BaseFileGuard guard(*this);
  if (os_handle_ == kNoFileHandle) return 0;
  int64_t end = SeekFile64(os_handle_, 2, 0);
  if (end >= 0) position_ = end;
  return end;
}

int32_t TPhysicalFile::CreateHandle() {
  BaseFileGuard guard(*this);
  // The registry creates only files nobody has open; a handle left over
  // would keep an old descriptor alive.
  if (HandleCount() > 0) return -static_cast<int32_t>(MOVARI_OSEACCES);
  CloseSystemFile();
  // Scratch files are always new: a name that exists (or is a link) is
  // refused, and the caller takes the next unique name.
  FileHandle fd = Temporary ? CreateNewScratchFile(FileName(), Hidden)
                            : CreateOrTruncateFile(FileName(), false, Hidden);
  if (fd == kNoFileHandle) return SystemFailure();
  os_handle_ = fd;
  ReadOnly = false;
  AttributeReadOnly = false;
  return TBaseFile::CreateHandle();
}

bool TPhysicalFile::MakePermanent() {
  BaseFileGuard guard(*this);
  const bool was_temporary = Temporary;
  Temporary = false;
  // A scratch file was made 0600; as a table it takes the folder's usual mode.
  if (was_temporary && os_handle_ != kNoFileHandle && !SetOrdinaryFileMode(os_handle_)) {
    CaptureOSError();
    return false;
  }
  return true;
}

int32_t TPhysicalFile::OpenHandle() {
  BaseFileGuard guard(*this);
  if (HandleCount() == 0) {
    CloseSystemFile();
    AttributeReadOnly = false;
    // A file opened for writing has no read-only attribute to look for: the
    // look (a stat and an access call) is left for a refusal, which takes
    // the whole path below again.
    if (!ReadOnly) {
      const FileHandle fd = OpenExistingFile(FileName(), false, Exclusive, Temporary, Hidden);
      if (fd != kNoFileHandle) {
        os_handle_ = fd;
        os_read_only_ = false;
        return TBaseFile::OpenHandle();
      }
    }
    const uint8_t attribute = IsFileReadOnly(FileName());
    if (attribute == 255) return SystemFailure();
    if (attribute == 1) {
      ReadOnly = true;
      AttributeReadOnly = true;
    }
    FileHandle fd = OpenExistingFile(FileName(), ReadOnly, Exclusive, Temporary, Hidden);
    // Reading only is the answer to a file we may not write, never to one
    // another process holds: that refusal (EACCES) may be gone a moment
    // later, and a lock file or table opened read-only by that race would
    // silently take no locks.
    if (fd == kNoFileHandle && !ReadOnly && (errno == EROFS || errno == EPERM)) {
      fd = OpenExistingFile(FileName(), true, Exclusive, Temporary, Hidden);
      if (fd != kNoFileHandle) ReadOnly = true;
    }
    if (fd == kNoFileHandle) return SystemFailure();
    os_handle_ = fd;
    os_read_only_ = ReadOnly;
  }
  return TBaseFile::OpenHandle();
}

void TPhysicalFile::CloseHandle(int32_t handle) {
  BaseFileGuard guard(*this);
  TBaseFile::CloseHandle(handle);
  if (HandleCount() == 0) CloseSystemFile();
}

int32_t TPhysicalFile::Rename(std::string_view new_name) {
  BaseFileGuard guard(*this);
  if (!RenameDiskFile(FileName(), new_name)) return SystemFailure();
  SetFileName(new_name);
  return 0;
}

int32_t TPhysicalFile::Delete() {
  BaseFileGuard guard(*this);
  if (!DeleteDiskFile(FileName())) return SystemFailure();
  return 0;
}

int32_t TPhysicalFile::Read(int32_t /*handle*/, void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  if (os_handle_ == kNoFileHandle) {
    errno = EBADF;
    CaptureOSError();
    return -1;
  }
  int32_t got = ReadFileBytesAt(os_handle_, buffer, count, position_);
  if (got < 0) {
    CaptureOSError();
    return -1;
  }
  position_ += got;
  return got;
}

int32_t TPhysicalFile::Write(int32_t /*handle*/, const void* buffer, int32_t count) {
  BaseFileGuard guard(*this);
  if (os_handle_ == kNoFileHandle) {
    errno = EBADF;
    CaptureOSError();
    return -1;
  }
  if (count == 0) {
    // A view over bytes no longer in the file would fault when read.
    if (position_ < static_cast<int64_t>(head_view_bytes_)) DropHeadView();
    if (SeekFile64(os_handle_, 0, position_) < 0 || !TruncateFileAtPosition(os_handle_)) {
      CaptureOSError();
      return -1;
    }
    return 0;
  }
  int32_t put = WriteFileBytesAt(os_handle_, buffer, count, position_);
  if (put != count) CaptureOSError();
  if (put < 0) return -1;
  position_ += put;
  return put;
}

bool TPhysicalFile::Flush() {
  BaseFileGuard guard(*this);
  if (os_handle_ == kNoFileHandle || !FlushFileToDisk(os_handle_)) {
    if (os_handle_ == kNoFileHandle) errno = EBADF;
    CaptureOSError();
    return false;
  }
  return true;
}

bool TPhysicalFile::Reserve(int64_t size, int64_t& was) {
  BaseFileGuard guard(*this);
  was = -1;
  if (os_handle_ == kNoFileHandle) errno = EBADF;
  if (os_handle_ == kNoFileHandle || !ReserveFileSpace(os_handle_, size, was)) {
    CaptureOSError();
    return false;
  }
  return true;
}

int64_t TPhysicalFile::SeekEnd() {
  return SeekFile64(os_handle_, 2, 0);
}

int64_t TPhysicalFile::Seek(int32_t /*handle*/, int origin, int64_t offset) {
  BaseFileGuard guard(*this);
  if (os_handle_ == kNoFileHandle) {
    errno = EBADF;
    return -1;
  }
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      if (__builtin_add_overflow(position_, offset, &target)) target = -1;
      break;
    case 2: {
      const int64_t end = SeekEnd();
      if (end < 0 || __builtin_add_overflow(end, offset, &target)) target = -1;
      break;
    }
    default:
      target = -1;
      break;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  position_ = target;
  return target;
}

// The OS layer's lock table alone records what this object holds: it
// refuses an overlap with any held range, this handle's own included, and
// finds a range by its start, so a second list here would only repeat it.
// Its mutex spans each check, system call and update, so the region section
// is not taken here either: it guards the base class's list, which this
// class never uses.
bool TPhysicalFile::LockRegion(int64_t length, int64_t offset) {
  return os_handle_ != kNoFileHandle && LockFileRegion(os_handle_, offset, length);
}

bool TPhysicalFile::UnlockRegion(int64_t /*length*/, int64_t offset) {
  return os_handle_ != kNoFileHandle && UnlockFileRegionAt(os_handle_, offset);
}

bool TPhysicalFile::LockRegionRun(int64_t length, int64_t offset, int64_t unit) {
  return os_handle_ != kNoFileHandle && LockFileRegionRun(os_handle_, offset, length, unit);
}

bool TPhysicalFile::UnlockRegionRun(int64_t length, int64_t offset) {
  return os_handle_ != kNoFileHandle && UnlockFileRegionRun(os_handle_, offset, length);
}

std::vector<TRegionLock> TPhysicalFile::Regions() {
  std::vector<TRegionLock> regions;
  if (os_handle_ == kNoFileHandle) return regions;
  for (const auto& [start, length] : HeldFileRegions(os_handle_))
    regions.push_back(TRegionLock{start, start + length - 1, length});
  return regions;
}

}  // namespace kt7
