// The blocks of a table's BLOB file through its cache (table_blob_store.h).
#include "engine/storage/table_blob_store.h"

#include "engine/support/engine_error.h"

namespace kt7 {

// Hands out blocks of a table's BLOB file, pinned in its cache while the caller works on them.
// Fetch and Allocate pin a block and enter it in held_; Release unpins one early, and the
// destructor unpins whatever is left, so no block reference may be used after the store is gone.
TTableBlobStore::~TTableBlobStore() {
  for (const Held& h : held_) table_.ReleaseBlobBlock(h.unit);
}

int32_t TTableBlobStore::BlockCount() {
  return static_cast<int32_t>(table_.GetBlobUnitCount());
}

TBlobBlock& TTableBlobStore::Fetch(uint32_t number, uint32_t read_ahead) {
  return Hold(Pin(number, read_ahead));
}

TBlobBlock& TTableBlobStore::Allocate(uint32_t& number) {
  TBlobFileImage& image = table_.BlobFile().Image();
  const int32_t n = BlobBlockToAllocate(image);
  TBlock* unit = Pin(static_cast<uint32_t>(n), 1);
  try {
    TakeAllocatedBlobBlock(image, unit->Block(), n, TableName());
  } catch (...) {
    // The unit is not in held_ yet, so the destructor would not unpin it.
    table_.ReleaseBlobBlock(unit);
    throw;
  }
  number = static_cast<uint32_t>(n);
  return Hold(unit);
}

// The block stays pinned after this, until Release or the destructor.
void TTableBlobStore::Free(TBlobBlock& block, uint32_t number) {
  FreeBlobBlock(table_.BlobFile().Image(), block, static_cast<int32_t>(number));
  block.SetChanged(true);
}

void TTableBlobStore::Release(TBlobBlock& block) {
  // One call drops one entry, so a block entered twice needs two; a block not held is ignored.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->block != &block) continue;
    // Copied out first, because erase invalidates the iterator.
    TBlock* unit = it->unit;
    held_.erase(it);
    table_.ReleaseBlobBlock(unit);
    return;
  }
}

// Without a cursor the table never reports a change on a cache miss.
TBlock* TTableBlobStore::Pin(uint32_t number, uint32_t /*read_ahead*/) {
  TBlock* unit = nullptr;
  if (!table_.GetBlobBlock(nullptr, static_cast<int32_t>(number), false, kReadForward, unit))
    RaiseTableError(MOVARI_MEMOCORRUPT, TableName());
  return unit;
}

std::string TTableBlobStore::TableName() const {
  return table_.GetTableName();
}

TBlobBlock& TTableBlobStore::Hold(TBlock* unit) {
  TBlobBlock& block = unit->Block();
  held_.push_back(Held{&block, unit});
  return block;
}

}  // namespace kt7
