// A commit's write taken straight from the image store's slots: the same
// generated transactions, run on three folders at once, leave the table files
// equal byte for byte after every commit and rollback. One folder keeps no
// image store (every run is copied into the write area), one keeps the
// default store (runs go from the store's slots), one keeps a store of a few
// slots (runs that wrap around its end or outgrow it are copied, the rest go
// from the slots). On the two folders with a store, some commits meet a
// failing write and are committed again: a run that failed must stay dirty
// and its units must not be kept as the file's images.
// A forked writer killed at a drawn write of its commit leaves every unit
// of the data and index files as it was before the commit or as it is after.
// Seeded: the seed is printed on a failure, KT7_STORE_WRITE_SEED runs it
// again and KT7_STORE_WRITE_STEPS sets the number of transactions.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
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

const char* const kTableFiles[] = {"Ledger.dat", "Ledger.idx", "Ledger.blb"};

// Writes to table files still allowed before one fails (or the process
// dies); negative: none fails.
std::atomic<int64_t> g_writes_left{-1};
std::atomic<bool> g_kill_instead{false};

// A table file whose write fails (EIO, nothing written) or kills the
// process when the countdown above runs out.
class CountdownFile : public TPhysicalFile {
 public:
  using TPhysicalFile::TPhysicalFile;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    if (count > 0 && g_writes_left.load() >= 0 && g_writes_left.fetch_sub(1) == 0) {
      if (g_kill_instead) raise(SIGKILL);
      errno = EIO;
      return -1;
    }
    return TPhysicalFile::Write(handle, buffer, count);
  }
};

std::unique_ptr<TBaseFile> MakeCountdownFile(std::string_view name, bool in_memory) {
  if (in_memory) return std::make_unique<TMemoryFile>(name);
  if (name.ends_with(".dat") || name.ends_with(".idx") || name.ends_with(".blb"))
    return std::make_unique<CountdownFile>(name);
  return std::make_unique<TPhysicalFile>(name);
}

// Restores the process's store bounds however the test ends.
struct BoundsGuard {
  ~BoundsGuard() {
    TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                               TUnitImageStore::kDefaultProcessBound);
    g_writes_left = -1;
    g_kill_instead = false;
  }
};

uint32_t SeedFromEnvironment() {
  return testsupport::SeedFromEnvironment("KT7_STORE_WRITE_SEED", std::random_device{}());
}

using test::ledger::Change;
using test::ledger::DrawChange;
using test::ledger::MakeChange;

// Up to a dozen changes, each seeing the ones before it; `ids` becomes the
// records held after them.
std::vector<Change> DrawTransaction(std::mt19937& random, std::vector<int32_t>& ids) {
  std::vector<Change> changes;
  for (int i = 1 + static_cast<int>(random() % 12); i > 0; --i) {
    changes.push_back(DrawChange(random, ids));
    test::ledger::FollowChange(changes.back(), ids);
  }
  return changes;
}

class CommitStoreWriteTest : public test::StorageFolderTest {
 protected:
  struct Side {
    Side(const char* name, size_t store_bound, bool failing)
        : name(name), store_bound(store_bound), failing(failing) {}
    const char* name;
    size_t store_bound;  // bytes per image store
    bool failing;        // its table files fail a write when told
    fs::path folder;
    std::string path;
    TFileRegistry registry;
    std::unique_ptr<TDataDirectory> directory;
    TDataCursor* cursor = nullptr;
  };

  void SetUp() override {
    MakeFolder("kt7storewrite");
    Tune(engine_, session_);
    engine_.MaxTableIndexBufferSize = cache_bytes_;
    engine_.MaxTableDataBufferSize = cache_bytes_;
    // Six 1 KB index pages: most of a commit's runs fit, some wrap.
    const size_t few_slots = 6 * (1024 + 8);
    sides_[0] = std::make_unique<Side>("copied", 0, false);
    sides_[1] = std::make_unique<Side>("from the store", TUnitImageStore::kDefaultBound, true);
    sides_[2] = std::make_unique<Side>("from a small store", few_slots, true);
    for (auto& side : sides_) {
      side->folder = folder_ / side->name;
      fs::create_directory(side->folder);
      side->path = side->folder.string() + "/";
      std::replace(side->path.begin(), side->path.end(), '/', '\\');
      if (side->failing) side->registry.SetFileFactory(MakeCountdownFile);
      side->directory =
          std::make_unique<TDataDirectory>(&session_, side->path, "db", &side->registry);
      On(*side, [&] {
        test::ledger::Create(side->directory.get());
        side->cursor = test::ledger::Open(side->directory.get());
      });
    }
  }

  void TearDown() override {
    for (auto& side : sides_) {
      if (side == nullptr) continue;
      if (side->cursor != nullptr) TDataCursor::Free(side->cursor);
      side->directory.reset();
    }
    StorageFolderTest::TearDown();
  }

