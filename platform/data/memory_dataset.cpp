// The in-memory dataset: rows in a vector, a cursor that is a position in it,
// and the record-buffer interface of TDataSet over them. Visibility (master
// range and filter) is decided per row by reading the row through the field
// objects in filter state, so any field type and calculated field can take
// part. A new record's BLOB values are held apart until Post; nothing is
// written to a stored row before Post succeeds.
#include "platform/data/memory_dataset.h"

#include <cstring>

#include "platform/core/format.h"
#include "platform/core/streams.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace {

struct BufferDeleter {
  const TDataSet* owner;
  void operator()(uint8_t* p) const { delete[] p; }
};

// Types compared as strings, so that the partial-key and case options of a search can apply to
// them; the rest go through VarCompareValue.
bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid || t == ftMemo ||
         t == ftFmtMemo;
}

// Tells whether one field of the loaded row equals one search value. A clear key matches only a
// null field, and a null field matches no other key. The options affect text types alone.
bool KeyMatches(TField* field, const Variant& key, TLocateOptions options) {
  if (key.IsClear()) return field->IsNull();
  if (field->IsNull()) return false;
  if (IsTextType(field->DataType())) {
    std::string value = field->AsString();
    std::string k = key.AsString();
    if (options.Contains(TLocateOption::loPartialKey)) {
      if (k.size() > value.size()) return false;
      // A partial key is compared with the value cut to the key's length: key "Sm" against "Smith"
      // compares "Sm" with "Sm". A value shorter than the key was refused above, so this never
      // pads.
      value.resize(k.size());
    }
    return options.Contains(TLocateOption::loCaseInsensitive) ? SameText(value, k) : value == k;
  }
  return VarCompareValue(field->Value(), key) == TVariantRelationship::vrEqual;
}

}  // namespace

// A BLOB value as a stream: reads see the record's value; writes build a new
// value that is handed to the record being edited when the stream goes away.
class TMemoryDataSet::BlobStream : public TMemoryStream {
 public:
  BlobStream(TMemoryDataSet* dataset, TField* field, TBlobStreamMode mode)
      : dataset_(dataset), field_(field), mode_(mode) {
    if (mode == bmWrite) {
      // Set even when nothing gets written, so opening and dropping a write stream stores an empty
      // value. Other modes begin with a copy of the current value and commit only after a write or
      // resize.
      modified_ = true;  // a write stream starts from an empty value
    } else if (const std::string* v = dataset->BlobValue(field, dataset->GetActiveRecordBuffer())) {
      data_ = *v;
    }
  }
  ~BlobStream() override {
    if (!modified_) return;
    // A destructor cannot raise: an error of a change handler run by the
    // notification is dropped here, the value itself is already stored.
    try {
      dataset_->CommitBlob(field_, std::move(data_));
    } catch (...) {
    }
  }
  // In read mode the call reports 0 bytes written and leaves modified_ unset, so the destructor
  // commits nothing.
  int64_t Write(const void* buffer, int64_t count) override {
    if (mode_ == bmRead) return 0;
    modified_ = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t new_size) override {
    if (mode_ == bmRead) return;
    modified_ = true;
    TMemoryStream::SetSize(new_size);
  }

