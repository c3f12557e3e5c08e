// BLOBs and full-text words through a cursor: open BLOB buffers (open, read,
// write, truncate, free), writing them back as block chains when a record is
// posted, freeing the chains of a deleted record, and the words of the
// "Sys Text" index kept in step with the records; TEXTSEARCH and TEXTOCCURS
// on a field's text. A posted value always goes to new blocks; the chain it
// replaces is handed to the table, which frees it once the record is written.
//
// Relies on: the table's BLOB file and its cache (blocks pinned and released
// here), the chain writer and the open list of blob_buffer, the word keys of
// text_words, the index walker for the word keys.
// Must never: let a negative reference reach the data file, free a chain
// that a record on disk still names, or take the table read lock while this
// cursor's write lock is held.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/table_blob_store.h"
#include "engine/support/engine_error.h"

namespace kt7 {

// BuildTextKey fills a key of the "Sys Text" index.
static_assert(kTextKeyBytes == kTextIndexKeySize);

namespace {

// A BLOB field's slot in a record:
//
//   offset  width  content
//   0       1      null flag (0 NULL)
//   1       4      int32 first block; while open here, the buffer's negative reference
//   5       4      uint32 BLOB identifier
constexpr int kBlobRefOffset = 1;
constexpr int kBlobIDOffset = 5;
constexpr size_t kBlobSlotSize = 9;

constexpr int kStaleBlockRetries = 8;

int32_t FieldReference(const TFieldDescriptor& desc, const uint8_t* record) {
  return ReadLE<int32_t>(record + desc.Offset + kBlobRefOffset);
}

void PutStoredReference(const TFieldDescriptor& desc, uint8_t* record, uint32_t first_block,
                        uint32_t blob_id) {
  uint8_t* slot = record + desc.Offset;
  WriteLE<uint32_t>(slot + kBlobRefOffset, first_block);
  WriteLE<uint32_t>(slot + kBlobIDOffset, blob_id);
  slot[0] = first_block != 0 ? 1 : 0;
}

bool IsMemo(const TFieldDescriptor& desc) {
  return desc.DataType == kFieldBlob && desc.SubType == kSubTypeMemo;
}

std::string_view BytesText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A string field's text (up to its terminator); empty when NULL.
std::string_view StringFieldText(const TFieldDescriptor& desc, const uint8_t* record) {
  const uint8_t* slot = record + desc.Offset;
  if (slot[0] == 0) return {};
  const auto* text = reinterpret_cast<const char*>(slot + 1);
  return {text, strnlen(text, desc.DataSize)};
}

}  // namespace

// ---- The cursor's block store ----------------------------------------------------------------

// The table's store, stating this cursor's read-ahead and retrying a block
// the table found changed.
class TDataCursor::BlobStore final : public TTableBlobStore {
 public:
  explicit BlobStore(TDataCursor& cursor) : TTableBlobStore(*cursor.table_), cursor_(cursor) {}

 private:
  // The count is the cursor's to state: the BLOB file asks it how far to
  // read ahead (GetBlobReadAheadLimit), and only during this fetch.
  TBlock* Pin(uint32_t number, uint32_t read_ahead) override {
    struct StatedCount {
      int32_t& count;
      int32_t before;
      StatedCount(int32_t& c, uint32_t n) : count(c), before(c) {
        count = static_cast<int32_t>(std::clamp<uint32_t>(n, 1, INT32_MAX));
      }
      ~StatedCount() { count = before; }
      StatedCount(const StatedCount&) = delete;
      StatedCount& operator=(const StatedCount&) = delete;
    } stated(cursor_.blob_read_ahead_, read_ahead);
    for (int tries = 0;; ++tries) {
      TBlock* unit = nullptr;
      if (table_.GetBlobBlock(&cursor_, static_cast<int32_t>(number), read_ahead > 1, kReadForward,
                              unit)) {
        return unit;
      }
      if (tries >= kStaleBlockRetries) cursor_.RaiseCursorError(MOVARI_MEMOCORRUPT);
    }
  }

  std::string TableName() const override { return cursor_.GetDisplayTableName(); }

