// The write-ahead journal of durable write-outs, where the kill and power-cut
// tests do not reach: records of an emptied journal never made again over
// later writes, and a journal left beside files that have moved on since
// (a restored journal, a folder put together from two moments) is stale and
// left unapplied. A "crash" here is a copy of the folder taken while the
// table is still open: what another process would find after a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "id_name_memo_table.h"
#include "storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class RedoJournalTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7redo");
    copy_ = fs::path(folder_.string() + "-copy");
    Tune(engine_, session_);
    OpenDirectory();
    rows_ = test::CreateMemoTable(directory_.get(), "Items", 20, random_);
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    StorageFolderTest::TearDown();
  }

  void OpenCursor() {
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("Items");
    cursor_->Open();
    record_.resize(static_cast<size_t>(cursor_->GetRecordSize()));
  }

  // Puts the row, durably (a transaction committed with a sync) or as a
  // single write that promises none.
  void Put(int32_t id, const test::MemoRow& value, bool durable) {
    const std::vector<std::string> tables = {"Items"};
    if (durable) directory_->StartTransaction(false, &tables);
    test::PutMemoRow(cursor_, record_, id, value);
    if (durable) directory_->CommitTransaction(true, true, false);
    rows_[id] = value;
  }

  // The folder as it is now, as a process killed now leaves it.
  void CopyFolder() {
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    fs::copy(folder_, copy_, fs::copy_options::recursive);
  }

  test::IdNameMemoRows ReadCopy() {
    std::string path = copy_.string() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    TDataDirectory directory(&session_, path, "copy", &registry_);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Items");
    cursor->Open();
    test::IdNameMemoRows rows = test::ReadMemoRows(cursor);
    TDataCursor::Free(cursor);
    cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Items");
    cursor->Exclusive = true;
    EXPECT_TRUE(cursor->VerifyTable());
    TDataCursor::Free(cursor);
    EXPECT_FALSE(fs::exists(copy_ / "Items.jnl"));
    return rows;
  }

  std::mt19937 random_{20261217};
  TDataCursor* cursor_ = nullptr;
  std::vector<uint8_t> record_;
  test::IdNameMemoRows rows_;
  fs::path copy_;
};

// Durable commits fill the journal; a write that promises no sync empties
// it (the files synced first) and writes its rollback journal there; durable
// commits then begin a new epoch over the old records. Whatever the mix,
// a kill then leaves the table as written, never with an emptied record made
// again over a later write.
TEST_F(RedoJournalTest, AnEmptiedJournalsRecordsAreNeverMadeAgain) {
  OpenCursor();
  // Each step: a row, its value, and whether the write is durable.
  struct Step {
    int32_t id;
    bool durable;
  };
  const std::vector<std::vector<Step>> runs = {
      {{3, true}, {3, false}, {4, true}},
      {{3, true}, {21, true}, {3, false}, {21, false}, {5, true}},
      {{6, false}, {6, true}, {7, true}, {6, false}},
      {{22, true}, {22, true}, {8, false}, {22, true}},
  };
  for (size_t run = 0; run < runs.size(); ++run) {
    for (const Step& step : runs[run]) {
      session_.SetForceBufferFlush(false);
      Put(step.id,
          {"N" + std::to_string(run) + test::RandomLetters(random_, 6),
           test::RandomLetters(random_, random_() % 200)},
          step.durable);
    }
    CopyFolder();
    EXPECT_EQ(ReadCopy(), rows_) << "run " << run;
  }
}

// A journal from a later moment put beside files of an earlier one, and an
// earlier journal beside files that went on: neither is the files' own, and
// the table opens as its files hold it.
TEST_F(RedoJournalTest, AJournalBesideFilesOfAnotherMomentIsStale) {
  OpenCursor();
  Put(1, {"First", "one"}, true);
  CopyFolder();  // an open table with a journal holding the commit
  const std::vector<uint8_t> early_journal = test::ReadAll(copy_ / "Items.jnl");
  // The table goes on: closed (its journal removed, files synced), then more.
  TDataCursor::Free(std::exchange(cursor_, nullptr));
  directory_.reset();
  OpenDirectory();
  OpenCursor();
  for (int32_t id = 2; id <= 6; ++id) Put(id, {"Later", test::RandomLetters(random_, 90)}, true);
  TDataCursor::Free(std::exchange(cursor_, nullptr));
  directory_.reset();
  const test::IdNameMemoRows later = rows_;
  ASSERT_FALSE(fs::exists(folder_ / "Items.jnl"));

  // The early journal beside the later files: stale, removed unapplied.
  std::error_code ignored;
  fs::remove_all(copy_, ignored);
  fs::copy(folder_, copy_, fs::copy_options::recursive);
  test::WriteAll(copy_ / "Items.jnl", early_journal);
  EXPECT_EQ(ReadCopy(), later);
}

}  // namespace
}  // namespace kt7
