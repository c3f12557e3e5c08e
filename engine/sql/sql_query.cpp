// The statement model: construction and destruction of TDataQuery and its
// statement parts, the naming of source tables, and the services every SQL
// layer uses (errors, session and database, plan lines, event forwarding).
//
// Relies on: the facade for the session, parser, verifier, plan lines and
// callbacks; the session for database rights and releasing databases; the
// cursor for closing tables. Must never: free an item twice (a live result
// cursor belongs to its source table), or fail while freeing a partly filled
// query.
#include "engine/sql/sql_query.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

// The length goes into the seed because the tail is padded with zero bytes: "a" and "a" followed
// by a zero byte load the same final word and differ only through the seed. Empty input skips both
// mixing steps and still gets the closing shuffle.
uint64_t HashKeyBytes(std::string_view bytes) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    // Copying through memcpy allows a key that starts at an unaligned address. The word is read in
    // the machine's byte order, so the hash of a key can differ between platforms.
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (at < bytes.size()) {
    // The word starts at zero so that the bytes past the end of the key have a fixed value;
    // otherwise equal keys could hash differently.
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

size_t TSeekKeyHash::operator()(const std::string& key) const {
  return static_cast<size_t>(HashKeyBytes(key));
}

namespace {

constexpr size_t kMaxName = 255;

// Names longer than 255 bytes are cut without an error, so two long names that differ only after
// that point become the same.
std::string Counted(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kMaxName)));
}

struct KindInfo {
  const char* name;
  int right;
};

// Indexed directly by the statement kind, so the rows must stay in the order of the kind numbers.
// A right of -1 means that no database right is checked. Row 0 also supplies the name for kinds
// beyond the table.
constexpr KindInfo kKinds[] = {
    {"UNKNOWN", -1},
    {"SELECT", 0},
    {"INSERT", 1},
    {"UPDATE", 2},
    {"DELETE", 3},
    {"CREATE TABLE", 4},
    {"ALTER TABLE", 5},
    {"EMPTY TABLE", 3},
    {"OPTIMIZE TABLE", 8},
    {"EXPORT TABLE", 0},
    {"IMPORT TABLE", 1},
    {"VERIFY TABLE", 8},
    {"REPAIR TABLE", 8},
    {"UPGRADE TABLE", 8},
    {"DROP TABLE", 6},
    {"RENAME TABLE", 7},
    {"CREATE INDEX", 4},
    {"DROP INDEX", 6},
    {"START TRANSACTION", -1},
    {"ROLLBACK", -1},
    {"COMMIT", -1},
};

// The caller's pointer is cleared before the close, so a second call, or one made after a failed
// close, does nothing. Destructors call this, which is why no exception may leave it.
void ReleaseDirectory(TDataDirectory*& directory) {
  if (directory == nullptr) return;
  TDataDirectory* d = directory;
  directory = nullptr;
  try {
    d->Session()->CloseDirectory(d, false);
  } catch (...) {
    // Freeing never fails: a database that cannot be closed cleanly is
    // closed by its session later.
  }
}

}  // namespace

int StatementTypeRight(uint8_t kind) {
  return kind < std::size(kKinds) ? kKinds[kind].right : -1;
}

// --- Statement parts -------------------------------------------------------------

TResultField::~TResultField() = default;

// The first real column name also becomes the result name if none is set yet. Later changes leave
// the result name alone, and "*" never becomes one.
void TResultField::SetColumnName(std::string_view name) {
  if (name == FColumnName) return;
  FColumnName = Counted(name);
  if (FResultName.empty() && name != "*") FResultName = FColumnName;
}

// Reaches into the target table's cursor, so the target must still exist when a join is destroyed.
// ~TDataQuery clears the joins of its source tables first for this reason.
TJoin::~TJoin() {
  if (FFilter != nullptr && FTargetTable != nullptr && FTargetTable->FCursor != nullptr) {
    try {
      FTargetTable->FCursor->DropFilter(FFilter);
    } catch (...) {
      // The cursor is closed with its table right after; nothing is lost.
    }
  }
  FFilter = nullptr;
}

