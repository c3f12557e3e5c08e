// Verification of a parsed statement: it opens the source tables, resolves
// every column reference, checks the limits and the rules only names and
// types decide, decides whether a SELECT result is live, and creates the
// result table of a canned SELECT. Sub-queries and set members are verified
// first. Errors are the verifier's positioned errors (11949); the tables
// opened so far stay open until the query is freed.
//
// CREATE TABLE, ALTER TABLE and CREATE INDEX build their definitions in a
// layer of their own, which installs itself in TableDefinitionVerifiers.
//
// One thread at a time (the statement's session's).
#pragma once

#include "engine/sql/sql_query.h"

namespace kt7 {

struct TTableDefinitionVerifiers {
  void (*CreateTable)(TDataQuery& query) = nullptr;
  void (*AlterTable)(TDataQuery& query) = nullptr;
  void (*CreateIndex)(TDataQuery& query) = nullptr;
};
// The process's verifiers of the three definition statements; set once
// while the engine starts. Unset ones refuse their statement with 11950.
TTableDefinitionVerifiers& TableDefinitionVerifiers();

void VerifyStatement(TDataQuery& query);
void VerifySelect(TDataQuery& query);
void VerifyInsert(TDataQuery& query);
void VerifyUpdate(TDataQuery& query);
void VerifyDelete(TDataQuery& query);

// The assigned columns of INSERT and UPDATE; "*" (when allowed) stands for
// every visible column of the target.
void BindUpdateFields(TDataQuery& query, bool allow_star);
// The values of INSERT ... SELECT: one per visible select item of the source.
void AddSubQueryValues(TDataQuery& query);
void VerifyUpdateValues(TDataQuery& query);
// Whether assigned values that are all constants or parameters are verified
// again only when the parameters' types changed (default true; tests
// compare the two).
void SetAssignedValuesVerifiedOnce(bool on);
void VerifyOrderBy(TDataQuery& query);
void VerifyGroupBy(TDataQuery& query);
void VerifyDistinct(TDataQuery& query);
// One table, one item: COUNT(*), or MIN or MAX of a column that leads an
// index (which becomes FAggregateIndex).
bool CanUseIndexForAggregate(TDataQuery& query);

}  // namespace kt7