  // Runs `step` with the side's store bound.
  template <typename Step>
  void On(Side& side, Step step) {
    TUnitImageStore::SetBounds(side.store_bound, TUnitImageStore::kDefaultProcessBound);
    step();
  }

  // The first side's files against those of the next `sides` - 1; from
  // `from` bytes on (past the headers: a commit made again after a failed
  // write moves their change counters once more).
  void ExpectSameFiles(const std::string& when, size_t sides = 3, size_t from = 0) {
    for (const char* name : kTableFiles) {
      std::vector<uint8_t> copied = test::ReadAll(sides_[0]->folder / name);
      copied.erase(copied.begin(), copied.begin() + std::min(from, copied.size()));
      for (size_t s = 1; s < sides; ++s) {
        std::vector<uint8_t> other = test::ReadAll(sides_[s]->folder / name);
        other.erase(other.begin(), other.begin() + std::min(from, other.size()));
        ASSERT_EQ(copied.size(), other.size()) << name << " " << sides_[s]->name << ", " << when;
        const auto at = std::mismatch(copied.begin(), copied.end(), other.begin());
        ASSERT_TRUE(at.first == copied.end())
            << name << " " << sides_[s]->name << " differs at byte "
            << (from + static_cast<size_t>(at.first - copied.begin())) << ", " << when;
      }
    }
  }

  void RunGeneratedTransactions();

  int32_t cache_bytes_ = 4096;  // of each table file's cache
  BoundsGuard guard_;
  // Headers carry the moment of their write.
  FixedClock clock_{EncodeDate(2025, 6, 2) + EncodeTime(9, 30, 0, 0)};
  std::unique_ptr<Side> sides_[3];
};

// Caches that hold the table's files whole.
class CommitStoreWriteWholeCacheTest : public CommitStoreWriteTest {
 protected:
  CommitStoreWriteWholeCacheTest() { cache_bytes_ = 16 << 20; }
};

void CommitStoreWriteTest::RunGeneratedTransactions() {
  const uint32_t seed = SeedFromEnvironment();
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_STORE_WRITE_STEPS", 150));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_STORE_WRITE_SEED", seed));
  ExpectSameFiles("created");

  std::mt19937 random(seed);
  std::vector<int32_t> ids;  // the records every side holds
  int failed_commits = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("transaction " + std::to_string(step));
    std::vector<int32_t> after = ids;
    const std::vector<Change> changes = DrawTransaction(random, after);
    const bool rollback = random() % 8 == 0;
    // A write of the commit fails on the sides with a store; the commit
    // is made again.
    const int64_t failing_write = random() % 3 == 0 ? static_cast<int64_t>(random() % 10) : -1;
    for (auto& side : sides_) {
      On(*side, [&] {
        side->directory->StartTransaction(false);
        for (const Change& change : changes) MakeChange(side->cursor, change);
        if (rollback) {
          side->directory->RollbackTransaction(false);
          return;
        }
        if (side->failing) g_writes_left = failing_write;
        const uint16_t code =
            test::CodeOf([&] { side->directory->CommitTransaction(false, true, false); });
        const bool failed = side->failing && failing_write >= 0 && g_writes_left.load() == -1;
        g_writes_left = -1;
        if (failed) {
          ++failed_commits;
          EXPECT_NE(code, 0) << side->name << ": a failed write went unreported";
          side->directory->CommitTransaction(false, true, false);
        } else {
          EXPECT_EQ(code, 0) << side->name;
        }
      });
      if (HasFailure()) return;
    }
    if (!rollback) ids = after;
    // Every unit of every file, and the headers until a commit failed.
    ExpectSameFiles(rollback ? "after a rollback" : "after a commit", 3,
                    failed_commits == 0 ? 0 : static_cast<size_t>(kTableHeaderSize));
    if (HasFailure()) return;
  }
  EXPECT_GT(failed_commits, 0) << "no write failed: the test no longer shows anything";
  for (auto& side : sides_) {
    SCOPED_TRACE(side->name);
    test::ExpectIndexesSound(side->cursor, static_cast<int32_t>(ids.size()));
    side->cursor->Table()->ReadUnlock();
  }
}

TEST_F(CommitStoreWriteTest, WritesFromTheStoreLeaveTheFilesAsCopiedWritesDo) {
  RunGeneratedTransactions();
}

TEST_F(CommitStoreWriteWholeCacheTest, WritesFromTheStoreOfFilesCachedWholeLeaveTheFilesAsCopied) {
  RunGeneratedTransactions();
}

// Units of `size` bytes from `offset` on, and the bytes before as one piece.
std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& bytes, size_t offset,
                                         size_t size) {
  std::vector<std::vector<uint8_t>> pieces;
  pieces.emplace_back(bytes.begin(), bytes.begin() + std::min(offset, bytes.size()));
  for (size_t at = offset; at < bytes.size(); at += size)
    pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(at + size, bytes.size()));
  return pieces;
}

