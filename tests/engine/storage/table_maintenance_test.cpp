// Restructuring tables: adding and deleting indexes (duplicates, the
// data-lost callback and the ".ibk" side copy), optimize and copy (record
// IDs, hashes and the backup copies), and altering a table (the three ways,
// conversions and a stop that leaves the table as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Index;
using test::ReadAll;

// Attributes not passed stay value-initialised. The data size is not computed here, so code that
// encodes descriptors itself, such as MakeOldTable, must call SetFieldDataSize first.
TFieldDescriptor Field(int number, std::string_view name, uint8_t type, uint16_t size = 0,
                       uint8_t subtype = 0) {
  TFieldDescriptor d{};
  d.FieldNumber = static_cast<int16_t>(number);
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  return d;
}

// One record as Rows reads it. The members follow the field types found in the table, so after an
// alter the name can hold a converted code, and the code can hold a converted name.
struct Row {
  uint32_t id = 0;
  std::string hash;
  bool code_null = true;
  int32_t code = 0;
  std::string name;
  bool name_null = true;
};

// Keeps one table folder per test and the definition last given to MakeTable. Tests reach a table
// through cursors they create and free themselves; because most changes need exclusive access, a
// cursor is freed before the next one opens the same table.
class TableMaintenanceTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7maint");
    OpenDirectory();
  }

  // The cursor comes back closed, with its access mode already set, and belongs to the caller, who
  // must pass it to TDataCursor::Free. Exclusive is the default because index changes, optimize
  // and alter refuse a shared cursor.
  TDataCursor* NewCursor(std::string_view table, bool exclusive = true) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Exclusive = exclusive;
    return cursor;
  }

  // Code (integer), Name (string 20) and, when asked, Notes (memo); rows of
  // (code, name).
  void MakeTable(std::string_view table, const std::vector<std::pair<int32_t, std::string>>& rows,
                 bool with_blob = false) {
    // Stored in members so that a test can start an alter from the definition the table was made
    // with; AlterTest::DataOffset also counts these fields.
    fields_ = {Field(1, "Code", kFieldInteger), Field(2, "Name", kFieldString, 20)};
    if (with_blob) fields_.push_back(Field(3, "Notes", kFieldBlob, 0, kSubTypeMemo));
    // The unnamed first entry is the default primary index on the record ID. GetIndexCount leaves
    // it out, so a new table reports 1, for ByCode.
    indexes_ = {Index("", {}, true), Index("ByCode", {1})};
    TCreateTableParams params;
    params.Fields = fields_;
    params.Indexes = indexes_;
    TDataCursor* cursor = NewCursor(table);
    cursor->CreateTable(params);
    cursor->Open();
    // Record IDs follow the order of the rows, starting at 1, so a row's place in the list tells
    // its ID.
    for (const auto& [code, name] : rows) Append(cursor, code, name, with_blob);
    TDataCursor::Free(cursor);
  }

  // With a BLOB field, Notes holds the name repeated 100 times.
  static void Append(TDataCursor* cursor, int32_t code, const std::string& name,
                     bool with_blob = false) {
    // A fresh zeroed buffer for each record: a field that is not put stays NULL, as Notes does
    // when a table with a BLOB field is appended to without with_blob.
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(1, record.data(), false, false, &code);
    cursor->PutField(2, record.data(), false, false, name.c_str());
    if (with_blob) {
      std::string notes;
      for (int i = 0; i < 100; ++i) notes += name;
      // The BLOB is opened and written through the record buffer before AppendRecord, so that the
      // stored record already refers to it. An empty name writes a BLOB of length 0.
      cursor->OpenBlob(3, record.data(), false, false, true, kBlobOpenReadWrite);
      cursor->WriteBlob(3, record.data(), false, static_cast<int32_t>(notes.size()), notes.data(),
                        0);
    }
    cursor->AppendRecord(record.data());
  }

  static std::string Notes(TDataCursor* cursor, std::vector<uint8_t>& record) {
    // OpenBlob returns the length in bytes, which sizes the string for the read. Each open here is
    // paired with FreeBlob on the same record buffer.
    const int32_t size = cursor->OpenBlob(3, record.data(), false, false, false, kBlobOpenRead);
    std::string bytes(static_cast<size_t>(size), '\0');
    cursor->ReadBlob(3, record.data(), false, size, bytes.data(), 0);
    cursor->FreeBlob(3, record.data(), false);
    return bytes;
  }

  // The rows in the order of index (empty: primary; "-": physical order).
  static std::vector<Row> Rows(TDataCursor* cursor, std::string_view index = {}) {
    // Physical order is no named index, so it needs its own call. Either branch changes the
    // cursor's active index and the walk moves its position, so a caller must not rely on the old
    // ones.
    if (index == "-") {
      cursor->SetActiveIndex(kPhysicalOrder);
    } else {
      cursor->SetIndexName(index);
    }
    std::vector<Row> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    // The walk ends at the first result other than kReadOK, whether that is the end of the table
    // or something else. Callers therefore compare the number or the content of the rows.
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      Row row;
      row.id = TDataCursor::GetRecordID(record.data());
      // The hash is 16 raw bytes that may include zeros, so it is copied by length and not as a C
      // string.
      row.hash.assign(reinterpret_cast<const char*>(TDataCursor::GetRecordHash(record.data())), 16);
      bool is_null = true;
      const TFieldDescriptor& first = cursor->GetFieldDesc(1);
      if (first.DataType == kFieldInteger) {
        cursor->GetField(1, record.data(), is_null, &row.code);
        row.code_null = is_null;
      } else {
        char text[600] = {};
        cursor->GetField(1, record.data(), is_null, text);
        row.code_null = is_null;
        row.name = text;  // a converted code
      }
      if (cursor->GetFieldCount() >= 2 && cursor->GetFieldDesc(2).DataType == kFieldString) {
        char text[600] = {};
        cursor->GetField(2, record.data(), is_null, text);
        row.name_null = is_null;
        // When field 1 is no longer an integer, the name already holds its text, so field 2 must
        // not overwrite it.
        if (!is_null && first.DataType == kFieldInteger) row.name = text;
      } else if (cursor->GetFieldCount() >= 2) {
        // A second field that is no string is read as an integer into the code, replacing what
        // field 1 gave.
        cursor->GetField(2, record.data(), is_null, &row.code);
        row.code_null = is_null;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Reads through a new shared cursor, so it shows what a later user of the table would find. An
  // exclusive cursor on the same table must be freed before the call.
  std::vector<Row> RowsOf(std::string_view table, std::string_view index = {}) {
    TDataCursor* cursor = NewCursor(table, false);
    cursor->Open();
    std::vector<Row> rows = Rows(cursor, index);
    TDataCursor::Free(cursor);
    return rows;
  }

  bool Exists(std::string_view file) const { return fs::exists(folder_ / std::string(file)); }
  // The raw file, for byte comparisons. Tests take it while no cursor of theirs has the table
  // open, except where they compare the headers of an open table.
  std::vector<uint8_t> Bytes(std::string_view file) const {
    return ReadAll(folder_ / std::string(file));
  }

  std::vector<TFieldDescriptor> fields_;
  std::vector<TIndexDescriptor> indexes_;
};

std::vector<std::string> Names(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  for (const Row& row : rows) names.push_back(row.name);
  return names;
}

// A unique index on the name keeps codes 1, 2 and 4 and refuses 3 (second Adams) and 5 (second
// Baker). That is where the two questions and the three remaining records in the tests below come
// from.
const std::vector<std::pair<int32_t, std::string>> kDuplicateNames = {
    {1, "Adams"}, {2, "Baker"}, {3, "Adams"}, {4, "Clark"}, {5, "Baker"}};

// ---- Adding and deleting indexes

TEST_F(TableMaintenanceTest, AUniqueIndexOverDuplicatesDropsTheLaterRecordsWithoutACallback) {
  MakeTable("Cust", kDuplicateNames);
  TDataCursor* cursor = NewCursor("Cust");
  cursor->Open();
  std::vector<int> progress;
  cursor->SetProgressCallback([&](int percent) { progress.push_back(percent); });
  // The last argument does not ask for duplicates to be removed, but with no data-lost callback
  // set there is nobody to stop the build, so they go all the same.
  cursor->AddSecondaryIndex(Index("ByName", {2}, true), false);
  EXPECT_EQ(cursor->GetIndexCount(), 2);
  EXPECT_EQ(cursor->GetTableRecordCount(), 3);
  EXPECT_EQ(Names(Rows(cursor, "ByName")), (std::vector<std::string>{"Adams", "Baker", "Clark"}));
  // The survivors are the first of each name; every index agrees.
  std::vector<int32_t> codes;
  // ByCode existed before the build, so this shows that the dropped records left the older index
  // too.
  for (const Row& row : Rows(cursor, "ByCode")) codes.push_back(row.code);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 4}));
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  TDataCursor::Free(cursor);
  EXPECT_FALSE(Exists("Cust.ibk"));
  // Opened again, the table must have both the new index and the deletions on disk.
  EXPECT_EQ(RowsOf("Cust", "ByName").size(), 3u);
}