 private:
  TMemoryDataSet* dataset_;
  TField* field_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

TMemoryDataSet::TMemoryDataSet(TComponent* owner) : TDataSet(owner) {
  master_link_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  master_link_.OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

TMemoryDataSet::~TMemoryDataSet() {
  // Closing has to happen here: once this destructor ends, virtual calls no longer reach this
  // class's InternalClose. An exception must not leave a destructor, hence the catch around Close.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  master_link_.SetDataSource(nullptr);
}

void TMemoryDataSet::SetMasterSource(TDataSource* source) {
  // Tested before the link is touched, so a refused source leaves the present master in place.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(db_messages::kCircularDataLink, this);
  master_link_.SetDataSource(source);
}

// ---- structure ----

void TMemoryDataSet::InternalInitFieldDefs() {
  // Definitions given beforehand win; the persistent fields are consulted only when there are
  // none.
  if (FieldDefs().Count() > 0) return;
  for (TField* f : Fields().List()) {
    if (f->FieldKind() != TFieldKind::fkData) continue;
    int size = 0;
    // Only these types carry a length into their definition; for the others the size stays 0.
    switch (f->DataType()) {
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftGuid:
      case ftBytes:
      case ftVarBytes:
      case ftBCD:
        size = f->Size();
        break;
      default:
        break;
    }
    FieldDefs().Add(f->FieldName(), f->DataType(), size, f->Required);
  }
}

// Lays out the record buffer from the field definitions, keeps or drops the stored rows, then
// binds fields and allocates buffers. The layout comes first because RecordBufferSize depends on
// data_size_, and the master range comes last because it looks up fields.
void TMemoryDataSet::InternalOpen() {
  InitFieldDefs();
  slots_.clear();
  data_size_ = 0;
  blob_count_ = 0;
  std::vector<std::pair<TFieldType, int>> structure;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs().Items(i);
    // Field numbers start at 1 and follow definition order; SlotOf relies on this to find the slot
    // at number - 1.
    def->SetFieldNo(i + 1);
    Slot s;
    s.type = def->DataType();
    s.offset = data_size_;
    if (IsBlobFieldType(s.type)) {
      s.blob = blob_count_++;
      // A BLOB takes only its flag byte in the buffer. A 4-byte field followed by a BLOB gives
      // offsets 0 and 5, and data_size_ 6.
      data_size_ += 1;
    } else {
      s.size = static_cast<size_t>(NativeDataSize(s.type, def->Size()));
      data_size_ += 1 + s.size;
    }
    slots_.push_back(s);
    structure.emplace_back(def->DataType(), def->Size());
  }
  // Rows are raw bytes in the slot layout, so they can be kept only when the types and sizes match
  // in the same order. Field names are not part of the comparison: renaming a field keeps the
  // rows.
  if (structure != structure_) {
    rows_.clear();
    index_.clear();
    next_id_ = 1;
    next_autoinc_ = 1;
    structure_ = std::move(structure);
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  old_buffer_ = AllocRecordBuffer();
  scratch_ = AllocRecordBuffer();
  pending_blobs_.assign(static_cast<size_t>(blob_count_), std::string());
  pending_set_.assign(static_cast<size_t>(blob_count_), false);
  editing_ = inserting_ = false;
  cursor_ = -1;
  cursor_open_ = true;
  ApplyMasterRange();
}

// Releases what InternalOpen set up for the cursor. rows_, index_ and the counters stay, which is
// how records survive until the next open.
void TMemoryDataSet::InternalClose() {
  FreeRecordBuffer(old_buffer_);
  FreeRecordBuffer(scratch_);
  editing_ = inserting_ = false;
  range_active_ = false;
  detail_fields_.clear();
  cursor_open_ = false;
}

void TMemoryDataSet::EmptyDataSet() {
  // Settles a pending edit while its row still exists; InternalPost could not find the row
  // afterwards.
  if (Active()) CheckBrowseMode();
  // The identifier and auto-increment counters are not reset, so rows added later do not take the
  // identifiers of the dropped ones.
  rows_.clear();
  index_.clear();
  if (Active()) {
    cursor_ = -1;
    Resync({});
  }
}

// ---- buffers and rows ----

uint32_t TMemoryDataSet::RecordId(TRecordBuffer buffer) const {
  uint32_t id;
  // Copied bytewise because data_size_ need not be a multiple of 4, so the identifier may lie
  // unaligned.
  std::memcpy(&id, buffer + data_size_, 4);
  return id;
}

uint32_t TMemoryDataSet::BookmarkId(TRecordBuffer buffer) const {
  uint32_t id;
  std::memcpy(&id, buffer + data_size_ + 4, 4);
  return id;
}

// Returns -1 for an unknown identifier. Stored identifiers start at 1, so 0, the mark of a new
// record, is never found.
long TMemoryDataSet::IndexOfId(uint32_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? -1 : it->second;
}

// Has to follow every insertion into or removal from rows_, since the positions of all later rows
// shift. The cost is linear in the number of rows.
void TMemoryDataSet::Reindex() {
  index_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) index_[rows_[i]->id] = static_cast<long>(i);
}

// Fills the field bytes and the info part of the buffer. The identifier goes in twice, as record
// identity and as bookmark; for a stored row the two are equal. BLOB values are not copied:
// BlobValue finds them through the identifier.
void TMemoryDataSet::LoadRow(const Row& row, TRecordBuffer buffer) const {
  std::memcpy(buffer, row.data.get(), data_size_);
  std::memcpy(buffer + data_size_, &row.id, 4);
  std::memcpy(buffer + data_size_ + 4, &row.id, 4);
  buffer[data_size_ + 8] = bfCurrent;
}

const TMemoryDataSet::Slot& TMemoryDataSet::SlotOf(const TField* field) const {
  int n = field->FieldNo();
  // A field whose number lies outside 1..slots_.size() has no place in the stored record and
  // raises here.
  if (n < 1 || n > static_cast<int>(slots_.size()))
    DatabaseErrorFmt(db_messages::kFieldNotFound, {field->FieldName()}, this);
  return slots_[static_cast<size_t>(n - 1)];
}

template <typename Fn>
auto TMemoryDataSet::WithRow(const Row& row, TRecordBuffer buffer, Fn&& fn) -> decltype(fn()) {
  // The order matters: the calculated fields are worked out from the loaded row, and only then
  // does the scope direct field reads to this buffer while fn runs. The buffer is overwritten, so
  // it must not be one whose contents are still needed.
  LoadRow(row, buffer);
  GetCalcFields(buffer);
  const TFilterRecordScope scope(*this, buffer);
  return fn();
}

bool TMemoryDataSet::RowPasses(const Row& row, bool apply_filter) {
  // Without a handler there is nothing to evaluate, so asking for the filter then hides no row.
  bool filter = apply_filter && static_cast<bool>(OnFilterRecord());
  // Spares loading the row and computing its calculated fields when nothing can hide it.
  if (!range_active_ && !filter) return true;
  return WithRow(row, scratch_, [&] {
    if (range_active_) {
      // Every detail field must equal its master value. The range is tested before the filter, so
      // the handler is not called for rows outside it.
      for (size_t i = 0; i < detail_fields_.size() && i < range_values_.size(); ++i)
        if (VarCompareValue(detail_fields_[i]->Value(), range_values_[i]) !=
            TVariantRelationship::vrEqual)
          return false;
    }
    if (filter) {
      bool accept = true;
      OnFilterRecord()(this, accept);
      return accept;
    }
    return true;
  });
}

// Moves the cursor to the nearest visible row in the wanted direction and copies that row out.
// Running off an end parks the cursor at -1 or rows_.size(), so a following call the other way
// starts with the outermost row.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  const long size = static_cast<long>(rows_.size());
  switch (mode) {
    case TGetMode::gmCurrent:
      if (cursor_ < 0) return TGetResult::grBOF;
      if (cursor_ >= size) return TGetResult::grEOF;
      // The current row may be hidden, for example when an edit made it fail the filter. The
      // cursor does not move; do_check decides between raising and returning grError.
      if (!RowVisible(*rows_[static_cast<size_t>(cursor_)])) {
        if (do_check) DatabaseError(db_messages::kRecordNotFound, this);
        return TGetResult::grError;
      }
      break;
    case TGetMode::gmNext: {
      long c = cursor_ < 0 ? 0 : cursor_ + 1;
      while (c < size && !RowVisible(*rows_[static_cast<size_t>(c)])) ++c;
      if (c >= size) {
        cursor_ = size;
        return TGetResult::grEOF;
      }
      cursor_ = c;
      break;
    }
    case TGetMode::gmPrior: {
      // From the position after the last row the search starts at size - 1: with 3 rows and
      // cursor_ 3, row 2 is tried first.
      long c = (cursor_ > size ? size : cursor_) - 1;
      while (c >= 0 && !RowVisible(*rows_[static_cast<size_t>(c)])) --c;
      if (c < 0) {
        cursor_ = -1;
        return TGetResult::grBOF;
      }
      cursor_ = c;
      break;
    }
  }
  LoadRow(*rows_[static_cast<size_t>(cursor_)], buffer);
  return TGetResult::grOK;
}

