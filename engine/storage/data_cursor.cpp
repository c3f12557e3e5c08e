// The cursor's lifecycle: creation and registration with its directory,
// opening on the directory's shared table and closing, the names, change
// detection and refreshing, the table's header properties (from the data
// header when the cursor is closed), the record and page units it takes from
// the table's caches, the full-text parameters kept in raw index pages, the
// callbacks, and the selection of the active index.
//
// Relies on: the directory (data_directory.h) for the shared table, the
// table (data_table.h) for its files, caches, headers and locks, and the
// index layer (index_keys.h, index_btree.h) for index layouts and walks.
// Must never: leave the table read lock held after an operation, keep a
// table the cursor no longer uses, or read a unit outside the file.
#include "engine/storage/data_cursor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <utility>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxTableName = 60;
constexpr size_t kMaxQualifiedText = 100;
// A change seen while a step reads is followed by one more try; a table that
// changes on every try is damaged.
constexpr int kStaleRetries = 8;
// The bytes of records nobody asked for that a scan reads rather than make
// one more read call.
constexpr int32_t kScanGapBytes = 4096;

// The table name a given name stands for: no folder, no extension.
std::string BareTableName(std::string_view name) {
  const std::string path = NormalizePathDelimiters(Trim(name));
  return ExtractFileNameWithoutExtension(path, {}).substr(0, kMaxTableName);
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory* directory, bool remote_bound)
    : directory_(directory),
      remote_bound_(remote_bound),
      access_(directory->Access().MakeCursorAccess(*this)) {
  nav_.layout.number = kNoIndexSelected;
}

TDataCursor* TDataCursor::Create(TDataDirectory* directory, bool remote_bound) {
  std::unique_ptr<TDataCursor> cursor(new TDataCursor(directory, remote_bound));
  cursor->access_->Created();
  TDataCursor* made = cursor.get();
  directory->AddCursor(std::move(cursor));
  return made;
}

void TDataCursor::Free(TDataCursor* cursor) {
  if (cursor == nullptr) return;
  // A server frees its cursor closed, so a remote cursor's close asks
  // nothing of it: the free request that goes with the cursor does both.
  const int32_t remote_handle = std::exchange(cursor->RemoteHandle, 0);
  try {
    cursor->Close(true);
  } catch (...) {
  }
  cursor->RemoteHandle = remote_handle;
  // The directory gives the cursor back, and it goes with the pointer.
  std::unique_ptr<TSafeObject> owned = cursor->directory_->RemoveCursor(cursor);
}

TDataCursor::~TDataCursor() {
  try {
    Close(true);
    FreeCacheTable();
  } catch (...) {
  }
  access_->Freed();
}

// ---- Errors -----------------------------------------------------------------------------

void TDataCursor::RaiseRemoteNotAvailable() const {
  const TDataSession& session = *directory_->Session();
  RaiseError(MOVARI_REMOTECONNECT,
             ErrorContext{.remote_name = session.RemoteHost.empty() ? session.RemoteAddress
                                                                    : session.RemoteHost});
}

void TDataCursor::RaiseCursorError(uint16_t code) const {
  RaiseError(code,
             ErrorContext{.database_name = GetDatabaseName(), .table_name = GetDisplayTableName()});
}

void TDataCursor::RaiseNoTree() const {
  access_->CheckHasTrees();
  RaiseCursorError(MOVARI_OSEACCES);
}

void TDataCursor::RaiseFieldError(uint16_t code, std::string field) const {
  RaiseError(code, ErrorContext{.database_name = GetDatabaseName(),
                                .table_name = GetDisplayTableName(),
                                .field_name = std::move(field)});
}

void TDataCursor::CheckClosed() const {
  if (open_) RaiseCursorError(MOVARI_TABLEOPEN);
}

void TDataCursor::CheckWritable() const {
  if (ReadOnly) RaiseCursorError(MOVARI_OSEACCES);
}

void TDataCursor::CheckExclusive() const {
  if (!Exclusive) RaiseCursorError(MOVARI_NEEDEXCLACCESS);
}

void TDataCursor::RequireOpen() const {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
}

// ---- Names ------------------------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
  CheckClosed();
  if (name == table_name_) return;
  table_name_ = BareTableName(name);
}

void TDataCursor::SetDisplayTableName(std::string_view name) {
  display_name_ = BareTableName(name);
}

std::string TDataCursor::GetDisplayTableName() const {
  return display_name_.empty() ? table_name_ : display_name_;
}

std::string TDataCursor::GetDatabaseName() const {
  return directory_->GetDatabaseName();
}

bool TDataCursor::IsRemote() const {
  return directory_->IsRemote();
}

TDataSession* TDataCursor::GetSession() const {
  return directory_->Session();
}

TDataEngine& TDataCursor::Engine() const {
  return directory_->Engine();
}

int TDataCursor::GetProgressStepPercent() const {
  return GetSession()->GetProgressStepPercent();
}

// ---- Open and close ---------------------------------------------------------------------

