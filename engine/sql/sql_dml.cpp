// INSERT, UPDATE and DELETE execution with interval commits.
//
// Relies on: the bound statement (target and joined source tables with
// their cursors and record buffers, candidate stepping and the evaluators'
// column readers of sql_source_tables.h), the database's transactions, and
// value conversion for assigned values of another type.
// Must never: write a record twice in one UPDATE, leave the target's cursors
// with refreshing suppressed, or leave its own transaction open.
#include "engine/sql/sql_dml.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/value_conversion.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_join_tree.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/sql/sql_verify.h"
#include "engine/sql/sql_where_optimizer.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/error_codes.h"
#include "engine/support/locales.h"

namespace kt7 {

namespace {

TSourceTable& TargetTable(const TDataQuery& q) {
  TSourceTable* target = q.GetFirstSourceTable();
  if (target == nullptr || target->FCursor == nullptr) {
    q.RaiseError("Internal error: the target table is not open");
  }
  return *target;
}

LocaleID LocaleOf(const TDataQuery& q) {
  return static_cast<LocaleID>(q.FLocaleID);
}

// The statement's own transaction over the target, or its place in an
// outer one; the commit step after each written row.
class TChangeRun {
 public:
  explicit TChangeRun(TDataQuery& q) : q_(q), target_(TargetTable(q)) {
    directory_ = target_.FDirectory != nullptr ? target_.FDirectory : target_.FCursor->Directory();
    if (directory_->TransactionActive()) {
      interval_ = q.FCommitIntervalGiven ? std::max(q.FCommitInterval, 1) : 0;
      return;
    }
    if (!q.FCommitIntervalGiven) {
      const TDataEngine& engine = directory_->Engine();
      q.FCommitInterval =
          DefaultCommitInterval(engine.MaxTableDataBufferSize, engine.MaxTableDataBufferCount,
                                target_.FCursor->GetRecordSize());
    }
    interval_ = std::max(q.FCommitInterval, 1);
    if (!q.FTransactionTables) q.FTransactionTables = std::make_unique<std::vector<std::string>>();
    q.FTransactionTables->assign(1, target_.FTableName);
    directory_->StartTransaction(false, q.FTransactionTables.get());
    own_ = true;
  }
  // A run that neither finished nor stopped failed: its uncommitted rows go.
  ~TChangeRun() {
    if (!own_) return;
    try {
      directory_->RollbackTransaction(false);
    } catch (...) {
      // The failure that ended the run is the one to pass on.
    }
  }
  TChangeRun(const TChangeRun&) = delete;
  TChangeRun& operator=(const TChangeRun&) = delete;

  void RowWritten(int32_t count) {
    if (own_ || interval_ > 0) {
      if (count % interval_ == 0) {
        directory_->CommitTransaction(q_.FCommitFlush, false, false);
        // The commit is this statement's own change, not another session's.
        target_.FCursor->SaveTableChangeCounters();
        q_.FRowsAffected = count;
      } else if (!own_) {
        q_.FRowsAffected = count;
      }
      return;
    }
    q_.FRowsAffected = count;
  }

  // The rows this run may still write before its next commit; 0 in an
  // outer transaction, whose end this run does not decide.
  int32_t RowsLeftBeforeCommit(int32_t count) const {
    return own_ ? interval_ - count % interval_ : 0;
  }

  void Finish(int32_t count) {
    if (own_) {
      own_ = false;
      directory_->CommitTransaction(q_.FCommitFlush, true, false);
    }
    q_.FRowsAffected = count;
  }

  void Stop() {
    if (!own_) return;
    own_ = false;
    directory_->RollbackTransaction(false);
  }

  // A stopped run loses its rows after the last interval commit; a finished
  // one commits them.
  void End(bool stopped, int32_t count) {
    if (stopped) {
      Stop();
    } else {
      Finish(count);
    }
  }

