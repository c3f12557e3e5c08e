// The table components windows make on the company's tables: bound to the
// company session and database, named like the window's other components.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

class TComponent;
class TMOVARITable;

// A table component owned by `owner`, named `name`, on `table_file`
// ("Job.DAT"), in `index` (empty: the primary index), read-only when asked.
TMOVARITable* CompanyTable(TComponent* owner, const char* name, const char* table_file,
                           const char* index = "", bool read_only = false);

}  // namespace kt7
