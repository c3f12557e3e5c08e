// The lock file of a database folder: the slot list that numbers the folder's
// tables for every process sharing it, and the byte-range locks computed from
// those numbers (layout in lock_file.h).
//
// Relies on: the engine file and the registry of open files (engine_file.h),
// whose byte-range locks never wait and refuse any overlap, in this process
// or another; the engine's lock layout and lock timing settings.
// Must never: shorten or renumber a slot list that another process may hold
// (slot numbers are only ever appended); size a buffer or a loop from the
// file's bytes before checking them against the file's size; wait on a lock
// except through the retry loop below.
//
// Lock file contents (little-endian), written only under the control write
// lock:
//   offset  size    field
//        0     4    change counter, signed; +1 on every write of the list,
//                   2,147,483,647 is followed by 1
//        4     4    L = 4 + the byte length of the slot list
//        8  L - 4   slot list: for slot 1, 2, 3 ... a length byte and that
//                   many characters of the table name (no padding, no end mark)
#include "engine/storage/lock_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

// The control region is always tried this way, whatever the settings.
constexpr uint32_t kControlLockRetries = 32768;
constexpr uint32_t kControlLockWait = 3;  // milliseconds
// Opening an existing lock file: 11 attempts, 100 ms apart.
constexpr int kOpenAttempts = 11;
constexpr uint32_t kOpenWait = 100;  // milliseconds

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxNameLength = 255;
// A read lock takes byte k - 1 of its region, k in 1..65,534.
constexpr int kMaxReadByte = 65534;

uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// The random read byte. Each process draws its own sequence: a forked child
// reseeds, so that two processes started alike do not keep picking the same
// bytes.
uint16_t RandomReadByte() {
  thread_local std::minstd_rand generator;
  thread_local uint32_t seeded_for = 0;
  const uint32_t pid = CurrentProcessID();
  if (seeded_for != pid) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    generator.seed(static_cast<uint32_t>(now) ^ (pid << 16) ^ CurrentThreadID());
    seeded_for = pid;
  }
  std::uniform_int_distribution<int> draw(0, kMaxReadByte);
  return static_cast<uint16_t>(std::max(1, draw(generator)));
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

TLockFileLayout TLockFileLayout::FromEngine(const TDataEngine& engine) {
  return TLockFileLayout{engine.LockFileControlStart, engine.LockFileControlSize,
                         engine.TransLockBase,        engine.MaxDatabaseTables,
                         engine.TableLockSize,        engine.TableLockRegionsSize};
}

int64_t RecordLockOffset(const TDataEngine& engine, int32_t record) {
  return engine.DataLockTop - record;
}

int64_t SemaphoreLockOffset(const TDataEngine& engine, int32_t semaphore) {
  return engine.LockTableStart - semaphore;
}

// ---- TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks* owner, int32_t slot, std::string table_name)
    : owner_(owner), slot_(slot), table_name_(std::move(table_name)) {}

bool TDataTableLocks::ReadLock() {
  if ((flags_ & (kReadLockHeld | kWriteLockHeld | kTransLockHeld)) != 0) return false;
  TDataDirectoryLocks& owner = *owner_;
  const TDataEngine& engine = owner.engine_;
  if (!owner.LockRandomByte(read_byte_, engine.TableReadLockRetryCount,
                            engine.TableReadLockWaitTime, owner.layout_.TableRegion(slot_)))
    RaiseTableError(MOVARI_READLOCK, table_name_);
  flags_ |= kReadLockHeld;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((flags_ & kReadLockHeld) == 0) return;
  if (!owner_->UnlockRandomByte(read_byte_, owner_->layout_.TableRegion(slot_)))
    RaiseTableError(MOVARI_READUNLOCK, table_name_);
  flags_ &= ~kReadLockHeld;
}

