// The engine's datasets over cursors: what the platform's TDataSet asks of a
// cursor (records, fields, bookmarks, edits) answered by TDataCursor, plus
// the key buffers, ranges and searches the table component builds on.
//
// Relies on: the dataset framework (platform/data) for buffers, states and
// events; the cursor (engine/storage) for every record and position; the
// key searches (key_search.h) under the table read lock a search scope
// takes; the session and database components for the directory.
// Must never: leave the cursor holding a record lock after a cancelled
// edit, write a field outside the record image, or report a search as found
// when the record no longer exists.
#include "engine/components/movari_dataset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "engine/components/component_messages.h"
#include "engine/components/field_index_defs.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/key_search.h"
#include "engine/storage/lock_file.h"
#include "engine/storage/table_stream.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/exceptions.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace msg = component_messages;

// ---- TMOVARIBaseDataSet -----------------------------------------------------------------

void TMOVARIBaseDataSet::AddFieldDefFromDescriptor(const TFieldDescriptor& desc, int field_no) {
  // A hidden field gets no definition, yet the others keep the cursor's numbering, so the numbers
  // can have gaps: with field 2 of 3 hidden, the definitions carry numbers 1 and 3.
  if (desc.Hidden != 0) return;
  TFieldDef* def = FieldDefs().AddFieldDef();
  def->SetName(std::string(desc.Name.View()));
  def->SetDataType(EngineTypeToFieldType(desc.DataType, desc.SubType));
  int size = 0;
  // The definition's size depends on the type: the declared length for strings and bytes, the
  // scale for BCD, and 0 for the rest, whose width follows from the type alone.
  if (desc.DataType == kFieldString || desc.DataType == kFieldBytes ||
      desc.DataType == kFieldVarBytes) {
    size = desc.Size;
  } else if (desc.DataType == kFieldBcd) {
    size = desc.Scale;
  }
  def->SetSize(size);
  def->SetRequired(desc.Required != 0);
  def->SetFieldNo(field_no);
}

namespace {

bool IsWideString(const TFieldDescriptor& d) {
  return d.DataType == kFieldString && d.SubType == kSubTypeWideChar;
}

// Bytes the engine moves for a field's value (a BLOB field: its reference).
size_t EngineValueSize(const TFieldDescriptor& d) {
  // The width leaves out the NULL flag byte that stands in front of the value in a record, so a
  // stored field takes this many bytes plus one.
  return d.DataType == kFieldBlob ? 4 : static_cast<size_t>(d.DataSize);
}

// A zeroed scratch value of the engine's width: on the stack for the usual
// sizes, so that a field read or write allocates nothing.
class EngineScratch {
 public:
  // Up to 512 bytes stay in the object and 513 go to the heap. Either way the bytes start at zero,
  // so a value that fills only part of the width leaves a clean tail.
  explicit EngineScratch(size_t size) {
    if (size <= sizeof inline_) {
      std::memset(inline_, 0, size);
      data_ = inline_;
    } else {
      heap_.assign(size, 0);
      data_ = heap_.data();
    }
  }
  // data_ may point into the object's own inline_ array, and a copy would go on pointing into the
  // original.
  EngineScratch(const EngineScratch&) = delete;
  EngineScratch& operator=(const EngineScratch&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t inline_[512];
  std::vector<uint8_t> heap_;
  uint8_t* data_;
};

}  // namespace

// The result tells whether the field holds a value: false means NULL. A null buffer asks only
// that. Otherwise the value goes straight into the buffer when the engine's width fits it, and
// through a scratch value when it does not.
bool TMOVARIBaseDataSet::ReadRecordField(const TField* field, const uint8_t* record, void* buffer,
                                         bool table_fields) const {
  const int no = field->FieldNo();
  bool is_null = true;
  const TFieldDescriptor& d =
      table_fields ? cursor_->GetTableFieldDesc(no) : cursor_->GetFieldDesc(no);
  if (no > 0) {
    // A stored field read through the descriptor just found, as the cursor's
    // GetField reads it (reports read every column of every row):
    //   offset        size                content
    //   d.Offset      1                   0 NULL, else present
    //   d.Offset + 1  EngineValueSize(d)  the value (a BLOB field: its reference)
    const uint8_t* slot = record + d.Offset;
    // Byte 0 of the slot answers the question alone, so no size has to fit here.
    if (buffer == nullptr) return slot[0] != 0;
    const size_t size = EngineValueSize(d);
    // A negative platform size counts as 0, and the field then takes the slower path below. The
    // value is copied even when the flag says NULL, so callers must go by the result and not by
    // the bytes.
    if (size <= static_cast<size_t>(std::max(field->DataSize(), 0))) {
      std::memcpy(buffer, slot + 1, size);
      return slot[0] != 0;
    }
  }
  const size_t native = static_cast<size_t>(std::max(field->DataSize(), 0));
  // What arrives here is a number of 0 or below, which has no slot in the record, or a stored
  // field too wide for the platform's buffer. The first kind is left to the cursor, which may
  // write directly only when its full width fits.
  if (buffer == nullptr || EngineValueSize(d) <= native) {
    if (table_fields)
      cursor_->GetTableField(no, record, is_null, buffer);
    else
      cursor_->GetField(no, record, is_null, buffer);
    return !is_null;
  }
  // The engine's form is wider than the platform's (16-bit text): copy what fits.
  EngineScratch scratch(EngineValueSize(d));
  if (table_fields)
    cursor_->GetTableField(no, record, is_null, scratch.data());
  else
    cursor_->GetField(no, record, is_null, scratch.data());
  if (IsWideString(d)) {
    // A character the platform's text cannot hold shows as "?".
    thread_local std::string text;
    // The string keeps its capacity from one call to the next on a thread, so reading a wide text
    // column row after row does not allocate each time.
    WideValueToText(scratch.data(), EngineValueSize(d), text);
    // One byte is kept for the terminator. With a native size of 11 and 20 characters of text, 10
    // are copied and the last byte is zeroed; with a native size of 0 nothing is written at all.
    const size_t n = native > 0 ? std::min(text.size(), native - 1) : 0;
    std::memcpy(buffer, text.data(), n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, native - n);
    return !is_null;
  }
  // The scratch value is wider than native here, so the copy stays inside both buffers. Cut text
  // loses its last byte to a terminator, while other types are simply cut.
  std::memcpy(buffer, scratch.data(), native);
  if (d.DataType == kFieldString && native > 0) static_cast<uint8_t*>(buffer)[native - 1] = 0;
  return !is_null;
}

// A null buffer stores NULL. Otherwise the value is first brought to the engine's width if the
// platform's is narrower, because PutFieldAs reads as many bytes as the descriptor says and not as
// many as the caller has.
void TMOVARIBaseDataSet::WriteRecordField(const TField* field, uint8_t* record, const void* buffer,
                                          bool table_fields) {
  const int no = field->FieldNo();
  // The record ID and hash are never written.
  if (no == -1 || no == -2) return;
  const TFieldDescriptor& d =
      table_fields ? cursor_->GetTableFieldDesc(no) : cursor_->GetFieldDesc(no);
  const size_t native = static_cast<size_t>(std::max(field->DataSize(), 0));
  // The null test comes first: a NULL has no bytes to widen and goes to the last call, whatever
  // the widths are.
  if (buffer != nullptr && EngineValueSize(d) > native) {
    // The engine reads its own width; never past the platform's buffer.
    EngineScratch scratch(EngineValueSize(d));
    if (IsWideString(d)) {
      const auto* text = static_cast<const char*>(buffer);
      // strnlen stops at the end of the platform's buffer, so text that fills it without a
      // terminator is not read past its end.
      TextToWideValue(std::string_view(text, strnlen(text, native)), scratch.data(),
                      EngineValueSize(d));
    } else {
      // Only the platform's bytes are copied; the rest of the engine's width stays zero from the
      // scratch value.
      std::memcpy(scratch.data(), buffer, native);
    }
    cursor_->PutFieldAs(d, record, false, scratch.data());
    return;
  }
  // The descriptor found above: a field set per value is looked up once.
  cursor_->PutFieldAs(d, record, buffer == nullptr, buffer);
}

// A field that is not a TBlobField raises here, so the stream's constructor can count on a real
// BLOB field.
std::unique_ptr<TStream> TMOVARIBaseDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) DatabaseError(db_messages::kNotSupported, this);
  return std::make_unique<TMOVARIBlobStream>(blob, mode);
}

// Reads the whole BLOB into data in one step. With no active record, no cursor or a field without
// a stored number, data comes back empty and nothing is raised.
void TMOVARIBaseDataSet::GetBlobFieldData(TField* field, std::string& data) {
  data.clear();
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr || cursor_ == nullptr || field->FieldNo() <= 0) return;
  const int no = field->FieldNo();
  const bool table_fields = TableFieldNumbers();
  // OpenBlob returns the size, and every open is paired with a FreeBlob below, on the normal path
  // and on the failing one.
  const int32_t size = cursor_->OpenBlob(no, record, false, table_fields, false, kBlobOpenRead);
  try {
    data.resize(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) cursor_->ReadBlob(no, record, table_fields, size, data.data(), 0);
  } catch (...) {
    // A failed read, or a failed allocation for a large BLOB, must still give the open BLOB back
    // before the error goes on.
    cursor_->FreeBlob(no, record, table_fields);
    throw;
  }
  cursor_->FreeBlob(no, record, table_fields);
}

// ---- TMOVARIBlobStream ------------------------------------------------------------------------

TMOVARIBlobStream::TMOVARIBlobStream(TBlobField* field, TBlobStreamMode mode) : field_(field) {
  // Each early return leaves opened_ false. The stream object then exists but is inert: reads and
  // writes return 0, the size is 0, and the destructor has nothing to release.
  dataset_ = dynamic_cast<TMOVARIBaseDataSet*>(field->DataSet());
  if (dataset_ == nullptr || dataset_->cursor_ == nullptr) return;
  record_ = dataset_->GetActiveRecordBuffer();
  if (record_ == nullptr) return;
  field_no_ = field->FieldNo();
  table_fields_ = dataset_->TableFieldNumbers();
  const TDataSetState state = dataset_->State();
  uint8_t open_mode = kBlobOpenRead;
  if (mode != bmRead) {
    if (field->ReadOnly) DatabaseErrorFmt(db_messages::kFieldReadOnly, {field->DisplayName()});
    open_mode = kBlobOpenReadWrite;
    // Writing outside an edit raises for a TMOVARIDataSet. For another dataset class the stream is
    // turned into a reading one instead.
    if (state != dsEdit && state != dsInsert && state != dsSetKey) {
      if (dynamic_cast<TMOVARIDataSet*>(dataset_) != nullptr)
        DatabaseError(component_messages::kNotEditMode, dataset_);
      open_mode = kBlobOpenRead;
      // The mode has to follow open_mode, or the bmWrite branch below would truncate a BLOB that
      // was opened only for reading.
      mode = bmRead;
    }
  }
  // A field already marked Modified has its BLOB open in the edit buffer, from an earlier stream
  // or from CopyRecordBlobs. Opening it again would go back to the stored BLOB, so this stream
  // joins the open one. The destructor uses the same test to decide whether to free.
  if (state == dsFilter || state == dsOldValue || !field->Modified) {
    // A BLOB opened for writing belongs to the edit: a cancel frees it.
    dataset_->cursor_->OpenBlob(field_no_, record_, false, table_fields_,
                                open_mode == kBlobOpenReadWrite, open_mode);
  }
  // Set only after OpenBlob has succeeded, since the destructor and the other methods take it as
  // proof that there is a BLOB to work on.
  opened_ = true;
  // bmWrite replaces the content, so the BLOB starts empty and counts as changed even if nothing
  // is written afterwards. Other modes keep what is there.
  if (mode == bmWrite) {
    dataset_->cursor_->TruncateBlob(field_no_, record_, table_fields_, 0);
    modified_ = true;
  }
}