// Joins go before the cursor because a join may still have to drop its filter from one. The
// directory is released last, after the cursor that was opened on the table has been freed.
TSourceTable::~TSourceTable() {
  FCondition.reset();
  FJoins.clear();
  FRecordBuffer.clear();
  if (FCursor != nullptr) {
    TDataCursor* cursor = FCursor;
    FCursor = nullptr;
    TDataCursor::Free(cursor);
  }
  ReleaseDirectory(FDirectory);
}

// Splits a name into table and database parts. In a local session "C:\Data\orders.dat" has its
// last delimiter at index 7, so the folder is the first 8 characters, "C:\Data\", and the database
// name is that folder without its closing backslash. A name without a path takes the database of
// the statement's directory. Once a cursor is open the call is ignored, so the names keep matching
// the open table.
void TSourceTable::SetTableName(std::string_view name) {
  if (FCursor != nullptr) return;
  const std::string normalized = NormalizePathDelimiters(name);
  // Repeating the bare name already held stops here, so a database name that came from an earlier
  // path is kept.
  if (normalized == FTableName) return;
  const TDataDirectory* directory = FQuery != nullptr ? FQuery->GetDirectory() : nullptr;
  const std::string extension =
      directory != nullptr ? directory->Engine().TableDataExtension : std::string(".dat");
  FTableName = Counted(ExtractFileNameWithoutExtension(normalized, extension));
  const TDataSession* session = directory != nullptr ? directory->Session() : nullptr;
  const bool server_side = session != nullptr && session->IsServerSession();
  if (IsPathName(normalized)) {
    const size_t cut = normalized.find_last_of("\\:");
    std::string folder = normalized.substr(0, cut == std::string::npos ? 0 : cut + 1);
    if (server_side) {
      FDatabaseName = TrimBackslashes(folder);
    } else if (IsMemoryDatabaseName(folder)) {
      FDatabaseName = "Memory";
    } else {
      FDatabaseName = RemoveTrailingBackslash(folder);
    }
  } else if (directory == nullptr) {
    FDatabaseName.clear();
  } else if (server_side) {
    FDatabaseName = directory->Name();
  } else if (directory->IsInMemory()) {
    FDatabaseName = "Memory";
  } else {
    FDatabaseName = RemoveTrailingBackslash(directory->Path());
  }
  FDatabaseName = Counted(FDatabaseName);
  // Only an empty correlation name is filled in; an alias given earlier survives a later change of
  // table name.
  if (FCorrelationName.empty()) FCorrelationName = FTableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  if (FCursor != nullptr) return;
  FCorrelationName = Counted(name);
}

// Must use the same comparison as Find, whose binary search relies on this order.
void TSourceAliasStringList::Sort() {
  std::sort(items_.begin(), items_.end(), [](const std::string& a, const std::string& b) {
    return CompareNamesNoCase(a, b) < 0;
  });
}

// Needs a sorted list. On a miss, index is the place where the name would be inserted, which is
// the list size if it sorts after all entries. Looking for B in A, B, B, C tries positions 2, 1
// and 0 and ends with index 1.
bool TSourceAliasStringList::Find(std::string_view name, size_t& index) const {
  size_t low = 0;
  size_t high = items_.size();
  bool found = false;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int c = CompareNamesNoCase(items_[mid], name);
    if (c < 0) {
      low = mid + 1;
    } else {
      // The first of equal entries, as a sorted list without duplicates
      // finds it.
      if (c == 0) found = true;
      high = mid;
    }
  }
  index = low;
  return found;
}

// --- TDataQuery: lifecycle -------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement* statement) : FStatement(statement) {}

