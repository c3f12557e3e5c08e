// A durable commit over several tables makes the names it needs (the
// tables' journals, the group file) durable with one sync of their folder:
// in the process's first such commit, and again when its tables were closed
// (their journals gone) while the directory kept its group file. A listed
// table the transaction only read still gets no journal and keeps its files
// byte for byte. Whether every state between stays whole after a power cut
// is power_cut_test.cpp's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/id_name_memo_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTables = {"Voucher", "VLines", "Totals", "Accounts"};
const std::string kOnlyRead = "Accounts";

int g_folder_syncs = 0;

void CountFolderSyncs(const FileCall& call) {
  if (call.type == FileCallType::kSyncFolder || call.type == FileCallType::kSyncAll)
    ++g_folder_syncs;
}

class GroupCommitNamesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7groupnames");
    Tune(engine_, session_);
    OpenDirectory();
    std::mt19937 random(20261217);
    for (const std::string& table : kTables)
      test::CreateMemoTable(directory_.get(), table, 5, random);
  }
  void TearDown() override {
    RecordFileCalls(nullptr);
    CloseCursors();
    StorageFolderTest::TearDown();
  }

  void OpenCursors() {
    for (const std::string& table : kTables) {
      cursors_.push_back(TDataCursor::Create(directory_.get()));
      cursors_.back()->SetTableName(table);
      cursors_.back()->Open();
    }
  }
  void CloseCursors() {
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    cursors_.clear();
  }

  std::map<std::string, std::vector<uint8_t>> FilesOf(const std::string& table) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().stem().string() == table)
        files[entry.path().filename().string()] = test::ReadAll(entry.path());
    }
    return files;
  }

  // A durable posting into every table but the one only read (read all the
  // same); the folder syncs its commit made.
  int Post(int32_t id) {
    directory_->StartTransaction(false, &kTables);
    for (size_t i = 0; i < kTables.size(); ++i) {
      test::ReadMemoRows(cursors_[i]);
      if (kTables[i] == kOnlyRead) continue;
      std::vector<uint8_t> record(static_cast<size_t>(cursors_[i]->GetRecordSize()));
      test::PutMemoRow(cursors_[i], record, id, {"N" + std::to_string(id), "memo"});
    }
    g_folder_syncs = 0;
    RecordFileCalls(&CountFolderSyncs);
    directory_->CommitTransaction(true, true, false);
    RecordFileCalls(nullptr);
    return g_folder_syncs;
  }

  std::vector<TDataCursor*> cursors_;
};

TEST_F(GroupCommitNamesTest, NewJournalNamesCostOneFolderSyncAndATableOnlyReadGetsNoJournal) {
  OpenCursors();
  const auto only_read = FilesOf(kOnlyRead);
  EXPECT_EQ(Post(100), 2) << "the first commit: three journals together, the group file at "
                             "its commit point";
  EXPECT_EQ(Post(101), 0) << "every name there already";
  CloseCursors();
  OpenCursors();
  EXPECT_EQ(Post(102), 1) << "three journals anew, the group file kept";
  EXPECT_EQ(FilesOf(kOnlyRead), only_read) << "a table only read was written";
  for (size_t i = 0; i < kTables.size(); ++i) {
    const test::IdNameMemoRows rows = test::ReadMemoRows(cursors_[i]);
    EXPECT_EQ(rows.size(), kTables[i] == kOnlyRead ? 5u : 8u) << kTables[i];
  }
}

// The group file is kept written ahead with zeros, so that the commits that
// follow its first do not change its length: their syncs then carry no
// change of the file's size. The zeros read as its end.
TEST_F(GroupCommitNamesTest, FollowingCommitsWriteTheGroupFileWithinItsLength) {
  OpenCursors();
  Post(100);
  const auto group_files = [&] {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().extension() == ".gjn") sizes[entry.path().filename()] = entry.file_size();
    return sizes;
  };
  const auto first = group_files();
  ASSERT_EQ(first.size(), 1u);
  for (int32_t id = 101; id < 140; ++id) Post(id);
  EXPECT_EQ(group_files(), first) << "a commit grew the group file";
  CloseCursors();
  directory_.reset();
  OpenDirectory();
  OpenCursors();
  for (size_t i = 0; i < kTables.size(); ++i)
    EXPECT_EQ(test::ReadMemoRows(cursors_[i]).size(), kTables[i] == kOnlyRead ? 5u : 45u)
        << kTables[i];
}

}  // namespace
}  // namespace kt7
