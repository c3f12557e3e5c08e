// Table locks, change detection, writing and transactions of the shared open
// table (TDataTable members), and the cipher of encrypted tables.
//
// The protocol between processes that share a folder:
// - A reader holds the table read lock (one random byte of the table's
//   region in the lock file) for the length of one cursor step; taking it
//   anew re-reads the data header, and a moved change counter drops every
//   cache. Every header write of the index or BLOB file also rewrites the
//   data header, so its counter moves whenever anything changed on disk.
// - A writer outside a transaction takes the table's transaction byte and
//   then the whole table region (so no reader is inside), writes its caches
//   and headers, and releases both. The BLOB file is written first, then the
//   data and index files, and last the frees of the chains the written
//   records no longer name: a process killed between the writes leaves
//   unused blocks, never a record naming blocks unwritten or free.
// - A transaction holds the transaction byte (listed tables) or all of them
//   (the whole database), so writers of other processes wait; its changes
//   stay in the caches (the cache grows instead of writing) and reach the
//   disk only at commit, under the table write lock or the commit lock.
//   A rollback drops the caches and re-reads the headers, so the files are
//   exactly as before the transaction began.
// - Record locks, LOCKTABLE and semaphores are bytes of the data file.
//   Within the process, all cursors of a table share one TDataTable, whose
//   bitmaps refuse a second lock of a record at once. A record that exists
//   only in a transaction's caches has its byte taken at the commit, before
//   the record reaches the disk: until then no other process can name it.
//
// Relies on: the slot entries of the lock file (lock_file.h), the data file's
// region locks, the buffered files' write and drop operations, the session's
// lock retry settings and passwords, and the engine's buffer cipher.
// Must never: write a byte to a table file inside a transaction, release a
// record lock taken inside a transaction before the transaction ends, or wait
// on a lock except through the retry loops below.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/group_journal.h"
#include "engine/storage/redo_journal.h"
#include "engine/storage/table_blob_store.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Makes the bitmap cover the record. It grows by doubling: appends meet a new
// record at every write, and growing one record at a time would resize at
// each. Growing stores nothing, so the slack costs no memory.
void CoverRecord(TRecordsBitmap& bitmap, int32_t record) {
  if (bitmap.Size() >= record) return;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t size = bitmap.Size();
  bitmap.SetSize(std::max(record, size > kMax / 2 ? kMax : size * 2));
}

}  // namespace

// ---- The cipher of an encrypted table ------------------------------------------------

void TTablePasswordCipher::Encrypt(uint8_t* buffer, size_t length) {
  table_.EncryptBuffer(buffer, length);
}

void TTablePasswordCipher::Decrypt(uint8_t* buffer, size_t length) {
  table_.DecryptBuffer(buffer, length);
}

void TDataTable::EncryptBuffer(uint8_t* bytes, size_t length) {
  TCipherContext* context = password_.Context();
  if (context == nullptr) RaiseTableError(MOVARI_NOTSUFFTABLERIGHTS);
  Engine().EncryptBuffer(*context, bytes, length);
}

void TDataTable::DecryptBuffer(uint8_t* bytes, size_t length) {
  TCipherContext* context = password_.Context();
  if (context == nullptr) RaiseTableError(MOVARI_NOTSUFFTABLERIGHTS);
  Engine().DecryptBuffer(*context, bytes, length);
}

namespace {

// Asks the session's password event until `find` succeeds. An event that
// declines, or that goes on without adding a password, supplies nothing.
template <typename Find>
TDataPassword* AskForPassword(TDataSession& session, Find find) {
  TDataPassword* password = find();
  while (password == nullptr) {
    const size_t before = session.ActivePasswords().size();
    if (!session.DoPassword() || session.ActivePasswords().size() == before) return nullptr;
    password = find();
  }
  return password;
}

}  // namespace

std::array<uint8_t, 16> TDataTable::MakePasswordCheckValue(std::string_view password_text) {
  TDataSession& session = *GetSession();
  TDataPassword* password =
      AskForPassword(session, [&] { return session.FindPassword(password_text); });
  if (password == nullptr) RaiseTableError(MOVARI_NOTSUFFTABLERIGHTS);
  password_.Assign(*password);
  std::array<uint8_t, 16> check;
  std::memcpy(check.data(), password_.Digest().data(), check.size());
  EncryptBuffer(check.data(), check.size());
  return check;
}

void TDataTable::CheckPassword(const uint8_t* check_value) {
  TDataSession& session = *GetSession();
  TDataPassword* password =
      AskForPassword(session, [&] { return session.FindPasswordByDigest(check_value); });
  if (password == nullptr) RaiseTableError(MOVARI_NOTSUFFTABLERIGHTS);
  password_.Assign(*password);
}

// ---- Retries ---------------------------------------------------------------------------

template <typename Attempt>
bool TDataTable::TryWithRetries(Attempt attempt) {
  const TDataSession& session = *GetSession();
  for (uint32_t failures = 0;;) {
    if (attempt()) return true;
    if (++failures > session.LockRetryCount()) return false;
    if (Sleep) Sleep(session.LockWaitTime());
  }
}

// ---- Change detection and the table read and write locks ---------------------------------

namespace {
std::atomic<bool> g_commit_journal{true};
}  // namespace

void TDataTable::SetCommitJournal(bool on) {
  g_commit_journal.store(on);
}

bool TDataTable::UsesCommitJournal() const {
  if (!g_commit_journal.load(std::memory_order_relaxed) || Temporary || !access_->WritesFiles() ||
      directory_->IsInMemory())
    return false;
  // Asked on every write: the name's answer is kept while the table is open.
  if (scratch_table_ < 0) {
    scratch_table_ = TCommitJournal::IsScratchTable(
                         FilePath(directory_, table_name_, Engine().TableDataExtension))
                         ? 1
                         : 0;
  }
  return scratch_table_ == 0;
}

const std::string& TDataTable::CommitJournalPath() const {
  if (journal_path_.empty()) journal_path_ = FilePath(directory_, table_name_, ".jnl");
  return journal_path_;
}