TEST_F(TableMaintenanceTest, TheDataLostCallbackDecidesEachDuplicate) {
  struct Case {
    const char* what;
    bool remove_duplicates;
    // The number of questions so far starts at 1. An answer may leave both flags alone; they then
    // keep the values the engine passed in.
    std::function<void(int asked, bool& stop_asking, bool& proceed)> answer;
    int expected_asks;
    int expected_records;
  };
  // With two duplicates, continuing twice leaves 3 records. Stopping at the second question brings
  // back the record given up at the first, so 5 remain. "Stop asking" does not touch proceed, and
  // the build goes on and removes both.
  const Case cases[] = {
      {"continue each time", false, [](int, bool&, bool& proceed) { proceed = true; }, 2, 3},
      {"stop at the first", false, [](int, bool&, bool& proceed) { proceed = false; }, 1, 5},
      {"continue, then stop", false, [](int asked, bool&, bool& proceed) { proceed = asked == 1; },
       2, 5},
      {"stop asking", false, [](int, bool& stop, bool&) { stop = true; }, 1, 3},
      {"remove without asking", true, [](int, bool&, bool&) {}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable("Cust", kDuplicateNames);
    // Taken before the cursor opens the table, so that a stopped build can be compared byte for
    // byte with the state before it.
    const std::vector<uint8_t> data_before = Bytes("Cust.dat");
    const std::vector<uint8_t> index_before = Bytes("Cust.idx");
    TDataCursor* cursor = NewCursor("Cust");
    cursor->Open();
    int asks = 0;
    std::vector<uint8_t> causes;
    cursor->SetDataLostCallback(
        [&](uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed) {
          ++asks;
          causes.push_back(cause);
          EXPECT_NE(context.find("ByName"), std::string_view::npos) << context;
          c.answer(asks, stop_asking, proceed);
        });
    cursor->AddSecondaryIndex(Index("ByName", {2}, true), c.remove_duplicates);
    EXPECT_EQ(asks, c.expected_asks);
    for (uint8_t cause : causes) EXPECT_EQ(cause, kDataLostDuplicateKey);
    EXPECT_EQ(cursor->GetTableRecordCount(), c.expected_records);
    // All 5 records are left only where a callback stopped the build, and then the new index must
    // be missing as well.
    const bool stopped = c.expected_records == 5;
    EXPECT_EQ(cursor->GetIndexCount(), stopped ? 1 : 2);
    EXPECT_EQ(Rows(cursor, "ByCode").size(), static_cast<size_t>(c.expected_records));
    TDataCursor::Free(cursor);
    EXPECT_FALSE(Exists("Cust.ibk"));
    if (stopped) {
      // Nothing of the build remains: the files are as they were.
      EXPECT_EQ(Bytes("Cust.idx"), index_before);
      EXPECT_EQ(Bytes("Cust.dat"), data_before);
    }
    // MakeTable creates the table anew for each case, so the old one has to go first.
    directory_->DeleteTable("Cust");
  }
}

TEST_F(TableMaintenanceTest, NonUniqueAndPrimaryIndexesAndDeletingThem) {
  MakeTable("Cust", kDuplicateNames);
  TDataCursor* cursor = NewCursor("Cust");
  cursor->Open();
  cursor->AddSecondaryIndex(Index("ByName", {2}), false);
  EXPECT_EQ(cursor->GetIndexDesc(2).KeySize, 21 + 1 + 4);
  EXPECT_EQ(Names(Rows(cursor, "ByName")),
            (std::vector<std::string>{"Adams", "Adams", "Baker", "Baker", "Clark"}));
  // A user primary index replaces the RecordID one only while that is the default.
  cursor->AddPrimaryIndex(Index("ignored", {1}), false);
  // The given name "ignored" is dropped: a primary index has an empty name. It sits at position 0,
  // ahead of the secondary indexes.
  EXPECT_EQ(cursor->GetIndexDesc(0).FieldNumbers[0], 1);
  EXPECT_EQ(cursor->GetIndexDesc(0).Name.View(), "");
  // The primary index is now one the user made, so a second one is refused until the first is
  // deleted.
  EXPECT_EQ(CodeOf([&] { cursor->AddPrimaryIndex(Index("", {2}), false); }), 9993);
  EXPECT_FALSE(Exists("Cust.ibk"));

  EXPECT_EQ(CodeOf([&] { cursor->DeleteIndex("Nothing"); }), MOVARI_INVALIDINDEXNAME);
  // Index names are matched without regard to case or surrounding blanks.
  cursor->DeleteIndex("  byname ");
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("ByName"); }), MOVARI_INVALIDINDEXNAME);
  cursor->DeleteAllIndexes();
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  // Field number -1 marks the record ID. Deleting all indexes puts this default back in place of
  // the user's primary index, so the table can still be walked in primary order although the count
  // is 0.
  EXPECT_EQ(cursor->GetIndexDesc(0).FieldNumbers[0], -1);
  EXPECT_EQ(Rows(cursor).size(), 5u);
  EXPECT_EQ(cursor->GetTableRecordCount(), 5);
  TDataCursor::Free(cursor);

  // The freed pages serve the next index, and the reopened table agrees.
  TDataCursor* again = NewCursor("Cust");
  again->Open();
  again->AddSecondaryIndex(Index("ByName", {2}), false);
  EXPECT_EQ(Rows(again, "ByName").size(), 5u);
  TDataCursor::Free(again);
}

