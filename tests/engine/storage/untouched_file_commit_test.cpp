// A commit skips the cache walks of files its transaction did not touch.
// The same generated work runs on two folders at once, one with the skip and
// one walking every file, and the table files must stay equal byte for byte
// after every step. The work dirties buffers through every path: records
// appended, changed and deleted, index pages split and merged, BLOB chains
// written and freed, in transactions over listed tables and over the whole
// folder, a few large enough to move their units to a scratch file, and
// single changes outside any transaction; tables are left untouched, only
// read, or written, in drawn turns. A dirty buffer the skip passes over shows
// as a difference (or a record missing when the files are read back).
// Seeded: the seed is printed on a failure, KT7_UNTOUCHED_SEED runs it again
// and KT7_UNTOUCHED_STEPS sets the number of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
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

const char* const kTables[] = {"Ledger", "Journal", "Archive"};
constexpr size_t kTableCount = std::size(kTables);

constexpr uint32_t kDefaultSeed = 14074u;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_UNTOUCHED_SEED", kDefaultSeed);
}

// The process's settings back as they were however the test ends.
struct SettingsGuard {
  ~SettingsGuard() {
    TBufferedFile::SetUntouchedWalksSkipped(true);
    TBufferedFile::SetTransactionMemoryLimit(-1);
  }
};

// One change, drawn once and made on both sides.
using test::ledger::Change;
using test::ledger::MakeChange;

// A read of one of `held`, or a change drawn from them; `held` follows it.
Change DrawChange(std::mt19937& random, std::vector<int32_t>& held, bool read_only) {
  if (read_only) {
    Change read;
    read.kind = Change::kRead;
    read.id = held.empty() ? 0 : held[random() % held.size()];
    return read;
  }
  Change change = test::ledger::DrawChange(random, held);
  test::ledger::FollowChange(change, held);
  return change;
}

class UntouchedFileCommitTest : public test::StorageFolderTest {
 protected:
  struct Side {
    Side(const char* name, bool skips) : name(name), skips(skips) {}
    const char* name;
    bool skips;
    fs::path folder;
    std::string path;
    TFileRegistry registry;
    std::unique_ptr<TDataDirectory> directory;
    TDataCursor* cursors[kTableCount] = {};
  };

  void SetUp() override {
    MakeFolder("kt7untouched");
    Tune(engine_, session_);
    // Small caches: transactions grow past them, and reads recycle buffers.
    engine_.MaxTableIndexBufferSize = 8192;
    engine_.MaxTableDataBufferSize = 8192;
    engine_.MaxTableBlobBufferSize = 8192;
    TBufferedFile::SetTransactionMemoryLimit(4 << 10);
    sides_[0] = std::make_unique<Side>("walked", false);
    sides_[1] = std::make_unique<Side>("skipped", true);
    for (auto& side : sides_) {
      side->folder = folder_ / side->name;
      fs::create_directory(side->folder);
      side->path = side->folder.string() + "/";
      std::replace(side->path.begin(), side->path.end(), '/', '\\');
      side->directory =
          std::make_unique<TDataDirectory>(&session_, side->path, "db", &side->registry);
      On(*side, [&] {
        for (size_t t = 0; t < kTableCount; ++t) {
          test::ledger::Create(side->directory.get(), kTables[t]);
          side->cursors[t] = test::ledger::Open(side->directory.get(), kTables[t]);
        }
      });
    }
  }

  void TearDown() override {
    for (auto& side : sides_) {
      if (side == nullptr) continue;
      for (TDataCursor* cursor : side->cursors)
        if (cursor != nullptr) TDataCursor::Free(cursor);
      side->directory.reset();
    }
    StorageFolderTest::TearDown();
  }

  template <typename Step>
  void On(Side& side, Step step) {
    TBufferedFile::SetUntouchedWalksSkipped(side.skips);
    step();
  }

  void ExpectSameFiles(const std::string& when) {
    for (const char* table : kTables) {
      for (const char* extension : {".dat", ".idx", ".blb"}) {
        const std::string name = std::string(table) + extension;
        const std::vector<uint8_t> walked = test::ReadAll(sides_[0]->folder / name);
        const std::vector<uint8_t> skipped = test::ReadAll(sides_[1]->folder / name);
        ASSERT_EQ(walked.size(), skipped.size()) << name << ", " << when;
        const auto at = std::mismatch(walked.begin(), walked.end(), skipped.begin());
        ASSERT_TRUE(at.first == walked.end())
            << name << " differs at byte " << (at.first - walked.begin()) << ", " << when;
      }
    }
  }

