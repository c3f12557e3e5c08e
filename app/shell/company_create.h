// Creating the tables of a new company database: one generic routine that
// hands a definition of the company schema (company_schema.h) to a table
// component, and CreateAllTables, which creates the 60 tables in their fixed
// order.
//
// The tables go into the database the named database component opens (its
// Directory in a local session, its RemoteDatabase in a remote one). A
// routine never asks whether its table exists: the engine refuses an
// existing one with error 13060, which ends CreateAllTables there; the
// tables created before it stay and the ones after it are not created.
//
// Threads: the main thread (CreateAllTables shows the hourglass).
#pragma once

#include <string>

#include "app/shell/company_schema.h"

namespace kt7 {

// The session and database component every company table names.
inline constexpr char kCompanySessionName[] = "mySession";
inline constexpr char kCompanyDatabaseName[] = "myDatabase";

// Creates one table, empty, from its definition and kCompanyTableSettings.
// Raises whatever the table component or the engine raises; the component
// is freed on every path.
void CreateCompanyTable(const TTableDef& table,
                        const std::string& session_name = kCompanySessionName,
                        const std::string& database_name = kCompanyDatabaseName);

// Creates the 60 company tables in the order of CompanyTables(), under the
// hourglass (restored on every path). Stops at the first failure, which
// passes on to the caller. In a local session the tables' files are then
// synced, the folder after them, and the parents of folders that
// MakeFolderDurably made for it.
void CreateAllTables(const std::string& session_name = kCompanySessionName,
                     const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
