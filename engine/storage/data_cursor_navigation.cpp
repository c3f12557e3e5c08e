// Positioning a cursor: to the beginning or end, to a logical record number,
// by n records, to a bookmark or to another cursor's record; settling on a
// visible record after every move; finding the position again after the
// index, range or visibility changed; and the read-ahead estimate.
//
// Physical order walks the visible-record bitmap (cursor_filter_core.h);
// index order walks the active index through TIndexBTree, which restarts a
// walk by itself when the pages changed underneath. While a filter leaves so
// few records visible that the cursor keeps their sorted key list, index
// order walks that list instead, locating each entry's key in the index, so
// that no run of invisible entries is stepped over.
//
// Relies on: the index walker and key layout, the table's record cache.
// Must never: leave BOF and EOF contradicting the position, read a record
// outside the file, or allocate per step.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int kStaleRetries = 8;

// How many entries of the current leaf, from the position on, point at
// record, record + 1, ... (at most `most`); 1 when the position is not on
// that record's leaf entry.
int32_t ConsecutiveLeafRecords(TDataCursor& cursor, const TIndexNavState& nav, int32_t record,
                               int64_t most) {
  const TIndexPosition& p = nav.position;
  if (!p.HasEntry() || p.record != record) return 1;
  TPage* page = nullptr;
  if (!cursor.GetIndexPage(p.page, page)) return 1;
  int32_t run = 1;
  const TIndexPage& leaf = page->Page();
  if (leaf.IsLeaf() && p.entry >= 1 && p.entry <= leaf.GetEntryCount() &&
      leaf.GetEntryPointer(p.entry) == record) {
    const int last = leaf.GetEntryCount();
    for (int entry = p.entry + 1;
         entry <= last && run < most && leaf.GetEntryPointer(entry) == record + run; ++entry) {
      ++run;
    }
  }
  cursor.ReleaseIndexPage(page);
  return run;
}

// 1-based place of record r among the set bits of the bitmap.
int32_t CountSetBitsUpTo(const TRecordsBitmap& bitmap, int32_t r) {
  int32_t count = 0;
  for (int32_t at = 0; bitmap.FindNextSetBit(at, 1) && at <= r;) ++count;
  return count;
}

// Whether settling left the cursor where the move to an edge put it: on a
// loaded record, off both cracks.
bool SettledOnEdge(const TIndexPosition& found, const TIndexPosition& now, int32_t current) {
  return found.record > 0 && current == found.record && now.record == found.record &&
         now.page == found.page && now.entry == found.entry && !now.at_beginning && !now.at_end &&
         !found.at_beginning && !found.at_end;
}

// Whether a cache miss now would take no lock and look for no other writer:
// a lock the table already holds covers it. Walks may be skipped only then,
// so that the lock calls stay those the walk would make.
bool MissesStayQuiet(const TDataTable& table) {
  const TDataTableLocks* slot = table.Slot();
  return slot == nullptr || table.TableLocked() ||
         (slot->Flags() & (kReadLockHeld | kWriteLockHeld | kTransLockHeld)) != 0;
}

}  // namespace

// ---- Position state -----------------------------------------------------------------------

bool TDataCursor::HasPosition() const {
  if (IsPhysicalOrder()) return nav_.position.record > 0;
  return nav_.position.HasEntry();
}

void TDataCursor::ClearPosition() {
  kt7::ClearPosition(nav_);
  filter_.VisibleCount = 0;
  nav_.visible_count = 0;
  current_record_number_ = 0;
  KeyListPosition = 0;
}

int32_t TDataCursor::GetRecordCount() const {
  return open_ ? access_->GetRecordCount() : 0;
}

int32_t TLocalCursorAccess::GetRecordCount() const {
  return cursor_.LocalGetRecordCount();
}

int32_t TDataCursor::LocalGetRecordCount() const {
  if (IsPhysicalOrder() || filter_.HasActiveFilter()) return filter_.VisibleCount;
  return kt7::GetRecordCount(nav_);
}

int32_t TDataCursor::GetLogicalRecordNumber() {
  SettlePosition();
  return open_ ? access_->GetLogicalRecordNumber() : 0;
}

int32_t TLocalCursorAccess::GetLogicalRecordNumber() {
  return cursor_.LocalGetLogicalRecordNumber();
}

int32_t TDataCursor::LocalGetLogicalRecordNumber() {
  if ((AtBOF() && AtEOF()) || !HasPosition()) return 0;
  if (!IsPhysicalOrder()) return kt7::GetLogicalRecordNumber(nav_);
  TIndexPosition& p = nav_.position;
  if (p.ordinal <= 0) p.ordinal = CountSetBitsUpTo(filter_.VisibleBitmap, p.record);
  return p.ordinal;
}

int32_t TDataCursor::GetPhysicalRecordNumber() const {
  SettlePosition();
  return open_ ? access_->GetPhysicalRecordNumber() : 0;
}

int32_t TLocalCursorAccess::GetPhysicalRecordNumber() const {
  return cursor_.LocalGetPhysicalRecordNumber();
}

int32_t TDataCursor::LocalGetPhysicalRecordNumber() const {
  if ((AtBOF() && AtEOF()) || !HasPosition()) return 0;
  return nav_.position.record;
}

// ---- First and last ------------------------------------------------------------------------

