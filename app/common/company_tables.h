// The table components windows, reports and posting runs make on the
// company's tables, bound to the company session and database
// (company_names.h), and the lookup fields they add to them.
//
// Plain C++ (no Qt). Threads: the thread owning the components.
#pragma once

#include <string>

#include "platform/data/db_types.h"

namespace kt7 {

class TComponent;
class TDataSet;
class TField;
class TMOVARITable;

// A table component owned by `owner`, named `name`, on `table_file`
// ("Job.DAT"), in `index` (empty: the primary index), read-only when asked.
TMOVARITable* CompanyTable(TComponent* owner, const char* name, const char* table_file,
                           const char* index = "", bool read_only = false);

// A table component on "<name>.DAT" of the company, owned by `owner`.
TMOVARITable* NewCompanyTable(TComponent* owner, const std::string& name,
                              const std::string& session_name, const std::string& database_name);

// A closed table component on the company database over `table_name`
// ("APCheq.DAT"), owned by `owner` (may be null), named `name` unless empty.
TMOVARITable* NewPayablesTable(TComponent* owner, const std::string& name,
                               const std::string& table_name);

// A lookup field `name` of `table`: `result` of the `lookup` row whose
// `key` equals the table's own `key`.
TField* AddLookupField(TDataSet* table, const char* name, TFieldType type, int size,
                       TDataSet* lookup, const char* key, const char* result);

}  // namespace kt7
