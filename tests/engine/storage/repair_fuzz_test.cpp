// Repair converges on randomly damaged tables: a table with plain and
// compressed memos (one in the full-text index) and a graphic field, a free
// record and free blocks, has a few bytes of its data, index or BLOB file
// changed at random (seeded). Wherever the table still opens, one repair
// leaves it verifying clean and a second repair finds nothing to fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::ReadAll;
using test::SetBlob;
using test::WriteAll;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kNotes = 3;
constexpr int kPacked = 4;
constexpr int kPicture = 5;
constexpr int kRounds = 200;

class RepairFuzzTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7repairfuzz");
    OpenDirectory();
  }

  TDataCursor* Cursor() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Fuzz");
    cursor->Exclusive = true;
    return cursor;
  }

  void CreateTable() {
    TDataCursor* cursor = Cursor();
    std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                            test::Field("Name", kFieldString, 20),
                                            test::Field("Notes", kFieldBlob, 0, kSubTypeMemo),
                                            test::Field("Packed", kFieldBlob, 0, kSubTypeMemo),
                                            test::Field("Picture", kFieldBlob, 0, kSubTypeGraphic)};
    fields[kPacked - 1].Compression = 6;
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.FieldNumbers[0] = kID;
    const std::vector<TIndexDescriptor> indexes = {primary};
    TIndexDescriptor text{};
    text.FieldNumbers[0] = kPacked;
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.TextIndex = &text;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Exclusive = false;
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= 10; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      cursor->PutField(kID, record.data(), false, false, &id);
      const std::string name = "name " + std::to_string(id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      std::string words;
      for (int i = 0; i < id * 7; ++i) words += "word" + std::to_string(i * id % 13) + " ";
      SetBlob(cursor, record, kNotes, words.substr(0, static_cast<size_t>(id) * 23));
      SetBlob(cursor, record, kPacked, words);
      SetBlob(cursor, record, kPicture, std::string(static_cast<size_t>(id) * 17, char(id)));
      cursor->AppendRecord(record.data());
    }
    // A deleted record and a rewritten memo leave free records and blocks.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    cursor->DeleteRecord(record.data());
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
    SetBlob(cursor, record, kNotes, "short");
    cursor->ModifyRecord(record.data());
    TDataCursor::Free(cursor);
  }

  // Runs a repair or verify on the closed table; the log lines between its
  // first and last go to lines.
  bool Run(bool verify, std::vector<std::string>& lines) {
    TDataCursor* cursor = Cursor();
    std::vector<std::string> log;
    cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
    bool verdict = false;
    try {
      verdict = cursor->RepairTable(verify);
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    TDataCursor::Free(cursor);
    lines.assign(log.size() > 2 ? log.begin() + 1 : log.end(),
                 log.size() > 2 ? log.end() - 1 : log.end());
    return verdict;
  }

  fs::path File(const char* extension) const { return folder_ / ("Fuzz" + std::string(extension)); }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

TEST_F(RepairFuzzTest, OneRepairMakesADamagedTableSoundAndASecondFindsNothing) {
  CreateTable();
  directory_.reset();
  const char* const extensions[] = {".dat", ".idx", ".blb"};
  std::vector<Bytes> pristine;
  for (const char* extension : extensions) pristine.push_back(ReadAll(File(extension)));
  std::mt19937 random(20261213);
  int repaired = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t f = 0; f < pristine.size(); ++f) WriteAll(File(extensions[f]), pristine[f]);
    // Mostly the BLOB file, where values are lost; the headers less often.
    const size_t which = random() % 5 < 3 ? 2 : random() % 2;
    Bytes damaged = pristine[which];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t lower = random() % 8 == 0 ? 0 : std::min<size_t>(512, damaged.size() - 1);
      const size_t at = lower + random() % (damaged.size() - lower);
      if (random() % 2 == 0) {
        damaged[at] = static_cast<uint8_t>(random());
      } else {
        damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
    }
    WriteAll(File(extensions[which]), damaged);
    OpenDirectory();
    std::vector<std::string> first;
    bool opened = true;
    try {
      Run(false, first);
    } catch (const EMOVARIEngineError&) {
      opened = false;  // a header that the table cannot be opened by
    }
    if (opened) {
      ++repaired;
      std::vector<std::string> lines;
      EXPECT_TRUE(Run(true, lines)) << "round " << round << " file " << extensions[which]
                                    << "\nrepair:" << Joined(first) << "\nverify:" << Joined(lines);
      EXPECT_TRUE(Run(false, lines)) << "round " << round << " second repair:" << Joined(lines);
    }
    directory_.reset();
  }
  EXPECT_GT(repaired, kRounds / 2);
}

}  // namespace
}  // namespace kt7
