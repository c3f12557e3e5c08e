// TDataTable: the shared open table. One object per table and database
// directory holds the table's three files (data, index and BLOB) with their
// caches, its slot in the folder's lock file, the record, table and semaphore
// locks taken through it, and the password of an encrypted table; every
// cursor of the table in the process works through it. The directory
// (data_directory.h) keeps the list of these objects and hands them out.
//
// The three files are TBufferedFile descendants over the header images of
// data_file_format.h, index_file_format.h and blob_file_format.h:
//
//   file        extension  unit            data offset       cache buffer
//   TDataFile   .dat       record (S)      512 + 768 x F     TRecord
//   TIndexFile  .idx       page (P)        25,088            TPage
//   TBlobFile   .blb       block (B)       512               TBlock
//
// A table without BLOB fields never creates, opens or renames its BLOB file.
//
// Locking, change detection, writing and transactions (the second half of
// the class) are table_transaction.cpp's; their protocol is described there.
//
// Threads: a table, its files and its caches are used by one thread at a time
// (the directory's session's); the file objects they share with other tables
// of the process guard themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_page.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/table_access.h"
#include "engine/storage/table_transaction.h"
#include "engine/support/records_bitmap.h"

namespace kt7 {

class TCommitJournal;
class TRedoJournal;
class TRedoWatch;
class TGroupCommitFile;

class TDataTable;
class TDataDirectory;
class TDataCursor;

// ---- The three files of a table ---------------------------------------------

// The data file: header, field descriptors and records. Its messages name
// the table. The header is never enciphered; the descriptors and records of
// an encrypted table are.
class TDataFile final : public TBufferedFile {
 public:
  explicit TDataFile(TDataTable& table);

  std::string GetFileName() const override;
  // Opens the file and reads and checks the header (12035, 12036, 8961), the
  // password of an encrypted table (10498) and the field descriptors; then
  // sizes the cache. A failure closes the file again.
  void Open() override;
  // Forgets header and descriptors, then closes.
  void Close() override;
  // A new file with a fresh header (version 6, the engine's signature).
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8962
  uint32_t GetUnitSize() override;
  uint32_t GetBufferSize() override;
  int64_t GetDataOffset() override;
  int64_t GetUnitCount() override;
  uint32_t GetChangeCounter() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadCount() override;
  int32_t GetListGrowth() override { return 64; }
  int32_t ReadAhead(TDataCursor* cursor, int direction) override;
  void CheckCanGrow() override;  // 9479
  void IncrementUnitCount() override;
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void TouchHeader() override;
  void EmptyFile() override;
  void CheckHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool verify) override;
  bool HeaderChanged() override;

  // The descriptor area (768 x F bytes at 512), deciphered / enciphered.
  void ReadFieldDescriptors();
  // Only when the descriptors changed; whether it wrote.
  bool WriteFieldDescriptors();

  // Byte-range locks of the data file (positions in data_file_format.h);
  // each answers whether it succeeded. Semaphore numbers are the caller's to
  // check.
  bool LockRecord(int32_t record);
  bool UnlockRecord(int32_t record);
  // Records first .. last, each locked through this file, with one unlock.
  bool UnlockRecordRun(int32_t first, int32_t last);
  // Records first .. last locked at once, all or none, each then unlocked
  // alone or in a run.
  bool LockRecordRun(int32_t first, int32_t last);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);

  TDataFileImage& Image() { return image_; }
  const TDataFileImage& Image() const { return image_; }

 private:
  TDataTable& table_;
  TDataFileImage image_;
};

// The index file: header, the 32 index descriptors and the pages. In an
// encrypted table the header, the descriptor area and every page are
// enciphered.
class TIndexFile final : public TBufferedFile {
 public:
  explicit TIndexFile(TDataTable& table);

  std::string GetFileName() const override;
  // Opens the file, reads and checks the header and reads the descriptors;
  // then sizes the cache. A failure closes the file again.
  void Open() override;
  void Close() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8965
  uint32_t GetUnitSize() override;
  uint32_t GetBufferSize() override;
  // A page keeps its entries expanded in its own storage.
  uint32_t GetDataRoomSize() override { return 0; }
  int64_t GetDataOffset() override { return kIndexDataOffset; }
  int64_t GetUnitCount() override;
  uint32_t GetChangeCounter() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 4; }
  int32_t ReadAhead(TDataCursor* /*cursor*/, int /*direction*/) override { return 1; }
  void CheckCanGrow() override;  // 9479
  // Whether `pages` more pages keep the file within the engine's MaxFileSize.
  bool CanGrowBy(int64_t pages);
  void IncrementUnitCount() override;
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void TouchHeader() override;
  void EmptyFile() override;
  void CheckHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool verify) override;
  bool HeaderChanged() override;

  // The 24,576-byte descriptor area at 512.
  void ReadIndexDescriptors();
  // When forced or changed; whether it wrote.
  bool WriteIndexDescriptors(bool force);

  TIndexFileImage& Image() { return image_; }
  const TIndexFileImage& Image() const { return image_; }

 private:
  // The page size P from the data file header.
  uint32_t PageSize() const;
  void ReadHeaderImage(std::span<uint8_t, kTableHeaderSize> image);

  TDataTable& table_;
  TIndexFileImage image_;
};

