// The BLOB file format: header, blocks, the free block chain, reading a chain,
// and the open-BLOB buffer. It sits below the BLOB file object and the
// cursor's BLOB operations, and relies on the data file format for identity
// checks and on the engine object for compression. A chain is only ever
// followed through pointers checked against the block count, and never for
// more steps than the file has blocks: a damaged chain raises, it never loops.
#include "engine/storage/blob_file_format.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/storage/data_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

// The largest file any engine setting allows.
constexpr int64_t kLargestFileSize = 128000000000LL;

[[noreturn]] void RaiseCorruptBlocks(std::string_view table_name) {
  RaiseTableError(MOVARI_MEMOCORRUPT, std::string(table_name));
}

}  // namespace

// --- TBlobFileImage ---------------------------------------------------------------

void TBlobFileImage::InitNewFile(const TMD5Digest& engine_digest) {
  // Reset comes first because it would wipe the identity stamped into header_ after it. Next block
  // number 1 with free head 0 describes a file with no blocks, and HeaderChanged makes
  // PrepareHeaderWrite ask for the first write.
  Reset();
  StampTableFileIdentity(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&header_), sizeof header_),
                         engine_digest);
  header_.NextBlockNumber = 1;
  header_.HeaderChanged = 1;
}

// Drops the blocks by bookkeeping alone: with NextBlockNumber back at 1, IsValidBlockPointer
// accepts only 0. Unlike InitNewFile it does not reset or stamp the header, so the other fields
// stay as they are.
void TBlobFileImage::EmptyFile() {
  header_.Version = kTableFileVersion;
  header_.ChangeCounter = 0;
  header_.NextBlockNumber = 1;
  header_.FreeBlockHead = 0;
  header_.HeaderChanged = 1;
}

void TBlobFileImage::DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                  uint32_t block_size, std::string_view table_name) {
  CheckTableFileIdentity(image, engine_digest, table_name);
  if (image.size() < kTableHeaderSize)
    RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name));
  // Decoded into a local copy, so a header that fails a check raises with header_ still as it was.
  TBlobFileHeader h;
  std::memcpy(&h, image.data(), kTableHeaderSize);
  const int64_t next = h.NextBlockNumber;
  // NextBlockNumber is one past the last block, so the free head must stay below it: with 5, heads
  // 0 to 4 pass, and 0 means an empty free chain.
  bool ok = next >= 1 && h.FreeBlockHead >= 0 && h.FreeBlockHead < next;
  // Dividing the room behind the data offset by the block size bounds the block count without a
  // product that could overflow. A block size of 0 skips this test.
  if (ok && block_size > 0) ok = next - 1 <= (kLargestFileSize - kBlobDataOffset) / block_size;
  // The header repair counts the blocks again and mends the free head.
  ok = ok || TMendableHeaderScope::Active();
  if (!ok) RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name));
  // The flag describes this copy in memory, so one just read starts unchanged whatever the image
  // holds.
  h.HeaderChanged = 0;
  header_ = h;
}

bool TBlobFileImage::HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                                   uint32_t block_size, std::string_view table_name) {
  // The counter is saved first because DecodeHeader replaces the whole of header_. Header changes
  // not yet written are lost with it, even when the result is false.
  const int32_t before = header_.ChangeCounter;
  DecodeHeader(image, engine_digest, block_size, table_name);
  return header_.ChangeCounter != before;
}

// True tells the caller to write the header, whose counter has then already moved on;
// HeaderChanged shows that another user wrote by comparing this counter. The HeaderChanged flag
// itself is not cleared here.
bool TBlobFileImage::PrepareHeaderWrite(bool force) {
  if (!force && header_.HeaderChanged == 0) return false;
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  return true;
}

// Moves the counter at once and also marks the header, so the next PrepareHeaderWrite moves it a
// second time. That does no harm, as HeaderChanged tests only for a difference.
void TBlobFileImage::TouchHeader() {
  header_.ChangeCounter = IncrementWrapped(header_.ChangeCounter);
  header_.HeaderChanged = 1;
}

void TBlobFileImage::CheckHeader(std::string_view table_name) const {
  if (!IsValidBlockPointer(header_.FreeBlockHead)) {
    RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name));
  }
}

bool TBlobFileImage::IsValidBlockPointer(int64_t block) const {
  return block == 0 || (block >= 1 && block < static_cast<int64_t>(header_.NextBlockNumber));
}

