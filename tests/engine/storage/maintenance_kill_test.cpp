// Maintenance killed part way: optimize, pack, alter (rewritten with and
// without the backup copies, or in place), adding and dropping an index (the
// primary one too), repair and empty each run in a forked process that the
// file layer's seam kills just before its nth rename or delete, or its nth
// write, for every n until the operation runs through, and that the test
// kills at a few random moments. After every kill the table must
// open as either its old or its new version with every record and memo, and
// verify clean; backup files, where they exist, hold the old files. Tables
// rebuilt in one batch, as a pack rebuilds them, are killed the same way, and
// both kinds run with each of their syncs failing in turn. Seeded
// (KT7_MAINTENANCE_KILL_SEED); KT7_MAINTENANCE_KILL_ROUNDS sets the random
// kills per operation. The upgrade of a table of an older version is killed
// the same way: the table is then the old version byte for byte, or the new
// one whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/old_table_writer.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kRecords = 40;
// Far more renames and deletes than any of the operations makes.
constexpr int kMaxFileChanges = 60;

using Record = std::vector<uint8_t>;
using Contents = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo

std::string MemoOf(int32_t id) {
  std::string text = "memo " + std::to_string(id) + " ";
  const size_t length = 1 + static_cast<size_t>((id * 53) % 300);
  while (text.size() < length) text += static_cast<char>('a' + (text.size() + id) % 26);
  text.resize(length);
  return text;
}

std::vector<TFieldDescriptor> LedgerFields(uint16_t name_size) {
  return {test::Field("ID", kFieldInteger), test::Field("Name", kFieldString, name_size),
          test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
}

std::vector<TIndexDescriptor> LedgerIndexes() {
  return {test::Index("", {kID}, true), test::Index("ByName", {kName})};
}

// One maintenance operation on the closed table, through a cursor of the
// given directory; `empties` when its new version has no records, `keeps`
// the records of its new version where it drops some.
struct Operation {
  Operation(std::string name, std::function<void(TDataDirectory&)> run, bool empties = false,
            bool backup = false, std::function<Contents(const Contents&)> keeps = nullptr)
      : name(std::move(name)),
        run(std::move(run)),
        empties(empties),
        backup(backup),
        keeps(std::move(keeps)) {}

  std::string name;
  std::function<void(TDataDirectory&)> run;
  bool empties = false;
  bool backup = false;  // the old files are kept as backup files
  std::function<Contents(const Contents&)> keeps;
};

// Of records with equal names the first stays (IDs are in record order).
Contents FirstOfEachName(const Contents& contents) {
  Contents kept;
  std::set<std::string> names;
  for (const auto& [id, record] : contents)
    if (names.insert(record.first).second) kept[id] = record;
  return kept;
}

TDataCursor* Exclusive(TDataDirectory& directory, const std::string& name = "Ledger") {
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName(name);
  cursor->Exclusive = true;
  return cursor;
}

void Alter(TDataDirectory& directory, bool no_backup) {
  // A wider Name stores every record anew: the table is rewritten.
  const std::vector<TFieldDescriptor> fields = [] {
    auto f = LedgerFields(30);
    for (size_t i = 0; i < f.size(); ++i) f[i].FieldNumber = static_cast<int16_t>(i + 1);
    return f;
  }();
  const std::vector<TIndexDescriptor> indexes = LedgerIndexes();
  TAlterTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = 64;
  params.NoBackup = no_backup;
  TDataCursor* cursor = Exclusive(directory);
  cursor->AlterTable(params);
  TDataCursor::Free(cursor);
}

void AlterIndexes(TDataDirectory& directory) {
  // The same fields with one index more: the table is changed in place.
  std::vector<TFieldDescriptor> fields = LedgerFields(20);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<int16_t>(i + 1);
  std::vector<TIndexDescriptor> indexes = LedgerIndexes();
  indexes.push_back(test::Index("ByNameID", {kName, kID}, true));
  TAlterTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = 64;
  TDataCursor* cursor = Exclusive(directory);
  cursor->AlterTable(params);
  TDataCursor::Free(cursor);
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"optimize",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->OptimizeTable("ByName", false, false);
         TDataCursor::Free(c);
       },
       false, true},
      {"pack",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->OptimizeTable("", true, false);
         TDataCursor::Free(c);
       }},
      {"alter", [](TDataDirectory& d) { Alter(d, false); }, false, true},
      {"redefine", [](TDataDirectory& d) { Alter(d, true); }},
      {"add index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         c->AddSecondaryIndex(test::Index("ByNameID", {kName, kID}, true), false);
         TDataCursor::Free(c);
       }},
      {"add unique index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         c->AddSecondaryIndex(test::Index("UniqueName", {kName}, true), true);
         TDataCursor::Free(c);
       },
       false, false, FirstOfEachName},
      {"drop index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         c->DeleteIndex("ByName");
         TDataCursor::Free(c);
       }},
      {"drop primary index",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->Open();
         c->DeleteIndex("");
         TDataCursor::Free(c);
       }},
      {"alter indexes", [](TDataDirectory& d) { AlterIndexes(d); }, false, true},
      {"repair",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->RepairTable(false, false, false, true);
         TDataCursor::Free(c);
       }},
      {"empty",
       [](TDataDirectory& d) {
         TDataCursor* c = Exclusive(d);
         c->EmptyTable();
         TDataCursor::Free(c);
       },
       true},
  };
  return operations;
}

