// Power cuts during durable writes. Every call that changes the disk, or
// makes it durable, is recorded at the file layer's seam while the writes
// run, and the folder is rebuilt as a power cut at each sync boundary may
// leave it (power_cut_replay.h): what the last sync of a file made durable
// stays, and of each write since, every 512-byte sector may or may not have
// reached the disk (writes lost, reordered, torn); a name made, removed or
// renamed is durable only after its folder's sync, so such changes may be
// undone, in order or each on its own. Every such folder must open without
// repair and read as before a write or after it, every table verifying
// clean, and once a write returned, as after it. Covered: commits over
// several tables as postings make them (appends, changes, memos, deletes),
// the process's first among them, and plain single writes with the
// program's settings (forced flushes). The number of syncs each makes is
// bounded too. Seeded (KT7_POWER_CUT_SEED): the rows and the states drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/id_name_memo_table.h"
#include "engine/storage/power_cut_replay.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// ---- The tables ------------------------------------------------------------------------------

constexpr int kBaseRows = 30;

using Record = std::vector<uint8_t>;
using Rows = test::IdNameMemoRows;
using Contents = std::map<std::string, Rows>;

// A change of one table: rows put (appended or changed) and deleted.
struct TableChange {
  Rows put;
  std::vector<int32_t> deleted;
};
using Change = std::map<std::string, TableChange>;

Contents Apply(Contents contents, const Change& change) {
  for (const auto& [table, c] : change) {
    for (const auto& [id, value] : c.put) contents[table][id] = value;
    for (int32_t id : c.deleted) contents[table].erase(id);
  }
  return contents;
}

class PowerCutTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    // The states are many and each opens the tables: on a memory file
    // system, where there is one, their syncs cost nothing.
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kt7powercutXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_POWER_CUT_SEED", 20261217);
    random_.seed(seed_);
  }

  void TearDown() override {
    recording_.reset();
    StorageFolderTest::TearDown();
  }

  std::pair<std::string, std::string> Value(size_t memo) {
    return {"R" + test::RandomLetters(random_, 8), test::RandomLetters(random_, memo)};
  }

  void CreateTables(const std::vector<std::string>& tables) {
    OpenDirectory();
    for (const std::string& table : tables)
      before_[table] = test::CreateMemoTable(directory_.get(), table, kBaseRows, random_);
    directory_.reset();
  }

  // The folder's files by name.
  std::map<std::string, Bytes> Files() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = test::ReadAll(entry.path());
    return files;
  }
  // Makes the folder hold exactly `files`.
  void PutFiles(const std::map<std::string, Bytes>& files) {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files) test::WriteAll(folder_ / name, bytes);
  }

  // Runs `write` with every call recorded; `acknowledged` is called by it
  // each time a write it makes has returned, and marks the point from which
  // on that write must survive.
  void RecordCalls(const std::function<void(const std::function<void()>& acknowledged)>& write) {
    acks_.clear();
    recording_.reset();
    recording_.emplace(std::vector<std::string>{folder_.string()});
    write([this] { acks_.push_back(recording_->Calls()); });
    recording_->Stop();
  }

  // Forgets what was recorded so far and takes the folder as it is now as
  // the disk's: for a write whose earlier calls were all made durable.
  void RestartRecording() {
    acks_.clear();
    recording_->Restart();
  }

  // Opens every table of the folder shared (no repair), reads it, then
  // verifies it exclusive; the index of the first of `states` it matches in
  // every table from `least` on, or -1 (the test failed).
  int Check(const std::vector<Contents>& states, size_t least) {
    Contents seen;
    {
      ChildEngine check(path_, "state");
      for (const auto& [table, rows] : states.front()) {
        TDataCursor* cursor = TDataCursor::Create(&check.directory);
        cursor->SetTableName(table);
        try {
          cursor->Open();
          seen[table] = test::ReadMemoRows(cursor);
        } catch (const EMOVARIEngineError& e) {
          ADD_FAILURE() << table << ": engine error " << e.ErrorCode << ": " << e.what();
        }
        TDataCursor::Free(cursor);
      }
      for (const auto& [table, rows] : states.front()) {
        TDataCursor* cursor = TDataCursor::Create(&check.directory);
        cursor->SetTableName(table);
        cursor->Exclusive = true;
        try {
          EXPECT_TRUE(cursor->VerifyTable()) << table;
        } catch (const EMOVARIEngineError& e) {
          ADD_FAILURE() << table << " verify: engine error " << e.ErrorCode << ": " << e.what();
        }
        TDataCursor::Free(cursor);
      }
    }
    // A table's journal is gone once the table was opened and closed.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_NE(entry.path().extension().string(), ".jnl") << "left: " << entry.path();
    }
    for (size_t i = least; i < states.size(); ++i)
      if (seen == states[i]) return static_cast<int>(i);
    std::string sizes;
    for (const auto& [table, rows] : seen) {
      sizes += " " + table + ":" + std::to_string(rows.size()) + " (";
      for (size_t i = 0; i < states.size(); ++i)
        sizes += (i ? "/" : "") + std::to_string(states[i].at(table).size()) +
                 (states[i].at(table) == rows ? "=" : "");
      sizes += ")";
    }
    ADD_FAILURE() << "the tables read as none of states " << least << ".." << states.size() - 1
                  << ":" << sizes;
    return -1;
  }

  // Cuts the power before every sync the recorded write made and after its
  // last call, in every model the replay has, with `name_draws` states of
  // names drawn one by one at each; each must read as one of `states` (the
  // contents after 0, 1, ... acknowledged writes), never as one before the
  // last acknowledged write. Returns the count of states checked.
  int CutEverywhere(const std::vector<Contents>& states, size_t name_draws,
                    const std::string& what) {
    int checked = 0;
    std::vector<int> reached(states.size(), 0);
    const size_t cap = (recording_->Syncs() + 1) * (name_draws + 6);
    recording_->ForEachState(
        seed_, cap,
        [&](const test::TPowerCutRecording::TState& state,
            const test::TPowerCutRecording::TBuild& build) {
          SCOPED_TRACE(what + ", " + state.where + " (" +
                       testsupport::SeedTrace("KT7_POWER_CUT_SEED", seed_) + ")");
          build(0);
          const size_t least = static_cast<size_t>(
              std::count_if(acks_.begin(), acks_.end(), [&](size_t at) { return at <= state.at; }));
          const int matched = Check(states, least);
          if (matched < 0) return false;
          ++reached[static_cast<size_t>(matched)];
          ++checked;
          return !HasFailure();
        },
        name_draws);
    // The cuts reached the first state and the last.
    EXPECT_GT(reached.front(), 0) << what;
    EXPECT_GT(reached.back(), 0) << what;
    return checked;
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents before_;
  std::optional<test::TPowerCutRecording> recording_;
  std::vector<size_t> acks_;
};