  TDataCursor& cursor_;
};

// ---- Helpers ---------------------------------------------------------------------------------

bool TDataCursor::TableLockHeld() const {
  const TDataTableLocks* slot = table_ != nullptr ? table_->Slot() : nullptr;
  return slot != nullptr && (slot->Flags() & (kReadLockHeld | kWriteLockHeld)) != 0;
}

const TFieldDescriptor& TDataCursor::BlobFieldDesc(int field, bool table_field) const {
  const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
  if (desc.DataType != kFieldBlob)
    RaiseFieldError(MOVARI_INVALIDBLOBHANDLE, std::string(desc.Name.View()));
  return desc;
}

TBlobBuffer* TDataCursor::GetOpenBlob(int32_t reference) const {
  TBlobBuffer* buffer = open_blobs_.Find(reference);
  if (buffer == nullptr) RaiseCursorError(MOVARI_INVALIDBLOBHANDLE);
  return buffer;
}

TBlobBuffer& TDataCursor::BlobOf(int field, const uint8_t* record, bool table_field) const {
  return *GetOpenBlob(FieldReference(BlobFieldDesc(field, table_field), record));
}

bool TDataCursor::FindBlobBuffer(const TBlobBuffer* buffer, int& position) const {
  position = open_blobs_.IndexOf(buffer);
  return position >= 0;
}

// The field keeps the reference; its null flag follows the size.
void TDataCursor::RefreshBlobField(const TFieldDescriptor& desc, uint8_t* record,
                                   const TBlobBuffer& buffer) {
  record[desc.Offset] = buffer.Size() > 0 ? 1 : 0;
}

void TDataCursor::ReleaseBlob(int32_t reference) {
  open_blobs_.Remove(reference);
}

// ---- Reading a chain -------------------------------------------------------------------------

bool TDataCursor::ReadBlobData(TBlobBuffer& buffer) {
  buffer.Data.clear();
  if (buffer.FirstBlock == 0) {
    buffer.Modified = false;
    return true;
  }
  BlobStore store(*this);
  TBlobBlock* held = nullptr;
  const TBlobBlockSource source = [&](uint32_t number, uint32_t read_ahead) -> const TBlobBlock& {
    if (held != nullptr) store.Release(*std::exchange(held, nullptr));
    held = &store.Fetch(number, read_ahead);
    return *held;
  };
  const TBlobChainRead result = ReadBlobChain(buffer.FirstBlock, buffer.BlobID, store.BlockCount(),
                                              source, buffer.Data, GetDisplayTableName());
  if (result == TBlobChainRead::kChanged) return false;
  buffer.Modified = false;
  buffer.Decompress();
  return true;
}

// ---- Open and free ---------------------------------------------------------------------------

TBlobBuffer& TDataCursor::OpenBlobHere(const TFieldDescriptor& desc, uint8_t* record, bool release,
                                       uint8_t mode) {
  uint8_t* slot = record + desc.Offset;
  const int32_t reference = FieldReference(desc, record);
  if (reference < 0) {
    TBlobBuffer* open = open_blobs_.Find(reference);
    if (open == nullptr) RaiseCursorError(MOVARI_INVALIDBLOBOFFSET);
    if (mode == kBlobOpenReadWrite && open->ReleaseWithRecord != 0 && !release) {
      open->ReleaseWithRecord = 0;
    } else {
      open->AddOpen();
    }
    return *open;
  }
  if (open_blobs_.Full()) RaiseCursorError(MOVARI_OPENBLOBLIMIT);
  auto buffer = std::make_unique<TBlobBuffer>(this, desc, static_cast<uint32_t>(reference),
                                              ReadLE<uint32_t>(slot + kBlobIDOffset),
                                              GetRecordNumber(record), mode, release);
  if (!ReadBlobData(*buffer)) {
    // Rewritten or freed since the record was read: the stored record says
    // where the BLOB lives now, if it is still the same record.
    const int32_t number = buffer->RecordNumber;
    bool same = false;
    if (number >= 1 && number <= GetPhysicalRecordCount()) {
      TRecord* stored = nullptr;
      for (int tries = 0; !GetRecordBuffer(number, false, 0, stored);) {
        if (++tries > kStaleBlockRetries) RaiseCursorError(MOVARI_MEMOCORRUPT);
      }
      const uint8_t* data = stored->Data();
      same = !IsDeletedRecord(data) && GetRecordID(data) == GetRecordID(record);
      if (same) {
        std::memcpy(slot + kBlobRefOffset, data + desc.Offset + kBlobRefOffset, 8);
        slot[0] = data[desc.Offset];
      }
      ReleaseRecordBuffer(stored);
    }
    if (!same) RaiseCursorError(MOVARI_KEYORRECDELETED);
    buffer->FirstBlock = ReadLE<uint32_t>(slot + kBlobRefOffset);
    buffer->BlobID = ReadLE<uint32_t>(slot + kBlobIDOffset);
    if (!ReadBlobData(*buffer)) RaiseCursorError(MOVARI_MEMOCORRUPT);
  }
  buffer->OpenCount = 1;
  // The words of a memo leave the index by the text as it was read.
  if (IsMemo(desc) && IsTextIndexField(desc.FieldNumber)) buffer->SaveReadCopy();
  TBlobBuffer& listed = *buffer;
  const int32_t ref = open_blobs_.Add(std::move(buffer));
  WriteLE<int32_t>(slot + kBlobRefOffset, ref);
  RefreshBlobField(desc, record, listed);
  return listed;
}

int32_t TDataCursor::OpenBlob(int field, uint8_t* record, bool skip_remote, bool table_field,
                              bool release_with_record, uint8_t mode) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  return access_->OpenBlob(field, record, skip_remote, table_field, release_with_record, mode);
}

