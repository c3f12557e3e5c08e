// Damage that a repair must mend without giving up rows or memos the files
// still hold: a declared field size beyond its cap where the stored layout is
// sound, zero bytes appended to the data file, a field name's length byte, a
// full-text definition naming a field it cannot index, the word-index flag on
// a B-tree slot; and a BLOB chain pointer far past the file, which verify must
// get through as quickly as through the undamaged table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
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
using test::WriteAll;

constexpr size_t kNameDesc = kTableHeaderSize + kFieldDescriptorSize;  // field 2
constexpr size_t kIndexDescs = kTableHeaderSize;

struct Damage {
  const char* what;
  const char* file;
  size_t offset;
  size_t width;
  int64_t value;
};

class RepairKeepsRowsTest : public test::DamagedTableTest {
 protected:
  bool Repair(std::vector<std::string>& log) {
    bool verdict = false;
    EXPECT_EQ(Run(false, verdict, &log), 0) << Joined(log);
    return verdict;
  }
  static std::string Joined(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& line : log) text += "\n  " + line;
    return text;
  }
  // After a repair: every row as made, and verify finds nothing.
  void ExpectWhole(const std::vector<std::string>& repair_log) {
    Rows rows;
    ASSERT_EQ(CodeOf([&] { rows = Read(); }), 0) << Joined(repair_log);
    EXPECT_EQ(rows, expected_) << Joined(repair_log);
    bool verdict = false;
    std::vector<std::string> log;
    EXPECT_EQ(Run(true, verdict, &log), 0);
    EXPECT_TRUE(verdict) << Joined(log);
  }
};

TEST_F(RepairKeepsRowsTest, HeaderDamageIsMendedWithEveryRowAndMemo) {
  const size_t size = kNameDesc + offsetof(TFieldDescriptor, Size);
  const size_t name_length = kNameDesc + offsetof(TFieldDescriptor, Name);
  const size_t text_field = kIndexDescs + 768 * kTextIndexSlot + 259;
  const size_t text_flag = 515;
  const Damage kCases[] = {
      {"Name declared 600", ".dat", size, 2, 600},
      {"Name declared 513", ".dat", size, 2, 513},
      {"Name declared 4000", ".dat", size, 2, 4000},
      {"Name declared 65535", ".dat", size, 2, 65535},
      {"Name declared 21", ".dat", size, 2, 21},
      {"Name declared 0", ".dat", size, 2, 0},
      {"Name length byte 61", ".dat", name_length, 1, 61},
      {"Name length byte 255", ".dat", name_length, 1, 255},
      {"Name length byte 10", ".dat", name_length, 1, 10},
      {"full-text key field the integer ID", ".idx", text_field, 2, 1},
      {"full-text key field RecordID", ".idx", text_field, 2, -1},
      {"word-index flag on the primary index", ".idx", kIndexDescs + text_flag, 1, 1},
      {"word-index flag on ByName", ".idx", kIndexDescs + 768 + text_flag, 1, 1},
  };
  for (const bool delete_some : {false, true}) {
    MakeTable(delete_some ? "kt7keepsdel" : "kt7keeps", delete_some);
    for (const Damage& damage : kCases) {
      SCOPED_TRACE(std::string(damage.what) + (delete_some ? ", rows deleted" : ""));
      Restore();
      directory_.reset();
      DamageFile(damage.file, damage.offset, damage.width, damage.value);
      OpenDirectory();
      std::vector<std::string> log;
      EXPECT_FALSE(Repair(log));
      for (const std::string& line : log)
        EXPECT_EQ(line.find('\0'), std::string::npos) << "a log line holds a zero byte";
      ExpectWhole(log);
      if (HasFailure()) return;
    }
    directory_.reset();
    expected_.clear();
  }
}

