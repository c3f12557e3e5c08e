// The company's table components and lookup fields (see company_tables.h).
#include "app/common/company_tables.h"

#include "app/common/company_names.h"
#include "engine/components/movari_table.h"
#include "platform/data/fields.h"

namespace kt7 {

// Builds table components that are still closed, and lookup fields to add to them. Two of the
// table makers bind to the company session and database constants, while NewCompanyTable takes
// both names from its caller. None of them calls Open, so a caller can finish the setup first and
// then opens the table itself.
TMOVARITable* CompanyTable(TComponent* owner, const char* name, const char* table_file,
                           const char* index, bool read_only) {
  auto* table = new TMOVARITable(owner);
  table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName(table_file);
  if (*index != '\0') table->SetIndexName(index);
  table->SetReadOnly(read_only);
  return table;
}

TMOVARITable* NewCompanyTable(TComponent* owner, const std::string& name,
                              const std::string& session_name, const std::string& database_name) {
  auto* table = new TMOVARITable(owner);
  table->SetSessionName(session_name);
  table->SetDatabaseName(database_name);
  // The argument is the bare table name, so "JV" gives "JV.DAT"; the component itself is left
  // unnamed here.
  table->SetTableName(name + ".DAT");
  return table;
}

TMOVARITable* NewPayablesTable(TComponent* owner, const std::string& name,
                               const std::string& table_name) {
  auto* table = new TMOVARITable(owner);
  if (!name.empty()) table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName(table_name);
  return table;
}

TField* AddLookupField(TDataSet* table, const char* name, TFieldType type, int size,
                       TDataSet* lookup, const char* key, const char* result) {
  TField* field = CreateFieldForType(type, table->Owner());
  field->SetFieldName(name);
  if (size > 0) field->SetSize(size);
  field->SetFieldKind(TFieldKind::fkLookup);
  field->LookupDataSet = lookup;
  // One name serves both sides, so the table and the lookup dataset must each have a field called
  // `key`.
  field->KeyFields = key;
  field->LookupKeyFields = key;
  field->LookupResultField = result;
  field->SetDataSet(table);
  return field;
}

}  // namespace kt7
