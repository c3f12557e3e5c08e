// Transactions larger than the memory a file's cache may hold: the units
// they change beyond the limit wait in a private scratch file until the
// commit. A small limit (the test seam) makes a few thousand rows spill; the
// transaction reads its own spilled rows and keys back, changes them again,
// and commits whole or rolls back to nothing, while another engine reading
// the files sees the table as before until the commit. A writer killed in the
// middle of a long transaction leaves the table as it was and no file behind.
// KT7_LONG_TRANSACTION_ROWS sets the rows of the memory test, which appends
// them in one transaction in a child process with the default limit and
// checks its peak memory (1000000 is the full size); KT7_LONG_TRANSACTION_LIMIT
// sets the limit in bytes there instead, for a comparison.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::GetBlob;
using test::SetBlob;

using test::ledger::kID;
using test::ledger::kMemo;
using test::ledger::kName;
constexpr int32_t kCommitted = 10;  // rows committed before each transaction

// Restores the process's limit however the test ends.
struct LimitGuard {
  explicit LimitGuard(int64_t bytes) { TBufferedFile::SetTransactionMemoryLimit(bytes); }
  ~LimitGuard() { TBufferedFile::SetTransactionMemoryLimit(-1); }
};

std::string NameOf(int32_t id) {
  // Not in ID order, so that the name index takes keys all over its pages.
  return "n" + std::to_string((static_cast<uint32_t>(id) * 2654435761u) % 1000003u);
}

std::string MemoOf(int32_t id) {
  return "memo " + std::to_string(id) + std::string(static_cast<size_t>(id % 300), 'm');
}

class LongTransactionTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7longtx");
    Tune(engine_, session_);
    OpenDirectory();
  }

  static void CreateTable(TDataDirectory* directory) { test::ledger::Create(directory); }

  static TDataCursor* OpenIn(TDataDirectory* directory) { return test::ledger::Open(directory); }

  // Every 20th row has a memo.
  static void Append(TDataCursor* cursor, int32_t id) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kName, record.data(), false, false, NameOf(id).c_str());
    if (id % 20 == 0) SetBlob(cursor, record, kMemo, MemoOf(id));
    cursor->AppendRecord(record.data());
  }

  // The table holds rows 1..count as Append made them (the names of IDs up
  // to `changed_below` changed to "changed"), in ID order, and the name
  // index holds one key per row.
  static void ExpectRows(TDataCursor* cursor, int32_t count, int32_t changed_below = 0) {
    EXPECT_EQ(cursor->GetRecordCount(), count);
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    int32_t expected = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      ++expected;
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(kID, record.data(), is_null, &id);
      ASSERT_EQ(id, expected);
      char name[21] = {};
      cursor->GetField(kName, record.data(), is_null, name);
      ASSERT_EQ(std::string(name), id <= changed_below ? "changed" : NameOf(id)) << "ID " << id;
      if (id % 20 == 0) {
        ASSERT_EQ(GetBlob(cursor, record, kMemo), MemoOf(id)) << "ID " << id;
      }
    }
    EXPECT_EQ(expected, count);
    test::ExpectIndexesSound(cursor, count);
    cursor->Table()->ReadUnlock();
  }

  void ExpectOnDisk(int32_t count, const std::string& when) {
    SCOPED_TRACE(when);
    ChildEngine other(path_, "reader");
    TDataCursor* cursor = OpenIn(&other.directory);
    ExpectRows(cursor, count);
    TDataCursor::Free(cursor);
  }

  void ExpectVerifies() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    EXPECT_TRUE(cursor->VerifyTable());
    TDataCursor::Free(cursor);
  }

  // Nothing but the table's files and the lock file in the folder.
  void ExpectOnlyTableFiles() {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      const bool own = name.rfind("Ledger.", 0) == 0 || entry.path().extension() == ".lck";
      EXPECT_TRUE(own) << name << " left in the folder";
    }
  }

  static int32_t Rows(const char* variable, int32_t fallback) {
    const long rows = testsupport::NumberFromEnvironment(variable, 0);
    return rows > 0 ? static_cast<int32_t>(rows) : fallback;
  }
};

