// The B-tree layer of the index file: walks and upkeep of the trees whose
// pages index_page.h packs and expands. It relies on the index file's buffer
// cache for pages (pinned while used, released on every path), on the index
// file image for root pages and the free page chain, and on index_keys.h for
// key comparison. What must never happen here: a page left pinned, a walk
// that loops on a damaged chain, a subtree count or parent key left out of
// step with the pages below it, or an allocation per step of a walk.
#include "engine/storage/index_btree.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Thrown when the cache reports that the table changed before a disk read:
// the walk starts again from the root.
struct TStaleWalk {};

// First entry whose key is not below the probe's (count + 1 when none).
int LowerBound(const TIndexPage& p, const TKeyProbe& probe) {
  const uint8_t* first = p.GetEntryKey(1);
  const size_t stride = p.EntryStride();
  int lo = 1;
  int hi = p.GetEntryCount() + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (probe.CompareStored(first + static_cast<size_t>(mid - 1) * stride) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// First entry whose key is above the probe's (count + 1 when none).
int UpperBound(const TIndexPage& p, const TKeyProbe& probe) {
  const uint8_t* first = p.GetEntryKey(1);
  const size_t stride = p.EntryStride();
  int lo = 1;
  int hi = p.GetEntryCount() + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (probe.CompareStored(first + static_cast<size_t>(mid - 1) * stride) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int UpperBound(const TIndexLayout& l, const TIndexPage& p, const uint8_t* key) {
  return UpperBound(p, TKeyProbe(l, key));
}

// The interior entry to descend into: the last whose key is not above the
// probe's, entry 1 when all are.
int ChildEntry(const TIndexPage& p, const TKeyProbe& probe) {
  return std::max(1, UpperBound(p, probe) - 1);
}

// LowerBound (leaf) or ChildEntry (interior), first trying whether the
// answer is `guess` or the entry after it: keys that arrive in order land
// where the last one did or one entry on, and two or three comparisons
// settle that. In sorted entries both ways give the same entry.
int SearchNear(const TIndexPage& p, const TKeyProbe& probe, int guess) {
  const int count = p.GetEntryCount();
  if (p.IsInterior()) {
    // The last entry not above the key (entry 1 when all are).
    if (guess >= 1 && guess <= count &&
        (guess == 1 || probe.CompareStored(p.GetEntryKey(guess)) <= 0)) {
      for (int e = guess; e <= guess + 1 && e <= count; ++e) {
        if (e == count || probe.CompareStored(p.GetEntryKey(e + 1)) > 0) return e;
      }
    }
    return ChildEntry(p, probe);
  }
  // The first entry not below the key.
  if (guess >= 1 && guess <= count + 1 &&
      (guess == 1 || probe.CompareStored(p.GetEntryKey(guess - 1)) < 0)) {
    for (int e = guess; e <= guess + 1 && e <= count + 1; ++e) {
      if (e == count + 1 || probe.CompareStored(p.GetEntryKey(e)) >= 0) return e;
    }
  }
  return LowerBound(p, probe);
}

// The entry a descent takes on page n at depth: ChildEntry (interior) or
// LowerBound (leaf), tried first at the last descent's entry (a
// TIndexBTree::LastDescent) when keys have been arriving in order.
template <class Last>
inline int DescentEntry(const TIndexPage& page, const TKeyProbe& probe, uint32_t n, int depth,
                        const Last* last) {
  if (last != nullptr && last->in_order && depth < last->path.depth &&
      last->path.pages[static_cast<size_t>(depth)] == n) {
    return SearchNear(page, probe, last->path.entries[static_cast<size_t>(depth)]);
  }
  return page.IsInterior() ? ChildEntry(page, probe) : LowerBound(page, probe);
}

int32_t Total(const TIndexPage& p) {
  return static_cast<int32_t>(p.GetRecordTotal());
}

// Moves entry a of src to dst after its first `after` entries (pointer and
// subtree count with it), keeping both pages' packed sizes.
void MoveEntry(TIndexPage& src, int a, TIndexPage& dst, int after) {
  int pos = after;
  dst.InsertEntry(src.GetEntryKey(a), pos);
  dst.SetEntryPointer(pos, src.GetEntryPointer(a));
  if (src.IsInterior()) dst.SetSubtreeCount(pos, src.GetSubtreeCount(a));
  dst.UpdatePackedSize(pos, true);
  src.UpdatePackedSize(a, false);
  src.DeleteEntry(a);
}

}  // namespace

// --- Page pins ------------------------------------------------------------------------

// One pinned page of the index file, released when it goes out of scope.
// The index file's buffers are TPage objects.
class TIndexBTree::PageRef {
 public:
  explicit PageRef(TBufferedFile& file) : file_(file) {}
  ~PageRef() { Release(); }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;

  void Reset(TBuffer* buffer) {
    Release();
    buffer_ = buffer;
  }
  void Release() {
    if (buffer_ != nullptr) file_.ReleaseBuffer(std::exchange(buffer_, nullptr));
  }
  // Takes over other's pin, releasing this one's.
  void Take(PageRef& other) { Reset(std::exchange(other.buffer_, nullptr)); }
  TIndexPage& Page() const { return static_cast<TPage*>(buffer_)->Page(); }

 private:
  TBufferedFile& file_;
  TBuffer* buffer_ = nullptr;
};

// The pages from the root to a leaf with the entry taken at each, all pinned
// for the length of one insertion or deletion.
class TIndexBTree::Path {
 public:
  explicit Path(TBufferedFile& file) : file_(file) {}
  ~Path() {
    for (int i = 0; i < depth; ++i) file_.ReleaseBuffer(levels[i].buffer);
  }
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  // Only levels below depth are set: an insert makes a path or two, and
  // clearing all kMaxIndexDepth levels each time cost more than its descent.
  struct Level {
    uint32_t page;
    TBuffer* buffer;
    int entry;  // interior: the entry descended into; leaf: the key's place
  };
  TIndexPage& Page(int level) const { return static_cast<TPage*>(levels[level].buffer)->Page(); }

  std::array<Level, kMaxIndexDepth> levels;
  int depth = 0;

 private:
  TBufferedFile& file_;
};

// A place in a leaf found by a descent.
struct TIndexBTree::Spot {
  uint32_t page = 0;
  int entry = 0;        // 1..count
  int32_t ordinal = 0;  // of the entry in the whole index
  int32_t record = 0;   // the entry's record number
  int cmp = 0;          // the entry's key against the key searched
};

TIndexBTree::TIndexBTree(TBufferedFile& file, TIndexFileImage& index_file, std::string table_name,
                         TDataCursor* cursor)
    : file_(file),
      index_file_(index_file),
      table_name_(std::move(table_name)),
      cursor_(cursor),
      sized_file_(dynamic_cast<TIndexFile*>(&file)) {}

void TIndexBTree::RaiseCorrupt() const {
  RaiseTableError(MOVARI_INDEXCORRUPT, table_name_);
}

TBuffer* TIndexBTree::PinPage(const TIndexLayout& layout, uint32_t page_number) {
  if (page_number == 0 || !index_file_.IsValidPagePointer(page_number)) RaiseCorrupt();
  // The hit taken here, inline: a descent pins a page on every level.
  TBuffer* buffer = file_.PinCached(page_number);
  if (buffer == nullptr && !file_.GetUncachedBuffer(cursor_, static_cast<uint8_t>(layout.number),
                                                    page_number, false, 0, buffer)) {
    throw TStaleWalk{};
  }
  const TIndexPage& page = static_cast<TPage*>(buffer)->Page();
  // A page of another index or a free page has no place in this tree.
  if (page.KeySize() != layout.key_size || page.IsRaw() || page.GetEntryCount() == 0) {
    file_.ReleaseBuffer(buffer);
    RaiseCorrupt();
  }
  return buffer;
}

TIndexPage& TIndexBTree::Fetch(PageRef& ref, const TIndexLayout& layout, uint32_t page_number) {
  ref.Reset(PinPage(layout, page_number));
  return ref.Page();
}

uint32_t TIndexBTree::AllocatePage(PageRef& ref, const TIndexLayout& layout) {
  const uint32_t number = IndexPageToAllocate(index_file_);
  TBuffer* buffer = nullptr;
  if (!file_.GetBuffer(cursor_, static_cast<uint8_t>(layout.number), number, false, 0, buffer)) {
    throw TStaleWalk{};
  }
  ref.Reset(buffer);
  TakeAllocatedIndexPage(index_file_, ref.Page(), number,
                         TIndexPageParams::FromDescriptor(index_file_.GetIndexDesc(layout.number)),
                         table_name_);
  return number;
}

void TIndexBTree::FreePage(TIndexPage& page, uint32_t page_number) {
  FreeIndexPage(index_file_, page, page_number);
}

// --- Cursor state helpers -------------------------------------------------------------------

int32_t GetRecordCount(const TIndexNavState& nav) {
  if (nav.visible != nullptr) return nav.visible_count;
  const int32_t first = nav.range.first_ordinal;
  const int32_t last = nav.range.last_ordinal;
  if (first <= 0 || last <= 0) return 0;
  return std::max(0, last - first + 1);
}

int32_t GetLogicalRecordNumber(const TIndexNavState& nav) {
  if (GetRecordCount(nav) <= 0 || !nav.position.HasEntry()) return 0;
  const int32_t n = nav.position.ordinal - nav.range.first_ordinal + 1;
  return n > 0 ? n : 0;
}

int32_t GetPhysicalRecordNumber(const TIndexNavState& nav) {
  if (GetRecordCount(nav) <= 0 || !nav.position.HasEntry()) return 0;
  return nav.position.record;
}

void ClearPosition(TIndexNavState& nav) {
  nav.position = TIndexPosition{};
  nav.range.first_ordinal = 0;
  nav.range.last_ordinal = 0;
}

// The bounds are read only while the range is active, so only a range that
// was active has bounds to wipe: a cursor emptied or re-sorted many times a
// statement does not fill two maximum-size keys each time.
void ClearRange(TIndexNavState& nav, int32_t table_record_count) {
  if (nav.range.active) {
    nav.range.start.fill(0);
    nav.range.end.fill(0);
  }
  nav.range.active = false;
  nav.range.first_ordinal = 1;
  nav.range.last_ordinal = table_record_count;
}

// --- Descents ---------------------------------------------------------------------------------

bool TIndexBTree::LocateSpot(const TIndexLayout& l, const uint8_t* key, bool upper, Spot& spot,
                             PageRef& ref, bool with_ordinal) {
  uint32_t n = index_file_.GetRootPage(l.number);
  if (n == 0) return false;
  const TKeyProbe probe(l, key);
  int64_t before = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) RaiseCorrupt();
    TIndexPage& p = Fetch(ref, l, n);
    if (p.IsInterior()) {
      const int e = ChildEntry(p, probe);
      if (with_ordinal) before += p.GetRecordsBefore(e);
      n = static_cast<uint32_t>(p.GetEntryPointer(e));
      continue;
    }
    const int count = p.GetEntryCount();
    if (upper) {
      // The last entry not above the key; entry 1 (above it) when none is.
      const int a = UpperBound(p, probe) - 1;
      spot.entry = std::max(a, 1);
    } else {
      spot.entry = std::min(LowerBound(p, probe), count);
    }
    spot.cmp = probe.CompareStored(p.GetEntryKey(spot.entry));
    spot.page = n;
    spot.ordinal = static_cast<int32_t>(before) + spot.entry;
    spot.record = p.GetEntryPointer(spot.entry);
    return true;
  }
}

bool TIndexBTree::DescendToEdge(const TIndexLayout& l, bool last, Spot& spot, PageRef& ref) {
  uint32_t n = index_file_.GetRootPage(l.number);
  if (n == 0) return false;
  int64_t before = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) RaiseCorrupt();
    TIndexPage& p = Fetch(ref, l, n);
    const int count = p.GetEntryCount();
    const int e = last ? count : 1;
    if (p.IsInterior()) {
      if (last) before += p.GetRecordsBefore(e);
      n = static_cast<uint32_t>(p.GetEntryPointer(e));
      continue;
    }
    spot.page = n;
    spot.entry = e;
    spot.ordinal = static_cast<int32_t>(before) + e;
    spot.record = p.GetEntryPointer(e);
    spot.cmp = 0;
    return true;
  }
}

