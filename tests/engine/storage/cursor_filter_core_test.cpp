// The cursor's visibility core: the filtered flag, deleted records (on the
// free chain or kept off it) never visible in either order, the combination
// of an active filter's bitmap (and a key range's) into what navigation and
// the record count see, and the upkeep when a record is appended.
#include "engine/storage/cursor_filter_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/key_search.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::Field;

// Passes records whose ID (field 1) is even.
class EvenIDFilter final : public TFilterBitmapSource {
 public:
  bool active = true;
  TRecordsBitmap bitmap;
  int retests = 0;

  bool IsActive() const override { return active; }
  bool IsCallbackFilter() const override { return false; }
  TRecordsBitmap& RecordBitmap() override { return bitmap; }
  bool RetestRecord(int32_t record, const uint8_t* image) override {
    ++retests;
    if (bitmap.Size() < record) bitmap.SetSize(record);
    const bool pass = ReadLE<int32_t>(image + 26) % 2 == 0;
    if (pass) {
      bitmap.SetBit(record);
    } else {
      bitmap.ClearBit(record);
    }
    return pass;
  }
};

class CursorFilterCoreTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7filtercore");
    engine_.TableReadLockRetryCount = 20;
    engine_.TableWriteLockRetryCount = 20;
    OpenDirectory();

    TDataCursor* creator = TDataCursor::Create(directory_.get());
    creator->SetTableName("T");
    creator->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Name", kFieldString, 10)};
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.FieldNumbers[0] = 1;
    const std::vector<TIndexDescriptor> indexes = {primary};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    creator->CreateTable(params);
    TDataCursor::Free(creator);
  }

  TDataCursor* Open(bool physical) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("T");
    cursor->OpenInPhysicalOrder = physical;
    cursor->Open();
    return cursor;
  }

  static void Append(TDataCursor* cursor, int32_t id) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->PutField(2, record.data(), false, false, "n");
    cursor->AppendRecord(record.data());
  }

  static std::vector<int32_t> ScanIds(TDataCursor* cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
      ids.push_back(ReadLE<int32_t>(record.data() + 26));
    return ids;
  }

  // Frees record slots the way a delete leaves them (their keys stay in the
  // index, as a stale page would show them); kept slots stay off the chain.
  static void FreeRecords(TDataCursor* cursor, std::vector<int32_t> records, bool keep = false) {
    cursor->WriteLockTable();
    cursor->KeepDeletedRecords = keep;
    for (int32_t n : records) {
      TRecord* buffer = nullptr;
      ASSERT_TRUE(cursor->GetRecordBuffer(n, false, 0, buffer));
      cursor->FreeRecord(buffer);
      cursor->ReleaseRecordBuffer(buffer);
      cursor->DecrementTableRecordCount();
    }
    cursor->KeepDeletedRecords = false;
    cursor->FlushBuffers(false, false, false, false, true);
    cursor->WriteUnlockTable();
  }
};

TEST_F(CursorFilterCoreTest, PhysicalOrderIsAlwaysFiltered) {
  TDataCursor* cursor = Open(false);
  EXPECT_FALSE(cursor->Filtered());
  cursor->SetActiveIndex(kPhysicalOrder);
  EXPECT_TRUE(cursor->Filtered());
  cursor->SetActiveIndex(0);
  EXPECT_FALSE(cursor->Filtered());
  EXPECT_TRUE(Open(true)->Filtered());
}

