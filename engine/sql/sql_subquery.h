// IN and NOT IN with a sub-query: the sub-query has run once for the
// statement (into a canned result or a live cursor); each evaluation of the
// predicate narrows that result by an equality filter on the sub-query's
// column against the current outer value. The filter is built at the first
// evaluation of an execution and only refreshed with the next outer value
// afterwards, so each outer row costs one filter refresh.
//
// The outer value is read through the outer statement's resolver: the
// evaluation context of the row being tested (its source tables' current
// records).
//
// Threads: the statement's.
#pragma once

#include "engine/expr/expression_evaluator.h"
#include "engine/sql/sql_query.h"

namespace kt7 {

// Narrows the sub-query's result to the rows equal to the predicate's outer
// value (argument 0); true when one is left. NOT IN is the caller's
// negation. Writes the "Sub-Query Execution" plan lines when the filter is
// made.
bool ExecuteSubQuery(TDataQuery& sub_query, TExpToken& predicate, const TEvaluationContext& outer);

// The evaluator's sub-query service: ExecuteSubQuery with the outer values
// read from the current records of the source tables the outer column nodes
// are bound to, in the outer statement's locale.
bool ExecuteSubQueryOnSourceRows(TDataQuery& sub_query, TExpToken& predicate);

// The filter condition of a predicate: its sub-query column (argument 1)
// equal to the outer value folded into a constant of that column's type,
// whose Origin is the outer expression.
TExpTokenPtr BuildSubQueryFilter(const TExpToken& predicate, const TEvaluationContext& outer);

}  // namespace kt7
