// The dataset engine room: the ring of record buffers, navigation, states,
// editing with its events and error handlers, calculated and lookup fields,
// and notification of data sources. It relies on the subclass for every
// cursor operation (see the contract in dataset.h) and on data_source.h for
// the links. It must never leave the ring inconsistent when a subclass or an
// event handler raises: every path that raises restores state and buffers
// the way the matching "finally" of each operation says.
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/format.h"
#include "platform/core/streams.h"
#include "platform/core/string_list.h"
#include "platform/data/data_source.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace {

// Values of these two kinds are kept in the dataset's own calculated area of each buffer.
// fkInternalCalc is left out: it is read and written through the subclass, like data.
bool IsCalcKind(TFieldKind k) {
  return k == TFieldKind::fkCalculated || k == TFieldKind::fkLookup;
}

bool IsStringFamily(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString;
}

bool TypesCompatible(TFieldType field, TFieldType def) {
  if (field == def) return true;
  if (IsStringFamily(field) && IsStringFamily(def)) return true;
  if ((field == ftMemo || field == ftFmtMemo) && (def == ftMemo || def == ftFmtMemo)) return true;
  // One way only: an ftBlob field accepts any blob definition, but a more specific blob field does
  // not accept a plain ftBlob one.
  if (IsBlobFieldType(field) && IsBlobFieldType(def) && field == ftBlob) return true;
  return false;
}

// A name without the blanks and control characters around it.
std::string_view TrimmedName(std::string_view name) {
  // Bytes are compared as unsigned, so bytes above 127, as in UTF-8 names, are not taken for
  // control characters.
  size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ') --end;
  return name.substr(begin, end - begin);
}

// Calls visit(name) for each ';'-separated name, trimmed; empty ones are
// skipped. Views into `names`: a search by field names builds no strings.
template <typename Visit>
void ForEachFieldName(std::string_view names, Visit&& visit) {
  size_t start = 0;
  // For "Id; Name;" the stops are at 2 and 8, giving Id and Name; the last pass starts at 9, the
  // length, finds an empty piece and skips it.
  while (start <= names.size()) {
    size_t p = names.find(';', start);
    if (p == std::string_view::npos) p = names.size();
    const std::string_view name = TrimmedName(names.substr(start, p - start));
    if (!name.empty()) visit(name);
    start = p + 1;
  }
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), field_defs_(this) {}

