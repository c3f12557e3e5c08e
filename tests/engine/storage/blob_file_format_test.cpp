// BLOB file format: header and block images byte for byte, refusals of
// damaged headers and blocks, block transfers, reading whole chains (and
// refusing damaged ones), the free block chain, open-BLOB buffers, and blocks
// moving through the buffer cache (enciphered in an encrypted table).
#include "engine/storage/blob_file_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// The header check compares this digest with the one it is given, so it must be the same value in
// InitNewFile and DecodeHeader; the foreign digest case differs from it by a single bit.
const TMD5Digest kEngineDigest = MD5DigestOfString("KT7 test engine");
// A small block keeps the chains short enough to follow by hand.
constexpr uint32_t kBlock = 64;
// 18 bytes of each block hold its links, byte count, BLOB ID and BLOB length (4 + 4 + 2 + 4 + 4),
// which leaves 64 - 18 = 46 for data.
constexpr int kCapacity = kBlock - 18;

using test::CodeOf;

// Copies the header straight from memory, so the offsets checked against it are those of the
// struct itself.
std::vector<uint8_t> HeaderBytes(const TBlobFileImage& file) {
  const auto* p = reinterpret_cast<const uint8_t*>(&file.Header());
  return {p, p + kTableHeaderSize};
}

// --- Images -------------------------------------------------------------------------

TEST(BlobFileFormatTest, HeaderAndBlockHaveTheirGoldenLayout) {
  TBlobFileImage file;
  file.InitNewFile(kEngineDigest);
  // Blocks 1 to 7 exist, and 8 is the number the next new block gets. The free head 5 therefore
  // names a block the file has.
  file.Header().NextBlockNumber = 8;
  file.SetFreeBlockHead(5);
  ASSERT_TRUE(file.PrepareHeaderWrite(false));
  const std::vector<uint8_t> h = HeaderBytes(file);
  EXPECT_EQ(h[8], 6);
  EXPECT_EQ(ReadLE<int32_t>(&h[25]), 5);
  EXPECT_EQ(ReadLE<int32_t>(&h[29]), 8);
  EXPECT_EQ(h[33], 1);
  // Block numbers start at 1: block 1 lies at 512, and block 3 two blocks further on, at 512 + 2 *
  // 512 = 1536.
  EXPECT_EQ(BlobBlockOffset(1, 512), 512);
  EXPECT_EQ(BlobBlockOffset(3, 512), 1536);

  TBlobBlock block(kBlock);
  block.SetPrevBlock(0x11223344);
  block.SetNextBlock(7);
  block.SetBlobID(0xABCD);
  block.SetBlobLength(100);
  const uint8_t data[] = {1, 2, 3};
  block.WriteBytes(0, 3, data, "T");
  // The filler is not zero, so a checked field that SaveImage failed to write would read back as
  // 0xEE bytes and not pass for an empty one.
  std::vector<uint8_t> image(kBlock, 0xEE);
  block.SaveImage(image);
  EXPECT_EQ(ReadLE<uint32_t>(&image[0]), 0x11223344u);
  EXPECT_EQ(ReadLE<uint32_t>(&image[4]), 7u);
  // The byte count was never set directly; it follows from the three bytes written at offset 0.
  EXPECT_EQ(ReadLE<uint16_t>(&image[8]), 3);
  EXPECT_EQ(ReadLE<uint32_t>(&image[10]), 0xABCDu);
  EXPECT_EQ(ReadLE<uint32_t>(&image[14]), 100u);
  EXPECT_EQ(image[18 + 2], 3);
  // Saving the image clears the changed mark that writing bytes sets.
  EXPECT_FALSE(block.Changed());

  TBlobBlock read(kBlock);
  read.LoadImage(image, "T");
  EXPECT_EQ(read.GetNextBlock(), 7u);
  EXPECT_EQ(read.GetBytesUsed(), 3);
  EXPECT_EQ(read.GetBlobLength(), 100u);
}

