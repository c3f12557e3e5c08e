// The shared open table and its three files: opening, closing, creating,
// deleting and renaming a table's files, replacing a lost index file, and
// forwarding header and unit access to the files' header images and caches.
//
// Relies on: the buffered files and their caches (buffered_file.h), the
// header images of the three file formats, which check every count and size
// they decode before anything uses it, the folder's lock file for the table's
// slot, and the session for passwords and settings (through the directory).
// Must never: leave a table marked open with its files closed (or the
// reverse) after a failure, replace an existing table's files when asked for
// a new table, or size a transfer from a header value the image did not
// check.
#include "engine/storage/data_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/storage/commit_journal.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/redo_journal.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr int32_t kInitialLockBitmapSize = 8192;
constexpr size_t kMaxTableNameLength = 255;
// Index and BLOB file copies move in pieces of this size.
constexpr int32_t kCopyChunkSize = 65536;

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

template <typename Buffer>
Buffer* AsBuffer(TBuffer* buffer) {
  return static_cast<Buffer*>(buffer);
}

// The index and BLOB files of an encrypted table hold their header and
// descriptors enciphered; these read and write such bytes in the clear.
void ReadTableBytes(TEngineFile& file, TDataTable& table, int64_t offset,
                    std::span<uint8_t> bytes) {
  ReadFileImage(file, offset, bytes);
  if (table.IsEncrypted()) table.DecryptBuffer(bytes.data(), bytes.size());
}

// Enciphers bytes in place before writing them.
void WriteTableBytes(TEngineFile& file, TDataTable& table, int64_t offset,
                     std::span<uint8_t> bytes) {
  if (table.IsEncrypted()) table.EncryptBuffer(bytes.data(), bytes.size());
  WriteFileImage(file, offset, bytes);
}

// Writes the header of an index or BLOB file image when it changed (or
// always with force); whether it was written.
template <typename Image>
bool WriteHeaderOf(TEngineFile& file, TDataTable& table, Image& image, bool force) {
  if (!image.PrepareHeaderWrite(force)) return false;
  std::array<uint8_t, kTableHeaderSize> bytes;
  std::memcpy(bytes.data(), &image.Header(), bytes.size());
  WriteTableBytes(file, table, 0, bytes);
  image.HeaderWritten();
  table.MarkWritten();
  return true;
}

}  // namespace

// ---- TDataFile ------------------------------------------------------------------

TDataFile::TDataFile(TDataTable& table)
    : TBufferedFile(&table, {}, false, &table.Directory()->Registry()), table_(table) {}

std::string TDataFile::GetFileName() const {
  return table_.GetTableName();
}

void TDataFile::Open() {
  if (IsOpen()) return;
  TBufferedFile::Open();
  try {
    image_.Reset();
    ReadHeader();
    if (image_.Header().Encrypted != 0) table_.CheckPassword(image_.Header().PasswordCheck);
    ReadFieldDescriptors();
    ResetCache();
  } catch (...) {
    Close();
    throw;
  }
}

void TDataFile::Close() {
  TBufferedFile::Close();
  image_.Reset();
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  image_.InitNewFile(table_.Engine().EngineSignatureDigest());
}

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() {
  return std::unique_ptr<TBuffer>(new (*this) TRecord(*this, table_.Cipher()));
}

void TDataFile::RaiseBuffersCorrupt() {
  table_.RaiseTableError(MOVARI_FILECORRUPT);
}

uint32_t TDataFile::GetUnitSize() {
  return image_.Header().RecordSize;
}

uint32_t TDataFile::GetBufferSize() {
  return image_.Header().RecordSize;
}

int64_t TDataFile::GetDataOffset() {
  return image_.DataOffset();
}

int64_t TDataFile::GetUnitCount() {
  return static_cast<int64_t>(image_.Header().NextRecordNumber) - 1;
}

uint32_t TDataFile::GetChangeCounter() {
  return static_cast<uint32_t>(static_cast<int32_t>(image_.Header().ChangeCounter));
}

int32_t TDataFile::GetMaxBufferCount() {
  const TDataEngine& engine = table_.Engine();
  return MaxBufferCountFor(engine.MaxTableDataBufferSize, engine.MaxTableDataBufferCount,
                           GetBufferSize(), sizeof(TRecord));
}

int32_t TDataFile::GetReadAheadCount() {
  return std::max(CacheLimit() / 2, 1);
}

// How far a cursor reads ahead is the cursor's to say (the records it will
// visit next), up to the file's read-ahead count; without one, a record at a
// time.
int32_t TDataFile::ReadAhead(TDataCursor* cursor, int direction) {
  if (cursor == nullptr) return 1;
  return cursor->GetReadAheadCount(ReadAheadLimit(), direction);
}

// Asked at every append: the file's growth worked out from the header here
// as GrowthWithinFileSize works it out through the file's virtual sizes.
void TDataFile::CheckCanGrow() {
  const TDataEngine& engine = table_.Engine();
  const int64_t units = GetUnitCount();
  const int64_t end =
      image_.DataOffset() + (units + 1) * static_cast<int64_t>(image_.Header().RecordSize);
  if (units >= engine.RecordLockRange || end > engine.MaxFileSize)
    table_.RaiseTableError(MOVARI_TABLEFULL);
}

void TDataFile::IncrementUnitCount() {
  image_.Header().SetNextRecordNumber(image_.Header().NextRecordNumber + 1);
}

void TDataFile::ReadHeader() {
  std::array<uint8_t, kTableHeaderSize> image;
  ReadFileImage(*this, 0, image);
  image_.DecodeHeader(image, table_.Engine().EngineSignatureDigest(), GetFileName());
}

bool TDataFile::WriteHeader(bool force) {
  if (!image_.PrepareHeaderWrite(force, ClockNow())) return false;
  WriteFileImage(*this, 0, image_.Header().Bytes());
  image_.HeaderWritten();
  table_.MarkWritten();
  return true;
}

void TDataFile::TouchHeader() {
  image_.TouchHeader();
  table_.MarkWritten();
}

void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  image_.EmptyFile();
}

void TDataFile::CheckHeader() {
  const LocaleID locale = image_.Header().Locale;
  image_.CheckHeader(GetSize(), table_.Engine().IsValidLocaleID(locale), GetFileName());
}

// Repairing is the verify-and-repair unit's; here the check alone answers
// whether the header is sound.
bool TDataFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verify*/) {
  try {
    CheckHeader();
    return true;
  } catch (const EMOVARIEngineError&) {
    return false;
  }
}

bool TDataFile::HeaderChanged() {
  std::array<uint8_t, kTableHeaderSize> image;
  // Asked at every read step: a view of the head spares the system call.
  TBaseFile* file = FileObject();
  if (file == nullptr || !file->CopyHead(image.data(), image.size()))
    ReadFileImage(*this, 0, image);
  return image_.HeaderChanged(image, table_.Engine().EngineSignatureDigest(), GetFileName());
}

void TDataFile::ReadFieldDescriptors() {
  const size_t size = image_.DescriptorAreaSize();
  std::span<uint8_t> area(ReadArea(size), size);
  if (size > 0) {
    ReadFileImage(*this, static_cast<int64_t>(kTableHeaderSize), area);
    if (image_.Header().Encrypted != 0) table_.DecryptBuffer(area.data(), size);
  }
  image_.DecodeFieldDescriptors(area, GetFileName());
}

bool TDataFile::WriteFieldDescriptors() {
  if (!image_.DescriptorsChanged()) return false;
  const size_t size = image_.DescriptorAreaSize();
  std::span<uint8_t> area(WriteArea(size), size);
  image_.EncodeFieldDescriptors(area);
  if (size == 0) return false;
  if (image_.Header().Encrypted != 0) table_.EncryptBuffer(area.data(), size);
  WriteFileImage(*this, static_cast<int64_t>(kTableHeaderSize), area);
  if (table_.ForceBufferFlush()) Flush();
  table_.MarkWritten();
  return true;
}

bool TDataFile::LockRecord(int32_t record) {
  const TLockRange range = kt7::RecordLockRange(table_.Engine().DataLockTop, record);
  return LockRegion(true, range.length, range.offset);
}

bool TDataFile::UnlockRecord(int32_t record) {
  const TLockRange range = kt7::RecordLockRange(table_.Engine().DataLockTop, record);
  return LockRegion(false, range.length, range.offset);
}

// Record n's byte is top - n, so the run's bytes start at the last record's.
bool TDataFile::UnlockRecordRun(int32_t first, int32_t last) {
  const TLockRange range = kt7::RecordLockRange(table_.Engine().DataLockTop, last);
  return UnlockRegionRun(int64_t{last} - first + 1, range.offset);
}

bool TDataFile::LockRecordRun(int32_t first, int32_t last) {
  const TLockRange range = kt7::RecordLockRange(table_.Engine().DataLockTop, last);
  return LockRegionRun(int64_t{last} - first + 1, range.offset, 1);
}

bool TDataFile::LockTable() {
  const TDataEngine& engine = table_.Engine();
  const TLockRange range = TableLockRange(engine.DataLockTop, engine.RecordLockRange);
  return LockRegion(true, range.length, range.offset);
}

bool TDataFile::UnlockTable() {
  const TDataEngine& engine = table_.Engine();
  const TLockRange range = TableLockRange(engine.DataLockTop, engine.RecordLockRange);
  return LockRegion(false, range.length, range.offset);
}

bool TDataFile::LockSemaphore(int32_t semaphore) {
  const TDataEngine& engine = table_.Engine();
  const TLockRange range =
      SemaphoreLockRange(engine.DataLockTop, engine.RecordLockRange, semaphore);
  return LockRegion(true, range.length, range.offset);
}

