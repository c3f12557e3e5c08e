// The result of a SELECT, live or canned, and the target table of every
// other statement kind. A live result is the driving source table's own
// cursor with a field map presenting the select list; a canned result is a
// table made for the statement and filled by the executor.
//
// A canned result without INTO is a temporary table in the session's result
// folder (its private folder, else a folder only its user may enter, never
// the current folder) under a fresh temporary name. Its files are made new
// with mode 0600, never replacing a file (a taken name means the next one),
// and they go when the result cursor closes, that is when the query is
// freed, also after a failed prepare. Only SELECT ... INTO replaces an
// existing table, and never one the statement reads.
//
// One thread at a time (the statement's session's).
#pragma once

#include <string_view>

#include "engine/sql/sql_query.h"

namespace kt7 {

// Locates the table the statement writes or creates: sets FResultDirectory
// and an unopened FResultCursor. INTO a table the statement reads raises
// 11013 naming it, before anything is made.
void OpenResultTable(TDataQuery& query);
// Builds the result table's columns and indexes from the resolved select
// list, creates the table through FResultCursor and opens it.
void CreateResultTable(TDataQuery& query);
// Whether the SELECT can deliver its driving table's own cursor.
bool CanBeLive(const TDataQuery& query);
// Whether a source table of the query is the table (same database and name).
bool ReadsTable(const TDataQuery& query, const TSourceTable& table);
// Whether an index of the driving table delivers the ORDER BY order; sets
// FOrderByIndexed, FOrderByIndex and FOrderByCalculated.
bool FindOrderByIndex(TDataQuery& query);
// Presents the select list as the driving cursor's fields; calculated
// items become computed fields evaluated for each record.
void MapLiveResultFields(TDataQuery& query);
// Copies the result into another table.
void SaveResult(TDataQuery& query, std::string_view database_name, std::string_view table_name,
                uint8_t option);

}  // namespace kt7
