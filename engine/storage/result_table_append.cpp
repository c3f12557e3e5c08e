// The batched append of a statement's private result table: rows go into the
// data file's units in one write step, without what AppendRecord does for a
// row that someone else may see (trigger calls, the duplicate check, the
// before-image, a flush a row).
//
// Relies on: a result table made by this process for its own statement
// (temporary, exclusive, never shared), with every index deferred, so no
// key goes into an index page until FinishDeferredKeys; the record layout of
// data_file_format.h. Everything a row holds on disk (status, record number,
// record ID, digest, columns) is what the plain append writes.
// Must never: be taken for a table another cursor or process may read, one
// with BLOB columns, full-text words, autoincrement values, constraints or
// triggers, or an index kept up to date row by row.
#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/index_keys.h"
#include "engine/support/record_buffer.h"

namespace kt7 {

namespace {

// New units taken from the cache in one step, at most.
constexpr size_t kFreshUnits = 64;

}  // namespace

bool TDataCursor::CanAppendResultRows() const {
  // The rows go straight into the table's own files.
  if (!open_ || !access_->ReadsFiles() || !Exclusive || !TemporaryTable || !ResultCursor ||
      CacheMode || ReadOnly || table_ == nullptr)
    return false;
  if (has_auto_inc_ || has_constraints_ || table_->HasBlobFields() || HasTextIndex()) return false;
  // A hook may change a row on its way in, or answer a failed write with a
  // retry: the plain append talks to it.
  const TEngineHooks& hooks = Engine().Hooks;
  if (hooks.OnTrigger || hooks.OnTriggerError) return false;
  for (int slot = 0; slot <= GetIndexCount(); ++slot) {
    if (!IsDeferredSlot(slot)) return false;
  }
  return true;
}

void TDataCursor::AppendResultRows(uint8_t* const* rows, size_t count, const bool* compute_hash) {
  if (count == 0) return;
  if (!CanAppendResultRows()) {
    for (size_t i = 0; i < count; ++i)
      AppendRecord(rows[i], false, false, true, true, compute_hash[i]);
    return;
  }
  CheckWritable();
  ReadStep step(*this);
  SettlePosition();
  WriteStep write(*this);
  RecordLockStep lock(*this, GetFreeRecordHead(), true);
  appended_at_ = TIndexPosition{};
  const auto size = static_cast<size_t>(record_size_);
  const int slots = GetIndexCount();
  // The layouts of slots 0..slots, loaded for the table as it is now.
  const TIndexLayout* layouts = &IndexLayout(0);
  // The headers are touched for the rows that went in, also when one fails
  // (the rows before it stay, as the plain appends would have left them).
  bool touched = false;
  // New units at the end, taken from the cache a run at a time while no
  // freed record waits for reuse; a unit left over when a row fails is freed
  // as a deleted record, so that no blank record stays counted. A refused run
  // (no clean unit in a full cache) leaves one row to the single-unit path,
  // which makes room (writing or growing the cache); the next row asks again.
  TDataFile& file = table_->DataFile();
  // The table's last record ID, as AssignRecordID reads and sets it for each
  // row: only these appends change it meanwhile.
  auto last_id = static_cast<int32_t>(table_->GetLastRecordID());
  TBuffer* fresh[kFreshUnits];
  size_t fresh_count = 0;
  size_t fresh_used = 0;
  try {
    for (size_t i = 0; i < count; ++i) {
      if (fresh_used == fresh_count) {
        fresh_used = 0;
        fresh_count = 0;
        if (file.Image().RecordToAllocate() == file.GetUnitCount() + 1)
          fresh_count = file.TakeNewUnits(0, fresh, std::min(kFreshUnits, count - i));
      }
      TRecord* slot = nullptr;
      if (fresh_used < fresh_count) {
        slot = static_cast<TRecord*>(fresh[fresh_used++]);
        const size_t copied = std::min<size_t>(size, slot->Size());
        std::memcpy(slot->Data(), rows[i], copied);
        if (copied < slot->Size()) std::memset(slot->Data() + copied, 0, slot->Size() - copied);
        slot->SetRecordNumber(static_cast<int32_t>(slot->Number()));
        slot->SetDirty(true);
      } else {
        slot = AllocateRecord(rows[i], size);
      }
      const auto number = static_cast<int32_t>(slot->Number());
      uint8_t* data = slot->Data();
      kt7::SetRecordStatus(data, kRecordLive);
      kt7::SetRecordNumber(data, number);
      if (!KeepRecordIDs) kt7::SetRecordID(data, static_cast<uint32_t>(IncrementWrapped(last_id)));
      // The digest covers the bytes after the record header only: the
      // status, number and ID set here leave it as it is.
      if (compute_hash[i]) ComputeRecordHash(data, data + kRecordHashOffset);
      IncrementTableRecordCount();
      if (const auto id = static_cast<int32_t>(kt7::GetRecordID(data));
          id == IncrementWrapped(last_id) || id > last_id) {
        table_->SetLastRecordID(static_cast<uint32_t>(id));
        last_id = id;
      }
      // Every index is deferred: each key goes to its sorter, none to a page.
      for (int s = 0; s <= slots; ++s) {
        if (s == keys_left_out_) continue;
        TSortedKeyRuns& keys = *deferred_keys_[static_cast<size_t>(s)];
        const TIndexLayout& layout = layouts[s];
        if (layout.key_size != keys.Layout().key_size) {
          kt7::BuildKeyFromRecord(layout, data, write_key_.data());
          keys.Add(write_key_.data(), number);
          continue;
        }
        kt7::BuildKeyFromRecord(layout, data, keys.KeyRoom());
        keys.CommitKey(number);
      }
      if (i + 1 == count) {
        std::memcpy(current_.data(), data, std::min<size_t>(slot->Size(), size));
        current_record_number_ = number;
      }
      ReleaseRecordBuffer(slot);
      kt7::SetRecordNumber(rows[i], number);
    }
    touched = true;
    FlushBuffers(false, false, false, true, true);
  } catch (...) {
    for (; fresh_used < fresh_count; ++fresh_used) {
      auto* left = static_cast<TRecord*>(fresh[fresh_used]);
      try {
        FreeRecord(left);
      } catch (...) {
      }
      ReleaseRecordBuffer(left);
    }
    if (!touched) {
      try {
        FlushBuffers(false, false, false, true, true);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace kt7