// Zeroing makes every field null and sets the record identifier to 0, which BlobValue takes as the
// sign of a record not stored yet.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, RecordBufferSize());
  // A new (or cleared) record starts with empty BLOB values of its own.
  for (size_t k = 0; k < pending_blobs_.size(); ++k) {
    pending_blobs_[k].clear();
    pending_set_[k] = true;
  }
}

// Goes by the bookmark identifier. Unlike InternalGotoBookmark, it leaves the cursor alone when
// the row is gone.
void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  long pos = IndexOfId(BookmarkId(buffer));
  if (pos >= 0) cursor_ = pos;
}

TBookmark TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer) const {
  return TBookmark(reinterpret_cast<const char*>(buffer + data_size_ + 4), 4);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  uint32_t id = 0;
  // A bookmark of another length is stored as identifier 0, which matches no row; InternalPost
  // then appends the new record.
  if (bookmark.size() == 4) std::memcpy(&id, bookmark.data(), 4);
  std::memcpy(buffer + data_size_ + 4, &id, 4);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[data_size_ + 8]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[data_size_ + 8] = flag;
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  uint32_t id = 0;
  if (bookmark.size() == 4) std::memcpy(&id, bookmark.data(), 4);
  long pos = IndexOfId(id);
  if (pos < 0) DatabaseError(db_messages::kRecordNotFound, this);
  cursor_ = pos;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4 || !Active()) return false;
  uint32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  return IndexOfId(id) >= 0;
}

