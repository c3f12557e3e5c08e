// The batched append of a private result table against the plain append of
// the same rows: generated rows (NULLs, ties, record IDs kept or handed out,
// digests taken before or by the append) give the same records byte for
// byte, the same indexes, and tables that save and open as any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

using test::Field;

class ResultTableAppendTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7resultappend");
    OpenDirectory();
  }
  void TearDown() override {
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    cursors_.clear();
    test::StorageFolderTest::TearDown();
  }

  // A result table as a statement makes one: temporary, private, exclusive;
  // index 0 unique on Id then RecordID, index 1 on Name (NULLs and ties).
  TDataCursor* MakeResult(const std::string& name) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursors_.push_back(cursor);
    cursor->SetTableName(name);
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.Compression = 3;
    primary.FieldCount = 2;
    primary.FieldNumbers[0] = 1;
    primary.FieldNumbers[1] = -1;
    TIndexDescriptor by_name{};
    by_name.Name.Assign("ByName");
    by_name.Compression = 3;
    by_name.FieldCount = 1;
    by_name.FieldNumbers[0] = 2;
    const std::vector<TFieldDescriptor> fields = {
        Field("Id", kFieldInteger), Field("Name", kFieldString, 12), Field("Amount", kFieldFloat)};
    const std::vector<TIndexDescriptor> indexes = {primary, by_name};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.PrivateFiles = true;
    cursor->Exclusive = true;
    cursor->ReadOnly = false;
    cursor->ResultCursor = true;
    cursor->IsQueryResult = true;
    cursor->TemporaryTable = true;
    cursor->CreateTable(params);
    cursor->Open();
    return cursor;
  }

  struct Rows {
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> compute;  // whether the append takes the digest
  };

  static Rows Generate(TDataCursor* cursor, std::mt19937& random, int count, bool keep_ids) {
    Rows rows;
    std::vector<uint32_t> ids(static_cast<size_t>(count));
    std::iota(ids.begin(), ids.end(), 1u);
    std::shuffle(ids.begin(), ids.end(), random);
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> row(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->InitNewRecord(row.data());
      const int32_t id = static_cast<int32_t>(random() % 50);  // ties
      cursor->PutField(1, row.data(), false, false, &id);
      if (random() % 4 != 0) {
        const std::string name = "n" + std::to_string(random() % 20);
        cursor->PutField(2, row.data(), false, false, name.c_str());
      }
      if (random() % 5 != 0) {
        const double amount = static_cast<double>(random() % 100000) / 100.0;
        cursor->PutField(3, row.data(), false, false, &amount);
      }
      if (keep_ids) TDataCursor::SetRecordID(row.data(), ids[static_cast<size_t>(i)]);
      const bool compute = random() % 2 == 0;
      if (!compute) cursor->ComputeRecordHash(row.data(), row.data() + kRecordHashOffset);
      rows.images.push_back(std::move(row));
      rows.compute.push_back(compute ? 1 : 0);
    }
    return rows;
  }

  static void Defer(TDataCursor* cursor) {
    std::vector<int> slots;
    for (int slot = 0; slot <= cursor->GetIndexCount(); ++slot) slots.push_back(slot);
    cursor->DeferIndexKeys(slots);
  }

  static void FillPlain(TDataCursor* cursor, Rows rows, bool keep_ids) {
    cursor->KeepRecordIDs = keep_ids;
    Defer(cursor);
    for (size_t i = 0; i < rows.images.size(); ++i) {
      cursor->AppendRecord(rows.images[i].data(), false, false, true, true, rows.compute[i] != 0);
    }
    cursor->FinishDeferredKeys();
    cursor->KeepRecordIDs = false;
  }

  // `held`: the records the table holds before, numbered 1 .. held (-1: some
  // were deleted, so the new ones' numbers are not checked).
  static void FillBatched(TDataCursor* cursor, Rows rows, bool keep_ids, std::mt19937& random,
                          int held = 0) {
    cursor->KeepRecordIDs = keep_ids;
    Defer(cursor);
    ASSERT_TRUE(cursor->CanAppendResultRows());
    for (size_t at = 0; at < rows.images.size();) {
      const size_t n = std::min<size_t>(1 + random() % 8, rows.images.size() - at);
      std::vector<uint8_t*> batch;
      bool compute[8];
      for (size_t i = 0; i < n; ++i) {
        batch.push_back(rows.images[at + i].data());
        compute[i] = rows.compute[at + i] != 0;
      }
      cursor->AppendResultRows(batch.data(), n, compute);
      for (size_t i = 0; i < n && held >= 0; ++i) {
        EXPECT_EQ(TDataCursor::GetRecordNumber(batch[i]), static_cast<int32_t>(held + at + i + 1));
      }
      at += n;
    }
    cursor->FinishDeferredKeys();
    cursor->KeepRecordIDs = false;
  }

  // The record images in the order of an index, whole (header included).
  static std::vector<std::vector<uint8_t>> Walk(TDataCursor* cursor, int slot) {
    cursor->SetActiveIndex(slot);
    cursor->SetToBegin();
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    while (cursor->GetNextRecord(record.data()) == kReadOK) images.push_back(record);
    return images;
  }

  // The batched result holds what the plain one does: `count` records, the
  // same physical count, sound indexes walking the same full records, and
  // on disk the same record bytes.
  void ExpectSameAsPlain(TDataCursor* plain, TDataCursor* batched, int count,
                         const std::string& plain_name, const std::string& batched_name) {
    EXPECT_EQ(batched->GetRecordCount(), count);
    EXPECT_EQ(batched->GetPhysicalRecordCount(), plain->GetPhysicalRecordCount());
    test::ExpectIndexesSound(batched, count);
    for (int slot = 0; slot <= 1; ++slot) {
      const auto expected = Walk(plain, slot);
      ASSERT_EQ(expected.size(), static_cast<size_t>(count)) << "index " << slot;
      EXPECT_TRUE(Walk(batched, slot) == expected) << "index " << slot;
    }
    plain->FlushBuffers(true, false, true, true, true);
    batched->FlushBuffers(true, false, true, true, true);
    EXPECT_TRUE(Bytes(batched_name + ".dat", kTableHeaderSize) ==
                Bytes(plain_name + ".dat", kTableHeaderSize));
  }

  std::vector<uint8_t> Bytes(const std::string& file, size_t from) const {
    std::ifstream in(folder_ / file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (bytes.size() <= from) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()};
  }

  std::vector<TDataCursor*> cursors_;
};

