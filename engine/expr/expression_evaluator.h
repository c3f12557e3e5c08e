// EvaluateExpression: computes a verified expression tree in place. Every node
// it visits receives its current value in its own value buffer; the caller
// reads the root. Record filters call it once per record, cursors for their
// computed fields, the SQL executor for every expression of a statement.
//
// Column values come from the caller's resolver (an object and a routine);
// sub-queries, full-text search and autoincrement values come from the layers
// above through TExpressionServices. The evaluator keeps no state of its own:
// a tree is evaluated by one thread at a time because its values live in its
// nodes, and separate trees may be evaluated on separate threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/support/locales.h"

namespace kt7 {

// Sets the column node's value buffer and IsNull for the row being evaluated
// (and may bind its Source on first use). context is the caller's context
// value: a cursor's filter passes the record buffer under test, the SQL
// executor its row state.
using TColumnResolverRoutine = void (*)(void* object, void* context, TExpToken& column);

struct TEvaluationContext {
  void* Context = nullptr;  // handed unchanged to the resolver
  void* ResolverObject = nullptr;
  TColumnResolverRoutine Resolver = nullptr;  // may be empty for trees without columns
  LocaleID Locale = 0;                        // of the owning table, cursor or statement
};

// What the evaluator needs from the statement and cursor layers. The default
// bodies raise engine error 11950 naming the missing service; the layers that
// bind sub-queries and sources install an implementation that overrides them.
class TExpressionServices {
 public:
  virtual ~TExpressionServices() = default;

  // IN with a sub-query: runs `query` (the holder's statement) for the
  // predicate `node`, leaving in its result cursor only the rows that match
  // argument 0 (which the sub-query evaluates itself). True when the result
  // holds at least one record.
  virtual bool ExecuteSubQuery(TDataQuery& query, TExpToken& node);
  // TEXTSEARCH and TEXTOCCURS on the cursor that `source` (a column's Source)
  // stands for; column is the evaluated column node, its text the value.
  virtual bool TextSearch(void* source, const TExpToken& column, std::string_view column_text,
                          std::string_view search_words);
  virtual int32_t TextOccurs(void* source, const TExpToken& column, std::string_view column_text,
                             std::string_view search_words);
  // The last autoincrement value of the table that `source` (the Source of a
  // LASTAUTOINC or IDENT_CURRENT node) stands for.
  virtual int32_t GetLastAutoInc(void* source);
};

// Installs the services (nullptr: none, every service then raises). Set once
// while the engine starts, before any evaluation; the object is not owned.
void SetExpressionServices(TExpressionServices* services);
TExpressionServices& ExpressionServices();
// Installs services only when none are installed yet; true when it did. A
// layer whose trees need a service (a cursor's filters need full-text
// search) calls it before it evaluates, so that services installed by a
// layer above, which include its own, are kept.
bool SetDefaultExpressionServices(TExpressionServices* services);

// Evaluates node and, recursively, the operands it needs. A column node
// without a resolver raises engine error 11949; exceptions of the resolver,
// the sub-query executor and the text search pass through.
void EvaluateExpression(TExpToken& node, void* context, void* resolver_object,
                        TColumnResolverRoutine resolver, LocaleID locale);
void EvaluateExpression(TExpToken& node, const TEvaluationContext& context);

}  // namespace kt7
