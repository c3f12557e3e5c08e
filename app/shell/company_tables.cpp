// The company's table components (see company_tables.h).
#include "app/shell/company_tables.h"

#include "app/shell/company_create.h"
#include "engine/access/components/movari_table.h"

namespace kt7 {

// Creates a component and sets only its binding properties, leaving the table closed, so a caller
// can still adjust it before opening; an empty index name skips the index setter altogether.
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

}  // namespace kt7
