// The statement facade: it owns a local statement's query, parser and
// verifier, reads SQL text into the query, and forwards the query's events
// to the caller's callbacks.
//
// Relies on: the statement parser (sql_parser.h) and the database directory
// for its name and session. Must never: keep a partly parsed query or
// parameter references into freed trees after a failed parse.
#include "engine/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_expression_services.h"
#include "engine/sql/sql_parser.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_result_table.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory),
      Parser(std::make_unique<TExpressionParser>(this)),
      Verifier(std::make_unique<TExpressionVerifier>(this)),
      DataQuery(std::make_unique<TDataQuery>(this)) {
  TSqlExpressionServices::Install();
}

TQueryStatement::~TQueryStatement() {
  if (RemoteHandle != 0 || ResultCursor != nullptr) RemoteFree();
  Params.clear();
  DataQuery.reset();
  Parser.reset();
  Verifier.reset();
  PlanLines.clear();
}

void TQueryStatement::ParseText(std::string_view text, int32_t line, int32_t column) {
  Params.clear();
  ParamCount = 0;
  StatementType = 0;
  DataQuery = std::make_unique<TDataQuery>(this);
  const std::string database = GetDatabaseName();

  TExpressionParser& parser = *Parser;
  parser.ErrorCode = MOVARI_SQLPARSE;
  parser.DatabaseName = database;
  parser.TableName.clear();
  parser.ContextName = "SQL statement";
  parser.Query = DataQuery.get();
  parser.OnFindCustomFunction = FindEngineCustomFunction;
  parser.OnSubQuery = ParseInSubQuery;
  parser.OnParameter = [this](TExpToken* parameter) { Params.push_back(parameter); };
  // Verifying a parameter as a whole condition moves its value into a new
  // node under "= TRUE": the next run must bind that node, not the
  // comparison that took the parameter's place.
  Verifier->OnNodeMoved = [this](const TExpToken& from, TExpToken& to) {
    for (TExpToken*& param : Params)
      if (param == &from) param = &to;
  };

  TExpressionVerifier& verifier = *Verifier;
  verifier.ErrorCode = MOVARI_SQLPARSE;
  verifier.DatabaseName = database;
  verifier.TableName.clear();
  verifier.ContextName = "SQL statement";
  verifier.OnFindCustomFunction = FindEngineCustomFunction;

  try {
    parser.SetText(text, line, column);
    parser.NextToken();
    DataQuery->ParseStatement(nullptr);
  } catch (...) {
    // The parameter nodes belong to the trees about to be freed.
    Params.clear();
    parser.Query = nullptr;
    DataQuery.reset();
    throw;
  }
  StatementType = DataQuery->FStatementType;
  ParamCount = static_cast<int32_t>(Params.size());
}

TQueryStatement* TQueryStatement::Create(TDataDirectory* directory) {
  auto statement = std::make_unique<TQueryStatement>(directory);
  TQueryStatement* raw = statement.get();
  directory->AddStatement(std::move(statement));
  if (raw->IsRemote()) {
    try {
      raw->RemoteCreate();
    } catch (...) {
      Free(raw);
      throw;
    }
  }
  return raw;
}

void TQueryStatement::Free(TQueryStatement* statement) {
  if (statement == nullptr) return;
  if (statement->Directory != nullptr &&
      statement->Directory->RemoveStatement(statement) != nullptr) {
    return;  // the returned owner has destroyed it
  }
  delete statement;
}