void TIndexBTree::DescendToOrdinal(const TIndexLayout& l, int32_t ordinal, Spot& spot) {
  PageRef ref(file_);
  uint32_t n = index_file_.GetRootPage(l.number);
  int64_t before = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxIndexDepth) RaiseCorrupt();
    TIndexPage& p = Fetch(ref, l, n);
    const int count = p.GetEntryCount();
    if (p.IsInterior()) {
      // The entry whose subtree holds the ordinal (the last when none does),
      // counted from the nearer end of the page.
      int e = 1;
      const int64_t total = p.GetRecordTotal();
      if (ordinal - before <= total / 2) {
        while (e < count && before + p.GetSubtreeCount(e) < ordinal)
          before += p.GetSubtreeCount(e++);
      } else {
        int64_t after = before + total;  // the ordinals below entry e's end
        e = count;
        while (e > 1 && after - p.GetSubtreeCount(e) >= ordinal) after -= p.GetSubtreeCount(e--);
        before = after - p.GetSubtreeCount(e);
      }
      n = static_cast<uint32_t>(p.GetEntryPointer(e));
      continue;
    }
    const int e = static_cast<int>(std::clamp<int64_t>(ordinal - before, 1, count));
    spot.page = n;
    spot.entry = e;
    spot.ordinal = static_cast<int32_t>(before) + e;
    spot.record = p.GetEntryPointer(e);
    spot.cmp = 0;
    return;
  }
}

int32_t TIndexBTree::KeyCount(const TIndexLayout& layout) {
  for (;;) {
    try {
      const uint32_t root = index_file_.GetRootPage(layout.number);
      if (root == 0) return 0;
      PageRef ref(file_);
      return Total(Fetch(ref, layout, root));
    } catch (const TStaleWalk&) {
    }
  }
}

// --- Positions and steps ------------------------------------------------------------------------

void TIndexBTree::TakePosition(TIndexNavState& nav, uint32_t page_number, const TIndexPage& page,
                               int entry, int32_t ordinal) {
  TIndexPosition& pos = nav.position;
  pos.page = page_number;
  pos.entry = entry;
  pos.ordinal = ordinal;
  pos.record = page.GetEntryPointer(entry);
  pos.at_beginning = false;
  pos.at_end = false;
  std::memcpy(nav.current_key.data(), page.GetEntryKey(entry),
              static_cast<size_t>(nav.layout.key_size));
}

