// Every rebuild that fills indexes from sorted keys, failing at each point of
// its run: a disk that fills up after N bytes of growth (the OS layer's
// growth budget, which the sorters' scratch runs draw on too) for N swept
// over what the rebuild writes. Each rebuild runs once with room to measure
// what it writes, then again from the same files with the disk full after
// N bytes for N spread over that run. After each failure the error is
// reported and, with room again, the table verifies clean and holds its
// records: all of them, or, for a load into an emptied table, the rows it
// kept (a leading run of them, none when the load was undone). The rebuilds:
// a load into an emptied table, optimize, alter by rewrite and by index
// rebuild, ADD INDEX (non-unique and unique), dropping the primary index
// (the RecordID index is rebuilt) and repair's forced index rebuild. Nothing
// may be left beside the table that a run with room does not leave.
// KT7_REBUILD_FAULT_STEPS sets the points per rebuild (N is spread evenly,
// with a seeded offset in each step), KT7_REBUILD_FAULT_SEED the offsets'
// seed, KT7_REBUILD_FAULT_ROWS the rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::CodeOf;
using test::ledger::kID;
using test::ledger::kMemo;
using test::ledger::kName;

// A disk without limit however the test ends; the sorters' default memory.
struct Guard {
  ~Guard() {
    SetFileGrowthBudget(-1);
    TSortedKeyRuns::SetMemoryLimitForTest(0);
  }
};

std::string NameOf(int32_t id) {
  // Not in ID order, with repeats, so that the name index has equal keys.
  return "n" + std::to_string((static_cast<uint32_t>(id) * 2654435761u) % 997u);
}

std::string MemoOf(int32_t id) {
  return "memo " + std::to_string(id) + std::string(static_cast<size_t>(id % 90), 'm');
}

// The files of the Ledger table and whatever a rebuild leaves beside them.
std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

class RebuildFaultTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7rebuildfault");
    Tune(engine_, session_);
    OpenDirectory();
    rows_ = static_cast<int>(testsupport::NumberFromEnvironment("KT7_REBUILD_FAULT_ROWS", 300));
    steps_ = static_cast<int>(testsupport::NumberFromEnvironment("KT7_REBUILD_FAULT_STEPS", 14));
    seed_ = testsupport::SeedFromEnvironment("KT7_REBUILD_FAULT_SEED", std::random_device{}());
    // Small sorters: the keys go through scratch runs.
    TSortedKeyRuns::SetMemoryLimitForTest(2048);
  }

  void TearDown() override {
    SetFileGrowthBudget(-1);
    TSortedKeyRuns::SetMemoryLimitForTest(0);
    test::StorageFolderTest::TearDown();
    std::error_code ignored;
    fs::remove_all(pristine_, ignored);
  }

  static void Append(TDataCursor* cursor, int32_t id) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kName, record.data(), false, false, NameOf(id).c_str());
    if (id % 7 == 0) test::SetBlob(cursor, record, kMemo, MemoOf(id));
    cursor->AppendRecord(record.data());
  }

  // The Ledger table with rows 1..rows_, kept aside as the start of every run.
  void MakePristine() {
    test::ledger::Create(directory_.get());
    TDataCursor* cursor = test::ledger::Open(directory_.get());
    for (int32_t id = 1; id <= rows_; ++id) Append(cursor, id);
    TDataCursor::Free(cursor);
    pristine_ = folder_.string() + ".pristine";
    fs::remove_all(pristine_);
    fs::create_directory(pristine_);
    for (const std::string& name : FilesIn(folder_))
      fs::copy_file(folder_ / name, pristine_ / name);
  }

  void RestorePristine() {
    directory_.reset();
    for (const std::string& name : FilesIn(folder_)) fs::remove(folder_ / name);
    for (const std::string& name : FilesIn(pristine_))
      fs::copy_file(pristine_ / name, folder_ / name);
    OpenDirectory();
  }

  // With room: the table verifies clean, and holds rows 1..count as Append
  // made them, through every index. Returns false (after reporting) when not.
  bool ExpectTable(int32_t count, const std::string& when) {
    SCOPED_TRACE(when);
    {
      TDataCursor* cursor = TDataCursor::Create(directory_.get());
      cursor->SetTableName("Ledger");
      std::vector<std::string> log;
      cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
      bool clean = false;
      const uint16_t code = CodeOf([&] { clean = cursor->VerifyTable(); });
      std::string lines;
      for (const std::string& line : log) lines += line + "\n";
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(clean) << lines;
      TDataCursor::Free(cursor);
    }
    TDataCursor* cursor = nullptr;
    EXPECT_EQ(CodeOf([&] { cursor = test::ledger::Open(directory_.get()); }), 0);
    if (cursor == nullptr) return false;
    EXPECT_EQ(cursor->GetRecordCount(), count);
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    int32_t expected = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK && !HasFailure()) {
      ++expected;
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(kID, record.data(), is_null, &id);
      EXPECT_EQ(id, expected);
      char name[21] = {};
      cursor->GetField(kName, record.data(), is_null, name);
      EXPECT_EQ(std::string(name), NameOf(id)) << "ID " << id;
      if (id % 7 == 0) {
        EXPECT_EQ(test::GetBlob(cursor, record, kMemo), MemoOf(id)) << "ID " << id;
      }
    }
    EXPECT_EQ(expected, count);
    test::ExpectIndexesSound(cursor, count);
    cursor->Table()->ReadUnlock();
    TDataCursor::Free(cursor);
    return !HasFailure();
  }

  // A rebuild: runs on the restored pristine table; returns the rows the
  // table must hold after it, successful or not (-1: every row). `failed`
  // says whether it raised.
  using Rebuild = std::function<int32_t(bool failed)>;

  // Runs `run` with room to measure its growth, then with the disk full
  // after N bytes for N over that growth; checks the table after each.
  void Sweep(const std::string& what, const std::function<void()>& run, const Rebuild& rows_after,
             const std::function<void()>& check_done = nullptr) {
    SCOPED_TRACE(what + ", " + testsupport::SeedTrace("KT7_REBUILD_FAULT_SEED", seed_));
    std::mt19937 random(seed_);
    Guard guard;
    RestorePristine();
    constexpr int64_t kPlenty = int64_t{1} << 40;
    SetFileGrowthBudget(kPlenty);
    ASSERT_EQ(CodeOf(run), 0) << "with room";
    const int64_t used = kPlenty - FileGrowthBudget();
    SetFileGrowthBudget(-1);
    ASSERT_GT(used, 0);
    if (check_done) check_done();
    const int32_t all = rows_after(false);
    ASSERT_TRUE(ExpectTable(all < 0 ? rows_ : all, "with room"));
    const std::set<std::string> files_after = FilesIn(folder_);
    int failures = 0;
    for (int step = 0; step < steps_; ++step) {
      const int64_t span = std::max<int64_t>(used / steps_, 1);
      const int64_t n = span * step + static_cast<int64_t>(random() % static_cast<uint64_t>(span));
      SCOPED_TRACE("disk full after N=" + std::to_string(n) + " of " + std::to_string(used) +
                   " bytes");
      RestorePristine();
      SetFileGrowthBudget(n);
      const uint16_t code = CodeOf(run);
      SetFileGrowthBudget(-1);
      if (code != 0) {
        ++failures;
        EXPECT_EQ(code, MOVARI_WRITEERR);
      }
      const int32_t rows = rows_after(code != 0);
      if (!ExpectTable(rows < 0 ? rows_ : rows, code != 0 ? "after the failure" : "succeeded"))
        return;
      if (code == 0 && check_done) check_done();
      // Nothing is left behind that a run with room does not leave.
      for (const std::string& name : FilesIn(folder_)) {
        EXPECT_TRUE(files_after.count(name) != 0 || pristine_files_.count(name) != 0)
            << name << " left behind";
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0) << "the disk never filled";
  }

  void SetUpSweeps() {
    MakePristine();
    pristine_files_ = FilesIn(pristine_);
  }

  // The cursor's current definitions as an alter takes them.
  static std::vector<TFieldDescriptor> FieldsOf(TDataCursor* cursor) {
    const auto fields = cursor->FieldDescriptors();
    return {fields.begin(), fields.end()};
  }

  int32_t rows_ = 0;
  int steps_ = 0;
  uint32_t seed_ = 0;
  fs::path pristine_;
  std::set<std::string> pristine_files_;
};

TEST_F(RebuildFaultTest, ALoadIntoAnEmptiedTableLeavesItSound) {
  SetUpSweeps();
  int32_t kept = 0;     // rows whose append succeeded
  int32_t before = -1;  // the rows the table held while the emptying had not finished
  Sweep(
      "load into an emptied table",
      [&] {
        kept = 0;
        before = -1;
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName("Ledger");
        cursor->Exclusive = true;
        try {
          cursor->Open();
          before = cursor->GetRecordCount();
          // Emptying needs a little room for its empty copy; refused, it
          // leaves the table as it was.
          cursor->EmptyTable();
          before = -1;
          cursor->FlushBuffers(false, true, false, true, true);
          EXPECT_TRUE(cursor->BeginBulkLoad());
          try {
            for (int32_t id = 1; id <= rows_; ++id) {
              Append(cursor, id);
              kept = id;
            }
          } catch (...) {
            cursor->FinishBulkLoad();
            throw;
          }
          cursor->FinishBulkLoad();
          cursor->FlushBuffers(false, true, false, true, true);
        } catch (...) {
          TDataCursor::Free(cursor);
          throw;
        }
        TDataCursor::Free(cursor);
      },
      [&](bool failed) -> int32_t {
        if (!failed) return -1;
        // The rows appended before the failure, or none when their keys could
        // not be built: whichever the table holds.
        TDataCursor* cursor = test::ledger::Open(directory_.get());
        const int32_t count = cursor->GetRecordCount();
        TDataCursor::Free(cursor);
        EXPECT_TRUE(count == 0 || count == kept || count == before)
            << count << " rows, " << kept << " appended, " << before << " before";
        return count;
      });
}

