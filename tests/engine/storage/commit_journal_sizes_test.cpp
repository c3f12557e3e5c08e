// A writer that keeps its journal between write-outs takes the table files'
// sizes from its own last write-out when nothing shows that anyone wrote
// since. Here another process grows the table between two write-outs of the
// holder, with its own journal or with none, and the holder's second
// write-out is then killed at every write in turn: the table must open as
// before or after it, the other writer's rows kept. A journal that recorded
// the sizes the holder left would cut those rows off when put back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_kill_fixture.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int kBaseRecords = 40;
constexpr int kGrowth = 300;  // rows the other writer adds: the files grow by units
constexpr int64_t kMaxWrites = 60;

class CommitJournalSizesTest : public test::SmallLedgerTest {
 protected:
  void SetUp() override { MakeLedger("kt7journalsizes", kBaseRecords); }

  // Another process that appends kGrowth rows from 1000 on, one write-out
  // each, with a journal or without.
  void GrowElsewhere(bool journal) {
    const int status = RunLedgerChild(
        "grower",
        [](TDataCursor* cursor) {
          for (int32_t id = 1000; id < 1000 + kGrowth; ++id)
            Append(cursor, id, "G" + std::to_string(id));
          return 0;
        },
        journal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "grower status " << status;
  }
};

TEST_F(CommitJournalSizesTest, FilesGrownElsewhereBetweenTwoWriteOutsAreJournaledAtTheirSize) {
  Contents first;
  for (int32_t id = 1; id <= kBaseRecords; ++id) first[id] = "B" + std::to_string(id);
  first[100] = "H100";
  for (int32_t id = 1000; id < 1000 + kGrowth; ++id) first[id] = "G" + std::to_string(id);
  Contents second = first;
  second[101] = "H101";
  for (const bool other_journals : {true, false}) {
    int holder_killed = 0;
    for (int64_t stop = 1; stop <= kMaxWrites; ++stop) {
      SCOPED_TRACE(std::string(other_journals ? "grower journals" : "grower without journal") +
                   ", holder killed at write " + std::to_string(stop));
      RestoreFiles();
      const THolder holder = StartHolder(stop);
      if (HasFailure()) return;
      GrowElsewhere(other_journals);
      const bool through = FinishHolderRound(holder, first, second, holder_killed);
      if (HasFailure()) return;
      if (through) break;
    }
    EXPECT_GT(holder_killed, 2) << "the holder's write-out was never cut short";
  }
}

}  // namespace
}  // namespace kt7