// A posting's commit: a voucher appended, its lines appended with memos, and
// account totals changed (one memo emptied) and one deleted, as one
// transaction over the three tables; durable as the program commits it.
// Three postings in turn: the process's first commit, which makes the
// journals' and the group's names; one over the files they left; and one
// after the tables were closed (their journals gone), over the kept group
// file with new journal names.
TEST_F(PowerCutTest, APostingSurvivesACutAtEverySync) {
  const std::vector<std::string> tables = {"Voucher", "VLines", "Totals"};
  CreateTables(tables);
  const std::map<std::string, Bytes> created = Files();
  Change earlier;
  earlier["Voucher"].put[400] = Value(20);
  for (int i = 0; i < 3; ++i) earlier["VLines"].put[900 + i] = Value(random_() % 150);
  earlier["Totals"].put[7] = Value(50);
  Change posting;
  posting["Voucher"].put[500] = Value(30);
  for (int i = 0; i < 6; ++i) posting["VLines"].put[1000 + i] = Value(random_() % 150);
  for (int i = 1; i <= 4; ++i) posting["Totals"].put[i] = Value(i == 1 ? 0 : random_() % 90);
  posting["Totals"].deleted = {kBaseRows};
  Change later;
  later["Voucher"].put[600] = Value(10);
  for (int i = 0; i < 2; ++i) later["VLines"].put[1100 + i] = Value(random_() % 150);
  later["Totals"].put[2] = Value(70);
  later["Totals"].deleted = {3};
  std::vector<Contents> states = {before_};
  for (const Change* change : {&earlier, &posting, &later})
    states.push_back(Apply(states.back(), *change));

  for (const bool forced : {true, false}) {
    const std::string what = forced ? "forced flushes" : "durable commit alone";
    session_.SetForceBufferFlush(forced);
    PutFiles(created);
    std::vector<int64_t> commit_syncs;
    RecordCalls([&](const std::function<void()>& acknowledged) {
      OpenDirectory();
      std::vector<TDataCursor*> cursors;
      const auto open = [&] {
        for (const auto& [table, change] : posting) {
          TDataCursor* cursor = TDataCursor::Create(directory_.get());
          cursor->SetTableName(table);
          cursor->Open();
          cursors.push_back(cursor);
        }
      };
      open();
      for (const Change* change : {&earlier, &posting, &later}) {
        if (change == &later) {
          for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
          cursors.clear();
          open();
        }
        directory_->StartTransaction(false, &tables);
        size_t i = 0;
        for (const auto& [table, c] : *change) {
          TDataCursor* cursor = cursors[i++];
          Record record(static_cast<size_t>(cursor->GetRecordSize()));
          for (int32_t id : c.deleted)
            if (test::FindMemoRow(cursor, record, id)) cursor->DeleteRecord(record.data(), true);
          for (const auto& [id, value] : c.put) test::PutMemoRow(cursor, record, id, value);
        }
        const int64_t syncs = FileSyncCount();
        directory_->CommitTransaction(true, true, false);
        commit_syncs.push_back(FileSyncCount() - syncs);
        acknowledged();
      }
      for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
      directory_.reset();
    });
    session_.SetForceBufferFlush(false);
    // A commit's one sync is its group file's, which holds every table's
    // writes: the journals only name it, and the files written in place wait
    // for a checkpoint. A journal's first commit (the process's first, and
    // the one after the tables were closed) begins its epoch: the table's
    // three files synced once each and the journal's header; the new
    // journals' names take one folder sync together, and a new group file
    // its own at the commit point.
    ASSERT_EQ(commit_syncs.size(), 3u);
    EXPECT_LE(commit_syncs[1], 1) << what;
    EXPECT_LE(commit_syncs[0], 9 + 3 + 1 + 3 + 2) << what << ": the first commit";
    EXPECT_LE(commit_syncs[2], 9 + 3 + 1 + 3 + 1) << what << ": new journals, kept group";
    std::printf("%s: %lld, %lld and %lld syncs for the three commits\n", what.c_str(),
                static_cast<long long>(commit_syncs[0]), static_cast<long long>(commit_syncs[1]),
                static_cast<long long>(commit_syncs[2]));
    const int checked = CutEverywhere(states, 3, what);
    std::printf("%s: %d states checked\n", what.c_str(), checked);
    if (HasFailure()) return;
  }
}