bool TIndexBTree::ScanToVisible(TIndexNavState& nav, const Spot& from, bool forward,
                                bool include_start) {
  const TIndexLayout& l = nav.layout;
  const int k = l.key_size;
  const TIndexRange& range = nav.range;
  PageRef ref(file_);
  uint32_t n = from.page;
  const TIndexPage* p = &Fetch(ref, l, n);
  int e = std::clamp(from.entry, 1, p->GetEntryCount());
  int32_t ordinal = from.ordinal;
  // A damaged chain must not keep the walk going round.
  int64_t pages_left = index_file_.PageCount();
  bool test = include_start;
  for (;;) {
    if (!test) {
      if (forward) {
        if (e < p->GetEntryCount()) {
          ++e;
        } else {
          const uint32_t next = p->GetNextPage();
          if (next == 0) return false;
          if (--pages_left < 0) RaiseCorrupt();
          p = &Fetch(ref, l, next);
          n = next;
          e = 1;
        }
        ++ordinal;
      } else {
        if (e > 1) {
          --e;
        } else {
          const uint32_t prev = p->GetPrevPage();
          if (prev == 0) return false;
          if (--pages_left < 0) RaiseCorrupt();
          p = &Fetch(ref, l, prev);
          n = prev;
          e = p->GetEntryCount();
        }
        --ordinal;
      }
    }
    test = false;
    const uint8_t* key = p->GetEntryKey(e);
    if (range.active) {
      if (forward) {
        if (CompareKeys(l, key, range.end.data(), k) > 0) return false;
        if (CompareKeys(l, key, range.start.data(), k) < 0) continue;
      } else {
        if (CompareKeys(l, key, range.start.data(), k) < 0) return false;
        if (CompareKeys(l, key, range.end.data(), k) > 0) continue;
      }
    }
    if (nav.visible != nullptr && !nav.visible->GetBit(p->GetEntryPointer(e))) continue;
    TakePosition(nav, n, *p, e, ordinal);
    return true;
  }
}

bool TIndexBTree::Step(TIndexNavState& nav, bool forward) {
  if (!nav.position.HasEntry()) return false;
  // Forward to the next entry of the same leaf with every entry visible (no
  // range, no filter): what ScanToVisible's first step finds, without its
  // set-up. The rest (page ends, stale walks) takes the general way.
  if (forward && !nav.range.active && nav.visible == nullptr) {
    try {
      PageRef ref(file_);
      const TIndexPosition& at = nav.position;
      const TIndexPage& p = Fetch(ref, nav.layout, at.page);
      if (at.entry >= 1 && at.entry < p.GetEntryCount()) {
        TakePosition(nav, at.page, p, at.entry + 1, at.ordinal + 1);
        return true;
      }
    } catch (const TStaleWalk&) {
    }
  }
  Spot from;
  from.page = nav.position.page;
  from.entry = nav.position.entry;
  from.ordinal = nav.position.ordinal;
  bool include = false;
  for (;;) {
    try {
      return ScanToVisible(nav, from, forward, include);
    } catch (const TStaleWalk&) {
    }
    // The index changed under the cursor: find the current key again and
    // step from there (an entry already past it counts as the step).
    for (;;) {
      try {
        PageRef ref(file_);
        if (!LocateSpot(nav.layout, nav.current_key.data(), false, from, ref)) {
          ClearPosition(nav);
          return false;
        }
        break;
      } catch (const TStaleWalk&) {
      }
    }
    include = forward ? from.cmp > 0 : from.cmp < 0;
  }
}

bool TIndexBTree::StepForward(TIndexNavState& nav) {
  return Step(nav, true);
}

bool TIndexBTree::StepBackward(TIndexNavState& nav) {
  return Step(nav, false);
}

bool TIndexBTree::EdgeOnce(TIndexNavState& nav, bool last) {
  const TIndexLayout& l = nav.layout;
  if (GetRecordCount(nav) <= 0) {
    ClearPosition(nav);
    return false;
  }
  Spot spot;
  bool include = true;
  {
    PageRef ref(file_);
    bool any;
    if (nav.range.active) {
      const uint8_t* bound = last ? nav.range.end.data() : nav.range.start.data();
      any = LocateSpot(l, bound, last, spot, ref);
      include = last ? spot.cmp <= 0 : spot.cmp >= 0;
    } else {
      any = DescendToEdge(l, last, spot, ref);
    }
    if (!any) {
      ClearPosition(nav);
      return false;
    }
  }
  if (ScanToVisible(nav, spot, !last, include)) return true;
  ClearPosition(nav);
  return false;
}

