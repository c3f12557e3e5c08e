// A cursor in file order with an active filter that deletes records as it
// steps, the way a DELETE walks its target: every passing record is met once,
// and the visible count and bitmap the cursor keeps as it meets the deleted
// records are what combining the filters afresh gives, whichever went.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/access/core/data_directory.h"
#include "engine/storage/cursor_filter_core.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

using test::Field;

// Passes records whose ID (field 1) is a multiple of three.
class ThirdsFilter final : public TFilterBitmapSource {
 public:
  TRecordsBitmap bitmap;

  bool IsActive() const override { return true; }
  bool IsCallbackFilter() const override { return false; }
  TRecordsBitmap& RecordBitmap() override { return bitmap; }
  bool RetestRecord(int32_t record, const uint8_t* image) override {
    if (bitmap.Size() < record) bitmap.SetSize(record);
    const bool pass = ReadLE<int32_t>(image + 26) % 3 == 0;
    if (pass) {
      bitmap.SetBit(record);
    } else {
      bitmap.ClearBit(record);
    }
    return pass;
  }
};

class FilteredDeleteScanTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7filtereddelete");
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

  TDataCursor* Open() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("T");
    cursor->OpenInPhysicalOrder = true;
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
};

TEST_F(FilteredDeleteScanTest, DeletingWhileSteppingKeepsCountAndBitmapExact) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int32_t> live;  // passing IDs the earlier rounds kept
  for (int round = 0; round < 6; ++round) {
    TDataCursor* cursor = Open();
    const int32_t first = round * 1000 + 1;
    const int32_t rows = 40 + static_cast<int32_t>(random() % 200);
    for (int32_t id = first; id < first + rows; ++id) Append(cursor, id);
    ThirdsFilter filter;
    cursor->FilterState().Filters.push_back(&filter);
    // The filter's bits as a populate pass would leave them.
    filter.bitmap.SetSize(cursor->GetPhysicalRecordCount());
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (ReadLE<int32_t>(record.data() + 26) % 3 == 0)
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
      if (id % 3 == 0) live.push_back(id);
    std::sort(live.begin(), live.end());
    for (int32_t id : live)
      if (id % 3 == 0) passing.push_back(id);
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
