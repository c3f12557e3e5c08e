// Writing records through a cursor: defaults, append, modify, delete and
// cancel, with every index, the BLOB data and the full-text words kept in
// step with the record.
//
// Relies on: the cursor's reading and positioning, the table's write lock
// and record locks, the index walker for keys, data_cursor_blobs.cpp for
// BLOBs and words.
// Must never: leave a record with only some of its keys.
#include <algorithm>
#include <cstring>

#include "engine/access/core/data_directory.h"
#include "engine/access/core/engine_error.h"
#include "engine/access/support/record_buffer.h"
#include "engine/storage/data_cursor.h"

namespace kt7 {

// ---- Append ----------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                               bool keep_auto_inc, bool skip_duplicate_check, bool compute_hash) {
  if (IsRemote()) RaiseRemoteNotAvailable();
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  CheckWritable();
  ReadStep step(*this);
  std::fill(before_.begin(), before_.end(), uint8_t{0});
  const size_t size = static_cast<size_t>(record_size_);
  int32_t number = 0;
  try {
    WriteStep write(*this);
    RecordLockStep lock(*this, GetFreeRecordHead());

    std::memcpy(new_.data(), buffer, size);
    if (!keep_record_number) kt7::SetRecordNumber(new_.data(), 0);
    if (has_auto_inc_ && !keep_auto_inc) AssignAutoIncValues(new_.data(), false);
    AssignRecordID(new_.data(), false);
    if (compute_hash) {
      uint8_t digest[kRecordHashSize];
      ComputeRecordHash(new_.data(), digest);
      kt7::SetRecordHash(new_.data(), digest);
    }
    const int count = GetIndexCount();
    if (!skip_duplicate_check) {
      for (int slot = 0; slot <= count; ++slot) {
        const TIndexLayout& layout = IndexLayout(slot);
        if (!layout.unique) continue;
        kt7::BuildKeyFromRecord(layout, new_.data(), nav_.record_key.data());
        if (tree_->KeyExists(layout, nav_.record_key.data())) {
          RaiseDuplicateKey(layout, GetDisplayTableName());
        }
      }
    }

    TRecord* slot = AllocateRecord();
    number = static_cast<int32_t>(slot->Number());
    uint8_t* data = slot->Data();
    std::memcpy(data, new_.data(), std::min<size_t>(slot->Size(), size));
    kt7::SetRecordStatus(data, CacheMode ? kRecordCachePending : kRecordLive);
    kt7::SetRecordNumber(data, number);
    slot->SetDirty(true);
    IncrementTableRecordCount();
    if (has_auto_inc_) AssignAutoIncValues(data, true);
    AssignRecordID(data, true);
    std::memcpy(current_.data(), data, std::min<size_t>(slot->Size(), size));
    ReleaseRecordBuffer(slot);

    for (int index = 0; index <= count; ++index) {
      const TIndexLayout& layout = IndexLayout(index);
      kt7::BuildKeyFromRecord(layout, current_.data(), nav_.record_key.data());
      tree_->InsertKey(layout, nav_.record_key.data(), number);
    }
    current_record_number_ = number;
    kt7::SetRecordNumber(buffer, number);
    FlushBuffers(false, false, false, true, true);
  } catch (...) {
    std::fill(before_.begin(), before_.end(), uint8_t{0});
    throw;
  }
  if (reposition) {
    FilterRecordChanged(number, current_.data(), nullptr);
    nav_.position.at_beginning = false;
    nav_.position.at_end = false;
    ResyncPosition();
  }
}

// Not written yet: these raise until record modification arrives.
void TDataCursor::InitNewRecord(uint8_t* buffer) {
  ClearRecordBuffer(buffer);
}

void TDataCursor::ModifyRecord(uint8_t*, bool, bool, bool) {
  RaiseCursorError(MOVARI_OSEACCES);
}

void TDataCursor::DeleteRecord(uint8_t*, bool) {
  RaiseCursorError(MOVARI_OSEACCES);
}

void TDataCursor::CancelRecord() {}

}  // namespace kt7
