// Header fields damaged on disk before the table is opened, each to edge
// values, in the data, index and BLOB files: a plain open refuses the table
// with 8961, verify reports the field and changes nothing on disk, repair
// mends it, and then every record and BLOB is there and verify is clean.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/access/support/engine_error.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kRecords = 12;
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

using Record = std::vector<uint8_t>;
using Contents = std::map<int32_t, std::string>;  // ID: memo

std::string MemoOf(int32_t id) {
  return "memo " + std::to_string(id) + std::string(static_cast<size_t>(id * 11), 'x');
}

// One header field of one file set to one value.
struct Damage {
  const char* file;  // extension
  size_t offset;
  size_t width;
  int64_t value;
  const char* finding;  // what verify reports
};

class HeaderDamageTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7headerdamage");
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* cursor = Cursor();
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Name", kFieldString, 20),
                                                  test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                   test::Index("ByName", {kName})};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= kRecords; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = "N" + std::to_string(kRecords - id);
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      test::SetBlob(cursor, record, kMemo, MemoOf(id));
      cursor->AppendRecord(record.data());
      expected_[id] = MemoOf(id);
    }
    // Deleted records and freed blocks: free chains in both files.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(kID, record.data(), is_null, &id);
      if (id % 3 != 0) continue;
      cursor->DeleteRecord(record.data(), true);
      expected_.erase(id);
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const char* extension : {".dat", ".idx", ".blb"})
      pristine_[extension] = ReadAll(File(extension));
  }

  fs::path File(const std::string& extension) const { return folder_ / ("t" + extension); }

  TDataCursor* Cursor() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("t");
    return cursor;
  }

  // The records and their memos as a plain open reads them.
  Contents Read() {
    Contents stored;
    TDataCursor* cursor = Cursor();
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const char* index : {"", "ByName"}) {
      cursor->SetIndexName(index);
      stored.clear();
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(kID, record.data(), is_null, &id);
        stored[id] = test::GetBlob(cursor, record, kMemo);
      }
    }
    TDataCursor::Free(cursor);
    return stored;
  }

  // Verify's or repair's verdict and log.
  bool Run(bool verify, std::vector<std::string>& log) {
    TDataCursor* cursor = Cursor();
    cursor->Exclusive = !verify;
    cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
    bool verdict = false;
    const uint16_t code = CodeOf([&] { verdict = cursor->RepairTable(verify, false, false); });
    TDataCursor::Free(cursor);
    EXPECT_EQ(code, 0) << (verify ? "verify" : "repair");
    return verdict;
  }

  std::map<std::string, std::vector<uint8_t>> pristine_;
  Contents expected_;
};

bool Reports(const std::vector<std::string>& log, const std::string& finding) {
  for (const std::string& line : log)
    if (line.find(finding) != std::string::npos) return true;
  return false;
}

TEST_F(HeaderDamageTest, EveryMendableFieldDamagedOnDiskIsReportedAndRepaired) {
  // The table as made: 12 records, 4 of them deleted, in 64-byte blocks.
  const int64_t records = kRecords;
  const int64_t blocks = (static_cast<int64_t>(pristine_[".blb"].size()) - kBlobDataOffset) / 64;
  const size_t free_record = offsetof(TDataFileHeader, FreeRecordHead);
  const size_t next_record = offsetof(TDataFileHeader, NextRecordNumber);
  const size_t record_count = offsetof(TDataFileHeader, RecordCount);
  const size_t record_size = offsetof(TDataFileHeader, RecordSize);
  const size_t blob_fields = offsetof(TDataFileHeader, BlobFieldCount);
  const size_t free_page = offsetof(TIndexFileHeader, FreePageHead);
  const size_t free_block = offsetof(TBlobFileHeader, FreeBlockHead);
  const size_t next_block = offsetof(TBlobFileHeader, NextBlockNumber);
  const char* const kFreeRecord = "Invalid next free record pointer";
  const char* const kRecordCount = "Physical record count not correct";
  const char* const kTotal = "Invalid total record count";
  const char* const kFreeBlock = "Invalid free BLOB block pointer in header";
  const char* const kBlockCount = "Physical BLOB block count not correct";
  const Damage kCases[] = {
      {".dat", free_record, 4, 999, kFreeRecord},
      {".dat", free_record, 4, -5, kFreeRecord},
      {".dat", free_record, 4, records + 1, kFreeRecord},
      {".dat", free_record, 4, kMin, kFreeRecord},
      {".dat", free_record, 4, kMax, kFreeRecord},
      {".dat", next_record, 4, records, kRecordCount},
      {".dat", next_record, 4, 1, kRecordCount},
      {".dat", next_record, 4, 0, kRecordCount},
      {".dat", next_record, 4, -1, kRecordCount},
      {".dat", next_record, 4, kMax, kRecordCount},
      {".dat", record_count, 4, -1, kTotal},
      {".dat", record_count, 4, records + 1, kTotal},
      {".dat", record_count, 4, kMax, kTotal},
      // Sizes the records can still be read with; the fields say the true one.
      {".dat", record_size, 2, 0, "Invalid physical record length in table header"},
      {".dat", blob_fields, 2, 0, "Invalid BLOB field count in table header"},
      {".dat", blob_fields, 2, 2, "Invalid BLOB field count in table header"},
      {".idx", free_page, 4, 0x7FFFFFFF, "Invalid free index page pointer"},
      {".idx", free_page, 4, 0xFFFFFFFF, "Invalid free index page pointer"},
      {".blb", free_block, 4, -1, kFreeBlock},
      {".blb", free_block, 4, blocks + 1, kFreeBlock},
      {".blb", free_block, 4, kMax, kFreeBlock},
      {".blb", free_block, 4, kMin, kFreeBlock},
      {".blb", next_block, 4, blocks, kBlockCount},
      {".blb", next_block, 4, 1, kBlockCount},
      {".blb", next_block, 4, 0, kBlockCount},
      {".blb", next_block, 4, -1, kBlockCount},
      {".blb", next_block, 4, kMax, kBlockCount},
  };
  for (const Damage& damage : kCases) {
    SCOPED_TRACE(std::string(damage.file) + " offset " + std::to_string(damage.offset) + " = " +
                 std::to_string(damage.value));
    for (const auto& [extension, bytes] : pristine_) WriteAll(File(extension), bytes);
    std::vector<uint8_t> damaged = pristine_[damage.file];
    int64_t value = damage.value;
    if (damage.offset == record_size && damage.file == std::string(".dat")) {
      // One unit of 8 more than the fields take: still a size to read with.
      value = damaged[record_size] + (damaged[record_size + 1] << 8) + 8;
    }
    for (size_t i = 0; i < damage.width; ++i)
      damaged[damage.offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    WriteAll(File(damage.file), damaged);

    OpenDirectory();
    EXPECT_EQ(CodeOf([&] { Read(); }), MOVARI_HEADERCORRUPT);

    std::vector<std::string> log;
    EXPECT_FALSE(Run(true, log));
    EXPECT_TRUE(Reports(log, damage.finding)) << "verify did not report " << damage.finding;
    EXPECT_EQ(ReadAll(File(damage.file)), damaged) << "verify changed the file";

    log.clear();
    Run(false, log);
    EXPECT_TRUE(Reports(log, damage.finding)) << "repair did not report " << damage.finding;
    Contents stored;
    EXPECT_EQ(CodeOf([&] { stored = Read(); }), 0);
    EXPECT_EQ(stored, expected_);
    log.clear();
    EXPECT_TRUE(Run(true, log)) << (log.empty() ? std::string() : log.front());
    directory_.reset();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kt7