TEST_F(LongTransactionTest, UnitsBeyondTheLimitSpillAndTheCommitIsWhole) {
  const LimitGuard limit(128 << 10);
  const int32_t rows = 6000;
  CreateTable(directory_.get());
  TDataCursor* cursor = OpenIn(directory_.get());
  for (int32_t id = 1; id <= kCommitted; ++id) Append(cursor, id);

  const int64_t spilled_before = TBufferedFile::SpilledUnitTotal();
  directory_->StartTransaction(false);
  for (int32_t id = kCommitted + 1; id <= kCommitted + rows; ++id) Append(cursor, id);
  TDataTable& table = *cursor->Table();
  EXPECT_GT(TBufferedFile::SpilledUnitTotal(), spilled_before) << "nothing spilled";
  EXPECT_GT(table.DataFile().SpilledUnits(), 0u);
  EXPECT_GT(table.IndexFile().SpilledUnits(), 0u);
  // The caches stay near the limit instead of holding every unit.
  EXPECT_LT(table.DataFile().BufferCount(), static_cast<size_t>(rows / 2));
  ExpectOnDisk(kCommitted, "inside the transaction");

  // The transaction reads its own rows and keys back from the scratch file,
  // and changes spilled rows and keys again.
  ExpectRows(cursor, kCommitted + rows);
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  const int32_t changed_below = 300;
  cursor->SetToBegin();
  for (int32_t i = 0; i < changed_below && cursor->GetNextRecord(record.data()) == kReadOK; ++i) {
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
    cursor->PutField(kName, record.data(), false, false, "changed");
    cursor->ModifyRecord(record.data());
  }
  ExpectRows(cursor, kCommitted + rows, changed_below);
  directory_->CommitTransaction(false, true, false);
  EXPECT_EQ(table.DataFile().SpilledUnits(), 0u);
  ExpectRows(cursor, kCommitted + rows, changed_below);
  TDataCursor::Free(cursor);
  {
    SCOPED_TRACE("after the commit, on disk");
    ChildEngine other(path_, "reader");
    TDataCursor* reader = OpenIn(&other.directory);
    ExpectRows(reader, kCommitted + rows, changed_below);
    TDataCursor::Free(reader);
  }
  ExpectVerifies();

  // A rollback drops the spilled units with the rest.
  cursor = OpenIn(directory_.get());
  directory_->StartTransaction(false);
  for (int32_t id = kCommitted + rows + 1; id <= kCommitted + 2 * rows; ++id) Append(cursor, id);
  EXPECT_GT(cursor->Table()->DataFile().SpilledUnits(), 0u);
  directory_->RollbackTransaction(false);
  ExpectRows(cursor, kCommitted + rows, changed_below);
  TDataCursor::Free(cursor);
  ExpectVerifies();
  ExpectOnlyTableFiles();
}

// A full disk refuses the scratch file's growth: the transaction goes on in
// memory, its commit fails with the write error and changes nothing, and
// once there is room a long transaction spills and commits again.
TEST_F(LongTransactionTest, AFullDiskKeepsTheTransactionInMemoryAndTheCommitFailsWhole) {
  const LimitGuard limit(64 << 10);
  CreateTable(directory_.get());
  TDataCursor* cursor = OpenIn(directory_.get());
  for (int32_t id = 1; id <= kCommitted; ++id) Append(cursor, id);
  const int32_t rows = 3000;
  {
    struct BudgetGuard {
      ~BudgetGuard() { SetFileGrowthBudget(-1); }
    } budget;
    SetFileGrowthBudget(0);
    directory_->StartTransaction(false);
    for (int32_t id = kCommitted + 1; id <= kCommitted + rows; ++id) Append(cursor, id);
    EXPECT_EQ(cursor->Table()->DataFile().SpilledUnits(), 0u);
    ExpectRows(cursor, kCommitted + rows);
    EXPECT_EQ(test::CodeOf([&] { directory_->CommitTransaction(false, true, false); }),
              MOVARI_WRITEERR);
    directory_->RollbackTransaction(false);
  }
  ExpectRows(cursor, kCommitted);
  ExpectOnDisk(kCommitted, "after the failed commit");

  directory_->StartTransaction(false);
  for (int32_t id = kCommitted + 1; id <= kCommitted + rows; ++id) Append(cursor, id);
  EXPECT_GT(cursor->Table()->DataFile().SpilledUnits(), 0u);
  directory_->CommitTransaction(false, true, false);
  ExpectRows(cursor, kCommitted + rows);
  TDataCursor::Free(cursor);
  ExpectOnDisk(kCommitted + rows, "after the commit with room");
  ExpectVerifies();
}

