// Reading records through a cursor and the values inside record buffers:
// the current, next and prior record, a clone of the current one, single
// field values by cursor or table field number, and the descriptor lookups.
//
// A record buffer is the table's record (25-byte header, then per field a
// presence byte and the value) followed by the cursor's computed fields:
//
//   offset       width          content
//   0            1              status: 0 live, 1 deleted, 3 pending cache change
//   1            4              record number (in memory)
//   5            4              RecordID (field -1)
//   9            16             RecordHash (field -2): MD5 of bytes 25..S-1
//   desc.Offset  1              presence: 1 value, 0 NULL
//   + 1          desc.DataSize  value (a BLOB: first block, BLOB identifier)
//
// Relies on: the cursor's positioning (data_cursor_navigation.cpp), the
// table's caches and headers, the index walker for keys.
// Must never: read or write outside a record buffer, allocate while reading
// a record or a field, or report a deleted record as read.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// A field whose value is its bytes as given, of a common width: no string,
// BLOB or logical (each of those rewrites what it is given).
inline bool StoresPlainBytes(const TFieldDescriptor& d) {
  return (d.DataSize == 8 || d.DataSize == 4) && d.DataType != kFieldString &&
         d.DataType != kFieldBlob && d.DataType != kFieldBoolean;
}

// The value of such a field (not null) as fixed moves: a copy of a run-time
// length is a call.
inline void StorePlainBytes(const TFieldDescriptor& d, uint8_t* record, const void* value) {
  uint8_t* slot = record + d.Offset;
  if (d.DataSize == 8) {
    std::memcpy(slot + 1, value, 8);
  } else {
    std::memcpy(slot + 1, value, 4);
  }
  slot[0] = 1;
}

constexpr size_t kRecordIDOffset = 5;

bool IsAutoInc(const TFieldDescriptor& d) {
  return d.DataType == kFieldInteger && d.SubType == kSubTypeAutoInc;
}

bool SameHash(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(GetRecordHash(a), GetRecordHash(b), kRecordHashSize) == 0;
}

// A field name as the look-ups by name compare it: without the blanks and
// control characters around it. A view, so that a look-up builds no string.
std::string_view TrimmedName(std::string_view name) {
  size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ') --end;
  return name.substr(begin, end - begin);
}

// The cursor field of that (trimmed) name, or null.
const TFieldDescriptor* FindCursorField(std::span<const TFieldDescriptor> fields,
                                        std::string_view wanted) {
  for (const TFieldDescriptor& d : fields)
    if (CompareNamesNoCase(d.Name.View(), wanted) == 0) return &d;
  return nullptr;
}

}  // namespace

// ---- Reading records ------------------------------------------------------------------------

uint16_t TDataCursor::ReadResult(uint8_t* buffer) {
  uint16_t code = kReadOK;
  if (AtBOF() && AtEOF()) {
    code = MOVARI_NOCURRREC;
  } else if (AtBOF()) {
    code = MOVARI_BOF;
  } else if (AtEOF()) {
    code = MOVARI_EOF;
  }
  if (buffer == nullptr) return code;
  if (code != kReadOK) {
    ClearRecordBuffer(buffer);
  } else {
    std::memcpy(buffer, current_.data(), static_cast<size_t>(record_size_));
  }
  return code;
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  if (!open_) return MOVARI_NOCURRREC;
  return access_->GetCurrentRecord(buffer, lock);
}

uint16_t TLocalCursorAccess::GetCurrentRecord(uint8_t* buffer, bool lock) {
  return cursor_.LocalGetCurrentRecord(buffer, lock);
}

uint16_t TDataCursor::LocalGetCurrentRecord(uint8_t* buffer, bool lock) {
  ReadStep step(*this);
  CheckForChanges();
  if (!lock) {
    LoadCurrentRecord(kSettleStay);
    SettleOnVisibleRecord(kSettleStay);
    return ReadResult(buffer);
  }
  // Only a record the cursor stands on can be prepared for an edit. A caller
  // who read a record and finds the cursor off the end lost that record to
  // another user's delete: the same 8708 as when a neighbour takes its place.
  if (AtBOF() || AtEOF()) {
    if (buffer != nullptr && kt7::GetRecordNumber(buffer) > 0)
      RaiseCursorError(MOVARI_KEYORRECDELETED);
    return ReadResult(buffer);
  }
  before_ = current_;
  if (GetSession()->LockProtocol() == lpOptimistic) {
    if (buffer == nullptr || !SameHash(buffer, before_.data()) ||
        IsDeletedRecord(current_.data())) {
      RaiseCursorError(MOVARI_KEYORRECDELETED);
    }
  } else {
    // The lock's refresh may move the cursor off a record deleted meanwhile:
    // the lock to give back is the one taken, not the record now current.
    const int32_t locked = current_record_number_;
    LockRecord(locked);
    if (!Exclusive && (current_record_number_ != locked || buffer == nullptr ||
                       !SameHash(buffer, current_.data()) || IsDeletedRecord(current_.data()))) {
      UnlockRecord(locked);
      RaiseCursorError(MOVARI_KEYORRECDELETED);
    }
  }
  return ReadResult(buffer);
}