bool TDataTableLocks::WriteLock(bool with_trans_byte) {
  if ((flags_ & kWriteLockHeld) != 0) {
    write_taken_ahead_ = false;
    return false;
  }
  TDataDirectoryLocks& owner = *owner_;
  const TDataEngine& engine = owner.engine_;
  const uint32_t retries = engine.TableWriteLockRetryCount;
  const uint32_t wait = engine.TableWriteLockWaitTime;
  const int64_t trans_byte = owner.layout_.TransByte(slot_);
  bool took_trans_byte = false;
  if (with_trans_byte && (flags_ & kTransLockHeld) == 0) {
    if (!owner.LockRange(retries, wait, 1, trans_byte))
      RaiseTableError(MOVARI_WRITELOCK, table_name_);
    flags_ |= kTransLockHeld;
    took_trans_byte = true;
  }
  if (!owner.LockRange(retries, wait, owner.layout_.table_lock_size,
                       owner.layout_.TableRegion(slot_))) {
    // Only a byte this call took is given back: a transaction byte held
    // before belongs to a running transaction.
    if (took_trans_byte) {
      owner.UnlockRange(1, trans_byte);
      flags_ &= ~kTransLockHeld;
    }
    RaiseTableError(MOVARI_WRITELOCK, table_name_);
  }
  flags_ |= kWriteLockHeld;
  return took_trans_byte;
}

void TDataTableLocks::WriteUnlock(bool with_trans_byte) {
  if ((flags_ & kWriteLockHeld) == 0) return;
  TDataDirectoryLocks& owner = *owner_;
  if (!owner.UnlockRange(owner.layout_.table_lock_size, owner.layout_.TableRegion(slot_)))
    RaiseTableError(MOVARI_WRITEUNLOCK, table_name_);
  flags_ &= ~kWriteLockHeld;
  write_taken_ahead_ = false;
  if (with_trans_byte && (flags_ & kTransLockHeld) != 0) {
    if (!owner.UnlockRange(1, owner.layout_.TransByte(slot_)))
      RaiseTableError(MOVARI_WRITEUNLOCK, table_name_);
    flags_ &= ~kTransLockHeld;
  }
}

bool TDataTableLocks::TransLock() {
  if (trans_taken_ahead_) {
    trans_taken_ahead_ = false;
    return true;
  }
  if ((flags_ & kTransLockHeld) != 0) return false;
  TDataDirectoryLocks& owner = *owner_;
  const TDataEngine& engine = owner.engine_;
  if (!owner.LockRange(engine.TableTransLockRetryCount, engine.TableTransLockWaitTime, 1,
                       owner.layout_.TransByte(slot_)))
    owner.RaiseDatabaseError(MOVARI_TRANSLOCK);
  flags_ |= kTransLockHeld;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if ((flags_ & kTransLockHeld) == 0) return;
  if (!owner_->UnlockRange(1, owner_->layout_.TransByte(slot_)))
    owner_->RaiseDatabaseError(MOVARI_TRANSUNLOCK);
  flags_ &= ~kTransLockHeld;
  trans_taken_ahead_ = false;
}

// ---- TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(TDataEngine& engine, TDataDirectory* directory,
                                         std::string_view path, bool in_memory,
                                         std::string_view database_name, TFileRegistry* registry)
    : Sleep(SleepMilliseconds),
      engine_(engine),
      directory_(directory),
      database_name_(database_name),
      layout_(TLockFileLayout::FromEngine(engine)),
      file_(std::string(path) + engine.LockFileName, in_memory, registry),
      folder_(path) {
  file_.Hidden = true;
}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  try {
    file_.Close();
  } catch (...) {
    // Closing only gives back a handle; nothing is lost when it fails.
  }
}

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
  RaiseError(code, ErrorContext{.database_name = database_name_});
}

void TDataDirectoryLocks::RaiseDamaged() const {
  RaiseTableError(MOVARI_READERR, file_.GetFileName());
}

