// The cursor's visibility state: which physical records a cursor may show.
// Every active filter keeps a bitmap over the physical record numbers (set =
// the record passes); the cursor combines them, with the records of an active
// key range, into one visible-record bitmap that navigation walks. Physical
// record order always navigates through that bitmap; index order only while
// some filter is active.
//
// The operations on this state are TDataCursor members (cursor_filter_core.cpp):
// UpdateFilteredFlag, CombineFilterBitmaps, BuildRangeBitmap, IsRecordVisible,
// FilterRecordChanged and FilterRecordDeleted. The filter objects themselves
// (expression and callback filters) are a unit of their own; the cursor sees
// them through TFilterBitmapSource.
//
// Threads: one at a time, the cursor's.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/support/records_bitmap.h"

namespace kt7 {

// Where a refresh of a filter's values leaves the cursor: on its record
// found again, or as SetToBegin or SetToEnd leave it (for a caller about to
// go there).
enum class TFilterRefreshPosition : uint8_t { kResync, kBeginning, kEnd };

// What the visibility core needs of one filter of a cursor's filter list.
class TFilterBitmapSource {
 public:
  virtual ~TFilterBitmapSource() = default;
  virtual bool IsActive() const = 0;
  // Callback filters make every local read lock refresh the cursor.
  virtual bool IsCallbackFilter() const = 0;
  // The records that pass, over physical record numbers.
  virtual TRecordsBitmap& RecordBitmap() = 0;
  // Sets the record's bit, tests the record image and clears the bit when it
  // fails; the answer.
  virtual bool RetestRecord(int32_t record, const uint8_t* image) = 0;
};

// The visibility state a cursor holds.
struct TCursorFilterState {
  // Some filter is active, or the cursor is in physical order.
  bool Filtered = false;
  // The records the cursor may show (valid while Filtered).
  TRecordsBitmap VisibleBitmap;
  // The records whose keys lie in the active range (kept while a range is
  // active and the cursor is filtered).
  TRecordsBitmap RangeBitmap;
  // Set bits of VisibleBitmap that are live records.
  int32_t VisibleCount = 0;
  // The key list took its keys from the index: its records are read into
  // the record cache by the first resync that follows, not by the filter
  // change (a caller that only counts never reads them).
  bool KeyListUnread = false;
  // The filter list in list order (not owned: the filters unit owns them).
  std::vector<TFilterBitmapSource*> Filters;

  bool HasActiveFilter() const {
    for (const TFilterBitmapSource* filter : Filters)
      if (filter->IsActive()) return true;
    return false;
  }
};

}  // namespace kt7