TEST(BlobFileFormatTest, OpenRefusesDamagedHeaders) {
  TBlobFileImage file;
  file.InitNewFile(kEngineDigest);
  file.Header().NextBlockNumber = 8;
  // Each row damages one field. With NextBlockNumber 8 the last block is 7, so a free head of 8 is
  // the first value out of range. An older version number has an error code of its own, while a
  // newer one is reported as a bad signature.
  struct Case {
    const char* what;
    std::function<void(TBlobFileHeader&)> damage;
    uint16_t code;
  } cases[] = {
      {"sound", [](auto&) {}, 0},
      {"version 5", [](auto& h) { h.Version = 5; }, MOVARI_OLDVERSION},
      {"version 9", [](auto& h) { h.Version = 9; }, MOVARI_BADSIGNATURE},
      {"foreign digest", [](auto& h) { h.SignatureDigest[15] ^= 1; }, MOVARI_BADSIGNATURE},
      {"next block 0", [](auto& h) { h.NextBlockNumber = 0; }, MOVARI_HEADERCORRUPT},
      {"more blocks than any file holds", [](auto& h) { h.NextBlockNumber = 0x7FFFFFFF; },
       MOVARI_HEADERCORRUPT},
      {"free head past the blocks", [](auto& h) { h.FreeBlockHead = 8; }, MOVARI_HEADERCORRUPT},
      {"negative free head", [](auto& h) { h.FreeBlockHead = -2; }, MOVARI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    // Damage goes to a copy, so no case carries over into the next. The sound row shows that the
    // base header passes, and that each refusal comes from its own damage.
    TBlobFileHeader h = file.Header();
    c.damage(h);
    TBlobFileImage read;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(CodeOf([&] {
                read.DecodeHeader(std::span<const uint8_t>(bytes, 512), kEngineDigest, 64, "T");
              }),
              c.code)
        << c.what;
  }

  // The header check and emptying.
  file.Header().FreeBlockHead = 9;
  // Head 9 lies beyond the last block, 7. Emptying the file must bring the head and the block
  // count back into agreement, or the second check would refuse too.
  EXPECT_EQ(CodeOf([&] { file.CheckHeader("T"); }), MOVARI_HEADERCORRUPT);
  file.EmptyFile();
  EXPECT_EQ(CodeOf([&] { file.CheckHeader("T"); }), 0);
  // With no blocks at all, 1 is the number the first block will get and not a block that exists,
  // which is why it is still no valid pointer below.
  EXPECT_EQ(file.GetFreeBlockHead(), 1);
  EXPECT_EQ(file.BlockCount(), 0);
  // 0 is valid as a pointer because it ends a chain.
  EXPECT_TRUE(file.IsValidBlockPointer(0));
  EXPECT_FALSE(file.IsValidBlockPointer(1));
}

TEST(BlobFileFormatTest, BlockTransfersStayInsideTheBlock) {
  TBlobBlock block(kBlock);
  std::vector<uint8_t> bytes(kCapacity + 1, 9);
  // The buffer really holds 47 bytes, so the request is wrong only in being one more than the 46
  // that fit.
  EXPECT_EQ(CodeOf([&] { block.WriteBytes(0, kCapacity + 1, bytes.data(), "T"); }),
            MOVARI_INVALIDBLOBLEN);
  // Offset and length are judged together: 41 bytes would fit alone, but from offset 10 they end
  // at 51, past 46.
  EXPECT_EQ(CodeOf([&] { block.WriteBytes(10, kCapacity - 5, bytes.data(), "T"); }),
            MOVARI_INVALIDBLOBLEN);
  // The bytes used run from the start of the block to the end of the write, 6 + 10 = 16, with the
  // unwritten gap counted in.
  EXPECT_EQ(block.WriteBytes(6, 10, bytes.data(), "T"), 10);
  EXPECT_EQ(block.GetBytesUsed(), 16);
  EXPECT_TRUE(block.Changed());

  std::vector<uint8_t> out(kCapacity + 1, 0);
  EXPECT_EQ(CodeOf([&] { block.ReadBytes(0, kCapacity + 1, out.data(), "T"); }),
            MOVARI_INVALIDBLOBLEN);
  EXPECT_EQ(block.ReadBytes(0, kCapacity, out.data(), "T"), 16);  // only the bytes used
  // A read that starts inside the data is cut at its end: 16 - 12 = 4 bytes. It is an error only
  // when the request itself leaves the block.
  EXPECT_EQ(block.ReadBytes(12, 10, out.data(), "T"), 4);
  EXPECT_EQ(block.ReadBytes(16, 10, out.data(), "T"), 0);
  EXPECT_EQ(block.ReadBytes(40, 10, out.data(), "T"), 0);  // never past the data

  std::vector<uint8_t> image(kBlock);
  block.SaveImage(image);
  // Overwrites the byte count in the image with 47, one more than a block can hold. A count taken
  // on trust would send later reads past the block.
  WriteLE<uint16_t>(&image[8], kCapacity + 1);
  TBlobBlock read(kBlock);
  EXPECT_EQ(CodeOf([&] { read.LoadImage(image, "T"); }), MOVARI_MEMOCORRUPT);
  // A refused image leaves the block empty, so the bad count does not stay behind.
  EXPECT_EQ(read.GetBytesUsed(), 0);
  image.resize(kBlock - 1);
  EXPECT_EQ(CodeOf([&] { read.LoadImage(image, "T"); }), MOVARI_MEMOCORRUPT);
}

// --- Chains ---------------------------------------------------------------------------

// A BLOB file in memory: blocks by number.
class BlobChainTest : public ::testing::Test {
 public:
  // Writes the bytes as a chain from `first` on consecutive blocks.
  void Store(uint32_t first, uint32_t id, const std::vector<uint8_t>& bytes) {
    // The loop body runs at least once, so an empty value still takes one block. Storing 47 bytes
    // from block 2 puts 46 in block 2, linked to 3, and the last one in block 3, linked to 0.
    size_t done = 0;
    uint32_t n = first;
    uint32_t prev = 0;
    do {
      TBlobBlock& block = Block(n);
      const int chunk = static_cast<int>(std::min<size_t>(kCapacity, bytes.size() - done));
      block.WriteBytes(0, chunk, bytes.data() + done, "T");
      block.SetBlobID(id);
      block.SetPrevBlock(prev);
      // Only the first block carries the length of the whole BLOB; the later ones hold 0.
      block.SetBlobLength(n == first ? static_cast<uint32_t>(bytes.size()) : 0);
      done += chunk;
      // Must come after done has moved on, since it asks whether bytes are left beyond this block.
      block.SetNextBlock(done < bytes.size() ? n + 1 : 0);
      prev = n++;
    } while (done < bytes.size());
    // n is now one past the last block written. The maximum keeps the count from shrinking when a
    // later call stores at lower numbers.
    count_ = std::max<int32_t>(count_, static_cast<int32_t>(n - 1));
  }
  // Makes a block on first use, so that a test can fetch any block by number to fill, inspect or
  // damage it.
  TBlobBlock& Block(uint32_t n) {
    auto it = blocks_.find(n);
    if (it == blocks_.end()) it = blocks_.emplace(n, std::make_unique<TBlobBlock>(kBlock)).first;
    return *it->second;
  }
  TBlobChainRead Read(uint32_t first, uint32_t id, std::vector<uint8_t>& out) {
    // The reader gets its blocks only through the callback, which also notes how many blocks were
    // asked for ahead. It looks them up with at(), so fetching a block that was never stored
    // throws instead of creating an empty one.
    return ReadBlobChain(
        first, id, count_,
        [this](uint32_t n, uint32_t ahead) -> const TBlobBlock& {
          aheads_.push_back(ahead);
          return *blocks_.at(n);
        },
        out, "T");
  }
  // The pattern repeats only every 256 bytes, so neighbouring 46-byte blocks differ and a block
  // read twice or out of order would show.
  static std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
  }

  std::map<uint32_t, std::unique_ptr<TBlobBlock>> blocks_;
  // The read-ahead figure of each fetch, in order, over all reads since it was last cleared.
  std::vector<uint32_t> aheads_;
  // The highest block number stored, given to the reader as the end of the file.
  int32_t count_ = 0;
};