// Fields no verify step names, each derived from the rest of the files: the
// BLOB block size from the BLOB file and the blocks the records name, a memo's
// compression level from its stored values, the field count from the
// descriptors. After the repair a new row with a memo goes in and reads back.
TEST_F(RepairKeepsRowsTest, FieldsNoStepNamesAreDerivedFromTheFiles) {
  const size_t block_size = offsetof(TDataFileHeader, BlobBlockSize);
  const size_t field_count = offsetof(TDataFileHeader, FieldCount);
  const size_t level = kTableHeaderSize + 2 * kFieldDescriptorSize +
                       offsetof(TFieldDescriptor, Compression);  // the memo, field 3
  const Damage kCases[] = {
      {"BLOB block size 128", ".dat", block_size, 4, 128},
      {"BLOB block size 65", ".dat", block_size, 4, 65},
      {"BLOB block size 65536", ".dat", block_size, 4, 65536},
      {"compression level 10", ".dat", level, 1, 10},
      {"compression level 255", ".dat", level, 1, 255},
      {"compression level 6", ".dat", level, 1, 6},
      {"field count 1", ".dat", field_count, 2, 1},
      {"field count 2", ".dat", field_count, 2, 2},
      {"field count 4", ".dat", field_count, 2, 4},
  };
  for (const bool delete_some : {false, true}) {
    MakeTable(delete_some ? "kt7derivedel" : "kt7derive", delete_some);
    for (const Damage& damage : kCases) {
      SCOPED_TRACE(std::string(damage.what) + (delete_some ? ", rows deleted" : ""));
      Restore();
      directory_.reset();
      DamageFile(damage.file, damage.offset, damage.width, damage.value);
      OpenDirectory();
      std::vector<std::string> log;
      EXPECT_FALSE(Repair(log));
      ExpectWhole(log);

      TDataCursor* cursor = Cursor();
      cursor->Open();
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      const int32_t id = 100;
      EXPECT_EQ(CodeOf([&] {
                  test::PutMemoRow(cursor, record, id, {"New", "a memo after the repair"});
                }),
                0);
      TDataCursor::Free(cursor);
      expected_[id] = {"New", "a memo after the repair"};
      Rows rows;
      EXPECT_EQ(CodeOf([&] { rows = Read(); }), 0);
      EXPECT_EQ(rows, expected_);
      expected_.erase(id);
      if (HasFailure()) return;
    }
    directory_.reset();
    expected_.clear();
  }
}

// Damage no reading of the files can mend without losing what they hold: the
// repair says so, line by line, fails, and leaves every byte as it was.
TEST_F(RepairKeepsRowsTest, WhatCannotBeMendedIsLeftAsItWas) {
  const size_t memo_type =
      kTableHeaderSize + 2 * kFieldDescriptorSize + offsetof(TFieldDescriptor, DataType);
  const size_t name_type = kNameDesc + offsetof(TFieldDescriptor, DataType);
  const Damage kCases[] = {
      {"the memo's type a string", ".dat", memo_type, 1, kFieldString},
      {"the name's type an integer", ".dat", name_type, 1, kFieldInteger},
      {"a locale the engine lacks", ".dat", offsetof(TDataFileHeader, Locale), 4, 1},
  };
  MakeTable("kt7unmendable", true);
  for (const Damage& damage : kCases) {
    SCOPED_TRACE(damage.what);
    Restore();
    directory_.reset();
    DamageFile(damage.file, damage.offset, damage.width, damage.value);
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* extension : {".dat", ".idx", ".blb"})
      before[extension] = ReadAll(File(extension));
    OpenDirectory();
    std::vector<std::string> log;
    bool verdict = true;
    EXPECT_EQ(Run(false, verdict, &log), MOVARI_HEADERCORRUPT) << Joined(log);
    bool cannot = false;
    for (const std::string& line : log) {
      EXPECT_EQ(line.find(", error fixed"), std::string::npos) << line;
      cannot = cannot || line.ends_with(", error cannot be fixed");
    }
    EXPECT_TRUE(cannot) << Joined(log);
    for (const auto& [extension, bytes] : before)
      EXPECT_EQ(ReadAll(File(extension)), bytes) << extension << " changed";
  }
}