// Indexes several levels deep free every page of every level: the index
// file does not grow when the same indexes are built again.
TEST_F(TableMaintenanceTest, DeletingDeepIndexesFreesAllTheirPages) {
  std::vector<std::pair<int32_t, std::string>> rows;
  // The number at the end makes every name different, so the unique index built below refuses no
  // record and the row count must stay at 1500.
  for (int32_t i = 0; i < 1500; ++i) rows.emplace_back(i, "Customer number " + std::to_string(i));
  MakeTable("Cust", rows);
  TDataCursor* cursor = NewCursor("Cust");
  cursor->Open();
  cursor->AddSecondaryIndex(Index("ByName", {2}), false);
  cursor->AddSecondaryIndex(Index("ByBoth", {2, 1}, true), false);
  TDataCursor::Free(cursor);
  // Measured after the cursor is freed, when the file has its final size.
  const auto built = fs::file_size(folder_ / "Cust.idx");

  // Two rounds, because pages lost by a deletion would make the file larger with each rebuild.
  for (int round = 0; round < 2; ++round) {
    cursor = NewCursor("Cust");
    cursor->Open();
    cursor->DeleteIndex("ByName");
    cursor->DeleteIndex("ByBoth");
    cursor->DeleteIndex("ByCode");
    EXPECT_EQ(cursor->GetIndexCount(), 0);
    EXPECT_EQ(Rows(cursor).size(), rows.size());
    // Built in the same order as the first time, ByCode first, so that the file sizes can be
    // compared exactly.
    cursor->AddSecondaryIndex(Index("ByCode", {1}), false);
    cursor->AddSecondaryIndex(Index("ByName", {2}), false);
    cursor->AddSecondaryIndex(Index("ByBoth", {2, 1}, true), false);
    TDataCursor::Free(cursor);
    EXPECT_EQ(fs::file_size(folder_ / "Cust.idx"), built) << round;
  }
  const std::vector<Row> by_code = RowsOf("Cust", "ByCode");
  ASSERT_EQ(by_code.size(), rows.size());
  // Codes run from 0 to 1499 in the order of the rows, so the last one by code must carry the last
  // name of the list.
  EXPECT_EQ(by_code.back().name, rows.back().second);
  EXPECT_EQ(RowsOf("Cust", "ByName").size(), rows.size());
}

TEST_F(TableMaintenanceTest, IndexChangesNeedAnExclusiveWritableCursor) {
  MakeTable("Cust", kDuplicateNames);
  TDataCursor* shared = NewCursor("Cust", false);
  shared->Open();
  EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(Index("ByName", {2}), false); }),
            MOVARI_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared->DeleteIndex("ByCode"); }), MOVARI_NEEDEXCLACCESS);
  TDataCursor::Free(shared);
  TDataCursor* reader = NewCursor("Cust");
  // This cursor is exclusive, so it passes the access check the shared one failed and is refused
  // for being read-only, with a different code.
  reader->ReadOnly = true;
  reader->Open();
  EXPECT_EQ(CodeOf([&] { reader->AddSecondaryIndex(Index("ByName", {2}), false); }),
            MOVARI_OSEACCES);
  TDataCursor::Free(reader);
  TDataCursor* cursor = NewCursor("Cust");
  cursor->Open();
  // A key of more than a third of the usable page.
  EXPECT_EQ(CodeOf([&] {
              cursor->AddSecondaryIndex(
                  Index("ByName", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}),
                  false);
            }),
            MOVARI_INVALIDKEY);
  TDataCursor::Free(cursor);
}

// ---- Optimize and copy

TEST_F(TableMaintenanceTest, OptimizeRewritesInIndexOrderKeepingIDsAndHashes) {
  for (const bool with_blob : {false, true}) {
    SCOPED_TRACE(with_blob ? "with a BLOB field" : "without BLOB fields");
    // Appended as 30, 10, 20, so the physical order differs from ByCode. By code the IDs run 2, 3,
    // 1, and the rewritten file must hold the records in just that order.
    MakeTable("Cust", {{30, "Clark"}, {10, "Adams"}, {20, "Baker"}}, with_blob);
    const std::vector<Row> before = RowsOf("Cust", "ByCode");
    TDataCursor* cursor = NewCursor("Cust");
    std::vector<int> progress;
    cursor->SetProgressCallback([&](int percent) { progress.push_back(percent); });
    // Optimize takes a closed cursor, returns the number of records written and leaves the cursor
    // closed again.
    EXPECT_EQ(cursor->OptimizeTable("ByCode", false, true), 3);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(progress.back(), 100);
    TDataCursor::Free(cursor);

    const std::vector<Row> physical = RowsOf("Cust", "-");
    ASSERT_EQ(physical.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(physical[i].id, before[i].id);
      EXPECT_EQ(physical[i].hash, before[i].hash);
      EXPECT_EQ(physical[i].code, before[i].code);
    }
    EXPECT_TRUE(Exists("Cust.dbk"));
    EXPECT_TRUE(Exists("Cust.ibk"));
    // There is a BLOB file to set aside only when the table has a BLOB field.
    EXPECT_EQ(Exists("Cust.bbk"), with_blob);
    if (with_blob) {
      // Every BLOB came along, and the rewritten table verifies.
      TDataCursor* reader = NewCursor("Cust", false);
      reader->Open();
      std::vector<uint8_t> record(static_cast<size_t>(reader->GetRecordSize()));
      reader->SetToBegin();
      int seen = 0;
      while (reader->GetNextRecord(record.data()) == kReadOK) {
        // Cleared on each turn, so that a shorter name cannot keep the tail of the previous one.
        char name[32] = {};
        bool is_null = true;
        reader->GetField(2, record.data(), is_null, name);
        std::string expected;
        for (int i = 0; i < 100; ++i) expected += name;
        EXPECT_EQ(Notes(reader, record), expected);
        ++seen;
      }
      EXPECT_EQ(seen, 3);
      TDataCursor::Free(reader);
      TDataCursor* verifier = NewCursor("Cust", false);
      EXPECT_TRUE(verifier->VerifyTable());
      TDataCursor::Free(verifier);
    }
    // A later append continues the record IDs.
    TDataCursor* writer = NewCursor("Cust");
    writer->Open();
    // Appended without a BLOB even where the table has a Notes field, which then stays NULL.
    Append(writer, 40, "Dunn");
    std::vector<uint8_t> record(static_cast<size_t>(writer->GetRecordSize()));
    // An append leaves the cursor on the new record, so no search is needed. After three records
    // the next ID is 4, although the records have been moved in the file.
    ASSERT_EQ(writer->GetCurrentRecord(record.data(), false), kReadOK);
    EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 4u);
    TDataCursor::Free(writer);

    // Optimizing again replaces the older backups; without them none is left.
    TDataCursor* again = NewCursor("Cust");
    again->OptimizeTable("", true, false);
    TDataCursor::Free(again);
    EXPECT_EQ(RowsOf("Cust").size(), 4u);
    directory_->DeleteTable("Cust");
    // Backup files do not belong to the table and could survive DeleteTable; left over, they would
    // let the next case pass without backups of its own. fs::remove does not mind a file that is
    // not there.
    for (const char* file : {"Cust.dbk", "Cust.ibk", "Cust.bbk"}) fs::remove(folder_ / file);
  }
}

