// The query component: SQL text split into statements by the parameter
// parser, each prepared and executed through an engine statement, the last
// SELECT's result shown as the dataset.
//
// Relies on: the dataset over a cursor (movari_dataset.h) for records; the
// parameter collection (query_params.h) for splitting the text and laying
// out the values; the statement facade (engine/sql/query_statement.h) for
// preparing and running.
// Must never: leave a statement's callbacks pointing at events after it
// ran, or leave a transaction the script started open when the script
// fails.
#include "engine/components/movari_query.h"

#include <algorithm>
#include <utility>

#include "engine/components/component_messages.h"
#include "engine/components/movari_database.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/data_directory.h"
#include "engine/support/field_descriptor.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// Raised in three places: when a blank text is prepared by hand, when a run finds no lines at all,
// and when a run comes to a blank statement.
constexpr const char* kNoSQLStatement = "No SQL statement available";

// The largest number of parameters one statement receives.
constexpr int32_t kMaxStatementParams = 1023;

// Skips blanks, control characters and whole comments from the left and answers false at the first
// character that is anything else. An empty text is blank; "-- note", a line break and "SELECT"
// give false at the S.
bool IsBlankText(const std::string& text) {
  // Comments are passed on by the parameter parser; a statement of blanks
  // and comments alone is no statement.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      // An unclosed comment counts as content, so the text goes on to the engine's prepare instead
      // of passing for an empty statement.
      if (end == std::string::npos) return false;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- TMOVARIQueryDataLink ---------------------------------------------------------------------

TDataSet* TMOVARIQueryDataLink::DetailDataSet() const {
  return query_;
}

// A closed query stays closed and reads the master's values when it next runs. RefreshFromMaster
// turns away when the master itself is closed, so the detail keeps its last result then.
void TMOVARIQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->RefreshFromMaster();
}

void TMOVARIQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

void TMOVARIQueryDataLink::RecordChanged(TField* field) {
  // By the convention of data links a null field means that the whole record changed; an edit of
  // one master field leaves the detail alone.
  if (field == nullptr && query_->Active()) query_->RefreshFromMaster();
}

// ---- TMOVARIQuery -----------------------------------------------------------------------------

TMOVARIQuery::TMOVARIQuery(TComponent* owner) : TMOVARIDBDataSet(owner) {
  // Edits made directly through SQL() arrive here too, so the engine text and the parse positions
  // follow the lines however they are changed.
  sql_.OnChange = [this](TObject*) { QueryChanged(); };
}

// Close and the release of the database are wrapped one by one, so a failure in one does not skip
// the rest. The statement goes after Close, since the cursor the dataset reads belongs to it.
TMOVARIQuery::~TMOVARIQuery() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  FreeStatement();
  try {
    SetDatabaseInUse(1, false);
  } catch (...) {
  }
  // Members are destroyed only after this body, so the handler goes first and a late change of the
  // lines cannot call into the query.
  sql_.OnChange = nullptr;
  data_link_.SetDataSource(nullptr);
}

void TMOVARIQuery::SetDataSource(TDataSource* source) {
  // Refused before the link is touched, so the former source stays in place after the error. Null
  // only detaches and needs no check.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(msg::kCircularDataLink, this);
  data_link_.SetDataSource(source);
}

void TMOVARIQuery::SetMaxRowCount(int32_t value) {
  max_row_count_ = value;
  if (statement_ != nullptr) statement_->SetMaxRowCount(value);
}

void TMOVARIQuery::SetReadOnly(bool value) {
  if (value == read_only_) return;
  // Comes after the comparison: setting the value it already has passes on an open query, a
  // different one raises.
  CheckInactive();
  read_only_ = value;
}

void TMOVARIQuery::SetSQL(const TStrings& lines) {
  // Assigning an equal text ends here, which keeps an open result and the prepared statement.
  if (sql_.Text() == lines.Text()) return;
  CloseForChange();
  sql_.Assign(lines);
}

// Close has to come first, because SetPrepared raises on an open dataset.
void TMOVARIQuery::CloseForChange() {
  Close();
  SetPrepared(false);
}

