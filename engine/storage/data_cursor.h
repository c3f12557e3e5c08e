// TDataCursor: the object through which every table is read and written. A
// dataset component, an SQL statement or the server's request handler makes
// one cursor per open table. The cursor belongs to one TDataDirectory, which
// owns it (Create registers it, Free takes it back), and shares that
// directory's physically open TDataTable with every other cursor on the same
// table; it keeps its own position, active index, key range, visibility
// bitmaps, record buffers, callbacks and full-text parameters.
//
// In a remote session a cursor works through the requests of the network
// protocol; until the remote connection is built every such operation fails
// with 11280.
//
// Positions: BOF and EOF mark the cracks before the first and after the last
// visible record. After SetToBegin the cursor has BOF set and its current
// record is the first visible record; after SetToEnd EOF is set and the
// current record is the last one; both set means no current record.
// Bookmarks: in index order the key of the current entry (key size bytes), in
// physical order the 4-byte record number; a bookmark belongs to one index.
//
// Record reads return 0, 8705 (BOF), 8706 (EOF) or 8709 (no current record)
// instead of raising them.
//
// Every local reading operation starts with change detection and gives the
// table read lock back at its end, whatever happens.
//
// Threads: a cursor is used by one thread at a time and takes no lock of its
// own.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/support/safe_object.h"
#include "engine/access/support/text_helpers.h"
#include "engine/storage/cursor_filter_core.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_search.h"
#include "engine/storage/table_operations.h"
#include "platform/core/datetime.h"

namespace kt7 {

class TDataDirectory;
class TDataSession;

// Record read results.
inline constexpr uint16_t kReadOK = 0;
// The active index number before the first selection after an open.
inline constexpr int kNoIndexSelected = 128;
// Settle directions.
inline constexpr int kSettleStay = 0;
inline constexpr int kSettleForward = 1;
inline constexpr int kSettleBackward = 2;
// Data-lost causes.
inline constexpr uint8_t kDataLostAnyError = 0;
inline constexpr uint8_t kDataLostDuplicateKey = 1;

class TDataCursor final : public TSafeObject, public TKeySearchHost {
 public:
  using TStepProgressCallback = std::function<void(std::string_view message, int percent)>;
  using TLogCallback = std::function<void(std::string_view message)>;
  using TProgressCallback = std::function<void(int percent)>;
  using TDataLostCallback = std::function<void(uint8_t cause, std::string_view context,
                                               bool& stop_asking, bool& proceed)>;

  // ---- Creation. The directory owns the cursor.
  // A closed cursor registered with the directory. In a remote session a
  // cursor that is not remote-bound needs the server (11280 for now).
  static TDataCursor* Create(TDataDirectory* directory, bool remote_bound = false);
  // Closes the cursor (errors swallowed), takes it out of its directory and
  // frees it. Nothing for null.
  static void Free(TDataCursor* cursor);
  // Closes (errors swallowed). The directory's list no longer holds it.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- Identity and names
  TDataDirectory* Directory() const { return directory_; }
  // The shared table while open, else null.
  TDataTable* Table() const { return table_; }
  int32_t RemoteHandle = 0;  // the server's handle of a remote cursor
  bool RemoteBound() const { return remote_bound_; }
  const std::string& TableName() const { return table_name_; }
  // 10031 while open. A name that differs loses its folder and extension and
  // is cut to 60 characters.
  void SetTableName(std::string_view name);
  void SetDisplayTableName(std::string_view name);
  const std::string& DisplayTableName() const { return display_name_; }
  // The display name, else the table name: the name in messages.
  std::string GetDisplayTableName() const;
  std::string GetDatabaseName() const;
  bool IsRemote() const;
  // Active index 255.
  bool IsPhysicalOrder() const { return nav_.layout.number == kPhysicalOrder; }
  TDataSession* GetSession() const;
  TDataEngine& Engine() const;
  int GetProgressStepPercent() const;

  // ---- Open options: set while closed.
  bool Exclusive = false;
  bool ReadOnly = false;      // the open may switch it on
  bool ResultCursor = false;  // reads a result table an SQL statement owns
  bool OpenInPhysicalOrder = false;
  bool TemporaryTable = false;      // the engine's temporary extensions
  bool Maintenance = false;         // reopened by a maintenance operation
  bool KeepDeletedRecords = false;  // freed records stay off the free chain
  bool RepairOpen = false;          // headers unchecked; stops after the index check
  bool AlterOpen = false;           // headers unchecked
  bool KeepRecordIDs = false;       // appended records keep their record IDs
  bool NoTriggers = false;
  bool NoLocking = false;  // the table takes part in no locking
  bool CacheMode = false;  // the cache table of cached updates
  // While set, a changed table is not re-read (RefreshIfTableChanged).
  bool RefreshSuppressed = false;
  int32_t RemoteReadSize = 1;  // records per remote read

