// Running a SELECT: the result-set plan lines, the placement of its WHERE
// conditions, and the row loops that fill a canned result table from the
// candidate rows of the source tables (or hand over the driving table's own
// filtered cursor for a live result).
//
// Relies on: the bound statement (source tables with their cursors, the
// join tree and candidate stepping, the result table made at preparation);
// the cursor layer for filters, records and appends.
// Must never: leave the keep-record-ID mode of the result cursor on, or
// leave work buffers behind on an error.
#pragma once

#include <cstddef>

namespace kt7 {

class TDataCursor;
class TDataQuery;

// Produces the result of a prepared SELECT; the result cursor goes to
// `result`. False when a progress callback asked to stop.
bool ExecuteSelect(TDataQuery& query, TDataCursor*& result);

// The bytes of rows an ORDER BY result holds in memory to write them in
// their order (32 MB); past it the rows go in as they came. A test sets it
// small (0 restores the default).
void SetSortedRowsMemoryLimitForTest(size_t bytes);

}  // namespace kt7
