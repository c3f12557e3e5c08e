// The upgrade of a table of an older version under a power cut at every sync
// boundary (power_cut_replay.h): every state opens as the old version, its
// files as they were, or as the whole new one, with no marker left; the
// state of the old version upgrades when asked again. Seeded
// (KT7_UPGRADE_POWER_CUT_SEED); KT7_UPGRADE_POWER_CUT_STATES caps the states.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/old_table_writer.h"
#include "engine/storage/power_cut_replay.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::tuple<int32_t, std::string, std::string>>;

// The rows along ByCode of a table that opens; the open's code otherwise.
uint16_t ReadUpgraded(TDataDirectory& directory, Rows& rows, bool& verified) {
  rows.clear();
  verified = false;
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName("Old");
  cursor->Exclusive = true;
  const uint16_t code = test::CodeOf([&] {
    cursor->Open();
    cursor->SetIndexName("ByCode");
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t code = 0;
      char name[32] = {};
      cursor->GetField(1, record.data(), is_null, &code);
      cursor->GetField(2, record.data(), is_null, name);
      rows.emplace_back(code, name, test::GetBlob(cursor, record, 3));
    }
    cursor->Close();
    verified = cursor->VerifyTable();
  });
  TDataCursor::Free(cursor);
  return code;
}

void Upgrade(TDataDirectory& directory) {
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName("Old");
  try {
    cursor->UpgradeTable();
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  TDataCursor::Free(cursor);
}

class UpgradePowerCutTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    // Each state opens the table: on a memory file system its syncs cost nothing.
    const char* parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(parent) + "/kt7upgradecutXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    Tune(engine_, session_);
  }
};

TEST_F(UpgradePowerCutTest, EveryStateIsTheOldVersionOrTheWholeNewOne) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_UPGRADE_POWER_CUT_SEED", 20261217);
  const size_t cap =
      static_cast<size_t>(testsupport::NumberFromEnvironment("KT7_UPGRADE_POWER_CUT_STATES", 300));
  // Scratch files beside the table, so that the one watched folder sees
  // every name the upgrade makes.
  engine_.CreateTempTablesInDatabase = true;
  test::WriteOldTable(engine_, folder_, "Old", "");
  std::map<std::string, std::vector<uint8_t>> old_files;
  for (const char* extension : {".dat", ".idx", ".blb"})
    old_files[extension] = test::ReadAll(folder_ / (std::string("Old") + extension));

  test::TPowerCutRecording recording({folder_.string()});
  OpenDirectory();
  Upgrade(*directory_);
  directory_.reset();
  recording.Stop();
  Rows after;
  {
    ChildEngine check(path_);
    bool verified = false;
    ASSERT_EQ(ReadUpgraded(check.directory, after, verified), 0);
    ASSERT_EQ(after.size(), 3u);
    ASSERT_TRUE(verified);
  }

  size_t states = 0;
  recording.ForEachState(seed, cap,
                         [&](const test::TPowerCutRecording::TState& state,
                             const test::TPowerCutRecording::TBuild& build) {
                           SCOPED_TRACE(state.where);
                           ++states;
                           build(0);
                           ChildEngine check(path_);
                           check.engine.CreateTempTablesInDatabase = true;
                           Rows rows;
                           bool verified = false;
                           const uint16_t code = ReadUpgraded(check.directory, rows, verified);
                           if (code == 0) {
                             EXPECT_EQ(rows, after);
                             EXPECT_TRUE(verified);
                           } else {
                             EXPECT_EQ(code, MOVARI_OLDVERSION);
                             for (const auto& [extension, bytes] : old_files) {
                               EXPECT_EQ(test::ReadAll(folder_ / ("Old" + extension)), bytes)
                                   << "the old " << extension << " changed";
                             }
                           }
                           EXPECT_FALSE(fs::exists(folder_ / "Old.rpl")) << "a marker left";
                           if (code != 0 && !HasFailure()) {
                             // The old version, as the state left it, upgrades.
                             EXPECT_EQ(test::CodeOf([&] { Upgrade(check.directory); }), 0);
                             EXPECT_EQ(ReadUpgraded(check.directory, rows, verified), 0);
                             EXPECT_EQ(rows, after);
                           }
                           return !HasFailure();
                         });
  std::printf("[ NOTE     ] upgrade: %zu syncs, %zu states\n", recording.Syncs(), states);
}

}  // namespace
}  // namespace kt7
