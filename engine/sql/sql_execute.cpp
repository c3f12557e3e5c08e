// Statement execution: time it, write the plan's head and tail, run the
// sub-queries and set members first, then the statement by its kind.
//
// Relies on: the statement model and facade (sql_query.h,
// query_statement.h); the database directory for transactions.
// Must never: show an ENCRYPTED WITH password in a plan.
#include "engine/sql/sql_execute.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_dml.h"
#include "engine/sql/sql_expression_services.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_select_rows.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/sql/sql_table_statements.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/os_layer.h"

namespace kt7 {

namespace {

// Equal rules frame the outermost statement in the plan; dash rules frame the sub-queries and set
// members.
const std::string kEqualRule(80, '=');
const std::string kDashRule(80, '-');

// Cuts trailing spaces, line ends and other control bytes. The cast to unsigned keeps bytes from
// 0x80 up from counting as negative and being cut. The result is a view into the argument, so a
// temporary passed in must outlive its use, as it does inside a single AddPlanLine call.
std::string_view TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(0, end);
}

std::string_view SetOperationText(uint8_t operation) {
  switch (operation) {
    case kSetUnion:
      return "UNION";
    case kSetUnionAll:
      return "UNION ALL";
    case kSetIntersect:
      return "INTERSECT";
    case kSetIntersectAll:
      return "INTERSECT ALL";
    case kSetExcept:
      return "EXCEPT";
    case kSetExceptAll:
      return "EXCEPT ALL";
    default:
      return "";
  }
}

void WriteHead(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  if (query.FSubQueryRole != kRoleStatement || query.FSetOperation != kSetNone) {
    query.AddPlanLine(kDashRule);
    // A query that is both a sub-query and part of a set operation is labelled as a sub-query. The
    // other branch therefore runs with an operation other than kSetNone.
    if (query.FSubQueryRole != kRoleStatement) {
      query.AddPlanLine("Sub-query");
    } else {
      query.AddPlanLine(std::string(SetOperationText(query.FSetOperation)) + " query");
    }
    query.AddPlanLine(kDashRule);
    query.AddPlanLine();
    query.AddPlanLine(TrimRight(MaskStatementPassword(query.FStatementText)));
    query.AddPlanLine();
    return;
  }
  query.AddPlanLine(kEqualRule);
  query.AddPlanLine("SQL statement (Executed with 4.26 Build 3)");
  query.AddPlanLine(kEqualRule);
  query.AddPlanLine();
  // The outermost statement shows the text of its FStatement when it has one, otherwise the
  // query's own text. Either way it passes through the password mask before it reaches the plan.
  const std::string& text =
      query.FStatement != nullptr ? query.FStatement->Text : query.FStatementText;
  query.AddPlanLine(TrimRight(MaskStatementPassword(text)));
  query.AddPlanLine();
}

// Shortest general form of the seconds, up to 15 significant digits.
std::string FormatSeconds(double seconds) {
  char buffer[32];
  // Tries one more digit until the text reads back as the same double: 1.25 gives "1", then "1.2",
  // then "1.25", and stops there. If no try matches, the 15-digit text stays in the buffer.
  for (int digits = 1; digits <= 15; ++digits) {
    std::snprintf(buffer, sizeof(buffer), "%.*g", digits, seconds);
    if (std::strtod(buffer, nullptr) == seconds) break;
  }
  return buffer;
}

// Closes what WriteHead opened, so both test the same role and set operation. FExecutionTime must
// be set before the call, since the outermost statement prints it here.
void WriteTail(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  if (query.FSubQueryRole != kRoleStatement || query.FSetOperation != kSetNone) {
    query.AddPlanLine(kDashRule);
    query.AddPlanLine();
    return;
  }
  query.AddPlanLine(kEqualRule);
  query.AddPlanLine(">>>>> " + std::to_string(query.FRowsAffected) + " rows affected in " +
                    FormatSeconds(query.FExecutionTime) + " seconds");
  query.AddPlanLine(kEqualRule);
}

// Serves the error texts below; the name is empty when the query has no FStatement.
std::string DatabaseNameOf(const TDataQuery& query) {
  return query.FStatement != nullptr ? query.FStatement->GetDatabaseName() : std::string();
}

void ExecuteTransactionStatement(TDataQuery& query) {
  TDataDirectory* directory = query.GetDirectory();
  // The cases below use the directory without another check, so they rely on RaiseError not
  // returning.
  if (directory == nullptr) query.RaiseError("No database for the transaction");
  switch (query.FStatementType) {
    case kSqlStartTransaction: {
      // A server-side session may start a transaction only on a database it
      // may read.
      TDataSession* session = query.GetSession();
      if (session != nullptr && session->IsServerSession() && session->OnCheckDatabaseRight) {
        session->OnCheckDatabaseRight(*session, directory, 0);
      }
      // A second start is refused here rather than nested; rollback and commit below make the
      // opposite check, that a transaction is active.
      if (directory->TransactionActive()) {
        query.RaiseError("Transaction already in progress for " + DatabaseNameOf(query) +
                         " database");
      }
      directory->StartTransaction(false, query.FTransactionTables.get());
      break;
    }
    case kSqlRollback:
      if (!directory->TransactionActive()) {
        query.RaiseError("No transaction in progress for " + DatabaseNameOf(query) + " database");
      }
      directory->RollbackTransaction(false);
      break;
    case kSqlCommit:
      if (!directory->TransactionActive()) {
        query.RaiseError("No transaction in progress for " + DatabaseNameOf(query) + " database");
      }
      directory->CommitTransaction(query.FCommitFlush, true, false);
      break;
    default:
      break;
  }
}

}  // namespace

