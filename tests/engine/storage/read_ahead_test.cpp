// Read-ahead of the data and BLOB files through a cursor: a scan reads the
// records it will visit in runs, in physical and index order and in both
// directions, and a BLOB walk reads the blocks its chain still needs in one
// run. The table files count their reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/key_search.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kFieldCount = 3;
constexpr int32_t kRecords = 300;
constexpr uint32_t kBlockSize = 64;
constexpr int kBlockData = kBlockSize - 18;
constexpr int64_t kDataOffset = 512 + 768 * kFieldCount;  // data file: records start here
constexpr int64_t kBlobDataOffset = 512;

struct Transfer {
  int64_t position;
  int32_t count;
};

// A table file that remembers its reads.
class TCountingFile : public TPhysicalFile {
 public:
  TCountingFile(std::string_view name, std::vector<Transfer>* reads)
      : TPhysicalFile(name), reads_(reads) {}
  int32_t Read(int32_t handle, void* buffer, int32_t count) override {
    reads_->push_back({Seek(handle, 1, 0), count});
    return TPhysicalFile::Read(handle, buffer, count);
  }

 private:
  std::vector<Transfer>* reads_;
};

using test::Field;

using Record = std::vector<uint8_t>;

class ReadAheadTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7ahead");
    registry_.SetFileFactory(
        [this](std::string_view name, bool in_memory) -> std::unique_ptr<TBaseFile> {
          if (in_memory) return std::make_unique<TMemoryFile>(name);
          if (name.ends_with(".dat")) return std::make_unique<TCountingFile>(name, &data_reads_);
          if (name.ends_with(".blb")) return std::make_unique<TCountingFile>(name, &blob_reads_);
          return std::make_unique<TPhysicalFile>(name);
        });
    OpenDirectory();
  }
  void TearDown() override {
    StorageFolderTest::TearDown();
    registry_.SetFileFactory({});
  }

  // A fresh directory: every cache starts empty.
  void OpenDirectory() {
    directory_.reset();
    StorageFolderTest::OpenDirectory();
    data_reads_.clear();
    blob_reads_.clear();
  }

  // Items: 1 ID integer (primary index), 2 Name string(20) (index "ByName"),
  // 3 Memo memo; kRecords records appended in ID order, so that physical and
  // primary order agree while "item 10" sorts before "item 2"; record
  // `memo_id` carries a memo of `memo_blocks` full blocks.
  void CreateItems(int32_t memo_id, int memo_blocks) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->Exclusive = true;
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.FieldNumbers[0] = kID;
    TIndexDescriptor by_name{};
    by_name.Name.Assign("ByName");
    by_name.FieldNumbers[0] = kName;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Name", kFieldString, 20),
                                                  Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
    const std::vector<TIndexDescriptor> indexes = {primary, by_name};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = kBlockSize;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);

    cursor = Open(false);
    for (int32_t id = 1; id <= kRecords; ++id) {
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->InitNewRecord(record.data());
      cursor->PutField(kID, record.data(), false, false, &id);
      const std::string name = "item " + std::to_string(id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      if (id == memo_id) {
        const std::string memo = MemoText(memo_blocks);
        cursor->OpenBlob(kMemo, record.data(), false, false, true, kBlobOpenReadWrite);
        cursor->WriteBlob(kMemo, record.data(), false, static_cast<int32_t>(memo.size()),
                          memo.data(), 0);
      }
      cursor->AppendRecord(record.data());
    }
    TDataCursor::Free(cursor);
    OpenDirectory();
  }

  static std::string MemoText(int blocks) {
    std::string text(static_cast<size_t>(blocks * kBlockData), ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  }

  TDataCursor* Open(bool physical, std::string_view index = {}) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->OpenInPhysicalOrder = physical;
    cursor->Open();
    if (!index.empty()) cursor->SetIndexName(index);
    return cursor;
  }

  static int32_t IdOf(TDataCursor* cursor, const Record& record) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    return id;
  }

  static std::string NameOf(TDataCursor* cursor, const Record& record) {
    bool is_null = true;
    char name[32] = {};
    cursor->GetField(kName, record.data(), is_null, name);
    return std::string(name);
  }

  // The IDs the cursor steps onto from where it stands to the end (backward:
  // to the beginning), in the order it visits them.
  static std::vector<int32_t> IdsOnward(TDataCursor* cursor, bool backward = false) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    std::vector<int32_t> ids;
    while ((backward ? cursor->GetPriorRecord(record.data())
                     : cursor->GetNextRecord(record.data())) == kReadOK)
      ids.push_back(IdOf(cursor, record));
    return ids;
  }

  // A whole scan: from the beginning, or backward from the end.
  static std::vector<int32_t> ScanIds(TDataCursor* cursor, bool backward = false) {
    if (backward)
      cursor->SetToEnd();
    else
      cursor->SetToBegin();
    return IdsOnward(cursor, backward);
  }

  // Reads of units (past the header and descriptors).
  static std::vector<Transfer> UnitReads(const std::vector<Transfer>& reads, int64_t data_offset) {
    std::vector<Transfer> units;
    for (const Transfer& t : reads)
      if (t.position >= data_offset) units.push_back(t);
    return units;
  }

  std::vector<Transfer> data_reads_;
  std::vector<Transfer> blob_reads_;
};

