// The cursor's side of locking and flushing: when it takes and gives back the
// table's record, table and semaphore locks and the read and write locks of
// the folder's lock file, what it does when a lock reveals that another
// process changed the table (it refreshes: range and visibility rebuilt, the
// position found again), how it flushes the table's buffers; and the small
// accessors that report the table's sizes and header facts.
//
// The real locks, their retries and their errors (10241, 10242, 10258) are
// the shared table's (table_transaction.cpp). A cursor that holds the table
// exclusively, or whose table takes part in no locking, locks nothing and
// reports success.
//
// Must never: take the write lock while this cursor's read lock is held (the
// two overlap in the lock file), or leave a refresh undone after a lock
// answered that the table changed.
#include <cstring>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"

namespace kt7 {

// The record locks the cursor took and still holds go with it (the table
// notes the owner of each, see TDataTable::NoteRecordLockOwner).
void TDataCursor::ReleaseOwnRecordLocks() {
  if (table_ == nullptr) return;
  for (const int32_t record : table_->TakeRecordLocksOf(this))
    if (table_->IsRecordLocked(record)) table_->UnlockRecord(record);
}

// ---- Record and table locks ------------------------------------------------------------------

void TDataCursor::LockRecord(int32_t record) {
  if (open_) access_->LockRecord(record);
}

void TLocalCursorAccess::LockRecord(int32_t record) {
  cursor_.LocalLockRecord(record);
}

void TDataCursor::LocalLockRecord(int32_t record) {
  if (LocksOff()) return;
  ReadStep step(*this);
  SettlePosition();
  if (record == 0) record = current_record_number_;
  const bool changed = table_->LockRecord(record);
  table_->NoteRecordLockOwner(record, this);
  if (changed || TableChanged()) RefreshCursor();
}

// The write step has just brought the cursor up to date with the table, and
// while the table write lock or the transaction byte is held no lock call
// looks for other writers, so the table's counters can have moved only when
// the lock answers that it found a change. A cursor whose refresh is
// suppressed was not brought up to date and is checked as LockRecord checks.
void TDataCursor::LockRecordInWriteStep(int32_t record, bool appending) {
  if (!open_ || LocksOff()) return;
  ReadStep step(*this);
  if (record == 0) record = current_record_number_;
  const bool changed = table_->LockRecord(record, appending);
  table_->NoteRecordLockOwner(record, this);
  const TDataTableLocks* slot = table_->Slot();
  const bool in_step = !RefreshSuppressed && slot != nullptr &&
                       (slot->Flags() & (kWriteLockHeld | kTransLockHeld)) != 0;
  if (changed || (!in_step && TableChanged())) RefreshCursor();
}

void TDataCursor::LockVisibleRunAhead(int32_t most) {
  if (open_) access_->LockVisibleRunAhead(most);
}

void TLocalCursorAccess::LockVisibleRunAhead(int32_t most) {
  cursor_.LocalLockVisibleRunAhead(most);
}

void TDataCursor::LocalLockVisibleRunAhead(int32_t most) {
  // In file order a filtered walk visits exactly the set bits of the visible
  // bitmap (nothing retests a record there).
  if (LocksOff() || most < 2 || !IsPhysicalOrder() || !filter_.Filtered ||
      !filter_.HasActiveFilter()) {
    return;
  }
  const TRecordsBitmap& visible = filter_.VisibleBitmap;
  const int32_t first = current_record_number_;
  if (first <= 0 || !visible.GetBit(first) || table_->IsRecordLocked(first) ||
      table_->IsRecordLockKept(first)) {
    return;
  }
  const int32_t records = GetPhysicalRecordCount();
  int32_t last = first;
  while (last - first + 1 < most && last < records && visible.GetBit(last + 1)) ++last;
  if (last > first) table_->LockRecordRunAhead(first, last);
}

void TDataCursor::UnlockRecord(int32_t record, bool already_released) {
  if (open_) access_->UnlockRecord(record, already_released);
}

void TLocalCursorAccess::UnlockRecord(int32_t record, bool /*already_released*/) {
  cursor_.LocalUnlockRecord(record);
}

void TDataCursor::LocalUnlockRecord(int32_t record) {
  if (LocksOff()) return;
  if (record == 0) {
    SettlePosition();
    record = current_record_number_;
  }
  table_->UnlockRecord(record);
}

void TDataCursor::LockTable() {
  if (open_) access_->LockTable();
}

void TLocalCursorAccess::LockTable() {
  cursor_.LocalLockTable();
}

void TDataCursor::LocalLockTable() {
  if (LocksOff()) return;
  ReadStep step(*this);
  const bool changed = table_->LockTable();
  if (changed || TableChanged()) RefreshCursor();
}

void TDataCursor::UnlockTable() {
  if (open_) access_->UnlockTable();
}

void TLocalCursorAccess::UnlockTable() {
  cursor_.LocalUnlockTable();
}

void TDataCursor::LocalUnlockTable() {
  if (LocksOff()) return;
  table_->UnlockTable();
}

void TDataCursor::WriteLockTable() {
  if (open_) access_->WriteLockTable();
}

void TLocalCursorAccess::WriteLockTable() {
  cursor_.LocalWriteLockTable();
}

void TDataCursor::LocalWriteLockTable() {
  if (LocksOff()) return;
  // The read byte lies inside the region the write lock takes whole.
  table_->ReadUnlock();
  const bool changed = table_->WriteLockAndRefresh();
  if (changed || TableChanged()) RefreshCursor();
}

void TDataCursor::WriteUnlockTable() {
  if (open_) access_->WriteUnlockTable();
}

void TLocalCursorAccess::WriteUnlockTable() {
  cursor_.LocalWriteUnlockTable();
}

void TDataCursor::LocalWriteUnlockTable() {
  if (LocksOff()) return;
  table_->WriteUnlock();
}

void TDataCursor::ReadLockTable() {
  if (open_) access_->ReadLockTable();
}

void TLocalCursorAccess::ReadLockTable() {
  cursor_.LocalReadLockTable();
}

void TDataCursor::LocalReadLockTable() {
  if (LocksOff()) return;
  const bool changed = table_->ReadLockAndRefresh();
  if (changed || TableChanged() || HasActiveCallbackFilter()) RefreshCursor();
}

bool TDataCursor::TryReadLockTable() {
  return open_ && access_->TryReadLockTable();
}

bool TLocalCursorAccess::TryReadLockTable() {
  return cursor_.LocalTryReadLockTable();
}

bool TDataCursor::LocalTryReadLockTable() {
  if (LocksOff()) return false;
  return table_->ReadLockAndRefresh();
}

void TDataCursor::ReadUnlockTable() {
  if (open_ && table_ != nullptr) access_->ReadUnlockTable();
}

void TLocalCursorAccess::ReadUnlockTable() {
  cursor_.LocalReadUnlockTable();
}

void TDataCursor::LocalReadUnlockTable() {
  if (LocksOff()) return;
  table_->ReadUnlock();
}

bool TDataCursor::TableReadLockHeld() const {
  const TDataTableLocks* slot = table_ != nullptr ? table_->Slot() : nullptr;
  return slot != nullptr && (slot->Flags() & kReadLockHeld) != 0;
}

std::array<uint32_t, 4> TDataCursor::TableChangeStamp() {
  if (!open_ || table_ == nullptr) return {};
  return access_->TableChangeStamp();
}

std::array<uint32_t, 4> TLocalCursorAccess::TableChangeStamp() {
  return cursor_.LocalTableChangeStamp();
}

std::array<uint32_t, 4> TDataCursor::LocalTableChangeStamp() {
  return {table_->GetDataChangeCounter(), table_->GetIndexChangeCounter(),
          table_->GetBlobChangeCounter(), table_->RollbackCount()};
}

bool TDataCursor::LockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > Engine().MaxSemaphores || !open_) return false;
  return access_->LockSemaphore(semaphore);
}