int32_t TLocalCursorAccess::OpenBlob(int field, uint8_t* record, bool /*skip_remote*/,
                                     bool table_field, bool release_with_record, uint8_t mode) {
  return cursor_.LocalOpenBlob(field, record, table_field, release_with_record, mode);
}

int32_t TDataCursor::LocalOpenBlob(int field, uint8_t* record, bool table_field,
                                   bool release_with_record, uint8_t mode) {
  const TFieldDescriptor& desc = BlobFieldDesc(field, table_field);
  // Under a lock this cursor holds already the chain cannot move; else the
  // read lock spans the read, so the chain matches the stored record.
  std::optional<ReadStep> step;
  if (!TableLockHeld()) {
    step.emplace(*this);
    ReadLockTable();
  }
  return OpenBlobHere(desc, record, release_with_record, mode).Size();
}

void TDataCursor::FreeBlob(int field, uint8_t* record, bool table_field) {
  const TFieldDescriptor& desc = BlobFieldDesc(field, table_field);
  const int32_t reference = FieldReference(desc, record);
  TBlobBuffer& buffer = *GetOpenBlob(reference);
  buffer.DropOpen();
  if (buffer.OpenCount > 0) return;
  access_->BlobClosed(field, record, table_field, buffer);
  PutStoredReference(desc, record, buffer.FirstBlock, buffer.BlobID);
  ReleaseBlob(reference);
}

void TDataCursor::FreeAllBlobs(bool all) {
  freed_blob_refs_.clear();
  auto& entries = open_blobs_.Entries();
  for (size_t i = entries.size(); i-- > 0;) {
    if (all || entries[i].buffer->ReleaseWithRecord != 0) entries.erase(entries.begin() + i);
  }
}

void TDataCursor::FreeUnmodifiedRecordBlobs(uint8_t* record) {
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& desc = GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    TBlobBuffer* buffer = open_blobs_.Find(FieldReference(desc, record));
    if (buffer == nullptr) continue;
    if (!buffer->Modified || buffer->ReleaseWithRecord != 0) FreeBlob(field, record, false);
  }
}

void TDataCursor::CloseRecordBlobs(uint8_t* record, bool table_field) {
  const int count = table_field ? table_->GetFieldCount() : GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const int32_t reference = FieldReference(desc, record);
    TBlobBuffer* buffer = open_blobs_.Find(reference);
    if (buffer == nullptr) continue;
    buffer->DropOpen();
    if (buffer->OpenCount > 0) continue;
    PutStoredReference(desc, record, buffer->FirstBlock, buffer->BlobID);
    ReleaseBlob(reference);
  }
}

void TDataCursor::ReleaseRecordBlobs(uint8_t* record) {
  if (open_blobs_.Empty()) return;
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& desc = GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const int32_t reference = FieldReference(desc, record);
    const TBlobBuffer* buffer = open_blobs_.Find(reference);
    if (buffer == nullptr) continue;
    PutStoredReference(desc, record, buffer->FirstBlock, buffer->BlobID);
    ReleaseBlob(reference);
  }
}

int32_t TDataCursor::GetBlobReadAheadLimit(int32_t n) const {
  return std::max(std::min(n, blob_read_ahead_), 1);
}

void TDataCursor::OpenRecordBlobs(uint8_t* record, bool table_field) {
  const int count = table_field ? table_->GetFieldCount() : GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    OpenBlob(field, record, true, table_field, false, kBlobOpenHeld);
  }
}

// ---- Reading and changing an open BLOB ------------------------------------------------------

