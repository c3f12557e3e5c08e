// The remote bodies of cursor operations: a cursor of a remote session holds
// the handle of its twin on the database server and sends each operation as
// one numbered request; the reply brings back the twin's state. The server's
// cursor writes that state and the table headers with the writers here, so
// both sides read and write one layout.
//
// Every request follows one pattern: the session lock for the whole
// exchange, the cursor handle first, one reconnection and resend (never for
// a fully sent write), the server's callbacks answered on the way, then the
// error reply raised or the items read in order.
//
// Relies on: the session's exchange (data_session.h), the cursor's local
// state (field descriptors, index layouts, position flags) and the table's
// header images.
// Must never: size a buffer from a reply without checking it against the
// cursor's own record and key sizes.
#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/expr/expression_image.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/table_stream.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"

namespace kt7 {
namespace {

// Requests whose header is not kept as the cursor's last request: the
// record blocks of a reply are matched to the request that asked for them.
bool KeepsRequestHeader(uint16_t code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_CALLBACKRESPONSE:
      return false;
    default:
      return code < REQUEST_OPENBLOB || code > REQUEST_TEXTINDEXPARAMS;
  }
}

// Records read ahead after a write by a cursor reading on: at least the
// rest of a document's few lines and the one that ends them.
constexpr int32_t kWriteReadAhead = 4;

// Reads an item of exactly `length` bytes (15002 otherwise).
void ReadExact(TFrameReader& in, void* dest, size_t length) {
  if (in.ReadParam(dest, length) != length) RaiseError(MOVARI_UNCOMPRESS);
}

}  // namespace

// ---- State and headers on the wire

void TDataCursor::WriteStateReply(TFrameWriter& out) {
  out.WriteInt32(GetLogicalRecordNumber());
  out.WriteInt32(GetPhysicalRecordNumber());
  out.WriteInt32(GetRecordCount());
  const TDataFileHeader& header = table_->DataFile().Image().Header();
  out.WriteInt32(header.NextRecordNumber);
  out.WriteInt32(static_cast<int32_t>(static_cast<uint32_t>(header.LastAutoInc)));
  const double last_update = header.LastUpdate;
  out.WriteParam(&last_update, sizeof last_update);
  out.WriteInt32(header.RecordCount);
  // GetBookmark fills all of the key's bytes.
  std::array<uint8_t, kKeyBufferSize> key;
  const size_t key_size = static_cast<size_t>(GetKeySize());
  GetBookmark(std::span<uint8_t>(key.data(), key_size));
  out.WriteParam(key.data(), key_size);
  out.WriteBool(AtBOF());
  out.WriteBool(AtEOF());
}

void TDataCursor::ReadStateReply(TFrameReader& in) {
  remote_.held_requests = ~uint64_t{0};
  remote_.ridden_image = false;
  remote_.numbered_unread = false;
  remote_.logical = in.ReadInt32();
  remote_.physical = in.ReadInt32();
  remote_.visible = in.ReadInt32();
  TDataFileHeader& header = table_->DataFile().Image().Header();
  header.SetNextRecordNumber(in.ReadInt32());
  header.SetLastAutoInc(static_cast<uint32_t>(in.ReadInt32()));
  double last_update = 0;
  ReadExact(in, &last_update, sizeof last_update);
  header.LastUpdate = last_update;
  header.SetRecordCount(in.ReadInt32());
  // Taken as it came: a key buffer's worth of zeros for every reply cost
  // more than the rest of the state.
  const std::string_view key = in.ReadItem();
  if (key.size() > static_cast<size_t>(kKeyBufferSize)) RaiseError(MOVARI_UNCOMPRESS);
  remote_.key.assign(key.begin(), key.end());
  nav_.position.at_beginning = in.ReadBool();
  nav_.position.at_end = in.ReadBool();
}

// The counts and numbers of the last reply's state.
int32_t TRemoteCursorAccess::GetRecordCount() const {
  cursor_.SettleRidingWrites();
  return cursor_.remote_.visible;
}

int32_t TRemoteCursorAccess::GetLogicalRecordNumber() {
  cursor_.SettleRidingWrites();
  return cursor_.remote_.logical;
}

int32_t TRemoteCursorAccess::GetPhysicalRecordNumber() const {
  cursor_.SettleRidingWrites();
  return cursor_.remote_.physical;
}

// The server's key of its current record came with the last state.
void TRemoteCursorAccess::GetBookmark(std::span<uint8_t> bookmark) const {
  const TDataCursor& c = cursor_;
  c.SettleRidingWrites();
  if (!(c.AtBOF() && c.AtEOF()))
    std::memcpy(bookmark.data(), c.remote_.key.data(),
                std::min(bookmark.size(), c.remote_.key.size()));
}

// The server's cursor sees the table's changes; each reply's state carries
// what they did to this one.
bool TRemoteCursorAccess::TableChanged() {
  return false;
}

void TRemoteCursorAccess::SaveTableChangeCounters() {}

void TRemoteCursorAccess::DetectChanges() {}

// Only the server finds a record again by its image.
void TRemoteCursorAccess::ReturnToRecord(const uint8_t* /*image*/, int32_t /*number*/) {}

// Table header block (sent once per table and session):
//   byte    read-only (the table's, or the user may not change records)
//   byte    files could only be opened for reading
//   512     data file header
//   text    password name (only when the caller passes one)
//   768 x F field descriptors, one item each (F at data header offset 47)
//   512     index file header
//   768 x (n + 1) index descriptors 0..n, one item each (n at index header
//           offset 33), then one 768-byte item: descriptor 31, full text
//   512     BLOB file header (zero when the table has no BLOB fields)
void TDataCursor::WriteTableHeaders(TFrameWriter& out, bool user_read_only,
                                    const std::string* password_name) {
  out.WriteBool(table_->ReadOnly || user_read_only);
  out.WriteBool(table_->AttributeReadOnly());
  std::array<uint8_t, kTableHeaderSize> header{};
  table_->CopyDataHeader(header);
  out.WriteParam(header.data(), header.size());
  if (password_name != nullptr) out.WriteText(*password_name);
  for (const TFieldDescriptor& field : table_->DataFile().Image().Fields())
    out.WriteParam(&field, kFieldDescriptorSize);
  table_->CopyIndexHeader(header);
  out.WriteParam(header.data(), header.size());
  const TIndexFileImage& index_image = table_->IndexFile().Image();
  const int secondary = std::min(index_image.GetIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= secondary; ++slot)
    out.WriteParam(&index_image.GetIndexDesc(slot), kIndexDescriptorSize);
  out.WriteParam(&index_image.GetIndexDesc(kTextIndexSlot), kIndexDescriptorSize);
  if (!table_->CopyBlobHeader(header)) header.fill(0);
  out.WriteParam(header.data(), header.size());
}

