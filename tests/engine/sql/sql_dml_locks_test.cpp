// The record locks of UPDATE and DELETE as another process sees them. A
// statement that writes runs of adjacent rows takes each run's record bytes
// with one lock call, and a forked process with an engine of its own must see
// what it saw when every row took its own: after the statement the new rows
// and no record locked; with one row of a run held by that process, the
// statement fails on it and leaves every row and lock as it found them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/lock_file.h"
#include "engine/support/lock_call_recording.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

constexpr int32_t kRows = 600;
constexpr int32_t kRun = 50;  // rows of one group lie in runs of this many records

// Record n's group: runs of kRun records take groups 0, 1, 2, 3 in turn.
int32_t GroupOf(int32_t id) {
  return ((id - 1) / kRun) % 4;
}

class SqlDmlLocksTest : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    session_.SetLockRetryCount(1);
    session_.SetLockWaitTime(1);
    Run("CREATE TABLE w (id INTEGER, grp INTEGER, v INTEGER, PRIMARY KEY (id))");
    Rows rows;
    for (int32_t id = 1; id <= kRows; ++id) rows.push_back({id, GroupOf(id), 0});
    AppendIntegers("w", rows);
    expected_ = rows;
  }

  // The record bytes of the table that are locked now, by anyone, as a fresh
  // open file description sees them.
  std::set<int32_t> LockedRecords() {
    std::set<int32_t> locked;
    const int fd = open((folder_ / "w.dat").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    if (fd < 0) return locked;
    for (int32_t number = 1; number <= kRows; ++number) {
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = RecordLockOffset(engine_, number);
      probe.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) locked.insert(number);
    }
    close(fd);
    return locked;
  }

  // Runs `work` in a forked process with an engine of its own on the folder;
  // the text it returns comes back.
  std::string InChild(const std::function<std::string(TDataDirectory&)>& work,
                      const std::function<void()>& meanwhile = {}) {
    int to_parent[2];
    int to_child[2];
    EXPECT_EQ(pipe(to_parent), 0);
    EXPECT_EQ(pipe(to_child), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      std::string text = "child failed";
      try {
        TDataEngine engine;
        TDataSession session(&engine);
        session.SetLockRetryCount(1);
        session.SetLockWaitTime(1);
        TFileRegistry registry;
        TDataDirectory directory(&session, path_, "child", &registry);
        text = work(directory);
        // Ready: the parent acts while the child still holds what it took.
        [[maybe_unused]] ssize_t n = write(to_parent[1], "r", 1);
        char go = 0;
        n = read(to_child[0], &go, 1);
      } catch (...) {
      }
      [[maybe_unused]] const ssize_t written = write(to_parent[1], text.data(), text.size());
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    char ready = 0;
    EXPECT_EQ(read(to_parent[0], &ready, 1), 1);
    if (meanwhile) meanwhile();
    [[maybe_unused]] const ssize_t sent = write(to_child[1], "g", 1);
    close(to_child[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(to_parent[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(to_parent[0]);
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return text;
  }

  // The rows another process reads, as "id grp v" lines.
  std::string RowsSeenByAnother() {
    return InChild([](TDataDirectory& directory) {
      TDataCursor* cursor = TDataCursor::Create(&directory);
      cursor->SetTableName("w");
      cursor->Open();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      std::string text;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        for (int f = 1; f <= 3; ++f) {
          bool is_null = false;
          int32_t v = 0;
          cursor->GetField(f, record.data(), is_null, &v);
          text += std::to_string(v) + (f < 3 ? " " : "\n");
        }
      }
      TDataCursor::Free(cursor);
      return text;
    });
  }

  static std::string Text(const Rows& rows) {
    std::string text;
    for (const auto& row : rows)
      text += std::to_string(row[0]) + " " + std::to_string(row[1]) + " " + std::to_string(row[2]) +
              "\n";
    return text;
  }

  Rows expected_;
};

// An UPDATE and a DELETE of three runs of rows each: a handful of lock calls
// instead of one per row, and afterwards the other process reads the new
// rows with no record locked.
TEST_F(SqlDmlLocksTest, RunsOfRowsCostOneLockCallEachAndLeaveNoLock) {
  struct Case {
    const char* text;
    int32_t group;
    bool remove;
  };
  for (const Case& c : {Case{"UPDATE w SET v = v + 7 WHERE grp = 0", 0, false},
                        Case{"DELETE FROM w WHERE grp = 2", 2, true}}) {
    SCOPED_TRACE(c.text);
    std::optional<LockCallRecording> recording(std::in_place);
    EXPECT_EQ(Run(c.text).FRowsAffected, kRows / 4);
    const std::vector<LockCall> calls = recording->Take();
    recording.reset();
    // Three runs, each one lock and one unlock, beside the transaction's
    // own locks; one call per row would be 150 and more.
    EXPECT_LE(calls.size(), 30u) << DescribeLockCalls(calls);
    Rows rows;
    for (const auto& row : expected_) {
      if (row[1] != c.group) {
        rows.push_back(row);
      } else if (!c.remove) {
        rows.push_back({row[0], row[1], row[2] + 7});
      }
    }
    expected_ = rows;
    EXPECT_EQ(ReadIntegers("w"), expected_);
    EXPECT_EQ(RowsSeenByAnother(), Text(expected_));
    EXPECT_EQ(LockedRecords(), std::set<int32_t>{});
  }
}

// A row in the middle of a run that another process holds locked: the run is
// not taken, the statement fails on that row as it did row by row, and
// leaves every row as it was and no lock but the other process's. Once the
// other process lets go, the statement runs.
TEST_F(SqlDmlLocksTest, ARowAnotherProcessHoldsFailsTheStatementAndChangesNothing) {
  for (const char* text : {"UPDATE w SET v = 1 WHERE grp = 0", "DELETE FROM w WHERE grp = 0"}) {
    SCOPED_TRACE(text);
    constexpr int32_t kHeld = kRun / 2;
    std::optional<int> code;
    std::set<int32_t> locked_after;
    const std::string child = InChild(
        [&](TDataDirectory& directory) {
          TDataCursor* cursor = TDataCursor::Create(&directory);
          cursor->SetTableName("w");
          cursor->Open();
          cursor->LockRecord(kHeld);
          // Freed at the child's exit, after the parent's checks.
          return std::string("held");
        },
        [&] {
          const auto error = CatchEngineError([&] { Run(text); });
          if (error) code = error->code;
          locked_after = LockedRecords();
        });
    EXPECT_EQ(child, "held");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, MOVARI_RECLOCKFAILED);
    EXPECT_EQ(locked_after, std::set<int32_t>{kHeld});
    EXPECT_EQ(ReadIntegers("w"), expected_);
    EXPECT_EQ(RowsSeenByAnother(), Text(expected_));
  }
  EXPECT_EQ(Run("UPDATE w SET v = 1 WHERE grp = 0").FRowsAffected, kRows / 4);
  EXPECT_EQ(LockedRecords(), std::set<int32_t>{});
}

}  // namespace
}  // namespace kt7::test
