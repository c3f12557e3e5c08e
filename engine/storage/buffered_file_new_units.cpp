// A run of new units at the end of a file taken from the cache in one step:
// for a writer that appends many units in a row (a statement filling its own
// result table), the checks a single GetBuffer makes for a unit it does not
// find (a stale unit past the end, a spilled one) hold for the whole run, so
// they are made once. A full cache gives its least recently used clean unit
// for each, as GetBuffer's victim search would.
//
// Relies on: the cache's unit index, recency chain and spare buffers
// (buffered_file.h). Must never: hand out a unit the cache holds already, or
// write or spill anything (a cache with no clean unit to give leaves the run
// to GetBuffer, which makes room).
#include <algorithm>

#include "engine/storage/buffered_file.h"

namespace kt7 {

size_t TBufferedFile::TakeNewUnits(uint8_t kind, TBuffer** out, size_t wanted) {
  if (wanted == 0 || spilled_ > 0) return 0;
  const int64_t unit_count = GetUnitCount();
  if (unit_count < 0) return 0;
  // A unit past the end cached from before would be stale: GetBuffer drops it.
  const auto first = static_cast<uint32_t>(unit_count + 1);
  if (first <= highest_unit_) return 0;
  flush_prepared_ = false;
  maybe_dirty_ = true;
  // A unit that cannot be had (a full table, no memory, no clean unit in a
  // full cache) ends the run before it: the caller asks GetBuffer for that
  // one, which raises or makes room as it does for any single unit, with the
  // units before it already the caller's.
  size_t taken = 0;
  try {
    for (; taken < wanted; ++taken) {
      const uint32_t unit = first + static_cast<uint32_t>(taken);
      CheckCanGrow();
      TBuffer* fresh = nullptr;
      if (static_cast<int64_t>(count_) < capacity_) {
        fresh = NewCachedBuffer(kind, unit);
      } else {
        fresh = FindVictim();
        if (fresh == nullptr) break;
        if (!IndexErase(fresh->number_)) RaiseBuffersCorrupt();
        try {
          MoveToHead(fresh);
          fresh->SetSize(GetDataRoomSize());
          fresh->Clear(kind);
          fresh->SetNumber(unit);
          IndexInsert(fresh);
        } catch (...) {
          // Clean, so nothing is lost: it leaves the cache instead of
          // staying linked under no number.
          Untouch(fresh);
          Unlink(fresh);
          DestroyBuffer(fresh);
          throw;
        }
      }
      Touch(fresh);
      fresh->Pin();
      IncrementUnitCount();
      out[taken] = fresh;
    }
  } catch (...) {
  }
  return taken;
}

}  // namespace kt7
