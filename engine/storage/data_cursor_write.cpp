// Writing records through a cursor: defaults, required and minimum/maximum
// checks, append, modify, delete and cancel, with every index, the BLOB data
// and the full-text words kept in step with the record, the trigger and
// error hooks around each write, and the two lock protocols.
//
// A write runs as one step sequence under the table write lock (inside a
// transaction the transaction lock stands in) and a record lock:
//
//   append   lock the likely slot; new image: autoincrement values,
//            constraints, record ID, hash; unique keys looked up; slot taken;
//            header counters; keys inserted; words; BLOBs; flush
//   modify   optimistic: the before-image's hash must still be the current
//            record's (8708), the record locked for the write; a BLOB the
//            caller changed must be unchanged in the file (8708), one it left
//            alone keeps the file's reference; new image;
//            unique keys that change looked up; slot rewritten; changed keys
//            replaced; words; BLOBs; flush
//   delete   the caller's version must still be current (8708); keys
//            deleted; count; words; BLOB chains; slot freed; flush
//
// Once the slot is touched, a failure undoes the steps done (keys, words,
// slot, header counters) before it leaves, so that a failed write leaves the
// table as it was. A BLOB value is written to new blocks and the chain it
// replaces is freed only after the record is written (data_table.h), so an
// undone write keeps the old value; its new chain stays unused.
//
// Relies on: the cursor's reading and positioning, the table's write lock
// and record locks, the index walker for keys, data_cursor_blobs.cpp for
// BLOBs and words, canonical texts for defaults and bounds.
// Must never: leave a record with only some of its keys, or write into a
// slot that is on the free chain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/table_blob_store.h"
#include "engine/support/canonical_text.h"
#include "engine/support/engine_error.h"
#include "engine/support/number_helpers.h"
#include "engine/support/os_layer.h"
#include "engine/support/record_buffer.h"
#include "platform/core/bcd.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Trigger kinds.
constexpr uint8_t kBeforeInsert = 0;
constexpr uint8_t kAfterInsert = 1;
constexpr uint8_t kBeforeUpdate = 2;
constexpr uint8_t kAfterUpdate = 3;
constexpr uint8_t kBeforeDelete = 4;
constexpr uint8_t kAfterDelete = 5;
// Error hook kinds.
constexpr uint8_t kInsertError = 0;
constexpr uint8_t kUpdateError = 1;
constexpr uint8_t kDeleteError = 3;

// Where an append's duplicate-check keys stop depending on the slot: past the
// record's status (byte 0) and number (1-4), which the slot sets.
constexpr size_t kKeptKeysFrom = 5;

constexpr int kMinimumBound = 1;
constexpr int kMaximumBound = 2;
// A slot fetch that meets a changed table starts again; a table that changes
// on every try is damaged.
constexpr int kStaleRetries = 8;

bool SameHash(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(GetRecordHash(a), GetRecordHash(b), kRecordHashSize) == 0;
}

// A BLOB field's stored reference: first block and identifier (after the
// null flag).
struct TBlobRef {
  uint32_t first = 0;
  uint32_t id = 0;
  bool operator==(const TBlobRef&) const = default;
};

TBlobRef BlobRefOf(const TFieldDescriptor& desc, const uint8_t* record) {
  const uint8_t* at = record + desc.Offset + 1;
  return {ReadLE<uint32_t>(at), ReadLE<uint32_t>(at + 4)};
}

// Whether a flush of the table found no room on the disk since the last
// ask; such a flush wrote nothing.
bool TakeRoomRefused(TDataTable& table) {
  bool refused = table.DataFile().TakeRoomRefused();
  refused = table.IndexFile().TakeRoomRefused() || refused;
  refused = TCommitJournal::TakeRoomRefused() || refused;
  return table.BlobFile().TakeRoomRefused() || refused;
}

// A write the disk had no room for wrote nothing of itself: the caches go
// with whatever its undo left in them, and the table is again what its files
// hold, as before the write. An exclusive table keeps its caches (they hold
// earlier writes not yet on disk), as does a transaction (its rollback drops
// them).
void DropRefusedWrite(TDataTable& table) {
  if (!TakeRoomRefused(table) || table.Exclusive || table.InTransaction()) return;
  // The frees the undo deferred name chains that are gone with the caches;
  // run later, they would free the blocks (and identifiers) the next write
  // takes again.
  table.DropDeferredBlobFrees(0);
  try {
    table.DropBuffers(false, true, true);
  } catch (...) {
  }
}

// A chain a modify wrote, and the reference it replaced.
struct TWrittenChain {
  TBlobRef written;
  TBlobRef replaced;
};

// The data header counters a write moves, kept so that a failed write can
// put them back.
struct TCounterSnapshot {
  int32_t free_head;  // the raw head: 0 = chain empty
  int32_t next_record;
  int32_t record_count;
  uint32_t last_record_id;
  uint32_t last_auto_inc;

  explicit TCounterSnapshot(const TDataFileHeader& h)
      : free_head(h.FreeRecordHead),
        next_record(h.NextRecordNumber),
        record_count(h.RecordCount),
        last_record_id(h.LastRecordID),
        last_auto_inc(h.LastAutoInc) {}

  // with_chain false leaves the free chain and the file end as they are now.
  void Restore(TDataFileHeader& h, bool with_chain) const {
    if (with_chain) {
      h.SetFreeRecordHead(free_head);
      h.SetNextRecordNumber(next_record);
    }
    h.SetRecordCount(record_count);
    h.SetLastRecordID(last_record_id);
    h.SetLastAutoInc(last_auto_inc);
  }
};

// Stored date, time and timestamp values as date-times.
TDateTime StoredDateToDateTime(int32_t day) {
  return TimeStampToDateTime(TTimeStamp{0, day});
}