TMOVARIBlobStream::~TMOVARIBlobStream() {
  if (!opened_) return;
  try {
    const TDataSetState state = dataset_->State();
    // Modified must be set before the test below. A BLOB written in an edit then fails that test
    // and stays open with the record until a post stores it or a cancel frees it; freeing it here
    // would lose the new content.
    if (modified_) field_->Modified = true;
    if (state == dsFilter || state == dsOldValue || !field_->Modified)
      dataset_->cursor_->FreeBlob(field_no_, record_, table_fields_);
    // The change is announced once, when the stream goes, and not at each write.
    if (modified_)
      dataset_->DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field_));
  } catch (...) {
    // A destructor cannot raise: the failure goes to the platform's handling,
    // so that the user still sees it.
    PlatformHandleCurrentException();
  }
}

int64_t TMOVARIBlobStream::Read(void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  // The cursor counts in 32 bits, so a larger request is capped at INT32_MAX and the caller gets a
  // short read.
  const int32_t n = dataset_->cursor_->ReadBlob(
      field_no_, record_, table_fields_, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)),
      buffer, position_);
  // The position moves by what was really read, so near the end of the BLOB it stops with the
  // data.
  position_ += n;
  return n;
}

int64_t TMOVARIBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_ || count < 0) return 0;
  // The write starts at position_, so a run of writes lays its pieces one behind the other. A
  // count of 0 passes the test above and still marks the BLOB as modified.
  dataset_->cursor_->WriteBlob(field_no_, record_, table_fields_, static_cast<int32_t>(count),
                               buffer, position_);
  position_ += static_cast<int32_t>(count);
  modified_ = true;
  return count;
}

// Only position_ changes and the BLOB is not touched. From the end the offset is added to the
// size: a BLOB of 100 bytes and an offset of -10 give position 90.
int64_t TMOVARIBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      position_ = static_cast<int32_t>(offset);
      break;
    case soCurrent:
      position_ = static_cast<int32_t>(position_ + offset);
      break;
    case soEnd:
      position_ = static_cast<int32_t>(GetBlobSize() + offset);
      break;
  }
  return position_;
}

void TMOVARIBlobStream::SetSize(int64_t new_size) {
  if (!opened_) return;
  const auto size = static_cast<int32_t>(new_size);
  // Growing is asked for as a write of no bytes at the new size; shrinking, or keeping the same
  // size, goes through TruncateBlob. position_ stays where it was in both cases.
  if (size > GetBlobSize())
    dataset_->cursor_->WriteBlob(field_no_, record_, table_fields_, 0, nullptr, size);
  else
    dataset_->cursor_->TruncateBlob(field_no_, record_, table_fields_, size);
  modified_ = true;
}

void TMOVARIBlobStream::Truncate() {
  if (!opened_) return;
  // The cut is made at the current position, so a caller seeks first and truncates after.
  dataset_->cursor_->TruncateBlob(field_no_, record_, table_fields_, position_);
  modified_ = true;
}

int64_t TMOVARIBlobStream::GetBlobSize() const {
  if (!opened_) return 0;
  return dataset_->cursor_->GetBlobSize(field_no_, record_, table_fields_);
}

// ---- The search scope -----------------------------------------------------------------------

// A key search runs with change detection done; whatever read lock the step
// takes is given back at its end, as the cursor's own reading steps do.
class TMOVARIDataSet::SearchScope {
 public:
  // The lock state is noted before CheckForChanges, because that call may itself take the read
  // lock and the destructor could not tell afterwards who holds it.
  explicit SearchScope(TDataCursor& cursor) : cursor_(cursor) {
    const TDataTable* table = cursor.Table();
    const TDataTableLocks* slot = table != nullptr ? table->Slot() : nullptr;
    held_before_ = slot != nullptr && (slot->Flags() & kReadLockHeld) != 0;
    cursor.CheckForChanges();
  }
  ~SearchScope() {
    // A read lock held before the scope belongs to an outer step that still relies on it, so only
    // a lock taken inside the scope is given back.
    if (held_before_) return;
    // A destructor may run while another exception is on its way, and a second one leaving it
    // would end the program.
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
    }
  }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  TDataCursor& cursor_;
  bool held_before_ = false;
};

// ---- TMOVARIDataSet: lifecycle ----------------------------------------------------------------

TMOVARIDataSet::TMOVARIDataSet(TComponent* owner) : TMOVARIBaseDataSet(owner) {}

TMOVARIDataSet::~TMOVARIDataSet() {
  FreeWorkBuffers();
}

// Turning the option on relabels an open dataset at once. Turning it off leaves the labels as they
// are, because UpdateDisplayLabels returns straight away when the option is off.
void TMOVARIDataSet::SetAutoDisplayLabels(bool value) {
  if (value == auto_display_labels_) return;
  auto_display_labels_ = value;
  if (Active()) UpdateDisplayLabels();
}

// Opens in two stages: get a cursor, unless one is already there, then build everything that
// depends on its layout. The second stage goes from sizes to definitions to fields to buffers to
// filters, each step using the one before, and a failure anywhere undoes the whole.
void TMOVARIDataSet::InternalOpen() {
  if (cursor_ == nullptr) {
    // Each CursorOpening is answered by one CursorClosed, on a failed open as on a normal close,
    // so that whatever a derived class takes for the cursor is given back.
    CursorOpening();
    try {
      cursor_ = CreateCursor();
    } catch (...) {
      // An error from the cleanup is dropped here, so that the caller hears the reason the cursor
      // could not be made.
      try {
        CursorClosed();
      } catch (...) {
      }
      throw;
    }
    if (cursor_ == nullptr) {
      CursorClosed();
      DatabaseError(msg::kErrorCreatingHandle, this);
    }
  }
  try {
    // These sizes come first, because the record buffers and the place of the bookmark behind the
    // record are worked out from them.
    record_size_ = cursor_->GetRecordSize();
    bookmark_size_ = cursor_->GetBookmarkSize();
    can_modify_ = !cursor_->ReadOnly;
    // Marking the definitions as out of date makes InitFieldDefs take them from this cursor and
    // not keep those of an earlier open.
    FieldDefs().SetUpdated(false);
    InitFieldDefs();
    ReadIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    UpdateDisplayLabels();
    UpdateFieldOrigins();
    // The list of computed fields has to be complete before SetDirectSlots runs, which allows
    // direct writes only while that list is empty.
    computed_fields_.clear();
    blob_fields_valid_ = false;
    locate_numbers_.clear();
    for (TField* f : Fields().List())
      if (f->FieldNo() > 0 && cursor_->GetFieldDesc(f->FieldNo()).Computed != 0)
        computed_fields_.push_back(f);
    SetDirectSlots();
    AllocateWorkBuffers();
    cursor_->RemoteReadSize = remote_read_size_;
    ApplyIndexSettings();
    if (Filtered()) ActivateFilters();
    cursor_->SetToBegin();
    // The starting point for ChangedSinceRead: a change counted after this makes the dataset
    // report itself as out of date.
    read_mark_ = CurrentChangeMark();
  } catch (...) {
    // The filter pointers are only forgotten, not dropped, because the filters belong to the
    // cursor and go with it when it is destroyed a few lines on.
    FreeWorkBuffers();
    ClearIndexInfo();
    expression_filter_ = nullptr;
    callback_filter_ = nullptr;
    try {
      DestroyCursor();
      CursorClosed();
    } catch (...) {
    }
    throw;
  }
}

// Tells the platform where a field's bytes lie in the record, so that it can read and sometimes
// write them without a call to GetFieldData or SetFieldData. The conditions here mirror those
// methods; a rule added to ReadRecordField, WriteRecordField or SetFieldData must also be tested
// here, or direct access will go past it.
void TMOVARIDataSet::SetDirectSlots() {
  for (TField* f : Fields().List()) {
    const int no = f->FieldNo();
    if (no <= 0 || f->FieldKind() != TFieldKind::fkData) continue;
    const TFieldDescriptor& d = cursor_->GetFieldDesc(no);
    // Through a server, the number an append that did not wait was handed
    // comes with its reply: GetFieldData reads it then, the slot would not.
    if (d.SubType == kSubTypeAutoInc && cursor_->IsRemote()) continue;
    // Reads: where ReadRecordField copies the stored bytes as they are.
    const size_t size = EngineValueSize(d);
    // The same width test as the short path of ReadRecordField: a value that would have to be cut
    // or converted gets no slot.
    if (size > static_cast<size_t>(std::max(f->DataSize(), 0))) continue;
    // Writes: where StoreField moves them without the locale or a BLOB, and
    // no computed field needs telling (SetFieldData's notices).
    TDirectStore store = TDirectStore::dstNone;
    // One computed field in the dataset is enough to keep every write on SetFieldData, since any
    // changed value may alter the computed one and only that method sends the notice.
    if (computed_fields_.empty() && d.Computed == 0) {
      switch (d.DataType) {
        case kFieldBlob:
          break;
        // Wide text needs converting and a field with a character case rule needs its letters
        // changed, so both keep dstNone. Fixed-width and ordinary text are told apart because they
        // are stored differently.
        case kFieldString:
          if (d.SubType != kSubTypeWideChar && d.CharCase == 0)
            store =
                d.SubType == kSubTypeFixedChar ? TDirectStore::dstFixedText : TDirectStore::dstText;
          break;
        case kFieldBoolean:
          // The direct flag store is used only for a two-byte boolean; a boolean of another width
          // keeps the ordinary path.
          if (size == 2) store = TDirectStore::dstFlag;
          break;
        default:
          store = TDirectStore::dstCopy;
          break;
      }
    }
    // A slot with dstNone is still worth setting: reads become direct while writes keep going
    // through SetFieldData.
    SetDirectFieldAccess(f, static_cast<int>(d.Offset), static_cast<int>(size), store);
  }
}

