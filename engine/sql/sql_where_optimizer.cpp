// WHERE placement and join ordering at execution time.
//
// Relies on: the join tree questions and join filters of the source tables
// (sql_source_tables.h, sql_join_tree.h), the name look-ups of binding, the
// filter compiler, and the cursor's filters with their levels and costs.
// Must never: leave a filter it added without its cost recorded, or test a
// condition twice (each is either a filter or part of the join phase).
#include "engine/sql/sql_where_optimizer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/filter_compiler.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_binding.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_join_tree.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/storage/cursor_filter_program.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/filter_optimizer.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// A filter reads its columns through its own cursor: the statement's
// binding goes.
void UnbindForCursor(TExpToken* node) {
  if (node == nullptr) return;
  if (node->Kind == kExpColumn) node->Source = nullptr;
  UnbindForCursor(node->Left.get());
  UnbindForCursor(node->Right.get());
  for (const TExpTokenPtr& argument : node->Arguments) UnbindForCursor(argument.get());
}

// The condition with its column-free parts folded, still bound to the
// statement's tables (the join phase evaluates it on the source rows).
TExpTokenPtr FilterForm(TDataQuery& query, const TExpToken& condition) {
  TExpTokenPtr form =
      CompileFilterExpression(&condition, &query, GetColumnValue,
                              static_cast<LocaleID>(query.FLocaleID), false, false, true);
  return form ? std::move(form) : CopyExpressionTree(&condition);
}

std::string TableText(const TSourceTable& table) {
  return table.FTableName + " table (" + table.FCorrelationName + ")";
}

void WriteExpressionHead(TDataQuery& query, const TExpToken& condition) {
  query.AddPlanLine("The expression:");
  query.AddPlanLine();
  query.AddPlanLine(ExpressionToText(&condition));
  query.AddPlanLine();
}

void RecordCost(TDataQuery& query, const TFilter& filter) {
  query.FHasCostLimit = true;
  query.FCostLimit += static_cast<uint64_t>(filter.Tree()->EstimatedCost);
}

void WriteFilterLines(TDataQuery& query, const TExpToken& condition, const TFilter& filter,
                      const TSourceTable& table) {
  if (!query.IsPlanWanted()) return;
  WriteExpressionHead(query, condition);
  std::string line = filter.Reanalysed() ? "has been rewritten and is " : "is ";
  line += OptimizationLevelText(filter.OptimizeLevel());
  line += ", covers " + std::to_string(filter.Tree()->EstimatedCount) +
          " rows or index keys, costs " + std::to_string(filter.Tree()->EstimatedCost) +
          " bytes, and will be applied to the " + TableText(table) + " before any joins";
  query.AddPlanLine(line);
  query.AddPlanLine();
}

void WriteUnoptimizedLines(TDataQuery& query, const TExpToken& condition,
                           const TSourceTable& table) {
  if (!query.IsPlanWanted()) return;
  WriteExpressionHead(query, condition);
  query.AddPlanLine("is " + OptimizationLevelText(0) +
                    " and will be applied to each candidate row in the " + TableText(table) +
                    " as the result set is generated");
  query.AddPlanLine();
}

void WriteOuterJoinLines(TDataQuery& query, const TExpToken& condition, const TSourceTable& table) {
  if (!query.IsPlanWanted()) return;
  WriteExpressionHead(query, condition);
  query.AddPlanLine(
      "will be applied to each candidate row in the result set as the result set is generated "
      "due to the " +
      TableText(table) + " being the target of an OUTER join");
  query.AddPlanLine();
}

// Adds the condition's filter form as an inactive filter on the table.
TFilter* AddConditionFilter(TSourceTable& table, const TExpToken& form) {
  // A table with filters is stepped through its cursor.
  DemoteKeySeek(table);
  TExpTokenPtr tree = CopyExpressionTree(&form);
  UnbindForCursor(tree.get());
  return table.FCursor->AddFilter(nullptr, {}, false, false, true, false, nullptr, true,
                                  tree.release());
}

