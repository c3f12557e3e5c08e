// INSERT, UPDATE and DELETE. The target is the statement's first source
// table; UPDATE and DELETE may join further tables, whose rows serve the
// conditions and the assigned values. With joined tables every target row
// and its values are chosen before the first row is written, so that the
// statement judges each row on the tables as they were before it (a joined
// table may be the target itself) and writes it once, however many joined
// rows it meets.
//
// Unless the database already has an active transaction, each statement
// runs in a transaction of its own over the target alone and commits every
// commit interval rows, so that a large change neither holds all its
// changed buffers nor loses everything to a failure late in the run: rows
// committed at an interval stay when the run is later stopped or fails.
//
// Requires: the statement is verified (source tables open, assigned columns
// bound); an INSERT ... SELECT source has run into its result cursor.
// A progress callback's stop ends a run early and rolls back the rows after
// the last interval commit; errors roll back the same way and pass on.
//
// Threads: the statement's.
#pragma once

#include <cstdint>

#include "engine/sql/sql_query.h"

namespace kt7 {

// Runs an INSERT, UPDATE or DELETE after the tables section of the plan;
// false for other kinds, which it leaves alone.
bool ExecuteDataChange(TDataQuery& query);

void ExecuteInsertValues(TDataQuery& query);
void ExecuteInsertSelect(TDataQuery& query);
void ExecuteUpdate(TDataQuery& query);
void ExecuteDelete(TDataQuery& query);

// While on, the cursors of the statement's source tables that are the
// target table do not re-read their ranges and filters when they notice
// the statement's own writes.
void SetTargetRefreshSuppressed(TDataQuery& query, bool on);

// The bytes of an evaluated value that a BLOB column receives: a text or
// memo value without its terminating zero, never more than the value holds.
int32_t BlobValueLength(const TExpToken& value);

// Rows between two commits without a COMMIT INTERVAL clause: bounded by
// twice the engine's data buffer size in bytes and by its buffer count.
int32_t DefaultCommitInterval(int32_t max_buffer_size, int32_t max_buffer_count,
                              int32_t record_size);

}  // namespace kt7