TEST_F(TableMaintenanceTest, OptimizeAndCopyPreconditions) {
  MakeTable("Cust", kDuplicateNames);
  TDataCursor* open = NewCursor("Cust");
  open->Open();
  EXPECT_EQ(CodeOf([&] { open->OptimizeTable("", false, false); }), MOVARI_TABLEOPEN);
  TDataCursor::Free(open);
  TDataCursor* shared = NewCursor("Cust", false);
  EXPECT_EQ(CodeOf([&] { shared->OptimizeTable("", false, false); }), MOVARI_NEEDEXCLACCESS);
  TDataCursor::Free(shared);
  TDataCursor* unknown = NewCursor("Cust");
  // The index name can only be checked once the table has been opened, yet the error must come
  // before any file is set aside, as the two checks at the end show.
  EXPECT_EQ(CodeOf([&] { unknown->OptimizeTable("Nothing", false, false); }),
            MOVARI_INVALIDINDEXNAME);
  TDataCursor::Free(unknown);
  EXPECT_EQ(RowsOf("Cust").size(), 5u);
  EXPECT_FALSE(Exists("Cust.dbk"));
}

TEST_F(TableMaintenanceTest, CopyTakesTheVisibleRecordsWithTheirIDs) {
  MakeTable("Cust", kDuplicateNames);
  // The target folder is made here, before a copy goes into it.
  fs::create_directory(folder_ / "other");
  TDataCursor* cursor = NewCursor("Cust", false);
  cursor->Open();
  cursor->SetIndexName("ByCode");
  // An empty path means the cursor's own folder. The last argument decides whether the indexes are
  // copied: "Copy" can be read through ByCode, while "Bare" has none.
  cursor->CopyTable({}, "Copy", 0, true);
  cursor->CopyTable(path_ + "other\\", "Bare", 0, false);
  TDataCursor::Free(cursor);
  const std::vector<Row> source = RowsOf("Cust", "ByCode");
  const std::vector<Row> copy = RowsOf("Copy", "ByCode");
  ASSERT_EQ(copy.size(), source.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    // The copied records keep their IDs and do not get new ones, and their hashes stay equal too.
    EXPECT_EQ(copy[i].id, source[i].id);
    EXPECT_EQ(copy[i].hash, source[i].hash);
    EXPECT_EQ(copy[i].name, source[i].name);
  }
  // A second directory object on the other folder, sharing the session and the registry with the
  // first. Its cursor is freed before it goes out of scope.
  TDataDirectory other(&session_, path_ + "other\\", "other", &registry_);
  TDataCursor* bare = TDataCursor::Create(&other);
  bare->SetTableName("Bare");
  bare->Open();
  EXPECT_EQ(bare->GetIndexCount(), 0);
  EXPECT_EQ(Rows(bare).size(), 5u);
  TDataCursor::Free(bare);
}

// The open table's index and BLOB headers are the files' first 512 bytes,
// but for the changed flag, which is written set and cleared in memory.
TEST_F(TableMaintenanceTest, HeaderCopiesOfAnOpenTable) {
  MakeTable("Plain", {{1, "Adams"}});
  MakeTable("Notes", {{1, "Adams"}}, true);
  // Takes the file bytes by value because it cuts them to the header and clears the flag in them.
  // The flag must already be 0 in the header from memory, so the comparison covers the other
  // bytes.
  const auto same = [](std::span<const uint8_t> header, std::vector<uint8_t> file,
                       size_t changed_flag) {
    file.resize(kTableHeaderSize);
    EXPECT_EQ(header[changed_flag], 0);
    file[changed_flag] = 0;
    return std::equal(header.begin(), header.end(), file.begin());
  };
  for (const bool blobs : {false, true}) {
    const std::string table = blobs ? "Notes" : "Plain";
    TDataCursor* cursor = NewCursor(table, false);
    std::array<uint8_t, kTableHeaderSize> header{};
    // Before Open there is no header in memory to give out, and the call raises.
    EXPECT_EQ(CodeOf([&] { cursor->GetIndexHeader(header); }), MOVARI_OSEACCES);
    cursor->Open();
    cursor->GetIndexHeader(header);
    EXPECT_TRUE(same(header, Bytes(table + ".idx"), offsetof(TIndexFileHeader, HeaderChanged)));
    // A filler that makes untouched bytes visible: without a BLOB file GetBlobHeader must return
    // false and leave all 512 as they are.
    header.fill(0xAB);
    EXPECT_EQ(cursor->GetBlobHeader(header), blobs);
    if (blobs) {
      EXPECT_TRUE(same(header, Bytes(table + ".blb"), offsetof(TBlobFileHeader, HeaderChanged)));
    } else {
      EXPECT_EQ(std::count(header.begin(), header.end(), 0xAB), kTableHeaderSize);
    }
    TDataCursor::Free(cursor);
  }
}

// ---- Alter

class AlterTest : public TableMaintenanceTest {
 protected:
  // The current definition as the alter takes it.
  void Alter(std::string_view table, std::vector<TFieldDescriptor> fields,
             std::vector<TIndexDescriptor> indexes,
             TDataCursor::TDataLostCallback callback = nullptr, bool no_backup = false) {
    // The alter opens and closes the table itself, so the cursor is handed over closed and must
    // come back closed, also when the callback stops the work.
    TAlterTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.NoBackup = no_backup;
    TDataCursor* cursor = NewCursor(table);
    if (callback) cursor->SetDataLostCallback(std::move(callback));
    cursor->AlterTable(params);
    EXPECT_FALSE(cursor->IsOpen());
    TDataCursor::Free(cursor);
  }

  // Where the records begin: a 512-byte header, then 768 bytes per field, which is 2048 for the
  // two fields of Cust. It holds only while the table has as many fields as fields_.
  size_t DataOffset() const { return 512 + 768 * fields_.size(); }
};

TEST_F(AlterTest, RenamingAFieldRewritesNoRecord) {
  MakeTable("Cust", kDuplicateNames);
  const std::vector<uint8_t> before = Bytes("Cust.dat");
  // A copy, because fields_ must go on describing the table as it was made.
  std::vector<TFieldDescriptor> fields = fields_;
  fields[1].Name.Assign("FullName");
  fields[1].Description.Assign("The customer's name");
  std::vector<TIndexDescriptor> indexes = indexes_;
  indexes[1].Name.Assign("CodeOrder");
  Alter("Cust", fields, indexes);
  const std::vector<uint8_t> after = Bytes("Cust.dat");
  ASSERT_EQ(after.size(), before.size());
  // The header and the descriptors differ because of the new names; from the first record on, the
  // bytes must be the same. With no record rewritten there is nothing to back up either.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(DataOffset()), before.end(),
                         after.begin() + static_cast<std::ptrdiff_t>(DataOffset())));
  for (const char* file : {"Cust.dbk", "Cust.ibk", "Cust.bbk"}) EXPECT_FALSE(Exists(file)) << file;
  TDataCursor* cursor = NewCursor("Cust", false);
  cursor->Open();
  EXPECT_TRUE(cursor->HasField("FullName"));
  EXPECT_FALSE(cursor->HasField("Name"));
  EXPECT_EQ(cursor->FieldDescByName("FullName").Description.View(), "The customer's name");
  EXPECT_EQ(Rows(cursor, "CodeOrder").size(), 5u);
  TDataCursor::Free(cursor);
}

