// BLOB block chains written, rewritten and freed through an in-memory block
// store (block counts at the block size edge, links, the LIFO free chain,
// damaged chains), and the open BLOB list's references and limit.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr uint32_t kBlock = 64;  // 46 data bytes a block
constexpr int kData = kBlock - kBlobBlockHeaderSize;

using test::CodeOf;

// The blocks of a BLOB file in memory; counts what is handed out and back.
class MemoryStore : public TBlobBlockStore {
 public:
  // Block numbers start at 1, which leaves 0 to mean no block, both at the ends of a chain and in
  // an empty free chain.
  MemoryStore() { image_.Header().NextBlockNumber = 1; }

  int32_t BlockCount() override { return image_.BlockCount(); }
  TBlobBlock& Fetch(uint32_t number, uint32_t /*read_ahead*/) override {
    // The block counts as held until Release, so a held() other than 0 after a call tells of one
    // not given back.
    ++held_;
    return *blocks_.at(number - 1);
  }
  TBlobBlock& Allocate(uint32_t& number) override {
    number = static_cast<uint32_t>(BlobBlockToAllocate(image_));
    // A number one past the last block means that the file grows: with five blocks, number 6 adds
    // a block and sets NextBlockNumber to 7. A smaller number is a freed block used again. Either
    // way the block has to exist before TakeAllocatedBlobBlock is given it.
    if (number == blocks_.size() + 1) {
      blocks_.push_back(std::make_unique<TBlobBlock>(kBlock));
      image_.Header().NextBlockNumber = static_cast<int32_t>(number + 1);
    }
    TakeAllocatedBlobBlock(image_, *blocks_[number - 1], static_cast<int32_t>(number), "T");
    ++held_;
    return *blocks_[number - 1];
  }
  void Free(TBlobBlock& block, uint32_t number) override {
    // held_ is left alone: a freed block must still be released by the code that fetched it.
    FreeBlobBlock(image_, block, static_cast<int32_t>(number));
  }
  void Release(TBlobBlock& /*block*/) override { --held_; }

  TBlobBlock& Block(uint32_t number) { return *blocks_.at(number - 1); }
  int32_t FreeHead() const { return image_.Header().FreeBlockHead; }
  int held() const { return held_; }

  std::vector<uint8_t> Read(uint32_t first, uint32_t id) {
    std::vector<uint8_t> data;
    // Reads through Block and not Fetch, so that checking the contents does not change the count
    // of held blocks.
    const TBlobBlockSource source = [this](uint32_t n, uint32_t) -> const TBlobBlock& {
      return Block(n);
    };
    EXPECT_EQ(ReadBlobChain(first, id, BlockCount(), source, data, "T"), TBlobChainRead::kComplete);
    return data;
  }

 private:
  TBlobFileImage image_;
  // Held by pointer, so references handed out stay valid when the vector grows while a chain is
  // being written.
  std::vector<std::unique_ptr<TBlobBlock>> blocks_;
  int held_ = 0;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  // Counts up from the seed and wraps from 255 to 0. A different seed for a rewrite lets old
  // contents left in a reused block show.
  std::iota(v.begin(), v.end(), seed);
  return v;
}