  // ---- Lifecycle
  // Opens the cursor on its table (nothing when open): the shared table from
  // the directory, the field descriptors, the record buffers; then the
  // primary index (or physical order) and the beginning. A failure closes
  // the cursor again and passes on.
  void Open(bool remote_bound = false);
  // Nothing when not open. Writes changed full-text parameters back, frees
  // the buffers and gives the table back to the directory (the last user of
  // a temporary table deletes its files when release_temporary).
  void Close(bool release_temporary = true);
  bool IsOpen() const { return open_; }

  // ---- Change detection
  // Before each reading operation. With strict change detection: takes the
  // table read lock; a changed table refreshes the cursor. Otherwise (unless
  // refresh is suppressed) refreshes when another writer changed the table.
  void CheckForChanges();
  // Refreshes when the table's change counters moved (unless suppressed).
  void RefreshIfTableChanged();
  // Never for exclusive use.
  bool TableChanged();
  void SaveTableChangeCounters();
  // Takes and gives back the table read lock, so that the next operation
  // sees other processes' changes.
  void Refresh();
  // Remembers the counters, refreshes range and visibility and finds the
  // current record again.
  void Resynchronize();

  // ---- Table properties (open: the table; closed: its data header)
  uint32_t GetBlobBlockSize();
  uint32_t GetIndexPageSize();
  LocaleID GetLocaleID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  uint32_t GetLastAutoInc();
  int GetBlobBlockDataSize() { return static_cast<int>(GetBlobBlockSize()) - 18; }
  int GetIndexPageDataSize() { return static_cast<int>(GetIndexPageSize()) - kIndexPageHeaderSize; }
  // Header counters of the open table.
  uint32_t GetLastRecordID() const;
  void SetLastRecordID(uint32_t id);
  uint32_t NextRecordID();
  void SetLastAutoInc(uint32_t value);
  uint32_t NextBlobCounter();
  int32_t GetTableRecordCount() const;
  void SetTableRecordCount(int32_t count);
  void IncrementTableRecordCount();
  void DecrementTableRecordCount();

  // ---- Record header of a record buffer
  static uint8_t GetRecordStatus(const uint8_t* record) { return kt7::GetRecordStatus(record); }
  static void SetRecordStatus(uint8_t* record, uint8_t status) {
    kt7::SetRecordStatus(record, status);
  }
  static int32_t GetRecordNumber(const uint8_t* record) { return kt7::GetRecordNumber(record); }
  static void SetRecordNumber(uint8_t* record, int32_t n) { kt7::SetRecordNumber(record, n); }
  static uint32_t GetRecordID(const uint8_t* record) { return kt7::GetRecordID(record); }
  static void SetRecordID(uint8_t* record, uint32_t id) { kt7::SetRecordID(record, id); }
  static const uint8_t* GetRecordHash(const uint8_t* record) { return kt7::GetRecordHash(record); }
  static void SetRecordHash(const uint8_t* digest, uint8_t* record) {
    kt7::SetRecordHash(record, digest);
  }
  // The first BLOB block of a BLOB field (cursor field number) in a record.
  uint32_t GetBlobFirstBlock(int field, const uint8_t* record) const;
  void SetBlobFirstBlock(int field, uint8_t* record, uint32_t block) const;

  // ---- Units through the table's caches
  // Record n, pinned; a live record gets its number in bytes 1-4. False when
  // the table changed before a disk read (the caller starts its step again).
  bool GetRecordBuffer(int32_t record, bool read_ahead, int direction, TRecord*& buffer);
  void ReleaseRecordBuffer(TRecord* buffer);
  // The record an append will most likely take.
  int32_t GetFreeRecordHead() const;
  // A record slot from the free chain, else at the end of the file: pinned,
  // zeroed, its number in bytes 1-4, marked changed. Requires: write lock.
  TRecord* AllocateRecord();
  // Status 1; linked as the new head unless deleted records are kept.
  void FreeRecord(TRecord* buffer);
  bool GetIndexPage(uint32_t page, TPage*& buffer);
  void ReleaseIndexPage(TPage* buffer);