// Gives the block to use next, not the raw head: with an empty free chain and NextBlockNumber 8
// the result is 8, the first block past the end. Code that links free blocks must read the header
// field instead, as FreeBlobBlock does.
int32_t TBlobFileImage::GetFreeBlockHead() const {
  const int32_t head = header_.FreeBlockHead;
  return head != 0 ? head : static_cast<int32_t>(header_.NextBlockNumber);
}

void TBlobFileImage::SetFreeBlockHead(int32_t block) {
  if (header_.FreeBlockHead == block) return;
  header_.FreeBlockHead = block;
  header_.HeaderChanged = 1;
}

// --- TBlobBlock ------------------------------------------------------------------------

TBlobBlock::TBlobBlock(uint32_t block_size)
    : own_data_(block_size > kBlobBlockHeaderSize ? block_size - kBlobBlockHeaderSize : 0, 0),
      data_(own_data_) {}

// Works on memory owned elsewhere, which must outlive the block. Passing the owner's flag lets a
// setter here mark the owner changed as well.
TBlobBlock::TBlobBlock(std::span<uint8_t> data, bool* changed)
    : data_(data), changed_(changed != nullptr ? changed : &own_changed_) {}

void TBlobBlock::Clear() {
  header_ = TBlobBlockHeader{};
  std::fill(data_.begin(), data_.end(), 0);
  *changed_ = false;
}

// Copies bytes and the flag's value, not the span or the flag pointer, so a block laid over a
// buffer stays tied to that buffer.
void TBlobBlock::Assign(const TBlobBlock& other) {
  if (this == &other) return;
  header_ = other.header_;
  const size_t n = std::min(data_.size(), other.data_.size());
  if (n > 0) std::memcpy(data_.data(), other.data_.data(), n);
  *changed_ = *other.changed_;
}

void TBlobBlock::LoadImage(std::span<const uint8_t> image, std::string_view table_name) {
  const size_t block_size = data_.size() + kBlobBlockHeaderSize;
  TBlobBlockHeader header;
  if (image.size() < block_size) {
    Clear();
    RaiseCorruptBlocks(table_name);
  }
  std::memcpy(&header, image.data(), kBlobBlockHeaderSize);
  // ReadBytes trusts BytesUsed as the bound of its copy, so a count above the data area must not
  // get in. The block is cleared before the raise, leaving no contents of an earlier block behind.
  if (header.BytesUsed > data_.size()) {
    Clear();
    RaiseCorruptBlocks(table_name);
  }
  header_ = header;
  std::memcpy(data_.data(), image.data() + kBlobBlockHeaderSize, data_.size());
  *changed_ = false;
}

void TBlobBlock::SaveImage(std::span<uint8_t> image) {
  // An image too small for the block gets nothing, and the block stays marked as changed.
  if (image.size() < data_.size() + kBlobBlockHeaderSize) return;
  std::memcpy(image.data(), &header_, kBlobBlockHeaderSize);
  std::memcpy(image.data() + kBlobBlockHeaderSize, data_.data(), data_.size());
  *changed_ = false;
}

void TBlobBlock::SetPrevBlock(uint32_t block) {
  if (header_.PrevBlock == block) return;
  header_.PrevBlock = block;
  *changed_ = true;
}

void TBlobBlock::SetNextBlock(uint32_t block) {
  if (header_.NextBlock == block) return;
  header_.NextBlock = block;
  *changed_ = true;
}

void TBlobBlock::SetBytesUsed(int count) {
  const auto value = static_cast<uint16_t>(std::clamp(count, 0, Capacity()));
  if (header_.BytesUsed == value) return;
  header_.BytesUsed = value;
  *changed_ = true;
}

void TBlobBlock::SetBlobID(uint32_t id) {
  if (header_.BlobID == id) return;
  header_.BlobID = id;
  *changed_ = true;
}

void TBlobBlock::SetBlobLength(uint32_t length) {
  if (header_.BlobLength == length) return;
  header_.BlobLength = length;
  *changed_ = true;
}

int TBlobBlock::ReadBytes(int offset, int count, uint8_t* dest, std::string_view table_name) const {
  if (count > Capacity()) RaiseTableError(MOVARI_INVALIDBLOBLEN, std::string(table_name));
  // Only the used bytes from the offset on; an offset outside them reads
  // nothing rather than what lies past the data.
  const int used = header_.BytesUsed;
  if (offset < 0 || offset >= used || count <= 0) return 0;
  // A read across the end of the used bytes is cut short: with 100 used, 50 asked at offset 90
  // gives 10. ReadBlobChain takes such a short count as the end of the data.
  const int n = std::min(count, used - offset);
  std::memcpy(dest, data_.data() + offset, n);
  return n;
}