TDateTime StoredTimeToDateTime(int32_t msecs) {
  return static_cast<double>(msecs) / kMSecsPerDay;
}

TDateTime StoredTimestampToDateTime(double msecs) {
  const double days = std::floor(msecs / kMSecsPerDay);
  TTimeStamp stamp;
  stamp.Date = static_cast<int>(days);
  stamp.Time = static_cast<int>(msecs - days * kMSecsPerDay);
  return TimeStampToDateTime(stamp);
}

double DateTimeToStoredTimestamp(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

template <typename T>
T ReadValue(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// -1, 0, 1.
template <typename T>
int CompareValues(T a, T b) {
  return (a > b) - (a < b);
}

}  // namespace

// ---- Defaults ------------------------------------------------------------------------------------

void TDataCursor::InitNewRecord(uint8_t* buffer) {
  ClearRecordBuffer(buffer);
  if (!open_ || !has_defaults_) return;
  for (const TFieldDescriptor& d : table_->DataFile().Image().Fields()) {
    if (d.DefaultValue.Length == 0 || d.DataType == kFieldBlob || d.Computed != 0) continue;
    const std::string text(d.DefaultValue.View());
    const int field = d.FieldNumber;
    switch (d.DataType) {
      case kFieldString: {
        const std::string value = SameText(text, "CURRENT_GUID") ? NewGuidText() : text;
        PutTableField(field, buffer, false, value.c_str());
        break;
      }
      case kFieldDate: {
        const TDateTime date =
            SameText(text, "CURRENT_DATE") ? ClockToday() : CanonicalTextToDate(text);
        const int32_t day = DateTimeToTimeStamp(date).Date;
        PutTableField(field, buffer, false, &day);
        break;
      }
      case kFieldBoolean: {
        const int16_t flag = CanonicalTextToBoolean(text) != 0 ? 1 : 0;
        PutTableField(field, buffer, false, &flag);
        break;
      }
      case kFieldSmallInt: {
        const auto value = static_cast<int16_t>(StrToInt(text));
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldInteger: {
        const int32_t value = StrToInt(text);
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldWord: {
        const auto value = static_cast<uint16_t>(StrToInt(text));
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldLargeInt: {
        const int64_t value = StrToInt64(text);
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldFloat: {
        const double value = CanonicalTextToFloat(text);
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldBcd: {
        const Currency amount = RoundCurrencyDecimals(d.Scale, CanonicalTextToCurrency(text));
        TBcd value;
        CurrencyToBCDValue(d.Scale, value, amount);
        PutTableField(field, buffer, false, &value);
        break;
      }
      case kFieldTime: {
        const TDateTime time =
            SameText(text, "CURRENT_TIME") ? ClockNow() : CanonicalTextToTime(text);
        const int32_t msecs = DateTimeToTimeStamp(time).Time;
        PutTableField(field, buffer, false, &msecs);
        break;
      }
      case kFieldTimestamp: {
        TDateTime moment;
        if (SameText(text, "CURRENT_TIMESTAMP")) {
          moment = ClockNow();
        } else if (SameText(text, "CURRENT_DATE")) {
          moment = ClockToday();
        } else if (SameText(text, "CURRENT_TIME")) {
          // The time of day on the date-time scale's day 0.
          const TDateTime now = ClockNow();
          moment = now - std::floor(now);
        } else {
          moment = CanonicalTextToDateTime(text);
        }
        const double value = DateTimeToStoredTimestamp(moment);
        PutTableField(field, buffer, false, &value);
        break;
      }
      default:
        // Bytes and the like have no text form to convert a default from.
        break;
    }
  }
}

// ---- Constraints ---------------------------------------------------------------------------------

void TDataCursor::CheckRecordConstraints(const uint8_t* buffer) {
  for (const TFieldDescriptor& d : fields_) {
    if (d.Computed != 0) continue;
    if (d.Required == 0 && d.MinValue.Length == 0 && d.MaxValue.Length == 0) continue;
    const uint8_t* slot = buffer + d.Offset;
    const bool is_null = slot[0] == 0;
    if (d.Required != 0 && is_null) RaiseFieldError(MOVARI_REQDERR, std::string(d.Name.View()));
    if (is_null && d.DataType != kFieldString) continue;
    // A NULL string is compared as the empty text.
    const void* value = is_null ? static_cast<const void*>("") : slot + 1;
    if (d.MinValue.Length != 0 &&
        !CheckConstraintValue(d.MinValue.View(), kMinimumBound, d.DataType, value)) {
      RaiseFieldError(MOVARI_MINVALERR, std::string(d.Name.View()));
    }
    if (d.MaxValue.Length != 0 &&
        !CheckConstraintValue(d.MaxValue.View(), kMaximumBound, d.DataType, value)) {
      RaiseFieldError(MOVARI_MAXVALERR, std::string(d.Name.View()));
    }
  }
}

bool TDataCursor::CheckConstraintValue(std::string_view bound_text, int bound, uint8_t type,
                                       const void* value) const {
  int order = 0;  // value against bound
  switch (type) {
    case kFieldString:
      order = CompareTextLocale(locale_, std::string_view(static_cast<const char*>(value)),
                                bound_text, false);
      break;
    case kFieldDate:
      order = CompareValues(StoredDateToDateTime(ReadValue<int32_t>(value)),
                            CanonicalTextToDate(bound_text));
      break;
    case kFieldTime:
      order = CompareValues(StoredTimeToDateTime(ReadValue<int32_t>(value)),
                            CanonicalTextToTime(bound_text));
      break;
    case kFieldTimestamp:
      order = CompareValues(StoredTimestampToDateTime(ReadValue<double>(value)),
                            CanonicalTextToDateTime(bound_text));
      break;
    case kFieldFloat:
      order = CompareValues(ReadValue<double>(value), CanonicalTextToFloat(bound_text));
      break;
    case kFieldBcd:
      order = CompareValues(BCDValueToCurrency(ReadValue<TBcd>(value)),
                            CanonicalTextToCurrency(bound_text));
      break;
    case kFieldBoolean:
      order = CompareValues<int>(ReadValue<int16_t>(value) != 0 ? 1 : 0,
                                 CanonicalTextToBoolean(bound_text) != 0 ? 1 : 0);
      break;
    case kFieldSmallInt:
      order = CompareValues<int64_t>(ReadValue<int16_t>(value), StrToInt64(bound_text));
      break;
    case kFieldInteger:
      order = CompareValues<int64_t>(ReadValue<int32_t>(value), StrToInt64(bound_text));
      break;
    case kFieldWord:
      order = CompareValues<int64_t>(ReadValue<uint16_t>(value), StrToInt64(bound_text));
      break;
    case kFieldLargeInt:
      order = CompareValues<int64_t>(ReadValue<int64_t>(value), StrToInt64(bound_text));
      break;
    default:
      return true;
  }
  return bound == kMinimumBound ? order >= 0 : order <= 0;
}

// ---- Shared steps --------------------------------------------------------------------------------

bool TDataCursor::RetryAfterWriteError(uint8_t kind, uint8_t* buffer, int32_t record_number) {
  if (NoTriggers) throw;
  uint8_t action = kTriggerErrorFail;
  Engine().DoTriggerError(kind, GetSession(), action, std::current_exception(), buffer,
                          record_number, this, directory_);
  if (action == kTriggerErrorRetry) return true;
  if (action == kTriggerErrorAbort) Abort();
  // Fail, and any answer the engine does not know: a write that did not
  // happen is never reported as done.
  throw;
}

void TDataCursor::CheckUniqueKeys(const uint8_t* image, const uint8_t* old_image) {
  const int count = GetIndexCount();
  const TIndexLayout* layouts = &IndexLayout(0);
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexLayout& layout = layouts[slot];
    if (!layout.unique || IsDeferredSlot(slot)) continue;
    const auto index = static_cast<size_t>(slot);
    // An append's key and descent are kept for its insert to follow.
    const bool append = old_image == nullptr && index < unique_paths_.size();
    // Room for every slot's key, made on the first append that checks one.
    if (append && unique_keys_.size() < unique_paths_.size() * kKeyBufferSize)
      unique_keys_.resize(unique_paths_.size() * kKeyBufferSize);
    uint8_t* key = append ? unique_keys_.data() + index * kKeyBufferSize : write_key_.data();
    kt7::BuildKeyFromRecord(layout, image, key);
    if (old_image != nullptr) {
      kt7::BuildKeyFromRecord(layout, old_image, write_old_key_.data());
      if (std::memcmp(key, write_old_key_.data(), static_cast<size_t>(layout.key_size)) == 0) {
        continue;
      }
    }
    if (append) {
      unique_key_built_[index] = 1;
      unique_keys_held_ = true;
    }
    const bool exists = append ? tree_->KeyExists(layout, key, unique_paths_[index])
                               : tree_->KeyExists(layout, key);
    if (exists) RaiseDuplicateKey(layout, GetDisplayTableName());
  }
}

TRecord* TDataCursor::FetchRecordForWrite(int32_t record) {
  // A cursor walking the file in order (a statement's scan) writes the
  // records after this one next: a miss brings them along.
  const bool ahead = IsPhysicalOrder();
  for (int tries = 0; tries <= kStaleRetries; ++tries) {
    TRecord* buffer = nullptr;
    if (GetRecordBuffer(record, ahead, ahead ? kReadForward : 0, buffer)) return buffer;
  }
  return nullptr;
}

bool TDataCursor::HasTextIndex() const {
  return table_->GetIndexDescriptor(kTextIndexSlot).FieldCount != 0;
}

// A trigger that reads the old record's BLOBs opens them on the
// before-image; they go with the write, before the image is cleared or used
// again. BLOB fields are outside the record hash, so the image still checks
// against the current record.
void TDataCursor::ReleaseBeforeImageBlobs() {
  if (NoTriggers || !open_ || !table_->HasBlobFields()) return;
  ReleaseRecordBlobs(before_.data());
}

// ---- Append --------------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                               bool keep_auto_inc, bool skip_duplicate_check, bool compute_hash) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  CheckOpenBlobReferences(buffer, false);
  access_->AppendRecord(buffer, reposition, keep_record_number, keep_auto_inc, skip_duplicate_check,
                        compute_hash);
}

void TLocalCursorAccess::AppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                                      bool keep_auto_inc, bool skip_duplicate_check,
                                      bool compute_hash) {
  cursor_.LocalAppendRecord(buffer, reposition, keep_record_number, keep_auto_inc,
                            skip_duplicate_check, compute_hash);
}

void TDataCursor::LocalAppendRecord(uint8_t* buffer, bool reposition, bool keep_record_number,
                                    bool keep_auto_inc, bool skip_duplicate_check,
                                    bool compute_hash) {
  CheckWritable();
  ReadStep step(*this);
  SettlePosition();
  for (;;) {
    std::fill(before_.begin(), before_.end(), uint8_t{0});
    // Asked once a try: without a trigger hook nothing but the clear above
    // touches the before-image, so it is left as cleared.
    const bool triggers = !NoTriggers && Engine().Hooks.OnTrigger;
    if (triggers) {
      Engine().DoTrigger(kBeforeInsert, GetSession(), before_.data(), buffer, -1, this, directory_);
    }
    // An append that repositions sets the position from the record it adds,
    // so the refresh a change seen in a transaction asks for (the last
    // commit's) takes everything but the resync of the old position; only a
    // failed append, which leaves the cursor where it stood, resyncs.
    bool resync_owed = false;
    if (reposition && !triggers && !keep_record_number && !CacheMode && !RefreshSuppressed &&
        !filter_.Filtered && InTransaction() && TableChanged()) {
      RefreshCursor(false);
      resync_owed = true;
    }
    try {
      const int32_t number = AppendSteps(buffer, keep_record_number, keep_auto_inc,
                                         skip_duplicate_check, compute_hash);
      resync_owed = false;
      if (reposition) {
        FilterRecordChanged(number, current_.data(), nullptr);
        nav_.position.at_beginning = false;
        nav_.position.at_end = false;
        if (!StandOnAppended(number, keep_record_number)) PositionOnAppended();
      }
      if (triggers) {
        Engine().DoTrigger(kAfterInsert, GetSession(), before_.data(), current_.data(), number,
                           this, directory_);
        std::fill(before_.begin(), before_.end(), uint8_t{0});
      }
      return;
    } catch (...) {
      std::fill(before_.begin(), before_.end(), uint8_t{0});
      if (resync_owed) {
        // The append took back all it did: the old position is found as the
        // refresh would have found it. The append's failure stays the one
        // reported.
        try {
          ResyncPosition();
        } catch (...) {
        }
      }
      if (!RetryAfterWriteError(kInsertError, buffer, -1)) throw;
    }
  }
}

// What PositionOnAppended does, without checking the key again or reloading
// the record, where neither can find anything new: the current record is the
// image the keys were built from and the slot holds (no kept record number,
// cache status or BLOB references went into the slot after the copy), and
// the slot is still in the data cache, the last unit the write used, so a
// reload would be a hit copying the same bytes. Nothing it skips takes a lock
// or reads the disk.
bool TDataCursor::StandOnAppended(int32_t number, bool keep_record_number) {
  const TIndexPosition at = appended_at_;
  if (keep_record_number || CacheMode || !open_ || tree_ == nullptr || current_.empty() ||
      table_->HasBlobFields() || !at.HasEntry() || at.record != number ||
      current_record_number_ != number || IsPhysicalOrder() || nav_.visible != nullptr ||
      nav_.range.active || GetRecordCount() <= 0 ||
      table_->DataFile().FindCachedBuffer(static_cast<uint32_t>(number)) == nullptr) {
    return false;
  }
  appended_at_ = TIndexPosition{};
  nav_.position = at;
  std::memcpy(nav_.current_key.data(), appended_key_.data(),
              static_cast<size_t>(nav_.layout.key_size));
  if (has_computed_fields_ && compute_fields_) compute_fields_(current_.data());
  SettleOnVisibleRecord(kSettleStay);
  return true;
}

int32_t TDataCursor::AppendSteps(uint8_t* buffer, bool keep_record_number, bool keep_auto_inc,
                                 bool skip_duplicate_check, bool compute_hash) {
  WriteStep write(*this);
  RecordLockStep lock(*this, GetFreeRecordHead(), true);
  appended_at_ = TIndexPosition{};
  const auto slots = static_cast<size_t>(GetIndexCount()) + 1;
  if (unique_paths_.size() < slots) {
    unique_paths_.resize(slots);
    unique_key_built_.resize(slots);
  }
  for (TInsertPath& path : unique_paths_) path.depth = 0;
  if (std::exchange(unique_keys_held_, false)) {
    std::fill(unique_key_built_.begin(), unique_key_built_.end(), uint8_t{0});
  }
  const size_t size = static_cast<size_t>(record_size_);
  std::memcpy(new_.data(), buffer, size);
  if (!keep_record_number) kt7::SetRecordNumber(new_.data(), 0);
  // What the slot keeps in its record number field. A record kept from a
  // stream keeps the stream's number: in a cache table that names the base
  // table's record, and a refill of the cache is no pending change. A
  // record added through the cache cursor has no base record.
  const int32_t kept_number = keep_record_number ? kt7::GetRecordNumber(buffer) : 0;
  const uint8_t status = CacheMode && !keep_record_number ? kRecordCachePending : kRecordLive;
  if (has_auto_inc_ && !keep_auto_inc) AssignAutoIncValues(new_.data(), false);
  if (has_constraints_) CheckRecordConstraints(new_.data());
  AssignRecordID(new_.data(), false);
  if (compute_hash) ComputeRecordHash(new_.data(), new_.data() + kRecordHashOffset);
  if (!skip_duplicate_check) CheckUniqueKeys(new_.data(), nullptr);
  // The layouts of slots 0..count, loaded for the table as it is now.
  const int count = GetIndexCount();
  const TIndexLayout* layouts = &IndexLayout(0);

  TDataFileHeader& header = table_->DataFile().Image().Header();
  const TCounterSnapshot counters(header);
  // The session's last autoincrement value never names a record that a
  // failed write took back.
  TDataSession& session = *GetSession();
  const int32_t session_auto_inc = session.LastAutoInc();
  TRecord* slot = AllocateRecord(new_.data(), size);
  const auto number = static_cast<int32_t>(slot->Number());
  const bool at_end = number == counters.next_record;
  const bool blobs = table_->HasBlobFields();
  int keys_done = 0;
  bool words_done = false;
  bool flushing = false;
  bool blobs_written = false;
  try {
    uint8_t* data = slot->Data();
    kt7::SetRecordStatus(data, status);
    kt7::SetRecordNumber(data, number);
    slot->SetDirty(true);
    IncrementTableRecordCount();
    if (has_auto_inc_) AssignAutoIncValues(data, true);
    AssignRecordID(data, true);
    // The duplicate check's keys stand while everything past the record's
    // status and number is what the check saw; compared once, when the
    // first of them is wanted (an append without the check built none).
    int keys_kept = -1;
    for (; keys_done <= count; ++keys_done) {
      if (IsDeferredSlot(keys_done)) continue;
      const TIndexLayout& layout = layouts[keys_done];
      const auto index = static_cast<size_t>(keys_done);
      if (unique_key_built_[index] != 0 && keys_kept < 0) {
        keys_kept = std::memcmp(data + kKeptKeysFrom, new_.data() + kKeptKeysFrom,
                                std::min<size_t>(slot->Size(), size) - kKeptKeysFrom) == 0;
      }
      const uint8_t* key = write_key_.data();
      if (unique_key_built_[index] != 0 && keys_kept != 0) {
        key = unique_keys_.data() + index * kKeyBufferSize;
      } else {
        kt7::BuildKeyFromRecord(layout, data, write_key_.data());
      }
      const TInsertPath* hint = &unique_paths_[index];
      if (layout.number == nav_.layout.number) {
        tree_->InsertKey(layout, key, number, &appended_at_, hint);
        std::memcpy(appended_key_.data(), key, static_cast<size_t>(layout.key_size));
      } else {
        tree_->InsertKey(layout, key, number, nullptr, hint);
      }
    }
    UpdateRecordTextWords(number, nullptr, data);
    words_done = true;
    if (blobs) blobs_written = WriteRecordBlobs(data);
    std::memcpy(new_.data(), data, std::min<size_t>(slot->Size(), size));
    if (CacheMode || keep_record_number) kt7::SetRecordNumber(data, kept_number);
    ReleaseRecordBuffer(std::exchange(slot, nullptr));
    flushing = true;
    FlushBuffers(false, false, blobs_written, true, true);
  } catch (...) {
    // Every step taken back, in reverse; a step that cannot be undone is
    // left, so that the failure that started it is what the caller sees.
    session.SetLastAutoInc(session_auto_inc);
    try {
      if (slot == nullptr) slot = FetchRecordForWrite(number);
      if (slot != nullptr) {
        uint8_t* data = slot->Data();
        if (blobs_written) {
          FreeRecordBlobs(data);
          TakeBackRecordBlobs(buffer);
        }
        if (words_done) UpdateRecordTextWords(number, data, nullptr);
        while (keys_done-- > 0) {
          if (IsDeferredSlot(keys_done)) continue;
          const TIndexLayout& layout = IndexLayout(keys_done);
          kt7::BuildKeyFromRecord(layout, data, write_key_.data());
          tree_->DeleteKey(layout, write_key_.data());
        }
        // A slot made at the end of the file and never written goes away; one
        // that may be on disk already stays, on the free chain.
        const bool shrink = at_end && !flushing;
        if (shrink) {
          std::memset(data, 0, slot->Size());
          slot->SetDirty(false);
        } else {
          table_->DataFile().Image().FreeRecord(data, number, false);
          slot->SetDirty(true);
        }
        counters.Restore(header, shrink || !at_end);
        ReleaseRecordBuffer(slot);
      }
    } catch (...) {
    }
    DropRefusedWrite(*table_);
    throw;
  }
  // Those released with the record go once it is written: a failed write
  // keeps them for the append made again.
  if (blobs) FreeAllBlobs(false);
  // Only a record that is written gets its deferred keys, each built where
  // the sorter keeps it.
  for (int slot = 0; slot <= count; ++slot) {
    if (!IsDeferredSlot(slot) || slot == keys_left_out_) continue;
    TSortedKeyRuns& keys = *deferred_keys_[static_cast<size_t>(slot)];
    const TIndexLayout& layout = IndexLayout(slot);
    if (layout.key_size != keys.Layout().key_size) {
      kt7::BuildKeyFromRecord(layout, new_.data(), write_key_.data());
      keys.Add(write_key_.data(), number);
      continue;
    }
    kt7::BuildKeyFromRecord(layout, new_.data(), keys.KeyRoom());
    keys.CommitKey(number);
  }
  std::memcpy(current_.data(), new_.data(), size);
  current_record_number_ = number;
  kt7::SetRecordNumber(buffer, number);
  return number;
}

// ---- Deferred keys of a bulk fill ----------------------------------------------------------------

void TDataCursor::DeferIndexKeys(std::span<const int> slots) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  access_->DeferIndexKeys(slots);
}

void TLocalCursorAccess::DeferIndexKeys(std::span<const int> slots) {
  cursor_.LocalDeferIndexKeys(slots);
}

void TDataCursor::LocalDeferIndexKeys(std::span<const int> slots) {
  deferred_keys_.clear();
  keys_left_out_ = -1;
  deferred_keys_.resize(static_cast<size_t>(GetIndexCount()) + 1);
  const size_t memory =
      std::max<size_t>(TSortedKeyRuns::kDefaultMemoryLimit / (slots.size() + 1), 1);
  bool any = false;
  for (const int slot : slots) {
    if (slot < 0 || slot > GetIndexCount()) continue;
    deferred_keys_[static_cast<size_t>(slot)] =
        std::make_unique<TSortedKeyRuns>(IndexLayout(slot), memory);
    any = true;
  }
  if (!any) deferred_keys_.clear();
}

bool TDataCursor::LeaveDeferredKeysOut(int slot) {
  if (!IsDeferredSlot(slot) || deferred_keys_[static_cast<size_t>(slot)]->Count() != 0)
    return false;
  keys_left_out_ = slot;
  return true;
}

void TDataCursor::SupplyDeferredKeys(int slot, std::unique_ptr<TSortedKeyRuns> keys) {
  if (!IsDeferredSlot(slot) || keys == nullptr) return;
  deferred_keys_[static_cast<size_t>(slot)] = std::move(keys);
  if (slot == keys_left_out_) keys_left_out_ = -1;
}

void TDataCursor::FinishDeferredKeys() {
  keys_left_out_ = -1;
  if (deferred_keys_.empty()) return;
  // Taken out first: a failed build leaves no half-deferred state behind.
  std::vector<std::unique_ptr<TSortedKeyRuns>> deferred = std::move(deferred_keys_);
  deferred_keys_.clear();
  ReadStep step(*this);
  WriteStep write(*this);
  const std::string name = GetDisplayTableName();
  for (size_t slot = 0; slot < deferred.size(); ++slot) {
    if (deferred[slot] == nullptr || deferred[slot]->Count() == 0) continue;
    FillIndexFromSorted(static_cast<int>(slot), *deferred[slot], name);
  }
  FlushBuffers(false, false, false, true, true);
  ClearRange();
  RefreshRangeAndFilter();
  MoveToBeginning();
}

bool TDataCursor::BeginBulkLoad() {
  deferred_keys_.clear();
  keys_left_out_ = -1;
  return open_ && access_->BeginBulkLoad();
}

bool TLocalCursorAccess::BeginBulkLoad() {
  return cursor_.LocalBeginBulkLoad();
}

bool TDataCursor::LocalBeginBulkLoad() {
  if (!Exclusive || GetPhysicalRecordCount() != 0) return false;
  return DeferIndexKeys(false);
}

void TDataCursor::FinishBulkLoad() {
  if (deferred_keys_.empty()) return;
  try {
    BuildDeferredIndexes();
  } catch (...) {
    // The pages built so far and the records without their keys go: the
    // table was empty when the load began, so emptying it again needs no
    // room and leaves every index matching the records.
    try {
      EmptyTable(false);
    } catch (...) {
    }
    throw;
  }
}

// ---- Modify --------------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                               bool reposition) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  CheckOpenBlobReferences(buffer, false);
  access_->ModifyRecord(buffer, unlock_after, skip_duplicate_check, reposition);
}

void TLocalCursorAccess::ModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                                      bool reposition) {
  cursor_.LocalModifyRecord(buffer, unlock_after, skip_duplicate_check, reposition);
}