bool TDataFile::UnlockSemaphore(int32_t semaphore) {
  const TDataEngine& engine = table_.Engine();
  const TLockRange range =
      SemaphoreLockRange(engine.DataLockTop, engine.RecordLockRange, semaphore);
  return LockRegion(false, range.length, range.offset);
}

// ---- TIndexFile -----------------------------------------------------------------

TIndexFile::TIndexFile(TDataTable& table)
    : TBufferedFile(&table, {}, false, &table.Directory()->Registry()), table_(table) {}

std::string TIndexFile::GetFileName() const {
  return table_.GetTableName();
}

uint32_t TIndexFile::PageSize() const {
  return table_.data_file_->Image().Header().IndexPageSize;
}

void TIndexFile::Open() {
  if (IsOpen()) return;
  TBufferedFile::Open();
  try {
    image_.Reset();
    ReadHeader();
    ReadIndexDescriptors();
    ResetCache();
  } catch (...) {
    Close();
    throw;
  }
}

void TIndexFile::Close() {
  TBufferedFile::Close();
  image_.Reset();
}

void TIndexFile::CreateFile() {
  TBufferedFile::CreateFile();
  image_.InitNewFile(table_.Engine().EngineSignatureDigest());
}

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() {
  return std::unique_ptr<TBuffer>(new (*this) TPage(
      *this,
      [this](uint8_t kind) {
        return kind < kIndexSlotCount ? TIndexPageParams::FromDescriptor(image_.GetIndexDesc(kind))
                                      : TIndexPageParams{};
      },
      table_.Cipher()));
}

void TIndexFile::RaiseBuffersCorrupt() {
  table_.RaiseTableError(MOVARI_INDEXCORRUPT);
}

uint32_t TIndexFile::GetUnitSize() {
  return PageSize();
}

uint32_t TIndexFile::GetBufferSize() {
  return PageSize() - kIndexPageHeaderSize;
}

int64_t TIndexFile::GetUnitCount() {
  return static_cast<int64_t>(image_.Header().NextPageNumber) - 1;
}

uint32_t TIndexFile::GetChangeCounter() {
  return static_cast<uint32_t>(static_cast<int32_t>(image_.Header().ChangeCounter));
}

int32_t TIndexFile::GetMaxBufferCount() {
  const TDataEngine& engine = table_.Engine();
  return MaxBufferCountFor(engine.MaxTableIndexBufferSize, engine.MaxTableIndexBufferCount,
                           GetBufferSize(), sizeof(TPage));
}

void TIndexFile::CheckCanGrow() {
  if (!GrowthWithinFileSize(table_.Engine().MaxFileSize)) table_.RaiseTableError(MOVARI_TABLEFULL);
}

bool TIndexFile::CanGrowBy(int64_t pages) {
  return GetDataOffset() + (GetUnitCount() + pages) * static_cast<int64_t>(GetUnitSize()) <=
         table_.Engine().MaxFileSize;
}

void TIndexFile::IncrementUnitCount() {
  TIndexFileHeader& header = image_.Header();
  header.NextPageNumber = header.NextPageNumber + 1;
  header.HeaderChanged = 1;
}

void TIndexFile::ReadHeaderImage(std::span<uint8_t, kTableHeaderSize> image) {
  ReadTableBytes(*this, table_, 0, image);
}

namespace {

// The page pointers of a slot no index uses mean nothing and are never
// followed; damage there must not make the table unusable, so they read as
// empty (and are written back so by the next header write).
void ClearUnusedSlotPointers(std::span<uint8_t, kTableHeaderSize> image) {
  const uint8_t count = image[offsetof(TIndexFileHeader, IndexCount)];
  if (count > kMaxSecondaryIndexes) return;
  for (int slot = count + 1; slot < kTextIndexSlot; ++slot) {
    const size_t at = static_cast<size_t>(slot) * 4;
    std::memset(image.data() + offsetof(TIndexFileHeader, RootPages) + at, 0, 4);
    std::memset(image.data() + offsetof(TIndexFileHeader, DataPages) + at, 0, 4);
  }
}

}  // namespace

void TIndexFile::ReadHeader() {
  std::array<uint8_t, kTableHeaderSize> image;
  ReadHeaderImage(image);
  ClearUnusedSlotPointers(image);
  image_.DecodeHeader(image, table_.Engine().EngineSignatureDigest(), PageSize(), GetFileName());
}

bool TIndexFile::WriteHeader(bool force) {
  return WriteHeaderOf(*this, table_, image_, force);
}

void TIndexFile::TouchHeader() {
  image_.TouchHeader();
  table_.MarkWritten();
}

void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  image_.EmptyFile();
}

void TIndexFile::CheckHeader() {
  image_.CheckHeader(table_.data_file_->Image().Fields(), PageSize(), GetFileName());
}

bool TIndexFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verify*/) {
  try {
    CheckHeader();
    return true;
  } catch (const EMOVARIEngineError&) {
    return false;
  }
}

bool TIndexFile::HeaderChanged() {
  std::array<uint8_t, kTableHeaderSize> image;
  ReadHeaderImage(image);
  ClearUnusedSlotPointers(image);
  return image_.HeaderChanged(image, table_.Engine().EngineSignatureDigest(), PageSize(),
                              GetFileName());
}

void TIndexFile::ReadIndexDescriptors() {
  std::span<uint8_t> area(ReadArea(kIndexDescriptorAreaSize), kIndexDescriptorAreaSize);
  ReadTableBytes(*this, table_, static_cast<int64_t>(kTableHeaderSize), area);
  image_.DecodeDescriptors(area, GetFileName());
}

bool TIndexFile::WriteIndexDescriptors(bool force) {
  if (!force && !image_.DescriptorsChanged()) return false;
  std::span<uint8_t> area(WriteArea(kIndexDescriptorAreaSize), kIndexDescriptorAreaSize);
  image_.EncodeDescriptors(area);
  WriteTableBytes(*this, table_, static_cast<int64_t>(kTableHeaderSize), area);
  if (table_.ForceBufferFlush()) Flush();
  table_.MarkWritten();
  return true;
}

// ---- TBlobFile ------------------------------------------------------------------

TBlobFile::TBlobFile(TDataTable& table)
    : TBufferedFile(&table, {}, false, &table.Directory()->Registry()), table_(table) {}

std::string TBlobFile::GetFileName() const {
  return table_.GetTableName();
}

uint32_t TBlobFile::BlockSize() const {
  return table_.data_file_->Image().Header().BlobBlockSize;
}

void TBlobFile::Open() {
  if (IsOpen()) return;
  TBufferedFile::Open();
  try {
    image_.Reset();
    ReadHeader();
    ResetCache();
  } catch (...) {
    Close();
    throw;
  }
}

void TBlobFile::Close() {
  TBufferedFile::Close();
  image_.Reset();
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  image_.InitNewFile(table_.Engine().EngineSignatureDigest());
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() {
  return std::make_unique<TBlock>(*this, table_.Cipher());
}

void TBlobFile::RaiseBuffersCorrupt() {
  table_.RaiseTableError(MOVARI_MEMOCORRUPT);
}

uint32_t TBlobFile::GetUnitSize() {
  return BlockSize();
}

uint32_t TBlobFile::GetBufferSize() {
  return BlockSize() - kBlobBlockHeaderSize;
}

int64_t TBlobFile::GetUnitCount() {
  return static_cast<int64_t>(image_.Header().NextBlockNumber) - 1;
}

uint32_t TBlobFile::GetChangeCounter() {
  return static_cast<uint32_t>(static_cast<int32_t>(image_.Header().ChangeCounter));
}

int32_t TBlobFile::GetMaxBufferCount() {
  const TDataEngine& engine = table_.Engine();
  return MaxBufferCountFor(engine.MaxTableBlobBufferSize, engine.MaxTableBlobBufferCount,
                           GetBufferSize(), sizeof(TBlock));
}

int32_t TBlobFile::GetReadAheadCount() {
  return std::max(CacheLimit() / 2, 1);
}

// The reading cursor states how many blocks it still needs, up to the
// file's read-ahead count; without one, a block at a time.
int32_t TBlobFile::ReadAhead(TDataCursor* cursor, int /*direction*/) {
  if (cursor == nullptr) return 1;
  return cursor->GetBlobReadAheadLimit(ReadAheadLimit());
}

void TBlobFile::CheckCanGrow() {
  if (!GrowthWithinFileSize(table_.Engine().MaxFileSize)) table_.RaiseTableError(MOVARI_TABLEFULL);
}

void TBlobFile::IncrementUnitCount() {
  TBlobFileHeader& header = image_.Header();
  header.NextBlockNumber = header.NextBlockNumber + 1;
  header.HeaderChanged = 1;
}

void TBlobFile::ReadHeaderImage(std::span<uint8_t, kTableHeaderSize> image) {
  ReadTableBytes(*this, table_, 0, image);
}

void TBlobFile::ReadHeader() {
  std::array<uint8_t, kTableHeaderSize> image;
  ReadHeaderImage(image);
  image_.DecodeHeader(image, table_.Engine().EngineSignatureDigest(), BlockSize(), GetFileName());
}

bool TBlobFile::WriteHeader(bool force) {
  return WriteHeaderOf(*this, table_, image_, force);
}

void TBlobFile::TouchHeader() {
  image_.TouchHeader();
  table_.MarkWritten();
}

void TBlobFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  image_.EmptyFile();
}

void TBlobFile::CheckHeader() {
  image_.CheckHeader(GetFileName());
}

