// TQueryStatement: the one object through which a SQL statement is prepared
// and executed. In a local session it owns the statement's TDataQuery, the
// expression parser and verifier that read and check its text, the list of
// "?" parameter nodes (in order of appearance; the nodes belong to the
// query's trees) and the plan lines; its five callbacks carry progress,
// data-lost and log events to the caller. What differs between a local and
// a remote statement is its body (statement_body.h), chosen when it is made.
//
// Threads: used by one thread at a time (its session's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/support/safe_object.h"

namespace kt7 {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
class TStatementBody;

// A callback is an object and a routine called with the object first; it is
// unset while the routine is none.
struct TQueryProgressEvent {
  void* Object = nullptr;
  void (*Routine)(void* object, int percent, bool& abort) = nullptr;
};
struct TPercentProgressEvent {
  void* Object = nullptr;
  void (*Routine)(void* object, int percent) = nullptr;
};
struct TStepProgressEvent {
  void* Object = nullptr;
  void (*Routine)(void* object, std::string_view step, int percent) = nullptr;
};
struct TStatementDataLostEvent {
  void* Object = nullptr;
  void (*Routine)(void* object, uint8_t cause, std::string_view context, bool& stop_asking,
                  bool& proceed) = nullptr;
};
struct TStatementLogEvent {
  void* Object = nullptr;
  void (*Routine)(void* object, std::string_view message) = nullptr;
};

struct TFieldDescriptor;

// What one execution receives. Parameters come as the engine's field
// descriptors over a value area: at each descriptor's Offset a presence
// byte (0 null) and DataSize value bytes; a BLOB value (type 3) is a uint32
// length and a uint32 1-based reference into ParamBlobs.
struct TStatementExecuteOptions {
  int32_t ParamCount = 0;
  const TFieldDescriptor* ParamDescriptors = nullptr;
  std::span<const uint8_t> ParamValues;
  std::span<const std::string> ParamBlobs;
  bool WantPlan = false;
  bool WantProgress = false;
  bool WantDataLost = false;
  bool WantLog = false;
};

class TQueryStatement : public TSafeObject {
 public:
  // A statement on the directory (null: no database, for parsing alone):
  // the query, parser, verifier and lists, and the body the directory's
  // session calls for. Registering with the directory is the creator's
  // step (TDataDirectory::AddStatement owns it).
  explicit TQueryStatement(TDataDirectory* directory);
  ~TQueryStatement() override;

  // Reads the text into a new query the way a local prepare does: the parser
  // and verifier are set for SQL (error 11949, the database name, context
  // "SQL statement"), the parameter list is emptied, the text is loaded at
  // line and column and parsed, and StatementType taken. A failed parse
  // frees the partly filled query (DataQuery is then null) and passes the
  // error on.
  void ParseText(std::string_view text, int32_t line = 1, int32_t column = 1);

  // A statement registered with the directory, which owns it from then on;
  // Free takes it back and destroys it.
  static TQueryStatement* Create(TDataDirectory* directory);
  static void Free(TQueryStatement* statement);

  // Parses and verifies the text (kept for the plan). SELECT takes
  // RequestLive and MaxRowCount, every other kind a live request and no
  // limit. In a remote session the server prepares it, and a SELECT's
  // result cursor is opened over the server's result.
  void Prepare(std::string_view text, int32_t line = 1, int32_t column = 1);
  // Runs the prepared statement with the options' parameters; the result
  // cursor of a SELECT goes to `result` (the statement keeps owning it),
  // the plan lines of this execution to `plan` when a plan is
  // wanted. False when a progress callback asked to stop.
  bool Execute(const TStatementExecuteOptions& options, TDataCursor*& result, std::string& plan);
  // Copies the last result to a table (see SaveResult of sql_result_table.h);
  // nothing without a prepared query. A remote statement's server takes no
  // option: the flag it receives says whether progress is wanted.
  void SaveResult(std::string_view database_name, std::string_view table_name, uint8_t option);
  // Removes all five callbacks.
  void ClearCallbacks();

  // Stores a changed row limit, also in the query when one exists.
  void SetMaxRowCount(int32_t count);
  TDataCursor* GetResultCursor() const;

  void SetQueryProgressCallback(void* object, decltype(TQueryProgressEvent::Routine) routine);
  void SetProgressCallback(void* object, decltype(TPercentProgressEvent::Routine) routine);
  void SetStepProgressCallback(void* object, decltype(TStepProgressEvent::Routine) routine);
  void SetDataLostCallback(void* object, decltype(TStatementDataLostEvent::Routine) routine);
  void SetLogCallback(void* object, decltype(TStatementLogEvent::Routine) routine);
  // Points every set callback at another object.
  void SetCallbackTarget(void* object);

  // Engine error 11950 "SQL execution error - <message>" with the database.
  [[noreturn]] void RaiseExecutionError(std::string_view message) const;

  TDataSession* GetSession() const;
  std::string GetDatabaseName() const;
  int GetProgressStepPercent() const;

  // Call the callback when its routine is set, else nothing.
  void DoQueryProgress(int percent, bool& abort);
  void DoProgress(int percent);
  void DoStepProgress(std::string_view step, int percent);
  void DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed);
  void DoLog(std::string_view message);

  TDataDirectory* Directory;
  std::unique_ptr<TExpressionParser> Parser;
  std::unique_ptr<TExpressionVerifier> Verifier;
  std::unique_ptr<TDataQuery> DataQuery;
  int32_t ParamCount = 0;
  std::vector<TExpToken*> Params;  // nodes owned by the query's trees
  TQueryProgressEvent QueryProgressCallback;
  TPercentProgressEvent ProgressCallback;
  TStepProgressEvent StepProgressCallback;
  TStatementDataLostEvent DataLostCallback;
  TStatementLogEvent LogCallback;
  uint8_t StatementType = 0;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  bool LiveResult = false;
  bool LiveCursor = false;
  bool SelectAll = false;
  std::string TargetTableName;
  int32_t RowsAffected = 0;
  std::string ResultDatabaseName;
  bool WantPlan = false;
  std::vector<std::string> PlanLines;
  // Lines written while preparing; each execution starts its plan after them.
  size_t PreparedPlanLines = 0;
  std::string Text;  // the text last prepared, as the plan shows it

 private:
  std::unique_ptr<TStatementBody> body_;  // chosen once, in the constructor
};

}  // namespace kt7