namespace {

// Runs `recover` under the slot's write lock, which a held read lock gives
// way to for the while; without a slot (exclusive) it runs as it is.
template <typename Recover>
void UnderWriteLock(TDataTableLocks* slot, Recover recover) {
  const uint8_t held = slot != nullptr ? slot->Flags() : 0;
  if (slot == nullptr || (held & kWriteLockHeld) != 0) {
    recover();
    return;
  }
  const bool reading = (held & kReadLockHeld) != 0;
  if (reading) slot->ReadUnlock();
  try {
    slot->WriteLock(false);
    try {
      recover();
    } catch (...) {
      slot->WriteUnlock(false);
      throw;
    }
    slot->WriteUnlock(false);
  } catch (...) {
    if (reading) slot->ReadLock();
    throw;
  }
  if (reading) slot->ReadLock();
}

// A table's three files opened raw to put back what a journal holds: a
// header a crash left half written must not stop the open first.
struct TRawTableFiles {
  TRawTableFiles(const std::string& data_path, const std::string& index_path,
                 const std::string& blob_path, TFileRegistry* registry, bool exclusive)
      : data(data_path, false, registry),
        index(index_path, false, registry),
        blob(blob_path, false, registry) {
    TEngineFile* files[] = {&data, &index, &blob};
    for (size_t i = 0; i < open.size(); ++i) {
      files[i]->Exclusive = exclusive;
      if (!files[i]->Exists()) continue;
      files[i]->Open();
      open[i] = files[i];
    }
  }
  // Whether this process may not write them: no one here may put the table
  // back, and it must not be read half written.
  bool AnyReadOnly() const {
    return std::any_of(open.begin(), open.end(),
                       [](const TEngineFile* file) { return file != nullptr && file->ReadOnly; });
  }

  TEngineFile data;
  TEngineFile index;
  TEngineFile blob;
  std::array<TEngineFile*, 3> open{};
};

// The lock slot a recovery takes the write lock of: none when the table is
// open exclusively or the folder keeps no lock file.
TDataTableLocks* RecoverySlot(bool exclusive, TDataDirectory* directory,
                              const std::string& table_name) {
  return exclusive || directory->Locks() == nullptr ? nullptr
                                                    : directory->Locks()->GetTableSlot(table_name);
}

}  // namespace

void TDataTable::RecoverCommitAtOpen() {
  // A read-only opener puts the table back too when the files let it write:
  // what it would otherwise read is a write-out cut short.
  if (!UsesCommitJournal()) return;
  // Found afresh at each open, then kept while the table stays open.
  journal_path_.clear();
  const std::string& path = CommitJournalPath();
  // One look for the name, ignoring case: none there is the common case,
  // and each look below would list the folder again for it.
  struct stat st;
  const std::string native = NativePath(path);
  if (!native.empty() && ::lstat(native.c_str(), &st) != 0 && errno == ENOENT) return;
  bool present = false;
  const bool redo = TRedoJournal::IsRedo(path);
  if (!redo && !TCommitJournal::Exists(path, present)) {
    // One whose write-out reached its commit point is of no use to anyone
    // but a writer that still keeps it open.
    if (present) TCommitJournal::RemoveLeft(path);
    return;
  }
  if (redo) {
    // Kept by no one, it is made again in full: a power cut may have lost
    // writes in place that it holds.
    RecoverThroughOwnHandles(true);
    return;
  }
  const TDataEngine& engine = Engine();
  TRawTableFiles raw(FilePath(directory_, table_name_, engine.TableDataExtension),
                     FilePath(directory_, table_name_, engine.TableIndexExtension),
                     FilePath(directory_, table_name_, engine.TableBlobExtension),
                     &directory_->Registry(), Exclusive);
  if (raw.AnyReadOnly()) {
    if (TCommitJournal::IsHot(path, raw.open)) RaiseTableError(MOVARI_OSEACCES);
    return;
  }
  TDataTableLocks* slot = RecoverySlot(Exclusive, directory_, table_name_);
  UnderWriteLock(slot, [&] {
    // A writer that held the lock until now has removed its own journal.
    if (TCommitJournal::Exists(path)) TCommitJournal::Recover(path, raw.open);
  });
}

bool TDataTable::RecoverThroughOwnHandles(bool all) {
  const std::string& path = CommitJournalPath();
  const TDataEngine& engine = Engine();
  // Once the table is open, through a registry of their own: the table's
  // may hold them open read only.
  const bool open_now = data_file_->IsOpen();
  TFileRegistry own;
  TRawTableFiles raw(FilePath(directory_, table_name_, engine.TableDataExtension),
                     FilePath(directory_, table_name_, engine.TableIndexExtension),
                     FilePath(directory_, table_name_, engine.TableBlobExtension),
                     open_now ? &own : &directory_->Registry(), Exclusive && !open_now);
  if (raw.AnyReadOnly()) {
    if (TRedoJournal::IsHot(path)) RaiseTableError(MOVARI_OSEACCES);
    return false;
  }
  TDataTableLocks* slot = open_now ? slot_ : RecoverySlot(Exclusive, directory_, table_name_);
  bool applied = false;
  UnderWriteLock(slot, [&] { applied = TRedoJournal::Recover(path, raw.open, all); });
  return applied;
}

bool TDataTable::RecoverCommit() {
  if (!UsesCommitJournal() || !data_file_->IsOpen()) return false;
  const std::string& path = CommitJournalPath();
  // One look for the name, ignoring case (a folder listing when there is
  // none), kept for the steps that follow; the two kinds are told apart
  // only when a file is there.
  if (!redo_watch_) redo_watch_ = std::make_unique<TRedoWatch>();
  if (!redo_watch_->Present(path)) return false;
  if (TRedoJournal::Pending(path)) {
    // A writer was killed past its commit point: its writes are made again.
    bool applied = false;
    if (ReadOnly) {
      // Through handles of its own when the files let this process write,
      // as at an open: else the table reads half a commit until a writer
      // comes.
      applied = RecoverThroughOwnHandles(false);
    } else {
      const TRedoJournal::TFiles files{data_file_.get(),
                                       index_file_->IsOpen() ? index_file_.get() : nullptr,
                                       blob_file_->IsOpen() ? blob_file_.get() : nullptr};
      UnderWriteLock(slot_, [&] { applied = TRedoJournal::Recover(path, files, false); });
    }
    if (applied) DropBuffers(false, true, true);
    return applied;
  }
  if (!TCommitJournal::Exists(path)) return false;
  const TCommitJournal::TFiles files{data_file_.get(),
                                     index_file_->IsOpen() ? index_file_.get() : nullptr,
                                     blob_file_->IsOpen() ? blob_file_.get() : nullptr};
  if (ReadOnly) {
    // A writer died part way while this reader held the table open: what
    // the files hold now is neither before nor after, and only a process
    // that may write can put it back.
    if (TCommitJournal::IsHot(path, files)) RaiseTableError(MOVARI_OSEACCES);
    return false;
  }
  bool found = false;
  UnderWriteLock(slot_, [&] {
    if (!TCommitJournal::Exists(path)) return;
    found = true;
    TCommitJournal::Recover(path, files);
  });
  if (!found) return false;
  DropBuffers(false, true, true);
  return true;
}