// A served condition of a canned SELECT that one key range answers: the
// table is stepped through the range's records, with no filter bitmap. The
// plan and the cost limit read as for a filter. `form` is left unbound (as
// a filter holds it) and is taken when the seek starts.
bool PlaceAsKeySeek(TDataQuery& query, const TExpToken& condition, TExpTokenPtr& form,
                    TExpToken& analysed, TSourceTable& table) {
  TDataCursor& cursor = *table.FCursor;
  if (query.FStatementType != kSqlSelect || query.FLiveResult || query.FIndexedAggregate ||
      (query.FHasOrderBy && query.FOrderByIndexed) || table.FSeek.active ||
      cursor.GetFilterCount() > 0 || !cursor.IsPhysicalOrder())
    return false;
  // Estimates only where the joins' cost limit or the plan reads them.
  const bool estimates = query.FHasJoins || query.IsPlanWanted();
  if (estimates) cursor.AnalyzeCondition(&analysed, true);
  UnbindForCursor(form.get());
  if (!StartKeySeek(table, analysed, form)) return false;
  query.FHasCostLimit = true;
  query.FCostLimit += static_cast<uint64_t>(std::max<int64_t>(analysed.EstimatedCost, 0));
  if (query.IsPlanWanted()) {
    WriteExpressionHead(query, condition);
    query.AddPlanLine("is " + OptimizationLevelText(analysed.OptimizeLevel) + ", covers " +
                      std::to_string(analysed.EstimatedCount) + " rows or index keys, costs " +
                      std::to_string(analysed.EstimatedCost) +
                      " bytes, and will be applied to the " + TableText(table) +
                      " before any joins");
    query.AddPlanLine();
  }
  return true;
}

// An UPDATE or DELETE without joins steps its target in file order and tests
// each record on a condition no index serves. Where the record program covers
// the condition, a filter tests every record in one pass over the bytes and
// the statement steps only through the records that pass. In file order a
// changed record stays visible and a deleted one only leaves, so each record
// is still met once; the condition reads only the record's own columns,
// which no other record's change touches (no trigger runs), so testing it
// before the first change gives what testing it at each step gave. False
// (nothing placed) otherwise.
bool PlaceAsRecordFilter(TDataQuery& query, const TExpToken& form, TSourceTable& table) {
  if (query.FStatementType != kSqlUpdate && query.FStatementType != kSqlDelete) return false;
  TDataCursor& cursor = *table.FCursor;
  if (!cursor.IsPhysicalOrder() || table.FSeek.active) return false;
  // A trigger may change records the scan has yet to meet.
  if (!cursor.NoTriggers && cursor.Engine().Hooks.OnTrigger) return false;
  TDataTable* data = cursor.Table();
  if (data == nullptr) return false;
  TExpTokenPtr tree = RecordProgramTree(form);
  TFilterRecordProgram program;
  if (!program.Compile(*tree, data->DataFile().Image().Fields(), data->GetRecordSize()))
    return false;
  TFilter* filter =
      cursor.AddFilter(nullptr, {}, false, false, true, false, nullptr, true, tree.release());
  cursor.ActivateFilter(filter);
  return true;
}

void PlaceAsFilter(TDataQuery& query, const TExpToken& condition, const TExpToken& form,
                   TSourceTable& table) {
  TFilter* filter = AddConditionFilter(table, form);
  RecordCost(query, *filter);
  WriteFilterLines(query, condition, *filter, table);
  table.FCursor->ActivateFilter(filter);
}

// ---- A placement kept between executions ----------------------------------------------

// Values whose folded constant and key range do not depend on their text:
// a text constant may turn a comparison into a prefix one, so text is left
// to the full placement every time.
bool KeptValueType(uint8_t type) {
  switch (type) {
    case kExpTypeDate:
    case kExpTypeBoolean:
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeFloat:
    case kExpTypeBcd:
    case kExpTypeTime:
    case kExpTypeTimestamp:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      return true;
    default:
      return false;
  }
}

bool IsParameter(const TDataQuery& query, const TExpToken* node) {
  if (node == nullptr || node->Kind != kExpConstant || query.FStatement == nullptr) return false;
  const std::vector<TExpToken*>& params = query.FStatement->Params;
  return std::find(params.begin(), params.end(), node) != params.end();
}