TEST_F(BlobChainTest, ChainsOfOneBlockAndMoreReadBack) {
  Store(1, 5, Bytes(kCapacity));       // exactly one block
  Store(2, 6, Bytes(kCapacity + 1));   // one byte more: two blocks
  Store(4, 7, Bytes(10 * kCapacity));  // ten blocks
  EXPECT_EQ(Block(1).GetNextBlock(), 0u);
  EXPECT_EQ(Block(2).GetNextBlock(), 3u);
  EXPECT_EQ(Block(3).GetBytesUsed(), 1);

  std::vector<uint8_t> out;
  EXPECT_EQ(Read(1, 5, out), TBlobChainRead::kComplete);
  EXPECT_EQ(out, Bytes(kCapacity));
  EXPECT_EQ(Read(2, 6, out), TBlobChainRead::kComplete);
  EXPECT_EQ(out, Bytes(kCapacity + 1));
  aheads_.clear();
  EXPECT_EQ(Read(4, 7, out), TBlobChainRead::kComplete);
  EXPECT_EQ(out, Bytes(10 * kCapacity));
  // The length is known only once the first block is read, so that fetch asks for one block. 460
  // bytes then need 10 blocks, of which 9 remain.
  EXPECT_EQ(aheads_.front(), 1u);
  EXPECT_EQ(aheads_[1], 9u);  // the blocks still needed
  // First block 0 stands for a BLOB without blocks: the read is complete and empty, and nothing is
  // fetched.
  EXPECT_EQ(Read(0, 1, out), TBlobChainRead::kComplete);
  EXPECT_TRUE(out.empty());
}