// Orders by present position, not by identifier: if row 7 was inserted before row 3, bookmark 7
// compares lower. A bookmark whose row is gone has position -1 and sorts before the existing ones.
int TMemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty() || a.size() != 4 || b.size() != 4)
    return TDataSet::CompareBookmarks(a, b);
  uint32_t x, y;
  std::memcpy(&x, a.data(), 4);
  std::memcpy(&y, b.data(), 4);
  long px = IndexOfId(x), py = IndexOfId(y);
  if (px == py) return 0;
  return px < py ? -1 : 1;
}

// ---- editing ----

void TMemoryDataSet::InternalEdit() {
  // Snapshot for dsOldValue, taken with the calculated part and before any field changes.
  std::memcpy(old_buffer_, ActiveBuffer(), RecordBufferSize() + CalcFieldsSize());
  editing_ = true;
  // Clearing the flags is enough: a BLOB reads from the stored row until its flag is set, whatever
  // text pending_blobs_ still holds.
  for (size_t k = 0; k < pending_set_.size(); ++k) pending_set_[k] = false;
}

void TMemoryDataSet::InternalInsert() {
  inserting_ = true;
}

void TMemoryDataSet::InternalCancel() {
  editing_ = inserting_ = false;
  for (size_t k = 0; k < pending_set_.size(); ++k) {
    pending_set_[k] = false;
    pending_blobs_[k].clear();
  }
}

// Overwrites the row's field bytes but only those BLOBs that were replaced, so an edit that leaves
// a BLOB alone keeps its stored value.
void TMemoryDataSet::WriteRow(Row& row, TRecordBuffer buffer) {
  std::memcpy(row.data.get(), buffer, data_size_);
  row.blobs.resize(static_cast<size_t>(blob_count_));
  for (size_t k = 0; k < pending_set_.size(); ++k)
    if (pending_set_[k]) row.blobs[k] = pending_blobs_[k];
}

// Stores the buffer as a new row at the position and leaves the cursor on it. Assigned
// auto-increment numbers are written into the buffer first, so the caller's record and the stored
// row agree.
void TMemoryDataSet::StoreNewRow(TRecordBuffer buffer, long position) {
  // Number empty auto-increment fields; keep the counter ahead of given ones.
  for (const Slot& s : slots_) {
    if (s.type != ftAutoInc) continue;
    int32_t v;
    if (buffer[s.offset] == 0) {
      v = next_autoinc_++;
      buffer[s.offset] = 1;
      std::memcpy(buffer + s.offset + 1, &v, 4);
    } else {
      std::memcpy(&v, buffer + s.offset + 1, 4);
      // With the counter at 5, a given 9 moves it to 10, while a given 3 leaves it at 5.
      if (v >= next_autoinc_) next_autoinc_ = v + 1;
    }
  }
  auto row = std::make_unique<Row>();
  row->id = next_id_++;
  row->data.reset(new uint8_t[data_size_ > 0 ? data_size_ : 1]);
  row->blobs.resize(static_cast<size_t>(blob_count_));
  WriteRow(*row, buffer);
  // A position outside the list means append.
  if (position < 0 || position > static_cast<long>(rows_.size()))
    position = static_cast<long>(rows_.size());
  rows_.insert(rows_.begin() + position, std::move(row));
  Reindex();
  cursor_ = position;
}

