// The statement facade: it owns a local statement's query, parser and
// verifier, reads SQL text into the query, and forwards the query's events
// to the caller's callbacks.
//
// Relies on: the statement parser (sql_parser.h) and the database directory
// for its name and session. Must never: keep a partly parsed query or
// parameter references into freed trees after a failed parse.
#include "engine/sql/query_statement.h"

#include "engine/access/core/data_directory.h"
#include "engine/access/core/data_session.h"
#include "engine/access/core/engine_error.h"
#include "engine/sql/expression_parser.h"
#include "engine/sql/expression_verifier.h"
#include "engine/sql/sql_parser.h"
#include "engine/sql/sql_query.h"

namespace kt7 {

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory),
      Parser(std::make_unique<TExpressionParser>(this)),
      Verifier(std::make_unique<TExpressionVerifier>(this)),
      DataQuery(std::make_unique<TDataQuery>(this)) {}

TQueryStatement::~TQueryStatement() {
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

void TQueryStatement::SetDataLostCallback(void* object, decltype(TDataLostEvent::Routine) routine) {
  DataLostCallback = {object, routine};
}

void TQueryStatement::SetLogCallback(void* object, decltype(TLogEvent::Routine) routine) {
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