void TDataCursor::GoToFirstVisible() {
  if (IsPhysicalOrder()) {
    int32_t r = 0;
    if (GetTableRecordCount() > 0 && filter_.VisibleBitmap.FindNextSetBit(r, 1)) {
      nav_.position.record = r;
      nav_.position.ordinal = 1;
      nav_.position.at_beginning = false;
      nav_.position.at_end = false;
    } else {
      ClearPosition();
    }
    return;
  }
  if (WalksKeyList()) {
    if (!PositionOnKeyListEntry(0, true)) ClearPosition();
    return;
  }
  if (!tree_->GoToFirst(nav_)) ClearPosition();
}

// Whether the entry the cursor stands on is the one GoToFirst would find.
// Asked only right after change detection (which resynchronises a cursor
// whose table changed), so the position's ordinal is current. No filter may
// hide entries, the entry must still hold its record and key, the range
// admit it, and nothing the range admits (or nothing at all) come before it.
// The usual case: a range just set, whose resynchronisation already found
// its first entry; the descent to it is not made twice. Like
// CurrentEntryStands, only while a miss stays quiet.
bool TDataCursor::StandsOnFirstEntry() {
  const TIndexPosition& p = nav_.position;
  if (!p.HasEntry() || p.record <= 0 || nav_.visible != nullptr || table_ == nullptr ||
      RefreshSuppressed || kt7::GetRecordCount(nav_) <= 0 || !MissesStayQuiet(*table_)) {
    return false;
  }
  const int k = nav_.layout.key_size;
  const uint8_t* key = nav_.current_key.data();
  if (nav_.range.active && !KeyInRange(key)) return false;
  TPage* page = nullptr;
  if (!GetIndexPage(p.page, page)) return false;
  const TIndexPage& leaf = page->Page();
  bool first = leaf.IsLeaf() && p.entry >= 1 && p.entry <= leaf.GetEntryCount() &&
               leaf.GetEntryPointer(p.entry) == p.record &&
               std::memcmp(leaf.GetEntryKey(p.entry), key, static_cast<size_t>(k)) == 0;
  if (first) {
    if (p.entry > 1) {
      // The entry before it on the leaf lies below the range.
      first = nav_.range.active && kt7::CompareKeys(nav_.layout, leaf.GetEntryKey(p.entry - 1),
                                                    nav_.range.start.data(), k) < 0;
    } else {
      first = leaf.GetPrevPage() == 0;
    }
  }
  ReleaseIndexPage(page);
  return first;
}

void TDataCursor::GoToLastVisible() {
  if (IsPhysicalOrder()) {
    int32_t r = filter_.VisibleBitmap.Size() + 1;
    if (GetTableRecordCount() > 0 && filter_.VisibleBitmap.FindPriorSetBit(r, 1)) {
      nav_.position.record = r;
      nav_.position.ordinal = 0;
      nav_.position.at_beginning = false;
      nav_.position.at_end = false;
    } else {
      ClearPosition();
    }
    return;
  }
  if (WalksKeyList()) {
    if (!PositionOnKeyListEntry(key_list_count_ - 1, false)) ClearPosition();
    return;
  }
  if (!tree_->GoToLast(nav_)) ClearPosition();
}

// ---- Moving ---------------------------------------------------------------------------------

// Moving forward from BOF first steps off the crack onto the record the
// cursor stands on, and moving back from EOF likewise; only then do steps
// reach other records.
void TDataCursor::MoveBy(int32_t n) {
  if (n == 0 || !open_) return;
  // Called from outside every step, a cache miss's read lock would be kept.
  std::optional<ReadStep> step;
  if (read_steps_ == 0) step.emplace(*this);
  SettlePosition();
  TIndexPosition& p = nav_.position;
  if (HasPosition()) {
    if (n > 0 && p.at_beginning && !p.at_end) {
      p.at_beginning = false;
      if (--n == 0) return;
    } else if (n < 0 && p.at_end && !p.at_beginning) {
      p.at_end = false;
      if (++n == 0) return;
    }
  }
  if (IsPhysicalOrder()) {
    MovePhysical(n);
  } else if (WalksKeyList()) {
    MoveKeyList(n);
  } else {
    MoveIndexed(n);
  }
}

// Past the last (first) visible record the cursor stays on it with EOF (BOF)
// set, as in index order.
void TDataCursor::MovePhysical(int32_t n) {
  if (GetTableRecordCount() <= 0) {
    ClearPosition();
    return;
  }
  TIndexPosition& p = nav_.position;
  if (p.record <= 0) return;
  const TRecordsBitmap& visible = filter_.VisibleBitmap;
  int32_t r = p.record;
  const bool forward = n > 0;
  const int32_t steps = forward ? n : -n;
  const bool moved = forward ? visible.FindNextSetBit(r, steps) : visible.FindPriorSetBit(r, steps);
  if (moved) {
    if (p.ordinal > 0 && visible.GetBit(p.record)) {
      p.ordinal += forward ? steps : -steps;
    } else {
      p.ordinal = 0;
    }
    p.record = r;
    p.at_beginning = false;
    p.at_end = false;
    return;
  }
  // As far as the visible records go.
  int32_t edge = forward ? visible.Size() + 1 : 0;
  const bool found = forward ? visible.FindPriorSetBit(edge, 1) : visible.FindNextSetBit(edge, 1);
  if (found && (forward ? edge > p.record : edge < p.record)) {
    p.record = edge;
    p.ordinal = forward ? 0 : 1;
  }
  p.at_end = forward;
  p.at_beginning = !forward;
}

bool TDataCursor::KeyInRange(const uint8_t* key) const {
  const int k = nav_.layout.key_size;
  return kt7::CompareKeys(nav_.layout, key, nav_.range.start.data(), k) >= 0 &&
         kt7::CompareKeys(nav_.layout, key, nav_.range.end.data(), k) <= 0;
}