int TBlobBlock::WriteBytes(int offset, int count, const uint8_t* source,
                           std::string_view table_name) {
  // The offset is compared with Capacity() - count, not offset + count with the capacity, so large
  // arguments cannot overflow the sum.
  if (count < 0 || offset < 0 || count > Capacity() || offset > Capacity() - count) {
    RaiseTableError(MOVARI_INVALIDBLOBLEN, std::string(table_name));
  }
  // The write sets the end of the used bytes even when it lies lower than before: 10 bytes at
  // offset 0 in a block with 100 used leave 10.
  header_.BytesUsed = static_cast<uint16_t>(offset + count);
  if (count > 0) std::memcpy(data_.data() + offset, source, count);
  *changed_ = true;
  return count;
}

// --- TBlock ---------------------------------------------------------------------------------

namespace {

// TBlobBlock knows no file, so TBlock::LoadImage passes it an empty table name. The engine error
// is caught here and raised again with the same code and the file's name.
template <typename Transfer>
void NamingBlobTable(const TBufferedFile& file, Transfer transfer) {
  try {
    transfer();
  } catch (const EMOVARIEngineError& e) {
    RaiseTableError(static_cast<uint16_t>(e.ErrorCode), file.GetFileName());
  }
}

}  // namespace

// The block lies directly over the buffer's data and shares dirty_, so a change through a
// TBlobBlock setter marks the buffer dirty without a second copy or flag.
TBlock::TBlock(TBufferedFile& owner, TTableCipher* cipher)
    : TBuffer(owner), block_(std::span<uint8_t>(Data(), Size()), &dirty_), cipher_(cipher) {}

void TBlock::Assign(const TBuffer& other) {
  const auto* block = dynamic_cast<const TBlock*>(&other);
  if (block == nullptr) {
    TBuffer::Assign(other);
    return;
  }
  Bind();
  number_ = block->number_;
  block_.Assign(block->block_);
}

void TBlock::Clear(uint8_t /*kind*/) {
  Bind();
  block_.Clear();
}

void TBlock::LoadImage(const uint8_t* image) {
  Bind();
  const size_t size = Size() + kBlobBlockHeaderSize;
  NamingBlobTable(*owner_, [&] {
    if (cipher_ == nullptr) {
      block_.LoadImage(std::span<const uint8_t>(image, size), {});
      return;
    }
    // Decrypted in a scratch copy because the caller's image is read-only. The cipher covers block
    // header and data together, so BytesUsed can be checked only afterwards.
    scratch_.assign(image, image + size);
    cipher_->Decrypt(scratch_.data(), size);
    block_.LoadImage(scratch_, {});
  });
}

void TBlock::SaveImage(uint8_t* image) {
  Bind();
  const size_t size = Size() + kBlobBlockHeaderSize;
  // The plain image is written out first and encrypted there, so the block in memory stays
  // readable.
  block_.SaveImage(std::span<uint8_t>(image, size));
  if (cipher_ != nullptr) cipher_->Encrypt(image, size);
}

// --- Chains ------------------------------------------------------------------------------

TBlobChainRead ReadBlobChain(uint32_t first_block, uint32_t blob_id, int32_t block_count,
                             const TBlobBlockSource& source, std::vector<uint8_t>& data,
                             std::string_view table_name) {
  data.clear();
  if (first_block == 0) return TBlobChainRead::kComplete;
  if (block_count < 1 || first_block > static_cast<uint32_t>(block_count)) {
    RaiseCorruptBlocks(table_name);
  }
  const TBlobBlock* block = &source(first_block, 1);
  // Another identifier in the first block means the BLOB was rewritten or freed since the
  // reference was taken. That is an ordinary outcome for the caller to handle, not damage, so it
  // does not raise.
  if (block->GetBlobID() != blob_id) return TBlobChainRead::kChanged;
  const int64_t capacity = block->Capacity();
  const int64_t size = block->GetBlobLength();
  // The stored length must fit in the blocks the file has.
  if (capacity <= 0 || size > capacity * block_count) RaiseCorruptBlocks(table_name);
  data.resize(static_cast<size_t>(size));

  // The stored length bounds the walk; the blocks met are kept to tell a
  // chain that meets a block twice.
  std::vector<uint32_t> met;
  met.reserve(static_cast<size_t>((size + capacity - 1) / capacity) + 1);
  met.push_back(first_block);
  int64_t done = 0;
  for (;;) {
    if (block->GetBlobID() != blob_id) {
      data.clear();
      return TBlobChainRead::kChanged;
    }
    // Each full block brings the walk nearer to the stored length, so it ends even in a loop. With
    // capacity 1000 and length 2500 the steps ask for 1000, 1000 and 500. A length of 0 asks for
    // nothing and completes with empty data.
    const int asked = static_cast<int>(std::min(capacity, size - done));
    const int got = asked > 0 ? block->ReadBytes(0, asked, data.data() + done, table_name) : 0;
    done += got;
    if (got == 0 || got < asked || done >= size) break;
    const uint32_t next = block->GetNextBlock();
    if (next == 0) break;
    if (next > static_cast<uint32_t>(block_count)) RaiseCorruptBlocks(table_name);
    met.push_back(next);
    // Blocks still to come, rounded up, as the read-ahead hint: after the first 1000 of 2500 bytes
    // it is 2.
    const auto ahead = static_cast<uint32_t>((size - done + capacity - 1) / capacity);
    block = &source(next, ahead);
  }
  // A chain such as 2, 3, 2 can deliver the full length with repeated bytes and matching
  // identifiers, so only a block number met twice gives the loop away.
  std::sort(met.begin(), met.end());
  if (std::adjacent_find(met.begin(), met.end()) != met.end()) {
    data.clear();
    RaiseCorruptBlocks(table_name);
  }
  if (done < size) RaiseTableError(MOVARI_ENDOFBLOB, std::string(table_name));
  return TBlobChainRead::kComplete;
}