TEST_F(BlobChainTest, RewrittenBlobIsReportedAsChanged) {
  Store(1, 5, Bytes(3 * kCapacity));
  std::vector<uint8_t> out;
  // The chain is sound but carries ID 5, not the 4 asked for. That is reported as a result and not
  // raised as damage.
  EXPECT_EQ(Read(1, 4, out), TBlobChainRead::kChanged);  // the first block
  // The first two blocks still match, so the change shows only after part of the value was read;
  // that part must not be handed out.
  Block(3).SetBlobID(8);
  EXPECT_EQ(Read(1, 5, out), TBlobChainRead::kChanged);  // a later block
  EXPECT_TRUE(out.empty());
}

TEST_F(BlobChainTest, DamagedChainsRaiseInsteadOfLooping) {
  // Links or lengths that the file cannot hold count as corruption. Chains that stay within the
  // file but deliver too little are an early end: cutting after block 2 gives 92 of the 181 bytes.
  struct Case {
    const char* what;
    std::function<void(BlobChainTest&)> damage;
    uint32_t first;
    uint16_t code;
  } cases[] = {
      {"first block past the file", [](auto&) {}, 9, MOVARI_MEMOCORRUPT},
      {"next block past the file", [](auto& t) { t.Block(2).SetNextBlock(9); }, 1,
       MOVARI_MEMOCORRUPT},
      {"chain loops back", [](auto& t) { t.Block(3).SetNextBlock(1); }, 1, MOVARI_MEMOCORRUPT},
      {"length beyond what the file holds", [](auto& t) { t.Block(1).SetBlobLength(1000000); }, 1,
       MOVARI_MEMOCORRUPT},
      {"chain ends early", [](auto& t) { t.Block(2).SetNextBlock(0); }, 1, MOVARI_ENDOFBLOB},
      {"block shorter than the length says", [](auto& t) { t.Block(2).SetBytesUsed(5); }, 1,
       MOVARI_ENDOFBLOB},
  };
  for (const Case& c : cases) {
    // The damage stays in the blocks, so each case starts anew. The count is reset as well,
    // because Store only ever raises it.
    blocks_.clear();
    count_ = 0;
    // 4 * 46 - 3 = 181 bytes fill blocks 1 to 4, the last with 43.
    Store(1, 5, Bytes(4 * kCapacity - 3));
    c.damage(*this);
    std::vector<uint8_t> out;
    EXPECT_EQ(CodeOf([&] { Read(c.first, 5, out); }), c.code) << c.what;
  }
}

