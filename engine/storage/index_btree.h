// TIndexBTree: the walk and the upkeep of one table's index B-trees through
// the index file's page cache: descending to a key or to an ordinal with the
// subtree counts, stepping along the leaf chain within a range and a
// visibility bitmap, the range counters, inserting and deleting keys with
// splits, merges and root changes, and the structure check of verify/repair.
//
// Contract with the cursor (TDataCursor):
//   - The cursor owns one TIndexNavState per cursor: the active index layout
//     (index_keys.h), the position, the range and the key buffers. TIndexBTree
//     holds no per-cursor state; one object may serve every cursor of a table.
//   - Walks (Seek, GoToFirst/Last, Step*, SetToRecordNumber, range counters,
//     ScanRangeIntoBitmap, KeyExists, CheckStructure) run under the table read
//     lock; InsertKey/DeleteKey/ReplaceKey under the table write lock.
//   - A position (page, entry, ordinal) is valid while the index does not
//     change. After any change to the index (by this or another cursor, or a
//     refresh), the cursor re-establishes it with Seek(current_key, nearest).
//   - With filters active the cursor sets `visible` (its combined visible
//     bitmap) and `visible_count`; entries whose record bit is clear are
//     skipped. Loading the record and retesting it stays the cursor's.
//   - The range counters are the cursor's to refresh (RefreshRangeCounters)
//     after the range, the filters or the table's records change.
//   - A page found changed underneath during a read walk (the cache reports
//     the table changed before a disk read) restarts the walk from the root.
//
// Page types: 0 root interior, 1 interior, 2 leaf, 3 root leaf. Interior entry
// = (first key of the child, child page, keys below it); leaf entry = (key,
// record number). Every parent entry's key equals its child's first key; the
// pages of each level form a doubly linked chain.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/index_page.h"
#include "engine/support/records_bitmap.h"

namespace kt7 {

class TDataCursor;
class TIndexFile;

// The deepest tree the engine walks or builds.
inline constexpr int kMaxIndexDepth = 64;

// The cursor's place in the active index.
struct TIndexPosition {
  uint32_t page = 0;    // leaf page of the current entry; 0 = none
  int entry = 0;        // 1-based entry in that page
  int32_t ordinal = 0;  // 1-based place of the entry in the whole index
  int32_t record = 0;   // the entry's record number
  bool at_beginning = true;
  bool at_end = true;  // both set: no current record

  bool HasEntry() const { return page != 0; }
};

// The key range of a cursor.
struct TIndexRange {
  bool active = false;
  int32_t first_ordinal = 1;  // ordinal of the first key at or after start; 0 = none
  int32_t last_ordinal = 0;   // ordinal of the last key at or before end; 0 = none
  std::array<uint8_t, kKeyBufferSize> start{};
  std::array<uint8_t, kKeyBufferSize> end{};
};

// Everything a cursor keeps about its walk through the active index.
struct TIndexNavState {
  TIndexLayout layout;
  TIndexPosition position;
  TIndexRange range;
  const TRecordsBitmap* visible = nullptr;  // filters active: records that pass (not owned)
  int32_t visible_count = 0;                // set bits of `visible`
  std::array<uint8_t, kKeyBufferSize> current_key{};  // key of the current entry
  std::array<uint8_t, kKeyBufferSize> search_key{};   // built or padded search keys
  std::array<uint8_t, kKeyBufferSize> record_key{};   // keys built from fetched records
};

// The pages and entries a descent for a key took, for an insert of that key
// to follow without searching the pages again. Kept for trees of up to
// kInsertPathDepth levels.
inline constexpr int kInsertPathDepth = 16;
struct TInsertPath {
  int depth = 0;  // 0: none
  std::array<uint32_t, kInsertPathDepth> pages{};
  std::array<int, kInsertPathDepth> entries{};  // interior: child entry; leaf: insert place
  // The key sorted after every key of the tree: the path is the tree's
  // rightmost one, which an insert checks again from the root.
  bool past_end = false;
};

// The visible count: the filters' count, else last - first + 1 of the range
// counters (0 when either is not positive).
int32_t GetRecordCount(const TIndexNavState& nav);
// 1-based place of the current entry within the range; 0 without one.
int32_t GetLogicalRecordNumber(const TIndexNavState& nav);
// The current entry's record number; 0 without visible records.
int32_t GetPhysicalRecordNumber(const TIndexNavState& nav);
// No current record: position cleared, both flags set, range ordinals 0.
void ClearPosition(TIndexNavState& nav);
// Range off, ordinals 1..table_record_count. Bounds are read only while a
// range is on, so only those of a range that was on are wiped.
void ClearRange(TIndexNavState& nav, int32_t table_record_count);

class TIndexBTree {
 public:
  // file is the table's index file (its page cache); index_file its header
  // and descriptors; table_name names the table in errors; cursor is passed
  // to the cache for change detection on a miss (may be null).
  TIndexBTree(TBufferedFile& file, TIndexFileImage& index_file, std::string table_name,
              TDataCursor* cursor = nullptr);
  TIndexBTree(const TIndexBTree&) = delete;
  TIndexBTree& operator=(const TIndexBTree&) = delete;