TEST_F(CursorFilterCoreTest, DeletedRecordsAreNeverVisible) {
  TDataCursor* writer = Open(false);
  for (int32_t id = 1; id <= 7; ++id) Append(writer, id);
  FreeRecords(writer, {2, 5});
  FreeRecords(writer, {4}, true);  // deleted, but not on the free chain

  TDataCursor* physical = Open(true);
  EXPECT_EQ(physical->GetRecordCount(), 4);
  // The chain's records are out of the bitmap at once.
  EXPECT_FALSE(physical->FilterState().VisibleBitmap.GetBit(2));
  EXPECT_FALSE(physical->FilterState().VisibleBitmap.GetBit(5));
  EXPECT_EQ(ScanIds(physical), (std::vector<int32_t>{1, 3, 6, 7}));
  ASSERT_TRUE(physical->SetToRecordNumber(2));
  EXPECT_EQ(physical->GetPhysicalRecordNumber(), 3);
  physical->SetToEnd();
  std::vector<uint8_t> record(static_cast<size_t>(physical->GetRecordSize()));
  ASSERT_EQ(physical->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(ReadLE<int32_t>(record.data() + 26), 7);
  std::vector<uint8_t> deleted(record.size());
  SetRecordStatus(deleted.data(), kRecordDeleted);
  EXPECT_FALSE(physical->IsRecordVisible(5, deleted.data()));

  // The index still holds their keys; the reader skips the records.
  EXPECT_EQ(ScanIds(Open(false)), (std::vector<int32_t>{1, 3, 6, 7}));

  // An append takes the head of the free chain (the slot freed last) and
  // becomes visible there.
  Append(physical, 8);
  EXPECT_EQ(physical->GetRecordCount(), 5);
  EXPECT_EQ(physical->GetPhysicalRecordNumber(), 5);
  EXPECT_EQ(ScanIds(physical), (std::vector<int32_t>{1, 3, 8, 6, 7}));
}

class CursorFilterOrderTest : public CursorFilterCoreTest,
                              public ::testing::WithParamInterface<bool> {};

// An active filter's bitmap decides what the cursor shows and counts.
TEST_P(CursorFilterOrderTest, AnActiveFilterLimitsNavigationAndCount) {
  TDataCursor* cursor = Open(GetParam());
  for (int32_t id = 1; id <= 9; ++id) Append(cursor, id);
  EvenIDFilter filter;
  filter.bitmap.SetSize(9);
  for (int32_t r : {2, 4, 6, 8}) filter.bitmap.SetBit(r);
  cursor->FilterState().Filters.push_back(&filter);
  cursor->UpdateFilteredFlag();
  EXPECT_TRUE(cursor->Filtered());
  cursor->RefreshRangeAndFilter();
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{2, 4, 6, 8}));

  // Appends are tested once: a passing record joins, a failing one does not.
  Append(cursor, 10);
  Append(cursor, 11);
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{2, 4, 6, 8, 10}));

  filter.active = false;
  cursor->UpdateFilteredFlag();
  cursor->RefreshRangeAndFilter();
  EXPECT_EQ(cursor->GetRecordCount(), 11);
  cursor->FilterState().Filters.clear();
}

INSTANTIATE_TEST_SUITE_P(Orders, CursorFilterOrderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Physical" : "Primary"; });

// A key range and a filter together: only records in both are visible.
TEST_F(CursorFilterCoreTest, ARangeAndAFilterCombine) {
  TDataCursor* cursor = Open(false);
  for (int32_t id = 1; id <= 12; ++id) Append(cursor, id);
  std::vector<uint8_t> low(static_cast<size_t>(cursor->GetRecordSize()));
  std::vector<uint8_t> high(low.size());
  int32_t from = 3;
  int32_t to = 9;
  cursor->PutField(1, low.data(), false, false, &from);
  cursor->PutField(1, high.data(), false, false, &to);
  SetRange(cursor->Tree(), cursor->NavState(), *cursor, false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(cursor->GetRecordCount(), 7);
  EXPECT_FALSE(cursor->Filtered());
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9}));
  std::vector<uint8_t> outside(low.size());
  const int32_t eleven = 11;
  cursor->PutField(1, outside.data(), false, false, &eleven);
  EXPECT_FALSE(cursor->IsRecordVisible(11, outside.data()));
  EXPECT_TRUE(cursor->IsRecordVisible(3, low.data()));

  EvenIDFilter filter;
  filter.bitmap.SetSize(12);
  for (int32_t r = 2; r <= 12; r += 2) filter.bitmap.SetBit(r);
  cursor->FilterState().Filters.push_back(&filter);
  cursor->UpdateFilteredFlag();
  cursor->RefreshRangeAndFilter();
  EXPECT_EQ(cursor->FilterState().RangeBitmap.CountSetBits(), 7);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(ScanIds(cursor), (std::vector<int32_t>{4, 6, 8}));
  cursor->FilterState().Filters.clear();
}