// Whether the current entry may stay current: visible and inside the range.
bool TDataCursor::EntryUsable() {
  if (!nav_.position.HasEntry()) return false;
  if (nav_.visible != nullptr && !nav_.visible->GetBit(nav_.position.record)) return false;
  return !nav_.range.active || KeyInRange(nav_.current_key.data());
}

void TDataCursor::MoveIndexed(int32_t n) {
  TIndexPosition& p = nav_.position;
  if (!p.HasEntry()) return;
  const bool forward = n > 0;
  for (int32_t steps = forward ? n : -n; steps > 0; --steps) {
    const bool stepped = forward ? tree_->StepForward(nav_) : tree_->StepBackward(nav_);
    if (stepped) continue;
    if (!p.HasEntry()) {
      ClearPosition();
      return;
    }
    if (!EntryUsable()) {
      const bool back = forward ? tree_->StepBackward(nav_) : tree_->StepForward(nav_);
      if (!back) {
        ClearPosition();
        return;
      }
    }
    p.at_end = forward;
    p.at_beginning = !forward;
    return;
  }
}

// ---- The key list ------------------------------------------------------------------------------

bool TDataCursor::WalksKeyList() const {
  return key_list_count_ > 0 && key_list_index_ == nav_.layout.number && !IsPhysicalOrder() &&
         filter_.Filtered && !nav_.range.active && tree_ != nullptr;
}

int32_t TDataCursor::CurrentKeyListEntry(bool& exact) {
  const uint8_t* key = nav_.current_key.data();
  const int k = nav_.layout.key_size;
  // The position of the last move is usually still right.
  if (const uint8_t* hint = GetKeyListKey(KeyListPosition);
      hint != nullptr && kt7::CompareKeys(nav_.layout, hint, key, k) == 0) {
    exact = true;
    return KeyListPosition;
  }
  int32_t at = 0;
  exact = FindInKeyList(key, at);
  return at;
}

bool TDataCursor::PositionOnKeyListEntry(int32_t at, bool forward) {
  while (at >= 0 && at < key_list_count_) {
    if (tree_->Seek(nav_, GetKeyListKey(at), false)) {
      KeyListPosition = at;
      return true;
    }
    // Its key left the index or its record the visible ones.
    KeyListRemoveAt(at);
    if (!forward) --at;
  }
  return false;
}

// The list position moves by n, held at the first (BOF) or last entry (EOF).
void TDataCursor::MoveKeyList(int32_t n) {
  TIndexPosition& p = nav_.position;
  if (!p.HasEntry()) return;
  bool exact = false;
  const int32_t at = CurrentKeyListEntry(exact);
  // Off the list, the current key lies just before entry `at`.
  int64_t target = static_cast<int64_t>(at) + n - (n > 0 && !exact ? 1 : 0);
  bool at_end = false;
  bool at_beginning = false;
  if (target >= key_list_count_) {
    target = key_list_count_ - 1;
    at_end = true;
  } else if (target < 0) {
    target = 0;
    at_beginning = true;
  }
  const bool forward = n > 0;
  if (!PositionOnKeyListEntry(static_cast<int32_t>(target), forward)) {
    // Nothing is left that way: the edge entry, with its crack.
    if (!PositionOnKeyListEntry(forward ? key_list_count_ - 1 : 0, !forward)) {
      ClearPosition();
      return;
    }
    at_end = forward;
    at_beginning = !forward;
  }
  p.at_end = at_end;
  p.at_beginning = at_beginning;
}

// As in the index: below 1 the first entry (BOF), above the visible count
// the last (EOF), else the first entry whose ordinal in the index is at
// least n (the last with EOF when there is none). Entry ordinals ascend with
// the list, so a binary search finds it.
void TDataCursor::SetToKeyListRecordNumber(int32_t n) {
  const int32_t count = GetRecordCount();
  if (count <= 0) {
    ClearPosition();
    return;
  }
  if (n < 1 || n > count) {
    if (n < 1) {
      GoToFirstVisible();
      if (HasPosition()) nav_.position.at_beginning = true;
    } else {
      GoToLastVisible();
      if (HasPosition()) nav_.position.at_end = true;
    }
    return;
  }
  int32_t low = 0;
  int32_t high = key_list_count_;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (!PositionOnKeyListEntry(mid, true)) {
      high = std::min(high, key_list_count_);
      continue;
    }
    const int32_t located = KeyListPosition;
    if (nav_.position.ordinal >= n) {
      high = located;
    } else {
      low = located + 1;
    }
    high = std::min(high, key_list_count_);
  }
  if (low < key_list_count_ && PositionOnKeyListEntry(low, true)) return;
  GoToLastVisible();
  if (HasPosition()) nav_.position.at_end = true;
}

// ---- Loading and settling ----------------------------------------------------------------------