void TDataCursor::ReceiveTableHeaders(TFrameReader& in) {
  const bool read_only = in.ReadBool();
  const bool attribute_read_only = in.ReadBool();
  table_->ReadOnly = read_only || attribute_read_only;
  const TMD5Digest& digest = Engine().EngineSignatureDigest();
  const std::string name = GetDisplayTableName();
  std::string_view item = in.ReadItem();
  if (item.size() != kTableHeaderSize) RaiseError(MOVARI_UNCOMPRESS);
  TDataFileImage& data_image = table_->DataFile().Image();
  data_image.DecodeHeader(std::span(reinterpret_cast<const uint8_t*>(item.data()), item.size()),
                          digest, name);
  // The password's name: this session supplied that password already.
  if (GetSession()->ServerVersion() >= kVersionTablePasswordName) in.ReadText();
  // The counts come from the headers just read; bound them before they size
  // anything.
  const size_t fields = data_image.FieldCount();
  if (fields > static_cast<size_t>(kMaxTableFields)) RaiseError(MOVARI_UNCOMPRESS);
  std::vector<uint8_t> area(std::max(fields * kFieldDescriptorSize, kIndexDescriptorAreaSize));
  for (size_t i = 0; i < fields; ++i)
    ReadExact(in, area.data() + i * kFieldDescriptorSize, kFieldDescriptorSize);
  data_image.DecodeFieldDescriptors(
      std::span<const uint8_t>(area.data(), fields * kFieldDescriptorSize), name);
  item = in.ReadItem();
  if (item.size() != kTableHeaderSize) RaiseError(MOVARI_UNCOMPRESS);
  TIndexFileImage& index_image = table_->IndexFile().Image();
  index_image.DecodeHeader(std::span(reinterpret_cast<const uint8_t*>(item.data()), item.size()),
                           digest, data_image.Header().IndexPageSize, name);
  std::memset(area.data(), 0, kIndexDescriptorAreaSize);
  const int secondary = std::min(index_image.GetIndexCount(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= secondary; ++slot)
    ReadExact(in, area.data() + slot * kIndexDescriptorSize, kIndexDescriptorSize);
  ReadExact(in, area.data() + kTextIndexSlot * kIndexDescriptorSize, kIndexDescriptorSize);
  index_image.DecodeDescriptors(std::span<const uint8_t>(area.data(), kIndexDescriptorAreaSize),
                                name);
  // Only a table with BLOB fields has a BLOB file whose header means
  // anything; an empty item is what servers of this program sent before.
  item = in.ReadItem();
  if (!item.empty() && item.size() != kTableHeaderSize) RaiseError(MOVARI_UNCOMPRESS);
  if (!item.empty() && table_->HasBlobFields()) {
    table_->BlobFile().Image().DecodeHeader(
        std::span(reinterpret_cast<const uint8_t*>(item.data()), item.size()), digest,
        data_image.Header().BlobBlockSize, name);
  }
}

// ---- Callbacks of the server during a cursor request

TRemoteCallbackHandler TDataCursor::RemoteCallbacks() {
  return [this](int16_t kind, TFrameReader& in, TFrameWriter& answer) -> bool {
    switch (kind) {
      case kCallbackFilter: {
        // The record test of the first callback filter.
        TFilter* filter = nullptr;
        for (const auto& f : filter_list_) {
          if (f->IsCallbackFilter()) {
            filter = f.get();
            break;
          }
        }
        bool keep = false;
        if (filter != nullptr) {
          std::vector<uint8_t> record(static_cast<size_t>(record_size_));
          in.ReadParam(record.data(), record.size());
          const int32_t value = in.ReadInt32();
          keep = filter->RetestRecord(value, record.data());
        }
        answer.WriteBool(keep);
        return true;
      }
      case kCallbackProgress:
        DoProgress(static_cast<int>(in.ReadInteger()));
        return false;
      case kCallbackStepProgress: {
        const std::string message = in.ReadText();
        DoStepProgress(message, static_cast<int>(in.ReadInteger()));
        return false;
      }
      case kCallbackLog:
        DoLog(in.ReadText());
        return false;
      case kCallbackDataLost:
        AnswerDataLostCallback(
            in, answer,
            [this](uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed) {
              DoDataLost(cause, context, stop_asking, proceed);
            });
        return true;
      case kCallbackCachedUpdateError: {
        const size_t size = static_cast<size_t>(record_size_);
        std::vector<uint8_t> record(size);
        std::vector<uint8_t> current(size);
        in.ReadParam(record.data(), size);
        in.ReadParam(current.data(), size);
        const int32_t value = in.ReadInt32();
        const uint8_t action = in.ReadByte();
        const uint8_t option = GetSession()->ServerVersion() >= 41900 ? in.ReadByte() : 0;
        std::exception_ptr error;
        try {
          RaiseError(MOVARI_REMOTECALLBACKERR,
                     ErrorContext{.remote_name = GetSession()->GetRemoteName(),
                                  .database_name = GetDatabaseName(),
                                  .table_name = GetDisplayTableName()});
        } catch (...) {
          error = std::current_exception();
        }
        answer.WriteByte(
            DoCachedUpdateError(value, record.data(), option != 0, action, error, current.data()));
        return true;
      }
      default:
        EndUnknownCallback(kind);
    }
  };
}

// ---- Lifecycle

// A cursor of a remote session is the client of a server cursor; a cursor
// bound to this process (a server's own) has no twin.
void TRemoteCursorAccess::Created() {
  TDataCursor& c = cursor_;
  if (c.remote_bound_) return;
  TRemoteCall call(*c.GetSession(), REQUEST_CREATECURSOR);
  call.Out().WriteInt32(c.directory_->RemoteHandle);
  c.RemoteHandle = call.Send().ReadInt32();
}

void TRemoteCursorAccess::Freed() noexcept {
  TDataCursor& c = cursor_;
  c.GetSession()->ForgetOwedRequest(&c);
  c.GetSession()->ForgetRidingWrites(&c);
  // A session that logged out took its server's cursors with it.
  // A statement's result cursor goes with its statement on the server.
  if (c.RemoteHandle == 0 || c.ResultCursor || c.remote_bound_ || !c.GetSession()->LoggedIn())
    return;
  try {
    TRemoteCall call(*c.GetSession(), REQUEST_FREECURSOR);
    call.Out().WriteInt32(c.RemoteHandle);
    call.Send();
  } catch (...) {
    // The server frees its cursor with the session at the latest.
  }
}

void TRemoteCursorAccess::Open() {
  TDataCursor& c = cursor_;
  if (c.remote_bound_) c.RaiseRemoteNotAvailable();
  // Only the table's first user, and cursors that take no reference on it,
  // are sent its headers.
  const bool headers = c.ResultCursor != c.OpenInPhysicalOrder || c.table_->OpenCount() <= 1;
  TRemoteCall call(*c.GetSession(), REQUEST_OPENCURSOR);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(c.table_name_);
  out.WriteBool(c.Exclusive);
  out.WriteBool(c.ReadOnly);
  c.remote_.last_request = REQUEST_OPENCURSOR;
  c.ReadOpenReply(call.Send(c.RemoteCallbacks()), headers);
  c.NoteSettled(*c.GetSession());
}

void TDataCursor::ReadOpenReply(TFrameReader& in, bool headers) {
  if (headers) ReceiveTableHeaders(in);
  if (!display_name_.empty()) table_->DisplayName = display_name_;
  ReadOnly = ReadOnly || table_->ReadOnly;
  locale_ = table_->GetLocaleID();
  LoadFieldDescriptors();
  AllocateBuffers();
  filter_ = TCursorFilterState{};
  nav_.range = TIndexRange{};
  ReadStateReply(in);
  const uint8_t index = in.ReadByte();
  LoadIndexLayouts();
  SelectIndex(index);
  remote_.ahead_request = 0;
}

void TDataCursor::ReadCursorInfo(TFrameReader& in) {
  RemoteHandle = in.ReadInt32();
  SetTableName(in.ReadText());
  Exclusive = in.ReadBool();
  TemporaryTable = in.ReadBool();
  ResultCursor = in.ReadBool();
  OpenInPhysicalOrder = in.ReadBool();
}

void TDataCursor::OpenRemoteResult(TFrameReader& in) {
  if (open_ || !remote_bound_) RaiseRemoteNotAvailable();
  fields_.clear();
  nav_.layout = TIndexLayout{};
  nav_.layout.number = kNoIndexSelected;
  TTableOpenOptions options;
  options.Exclusive = Exclusive;
  options.ReadOnly = ReadOnly;
  options.Temporary = TemporaryTable;
  table_ = directory_->OpenTable(table_name_, options);
  open_ = true;
  try {
    // A result table is always described; a live result's table only to
    // its first user.
    ReadOpenReply(in, ResultCursor || table_->OpenCount() <= 1);
  } catch (...) {
    try {
      Close(true);
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::ResetRemoteResult(TFrameReader& in) {
  FreeAllBlobs(true);
  if (GetFilterCount() > 0) DropFilter(nullptr, true);
  remote_.ahead_request = 0;
  ReadStateReply(in);
}

void TRemoteCursorAccess::Closing() noexcept {
  TDataCursor& c = cursor_;
  auto& remote = c.remote_;
  // Its waiting writes go before it closes; a failure stays with the
  // session, which refuses the transaction's commit.
  try {
    c.SettleRidingWrites();
  } catch (...) {
  }
  c.GetSession()->ForgetRidingWrites(&c);
  remote.riding = 0;
  // Closed, it stands nowhere: the move put off goes with it.
  remote.begin_owed = false;
  c.GetSession()->ForgetOwedRequest(&c);
  remote.ahead_request = 0;
  remote.settled_requests = ~uint64_t{0};
  // Closing gives back the cursor's locks on the server.
  remote.find_locked = false;
  remote.lock_next_find = false;
  if (c.ResultCursor || c.remote_bound_ || c.RemoteHandle == 0 || !c.GetSession()->LoggedIn())
    return;
  try {
    TRemoteCall call(*c.GetSession(), REQUEST_CLOSECURSOR);
    call.Out().WriteInt32(c.RemoteHandle);
    call.Send();
  } catch (...) {
    // The cursor closes here whatever the server says.
  }
}

// ---- Position requests

void TDataCursor::WriteRemotePosition(TFrameWriter& out) const {
  out.WriteInt32(RemoteHandle);
  const size_t key_size = static_cast<size_t>(GetKeySize());
  if (remote_.key.size() >= key_size) {
    out.WriteParam(remote_.key.data(), key_size);
  } else {
    // A key held shorter than the index's goes padded with zeros.
    std::array<uint8_t, kKeyBufferSize> key{};
    std::memcpy(key.data(), remote_.key.data(), remote_.key.size());
    out.WriteParam(key.data(), key_size);
  }
  out.WriteBool(AtBOF());
  out.WriteBool(AtEOF());
}

void TDataCursor::RemotePositionRequest(uint16_t code, bool may_owe) {
  remote_.ahead_request = 0;
  const bool to_end = code == REQUEST_SETTOBEGIN || code == REQUEST_SETTOEND;
  // Opening a dataset moves to its first row more than once. When nothing
  // went to the server since a reply left this cursor at that end, the
  // server's cursor stands there too (or goes there with the next request,
  // which carries the position), and the state held is the one a second
  // reply would bring: the request is saved.
  if (to_end && SettledAt(code)) return;
  TDataSession& session = *GetSession();
  // A move to the beginning is mostly followed by a forward read (First):
  // it goes with that read. Until then the cursor stands at the beginning
  // here, and the server's twin goes there before any other request.
  if (code == REQUEST_SETTOBEGIN && may_owe &&
      (session.ServerFeatures() & kFeatureReadFromBegin) != 0) {
    if (!remote_.begin_owed)
      session.OweRequest(this, [this] {
        remote_.begin_owed = false;
        RemotePositionRequest(REQUEST_SETTOBEGIN, false);
      });
    remote_.begin_owed = true;
    // Neither the row held nor an end the server's twin stood at holds now.
    remote_.held_requests = ~uint64_t{0};
    remote_.settled_requests = ~uint64_t{0};
    nav_.position.at_beginning = true;
    nav_.position.at_end = false;
    return;
  }
  TRemoteCall call(session, code);
  if (to_end)
    call.Out().WriteInt32(RemoteHandle);
  else
    WriteRemotePosition(call.Out());
  if (KeepsRequestHeader(code)) remote_.last_request = code;
  ReadStateReply(call.Send(RemoteCallbacks()));
  NoteSettled(session);
}

void TRemoteCursorAccess::SetToBegin() {
  cursor_.RemotePositionRequest(REQUEST_SETTOBEGIN);
}

void TRemoteCursorAccess::SetToEnd() {
  cursor_.RemotePositionRequest(REQUEST_SETTOEND);
}

void TRemoteCursorAccess::Refresh() {
  cursor_.RemotePositionRequest(REQUEST_REFRESH);
}

// A remote cursor's counts and position are the server's: ask for them.
void TRemoteCursorAccess::SettleAfterRollback() {
  // The row a write sent back may be gone with the rollback.
  cursor_.remote_.ridden_image = false;
  cursor_.RemotePositionRequest(REQUEST_REFRESH);
}

bool TDataCursor::SettledAt(uint16_t code) {
  return remote_.settled_requests == GetSession()->RequestCount() &&
         (code == REQUEST_SETTOBEGIN ? AtBOF() : AtEOF());
}

void TDataCursor::NoteSettled(const TDataSession& session) {
  remote_.settled_requests = AtBOF() || AtEOF() ? session.RequestCount() : ~uint64_t{0};
}

// ---- Records

bool TDataCursor::MayHoldRemoteRecord() const {
  // A record with BLOB fields names buffers of the server's reads.
  return GetBlobFieldCount() == 0;
}

void TDataCursor::HoldRemoteRecord(uint16_t result) {
  remote_.held_requests = GetSession()->RequestCount();
  remote_.held_result = result;
}

uint16_t TRemoteCursorAccess::GetCurrentRecord(uint8_t* buffer, bool lock) {
  TDataCursor& c = cursor_;
  auto& remote = c.remote_;
  // The record a reply just brought, with nothing sent since: the server
  // read it then, so the answer is the one a read at that moment gives,
  // and the records read ahead with it stay good. A lock is the server's
  // to take.
  if (!lock && remote.held_requests == c.GetSession()->RequestCount()) {
    if (buffer != nullptr)
      std::memcpy(buffer, c.current_.data(), static_cast<size_t>(c.record_size_));
    return remote.held_result;
  }
  // A search made for an edit took the lock already: with nothing sent
  // since, its locking read is this one.
  if (lock && remote.find_locked && remote.held_requests == c.GetSession()->RequestCount()) {
    remote.find_locked = false;
    if (buffer != nullptr)
      std::memcpy(buffer, c.current_.data(), static_cast<size_t>(c.record_size_));
    return remote.find_locked_result;
  }
  if (lock) c.ReleaseFindLock();
  remote.ahead_request = 0;
  // The row this cursor's own write left, sent back by the server, on a
  // table it holds exclusively, in a transaction: nobody else can have
  // changed it since, and a rollback would have dropped the image. The
  // locking read then goes with the next request, and the row the server
  // reads is checked against this one there: a lock refused or another row
  // refuses the transaction's commit as a write that failed does.
  const bool rides = lock && c.Exclusive && remote.ridden_image && remote.riding == 0 &&
                     c.InTransaction() &&
                     (c.GetSession()->ServerFeatures() & kFeatureWritesRide) != 0;
  TRemoteCall call(*c.GetSession(), REQUEST_GETCURRECORD);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  const size_t size = static_cast<size_t>(c.record_size_);
  if (buffer != nullptr)
    out.WriteParam(buffer, size);
  else
    out.WriteParam(c.new_.data(), 0);
  out.WriteBool(lock);
  // A locking read sent again would meet its own lock.
  if (lock) call.OnlyOnce();
  remote.last_request = REQUEST_GETCURRECORD;
  if (rides) {
    std::vector<uint8_t> expected(c.current_.begin(), c.current_.begin() + size);
    const int32_t directory = c.directory_->RemoteHandle;
    ++remote.riding;
    call.Ride(&c, directory, [&c, expected = std::move(expected), directory](TFrameReader* in) {
      --c.remote_.riding;
      if (in == nullptr) return;
      const uint16_t result = static_cast<uint16_t>(in->ReadInteger());
      c.ReadStateReply(*in);
      const size_t length = expected.size();
      ReadExact(*in, c.current_.data(), length);
      if (result != kReadOK)
        c.GetSession()->RefuseRiddenRequest(directory, result);
      else if (std::memcmp(c.current_.data(), expected.data(), length) != 0)
        c.GetSession()->RefuseRiddenRequest(directory, MOVARI_KEYORRECDELETED);
    });
    if (buffer != nullptr) std::memcpy(buffer, c.current_.data(), size);
    return kReadOK;
  }
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  const uint16_t code = static_cast<uint16_t>(in.ReadInteger());
  c.ReadStateReply(in);
  ReadExact(in, c.current_.data(), size);
  if (buffer != nullptr) std::memcpy(buffer, c.current_.data(), size);
  return code;
}

// 250 and 260 read ahead: one reply holds up to RemoteReadSize groups of
// result code, state and record, taken one per call. A block is asked for
// when the one held is used up or belongs to the other direction; any other
// request drops it, since it moves the server's cursor away from it, and so
// does any change this session sent since, through whichever cursor or
// statement, since the block may hold the rows it changed.
uint16_t TDataCursor::RemoteGetRecord(uint16_t code, uint8_t* buffer) {
  TDataSession& session = *GetSession();
  remote_.reading_on = code == REQUEST_GETNEXTRECORD;
  // The move to the beginning put off goes with this read.
  const bool from_begin = code == REQUEST_GETNEXTRECORD && remote_.begin_owed;
  if (from_begin) {
    remote_.begin_owed = false;
    session.ForgetOwedRequest(this);
  }
  if (from_begin || remote_.ahead_request != code || remote_.ahead.AtEnd() ||
      remote_.ahead_changes != session.ChangeRequestCount()) {
    remote_.ahead_request = 0;
    ++remote_.block_reads;
    TRemoteCall call(session, code);
    WriteRemotePosition(call.Out());
    call.Out().WriteInt32(std::max<int32_t>(1, RemoteReadSize));
    if (from_begin) call.Out().WriteByte(kReadFromBegin);
    remote_.last_request = code;
    TFrameReader& in = call.Send(RemoteCallbacks());
    // Kept apart: the session's reply buffer serves the next request.
    remote_.ahead.Assign(in);
    remote_.ahead_request = code;
    remote_.ahead_changes = session.ChangeRequestCount();
  }
  TFrameReader& in = remote_.ahead;
  const uint16_t result = static_cast<uint16_t>(in.ReadInteger());
  ReadStateReply(in);
  const size_t size = static_cast<size_t>(record_size_);
  if (result != kReadOK) {
    in.ReadItem();
    if (buffer != nullptr) ClearRecordBuffer(buffer);
    return result;
  }
  ReadExact(in, current_.data(), size);
  if (buffer != nullptr) std::memcpy(buffer, current_.data(), size);
  return result;
}

uint16_t TRemoteCursorAccess::GetNextRecord(uint8_t* buffer) {
  return cursor_.RemoteGetRecord(REQUEST_GETNEXTRECORD, buffer);
}

uint16_t TRemoteCursorAccess::GetPriorRecord(uint8_t* buffer) {
  return cursor_.RemoteGetRecord(REQUEST_GETPRIORRECORD, buffer);
}

// The server reads a statement's listed records itself.
bool TRemoteCursorAccess::ReadListedRecord(std::span<const int32_t> /*records*/, size_t /*at*/,
                                           uint8_t* /*buffer*/) {
  return false;
}

// ---- Record blocks

uint16_t TDataCursor::RemoteReadRecordBlock(uint16_t code, int32_t number, const uint8_t* bookmark,
                                            bool restore, int32_t& count, uint8_t* records,
                                            uint8_t* bookmarks) {
  remote_.ahead_request = 0;
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  TRemoteCall call(*GetSession(), code);
  TFrameWriter& out = call.Out();
  out.WriteInt32(RemoteHandle);
  if (code == REQUEST_READABSOLUTERECORDBLOCK) {
    out.WriteInt32(number);
  } else if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    // Bookmark, offset, restore byte, then the count, as the server reads them.
    out.WriteParam(bookmark, bookmark_size);
    out.WriteInt32(number);
    out.WriteBool(restore);
  }
  out.WriteInt32(count);
  remote_.last_request = code;
  TFrameReader& in = call.Send(RemoteCallbacks());
  const uint16_t result = static_cast<uint16_t>(in.ReadInteger());
  ReadStateReply(in);
  const int32_t read = in.ReadInt32();
  // Never more than the caller made room for.
  if (read < 0 || read > count) RaiseError(MOVARI_UNCOMPRESS);
  // The server sends every slot asked for, those after the count zero; a
  // block of only the slots read is taken as well.
  const size_t n = static_cast<size_t>(read);
  const size_t asked = static_cast<size_t>(count);
  for (const auto& [dest, slot] : {std::pair{records, record_size}, {bookmarks, bookmark_size}}) {
    const std::string_view item = in.ReadItem();
    if (item.size() != n * slot && item.size() != asked * slot) RaiseError(MOVARI_UNCOMPRESS);
    std::memcpy(dest, item.data(), item.size());
  }
  count = read;
  return result;
}

uint16_t TRemoteCursorAccess::ReadFirstRecordBlock(int32_t& count, uint8_t* records,
                                                   uint8_t* bookmarks) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, count,
                                       records, bookmarks);
}

uint16_t TRemoteCursorAccess::ReadNextRecordBlock(int32_t& count, uint8_t* records,
                                                  uint8_t* bookmarks) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, count,
                                       records, bookmarks);
}

