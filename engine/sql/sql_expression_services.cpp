// SQL expression services: statement tables found by pointer among the
// running statement's lists, then served through their cursors.
#include "engine/sql/sql_expression_services.h"

#include <typeinfo>

#include "engine/expr/expression_evaluator.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_subquery.h"
#include "engine/storage/data_cursor.h"

namespace kt7 {

namespace {

thread_local TDataQuery* t_running = nullptr;

// The statement table that `source` is, searched in the query, its
// sub-queries and set members; nullptr when it is none of them.
TSourceTable* FindTable(const TDataQuery& query, const void* source) {
  for (const auto& table : query.FSourceTables)
    if (table.get() == source) return table.get();
  for (const auto& table : query.FAutoIncTables)
    if (table.get() == source) return table.get();
  for (const auto& sub : query.FSubQueries)
    if (TSourceTable* found = FindTable(*sub, source)) return found;
  for (const auto& member : query.FSetQueries)
    if (TSourceTable* found = FindTable(*member, source)) return found;
  return nullptr;
}

// The table's cursor when source is a table of the running statement.
TDataCursor* StatementCursor(const void* source) {
  if (t_running == nullptr || source == nullptr) return nullptr;
  const TDataQuery* root = t_running;
  while (root->FParentQuery != nullptr) root = root->FParentQuery;
  if (root->FStatement != nullptr && root->FStatement->DataQuery) {
    root = root->FStatement->DataQuery.get();
  }
  TSourceTable* table = FindTable(*root, source);
  if (table == nullptr) return nullptr;
  if (table->FCursor == nullptr)
    t_running->RaiseError("Table " + table->FTableName + " is not open");
  return table->FCursor;
}

}  // namespace

bool TSqlExpressionServices::TextSearch(void* source, const TExpToken& column,
                                        std::string_view column_text,
                                        std::string_view search_words) {
  if (TDataCursor* cursor = StatementCursor(source)) {
    return TCursorExpressionServices::TextSearch(cursor, column, column_text, search_words);
  }
  return TCursorExpressionServices::TextSearch(source, column, column_text, search_words);
}

int32_t TSqlExpressionServices::TextOccurs(void* source, const TExpToken& column,
                                           std::string_view column_text,
                                           std::string_view search_words) {
  if (TDataCursor* cursor = StatementCursor(source)) {
    return TCursorExpressionServices::TextOccurs(cursor, column, column_text, search_words);
  }
  return TCursorExpressionServices::TextOccurs(source, column, column_text, search_words);
}

int32_t TSqlExpressionServices::GetLastAutoInc(void* source) {
  if (TDataCursor* cursor = StatementCursor(source)) {
    return static_cast<int32_t>(cursor->GetLastAutoInc());
  }
  return TCursorExpressionServices::GetLastAutoInc(source);
}

bool TSqlExpressionServices::ExecuteSubQuery(TDataQuery& query, TExpToken& node) {
  return ExecuteSubQueryOnSourceRows(query, node);
}

void TSqlExpressionServices::Install() {
  static TSqlExpressionServices services;
  // The lower layers' defaults give way; services someone installed on
  // purpose (a program's or a test's own) stay.
  const std::type_info& installed = typeid(ExpressionServices());
  if (installed == typeid(TExpressionServices) || installed == typeid(TCursorExpressionServices)) {
    SetExpressionServices(&services);
  }
}

TSqlEvaluationScope::TSqlEvaluationScope(TDataQuery& query) : previous_(t_running) {
  t_running = &query;
}

TSqlEvaluationScope::~TSqlEvaluationScope() {
  t_running = previous_;
}

}  // namespace kt7