void FreeBlobBlock(TBlobFileImage& file, TBlobBlock& block, int32_t number) {
  // The old head is linked into the block before the head moves, or the rest of the free chain
  // would be lost. With head 4, freeing block 7 gives 7 -> 4 and head 7. The raw header field is
  // used so that an empty chain ends in 0.
  block.SetNextBlock(static_cast<uint32_t>(static_cast<int32_t>(file.Header().FreeBlockHead)));
  file.SetFreeBlockHead(number);
}

// Only names the block and changes nothing. The caller needs the block itself before
// TakeAllocatedBlobBlock, which reads the next free block from it.
int32_t BlobBlockToAllocate(const TBlobFileImage& file) {
  return file.GetFreeBlockHead();
}

void TakeAllocatedBlobBlock(TBlobFileImage& file, TBlobBlock& block, int32_t number,
                            std::string_view table_name) {
  const int32_t head = file.Header().FreeBlockHead;
  if (head != 0 && number == head) {
    // The link must be read before Clear wipes it. A block that points to itself would stay the
    // head and be handed out again, so it raises like a pointer outside the file.
    const uint32_t next = block.GetNextBlock();
    if (!file.IsValidBlockPointer(next) || next == static_cast<uint32_t>(number)) {
      RaiseCorruptBlocks(table_name);
    }
    file.SetFreeBlockHead(static_cast<int32_t>(next));
  }
  block.Clear();
  // Clear resets the changed flag, so it is set again here to have the emptied block written.
  block.SetChanged(true);
}

// --- TBlobBuffer -------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TDataCursor* cursor, const TFieldDescriptor& field, uint32_t first_block,
                         uint32_t blob_id, int32_t record_number, uint8_t mode,
                         bool release_with_record)
    : Cursor(cursor),
      BlobID(blob_id),
      Field(field),
      FirstBlock(first_block),
      RecordNumber(record_number),
      Mode(mode),
      ReleaseWithRecord(release_with_record ? 1 : 0) {}

// A negative size counts as 0 and growth is filled with zeros. Modified is set only when the size
// really differs; shrinking also asks for the spare memory to be given back.
void TBlobBuffer::SetSize(int32_t size) {
  const size_t wanted = size > 0 ? static_cast<size_t>(size) : 0;
  if (wanted == Data.size()) return;
  Modified = true;
  const bool shrinking = wanted < Data.size();
  Data.resize(wanted, 0);
  if (shrinking) Data.shrink_to_fit();
}

// Data itself becomes the stored form, so a second call would compress it again; Decompress turns
// it back. The result is built in a separate vector and swapped in only once the engine call has
// returned.
void TBlobBuffer::Compress() {
  if (Field.Compression == 0 || Data.empty()) return;
  std::vector<uint8_t> out;
  Engine().CompressBuffer(Data.data(), Data.size(), Field.Compression, out);
  Data.swap(out);
}

void TBlobBuffer::Decompress() {
  if (Field.Compression == 0 || Data.empty()) return;
  std::vector<uint8_t> out;
  // The field's compression setting only decides whether to decompress; it is not passed on to the
  // engine as it is in Compress.
  Engine().DecompressBuffer(Data.data(), Data.size(), out);
  Data.swap(out);
}

}  // namespace kt7
