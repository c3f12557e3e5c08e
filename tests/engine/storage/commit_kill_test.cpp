// Writes killed part way: a forked writer appends, changes or deletes one
// record, or commits a transaction (5,000 appends, small, with memos, past
// the spill size), and the file layer's seam kills it just before its nth
// write for every n until it runs through, and just before it removes the
// journal, with forced flushes off and on; with forced flushes also before
// its nth sync, rename or delete. Writes that dirty more units than caches
// of a few units hold (a large memo, an exclusive cursor's many writes) are
// killed the same way. After every kill the table opens
// without repair as it was before the write or with all of it, verifies
// clean, and holds no record of the cut-off write alone. A second process
// that holds the table open across the kill reads, at its next read, the
// table as before or after, never a mixture.
// Seeded (KT7_COMMIT_KILL_SEED): the names and memos of the written records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/commit_journal.h"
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

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kBaseRecords = 30;
constexpr int kMaxWrites = 400;

using Record = std::vector<uint8_t>;
using Contents = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo

// The records a write adds or changes, and those it deletes.
struct Change {
  Contents put;
  std::vector<int32_t> deleted;
  bool transaction = false;
  int64_t spill_limit = 0;  // the transaction memory limit, 0: the default
  // Caches of a few units per file, so that one write dirties more units
  // than its cache holds.
  bool tiny_caches = false;
  // Through an exclusive cursor, which keeps its changes in the caches
  // until it closes.
  bool exclusive = false;
};

Contents Apply(Contents contents, const Change& change) {
  for (const auto& [id, value] : change.put) contents[id] = value;
  for (int32_t id : change.deleted) contents.erase(id);
  return contents;
}

std::string Text(std::mt19937& random, size_t length) {
  return test::RandomLetters(random, length);
}

Contents ReadContents(TDataCursor* cursor) {
  return test::ReadIdNameMemoRows(cursor, kID, kName, kMemo);
}

// Makes the change through the shared cursor, as one write per record or
// as one transaction.
void Write(TDataDirectory& directory, TDataCursor* cursor, const Change& change,
           const Contents& before) {
  if (change.spill_limit > 0) TBufferedFile::SetTransactionMemoryLimit(change.spill_limit);
  if (change.transaction) directory.StartTransaction(false);
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  std::map<int32_t, bool> existing;
  for (const auto& [id, value] : change.put) existing[id] = before.count(id) > 0;
  for (int32_t id : change.deleted) existing[id] = true;
  // Changes and deletes first, each record found by a walk from the start.
  const auto find = [&](int32_t wanted) {
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(kID, record.data(), is_null, &id);
      if (id == wanted) return true;
    }
    return false;
  };
  for (int32_t id : change.deleted)
    if (find(id)) cursor->DeleteRecord(record.data(), true);
  for (const auto& [id, value] : change.put) {
    if (!existing[id] || !find(id)) continue;
    cursor->GetCurrentRecord(record.data(), true);
    cursor->PutField(kName, record.data(), false, false, value.first.c_str());
    test::SetBlob(cursor, record, kMemo, value.second);
    cursor->ModifyRecord(record.data());
  }
  for (const auto& [id, value] : change.put) {
    if (existing[id]) continue;
    std::fill(record.begin(), record.end(), uint8_t{0});
    int32_t key = id;
    cursor->PutField(kID, record.data(), false, false, &key);
    cursor->PutField(kName, record.data(), false, false, value.first.c_str());
    test::SetBlob(cursor, record, kMemo, value.second);
    cursor->AppendRecord(record.data());
  }
  if (change.transaction) directory.CommitTransaction(false, true, false);
}

