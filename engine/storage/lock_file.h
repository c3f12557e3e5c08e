// The lock file of a database folder and the table-level byte-range locks
// taken in it. Processes that share a folder coordinate only through these
// locks, so every one of them must use exactly this layout.
//
// TDataDirectoryLocks: one per local database directory (which owns it). It
// owns the lock file, "movari.lck" by default (the engine's LockFileName), and
// the slot list: every table name of the folder has a fixed slot number, 1 to
// 4,096, shared by all processes through the file's contents, and the slot
// gives the positions of the table's locks. TDataTableLocks: one slot entry,
// used by the folder's shared open table for its read, write and transaction
// locks.
//
// Lock ranges (T = the engine's LockTop: 2^32 - 1, or 2^63 - 1 with large-file
// support; every process sharing a folder must use the same setting). No lock
// byte is ever written; only its locked state matters.
//
//   lock file ("movari.lck")              first byte                      length
//   control region                        T - 65,535                      65,535
//   transaction byte of slot n (1..4,096) T - 65,535 - n                  1
//   all transaction bytes (database       T - 65,535 - 4,096              4,096
//     transaction lock)
//   table region of slot n                T - 65,535 - 4,096 - n x 65,535 65,535
//   all table regions (commit lock)       T - 65,535 - 4,096 - 268,431,360
//                                                                  268,431,360
//
//   each table's data file (R = the engine's RecordLockRange: 200,000,000,
//   or 1,000,000,000 with large files)
//   record n (n >= 1)                     T - n                           1
//   whole-table lock                      T - R                           R
//   semaphore n (1..1,024)                T - R - n                       1
//
// A read lock is one byte of its region chosen at random (1 of 65,534), so any
// number of readers hold different bytes while a writer locks the whole region
// and so excludes them all.
//
// Threads: a directory's lock object and its slot entries are used by one
// thread at a time. The lock file is one shared file object per process (the
// file registry); its reads and writes run under the object's Acquire.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine_file.h"

namespace kt7 {

class TDataEngine;
class TDataDirectory;
class TDataDirectoryLocks;

// Where the locks of one folder lie, from the engine's lock layout.
struct TLockFileLayout {
  int64_t control_start;       // T - 65,535
  int64_t control_size;        // 65,535
  int64_t trans_base;          // T - 65,535 - 4,096: the first transaction byte
  int64_t max_tables;          // 4,096
  int64_t table_lock_size;     // 65,535
  int64_t table_regions_size;  // 4,096 x 65,535

  static TLockFileLayout FromEngine(const TDataEngine& engine);
  int64_t TransByte(int32_t slot) const { return control_start - slot; }
  int64_t TableRegion(int32_t slot) const { return trans_base - slot * table_lock_size; }
  int64_t AllTableRegions() const { return trans_base - table_regions_size; }
};

// Lock positions in a table's data file.
int64_t RecordLockOffset(const TDataEngine& engine, int32_t record);
int64_t SemaphoreLockOffset(const TDataEngine& engine, int32_t semaphore);

// The lock flags of a slot entry.
enum : uint8_t { kReadLockHeld = 1, kWriteLockHeld = 2, kTransLockHeld = 4 };

// One slot of the lock file: a table name and its slot number, with the locks
// this directory holds on it. Owned by its TDataDirectoryLocks.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks* owner, int32_t slot, std::string table_name);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  TDataDirectoryLocks* Owner() const { return owner_; }
  int32_t Slot() const { return slot_; }
  const std::string& TableName() const { return table_name_; }
  uint8_t Flags() const { return flags_; }