void TDataCursor::LoadCurrentRecord(int direction, bool read_ahead) {
  if (!open_ || current_.empty()) return;
  const int32_t record = HasPosition() && !(AtBOF() && AtEOF()) ? nav_.position.record : 0;
  const int read_direction = direction == kSettleBackward ? kReadBackward : kReadForward;
  const bool readable_in_place = read_ahead && !CacheMode && record > 0 &&
                                 record <= GetPhysicalRecordCount() && table_->Cipher() == nullptr;
  const bool in_place = readable_in_place && read_direction == kReadForward;
  const bool own_result = in_place && ResultCursor && Exclusive && !IsPhysicalOrder();
  // A step back over a statement's own result (a report's group footer
  // prints on the group's last record, one back from the record that ended
  // the group) finds the record where the forward read just put it; only a
  // record the scan area no longer holds takes the cache path below.
  const bool own_result_back = readable_in_place && read_direction == kReadBackward &&
                               ResultCursor && Exclusive && !IsPhysicalOrder();
  // A forward scan in physical order (a statement's table scan, an unserved
  // filter's walk) reads the visible records ahead in one read into the scan
  // area as well, instead of placing each unit of a read-ahead window in the
  // cache. The fill makes the change check a miss makes, under the same
  // lock, and the cache's copy of a unit stays the one read: the same lock
  // calls, the same records.
  const bool physical_scan = in_place && IsPhysicalOrder();
  if (own_result || physical_scan || own_result_back) {
    // A statement's own result, read forward in index order. Its records
    // mostly lie in that order (appended in key order, or in the order of
    // the range that made them), and it easily outgrows the small record
    // cache: every miss would place a read-ahead window in the cache unit by
    // unit, each unit evicting (and writing) one appended last. Instead a
    // miss fills the file's scan area with the run of consecutive records
    // the current leaf lists from here, and the record is copied from where
    // it lies: the cache's copy first (the newest, dirty or not), else the
    // scan area's image, which the file drops on every write, rollback or
    // change seen. A unit a transaction moved to its scratch file, an
    // enciphered table, or a record without such a run takes the cache path.
    // The result is the cursor's own (exclusive), so nothing another process
    // sees changes; a fill makes the change check a miss makes.
    TDataFile& file = table_->DataFile();
    const auto unit = static_cast<uint32_t>(record);
    const uint8_t* image = file.ScannedInPlace(unit, true);
    if (image == nullptr && !own_result_back && file.FindCachedBuffer(unit) == nullptr) {
      // A physical scan reads as many records as the cache's read-ahead
      // would: the same reads, only not placed unit by unit.
      const auto most = static_cast<int32_t>(file.ScanAreaUnits());
      const int32_t run =
          own_result ? ConsecutiveLeafRecords(*this, nav_, record, most)
                     : GetReadAheadCount(std::min(most, file.ReadAheadLimit()), kReadForward);
      if (run > 1 && file.FillScanArea(this, unit, run)) image = file.ScannedInPlace(unit, true);
    }
    if (image != nullptr) {
      const size_t size =
          std::min<size_t>(std::min(file.GetUnitSize(), file.GetBufferSize()), current_.size());
      std::memcpy(current_.data(), image, size);
      // The number of a live record is kept in memory, never trusted from the file.
      if (KeepDeletedRecords || !IsDeletedRecord(current_.data()))
        kt7::SetRecordNumber(current_.data(), record);
      current_record_number_ = record;
      if (has_computed_fields_ && compute_fields_) compute_fields_(current_.data());
      return;
    }
  }
  TRecord* buffer = nullptr;
  bool missed = false;
  for (int tries = 0;; ++tries) {
    // A record outside the file (another user emptied the table) is none.
    if (record <= 0 || record > GetPhysicalRecordCount()) {
      std::fill(current_.begin(), current_.end(), uint8_t{0});
      current_record_number_ = 0;
      return;
    }
    missed = table_->DataFile().FindCachedBuffer(static_cast<uint32_t>(record)) == nullptr;
    if (GetRecordBuffer(record, read_ahead, read_direction, buffer)) break;
    if (tries >= kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
  }
  std::memcpy(current_.data(), buffer->Data(), std::min<size_t>(buffer->Size(), current_.size()));
  ReleaseRecordBuffer(buffer);
  // The miss took the read lock and checked the header: the rest of the
  // leaf comes with it, so the next steps find their records cached.
  if (missed && read_ahead && read_direction == kReadForward && !IsPhysicalOrder()) FetchLeafRun();
  if (CacheMode && (KeepDeletedRecords || !IsDeletedRecord(current_.data())))
    kt7::SetRecordNumber(current_.data(), record);
  current_record_number_ = record;
  if (has_computed_fields_ && compute_fields_) compute_fields_(current_.data());
}

void TDataCursor::FetchLeafRun() {
  const TIndexPosition& p = nav_.position;
  if (!p.HasEntry() || tree_ == nullptr) return;
  const size_t limit = static_cast<size_t>(table_->DataFile().ReadAheadLimit());
  TPage* page = nullptr;
  if (!GetIndexPage(p.page, page)) return;
  leaf_run_.clear();
  const TIndexPage& leaf = page->Page();
  if (leaf.IsLeaf()) {
    int last = leaf.GetEntryCount();
    // Entries past the range's end are never visited.
    if (nav_.range.active && p.ordinal > 0 && nav_.range.last_ordinal > 0) {
      last = static_cast<int>(
          std::min<int64_t>(last, int64_t{p.entry} + nav_.range.last_ordinal - p.ordinal));
    }
    for (int entry = p.entry + 1; entry <= last && leaf_run_.size() < limit; ++entry) {
      const int32_t record = leaf.GetEntryPointer(entry);
      if (record <= 0 || (nav_.visible != nullptr && !nav_.visible->GetBit(record))) continue;
      leaf_run_.push_back(static_cast<uint32_t>(record));
    }
  }
  ReleaseIndexPage(page);
  std::sort(leaf_run_.begin(), leaf_run_.end());
  table_->DataFile().FetchUnits(0, leaf_run_);
}

// The current record stopped being visible: it leaves the visible records.
void TDataCursor::RecordHidden(int32_t record) {
  if (!filter_.Filtered) return;
  if (WalksKeyList() && nav_.position.HasEntry() && nav_.position.record == record) {
    KeyListRemove(nav_.current_key.data());
  }
  if (!filter_.HasActiveFilter() && !(nav_.range.active && !IsPhysicalOrder())) {
    filter_.VisibleBitmap.ClearBit(record);
    nav_.position.ordinal = 0;
    return;
  }
  // A deleted record met in file order already left the bitmaps and the
  // count (IsRecordVisible): a combination would cost a pass over the table's
  // bits for each record a DELETE removes.
  if (IsPhysicalOrder() && record == current_record_number_ && GetTableRecordCount() > 0 &&
      !current_.empty() && IsDeletedRecord(current_.data())) {
    return;
  }
  CombineFilterBitmaps();
}

void TDataCursor::SettleOnVisibleRecord(int direction) {
  if (!open_) return;
  TIndexPosition& p = nav_.position;
  // Without filters or a range every live record is visible: the record just
  // loaded stays, as the first test below would find (most reads).
  if (!filter_.Filtered && !nav_.range.active && current_record_number_ > 0 && !current_.empty() &&
      !(direction == kSettleBackward ? p.at_beginning : p.at_end) &&
      !IsDeletedRecord(current_.data()) && GetTableRecordCount() > 0) {
    return;
  }
  auto visible = [&] {
    return current_record_number_ > 0 && IsRecordVisible(current_record_number_, current_.data());
  };
  auto hide_and_move = [&](int32_t n) {
    if (current_record_number_ > 0) RecordHidden(current_record_number_);
    MoveBy(n);
    LoadCurrentRecord(n > 0 ? kSettleForward : kSettleBackward);
  };
  if (direction == kSettleBackward) {
    while (!p.at_beginning) {
      if (visible()) return;
      hide_and_move(-1);
    }
    while (!p.at_end) {
      if (visible()) {
        p.at_beginning = true;
        return;
      }
      hide_and_move(1);
    }
  } else {
    while (!p.at_end) {
      if (visible()) return;
      hide_and_move(1);
    }
    while (!p.at_beginning) {
      if (visible()) {
        p.at_end = true;
        return;
      }
      hide_and_move(-1);
    }
  }
  // Neither way found a visible record; a crack on a visible record stays.
  if (HasPosition() && visible()) return;
  ClearPosition();
  std::fill(current_.begin(), current_.end(), uint8_t{0});
}

// Only key searches load this way: a point lookup has no next record to
// read ahead for.
const uint8_t* TDataCursor::LoadAndSettle() {
  LoadCurrentRecord(kSettleForward, false);
  SettleOnVisibleRecord(kSettleForward);
  return AtBOF() && AtEOF() ? nullptr : current_.data();
}

// ---- Beginning, end, record numbers ----------------------------------------------------------------

// When the record the move to the first (last) visible entry found passed the
// visibility test, the cursor still stands on it off both cracks and no entry
// lies beyond it: the step onto the crack would only set the flag and load
// the same record again (a second descent in a key list walk).
void TDataCursor::MoveToBeginning(bool position_current) {
  if (position_current && !IsPhysicalOrder() && !WalksKeyList() && StandsOnFirstEntry()) {
    nav_.position.at_beginning = false;
    nav_.position.at_end = false;
  } else {
    GoToFirstVisible();
  }
  LoadCurrentRecord(kSettleForward);
  const TIndexPosition found = nav_.position;
  SettleOnVisibleRecord(kSettleForward);
  if (SettledOnEdge(found, nav_.position, current_record_number_)) {
    nav_.position.at_beginning = true;
    return;
  }
  MoveBy(-1);
  LoadCurrentRecord(kSettleBackward);
  SettleOnVisibleRecord(kSettleBackward);
}

void TDataCursor::MoveToEnd() {
  GoToLastVisible();
  LoadCurrentRecord(kSettleBackward);
  const TIndexPosition found = nav_.position;
  SettleOnVisibleRecord(kSettleBackward);
  if (SettledOnEdge(found, nav_.position, current_record_number_)) {
    nav_.position.at_end = true;
    return;
  }
  MoveBy(1);
  LoadCurrentRecord(kSettleForward);
  SettleOnVisibleRecord(kSettleForward);
}

void TDataCursor::SetToBegin() {
  if (open_) access_->SetToBegin();
}

void TLocalCursorAccess::SetToBegin() {
  cursor_.LocalSetToBegin();
}

void TDataCursor::LocalSetToBegin() {
  ReadStep step(*this);
  CheckForChanges();
  MoveToBeginning(true);
}

void TDataCursor::SetToEnd() {
  if (open_) access_->SetToEnd();
}

void TLocalCursorAccess::SetToEnd() {
  cursor_.LocalSetToEnd();
}

void TDataCursor::LocalSetToEnd() {
  ReadStep step(*this);
  CheckForChanges();
  MoveToEnd();
}

bool TDataCursor::SetToRecordNumber(int32_t n) {
  return open_ && access_->SetToRecordNumber(n);
}

bool TLocalCursorAccess::SetToRecordNumber(int32_t n) {
  return cursor_.LocalSetToRecordNumber(n);
}

bool TDataCursor::LocalSetToRecordNumber(int32_t n) {
  ReadStep step(*this);
  CheckForChanges();
  if (IsPhysicalOrder()) {
    int32_t r = 0;
    if (GetRecordCount() <= 0) {
      ClearPosition();
    } else if (n < 1) {
      GoToFirstVisible();
      if (HasPosition()) nav_.position.at_beginning = true;
    } else if (filter_.VisibleBitmap.FindNextSetBit(r, n)) {
      nav_.position.record = r;
      nav_.position.ordinal = n;
      nav_.position.at_beginning = false;
      nav_.position.at_end = false;
    } else {
      GoToLastVisible();
      if (HasPosition()) nav_.position.at_end = true;
    }
  } else if (WalksKeyList()) {
    SetToKeyListRecordNumber(n);
  } else {
    tree_->SetToRecordNumber(nav_, n);
    if (!nav_.position.HasEntry()) ClearPosition();
  }
  LoadCurrentRecord(kSettleForward);
  SettleOnVisibleRecord(kSettleForward);
  return GetLogicalRecordNumber() == n;
}

// ---- Finding the position again -------------------------------------------------------------

// The nearest visible record to `from`: it or the next one, else the one
// before it.
void TDataCursor::ResyncPhysical(int32_t from) {
  TIndexPosition& p = nav_.position;
  p.ordinal = 0;
  const TRecordsBitmap& visible = filter_.VisibleBitmap;
  int32_t r = from > 0 ? from - 1 : 0;
  if (GetTableRecordCount() > 0 && visible.FindNextSetBit(r, 1)) {
    p.record = r;
  } else {
    r = from + 1;
    if (GetTableRecordCount() <= 0 || !visible.FindPriorSetBit(r, 1)) {
      ClearPosition();
      return;
    }
    p.record = r;
  }
  p.at_beginning = false;
  p.at_end = false;
}

void TDataCursor::ReturnToRecord(const uint8_t* image, int32_t number) {
  if (open_) access_->ReturnToRecord(image, number);
}

void TLocalCursorAccess::ReturnToRecord(const uint8_t* image, int32_t number) {
  cursor_.LocalReturnToRecord(image, number);
}

void TDataCursor::LocalReturnToRecord(const uint8_t* image, int32_t number) {
  ReadStep step(*this);
  // Changes since the read are taken in first (range, visibility), so that
  // the record is found again against what holds now.
  DetectChanges();
  std::memcpy(current_.data(), image, current_.size());
  current_record_number_ = number;
  nav_.position.at_beginning = false;
  nav_.position.at_end = false;
  ResyncPosition();
}

// A cursor standing on a crack stays on it: BOF finds the (new) first
// record, EOF the last; otherwise the current record is found again by its
// key (its number in physical order), or its nearest neighbour.
void TDataCursor::ResyncPosition(bool read_ahead) {
  resync_pending_ = false;
  if (!open_ || tree_ == nullptr) return;
  if (filter_.KeyListUnread) {
    // The key list's few records, read into the cache under this step's
    // lock as a list read from the records would have read them.
    filter_.KeyListUnread = false;
    for (int32_t i = 0; i < key_list_count_; ++i) {
      TRecord* buffer = nullptr;
      for (int tries = 0; !GetRecordBuffer(GetKeyListRecord(i), false, 0, buffer);) {
        if (++tries > kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
      }
      ReleaseRecordBuffer(buffer);
    }
  }
  const bool bof = AtBOF();
  const bool eof = AtEOF();
  if (current_record_number_ <= 0 || bof) {
    MoveToBeginning();
    return;
  }
  if (eof) {
    MoveToEnd();
    return;
  }
  if (IsPhysicalOrder()) {
    ResyncPhysical(current_record_number_);
  } else if (GetRecordCount() <= 0) {
    ClearPosition();
  } else {
    kt7::BuildKeyFromRecord(nav_.layout, current_.data(), nav_.search_key.data());
    tree_->Seek(nav_, nav_.search_key.data(), true);
    if (!nav_.position.HasEntry()) ClearPosition();
  }
  LoadCurrentRecord(kSettleStay, read_ahead);
  SettleOnVisibleRecord(kSettleStay);
}

// A write's resync: a modify that left the active index's entry in place
// needs no descent, only the record loaded and settled again. Random writes
// in a transaction would each pay a leaf's read-ahead for records the next
// write rarely wants; while a held lock keeps misses quiet the next move's
// miss reads them instead, at no extra lock call, so the lock calls stay
// those of a resync with read-ahead.
void TDataCursor::ResyncAfterWrite() {
  const bool quiet = open_ && table_ != nullptr && MissesStayQuiet(*table_);
  if (quiet && CurrentEntryStands()) {
    LoadCurrentRecord(kSettleStay, false);
    SettleOnVisibleRecord(kSettleStay);
    return;
  }
  ResyncPosition(!quiet);
}

// A cursor standing on a record at BOF (EOF) resyncs by moving to the first
// (last) visible record, which it finds while any record is visible: it ends
// on the same edge on a record again, so the next resync starts as this one
// did, and the resync may wait until the position is used (a second filter
// change drops it). Resyncs at once: a cursor without a record or on both
// cracks (where the move starts shapes the counters it leaves), one whose
// move would find nothing (the next would start from no position), one with
// a callback filter (it may answer differently when asked again), one on a
// record (it settles where the visibility of the moment puts it), one in
// physical order (left as it was), one whose refreshes are suppressed (a
// later resync would see changes this one would not), and one under strict
// change detection (the filter change's read lock guards the resync's
// reads).
void TDataCursor::ResyncOrDefer() {
  const TIndexPosition& p = nav_.position;
  if (DeferPositioning && open_ && !RefreshSuppressed && tree_ != nullptr &&
      !(GetSession()->StrictChangeDetection() && !NoLocking) && !IsPhysicalOrder() &&
      current_record_number_ > 0 && HasPosition() && p.at_beginning != p.at_end &&
      GetRecordCount() > 0 && !HasActiveCallbackFilter()) {
    resync_pending_ = true;
    return;
  }
  ResyncPosition();
}

// Where ResyncPosition would seek the current record's key and find the entry
// the cursor stands on, without the descent. The position (page, entry,
// ordinal) holds while the index does not change, and change detection has
// just run (unless refreshes are suppressed, which may leave it stale): the
// entry must still carry the record and its key, the range admit it and the
// filters show it. A page the descent would miss takes the read lock and
// looks for other writers, so the descent is skipped only while a lock the
// table already holds keeps a miss quiet.
bool TDataCursor::CurrentEntryStands() {
  if (!open_ || tree_ == nullptr || table_ == nullptr || RefreshSuppressed || IsPhysicalOrder() ||
      AtBOF() || AtEOF() || current_.empty()) {
    return false;
  }
  const TIndexPosition& p = nav_.position;
  if (current_record_number_ <= 0 || !p.HasEntry() || p.record != current_record_number_ ||
      GetRecordCount() <= 0 || (nav_.visible != nullptr && !nav_.visible->GetBit(p.record))) {
    return false;
  }
  if (!MissesStayQuiet(*table_)) return false;
  const int k = nav_.layout.key_size;
  const uint8_t* key = nav_.current_key.data();
  if (nav_.range.active && !KeyInRange(key)) return false;
  kt7::BuildKeyFromRecord(nav_.layout, current_.data(), nav_.search_key.data());
  if (std::memcmp(nav_.search_key.data(), key, static_cast<size_t>(k)) != 0) return false;
  TPage* page = nullptr;
  if (!GetIndexPage(p.page, page)) return false;
  const TIndexPage& leaf = page->Page();
  const bool holds = leaf.IsLeaf() && p.entry >= 1 && p.entry <= leaf.GetEntryCount() &&
                     leaf.GetEntryPointer(p.entry) == p.record &&
                     std::memcmp(leaf.GetEntryKey(p.entry), key, static_cast<size_t>(k)) == 0;
  ReleaseIndexPage(page);
  return holds;
}

// What ResyncPosition's seek would find, without the descent: the entry the
// append's insert made, while the active index has not changed since, no
// filter or range can move the cursor off it, and the key is the one the
// current record gives.
void TDataCursor::PositionOnAppended() {
  const TIndexPosition at = std::exchange(appended_at_, TIndexPosition{});
  if (!open_ || tree_ == nullptr || !at.HasEntry() || IsPhysicalOrder() ||
      nav_.visible != nullptr || nav_.range.active || current_record_number_ != at.record ||
      GetRecordCount() <= 0) {
    ResyncPosition();
    return;
  }
  const auto k = static_cast<size_t>(nav_.layout.key_size);
  kt7::BuildKeyFromRecord(nav_.layout, current_.data(), nav_.search_key.data());
  if (std::memcmp(nav_.search_key.data(), appended_key_.data(), k) != 0) {
    ResyncPosition();
    return;
  }
  nav_.position = at;
  std::memcpy(nav_.current_key.data(), appended_key_.data(), k);
  LoadCurrentRecord(kSettleStay);
  SettleOnVisibleRecord(kSettleStay);
}

// ---- Bookmarks -----------------------------------------------------------------------------------

void TDataCursor::GetBookmark(std::span<uint8_t> bookmark) const {
  SettlePosition();
  const size_t size = std::min(bookmark.size(), static_cast<size_t>(GetBookmarkSize()));
  std::fill(bookmark.begin(), bookmark.end(), uint8_t{0});
  if (open_) access_->GetBookmark(bookmark.first(size));
}

void TLocalCursorAccess::GetBookmark(std::span<uint8_t> bookmark) const {
  cursor_.LocalGetBookmark(bookmark);
}

void TDataCursor::LocalGetBookmark(std::span<uint8_t> bookmark) const {
  if (!HasPosition() || (AtBOF() && AtEOF())) return;
  if (IsPhysicalOrder()) {
    uint8_t number[4];
    WriteLE<int32_t>(number, nav_.position.record);
    std::memcpy(bookmark.data(), number, std::min<size_t>(bookmark.size(), 4));
    return;
  }
  std::memcpy(bookmark.data(), nav_.current_key.data(), bookmark.size());
}

void TDataCursor::ClearBookmark(std::span<uint8_t> bookmark) const {
  const size_t size = std::min(bookmark.size(), static_cast<size_t>(GetBookmarkSize()));
  std::fill(bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size), uint8_t{0});
}

int TDataCursor::CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const {
  if (IsPhysicalOrder()) {
    auto number = [](std::span<const uint8_t> bookmark) {
      return bookmark.size() >= 4 ? ReadLE<int32_t>(bookmark.data()) : 0;
    };
    const int32_t x = number(a);
    const int32_t y = number(b);
    return (x > y) - (x < y);
  }
  const size_t k = static_cast<size_t>(nav_.layout.key_size);
  if (a.size() >= k && b.size() >= k) {
    return kt7::CompareKeys(nav_.layout, a.data(), b.data(), static_cast<int>(k));
  }
  // A bookmark shorter than a key reads as zero-padded.
  std::array<uint8_t, kKeyBufferSize> x{};
  std::array<uint8_t, kKeyBufferSize> y{};
  std::memcpy(x.data(), a.data(), std::min(a.size(), k));
  std::memcpy(y.data(), b.data(), std::min(b.size(), k));
  return kt7::CompareKeys(nav_.layout, x.data(), y.data(), static_cast<int>(k));
}

bool TDataCursor::SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                                bool skip_change_check) {
  return open_ && access_->SetToBookmark(bookmark, nearest, skip_change_check);
}