uint16_t TRemoteCursorAccess::ReadPriorRecordBlock(int32_t& count, uint8_t* records,
                                                   uint8_t* bookmarks) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, count,
                                       records, bookmarks);
}

uint16_t TRemoteCursorAccess::ReadLastRecordBlock(int32_t& count, uint8_t* records,
                                                  uint8_t* bookmarks) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, count,
                                       records, bookmarks);
}

uint16_t TRemoteCursorAccess::ReadAbsoluteRecordBlock(int32_t record_number, int32_t& count,
                                                      uint8_t* bookmarks, uint8_t* records) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, record_number, nullptr,
                                       false, count, records, bookmarks);
}

uint16_t TRemoteCursorAccess::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark,
                                                      uint8_t* bookmarks, uint8_t* records,
                                                      int32_t& count, bool restore) {
  return cursor_.RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, offset, bookmark, restore,
                                       count, records, bookmarks);
}

// Refresh (1330) and delete (1360) blocks: the slots go out whole; a refresh
// gets records and bookmarks back, a delete the count done and the records.
void TDataCursor::RemoteSlotBlock(uint16_t code, int32_t count, uint8_t* records,
                                  uint8_t* bookmarks, int32_t* done) {
  remote_.ahead_request = 0;
  const size_t records_size = static_cast<size_t>(count) * static_cast<size_t>(record_size_);
  const size_t bookmarks_size = static_cast<size_t>(count) * static_cast<size_t>(GetBookmarkSize());
  TRemoteCall call(*GetSession(), code);
  TFrameWriter& out = call.Out();
  out.WriteInt32(RemoteHandle);
  out.WriteInt32(count);
  out.WriteParam(records, records_size);
  out.WriteParam(bookmarks, bookmarks_size);
  remote_.last_request = code;
  TFrameReader& in = call.Send(RemoteCallbacks());
  ReadStateReply(in);
  if (done != nullptr) *done = in.ReadInt32();
  ReadExact(in, records, records_size);
  if (done == nullptr) ReadExact(in, bookmarks, bookmarks_size);
}

