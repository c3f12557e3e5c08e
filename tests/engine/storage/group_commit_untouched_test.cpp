// A transaction over listed tables commits as one group, and a listed table
// the transaction only read has nothing to journal: its commit writes
// nothing to it (its files stay byte for byte), makes no journal beside it
// (not even one made and removed again within the commit, which the folder's
// change events show), and the group still commits the others whole, synced
// or not. Generated postings (seeded: KT7_UNTOUCHED_SEED) choose which
// tables change and how many rows each.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
const std::vector<std::string> kTables = {"Voucher", "VLines", "Totals", "Accounts"};

using Record = std::vector<uint8_t>;

class GroupCommitUntouchedTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7untouched");
    Tune(engine_, session_);
    OpenDirectory();
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(table);
      cursor->Exclusive = true;
      TCreateTableParams params;
      const std::vector<TFieldDescriptor> fields = {
          test::Field("ID", kFieldInteger), test::Field("Name", kFieldString, 20),
          test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
      const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                     test::Index("ByName", {kName})};
      params.Fields = fields;
      params.Indexes = indexes;
      params.BlobBlockSize = 64;
      cursor->CreateTable(params);
      TDataCursor::Free(cursor);
    }
  }

  void TearDown() override {
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    cursors_.clear();
    StorageFolderTest::TearDown();
  }

  std::map<std::string, std::vector<uint8_t>> FilesOf(const std::string& table) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().stem().string() == table)
        files[entry.path().filename().string()] = test::ReadAll(entry.path());
    }
    return files;
  }

  void Append(TDataCursor* cursor, int32_t id, const std::string& name, const std::string& memo) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()), 0);
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kName, record.data(), false, false, name.c_str());
    test::SetBlob(cursor, record, kMemo, memo);
    cursor->AppendRecord(record.data());
  }

  std::vector<TDataCursor*> cursors_;
};

// The names made or removed in the folder since the last call.
class FolderChanges {
 public:
  explicit FolderChanges(const fs::path& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE);
  }
  ~FolderChanges() {
    if (fd_ >= 0) close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

class GroupCommitUntouchedDurableTest : public GroupCommitUntouchedTest,
                                        public ::testing::WithParamInterface<bool> {};

TEST_P(GroupCommitUntouchedDurableTest, AListedTableOnlyReadIsLeftAsItWasAndGetsNoJournal) {
  const bool durable = GetParam();
  FolderChanges changed(folder_);
  ASSERT_TRUE(changed.Watching());
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_UNTOUCHED_SEED", 20261216);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_UNTOUCHED_SEED", seed));
  std::mt19937 random(seed);
  for (const std::string& table : kTables) {
    cursors_.push_back(TDataCursor::Create(directory_.get()));
    cursors_.back()->SetTableName(table);
    cursors_.back()->Open();
  }
  std::map<std::string, test::IdNameMemoRows> expected;
  int32_t next_id = 1;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // At least two tables change (a group), at least one is only read.
    std::vector<bool> changes(kTables.size());
    do {
      for (size_t i = 0; i < kTables.size(); ++i) changes[i] = random() % 2 == 0;
    } while (std::count(changes.begin(), changes.end(), true) < 2 ||
             std::count(changes.begin(), changes.end(), false) < 1);
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> untouched;
    for (size_t i = 0; i < kTables.size(); ++i)
      if (!changes[i]) untouched[kTables[i]] = FilesOf(kTables[i]);
    directory_->StartTransaction(false, &kTables);
    for (size_t i = 0; i < kTables.size(); ++i) {
      // Every table is read inside the transaction, the changed ones written too.
      EXPECT_EQ(test::ReadIdNameMemoRows(cursors_[i], kID, kName, kMemo), expected[kTables[i]]);
      if (!changes[i]) continue;
      for (int n = 1 + static_cast<int>(random() % 5); n > 0; --n) {
        const int32_t id = next_id++;
        const std::string name = test::RandomLetters(random, 8);
        const std::string memo = test::RandomLetters(random, random() % 120);
        Append(cursors_[i], id, name, memo);
        expected[kTables[i]][id] = {name, memo};
      }
    }
    changed.Take();
    directory_->CommitTransaction(durable, true, false);
    for (const std::string& name : changed.Take()) {
      const fs::path path(name);
      EXPECT_FALSE(untouched.contains(path.stem().string()))
          << name << ": made or removed beside a table only read";
    }
    for (const auto& [table, files] : untouched) {
      // Its journal too, kept from an earlier commit or never made.
      EXPECT_EQ(FilesOf(table), files) << table << ": a table only read was written";
    }
    // The directory keeps its group file for the next commit, committed:
    // its magic zeroed (a synced commit's log is kept written ahead).
    for (const auto& [file, zeroed] : test::GroupFilesIn(folder_))
      EXPECT_TRUE(zeroed || durable) << "left whole: " << file;
    for (size_t i = 0; i < kTables.size(); ++i)
      EXPECT_EQ(test::ReadIdNameMemoRows(cursors_[i], kID, kName, kMemo), expected[kTables[i]])
          << kTables[i];
  }
}

INSTANTIATE_TEST_SUITE_P(SyncedOrNot, GroupCommitUntouchedDurableTest, ::testing::Bool());

}  // namespace
}  // namespace kt7
