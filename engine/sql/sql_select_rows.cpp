// SELECT execution and row production.
#include "engine/sql/sql_select_rows.h"

#include "engine/sql/sql_query.h"

namespace kt7 {

bool ExecuteSelect(TDataQuery& query, TDataCursor*& result) {
  result = nullptr;
  query.RaiseError("SELECT statements are not supported yet");
}

}  // namespace kt7