namespace {

// A block record a read-only cursor refuses before any request, with the
// outcome a local block gives it: failed (2), then the error code.
void RefuseBlockRecord(uint8_t* record) {
  SetRecordStatus(record, 2);
  SetRecordNumber(record, MOVARI_OSEACCES);
}

}  // namespace

void TRemoteCursorAccess::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  cursor_.RemoteSlotBlock(REQUEST_REFRESHRECORDBLOCK, count, records, bookmarks, nullptr);
}

// A read-only cursor refuses each record here as a local one does; the
// server checks the user's rights again.
void TRemoteCursorAccess::DeleteRecordBlock(int32_t count, int32_t& done, uint8_t* bookmarks,
                                            uint8_t* records) {
  TDataCursor& c = cursor_;
  if (c.ReadOnly) {
    const size_t record_size = static_cast<size_t>(c.record_size_);
    for (int32_t slot = 0; slot < count; ++slot)
      RefuseBlockRecord(records + static_cast<size_t>(slot) * record_size);
    return;
  }
  c.RemoteSlotBlock(REQUEST_DELETERECORDBLOCK, count, records, bookmarks, &done);
}

void TRemoteCursorAccess::AddRecordBlock(int32_t& done,
                                         const TDataCursor::TRecordBlockValues& values,
                                         uint8_t* bookmark, uint8_t* record) {
  if (cursor_.ReadOnly) return RefuseBlockRecord(record);
  cursor_.RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, done, values, bookmark, record);
}

void TRemoteCursorAccess::UpdateRecordBlock(int32_t& done,
                                            const TDataCursor::TRecordBlockValues& values,
                                            uint8_t* bookmark, uint8_t* record) {
  if (cursor_.ReadOnly) return RefuseBlockRecord(record);
  cursor_.RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, done, values, bookmark, record);
}

void TDataCursor::RemoteWriteRecordBlock(uint16_t code, int32_t& done,
                                         const TRecordBlockValues& values, uint8_t* bookmark,
                                         uint8_t* record) {
  remote_.ahead_request = 0;
  const size_t record_size = static_cast<size_t>(record_size_);
  const size_t bookmark_size = static_cast<size_t>(GetBookmarkSize());
  TRemoteCall call(*GetSession(), code);
  TFrameWriter& out = call.Out();
  out.WriteInt32(RemoteHandle);
  out.WriteParam(record, record_size);
  out.WriteParam(bookmark, bookmark_size);
  const uint8_t* p = values.block.data();
  const uint8_t* end = p + values.block.size();
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& d = GetFieldDesc(field);
    const size_t size = d.DataType == kFieldBlob ? 9 : static_cast<size_t>(d.DataSize) + 1;
    if (static_cast<size_t>(end - p) < size) RaiseError(MOVARI_UNCOMPRESS);
    out.WriteParam(p, size);
    if (d.DataType == kFieldBlob) {
      uint32_t length;
      uint32_t number;
      std::memcpy(&length, p + 1, 4);
      std::memcpy(&number, p + 5, 4);
      if (number >= values.blobs.size() || values.blobs[number].size() < length)
        RaiseError(MOVARI_UNCOMPRESS);
      out.WriteParam(values.blobs[number].data(), length);
    }
    p += size;
  }
  remote_.last_request = code;
  TFrameReader& in = call.Send(RemoteCallbacks());
  ReadStateReply(in);
  done = in.ReadInt32();
  ReadExact(in, record, record_size);
  ReadExact(in, bookmark, bookmark_size);
}

// ---- Index and positioning

void TRemoteCursorAccess::SetActiveIndex(int number) {
  SetIndexName(cursor_.table_->GetIndexDescriptor(number).Name.View());
}

void TRemoteCursorAccess::SetIndexName(std::string_view name) {
  TDataCursor& c = cursor_;
  const std::string_view wanted = name;
  if (!c.IsPhysicalOrder() && CompareNamesNoCase(wanted, c.nav_.layout.name) == 0) return;
  int found = -1;
  for (int slot = 0; slot <= c.GetIndexCount(); ++slot) {
    if (CompareNamesNoCase(c.table_->GetIndexDescriptor(slot).Name.View(), wanted) == 0) {
      found = slot;
      break;
    }
  }
  if (found < 0) {
    RaiseError(MOVARI_INVALIDINDEXNAME, ErrorContext{.database_name = c.GetDatabaseName(),
                                                     .table_name = c.GetDisplayTableName(),
                                                     .index_name = std::string(name)});
  }
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_SETINDEXNAME);
  c.WriteRemotePosition(call.Out());
  call.Out().WriteText(wanted);
  c.remote_.last_request = REQUEST_SETINDEXNAME;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  // The state's key is one of the new index.
  c.SelectIndex(found);
  c.ReadStateReply(in);
}

bool TRemoteCursorAccess::SetToRecordNumber(int32_t n) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_SETTORECNO);
  call.Out().WriteInt32(c.RemoteHandle);
  call.Out().WriteInt32(n);
  c.remote_.last_request = REQUEST_SETTORECNO;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
  return c.remote_.logical == n && !(c.AtBOF() && c.AtEOF());
}

void TRemoteCursorAccess::SetToCursor(const TDataCursor& other) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_SETTOCURSOR);
  c.WriteRemotePosition(call.Out());
  other.WriteRemotePosition(call.Out());
  c.remote_.last_request = REQUEST_SETTOCURSOR;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
}