// The call made while loading only parsed the text. This one, after the base has ended the loading
// state, also rebuilds Params and tells the listeners.
void TMOVARIQuery::Loaded() {
  TMOVARIDBDataSet::Loaded();
  QueryChanged();
}

// Moves only the positions. The engine text still belongs to the former statement until
// ParseCurrent runs, so the two are called as a pair.
void TMOVARIQuery::ResetParser() {
  start_ = ParsePosition{};
  next_ = ParsePosition{};
}

void TMOVARIQuery::ParseCurrent(bool rebuild) {
  // The parser advances this copy. start_ keeps marking the beginning of the statement, and the
  // end reached becomes next_.
  ParsePosition at = start_;
  const std::string text = sql_.Text();
  TParsedStatement parsed;
  if (rebuild) {
    TMOVARIParams old;
    // Copied before ParseSQL runs, which would otherwise take the given values away with the old
    // items.
    old.Assign(params_);
    parsed = params_.ParseSQL(text, at.position, true, at.line, at.column);
    params_.AssignValues(old);
  } else {
    // The markers must be replaced for the engine in this case too, so the text is parsed all the
    // same; what it finds goes to a throwaway collection and Params stays as it was filled.
    TMOVARIParams scratch;
    parsed = scratch.ParseSQL(text, at.position, false, at.line, at.column);
  }
  engine_text_ = std::move(parsed.Text);
  engine_line_ = parsed.StartLine;
  engine_column_ = parsed.StartColumn;
  next_ = at;
}

void TMOVARIQuery::QueryChanged() {
  ResetParser();
  if (HasState(csLoading)) {
    ParseCurrent(false);
    return;
  }
  Close();
  SetPrepared(false);
  // With ParamCheck off, a Params collection built by hand survives a change of text at run time;
  // at design time it is rebuilt regardless.
  ParseCurrent(ParamCheck || HasState(csDesigning));
  DataEvent(TDataEvent::dePropertyChange, 0);
}

// ---- Preparing --------------------------------------------------------------------------------

void TMOVARIQuery::SetPrepared(bool value) {
  if (value == Prepared()) return;
  CheckInactive();
  if (value) {
    // Checked before PrepareStatement marks the database as in use, so a blank text leaves nothing
    // to undo.
    if (IsBlankText(engine_text_)) DatabaseError(kNoSQLStatement, this);
    PrepareStatement();
  } else {
    ReleaseStatement();
  }
}

// The statement lives on the database's directory, so it is freed while the claim on that database
// still stands.
void TMOVARIQuery::ReleaseStatement() {
  FreeStatement();
  SetDatabaseInUse(1, false);
}

// Claims the database under number 1, apart from the 0 that ExecSQL uses, so a prepared query
// holds its database between runs. When a step fails, both the statement and the claim are given
// back.
void TMOVARIQuery::PrepareStatement() {
  SetDatabaseInUse(1, true);
  try {
    TDataDirectory* directory = DirectoryHandle();
    if (directory == nullptr) DatabaseError(msg::kDatabaseClosed, this);
    statement_ = TQueryStatement::Create(directory);
    // Kept beside the pointer so that FreeStatement can learn whether the object still exists
    // without touching it.
    statement_id_ = statement_->Id();
    statement_->RequestLive = RequestLive;
    statement_->SetMaxRowCount(max_row_count_);
    statement_->Prepare(engine_text_, engine_line_, engine_column_);
    // Set only after Prepare has succeeded. RunStatements compares it with start_ to see whether
    // the statement in hand is the one due.
    prepared_at_ = start_.position;
  } catch (...) {
    FreeStatement();
    // An error while giving the database back is swallowed, so the caller sees the one that
    // stopped the preparation.
    try {
      SetDatabaseInUse(1, false);
    } catch (...) {
    }
    throw;
  }
}