int32_t TDataCursor::ReadBlob(int field, const uint8_t* record, bool table_field, int32_t count,
                              void* dest, int32_t offset) {
  const TBlobBuffer& buffer = BlobOf(field, record, table_field);
  const int64_t size = buffer.Size();
  if (count <= 0 || offset < 0 || offset >= size) return 0;
  const int64_t n = std::min<int64_t>(count, size - offset);
  std::memcpy(dest, buffer.Data.data() + offset, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

void TDataCursor::WriteBlob(int field, uint8_t* record, bool table_field, int32_t count,
                            const void* source, int32_t offset) {
  const TFieldDescriptor& desc = BlobFieldDesc(field, table_field);
  TBlobBuffer& buffer = *GetOpenBlob(FieldReference(desc, record));
  if (buffer.Mode != kBlobOpenReadWrite) return;
  if (count < 0 || offset < 0) RaiseCursorError(MOVARI_INVALIDBLOBLEN);
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (end > INT32_MAX) RaiseCursorError(MOVARI_INVALIDBLOBLEN);
  buffer.Modified = true;
  if (end > buffer.Size()) buffer.Data.resize(static_cast<size_t>(end), 0);
  if (count > 0) std::memcpy(buffer.Data.data() + offset, source, static_cast<size_t>(count));
  RefreshBlobField(desc, record, buffer);
}

void TDataCursor::TruncateBlob(int field, uint8_t* record, bool table_field, int32_t size) {
  const TFieldDescriptor& desc = BlobFieldDesc(field, table_field);
  TBlobBuffer& buffer = *GetOpenBlob(FieldReference(desc, record));
  if (buffer.Mode != kBlobOpenReadWrite) return;
  buffer.SetSize(size);
  buffer.Modified = true;
  RefreshBlobField(desc, record, buffer);
}

int32_t TDataCursor::GetBlobSize(int field, const uint8_t* record, bool table_field) const {
  return BlobOf(field, record, table_field).Size();
}

// ---- Posting ---------------------------------------------------------------------------------

void TDataCursor::ClearRecordBlobs(uint8_t* record) {
  const int count = table_->GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = GetTableFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    OpenBlobHere(desc, record, true, kBlobOpenReadWrite);
    TruncateBlob(field, record, true, 0);
  }
}

void TDataCursor::StampBlobIDs(uint8_t* record, bool table_field) {
  const int count = table_field ? table_->GetFieldCount() : GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    TBlobBuffer* buffer = open_blobs_.Find(FieldReference(desc, record));
    if (buffer == nullptr || !buffer->Modified || buffer->Mode == kBlobOpenHeld) continue;
    buffer->BlobID = NextBlobCounter();
    WriteLE<uint32_t>(record + desc.Offset + kBlobIDOffset, buffer->BlobID);
  }
}

void TDataCursor::StoreBlobReferences(uint8_t* record, bool table_field) {
  const int count = table_field ? table_->GetFieldCount() : GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    TBlobBuffer* buffer = open_blobs_.Find(FieldReference(desc, record));
    if (buffer == nullptr || buffer->Mode == kBlobOpenHeld) continue;
    PutStoredReference(desc, record, buffer->FirstBlock, buffer->BlobID);
    // Opened before an append, it belongs to the appended record now.
    buffer->RecordNumber = GetRecordNumber(record);
  }
}

// A negative reference is only good while its buffer is listed: written
// as it stands it would name nothing in the file, and sent to a server it
// would name one of the server's own buffers.
void TDataCursor::CheckOpenBlobReferences(const uint8_t* record, bool table_field) const {
  if (record == nullptr || GetBlobFieldCount() == 0) return;
  const int count = table_field ? table_->GetFieldCount() : GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = table_field ? GetTableFieldDesc(field) : GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const int32_t reference = FieldReference(desc, record);
    if (reference < 0 && open_blobs_.Find(reference) == nullptr)
      RaiseCursorError(MOVARI_INVALIDBLOBOFFSET);
  }
}

bool TDataCursor::WriteModifiedBlobs(const std::vector<int32_t>* only) {
  auto& entries = open_blobs_.Entries();
  const auto written = [only](const TOpenBlobList::Entry& e) {
    const TBlobBuffer& b = *e.buffer;
    return b.Modified && b.Mode != kBlobOpenHeld &&
           (only == nullptr || std::find(only->begin(), only->end(), e.reference) != only->end());
  };
  bool any = false;
  int32_t record = 0;
  for (const TOpenBlobList::Entry& e : entries) {
    const TBlobBuffer& b = *e.buffer;
    if (!written(e)) continue;
    if (any && b.RecordNumber != record) RaiseCursorError(MOVARI_MEMOCORRUPT);
    any = true;
    record = b.RecordNumber;
  }
  if (!any) return false;
  BlobStore store(*this);
  const std::string table_name = GetDisplayTableName();
  for (TOpenBlobList::Entry& e : entries) {
    TBlobBuffer& b = *e.buffer;
    if (!written(e)) continue;
    // A chain keeps one identifier per write; one not stamped for its record
    // takes a new one here.
    if (b.BlobID == e.stored_id) b.BlobID = NextBlobCounter();
    // A new value goes to fresh blocks; the old chain is freed once the
    // record naming the new one is written, so a crash leaves one whole.
    uint32_t first = 0;
    if (!b.Data.empty()) {
      std::span<const uint8_t> stored(b.Data);
      if (b.Field.Compression != 0) {
        Engine().CompressBuffer(b.Data.data(), b.Data.size(), b.Field.Compression, blob_stored_);
        stored = blob_stored_;
      }
      WriteBlobChain(store, first, 0, b.BlobID, stored, table_name);
    }
    table_->DeferBlobChainFree(b.FirstBlock, e.stored_id);
    b.FirstBlock = first;
    e.stored_id = b.BlobID;
    b.Modified = false;
    // What the file holds now is what later word updates of a buffer that
    // stays open start from; one released with the record keeps the text
    // its words were indexed by.
    if (b.ReleaseWithRecord == 0 && IsMemo(b.Field) && IsTextIndexField(b.Field.FieldNumber)) {
      b.SaveReadCopy();
    }
  }
  if (blob_stored_.capacity() > (1u << 20)) blob_stored_ = {};
  return true;
}