bool TDataTable::DetectChanges() {
  if (!data_file_->IsOpen()) return false;
  if (!data_file_->HeaderChanged()) {
    // A writer killed past its commit point, before its first write in
    // place (or, in a group, before this table's), moved no counter: what
    // this process caches is then older than a commit others read whole.
    return RedoMayBePending() && RecoverCommit();
  }
  if (redo_watch_) redo_watch_->Forget();
  // A rollback journal's writer writes the data header before any other
  // byte, so a hot one is looked for only when the header moved.
  if (RecoverCommit()) return true;
  data_file_->FreeAllBuffers();
  index_file_->ReadHeader();
  index_file_->FreeAllBuffers();
  if (HasBlobFields() && blob_file_->IsOpen()) {
    blob_file_->ReadHeader();
    blob_file_->FreeAllBuffers();
  }
  return true;
}

bool TDataTable::ReadLockAndRefresh() {
  if (slot_ == nullptr || table_locked_) return false;
  return slot_->ReadLock() && DetectChanges();
}

bool TDataTable::OtherWriterSeen() {
  if (slot_ == nullptr || table_locked_ || !data_file_->IsOpen() ||
      (slot_->Flags() & (kReadLockHeld | kWriteLockHeld | kTransLockHeld)) != 0) {
    return false;
  }
  const TDataFileHeader& held = data_file_->Image().Header();
  if (held.HeaderChanged != 0) return false;
  TBaseFile* file = data_file_->FileObject();
  // The counter leads the header (offset 0, 4 bytes).
  uint8_t counter[sizeof held.ChangeCounter];
  if (file == nullptr || !file->CopyHead(counter, sizeof counter)) return false;
  return std::memcmp(counter, &held.ChangeCounter, sizeof counter) != 0 || RedoMayBePending();
}

bool TDataTable::RedoMayBePending() {
  if (!UsesCommitJournal()) return false;
  if (!redo_watch_) redo_watch_ = std::make_unique<TRedoWatch>();
  return redo_watch_->MayBePending(CommitJournalPath());
}

void TDataTable::ReadUnlock() {
  if (slot_ == nullptr || table_locked_) return;
  slot_->ReadUnlock();
}

// Inside a transaction no refresh is needed: writers of other processes wait
// on the transaction byte this transaction holds.
bool TDataTable::WriteLockAndRefresh() {
  if (slot_ == nullptr || table_locked_) return false;
  return slot_->WriteLock(!in_transaction_) && DetectChanges();
}

void TDataTable::WriteUnlock() {
  if (slot_ == nullptr || table_locked_) return;
  slot_->WriteUnlock(!in_transaction_);
}

// ---- Record locks --------------------------------------------------------------------------

// While this table holds the transaction byte no other process writes it, and
// this one's writes stay in the caches until the commit, so the records from
// the count first seen in the transaction onwards exist for no one else: no
// other process can name them, look for them or lock them for an edit.
bool TDataTable::CanDeferRecordLock(int32_t record, bool appending) {
  if (!in_transaction_ || slot_ == nullptr || (slot_->Flags() & kTransLockHeld) == 0) {
    return false;
  }
  const int32_t next = data_file_->Image().Header().NextRecordNumber;
  if (unshared_records_from_ <= 0) unshared_records_from_ = next;
  return record >= unshared_records_from_ && (record < next || (appending && record == next));
}

bool TDataTable::LockRecord(int32_t record, bool appending) {
  if (table_locked_ || table_lock_kept_) return false;
  // A record is locked once per table object, whichever cursor asks.
  if (record <= 0 || record_locks_.GetBit(record)) RaiseTableError(MOVARI_RECLOCKFAILED);
  bool changed = false;
  // A byte kept from an unlock inside this transaction is still held.
  const bool kept = kept_record_locks_.GetBit(record);
  if (!kept && CanDeferRecordLock(record, appending)) {
    // No change check either: no other process can write the table now.
    CoverRecord(deferred_record_locks_, record);
    deferred_record_locks_.SetBit(record);
  } else if (!kept) {
    changed = access_->LockRecord(record);
  }
  CoverRecord(record_locks_, record);
  record_locks_.SetBit(record);
  if (kept) kept_record_locks_.ClearBit(record);
  return changed;
}

void TDataTable::UnlockRecord(int32_t record) {
  if (table_locked_ || table_lock_kept_) return;
  if (record <= 0 || (!record_locks_.GetBit(record) && !kept_record_locks_.GetBit(record)))
    RaiseTableError(MOVARI_UNLOCKFAILED);
  record_lock_owners_.erase(record);
  if (in_transaction_) {
    // The byte stays locked until the transaction ends.
    record_locks_.ClearBit(record);
    CoverRecord(kept_record_locks_, record);
    kept_record_locks_.SetBit(record);
    return;
  }
  const bool held = !deferred_record_locks_.GetBit(record);
  if (held) access_->UnlockRecord(record);
  record_locks_.ClearBit(record);
  kept_record_locks_.ClearBit(record);
  deferred_record_locks_.ClearBit(record);
}