void VerifyPreparedStatement(TDataQuery& query) {
  VerifyStatement(query);
}

void WritePlanTitle(TDataQuery& query, std::string_view title) {
  if (!query.IsPlanWanted()) return;
  query.AddPlanLine(title);
  query.AddPlanLine(std::string(title.size(), '-'));
  query.AddPlanLine();
}

std::string MaskStatementPassword(std::string_view text) {
  std::string out(text);
  // Compares without regard to case, but `word` itself must be given in capitals. A word running
  // past the end of the text does not match.
  auto upper_equal = [&](size_t at, std::string_view word) {
    if (at + word.size() > out.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (std::toupper(static_cast<unsigned char>(out[at + k])) != word[k]) return false;
    }
    return true;
  };
  auto skip_blanks = [&](size_t at) {
    while (at < out.size() && static_cast<unsigned char>(out[at]) <= ' ') ++at;
    return at;
  };
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '\'' || c == '"') {  // a literal elsewhere is passed over whole
      size_t j = i + 1;
      // A doubled quote belongs to the literal, so in 'it''s' the scan jumps over the pair and
      // stops at the last quote. An unterminated literal carries j to the end of the text, which
      // ends the outer loop too.
      while (j < out.size() && !(out[j] == c && (j + 1 >= out.size() || out[j + 1] != c))) {
        j += out[j] == c ? 2 : 1;
      }
      i = j + 1;
      continue;
    }
    // ENCRYPTED must begin a word: after a letter, digit or underscore it is the tail of a longer
    // name and is passed over.
    const bool word_start =
        i == 0 || !(std::isalnum(static_cast<unsigned char>(out[i - 1])) || out[i - 1] == '_');
    if (!word_start || !upper_equal(i, "ENCRYPTED")) {
      ++i;
      continue;
    }
    size_t j = skip_blanks(i + 9);
    // At least one blank must separate the two words; j == i + 9 means none was found.
    if (j == i + 9 || !upper_equal(j, "WITH")) {
      i += 9;
      continue;
    }
    j = skip_blanks(j + 4);
    if (j >= out.size() || (out[j] != '\'' && out[j] != '"')) {
      i = j;
      continue;
    }
    const char quote = out[j];
    size_t end = j + 1;
    // Finds the closing quote, stepping over doubled ones. For 'a''b' the pair after a is skipped
    // and the quote after b ends the password, so all six characters are replaced.
    while (end < out.size()) {
      if (out[end] == quote) {
        if (end + 1 < out.size() && out[end + 1] == quote) {
          end += 2;
          continue;
        }
        break;
      }
      ++end;
    }
    // The mask has a fixed length, so the plan does not reveal how long the password is.
    const std::string masked = std::string(1, quote) + "********" + std::string(1, quote);
    // The bound covers a password without a closing quote: end is then the text's size, and
    // everything from the opening quote on is replaced.
    out.replace(j, std::min(end + 1, out.size()) - j, masked);
    // Resumes behind the mask, because its length usually differs from the replaced text and the
    // old positions no longer hold.
    i = j + masked.size();
  }
  return out;
}

std::string PreparedTargetTableName(const TDataQuery& query) {
  const uint8_t kind = query.FStatementType;
  if (kind == kSqlInsert || kind == kSqlUpdate || kind == kSqlDelete) {
    const TSourceTable* table = query.GetFirstSourceTable();
    return table != nullptr ? table->FTableName : std::string();
  }
  // Tests a range of enumerators, so it depends on the table and index kinds standing together
  // between these two. An open result cursor's name takes precedence over the name in the
  // statement.
  if (kind >= kSqlCreateTable && kind <= kSqlDropIndex) {
    return query.FResultCursor != nullptr ? query.FResultCursor->TableName() : query.FTableName;
  }
  return {};
}