// ---- An optimistic modify against other writers' BLOB changes -------------------------------

// BLOB fields are outside the record hash, so the hash check passes when
// another writer changed only a BLOB. A field the caller left alone takes
// the reference the stored record holds now; a field both changed fails.
// The stored reference is held against the record as the edit began: a
// buffer opened after another writer's post read that post, so it alone
// cannot tell that the edit started from an older value.
void TDataCursor::CheckBlobChanges(const uint8_t* stored, const uint8_t* image,
                                   const uint8_t* read) {
  blob_kept_fields_.clear();
  const int count = table_->GetFieldCount();
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = GetTableFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const uint8_t* now = stored + desc.Offset;
    const uint8_t* was = read + desc.Offset;
    const int32_t reference = FieldReference(desc, image);
    // A read image naming an open buffer says nothing of the stored value.
    const bool read_stored = FieldReference(desc, read) >= 0;
    bool changed = false;
    bool conflict = false;
    if (reference < 0) {
      for (const TOpenBlobList::Entry& e : open_blobs_.Entries()) {
        if (e.reference != reference) continue;
        const TBlobBuffer& b = *e.buffer;
        changed = b.Modified && b.Mode != kBlobOpenHeld;
        conflict = ReadLE<uint32_t>(now + kBlobRefOffset) != b.FirstBlock ||
                   ReadLE<uint32_t>(now + kBlobIDOffset) != e.stored_id;
        break;
      }
      // Block and identifier; the null flag follows them.
      conflict = conflict || (read_stored && std::memcmp(now + kBlobRefOffset, was + kBlobRefOffset,
                                                         kBlobSlotSize - kBlobRefOffset) != 0);
    } else {
      changed = std::memcmp(image + desc.Offset, was, kBlobSlotSize) != 0;
      conflict = read_stored && std::memcmp(now, was, kBlobSlotSize) != 0;
    }
    if (changed && conflict) RaiseCursorError(MOVARI_KEYORRECDELETED);
    if (!changed) blob_kept_fields_.push_back(field);
  }
  if (!blob_kept_fields_.empty()) {
    blob_kept_record_.assign(stored, stored + table_->GetRecordSize());
  }
}

void TDataCursor::KeepStoredBlobReferences(uint8_t* record) {
  for (const int field : blob_kept_fields_) {
    const TFieldDescriptor& desc = GetTableFieldDesc(field);
    std::memcpy(record + desc.Offset, blob_kept_record_.data() + desc.Offset, kBlobSlotSize);
  }
  blob_kept_fields_.clear();
}

// The BLOBs the record names were written for an append that failed, and
// their chains are freed: they are changed and unstored again, for the
// append made again.
void TDataCursor::TakeBackRecordBlobs(const uint8_t* record) {
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& desc = GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const int32_t reference = FieldReference(desc, record);
    for (TOpenBlobList::Entry& e : open_blobs_.Entries()) {
      if (e.reference != reference || e.buffer->Mode == kBlobOpenHeld) continue;
      e.buffer->FirstBlock = 0;
      e.stored_id = 0;
      e.buffer->Modified = true;
    }
  }
}

// ---- Seams of record writing ---------------------------------------------------------------

// Only the BLOBs the record names go with it: a BLOB changed on another
// record buffer (read over since, or another record's) is that record's
// to post, and written here its record would lose the chain it names.
bool TDataCursor::WriteRecordBlobs(uint8_t* record) {
  if (!table_->HasBlobFields() || open_blobs_.Empty()) return false;
  std::vector<int32_t> own;
  for (int field = 1; field <= table_->GetFieldCount(); ++field) {
    const TFieldDescriptor& desc = GetTableFieldDesc(field);
    if (desc.DataType == kFieldBlob && FieldReference(desc, record) < 0)
      own.push_back(FieldReference(desc, record));
  }
  StampBlobIDs(record, true);
  const bool written = WriteModifiedBlobs(&own);
  StoreBlobReferences(record, true);
  return written;
}