void TMemoryDataSet::InternalPost() {
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    // The edited row is looked up by its identifier rather than taken from cursor_, which may
    // stand elsewhere by now.
    long pos = IndexOfId(RecordId(buffer));
    if (pos < 0) DatabaseError(db_messages::kRecordNotFound, this);
    WriteRow(*rows_[static_cast<size_t>(pos)], buffer);
    cursor_ = pos;
  } else {
    long pos = static_cast<long>(rows_.size());
    // An inserted record carries in its bookmark the row it goes before. If that row no longer
    // exists, or the record was appended, it goes to the end.
    if (GetBookmarkFlag(buffer) == bfInserted) {
      long before = IndexOfId(BookmarkId(buffer));
      if (before >= 0) pos = before;
    }
    StoreNewRow(buffer, pos);
  }
  // Last, because storing the row reads the pending BLOBs that this clears. If an error is raised
  // above, the edit state and its BLOB values remain.
  InternalCancel();
}

void TMemoryDataSet::InternalDelete() {
  if (cursor_ < 0 || cursor_ >= static_cast<long>(rows_.size()))
    DatabaseError(db_messages::kRecordNotFound, this);
  // The cursor number is unchanged and so now denotes the row that followed, or the place after
  // the last row if the deleted one was last.
  rows_.erase(rows_.begin() + cursor_);
  Reindex();
  InternalCancel();
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  long pos = static_cast<long>(rows_.size());
  // Inserts before the cursor's row; when the cursor is outside the rows the record is appended as
  // well.
  if (!append && cursor_ >= 0 && cursor_ < pos) pos = cursor_;
  StoreNewRow(buffer, pos);
  InternalCancel();
}

// ---- field data ----

std::string* TMemoryDataSet::BlobValue(TField* field, TRecordBuffer record) {
  if (record == nullptr) return nullptr;
  size_t k = static_cast<size_t>(SlotOf(field).blob);
  uint32_t id = RecordId(record);
  bool is_active = record == ActiveBuffer();
  // A new record has no row yet; its values exist only as pending ones, and only for the active
  // buffer.
  if (id == 0) return is_active ? &pending_blobs_[k] : nullptr;
  if (editing_ && is_active && pending_set_[k]) return &pending_blobs_[k];
  long pos = IndexOfId(id);
  if (pos < 0) return nullptr;
  Row& row = *rows_[static_cast<size_t>(pos)];
  if (row.blobs.size() <= k) row.blobs.resize(static_cast<size_t>(blob_count_));
  return &row.blobs[k];
}

// Takes over the value built by a stream. It is stored and flagged before the notification, so
// listeners reading the field get the new value, and an error in one of them does not lose it.
void TMemoryDataSet::CommitBlob(TField* field, std::string data) {
  size_t k = static_cast<size_t>(SlotOf(field).blob);
  pending_blobs_[k] = std::move(data);
  pending_set_[k] = true;
  if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->Modified = true;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead) {
    CheckFieldWritable(field);
    // Pending values belong to the record being edited or inserted, so a stream that can write
    // needs one of these states.
    if (State() != dsEdit && State() != dsInsert) DatabaseError(db_messages::kNotEditing, this);
  }
  return std::make_unique<BlobStream>(this, field, mode);
}

void TMemoryDataSet::GetBlobFieldData(TField* field, std::string& data) {
  const std::string* v = BlobValue(field, GetActiveRecordBuffer());
  if (v != nullptr)
    data = *v;
  else
    data.clear();
}