TEST_F(ResultTableAppendTest, BatchedRowsAreThePlainAppendsRecordsAndIndexes) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int table = 0;
  for (const bool keep_ids : {false, true}) {
    for (const int count : {1, 7, 8, 9, 300, 2000}) {
      SCOPED_TRACE("rows " + std::to_string(count) + (keep_ids ? ", IDs kept" : ""));
      const std::string plain_name = "p" + std::to_string(table);
      const std::string batched_name = "b" + std::to_string(table);
      ++table;
      TDataCursor* plain = MakeResult(plain_name);
      TDataCursor* batched = MakeResult(batched_name);
      const Rows rows = Generate(plain, random, count, keep_ids);
      FillPlain(plain, rows, keep_ids);
      FillBatched(batched, rows, keep_ids, random);
      ASSERT_FALSE(HasFailure());

      EXPECT_EQ(batched->GetLastRecordID(), plain->GetLastRecordID());
      ExpectSameAsPlain(plain, batched, count, plain_name, batched_name);
      ASSERT_FALSE(HasFailure());
      ASSERT_FALSE(Bytes(plain_name + ".dat", kTableHeaderSize).empty());

      // Saved, the result is a table like any other, with the same rows.
      batched->SetActiveIndex(0);
      batched->CopyTable("", "saved" + batched_name, 0, true);
      const auto kept = Walk(batched, 0);
      TDataCursor* saved = TDataCursor::Create(directory_.get());
      cursors_.push_back(saved);
      saved->SetTableName("saved" + batched_name);
      EXPECT_TRUE(saved->VerifyTable());
      saved->Open();
      const auto copied = Walk(saved, 0);
      ASSERT_EQ(copied.size(), kept.size());
      for (size_t i = 0; i < kept.size(); ++i) {
        // Record numbers and IDs are the copy's own; the columns and their
        // digest are the result's.
        EXPECT_TRUE(std::equal(copied[i].begin() + kRecordHashOffset, copied[i].end(),
                               kept[i].begin() + kRecordHashOffset))
            << "row " << i;
      }
    }
  }
}