bool TBlobFile::RepairHeader(TDataCursor* /*cursor*/, bool /*verify*/) {
  try {
    CheckHeader();
    return true;
  } catch (const EMOVARIEngineError&) {
    return false;
  }
}

bool TBlobFile::HeaderChanged() {
  std::array<uint8_t, kTableHeaderSize> image;
  ReadHeaderImage(image);
  return image_.HeaderChanged(image, table_.Engine().EngineSignatureDigest(), BlockSize(),
                              GetFileName());
}

// ---- TDataTable: life and identity ------------------------------------------------

TDataTable::TDataTable(TDataDirectory* directory)
    : Sleep(SleepMilliseconds),
      directory_(directory),
      access_(directory->Access().MakeTableAccess(*this)),
      data_file_(std::make_unique<TDataFile>(*this)),
      index_file_(std::make_unique<TIndexFile>(*this)),
      blob_file_(std::make_unique<TBlobFile>(*this)),
      password_(directory->Session()),
      cipher_(*this) {
  record_locks_.SetSize(kInitialLockBitmapSize);
  kept_record_locks_.SetSize(kInitialLockBitmapSize);
  deferred_record_locks_.SetSize(kInitialLockBitmapSize);
  semaphores_.SetSize(Engine().MaxSemaphores);
}

TDataTable::~TDataTable() {
  try {
    CloseNow(true);
  } catch (...) {
    // A table that could not write its caches still gives back its files.
    try {
      CloseFiles();
    } catch (...) {
    }
  }
}

TDataSession* TDataTable::GetSession() const {
  return directory_->Session();
}

TDataEngine& TDataTable::Engine() const {
  return *directory_->Session()->Engine();
}

std::string TDataTable::GetTableName() const {
  return DisplayName.empty() ? table_name_ : DisplayName;
}

std::string TDataTable::GetDatabaseName() const {
  return directory_->GetDatabaseName();
}

void TDataTable::SetTableName(std::string_view name) {
  table_name_ = std::string(name.substr(0, kMaxTableNameLength));
  journal_path_.clear();
}

bool TDataTable::HasBlobFields() const {
  return data_file_->Image().Header().BlobFieldCount > 0;
}

void TDataTable::RaiseTableError(uint16_t code) const {
  RaiseError(code, ErrorContext{.database_name = GetDatabaseName(), .table_name = GetTableName()});
}

// While this table holds the transaction byte no other process writes it, so
// the run's bytes are all a later lock of each record would take, and they are
// given back with the transaction's other kept locks. A record of the run that
// this object locked already keeps its own state: no run then.
bool TDataTable::LockRecordRunAhead(int32_t first, int32_t last) {
  if (first < 1 || last <= first || !in_transaction_ || table_locked_ || table_lock_kept_ ||
      slot_ == nullptr || (slot_->Flags() & kTransLockHeld) == 0 || !data_file_->IsOpen()) {
    return false;
  }
  for (int32_t record = first; record <= last; ++record) {
    if (record_locks_.GetBit(record) || kept_record_locks_.GetBit(record) ||
        deferred_record_locks_.GetBit(record)) {
      return false;
    }
  }
  if (!data_file_->LockRecordRun(first, last)) return false;
  if (kept_record_locks_.Size() < last) {
    kept_record_locks_.SetSize(std::max(
        last, std::min(kept_record_locks_.Size(), std::numeric_limits<int32_t>::max() / 2) * 2));
  }
  for (int32_t record = first; record <= last; ++record) kept_record_locks_.SetBit(record);
  return true;
}

void TDataTable::NoteRecordLockOwner(int32_t record, const TDataCursor* cursor) {
  if (record_locks_.GetBit(record)) record_lock_owners_[record] = cursor;
}

std::vector<int32_t> TDataTable::TakeRecordLocksOf(const TDataCursor* cursor) {
  ForgetFreedLockOwners();
  std::vector<int32_t> records;
  for (auto it = record_lock_owners_.begin(); it != record_lock_owners_.end();) {
    if (it->second == cursor) {
      records.push_back(it->first);
      it = record_lock_owners_.erase(it);
    } else {
      ++it;
    }
  }
  return records;
}

void TDataTable::ForgetFreedLockOwners() {
  std::erase_if(record_lock_owners_,
                [&](const auto& note) { return !record_locks_.GetBit(note.first); });
}

bool TDataTable::DirectoryKeepsTablesOpen() const {
  return directory_->KeepTablesOpen;
}

bool TDataTable::DirectoryTransactionRestricted() const {
  return directory_->TransactionRestricted();
}

bool TDataTable::StrictChangeDetection() const {
  return GetSession()->StrictChangeDetection();
}

// A temporary table (a query's result) goes with its last close and no
// other process reads it: the session's setting to force every write to the
// disk is about shared tables, and a sync here would buy nothing.
bool TDataTable::ForceBufferFlush() const {
  return synced_change_ || (!Temporary && GetSession()->ForceBufferFlush());
}

// A miss only looks for other writers on behalf of a cursor, which gives the
// read lock back at the end of its step.
bool TDataTable::CheckForChangesOnMiss(TDataCursor* cursor) {
  return cursor != nullptr && ReadLockAndRefresh();
}

// ---- Files ------------------------------------------------------------------------

std::string TDataTable::FilePath(TDataDirectory* directory, std::string_view name,
                                 std::string_view extension) const {
  std::string path = directory->Path();
  path += name;
  return ReplaceOrAppendFileExtension(path, Engine().TableDataExtension, extension);
}

void TDataTable::SetFileNames(bool with_temporary_attribute) {
  const TDataEngine& engine = Engine();
  const bool in_memory = directory_->IsInMemory();
  auto name = [&](TEngineFile& file, const std::string& extension,
                  const std::string& temporary_extension) {
    file.FileName = FilePath(directory_, table_name_, Temporary ? temporary_extension : extension);
    file.InMemory = in_memory;
    file.Exclusive = Exclusive;
    file.ReadOnly = ReadOnly;
    file.Temporary = Temporary && with_temporary_attribute;
  };
  name(*data_file_, engine.TableDataExtension, engine.TableDataTempExtension);
  name(*index_file_, engine.TableIndexExtension, engine.TableIndexTempExtension);
  name(*blob_file_, engine.TableBlobExtension, engine.TableBlobTempExtension);
}

void TDataTable::Open(bool do_not_count, bool verify_headers) {
  if (!do_not_count) IncrementOpenCount();
  if (open_) return;
  try {
    access_->Open(verify_headers);
  } catch (...) {
    if (!do_not_count) DecrementOpenCount();
    throw;
  }
}

void TDataTable::LocalOpen(bool verify_headers) {
  index_recreated_ = false;
  open_ = true;
  try {
    // A write-out a crash cut short is put back before anything reads the
    // files, and before an interrupted replace is finished.
    if (!Temporary) RecoverCommitAtOpen();
    if (!Temporary) FinishInterruptedReplace();
    SetFileNames(true);
    data_file_->Open();
    try {
      index_file_->Open();
    } catch (const EMOVARIEngineError& e) {
      if (e.ErrorCode != MOVARI_OSENOENT && e.ErrorCode != MOVARI_READERR) throw;
      index_recreated_ = true;
      RecreateIndexFile();
    }
    if (HasBlobFields()) blob_file_->Open();

    const bool blob = blob_file_->IsOpen();
    attribute_read_only_ = data_file_->AttributeReadOnly || index_file_->AttributeReadOnly ||
                           (blob && blob_file_->AttributeReadOnly);
    ReadOnly = data_file_->ReadOnly || index_file_->ReadOnly || (blob && blob_file_->ReadOnly) ||
               attribute_read_only_;

    slot_ = Exclusive || attribute_read_only_ ? nullptr
                                              : directory_->Locks()->GetTableSlot(table_name_);
    const bool locked = slot_ != nullptr && slot_->ReadLock();
    try {
      // A writer may have begun after RecoverCommitAtOpen looked and died
      // before this lock was had: its header, taken as the table's, would
      // carry the counter that the rollback moves away from and the next
      // change counts to again, so this process would see neither.
      if (!Temporary) RecoverCommit();
      ReadHeaders();
      if (verify_headers) CheckHeaders();
    } catch (...) {
      if (locked) {
        try {
          slot_->ReadUnlock();
        } catch (...) {
        }
      }
      throw;
    }
    if (locked) slot_->ReadUnlock();
  } catch (...) {
    CloseFiles();
    slot_ = nullptr;
    index_recreated_ = false;
    open_ = false;
    throw;
  }
}

// An empty index file in place of a lost or unreadable one: its header and
// descriptor area are written at once, so the file is whole before any
// cursor rebuilds the indexes.
void TDataTable::RecreateIndexFile() {
  TIndexFile& index = *index_file_;
  index.Close();
  const bool temporary = index.Temporary;
  // Created over an unreadable file, never as a new scratch file.
  index.Temporary = false;
  try {
    index.CreateFile();
    index.WriteHeader(true);
    index.WriteIndexDescriptors(true);
  } catch (...) {
    index.Close();
    index.Temporary = temporary;
    throw;
  }
  index.Close();
  index.Temporary = temporary;
  index.Exclusive = Exclusive;
  index.ReadOnly = ReadOnly;
  index.Open();
}

void TDataTable::Close(bool drop_temporary, bool do_not_count, bool force) {
  if (!open_) return;
  if (!do_not_count) DecrementOpenCount();
  if (in_transaction_ || open_count_ > 0) return;
  if (!force && !Exclusive && DirectoryKeepsTablesOpen()) return;
  CloseNow(drop_temporary);
}