// Resets the dataset's own state first and destroys the cursor last. An error from the cursor is
// kept until CursorClosed has run, so a failed close still leaves the dataset fully closed.
void TMOVARIDataSet::InternalClose() {
  place_unread_ = false;
  // The cursor frees its filters when it closes.
  find_filters_ = false;
  expression_filter_ = nullptr;
  callback_filter_ = nullptr;
  // Filters put aside by SaveFilterState also live in the cursor, so their pointers die with it.
  // The saved text and handler stay, and RestoreFilterState builds new filters from them after a
  // reopen.
  saved_filter_state_.expression = nullptr;
  saved_filter_state_.callback = nullptr;
  FreeWorkBuffers();
  ClearIndexInfo();
  can_modify_ = false;
  computed_fields_.clear();
  blob_fields_.clear();
  blob_fields_valid_ = false;
  locate_numbers_.clear();
  copy_source_.clear();
  read_mark_ = {};
  // A close that failed to write what it kept back is the caller's to
  // hear, once the dataset is closed all the same; never from a destructor.
  std::exception_ptr failed;
  try {
    DestroyCursor();
  } catch (...) {
    failed = std::current_exception();
  }
  CursorClosed();
  if (failed && !HasState(csDestroying)) std::rethrow_exception(failed);
}

// cursor_ is cleared before anything can fail, so no path leaves the dataset with a pointer to a
// freed cursor. A cursor the dataset does not own is only let go, neither closed nor freed.
void TMOVARIDataSet::DestroyCursor() {
  TDataCursor* cursor = cursor_;
  cursor_ = nullptr;
  if (cursor == nullptr || !OwnsCursor()) return;
  // A local close writes what an exclusive open kept back (a full disk
  // fails it); the cursor goes all the same. A remote cursor's free asks the
  // server to close it.
  std::exception_ptr failed;
  if (!cursor->IsRemote()) {
    try {
      cursor->Close(true);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  // The free happens even after a failed close; the error is raised only once the cursor is gone.
  TDataCursor::Free(cursor);
  if (failed) std::rethrow_exception(failed);
}

void TMOVARIDataSet::ClearFieldDefs() {
  FieldDefs().Clear();
}

void TMOVARIDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  // Field numbers start at 1, and the loop number is passed on as the field's number, which later
  // calls hand back to GetFieldDesc.
  for (int i = 1; i <= cursor_->GetFieldCount(); ++i)
    AddFieldDefFromDescriptor(cursor_->GetFieldDesc(i), i);
}

// Only stored data fields with a description are relabelled. An empty description leaves the label
// as it was, so a caption set by the application survives.
void TMOVARIDataSet::UpdateDisplayLabels() {
  if (!auto_display_labels_ || cursor_ == nullptr) return;
  for (TField* f : Fields().List()) {
    if (f->FieldKind() != TFieldKind::fkData || f->FieldNo() <= 0) continue;
    const std::string_view text = cursor_->GetFieldDesc(f->FieldNo()).Description.View();
    if (!text.empty()) f->SetDisplayLabel(std::string(text));
  }
}

void TMOVARIDataSet::UpdateFieldOrigins() {
  if (cursor_ == nullptr) return;
  for (TField* f : Fields().List()) {
    const TFieldKind kind = f->FieldKind();
    // Calculated and lookup fields have no column behind them and get no origin; the three kinds
    // let through take the cursor's qualified column name.
    if (kind != TFieldKind::fkData && kind != TFieldKind::fkInternalCalc &&
        kind != TFieldKind::fkAggregate)
      continue;
    if (f->FieldNo() <= 0) continue;
    f->Origin = std::string(cursor_->GetFieldDesc(f->FieldNo()).QualifiedName.View());
  }
}

// Must run again whenever the record or bookmark size changes, as SwitchToIndex does. It zeroes
// every key buffer, so search keys and range limits set before are lost.
void TMOVARIDataSet::AllocateWorkBuffers() {
  FreeWorkBuffers();
  old_buffer_ = AllocRecordBuffer();
  locate_buffer_ = AllocRecordBuffer();
  filter_record_ = AllocRecordBuffer();
  // A key buffer holds a whole record buffer, so that fields read in
  // key-edit state never reach past it.
  const size_t size = kKeyHeaderSize + RecordBufferSize() + CalcFieldsSize();
  for (auto& b : key_buffers_) b.assign(size, 0);
}

void TMOVARIDataSet::FreeWorkBuffers() {
  if (old_buffer_ != nullptr) FreeRecordBuffer(old_buffer_);
  if (locate_buffer_ != nullptr) FreeRecordBuffer(locate_buffer_);
  if (filter_record_ != nullptr) FreeRecordBuffer(filter_record_);
  // Swapping with a new vector gives the memory back and leaves the buffer empty. An empty key
  // buffer is what GetActiveRecordBuffer and DirectKeyRecord take as having no record.
  for (auto& b : key_buffers_) std::vector<uint8_t>().swap(b);
}

void TMOVARIDataSet::DoBeforeClose() {
  // An unfinished edit is cancelled and not posted when the dataset closes, and it is cancelled
  // before the inherited step runs, so that step finds no edit under way.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TMOVARIBaseDataSet::DoBeforeClose();
}

void TMOVARIDataSet::FlushBuffers() {
  CheckActive();
  // Only an exclusive opener outside a transaction has the engine's own buffers written here. The
  // request to the operating system is made in every case.
  if (cursor_->Exclusive && !cursor_->InTransaction())
    cursor_->FlushBuffers(true, false, true, true, true);
  cursor_->FlushOSBuffers();
}

// ---- Records --------------------------------------------------------------------------------

TGetResult TMOVARIDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  // Fills one platform buffer: the record image, the info block with the logical record number in
  // bytes 0 to 3 and the bookmark flag in byte 4, and the bookmark. The other methods read number
  // and bookmark from the buffer and do not ask the cursor again.
  if (cursor_ == nullptr) return TGetResult::grError;
  // A newly read row brings its own place, so a place still awaited for an earlier post no longer
  // matters.
  place_unread_ = false;
  if (mode == TGetMode::gmCurrent && posting_rides_ && cursor_->HasRidingWrite()) {
    // Post's read of the row it wrote: the row is what was posted, and its
    // place comes with the write's reply.
    const TRecordBuffer posted = ActiveBuffer();
    // When the platform passes the active buffer itself there is nothing to copy, and memcpy must
    // not be given overlapping ranges.
    if (posted != buffer) std::memcpy(buffer, posted, static_cast<size_t>(record_size_));
    uint8_t* info = InfoOf(buffer);
    std::memset(info, 0, kInfoSize);
    info[4] = bfCurrent;
    // The bookmark is zero until ReadPostedPlace fills it. place_unread_ marks that, and code that
    // needs this row's bookmark or number has to go through ReadPostedPlace first.
    std::memset(BookmarkOf(buffer), 0, static_cast<size_t>(bookmark_size_));
    place_unread_ = true;
    return TGetResult::grOK;
  }
  uint16_t code = 0;
  try {
    switch (mode) {
      case TGetMode::gmCurrent:
        code = cursor_->GetCurrentRecord(buffer, false);
        break;
      case TGetMode::gmNext:
        code = cursor_->GetNextRecord(buffer);
        break;
      case TGetMode::gmPrior:
        code = cursor_->GetPriorRecord(buffer);
        break;
    }
  } catch (...) {
    // Without do_check an exception becomes grError, so the platform can try another row; with it
    // the caller hears the real error.
    if (do_check) throw;
    return TGetResult::grError;
  }
  uint8_t* info = InfoOf(buffer);
  const int32_t number = cursor_->GetLogicalRecordNumber();
  std::memcpy(info, &number, sizeof number);
  switch (code) {
    case kReadOK:
      info[4] = bfCurrent;
      // The bookmark is taken only after a good read. At either end of the data the cursor stands
      // on no row that one could name.
      cursor_->GetBookmark(
          std::span<uint8_t>(BookmarkOf(buffer), static_cast<size_t>(bookmark_size_)));
      return TGetResult::grOK;
    case MOVARI_BOF:
      return TGetResult::grBOF;
    case MOVARI_EOF:
      return TGetResult::grEOF;
    default:
      if (do_check) cursor_->RaiseErrorCode(code, {});
      return TGetResult::grError;
  }
}

// A negative size counts as 0, while the cursor always gets at least 1: -5 gives 0 and 1, and 50
// gives 50 and 50. The size is remembered while closed, and InternalOpen hands it to the new
// cursor.
void TMOVARIDataSet::SetBlockReadSize(int value) {
  block_read_size_ = std::max(0, value);
  remote_read_size_ = std::max(1, block_read_size_);
  if (cursor_ == nullptr) return;
  cursor_->RemoteReadSize = remote_read_size_;
  // With block reading off, rows fetched in advance must not be served later, when they may have
  // become stale.
  if (block_read_size_ == 0) cursor_->DropReadAhead();
}

// Enlarges the remote read size for a run of fetches. A size of 1 and 30 wanted rows give 30, or
// kMaxRunReadSize if that is less, and the size is never lowered. The old size is kept in a single
// member, so each run must end before the next begins.
void TMOVARIDataSet::BeginFetchRun(int rows) {
  if (cursor_ == nullptr) return;
  run_saved_read_size_ = cursor_->RemoteReadSize;
  run_block_reads_ = cursor_->RemoteBlockReads();
  cursor_->RemoteReadSize = std::max(run_saved_read_size_, std::min(rows, kMaxRunReadSize));
}

// Puts the read size back. The block count saved at the start shows whether the run itself fetched
// a block, and only then are the rows read ahead dropped.
void TMOVARIDataSet::EndFetchRun() {
  if (cursor_ == nullptr) return;
  cursor_->RemoteReadSize = run_saved_read_size_;
  // Rows the run's own larger block brought go; rows a search or a write
  // brought serve the reads after it, as they would without the run.
  if (block_read_size_ == 0 && cursor_->RemoteBlockReads() != run_block_reads_)
    cursor_->DropReadAhead();
}

void TMOVARIDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Clears the whole platform buffer, with the info block, bookmark and calculated fields, before
  // the cursor sets up the record part.
  std::memset(buffer, 0, RecordBufferSize());
  cursor_->InitNewRecord(buffer);
}

void TMOVARIDataSet::InternalFirst() {
  // The cursor is put before the first row and not on it, so the next gmNext read returns that
  // row. SetToEnd is the mirror case for gmPrior.
  cursor_->SetToBegin();
}

void TMOVARIDataSet::InternalLast() {
  cursor_->SetToEnd();
}

void TMOVARIDataSet::PostWithoutWaiting() {
  // A range or filter the row may fall outside of moves the dataset off it
  // after Post: only the server can tell.
  if (cursor_ == nullptr || BufferCount() != 1 || !cursor_->IsRemote() || Filtered() ||
      cursor_->GetFilterCount() > 0 || cursor_->NavState().range.active) {
    // An ordinary post that waits for the server is the answer whenever one condition for the
    // short way fails.
    Post();
    return;
  }
  // Two flags work together: RideNextWrite lets the cursor send the write along with a later
  // request, and posting_rides_ lets GetRecord answer the read after Post from the posted buffer.
  // Both are cleared on every path, or a later write or read would be treated in the same way.
  cursor_->RideNextWrite = true;
  posting_rides_ = true;
  try {
    Post();
  } catch (...) {
    cursor_->RideNextWrite = false;
    posting_rides_ = false;
    throw;
  }
  cursor_->RideNextWrite = false;
  posting_rides_ = false;
}

