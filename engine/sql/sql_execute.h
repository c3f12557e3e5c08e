// Running one prepared SQL statement: the dispatch on its kind, the plan's
// head and tail, the elapsed time, and the transaction statements. A SELECT
// places its WHERE conditions (sql_where_optimizer.h) and fills its result
// table (sql_select_rows.h); the other kinds that change data or tables
// are not run yet and raise an execution error.
//
// Relies on: the statement model (sql_query.h) and its facade for plan
// lines, callbacks and errors; the cursors of the source and result tables.
// Must never: leave a filter of an earlier execution in place, or evaluate
// a parameter value that no longer fits the type it was verified with.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

class TDataCursor;
class TDataQuery;

// The verification a prepared statement gets before it is run.
void VerifyPreparedStatement(TDataQuery& query);
// The table an INSERT, UPDATE or DELETE writes (its first source table) or
// that a table or index statement works on; empty for the others.
std::string PreparedTargetTableName(const TDataQuery& query);

// Runs the statement (and its sub-queries and set members first). The
// result cursor of a SELECT goes to `result` (owned by the query unless the
// result is live); nullptr for every other kind. False when a progress
// callback asked to stop. Errors are raised.
bool ExecuteStatement(TDataQuery& query, TDataCursor*& result);

// A plan section's title, a line of as many "-" under it, and an empty
// line (nothing when no plan is wanted).
void WritePlanTitle(TDataQuery& query, std::string_view title);

// The statement text as plans and logs may show it: the password of an
// ENCRYPTED WITH clause is replaced by '********'.
std::string MaskStatementPassword(std::string_view text);

}  // namespace kt7