// A cursor in file order that deletes passing records as it steps, the way a
// DELETE walks its target: every passing record is met once, and the visible
// count and bitmap it keeps as it meets the deleted records are what
// combining the filters afresh gives, whichever went.
TEST_F(CursorFilterCoreTest, DeletingWhileSteppingInFileOrderKeepsCountAndBitmapExact) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int32_t> live;  // passing IDs the earlier rounds kept
  for (int round = 0; round < 6; ++round) {
    TDataCursor* cursor = Open(true);
    const int32_t first = round * 1000 + 1;
    const int32_t rows = 40 + static_cast<int32_t>(random() % 200);
    for (int32_t id = first; id < first + rows; ++id) Append(cursor, id);
    EvenIDFilter filter;
    cursor->FilterState().Filters.push_back(&filter);
    // The filter's bits as a populate pass would leave them.
    filter.bitmap.SetSize(cursor->GetPhysicalRecordCount());
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (ReadLE<int32_t>(record.data() + 26) % 2 == 0)
        filter.bitmap.SetBit(cursor->GetPhysicalRecordNumber());
    }
    cursor->UpdateFilteredFlag();
    cursor->RefreshRangeAndFilter();

    // Each passing record is met once; about half of them are deleted, in
    // runs and alone, the last one or not.
    const int percent = static_cast<int>(random() % 101);
    std::vector<int32_t> met;
    std::vector<int32_t> kept;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      const int32_t id = ReadLE<int32_t>(record.data() + 26);
      met.push_back(id);
      if (static_cast<int>(random() % 100) < percent) {
        cursor->DeleteRecord(record.data(), false);
      } else {
        kept.push_back(id);
      }
    }
    std::vector<int32_t> passing;
    for (int32_t id = first; id < first + rows; ++id)
      if (id % 2 == 0) live.push_back(id);
    std::sort(live.begin(), live.end());
    for (int32_t id : live)
      if (id % 2 == 0) passing.push_back(id);
    // Earlier rounds' freed slots take some of the rows: file order is not
    // ID order.
    std::sort(met.begin(), met.end());
    EXPECT_EQ(met, passing) << "round " << round;
    live = kept;

    const int32_t count = cursor->GetRecordCount();
    std::vector<bool> visible;
    for (int32_t r = 1; r <= cursor->GetPhysicalRecordCount(); ++r)
      visible.push_back(cursor->FilterState().VisibleBitmap.GetBit(r));
    cursor->CombineFilterBitmaps();
    EXPECT_EQ(cursor->GetRecordCount(), count) << "round " << round;
    for (int32_t r = 1; r <= cursor->GetPhysicalRecordCount(); ++r) {
      ASSERT_EQ(visible[static_cast<size_t>(r - 1)], cursor->FilterState().VisibleBitmap.GetBit(r))
          << "round " << round << ", record " << r;
    }
    // A second walk meets every deleted record: the count is exact then.
    EXPECT_EQ(ScanIds(cursor), kept) << "round " << round;
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(kept.size())) << "round " << round;
    cursor->CombineFilterBitmaps();
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(kept.size())) << "round " << round;
    cursor->FilterState().Filters.clear();
    TDataCursor::Free(cursor);
  }
}

}  // namespace
}  // namespace kt7
