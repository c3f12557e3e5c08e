// Maintenance that works through scratch copies, killed by the file layer's
// seam before its nth write or its nth rename or delete, for every n until
// it runs through: a repair that rebuilds the indexes, rewrites (alter,
// redefine, optimize, pack), empty, and adding and dropping an index. After
// each kill the next plain open (no repair) reads every record through every
// index, and no scratch file, marker or index side copy is left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
// Since 7 and 30 share no factor, (id * 7) % 30 in CreateTable gives each of the 30 rows a
// different name: ID 1 is N7, ID 2 is N14, ID 30 is N0. Index ByName therefore walks the rows in
// another order than the primary index.
constexpr int kRecords = 30;

using Record = std::vector<uint8_t>;

// Only the width of Name varies: CreateTable passes 20 and the rewrites pass 30. The loop numbers
// the fields from 1, which must stay in step with kID, kName and kMemo.
std::vector<TFieldDescriptor> TableFields(uint16_t name_size) {
  std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                          test::Field("Name", kFieldString, name_size),
                                          test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<int16_t>(i + 1);
  return fields;
}

std::vector<TIndexDescriptor> TableIndexes() {
  return {test::Index("", {kID}, true), test::Index("ByName", {kName})};
}

// The cursor comes back unopened, because some operations work on a closed table and others call
// Open themselves. The caller owns it and must hand it to TDataCursor::Free.
TDataCursor* Exclusive(TDataDirectory& directory) {
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName("Mt");
  cursor->Exclusive = true;
  return cursor;
}

// Indexes and blob block size are those CreateTable used, so the definition changes only in the
// width of Name, and CheckTable can expect the same rows before and after.
void Alter(TDataDirectory& directory, uint16_t name_size, bool no_backup) {
  const std::vector<TFieldDescriptor> fields = TableFields(name_size);
  const std::vector<TIndexDescriptor> indexes = TableIndexes();
  TAlterTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = 64;
  params.NoBackup = no_backup;
  TDataCursor* cursor = Exclusive(directory);
  cursor->AlterTable(params);
  TDataCursor::Free(cursor);
}

// The entries in Operations are filled by position, so a new member belongs at the end. The two
// flags loosen CheckTable: empties also accepts a table without rows, backup also accepts backup
// files.
struct Operation {
  std::string name;
  std::function<void(TDataDirectory&)> run;
  bool empties = false;
  bool backup = false;  // the old files stay as backup files
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"repair rebuilding the indexes",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->RepairTable(false, false, false, true);
         TDataCursor::Free(c);
       }},
      {"alter", [](TDataDirectory& d) { Alter(d, 30, false); }, false, true},
      {"redefine", [](TDataDirectory& d) { Alter(d, 30, true); }},
      {"optimize",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->OptimizeTable("ByName", false, false);
         TDataCursor::Free(c);
       },
       false, true},
      {"pack",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->OptimizeTable("", true, false);
         TDataCursor::Free(c);
       }},
      {"empty",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->EmptyTable();
         TDataCursor::Free(c);
       },
       true},
      {"add index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         // CheckTable does not walk this new index by name; after a kill it reads through the
         // primary index and ByName, and leaves the rest to VerifyTable.
         c->AddSecondaryIndex(test::Index("ByNameID", {kName, kID}, true), false);
         TDataCursor::Free(c);
       }},
      {"drop index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         c->DeleteIndex("ByName");
         TDataCursor::Free(c);
       }},
  };
  return operations;
}