// A statement run again empties its result and fills it anew: rounds of
// emptying and filling (or adding to what is there) with row counts below
// and above the record cache's limit give, each round, the records, indexes
// and data file bytes of a table filled row by row the same way.
TEST_F(ResultTableAppendTest, AResultEmptiedAndRefilledHoldsThePlainAppendsRecords) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TDataCursor* plain = MakeResult("plain");
  TDataCursor* batched = MakeResult("batched");
  int held = 0;
  for (int round = 0; round < 8; ++round) {
    const bool empty_first = round == 0 || random() % 4 != 0;
    const int count = static_cast<int>(random() % 3 == 0 ? random() % 9 : random() % 700);
    SCOPED_TRACE("round " + std::to_string(round) + ", rows " + std::to_string(count) +
                 (empty_first ? ", emptied first" : ", added"));
    bool deleted = false;
    if (empty_first) {
      plain->EmptyTable();
      batched->EmptyTable();
      held = 0;
    } else if (held > 0) {
      // A freed record is taken before new units at the end.
      for (int k = static_cast<int>(random() % 3); k >= 0 && held > 0; --k, --held) {
        const int at = static_cast<int>(random() % static_cast<unsigned>(held));
        for (TDataCursor* cursor : {plain, batched}) {
          std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
          cursor->SetActiveIndex(0);
          cursor->SetToBegin();
          for (int i = 0; i <= at; ++i) ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
          cursor->DeleteRecord(record.data());
        }
        deleted = true;
      }
    }
    const Rows rows = Generate(plain, random, count, false);
    FillPlain(plain, rows, false);
    FillBatched(batched, rows, false, random, deleted ? -1 : held);
    ASSERT_FALSE(HasFailure());
    held += count;
    ExpectSameAsPlain(plain, batched, held, "plain", "batched");
    ASSERT_FALSE(HasFailure());
  }
}

// A cursor the batched path must not take (a table someone else may read)
// appends row by row, with the same outcome.
TEST_F(ResultTableAppendTest, ATableThatIsNotAPrivateResultTakesThePlainAppend) {
  std::mt19937 random(7);
  TDataCursor* result = MakeResult("r");
  Defer(result);
  EXPECT_TRUE(result->CanAppendResultRows());
  result->FinishDeferredKeys();
  EXPECT_FALSE(result->CanAppendResultRows()) << "keys no longer deferred";
  result->TemporaryTable = false;
  Defer(result);
  EXPECT_FALSE(result->CanAppendResultRows()) << "not temporary";
  Rows rows = Generate(result, random, 20, false);
  std::vector<uint8_t*> batch;
  bool compute[20];
  for (size_t i = 0; i < rows.images.size(); ++i) {
    batch.push_back(rows.images[i].data());
    compute[i] = rows.compute[i] != 0;
  }
  result->AppendResultRows(batch.data(), batch.size(), compute);
  result->FinishDeferredKeys();
  result->TemporaryTable = true;
  EXPECT_EQ(result->GetRecordCount(), 20);
  test::ExpectIndexesSound(result, 20);
}

}  // namespace
}  // namespace kt7