TEST(BlobChainWriteTest, BlockCountsAtTheBlockSizeEdge) {
  struct Case {
    size_t size;
    int32_t blocks;
  };
  // With 46 data bytes a block, the sizes 1, 46, 47, 138 and 139 need 1, 1, 2, 3 and 4 blocks.
  for (const Case c : {Case{1, 1}, Case{kData, 1}, Case{kData + 1, 2}, Case{3 * kData, 3},
                       Case{3 * kData + 1, 4}}) {
    SCOPED_TRACE(c.size);
    MemoryStore store;
    uint32_t first = 0;
    const std::vector<uint8_t> data = Bytes(c.size);
    WriteBlobChain(store, first, 0, 7, data, "T");
    EXPECT_EQ(store.BlockCount(), c.blocks);
    EXPECT_EQ(store.held(), 0);
    EXPECT_EQ(first, 1u);
    // The first block carries the length of the whole BLOB, and the blocks after it carry 0.
    EXPECT_EQ(store.Block(1).GetBlobLength(), c.size);
    EXPECT_EQ(store.Block(1).GetPrevBlock(), 0u);
    for (int32_t n = 1; n <= c.blocks; ++n) {
      EXPECT_EQ(store.Block(n).GetBlobID(), 7u);
      EXPECT_EQ(store.Block(n).GetNextBlock(), n < c.blocks ? static_cast<uint32_t>(n + 1) : 0u);
      if (n > 1) {
        EXPECT_EQ(store.Block(n).GetPrevBlock(), static_cast<uint32_t>(n - 1));
        EXPECT_EQ(store.Block(n).GetBlobLength(), 0u);
      }
    }
    EXPECT_EQ(store.Read(first, 7), data);
  }
}

TEST(BlobChainWriteTest, RewritesReuseTheChainAndFreeWhatIsLeft) {
  MemoryStore store;
  uint32_t first = 0;
  WriteBlobChain(store, first, 0, 1, Bytes(4 * kData), "T");  // blocks 1..4
  ASSERT_EQ(store.BlockCount(), 4);

  // Shorter: blocks 1 and 2 reused, 3 and 4 freed (4 freed last: the head).
  const std::vector<uint8_t> shorter = Bytes(2 * kData, 9);
  // The first number is the ID the old chain must carry to be reused, the second the ID that the
  // new contents get.
  WriteBlobChain(store, first, 1, 2, shorter, "T");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(store.Read(first, 2), shorter);
  EXPECT_EQ(store.Block(2).GetNextBlock(), 0u);
  EXPECT_EQ(store.FreeHead(), 4);
  EXPECT_EQ(store.Block(4).GetNextBlock(), 3u);
  EXPECT_EQ(store.Block(3).GetBlobID(), 0u);  // a freed block names no BLOB

  // Longer: the free blocks come back last in first out, then the file grows.
  const std::vector<uint8_t> longer = Bytes(5 * kData, 3);
  WriteBlobChain(store, first, 2, 3, longer, "T");
  // The chain now runs 1, 2, 4, 3, 5: two blocks kept, both free ones and a new one.
  EXPECT_EQ(store.Read(first, 3), longer);
  EXPECT_EQ(store.Block(2).GetNextBlock(), 4u);
  EXPECT_EQ(store.Block(4).GetNextBlock(), 3u);
  EXPECT_EQ(store.Block(3).GetNextBlock(), 5u);
  EXPECT_EQ(store.BlockCount(), 5);
  EXPECT_EQ(store.FreeHead(), 0);

  // A chain rewritten meanwhile by someone else is left to its owner.
  uint32_t stale = first;
  // Block 1 carries ID 3 and not 99, so a new chain is begun. Nothing is free, so it starts at
  // block 6, behind the five in use.
  WriteBlobChain(store, stale, 99, 4, Bytes(10), "T");
  EXPECT_EQ(stale, 6u);
  EXPECT_EQ(store.Read(first, 3), longer);
  EXPECT_EQ(store.held(), 0);
}

