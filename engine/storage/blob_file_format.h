// The BLOB file of a table (present only when the table has BLOB fields): its
// 512-byte header, the fixed-size blocks that chain a BLOB's stored bytes, the
// free block chain, reading a whole chain, and the in-memory TBlobBuffer that
// holds one open BLOB of a cursor.
//
// File layout (B = BLOB block size, from the data file header):
//
//   offset                size  content
//   0                     512   header (below)
//   512 + (n - 1) x B     B     block n, n = 1 .. next block number - 1
//
// Header (TBlobFileHeader):
//
//   offset width  member           content
//   0      4      ChangeCounter    int32, + 1 on every header write; 0 after emptying
//   4      4      Reserved         zero
//   8      1      Version          6
//   9      16     SignatureDigest  MD5 of the engine signature
//   25     4      FreeBlockHead    int32 first block of the free chain; 0 = empty
//   29     4      NextBlockNumber  int32 blocks in the file + 1; 1 in a new file
//   33     1      HeaderChanged    in-memory changed flag, written as it stands
//   34     478    Unused           zero
//
// Block (B bytes):
//
//   offset width   content
//   0      4       uint32 previous block of the same BLOB; 0 in the first
//   4      4       uint32 next block of the same BLOB, 0 in the last; in a free
//                  block the next free block, 0 at the end of the chain
//   8      2       uint16 data bytes used in this block (at most B - 18)
//   10     4       uint32 identifier of the BLOB that owns the block
//   14     4       uint32 first block: the BLOB's stored length; 0 in the others
//   18     B - 18  data
//
// A BLOB field in a record holds uint32 first block (0 = empty) and uint32
// BLOB identifier. Every rewrite of a BLOB gives it a new identifier, stamped
// on every block of its chain, so a reader meeting another identifier knows
// the BLOB changed under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"
#include "engine/support/safe_object.h"

namespace kt7 {

class TDataCursor;

inline constexpr int kBlobBlockHeaderSize = 18;
inline constexpr int64_t kBlobDataOffset = kTableHeaderSize;

// The 512-byte BLOB file header image (layout above).
struct TBlobFileHeader {
  TLittleEndian<int32_t> ChangeCounter;
  uint8_t Reserved[4] = {};
  uint8_t Version = 0;
  uint8_t SignatureDigest[16] = {};
  TLittleEndian<int32_t> FreeBlockHead;
  TLittleEndian<int32_t> NextBlockNumber;
  uint8_t HeaderChanged = 0;
  uint8_t Unused[478] = {};
};
static_assert(sizeof(TBlobFileHeader) == kTableHeaderSize);
static_assert(std::is_trivially_copyable_v<TBlobFileHeader>);
static_assert(offsetof(TBlobFileHeader, FreeBlockHead) == 25);
static_assert(offsetof(TBlobFileHeader, NextBlockNumber) == 29);
static_assert(offsetof(TBlobFileHeader, HeaderChanged) == 33);

// The 18-byte block header image.
struct TBlobBlockHeader {
  TLittleEndian<uint32_t> PrevBlock;
  TLittleEndian<uint32_t> NextBlock;
  TLittleEndian<uint16_t> BytesUsed;
  TLittleEndian<uint32_t> BlobID;
  TLittleEndian<uint32_t> BlobLength;
};
static_assert(sizeof(TBlobBlockHeader) == kBlobBlockHeaderSize);
static_assert(offsetof(TBlobBlockHeader, BytesUsed) == 8);
static_assert(offsetof(TBlobBlockHeader, BlobID) == 10);
static_assert(offsetof(TBlobBlockHeader, BlobLength) == 14);

// Where block n (1-based) starts.
constexpr int64_t BlobBlockOffset(uint32_t block, uint32_t block_size) {
  return kBlobDataOffset + (static_cast<int64_t>(block) - 1) * block_size;
}

// The header of one BLOB file as held in memory. Thread: one at a time.
class TBlobFileImage {
 public:
  TBlobFileHeader& Header() { return header_; }
  const TBlobFileHeader& Header() const { return header_; }