TEST(BlobFileFormatTest, FreeBlocksAreReusedLastInFirstOut) {
  TBlobFileImage file;
  file.InitNewFile(kEngineDigest);
  file.Header().NextBlockNumber = 10;
  TBlobBlock two(kBlock), six(kBlock);
  six.SetBlobID(3);
  // A freed block is linked to the previous head and becomes the head itself, which gives 6, then
  // 2, then 0.
  FreeBlobBlock(file, two, 2);
  FreeBlobBlock(file, six, 6);
  EXPECT_EQ(file.GetFreeBlockHead(), 6);
  EXPECT_EQ(six.GetNextBlock(), 2u);
  EXPECT_EQ(two.GetNextBlock(), 0u);

  // This only names the block. Taking it is a separate step that needs the block's own content,
  // since the link stored there becomes the new head.
  ASSERT_EQ(BlobBlockToAllocate(file), 6);
  TakeAllocatedBlobBlock(file, six, 6, "T");
  EXPECT_EQ(file.GetFreeBlockHead(), 2);
  EXPECT_EQ(six.GetBlobID(), 0u);  // cleared for its new BLOB
  EXPECT_TRUE(six.Changed());

  // Taking this block would make it the head again, and it would be given out twice.
  two.SetNextBlock(2);  // back to itself
  EXPECT_EQ(CodeOf([&] { TakeAllocatedBlobBlock(file, two, 2, "T"); }), MOVARI_MEMOCORRUPT);
  // 10 is the number of the next new block, so it is the first link that points past the file.
  two.SetNextBlock(10);
  EXPECT_EQ(CodeOf([&] { TakeAllocatedBlobBlock(file, two, 2, "T"); }), MOVARI_MEMOCORRUPT);
  two.SetNextBlock(0);
  TakeAllocatedBlobBlock(file, two, 2, "T");
  // The free list is empty, so allocation turns to a new block at the end of the file.
  EXPECT_EQ(BlobBlockToAllocate(file), 10);
}

// --- Open-BLOB buffers ------------------------------------------------------------------

TEST(BlobFileFormatTest, BlobBufferSizesOpensAndCompression) {
  TFieldDescriptor memo{};
  memo.DataType = kFieldBlob;
  memo.SubType = kSubTypeMemo;
  memo.Compression = 6;
  TBlobBuffer buffer(nullptr, memo, 0, 17, 3, kBlobOpenReadWrite, true);
  EXPECT_EQ(buffer.BlobID, 17u);
  EXPECT_EQ(buffer.ReleaseWithRecord, 1);
  EXPECT_NE(buffer.Id(), 0u);

  // Growing fills the new bytes with zeros and marks the buffer as modified; a negative size is
  // taken as 0.
  buffer.SetSize(110);
  EXPECT_TRUE(buffer.Modified);
  EXPECT_EQ(buffer.Size(), 110);
  EXPECT_EQ(buffer.Data[109], 0);
  buffer.SetSize(-4);
  EXPECT_EQ(buffer.Size(), 0);

  buffer.AddOpen();
  buffer.DropOpen();
  buffer.DropOpen();
  EXPECT_EQ(buffer.OpenCount, 0);  // never below 0

  // One repeated character, so that compression is sure to make it shorter.
  const std::string text(2000, 'x');
  buffer.Data.assign(text.begin(), text.end());
  // The read copy is taken from the plain bytes, and after compressing and decompressing it must
  // still equal the data.
  buffer.SaveReadCopy();
  buffer.Compress();
  EXPECT_LT(buffer.Size(), 2000);  // the stored length is the compressed one
  buffer.Decompress();
  EXPECT_EQ(std::string(buffer.Data.begin(), buffer.Data.end()), text);
  EXPECT_EQ(buffer.ReadCopy, buffer.Data);

  // With compression 0 Compress leaves the data as it is. A new buffer is made to take up the
  // changed descriptor.
  memo.Compression = 0;
  TBlobBuffer plain(nullptr, memo, 0, 1, 1, kBlobOpenRead, false);
  plain.Data = {1, 2, 3};
  plain.Compress();
  EXPECT_EQ(plain.Data, (std::vector<uint8_t>{1, 2, 3}));
}

