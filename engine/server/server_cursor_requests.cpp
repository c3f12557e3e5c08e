// Cursor requests of a data session: creating, opening and closing remote
// tables' cursors, moving and searching them, carrying single records both
// ways and locking. Every reply that may leave the cursor elsewhere carries
// its state block, from which the client's cursor mirrors this one.
//
// The client's position items are taken over only after a read-ahead has
// left this cursor past the client's record (the cursor is then out of
// step); otherwise this cursor already stands where the client does.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

namespace kt7 {
namespace {

constexpr size_t kMaxLocateFields = 128;

}  // namespace

TDataCursor* TServerThread::ReadCursor(int32_t* handle_out) {
  const int32_t handle = ReadInt32();
  if (handle_out != nullptr) *handle_out = handle;
  return Handles().Cursor(handle);
}

void TServerThread::SyncClientPosition(int32_t handle, TDataCursor* cursor) {
  const std::string_view bookmark = ReadItem();
  const bool bof = ReadBool();
  const bool eof = ReadBool();
  bool& out_of_step = Handles().OutOfStep(handle);
  if (!out_of_step) return;
  const size_t size = static_cast<size_t>(cursor->GetBookmarkSize());
  if (bookmark.size() != size) RaiseInvalidRequest();
  out_of_step = false;
  TServerHandles::ReadAheadRows& rows = Handles().ReadAhead(handle);
  if (bof || eof) rows.Clear();
  if (bof) return cursor->SetToBegin();
  if (eof) return cursor->SetToEnd();
  // The client stands on a record of the read-ahead: the cursor goes back to
  // that record as it read it, so that what changed since is found as a
  // cursor that had stayed there would find it (a key search would pass a
  // record deleted or moved meanwhile).
  if (rows.key_size == size) {
    for (size_t i = 0; i < rows.numbers.size(); ++i) {
      if (std::memcmp(rows.keys.data() + i * size, bookmark.data(), size) != 0) continue;
      cursor->ReturnToRecord(rows.records.data() + i * rows.record_size, rows.numbers[i]);
      rows.Clear();
      return;
    }
  }
  rows.Clear();
  std::array<uint8_t, kKeyBufferSize> own{};
  cursor->GetBookmark(std::span<uint8_t>(own.data(), size));
  if (std::memcmp(own.data(), bookmark.data(), size) != 0)
    cursor->SetToBookmark(
        std::span(reinterpret_cast<const uint8_t*>(bookmark.data()), bookmark.size()), true, true);
}

// The reply a GETCURRECORD without a lock would get next, sent with a write
// so that the client reads its dataset's row again without asking. Only
// when the read left the cursor where the write did: a record gone
// meanwhile (another session's delete) moves it, and the client, which
// then gets nothing more, stands where the write left it; its next request
// brings this cursor back there. False when nothing was sent.
bool TServerThread::WriteRecordBack(int32_t handle, TDataCursor* cursor) {
  const size_t size = static_cast<size_t>(cursor->GetBookmarkSize());
  std::array<uint8_t, kKeyBufferSize> before{};
  std::array<uint8_t, kKeyBufferSize> after{};
  cursor->GetBookmark(std::span<uint8_t>(before.data(), size));
  const bool bof = cursor->AtBOF();
  const bool eof = cursor->AtEOF();
  record_.assign(static_cast<size_t>(cursor->GetRecordSize()), 0);
  const uint16_t result = cursor->GetCurrentRecord(record_.data(), false);
  cursor->GetBookmark(std::span<uint8_t>(after.data(), size));
  if (bof != cursor->AtBOF() || eof != cursor->AtEOF() ||
      std::memcmp(before.data(), after.data(), size) != 0) {
    Handles().ReadAhead(handle).Clear();
    Handles().OutOfStep(handle) = true;
    return false;
  }
  writer_.WriteInt16(static_cast<int16_t>(result));
  cursor->WriteStateReply(writer_);
  WriteRecordBuffer(cursor);
  return true;
}

// Groups of result, state and record for up to `count` records read in the
// request's direction, stopping after the first that is not read. Every
// record but the last is kept, with the one the cursor stood on when
// `from_current`, so that the client's next request can bring the cursor
// back to any of them as it read it.
void TServerThread::WriteReadAhead(int32_t handle, TDataCursor* cursor, uint16_t code,
                                   int32_t count, bool from_current) {
  TServerHandles::ReadAheadRows& rows = Handles().ReadAhead(handle);
  rows.Clear();
  rows.key_size = static_cast<size_t>(cursor->GetBookmarkSize());
  rows.record_size = static_cast<size_t>(cursor->GetRecordSize());
  const auto keep = [&] {
    const size_t at = rows.keys.size();
    rows.keys.resize(at + rows.key_size);
    cursor->GetBookmark(std::span<uint8_t>(rows.keys.data() + at, rows.key_size));
    const uint8_t* image = cursor->GetCurrentRecordData();
    rows.records.insert(rows.records.end(), image, image + rows.record_size);
    rows.numbers.push_back(cursor->GetPhysicalRecordNumber());
  };
  if (from_current) keep();
  record_.assign(rows.record_size, 0);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t result = code == REQUEST_GETNEXTRECORD ? cursor->GetNextRecord(record_.data())
                                                          : cursor->GetPriorRecord(record_.data());
    writer_.WriteInt16(static_cast<int16_t>(result));
    cursor->WriteStateReply(writer_);
    WriteRecordBuffer(cursor);
    if (result != kReadOK) break;
    // All but the last: the cursor stands on that one.
    if (i + 1 < count) keep();
  }
}