  // ---- Full-text parameters (kept in raw index pages; loaded once per
  // cursor, written back on close when changed)
  const std::vector<std::string>& GetTextIndexStopWords();
  const CharSet& GetTextIndexSpaceChars();
  const CharSet& GetTextIndexIncludeChars();
  // A null list keeps the current stop words.
  void SetTextIndexParams(const std::vector<std::string>* stop_words, const CharSet& space,
                          const CharSet& include);
  void LoadTextIndexParams();

  // ---- Callbacks; each Do... does nothing without a callback.
  void SetStepProgressCallback(TStepProgressCallback callback) {
    on_step_progress_ = std::move(callback);
  }
  void SetLogCallback(TLogCallback callback) { on_log_ = std::move(callback); }
  void SetProgressCallback(TProgressCallback callback) { on_progress_ = std::move(callback); }
  void SetDataLostCallback(TDataLostCallback callback) { on_data_lost_ = std::move(callback); }
  void DoStepProgress(std::string_view message, int percent);
  void DoLog(std::string_view message);
  void DoProgress(int percent);
  void DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed);

  // ---- Index selection
  // Makes index n (0..count, 31 or 255) active without repositioning.
  void SelectIndex(int number) override;
  // The same for a cursor in use: range cleared, visibility rebuilt, the
  // current record found again in the new order.
  void SetActiveIndex(int number);
  // By descriptor name, ignoring case (empty: the primary index); 10022 when
  // no index has that name.
  void SetIndexName(std::string_view name);
  int GetActiveIndex() const { return nav_.layout.number; }
  // "" for the primary index and physical order.
  const std::string& GetIndexName() const { return nav_.layout.name; }
  int GetIndexCount() const;
  // 4 in physical order, else the active index's key size.
  int GetKeySize() const;
  void BuildKeyFromRecord(const uint8_t* record, uint8_t* key) const;
  int CompareKeys(const uint8_t* a, const uint8_t* b, int length) const;
  const TIndexDescriptor& GetIndexDesc(int slot) const;
  // Range bounds recomputed and, when filtered, the visibility rebuilt.
  void RefreshRangeAndFilter();
  // The position found again after the index, range or visibility changed.
  void ResyncPosition();
  // Range off, keys zeroed, counters 1..table record count.
  void ClearRange();
  void ComputeRangeBounds();

  // ---- Record reading (returns 0, 8705, 8706 or 8709)
  // With lock the record is prepared for an edit by the session's lock
  // protocol (8708 when buffer's version is no longer current).
  uint16_t GetCurrentRecord(uint8_t* buffer, bool lock);
  // The current record as a new one: every field but autoincrement fields.
  uint16_t CloneCurrentRecord(uint8_t* buffer);
  uint16_t GetNextRecord(uint8_t* buffer);
  uint16_t GetPriorRecord(uint8_t* buffer);
  // The cursor's record buffer size (table record plus computed fields).
  int GetRecordSize() const { return record_size_; }
  int GetFieldCount() const { return static_cast<int>(fields_.size()); }
  int GetBlobFieldCount() const;
  void ClearRecordBuffer(uint8_t* buffer) const;
  const uint8_t* GetCurrentRecordData() const { return current_.data(); }
  int32_t GetCurrentRecordNumber() const { return current_record_number_; }

  // ---- Field values. RecordID (-1) and RecordHash (-2) are never NULL and
  // never written.
  void GetField(int field, const uint8_t* record, bool& is_null, void* value) const;
  void GetTableField(int field, const uint8_t* record, bool& is_null, void* value) const;
  // Stores value (null: NULL). Strings are cut to physical size - 1, lose
  // trailing spaces (not fixed CHAR fields) and take the field's case; an
  // empty result is NULL.
  void PutField(int field, uint8_t* record, bool blob_null, bool allow_computed, const void* value);
  void PutTableField(int field, uint8_t* record, bool blob_null, const void* value);