void TDataTable::CloseNow(bool drop_temporary) {
  if (!open_) return;
  if (in_transaction_) {
    try {
      RollbackTransaction();
    } catch (...) {
    }
    in_transaction_ = false;
  }
  access_->CloseNow(drop_temporary);
  record_lock_owners_.clear();
}

void TDataTable::LocalCloseNow(bool drop_temporary) {
  if (Exclusive && !ReadOnly) {
    if (Temporary && drop_temporary)
      DropBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);
  }
  // Every lock goes; a refusal to give one back changes nothing more here.
  try {
    UnlockAllRecords(false);
  } catch (...) {
  }
  try {
    UnlockAllSemaphores();
  } catch (...) {
  }
  if (slot_ != nullptr) {
    try {
      slot_->ReadUnlock();
    } catch (...) {
    }
    try {
      slot_->WriteUnlock(true);
    } catch (...) {
    }
  }
  CloseFiles();
  slot_ = nullptr;
  index_recreated_ = false;
  written_ = false;
  deferred_blob_frees_.clear();
  open_ = false;
}

void TDataTable::CloseFiles() {
  // A write that failed part way and was never made again does not count.
  RollBackWriteOut();
  // The kept journal goes with the table (a hot one stays for recovery).
  journal_.reset();
  if (redo_) {
    // The last to keep it syncs the files and removes it.
    redo_->Close({data_file_->IsOpen() ? data_file_.get() : nullptr,
                  index_file_->IsOpen() ? index_file_.get() : nullptr,
                  blob_file_->IsOpen() ? blob_file_.get() : nullptr});
    redo_.reset();
  }
  redo_watch_.reset();
  scratch_table_ = -1;
  journal_path_.clear();
  index_file_->Close();
  blob_file_->Close();
  data_file_->Close();
}

void TDataTable::CreatePrivateFile(TEngineFile& file, std::vector<TEngineFile*>& created) {
  // Made as a new scratch file (never replacing a file, never through a
  // link), then kept with its private mode instead of being deleted on close.
  if (file.InMemory && file.Exists()) RaiseTableError(MOVARI_OSEACCES);
  file.Temporary = true;
  try {
    file.CreateFile();
  } catch (...) {
    file.Temporary = false;
    throw;
  }
  file.Temporary = false;
  created.push_back(&file);
  if (file.FileObject() != nullptr) file.FileObject()->KeepPrivate();
}

void TDataTable::CreateFiles(const TTableDefinition& definition, bool create_new) {
  // The page and block sizes size every unit of the new files.
  if (definition.IndexPageSize < kMinIndexPageSize || definition.IndexPageSize > kMaxIndexPageSize)
    RaiseTableError(MOVARI_INDEXLIMIT);
  const bool blobs =
      std::any_of(definition.Fields.begin(), definition.Fields.end(),
                  [](const TFieldDescriptor& f) { return f.DataType == kFieldBlob; });
  if (blobs && (definition.BlobBlockSize < kMinBlobBlockSize ||
                definition.BlobBlockSize > kMaxBlobBlockSize))
    RaiseTableError(MOVARI_BLOBLIMIT);
  IncrementOpenCount();
  open_ = true;
  access_->CreateFiles(definition, create_new);
}

void TDataTable::LocalCreateFiles(const TTableDefinition& definition, bool create_new) {
  index_recreated_ = false;
  written_ = false;
  std::vector<TEngineFile*> created;  // private files made so far
  try {
    SetFileNames(false);
    // Every file of the table is checked before the first is made, so that
    // a link among them leaves nothing half made (the creates themselves
    // never follow one either).
    if (!data_file_->InMemory)
      for (const TEngineFile* file : {static_cast<TEngineFile*>(data_file_.get()),
                                      static_cast<TEngineFile*>(index_file_.get()),
                                      static_cast<TEngineFile*>(blob_file_.get())})
        if (IsSymbolicLink(file->FileName)) RaiseTableError(MOVARI_OSEACCES);
    TDataFile& data = *data_file_;
    if (definition.PrivateFiles) {
      CreatePrivateFile(data, created);
    } else if (create_new) {
      // The scratch-file create never replaces a file and never follows a
      // link; the new file then lives on as an ordinary table file.
      if (data.InMemory && data.Exists()) RaiseTableError(MOVARI_OSEACCES);
      data.Temporary = true;
      try {
        data.CreateFile();
      } catch (...) {
        data.Temporary = false;
        throw;
      }
      data.Temporary = false;
      if (data.FileObject() != nullptr && !data.FileObject()->MakePermanent())
        RaiseTableError(MOVARI_OSUNKNOWN);
    } else {
      data.CreateFile();
    }

    const std::string name = GetTableName();
    TDataFileImage& image = data.Image();
    image.DefineFields(definition.Fields, name);
    std::array<uint8_t, 16> check{};
    if (definition.Encrypted) check = MakePasswordCheckValue(definition.Password);
    TTableProperties properties;
    properties.locale = definition.Locale;
    properties.user_major_version = definition.UserMajorVersion;
    properties.user_minor_version = definition.UserMinorVersion;
    properties.last_auto_inc = definition.LastAutoInc;
    properties.blob_block_size = definition.BlobBlockSize;
    properties.index_page_size = definition.IndexPageSize;
    properties.description = definition.Description;
    properties.password_check = definition.Encrypted ? check.data() : nullptr;
    properties.encrypted = definition.Encrypted;
    image.SetTableProperties(properties);
    data.WriteHeader(true);
    data.WriteFieldDescriptors();
    data.ResetCache();

    TIndexFile& index = *index_file_;
    if (definition.PrivateFiles) {
      CreatePrivateFile(index, created);
    } else {
      index.CreateFile();
    }
    TIndexFileImage& indexes = index.Image();
    indexes.AddPrimaryIndex(
        definition.PrimaryIndex != nullptr ? *definition.PrimaryIndex : MakeDefaultPrimaryIndex(),
        image.Fields(), name);
    for (const TIndexDescriptor& secondary : definition.SecondaryIndexes)
      indexes.AddSecondaryIndex(secondary, image.Fields(), name);
    indexes.SetIndexDesc(kTextIndexSlot, definition.TextIndex != nullptr ? *definition.TextIndex
                                                                         : MakeEmptyTextIndex());
    index.WriteHeader(true);
    index.WriteIndexDescriptors(true);
    index.ResetCache();

    if (HasBlobFields()) {
      if (definition.PrivateFiles) {
        CreatePrivateFile(*blob_file_, created);
      } else {
        blob_file_->CreateFile();
      }
      blob_file_->WriteHeader(true);
      blob_file_->ResetCache();
    }
  } catch (...) {
    CloseFiles();
    // Private files are new by construction: what this create made goes.
    for (TEngineFile* file : created) {
      try {
        file->Delete();
      } catch (...) {
      }
    }
    DecrementOpenCount();
    open_ = false;
    throw;
  }
  // Created files are held exclusively (the registry creates them so).
  Exclusive = true;
  ReadOnly = false;
  attribute_read_only_ = false;
  slot_ = nullptr;
}

void TDataTable::DeleteFiles() {
  access_->DeleteFiles();
}

void TDataTable::LocalDeleteFiles() {
  SetFileNames(false);
  data_file_->Delete();
  // A table whose index file is lost is still deleted whole.
  if (index_file_->Exists()) index_file_->Delete();
  if (blob_file_->Exists()) blob_file_->Delete();
}

void TDataTable::RenameFiles(TDataDirectory* target, std::string_view new_name, bool to_backup) {
  access_->RenameFiles(target, new_name, to_backup);
}

void TDataTable::LocalRenameFiles(TDataDirectory* target, std::string_view new_name,
                                  bool to_backup) {
  SetFileNames(false);
  const TDataEngine& engine = Engine();
  const std::string base = ExtractFileNameWithoutExtension(new_name, engine.TableDataExtension);
  struct Move {
    TEngineFile* file;
    const std::string* extension;
    const std::string* backup_extension;
  };
  const Move moves[] = {
      {data_file_.get(), Temporary ? &engine.TableDataTempExtension : &engine.TableDataExtension,
       &engine.TableDataBackupExtension},
      {index_file_.get(), Temporary ? &engine.TableIndexTempExtension : &engine.TableIndexExtension,
       &engine.TableIndexBackupExtension},
      {blob_file_.get(), Temporary ? &engine.TableBlobTempExtension : &engine.TableBlobExtension,
       &engine.TableBlobBackupExtension},
  };
  std::vector<std::pair<TEngineFile*, std::string>> moved;  // file, its old name
  try {
    for (const Move& move : moves) {
      TEngineFile& file = *move.file;
      if (!file.Exists()) continue;
      const std::string to =
          FilePath(target, base, to_backup ? *move.backup_extension : *move.extension);
      if (to_backup) {
        TEngineFile older(to, file.InMemory, &directory_->Registry());
        if (older.Exists()) older.Delete();
      }
      std::string from = file.FileName;
      file.Rename(to);
      moved.emplace_back(&file, std::move(from));
    }
  } catch (...) {
    // Half a renamed table is a lost table: the files already moved go back.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        it->first->Rename(it->second);
      } catch (...) {
      }
    }
    SetFileNames(false);
    throw;
  }
}