// Whether the statement's WHERE placement may be kept at all: a canned
// one-table SELECT on its own, without a plan to write.
bool PlacementMayBeKept(const TDataQuery& query) {
  return query.FStatementType == kSqlSelect && !query.FLiveResult && !query.FIndexedAggregate &&
         !query.FHasJoins && query.FSourceTables.size() == 1 && query.FSubQueries.empty() &&
         query.FSetQueries.empty() && query.FSubQueryRole == kRoleStatement &&
         query.FSetOperation == kSetNone && !query.IsPlanWanted() &&
         !(query.FHasOrderBy && query.FOrderByIndexed);
}

// The cursor's field count, record size and index descriptors as bytes: an
// index added or dropped, or a table changed, shows as a difference. With
// `kept` given, compares with it instead of writing `out` (no copy made).
bool DescribeStructure(const TDataCursor& cursor, std::vector<uint8_t>* out,
                       const std::vector<uint8_t>* kept) {
  size_t at = 0;
  auto part = [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (out != nullptr) {
      out->insert(out->end(), bytes, bytes + size);
      return true;
    }
    if (kept->size() - at < size || std::memcmp(kept->data() + at, bytes, size) != 0) return false;
    at += size;
    return true;
  };
  if (out != nullptr) out->clear();
  const int fields = cursor.GetFieldCount();
  const int record = cursor.GetRecordSize();
  const int indexes = cursor.GetIndexCount();
  if (!part(&fields, sizeof(fields)) || !part(&record, sizeof(record)) ||
      !part(&indexes, sizeof(indexes)))
    return false;
  // A descriptor's bytes up to its unused tail: the tail tells nothing of
  // the index, and leaving it out spares a third of each comparison.
  constexpr size_t kDescribed = offsetof(TIndexDescriptor, Unused);
  for (int slot = 0; slot <= indexes; ++slot) {
    const TIndexDescriptor& d = cursor.GetIndexDesc(slot);
    if (!part(&d, kDescribed)) return false;
  }
  return out != nullptr || at == kept->size();
}

bool IsKeptColumn(const TExpToken* original, const TExpToken* form) {
  return original != nullptr && form != nullptr && original->Kind == kExpColumn &&
         form->Kind == kExpColumn && KeptValueType(form->DataType);
}

// One operand a comparison was compiled with: a constant that stays as it
// is, or a parameter folded for `target`.
bool CollectOperand(const TDataQuery& query, const TExpToken* original, TExpToken* form,
                    const TExpToken* target, std::vector<TPlacedWhere::TSlot>& slots) {
  if (original == nullptr || form == nullptr || original->Kind != kExpConstant ||
      form->Kind != kExpConstant || !KeptValueType(form->DataType) || form->IsNull != 0)
    return false;
  if (!IsParameter(query, original)) return KeptValueType(original->DataType);
  if (!KeptValueType(original->DataType) || original->IsNull != 0) return false;
  TPlacedWhere::TSlot slot;
  slot.param = original;
  slot.target = target;
  slot.form = form;
  slot.param_type = original->DataType;
  slot.param_subtype = original->SubType;
  slot.param_size = original->DataSize;
  slot.param_scale = original->Scale;
  slots.push_back(slot);
  return true;
}

// Pairs the WHERE tree with its compiled form where the form is the same
// shape: comparisons of a column with a constant or parameter, BETWEEN, and
// AND of those. Anything else is placed afresh on every execution.
bool CollectSlots(const TDataQuery& query, const TExpToken& original, TExpToken& form,
                  std::vector<TPlacedWhere::TSlot>& slots) {
  if (original.Kind != form.Kind || original.Code != form.Code) return false;
  if (original.Kind == kExpBinary && original.Code == kOpAnd) {
    return original.Left && original.Right && form.Left && form.Right &&
           CollectSlots(query, *original.Left, *form.Left, slots) &&
           CollectSlots(query, *original.Right, *form.Right, slots);
  }
  if (original.Kind == kExpBinary && original.Code >= kOpEqual && original.Code <= kOpLessEqual) {
    return IsKeptColumn(original.Left.get(), form.Left.get()) &&
           CollectOperand(query, original.Right.get(), form.Right.get(), form.Left.get(), slots);
  }
  if (original.Kind == kExpPredicate && original.Code == kOpBetween) {
    if (original.Arguments.size() != 3 || form.Arguments.size() != 3) return false;
    if (!IsKeptColumn(original.Arguments[0].get(), form.Arguments[0].get())) return false;
    for (size_t i = 1; i < 3; ++i) {
      if (!CollectOperand(query, original.Arguments[i].get(), form.Arguments[i].get(),
                          form.Arguments[0].get(), slots))
        return false;
    }
    return true;
  }
  return false;
}