bool TMemoryDataSet::GetFieldData(TField* field, TRecordBuffer record, void* buffer) {
  const Slot& s = SlotOf(field);
  if (s.blob >= 0) {
    const std::string* v = BlobValue(field, record);
    // An empty BLOB counts as null. The value is not copied to the buffer; GetBlobFieldData and
    // the streams deliver it.
    return v != nullptr && !v->empty();
  }
  if (record[s.offset] == 0) return false;
  // A null buffer asks only whether the field has a value.
  if (buffer != nullptr) std::memcpy(buffer, record + s.offset + 1, s.size);
  return true;
}

void TMemoryDataSet::SetFieldData(TField* field, TRecordBuffer record, const void* buffer) {
  const Slot& s = SlotOf(field);
  if (s.blob >= 0) {
    // For a BLOB only clearing is handled here, as a pending empty value; contents arrive through
    // CommitBlob.
    if (buffer == nullptr && record == ActiveBuffer()) {
      pending_blobs_[static_cast<size_t>(s.blob)].clear();
      pending_set_[static_cast<size_t>(s.blob)] = true;
    }
    return;
  }
  if (buffer != nullptr) {
    record[s.offset] = 1;
    std::memcpy(record + s.offset + 1, buffer, s.size);
  } else {
    record[s.offset] = 0;
    // The value bytes are zeroed along with the flag, so a null field keeps no trace of its former
    // value.
    std::memset(record + s.offset + 1, 0, s.size);
  }
}

TRecordBuffer TMemoryDataSet::GetActiveRecordBuffer() {
  // During an edit old values come from the snapshot. A record being inserted has none, hence
  // null. In browse state old and current values are the same.
  if (State() == dsOldValue) {
    if (editing_) return old_buffer_;
    if (inserting_ || IsEmpty()) return nullptr;
    return ActiveBuffer();
  }
  return TDataSet::GetActiveRecordBuffer();
}

// ---- counts and positions ----

int TMemoryDataSet::GetRecordCount() {
  CheckActive();
  int n = 0;
  for (const auto& row : rows_)
    if (RowVisible(*row)) ++n;
  return n;
}

int TMemoryDataSet::GetRecNo() {
  if (!Active()) return 0;
  TRecordBuffer b = GetActiveRecordBuffer();
  // A new record, or one not flagged current, has no number and gives 0.
  if (b == nullptr || GetBookmarkFlag(b) != bfCurrent) return 0;
  long pos = IndexOfId(RecordId(b));
  if (pos < 0) return 0;
  int n = 0;
  // Numbers count visible rows from 1: if rows 0, 2 and 3 are visible, row 2 has number 2. Each
  // call is linear in the rows before it.
  for (long i = 0; i <= pos; ++i)
    if (RowVisible(*rows_[static_cast<size_t>(i)])) ++n;
  return n;
}

// Walks to the value-th visible row. A number below 1 or beyond the visible count leaves the
// cursor alone and fires no scroll events.
void TMemoryDataSet::SetRecNoImpl(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  int n = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!RowVisible(*rows_[i])) continue;
    if (++n == value) {
      DoBeforeScroll();
      cursor_ = static_cast<long>(i);
      Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
      DoAfterScroll();
      return;
    }
  }
}

// ---- search and filters ----

bool TMemoryDataSet::RowMatches(const Row& row, TRecordBuffer buffer,
                                const std::vector<TField*>& fields, const Variant& values,
                                TLocateOptions options) {
  // Every listed field must match. An array supplies one value for each field; a single value goes
  // to the first field. Fields left without a value are compared with an empty Variant, not
  // skipped.
  return WithRow(row, buffer, [&] {
    for (size_t i = 0; i < fields.size(); ++i) {
      Variant key;
      if (values.IsArray())
        key =
            i < static_cast<size_t>(values.ArrayCount()) ? values[static_cast<int>(i)] : Variant();
      else
        key = i == 0 ? values : Variant();
      if (!KeyMatches(fields[i], key, options)) return false;
    }
    return true;
  });
}

long TMemoryDataSet::FindMatch(const std::string& key_fields, const Variant& key_values,
                               TLocateOptions options) {
  std::vector<TField*> fields;
  GetFieldList(fields, key_fields);
  if (fields.empty()) return -1;
  // A buffer of its own, because the visibility test in the loop loads rows into scratch_. It is
  // released also when a handler raises.
  std::unique_ptr<uint8_t[], BufferDeleter> buffer(AllocRecordBuffer(), BufferDeleter{this});
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!RowVisible(*rows_[i])) continue;
    if (RowMatches(*rows_[i], buffer.get(), fields, key_values, options))
      return static_cast<long>(i);
  }
  return -1;
}