// Fetches what a post without waiting left open. It must run before anything that uses the active
// row's bookmark, number or stored image, such as an edit, a delete or a move to that row. With
// nothing outstanding it returns at once.
void TMOVARIDataSet::ReadPostedPlace() {
  if (!place_unread_) return;
  // Cleared before the cursor is asked, so a nested call does not ask a second time.
  place_unread_ = false;
  const TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr || cursor_ == nullptr) return;
  // Asking the cursor sends the write, if it still waits, and reads its
  // reply: the row as stored (a later locked read or delete sends it for the
  // server to compare) and its place.
  cursor_->RiddenRecord(buffer);
  const int32_t number = cursor_->GetLogicalRecordNumber();
  std::memcpy(InfoOf(buffer), &number, sizeof number);
  cursor_->GetBookmark(std::span<uint8_t>(BookmarkOf(buffer), static_cast<size_t>(bookmark_size_)));
}

void TMOVARIDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // The bookmark in the active buffer may still be all zero after such a post, and the cursor
  // could not find the row by it.
  if (buffer == ActiveBuffer()) ReadPostedPlace();
  cursor_->SetToBookmark(
      std::span<const uint8_t>(BookmarkOf(buffer), static_cast<size_t>(bookmark_size_)), true,
      false);
}

TBookmark TMOVARIDataSet::GetBookmarkData(TRecordBuffer buffer) const {
  // Reading the place fills buffers and clears a flag in a const method, hence the cast. To the
  // caller the bookmark looks as if it had been there all along.
  if (place_unread_ && buffer == ActiveBuffer())
    const_cast<TMOVARIDataSet*>(this)->ReadPostedPlace();
  // A bookmark is raw bytes and may contain zeros, so its length is always passed and never found
  // by searching for a terminator.
  return TBookmark(reinterpret_cast<const char*>(BookmarkOf(buffer)),
                   static_cast<size_t>(bookmark_size_));
}

void TMOVARIDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  uint8_t* target = BookmarkOf(buffer);
  // A shorter bookmark is padded with zeros and a longer one is cut. With a bookmark size of 20,
  // 12 bytes given leave the last 8 at zero.
  const size_t n = std::min(bookmark.size(), static_cast<size_t>(bookmark_size_));
  std::memset(target, 0, static_cast<size_t>(bookmark_size_));
  std::memcpy(target, bookmark.data(), n);
}

TBookmarkFlag TMOVARIDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(InfoOf(buffer)[4]);
}

void TMOVARIDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  InfoOf(buffer)[4] = flag;
}

// Raises when the record is not found. The length is compared first, so a bookmark of the wrong
// length never reaches the cursor.
void TMOVARIDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark of another index (another size, or a key that is not this
  // index's) finds nothing.
  if (bookmark.size() != static_cast<size_t>(bookmark_size_) ||
      !cursor_->SetToBookmark(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bookmark.data()),
                                   bookmark.size()),
          false, false))
    DatabaseError(db_messages::kRecordNotFound, this);
}

bool TMOVARIDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (cursor_ == nullptr || bookmark.size() != static_cast<size_t>(bookmark_size_)) return false;
  // The test moves the cursor, so the dataset is told first that its position no longer holds. The
  // next operation then puts the cursor back on the active record.
  CursorPosChanged();
  return cursor_->SetToBookmark(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bookmark.data()), bookmark.size()),
      false, false);
}

int TMOVARIDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty() || cursor_ == nullptr) return TDataSet::CompareBookmarks(a, b);
  const int r = cursor_->CompareBookmarks(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  // Brings the cursor's result down to -1, 0 or 1. For -7 the two tests give 0 and 1, and 0 minus
  // 1 is -1.
  return (r > 0) - (r < 0);
}

int TMOVARIDataSet::GetRecordCount() {
  CheckActive();
  if (cursor_ == nullptr) return 0;
  { SearchScope scope(*cursor_); }
  TMOVARIEngine* engine = GetEngineComponent();
  // The engine setting decides what is counted under a filter: the rows the filter lets through,
  // or with the setting off the whole table, which needs no pass over the rows.
  if (engine->FilterRecordCounts()) return cursor_->GetRecordCount();
  if (cursor_->FilterState().HasActiveFilter() ||
      (cursor_->ResultCursor && cursor_->IsPhysicalOrder()))
    return cursor_->GetTableRecordCount();
  return cursor_->GetRecordCount();
}

int TMOVARIDataSet::GetCursorRecordCount() const {
  return cursor_ != nullptr ? cursor_->GetRecordCount() : 0;
}

// Uses the same conditions as GetRecordCount. With filtered counts switched on, a filter or a
// result set in physical order means that record numbers and the count do not run together, and
// the answer is false.
bool TMOVARIDataSet::IsSequenced() {
  if (cursor_ == nullptr) return false;
  if (!GetEngineComponent()->FilterRecordCounts()) return true;
  return !cursor_->FilterState().HasActiveFilter() &&
         !(cursor_->ResultCursor && cursor_->IsPhysicalOrder());
}

int TMOVARIDataSet::GetRecNo() {
  if (!Active() || cursor_ == nullptr) return 0;
  // The number of a row posted without waiting is not in the buffer yet and would read as 0.
  ReadPostedPlace();
  // While fields are calculated, the row being worked on is in the calculation buffer and may
  // differ from the active one.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || (State() != dsCalcFields && IsEmpty())) return 0;
  int32_t number = 0;
  std::memcpy(&number, InfoOf(buffer), sizeof number);
  return number;
}