// The BLOB file: header and blocks; header and blocks are enciphered in an
// encrypted table.
class TBlobFile final : public TBufferedFile {
 public:
  explicit TBlobFile(TDataTable& table);

  std::string GetFileName() const override;
  void Open() override;
  void Close() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8963
  uint32_t GetUnitSize() override;
  uint32_t GetBufferSize() override;
  int64_t GetDataOffset() override { return kBlobDataOffset; }
  int64_t GetUnitCount() override;
  uint32_t GetChangeCounter() override;
  int32_t GetMaxBufferCount() override;
  // Half the cache, as for records: the cache bounds every read-ahead run by
  // this count, and a BLOB walk states the blocks it still needs.
  int32_t GetReadAheadCount() override;
  int32_t GetListGrowth() override { return 32; }
  int32_t ReadAhead(TDataCursor* cursor, int direction) override;
  void CheckCanGrow() override;  // 9479
  void IncrementUnitCount() override;
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void TouchHeader() override;
  void EmptyFile() override;
  void CheckHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool verify) override;
  bool HeaderChanged() override;

  TBlobFileImage& Image() { return image_; }
  const TBlobFileImage& Image() const { return image_; }

 private:
  // The block size B from the data file header.
  uint32_t BlockSize() const;
  void ReadHeaderImage(std::span<uint8_t, kTableHeaderSize> image);

  TDataTable& table_;
  TBlobFileImage image_;
};

// ---- Creating a table --------------------------------------------------------

// What a new table is made of. The field descriptors carry their numbers,
// physical sizes and record offsets already (the creation checks that
// compute them are the cursor's).
struct TTableDefinition {
  std::span<const TFieldDescriptor> Fields{};
  const TIndexDescriptor* PrimaryIndex = nullptr;  // null: the default RecordID index
  std::span<const TIndexDescriptor> SecondaryIndexes{};
  const TIndexDescriptor* TextIndex = nullptr;  // null: an empty "Sys Text"
  LocaleID Locale = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint32_t LastAutoInc = 0;
  uint32_t BlobBlockSize = 512;
  uint32_t IndexPageSize = 4096;
  std::string_view Description{};
  bool Encrypted = false;
  std::string_view Password{};  // an encrypted table's password; never stored in the clear
  // Every file is made new (never replacing one) with mode 0600 and keeps
  // that mode: a statement's result table in a private folder.
  bool PrivateFiles = false;
};

// ---- The shared open table ------------------------------------------------------

// Owned by its directory, which sets the name and the exclusive, read-only
// and temporary flags before the first open. The open count counts cursors
// (and other users) that opened the table; the reference count is the
// directory's count of uses.
class TDataTable final : public TBufferedFileOwner {
 public:
  // Closed, with the three files closed and the password empty.
  explicit TDataTable(TDataDirectory* directory);
  // Closes (dropping a temporary table's files, without counting) whatever
  // holds it; errors are swallowed.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Identity
  TDataDirectory* Directory() const { return directory_; }
  TDataSession* GetSession() const;
  TDataEngine& Engine() const;
  // The display name when set, else the table name: the name in messages.
  std::string GetTableName() const;
  std::string GetDatabaseName() const;
  const std::string& TableName() const { return table_name_; }
  // The file name without folder and extension (at most 255 characters).
  void SetTableName(std::string_view name);
  std::string DisplayName;  // when not empty, messages name the table by it

  // ---- Counts
  uint16_t OpenCount() const { return open_count_; }
  void IncrementOpenCount() { ++open_count_; }
  void DecrementOpenCount() {
    if (open_count_ > 0) --open_count_;
  }
  uint16_t RefCount() const { return ref_count_; }
  void AddRef() { ++ref_count_; }
  void Release() {
    if (ref_count_ > 0) --ref_count_;
  }

  // ---- State. Exclusive, ReadOnly and Temporary are set by the directory
  // while the table is closed; ReadOnly is also the result of an open.
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;  // temporary extensions and the temporary file attribute
  bool IsOpen() const { return open_; }
  bool AttributeReadOnly() const { return attribute_read_only_; }
  bool IndexRecreated() const { return index_recreated_; }
  TDataTableLocks* Slot() const { return slot_; }
  bool HasBlobFields() const;

  TDataFile& DataFile() { return *data_file_; }
  TIndexFile& IndexFile() { return *index_file_; }
  TBlobFile& BlobFile() { return *blob_file_; }