// The node of `analysed` that stands where `wanted` stands in `form`, when
// the two trees have the same shape on the way.
TExpToken* MatchingNode(const TExpToken& form, TExpToken& analysed, const TExpToken* wanted) {
  if (form.Kind != analysed.Kind || form.Code != analysed.Code) return nullptr;
  if (&form == wanted) return &analysed;
  const TExpToken* form_children[2] = {form.Left.get(), form.Right.get()};
  TExpToken* analysed_children[2] = {analysed.Left.get(), analysed.Right.get()};
  for (int i = 0; i < 2; ++i) {
    if ((form_children[i] == nullptr) != (analysed_children[i] == nullptr)) return nullptr;
    if (form_children[i] == nullptr) continue;
    if (TExpToken* found = MatchingNode(*form_children[i], *analysed_children[i], wanted))
      return found;
  }
  if (form.Arguments.size() != analysed.Arguments.size()) return nullptr;
  for (size_t i = 0; i < form.Arguments.size(); ++i) {
    const TExpToken* a = form.Arguments[i].get();
    TExpToken* b = analysed.Arguments[i].get();
    if ((a == nullptr) != (b == nullptr)) return nullptr;
    if (a == nullptr) continue;
    if (TExpToken* found = MatchingNode(*a, *b, wanted)) return found;
  }
  return nullptr;
}

// Keeps the placement just made by a key seek for the next execution, when
// the statement and its condition allow it.
void KeepPlacement(TDataQuery& query, const TExpToken& condition, TSourceTable& table,
                   TExpTokenPtr analysed, uint8_t level) {
  query.FPlacedWhere.reset();
  if (!PlacementMayBeKept(query) || &condition != query.FWhereExpression.get() ||
      !table.FSeek.active || !table.FSeek.form || !analysed)
    return;
  auto kept = std::make_unique<TPlacedWhere>();
  if (!CollectSlots(query, condition, *table.FSeek.form, kept->slots)) return;
  for (TPlacedWhere::TSlot& slot : kept->slots) {
    slot.analysed = MatchingNode(*table.FSeek.form, *analysed, slot.form);
    if (slot.analysed == nullptr || slot.analysed->Kind != kExpConstant) return;
  }
  kept->condition = &condition;
  kept->table = &table;
  kept->cursor = table.FCursor;
  kept->locale = query.FLocaleID;
  DescribeStructure(*table.FCursor, &kept->structure, nullptr);
  kept->form = std::move(table.FSeek.form);
  kept->analysed = std::move(analysed);
  kept->level = level;
  table.FSeek.kept_form = kept->form.get();
  query.FPlacedWhere = std::move(kept);
}

// AssignValue for a kept constant, whose buffer already has the value's
// capacity: only the bytes a value of a kept type can occupy are copied,
// not the whole buffer.
void PutKeptValue(TExpToken& to, const TExpToken& from) {
  if (to.Value.size() != from.Value.size() || from.DataSize < 0) return to.AssignValue(from);
  // A type's fixed width too: a BCD value fills 34 bytes whatever size it
  // names.
  const size_t bytes = std::min(
      from.Value.size(),
      std::max({static_cast<size_t>(from.DataSize),
                static_cast<size_t>(std::max(ExpFixedTypeSize(from.DataType), 0)), size_t{16}}));
  if (bytes > 0) std::memcpy(to.Value.data(), from.Value.data(), bytes);
  to.IsNull = from.IsNull;
  to.DataType = from.DataType;
  to.SubType = from.SubType;
  to.DataSize = from.DataSize;
  to.Scale = from.Scale;
}

