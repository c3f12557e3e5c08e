// The cursor's entry points to the key searches of key_search.h: a local
// cursor runs them on its table's index tree under one reading step; a
// remote cursor sends them to its server (requests 350, 370 and 380),
// whose cursor runs them the same way.
#include <array>
#include <cstring>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/core/remote_protocol.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/key_search.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Records read ahead after a search for the nearest key: the few lines of
// a document, and the one that ends them.
constexpr int32_t kFindReadAhead = 4;

}  // namespace

bool TDataCursor::FindKey(bool key_given, const uint8_t* value, uint8_t* record_out,
                          int partial_length, bool nearest, int field_count) {
  if (!open_ || value == nullptr) return false;
  return access_->FindKey(key_given, value, record_out, partial_length, nearest, field_count);
}

bool TLocalCursorAccess::FindKey(bool key_given, const uint8_t* value, uint8_t* record_out,
                                 int partial_length, bool nearest, int field_count) {
  return cursor_.LocalFindKey(key_given, value, record_out, partial_length, nearest, field_count);
}

bool TDataCursor::LocalFindKey(bool key_given, const uint8_t* value, uint8_t* record_out,
                               int partial_length, bool nearest, int field_count) {
  ReadStep step(*this);
  // A search for the nearest entry, or for a leading part of the key, moves
  // the cursor wherever it ends: a refresh owed to a change (another
  // writer's commit) takes everything but the resync of the old position.
  // An exact search that finds nothing leaves the position as it was, so it
  // is refreshed in full.
  if (RefreshOwed()) {
    RefreshCursor(false);
    const TIndexLayout& layout = nav_.layout;
    const bool leading_part = partial_length > 0 || !layout.unique ||
                              (field_count > 0 && field_count < layout.field_count);
    if (!(nearest || leading_part) || filter_.Filtered || IsPhysicalOrder()) ResyncPosition();
  }
  if (resync_pending_) ResolvePendingPosition();
  return kt7::FindKey(Tree(), nav_, *this, key_given, value, record_out, partial_length, nearest,
                      field_count);
}

void TDataCursor::SetRange(bool keys_given, const uint8_t* start, int start_field_count,
                           const uint8_t* end, int end_field_count) {
  if (open_) access_->SetRange(keys_given, start, start_field_count, end, end_field_count);
}

void TLocalCursorAccess::SetRange(bool keys_given, const uint8_t* start, int start_field_count,
                                  const uint8_t* end, int end_field_count) {
  cursor_.LocalSetRange(keys_given, start, start_field_count, end, end_field_count);
}

void TDataCursor::LocalSetRange(bool keys_given, const uint8_t* start, int start_field_count,
                                const uint8_t* end, int end_field_count) {
  ReadStep step(*this);
  CheckForChanges();
  kt7::SetRange(Tree(), nav_, *this, keys_given, start, start_field_count, end, end_field_count);
}

void TDataCursor::ResetRange() {
  if (open_) access_->ResetRange();
}

void TLocalCursorAccess::ResetRange() {
  cursor_.LocalResetRange();
}

void TDataCursor::LocalResetRange() {
  ReadStep step(*this);
  CheckForChanges();
  kt7::ResetRange(nav_, *this);
}

