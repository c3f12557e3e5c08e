// The open BLOBs of one cursor (TOpenBlobList) and the writing and freeing
// of BLOB block chains (WriteBlobChain, FreeBlobChain) through a block store.
//
// A record buffer's BLOB field names an open BLOB by a negative reference in
// its first four bytes: minus a serial number the list hands out, never
// reused while the buffer is listed and not soon after, so a stale reference
// is told from a live one.
//
// Chains (block layout in blob_file_format.h): the first block carries the
// BLOB's stored length, every block the BLOB's identifier; blocks are linked
// both ways. Freed blocks go onto the file's free block chain, last in first
// out, and lose their identifier, so a reader holding an old reference sees
// the change.
//
// Thread: a list and a store belong to one cursor and its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/blob_file_format.h"

namespace kt7 {

inline constexpr int kMaxOpenBlobs = 128;

// The blocks of one BLOB file, as a chain writer needs them. Blocks handed
// out stay valid until given back with Release.
class TBlobBlockStore {
 public:
  virtual ~TBlobBlockStore() = default;
  // Blocks in the file (next block number - 1).
  virtual int32_t BlockCount() = 0;
  // Block n (1..count) for reading and writing; read_ahead says how many
  // blocks the caller will still walk.
  virtual TBlobBlock& Fetch(uint32_t number, uint32_t read_ahead) = 0;
  // A block taken off the free chain, or a new one at the end: cleared.
  virtual TBlobBlock& Allocate(uint32_t& number) = 0;
  // Puts the fetched block onto the free chain.
  virtual void Free(TBlobBlock& block, uint32_t number) = 0;
  virtual void Release(TBlobBlock& block) = 0;
};

// Writes `bytes` (the stored form, at least one byte) as the chain of BLOB
// `blob_id`, reusing the chain that starts at first_block (0: none) when its
// first block carries old_id (0: whatever it carries) and freeing what is
// left of it; otherwise on a new first block. first_block gets the chain's
// first block. Raises 8963 when the old chain leaves the file or meets a
// block of another BLOB (blob_id must differ from old_id, as a rewrite's new
// identifier does), 10029 from block transfers.
void WriteBlobChain(TBlobBlockStore& store, uint32_t& first_block, uint32_t old_id,
                    uint32_t blob_id, std::span<const uint8_t> bytes, std::string_view table_name);

// Returns every block of the chain starting at first_block to the free
// chain. A first block that carries another identifier than blob_id (0:
// whatever it carries) belongs to no chain of ours any more and is left
// alone; a later block of another BLOB or outside the file raises 8963.
void FreeBlobChain(TBlobBlockStore& store, uint32_t first_block, uint32_t blob_id,
                   std::string_view table_name);

// The open BLOB buffers of a cursor, oldest first; at most kMaxOpenBlobs.
class TOpenBlobList {
 public:
  struct Entry {
    int32_t reference;  // negative
    std::unique_ptr<TBlobBuffer> buffer;
    uint32_t stored_id;  // the identifier of the chain the buffer was read from
  };

  TOpenBlobList() = default;
  TOpenBlobList(const TOpenBlobList&) = delete;
  TOpenBlobList& operator=(const TOpenBlobList&) = delete;

  bool Full() const { return entries_.size() >= kMaxOpenBlobs; }
  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  // Lists the buffer; its negative reference. Requires: not Full().
  int32_t Add(std::unique_ptr<TBlobBuffer> buffer);
  // The listed buffer of a reference; null for anything else.
  TBlobBuffer* Find(int32_t reference) const;
  // The position of a listed buffer; -1.
  int IndexOf(const TBlobBuffer* buffer) const;
  // Unlists and frees; nothing for a reference not listed.
  void Remove(int32_t reference);
  void Clear() { entries_.clear(); }
  std::vector<Entry>& Entries() { return entries_; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  int32_t last_serial_ = 0;
};

}  // namespace kt7