// Single writes outside a transaction with forced flushes, as the program
// makes them: a row appended with a memo, one changed, one deleted. Each is
// all or nothing, and each survives once it returned.
TEST_F(PowerCutTest, SingleWritesWithForcedFlushesSurviveACutAtEverySync) {
  CreateTables({"Items"});
  Change append;
  append["Items"].put[77] = Value(120);
  Change modify;
  modify["Items"].put[3] = Value(40);
  Change remove;
  remove["Items"].deleted = {5};
  std::vector<Contents> states = {before_};
  for (const Change* change : {&append, &modify, &remove})
    states.push_back(Apply(states.back(), *change));

  session_.SetForceBufferFlush(true);
  std::vector<int64_t> write_syncs;
  RecordCalls([&](const std::function<void()>& acknowledged) {
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const Change* change : {&append, &modify, &remove}) {
      const int64_t syncs = FileSyncCount();
      const TableChange& c = change->at("Items");
      for (int32_t id : c.deleted)
        if (test::FindMemoRow(cursor, record, id)) cursor->DeleteRecord(record.data(), true);
      for (const auto& [id, value] : c.put) test::PutMemoRow(cursor, record, id, value);
      write_syncs.push_back(FileSyncCount() - syncs);
      acknowledged();
    }
    TDataCursor::Free(cursor);
    directory_.reset();
  });
  session_.SetForceBufferFlush(false);
  for (const int64_t syncs : write_syncs) EXPECT_LE(syncs, 3 + 3);
  const int checked = CutEverywhere(states, 4, "single writes");
  std::printf("single writes: %d states checked\n", checked);
}

