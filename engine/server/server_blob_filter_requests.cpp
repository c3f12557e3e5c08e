// BLOB and filter requests: BLOB fields of a client's record opened, read,
// written, sized and freed on the server's cursor, and filters built here
// from the client's expression tree or as callback filters whose record
// test the client answers.
//
// An open BLOB is named inside the client's record buffer by the negated
// reference of the cursor's open BLOB; a filter by a handle of the session.
#include <cstring>
#include <vector>

#include "engine/expr/expression_image.h"
#include "engine/expr/filter_compiler.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Peers before this version send one more item in the filter requests.
constexpr int64_t kVersionFilterItems = 41100;
constexpr int64_t kVersionOldTreeEncoding = 40500;
constexpr int64_t kVersionFilterSeconds = 40600;

}  // namespace

bool TServerThread::AcceptFilterRecord(void* session, int32_t record_size, const uint8_t* record,
                                       int32_t record_number) {
  // The session's connection of the moment: a reconnection replaces it.
  auto* self = static_cast<TServerThread*>(static_cast<TServerSession*>(session)->Thread);
  if (self == nullptr) return false;
  bool accepted = false;
  // No answer in time: the record is not accepted.
  self->ServerCallback(
      kCallbackFilter,
      [&](TFrameWriter& w) {
        w.WriteParam(record, static_cast<size_t>(record_size));
        w.WriteInt32(record_number);
      },
      [&](TFrameReader& answer) { accepted = answer.ReadByte() == 1; });
  return accepted;
}