// Places the WHERE condition from the kept placement with this execution's
// parameter values. False (the kept placement gone unless it still holds)
// when the condition must be placed afresh.
bool PlaceFromKept(TDataQuery& query) {
  TPlacedWhere* kept = query.FPlacedWhere.get();
  if (kept == nullptr) return false;
  bool holds = PlacementMayBeKept(query) && kept->condition == query.FWhereExpression.get() &&
               kept->table == query.FSourceTables.front().get() &&
               kept->cursor == kept->table->FCursor && kept->locale == query.FLocaleID;
  TSourceTable& table = *query.FSourceTables.front();
  if (holds) {
    const TDataCursor& cursor = *table.FCursor;
    holds = cursor.IsPhysicalOrder() && cursor.GetFilterCount() == 0 && !table.FSeek.active;
  }
  if (holds) holds = DescribeStructure(*table.FCursor, nullptr, &kept->structure);
  for (size_t i = 0; holds && i < kept->slots.size(); ++i) {
    const TPlacedWhere::TSlot& slot = kept->slots[i];
    const TExpToken& param = *slot.param;
    holds = param.IsNull == 0 && param.DataType == slot.param_type &&
            param.SubType == slot.param_subtype && param.DataSize == slot.param_size &&
            param.Scale == slot.param_scale;
  }
  if (!holds) {
    query.FPlacedWhere.reset();
    return false;
  }
  const auto locale = static_cast<LocaleID>(query.FLocaleID);
  for (TPlacedWhere::TSlot& slot : kept->slots) {
    const TExpToken& param = *slot.param;
    if (param.DataType == slot.target->DataType) {
      // Folding a value of the column's own type keeps it as it is.
      PutKeptValue(*slot.form, param);
      PutKeptValue(*slot.analysed, param);
      continue;
    }
    // A value of another type stands in converted only when the column's
    // type holds it exactly; otherwise it keeps its type, and the kept
    // analysis (made for the type it had) no longer fits.
    TExpTokenPtr folded =
        FoldConstantToken(*slot.target, param, nullptr, &query, GetColumnValue, locale);
    if (folded->IsNull != 0 || folded->DataType != slot.form->DataType ||
        folded->SubType != slot.form->SubType || folded->DataSize != slot.form->DataSize ||
        folded->Scale != slot.form->Scale) {
      query.FPlacedWhere.reset();
      return false;
    }
    PutKeptValue(*slot.form, *folded);
    PutKeptValue(*slot.analysed, *folded);
  }
  // No analysis again: without estimates it reads only the constants' types,
  // sizes and scales (unchanged, as checked above; never text or NULL here),
  // the cursor's indexes (the same structure) and the locale, so it would
  // give the level and marks the kept copy already holds.
  // A range too wide for stepping is placed as a filter this time; the kept
  // placement stays for the next values.
  if (!StartKeptKeySeek(table, *kept->analysed, *kept->form)) return false;
  query.FHasCostLimit = true;
  query.FCostLimit += static_cast<uint64_t>(std::max<int64_t>(kept->analysed->EstimatedCost, 0));
  return true;
}

