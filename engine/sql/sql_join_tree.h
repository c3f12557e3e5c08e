// Join tree preparation of a canned SELECT, an UPDATE or a DELETE: the FROM
// tables are paired, the JOIN clauses checked and merged in, RIGHT OUTER
// joins turned round into LEFT OUTER ones, and WHERE split: comparisons
// between two tables become inner joins, other conditions that involve
// several tables become the scan expression, and conditions on one table
// stay in WHERE.
//
// Verification calls these in a fixed order (sql_verify.cpp). Errors are
// the verifier's positioned errors (11949), except the internal join
// optimisation error (11950). One thread at a time.
#pragma once

#include "engine/expr/exp_token.h"
#include "engine/sql/sql_query.h"

namespace kt7 {

void LinkFromTables(TDataQuery& query);
void ApplyJoinClauses(TDataQuery& query);
void ResolveRightOuterJoins(TDataQuery& query);
void ExtractJoinConditions(TDataQuery& query);
void SortSourceTables(TDataQuery& query);
void RenumberJoinLevels(TDataQuery& query);
void CheckJoinTargets(TDataQuery& query);
void SplitJoinConditions(TDataQuery& query);

// Boolean conditions verified with the WHERE resolver; bare values in a
// condition position become comparisons with TRUE.
void VerifyWhereExpression(TDataQuery& query);
void VerifyScanExpression(TDataQuery& query, bool allow_untyped);
void VerifyJoinConditions(TDataQuery& query, bool allow_untyped);
void VerifyJoinCondition(TDataQuery& query, TExpToken* condition, bool allow_untyped);

// The other table of a JOIN clause's condition for the joined table, or
// null; a comparison is mirrored so that the joined table's column ends on
// the right.
TSourceTable* FindJoinPartner(TDataQuery& query, TExpToken* node, const TSourceTable& joined);
// Every column of the condition is bound and belongs to a table at most at
// the level.
bool ConditionFitsJoinLevel(TDataQuery& query, TExpToken* node, uint16_t level);
// Makes table the source of the join that led to it, reversing the path
// above it; a right outer join becomes a left outer one.
void ReverseJoinPath(TDataQuery& query, uint8_t kind, TSourceTable& table);
// With shift, b moves to a's place (a and those after it move back one);
// without, a and b exchange places.
void MoveSourceTable(TDataQuery& query, TSourceTable& a, TSourceTable& b, bool shift);
bool IsReachableByJoins(const TSourceTable& from, const TSourceTable& to);

}  // namespace kt7