void TDataCursor::Open(bool /*remote_bound*/) {
  if (open_) return;
  fields_.clear();
  nav_.layout = TIndexLayout{};
  nav_.layout.number = kNoIndexSelected;
  TTableOpenOptions options;
  options.Exclusive = Exclusive;
  options.ReadOnly = ReadOnly;
  options.Temporary = TemporaryTable;
  options.VerifyHeaders = !(RepairOpen || AlterOpen);
  table_ = directory_->OpenTable(table_name_, options);
  open_ = true;
  try {
    access_->Open();
  } catch (...) {
    try {
      Close(true);
    } catch (...) {
    }
    throw;
  }
}

void TLocalCursorAccess::Open() {
  cursor_.LocalOpen();
}

void TDataCursor::LocalOpen() {
  if (!display_name_.empty()) table_->DisplayName = display_name_;
  ReadOnly = ReadOnly || table_->ReadOnly;
  locale_ = table_->GetLocaleID();
  SaveTableChangeCounters();
  LoadFieldDescriptors();
  AllocateBuffers();
  tree_ = std::make_unique<TIndexBTree>(table_->IndexFile(), table_->IndexFile().Image(),
                                        GetDisplayTableName(), this);
  filter_ = TCursorFilterState{};
  ClearRange();
  nav_.position = TIndexPosition{};
  nav_.position.at_beginning = false;
  nav_.position.at_end = false;
  current_record_number_ = 0;
  if (table_->IndexRecreated()) ResetIndexDefinitions();
  filter_.VisibleCount = GetTableRecordCount();
  if (RepairOpen) return;
  LoadIndexLayouts();
  SelectIndex(OpenInPhysicalOrder ? kPhysicalOrder : kPrimaryIndexSlot);
  UpdateFilteredFlag();
  ReadStep step(*this);
  RefreshRangeAndFilter();
  MoveToBeginning();
}