namespace {

// A canned SELECT's execution is one call: it takes each source table's read
// lock once, so that its steps neither take nor give back one per record,
// and gives back what it took when the call ends, also on an error. Writes
// (DML, live results) keep the per-step locks, as a write lock replaces them.
class TStatementReadLocks {
 public:
  explicit TStatementReadLocks(TDataQuery& query)
      : query_(query), taken_(query.FReadLockedTables), exceptions_(std::uncaught_exceptions()) {
    taken_.clear();
    if (query.FStatementType != kSqlSelect || query.FLiveResult) return;
    for (const auto& table : query.FSourceTables) {
      TDataCursor* cursor = table->FCursor;
      // A lock already held belongs to someone else; leaving it off the list keeps the destructor
      // from giving it back too early.
      if (cursor == nullptr || !cursor->IsOpen() || cursor->TableReadLockHeld()) continue;
      cursor->ReadLockTable();
      if (cursor->TableReadLockHeld()) taken_.push_back(table.get());
    }
  }
  ~TStatementReadLocks() noexcept(false) {
    // A join's kept rows are checked against the table's change stamp
    // before the next execution uses them.
    for (const auto& table : query_.FSourceTables) {
      for (const auto& join : table->FJoins) {
        if (join->FSeek) ClearKeySeek(*join->FTargetTable);
        join->FSeekCacheChecked = false;
      }
    }
    for (TSourceTable* table : taken_) {
      try {
        table->FCursor->ReadUnlockTable();
      } catch (...) {
        // The count equals the one taken at construction when the scope ends normally, and the
        // unlock error may pass on. A higher count means another exception is unwinding the stack;
        // a second one leaving the destructor would terminate the program, so it is dropped and
        // the next table is unlocked.
        if (std::uncaught_exceptions() == exceptions_) {
          taken_.clear();
          throw;
        }
      }
    }
    taken_.clear();
  }
  TStatementReadLocks(const TStatementReadLocks&) = delete;
  TStatementReadLocks& operator=(const TStatementReadLocks&) = delete;

 private:
  TDataQuery& query_;
  std::vector<TSourceTable*>& taken_;  // the query's own list, kept for its next execution
  int exceptions_;
};

}  // namespace

bool ExecuteStatement(TDataQuery& query, TDataCursor*& result) {
  // Makes this query the one whose source tables the expression services search. Each nested call
  // sets its own and restores the caller's on return.
  TSqlEvaluationScope scope(query);
  const uint32_t started = GetTickCountMs();
  WriteHead(query);
  // Each nested run writes its own head and tail and releases its own read locks before the next
  // begins. A stop in one of them returns at once, before this statement's own work.
  for (auto& sub : query.FSubQueries) {
    if (!ExecuteStatement(*sub, result)) return false;
  }
  for (auto& member : query.FSetQueries) {
    if (!ExecuteStatement(*member, result)) return false;
  }
  // The nested runs share this variable and may have left their cursors in it; a statement other
  // than a SELECT must hand back nullptr.
  result = nullptr;
  bool finished = true;
  switch (query.FStatementType) {
    case kSqlSelect: {
      // The block ends the lock scope before the time is taken, so unlocking counts towards the
      // elapsed time.
      TStatementReadLocks locks(query);
      finished = ExecuteSelect(query, result);
      break;
    }
    case kSqlInsert:
    case kSqlUpdate:
    case kSqlDelete:
      ExecuteDataChange(query);
      break;
    case kSqlStartTransaction:
    case kSqlRollback:
    case kSqlCommit:
      ExecuteTransactionStatement(query);
      break;
    default:
      if (ExecuteTableStatement(query)) break;
      // The parser yields no other kind; reaching here means a prepared query was damaged.
      query.RaiseError("Internal error: no execution for the statement kind " +
                       std::string(TDataQuery::GetStatementTypeName(query.FStatementType)));
  }
  const uint32_t ended = GetTickCountMs();
  // Milliseconds to seconds: 1250 ticks give 1.25. The time includes the sub-queries and set
  // members, as the start was taken before they ran.
  query.FExecutionTime = ended > started ? TickDifference(ended, started) / 1000.0 : 0.0;
  WriteTail(query);
  return finished;
}

}  // namespace kt7