 private:
  TDataQuery& q_;
  TSourceTable& target_;
  TDataDirectory* directory_ = nullptr;
  int32_t interval_ = 0;  // 0: an outer transaction that commits nothing
  bool own_ = false;
};

// Percent progress by a counter against a total, reported at each step.
class TProgress {
 public:
  TProgress(TDataQuery& q, int32_t total) : q_(q), total_(total) {
    step_ = q.GetProgressSteps();
    if (step_ <= 0) step_ = 100;
  }
  // Counts one; false when the callback asked to stop.
  bool Advance() {
    if (total_ > 0) {
      const int percent =
          static_cast<int>(static_cast<int64_t>(counter_) * 100 / static_cast<int64_t>(total_));
      if (percent >= last_ + step_) {
        q_.DoQueryProgress(percent, stop_);
        last_ = percent;
      }
    }
    ++counter_;
    return !stop_;
  }
  void Finish() {
    if (last_ == 100) return;
    bool ignored = false;
    q_.DoQueryProgress(100, ignored);
    last_ = 100;
  }
  bool Stopped() const { return stop_; }

 private:
  TDataQuery& q_;
  int32_t total_;
  int32_t counter_ = 1;
  int last_ = 0;
  int step_ = 100;
  bool stop_ = false;
};

class TRefreshSuppression {
 public:
  explicit TRefreshSuppression(TDataQuery& q) : q_(q) { SetTargetRefreshSuppressed(q_, true); }
  ~TRefreshSuppression() { SetTargetRefreshSuppressed(q_, false); }
  TRefreshSuppression(const TRefreshSuppression&) = delete;
  TRefreshSuppression& operator=(const TRefreshSuppression&) = delete;