void TMOVARIQuery::FreeStatement() {
  // The members are cleared before anything is freed, so code reached during the free already
  // finds the query unprepared.
  TQueryStatement* statement = statement_;
  const uint32_t id = statement_id_;
  statement_ = nullptr;
  statement_id_ = 0;
  handed_cursor_ = nullptr;
  // A session that closes frees the statements still allocated on its
  // directories; a window released after a change of company still holds
  // one, and must not free it again.
  if (statement == nullptr || TSafeObject::LookupAs<TQueryStatement>(id) != statement) return;
  TQueryStatement::Free(statement);
}

// ---- Running ----------------------------------------------------------------------------------

TDataCursor* TMOVARIQuery::CreateCursor() {
  // ExecSQL has already run the text when it calls Open. Returning its cursor keeps an INSERT in
  // front of the SELECT from running a second time.
  if (handed_cursor_ != nullptr) return handed_cursor_;
  TDataCursor* cursor = ExecuteCore();
  if (cursor != nullptr) can_modify_ = !cursor->ReadOnly;
  return cursor;
}

void TMOVARIQuery::ExecSQL() {
  CheckInactive();
  SetDatabaseInUse(0, true);
  try {
    TDataCursor* cursor = ExecuteCore();
    if (cursor == nullptr) {
      SetDatabaseInUse(0, false);
      return;
    }
    handed_cursor_ = cursor;
    // Empties the slot whether Open returns or throws; otherwise a later Open would get this old
    // cursor instead of running the text.
    struct Reset {
      TDataCursor*& slot;
      ~Reset() { slot = nullptr; }
    } reset{handed_cursor_};
    can_modify_ = !cursor->ReadOnly;
    Open();
  } catch (...) {
    try {
      // If the error came after the dataset had opened, the dataset still needs the database and
      // the claim stays.
      if (!Active()) SetDatabaseInUse(0, false);
    } catch (...) {
    }
    throw;
  }
}

TDataCursor* TMOVARIQuery::ExecuteCore() {
  if (sql_.Count() == 0) DatabaseError(kNoSQLStatement, this);
  return ExecuteStatements();
}

void TMOVARIQuery::SetParamsFromDataSource() {
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TMOVARIParam* param = params_.Items(i);
    // A bound parameter was given its value by the program, which wins over a master field of the
    // same name.
    if (param->Bound()) continue;
    TField* field = master->FindField(param->Name());
    if (field == nullptr) continue;
    param->Assign(*field);
    // Taken from the master, not given: the next master record replaces it.
    param->SetBound(false);
  }
}

void TMOVARIQuery::RollbackScriptTransaction() {
  if (!script_transaction_) return;
  // Cleared first, so a rollback that throws is not tried a second time.
  script_transaction_ = false;
  TDataDirectory* directory = DirectoryHandle();
  if (directory != nullptr && directory->TransactionActive()) directory->RollbackTransaction(false);
}

// The statement's callbacks: plain routines that reach the query's events.
namespace {

// The object is the query itself, as RunStatement registers it. The event is called without a test
// because the callback is set only when it has a handler.
void QueryProgressRoutine(void* object, int percent, bool& abort) {
  auto* query = static_cast<TMOVARIQuery*>(object);
  query->OnQueryProgress(query, static_cast<uint16_t>(percent), abort);
}

// The statement passes stop_asking before proceed, the event takes them the other way round. Both
// are bool, so a mix-up would still compile.
void DataLostRoutine(void* object, uint8_t cause, std::string_view context, bool& stop_asking,
                     bool& proceed) {
  auto* query = static_cast<TMOVARIQuery*>(object);
  query->OnDataLost(query, static_cast<TDataLostCause>(cause), std::string(context), proceed,
                    stop_asking);
}

// The percent, step and log events of the kind being run.
struct MaintenanceEvents {
  TMOVARIQuery* query;
  const TProgressEvent* progress = nullptr;
  const TSteppedProgressEvent* step_progress = nullptr;
  const TLogEvent* log = nullptr;
};

// Here and in the two routines below, the object is a MaintenanceEvents, not the query as in the
// routines above.
void ProgressRoutine(void* object, int percent) {
  auto* events = static_cast<MaintenanceEvents*>(object);
  (*events->progress)(events->query, static_cast<uint16_t>(percent));
}

void StepProgressRoutine(void* object, std::string_view step, int percent) {
  auto* events = static_cast<MaintenanceEvents*>(object);
  (*events->step_progress)(events->query, std::string(step), static_cast<uint16_t>(percent));
}

void LogRoutine(void* object, std::string_view message) {
  auto* events = static_cast<MaintenanceEvents*>(object);
  (*events->log)(events->query, std::string(message));
}

}  // namespace