// A scan reads ahead the records it will visit next. Where physical and
// index order agree, a forward scan reads every record once, in runs of the
// file's read-ahead count; backward, a run never passes the last unit's
// distance from the end, so the runs grow as the scan moves away from it. In
// name order ("item 1", "item 10", "item 100", ...) each record is still
// read once, in far fewer reads than records.
TEST_F(ReadAheadTest, AScanReadsTheRecordsItWillVisitInRuns) {
  CreateItems(0, 0);
  struct Case {
    const char* name;
    bool physical;
    const char* index;
    bool backward;
  };
  const Case cases[] = {
      {"physical forward", true, "", false},  {"physical backward", true, "", true},
      {"primary forward", false, "", false},  {"primary backward", false, "", true},
      {"name order", false, "ByName", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDirectory();
    TDataCursor* cursor = Open(c.physical, c.index);
    const size_t at_open = data_reads_.size();
    const int record_size = static_cast<int>(cursor->Table()->GetRecordSize());
    const int32_t limit = cursor->Table()->DataFile().ReadAheadLimit();
    ASSERT_GT(limit, 8);
    std::vector<int32_t> ids = ScanIds(cursor, c.backward);
    ASSERT_EQ(ids.size(), static_cast<size_t>(kRecords));
    std::sort(ids.begin(), ids.end());
    for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i + 1);
    EXPECT_GT(cursor->ReadAheadCalls(), 0);

    std::vector<Transfer> reads;
    int64_t bytes = 0;
    for (size_t i = 0; i < data_reads_.size(); ++i) {
      const Transfer& t = data_reads_[i];
      if (t.position < kDataOffset) continue;  // header and descriptors
      EXPECT_EQ(t.count % record_size, 0);
      EXPECT_LE(t.count, limit * record_size);
      bytes += t.count;
      if (i >= at_open) reads.push_back(t);
    }
    if (!c.backward && c.index[0] == 0) {
      // Each record once; a record at a time would take kRecords reads.
      EXPECT_EQ(bytes, int64_t{kRecords} * record_size);
      EXPECT_LE(reads.size(), static_cast<size_t>((kRecords + limit - 1) / limit));
    } else if (c.backward) {
      EXPECT_LE(reads.size(), static_cast<size_t>(kRecords / 20));
    } else {
      // A forward step that misses also fetches the records of the rest of
      // its leaf, in runs of consecutive record numbers: no record is read
      // twice.
      std::vector<int> times_read(kRecords + 1, 0);
      for (const Transfer& t : reads) {
        const auto first = static_cast<int32_t>((t.position - kDataOffset) / record_size) + 1;
        for (int32_t k = 0; k < t.count / record_size; ++k)
          ++times_read[static_cast<size_t>(first + k)];
      }
      EXPECT_EQ(*std::max_element(times_read.begin(), times_read.end()), 1);
      EXPECT_LT(reads.size(), static_cast<size_t>(kRecords / 4));
    }
    TDataCursor::Free(cursor);
  }
}