  void SetCursor(TDataCursor* cursor) { cursor_ = cursor; }

  // Failure injection for tests: when set, called before every InsertKey; a
  // throw stands for a failed insert.
  std::function<void(const TIndexLayout& layout)> BeforeInsertKeyForTest;

  // ---- Navigation (table read lock held). Requires: an index layout.
  // Positions on the key (compared over the key size). Found (visible):
  // true. Not found with nearest: the next visible entry, or, past the last,
  // the last visible entry with at_end set; false. Not found without
  // nearest: position unchanged, false. With a range, a key below its start
  // goes to the first visible entry and one above its end to the last (at
  // end). No visible records: ClearPosition.
  bool Seek(TIndexNavState& nav, const uint8_t* key, bool nearest);
  // The first (last) visible entry at or after the range start (at or
  // before its end), both flags cleared; none: ClearPosition, false.
  bool GoToFirst(TIndexNavState& nav);
  bool GoToLast(TIndexNavState& nav);
  // The next (prior) visible entry within the range; false with the position
  // unchanged when there is none.
  bool StepForward(TIndexNavState& nav);
  bool StepBackward(TIndexNavState& nav);
  // The n-th visible record of the range: below 1 the first with at_beginning,
  // above the count the last with at_end; otherwise the entry at ordinal
  // first_ordinal + n - 1 (or the nearest visible one). True when the logical
  // record number is then n.
  bool SetToRecordNumber(TIndexNavState& nav, int32_t n);
  // Recomputes first_ordinal and last_ordinal from the subtree counts.
  // Without a range, in physical order or with filters: 1..table_record_count.
  // With leaf_records, a range counted inside the leaf its start descends to
  // (a key above its end follows there) also gives the records of its keys,
  // in key order (what ScanRangeIntoBitmap would set), and the call returns
  // true; otherwise leaf_records is emptied and the call returns false.
  bool RefreshRangeCounters(TIndexNavState& nav, int32_t table_record_count,
                            std::vector<int32_t>* leaf_records = nullptr);
  // Sets the bit of every record whose key lies in the range (the whole index
  // without one). Bits already set stay set.
  void ScanRangeIntoBitmap(TIndexNavState& nav, TRecordsBitmap& bitmap);
  // The records whose keys lie in the range, in key order, into records
  // (emptied first).
  void ScanRangeIntoList(TIndexNavState& nav, std::vector<int32_t>& records);
  // Keys in the index: the root's record total (0 for an empty index).
  int32_t KeyCount(const TIndexLayout& layout);