TDataQuery::~TDataQuery() {
  FColumnNames.reset();
  FTransactionTables.reset();
  FStopWords.clear();
  // All joins go while every source table still exists, since a join of one table can point to the
  // cursor of another. Destroying the tables one by one with their joins would leave such pointers
  // dangling.
  for (auto& table : FSourceTables) {
    if (table) table->ClearJoins();
  }
  // A live result cursor is the first source table's own cursor and goes
  // with it.
  if (FLiveResult) FResultCursor = nullptr;
  FSourceTables.clear();
  FAutoIncTables.clear();
  FJoinOrder.clear();
  FJoinExpressions.clear();
  if (FResultCursor != nullptr) {
    TDataCursor* cursor = FResultCursor;
    FResultCursor = nullptr;
    TDataCursor::Free(cursor);
  }
  // Closed only after the result cursor has been freed.
  ReleaseDirectory(FResultDirectory);
  FResultFields.clear();
  FAggregateFields.clear();
  FHiddenAggregateFields.clear();
  FUpdateFields.clear();
  FUpdateValues.clear();
  FCreateFields.clear();
  FCreateIndexes.clear();
  FTextIndex.reset();
  FFieldDescs.reset();
  FIndexDescs.reset();
  FTextIndexDesc.reset();
  FOrderByFields.clear();
  FGroupByFields.clear();
  FWhereExpression.reset();
  FHavingExpression.reset();
  FScanExpression.reset();
  FJoinPhaseExpression.reset();
  FSubQueries.clear();
  FSetQueries.clear();
}

// Allocates on the first call only, so slots already filled are kept when it is called again.
void TDataQuery::AllocateFieldDescs() {
  if (!FFieldDescs) FFieldDescs = std::make_unique<std::vector<TDescriptorSlot>>(kSqlMaxFieldDescs);
}

void TDataQuery::AllocateIndexDescs() {
  if (!FIndexDescs) {
    FIndexDescs = std::make_unique<std::vector<TDescriptorSlot>>(kSqlIndexDescSlots);
  }
  if (!FTextIndexDesc) FTextIndexDesc = std::make_unique<TDescriptorSlot>();
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  FSubQueries.push_back(std::move(query));
}

void TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) {
  FSetQueries.push_back(std::move(query));
}

// Hidden aggregates go behind the existing result fields, whose positions therefore do not change.
// Clearing the moved-from entries makes a second call add nothing.
void TDataQuery::AppendAggregateFields() {
  for (auto& field : FHiddenAggregateFields) FResultFields.push_back(std::move(field));
  FHiddenAggregateFields.clear();
}

// --- TDataQuery: services -----------------------------------------------------------

void TDataQuery::RaiseError(std::string_view message) const {
  // The statement raises the error if there is one. The direct raise below serves a query without
  // a statement, and also keeps the error from being lost should this call return.
  if (FStatement != nullptr) FStatement->RaiseExecutionError(message);
  kt7::RaiseError(MOVARI_SQLEXEC, ErrorContext{.message = std::string(message)});
}

// Null for a query without a statement, as with the directory, parser and verifier getters below;
// callers have to test for it.
TDataSession* TDataQuery::GetSession() const {
  return FStatement != nullptr ? FStatement->GetSession() : nullptr;
}

TDataDirectory* TDataQuery::GetDirectory() const {
  return FStatement != nullptr ? FStatement->Directory : nullptr;
}

TExpressionParser* TDataQuery::GetParser() const {
  return FStatement != nullptr ? FStatement->Parser.get() : nullptr;
}

TExpressionVerifier* TDataQuery::GetVerifier() const {
  return FStatement != nullptr ? FStatement->Verifier.get() : nullptr;
}

int TDataQuery::GetProgressSteps() const {
  return FStatement != nullptr ? FStatement->GetProgressStepPercent() : 100;
}

bool TDataQuery::IsPlanWanted() const {
  return FStatement != nullptr && FStatement->WantPlan;
}

std::string_view TDataQuery::GetStatementTypeName(uint8_t kind) {
  return kind < std::size(kKinds) ? kKinds[kind].name : kKinds[0].name;
}

// Applies only to server sessions with a handler installed. The call's result is not used, so a
// refusal stops the statement here only if the handler throws. EMPTY TABLE, for example, asks for
// right 3, the same as DELETE.
void TDataQuery::CheckDatabaseRight(TDataDirectory* directory) const {
  const int right = StatementTypeRight(FStatementType);
  if (right < 0) return;
  TDataSession* session = GetSession();
  if (session == nullptr || !session->IsServerSession()) return;
  if (session->OnCheckDatabaseRight) session->OnCheckDatabaseRight(*session, directory, right);
}