TDataCursor* TMOVARIQuery::RunStatement(uint8_t kind) {
  TQueryStatement& statement = *statement_;
  TStatementExecuteOptions options;
  MaintenanceEvents events{this};
  switch (kind) {
    case kSqlSelect:
    case kSqlInsert:
    case kSqlUpdate:
    case kSqlDelete:
      if (OnQueryProgress) {
        statement.SetQueryProgressCallback(this, QueryProgressRoutine);
        options.WantProgress = true;
      }
      // Runs before the master's values are taken, so a parameter this handler leaves bound is
      // skipped there and the master fills only the others.
      if (params_.Count() > 0 && OnGetParams) OnGetParams(this);
      if (DataSource() != nullptr) SetParamsFromDataSource();
      break;
    case kSqlAlterTable:
    case kSqlCreateIndex:
    case kSqlOptimizeTable:
    case kSqlExportTable:
    case kSqlImportTable:
      events.progress = kind == kSqlAlterTable      ? &OnAlterProgress
                        : kind == kSqlCreateIndex   ? &OnIndexProgress
                        : kind == kSqlOptimizeTable ? &OnOptimizeProgress
                        : kind == kSqlExportTable   ? &OnExportProgress
                                                    : &OnImportProgress;
      if (*events.progress) {
        statement.SetProgressCallback(&events, ProgressRoutine);
        options.WantProgress = true;
      }
      if ((kind == kSqlAlterTable || kind == kSqlCreateIndex) && OnDataLost) {
        statement.SetDataLostCallback(this, DataLostRoutine);
        options.WantDataLost = true;
      }
      break;
    case kSqlVerifyTable:
    case kSqlRepairTable:
    case kSqlUpgradeTable:
      events.step_progress = kind == kSqlVerifyTable   ? &OnVerifyProgress
                             : kind == kSqlRepairTable ? &OnRepairProgress
                                                       : &OnUpgradeProgress;
      events.log = kind == kSqlVerifyTable   ? &OnVerifyLog
                   : kind == kSqlRepairTable ? &OnRepairLog
                                             : &OnUpgradeLog;
      if (*events.step_progress) {
        statement.SetStepProgressCallback(&events, StepProgressRoutine);
        options.WantProgress = true;
      }
      if (*events.log) {
        statement.SetLogCallback(&events, LogRoutine);
        options.WantLog = true;
      }
      break;
    case kSqlRollback:
    case kSqlCommit:
      script_transaction_ = false;
      break;
    default:
      break;
  }

  // The callbacks point into this frame: they go whatever happens.
  struct Callbacks {
    TQueryStatement& statement;
    ~Callbacks() { statement.ClearCallbacks(); }
  } clear{statement};

  if (BeforeExecute) BeforeExecute(this);
  // Emptied for each statement, so after a script the plan is that of the last one run, while rows
  // and time add up over the whole script.
  plan_.clear();

  // Built after BeforeExecute, so values set by that handler still count. The local has to live
  // until Execute returns, because the options point into it.
  const TParamDescriptors descriptors = params_.BuildDescriptors();
  options.ParamCount =
      std::min<int32_t>(static_cast<int32_t>(descriptors.Descriptors.size()), kMaxStatementParams);
  options.ParamDescriptors = descriptors.Descriptors.data();
  options.ParamValues = descriptors.Values;
  options.ParamBlobs = descriptors.Blobs;
  options.WantPlan = true;

  TDataCursor* cursor = nullptr;
  std::string plan;
  statement.Execute(options, cursor, plan);
  // Marked once started: a START TRANSACTION that fails because another
  // transaction is open must not roll that one back.
  if (kind == kSqlStartTransaction) script_transaction_ = true;
  rows_affected_ += statement.RowsAffected;
  execution_time_ += statement.ExecutionTime;
  plan_ += plan;
  return cursor;
}