void TDataDirectoryLocks::OpenLockFile() {
  disabled_ = false;
  if (!file_.Exists()) {
    try {
      CreateLockFile();
    } catch (const EMOVARIEngineError&) {
      disabled_ = true;
    }
  }
  if (file_.Exists())
    OpenExistingLockFile();
  else
    disabled_ = true;
}

// Creating takes the file exclusively, which the share byte grants only while
// no process has the folder's lock file open, so no slot number in use can be
// lost by it.
void TDataDirectoryLocks::CreateLockFile() {
  file_.Exclusive = true;
  file_.ReadOnly = false;
  file_.CreateFile();
  try {
    change_counter_ = 0;
    FillSlotsFromDirectory();
    WriteLockFile();
  } catch (...) {
    slots_.clear();
    file_.Close();
    throw;
  }
  file_.Close();
  // Between this close and the shared open another process may have
  // created the file afresh from its own listing of the folder; the list
  // is therefore read back from the file like any other opener's.
  slots_.clear();
  change_counter_ = 0;
}

void TDataDirectoryLocks::OpenExistingLockFile() {
  file_.Exclusive = false;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    file_.ReadOnly = false;
    try {
      file_.Open();
    } catch (const EMOVARIEngineError&) {
      if (attempt < kOpenAttempts) Sleep(kOpenWait);
      continue;
    }
    // A lock file this process may not write cannot carry its locks.
    disabled_ = file_.AttributeReadOnly || file_.ReadOnly;
    if (!ReadLockControl()) RaiseDatabaseError(MOVARI_LOCKREADLOCK);
    try {
      ReadLockFile(true);
    } catch (...) {
      ReadUnlockControl();
      throw;
    }
    if (!ReadUnlockControl()) RaiseDatabaseError(MOVARI_LOCKREADUNLOCK);
    return;
  }
  disabled_ = true;
}

bool TDataDirectoryLocks::RebuildDamagedLockFile() {
  file_.Close();
  slots_.clear();
  change_counter_ = 0;
  try {
    CreateLockFile();
  } catch (const EMOVARIEngineError&) {
    file_.Exclusive = false;
    return false;
  }
  file_.Exclusive = false;
  return true;
}

TDataTableLocks* TDataDirectoryLocks::GetTableSlot(std::string_view table_name) {
  table_name = table_name.substr(0, kMaxNameLength);
  if (!WriteLockControl()) RaiseDatabaseError(MOVARI_LOCKWRITELOCK);
  TDataTableLocks* entry;
  try {
    ReadLockFile();
    entry = FindSlot(table_name);
    if (entry == nullptr) {
      if (static_cast<int64_t>(slots_.size()) >= layout_.max_tables)
        RaiseDatabaseError(MOVARI_DATABASEFULL);
      slots_.push_back(std::make_unique<TDataTableLocks>(
          this, static_cast<int32_t>(slots_.size() + 1), std::string(table_name)));
      try {
        WriteLockFile();
      } catch (...) {
        // The file does not have the slot, so no one may rely on it.
        slots_.pop_back();
        throw;
      }
      entry = slots_.back().get();
    }
  } catch (...) {
    WriteUnlockControl();
    throw;
  }
  if (!WriteUnlockControl()) RaiseDatabaseError(MOVARI_LOCKWRITEUNLOCK);
  return entry;
}

void TDataDirectoryLocks::LockTransaction() {
  if (!LockRange(engine_.TableTransLockRetryCount, engine_.TableTransLockWaitTime,
                 layout_.max_tables, layout_.trans_base))
    RaiseDatabaseError(MOVARI_TRANSLOCK);
  for (auto& slot : slots_) slot->flags_ |= kTransLockHeld;
}

void TDataDirectoryLocks::UnlockTransaction() {
  if (!UnlockRange(layout_.max_tables, layout_.trans_base)) RaiseDatabaseError(MOVARI_TRANSUNLOCK);
  for (auto& slot : slots_) slot->flags_ &= ~kTransLockHeld;
}