bool TLocalCursorAccess::SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                                       bool skip_change_check) {
  return cursor_.LocalSetToBookmark(bookmark, nearest, skip_change_check);
}

bool TDataCursor::LocalSetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                                     bool skip_change_check) {
  ReadStep step(*this);
  if (skip_change_check) {
    SettlePosition();
  } else {
    CheckForChanges();
  }
  if (IsPhysicalOrder()) {
    const int32_t count = GetPhysicalRecordCount();
    if (count <= 0) {
      ClearPosition();
    } else {
      const int32_t wanted = bookmark.size() >= 4 ? ReadLE<int32_t>(bookmark.data()) : 0;
      ResyncPhysical(std::clamp(wanted, 1, count));
    }
  } else {
    uint8_t* key = nav_.search_key.data();
    const size_t k = static_cast<size_t>(nav_.layout.key_size);
    std::memset(key, 0, k);
    std::memcpy(key, bookmark.data(), std::min(bookmark.size(), k));
    tree_->Seek(nav_, key, true);
    if (!nav_.position.HasEntry()) ClearPosition();
  }
  LoadCurrentRecord(kSettleForward);
  SettleOnVisibleRecord(kSettleForward);
  if (nearest) return true;
  if (bookmark.size() != static_cast<size_t>(GetBookmarkSize()) || !HasPosition() ||
      (AtBOF() && AtEOF())) {
    return false;
  }
  std::array<uint8_t, kKeyBufferSize> reached{};
  GetBookmark(std::span<uint8_t>(reached.data(), bookmark.size()));
  return CompareBookmarks(std::span<const uint8_t>(reached.data(), bookmark.size()), bookmark) == 0;
}

