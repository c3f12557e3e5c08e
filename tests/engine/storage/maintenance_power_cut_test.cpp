// Maintenance under a power cut: each operation that replaces or rewrites a
// table's files (optimize, pack, alter with and without backups, alter in
// place, adding and dropping indexes, the primary one too, repair, empty, a
// batch of rewrites) is recorded call by call at the file layer's seam, and
// the folder is rebuilt as a power cut at every sync boundary leaves it:
// unsynced writes lost, reordered and torn at 512 bytes, new names durable
// only after their folder's sync, or all changes kept up to a point. Every
// state must open without repair as the table before or after the operation,
// every record with its memo and its picture, and verify clean. Seeded
// (KT7_MAINTENANCE_POWER_CUT_SEED); KT7_MAINTENANCE_POWER_CUT_STATES caps the
// states of one operation, KT7_MAINTENANCE_POWER_CUT_ROWS sets the records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/power_cut_replay.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kPicture = 4;

using Record = std::vector<uint8_t>;
// ID: name, memo, picture.
using Contents = std::map<int32_t, std::tuple<std::string, std::string, std::string>>;

std::string MemoOf(int32_t id) {
  std::string text = "memo " + std::to_string(id) + " ";
  const size_t length = 1 + static_cast<size_t>((id * 53) % 400);
  while (text.size() < length) text += static_cast<char>('a' + (text.size() + id) % 26);
  text.resize(length);
  return text;
}

// Binary bytes, some pictures spanning many BLOB blocks.
std::string PictureOf(int32_t id) {
  std::string bytes(static_cast<size_t>(200 + (id * 97) % 1500), '\0');
  uint32_t value = static_cast<uint32_t>(id) * 2654435761u;
  for (char& c : bytes) {
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 24);
  }
  return bytes;
}

std::vector<TFieldDescriptor> LedgerFields(uint16_t name_size) {
  std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                          test::Field("Name", kFieldString, name_size),
                                          test::Field("Memo", kFieldBlob, 0, kSubTypeMemo),
                                          test::Field("Picture", kFieldBlob, 0, kSubTypeGraphic)};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<int16_t>(i + 1);
  return fields;
}

std::vector<TIndexDescriptor> LedgerIndexes() {
  return {test::Index("", {kID}, true), test::Index("ByName", {kName})};
}

TDataCursor* Exclusive(TDataDirectory& directory, const std::string& name = "Ledger") {
  TDataCursor* cursor = TDataCursor::Create(&directory);
  cursor->SetTableName(name);
  cursor->Exclusive = true;
  return cursor;
}

void RunOn(TDataDirectory& directory, const std::function<void(TDataCursor*)>& work,
           bool open = false) {
  TDataCursor* cursor = Exclusive(directory);
  try {
    if (open) cursor->Open();
    work(cursor);
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  TDataCursor::Free(cursor);
}

void Alter(TDataDirectory& directory, uint16_t name_size, bool no_backup, bool more_indexes) {
  const std::vector<TFieldDescriptor> fields = LedgerFields(name_size);
  std::vector<TIndexDescriptor> indexes = LedgerIndexes();
  if (more_indexes) indexes.push_back(test::Index("ByNameID", {kName, kID}, true));
  TAlterTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = 64;
  params.NoBackup = no_backup;
  RunOn(directory, [&](TDataCursor* c) { c->AlterTable(params); });
}

// Of records with equal names the first stays (IDs are in record order).
Contents FirstOfEachName(const Contents& contents) {
  Contents kept;
  std::set<std::string> names;
  for (const auto& [id, record] : contents)
    if (names.insert(std::get<0>(record)).second) kept[id] = record;
  return kept;
}

struct Operation {
  std::string name;
  std::function<void(TDataDirectory&)> run;
  // The records of the new version, from the old one's.
  std::function<Contents(const Contents&)> after = [](const Contents& c) { return c; };
  std::vector<std::string> tables = {"Ledger"};
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"optimize",
       [](TDataDirectory& d) {
         RunOn(d, [](TDataCursor* c) { c->OptimizeTable("ByName", false, false); });
       }},
      {"pack",
       [](TDataDirectory& d) {
         RunOn(d, [](TDataCursor* c) { c->OptimizeTable("", true, false); });
       }},
      {"alter", [](TDataDirectory& d) { Alter(d, 30, false, false); }},
      {"redefine", [](TDataDirectory& d) { Alter(d, 30, true, false); }},
      {"alter indexes", [](TDataDirectory& d) { Alter(d, 20, false, true); }},
      {"add index",
       [](TDataDirectory& d) {
         RunOn(
             d,
             [](TDataCursor* c) {
               c->AddSecondaryIndex(test::Index("ByNameID", {kName, kID}, true), false);
             },
             true);
       }},
      {"add unique index",
       [](TDataDirectory& d) {
         RunOn(
             d,
             [](TDataCursor* c) {
               c->AddSecondaryIndex(test::Index("UniqueName", {kName}, true), true);
             },
             true);
       },
       FirstOfEachName},
      {"drop index",
       [](TDataDirectory& d) {
         RunOn(
             d, [](TDataCursor* c) { c->DeleteIndex("ByName"); }, true);
       }},
      {"drop primary index",
       [](TDataDirectory& d) {
         RunOn(
             d, [](TDataCursor* c) { c->DeleteIndex(""); }, true);
       }},
      {"repair",
       [](TDataDirectory& d) {
         RunOn(d, [](TDataCursor* c) { c->RepairTable(false, false, false, true); });
       }},
      {"empty", [](TDataDirectory& d) { RunOn(d, [](TDataCursor* c) { c->EmptyTable(); }); },
       [](const Contents&) { return Contents{}; }},
      {"batched pack",
       [](TDataDirectory& d) {
         TTableReplaceBatch batch;
         for (const char* name : {"Ledger", "Journal"}) {
           TDataCursor* c = Exclusive(d, name);
           c->OptimizeTable("", false, false);
           TDataCursor::Free(c);
         }
         batch.Commit();
       },
       [](const Contents& c) { return c; },
       {"Ledger", "Journal"}},
  };
  return operations;
}

class MaintenancePowerCutTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    // The states are many and each opens the tables: on a memory file
    // system their syncs cost nothing.
    const char* parent = std::getenv("KT7_MAINTENANCE_POWER_CUT_PARENT");
    if (parent == nullptr || *parent == '\0')
      parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(parent) + "/kt7maintcutXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    Tune(engine_, session_);
  }

  // The table afresh, with holes where records were deleted so that a
  // rewrite moves records, and a last write the ordinary way (no sync
  // promised) that the operation finds in its caches' wake.
  void CreateLedger(const std::string& table) {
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
    Contents& expected = before_[table];
    for (int32_t id = 1; id <= records_; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      // Some names repeat, for a unique index to drop records.
      const std::string name = "N" + std::to_string((id * 7) % (records_ * 2 / 3));
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      test::SetBlob(cursor, record, kMemo, MemoOf(id));
      test::SetBlob(cursor, record, kPicture, PictureOf(id));
      cursor->AppendRecord(record.data());
      expected[id] = {name, MemoOf(id), PictureOf(id)};
    }
    cursor->SetIndexName("");
    for (const int32_t id : test::DeleteEveryNth(cursor, record, kID, 5)) expected.erase(id);
    TDataCursor::Free(cursor);
    directory_.reset();
  }

  // What the table holds, read through its primary index; an engine error
  // fails the test.
  static Contents ReadTable(TDataDirectory& directory, const std::string& table) {
    Contents stored;
    TDataCursor* cursor = Exclusive(directory, table);
    try {
      cursor->Open();
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(kID, record.data(), is_null, &id);
        std::string name(64, '\0');
        cursor->GetField(kName, record.data(), is_null, name.data());
        name.resize(std::strlen(name.c_str()));
        stored[id] = {name, test::GetBlob(cursor, record, kMemo),
                      test::GetBlob(cursor, record, kPicture)};
      }
      cursor->Close();
      EXPECT_TRUE(cursor->VerifyTable()) << table << " does not verify clean";
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << table << ": engine error " << e.ErrorCode << ": " << e.what();
    }
    TDataCursor::Free(cursor);
    return stored;
  }

  void Run(const Operation& operation, uint32_t seed, size_t cap) {
    SCOPED_TRACE(operation.name + ", " +
                 testsupport::SeedTrace("KT7_MAINTENANCE_POWER_CUT_SEED", seed));
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    before_.clear();
    for (const std::string& table : operation.tables) CreateLedger(table);
    std::map<std::string, Contents> after;
    size_t syncs = 0;
    {
      test::TPowerCutRecording recording({folder_.string()});
      OpenDirectory();
      operation.run(*directory_);
      directory_.reset();
      recording.Stop();
      syncs = recording.Syncs();
      // The operation as it ran through.
      {
        ChildEngine check(path_);
        for (const std::string& table : operation.tables) {
          after[table] = ReadTable(check.directory, table);
          EXPECT_EQ(after[table], operation.after(before_[table])) << "the operation itself";
        }
      }
      if (HasFailure()) return;
      size_t states = 0;
      recording.ForEachState(
          seed, cap,
          [&](const test::TPowerCutRecording::TState& state,
              const test::TPowerCutRecording::TBuild& build) {
            SCOPED_TRACE(state.where);
            ++states;
            build(0);
            ChildEngine check(path_);
            for (const std::string& table : operation.tables) {
              const Contents stored = ReadTable(check.directory, table);
              const bool old = stored == before_[table];
              const bool rewritten = stored == after[table];
              EXPECT_TRUE(old || rewritten)
                  << table << ": " << stored.size() << " records, neither the "
                  << before_[table].size() << " before nor the " << after[table].size() << " after";
              EXPECT_FALSE(fs::exists(folder_ / (table + ".rpl"))) << "a marker left";
            }
            return !HasFailure();
          });
      std::printf("[ NOTE     ] %s: %zu syncs, %zu states\n", operation.name.c_str(), syncs,
                  states);
    }
  }

  std::map<std::string, Contents> before_;
  int records_ = static_cast<int>(
      std::max(12L, testsupport::NumberFromEnvironment("KT7_MAINTENANCE_POWER_CUT_ROWS", 48)));
};

TEST_F(MaintenancePowerCutTest, EveryStateOpensAsBeforeOrAfter) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_MAINTENANCE_POWER_CUT_SEED", 20261217);
  const size_t cap = static_cast<size_t>(
      testsupport::NumberFromEnvironment("KT7_MAINTENANCE_POWER_CUT_STATES", 120));
  const char* only = std::getenv("KT7_MAINTENANCE_POWER_CUT_OP");
  for (const Operation& operation : Operations()) {
    if (only != nullptr && operation.name != only) continue;
    Run(operation, seed, cap);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kt7