// The replacement marker, "<table>.rpl":
//
//   line 1   the rewritten table's name (letters and digits only)
//   line 2   1 = the old files become the backup files, 0 = they go,
//            2 = they become the upgrade's files of the old version
//   line 3   three flags, data, index, BLOB file: 1 the rewrite has the
//            file, 0 it has none, 2 the live file stays as it is
//
// It is written whole and synced before any file is moved, so every change
// it describes can be redone; each step is skipped once done, so a crash
// during the finish is finished by the next Open. Line 1 alone is written
// before the scratch table is made: a marker that is unfinished
// (no whole line 3, or line 2 overwritten) names a scratch table that never
// counted, whose files the next Open removes. A scratch table made in
// another folder (the session's private one) has that folder as line 2 of
// the unfinished marker, so that its files there go too; its files come
// beside the table before the marker is finished.
namespace {

constexpr std::string_view kReplaceMarkerExtension = ".rpl";
// Room for the name lines and a work folder's path.
constexpr int32_t kMaxReplaceMarkerSize = 128 + 4096;

struct TReplacePlan {
  std::string temp;
  bool keep_backup = false;
  bool upgrade = false;  // the kept files take the upgrade's extensions
  std::array<bool, 3> has{};
  std::array<bool, 3> keep{};  // the live file stays
};

bool ParseReplaceMarker(std::string_view text, TReplacePlan& plan) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 3 || lines[0].empty() || lines[0].size() > kMaxTableNameLength ||
      lines[2].size() != 3 || (lines[1] != "0" && lines[1] != "1" && lines[1] != "2")) {
    return false;
  }
  for (const char c : lines[0])
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  plan.temp = std::string(lines[0]);
  plan.keep_backup = lines[1] != "0";
  plan.upgrade = lines[1] == "2";
  for (size_t i = 0; i < 3; ++i) {
    if (lines[2][i] < '0' || lines[2][i] > '2') return false;
    plan.has[i] = lines[2][i] == '1';
    plan.keep[i] = lines[2][i] == '2';
  }
  return (plan.has[0] || plan.keep[0]) && plan.has[1];
}

// Line 1 of a marker that is not whole: the scratch table it names, when
// that line is complete; empty otherwise.
std::string ScratchNamedBy(std::string_view text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos || end == 0 || end > kMaxTableNameLength) return {};
  const std::string_view name = text.substr(0, end);
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  return std::string(name);
}

// Line 2 of a marker that is not whole, when it is a whole folder path: the
// folder the scratch table was made in; empty otherwise.
std::string ScratchFolderNamedBy(std::string_view text) {
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first + 1);
  const size_t end = text.find('\n');
  if (end == std::string_view::npos || end < 2 || text[0] != '\\' || text[end - 1] != '\\')
    return {};
  return std::string(text.substr(0, end));
}

// The first `size` bytes of the open marker, at most a marker's size.
std::string ReadMarkerText(TEngineFile& marker, int64_t size) {
  std::string text(static_cast<size_t>(std::clamp<int64_t>(size, 0, kMaxReplaceMarkerSize)), '\0');
  marker.Seek(0, 0);
  if (!text.empty())
    text.resize(
        static_cast<size_t>(marker.Read(text.data(), static_cast<int32_t>(text.size()), true)));
  return text;
}

// A table's three file extensions, data first, as the marker's flags list them.
std::array<const std::string*, 3> TableExtensions(const TDataEngine& engine) {
  return {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension};
}

}  // namespace

namespace {
thread_local TTableReplaceBatch* t_replace_batch = nullptr;
}  // namespace

void TDataTable::ReplaceFilesWith(std::string_view temp, bool keep_backup) {
  access_->ReplaceFilesWith(temp, keep_backup);
}

void TDataTable::LocalReplaceFilesWith(std::string_view temp, bool keep_backup) {
  const std::string base = ExtractFileNameWithoutExtension(temp, Engine().TableDataExtension);
  if (TTableReplaceBatch* batch = TTableReplaceBatch::Active();
      batch != nullptr && !directory_->IsInMemory()) {
    batch->pending_.push_back({directory_, table_name_, base, keep_backup});
    return;
  }
  WriteReplaceMarker(base, keep_backup, true);
  FinishInterruptedReplace();
}

void TDataTable::ReplaceUpgradedFiles(std::string_view temp) {
  access_->ReplaceUpgradedFiles(temp);
}

void TDataTable::LocalReplaceUpgradedFiles(std::string_view temp) {
  WriteReplaceMarker(ExtractFileNameWithoutExtension(temp, Engine().TableDataExtension), true, true,
                     {}, true);
  FinishInterruptedReplace();
}

void TDataTable::WriteReplaceMarker(std::string_view temp, bool keep_backup, bool sync,
                                    std::array<bool, 3> keep_live, bool upgrade) {
  const TDataEngine& engine = Engine();
  const bool in_memory = directory_->IsInMemory();
  const bool to_disk = sync && !in_memory;
  TFileRegistry* registry = &directory_->Registry();
  std::string text = std::string(temp) + "\n" + (upgrade ? "2" : keep_backup ? "1" : "0") + "\n";
  const std::array<const std::string*, 3> extensions = TableExtensions(engine);
  bool any_new = false;
  for (size_t i = 0; i < 3; ++i) {
    if (keep_live[i]) {
      text += '2';
      continue;
    }
    const std::string name = FilePath(directory_, temp, *extensions[i]);
    const bool exists = registry->FileExists(name, in_memory);
    // The new files must be on the disk before the marker says they count.
    if (exists && to_disk && !SyncFileByName(name)) RaiseTableError(MOVARI_WRITEERR);
    any_new = any_new || exists;
    text += exists ? '1' : '0';
  }
  text += '\n';
  // Their names too: a whole marker takes a new file it cannot find for one
  // moved in already, so a name a power cut took back would leave the old
  // file in place beside the new ones.
  if (any_new && to_disk && !SyncFolderToDisk(directory_->Path())) RaiseTableError(MOVARI_WRITEERR);
  TEngineFile marker(FilePath(directory_, table_name_, kReplaceMarkerExtension), in_memory,
                     registry);
  // The unfinished marker of this scratch table is completed in place, never
  // emptied first: cut anywhere, it still names the scratch table. A longer
  // one (with its work folder) is cut after the new text; cut short before
  // that, it reads as unfinished still.
  bool completing = false;
  int64_t held = 0;
  if (marker.Exists()) {
    marker.Open();
    try {
      held = marker.GetSize();
      std::string line(temp.size() + 1, '\0');
      marker.Seek(0, 0);
      const int32_t got = marker.Read(line.data(), static_cast<int32_t>(line.size()), true);
      completing = got == static_cast<int32_t>(temp.size() + 1) &&
                   std::string_view(line).substr(0, temp.size()) == temp &&
                   line[temp.size()] == '\n' &&
                   (held == got || !ScratchFolderNamedBy(ReadMarkerText(marker, held)).empty());
    } catch (...) {
      marker.Close();
      throw;
    }
    if (!completing) marker.Close();
  }
  if (!completing) marker.CreateFile();
  try {
    marker.Seek(0, 0);
    marker.Write(text.data(), static_cast<int32_t>(text.size()));
    if (completing && held > static_cast<int64_t>(text.size())) {
      marker.Seek(0, static_cast<int64_t>(text.size()));
      marker.Write(nullptr, 0);
    }
    if (to_disk) marker.Flush();
  } catch (...) {
    marker.Close();
    try {
      marker.Delete();
    } catch (...) {
    }
    throw;
  }
  marker.Close();
  if (to_disk && !SyncFolderToDisk(directory_->Path())) RaiseTableError(MOVARI_WRITEERR);
}

void TDataTable::FinishInterruptedReplace() {
  access_->FinishInterruptedReplace();
}

void TDataTable::LocalFinishInterruptedReplace() {
  if (MoveReplacedFiles(true)) DeleteReplaceMarker(true);
}

