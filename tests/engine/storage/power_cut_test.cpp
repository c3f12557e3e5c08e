// Power cuts during durable writes. Every call that changes the disk, or
// makes it durable, is recorded at the file layer's seam while a commit runs;
// the folder is then rebuilt as a power cut at each sync boundary may leave
// it: what the last sync of a file made durable stays, and of each write
// since, every 512-byte sector may or may not have reached the disk (writes
// lost, reordered, torn); a name made, removed or renamed is durable only
// after its folder's sync, so each such change may also be undone. Every such
// folder must open without repair and read as before the commit or after it,
// every table verifying clean, and once the commit returned, as after it.
// Covered: a commit over several tables as a posting makes it (appends,
// changes, memos, deletes) and plain single writes with the program's
// settings (forced flushes). The number of syncs each makes is bounded too.
// Seeded (KT7_POWER_CUT_SEED): the rows and the states drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/support/engine_error.h"
#include "engine/access/support/os_layer.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/id_name_memo_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;  // by name within the folder

// ---- The recording -----------------------------------------------------------------------------

struct Recorded {
  FileCallType type = FileCallType::kWrite;
  std::string name;  // within the folder
  std::string new_name;
  int64_t position = 0;
  Bytes bytes;
};

std::string g_recorded_folder;  // system path with a trailing "/"
std::vector<Recorded>* g_recorded = nullptr;

// The name within the recorded folder, or empty for a path elsewhere.
std::string WithinFolder(std::string_view path) {
  if (path.size() <= g_recorded_folder.size() ||
      path.substr(0, g_recorded_folder.size()) != g_recorded_folder)
    return {};
  return std::string(path.substr(g_recorded_folder.size()));
}

void RecordCall(const FileCall& call) {
  Recorded r;
  r.type = call.type;
  if (call.handle != kNoFileHandle) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(call.handle);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return;
    const std::string_view path(target, static_cast<size_t>(n));
    // A file already removed takes no part in what the folder holds.
    if (path.ends_with(" (deleted)")) return;
    r.name = WithinFolder(path);
  } else if (call.type == FileCallType::kSyncFolder || call.type == FileCallType::kSyncAll) {
    std::string folder(call.name);
    if (folder.back() != '/') folder += '/';
    if (folder != g_recorded_folder) return;
    r.name = "/";
  } else {
    r.name = WithinFolder(call.name);
    r.new_name = WithinFolder(call.new_name);
  }
  if (r.name.empty()) return;
  r.position = call.position;
  if (call.type == FileCallType::kWrite) {
    const auto* bytes = static_cast<const uint8_t*>(call.bytes);
    r.bytes.assign(bytes, bytes + call.count);
  }
  g_recorded->push_back(std::move(r));
}

bool IsSync(FileCallType type) {
  return type == FileCallType::kSync || type == FileCallType::kSyncName ||
         type == FileCallType::kSyncFolder || type == FileCallType::kSyncAll;
}

// ---- The disk as a power cut leaves it -----------------------------------------------------------

// One file's contents: what is durable and the changes made since.
struct Inode {
  struct Change {
    bool resize;  // else a write
    int64_t position;
    Bytes bytes;
  };
  Bytes durable;
  std::vector<Change> pending;

  static void Put(Bytes& file, const Change& change, size_t from, size_t to) {
    if (change.resize) {
      file.resize(static_cast<size_t>(change.position));
      return;
    }
    const size_t at = static_cast<size_t>(change.position) + from;
    if (file.size() < at + (to - from)) file.resize(at + (to - from));
    std::memcpy(file.data() + at, change.bytes.data() + from, to - from);
  }
  void Sync() {
    for (const Change& c : pending) Put(durable, c, 0, c.bytes.size());
    pending.clear();
  }
  // `keep`: null keeps every change whole, else says for each sector of each
  // change whether it reached the disk.
  Bytes After(const std::function<bool()>* keep) const {
    Bytes file = durable;
    for (const Change& c : pending) {
      if (keep == nullptr) {
        Put(file, c, 0, c.bytes.size());
      } else if (c.resize) {
        if ((*keep)()) Put(file, c, 0, 0);
      } else {
        // Sectors as the disk holds them: 512-byte units of the file.
        size_t from = 0;
        while (from < c.bytes.size()) {
          const int64_t at = c.position + static_cast<int64_t>(from);
          const size_t to = std::min(c.bytes.size(), from + static_cast<size_t>(512 - at % 512));
          if ((*keep)()) {
            // A file shorter than the sector's start grows with zeros first.
            Put(file, c, from, to);
          }
          from = to;
        }
      }
    }
    return file;
  }
};