  // ---- Maintenance (table write lock held).
  // Exact search over the key size.
  bool KeyExists(const TIndexLayout& layout, const uint8_t* key);
  // KeyExists that also records the descent in path (depth 0 when the tree
  // is empty or deeper than a path holds).
  bool KeyExists(const TIndexLayout& layout, const uint8_t* key, TInsertPath& path);
  // Adds (key, record). Duplicates are the caller's to refuse (KeyExists,
  // RaiseDuplicateKey). Raises 8965 for a damaged tree, 9479 when the tree
  // would grow past 64 levels or the pages its splits take cannot be had
  // (free chain, then growth within MaxFileSize); both before any page
  // changes, so a failed insert leaves the tree as it was. placed (optional)
  // gets the new entry's page, entry, ordinal and record, where a Seek for
  // the key would put a cursor while the tree stays as it is; its page is 0
  // when a split moved entries (the caller seeks instead).
  // hint (optional): a descent recorded by KeyExists. Each of its pages is
  // checked to be the one a descent for the key takes now (root, child
  // pointers, and the key between the neighbouring entries); at the first
  // that is not, the insert descends as without one.
  void InsertKey(const TIndexLayout& layout, const uint8_t* key, int32_t record,
                 TIndexPosition* placed = nullptr, const TInsertPath* hint = nullptr);
  // Removes the key, which must exist (8965 otherwise).
  void DeleteKey(const TIndexLayout& layout, const uint8_t* key);
  // DeleteKey(old_key), then InsertKey(new_key, record).
  void ReplaceKey(const TIndexLayout& layout, const uint8_t* old_key, const uint8_t* new_key,
                  int32_t record);

  // Fills the empty index of the layout bottom-up from entries that `next`
  // gives in the tree's order (key, then record number; false after the
  // last): leaves filled left to right as full as they pack, then each level
  // above from the first keys of the level below, the last page of a level
  // the root. Pages are taken as an insert takes them (free chain first, then
  // growth) and written once. Requires: the table write-locked or exclusive,
  // nobody walking the index meanwhile. Raises 8965 when the index is not
  // empty, 9479 when a page cannot be had; on a failure (or a throw from
  // next) the pages written so far stay: the caller rebuilds into a file it
  // discards or restores. index_builder.h sorts the entries.
  // `next` is called as next(key, record) -> bool (a lambda, inlined here:
  // the build takes one call per key into the page filling).
  template <class Next>
  void BuildFromSorted(const TIndexLayout& layout, Next&& next) {
    SortedBuild build(*this, layout);
    const uint8_t* key = nullptr;
    int32_t record = 0;
    while (next(key, record)) build.AddLeafEntry(key, record);
    build.Finish();
  }

  // ---- Verify.
  // Whether the index is sound: every page readable, of the right type and
  // not empty; each first key equal to its parent entry's key and every key
  // within its parent's bounds and in ascending order; record numbers within
  // 1..physical_record_count; every subtree count equal to the keys below
  // it and the root total equal to expected_count; each level one chain
  // linked both ways; all leaves at one depth. problem (optional) gets a
  // short reason.
  bool CheckStructure(const TIndexLayout& layout, int32_t expected_count,
                      int32_t physical_record_count, std::string* problem = nullptr);
  // Exact search, and the entry's record number is `record`.
  bool KeyLeadsToRecord(const TIndexLayout& layout, const uint8_t* key, int32_t record);

 private:
  class PageRef;
  class Path;
  struct Spot;
  struct CheckState;

  // The bottom-up build behind BuildFromSorted: the leaf level filled as the
  // entries come, the levels above once the leaves are done.
  class SortedBuild {
   public:
    SortedBuild(TIndexBTree& tree, const TIndexLayout& layout);
    ~SortedBuild();
    SortedBuild(const SortedBuild&) = delete;
    SortedBuild& operator=(const SortedBuild&) = delete;
    void AddLeafEntry(const uint8_t* key, int32_t record);
    void Finish();

   private:
    class LevelWriter;
    TIndexBTree& tree_;
    const TIndexLayout& layout_;
    struct Level;
    std::unique_ptr<Level> level_;  // the leaves' first keys, pages and totals
    std::unique_ptr<LevelWriter> leaves_;
  };

  // A page of the layout's tree, pinned; raises 8965 for a number outside
  // the file or a page that cannot belong to the tree; throws the stale-walk
  // signal when the table changed before a disk read.
  TBuffer* PinPage(const TIndexLayout& layout, uint32_t page_number);
  TIndexPage& Fetch(PageRef& ref, const TIndexLayout& layout, uint32_t page_number);
  uint32_t AllocatePage(PageRef& ref, const TIndexLayout& layout);
  void FreePage(TIndexPage& page, uint32_t page_number);
  [[noreturn]] void RaiseCorrupt() const;
  // Calls visit(record) for each entry of the range in key order; restart()
  // runs before each walk (a stale walk starts again from the range start).
  template <class Visit, class Restart>
  void ScanRange(TIndexNavState& nav, Visit&& visit, Restart&& restart);