  // ---- Files
  // Names the three files: folder of the directory + table name + the
  // extension (the temporary ones for a temporary table), with the table's
  // flags; the temporary attribute only when asked.
  void SetFileNames(bool with_temporary_attribute);
  // Counts the open (unless told not to) and opens the files of a table not
  // yet open: a missing (11010) or unreadable (9217) index file is replaced
  // by an empty one (IndexRecreated). Reads the headers under the table read
  // lock and checks them when asked. A failure closes again and passes on.
  void Open(bool do_not_count, bool verify_headers);
  // Uncounts (unless told not to) and closes when nothing holds the table:
  // it stays open while in a transaction or with cursors, and, unless forced
  // or exclusive, while the directory keeps its tables open. Closing writes
  // an exclusive table's caches (or drops them: a temporary table closed with
  // drop_temporary) and gives back every lock. A failed write leaves the
  // table open with its caches.
  void Close(bool drop_temporary, bool do_not_count, bool force = false);
  // Creates the three files and leaves the table open (count + 1) and
  // exclusive. With create_new the data file must not exist yet: it is
  // created new (never replacing, never through a symbolic link), and a
  // taken name raises 11013; otherwise existing files are replaced. An
  // encrypted table takes its password from the session (10498 when none).
  // Any failure closes what was created and passes on. With PrivateFiles
  // every file is created new and a failure deletes the files it made.
  void CreateFiles(const TTableDefinition& definition, bool create_new);
  // Deletes the data and index files, and the BLOB file when it exists. The
  // table is closed.
  void DeleteFiles();
  // Gives each existing file of the (closed) table the name target folder +
  // new name (its file part) + the file's own extension, or the backup
  // extension when to_backup (an older backup file of that name is deleted
  // first). A failure renames the files already moved back.
  void RenameFiles(TDataDirectory* target, std::string_view new_name, bool to_backup);
  // Requires: this table and `temp` (a complete table of the same directory,
  // the rewrite of this one) are closed. Makes temp's files this table's; the
  // old files become the backup files (keep_backup) or go. Before the first
  // change a marker beside the table names the new files and is synced, and
  // every Open first finishes a replacement whose marker it finds: after a
  // crash at any point the table opens either as it was or as rewritten.
  // While a TTableReplaceBatch lives on this thread, a table of a folder on
  // disk is only noted: the batch makes the replacements durable together.
  void ReplaceFilesWith(std::string_view temp, bool keep_backup);
  // As ReplaceFilesWith for the upgrade of a table of an older version: the
  // old files become the upgrade's files (".dup", ".iup", ".bup"), kept.
  // Never batched.
  void ReplaceUpgradedFiles(std::string_view temp);
  // Finishes an interrupted replacement when its marker exists; a marker
  // that is not whole was cut before any file changed and just goes, with
  // the scratch files it names that nobody holds open.
  void FinishInterruptedReplace();
  // Before the scratch table `temp` of a rewrite or change of this table is
  // made: a marker naming it, unfinished, so that a crash before the
  // replacement counts leaves the next open to remove the scratch files.
  // A scratch table made in another folder (`work_folder`, an engine path
  // with its trailing delimiter) is removed there too; its files must be
  // beside this table before ReplaceFilesWith.
  void MarkScratchTable(std::string_view temp, std::string_view work_folder = {});
  // Requires: the table is closed and nobody else uses it. When the index
  // file's header cannot be read, makes the index file anew with the index
  // definitions its descriptor area still holds (or, where they do not pass
  // the header check, the default primary index alone), every index empty
  // for a repair to fill. False (and nothing changed) when the index header
  // reads well.
  bool SalvageIndexFile();
  // Cuts every open file after its header and drops the caches.
  void EmptyTable();
  // EmptyTable that a crash cannot leave half done: `temp` names an empty
  // table of the same definition, closed; a synced replace marker naming it
  // is written first, so that until the cut files are on the disk the next
  // open empties the table by moving it in. `refill` (when given) writes
  // what the emptied files hold besides their headers, within that cover.
  // `temp` is gone afterwards.
  void EmptyTableBehindMarker(std::string_view temp, const std::function<void()>& refill = nullptr);
  void EmptyIndexFile();
  // An in-place change that a crash cannot leave half done: copies of the
  // index file, and with `with_data` of the data and BLOB files, go under
  // the scratch table name `temp`, synced, behind a synced replace marker
  // that names them, so that the next open of a table whose change was cut
  // short moves them back in.
  struct TChangeCopies {
    std::string temp;
    std::array<bool, 3> copied{};  // data, index, BLOB
  };
  TChangeCopies BeginUndoableChange(std::string_view temp, bool with_data);
  // The change, written, reaches the disk; then the copies and the marker
  // go, the index copy becoming the index backup file when asked.
  void EndUndoableChange(const TChangeCopies& copies, bool keep_index_backup);
  // Writes the copies back over the files and rereads the headers, then
  // ends as above without a backup.
  void UndoChange(const TChangeCopies& copies);
  // Writes everything and copies the index file to the directory's folder +
  // table name + the index backup extension.
  void BackupIndexFile(TDataDirectory* directory);
  // Unless keep_current, replaces the index file's contents by that copy;
  // then deletes the copy (delete_backup) or moves it into the table's own
  // folder when it lies elsewhere.
  void RestoreIndexFile(TDataDirectory* directory, bool keep_current, bool delete_backup);
  void ReadHeaders();
  // Data, index (unless re-created) and BLOB (when present) checks; 8961.
  void CheckHeaders();