// A durable commit is acknowledged once its journal is synced: its writes in
// place follow with no sync of their own. A power cut right after it returns,
// with the table still open and every unsynced write lost, must still read
// as after it; the second commit of the process syncs once.
TEST_F(PowerCutTest, ACommitAcknowledgedBeforeItsWritesInPlaceReachedTheDiskSurvives) {
  CreateTables({"Items"});
  Change first;
  first["Items"].put[60] = Value(80);
  Change second;
  second["Items"].put[61] = Value(30);
  second["Items"].put[2] = Value(0);
  second["Items"].deleted = {4};
  std::vector<Contents> states = {before_};
  for (const Change* change : {&first, &second}) states.push_back(Apply(states.back(), *change));

  std::vector<int64_t> commit_syncs;
  OpenDirectory();
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Items");
  cursor->Open();
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  const std::vector<std::string> tables = {"Items"};
  RecordCalls([&](const std::function<void()>& acknowledged) {
    for (const Change* change : {&first, &second}) {
      directory_->StartTransaction(false, &tables);
      const TableChange& c = change->at("Items");
      for (int32_t id : c.deleted)
        if (test::FindMemoRow(cursor, record, id)) cursor->DeleteRecord(record.data(), true);
      for (const auto& [id, value] : c.put) test::PutMemoRow(cursor, record, id, value);
      const int64_t syncs = FileSyncCount();
      directory_->CommitTransaction(true, true, false);
      commit_syncs.push_back(FileSyncCount() - syncs);
      acknowledged();
    }
  });
  // Not closed while recorded: a close makes the files durable.
  TDataCursor::Free(cursor);
  directory_.reset();

  // The table's own files were written after the last sync: the commit did
  // not wait for them.
  EXPECT_TRUE(recording_->WrittenAfterLastSync(".dat"));
  ASSERT_EQ(commit_syncs.size(), 2u);
  EXPECT_LE(commit_syncs[1], 1);
  CutEverywhere(states, 4, "commits acknowledged before their writes in place");
}

// Two writers of one table in turn, each keeping it open: A puts rows, B
// puts other values over them, then A puts its first values back. A's third
// write-out goes over what B made in place, not over what A last wrote:
// the bytes it journals must be those that differ from B's. A power cut
// that loses every write in place leaves the journal alone to make each
// commit again, in order, and must read as after A's last.
TEST_F(PowerCutTest, AWriterThatPutsItsOwnValuesBackAfterAnotherWritersSurvives) {
  CreateTables({"Items"});
  Change first;
  for (int32_t id = 1; id <= 6; ++id) first["Items"].put[id] = Value(id == 3 ? 0 : 40);
  Change other;
  for (int32_t id = 1; id <= 6; ++id) other["Items"].put[id] = Value(id == 5 ? 0 : 60);
  Change again = first;
  std::vector<Contents> states = {before_};
  for (const Change* change : {&first, &other, &again})
    states.push_back(Apply(states.back(), *change));

  const std::vector<std::string> tables = {"Items"};
  const auto put = [&](TDataDirectory& directory, TDataCursor* cursor, const Change& change) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    directory.StartTransaction(false, &tables);
    for (const auto& [id, value] : change.at("Items").put)
      test::PutMemoRow(cursor, record, id, value);
    directory.CommitTransaction(true, true, false);
  };
  OpenDirectory();
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Items");
  cursor->Open();
  {
    ChildEngine b(path_, "b");
    TDataCursor* theirs = TDataCursor::Create(&b.directory);
    theirs->SetTableName("Items");
    theirs->Open();
    RecordCalls([&](const std::function<void()>& acknowledged) {
      put(*directory_, cursor, first);
      acknowledged();
      put(b.directory, theirs, other);
      acknowledged();
      put(*directory_, cursor, again);
      acknowledged();
    });
    // Not closed while recorded: a close makes the files durable.
    TDataCursor::Free(theirs);
  }
  TDataCursor::Free(cursor);
  directory_.reset();
  EXPECT_TRUE(recording_->WrittenAfterLastSync(".dat"));
  CutEverywhere(states, 2, "a writer's values put back after another writer's");
}

}  // namespace
}  // namespace kt7