void TMOVARIDataSet::SetRecNoImpl(int value) {
  CheckBrowseMode();
  // Going to the row already shown does nothing and raises no scroll events.
  if (value == GetRecNo()) return;
  DoBeforeScroll();
  cursor_->SetToRecordNumber(value);
  // The cursor was moved behind the dataset's back, so its buffers are declared out of step before
  // Resync rebuilds them around the new row.
  CursorPosChanged();
  Resync({TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

// The mark is taken once the cursor has caught up with the disk and before
// the rows are read again: a change made meanwhile is seen next time.
void TMOVARIDataSet::InternalRefresh() {
  place_unread_ = false;
  cursor_->Refresh();
  read_mark_ = CurrentChangeMark();
}

// A mark with known left false means that changes cannot be told from counters here: the cursor is
// missing, closed, remote, a query result, without locking or without a table.
TMOVARIDataSet::ChangeMark TMOVARIDataSet::CurrentChangeMark() const {
  const TDataCursor* c = cursor_;
  if (c == nullptr || !c->IsOpen() || c->IsRemote() || c->IsQueryResult || c->NoLocking ||
      c->Table() == nullptr)
    return {};
  TDataTable* table = c->Table();
  // The rollback count is part of the mark, so a rollback makes two marks differ even if the three
  // change counters should happen to agree.
  return {true, table->GetDataChangeCounter(), table->GetIndexChangeCounter(),
          table->GetBlobChangeCounter(), table->RollbackCount()};
}

bool TMOVARIDataSet::ChangedSinceRead() {
  if (!Active() || cursor_ == nullptr) return false;
  // With no mark to compare against, the answer is that something changed, which costs a needless
  // refresh at worst.
  if (!read_mark_.known) return true;
  // Another program's write shows only once the header is read again; an
  // exclusive opener has no other writer.
  if (!cursor_->Exclusive) cursor_->Refresh();
  // The stored mark is not moved here, so the answer stays true until a refresh or a reopen takes
  // a new one.
  return CurrentChangeMark() != read_mark_;
}

// ---- Field data -------------------------------------------------------------------------------

TRecordBuffer TMOVARIDataSet::GetActiveRecordBuffer() {
  // Picks the record image that field access works on. In key-edit state it is the image inside
  // the current key buffer, which is how ordinary field assignments fill a search key or a range
  // limit without touching the row.
  switch (State()) {
    case dsSetKey:
      return key_buffers_[static_cast<size_t>(key_index_)].empty()
                 ? nullptr
                 : KeyBuffer(key_index_) + kKeyHeaderSize;
    case dsOldValue:
      return old_buffer_;
    default:
      return TMOVARIBaseDataSet::GetActiveRecordBuffer();
  }
}

// A key buffer holds a record image: an index field's key-edit write is
// SetFieldData's store into it, which the direct slot makes.
TRecordBuffer TMOVARIDataSet::DirectKeyRecord() {
  // Gives the same address as the dsSetKey case of GetActiveRecordBuffer, without asking for the
  // state; the two must stay in step.
  return key_buffers_[static_cast<size_t>(key_index_)].empty()
             ? nullptr
             : KeyBuffer(key_index_) + kKeyHeaderSize;
}

// False stands for NULL, and also for a field without a stored number or a dataset without a
// cursor.
bool TMOVARIDataSet::GetFieldData(TField* field, TRecordBuffer record, void* buffer) {
  if (field->FieldNo() <= 0 || cursor_ == nullptr) return false;
  // A row posted without waiting holds what was posted; the number the
  // server gave it comes with the write's reply.
  if (place_unread_ && field->DataType() == ftAutoInc && record == ActiveBuffer())
    ReadPostedPlace();
  return ReadRecordField(field, record, buffer, false);
}

// Raises unless the field may be written now. The state is judged first, then the key rule, then
// the field's kind, and read-only last; a later test relies on the earlier ones having sorted out
// their cases.
void TMOVARIDataSet::CheckFieldWritable(TField* field) {
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    // Both error calls raise, so control never runs on from this case into the next.
    case dsOldValue:
      DatabaseErrorFmt(msg::kFieldReadOnly, {field->DisplayName()});
    default:
      DatabaseError(msg::kNotEditMode, this);
  }
  // In key-edit state only fields of the active index are accepted. In physical order
  // key_field_count_ is 0, and any field with a stored number may be set.
  if (state == dsSetKey &&
      (field->FieldNo() <= 0 || (key_field_count_ > 0 && !GetIsIndexField(field))))
    DatabaseErrorFmt(msg::kFieldNotInIndex, {field->DisplayName()}, this);
  const TFieldKind kind = field->FieldKind();
  // Calculated and lookup fields leave before the next two tests, since dsCalcFields is exactly
  // the state in which they are filled. Other kinds may not be written there.
  if (kind == TFieldKind::fkCalculated || kind == TFieldKind::fkLookup) return;
  if (state == dsCalcFields) DatabaseError(msg::kNotEditMode, this);
  // Read-only protects the stored row. A key buffer and a filter or locate record are working
  // copies, so a read-only field can still serve as a search value.
  if (field->ReadOnly && state != dsSetKey && state != dsFilter)
    DatabaseErrorFmt(msg::kFieldReadOnly, {field->DisplayName()});
}

void TMOVARIDataSet::SetFieldData(TField* field, TRecordBuffer record, const void* buffer) {
  // Internally calculated fields and fields without a stored number have no place in the record
  // image, so a write to them is quietly skipped.
  if (field->FieldKind() == TFieldKind::fkInternalCalc || field->FieldNo() <= 0) return;
  WriteRecordField(field, record, buffer, false);
  const TDataSetState state = State();
  // Computed columns may depend on the value just stored, so their fields are announced as changed
  // and read again. The states left out write to working copies or are part of a calculation,
  // where such a notice would be wrong or would repeat itself.
  if (!computed_fields_.empty() && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsSetKey) {
    for (TField* f : computed_fields_)
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(f));
  }
}

// ---- Editing ----------------------------------------------------------------------------------

void TMOVARIDataSet::DoBeforeScroll() {
  // Append and Insert scroll away from the record they copy; remember it.
  if (CopyOnAppend && State() == dsBrowse && !IsEmpty()) copy_source_ = Bookmark();
  // The bookmark is taken before the inherited step, because an event handler run from there could
  // move the dataset.
  TMOVARIBaseDataSet::DoBeforeScroll();
}

void TMOVARIDataSet::DoOnNewRecord() {
  ClearBlobModified();
  // Taken out and cleared at once, so one remembered record serves one new record and an error
  // below cannot leave it for the next.
  const TBookmark source = std::move(copy_source_);
  copy_source_.clear();
  bool copied = false;
  if (CopyOnAppend && !source.empty()) {
    const auto* bookmark = reinterpret_cast<const uint8_t*>(source.data());
    CursorPosChanged();
    // If the remembered record has gone in the meantime nothing is copied, and the new record
    // starts as an ordinary one.
    if (cursor_->SetToBookmark(std::span<const uint8_t>(bookmark, source.size()), false, false) &&
        cursor_->CloneCurrentRecord(ActiveBuffer()) == kReadOK) {
      // The old-record copy keeps its BLOB fields NULL: it must not name
      // the new record's open BLOBs, which go away when it is posted.
      std::memcpy(old_buffer_, ActiveBuffer(), static_cast<size_t>(record_size_));
      for (int no = 1; no <= cursor_->GetFieldCount(); ++no) {
        const TFieldDescriptor& d = cursor_->GetFieldDesc(no);
        // The extra byte is the NULL flag in front of the value; zeroing it is what makes the
        // field NULL.
        if (d.DataType == kFieldBlob)
          std::memset(old_buffer_ + d.Offset, 0, static_cast<size_t>(d.DataSize) + 1);
      }
      copied = true;
      // The old copy is already taken here, so the BLOBs opened now appear only in the new record.
      // The cursor must still stand on the source row, since the copy reads it from there.
      CopyRecordBlobs(ActiveBuffer());
    }
  }
  if (!copied) cursor_->ClearRecordBuffer(old_buffer_);
  // The inherited step comes last, so that a handler for new records sees the copied values and
  // may change them.
  TMOVARIBaseDataSet::DoOnNewRecord();
}

// Copies each BLOB's content from the cursor's current record into target, which must belong to
// the edit under way. The caller has already put the cursor on the source row.
void TMOVARIDataSet::CopyRecordBlobs(TRecordBuffer target) {
  if (cursor_->GetBlobFieldCount() == 0) return;
  // The stored record names the chains to read; the clone names none.
  std::vector<uint8_t> source(static_cast<size_t>(record_size_));
  if (cursor_->GetCurrentRecord(source.data(), false) != kReadOK) return;
  std::string data;
  for (int no = 1; no <= cursor_->GetFieldCount(); ++no) {
    const TFieldDescriptor& d = cursor_->GetFieldDesc(no);
    // NULL BLOBs and computed ones are left out; the first byte of the slot is the NULL flag.
    if (d.DataType != kFieldBlob || d.Computed != 0 || source[d.Offset] == 0) continue;
    const int32_t size = cursor_->OpenBlob(no, source.data(), false, false, false, kBlobOpenRead);
    try {
      data.resize(static_cast<size_t>(std::max(size, 0)));
      if (size > 0) cursor_->ReadBlob(no, source.data(), false, size, data.data(), 0);
    } catch (...) {
      cursor_->FreeBlob(no, source.data(), false);
      throw;
    }
    // The source BLOB is given back before the target's is opened, on this path and on the failing
    // one above.
    cursor_->FreeBlob(no, source.data(), false);
    // A BLOB that is present but has no bytes is not opened in the target, so the target's field
    // keeps what the clone gave it.
    if (data.empty()) continue;
    // Open for the edit and released with the record: a post writes it as a
    // new chain, a cancel frees it.
    cursor_->OpenBlob(no, target, false, false, true, kBlobOpenReadWrite);
    cursor_->WriteBlob(no, target, false, static_cast<int32_t>(data.size()), data.data(), 0);
    // Modified tells later streams on the field that its BLOB is already open in this edit, so
    // they join it and do not open it afresh.
    for (TField* f : Fields().List())
      if (auto* blob = dynamic_cast<TBlobField*>(f); blob != nullptr && f->FieldNo() == no)
        blob->Modified = true;
  }
}

void TMOVARIDataSet::ClearBlobModified() {
  // The list of BLOB fields is built on first use and kept, because this method runs for every
  // edit, post and cancel. Opening, closing or a change in the field list makes it out of date.
  if (!blob_fields_valid_) {
    blob_fields_.clear();
    for (TField* f : Fields().List())
      if (auto* blob = dynamic_cast<TBlobField*>(f)) blob_fields_.push_back(blob);
    blob_fields_valid_ = true;
  }
  for (TBlobField* blob : blob_fields_) blob->Modified = false;
}

void TMOVARIDataSet::DataEventHook(TDataEvent event, intptr_t info) {
  // A field added, removed or moved: the BLOB list is found again.
  if (event == TDataEvent::deFieldListChange) blob_fields_valid_ = false;
  TMOVARIBaseDataSet::DataEventHook(event, info);
}

void TMOVARIDataSet::InternalEdit() {
  // The active buffer must hold the row as stored, since the locked read that follows has it
  // compared with what is there now.
  ReadPostedPlace();
  ClearBlobModified();
  TRecordBuffer buffer = ActiveBuffer();
  // The second argument asks for the record lock. The row is read afresh together with the lock,
  // so the edit starts from its present content.
  const uint16_t code = cursor_->GetCurrentRecord(buffer, true);
  // This copy serves the fields' old values for the whole edit. It is made before the code is
  // looked at, so a failed edit still leaves both buffers holding the same row.
  std::memcpy(old_buffer_, buffer, static_cast<size_t>(record_size_));
  if (code != kReadOK) cursor_->RaiseErrorCode(code, {});
}

void TMOVARIDataSet::InternalPost() {
  // Any state other than dsEdit posts as a new record. The BLOB flags are cleared only after the
  // write has succeeded; a write that raises leaves the edit going with its BLOBs still marked as
  // open.
  if (State() == dsEdit)
    cursor_->ModifyRecord(ActiveBuffer());
  else
    cursor_->AppendRecord(ActiveBuffer());
  ClearBlobModified();
}

// Insert and append make no difference here: the record goes to the table, and the active index
// decides where it shows.
void TMOVARIDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  cursor_->AppendRecord(buffer);
}

void TMOVARIDataSet::InternalCancel() {
  // Only an edit has locked a record, so for an insert there is nothing to release but the BLOBs.
  if (State() == dsEdit) cursor_->CancelRecord();
  // The BLOBs written in this edit go with it.
  cursor_->FreeAllBlobs(false);
  ClearBlobModified();
}

void TMOVARIDataSet::InternalDelete() {
  // The stored image has to be in the buffer first, because the delete has it compared with the
  // record in the table.
  ReadPostedPlace();
  // Lets go of a pending edit and its BLOBs, so the delete does not start with a lock or an open
  // BLOB left over.
  InternalCancel();
  cursor_->DeleteRecord(ActiveBuffer());
}

// ---- Index information and key buffers ------------------------------------------------------

void TMOVARIDataSet::ClearIndexInfo() {
  // A count of 0 stands for having no index: SetKeyFields then refuses to work, and
  // CheckFieldWritable accepts any stored field.
  key_field_count_ = 0;
  key_field_numbers_.fill(0);
  key_case_insensitive_ = false;
}

void TMOVARIDataSet::ReadIndexInfo() {
  ClearIndexInfo();
  if (cursor_ == nullptr || cursor_->IsPhysicalOrder()) return;
  const TIndexDescriptor& desc = cursor_->GetIndexDesc(cursor_->GetActiveIndex());
  // The count is capped at the length of key_field_numbers_, so the loops over the key never leave
  // the array.
  key_field_count_ = std::min<int>(desc.FieldCount, kMaxIndexKeyFields);
  for (int i = 0; i < key_field_count_; ++i)
    key_field_numbers_[static_cast<size_t>(i)] = desc.FieldNumbers[i];
  key_case_insensitive_ = desc.CaseInsensitive != 0;
}

// Numbers of 0 and below are never index fields here, even if the index holds the record ID or
// hash, because no field value can be set for those.
bool TMOVARIDataSet::GetIsIndexField(const TField* field) const {
  const int no = field->FieldNo();
  if (no <= 0) return false;
  for (int i = 0; i < key_field_count_; ++i)
    if (key_field_numbers_[static_cast<size_t>(i)] == no) return true;
  return false;
}

// Finds the field component for a key column by its number, since an application may have created
// only some of the fields. It returns a field or raises, and never gives null.
TField* TMOVARIDataSet::GetIndexField(int index) const {
  if (index < 0 || index >= key_field_count_) DatabaseError(msg::kFieldIndexError, this);
  const int no = key_field_numbers_[static_cast<size_t>(index)];
  for (TField* f : Fields().List())
    if (f->FieldNo() == no && f->FieldKind() == TFieldKind::fkData) return f;
  // From here on the method only looks for a readable name to put into the error.
  std::string name;
  if (no == -1) {
    name = "RecordID";
  } else if (no == -2) {
    name = "RecordHash";
  } else {
    auto& defs = const_cast<TMOVARIDataSet*>(this)->FieldDefs();
    for (int i = 0; i < defs.Count(); ++i)
      if (defs.Items(i)->FieldNo() == no) name = defs.Items(i)->Name();
  }
  DatabaseErrorFmt(msg::kIndexFieldAccess, {name}, this);
}

void TMOVARIDataSet::SetIndexField(int index, const Variant& value) {
  TField* field = GetIndexField(index);
  // An empty Variant sets the field to NULL. Callers must be in key-edit state, as WithKeyBuffer
  // arranges; in any other state the value would go to another record.
  if (value.IsClear())
    field->Clear();
  else
    field->SetValue(value);
}

int32_t TMOVARIDataSet::KeyFieldCountOf(const uint8_t* key_buffer) {
  int32_t count = 0;
  // The key header holds the flag for a key in use in byte 0 and the field count in bytes 1 to 4.
  // The count is not aligned there, so it is moved with memcpy.
  std::memcpy(&count, key_buffer + 1, sizeof count);
  return count;
}

void TMOVARIDataSet::SetKeyFieldCountOf(uint8_t* key_buffer, int32_t count) {
  std::memcpy(key_buffer + 1, &count, sizeof count);
}

// Zeroing the whole buffer clears the flag, the count and each field's NULL byte, so the key is
// unused and all its fields are NULL. The length stays the same.
void TMOVARIDataSet::ClearKeyBuffer(TKeyIndex index) {
  auto& b = key_buffers_[static_cast<size_t>(index)];
  std::fill(b.begin(), b.end(), 0);
}

void TMOVARIDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  key_index_ = index;
  // The old content is kept in kiSave, from where PostKeyBuffer brings it back if the key edit is
  // cancelled.
  key_buffers_[static_cast<size_t>(TKeyIndex::kiSave)] = key_buffers_[static_cast<size_t>(index)];
  if (clear) ClearKeyBuffer(index);
  SetState(dsSetKey);
  // The modified flag starts from the buffer's own flag. A key that is opened without clearing and
  // accepted unchanged therefore stays in use.
  SetModified(KeyBuffer(index)[0] != 0);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TMOVARIDataSet::PostKeyBuffer(bool commit) {
  // The notice goes out while the state is still dsSetKey, so whatever its receivers write lands
  // in the key buffer before the flag is taken.
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (commit)
    KeyBuffer(key_index_)[0] = Modified() ? 1 : 0;
  else
    key_buffers_[static_cast<size_t>(key_index_)] =
        key_buffers_[static_cast<size_t>(TKeyIndex::kiSave)];
  SetState(dsBrowse);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// The buffer is cleared and filled in key-edit state; the key index, the
// state and the modified flag are back as they were on every path.
template <typename Fill>
void TMOVARIDataSet::WithKeyBuffer(TKeyIndex index, Fill&& fill) {
  // Field assignments made by fill go to the chosen key buffer, because GetActiveRecordBuffer
  // follows the state and key_index_. All three saved values go back even after an error, since
  // callers may be browsing or in the middle of something else.
  const TKeyIndex saved_index = key_index_;
  const bool saved_modified = Modified();
  key_index_ = index;
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    ClearKeyBuffer(index);
    fill(KeyBuffer(index));
  } catch (...) {
    RestoreState(saved);
    key_index_ = saved_index;
    SetModified(saved_modified);
    throw;
  }
  RestoreState(saved);
  key_index_ = saved_index;
  SetModified(saved_modified);
}

void TMOVARIDataSet::SetKeyFields(TKeyIndex index, const std::vector<Variant>& values,
                                  int last_index) {
  if (key_field_count_ == 0) DatabaseError(msg::kNoIndexFields, this);
  WithKeyBuffer(index, [&](uint8_t* kb) {
    SetModified(false);
    // The count covers last_index even when fewer values are given. Two values and a last_index of
    // 2 set two fields but record a count of 3, so the third column is searched for as NULL.
    const int n = std::min<int>(static_cast<int>(values.size()), last_index + 1);
    for (int i = 0; i < n; ++i) SetIndexField(i, values[static_cast<size_t>(i)]);
    SetKeyFieldCountOf(kb, last_index + 1);
    // The flag was cleared before the values were set, so it reports only what these assignments
    // did.
    kb[0] = Modified() ? 1 : 0;
  });
}

// Linked detail rows have one key, so the same buffer serves as start and end of the range.
// Nothing happens in the cursor until ApplyRange is called.
void TMOVARIDataSet::SetLinkRanges(const std::vector<Variant>& values) {
  WithKeyBuffer(TKeyIndex::kiRangeStart, [&](uint8_t* kb) {
    // The key counts as in use even if every value is NULL; otherwise ApplyRange would take the
    // side as open and show all rows.
    kb[0] = 1;
    for (size_t i = 0; i < values.size(); ++i) SetIndexField(static_cast<int>(i), values[i]);
    SetKeyFieldCountOf(kb, static_cast<int32_t>(values.size()));
  });
  key_buffers_[static_cast<size_t>(TKeyIndex::kiRangeEnd)] =
      key_buffers_[static_cast<size_t>(TKeyIndex::kiRangeStart)];
}

// Hands the start and end buffers to the cursor and tells whether anything changed. The kiCur
// buffers hold what the cursor was last given, so an equal pair is not applied again.
bool TMOVARIDataSet::ApplyRange() {
  auto& start = key_buffers_[static_cast<size_t>(TKeyIndex::kiRangeStart)];
  auto& end = key_buffers_[static_cast<size_t>(TKeyIndex::kiRangeEnd)];
  auto& applied_start = key_buffers_[static_cast<size_t>(TKeyIndex::kiCurRangeStart)];
  auto& applied_end = key_buffers_[static_cast<size_t>(TKeyIndex::kiCurRangeEnd)];
  if (start == applied_start && end == applied_end) return false;
  std::array<uint8_t, kKeyBufferSize> start_key{};
  std::array<uint8_t, kKeyBufferSize> end_key{};
  // A null value stands for an open side: with only the end in use, the range runs from the first
  // row up to that key.
  const uint8_t* start_value = nullptr;
  const uint8_t* end_value = nullptr;
  if (start[0] != 0) {
    cursor_->BuildKeyFromRecord(start.data() + kKeyHeaderSize, start_key.data());
    start_value = start_key.data();
  }
  if (end[0] != 0) {
    cursor_->BuildKeyFromRecord(end.data() + kKeyHeaderSize, end_key.data());
    end_value = end_key.data();
  }
  cursor_->SetRange(true, start_value, KeyFieldCountOf(start.data()), end_value,
                    KeyFieldCountOf(end.data()));
  CursorPosChanged();
  // Recorded only after SetRange has succeeded, so a failed call can be tried again with the same
  // keys.
  applied_start = start;
  applied_end = end;
  return true;
}

bool TMOVARIDataSet::ResetRange() {
  if (cursor_ == nullptr || !cursor_->NavState().range.active) return false;
  cursor_->ResetRange();
  CursorPosChanged();
  // Only the record of what is applied is cleared. The start and end keys stay, and the next
  // ApplyRange sees a difference and sets the same range again.
  ClearKeyBuffer(TKeyIndex::kiCurRangeStart);
  ClearKeyBuffer(TKeyIndex::kiCurRangeEnd);
  return true;
}

bool TMOVARIDataSet::FindKeyBuffer(bool nearest) {
  // The search moves the cursor whether or not it finds the key, so the dataset's position is
  // given up first.
  CursorPosChanged();
  const uint8_t* kb = KeyBuffer(TKeyIndex::kiLookup);
  return cursor_->FindKey(false, kb + kKeyHeaderSize, nullptr, 0, nearest, KeyFieldCountOf(kb));
}

void TMOVARIDataSet::SwitchToIndex(const std::string& index_name) {
  // The range belongs to the old index and its keys mean nothing in the new one. The cursor is
  // then put on the active record, so the change of index starts from the row the user sees.
  ResetRange();
  UpdateCursorPos();
  cursor_->SetIndexName(index_name);
  ClearIndexInfo();
  try {
    // A bookmark holds key data, so its size changes with the index, and all buffers have to
    // follow. If that fails the dataset is closed, since its buffers no longer fit the cursor.
    record_size_ = cursor_->GetRecordSize();
    bookmark_size_ = cursor_->GetBookmarkSize();
    ReallocateBuffers();
    AllocateWorkBuffers();
  } catch (...) {
    Close();
    throw;
  }
  ReadIndexInfo();
}

// ---- Filters ----------------------------------------------------------------------------------

TFilter* TMOVARIDataSet::CreateExpressionFilter(const std::string& text, TFilterOptions options) {
  // The filter is made but not yet in force; the caller activates it after the old one has been
  // dropped.
  if (cursor_ == nullptr) return nullptr;
  return cursor_->AddFilter(nullptr, text, options.Contains(TFilterOption::foNoPartialCompare),
                            options.Contains(TFilterOption::foCaseInsensitive), true, false,
                            nullptr, true, nullptr);
}

TFilter* TMOVARIDataSet::CreateCallbackFilter() {
  if (cursor_ == nullptr) return nullptr;
  // After the expression filter: the routine sees only the records the text lets through.
  return cursor_->AddFilter(this, {}, false, false, true, true, &FilterRoutine, false, nullptr);
}

bool TMOVARIDataSet::FilterRoutine(void* dataset, int32_t /*record_size*/, const uint8_t* record,
                                   int32_t /*record_number*/) {
  // The dataset was handed over as the plain pointer in CreateCallbackFilter and comes back here
  // unchanged.
  return static_cast<TMOVARIDataSet*>(dataset)->DoFilterRecord(record);
}

bool TMOVARIDataSet::DoFilterRecord(const uint8_t* record) {
  if (!OnFilterRecord() || filter_record_ == nullptr) return true;
  // A copy with room behind it: the handler may read calculated fields.
  std::memcpy(filter_record_, record, static_cast<size_t>(record_size_));
  // While the scope stands, the handler's field reads are answered from the copy and not from the
  // row on display.
  const TFilterRecordScope scope(*this, filter_record_);
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    // The filter cannot raise inside the cursor's scan: the user sees the
    // failure through the platform's handling, and the record stays accepted
    // unless the handler refused it before failing.
    PlatformHandleCurrentException();
  }
  return accept;
}

// The caller builds the new filter first and passes it in, so this step only exchanges one for the
// other. While filters are not in force, the new one is stored inactive.
void TMOVARIDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
  const bool live = Filtered() || find_filters_;
  if (live) CursorPosChanged();
  if (slot != nullptr) cursor_->DropFilter(slot);
  slot = filter;
  if (live && filter != nullptr) cursor_->ActivateFilter(filter);
}

void TMOVARIDataSet::ActivateFilters() {
  if (cursor_ == nullptr) return;
  CursorPosChanged();
  // Built before the old one is dropped: if the text does not parse, the error leaves the old
  // filter in its place.
  TFilter* expression =
      Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), FilterOptions());
  if (expression_filter_ != nullptr) cursor_->DropFilter(expression_filter_);
  expression_filter_ = expression;
  if (expression_filter_ != nullptr) cursor_->ActivateFilter(expression_filter_);
  TFilter* callback = OnFilterRecord() ? CreateCallbackFilter() : nullptr;
  if (callback_filter_ != nullptr) cursor_->DropFilter(callback_filter_);
  callback_filter_ = callback;
  if (callback_filter_ != nullptr) cursor_->ActivateFilter(callback_filter_);
}

void TMOVARIDataSet::DeactivateFilters() {
  if (cursor_ == nullptr) return;
  CursorPosChanged();
  // The filters stay in the cursor, inactive. ActivateFilters does not wake them up but drops them
  // and builds new ones from the present text and handler.
  if (callback_filter_ != nullptr) cursor_->DeactivateFilter(callback_filter_);
  if (expression_filter_ != nullptr) cursor_->DeactivateFilter(expression_filter_);
}

// Puts the filters in force for a search while Filtered stays false. On a closed dataset only the
// wish is recorded.
void TMOVARIDataSet::SetFindFilters(bool value) {
  if (!Active()) {
    find_filters_ = value;
    return;
  }
  CheckBrowseMode();
  if (value == find_filters_) return;
  if (value)
    ActivateFilters();
  else
    DeactivateFilters();
  find_filters_ = value;
}

void TMOVARIDataSet::SetFilterText(const std::string& value) {
  const bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (value != Filter()) {
      // A bad text raises here, with the old filter and text in place.
      TFilter* filter = value.empty() ? nullptr : CreateExpressionFilter(value, FilterOptions());
      ReplaceFilter(expression_filter_, filter);
    }
  }
  // The property changes only after the cursor has taken the new filter, so text and filter always
  // agree. The rows on display may no longer pass, hence the move to the first row.
  TMOVARIBaseDataSet::SetFilterText(value);
  if (live) First();
}

