// Record block requests: blocks of consecutive records with their
// bookmarks read from the server cursor's own position, refreshed, and
// records added, updated and deleted a block at a time. The server moves
// the bytes; the cursor's block operations do the work and mark each
// record's outcome in its buffer's header.
//
// Block layout on the wire: n record buffers back to back in one item, n
// bookmarks (the active index's key size) back to back in the next.
#include <cstring>
#include <vector>

#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/engine_error.h"

namespace kt7 {

size_t TServerThread::CheckedSlotCount(TDataCursor* cursor, int32_t count) const {
  // A block must fit the frame it goes back in: checked before allocating.
  const size_t slot =
      static_cast<size_t>(cursor->GetRecordSize()) + static_cast<size_t>(cursor->GetBookmarkSize());
  if (count < 0 || static_cast<size_t>(count) > server_.Limits().MaxFrameAfterLogin / slot)
    RaiseInvalidRequest();
  return static_cast<size_t>(count);
}

void TServerThread::ReadExactItem(void* dest, size_t length) {
  const std::string_view item = ReadItem();
  if (item.size() != length) RaiseInvalidRequest();
  std::memcpy(dest, item.data(), length);
}

bool TServerThread::DispatchBlockRequest(uint16_t code) {
  if (code < REQUEST_READNEXTRECORDBLOCK || code > REQUEST_DELETERECORDBLOCK) return false;
  TDataCursor* cursor = ReadCursor(nullptr);
  if (!cursor->IsOpen()) RaiseInvalidRequest();
  // The user's rights are checked before any further item is read, as for
  // a single record: a client's read-only flag is no guard.
  if (code == REQUEST_ADDRECORDBLOCK) CheckRight(cursor->Directory(), kRightInsert);
  if (code == REQUEST_UPDATERECORDBLOCK) CheckRight(cursor->Directory(), kRightUpdate);
  if (code == REQUEST_DELETERECORDBLOCK) CheckRight(cursor->Directory(), kRightDelete);
  const size_t record_size = static_cast<size_t>(cursor->GetRecordSize());
  const size_t mark_size = static_cast<size_t>(cursor->GetBookmarkSize());

  if (code == REQUEST_ADDRECORDBLOCK || code == REQUEST_UPDATERECORDBLOCK) {
    record_.assign(record_size, 0);
    std::vector<uint8_t> bookmark(mark_size);
    ReadExactItem(record_.data(), record_size);
    ReadExactItem(bookmark.data(), mark_size);
    // The field values: size + 1 bytes per field, 9 for a BLOB (its data in
    // the next item); a BLOB's last four bytes become its number in `blobs`.
    TDataCursor::TRecordBlockValues values;
    for (int field = 1; field <= cursor->GetFieldCount(); ++field) {
      const TFieldDescriptor& d = cursor->GetFieldDesc(field);
      const bool blob = d.DataType == kFieldBlob;
      const size_t size = blob ? 9 : static_cast<size_t>(d.DataSize) + 1;
      const size_t at = values.block.size();
      values.block.resize(at + size);
      ReadExactItem(values.block.data() + at, size);
      if (!blob) continue;
      uint32_t length = 0;
      std::memcpy(&length, values.block.data() + at + 1, 4);
      const std::string_view data = ReadItem();
      if (data.size() != length) RaiseInvalidRequest();
      const uint32_t number = static_cast<uint32_t>(values.blobs.size());
      std::memcpy(values.block.data() + at + 5, &number, 4);
      values.blobs.push_back(data);
    }
    int32_t done = 0;
    if (code == REQUEST_ADDRECORDBLOCK)
      cursor->AddRecordBlock(done, values, bookmark.data(), record_.data());
    else
      cursor->UpdateRecordBlock(done, values, bookmark.data(), record_.data());
    BeginReply(0);
    cursor->WriteStateReply(writer_);
    writer_.WriteInt32(done);
    writer_.WriteParam(record_.data(), record_size);
    writer_.WriteParam(bookmark.data(), mark_size);
    PackReply();
    return true;
  }

  if (code == REQUEST_REFRESHRECORDBLOCK || code == REQUEST_DELETERECORDBLOCK) {
    const size_t n = CheckedSlotCount(cursor, ReadInt32());
    std::vector<uint8_t> records(n * record_size);
    std::vector<uint8_t> marks(n * mark_size);
    ReadExactItem(records.data(), records.size());
    ReadExactItem(marks.data(), marks.size());
    int32_t done = 0;
    if (code == REQUEST_REFRESHRECORDBLOCK)
      cursor->RefreshRecordBlock(static_cast<int32_t>(n), records.data(), marks.data());
    else
      cursor->DeleteRecordBlock(static_cast<int32_t>(n), done, marks.data(), records.data());
    BeginReply(0);
    cursor->WriteStateReply(writer_);
    if (code == REQUEST_DELETERECORDBLOCK) writer_.WriteInt32(done);
    writer_.WriteParam(records.data(), records.size());
    if (code == REQUEST_REFRESHRECORDBLOCK) writer_.WriteParam(marks.data(), marks.size());
    PackReply();
    return true;
  }

  std::vector<uint8_t> bookmark;
  int32_t number = 0;
  bool restore = false;
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    bookmark.resize(mark_size);
    ReadExactItem(bookmark.data(), mark_size);
    number = ReadInt32();
    restore = ReadBool();
  } else if (code == REQUEST_READABSOLUTERECORDBLOCK) {
    number = ReadInt32();
  }
  const size_t n = CheckedSlotCount(cursor, ReadInt32());
  std::vector<uint8_t> records(n * record_size);
  std::vector<uint8_t> marks(n * mark_size);
  int32_t count = static_cast<int32_t>(n);
  uint16_t result = 0;
  switch (code) {
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor->ReadNextRecordBlock(count, records.data(), marks.data());
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor->ReadPriorRecordBlock(count, records.data(), marks.data());
      break;
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor->ReadFirstRecordBlock(count, records.data(), marks.data());
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor->ReadLastRecordBlock(count, records.data(), marks.data());
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor->ReadAbsoluteRecordBlock(number, count, marks.data(), records.data());
      break;
    default:
      result = cursor->ReadBookmarkRecordBlock(number, bookmark.data(), marks.data(),
                                               records.data(), count, restore);
      break;
  }
  // All n slots go back; those after the count are zero.
  BeginReply(0);
  writer_.WriteInt16(static_cast<int16_t>(result));
  cursor->WriteStateReply(writer_);
  writer_.WriteInt32(count);
  writer_.WriteParam(records.data(), records.size());
  writer_.WriteParam(marks.data(), marks.size());
  PackReply();
  return true;
}

}  // namespace kt7
