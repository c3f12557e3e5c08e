// A commit whose journal takes the old bytes of its units from the table's
// cache rather than from the file: a forked writer reads the whole table
// (its cache and image store then hold every unit), commits a change, and
// waits while a second process commits changes to the same units; then the
// first commits again over those units, killed by the file layer's seam
// just before its nth write for every n until it runs through. After every
// kill the table opens without repair as the second process left it or with
// the first writer's change too, never with the first writer's older bytes
// put back, and verifies clean.
// Seeded (KT7_WARM_CACHE_KILL_SEED): the names written and the rows changed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kRows = 300;
constexpr int kMaxWrites = 200;

using Rows = std::map<int32_t, std::string>;  // ID: name

Rows ReadRows(TDataCursor* cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  Rows rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    std::string name(64, '\0');
    cursor->GetField(kName, record.data(), is_null, name.data());
    name.resize(std::strlen(name.c_str()));
    rows[id] = name;
  }
  return rows;
}

// Renames the rows of `change` in one transaction, each found by a walk
// from the start (which reads every unit of the table).
void Rename(TDataDirectory& directory, TDataCursor* cursor, const Rows& change) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  directory.StartTransaction(false);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    const auto it = change.find(id);
    if (it == change.end()) continue;
    cursor->GetCurrentRecord(record.data(), true);
    cursor->PutField(kName, record.data(), false, false, it->second.c_str());
    cursor->ModifyRecord(record.data());
  }
  directory.CommitTransaction(false, true, false);
}

Rows Applied(Rows rows, const Rows& change) {
  for (const auto& [id, name] : change) rows[id] = name;
  return rows;
}

class CommitWarmCacheKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7warmkill");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_WARM_CACHE_KILL_SEED", 20261216);
    random_.seed(seed_);
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Stock");
    cursor->Exclusive = true;
    TCreateTableParams params;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Name", kFieldString, 20)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                   test::Index("ByName", {kName})};
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= kRows; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = Name();
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      cursor->AppendRecord(record.data());
      base_[id] = name;
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const char* extension : {".dat", ".idx"})
      files_[extension] = test::ReadAll(folder_ / ("Stock" + std::string(extension)));
  }

  void TearDown() override {
    TDataTable::SetCommitJournal(true);
    StorageFolderTest::TearDown();
  }

  std::string Name() { return "N" + test::RandomLetters(random_, 10); }

  // Rows spread over the table, each renamed: neighbours share a unit.
  Rows Change(int count) {
    Rows change;
    while (static_cast<int>(change.size()) < count)
      change[1 + static_cast<int32_t>(random_() % kRows)] = Name();
    return change;
  }

  void RestoreFiles() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [extension, bytes] : files_)
      test::WriteAll(folder_ / ("Stock" + extension), bytes);
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Rows base_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

TEST_F(CommitWarmCacheKillTest, AWarmWriterKilledAfterAnotherWroteItsUnitsPutsBackTheirBytes) {
  const Rows own_first = Change(20);
  const Rows other = Change(20);
  const Rows own_next = Change(20);
  const Rows before = Applied(Applied(base_, own_first), other);
  const Rows after = Applied(before, own_next);
  int64_t stop = 1;
  for (; stop <= kMaxWrites; ++stop) {
    SCOPED_TRACE("killed at write " + std::to_string(stop) + " (seed " + std::to_string(seed_) +
                 ")");
    RestoreFiles();
    int go[2];
    int ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
      close(go[1]);
      close(ready[0]);
      int status = 1;
      try {
        ChildEngine engine(path_, "warm");
        TDataCursor* cursor = TDataCursor::Create(&engine.directory);
        cursor->SetTableName("Stock");
        cursor->Open();
        Rename(engine.directory, cursor, own_first);
        char c = 0;
        if (write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1) {
          StopAtFileWrite(stop);
          Rename(engine.directory, cursor, own_next);
          StopAtFileWrite(0);
          status = ReadRows(cursor) == after ? 0 : 4;
        }
        TDataCursor::Free(cursor);
      } catch (const EMOVARIEngineError& e) {
        std::fprintf(stderr, "warm writer: engine error %d\n", static_cast<int>(e.ErrorCode));
        status = 3;
      }
      _exit(status);
    }
    close(go[0]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(test::InChildProcess([&] {
      ChildEngine engine(path_, "other");
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("Stock");
      cursor->Open();
      Rename(engine.directory, cursor, other);
      TDataCursor::Free(cursor);
    }));
    ASSERT_EQ(write(go[1], &c, 1), 1);
    close(go[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    const bool through = WIFEXITED(status);
    if (through) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Stock");
    cursor->Open();
    const Rows stored = ReadRows(cursor);
    TDataCursor::Free(cursor);
    if (through) {
      EXPECT_TRUE(stored == after) << "ran through";
    } else {
      EXPECT_TRUE(stored == before || stored == after) << "neither before nor after";
    }
    cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Stock");
    cursor->Exclusive = true;
    EXPECT_TRUE(cursor->VerifyTable());
    TDataCursor::Free(cursor);
    directory_.reset();
    EXPECT_FALSE(fs::exists(folder_ / "Stock.jnl"));
    if (HasFailure() || through) break;
  }
  EXPECT_LE(stop, kMaxWrites) << "never ran through";
  EXPECT_GT(stop, 2) << "the commit wrote too little to test";
}

}  // namespace
}  // namespace kt7