// One round is CreateTable, RunChild, CheckTable. Each step closes the directory in this process
// before the next begins, as the child opens the table exclusively.
class ScratchCopyKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7scratchkill");
    Tune(engine_, session_);
  }

  // The table afresh, with deleted records; nothing of it stays open.
  void CreateTable() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    OpenDirectory();
    TDataCursor* cursor = Exclusive(*directory_);
    const std::vector<TFieldDescriptor> fields = TableFields(20);
    const std::vector<TIndexDescriptor> indexes = TableIndexes();
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    expected_.clear();
    for (int32_t id = 1; id <= kRecords; ++id) {
      // One buffer serves all rows, so whatever the previous row left in it is cleared before the
      // next is filled.
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = "N" + std::to_string((id * 7) % kRecords);
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      // Memo lengths run from 9 to 270 bytes around the block size of 64: ID 7 has 63 bytes, ID 8
      // has 72. CheckTable works out the length from the ID again, so both formulas must change
      // together.
      test::SetBlob(cursor, record, kMemo, std::string(static_cast<size_t>(id * 9), 'm'));
      cursor->AppendRecord(record.data());
      expected_.insert(id);
    }
    // The helper returns the IDs it deleted, and expected_ keeps the remainder.
    for (const int32_t id : test::DeleteEveryNth(cursor, record, kID, 4)) expected_.erase(id);
    TDataCursor::Free(cursor);
    directory_.reset();
  }

  // Runs the operation in a child that the seam kills at that write (or
  // file change); true when it ran through.
  bool RunChild(const Operation& operation, int64_t stop, bool at_writes) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // The engine is built before the seam is set, so nothing its construction does can use up
      // the count.
      ChildEngine engine(path_);
      if (at_writes) {
        StopAtFileWrite(stop);
      } else {
        StopAtFileChange(stop);
      }
      try {
        operation.run(engine.directory);
      } catch (const EMOVARIEngineError&) {
        // _exit ends the child at once, without running the parent's test framework code or static
        // destructors in the copy. Code 3 makes the parent report a failure.
        _exit(3);
      }
      StopAtFileChange(0);
      StopAtFileWrite(0);
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // Death by a signal other than SIGKILL, such as a crash in the operation, fails the test here
    // instead of passing for a planned kill.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << operation.name << " failed";
    return true;
  }

  // A plain open reads every record through each index; only the table's
  // own files (and the backups a rewrite keeps) are left.
  void CheckTable(const Operation& operation, const std::string& where) {
    SCOPED_TRACE(operation.name + " " + where);
    OpenDirectory();
    TDataCursor* cursor = Exclusive(*directory_);
    try {
      cursor->Open();
      for (const char* index : {"", "ByName"}) {
        // The kill may fall before or after the drop takes effect. ByName is skipped only once the
        // table has no secondary index left; while it is still there, it must read in full.
        if (operation.name == "drop index" && std::string(index) == "ByName" &&
            cursor->GetIndexCount() == 0)
          continue;
        cursor->SetIndexName(index);
        Record record(static_cast<size_t>(cursor->GetRecordSize()));
        std::set<int32_t> ids;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == kReadOK) {
          bool is_null = true;
          int32_t id = 0;
          cursor->GetField(kID, record.data(), is_null, &id);
          EXPECT_EQ(test::GetBlob(cursor, record, kMemo).size(), static_cast<size_t>(id * 9));
          ids.insert(id);
        }
        // Emptying is all or nothing: the old rows or none, while a part of them fails.
        EXPECT_TRUE(ids == expected_ || (operation.empties && ids.empty()))
            << "index '" << index << "': " << ids.size() << " of " << expected_.size();
      }
      TDataCursor::Free(cursor);
      // VerifyTable gets a fresh cursor that has not been opened.
      cursor = Exclusive(*directory_);
      EXPECT_TRUE(cursor->VerifyTable());
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << "engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    const std::set<std::string> own = {"Mt.dat", "Mt.idx", "Mt.blb"};
    const std::set<std::string> backups = {"Mt.dbk", "Mt.ibk", "Mt.bbk"};
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      // Backups are allowed, not required, since an early kill comes before they are made.
      const bool backup = operation.backup && backups.count(name) != 0;
      EXPECT_TRUE(own.count(name) != 0 || backup || entry.path().extension() == ".lck")
          << name << " left";
    }
  }

  void KillAtEvery(bool at_writes) {
    for (const Operation& operation : Operations()) {
      bool through = false;
      // With 12 writes in an operation, stops 1 to 12 each kill it and stop 13 runs through,
      // ending the loop. That last table is checked too. The limit of 400 keeps an operation that
      // never finishes from looping forever.
      for (int64_t stop = 1; stop <= 400 && !through; ++stop) {
        CreateTable();
        through = RunChild(operation, stop, at_writes);
        CheckTable(operation, (at_writes ? "killed at write " : "killed at file change ") +
                                  std::to_string(stop));
        // Stops at the first failure, leaving that round's files unreplaced by another
        // CreateTable.
        if (HasFailure()) return;
      }
      EXPECT_TRUE(through) << operation.name << " never ran through";
    }
  }

  // IDs of the rows not deleted, refilled by each CreateTable. The child changes only its own
  // copy.
  std::set<int32_t> expected_;
};

TEST_F(ScratchCopyKillTest, EveryWriteKilledLeavesAReadableTableAndNoScratchFiles) {
  KillAtEvery(true);
}

TEST_F(ScratchCopyKillTest, EveryRenameOrDeleteKilledLeavesAReadableTableAndNoScratchFiles) {
  // Here the stop counts renames and deletes alone, so the writes between two of them all go
  // through.
  KillAtEvery(false);
}

}  // namespace
}  // namespace kt7
