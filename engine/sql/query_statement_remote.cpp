// The remote body of a statement: in a remote session a statement runs no
// query of its own; each operation is one request to the server, which runs
// the statement with the session's rights, and a SELECT's result is read
// through a cursor bound to the server's result cursor. The server's
// progress, data-lost and log callbacks reach this statement's callbacks
// from inside the exchange.
//
// Relies on: the session's exchange (TRemoteCall), the cursor's remote
// result opening (data_cursor.h) and the directory's local transaction
// state.
// Must never: raise from the clean-up of a statement; size anything from a
// reply without the reader's checks.
#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/statement_body.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {
namespace {

// Server versions from which the statement requests change.
constexpr int64_t kVersionTargetTableName = 40100;
constexpr int64_t kVersionParamCount = 40300;  // PREPARESTMT answers above this
constexpr int64_t kVersionStatementPlan = 41100;
constexpr int64_t kVersionResultDirectoryHandle = 42400;

// The database a non-live result lives in on the client's side.
constexpr std::string_view kRemoteQueryDatabase = "Remote_Query";

constexpr size_t kBlobValueSize = 9;  // presence, uint32 length, uint32 reference

// The server's callbacks 2 to 6 during a statement's exchange; any other
// kind is answered 0.
TRemoteCallbackHandler StatementCallbacks(TQueryStatement& statement) {
  return [&statement](int16_t kind, TFrameReader& in, TFrameWriter& answer) -> bool {
    switch (kind) {
      case kCallbackProgress:
        statement.DoProgress(static_cast<int>(in.ReadInteger()));
        return false;
      case kCallbackProgressAbort: {
        const int percent = static_cast<int>(in.ReadInteger());
        bool abort = in.ReadBool();
        statement.DoQueryProgress(percent, abort);
        answer.WriteBool(abort);
        return true;
      }
      case kCallbackStepProgress: {
        const std::string step = in.ReadText();
        statement.DoStepProgress(step, static_cast<int>(in.ReadInteger()));
        return false;
      }
      case kCallbackLog:
        statement.DoLog(in.ReadText());
        return false;
      case kCallbackDataLost:
        AnswerDataLostCallback(in, answer,
                               [&statement](uint8_t cause, std::string_view context,
                                            bool& stop_asking, bool& proceed) {
                                 statement.DoDataLost(cause, context, stop_asking, proceed);
                               });
        return true;
      default:
        EndUnknownCallback(kind);
    }
  };
}

// The parameter block: int16 count, the descriptors (768 bytes each), then
// per parameter its value (size + 1 bytes; a BLOB's 9 bytes) and, for a
// BLOB, its data. A value outside the caller's area, or a BLOB reference to
// no data, goes as null.
void WriteParameterBlock(TFrameWriter& out, const TStatementExecuteOptions& options) {
  const auto count = static_cast<size_t>(std::max(options.ParamCount, 0));
  out.WriteInt16(static_cast<int16_t>(count));
  for (size_t i = 0; i < count; ++i)
    out.WriteParam(&options.ParamDescriptors[i], kFieldDescriptorSize);
  const std::span<const uint8_t> values = options.ParamValues;
  std::vector<uint8_t> value;
  for (size_t i = 0; i < count; ++i) {
    const TFieldDescriptor& d = options.ParamDescriptors[i];
    const bool blob = d.DataType == kFieldBlob;
    const size_t size = blob ? kBlobValueSize : static_cast<size_t>(d.DataSize) + 1;
    value.assign(size, 0);
    const size_t offset = d.Offset;
    if (offset < values.size() && values.size() - offset >= size)
      std::memcpy(value.data(), values.data() + offset, size);
    if (!blob) {
      out.WriteParam(value.data(), value.size());
      continue;
    }
    uint32_t length = 0;
    uint32_t reference = 0;
    std::memcpy(&length, value.data() + 1, 4);
    std::memcpy(&reference, value.data() + 5, 4);
    std::string_view data;
    if (value[0] != 0 && reference != 0 && reference <= options.ParamBlobs.size() &&
        options.ParamBlobs[reference - 1].size() >= length) {
      data = std::string_view(options.ParamBlobs[reference - 1]).substr(0, length);
    } else {
      value.assign(kBlobValueSize, 0);
    }
    out.WriteParam(value.data(), value.size());
    out.WriteParam(data.data(), data.size());
  }
}

class TRemoteStatementBody final : public TStatementBody {
 public:
  explicit TRemoteStatementBody(TQueryStatement& statement) : s_(statement) {}
  ~TRemoteStatementBody() override {
    if (handle_ != 0 || result_cursor_ != nullptr) Free();
  }