bool TDataDirectoryLocks::TakeRunsAhead(const std::vector<TDataTableLocks*>& entries, uint8_t held,
                                        bool TDataTableLocks::*ahead, int64_t unit_size,
                                        int64_t (TLockFileLayout::*offset)(int32_t) const) {
  if (disabled_) return false;
  // Kept between calls: one transaction a document would otherwise
  // allocate it every time.
  std::vector<TDataTableLocks*>& wanted = ahead_scratch_;
  wanted.clear();
  for (TDataTableLocks* entry : entries)
    if ((entry->flags_ & held) == 0) wanted.push_back(entry);
  std::sort(wanted.begin(), wanted.end(),
            [](const TDataTableLocks* a, const TDataTableLocks* b) { return a->slot_ < b->slot_; });
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  bool taken = false;
  for (size_t first = 0; first < wanted.size();) {
    size_t last = first;
    while (last + 1 < wanted.size() && wanted[last + 1]->slot_ == wanted[last]->slot_ + 1) ++last;
    // A lone unit gains nothing here: its own lock takes it with one call
    // too. Slot n's unit lies below slot n - 1's, so the run starts at the
    // last.
    const int64_t count = static_cast<int64_t>(last - first + 1);
    if (last > first &&
        file_.LockRegionRun(count * unit_size, (layout_.*offset)(wanted[last]->slot_), unit_size)) {
      for (size_t i = first; i <= last; ++i) {
        wanted[i]->flags_ |= held;
        wanted[i]->*ahead = true;
      }
      taken = true;
    }
    first = last + 1;
  }
  return taken;
}

bool TDataDirectoryLocks::TakeTransBytesAhead(const std::vector<TDataTableLocks*>& entries) {
  return TakeRunsAhead(entries, kTransLockHeld, &TDataTableLocks::trans_taken_ahead_, 1,
                       &TLockFileLayout::TransByte);
}

void TDataDirectoryLocks::GiveBackTransBytesAhead() {
  for (auto& slot : slots_) {
    if (!slot->trans_taken_ahead_) continue;
    try {
      slot->TransUnlock();
    } catch (...) {
      slot->trans_taken_ahead_ = false;
    }
  }
}

void TDataDirectoryLocks::TakeWriteLocksAhead(const std::vector<TDataTableLocks*>& entries) {
  TakeRunsAhead(entries, kWriteLockHeld, &TDataTableLocks::write_taken_ahead_,
                layout_.table_lock_size, &TLockFileLayout::TableRegion);
}

void TDataDirectoryLocks::GiveBackWriteLocksAhead() {
  for (auto& slot : slots_) {
    if (!slot->write_taken_ahead_) continue;
    try {
      slot->WriteUnlock(false);
    } catch (...) {
      slot->write_taken_ahead_ = false;
    }
  }
}

void TDataDirectoryLocks::GiveBackAfterCommit(std::vector<TDataTableLocks*>& write,
                                              std::vector<TDataTableLocks*>& trans) {
  bool failed = false;
  // Slot n's region (and byte) lies just below slot n - 1's: a run of slots
  // in order is one span, given back with one call when this handle holds
  // exactly its units; else one at a time, as each was taken.
  const auto give_back = [&](std::vector<TDataTableLocks*>& entries, uint8_t held, int64_t size,
                             const auto& offset_of) {
    std::sort(
        entries.begin(), entries.end(),
        [](const TDataTableLocks* a, const TDataTableLocks* b) { return a->slot_ < b->slot_; });
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (size_t first = 0; first < entries.size();) {
      size_t last = first;
      while (last + 1 < entries.size() && entries[last + 1]->slot_ == entries[last]->slot_ + 1)
        ++last;
      bool done = last > first && !disabled_ &&
                  file_.UnlockRegionRun(static_cast<int64_t>(last - first + 1) * size,
                                        offset_of(entries[last]->slot_));
      for (size_t i = first; i <= last; ++i) {
        TDataTableLocks* entry = entries[i];
        if ((entry->flags_ & held) == 0) continue;
        if (!done && !UnlockRange(size, offset_of(entry->slot_))) {
          failed = true;
          continue;
        }
        entry->flags_ &= static_cast<uint8_t>(~held);
        if (held == kTransLockHeld) entry->trans_taken_ahead_ = false;
      }
      first = last + 1;
    }
  };
  std::erase_if(write, [](const TDataTableLocks* e) { return (e->flags_ & kWriteLockHeld) == 0; });
  std::erase_if(trans, [](const TDataTableLocks* e) { return (e->flags_ & kTransLockHeld) == 0; });
  give_back(write, kWriteLockHeld, layout_.table_lock_size,
            [this](int32_t slot) { return layout_.TableRegion(slot); });
  give_back(trans, kTransLockHeld, 1, [this](int32_t slot) { return layout_.TransByte(slot); });
  if (failed) RaiseDatabaseError(MOVARI_WRITEUNLOCK);
}

