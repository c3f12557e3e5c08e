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
  // Before a change of the table's structure, once the result-cursor case
  // is ruled out: the local body commits its directory's transaction.
  virtual void CommitBeforeStructureChange() = 0;
  // The table after every check of its definition: fields renumbered,
  // indexes [0, secondary] with the text index in its own slot.
  virtual void CreateTable(const TCreateTableParams& params,
                           std::span<const TFieldDescriptor> fields,
                           std::span<const TIndexDescriptor> indexes, int secondary,
                           uint32_t page_size, uint32_t block_size, std::string_view password) = 0;
  // Of the closed table.
  virtual void DeleteTable() = 0;
  virtual void RenameTable(std::string_view new_name) = 0;
  // Open or closed; behind_marker as TDataCursor::EmptyTable says.
  virtual void EmptyTable(bool behind_marker) = 0;
  // The header of the closed table and its password.
  virtual void GetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                   std::string& password) = 0;
  // A checked descriptor, key size computed.
  virtual void AddIndex(const TIndexDescriptor& desc, bool primary, bool remove_duplicates) = 0;
  // Slots [first, last], found by name (all: every index).
  virtual void DeleteIndexes(int first, int last, std::string_view name, bool all) = 0;
  // Of the closed table, held exclusively and writable.
  virtual int32_t OptimizeTable(std::string_view index_name, bool delete_old_table,
                                bool report_progress) = 0;
  // Of the open table.
  virtual void CopyTable(std::string_view destination, std::string_view new_name, uint8_t option,
                         bool copy_indexes) = 0;
  // After the checks of AlterTable: the definitions renumbered (old_numbers:
  // each field's number in the old table), indexes [0, secondary].
  virtual void AlterTable(const TAlterTableParams& params, std::string_view password,
                          uint32_t page_size, uint32_t block_size, int secondary,
                          std::vector<TFieldDescriptor>& fields,
                          const std::vector<int>& old_numbers,
                          std::vector<TIndexDescriptor>& indexes,
                          const TIndexDescriptor& text_index) = 0;
  virtual bool RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                           bool force_index_rebuild) = 0;
  // Of the closed table.
  virtual void UpgradeTable() = 0;
  // Of the open table.
  virtual std::vector<uint8_t> SaveToStream(int mode, bool progress) = 0;
  virtual void LoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode) = 0;
  virtual int32_t ExportTable(const TDataCursor::TTextTransferOptions& options) = 0;
  virtual int32_t ImportTable(const TDataCursor::TTextTransferOptions& options) = 0;
  // Of the open cursor, with values and at least one field.
  virtual bool Locate(std::span<const int16_t> field_numbers, uint8_t* record_out,
                      int partial_length, bool case_insensitive, const uint8_t* values) = 0;
  // Of the open cursor: false when no key range of an index serves node.
  virtual bool CollectKeyRangeRecords(TExpToken& node, size_t most,
                                      std::vector<int32_t>& records) = 0;
  // Filters: the list at the client has changed already; these make the
  // change count (an open cursor for all but FilterAdded and
  // RefreshFilterValues).
  virtual void FilterAdded(TFilter& filter, bool with_estimates, bool after_earlier,
                           bool owns_tree) = 0;
  // The filter that stood at dropped_at is gone (all of them: dropped_at is
  // past the end).
  virtual void FilterDropped(size_t dropped_at, uint32_t server_handle,
                             bool server_already_dropped) = 0;
  virtual void ActivateFilter(TFilter* filter) = 0;
  virtual void DeactivateFilter(TFilter* filter) = 0;
  virtual void RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                                   TColumnResolverRoutine resolver,
                                   TFilterRefreshPosition position) = 0;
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
  void CommitBeforeStructureChange() override;
  void CreateTable(const TCreateTableParams& params, std::span<const TFieldDescriptor> fields,
                   std::span<const TIndexDescriptor> indexes, int secondary, uint32_t page_size,
                   uint32_t block_size, std::string_view password) override;
  void DeleteTable() override;
  void RenameTable(std::string_view new_name) override;
  void EmptyTable(bool behind_marker) override;
  void GetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                           std::string& password) override;
  void AddIndex(const TIndexDescriptor& desc, bool primary, bool remove_duplicates) override;
  void DeleteIndexes(int first, int last, std::string_view name, bool all) override;
  int32_t OptimizeTable(std::string_view index_name, bool delete_old_table,
                        bool report_progress) override;
  void CopyTable(std::string_view destination, std::string_view new_name, uint8_t option,
                 bool copy_indexes) override;
  void AlterTable(const TAlterTableParams& params, std::string_view password, uint32_t page_size,
                  uint32_t block_size, int secondary, std::vector<TFieldDescriptor>& fields,
                  const std::vector<int>& old_numbers, std::vector<TIndexDescriptor>& indexes,
                  const TIndexDescriptor& text_index) override;
  bool RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                   bool force_index_rebuild) override;
  void UpgradeTable() override;
  std::vector<uint8_t> SaveToStream(int mode, bool progress) override;
  void LoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode) override;
  int32_t ExportTable(const TDataCursor::TTextTransferOptions& options) override;
  int32_t ImportTable(const TDataCursor::TTextTransferOptions& options) override;
  bool Locate(std::span<const int16_t> field_numbers, uint8_t* record_out, int partial_length,
              bool case_insensitive, const uint8_t* values) override;
  bool CollectKeyRangeRecords(TExpToken& node, size_t most, std::vector<int32_t>& records) override;
  // The local filter list is all there is.
  void FilterAdded(TFilter&, bool, bool, bool) override {}
  void FilterDropped(size_t dropped_at, uint32_t server_handle,
                     bool server_already_dropped) override;
  void ActivateFilter(TFilter* filter) override;
  void DeactivateFilter(TFilter* filter) override;
  void RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                           TColumnResolverRoutine resolver,
                           TFilterRefreshPosition position) override;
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
  // The twin commits on the server as its own work needs.
  void CommitBeforeStructureChange() override {}
  void CreateTable(const TCreateTableParams& params, std::span<const TFieldDescriptor> fields,
                   std::span<const TIndexDescriptor> indexes, int secondary, uint32_t page_size,
                   uint32_t block_size, std::string_view password) override;
  void DeleteTable() override;
  void RenameTable(std::string_view new_name) override;
  void EmptyTable(bool behind_marker) override;
  void GetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                           std::string& password) override;
  void AddIndex(const TIndexDescriptor& desc, bool primary, bool remove_duplicates) override;
  void DeleteIndexes(int first, int last, std::string_view name, bool all) override;
  int32_t OptimizeTable(std::string_view index_name, bool delete_old_table,
                        bool report_progress) override;
  void CopyTable(std::string_view destination, std::string_view new_name, uint8_t option,
                 bool copy_indexes) override;
  void AlterTable(const TAlterTableParams& params, std::string_view password, uint32_t page_size,
                  uint32_t block_size, int secondary, std::vector<TFieldDescriptor>& fields,
                  const std::vector<int>& old_numbers, std::vector<TIndexDescriptor>& indexes,
                  const TIndexDescriptor& text_index) override;
  bool RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                   bool force_index_rebuild) override;
  void UpgradeTable() override;
  std::vector<uint8_t> SaveToStream(int mode, bool progress) override;
  void LoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode) override;
  int32_t ExportTable(const TDataCursor::TTextTransferOptions& options) override;
  int32_t ImportTable(const TDataCursor::TTextTransferOptions& options) override;
  bool Locate(std::span<const int16_t> field_numbers, uint8_t* record_out, int partial_length,
              bool case_insensitive, const uint8_t* values) override;
  // Key ranges are walked on the server: the caller takes another way.
  bool CollectKeyRangeRecords(TExpToken&, size_t, std::vector<int32_t>&) override { return false; }
  void FilterAdded(TFilter& filter, bool with_estimates, bool after_earlier,
                   bool owns_tree) override;
  void FilterDropped(size_t dropped_at, uint32_t server_handle,
                     bool server_already_dropped) override;
  void ActivateFilter(TFilter* filter) override;
  void DeactivateFilter(TFilter* filter) override;
  void RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                           TColumnResolverRoutine resolver,
                           TFilterRefreshPosition position) override;
  // Helpers of the steps above.
  // 510 empty (on the open twin, answered by the state), 520 delete, 530
  // rename.
  void TableRequest(uint16_t code, std::string_view new_name = {});
  // 740 drop, 750 activate, 760 deactivate (server handle 0: every filter).
  void FilterRequest(uint16_t code, uint32_t server_handle);
  // 560 import, 570 export; the reply holds only the state, so 0 records.
  int32_t TextTransfer(uint16_t code, const TDataCursor::TTextTransferOptions& options);
  // ---- end of table work

 private:
  TDataCursor& cursor_;
};

}  // namespace kt7