void TServerThread::ReadRecordBuffer(TDataCursor* cursor, bool may_be_empty) {
  const std::string_view item = ReadItem();
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  if (item.size() != size && !(may_be_empty && item.empty())) RaiseInvalidRequest();
  record_.assign(size, 0);
  std::memcpy(record_.data(), item.data(), item.size());
}

void TServerThread::CheckBlobReferences(TDataCursor* cursor, const uint8_t* stored) {
  // A BLOB field holding a negated reference must name an open BLOB of this
  // cursor; a block reference must be empty or, when a record is changed,
  // the stored record's own. So a record never takes another record's
  // chain, nor another cursor's BLOB.
  constexpr size_t kSlotReference = 1;
  for (int field = 1; field <= cursor->GetFieldCount(); ++field) {
    const TFieldDescriptor& d = cursor->GetFieldDesc(field);
    if (d.DataType != kFieldBlob) continue;
    int32_t reference = 0;
    std::memcpy(&reference, record_.data() + d.Offset + kSlotReference, sizeof reference);
    if (reference > 0) {
      int32_t own = 0;
      if (stored != nullptr) std::memcpy(&own, stored + d.Offset + kSlotReference, sizeof own);
      if (reference != own) RaiseInvalidRequest();
      continue;
    }
    if (reference == 0) continue;
    int position = 0;
    TBlobBuffer* open = nullptr;
    try {
      open = cursor->GetOpenBlob(reference);
    } catch (const EMOVARIEngineError&) {
      RaiseInvalidRequest();
    }
    if (open == nullptr || !cursor->FindBlobBuffer(open, position)) RaiseInvalidRequest();
  }
}

void TServerThread::WriteFoundReply(TDataCursor* cursor, bool found, bool record_wanted) {
  BeginReply(0);
  writer_.WriteBool(found);
  cursor->WriteStateReply(writer_);
  if (record_wanted) WriteRecordBuffer(cursor);
}

// The locking read an edit makes next, made with the search. Any refusal
// (no write right, the record locked elsewhere or changed) is left to the
// client's own GETCURRECORD, so that the error reaches the edit that meets
// it, as it did when the two were apart; a refused lock holds nothing.
void TServerThread::WriteLockedRead(TDataCursor* cursor) {
  uint16_t result = 0;
  bool locked = false;
  if (MayWrite(cursor->Directory())) {
    try {
      result = cursor->GetCurrentRecord(record_.data(), true);
      locked = true;
    } catch (const EMOVARIEngineError&) {
    }
  }
  writer_.WriteBool(locked);
  if (!locked) return;
  writer_.WriteInt16(static_cast<int16_t>(result));
  cursor->WriteStateReply(writer_);
  WriteRecordBuffer(cursor);
}

void TServerThread::WriteRecordBuffer(TDataCursor* cursor) {
  writer_.WriteParam(record_.data(), static_cast<size_t>(cursor->GetRecordSize()));
}