namespace {

// Gives each BLOB field of the clone `buffer` a new buffer (going with the
// record) holding the contents that the stored record `source` names.
void CopyBlobsIntoClone(TDataCursor& cursor, const uint8_t* source, uint8_t* buffer) {
  std::vector<uint8_t> stored;
  std::vector<uint8_t> bytes;
  for (int field = 1; field <= cursor.GetFieldCount(); ++field) {
    const TFieldDescriptor& d = cursor.GetFieldDesc(field);
    if (d.DataType != kFieldBlob || d.Computed != 0 || source[d.Offset] == 0) continue;
    // Read through a copy of the stored record: the source stays as it is.
    stored.assign(source, source + cursor.GetRecordSize());
    const int32_t size = cursor.OpenBlob(field, stored.data(), false, false, false, kBlobOpenRead);
    bytes.resize(static_cast<size_t>(size));
    try {
      cursor.ReadBlob(field, stored.data(), false, size, bytes.data(), 0);
    } catch (...) {
      cursor.FreeBlob(field, stored.data(), false);
      throw;
    }
    cursor.FreeBlob(field, stored.data(), false);
    std::memset(buffer + d.Offset, 0, static_cast<size_t>(d.DataSize) + 1);
    cursor.OpenBlob(field, buffer, false, false, true, kBlobOpenReadWrite);
    cursor.WriteBlob(field, buffer, false, size, bytes.data(), 0);
  }
}

}  // namespace

// The clone's BLOB contents are copied into new BLOB buffers that go with
// the record: a shared block reference would let two records own one chain.
// A server's clone names the stored BLOBs; they are read through it.
uint16_t TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  if (!open_) return MOVARI_NOCURRREC;
  return access_->CloneCurrentRecord(buffer);
}

// Here rather than with the other remote steps: it shares the BLOB copy.
uint16_t TRemoteCursorAccess::CloneCurrentRecord(uint8_t* buffer) {
  const uint16_t code = cursor_.RemoteCloneCurrentRecord(buffer);
  if (code == kReadOK && buffer != nullptr) {
    const std::vector<uint8_t> stored(buffer, buffer + cursor_.record_size_);
    CopyBlobsIntoClone(cursor_, stored.data(), buffer);
  }
  return code;
}

uint16_t TLocalCursorAccess::CloneCurrentRecord(uint8_t* buffer) {
  return cursor_.LocalCloneCurrentRecord(buffer);
}

uint16_t TDataCursor::LocalCloneCurrentRecord(uint8_t* buffer) {
  ReadStep step(*this);
  CheckForChanges();
  LoadCurrentRecord(kSettleStay);
  SettleOnVisibleRecord(kSettleStay);
  if (AtBOF() && AtEOF()) {
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return MOVARI_NOCURRREC;
  }
  if (buffer == nullptr) return kReadOK;
  ClearRecordBuffer(buffer);
  const uint8_t* source = current_.data();
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& d = fields_[static_cast<size_t>(field - 1)];
    if (source[d.Offset] == 0 || d.DataType == kFieldBlob || IsAutoInc(d)) continue;
    PutField(field, buffer, false, true, source + d.Offset + 1);
  }
  CopyBlobsIntoClone(*this, source, buffer);
  return kReadOK;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (!open_) return MOVARI_NOCURRREC;
  return access_->GetNextRecord(buffer);
}

uint16_t TLocalCursorAccess::GetNextRecord(uint8_t* buffer) {
  return cursor_.LocalGetNextRecord(buffer);
}

uint16_t TDataCursor::LocalGetNextRecord(uint8_t* buffer) {
  ReadStep step(*this);
  CheckForChanges();
  if (AtBOF()) {
    GoToFirstVisible();
  } else {
    MoveBy(1);
  }
  LoadCurrentRecord(kSettleForward);
  SettleOnVisibleRecord(kSettleForward);
  if (AtEOF()) {
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return MOVARI_EOF;
  }
  if (buffer != nullptr) std::memcpy(buffer, current_.data(), static_cast<size_t>(record_size_));
  return kReadOK;
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (!open_) return MOVARI_NOCURRREC;
  return access_->GetPriorRecord(buffer);
}

