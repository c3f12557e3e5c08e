// Placing a statement's WHERE conditions when it runs, and choosing the
// driving table of its joins. A condition that a table's indexes serve
// becomes a filter on that table's cursor, applied before any join; the
// rest is a filter too or is tested on each candidate row (the join-phase
// expression), as the rules below decide. Every execution starts clean.
//
// Relies on: the bound statement (source tables, join tree, WHERE split at
// preparation); the cursor layer's filters, levels and estimates.
// Must never: filter the target of an outer join before joining (its
// partner-less rows would vanish).
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/exp_token.h"

namespace kt7 {

class TDataQuery;

// Drops every join filter and every filter of every source cursor, and
// forgets the costs and the join-phase expression of the last execution.
void ResetFilters(TDataQuery& query);
// "WHERE Clause Execution" and its notes (only when a plan is wanted).
void WriteWherePlanHeader(TDataQuery& query);
// Places the WHERE expression: pass 1 (before the join ordering) places
// what indexes serve, pass 0 (after it) the rest.
void PlaceWhereConditions(TDataQuery& query, int pass);
// AND-combines the condition into the join-phase expression.
void AddJoinPhaseCondition(TDataQuery& query, TExpTokenPtr condition);
// Makes a smaller inner-joined table the driving table when the joins'
// combined level does not get worse, with the "Join Ordering" lines.
void OptimizeJoinOrder(TDataQuery& query);
// 2 OPTIMIZED, 1 PARTIALLY-OPTIMIZED, 0 UN-OPTIMIZED: the joins' conditions
// combined, each also kept in its join's FConditionLevel.
uint8_t GetJoinOptimizationLevel(TDataQuery& query);
// The driving table and every join with its condition, as one text.
std::string DescribeJoins(const TDataQuery& query);

}  // namespace kt7