  void Reset() { header_ = TBlobFileHeader{}; }
  // A new file: version 6, the engine's digest, next block 1, changed.
  void InitNewFile(const TMD5Digest& engine_digest);
  // After the file was cut at 512: version 6, counters 0, next block 1, changed.
  void EmptyFile();

  // Checks identity, the next block number against the largest file any
  // engine writes with blocks of block_size, and the free head as a block
  // pointer (8961); clears the changed flag. The image held before stays on
  // failure.
  void DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                    uint32_t block_size, std::string_view table_name);
  bool HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                     uint32_t block_size, std::string_view table_name);
  bool PrepareHeaderWrite(bool force);
  void HeaderWritten() { header_.HeaderChanged = 0; }
  void TouchHeader();
  // The free block head must be a valid block pointer (8961).
  void CheckHeader(std::string_view table_name) const;

  int32_t BlockCount() const { return header_.NextBlockNumber - 1; }
  // 0, or 1..block count.
  bool IsValidBlockPointer(int64_t block) const;
  // The chain head, or the next block number when the chain is empty.
  int32_t GetFreeBlockHead() const;
  void SetFreeBlockHead(int32_t block);

 private:
  TBlobFileHeader header_{};
};

// One block in memory: its header and its B - 18 data bytes. The data lives
// in the block's own storage, or in storage lent by a cache buffer (with its
// dirty flag). Setters mark the block changed only on a different value.
class TBlobBlock {
 public:
  // Own storage; block_size is the table's B (64..65,536).
  explicit TBlobBlock(uint32_t block_size);
  // Lent storage of B - 18 bytes and changed flag; both must outlive the use.
  TBlobBlock(std::span<uint8_t> data, bool* changed);
  TBlobBlock(const TBlobBlock&) = delete;
  TBlobBlock& operator=(const TBlobBlock&) = delete;
  // Points the block at (re)allocated lent storage of the same size.
  void Rebind(std::span<uint8_t> data) { data_ = data; }

  // Zero header and data.
  void Clear();
  void Assign(const TBlobBlock& other);
  // Takes a deciphered B-byte image. Raises 8963 for a short image or a byte
  // count above B - 18; the block is then left clear.
  void LoadImage(std::span<const uint8_t> image, std::string_view table_name);
  // Writes the B-byte image.
  void SaveImage(std::span<uint8_t> image);
  bool Changed() const { return *changed_; }
  void SetChanged(bool changed) { *changed_ = changed; }

  uint32_t GetPrevBlock() const { return header_.PrevBlock; }
  void SetPrevBlock(uint32_t block);
  uint32_t GetNextBlock() const { return header_.NextBlock; }
  void SetNextBlock(uint32_t block);
  int GetBytesUsed() const { return header_.BytesUsed; }
  void SetBytesUsed(int count);
  uint32_t GetBlobID() const { return header_.BlobID; }
  void SetBlobID(uint32_t id);
  uint32_t GetBlobLength() const { return header_.BlobLength; }
  void SetBlobLength(uint32_t length);
  // B - 18.
  int Capacity() const { return static_cast<int>(data_.size()); }
  std::span<const uint8_t> Data() const { return data_; }

  // Copies up to count bytes of the used data from offset into dest and
  // returns how many. count above B - 18 raises 10029.
  int ReadBytes(int offset, int count, uint8_t* dest, std::string_view table_name) const;
  // Copies count bytes to offset; bytes used become offset + count; returns
  // count. A transfer reaching past B - 18 raises 10029.
  int WriteBytes(int offset, int count, const uint8_t* source, std::string_view table_name);

 private:
  TBlobBlockHeader header_{};
  std::vector<uint8_t> own_data_;
  std::span<uint8_t> data_;
  bool own_changed_ = false;
  bool* changed_ = &own_changed_;
};

// --- TBlock: one cached block ----------------------------------------------------

// A BLOB block in the BLOB file's cache: the base's data area is the block's
// data, the base's dirty flag its changed flag. Images are deciphered when
// loaded and enciphered when saved in an encrypted table (cipher non-null).
class TBlock : public TBuffer {
 public:
  TBlock(TBufferedFile& owner, TTableCipher* cipher);