uint16_t TLocalCursorAccess::GetPriorRecord(uint8_t* buffer) {
  return cursor_.LocalGetPriorRecord(buffer);
}

uint16_t TDataCursor::LocalGetPriorRecord(uint8_t* buffer) {
  ReadStep step(*this);
  CheckForChanges();
  if (AtEOF()) {
    GoToLastVisible();
  } else {
    MoveBy(-1);
  }
  LoadCurrentRecord(kSettleBackward);
  SettleOnVisibleRecord(kSettleBackward);
  if (AtBOF()) {
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return MOVARI_BOF;
  }
  if (buffer != nullptr) std::memcpy(buffer, current_.data(), static_cast<size_t>(record_size_));
  return kReadOK;
}

int TDataCursor::GetBlobFieldCount() const {
  return table_ != nullptr ? table_->GetBlobFieldCount() : 0;
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  if (buffer != nullptr) std::memset(buffer, 0, static_cast<size_t>(record_size_));
}

// ---- Field values ----------------------------------------------------------------------------

namespace {

// RecordID and RecordHash live in the record header and are never NULL.
bool GetSystemField(int number, const uint8_t* record, bool& is_null, void* value) {
  if (number != -1 && number != -2) return false;
  is_null = false;
  if (value != nullptr) {
    if (number == -1) {
      std::memcpy(value, record + kRecordIDOffset, 4);
    } else {
      std::memcpy(value, record + kRecordHashOffset, kRecordHashSize);
    }
  }
  return true;
}

void GetStoredField(const TFieldDescriptor& d, const uint8_t* record, bool& is_null, void* value) {
  const uint8_t* slot = record + d.Offset;
  is_null = slot[0] == 0;
  if (value == nullptr) return;
  const size_t size = d.DataType == kFieldBlob ? 4 : static_cast<size_t>(d.DataSize);
  // Four- and eight-byte values, most of those read, move as one word.
  if (size == 4) {
    std::memcpy(value, slot + 1, 4);
  } else if (size == 8) {
    std::memcpy(value, slot + 1, 8);
  } else {
    std::memcpy(value, slot + 1, size);
  }
}

}  // namespace

void TDataCursor::GetField(int field, const uint8_t* record, bool& is_null, void* value) const {
  // A cursor field, what nearly every call reads, without the general look-up.
  if (field > 0 && static_cast<size_t>(field) <= fields_.size()) {
    GetStoredField(fields_[static_cast<size_t>(field - 1)], record, is_null, value);
    return;
  }
  if (GetSystemField(field, record, is_null, value)) return;
  GetStoredField(GetFieldDesc(field), record, is_null, value);
}

void TDataCursor::GetTableField(int field, const uint8_t* record, bool& is_null,
                                void* value) const {
  if (GetSystemField(field, record, is_null, value)) return;
  GetStoredField(GetTableFieldDesc(field), record, is_null, value);
}

void TDataCursor::PutField(int field, uint8_t* record, bool blob_null, bool allow_computed,
                           const void* value) {
  // A cursor field straight from the list, a value of 4 or 8 bytes stored
  // here as StoreField stores it: a record is built field by field, and
  // most fields are numbers. Any other number (an error) goes through
  // GetFieldDesc; -1 and -2 name no stored field.
  const size_t at = static_cast<size_t>(field) - 1;
  const TFieldDescriptor* d = nullptr;
  if (at < fields_.size()) [[likely]] {
    d = &fields_[at];
    if (d->Computed != 0 && !allow_computed) return;
    if (value != nullptr && StoresPlainBytes(*d)) {
      StorePlainBytes(*d, record, value);
    } else {
      StoreField(*d, record, blob_null, value);
    }
  } else {
    if (field == -1 || field == -2) return;
    d = &GetFieldDesc(field);
    if (d->Computed != 0 && !allow_computed) return;
    StoreField(*d, record, blob_null, value);
  }
  // The computed fields follow the stored ones they are made of.
  if (d->Computed == 0 && has_computed_fields_ && compute_fields_) compute_fields_(record);
}

void TDataCursor::PutTableField(int field, uint8_t* record, bool blob_null, const void* value) {
  if (field == -1 || field == -2) return;
  const TFieldDescriptor& d = GetTableFieldDesc(field);
  if (d.Computed != 0) return;
  StoreField(d, record, blob_null, value);
  if (has_computed_fields_ && compute_fields_) compute_fields_(record);
}