  // Takes the read lock: true when newly taken, false when a held lock of
  // this entry already covers reading. 10225 when it cannot be had.
  bool ReadLock();
  // Releases a held read lock (10226 when the system refuses).
  void ReadUnlock();
  // Takes the write lock (the whole table region) and, when asked, first the
  // slot's transaction byte, which keeps out writers while another process
  // holds a transaction on the table. True when the transaction byte was
  // newly taken. 10227 when either cannot be had; a transaction byte taken by
  // this call is given back first.
  bool WriteLock(bool with_trans_byte);
  // Releases the write lock and, when asked and held, the transaction byte
  // (10228 when the system refuses). Nothing without a held write lock.
  void WriteUnlock(bool with_trans_byte);
  // Takes the transaction byte: true when newly taken, which includes a
  // byte the directory took ahead for this transaction (10229 when it
  // cannot be had).
  bool TransLock();
  // Releases a held transaction byte (10230 when the system refuses).
  void TransUnlock();
  // Whether the byte was taken ahead and no TransLock has claimed it yet.
  bool TransLockTakenAhead() const { return trans_taken_ahead_; }
  // Whether the write lock was taken ahead and no WriteLock has claimed it yet.
  bool WriteLockTakenAhead() const { return write_taken_ahead_; }
  // Marks the transaction byte as held while the directory holds all of them
  // (a table that joins a database-wide transaction).
  void MarkTransLockHeld() { flags_ |= kTransLockHeld; }

 private:
  friend class TDataDirectoryLocks;

  TDataDirectoryLocks* owner_;
  int32_t slot_;                    // from 1
  std::string table_name_;          // without folder and extension, at most 255 characters
  uint8_t flags_ = 0;               // kReadLockHeld | kWriteLockHeld | kTransLockHeld
  uint16_t read_byte_ = 0;          // 1..65,534: the byte of the held read lock
  bool trans_taken_ahead_ = false;  // held, taken by TakeTransBytesAhead, not yet claimed
  bool write_taken_ahead_ = false;  // held, taken by TakeWriteLocksAhead, not yet claimed
};

// The lock file of one local database folder (or of the in-memory database)
// and its slot list. Owned by its directory, which frees it when it closes.
class TDataDirectoryLocks {
 public:
  // Waits between lock attempts, in milliseconds; replaced by tests.
  using TSleep = std::function<void(uint32_t milliseconds)>;

  // `path` is the folder with a trailing "\" (empty names the process's
  // current folder); `database_name` names the database in messages. Without
  // a registry the process's one is used. The lock file is not yet open.
  TDataDirectoryLocks(TDataEngine& engine, TDataDirectory* directory, std::string_view path,
                      bool in_memory, std::string_view database_name,
                      TFileRegistry* registry = nullptr);
  // Closes the lock file and frees the slot entries. Requires: no lock is
  // held (tables give theirs back when they close, the directory ends its
  // transaction first); the lock file's system handle is shared in the
  // process and outlives this object's handle.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the lock file when the folder has none (one slot per data file of
  // the folder), else opens it shared and reads its slot list. A lock file
  // that cannot be created or opened, or is read-only, sets Disabled: the
  // directory is then read-only and every lock succeeds without touching the
  // file. A damaged lock file raises 9217 naming it.
  void OpenLockFile();
  // After a 9217 from OpenLockFile: the lock file holds no data, only the
  // numbering of the locks in it, so a damaged one is made afresh, but only
  // while no other handle (in any process) has it open: no lock anyone holds
  // or relies on can be lost. False, nothing changed, when it is in use.
  // OpenLockFile follows.
  bool RebuildDamagedLockFile();
  // The slot entry of a table name (without folder and extension; found
  // ignoring case), given a new slot when the name is new. 9480 when the
  // folder already has 4,096 slots; 10223 or 10224 when the control lock
  // cannot be taken or given back.
  TDataTableLocks* GetTableSlot(std::string_view table_name);

