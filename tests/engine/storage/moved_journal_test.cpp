// A folder that a crash left with a journal, copied (new inodes) before it
// was opened again: a forked writer commits a posting over one table or
// several and is killed at every write of the commit; the folder is then
// copied whole, as `cp -a` and as a plain copy make it, and the copy must
// open exactly as the original does, before or after, every table verifying
// clean and no journal left. A journal whose write-out reached its commit
// point is removed by the next open, and one left over files since replaced
// by another copy of the table that went on is still stale there.
// Seeded (KT7_MOVED_JOURNAL_SEED): names, memos and rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/id_name_memo_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Rows = test::IdNameMemoRows;
using Contents = std::map<std::string, Rows>;
constexpr int kBaseRows = 25;
constexpr int kMaxStops = 300;

class MovedJournalTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7movedjournal");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_MOVED_JOURNAL_SEED", 20261217);
    random_.seed(seed_);
    copy_ = folder_.string() + "-copy";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    StorageFolderTest::TearDown();
  }

  void CreateTables(const std::vector<std::string>& tables) {
    OpenDirectory();
    for (const std::string& table : tables)
      before_[table] = test::CreateMemoTable(directory_.get(), table, kBaseRows, random_);
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_))
      start_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  void Restore() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : start_) test::WriteAll(folder_ / name, bytes);
  }

  // Appends rows with memos to every table and changes a few, in one
  // transaction, in a child killed just before its stop-th write of the
  // commit; true when it ran through.
  bool Post(const std::vector<std::string>& tables, int64_t stop) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_);
      std::vector<TDataCursor*> cursors;
      for (const std::string& table : tables) {
        TDataCursor* cursor = TDataCursor::Create(&engine.directory);
        cursor->SetTableName(table);
        cursor->Open();
        cursors.push_back(cursor);
      }
      engine.directory.StartTransaction(false, &tables);
      for (size_t t = 0; t < tables.size(); ++t) {
        std::vector<uint8_t> record(static_cast<size_t>(cursors[t]->GetRecordSize()));
        for (const auto& [id, value] : after_.at(tables[t]))
          if (before_.at(tables[t]).count(id) == 0 || before_.at(tables[t]).at(id) != value)
            test::PutMemoRow(cursors[t], record, id, value);
      }
      StopAtFileWrite(stop);
      engine.directory.CommitTransaction(false, true, false);
      StopAtFileWrite(0);
      for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
    });
  }

  void PlanPosting(const std::vector<std::string>& tables) {
    after_ = before_;
    for (const std::string& table : tables) {
      for (int i = 0; i < 40; ++i)
        after_[table][100 + i] = {"P" + test::RandomLetters(random_, 8),
                                  test::RandomLetters(random_, random_() % 120)};
      after_[table][2] = {"C" + test::RandomLetters(random_, 8), ""};
    }
  }

  // Opens the tables of the folder at `path` shared, reads them and
  // verifies them; 0 before, 1 after, -1 neither (the test failed).
  int Open(const std::string& path, const fs::path& folder, const std::string& where) {
    SCOPED_TRACE(where + " (seed " + std::to_string(seed_) + ")");
    int state = -2;
    {
      TDataDirectory directory(&session_, path, "check", &registry_);
      for (const auto& [table, rows] : before_) {
        TDataCursor* cursor = TDataCursor::Create(&directory);
        cursor->SetTableName(table);
        try {
          cursor->Open();
          const Rows seen = test::ReadMemoRows(cursor);
          const int s = seen == rows ? 0 : seen == after_.at(table) ? 1 : -1;
          state = state == -2 || state == s ? s : -1;
        } catch (const EMOVARIEngineError& e) {
          ADD_FAILURE() << table << ": engine error " << e.ErrorCode << ": " << e.what();
          state = -1;
        }
        TDataCursor::Free(cursor);
      }
      for (const auto& [table, rows] : before_) {
        TDataCursor* cursor = TDataCursor::Create(&directory);
        cursor->SetTableName(table);
        cursor->Exclusive = true;
        try {
          EXPECT_TRUE(cursor->VerifyTable()) << table;
        } catch (const EMOVARIEngineError& e) {
          ADD_FAILURE() << table << " verify: engine error " << e.ErrorCode;
        }
        TDataCursor::Free(cursor);
      }
    }
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_NE(entry.path().extension().string(), ".jnl") << "left: " << entry.path();
    EXPECT_NE(state, -1) << "neither before nor after";
    return state;
  }

  bool HotJournalIn(const fs::path& folder) const {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".jnl" && TCommitJournal::Exists(entry.path().string()))
        return true;
    return false;
  }

  // Kills the posting at every write of its commit; after each kill the
  // folder is copied with `how` and the copy opened, then the original,
  // and both read the same.
  void KillCopyAndOpen(const std::vector<std::string>& tables, const std::string& how) {
    PlanPosting(tables);
    std::string copy_path = copy_.string() + "/";
    std::replace(copy_path.begin(), copy_path.end(), '/', '\\');
    int hot = 0;
    bool ran_through = false;
    for (int64_t stop = 1; stop <= kMaxStops && !ran_through; ++stop) {
      Restore();
      ran_through = Post(tables, stop);
      if (HotJournalIn(folder_)) ++hot;
      std::error_code ignored;
      fs::remove_all(copy_, ignored);
      const std::string command = how + " '" + folder_.string() + "' '" + copy_.string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::string where = how + ", killed at write " + std::to_string(stop);
      const int copied = Open(copy_path, copy_, where + ", the copy");
      const int original = Open(path_, folder_, where + ", the original");
      if (copied < 0 || original < 0) return;
      EXPECT_EQ(copied, original) << where;
      if (ran_through) {
        EXPECT_EQ(original, 1) << where;
      }
    }
    EXPECT_TRUE(ran_through);
    // Some kills left a journal to put back, in the copy as in the original.
    EXPECT_GT(hot, 0);
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  fs::path copy_;
  Contents before_;
  Contents after_;
  std::map<std::string, std::vector<uint8_t>> start_;
};

