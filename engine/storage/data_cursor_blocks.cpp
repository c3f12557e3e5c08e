// Record blocks: many records per request between a client and its
// database server. A read block fills consecutive visible records and their
// bookmarks; refresh, add, update and delete blocks work record by record
// and report each record's outcome in its header, so that one bad record
// never fails the whole block.
//
// Relies on: the cursor's navigation, reading, writing and BLOB operations.
// Must never: let a record-level failure escape a block operation, or leave
// a BLOB opened for a record that was not written.
#include <cstring>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// These values are stored in record headers that callers read back, so the numbers are part of the
// block format. Gone is not only a failure: a block delete also reports it for a record it has
// just removed.
constexpr uint8_t kBlockDone = 0;
constexpr uint8_t kBlockGone = 1;
constexpr uint8_t kBlockFailed = 2;

// Header of a record after a block operation:
//   offset 0  status (0 done, 1 gone or deleted, 2 failed)
//   offset 1  int32: 8708 when gone, the engine error code when failed
void SetOutcome(uint8_t* record, uint8_t status, uint16_t code) {
  // On success the four bytes after the status are left alone, so they keep what the preceding
  // record operation put there. Callers must look at the status before they read a code from them.
  SetRecordStatus(record, status);
  if (status != kBlockDone) SetRecordNumber(record, code);
}

uint16_t CurrentErrorCode() {
  // Works only inside a catch handler, because std::current_exception() is null elsewhere. Each
  // catch below turns its exception into a header code this way.
  return GetErrorCode(std::current_exception());
}

uint32_t ReadU32(const uint8_t* p) {
  uint32_t value;
  // Copied byte by byte because the numbers in a value block sit at odd offsets, such as 1 and 5
  // within a BLOB entry, where a direct uint32_t read could be misaligned. The value is taken in
  // the machine's own byte order.
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// ---- Filling

uint16_t TDataCursor::FillRecordBlockForward(int32_t start, int32_t& count, uint8_t* bookmarks,
                                             uint8_t* records) {
  // Slots are numbered from 1, and count is both the last slot wanted and, on return, the last
  // slot filled. Slots before start are left untouched but counted: with start 3 and no further
  // record, count comes back as 2. A request with no slots, such as start 1 and count 0, returns
  // here without moving the cursor.
  if (count < start) {
    count = start - 1;
    return kReadOK;
  }
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  uint16_t code = kReadOK;
  int32_t filled = start - 1;
  for (int32_t slot = start; slot <= count; ++slot) {
    uint8_t* record = records + static_cast<size_t>(slot - 1) * record_size;
    uint8_t* bookmark = bookmarks + static_cast<size_t>(slot - 1) * bookmark_size;
    // The cursor moves before each copy, so it must stand one record before the first one wanted.
    // At the beginning there is no record to step from, so the first visible one is fetched
    // directly; at the end nothing moves and the check below stops the loop.
    if (AtBOF()) {
      GoToFirstVisible();
      LoadCurrentRecord(kSettleForward);
      SettleOnVisibleRecord(kSettleForward);
    } else if (!AtEOF()) {
      MoveBy(1);
      LoadCurrentRecord(kSettleForward);
      SettleOnVisibleRecord(kSettleForward);
    }
    // Checked after settling, since skipping invisible records can itself run into the end. With
    // three records left and count 5, slots 1 to 3 are filled, slot 4 is cleared, slot 5 is not
    // touched, and count becomes 3 with MOVARI_EOF.
    if (AtEOF()) {
      ClearRecordBuffer(record);
      ClearBookmark(std::span<uint8_t>(bookmark, bookmark_size));
      code = MOVARI_EOF;
      break;
    }
    std::memcpy(record, current_.data(), record_size);
    GetBookmark(std::span<uint8_t>(bookmark, bookmark_size));
    filled = slot;
  }
  // A block filled completely returns kReadOK even when its last record is also the last in the
  // table; the end shows up only on the next call, with count 0.
  count = filled;
  return code;
}

// Fills from the last slot down while the cursor walks back, so the records end up in forward
// order. A short block therefore sits at the end of the buffers; without compact it stays there,
// and the caller must look for it in the last count slots of those requested.
uint16_t TDataCursor::FillRecordBlockBackward(int32_t& count, uint8_t* records, bool compact,
                                              uint8_t* bookmarks) {
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  uint16_t code = kReadOK;
  int32_t filled = 0;
  for (int32_t slot = count; slot >= 1; --slot) {
    uint8_t* record = records + static_cast<size_t>(slot - 1) * record_size;
    uint8_t* bookmark = bookmarks + static_cast<size_t>(slot - 1) * bookmark_size;
    if (AtEOF()) {
      GoToLastVisible();
      LoadCurrentRecord(kSettleBackward);
      SettleOnVisibleRecord(kSettleBackward);
    } else if (!AtBOF()) {
      MoveBy(-1);
      LoadCurrentRecord(kSettleBackward);
      SettleOnVisibleRecord(kSettleBackward);
    }
    // The slot that could not be filled is cleared and the loop ends; lower slots are not touched.
    // If this happens on the first step, count becomes 0 and the compaction below is skipped.
    if (AtBOF()) {
      ClearRecordBuffer(record);
      ClearBookmark(std::span<uint8_t>(bookmark, bookmark_size));
      code = MOVARI_BOF;
      break;
    }
    std::memcpy(record, current_.data(), record_size);
    GetBookmark(std::span<uint8_t>(bookmark, bookmark_size));
    ++filled;
  }
  // Moves a short block to the front. With count 5 and 2 records filled, they lie in slots 4 and
  // 5, first is 3, they move to slots 1 and 2, and slots 3 to 5 are zeroed. memmove is required
  // because the ranges can overlap, as they do with 4 of 5 filled.
  if (compact && filled < count && filled > 0) {
    const size_t first = static_cast<size_t>(count - filled);
    std::memmove(records, records + first * record_size, static_cast<size_t>(filled) * record_size);
    std::memmove(bookmarks, bookmarks + first * bookmark_size,
                 static_cast<size_t>(filled) * bookmark_size);
    // No stale copies behind the records filled.
    std::memset(records + static_cast<size_t>(filled) * record_size, 0, first * record_size);
    std::memset(bookmarks + static_cast<size_t>(filled) * bookmark_size, 0, first * bookmark_size);
  }
  count = filled;
  return code;
}

// ---- Read blocks

uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  // Every block operation takes this route: the public method hands over to access_, and the local
  // access calls back into the cursor's matching Local method, which does the work.
  return access_->ReadFirstRecordBlock(count, records, bookmarks);
}