bool TIndexBTree::GoToFirst(TIndexNavState& nav) {
  for (;;) {
    try {
      return EdgeOnce(nav, false);
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::GoToLast(TIndexNavState& nav) {
  for (;;) {
    try {
      return EdgeOnce(nav, true);
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::SeekOnce(TIndexNavState& nav, const uint8_t* key, bool nearest) {
  const TIndexLayout& l = nav.layout;
  const int k = l.key_size;
  if (GetRecordCount(nav) <= 0) {
    ClearPosition(nav);
    return false;
  }
  if (nav.range.active) {
    if (CompareKeys(l, key, nav.range.start.data(), k) < 0) {
      EdgeOnce(nav, false);
      return false;
    }
    if (CompareKeys(l, key, nav.range.end.data(), k) > 0) {
      if (EdgeOnce(nav, true)) nav.position.at_end = true;
      return false;
    }
  }
  Spot spot;
  {
    PageRef ref(file_);
    if (!LocateSpot(l, key, false, spot, ref)) {
      ClearPosition(nav);
      return false;
    }
    if (spot.cmp == 0 && (nav.visible == nullptr || nav.visible->GetBit(spot.record))) {
      TakePosition(nav, spot.page, ref.Page(), spot.entry, spot.ordinal);
      return true;
    }
  }
  if (!nearest) return false;
  // The next visible entry; past the last one, the last with at_end.
  if (ScanToVisible(nav, spot, true, spot.cmp > 0)) return false;
  if (ScanToVisible(nav, spot, false, true)) {
    nav.position.at_end = true;
    return false;
  }
  ClearPosition(nav);
  return false;
}

bool TIndexBTree::Seek(TIndexNavState& nav, const uint8_t* key, bool nearest) {
  for (;;) {
    try {
      return SeekOnce(nav, key, nearest);
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::SetToRecordNumber(TIndexNavState& nav, int32_t n) {
  for (;;) {
    try {
      const int32_t count = GetRecordCount(nav);
      if (count <= 0) {
        ClearPosition(nav);
        return false;
      }
      if (n < 1) {
        if (EdgeOnce(nav, false)) nav.position.at_beginning = true;
        return false;
      }
      if (n > count) {
        if (EdgeOnce(nav, true)) nav.position.at_end = true;
        return false;
      }
      Spot spot;
      DescendToOrdinal(nav.layout, nav.range.first_ordinal + n - 1, spot);
      if (ScanToVisible(nav, spot, true, true)) return GetLogicalRecordNumber(nav) == n;
      if (ScanToVisible(nav, spot, false, true)) {
        nav.position.at_end = true;
        return false;
      }
      ClearPosition(nav);
      return false;
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::RefreshRangeCounters(TIndexNavState& nav, int32_t table_record_count,
                                       std::vector<int32_t>* leaf_records) {
  if (leaf_records != nullptr) leaf_records->clear();
  TIndexRange& range = nav.range;
  const TIndexLayout& l = nav.layout;
  if (!range.active || l.IsPhysicalOrder() || nav.visible != nullptr) {
    range.first_ordinal = 1;
    range.last_ordinal = table_record_count;
    return false;
  }
  if (CompareKeys(l, range.start.data(), range.end.data(), l.key_size) > 0) {
    range.first_ordinal = 0;
    range.last_ordinal = 0;
    return false;
  }
  for (;;) {
    try {
      PageRef ref(file_);
      Spot spot;
      if (!LocateSpot(l, range.start.data(), false, spot, ref)) {
        range.first_ordinal = 0;
        range.last_ordinal = 0;
        return false;
      }
      // Ordinals from the counts alone: the first key not below the start is
      // one past the keys below it, the last not above the end is their count.
      int32_t first = spot.cmp >= 0 ? spot.ordinal : spot.ordinal + 1;
      // A range that ends inside the start's leaf (a key above the end
      // follows a key not above it there) is counted on that page; else the
      // end is found by its own descent.
      const TIndexPage& leaf = ref.Page();
      const int above = UpperBound(l, leaf, range.end.data());
      if (above > 1 && above <= leaf.GetEntryCount()) {
        // A key of the leaf lies above the start, so the spot's entry is
        // not below it: the first ordinal is that of a key in the index.
        range.first_ordinal = first;
        range.last_ordinal = std::max(spot.ordinal - spot.entry + (above - 1), 0);
        if (leaf_records != nullptr) {
          for (int e = spot.entry; e < above; ++e)
            leaf_records->push_back(static_cast<int32_t>(leaf.GetEntryPointer(e)));
        }
        return leaf_records != nullptr;
      }
      LocateSpot(l, range.end.data(), true, spot, ref);
      const int32_t last = spot.cmp <= 0 ? spot.ordinal : spot.ordinal - 1;
      ref.Release();
      if (first > KeyCount(l)) first = 0;
      range.first_ordinal = first;
      range.last_ordinal = std::max(last, 0);
      return false;
    } catch (const TStaleWalk&) {
      if (leaf_records != nullptr) leaf_records->clear();
    }
  }
}

template <class Visit, class Restart>
void TIndexBTree::ScanRange(TIndexNavState& nav, Visit&& visit, Restart&& restart) {
  const TIndexLayout& l = nav.layout;
  const TIndexRange& range = nav.range;
  if (range.active && CompareKeys(l, range.start.data(), range.end.data(), l.key_size) > 0) return;
  for (;;) {
    try {
      restart();
      PageRef ref(file_);
      Spot spot;
      const bool any = range.active ? LocateSpot(l, range.start.data(), false, spot, ref)
                                    : DescendToEdge(l, false, spot, ref);
      if (!any) return;
      const TIndexPage* p = &ref.Page();
      int e = spot.cmp < 0 ? p->GetEntryCount() + 1 : spot.entry;
      int64_t pages_left = index_file_.PageCount();
      for (;;) {
        const int count = p->GetEntryCount();
        if (e <= count) {
          int last = count;
          if (range.active &&
              CompareKeys(l, p->GetEntryKey(count), range.end.data(), l.key_size) > 0) {
            last = UpperBound(l, *p, range.end.data()) - 1;
          }
          for (int a = e; a <= last; ++a) visit(static_cast<int32_t>(p->GetEntryPointer(a)));
          if (last < count) return;
        }
        const uint32_t next = p->GetNextPage();
        if (next == 0) return;
        if (--pages_left < 0) RaiseCorrupt();
        p = &Fetch(ref, l, next);
        e = 1;
      }
    } catch (const TStaleWalk&) {
    }
  }
}

void TIndexBTree::ScanRangeIntoBitmap(TIndexNavState& nav, TRecordsBitmap& bitmap) {
  // Bits set by a walk that went stale are set again by the next one.
  ScanRange(
      nav, [&](int32_t record) { bitmap.SetBit(record); }, [] {});
}

void TIndexBTree::ScanRangeIntoList(TIndexNavState& nav, std::vector<int32_t>& records) {
  records.clear();
  ScanRange(
      nav, [&](int32_t record) { records.push_back(record); }, [&] { records.clear(); });
}

// --- Descents of updates ---------------------------------------------------------------

TIndexBTree::LastDescent* TIndexBTree::LastDescentOf(const TIndexLayout& layout) {
  if (layout.number < 0 || layout.number >= kIndexSlotCount) return nullptr;
  return &last_descents_[static_cast<size_t>(layout.number)];
}

template <class PageAt, class EntryAt>
void TIndexBTree::RememberDescent(LastDescent* last, int depth, PageAt page_at, EntryAt entry_at) {
  if (last == nullptr) return;
  TInsertPath& path = last->path;
  if (depth < 1 || depth > kInsertPathDepth) {
    path.depth = 0;
    last->in_order = false;
    return;
  }
  // In order: the same leaf as last time, at the same entry or the next.
  const auto leaf = static_cast<size_t>(depth - 1);
  const int entry = entry_at(depth - 1);
  last->in_order = path.depth == depth && path.pages[leaf] == page_at(depth - 1) &&
                   (entry == path.entries[leaf] || entry == path.entries[leaf] + 1);
  path.depth = depth;
  for (int i = 0; i < depth; ++i) {
    path.pages[static_cast<size_t>(i)] = page_at(i);
    path.entries[static_cast<size_t>(i)] = entry_at(i);
  }
}

// --- Key upkeep ----------------------------------------------------------------------------------

bool TIndexBTree::KeyExists(const TIndexLayout& layout, const uint8_t* key) {
  for (;;) {
    try {
      PageRef ref(file_);
      Spot spot;
      return LocateSpot(layout, key, false, spot, ref, false) && spot.cmp == 0;
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::KeyExists(const TIndexLayout& l, const uint8_t* key, TInsertPath& path) {
  LastDescent* last = LastDescentOf(l);
  for (;;) {
    path.depth = 0;
    path.past_end = false;
    try {
      uint32_t n = index_file_.GetRootPage(l.number);
      if (n == 0) return false;
      const TKeyProbe probe(l, key);
      PageRef ref(file_);
      if (last != nullptr && last->at_end) {
        // Keys arriving in ascending order: the rightmost path, checked by
        // the one comparison at its leaf. A key after the tree's last is
        // absent, and its insert follows the same path.
        for (int depth = 0; depth < kInsertPathDepth; ++depth) {
          const TIndexPage& p = Fetch(ref, l, n);
          const int count = p.GetEntryCount();
          const auto d = static_cast<size_t>(depth);
          path.pages[d] = n;
          if (p.IsInterior()) {
            path.entries[d] = count;
            n = static_cast<uint32_t>(p.GetEntryPointer(count));
            continue;
          }
          if (probe.CompareStored(p.GetEntryKey(count)) >= 0) break;
          path.entries[d] = count + 1;
          path.depth = depth + 1;
          path.past_end = true;
          RememberDescent(
              last, path.depth, [&](int i) { return path.pages[static_cast<size_t>(i)]; },
              [&](int i) { return path.entries[static_cast<size_t>(i)]; });
          return false;
        }
        n = index_file_.GetRootPage(l.number);
      }
      int depth = 0;
      for (;; ++depth) {
        if (depth >= kMaxIndexDepth) RaiseCorrupt();
        const TIndexPage& p = Fetch(ref, l, n);
        const int e = DescentEntry(p, probe, n, depth, last);
        if (depth < kInsertPathDepth) {
          path.pages[static_cast<size_t>(depth)] = n;
          path.entries[static_cast<size_t>(depth)] = e;
        }
        if (p.IsInterior()) {
          n = static_cast<uint32_t>(p.GetEntryPointer(e));
          continue;
        }
        path.depth = depth < kInsertPathDepth ? depth + 1 : 0;
        RememberDescent(
            last, depth + 1, [&](int i) { return path.pages[static_cast<size_t>(i)]; },
            [&](int i) { return path.entries[static_cast<size_t>(i)]; });
        const int count = p.GetEntryCount();
        if (last != nullptr) last->at_end = e > count && p.GetNextPage() == 0;
        return e <= count && probe.CompareStored(p.GetEntryKey(e)) == 0;
      }
    } catch (const TStaleWalk&) {
    }
  }
}

bool TIndexBTree::KeyLeadsToRecord(const TIndexLayout& layout, const uint8_t* key, int32_t record) {
  for (;;) {
    try {
      PageRef ref(file_);
      Spot spot;
      return LocateSpot(layout, key, false, spot, ref, false) && spot.cmp == 0 &&
             spot.record == record;
    } catch (const TStaleWalk&) {
    }
  }
}

void TIndexBTree::DescendForUpdate(const TIndexLayout& l, const uint8_t* key, Path& path) {
  uint32_t n = index_file_.GetRootPage(l.number);
  const TKeyProbe probe(l, key);
  LastDescent* last = LastDescentOf(l);
  for (;;) {
    if (path.depth >= kMaxIndexDepth) RaiseCorrupt();
    Path::Level& level = path.levels[path.depth];
    level.buffer = PinPage(l, n);
    level.page = n;
    ++path.depth;
    const TIndexPage& p = path.Page(path.depth - 1);
    level.entry = DescentEntry(p, probe, n, path.depth - 1, last);
    if (!p.IsInterior()) {
      RememberDescent(
          last, path.depth, [&](int i) { return path.levels[static_cast<size_t>(i)].page; },
          [&](int i) { return path.levels[static_cast<size_t>(i)].entry; });
      if (last != nullptr) last->at_end = level.entry > p.GetEntryCount() && p.GetNextPage() == 0;
      return;
    }
    n = static_cast<uint32_t>(p.GetEntryPointer(level.entry));
  }
}

// Pins the hint's pages into path while each is the page, and each entry the
// entry, that DescendForUpdate would take for the key; false (path emptied)
// at the first that is not.
bool TIndexBTree::FollowInsertPath(const TIndexLayout& l, const uint8_t* key,
                                   const TInsertPath& hint, Path& path) {
  const TKeyProbe probe(l, key);
  uint32_t n = index_file_.GetRootPage(l.number);
  for (int depth = 0; depth < hint.depth; ++depth) {
    const auto d = static_cast<size_t>(depth);
    if (hint.pages[d] != n) break;
    Path::Level& level = path.levels[path.depth];
    level.buffer = PinPage(l, n);
    level.page = n;
    ++path.depth;
    const TIndexPage& p = path.Page(depth);
    const int count = p.GetEntryCount();
    const int e = hint.entries[d];
    const bool last = depth == hint.depth - 1;
    if (p.IsInterior()) {
      // ChildEntry: the last entry not above the key, else entry 1.
      if (last || e < 1 || e > count) break;
      if (e > 1 && probe.CompareStored(p.GetEntryKey(e)) > 0) break;
      if (e < count && probe.CompareStored(p.GetEntryKey(e + 1)) <= 0) break;
      level.entry = e;
      n = static_cast<uint32_t>(p.GetEntryPointer(e));
      continue;
    }
    // LowerBound: the first entry not below the key.
    if (!last || e < 1 || e > count + 1) break;
    if (e > 1 && probe.CompareStored(p.GetEntryKey(e - 1)) >= 0) break;
    if (e <= count && probe.CompareStored(p.GetEntryKey(e)) < 0) break;
    level.entry = e;
    return true;
  }
  for (int i = 0; i < path.depth; ++i) file_.ReleaseBuffer(path.levels[i].buffer);
  path.depth = 0;
  return false;
}

bool TIndexBTree::DescendPastEnd(const TIndexLayout& l, const TKeyProbe& probe, Path& path) {
  uint32_t n = index_file_.GetRootPage(l.number);
  for (;;) {
    if (path.depth >= kMaxIndexDepth) RaiseCorrupt();
    Path::Level& level = path.levels[path.depth];
    level.buffer = PinPage(l, n);
    level.page = n;
    ++path.depth;
    const TIndexPage& p = path.Page(path.depth - 1);
    const int count = p.GetEntryCount();
    if (p.IsInterior()) {
      level.entry = count;
      n = static_cast<uint32_t>(p.GetEntryPointer(count));
      continue;
    }
    if (probe.CompareStored(p.GetEntryKey(count)) >= 0) break;
    level.entry = count + 1;
    RememberDescent(
        LastDescentOf(l), path.depth,
        [&](int i) { return path.levels[static_cast<size_t>(i)].page; },
        [&](int i) { return path.levels[static_cast<size_t>(i)].entry; });
    return true;
  }
  for (int i = 0; i < path.depth; ++i) file_.ReleaseBuffer(path.levels[i].buffer);
  path.depth = 0;
  return false;
}

void TIndexBTree::RefreshFirstKeyUp(const TIndexLayout& l, Path& path, int level) {
  for (int lv = level; lv > 0; --lv) {
    TIndexPage& child = path.Page(lv);
    if (child.GetEntryCount() == 0) return;
    TIndexPage& parent = path.Page(lv - 1);
    const int e = path.levels[lv - 1].entry;
    if (e < 1 || e > parent.GetEntryCount()) return;
    const uint8_t* first = child.GetEntryKey(1);
    if (std::memcmp(parent.GetEntryKey(e), first, static_cast<size_t>(l.key_size)) == 0) return;
    parent.SetEntryKey(first, e);
    if (e != 1) return;
  }
}

void TIndexBTree::UnlinkFromLevel(const TIndexLayout& l, TIndexPage& page) {
  const uint32_t prev = page.GetPrevPage();
  const uint32_t next = page.GetNextPage();
  if (prev != 0) {
    PageRef ref(file_);
    Fetch(ref, l, prev).SetNextPage(next);
  }
  if (next != 0) {
    PageRef ref(file_);
    Fetch(ref, l, next).SetPrevPage(prev);
  }
  page.SetPrevPage(0);
  page.SetNextPage(0);
}

// An insert that failed part-way through its splits would leave an overfull
// page, or a new page on its level without a parent entry, for the next flush
// to write. So every page the splits take is made sure of first: one per
// level that overflows, from the leaf up, and a new root when the root does.
void TIndexBTree::CheckRoomForInsert(const TIndexLayout& l, const Path& path, const uint8_t* key,
                                     int position) {
  int level = path.depth - 1;
  if (!path.Page(level).OverfullAfterInsert(key, position)) return;
  int pages = 0;
  for (;;) {
    ++pages;
    if (level == 0) {
      if (path.depth >= kMaxIndexDepth) RaiseTableError(MOVARI_TABLEFULL, table_name_);
      ++pages;
      break;
    }
    // The level above gains the new page's entry.
    --level;
    if (!path.Page(level).OverfullAfterInsert(key, path.levels[level].entry)) break;
  }
  if (!CanAllocatePages(l, pages)) RaiseTableError(MOVARI_TABLEFULL, table_name_);
}

// Allocations take the free chain's pages first, then grow the file. The
// free pages are checked as TakeAllocatedIndexPage will check them, so a
// damaged chain is found before the insert changes anything.
bool TIndexBTree::CanAllocatePages(const TIndexLayout& l, int count) {
  std::array<uint32_t, kMaxIndexDepth + 1> taken;
  int found = 0;
  uint32_t n = index_file_.Header().FreePageHead;
  while (n != 0 && found < count) {
    if (!index_file_.IsValidPagePointer(n) ||
        std::find(taken.begin(), taken.begin() + found, n) != taken.begin() + found) {
      RaiseCorrupt();
    }
    taken[static_cast<size_t>(found++)] = n;
    TBuffer* buffer = nullptr;
    if (!file_.GetBuffer(cursor_, static_cast<uint8_t>(l.number), n, false, 0, buffer)) {
      throw TStaleWalk{};
    }
    PageRef ref(file_);
    ref.Reset(buffer);
    if (ref.Page().GetEntryCount() != 0) RaiseCorrupt();
    n = ref.Page().GetNextPage();
  }
  return found == count || sized_file_ == nullptr || sized_file_->CanGrowBy(count - found);
}

void TIndexBTree::SplitPage(const TIndexLayout& l, Path& path, int level) {
  TIndexPage& old = path.Page(level);
  const uint32_t old_no = path.levels[level].page;
  const bool leaf = old.IsLeaf();
  const bool root = level == 0;

  PageRef new_ref(file_);
  const uint32_t new_no = AllocatePage(new_ref, l);
  TIndexPage& np = new_ref.Page();
  np.SetPageType(leaf ? kPageLeaf : kPageInterior);
  const int count = old.GetEntryCount();
  const int keep = count - count / 2;
  np.AppendEntriesFrom(old, keep + 1, count);
  old.SetEntryCount(keep);
  old.SetPageType(leaf ? kPageLeaf : kPageInterior);
  old.RecalcPackedSize();
  np.RecalcPackedSize();
  if (old.IsCompressedLeaf()) {
    // Halves by count may still not pack: move entries one at a time from
    // the fuller side until both fit.
    while (old.IsOverfull() && old.GetEntryCount() > 1) MoveEntry(old, old.GetEntryCount(), np, 0);
    while (np.IsOverfull() && np.GetEntryCount() > 1) MoveEntry(np, 1, old, old.GetEntryCount());
    if (old.IsOverfull() || np.IsOverfull()) RaiseCorrupt();
  }

  // The new page follows the old one on its level.
  const uint32_t next = old.GetNextPage();
  np.SetPrevPage(old_no);
  np.SetNextPage(next);
  if (next != 0) {
    PageRef ref(file_);
    Fetch(ref, l, next).SetPrevPage(new_no);
  }
  old.SetNextPage(new_no);

  if (root) {
    PageRef root_ref(file_);
    const uint32_t root_no = AllocatePage(root_ref, l);
    TIndexPage& rp = root_ref.Page();
    rp.SetPageType(kPageRootInterior);
    int pos = 0;
    rp.InsertEntry(old.GetEntryKey(1), pos);
    rp.SetEntryPointer(pos, static_cast<int32_t>(old_no));
    rp.SetSubtreeCount(pos, Total(old));
    rp.InsertEntry(np.GetEntryKey(1), pos);
    rp.SetEntryPointer(pos, static_cast<int32_t>(new_no));
    rp.SetSubtreeCount(pos, Total(np));
    index_file_.SetRootPage(l.number, root_no);
    return;
  }
  TIndexPage& parent = path.Page(level - 1);
  const int pe = path.levels[level - 1].entry;
  parent.SetSubtreeCount(pe, Total(old));
  int pos = pe;
  parent.InsertEntry(np.GetEntryKey(1), pos);
  parent.SetEntryPointer(pos, static_cast<int32_t>(new_no));
  parent.SetSubtreeCount(pos, Total(np));
}

void TIndexBTree::InsertOnce(const TIndexLayout& l, const uint8_t* key, int32_t record,
                             TIndexPosition* placed, const TInsertPath* hint) {
  if (placed != nullptr) *placed = TIndexPosition{};
  if (index_file_.GetRootPage(l.number) == 0) {
    PageRef ref(file_);
    const uint32_t n = AllocatePage(ref, l);
    TIndexPage& p = ref.Page();
    p.SetPageType(kPageRootLeaf);
    int pos = 0;
    p.InsertEntry(key, pos);
    p.SetEntryPointer(pos, record);
    p.UpdatePackedSize(pos, true);
    index_file_.SetRootPage(l.number, n);
    if (placed != nullptr) *placed = TIndexPosition{n, 1, 1, record, false, false};
    return;
  }
  Path path(file_);
  const LastDescent* last = LastDescentOf(l);
  bool found = false;
  if ((hint != nullptr && hint->past_end) || (last != nullptr && last->at_end)) {
    found = DescendPastEnd(l, TKeyProbe(l, key), path);
  }
  if (!found && hint != nullptr && hint->depth != 0 && !hint->past_end) {
    found = FollowInsertPath(l, key, *hint, path);
  }
  if (!found) DescendForUpdate(l, key, path);
  const int leaf = path.depth - 1;
  int pos = path.levels[leaf].entry - 1;
  CheckRoomForInsert(l, path, key, pos);
  int64_t before = 0;
  for (int i = 0; i < leaf; ++i) {
    TIndexPage& p = path.Page(i);
    if (placed != nullptr) before += p.GetRecordsBefore(path.levels[i].entry);
    p.IncSubtreeCount(path.levels[i].entry);
  }
  TIndexPage& lp = path.Page(leaf);
  lp.InsertEntry(key, pos);
  lp.SetEntryPointer(pos, record);
  lp.UpdatePackedSize(pos, true);
  path.levels[leaf].entry = pos;
  if (pos == 1) RefreshFirstKeyUp(l, path, leaf);
  // The new entry sits where a descent for its key lands (both take the
  // first entry not below the key), unless a split moves it.
  if (!lp.IsOverfull()) {
    if (placed != nullptr) {
      *placed = TIndexPosition{
          path.levels[leaf].page, pos, static_cast<int32_t>(before) + pos, record, false, false};
    }
    return;
  }
  for (int level = leaf; level >= 0 && path.Page(level).IsOverfull(); --level) {
    SplitPage(l, path, level);
  }
}

void TIndexBTree::InsertKey(const TIndexLayout& layout, const uint8_t* key, int32_t record,
                            TIndexPosition* placed, const TInsertPath* hint) {
  if (BeforeInsertKeyForTest) BeforeInsertKeyForTest(layout);
  for (;;) {
    try {
      InsertOnce(layout, key, record, placed, hint);
      return;
    } catch (const TStaleWalk&) {
    }
  }
}

void TIndexBTree::CollapseRoot(const TIndexLayout& l, TIndexPage& root, uint32_t root_number) {
  if (root.GetEntryCount() == 0) {
    FreePage(root, root_number);
    index_file_.SetRootPage(l.number, 0);
    return;
  }
  // A root with one child hands the root over to it.
  PageRef held(file_);
  TIndexPage* page = &root;
  uint32_t number = root_number;
  while (page->IsInterior() && page->GetEntryCount() == 1) {
    const uint32_t child = static_cast<uint32_t>(page->GetEntryPointer(1));
    PageRef child_ref(file_);
    TIndexPage& c = Fetch(child_ref, l, child);
    c.SetPageType(c.IsLeaf() ? kPageRootLeaf : kPageRootInterior);
    c.SetPrevPage(0);
    c.SetNextPage(0);
    FreePage(*page, number);
    index_file_.SetRootPage(l.number, child);
    held.Take(child_ref);
    page = &held.Page();
    number = child;
  }
}

void TIndexBTree::Rebalance(const TIndexLayout& l, Path& path, int level) {
  for (int lv = level;; --lv) {
    TIndexPage& pg = path.Page(lv);
    const uint32_t pg_no = path.levels[lv].page;
    if (lv == 0) {
      CollapseRoot(l, pg, pg_no);
      return;
    }
    TIndexPage& parent = path.Page(lv - 1);
    const int pe = path.levels[lv - 1].entry;
    if (pe < 1 || pe > parent.GetEntryCount()) RaiseCorrupt();
    if (pg.GetEntryCount() == 0) {
      UnlinkFromLevel(l, pg);
      FreePage(pg, pg_no);
      int gone = pe;
      parent.DeleteEntry(gone);
      continue;  // the parent lost an entry
    }
    if (!pg.IsInterior() || pg.GetEntryCount() * 2 >= pg.GetCapacity()) {
      RefreshFirstKeyUp(l, path, lv);
      return;
    }
    // An interior page below half its capacity: merge it into a sibling or
    // take entries from it.
    const bool left = pe > 1;
    if (!left && parent.GetEntryCount() < 2) {
      RefreshFirstKeyUp(l, path, lv);
      return;
    }
    const int se = left ? pe - 1 : pe + 1;
    PageRef sib_ref(file_);
    TIndexPage& sib = Fetch(sib_ref, l, static_cast<uint32_t>(parent.GetEntryPointer(se)));
    if (!sib.IsInterior()) RaiseCorrupt();
    if (pg.GetEntryCount() + sib.GetEntryCount() < pg.GetCapacity()) {
      if (left) {
        while (pg.GetEntryCount() > 0) MoveEntry(pg, 1, sib, sib.GetEntryCount());
      } else {
        while (pg.GetEntryCount() > 0) MoveEntry(pg, pg.GetEntryCount(), sib, 0);
      }
      parent.SetSubtreeCount(se, Total(sib));
      UnlinkFromLevel(l, pg);
      FreePage(pg, pg_no);
      int gone = pe;
      parent.DeleteEntry(gone);
      // A right sibling is now the parent's first child and starts with
      // this page's keys.
      if (!left) parent.SetEntryKey(sib.GetEntryKey(1), 1);
      continue;
    }
    const int target = (pg.GetEntryCount() + sib.GetEntryCount()) / 2;
    if (left) {
      while (pg.GetEntryCount() < target) MoveEntry(sib, sib.GetEntryCount(), pg, 0);
      parent.SetEntryKey(pg.GetEntryKey(1), pe);
    } else {
      while (pg.GetEntryCount() < target) MoveEntry(sib, 1, pg, pg.GetEntryCount());
      parent.SetEntryKey(sib.GetEntryKey(1), se);
    }
    parent.SetSubtreeCount(pe, Total(pg));
    parent.SetSubtreeCount(se, Total(sib));
    RefreshFirstKeyUp(l, path, lv);
    return;
  }
}

void TIndexBTree::DeleteOnce(const TIndexLayout& l, const uint8_t* key) {
  if (index_file_.GetRootPage(l.number) == 0) RaiseCorrupt();
  Path path(file_);
  DescendForUpdate(l, key, path);
  const int leaf = path.depth - 1;
  TIndexPage& lp = path.Page(leaf);
  const int a = path.levels[leaf].entry;
  if (a > lp.GetEntryCount() || CompareKeys(l, lp.GetEntryKey(a), key, l.key_size) != 0) {
    RaiseCorrupt();
  }
  for (int i = 0; i < leaf; ++i) path.Page(i).DecSubtreeCount(path.levels[i].entry);
  lp.UpdatePackedSize(a, false);
  int gone = a;
  lp.DeleteEntry(gone);
  Rebalance(l, path, leaf);
}

void TIndexBTree::DeleteKey(const TIndexLayout& layout, const uint8_t* key) {
  for (;;) {
    try {
      DeleteOnce(layout, key);
      return;
    } catch (const TStaleWalk&) {
    }
  }
}

void TIndexBTree::ReplaceKey(const TIndexLayout& layout, const uint8_t* old_key,
                             const uint8_t* new_key, int32_t record) {
  DeleteKey(layout, old_key);
  InsertKey(layout, new_key, record);
}

// --- Bottom-up build ------------------------------------------------------------------------------

// The pages of one level as the level above takes them: each page's first
// key, number and record total.
struct TIndexBTree::SortedBuild::Level {
  std::vector<uint8_t> keys;
  std::vector<uint32_t> pages;
  std::vector<int64_t> totals;
};

// Fills one level's pages left to right; the page being filled stays pinned
// until the next one is linked to it. A page takes entries while the next
// one fits, exactly as inserting each at its end would decide, and is
// written once when the next page takes over.
class TIndexBTree::SortedBuild::LevelWriter {
 public:
  LevelWriter(TIndexBTree& tree, const TIndexLayout& l, bool leaf, Level& out)
      : tree_(tree), l_(l), leaf_(leaf), out_(out), current_(tree.file_) {}

  void Add(const uint8_t* key, int32_t pointer, int64_t total) {
    // Only interior pages keep the count (a leaf's entries count 1 each).
    const auto count = static_cast<int32_t>(total);
    if (number_ == 0 || !AppendIfRoom(key, pointer, count)) {
      StartPage();
      current_.Page().AppendEntry(key, pointer, count, false);
    }
    total_ += total;
    ++count_;
  }
  // Closes the last page; a level of one page is the root.
  void Finish() {
    if (number_ == 0) return;
    Close();
    if (out_.pages.size() == 1) {
      current_.Page().SetPageType(leaf_ ? kPageRootLeaf : kPageRootInterior);
      tree_.index_file_.SetRootPage(l_.number, number_);
    }
    current_.Release();
  }

 private:
  // Appends the entry to the page being filled when the page takes one
  // more at its end: a compressed leaf while the entries' packing fits,
  // other pages up to a fixed number of entries.
  bool AppendIfRoom(const uint8_t* key, int32_t pointer, int32_t count) {
    if (!compressed_ && count_ >= capacity_) return false;
    return current_.Page().AppendEntry(key, pointer, count, compressed_);
  }
  void Close() {
    const size_t k = static_cast<size_t>(l_.key_size);
    const uint8_t* first = current_.Page().GetEntryKey(1);
    out_.keys.insert(out_.keys.end(), first, first + k);
    out_.pages.push_back(number_);
    out_.totals.push_back(total_);
  }
  void StartPage() {
    if (number_ != 0) Close();
    if (tree_.index_file_.Header().FreePageHead == 0 && tree_.sized_file_ != nullptr &&
        !tree_.sized_file_->CanGrowBy(1)) {
      RaiseTableError(MOVARI_TABLEFULL, tree_.table_name_);
    }
    PageRef fresh(tree_.file_);
    uint32_t number = 0;
    try {
      number = tree_.AllocatePage(fresh, l_);
    } catch (const TStaleWalk&) {
      // The table is held for the build: nobody changes it underneath.
      tree_.RaiseCorrupt();
    }
    TIndexPage& p = fresh.Page();
    p.SetPageType(leaf_ ? kPageLeaf : kPageInterior);
    p.SetPrevPage(number_);
    if (number_ != 0) current_.Page().SetNextPage(number);
    current_.Take(fresh);
    number_ = number;
    total_ = 0;
    count_ = 0;
    compressed_ = p.IsCompressedLeaf();
    capacity_ = p.GetCapacity();
  }

  TIndexBTree& tree_;
  const TIndexLayout& l_;
  const bool leaf_;
  Level& out_;
  PageRef current_;
  uint32_t number_ = 0;  // the page being filled; 0 before the first
  int64_t total_ = 0;    // records below the page being filled
  int count_ = 0;        // entries of the page being filled
  bool compressed_ = false;
  int capacity_ = 0;  // entries an uncompressed page holds
};

TIndexBTree::SortedBuild::SortedBuild(TIndexBTree& tree, const TIndexLayout& layout)
    : tree_(tree), layout_(layout) {
  if (tree.index_file_.GetRootPage(layout.number) != 0) tree.RaiseCorrupt();
  level_ = std::make_unique<Level>();
  leaves_ = std::make_unique<LevelWriter>(tree, layout, true, *level_);
}

TIndexBTree::SortedBuild::~SortedBuild() = default;

void TIndexBTree::SortedBuild::AddLeafEntry(const uint8_t* key, int32_t record) {
  leaves_->Add(key, record, 1);
}

void TIndexBTree::SortedBuild::Finish() {
  leaves_->Finish();
  leaves_.reset();
  const size_t k = static_cast<size_t>(layout_.key_size);
  Level& level = *level_;
  while (level.pages.size() > 1) {
    Level above;
    {
      LevelWriter writer(tree_, layout_, false, above);
      for (size_t i = 0; i < level.pages.size(); ++i) {
        writer.Add(level.keys.data() + i * k, static_cast<int32_t>(level.pages[i]),
                   level.totals[i]);
      }
      writer.Finish();
    }
    level = std::move(above);
  }
}

// --- Structure check -------------------------------------------------------------------------------

struct TIndexBTree::CheckState {
  const TIndexLayout* layout = nullptr;
  int32_t physical = 0;
  std::string* problem = nullptr;
  std::vector<uint8_t> visited;
  std::array<uint32_t, kMaxIndexDepth> last_page{};  // per level, the page met last
  std::array<uint32_t, kMaxIndexDepth> last_next{};  // and its next-page link
  int leaf_depth = -1;

  bool Bad(uint32_t page, const char* why) const {
    if (problem != nullptr) *problem = "page " + std::to_string(page) + ": " + why;
    return false;
  }
};

bool TIndexBTree::CheckPage(CheckState& st, uint32_t n, int depth, const uint8_t* low,
                            const uint8_t* high, int64_t expected) {
  const TIndexLayout& l = *st.layout;
  const int k = l.key_size;
  if (depth >= kMaxIndexDepth) return st.Bad(n, "too deep");
  if (n == 0 || n >= st.visited.size() || st.visited[n] != 0) return st.Bad(n, "bad page number");
  st.visited[n] = 1;
  PageRef ref(file_);
  const TIndexPage& p = Fetch(ref, l, n);
  const uint8_t type = p.GetPageType();
  const bool type_ok = depth == 0 ? (type == kPageRootLeaf || type == kPageRootInterior)
                                  : (type == kPageLeaf || type == kPageInterior);
  if (!type_ok) return st.Bad(n, "page type");
  const int count = p.GetEntryCount();
  if (low != nullptr && std::memcmp(p.GetEntryKey(1), low, static_cast<size_t>(k)) != 0) {
    return st.Bad(n, "first key differs from the parent entry");
  }
  for (int a = 1; a < count; ++a) {
    if (CompareKeys(l, p.GetEntryKey(a), p.GetEntryKey(a + 1), k) >= 0) {
      return st.Bad(n, "keys out of order");
    }
  }
  if (high != nullptr && CompareKeys(l, p.GetEntryKey(count), high, k) >= 0) {
    return st.Bad(n, "key beyond the next parent entry");
  }
  if (p.GetPrevPage() != st.last_page[depth] ||
      (st.last_page[depth] != 0 && st.last_next[depth] != n)) {
    return st.Bad(n, "level chain");
  }
  st.last_page[depth] = n;
  st.last_next[depth] = p.GetNextPage();

  int64_t total = 0;
  if (p.IsLeaf()) {
    if (st.leaf_depth < 0) st.leaf_depth = depth;
    if (st.leaf_depth != depth) return st.Bad(n, "leaf depth");
    for (int a = 1; a <= count; ++a) {
      const int32_t record = p.GetEntryPointer(a);
      if (record < 1 || record > st.physical) return st.Bad(n, "record number");
    }
    total = count;
  } else {
    for (int e = 1; e <= count; ++e) {
      const uint8_t* next_high = e < count ? p.GetEntryKey(e + 1) : high;
      const int64_t below = l.text_index ? -1 : p.GetSubtreeCount(e);
      if (!CheckPage(st, static_cast<uint32_t>(p.GetEntryPointer(e)), depth + 1, p.GetEntryKey(e),
                     next_high, below)) {
        return false;
      }
      total += p.GetSubtreeCount(e);
    }
  }
  if (expected >= 0 && total != expected) return st.Bad(n, "subtree count");
  return true;
}

bool TIndexBTree::CheckStructure(const TIndexLayout& layout, int32_t expected_count,
                                 int32_t physical_record_count, std::string* problem) {
  for (;;) {
    try {
      const uint32_t root = index_file_.GetRootPage(layout.number);
      if (root == 0) {
        if (expected_count == 0 || layout.text_index) return true;
        if (problem != nullptr) *problem = "empty index";
        return false;
      }
      CheckState st;
      st.layout = &layout;
      st.physical = physical_record_count;
      st.problem = problem;
      st.visited.assign(static_cast<size_t>(std::max(index_file_.PageCount(), 0)) + 1, 0);
      if (!CheckPage(st, root, 0, nullptr, nullptr, layout.text_index ? -1 : expected_count)) {
        return false;
      }
      for (int d = 0; d < kMaxIndexDepth; ++d) {
        if (st.last_page[d] != 0 && st.last_next[d] != 0)
          return st.Bad(st.last_page[d], "chain end");
      }
      return true;
    } catch (const TStaleWalk&) {
    } catch (const EMOVARIEngineError&) {
      if (problem != nullptr) *problem = "unreadable page";
      return false;
    }
  }
}

}  // namespace kt7
