// The blocks of a table's BLOB file through its cache, as the chain writer
// of blob_buffer.h takes them: pinned while handed out, released when the
// store goes. A cursor's store states its read-ahead and retries a block the
// table found changed (data_cursor_blobs.cpp); the table's own store serves
// the frees that wait for the records to be written.
//
// Thread: one store, one thread, under the table write lock for writes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"

namespace kt7 {

class TTableBlobStore : public TBlobBlockStore {
 public:
  explicit TTableBlobStore(TDataTable& table) : table_(table) {}
  ~TTableBlobStore() override;
  TTableBlobStore(const TTableBlobStore&) = delete;
  TTableBlobStore& operator=(const TTableBlobStore&) = delete;

  int32_t BlockCount() override;
  TBlobBlock& Fetch(uint32_t number, uint32_t read_ahead) override;
  TBlobBlock& Allocate(uint32_t& number) override;
  void Free(TBlobBlock& block, uint32_t number) override;
  void Release(TBlobBlock& block) override;

 protected:
  // Block n pinned in the cache.
  virtual TBlock* Pin(uint32_t number, uint32_t read_ahead);
  // The table name in messages.
  virtual std::string TableName() const;

  TDataTable& table_;

 private:
  struct Held {
    TBlobBlock* block;
    TBlock* unit;
  };
  TBlobBlock& Hold(TBlock* unit);

  std::vector<Held> held_;
};

}  // namespace kt7
