// A durable commit over one to four tables whose writer is killed at every
// write (or cut) and at every sync, rename or delete of its commit, while
// other processes share the tables: a reader that held them open and read
// them reads them again after the kill; a second writer that held them
// open with warm caches commits a posting of its own after the kill; a
// third opens them fresh after the kill and commits. Every process sees
// every table as before the killed commit or every table as after it; no
// later write puts back what an earlier reader saw go; a commit that ran
// through is never lost; every table verifies clean.
// Seeded (KT7_SHARED_COMMIT_KILL_SEED): names and row counts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMaxStops = 400;
const std::vector<std::string> kTables = {"JV", "JVDet", "GLHist", "GLActual"};

using Rows = std::map<int32_t, std::string>;   // ID: name
using Contents = std::map<std::string, Rows>;  // by table
using Posting = std::map<std::string, Rows>;   // rows put (appended or changed), by table

Contents Apply(Contents contents, const Posting& posting) {
  for (const auto& [table, rows] : posting)
    for (const auto& [id, name] : rows) contents[table][id] = name;
  return contents;
}

Rows ReadRows(TDataCursor* cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  Rows rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    std::string name(64, '\0');
    cursor->GetField(kName, record.data(), is_null, name.data());
    name.resize(std::strlen(name.c_str()));
    rows[id] = name;
  }
  return rows;
}

// Which of the two states the tables of `posting` read as: 0 before, 1
// after, -1 mixed or neither (the tables it leaves alone are not asked).
int StateOf(const Contents& seen, const Contents& before, const Contents& after,
            const Posting& posting) {
  int state = 2;
  for (const auto& [table, rows] : posting) {
    const Rows& now = seen.at(table);
    const int s = now == before.at(table) ? 0 : now == after.at(table) ? 1 : -1;
    if (s < 0 || (state != 2 && state != s)) return -1;
    state = s;
  }
  return state;
}

class RedoJournalSharedKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7sharedkill");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_SHARED_COMMIT_KILL_SEED", 20261218);
    random_.seed(seed_);
    OpenDirectory();
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(table);
      cursor->Exclusive = true;
      TCreateTableParams params;
      const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                    test::Field("Name", kFieldString, 24)};
      const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                     test::Index("ByName", {kName})};
      params.Fields = fields;
      params.Indexes = indexes;
      cursor->CreateTable(params);
      cursor->Open();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      const int rows = 20 + static_cast<int>(random_() % 40);
      for (int32_t id = 1; id <= rows; ++id) {
        const std::string name = "B" + test::RandomLetters(random_, 8);
        std::fill(record.begin(), record.end(), uint8_t{0});
        cursor->PutField(kID, record.data(), false, false, &id);
        cursor->PutField(kName, record.data(), false, false, name.c_str());
        cursor->AppendRecord(record.data());
        base_[table][id] = name;
      }
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_))
      files_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  void TearDown() override {
    StopAtFileWrite(0);
    StopAtFileChange(0);
    TDataTable::SetCommitJournal(true);
    StorageFolderTest::TearDown();
  }

  void RestoreFiles() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : files_) test::WriteAll(folder_ / name, bytes);
  }

  // Over the first `tables` tables: rows appended from `first_id` on (the
  // last data page is shared with any other appender) and one row changed.
  Posting Draw(int tables, int32_t first_id, int32_t changed) {
    Posting posting;
    for (int t = 0; t < tables; ++t) {
      Rows& rows = posting[kTables[static_cast<size_t>(t)]];
      const int appends = 2 + static_cast<int>(random_() % 6);
      for (int i = 0; i < appends; ++i) rows[first_id + i] = "P" + test::RandomLetters(random_, 9);
      rows[changed] = "C" + test::RandomLetters(random_, 9);
    }
    return posting;
  }

  // Opens a cursor on every table of the folder.
  static std::map<std::string, TDataCursor*> OpenAll(TDataDirectory& directory) {
    std::map<std::string, TDataCursor*> cursors;
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(&directory);
      cursor->SetTableName(table);
      cursor->Open();
      cursors[table] = cursor;
    }
    return cursors;
  }

  static Contents ReadAllTables(const std::map<std::string, TDataCursor*>& cursors) {
    Contents contents;
    for (const auto& [table, cursor] : cursors) contents[table] = ReadRows(cursor);
    return contents;
  }

  static void FreeAll(std::map<std::string, TDataCursor*>& cursors) {
    for (auto& [table, cursor] : cursors) TDataCursor::Free(cursor);
    cursors.clear();
  }

  // Puts the posting's rows, as one durable transaction over its tables,
  // through the cursors, over tables holding `now`.
  static void Post(TDataDirectory& directory, const std::map<std::string, TDataCursor*>& cursors,
                   const Posting& posting, const Contents& now) {
    std::vector<std::string> names;
    for (const auto& [table, rows] : posting) names.push_back(table);
    directory.StartTransaction(false, &names);
    for (const auto& [table, rows] : posting) {
      TDataCursor* cursor = cursors.at(table);
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      for (const auto& [id, name] : rows) {
        bool found = false;
        if (now.at(table).count(id) > 0) {
          cursor->SetToBegin();
          while (!found && cursor->GetNextRecord(record.data()) == kReadOK) {
            bool is_null = true;
            int32_t at = 0;
            cursor->GetField(kID, record.data(), is_null, &at);
            found = at == id;
          }
        }
        if (found) {
          cursor->GetCurrentRecord(record.data(), true);
          cursor->PutField(kName, record.data(), false, false, name.c_str());
          cursor->ModifyRecord(record.data());
        } else {
          std::fill(record.begin(), record.end(), uint8_t{0});
          cursor->PutField(kID, record.data(), false, false, &id);
          cursor->PutField(kName, record.data(), false, false, name.c_str());
          cursor->AppendRecord(record.data());
        }
      }
    }
    directory.CommitTransaction(true, true, false);
  }

  // Opens every table fresh and reads it, verifies each, and checks that no
  // journal or group file is left.
  Contents Settle(const std::string& where) {
    SCOPED_TRACE(where);
    Contents contents;
    OpenDirectory();
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(table);
      try {
        cursor->Open();
        contents[table] = ReadRows(cursor);
      } catch (const EMOVARIEngineError& e) {
        ADD_FAILURE() << table << ": engine error " << e.ErrorCode;
      }
      TDataCursor::Free(cursor);
    }
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(table);
      cursor->Exclusive = true;
      try {
        EXPECT_TRUE(cursor->VerifyTable()) << table;
      } catch (const EMOVARIEngineError& e) {
        ADD_FAILURE() << table << " verify: engine error " << e.ErrorCode;
      }
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string extension = entry.path().extension().string();
      EXPECT_TRUE(extension != ".jnl" && extension != ".gjn") << "left: " << entry.path();
    }
    return contents;
  }

  // The writer: opens the tables, commits `posting` durably, killed just
  // before the stop-th write (or sync, rename or delete) of that commit.
  bool RunWriter(const Posting& posting, int64_t stop, bool at_file_change) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_, "writer");
      std::map<std::string, TDataCursor*> cursors = OpenAll(engine.directory);
      if (at_file_change) {
        StopAtFileChange(stop);
      } else {
        StopAtFileWrite(stop);
      }
      Post(engine.directory, cursors, posting, base_);
      StopAtFileWrite(0);
      StopAtFileChange(0);
      FreeAll(cursors);
    });
  }

  // Every kill point of the commit of `posting`: (a) a reader and (b) a
  // warm second writer that held the tables open across the kill, then
  // (c) a fresh writer.
  void KillAtEveryStep(const Posting& posting, const Posting& second, bool strict_reader,
                       const std::string& what) {
    const Contents before = base_;
    const Contents after = Apply(base_, posting);
    for (const bool at_file_change : {false, true}) {
      bool through = false;
      int afters = 0;
      int64_t stop = 1;
      for (; stop <= kMaxStops && !through; ++stop) {
        const std::string where =
            what + (at_file_change ? ", killed at file change " : ", killed at write ") +
            std::to_string(stop) + " (seed " + std::to_string(seed_) + ")";
        SCOPED_TRACE(where);
        RestoreFiles();
        // (a): the reader's state after the kill, reported by its exit code.
        test::TLockstepChild reader([&](test::TLockstepChild& self) {
          if (!self.AwaitGo()) return false;
          ChildEngine engine(path_, "reader");
          engine.session.SetStrictChangeDetection(strict_reader);
          std::map<std::string, TDataCursor*> cursors = OpenAll(engine.directory);
          if (ReadAllTables(cursors) != before) return false;
          if (!self.Done() || !self.AwaitGo()) return false;
          // Twice: a second pass may not undo the first.
          const int first = StateOf(ReadAllTables(cursors), before, after, posting);
          const int again = StateOf(ReadAllTables(cursors), before, after, posting);
          FreeAll(cursors);
          if (first < 0 || again != first) {
            std::fprintf(stderr, "reader: read %d then %d\n", first, again);
            return false;
          }
          return self.Done();
        });
        // (b): the warm writer, its caches filled before the kill.
        test::TLockstepChild warm([&](test::TLockstepChild& self) {
          if (!self.AwaitGo()) return false;
          ChildEngine engine(path_, "warm");
          std::map<std::string, TDataCursor*> cursors = OpenAll(engine.directory);
          if (ReadAllTables(cursors) != before) return false;
          if (!self.Done() || !self.AwaitGo()) return false;
          const Contents seen = ReadAllTables(cursors);
          const int state = StateOf(seen, before, after, posting);
          if (state < 0) {
            std::fprintf(stderr, "warm writer: read a mixed state\n");
            return false;
          }
          try {
            Post(engine.directory, cursors, second, seen);
          } catch (const EMOVARIEngineError& e) {
            std::fprintf(stderr, "warm writer: engine error %d: %s\n",
                         static_cast<int>(e.ErrorCode), e.what());
            return false;
          }
          FreeAll(cursors);
          return self.Done();
        });
        ASSERT_TRUE(reader.Step());
        ASSERT_TRUE(warm.Step());
        through = RunWriter(posting, stop, at_file_change);
        EXPECT_TRUE(reader.Step()) << "the reader read a mixed state";
        reader.Finish();
        EXPECT_TRUE(warm.Step()) << "the warm writer failed";
        warm.Finish();
        Contents settled = Settle(where + ", after the warm writer");
        const int state_b = StateOf(settled, Apply(before, second), Apply(after, second), posting);
        EXPECT_GE(state_b, 0) << "the warm writer's commit left the tables mixed";
        if (through) {
          EXPECT_EQ(state_b, 1) << "a commit that ran through was lost";
        }
        // The second posting whole too.
        for (const auto& [table, rows] : second)
          for (const auto& [id, name] : rows) {
            ASSERT_TRUE(settled[table].count(id) > 0) << table << " lost row " << id;
            EXPECT_EQ(settled[table][id], name) << table << " row " << id;
          }
        if (HasFailure()) return;
        // (c): killed the same way, then a fresh writer.
        RestoreFiles();
        EXPECT_EQ(RunWriter(posting, stop, at_file_change), through);
        EXPECT_TRUE(test::InChildProcess([&] {
          ChildEngine engine(path_, "fresh");
          std::map<std::string, TDataCursor*> cursors = OpenAll(engine.directory);
          const Contents seen = ReadAllTables(cursors);
          ASSERT_GE(StateOf(seen, before, after, posting), 0) << "the fresh writer read mixed";
          Post(engine.directory, cursors, second, seen);
          FreeAll(cursors);
        }));
        settled = Settle(where + ", after the fresh writer");
        const int state_c = StateOf(settled, Apply(before, second), Apply(after, second), posting);
        EXPECT_GE(state_c, 0) << "the fresh writer's commit left the tables mixed";
        if (through) {
          EXPECT_EQ(state_c, 1);
        } else if (state_c == 1) {
          ++afters;
        }
        if (HasFailure()) return;
      }
      EXPECT_TRUE(through) << what << ": never ran through";
      EXPECT_GT(stop, 3) << what << ": the commit made too few calls to test";
      // A durable commit killed past its commit point is found after.
      if (at_file_change) {
        EXPECT_GT(afters, 0) << what;
      }
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents base_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

// Writers that share the tables, each posting over several of them in
// turn while the others hold them open, and then ending normally: the last
// to close takes every journal and every group file with it, with no
// process opening the folder after them.
TEST_F(RedoJournalSharedKillTest, WritersEndingNormallyLeaveNoJournalOrGroupFile) {
  for (const int writers : {3, 4}) {
    SCOPED_TRACE(std::to_string(writers) + " writers (seed " + std::to_string(seed_) + ")");
    RestoreFiles();
    std::vector<Posting> postings;
    for (int w = 0; w < writers; ++w) postings.push_back(Draw(2 + w % 3, 3000 + 100 * w, 3 + w));
    std::vector<std::unique_ptr<test::TLockstepChild>> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(std::make_unique<test::TLockstepChild>([&, w](test::TLockstepChild& self) {
        ChildEngine engine(path_, "writer" + std::to_string(w));
        std::map<std::string, TDataCursor*> cursors = OpenAll(engine.directory);
        if (!self.Done() || !self.AwaitGo()) return false;
        Post(engine.directory, cursors, postings[static_cast<size_t>(w)], ReadAllTables(cursors));
        if (!self.Done() || !self.AwaitGo()) return false;
        FreeAll(cursors);
        return true;
      }));
    }
    for (auto& child : children) ASSERT_TRUE(child->AwaitDone());  // all hold the tables
    for (auto& child : children) ASSERT_TRUE(child->Step());       // each posts in turn
    for (auto& child : children) {
      ASSERT_TRUE(child->Go());  // and closes
      child->Finish();
    }
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string extension = entry.path().extension().string();
      EXPECT_TRUE(extension != ".jnl" && extension != ".gjn") << "left: " << entry.path();
    }
    Contents expected = base_;
    for (const Posting& posting : postings) expected = Apply(expected, posting);
    EXPECT_EQ(Settle("after the writers"), expected);
    if (HasFailure()) return;
  }
}

// The number of tables the commit spans; a reader that takes the table
// lock at every step with two and four tables, one that reads its caches
// while no counter moved with one and three.
class RedoJournalSharedKillTables : public RedoJournalSharedKillTest,
                                    public ::testing::WithParamInterface<int> {};

TEST_P(RedoJournalSharedKillTables, ADurableCommitKilledAtEveryStepIsWholeToEveryProcess) {
  const int tables = GetParam();
  const bool strict_reader = tables % 2 == 0;
  const Posting posting = Draw(tables, 1000, 1);
  // The second writer appends to and changes every table the first did.
  const Posting second = Draw(tables, 2000, 2);
  KillAtEveryStep(
      posting, second, strict_reader,
      std::to_string(tables) + " tables" + (strict_reader ? ", strict reader" : ", reader"));
}

INSTANTIATE_TEST_SUITE_P(OneToFour, RedoJournalSharedKillTables, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace kt7
