// Record locks inside a transaction, as another process sees them. A
// transaction appends, changes, deletes and locks rows of a shared table
// while a forked process, after every step, reads the table through an engine
// of its own and asks the system (F_OFD_GETLK) which record bytes of the rows
// it can see are locked, whether the table's transaction byte is held and
// whether the table's lock-file region is free.
// What it must see follows from the rows and the locks the transaction took:
// every row it can see that the transaction touched stays locked until the
// transaction ends, a row still held after the end stays locked, appended
// rows appear whole at the commit and never after a rollback. Appending many
// rows in a transaction costs no lock call per row.
//
// Seeded: the seed is printed on a failure; KT7_TRANS_LOCKS_SEED runs one
// again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/lock_call_recording.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::Field;
using test::Index;

constexpr int kID = 1;
constexpr int kValue = 2;
constexpr int32_t kBaseRows = 40;

// What another process sees of the table: its rows (record number -> ID,
// value), which of those records' bytes are locked, and the table's locks.
struct Seen {
  std::map<int32_t, std::pair<int32_t, int32_t>> rows;
  std::set<int32_t> locked;
  bool trans_byte = false;
  bool table_region = false;  // the table's region of the lock file (a writer)

  // The rows as a count and a sum that moves with any number, ID or value.
  std::string Text() const {
    uint64_t sum = 0;
    for (const auto& [number, row] : rows)
      sum = sum * 1'000'003 + static_cast<uint64_t>(number) * 7 +
            static_cast<uint64_t>(row.first) * 131 + static_cast<uint32_t>(row.second);
    std::string text = "rows " + std::to_string(rows.size()) + " sum " + std::to_string(sum);
    text += "\nlocked";
    for (int32_t number : locked) text += " " + std::to_string(number);
    text += "\ntrans " + std::to_string(trans_byte) + " region " + std::to_string(table_region);
    return text;
  }
};

bool LockedInFile(int fd, int64_t offset, int64_t length) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

class TransactionRecordLocksTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7translocks");
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* create = TDataCursor::Create(directory_.get());
    create->SetTableName("Rows");
    create->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Value", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {Index("", {kID}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    create->CreateTable(params);
    TDataCursor::Free(create);
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("Rows");
    cursor_->Open();
    for (int32_t id = 1; id <= kBaseRows; ++id) Append(id, id * 10);
    committed_ = rows_;
  }
  void TearDown() override {
    TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  Record NewRecord() const { return Record(static_cast<size_t>(cursor_->GetRecordSize())); }

  int32_t next_id_ = 1000;  // the next ID a test appends

  int32_t Append(int32_t id, int32_t value) {
    Record record = NewRecord();
    cursor_->InitNewRecord(record.data());
    cursor_->PutField(kID, record.data(), false, false, &id);
    cursor_->PutField(kValue, record.data(), false, false, &value);
    cursor_->AppendRecord(record.data());
    const int32_t number = GetRecordNumber(record.data());
    rows_[number] = {id, value};
    return number;
  }

  // Positions the cursor on the row with the ID, read for an edit.
  Record Find(int32_t id) {
    Record key = NewRecord();
    Record record = NewRecord();
    cursor_->InitNewRecord(key.data());
    cursor_->PutField(kID, key.data(), false, false, &id);
    EXPECT_TRUE(cursor_->FindKey(false, key.data(), record.data(), 0, false, 1)) << id;
    EXPECT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0) << id;
    return record;
  }

  int32_t Modify(int32_t id, int32_t value) {
    Record record = Find(id);
    cursor_->PutField(kValue, record.data(), false, false, &value);
    cursor_->ModifyRecord(record.data());
    const int32_t number = cursor_->GetCurrentRecordNumber();
    rows_[number].second = value;
    return number;
  }

  int32_t Delete(int32_t id) {
    Record record = Find(id);
    const int32_t number = cursor_->GetCurrentRecordNumber();
    cursor_->DeleteRecord(record.data());
    rows_.erase(number);
    return number;
  }

  // What a forked process with an engine of its own sees now.
  std::string Probe() {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      std::string text = "child failed";
      try {
        text = SeeFromHere().Text();
      } catch (...) {
      }
      [[maybe_unused]] const ssize_t written = write(pipe_fds[1], text.data(), text.size());
      _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return text;
  }

  // In the child: the rows through a cursor, then the locks through the
  // system, each asked once.
  Seen SeeFromHere() {
    ChildEngine other(path_);
    TDataCursor* cursor = TDataCursor::Create(&other.directory);
    cursor->SetTableName("Rows");
    cursor->Open();
    Seen seen;
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      bool is_null = false;
      int32_t id = 0;
      int32_t value = 0;
      cursor->GetField(kID, record.data(), is_null, &id);
      cursor->GetField(kValue, record.data(), is_null, &value);
      seen.rows[cursor->GetCurrentRecordNumber()] = {id, value};
    }
    const TDataTableLocks* slot = cursor->Table()->Slot();
    const TLockFileLayout layout = TLockFileLayout::FromEngine(other.engine);
    const int32_t slot_number = slot != nullptr ? slot->Slot() : 0;
    TDataCursor::Free(cursor);
    const int data = open((folder_ / "Rows.dat").c_str(), O_RDWR);
    const int locks = open((folder_ / "movari.lck").c_str(), O_RDWR);
    if (data < 0 || locks < 0 || slot_number == 0) return seen;
    for (const auto& [number, row] : seen.rows)
      if (LockedInFile(data, RecordLockOffset(other.engine, number), 1)) seen.locked.insert(number);
    seen.trans_byte = LockedInFile(locks, layout.TransByte(slot_number), 1);
    seen.table_region =
        LockedInFile(locks, layout.TableRegion(slot_number), layout.table_lock_size);
    close(data);
    close(locks);
    return seen;
  }

  // What the other process must see: the rows as last committed, locked
  // where the transaction touched a row it can see or a lock is held.
  std::string Expected(bool in_transaction) const {
    Seen seen;
    seen.rows = committed_;
    for (const auto& [number, row] : committed_)
      if (touched_.count(number) != 0 || held_.count(number) != 0) seen.locked.insert(number);
    seen.trans_byte = in_transaction;
    return seen.Text();
  }

  void ExpectSeen(bool in_transaction, const std::string& step) {
    EXPECT_EQ(Probe(), Expected(in_transaction)) << step;
  }

  TDataCursor* cursor_ = nullptr;
  std::map<int32_t, std::pair<int32_t, int32_t>> rows_;       // this process's view
  std::map<int32_t, std::pair<int32_t, int32_t>> committed_;  // on disk
  std::set<int32_t> touched_;  // records locked in the transaction (kept until its end)
  std::set<int32_t> held_;     // records this process holds locked
};

