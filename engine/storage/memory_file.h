// TMemoryFile: a file object held in memory, the storage of the in-memory
// database's tables. Byte p lies in block p div 65,536 at offset p mod 65,536;
// new blocks are zero-filled. The object outlives its handles: closing the
// last one keeps the bytes (the registry frees it only on delete, or after the
// last handle of a temporary file).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/base_file.h"
#include "engine/storage/byte_blocks.h"

namespace kt7 {

class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kBlockSize = TByteBlocks::kBlockSize;

  explicit TMemoryFile(std::string_view file_name) : TBaseFile(file_name) {}

  // Frees every block first.
  int32_t CreateHandle() override;
  // Copies out of / into the blocks at the handle's position; a write that
  // lengthens the file grows the blocks first (-1 when memory runs out, with
  // nothing changed).
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;

  // n > 0: rounds n up to whole blocks and appends zero-filled blocks up to
  // it (the capacity never shrinks); n <= 0 frees every block.
  void SetCapacity(int64_t n);
  int64_t Capacity() const { return bytes_.Capacity(); }

 private:
  TByteBlocks bytes_;
};

}  // namespace kt7
