// The statement facade: it owns a local statement's query, parser and
// verifier, reads SQL text into the query, and forwards the query's events
// to the caller's callbacks. The local body, which prepares and runs the
// statement with this engine, is here too.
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
#include "engine/sql/statement_body.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

// Turns SQL text into a verified query with bound parameters and runs it, through a body picked
// once at construction. Prepare must come before Execute: the local body parses through ParseText,
// verifies the trees, then marks where the plan lines of preparation end. Execute cuts the plan
// back to that mark, binds the caller's values into the nodes listed in Params and runs the query.
// Params holds bare pointers into trees that DataQuery owns, so the list is emptied before the
// query is freed or replaced. Events travel the other way, through the Do methods to the callbacks
// that are set.
TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory),
      Parser(std::make_unique<TExpressionParser>(this)),
      Verifier(std::make_unique<TExpressionVerifier>(this)),
      DataQuery(std::make_unique<TDataQuery>(this)),
      // A statement on a remote database runs on the server: the local
      // engine below never sees it, nor a cursor of that session.
      body_(directory != nullptr && directory->IsRemote() ? MakeRemoteStatementBody(*this)
                                                          : MakeLocalStatementBody(*this)) {
  TSqlExpressionServices::Install();
}

TQueryStatement::~TQueryStatement() {
  // The remote body frees the server's statement and its result first.
  body_.reset();
  // Params points into the query's trees, so it is emptied before the query that owns them goes.
  Params.clear();
  DataQuery.reset();
  Parser.reset();
  Verifier.reset();
  PlanLines.clear();
}

void TQueryStatement::ParseText(std::string_view text, int32_t line, int32_t column) {
  // Replacing the query below frees the old trees, and these pointers with them. The count and
  // type are zeroed too, so a failed parse leaves both at 0.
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
  // Nodes are appended as the parser reports them, and BindParameters later matches them to
  // descriptors by that position alone.
  parser.OnParameter = [this](TExpToken* parameter) { Params.push_back(parameter); };
  // Verifying a parameter as a whole condition moves its value into a new
  // node under "= TRUE": the next run must bind that node, not the
  // comparison that took the parameter's place.
  Verifier->OnNodeMoved = [this](const TExpToken& from, TExpToken& to) {
    // The pointer is replaced in its own slot, so the parameter keeps its position. The hook
    // captures the statement and stays set after this method returns, because verification runs
    // later, in the local Prepare.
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
    // The first token is read here, before ParseStatement takes over.
    parser.NextToken();
    DataQuery->ParseStatement(nullptr);
  } catch (...) {
    // The parameter nodes belong to the trees about to be freed.
    Params.clear();
    // The parser outlives the query and would otherwise keep a pointer to the freed one.
    parser.Query = nullptr;
    DataQuery.reset();
    throw;
  }
  StatementType = DataQuery->FStatementType;
  ParamCount = static_cast<int32_t>(Params.size());
}

// The directory must not be null. It takes ownership before the body's Create runs, so a failure
// there goes through Free, which takes the statement back out of the directory instead of deleting
// it behind its owner.
TQueryStatement* TQueryStatement::Create(TDataDirectory* directory) {
  auto statement = std::make_unique<TQueryStatement>(directory);
  TQueryStatement* raw = statement.get();
  directory->AddStatement(std::move(statement));
  try {
    raw->body_->Create();
  } catch (...) {
    Free(raw);
    throw;
  }
  return raw;
}

// Null is ignored. A registered statement is destroyed by the owner that RemoveStatement returns:
// that temporary dies at the end of the condition, so the statement must not be touched after it.
void TQueryStatement::Free(TQueryStatement* statement) {
  if (statement == nullptr) return;
  if (statement->Directory != nullptr &&
      statement->Directory->RemoveStatement(statement) != nullptr) {
    return;  // the returned owner has destroyed it
  }
  // Reached without a directory, or when the directory did not hold this statement; nobody else
  // owns it then.
  delete statement;
}

void TQueryStatement::Prepare(std::string_view text, int32_t line, int32_t column) {
  body_->Prepare(text, line, column);
}

bool TQueryStatement::Execute(const TStatementExecuteOptions& options, TDataCursor*& result,
                              std::string& plan) {
  // Both outputs are reset first, so a run that raises an error does not leave the caller an
  // earlier cursor or plan.
  result = nullptr;
  plan.clear();
  return body_->Execute(options, result, plan);
}