// A folder of its own under `parent`, in the engine's path form; empty when
// it cannot be made.
std::string MakePrivateFolder(const std::string& parent, fs::path& made) {
  std::string pattern = parent + "/kt7maintprivXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  made = pattern;
  std::string path = pattern + "/";
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class MaintenanceKillTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7maintkill");
    Tune(engine_, session_);
    // The children's work tables go here, not to a folder of their own that
    // a kill would leave behind.
    private_path_ = MakePrivateFolder("/tmp", private_folder_);
    ASSERT_FALSE(private_path_.empty());
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(private_folder_, ignored);
    test::StorageFolderTest::TearDown();
  }

  // The table afresh, with holes where records were deleted so that a
  // rewrite moves records; nothing of it stays open.
  void CreateLedger(const std::string& table = "Ledger", bool fresh = true) {
    if (fresh) {
      for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
      old_files_.clear();
    }
    OpenDirectory();
    TDataCursor* cursor = Exclusive(*directory_, table);
    const std::vector<TFieldDescriptor> fields = LedgerFields(20);
    const std::vector<TIndexDescriptor> indexes = LedgerIndexes();
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    expected_.clear();
    for (int32_t id = 1; id <= kRecords; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      // Some names repeat, for a unique index to drop records.
      const std::string name = "N" + std::to_string((id * 7) % (kRecords - 8));
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      test::SetBlob(cursor, record, kMemo, MemoOf(id));
      cursor->AppendRecord(record.data());
      expected_[id] = {name, MemoOf(id)};
    }
    cursor->SetIndexName("");
    for (const int32_t id : test::DeleteEveryNth(cursor, record, kID, 5)) expected_.erase(id);
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const char* extension : {".dat", ".idx", ".blb"})
      old_files_[table + extension] = test::ReadAll(folder_ / (table + std::string(extension)));
  }

  // Runs the operation in a child; with stop > 0 the seam kills it at that
  // file change, with delay >= 0 the test kills it after that many
  // microseconds. True when it ran through.
  bool RunChild(const Operation& operation, int64_t stop, int delay) {
    return RunChildWithFault(operation, stop, 0, delay) == 0;
  }

  // As RunChild, and with fail_sync > 0 the seam fails that sync (the
  // operation may then fail with an engine error). The child's exit status:
  // 0 through, 3 an engine error, -1 killed.
  int RunChildWithFault(const Operation& operation, int64_t stop, int64_t fail_sync, int delay) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      ChildEngine engine(path_);
      engine.session.SetPrivateDir(private_path_);
      engine.engine.CreateTempTablesInDatabase = temp_tables_in_database_;
      if (stop_at_writes_) {
        StopAtFileWrite(stop);
      } else {
        StopAtFileChange(stop);
      }
      FailSyncAt(fail_sync);
      try {
        operation.run(engine.directory);
      } catch (const EMOVARIEngineError&) {
        _exit(3);
      }
      StopAtFileChange(0);
      StopAtFileWrite(0);
      _exit(0);
    }
    if (delay >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return -1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    EXPECT_TRUE(code == 0 || (fail_sync > 0 && code == 3))
        << operation.name << " failed with " << code;
    return code;
  }

  // The table opens as its old or new version, whole, and verifies clean.
  void CheckTable(const Operation& operation, const std::string& where,
                  const std::string& table = "Ledger") {
    SCOPED_TRACE(operation.name + " " + table + " " + where);
    OpenDirectory();
    TDataCursor* cursor = Exclusive(*directory_, table);
    try {
      ASSERT_TRUE(cursor->VerifyTable());
      cursor->Open();
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      Contents stored;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(kID, record.data(), is_null, &id);
        std::string name(64, '\0');
        cursor->GetField(kName, record.data(), is_null, name.data());
        name.resize(std::strlen(name.c_str()));
        stored[id] = {name, test::GetBlob(cursor, record, kMemo)};
      }
      const bool whole = stored == expected_;
      const bool kept = operation.keeps && stored == operation.keeps(expected_);
      EXPECT_TRUE(whole || kept || (operation.empties && stored.empty()))
          << stored.size() << " of " << expected_.size() << " records";
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << "engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    // A backup copy is the old file as it was.
    const std::pair<const char*, const char*> backups[] = {
        {".dbk", ".dat"}, {".ibk", ".idx"}, {".bbk", ".blb"}};
    for (const auto& [backup, live] : backups) {
      const fs::path file = folder_ / (table + std::string(backup));
      if (operation.backup && fs::exists(file)) {
        EXPECT_TRUE(test::ReadAll(file) == old_files_[table + live]) << backup;
      }
    }
    EXPECT_FALSE(fs::exists(folder_ / (table + ".rpl")));
  }

  // Only the tables' own files are left: no scratch table of a rewrite.
  void CheckNoScratchTables(const std::string& where) {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      const bool own = name.rfind("Ledger", 0) == 0 || name.rfind("Journal", 0) == 0 ||
                       name.rfind("Archive", 0) == 0 || entry.path().extension() == ".lck";
      EXPECT_TRUE(own) << name << " left " << where;
    }
  }

  // Nothing but the lock file in the private folder.
  void CheckNoWorkFiles(const std::string& where) {
    for (const auto& entry : fs::directory_iterator(private_folder_)) {
      EXPECT_EQ(entry.path().extension(), ".lck")
          << entry.path().filename() << " left in the private folder " << where;
    }
  }

  Contents expected_;
  std::map<std::string, std::vector<uint8_t>> old_files_;
  bool stop_at_writes_ = false;  // the seam stops at writes, not renames
  bool temp_tables_in_database_ = false;
  fs::path private_folder_;
  std::string private_path_;  // the children's session's private folder
};

