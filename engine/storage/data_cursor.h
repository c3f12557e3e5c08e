// TDataCursor: the object through which every table is read and written. A
// dataset component, an SQL statement or the server's request handler makes
// one cursor per open table. The cursor belongs to one TDataDirectory, which
// owns it (Create registers it, Free takes it back), and shares that
// directory's physically open TDataTable with every other cursor on the same
// table; it keeps its own position, active index, key range, visibility
// bitmaps, record buffers, callbacks and full-text parameters.
//
// In a remote session a cursor is the client of a twin cursor on the
// database server: each operation is one request of the network protocol,
// and the reply brings back the twin's state (data_cursor_remote.cpp).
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

#include "engine/core/remote_protocol.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/cursor_filter_core.h"
#include "engine/storage/data_table.h"
#include "engine/storage/filter_optimizer.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_search.h"
#include "engine/storage/table_operations.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"
#include "engine/support/text_words.h"
#include "platform/core/datetime.h"

namespace kt7 {

class TCursorAccess;
class TDataDirectory;
class TDataSession;
class TFilter;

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
  // cursor that is not remote-bound has its server make its twin.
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
  // For components and the server; the cursor's own code asks its body
  // (cursor_access.h), chosen once by the directory's.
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
  // The next append or modify of a remote cursor may go with the session's
  // next request rather than wait for its own reply (TDataSession::RideWrite):
  // set by a caller that reads nothing of the row back. It rides when the
  // server speaks it, the table is in a transaction and has no BLOB,
  // autoincrement or computed field and no BLOB changed (the caller reads
  // no rows on from it either: nothing is read ahead); its reply's state is
  // read with the request it goes with, or at once when something asks for
  // that state first. The caller resets it.
  bool RideNextWrite = false;
  // A write of this cursor waits for a request to go with.
  bool HasRidingWrite() const { return remote_.riding > 0; }
  // Sends the session's waiting writes, when this cursor has one, and reads
  // the state their replies bring.
  void SettleRidingWrites() const;
  // The row as the server stored it, which the reply of this cursor's last
  // riding write brought (its header changed by the write): false when a
  // later reply, or none, holds it.
  bool RiddenRecord(uint8_t* buffer);
  // Marks of the SQL layer: the cursor carries a statement's result, or was
  // opened by a statement for one of its source tables (in physical order).
  bool IsQueryResult = false;
  bool IsSqlSource = false;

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
  // After its directory rolled back: re-reads counts, range and position
  // when the table changed (in a read step of its own); a remote cursor
  // asks the server for them.
  void SettleAfterRollback();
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
  // Record n of a forward scan over the set bits of `bitmap`, read around
  // the cache (TBufferedFile::CopyScanned): a miss reads the run of the
  // bitmap's next set bits from n on. The buffer is the cursor's own, valid
  // until the next call; release it as any other. False as GetRecordBuffer.
  // EndRecordScan drops the scan's area when the scan ends.
  bool GetScannedRecordBuffer(const TRecordsBitmap& bitmap, int32_t record, TRecord*& buffer);
  // The same record's bytes read where they lie (the cache's unit, the scan
  // area) when they can be, else copied as GetScannedRecordBuffer does.
  // Nothing to release; bytes 1-4 may not hold the record number. Valid
  // only until the next call into the table: for a test that reads the
  // bytes alone and calls nothing else on the way.
  bool GetScannedRecordImage(const TRecordsBitmap& bitmap, int32_t record, const uint8_t*& image);
  void EndRecordScan();
  void ReleaseRecordBuffer(TRecord* buffer);
  // The record an append will most likely take.
  int32_t GetFreeRecordHead() const;
  // A record slot from the free chain, else at the end of the file: pinned,
  // holding the first `size` bytes of `contents` and zeros after them, its
  // number in bytes 1-4, marked changed. Requires: write lock.
  TRecord* AllocateRecord(const uint8_t* contents = nullptr, size_t size = 0);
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
  // The position found again after the index, range or visibility changed;
  // `read_ahead` off loads the record found without the leaf's read-ahead.
  void ResyncPosition(bool read_ahead = true);
  // ResyncPosition after this cursor's own modify or delete (see there).
  void ResyncAfterWrite();
  // Stands the cursor on a record it read earlier (`image`, physical number
  // `number`) as if it had stayed there: the record found again by its key,
  // or, gone meanwhile, the place it left. Local only.
  void ReturnToRecord(const uint8_t* image, int32_t number);
  // A cursor on BOF or EOF leaves the resync a filter change owes until
  // something reads or moves the position (the caller often only counts);
  // off, every filter change resyncs at once.
  bool DeferPositioning = true;
  bool PositionPending() const { return resync_pending_; }
  // The owed resync made now, if there is one.
  void SettlePosition() const {
    if (resync_pending_) const_cast<TDataCursor*>(this)->ResolvePendingPosition();
  }
  // Whether ResyncPosition's seek would find the entry the cursor stands on
  // (valid since the last change detection), so that only the record needs
  // loading and settling again.
  bool CurrentEntryStands();
  // Whether GoToFirst would find the entry the cursor stands on.
  bool StandsOnFirstEntry();
  // After an append: the new record's entry as its insert left it, else
  // ResyncPosition.
  void PositionOnAppended();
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
  // Reads records[at] into buffer (the record size) without moving the
  // cursor: a statement stepping through records that an index range gave.
  // The records after it (ascending numbers) tell how far one file read may
  // reach ahead. False when the record lies outside the file. Local only.
  bool ReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer);
  uint16_t GetPriorRecord(uint8_t* buffer);
  // Forgets the records a remote read brought ahead of the position, so
  // that the next read asks the server again (records of this session's
  // changes are dropped by themselves).
  void DropReadAhead() { remote_.ahead_request = 0; }
  // How many GETNEXTRECORD/GETPRIORRECORD blocks this cursor asked for.
  uint64_t RemoteBlockReads() const { return remote_.block_reads; }
  // A remote cursor's next exact search is made for an edit: the server
  // locks the record it finds with the search, and the locking read that
  // follows asks nothing more. Nothing changes locally or with servers that
  // cannot. The caller edits the record found next, or gives the lock back
  // with ReleaseFindLock.
  void LockNextFind(bool on) { remote_.lock_next_find = on; }
  void ReleaseFindLock();
  // The cursor's record buffer size (table record plus computed fields).
  int GetRecordSize() const { return record_size_; }
  int GetFieldCount() const { return static_cast<int>(fields_.size()); }
  int GetBlobFieldCount() const;
  void ClearRecordBuffer(uint8_t* buffer) const;
  const uint8_t* GetCurrentRecordData() const { return current_.data(); }
  int32_t GetCurrentRecordNumber() const {
    SettlePosition();
    return current_record_number_;
  }

  // ---- Field values. RecordID (-1) and RecordHash (-2) are never NULL and
  // never written.
  void GetField(int field, const uint8_t* record, bool& is_null, void* value) const;
  void GetTableField(int field, const uint8_t* record, bool& is_null, void* value) const;
  // Stores value (null: NULL). Strings are cut to physical size - 1, lose
  // trailing spaces (not fixed CHAR fields) and take the field's case; an
  // empty result is NULL.
  void PutField(int field, uint8_t* record, bool blob_null, bool allow_computed, const void* value);
  void PutTableField(int field, uint8_t* record, bool blob_null, const void* value);
  // PutField or PutTableField for the field a descriptor of this cursor's
  // (GetFieldDesc, GetTableFieldDesc) describes, without looking it up again;
  // a computed field is left as it is. Requires: not the record ID (-1) or
  // the record hash (-2), which are never written.
  void PutFieldAs(const TFieldDescriptor& desc, uint8_t* record, bool blob_null, const void* value);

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
  // A field map over the table's record (a live query result): the cursor's
  // fields become copies of `fields` (at most 1,023, checked as table fields
  // but computed ones allowed). A stored field keeps the record place its
  // descriptor names; a computed field gets a place after the record,
  // growing the record buffers, and `compute` fills the computed fields of
  // every record the cursor reads. The map lasts until the cursor closes.
  // 10000 for a bad definition, 9985 for a stored field the table lacks.
  using TComputeFieldsCallback = std::function<void(uint8_t* record)>;
  void SetFieldDescriptors(std::span<const TFieldDescriptor> fields,
                           TComputeFieldsCallback compute = nullptr);
  // Whether the primary index is still the default one on RecordID.
  bool HasDefaultPrimaryIndex() const;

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
  // read_ahead false: a point read (after a key search) reads one record.
  void LoadCurrentRecord(int direction, bool read_ahead = true);
  // Set bits of the bitmap from `start` on in the direction, up to count
  // (start included); a gap of at most max_gap clear bits is read through
  // when a set bit follows.
  static int32_t CountVisibleAhead(const TRecordsBitmap& visible, int32_t start, int32_t count,
                                   bool forward, int32_t max_gap);
  // After a forward index-order load missed the record cache: the records
  // of the rest of the current leaf, fetched under the same read lock.
  void FetchLeafRun();
  bool AtBOF() const {
    SettlePosition();
    return nav_.position.at_beginning;
  }
  bool AtEOF() const {
    SettlePosition();
    return nav_.position.at_end;
  }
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
  // For a statement that locks the visible records ahead of the cursor one
  // by one in physical order, each until its transaction ends: the run of
  // adjacent visible records from the current one, at most `most`, locked
  // with one call where the table can (TDataTable::LockRecordRunAhead);
  // nothing otherwise.
  void LockVisibleRunAhead(int32_t most);
  void UnlockRecord(int32_t record, bool already_released = false);
  void LockTable();
  void UnlockTable();
  void WriteLockTable();
  void WriteUnlockTable();
  void ReadLockTable();
  bool TryReadLockTable();
  void ReadUnlockTable();
  // Whether the table's read lock is held (by any cursor of this process's
  // table), so that a caller taking it for a span of calls gives back only
  // what it took.
  bool TableReadLockHeld() const;
  // The table's change counters and rollback count as the cursor's table
  // holds them now: equal stamps taken under the table read lock mean that
  // nothing was written to the table in between. Local only.
  std::array<uint32_t, 4> TableChangeStamp();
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
  // Requires an open cursor: the open table's index header as last read.
  void GetIndexHeader(std::span<uint8_t, kTableHeaderSize> header) const;
  // The same for the BLOB header; false (header untouched) for a table
  // without BLOB fields.
  bool GetBlobHeader(std::span<uint8_t, kTableHeaderSize> header) const;

  // ---- Record blocks (data_cursor_blocks.cpp): many records per request.
  // A block is `count` record buffers of GetRecordSize() bytes and `count`
  // bookmarks of GetBookmarkSize() bytes, each array laid end to end. Reads
  // return 0, 8706 (end reached filling forward) or 8705 (beginning reached
  // filling backward) and set count to the records filled. Refresh, add,
  // update and delete report each record's outcome in its header: status 0
  // done; 1 with 8708 in the record number field: gone (or, deleting,
  // deleted); 2 with the engine error code: failed.
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count, uint8_t* bookmarks,
                                   uint8_t* records);
  // The block starts `offset` records after the bookmark's record; restore
  // returns to the bookmark afterwards, also on failure.
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, uint8_t* bookmarks,
                                   uint8_t* records, int32_t& count, bool restore);
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks);
  // The field values of one record to add or update: per cursor field in
  // order, a non-BLOB field takes its physical size + 1 bytes (a presence
  // byte, 0 for NULL, then the value); a BLOB field takes 9 bytes (one byte
  // unused, the int32 length, the int32 number of its data in `blobs`).
  struct TRecordBlockValues {
    std::vector<uint8_t> block;
    std::vector<std::string_view> blobs;
  };
  void AddRecordBlock(int32_t& done, const TRecordBlockValues& values, uint8_t* bookmark,
                      uint8_t* record);
  void UpdateRecordBlock(int32_t& done, const TRecordBlockValues& values, uint8_t* bookmark,
                         uint8_t* record);
  void DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks, uint8_t* records);

  // ---- The wire form of a cursor (data_cursor_remote.cpp), written by the
  // server's cursor and read by its remote twin.
  // Cursor state: logical record number, physical record number, visible
  // record count (int32 each); the table's next record number, last
  // autoincrement value (int32 each), last update (8-byte date-time of the
  // header) and record count (int32); the current key (item); BOF, EOF.
  void WriteStateReply(TFrameWriter& out);
  void ReadStateReply(TFrameReader& in);
  // The table at open: read-only (also when `user_read_only`) and
  // attribute-read-only bytes; the data header (512); for peers of 41600 on
  // the table password's name (`password_name`, sent when given); the field
  // descriptor area (768 x fields); the index header (512) and descriptor
  // area; the BLOB header (512, empty without BLOB fields).
  // A statement's result cursor (remote-bound): its handle, table name and
  // open flags (exclusive, temporary table, result cursor, physical order),
  // then the open reply that follows them (headers, state, active index),
  // read from a statement's reply without a request of its own.
  void ReadCursorInfo(TFrameReader& in);
  void OpenRemoteResult(TFrameReader& in);
  // After the statement ran again: its open BLOBs and filters go without a
  // request, and the state comes from the statement's reply.
  void ResetRemoteResult(TFrameReader& in);
  void WriteTableHeaders(TFrameWriter& out, bool user_read_only = false,
                         const std::string* password_name = nullptr);
  void ReceiveTableHeaders(TFrameReader& in);

  // ---- Record writing (data_cursor_write.cpp)
  // Zero-fills buffer and stores every field's default value.
  void InitNewRecord(uint8_t* buffer);
  // Inserts the record in buffer with its key in every index; on return its
  // record number field holds the record's slot. 11013 on a read-only
  // cursor, 9729 for a duplicate key in a unique index.
  void AppendRecord(uint8_t* buffer, bool reposition = true, bool keep_record_number = false,
                    bool keep_auto_inc = false, bool skip_duplicate_check = false,
                    bool compute_hash = true);
  // A bulk fill of a private result that builds some indexes from their
  // sorted keys: until FinishDeferredKeys, AppendRecord leaves the keys of the
  // slots named out of those indexes and keeps them in sorters (the same as
  // DeferIndexKeys(bool) below); FinishDeferredKeys builds an empty index
  // bottom-up and inserts into one that holds keys in key order. Meanwhile
  // nothing may read, search, modify or delete through those indexes: appends
  // skip the duplicate check (skip_duplicate_check) and do not reposition.
  // Requires: an open local cursor.
  void DeferIndexKeys(std::span<const int> slots);
  void FinishDeferredKeys();
  bool HasDeferredKeys() const { return !deferred_keys_.empty(); }
  // For a caller that has the keys of deferred index `slot` sorted already
  // (it appends the records in that order): after LeaveDeferredKeysOut(slot)
  // appends add no key of that index, and SupplyDeferredKeys hands over the
  // sorter holding the key of every record appended meanwhile, which
  // FinishDeferredKeys builds the index from. LeaveDeferredKeysOut is false
  // (and changes nothing) unless the slot is deferred and has no keys yet.
  bool LeaveDeferredKeysOut(int slot);
  void SupplyDeferredKeys(int slot, std::unique_ptr<TSortedKeyRuns> keys);
  // Appends rows[0..count) as AppendRecord(rows[i], false, false, true, true,
  // compute_hash[i]) would, in one write step (result_table_append.cpp).
  void AppendResultRows(uint8_t* const* rows, size_t count, const bool* compute_hash);
  bool CanAppendResultRows() const;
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
  // Required fields (9732), then minimum (9730) and maximum (9731) texts,
  // field by field; the first failing field raises.
  void CheckRecordConstraints(const uint8_t* buffer);
  // Whether value (a stored value of the type; for a string its text) keeps
  // within the bound text: bound 1 a minimum, 2 a maximum.
  bool CheckConstraintValue(std::string_view bound_text, int bound, uint8_t type,
                            const void* value) const;

  // ---- BLOBs and full-text words of a record being written (data_cursor_blobs.cpp)
  // Brings the record's full-text words up to date: old_image null adds the
  // words of new_image, new_image null removes those of old_image.
  void UpdateRecordTextWords(int32_t record, const uint8_t* old_image, const uint8_t* new_image);
  // Writes the record's modified BLOB buffers to the BLOB file and stores
  // their references in record; true when any was written.
  bool WriteRecordBlobs(uint8_t* record);
  // Frees every BLOB block chain the record refers to, once the record is
  // written (TDataTable::DeferBlobChainFree).
  void FreeRecordBlobs(const uint8_t* record);
  // Clears a record's BLOB references once its chains are freed, before the
  // record is freed itself.
  void ForgetRecordBlobs(uint8_t* record);
  // An optimistic modify, under the write lock, before anything is written:
  // stored is the record as it stands, image the caller's, read the record
  // the edit started from. A BLOB field the caller changed that another
  // writer changed since raises 8708; the fields the caller left alone are
  // noted, and KeepStoredBlobReferences gives them the stored references.
  void CheckBlobChanges(const uint8_t* stored, const uint8_t* image, const uint8_t* read);
  void KeepStoredBlobReferences(uint8_t* record);
  // Frees the open BLOB buffers: all of them, or those opened to be released
  // with the record.
  void FreeAllBlobs(bool all);

  // Open BLOBs. `field` is a table field number when table_field is set,
  // else a cursor field number; record is a record buffer whose BLOB field
  // holds a stored reference or, while open, the buffer's negative
  // reference. Modes: 1 read, 2 read and write, 3 held with a record copy
  // (never written back).
  // Reads the whole BLOB into a buffer (or reopens the one the field names)
  // and returns its size. A BLOB rewritten since the record was read is read
  // again from the stored record (8708 when that is gone). 9494 with 128
  // open, 9998 for a stale reference.
  int32_t OpenBlob(int field, uint8_t* record, bool skip_remote, bool table_field,
                   bool release_with_record, uint8_t mode);
  // Drops one open; the last gives the field its stored reference back.
  void FreeBlob(int field, uint8_t* record, bool table_field);
  // Bytes copied to dest from offset: fewer at the end, none past it.
  int32_t ReadBlob(int field, const uint8_t* record, bool table_field, int32_t count, void* dest,
                   int32_t offset);
  // Mode 2 only (other modes ignore it): the BLOB grows to offset + count
  // when shorter, the gap zero-filled.
  void WriteBlob(int field, uint8_t* record, bool table_field, int32_t count, const void* source,
                 int32_t offset);
  // Mode 2 only: growth zero-filled.
  void TruncateBlob(int field, uint8_t* record, bool table_field, int32_t size);
  int32_t GetBlobSize(int field, const uint8_t* record, bool table_field) const;
  // Whether the buffer is listed, and where.
  bool FindBlobBuffer(const TBlobBuffer* buffer, int& position) const;
  // The listed buffer a field value names (10030 otherwise).
  TBlobBuffer* GetOpenBlob(int32_t reference) const;
  int GetOpenBlobCount() const { return static_cast<int>(open_blobs_.Count()); }
  // Every BLOB field of the table opened for writing (released with the
  // record) and truncated to 0.
  void ClearRecordBlobs(uint8_t* record);
  // Every listed BLOB not held (mode 3) gives its field its first block and
  // identifier back (first block 0: NULL).
  void StoreBlobReferences(uint8_t* record, bool table_field);
  // Every modified BLOB of the record not held takes a new identifier.
  void StampBlobIDs(uint8_t* record, bool table_field);
  // Raises 9998 when a BLOB field names an open BLOB this cursor no longer
  // lists (freed, or released with an earlier write).
  void CheckOpenBlobReferences(const uint8_t* record, bool table_field) const;
  // After a failed append: the open BLOBs the record names are changed and
  // unstored again.
  void TakeBackRecordBlobs(const uint8_t* record);
  // Writes every modified BLOB not held to new blocks (none at size 0) and
  // hands the chain it replaces to the table to free after the record; they
  // must belong to one record (8963). Whether there was one. Requires: the
  // table write lock. `only` limits it to the buffers of those references.
  bool WriteModifiedBlobs(const std::vector<int32_t>* only = nullptr);
  // Frees the open BLOBs the record names that are unmodified or to be
  // released with the record.
  void FreeUnmodifiedRecordBlobs(uint8_t* record);
  // For each BLOB field naming a listed buffer: one open dropped; at the last
  // the field gets its stored reference back.
  void CloseRecordBlobs(uint8_t* record, bool table_field);
  // Every BLOB field of the cursor opened held (mode 3).
  void OpenRecordBlobs(uint8_t* record, bool table_field);
  // Every listed buffer a BLOB field of the record (cursor field numbers)
  // names leaves the list, whatever its open count; the fields get their
  // stored references back. For a record buffer about to be cleared.
  void ReleaseRecordBlobs(uint8_t* record);
  // The BLOB file's read-ahead: the smaller of n and the blocks the BLOB
  // walk in progress still needs (1 outside one).
  int32_t GetBlobReadAheadLimit(int32_t n) const;

  // Full-text words of the "Sys Text" index.
  bool IsTextIndexField(int number) const;
  // The words of text by the table's parameters (sorted, ignoring case).
  void SplitWords(std::string_view field_name, bool wildcard, bool count, TTextIndexWordList& words,
                  std::string_view text);
  void AddFieldWords(int number, const TFieldDescriptor& desc, int32_t record, uint32_t record_id,
                     std::string_view text);
  // Keys of words only in the old text go, those only in the new one come;
  // whether a key changed.
  bool UpdateFieldWords(int number, const TFieldDescriptor& desc, int32_t record,
                        uint32_t old_record_id, uint32_t new_record_id, std::string_view old_text,
                        std::string_view new_text);
  void DeleteFieldWords(int number, std::string_view field_name, uint32_t record_id,
                        std::string_view text);
  bool CheckFieldWords(int number, const TFieldDescriptor& desc, int32_t record, uint32_t record_id,
                       std::string_view text);
  // A record being appended (memos from its modified open BLOBs).
  void AddRecordWords(const uint8_t* record);
  // A stored record (memos read from the BLOB file).
  void IndexRecordWords(const uint8_t* record);
  bool UpdateRecordWords(const uint8_t* new_record, const uint8_t* old_record);
  void DeleteRecordWords(const uint8_t* record);
  bool CheckRecordWords(const uint8_t* record);
  // TEXTOCCURS and TEXTSEARCH of search words on a field's text.
  int32_t TextOccurs(std::string_view field_name, std::string_view text, std::string_view search);
  bool TextSearch(std::string_view field_name, std::string_view text, std::string_view search);

  // ---- Filters and key lists (cursor_filters.cpp)
  // Adds an inactive filter and returns it (the cursor owns it). Exactly one
  // source is used: a non-empty text (parsed, verified as a boolean
  // condition and compiled with the two options), else tree (verified and
  // compiled; a compiled tree, owned when owns_tree), else routine (a
  // callback filter of callback_object). 9482 with 64 filters; 10051 for a
  // bad text or no source. An after_earlier filter goes to the end of the
  // list, any other in front of the first after_earlier one.
  TFilter* AddFilter(void* callback_object, std::string_view text, bool no_partial_compare,
                     bool case_insensitive, bool with_estimates, bool after_earlier,
                     TFilterCallbackRoutine routine, bool owns_tree, TExpToken* tree);
  // Frees one filter (null: all) and rebuilds the visibility; 10050 (after
  // the filtered flag is recomputed) when the filter is not in the list.
  void DropFilter(TFilter* filter, bool server_already_dropped = false);
  // One filter (null: all) becomes active and is populated, or inactive;
  // the visibility and the key list are rebuilt and the position found
  // again. 10050 for a filter not in the list.
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Re-evaluates the constants of the filter's tree that stand for values
  // of other tables (each constant with an Origin subtree, evaluated with the
  // resolver and context given) and rebuilds the filter and the visibility.
  void RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                           TColumnResolverRoutine resolver,
                           TFilterRefreshPosition position = TFilterRefreshPosition::kResync);
  void FreeAllFilters();
  int GetFilterCount() const { return static_cast<int>(filter_list_.size()); }
  TFilter* GetFilter(int index) const;
  void PopulateFilter(TFilter* filter);
  void PopulateAllFilters();
  // The sorted key list of the visible records, built when at most
  // TableFilterIndexThreshhold percent of the records are visible (filtered,
  // index order, no range).
  void BuildFilterKeyList();
  void ClearKeyList();
  // Binary search by key: true when found; index gets the entry or the
  // place where the key belongs.
  bool FindInKeyList(const uint8_t* key, int32_t& index) const;
  int32_t GetKeyListCount() const { return key_list_count_; }
  const uint8_t* GetKeyListKey(int32_t index) const;
  int32_t GetKeyListRecord(int32_t index) const;
  // The index the key list was built for; -1 without a key list.
  int GetKeyListIndex() const { return key_list_index_; }
  int32_t KeyListPosition = 0;  // the current entry while navigation walks the list
  // Seconds the last local activation took.
  double LastFilterSeconds() const { return last_filter_seconds_; }
  // Filter texts: parse (10051), verify as a boolean condition over the
  // table's fields (10051), put the column of a root comparison first.
  TExpTokenPtr ParseFilterText(std::string_view text);
  void VerifyFilterTree(TExpToken* tree);
  static bool ResolveFilterColumn(void* cursor, TExpToken& node);
  // A column or constant node of the field's type as filters evaluate it.
  static void DescribeColumn(const TFieldDescriptor& desc, TExpToken& node);
  static void NormalizeComparisonSides(TExpToken* tree);
  // The evaluator's column loader: object is the cursor, context a table
  // record image.
  static void LoadColumnValue(void* cursor, void* record, TExpToken& node);
  // Analyses a compiled condition against the table's indexes in place and
  // returns its level. The active index is left as it was.
  uint8_t AnalyzeCondition(TExpToken* node, bool with_estimates);
  // The records of an analysed condition that one key range of an index
  // serves exactly (TFilterOptimizer::CollectKeyRange), sorted by record
  // number, after change detection. False, with records emptied, when the
  // condition needs a bitmap, the cursor is remote, or more than `most`
  // records pass.
  bool CollectKeyRangeRecords(TExpToken& node, size_t most, std::vector<int32_t>& records);
  // The fewest "Sys Text" keys of one word of the search text in the field
  // (0 when no word counts).
  int32_t CountTextMatches(int field_no, std::string_view search);
  TFilterOptimizer& FilterOptimizer();
  // Key searches and ranges on the active index (key_search.h for their
  // rules), run with change detection done and any read lock they take given
  // back; a remote cursor asks its server, sending a record's key built here.
  bool FindKey(bool key_given, const uint8_t* value, uint8_t* record_out, int partial_length,
               bool nearest, int field_count);
  void SetRange(bool keys_given, const uint8_t* start, int start_field_count, const uint8_t* end,
                int end_field_count);
  void ResetRange();
  // The first record whose fields (table field numbers) hold the values of
  // the values record, through an index led by those fields, else by a
  // temporary filter; the cursor then stands on it. With partial_length the
  // last field (a text) is compared over that many characters. Not found:
  // the cursor stays where it stood.
  bool Locate(std::span<const int16_t> field_numbers, uint8_t* record_out, int partial_length,
              bool case_insensitive, const uint8_t* values);

  // ---- Index maintenance, optimize, copy, alter, upgrade (table_maintenance.cpp)
  // Adding an index requires an open cursor with Exclusive set and ReadOnly
  // clear (10253, 11013). The keys of every record are built; a record whose
  // key duplicates an earlier one in a unique index is removed from the table
  // with remove_duplicates, else the data-lost callback decides (cause 1;
  // without a callback the record is removed). A build the callback stops
  // leaves the index file as it was (restored from its ".ibk" side copy).
  // The cursor ends at the beginning of its previously active index. The two
  // options are a server's; the local build ignores them.
  void AddPrimaryIndex(const TIndexDescriptor& desc, bool remove_duplicates, bool option1 = false,
                       bool option2 = false);
  void AddSecondaryIndex(const TIndexDescriptor& desc, bool remove_duplicates, bool option1 = false,
                         bool option2 = false);
  // By name, spaces trimmed on both sides, ignoring case (10022); the cursor
  // ends at the beginning of the primary index.
  void DeleteIndex(std::string_view name);
  // Every secondary index goes; the primary index becomes the RecordID one.
  void DeleteAllIndexes();
  void SetIndexCount(int count);
  // Index 0's keys rebuilt from every live record; the record count recounted.
  void RebuildPrimaryIndex();
  // Bulk filling of a table held exclusively (the new table of a rewrite, an
  // emptied import target): from here on an append writes its record and
  // full-text words, while the keys of the empty non-unique indexes (with
  // all_indexes, of the unique ones too, whose duplicates then surface only
  // in BuildDeferredIndexes) wait in sorters until BuildDeferredIndexes fills
  // those indexes bottom-up. The active index and an index that holds keys
  // take theirs as usual. False (nothing deferred) for a remote or shared
  // cursor. Until the build the deferred indexes lack the new records: the
  // caller builds on every path or throws the table away.
  bool DeferIndexKeys(bool all_indexes);
  // Fills every deferred index from its keys and ends the deferral; 9729 for
  // a duplicate in a deferred unique index.
  void BuildDeferredIndexes();
  // A bulk load into an empty table held exclusively (an import into an
  // emptied table): BeginBulkLoad defers the keys of the empty non-unique
  // indexes as DeferIndexKeys(false) does, and only when the table holds no
  // record slot at all; false (nothing deferred) otherwise, and then the
  // appends take their keys as usual. FinishBulkLoad builds the deferred
  // indexes. When that build fails (a full disk), no record may stay without
  // its keys: the table is emptied again, the load undone as a whole, and the
  // build's error passes on. The caller finishes on every path, also after a
  // failed append, so that the records appended so far get their keys.
  bool BeginBulkLoad();
  void FinishBulkLoad();
  // Fills index `slot` from its sorted keys: bottom-up when the index is
  // empty, else by inserts in key order; 9729 for a unique duplicate in a
  // bottom-up build.
  void FillIndexFromSorted(int slot, TSortedKeyRuns& keys, const std::string& table_name);
  // Requires a closed cursor with Exclusive set and ReadOnly clear. Rewrites
  // the table in the order of the index (empty: the primary index), keeping
  // record IDs, hashes and BLOBs; the old files stay as ".dbk", ".ibk" (and
  // ".bbk") unless delete_old_table. Returns the records written.
  int32_t OptimizeTable(std::string_view index_name, bool delete_old_table, bool report_progress);
  // Requires an open cursor. Copies the records visible to it, in its order,
  // into a new table new_name in destination (empty: this folder; else a
  // folder path or the in-memory database), replacing one of that name.
  void CopyTable(std::string_view destination, std::string_view new_name, uint8_t option,
                 bool copy_indexes);
  // Requires a closed cursor with Exclusive set and ReadOnly clear. Gives the
  // table new definitions, keeping its records (see TAlterTableParams).
  void AlterTable(const TAlterTableParams& params);
  // Requires a closed cursor. Converts a table of versions 0-5 to the current
  // version, logging through the log callback; leaves the old files as
  // ".dup", ".iup" (and ".bup").
  void UpgradeTable();

  // ---- Streams, text import and export, verify and repair (table_transfer.cpp)
  // Verify (nothing is written) or repair of the cursor's table: true when
  // nothing was found. Requires a closed cursor; a repair needs Exclusive.
  // The table is opened for the run with its headers unchecked and closed
  // again; log lines and steps go to the log and step-progress callbacks,
  // which stay set. Undelete brings deleted records back and, like a forced
  // rebuild, rebuilds every index.
  bool RepairTable(bool verify, bool allow_foreign_blob_owners = false, bool undelete = false,
                   bool force_index_rebuild = false);
  bool VerifyTable(bool allow_foreign_blob_owners = false) {
    return RepairTable(true, allow_foreign_blob_owners);
  }
  // Set while RepairTable runs.
  bool IsRepairing() const { return repairing_; }
  // The records the cursor sees as one stream block (table_stream.h for the
  // layout and the modes). Progress goes to the progress callback when
  // asked.
  std::vector<uint8_t> SaveToStream(int mode, bool progress);
  // Loads a block written by SaveToStream in the same mode. 11312 names
  // what is wrong with the block; records stored before a failure stay.
  void LoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode);
  // Asked by a mode-2 load for each record it fails to store: the record's
  // number in the stream, the record being stored, whether this is a retry,
  // the kind (kCachedUpdateAppend, ...Modify, ...Delete), the failure and the
  // table's current copy of the record (zeros when there is none). Answers
  // kCachedUpdateFail (re-raise), ...Abort (end the load silently), ...Retry
  // (store the same record again); any other answer skips the record.
  using TCachedUpdateErrorCallback =
      std::function<uint8_t(int32_t record_number, uint8_t* record, bool retry, uint8_t kind,
                            std::exception_ptr error, uint8_t* current)>;
  void SetCachedUpdateErrorCallback(TCachedUpdateErrorCallback callback) {
    on_cached_update_error_ = std::move(callback);
  }
  // kCachedUpdateFail without a callback. BLOBs the callback opened on
  // current are released afterwards.
  uint8_t DoCachedUpdateError(int32_t record_number, uint8_t* record, bool retry, uint8_t kind,
                              std::exception_ptr error, uint8_t* current);
  // The cache table: a linked copy of this cursor's table held by an open
  // cursor of a private session and directory, which this cursor's close
  // frees (the cursor, then the directory, then the session, which must
  // come from CreateSession). The copy's stored record numbers name this
  // table's records.
  void AttachCacheTable(TDataSession* session, std::unique_ptr<TDataDirectory> directory,
                        TDataCursor* cursor);
  TDataCursor* CacheCursor() const { return cache_.cursor; }
  // Refills the copy with every record this cursor sees, keeping record
  // numbers, IDs and hashes; the copy is refreshed afterwards, also after a
  // failure. Nothing without a copy.
  void ReloadCacheTable();
  // Delimited text (text_import_export.cpp): the number of records appended
  // or written.
  struct TTextTransferOptions {
    std::string FileName;
    char Delimiter = ',';
    // Cursor fields in file order; import: empty with HeaderLine takes
    // the names from the first line.
    std::vector<TFieldDescriptor> Fields;
    std::string DateFormat = "yyyy-mm-dd";
    std::string TimeFormat = "hh:mm:ss";
    char DecimalSeparator = '.';
    bool HeaderLine = false;  // the first line holds field names
    bool Progress = false;    // the caller wants progress events
  };
  int32_t ImportTable(const TTextTransferOptions& options);
  int32_t ExportTable(const TTextTransferOptions& options);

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
  // The open local cursor's index tree. A remote cursor has none: searches
  // and ranges through it are not available there (11280).
  TIndexBTree& Tree() {
    if (tree_ == nullptr) RaiseNoTree();
    return *tree_;
  }

 private:
  class ReadStep;
  class WriteStep;
  class RecordLockStep;
  friend class TLocalCursorAccess;
  friend class TRemoteCursorAccess;

  TDataCursor(TDataDirectory* directory, bool remote_bound);

  // ---- Local steps of the body (cursor_access.h): lifecycle.
  void LocalOpen();
  void LocalClosing();
  // ---- Local steps: positions, records read, search and fields.
  void LocalSetToBegin();
  void LocalSetToEnd();
  bool LocalTableChanged();
  void LocalSaveTableChangeCounters();
  void LocalDetectChanges();
  void LocalSettleAfterRollback();
  void LocalRefresh();
  bool LocalReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer);
  void LocalLoadTextIndexParams();
  void LocalSetActiveIndex(int number);
  void LocalSetIndexName(std::string_view name);
  int32_t LocalGetRecordCount() const;
  int32_t LocalGetLogicalRecordNumber();
  int32_t LocalGetPhysicalRecordNumber() const;
  bool LocalSetToRecordNumber(int32_t n);
  void LocalReturnToRecord(const uint8_t* image, int32_t number);
  void LocalGetBookmark(std::span<uint8_t> bookmark) const;
  bool LocalSetToBookmark(std::span<const uint8_t> bookmark, bool nearest, bool skip_change_check);
  void LocalSetToCursor(const TDataCursor& other);
  uint16_t LocalGetCurrentRecord(uint8_t* buffer, bool lock);
  uint16_t LocalCloneCurrentRecord(uint8_t* buffer);
  uint16_t LocalGetNextRecord(uint8_t* buffer);
  uint16_t LocalGetPriorRecord(uint8_t* buffer);
  bool LocalFindKey(bool key_given, const uint8_t* value, uint8_t* record_out, int partial_length,
                    bool nearest, int field_count);
  void LocalSetRange(bool keys_given, const uint8_t* start, int start_field_count,
                     const uint8_t* end, int end_field_count);
  void LocalResetRange();
  // ---- end of local positions
  // ---- Local steps: writes, locks, BLOBs and record blocks.
  void LocalAppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                         bool keep_auto_inc, bool skip_duplicate_check, bool compute_hash);
  void LocalModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                         bool reposition);
  void LocalDeleteRecord(uint8_t* buffer, bool reposition);
  void LocalCancelRecord();
  void LocalDeferIndexKeys(std::span<const int> slots);
  bool LocalBeginBulkLoad();
  void LocalLockRecord(int32_t record);
  void LocalLockVisibleRunAhead(int32_t most);
  void LocalUnlockRecord(int32_t record);
  // Gives back the record locks this cursor took and still holds
  // (data_cursor_locks.cpp); a closing cursor leaves none behind.
  void ReleaseOwnRecordLocks();
  void LocalLockTable();
  void LocalUnlockTable();
  void LocalWriteLockTable();
  void LocalWriteUnlockTable();
  void LocalReadLockTable();
  bool LocalTryReadLockTable();
  void LocalReadUnlockTable();
  std::array<uint32_t, 4> LocalTableChangeStamp();
  bool LocalLockSemaphore(int32_t semaphore);
  bool LocalUnlockSemaphore(int32_t semaphore);
  void LocalFlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                         bool data_header);
  void LocalFlushOSBuffers();
  int64_t LocalGetTableSize();
  int32_t LocalOpenBlob(int field, uint8_t* record, bool table_field, bool release_with_record,
                        uint8_t mode);
  uint16_t LocalReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t LocalReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t LocalReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t LocalReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t LocalReadAbsoluteRecordBlock(int32_t record_number, int32_t& count, uint8_t* bookmarks,
                                        uint8_t* records);
  uint16_t LocalReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, uint8_t* bookmarks,
                                        uint8_t* records, int32_t& count, bool restore);
  void LocalRefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks);
  void LocalAddRecordBlock(int32_t& done, const TRecordBlockValues& values, uint8_t* bookmark,
                           uint8_t* record);
  void LocalUpdateRecordBlock(int32_t& done, const TRecordBlockValues& values, uint8_t* bookmark,
                              uint8_t* record);
  void LocalDeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks, uint8_t* records);
  // ---- end of local writes
  // ---- Local steps: table work through a cursor.
  void LocalCreateTable(const TCreateTableParams& params, std::span<const TFieldDescriptor> fields,
                        std::span<const TIndexDescriptor> indexes, int secondary,
                        uint32_t page_size, uint32_t block_size, std::string_view password);
  void LocalDeleteTable();
  void LocalRenameTable(std::string_view new_name);
  void LocalEmptyTable(bool behind_marker);
  void LocalGetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header, std::string& password);
  void LocalAddIndex(const TIndexDescriptor& desc, bool primary, bool remove_duplicates);
  int32_t LocalOptimizeTable(std::string_view index_name, bool delete_old_table,
                             bool report_progress);
  void LocalCopyTable(std::string_view destination, std::string_view new_name, bool copy_indexes);
  void LocalAlterTable(const TAlterTableParams& params, std::string_view password,
                       uint32_t page_size, uint32_t block_size, int secondary,
                       std::vector<TFieldDescriptor>& fields, const std::vector<int>& old_numbers,
                       std::vector<TIndexDescriptor>& indexes, const TIndexDescriptor& text_index);
  bool LocalRepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                        bool force_index_rebuild);
  void LocalUpgradeTable();
  std::vector<uint8_t> LocalSaveToStream(int mode, bool progress);
  void LocalLoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode);
  int32_t LocalExportTable(const TTextTransferOptions& options);
  int32_t LocalImportTable(const TTextTransferOptions& options);
  bool LocalLocate(std::span<const int16_t> field_numbers, uint8_t* record_out, int partial_length,
                   bool case_insensitive, const uint8_t* values);
  bool LocalCollectKeyRangeRecords(TExpToken& node, size_t most, std::vector<int32_t>& records);
  void LocalActivateFilter(TFilter* filter);
  void LocalRefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                                TColumnResolverRoutine resolver, TFilterRefreshPosition position);
  // ---- end of local table work

  [[noreturn]] void RaiseRemoteNotAvailable() const;
  uint16_t FillRecordBlockForward(int32_t start, int32_t& count, uint8_t* bookmarks,
                                  uint8_t* records);
  uint16_t FillRecordBlockBackward(int32_t& count, uint8_t* records, bool compact,
                                   uint8_t* bookmarks);
  void ApplyRecordBlockValues(const TRecordBlockValues& values, uint8_t* record);
  // Remote bodies (data_cursor_remote.cpp).
  TRemoteCallbackHandler RemoteCallbacks();
  // The reply of an open: the table headers (when sent), the state and the
  // active index.
  void ReadOpenReply(TFrameReader& in, bool headers);
  // Handle, current key (key size bytes), BOF and EOF.
  void WriteRemotePosition(TFrameWriter& out) const;
  // One request of the handle and the position, answered by the state.
  // may_owe: a move to the beginning may be put off (see begin_owed).
  void RemotePositionRequest(uint16_t code, bool may_owe = true);
  // Whether a move to the beginning (code 190) or end (200) would find this
  // cursor already there by its last reply, with no request sent since.
  bool SettledAt(uint16_t code);
  void NoteSettled(const TDataSession& session);
  bool MayHoldRemoteRecord() const;
  void HoldRemoteRecord(uint16_t result);
  uint16_t RemoteGetRecord(uint16_t code, uint8_t* buffer);
  uint16_t RemoteReadRecordBlock(uint16_t code, int32_t number, const uint8_t* bookmark,
                                 bool restore, int32_t& count, uint8_t* records,
                                 uint8_t* bookmarks);
  // 1330 refresh (done null) or 1360 delete.
  void RemoteSlotBlock(uint16_t code, int32_t count, uint8_t* records, uint8_t* bookmarks,
                       int32_t* done);
  void RemoteWriteRecordBlock(uint16_t code, int32_t& done, const TRecordBlockValues& values,
                              uint8_t* bookmark, uint8_t* record);
  // 270 append, 280 modify, 290 delete.
  void RemoteWriteRecord(uint16_t code, uint8_t* buffer, bool reposition, bool unlock_after);
  bool MayRideWrite(uint16_t code) const;
  // A request of the handle and `extra` bytes that answers nothing.
  void RemoteSimpleRequest(uint16_t code, std::initializer_list<uint8_t> extra);
  void RemoteUnlockRecord(int32_t record);
  bool RemoteSemaphore(uint16_t code, int32_t semaphore);
  void RemoteGetDataHeader(std::span<uint8_t, kTableHeaderSize> header, std::string& password);
  uint16_t RemoteCloneCurrentRecord(uint8_t* buffer);
  [[noreturn]] void RaiseNoTree() const;
  void WriteRemoteRecordAndBlobs(TFrameWriter& out, const uint8_t* record);
  void WriteRemoteModifiedBlobs(TFrameWriter& out, const uint8_t* record);
  std::vector<TBlobBuffer*> RecordRemoteBlobs(const uint8_t* record, bool modified);
  void RemoteBlobsStored(const uint8_t* record);
  int64_t RemoteGetTableSize();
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
  // Save the counters, rebuild range and visibility, find the position again
  // (unless the caller moves the cursor anyway).
  void RefreshCursor(bool resync = true);
  // LockRecord right after a WriteStep began (data_cursor_locks.cpp).
  void LockRecordInWriteStep(int32_t record, bool appending = false);
  // The beginning or end without change detection.
  // position_current: change detection has just run, so the position
  // (its ordinal too) is current and may be kept when it is the first entry.
  void MoveToBeginning(bool position_current = false);
  void MoveToEnd();
  void SaveTextIndexParams();
  void ReadClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header);
  TDataFileHeader ClosedHeader();
  // A lost index file was re-created empty: the default index definitions
  // and the primary keys of every record.
  void ResetIndexDefinitions();
  void CommitBeforeStructureChange();
  // The table's files and their folder reach the disk, whatever the flush
  // setting: a table just created or renamed into place must survive a power
  // cut. Raises 9218 when the system refuses. Requires: the table is closed.
  void SyncTableToDisk();
  // Empties a table whose files other processes share, such that a crash
  // leaves it as it was or empty, never its keys without their records.
  void EmptyTableBehindMarker();
  // EmptyTable behind a marker, or in place: a statement's result and a
  // table in memory have nothing to keep through a crash, and undoing a
  // failed load needs a way that takes no room on a full disk.
  void EmptyTable(bool behind_marker);
  // The checks table creation and alter share, in their order: password,
  // locale, field count, index page size (0 when the default may be
  // chosen), index count, BLOB block size. Returns the two sizes rounded up
  // to multiples of 8.
  struct TTableSizes {
    uint32_t index_page_size = 0;
    uint32_t blob_block_size = 0;
  };
  TTableSizes CheckTableOptions(bool encrypted, std::string_view password, LocaleID locale,
                                size_t field_count, uint32_t index_page_size,
                                bool default_page_size, int secondary_indexes,
                                uint32_t blob_block_size) const;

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
  // The local or remote body, chosen once by the directory's.
  std::unique_ptr<TCursorAccess> access_;
  std::string table_name_;
  std::string display_name_;
  uint32_t data_counter_ = 0;  // the table's change counters as last seen
  uint32_t index_counter_ = 0;
  uint32_t blob_counter_ = 0;
  uint32_t rollback_counter_ = 0;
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
  TComputeFieldsCallback compute_fields_;  // the field map's computed fields

  TTextIndexParams text_params_;
  bool text_params_loaded_ = false;
  bool text_params_changed_ = false;

  // The password found by the last header read of the closed table.
  std::string closed_password_;

  int64_t read_ahead_calls_ = 0;
  int64_t read_ahead_total_ = 0;
  std::unique_ptr<TBuffer> scan_record_buffer_;  // of GetScannedRecordBuffer
  // The scan's images may be read in place (no cipher): learnt at the scan's
  // first miss, forgotten when it ends; false is always safe.
  bool scan_in_place_ = false;
  // Lone listed records read so far (a join's seeks by a unique key).
  int64_t lone_reads_ = 0;
  std::vector<uint32_t> leaf_run_;  // kept between fetches

  // Filters
  struct FilterDeleter {
    void operator()(TFilter* filter) const;
  };
  struct OptimizerDeleter {
    void operator()(TFilterOptimizer* optimizer) const;
  };
  // Frees the filters and the key list without touching the visibility
  // state (close).
  void DiscardFilters();
  int FindFilter(const TFilter* filter) const;
  void RepopulateRestrictedFilters(size_t from);
  bool SwitchFilters(TFilter* filter, bool active);
  void RefilterFrom(size_t from);
  void KeyListRemove(const uint8_t* key);
  void KeyListInsert(const uint8_t* key, int32_t record);
  void KeyListRemoveAt(int32_t at);
  // Navigation over the key list (data_cursor_navigation.cpp): index order
  // walks the key list while one is built for the active index.
  bool WalksKeyList() const;
  // The key-list entry of the current index entry; `exact` false when the
  // list lacks its key (the entry after it is answered).
  int32_t CurrentKeyListEntry(bool& exact);
  // Positions on entry `at`; an entry whose key the index no longer shows is
  // dropped and the next one in the direction taken. False when none is left.
  bool PositionOnKeyListEntry(int32_t at, bool forward);
  void MoveKeyList(int32_t n);
  void SetToKeyListRecordNumber(int32_t n);
  bool LocateByFilter(std::span<const int16_t> field_numbers, uint8_t* record_out,
                      int partial_length, bool case_insensitive, const uint8_t* values);
  std::vector<std::unique_ptr<TFilter, FilterDeleter>> filter_list_;
  std::unique_ptr<TFilterOptimizer, OptimizerDeleter> optimizer_;
  std::vector<uint8_t> key_list_;  // entries: the key (key size), then the record number (4)
  int32_t key_list_count_ = 0;
  int key_list_stride_ = 0;
  int key_list_index_ = -1;
  double last_filter_seconds_ = 0;
  std::vector<uint8_t> blob_record_copy_;  // a record whose BLOB a filter reads
  // Set while a filter is populated: a refresh that a BLOB read triggers
  // inside it does not populate again.
  bool populating_ = false;

  // BLOBs and words
  class BlobStore;
  // Whether this cursor's table read or write lock is held.
  bool TableLockHeld() const;
  TBlobBuffer& OpenBlobHere(const TFieldDescriptor& desc, uint8_t* record, bool release,
                            uint8_t mode);
  // Reads the buffer's chain; false when the chain carries another identifier.
  bool ReadBlobData(TBlobBuffer& buffer);
  TBlobBuffer& BlobOf(int field, const uint8_t* record, bool table_field) const;
  const TFieldDescriptor& BlobFieldDesc(int field, bool table_field) const;
  void RefreshBlobField(const TFieldDescriptor& desc, uint8_t* record, const TBlobBuffer& buffer);
  void ReleaseBlob(int32_t reference);
  const TIndexLayout& TextLayout();
  TTextWordRules TextRules(std::string_view field_name);
  // The memo's texts for the words of a record write: the open buffer the
  // image names or the one opened for the record's number; false without.
  TBlobBuffer* RecordMemoBuffer(const TFieldDescriptor& desc, const uint8_t* image);
  std::string StoredMemoText(const TFieldDescriptor& desc, const uint8_t* image);
  bool RecordWords(int32_t record, const uint8_t* old_image, const uint8_t* new_image);
  template <typename Visit>
  bool ForEachWordKey(int number, std::string_view field_name, uint32_t record_id,
                      std::string_view text, Visit&& visit);
  void InsertTextKey(const uint8_t* key, int32_t record);
  void DeleteTextKey(const uint8_t* key);
  TOpenBlobList open_blobs_;
  TIndexLayout text_layout_;
  std::vector<uint8_t> blob_stored_;      // the stored (compressed) form being written
  std::vector<uint8_t> blob_record_;      // a copy of a record whose BLOBs are freed
  std::vector<int32_t> freed_blob_refs_;  // the buffers the last FreeRecordBlobs opened
  // The BLOB fields a modify takes from the stored record, and that record.
  std::vector<int> blob_kept_fields_;
  std::vector<uint8_t> blob_kept_record_;

  // Transfer
  bool repairing_ = false;
  TCachedUpdateErrorCallback on_cached_update_error_;
  // The state of a remote cursor's server twin, from its last reply.
  struct TRemoteCursorState {
    int32_t logical = 0;
    int32_t physical = 0;
    int32_t visible = 0;
    std::vector<uint8_t> key;   // the current key
    uint16_t last_request = 0;  // code of the last request kept
    TFrameReader ahead;         // the last 250/260 reply, read group by group
    uint16_t ahead_request = 0;
    uint64_t ahead_changes = 0;  // the session's change requests when it came
    // The cursor's last read went forward (a scan): a write asks for the
    // rows after the record written. A hint only: the rows are the server's.
    bool reading_on = false;
    // A move to the beginning not yet sent: the next forward read carries
    // it, and any other request of the session sends it first.
    bool begin_owed = false;
    // The session's request count when a reply last left this cursor at an
    // end; while it holds, a move to that end asks nothing of the server.
    uint64_t settled_requests = ~uint64_t{0};
    // The session's request count when a reply (a search that found, a
    // write) brought the record the cursor stands on into current_ with the
    // result an unlocked read would give; while it holds, that read asks
    // nothing of the server. Any state read drops it.
    uint64_t held_requests = ~uint64_t{0};
    uint16_t held_result = 0;
    bool lock_next_find = false;
    uint64_t block_reads = 0;
    // A search took the lock of record find_locked for an edit, with the
    // result of that locking read; the first locking read after uses it.
    bool find_locked = false;
    int32_t find_locked_record = 0;
    uint16_t find_locked_result = 0;
    int riding = 0;                // writes waiting to go with the session's next request
    bool ridden_image = false;     // current_ holds the last riding write's row
    bool numbered_unread = false;  // a riding append's numbered row did not come back
    bool index_option1 = false;    // the option bytes of the next index added
    bool index_option2 = false;    // its code; 0 when none is held
  };
  TRemoteCursorState remote_;
  // A stream's BLOB value into record through an open buffer written back
  // with the record (field: cursor field number).
  void PutStreamBlob(int field, uint8_t* record, const uint8_t* bytes, int32_t size);
  // Before record replaces current: every BLOB chain of current is taken
  // over by record's value of that field, or freed when record has none.
  void ReplaceStoredBlobs(uint8_t* record, const uint8_t* current);
  // Progress of a long run: reports when the percent grew by the session's
  // step; `last` starts at -1.
  void StepPercent(int percent, int& last);
  // The cache table's cursor, then its directory, then its session.
  void FreeCacheTable();
  struct TCacheTable {
    TDataSession* session = nullptr;
    std::unique_ptr<TDataDirectory> directory;
    TDataCursor* cursor = nullptr;
  };
  TCacheTable cache_;

  // Record writing
  // Inside a handler: runs the error hook of the failed write; true when it
  // answers retry, else the failure (or a silent abort) leaves.
  bool RetryAfterWriteError(uint8_t kind, uint8_t* buffer, int32_t record_number);
  int32_t AppendSteps(uint8_t* buffer, bool keep_record_number, bool keep_auto_inc,
                      bool skip_duplicate_check, bool compute_hash);
  // record: the record the edit began on; a refresh that moved the cursor
  // elsewhere makes the write fail with 8708.
  void ModifySteps(uint8_t* buffer, int32_t record, bool unlock_after, bool skip_duplicate_check);
  void DeleteSteps(const uint8_t* buffer, int32_t record);
  // 9729 for the first unique index whose key of image exists already (and,
  // with old_image, differs from the old key).
  void CheckUniqueKeys(const uint8_t* image, const uint8_t* old_image);
  // Record n pinned for writing; null when it cannot be fetched.
  TRecord* FetchRecordForWrite(int32_t record);
  bool HasTextIndex() const;
  // With triggers and BLOB fields: the buffers opened on the before-image go.
  void ReleaseBeforeImageBlobs();
  std::array<uint8_t, kKeyBufferSize> write_key_{};     // keys built while writing
  TIndexPosition appended_at_;                          // active index entry of the last append
  std::array<uint8_t, kKeyBufferSize> appended_key_{};  // its key
  std::vector<TInsertPath> unique_paths_;  // per slot: an append's duplicate-check descent
  // Per slot, kKeyBufferSize bytes each: the key an append's duplicate check
  // built, for its insert while the record's fields are as they were.
  std::vector<uint8_t> unique_keys_;
  std::vector<uint8_t> unique_key_built_;  // per slot: 1 when unique_keys_ holds its key
  bool unique_keys_held_ = false;          // some slot of unique_key_built_ is set
  // After an append that kept its own image: stands on the new entry when a
  // reload would copy that same image; false to go the long way.
  bool StandOnAppended(int32_t number, bool keep_record_number);
  // Per slot while keys are deferred (DeferIndexKeys): the sorter of its
  // keys; null for a slot whose keys go into the tree as usual.
  std::vector<std::unique_ptr<TSortedKeyRuns>> deferred_keys_;
  int keys_left_out_ = -1;  // the deferred slot whose keys the caller supplies
  bool IsDeferredSlot(int slot) const {
    return static_cast<size_t>(slot) < deferred_keys_.size() &&
           deferred_keys_[static_cast<size_t>(slot)] != nullptr;
  }
  std::array<uint8_t, kKeyBufferSize> write_old_key_{};  // the key a write replaces
  int read_steps_ = 0;                                   // ReadSteps open on this cursor
  bool resync_pending_ = false;  // a filter change's ResyncPosition not made yet
  void ResolvePendingPosition();
  // CheckForChanges without settling an owed resync.
  void DetectChanges();
  // Takes the read lock and drops the caches when another writer's commit
  // may be unseen; true when the cursor is owed a refresh.
  bool RefreshOwed();
  // After a filter change: resync now, or leave it owed (DeferPositioning).
  void ResyncOrDefer();

  // Maintenance
  void CheckMaintenanceTable() const;
  void AddIndex(const TIndexDescriptor& desc, bool primary, bool remove_duplicates);
  void RemoveIndex(int number, bool remove_descriptor, bool rebuild);
  // Removes the index slots first..last and flushes the index file.
  void RemoveIndexSlots(int first, int last);
  void FreeIndexPages(int slot, uint32_t page, int depth);
  // The record's keys leave every index but those skip_slot says, then its
  // words, BLOBs and slot.
  void RemoveRecordFromIndexes(int32_t number, const std::function<bool(int)>& skip_slot);
  void ResetAfterIndexChange(int previous_index);
  bool ReadRawRecord(int32_t number, std::vector<uint8_t>& image);
  void AlterRewrite(const TAlterTableParams& params, std::vector<TFieldDescriptor>& fields,
                    std::vector<TIndexDescriptor>& indexes, const TIndexDescriptor& text_index,
                    const std::vector<int>& old_numbers);
  void AlterRebuildIndexes(const TAlterTableParams& params,
                           const std::vector<TFieldDescriptor>& fields,
                           const std::vector<TIndexDescriptor>& indexes,
                           const TIndexDescriptor& text_index, bool text_changed);
  void AlterInPlace(const TAlterTableParams& params, const std::vector<TFieldDescriptor>& fields,
                    const std::vector<TIndexDescriptor>& indexes,
                    const TIndexDescriptor& text_index);
  void UpgradeFiles(std::string_view display_name);

  // BLOBs (data_cursor_blobs.cpp)
  // The blocks the BLOB walk in progress still needs, stated with each block
  // it asks for; 1 outside a walk.
  int32_t blob_read_ahead_ = 1;
};