  void Create() override {
    TRemoteCall call(*s_.GetSession(), REQUEST_CREATESTMT);
    call.Out().WriteInt32(s_.Directory->RemoteHandle);
    handle_ = call.Send().ReadInt32();
  }

  void Free() noexcept {
    try {
      TDataSession* session = s_.GetSession();
      if (handle_ != 0 && session->LoggedIn()) {
        TRemoteCall call(*session, REQUEST_FREESTMT);
        call.Out().WriteInt32(handle_);
        call.Send();
      }
    } catch (...) {
      // The server frees the statement with the session at the latest.
    }
    handle_ = 0;
    CloseResult();
  }

  void CloseResult() noexcept {
    // A session going away frees its directories, and their cursors, itself.
    if (!s_.GetSession()->LoggedIn()) {
      result_cursor_ = nullptr;
      result_directory_ = nullptr;
      return;
    }
    try {
      if (result_cursor_ != nullptr) {
        TDataCursor* cursor = result_cursor_;
        result_cursor_ = nullptr;
        TDataCursor::Free(cursor);
      }
    } catch (...) {
    }
    try {
      if (result_directory_ != nullptr) {
        TDataDirectory* directory = result_directory_;
        result_directory_ = nullptr;
        directory->Session()->CloseDirectory(directory, true);
      }
    } catch (...) {
    }
  }

  void OpenResult(TFrameReader& in) {
    TDataSession& session = *s_.GetSession();
    const int64_t version = session.ServerVersion();
    if (s_.LiveResult) {
      s_.ResultDatabaseName = in.ReadText();
      result_directory_ = session.OpenDirectory(s_.ResultDatabaseName, {}, true, true, false);
      const int32_t handle = version >= kVersionResultDirectoryHandle ? in.ReadInt32() : 0;
      if (result_directory_->RemoteHandle == 0) result_directory_->RemoteHandle = handle;
    } else {
      s_.ResultDatabaseName = kRemoteQueryDatabase;
      result_directory_ = session.OpenDirectory(s_.ResultDatabaseName, {}, true, true, false);
    }
    result_cursor_ = TDataCursor::Create(result_directory_, true);
    result_cursor_->ReadCursorInfo(in);
    result_cursor_->OpenRemoteResult(in);
    if (s_.LiveResult && !s_.SelectAll) {
      const int16_t count = in.ReadInt16();
      if (count < 0 || count > kMaxTableFields) RaiseError(MOVARI_UNCOMPRESS);
      std::vector<TFieldDescriptor> fields(static_cast<size_t>(count));
      for (TFieldDescriptor& field : fields) {
        if (in.ReadParam(&field, kFieldDescriptorSize) != kFieldDescriptorSize)
          RaiseError(MOVARI_UNCOMPRESS);
        if (field.Computed == 0) continue;
        // The server fills computed fields in the records it sends: the tree
        // is passed over.
        in.ReadInt32();
        in.ReadItem();
      }
      result_cursor_->SetFieldDescriptors(fields);
    }
  }

  void Prepare(std::string_view text, int32_t line, int32_t column) override {
    TDataSession& session = *s_.GetSession();
    const int64_t version = session.ServerVersion();
    s_.Text.assign(text);
    line_ = line;
    column_ = column;
    max_rows_ = s_.MaxRowCount;
    s_.PlanLines.clear();
    s_.PreparedPlanLines = 0;
    TRemoteCall call(session, REQUEST_PREPARESTMT);
    TFrameWriter& out = call.Out();
    out.WriteInt32(handle_);
    out.WriteInt32(static_cast<int32_t>(text.size()));
    out.WriteParam(text.data(), text.size());
    out.WriteBool(s_.RequestLive);
    out.WriteInt32(s_.MaxRowCount);
    if (version >= kVersionErrorLineColumn) {
      out.WriteInt32(line);
      out.WriteInt32(column);
    }
    TFrameReader& in = call.Send(StatementCallbacks(s_));
    s_.StatementType = in.ReadByte();
    s_.LiveResult = in.ReadBool();
    s_.LiveCursor = in.ReadBool();
    s_.SelectAll = in.ReadBool();
    // Older servers do not say: the count of the previous prepare stands.
    if (version > kVersionParamCount) s_.ParamCount = in.ReadInt32();
    s_.TargetTableName.clear();
    if (s_.StatementType == kSqlSelect) {
      CloseResult();
      OpenResult(in);
    } else if (version >= kVersionTargetTableName) {
      s_.TargetTableName = in.ReadText();
    }
  }

