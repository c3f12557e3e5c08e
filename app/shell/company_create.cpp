// Company table creation: the schema's definitions become the table
// component's field and index definitions, and the engine creates the files.
//
// Relies on the schema list (constant data) and TMOVARITable.CreateTable.
// Nothing here writes a row or checks for existing tables: the engine's
// refusal is the check, so that a second run can never overwrite books.
// A local company is synced to disk once all its tables are there.
#include "app/shell/company_create.h"

#include <memory>
#include <vector>

#include "app/shell/durable_files.h"
#include "engine/access/components/movari_database.h"
#include "engine/access/components/movari_engine.h"
#include "engine/access/components/movari_session.h"
#include "engine/access/components/movari_table.h"
#include "platform/ui/application.h"

namespace kt7 {

void CreateCompanyTable(const TTableDef& table, const std::string& session_name,
                        const std::string& database_name) {
  const auto component = std::make_unique<TMOVARITable>();
  component->SetSessionName(session_name);
  component->SetDatabaseName(database_name);
  component->SetTableName(table.Name);

  TMOVARIFieldDefs& fields = component->FieldDefs();
  fields.Clear();
  for (const TSchemaField& field : table.Fields)
    fields.Add(field.Name, field.DataType, field.Size, field.Required);

  TMOVARIIndexDefs& indexes = component->IndexDefs();
  indexes.Clear();
  for (const TSchemaIndex& index : table.Indexes)
    indexes.Add(index.Name, index.Fields, index.Options, std::string(index.DescFields()));

  const TTableSettings& s = kCompanyTableSettings;
  component->CreateTable(
      static_cast<LocaleID>(s.LocaleID), static_cast<uint16_t>(s.UserMajorVersion),
      static_cast<uint16_t>(s.UserMinorVersion), s.Encrypted, s.Password, s.Description,
      static_cast<uint32_t>(s.IndexPageSize), static_cast<uint32_t>(s.BlobBlockSize),
      s.LastAutoIncValue, s.TextIndexFields, nullptr, s.TextIndexSpaceChars,
      s.TextIndexIncludeChars);
}

void CreateAllTables(const std::string& session_name, const std::string& database_name) {
  HourglassCursor wait;
  for (const TTableDef& table : CompanyTables())
    CreateCompanyTable(table, session_name, database_name);

  // A new company is synced once whole, not table by table: one pass over
  // the folder instead of a sync after every create.
  TMOVARISession* session = GetEngineComponent()->FindSession(session_name);
  TMOVARIDatabase* database = session != nullptr ? session->FindDatabase(database_name) : nullptr;
  if (session == nullptr || database == nullptr || session->SessionType() != stLocal) return;
  std::vector<std::string> names;
  for (const TTableDef& table : CompanyTables()) names.emplace_back(table.Name);
  SyncTableFiles(database->Directory(), names);
  SyncMadeFolders(database->Directory());
}

}  // namespace kt7