// Places one condition that refers to one table at most.
void OptimizeConditions(TDataQuery& query, int pass, TExpToken& condition, TSourceTable& table) {
  TExpTokenPtr form = FilterForm(query, condition);
  if (query.FLiveResult || query.FIndexedAggregate) {
    if (query.FLiveResult || pass == 1) PlaceAsFilter(query, condition, *form, table);
    return;
  }
  TExpTokenPtr analysed = CopyExpressionTree(form.get());
  UnbindForCursor(analysed.get());
  const uint8_t level = table.FCursor->AnalyzeCondition(analysed.get(), false);
  const bool outer_target = query.FHasJoins && HasJoinOfKindOnPath(query, kJoinLeft, table);
  if (level > 0) {
    if (pass != 1) return;
    if (outer_target) {
      WriteOuterJoinLines(query, condition, table);
      AddJoinPhaseCondition(query, std::move(form));
    } else if (PlaceAsKeySeek(query, condition, form, *analysed, table)) {
      KeepPlacement(query, condition, table, std::move(analysed), level);
    } else {
      PlaceAsFilter(query, condition, *form, table);
    }
    return;
  }
  analysed.reset();
  if (pass != 0) return;
  if (!query.FHasJoins) {
    WriteUnoptimizedLines(query, condition, table);
    if (PlaceAsRecordFilter(query, *form, table)) return;
    AddJoinPhaseCondition(query, std::move(form));
    return;
  }
  if (outer_target) {
    WriteOuterJoinLines(query, condition, table);
    AddJoinPhaseCondition(query, std::move(form));
    return;
  }
  TFilter* filter = AddConditionFilter(table, *form);
  if (query.FHasCostLimit &&
      filter->Tree()->EstimatedCost > static_cast<int64_t>(query.FCostLimit)) {
    table.FCursor->DropFilter(filter);
    WriteUnoptimizedLines(query, condition, table);
    AddJoinPhaseCondition(query, FilterForm(query, condition));
    return;
  }
  RecordCost(query, *filter);
  WriteFilterLines(query, condition, *filter, table);
  table.FCursor->ActivateFilter(filter);
}

// A condition is placed as a filter, a key seek or a join-phase test, and
// never dropped: whatever cannot go to one table is tested on every
// candidate row.
void PlaceSubtree(TDataQuery& query, int pass, TExpToken& node) {
  std::string tables;
  const bool mixed = GetExpressionTables(query, &node, tables);
  if (mixed) {
    if (node.Kind == kExpPredicate) query.RaiseError("Internal error: table filter error");
    // Only AND splits into conditions that hold each on their own; placing
    // the operands of OR, NOT or a function apart would change the answer.
    if (node.Kind == kExpBinary && node.Code == kOpAnd && node.Left && node.Right) {
      PlaceSubtree(query, pass, *node.Left);
      PlaceSubtree(query, pass, *node.Right);
      return;
    }
    if (pass != 0) return;
    if (query.IsPlanWanted()) {
      WriteExpressionHead(query, node);
      query.AddPlanLine("is " + OptimizationLevelText(0) +
                        " and will be applied to each candidate row as the result set is "
                        "generated");
      query.AddPlanLine();
    }
    AddJoinPhaseCondition(query, FilterForm(query, node));
    return;
  }
  TSourceTable* table = FindSourceTableByName(query, tables);
  if (table == nullptr) {
    query.RaiseError("Internal error: table correlation name " + tables +
                     " referenced in WHERE clause is not defined in the FROM clause");
  }
  OptimizeConditions(query, pass, node, *table);
}

// Every kind of root is placed: a CASE, a function, a column, a constant
// (NULL included) or a parameter as the whole condition selects as it
// evaluates.
void PlaceConditions(TDataQuery& query, int pass, TExpToken* node) {
  if (node == nullptr) return;
  PlaceSubtree(query, pass, *node);
}

std::string_view JoinTypeText(uint8_t kind) {
  switch (kind) {
    case kJoinPlain:
      return "CARTESIAN JOIN";
    case kJoinInner:
      return "INNER JOIN";
    default:
      return "LEFT OUTER JOIN";
  }
}

// The inner-joined table with the fewest records that may drive the joins,
// or nullptr.
TSourceTable* ChooseDriver(TDataQuery& query) {
  if (query.FNoJoinOptimize) return nullptr;
  const bool select = query.FStatementType == kSqlSelect;
  TSourceTable* driving = query.GetFirstSourceTable();
  TSourceTable* best = nullptr;
  int32_t best_count = 0;
  for (const auto& entry : query.FSourceTables) {
    if (entry->FCondition) return nullptr;
  }
  for (const auto& entry : query.FSourceTables) {
    TSourceTable& table = *entry;
    if (!select && &table == driving) continue;
    if (!IsInnerJoinTarget(query, table)) continue;
    TSourceTable* source = FindJoinSource(query, kJoinInner, table);
    if (source == nullptr || HasJoinOfKindOnPath(query, kJoinLeft, *source)) continue;
    if (!select && FindJoinRoot(query, table) == driving) continue;
    if (std::find(query.FJoinOrder.begin(), query.FJoinOrder.end(), &table) !=
        query.FJoinOrder.end()) {
      continue;
    }
    const int32_t count = SourceRowCount(table);
    if (best == nullptr || count < best_count) {
      best = &table;
      best_count = count;
    }
  }
  if (best == nullptr || best == driving) return nullptr;
  if (best_count >= SourceRowCount(*driving)) return nullptr;
  return best;
}