// The chains go at once; the emptied buffers stay listed (released with
// the record) until the next such call or the release of the record's
// BLOBs, so that the memo's words can still leave the index by the text
// they had.
void TDataCursor::FreeRecordBlobs(const uint8_t* record) {
  if (!table_->HasBlobFields()) return;
  for (const int32_t reference : freed_blob_refs_) ReleaseBlob(reference);
  freed_blob_refs_.clear();
  blob_record_.assign(record, record + table_->GetRecordSize());
  uint8_t* copy = blob_record_.data();
  const int count = table_->GetFieldCount();
  // The record's own BLOBs alone: another record's BLOB changed and still
  // open is that record's to post, and written here it would meet the
  // record number check (8963) or free a chain twice.
  std::vector<int32_t> own;
  for (int field = 1; field <= count; ++field) {
    const TFieldDescriptor& desc = GetTableFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const int32_t reference = FieldReference(desc, copy);
    if (reference == 0) continue;
    OpenBlobHere(desc, copy, true, kBlobOpenReadWrite);
    own.push_back(FieldReference(desc, copy));
    if (reference > 0) freed_blob_refs_.push_back(own.back());
    TruncateBlob(field, copy, true, 0);
  }
  WriteModifiedBlobs(&own);
}

// A deleted record keeps no reference to the chains just freed: a later
// verify would take them for damage, and an undelete would give the record
// blocks another BLOB may own by then.
void TDataCursor::ForgetRecordBlobs(uint8_t* record) {
  for (int field = 1; field <= table_->GetFieldCount(); ++field) {
    const TFieldDescriptor& d = GetTableFieldDesc(field);
    if (d.DataType != kFieldBlob) continue;
    std::memset(record + d.Offset, 0, static_cast<size_t>(d.DataSize) + 1);
  }
}

// ---- Full-text words -------------------------------------------------------------------------

bool TDataCursor::IsTextIndexField(int number) const {
  if (table_ == nullptr) return false;
  const TIndexDescriptor& desc = table_->GetIndexDescriptor(kTextIndexSlot);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int n = desc.FieldNumbers[i];
    if (n == 0) return false;
    if (n == number) return true;
  }
  return false;
}

const TIndexLayout& TDataCursor::TextLayout() {
  LoadIndexLayout(text_layout_, kTextIndexSlot, table_->IndexFile().Image(),
                  table_->DataFile().Image().Fields(), locale_, GetDisplayTableName());
  return text_layout_;
}

TTextWordRules TDataCursor::TextRules(std::string_view field_name) {
  LoadTextIndexParams();
  TTextWordRules rules;
  rules.locale = locale_;
  rules.stop_words = &text_params_.stop_words;
  rules.space = &text_params_.space;
  rules.include = &text_params_.include;
  const std::string table = GetDisplayTableName();
  const std::string field(field_name);
  TDataEngine& engine = Engine();
  rules.split = [&engine, table, field, this](std::string_view text, bool wildcard, bool count,
                                              TTextIndexWordList& words) {
    engine.SplitTextIndexWords(table, field, wildcard, count, text_params_.include,
                               text_params_.space, words, text);
  };
  rules.filter = [&engine, table, field](std::string_view text, std::string& storage) {
    return engine.DoTextIndexFilter(table, field, text, storage);
  };
  return rules;
}

void TDataCursor::SplitWords(std::string_view field_name, bool wildcard, bool count,
                             TTextIndexWordList& words, std::string_view text) {
  const TTextWordRules rules = TextRules(field_name);
  SplitTextWords(rules, text, wildcard, count, true, words);
}

void TDataCursor::InsertTextKey(const uint8_t* key, int32_t record) {
  tree_->InsertKey(text_layout_, key, record);
}

// Only a key that exists goes: a word's key may be missing from an index
// that a failed write or an older engine left incomplete.
void TDataCursor::DeleteTextKey(const uint8_t* key) {
  if (tree_->KeyExists(text_layout_, key)) tree_->DeleteKey(text_layout_, key);
}

// The full-text key of every word of text that is not a stop word goes to
// visit, until visit answers false (then false).
template <typename Visit>
bool TDataCursor::ForEachWordKey(int number, std::string_view field_name, uint32_t record_id,
                                 std::string_view text, Visit&& visit) {
  const TTextWordRules rules = TextRules(field_name);
  TTextIndexWordList words = MakeTextWordList(locale_);
  SplitTextWords(rules, text, false, false, false, words);
  TextLayout();
  uint8_t key[kTextIndexKeySize];
  for (const TTextIndexWord& w : words) {
    if (IsStopWord(rules, w.word)) continue;
    BuildTextKey(static_cast<uint16_t>(number), w.word, record_id, locale_, key);
    if (!visit(static_cast<const uint8_t*>(key))) return false;
  }
  return true;
}