void TQueryStatement::SaveResult(std::string_view database_name, std::string_view table_name,
                                 uint8_t option) {
  body_->SaveResult(database_name, table_name, option);
}

void TQueryStatement::ClearCallbacks() {
  QueryProgressCallback = {};
  ProgressCallback = {};
  StepProgressCallback = {};
  DataLostCallback = {};
  LogCallback = {};
}

// A local query gets the new limit at once, for its next run. The remote body instead compares
// MaxRowCount with the limit it last prepared with, and prepares a SELECT again when they differ.
void TQueryStatement::SetMaxRowCount(int32_t count) {
  if (count == MaxRowCount) return;
  MaxRowCount = count;
  if (DataQuery) DataQuery->FMaxRowCount = count;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
  return body_->ResultCursor();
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

// A callback without a routine keeps its object as it is, so this never makes an unset callback
// look set.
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

// Without a directory the step is 100 percent.
int TQueryStatement::GetProgressStepPercent() const {
  return Directory != nullptr ? Directory->GetProgressStepPercent() : 100;
}

// With no routine set, abort keeps the value the caller gave it, so callers must initialise it.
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

// The routine answers through stop_asking and proceed; without one, the caller's initial values
// are the answer.
void TQueryStatement::DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking,
                                 bool& proceed) {
  if (DataLostCallback.Routine != nullptr) {
    DataLostCallback.Routine(DataLostCallback.Object, cause, context, stop_asking, proceed);
  }
}

void TQueryStatement::DoLog(std::string_view message) {
  if (LogCallback.Routine != nullptr) LogCallback.Routine(LogCallback.Object, message);
}

// ---- The local body ------------------------------------------------------------------------------

namespace {

// Each parameter node below both counts takes its descriptor's type and
// value; a slot outside the value area, or a BLOB reference to no BLOB,
// binds null.
void BindParameters(std::vector<TExpToken*>& params, const TStatementExecuteOptions& options) {
  // A negative count binds nothing, and descriptors beyond the parsed parameters are ignored.
  // Parameters beyond the descriptors keep what they held before.
  const size_t count =
      std::min(static_cast<size_t>(std::max(options.ParamCount, 0)), params.size());
  const std::span<const uint8_t> values = options.ParamValues;
  for (size_t i = 0; i < count; ++i) {
    const TFieldDescriptor& desc = options.ParamDescriptors[i];
    TExpToken& node = *params[i];
    node.DataType = desc.DataType;
    node.SubType = desc.SubType;
    const size_t offset = desc.Offset;
    const size_t size = desc.DataSize;
    const bool blob = desc.DataType == kExpTypeBlob;
    // A BLOB's slot holds two 4-byte numbers, length and reference, whatever DataSize says.
    const size_t slot = blob ? 8 : size;
    // The offset is tested first so that the unsigned subtraction cannot wrap. The 1 is the
    // presence byte: in a 20-byte area, offset 15 leaves 20 - 15 - 1 = 4 value bytes, so a size of
    // 4 is bound and a size of 5 becomes null.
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
      // The node is sized before the copy, which writes size bytes into its buffer.
      node.SetDataSize(static_cast<int32_t>(size));
      if (size > 0) std::memcpy(node.ValueData(), data, size);
      node.Scale = desc.DataScale;
      continue;
    }
    uint32_t length = 0;
    uint32_t reference = 0;
    // Copied bytewise because a slot may start at any offset, aligned or not.
    std::memcpy(&length, data, 4);
    std::memcpy(&reference, data + 4, 4);
    // References count from 1, and 0 means none. With two BLOBs, reference 2 reads index 1 and
    // reference 3 binds null, as does a BLOB shorter than the stated length.
    if (reference == 0 || reference > options.ParamBlobs.size() ||
        options.ParamBlobs[reference - 1].size() < length) {
      node.IsNull = 1;
      node.SetDataSize(0);
      node.Scale = 0;
      continue;
    }
    const std::string& bytes = options.ParamBlobs[reference - 1];
    const bool memo = desc.SubType == kExpSubMemo;
    // A memo takes one byte more for its terminator: 5 bytes of text make a 6-byte value.
    // TokenText reads a buffer without a terminator as empty text.
    node.SetDataSize(static_cast<int32_t>(length + (memo ? 1 : 0)));
    if (length > 0) std::memcpy(node.ValueData(), bytes.data(), length);
    if (memo) node.ValueData()[length] = 0;
    node.Scale = 0;
  }
}