uint16_t TLocalCursorAccess::ReadFirstRecordBlock(int32_t& count, uint8_t* records,
                                                  uint8_t* bookmarks) {
  return cursor_.LocalReadFirstRecordBlock(count, records, bookmarks);
}

uint16_t TDataCursor::LocalReadFirstRecordBlock(int32_t& count, uint8_t* records,
                                                uint8_t* bookmarks) {
  // On a closed cursor count keeps the requested number, so callers must check the return code
  // before they trust count. The other read blocks do the same.
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  CheckForChanges();
  GoToFirstVisible();
  // Steps back because filling moves forward before it copies; without this the first visible
  // record would be skipped.
  MoveBy(-1);
  return FillRecordBlockForward(1, count, bookmarks, records);
}

uint16_t TDataCursor::ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return access_->ReadNextRecordBlock(count, records, bookmarks);
}

uint16_t TLocalCursorAccess::ReadNextRecordBlock(int32_t& count, uint8_t* records,
                                                 uint8_t* bookmarks) {
  return cursor_.LocalReadNextRecordBlock(count, records, bookmarks);
}

uint16_t TDataCursor::LocalReadNextRecordBlock(int32_t& count, uint8_t* records,
                                               uint8_t* bookmarks) {
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  CheckForChanges();
  // Continues from wherever the cursor stands, which after a full block is the last record copied.
  // Ten visible records read with count 4 arrive as 4, 4 and 2, the last block with MOVARI_EOF.
  return FillRecordBlockForward(1, count, bookmarks, records);
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return access_->ReadPriorRecordBlock(count, records, bookmarks);
}

uint16_t TLocalCursorAccess::ReadPriorRecordBlock(int32_t& count, uint8_t* records,
                                                  uint8_t* bookmarks) {
  return cursor_.LocalReadPriorRecordBlock(count, records, bookmarks);
}