// One scan of GetScannedRecordBuffer: its area goes when the scan ends.
class TRecordScanGuard {
 public:
  explicit TRecordScanGuard(TDataCursor& cursor) : cursor_(cursor) {}
  ~TRecordScanGuard() { cursor_.EndRecordScan(); }
  TRecordScanGuard(const TRecordScanGuard&) = delete;
  TRecordScanGuard& operator=(const TRecordScanGuard&) = delete;

 private:
  TDataCursor& cursor_;
};

// ---- The lock steps of cursor operations (private to the cursor) -------------
//
// A step's unlock error propagates unless an exception is already unwinding
// the stack: that one tells what went wrong first. Asking only on the error
// path keeps the per-step cost off the thread-local exception count.

// One reading step: whatever read lock the step takes (change detection, a
// cache miss) is given back at its end. A lock already held when the step
// began belongs to an enclosing step.
class TDataCursor::ReadStep {
 public:
  explicit ReadStep(TDataCursor& cursor) : cursor_(cursor) {
    const TDataTableLocks* slot = cursor.table_ != nullptr ? cursor.table_->Slot() : nullptr;
    held_before_ = slot != nullptr && (slot->Flags() & kReadLockHeld) != 0;
    ++cursor.read_steps_;
  }
  // A step inside another (one call's parts) leaves a lock it took to the
  // outer step: giving it back in between would only take it again.
  ~ReadStep() noexcept(false) {
    if (--cursor_.read_steps_ > 0 || held_before_) return;
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  ReadStep(const ReadStep&) = delete;
  ReadStep& operator=(const ReadStep&) = delete;

 private:
  TDataCursor& cursor_;
  bool held_before_ = false;
};

// The table write lock for one write; inside a transaction the transaction
// lock already keeps other writers out, so the cursor only catches up.
class TDataCursor::WriteStep {
 public:
  explicit WriteStep(TDataCursor& cursor) : cursor_(cursor) {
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
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  WriteStep(const WriteStep&) = delete;
  WriteStep& operator=(const WriteStep&) = delete;

 private:
  TDataCursor& cursor_;
  bool locked_ = false;
};

// A record lock for the length of one write, taken right after its
// WriteStep began.
class TDataCursor::RecordLockStep {
 public:
  // appending: the record is the one an append is about to make.
  RecordLockStep(TDataCursor& cursor, int32_t record, bool appending = false)
      : cursor_(cursor), record_(record) {
    cursor.LockRecordInWriteStep(record, appending);
  }
  ~RecordLockStep() noexcept(false) {
    try {
      cursor_.UnlockRecord(record_);
    } catch (...) {
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  RecordLockStep(const RecordLockStep&) = delete;
  RecordLockStep& operator=(const RecordLockStep&) = delete;

 private:
  TDataCursor& cursor_;
  int32_t record_;
};

}  // namespace kt7