void TQueryStatement::Prepare(std::string_view text, int32_t line, int32_t column) {
  if (IsRemote()) return RemotePrepare(text, line, column);
  LiveResult = false;
  LiveCursor = false;
  SelectAll = false;
  TargetTableName.clear();
  PlanLines.clear();
  PreparedPlanLines = 0;
  Text.assign(text);
  ParseText(text, line, column);
  TDataQuery& query = *DataQuery;
  if (StatementType == kSqlSelect) {
    query.FRequestLive = RequestLive;
    query.FMaxRowCount = MaxRowCount;
  } else {
    query.FRequestLive = true;
    query.FMaxRowCount = -1;
  }
  try {
    VerifyPreparedStatement(query);
  } catch (...) {
    Params.clear();
    DataQuery.reset();
    throw;
  }
  LiveResult = query.FLiveResult;
  SelectAll = query.FSelectAll;
  LiveCursor = query.FLiveResult;
  ParamCount = static_cast<int32_t>(Params.size());
  TargetTableName = PreparedTargetTableName(query);
  PreparedPlanLines = PlanLines.size();
}

void TQueryStatement::BindParameters(const TStatementExecuteOptions& options) {
  const size_t count =
      std::min(static_cast<size_t>(std::max(options.ParamCount, 0)), Params.size());
  const std::span<const uint8_t> values = options.ParamValues;
  for (size_t i = 0; i < count; ++i) {
    const TFieldDescriptor& desc = options.ParamDescriptors[i];
    TExpToken& node = *Params[i];
    node.DataType = desc.DataType;
    node.SubType = desc.SubType;
    const size_t offset = desc.Offset;
    const size_t size = desc.DataSize;
    const bool blob = desc.DataType == kExpTypeBlob;
    const size_t slot = blob ? 8 : size;
    if (offset >= values.size() || values.size() - offset - 1 < slot || values[offset] == 0) {
      node.IsNull = 1;
      node.SetDataSize(blob ? 0 : static_cast<int32_t>(size));
      node.Scale = blob ? 0 : desc.DataScale;
      // A NULL carries no value: the last run's bytes must not be read as
      // this run's (a condition that reads its word).
      if (!node.Value.empty()) std::memset(node.ValueData(), 0, node.Value.size());
      continue;
    }
    const uint8_t* data = values.data() + offset + 1;
    node.IsNull = 0;
    if (!blob) {
      node.SetDataSize(static_cast<int32_t>(size));
      if (size > 0) std::memcpy(node.ValueData(), data, size);
      node.Scale = desc.DataScale;
      continue;
    }
    uint32_t length = 0;
    uint32_t reference = 0;
    std::memcpy(&length, data, 4);
    std::memcpy(&reference, data + 4, 4);
    if (reference == 0 || reference > options.ParamBlobs.size() ||
        options.ParamBlobs[reference - 1].size() < length) {
      node.IsNull = 1;
      node.SetDataSize(0);
      node.Scale = 0;
      continue;
    }
    const std::string& bytes = options.ParamBlobs[reference - 1];
    const bool memo = desc.SubType == kExpSubMemo;
    node.SetDataSize(static_cast<int32_t>(length + (memo ? 1 : 0)));
    if (length > 0) std::memcpy(node.ValueData(), bytes.data(), length);
    if (memo) node.ValueData()[length] = 0;
    node.Scale = 0;
  }
}

bool TQueryStatement::Execute(const TStatementExecuteOptions& options, TDataCursor*& result,
                              std::string& plan) {
  result = nullptr;
  plan.clear();
  if (IsRemote()) return RemoteExecute(options, result, plan);
  if (!DataQuery) RaiseExecutionError("No SQL statement has been prepared");
  WantPlan = options.WantPlan;
  // A statement run again shows this run's plan, not every run's so far.
  if (PlanLines.size() > PreparedPlanLines) PlanLines.resize(PreparedPlanLines);
  if (options.ParamCount != 0) BindParameters(options);
  const bool finished = ExecuteStatement(*DataQuery, result);
  ExecutionTime = DataQuery->FExecutionTime;
  RowsAffected = DataQuery->FRowsAffected;
  if (WantPlan) {
    size_t total = 0;
    for (const std::string& line : PlanLines) total += line.size() + 2;
    plan.reserve(total);
    for (size_t i = 0; i < PlanLines.size(); ++i) {
      if (i > 0) plan += "\r\n";
      plan += PlanLines[i];
    }
  }
  return finished;
}