void TDataCursor::AddFieldWords(int number, const TFieldDescriptor& desc, int32_t record,
                                uint32_t record_id, std::string_view text) {
  ForEachWordKey(number, desc.Name.View(), record_id, text, [&](const uint8_t* key) {
    InsertTextKey(key, record);
    return true;
  });
}

bool TDataCursor::UpdateFieldWords(int number, const TFieldDescriptor& desc, int32_t record,
                                   uint32_t old_record_id, uint32_t new_record_id,
                                   std::string_view old_text, std::string_view new_text) {
  const TTextWordRules rules = TextRules(desc.Name.View());
  TTextIndexWordList old_words = MakeTextWordList(locale_);
  TTextIndexWordList new_words = MakeTextWordList(locale_);
  SplitTextWords(rules, old_text, false, false, false, old_words);
  SplitTextWords(rules, new_text, false, false, false, new_words);
  // With one record ID a word in both texts keeps its key.
  const bool same_id = old_record_id == new_record_id;
  TextLayout();
  uint8_t key[kTextIndexKeySize];
  bool changed = false;
  for (const TTextIndexWord& w : old_words) {
    if (same_id && ContainsTextWord(new_words, w.word, locale_)) continue;
    if (IsStopWord(rules, w.word)) continue;
    // The old key carries the ID it was made with.
    BuildTextKey(static_cast<uint16_t>(number), w.word, old_record_id, locale_, key);
    DeleteTextKey(key);
    changed = true;
  }
  for (const TTextIndexWord& w : new_words) {
    if (same_id && ContainsTextWord(old_words, w.word, locale_)) continue;
    if (IsStopWord(rules, w.word)) continue;
    BuildTextKey(static_cast<uint16_t>(number), w.word, new_record_id, locale_, key);
    InsertTextKey(key, record);
    changed = true;
  }
  return changed;
}

void TDataCursor::DeleteFieldWords(int number, std::string_view field_name, uint32_t record_id,
                                   std::string_view text) {
  ForEachWordKey(number, field_name, record_id, text, [&](const uint8_t* key) {
    DeleteTextKey(key);
    return true;
  });
}

bool TDataCursor::CheckFieldWords(int number, const TFieldDescriptor& desc, int32_t record,
                                  uint32_t record_id, std::string_view text) {
  return ForEachWordKey(number, desc.Name.View(), record_id, text, [&](const uint8_t* key) {
    return tree_->KeyLeadsToRecord(text_layout_, key, record);
  });
}

TBlobBuffer* TDataCursor::RecordMemoBuffer(const TFieldDescriptor& desc, const uint8_t* image) {
  if (TBlobBuffer* named = open_blobs_.Find(FieldReference(desc, image))) return named;
  // A deleted record's memo was opened on a copy of its image.
  const int32_t number = GetRecordNumber(image);
  for (const TOpenBlobList::Entry& e : open_blobs_.Entries()) {
    const TBlobBuffer& b = *e.buffer;
    if (b.Field.FieldNumber == desc.FieldNumber && b.RecordNumber == number &&
        b.ReleaseWithRecord != 0 && b.Mode == kBlobOpenReadWrite) {
      return e.buffer.get();
    }
  }
  return nullptr;
}

std::string TDataCursor::StoredMemoText(const TFieldDescriptor& desc, const uint8_t* image) {
  const int32_t reference = FieldReference(desc, image);
  if (reference <= 0) return {};
  TBlobBuffer buffer(this, desc, static_cast<uint32_t>(reference),
                     ReadLE<uint32_t>(image + desc.Offset + kBlobIDOffset), GetRecordNumber(image),
                     kBlobOpenRead, true);
  if (!ReadBlobData(buffer)) RaiseCursorError(MOVARI_MEMOCORRUPT);
  return std::string(BytesText(buffer.Data));
}

