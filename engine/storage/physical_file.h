// TPhysicalFile: a file object over one operating-system file, shared by all
// handles of the object. The system file is opened with the first handle and
// closed after the last. Reads and writes go through the OS layer
// (os_layer.h); byte-range locks are the system's, which also refuse an
// overlap with a range another user of this process holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/base_file.h"
#include "engine/support/os_layer.h"

namespace kt7 {

// All handles share one file position, as they share one system file: a
// caller that seeks and then reads or writes holds Acquire around both. The
// position is kept here and every transfer is one positioned system call.
class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(std::string_view file_name) : TBaseFile(file_name) {}
  ~TPhysicalFile() override;

  // The size of the system file; the shared position moves to the end.
  int64_t GetSize() override;
  // Creates the system file anew (replacing an old one; a temporary file as
  // a new scratch file), then the handle.
  int32_t CreateHandle() override;
  // Opens the system file when no handle is open yet, falling back to read
  // access when it cannot be opened for writing; then the handle.
  int32_t OpenHandle() override;
  void CloseHandle(int32_t handle) override;
  int32_t Rename(std::string_view new_name) override;
  int32_t Delete() override;
  // At the shared position; -1 on failure.
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  bool Flush() override;
  bool Reserve(int64_t size, int64_t& was) override;
  bool MakePermanent() override;
  // Moves the shared position (origin 2: from the end of the system file);
  // -1 when the result would lie before the start.
  int64_t Seek(int32_t handle, int origin, int64_t offset) override;
  bool LockRegion(int64_t length, int64_t offset) override;
  bool UnlockRegion(int64_t length, int64_t offset) override;
  bool LockRegionRun(int64_t length, int64_t offset, int64_t unit) override;
  bool UnlockRegionRun(int64_t length, int64_t offset) override;
  // The OS layer's lock table is the one list of what this object holds.
  std::vector<TRegionLock> Regions() override;
  // From a shared view of the system file's head (see MapFileHead), made at
  // the first call and dropped with the system file or a truncation into it.
  bool CopyHead(void* out, size_t bytes) override;

  // The system handle, kNoFileHandle while no handle is open.
  FileHandle SystemHandle() const { return os_handle_; }
  // Whether the system file was opened for reading only.
  bool OpenedReadOnly() const { return os_read_only_; }

 protected:
  // Where the file ends for a seek from the end; -1 when it cannot be told.
  // A file that keeps its bytes elsewhere (in memory) says where they end.
  virtual int64_t SeekEnd();

  int64_t position_ = 0;  // the shared file position

 private:
  void CloseSystemFile();
  void DropHeadView();

  FileHandle os_handle_ = kNoFileHandle;
  bool os_read_only_ = false;
  const uint8_t* head_view_ = nullptr;
  size_t head_view_bytes_ = 0;
  bool head_view_refused_ = false;
};

}  // namespace kt7