void TServerThread::ReadBlobBlock(TDataCursor* cursor) {
  const int32_t count = ReadInt32();
  // Each BLOB is at least its three fixed items.
  if (count < 0 || static_cast<size_t>(count) > reader_.Remaining() / 12) RaiseInvalidRequest();
  for (int32_t i = 0; i < count; ++i) {
    TBlobBuffer* blob = cursor->GetOpenBlob(ReadInt32());
    if (blob == nullptr) RaiseInvalidRequest();
    const uint8_t release = static_cast<uint8_t>(ReadInt32());
    const int32_t length = ReadInt32();
    std::string_view data;
    if (length > 0) data = ReadItem();
    if (length < 0 || data.size() != static_cast<size_t>(length)) RaiseInvalidRequest();
    blob->ReleaseWithRecord = release;
    blob->Data.assign(data.begin(), data.end());
    blob->Modified = true;
  }
}

bool TServerThread::DispatchCursorRequest(uint16_t code) {
  if (code == REQUEST_CREATECURSOR) {
    TDataDirectory* directory = ReadDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory);
    try {
      const int32_t handle = Handles().AddCursor(cursor);
      BeginReply(0);
      writer_.WriteInt32(handle);
      PackReply();
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    return true;
  }
  if (code == REQUEST_OPENCURSOR) {
    int32_t handle = 0;
    TDataCursor* cursor = ReadCursor(&handle);
    CheckNotStatementCursor(cursor);
    CheckRight(cursor->Directory(), kRightRead);
    const std::string name = ReadText();
    CheckTableFiles(cursor->Directory(), name);
    cursor->SetTableName(name);
    cursor->Exclusive = ReadBool();
    cursor->ReadOnly = ReadBool();
    if (cursor->Exclusive) CheckWriteRight(cursor->Directory());
    cursor->Open();
    Handles().OutOfStep(handle) = false;
    BeginReply(0);
    if (Handles().OpenCursorsOn(cursor->Table()) <= 1) {
      // A user who may not change records sees the table read-only; the
      // password's name goes back only when this session gave the password.
      const std::string database = cursor->Directory()->GetDatabaseName();
      const int32_t rights =
          IsMemoryDatabaseName(database)
              ? kAllRights
              : server_.Configuration().GetDatabaseRights(Session()->UserName, database);
      const bool user_read_only = (rights & (kRightInsert | kRightUpdate | kRightDelete)) == 0;
      std::string password = cursor->GetTablePassword();
      if (!EngineSession().HasPassword(password)) password.clear();
      cursor->WriteTableHeaders(writer_, user_read_only,
                                client_version_ >= kVersionTablePasswordName ? &password : nullptr);
    }
    cursor->WriteStateReply(writer_);
    writer_.WriteByte(static_cast<uint8_t>(cursor->GetActiveIndex()));
    PackReply();
    return true;
  }
  if (code == REQUEST_FREECURSOR) {
    int32_t handle = 0;
    TDataCursor* cursor = ReadCursor(&handle);
    CheckNotStatementCursor(cursor);
    Handles().RemoveCursor(handle);
    TDataCursor::Free(cursor);
    BeginReply(0);
    PackReply();
    return true;
  }
  if (code == REQUEST_GETDATAHEADER) {
    TDataCursor* cursor = ReadCursor(nullptr);
    const std::string name = ReadText();
    CheckTableFiles(cursor->Directory(), name);
    cursor->SetTableName(name);
    std::array<uint8_t, kTableHeaderSize> header{};
    std::string password;
    cursor->GetDataHeader(header, password);
    // Only a password this session gave may go back to it.
    if (!EngineSession().HasPassword(password)) password.clear();
    BeginReply(0);
    writer_.WriteParam(header.data(), header.size());
    writer_.WriteText(password);
    PackReply();
    return true;
  }
  switch (code) {
    case REQUEST_CLOSECURSOR:
    case REQUEST_SETINDEXNAME:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_CANCELRECORD:
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_REFRESH:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_LOCATE:
    case REQUEST_FIND:
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE:
    case REQUEST_LOCKTABLE:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_TABLESIZE:
    case REQUEST_TEXTINDEXPARAMS:
      break;
    default:
      return false;
  }
  int32_t handle = 0;
  TDataCursor* cursor = ReadCursor(&handle);
  if (code == REQUEST_CLOSECURSOR) {
    CheckNotStatementCursor(cursor);
    cursor->Close();
    BeginReply(0);
    PackReply();
    return true;
  }
  if (!cursor->IsOpen()) RaiseInvalidRequest();
  // Rights are checked before any further item is read.
  if (code == REQUEST_APPENDRECORD) CheckRight(cursor->Directory(), kRightInsert);
  if (code == REQUEST_MODIFYRECORD) CheckRight(cursor->Directory(), kRightUpdate);
  if (code == REQUEST_DELETERECORD) CheckRight(cursor->Directory(), kRightDelete);
  bool state = true;
  switch (code) {
    case REQUEST_SETINDEXNAME: {
      SyncClientPosition(handle, cursor);
      const std::string name = ReadText();
      cursor->SetIndexName(name);
      BeginReply(0);
      break;
    }
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
      if (code == REQUEST_SETTOBEGIN)
        cursor->SetToBegin();
      else if (code == REQUEST_SETTOEND)
        cursor->SetToEnd();
      else
        cursor->SetToRecordNumber(ReadInt32());
      // The client follows this cursor to where it now stands.
      Handles().OutOfStep(handle) = false;
      BeginReply(0);
      break;
    case REQUEST_SETTOCURSOR: {
      SyncClientPosition(handle, cursor);
      int32_t other_handle = 0;
      TDataCursor* other = ReadCursor(&other_handle);
      if (!other->IsOpen()) RaiseInvalidRequest();
      SyncClientPosition(other_handle, other);
      cursor->SetToCursor(*other);
      BeginReply(0);
      break;
    }
    case REQUEST_GETCURRECORD: {
      SyncClientPosition(handle, cursor);
      ReadRecordBuffer(cursor, true);
      const bool lock = ReadBool();
      if (lock) CheckWriteRight(cursor->Directory());
      const uint16_t result = cursor->GetCurrentRecord(record_.data(), lock);
      BeginReply(0);
      writer_.WriteInt16(static_cast<int16_t>(result));
      cursor->WriteStateReply(writer_);
      WriteRecordBuffer(cursor);
      state = false;
      break;
    }
    case REQUEST_CLONECURRECORD: {
      SyncClientPosition(handle, cursor);
      record_.assign(static_cast<size_t>(cursor->GetRecordSize()), 0);
      const uint16_t result = cursor->CloneCurrentRecord(record_.data());
      // The clone's BLOB buffers are this side's: the client gets the stored
      // references and copies the contents into buffers of its own.
      cursor->ReleaseRecordBlobs(record_.data());
      if (result == kReadOK) {
        const uint8_t* current = cursor->GetCurrentRecordData();
        for (int field = 1; field <= cursor->GetFieldCount(); ++field) {
          const TFieldDescriptor& d = cursor->GetFieldDesc(field);
          if (d.DataType == kFieldBlob && d.Computed == 0)
            std::memcpy(record_.data() + d.Offset, current + d.Offset,
                        static_cast<size_t>(d.DataSize) + 1);
        }
      }
      BeginReply(0);
      writer_.WriteInt16(static_cast<int16_t>(result));
      cursor->WriteStateReply(writer_);
      WriteRecordBuffer(cursor);
      state = false;
      break;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
      SyncClientPosition(handle, cursor);
      const int32_t count = ReadInt32();
      // The groups must fit a frame, as the slots of a block do.
      if (count < 1) RaiseInvalidRequest();
      CheckedSlotCount(cursor, count);
      // A client that put off its move to the beginning sends it here.
      if (code == REQUEST_GETNEXTRECORD && !reader_.AtEnd() && (ReadByte() & kReadFromBegin) != 0)
        cursor->SetToBegin();
      // The client reads ahead: its next request brings this cursor back.
      if (count > 1) Handles().OutOfStep(handle) = true;
      BeginReply(0);
      WriteReadAhead(handle, cursor, code, count, false);
      state = false;
      break;
    }
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD: {
      SyncClientPosition(handle, cursor);
      ReadRecordBuffer(cursor, false);
      const bool first = ReadBool();
      const bool second = code == REQUEST_MODIFYRECORD ? ReadBool() : false;
      bool record_back = false;
      int32_t ahead = 0;
      if (code != REQUEST_DELETERECORD) {
        // The record being changed is the one this cursor last read.
        CheckBlobReferences(
            cursor, code == REQUEST_MODIFYRECORD ? cursor->GetCurrentRecordData() : nullptr);
        ReadBlobBlock(cursor);
        record_back = !reader_.AtEnd() && (ReadByte() & kWriteSendsRecordBack) != 0;
        // A client reading on through its rows may ask for the ones after.
        if (record_back && !reader_.AtEnd()) ahead = ReadInt32();
        // Checked before the write: a write done must not answer an error.
        if (ahead < 0) RaiseInvalidRequest();
        if (ahead > 0) CheckedSlotCount(cursor, ahead);
      }
      if (code == REQUEST_APPENDRECORD)
        cursor->AppendRecord(record_.data(), first);
      else if (code == REQUEST_MODIFYRECORD)
        cursor->ModifyRecord(record_.data(), first, false, second);
      else
        cursor->DeleteRecord(record_.data(), first);
      BeginReply(0);
      cursor->WriteStateReply(writer_);
      state = false;
      if (record_back && WriteRecordBack(handle, cursor) && ahead > 0) {
        // As after a search: the client reads them in turn, and its next
        // request brings this cursor back to the record it then stands on.
        Handles().OutOfStep(handle) = true;
        const size_t written = writer_.PayloadLength();
        try {
          WriteReadAhead(handle, cursor, REQUEST_GETNEXTRECORD, ahead, true);
        } catch (...) {
          // The write is done and must be answered as done: the rows go
          // unsent, and the client, which asks for them again, stands on the
          // record written.
          writer_.CutPayload(written);
          Handles().ReadAhead(handle).Clear();
        }
      }
      break;
    }
    case REQUEST_CANCELRECORD:
      cursor->CancelRecord();
      BeginReply(0);
      state = false;
      break;
    case REQUEST_FLUSHBUFFERS: {
      std::array<bool, 5> b{};
      for (bool& value : b) value = ReadBool();
      cursor->FlushBuffers(b[0], b[1], b[4], b[3], b[2]);
      BeginReply(0);
      state = false;
      break;
    }
    case REQUEST_FLUSHOSBUFFERS:
      cursor->FlushOSBuffers();
      BeginReply(0);
      state = false;
      break;
    case REQUEST_REFRESH:
      SyncClientPosition(handle, cursor);
      cursor->Refresh();
      BeginReply(0);
      break;
    case REQUEST_SETTOBOOKMARK: {
      const std::string_view bookmark = ReadItem();
      if (bookmark.size() != static_cast<size_t>(cursor->GetBookmarkSize())) RaiseInvalidRequest();
      const bool nearest = ReadBool();
      const bool skip = ReadBool();
      const bool found = cursor->SetToBookmark(
          std::span(reinterpret_cast<const uint8_t*>(bookmark.data()), bookmark.size()), nearest,
          skip);
      // The client moved: this cursor follows it, not an earlier read-ahead.
      Handles().OutOfStep(handle) = false;
      BeginReply(0);
      writer_.WriteBool(found);
      break;
    }
    case REQUEST_LOCATE: {
      SyncClientPosition(handle, cursor);
      const int16_t count = ReadInt16();
      std::array<int16_t, kMaxLocateFields> numbers{};
      const std::string_view items = ReadItem();
      if (count < 0 || static_cast<size_t>(count) > kMaxLocateFields ||
          count > cursor->GetFieldCount() || items.size() != sizeof numbers)
        RaiseInvalidRequest();
      std::memcpy(numbers.data(), items.data(), sizeof numbers);
      ReadRecordBuffer(cursor, false);
      const std::vector<uint8_t> values = record_;
      const bool case_insensitive = ReadBool();
      const int16_t partial = ReadInt16();
      const bool want = ReadBool();
      const bool found =
          cursor->Locate(std::span<const int16_t>(numbers.data(), static_cast<size_t>(count)),
                         want ? record_.data() : nullptr, partial, case_insensitive, values.data());
      WriteFoundReply(cursor, found, want);
      state = false;
      break;
    }
    case REQUEST_FIND: {
      SyncClientPosition(handle, cursor);
      const size_t key_size = static_cast<size_t>(cursor->GetKeySize());
      std::array<uint8_t, kKeyBufferSize> key{};
      ReadExactItem(key.data(), key_size);
      const int32_t field_count = ReadInt32();
      const bool nearest = ReadBool();
      const int16_t partial = ReadInt16();
      const bool want = ReadBool();
      // Newer clients may ask for the records after the one found, and for
      // the record locked for an edit.
      const int32_t ahead = reader_.AtEnd() ? 0 : ReadInt32();
      if (ahead < 0) RaiseInvalidRequest();
      const uint8_t options = reader_.AtEnd() ? 0 : ReadByte();
      record_.assign(static_cast<size_t>(cursor->GetRecordSize()), 0);
      const bool found = cursor->FindKey(true, key.data(), want ? record_.data() : nullptr, partial,
                                         nearest, field_count);
      WriteFoundReply(cursor, found, want);
      if (found && want && (options & kFindLocks) != 0) WriteLockedRead(cursor);
      if (found && want && ahead > 0) {
        CheckedSlotCount(cursor, ahead);
        // The client reads them in turn: its next request brings this
        // cursor back to the record it then stands on.
        Handles().OutOfStep(handle) = true;
        WriteReadAhead(handle, cursor, REQUEST_GETNEXTRECORD, ahead, true);
      }
      state = false;
      break;
    }
    case REQUEST_SETRANGE: {
      SyncClientPosition(handle, cursor);
      // A key of all zeros is an open bound (an empty item, which older
      // clients of ours sent, too), unless the closing byte says the key is a
      // bound: one on NULL values, which is all zeros as well.
      const size_t key_size = static_cast<size_t>(cursor->GetKeySize());
      std::array<std::array<uint8_t, kKeyBufferSize>, 2> keys{};
      std::array<bool, 2> given{};
      std::array<bool, 2> keys_sent{};
      std::array<int32_t, 2> counts{};
      for (size_t i = 0; i < 2; ++i) {
        const std::string_view item = ReadItem();
        if (!item.empty() && item.size() != key_size) RaiseInvalidRequest();
        keys_sent[i] = !item.empty();
        given[i] = std::any_of(item.begin(), item.end(), [](char c) { return c != 0; });
        std::memcpy(keys[i].data(), item.data(), item.size());
        counts[i] = ReadInt32();
      }
      if (!reader_.AtEnd()) {
        const uint8_t bounds = ReadByte();
        given[0] = (bounds & kRangeStartGiven) != 0 && keys_sent[0];
        given[1] = (bounds & kRangeEndGiven) != 0 && keys_sent[1];
      }
      cursor->SetRange(true, given[0] ? keys[0].data() : nullptr, counts[0],
                       given[1] ? keys[1].data() : nullptr, counts[1]);
      BeginReply(0);
      break;
    }
    case REQUEST_RESETRANGE:
      SyncClientPosition(handle, cursor);
      cursor->ResetRange();
      BeginReply(0);
      break;
    case REQUEST_LOCKTABLE:
      CheckWriteRight(cursor->Directory());
      cursor->LockTable();
      BeginReply(0);
      break;
    case REQUEST_UNLOCKTABLE:
      cursor->UnlockTable();
      BeginReply(0);
      state = false;
      break;
    case REQUEST_UNLOCKRECORD:
      SyncClientPosition(handle, cursor);
      cursor->UnlockRecord(ReadInt32());
      BeginReply(0);
      state = false;
      break;
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: {
      const int32_t semaphore = ReadInt32();
      const bool done = code == REQUEST_LOCKSEMAPHORE ? cursor->LockSemaphore(semaphore)
                                                      : cursor->UnlockSemaphore(semaphore);
      BeginReply(0);
      writer_.WriteBool(done);
      state = false;
      break;
    }
    case REQUEST_TABLESIZE: {
      const int64_t size = cursor->GetTableSize();
      BeginReply(0);
      writer_.WriteInt64(size);
      state = false;
      break;
    }
    case REQUEST_TEXTINDEXPARAMS: {
      const std::vector<std::string>& words = cursor->GetTextIndexStopWords();
      BeginReply(0);
      writer_.WriteInt32(static_cast<int32_t>(words.size()));
      for (const std::string& word : words) writer_.WriteText(word);
      writer_.WriteText(CharSetToText(cursor->GetTextIndexSpaceChars()));
      writer_.WriteText(CharSetToText(cursor->GetTextIndexIncludeChars()));
      state = false;
      break;
    }
    default:
      break;
  }
  if (state) cursor->WriteStateReply(writer_);
  PackReply();
  return true;
}

}  // namespace kt7