bool TMemoryDataSet::Locate(const std::string& key_fields, const Variant& key_values,
                            TLocateOptions options) {
  CheckBrowseMode();
  // Runs before the search, so it is called even when nothing is found; DoAfterScroll follows only
  // a successful move.
  DoBeforeScroll();
  long pos = FindMatch(key_fields, key_values, options);
  if (pos < 0) return false;
  cursor_ = pos;
  Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  DoAfterScroll();
  return true;
}

Variant TMemoryDataSet::Lookup(const std::string& key_fields, const Variant& key_values,
                               const std::string& result_fields) {
  CheckBrowseMode();
  long pos = FindMatch(key_fields, key_values, {});
  if (pos < 0) return Variant::Null();
  std::unique_ptr<uint8_t[], BufferDeleter> buffer(AllocRecordBuffer(), BufferDeleter{this});
  // Reads the result fields from a private copy of the row, so the cursor and the active record do
  // not move and no scroll events are fired.
  return WithRow(*rows_[static_cast<size_t>(pos)], buffer.get(),
                 [&] { return FieldValues(result_fields); });
}

bool TMemoryDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  const long size = static_cast<long>(rows_.size());
  // The loop steps before it tests, so a restart begins just outside the rows: with 3 rows,
  // forward goes from -1 to 0 and backward from 3 to 2. Otherwise the current row itself is passed
  // over.
  long pos = restart ? (go_forward ? -1 : size) : cursor_;
  for (;;) {
    pos += go_forward ? 1 : -1;
    if (pos < 0 || pos >= size) break;
    // The filter handler applies here even while Filtered is off, so matching records can be
    // visited with all rows shown.
    if (RowPasses(*rows_[static_cast<size_t>(pos)], true)) {
      cursor_ = pos;
      Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
      SetFound(true);
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

void TMemoryDataSet::SetFiltered(bool value) {
  if (value == Filtered()) return;
  // A pending edit is settled under the old visibility, before the set of shown rows changes;
  // First then repositions, as the current row may have become hidden.
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  if (Active()) First();
}

void TMemoryDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  // With Filtered off the handler has no effect on the visible rows, so neither the edit nor the
  // position is disturbed.
  if (Active() && Filtered()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (Active() && Filtered()) First();
}

// ---- master and detail ----

void TMemoryDataSet::ApplyMasterRange() {
  range_active_ = false;
  detail_fields_.clear();
  range_values_.clear();
  if (!master_link_.Active() || master_link_.Fields().empty()) return;
  const std::string& names =
      detail_field_names_.empty() ? master_link_.FieldNames() : detail_field_names_;
  GetFieldList(detail_fields_, names);
  const auto& masters = master_link_.Fields();
  // Fields pair up by place; surplus detail fields are dropped, so each remaining one has a master
  // value.
  if (detail_fields_.size() > masters.size()) detail_fields_.resize(masters.size());
  for (size_t i = 0; i < detail_fields_.size(); ++i) range_values_.push_back(masters[i]->Value());
  range_active_ = true;
}

void TMemoryDataSet::MasterChanged() {
  if (!Active()) return;
  // Must precede the new range, so that a pending record is settled while its old master values
  // still apply.
  CheckBrowseMode();
  ApplyMasterRange();
  First();
}

void TMemoryDataSet::MasterDisabled() {
  if (!Active()) return;
  range_active_ = false;
  First();
}

void TMemoryDataSet::DoOnNewRecord() {
  if (range_active_) {
    const auto& masters = master_link_.Fields();
    // Takes the master's live values, so the new record falls within the range. This precedes the
    // inherited step, which can therefore still change them.
    for (size_t i = 0; i < detail_fields_.size() && i < masters.size(); ++i)
      detail_fields_[i]->SetValue(masters[i]->Value());
  }
  TDataSet::DoOnNewRecord();
}

}  // namespace kt7