uint16_t TDataCursor::LocalReadPriorRecordBlock(int32_t& count, uint8_t* records,
                                                uint8_t* bookmarks) {
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  CheckForChanges();
  // Starts before the current record, not before the previous block. After a forward block of
  // records 1 to 5 the cursor stands on 5, so a prior block with count 5 returns records 1 to 4,
  // compacted to the front, with MOVARI_BOF.
  return FillRecordBlockBackward(count, records, true, bookmarks);
}

uint16_t TDataCursor::ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return access_->ReadLastRecordBlock(count, records, bookmarks);
}

uint16_t TLocalCursorAccess::ReadLastRecordBlock(int32_t& count, uint8_t* records,
                                                 uint8_t* bookmarks) {
  return cursor_.LocalReadLastRecordBlock(count, records, bookmarks);
}

uint16_t TDataCursor::LocalReadLastRecordBlock(int32_t& count, uint8_t* records,
                                               uint8_t* bookmarks) {
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  CheckForChanges();
  GoToLastVisible();
  // Steps past the last visible record, since backward filling moves before it copies. After a
  // full block the cursor stands on the block's earliest record, so a prior block carries on from
  // there.
  MoveBy(1);
  return FillRecordBlockBackward(count, records, true, bookmarks);
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count,
                                              uint8_t* bookmarks, uint8_t* records) {
  // Bookmarks come before records here, the reverse of the first, next, prior and last blocks.
  // Both are uint8_t pointers, so the compiler accepts swapped arguments.
  return access_->ReadAbsoluteRecordBlock(record_number, count, bookmarks, records);
}

uint16_t TLocalCursorAccess::ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count,
                                                     uint8_t* bookmarks, uint8_t* records) {
  return cursor_.LocalReadAbsoluteRecordBlock(record_number, count, bookmarks, records);
}

uint16_t TDataCursor::LocalReadAbsoluteRecordBlock(int32_t record_number, int32_t& count,
                                                   uint8_t* bookmarks, uint8_t* records) {
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  CheckForChanges();
  SetToRecordNumber(record_number);
  // Filling moves on before it copies: stand one record before the first.
  MoveBy(-1);
  return FillRecordBlockForward(1, count, bookmarks, records);
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark,
                                              uint8_t* bookmarks, uint8_t* records, int32_t& count,
                                              bool restore) {
  return access_->ReadBookmarkRecordBlock(offset, bookmark, bookmarks, records, count, restore);
}

uint16_t TLocalCursorAccess::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark,
                                                     uint8_t* bookmarks, uint8_t* records,
                                                     int32_t& count, bool restore) {
  return cursor_.LocalReadBookmarkRecordBlock(offset, bookmark, bookmarks, records, count, restore);
}

uint16_t TDataCursor::LocalReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark,
                                                   uint8_t* bookmarks, uint8_t* records,
                                                   int32_t& count, bool restore) {
  if (!open_) return MOVARI_NOCURRREC;
  ReadStep step(*this);
  // The mark is a view of the caller's bytes and is read again after filling when restore is set,
  // so it must not overlap the bookmarks buffer being written.
  const std::span<const uint8_t> mark(bookmark, static_cast<size_t>(GetBookmarkSize()));
  uint16_t code = kReadOK;
  try {
    if (!SetToBookmark(mark, false, true)) {
      count = 0;
      code = MOVARI_EOF;
    } else {
      // Offset counts from the marked record: 0 puts that record in slot 1, 1 starts with the one
      // after it, and -2 starts two records before it. The extra -1 allows for the step that
      // filling makes first.
      MoveBy(offset - 1);
      // Filling does not move a cursor that is at its end and would return no records, so the end
      // flag is dropped before it starts.
      nav_.position.at_end = false;
      code = FillRecordBlockForward(1, count, bookmarks, records);
    }
  } catch (...) {
    // Restoring goes back to the marked record, not to where the cursor stood before the call. It
    // is done on the error path as well, and then the error goes on to the caller.
    if (restore) SetToBookmark(mark, true, true);
    throw;
  }
  if (restore) SetToBookmark(mark, true, true);
  return code;
}

// ---- Refresh, add, update, delete

void TDataCursor::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  access_->RefreshRecordBlock(count, records, bookmarks);
}

void TLocalCursorAccess::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  cursor_.LocalRefreshRecordBlock(count, records, bookmarks);
}

