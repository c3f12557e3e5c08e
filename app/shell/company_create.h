// Creating the tables of a new company database: one generic routine that
// hands a definition of the company schema (company_schema.h) to a table
// component, and CreateAllTables, which creates the 60 tables in their fixed
// order.
//
// The tables go into the database the named database component opens (its
// Directory in a local session, its RemoteDatabase in a remote one). A
// routine never asks whether its table exists: the engine refuses an
// existing one with error 13060, which ends CreateAllTables there; the
// tables created before it stay and the ones after it are not created. Only
// a folder that a run of CreateAllTables marked unfinished has its tables
// replaced.
//
// Threads: the main thread (CreateAllTables shows the hourglass).
#pragma once

#include <string>
#include <string_view>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"

namespace kt7 {

// Creates one table, empty, from its definition and kCompanyTableSettings.
// Raises whatever the table component or the engine raises; the component
// is freed on every path.
void CreateCompanyTable(const TTableDef& table,
                        const std::string& session_name = kCompanySessionName,
                        const std::string& database_name = kCompanyDatabaseName);

// The file a local company folder holds while its tables are being
// created: a folder with it is an unfinished company, which is never listed
// or opened, and which creating again starts over.
inline constexpr char kUnfinishedCompanyFile[] = "Unfinished.kt7";

// Whether the folder ("\" or "/" delimiters) holds kUnfinishedCompanyFile.
bool CompanyUnfinished(std::string_view folder);

// Creates the 60 company tables in the order of CompanyTables(), under the
// hourglass (restored on every path). Stops at the first failure, which
// passes on to the caller.
//
// In a local session the folder is marked unfinished (the mark synced)
// before the first table; a folder marked so by an earlier run that did not
// end loses the company tables it holds, and creating starts over. Once the
// last table is created, the tables' files are synced, the folder after
// them and the parents of folders that MakeFolderDurably made for it, and
// only then the mark goes. So a run killed at any moment leaves a complete
// company or a marked one.
void CreateAllTables(const std::string& session_name = kCompanySessionName,
                     const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