// Runs the statement in this process, keeping its state in the statement itself. The statement
// owns this body and destroys it first, so the reference stays valid throughout.
class TLocalStatementBody final : public TStatementBody {
 public:
  explicit TLocalStatementBody(TQueryStatement& statement) : s_(statement) {}

  // Nothing to set up: the statement's constructor has already made the query, parser and
  // verifier.
  void Create() override {}

  void Prepare(std::string_view text, int32_t line, int32_t column) override {
    // Cleared before parsing, so a failed prepare does not leave the previous statement's answers
    // behind.
    s_.LiveResult = false;
    s_.LiveCursor = false;
    s_.SelectAll = false;
    s_.TargetTableName.clear();
    s_.PlanLines.clear();
    s_.PreparedPlanLines = 0;
    s_.Text.assign(text);
    s_.ParseText(text, line, column);
    TDataQuery& query = *s_.DataQuery;
    // Set between parsing, which tells the kind of statement, and verification, which runs on the
    // query with these settings in place.
    if (s_.StatementType == kSqlSelect) {
      query.FRequestLive = s_.RequestLive;
      query.FMaxRowCount = s_.MaxRowCount;
    } else {
      query.FRequestLive = true;
      query.FMaxRowCount = -1;
    }
    try {
      VerifyPreparedStatement(query);
    } catch (...) {
      // As after a failed parse, the pointers go before their trees. The null query makes a later
      // Execute raise an error.
      s_.Params.clear();
      s_.DataQuery.reset();
      throw;
    }
    // Read only after verification has succeeded; until then the flags stay false.
    s_.LiveResult = query.FLiveResult;
    s_.SelectAll = query.FSelectAll;
    s_.LiveCursor = query.FLiveResult;
    s_.ParamCount = static_cast<int32_t>(s_.Params.size());
    s_.TargetTableName = PreparedTargetTableName(query);
    // Lines up to here belong to preparation and are kept by each run; Execute drops those after
    // them.
    s_.PreparedPlanLines = s_.PlanLines.size();
  }

  bool Execute(const TStatementExecuteOptions& options, TDataCursor*& result,
               std::string& plan) override {
    // The query is null after a failed parse or verification.
    if (!s_.DataQuery) s_.RaiseExecutionError("No SQL statement has been prepared");
    s_.WantPlan = options.WantPlan;
    // A statement run again shows this run's plan, not every run's so far.
    if (s_.PlanLines.size() > s_.PreparedPlanLines) s_.PlanLines.resize(s_.PreparedPlanLines);
    // With a count of 0 the nodes are left alone, so values bound by an earlier run stay in force.
    if (options.ParamCount != 0) BindParameters(s_.Params, options);
    const bool finished = ExecuteStatement(*s_.DataQuery, result);
    s_.ExecutionTime = s_.DataQuery->FExecutionTime;
    s_.RowsAffected = s_.DataQuery->FRowsAffected;
    if (s_.WantPlan) {
      // Two bytes per line allow for the line break. The last line has none, so lines of 10 and 5
      // bytes reserve 19 and fill 17.
      size_t total = 0;
      for (const std::string& line : s_.PlanLines) total += line.size() + 2;
      plan.reserve(total);
      for (size_t i = 0; i < s_.PlanLines.size(); ++i) {
        if (i > 0) plan += "\r\n";
        plan += s_.PlanLines[i];
      }
    }
    // A stopped run still hands over its time, row count and plan before false is returned.
    return finished;
  }

  void SaveResult(std::string_view database_name, std::string_view table_name,
                  uint8_t option) override {
    // The qualification is needed: inside the class, the plain name would find this method and not
    // the free function.
    if (s_.DataQuery) kt7::SaveResult(*s_.DataQuery, database_name, table_name, option);
  }

  TDataCursor* ResultCursor() const override {
    return s_.DataQuery ? s_.DataQuery->FResultCursor : nullptr;
  }

 private:
  TQueryStatement& s_;
};

}  // namespace

// Only stores the reference, so the statement's constructor can call it while the statement is
// still being built.
std::unique_ptr<TStatementBody> MakeLocalStatementBody(TQueryStatement& statement) {
  return std::make_unique<TLocalStatementBody>(statement);
}

}  // namespace kt7
