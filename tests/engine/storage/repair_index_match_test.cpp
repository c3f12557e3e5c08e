// Whether a repair's index check finds exactly the records whose stored keys
// no longer match their index entries: generated tables (seeded) over text
// keys case-insensitive and collated, descending, compound and unique keys,
// built by inserts, then records changed under their indexes with valid
// checksums. A change that moves a key (one record's key field, or two
// records trading different values) must be found; one that leaves every key
// in place (a field no index holds, or two records trading equal values) must
// not. A repair then leaves the table verifying clean with every row.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Field;

unsigned Seed() {
  return testsupport::SeedFromEnvironment("KT7_REPAIR_INDEX_MATCH_SEED", 20261215u);
}

TIndexDescriptor Index(std::string_view name, std::vector<int16_t> fields, bool unique,
                       std::vector<int16_t> descending = {}, bool case_insensitive = false) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.Unique = unique ? 1 : 0;
  d.CaseInsensitive = case_insensitive ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = fields[i];
    for (const int16_t f : descending)
      if (f == fields[i]) d.FieldDescending[i] = 1;
  }
  return d;
}

// Fields: 1 Code (integer, unique), 2 Name (string 14), 3 Day (date), 4 Note
// (string 10, in no index).
constexpr int kCode = 1;
constexpr int kName = 2;
constexpr int kDay = 3;
constexpr int kNote = 4;

class RepairIndexMatchTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7repairmatch");
    OpenDirectory();
  }
  void TearDown() override {
    TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  void Create(LocaleID locale, int rows, std::mt19937& rng) {
    const std::vector<TFieldDescriptor> fields = {
        Field("Code", kFieldInteger), Field("Name", kFieldString, 14), Field("Day", kFieldDate),
        Field("Note", kFieldString, 10)};
    const std::vector<TIndexDescriptor> indexes = {
        Index("", {kCode}, true),
        Index("ByNameCI", {kName}, false, {}, true),
        Index("ByDayDesc", {kDay, kName}, false, {kDay}),
        Index("ByDayCode", {kDay, kCode}, true, {kCode}),
    };
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.Locale = locale;
    params.IndexPageSize = 1024;  // several levels
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("Rows");
    cursor_->Exclusive = true;
    cursor_->CreateTable(params);
    cursor_->OpenInPhysicalOrder = true;
    cursor_->Open();
    static const char* const kNames[] = {"adams", "Adams", "baker", "Zeta", "\xC4rger", "o"};
    std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
    for (int i = 0; i < rows; ++i) {
      cursor_->InitNewRecord(record.data());
      const int32_t code = i * 3 + 1;
      const std::string name = std::string(kNames[rng() % std::size(kNames)]) +
                               (rng() % 2 == 0 ? std::to_string(rng() % 20) : "");
      const int32_t day = 730000 + static_cast<int32_t>(rng() % 60);
      cursor_->PutField(kCode, record.data(), false, false, &code);
      cursor_->PutField(kName, record.data(), false, false, name.c_str());
      cursor_->PutField(kDay, record.data(), false, false, &day);
      cursor_->PutField(kNote, record.data(), false, false, "n");
      cursor_->AppendRecord(record.data(), false);
    }
    cursor_->Close();
  }

  // Changes record n's stored bytes behind its indexes, with a valid checksum.
  void Patch(int32_t n, const std::function<void(uint8_t*)>& patch) {
    TDataTable& table = *cursor_->Table();
    TRecord* buffer = nullptr;
    ASSERT_TRUE(table.GetRecordBuffer(nullptr, n, false, 0, buffer));
    uint8_t* data = buffer->Data();
    patch(data);
    uint8_t digest[kRecordHashSize];
    cursor_->ComputeRecordHash(data, digest);
    TDataCursor::SetRecordHash(digest, data);
    buffer->SetDirty(true);
    table.ReleaseRecordBuffer(buffer);
  }

  std::vector<uint8_t> FieldBytes(int32_t n, int field) {
    TDataTable& table = *cursor_->Table();
    TRecord* buffer = nullptr;
    EXPECT_TRUE(table.GetRecordBuffer(nullptr, n, false, 0, buffer));
    const TFieldDescriptor& f = table.DataFile().Image().Fields()[static_cast<size_t>(field - 1)];
    const uint8_t* at = buffer->Data() + f.Offset;
    std::vector<uint8_t> bytes(at, at + 1 + f.DataSize);
    table.ReleaseRecordBuffer(buffer);
    return bytes;
  }
  void PutFieldBytes(int32_t n, int field, const std::vector<uint8_t>& bytes) {
    const TFieldDescriptor& f =
        cursor_->Table()->DataFile().Image().Fields()[static_cast<size_t>(field - 1)];
    Patch(n, [&](uint8_t* data) { std::copy(bytes.begin(), bytes.end(), data + f.Offset); });
  }

  // Plants one change on the open table; true when it moves a key.
  bool Plant(int kind, int rows, std::mt19937& rng) {
    const int32_t a = static_cast<int32_t>(rng() % rows) + 1;
    int32_t b = static_cast<int32_t>(rng() % rows) + 1;
    if (b == a) b = a % rows + 1;
    switch (kind) {
      case 0:  // a field no index holds
        Patch(a, [&](uint8_t* data) { cursor_->PutField(kNote, data, false, false, "changed"); });
        return false;
      case 1: {  // one record's name takes a value no record has
        const std::string name = "q" + std::to_string(rng() % 1000);
        Patch(a,
              [&](uint8_t* data) { cursor_->PutField(kName, data, false, false, name.c_str()); });
        return true;
      }
      default: {  // two records trade their days
        const std::vector<uint8_t> day_a = FieldBytes(a, kDay);
        const std::vector<uint8_t> day_b = FieldBytes(b, kDay);
        PutFieldBytes(a, kDay, day_b);
        PutFieldBytes(b, kDay, day_a);
        return day_a != day_b;
      }
    }
  }

  bool Repair(bool verify, std::vector<std::string>& log) {
    log.clear();
    cursor_->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
    const bool verdict = cursor_->RepairTable(verify);
    cursor_->SetLogCallback(nullptr);
    return verdict;
  }

  TDataCursor* cursor_ = nullptr;
};