bool TRemoteCursorAccess::SetToBookmark(std::span<const uint8_t> bookmark, bool nearest,
                                        bool skip_change_check) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  std::array<uint8_t, kKeyBufferSize> key{};
  const size_t key_size = static_cast<size_t>(c.GetKeySize());
  std::memcpy(key.data(), bookmark.data(), std::min(key_size, bookmark.size()));
  TRemoteCall call(*c.GetSession(), REQUEST_SETTOBOOKMARK);
  call.Out().WriteInt32(c.RemoteHandle);
  call.Out().WriteParam(key.data(), key_size);
  call.Out().WriteBool(nearest);
  call.Out().WriteBool(skip_change_check);
  c.remote_.last_request = REQUEST_SETTOBOOKMARK;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  const bool found = in.ReadBool();
  c.ReadStateReply(in);
  return found;
}

// ---- Writing

bool TDataCursor::MayRideWrite(uint16_t code) const {
  if (!RideNextWrite || (code != REQUEST_APPENDRECORD && code != REQUEST_MODIFYRECORD))
    return false;
  if ((GetSession()->ServerFeatures() & kFeatureWritesRide) == 0 || !InTransaction()) return false;
  // What the server makes of the row (a BLOB stored, a computed value)
  // would differ from what the caller holds. A number an append is handed
  // out is the server's to give whether the caller waits or not: the row
  // comes back with the write's reply, and the dataset takes it from there
  // when the number or the row's place is first read.
  for (const TFieldDescriptor& d : table_->DataFile().Image().Fields())
    if (d.DataType == kFieldBlob || d.Computed != 0 ||
        (d.SubType == kSubTypeAutoInc && code != REQUEST_APPENDRECORD))
      return false;
  for (const TOpenBlobList::Entry& e : open_blobs_.Entries())
    if (e.buffer->Modified) return false;
  return true;
}

void TDataCursor::SettleRidingWrites() const {
  if (remote_.riding > 0) GetSession()->SendRidingWrites();
}

bool TDataCursor::RiddenRecord(uint8_t* buffer) {
  SettleRidingWrites();
  if (!remote_.ridden_image) {
    // The number the server gave the row is not in what the caller posted:
    // the row is read where the append left the server's cursor.
    if (!std::exchange(remote_.numbered_unread, false)) return false;
    return access_->GetCurrentRecord(buffer, false) == kReadOK;
  }
  std::memcpy(buffer, current_.data(), static_cast<size_t>(record_size_));
  return true;
}

void TDataCursor::RemoteWriteRecord(uint16_t code, uint8_t* buffer, bool reposition,
                                    bool unlock_after) {
  const bool rides = MayRideWrite(code);
  // A cursor reading forward (the lines of a document, one changed on the
  // way) goes on reading after the write; one whose write rides reads no
  // rows on from it.
  const bool reading_on = remote_.reading_on && !rides;
  remote_.ahead_request = 0;
  TRemoteCall call(*GetSession(), code);
  TFrameWriter& out = call.Out();
  // A write that rides ahead of this one left the server's cursor where the
  // client will hear of it (a write reads nothing ahead): the server reads
  // no position while its cursor is in step.
  WriteRemotePosition(out);
  WriteRemoteRecordAndBlobs(out, buffer);
  if (code == REQUEST_MODIFYRECORD) out.WriteBool(unlock_after);
  out.WriteBool(reposition);
  if (code != REQUEST_DELETERECORD) WriteRemoteModifiedBlobs(out, buffer);
  // The dataset reads the record again after posting it: it comes back
  // with this reply. A write that rides asks for it too: the server's
  // cursor then reads the row again, as after Post, and its next locked
  // read compares with that row.
  const bool record_back = code != REQUEST_DELETERECORD && MayHoldRemoteRecord();
  if (record_back) out.WriteByte(kWriteSendsRecordBack);
  // The rows after it come as a GETNEXTRECORD block would bring them; older
  // servers ignore the item.
  if (record_back && reading_on) out.WriteInt32(std::max<int32_t>(kWriteReadAhead, RemoteReadSize));
  if (rides) {
    remote_.last_request = code;
    ++remote_.riding;
    const bool numbered = code == REQUEST_APPENDRECORD && has_auto_inc_;
    call.Ride(this, directory_->RemoteHandle, [this, numbered](TFrameReader* in) {
      --remote_.riding;
      if (in == nullptr) return;
      ReadStateReply(*in);
      if (in->AtEnd()) {
        remote_.numbered_unread = numbered;
        return;
      }
      in->ReadInteger();
      ReadStateReply(*in);
      ReadExact(*in, current_.data(), static_cast<size_t>(record_size_));
      remote_.ridden_image = true;
    });
    return;
  }
  remote_.last_request = code;
  TFrameReader& in = call.Send(RemoteCallbacks());
  ReadStateReply(in);
  // Servers that do not know the byte, or whose read moved the cursor, send
  // the state alone.
  if (record_back && !in.AtEnd()) {
    const uint16_t result = static_cast<uint16_t>(in.ReadInteger());
    ReadStateReply(in);
    ReadExact(in, current_.data(), static_cast<size_t>(record_size_));
    HoldRemoteRecord(result);
    if (reading_on && !in.AtEnd()) {
      // Counted after this write: a later change drops them.
      remote_.ahead.Assign(in);
      remote_.ahead_request = REQUEST_GETNEXTRECORD;
      remote_.ahead_changes = GetSession()->ChangeRequestCount();
    }
  }
  if (code == REQUEST_APPENDRECORD) SetRecordNumber(buffer, remote_.physical);
  // The server stored them: the temporary buffers go without a request.
  FreeAllBlobs(false);
  if (code != REQUEST_DELETERECORD) RemoteBlobsStored(buffer);
}

void TRemoteCursorAccess::AppendRecord(uint8_t* buffer, bool reposition,
                                       bool /*keep_record_number*/, bool /*keep_auto_inc*/,
                                       bool /*skip_duplicate_check*/, bool /*compute_hash*/) {
  cursor_.RemoteWriteRecord(REQUEST_APPENDRECORD, buffer, reposition, false);
}

void TRemoteCursorAccess::ModifyRecord(uint8_t* buffer, bool unlock_after,
                                       bool /*skip_duplicate_check*/, bool reposition) {
  cursor_.RemoteWriteRecord(REQUEST_MODIFYRECORD, buffer, reposition, unlock_after);
}

void TRemoteCursorAccess::DeleteRecord(uint8_t* buffer, bool reposition) {
  cursor_.RemoteWriteRecord(REQUEST_DELETERECORD, buffer, reposition, false);
}

void TRemoteCursorAccess::CancelRecord() {
  if (cursor_.open_) cursor_.RemoteSimpleRequest(REQUEST_CANCELRECORD, {});
}

// Keys are deferred into the index files, which are the server's.
void TRemoteCursorAccess::DeferIndexKeys(std::span<const int> /*slots*/) {
  cursor_.RaiseCursorError(MOVARI_OSEACCES);
}

void TDataCursor::RemoteSimpleRequest(uint16_t code, std::initializer_list<uint8_t> extra) {
  TRemoteCall call(*GetSession(), code);
  call.Out().WriteInt32(RemoteHandle);
  for (uint8_t byte : extra) call.Out().WriteByte(byte);
  if (KeepsRequestHeader(code)) remote_.last_request = code;
  call.Send(RemoteCallbacks());
}

// ---- Locks

// A lock a search took for an edit that did not follow at once: given back
// (inside a transaction the server keeps its byte, as for any unlock), so
// that a locking read can take it again.
void TDataCursor::ReleaseFindLock() {
  remote_.lock_next_find = false;
  if (!std::exchange(remote_.find_locked, false)) return;
  RemoteUnlockRecord(remote_.find_locked_record);
}

void TDataCursor::RemoteUnlockRecord(int32_t record) {
  TRemoteCall call(*GetSession(), REQUEST_UNLOCKRECORD);
  WriteRemotePosition(call.Out());
  call.Out().WriteInt32(record);
  call.Send(RemoteCallbacks());
}

// A lock the caller knows to be given back already needs no request.
void TRemoteCursorAccess::UnlockRecord(int32_t record, bool already_released) {
  if (!already_released) cursor_.RemoteUnlockRecord(record);
}

void TRemoteCursorAccess::LockTable() {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_LOCKTABLE);
  call.Out().WriteInt32(c.RemoteHandle);
  c.remote_.last_request = REQUEST_LOCKTABLE;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
}

void TRemoteCursorAccess::UnlockTable() {
  cursor_.RemoteSimpleRequest(REQUEST_UNLOCKTABLE, {});
}

bool TDataCursor::RemoteSemaphore(uint16_t code, int32_t semaphore) {
  TRemoteCall call(*GetSession(), code);
  call.Out().WriteInt32(RemoteHandle);
  call.Out().WriteInt32(semaphore);
  return call.Send(RemoteCallbacks()).ReadBool();
}

bool TRemoteCursorAccess::LockSemaphore(int32_t semaphore) {
  return cursor_.RemoteSemaphore(REQUEST_LOCKSEMAPHORE, semaphore);
}