bool TDataTable::MoveReplacedFiles(bool sync_folder) {
  const TDataEngine& engine = Engine();
  const bool in_memory = directory_->IsInMemory();
  TFileRegistry* registry = &directory_->Registry();
  TEngineFile marker(FilePath(directory_, table_name_, kReplaceMarkerExtension), in_memory,
                     registry);
  if (!marker.Exists()) return false;
  std::string text;
  marker.Open();
  try {
    const int64_t size = marker.GetSize();
    text.resize(static_cast<size_t>(std::clamp<int64_t>(size, 0, kMaxReplaceMarkerSize)));
    marker.Seek(0, 0);
    if (!text.empty()) marker.Read(text.data(), static_cast<int32_t>(text.size()), true);
  } catch (...) {
    marker.Close();
    throw;
  }
  marker.Close();
  TReplacePlan plan;
  if (ParseReplaceMarker(text, plan)) {
    const std::array<const std::string*, 3> extensions = TableExtensions(engine);
    // A new data or BLOB file that is neither beside the table nor under the
    // live name is lost: the marker stays as the trace of it, and the table
    // is refused rather than opened without it or with the old one. A lost
    // index file is made anew from the records at the open.
    for (const size_t i : {size_t{0}, size_t{2}}) {
      if (!plan.has[i]) continue;
      const std::string live = FilePath(directory_, table_name_, *extensions[i]);
      if (!registry->FileExists(FilePath(directory_, plan.temp, *extensions[i]), in_memory) &&
          !registry->FileExists(live, in_memory)) {
        kt7::RaiseTableError(MOVARI_OSENOENT, live);
      }
    }
    const std::string* backups[] = {&engine.TableDataBackupExtension,
                                    &engine.TableIndexBackupExtension,
                                    &engine.TableBlobBackupExtension};
    if (plan.upgrade) {
      backups[0] = &engine.TableDataUpgradeExtension;
      backups[1] = &engine.TableIndexUpgradeExtension;
      backups[2] = &engine.TableBlobUpgradeExtension;
    }
    for (size_t i = 0; i < 3; ++i) {
      if (plan.keep[i]) continue;
      TEngineFile fresh(FilePath(directory_, plan.temp, *extensions[i]), in_memory, registry);
      // Moved into place already: the file under the live name is the new one.
      if (plan.has[i] && !fresh.Exists()) continue;
      const std::string live = FilePath(directory_, table_name_, *extensions[i]);
      TEngineFile old(live, in_memory, registry);
      if (old.Exists()) {
        if (plan.keep_backup) {
          TEngineFile older(FilePath(directory_, table_name_, *backups[i]), in_memory, registry);
          if (older.Exists()) older.Delete();
          old.Rename(older.FileName);
        } else {
          old.Delete();
        }
      }
      if (plan.has[i]) fresh.Rename(live);
    }
    if (sync_folder && !in_memory && !SyncFolderToDisk(directory_->Path()))
      RaiseTableError(MOVARI_WRITEERR);
  } else if (const std::string scratch = ScratchNamedBy(text); !scratch.empty()) {
    // Never moved in: the scratch files go, here and in the folder they were
    // made in, but none that someone (a maintenance still running) holds open.
    // A change of the scratch table itself (the index rebuild of an upgrade)
    // may have left a marker of its own: finished first, so that its
    // scratch files go too.
    if (!SameText(scratch, table_name_)) {
      try {
        TDataTable own(directory_);
        own.SetTableName(scratch);
        own.FinishInterruptedReplace();
      } catch (const EMOVARIEngineError&) {
      }
    }
    std::vector<std::string> names;
    const std::string work = in_memory ? std::string() : ScratchFolderNamedBy(text);
    for (const std::string* extension : TableExtensions(engine)) {
      names.push_back(FilePath(directory_, scratch, *extension));
      if (!work.empty()) names.push_back(work + scratch + *extension);
    }
    for (const std::string& name : names) {
      TEngineFile copy(name, in_memory, registry);
      if (!copy.Exists()) continue;
      copy.Exclusive = true;
      try {
        copy.Open();
      } catch (const EMOVARIEngineError&) {
        continue;
      }
      copy.Close();
      copy.Delete();
    }
    if (sync_folder && !in_memory) SyncFolderToDisk(directory_->Path());
  }
  return true;
}

void TDataTable::MarkScratchTable(std::string_view temp, std::string_view work_folder) {
  access_->MarkScratchTable(temp, work_folder);
}

void TDataTable::LocalMarkScratchTable(std::string_view temp, std::string_view work_folder) {
  const bool in_memory = directory_->IsInMemory();
  TEngineFile marker(FilePath(directory_, table_name_, kReplaceMarkerExtension), in_memory,
                     &directory_->Registry());
  // A marker left by an earlier crash is finished before it is replaced.
  if (marker.Exists()) FinishInterruptedReplace();
  std::string text = std::string(temp) + "\n";
  if (!work_folder.empty()) text += std::string(work_folder) + "\n";
  // Not synced: a crash of the process keeps what was written, and after a
  // power cut scratch files are only garbage, never part of the table.
  marker.CreateFile();
  try {
    marker.Seek(0, 0);
    marker.Write(text.data(), static_cast<int32_t>(text.size()));
  } catch (...) {
    marker.Close();
    try {
      marker.Delete();
    } catch (...) {
    }
    throw;
  }
  marker.Close();
}

void TDataTable::UnfinishReplaceMarker(std::string_view temp) {
  const bool in_memory = directory_->IsInMemory();
  TEngineFile marker(FilePath(directory_, table_name_, kReplaceMarkerExtension), in_memory,
                     &directory_->Registry());
  if (!marker.Exists()) return;
  marker.Open();
  try {
    // One byte: line 2 no longer reads 0 or 1, line 1 still names the copies.
    marker.Seek(0, static_cast<int64_t>(temp.size()) + 1);
    marker.Write("x", 1);
    if (!in_memory) marker.Flush();
  } catch (...) {
    marker.Close();
    throw;
  }
  marker.Close();
}

void TDataTable::DeleteReplaceMarker(bool sync_folder) {
  const bool in_memory = directory_->IsInMemory();
  TEngineFile marker(FilePath(directory_, table_name_, kReplaceMarkerExtension), in_memory,
                     &directory_->Registry());
  marker.Delete();
  if (sync_folder && !in_memory) SyncFolderToDisk(directory_->Path());
}

// ---- TTableReplaceBatch ---------------------------------------------------------

TTableReplaceBatch::TTableReplaceBatch() {
  if (t_replace_batch != nullptr) throw std::logic_error("a replace batch is active already");
  t_replace_batch = this;
}

TTableReplaceBatch::~TTableReplaceBatch() {
  try {
    Commit();
  } catch (...) {
  }
  t_replace_batch = nullptr;
}

TTableReplaceBatch* TTableReplaceBatch::Active() {
  return t_replace_batch;
}

void TTableReplaceBatch::Commit() {
  const std::vector<TPending> pending = std::move(pending_);
  pending_.clear();
  if (pending.empty()) return;
  std::vector<std::string> folders;
  for (const TPending& p : pending) {
    if (std::find(folders.begin(), folders.end(), p.directory->Path()) == folders.end())
      folders.push_back(p.directory->Path());
  }
  const auto tables = [&](const TPending& p) {
    auto table = std::make_unique<TDataTable>(p.directory);
    table->SetTableName(p.table);
    return table;
  };
  // Each step reaches the disk for every table before the next starts: a
  // marker never counts before the files it names, no move before its marker.
  const auto sync_all = [&](bool whole) {
    for (const std::string& folder : folders) {
      if (!(whole ? SyncFolderFileSystem(folder) : SyncFolderToDisk(folder)))
        RaiseTableError(MOVARI_WRITEERR, pending.front().table);
    }
  };
  // Until its marker is written a rewrite is only a scratch table: a
  // failure then removes it. One with a marker is finished by the table's
  // next Open.
  size_t marked = 0;
  try {
    sync_all(true);  // the new files
    for (; marked < pending.size(); ++marked) {
      const TPending& p = pending[marked];
      tables(p)->WriteReplaceMarker(p.temp, p.keep_backup, false);
    }
    sync_all(true);  // the markers, their contents and names
  } catch (...) {
    for (size_t i = marked; i < pending.size(); ++i) {
      try {
        TDataTable rewrite(pending[i].directory);
        rewrite.SetTableName(pending[i].directory->TableNameOf(pending[i].temp));
        rewrite.DeleteFiles();
      } catch (...) {
      }
    }
    throw;
  }
  for (const TPending& p : pending) tables(p)->MoveReplacedFiles(false);
  sync_all(false);
  for (const TPending& p : pending) tables(p)->DeleteReplaceMarker(false);
  sync_all(false);
}

bool TDataTable::SalvageIndexFile() {
  if (open_) return false;
  return access_->SalvageIndexFile();
}

bool TDataTable::LocalSalvageIndexFile() {
  SetFileNames(false);
  data_file_->Open();
  try {
    try {
      index_file_->Open();
      index_file_->Close();
      data_file_->Close();
      return false;
    } catch (const EMOVARIEngineError& e) {
      if (e.ErrorCode != MOVARI_HEADERCORRUPT) throw;
    }
    std::array<uint8_t, kTableHeaderSize> header{};
    std::vector<uint8_t> area(kIndexDescriptorAreaSize);
    TIndexFile& index = *index_file_;
    {
      TEngineFile raw(index.FileName, index.InMemory, &directory_->Registry());
      raw.Exclusive = true;
      raw.Open();
      try {
        if (raw.GetSize() >= kIndexDataOffset) {
          ReadTableBytes(raw, *this, 0, header);
          ReadTableBytes(raw, *this, static_cast<int64_t>(kTableHeaderSize), area);
        }
      } catch (...) {
        raw.Close();
        throw;
      }
      raw.Close();
    }
    const int stored_count = header[offsetof(TIndexFileHeader, IndexCount)];
    const int count = stored_count <= kMaxSecondaryIndexes ? stored_count : 0;
    const auto descriptor = [&](int slot) {
      TIndexDescriptor d;
      std::memcpy(&d, area.data() + static_cast<size_t>(slot) * kIndexDescriptorSize,
                  kIndexDescriptorSize);
      d.Rebuild = 0;
      d.Remove = 0;
      return d;
    };
    const std::span<const TFieldDescriptor> fields = data_file_->Image().Fields();
    const std::string name = GetTableName();
    bool salvaged = false;
    index.CreateFile();
    try {
      TIndexFileImage& image = index.Image();
      image.AddPrimaryIndex(descriptor(kPrimaryIndexSlot), fields, name);
      for (int slot = 1; slot <= count; ++slot)
        image.AddSecondaryIndex(descriptor(slot), fields, name);
      image.SetIndexDesc(kTextIndexSlot, descriptor(kTextIndexSlot));
      image.CheckHeader(fields, data_file_->Image().Header().IndexPageSize, name);
      salvaged = true;
    } catch (const EMOVARIEngineError&) {
    }
    if (!salvaged) {
      index.Close();
      index.CreateFile();
      index.Image().AddPrimaryIndex(MakeDefaultPrimaryIndex(), fields, name);
      index.Image().SetIndexDesc(kTextIndexSlot, MakeEmptyTextIndex());
    }
    index.WriteHeader(true);
    index.WriteIndexDescriptors(true);
    index.Close();
  } catch (...) {
    CloseFiles();
    throw;
  }
  CloseFiles();
  return true;
}

