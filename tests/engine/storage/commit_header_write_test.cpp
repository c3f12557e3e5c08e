// A flush writes a data header that was changed, and only such a header (or
// a forced one), whether or not any record went with it. Generated steps run
// on one shared table, in transactions over it (committed or rolled back)
// and outside any: appends, changes that touch only the header, and reads.
// After each step, with no transaction open, the header on disk must be the
// one in memory (all but the in-memory changed flag), and its change counter
// must have moved exactly when a change reached the disk, so that another
// process notices it. Seeded: the seed is printed on a failure and
// KT7_HEADER_WRITE_SEED runs it again.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr uint32_t kDefaultSeed = 14147u;

class CommitHeaderWriteTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7header");
    Tune(engine_, session_);
    OpenDirectory();
    test::ledger::Create(directory_.get());
    cursor_ = test::ledger::Open(directory_.get());
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  std::vector<uint8_t> DiskHeader() {
    std::vector<uint8_t> bytes = test::ReadAll(folder_ / "Ledger.dat");
    bytes.resize(kTableHeaderSize);
    return bytes;
  }

  TDataCursor* cursor_ = nullptr;
};

TEST_F(CommitHeaderWriteTest, EveryChangedHeaderReachesTheDiskAndNoOtherMovesItsCounter) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_HEADER_WRITE_SEED", kDefaultSeed);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_HEADER_WRITE_SEED", seed));
  std::mt19937 random(seed);
  const std::vector<std::string> list = {"Ledger"};
  constexpr size_t kCounterAt = offsetof(TDataFileHeader, ChangeCounter);
  constexpr size_t kFlagAt = offsetof(TDataFileHeader, HeaderChanged);
  int32_t next_id = 1;
  int touched_only = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<uint8_t> before = DiskHeader();
    const int form = static_cast<int>(random() % 3);  // 0 outside, 1 commit, 2 rollback
    if (form != 0) directory_->StartTransaction(false, &list);
    bool appended = false;
    bool touched = false;
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      switch (random() % 3) {
        case 0: {
          test::ledger::Change change;
          change.id = next_id++;
          change.name = "n" + std::to_string(change.id % 31);
          test::ledger::MakeChange(cursor_, change);
          appended = true;
          break;
        }
        case 1:
          // Counts a change of the data header alone (written at once
          // outside a transaction, at the commit inside one).
          cursor_->FlushBuffers(false, false, false, false, true);
          touched = true;
          break;
        default:
          cursor_->GetRecordCount();
          break;
      }
    }
    if (form == 1) directory_->CommitTransaction(false, true, false);
    if (form == 2) directory_->RollbackTransaction(false);
    if (form == 1 && touched && !appended) ++touched_only;

    const std::vector<uint8_t> after = DiskHeader();
    std::vector<uint8_t> memory(kTableHeaderSize);
    std::memcpy(memory.data(), &cursor_->Table()->DataFile().Image().Header(), memory.size());
    EXPECT_EQ(memory[kFlagAt], 0);
    memory[kFlagAt] = after[kFlagAt];
    ASSERT_EQ(after, memory) << "form " << form << ", appended " << appended << ", touched "
                             << touched;
    const bool written = form != 2 && (appended || touched);
    int32_t counter_before;
    int32_t counter_after;
    std::memcpy(&counter_before, before.data() + kCounterAt, sizeof counter_before);
    std::memcpy(&counter_after, after.data() + kCounterAt, sizeof counter_after);
    EXPECT_EQ(counter_after != counter_before, written)
        << "form " << form << ", appended " << appended << ", touched " << touched;
    if (HasFailure()) return;
  }
  EXPECT_GT(touched_only, 10);
}

}  // namespace
}  // namespace kt7