  // The skipping side's files of the table that no buffer was handed out
  // of since their last walk.
  int UntouchedFiles(size_t table) {
    TDataTable* t = sides_[1]->cursors[table]->Table();
    return !t->DataFile().MaybeDirty() + !t->IndexFile().MaybeDirty() + !t->BlobFile().MaybeDirty();
  }

  SettingsGuard settings_;
  // Headers carry the moment of their write.
  FixedClock clock_{EncodeDate(2025, 6, 2) + EncodeTime(9, 30, 0, 0)};
  std::unique_ptr<Side> sides_[2];
};

TEST_F(UntouchedFileCommitTest, CommitsThatSkipUntouchedFilesLeaveTheFilesOfCommitsThatWalkThem) {
  const uint32_t seed = Seed();
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_UNTOUCHED_STEPS", 200));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_UNTOUCHED_SEED", seed));
  std::mt19937 random(seed);
  std::vector<int32_t> ids[kTableCount];  // the records both sides hold
  int skipped_files = 0;
  int64_t spilled_before = TBufferedFile::SpilledUnitTotal();
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Per table: 0 untouched, 1 read, 2 written; and its changes.
    std::vector<int32_t> after[kTableCount];
    std::vector<Change> changes[kTableCount];
    int use[kTableCount];
    const bool large = random() % 10 == 0;  // grows past the transaction memory
    for (size_t t = 0; t < kTableCount; ++t) {
      after[t] = ids[t];
      use[t] = static_cast<int>(random() % 3);
      const int count = use[t] == 0 ? 0 : large ? 120 : 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < count; ++i)
        changes[t].push_back(DrawChange(random, after[t], use[t] == 1));
    }
    const int form = static_cast<int>(random() % 4);  // 0 none, 1 listed, 2 whole folder
    const bool rollback = form != 0 && random() % 8 == 0;
    std::vector<std::string> listed;
    for (size_t t = 0; t < kTableCount; ++t)
      if (use[t] != 0 || random() % 2 == 0) listed.emplace_back(kTables[t]);
    for (auto& side : sides_) {
      On(*side, [&] {
        if (form == 1) side->directory->StartTransaction(false, &listed);
        if (form >= 2) side->directory->StartTransaction(false);
        for (size_t t = 0; t < kTableCount; ++t) {
          if (form == 1 && use[t] != 0 &&
              std::find(listed.begin(), listed.end(), kTables[t]) == listed.end())
            continue;
          for (const Change& change : changes[t]) MakeChange(side->cursors[t], change);
        }
        if (side->skips && form != 0) {
          for (size_t t = 0; t < kTableCount; ++t)
            if (use[t] == 0) skipped_files += UntouchedFiles(t);
        }
        if (rollback) {
          side->directory->RollbackTransaction(false);
        } else if (form != 0) {
          side->directory->CommitTransaction(false, true, false);
        }
      });
      if (HasFailure()) return;
    }
    if (!rollback)
      for (size_t t = 0; t < kTableCount; ++t) ids[t] = after[t];
    ExpectSameFiles(rollback ? "after a rollback" : "after a commit");
    if (HasFailure()) return;
  }
  // The skip must have been taken, and the large transactions must have
  // spilled, or the comparison shows little.
  EXPECT_GT(skipped_files, steps / 4);
  EXPECT_GT(TBufferedFile::SpilledUnitTotal(), spilled_before);
  // Read back from the disk: every record each table should hold.
  for (auto& side : sides_) {
    SCOPED_TRACE(side->name);
    for (size_t t = 0; t < kTableCount; ++t) {
      side->cursors[t]->Table()->DropBuffers(true, true, false);
      test::ExpectIndexesSound(side->cursors[t], static_cast<int32_t>(ids[t].size()));
      side->cursors[t]->Table()->ReadUnlock();
    }
  }
}

}  // namespace
}  // namespace kt7
