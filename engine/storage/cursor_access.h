// TCursorAccess: how a cursor (data_cursor.h) reaches its table's records.
// The local body reads and writes the shared table's files through the
// cursor's own index walks, buffers and filters; the remote body sends each
// operation to the cursor's twin on the server and takes the twin's state
// from the reply (data_cursor_remote.cpp). The cursor gets its body from its
// directory's when it is made and keeps it; what both share (field buffers,
// filters held at the client, the position flags, bookmarks) stays in the
// cursor.
//
// A cursor's public operation checks what holds for both bodies (open,
// arguments), then hands over. The local body's steps are the cursor's own
// private Local* members, next to the code that helps them; the remote
// body's steps live in data_cursor_remote.cpp. Adding a request: one
// virtual here, its local step beside its helpers, its remote step there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/storage/data_cursor.h"

namespace kt7 {

class TDataCursor;

class TCursorAccess {
 public:
  virtual ~TCursorAccess() = default;

  // Whether this body reads and writes the table's files (a remote table's
  // are the server's): work that only the files allow asks it.
  virtual bool ReadsFiles() const = 0;

  // ---- Lifecycle (data_cursor.cpp)
  // Right after the cursor is made: a remote cursor has its twin made.
  virtual void Created() = 0;
  // As the cursor goes, after its close: a remote twin is freed.
  virtual void Freed() noexcept = 0;
  // Once the shared table is open and registered: the rest of the open.
  virtual void Open() = 0;
  // At the start of a close, before the buffers go. May raise; the cursor
  // closes all the same and passes the failure on.
  virtual void Closing() = 0;

  // ---- Positions, records read, search and fields
  // (data_cursor.cpp, data_cursor_navigation.cpp, data_cursor_search.cpp,
  // data_cursor_fields.cpp)
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  // Tree() found none: raises when this body's cursors never have one
  // (searches through a tree are not available there).
  virtual void CheckHasTrees() const = 0;
  // Change detection: a remote cursor's changes are the server's, and come
  // with the state of each reply.
  virtual bool TableChanged() = 0;
  virtual void SaveTableChangeCounters() = 0;
  virtual void DetectChanges() = 0;
  virtual void SettleAfterRollback() = 0;
  virtual void Refresh() = 0;
  virtual bool ReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer) = 0;
  virtual void LoadTextIndexParams() = 0;
  virtual void SetActiveIndex(int number) = 0;
  virtual void SetIndexName(std::string_view name) = 0;
  virtual int32_t GetRecordCount() const = 0;
  virtual int32_t GetLogicalRecordNumber() = 0;
  virtual int32_t GetPhysicalRecordNumber() const = 0;
  virtual bool SetToRecordNumber(int32_t n) = 0;
  virtual void ReturnToRecord(const uint8_t* image, int32_t number) = 0;
  // `bookmark` is zeroed and cut to the bookmark size.
  virtual void GetBookmark(std::span<uint8_t> bookmark) const = 0;
  virtual bool SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                             bool skip_change_check) = 0;
  // Both cursors are open.
  virtual void SetToCursor(const TDataCursor& other) = 0;
  virtual uint16_t GetCurrentRecord(uint8_t* buffer, bool lock) = 0;
  virtual uint16_t CloneCurrentRecord(uint8_t* buffer) = 0;
  virtual uint16_t GetNextRecord(uint8_t* buffer) = 0;
  virtual uint16_t GetPriorRecord(uint8_t* buffer) = 0;
  virtual bool FindKey(bool key_given, const uint8_t* value, uint8_t* record_out,
                       int partial_length, bool nearest, int field_count) = 0;
  virtual void SetRange(bool keys_given, const uint8_t* start, int start_field_count,
                        const uint8_t* end, int end_field_count) = 0;
  virtual void ResetRange() = 0;
  // ---- end of positions

  // ---- Writes, locks, BLOBs and record blocks
  // (data_cursor_write.cpp, data_cursor_locks.cpp, data_cursor_blobs.cpp,
  // data_cursor_blocks.cpp)
  // Writes of an open cursor.
  virtual void AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                            bool keep_auto_inc, bool skip_duplicate_check, bool compute_hash) = 0;
  virtual void ModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                            bool reposition) = 0;
  virtual void DeleteRecord(uint8_t* buffer, bool reposition) = 0;
  // Open or closed: a closed local cursor still drops its before-image.
  virtual void CancelRecord() = 0;
  // Bulk fills of an open cursor defer index keys, which only the files hold.
  virtual void DeferIndexKeys(std::span<const int> slots) = 0;
  virtual bool BeginBulkLoad() = 0;
  // Locks and flushing of an open cursor. A server takes the record, read
  // and write locks itself during the requests that need them.
  virtual void LockRecord(int32_t record) = 0;
  virtual void LockVisibleRunAhead(int32_t most) = 0;
  virtual void UnlockRecord(int32_t record, bool already_released) = 0;
  virtual void LockTable() = 0;
  virtual void UnlockTable() = 0;
  virtual void WriteLockTable() = 0;
  virtual void WriteUnlockTable() = 0;
  virtual void ReadLockTable() = 0;
  virtual bool TryReadLockTable() = 0;
  virtual void ReadUnlockTable() = 0;
  virtual std::array<uint32_t, 4> TableChangeStamp() = 0;
  virtual bool LockSemaphore(int32_t semaphore) = 0;
  virtual bool UnlockSemaphore(int32_t semaphore) = 0;
  virtual void FlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                            bool data_header) = 0;
  virtual void FlushOSBuffers() = 0;
  virtual int64_t GetTableSize() = 0;
  // BLOBs: an open of an open cursor; the last close of a buffer, which a
  // remote body gives back to the server's twin.
  virtual int32_t OpenBlob(int field, uint8_t* record, bool skip_remote, bool table_field,
                           bool release_with_record, uint8_t mode) = 0;
  virtual void BlobClosed(int field, const uint8_t* record, bool table_field,
                          const TBlobBuffer& buffer) = 0;
  // Record blocks, open or closed: a closed local cursor reads no current
  // record and writes nothing, a remote one asks its twin all the same.
  virtual uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count,
                                           uint8_t* bookmarks, uint8_t* records) = 0;
  virtual uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark,
                                           uint8_t* bookmarks, uint8_t* records, int32_t& count,
                                           bool restore) = 0;
  virtual void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual void AddRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                              uint8_t* bookmark, uint8_t* record) = 0;
  virtual void UpdateRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                                 uint8_t* bookmark, uint8_t* record) = 0;
  virtual void DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                                 uint8_t* records) = 0;
  // ---- end of writes

  // ---- Table work through a cursor: definitions, maintenance, transfer,
  // filters (table_*.cpp, text_import_export.cpp, result_table_append.cpp,
  // cursor_filters.cpp)
  // ---- end of table work
};