void TDataDirectoryLocks::LockCommit() {
  if (!LockRange(engine_.TableWriteLockRetryCount, engine_.TableWriteLockWaitTime,
                 layout_.table_regions_size, layout_.AllTableRegions()))
    RaiseDatabaseError(MOVARI_TRANSLOCK);
  for (auto& slot : slots_) slot->flags_ |= kWriteLockHeld;
}

void TDataDirectoryLocks::UnlockCommit() {
  if (!UnlockRange(layout_.table_regions_size, layout_.AllTableRegions()))
    RaiseDatabaseError(MOVARI_TRANSUNLOCK);
  for (auto& slot : slots_) slot->flags_ &= ~kWriteLockHeld;
}

// ---- Control locks

bool TDataDirectoryLocks::ReadLockControl() {
  return LockRandomByte(control_read_byte_, kControlLockRetries, kControlLockWait,
                        layout_.control_start);
}

bool TDataDirectoryLocks::ReadUnlockControl() {
  return UnlockRandomByte(control_read_byte_, layout_.control_start);
}

bool TDataDirectoryLocks::WriteLockControl() {
  return LockRange(kControlLockRetries, kControlLockWait, layout_.control_size,
                   layout_.control_start);
}

bool TDataDirectoryLocks::WriteUnlockControl() {
  return UnlockRange(layout_.control_size, layout_.control_start);
}

// ---- The slot list

// Requires: the control read or write lock is held.
void TDataDirectoryLocks::ReadLockFile(bool whole) {
  if (disabled_) return;
  FileAcquireGuard guard(file_);
  const int64_t size = file_.GetSize();
  // Created and never written (its creator failed): no slot was ever given.
  if (size == 0 && slots_.empty()) return;
  uint8_t header[kHeaderSize];
  if (size < static_cast<int64_t>(kHeaderSize)) RaiseDamaged();
  file_.Seek(0, 0);
  file_.Read(header, kHeaderSize, false);
  const int32_t counter = static_cast<int32_t>(ReadLE32(header));
  if (counter == change_counter_ && !whole) return;

  // The list can hold no more than max_tables names of 255 characters.
  const int64_t list_size = static_cast<int64_t>(static_cast<int32_t>(ReadLE32(header + 4))) - 4;
  const int64_t max_list_size = layout_.max_tables * (1 + static_cast<int64_t>(kMaxNameLength));
  if (list_size < 0 || list_size > max_list_size ||
      list_size > size - static_cast<int64_t>(kHeaderSize))
    RaiseDamaged();
  scratch_.resize(static_cast<size_t>(list_size));
  if (list_size > 0) file_.Read(scratch_.data(), static_cast<int32_t>(list_size), false);

  // Every entry is checked before any is taken in.
  std::vector<std::string_view> names;
  for (size_t at = 0; at < scratch_.size();) {
    const size_t length = scratch_[at];
    if (length > scratch_.size() - at - 1 ||
        static_cast<int64_t>(names.size()) >= layout_.max_tables)
      RaiseDamaged();
    names.emplace_back(reinterpret_cast<const char*>(scratch_.data() + at + 1), length);
    at += 1 + length;
  }
  // Slots once given keep their number and name for the life of the file.
  if (names.size() < slots_.size()) RaiseDamaged();
  for (size_t i = 0; i < slots_.size(); ++i)
    if (names[i] != slots_[i]->TableName()) RaiseDamaged();

  for (size_t i = slots_.size(); i < names.size(); ++i)
    slots_.push_back(std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(i + 1),
                                                       std::string(names[i])));
  change_counter_ = counter;
}