class DiskModel {
 public:
  explicit DiskModel(const Files& files) {
    for (const auto& [name, bytes] : files) {
      inodes_.push_back(Inode{bytes, {}});
      current_[name] = durable_names_[name] = inodes_.size() - 1;
    }
  }

  void Apply(const Recorded& r) {
    switch (r.type) {
      case FileCallType::kCreate:
        if (current_.count(r.name) > 0) {
          inodes_[current_[r.name]].pending.push_back({true, 0, {}});
        } else {
          NewInode(r.name);
        }
        break;
      case FileCallType::kWrite:
      case FileCallType::kSize:
        if (current_.count(r.name) == 0) NewInode(r.name);
        inodes_[current_[r.name]].pending.push_back(
            {r.type == FileCallType::kSize, r.position, r.bytes});
        break;
      case FileCallType::kSync:
      case FileCallType::kSyncName:
        if (current_.count(r.name) > 0) inodes_[current_[r.name]].Sync();
        break;
      case FileCallType::kSyncAll:
        for (Inode& inode : inodes_) inode.Sync();
        durable_names_ = current_;
        break;
      case FileCallType::kSyncFolder:
        durable_names_ = current_;
        break;
      case FileCallType::kDelete:
        current_.erase(r.name);
        break;
      case FileCallType::kRename:
        if (current_.count(r.name) > 0 && !r.new_name.empty()) {
          current_[r.new_name] = current_[r.name];
          current_.erase(r.name);
        }
        break;
    }
  }

  // The folder after a power cut now. `whole`: every change since the last
  // syncs reached the disk (names as now); `none`: none did (names as
  // last synced); else each sector and each name change is drawn.
  Files Cut(std::mt19937& random, bool whole, bool none) const {
    std::function<bool()> draw = [&] { return (random() & 1) != 0; };
    std::function<bool()> never = [] { return false; };
    const std::function<bool()>* keep = whole ? nullptr : none ? &never : &draw;
    std::map<std::string, size_t> names;
    std::map<std::string, bool> seen;
    for (const auto& [name, inode] : durable_names_) seen[name] = true;
    for (const auto& [name, inode] : current_) seen[name] = true;
    for (const auto& [name, unused] : seen) {
      const auto was = durable_names_.find(name);
      const auto is = current_.find(name);
      const bool changed =
          was == durable_names_.end() || is == current_.end() || was->second != is->second;
      const bool take_current = whole || (!none && changed && draw());
      const auto& from = take_current || !changed ? current_ : durable_names_;
      const auto it = from.find(name);
      if (it != from.end()) names[name] = it->second;
    }
    Files files;
    for (const auto& [name, inode] : names) files[name] = inodes_[inode].After(keep);
    return files;
  }

 private:
  void NewInode(const std::string& name) {
    inodes_.push_back(Inode{});
    current_[name] = inodes_.size() - 1;
  }