bool TLocalCursorAccess::LockSemaphore(int32_t semaphore) {
  return cursor_.LocalLockSemaphore(semaphore);
}

bool TDataCursor::LocalLockSemaphore(int32_t semaphore) {
  if (LocksOff()) return true;
  return table_->LockSemaphore(semaphore);
}

bool TDataCursor::UnlockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > Engine().MaxSemaphores || !open_) return false;
  return access_->UnlockSemaphore(semaphore);
}

bool TLocalCursorAccess::UnlockSemaphore(int32_t semaphore) {
  return cursor_.LocalUnlockSemaphore(semaphore);
}

bool TDataCursor::LocalUnlockSemaphore(int32_t semaphore) {
  if (LocksOff()) return true;
  return table_->UnlockSemaphore(semaphore);
}

// ---- Flushing ------------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                               bool data_header) {
  if (open_) access_->FlushBuffers(force, reset_cache, blob_header, index_header, data_header);
}

void TLocalCursorAccess::FlushBuffers(bool force, bool reset_cache, bool blob_header,
                                      bool index_header, bool data_header) {
  cursor_.LocalFlushBuffers(force, reset_cache, blob_header, index_header, data_header);
}

// An exclusive cursor keeps its changes in the caches until a forced flush
// or the close; it only counts the headers as changed, so that its own
// change counters move.
void TDataCursor::LocalFlushBuffers(bool force, bool reset_cache, bool blob_header,
                                    bool index_header, bool data_header) {
  if (!Exclusive || force) {
    table_->FlushBuffers(false, data_header, false, blob_header, index_header);
    if (reset_cache) table_->DropBuffers(false, false, false);
  } else {
    table_->TouchHeaders(data_header, index_header, blob_header);
  }
  SaveTableChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (open_) access_->FlushOSBuffers();
}