void TDataCursor::SetToCursor(const TDataCursor& other) {
  other.SettlePosition();
  if (!open_ || !other.open_) RaiseCursorError(MOVARI_RECNOTFOUND);
  access_->SetToCursor(other);
}

void TLocalCursorAccess::SetToCursor(const TDataCursor& other) {
  cursor_.LocalSetToCursor(other);
}

void TDataCursor::LocalSetToCursor(const TDataCursor& other) {
  if (other.table_ != table_ || other.current_record_number_ <= 0 ||
      (other.AtBOF() && other.AtEOF())) {
    RaiseCursorError(MOVARI_RECNOTFOUND);
  }
  ReadStep step(*this);
  CheckForChanges();
  bool found;
  if (IsPhysicalOrder()) {
    ResyncPhysical(other.current_record_number_);
    found = nav_.position.record == other.current_record_number_;
  } else {
    kt7::BuildKeyFromRecord(nav_.layout, other.current_.data(), nav_.search_key.data());
    found = tree_->Seek(nav_, nav_.search_key.data(), false);
  }
  if (!found) RaiseCursorError(MOVARI_RECNOTFOUND);
  LoadCurrentRecord(kSettleStay);
  SettleOnVisibleRecord(kSettleStay);
  const bool same =
      IsPhysicalOrder() ? current_record_number_ == other.current_record_number_ : [&] {
        kt7::BuildKeyFromRecord(nav_.layout, current_.data(), nav_.record_key.data());
        return kt7::CompareKeys(nav_.layout, nav_.record_key.data(), nav_.search_key.data(),
                                nav_.layout.key_size) == 0;
      }();
  if (!same || (AtBOF() && AtEOF())) RaiseCursorError(MOVARI_RECNOTFOUND);
}