TEST(BlobChainWriteTest, FreedChainIsReusedLastInFirstOut) {
  MemoryStore store;
  uint32_t a = 0;
  uint32_t b = 0;
  WriteBlobChain(store, a, 0, 1, Bytes(3 * kData), "T");  // 1, 2, 3
  WriteBlobChain(store, b, 0, 2, Bytes(kData), "T");      // 4
  // Blocks are freed in chain order and each becomes the head, so the free chain runs 3, 2, 1, and
  // 4, 3, 2, 1 once b is freed. The write for c then takes 4 and 3, which leaves 2 at the head.
  FreeBlobChain(store, a, 1, "T");
  EXPECT_EQ(store.FreeHead(), 3);
  FreeBlobChain(store, b, 2, "T");
  EXPECT_EQ(store.FreeHead(), 4);
  uint32_t c = 0;
  WriteBlobChain(store, c, 0, 3, Bytes(2 * kData), "T");
  EXPECT_EQ(c, 4u);
  EXPECT_EQ(store.Block(4).GetNextBlock(), 3u);
  EXPECT_EQ(store.FreeHead(), 2);
  EXPECT_EQ(store.BlockCount(), 4);
  // A reference whose first block now belongs to another BLOB frees nothing.
  FreeBlobChain(store, a, 1, "T");
  EXPECT_EQ(store.FreeHead(), 2);
  EXPECT_EQ(store.held(), 0);
}

TEST(BlobChainWriteTest, DamagedChainsRaiseAndNeverLoop) {
  {
    MemoryStore store;
    uint32_t first = 0;
    WriteBlobChain(store, first, 0, 1, Bytes(2 * kData), "T");
    store.Block(2).SetNextBlock(40);  // outside the file
    EXPECT_EQ(CodeOf([&] { FreeBlobChain(store, first, 1, "T"); }), MOVARI_MEMOCORRUPT);
    EXPECT_EQ(store.held(), 0);
  }
  {
    MemoryStore store;
    uint32_t first = 0;
    WriteBlobChain(store, first, 0, 1, Bytes(3 * kData), "T");
    store.Block(3).SetNextBlock(1);  // a loop back to the start
    uint32_t again = first;
    // Six blocks of data outlast the chain's three, so the write has to follow block 3's link back
    // to block 1, which it has already reused.
    EXPECT_EQ(CodeOf([&] { WriteBlobChain(store, again, 1, 2, Bytes(6 * kData), "T"); }),
              MOVARI_MEMOCORRUPT);
  }
  {
    MemoryStore store;
    uint32_t first = 0;
    WriteBlobChain(store, first, 0, 1, Bytes(3 * kData), "T");
    store.Block(3).SetNextBlock(2);
    EXPECT_EQ(CodeOf([&] { FreeBlobChain(store, first, 1, "T"); }), MOVARI_MEMOCORRUPT);
    uint32_t outside = 9;
    // A first block past the end of the file raises, unlike a mere ID mismatch, which starts a new
    // chain.
    EXPECT_EQ(CodeOf([&] { WriteBlobChain(store, outside, 0, 5, Bytes(1), "T"); }),
              MOVARI_MEMOCORRUPT);
  }
}

TEST(OpenBlobListTest, ReferencesAreNegativeUniqueAndNotReused) {
  TFieldDescriptor field{};
  field.DataType = kFieldBlob;
  TOpenBlobList list;
  std::vector<int32_t> refs;
  for (int i = 0; i < kMaxOpenBlobs; ++i) {
    ASSERT_FALSE(list.Full());
    refs.push_back(list.Add(std::make_unique<TBlobBuffer>(nullptr, field, 0, 0, 1, 2, false)));
    EXPECT_LT(refs.back(), 0);
  }
  EXPECT_TRUE(list.Full());
  EXPECT_EQ(list.Find(refs[5]), list.Entries()[5].buffer.get());
  EXPECT_EQ(list.IndexOf(list.Find(refs[5])), 5);
  // This makes room for one more BLOB but does not give the reference back: a stale one must not
  // lead to the BLOB added next.
  list.Remove(refs[5]);
  EXPECT_EQ(list.Find(refs[5]), nullptr);
  EXPECT_EQ(list.Find(7), nullptr);  // a first block is no reference
  const int32_t next = list.Add(std::make_unique<TBlobBuffer>(nullptr, field, 0, 0, 1, 2, false));
  EXPECT_NE(next, refs[5]);
  EXPECT_EQ(list.Count(), static_cast<size_t>(kMaxOpenBlobs));
}

}  // namespace
}  // namespace kt7
