// TSpillFile: an operating-system scratch file whose bytes stay in memory
// until the file outgrows a limit, for the private files of a statement's
// result table. The system file is made (new, mode 0600) and locked as a
// TPhysicalFile's; only the bytes wait in memory. Past the limit, and
// whenever the bytes must be on disk (the file stops being temporary and is
// closed, flushed or made permanent), they are written to the system file
// and the object works as a TPhysicalFile from then on.
//
// Shortening the file keeps its memory: a result emptied for the next run of
// its statement fills the same blocks again. Bytes between the size and the
// memory held are always zero, as on disk.
//
// Threads: as TPhysicalFile (every operation under the operation section).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/byte_blocks.h"
#include "engine/storage/physical_file.h"

namespace kt7 {

class TSpillFile : public TPhysicalFile {
 public:
  static constexpr int64_t kBlockSize = TByteBlocks::kBlockSize;

  explicit TSpillFile(std::string_view file_name) : TPhysicalFile(file_name) {}

  // The size up to which a file keeps its bytes in memory (16 MB); a test
  // sets it small to make results spill (0 restores the default).
  static int64_t MemoryLimit();
  static void SetMemoryLimitForTest(int64_t bytes);

  // Whether the bytes are in memory (not yet written to the system file).
  bool InMemory() const { return in_memory_; }

  int64_t GetSize() override;
  // A new scratch file starts in memory.
  int32_t CreateHandle() override;
  // The first handle on a temporary file within the limit reads it into memory.
  int32_t OpenHandle() override;
  // The last handle of a file that is no longer temporary writes it out.
  void CloseHandle(int32_t handle) override;
  int32_t Delete() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  // A temporary file in memory has nothing to sync; any other is written out first.
  bool Flush() override;
  bool Reserve(int64_t size, int64_t& was) override;
  bool MakePermanent() override;
  bool CopyHead(void* out, size_t bytes) override;

 protected:
  int64_t SeekEnd() override;

 private:
  // Writes the bytes to the system file and leaves memory; false (bytes kept
  // in memory) when the write fails.
  bool Spill();
  bool Grow(int64_t end);
  void FreeMemory();

  TByteBlocks bytes_;
  bool in_memory_ = false;
  int64_t size_in_memory_ = 0;
};

}  // namespace kt7