void TDataCursor::LocalModifyRecord(uint8_t* buffer, bool unlock_after, bool skip_duplicate_check,
                                    bool reposition) {
  CheckWritable();
  ReadStep step(*this);
  SettlePosition();
  for (;;) {
    if (!NoTriggers) {
      try {
        Engine().DoTrigger(kBeforeUpdate, GetSession(), before_.data(), buffer,
                           current_record_number_, this, directory_);
      } catch (...) {
        ReleaseBeforeImageBlobs();
        throw;
      }
    }
    const int32_t editing = current_record_number_;
    try {
      ModifySteps(buffer, editing, unlock_after, skip_duplicate_check);
      if (reposition) {
        FilterRecordChanged(current_record_number_, current_.data(), before_.data());
        ResyncAfterWrite();
      }
      if (!NoTriggers) {
        Engine().DoTrigger(kAfterUpdate, GetSession(), before_.data(), new_.data(),
                           kt7::GetRecordNumber(new_.data()), this, directory_);
      }
      ReleaseBeforeImageBlobs();
      std::fill(before_.begin(), before_.end(), uint8_t{0});
      return;
    } catch (...) {
      ReleaseBeforeImageBlobs();
      // The before-image stays for a retry: it is what the retried write
      // checks the current record against.
      bool retry = false;
      try {
        retry = RetryAfterWriteError(kUpdateError, buffer, kt7::GetRecordNumber(before_.data()));
      } catch (...) {
        std::fill(before_.begin(), before_.end(), uint8_t{0});
        throw;
      }
      if (!retry) throw;
    }
  }
}