void TMOVARIDataSet::SetFilterOptions(TFilterOptions value) {
  const bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    // The same text means something else under other options, so the filter is built again from
    // it.
    if (!(value == FilterOptions()) && !Filter().empty())
      ReplaceFilter(expression_filter_, CreateExpressionFilter(Filter(), value));
  }
  TMOVARIBaseDataSet::SetFilterOptions(value);
  if (live) First();
}

void TMOVARIDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TMOVARIBaseDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    if (value)
      ActivateFilters();
    else if (!find_filters_)
      DeactivateFilters();
    TMOVARIBaseDataSet::SetFiltered(value);
  }
  // Runs even when the value did not change, so assigning the same value still moves to the first
  // row.
  First();
}

void TMOVARIDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  const bool live = Active() && Filtered();
  if (live) CheckBrowseMode();
  // Noted before the move, after which handler can no longer be asked.
  const bool assigned = static_cast<bool>(handler);
  TMOVARIBaseDataSet::SetOnFilterRecord(std::move(handler));
  if (live) {
    ReplaceFilter(callback_filter_, assigned ? CreateCallbackFilter() : nullptr);
    First();
  }
}

// ---- Putting the filter state aside ---------------------------------------------------------

void TMOVARIDataSet::DropSavedFilters() {
  SavedFilterState& s = saved_filter_state_;
  // Without a cursor the filters have already gone with it, and only the pointers are left to
  // clear.
  if (cursor_ != nullptr) {
    if (s.expression != nullptr) cursor_->DropFilter(s.expression);
    if (s.callback != nullptr) cursor_->DropFilter(s.callback);
  }
  s.expression = nullptr;
  s.callback = nullptr;
}

void TMOVARIDataSet::SaveFilterState() {
  if (Active()) CheckBrowseMode();
  // A second save replaces the first; there is one place for a saved state, not a stack.
  DropSavedFilters();
  SavedFilterState& s = saved_filter_state_;
  s.saved = true;
  s.filtered = Filtered();
  s.find_filters = find_filters_;
  s.filter = Filter();
  s.options = FilterOptions();
  s.on_filter_record = OnFilterRecord();
  // The filters change hands, so replacing or dropping the dataset's filters later does not touch
  // the ones put aside.
  s.expression = std::exchange(expression_filter_, nullptr);
  s.callback = std::exchange(callback_filter_, nullptr);
  // Forgotten by the dataset, the filters must not keep hiding records:
  // they wait in the cursor, inactive.
  const bool live = cursor_ != nullptr && (s.filtered || s.find_filters) &&
                    (s.expression != nullptr || s.callback != nullptr);
  if (live) {
    // The cursor is brought to the active record while the filters still stand, so that the Resync
    // at the end finds the same row again with more rows around it.
    if (Active()) UpdateCursorPos();
    CursorPosChanged();
    if (s.callback != nullptr) cursor_->DeactivateFilter(s.callback);
    if (s.expression != nullptr) cursor_->DeactivateFilter(s.expression);
  }
  find_filters_ = false;
  // The inherited setters only store the values. The dataset's own would drop and build filters
  // and jump to the first row.
  TMOVARIBaseDataSet::SetFiltered(false);
  TMOVARIBaseDataSet::SetFilterText({});
  TMOVARIBaseDataSet::SetFilterOptions({});
  for (size_t i = 0; i < key_buffers_.size(); ++i) {
    s.key_buffers[i] = key_buffers_[i];
    std::fill(key_buffers_[i].begin(), key_buffers_[i].end(), 0);
  }
  if (live && Active()) Resync({});
}

void TMOVARIDataSet::ClearFilters() {
  // Through the dataset's own setters, so the cursor's filters really go. On a closed dataset this
  // is all there is to do, as a range exists only in an open cursor.
  SetFiltered(false);
  SetFindFilters(false);
  SetOnFilterRecord(nullptr);
  SetFilterText({});
  SetFilterOptions({});
  if (!Active()) return;
  UpdateCursorPos();
  if (ResetRange()) Resync({});
}

void TMOVARIDataSet::RestoreFilterState() {
  SavedFilterState& s = saved_filter_state_;
  // A saved state is brought back once; a second call, or one without a save before it, does
  // nothing.
  if (!s.saved) return;
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  s.saved = false;
  // Filters made while the state was aside give way to the ones put aside.
  if (cursor_ != nullptr) {
    CursorPosChanged();
    if (expression_filter_ != nullptr) cursor_->DropFilter(expression_filter_);
    if (callback_filter_ != nullptr) cursor_->DropFilter(callback_filter_);
  }
  expression_filter_ = std::exchange(s.expression, nullptr);
  callback_filter_ = std::exchange(s.callback, nullptr);
  TMOVARIBaseDataSet::SetFilterText(s.filter);
  TMOVARIBaseDataSet::SetFilterOptions(s.options);
  TMOVARIBaseDataSet::SetOnFilterRecord(std::move(s.on_filter_record));
  s.on_filter_record = nullptr;
  TMOVARIBaseDataSet::SetFiltered(s.filtered);
  find_filters_ = s.find_filters;
  if (cursor_ != nullptr && (Filtered() || find_filters_)) {
    // A reopen while aside freed the objects: they are made again.
    if (expression_filter_ == nullptr && !Filter().empty())
      expression_filter_ = CreateExpressionFilter(Filter(), FilterOptions());
    if (callback_filter_ == nullptr && OnFilterRecord()) callback_filter_ = CreateCallbackFilter();
    if (expression_filter_ != nullptr) cursor_->ActivateFilter(expression_filter_);
    if (callback_filter_ != nullptr) cursor_->ActivateFilter(callback_filter_);
  }
  for (size_t i = 0; i < key_buffers_.size(); ++i) {
    // Buffers of another layout (the dataset reopened) are not brought back.
    if (s.key_buffers[i].size() == key_buffers_[i].size()) key_buffers_[i].swap(s.key_buffers[i]);
    std::vector<uint8_t>().swap(s.key_buffers[i]);
  }
  // The saved copies may say that a range is applied which the cursor no longer has. Cleared, they
  // make ApplyRange compare against nothing and set the range afresh; if no range was saved, both
  // sides are zero and it does nothing.
  ClearKeyBuffer(TKeyIndex::kiCurRangeStart);
  ClearKeyBuffer(TKeyIndex::kiCurRangeEnd);
  if (cursor_ == nullptr) return;
  // A range set meanwhile goes; the one put aside comes back.
  ResetRange();
  ApplyRange();
  if (Active()) Resync({});
}

// ---- Finding ----------------------------------------------------------------------------------

bool TMOVARIDataSet::FindRecord(bool restart, bool go_forward) {
  // Searches by stepping through the rows that pass the filters. If the dataset is not filtered,
  // the filters are put in force only for the search and taken off again on every path.
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Declaring the position lost and then updating it forces the cursor onto the active record,
  // wherever earlier reads had left it.
  CursorPosChanged();
  UpdateCursorPos();
  // Where the search starts: the filters may hide that record, and the
  // cursor then settles on a neighbour that is itself the next match.
  const bool had_record = !IsEmpty() && !cursor_->AtBOF() && !cursor_->AtEOF();
  std::vector<uint8_t> start(static_cast<size_t>(bookmark_size_));
  if (had_record) cursor_->GetBookmark(start);
  const bool switched = !Filtered();
  if (switched) SetFindFilters(true);
  try {
    uint16_t code;
    bool settled_past = false;
    if (!restart && had_record && !cursor_->AtBOF() && !cursor_->AtEOF()) {
      // Example for a forward search from row 5, which the filter hides: the cursor settles on row
      // 7. Since 7 lies after 5 it is already the match, and a step to the next row would skip it.
      // Backwards, a settled row before the start counts in the same way.
      std::vector<uint8_t> now(start.size());
      cursor_->GetBookmark(now);
      const int order = cursor_->CompareBookmarks(now, start);
      settled_past = go_forward ? order > 0 : order < 0;
    }
    if (settled_past) {
      code = cursor_->GetCurrentRecord(nullptr, false);
    } else if (go_forward) {
      if (restart) cursor_->SetToBegin();
      // The null buffer means that only the position matters; Resync reads the rows into the
      // dataset's buffers.
      code = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      code = cursor_->GetPriorRecord(nullptr);
    }
    CursorPosChanged();
    // A row deleted between the step and the Resync does not count as found.
    if (code == kReadOK && ResyncOnFound()) SetFound(true);
  } catch (...) {
    if (switched) SetFindFilters(false);
    throw;
  }
  if (switched) SetFindFilters(false);
  if (Found()) DoAfterScroll();
  return Found();
}

// Puts the search values into a scratch record through the fields, so each is converted to its
// column's type, and has the cursor look for a record like it. Only the cursor moves: Locate then
// resyncs the dataset to it, while Lookup just reads the row.
bool TMOVARIDataSet::LocateRecord(const std::string& key_fields, const Variant& key_values,
                                  TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields;
  GetFieldList(fields, key_fields);
  if (fields.empty()) DatabaseError(msg::kNoFieldsForLocate, this);
  // The same limit is the length of the numbers array below, so filling it cannot run over.
  if (fields.size() > kMaxIndexKeyFields) DatabaseError(msg::kTooManyLocateFields, this);

  cursor_->ClearRecordBuffer(locate_buffer_);
  std::array<int16_t, kMaxIndexKeyFields> numbers;
  size_t number_count = 0;
  int partial_length = 0;
  {
    // Inside the scope the field setters write to locate_buffer_, and the row on display keeps its
    // values.
    const TFilterRecordScope scope(*this, locate_buffer_);
    for (size_t i = 0; i < fields.size(); ++i) {
      TField* f = fields[i];
      static const Variant kNoValue;
      const int index = static_cast<int>(i);
      // Missing values become NULL: two fields with an array of one value look for NULL in the
      // second. A single value that is not an array goes to the first field only.
      const Variant& value = key_values.IsArray()
                                 ? (index < key_values.ArrayCount() ? key_values[index] : kNoValue)
                                 : (i == 0 ? key_values : kNoValue);
      if (f->IsBlob()) DatabaseErrorFmt(msg::kBlobNotAllowed, {f->DisplayName()}, this);
      if (value.IsClear())
        f->Clear();
      else
        f->SetValue(value);
    }
    TField* last = fields.back();
    // The length is taken after the value went through the field, so it counts the text as it will
    // be compared: "Smi" gives 3. Only the last field may match in part; those before it must
    // match whole.
    if (options.Contains(TLocateOption::loPartialKey) && last->DataType() == ftString)
      partial_length = static_cast<int>(last->AsString().size());
    for (TField* f : fields) {
      const std::optional<int16_t> number = LocateFieldNumber(f->FieldName());
      if (!number) DatabaseErrorFmt(msg::kFieldNotFound, {f->FieldName()}, this);
      numbers[number_count++] = *number;
    }
  }
  return CursorLocate(std::span<const int16_t>(numbers.data(), number_count), locate_buffer_,
                      partial_length, options.Contains(TLocateOption::loCaseInsensitive), nullptr);
}