TDataSet::~TDataSet() {
  Destroying();
  // A subclass closes the cursor in its own destructor; what is left here is
  // to let go of sources and fields without calling into a dead subclass.
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  // No field is left pointing at a dataset that is going away.
  for (TField* f : fields_.list_) f->dataset_ = nullptr;
  fields_.Clear();
  FreeBuffers();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(db_messages::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(db_messages::kDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(db_messages::kDataSetReadOnly, this);
}

// ---- opening and closing ----

void TDataSet::SetActive(bool value) {
  // A request made while the dataset is opening is ignored, so a handler cannot start a second
  // open or close inside the first.
  if (value == Active() || state_ == dsOpening) return;
  if (value) {
    DoBeforeOpen();
    // Written directly, not through SetState, so the sources hear nothing until the rows are in
    // the buffers and dsBrowse is announced.
    state_ = dsOpening;
    try {
      OpenCursorAndFetch();
    } catch (...) {
      state_ = dsInactive;
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    bool destroying = HasState(csDestroying);
    if (!destroying) DoBeforeClose();
    // Announced before the cursor closes, so links go inactive while the fields and buffers they
    // may still look at exist.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::OpenCursorAndFetch() {
  // Noted before InternalOpen can create fields. CloseCursor destroys the dataset's own fields
  // only when there were none at this point, so fields set up beforehand survive a close.
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  // The largest request wins: links wanting 5 and 12 rows give 12 buffers, and a dataset with no
  // links still gets one.
  int wanted = 1;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->links_) wanted = std::max(wanted, l->buffer_count_);
  AllocateBuffers(wanted);
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  // Set again because the first record fetched went through ActivateBuffers, which clears it.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  try {
    // Also reached after a failed open, when the cursor may not be open; the clean-up below is
    // needed either way, and is repeated in the handler for a close that raises.
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    BindFields(false);
    if (default_fields_) DestroyFields();
    FreeBuffers();
    throw;
  }
  BindFields(false);
  if (default_fields_) DestroyFields();
  FreeBuffers();
}

void TDataSet::InitFieldDefs() {
  field_defs_.BeginUpdate();
  try {
    InternalInitFieldDefs();
  } catch (...) {
    field_defs_.EndUpdate();
    throw;
  }
  field_defs_.EndUpdate();
  field_defs_.SetUpdated(true);
}

// ---- buffers ----

TRecordBuffer TDataSet::AllocRecordBuffer() const {
  // Each buffer has room for the subclass's record and the calculated fields, so BindFields must
  // have set calc_fields_size_ before buffers are allocated.
  size_t size = RecordBufferSize() + calc_fields_size_;
  TRecordBuffer b = new uint8_t[size > 0 ? size : 1];
  std::memset(b, 0, size > 0 ? size : 1);
  return b;
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) const {
  delete[] buffer;
  buffer = nullptr;
}

void TDataSet::AllocateBuffers(int count) {
  FreeBuffers();
  // One buffer more than the rows shown: the slot at record_count_ is the spare that a fetch or a
  // new record is written to before it is rotated into place. Slots start null, so FreeBuffers can
  // run even if an allocation fails halfway.
  buffers_.resize(static_cast<size_t>(count) + 1, nullptr);
  for (auto& b : buffers_) b = AllocRecordBuffer();
  temp_buffer_ = AllocRecordBuffer();
  buffer_count_ = count;
}

void TDataSet::FreeBuffers() {
  for (auto& b : buffers_) delete[] b;
  buffers_.clear();
  delete[] temp_buffer_;
  temp_buffer_ = nullptr;
  calc_buffer_ = nullptr;
  buffer_count_ = 0;
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

void TDataSet::SetActiveBufferIndex(int index) {
  // Only the index changes. current_record_ stays, so the cursor does not move until
  // SetCurrentRecord is next called; an index outside the filled rows is ignored.
  if (index >= 0 && index < record_count_) active_record_ = index;
}

void TDataSet::ReallocateBuffers() {
  AllocateBuffers(buffer_count_ > 0 ? buffer_count_ : 1);
  ClearBuffers();
}

void TDataSet::UpdateBufferCount() {
  int wanted = 1;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->links_) wanted = std::max(wanted, l->buffer_count_);
  // Restricted to browsing because new buffers would discard the record being edited.
  if (state_ == dsBrowse && wanted != buffer_count_) SetBufferCount(wanted);
  // In other states the new count applies at the next open.
}

void TDataSet::SetBufferCount(int value) {
  // The cursor must be on the active row before the old buffers go, since Resync reads the rows
  // again from where it stands.
  UpdateCursorPos();
  bool had_records = record_count_ > 0;
  int active = active_record_;
  AllocateBuffers(value);
  if (!had_records) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  // AllocateBuffers has reset the index, so the saved one is put back; Resync uses it as the
  // number of rows to fetch above. Shrinking to 5 buffers with row 7 active gives 4.
  active_record_ = std::min(active, value - 1);
  record_count_ = 0;
  Resync({});
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  // Both ends are true at once for an empty dataset; ActivateBuffers clears both when the first
  // record arrives.
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  // Rotates the pointers without copying any record. Moving 0 to 3 in a b c d gives b c d a, and
  // moving 3 to 0 gives d a b c.
  TRecordBuffer b = buffers_[static_cast<size_t>(cur_index)];
  buffers_.erase(buffers_.begin() + cur_index);
  buffers_.insert(buffers_.begin() + new_index, b);
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  // Places the subclass's cursor where this buffer belongs. A row begun in an empty dataset is
  // flagged bfBOF and an appended one bfEOF; having no record of their own, they send the cursor
  // to an end.
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Brackets a series of fetches with BeginFetchRun and EndFetchRun. Runs nest, and only the
// outermost makes the two calls, so First can hold a run while GetNextRecords opens its own.
class TDataSet::FetchRun {
 public:
  FetchRun(TDataSet& dataset, int rows) : dataset_(dataset) {
    if (dataset_.fetch_runs_++ == 0) {
      try {
        dataset_.BeginFetchRun(rows);
      } catch (...) {
        // The destructor does not run for an object whose constructor raised, so the count is
        // taken back here.
        --dataset_.fetch_runs_;
        throw;
      }
    }
  }
  ~FetchRun() {
    if (--dataset_.fetch_runs_ == 0) dataset_.EndFetchRun();
  }
  FetchRun(const FetchRun&) = delete;
  FetchRun& operator=(const FetchRun&) = delete;

 private:
  TDataSet& dataset_;
};

bool TDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  if (GetRecord(buffer, mode, do_check) != TGetResult::grOK) return false;
  // Done for each record as it arrives, so a buffer that enters the ring already has its
  // calculated and lookup values.
  GetCalcFields(buffer);
  return true;
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    if (state_ == dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  // Reads into the spare slot, so a failed fetch leaves the visible rows untouched.
  bool ok = FetchRecord(buffers_[static_cast<size_t>(record_count_)], mode, true);
  if (ok) {
    // Three cases: the first record starts the ring, a ring with room grows, and a full one drops
    // its top row. With 3 rows, a b c plus spare d becomes b c d a. active_record_ is not changed,
    // so in a full ring it now names the following row; MoveBy relies on that.
    if (record_count_ == 0)
      ActivateBuffers();
    else if (record_count_ < buffer_count_)
      ++record_count_;
    else
      MoveBuffer(0, record_count_);
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  bool ok = FetchRecord(buffers_[static_cast<size_t>(record_count_)], TGetMode::gmPrior, true);
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      // The fetched spare goes to the front and pushes the others down. While the ring grows,
      // active_record_ goes up with them and keeps naming the same row; in a full ring the last
      // row becomes the spare and the index names the row before.
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  // Buffers already full (a single-buffer dataset after its one fetch): no
  // run to bracket, since nothing is fetched.
  if (record_count_ >= buffer_count_) return 0;
  FetchRun run(*this, buffer_count_);
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  if (record_count_ >= buffer_count_) return 0;
  FetchRun run(*this, buffer_count_);
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  // An exact resync raises when the record cannot be read. Otherwise the nearest one will do: the
  // current, the next, then the prior, and only when none can be read is the dataset shown as
  // empty.
  if (mode.Contains(TResyncModeFlag::rmExact)) {
    CursorPosChanged();
    if (!FetchRecord(spare, TGetMode::gmCurrent, true))
      DatabaseError(db_messages::kRecordNotFound, this);
  } else if (!FetchRecord(spare, TGetMode::gmCurrent, false) &&
             !FetchRecord(spare, TGetMode::gmNext, false) &&
             !FetchRecord(spare, TGetMode::gmPrior, false)) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: 4 of 10 buffers when centred, otherwise as many as
  // before, so the row keeps its place in a grid.
  int count = mode.Contains(TResyncModeFlag::rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  // Must come before ActivateBuffers, which sets record_count_ to 1 and so would lose the place of
  // the spare.
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  // The record found fills the only buffer of a single-buffer dataset (the
  // posting routines' tables): its neighbours are not fetched, so no run.
  if (count > 0 || record_count_ < buffer_count_) {
    try {
      FetchRun run(*this, buffer_count_);
      while (count > 0 && GetPriorRecord()) --count;
      // Fills the rows below, then the space left from above. With 10 buffers, 6 rows above and
      // only 2 below, 9 are filled; one more prior row makes 10 and moves the active index to 7.
      GetNextRecords();
      GetPriorRecords();
    } catch (...) {
      DataEvent(TDataEvent::deDataSetChange, 0);
      throw;
    }
  }
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// ---- navigation ----

void TDataSet::First() {
  // Settles a pending edit while its buffer still exists; ClearBuffers below gives up all the
  // rows.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    FetchRun run(*this, buffer_count_);
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  // Fetching the first record cleared the flag, so it is set after the fetch; Last does the same
  // with eof_.
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    FetchRun run(*this, buffer_count_);
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  // At the end already reached in that direction nothing is fetched, no scroll event is sent and
  // the result is 0.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    // Counts how far the rows shifted in a full ring. With 3 buffers and row 2 active, MoveBy(2)
    // fetches twice, leaves active_record_ at 2 and ends with scroll -2, which links add to the
    // first row of their window.
    int scroll = 0;
    try {
      FetchRun run(*this, std::abs(distance));
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else {
          // Read before the fetch, because GetNextRecord raises record_count_ and a ring that has
          // just filled would look full beforehand.
          bool full = record_count_ >= buffer_count_;
          if (!GetNextRecord()) {
            // Reaching the last row does not set this; only a failed step past it does. The result
            // then counts just the steps made.
            eof_ = true;
            break;
          }
          if (full)
            --scroll;
          else
            ++active_record_;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else {
          // In a ring with room, GetPriorRecord has moved the index up to keep the old row, so the
          // decrement below lands on the new one.
          bool full = record_count_ >= buffer_count_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          if (full)
            ++scroll;
          else
            --active_record_;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      // The ring may already have shifted when a fetch raises, so the links are told how far
      // before the error goes on.
      DataEvent(TDataEvent::deDataSetScroll, scroll);
      throw;
    }
    DataEvent(TDataEvent::deDataSetScroll, scroll);
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // The refresh starts from the active row, which can differ from where the last fetch left the
  // cursor.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

// ---- states ----

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Each change of state starts with nothing modified; values count only when written afterwards.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState saved = state_;
  // Bypasses SetState and raises disable_count_, so the sources do not hear of a state used only
  // for a calculation or a read. Each call needs its RestoreState, also when something raises.
  state_ = value;
  ++disable_count_;
  return saved;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --disable_count_;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Sent before the dataset settles its own edit, so a linked detail can finish its edit while the
  // master's record is still there.
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Lets controls write their pending values, which may set modified_; testing it earlier
      // would cancel an edit whose only change is still in a control.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
    DatabaseError(db_messages::kNotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord, 0);
}

// ---- editing ----

void TDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, RecordBufferSize());
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  // InternalInitRecord as written here clears only the record part, so the calculated area of a
  // reused buffer has to be cleared separately.
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // Runs in dsInsert so that the handler can write fields. If it raises, the insert is undone
    // and the rows are read again.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Defaults set by the handler do not count as changes, so leaving an untouched new record
  // cancels it instead of posting it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the spare is rotated in, since the active buffer is then the blank one. The new
  // row keeps this bookmark to mark where it was begun.
  TBookmark old_current = Bookmark();
  // With a b c, row 1 active and spare d, the ring becomes a d b c: the new row is active and the
  // old one follows it. In a full ring the last row becomes the spare.
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, old_current);
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // Sends the cursor to the end when GetPriorRecords asks for the rows above. With 4 buffers up to
  // three rows are fetched, and each pushes the new row down, to index 3 at most.
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (record_count_ == 0) {
    // The platform rule: editing an empty dataset starts a new record.
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // The state is still dsBrowse here, so an edit that fails leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // InternalEdit may have read the record again, so the calculated values are brought in line
  // before the links are told.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  // An info of 0 reaches the links as a null field, meaning the whole record.
  DataEvent(TDataEvent::deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::PostKeyBuffer(bool /*commit*/) {
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  SetState(dsBrowse);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::Post() {
  // Raises unless a record or key is being edited, and has the controls write their values before
  // the checks below look at them.
  UpdateRecord();
  if (state_ == dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        // Checked inside the operation, so a missing value is handled with OnPostError like a
        // failure of the store itself.
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError, state_ != dsInsert || PostNeedsInsertPlace());
  SetState(dsBrowse);
  // Not exact: the posted record may no longer be readable at its old place, and then a neighbour
  // is taken.
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered now because SetState below changes state_. Only giving up a new row moves to
  // another record, so only then do the scroll events fire.
  bool scroll_events = state_ == dsInsert;
  if (scroll_events) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (scroll_events) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A new row has no stored record to delete, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(db_messages::kDataSetEmpty, this);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  // The row after the deleted one becomes current, or the one before it at the end; with neither
  // left, the buffers are cleared.
  Resync({});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
    DatabaseError(db_messages::kNotEditing, this);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  InternalInitRecord(ActiveBuffer());
  // While a key is edited the buffer holds search values rather than a record, so nothing is
  // calculated from it.
  if (state_ != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange, 0);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecord(values, true);
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecord(values, false);
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  // An insert goes in at the active row, so the cursor must be there; an append does not depend on
  // it.
  if (!append) UpdateCursorPos();
  DisableControls();
  try {
    // The spare becomes the active buffer but record_count_ stays as it is, so on failure the
    // opposite move restores the ring exactly, and on success Resync rebuilds it.
    MoveBuffer(record_count_, active_record_);
    try {
      TRecordBuffer buffer = ActiveBuffer();
      InitRecord(buffer);
      // Set directly because the controls are disabled and the row is not shown; the dataset is
      // browsing again before they are enabled.
      state_ = dsInsert;
      try {
        DoOnNewRecord();
        Fire(AfterInsert);
        // Values go to the fields in list order. Values beyond the last field are ignored, and
        // fields beyond the last value keep what OnNewRecord gave them.
        size_t n = std::min(values.size(), fields_.list_.size());
        for (size_t i = 0; i < n; ++i) fields_.list_[i]->AssignValue(values[i]);
        Fire(BeforePost);
        CheckRequiredFields();
        InternalAddRecord(buffer, append);
      } catch (...) {
        InternalCancel();
        state_ = dsBrowse;
        modified_ = false;
        throw;
      }
      state_ = dsBrowse;
      modified_ = false;
    } catch (...) {
      MoveBuffer(active_record_, record_count_);
      throw;
    }
    Resync({});
    Fire(AfterPost);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_.list_) {
    // A read-only field is exempt, since the user could not fill it in.
    if (f->Required && !f->ReadOnly && f->FieldKind() == TFieldKind::fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(db_messages::kFieldRequired, {f->DisplayName()});
    }
  }
}

// ---- bookmarks ----

TBookmark TDataSet::Bookmark() {
  // A new row is not flagged bfCurrent and so yields an empty bookmark, which GotoBookmark
  // ignores.
  if ((state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
    return GetBookmarkData(ActiveBuffer());
  return TBookmark();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // The bookmarked record itself must be readable, otherwise this raises; it is placed near the
  // middle of the rows.
  Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before any other, and two empty ones are equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- search and filters (defaults) ----

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Variant::Null();
}

bool TDataSet::FindRecord(bool, bool) {
  found_ = false;
  return false;
}

void TDataSet::SetFilterText(const std::string& value) {
  // This and the setters below only store the setting; no rows are read again here.
  filter_text_ = value;
}
void TDataSet::SetFiltered(bool value) {
  filtered_ = value;
}
void TDataSet::SetFilterOptions(TFilterOptions value) {
  filter_options_ = value;
}
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  on_filter_record_ = std::move(handler);
}

// ---- fields ----

void TDataSet::AddField(TField* field) {
  fields_.Add(field);
  if (!HasState(csDestroying)) DataEvent(TDataEvent::deFieldListChange, 0);
}

void TDataSet::RemoveField(TField* field) {
  fields_.Remove(field);
  if (!HasState(csDestroying)) DataEvent(TDataEvent::deFieldListChange, 0);
}

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TFieldDef* def = field_defs_.Items(i);
    if (def->DataType() == ftUnknown || def->Attributes().Contains(TFieldAttribute::faHiddenCol))
      continue;
    if (!HasFieldClass(def->DataType())) continue;
    def->CreateField(this, this);
  }
}

void TDataSet::DestroyFields() {
  // Collected first because removing a field alters the list being walked. Fields with another
  // owner are left alone.
  std::vector<TField*> owned;
  for (TField* f : fields_.list_)
    if (f->Owner() == this) owned.push_back(f);
  for (TField* f : owned) delete f;
}

void TDataSet::BindFields(bool binding) {
  // Offsets are laid out afresh on each binding, with one flag byte before each value. Calculated
  // fields of 4 and 8 bytes get offsets 0 and 5 and take 14 bytes in all.
  calc_fields_size_ = 0;
  for (TField* f : fields_.list_) {
    f->direct_offset_ = 0;
    f->direct_size_ = 0;
    // Direct access ends with each binding or unbinding and has to be granted again through
    // SetDirectFieldAccess.
    f->direct_store_ = TDirectStore::dstNone;
    if (!binding) {
      if (IsCalcKind(f->FieldKind())) f->offset_ = 0;
      f->field_no_ = 0;
      continue;
    }
    if (IsCalcKind(f->FieldKind())) {
      f->field_no_ = -1;
      f->offset_ = static_cast<int>(calc_fields_size_);
      calc_fields_size_ += static_cast<size_t>(f->DataSize()) + 1;
      if (f->Lookup()) {
        if (f->LookupDataSet == nullptr || f->KeyFields.empty() || f->LookupKeyFields.empty() ||
            f->LookupResultField.empty())
          DatabaseErrorFmt(db_messages::kLookupInfoError, {f->DisplayName()}, this);
        if (f->LookupDataSet == this) DatabaseError(db_messages::kCircularDataLink, this);
        std::vector<TField*> keys;
        // The list is not kept; resolving the names here brings out a bad key field at open rather
        // than at the first lookup.
        GetFieldList(keys, f->KeyFields);
      }
      continue;
    }
    if (f->FieldKind() == TFieldKind::fkInternalCalc) {
      f->field_no_ = -1;
      continue;
    }
    TFieldDef* def = field_defs_.Find(f->FieldName());
    if (!TypesCompatible(f->DataType(), def->DataType()))
      DatabaseErrorFmt(
          db_messages::kFieldTypeMismatch,
          {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())}, this);
    // The record holds the definition's size; a field reading more would
    // run past its slot.
    if (def->Size() > 0 && f->DataType() != ftBCD) f->size_ = def->Size();
    f->field_no_ = def->FieldNo();
  }
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& names) const {
  ForEachFieldName(names, [&](std::string_view name) { list.push_back(FieldByName(name)); });
}

void TDataSet::GetFieldNames(TStrings& list) const {
  list.BeginUpdate();
  list.Clear();
  if (fields_.Count() > 0) {
    for (TField* f : fields_.list_) list.Add(f->FieldName());
  } else {
    for (int i = 0; i < field_defs_.Count(); ++i) list.Add(field_defs_.Items(i)->Name());
  }
  list.EndUpdate();
}

Variant TDataSet::FieldValues(const std::string& names) const {
  // A single name gives the plain value; a list such as "Id;Name" gives an array in the order of
  // the names.
  if (names.find(';') == std::string::npos) return FieldByName(TrimmedName(names))->Value();
  std::vector<TField*> list;
  GetFieldList(list, names);
  std::vector<Variant> values;
  values.reserve(list.size());
  for (TField* f : list) values.push_back(f->Value());
  return Variant::ArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const Variant& values) {
  if (names.find(';') == std::string::npos) {
    FieldByName(TrimmedName(names))->SetValue(values);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, names);
  // An array is spread over the fields in order. A single value goes to the first field, and the
  // others get an empty Variant.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetValue(values.IsArray() ? values[static_cast<int>(i)]
                                       : (i == 0 ? values : Variant()));
}

// ---- calculated fields ----

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ > 0) std::memset(CalcArea(buffer), 0, calc_fields_size_);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ > 0) CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Saved because calculating can nest: a field change or a lookup during one calculation may
  // start another on a different buffer.
  TRecordBuffer saved_buffer = calc_buffer_;
  calc_buffer_ = buffer;
  if (state_ != dsInternalCalc) {
    // In dsCalcFields field reads and writes go to calc_buffer_, CheckFieldWritable lets
    // calculated fields be written, and the sources hear nothing.
    TDataSetState saved = SetTempState(dsCalcFields);
    try {
      // Clears the flag bytes as well, so a field the handler does not set is null and does not
      // keep the value of the record last in this buffer. Lookups follow, so OnCalcFields can
      // already use them.
      ClearCalcFields(buffer);
      for (TField* f : fields_.list_)
        if (f->Lookup()) f->CalcLookupValue();
      DoOnCalcFields();
    } catch (...) {
      RestoreState(saved);
      calc_buffer_ = saved_buffer;
      throw;
    }
    RestoreState(saved);
  }
  calc_buffer_ = saved_buffer;
}

// ---- field data ----

TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (state_) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return calc_buffer_;
    case dsFilter:
      return filter_buffer_;
    // Null makes ReadFieldData report a null field and WriteFieldData raise.
    default:
      return nullptr;
  }
}

void TDataSet::CheckFieldWritable(TField* field) {
  if (IsCalcKind(field->FieldKind())) {
    // Calculated fields can be written only while calculating or filtering; in edit state they
    // follow from the data fields.
    if (state_ != dsCalcFields && state_ != dsInternalCalc && state_ != dsFilter)
      DatabaseError(db_messages::kNotEditing, this);
    return;
  }
  switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(db_messages::kNotEditing, this);
  }
  // Search keys and filter values are not record data, so they may be given for a read-only field
  // too.
  if (field->ReadOnly && state_ != dsSetKey && state_ != dsFilter)
    DatabaseErrorFmt(db_messages::kFieldReadOnly, {field->DisplayName()});
}