// Runs of adjacent records go with one lock call each (a transaction's
// appends are one run). A run that cannot be had at once goes record by
// record with the retries; a byte taken stays taken, held as any other.
void TDataTable::TakeDeferredRecordLocks(bool with_kept) {
  TRecordsBitmap& deferred = deferred_record_locks_;
  if (int32_t any = 0; !deferred.FindNextSetBit(any, 1)) return;
  if (!with_kept) {
    for (int32_t record = 0; kept_record_locks_.FindNextSetBit(record, 1);) {
      if (!deferred.GetBit(record)) continue;
      deferred.ClearBit(record);
      kept_record_locks_.ClearBit(record);
    }
  }
  const bool local = data_file_->IsOpen();
  for (int32_t last = deferred.Size() + 1; deferred.FindPriorSetBit(last, 1);) {
    int32_t first = last;
    while (first > 1 && deferred.GetBit(first - 1)) --first;
    if (local && !data_file_->LockRecordRun(first, last)) {
      for (int32_t record = last; record >= first; --record) {
        if (!TryWithRetries([&] { return data_file_->LockRecord(record); }))
          RaiseTableError(MOVARI_RECLOCKFAILED);
        deferred.ClearBit(record);
      }
    }
    for (int32_t record = first; record <= last; ++record) deferred.ClearBit(record);
    last = first;
  }
  deferred.ClearAll();
}

void TDataTable::UnlockAllRecords(bool transaction_only) {
  TRecordsBitmap& locks = transaction_only ? kept_record_locks_ : record_locks_;
  bool failed = false;
  // The records locked in memory only: at a transaction's end those still
  // held get their bytes, as the records no longer exist only here; the
  // others, and all at the close, have nothing to give back.
  if (transaction_only) {
    try {
      TakeDeferredRecordLocks(false);
    } catch (...) {
      // Held in memory still; the unlock then gives back nothing.
    }
  } else {
    for (int32_t record = 0; deferred_record_locks_.FindNextSetBit(record, 1);) {
      record_locks_.ClearBit(record);
      kept_record_locks_.ClearBit(record);
    }
    deferred_record_locks_.ClearAll();
  }
  unshared_records_from_ = 0;
  // Highest record first, i.e. lowest byte first: the system keeps a file's
  // locks in a list ordered by offset and finds an unlocked range by walking
  // it from the front, so this order releases a transaction's many record
  // locks in linear time instead of quadratic. A run of adjacent records
  // (adjacent bytes) goes with one unlock; should that fail, record by
  // record, so that each lock that can be given back is.
  const bool local = data_file_->IsOpen();
  for (int32_t last = locks.Size() + 1; locks.FindPriorSetBit(last, 1);) {
    int32_t first = last;
    while (first > 1 && locks.GetBit(first - 1)) --first;
    if (local && (first == last || !data_file_->UnlockRecordRun(first, last))) {
      for (int32_t record = last; record >= first; --record)
        if (!data_file_->UnlockRecord(record)) failed = true;
    }
    for (int32_t record = first; record <= last; ++record) {
      record_locks_.ClearBit(record);
      kept_record_locks_.ClearBit(record);
    }
    last = first;
  }
  // Every bit of the walked set is clear now, but its stored window still
  // spans every record locked since the table opened: dropped, the next
  // walk (each commit of a posting run) costs the locks it finds, not the
  // records appended so far.
  locks.ClearAll();
  ForgetFreedLockOwners();
  const bool release_table = transaction_only ? table_lock_kept_ : table_locked_;
  if (release_table) {
    if (data_file_->IsOpen() && !data_file_->UnlockTable()) failed = true;
    table_locked_ = false;
    table_lock_kept_ = false;
  }
  if (failed) RaiseTableError(MOVARI_UNLOCKFAILED);
}

// ---- LOCKTABLE ------------------------------------------------------------------------------

bool TDataTable::LockTable() {
  if (table_locked_ || record_locks_.CountSetBits() > 0 || kept_record_locks_.CountSetBits() > 0)
    RaiseTableError(MOVARI_LOCKED);
  bool changed = false;
  if (!table_lock_kept_) changed = access_->LockTable();
  table_locked_ = true;
  table_lock_kept_ = false;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!table_locked_ && !table_lock_kept_) RaiseTableError(MOVARI_UNLOCKFAILED);
  if (in_transaction_) {
    table_locked_ = false;
    table_lock_kept_ = true;
    return;
  }
  access_->UnlockTable();
  table_locked_ = false;
  table_lock_kept_ = false;
}

// ---- Semaphores ------------------------------------------------------------------------------

bool TDataTable::LockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > Engine().MaxSemaphores) return false;
  // Held through this object: another attempt could only fail.
  if (semaphores_.GetBit(semaphore)) return false;
  if (!access_->LockSemaphore(semaphore)) return false;
  semaphores_.SetBit(semaphore);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t semaphore) {
  if (semaphore < 1 || semaphore > Engine().MaxSemaphores) return false;
  if (!access_->UnlockSemaphore(semaphore)) return false;
  semaphores_.ClearBit(semaphore);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t semaphore = 0; semaphores_.FindNextSetBit(semaphore, 1);)
    if (!UnlockSemaphore(semaphore)) semaphores_.ClearBit(semaphore);
}

// ---- Writing ---------------------------------------------------------------------------------

void TDataTable::TouchHeaders(bool data, bool index, bool blob) {
  if (data && data_file_->IsOpen()) data_file_->TouchHeader();
  if (index && index_file_->IsOpen()) index_file_->TouchHeader();
  if (blob && blob_file_->IsOpen()) blob_file_->TouchHeader();
}

