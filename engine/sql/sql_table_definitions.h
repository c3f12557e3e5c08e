// Table definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE: the parsed
// column and index definitions of a TDataQuery become the engine's own
// 768-byte field and index descriptors (FFieldDescs, FIndexDescs,
// FTextIndexDesc), which the table statements hand to the cursor layer.
//
// Each entry point first locates the statement's target (FResultDirectory
// and an unopened FResultCursor named after FTableName) unless that is
// done. The statement's verifier raises the positioned errors (11949).
// The descriptors of an earlier verification are freed first; those built
// before an error stay in the query until it or the next verification frees
// them.
#pragma once

#include <cstdint>

#include "engine/sql/sql_query.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

void VerifyCreateTable(TDataQuery& query);
// Opens the target exclusively to read its fields and closes it again.
void VerifyCreateIndex(TDataQuery& query);
// With IF EXISTS and no such table nothing is built. Otherwise the target is
// opened exclusively for its current definition and closed again; the
// result is the whole new definition, and FStructureChanged tells whether
// anything differs.
void VerifyAlterTable(TDataQuery& query);

// Makes statement verification call the three verifiers above; done when
// the program starts, and harmless to repeat.
void InstallTableDefinitionVerifiers();

// Field descriptor n (1-based) and index slot n of a query's descriptor
// buffers, as the engine's descriptor records. Requires: the buffers exist.
TFieldDescriptor GetQueryFieldDesc(const TDataQuery& query, int n);
TIndexDescriptor GetQueryIndexDesc(const TDataQuery& query, int slot);
TIndexDescriptor GetQueryTextIndexDesc(const TDataQuery& query);

}  // namespace kt7