  // ---- Header and unit access (each forwards to one file)
  int32_t GetRecordCount() const;
  void SetRecordCount(int32_t count);
  void IncrementRecordCount();
  void DecrementRecordCount();
  int GetFieldCount() const;
  int GetBlobFieldCount() const;
  int GetRecordSize() const;
  uint32_t GetBlobBlockSize() const;
  uint32_t GetIndexPageSize() const;
  LocaleID GetLocaleID() const;
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  std::string GetDescription() const;
  TDateTime GetLastUpdate() const;
  bool IsEncrypted() const;
  // The text of the table's password; empty when none.
  const std::string& GetPasswordText() const { return password_.Password(); }

  // n: 1..F; -1 RecordID, -2 RecordHash; null for any other number.
  const TFieldDescriptor* GetFieldDescriptor(int number) const;
  void SetFieldDescriptor(int number, const TFieldDescriptor& desc);
  TFieldDescriptor* FindFieldDescriptor(int number);
  const TFieldDescriptor* FindFieldByName(std::string_view name) const;
  int GetFieldNumber(std::string_view name) const;

  int GetIndexCount() const;
  void SetIndexCount(int count);
  const TIndexDescriptor& GetIndexDescriptor(int slot) const;
  void SetIndexDescriptor(int slot, const TIndexDescriptor& desc);
  void SetTextIndexDescriptor(const TIndexDescriptor& desc);
  // The slot (0..count, 31) of the index with that name, ignoring case; -1.
  int FindIndexByName(std::string_view name) const;
  void AddPrimaryIndexDescriptor(const TIndexDescriptor& desc);
  void AddSecondaryIndexDescriptor(const TIndexDescriptor& desc);
  // Slot 0 holds the default RecordID index (or nothing).
  bool HasNoPrimaryIndex() const;

  uint32_t GetRootPageNumber(int slot) const;
  void SetRootPageNumber(int slot, uint32_t page);
  uint32_t GetDataRootPageNumber(int slot) const;
  void SetDataRootPageNumber(int slot, uint32_t page);
  uint32_t GetFreePageHead() const;
  void SetFreePageHead(uint32_t page);
  // Through the index cache, never reading ahead; false (no page) when the
  // table changed before the disk was read. Release with ReleaseIndexPage.
  bool GetIndexPage(TDataCursor* cursor, uint8_t kind, uint32_t page_number, TPage*& page);
  void ReleaseIndexPage(TPage* page);
  // A stand-alone page or record buffer outside the caches (cleared).
  std::unique_ptr<TPage> NewIndexPage(uint8_t kind);
  std::unique_ptr<TRecord> NewRecordBuffer();

  uint32_t GetLastRecordID() const;
  void SetLastRecordID(uint32_t id);
  uint32_t NextRecordID();
  uint32_t GetLastAutoInc() const;
  void SetLastAutoInc(uint32_t value);
  uint32_t NextBlobCounter();
  int32_t GetFreeRecordHead() const;
  void SetFreeRecordHead(int32_t record);
  bool GetRecordBuffer(TDataCursor* cursor, int32_t record, bool read_ahead, int direction,
                       TRecord*& buffer);
  void ReleaseRecordBuffer(TRecord* buffer);

  int32_t GetFreeBlobBlockHead() const;
  void SetFreeBlobBlockHead(int32_t block);
  bool GetBlobBlock(TDataCursor* cursor, int32_t block, bool read_ahead, int direction,
                    TBlock*& buffer);
  void ReleaseBlobBlock(TBlock* buffer);

  uint32_t GetDataChangeCounter();
  uint32_t GetIndexChangeCounter();
  uint32_t GetBlobChangeCounter();  // 0 without BLOB fields
  int64_t GetDataUnitCount();
  int64_t GetIndexUnitCount();
  int64_t GetBlobUnitCount();  // 0 without BLOB fields
  int64_t GetDataFileSize();
  int64_t GetIndexFileSize();
  int64_t GetBlobFileSize();  // 0 without BLOB fields
  // The 512-byte header images as held (the BLOB header only with BLOB
  // fields: false without).
  void CopyDataHeader(std::span<uint8_t, kTableHeaderSize> out) const;
  void CopyIndexHeader(std::span<uint8_t, kTableHeaderSize> out) const;
  bool CopyBlobHeader(std::span<uint8_t, kTableHeaderSize> out) const;

