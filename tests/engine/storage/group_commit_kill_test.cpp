// A transaction over several tables killed part way through its commit: a
// forked writer posts a voucher (its header, its lines with memos, and the
// account totals it changes) as one directory transaction, and the file
// layer's seams kill it just before its nth write, or its nth rename or
// delete, of the commit, for every n until it runs through, with forced
// flushes off and on. After every kill the tables open without repair and
// either none of the transaction's rows is in any table or all of them are in
// every one; each table verifies clean (every index equal to its data), and
// no journal or group file is left once they are opened. A reader that
// holds the tables open across the kill, and one that may not write them,
// never read half a posting; a commit that fails before its commit point
// keeps the transaction. The writer may commit earlier postings first, so
// that the killed one writes over the group file they left. A seeded variant
// draws the tables, the row counts, the earlier postings and the kill point.
// Seeded (KT7_GROUP_COMMIT_SEED): names, memos, counts and kill points.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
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
constexpr int kMemo = 3;
constexpr int kBaseRows = 20;
constexpr int kMaxStops = 400;
const std::vector<std::string> kTables = {"Voucher", "VLines", "Totals"};

using Record = std::vector<uint8_t>;
using Rows = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo
using Contents = std::map<std::string, Rows>;                         // by table

// What the transaction does to each table it touches.
struct TableChange {
  Rows put;  // appended, or changed when the ID exists
  std::vector<int32_t> deleted;
};
struct Posting {
  std::map<std::string, TableChange> tables;
  bool listed = true;  // a transaction over the listed tables, else the whole database
};

Contents Apply(Contents contents, const Posting& posting) {
  for (const auto& [table, change] : posting.tables) {
    Rows& rows = contents[table];
    for (const auto& [id, value] : change.put) rows[id] = value;
    for (int32_t id : change.deleted) rows.erase(id);
  }
  return contents;
}

std::string Text(std::mt19937& random, size_t length) {
  return test::RandomLetters(random, length);
}

Rows ReadRows(TDataCursor* cursor) {
  return test::ReadIdNameMemoRows(cursor, kID, kName, kMemo);
}

// Finds the row by a walk from the start; the cursor then stands on it.
bool Find(TDataCursor* cursor, Record& record, int32_t wanted) {
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    if (id == wanted) return true;
  }
  return false;
}

void Put(TDataCursor* cursor, Record& record, int32_t id,
         const std::pair<std::string, std::string>& value, bool exists) {
  if (exists && Find(cursor, record, id)) {
    cursor->GetCurrentRecord(record.data(), true);
    cursor->PutField(kName, record.data(), false, false, value.first.c_str());
    test::SetBlob(cursor, record, kMemo, value.second);
    cursor->ModifyRecord(record.data());
    return;
  }
  std::fill(record.begin(), record.end(), uint8_t{0});
  cursor->PutField(kID, record.data(), false, false, &id);
  cursor->PutField(kName, record.data(), false, false, value.first.c_str());
  test::SetBlob(cursor, record, kMemo, value.second);
  cursor->AppendRecord(record.data());
}

class GroupCommitKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7groupkill");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_GROUP_COMMIT_SEED", 20261215);
    random_.seed(seed_);
    OpenDirectory();
    for (const std::string& table : kTables) CreateTable(table);
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_))
      files_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  void CreateTable(const std::string& table) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    TCreateTableParams params;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Name", kFieldString, 20),
                                                  test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                   test::Index("ByName", {kName})};
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= kBaseRows; ++id) {
      const std::pair<std::string, std::string> value{"B" + Text(random_, 6),
                                                      Text(random_, random_() % 200)};
      Put(cursor, record, id, value, false);
      before_[table][id] = value;
    }
    TDataCursor::Free(cursor);
  }

  void RestoreFiles() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : files_) test::WriteAll(folder_ / name, bytes);
  }

  std::pair<std::string, std::string> NewValue(size_t memo) {
    return {"P" + Text(random_, 8), Text(random_, memo)};
  }

  // A voucher: its header, `lines` lines with memos, and `accounts` totals
  // changed (one account's memo emptied, one total deleted when asked).
  Posting Voucher(int lines, int accounts, bool with_delete) {
    Posting posting;
    posting.tables["Voucher"].put[500] = NewValue(30);
    for (int i = 0; i < lines; ++i)
      posting.tables["VLines"].put[1000 + i] = NewValue(random_() % 150);
    TableChange& totals = posting.tables["Totals"];
    for (int i = 0; i < accounts; ++i) totals.put[1 + i] = NewValue(i == 0 ? 0 : random_() % 90);
    if (with_delete) totals.deleted = {kBaseRows};
    return posting;
  }

  // Makes the posting's deletes and puts, over the tables as `base` holds
  // them, through cursors opened on its tables, in its order.
  void Change(const std::vector<TDataCursor*>& cursors, const Posting& posting,
              const Contents& base) {
    size_t i = 0;
    for (const auto& [table, change] : posting.tables) {
      TDataCursor* cursor = cursors[i++];
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      for (int32_t id : change.deleted)
        if (Find(cursor, record, id)) cursor->DeleteRecord(record.data(), true);
      for (const auto& [id, value] : change.put)
        Put(cursor, record, id, value, base.at(table).count(id) > 0);
    }
  }

  // Commits the earlier postings through one directory, then the posting,
  // in a child killed just before the stop-th write (or, with
  // at_file_change, rename, delete or sync) of that last commit (0: never);
  // true when it ran through.
  bool RunWriter(const Posting& posting, int64_t stop, bool force_flush, bool at_file_change,
                 const std::vector<Posting>& earlier = {}) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_);
      engine.session.SetForceBufferFlush(force_flush);
      Contents base = before_;
      for (size_t p = 0; p <= earlier.size(); ++p) {
        const Posting& now = p < earlier.size() ? earlier[p] : posting;
        std::vector<TDataCursor*> cursors;
        std::vector<std::string> names;
        for (const auto& [table, change] : now.tables) {
          TDataCursor* cursor = TDataCursor::Create(&engine.directory);
          cursor->SetTableName(table);
          cursor->Open();
          cursors.push_back(cursor);
          names.push_back(table);
        }
        if (now.listed) {
          engine.directory.StartTransaction(false, &names);
        } else {
          engine.directory.StartTransaction(false);
        }
        Change(cursors, now, base);
        base = Apply(base, now);
        if (&now == &posting) {
          if (at_file_change) {
            StopAtFileChange(stop);
          } else {
            StopAtFileWrite(stop);
          }
        }
        engine.directory.CommitTransaction(false, true, false);
        StopAtFileWrite(0);
        StopAtFileChange(0);
        for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
      }
    });
  }

  // Whether a group file lies in the folder with its magic zeroed, as a
  // writer killed past its commit point leaves it.
  bool ZeroedGroupLeft() const {
    const auto files = test::GroupFilesIn(folder_);
    return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second; });
  }

  // Opens every table shared (no repair) and reads it, then verifies each
  // opened exclusive. Returns 0 when no table holds the posting (as
  // `before`, else before_, has them), 1 when every table holds all of it;
  // fails the test otherwise.
  int CheckTables(const Contents& after, const std::string& where,
                  const Contents* before = nullptr) {
    SCOPED_TRACE(where + " (seed " + std::to_string(seed_) + ")");
    OpenDirectory();
    std::map<std::string, int> states;
    for (const std::string& table : kTables) {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName(table);
      try {
        cursor->Open();
        const Rows rows = ReadRows(cursor);
        const Rows& a = after.at(table);
        const Rows& b = (before != nullptr ? *before : before_).at(table);
        // A table the posting leaves alone counts as either.
        states[table] = rows == b && rows == a ? 2 : rows == b ? 0 : rows == a ? 1 : -1;
      } catch (const EMOVARIEngineError& e) {
        ADD_FAILURE() << table << ": engine error " << e.ErrorCode << ": " << e.what();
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
        ADD_FAILURE() << table << " verify: engine error " << e.ErrorCode << ": " << e.what();
      }
      TDataCursor::Free(cursor);
    }
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string extension = entry.path().extension().string();
      EXPECT_TRUE(extension != ".jnl" && extension != ".gjn") << "left: " << entry.path();
    }
    int state = 2;
    std::string seen;
    for (const auto& [table, s] : states) {
      seen += " " + table + "=" + std::to_string(s);
      if (s == 2) continue;
      if (s == -1 || (state != 2 && state != s)) {
        ADD_FAILURE() << "half a posting (0 before, 1 after, -1 neither):" << seen;
        return -1;
      }
      state = s;
    }
    if (states.size() != kTables.size()) return -1;
    return state;
  }

  // Kills the writer at every write, then at every rename, delete or sync,
  // of the commit (after the earlier postings'), with forced flushes off and
  // on; each kill leaves before or after.
  void KillAtEveryStep(const Posting& posting, const std::string& what,
                       const std::vector<bool>& flushes = {false, true},
                       const std::vector<Posting>& earlier = {}) {
    Contents before = before_;
    for (const Posting& p : earlier) before = Apply(before, p);
    const Contents after = Apply(before, posting);
    for (const bool force_flush : flushes) {
      for (const bool at_file_change : {false, true}) {
        const std::string how =
            what + (force_flush ? ", forced flushes" : "") +
            (at_file_change ? ", killed at file change " : ", killed at write ");
        int befores = 0;
        int afters = 0;
        int zeroed = 0;
        bool ran_through = false;
        for (int64_t stop = 1; stop <= kMaxStops && !ran_through; ++stop) {
          RestoreFiles();
          ran_through = RunWriter(posting, stop, force_flush, at_file_change, earlier);
          if (ZeroedGroupLeft()) ++zeroed;
          const int state = CheckTables(after, how + std::to_string(stop), &before);
          if (state < 0) return;
          if (ran_through) {
            EXPECT_EQ(state, 1) << how << stop << ": ran through, but the posting is not there";
          } else {
            (state == 0 ? befores : afters)++;
          }
        }
        EXPECT_TRUE(ran_through) << how << ": never ran through";
        // Kills before the commit point were met. Past it, a commit that
        // promises no sync has only its journals' removals left, so only a
        // kill there leaves after; a durable one has its writes in place
        // left too, which the next opener makes again.
        EXPECT_GT(befores, 0) << how;
        if (at_file_change || force_flush) {
          EXPECT_GT(afters, 0) << how;
        }
        if (at_file_change && !force_flush) {
          // Killed between the group's zeroing and its journals' finish:
          // the opens above read after, and removed the file.
          EXPECT_GT(zeroed, 0) << how;
        }
      }
    }
  }

  void TearDown() override {
    StopAtFileWrite(0);
    StopAtFileChange(0);
    TDataTable::SetCommitJournal(true);
    StorageFolderTest::TearDown();
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents before_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

TEST_F(GroupCommitKillTest, AVoucherPostingKilledAtEveryStepOfItsCommitIsAllOrNothing) {
  struct Case {
    std::string what;
    int lines;
    int accounts;
    bool with_delete;
    bool listed;
    std::vector<bool> flushes;  // forced flushes off, on
  };
  const std::vector<Case> cases = {
      {"voucher over listed tables", 4, 3, true, true, {false, true}},
      {"voucher over the whole database", 6, 2, false, false, {false}},
  };
  for (const Case& c : cases) {
    Posting posting = Voucher(c.lines, c.accounts, c.with_delete);
    posting.listed = c.listed;
    KillAtEveryStep(posting, c.what, c.flushes);
  }
}

// The directory's second group commit writes over the group file the first
// one left zeroed: killed before its new content is whole, while whole, or
// past its zeroing again, the second posting is all or nothing and the
// first stays.
TEST_F(GroupCommitKillTest, ASecondPostingOverTheKeptGroupFileKilledAtEveryStep) {
  const Posting first = Voucher(2, 2, false);
  Posting second = Voucher(4, 1, true);
  // Two journals where the first had three: a shorter group over a longer.
  second.tables.erase("VLines");
  second.tables["Voucher"].put[501] = NewValue(20);
  KillAtEveryStep(second, "a second posting, shorter group", {false, true}, {first});
  const Posting third = Voucher(5, 2, true);
  KillAtEveryStep(third, "a third posting, longer group", {true}, {first, second});
}

TEST_F(GroupCommitKillTest, HeaderAndLinesAloneKilledAtEveryStepOfTheCommit) {
  Posting posting = Voucher(3, 0, false);
  posting.tables.erase("Totals");
  KillAtEveryStep(posting, "header and lines", {true});
}

// A table listed in the transaction but left alone (Voucher with no account
// changed keeps Totals listed and open): its commit writes nothing, yet the
// others stay all or nothing, and it is as before whatever the kill.
TEST_F(GroupCommitKillTest, AListedTableLeftAloneKilledAtEveryStepOfTheCommit) {
  const Posting posting = Voucher(3, 0, false);
  ASSERT_TRUE(posting.tables.at("Totals").put.empty());
  KillAtEveryStep(posting, "a listed table left alone", {false, true});
}

// A reader that holds the tables open while the writer is killed: at its
// next reads it sees the posting in every table or in none.
TEST_F(GroupCommitKillTest, AReaderHoldingTheTablesOpenSeesAllOrNothing) {
  const Posting posting = Voucher(4, 2, true);
  const Contents after = Apply(before_, posting);
  const Contents before = before_;
  for (const bool at_file_change : {false, true}) {
    bool through = false;
    for (int64_t stop = 1; stop <= kMaxStops && !through; ++stop) {
      const std::string where =
          (at_file_change ? "killed at file change " : "killed at write ") + std::to_string(stop);
      SCOPED_TRACE(where);
      RestoreFiles();
      test::TLockstepChild reader([&](test::TLockstepChild& self) {
        if (!self.AwaitGo()) return false;
        ChildEngine engine(path_, "reader");
        std::vector<TDataCursor*> cursors;
        for (const std::string& table : kTables) {
          cursors.push_back(TDataCursor::Create(&engine.directory));
          cursors.back()->SetTableName(table);
          cursors.back()->Open();
          if (ReadRows(cursors.back()) != before.at(table)) return false;
        }
        if (!self.Done() || !self.AwaitGo()) return false;
        int before_seen = 0;
        int after_seen = 0;
        for (size_t i = 0; i < kTables.size(); ++i) {
          const Rows rows = ReadRows(cursors[i]);
          if (rows == before.at(kTables[i])) {
            ++before_seen;
          } else if (rows == after.at(kTables[i])) {
            ++after_seen;
          }
          TDataCursor::Free(cursors[i]);
        }
        self.Done();
        const int count = static_cast<int>(kTables.size());
        if (before_seen == count || after_seen == count) return true;
        std::fprintf(stderr, "reader: %d tables as before, %d as after\n", before_seen, after_seen);
        return false;
      });
      ASSERT_TRUE(reader.Step());  // the reader has the tables open and read
      through = RunWriter(posting, stop, false, at_file_change);
      EXPECT_TRUE(reader.Step());
      reader.Finish();
      EXPECT_GE(CheckTables(after, where), 0);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(through) << "the writer never ran through";
  }
}

// A process that may not write the files cannot put a cut-off posting back:
// it refuses a table whose journal is hot rather than read it, and reads
// the posting whole once the group committed (the journals left are stale).
// Whatever it reads agrees across the tables.
TEST_F(GroupCommitKillTest, AReaderThatCannotWriteReadsNoHalfPosting) {
  const Posting posting = Voucher(3, 2, false);
  const Contents after = Apply(before_, posting);
  const std::string path = path_;
  // As an ordinary user (root may write anything): per table 0 read as
  // before, 1 refused with access denied, 2 read as after, 3 anything else.
  const auto open_as_user = [&] {
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      int seen = 0;
      {
        ChildEngine engine(path, "user");
        for (size_t i = 0; i < kTables.size(); ++i) {
          TDataCursor* cursor = TDataCursor::Create(&engine.directory);
          cursor->SetTableName(kTables[i]);
          cursor->ReadOnly = true;
          int result = 3;
          try {
            cursor->Open();
            const Rows rows = ReadRows(cursor);
            result = rows == before_.at(kTables[i]) ? 0 : rows == after.at(kTables[i]) ? 2 : 3;
          } catch (const EMOVARIEngineError& e) {
            result = e.ErrorCode == MOVARI_OSEACCES ? 1 : 3;
          }
          TDataCursor::Free(cursor);
          seen = seen * 4 + result;
        }
      }
      _exit(seen);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    std::vector<int> seen(kTables.size(), 3);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99) return seen;
    for (int code = WEXITSTATUS(status), i = static_cast<int>(kTables.size()); i-- > 0; code /= 4)
      seen[static_cast<size_t>(i)] = code % 4;
    return seen;
  };
  int refused = 0;
  int read_after = 0;
  bool ran_through = false;
  for (int64_t stop = 1; stop <= kMaxStops && !ran_through; ++stop) {
    const std::string where = "killed at file change " + std::to_string(stop);
    SCOPED_TRACE(where);
    RestoreFiles();
    ran_through = RunWriter(posting, stop, false, true);
    const std::vector<int> seen = open_as_user();
    bool before = false;
    bool whole = false;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_NE(seen[i], 3) << kTables[i];
      before = before || seen[i] == 0;
      whole = whole || seen[i] == 2;
      if (seen[i] == 1) ++refused;
    }
    EXPECT_FALSE(before && whole) << "half a posting read";
    if (whole && !ran_through) ++read_after;
    EXPECT_GE(CheckTables(after, where), 0);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(ran_through);
  EXPECT_GT(refused, 0) << "no kill left a hot journal to refuse";
  EXPECT_GT(read_after, 0) << "no kill past the commit point was read as after";
}

// A commit that fails before its commit point (here the group file's sync)
// reports the failure, leaves nothing behind and keeps the transaction: it
// commits whole when made again, or rolls back to nothing.
TEST_F(GroupCommitKillTest, ACommitFailingBeforeItsCommitPointKeepsTheTransaction) {
  const Posting posting = Voucher(5, 2, true);
  const Contents after = Apply(before_, posting);
  int failures = 0;
  for (const bool commit_again : {true, false}) {
    for (int64_t fail = 1; fail <= 8; ++fail) {
      const std::string where = (commit_again ? "committed again" : "rolled back") +
                                std::string(" after sync ") + std::to_string(fail) + " failed";
      SCOPED_TRACE(where);
      RestoreFiles();
      OpenDirectory();
      std::vector<TDataCursor*> cursors;
      std::vector<std::string> names;
      for (const auto& [table, change] : posting.tables) {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName(table);
        cursor->Open();
        cursors.push_back(cursor);
        names.push_back(table);
      }
      directory_->StartTransaction(false, &names);
      Change(cursors, posting, before_);
      FailSyncAt(fail);
      const uint16_t code = test::CodeOf([&] { directory_->CommitTransaction(true, true, false); });
      FailSyncAt(0);
      bool failed = code != 0;
      if (failed) {
        ++failures;
        EXPECT_EQ(code, MOVARI_WRITEERR);
        EXPECT_TRUE(directory_->TransactionActive());
        // No commit point is left. A table's journal may stay while its
        // transaction does when its own new name could not be made durable:
        // it guards no write in place yet, and the tables below read right.
        for (const auto& entry : fs::directory_iterator(folder_)) {
          const std::string extension = entry.path().extension().string();
          EXPECT_NE(extension, ".gjn") << "left: " << entry.path();
        }
        if (commit_again) {
          EXPECT_EQ(test::CodeOf([&] { directory_->CommitTransaction(true, true, false); }), 0);
        } else {
          directory_->RollbackTransaction(false);
        }
      }
      for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
      directory_.reset();
      EXPECT_EQ(CheckTables(after, where), failed && !commit_again ? 0 : 1);
      if (HasFailure()) break;
    }
  }
  EXPECT_GT(failures, 0) << "no sync of the commit failed";
}

// Random tables (two or three), row counts, changes and deletes, earlier
// postings committed through the same directory, kill points and flush
// settings.
TEST_F(GroupCommitKillTest, GeneratedPostingsKilledAtARandomStepAreAllOrNothing) {
  const auto draw = [&] {
    Posting posting;
    posting.listed = random_() % 3 != 0;
    std::vector<std::string> tables = kTables;
    std::shuffle(tables.begin(), tables.end(), random_);
    tables.resize(2 + random_() % 2);
    for (const std::string& table : tables) {
      TableChange& change = posting.tables[table];
      const int appends = static_cast<int>(random_() % 60);
      for (int i = 0; i < appends; ++i) change.put[2000 + i] = NewValue(random_() % 300);
      const int changes = static_cast<int>(random_() % 5);
      for (int i = 0; i < changes; ++i)
        change.put[1 + static_cast<int>(random_() % (kBaseRows - 2))] = NewValue(random_() % 120);
      if (random_() % 2 == 0) change.deleted = {kBaseRows - static_cast<int>(random_() % 2)};
      if (change.put.empty() && change.deleted.empty()) change.put[3000] = NewValue(10);
    }
    return posting;
  };
  for (int round = 0; round < 24; ++round) {
    const Posting posting = draw();
    std::vector<Posting> earlier(random_() % 3);
    for (Posting& p : earlier) p = draw();
    Contents before = before_;
    for (const Posting& p : earlier) before = Apply(before, p);
    const bool force_flush = random_() % 2 == 0;
    const bool at_file_change = random_() % 3 == 0;
    const int64_t stop = 1 + static_cast<int64_t>(random_() % (at_file_change ? 8 : 60));
    const std::string what = "round " + std::to_string(round) + ", " +
                             std::to_string(posting.tables.size()) + " tables after " +
                             std::to_string(earlier.size()) + " postings, killed at " +
                             (at_file_change ? "file change " : "write ") + std::to_string(stop);
    RestoreFiles();
    const bool ran_through = RunWriter(posting, stop, force_flush, at_file_change, earlier);
    const int state = CheckTables(Apply(before, posting), what, &before);
    if (state < 0) return;
    if (ran_through) {
      EXPECT_EQ(state, 1) << what << ": ran through, but the posting is not there";
    }
  }
}

}  // namespace
}  // namespace kt7