TEST_F(ReadAheadTest, ABlobWalkReadsTheBlocksItStillNeedsInOneRun) {
  constexpr int kMemoBlocks = 40;
  CreateItems(150, kMemoBlocks);
  TDataCursor* cursor = Open(false);
  ASSERT_GT(cursor->Table()->BlobFile().ReadAheadLimit(), kMemoBlocks);
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK && IdOf(cursor, record) != 150) {
  }
  ASSERT_EQ(IdOf(cursor, record), 150);
  blob_reads_.clear();

  const int32_t size = cursor->OpenBlob(kMemo, record.data(), false, false, false, kBlobOpenRead);
  ASSERT_EQ(size, kMemoBlocks * kBlockData);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(cursor->ReadBlob(kMemo, record.data(), false, size, text.data(), 0), size);
  cursor->FreeBlob(kMemo, record.data(), false);
  EXPECT_EQ(text, MemoText(kMemoBlocks));

  // The first block alone (it says how long the BLOB is), then the rest of
  // the chain in one run.
  const std::vector<Transfer> reads = UnitReads(blob_reads_, kBlobDataOffset);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].position, kBlobDataOffset);
  EXPECT_EQ(reads[0].count, static_cast<int32_t>(kBlockSize));
  EXPECT_EQ(reads[1].position, kBlobDataOffset + kBlockSize);
  EXPECT_EQ(reads[1].count, (kMemoBlocks - 1) * static_cast<int32_t>(kBlockSize));
  TDataCursor::Free(cursor);
}

bool EveryThirdRecord(void* /*dataset*/, int32_t /*size*/, const uint8_t* /*record*/,
                      int32_t number) {
  return number % 3 == 0;
}

// A filter no index serves tests every record: its scan reads ahead from the
// record it tests, wherever the cursor stands (here at the end, from where
// nothing lies ahead), so each record is read once, in runs.
TEST_F(ReadAheadTest, AFilterScanReadsAheadFromTheRecordItTests) {
  CreateItems(0, 0);
  TDataCursor* cursor = Open(true);
  const int record_size = static_cast<int>(cursor->Table()->GetRecordSize());
  const int32_t limit = cursor->Table()->DataFile().ReadAheadLimit();
  ASSERT_GT(limit, 8);
  cursor->SetToEnd();
  data_reads_.clear();
  TFilter* filter =
      cursor->AddFilter(this, {}, false, false, true, true, &EveryThirdRecord, false, nullptr);
  cursor->ActivateFilter(filter);
  EXPECT_EQ(cursor->GetRecordCount(), kRecords / 3);
  const std::vector<Transfer> reads = UnitReads(data_reads_, kDataOffset);
  int64_t bytes = 0;
  for (const Transfer& t : reads) bytes += t.count;
  EXPECT_LE(bytes, int64_t{kRecords} * record_size);
  EXPECT_LE(reads.size(), static_cast<size_t>((kRecords + limit - 1) / limit + 1));
  TDataCursor::Free(cursor);
}