// The local body: each step is the cursor's Local* namesake.
class TLocalCursorAccess final : public TCursorAccess {
 public:
  explicit TLocalCursorAccess(TDataCursor& cursor) : cursor_(cursor) {}
  bool ReadsFiles() const override { return true; }

  // ---- Lifecycle
  void Created() override {}
  void Freed() noexcept override {}
  void Open() override;
  void Closing() override;

  // ---- Positions, records read, search and fields
  void SetToBegin() override;
  void SetToEnd() override;
  void CheckHasTrees() const override {}
  bool TableChanged() override;
  void SaveTableChangeCounters() override;
  void DetectChanges() override;
  void SettleAfterRollback() override;
  void Refresh() override;
  bool ReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer) override;
  void LoadTextIndexParams() override;
  void SetActiveIndex(int number) override;
  void SetIndexName(std::string_view name) override;
  int32_t GetRecordCount() const override;
  int32_t GetLogicalRecordNumber() override;
  int32_t GetPhysicalRecordNumber() const override;
  bool SetToRecordNumber(int32_t n) override;
  void ReturnToRecord(const uint8_t* image, int32_t number) override;
  void GetBookmark(std::span<uint8_t> bookmark) const override;
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                     bool skip_change_check) override;
  void SetToCursor(const TDataCursor& other) override;
  uint16_t GetCurrentRecord(uint8_t* buffer, bool lock) override;
  uint16_t CloneCurrentRecord(uint8_t* buffer) override;
  uint16_t GetNextRecord(uint8_t* buffer) override;
  uint16_t GetPriorRecord(uint8_t* buffer) override;
  bool FindKey(bool key_given, const uint8_t* value, uint8_t* record_out, int partial_length,
               bool nearest, int field_count) override;
  void SetRange(bool keys_given, const uint8_t* start, int start_field_count, const uint8_t* end,
                int end_field_count) override;
  void ResetRange() override;
  // ---- end of positions

  // ---- Writes, locks, BLOBs and record blocks
  void AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number, bool keep_auto_inc,
                    bool skip_duplicate_check, bool compute_hash) override;
  void ModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                    bool reposition) override;
  void DeleteRecord(uint8_t* buffer, bool reposition) override;
  void CancelRecord() override;
  void DeferIndexKeys(std::span<const int> slots) override;
  bool BeginBulkLoad() override;
  void LockRecord(int32_t record) override;
  void LockVisibleRunAhead(int32_t most) override;
  void UnlockRecord(int32_t record, bool already_released) override;
  void LockTable() override;
  void UnlockTable() override;
  void WriteLockTable() override;
  void WriteUnlockTable() override;
  void ReadLockTable() override;
  bool TryReadLockTable() override;
  void ReadUnlockTable() override;
  std::array<uint32_t, 4> TableChangeStamp() override;
  bool LockSemaphore(int32_t semaphore) override;
  bool UnlockSemaphore(int32_t semaphore) override;
  void FlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                    bool data_header) override;
  void FlushOSBuffers() override;
  int64_t GetTableSize() override;
  int32_t OpenBlob(int field, uint8_t* record, bool skip_remote, bool table_field,
                   bool release_with_record, uint8_t mode) override;
  void BlobClosed(int /*field*/, const uint8_t* /*record*/, bool /*table_field*/,
                  const TBlobBuffer& /*buffer*/) override {}
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count, uint8_t* bookmarks,
                                   uint8_t* records) override;
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, uint8_t* bookmarks,
                                   uint8_t* records, int32_t& count, bool restore) override;
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) override;
  void AddRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                      uint8_t* bookmark, uint8_t* record) override;
  void UpdateRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                         uint8_t* bookmark, uint8_t* record) override;
  void DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                         uint8_t* records) override;
  // ---- end of writes

  // ---- Table work through a cursor
  // ---- end of table work

 private:
  TDataCursor& cursor_;
};