  // ---- Locks, change detection, writing, transactions and passwords
  // (table_transaction.cpp). "changed" results tell the cursor that the
  // caches were dropped because another process changed the table.

  // Table read lock (when not held) and then the change check.
  bool ReadLockAndRefresh();
  // Whether the data header on disk carries another change counter than the
  // one held, seen through the file's mapped head without a system call, or
  // the journal holds a write-out a killed writer left pending: another
  // process wrote the table, and ReadLockAndRefresh is owed before cached
  // bytes are served. False while this table holds a lock (no other writer
  // gets in), while its own header change is not yet written, or where the
  // file system maps no head.
  bool OtherWriterSeen();
  // Whether the write-ahead journal may hold a write-out a killed writer
  // left pending (TRedoWatch): a look that costs one read.
  bool RedoMayBePending();
  // Releases the table read lock (not while LOCKTABLE is held).
  void ReadUnlock();
  // Table write lock, with the transaction byte outside a transaction.
  bool WriteLockAndRefresh();
  void WriteUnlock();
  // Re-reads the data header; when its change counter moved, drops every
  // cache and re-reads the index and BLOB headers (after putting back a
  // write-out that a crashed process left half done). A write-out a writer
  // killed past its commit point left pending is made and the caches
  // dropped whether the counter moved or not.
  bool DetectChanges();
  // Whether write-outs go through a rollback journal (a table on disk, not
  // a temporary or scratch table), and its name. On by default; the switch
  // lets a bench measure what the journal costs.
  static void SetCommitJournal(bool on);
  bool UsesCommitJournal() const;
  // Kept while the table is open: the files it lies beside keep their names.
  const std::string& CommitJournalPath() const;