  // ---- Field descriptors (9985 for a number or name the cursor lacks)
  const TFieldDescriptor& GetFieldDesc(int field) const;
  const TFieldDescriptor& GetTableFieldDesc(int field) const;
  const TFieldDescriptor& FieldDescByNumber(int number) const;
  const TFieldDescriptor& TableFieldDescByIndex(int index) const;
  const TFieldDescriptor& FieldDescByName(std::string_view name) const;
  bool HasField(std::string_view name) const;
  // Null when absent; knows RecordID and RecordHash.
  const TFieldDescriptor* FindTableFieldDesc(std::string_view name) const;
  // The table field number; -1, -2 for the system fields; 0 when absent.
  int GetTableFieldIndex(std::string_view name) const;
  const TFieldDescriptor* GetSourceFieldDesc(std::string_view name) const;
  void UpdateTableFieldDesc(int field, const TFieldDescriptor& desc);
  std::span<const TFieldDescriptor> FieldDescriptors() const { return fields_; }

  // ---- Positioning
  void SetToBegin();
  void SetToEnd();
  // The n-th visible record (1-based within the range); whether the logical
  // record number then is n.
  bool SetToRecordNumber(int32_t n);
  void MoveBy(int32_t n);
  void GoToFirstVisible();
  void GoToLastVisible();
  void SettleOnVisibleRecord(int direction);
  void ClearPosition();
  // Reads the record under the position into the current record buffer
  // (cleared when there is none).
  void LoadCurrentRecord(int direction);
  bool AtBOF() const { return nav_.position.at_beginning; }
  bool AtEOF() const { return nav_.position.at_end; }
  int32_t GetRecordCount() const;
  int32_t GetLogicalRecordNumber();
  int32_t GetPhysicalRecordNumber() const;
  int GetBookmarkSize() const { return GetKeySize(); }
  // Writes the bookmark (bookmark size bytes; zeros without a record).
  void GetBookmark(std::span<uint8_t> bookmark) const;
  void ClearBookmark(std::span<uint8_t> bookmark) const;
  int CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) const;
  // Positions on the bookmark's record or its nearest visible neighbour;
  // true with nearest, else only when the reached record has that bookmark.
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool nearest, bool skip_change_check);
  // The record another cursor of the same table stands on (8710 when this
  // cursor cannot find it).
  void SetToCursor(const TDataCursor& other);
  // Raises code (when not 0) naming the cursor's table and database.
  void RaiseErrorCode(uint16_t code, std::string_view text) const;
  // How many records a read in the direction will take next, at least 1.
  int32_t GetReadAheadCount(int32_t count, int direction);
  int64_t ReadAheadCalls() const { return read_ahead_calls_; }
  int64_t ReadAheadTotal() const { return read_ahead_total_; }

  // ---- Locks and flushing (exclusive and no-locking cursors: nothing, success)
  void LockRecord(int32_t record);  // 0: the current record
  void UnlockRecord(int32_t record, bool already_released = false);
  void LockTable();
  void UnlockTable();
  void WriteLockTable();
  void WriteUnlockTable();
  void ReadLockTable();
  bool TryReadLockTable();
  void ReadUnlockTable();
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);
  void FlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                    bool data_header);
  void FlushOSBuffers();
  int64_t GetTableSize();
  bool InTransaction() const;

  // ---- Table information
  int32_t GetPhysicalRecordCount() const;
  int32_t GetIndexPageCount() const;
  int32_t GetBlobBlockCount() const;
  std::string GetTableDescription();
  TDateTime GetLastUpdated();
  bool IsTableEncrypted();
  std::string GetTablePassword();
  int32_t GetBlobBlocksNeeded(int64_t length);

  // ---- Table operations (table_operations.cpp)
  // Requires a closed cursor with Exclusive set and ReadOnly clear; creates
  // the table's files and leaves the cursor closed.
  void CreateTable(const TCreateTableParams& params);
  // Requires a closed cursor.
  void DeleteTable();
  void RenameTable(std::string_view new_name);
  // Requires Exclusive and not ReadOnly; a closed cursor is opened for it.
  void EmptyTable();
  // The 512-byte data header of the open or closed table; password gets the
  // text of the password that opens an encrypted table.
  void GetDataHeader(std::span<uint8_t, kTableHeaderSize> header, std::string& password);

  // ---- Record writing (data_cursor_write.cpp)
  // Zero-fills buffer and stores every field's default value.
  void InitNewRecord(uint8_t* buffer);
  // Inserts the record in buffer with its key in every index; on return its
  // record number field holds the record's slot. 11013 on a read-only
  // cursor, 9729 for a duplicate key in a unique index.
  void AppendRecord(uint8_t* buffer, bool reposition = true, bool keep_record_number = false,
                    bool keep_auto_inc = false, bool skip_duplicate_check = false,
                    bool compute_hash = true);
  // Replaces the current record by buffer.
  void ModifyRecord(uint8_t* buffer, bool unlock_after = true, bool skip_duplicate_check = false,
                    bool reposition = true);
  // Deletes the current record; buffer holds the version the caller read.
  void DeleteRecord(uint8_t* buffer, bool reposition = true);
  // Ends an edit without writing.
  void CancelRecord();
  void AssignAutoIncValues(uint8_t* record, bool after_write);
  void AssignRecordID(uint8_t* record, bool after_write);
  void ComputeRecordHash(const uint8_t* record, uint8_t* digest);

  // ---- BLOBs and full-text words of a record being written (data_cursor_blobs.cpp)
  // Brings the record's full-text words up to date: old_image null adds the
  // words of new_image, new_image null removes those of old_image.
  void UpdateRecordTextWords(int32_t record, const uint8_t* old_image, const uint8_t* new_image);
  // Writes the record's modified BLOB buffers to the BLOB file and stores
  // their references in record; true when any was written.
  bool WriteRecordBlobs(uint8_t* record);
  // Frees every BLOB block chain the record refers to.
  void FreeRecordBlobs(const uint8_t* record);
  // Frees the open BLOB buffers: all of them, or those opened to be released
  // with the record.
  void FreeAllBlobs(bool all);

  // ---- Filters and key lists (cursor_filters.cpp)

  // ---- Index maintenance, optimize, copy, alter, upgrade (table_maintenance.cpp)

  // ---- Streams, text import and export, verify and repair (table_transfer.cpp)

  // ---- Visibility (cursor_filter_core.cpp)
  TCursorFilterState& FilterState() { return filter_; }
  const TCursorFilterState& FilterState() const { return filter_; }
  bool Filtered() const { return filter_.Filtered; }
  void UpdateFilteredFlag();
  void CombineFilterBitmaps();
  void BuildRangeBitmap();
  // Whether the record (its number and image) may be shown; a deleted record
  // never is.
  bool IsRecordVisible(int32_t record, const uint8_t* image);
  void FilterRecordChanged(int32_t record, const uint8_t* new_image, const uint8_t* old_image);
  void FilterRecordDeleted(int32_t record, const uint8_t* image);
  bool HasActiveCallbackFilter() const;

  // ---- TKeySearchHost
  const uint8_t* LoadAndSettle() override;
  size_t RecordSize() const override { return static_cast<size_t>(record_size_); }
  int32_t TableRecordCount() const override { return GetTableRecordCount(); }
  void RangeChanged() override;

  // The navigation state and the index walker (for the key searches).
  TIndexNavState& NavState() { return nav_; }
  TIndexBTree& Tree() { return *tree_; }

 private:
  class ReadStep;
  class WriteStep;
  class RecordLockStep;

  TDataCursor(TDataDirectory* directory, bool remote_bound);

  [[noreturn]] void RaiseRemoteNotAvailable() const;
  [[noreturn]] void RaiseCursorError(uint16_t code) const;
  [[noreturn]] void RaiseFieldError(uint16_t code, std::string field) const;
  void CheckClosed() const;
  void CheckWritable() const;
  void CheckExclusive() const;
  void RequireOpen() const;
  bool LocksOff() const { return Exclusive || NoLocking; }

  void LoadFieldDescriptors();
  void AllocateBuffers();
  void FreeBuffers();
  void LoadIndexLayouts();
  const TIndexLayout& IndexLayout(int slot);
  // Save the counters, rebuild range and visibility, find the position again.
  void RefreshCursor();
  // The beginning or end without change detection.
  void MoveToBeginning();
  void MoveToEnd();
  void SaveTextIndexParams();
  void ReadClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header);
  TDataFileHeader ClosedHeader();
  // A lost index file was re-created empty: the default index definitions
  // and the primary keys of every record.
  void ResetIndexDefinitions();
  void CommitBeforeStructureChange();

  // Navigation helpers.
  bool HasPosition() const;
  void MovePhysical(int32_t n);
  void MoveIndexed(int32_t n);
  bool EntryUsable();
  bool KeyInRange(const uint8_t* key) const;
  void ResyncPhysical(int32_t from);
  void RecordHidden(int32_t record);
  uint16_t ReadResult(uint8_t* buffer);
  void StoreField(const TFieldDescriptor& desc, uint8_t* record, bool blob_null, const void* value);
  void ExcludeDeletedRecords(TRecordsBitmap& bitmap);
  int32_t NavVisibleCount() const;

  TDataDirectory* directory_;
  TDataTable* table_ = nullptr;
  bool remote_bound_;
  std::string table_name_;
  std::string display_name_;
  uint32_t data_counter_ = 0;  // the table's change counters as last seen
  uint32_t index_counter_ = 0;
  uint32_t blob_counter_ = 0;
  bool open_ = false;

  // Record buffers of record_size_ bytes: the current record, the
  // before-image of an edit, the new image of a write, and a hashing scratch.
  std::vector<uint8_t> current_;
  std::vector<uint8_t> before_;
  std::vector<uint8_t> new_;
  std::vector<uint8_t> hash_;
  int32_t current_record_number_ = 0;
  int record_size_ = 0;

  TStepProgressCallback on_step_progress_;
  TLogCallback on_log_;
  TProgressCallback on_progress_;
  TDataLostCallback on_data_lost_;

  // Position, active index layout, range and key buffers. In physical order
  // position.record is the current record number and position.ordinal its
  // place among the visible records (0: not yet counted).
  TIndexNavState nav_;
  std::unique_ptr<TIndexBTree> tree_;
  std::vector<TIndexLayout> layouts_;  // slots 0..index count, for writes
  TCursorFilterState filter_;

  std::vector<TFieldDescriptor> fields_;  // cursor field n at n - 1
  LocaleID locale_ = 0;
  bool has_constraints_ = false;
  bool has_defaults_ = false;
  bool has_computed_fields_ = false;
  bool has_auto_inc_ = false;

  TTextIndexParams text_params_;
  bool text_params_loaded_ = false;
  bool text_params_changed_ = false;

  // The password found by the last header read of the closed table.
  std::string closed_password_;

  int64_t read_ahead_calls_ = 0;
  int64_t read_ahead_total_ = 0;
};