TEST_F(MaintenanceKillTest, TableIsOldOrNewAfterAKillAtEveryFileChange) {
  for (const Operation& operation : Operations()) {
    bool through = false;
    for (int64_t stop = 1; stop <= kMaxFileChanges && !through; ++stop) {
      CreateLedger();
      through = RunChild(operation, stop, -1);
      CheckTable(operation, "killed at file change " + std::to_string(stop));
      if (HasFailure()) return;
    }
    EXPECT_TRUE(through) << operation.name << " never ran through";
  }
}

TEST_F(MaintenanceKillTest, AnUpgradeIsOldOrNewAfterAKillAtEveryFileChangeAndWrite) {
  const Operation upgrade("upgrade", [](TDataDirectory& d) {
    TDataCursor* c = TDataCursor::Create(&d);
    c->SetTableName("Old");
    c->UpgradeTable();
    TDataCursor::Free(c);
  });
  const std::vector<std::string> extensions = {".dat", ".idx", ".blb"};
  // The rows every whole new version holds, in the order of its ByCode.
  std::vector<std::tuple<int32_t, std::string, std::string>> rows;
  for (int n = 1; n <= 3; ++n)
    rows.emplace_back(10 * n, test::kOldTableNames[n - 1], test::OldTableNotesOf(n));
  const auto read = [&](TDataCursor* cursor) {
    std::vector<std::tuple<int32_t, std::string, std::string>> stored;
    cursor->SetIndexName("ByCode");
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t code = 0;
      char name[32] = {};
      cursor->GetField(1, record.data(), is_null, &code);
      cursor->GetField(2, record.data(), is_null, name);
      stored.emplace_back(code, name, test::GetBlob(cursor, record, 3));
    }
    return stored;
  };
  for (const bool at_writes : {false, true}) {
    stop_at_writes_ = at_writes;
    bool through = false;
    for (int64_t stop = 1; stop <= 400 && !through; ++stop) {
      const std::string where =
          std::string(at_writes ? "write " : "file change ") + std::to_string(stop);
      SCOPED_TRACE("upgrade killed at " + where);
      for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
      test::WriteOldTable(engine_, folder_, "Old", "");
      std::map<std::string, std::vector<uint8_t>> old_files;
      for (const std::string& extension : extensions)
        old_files[extension] = test::ReadAll(folder_ / ("Old" + extension));
      through = RunChild(upgrade, stop, -1);

      OpenDirectory();
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName("Old");
      cursor->Exclusive = true;
      const uint16_t code = test::CodeOf([&] { cursor->Open(); });
      if (code == 0) {
        // The new version, whole; the old files kept beside it.
        EXPECT_EQ(read(cursor), rows);
        cursor->Close();
        EXPECT_TRUE(cursor->VerifyTable());
        const std::pair<const char*, const char*> kept[] = {
            {".dup", ".dat"}, {".iup", ".idx"}, {".bup", ".blb"}};
        for (const auto& [aside, live] : kept)
          EXPECT_EQ(test::ReadAll(folder_ / (std::string("Old") + aside)), old_files[live])
              << aside;
      } else {
        // The old version, as it was, and an upgrade of it runs through.
        EXPECT_EQ(code, MOVARI_OLDVERSION);
        for (const std::string& extension : extensions)
          EXPECT_EQ(test::ReadAll(folder_ / ("Old" + extension)), old_files[extension])
              << extension;
        EXPECT_EQ(test::CodeOf([&] { cursor->UpgradeTable(); }), 0);
        EXPECT_EQ(test::CodeOf([&] { cursor->Open(); }), 0);
        if (cursor->IsOpen()) {
          EXPECT_EQ(read(cursor), rows);
        }
      }
      TDataCursor::Free(cursor);
      directory_.reset();
      EXPECT_FALSE(fs::exists(folder_ / "Old.rpl"));
      for (const auto& entry : fs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("Old", 0) == 0 || entry.path().extension() == ".lck")
            << name << " left";
      }
      CheckNoWorkFiles(where);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(through) << "the upgrade never ran through";
  }
}