TEST_F(AlterTest, IntegerToVarcharConvertsEveryValue) {
  MakeTable("Cust", {{1, "Adams"}, {22, "Baker"}, {-333, "Clark"}});
  // Read before the alter in physical order, to compare the IDs record by record with the
  // converted table.
  const std::vector<Row> before = RowsOf("Cust", "-");
  std::vector<TFieldDescriptor> fields = {Field(1, "Code", kFieldString, 10),
                                          Field(2, "Name", kFieldString, 20)};
  Alter("Cust", fields, {Index("", {}, true), Index("ByCode", {1})});
  // Changing a field's type rewrites the records, so the data and index files are set aside. The
  // table has no BLOB file, so there is no third backup.
  EXPECT_TRUE(Exists("Cust.dbk"));
  EXPECT_TRUE(Exists("Cust.ibk"));
  EXPECT_FALSE(Exists("Cust.bbk"));
  TDataCursor* cursor = NewCursor("Cust", false);
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  // Physical order shows that the conversion kept the sequence of the records along with their
  // IDs.
  cursor->SetActiveIndex(kPhysicalOrder);
  cursor->SetToBegin();
  std::vector<std::string> codes;
  std::vector<uint32_t> ids;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    char text[32] = {};
    bool is_null = true;
    cursor->GetField(1, record.data(), is_null, text);
    codes.push_back(text);
    ids.push_back(TDataCursor::GetRecordID(record.data()));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"1", "22", "-333"}));
  EXPECT_EQ(ids, (std::vector<uint32_t>{before[0].id, before[1].id, before[2].id}));
  // The new index orders the texts.
  std::vector<std::string> ordered;
  cursor->SetIndexName("ByCode");
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    char text[32] = {};
    bool is_null = true;
    cursor->GetField(1, record.data(), is_null, text);
    ordered.push_back(text);
  }
  EXPECT_EQ(ordered, (std::vector<std::string>{"-333", "1", "22"}));
  TDataCursor::Free(cursor);
}

TEST_F(AlterTest, AValueThatIsNoNumberAsksTheCallback) {
  // Name becomes an integer: "12" converts, "abc" does not.
  const std::vector<TFieldDescriptor> fields = {Field(1, "Code", kFieldInteger),
                                                Field(2, "Name", kFieldInteger)};
  const std::vector<TIndexDescriptor> indexes = {Index("", {}, true), Index("ByCode", {1})};

  // A callback that answers stop leaves the table as it was.
  MakeTable("Cust", {{1, "12"}, {2, "abc"}, {3, "7"}});
  const std::vector<uint8_t> data_before = Bytes("Cust.dat");
  const std::vector<uint8_t> index_before = Bytes("Cust.idx");
  std::vector<std::pair<uint8_t, std::string>> asked;
  Alter("Cust", fields, indexes, [&](uint8_t cause, std::string_view context, bool&, bool& go) {
    asked.emplace_back(cause, std::string(context));
    go = false;
  });
  // "12" converts without a question, "abc" raises one that names the field, and the stop means
  // that "7" is not asked about.
  EXPECT_EQ(asked, (std::vector<std::pair<uint8_t, std::string>>{{4, "Name"}}));
  EXPECT_EQ(Bytes("Cust.dat"), data_before);
  EXPECT_EQ(Bytes("Cust.idx"), index_before);
  for (const char* file : {"Cust.dbk", "Cust.ibk"}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 3)
      << "no temporary table is left (data, index, lock file)";

  // Without a callback the value is left NULL and the record kept.
  Alter("Cust", fields, indexes);
  TDataCursor* cursor = NewCursor("Cust", false);
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetIndexName("ByCode");
  cursor->SetToBegin();
  std::vector<std::pair<bool, int32_t>> values;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    int32_t value = 0;
    bool is_null = true;
    cursor->GetField(2, record.data(), is_null, &value);
    // The value counts only when the field is not NULL; putting 0 in its place keeps the
    // comparison independent of what the read left behind.
    values.emplace_back(is_null, is_null ? 0 : value);
  }
  // Only "abc" became NULL. Its record is still there, between the other two.
  EXPECT_EQ(values, (std::vector<std::pair<bool, int32_t>>{{false, 12}, {true, 0}, {false, 7}}));
  TDataCursor::Free(cursor);
}

TEST_F(AlterTest, DroppedFieldsAndDuplicateKeysAreLossesToo) {
  MakeTable("Cust", kDuplicateNames);
  // Dropping Name (cause 3, asked once and told to stop asking).
  std::vector<uint8_t> causes;
  Alter(
      "Cust", {Field(1, "Code", kFieldInteger)}, {Index("", {}, true), Index("ByCode", {1})},
      [&](uint8_t cause, std::string_view, bool& stop, bool&) {
        causes.push_back(cause);
        stop = true;
      },
      true);
  // The field is dropped for all five records, but the answer to the first question covers the
  // rest.
  EXPECT_EQ(causes, (std::vector<uint8_t>{3}));
  EXPECT_FALSE(Exists("Cust.dbk"));
  EXPECT_EQ(RowsOf("Cust").size(), 5u);
  directory_->DeleteTable("Cust");

  // A unique index over duplicates, added by the index rebuild: the callback
  // is asked with the index name; continuing deletes the later duplicates.
  MakeTable("Cust", kDuplicateNames);
  std::vector<std::string> contexts;
  Alter("Cust", fields_, {Index("", {}, true), Index("ByCode", {1}), Index("ByName", {2}, true)},
        [&](uint8_t cause, std::string_view context, bool&, bool&) {
          EXPECT_EQ(cause, kDataLostDuplicateKey);
          contexts.emplace_back(context);
        });
  // One question for code 3 and one for code 5. The callback leaves both flags alone, and the work
  // goes on.
  EXPECT_EQ(contexts, (std::vector<std::string>{"ByName", "ByName"}));
  // The fields did not change, so the records were not rewritten and the data file has no backup.
  // The index file was rebuilt and has one.
  EXPECT_FALSE(Exists("Cust.dbk"));
  EXPECT_TRUE(Exists("Cust.ibk"));
  EXPECT_EQ(Names(RowsOf("Cust", "ByName")), (std::vector<std::string>{"Adams", "Baker", "Clark"}));
  EXPECT_EQ(RowsOf("Cust", "ByCode").size(), 3u);
}