void TDataCursor::PutFieldAs(const TFieldDescriptor& d, uint8_t* record, bool blob_null,
                             const void* value) {
  if (d.Computed != 0) return;
  StoreField(d, record, blob_null, value);
  // As with PutField: a live result's computed columns show the new value
  // before the record is posted.
  if (has_computed_fields_ && compute_fields_) compute_fields_(record);
}

void TDataCursor::StoreField(const TFieldDescriptor& d, uint8_t* record, bool blob_null,
                             const void* value) {
  uint8_t* slot = record + d.Offset;
  uint8_t* area = slot + 1;
  const size_t size = d.DataSize;
  if (value == nullptr) {
    std::memset(area, 0, d.DataType == kFieldBlob ? 4 : size);
    slot[0] = 0;
    return;
  }
  switch (d.DataType) {
    case kFieldString: {
      std::memset(area, 0, size);
      const size_t room = size > 0 ? size - 1 : 0;
      if (d.SubType == kSubTypeWideChar) {
        // 16-bit characters up to a zero character.
        const auto* text = static_cast<const uint8_t*>(value);
        size_t n = 0;
        while (n + 2 <= room && (text[n] != 0 || text[n + 1] != 0)) n += 2;
        std::memcpy(area, text, n);
        slot[0] = n > 0 ? 1 : 0;
        return;
      }
      const auto* text = static_cast<const char*>(value);
      size_t n = strnlen(text, room);
      std::memcpy(area, text, n);
      if (d.SubType != kSubTypeFixedChar) {
        while (n > 0 && area[n - 1] == ' ') area[--n] = 0;
      }
      if (d.CharCase == 1) {
        LowerCaseLocale(locale_, reinterpret_cast<char*>(area));
      } else if (d.CharCase == 2) {
        UpperCaseLocale(locale_, reinterpret_cast<char*>(area));
      }
      slot[0] = n > 0 ? 1 : 0;
      return;
    }
    case kFieldBlob: {
      int32_t reference;
      std::memcpy(&reference, value, 4);
      std::memcpy(area, value, 4);
      // A negative reference names an open BLOB buffer of the record.
      slot[0] = reference < 0 ? (blob_null ? 0 : 1) : (reference != 0 ? 1 : 0);
      return;
    }
    case kFieldBoolean: {
      int16_t flag;
      std::memcpy(&flag, value, 2);
      WriteLE<int16_t>(area, flag != 0 ? 1 : 0);
      slot[0] = 1;
      return;
    }
    default:
      if (StoresPlainBytes(d)) return StorePlainBytes(d, record, value);
      std::memcpy(area, value, size);
      slot[0] = 1;
      return;
  }
}

// ---- Descriptor lookups --------------------------------------------------------------------------

const TFieldDescriptor& TDataCursor::GetFieldDesc(int field) const {
  if (field > 0 && field <= GetFieldCount()) return fields_[static_cast<size_t>(field - 1)];
  if (field == -1) return TDataFileImage::RecordIDDesc();
  if (field == -2) return TDataFileImage::RecordHashDesc();
  RaiseFieldError(MOVARI_OUTOFRANGE, std::to_string(field));
}

const TFieldDescriptor& TDataCursor::GetTableFieldDesc(int field) const {
  const TFieldDescriptor* desc = table_ != nullptr ? table_->GetFieldDescriptor(field) : nullptr;
  if (desc == nullptr) RaiseFieldError(MOVARI_OUTOFRANGE, std::to_string(field));
  return *desc;
}

const TFieldDescriptor& TDataCursor::FieldDescByNumber(int number) const {
  if (number == -1 || number == -2) return GetFieldDesc(number);
  for (const TFieldDescriptor& d : fields_)
    if (d.FieldNumber == number) return d;
  RaiseFieldError(MOVARI_OUTOFRANGE, std::to_string(number));
}

const TFieldDescriptor& TDataCursor::TableFieldDescByIndex(int index) const {
  if (table_ != nullptr) {
    const std::span<const TFieldDescriptor> fields = table_->DataFile().Image().Fields();
    if (index >= 1 && static_cast<size_t>(index) <= fields.size())
      return fields[static_cast<size_t>(index - 1)];
  }
  RaiseFieldError(MOVARI_OUTOFRANGE, std::to_string(index));
}

const TFieldDescriptor& TDataCursor::FieldDescByName(std::string_view name) const {
  const std::string_view wanted = TrimmedName(name);
  if (const TFieldDescriptor* d = FindCursorField(fields_, wanted)) return *d;
  if (SameText(wanted, "RecordID")) return TDataFileImage::RecordIDDesc();
  if (SameText(wanted, "RecordHash")) return TDataFileImage::RecordHashDesc();
  RaiseFieldError(MOVARI_OUTOFRANGE, std::string(name));
}