// Requires: the control write lock is held (or the file is held exclusively).
void TDataDirectoryLocks::WriteLockFile() {
  if (disabled_) return;
  size_t size = kHeaderSize;
  for (const auto& slot : slots_) size += 1 + slot->TableName().size();
  scratch_.resize(size);
  const int32_t counter = IncrementWrapped(change_counter_);
  WriteLE32(scratch_.data(), static_cast<uint32_t>(counter));
  WriteLE32(scratch_.data() + 4, static_cast<uint32_t>(size - 4));
  size_t at = kHeaderSize;
  for (const auto& slot : slots_) {
    const std::string& name = slot->TableName();
    scratch_[at] = static_cast<uint8_t>(name.size());
    std::memcpy(scratch_.data() + at + 1, name.data(), name.size());
    at += 1 + name.size();
  }
  FileAcquireGuard guard(file_);
  file_.Seek(0, 0);
  file_.Write(scratch_.data(), static_cast<int32_t>(size));
  file_.Flush();
  change_counter_ = counter;
}

TDataTableLocks* TDataDirectoryLocks::FindSlot(std::string_view table_name) const {
  for (const auto& slot : slots_)
    if (CompareNamesNoCase(slot->TableName(), table_name) == 0) return slot.get();
  return nullptr;
}

void TDataDirectoryLocks::FillSlotsFromDirectory() {
  std::vector<std::string> names;
  file_.Registry().ListFiles(file_.InMemory, folder_ + "*" + engine_.TableDataExtension, names,
                             false);
  slots_.clear();
  for (std::string& name : names) {
    if (static_cast<int64_t>(slots_.size()) >= layout_.max_tables) break;
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    slots_.push_back(std::make_unique<TDataTableLocks>(
        this, static_cast<int32_t>(slots_.size() + 1), std::move(name)));
  }
}

// ---- Lock primitives

namespace {

// A server session whose client has gone stops waiting here as well: the
// table lock bytes are retried for up to a minute and a half, holding a
// thread and a connection slot for a reply no one reads.
bool WaitsStopped(const TDataDirectory* directory) {
  return directory != nullptr && directory->Session() != nullptr &&
         directory->Session()->WaitsStopped();
}

}  // namespace

bool TDataDirectoryLocks::LockRandomByte(uint16_t& byte, uint32_t retries, uint32_t wait,
                                         int64_t region_start) {
  if (disabled_) return true;
  for (uint32_t failures = 0;;) {
    const uint16_t k = RandomReadByte();
    if (file_.LockRegion(true, 1, region_start + k - 1)) {
      byte = k;
      return true;
    }
    if (++failures > retries || WaitsStopped(directory_)) return false;
    Sleep(wait);
  }
}

bool TDataDirectoryLocks::UnlockRandomByte(uint16_t byte, int64_t region_start) {
  if (disabled_) return true;
  return file_.LockRegion(false, 1, region_start + byte - 1);
}

bool TDataDirectoryLocks::LockRange(uint32_t retries, uint32_t wait, int64_t length,
                                    int64_t offset) {
  if (disabled_) return true;
  for (uint32_t failures = 0;;) {
    if (file_.LockRegion(true, length, offset)) return true;
    if (++failures > retries || WaitsStopped(directory_)) return false;
    Sleep(wait);
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t length, int64_t offset) {
  if (disabled_) return true;
  return file_.LockRegion(false, length, offset);
}

}  // namespace kt7