TDataCursor* TMOVARIQuery::ExecuteStatements() {
  try {
    return RunStatements();
  } catch (...) {
    // A script that stops half-way starts from its first statement next
    // time, not from where it stopped.
    if (start_.position != 0) {
      ResetParser();
      ParseCurrent(ParamCheck || HasState(csDesigning));
    }
    throw;
  }
}

// Each round prepares if needed, runs, lets OnQueryError judge a failure and moves start_ to
// next_. For "INSERT ...; SELECT ..." the first round runs the insert and releases its statement,
// the second returns the select's cursor.
TDataCursor* TMOVARIQuery::RunStatements() {
  rows_affected_ = 0;
  execution_time_ = 0;
  const size_t text_size = sql_.Text().size();
  // A statement left prepared by an earlier run of a script is not the one
  // the text starts with.
  if (statement_ != nullptr && prepared_at_ != start_.position) ReleaseStatement();
  bool script = false;
  TDataCursor* result = nullptr;
  for (;;) {
    const ParsePosition saved_start = start_;
    const ParsePosition saved_next = next_;
    bool retry = false;
    try {
      if (statement_ == nullptr) {
        if (IsBlankText(engine_text_)) DatabaseError(kNoSQLStatement, this);
        PrepareStatement();
      }
      if (next_.position < text_size) script = true;
      result = RunStatement(statement_->StatementType);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      result = nullptr;
      if (!OnQueryError || HasState(csDesigning)) {
        RollbackScriptTransaction();
        throw;
      }
      // Abort is the preset answer, so a handler that only reports the error still stops the
      // script.
      TAbortAction action = aaAbort;
      OnQueryError(this, e, action);
      if (action == aaAbort) {
        RollbackScriptTransaction();
        Abort();
      }
      if (action == aaRetry) {
        start_ = saved_start;
        next_ = saved_next;
        retry = true;
      }
    }
    // Also reached after a failure that the handler chose to continue past or retry.
    if (AfterExecute) AfterExecute(this);
    // After a failed preparation statement_ is null and is prepared anew; after a failed execution
    // the same prepared statement runs again.
    if (retry) continue;
    if (next_.position >= text_size) break;
    start_ = next_;
    ParseCurrent(ParamCheck || HasState(csDesigning));
    // Tested before the result is dropped: in "SELECT * FROM T; -- end" the rest is blank, so the
    // select's cursor is still returned.
    if (IsBlankText(engine_text_)) break;
    // The cursor belongs to the statement released next, so it must not be carried into the
    // following round.
    result = nullptr;
    ReleaseStatement();
  }
  if (result != nullptr && result->ReadOnly) read_only_ = true;
  // The positions go back to the first statement, but the last one stays prepared because the
  // result belongs to it. The next run sees from prepared_at_ whether it can be kept.
  if (script) {
    ResetParser();
    ParseCurrent(ParamCheck || HasState(csDesigning));
  }
  return result;
}

// ---- Master-detail ----------------------------------------------------------------------------

void TMOVARIQuery::RefreshFromMaster() {
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  // In dsSetKey the master's buffer holds search values, not a record to follow.
  if (master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  DisableControls();
  // Turns the controls on again on every way out, also when Open throws.
  struct Enable {
    TMOVARIQuery& query;
    ~Enable() { query.EnableControls(); }
  } enable{*this};
  // Running the text again is what picks up the new values: Open leads through CreateCursor to
  // RunStatement, which reads the master's fields.
  Close();
  Open();
}

void TMOVARIQuery::GetDetailLinkFields(std::vector<TField*>& master_fields,
                                       std::vector<TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TField* master_field = master->FindField(params_.RawItems(i)->Name());
    if (master_field == nullptr) continue;
    master_fields.push_back(master_field);
    if (TField* own = FindField(params_.RawItems(i)->Name())) detail_fields.push_back(own);
  }
}

}  // namespace kt7