bool TDataCursor::HasField(std::string_view name) const {
  return FindCursorField(fields_, TrimmedName(name)) != nullptr;
}

const TFieldDescriptor* TDataCursor::FindTableFieldDesc(std::string_view name) const {
  return table_ != nullptr ? table_->FindFieldByName(TrimmedName(name)) : nullptr;
}

int TDataCursor::GetTableFieldIndex(std::string_view name) const {
  return table_ != nullptr ? table_->GetFieldNumber(TrimmedName(name)) : 0;
}

const TFieldDescriptor* TDataCursor::GetSourceFieldDesc(std::string_view name) const {
  if (table_ == nullptr) return nullptr;
  const TFieldDescriptor* d = FindCursorField(fields_, TrimmedName(name));
  if (d == nullptr || d->SourceFieldNumber == 0) return nullptr;
  return table_->GetFieldDescriptor(d->SourceFieldNumber);
}

void TDataCursor::UpdateTableFieldDesc(int field, const TFieldDescriptor& desc) {
  table_->SetFieldDescriptor(field, desc);
}

// ---- Record IDs, autoincrement values and the hash ----------------------------------------------

// After a write the header takes the value the record carries when it is
// the next one handed out (so that the sequence wraps from 2,147,483,647 to
// 1 and goes on) or when it is larger.
void TDataCursor::AssignAutoIncValues(uint8_t* record, bool after_write) {
  for (const TFieldDescriptor& d : fields_) {
    if (!IsAutoInc(d) || d.Computed != 0) continue;
    uint8_t* slot = record + d.Offset;
    const int32_t last = static_cast<int32_t>(table_->GetLastAutoInc());
    if (!after_write) {
      if (slot[0] != 0) continue;
      WriteLE<int32_t>(slot + 1, IncrementWrapped(last));
      slot[0] = 1;
      continue;
    }
    if (slot[0] != 0) {
      const int32_t value = ReadLE<int32_t>(slot + 1);
      if (value == IncrementWrapped(last) || value > last) {
        table_->SetLastAutoInc(static_cast<uint32_t>(value));
      }
    }
    // The session reports the table's value, which a smaller value given
    // by the caller leaves as it was.
    GetSession()->SetLastAutoInc(static_cast<int32_t>(table_->GetLastAutoInc()));
  }
}

void TDataCursor::AssignRecordID(uint8_t* record, bool after_write) {
  const int32_t last = static_cast<int32_t>(table_->GetLastRecordID());
  if (!after_write) {
    if (!KeepRecordIDs) kt7::SetRecordID(record, static_cast<uint32_t>(IncrementWrapped(last)));
    return;
  }
  const int32_t id = static_cast<int32_t>(kt7::GetRecordID(record));
  if (id == IncrementWrapped(last) || id > last) table_->SetLastRecordID(static_cast<uint32_t>(id));
}

// BLOB fields, whose block numbers change with every write, and the hidden
// columns of result tables stay out of the digest. The digest goes straight
// to `digest`, which may be the record's own hash bytes: they lie before the
// bytes hashed and are written only after the last of them is read.
void TDataCursor::ComputeRecordHash(const uint8_t* record, uint8_t* digest) {
  size_t size = static_cast<size_t>(table_->GetRecordSize());
  const uint8_t* hashed = record;
  if (table_->HasBlobFields() || ResultCursor) {
    // The copy holds a record of the size the buffers were made for; a
    // field the descriptors place beyond it (a damaged table opened for
    // verify) is left out rather than copied past either buffer.
    size = std::min(size, hash_.size());
    std::fill(hash_.begin(), hash_.end(), uint8_t{0});
    for (const TFieldDescriptor& d : fields_) {
      if (d.DataType == kFieldBlob || d.Hidden != 0 || d.Computed != 0) continue;
      const size_t bytes = static_cast<size_t>(d.DataSize) + 1;
      if (d.Offset > size || bytes > size - d.Offset) continue;
      std::memcpy(hash_.data() + d.Offset, record + d.Offset, bytes);
    }
    hashed = hash_.data();
  }
  const auto from = static_cast<size_t>(kRecordHeaderSize);
  if (size <= from) {
    MD5DigestOfBuffer("", 0, digest);
  } else {
    MD5DigestOfBuffer(hashed + from, size - from, digest);
  }
}

}  // namespace kt7