void TLocalCursorAccess::FlushOSBuffers() {
  cursor_.LocalFlushOSBuffers();
}

void TDataCursor::LocalFlushOSBuffers() {
  table_->FlushOSBuffers();
}

int64_t TDataCursor::GetTableSize() {
  return open_ ? access_->GetTableSize() : 0;
}

int64_t TLocalCursorAccess::GetTableSize() {
  return cursor_.LocalGetTableSize();
}

int64_t TDataCursor::LocalGetTableSize() {
  return table_->GetDataFileSize() + table_->GetIndexFileSize() + table_->GetBlobFileSize();
}

// ---- Table information ------------------------------------------------------------------------------

int32_t TDataCursor::GetPhysicalRecordCount() const {
  return table_ != nullptr ? static_cast<int32_t>(table_->GetDataUnitCount()) : 0;
}

int32_t TDataCursor::GetIndexPageCount() const {
  return table_ != nullptr ? static_cast<int32_t>(table_->GetIndexUnitCount()) : 0;
}

int32_t TDataCursor::GetBlobBlockCount() const {
  return table_ != nullptr ? static_cast<int32_t>(table_->GetBlobUnitCount()) : 0;
}

std::string TDataCursor::GetTableDescription() {
  if (open_) return table_->GetDescription();
  return std::string(ClosedHeader().Description.View());
}

TDateTime TDataCursor::GetLastUpdated() {
  return open_ ? table_->GetLastUpdate() : ClosedHeader().GetLastUpdate();
}

bool TDataCursor::IsTableEncrypted() {
  return open_ ? table_->IsEncrypted() : ClosedHeader().Encrypted != 0;
}

std::string TDataCursor::GetTablePassword() {
  if (open_) return table_->GetPasswordText();
  ClosedHeader();
  return closed_password_;
}

int32_t TDataCursor::GetBlobBlocksNeeded(int64_t length) {
  const int64_t per_block = GetBlobBlockDataSize();
  if (length <= 0 || per_block <= 0) return 0;
  return static_cast<int32_t>((length + per_block - 1) / per_block);
}

}  // namespace kt7