// FIND: position; key; int32 key field count; byte nearest; int16 partial
// length; byte record wanted; [int32 records to read ahead; [byte
// kFindLocks]]. Reply: byte found; state; record when wanted; [byte locked;
// when 1: int16 result, state, record]; [the groups read ahead].
bool TRemoteCursorAccess::FindKey(bool key_given, const uint8_t* value, uint8_t* record_out,
                                  int partial_length, bool nearest, int field_count) {
  TDataCursor& c = cursor_;
  auto& remote = c.remote_;
  std::array<uint8_t, kKeyBufferSize> key{};
  if (key_given)
    std::memcpy(key.data(), value, static_cast<size_t>(c.GetKeySize()));
  else
    c.BuildKeyFromRecord(value, key.data());
  remote.ahead_request = 0;
  const bool for_edit = std::exchange(remote.lock_next_find, false);
  c.ReleaseFindLock();
  // The record found is asked for even when the caller does not want it: a
  // dataset reads it next, and it is then held here.
  const bool hold = c.MayHoldRemoteRecord();
  const bool want = record_out != nullptr || hold;
  const bool lock =
      for_edit && hold && !nearest && (c.GetSession()->ServerFeatures() & kFeatureFindLocks) != 0;
  TRemoteCall call(*c.GetSession(), REQUEST_FIND);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteParam(key.data(), static_cast<size_t>(c.GetKeySize()));
  out.WriteInt32(field_count);
  out.WriteBool(nearest);
  out.WriteInt16(static_cast<int16_t>(partial_length));
  out.WriteBool(want);
  // A search for the nearest key starts a scan: the records after it come
  // with the reply, read as a GETNEXTRECORD block would bring them. Older
  // servers ignore the item.
  if (hold && nearest) out.WriteInt32(kFindReadAhead);
  if (lock) {
    out.WriteInt32(0);
    out.WriteByte(kFindLocks);
    call.OnlyOnce();  // sent again, it would meet its own lock
  }
  remote.last_request = REQUEST_FIND;
  remote.reading_on = hold && nearest;
  TFrameReader& in = call.Send(c.RemoteCallbacks());
  const bool found = in.ReadBool();
  c.ReadStateReply(in);
  if (want) {
    const size_t size = static_cast<size_t>(c.record_size_);
    const std::string_view record = in.ReadItem();
    if (record.size() != size) RaiseError(MOVARI_UNCOMPRESS);
    if (record_out != nullptr) std::memcpy(record_out, record.data(), size);
    // Found: the cursor stands on a live record it may show.
    if (hold && found) {
      std::memcpy(c.current_.data(), record.data(), size);
      c.HoldRemoteRecord(kReadOK);
    }
    if (lock && found && in.ReadBool()) {
      remote.find_locked_result = static_cast<uint16_t>(in.ReadInteger());
      c.ReadStateReply(in);
      const std::string_view locked = in.ReadItem();
      if (locked.size() != size) RaiseError(MOVARI_UNCOMPRESS);
      std::memcpy(c.current_.data(), locked.data(), size);
      if (record_out != nullptr) std::memcpy(record_out, locked.data(), size);
      c.HoldRemoteRecord(kReadOK);
      remote.find_locked = true;
      remote.find_locked_record = kt7::GetRecordNumber(c.current_.data());
    }
  }
  if (hold && nearest && !in.AtEnd()) {
    TDataSession& session = *c.GetSession();
    remote.ahead.Assign(in);
    remote.ahead_request = REQUEST_GETNEXTRECORD;
    remote.ahead_changes = session.ChangeRequestCount();
  }
  return found;
}

// SETRANGE: position; start key (key size bytes, all zero: open); int32 its
// field count; end key; int32 its field count; byte which ends are bounds
// (1 start, 2 end). Reply: state. A bound on NULL values is all zeros too:
// the last byte tells it from an open end, and a server that does not read
// it keeps reading zeros as open.
void TRemoteCursorAccess::SetRange(bool keys_given, const uint8_t* start, int start_field_count,
                                   const uint8_t* end, int end_field_count) {
  TDataCursor& c = cursor_;
  std::array<uint8_t, kKeyBufferSize> start_key{};
  std::array<uint8_t, kKeyBufferSize> end_key{};
  const size_t size = static_cast<size_t>(c.GetKeySize());
  const auto key_of = [&](const uint8_t* value, std::array<uint8_t, kKeyBufferSize>& key) {
    if (value == nullptr) return static_cast<const uint8_t*>(nullptr);
    if (keys_given)
      std::memcpy(key.data(), value, size);
    else
      c.BuildKeyFromRecord(value, key.data());
    return static_cast<const uint8_t*>(key.data());
  };
  start = key_of(start, start_key);
  end = key_of(end, end_key);
  c.remote_.ahead_request = 0;
  const std::vector<uint8_t> open(size, 0);
  TRemoteCall call(*c.GetSession(), REQUEST_SETRANGE);
  TFrameWriter& out = call.Out();
  c.WriteRemotePosition(out);
  out.WriteParam(start != nullptr ? start : open.data(), size);
  out.WriteInt32(start_field_count);
  out.WriteParam(end != nullptr ? end : open.data(), size);
  out.WriteInt32(end_field_count);
  out.WriteByte(static_cast<uint8_t>((start != nullptr ? kRangeStartGiven : 0) |
                                     (end != nullptr ? kRangeEndGiven : 0)));
  c.remote_.last_request = REQUEST_SETRANGE;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
  c.nav_.range.active = true;
}

void TRemoteCursorAccess::ResetRange() {
  TDataCursor& c = cursor_;
  c.remote_.ahead_request = 0;
  TRemoteCall call(*c.GetSession(), REQUEST_RESETRANGE);
  c.WriteRemotePosition(call.Out());
  c.remote_.last_request = REQUEST_RESETRANGE;
  c.ReadStateReply(call.Send(c.RemoteCallbacks()));
  c.nav_.range.active = false;
}

}  // namespace kt7