// A filtered cursor in index order reads ahead only the records it will show:
// the records between its visible ones, which it steps over, are not read
// (the gap here is wider than a scan reads through).
TEST_F(ReadAheadTest, AFilteredIndexScanReadsOnlyVisibleRecordsAhead) {
  CreateItems(0, 0);
  for (const bool backward : {true, false}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    OpenDirectory();
    TDataCursor* cursor = Open(false);
    const int record_size = static_cast<int>(cursor->Table()->GetRecordSize());
    data_reads_.clear();  // the open's own reads, before any filter
    TFilter* filter = cursor->AddFilter(nullptr, "ID = 10 OR ID = 11 OR ID = 290", false, false,
                                        true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    ASSERT_EQ(cursor->GetRecordCount(), 3);
    std::vector<int32_t> ids = ScanIds(cursor, backward);
    if (backward) std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{10, 11, 290}));
    // Record n holds ID n.
    for (const Transfer& t : UnitReads(data_reads_, kDataOffset)) {
      const auto first = static_cast<int32_t>((t.position - kDataOffset) / record_size) + 1;
      for (int32_t r = first; r < first + t.count / record_size; ++r)
        EXPECT_TRUE(r == 10 || r == 11 || r == 290) << "record " << r << " read";
    }
    TDataCursor::Free(cursor);
  }
}

// A filter served by another index than the cursor's builds its key list from
// the records it shows; the record the cursor then stands on is read once.
TEST_F(ReadAheadTest, AServedFilterReadsTheRecordItShowsOnce) {
  CreateItems(0, 0);
  TDataCursor* cursor = Open(false);
  const int record_size = static_cast<int>(cursor->Table()->GetRecordSize());
  data_reads_.clear();
  TFilter* filter = cursor->AddFilter(nullptr, "Name = 'item 290'", false, false, true, false,
                                      nullptr, true, nullptr);
  cursor->ActivateFilter(filter);
  ASSERT_EQ(filter->OptimizeLevel(), kOptimized);
  ASSERT_EQ(cursor->GetRecordCount(), 1);
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(cursor, record), 290);
  int reads_of_290 = 0;
  for (const Transfer& t : UnitReads(data_reads_, kDataOffset)) {
    const auto first = static_cast<int32_t>((t.position - kDataOffset) / record_size) + 1;
    if (first <= 290 && 290 < first + t.count / record_size) ++reads_of_290;
  }
  EXPECT_EQ(reads_of_290, 1);
  cursor->DropFilter(filter);
  TDataCursor::Free(cursor);
}

bool NameChanged(void* /*dataset*/, int32_t /*size*/, const uint8_t* record, int32_t /*number*/) {
  // Name's value follows its null flag: header, ID (flag + 4), Name flag.
  return std::string_view(reinterpret_cast<const char*>(record) + kRecordHeaderSize + 6) ==
         "changed";
}

// A filter's scan reads around the cache, yet a record the cache holds newer
// than the file (changed or appended in a transaction, not yet written) is
// tested as the cache has it.
TEST_F(ReadAheadTest, AFilterScanTestsTheCachesNewerRecords) {
  CreateItems(0, 0);
  TDataCursor* cursor = Open(false);
  ASSERT_LT(cursor->Table()->DataFile().ReadAheadLimit(), 250);
  directory_->StartTransaction(false);
  // Record 250 alone comes into the cache (a key search), so that the scan
  // reads it from the file too, in the run after the records cached at open.
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->ClearRecordBuffer(record.data());
  const int32_t changed = 250;
  cursor->PutField(kID, record.data(), false, false, &changed);
  ASSERT_TRUE(FindKey(cursor->Tree(), cursor->NavState(), *cursor, false, record.data(),
                      record.data(), 0, false, 0));
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
  cursor->PutField(kName, record.data(), false, false, "changed");
  cursor->ModifyRecord(record.data());
  cursor->InitNewRecord(record.data());
  const int32_t id = kRecords + 1;
  cursor->PutField(kID, record.data(), false, false, &id);
  cursor->PutField(kName, record.data(), false, false, "changed");
  cursor->AppendRecord(record.data());

  TFilter* filter =
      cursor->AddFilter(this, {}, false, false, true, true, &NameChanged, false, nullptr);
  cursor->ActivateFilter(filter);
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{changed, kRecords + 1}));
  cursor->DropFilter(filter);
  directory_->RollbackTransaction(false);
  TDataCursor::Free(cursor);
}

