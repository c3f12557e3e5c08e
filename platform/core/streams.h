// Byte streams: TStream (the base every stream derives from, including the
// BLOB streams of datasets), TMemoryStream and TStringStream (bytes held in
// memory), THandleStream and TFileStream (a file descriptor). Positions and
// sizes are 64-bit. A stream may be positioned past its end: reading there
// gives nothing, writing there fills the gap with zero bytes (memory) or lets
// the file system do so.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/component.h"
#include "platform/core/exceptions.h"

namespace kt7 {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// File stream modes: one access mode, optionally or-ed with a share mode
// (share modes are accepted and ignored: locking is the engine's business).
inline constexpr uint16_t fmCreate = 0xFFFF;  // create or truncate, read and write
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
 public:
  // Copy up to count bytes; return the bytes moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // The base ignores a new size; streams that can be cut or grown override it.
  virtual void SetSize(int64_t new_size);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // All-or-nothing forms: EReadError "Stream read error" /
  // EWriteError "Stream write error" when fewer bytes moved.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position; count 0 copies the whole
  // source from its start. Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Bytes in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t new_size) override;

  char* Memory() { return data_.data(); }
  const std::string& Data() const { return data_; }
  void Clear();
  // Replace the contents with the whole of another stream / a file.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& file_name);
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& file_name);

 protected:
  std::string data_;
  int64_t position_ = 0;
};

// A memory stream made from and read back as a text.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(std::string data = {}) { data_ = std::move(data); }
  const std::string& DataString() const { return data_; }
  // Reads count bytes (fewer at the end) from the position as text.
  std::string ReadString(int64_t count);
  void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
};

// A stream over an open file descriptor that it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : handle_(handle) {}
  int Handle() const { return handle_; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t new_size) override;

 protected:
  int handle_;
};

// A stream over a file it opens and closes. Raises EFCreateError
// "Cannot create file "<name>". <reason>" or EFOpenError
// "Cannot open file "<name>". <reason>".
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& file_name, uint16_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
};

}  // namespace kt7