  // 10258: record 0, a record this table object holds, or the byte stays
  // locked after the session's retries. Nothing while LOCKTABLE is held or
  // kept. Inside a transaction that holds the transaction byte, a record
  // that exists only in this table's caches (appended in the transaction, or
  // the one an append is about to make: `appending`) is locked in memory
  // only: no other process can name it, and its byte is taken when the
  // transaction commits, before the record reaches the disk.
  bool LockRecord(int32_t record, bool appending = false);
  // 10242 when not held. Inside a transaction the byte stays locked until
  // the transaction ends.
  void UnlockRecord(int32_t record);
  bool IsRecordLocked(int32_t record) const { return record_locks_.GetBit(record); }
  bool IsRecordLockKept(int32_t record) const { return kept_record_locks_.GetBit(record); }
  // Requires a transaction holding the table's transaction byte. Takes the
  // bytes of records first..last (first < last) with one lock call, kept
  // until the transaction ends, for a caller that goes on to lock each of
  // them in turn; false, nothing taken, when one is locked here already or
  // the system refuses the run (the caller's own locks then decide).
  bool LockRecordRunAhead(int32_t first, int32_t last);
  // Whether the lock is so far held in memory only.
  bool IsRecordLockDeferred(int32_t record) const { return deferred_record_locks_.GetBit(record); }
  // Which cursor took a held record lock: the table keeps its locks for all
  // its cursors, and a cursor that goes gives back its own. The note goes
  // when the lock does, however it goes (the cursor's unlock, a transaction's
  // end, the table's close), so no later cursor inherits it.
  void NoteRecordLockOwner(int32_t record, const TDataCursor* cursor);
  // The held record locks the cursor took, its notes dropped.
  std::vector<int32_t> TakeRecordLocksOf(const TDataCursor* cursor);
  // Every record of the kept bitmap (transaction_only) or of the held one,
  // then LOCKTABLE when kept (transaction_only) or held.
  void UnlockAllRecords(bool transaction_only);
  // LOCKTABLE: 10241 while it or a record lock is held or kept, or after the
  // retries; UnlockTable 10242 when not held.
  bool LockTable();
  void UnlockTable();
  bool TableLocked() const { return table_locked_; }
  bool TableLockKept() const { return table_lock_kept_; }
  // Semaphores 1..1,024: false outside the range or when not obtained.
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);
  void UnlockAllSemaphores();
  bool IsSemaphoreLocked(int32_t semaphore) const { return semaphores_.GetBit(semaphore); }

  // Writes the caches and headers (nothing for a read-only table); inside a
  // transaction only touches the headers asked for. Outside one the write is
  // all or nothing against a crash (commit_journal.h); a failed write leaves
  // its unwritten units dirty, to be written again or rolled back.
  void FlushBuffers(bool trim, bool write_data_header, bool flush_to_disk, bool write_blob_header,
                    bool write_index_header);
  void TouchHeaders(bool data, bool index, bool blob);
  // A BLOB chain that a write replaced or dropped. It is freed by the next
  // flush outside a transaction (so at commit inside one), after the records
  // that no longer name it are written: a crash between the writes leaves
  // unused blocks, never a record naming freed ones. A rollback forgets it.
  void DeferBlobChainFree(uint32_t first_block, uint32_t blob_id);
  size_t DeferredBlobFreeCount() const { return deferred_blob_frees_.size(); }
  // Forgets the frees deferred after the first `count` (a write undone).
  void DropDeferredBlobFrees(size_t count);
  // Frees every cached unit without writing.
  void DropBuffers(bool trim, bool reread_headers, bool reload_index_descriptors);
  void FlushOSBuffers();

  void BeginTransaction();
  // Throws every change of the transaction away and ends it.
  void RollbackTransaction();
  // Counts rollbacks: a rollback puts the headers back as they were, so the
  // change counters alone would not tell a cursor that its own rolled-back
  // writes are gone.
  uint32_t RollbackCount() const { return rollbacks_; }
  // Writes the transaction's changes; with end the transaction ends, else it
  // goes on. A failed commit write lock leaves the transaction open.
  void CommitTransaction(bool flush_to_disk, bool end);
  // CommitTransaction in steps, for a directory that commits several tables
  // as one (group_journal.h). PrepareCommit takes the table's write lock and
  // writes its journal, no byte in place, the group `group_name` recorded
  // in it with its first write when given; JoinCommitGroup records the group
  // in the journal; WriteCommit writes in place; after the group's commit
  // point FinishCommit removes the journal and ends as CommitTransaction
  // does. Should a step fail before the commit point, AbandonCommit leaves
  // the transaction open with its changes, as a failed CommitTransaction
  // does; `drop_journal` (nothing of the group written in place) removes the
  // journal, else it stays for the retry or the rollback.
  // `redo`: the write-out goes through the write-ahead journal, as every
  // table of the group can (CanCommitThroughRedo).
  void PrepareCommit(bool flush_to_disk, bool end, std::string_view group_name = {},
                     bool redo = false);
  // Whether a durable commit of this table can go through the write-ahead
  // journal: its units all in the caches, no maintenance change under way.
  bool CanCommitThroughRedo(bool flush_to_disk) const;
  // Whether the transaction may have changed a byte of the table's files (a
  // table it only read has nothing to commit and needs no journal).
  bool MayHaveChanges() const;
  // Whether this process keeps the table's write-ahead journal file open:
  // its name then stays.
  bool KeepsRedoJournal() const;
  bool HasCommitJournal() const { return journal_ != nullptr; }
  // After PrepareCommit: whether the write-out waits in the write-ahead
  // journal's way (redo_journal.h), to be committed by a group commit file.
  bool PreparedThroughRedo() const;
  // Its records into the journal, synced, naming the group's `number`.
  void WriteRedoCommit(TGroupCommitFile& group, uint64_t number);
  bool CommitWrittenInPlace() const;
  void JoinCommitGroup(std::string_view group_name);
  void WriteCommit();
  // `give_back` (a group's commit): the table's write lock and transaction
  // byte, when this step ends them, are listed there for the directory to
  // give back together after every table's finish, not given back here.
  struct TLocksToGiveBack {
    std::vector<TDataTableLocks*> write, trans;
  };
  void FinishCommit(TLocksToGiveBack* give_back = nullptr);
  void AbandonCommit(bool drop_journal) noexcept;

  // 10498 when no session password matches and the password event supplies
  // none.
  void CheckPassword(const uint8_t* check_value);
  // The check value of a new encrypted table with that password (the
  // password's digest enciphered with its own key); the table takes the
  // password over.
  std::array<uint8_t, 16> MakePasswordCheckValue(std::string_view password_text);
  void EncryptBuffer(uint8_t* bytes, size_t length);
  void DecryptBuffer(uint8_t* bytes, size_t length);
  // The cipher the files use; null for a table that is not encrypted.
  TTableCipher* Cipher();

  // Waits between lock attempts, in milliseconds; replaced by tests.
  std::function<void(uint32_t milliseconds)> Sleep;

  // ---- TBufferedFileOwner
  bool InTransaction() const override { return in_transaction_; }
  bool HasWritten() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool StrictChangeDetection() const override;
  // The session's setting, or always while a change behind a replace marker
  // is under way: its journal must be on the disk before any byte in place
  // and its end before the marker goes.
  bool ForceBufferFlush() const override;
  bool CheckForChangesOnMiss(TDataCursor* cursor) override;
  bool WritesOnlyAtWriteOut() const override { return UsesCommitJournal(); }

 private:
  // One file of a PrivateFiles create, listed in `created` once it exists.
  void CreatePrivateFile(TEngineFile& file, std::vector<TEngineFile*>& created);
  friend class TDataFile;
  friend class TIndexFile;
  friend class TBlobFile;

  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // Closes whatever is open, whatever holds the table.
  void CloseNow(bool drop_temporary);
  // The local body's steps (TTableAccess): the public namesakes do the
  // table's own bookkeeping and then call the body.
  friend class TLocalTableAccess;
  friend class TRemoteTableAccess;
  void LocalOpen(bool verify_headers);
  void LocalCloseNow(bool drop_temporary);
  void LocalCreateFiles(const TTableDefinition& definition, bool create_new);
  void LocalDeleteFiles();
  void LocalRenameFiles(TDataDirectory* target, std::string_view new_name, bool to_backup);
  void LocalReplaceFilesWith(std::string_view temp, bool keep_backup);
  void LocalReplaceUpgradedFiles(std::string_view temp);
  void LocalFinishInterruptedReplace();
  void LocalMarkScratchTable(std::string_view temp, std::string_view work_folder);
  bool LocalSalvageIndexFile();
  void LocalBeginTransaction();
  void LocalCommitWrites(bool flush_to_disk, bool end);
  void CloseFiles();
  void RecreateIndexFile();
  void CopyFileContents(TEngineFile& from, TEngineFile& to);
  // FlushBuffers' writing outside a transaction, in the order that keeps a
  // kill harmless without a journal (scratch tables).
  void WriteOut(bool trim, bool write_data_header, bool to_disk, bool write_blob_header,
                bool write_index_header);
  // Puts back a write-out that a crashed process left, when its journal lies
  // beside the table. At open (before anything reads the files): with the
  // files opened raw. Else on the open files, after which the caches are
  // dropped; true when a journal was found. Both run under the table's write
  // lock, taken for the while when not held.
  void RecoverCommitAtOpen();
  bool RecoverCommit();
  // Makes what the write-ahead journal holds (in full when `all`, else a
  // pending write-out) through handles of its own that may write, under the
  // table's write lock; refused (access denied) when the files may not be
  // written here. Whether a byte was written in place.
  bool RecoverThroughOwnHandles(bool all);
  // Puts back what a failed write-out wrote, from its journal.
  void RollBackWriteOut() noexcept;
  // FlushBuffers through the write-ahead journal.
  void FlushThroughRedo(bool trim, bool write_data_header, bool write_blob_header,
                        bool write_index_header, const std::array<TEngineFile*, 3>& files);
  std::string FilePath(TDataDirectory* directory, std::string_view name,
                       std::string_view extension) const;
  // The steps of a replacement: the marker written (not synced), and the
  // moves it names done (false: no marker), each with or without the syncs
  // that order them.
  // keep_live: the live file of that kind stays as it is.
  // upgrade: the old files are kept as ReplaceUpgradedFiles keeps them.
  void WriteReplaceMarker(std::string_view temp, bool keep_backup, bool sync,
                          std::array<bool, 3> keep_live = {}, bool upgrade = false);
  void SyncLiveFiles();
  // The commit journal beside the table, when there is one: its end (the
  // commit point) reaches the disk, so that no power cut brings it back hot
  // over a change already on the disk.
  void SyncCommitJournalFile();
  std::array<TBufferedFile*, 3> TableFiles();
  void DeleteChangeCopies(const TChangeCopies& copies);
  bool MoveReplacedFiles(bool sync_folder);
  void DeleteReplaceMarker(bool sync_folder);
  // Makes a whole marker unfinished again, synced: its copies no longer count.
  void UnfinishReplaceMarker(std::string_view temp);
  friend class TTableReplaceBatch;
  bool DirectoryKeepsTablesOpen() const;
  bool DirectoryTransactionRestricted() const;
  void FreeDeferredBlobChains();
  // One attempt and the session's retries with its waits.
  template <typename Attempt>
  bool TryWithRetries(Attempt attempt);
  // Whether a lock of the record can wait in memory (see LockRecord).
  bool CanDeferRecordLock(int32_t record, bool appending);
  // Takes the bytes of the deferred locks, of the kept ones too when asked
  // (else those are dropped); 10258 when one cannot be had.
  void TakeDeferredRecordLocks(bool with_kept);

  TDataDirectory* directory_;
  std::unique_ptr<TTableAccess> access_;  // the local or remote body, from the directory's
  uint16_t open_count_ = 0;
  uint16_t ref_count_ = 0;
  std::string table_name_;
  bool open_ = false;
  bool attribute_read_only_ = false;  // one of the files carries the read-only attribute
  TDataTableLocks* slot_ = nullptr;   // none when exclusive, attribute-read-only or remote
  TRecordsBitmap record_locks_;       // records locked through this object
  TRecordsBitmap kept_record_locks_;  // unlocked in a transaction, held until it ends
  // Of the two above: records whose byte is not taken yet (see LockRecord).
  TRecordsBitmap deferred_record_locks_;
  // Of record_locks_: the cursor that took each (NoteRecordLockOwner).
  std::map<int32_t, const TDataCursor*> record_lock_owners_;
  // Drops the notes of locks no longer held.
  void ForgetFreedLockOwners();
  int32_t unshared_records_from_ = 0;  // in a transaction: first record not on disk; 0 unknown
  bool table_locked_ = false;          // LOCKTABLE held
  bool table_lock_kept_ = false;       // LOCKTABLE released in a transaction, held until it ends
  TRecordsBitmap semaphores_;
  std::unique_ptr<TDataFile> data_file_;
  std::unique_ptr<TIndexFile> index_file_;
  std::unique_ptr<TBlobFile> blob_file_;
  bool index_recreated_ = false;
  bool in_transaction_ = false;
  uint32_t rollbacks_ = 0;
  bool written_ = false;  // a file was written since the table was opened
  struct TDeferredBlobFree {
    uint32_t first_block;
    uint32_t blob_id;
  };
  std::vector<TDeferredBlobFree> deferred_blob_frees_;
  bool header_led_ = false;  // this write-out wrote the data header first
  // The journal of the last write-out, its file kept open for the next;
  // while Active(), one that failed part way, kept until it is made again
  // (the next flush) or rolled back.
  std::unique_ptr<TCommitJournal> journal_;
  // The write-ahead journal of durable write-outs (redo_journal.h); while
  // Active(), a commit of a transaction that failed before its commit point,
  // its writes kept back until it is made again or rolled back.
  std::unique_ptr<TRedoJournal> redo_;
  // Looks for a write-out left pending at every lock (DetectChanges).
  std::unique_ptr<TRedoWatch> redo_watch_;
  bool redo_keep_ = false;  // a failed commit keeps its writes (a transaction's)
  // The step of a commit made in steps: FlushBuffers stops after the
  // journal (kPrepare) or before removing it (kWrite).
  enum class TCommitStep : uint8_t { kWhole, kPrepare, kWrite };
  TCommitStep commit_step_ = TCommitStep::kWhole;
  bool step_flush_ = false;       // of the commit made in steps
  bool step_end_ = false;         // and whether it ends the transaction
  bool step_restricted_ = false;  // and whether it holds the table write lock
  std::string step_group_;        // and the group its journal records ahead
  bool step_redo_ = false;        // and whether it goes through the write-ahead journal
  // Whether the table is a maintenance scratch copy (no journal): -1 not
  // asked since it opened.
  mutable int8_t scratch_table_ = -1;
  mutable std::string journal_path_;  // CommitJournalPath's, empty: not found yet
  bool synced_change_ = false;        // a change behind a replace marker is under way
  TDataPassword password_;
  TTablePasswordCipher cipher_;
};