bool TServerThread::DispatchBlobFilterRequest(uint16_t code) {
  if (code < REQUEST_OPENBLOB || code > REQUEST_DEACTIVATEFILTER || code == REQUEST_TEXTINDEXPARAMS)
    return false;
  int32_t handle = 0;
  TDataCursor* cursor = ReadCursor(&handle);
  if (!cursor->IsOpen()) RaiseInvalidRequest();
  const size_t record_size = static_cast<size_t>(cursor->GetRecordSize());
  int16_t field = 0;
  if (code != REQUEST_FREEALLBLOBS && code <= REQUEST_GETBLOBSIZE) {
    field = ReadInt16();
    ReadRecordBuffer(cursor, false);
  }
  switch (code) {
    case REQUEST_OPENBLOB: {
      const uint8_t mode = ReadByte();
      const bool table_field = ReadBool();
      const int32_t size = cursor->OpenBlob(field, record_.data(), false, table_field, false, mode);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      const int32_t read =
          cursor->ReadBlob(field, record_.data(), table_field, size, bytes.data(), 0);
      BeginReply(0);
      writer_.WriteParam(record_.data(), record_size);
      writer_.WriteInt32(read);
      writer_.WriteParam(bytes.data(), static_cast<size_t>(read));
      break;
    }
    case REQUEST_FREEBLOB:
      cursor->FreeBlob(field, record_.data(), ReadBool());
      BeginReply(0);
      // The record with the field's stored reference: an append or a post
      // since the open may have stored the BLOB, and only this side saw
      // where. Older clients read nothing past the code.
      writer_.WriteParam(record_.data(), record_size);
      break;
    case REQUEST_FREEALLBLOBS:
      cursor->FreeAllBlobs(ReadBool());
      BeginReply(0);
      break;
    case REQUEST_GETBLOB: {
      const int32_t offset = ReadInt32();
      const int32_t length = ReadInt32();
      const bool table_field = ReadBool();
      const int32_t size = cursor->GetBlobSize(field, record_.data(), table_field);
      if (offset < 0 || length < 0) RaiseInvalidRequest();
      // Never more than the BLOB holds past the offset.
      const int32_t room = std::max(0, std::min(length, size - std::min(size, offset)));
      std::vector<uint8_t> bytes(static_cast<size_t>(room));
      const int32_t read =
          cursor->ReadBlob(field, record_.data(), table_field, room, bytes.data(), offset);
      BeginReply(0);
      writer_.WriteInt32(read);
      writer_.WriteParam(bytes.data(), static_cast<size_t>(read));
      break;
    }
    case REQUEST_PUTBLOB: {
      const int32_t offset = ReadInt32();
      const int32_t length = ReadInt32();
      const std::string_view bytes = ReadItem();
      if (offset < 0 || length < 0 || bytes.size() != static_cast<size_t>(length))
        RaiseInvalidRequest();
      const bool table_field = ReadBool();
      cursor->WriteBlob(field, record_.data(), table_field, length, bytes.data(), offset);
      BeginReply(0);
      writer_.WriteParam(record_.data(), record_size);
      break;
    }
    case REQUEST_TRUNCATEBLOB: {
      const int32_t length = ReadInt32();
      if (length < 0) RaiseInvalidRequest();
      cursor->TruncateBlob(field, record_.data(), ReadBool(), length);
      BeginReply(0);
      writer_.WriteParam(record_.data(), record_size);
      break;
    }
    case REQUEST_GETBLOBSIZE: {
      const int32_t size = cursor->GetBlobSize(field, record_.data(), ReadBool());
      BeginReply(0);
      writer_.WriteInt32(size);
      break;
    }
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER: {
      TExpTokenPtr compiled;
      bool owns_tree = true;
      if (code == REQUEST_ADDEXPRFILTER) {
        const int32_t size = ReadInt32();
        const std::string_view image = ReadItem();
        if (size < 0 || image.size() != static_cast<size_t>(size)) RaiseInvalidRequest();
        TExpTokenPtr tree;
        ReadExpressionTree(reinterpret_cast<const uint8_t*>(image.data()), image.size(), tree);
        if (client_version_ <= kVersionOldTreeEncoding) DecodeTokenKinds(tree.get());
        CheckExpressionTree(tree.get());
        compiled = CompileFilterExpression(tree.get(), cursor, &TDataCursor::LoadColumnValue,
                                           cursor->GetLocaleID(), false, false);
        ReadBool();  // the client's tree ownership: the server's copy is its own
      }
      const bool after_earlier = ReadBool();
      if (client_version_ < kVersionFilterItems) ReadItem();
      const bool estimates = ReadBool();
      TFilter* filter =
          code == REQUEST_ADDEXPRFILTER
              ? cursor->AddFilter(nullptr, {}, false, false, estimates, after_earlier, nullptr,
                                  owns_tree, compiled.release())
              : cursor->AddFilter(Session(), {}, false, false, estimates, after_earlier,
                                  &TServerThread::AcceptFilterRecord, false, nullptr);
      int32_t filter_handle = 0;
      try {
        filter_handle = Handles().AddFilter(filter, cursor);
      } catch (...) {
        cursor->DropFilter(filter);
        throw;
      }
      BeginReply(0);
      writer_.WriteInt32(filter_handle);
      if (code == REQUEST_ADDEXPRFILTER) writer_.WriteByte(filter->OptimizeLevel());
      break;
    }
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: {
      SyncClientPosition(handle, cursor);
      const int32_t filter_handle = ReadInt32();
      // Handle 0 stands for all of the cursor's filters; a handle that names
      // none of them is the engine's own error for a filter it does not hold.
      TFilter* filter = nullptr;
      if (filter_handle != 0) {
        filter = Handles().FindFilter(filter_handle, cursor);
        if (filter == nullptr) cursor->RaiseErrorCode(MOVARI_NOSUCHFILTER, {});
      }
      if (code == REQUEST_DROPFILTER) {
        cursor->DropFilter(filter);
        if (filter_handle == 0)
          Handles().RemoveFiltersOf(cursor);
        else
          Handles().Remove(filter_handle);
      } else if (code == REQUEST_ACTIVATEFILTER) {
        cursor->ActivateFilter(filter);
      } else {
        cursor->DeactivateFilter(filter);
      }
      BeginReply(0);
      if (code == REQUEST_ACTIVATEFILTER && client_version_ >= kVersionFilterSeconds) {
        const double seconds = cursor->LastFilterSeconds();
        writer_.WriteParam(&seconds, sizeof seconds);
      }
      cursor->WriteStateReply(writer_);
      break;
    }
    default:
      // 770, and 780 outside a callback's wait, are not served here.
      RaiseInvalidRequest();
  }
  PackReply();
  return true;
}

}  // namespace kt7
