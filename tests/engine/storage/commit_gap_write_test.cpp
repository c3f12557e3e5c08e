// A commit's write of its dirty units with short gaps between them covered
// from the image store: the same generated transactions, run on two folders
// at once, one writing every run apart and one covering gaps, leave the two
// folders' table files equal byte for byte after every commit and rollback,
// while the covering side makes fewer write calls. The index cache is small,
// so that the index file outgrows it and the store serves the gaps; a second
// run gives the caches room for the whole files, whose gaps the store serves
// too (their cached pages are decoded copies, never written as a gap).
// A durable commit through the write-ahead journal covers no gap: both
// sides' journals grow alike. Seeded: the seed is printed on a failure, KT7_GAP_WRITE_SEED runs it
// again and KT7_GAP_WRITE_STEPS sets the number of transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::ledger::kID;
using test::ledger::kMemo;
using test::ledger::kName;

// Write calls this process made so far (every write and pwrite counts).
int64_t WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value)
    if (name == "syscw:") return value;
  return -1;
}

// Restores the process's gap setting however the test ends.
struct GapGuard {
  size_t was = TBufferedFile::CoveredGapBytes();
  ~GapGuard() { TBufferedFile::SetCoveredGapBytes(was); }
};

class CommitGapWriteTest : public test::StorageFolderTest {
 protected:
  struct Side {
    fs::path folder;
    std::string path;
    TFileRegistry registry;
    std::unique_ptr<TDataDirectory> directory;
    TDataCursor* cursor = nullptr;
    size_t gap_bytes = 0;
    int64_t write_calls = 0;
  };

  void SetUp() override {
    MakeFolder("kt7gapwrite");
    Tune(engine_, session_);
    // A few index pages in the cache: the store holds the rest.
    engine_.MaxTableIndexBufferSize = cache_bytes_;
    engine_.MaxTableDataBufferSize = cache_bytes_;
    for (Side* side : {&apart_, &covered_}) {
      side->folder = folder_ / (side == &apart_ ? "apart" : "covered");
      fs::create_directory(side->folder);
      side->path = side->folder.string() + "/";
      std::replace(side->path.begin(), side->path.end(), '/', '\\');
      side->directory =
          std::make_unique<TDataDirectory>(&session_, side->path, "db", &side->registry);
      test::ledger::Create(side->directory.get());
      side->cursor = test::ledger::Open(side->directory.get());
    }
    apart_.gap_bytes = 0;
    covered_.gap_bytes = TBufferedFile::CoveredGapBytes();
  }

  void TearDown() override {
    for (Side* side : {&apart_, &covered_}) {
      if (side->cursor != nullptr) TDataCursor::Free(side->cursor);
      side->directory.reset();
    }
    StorageFolderTest::TearDown();
  }

  // Runs `step` on the side with its gap setting, counting its write calls.
  template <typename Step>
  void On(Side& side, Step step) {
    TBufferedFile::SetCoveredGapBytes(side.gap_bytes);
    const int64_t before = WriteCalls();
    step(side);
    side.write_calls += WriteCalls() - before;
  }

  static std::vector<uint8_t> Bytes(const fs::path& file) { return test::ReadAll(file); }

  void ExpectSameFiles(const std::string& when) {
    for (const char* name : {"Ledger.dat", "Ledger.idx", "Ledger.blb"}) {
      const std::vector<uint8_t> apart = Bytes(apart_.folder / name);
      const std::vector<uint8_t> covered = Bytes(covered_.folder / name);
      ASSERT_EQ(apart.size(), covered.size()) << name << ", " << when;
      size_t first_difference = 0;
      while (first_difference < apart.size() &&
             apart[first_difference] == covered[first_difference])
        ++first_difference;
      ASSERT_EQ(first_difference, apart.size())
          << name << " differs at byte " << first_difference << ", " << when;
    }
  }

  void RunGeneratedTransactions();