bool TDataSet::ReadFieldData(TField* field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (IsCalcKind(field->FieldKind())) {
    const uint8_t* p = CalcArea(record) + field->offset_;
    // The first byte says whether a value is present. A null buffer asks only that question and
    // copies nothing.
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  return GetFieldData(field, record, buffer);
}

void TDataSet::SetDirectFieldAccess(TField* field, int offset, int size, TDirectStore store) {
  if (field->FieldKind() != TFieldKind::fkData || field->FieldNo() <= 0 || offset < 0 ||
      size <= 0 || size > field->DataSize()) {
    // Not a slot a bound data field can read whole: the general path stays.
    field->direct_offset_ = 0;
    field->direct_size_ = 0;
    field->direct_store_ = TDirectStore::dstNone;
    return;
  }
  field->direct_offset_ = offset;
  field->direct_size_ = size;
  field->direct_store_ = store;
}

bool TDataSet::StoreFieldDirect(TField* field, const void* buffer) {
  // What CheckFieldWritable, the subclass's store and the general path's
  // notification come to for a plain data field while editing, or for an
  // index field while a key is edited.
  if ((state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) ||
      field->direct_store_ == TDirectStore::dstNone || field->ReadOnly || field->OnValidate ||
      field->OnChange || calc_fields_size_ != 0)
    return false;
  uint8_t* record;
  if (state_ != dsSetKey) {
    record = buffers_[static_cast<size_t>(active_record_)];
  } else {
    record = DirectKeyRecord();
    if (record == nullptr || !GetIsIndexField(field)) return false;
  }
  uint8_t* slot = record + field->direct_offset_;
  uint8_t* area = slot + 1;
  const auto size = static_cast<size_t>(field->direct_size_);
  if (buffer == nullptr) {
    // The bytes are cleared along with the flag, so a null leaves nothing of the old value in the
    // record.
    std::memset(area, 0, size);
    slot[0] = 0;
  } else {
    switch (field->direct_store_) {
      case TDirectStore::dstCopy:
        if (size == 8)
          std::memcpy(area, buffer, 8);
        else if (size == 4)
          std::memcpy(area, buffer, 4);
        else
          std::memcpy(area, buffer, size);
        slot[0] = 1;
        break;
      case TDirectStore::dstFlag: {
        int16_t flag;
        std::memcpy(&flag, buffer, 2);
        // Little-endian 1 or 0, whatever the caller's nonzero value.
        area[0] = flag != 0 ? 1 : 0;
        area[1] = 0;
        slot[0] = 1;
        break;
      }
      case TDirectStore::dstText:
      case TDirectStore::dstFixedText: {
        std::memset(area, 0, size);
        const auto* text = static_cast<const char*>(buffer);
        // One byte is kept for the closing zero: a slot of 10 takes at most 9 characters, and
        // longer text is cut.
        size_t n = strnlen(text, size - 1);
        std::memcpy(area, text, n);
        // Only dstText drops trailing blanks: "ab" with two blanks shrinks from 4 to 2 characters,
        // and a text of blanks alone reaches 0 and is stored as null. dstFixedText keeps its
        // blanks.
        if (field->direct_store_ == TDirectStore::dstText)
          while (n > 0 && area[n - 1] == ' ') area[--n] = 0;
        slot[0] = n > 0 ? 1 : 0;
        break;
      }
      case TDirectStore::dstNone:
        return false;
    }
  }
  // The steps of DataEvent that are left once handlers and calculated fields are ruled out above;
  // the state is known to be one in which sources are told.
  modified_ = true;
  const auto info = reinterpret_cast<intptr_t>(field);
  DataEventHook(TDataEvent::deFieldChange, info);
  if (disable_count_ == 0)
    data_sources_.ForEach(
        [info](TDataSource* s) { s->DataEvent(TDataEvent::deFieldChange, info); });
  return true;
}

void TDataSet::WriteFieldData(TField* field, const void* buffer) {
  CheckFieldWritable(field);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(db_messages::kNotEditing, this);
  // A data field written while editing, with no validation, change handler
  // or calculated field to run: the store and the notification's remaining
  // steps (modified, the subclass hook, the sources), in the order the
  // general path below takes them. Posting writes every field this way.
  if ((state_ == dsEdit || state_ == dsInsert) && field->FieldKind() == TFieldKind::fkData &&
      !field->OnValidate && !field->OnChange && calc_fields_size_ == 0) {
    SetFieldData(field, record, buffer);
    // The store may run other fields' handlers: what they changed sends
    // this notification the general way.
    if ((state_ == dsEdit || state_ == dsInsert) && !field->OnChange && calc_fields_size_ == 0) {
      modified_ = true;
      const auto info = reinterpret_cast<intptr_t>(field);
      DataEventHook(TDataEvent::deFieldChange, info);
      if (disable_count_ == 0) {
        data_sources_.ForEach(
            [info](TDataSource* s) { s->DataEvent(TDataEvent::deFieldChange, info); });
      }
    } else if (state_ != dsCalcFields && state_ != dsInternalCalc && state_ != dsFilter &&
               state_ != dsNewValue) {
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
    }
    return;
  }
  if (IsCalcKind(field->FieldKind())) {
    uint8_t* p = CalcArea(record) + field->offset_;
    size_t n = static_cast<size_t>(field->DataSize());
    if (buffer != nullptr) {
      p[0] = 1;
      std::memcpy(p + 1, buffer, n);
    } else {
      p[0] = 0;
      std::memset(p + 1, 0, n);
    }
  } else {
    // Runs before the store, so a value the validation refuses does not reach the record.
    if (state_ == dsEdit || state_ == dsInsert || state_ == dsNewValue) field->Validate(buffer);
    SetFieldData(field, record, buffer);
  }
  // Writes made while calculating or filtering are not edits, so they neither set modified_ nor
  // reach the sources.
  if (state_ != dsCalcFields && state_ != dsInternalCalc && state_ != dsFilter &&
      state_ != dsNewValue)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // The state decides which buffer the value is read from, so switching it briefly gives that
  // state's view of the field without an event.
  TDataSetState saved = SetTempState(state);
  Variant v;
  try {
    v = field->Value();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return v;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* /*field*/, TBlobStreamMode /*mode*/) {
  DatabaseError(db_messages::kNotSupported, this);
}

void TDataSet::GetBlobFieldData(TField* field, std::string& data) {
  std::unique_ptr<TStream> s = CreateBlobStream(field, bmRead);
  int64_t size = s->Size();
  // Sized before the read so that the stream fills the string in place; an empty blob gives an
  // empty string.
  data.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
  s->SetPosition(0);
  if (size > 0) s->ReadBuffer(data.data(), size);
}

// ---- notifications ----

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    // Calculated and lookup fields do not mark the record as modified, as they are not stored with
    // it.
    if (field->FieldKind() == TFieldKind::fkData ||
        field->FieldKind() == TFieldKind::fkInternalCalc)
      modified_ = true;
    if (state_ != dsSetKey) {
      // Done before Change, so the field's own change handler already sees calculated values that
      // match the new data.
      if (calc_fields_size_ > 0 && AutoCalcFields && field->FieldKind() == TFieldKind::fkData)
        CalculateFields(ActiveBuffer());
      field->Change();
    }
  }
  // The subclass hook runs even while controls are disabled; only the sources are held back below.
  DataEventHook(event, info);
  if (disable_count_ == 0 && state_ != dsBlockRead) {
    data_sources_.ForEach([event, info](TDataSource* s) { s->DataEvent(event, info); });
  } else if ((event == TDataEvent::deUpdateState && state_ == dsInactive) ||
             event == TDataEvent::deLayoutChange) {
    // A close or a layout change that sources did not hear of is remembered, so EnableControls
    // sends a layout change instead of a plain data change.
    enable_event_ = TDataEvent::deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state; nested calls just count, and each needs its own
  // EnableControls.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = TDataEvent::deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0) {
    // Disabled while browsing, then closed and opened again, the state matches and no state event
    // is sent; the close has left deLayoutChange in enable_event_, so the links still learn that
    // the fields may differ.
    if (disable_state_ != state_) DataEvent(TDataEvent::deUpdateState, 0);
    if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_, 0);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  int guard = 0;
  // Follows master sources upward from the given one. The limit ends the walk in a loop that does
  // not contain this dataset.
  while (source != nullptr && guard++ < 1000) {
    TDataSet* ds = source->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.Add(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.Remove(source);
  // Skipped during destruction, when reallocating the buffers would be wasted and would read
  // through a cursor that is gone.
  if (!HasState(csDestroying)) UpdateBufferCount();
}

}  // namespace kt7
