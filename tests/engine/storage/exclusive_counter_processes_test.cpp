// A counter row taken by several processes at once, each opening its table
// exclusively, reading the row, writing it back one higher and closing, and
// retrying a refused open at once with no pause: a table opened exclusively
// right after another process closed it reads and writes what that process
// wrote, so no number is handed out twice and none is lost. With every
// write forced to the disk (as the program's session does) and without.
// Seeded (KT7_EXCLUSIVE_COUNTER_SEED): the processes' number and takes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kNext = 2;
constexpr int32_t kFirst = 1001;

class ExclusiveCounterProcessesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7counter");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_EXCLUSIVE_COUNTER_SEED", 20261218);
    random_.seed(seed_);
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("JVCtl");
    cursor->Exclusive = true;
    TCreateTableParams params;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Next", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true)};
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    const int32_t id = 1;
    const int32_t next = kFirst;
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kNext, record.data(), false, false, &next);
    cursor->AppendRecord(record.data());
    TDataCursor::Free(cursor);
    directory_.reset();
  }

  void TearDown() override {
    TDataTable::SetCommitJournal(true);
    StorageFolderTest::TearDown();
  }

  // One number: the table opened exclusively (a refusal retried at once),
  // the row read and written one higher, the table closed. 0: no open in a
  // minute (bounded by time, not tries: on a loaded machine a taker may
  // spin through many refusals while the others take in turn).
  static int32_t Take(TDataDirectory& directory) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      TDataCursor* cursor = TDataCursor::Create(&directory);
      cursor->SetTableName("JVCtl");
      cursor->Exclusive = true;
      try {
        cursor->Open();
      } catch (const EMOVARIEngineError&) {
        TDataCursor::Free(cursor);
        continue;
      }
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->SetToBegin();
      int32_t next = 0;
      if (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        cursor->GetField(kNext, record.data(), is_null, &next);
        cursor->GetCurrentRecord(record.data(), true);
        const int32_t after = next + 1;
        cursor->PutField(kNext, record.data(), false, false, &after);
        cursor->ModifyRecord(record.data());
      }
      // The close writes the row out: a failure there is the taker's, never
      // a number handed out (Free would pass over it).
      try {
        cursor->Close();
      } catch (...) {
        TDataCursor::Free(cursor);
        throw;
      }
      TDataCursor::Free(cursor);
      return next;
    }
    return 0;
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
};

// A taker's first write-out makes the table's journal; another taker, just
// refused and looking at once for a journal left behind, may hold the new
// file for an instant. That look must never fail the write-out: a failed
// write at the close loses the taker's number while it is handed out.
TEST_F(ExclusiveCounterProcessesTest, ProcessesTakingNumbersWithNoPauseNeverShareOne) {
  for (const bool forced : {true, false}) {
    const int processes = 3 + static_cast<int>(random_() % 2);
    const int takes = 40 + static_cast<int>(random_() % 20);
    SCOPED_TRACE(std::to_string(processes) + " processes, " + std::to_string(takes) +
                 " takes each" + (forced ? ", writes forced" : "") + " (seed " +
                 std::to_string(seed_) + ")");
    std::vector<pid_t> children;
    std::vector<int> reads;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    for (int p = 0; p < processes; ++p) {
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      fflush(nullptr);
      const pid_t child = fork();
      if (child == 0) {
        close(out[0]);
        close(start[1]);
        int status = 0;
        try {
          ChildEngine engine(path_, "taker" + std::to_string(p));
          engine.session.SetForceBufferFlush(forced);
          char c = 0;
          if (read(start[0], &c, 1) != 0) status = 5;  // all start when the pipe closes
          for (int i = 0; i < takes && status == 0; ++i) {
            const int32_t number = Take(engine.directory);
            if (number == 0) status = 4;
            if (write(out[1], &number, sizeof number) != sizeof number) status = 6;
          }
        } catch (const EMOVARIEngineError& e) {
          std::fprintf(stderr, "taker: engine error %d\n", static_cast<int>(e.ErrorCode));
          status = 3;
        }
        _exit(status);
      }
      close(out[1]);
      children.push_back(child);
      reads.push_back(out[0]);
    }
    close(start[0]);
    close(start[1]);
    std::map<int32_t, std::vector<int>> takers;  // number: the processes that took it
    for (int p = 0; p < processes; ++p) {
      int32_t number = 0;
      while (read(reads[static_cast<size_t>(p)], &number, sizeof number) == sizeof number)
        takers[number].push_back(p);
      close(reads[static_cast<size_t>(p)]);
    }
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "a taker failed: "
          << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)))
          << " (3: an engine error, printed above; 4: no open in a minute)";
    }
    int twice = 0;
    for (const auto& [number, by] : takers)
      if (by.size() > 1) ++twice;
    EXPECT_EQ(twice, 0) << "numbers handed out more than once";
    const int32_t total = processes * takes;
    EXPECT_EQ(static_cast<int32_t>(takers.size()), total);
    if (!takers.empty()) {
      EXPECT_EQ(takers.begin()->first, kFirst);
      EXPECT_EQ(takers.rbegin()->first, kFirst + total - 1);
    }
    // The next taker starts from the last one written.
    OpenDirectory();
    EXPECT_EQ(Take(*directory_), kFirst + total);
    directory_.reset();
    EXPECT_FALSE(fs::exists(folder_ / "JVCtl.jnl"));
    if (HasFailure()) return;
    // Back to the first number for the next round.
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("JVCtl");
    cursor->Exclusive = true;
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    cursor->GetCurrentRecord(record.data(), true);
    const int32_t first = kFirst;
    cursor->PutField(kNext, record.data(), false, false, &first);
    cursor->ModifyRecord(record.data());
    TDataCursor::Free(cursor);
    directory_.reset();
  }
}

}  // namespace
}  // namespace kt7