// ---- The lock steps of cursor operations (private to the cursor) -------------

// One reading step: whatever read lock the step takes (change detection, a
// cache miss) is given back at its end. A lock already held when the step
// began belongs to an enclosing step.
class TDataCursor::ReadStep {
 public:
  explicit ReadStep(TDataCursor& cursor)
      : cursor_(cursor), exceptions_(std::uncaught_exceptions()) {
    const TDataTableLocks* slot = cursor.table_ != nullptr ? cursor.table_->Slot() : nullptr;
    held_before_ = slot != nullptr && (slot->Flags() & kReadLockHeld) != 0;
  }
  ~ReadStep() noexcept(false) {
    if (held_before_) return;
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      if (std::uncaught_exceptions() == exceptions_) throw;
    }
  }
  ReadStep(const ReadStep&) = delete;
  ReadStep& operator=(const ReadStep&) = delete;

 private:
  TDataCursor& cursor_;
  int exceptions_;
  bool held_before_ = false;
};

// The table write lock for one write; inside a transaction the transaction
// lock already keeps other writers out, so the cursor only catches up.
class TDataCursor::WriteStep {
 public:
  explicit WriteStep(TDataCursor& cursor)
      : cursor_(cursor), exceptions_(std::uncaught_exceptions()) {
    if (cursor.InTransaction()) {
      cursor.RefreshIfTableChanged();
      return;
    }
    cursor.WriteLockTable();
    locked_ = true;
  }
  ~WriteStep() noexcept(false) {
    if (!locked_) return;
    try {
      cursor_.WriteUnlockTable();
    } catch (...) {
      if (std::uncaught_exceptions() == exceptions_) throw;
    }
  }
  WriteStep(const WriteStep&) = delete;
  WriteStep& operator=(const WriteStep&) = delete;

 private:
  TDataCursor& cursor_;
  int exceptions_;
  bool locked_ = false;
};

// A record lock for the length of one write.
class TDataCursor::RecordLockStep {
 public:
  RecordLockStep(TDataCursor& cursor, int32_t record)
      : cursor_(cursor), record_(record), exceptions_(std::uncaught_exceptions()) {
    cursor.LockRecord(record);
  }
  ~RecordLockStep() noexcept(false) {
    try {
      cursor_.UnlockRecord(record_);
    } catch (...) {
      if (std::uncaught_exceptions() == exceptions_) throw;
    }
  }
  RecordLockStep(const RecordLockStep&) = delete;
  RecordLockStep& operator=(const RecordLockStep&) = delete;

 private:
  TDataCursor& cursor_;
  int32_t record_;
  int exceptions_;
};

}  // namespace kt7
