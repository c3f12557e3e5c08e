// A damaged lock file of a database folder: opened by no one else it is made
// afresh and the folder's tables open and lock as before; while another
// process has it open (and holds a lock in it) it is left exactly as it is
// and the open fails with 9217. Damage is generated (seeded,
// KT7_LOCK_DAMAGE_SEED): cuts, flipped header bytes, edge lengths, garbage.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ReadAll;
using test::TLockstepChild;
using test::WriteAll;

constexpr const char* kSeedVariable = "KT7_LOCK_DAMAGE_SEED";

class DamagedLockFileTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7lockdamage");
    Tune(engine_, session_);
    OpenDirectory();
    for (const char* name : {"Alpha", "Beta"}) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(name);
      cursor->Exclusive = true;
      const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger)};
      TCreateTableParams params;
      params.Fields = fields;
      cursor->CreateTable(params);
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    good_ = ReadAll(LockFile());
    ASSERT_GE(good_.size(), 8u);
  }

  fs::path LockFile() const { return folder_ / "movari.lck"; }

  // A table of the folder opens, takes its write lock and reads.
  void ExpectTablesUsable() {
    for (const char* name : {"Alpha", "Beta"}) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(name);
      EXPECT_EQ(CodeOf([&] {
                  cursor->Open();
                  cursor->WriteLockTable();
                  cursor->WriteUnlockTable();
                }),
                0)
          << name;
      TDataCursor::Free(cursor);
    }
  }

  // The damaged images: every cut, edge list lengths, flipped header and
  // name bytes, and garbage of random lengths.
  std::vector<std::vector<uint8_t>> Damaged(uint32_t seed) const {
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> images;
    for (size_t cut = 1; cut < good_.size(); ++cut)
      images.emplace_back(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const uint32_t length : {0u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 100000u}) {
      std::vector<uint8_t> bytes = good_;
      for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = uint8_t(length >> (8 * i));
      images.push_back(bytes);
    }
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> bytes = good_;
      const size_t at = random() % bytes.size();
      bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u + random() % 255));
      images.push_back(bytes);
    }
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> bytes(1 + random() % 64);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      images.push_back(bytes);
    }
    return images;
  }

  std::vector<uint8_t> good_;
};

TEST_F(DamagedLockFileTest, ADamagedLockFileNoOneHoldsIsRebuilt) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  int rebuilt = 0;
  for (const std::vector<uint8_t>& image : Damaged(seed)) {
    WriteAll(LockFile(), image);
    SCOPED_TRACE(std::to_string(image.size()) + " bytes");
    ASSERT_EQ(CodeOf([&] { OpenDirectory(); }), 0);
    ExpectTablesUsable();
    if (ReadAll(LockFile()) != image) ++rebuilt;
    // Another opener reads the list it left.
    TFileRegistry registry;
    EXPECT_EQ(CodeOf([&] { TDataDirectory second(&session_, path_, "second", &registry); }), 0);
    directory_.reset();
    if (HasFailure()) return;
  }
  EXPECT_GT(rebuilt, 0);
}

TEST_F(DamagedLockFileTest, ALockFileAnotherProcessHoldsIsNeverRebuilt) {
  // The child opens the folder and holds a table's write lock in the file.
  TLockstepChild child([&](TLockstepChild& steps) {
    ChildEngine engine(path_);
    TDataCursor* cursor = TDataCursor::Create(&engine.directory);
    cursor->SetTableName("Alpha");
    cursor->Open();
    cursor->WriteLockTable();
    const bool ok = steps.AwaitGo() && steps.Done() && steps.AwaitGo();
    cursor->WriteUnlockTable();
    TDataCursor::Free(cursor);
    return ok;
  });
  ASSERT_TRUE(child.Step());
  const std::vector<uint8_t> damaged(good_.begin(), good_.begin() + 5);
  WriteAll(LockFile(), damaged);
  EXPECT_EQ(CodeOf([&] { OpenDirectory(); }), MOVARI_READERR);
  EXPECT_EQ(ReadAll(LockFile()), damaged);
  directory_.reset();

  // Once the child is gone the file is made afresh.
  ASSERT_FALSE(child.Step());
  child.Finish();
  ASSERT_EQ(CodeOf([&] { OpenDirectory(); }), 0);
  EXPECT_NE(ReadAll(LockFile()), damaged);
  ExpectTablesUsable();
}

}  // namespace
}  // namespace kt7