  void Assign(const TBuffer& other) override;
  void Clear(uint8_t kind) override;
  // Raises 8963 naming the table (the owner's file name) as TBlobBlock does.
  void LoadImage(const uint8_t* image) override;
  void SaveImage(uint8_t* image) override;

  TBlobBlock& Block() {
    Bind();
    return block_;
  }

 private:
  // The base may reallocate its data between uses.
  void Bind() { block_.Rebind(std::span<uint8_t>(Data(), Size())); }

  TBlobBlock block_;
  TTableCipher* cipher_;
  std::vector<uint8_t> scratch_;  // the deciphered image of an encrypted table
};

// --- Chains ---------------------------------------------------------------------

// Fetches block n, asking the cache to read ahead `read_ahead` blocks. The
// block must stay readable until the next call.
using TBlobBlockSource = std::function<const TBlobBlock&(uint32_t block, uint32_t read_ahead)>;

enum class TBlobChainRead {
  kComplete,  // data holds the BLOB's stored bytes
  kChanged,   // a block carries another identifier: the BLOB was rewritten
};

// Reads a BLOB's stored bytes from its chain. first_block 0 is an empty BLOB.
// Every pointer is checked against the block count before it is followed, and
// the stored length against what that many blocks can hold before it sizes
// data. Raises 8963 for a pointer outside the file or a chain that loops,
// 8711 when the chain ends before the stored length.
TBlobChainRead ReadBlobChain(uint32_t first_block, uint32_t blob_id, int32_t block_count,
                             const TBlobBlockSource& source, std::vector<uint8_t>& data,
                             std::string_view table_name);

// A freed block: the current head (0 when the chain is empty) as its next
// block; it becomes the head.
void FreeBlobBlock(TBlobFileImage& file, TBlobBlock& block, int32_t number);
// The block an allocation takes: the free head or the next block number.
int32_t BlobBlockToAllocate(const TBlobFileImage& file);
// Takes the fetched block off the chain (its next block becomes the head) and
// clears it. Raises 8963 when the link leaves the file or points back at the
// block itself.
void TakeAllocatedBlobBlock(TBlobFileImage& file, TBlobBlock& block, int32_t number,
                            std::string_view table_name);

// --- TBlobBuffer -----------------------------------------------------------------

// Open modes of a BLOB buffer.
inline constexpr uint8_t kBlobOpenRead = 1;
inline constexpr uint8_t kBlobOpenReadWrite = 2;
inline constexpr uint8_t kBlobOpenHeld = 3;  // held with a record copy; never written back

// One open BLOB of one record in one cursor: its bytes in memory,
// uncompressed. Owned by the cursor's list of open BLOBs; used by that
// cursor's thread only.
class TBlobBuffer : public TSafeObject {
 public:
  TBlobBuffer(TDataCursor* cursor, const TFieldDescriptor& field, uint32_t first_block,
              uint32_t blob_id, int32_t record_number, uint8_t mode, bool release_with_record);

  TDataCursor* Cursor;     // owning cursor
  bool Modified = false;   // the data differs from the stored BLOB
  uint32_t BlobID;         // as read from the record
  TFieldDescriptor Field;  // the BLOB field's descriptor
  uint32_t FirstBlock;     // 0 = nothing stored yet
  int32_t RecordNumber;    // the record the BLOB belongs to
  std::vector<uint8_t> Data;
  std::vector<uint8_t> ReadCopy;  // the bytes as read; full-text fields only
  uint8_t Mode;
  int16_t OpenCount = 0;
  uint8_t ReleaseWithRecord;  // goes when the cursor releases its temporary BLOBs
  uint32_t RemoteHandle = 0;  // the server's reference in a remote cursor

  int32_t Size() const { return static_cast<int32_t>(Data.size()); }
  // On a new size: modified, data resized (growth zero, shrinking releases
  // the tail). A negative size counts as 0.
  void SetSize(int32_t size);
  void AddOpen() { ++OpenCount; }
  void DropOpen() {
    if (OpenCount > 0) --OpenCount;
  }
  void SaveReadCopy() { ReadCopy = Data; }
  // At the field's compression level, when it is not 0 and there are bytes.
  // Failures raise 15001 / 15002.
  void Compress();
  void Decompress();
};

}  // namespace kt7