 private:
  TDataQuery& q_;
};

// The bytes of a plain number type, or 0 for any other type.
int32_t FixedNumberSize(uint8_t type) {
  switch (type) {
    case kExpTypeSmallInt:
      return 2;
    case kExpTypeInteger:
      return 4;
    case kExpTypeLargeInt:
    case kExpTypeFloat:
      return 8;
    default:
      return 0;
  }
}

void AssignValue(TDataQuery& q, TDataCursor& cursor, uint8_t* record, const TUpdateField& field,
                 const TUpdateValue& assigned, const TExpToken& value, bool update) {
  const int number = field.FFieldNumber;
  if (field.FType == kFieldBlob && (update || value.IsNull == 0)) {
    cursor.OpenBlob(number, record, false, false, true, 2);
    if (update) cursor.TruncateBlob(number, record, false, 0);
    if (value.IsNull == 0) {
      const int32_t length = BlobValueLength(value);
      if (length > 0) cursor.WriteBlob(number, record, false, length, value.ValueData(), 0);
    }
    return;
  }
  if (value.IsNull != 0) {
    cursor.PutField(number, record, false, false, nullptr);
    return;
  }
  // A number of the column's own fixed-size type is stored from where it
  // lies, without the zeroed conversion room.
  if (value.DataType == field.FType && value.DataSize == FixedNumberSize(value.DataType) &&
      value.Value.size() >= static_cast<size_t>(value.DataSize)) {
    cursor.PutField(number, record, false, false, value.ValueData());
    return;
  }
  alignas(8) uint8_t buffer[kConversionBufferSize + 7] = {};
  std::memcpy(buffer, value.ValueData(),
              std::min(value.Value.size(), static_cast<size_t>(kConversionBufferSize)));
  if (value.DataType != field.FType &&
      !ConvertFieldValue(value.DataType, static_cast<uint16_t>(std::max(value.DataSize, 0)),
                         value.Scale, field.FType, static_cast<uint16_t>(field.FSize), field.FScale,
                         buffer)) {
    q.RaiseError("Internal error: type mismatch between column " + field.FColumnName +
                 " and constant value " + assigned.FText +
                 (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor.PutField(number, record, false, false, buffer);
}

// Evaluates and assigns every value of the statement into record.
void AssignValues(TDataQuery& q, TDataCursor& cursor, uint8_t* record, void* context,
                  void* resolver_object, TColumnResolverRoutine resolver, bool update) {
  const size_t n = std::min(q.FUpdateFields.size(), q.FUpdateValues.size());
  for (size_t i = 0; i < n; ++i) {
    TUpdateValue& assigned = *q.FUpdateValues[i];
    if (!assigned.FValue) continue;
    TExpToken& value = *assigned.FValue;
    EvaluateExpression(value, context, resolver_object, resolver, LocaleOf(q));
    AssignValue(q, cursor, record, *q.FUpdateFields[i], assigned, value, update);
  }
}

// The target cursor is the statement's own and nothing reads its position
// after the row goes in, so the append leaves it where it was rather than
// finding the new row in the index.
void AppendTargetRecord(TDataCursor& cursor, uint8_t* record) {
  cursor.AppendRecord(record, false, false, false, false, true);
}

void ReleaseSourceBlobs(TDataQuery& q) {
  if (!q.FHasBlobColumns) return;
  for (const auto& table : q.FSourceTables) {
    if (table->FCursor == nullptr || table->FRecordBuffer.empty()) continue;
    table->FCursor->StoreBlobReferences(table->FRecordBuffer.data(), false);
    table->FCursor->FreeAllBlobs(true);
  }
}

// A candidate passes when the conditions no filter answered hold on the
// current rows.
bool Accepted(TDataQuery& q) {
  if (q.FHasScanExpression && !EvaluateScanExpression(q)) return false;
  if (q.FHasJoinPhaseExpression && !EvaluateJoinPhaseExpression(q)) return false;
  return true;
}

// The WHERE conditions become filters on the source cursors or tests of
// each candidate, as for a SELECT.
void PlaceConditions(TDataQuery& q) {
  if (q.FHasWhere) {
    WriteWherePlanHeader(q);
    PlaceWhereConditions(q, 1);
  }
  if (q.FHasJoins) OptimizeJoinOrder(q);
  if (q.FHasWhere) PlaceWhereConditions(q, 0);
}

// The candidate loop of UPDATE and DELETE. `act` handles an accepted
// candidate and answers whether it deleted the driving record. Returns
// false when the progress callback asked to stop.
template <class Act>
bool ForEachCandidate(TDataQuery& q, TDataCursor& driving, Act act) {
  TProgress progress(q, driving.GetRecordCount());
  if (!FirstCandidate(q)) {
    progress.Finish();
    return true;
  }
  int32_t remembered = driving.GetPhysicalRecordNumber();
  bool more = true;
  while (more) {
    const int32_t current = driving.GetPhysicalRecordNumber();
    if (current != remembered) {
      remembered = current;
      if (!progress.Advance()) break;
    }
    bool deleted = false;
    if (Accepted(q)) deleted = act();
    ReleaseSourceBlobs(q);
    more = deleted ? NextCandidateAfterDelete(q) : NextCandidate(q);
  }
  if (progress.Stopped()) return false;
  progress.Finish();
  return true;
}

void WriteScanPlan(TDataQuery& q) {
  if (!q.FHasScanExpression || !q.FScanExpression || !q.IsPlanWanted()) return;
  const std::string title = "Scan Expression Execution";
  q.AddPlanLine(title);
  q.AddPlanLine(std::string(title.size(), '-'));
  q.AddPlanLine();
  q.AddPlanLine("The expression:");
  q.AddPlanLine();
  q.AddPlanLine(ExpressionToText(q.FScanExpression.get()));
  q.AddPlanLine();
  q.AddPlanLine(
      "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result "
      "set is generated");
  q.AddPlanLine();
}

}  // namespace

int32_t BlobValueLength(const TExpToken& value) {
  if (value.DataType == kExpTypeString) {
    return static_cast<int32_t>(strnlen(value.ValueText(), value.Value.size()));
  }
  if (value.DataType == kExpTypeBlob && value.SubType == kExpSubMemo && value.DataSize > 0) {
    return std::min(value.DataSize - 1, static_cast<int32_t>(value.Value.size()));
  }
  return std::min(value.DataSize, static_cast<int32_t>(value.Value.size()));
}

int32_t DefaultCommitInterval(int32_t max_buffer_size, int32_t max_buffer_count,
                              int32_t record_size) {
  const int64_t by_size = static_cast<int64_t>(max_buffer_size) * 2 / std::max(record_size, 1);
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(by_size, max_buffer_count)));
}

void SetTargetRefreshSuppressed(TDataQuery& q, bool on) {
  const TSourceTable* target = q.GetFirstSourceTable();
  if (target == nullptr) return;
  for (const auto& table : q.FSourceTables) {
    if (table->FCursor == nullptr) continue;
    const bool same_database = table->FDirectory == target->FDirectory ||
                               CompareNamesNoCase(table->FDatabaseName, target->FDatabaseName) == 0;
    if (same_database && CompareNamesNoCase(table->FTableName, target->FTableName) == 0) {
      table->FCursor->RefreshSuppressed = on;
    }
  }
}

void ExecuteInsertValues(TDataQuery& q) {
  q.FRowsAffected = 0;
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.FCursor;
  std::vector<uint8_t>& record = q.FInsertRecord;
  record.resize(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.InitNewRecord(record.data());
  try {
    AssignValues(q, cursor, record.data(), nullptr, nullptr, nullptr, false);
    AppendTargetRecord(cursor, record.data());
  } catch (...) {
    cursor.ReleaseRecordBlobs(record.data());
    throw;
  }
  q.FRowsAffected = 1;
}

void ExecuteInsertSelect(TDataQuery& q) {
  if (q.FSubQueries.empty() || q.FSubQueries.front()->FResultCursor == nullptr) {
    q.RaiseError("Internal error: the INSERT has no source result");
  }
  TDataQuery& source = *q.FSubQueries.front();
  TDataCursor& from = *source.FResultCursor;
  TDataCursor& cursor = *TargetTable(q).FCursor;
  // A live source is its driving table's own cursor: its values are bound to
  // that table, so its rows are read into the table's record buffer.
  TSourceTable* live_table = source.FLiveResult ? source.GetFirstSourceTable() : nullptr;
  std::vector<uint8_t> own;
  uint8_t* row = nullptr;
  if (live_table != nullptr) {
    // A live result reads no rows of its own; its buffer may not exist yet.
    live_table->FRecordBuffer.resize(static_cast<size_t>(from.GetRecordSize()));
    row = live_table->FRecordBuffer.data();
  } else {
    own.resize(static_cast<size_t>(from.GetRecordSize()));
    row = own.data();
  }
  void* context = live_table != nullptr ? nullptr : row;
  TColumnResolverRoutine resolver = live_table != nullptr ? GetColumnValue : GetResultColumnValue;

  TChangeRun run(q);
  q.FRowsAffected = 0;
  int32_t count = 0;
  TProgress progress(q, from.GetRecordCount());
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  from.SetToBegin();
  while (from.GetNextRecord(row) == kReadOK) {
    if (!progress.Advance()) break;
    if (TDataCursor::GetRecordStatus(row) == 1) continue;
    cursor.InitNewRecord(record.data());
    try {
      AssignValues(q, cursor, record.data(), context, &source, resolver, false);
      AppendTargetRecord(cursor, record.data());
    } catch (...) {
      cursor.ReleaseRecordBlobs(record.data());
      throw;
    }
    ++count;
    run.RowWritten(count);
  }
  run.End(progress.Stopped(), count);
  if (!progress.Stopped()) progress.Finish();
}

namespace {

// A target row a statement with joined tables chose: where it stands, the
// record as it was read (its hash shows at the write whether anyone changed
// it since) and, for an UPDATE, the values it is given.
struct TChosenRow {
  int32_t number = 0;
  std::vector<uint8_t> bookmark;
  std::vector<uint8_t> image;
};

// An evaluated value kept until its row is written: only the bytes the
// value's size covers, not the evaluator's whole buffer.
struct TKeptValue {
  uint8_t is_null = 0;
  uint8_t type = 0;
  uint8_t sub_type = 0;
  uint8_t scale = 0;
  int32_t size = 0;
  std::vector<uint8_t> bytes;

  void Keep(const TExpToken& value) {
    is_null = value.IsNull;
    type = value.DataType;
    sub_type = value.SubType;
    scale = value.Scale;
    size = value.DataSize;
    const size_t n = std::min(static_cast<size_t>(std::max(value.DataSize, 0)), value.Value.size());
    bytes.assign(value.Value.begin(), value.Value.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void Restore(TExpToken& value) const {
    value.SetBufferSize(std::max<int32_t>(static_cast<int32_t>(bytes.size()), 1));
    std::fill(value.Value.begin(), value.Value.end(), uint8_t{0});
    std::copy(bytes.begin(), bytes.end(), value.Value.begin());
    value.IsNull = is_null;
    value.DataType = type;
    value.SubType = sub_type;
    value.Scale = scale;
    value.DataSize = size;
  }
};

// With joined tables every target row is chosen first and written only
// after the last candidate was read: a joined table may be the target
// itself, whose rows must be judged as they were before the statement, and
// a target row that meets several joined rows is written once, with the
// values of the first. Returns false when the progress callback stopped the
// choice.
// `n` values are kept a row.
bool ChooseJoinedTargets(TDataQuery& q, TSourceTable& target, size_t n,
                         std::vector<TChosenRow>& rows, std::vector<TKeptValue>& values) {
  TDataCursor& cursor = *target.FCursor;
  std::unordered_set<int32_t> chosen;
  return ForEachCandidate(q, cursor, [&]() {
    const int32_t number = cursor.GetPhysicalRecordNumber();
    if (number <= 0 || !chosen.insert(number).second) return false;
    TChosenRow& row = rows.emplace_back();
    row.number = number;
    row.bookmark.resize(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(row.bookmark);
    row.image.assign(target.FRecordBuffer.begin(), target.FRecordBuffer.end());
    for (size_t i = 0; i < n; ++i) {
      TKeptValue& kept = values.emplace_back();
      TUpdateValue& assigned = *q.FUpdateValues[i];
      if (!assigned.FValue) continue;
      EvaluateExpression(*assigned.FValue, nullptr, &q, GetColumnValue, LocaleOf(q));
      kept.Keep(*assigned.FValue);
    }
    return false;
  });
}

// Stands the target on a chosen row again; 8708 when the row has gone since.
void ReturnToChosen(TDataCursor& cursor, const TChosenRow& row) {
  if (!cursor.SetToBookmark(row.bookmark, false, false) ||
      cursor.GetPhysicalRecordNumber() != row.number) {
    cursor.RaiseErrorCode(MOVARI_KEYORRECDELETED, {});
  }
}

// UPDATE or DELETE with joined tables: the rows are chosen, then written.
// `write` writes one chosen row, standing on it, given its kept values.
template <class Write>
void ChangeChosenRows(TDataQuery& q, TSourceTable& target, TChangeRun& run, bool with_values,
                      Write write) {
  std::vector<TChosenRow> rows;
  std::vector<TKeptValue> values;
  const size_t n = with_values ? std::min(q.FUpdateFields.size(), q.FUpdateValues.size()) : 0;
  if (!ChooseJoinedTargets(q, target, n, rows, values)) {
    run.End(true, 0);
    return;
  }
  TDataCursor& cursor = *target.FCursor;
  int32_t count = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    ReturnToChosen(cursor, rows[r]);
    write(rows[r], std::span<const TKeptValue>(values.data() + r * n, n));
    run.RowWritten(++count);
  }
  run.End(false, count);
}

// The frame UPDATE and DELETE share: the conditions placed, the run's
// transaction and refresh suppression around the candidate loop. `act`
// handles an accepted candidate: it answers whether it wrote a row and sets
// whether it deleted the driving record. `chosen` writes a row that a
// statement with joined tables chose (see ChangeChosenRows).
template <class Act, class Chosen>
void ChangeCandidates(TDataQuery& q, bool with_values, Act act, Chosen chosen) {
  PlaceConditions(q);
  WriteScanPlan(q);
  TSourceTable& target = TargetTable(q);
  TDataCursor& cursor = *target.FCursor;
  TChangeRun run(q);
  TRefreshSuppression suppressed(q);
  q.FRowsAffected = 0;
  if (q.FHasJoins) {
    ChangeChosenRows(q, target, run, with_values, chosen);
    return;
  }
  int32_t count = 0;
  // Every candidate is written when no condition is left to test on it: the
  // adjacent ones ahead, up to the next commit, are locked with one call
  // instead of one each. The run's rollback gives them back with the rest.
  const bool all_written = !q.FHasScanExpression && !q.FHasJoinPhaseExpression;
  const bool stopped = !ForEachCandidate(q, cursor, [&]() {
    if (all_written) cursor.LockVisibleRunAhead(run.RowsLeftBeforeCommit(count));
    bool deleted = false;
    if (act(target, cursor, deleted)) run.RowWritten(++count);
    return deleted;
  });
  run.End(stopped, count);
}

}  // namespace

void ExecuteUpdate(TDataQuery& q) {
  int32_t last_updated = -1;
  std::vector<uint8_t> record;
  // Writes record, the current target record as locked, with the values
  // assigned into it.
  auto modify = [&](TDataCursor& cursor, auto assign) {
    const uint16_t read = cursor.GetCurrentRecord(record.data(), true);
    if (read != kReadOK) cursor.RaiseErrorCode(read, {});
    try {
      assign();
      cursor.ModifyRecord(record.data(), true, false, false);
    } catch (...) {
      cursor.CancelRecord();
      throw;
    }
  };
  std::vector<TExpTokenPtr> scratch;
  ChangeCandidates(
      q, true,
      [&](TSourceTable& target, TDataCursor& cursor, bool&) {
        // An index scan meets a record again right after its update moved
        // it; it is updated once.
        if (cursor.GetPhysicalRecordNumber() == last_updated) return false;
        // The lock checks that the record is still the version the scan read.
        record.assign(target.FRecordBuffer.begin(), target.FRecordBuffer.end());
        record.resize(static_cast<size_t>(cursor.GetRecordSize()));
        modify(cursor,
               [&] { AssignValues(q, cursor, record.data(), nullptr, &q, GetColumnValue, true); });
        cursor.GetCurrentRecord(record.data(), false);
        last_updated = cursor.GetPhysicalRecordNumber();
        return true;
      },
      [&](const TChosenRow& row, std::span<const TKeptValue> values) {
        TDataCursor& cursor = *TargetTable(q).FCursor;
        record.assign(row.image.begin(), row.image.end());
        record.resize(static_cast<size_t>(cursor.GetRecordSize()));
        modify(cursor, [&] {
          for (size_t i = 0; i < values.size(); ++i) {
            const TUpdateValue& assigned = *q.FUpdateValues[i];
            if (!assigned.FValue) continue;
            if (scratch.size() <= i) scratch.resize(i + 1);
            if (!scratch[i]) scratch[i] = std::make_unique<TExpToken>();
            values[i].Restore(*scratch[i]);
            AssignValue(q, cursor, record.data(), *q.FUpdateFields[i], assigned, *scratch[i], true);
          }
        });
      });
}

void ExecuteDelete(TDataQuery& q) {
  std::vector<uint8_t> record;
  ChangeCandidates(
      q, false,
      [](TSourceTable& target, TDataCursor& cursor, bool& deleted) {
        cursor.DeleteRecord(target.FRecordBuffer.data(), false);
        deleted = true;
        return true;
      },
      [&](const TChosenRow& row, std::span<const TKeptValue>) {
        record.assign(row.image.begin(), row.image.end());
        TargetTable(q).FCursor->DeleteRecord(record.data(), false);
      });
}

bool ExecuteDataChange(TDataQuery& q) {
  const uint8_t kind = q.FStatementType;
  if (kind != kSqlInsert && kind != kSqlUpdate && kind != kSqlDelete) return false;
  ResetFilters(q);
  // Parameters are typed only now: the values and conditions are checked
  // again with their bound types.
  if (q.FStatement != nullptr && !q.FStatement->Params.empty()) {
    if (kind != kSqlDelete) VerifyUpdateValues(q);
    if (kind != kSqlInsert) {
      if (q.FHasWhere) VerifyWhereExpression(q);
      if (q.FHasScanExpression) VerifyScanExpression(q, false);
      if (q.FHasJoins) VerifyJoinConditions(q, false);
    }
  }
  switch (kind) {
    case kSqlInsert:
      if (q.FSubQueries.empty()) {
        ExecuteInsertValues(q);
        return true;
      }
      WriteTablesInvolved(q);
      RefreshAutoIncTables(q);
      ExecuteInsertSelect(q);
      return true;
    case kSqlUpdate:
      WriteTablesInvolved(q);
      RefreshAutoIncTables(q);
      ExecuteUpdate(q);
      return true;
    case kSqlDelete:
      WriteTablesInvolved(q);
      RefreshAutoIncTables(q);
      ExecuteDelete(q);
      return true;
    default:
      return false;
  }
}

}  // namespace kt7
