// Streams over memory and files. File streams use plain POSIX descriptors;
// they take no locks and never follow the engine's path conventions (callers
// pass native paths). Reads and writes are retried on EINTR and partial
// transfers, so a short count means end of file or a real error.
#include "platform/core/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kt7 {

// ---- TStream ----

int64_t TStream::Size() {
  // Measures by moving: the position is noted first, the end offset taken as the size, then the
  // position put back. THandleStream relies on this version.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t /*new_size*/) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never reaches Read. On a short read the exception comes after the bytes that did
  // arrive were stored and the position moved.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Only the source is rewound; the copy lands at this stream's current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  char buf[65536];
  while (count > 0) {
    // Copies in pieces of at most 64 KB: 150000 bytes go as 65536, 65536 and 18928. If a piece
    // fails, the exception leaves the earlier ones written.
    int64_t n = count > static_cast<int64_t>(sizeof buf) ? static_cast<int64_t>(sizeof buf) : count;
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    count -= n;
  }
  return total;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  if (count <= 0 || position_ < 0 || position_ >= size) return 0;
  // Clamps to what is left: size 10, position 7, count 5 gives 3.
  int64_t n = size - position_ < count ? size - position_ : count;
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  int64_t end = position_ + count;
  // Grows only, so an overwrite inside the data keeps the tail. With size 10 and position 12,
  // writing 3 bytes makes the size 15 and bytes 10 and 11 zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end), '\0');
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // No clamping: a position below zero is kept, and Read and Write then move nothing.
  switch (origin) {
    case soBeginning:
      position_ = offset;
      break;
    case soCurrent:
      position_ += offset;
      break;
    case soEnd:
      position_ = Size() + offset;
      break;
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t new_size) {
  if (new_size < 0) new_size = 0;
  data_.resize(static_cast<size_t>(new_size), '\0');
  if (position_ > new_size) position_ = new_size;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t size = stream.Size();
  // Filled aside first, so a failed read raises before the old contents are touched.
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) stream.ReadBuffer(data.data(), size);
  data_ = std::move(data);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
  TFileStream f(file_name, fmOpenRead);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  // Writes all the bytes whatever the position, which stays as it was.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& file_name) {
  TFileStream f(file_name, fmCreate);
  SaveToStream(f);
}

std::string TStringStream::ReadString(int64_t count) {
  int64_t size = Size();
  if (count <= 0 || position_ < 0 || position_ >= size) return std::string();
  if (count > size - position_) count = size - position_;
  std::string s = data_.substr(static_cast<size_t>(position_), static_cast<size_t>(count));
  position_ += count;
  return s;
}

// ---- THandleStream / TFileStream ----

int64_t THandleStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  char* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(handle_, p + done, static_cast<size_t>(count - done));
    // Must come before the next test, which would take an interrupted call for the end of the
    // file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const char* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(handle_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t new_size) {
  int64_t pos = Position();
  // A negative size fails here and raises, while TMemoryStream takes it as zero.
  if (::ftruncate(handle_, static_cast<off_t>(new_size)) != 0)
    throw EStreamError(std::string("Stream write error. ") + std::strerror(errno));
  // ftruncate leaves the file offset alone, so a cut below it needs this move back to the new end.
  if (pos > new_size) Seek(new_size, soBeginning);
}

namespace {

int OpenFile(const std::string& name, uint16_t mode) {
  int flags;
  // Compared whole before any masking: 0xFFFF & 3 is 3, which would fall to the read-only default
  // below.
  if (mode == fmCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    // Drops the share bits: fmOpenReadWrite with fmShareDenyWrite is 0x0022, and & 3 leaves 2.
    switch (mode & 0x0003) {
      case fmOpenWrite:
        flags = O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags = O_RDWR;
        break;
      default:
        flags = O_RDONLY;
        break;
    }
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Taken at once, before later calls can change errno.
    std::string reason = std::strerror(errno);
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + name + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + name + "\". " + reason);
  }
  return fd;
}

}  // namespace

// The file is opened while the base is built, so a failed open raises before an object exists and
// the destructor never runs.
TFileStream::TFileStream(const std::string& file_name, uint16_t mode)
    : THandleStream(OpenFile(file_name, mode)), file_name_(file_name) {}

TFileStream::~TFileStream() {
  // Closed here because the base class does not own its descriptor.
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace kt7