bool Mentions(const std::vector<std::string>& log, std::string_view text) {
  for (const std::string& line : log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(RepairIndexMatchTest, TheCheckFindsExactlyTheKeysThatMoved) {
  const unsigned seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KT7_REPAIR_INDEX_MATCH_SEED)");
  std::mt19937 rng(seed);
  constexpr int kRows = 600;
  // The first locale compares bytes, the second collates text.
  for (const LocaleID locale : {kAnsiLocale, kGermanLocale}) {
    Create(locale, kRows, rng);
    std::vector<std::string> log;
    ASSERT_TRUE(Repair(true, log)) << "a table built by inserts verifies clean";
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("locale " + std::to_string(locale) + " round " + std::to_string(round));
      cursor_->Open();
      const bool moved = Plant(round % 3, kRows, rng);
      cursor_->Close();
      const bool verdict = Repair(true, log);
      EXPECT_EQ(verdict, !moved);
      EXPECT_EQ(Mentions(log, "Indexes do not match record data"), moved);
      if (!moved) continue;
      Repair(false, log);
      EXPECT_TRUE(Mentions(log, "Invalid indexes fixed"));
      ASSERT_TRUE(Repair(true, log)) << "the repaired table verifies clean";
      cursor_->Open();
      EXPECT_EQ(cursor_->GetRecordCount(), kRows);
      cursor_->Close();
    }
    cursor_->DeleteTable();
    TDataCursor::Free(std::exchange(cursor_, nullptr));
  }
}

}  // namespace
}  // namespace kt7