namespace {

// Room on the disk for every unit of the files, or none taken: a file that
// grew is cut back when a later one finds no room.
void ReserveRoom(std::span<TBufferedFile* const> files) {
  std::array<int64_t, 3> was{-1, -1, -1};
  size_t i = 0;
  try {
    for (; i < files.size() && i < was.size(); ++i) {
      if (files[i] != nullptr && files[i]->IsOpen()) was[i] = files[i]->ReserveUnits();
    }
  } catch (...) {
    while (i-- > 0) {
      try {
        if (files[i] != nullptr) files[i]->CutBack(was[i]);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

void TDataTable::FlushBuffers(bool trim, bool write_data_header, bool flush_to_disk,
                              bool write_blob_header, bool write_index_header) {
  if (!open_ || ReadOnly || !access_->WritesFiles()) return;
  if (in_transaction_) {
    TouchHeaders(write_data_header, write_index_header, write_blob_header);
    return;
  }
  const bool to_disk = flush_to_disk || ForceBufferFlush();
  // A full disk fails the flush here, before any file is written, so that
  // the files stay as the last flush left them and the failed write's undo
  // (or the transaction's rollback) is all there is to do.
  TBufferedFile* files[] = {HasBlobFields() ? blob_file_.get() : nullptr, data_file_.get(),
                            index_file_.get()};
  TCommitJournal::ClearRoomRefused();
  ReserveRoom(files);
  if (!UsesCommitJournal()) {
    WriteOut(trim, write_data_header, to_disk, write_blob_header, write_index_header);
    return;
  }
  // Under a journal the write-out is all or nothing in whatever order its
  // writes reach the disk, so the chains it frees are freed in the caches
  // now: their blocks go into the journal with the rest, in its one write
  // ahead, rather than each with a journal write and sync of its own after
  // the records.
  if (commit_step_ != TCommitStep::kWrite && !deferred_blob_frees_.empty())
    FreeDeferredBlobChains();
  const TCommitJournal::TFiles table_files{
      data_file_->IsOpen() ? data_file_.get() : nullptr,
      index_file_->IsOpen() ? index_file_.get() : nullptr,
      HasBlobFields() && blob_file_->IsOpen() ? blob_file_.get() : nullptr};
  // A durable write-out whose units are all in the caches goes through the
  // write-ahead journal; one larger than memory (units written in place
  // already), a maintenance change, a write that promises no sync, and a
  // group with any such table take the rollback journal, which shares its
  // file.
  if ((redo_ && redo_->Active()) ||
      (commit_step_ == TCommitStep::kWhole && CanCommitThroughRedo(flush_to_disk)) ||
      (commit_step_ == TCommitStep::kPrepare && step_redo_)) {
    FlushThroughRedo(trim, write_data_header, write_blob_header, write_index_header, table_files);
    return;
  }
  // The rollback journal's file held open since the last write-out is the
  // one at the name: read through its handle, not looked up and opened.
  const FileHandle kept =
      journal_ && journal_->Path() == CommitJournalPath() ? journal_->KeptFile() : kNoFileHandle;
  if (redo_ || (kept != kNoFileHandle ? TRedoJournal::IsRedoFile(kept)
                                      : TRedoJournal::IsRedo(CommitJournalPath())))
    TRedoJournal::Checkpoint(CommitJournalPath(), table_files);
  if (!journal_ || !journal_->Active()) {
    const TCommitJournal::TFiles journaled{
        data_file_->IsOpen() ? data_file_.get() : nullptr,
        index_file_->IsOpen() ? index_file_.get() : nullptr,
        HasBlobFields() && blob_file_->IsOpen() ? blob_file_.get() : nullptr};
    std::unique_ptr<TCommitJournal> journal;
    if (journal_ && journal_->Path() == CommitJournalPath()) {
      // The last write-out's journal, its file kept open, serves this one.
      journal = std::move(journal_);
      journal->Renew(to_disk, journaled);
    } else {
      journal = std::make_unique<TCommitJournal>(CommitJournalPath(), to_disk, journaled, [this] {
        // Other processes look for a journal only when the change counter moved.
        data_file_->WriteHeader(true);
        header_led_ = true;
      });
      // The journal file of the last write-out, kept open for this one.
      if (journal_) journal->AdoptLog(*journal_);
      journal_.reset();
    }
    journal->ExpectDataCounter(static_cast<uint32_t>(data_file_->Image().Header().ChangeCounter));
    // A table the transaction left untouched (a listed one only read) has
    // nothing to journal: its journal begins only if a byte is written.
    if (!MayHaveChanges()) {
      journal->Defer();
    } else if (!journal->Begin()) {
      // A crash left its journal: this process holds the write lock now.
      TCommitJournal::Recover(CommitJournalPath(), journaled);
      if (!journal->Begin()) RaiseTableError(MOVARI_WRITEERR);
    }
    journal_ = std::move(journal);
  }
  // The old bytes of every unit the write-out changes reach the journal with
  // one write before any byte in place: a full disk then fails the write
  // while files and caches are as they were.
  TBufferedFile* journaled[] = {data_file_.get(), index_file_.get(),
                                HasBlobFields() ? blob_file_.get() : nullptr};
  // A failure here leaves the journal no longer under way when nothing was
  // written in place yet. A commit in steps journaled its units at the first
  // step already.
  // A file whose units are written has its header written after them, and
  // any write in place is led by the data header: their old bytes go with
  // the units' rather than with a journal write of their own each.
  bool any_units = false;
  for (int i = 0; i < TCommitJournal::kFiles && commit_step_ != TCommitStep::kWrite; ++i) {
    if (journaled[i] == nullptr || !journaled[i]->IsOpen()) continue;
    // Each image is made straight into the journal's queue.
    struct TProtect final : TBufferedFile::TImageSink {
      TCommitJournal& journal;
      int index;
      TProtect(TCommitJournal& j, int i) : journal(j), index(i) {}
      int64_t OldEnd() override { return journal.ProtectedEnd(index); }
      uint8_t* Room(int64_t offset, uint32_t size) override {
        return journal.ProtectRoom(index, offset, size);
      }
      void Made(int64_t offset, const uint8_t* /*image*/, uint32_t size,
                const TImageChange& change) override {
        journal.Protected(index, offset, size, change);
      }
    };
    TProtect protect(*journal_, i);
    const bool units = journaled[i]->DirtyImagesInto(protect);
    if (units) journal_->ProtectHead(i);
    any_units = any_units || units;
  }
  if (any_units) journal_->ProtectHead(0);
  // With the journal's first write rather than a write of its own.
  if (!step_group_.empty()) journal_->JoinGroup(step_group_);
  journal_->WriteProtected();
  if (commit_step_ == TCommitStep::kPrepare) return;
  header_led_ = false;
  try {
    WriteOut(trim, write_data_header, to_disk, write_blob_header, write_index_header);
  } catch (...) {
    // As without a journal, the units not written stay dirty and the write
    // is made again or rolled back; the journal stays with it, so a crash
    // meanwhile still leaves the table as before.
    header_led_ = false;
    journal_->Pause();
    throw;
  }
  header_led_ = false;
  if (commit_step_ == TCommitStep::kWrite) return;
  journal_->Finish();
}

void TDataTable::FlushThroughRedo(bool trim, bool write_data_header, bool write_blob_header,
                                  bool write_index_header,
                                  const std::array<TEngineFile*, 3>& files) {
  if (!redo_ || !redo_->Active()) {
    if (!redo_) {
      redo_ = std::make_unique<TRedoJournal>(CommitJournalPath());
      redo_->MarkEpochs();
    }
    // A table the transaction only read (a listed one) looks for a killed
    // writer's write-out only if it turns out to write after all.
    if (!redo_->Begin(files, MayHaveChanges())) {
      // A crash left a rollback journal: this process holds the write lock now.
      TCommitJournal::Recover(CommitJournalPath(), files);
      if (!redo_->Begin(files)) RaiseTableError(MOVARI_WRITEERR);
    }
  }
  redo_->Attach();
  try {
    // A write-out left pending by a writer killed past its commit point is
    // in the files now, and the caches this one would write from predate
    // it: failed with nothing written, the caches dropped or the
    // transaction kept for its rollback (the table's lock looks for such a
    // write-out first, so only a lock that did not look meets one here).
    if (redo_->MadePendingAtBegin()) RaiseTableError(MOVARI_WRITEERR);
    WriteOut(trim, write_data_header, false, write_blob_header, write_index_header);
    // A commit in steps writes its journal when the group has its number.
    if (commit_step_ == TCommitStep::kPrepare) return;
    redo_->Commit();
  } catch (...) {
    if (redo_->Active()) {
      if (redo_keep_) {
        // A transaction's commit: its writes stay kept back (and read) until
        // it is made again or rolled back.
        redo_->Attach();
      } else {
        // Nothing reached the files: the caches go, as after a full disk.
        redo_->Abandon();
        TCommitJournal::NoteRoomRefused();
      }
    }
    throw;
  }
}

void TDataTable::RollBackWriteOut() noexcept {
  if (redo_ && redo_->Active()) redo_->Abandon();
  if (!journal_ || !journal_->Active()) return;
  journal_->RollBack();
}

void TDataTable::WriteOut(bool trim, bool write_data_header, bool to_disk, bool write_blob_header,
                          bool write_index_header) {
  bool data_header_written = false;
  bool other_header_written = false;
  // Under a journal made durable first, a power cut at any instant is undone
  // from it whatever order the writes reached the disk in: each file written
  // is synced once, at the end, before the commit point. Without one the
  // order below is what keeps a crash harmless, and each file is synced as
  // it is done.
  const bool journaled = journal_ && journal_->Active();
  std::array<TBufferedFile*, 3> to_sync{};
  const auto sync = [&](TBufferedFile& file, int slot) {
    if (!to_disk) return;
    if (journaled) {
      to_sync[static_cast<size_t>(slot)] = &file;
    } else {
      file.Flush();
    }
  };
  // The BLOB file goes first: a record reaches the disk only after the new
  // chains it names, and old chains are freed only after the records.
  const auto write_blobs = [&](bool force_header) {
    if (!HasBlobFields() || !blob_file_->IsOpen()) return;
    const bool units = blob_file_->WriteDirtyBuffers(false);
    const bool header = blob_file_->WriteHeader(force_header || units);
    if (units || header) sync(*blob_file_, 2);
    if (trim) blob_file_->TrimCache();
    other_header_written = other_header_written || header;
  };
  write_blobs(write_blob_header);

  if (data_file_->IsOpen()) {
    const bool units = data_file_->WriteDirtyBuffers(false);
    // WriteHeader writes only when forced or changed; asked first, a header
    // that stays as it is costs no reading of the clock for its time stamp.
    // A header written first is written again only when it changed since.
    const bool force_header = (write_data_header || units) && !header_led_;
    data_header_written = (force_header || data_file_->Image().Header().HeaderChanged != 0) &&
                          data_file_->WriteHeader(force_header);
    data_header_written = data_header_written || header_led_;
    const bool descriptors = data_file_->WriteFieldDescriptors();
    if (units || data_header_written || descriptors) sync(*data_file_, 0);
    if (trim) data_file_->TrimCache();
  }
  if (index_file_->IsOpen()) {
    const bool units = index_file_->WriteDirtyBuffers(false);
    const bool header = index_file_->WriteHeader(write_index_header || units);
    const bool descriptors = index_file_->WriteIndexDescriptors(false);
    if (units || header || descriptors) sync(*index_file_, 1);
    if (trim) index_file_->TrimCache();
    other_header_written = other_header_written || header;
  }
  if (!deferred_blob_frees_.empty()) {
    FreeDeferredBlobChains();
    write_blobs(true);
  }
  // Other processes watch only the data header's change counter.
  if (!data_header_written && !header_led_ && other_header_written && data_file_->IsOpen()) {
    data_file_->WriteHeader(true);
    sync(*data_file_, 0);
  }
  for (TBufferedFile* file : to_sync)
    if (file != nullptr) file->Flush();
}

void TDataTable::DeferBlobChainFree(uint32_t first_block, uint32_t blob_id) {
  if (first_block != 0) deferred_blob_frees_.push_back(TDeferredBlobFree{first_block, blob_id});
}

void TDataTable::DropDeferredBlobFrees(size_t count) {
  if (count < deferred_blob_frees_.size()) deferred_blob_frees_.resize(count);
}

// A chain whose first block carries another identifier was freed already
// (and maybe reused) and is left alone.
void TDataTable::FreeDeferredBlobChains() {
  std::vector<TDeferredBlobFree> frees;
  frees.swap(deferred_blob_frees_);
  if (!HasBlobFields() || !blob_file_->IsOpen()) return;
  TTableBlobStore store(*this);
  const std::string name = GetTableName();
  for (const TDeferredBlobFree& f : frees) {
    // The records are written: a chain that cannot be walked stays as it is
    // for repair to find, rather than failing a write that is done.
    try {
      FreeBlobChain(store, f.first_block, f.blob_id, name);
    } catch (const EMOVARIEngineError&) {
    }
  }
}

void TDataTable::DropBuffers(bool trim, bool reread_headers, bool reload_index_descriptors) {
  TBufferedFile* files[] = {data_file_.get(), index_file_.get(), blob_file_.get()};
  for (TBufferedFile* file : files) {
    if (!file->IsOpen()) continue;
    file->FreeAllBuffers();
    if (trim) file->TrimCache();
    if (reread_headers) file->ReadHeader();
  }
  if (reload_index_descriptors && index_file_->IsOpen()) index_file_->ReadIndexDescriptors();
}

void TDataTable::FlushOSBuffers() {
  if (ReadOnly) return;
  access_->FlushOSBuffers();
}

// ---- Transactions ------------------------------------------------------------------------------

void TDataTable::BeginTransaction() {
  if (ReadOnly || in_transaction_) return;
  access_->BeginTransaction();
  in_transaction_ = true;
}

void TDataTable::LocalBeginTransaction() {
  if (Exclusive) FlushBuffers(false, false, false, false, false);
  if (slot_ == nullptr) return;
  if (DirectoryTransactionRestricted()) {
    if (slot_->TransLock()) {
      // A begin that fails gives back the byte it took: nothing else
      // would before the session ends, and other writers would wait.
      try {
        DetectChanges();
      } catch (...) {
        try {
          slot_->TransUnlock();
        } catch (...) {
        }
        throw;
      }
    }
  } else {
    // The directory holds every transaction byte of the folder.
    slot_->MarkTransLockHeld();
    DetectChanges();
  }
}

void TDataTable::RollbackTransaction() {
  if (ReadOnly || !in_transaction_) return;
  in_transaction_ = false;
  ++rollbacks_;
  deferred_blob_frees_.clear();
  // A commit whose write failed part way has its bytes put back first.
  RollBackWriteOut();
  access_->DropTransactionWrites();
  UnlockAllRecords(true);
  if (slot_ != nullptr && DirectoryTransactionRestricted()) slot_->TransUnlock();
}

namespace {

// A commit writes under the table's write lock; a refused lock leaves the
// transaction going on.
void WriteLockForCommit(TDataTableLocks& slot, bool& in_transaction) {
  try {
    slot.WriteLock(false);
  } catch (...) {
    in_transaction = true;
    throw;
  }
}

}  // namespace

void TDataTable::CommitTransaction(bool flush_to_disk, bool end) {
  if (ReadOnly || !in_transaction_) return;
  // The records locked in memory only reach the disk now: their bytes first.
  TakeDeferredRecordLocks(true);
  in_transaction_ = false;
  access_->CommitWrites(flush_to_disk, end);
  if (!end) in_transaction_ = true;
  UnlockAllRecords(true);
}

void TDataTable::LocalCommitWrites(bool flush_to_disk, bool end) {
  const bool restricted = slot_ != nullptr && DirectoryTransactionRestricted();
  if (restricted) WriteLockForCommit(*slot_, in_transaction_);
  // A database-wide commit runs under the directory's commit lock.
  try {
    redo_keep_ = true;
    FlushBuffers(end, false, flush_to_disk, false, false);
    redo_keep_ = false;
  } catch (...) {
    redo_keep_ = false;
    // The transaction goes on, its changes still only in the caches: the
    // caller rolls it back (which drops them and frees the transaction
    // byte) or commits again.
    if (restricted) {
      try {
        slot_->WriteUnlock(false);
      } catch (...) {
      }
    }
    in_transaction_ = true;
    throw;
  }
  if (restricted) {
    slot_->WriteUnlock(false);
    if (end) slot_->TransUnlock();
  }
}

// ---- A commit in steps -------------------------------------------------------------------------

void TDataTable::PrepareCommit(bool flush_to_disk, bool end, std::string_view group_name,
                               bool redo) {
  if (ReadOnly || !in_transaction_) return;
  step_redo_ = redo;
  TakeDeferredRecordLocks(true);
  in_transaction_ = false;
  const bool restricted = slot_ != nullptr && DirectoryTransactionRestricted();
  if (restricted) WriteLockForCommit(*slot_, in_transaction_);
  step_flush_ = flush_to_disk;
  step_end_ = end;
  step_restricted_ = restricted;
  commit_step_ = TCommitStep::kPrepare;
  step_group_ = group_name;
  try {
    redo_keep_ = true;
    FlushBuffers(end, false, flush_to_disk, false, false);
    redo_keep_ = false;
  } catch (...) {
    redo_keep_ = false;
    step_group_.clear();
    AbandonCommit(false);
    throw;
  }
  step_group_.clear();
  commit_step_ = TCommitStep::kWhole;
}

bool TDataTable::MayHaveChanges() const {
  const TBufferedFile* files[] = {data_file_.get(), index_file_.get(),
                                  HasBlobFields() ? blob_file_.get() : nullptr};
  for (const TBufferedFile* file : files) {
    if (file != nullptr && file->IsOpen() && file->HasDirtyUnits()) return true;
  }
  return false;
}

bool TDataTable::KeepsRedoJournal() const {
  return redo_ != nullptr && redo_->KeepsFile();
}

bool TDataTable::CanCommitThroughRedo(bool flush_to_disk) const {
  if (!open_ || ReadOnly || !UsesCommitJournal()) return false;
  if (redo_ && redo_->Active()) return true;
  if (!(flush_to_disk || ForceBufferFlush()) || synced_change_ || (journal_ && journal_->Active()))
    return false;
  const TBufferedFile* files[] = {data_file_.get(), index_file_.get(), blob_file_.get()};
  for (const TBufferedFile* file : files)
    if (file->IsOpen() && file->SpilledUnits() > 0) return false;
  return true;
}

bool TDataTable::PreparedThroughRedo() const {
  return redo_ != nullptr && redo_->Active() && !(journal_ && journal_->Active());
}

void TDataTable::WriteRedoCommit(TGroupCommitFile& group, uint64_t number) {
  if (!redo_ || !redo_->Active()) return;
  redo_->Prepare(group, number);
}

bool TDataTable::CommitWrittenInPlace() const {
  return journal_ != nullptr && journal_->Active() && journal_->Written();
}

void TDataTable::JoinCommitGroup(std::string_view group_name) {
  if (journal_ && journal_->Active()) journal_->JoinGroup(group_name);
}

void TDataTable::WriteCommit() {
  commit_step_ = TCommitStep::kWrite;
  try {
    FlushBuffers(step_end_, false, step_flush_, false, false);
  } catch (...) {
    commit_step_ = TCommitStep::kWhole;
    throw;
  }
  commit_step_ = TCommitStep::kWhole;
}

void TDataTable::FinishCommit(TLocksToGiveBack* give_back) {
  commit_step_ = TCommitStep::kWhole;
  if (redo_ && redo_->Active()) {
    // Past the group's commit point: a failure leaves the write-out pending
    // in the journal for the next to take the table's lock.
    try {
      redo_->ApplyPrepared();
    } catch (const EMOVARIEngineError&) {
    }
  }
  if (journal_ && journal_->Active()) {
    // Past the group's commit point a journal left behind is stale, and
    // whoever finds it removes it without applying it; a finished one keeps
    // its file open for the next write-out.
    try {
      journal_->Finish(false);
    } catch (const EMOVARIEngineError&) {
      journal_.reset();
    }
  }
  if (step_restricted_) {
    step_restricted_ = false;
    if (give_back != nullptr) {
      give_back->write.push_back(slot_);
      if (step_end_) give_back->trans.push_back(slot_);
    } else {
      slot_->WriteUnlock(false);
      if (step_end_) slot_->TransUnlock();
    }
  }
  if (!step_end_) in_transaction_ = true;
  UnlockAllRecords(true);
}

void TDataTable::AbandonCommit(bool drop_journal) noexcept {
  commit_step_ = TCommitStep::kWhole;
  header_led_ = false;
  // The transaction goes on: its writes stay kept back for the commit made
  // again, or dropped by its rollback.
  if (redo_ && redo_->Active()) redo_->Unprepare();
  if (journal_ && journal_->Active()) {
    if (drop_journal && !journal_->Written()) {
      journal_->RollBack();
      journal_.reset();
    } else {
      journal_->Pause();
    }
  }
  if (step_restricted_) {
    step_restricted_ = false;
    try {
      slot_->WriteUnlock(false);
    } catch (...) {
    }
  }
  in_transaction_ = true;
}

// ---- The local body ------------------------------------------------------------------------

// The table's files and its region of the folder's lock file.
class TLocalTableAccess final : public TTableAccess {
 public:
  explicit TLocalTableAccess(TDataTable& table) : table_(table) {}

  bool WritesFiles() const override { return true; }

  void Open(bool verify_headers) override { table_.LocalOpen(verify_headers); }
  void CloseNow(bool drop_temporary) override { table_.LocalCloseNow(drop_temporary); }
  void CreateFiles(const TTableDefinition& definition, bool create_new) override {
    table_.LocalCreateFiles(definition, create_new);
  }
  void DeleteFiles() override { table_.LocalDeleteFiles(); }
  void RenameFiles(TDataDirectory* target, std::string_view new_name, bool to_backup) override {
    table_.LocalRenameFiles(target, new_name, to_backup);
  }
  void ReplaceFilesWith(std::string_view temp, bool keep_backup) override {
    table_.LocalReplaceFilesWith(temp, keep_backup);
  }
  void ReplaceUpgradedFiles(std::string_view temp) override {
    table_.LocalReplaceUpgradedFiles(temp);
  }
  void FinishInterruptedReplace() override { table_.LocalFinishInterruptedReplace(); }
  void MarkScratchTable(std::string_view temp, std::string_view work_folder) override {
    table_.LocalMarkScratchTable(temp, work_folder);
  }
  bool SalvageIndexFile() override { return table_.LocalSalvageIndexFile(); }

  bool LockRecord(int32_t record) override {
    TDataTable& t = table_;
    const TDataSession& session = *t.GetSession();
    bool changed = false;
    if (!session.StrictChangeDetection()) changed = t.ReadLockAndRefresh();
    for (uint32_t failures = 0; !t.data_file_->LockRecord(record);) {
      // The holder may need the write lock to finish; readers step aside.
      t.ReadUnlock();
      if (++failures > session.LockRetryCount()) t.RaiseTableError(MOVARI_RECLOCKFAILED);
      if (t.Sleep) t.Sleep(session.LockWaitTime());
      if (t.ReadLockAndRefresh()) changed = true;
    }
    return changed;
  }

  void UnlockRecord(int32_t record) override {
    if (!table_.data_file_->UnlockRecord(record)) table_.RaiseTableError(MOVARI_UNLOCKFAILED);
  }

  bool LockTable() override {
    TDataTable& t = table_;
    if (!t.TryWithRetries([&] { return t.data_file_->LockTable(); }))
      t.RaiseTableError(MOVARI_LOCKED);
    // Without a lock-file lock of its own the table may be stale.
    if (t.slot_ != nullptr &&
        (t.slot_->Flags() & (kReadLockHeld | kWriteLockHeld | kTransLockHeld)) == 0)
      return t.DetectChanges();
    return false;
  }

  void UnlockTable() override {
    if (!table_.data_file_->UnlockTable()) table_.RaiseTableError(MOVARI_UNLOCKFAILED);
  }

  bool LockSemaphore(int32_t semaphore) override {
    TDataTable& t = table_;
    return t.TryWithRetries([&] { return t.data_file_->LockSemaphore(semaphore); });
  }

  bool UnlockSemaphore(int32_t semaphore) override {
    return table_.data_file_->UnlockSemaphore(semaphore);
  }

  void FlushOSBuffers() override {
    // With forced flushes every write already reached the disk.
    if (table_.ForceBufferFlush()) return;
    TBufferedFile* files[] = {table_.data_file_.get(), table_.index_file_.get(),
                              table_.blob_file_.get()};
    for (TBufferedFile* file : files)
      if (file->IsOpen()) file->Flush();
  }

  void BeginTransaction() override { table_.LocalBeginTransaction(); }
  void DropTransactionWrites() override { table_.DropBuffers(true, true, false); }
  void CommitWrites(bool flush_to_disk, bool end) override {
    table_.LocalCommitWrites(flush_to_disk, end);
  }

 private:
  TDataTable& table_;
};

std::unique_ptr<TTableAccess> MakeLocalTableAccess(TDataTable& table) {
  return std::make_unique<TLocalTableAccess>(table);
}

}  // namespace kt7