TEST_F(MovedJournalTest, ACopiedFolderOpensAsTheOriginalAfterAKilledCommit) {
  const std::vector<std::string> tables = {"Items"};
  CreateTables(tables);
  for (const std::string how : {"cp -a", "cp -r"}) KillCopyAndOpen(tables, how);
}

TEST_F(MovedJournalTest, ACopiedFolderOpensAsTheOriginalAfterAKilledGroupCommit) {
  const std::vector<std::string> tables = {"Voucher", "VLines", "Totals"};
  CreateTables(tables);
  KillCopyAndOpen(tables, "cp -a");
}

// Past its commit point a journal is kept for the table's next write; when
// its writer is gone, the next open removes it. A hot journal over files
// since replaced by a copy of the table that went on is stale and goes
// without touching them.
TEST_F(MovedJournalTest, AJournalPastItsCommitPointOrOverReplacedFilesGoesAtTheNextOpen) {
  CreateTables({"Items"});
  PlanPosting({"Items"});
  // Killed just as the table closes: its journal, not hot, stays.
  ASSERT_TRUE(test::WriterRanThrough([&] {
    ChildEngine engine(path_);
    TDataCursor* cursor = TDataCursor::Create(&engine.directory);
    cursor->SetTableName("Items");
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    engine.directory.StartTransaction(false);
    test::PutMemoRow(cursor, record, 100, after_["Items"][100]);
    engine.directory.CommitTransaction(false, true, false);
    std::fflush(nullptr);
    _exit(0);
  }));
  const fs::path journal = folder_ / "Items.jnl";
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_FALSE(TCommitJournal::Exists(journal.string()));
  {
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->Open();
    EXPECT_FALSE(fs::exists(journal));
    TDataCursor::Free(cursor);
    directory_.reset();
  }

  // The table as another copy of it went on: 80 more single writes.
  Restore();
  OpenDirectory();
  {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 500; id < 580; ++id) test::PutMemoRow(cursor, record, id, {"L", "later"});
    TDataCursor::Free(cursor);
  }
  directory_.reset();
  std::map<std::string, std::vector<uint8_t>> later;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().extension() != ".jnl")
      later[entry.path().filename().string()] = test::ReadAll(entry.path());

  // A hot journal of the first files; then that later copy in their place.
  bool hot = false;
  for (int64_t stop = 1; stop <= kMaxStops && !hot; ++stop) {
    Restore();
    if (Post({"Items"}, stop)) break;
    hot = HotJournalIn(folder_);
  }
  ASSERT_TRUE(hot);
  const std::vector<uint8_t> kept_journal = test::ReadAll(journal);
  for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  for (const auto& [name, bytes] : later) test::WriteAll(folder_ / name, bytes);
  Rows other = before_["Items"];
  for (int32_t id = 500; id < 580; ++id) other[id] = {"L", "later"};
  test::WriteAll(journal, kept_journal);
  OpenDirectory();
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Items");
  cursor->Open();
  EXPECT_EQ(test::ReadMemoRows(cursor), other);
  TDataCursor::Free(cursor);
  cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Items");
  cursor->Exclusive = true;
  EXPECT_TRUE(cursor->VerifyTable());
  TDataCursor::Free(cursor);
  directory_.reset();
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace kt7