bool TRemoteCursorAccess::UnlockSemaphore(int32_t semaphore) {
  return cursor_.RemoteSemaphore(REQUEST_UNLOCKSEMAPHORE, semaphore);
}

void TRemoteCursorAccess::FlushBuffers(bool force, bool reset_cache, bool blob_header,
                                       bool index_header, bool data_header) {
  cursor_.RemoteSimpleRequest(REQUEST_FLUSHBUFFERS,
                              {force, reset_cache, data_header, index_header, blob_header});
}

void TRemoteCursorAccess::FlushOSBuffers() {
  cursor_.RemoteSimpleRequest(REQUEST_FLUSHOSBUFFERS, {});
}

int64_t TRemoteCursorAccess::GetTableSize() {
  return cursor_.RemoteGetTableSize();
}

void TDataCursor::RemoteGetDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                      std::string& password) {
  TRemoteCall call(*GetSession(), REQUEST_GETDATAHEADER);
  call.Out().WriteInt32(RemoteHandle);
  call.Out().WriteText(table_name_);
  TFrameReader& in = call.Send(RemoteCallbacks());
  ReadExact(in, header.data(), header.size());
  // A plain text item, as every text on the wire.
  password = in.ReadText();
}

// ---- Locate and filters

bool TRemoteCursorAccess::Locate(std::span<const int16_t> field_numbers, uint8_t* record_out,
                                 int partial_length, bool case_insensitive, const uint8_t* values) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_LOCATE);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteInt16(static_cast<int16_t>(std::min<size_t>(field_numbers.size(), 128)));
  // 128 16-bit slots, little-endian.
  std::array<uint8_t, 256> numbers{};
  for (size_t i = 0; i < field_numbers.size() && i < 128; ++i) {
    numbers[2 * i] = static_cast<uint8_t>(field_numbers[i]);
    numbers[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(field_numbers[i]) >> 8);
  }
  out.WriteParam(numbers.data(), numbers.size());
  out.WriteParam(values, static_cast<size_t>(c.record_size_));
  out.WriteBool(case_insensitive);
  out.WriteInt16(static_cast<int16_t>(partial_length));
  out.WriteBool(record_out != nullptr);
  c.remote_.last_request = REQUEST_LOCATE;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  const bool found = in.ReadBool();
  c.ReadStateReply(in);
  if (record_out != nullptr) ReadExact(in, record_out, static_cast<size_t>(c.record_size_));
  return found;
}

// Adds the filter's twin on the server and keeps its handle. The server
// analyses the condition: this side never does.
void TRemoteCursorAccess::FilterAdded(TFilter& filter, bool with_estimates, bool after_earlier,
                                      bool owns_tree) {
  TDataCursor& c = cursor_;
  filter.LeaveAnalysisToServer();
  const int64_t version = c.GetSession()->ServerVersion();
  const bool expression = !filter.IsCallbackFilter();
  TRemoteCall call(*c.GetSession(), expression ? REQUEST_ADDEXPRFILTER : REQUEST_ADDCALLBACKFILTER);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  if (expression) {
    std::vector<uint8_t> image;
    if (version <= 40500) EncodeTokenKinds(filter.Tree());
    size_t size = 0;
    try {
      size = WriteExpressionTree(filter.Tree(), image);
    } catch (...) {
      if (version <= 40500) DecodeTokenKinds(filter.Tree());
      throw;
    }
    if (version <= 40500) DecodeTokenKinds(filter.Tree());
    out.WriteInt32(static_cast<int32_t>(size));
    out.WriteParam(image.data(), size);
    out.WriteBool(owns_tree);
  }
  out.WriteBool(after_earlier);
  if (version < 41100) out.WriteByte(0);
  out.WriteBool(with_estimates);
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  filter.ServerHandle = static_cast<uint32_t>(in.ReadInt32());
  if (expression) in.ReadByte();  // the server's optimisation level
}

void TRemoteCursorAccess::FilterRequest(uint16_t code, uint32_t server_handle) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), code);
  c.WriteRemotePosition(call.Out());
  call.Out().WriteInt32(static_cast<int32_t>(server_handle));
  c.remote_.last_request = code;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  if (code == REQUEST_ACTIVATEFILTER && c.GetSession()->ServerVersion() >= 40600) {
    double seconds = 0;
    ReadExact(in, &seconds, sizeof seconds);
    c.last_filter_seconds_ = seconds;
  }
  c.ReadStateReply(in);
}

void TRemoteCursorAccess::FilterDropped(size_t /*dropped_at*/, uint32_t server_handle,
                                        bool server_already_dropped) {
  if (!server_already_dropped) FilterRequest(REQUEST_DROPFILTER, server_handle);
}

// The server builds the visibility; nothing is left to do here.
void TRemoteCursorAccess::ActivateFilter(TFilter* filter) {
  FilterRequest(REQUEST_ACTIVATEFILTER, filter != nullptr ? filter->ServerHandle : 0);
}

void TRemoteCursorAccess::DeactivateFilter(TFilter* filter) {
  FilterRequest(REQUEST_DEACTIVATEFILTER, filter != nullptr ? filter->ServerHandle : 0);
}

void TRemoteCursorAccess::RefreshFilterValues(TFilter*, void*, void*, TColumnResolverRoutine,
                                              TFilterRefreshPosition) {
  cursor_.RaiseRemoteNotAvailable();
}

// ---- Clone, text-index parameters, table operations

uint16_t TDataCursor::RemoteCloneCurrentRecord(uint8_t* buffer) {
  remote_.ahead_request = 0;
  TRemoteCall call(*GetSession(), REQUEST_CLONECURRECORD);
  WriteRemotePosition(call.Out());
  remote_.last_request = REQUEST_CLONECURRECORD;
  TFrameReader& in = call.Send(RemoteCallbacks());
  const uint16_t code = static_cast<uint16_t>(in.ReadInteger());
  ReadStateReply(in);
  // The clone's BLOB fields come with the stored references of the record
  // cloned: CloneCurrentRecord reads them into buffers of this side.
  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  ReadExact(in, record.data(), record.size());
  if (buffer != nullptr) std::memcpy(buffer, record.data(), record.size());
  return code;
}

void TRemoteCursorAccess::LoadTextIndexParams() {
  TDataCursor& c = cursor_;
  TRemoteCall call(*c.GetSession(), REQUEST_TEXTINDEXPARAMS);
  call.Out().WriteInt32(c.RemoteHandle);
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  TTextIndexParams params;
  ReadRemoteNameList(in, params.stop_words);
  params.space = TextToCharSet(in.ReadItem());
  params.include = TextToCharSet(in.ReadItem());
  c.text_params_ = std::move(params);
  c.text_params_loaded_ = true;
  c.text_params_changed_ = false;
}

namespace {

// Stop words (count, or -1 for none given, then the words), the space and
// the include set as texts.
void WriteTextIndexParams(TFrameWriter& out, const std::vector<std::string>* stop_words,
                          const CharSet* space, const CharSet* include) {
  if (stop_words == nullptr) {
    out.WriteInt32(-1);
  } else {
    out.WriteInt32(static_cast<int32_t>(stop_words->size()));
    for (const std::string& word : *stop_words) out.WriteText(word);
  }
  const std::string space_text = space != nullptr ? CharSetToText(*space) : std::string();
  const std::string include_text = include != nullptr ? CharSetToText(*include) : std::string();
  out.WriteParam(space_text.data(), space_text.size());
  out.WriteParam(include_text.data(), include_text.size());
}

// The table options of create and alter, in the order both requests carry
// them.
template <typename TParams>
void WriteTableOptions(TFrameWriter& out, const TParams& params, uint32_t page_size,
                       uint32_t block_size, std::string_view password) {
  out.WriteInt32(static_cast<int32_t>(params.Locale));
  out.WriteInt16(static_cast<int16_t>(params.UserMajorVersion));
  out.WriteInt16(static_cast<int16_t>(params.UserMinorVersion));
  out.WriteBool(params.Encrypted);
  out.WriteText(password);
  out.WriteText(params.Description);
  out.WriteInt32(static_cast<int32_t>(page_size));
  out.WriteInt32(static_cast<int32_t>(block_size));
  out.WriteInt32(static_cast<int32_t>(params.LastAutoInc));
  WriteTextIndexParams(out, params.StopWords, params.SpaceChars, params.IncludeChars);
}

}  // namespace

