// SQL statement requests of a data session: a client's statement is a
// statement of one of its database directories on the server, prepared and
// executed here with the session's rights; a SELECT's result goes back as a
// cursor of the server that the client reads with the cursor requests, and
// the statement's progress as server callbacks.
//
// Relies on: the statement facade (query_statement.h), the handle registry
// and the session's right, directory and path hooks.
// Must never: let the client free, open or close a cursor its statement owns;
// log parameter values; let a statement's file name leave its database's
// folder.
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/expr/expression_image.h"
#include "engine/server/data_server.h"
#include "engine/server/procedure_params.h"
#include "engine/server/server_config.h"
#include "engine/server/server_thread.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"

namespace kt7 {
namespace {

// Peer versions from which the SQL requests change.
constexpr int64_t kVersionParamCount = 40300;  // PREPARESTMT answers above this
constexpr int64_t kVersionResultDirectoryHandle = 42400;
constexpr int64_t kVersionStatementPlan = 41100;

// The error log keeps this much of a statement's text.
constexpr size_t kLoggedStatementText = 255;

// Peers of this version or older number tree node kinds the old way.
constexpr int64_t kVersionOldTreeKinds = 40500;

// The expression of a live result's computed field (by its result number).
TExpToken* ComputedFieldTree(const TQueryStatement& statement, int16_t number) {
  if (!statement.DataQuery) return nullptr;
  for (const auto& item : statement.DataQuery->FResultFields)
    if (item->FCalculated && item->FResultNumber == number) return item->FExpression.get();
  return nullptr;
}

bool IsSelect(const TQueryStatement& statement) {
  return statement.StatementType == kSqlSelect;
}

}  // namespace

void TServerThread::CheckNotStatementCursor(const TDataCursor* cursor) {
  if (cursor->IsQueryResult) RaiseInvalidRequest();
}

bool TServerThread::DispatchSqlRequest(uint16_t code) {
  switch (code) {
    case REQUEST_CREATESTMT:
      CreateStatement();
      return true;
    case REQUEST_PREPARESTMT:
      PrepareStatement();
      return true;
    case REQUEST_EXECUTESTMT:
      ExecuteStatement();
      return true;
    case REQUEST_FREESTMT: {
      const int32_t handle = ReadInt32();
      TQueryStatement* statement = Handles().Statement(handle);
      const std::string text = statement->Text.substr(0, kLoggedStatementText);
      try {
        Handles().RemoveStatement(handle);
        TQueryStatement::Free(statement);
      } catch (...) {
        ReplyError(std::current_exception(), text);
        return true;
      }
      BeginReply(0);
      PackReply();
      return true;
    }
    case REQUEST_SAVERESULT:
      SaveStatementResult();
      return true;
    default:
      return false;
  }
}

void TServerThread::CreateStatement() {
  TDataDirectory* directory = ReadDirectory();
  TQueryStatement* statement = TQueryStatement::Create(directory);
  try {
    const int32_t handle = Handles().AddStatement(statement);
    BeginReply(0);
    writer_.WriteInt32(handle);
    PackReply();
  } catch (...) {
    TQueryStatement::Free(statement);
    throw;
  }
}

// PREPARESTMT reply:
//   byte   statement kind        byte  live result
//   byte   live cursor           byte  select all
//   int32  parameter count (clients above 40300)
//   SELECT: the result description (WriteResultDescription)
//   other kinds: text, the target table's name
void TServerThread::PrepareStatement() {
  const int32_t handle = ReadInt32();
  TQueryStatement* statement = Handles().Statement(handle);
  const int32_t length = ReadInt32();
  const std::string_view text = ReadItem();
  if (length < 0 || static_cast<size_t>(length) != text.size()) RaiseInvalidRequest();
  const bool live = ReadBool();
  const int32_t max_rows = ReadInt32();
  int32_t line = 1;
  int32_t column = 1;
  if (client_version_ >= kVersionErrorLineColumn) {
    line = ReadInt32();
    column = ReadInt32();
  }
  try {
    // The earlier result goes with the earlier query.
    int32_t& result = Handles().ResultHandle(handle);
    if (result != 0) {
      Handles().RemoveCursor(result);
      result = 0;
    }
    statement->RequestLive = live;
    statement->SetMaxRowCount(max_rows);
    statement->Prepare(text, line, column);
    CheckStatementTables(statement);
    BeginReply(0);
    writer_.WriteByte(statement->StatementType);
    writer_.WriteBool(statement->LiveResult);
    writer_.WriteBool(statement->LiveCursor);
    writer_.WriteBool(statement->SelectAll);
    if (client_version_ > kVersionParamCount) writer_.WriteInt32(statement->ParamCount);
    if (IsSelect(*statement))
      WriteResultDescription(handle, statement);
    else
      writer_.WriteText(statement->TargetTableName);
    PackReply();
  } catch (...) {
    ReplyError(std::current_exception(), std::string(text.substr(0, kLoggedStatementText)));
  }
}

// Result description of a SELECT:
//   live result only: text database name; int32 directory handle (clients
//     of 42400 on; 0 when the client holds no handle of it)
//   int32  cursor handle; text table name
//   byte x 4  exclusive, temporary table, result cursor, physical order
//   the table header block (live: only when the client holds no other open
//     cursor on the table)
//   the cursor state; byte active index
//   live result without "select all": int16 count, then per field its
//     768-byte descriptor and, for a computed field, int32 size and the
//     expression's tree image (the server computes those fields itself)
void TServerThread::WriteResultDescription(int32_t statement_handle, TQueryStatement* statement) {
  TDataCursor* cursor = statement->GetResultCursor();
  if (cursor == nullptr) RaiseInvalidRequest();
  const bool live = statement->LiveResult;
  if (live) {
    TDataDirectory* directory = cursor->Directory();
    writer_.WriteText(directory->GetDatabaseName());
    if (client_version_ >= kVersionResultDirectoryHandle) {
      int32_t directory_handle = 0;
      if (directory == statement->Directory) {
        // The client names its directory by the handle it was given.
        directory_handle = Handles().FindHandle(TServerHandles::kDirectory, directory);
      }
      writer_.WriteInt32(directory_handle);
    }
  }
  const int32_t handle = Handles().AddCursor(cursor);
  Handles().ResultHandle(statement_handle) = handle;
  writer_.WriteInt32(handle);
  writer_.WriteText(cursor->TableName());
  writer_.WriteBool(cursor->Exclusive);
  writer_.WriteBool(cursor->TemporaryTable);
  writer_.WriteBool(cursor->ResultCursor);
  writer_.WriteBool(cursor->OpenInPhysicalOrder);
  if (!live || Handles().OpenCursorsOn(cursor->Table()) <= 1) {
    // A live result answers to the user's rights on its database; a result
    // table is the session's own.
    const std::string database = cursor->Directory()->GetDatabaseName();
    const int32_t rights =
        !live || IsMemoryDatabaseName(database)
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
  if (live && !statement->SelectAll) {
    const auto& fields = cursor->FieldDescriptors();
    writer_.WriteInt16(static_cast<int16_t>(fields.size()));
    std::vector<uint8_t> image;
    for (const TFieldDescriptor& field : fields) {
      writer_.WriteParam(&field, kFieldDescriptorSize);
      if (field.Computed == 0) continue;
      TExpToken* tree = ComputedFieldTree(*statement, field.FieldNumber);
      size_t size = 0;
      if (tree != nullptr) {
        // Older peers number the node kinds their own way.
        const bool old_peer = client_version_ <= kVersionOldTreeKinds;
        if (old_peer) EncodeTokenKinds(tree);
        size = WriteExpressionTree(tree, image);
        if (old_peer) DecodeTokenKinds(tree);
      }
      writer_.WriteInt32(static_cast<int32_t>(size));
      writer_.WriteParam(image.data(), size);
    }
  }
}

void TServerThread::SetStatementCallbacks(TQueryStatement* statement, bool progress, bool data_lost,
                                          bool log) {
  statement->ClearCallbacks();
  static constexpr auto thread = [](void* object) { return static_cast<TServerThread*>(object); };
  const uint8_t kind = statement->StatementType;
  switch (kind) {
    case kSqlSelect:
    case kSqlInsert:
    case kSqlUpdate:
    case kSqlDelete:
      // Every step also asks whether anyone still waits for the result: a
      // statement of a client that has gone, or of a server that stops,
      // ends there.
      if (progress) {
        statement->SetQueryProgressCallback(this, [](void* object, int percent, bool& abort) {
          TServerThread* self = thread(object);
          self->ServerCallback(
              kCallbackProgressAbort,
              [&](TFrameWriter& w) {
                w.WriteInt16(static_cast<int16_t>(percent));
                w.WriteBool(abort);
              },
              [&](TFrameReader& answer) { abort = answer.ReadBool(); });
          if (self->ClientGone()) abort = true;
        });
      } else {
        statement->SetQueryProgressCallback(this, [](void* object, int, bool& abort) {
          if (thread(object)->ClientGone()) abort = true;
        });
      }
      return;
    case kSqlAlterTable:
    case kSqlCreateIndex:
    case kSqlOptimizeTable:
    case kSqlExportTable:
    case kSqlImportTable:
      if (progress) {
        statement->SetProgressCallback(
            this, [](void* object, int percent) { thread(object)->SendProgress(percent); });
      }
      if (data_lost && (kind == kSqlAlterTable || kind == kSqlCreateIndex)) {
        statement->SetDataLostCallback(
            this, [](void* object, uint8_t cause, std::string_view context, bool& stop_asking,
                     bool& proceed) {
              thread(object)->AskDataLost(cause, context, stop_asking, proceed);
            });
      }
      return;
    case kSqlVerifyTable:
    case kSqlRepairTable:
    case kSqlUpgradeTable:
      if (progress) {
        statement->SetStepProgressCallback(this,
                                           [](void* object, std::string_view step, int percent) {
                                             thread(object)->SendStepProgress(step, percent);
                                           });
      }
      if (log) {
        statement->SetLogCallback(
            this, [](void* object, std::string_view message) { thread(object)->SendLog(message); });
      }
      return;
    default:
      return;
  }
}

// EXECUTESTMT reply:
//   double  execution time (seconds)     int32  row count
//   int32 length and the plan text (clients of 41100 on, when asked)
//   SELECT: the result cursor's state
//   START TRANSACTION (clients of 40600 on): int32 count, the tables' names
//     (0: the transaction covers every table)
void TServerThread::ExecuteStatement() {
  const int32_t handle = ReadInt32();
  TQueryStatement* statement = Handles().Statement(handle);
  const std::vector<uint8_t> block = ReadProcedureParams();
  TProcedureParamsView view;
  if (!ParseProcedureParams(block, view)) RaiseInvalidRequest();
  // The statement's value area numbers its BLOB data from 1.
  size_t area = 0;
  for (const TFieldDescriptor& d : view.descriptors)
    area = std::max(area, static_cast<size_t>(d.Offset) + ProcedureValueSize(d));
  std::vector<uint8_t> values(area, 0);
  std::vector<std::string> blobs;
  blobs.reserve(view.blobs.size());
  for (size_t i = 0; i < view.descriptors.size(); ++i) {
    const TFieldDescriptor& d = view.descriptors[i];
    std::memcpy(values.data() + d.Offset, view.values[i].data(), view.values[i].size());
    if (d.DataType != kFieldBlob) continue;
    blobs.emplace_back(view.blobs[blobs.size()]);
    const auto number = static_cast<uint32_t>(blobs.size());
    std::memcpy(values.data() + d.Offset + 5, &number, sizeof number);
  }
  TStatementExecuteOptions options;
  options.ParamCount = static_cast<int32_t>(view.descriptors.size());
  options.ParamDescriptors = view.descriptors.data();
  options.ParamValues = values;
  options.ParamBlobs = blobs;
  options.WantPlan = client_version_ >= kVersionStatementPlan ? ReadBool() : false;
  options.WantProgress = ReadBool();
  options.WantDataLost = ReadBool();
  options.WantLog = ReadBool();

  SetStatementCallbacks(statement, options.WantProgress, options.WantDataLost, options.WantLog);
  // Unseen by the client, the steps are made fine (1 %) so that a
  // statement nobody waits for stops soon; asked-for progress keeps the
  // client's steps.
  struct ClearCallbacks {
    TQueryStatement* statement;
    TDataSession& session;
    uint16_t steps;
    ~ClearCallbacks() {
      statement->ClearCallbacks();
      session.SetProgressSteps(steps);
    }
  } clear_callbacks{statement, EngineSession(), EngineSession().ProgressSteps()};
  if (!options.WantProgress) EngineSession().SetProgressSteps(100);

  TDataCursor* result = nullptr;
  std::string plan;
  CheckStatementTables(statement);
  // A transaction holds writers back: a user who may only read starts none.
  if (statement->StatementType == kSqlStartTransaction && statement->Directory != nullptr)
    CheckWriteRight(statement->Directory);
  statement->Execute(options, result, plan);
  BeginReply(0);
  const double time = statement->ExecutionTime;
  writer_.WriteParam(&time, sizeof time);
  writer_.WriteInt32(statement->RowsAffected);
  if (client_version_ >= kVersionStatementPlan && options.WantPlan) {
    writer_.WriteInt32(static_cast<int32_t>(plan.size()));
    writer_.WriteParam(plan.data(), plan.size());
  }
  if (IsSelect(*statement)) {
    TDataCursor* cursor = statement->GetResultCursor();
    if (cursor == nullptr) RaiseInvalidRequest();
    cursor->WriteStateReply(writer_);
  } else if (statement->StatementType == kSqlStartTransaction &&
             client_version_ >= kVersionStartTransTables) {
    TDataDirectory* directory = statement->Directory;
    const auto& tables = directory->TransactionTables();
    if (!directory->TransactionRestricted()) {
      writer_.WriteInt32(0);
    } else {
      writer_.WriteInt32(static_cast<int32_t>(tables.size()));
      for (const TDataTable* table : tables) writer_.WriteText(table->TableName());
    }
  }
  PackReply();
}

void TServerThread::CheckStatementTables(TQueryStatement* statement) {
  if (statement->DataQuery == nullptr || statement->Directory == nullptr) return;
  const std::string own_database = statement->Directory->GetDatabaseName();
  // A table of another database lies in that database's folder; a name the
  // user may not reach fails when the statement opens it.
  const auto check = [&](const std::string& database, const std::string& table) {
    if (table.empty()) return;
    if (database.empty() || SameNameIgnoreCase(database, own_database)) {
      CheckTableFiles(statement->Directory, table);
      return;
    }
    if (IsMemoryDatabaseName(database)) return;
    std::string folder;
    try {
      folder = DatabaseDirectory(database);
    } catch (const EMOVARIEngineError&) {
      return;
    }
    CheckClientTableFiles(server_.Engine(), folder, table);
  };
  std::vector<const TDataQuery*> queries{statement->DataQuery.get()};
  while (!queries.empty()) {
    const TDataQuery* query = queries.back();
    queries.pop_back();
    check({}, query->FTableName);
    check({}, query->FNewTableName);
    for (const auto* tables : {&query->FSourceTables, &query->FAutoIncTables})
      for (const auto& table : *tables) check(table->FDatabaseName, table->FTableName);
    for (const auto* nested : {&query->FSubQueries, &query->FSetQueries})
      for (const auto& sub : *nested) queries.push_back(sub.get());
  }
}

void TServerThread::SaveStatementResult() {
  const int32_t handle = ReadInt32();
  TQueryStatement* statement = Handles().Statement(handle);
  const std::string database = ReadText();
  const std::string table = ReadText();
  // The caller's flag, handed on to the save; progress goes to every client,
  // which reads it without answering.
  const uint8_t option = ReadByte();
  CheckClientTableName(table);
  // The destination is a database of the user's, by name: its folder comes
  // from the configuration, never from the client.
  TDataDirectory* target = statement->Directory;
  std::string folder;
  if (!database.empty()) {
    folder = DatabaseDirectory(database);
    target = EngineSession().OnDatabaseDirectory
                 ? EngineSession().OnDatabaseDirectory(EngineSession(), database)
                 : target;
  }
  CheckRight(target, kRightCreate);
  CheckTableFiles(target, table);
  statement->ClearCallbacks();
  statement->SetProgressCallback(this, [](void* object, int percent) {
    static_cast<TServerThread*>(object)->ServerCallback(
        kCallbackProgress, [&](TFrameWriter& w) { w.WriteInt16(static_cast<int16_t>(percent)); });
  });
  struct ClearCallbacks {
    TQueryStatement* statement;
    ~ClearCallbacks() { statement->ClearCallbacks(); }
  } clear_callbacks{statement};
  statement->SaveResult(folder, table, option);
  BeginReply(0);
  PackReply();
}

}  // namespace kt7