// A key search stands on one record: it reads that record alone, where a
// scan from the same place would read the run that follows it.
TEST_F(ReadAheadTest, AKeySearchReadsOnlyItsRecord) {
  CreateItems(0, 0);
  TDataCursor* cursor = Open(false);
  const int record_size = static_cast<int>(cursor->Table()->GetRecordSize());
  ASSERT_LT(cursor->Table()->DataFile().ReadAheadLimit(), kRecords / 2);
  data_reads_.clear();
  Record values(static_cast<size_t>(cursor->GetRecordSize()));
  Record found(values.size());
  cursor->ClearRecordBuffer(values.data());
  const int32_t id = kRecords - 20;
  cursor->PutField(kID, values.data(), false, false, &id);
  ASSERT_TRUE(FindKey(cursor->Tree(), cursor->NavState(), *cursor, false, values.data(),
                      found.data(), 0, false, 0));
  EXPECT_EQ(IdOf(cursor, found), id);
  const std::vector<Transfer> reads = UnitReads(data_reads_, kDataOffset);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].count, record_size);
  EXPECT_EQ(reads[0].position, kDataOffset + int64_t{id - 1} * record_size);
  TDataCursor::Free(cursor);
}

// With strict change detection every step re-reads the data header: a record
// that the leaf fetch brought in shows another process's change at the next
// step that reaches it.
TEST_F(ReadAheadTest, ARecordOfTheLeafFetchShowsAnotherProcesssChangeAtTheNextStep) {
  CreateItems(0, 0);
  directory_.reset();  // nothing of this process is open when it forks
  test::TLockstepChild child([&](test::TLockstepChild& steps) {
    ChildEngine child_engine(path_);
    TDataCursor* cursor = TDataCursor::Create(&child_engine.directory);
    cursor->SetTableName("Items");
    cursor->Open();
    bool ok = false;
    if (steps.AwaitGo()) {
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK && IdOf(cursor, record) != 100) {
      }
      if (IdOf(cursor, record) == 100 && cursor->GetCurrentRecord(record.data(), true) == kReadOK) {
        cursor->PutField(kName, record.data(), false, false, "item 100x");
        cursor->ModifyRecord(record.data());
        ok = steps.Done();
      }
    }
    TDataCursor::Free(cursor);
    return ok;
  });
  OpenDirectory();
  session_.SetStrictChangeDetection(true);
  TDataCursor* cursor = Open(false, "ByName");
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  ASSERT_EQ(NameOf(cursor, record), "item 1");
  // "item 10" and "item 100" follow in the same leaf: fetched with the miss.
  ASSERT_NE(cursor->Table()->DataFile().FindCachedBuffer(100), nullptr);

  ASSERT_TRUE(child.Step());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(NameOf(cursor, record), "item 10");
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(NameOf(cursor, record), "item 100x");
  EXPECT_EQ(IdOf(cursor, record), 100);
  child.Finish();
  TDataCursor::Free(cursor);
}

