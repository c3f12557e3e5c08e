// TMemoryFile: a file object held in memory, the storage of the in-memory
// database's tables. Byte p lies in block p div 65,536 at offset p mod 65,536;
// new blocks are zero-filled. The object outlives its handles: closing the
// last one keeps the bytes (the registry frees it only on delete, or after the
// last handle of a temporary file).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/base_file.h"

namespace kt7 {

class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kBlockSize = 65536;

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
  int64_t Capacity() const { return static_cast<int64_t>(blocks_.size()) * kBlockSize; }

 private:
  void CopyOut(int64_t position, uint8_t* out, int64_t count) const;
  void CopyIn(int64_t position, const uint8_t* in, int64_t count);
  void ZeroRange(int64_t from, int64_t to);

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace kt7