class CommitKillTest : public test::LedgerKillTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7commitkill");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_COMMIT_KILL_SEED", 20261215);
    random_.seed(seed_);
    CreateLedger();
  }

  void CreateLedger() {
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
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
    for (int32_t id = 1; id <= kBaseRecords; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = "N" + Text(random_, 6);
      const std::string memo = Text(random_, 1 + random_() % 300);
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      test::SetBlob(cursor, record, kMemo, memo);
      cursor->AppendRecord(record.data());
      before_[id] = {name, memo};
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    KeepFiles({".dat", ".idx", ".blb"});
  }

  std::pair<std::string, std::string> NewValue(size_t memo) {
    return {"W" + Text(random_, 8), Text(random_, memo)};
  }

  std::vector<std::pair<std::string, Change>> Changes() {
    std::vector<std::pair<std::string, Change>> changes;
    Change append;
    append.put[1000] = NewValue(40);
    changes.emplace_back("append", append);
    Change modify;
    modify.put[7] = NewValue(200);
    changes.emplace_back("change", modify);
    Change remove;
    remove.deleted = {11};
    changes.emplace_back("delete", remove);
    Change small;
    small.transaction = true;
    for (int32_t id = 2000; id < 2005; ++id) small.put[id] = NewValue(10);
    small.put[3] = NewValue(20);
    small.deleted = {4};
    changes.emplace_back("small transaction", small);
    Change memos;
    memos.transaction = true;
    for (int32_t id = 3000; id < 3012; ++id) memos.put[id] = NewValue(100 + random_() % 900);
    memos.put[9] = NewValue(700);
    memos.deleted = {12, 13};
    changes.emplace_back("transaction with memos", memos);
    Change spill;
    spill.transaction = true;
    spill.spill_limit = 4096;
    for (int32_t id = 4000; id < 4300; ++id) spill.put[id] = NewValue(random_() % 80);
    spill.put[15] = NewValue(30);
    spill.deleted = {16};
    changes.emplace_back("transaction past the spill size", spill);
    return changes;
  }

  // Runs the write in a child killed just before its stop-th write (0:
  // never), or with `at_file_change` before its stop-th rename or delete;
  // true when it ran through.
  bool RunWriter(const Change& change, int64_t stop, bool force_flush,
                 bool at_file_change = false) {
    return test::WriterRanThrough([&] {
      ChildEngine engine(path_);
      engine.session.SetForceBufferFlush(force_flush);
      if (change.tiny_caches) {
        engine.engine.MaxTableDataBufferCount = 3;
        engine.engine.MaxTableIndexBufferCount = 3;
        engine.engine.MaxTableBlobBufferCount = 4;
      }
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("Ledger");
      cursor->Exclusive = change.exclusive;
      cursor->Open();
      if (at_file_change) {
        StopAtFileChange(stop);
      } else {
        StopAtFileWrite(stop);
      }
      Write(engine.directory, cursor, change, before_);
      // An exclusive cursor writes its changes out as it closes.
      if (change.exclusive) TDataCursor::Free(std::exchange(cursor, nullptr));
      StopAtFileWrite(0);
      StopAtFileChange(0);
      TDataCursor::Free(cursor);
    });
  }

  // Opened shared (no repair), the table is as before or after; opened
  // exclusive, it verifies clean. Returns which: 0 before, 1 after.
  int CheckTable(const Contents& after, const std::string& where) {
    SCOPED_TRACE(where + " (seed " + std::to_string(seed_) + ")");
    int state = -1;
    if (Contents stored; ReadAfterKill(&ReadContents, stored)) {
      state = stored == before_ ? 0 : stored == after ? 1 : -1;
      if (state == -1) {
        std::string diff;
        for (const auto& [id, value] : stored) {
          const auto b = before_.find(id);
          const auto a = after.find(id);
          if ((b == before_.end() || b->second != value) &&
              (a == after.end() || a->second != value))
            diff += " " + std::to_string(id) + "(" + value.first + "," +
                    std::to_string(value.second.size()) + ")";
        }
        for (const auto& [id, value] : after)
          if (stored.count(id) == 0) diff += " -" + std::to_string(id);
        ADD_FAILURE() << stored.size() << " records: neither before nor after:" << diff;
      }
    }
    EXPECT_FALSE(fs::exists(folder_ / "Ledger.jnl"));
    return state;
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents before_;
};

// One transaction appending 5,000 rows, killed at its kth write for every k.
TEST_F(CommitKillTest, ATransactionOf5000AppendsKilledAtEveryWrite) {
  Change change;
  change.transaction = true;
  for (int32_t id = 10000; id < 15000; ++id) change.put[id] = {"A" + std::to_string(id), ""};
  const Contents after = Apply(before_, change);
  int64_t stop = 1;
  for (; stop <= kMaxWrites; ++stop) {
    RestoreFiles();
    if (RunWriter(change, stop, false)) break;
    EXPECT_EQ(CheckTable(after, "5,000 appends killed at write " + std::to_string(stop)), 0);
    if (HasFailure()) return;
  }
  ASSERT_LE(stop, kMaxWrites) << "never ran through";
  EXPECT_EQ(CheckTable(after, "5,000 appends run through"), 1);
  // Killed just before the journal goes: every write is made, none counts.
  RestoreFiles();
  ASSERT_FALSE(RunWriter(change, 1, false, true));
  EXPECT_EQ(CheckTable(after, "5,000 appends killed before the journal goes"), 0);
}

TEST_F(CommitKillTest, KilledAtEveryWriteOpensAsBeforeOrAfter) {
  const auto changes = Changes();
  for (const bool force_flush : {false, true}) {
    for (const auto& [name, change] : changes) {
      const Contents after = Apply(before_, change);
      const std::string what = name + (force_flush ? " (forced flushes)" : "");
      int64_t stop = 1;
      // A write that promises no sync counts only once its journal goes; a
      // durable one from its commit point in its journal on, its writes in
      // place made again by the next opener. Never anything between.
      int64_t committed_at = 0;
      for (; stop <= kMaxWrites; ++stop) {
        RestoreFiles();
        if (RunWriter(change, stop, force_flush)) break;
        const std::string where = what + " killed at write " + std::to_string(stop);
        const int state = CheckTable(after, where);
        if (!force_flush || committed_at > 0) {
          EXPECT_EQ(state, committed_at > 0 ? 1 : 0) << where;
        } else if (state == 1) {
          committed_at = stop;
        }
        EXPECT_NE(state, -1) << where;
        if (HasFailure()) return;
      }
      ASSERT_LE(stop, kMaxWrites) << what << " never ran through";
      EXPECT_EQ(CheckTable(after, what + " run through"), 1);
      RestoreFiles();
      ASSERT_FALSE(RunWriter(change, 1, force_flush, true)) << what;
      // A durable write's first file change is its journal's making.
      const int first_change = CheckTable(after, what + " killed at its first file change");
      if (force_flush) {
        EXPECT_NE(first_change, -1) << what;
      } else {
        EXPECT_EQ(first_change, 0) << what;
      }
      if (HasFailure()) return;
    }
  }
}

// With forced flushes every sync of a write-out is a step a kill may stop
// at, as are its renames and deletes: killed at each, the write is not there
// until its journal's commit point and whole from there on.
TEST_F(CommitKillTest, WithForcedFlushesKilledAtEverySyncOpensAsBeforeOrAfter) {
  for (const auto& [name, change] : Changes()) {
    const Contents after = Apply(before_, change);
    const std::string what = name + " killed at file change ";
    int befores = 0;
    int afters = 0;
    int64_t stop = 1;
    for (; stop <= kMaxWrites; ++stop) {
      RestoreFiles();
      if (RunWriter(change, stop, true, true)) break;
      const int state = CheckTable(after, what + std::to_string(stop));
      (state == 1 ? afters : befores)++;
      EXPECT_TRUE(state == 1 || afters == 0) << what << stop << ": before again after an after";
      if (HasFailure()) return;
    }
    ASSERT_LE(stop, kMaxWrites) << what << "never ran through";
    EXPECT_EQ(CheckTable(after, what + "run through"), 1);
    // Syncs before the commit point, and the journal's own after it.
    EXPECT_GT(befores, 1) << what;
    EXPECT_GT(afters, 0) << what;
  }
}

// One write that dirties more units than its caches hold (a memo of
// hundreds of BLOB blocks, caches of three or four units per file), alone,
// past the spill size, or as the many writes an exclusive cursor keeps until
// it closes: killed at every write, and with forced flushes at every sync,
// rename or delete, the table is as before or after, never a mixture, and
// once a kill leaves it after, every later one does.
TEST_F(CommitKillTest, WritesLargerThanTheirCachesKilledAtEveryStep) {
  std::vector<std::pair<std::string, Change>> changes;
  Change append;
  append.tiny_caches = true;
  append.put[1000] = NewValue(24000);
  changes.emplace_back("append with a large memo", append);
  Change modify;
  modify.tiny_caches = true;
  modify.put[7] = NewValue(18000);
  changes.emplace_back("change to a large memo", modify);
  Change spill = append;
  spill.spill_limit = 4096;
  spill.put[1000] = NewValue(20000);
  changes.emplace_back("append past the spill size", spill);
  Change exclusive;
  exclusive.tiny_caches = true;
  exclusive.exclusive = true;
  for (int32_t id = 5000; id < 5040; ++id) exclusive.put[id] = NewValue(random_() % 600);
  exclusive.put[8] = NewValue(900);
  exclusive.deleted = {10};
  changes.emplace_back("writes of an exclusive cursor", exclusive);
  for (const auto& [name, change] : changes) {
    const Contents after = Apply(before_, change);
    for (const auto& [force_flush, at_file_change] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
      const std::string what = name + (force_flush ? " (forced flushes)" : "") +
                               (at_file_change ? " killed at file change " : " killed at write ");
      int afters = 0;
      int64_t stop = 1;
      for (; stop <= kMaxWrites; ++stop) {
        RestoreFiles();
        if (RunWriter(change, stop, force_flush, at_file_change)) break;
        const int state = CheckTable(after, what + std::to_string(stop));
        if (state == 1) ++afters;
        EXPECT_TRUE(state == 1 || afters == 0) << what << stop << ": before again after an after";
        if (HasFailure()) return;
      }
      ASSERT_LE(stop, kMaxWrites) << what << "never ran through";
      EXPECT_EQ(CheckTable(after, what + "run through"), 1);
      if (HasFailure()) return;
    }
  }
}

// A reader that holds the table open while the writer is killed: at its
// next read it sees the table whole, as before or after.
TEST_F(CommitKillTest, ReaderHoldingTheTableOpenSeesBeforeOrAfter) {
  const auto changes = Changes();
  const Change& change = changes[4].second;  // the transaction with memos
  const Contents after = Apply(before_, change);
  for (int64_t stop = 1; stop <= kMaxWrites; ++stop) {
    RestoreFiles();
    const Contents before = before_;
    test::TLockstepChild reader([&](test::TLockstepChild& self) {
      if (!self.AwaitGo()) return false;
      ChildEngine engine(path_, "reader");
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("Ledger");
      cursor->Open();
      if (ReadContents(cursor) != before) return false;
      if (!self.Done() || !self.AwaitGo()) return false;
      const Contents seen = ReadContents(cursor);
      TDataCursor::Free(cursor);
      self.Done();
      return seen == before || seen == after;
    });
    ASSERT_TRUE(reader.Step());  // the reader has the table open and read
    const bool through = RunWriter(change, stop, false);
    EXPECT_TRUE(reader.Step());
    reader.Finish();
    CheckTable(after, "reader, writer killed at write " + std::to_string(stop));
    if (HasFailure() || through) return;
  }
  FAIL() << "the writer never ran through";
}

// A writer keeps its journal file open between write-outs, and another
// writer of the table uses the same file. Killed part way, that other
// writer leaves the file hot while the first still holds it open: the first
// puts the table back (or finds it whole) at its next write, which counts,
// and the file goes once the table is closed everywhere.
TEST_F(CommitKillTest, AWriterHoldingItsJournalOpenPutsBackAnotherWritersKill) {
  const auto changes = Changes();
  const Change& change = changes[4].second;  // the transaction with memos
  Change own_first;
  own_first.put[9000] = NewValue(50);
  Change own_next;
  own_next.put[9001] = NewValue(50);
  const Contents before = Apply(Apply(before_, own_first), own_next);
  const Contents after = Apply(Apply(Apply(before_, own_first), change), own_next);
  const fs::path journal = folder_ / "Ledger.jnl";
  for (int64_t stop = 1; stop <= kMaxWrites; ++stop) {
    RestoreFiles();
    const Contents base = before_;
    const Contents first = Apply(before_, own_first);
    test::TLockstepChild holder([&](test::TLockstepChild& self) {
      if (!self.AwaitGo()) return false;
      ChildEngine engine(path_, "holder");
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("Ledger");
      cursor->Open();
      Write(engine.directory, cursor, own_first, base);
      // Kept, as long as it was, for the next write-out, and not hot.
      std::error_code error;
      const bool kept = fs::exists(journal) && fs::file_size(journal, error) > 0 &&
                        !TCommitJournal::Exists(journal.string());
      if (!self.Done() || !self.AwaitGo()) return false;
      Write(engine.directory, cursor, own_next, first);
      const Contents seen = ReadContents(cursor);
      TDataCursor::Free(cursor);
      self.Done();
      return kept && (seen == before || seen == after);
    });
    ASSERT_TRUE(holder.Step());
    const bool through = RunWriter(change, stop, false);
    EXPECT_TRUE(holder.Step());
    holder.Finish();
    EXPECT_FALSE(fs::exists(journal)) << "killed at write " << stop;
    if (HasFailure() || through) return;
  }
  FAIL() << "the writer never ran through";
}

// A process that may not write the table's files cannot put a cut-off write
// back: it refuses the table (access denied) rather than read it half
// written. A reader that only asked to read, on files it may write, puts it
// back itself; either way the next open reads the table as before.
TEST_F(CommitKillTest, AReaderThatCannotWriteNeverReadsATableLeftHalfWritten) {
  const auto changes = Changes();
  const Change& change = changes[4].second;  // the transaction with memos
  const Contents after = Apply(before_, change);
  const Contents before = before_;
  const std::string path = path_;
  // As an ordinary user (root may write anything): 0 read as before, 1
  // refused with access denied, 2 read as after, 3 a mixture or another
  // error.
  const auto open_as_user = [&] {
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
      int result = 3;
      {
        ChildEngine engine(path, "user");
        TDataCursor* cursor = TDataCursor::Create(&engine.directory);
        cursor->SetTableName("Ledger");
        cursor->ReadOnly = true;
        try {
          cursor->Open();
          const Contents seen = ReadContents(cursor);
          result = seen == before ? 0 : seen == after ? 2 : 3;
        } catch (const EMOVARIEngineError& e) {
          result = e.ErrorCode == MOVARI_OSEACCES ? 1 : 3;
        }
        TDataCursor::Free(cursor);
      }
      _exit(result);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  int refused = 0;
  int64_t stop = 1;
  for (; stop <= kMaxWrites; ++stop) {
    const std::string where = "killed at write " + std::to_string(stop);
    SCOPED_TRACE(where);
    RestoreFiles();
    if (RunWriter(change, stop, false)) break;
    const int seen = open_as_user();
    EXPECT_TRUE(seen == 0 || seen == 1) << "the reader that cannot write: " << seen;
    if (seen == 1) ++refused;
    // Asked to read only, on files this process may write: put back.
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Ledger");
    cursor->ReadOnly = true;
    try {
      cursor->Open();
      EXPECT_TRUE(ReadContents(cursor) == before_) << "read only, on files it may write";
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << "engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    EXPECT_EQ(CheckTable(after, where), 0);
    if (HasFailure()) return;
  }
  ASSERT_LE(stop, kMaxWrites) << "never ran through";
  EXPECT_GT(refused, 0) << "no kill left a journal to refuse";
  EXPECT_EQ(open_as_user(), 2) << "after the write ran through, the reader reads it";
}

}  // namespace
}  // namespace kt7
