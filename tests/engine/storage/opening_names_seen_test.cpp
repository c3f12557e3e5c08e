// An opening looks for a journal, and for a replace's marker, by name
// ignoring case: a missing name is looked for in the folder's listing, which
// a process keeps while the folder's times show no name made, removed or
// renamed there. Here the listing is kept (the folder quiet before it is
// read), then a writer that names the table in another case ("LEDGER") is
// killed at each of its writes in turn, its journal "LEDGER.jnl" made after
// the listing: the next opening, by "Ledger" in the same process, still
// finds it and puts the table back. And names made, removed and renamed by
// another process right after a look are seen at the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_kill_fixture.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kBaseRecords = 30;
constexpr int64_t kMaxWrites = 80;

class OpeningNamesSeenTest : public test::SmallLedgerTest {
 protected:
  void SetUp() override { MakeLedger("kt7namesseen", kBaseRecords); }

  // Waits until the folder's last change lies far enough back for a listing
  // read now to be kept (a file system of whole seconds needs two).
  void LetTheFolderSettle() const {
    struct stat st;
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(st.st_ctim.tv_nsec == 0 ? 2100 : 80));
  }

  // Opens and reads the table shared here, so that its names are looked up
  // (and the listing kept) before the writer starts.
  void OpenHere() {
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    cursor->Open();
    EXPECT_EQ(Read(cursor).size(), static_cast<size_t>(kBaseRecords));
    TDataCursor::Free(cursor);
    directory_.reset();
  }

  // A writer of its own that opens the table as "LEDGER" and appends one
  // row, killed before its file write `stop`: true when it ran through.
  bool WriterInAnotherCase(int64_t stop) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_, "writer");
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("LEDGER");
      cursor->Open();
      StopAtFileWrite(stop);
      Append(cursor, 1001, "K1001");
      StopAtFileWrite(0);
      TDataCursor::Free(cursor);
    });
  }
};

TEST_F(OpeningNamesSeenTest, AJournalMadeInAnotherCaseAfterTheListingIsFoundByTheNextOpening) {
  Contents before;
  for (int32_t id = 1; id <= kBaseRecords; ++id) before[id] = "B" + std::to_string(id);
  Contents after = before;
  after[1001] = "K1001";
  int journals_left = 0;
  bool ran_through = false;
  for (int64_t stop = 1; stop <= kMaxWrites && !ran_through; ++stop) {
    SCOPED_TRACE("killed before write " + std::to_string(stop));
    RestoreFiles();
    LetTheFolderSettle();
    OpenHere();
    ran_through = WriterInAnotherCase(stop);
    if (fs::exists(folder_ / "LEDGER.jnl")) ++journals_left;
    Contents stored;
    ASSERT_TRUE(ReadAfterKill(&Read, stored));
    EXPECT_TRUE(stored == before || stored == after) << "rows: " << stored.size();
  }
  EXPECT_TRUE(ran_through) << "the writer never ran through in " << kMaxWrites << " writes";
  // The class is shown only when some kill left the journal to be found.
  EXPECT_GT(journals_left, 0);
}

// Another process makes, removes or renames a name in another case at once
// after this process looked (within the same clock tick, often): the next
// look here answers as the folder now stands.
TEST(NamesSeenLatelyTest, AnotherProcesssChangeRightAfterALookIsSeenAtTheNext) {
  char pattern[] = "/tmp/kt7namesXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string engine_folder = folder + "/";
  std::replace(engine_folder.begin(), engine_folder.end(), '/', '\\');
  for (int i = 0; i < 20; ++i)
    test::WriteAll(fs::path(folder) / ("Other" + std::to_string(i)), {1});
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_NAMES_SEEN_SEED", 118);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_NAMES_SEEN_SEED", seed));
  std::mt19937 random(seed);
  const char* spellings[] = {"journal.JNL", "Journal.jnl", "JOURNAL.jnl"};
  std::string present;  // the spelling on disk, empty for none
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  const bool whole_seconds = st.st_ctim.tv_nsec == 0;
  for (int round = 0; round < (whole_seconds ? 6 : 40); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The folder quiet for a while, so that the look below keeps what it
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(whole_seconds ? 2100 : 80));
    // This process looks (and may keep what it read).
    const std::string looked = NativePath(engine_folder + "Journal.jnl");
    EXPECT_EQ(looked, present.empty() ? folder + "/Journal.jnl" : folder + "/" + present);
    // The other process changes the folder at once, outside this process's
    // file layer.
    const std::string next = random() % 3 == 0 ? "" : spellings[random() % 3];
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      int status = 0;
      if (!present.empty() && next.empty()) {
        status = ::unlink((folder + "/" + present).c_str());
      } else if (!present.empty()) {
        status = ::rename((folder + "/" + present).c_str(), (folder + "/" + next).c_str());
      } else if (!next.empty()) {
        const int fd = ::open((folder + "/" + next).c_str(), O_CREAT | O_WRONLY, 0644);
        status = fd < 0 ? 1 : ::close(fd);
      }
      _exit(status == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    present = next;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kt7