  std::vector<Inode> inodes_;
  std::map<std::string, size_t> current_;        // names as they are now
  std::map<std::string, size_t> durable_names_;  // names as the last folder sync left them
};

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
    MakeFolder("kt7powercut");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_POWER_CUT_SEED", 20261217);
    random_.seed(seed_);
    // The states are only read: a folder in memory, where there is one,
    // spares the disk the syncs their opens make.
    const fs::path memory = "/dev/shm";
    std::error_code error;
    state_folder_ =
        (fs::is_directory(memory, error) ? memory / folder_.filename() : folder_).string() +
        "-state";
    state_path_ = state_folder_.string() + "/";
    std::replace(state_path_.begin(), state_path_.end(), '/', '\\');
  }

  void TearDown() override {
    RecordFileCalls(nullptr);
    g_recorded = nullptr;
    std::error_code ignored;
    fs::remove_all(state_folder_, ignored);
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
    for (const auto& entry : fs::directory_iterator(folder_))
      start_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  // Runs `write` with every call recorded; `acknowledged` is called by it
  // each time a write it makes has returned, and marks the point from which
  // on that write must survive.
  void RecordCalls(const std::function<void(const std::function<void()>& acknowledged)>& write) {
    calls_.clear();
    acks_.clear();
    g_recorded_folder = folder_.string() + "/";
    g_recorded = &calls_;
    const int64_t syncs = FileSyncCount();
    RecordFileCalls(&RecordCall);
    write([this] { acks_.push_back(calls_.size()); });
    RecordFileCalls(nullptr);
    g_recorded = nullptr;
    syncs_ = FileSyncCount() - syncs;
  }

  // Forgets what was recorded so far and takes the folder as it is now as
  // the disk's: for a write whose earlier calls were all made durable.
  void RestartRecording() {
    calls_.clear();
    acks_.clear();
    start_.clear();
    for (const auto& entry : fs::directory_iterator(folder_))
      start_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  // Opens every table of the state's folder shared (no repair), reads it,
  // then verifies it exclusive; the index of the first of `states` it
  // matches in every table from `least` on, or -1 (the test failed).
  int Check(const Files& files, const std::vector<Contents>& states, size_t least,
            const std::string& where) {
    SCOPED_TRACE(where + " (seed " + std::to_string(seed_) + ")");
    std::error_code ignored;
    fs::remove_all(state_folder_, ignored);
    fs::create_directory(state_folder_);
    for (const auto& [name, bytes] : files) test::WriteAll(state_folder_ / name, bytes);
    Contents seen;
    {
      TDataDirectory directory(&session_, state_path_, "state", &registry_);
      for (const auto& [table, rows] : states.front()) {
        TDataCursor* cursor = TDataCursor::Create(&directory);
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
        TDataCursor* cursor = TDataCursor::Create(&directory);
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
    for (const auto& entry : fs::directory_iterator(state_folder_))
      EXPECT_NE(entry.path().extension().string(), ".jnl") << "left: " << entry.path();
    for (size_t i = least; i < states.size(); ++i)
      if (seen == states[i]) return static_cast<int>(i);
    ADD_FAILURE() << "the tables read as none of states " << least << ".." << states.size() - 1;
    return -1;
  }

  // Cuts the power before every sync the recorded write made and after its
  // last call, `draws` drawn states and the two extremes at each; each must
  // read as one of `states` (the contents after 0, 1, ... acknowledged
  // writes), never as one before the last acknowledged write. Returns the
  // count of states checked.
  int CutEverywhere(const std::vector<Contents>& states, int draws, const std::string& what) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i < calls_.size(); ++i)
      if (IsSync(calls_[i].type)) cuts.push_back(i);
    cuts.push_back(calls_.size());
    int checked = 0;
    std::vector<int> reached(states.size(), 0);
    for (const size_t cut : cuts) {
      DiskModel disk(start_);
      for (size_t i = 0; i < cut; ++i) disk.Apply(calls_[i]);
      const size_t least = static_cast<size_t>(
          std::count_if(acks_.begin(), acks_.end(), [&](size_t at) { return at <= cut; }));
      for (int d = -2; d < draws; ++d) {
        const Files files = disk.Cut(random_, d == -2, d == -1);
        const std::string where = what + ", cut before call " + std::to_string(cut) + " of " +
                                  std::to_string(calls_.size()) + ", draw " + std::to_string(d);
        const int state = Check(files, states, least, where);
        if (state < 0) return checked;
        ++reached[static_cast<size_t>(state)];
        ++checked;
      }
    }
    // The cuts reached the first state and the last.
    EXPECT_GT(reached.front(), 0) << what;
    EXPECT_GT(reached.back(), 0) << what;
    return checked;
  }

  fs::path state_folder_;
  std::string state_path_;
  uint32_t seed_ = 0;
  std::mt19937 random_;
  Contents before_;
  Files start_;
  std::vector<Recorded> calls_;
  std::vector<size_t> acks_;
  int64_t syncs_ = 0;
};

// A posting's commit: a voucher appended, its lines appended with memos, and
// account totals changed (one memo emptied) and one deleted, as one
// transaction over the three tables; durable as the program commits it. An
// earlier posting of the same process goes first, unrecorded: the commit
// measured is one of many, its journals and group file already made.
TEST_F(PowerCutTest, APostingSurvivesACutAtEverySync) {
  const std::vector<std::string> tables = {"Voucher", "VLines", "Totals"};
  CreateTables(tables);
  const Files created = start_;
  Change earlier;
  earlier["Voucher"].put[400] = Value(20);
  for (int i = 0; i < 3; ++i) earlier["VLines"].put[900 + i] = Value(random_() % 150);
  earlier["Totals"].put[7] = Value(50);
  Change posting;
  posting["Voucher"].put[500] = Value(30);
  for (int i = 0; i < 6; ++i) posting["VLines"].put[1000 + i] = Value(random_() % 150);
  for (int i = 1; i <= 4; ++i) posting["Totals"].put[i] = Value(i == 1 ? 0 : random_() % 90);
  posting["Totals"].deleted = {kBaseRows};
  const Contents base = Apply(before_, earlier);
  const std::vector<Contents> states = {base, Apply(base, posting)};

  for (const bool forced : {true, false}) {
    const std::string what = forced ? "forced flushes" : "durable commit alone";
    session_.SetForceBufferFlush(forced);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : created) test::WriteAll(folder_ / name, bytes);
    RecordCalls([&](const std::function<void()>& acknowledged) {
      OpenDirectory();
      std::vector<TDataCursor*> cursors;
      for (const auto& [table, change] : posting) {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName(table);
        cursor->Open();
        cursors.push_back(cursor);
      }
      int64_t commit_syncs = 0;
      for (const Change* change : {&earlier, &posting}) {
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
        commit_syncs = FileSyncCount() - syncs;
        // The earlier posting is all on the disk: the recording starts here.
        if (change == &earlier) RestartRecording();
      }
      acknowledged();
      // Three tables of three files each, written in place: at most one
      // sync for each, one for each journal, and three for the commit.
      EXPECT_LE(commit_syncs, 9 + 3 + 3) << what;
      std::printf("%s: %lld syncs for the commit\n", what.c_str(),
                  static_cast<long long>(commit_syncs));
      for (TDataCursor* cursor : cursors) TDataCursor::Free(cursor);
      directory_.reset();
    });
    session_.SetForceBufferFlush(false);
    const int checked = CutEverywhere(states, 4, what);
    std::printf("%s: %d states checked\n", what.c_str(), checked);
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
  CutEverywhere(states, 4, "single writes");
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
  size_t last_sync = 0;
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i].type == FileCallType::kSync) last_sync = i;
  bool unsynced_in_place = false;
  for (size_t i = last_sync + 1; i < calls_.size(); ++i)
    unsynced_in_place = unsynced_in_place || (calls_[i].type == FileCallType::kWrite &&
                                              fs::path(calls_[i].name).extension() == ".dat");
  EXPECT_TRUE(unsynced_in_place);
  ASSERT_EQ(commit_syncs.size(), 2u);
  EXPECT_LE(commit_syncs[1], 1);
  CutEverywhere(states, 4, "commits acknowledged before their writes in place");
}

}  // namespace
}  // namespace kt7