TEST_F(RepairKeepsRowsTest, ANameLengthByteIsMendedToTheNameAndSaysSo) {
  MakeTable("kt7keepsname", false);
  for (const int length : {61, 255}) {
    SCOPED_TRACE(length);
    Restore();
    directory_.reset();
    DamageFile(".dat", kNameDesc + offsetof(TFieldDescriptor, Name), 1, length);
    OpenDirectory();
    std::vector<std::string> log;
    Repair(log);
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "Invalid field name (too long) for field Name in table header, error fixed"),
        log.end())
        << Joined(log);
    TDataCursor* cursor = Cursor();
    cursor->Open();
    EXPECT_EQ(cursor->GetFieldDesc(kName).Name.View(), "Name");
    TDataCursor::Free(cursor);
  }
}

TEST_F(RepairKeepsRowsTest, BytesAppendedToTheDataFileAreCutNotKeptAsARow) {
  for (const bool delete_some : {false, true}) {
    SCOPED_TRACE(delete_some ? "rows deleted" : "no row deleted");
    MakeTable(delete_some ? "kt7tail" : "kt7taildel", delete_some);
    for (const size_t appended : {size_t{100}, size_t{64}, size_t{7}, size_t{640}}) {
      SCOPED_TRACE(appended);
      Restore();
      directory_.reset();
      std::vector<uint8_t> bytes = pristine_[".dat"];
      bytes.resize(bytes.size() + appended, 0);
      WriteAll(File(".dat"), bytes);
      OpenDirectory();
      std::vector<std::string> log;
      Repair(log);
      EXPECT_EQ(ReadAll(File(".dat")).size(), pristine_[".dat"].size()) << Joined(log);
      ExpectWhole(log);
      if (HasFailure()) return;
    }
    directory_.reset();
    expected_.clear();
  }
}

TEST_F(RepairKeepsRowsTest, VerifyOfAFarBlobPointerTakesNoLongerThanOfTheUndamagedTable) {
  MakeTable("kt7farblob", true);
  const auto timed_verify = [&](bool& verdict) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(true, verdict), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Restore();
  bool verdict = false;
  double undamaged = 1e9;
  for (int i = 0; i < 3; ++i) undamaged = std::min(undamaged, timed_verify(verdict));
  EXPECT_TRUE(verdict);
  const int64_t blocks = (static_cast<int64_t>(pristine_[".blb"].size()) - kBlobDataOffset) / 64;
  for (const int64_t far : {int64_t{2147483647}, int64_t{1} << 28, int64_t{1} << 24}) {
    for (const auto& [offset, what] :
         {std::pair{BlobBlockOffset(1, 64) + 4, "block 1 next"},
          std::pair{BlobBlockOffset(static_cast<uint32_t>(blocks), 64) + 4, "last block next"},
          std::pair{int64_t{29}, "next block number"}, std::pair{int64_t{25}, "free head"}}) {
      SCOPED_TRACE(std::string(what) + " = " + std::to_string(far));
      directory_.reset();
      for (const auto& [extension, bytes] : pristine_) WriteAll(File(extension), bytes);
      DamageFile(".blb", static_cast<size_t>(offset), 4, far);
      OpenDirectory();
      double seconds = timed_verify(verdict);
      EXPECT_FALSE(verdict);
      // A walk that runs away is slow every time; one caught by a busy
      // machine is not: a slow first run is timed twice more.
      for (int again = 0; again < 2 && seconds > 10 * undamaged + 0.2; ++again) {
        bool ignored = false;
        seconds = std::min(seconds, timed_verify(ignored));
      }
      EXPECT_LE(seconds, 10 * undamaged + 0.2) << "undamaged: " << undamaged << " s";
    }
  }
}

}  // namespace
}  // namespace kt7