void TDataCursor::LocalRefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  // A closed cursor leaves the buffers as they were, with no outcome set. Errors from the steps
  // before the loop reach the caller; from the loop on, each error goes into the header of its own
  // record.
  if (!open_) return;
  ReadStep step(*this);
  if (!GetSession()->StrictChangeDetection()) Refresh();
  CheckForChanges();
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = records + static_cast<size_t>(slot) * record_size;
    const std::span<uint8_t> bookmark(bookmarks + static_cast<size_t>(slot) * bookmark_size,
                                      bookmark_size);
    try {
      if (!SetToBookmark(bookmark, false, true)) {
        // Clearing comes before the outcome, here and in the other blocks, because the header lies
        // inside the same buffer.
        ClearRecordBuffer(record);
        SetOutcome(record, kBlockGone, MOVARI_KEYORRECDELETED);
        continue;
      }
      const uint16_t code = GetCurrentRecord(record, false);
      if (code != kReadOK) {
        SetOutcome(record, kBlockFailed, code);
        continue;
      }
      // Set after the read, which fills the same buffer. If taking the bookmark then throws, the
      // handler below replaces this status with failed.
      SetOutcome(record, kBlockDone, 0);
      GetBookmark(bookmark);
    } catch (...) {
      SetOutcome(record, kBlockFailed, CurrentErrorCode());
    }
  }
}

// Unpacks one record's values, laid end to end in field order. A plain field takes a flag byte, 0
// for null, plus DataSize bytes; a BLOB field takes 9 bytes. A 4-byte field followed by a BLOB
// thus needs 5 + 9 = 14 bytes. An error can leave earlier fields changed and BLOBs open in the
// record, so callers must release those BLOBs.
void TDataCursor::ApplyRecordBlockValues(const TRecordBlockValues& values, uint8_t* record) {
  const uint8_t* p = values.block.data();
  const uint8_t* end = p + values.block.size();
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& d = GetFieldDesc(field);
    if (d.DataType == kFieldBlob) {
      if (end - p < 9) RaiseError(MOVARI_UNCOMPRESS);
      // Within a BLOB entry the length is at offset 1 and the index into values.blobs at offset 5;
      // the contents themselves travel separately in that list.
      const uint32_t length = ReadU32(p + 1);
      const uint32_t number = ReadU32(p + 5);
      p += 9;
      // The index is tested first, so the size lookup never goes out of range. A buffer longer
      // than the stated length is accepted, and only that many bytes are written.
      if (number >= values.blobs.size() || values.blobs[number].size() < length)
        RaiseError(MOVARI_UNCOMPRESS);
      OpenBlob(field, record, true, false, true, 2);
      // Emptied first so that no old tail survives: 40 new bytes over a 100-byte BLOB would
      // otherwise leave 60 old ones. A length of 0 leaves the BLOB empty.
      TruncateBlob(field, record, false, 0);
      if (length > 0)
        WriteBlob(field, record, false, static_cast<int32_t>(length), values.blobs[number].data(),
                  0);
      continue;
    }
    // The extra byte is the null flag. A null field still occupies its full width, so p advances
    // by the same amount either way.
    const size_t size = static_cast<size_t>(d.DataSize) + 1;
    if (static_cast<size_t>(end - p) < size) RaiseError(MOVARI_UNCOMPRESS);
    PutField(field, record, false, false, p[0] == 0 ? nullptr : p + 1);
    p += size;
  }
}

void TDataCursor::AddRecordBlock(int32_t& done, const TRecordBlockValues& values, uint8_t* bookmark,
                                 uint8_t* record) {
  // Reset before the call is handed on, so the caller sees 0 unless the operation sets it to 1.
  done = 0;
  access_->AddRecordBlock(done, values, bookmark, record);
}

void TLocalCursorAccess::AddRecordBlock(int32_t& done,
                                        const TDataCursor::TRecordBlockValues& values,
                                        uint8_t* bookmark, uint8_t* record) {
  cursor_.LocalAddRecordBlock(done, values, bookmark, record);
}

