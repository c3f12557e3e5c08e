// Table components and lookup fields of the payables windows.
#include "app/payables/payables_tables.h"

#include "app/shell/company_create.h"
#include "engine/access/components/movari_table.h"
#include "platform/data/fields.h"

namespace kt7 {

TMOVARITable* NewPayablesTable(TComponent* owner, const std::string& name,
                               const std::string& table_name) {
  auto* table = new TMOVARITable(owner);
  // With an empty `name` the component stays unnamed; the vendor windows' short-lived counter and
  // company tables are made that way.
  if (!name.empty()) table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName(table_name);
  return table;
}

TField* AddLookupField(TDataSet* table, const char* name, TFieldType type, int size,
                       TDataSet* lookup, const char* key, const char* result) {
  // The field gets the table's owner, not the table itself, as its owner.
  TField* field = CreateFieldForType(type, table->Owner());
  field->SetFieldName(name);
  if (size > 0) field->SetSize(size);
  field->SetFieldKind(TFieldKind::fkLookup);
  field->LookupDataSet = lookup;
  field->KeyFields = key;
  field->LookupKeyFields = key;
  field->LookupResultField = result;
  // Joining comes last, so the table receives a field whose kind, key and lookup source are
  // already set.
  field->SetDataSet(table);
  return field;
}

}  // namespace kt7