void TDataCursor::RaiseErrorCode(uint16_t code, std::string_view text) const {
  if (code == 0) return;
  RaiseError(code, ErrorContext{.database_name = GetDatabaseName(),
                                .table_name = GetDisplayTableName(),
                                .message = std::string(text)});
}

// ---- Read-ahead ----------------------------------------------------------------------------------

int32_t TDataCursor::CountVisibleAhead(const TRecordsBitmap& visible, int32_t start, int32_t count,
                                       bool forward, int32_t max_gap) {
  int32_t reach = 0;
  int32_t gap = 0;
  for (int32_t k = 1; k < count; ++k) {
    const int32_t r = forward ? start + k : start - k;
    if (r < 1 || r > visible.Size()) break;
    if (visible.GetBit(r)) {
      reach = k;
      gap = 0;
    } else if (++gap > max_gap) {
      break;
    }
  }
  return reach + 1;
}

int32_t TDataCursor::GetReadAheadCount(int32_t count, int direction) {
  ++read_ahead_calls_;
  int32_t answer = 1;
  const bool forward = direction != kReadBackward;
  if (open_ && count > 1 && HasPosition()) {
    const int32_t start = nav_.position.record;
    if (IsPhysicalOrder()) {
      answer = CountVisibleAhead(filter_.VisibleBitmap, start, count, forward, count / 4);
    } else {
      // Entries of the current leaf whose records follow on one another and
      // that the cursor will show: a filtered cursor steps over the others,
      // so reading them would only fill the cache.
      const TRecordsBitmap* visible = nav_.visible;
      TPage* page = nullptr;
      if (GetIndexPage(nav_.position.page, page)) {
        const TIndexPage& leaf = page->Page();
        if (leaf.IsLeaf()) {
          int32_t expected = start;
          int entry = nav_.position.entry;
          int32_t run = 0;
          while (run < count && entry >= 1 && entry <= leaf.GetEntryCount() &&
                 leaf.GetEntryPointer(entry) == expected &&
                 (visible == nullptr || run == 0 || visible->GetBit(expected))) {
            ++run;
            entry += forward ? 1 : -1;
            expected += forward ? 1 : -1;
          }
          answer = std::max<int32_t>(run, 1);
        }
        ReleaseIndexPage(page);
      }
    }
  }
  read_ahead_total_ += answer;
  return answer;
}

}  // namespace kt7
