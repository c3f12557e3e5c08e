// A writer keeps its journal file open between write-outs and, finding its
// first bytes as it left them, takes it as still its own (at the name, not
// hot, as long as it was) without looking at the name. Here, between two of
// its write-outs, another writer is killed part way with its journal written
// (the file the first holds is hot), and either a third process opens the
// table and puts it back (cutting that file to nothing under the holder) or
// the holder finds it so itself. The holder's next write-out is then killed
// at every write in turn: the table opens as before or after it, and whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_kill_fixture.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kBaseRecords = 40;
constexpr int64_t kMaxWrites = 60;

class CommitJournalKeptTest : public test::SmallLedgerTest {
 protected:
  void SetUp() override { MakeLedger("kt7journalkept", kBaseRecords); }

  // A child that appends `id` and is killed just before its stop-th write;
  // true when it ran through.
  bool RunKilledWriter(int32_t id, int64_t stop) {
    const int status = RunLedgerChild("killed", [id, stop](TDataCursor* cursor) {
      StopAtFileWrite(stop);
      Append(cursor, id, "K" + std::to_string(id));
      StopAtFileWrite(0);
      return 0;
    });
    if (WIFSIGNALED(status)) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
  }

  // A child that opens the table, which puts back a cut-off write, and reads it.
  void OpenElsewhere() {
    const int status = RunLedgerChild("opener", [](TDataCursor* cursor) {
      return Read(cursor).count(500) != 0 ? 4 : 0;  // the killed write is not there
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "opener status " << status;
  }
};

TEST_F(CommitJournalKeptTest, AKeptJournalMadeHotOrCutByOthersStillGuardsTheNextWrite) {
  const fs::path journal = folder_ / "Ledger.jnl";
  Contents base;
  for (int32_t id = 1; id <= kBaseRecords; ++id) base[id] = "B" + std::to_string(id);
  Contents first = base;
  first[100] = "H100";
  Contents second = first;
  second[101] = "H101";
  int cut_under_holder = 0;
  int holder_killed = 0;
  for (int64_t stop = 1; stop <= kMaxWrites; ++stop) {
    SCOPED_TRACE("holder killed at write " + std::to_string(stop));
    RestoreFiles();
    const THolder holder = StartHolder(stop);
    if (HasFailure()) return;
    // Another writer killed with its journal written: the file the holder
    // keeps open is hot.
    bool hot = false;
    for (int64_t kill = 2 + stop % 4; kill <= 12 && !hot; ++kill) {
      if (RunKilledWriter(500, kill)) break;
      hot = TCommitJournal::Exists(journal.string());
    }
    ASSERT_TRUE(hot) << "no kill left the journal hot";
    if (stop % 2 == 0) {
      // A third process puts the table back; the file stays, cut to
      // nothing, since the holder has it open.
      OpenElsewhere();
      std::error_code error;
      if (!fs::exists(journal) || fs::file_size(journal, error) == 0) ++cut_under_holder;
    }
    const bool through = FinishHolderRound(holder, first, second, holder_killed);
    if (HasFailure()) return;
    if (through) break;
  }
  EXPECT_GT(holder_killed, 2) << "the holder's write-out was never cut short";
  EXPECT_GT(cut_under_holder, 0) << "the opener never put the table back";
}

}  // namespace
}  // namespace kt7