void TDataTable::EmptyTable() {
  data_file_->EmptyFile();
  index_file_->EmptyFile();
  if (HasBlobFields() && blob_file_->IsOpen()) blob_file_->EmptyFile();
  DropBuffers(true, false, false);
}

void TDataTable::EmptyTableBehindMarker(std::string_view temp,
                                        const std::function<void()>& refill) {
  const TChangeCopies copy{std::string(temp), {true, true, true}};
  const auto delete_copy = [&] { DeleteChangeCopies(copy); };
  try {
    WriteReplaceMarker(temp, false, true);
  } catch (...) {
    try {
      delete_copy();
    } catch (...) {
    }
    throw;
  }
  // Every write from here on is synced as it is made, and all of them,
  // the refill's too, are on the disk before the marker goes.
  synced_change_ = true;
  try {
    EmptyTable();
    if (refill) refill();
    FlushBuffers(false, true, true, true, true);
    SyncCommitJournalFile();
    SyncLiveFiles();
  } catch (...) {
    synced_change_ = false;
    throw;
  }
  synced_change_ = false;
  // The empty copy goes before the marker: a marker whose new files are gone
  // finds them moved in already and leaves the live files, empty by now.
  delete_copy();
  DeleteReplaceMarker(true);
}

void TDataTable::SyncCommitJournalFile() {
  if (directory_->IsInMemory() || !UsesCommitJournal()) return;
  const std::string& path = CommitJournalPath();
  if (FileExistsOnDisk(path) && !SyncFileByName(path)) RaiseTableError(MOVARI_WRITEERR);
}

void TDataTable::SyncLiveFiles() {
  if (directory_->IsInMemory()) return;
  const std::string base = directory_->Path() + table_name_;
  for (const std::string* extension : TableExtensions(Engine())) {
    const std::string name = base + *extension;
    if (FileExistsOnDisk(name) && !SyncFileByName(name)) RaiseTableError(MOVARI_WRITEERR);
  }
}

std::array<TBufferedFile*, 3> TDataTable::TableFiles() {
  return {data_file_.get(), index_file_.get(), blob_file_.get()};
}

void TDataTable::DeleteChangeCopies(const TChangeCopies& copies) {
  const std::array<const std::string*, 3> extensions = TableExtensions(Engine());
  for (size_t i = 0; i < 3; ++i) {
    if (!copies.copied[i]) continue;
    TEngineFile copy(FilePath(directory_, copies.temp, *extensions[i]), directory_->IsInMemory(),
                     &directory_->Registry());
    if (copy.Exists()) copy.Delete();
  }
}

TDataTable::TChangeCopies TDataTable::BeginUndoableChange(std::string_view temp, bool with_data) {
  // Synced from the first write on: the copies are taken of files whose
  // last write-out can no longer be rolled back under them, and the change's
  // own write-outs never leave a journal a power cut could bring back.
  synced_change_ = true;
  try {
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    synced_change_ = false;
    throw;
  }
  TChangeCopies copies{std::string(temp), {}};
  const std::array<const std::string*, 3> extensions = TableExtensions(Engine());
  const std::array<TBufferedFile*, 3> files = TableFiles();
  std::array<bool, 3> keep_live{};
  try {
    MarkScratchTable(temp);
    for (size_t i = 0; i < 3; ++i) {
      if (!files[i]->IsOpen() || (i != 1 && !with_data)) {
        keep_live[i] = true;
        continue;
      }
      TEngineFile copy(FilePath(directory_, temp, *extensions[i]), directory_->IsInMemory(),
                       &directory_->Registry());
      copies.copied[i] = true;
      copy.CreateFile();
      try {
        CopyFileContents(*files[i], copy);
      } catch (...) {
        copy.Close();
        throw;
      }
      copy.Close();
    }
    WriteReplaceMarker(temp, false, true, keep_live);
  } catch (...) {
    synced_change_ = false;
    try {
      DeleteChangeCopies(copies);
    } catch (...) {
    }
    throw;
  }
  return copies;
}

void TDataTable::EndUndoableChange(const TChangeCopies& copies, bool keep_index_backup) {
  synced_change_ = false;
  SyncCommitJournalFile();
  SyncLiveFiles();
  const TDataEngine& engine = Engine();
  const auto drop_copies = [&] {
    if (keep_index_backup) {
      TEngineFile copy(FilePath(directory_, copies.temp, engine.TableIndexExtension),
                       directory_->IsInMemory(), &directory_->Registry());
      TEngineFile older(FilePath(directory_, table_name_, engine.TableIndexBackupExtension),
                        directory_->IsInMemory(), &directory_->Registry());
      if (older.Exists()) older.Delete();
      copy.Rename(older.FileName);
    }
    TChangeCopies rest = copies;
    if (keep_index_backup) rest.copied[1] = false;
    DeleteChangeCopies(rest);
  };
  // Past the first step that drops a copy the change stands: what fails
  // after it is left for the next open, never undone in part.
  if (std::count(copies.copied.begin(), copies.copied.end(), true) == 1) {
    // A marker whose one file is gone counts it as moved in already.
    drop_copies();
    try {
      DeleteReplaceMarker(true);
    } catch (...) {
    }
  } else {
    // Of several copies some would undo only part of the change: the
    // marker stops counting them first; a crash then leaves copies that the
    // next open removes, never a mix.
    UnfinishReplaceMarker(copies.temp);
    try {
      drop_copies();
      DeleteReplaceMarker(false);
    } catch (...) {
    }
  }
}

void TDataTable::UndoChange(const TChangeCopies& copies) {
  const std::array<const std::string*, 3> extensions = TableExtensions(Engine());
  const std::array<TBufferedFile*, 3> files = TableFiles();
  for (size_t i = 0; i < 3; ++i) {
    if (!copies.copied[i]) continue;
    TEngineFile copy(FilePath(directory_, copies.temp, *extensions[i]), directory_->IsInMemory(),
                     &directory_->Registry());
    files[i]->FreeAllBuffers();
    copy.Open();
    try {
      CopyFileContents(copy, *files[i]);
    } catch (...) {
      copy.Close();
      throw;
    }
    copy.Close();
  }
  DropBuffers(false, true, true);
  EndUndoableChange(copies, false);
}

void TDataTable::EmptyIndexFile() {
  index_file_->EmptyFile();
  index_file_->FreeAllBuffers();
}

void TDataTable::CopyFileContents(TEngineFile& from, TEngineFile& to) {
  const int64_t size = from.GetSize();
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kCopyChunkSize)));
  for (int64_t at = 0; at < size;) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(size - at, kCopyChunkSize));
    {
      FileAcquireGuard guard(from);
      from.Seek(0, at);
      from.Read(chunk.data(), count, false);
    }
    {
      FileAcquireGuard guard(to);
      to.Seek(0, at);
      to.Write(chunk.data(), count);
    }
    at += count;
  }
  FileAcquireGuard guard(to);
  to.Seek(0, size);
  to.Write(nullptr, 0);
}

void TDataTable::BackupIndexFile(TDataDirectory* directory) {
  FlushBuffers(false, false, false, false, false);
  TEngineFile copy(FilePath(directory, table_name_, Engine().TableIndexBackupExtension),
                   directory->IsInMemory(), &directory->Registry());
  copy.CreateFile();
  try {
    CopyFileContents(*index_file_, copy);
  } catch (...) {
    copy.Close();
    throw;
  }
  copy.Close();
}

void TDataTable::RestoreIndexFile(TDataDirectory* directory, bool keep_current,
                                  bool delete_backup) {
  const std::string& extension = Engine().TableIndexBackupExtension;
  TEngineFile copy(FilePath(directory, table_name_, extension), directory->IsInMemory(),
                   &directory->Registry());
  if (!keep_current) {
    copy.Open();
    try {
      index_file_->FreeAllBuffers();
      CopyFileContents(copy, *index_file_);
    } catch (...) {
      copy.Close();
      throw;
    }
    copy.Close();
    index_file_->ReadHeader();
    index_file_->ReadIndexDescriptors();
  }
  if (delete_backup) {
    if (copy.Exists()) copy.Delete();
  } else if (directory != directory_ && copy.Exists()) {
    TEngineFile own(FilePath(directory_, table_name_, extension), directory_->IsInMemory(),
                    &directory_->Registry());
    copy.Open();
    try {
      own.CreateFile();
      CopyFileContents(copy, own);
    } catch (...) {
      own.Close();
      copy.Close();
      throw;
    }
    own.Close();
    copy.Close();
    copy.Delete();
  }
}

void TDataTable::ReadHeaders() {
  data_file_->ReadHeader();
  index_file_->ReadHeader();
  if (blob_file_->IsOpen()) blob_file_->ReadHeader();
}

void TDataTable::CheckHeaders() {
  data_file_->CheckHeader();
  if (!index_recreated_) index_file_->CheckHeader();
  if (HasBlobFields() && blob_file_->IsOpen()) blob_file_->CheckHeader();
}

// ---- Header and unit access ---------------------------------------------------------

int32_t TDataTable::GetRecordCount() const {
  return data_file_->Image().Header().RecordCount;
}

void TDataTable::SetRecordCount(int32_t count) {
  data_file_->Image().Header().SetRecordCount(count);
}

void TDataTable::IncrementRecordCount() {
  data_file_->Image().Header().IncrementRecordCount();
}

void TDataTable::DecrementRecordCount() {
  data_file_->Image().Header().DecrementRecordCount();
}

int TDataTable::GetFieldCount() const {
  return data_file_->Image().Header().FieldCount;
}

int TDataTable::GetBlobFieldCount() const {
  return data_file_->Image().Header().BlobFieldCount;
}