void TDataCursor::ModifySteps(uint8_t* buffer, int32_t record, bool unlock_after,
                              bool skip_duplicate_check) {
  WriteStep write(*this);
  if (record <= 0) RaiseCursorError(MOVARI_NOCURRREC);
  // Another cursor's change refreshed this one onto a different record, or
  // off the end when the record was the last or only one: either way the
  // record read is gone.
  if (AtBOF() || AtEOF() || current_record_number_ != record)
    RaiseCursorError(MOVARI_KEYORRECDELETED);
  const int32_t number = record;
  const bool optimistic = GetSession()->LockProtocol() == lpOptimistic;
  std::optional<RecordLockStep> lock;
  if (optimistic && !Exclusive) {
    if (!SameHash(before_.data(), current_.data()) || IsDeletedRecord(current_.data())) {
      RaiseCursorError(MOVARI_KEYORRECDELETED);
    }
    lock.emplace(*this, number);
  }

  const size_t size = static_cast<size_t>(record_size_);
  std::memcpy(new_.data(), buffer, size);
  kt7::SetRecordNumber(new_.data(), number);
  if (has_constraints_) CheckRecordConstraints(new_.data());
  if (!KeepRecordIDs) kt7::SetRecordID(new_.data(), kt7::GetRecordID(current_.data()));
  if (!CacheMode) ComputeRecordHash(new_.data(), new_.data() + kRecordHashOffset);
  if (!skip_duplicate_check) CheckUniqueKeys(new_.data(), current_.data());

  TRecord* slot = FetchRecordForWrite(number);
  if (slot == nullptr) RaiseCursorError(MOVARI_FILECORRUPT);
  if (IsDeletedRecord(slot->Data())) {
    ReleaseRecordBuffer(slot);
    RaiseCursorError(MOVARI_KEYORRECDELETED);
  }
  const bool blobs = table_->HasBlobFields();
  const bool keep_blobs = blobs && optimistic && !Exclusive && !CacheMode;
  if (keep_blobs) {
    try {
      CheckBlobChanges(slot->Data(), new_.data(), before_.data());
    } catch (...) {
      ReleaseRecordBuffer(slot);
      throw;
    }
  }
  const size_t deferred_frees = table_->DeferredBlobFreeCount();
  // A cache table's record goes on naming its base record.
  const int32_t kept_number = CacheMode ? kt7::GetRecordNumber(slot->Data()) : number;
  TDataFileHeader& header = table_->DataFile().Image().Header();
  const TCounterSnapshot counters(header);
  const int count = GetIndexCount();
  const size_t stored = std::min<size_t>(slot->Size(), size);
  // Per index: 0 untouched, 1 old key deleted, 2 new key inserted.
  std::array<uint8_t, kIndexSlotCount> key_state{};
  bool words_done = false;
  bool keys_changed = false;
  bool blobs_written = false;
  std::vector<TWrittenChain> written_chains;
  try {
    uint8_t* data = slot->Data();
    std::memcpy(data, new_.data(), stored);
    kt7::SetRecordStatus(data, CacheMode ? kRecordCachePending : kRecordLive);
    kt7::SetRecordNumber(data, number);
    slot->SetDirty(true);
    AssignRecordID(data, true);
    for (int index = 0; index <= count; ++index) {
      const TIndexLayout& layout = IndexLayout(index);
      kt7::BuildKeyFromRecord(layout, current_.data(), write_old_key_.data());
      kt7::BuildKeyFromRecord(layout, data, write_key_.data());
      if (std::memcmp(write_old_key_.data(), write_key_.data(),
                      static_cast<size_t>(layout.key_size)) == 0) {
        continue;
      }
      tree_->DeleteKey(layout, write_old_key_.data());
      key_state[static_cast<size_t>(index)] = 1;
      tree_->InsertKey(layout, write_key_.data(), number);
      key_state[static_cast<size_t>(index)] = 2;
      keys_changed = true;
    }
    UpdateRecordTextWords(number, current_.data(), data);
    words_done = true;
    if (HasTextIndex()) keys_changed = true;
    if (blobs) {
      blobs_written = WriteRecordBlobs(data);
      if (blobs_written) {
        for (int field = 1; field <= table_->GetFieldCount(); ++field) {
          const TFieldDescriptor& d = GetTableFieldDesc(field);
          if (d.DataType != kFieldBlob) continue;
          const TBlobRef now = BlobRefOf(d, data);
          const TBlobRef was = BlobRefOf(d, current_.data());
          if (now.first != 0 && !(now == was)) written_chains.push_back({now, was});
        }
      }
      if (keep_blobs) KeepStoredBlobReferences(data);
      FreeAllBlobs(false);
    }
    std::memcpy(new_.data(), data, stored);
    kt7::SetRecordNumber(data, kept_number);
    ReleaseRecordBuffer(std::exchange(slot, nullptr));
    FlushBuffers(false, false, blobs_written, keys_changed, true);
  } catch (...) {
    // The old chains stay with the record put back. The new ones go back to
    // the free chain, nothing on disk names them; a BLOB still open takes its
    // old chain again and is written anew by a retry.
    table_->DropDeferredBlobFrees(deferred_frees);
    if (!written_chains.empty()) {
      try {
        TTableBlobStore store(*table_);
        for (const TWrittenChain& c : written_chains) {
          FreeBlobChain(store, c.written.first, c.written.id, GetDisplayTableName());
          for (TOpenBlobList::Entry& e : open_blobs_.Entries()) {
            TBlobBuffer& b = *e.buffer;
            if (b.FirstBlock != c.written.first || e.stored_id != c.written.id) continue;
            b.FirstBlock = c.replaced.first;
            e.stored_id = c.replaced.id;
            b.Modified = true;
          }
        }
      } catch (...) {
      }
    }
    try {
      if (slot == nullptr) slot = FetchRecordForWrite(number);
      if (slot != nullptr) {
        uint8_t* data = slot->Data();
        if (words_done) UpdateRecordTextWords(number, data, current_.data());
        for (int index = count; index >= 0; --index) {
          const uint8_t state = key_state[static_cast<size_t>(index)];
          if (state == 0) continue;
          const TIndexLayout& layout = IndexLayout(index);
          if (state == 2) {
            kt7::BuildKeyFromRecord(layout, data, write_key_.data());
            tree_->DeleteKey(layout, write_key_.data());
          }
          kt7::BuildKeyFromRecord(layout, current_.data(), write_old_key_.data());
          tree_->InsertKey(layout, write_old_key_.data(), number);
        }
        std::memcpy(data, current_.data(), stored);
        kt7::SetRecordNumber(data, kept_number);
        slot->SetDirty(true);
        counters.Restore(header, true);
        ReleaseRecordBuffer(slot);
      }
    } catch (...) {
    }
    DropRefusedWrite(*table_);
    throw;
  }
  std::memcpy(current_.data(), new_.data(), size);
  if (unlock_after && !optimistic && !LocksOff() && table_->IsRecordLocked(number)) {
    UnlockRecord(number);
  }
}