std::optional<int16_t> TMOVARIDataSet::LocateFieldNumber(const std::string& name) {
  // The cursor's fields stay as they are while it is open, so a name once
  // resolved keeps its number; the by-name search runs once per name.
  for (const auto& [known, number] : locate_numbers_)
    if (known == name) return number;
  const TFieldDescriptor* desc = cursor_->GetSourceFieldDesc(name);
  if (desc == nullptr) return std::nullopt;
  const int16_t number = desc->FieldNumber;
  // A full list is emptied and not trimmed, which bounds its length and costs only a few new
  // searches by name.
  if (locate_numbers_.size() >= kMaxLocateNumbers) locate_numbers_.clear();
  locate_numbers_.emplace_back(name, number);
  return number;
}

bool TMOVARIDataSet::CursorLocate(std::span<const int16_t> numbers, const uint8_t* values,
                                  int partial_length, bool case_insensitive, uint8_t* record_out) {
  return cursor_->Locate(numbers, record_out, partial_length, case_insensitive, values);
}

// The scroll event before the move is raised even if nothing is found; the one after it only when
// the dataset really stands on the record.
bool TMOVARIDataSet::Locate(const std::string& key_fields, const Variant& key_values,
                            TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  // The Resync runs only after a hit. After a miss the buffers stay as they were, and the next
  // operation puts the cursor back on the active record.
  const bool found = LocateRecord(key_fields, key_values, options) && ResyncOnFound();
  if (found) DoAfterScroll();
  return found;
}

bool TMOVARIDataSet::ResyncOnFound() {
  try {
    // rmExact makes Resync raise if the record itself is gone, where it would otherwise settle on
    // a neighbour and show the wrong row as found.
    Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  } catch (const EMOVARIEngineError& e) {
    // Only a vanished record turns into false; any other engine error goes on to the caller.
    if (e.ErrorCode != MOVARI_NOCURRREC) throw;
    return false;
  }
  return true;
}

// Returns Null when no record matches or when the match has gone before it could be read. No
// scroll events are raised.
Variant TMOVARIDataSet::Lookup(const std::string& key_fields, const Variant& key_values,
                               const std::string& result_fields) {
  Variant result = Variant::Null();
  if (!LocateRecord(key_fields, key_values, {})) return result;
  // The record found is read into the locate buffer; the dataset's own
  // buffers, and so the current record, stay as they were.
  if (cursor_->GetCurrentRecord(locate_buffer_, false) != kReadOK) return result;
  // Calculated fields are worked out for the found record first, since result_fields may name
  // them.
  GetCalcFields(locate_buffer_);
  const TFilterRecordScope scope(*this, locate_buffer_);
  return FieldValues(result_fields);
}

// ---- TMOVARIDBDataSet -------------------------------------------------------------------------

TMOVARIDBDataSet::~TMOVARIDBDataSet() {
  if (database_ != nullptr) {
    try {
      // The dataset leaves the database's list before the session is asked to close it. Errors are
      // dropped, as a destructor must not raise.
      database_->DetachDataSet(this);
      if (session_ != nullptr) session_->CloseDatabase(database_);
    } catch (...) {
    }
    database_ = nullptr;
  }
}

void TMOVARIDBDataSet::SetDatabaseName(const std::string& value) {
  // Normalised before the comparison, so the same path with other delimiters does not count as a
  // change and is accepted even while the dataset is open.
  const std::string name = NormalizePathDelimiters(value);
  if (name == database_name_) return;
  CheckInactive();
  if (database_ != nullptr) DatabaseError(msg::kDatabaseOpen, this);
  database_name_ = name;
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TMOVARIDBDataSet::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  CheckInactive();
  session_name_ = value;
  DataEvent(TDataEvent::dePropertyChange, 0);
}

TDataCursor* TMOVARIDBDataSet::MakeTransferCursor() {
  // The default for a dataset with no way to reach its data while closed: a transfer then raises.
  // DatabaseError does not return, so no cursor has to be given back.
  DatabaseError(db_messages::kDataSetClosed, this);
}

TDataDirectory* TMOVARIDBDataSet::DirectoryHandle() const {
  return database_ != nullptr ? database_->Handle() : nullptr;
}

// Keeps one bit for each reason to need the database. The first bit set opens and attaches it, the
// last one cleared releases it. With bits 0 and 3 set uses_ is 9, and clearing bit 3 leaves 1, so
// the database stays open.
void TMOVARIDBDataSet::SetDatabaseInUse(int bit, bool on) {
  const uint32_t mask = 1u << bit;
  if (on) {
    // A bit is a mark and not a count: setting it twice still takes only one clearing to remove
    // it.
    if ((uses_ & mask) != 0) return;
    if (uses_ == 0) {
      TMOVARIEngine* engine = GetEngineComponent();
      TMOVARISession* session = engine->GetSession(session_name_);
      // A database component made before the session it names joined the
      // default session; it is first bound to its own session, so that the
      // named session finds it instead of making a temporary one.
      if (!session_name_.empty() && !database_name_.empty() &&
          session->FindDatabase(database_name_) == nullptr) {
        TMOVARISession* fallback = engine->DefaultSession();
        TMOVARIDatabase* found =
            fallback != nullptr ? fallback->FindDatabase(database_name_) : nullptr;
        if (found != nullptr && found->Session() != session && !found->Connected() &&
            CompareCp1252NoCase(found->SessionName(), session_name_) == 0) {
          // The name is copied before it is emptied. Setting it to nothing and back makes the
          // component look up its session again, which now exists.
          const std::string own = found->SessionName();
          found->SetSessionName({});
          found->SetSessionName(own);
        }
      }
      TMOVARIDatabase* database = session->OpenDatabase(database_name_);
      database->AttachDataSet(this);
      session_ = session;
      database_ = database;
    }
    // Set only after the database is open and attached, so a failure above leaves the use
    // unrecorded and a later call tries again.
    uses_ |= mask;
    return;
  }
  if ((uses_ & mask) == 0) return;
  uses_ &= ~mask;
  if (uses_ != 0 || database_ == nullptr) return;
  TMOVARIDatabase* database = database_;
  TMOVARISession* session = session_;
  // Both members are cleared before the database is told, so an error on the way out cannot leave
  // the dataset pointing at a database it has already given up.
  database_ = nullptr;
  session_ = nullptr;
  database->DetachDataSet(this);
  session->CloseDatabase(database);
}

// ---- Import, export and streams ------------------------------------------------------------

void TMOVARIDBDataSet::Transfer(const TProgressEvent& progress,
                                const std::function<void(TDataCursor&)>& run) {
  // The database is held for the whole transfer under a bit of its own, so a closed dataset can
  // run one and an open dataset keeps its database afterwards.
  DatabaseUse use(*this, 3);
  const auto forward = [this, &progress](int percent) {
    progress(this, static_cast<uint16_t>(percent));
  };
  if (!Active()) {
    // A closed dataset works on a cursor made for this transfer; the holder frees it however run
    // ends.
    struct Holder {
      TDataCursor* cursor = nullptr;
      ~Holder() { TDataCursor::Free(cursor); }
    } holder;
    holder.cursor = MakeTransferCursor();
    if (progress) holder.cursor->SetProgressCallback(forward);
    run(*holder.cursor);
    return;
  }
  CheckBrowseMode();
  // The active record becomes the cursor's position before run moves it.
  UpdateCursorPos();
  TDataCursor& cursor = *Handle();
  if (progress) cursor.SetProgressCallback(forward);
  // The records shown before stay shown: the cursor goes back to them.
  const auto restore = [this, &cursor] {
    // The callback refers to this call's progress argument, so it has to be taken off before the
    // method returns. The cursor, left anywhere by run, then goes back to the active record.
    cursor.SetProgressCallback(nullptr);
    CursorPosChanged();
    UpdateCursorPos();
    Resync({});
  };
  try {
    run(cursor);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// Import and export share this body: the options are the same, and only the event and the cursor
// call differ.
int32_t TMOVARIDBDataSet::TextTransfer(bool import, const std::string& file_name, char delimiter,
                                       bool header_line,
                                       const std::vector<std::string>& field_names,
                                       const std::string& date_format,
                                       const std::string& time_format, char decimal_separator) {
  int32_t count = 0;
  Transfer(import ? OnImportProgress : OnExportProgress, [&](TDataCursor& cursor) {
    TDataCursor::TTextTransferOptions options;
    options.FileName = file_name;
    options.Delimiter = delimiter;
    options.HeaderLine = header_line;
    options.DateFormat = date_format;
    options.TimeFormat = time_format;
    options.DecimalSeparator = decimal_separator;
    options.Progress = static_cast<bool>(import ? OnImportProgress : OnExportProgress);
    // No names means all columns. Otherwise the fields follow the order of the list, and a name
    // the cursor does not know is passed over without an error.
    if (field_names.empty()) {
      const auto all = cursor.FieldDescriptors();
      options.Fields.assign(all.begin(), all.end());
    } else {
      for (const std::string& name : field_names)
        if (cursor.HasField(name)) options.Fields.push_back(cursor.FieldDescByName(name));
    }
    count = import ? cursor.ImportTable(options) : cursor.ExportTable(options);
  });
  return count;
}

int32_t TMOVARIDBDataSet::ImportTable(const std::string& file_name, char delimiter,
                                      bool header_line, const std::vector<std::string>& field_names,
                                      const std::string& date_format,
                                      const std::string& time_format, char decimal_separator) {
  return TextTransfer(true, file_name, delimiter, header_line, field_names, date_format,
                      time_format, decimal_separator);
}

int32_t TMOVARIDBDataSet::ExportTable(const std::string& file_name, char delimiter,
                                      bool header_line, const std::vector<std::string>& field_names,
                                      const std::string& date_format,
                                      const std::string& time_format, char decimal_separator) {
  return TextTransfer(false, file_name, delimiter, header_line, field_names, date_format,
                      time_format, decimal_separator);
}

void TMOVARIDBDataSet::LoadFromStream(TStream& stream) {
  // The whole stream is read from its start, wherever its position was, and before Transfer
  // begins, so a stream that cannot be read leaves the table as it was.
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)));
  stream.SetPosition(0);
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  Transfer(OnLoadFromStreamProgress, [&](TDataCursor& cursor) {
    cursor.LoadFromStream(data.data(), static_cast<int64_t>(data.size()),
                          static_cast<bool>(OnLoadFromStreamProgress), kStreamPlain);
  });
}

void TMOVARIDBDataSet::SaveToStream(TStream& stream) {
  std::vector<uint8_t> image;
  Transfer(OnSaveToStreamProgress, [&](TDataCursor& cursor) {
    image = cursor.SaveToStream(kStreamPlain, static_cast<bool>(OnSaveToStreamProgress));
  });
  // The target is emptied only once the full image is in memory, so a failed save leaves the
  // stream's old content in place.
  stream.SetSize(0);
  stream.SetPosition(0);
  if (!image.empty()) stream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
}

}  // namespace kt7