// A rewriting alter builds its work table in the session's private folder
// and brings it beside the table before the swap: a kill at any file change
// or write leaves the table old or new and no scratch file in either folder,
// also where the private folder lies on another file system, so that the
// files are copied rather than renamed across.
TEST_F(MaintenanceKillTest, AlterWithWorkTableInPrivateFolderIsOldOrNewAfterAKill) {
  std::vector<std::pair<std::string, std::string>> parents = {{"same file system", "/tmp"}};
  struct stat tmp_stat {};
  struct stat shm_stat {};
  if (stat("/tmp", &tmp_stat) == 0 && stat("/dev/shm", &shm_stat) == 0 &&
      tmp_stat.st_dev != shm_stat.st_dev && access("/dev/shm", W_OK) == 0) {
    parents.emplace_back("another file system", "/dev/shm");
  } else {
    std::printf(
        "[ NOTE     ] /dev/shm is not a writable file system apart from /tmp here: "
        "the copy across file systems is not run\n");
  }
  std::vector<const Operation*> alters;
  for (const Operation& operation : Operations())
    if (operation.name == "alter" || operation.name == "redefine") alters.push_back(&operation);
  ASSERT_EQ(alters.size(), 2u);
  for (const auto& [kind, parent] : parents) {
    std::error_code ignored;
    fs::remove_all(private_folder_, ignored);
    private_path_ = MakePrivateFolder(parent, private_folder_);
    ASSERT_FALSE(private_path_.empty()) << parent;
    for (const bool at_writes : {false, true}) {
      stop_at_writes_ = at_writes;
      for (const Operation* operation : alters) {
        bool through = false;
        for (int64_t stop = 1; !through; stop = stop < 40 ? stop + 1 : stop * 5 / 4) {
          CreateLedger();
          through = RunChild(*operation, stop, -1);
          const std::string where = kind + ", killed at " +
                                    (at_writes ? "write " : "file change ") + std::to_string(stop);
          CheckTable(*operation, where);
          CheckNoScratchTables(where);
          CheckNoWorkFiles(where);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// With the engine keeping temporary tables in the database the work table
// is made beside the table: the private folder stays untouched.
TEST_F(MaintenanceKillTest, AlterKeepsItsWorkTableInTheDatabaseWhenTheEngineSaysSo) {
  temp_tables_in_database_ = true;
  const Operation* alter = &Operations()[2];
  ASSERT_EQ(alter->name, "alter");
  bool through = false;
  for (int64_t stop = 1; stop <= kMaxFileChanges && !through; ++stop) {
    CreateLedger();
    through = RunChild(*alter, stop, -1);
    CheckTable(*alter, "killed at file change " + std::to_string(stop));
    CheckNoScratchTables("killed at file change " + std::to_string(stop));
    if (HasFailure()) return;
  }
  EXPECT_TRUE(through);
  EXPECT_TRUE(fs::is_empty(private_folder_)) << "the private folder was used";
}

// Renames are not the only steps a crash can fall between: a rewrite in
// place (emptying cuts the data file, then the index file) is as exposed.
// Every one of the first writes and cuts, then a growing stride to the end.
TEST_F(MaintenanceKillTest, TableIsOldOrNewAfterAKillAtItsWrites) {
  stop_at_writes_ = true;
  const char* only = std::getenv("KT7_KILL_WRITES_OP");
  for (const Operation& operation : Operations()) {
    if (only != nullptr && operation.name != only) continue;
    bool through = false;
    for (int64_t stop = 1; !through; stop = stop < 24 ? stop + 1 : stop * 5 / 4) {
      CreateLedger();
      through = RunChild(operation, stop, -1);
      CheckTable(operation, "killed at write " + std::to_string(stop));
      if (HasFailure()) return;
    }
  }
}

// Tables rebuilt one after another and swapped in together, as a pack does.
const char* const kBatchTables[] = {"Ledger", "Journal", "Archive"};

const Operation& BatchedPack() {
  static const Operation operation{"batched pack",
                                   [](TDataDirectory& d) {
                                     TTableReplaceBatch batch;
                                     for (const char* name : kBatchTables) {
                                       TDataCursor* c = Exclusive(d, name);
                                       c->OptimizeTable("", false, false);
                                       TDataCursor::Free(c);
                                     }
                                     batch.Commit();
                                   },
                                   false, true};
  return operation;
}

TEST_F(MaintenanceKillTest, BatchedTablesAreOldOrNewAfterAKillAtEveryFileChange) {
  const Operation& operation = BatchedPack();
  bool through = false;
  for (int64_t stop = 1; stop <= kMaxFileChanges && !through; ++stop) {
    for (const char* name : kBatchTables) CreateLedger(name, name == kBatchTables[0]);
    through = RunChild(operation, stop, -1);
    const std::string where = "killed at file change " + std::to_string(stop);
    for (const char* name : kBatchTables) CheckTable(operation, where, name);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(through) << operation.name << " never ran through";
}

// Scratch names are searched on from the last one a rewrite took. Files of
// someone else at the names the batch's rewrites would take next are
// skipped, never written, and a kill at any file change still leaves every
// table old or new.
TEST_F(MaintenanceKillTest, BatchedRewritesSkipForeignFilesAtTheirScratchNames) {
  const Operation operation{"batched pack among foreign files",
                            [folder = folder_](TDataDirectory& d) {
                              // The digits are the child's thread's.
                              const std::string first = d.GetTempTableName();
                              const std::string digits = first.substr(0, first.size() - 5);
                              for (const char* counter : {"1", "3"}) {
                                const fs::path file = folder / (digits + counter + ".DAT");
                                std::ofstream(file) << "foreign " << counter;
                              }
                              BatchedPack().run(d);
                            },
                            false, true};
  bool through = false;
  for (int64_t stop = 1; stop <= kMaxFileChanges && !through; ++stop) {
    for (const char* name : kBatchTables) CreateLedger(name, name == kBatchTables[0]);
    through = RunChild(operation, stop, -1);
    const std::string where = "killed at file change " + std::to_string(stop);
    for (const char* name : kBatchTables) CheckTable(operation, where, name);
    int foreign = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().extension() != ".DAT") continue;
      ++foreign;
      const std::vector<uint8_t> bytes = test::ReadAll(entry.path());
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_EQ(text.rfind("foreign ", 0), 0u) << entry.path() << " " << where;
    }
    EXPECT_EQ(foreign, 2) << where;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(through) << operation.name << " never ran through";
}

// A sync that fails stops the operation with an error; every table still
// opens old or new, and no scratch table of a rewrite that never counted is
// left behind.
TEST_F(MaintenanceKillTest, TablesAreOldOrNewWhenTheNthSyncFails) {
  const Operation& single = Operations()[1];  // "pack"
  ASSERT_EQ(single.name, "pack");
  for (const Operation* operation : {&single, &BatchedPack()}) {
    const bool batched = operation == &BatchedPack();
    bool through = false;
    for (int64_t fail = 1; fail <= kMaxFileChanges && !through; ++fail) {
      if (batched) {
        for (const char* name : kBatchTables) CreateLedger(name, name == kBatchTables[0]);
      } else {
        CreateLedger();
      }
      through = RunChildWithFault(*operation, 0, fail, -1) == 0;
      const std::string where = "with sync " + std::to_string(fail) + " failing";
      if (batched) {
        for (const char* name : kBatchTables) CheckTable(*operation, where, name);
      } else {
        CheckTable(*operation, where);
      }
      if (batched) CheckNoScratchTables(where);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(through) << operation->name << " never ran through";
  }
}

TEST_F(MaintenanceKillTest, TableIsOldOrNewAfterAKillAtARandomMoment) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_MAINTENANCE_KILL_SEED", 20261213);
  const int rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_MAINTENANCE_KILL_ROUNDS", 4));
  std::mt19937 random(seed);
  for (const Operation& operation : Operations()) {
    for (int round = 0; round < rounds; ++round) {
      CreateLedger();
      const int delay = static_cast<int>(random() % 6000);
      RunChild(operation, 0, delay);
      CheckTable(operation, "killed after " + std::to_string(delay) + " us (seed " +
                                std::to_string(seed) + ")");
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
