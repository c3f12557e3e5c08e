// Sub-query execution for IN predicates: one equality filter on the
// sub-query's result, refreshed for each outer row.
//
// Relies on: constant folding (filter_compiler.h) for the outer value, the
// cursor's filters for the narrowing and their refresh from a constant's
// Origin. Must never: build a second filter for the same execution, or leave
// the holder's statement binding on the copy the cursor verifies.
#include "engine/sql/sql_subquery.h"

#include <string>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/filter_compiler.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

void WritePlan(TDataQuery& sub, const TExpToken& predicate, const TFilter& filter) {
  if (!sub.IsPlanWanted()) return;
  sub.AddPlanLine("Sub-Query Execution");
  sub.AddPlanLine("-------------------");
  sub.AddPlanLine();
  sub.AddPlanLine("The expression:");
  sub.AddPlanLine();
  sub.AddPlanLine(ExpressionToText(&predicate));
  sub.AddPlanLine();
  const std::string level = OptimizationLevelText(filter.OptimizeLevel());
  const int64_t cost = filter.Tree() != nullptr ? filter.Tree()->EstimatedCost : 0;
  sub.AddPlanLine((filter.Reanalysed() ? "has been rewritten and is " : "is ") + level +
                  " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row");
  sub.AddPlanLine();
}

}  // namespace

TExpTokenPtr BuildSubQueryFilter(const TExpToken& predicate, const TEvaluationContext& outer) {
  TExpToken* value = predicate.GetArgument(0);
  TExpToken* holder = predicate.GetArgument(1);
  if (value == nullptr || holder == nullptr) return nullptr;
  auto node = std::make_unique<TExpToken>();
  node->Kind = kExpBinary;
  node->Code = kOpEqual;
  node->Text = predicate.Text;
  node->Line = predicate.Line;
  node->Column = predicate.Column;
  node->Left = CopyExpressionTree(holder);
  // The copy is a plain column of the result the cursor filters.
  node->Left->Query = nullptr;
  node->Left->Source = nullptr;
  node->Right = FoldConstantToken(*holder, *value, outer.Context, outer.ResolverObject,
                                  outer.Resolver, outer.Locale);
  node->Right->Origin = value;
  return node;
}

namespace {

// The condition as the result cursor's filter: its column resolved against
// the cursor and the tree compiled, the folded constant keeping its Origin
// so that each refresh reads the next outer value.
TExpTokenPtr CompileForCursor(TDataCursor& cursor, TExpTokenPtr condition, TExpToken* origin) {
  TExpToken& column = *condition->Left;
  if (column.FieldNo > 0 && column.FieldNo <= cursor.GetFieldCount()) {
    column.Name = std::string(cursor.GetFieldDesc(column.FieldNo).Name.View());
  }
  cursor.VerifyFilterTree(condition.get());
  TExpTokenPtr compiled =
      CompileFilterExpression(condition.get(), &cursor, &TDataCursor::LoadColumnValue,
                              cursor.GetLocaleID(), false, false, true);
  std::vector<TExpToken*> pending{compiled.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == kExpConstant) node->Origin = origin;
    pending.push_back(node->Left.get());
    pending.push_back(node->Right.get());
    for (const TExpTokenPtr& argument : node->Arguments) pending.push_back(argument.get());
  }
  return compiled;
}

}  // namespace

bool ExecuteSubQuery(TDataQuery& sub, TExpToken& predicate, const TEvaluationContext& outer) {
  if (sub.FResultCursor == nullptr) sub.RaiseError("Internal error: the sub-query has no result");
  TDataCursor& cursor = *sub.FResultCursor;
  if (sub.FSubQueryFilter != nullptr) {
    cursor.RefreshFilterValues(sub.FSubQueryFilter, outer.Context, outer.ResolverObject,
                               outer.Resolver);
  } else {
    TExpTokenPtr condition = BuildSubQueryFilter(predicate, outer);
    if (!condition) sub.RaiseError("Internal error: the IN predicate has no sub-query");
    TExpTokenPtr compiled =
        CompileForCursor(cursor, std::move(condition), predicate.GetArgument(0));
    sub.FSubQueryFilter =
        cursor.AddFilter(nullptr, {}, false, false, true, true, nullptr, true, compiled.release());
    WritePlan(sub, predicate, *sub.FSubQueryFilter);
    cursor.ActivateFilter(sub.FSubQueryFilter);
  }
  return cursor.GetRecordCount() > 0;
}

bool ExecuteSubQueryOnSourceRows(TDataQuery& sub, TExpToken& predicate) {
  TDataQuery* outer = sub.FParentQuery != nullptr ? sub.FParentQuery : &sub;
  TEvaluationContext context;
  context.ResolverObject = outer;
  context.Resolver = GetColumnValue;
  context.Locale = static_cast<LocaleID>(outer->FLocaleID);
  return ExecuteSubQuery(sub, predicate, context);
}

}  // namespace kt7