// One pass over the "Sys Text" fields: old_image null adds, new_image null
// removes, both update.
bool TDataCursor::RecordWords(int32_t record, const uint8_t* old_image, const uint8_t* new_image) {
  bool changed = false;
  const TIndexDescriptor& index = table_->GetIndexDescriptor(kTextIndexSlot);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int number = index.FieldNumbers[i];
    if (number == 0) break;
    const TFieldDescriptor* desc = table_->GetFieldDescriptor(number);
    if (desc == nullptr) continue;
    std::string_view old_text;
    std::string_view new_text;
    std::string stored;
    if (desc->DataType == kFieldString) {
      const bool old_null = old_image == nullptr || old_image[desc->Offset] == 0;
      const bool new_null = new_image == nullptr || new_image[desc->Offset] == 0;
      if (old_null && new_null) continue;
      if (old_image != nullptr) old_text = StringFieldText(*desc, old_image);
      if (new_image != nullptr) new_text = StringFieldText(*desc, new_image);
    } else if (IsMemo(*desc)) {
      if (new_image != nullptr) {
        // Only a memo opened and changed for this write has other words.
        const TBlobBuffer* b = open_blobs_.Find(FieldReference(*desc, new_image));
        if (b == nullptr || (old_image != nullptr && b->Data == b->ReadCopy)) continue;
        new_text = BytesText(b->Data);
        if (old_image != nullptr) old_text = BytesText(b->ReadCopy);
      } else {
        const TBlobBuffer* b = RecordMemoBuffer(*desc, old_image);
        if (b != nullptr) {
          old_text = BytesText(b->ReadCopy);
        } else {
          stored = StoredMemoText(*desc, old_image);
          old_text = stored;
        }
      }
    } else {
      continue;
    }
    const uint32_t old_id = old_image != nullptr ? GetRecordID(old_image) : 0;
    const uint32_t new_id = new_image != nullptr ? GetRecordID(new_image) : 0;
    if (old_image == nullptr) {
      AddFieldWords(number, *desc, record, new_id, new_text);
      changed = true;
    } else if (new_image == nullptr) {
      DeleteFieldWords(number, desc->Name.View(), old_id, old_text);
      changed = true;
    } else {
      changed =
          UpdateFieldWords(number, *desc, record, old_id, new_id, old_text, new_text) || changed;
    }
  }
  return changed;
}

void TDataCursor::UpdateRecordTextWords(int32_t record, const uint8_t* old_image,
                                        const uint8_t* new_image) {
  if (old_image == nullptr && new_image == nullptr) return;
  // Most tables index no words: one look at the definition.
  if (table_->GetIndexDescriptor(kTextIndexSlot).FieldNumbers[0] == 0) return;
  RecordWords(record, old_image, new_image);
}

void TDataCursor::AddRecordWords(const uint8_t* record) {
  UpdateRecordTextWords(GetRecordNumber(record), nullptr, record);
}

bool TDataCursor::UpdateRecordWords(const uint8_t* new_record, const uint8_t* old_record) {
  if (table_->GetIndexDescriptor(kTextIndexSlot).FieldNumbers[0] == 0) return false;
  return RecordWords(GetRecordNumber(old_record), old_record, new_record);
}

void TDataCursor::DeleteRecordWords(const uint8_t* record) {
  UpdateRecordTextWords(GetRecordNumber(record), record, nullptr);
}

// The memos of a stored record come from the BLOB file.
void TDataCursor::IndexRecordWords(const uint8_t* record) {
  const TIndexDescriptor& index = table_->GetIndexDescriptor(kTextIndexSlot);
  const int32_t number = GetRecordNumber(record);
  const uint32_t id = GetRecordID(record);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int field = index.FieldNumbers[i];
    if (field == 0) break;
    const TFieldDescriptor* desc = table_->GetFieldDescriptor(field);
    if (desc == nullptr) continue;
    if (desc->DataType == kFieldString) {
      if (record[desc->Offset] != 0)
        AddFieldWords(field, *desc, number, id, StringFieldText(*desc, record));
    } else if (IsMemo(*desc)) {
      AddFieldWords(field, *desc, number, id, StoredMemoText(*desc, record));
    }
  }
}

bool TDataCursor::CheckRecordWords(const uint8_t* record) {
  const TIndexDescriptor& index = table_->GetIndexDescriptor(kTextIndexSlot);
  const int32_t number = GetRecordNumber(record);
  const uint32_t id = GetRecordID(record);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int field = index.FieldNumbers[i];
    if (field == 0) break;
    const TFieldDescriptor* desc = table_->GetFieldDescriptor(field);
    if (desc == nullptr) continue;
    bool ok = true;
    if (desc->DataType == kFieldString) {
      if (record[desc->Offset] != 0) {
        ok = CheckFieldWords(field, *desc, number, id, StringFieldText(*desc, record));
      }
    } else if (IsMemo(*desc)) {
      ok = CheckFieldWords(field, *desc, number, id, StoredMemoText(*desc, record));
    }
    if (!ok) return false;
  }
  return true;
}

int32_t TDataCursor::TextOccurs(std::string_view field_name, std::string_view text,
                                std::string_view search) {
  return TextOccursText(TextRules(field_name), text, search);
}

bool TDataCursor::TextSearch(std::string_view field_name, std::string_view text,
                             std::string_view search) {
  return TextSearchText(TextRules(field_name), text, search);
}

}  // namespace kt7