// Asked for every buffer the files make (an append makes one a record).
inline bool TDataTable::IsEncrypted() const {
  return data_file_->Image().Header().Encrypted != 0;
}

inline TTableCipher* TDataTable::Cipher() {
  return IsEncrypted() ? &cipher_ : nullptr;
}

// Replacements of many tables made durable together, for a job that rewrites
// a folder's tables one after another (pack): while one lives on this
// thread, ReplaceFilesWith of a table on disk only notes the rewrite, and
// Commit makes them all count with a handful of syncs in place of six per
// table: the new files, then every marker, then the moves, then the markers'
// removal, each step synced for all tables at once. A crash at any point
// leaves each table as it was or as rewritten, as ReplaceFilesWith does.
//
// Requires: the directories of the noted tables stay open, and none of those
// tables is opened, until Commit; one batch per thread at a time. Threads:
// the creating thread only.
class TTableReplaceBatch {
 public:
  TTableReplaceBatch();
  // Commits what is still noted; a failure then is swallowed (the tables
  // whose moves it did not reach stay as they were, or are finished by
  // their next Open).
  ~TTableReplaceBatch();
  TTableReplaceBatch(const TTableReplaceBatch&) = delete;
  TTableReplaceBatch& operator=(const TTableReplaceBatch&) = delete;

  // Makes every noted replacement durable, in the order noted. Raises a
  // write error when a sync fails; nothing is noted afterwards either way.
  void Commit();
  // The batch of this thread, or null.
  static TTableReplaceBatch* Active();

 private:
  friend class TDataTable;
  struct TPending {
    TDataDirectory* directory;
    std::string table;  // the table's name in the directory
    std::string temp;   // the rewrite's name, without extension
    bool keep_backup;
  };
  std::vector<TPending> pending_;
};

}  // namespace kt7
