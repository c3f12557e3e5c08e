// The question a list asks when the user comes back to it: has the table
// under this dataset changed since its rows were read? Writes through another
// dataset of this process and through another process (a forked session
// with an engine of its own) in a generated order, between refreshes and
// scrolls; and what the question costs: two lock calls, no move.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/support/os_layer.h"
#include "platform/data/fields.h"
#include "test_seed.h"

#ifdef KT7_REMOTE_FIXTURE
// Once more with the database served by a qthost process: there the
// counters are the server's, and every question answers "changed".
#include "engine/server/remote_database.h"
#define DatasetChangesTest RemoteDatasetChangesTest
constexpr bool kServedRemotely = true;
#else
constexpr bool kServedRemotely = false;
#endif

namespace kt7 {
namespace {

std::atomic<int> lock_calls{0};
void CountLockCall(const LockCall&) {
  lock_calls.fetch_add(1, std::memory_order_relaxed);
}

void Send(int fd, char c) {
  ASSERT_EQ(write(fd, &c, 1), 1);
}
char Receive(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}

class DatasetChangesTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7dschanges");
    GetEngineComponent();
    form_ = std::make_unique<TComponent>();
    MakeDatabase();
    TMOVARITable* t = NewTable();
    t->FieldDefs().Add("ItemID", ftInteger, 0, true);
    t->FieldDefs().Add("Name", ftString, 30);
    t->IndexDefs().Add("", "ItemID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 40; ++id) Add(t, id);
    t->Close();
  }
  void TearDown() override {
    if (writer_ > 0) {
      Send(to_writer_[1], 'q');
      int status = 0;
      waitpid(writer_, &status, 0);
    }
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  void MakeDatabase() {
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetDatabaseName("Books");
#ifdef KT7_REMOTE_FIXTURE
    remote_.Serve(folder_);
    remote_.UseComponents<TMOVARISession>(form_.get(), database);
#else
    database->SetDirectory(folder_.string());
#endif
  }

  TMOVARITable* NewTable() {
    auto* table = new TMOVARITable(form_.get());
#ifdef KT7_REMOTE_FIXTURE
    table->SetSessionName("Remote");
#endif
    table->SetDatabaseName("Books");
    table->SetTableName("Item.DAT");
    return table;
  }

  static void Add(TMOVARITable* t, int id) {
    t->Append();
    t->FieldByName("ItemID")->SetAsInteger(id);
    t->FieldByName("Name")->SetAsString("Item " + std::to_string(id));
    t->Post();
  }

  // A second program on the folder: a child process with an engine of its
  // own, started before this process opens anything, that appends ('a'),
  // renames ('e') or deletes ('d') a row when told and answers 'k' once
  // the write is on disk.
  void StartWriter() {
    form_.reset();
    FreeEngineComponent();
    int to_parent[2];
    ASSERT_EQ(pipe(to_writer_), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    writer_ = fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      GetEngineComponent();
      form_ = std::make_unique<TComponent>();
      MakeDatabase();
      TMOVARITable* t = NewTable();
      t->Open();
      int next = 1000;
      for (char c; (c = Receive(to_writer_[0])) != 'q' && c != 0;) {
        try {
          if (c == 'a') Add(t, next++);
          if (c == 'e' || c == 'd') {
            t->Refresh();
            c == 'e' ? t->First() : t->Last();
            if (c == 'e') {
              t->Edit();
              t->FieldByName("Name")->SetAsString("Renamed " + std::to_string(next++));
              t->Post();
            } else {
              t->Delete();
            }
          }
          Send(to_parent[1], 'k');
        } catch (...) {
          Send(to_parent[1], 'x');
        }
      }
      _exit(0);
    }
    from_writer_ = to_parent[0];
    GetEngineComponent();
    form_ = std::make_unique<TComponent>();
    MakeDatabase();
  }

  bool WriteElsewhere(char what) {
    Send(to_writer_[1], what);
    return Receive(from_writer_) == 'k';
  }

  std::unique_ptr<TComponent> form_;
  pid_t writer_ = 0;
  int to_writer_[2] = {-1, -1};
  int from_writer_ = -1;
#ifdef KT7_REMOTE_FIXTURE
  test::RemoteDatabase remote_;
#endif
};

// A generated run of steps: nothing, a write through another dataset of
// this process, a write of another process, a refresh, a scroll. After each
// the question answers whether anything was written since the open or the
// last refresh, asked twice, and neither moves the dataset nor changes the
// row it shows.
TEST_F(DatasetChangesTest, AnswersWhetherAnyoneWroteSinceTheRowsWereRead) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_DATASET_CHANGES_SEED", 2611);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_DATASET_CHANGES_SEED", seed));
  std::mt19937 rng(seed);
  if (!kServedRemotely) {
    ASSERT_NO_FATAL_FAILURE(StartWriter());
  }
  TMOVARITable* rows = NewTable();
  TMOVARITable* other = NewTable();
  EXPECT_FALSE(rows->ChangedSinceRead()) << "closed";
  rows->Open();
  other->Open();
  rows->MoveBy(5);
  int next_id = 100;
  bool changed = false;
  for (int step = 0; step < 40; ++step) {
    const int kind = static_cast<int>(rng() % 5);
    SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
    switch (kind) {
      case 1:
        Add(other, next_id++);
        changed = true;
        break;
      case 2:
        if (kServedRemotely) break;
        ASSERT_TRUE(WriteElsewhere("aed"[rng() % 3]));
        changed = true;
        break;
      case 3:
        rows->Refresh();
        changed = false;
        break;
      case 4:
        rows->MoveBy(rng() % 2 == 0 ? 1 : -1);
        break;
      default:
        break;
    }
    const int stood_on = rows->FieldByName("ItemID")->AsInteger();
    const std::string shown = rows->FieldByName("Name")->AsString();
    const int rec_no = rows->RecNo();
    EXPECT_EQ(rows->ChangedSinceRead(), kServedRemotely || changed);
    EXPECT_EQ(rows->ChangedSinceRead(), kServedRemotely || changed) << "asked again";
    EXPECT_EQ(rows->FieldByName("ItemID")->AsInteger(), stood_on);
    EXPECT_EQ(rows->FieldByName("Name")->AsString(), shown);
    EXPECT_EQ(rows->RecNo(), rec_no);
  }
  rows->Close();
  EXPECT_FALSE(rows->ChangedSinceRead()) << "closed";
}

// Asking costs the table read lock taken and given back, whether or not
// another process wrote; the rows are left unread.
TEST_F(DatasetChangesTest, AskingTakesTheReadLockOnceAndNothingElse) {
  if (kServedRemotely) GTEST_SKIP() << "the locks are the server's";
  ASSERT_NO_FATAL_FAILURE(StartWriter());
  TMOVARITable* rows = NewTable();
  rows->Open();
  rows->Last();
  for (const char what : {'\0', 'a', 'e', 'd'}) {
    SCOPED_TRACE(std::string("written elsewhere: ") +
                 (what == 0 ? "nothing" : std::string(1, what)));
    if (what != 0) {
      ASSERT_TRUE(WriteElsewhere(what));
    }
    lock_calls = 0;
    RecordLockCalls(&CountLockCall);
    const bool answer = rows->ChangedSinceRead();
    RecordLockCalls(nullptr);
    EXPECT_EQ(answer, what != 0);
    EXPECT_EQ(lock_calls.load(), 2);
    rows->Refresh();
    EXPECT_FALSE(rows->ChangedSinceRead());
  }
}

}  // namespace
}  // namespace kt7