// A forward scan in physical order reads its run ahead into the file's scan
// area; with strict change detection a record of that run still shows
// another process's change at the next step that reaches it, and the scan
// reads the same records in the same reads as through the cache.
TEST_F(ReadAheadTest, APhysicalScanShowsAnotherProcesssChangeAtTheNextStep) {
  CreateItems(0, 0);
  directory_.reset();  // nothing of this process is open when it forks
  test::TLockstepChild child([&](test::TLockstepChild& steps) {
    ChildEngine child_engine(path_);
    TDataCursor* cursor = TDataCursor::Create(&child_engine.directory);
    cursor->SetTableName("Items");
    cursor->Open();
    bool ok = false;
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    if (steps.AwaitGo() && cursor->GetNextRecord(record.data()) == kReadOK &&
        cursor->GetNextRecord(record.data()) == kReadOK &&
        cursor->GetNextRecord(record.data()) == kReadOK && IdOf(cursor, record) == 3 &&
        cursor->GetCurrentRecord(record.data(), true) == kReadOK) {
      cursor->PutField(kName, record.data(), false, false, "item 3x");
      cursor->ModifyRecord(record.data());
      ok = steps.Done();
    }
    TDataCursor::Free(cursor);
    return ok;
  });
  OpenDirectory();
  session_.SetStrictChangeDetection(true);
  TDataCursor* cursor = Open(true);
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(NameOf(cursor, record), "item 1");
  const std::vector<Transfer> first = UnitReads(data_reads_, kDataOffset);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GT(first[0].count, 3 * static_cast<int64_t>(cursor->Table()->GetRecordSize()));

  ASSERT_TRUE(child.Step());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(NameOf(cursor, record), "item 2");
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(NameOf(cursor, record), "item 3x");
  EXPECT_EQ(IdOf(cursor, record), 3);
  EXPECT_EQ(IdsOnward(cursor).size(), static_cast<size_t>(kRecords - 3));
  child.Finish();
  TDataCursor::Free(cursor);
}

// Records beyond the cache come back from the images the table file keeps
// of them, without a read of the file; a lookup of one still sees another
// process's change of it, with strict change detection or without.
TEST_F(ReadAheadTest, RecordsKeptBeyondTheCacheShowAnotherProcesssChange) {
  CreateItems(0, 0);
  // Looks the ID up as a read step of the program does.
  auto lookup = [](TDataCursor* cursor, int32_t id, Record& found) {
    Record values(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->ClearRecordBuffer(values.data());
    cursor->PutField(kID, values.data(), false, false, &id);
    cursor->CheckForChanges();
    const bool ok = FindKey(cursor->Tree(), cursor->NavState(), *cursor, false, values.data(),
                            found.data(), 0, false, 0);
    cursor->ReadUnlockTable();
    return ok;
  };
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    const std::string changed = strict ? "item 100s" : "item 100n";
    directory_.reset();  // nothing of this process is open when it forks
    test::TLockstepChild child([&](test::TLockstepChild& steps) {
      ChildEngine child_engine(path_);
      TDataCursor* cursor = TDataCursor::Create(&child_engine.directory);
      cursor->SetTableName("Items");
      cursor->Open();
      bool ok = false;
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      if (steps.AwaitGo() && lookup(cursor, 100, record) &&
          cursor->GetCurrentRecord(record.data(), true) == kReadOK) {
        cursor->PutField(kName, record.data(), false, false, changed.c_str());
        cursor->ModifyRecord(record.data());
        ok = steps.Done();
      }
      TDataCursor::Free(cursor);
      return ok;
    });
    OpenDirectory();
    session_.SetStrictChangeDetection(strict);
    TDataCursor* cursor = Open(false);
    const TDataFile& file = cursor->Table()->DataFile();
    ASSERT_LT(file.CacheLimit(), kRecords - 1);
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int pass = 0; pass < 2; ++pass) {
      data_reads_.clear();
      for (int32_t id = 100; id < 100 + kRecords; ++id) {
        const int32_t wanted = 1 + (id - 1) % kRecords;
        ASSERT_TRUE(lookup(cursor, wanted, record));
        ASSERT_EQ(IdOf(cursor, record), wanted);
      }
      if (pass == 1) {
        EXPECT_TRUE(UnitReads(data_reads_, kDataOffset).empty());
      }
    }
    ASSERT_EQ(file.FindCachedBuffer(100), nullptr);
    ASSERT_NE(file.ImageStore().Find(100), nullptr);

    ASSERT_TRUE(child.Step());
    ASSERT_TRUE(lookup(cursor, 100, record));
    EXPECT_EQ(NameOf(cursor, record), changed);
    ASSERT_TRUE(lookup(cursor, 101, record));
    EXPECT_EQ(NameOf(cursor, record), "item 101");
    child.Finish();
    TDataCursor::Free(cursor);
  }
}

}  // namespace
}  // namespace kt7