TEST_F(RebuildFaultTest, OptimizeLeavesTheTableSound) {
  SetUpSweeps();
  Sweep(
      "optimize",
      [&] {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName("Ledger");
        cursor->Exclusive = true;
        try {
          cursor->OptimizeTable("ByName", true, false);
        } catch (...) {
          TDataCursor::Free(cursor);
          throw;
        }
        TDataCursor::Free(cursor);
      },
      [](bool) { return -1; });
}

TEST_F(RebuildFaultTest, AlterLeavesTheTableSound) {
  SetUpSweeps();
  // A new field: the table is rewritten. New indexes: the indexes are
  // rebuilt, with one changed unique index deciding alone, or two deciding
  // together in record order (their keys sorted twice).
  struct Variant {
    const char* what;
    bool rewrite;
    std::vector<TIndexDescriptor> indexes;
  };
  const std::vector<Variant> variants = {
      {"alter by rewrite", true, {test::Index("", {kID}, true), test::Index("ByName", {kName})}},
      {"alter by index rebuild",
       false,
       {test::Index("", {kID}, true), test::Index("ByName", {kName}),
        test::Index("ByNameID", {kName, kID}, true)}},
      {"alter by index rebuild, two unique indexes",
       false,
       {test::Index("", {kID}, true), test::Index("ByName", {kName}),
        test::Index("ByNameID", {kName, kID}, true), test::Index("ByIDName", {kID, kName}, true)}},
  };
  for (const Variant& variant : variants) {
    Sweep(
        variant.what,
        [&] {
          TDataCursor* cursor = TDataCursor::Create(directory_.get());
          cursor->SetTableName("Ledger");
          cursor->Exclusive = true;
          try {
            cursor->Open();
            std::vector<TFieldDescriptor> fields = FieldsOf(cursor);
            cursor->Close();
            if (variant.rewrite) {
              TFieldDescriptor extra = test::Field("Extra", kFieldInteger);
              extra.FieldNumber = 0;
              fields.push_back(extra);
            }
            TAlterTableParams params;
            params.Fields = fields;
            params.Indexes = variant.indexes;
            params.IndexPageSize = 1024;
            params.BlobBlockSize = test::ledger::kBlockSize;
            params.NoBackup = true;
            cursor->AlterTable(params);
          } catch (...) {
            TDataCursor::Free(cursor);
            throw;
          }
          TDataCursor::Free(cursor);
        },
        [](bool) { return -1; });
    if (HasFailure()) return;
  }
}

TEST_F(RebuildFaultTest, AddIndexLeavesTheTableSound) {
  SetUpSweeps();
  for (const bool unique : {false, true}) {
    Sweep(
        unique ? "add a unique index" : "add an index",
        [&] {
          TDataCursor* cursor = TDataCursor::Create(directory_.get());
          cursor->SetTableName("Ledger");
          cursor->Exclusive = true;
          try {
            cursor->Open();
            TIndexDescriptor desc = test::Index("Added", {kName, kID}, unique);
            desc.FieldDescending[0] = 1;
            cursor->AddSecondaryIndex(desc, false);
          } catch (...) {
            TDataCursor::Free(cursor);
            throw;
          }
          TDataCursor::Free(cursor);
        },
        [](bool) { return -1; },
        [&] {
          TDataCursor* cursor = test::ledger::Open(directory_.get());
          EXPECT_EQ(cursor->GetIndexCount(), 2);
          TDataCursor::Free(cursor);
        });
    if (HasFailure()) return;
  }
}

// Dropping the primary index rebuilds the RecordID index in its place.
TEST_F(RebuildFaultTest, DroppingThePrimaryIndexLeavesTheTableSound) {
  SetUpSweeps();
  Sweep(
      "drop the primary index",
      [&] {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName("Ledger");
        cursor->Exclusive = true;
        try {
          cursor->Open();
          cursor->DeleteIndex("");
        } catch (...) {
          TDataCursor::Free(cursor);
          throw;
        }
        TDataCursor::Free(cursor);
      },
      [](bool) { return -1; });
}

TEST_F(RebuildFaultTest, RepairsIndexRebuildLeavesTheTableSound) {
  SetUpSweeps();
  Sweep(
      "repair's index rebuild",
      [&] {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        cursor->SetTableName("Ledger");
        cursor->Exclusive = true;
        try {
          cursor->RepairTable(false, false, false, true);
        } catch (...) {
          TDataCursor::Free(cursor);
          throw;
        }
        TDataCursor::Free(cursor);
      },
      [](bool) { return -1; });
}

}  // namespace
}  // namespace kt7