TEST_F(CommitStoreWriteTest, AWriterKilledInItsCommitLeavesEveryUnitAsBeforeOrAsAfter) {
  const uint32_t seed = SeedFromEnvironment();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_STORE_WRITE_SEED", seed));
  std::mt19937 random(seed);
  Side& reference = *sides_[0];
  Side& killed = *sides_[1];
  // The file layouts: where units begin and how long they are.
  TDataTable* table = reference.cursor->Table();
  struct Layout {
    size_t offset;
    size_t unit;
  };
  const Layout layouts[] = {
      {static_cast<size_t>(table->DataFile().GetDataOffset()), table->DataFile().GetUnitSize()},
      {static_cast<size_t>(table->IndexFile().GetDataOffset()), table->IndexFile().GetUnitSize()},
      {static_cast<size_t>(table->BlobFile().GetDataOffset()), table->BlobFile().GetUnitSize()}};

  std::vector<int32_t> ids;
  int kills = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Both sides the same to start with: a few committed transactions.
    for (int t = 1 + static_cast<int>(random() % 6); t > 0; --t) {
      std::vector<int32_t> after = ids;
      const std::vector<Change> changes = DrawTransaction(random, after);
      for (Side* side : {&reference, &killed}) {
        On(*side, [&] {
          side->directory->StartTransaction(false);
          for (const Change& change : changes) MakeChange(side->cursor, change);
          side->directory->CommitTransaction(false, true, false);
        });
        ASSERT_FALSE(HasFailure());
      }
      ids = after;
    }
    ExpectSameFiles("before the killed commit", 2);
    ASSERT_FALSE(HasFailure());
    std::vector<std::vector<uint8_t>> before;
    for (const char* name : kTableFiles) before.push_back(test::ReadAll(killed.folder / name));

    std::vector<int32_t> after = ids;
    const std::vector<Change> changes = DrawTransaction(random, after);
    const int64_t kill_at = static_cast<int64_t>(random() % 12);
    // The killed writer is a child with the side's files open, as the
    // parent has them: its caches and store are the parent's at the fork.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      g_kill_instead = true;
      try {
        On(killed, [&] {
          killed.directory->StartTransaction(false);
          for (const Change& change : changes) MakeChange(killed.cursor, change);
          g_writes_left = kill_at;
          killed.directory->CommitTransaction(false, true, false);
        });
      } catch (...) {
        _exit(2);
      }
      _exit(0);  // the commit had fewer writes than drawn
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the writer failed otherwise";
    if (WIFSIGNALED(status)) ++kills;

    On(reference, [&] {
      reference.directory->StartTransaction(false);
      for (const Change& change : changes) MakeChange(reference.cursor, change);
      reference.directory->CommitTransaction(false, true, false);
    });
    ASSERT_FALSE(HasFailure());
    // The data and index files; the BLOB file is written twice in a commit
    // that frees chains (the new chains, then the frees after the records),
    // so a kill between leaves its units in a state of their own.
    for (size_t f = 0; f < 2; ++f) {
      SCOPED_TRACE(kTableFiles[f]);
      const std::vector<uint8_t> now = test::ReadAll(killed.folder / kTableFiles[f]);
      const std::vector<uint8_t> done = test::ReadAll(reference.folder / kTableFiles[f]);
      const auto was = Pieces(before[f], layouts[f].offset, layouts[f].unit);
      const auto is = Pieces(now, layouts[f].offset, layouts[f].unit);
      const auto will = Pieces(done, layouts[f].offset, layouts[f].unit);
      for (size_t p = 0; p < is.size(); ++p) {
        const bool as_before = p < was.size() && is[p] == was[p];
        const bool as_after = p < will.size() && is[p] == will[p];
        // The headers are left out: a commit may write one twice (the BLOB
        // file's, where it frees chains after writing the records).
        if (p == 0) continue;
        EXPECT_TRUE(as_before || as_after) << "unit " << p << " is neither as before nor after";
      }
      ASSERT_FALSE(HasFailure());
    }
    // The killed side starts again from the reference's files.
    TDataCursor::Free(std::exchange(killed.cursor, nullptr));
    killed.directory.reset();
    for (const char* name : kTableFiles)
      fs::copy_file(reference.folder / name, killed.folder / name,
                    fs::copy_options::overwrite_existing);
    // The killed writer's journal is part of the table it left, not of the
    // files copied over it: whoever replaces a table's files takes it away.
    fs::remove(killed.folder / "Ledger.jnl");
    killed.directory =
        std::make_unique<TDataDirectory>(&session_, killed.path, "db", &killed.registry);
    On(killed, [&] { killed.cursor = test::ledger::Open(killed.directory.get()); });
    ids = after;
  }
  EXPECT_GT(kills, 0) << "no writer was killed: the test no longer shows anything";
}

}  // namespace
}  // namespace kt7