// Rounds of generated steps inside transactions, listed and database-wide,
// committed or rolled back; the other process checks after every step.
TEST_F(TransactionRecordLocksTest, AnotherProcessSeesTheSameLocksAndRowsAtEveryStep) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_TRANS_LOCKS_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_TRANS_LOCKS_SEED", seed));
  std::mt19937 random(seed);
  int32_t next_id = kBaseRows + 1;
  const std::vector<std::string> names = {"Rows"};
  ExpectSeen(false, "before");
  for (int round = 0; round < 8; ++round) {
    const bool listed = round % 2 == 0;
    const bool commit = random() % 3 != 0;
    const std::string at = "round " + std::to_string(round) + (listed ? " listed" : " whole") +
                           (commit ? " commit" : " rollback");
    directory_->StartTransaction(false, listed ? &names : nullptr);
    ExpectSeen(true, at + ": started");
    const std::map<int32_t, std::pair<int32_t, int32_t>> before = rows_;
    for (int step = 0; step < 10; ++step) {
      const uint32_t kind = random() % 10;
      std::vector<int32_t> free_rows;  // neither held nor locked now
      for (const auto& [number, row] : rows_)
        if (held_.count(number) == 0) free_rows.push_back(row.first);
      std::string what;
      if (kind < 4 || free_rows.empty()) {
        const int32_t count = 1 + static_cast<int32_t>(random() % 30);
        for (int32_t i = 0; i < count; ++i) touched_.insert(Append(next_id++, 1));
        what = "append " + std::to_string(count);
      } else {
        const int32_t id = free_rows[random() % free_rows.size()];
        if (kind < 6) {
          touched_.insert(Modify(id, static_cast<int32_t>(random() % 1000)));
          what = "modify " + std::to_string(id);
        } else if (kind < 8) {
          touched_.insert(Delete(id));
          what = "delete " + std::to_string(id);
        } else {
          Find(id);
          const int32_t number = cursor_->GetCurrentRecordNumber();
          cursor_->UnlockRecord(number);
          cursor_->LockRecord(number);
          held_.insert(number);
          touched_.insert(number);
          what = "hold " + std::to_string(id);
        }
      }
      ExpectSeen(true, at + ": step " + std::to_string(step) + " " + what);
    }
    if (commit) {
      directory_->CommitTransaction(false, true, false);
      committed_ = rows_;
    } else {
      directory_->RollbackTransaction(false);
      rows_ = before;
      // A held record the rollback took away is no row of anyone's.
    }
    touched_.clear();
    ExpectSeen(false, at + ": ended");
    for (int32_t number : held_) cursor_->UnlockRecord(number);
    held_.clear();
    ExpectSeen(false, at + ": unlocked");
  }
}

// Appending, then changing and deleting, the rows of one transaction makes
// no lock call per row, counted through the OS layer's recording seam: the
// appended rows' record bytes go with one call at the commit and one at its
// end, and the other process then sees the rows and no lock. A deleted record
// on disk that an append takes again is locked at once, as any record on
// disk: the second round reuses the first round's deleted records.
TEST_F(TransactionRecordLocksTest, RowsAddedInATransactionCostNoLockCallEach) {
  constexpr int32_t kRows = 2000;
  int32_t deleted_on_disk = 0;
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "whole");
    const std::vector<std::string> names = {"Rows"};
    directory_->StartTransaction(false, listed ? &names : nullptr);
    std::optional<test::LockCallRecording> recording(std::in_place);
    const int32_t first_id = next_id_;
    for (int32_t i = 0; i < kRows; ++i) Append(next_id_++, i);
    for (int32_t i = 0; i < kRows; i += 2) Modify(first_id + i, -i);
    int32_t deleted = 0;
    for (int32_t i = 1; i < kRows; i += 4, ++deleted) Delete(first_id + i);
    std::vector<LockCall> calls = recording->Take();
    const size_t in_transaction = calls.size();
    calls.resize(std::min<size_t>(calls.size(), 6));
    const int32_t reused = std::min(deleted_on_disk, kRows);
    EXPECT_LE(in_transaction, static_cast<size_t>(kRows / 100 + reused))
        << "calls for " << kRows << " rows, first " << test::DescribeLockCalls(calls);
    directory_->CommitTransaction(false, true, false);
    recording.reset();
    deleted_on_disk += deleted - reused;
    committed_ = rows_;
    ExpectSeen(false, "committed");
  }
}

}  // namespace
}  // namespace kt7