// ---- Delete --------------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(uint8_t* buffer, bool reposition) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  access_->DeleteRecord(buffer, reposition);
}

void TLocalCursorAccess::DeleteRecord(uint8_t* buffer, bool reposition) {
  cursor_.LocalDeleteRecord(buffer, reposition);
}

void TDataCursor::LocalDeleteRecord(uint8_t* buffer, bool reposition) {
  CheckWritable();
  ReadStep step(*this);
  SettlePosition();
  for (;;) {
    before_ = current_;
    const int32_t number = current_record_number_;
    // BLOBs the triggers open on the before-image go with the delete, as
    // with a modify, whatever becomes of it.
    if (!NoTriggers) {
      try {
        Engine().DoTrigger(kBeforeDelete, GetSession(), before_.data(), current_.data(), number,
                           this, directory_);
      } catch (...) {
        ReleaseBeforeImageBlobs();
        throw;
      }
    }
    try {
      DeleteSteps(buffer, number);
      if (reposition) {
        FilterRecordDeleted(number, current_.data());
        ResyncAfterWrite();
      }
      std::fill(new_.begin(), new_.end(), uint8_t{0});
      kt7::SetRecordNumber(new_.data(), number);
      if (!NoTriggers) {
        Engine().DoTrigger(kAfterDelete, GetSession(), before_.data(), new_.data(), number, this,
                           directory_);
      }
      ReleaseBeforeImageBlobs();
      std::fill(before_.begin(), before_.end(), uint8_t{0});
      return;
    } catch (...) {
      ReleaseBeforeImageBlobs();
      std::fill(before_.begin(), before_.end(), uint8_t{0});
      if (!RetryAfterWriteError(kDeleteError, buffer, number)) throw;
    }
  }
}