// Two unique indexes rebuilt together decide in record order: a record
// refused by one takes no key in the other, so a later record equal to it
// there is kept; the question names the lowest index the record repeats.
TEST_F(AlterTest, UniqueIndexesRebuiltTogetherKeepRecordsInRecordOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> rows;
    std::vector<std::string> asked;       // index named by each question, in order
    std::vector<int32_t> kept_codes;      // ByCode's walk afterwards
    std::vector<std::string> kept_names;  // ByName's walk afterwards
  };
  // In the second case (2,A) is refused for A and leaves code 2 free, so (2,B) is kept. (1,C) is
  // refused for code 1 and leaves C free, so (2,C) is asked about ByCode and not ByName. (3,A) and
  // (4,B) repeat names, and (5,D) repeats nothing. That gives five questions and codes 1, 2 and 5.
  const std::vector<Case> cases = {
      {"no repeats", {{2, "B"}, {1, "A"}}, {}, {1, 2}, {"A", "B"}},
      {"repeats refused by either index",
       {{1, "A"}, {2, "A"}, {2, "B"}, {1, "C"}, {3, "A"}, {4, "B"}, {2, "C"}, {5, "D"}},
       {"ByName", "ByCode", "ByName", "ByName", "ByCode"},
       {1, 2, 5},
       {"A", "B", "D"}},
      {"a record repeating both is named by the lower index",
       {{1, "A"}, {1, "A"}, {1, "B"}},
       {"ByName", "ByCode"},
       {1},
       {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTable("Cust", c.rows);
    std::vector<std::string> asked;
    Alter(
        "Cust", fields_,
        {Index("", {}, true), Index("ByName", {2}, true), Index("ByCode", {1}, true),
         Index("ByCodeName", {1, 2})},
        [&](uint8_t cause, std::string_view context, bool&, bool&) {
          EXPECT_EQ(cause, kDataLostDuplicateKey);
          asked.emplace_back(context);
        },
        true);
    EXPECT_EQ(asked, c.asked);
    std::vector<int32_t> codes;
    for (const Row& row : RowsOf("Cust", "ByCode")) codes.push_back(row.code);
    EXPECT_EQ(codes, c.kept_codes);
    EXPECT_EQ(Names(RowsOf("Cust", "ByName")), c.kept_names);
    // This index is not unique and refuses nothing itself, so it must hold exactly the records
    // that the two unique ones let through.
    EXPECT_EQ(RowsOf("Cust", "ByCodeName").size(), c.kept_codes.size());
    EXPECT_EQ(RowsOf("Cust").size(), c.kept_codes.size());
    TDataCursor* cursor = NewCursor("Cust");
    std::string log;
    // Collects what the verification reports, so that a failure prints the reasons and not just
    // false.
    cursor->SetLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(cursor->VerifyTable()) << log;
    TDataCursor::Free(cursor);
    directory_->DeleteTable("Cust");
  }
}

// Stored BLOB bytes carry their field's compression: a new level rewrites
// them, so every value reads back as it was written.
TEST_F(AlterTest, ChangingABlobFieldsCompressionKeepsItsValues) {
  // The empty name gives a BLOB of length 0, which has to pass through each level as well.
  MakeTable("Cust", {{1, "Adams"}, {2, "Baker"}, {3, ""}}, true);
  std::vector<std::string> expected;
  for (const char* name : {"Adams", "Baker"}) {
    std::string notes;
    for (int i = 0; i < 100; ++i) notes += name;
    expected.push_back(notes);
  }
  expected.push_back("");
  // The field starts without compression, so the three steps are from plain to 6, from 6 to 9 and
  // from 9 back to plain.
  for (const uint8_t level : {uint8_t{6}, uint8_t{9}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::vector<TFieldDescriptor> fields = fields_;
    fields[2].Compression = level;
    Alter("Cust", fields, indexes_);
    // The next round alters from the table as it now is, so the stored definition has to follow.
    fields_ = fields;
    TDataCursor* cursor = NewCursor("Cust", false);
    cursor->Open();
    EXPECT_EQ(cursor->GetFieldDesc(3).Compression, level);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    std::vector<std::string> notes;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) notes.push_back(Notes(cursor, record));
    EXPECT_EQ(notes, expected);
    // The verification is given a closed cursor here, as in the other tests.
    cursor->Close();
    std::vector<std::string> findings;
    cursor->SetLogCallback([&](std::string_view line) { findings.emplace_back(line); });
    EXPECT_TRUE(cursor->VerifyTable()) << ::testing::PrintToString(findings);
    TDataCursor::Free(cursor);
  }
}

TEST_F(AlterTest, PreconditionsAndDefinitionChecks) {
  MakeTable("Cust", kDuplicateNames);
  TAlterTableParams params;
  params.Fields = fields_;
  params.Indexes = indexes_;
  TDataCursor* open = NewCursor("Cust");
  open->Open();
  // The same parameters meet both refusals: an open cursor is turned down although it is
  // exclusive, and a closed one because it is shared.
  EXPECT_EQ(CodeOf([&] { open->AlterTable(params); }), MOVARI_TABLEOPEN);
  TDataCursor::Free(open);
  TDataCursor* shared = NewCursor("Cust", false);
  EXPECT_EQ(CodeOf([&] { shared->AlterTable(params); }), MOVARI_NEEDEXCLACCESS);
  TDataCursor::Free(shared);
  // Field 7 does not exist in a table of two fields, so the definition is refused before the table
  // is touched.
  const std::vector<TIndexDescriptor> unknown = {Index("", {}, true), Index("ByX", {7})};
  params.Indexes = unknown;
  TDataCursor* cursor = NewCursor("Cust");
  EXPECT_EQ(CodeOf([&] { cursor->AlterTable(params); }), MOVARI_OUTOFRANGE);
  EXPECT_FALSE(cursor->IsOpen());
  TDataCursor::Free(cursor);
  EXPECT_EQ(RowsOf("Cust").size(), 5u);
}

// ---- Upgrade and the header of an old table

class UpgradeTest : public TableMaintenanceTest {
 protected:
  // A version-3 table: Code (integer), recordid (string 10), Stamp
  // (timestamp, default NOW), Name (string 20); records 1..3 live, record 4
  // deleted; an index file with the index ByCode. Extra fields follow, NULL
  // in every record; the locale's primary language is given. An encrypted
  // table's password is "secret": its descriptor area, each record and the
  // index header and descriptor area are enciphered, each on its own, with
  // the engine's cipher keyed by the password's digest.
  void MakeOldTable(std::string_view table, bool encrypted = false,
                    std::vector<TFieldDescriptor> extra = {}, uint16_t language = 9) {
    std::vector<TFieldDescriptor> fields = {
        Field(1, "Code", kFieldInteger), Field(2, "recordid", kFieldString, 10),
        Field(3, "Stamp", kFieldTimestamp), Field(4, "Name", kFieldString, 20)};
    fields.insert(fields.end(), extra.begin(), extra.end());
    fields[2].DefaultValue.Assign("NOW");
    fields[3].Required = 1;
    // A record starts with 9 bytes: the deleted flag at 0 and the record ID at 5 to 8. Each field
    // then takes one byte that says whether it has a value, followed by its data.
    int size = 9;
    std::vector<int> offsets;
    for (TFieldDescriptor& d : fields) {
      SetFieldDataSize(d);
      offsets.push_back(size);
      size += d.DataSize + 1;
    }
    // Rounds up to a multiple of 8: 57 becomes 64, and 64 stays 64.
    size = (size + 7) / 8 * 8;
    TOldTableHeader old;
    old.Version = 3;
    old.BlobBlockSize = 100;
    // These must agree with the four records written below: the next one would be number 5, the
    // free list starts at the deleted record 4, and 4 was the last ID given out.
    old.NextRecordNumber = 5;
    old.FreeRecordHead = 4;
    old.LastRecordID = 4;
    old.RecordSize = static_cast<uint16_t>(size);
    old.FieldCount = static_cast<uint16_t>(fields.size());
    old.Description = "Old customers";
    old.Encrypted = encrypted;
    old.Password = encrypted ? "secret" : "";
    old.PrimaryLanguage = language;
    old.SubLanguage = 1;
    old.UserMajorVersion = 2;
    old.UserMinorVersion = 7;
    // Zero-filled, so a field whose first byte is not set below is NULL. That holds for Stamp and
    // for the extra fields.
    std::vector<uint8_t> file(kOldDataHeaderSize + kOldFieldDescriptorSize * fields.size() +
                              4 * static_cast<size_t>(size));
    EncodeOldDataHeader(old, file, engine_.Scramblers.old_table);
    for (size_t i = 0; i < fields.size(); ++i) {
      EncodeOldFieldDescriptor(
          fields[i], 3,
          std::span<uint8_t>(file.data() + kOldDataHeaderSize + i * kOldFieldDescriptorSize,
                             kOldFieldDescriptorSize));
    }
    const char* names[] = {"Adams", "Baker", "Clark", "Gone"};
    for (int n = 1; n <= 4; ++n) {
      uint8_t* r = file.data() + kOldDataHeaderSize + kOldFieldDescriptorSize * fields.size() +
                   static_cast<size_t>((n - 1) * size);
      r[0] = n == 4 ? 1 : 0;
      const uint32_t id = static_cast<uint32_t>(n);
      // Offset 5 is not aligned for a 32-bit value, so the bytes are copied.
      std::memcpy(r + 5, &id, 4);
      // Gives 300, 200, 100 and 0, falling as the IDs rise, so that a walk by code is the reverse
      // of the physical order.
      const int32_t code = 100 * (4 - n);
      r[offsets[0]] = 1;
      std::memcpy(r + offsets[0] + 1, &code, 4);
      r[offsets[1]] = 1;
      std::memcpy(r + offsets[1] + 1, "rid", 3);
      r[offsets[3]] = 1;
      std::memcpy(r + offsets[3] + 1, names[n - 1], std::strlen(names[n - 1]));
    }
    const TMD5Digest key = MD5DigestOfString(old.Password);
    TCipherContext context;
    if (encrypted) context = engine_.CryptoInit(key.data(), key.size());
    // Does nothing for a plain table, so both kinds share the code below. The units are enciphered
    // after all plain bytes are in place, because later writes would leave plain text inside an
    // enciphered unit.
    auto encipher = [&](uint8_t* unit, size_t length) {
      if (encrypted) engine_.EncryptBuffer(context, unit, length);
    };
    // Covers the descriptors only. The header in front of them is not enciphered;
    // EncodeOldDataHeader has already scrambled it with the old-table key.
    encipher(file.data() + kOldDataHeaderSize, kOldFieldDescriptorSize * fields.size());
    for (int n = 1; n <= 4; ++n) {
      encipher(file.data() + kOldDataHeaderSize + kOldFieldDescriptorSize * fields.size() +
                   static_cast<size_t>((n - 1) * size),
               static_cast<size_t>(size));
    }
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next step.
    std::ofstream(folder_ / (std::string(table) + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    // A header and the descriptor area, with no index pages behind them: the upgrade cannot take
    // keys from this file and has to build them from the records.
    std::vector<uint8_t> index(512 + kIndexDescriptorAreaSize, 0);
    index[8] = 3;
    index[33] = 1;
    TIndexDescriptor by_code = Index("ByCode", {1});
    by_code.KeySize = 9;
    by_code.FieldCount = 1;
    // Slot 0 is the primary index and slot 1 ByCode. The text index has a place of its own in slot
    // 31.
    const TIndexDescriptor slots[] = {MakeDefaultPrimaryIndex(), by_code};
    std::memcpy(index.data() + 512, &slots[0], 768);
    std::memcpy(index.data() + 512 + 768, &slots[1], 768);
    const TIndexDescriptor text = MakeEmptyTextIndex();
    std::memcpy(index.data() + 512 + 31 * 768, &text, 768);
    encipher(index.data(), 512);
    encipher(index.data() + 512, kIndexDescriptorAreaSize);
    std::ofstream(folder_ / (std::string(table) + ".idx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(index.data()),
               static_cast<std::streamsize>(index.size()));
    old_record_size_ = size;
  }

  int old_record_size_ = 0;
};

TEST_F(UpgradeTest, TheHeaderOfAClosedOldTableInTheCurrentLayout) {
  MakeOldTable("Old");
  TDataCursor* cursor = NewCursor("Old");
  std::array<uint8_t, kTableHeaderSize> bytes{};
  // Starts with some text, so that the check below proves the call empties it for a table without
  // a password.
  std::string password = "x";
  cursor->GetDataHeader(bytes, password);
  TDataFileHeader header;
  std::memcpy(&header, bytes.data(), kTableHeaderSize);
  // The layout is the current one, but the version still tells what the file is.
  EXPECT_EQ(header.Version, 3);
  EXPECT_EQ(std::memcmp(header.SignatureDigest, engine_.EngineSignatureDigest().data(), 16), 0);
  // MakeOldTable puts no record count into the old header, so 0 comes back although three records
  // are live.
  EXPECT_EQ(header.RecordCount, 0);
  EXPECT_EQ(header.IndexPageSize, 4096u);
  EXPECT_EQ(header.RecordSize, old_record_size_);
  EXPECT_EQ(header.FieldCount, 4);
  EXPECT_EQ(header.NextRecordNumber, 5);
  EXPECT_EQ(header.LastRecordID, 4u);
  EXPECT_EQ(header.LastAutoInc, 4u);
  EXPECT_EQ(header.Description.View(), "Old customers");
  EXPECT_EQ(header.Locale, MakeLocaleID(MakeLanguageID(9, 1), 0));
  EXPECT_EQ(header.UserMinorVersion, 7);
  EXPECT_TRUE(password.empty());
  TDataCursor::Free(cursor);

  // Version 7 is not valid.
  std::vector<uint8_t> file = Bytes("Old.dat");
  // Byte 8 holds the version. The altered file is given no index file, since reading the header
  // needs only the data file.
  file[8] = 7;
  std::ofstream(folder_ / "Newer.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  TDataCursor* newer = NewCursor("Newer");
  EXPECT_EQ(CodeOf([&] { newer->GetDataHeader(bytes, password); }), MOVARI_BADSIGNATURE);
  TDataCursor::Free(newer);
}

TEST_F(UpgradeTest, AnEncryptedOldTableGivesItsHeaderOnlyWithItsPassword) {
  MakeOldTable("Old", true);
  // The texts are stored scrambled with the old-table key.
  const std::vector<uint8_t> file = Bytes("Old.dat");
  EXPECT_EQ(std::search(file.begin(), file.end(), std::begin("secret"), std::end("secret") - 1),
            file.end());
  TDataCursor* cursor = NewCursor("Old");
  std::array<uint8_t, kTableHeaderSize> bytes{};
  std::string password;
  // The right password has to be in the session beforehand. Once it has been added, the same call
  // on the same cursor succeeds and hands the password back.
  EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(bytes, password); }), MOVARI_NOTSUFFTABLERIGHTS);
  session_.AddPassword("secret");
  cursor->GetDataHeader(bytes, password);
  EXPECT_EQ(password, "secret");
  TDataFileHeader header;
  std::memcpy(&header, bytes.data(), kTableHeaderSize);
  EXPECT_EQ(header.Description.View(), "Old customers");
  EXPECT_EQ(header.Encrypted, 1);
  TDataCursor::Free(cursor);
}

TEST_F(UpgradeTest, UpgradeConvertsTheTableAndKeepsTheOldFilesAside) {
  MakeOldTable("Old");
  const std::vector<uint8_t> old_data = Bytes("Old.dat");
  // A shared cursor on purpose: whatever access the upgrade needs, the cursor must have its own
  // setting back afterwards.
  TDataCursor* cursor = NewCursor("Old", false);
  std::vector<std::string> log;
  cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
  cursor->UpgradeTable();
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_FALSE(cursor->Exclusive);
  TDataCursor::Free(cursor);

  ASSERT_GE(log.size(), 6u);
  // rfind from position 0 tests for a prefix, because the rest of the line is a time that changes
  // with each run.
  EXPECT_EQ(log.front().rfind("Upgrade of table Old to version 4.00 started at ", 0), 0u);
  auto logged = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(
      logged("Field name 'recordid' is a reserved field name and has been changed to "
             "'_recordid'"));
  EXPECT_TRUE(logged("Field definitions of Old upgraded to latest table version 4.00"));
  // Three and not four, since the deleted record is not carried over.
  EXPECT_TRUE(logged("3 records of Old upgraded to latest table version 4.00"));
  EXPECT_TRUE(logged("Index definitions of Old upgraded to latest table version 4.00"));
  EXPECT_EQ(log.back().rfind("Upgrade of table Old to version 4.00 completed at ", 0), 0u);
  EXPECT_EQ(Bytes("Old.dup"), old_data);
  EXPECT_TRUE(Exists("Old.iup"));

  TDataCursor* table = NewCursor("Old", false);
  table->Open();
  EXPECT_TRUE(table->HasField("_recordid"));
  EXPECT_EQ(table->FieldDescByName("Stamp").DefaultValue.View(), "CURRENT_TIMESTAMP");
  EXPECT_EQ(table->FieldDescByName("Name").Required, 1);
  EXPECT_EQ(table->GetTableRecordCount(), 3);
  EXPECT_EQ(table->GetUserMajorVersion(), 2);
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  table->SetIndexName("ByCode");
  table->SetToBegin();
  std::vector<std::pair<uint32_t, std::string>> rows;
  while (table->GetNextRecord(record.data()) == kReadOK) {
    char name[32] = {};
    bool is_null = true;
    table->GetField(4, record.data(), is_null, name);
    rows.emplace_back(TDataCursor::GetRecordID(record.data()), name);
  }
  // By code the order is 100, 200, 300, which is Clark, Baker, Adams. The IDs are still the old
  // ones.
  EXPECT_EQ(rows, (std::vector<std::pair<uint32_t, std::string>>{
                      {3, "Clark"}, {2, "Baker"}, {1, "Adams"}}));
  // A sound table: the verification finds nothing.
  TDataCursor::Free(table);
  TDataCursor* verifier = NewCursor("Old", false);
  std::vector<std::string> findings;
  verifier->SetLogCallback([&](std::string_view line) { findings.emplace_back(line); });
  EXPECT_TRUE(verifier->VerifyTable()) << ::testing::PrintToString(findings);
  TDataCursor::Free(verifier);

  // Once more: nothing to do.
  TDataCursor* again = NewCursor("Old");
  log.clear();
  again->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
  again->UpgradeTable();
  TDataCursor::Free(again);
  // One line and no start or end message: the version is checked before any work is announced.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Old is already at the highest table version of 4.00, upgrade aborted"}));
}

TEST(ConvertDefaultTextTest, TextsThatAreNoValueOfTheTypeStay) {
  TFormatSettings german = FormatSettings;
  german.DecimalSeparator = ',';
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = '.';
  // The settings belong to the whole process, so they must be put back at the end. The checks in
  // between do not return early, so that line is reached.
  const TFormatSettings saved = FormatSettings;
  FormatSettings = german;
  // A keyword counts only for a type it fits: "NOW" stays for a time and for a string, and "date"
  // for a boolean. An empty text stays empty.
  const std::pair<uint8_t, const char*> kept[] = {
      {kFieldDate, "someday"}, {kFieldFloat, "x1"},
      {kFieldBcd, "1.2.3"},    {kFieldTime, "NOW"},
      {kFieldInteger, "1,5"},  {kFieldBoolean, "date"},
      {kFieldString, "NOW"},   {kFieldLargeInt, "15.03.2001"},
      {kFieldTimestamp, ""}};
  for (const auto& [type, text] : kept) EXPECT_EQ(ConvertDefaultText(text, type), text) << text;
  EXPECT_EQ(ConvertDefaultText("now", kFieldTimestamp), "CURRENT_TIMESTAMP");
  FormatSettings = saved;
}

// Old default, minimum and maximum texts were written in the table locale's
// format; the upgrade makes them canonical under that locale's settings and
// leaves the process-wide settings as they were.
TEST_F(UpgradeTest, OldTextsInTheLocalesFormatBecomeCanonical) {
  struct Case {
    uint8_t type;
    const char* old_text;
    const char* text;
  };
  const Case cases[] = {
      {kFieldDate, "15.03.2001", "2001-03-15"},
      {kFieldDate, "date", "CURRENT_DATE"},
      {kFieldFloat, "1,5", "1.5"},
      {kFieldBcd, "2,25", "2.25"},
      {kFieldTime, "TIME", "CURRENT_TIME"},
      {kFieldTime, "13:45:10", "13:45:10"},
      {kFieldTimestamp, "Date", "CURRENT_DATE"},
      {kFieldTimestamp, "15.03.2001 13:45:10", "2001-03-15 13:45:10"},
      {kFieldTimestamp, "15.03.2001", "2001-03-15"},
      {kFieldString, "15.03.2001", "15.03.2001"},
  };
  std::vector<TFieldDescriptor> extra;
  for (const Case& c : cases) {
    // The numbers go on after the four fixed fields, so the first extra field is number 5 and is
    // named F0.
    TFieldDescriptor d =
        Field(static_cast<int16_t>(5 + extra.size()), "F" + std::to_string(extra.size()), c.type,
              c.type == kFieldString ? 20 : 0);
    d.DefaultValue.Assign(c.old_text);
    // The same text in two attributes, so that both have to go through the conversion.
    d.MaxValue.Assign(c.old_text);
    extra.push_back(d);
  }
  // Language 7 makes the upgrade read the texts the German way: the day comes first in
  // "15.03.2001" and the comma in "1,5" is the decimal sign. The string field with the same date
  // text must stay unchanged.
  MakeOldTable("German", false, extra, 7);
  // Taken before the upgrade, which has to work under the table's locale and then put these
  // settings back.
  const TFormatSettings before = FormatSettings;
  TDataCursor* cursor = NewCursor("German", false);
  cursor->UpgradeTable();
  TDataCursor::Free(cursor);
  EXPECT_EQ(FormatSettings.DecimalSeparator, before.DecimalSeparator);
  EXPECT_EQ(FormatSettings.ShortDateFormat, before.ShortDateFormat);

  TDataCursor* table = NewCursor("German", false);
  table->Open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TFieldDescriptor& d = table->FieldDescByName("F" + std::to_string(i));
    EXPECT_EQ(d.DefaultValue.View(), cases[i].text) << cases[i].old_text;
    EXPECT_EQ(d.MaxValue.View(), cases[i].text) << cases[i].old_text;
  }
  TDataCursor::Free(table);
}

}  // namespace
}  // namespace kt7