TEST_F(LongTransactionTest, AKillDuringALongTransactionLeavesTheTableAsBefore) {
  CreateTable(directory_.get());
  {
    TDataCursor* cursor = OpenIn(directory_.get());
    for (int32_t id = 1; id <= kCommitted; ++id) Append(cursor, id);
    TDataCursor::Free(cursor);
  }
  directory_.reset();  // nothing of this process is open when it forks
  for (const int kill_after_ms : {0, 30}) {
    SCOPED_TRACE("killed " + std::to_string(kill_after_ms) + " ms after spilling began");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      TBufferedFile::SetTransactionMemoryLimit(64 << 10);
      ChildEngine writer(path_, "writer");
      TDataCursor* cursor = OpenIn(&writer.directory);
      writer.directory.StartTransaction(false);
      bool told = false;
      for (int32_t id = kCommitted + 1;; ++id) {
        Append(cursor, id);
        if (!told && cursor->Table()->DataFile().SpilledUnits() > 0 && id > 2000) {
          const char byte = 's';
          if (write(report[1], &byte, 1) != 1) _exit(2);
          told = true;
        }
        if (id > 2'000'000) _exit(3);  // the kill never came
      }
    }
    close(report[1]);
    char byte = 0;
    ASSERT_EQ(read(report[0], &byte, 1), 1) << "the writer never spilled";
    close(report[0]);
    usleep(static_cast<useconds_t>(kill_after_ms) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    OpenDirectory();
    ExpectVerifies();
    TDataCursor* cursor = OpenIn(directory_.get());
    ExpectRows(cursor, kCommitted);
    TDataCursor::Free(cursor);
    ExpectOnlyTableFiles();
    directory_.reset();
  }
  OpenDirectory();
}

// The full size: KT7_LONG_TRANSACTION_ROWS=1000000 (the goal is a peak below
// 100 MB); CI runs a few thousand rows.
TEST_F(LongTransactionTest, PeakMemoryOfOneLongAppendStaysBounded) {
  const int32_t rows = Rows("KT7_LONG_TRANSACTION_ROWS", 20000);
  CreateTable(directory_.get());
  directory_.reset();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (const char* limit = std::getenv("KT7_LONG_TRANSACTION_LIMIT")) {
      TBufferedFile::SetTransactionMemoryLimit(std::atoll(limit));
    }
    ChildEngine writer(path_, "writer");
    TDataCursor* cursor = OpenIn(&writer.directory);
    writer.directory.StartTransaction(false);
    for (int32_t id = 1; id <= rows; ++id) Append(cursor, id);
    writer.directory.CommitTransaction(false, true, false);
    TDataCursor::Free(cursor);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peak_kb = usage.ru_maxrss;
    if (write(report[1], &peak_kb, sizeof peak_kb) != sizeof peak_kb) _exit(2);
    _exit(0);
  }
  close(report[1]);
  long peak_kb = 0;
  ASSERT_EQ(read(report[0], &peak_kb, sizeof peak_kb), static_cast<ssize_t>(sizeof peak_kb));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::printf("%d rows in one transaction: peak memory %ld KB\n", rows, peak_kb);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine say nothing about ours.
  EXPECT_LT(peak_kb, 100 * 1024);
#endif

  OpenDirectory();
  TDataCursor* cursor = OpenIn(directory_.get());
  ExpectRows(cursor, rows);
  TDataCursor::Free(cursor);
  ExpectVerifies();
}

}  // namespace
}  // namespace kt7