  // The database transaction lock (all transaction bytes): 10229 / 10230.
  void LockTransaction();
  void UnlockTransaction();
  // Before a transaction over listed tables begins: the transaction bytes
  // of the given entries (those not held) that lie next to each other are
  // tried with one lock call per run, once, without waiting. Each byte so
  // taken is held exactly as TransLock would hold it, and the entry's next
  // TransLock claims it. A run that cannot be had is left alone: each byte
  // is then taken by TransLock, with its waits and its error, as without
  // this step. True when any byte was taken.
  bool TakeTransBytesAhead(const std::vector<TDataTableLocks*>& entries);
  // Gives back, one by one, every byte taken ahead that no TransLock has
  // claimed (a transaction whose start failed part way).
  void GiveBackTransBytesAhead();
  // Before a group's commit: the write locks (table regions) of the given
  // entries not held, a run of adjacent slots tried with one call, once,
  // without waiting, as TakeTransBytesAhead does for transaction bytes.
  // Each region so taken is held exactly as WriteLock would hold it, and
  // the entry's next WriteLock claims it. A run that cannot be had is left
  // alone: each table then locks as without this step.
  void TakeWriteLocksAhead(const std::vector<TDataTableLocks*>& entries);
  // Gives back, one by one, every write lock taken ahead that no WriteLock
  // has claimed (a table with nothing to commit, or a commit that failed
  // before reaching it).
  void GiveBackWriteLocksAhead();
  // After a group's commit: the write locks of `write` and the transaction
  // bytes of `trans` given back, a run of adjacent ones with one call. The
  // first failure raises, after every one was tried.
  void GiveBackAfterCommit(std::vector<TDataTableLocks*>& write,
                           std::vector<TDataTableLocks*>& trans);
  // The commit lock (all table regions): 10229 / 10230.
  void LockCommit();
  void UnlockCommit();

  bool Disabled() const { return disabled_; }
  TDataDirectory* Directory() const { return directory_; }
  const std::string& DatabaseName() const { return database_name_; }
  const std::string& LockFileName() const { return file_.FileName; }
  // Slot entries; entry i - 1 holds slot i.
  size_t SlotCount() const { return slots_.size(); }
  TDataTableLocks* SlotEntry(size_t index) const { return slots_[index].get(); }
  int32_t CachedChangeCounter() const { return change_counter_; }
  const TLockFileLayout& Layout() const { return layout_; }
  TDataEngine& Engine() const { return engine_; }

  TSleep Sleep;

 private:
  friend class TDataTableLocks;

  bool ReadLockControl();
  bool ReadUnlockControl();
  bool WriteLockControl();
  bool WriteUnlockControl();
  // whole: checks the list even when the counter says it is known.
  void ReadLockFile(bool whole = false);
  void WriteLockFile();
  TDataTableLocks* FindSlot(std::string_view table_name) const;
  void FillSlotsFromDirectory();

  // Lock primitives: each tries, and on failure waits and tries again up to
  // `retries` times (so retries + 1 attempts in all). All succeed at once
  // while Disabled.
  bool LockRandomByte(uint16_t& byte, uint32_t retries, uint32_t wait, int64_t region_start);
  bool UnlockRandomByte(uint16_t byte, int64_t region_start);
  bool LockRange(uint32_t retries, uint32_t wait, int64_t length, int64_t offset);
  bool UnlockRange(int64_t length, int64_t offset);

  void OpenExistingLockFile();
  void CreateLockFile();
  [[noreturn]] void RaiseDatabaseError(uint16_t code) const;
  [[noreturn]] void RaiseDamaged() const;

  TDataEngine& engine_;
  TDataDirectory* directory_;
  std::string database_name_;
  TLockFileLayout layout_;
  TEngineFile file_;              // hidden, shared
  std::string folder_;            // the folder, with a trailing "\"
  std::vector<uint8_t> scratch_;  // the lock file's image while reading or writing
  // TakeTransBytesAhead and TakeWriteLocksAhead: each run of adjacent
  // entries without `held` tried with one call of `unit_size` units at
  // `offset`; each unit taken marked `held` and `ahead`.
  bool TakeRunsAhead(const std::vector<TDataTableLocks*>& entries, uint8_t held,
                     bool TDataTableLocks::*ahead, int64_t unit_size,
                     int64_t (TLockFileLayout::*offset)(int32_t) const);
  std::vector<TDataTableLocks*> ahead_scratch_;  // TakeRunsAhead's sorted entries
  int32_t change_counter_ = 0;                   // the counter of the list as last read or written
  uint16_t control_read_byte_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> slots_;
  bool disabled_ = false;
};

}  // namespace kt7
