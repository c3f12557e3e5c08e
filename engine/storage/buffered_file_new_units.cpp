// A run of new units at the end of a file taken from the cache in one step:
// for a writer that appends many units in a row (a statement filling its own
// result table), the checks a single GetBuffer makes for a unit it does not
// find (a stale unit past the end, a spilled one, a victim to evict) hold for
// the whole run, so they are made once.
//
// Relies on: the cache's unit index, recency chain and spare buffers
// (buffered_file.h). Must never: hand out a unit the cache holds already, or
// evict, spill or write anything; any of those leaves the run to GetBuffer.
#include <algorithm>

#include "engine/storage/buffered_file.h"

namespace kt7 {

size_t TBufferedFile::TakeNewUnits(uint8_t kind, TBuffer** out, size_t wanted) {
  // A full cache is the common refusal (a large result): told first.
  const int64_t room = static_cast<int64_t>(capacity_) - static_cast<int64_t>(count_);
  if (room <= 0 || wanted == 0 || spilled_ > 0) return 0;
  const int64_t unit_count = GetUnitCount();
  if (unit_count < 0) return 0;
  // A unit past the end cached from before would be stale: GetBuffer drops it.
  const auto first = static_cast<uint32_t>(unit_count + 1);
  if (first <= highest_unit_) return 0;
  wanted = std::min(wanted, static_cast<size_t>(room));
  flush_prepared_ = false;
  maybe_dirty_ = true;
  // A unit that cannot be had (a full table, no memory) ends the run before
  // it: the caller asks GetBuffer for that one, which raises as it does for
  // any single unit, with the units before it already the caller's.
  size_t taken = 0;
  try {
    for (; taken < wanted; ++taken) {
      CheckCanGrow();
      TBuffer* fresh = NewCachedBuffer(kind, first + static_cast<uint32_t>(taken));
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