  // Walks.
  // The leaf spot of a key: the first entry not below it (upper: the last not
  // above it), clamped to the leaf; ref keeps the leaf pinned. False for an
  // empty index. Without with_ordinal the spot's ordinal is not counted
  // (exact searches need no place in the index).
  bool LocateSpot(const TIndexLayout& layout, const uint8_t* key, bool upper, Spot& spot,
                  PageRef& ref, bool with_ordinal = true);
  bool DescendToEdge(const TIndexLayout& layout, bool last, Spot& spot, PageRef& ref);
  void DescendToOrdinal(const TIndexLayout& layout, int32_t ordinal, Spot& spot);
  bool ScanToVisible(TIndexNavState& nav, const Spot& from, bool forward, bool include_start);
  bool Step(TIndexNavState& nav, bool forward);
  bool SeekOnce(TIndexNavState& nav, const uint8_t* key, bool nearest);
  bool EdgeOnce(TIndexNavState& nav, bool last);
  void TakePosition(TIndexNavState& nav, uint32_t page_number, const TIndexPage& page, int entry,
                    int32_t ordinal);

  // Upkeep.
  void DescendForUpdate(const TIndexLayout& layout, const uint8_t* key, Path& path);
  void CheckRoomForInsert(const TIndexLayout& layout, const Path& path, const uint8_t* key,
                          int position);
  bool CanAllocatePages(const TIndexLayout& layout, int count);
  void InsertOnce(const TIndexLayout& layout, const uint8_t* key, int32_t record,
                  TIndexPosition* placed, const TInsertPath* hint);
  bool FollowInsertPath(const TIndexLayout& layout, const uint8_t* key, const TInsertPath& hint,
                        Path& path);
  // The rightmost path (the last entry of every interior page) pinned into
  // path when the key sorts after the last key of its leaf, with the leaf's
  // place after that key: in a sound tree the path DescendForUpdate takes
  // for such a key, found with one comparison. False (path emptied)
  // otherwise.
  bool DescendPastEnd(const TIndexLayout& layout, const TKeyProbe& probe, Path& path);
  void DeleteOnce(const TIndexLayout& layout, const uint8_t* key);
  void SplitPage(const TIndexLayout& layout, Path& path, int level);
  void Rebalance(const TIndexLayout& layout, Path& path, int level);
  void RefreshFirstKeyUp(const TIndexLayout& layout, Path& path, int level);
  void UnlinkFromLevel(const TIndexLayout& layout, TIndexPage& page);
  void CollapseRoot(const TIndexLayout& layout, TIndexPage& root, uint32_t root_number);

  bool CheckPage(CheckState& state, uint32_t page_number, int depth, const uint8_t* low,
                 const uint8_t* high, int64_t expected);

  // The last descent of an update into each index: the page and entry taken
  // at each level, and whether it landed where the one before it did or one
  // entry on (keys arriving in order). Only a guess for the next descent,
  // checked against the keys of the pages it actually reads. Used under the
  // table write lock only.
  // at_end: that descent landed after the last key of the last leaf (keys
  // arriving in ascending order, the common case of IDs and dates), so the
  // next one tries the rightmost path first.
  struct LastDescent {
    TInsertPath path;
    bool in_order = false;
    bool at_end = false;
  };
  LastDescent* LastDescentOf(const TIndexLayout& layout);
  // Records a finished descent of depth levels: page_at(i) and entry_at(i)
  // give the page and entry taken at level i.
  template <class PageAt, class EntryAt>
  static void RememberDescent(LastDescent* last, int depth, PageAt page_at, EntryAt entry_at);

  TBufferedFile& file_;
  TIndexFileImage& index_file_;
  std::string table_name_;
  TDataCursor* cursor_;
  TIndexFile* sized_file_;  // the file's growth limit; null: none
  std::array<LastDescent, kIndexSlotCount> last_descents_{};
};

}  // namespace kt7