void TDataCursor::DeleteSteps(const uint8_t* buffer, int32_t record) {
  WriteStep write(*this);
  if (AtBOF() || AtEOF() || record <= 0) RaiseCursorError(MOVARI_NOCURRREC);
  const int32_t number = record;
  // Records with equal fields share a hash: the record must be the one read.
  if (!Exclusive && (current_record_number_ != record || buffer == nullptr ||
                     !SameHash(buffer, current_.data()) || IsDeletedRecord(current_.data()))) {
    RaiseCursorError(MOVARI_KEYORRECDELETED);
  }
  // A pessimistic edit holds the lock since its locking read; the delete ends
  // that edit.
  const bool held = !LocksOff() && table_->IsRecordLocked(number);
  std::optional<RecordLockStep> lock;
  if (!held) lock.emplace(*this, number);

  TRecord* slot = FetchRecordForWrite(number);
  if (slot == nullptr) RaiseCursorError(MOVARI_FILECORRUPT);
  if (IsDeletedRecord(slot->Data())) {
    ReleaseRecordBuffer(slot);
    RaiseCursorError(MOVARI_KEYORRECDELETED);
  }
  const size_t size = static_cast<size_t>(record_size_);
  const size_t stored = std::min<size_t>(slot->Size(), size);
  // The record as it stood, for the undo.
  std::memcpy(new_.data(), slot->Data(), stored);
  const int32_t kept_number = kt7::GetRecordNumber(new_.data());
  kt7::SetRecordNumber(new_.data(), number);
  TDataFileHeader& header = table_->DataFile().Image().Header();
  const TCounterSnapshot counters(header);
  const int count = GetIndexCount();
  const bool blobs = table_->HasBlobFields();
  const size_t deferred_frees = table_->DeferredBlobFreeCount();
  int keys_done = 0;
  bool words_done = false;
  bool freed = false;
  try {
    uint8_t* data = slot->Data();
    // The steps find the record's open BLOBs by its position.
    kt7::SetRecordNumber(data, number);
    for (; keys_done <= count; ++keys_done) {
      const TIndexLayout& layout = IndexLayout(keys_done);
      kt7::BuildKeyFromRecord(layout, data, write_key_.data());
      tree_->DeleteKey(layout, write_key_.data());
    }
    DecrementTableRecordCount();
    // The words go before the BLOB chains, whose text they are read from.
    UpdateRecordTextWords(number, data, nullptr);
    words_done = true;
    if (blobs) {
      FreeRecordBlobs(data);
      ForgetRecordBlobs(data);
      slot->SetDirty(true);
      FreeAllBlobs(false);
    }
    FreeRecord(slot);
    freed = true;
    std::memcpy(current_.data(), data, stored);
    // A cache table's deletion keeps the number of its base record.
    if (CacheMode) kt7::SetRecordNumber(data, kept_number);
    ReleaseRecordBuffer(std::exchange(slot, nullptr));
    FlushBuffers(false, false, blobs, true, true);
  } catch (...) {
    table_->DropDeferredBlobFrees(deferred_frees);
    try {
      if (slot == nullptr) slot = FetchRecordForWrite(number);
      if (slot != nullptr) {
        uint8_t* data = slot->Data();
        if (freed) {
          std::memcpy(data, new_.data(), stored);
          slot->SetDirty(true);
        }
        if (words_done) UpdateRecordTextWords(number, nullptr, data);
        while (keys_done-- > 0) {
          const TIndexLayout& layout = IndexLayout(keys_done);
          kt7::BuildKeyFromRecord(layout, data, write_key_.data());
          tree_->InsertKey(layout, write_key_.data(), number);
        }
        kt7::SetRecordNumber(data, kept_number);
        counters.Restore(header, true);
        ReleaseRecordBuffer(slot);
        std::memcpy(current_.data(), new_.data(), stored);
      }
    } catch (...) {
    }
    DropRefusedWrite(*table_);
    throw;
  }
  if (held) UnlockRecord(number);
}

// ---- Cancel --------------------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  access_->CancelRecord();
}

void TLocalCursorAccess::CancelRecord() {
  cursor_.LocalCancelRecord();
}

void TDataCursor::LocalCancelRecord() {
  SettlePosition();
  if (open_ && GetSession()->LockProtocol() == lpPessimistic && !LocksOff() &&
      current_record_number_ > 0 && table_->IsRecordLocked(current_record_number_)) {
    UnlockRecord(current_record_number_);
  }
  std::fill(before_.begin(), before_.end(), uint8_t{0});
}

}  // namespace kt7
