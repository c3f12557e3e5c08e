// Header fields damaged on disk before the table is opened, each to edge
// values, in the data, index and BLOB files: a plain open refuses the table
// with 8961, verify reports the field and changes nothing on disk, repair
// mends it, and then every record and BLOB is there and verify is clean.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/damaged_table_fixture.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::ReadAll;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// One header field of one file set to one value.
struct Damage {
  const char* file;  // extension
  size_t offset;
  size_t width;
  int64_t value;
  const char* finding;  // what verify reports
};

class HeaderDamageTest : public test::DamagedTableTest {
 protected:
  // Deleted records and freed blocks: free chains in both files.
  void SetUp() override { MakeTable("kt7headerdamage", true); }

  // Verify's or repair's verdict and log.
  bool Run(bool verify, std::vector<std::string>& log) {
    bool verdict = false;
    EXPECT_EQ(DamagedTableTest::Run(verify, verdict, &log), 0) << (verify ? "verify" : "repair");
    return verdict;
  }
};

bool Reports(const std::vector<std::string>& log, const std::string& finding) {
  for (const std::string& line : log)
    if (line.find(finding) != std::string::npos) return true;
  return false;
}

TEST_F(HeaderDamageTest, EveryMendableFieldDamagedOnDiskIsReportedAndRepaired) {
  // The table as made: 12 records, 4 of them deleted, in 64-byte blocks.
  const int64_t records = kRows;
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
    Restore();
    int64_t value = damage.value;
    if (damage.offset == record_size && damage.file == std::string(".dat")) {
      // One unit of 8 more than the fields take: still a size to read with.
      value = record_size_ + 8;
    }
    const std::vector<uint8_t> damaged =
        DamageFile(damage.file, damage.offset, damage.width, value);

    EXPECT_EQ(CodeOf([&] { Read(); }), MOVARI_HEADERCORRUPT);

    std::vector<std::string> log;
    EXPECT_FALSE(Run(true, log));
    EXPECT_TRUE(Reports(log, damage.finding)) << "verify did not report " << damage.finding;
    EXPECT_EQ(ReadAll(File(damage.file)), damaged) << "verify changed the file";

    log.clear();
    Run(false, log);
    EXPECT_TRUE(Reports(log, damage.finding)) << "repair did not report " << damage.finding;
    Rows stored;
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