void TDataCursor::Close(bool release_temporary) {
  resync_pending_ = false;
  if (!open_) return;
  FreeCacheTable();
  std::exception_ptr failure;
  try {
    access_->Closing();
  } catch (...) {
    failure = std::current_exception();
  }
  DiscardFilters();
  filter_ = TCursorFilterState{};
  FreeBuffers();
  scan_record_buffer_.reset();
  lone_reads_ = 0;
  tree_.reset();
  layouts_.clear();
  nav_.layout = TIndexLayout{};
  nav_.layout.number = kNoIndexSelected;
  nav_.position = TIndexPosition{};
  nav_.range = TIndexRange{};
  nav_.visible = nullptr;
  nav_.visible_count = 0;
  current_record_number_ = 0;
  text_params_ = TTextIndexParams{};
  text_params_loaded_ = false;
  text_params_changed_ = false;
  TDataTable* table = std::exchange(table_, nullptr);
  if (table != nullptr) {
    try {
      directory_->ReleaseTable(table, release_temporary);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  fields_.clear();
  record_size_ = 0;
  has_constraints_ = has_defaults_ = has_computed_fields_ = has_auto_inc_ = false;
  on_step_progress_ = nullptr;
  on_log_ = nullptr;
  on_progress_ = nullptr;
  on_data_lost_ = nullptr;
  compute_fields_ = nullptr;
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TLocalCursorAccess::Closing() {
  cursor_.LocalClosing();
}

// The record locks the cursor took go with it; changed full-text
// parameters go back to the index file.
void TDataCursor::LocalClosing() {
  ReleaseOwnRecordLocks();
  if (table_ != nullptr && text_params_changed_ && !ReadOnly) SaveTextIndexParams();
}

void TDataCursor::LoadFieldDescriptors() {
  const std::span<const TFieldDescriptor> table_fields = table_->DataFile().Image().Fields();
  fields_.assign(table_fields.begin(), table_fields.end());
  has_constraints_ = has_defaults_ = has_computed_fields_ = has_auto_inc_ = false;
  const std::string database = directory_->Path().substr(0, kMaxQualifiedText);
  for (TFieldDescriptor& d : fields_) {
    if (d.DataType == kFieldInteger && d.SubType == kSubTypeAutoInc) has_auto_inc_ = true;
    if (d.Required != 0 || d.MinValue.Length != 0 || d.MaxValue.Length != 0) {
      has_constraints_ = true;
    }
    if (d.DefaultValue.Length != 0) has_defaults_ = true;
    if (d.Computed != 0) has_computed_fields_ = true;
    if (!ResultCursor) {
      std::string qualified = table_name_;
      qualified += '.';
      qualified += d.Name.View();
      d.QualifiedName.Assign(qualified);
      d.SourceFieldNumber = static_cast<int16_t>(d.FieldNumber);
      d.DatabaseName.Assign(database);
    } else if (!OpenInPhysicalOrder) {
      d.SourceFieldNumber = static_cast<int16_t>(d.FieldNumber);
    }
  }
  record_size_ = table_->GetRecordSize();
}

void TDataCursor::AllocateBuffers() {
  const size_t size = static_cast<size_t>(record_size_);
  current_.assign(size, 0);
  before_.assign(size, 0);
  new_.assign(size, 0);
  hash_.assign(size, 0);
}

void TDataCursor::FreeBuffers() {
  open_blobs_.Clear();
  current_ = {};
  before_ = {};
  new_ = {};
  hash_ = {};
}

// A lost index file was replaced by an empty one: the table gets the default
// primary index again, its keys rebuilt from the records, and an empty
// full-text index.
void TDataCursor::ResetIndexDefinitions() {
  TDataTable& table = *table_;
  table.ReadUnlock();
  table.WriteLockAndRefresh();
  try {
    table.SetIndexDescriptor(kPrimaryIndexSlot, MakeDefaultPrimaryIndex());
    table.SetTextIndexDescriptor(MakeEmptyTextIndex());
    LoadIndexLayouts();
    const TIndexLayout& primary = layouts_[kPrimaryIndexSlot];
    const int32_t records = GetPhysicalRecordCount();
    for (int32_t record = 1; record <= records; ++record) {
      TRecord* buffer = nullptr;
      for (int tries = 0; !table.GetRecordBuffer(this, record, true, kReadForward, buffer);) {
        if (++tries > kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
      }
      const bool live = !IsDeletedRecord(buffer->Data());
      if (live) kt7::BuildKeyFromRecord(primary, buffer->Data(), nav_.record_key.data());
      table.ReleaseRecordBuffer(buffer);
      if (live) tree_->InsertKey(primary, nav_.record_key.data(), record);
    }
    table.FlushBuffers(false, true, false, false, true);
  } catch (...) {
    try {
      table.WriteUnlock();
    } catch (...) {
    }
    throw;
  }
  table.WriteUnlock();
  SaveTableChangeCounters();
}

// ---- Change detection ---------------------------------------------------------------------

bool TDataCursor::TableChanged() {
  return open_ && !Exclusive && access_->TableChanged();
}

bool TLocalCursorAccess::TableChanged() {
  return cursor_.LocalTableChanged();
}

bool TDataCursor::LocalTableChanged() {
  return table_->GetDataChangeCounter() != data_counter_ ||
         table_->GetIndexChangeCounter() != index_counter_ ||
         table_->GetBlobChangeCounter() != blob_counter_ ||
         table_->RollbackCount() != rollback_counter_;
}

void TDataCursor::SaveTableChangeCounters() {
  if (table_ != nullptr) access_->SaveTableChangeCounters();
}

void TLocalCursorAccess::SaveTableChangeCounters() {
  cursor_.LocalSaveTableChangeCounters();
}

void TDataCursor::LocalSaveTableChangeCounters() {
  data_counter_ = table_->GetDataChangeCounter();
  index_counter_ = table_->GetIndexChangeCounter();
  blob_counter_ = table_->GetBlobChangeCounter();
  rollback_counter_ = table_->RollbackCount();
}

void TDataCursor::RefreshCursor(bool resync) {
  SaveTableChangeCounters();
  if (static_cast<int>(layouts_.size()) != GetIndexCount() + 1) LoadIndexLayouts();
  RefreshRangeAndFilter();
  if (resync) ResyncPosition();
}

bool TDataCursor::RefreshOwed() {
  bool changed = false;
  if (!NoLocking && (GetSession()->StrictChangeDetection() || table_->OtherWriterSeen()))
    changed = table_->ReadLockAndRefresh();
  return !RefreshSuppressed && (changed || TableChanged());
}

void TDataCursor::DetectChanges() {
  if (open_) access_->DetectChanges();
}

void TLocalCursorAccess::DetectChanges() {
  cursor_.LocalDetectChanges();
}

void TDataCursor::LocalDetectChanges() {
  if (RefreshOwed()) RefreshCursor();
}

// Every operation that detects changes goes on to use the position, so an
// owed resync is made here, after the detection, as the filter change made
// it right after its own.
void TDataCursor::CheckForChanges() {
  DetectChanges();
  if (resync_pending_) ResolvePendingPosition();
}

void TDataCursor::ResolvePendingPosition() {
  resync_pending_ = false;
  if (!open_) return;
  ReadStep step(*this);
  ResyncPosition();
}

void TDataCursor::RefreshIfTableChanged() {
  if (!open_ || RefreshSuppressed) return;
  if (TableChanged()) RefreshCursor();
}

void TDataCursor::SettleAfterRollback() {
  if (!open_ || RefreshSuppressed) return;
  access_->SettleAfterRollback();
}

void TLocalCursorAccess::SettleAfterRollback() {
  cursor_.LocalSettleAfterRollback();
}

void TDataCursor::LocalSettleAfterRollback() {
  if (!TableChanged()) return;
  ReadStep step(*this);
  RefreshCursor();
}

void TDataCursor::Refresh() {
  if (open_) access_->Refresh();
}

void TLocalCursorAccess::Refresh() {
  cursor_.LocalRefresh();
}

void TDataCursor::LocalRefresh() {
  ReadStep step(*this);
  if (!NoLocking) table_->ReadLockAndRefresh();
}

void TDataCursor::Resynchronize() {
  if (!open_) return;
  // A miss while resyncing reads under the table read lock; the step gives
  // it back, or a later commit of this process would wait on it.
  ReadStep step(*this);
  RefreshCursor();
}

// ---- Table properties ----------------------------------------------------------------------

TDataFileHeader TDataCursor::ClosedHeader() {
  std::array<uint8_t, kTableHeaderSize> bytes;
  GetDataHeader(bytes, closed_password_);
  TDataFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

uint32_t TDataCursor::GetBlobBlockSize() {
  return open_ ? table_->GetBlobBlockSize() : static_cast<uint32_t>(ClosedHeader().BlobBlockSize);
}

uint32_t TDataCursor::GetIndexPageSize() {
  return open_ ? table_->GetIndexPageSize() : static_cast<uint32_t>(ClosedHeader().IndexPageSize);
}

LocaleID TDataCursor::GetLocaleID() {
  return open_ ? table_->GetLocaleID() : static_cast<LocaleID>(ClosedHeader().Locale);
}

uint16_t TDataCursor::GetUserMajorVersion() {
  return open_ ? table_->GetUserMajorVersion()
               : static_cast<uint16_t>(ClosedHeader().UserMajorVersion);
}

uint16_t TDataCursor::GetUserMinorVersion() {
  return open_ ? table_->GetUserMinorVersion()
               : static_cast<uint16_t>(ClosedHeader().UserMinorVersion);
}

uint32_t TDataCursor::GetLastAutoInc() {
  return open_ ? table_->GetLastAutoInc() : static_cast<uint32_t>(ClosedHeader().LastAutoInc);
}

uint32_t TDataCursor::GetLastRecordID() const {
  return table_->GetLastRecordID();
}

void TDataCursor::SetLastRecordID(uint32_t id) {
  table_->SetLastRecordID(id);
}

uint32_t TDataCursor::NextRecordID() {
  return table_->NextRecordID();
}

void TDataCursor::SetLastAutoInc(uint32_t value) {
  table_->SetLastAutoInc(value);
}

uint32_t TDataCursor::NextBlobCounter() {
  return table_->NextBlobCounter();
}

int32_t TDataCursor::GetTableRecordCount() const {
  return table_ != nullptr ? table_->GetRecordCount() : 0;
}

void TDataCursor::SetTableRecordCount(int32_t count) {
  table_->SetRecordCount(count);
}

void TDataCursor::IncrementTableRecordCount() {
  table_->IncrementRecordCount();
}

void TDataCursor::DecrementTableRecordCount() {
  table_->DecrementRecordCount();
}

// ---- BLOB references -----------------------------------------------------------------------

// A BLOB field's slot: null flag, then the first block (uint32) and the BLOB
// identifier (uint32).
uint32_t TDataCursor::GetBlobFirstBlock(int field, const uint8_t* record) const {
  const TFieldDescriptor& desc = GetFieldDesc(field);
  return ReadLE<uint32_t>(record + desc.Offset + 1);
}

void TDataCursor::SetBlobFirstBlock(int field, uint8_t* record, uint32_t block) const {
  const TFieldDescriptor& desc = GetFieldDesc(field);
  WriteLE<uint32_t>(record + desc.Offset + 1, block);
}

// ---- Units through the caches --------------------------------------------------------------

bool TDataCursor::GetRecordBuffer(int32_t record, bool read_ahead, int direction,
                                  TRecord*& buffer) {
  buffer = nullptr;
  if (!table_->GetRecordBuffer(this, record, read_ahead, direction, buffer)) return false;
  // The number of a live record is kept in memory, never trusted from disk.
  // A cache table's stored numbers name the base table's records and stay;
  // its cursor puts the position into its own copies instead.
  if (!CacheMode && (KeepDeletedRecords || !IsDeletedRecord(buffer->Data())))
    buffer->SetRecordNumber(record);
  return true;
}

bool TDataCursor::ReadListedRecord(std::span<const int32_t> records, size_t at, uint8_t* buffer) {
  return open_ && at < records.size() && access_->ReadListedRecord(records, at, buffer);
}

bool TLocalCursorAccess::ReadListedRecord(std::span<const int32_t> records, size_t at,
                                          uint8_t* buffer) {
  return cursor_.LocalReadListedRecord(records, at, buffer);
}

bool TDataCursor::LocalReadListedRecord(std::span<const int32_t> records, size_t at,
                                        uint8_t* buffer) {
  const int32_t record = records[at];
  ReadStep step(*this);
  TDataFile& file = table_->DataFile();
  if (scan_record_buffer_ == nullptr) scan_record_buffer_ = file.CreateBuffer();
  TBuffer& scanned = *scan_record_buffer_;
  const auto unit = static_cast<uint32_t>(record);
  auto through_cache = [&] {
    TRecord* cached = nullptr;
    if (!GetRecordBuffer(record, false, kReadForward, cached)) return false;
    std::memcpy(buffer, cached->Data(), std::min<size_t>(cached->Size(), record_size_));
    ReleaseRecordBuffer(cached);
    return true;
  };
  // The cache's copy is the newest; then what the last read brought. Where
  // the unit's bytes lie as held (no cipher to undo, not spilled) they go
  // straight into the caller's buffer instead of through the scan buffer.
  const bool raw_images_as_held = table_->Cipher() == nullptr;
  auto copy_scanned = [&] {
    if (const uint8_t* image = file.ScannedInPlace(unit, raw_images_as_held)) {
      const size_t size =
          std::min<size_t>(std::min(file.GetUnitSize(), file.GetBufferSize()), record_size_);
      std::memcpy(buffer, image, size);
      return true;
    }
    if (!file.CopyScanned(unit, scanned)) return false;
    std::memcpy(buffer, scanned.Data(), std::min<size_t>(scanned.Size(), record_size_));
    return true;
  };
  for (int tries = 0;; ++tries) {
    if (tries > 8) RaiseCursorError(MOVARI_FILECORRUPT);
    if (record <= 0 || record > GetPhysicalRecordCount()) return false;
    // A lone record (a join's seek by a unique key) brings its neighbours
    // into the scan area in the same read: the next seek often lands among
    // them (rows joined in key order), and one read of a few kilobytes costs
    // what a read of one record does. The record itself stays cached, as a
    // read through the cache would leave it.
    const bool lone = records.size() == 1;
    if (copy_scanned()) {
      if (lone) file.KeepScanned(unit);
      break;
    }
    // Listed records that follow closely come with this one in one read.
    const auto most = static_cast<int32_t>(file.ScanAreaUnits());
    const int32_t max_gap = std::max<int32_t>(kScanGapBytes / std::max(record_size_, 1), 1);
    int32_t reach = 1;
    for (size_t k = at + 1; k < records.size(); ++k) {
      const int32_t span = records[k] - record + 1;
      if (span > most || records[k] - records[k - 1] > max_gap) break;
      reach = span;
    }
    uint32_t first = unit;
    if (lone) {
      reach = static_cast<int32_t>(std::min<int64_t>(max_gap, most));
      // Seeks that go on landing on a table the scan area holds whole (a
      // lookup table joined row by row) read it in one call from then on,
      // not a few kilobytes again at every miss.
      const int32_t whole = GetPhysicalRecordCount();
      if (++lone_reads_ > 1 && whole > reach && whole <= most) {
        first = 1;
        reach = whole;
      } else if (file.StoreHoldsUnit(unit)) {
        // Read in place from the image store, with no system call. The
        // neighbours gain nothing from coming along (those the store holds
        // are as near), and making sure the store holds all of a run costs
        // a lookup a unit.
        reach = 0;
      }
    }
    if (reach == 1) {
      if (through_cache()) break;
      continue;
    }
    if (!file.FillScanArea(this, first, std::max(reach, 1))) continue;
    if (copy_scanned()) {
      if (lone) file.KeepScanned(unit);
      break;
    }
    // Past the file's end (appends of a transaction still in the cache).
    if (through_cache()) break;
  }
  if (KeepDeletedRecords || !IsDeletedRecord(buffer)) kt7::SetRecordNumber(buffer, record);
  if (has_computed_fields_ && compute_fields_) compute_fields_(buffer);
  return true;
}

bool TDataCursor::GetScannedRecordBuffer(const TRecordsBitmap& bitmap, int32_t record,
                                         TRecord*& buffer) {
  buffer = nullptr;
  TDataFile& file = table_->DataFile();
  if (scan_record_buffer_ == nullptr) scan_record_buffer_ = file.CreateBuffer();
  TBuffer& scanned = *scan_record_buffer_;
  const auto unit = static_cast<uint32_t>(record);
  if (record <= 0) return GetRecordBuffer(record, false, 0, buffer);  // raises as a miss would
  if (!file.CopyScanned(unit, scanned)) {
    // The run ahead: the bitmap's next set bits. A gap is read through only
    // while reading it costs less than another system call would (a few KB).
    const auto most = static_cast<int32_t>(file.ScanAreaUnits());
    const int32_t max_gap =
        std::min(most / 4, std::max<int32_t>(kScanGapBytes / std::max(record_size_, 1), 1));
    const int32_t ahead = CountVisibleAhead(bitmap, record, most, true, max_gap);
    if (!file.FillScanArea(this, unit, ahead)) return false;
    if (!file.CopyScanned(unit, scanned)) {
      // Past the file's end (appends of a transaction still in the cache).
      return GetRecordBuffer(record, false, 0, buffer);
    }
  }
  buffer = static_cast<TRecord*>(&scanned);
  if (!CacheMode && (KeepDeletedRecords || !IsDeletedRecord(buffer->Data())))
    buffer->SetRecordNumber(record);
  return true;
}

bool TDataCursor::GetScannedRecordImage(const TRecordsBitmap& bitmap, int32_t record,
                                        const uint8_t*& image) {
  image = nullptr;
  if (record > 0) {
    image = table_->DataFile().ScannedInPlace(static_cast<uint32_t>(record), scan_in_place_);
    if (image != nullptr) return true;
  }
  TRecord* buffer = nullptr;
  if (!GetScannedRecordBuffer(bitmap, record, buffer)) return false;
  scan_in_place_ = table_->Cipher() == nullptr;
  if (buffer != scan_record_buffer_.get()) {
    // A unit of the cache, pinned: its bytes go to the scan buffer, so that
    // nothing is left to release.
    TBuffer& scanned = *scan_record_buffer_;
    std::memcpy(scanned.Data(), buffer->Data(), std::min(scanned.Size(), buffer->Size()));
    ReleaseRecordBuffer(buffer);
  }
  image = scan_record_buffer_->Data();
  return true;
}

void TDataCursor::EndRecordScan() {
  scan_in_place_ = false;
  if (table_ != nullptr) table_->DataFile().EndScan();
}

void TDataCursor::ReleaseRecordBuffer(TRecord* buffer) {
  if (buffer != nullptr) table_->ReleaseRecordBuffer(buffer);
}

int32_t TDataCursor::GetFreeRecordHead() const {
  return table_->GetFreeRecordHead();
}

TRecord* TDataCursor::AllocateRecord(const uint8_t* contents, size_t size) {
  TDataFileImage& image = table_->DataFile().Image();
  for (int tries = 0;; ++tries) {
    const int32_t number = image.RecordToAllocate();
    TRecord* buffer = nullptr;
    if (!table_->GetRecordBuffer(this, number, false, 0, buffer)) {
      if (tries >= kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
      continue;
    }
    try {
      image.TakeAllocatedRecord(buffer->Data(), number, GetDisplayTableName());
    } catch (...) {
      table_->ReleaseRecordBuffer(buffer);
      throw;
    }
    // The slot's old bytes (a free chain link) are overwritten or zeroed.
    const size_t copied = contents != nullptr ? std::min<size_t>(size, buffer->Size()) : 0;
    if (copied > 0) std::memcpy(buffer->Data(), contents, copied);
    if (copied < buffer->Size()) std::memset(buffer->Data() + copied, 0, buffer->Size() - copied);
    buffer->SetRecordNumber(number);
    buffer->SetDirty(true);
    return buffer;
  }
}

void TDataCursor::FreeRecord(TRecord* buffer) {
  table_->DataFile().Image().FreeRecord(buffer->Data(), static_cast<int32_t>(buffer->Number()),
                                        KeepDeletedRecords || CacheMode);
  buffer->SetDirty(true);
}

bool TDataCursor::GetIndexPage(uint32_t page, TPage*& buffer) {
  return table_->GetIndexPage(this, static_cast<uint8_t>(nav_.layout.number), page, buffer);
}

void TDataCursor::ReleaseIndexPage(TPage* buffer) {
  if (buffer != nullptr) table_->ReleaseIndexPage(buffer);
}

// ---- Full-text parameters ------------------------------------------------------------------

namespace {
struct TStaleChain {};
}  // namespace

void TDataCursor::LoadTextIndexParams() {
  if (!text_params_loaded_) access_->LoadTextIndexParams();
}

void TLocalCursorAccess::LoadTextIndexParams() {
  cursor_.LocalLoadTextIndexParams();
}

void TDataCursor::LocalLoadTextIndexParams() {
  TTextIndexParams params;
  for (int tries = 0;; ++tries) {
    const TIndexFileImage& image = table_->IndexFile().Image();
    const uint32_t first = image.GetDataPage(kTextIndexSlot);
    if (first == 0) {
      Engine().GetDefaultTextIndexParams(params.stop_words, params.space, params.include);
      break;
    }
    // The pages' data outlive the reads of the decoder.
    std::deque<std::vector<uint8_t>> areas;
    auto source = [&](uint32_t number) {
      TPage* page = nullptr;
      if (!table_->GetIndexPage(this, kRawPageKind, number, page)) throw TStaleChain{};
      TRawPage raw;
      raw.type = page->Page().GetPageType();
      raw.next_page = page->Page().GetNextPage();
      const std::span<const uint8_t> data = page->Page().RawData();
      areas.emplace_back(data.begin(), data.end());
      table_->ReleaseIndexPage(page);
      raw.data = areas.back();
      return raw;
    };
    try {
      params = TTextIndexParams{};
      DecodeTextIndexParams(first, image.PageCount(), static_cast<uint32_t>(GetIndexPageDataSize()),
                            source, params, GetDisplayTableName());
      break;
    } catch (const TStaleChain&) {
      if (tries >= kStaleRetries) RaiseCursorError(MOVARI_INDEXCORRUPT);
    }
  }
  text_params_ = std::move(params);
  text_params_loaded_ = true;
  text_params_changed_ = false;
}

const std::vector<std::string>& TDataCursor::GetTextIndexStopWords() {
  LoadTextIndexParams();
  return text_params_.stop_words;
}

const CharSet& TDataCursor::GetTextIndexSpaceChars() {
  LoadTextIndexParams();
  return text_params_.space;
}

const CharSet& TDataCursor::GetTextIndexIncludeChars() {
  LoadTextIndexParams();
  return text_params_.include;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stop_words,
                                     const CharSet& space, const CharSet& include) {
  LoadTextIndexParams();
  if (stop_words != nullptr) text_params_.stop_words = *stop_words;
  text_params_.space = space;
  text_params_.include = include;
  text_params_changed_ = true;
}

// Writes the parameters over the chain of raw pages that starts at slot 31's
// data page: pages of the chain are reused in order, missing ones allocated
// and linked, and what remains of a longer old chain goes to the free pages.
void TDataCursor::SaveTextIndexParams() {
  const uint32_t data_size = static_cast<uint32_t>(GetIndexPageDataSize());
  const std::vector<std::vector<uint8_t>> areas = EncodeTextIndexParams(text_params_, data_size);
  const std::string name = GetDisplayTableName();
  WriteStep lock(*this);
  TIndexFileImage& image = table_->IndexFile().Image();
  auto fetch = [&](uint32_t number) {
    TPage* page = nullptr;
    for (int tries = 0; !table_->GetIndexPage(this, kRawPageKind, number, page);) {
      if (++tries > kStaleRetries) RaiseCursorError(MOVARI_INDEXCORRUPT);
    }
    return page;
  };
  int64_t pages_left = image.PageCount();
  uint32_t number = image.GetDataPage(kTextIndexSlot);
  TPage* previous = nullptr;
  try {
    for (size_t i = 0; i < areas.size(); ++i) {
      TPage* page = nullptr;
      if (number == 0) {
        number = IndexPageToAllocate(image);
        page = fetch(number);
        try {
          TakeAllocatedIndexPage(image, page->Page(), number, TIndexPageParams{}, name);
        } catch (...) {
          table_->ReleaseIndexPage(page);
          throw;
        }
        if (previous != nullptr) {
          previous->Page().SetNextPage(number);
          previous->SetDirty(true);
        } else {
          image.SetDataPage(kTextIndexSlot, number);
        }
      } else {
        if (!image.IsValidPagePointer(number) || --pages_left < 0)
          RaiseCursorError(MOVARI_INDEXCORRUPT);
        page = fetch(number);
        if (!page->Page().IsRaw()) {
          table_->ReleaseIndexPage(page);
          RaiseCursorError(MOVARI_INDEXCORRUPT);
        }
      }
      TIndexPage& raw = page->Page();
      const uint32_t next = raw.GetNextPage();
      raw.SetPageType(kPageRaw);
      raw.ResizeToPageSize();
      const std::span<uint8_t> data = raw.RawData();
      std::fill(data.begin(), data.end(), uint8_t{0});
      std::memcpy(data.data(), areas[i].data(), std::min(data.size(), areas[i].size()));
      if (i + 1 == areas.size()) raw.SetNextPage(0);
      page->SetDirty(true);
      if (previous != nullptr) table_->ReleaseIndexPage(previous);
      previous = page;
      number = next;
      if (i + 1 == areas.size()) {
        // The rest of an older, longer chain.
        while (number != 0) {
          if (!image.IsValidPagePointer(number) || --pages_left < 0) break;
          TPage* spare = fetch(number);
          const uint32_t after = spare->Page().GetNextPage();
          FreeIndexPage(image, spare->Page(), number);
          spare->SetDirty(true);
          table_->ReleaseIndexPage(spare);
          number = after;
        }
      }
    }
  } catch (...) {
    if (previous != nullptr) table_->ReleaseIndexPage(previous);
    throw;
  }
  if (previous != nullptr) table_->ReleaseIndexPage(previous);
  FlushBuffers(false, false, false, true, true);
  text_params_changed_ = false;
}

// ---- Callbacks -----------------------------------------------------------------------------

void TDataCursor::DoStepProgress(std::string_view message, int percent) {
  if (on_step_progress_) on_step_progress_(message, percent);
}

void TDataCursor::DoLog(std::string_view message) {
  if (on_log_) on_log_(message);
}

void TDataCursor::DoProgress(int percent) {
  if (on_progress_) on_progress_(percent);
}

void TDataCursor::DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking,
                             bool& proceed) {
  if (on_data_lost_) on_data_lost_(cause, context, stop_asking, proceed);
}

// ---- Index selection ------------------------------------------------------------------------

void TDataCursor::LoadIndexLayouts() {
  const int count = GetIndexCount();
  layouts_.resize(static_cast<size_t>(count) + 1);
  const TIndexFileImage& image = table_->IndexFile().Image();
  const std::span<const TFieldDescriptor> fields = table_->DataFile().Image().Fields();
  for (int slot = 0; slot <= count; ++slot) {
    LoadIndexLayout(layouts_[static_cast<size_t>(slot)], slot, image, fields, locale_,
                    GetDisplayTableName());
  }
}

const TIndexLayout& TDataCursor::IndexLayout(int slot) {
  if (static_cast<int>(layouts_.size()) != GetIndexCount() + 1) LoadIndexLayouts();
  return layouts_[static_cast<size_t>(slot)];
}

void TDataCursor::SelectIndex(int number) {
  if (number == nav_.layout.number) return;
  if (number == kPhysicalOrder) {
    nav_.layout = TIndexLayout{};
    filter_.Filtered = true;
  } else {
    LoadIndexLayout(nav_.layout, number, table_->IndexFile().Image(),
                    table_->DataFile().Image().Fields(), locale_, GetDisplayTableName());
  }
  nav_.position.page = 0;
  nav_.visible = !IsPhysicalOrder() && filter_.HasActiveFilter() ? &filter_.VisibleBitmap : nullptr;
}

void TDataCursor::SetActiveIndex(int number) {
  access_->SetActiveIndex(number);
}

void TLocalCursorAccess::SetActiveIndex(int number) {
  cursor_.LocalSetActiveIndex(number);
}

void TDataCursor::LocalSetActiveIndex(int number) {
  ReadStep step(*this);
  CheckForChanges();
  ClearRange();
  // The position of the old order means nothing in the new one: the
  // current record is found again by its key.
  const TIndexPosition position = nav_.position;
  SelectIndex(number);
  nav_.position.at_beginning = position.at_beginning;
  nav_.position.at_end = position.at_end;
  nav_.position.record = position.record;
  UpdateFilteredFlag();
  RefreshRangeAndFilter();
  ResyncPosition();
}

void TDataCursor::SetIndexName(std::string_view name) {
  access_->SetIndexName(name);
}

void TLocalCursorAccess::SetIndexName(std::string_view name) {
  cursor_.LocalSetIndexName(name);
}

void TDataCursor::LocalSetIndexName(std::string_view name) {
  // Names are taken as given: only deleting an index trims them.
  const std::string_view wanted = name;
  if (!IsPhysicalOrder() && CompareNamesNoCase(wanted, nav_.layout.name) == 0) return;
  const int count = GetIndexCount();
  for (int slot = 0; slot <= count; ++slot) {
    if (CompareNamesNoCase(table_->GetIndexDescriptor(slot).Name.View(), wanted) == 0) {
      SetActiveIndex(slot);
      return;
    }
  }
  RaiseError(MOVARI_INVALIDINDEXNAME, ErrorContext{.database_name = GetDatabaseName(),
                                                   .table_name = GetDisplayTableName(),
                                                   .index_name = std::string(name)});
}

int TDataCursor::GetIndexCount() const {
  return table_ != nullptr ? table_->GetIndexCount() : 0;
}

int TDataCursor::GetKeySize() const {
  return IsPhysicalOrder() ? 4 : nav_.layout.key_size;
}

void TDataCursor::BuildKeyFromRecord(const uint8_t* record, uint8_t* key) const {
  if (IsPhysicalOrder()) {
    WriteLE<int32_t>(key, kt7::GetRecordNumber(record));
    return;
  }
  kt7::BuildKeyFromRecord(nav_.layout, record, key);
}

int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, int length) const {
  return kt7::CompareKeys(nav_.layout, a, b, length);
}

const TIndexDescriptor& TDataCursor::GetIndexDesc(int slot) const {
  return table_->GetIndexDescriptor(slot);
}

void TDataCursor::ClearRange() {
  kt7::ClearRange(nav_, GetTableRecordCount());
  filter_.RangeBitmap.SetSize(0);
}

void TDataCursor::ComputeRangeBounds() {
  if (tree_ == nullptr) return;
  tree_->RefreshRangeCounters(nav_, GetTableRecordCount());
}

void TDataCursor::RefreshRangeAndFilter() {
  ComputeRangeBounds();
  if (!filter_.Filtered) {
    ClearKeyList();
    return;
  }
  BuildRangeBitmap();
  PopulateAllFilters();
  CombineFilterBitmaps();
  BuildFilterKeyList();
}

void TDataCursor::RangeChanged() {
  if (filter_.Filtered) {
    BuildRangeBitmap();
    PopulateAllFilters();
    CombineFilterBitmaps();
  }
  BuildFilterKeyList();
  // Setting or removing a range moves no index entry: a cursor standing on
  // an entry the new range still shows would be found there again.
  if (CurrentEntryStands()) {
    LoadCurrentRecord(kSettleStay);
    SettleOnVisibleRecord(kSettleStay);
    return;
  }
  ResyncPosition();
}

bool TDataCursor::InTransaction() const {
  return table_ != nullptr && table_->InTransaction();
}

}  // namespace kt7
