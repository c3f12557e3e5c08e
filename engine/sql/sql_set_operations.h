// UNION, INTERSECT and EXCEPT (each also with ALL): after the first query of
// a SELECT has filled its result table, the rows of each member's own result
// table are merged into it, one member at a time, left to right. Rows are
// equal when their record hashes are; a temporary "Merge" index on the hash
// finds them.
//
// Requires: the first query's FResultCursor is open on its result table
// (exclusive) and every member has been executed into its own open
// FResultCursor; the visible result items of every member match the first
// query's by position. A first query with INTERSECT members has the hidden
// 16-bit column "Sys__Intersect__Mark".
//
// After an INTERSECT member the surviving rows lose their marks again, so
// that a later member compares them as ordinary rows.
#pragma once

#include <cstdint>

#include "engine/sql/sql_query.h"

namespace kt7 {

inline constexpr char kIntersectMarkName[] = "Sys__Intersect__Mark";
inline constexpr char kMergeIndexName[] = "Merge";

// Nothing without members. Errors of the cursor layer pass through; the
// "Merge" index goes on every way out.
void ApplySetOperations(TDataQuery& query);
// Adds the "Merge" index on the record hash (unique for the distinct forms;
// the rows a unique index finds twice are dropped) and makes it active.
void AddMergeIndex(TDataQuery& query, uint8_t set_operation);
// Deletes a "Merge" index and makes the primary index active.
void DropMergeIndex(TDataQuery& query);

}  // namespace kt7
