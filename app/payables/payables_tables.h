// The table components and lookup fields the payables windows make for
// themselves, on the company's session and database.
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

#include <string>

#include "platform/data/db_types.h"

namespace kt7 {

class TComponent;
class TDataSet;
class TField;
class TMOVARITable;

// A closed table component on the company database over `table_name`
// ("APCheq.DAT"), owned by `owner` (may be null).
TMOVARITable* NewPayablesTable(TComponent* owner, const std::string& name,
                               const std::string& table_name);

// A lookup field `name` of `table`: `result` of the `lookup` row whose
// `key` equals the table's own `key`.
TField* AddLookupField(TDataSet* table, const char* name, TFieldType type, int size,
                       TDataSet* lookup, const char* key, const char* result);

}  // namespace kt7
