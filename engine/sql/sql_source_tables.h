// The tables a statement reads or writes (TSourceTable) and the join tree
// that links them (TJoin): opening them through the session, the questions
// the join preparation and optimiser ask of the tree, the split of join
// conditions, the join filters put on joined tables' cursors, the nested-loop
// stepping through candidate rows, the value readers handed to the
// expression evaluator, and the plan section "Tables Involved".
//
// Joins are nested loops: for each row of a table each of its joins
// positions its target on the first matching row; further combinations come
// from advancing the joins like an odometer, the last join fastest. A step
// reads a table's current record into its FRecordBuffer; at the end of a
// table the buffer is cleared, so its columns read as NULL (the partner-less
// row of a left outer join).
//
// One thread at a time (the statement's session's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/cursor_filter_core.h"

namespace kt7 {

// --- Opening ------------------------------------------------------------------

// Opens the table's database through the session (in a server-side session
// by name, with its rights fetched and the read right checked) and a cursor
// on it: read-only unless writable, exclusive as written, marked as a
// statement's source cursor in physical order.
// A copy of `expression` as the storage layer's record program reads it:
// columns by field number alone, unbound from the statement.
TExpTokenPtr RecordProgramTree(const TExpToken& expression);

void OpenSourceTable(TSourceTable& table, TDataQuery& query, bool writable);
// Every FROM table in order, with FJoinLevel its position; writable when the
// query asks for a live result. The first table's locale becomes the
// statement's unless a LOCALE clause was given.
void OpenSourceTables(TDataQuery& query);
// The tables of LASTAUTOINC and IDENT_CURRENT calls, read-only.
void OpenAutoIncTables(TDataQuery& query);
// A zero-filled record buffer of the cursor's record size for every table.
void AllocateRecordBuffers(TDataQuery& query);
// Refreshes each auto-increment table; one without a cursor raises 11950.
void RefreshAutoIncTables(TDataQuery& query);
// "Tables Involved" with one line per table (when a plan is wanted); every
// source cursor is refreshed.
void WriteTablesInvolved(TDataQuery& query);

// --- Join tree ------------------------------------------------------------------

// A join of the kind (or a plain one) to target takes the kind and the
// condition AND-ed in; otherwise a new join is appended.
void AddJoin(TSourceTable& table, uint8_t kind, TExpTokenPtr condition, TSourceTable& target);
bool HasJoin(const TSourceTable& table, uint8_t kind, const TSourceTable& target);
// Target level := source level + 1 along every non-plain join, recursively.
void SetJoinLevels(TSourceTable& table);
void AddTableCondition(TSourceTable& table, TExpTokenPtr condition);
void AddJoinCondition(TJoin& join, TExpTokenPtr condition);
// AND-combines into WHERE and sets FHasWhere.
void AddWhereCondition(TDataQuery& query, TExpTokenPtr condition);
// AND-combines into the scan expression and sets FHasScanExpression.
void AddScanCondition(TDataQuery& query, TExpTokenPtr condition);
TSourceTable* FindJoinSource(const TDataQuery& query, uint8_t kind, const TSourceTable& table);
bool IsInnerJoinTarget(const TDataQuery& query, const TSourceTable& table);
bool HasJoinOfKindOnPath(const TDataQuery& query, uint8_t kind, const TSourceTable& table);
TSourceTable* FindJoinRoot(const TDataQuery& query, TSourceTable& table);
bool IsJoinedByOther(const TDataQuery& query, const TJoin& join, const TSourceTable& table);
bool JoinDependsOnTable(const TJoin& join, const TSourceTable& table);
// 1-based position of the last join of table whose target the join depends
// on; 0 when none.
size_t FindDependentJoin(const TSourceTable& table, const TJoin& join);
void MirrorJoinConditions(TJoin& join);
// Moves out of an inner join's condition what concerns one table (to WHERE)
// and what mixes tables (to the joined table's row condition).
void SplitJoinCondition(TJoin& join);
void SplitJoinConditions(TSourceTable& table);

// A comparison node (codes 3 to 8).
bool IsComparisonToken(const TExpToken* node);
// After a walk moved sides of the AND or OR in slot elsewhere: with both
// gone the node goes too (true); with one gone the other takes its place.
bool CollapseMovedSides(TExpTokenPtr& slot, TExpToken* parent, bool left_moved, bool right_moved);

// --- Table sets -------------------------------------------------------------------

// Whether the expression mixes tables; tables gets its correlation names
// joined by ";". An IN sub-query predicate always mixes.
bool GetExpressionTables(TDataQuery& query, TExpToken* node, std::string& tables);
// Whether merging two sets mixes tables; out gets the merged set.
bool MergeTableSets(std::string_view a, std::string_view b, std::string& out);
// A comparison between columns of two different tables (through AND, OR, NOT).
bool IsJoinComparison(TDataQuery& query, TExpToken* node);

// --- Join filters and stepping ------------------------------------------------------

// Adds and activates the join's filter, or refreshes its values; a refreshed
// target then stands where `position` says. True when it was refreshed.
bool ApplyJoinFilter(TJoin& join,
                     TFilterRefreshPosition position = TFilterRefreshPosition::kResync);
void DropJoinFilter(TJoin& join);
// Whether a join by seek takes the previous outer row's inner rows again when
// the outer key repeats, without looking the key up (on; off to compare).
void SetJoinSeekRepeatsReused(bool on);
// Whether a join by seek whose filter is one equality on the leading field of
// a target index, with an outer stored column of the field's type, lists a
// key it has not kept straight from the index by the outer record's bytes
// (on; off to compare with refreshing and analysing the filter).
void SetJoinKeysSeekedDirectly(bool on);
bool FirstCandidate(TDataQuery& query);
bool NextCandidate(TDataQuery& query);
bool LastCandidate(TDataQuery& query);
bool PriorCandidate(TDataQuery& query);
// After the driving table's current record was deleted without moving the
// cursor (DeleteRecord with reposition off): the next candidate.
bool NextCandidateAfterDelete(TDataQuery& query);

// --- Key range seeks -----------------------------------------------------------------

// Steps the table through the records of its analysed WHERE condition that
// one index key range yields (see TDataCursor::CollectKeyRangeRecords)
// instead of through a filter, keeping `form` (unbound, as a filter holds
// it; taken only when the seek starts) to fall back on; false when the
// condition needs a filter or the range is too wide for stepping record by
// record.
bool StartKeySeek(TSourceTable& table, TExpToken& analysed, TExpTokenPtr& form);
// The same with a form the caller keeps (a placement kept between
// executions); a demoted seek gives its filter a copy of it.
bool StartKeptKeySeek(TSourceTable& table, TExpToken& analysed, const TExpToken& form);
void ClearKeySeek(TSourceTable& table);
// The seek's condition becomes an active filter on the table's cursor.
void DemoteKeySeek(TSourceTable& table);
// A canned SELECT whose driving table has a left outer join to a table
// whose NULL row fails a condition of WHERE reads only the driving rows
// whose partner exists and passes those conditions (the rest could only
// give rows that WHERE drops): the partner's passing rows through a filter,
// then the driving table's records of their keys through its index led by
// the join column, in file order. Requires: WHERE placed, the driving table
// without filters or a seek. The WHERE conditions are still tested on each
// candidate row. True when the driving table now steps through that list.
bool DriveThroughPartners(TDataQuery& query);
// Whether it does (on; off to compare).
void SetDrivingThroughPartners(bool on);
// The rows the table will step through: its seek's records, else the
// cursor's record count.
int32_t SourceRowCount(const TSourceTable& table);

// --- Evaluation on the current rows -----------------------------------------------

// The evaluator's column readers: object is the TDataQuery. A column bound
// to a source table reads that table's current record; an unbound one is
// NULL. GetResultColumnValue reads the result record given as context.
void GetColumnValue(void* object, void* context, TExpToken& node);
void GetJoinColumnValue(void* object, void* context, TExpToken& node);
void GetResultColumnValue(void* object, void* context, TExpToken& node);
// A boolean condition on the current rows: true when its value is not 0.
bool EvaluateOnSourceRows(TDataQuery& query, TExpToken& node);
bool EvaluateScanExpression(TDataQuery& query);
// Outer rows joined to the same inner rows take the expression's last
// outcome again while the columns it reads hold the same bytes. An
// expression of one table's stored number and date columns and constants
// that the record program covers is tested on that table's record bytes.
bool EvaluateJoinPhaseExpression(TDataQuery& query);
// Whether they do (on; off to compare).
void SetJoinPhaseOutcomesReused(bool on);

}  // namespace kt7