  int32_t cache_bytes_ = 4096;  // of each table file's cache
  bool durable_ = false;        // commits synced, through the write-ahead journal
  GapGuard guard_;
  // Headers carry the moment of their write.
  FixedClock clock_{EncodeDate(2025, 6, 2) + EncodeTime(9, 30, 0, 0)};
  Side apart_;
  Side covered_;
};

// Caches that hold the table's files whole.
class CommitGapWriteWholeCacheTest : public CommitGapWriteTest {
 protected:
  CommitGapWriteWholeCacheTest() { cache_bytes_ = 16 << 20; }
};

class CommitGapWriteDurableTest : public CommitGapWriteTest {
 protected:
  CommitGapWriteDurableTest() {
    cache_bytes_ = 16 << 20;
    durable_ = true;
  }
};

TEST_F(CommitGapWriteTest, CoveredGapsLeaveTheFilesAsSeparateWritesDoInFewerCalls) {
  RunGeneratedTransactions();
}

TEST_F(CommitGapWriteDurableTest, AWriteAheadCommitJournalsOnlyItsChangedUnits) {
  RunGeneratedTransactions();
}

TEST_F(CommitGapWriteWholeCacheTest, CoveredGapsOfFilesCachedWholeLeaveTheFilesAsSeparateWritesDo) {
  RunGeneratedTransactions();
  if (HasFailure()) return;
  TDataTable* table = covered_.cursor->Table();
  ASSERT_GT(table->IndexFile().GetUnitCount(), 8) << "too few index pages to have gaps";
  EXPECT_LE(table->IndexFile().GetUnitCount(), table->IndexFile().CacheLimit());
  EXPECT_LE(table->DataFile().GetUnitCount(), table->DataFile().CacheLimit());
}

void CommitGapWriteTest::RunGeneratedTransactions() {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_GAP_WRITE_SEED", std::random_device{}());
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_GAP_WRITE_STEPS", 150));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_GAP_WRITE_SEED", seed));
  ASSERT_GT(covered_.gap_bytes, 0u) << "gaps are covered by default";
  ExpectSameFiles("created");

  std::mt19937 random(seed);
  std::vector<int32_t> ids;  // the records both sides hold
  using test::ledger::Change;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("transaction " + std::to_string(step));
    // Each change sees the ones before it in the transaction.
    std::vector<Change> changes;
    std::vector<int32_t> after = ids;
    for (int i = 1 + static_cast<int>(random() % 12); i > 0; --i) {
      changes.push_back(test::ledger::DrawChange(random, after));
      test::ledger::FollowChange(changes.back(), after);
    }
    const bool rollback = random() % 8 == 0;
    for (Side* side : {&apart_, &covered_}) {
      On(*side, [&](Side& s) {
        s.directory->StartTransaction(false);
        for (const Change& change : changes) test::ledger::MakeChange(s.cursor, change);
        if (rollback)
          s.directory->RollbackTransaction(false);
        else
          s.directory->CommitTransaction(durable_, true, false);
      });
      if (HasFailure()) return;
    }
    if (!rollback) ids = after;
    ExpectSameFiles(rollback ? "after a rollback" : "after a commit");
    if (HasFailure()) return;
  }
  if (durable_) {
    // Gaps would be journalled bytes, not fewer calls.
    const fs::path journal = "Ledger.jnl";
    ASSERT_TRUE(fs::exists(covered_.folder / journal)) << "no write-ahead commit";
    EXPECT_GT(fs::file_size(covered_.folder / journal), 0u);
    EXPECT_EQ(fs::file_size(covered_.folder / journal), fs::file_size(apart_.folder / journal));
  } else {
    EXPECT_LT(covered_.write_calls, apart_.write_calls)
        << "no gap was covered: the test no longer shows anything";
  }
  test::ExpectIndexesSound(covered_.cursor, static_cast<int32_t>(ids.size()));
  covered_.cursor->Table()->ReadUnlock();
}

}  // namespace
}  // namespace kt7