// --- Blocks through the buffer cache ----------------------------------------------------------

class TTestTable : public TBufferedFileOwner {
 public:
  // Fixed answers for what the cache asks of its table: no transaction is open, nothing counts as
  // written, and no change is found on a miss.
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return false; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }
};

// A BLOB file of 100-byte blocks reduced to what the cache asks of it.
class TTestBlobFile : public test::TFakeUnitFile {
 public:
  // Chosen not to be a multiple of 8, so that a block ends in bytes the cipher does not cover.
  static constexpr uint32_t kSize = 100;
  TTestBlobFile(TTestTable* table, TFileRegistry* registry, TTableCipher* cipher)
      : TFakeUnitFile(table, registry, "Memory\\Jobs.blb"), cipher_(cipher) {}
  // The cipher goes to the block buffer, so the cached block is plain while its image in the file
  // is enciphered.
  std::unique_ptr<TBuffer> CreateBuffer() override {
    return std::make_unique<TBlock>(*this, cipher_);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_MEMOCORRUPT, "Jobs"); }
  uint32_t GetUnitSize() override { return kSize; }
  uint32_t GetBufferSize() override { return kSize - 18; }
  int64_t GetDataOffset() override { return kBlobDataOffset; }
  int32_t GetMaxBufferCount() override { return 4; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 32; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }

 private:
  // Not owned: the cipher must outlive the file, so the test declares it first.
  TTableCipher* cipher_;
};

TEST(BlobBlockCacheTest, EncipheredBlocksLeaveTheirLastBytesPlain) {
  TFileRegistry registry;
  TTestTable owner;
  TDigestCipher cipher(MD5DigestOfString("secret"));
  TTestBlobFile file(&owner, &registry, &cipher);
  file.CreateFile();
  file.ResetCache();

  std::vector<uint8_t> bytes(82);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, buffer));
  TBlobBlock& block = static_cast<TBlock*>(buffer)->Block();
  block.SetBlobID(12);
  block.SetBlobLength(82);
  block.WriteBytes(0, 82, bytes.data(), "Jobs");
  // The change was made on the block itself, and the buffer around it must notice, or the write
  // below would pass it over.
  EXPECT_TRUE(buffer->Dirty());
  file.ReleaseBuffer(buffer);
  ASSERT_TRUE(file.WriteDirtyBuffers(false));

  // 100 bytes: twelve whole 8-byte blocks are enciphered, the last 4 stay plain.
  std::vector<uint8_t> disk(100);
  ReadFileImage(file, BlobBlockOffset(1, 100), disk);
  // The 96 enciphered bytes include the 18 of the block's own fields, which leaves 96 - 18 = 78
  // data bytes enciphered and the last 82 - 78 = 4 plain.
  EXPECT_NE(0, std::memcmp(disk.data() + 18, bytes.data(), 78));
  EXPECT_EQ(0, std::memcmp(disk.data() + 96, bytes.data() + 78, 4));

  // Drops the cached block, so that the next request has to read it from the file and decipher it.
  file.FreeAllBuffers();
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, buffer));
  const TBlobBlock& read = static_cast<TBlock*>(buffer)->Block();
  EXPECT_EQ(read.GetBlobID(), 12u);
  EXPECT_EQ(read.GetBytesUsed(), 82);
  EXPECT_EQ(0, std::memcmp(read.Data().data(), bytes.data(), 82));
  // Released only after the last use of read, which refers into the buffer.
  file.ReleaseBuffer(buffer);
}

}  // namespace
}  // namespace kt7
