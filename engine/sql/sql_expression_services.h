// The evaluator's services for SQL statements: LASTAUTOINC / IDENT_CURRENT
// and full-text search on the tables of the statement being run. In a
// statement's trees a column's (or call's) Source is one of its
// TSourceTables; in a cursor's filter trees it is the cursor itself, which
// the cursor layer's services, from which these derive, serve.
//
// A Source counts as a statement table only when it is one of the tables of
// the statement that runs on this thread (TSqlEvaluationScope); it is never
// dereferenced before that is known.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/cursor_filters.h"

namespace kt7 {

class TDataQuery;

class TSqlExpressionServices : public TCursorExpressionServices {
 public:
  bool TextSearch(void* source, const TExpToken& column, std::string_view column_text,
                  std::string_view search_words) override;
  int32_t TextOccurs(void* source, const TExpToken& column, std::string_view column_text,
                     std::string_view search_words) override;
  int32_t GetLastAutoInc(void* source) override;
  // IN with a sub-query (sql_subquery.h).
  bool ExecuteSubQuery(TDataQuery& query, TExpToken& node) override;

  // Installs the process's SQL services in place of the evaluator's or the
  // cursor layer's defaults (which they include); other services stay.
  static void Install();
};

// While it lives, the statement of `query` is the one running on this
// thread; scopes nest (a sub-query runs inside its statement).
class TSqlEvaluationScope {
 public:
  explicit TSqlEvaluationScope(TDataQuery& query);
  ~TSqlEvaluationScope();
  TSqlEvaluationScope(const TSqlEvaluationScope&) = delete;
  TSqlEvaluationScope& operator=(const TSqlEvaluationScope&) = delete;

 private:
  TDataQuery* previous_;
};

}  // namespace kt7