void TRemoteCursorAccess::CreateTable(const TCreateTableParams& params,
                                      std::span<const TFieldDescriptor> fields,
                                      std::span<const TIndexDescriptor> indexes, int secondary,
                                      uint32_t page_size, uint32_t block_size,
                                      std::string_view password) {
  TDataCursor& c = cursor_;
  TRemoteCall call(*c.GetSession(), REQUEST_CREATETABLE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(c.table_name_);
  out.WriteBool(c.TemporaryTable);
  WriteTableOptions(out, params, page_size, block_size, password);
  out.WriteBool(params.ReplaceExisting);
  out.WriteInt16(static_cast<int16_t>(fields.size()));
  for (const TFieldDescriptor& d : fields) out.WriteParam(&d, sizeof d);
  out.WriteByte(static_cast<uint8_t>(secondary));
  for (int slot = 0; slot <= secondary; ++slot)
    out.WriteParam(&indexes[static_cast<size_t>(slot)], kIndexDescriptorSize);
  out.WriteParam(&indexes[kTextIndexSlot], kIndexDescriptorSize);
  call.Send(c.RemoteCallbacks());
}

void TRemoteCursorAccess::TableRequest(uint16_t code, std::string_view new_name) {
  TDataCursor& c = cursor_;
  if (code == REQUEST_EMPTYTABLE && !c.open_) {
    // Emptying works on an open twin: open, empty, close again.
    c.Open();
    try {
      TableRequest(code);
    } catch (...) {
      try {
        c.Close();
      } catch (...) {
      }
      throw;
    }
    c.Close();
    return;
  }
  TRemoteCall call(*c.GetSession(), code);
  call.Out().WriteInt32(c.RemoteHandle);
  if (code == REQUEST_EMPTYTABLE) {
    c.remote_.ahead_request = 0;
    c.remote_.last_request = code;
    c.ReadStateReply(call.Send(c.RemoteCallbacks()));
    return;
  }
  call.Out().WriteText(c.table_name_);
  if (code == REQUEST_RENAMETABLE) call.Out().WriteText(new_name);
  call.Send(c.RemoteCallbacks());
}

void TRemoteCursorAccess::DeleteTable() {
  TableRequest(REQUEST_DELETETABLE);
}

void TRemoteCursorAccess::RenameTable(std::string_view new_name) {
  TableRequest(REQUEST_RENAMETABLE, new_name);
}

// The server chooses how to empty its table.
void TRemoteCursorAccess::EmptyTable(bool /*behind_marker*/) {
  TableRequest(REQUEST_EMPTYTABLE);
}

void TRemoteCursorAccess::GetClosedDataHeader(std::span<uint8_t, kTableHeaderSize> header,
                                              std::string& password) {
  cursor_.RemoteGetDataHeader(header, password);
}

// ---- Index definitions

// The server removes duplicates as its options (set by AddPrimaryIndex and
// AddSecondaryIndex) say.
void TRemoteCursorAccess::AddIndex(const TIndexDescriptor& desc, bool primary,
                                   bool /*remove_duplicates*/) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  const uint16_t code = primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX;
  TRemoteCall call(*c.GetSession(), code);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteParam(&desc, kIndexDescriptorSize);
  out.WriteBool(c.remote_.index_option2);
  if (c.GetSession()->ServerVersion() >= 42500) out.WriteBool(c.remote_.index_option1);
  c.remote_.last_request = code;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  // The twin built the index; this side only learns its definition.
  const int previous = c.nav_.layout.number;
  if (primary)
    c.table_->AddPrimaryIndexDescriptor(desc);
  else
    c.table_->AddSecondaryIndexDescriptor(desc);
  c.LoadIndexLayouts();
  c.SelectIndex(previous);
  c.ReadStateReply(in);
}

// 620 (the named index, slots first..last) or 630 (all: every index).
void TRemoteCursorAccess::DeleteIndexes(int first, int last, std::string_view name, bool all) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  const uint16_t code = all ? REQUEST_DELETEALLINDEXES : REQUEST_DELETEINDEX;
  TRemoteCall call(*c.GetSession(), code);
  c.WriteRemotePosition(call.Out());
  if (!all) call.Out().WriteText(name);
  c.remote_.last_request = code;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  TIndexFileImage& image = c.table_->IndexFile().Image();
  for (int slot = last; slot >= first; --slot) image.DeleteIndex(slot, slot != kPrimaryIndexSlot);
  c.LoadIndexLayouts();
  // The twin stands in primary order afterwards, as a local cursor does.
  c.SelectIndex(kPrimaryIndexSlot);
  c.ReadStateReply(in);
}

// ---- Maintenance, transfer and streams

int64_t TDataCursor::RemoteGetTableSize() {
  TRemoteCall call(*GetSession(), REQUEST_TABLESIZE);
  call.Out().WriteInt32(RemoteHandle);
  return call.Send(RemoteCallbacks()).ReadInt64();
}

int32_t TRemoteCursorAccess::TextTransfer(uint16_t code,
                                          const TDataCursor::TTextTransferOptions& options) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), code);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteText(options.FileName);
  out.WriteByte(static_cast<uint8_t>(options.Delimiter));
  out.WriteInt16(static_cast<int16_t>(options.Fields.size()));
  for (const TFieldDescriptor& d : options.Fields) out.WriteParam(&d, sizeof d);
  out.WriteText(options.DateFormat);
  out.WriteText(options.TimeFormat);
  out.WriteByte(static_cast<uint8_t>(options.DecimalSeparator));
  out.WriteBool(options.HeaderLine);
  out.WriteBool(options.Progress);
  c.remote_.last_request = code;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
  // The server keeps the count to itself.
  return 0;
}

int32_t TRemoteCursorAccess::ExportTable(const TDataCursor::TTextTransferOptions& options) {
  return TextTransfer(REQUEST_EXPORTTABLE, options);
}

int32_t TRemoteCursorAccess::ImportTable(const TDataCursor::TTextTransferOptions& options) {
  return TextTransfer(REQUEST_IMPORTTABLE, options);
}

std::vector<uint8_t> TRemoteCursorAccess::SaveToStream(int mode, bool progress) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_SAVETOSTREAM);
  c.WriteRemotePosition(call.Out());
  if (c.GetSession()->ServerVersion() >= kVersionKeepTablesOpen)
    call.Out().WriteByte(static_cast<uint8_t>(mode));
  call.Out().WriteBool(progress);
  c.remote_.last_request = REQUEST_SAVETOSTREAM;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  const int32_t length = in.ReadInt32();
  const std::string_view block = in.ReadItem();
  if (length < 0 || block.size() != static_cast<size_t>(length)) RaiseError(MOVARI_UNCOMPRESS);
  std::vector<uint8_t> out(block.begin(), block.end());
  c.ReadStateReply(in);
  return out;
}

void TRemoteCursorAccess::LoadFromStream(const uint8_t* data, int64_t length, bool progress,
                                         int mode) {
  TDataCursor& c = cursor_;
  if (length < 0 || length > 2147483647) RaiseError(MOVARI_UNCOMPRESS);
  c.remote_.ahead_request = 0;
  const bool newer = c.GetSession()->ServerVersion() >= kVersionKeepTablesOpen;
  TRemoteCall call(*c.GetSession(), REQUEST_LOADFROMSTREAM);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteInt32(static_cast<int32_t>(length));
  out.WriteParam(data, static_cast<size_t>(length));
  if (newer) out.WriteByte(static_cast<uint8_t>(mode));
  out.WriteBool(progress);
  // A mode-2 load asks this cursor's error callback about each failing record.
  if (newer) out.WriteBool(mode == kStreamCacheTable && c.on_cached_update_error_ != nullptr);
  c.remote_.last_request = REQUEST_LOADFROMSTREAM;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
}