// Breaks each line at its last space, comma or hyphen once it grows past max_col, which must not
// be zero. With max_col 5, "aaa bbb ccc" becomes the lines "aaa ", "bbb " and "ccc". The break
// character stays on the old line, which can thus be one character longer than max_col. A word
// without a break character is never split.
std::string WrapPlanText(std::string_view text, std::string_view break_text, size_t max_col) {
  auto is_break = [](char c) { return c == ' ' || c == ',' || c == '-'; };
  std::string out;
  out.reserve(text.size() + text.size() / max_col * break_text.size());
  size_t line_start = 0;  // first character of the line being built
  size_t pos = 0;
  size_t break_pos = std::string_view::npos;  // last break character of the line
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '\r' || c == '\n') {
      // An existing line break ends the line as written.
      size_t end = pos + 1;
      if (c == '\r' && end < text.size() && text[end] == '\n') ++end;
      out.append(text.substr(line_start, end - line_start));
      line_start = pos = end;
      break_pos = std::string_view::npos;
      continue;
    }
    if (is_break(c)) break_pos = pos;
    ++pos;
    // A break character at the very end of the text is not used, as nothing would follow it on a
    // new line.
    if (pos - line_start > max_col && break_pos != std::string_view::npos &&
        break_pos + 1 > line_start && break_pos + 1 < text.size()) {
      out.append(text.substr(line_start, break_pos + 1 - line_start));
      size_t next = break_pos + 1;
      while (next < text.size() && text[next] == ' ') ++next;
      // If only spaces followed the break, they are dropped and no empty line is started.
      if (next < text.size()) out.append(break_text);
      line_start = next;
      // Skipping spaces can move the line start beyond the scan position; without this the
      // unsigned pos - line_start would wrap around.
      pos = std::max(pos, next);
      break_pos = std::string_view::npos;
      for (size_t i = line_start; i < pos; ++i) {
        if (is_break(text[i])) break_pos = i;
      }
    }
  }
  out.append(text.substr(std::min(line_start, text.size())));
  return out;
}

// One entry can hold several lines, since the wrapped text carries its own line breaks. Empty text
// gives a blank entry.
void TDataQuery::AddPlanLine(std::string_view text) {
  if (FStatement == nullptr) return;
  FStatement->PlanLines.push_back(text.empty() ? std::string() : WrapPlanText(text, "\r\n", 80));
}

// --- Event forwarding ----------------------------------------------------------------

void TDataQuery::DoQueryProgress(int percent, bool& abort) {
  // Without a statement the abort flag keeps the caller's value, so it must be set before the
  // call.
  if (FStatement != nullptr) FStatement->DoQueryProgress(percent, abort);
}

void TDataQuery::DoProgress(int percent) {
  if (FStatement != nullptr) FStatement->DoProgress(percent);
}

void TDataQuery::DoStepProgress(std::string_view step, int percent) {
  if (FStatement != nullptr) FStatement->DoStepProgress(step, percent);
}

// Both flags are left untouched when there is no statement, so the caller's initial values then
// decide.
void TDataQuery::DoDataLost(uint8_t cause, std::string_view context, bool& stop_asking,
                            bool& proceed) {
  if (FStatement != nullptr) FStatement->DoDataLost(cause, context, stop_asking, proceed);
}

void TDataQuery::DoLog(std::string_view message) {
  if (FStatement != nullptr) FStatement->DoLog(message);
}

// This and the following adapters capture the bare query pointer, so the returned function must
// not be called after the query is destroyed.
std::function<void(int)> TDataQuery::ProgressAdapter() {
  return [this](int percent) { DoProgress(percent); };
}

std::function<void(std::string_view, int)> TDataQuery::StepProgressAdapter() {
  return [this](std::string_view step, int percent) { DoStepProgress(step, percent); };
}

std::function<void(uint8_t, std::string_view, bool&, bool&)> TDataQuery::DataLostAdapter() {
  return [this](uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed) {
    DoDataLost(cause, context, stop_asking, proceed);
  };
}

std::function<void(std::string_view)> TDataQuery::LogAdapter() {
  return [this](std::string_view message) { DoLog(message); };
}

}  // namespace kt7
