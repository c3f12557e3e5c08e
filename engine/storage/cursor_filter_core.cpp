// The cursor's visibility core: the filtered flag, the combination of the
// active filters' bitmaps (and the range's) into the visible-record bitmap,
// the range bitmap, the visibility test of one record while the cursor
// settles, and the upkeep of the bitmaps when one record is written or
// deleted. With no active filter, physical order sees every live record.
//
// A deleted record (status 1) is never visible. The bitmap of a cursor
// without active filters leaves out the records on the table's free chain
// (read once per combination, so the visible count and the bitmap agree);
// deleted records kept off the chain are left out when the cursor meets
// them.
//
// A written or deleted record also takes its place in, or leaves, the key
// list of a small filtered result (cursor_filters.cpp).
//
// Relies on: the filters' own bitmaps (TFilterBitmapSource), the index walker
// for range scans, the table's record cache for the free chain.
// Must never: count a record as visible that the bitmap does not hold, or
// re-evaluate a filter for a record whose bit is already known.
#include <algorithm>

#include "engine/storage/data_cursor.h"

namespace kt7 {
namespace {

constexpr int kStaleRetries = 8;

}  // namespace

void TDataCursor::UpdateFilteredFlag() {
  filter_.Filtered = IsPhysicalOrder() || filter_.HasActiveFilter();
  nav_.visible = !IsPhysicalOrder() && filter_.HasActiveFilter() ? &filter_.VisibleBitmap : nullptr;
}

bool TDataCursor::HasActiveCallbackFilter() const {
  return std::any_of(
      filter_.Filters.begin(), filter_.Filters.end(),
      [](const TFilterBitmapSource* f) { return f->IsActive() && f->IsCallbackFilter(); });
}

void TDataCursor::BuildRangeBitmap() {
  if (!nav_.range.active || IsPhysicalOrder() || tree_ == nullptr) {
    filter_.RangeBitmap.SetSize(0);
    return;
  }
  filter_.RangeBitmap.SetSize(GetPhysicalRecordCount());
  filter_.RangeBitmap.ClearAll();
  tree_->ScanRangeIntoBitmap(nav_, filter_.RangeBitmap);
}

// Clears the bits of the records on the free chain. The walk ends at the
// chain's end, at a link that is not a deleted record, or after as many
// steps as the file has records (a damaged chain must not loop).
void TDataCursor::ExcludeDeletedRecords(TRecordsBitmap& bitmap) {
  const int32_t physical = GetPhysicalRecordCount();
  if (physical - GetTableRecordCount() <= 0) return;
  int32_t record = table_->DataFile().Image().Header().FreeRecordHead;
  for (int32_t steps = 0; record > 0 && record <= physical && steps < physical; ++steps) {
    bitmap.ClearBit(record);
    TRecord* buffer = nullptr;
    int tries = 0;
    while (!GetRecordBuffer(record, false, 0, buffer)) {
      // Another process changed the table: the rest is found when the
      // cursor meets those records.
      if (++tries > kStaleRetries) return;
    }
    const uint8_t* data = buffer->Data();
    const int32_t next = IsDeletedRecord(data) ? GetNextFreeRecord(data) : 0;
    ReleaseRecordBuffer(buffer);
    record = next;
  }
}

void TDataCursor::CombineFilterBitmaps() {
  if (!filter_.Filtered || table_ == nullptr) return;
  TRecordsBitmap& visible = filter_.VisibleBitmap;
  const int32_t records = GetTableRecordCount();
  const int32_t physical = GetPhysicalRecordCount();
  nav_.position.ordinal = IsPhysicalOrder() ? 0 : nav_.position.ordinal;
  int32_t count = 0;
  if (records <= 0) {
    visible.SetSize(physical);
    visible.ClearAll();
  } else {
    // The last bitmap combined is counted in the same pass over the words.
    TFilterBitmapSource* last = nullptr;
    for (TFilterBitmapSource* f : filter_.Filters)
      if (f->IsActive()) last = f;
    bool any = false;
    bool counted = false;
    auto combine = [&](const TRecordsBitmap& bits, bool is_last) {
      if (any) {
        if (is_last) {
          count = visible.AndWithAndCount(bits);
          counted = true;
        } else {
          visible.AndWith(bits);
        }
      } else if (is_last && bits.Size() == physical) {
        count = visible.CopyFromAndCount(bits);
        counted = true;
      } else {
        visible.CopyFrom(bits);
        visible.SetSize(physical);
      }
      any = true;
    };
    const bool range = nav_.range.active && !IsPhysicalOrder();
    if (range) combine(filter_.RangeBitmap, last == nullptr);
    for (TFilterBitmapSource* f : filter_.Filters)
      if (f->IsActive()) combine(f->RecordBitmap(), f == last);
    if (any) {
      if (!counted) count = visible.CountSetBits();
      if (range) count = std::min(count, records);
    } else {
      visible.SetSize(physical);
      visible.SetAll();
      ExcludeDeletedRecords(visible);
      count = records;
    }
  }
  filter_.VisibleCount = count;
  nav_.visible_count = count;
}

bool TDataCursor::IsRecordVisible(int32_t record, const uint8_t* image) {
  if (GetTableRecordCount() <= 0 || image == nullptr || record <= 0) return false;
  const bool range = nav_.range.active && !IsPhysicalOrder();
  if (IsDeletedRecord(image)) {
    if (filter_.Filtered) {
      if (range) filter_.RangeBitmap.ClearBit(record);
      for (TFilterBitmapSource* f : filter_.Filters)
        if (f->IsActive()) f->RecordBitmap().ClearBit(record);
      // In file order the visible bitmap is the filters' combination bit for
      // bit (nothing retests a record there), so the deleted record leaves
      // the count here and RecordHidden need not combine them again.
      if (IsPhysicalOrder() && filter_.HasActiveFilter() && filter_.VisibleBitmap.GetBit(record)) {
        --filter_.VisibleCount;
        --nav_.visible_count;
      }
      filter_.VisibleBitmap.ClearBit(record);
      if (IsPhysicalOrder()) nav_.position.ordinal = 0;
    }
    return false;
  }
  if (IsPhysicalOrder()) return true;
  bool visible = true;
  if (range) {
    kt7::BuildKeyFromRecord(nav_.layout, image, nav_.record_key.data());
    visible = KeyInRange(nav_.record_key.data());
    if (filter_.Filtered) {
      TRecordsBitmap& bits = filter_.RangeBitmap;
      if (bits.Size() < record) bits.SetSize(record);
      if (visible) {
        bits.SetBit(record);
      } else {
        bits.ClearBit(record);
      }
    }
  }
  if (filter_.Filtered) {
    for (TFilterBitmapSource* f : filter_.Filters) {
      if (f->IsActive()) visible = f->RetestRecord(record, image) && visible;
    }
  }
  return visible;
}

void TDataCursor::FilterRecordChanged(int32_t record, const uint8_t* new_image,
                                      const uint8_t* old_image) {
  ComputeRangeBounds();
  if (!filter_.Filtered) return;
  const int32_t physical = GetPhysicalRecordCount();
  const int32_t records = GetTableRecordCount();
  if (records <= 0) {
    CombineFilterBitmaps();
    return;
  }
  const bool range = nav_.range.active && !IsPhysicalOrder();
  if (!range && !filter_.HasActiveFilter()) {
    // Every live record is visible: the written one joins them.
    TRecordsBitmap& visible = filter_.VisibleBitmap;
    if (visible.Size() < physical) visible.SetSize(physical);
    if (IsDeletedRecord(new_image)) {
      visible.ClearBit(record);
    } else {
      visible.SetBit(record);
    }
    filter_.VisibleCount = records;
    nav_.visible_count = records;
    nav_.position.ordinal = 0;
    return;
  }
  filter_.VisibleBitmap.SetSize(physical);
  if (range) {
    TRecordsBitmap& bits = filter_.RangeBitmap;
    bits.SetSize(physical);
    kt7::BuildKeyFromRecord(nav_.layout, new_image, nav_.record_key.data());
    if (KeyInRange(nav_.record_key.data())) {
      bits.SetBit(record);
    } else {
      bits.ClearBit(record);
    }
  }
  for (TFilterBitmapSource* f : filter_.Filters)
    if (f->IsActive()) f->RetestRecord(record, new_image);
  CombineFilterBitmaps();
  if (key_list_index_ == nav_.layout.number && !IsPhysicalOrder()) {
    // The record leaves its old place in the key list and, when visible now,
    // takes its new one.
    uint8_t* key = nav_.record_key.data();
    if (old_image != nullptr) {
      kt7::BuildKeyFromRecord(nav_.layout, old_image, key);
      KeyListRemove(key);
    }
    if (filter_.VisibleBitmap.GetBit(record) && !IsDeletedRecord(new_image)) {
      kt7::BuildKeyFromRecord(nav_.layout, new_image, key);
      KeyListInsert(key, record);
    }
  }
}

void TDataCursor::FilterRecordDeleted(int32_t record, const uint8_t* image) {
  ComputeRangeBounds();
  if (!filter_.Filtered) return;
  if (key_list_index_ == nav_.layout.number && !IsPhysicalOrder() && image != nullptr) {
    kt7::BuildKeyFromRecord(nav_.layout, image, nav_.record_key.data());
    KeyListRemove(nav_.record_key.data());
  }
  const bool range = nav_.range.active && !IsPhysicalOrder();
  filter_.RangeBitmap.ClearBit(record);
  for (TFilterBitmapSource* f : filter_.Filters)
    if (f->IsActive()) f->RecordBitmap().ClearBit(record);
  if (!range && !filter_.HasActiveFilter()) {
    filter_.VisibleBitmap.ClearBit(record);
    filter_.VisibleCount = GetTableRecordCount();
    nav_.visible_count = filter_.VisibleCount;
    nav_.position.ordinal = 0;
    return;
  }
  CombineFilterBitmaps();
}

}  // namespace kt7