// Handles a single record: apply the values, append, then report the outcome and the new bookmark.
// The buffer is not cleared here, so anything the values do not cover stays as the caller passed
// it.
void TDataCursor::LocalAddRecordBlock(int32_t& done, const TRecordBlockValues& values,
                                      uint8_t* bookmark, uint8_t* record) {
  try {
    try {
      ApplyRecordBlockValues(values, record);
    } catch (...) {
      // BLOBs opened while applying values belong to a record that will not be written, so they
      // are released before the outer handler reports the error.
      ReleaseRecordBlobs(record);
      throw;
    }
    AppendRecord(record);
    SetOutcome(record, kBlockDone, 0);
    GetBookmark(std::span<uint8_t>(bookmark, static_cast<size_t>(GetBookmarkSize())));
    done = 1;
  } catch (...) {
    const uint16_t code = CurrentErrorCode();
    // A failure while cancelling is swallowed so that it neither escapes nor hides the first
    // error, whose code goes into the header.
    try {
      CancelRecord();
    } catch (...) {
    }
    SetOutcome(record, kBlockFailed, code);
  }
}

void TDataCursor::UpdateRecordBlock(int32_t& done, const TRecordBlockValues& values,
                                    uint8_t* bookmark, uint8_t* record) {
  done = 0;
  access_->UpdateRecordBlock(done, values, bookmark, record);
}

void TLocalCursorAccess::UpdateRecordBlock(int32_t& done,
                                           const TDataCursor::TRecordBlockValues& values,
                                           uint8_t* bookmark, uint8_t* record) {
  cursor_.LocalUpdateRecordBlock(done, values, bookmark, record);
}

void TDataCursor::LocalUpdateRecordBlock(int32_t& done, const TRecordBlockValues& values,
                                         uint8_t* bookmark, uint8_t* record) {
  const std::span<uint8_t> mark(bookmark, static_cast<size_t>(GetBookmarkSize()));
  try {
    if (!SetToBookmark(mark, false, false)) {
      ClearRecordBuffer(record);
      SetOutcome(record, kBlockGone, MOVARI_KEYORRECDELETED);
      // Done stays 0, so the caller learns from the status that the record is gone and not that
      // the update failed.
      return;
    }
    const uint16_t code = GetCurrentRecord(record, true);
    // Turned into an exception so that a failed read is reported by the same handler as every
    // other error here.
    if (code != kReadOK) RaiseErrorCode(code, {});
    try {
      ApplyRecordBlockValues(values, record);
    } catch (...) {
      // Covers only the step of applying values: the BLOBs opened for it are released and the edit
      // is cancelled before the error is reported.
      ReleaseRecordBlobs(record);
      CancelRecord();
      throw;
    }
    ModifyRecord(record, true, false, true);
    SetOutcome(record, kBlockDone, 0);
    // Written back into the caller's buffer, so that the bookmark matches the record as it is now
    // stored. Done is set last, once every step has succeeded.
    GetBookmark(mark);
    done = 1;
  } catch (...) {
    SetOutcome(record, kBlockFailed, CurrentErrorCode());
  }
}

void TDataCursor::DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                                    uint8_t* records) {
  done = 0;
  access_->DeleteRecordBlock(count, done, bookmarks, records);
}

void TLocalCursorAccess::DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                                           uint8_t* records) {
  cursor_.LocalDeleteRecordBlock(count, done, bookmarks, records);
}

void TDataCursor::LocalDeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                                         uint8_t* records) {
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = records + static_cast<size_t>(slot) * record_size;
    // The bookmarks are only read here, unlike in a refresh or update block, where they are
    // rewritten.
    const std::span<const uint8_t> bookmark(bookmarks + static_cast<size_t>(slot) * bookmark_size,
                                            bookmark_size);
    try {
      if (!SetToBookmark(bookmark, false, false)) {
        ClearRecordBuffer(record);
        SetOutcome(record, kBlockGone, MOVARI_KEYORRECDELETED);
        continue;
      }
      DeleteRecord(record, true);
      // The next slot positions the cursor by its own bookmark, so this step back matters only for
      // where the cursor stands after the last deletion.
      MoveBy(-1);
      // A record deleted now gets the same status as one that was already missing; only done tells
      // them apart. With three bookmarks, one of them already deleted, all three headers say gone
      // and done is 2.
      SetOutcome(record, kBlockGone, MOVARI_KEYORRECDELETED);
      ++done;
    } catch (...) {
      SetOutcome(record, kBlockFailed, CurrentErrorCode());
    }
  }
}

}  // namespace kt7