bool DependsOnLevelAtMost(const TDataQuery& query, const TExpToken* node, uint16_t level) {
  if (node == nullptr) return true;
  if (node->Kind == kExpColumn && node->Source != nullptr) {
    const auto* table = static_cast<const TSourceTable*>(node->Source);
    // A column of an outer query (an IN sub-query's) is a given value here.
    if (table->FQuery == &query && table->FJoinLevel > level) return false;
  }
  if (!DependsOnLevelAtMost(query, node->Left.get(), level) ||
      !DependsOnLevelAtMost(query, node->Right.get(), level)) {
    return false;
  }
  for (const TExpTokenPtr& argument : node->Arguments) {
    if (!DependsOnLevelAtMost(query, argument.get(), level)) return false;
  }
  return true;
}

bool JoinConditionsValid(const TDataQuery& query) {
  for (const auto& table : query.FSourceTables) {
    for (const auto& join : table->FJoins) {
      if (!DependsOnLevelAtMost(query, join->FCondition.get(), join->FTargetTable->FJoinLevel)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void ResetFilters(TDataQuery& query) {
  for (const auto& table : query.FSourceTables) {
    for (const auto& join : table->FJoins) {
      DropJoinFilter(*join);
      join->FPlanWritten = false;
    }
  }
  for (const auto& table : query.FSourceTables) {
    ClearKeySeek(*table);
    if (table->FCursor != nullptr && table->FCursor->GetFilterCount() > 0) {
      table->FCursor->DropFilter(nullptr);
    }
    table->FAtEnd = false;
  }
  query.FSubQueryFilter = nullptr;
  query.FHasCostLimit = false;
  query.FCostLimit = 0;
  query.FHasJoinPhaseExpression = false;
  query.FJoinPhaseExpression.reset();
}

void WriteWherePlanHeader(TDataQuery& query) {
  if (!query.IsPlanWanted()) return;
  WritePlanTitle(query, "WHERE Clause Execution");
  const TExpToken* where = query.FWhereExpression.get();
  if (TokenHasTextSearch(where)) {
    query.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for "
        "any I/O costs");
    query.AddPlanLine();
  }
  if (TokenContainsNot(where)) {
    query.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized "
        "due to the need for an additional record scan to remove deleted records");
    query.AddPlanLine();
  }
}

void PlaceWhereConditions(TDataQuery& query, int pass) {
  if (pass == 1) {
    query.FWherePlacedFromKept = PlaceFromKept(query);
    if (query.FWherePlacedFromKept) return;
  } else if (query.FWherePlacedFromKept) {
    return;
  }
  if (pass == 0) {
    // Only the driving table is stepped through a key range; the join order
    // is settled now, and a joined table is positioned by its join filter.
    const TSourceTable* driving = query.GetFirstSourceTable();
    for (const auto& table : query.FSourceTables)
      if (table.get() != driving) DemoteKeySeek(*table);
  }
  PlaceConditions(query, pass, query.FWhereExpression.get());
  if (pass == 0 && query.FHasJoins) DriveThroughPartners(query);
}

void AddJoinPhaseCondition(TDataQuery& query, TExpTokenPtr condition) {
  AndCombineTokens(query.FJoinPhaseExpression, std::move(condition));
  query.FHasJoinPhaseExpression = true;
}

uint8_t GetJoinOptimizationLevel(TDataQuery& query) {
  uint8_t level = 2;
  // The join's filter tells its level; one made only to ask is dropped
  // again, without plan lines.
  TQueryStatement* statement = query.FStatement;
  const bool want_plan = statement != nullptr && statement->WantPlan;
  if (statement != nullptr) statement->WantPlan = false;
  try {
    for (const auto& table : query.FSourceTables) {
      for (const auto& join : table->FJoins) {
        if (!join->FCondition) continue;
        const bool had_filter = join->FFilter != nullptr;
        if (!had_filter) ApplyJoinFilter(*join);
        join->FConditionLevel = join->FFilter != nullptr ? join->FFilter->OptimizeLevel() : 0;
        if (!had_filter) DropJoinFilter(*join);
        level = CombineAndOptimization(level, join->FConditionLevel);
      }
    }
  } catch (...) {
    if (statement != nullptr) statement->WantPlan = want_plan;
    throw;
  }
  if (statement != nullptr) statement->WantPlan = want_plan;
  return level;
}

std::string DescribeJoins(const TDataQuery& query) {
  const TSourceTable* driving = query.GetFirstSourceTable();
  if (driving == nullptr) return {};
  std::string text = "The driver table is the " + TableText(*driving);
  for (const auto& table : query.FSourceTables) {
    for (const auto& join : table->FJoins) {
      const TSourceTable& target = *join->FTargetTable;
      text += "\r\n\r\n";
      const TExpToken* condition = join->FCondition.get();
      const TExpToken* row_condition = target.FCondition.get();
      if (condition == nullptr && row_condition == nullptr) {
        if (join->FJoinType != kJoinPlain) continue;
        text += "The " + TableText(*table) + " is joined to the " + TableText(target) + " with a " +
                std::string(JoinTypeText(join->FJoinType));
        continue;
      }
      text += "The " + TableText(*table) + " is joined to the " + TableText(target) + " with the " +
              std::string(JoinTypeText(join->FJoinType)) + " expression:\r\n\r\n";
      if (condition != nullptr) {
        text += ExpressionToText(condition);
        if (row_condition != nullptr) text += " AND " + ExpressionToText(row_condition);
      } else {
        text += ExpressionToText(row_condition);
      }
    }
  }
  return text;
}

void OptimizeJoinOrder(TDataQuery& query) {
  uint8_t level = GetJoinOptimizationLevel(query);
  const bool plan = query.IsPlanWanted();
  if (plan) {
    WritePlanTitle(query, "Join Ordering");
    query.AddPlanLine(DescribeJoins(query));
    query.AddPlanLine();
    if (!query.FNoJoinOptimize) {
      query.AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      query.AddPlanLine(
          "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer "
          "to leave the joins in their declared order");
      query.AddPlanLine();
    }
  }
  query.FJoinOrder.clear();
  bool attempted = false;
  bool kept = false;
  const size_t rounds = query.FSourceTables.size();
  for (size_t round = 0; round < rounds && !kept; ++round) {
    TSourceTable* winner = ChooseDriver(query);
    if (winner == nullptr) continue;
    attempted = true;
    TSourceTable* previous = query.GetFirstSourceTable();
    ReverseJoinPath(query, kJoinInner, *winner);
    RenumberJoinLevels(query);
    query.FJoinOrder.push_back(query.GetFirstSourceTable());
    const uint8_t new_level = GetJoinOptimizationLevel(query);
    if ((level != 2 || new_level == 2) && (level != 1 || new_level != 0) &&
        JoinConditionsValid(query)) {
      kept = true;
      level = new_level;
    } else {
      ReverseJoinPath(query, kJoinInner, *previous);
      RenumberJoinLevels(query);
    }
  }
  if (!plan) return;
  if (kept) {
    WritePlanTitle(query, "Optimized Join Ordering");
    query.AddPlanLine(DescribeJoins(query));
    query.AddPlanLine();
  } else if (attempted || !query.FNoJoinOptimize) {
    query.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    query.AddPlanLine();
  } else {
    query.AddPlanLine(
        "The joins have not been attempted to be optimized due to the inclusion of the "
        "NOJOINOPTIMIZE clause");
    query.AddPlanLine();
  }
}

}  // namespace kt7