int TDataTable::GetRecordSize() const {
  return data_file_->Image().Header().RecordSize;
}

uint32_t TDataTable::GetBlobBlockSize() const {
  return data_file_->Image().Header().BlobBlockSize;
}

uint32_t TDataTable::GetIndexPageSize() const {
  return data_file_->Image().Header().IndexPageSize;
}

LocaleID TDataTable::GetLocaleID() const {
  return data_file_->Image().Header().Locale;
}

uint16_t TDataTable::GetUserMajorVersion() const {
  return data_file_->Image().Header().UserMajorVersion;
}

uint16_t TDataTable::GetUserMinorVersion() const {
  return data_file_->Image().Header().UserMinorVersion;
}

std::string TDataTable::GetDescription() const {
  return std::string(data_file_->Image().Header().Description.View());
}

TDateTime TDataTable::GetLastUpdate() const {
  return data_file_->Image().Header().GetLastUpdate();
}

const TFieldDescriptor* TDataTable::GetFieldDescriptor(int number) const {
  return data_file_->Image().GetFieldDesc(number);
}

void TDataTable::SetFieldDescriptor(int number, const TFieldDescriptor& desc) {
  data_file_->Image().UpdateFieldDesc(number, desc);
}

TFieldDescriptor* TDataTable::FindFieldDescriptor(int number) {
  return data_file_->Image().FindFieldDescByNumber(number);
}

const TFieldDescriptor* TDataTable::FindFieldByName(std::string_view name) const {
  return data_file_->Image().FindFieldDesc(name);
}

int TDataTable::GetFieldNumber(std::string_view name) const {
  return data_file_->Image().GetFieldNumber(name);
}

int TDataTable::GetIndexCount() const {
  return index_file_->Image().GetIndexCount();
}

void TDataTable::SetIndexCount(int count) {
  index_file_->Image().SetIndexCount(count);
}

const TIndexDescriptor& TDataTable::GetIndexDescriptor(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  return index_file_->Image().GetIndexDesc(slot);
}

void TDataTable::SetIndexDescriptor(int slot, const TIndexDescriptor& desc) {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  index_file_->Image().SetIndexDesc(slot, desc);
}

void TDataTable::SetTextIndexDescriptor(const TIndexDescriptor& desc) {
  index_file_->Image().SetIndexDesc(kTextIndexSlot, desc);
}

int TDataTable::FindIndexByName(std::string_view name) const {
  const std::string wanted = Trim(name);
  if (wanted.empty()) return -1;
  const TIndexFileImage& image = index_file_->Image();
  for (int slot = 0; slot <= image.GetIndexCount(); ++slot) {
    if (CompareNamesNoCase(Trim(image.GetIndexDesc(slot).Name.View()), wanted) == 0) return slot;
  }
  if (CompareNamesNoCase(image.GetIndexDesc(kTextIndexSlot).Name.View(), wanted) == 0)
    return kTextIndexSlot;
  return -1;
}

void TDataTable::AddPrimaryIndexDescriptor(const TIndexDescriptor& desc) {
  index_file_->Image().AddPrimaryIndex(desc, data_file_->Image().Fields(), GetTableName());
}

void TDataTable::AddSecondaryIndexDescriptor(const TIndexDescriptor& desc) {
  index_file_->Image().AddSecondaryIndex(desc, data_file_->Image().Fields(), GetTableName());
}

bool TDataTable::HasNoPrimaryIndex() const {
  const TIndexFileImage& image = index_file_->Image();
  return image.GetIndexDesc(kPrimaryIndexSlot).KeySize == 0 || image.IsDefaultPrimaryIndex();
}

uint32_t TDataTable::GetRootPageNumber(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  return index_file_->Image().GetRootPage(slot);
}

void TDataTable::SetRootPageNumber(int slot, uint32_t page) {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  index_file_->Image().SetRootPage(slot, page);
}

uint32_t TDataTable::GetDataRootPageNumber(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  return index_file_->Image().GetDataPage(slot);
}

void TDataTable::SetDataRootPageNumber(int slot, uint32_t page) {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseTableError(MOVARI_INVALIDIDXDESC);
  index_file_->Image().SetDataPage(slot, page);
}

uint32_t TDataTable::GetFreePageHead() const {
  return index_file_->Image().GetFreePageHead();
}

void TDataTable::SetFreePageHead(uint32_t page) {
  index_file_->Image().SetFreePageHead(page);
}

bool TDataTable::GetIndexPage(TDataCursor* cursor, uint8_t kind, uint32_t page_number,
                              TPage*& page) {
  TBuffer* buffer = nullptr;
  const bool got = index_file_->GetBuffer(cursor, kind, page_number, false, 0, buffer);
  page = got ? AsBuffer<TPage>(buffer) : nullptr;
  return got;
}

void TDataTable::ReleaseIndexPage(TPage* page) {
  index_file_->ReleaseBuffer(page);
}

std::unique_ptr<TPage> TDataTable::NewIndexPage(uint8_t kind) {
  std::unique_ptr<TBuffer> buffer = index_file_->CreateBuffer();
  buffer->Clear(kind);
  return std::unique_ptr<TPage>(AsBuffer<TPage>(buffer.release()));
}

std::unique_ptr<TRecord> TDataTable::NewRecordBuffer() {
  std::unique_ptr<TBuffer> buffer = data_file_->CreateBuffer();
  buffer->Clear(0);
  return std::unique_ptr<TRecord>(AsBuffer<TRecord>(buffer.release()));
}

uint32_t TDataTable::GetLastRecordID() const {
  return data_file_->Image().Header().LastRecordID;
}

void TDataTable::SetLastRecordID(uint32_t id) {
  data_file_->Image().Header().SetLastRecordID(id);
}

uint32_t TDataTable::NextRecordID() {
  return data_file_->Image().Header().NextRecordID();
}

uint32_t TDataTable::GetLastAutoInc() const {
  return data_file_->Image().Header().LastAutoInc;
}

void TDataTable::SetLastAutoInc(uint32_t value) {
  data_file_->Image().Header().SetLastAutoInc(value);
}

uint32_t TDataTable::NextBlobCounter() {
  return data_file_->Image().Header().NextBlobCounter();
}

int32_t TDataTable::GetFreeRecordHead() const {
  return data_file_->Image().Header().GetFreeRecordHead();
}

void TDataTable::SetFreeRecordHead(int32_t record) {
  data_file_->Image().Header().SetFreeRecordHead(record);
}

bool TDataTable::GetRecordBuffer(TDataCursor* cursor, int32_t record, bool read_ahead,
                                 int direction, TRecord*& buffer) {
  TBuffer* unit = nullptr;
  // A negative number reaches the cache as an impossible one (8962).
  const bool got =
      data_file_->GetBuffer(cursor, 0, static_cast<uint32_t>(record), read_ahead, direction, unit);
  buffer = got ? AsBuffer<TRecord>(unit) : nullptr;
  return got;
}

void TDataTable::ReleaseRecordBuffer(TRecord* buffer) {
  data_file_->ReleaseBuffer(buffer);
}

int32_t TDataTable::GetFreeBlobBlockHead() const {
  return blob_file_->Image().GetFreeBlockHead();
}

void TDataTable::SetFreeBlobBlockHead(int32_t block) {
  blob_file_->Image().SetFreeBlockHead(block);
}

bool TDataTable::GetBlobBlock(TDataCursor* cursor, int32_t block, bool read_ahead, int direction,
                              TBlock*& buffer) {
  TBuffer* unit = nullptr;
  const bool got =
      blob_file_->GetBuffer(cursor, 0, static_cast<uint32_t>(block), read_ahead, direction, unit);
  buffer = got ? AsBuffer<TBlock>(unit) : nullptr;
  return got;
}

void TDataTable::ReleaseBlobBlock(TBlock* buffer) {
  blob_file_->ReleaseBuffer(buffer);
}

uint32_t TDataTable::GetDataChangeCounter() {
  return data_file_->GetChangeCounter();
}

uint32_t TDataTable::GetIndexChangeCounter() {
  return index_file_->GetChangeCounter();
}

uint32_t TDataTable::GetBlobChangeCounter() {
  return HasBlobFields() ? blob_file_->GetChangeCounter() : 0;
}

int64_t TDataTable::GetDataUnitCount() {
  return data_file_->GetUnitCount();
}

int64_t TDataTable::GetIndexUnitCount() {
  return index_file_->GetUnitCount();
}

int64_t TDataTable::GetBlobUnitCount() {
  return HasBlobFields() ? blob_file_->GetUnitCount() : 0;
}

int64_t TDataTable::GetDataFileSize() {
  return data_file_->GetFileSize();
}

int64_t TDataTable::GetIndexFileSize() {
  return index_file_->GetFileSize();
}

int64_t TDataTable::GetBlobFileSize() {
  return HasBlobFields() ? blob_file_->GetFileSize() : 0;
}

void TDataTable::CopyDataHeader(std::span<uint8_t, kTableHeaderSize> out) const {
  std::memcpy(out.data(), &data_file_->Image().Header(), kTableHeaderSize);
}

void TDataTable::CopyIndexHeader(std::span<uint8_t, kTableHeaderSize> out) const {
  std::memcpy(out.data(), &index_file_->Image().Header(), kTableHeaderSize);
}

bool TDataTable::CopyBlobHeader(std::span<uint8_t, kTableHeaderSize> out) const {
  if (!HasBlobFields()) return false;
  std::memcpy(out.data(), &blob_file_->Image().Header(), kTableHeaderSize);
  return true;
}

}  // namespace kt7