// The remote body: requests to the twin cursor on the server.
class TRemoteCursorAccess final : public TCursorAccess {
 public:
  explicit TRemoteCursorAccess(TDataCursor& cursor) : cursor_(cursor) {}
  bool ReadsFiles() const override { return false; }

  // ---- Lifecycle
  void Created() override;
  void Freed() noexcept override;
  void Open() override;
  void Closing() noexcept override;

  // ---- Positions, records read, search and fields
  void SetToBegin() override;
  void SetToEnd() override;
  void CheckHasTrees() const override;
  bool TableChanged() override;
  void SaveTableChangeCounters() override;
  void DetectChanges() override;
  void SettleAfterRollback() override;
  void Refresh() override;
  bool ReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer) override;
  void LoadTextIndexParams() override;
  void SetActiveIndex(int number) override;
  void SetIndexName(std::string_view name) override;
  int32_t GetRecordCount() const override;
  int32_t GetLogicalRecordNumber() override;
  int32_t GetPhysicalRecordNumber() const override;
  bool SetToRecordNumber(int32_t n) override;
  void ReturnToRecord(const uint8_t* image, int32_t number) override;
  void GetBookmark(std::span<uint8_t> bookmark) const override;
  bool SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                     bool skip_change_check) override;
  void SetToCursor(const TDataCursor& other) override;
  uint16_t GetCurrentRecord(uint8_t* buffer, bool lock) override;
  uint16_t CloneCurrentRecord(uint8_t* buffer) override;
  uint16_t GetNextRecord(uint8_t* buffer) override;
  uint16_t GetPriorRecord(uint8_t* buffer) override;
  bool FindKey(bool key_given, const uint8_t* value, uint8_t* record_out, int partial_length,
               bool nearest, int field_count) override;
  void SetRange(bool keys_given, const uint8_t* start, int start_field_count, const uint8_t* end,
                int end_field_count) override;
  void ResetRange() override;
  // ---- end of positions

  // ---- Writes, locks, BLOBs and record blocks
  void AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number, bool keep_auto_inc,
                    bool skip_duplicate_check, bool compute_hash) override;
  void ModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                    bool reposition) override;
  void DeleteRecord(uint8_t* buffer, bool reposition) override;
  void CancelRecord() override;
  void DeferIndexKeys(std::span<const int> slots) override;
  bool BeginBulkLoad() override { return false; }
  // The server takes these locks itself; none is held here.
  void LockRecord(int32_t /*record*/) override {}
  void LockVisibleRunAhead(int32_t /*most*/) override {}
  void UnlockRecord(int32_t record, bool already_released) override;
  void LockTable() override;
  void UnlockTable() override;
  void WriteLockTable() override {}
  void WriteUnlockTable() override {}
  void ReadLockTable() override {}
  bool TryReadLockTable() override { return false; }
  void ReadUnlockTable() override {}
  // Its change counters are the server's.
  std::array<uint32_t, 4> TableChangeStamp() override { return {}; }
  bool LockSemaphore(int32_t semaphore) override;
  bool UnlockSemaphore(int32_t semaphore) override;
  void FlushBuffers(bool force, bool reset_cache, bool blob_header, bool index_header,
                    bool data_header) override;
  void FlushOSBuffers() override;
  int64_t GetTableSize() override;
  int32_t OpenBlob(int field, uint8_t* record, bool skip_remote, bool table_field,
                   bool release_with_record, uint8_t mode) override;
  void BlobClosed(int field, const uint8_t* record, bool table_field,
                  const TBlobBuffer& buffer) override;
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count, uint8_t* bookmarks,
                                   uint8_t* records) override;
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, uint8_t* bookmarks,
                                   uint8_t* records, int32_t& count, bool restore) override;
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) override;
  void AddRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                      uint8_t* bookmark, uint8_t* record) override;
  void UpdateRecordBlock(int32_t& done, const TDataCursor::TRecordBlockValues& values,
                         uint8_t* bookmark, uint8_t* record) override;
  void DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                         uint8_t* records) override;
  // ---- end of writes

  // ---- Table work through a cursor
  // ---- end of table work

 private:
  TDataCursor& cursor_;
};

}  // namespace kt7
