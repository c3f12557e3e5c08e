// The table and index statements (CREATE, ALTER, EMPTY, OPTIMIZE, EXPORT,
// IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME TABLE; CREATE and DROP
// INDEX): each runs one table operation of the cursor layer on the
// statement's target cursor (FResultCursor), after its IF EXISTS or IF NOT
// EXISTS test, with the statement's progress, data-lost, step and log events
// connected where the operation reports them.
//
// Requires: the target is located (FResultDirectory, an unopened
// FResultCursor named after FTableName); CREATE TABLE, ALTER TABLE and
// CREATE INDEX are verified (sql_table_definitions.h). Errors of the cursor
// layer pass through; a cursor opened here is closed on every way out.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/sql_query.h"

namespace kt7 {

void ExecuteCreateTable(TDataQuery& query);
void ExecuteAlterTable(TDataQuery& query);
void ExecuteEmptyTable(TDataQuery& query);
void ExecuteOptimizeTable(TDataQuery& query);
void ExecuteExportTable(TDataQuery& query);
void ExecuteImportTable(TDataQuery& query);
void ExecuteVerifyTable(TDataQuery& query);
void ExecuteRepairTable(TDataQuery& query);
void ExecuteUpgradeTable(TDataQuery& query);
void ExecuteDropTable(TDataQuery& query);
void ExecuteRenameTable(TDataQuery& query);
void ExecuteCreateIndex(TDataQuery& query);
void ExecuteDropIndex(TDataQuery& query);

// Runs the operation of a table or index statement kind (5 to 17); false
// for any other kind, which it leaves alone.
bool ExecuteTableStatement(TDataQuery& query);

// The file an EXPORT or IMPORT of the query reads or writes. A local session
// uses the name as written. A server-side session takes it relative to the
// database's folder and refuses (11950) an absolute name, a ".." part, a
// path that leaves the folder through a symbolic link, or a database without
// a folder: a client never reaches files outside its database.
std::string TransferFilePath(const TDataQuery& query);

}  // namespace kt7
