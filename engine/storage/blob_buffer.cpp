// Open BLOB lists and the writing and freeing of block chains.
//
// Relies on: the block layout and the free block chain of blob_file_format,
// and a block store (the table's BLOB cache for a cursor).
// Must never: follow a pointer outside the file, walk a chain for more
// steps than the file has blocks, or write into a block of another BLOB.
#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

[[noreturn]] void RaiseCorruptChain(std::string_view table_name) {
  RaiseTableError(MOVARI_MEMOCORRUPT, std::string(table_name));
}

uint32_t BlocksFor(int64_t bytes, int capacity) {
  if (bytes <= 0 || capacity <= 0) return 1;
  return static_cast<uint32_t>(std::min<int64_t>((bytes + capacity - 1) / capacity, UINT32_MAX));
}

// A block handed out by the store, given back on every path.
class HeldBlock {
 public:
  explicit HeldBlock(TBlobBlockStore& store) : store_(store) {}
  ~HeldBlock() { Reset(); }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;

  void Fetch(uint32_t number, uint32_t read_ahead) {
    Reset();
    block_ = &store_.Fetch(number, read_ahead);
    number_ = number;
  }
  void Allocate() {
    Reset();
    block_ = &store_.Allocate(number_);
  }
  void Reset() {
    if (block_ != nullptr) store_.Release(*std::exchange(block_, nullptr));
  }
  // Moves the other's block here (this one's given back first).
  void Take(HeldBlock& other) {
    Reset();
    block_ = std::exchange(other.block_, nullptr);
    number_ = other.number_;
  }
  TBlobBlock* operator->() const { return block_; }
  TBlobBlock& operator*() const { return *block_; }
  uint32_t Number() const { return number_; }

 private:
  TBlobBlockStore& store_;
  TBlobBlock* block_ = nullptr;
  uint32_t number_ = 0;
};

bool InFile(TBlobBlockStore& store, uint32_t number) {
  return number >= 1 && number <= static_cast<uint32_t>(std::max(store.BlockCount(), 0));
}

// Frees the chain from `number` on; every block must carry `id`.
void FreeChainFrom(TBlobBlockStore& store, uint32_t number, uint32_t id, int64_t remaining,
                   int capacity, std::string_view table_name) {
  HeldBlock block(store);
  const int64_t limit = std::max(store.BlockCount(), 0);
  for (int64_t steps = 0; number != 0; ++steps) {
    if (!InFile(store, number) || steps >= limit) RaiseCorruptChain(table_name);
    block.Fetch(number, BlocksFor(remaining, capacity));
    if (block->GetBlobID() != id) RaiseCorruptChain(table_name);
    const uint32_t next = block->GetNextBlock();
    remaining -= capacity;
    // A freed block keeps no identifier, so an old reference to it reads as
    // changed.
    block->SetBlobID(0);
    block->SetBlobLength(0);
    store.Free(*block, number);
    block.Reset();
    number = next;
  }
}

}  // namespace

void WriteBlobChain(TBlobBlockStore& store, uint32_t& first_block, uint32_t old_id,
                    uint32_t blob_id, std::span<const uint8_t> bytes, std::string_view table_name) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  HeldBlock block(store);
  bool reused = false;
  uint32_t old_next = 0;  // where the old chain goes on; 0 once it ended
  int64_t old_remaining = 0;
  if (first_block != 0) {
    if (!InFile(store, first_block)) RaiseCorruptChain(table_name);
    block.Fetch(first_block, 1);
    // A chain rewritten meanwhile by another writer is not ours to reuse.
    reused = old_id == 0 || block->GetBlobID() == old_id;
    if (reused) {
      old_id = block->GetBlobID();
      old_remaining = block->GetBlobLength();
      old_next = block->GetNextBlock();
    }
  }
  if (!reused) block.Allocate();
  first_block = block.Number();
  const int capacity = block->Capacity();
  if (capacity <= 0) RaiseCorruptChain(table_name);
  block->SetPrevBlock(0);
  block->SetBlobID(blob_id);
  block->SetBlobLength(static_cast<uint32_t>(size));

  // A loop in the old chain ends here rather than never.
  const int64_t limit = std::max(store.BlockCount(), 0) + BlocksFor(size, capacity);
  int64_t done = 0;
  HeldBlock next(store);
  for (int64_t steps = 0;; ++steps) {
    if (steps > limit) RaiseCorruptChain(table_name);
    const int n = static_cast<int>(std::min<int64_t>(capacity, size - done));
    block->WriteBytes(0, n, bytes.data() + done, table_name);
    done += n;
    old_remaining -= capacity;
    if (done >= size) break;
    if (old_next != 0) {
      if (!InFile(store, old_next)) RaiseCorruptChain(table_name);
      next.Fetch(old_next, BlocksFor(old_remaining, capacity));
      // A block of another BLOB, or one this write already took (a loop).
      if (next->GetBlobID() != old_id || old_id == blob_id) RaiseCorruptChain(table_name);
      old_next = next->GetNextBlock();
    } else {
      next.Allocate();
    }
    next->SetPrevBlock(block.Number());
    next->SetBlobID(blob_id);
    next->SetBlobLength(0);
    block->SetNextBlock(next.Number());
    block.Take(next);
  }
  block->SetNextBlock(0);
  block.Reset();
  if (old_next != 0) {
    FreeChainFrom(store, old_next, old_id, old_remaining, capacity, table_name);
  }
}

void FreeBlobChain(TBlobBlockStore& store, uint32_t first_block, uint32_t blob_id,
                   std::string_view table_name) {
  if (first_block == 0) return;
  if (!InFile(store, first_block)) RaiseCorruptChain(table_name);
  uint32_t id = 0;
  int64_t length = 0;
  int capacity = 0;
  {
    HeldBlock block(store);
    block.Fetch(first_block, 1);
    id = block->GetBlobID();
    length = block->GetBlobLength();
    capacity = block->Capacity();
  }
  if (blob_id != 0 && id != blob_id) return;
  FreeChainFrom(store, first_block, id, length, std::max(capacity, 1), table_name);
}

// --- TOpenBlobList -----------------------------------------------------------------------

int32_t TOpenBlobList::Add(std::unique_ptr<TBlobBuffer> buffer) {
  // The next serial that no listed buffer holds.
  for (;;) {
    last_serial_ = last_serial_ >= INT32_MAX ? 1 : last_serial_ + 1;
    const int32_t reference = -last_serial_;
    if (Find(reference) == nullptr) {
      const uint32_t id = buffer->BlobID;
      entries_.push_back(Entry{reference, std::move(buffer), id});
      return reference;
    }
  }
}

TBlobBuffer* TOpenBlobList::Find(int32_t reference) const {
  if (reference >= 0) return nullptr;
  for (const Entry& e : entries_) {
    if (e.reference == reference) return e.buffer.get();
  }
  return nullptr;
}

int TOpenBlobList::IndexOf(const TBlobBuffer* buffer) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].buffer.get() == buffer) return static_cast<int>(i);
  }
  return -1;
}

void TOpenBlobList::Remove(int32_t reference) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [reference](const Entry& e) { return e.reference == reference; });
  if (it != entries_.end()) entries_.erase(it);
}

}  // namespace kt7