void TQueryStatement::SaveResult(std::string_view database_name, std::string_view table_name,
                                 uint8_t option) {
  if (IsRemote()) return RemoteSaveResult(database_name, table_name, option);
  if (DataQuery) kt7::SaveResult(*DataQuery, database_name, table_name, option);
}

void TQueryStatement::ClearCallbacks() {
  QueryProgressCallback = {};
  ProgressCallback = {};
  StepProgressCallback = {};
  DataLostCallback = {};
  LogCallback = {};
}

void TQueryStatement::SetMaxRowCount(int32_t count) {
  if (count == MaxRowCount) return;
  MaxRowCount = count;
  if (DataQuery) DataQuery->FMaxRowCount = count;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
  if (IsRemote()) return ResultCursor;
  return DataQuery ? DataQuery->FResultCursor : nullptr;
}

void TQueryStatement::SetQueryProgressCallback(void* object,
                                               decltype(TQueryProgressEvent::Routine) routine) {
  QueryProgressCallback = {object, routine};
}

void TQueryStatement::SetProgressCallback(void* object,
                                          decltype(TPercentProgressEvent::Routine) routine) {
  ProgressCallback = {object, routine};
}

void TQueryStatement::SetStepProgressCallback(void* object,
                                              decltype(TStepProgressEvent::Routine) routine) {
  StepProgressCallback = {object, routine};
}

void TQueryStatement::SetDataLostCallback(void* object,
                                          decltype(TStatementDataLostEvent::Routine) routine) {
  DataLostCallback = {object, routine};
}

void TQueryStatement::SetLogCallback(void* object, decltype(TStatementLogEvent::Routine) routine) {
  LogCallback = {object, routine};
}

void TQueryStatement::SetCallbackTarget(void* object) {
  if (QueryProgressCallback.Routine != nullptr) QueryProgressCallback.Object = object;
  if (ProgressCallback.Routine != nullptr) ProgressCallback.Object = object;
  if (StepProgressCallback.Routine != nullptr) StepProgressCallback.Object = object;
  if (DataLostCallback.Routine != nullptr) DataLostCallback.Object = object;
  if (LogCallback.Routine != nullptr) LogCallback.Object = object;
}

void TQueryStatement::RaiseExecutionError(std::string_view message) const {
  RaiseError(MOVARI_SQLEXEC,
             ErrorContext{.database_name = GetDatabaseName(), .message = std::string(message)});
}

TDataSession* TQueryStatement::GetSession() const {
  return Directory != nullptr ? Directory->Session() : nullptr;
}

std::string TQueryStatement::GetDatabaseName() const {
  return Directory != nullptr ? Directory->GetDatabaseName() : std::string();
}

int TQueryStatement::GetProgressStepPercent() const {
  return Directory != nullptr ? Directory->GetProgressStepPercent() : 100;
}

bool TQueryStatement::IsRemote() const {
  return Directory != nullptr && Directory->IsRemote();
}

void TQueryStatement::DoQueryProgress(int percent, bool& abort) {
  if (QueryProgressCallback.Routine != nullptr) {
    QueryProgressCallback.Routine(QueryProgressCallback.Object, percent, abort);
  }
}

void TQueryStatement::DoProgress(int percent) {
  if (ProgressCallback.Routine != nullptr)
    ProgressCallback.Routine(ProgressCallback.Object, percent);
}

void TQueryStatement::DoStepProgress(std::string_view step, int percent) {
  if (StepProgressCallback.Routine != nullptr) {
    StepProgressCallback.Routine(StepProgressCallback.Object, step, percent);
  }
}

void TQueryStatement::DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking,
                                 bool& proceed) {
  if (DataLostCallback.Routine != nullptr) {
    DataLostCallback.Routine(DataLostCallback.Object, cause, context, stop_asking, proceed);
  }
}

void TQueryStatement::DoLog(std::string_view message) {
  if (LogCallback.Routine != nullptr) LogCallback.Routine(LogCallback.Object, message);
}

}  // namespace kt7