bool TRemoteCursorAccess::RepairTable(bool verify, bool allow_foreign_blob_owners, bool undelete,
                                      bool force_index_rebuild) {
  TDataCursor& c = cursor_;
  TRemoteCall call(*c.GetSession(), REQUEST_REPAIRTABLE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(c.table_name_);
  // Verify, foreign owners, step progress and log wanted, undelete; a
  // forced index rebuild has no item of its own: an undelete rebuilds them.
  out.WriteBool(verify);
  out.WriteBool(allow_foreign_blob_owners);
  out.WriteBool(static_cast<bool>(c.on_step_progress_));
  out.WriteBool(static_cast<bool>(c.on_log_));
  out.WriteBool(undelete || force_index_rebuild);
  return call.Send(c.RemoteCallbacks()).ReadBool();
}

int32_t TRemoteCursorAccess::OptimizeTable(std::string_view index_name, bool delete_old_table,
                                           bool report_progress) {
  TDataCursor& c = cursor_;
  TRemoteCall call(*c.GetSession(), REQUEST_OPTIMIZETABLE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(c.table_name_);
  out.WriteText(index_name);
  out.WriteBool(delete_old_table);
  out.WriteBool(report_progress);
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  // A server may say how many records it wrote.
  return in.AtEnd() ? 0 : in.ReadInt32();
}

void TRemoteCursorAccess::CopyTable(std::string_view destination, std::string_view new_name,
                                    uint8_t option, bool copy_indexes) {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_COPYTABLE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(destination);
  out.WriteText(new_name);
  // The option has no item: the copy's one byte is copy_indexes, the other
  // whether progress is wanted.
  (void)option;
  out.WriteBool(copy_indexes);
  out.WriteBool(static_cast<bool>(c.on_progress_));
  c.remote_.last_request = REQUEST_COPYTABLE;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
}

// Upgrading rewrites the table's files in place: the server's are out of
// reach.
void TRemoteCursorAccess::UpgradeTable() {
  cursor_.RaiseRemoteNotAvailable();
}

// ---- Alter

// The definitions go as the caller gave them, not as checked and renumbered:
// the server matches old and new fields by the numbers the new descriptors
// carry.
void TRemoteCursorAccess::AlterTable(const TAlterTableParams& params, std::string_view password,
                                     uint32_t page_size, uint32_t block_size, int /*secondary*/,
                                     std::vector<TFieldDescriptor>& /*fields*/,
                                     const std::vector<int>& /*old_numbers*/,
                                     std::vector<TIndexDescriptor>& /*indexes*/,
                                     const TIndexDescriptor& /*text_index*/) {
  TDataCursor& c = cursor_;
  TRemoteCall call(*c.GetSession(), REQUEST_ALTERTABLE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(c.RemoteHandle);
  out.WriteText(c.table_name_);
  WriteTableOptions(out, params, page_size, block_size, password);
  out.WriteBool(params.NoBackup);
  out.WriteByte(0);
  out.WriteByte(0);
  out.WriteInt16(static_cast<int16_t>(params.Fields.size()));
  for (const TFieldDescriptor& d : params.Fields) out.WriteParam(&d, sizeof d);
  const size_t secondary = params.Indexes.empty() ? 0 : params.Indexes.size() - 1;
  out.WriteByte(static_cast<uint8_t>(secondary));
  if (params.Indexes.empty()) {
    const TIndexDescriptor primary{};
    out.WriteParam(&primary, kIndexDescriptorSize);
  }
  for (const TIndexDescriptor& d : params.Indexes) out.WriteParam(&d, kIndexDescriptorSize);
  const TIndexDescriptor text =
      params.TextIndex != nullptr ? *params.TextIndex : MakeEmptyTextIndex();
  out.WriteParam(&text, kIndexDescriptorSize);
  call.Send(c.RemoteCallbacks());
}

// ---- BLOBs: a remote open carries the whole BLOB; reads, writes and
// truncation then work in memory, and the changed BLOBs go with the write.

namespace {

// A BLOB field's slot: null flag, then the reference (stored first block, or
// a negative open reference) and the identifier.
constexpr size_t kSlotReference = 1;
constexpr size_t kSlotBlobID = 5;

}  // namespace

int32_t TRemoteCursorAccess::OpenBlob(int field, uint8_t* record, bool skip_remote,
                                      bool table_field, bool release_with_record, uint8_t mode) {
  TDataCursor& c = cursor_;
  const TFieldDescriptor& desc = c.BlobFieldDesc(field, table_field);
  uint8_t* slot = record + desc.Offset;
  int32_t reference = ReadLE<int32_t>(slot + kSlotReference);
  if (reference < 0) {
    if (TBlobBuffer* open = c.open_blobs_.Find(reference)) {
      if (mode == kBlobOpenReadWrite && open->ReleaseWithRecord != 0 && !release_with_record)
        open->ReleaseWithRecord = 0;
      else
        open->AddOpen();
      return open->Size();
    }
    // A stale reference: an error, unless no request is made.
    if (!skip_remote) c.RaiseCursorError(MOVARI_INVALIDBLOBOFFSET);
    reference = 0;
  }
  if (c.open_blobs_.Full()) c.RaiseCursorError(MOVARI_OPENBLOBLIMIT);
  const uint32_t first_block = static_cast<uint32_t>(reference);
  const uint32_t blob_id = ReadLE<uint32_t>(slot + kSlotBlobID);
  std::vector<uint8_t> data;
  uint32_t server_reference = 0;
  if (!skip_remote) {
    TRemoteCall call(*c.GetSession(), REQUEST_OPENBLOB);
    TFrameWriter& out = call.Out();
    out.WriteInt32(c.RemoteHandle);
    out.WriteInt16(static_cast<int16_t>(field));
    out.WriteParam(record, static_cast<size_t>(c.record_size_));
    out.WriteByte(mode);
    out.WriteBool(table_field);
    TFrameReader& in = call.Send(c.RemoteCallbacks());
    std::vector<uint8_t> held(static_cast<size_t>(c.record_size_));
    ReadExact(in, held.data(), held.size());
    server_reference = ReadLE<uint32_t>(held.data() + desc.Offset + kSlotReference);
    const int32_t size = in.ReadInt32();
    if (size < 0) RaiseError(MOVARI_UNCOMPRESS);
    if (size > 0) {
      const std::string_view bytes = in.ReadItem();
      if (bytes.size() != static_cast<size_t>(size)) RaiseError(MOVARI_UNCOMPRESS);
      data.assign(bytes.begin(), bytes.end());
    }
  }
  auto buffer = std::make_unique<TBlobBuffer>(&c, desc, first_block, blob_id,
                                              GetRecordNumber(record), mode, release_with_record);
  buffer->Data = std::move(data);
  buffer->RemoteHandle = server_reference;
  buffer->OpenCount = 1;
  TBlobBuffer& listed = *buffer;
  WriteLE<int32_t>(slot + kSlotReference, c.open_blobs_.Add(std::move(buffer)));
  c.RefreshBlobField(desc, record, listed);
  return listed.Size();
}

// The server's buffer goes with the last open here; one this cursor made
// without a request has none.
void TRemoteCursorAccess::BlobClosed(int field, const uint8_t* record, bool table_field,
                                     const TBlobBuffer& buffer) {
  if (buffer.RemoteHandle == 0) return;
  TDataCursor& c = cursor_;
  const TFieldDescriptor& desc = c.BlobFieldDesc(field, table_field);
  std::vector<uint8_t> image(record, record + c.record_size_);
  WriteLE<uint32_t>(image.data() + desc.Offset + kSlotReference, buffer.RemoteHandle);
  TRemoteCall call(*c.GetSession(), REQUEST_FREEBLOB);
  call.Out().WriteInt32(c.RemoteHandle);
  call.Out().WriteInt16(static_cast<int16_t>(field));
  call.Out().WriteParam(image.data(), image.size());
  call.Out().WriteBool(table_field);
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  if (in.AtEnd()) return;
  // The field then holds the stored BLOB the server's buffer was left with
  // (the record's append stored it there): not the one read at the open.
  std::vector<uint8_t> held(image.size());
  ReadExact(in, held.data(), held.size());
  if (TBlobBuffer* open =
          c.open_blobs_.Find(ReadLE<int32_t>(record + desc.Offset + kSlotReference))) {
    open->FirstBlock = ReadLE<uint32_t>(held.data() + desc.Offset + kSlotReference);
    open->BlobID = ReadLE<uint32_t>(held.data() + desc.Offset + kSlotBlobID);
  }
}

// The record as the server knows it: each BLOB field that names an open
// buffer names the server's reference instead; then the count of modified
// BLOBs and each one's server reference, release flag, size and bytes.
void TDataCursor::WriteRemoteRecordAndBlobs(TFrameWriter& out, const uint8_t* record) {
  std::vector<uint8_t> image(record, record + record_size_);
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& d = GetFieldDesc(field);
    if (d.DataType != kFieldBlob) continue;
    const TBlobBuffer* open = open_blobs_.Find(ReadLE<int32_t>(record + d.Offset + kSlotReference));
    if (open != nullptr)
      WriteLE<uint32_t>(image.data() + d.Offset + kSlotReference, open->RemoteHandle);
  }
  out.WriteParam(image.data(), image.size());
}

// The modified BLOBs the record names, as a local post writes them.
std::vector<TBlobBuffer*> TDataCursor::RecordRemoteBlobs(const uint8_t* record, bool modified) {
  std::vector<TBlobBuffer*> named;
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& d = GetFieldDesc(field);
    if (d.DataType != kFieldBlob) continue;
    TBlobBuffer* b = open_blobs_.Find(ReadLE<int32_t>(record + d.Offset + kSlotReference));
    if (b != nullptr && b->Mode != kBlobOpenHeld && (b->Modified || !modified)) named.push_back(b);
  }
  return named;
}

void TDataCursor::WriteRemoteModifiedBlobs(TFrameWriter& out, const uint8_t* record) {
  const std::vector<TBlobBuffer*> named = RecordRemoteBlobs(record, true);
  out.WriteInt32(static_cast<int32_t>(named.size()));
  for (const TBlobBuffer* blob : named) {
    const TBlobBuffer& b = *blob;
    out.WriteInt32(static_cast<int32_t>(b.RemoteHandle));
    out.WriteByte(b.ReleaseWithRecord);
    out.WriteInt32(b.Size());
    if (b.Size() > 0) out.WriteParam(b.Data.data(), b.Data.size());
  }
}

// The server stored them: those that stay open hold what is stored, as
// after a local post. Sent again with a later write they would be written a
// second time, beside another record's BLOBs (8963) or over the chain
// their record names.
void TDataCursor::RemoteBlobsStored(const uint8_t* record) {
  for (TBlobBuffer* b : RecordRemoteBlobs(record, false)) b->Modified = false;
}

// ---- What a remote cursor lacks

void TRemoteCursorAccess::CheckHasTrees() const {
  cursor_.RaiseRemoteNotAvailable();
}

}  // namespace kt7
