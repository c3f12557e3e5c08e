// The slabs a transaction's buffers come from once it outgrows its cache, and
// the process-wide store of free slabs they go back to between transactions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int64_t kDataOffset = test::kSizedUnitDataOffset;
using test::TFakeTable;
using test::TSizedUnitFile;
constexpr size_t kMostKeptBytes = 4 * (size_t{2} << 20);

// One table's file with its own registry, so that threads share nothing but
// the process's kept slabs.
struct TUnits {
  TUnits(uint32_t unit, int32_t limit) : unit_size(unit) {
    registry.SetFileFactory([](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
      return std::make_unique<TMemoryFile>(name);
    });
    file = std::make_unique<TSizedUnitFile>(&table, &registry, unit, limit);
    file->CreateFile();
    const std::string header(kDataOffset, 'H');
    file->Seek(0, 0);
    file->Write(header.data(), static_cast<int32_t>(header.size()));
    file->ResetCache();
  }

  // Unit n's image in round `round`: its number, then a fill of the round.
  std::string Image(uint32_t n, int round) const {
    std::string bytes(unit_size, static_cast<char>('a' + round % 26));
    std::memcpy(bytes.data(), &n, sizeof n);
    bytes.back() = static_cast<char>(n * 7 + round);
    return bytes;
  }

  // Appends or rewrites units 1..count inside a transaction, left open.
  void Write(uint32_t count, int round) {
    table.in_transaction = true;
    for (uint32_t n = 1; n <= count; ++n) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, false, 0, buffer));
      buffer->WriteData(Image(n, round).data());
      file->ReleaseBuffer(buffer);
    }
  }
  std::string Cached(uint32_t n) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file->GetBuffer(nullptr, 0, n, false, 0, buffer));
    std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
    file->ReleaseBuffer(buffer);
    return bytes;
  }
  std::string OnDisk(uint32_t n) {
    std::string bytes(unit_size, '\0');
    file->Seek(0, kDataOffset + (n - 1) * int64_t{unit_size});
    file->Read(bytes.data(), static_cast<int32_t>(unit_size), true);
    return bytes;
  }
  void Commit() {
    table.in_transaction = false;
    ASSERT_TRUE(file->WriteDirtyBuffers(false));
    file->TrimCache();
    committed = file->unit_count;
  }
  // Drops the transaction's units; the units it appended are gone again.
  void Rollback() {
    table.in_transaction = false;
    file->FreeAllBuffers();
    file->unit_count = committed;
  }

  uint32_t unit_size;
  int64_t committed = 0;
  TFileRegistry registry;
  TFakeTable table;
  std::unique_ptr<TSizedUnitFile> file;
};

// Long transactions on files of different unit sizes, one after another: the
// slabs one file gives back are laid out anew by the next, whatever its block
// size, and every unit stays apart and intact in the cache and on disk. A
// buffer pinned across a rollback keeps its slab alive while other files take
// and give kept slabs. The store stays within its bound throughout.
TEST(BufferedFileSlabTest, KeptSlabsServeTheNextFileOfAnyUnitSizeIntact) {
  struct Case {
    uint32_t unit;
    uint32_t units;
  };
  const Case cases[] = {{16, 6000}, {200, 3000}, {1000, 1500}, {16, 6000}, {4000, 600}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    TUnits units(c.unit, 8);
    // A rollback first, with one buffer still held.
    units.Write(c.units, round);
    TBuffer* held = nullptr;
    ASSERT_TRUE(units.file->GetBuffer(nullptr, 0, c.units / 2, false, 0, held));
    units.Rollback();
    {
      TUnits other(c.unit == 16 ? 200 : 16, 8);
      other.Write(3000, round + 1);
      for (uint32_t n = 1; n <= 3000; n += 11)
        ASSERT_EQ(other.Cached(n), other.Image(n, round + 1));
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held->Data()), c.unit),
              units.Image(c.units / 2, round));
    units.file->ReleaseBuffer(held);
    EXPECT_LE(TBufferedFile::KeptSlabBytes(), kMostKeptBytes);

    units.Write(c.units, round + 2);
    for (uint32_t n = 1; n <= c.units; n += 7)
      ASSERT_EQ(units.Cached(n), units.Image(n, round + 2));
    units.Commit();
    EXPECT_LE(units.file->BufferCount(), 8u);
    for (uint32_t n = 1; n <= c.units; n += 5)
      ASSERT_EQ(units.OnDisk(n), units.Image(n, round + 2));
    EXPECT_GT(TBufferedFile::KeptSlabBytes(), 0u);
    EXPECT_LE(TBufferedFile::KeptSlabBytes(), kMostKeptBytes);
    round += 3;
  }
}

// A transaction a little past its cache's limit takes no slab: the store
// keeps what it held while the transaction runs. One far past the limit
// takes from the store while it runs, and the slabs come back when the file
// lets its buffers go.
TEST(BufferedFileSlabTest, OnlyATransactionFarPastTheLimitTakesSlabs) {
  constexpr int32_t kLimit = 100;
  {
    TUnits warm(64, kLimit);
    warm.Write(20000, 0);
    warm.Commit();
  }
  const size_t kept = TBufferedFile::KeptSlabBytes();
  ASSERT_GT(kept, 0u);
  {
    TUnits units(64, kLimit);
    units.Write(kLimit + 200, 1);
    EXPECT_EQ(TBufferedFile::KeptSlabBytes(), kept);
    units.Commit();
    for (uint32_t n = 1; n <= kLimit + 200; n += 3) ASSERT_EQ(units.OnDisk(n), units.Image(n, 1));

    units.Write(kLimit + 2000, 2);
    EXPECT_LT(TBufferedFile::KeptSlabBytes(), kept);
    units.Commit();
    for (uint32_t n = 1; n <= kLimit + 2000; n += 3) ASSERT_EQ(units.OnDisk(n), units.Image(n, 2));
  }
  EXPECT_GE(TBufferedFile::KeptSlabBytes(), kept);
}

// Sessions on threads run long transactions on their own tables at once,
// taking and giving the shared kept slabs: no unit of one ever shows
// another's bytes.
TEST(BufferedFileSlabTest, ThreadsSharingKeptSlabsKeepTheirUnitsApart) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      TUnits units(static_cast<uint32_t>(16 + 48 * t), 8);
      for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
        const uint32_t count = 1500 + 500 * static_cast<uint32_t>((t + round) % 3);
        units.Write(count, round);
        for (uint32_t n = 1; n <= count && faults[t].empty(); ++n) {
          if (units.Cached(n) != units.Image(n, round))
            faults[t] = "cached unit " + std::to_string(n);
        }
        if (round % 2 == 0) {
          units.Commit();
          for (uint32_t n = 1; n <= count && faults[t].empty(); n += 3) {
            if (units.OnDisk(n) != units.Image(n, round))
              faults[t] = "unit on disk " + std::to_string(n);
          }
        } else {
          units.Rollback();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
  EXPECT_LE(TBufferedFile::KeptSlabBytes(), kMostKeptBytes);
}

}  // namespace
}  // namespace kt7