  bool Execute(const TStatementExecuteOptions& options, TDataCursor*& result,
               std::string& plan) override {
    TDataSession& session = *s_.GetSession();
    const int64_t version = session.ServerVersion();
    s_.WantPlan = options.WantPlan;
    if (s_.StatementType == kSqlSelect && s_.MaxRowCount != max_rows_) {
      const std::string text = s_.Text;
      Prepare(text, line_, column_);
    }
    std::vector<std::string> tables;
    {
      TRemoteCall call(session, REQUEST_EXECUTESTMT);
      TFrameWriter& out = call.Out();
      out.WriteInt32(handle_);
      WriteParameterBlock(out, options);
      // Older servers read no switches after the parameters.
      if (version >= kVersionStatementPlan) {
        out.WriteBool(options.WantPlan);
        out.WriteBool(options.WantProgress);
        out.WriteBool(options.WantDataLost);
        out.WriteBool(options.WantLog);
      }
      TFrameReader& in = call.Send(StatementCallbacks(s_));
      double time = 0;
      if (in.ReadParam(&time, sizeof time) != sizeof time) RaiseError(MOVARI_UNCOMPRESS);
      s_.ExecutionTime = time;
      s_.RowsAffected = in.ReadInt32();
      if (version >= kVersionStatementPlan && options.WantPlan) {
        const int32_t length = in.ReadInt32();
        const std::string_view text = in.ReadItem();
        if (length < 0 || static_cast<size_t>(length) != text.size()) RaiseError(MOVARI_UNCOMPRESS);
        plan.assign(text);
      }
      if (s_.StatementType == kSqlSelect) {
        if (result_cursor_ == nullptr) RaiseError(MOVARI_UNCOMPRESS);
        result_cursor_->ResetRemoteResult(in);
        result = result_cursor_;
      } else if (s_.StatementType == kSqlStartTransaction && version >= kVersionStartTransTables) {
        ReadRemoteNameList(in, tables);
      }
    }
    // The directory follows the server's transaction without a request.
    switch (s_.StatementType) {
      case kSqlStartTransaction:
        if (!s_.Directory->TransactionActive())
          s_.Directory->StartTransaction(true, tables.empty() ? nullptr : &tables);
        break;
      case kSqlRollback:
        if (s_.Directory->TransactionActive()) s_.Directory->RollbackTransaction(true);
        break;
      case kSqlCommit:
        if (s_.Directory->TransactionActive()) s_.Directory->CommitTransaction(true, true, true);
        break;
      default:
        break;
    }
    return true;
  }

  void SaveResult(std::string_view database_name, std::string_view table_name,
                  uint8_t option) override {
    TRemoteCall call(*s_.GetSession(), REQUEST_SAVERESULT);
    TFrameWriter& out = call.Out();
    out.WriteInt32(handle_);
    out.WriteText(database_name);
    out.WriteText(table_name);
    out.WriteByte(option);
    call.Send(StatementCallbacks(s_));
  }

  TDataCursor* ResultCursor() const override { return result_cursor_; }

 private:
  TQueryStatement& s_;
  int32_t handle_ = 0;  // the server's statement
  TDataDirectory* result_directory_ = nullptr;
  TDataCursor* result_cursor_ = nullptr;
  // What the server's statement was last prepared with: the server applies
  // the row limit at prepare, so a changed limit prepares it again before
  // the next execution, as a local statement reads the limit it holds.
  int32_t line_ = 1;
  int32_t column_ = 1;
  int32_t max_rows_ = -1;
};

}  // namespace

std::unique_ptr<TStatementBody> MakeRemoteStatementBody(TQueryStatement& statement) {
  return std::make_unique<TRemoteStatementBody>(statement);
}

}  // namespace kt7
