// Source tables, the join tree and nested-loop stepping of a statement.
//
// Relies on: the session for databases and rights, the cursor layer for
// reading records and for join filters, the filter compiler for the filter
// form of a join condition, the evaluator for row conditions.
// Must never: reach the data-access components, or leave a join's filter
// on a cursor after the join is gone (TJoin drops it).
#include "engine/sql/sql_source_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_compiler.h"
#include "engine/sql/sql_binding.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/key_search.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

bool IsAndOr(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpBinary &&
         (node->Code == kOpAnd || node->Code == kOpOr);
}

bool IsNot(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpUnary && node->Code == kOpNot;
}

TSourceTable* BoundTable(const TExpToken& node) {
  return static_cast<TSourceTable*>(node.Source);
}

// Whether the tree has a column bound to the table, or (other) to any other.
bool HasColumnOf(const TExpToken* node, const TSourceTable* table, bool other) {
  if (node == nullptr) return false;
  if (node->Kind == kExpColumn && node->Source != nullptr)
    return other ? BoundTable(*node) != table : BoundTable(*node) == table;
  if (HasColumnOf(node->Left.get(), table, other) || HasColumnOf(node->Right.get(), table, other))
    return true;
  for (const TExpTokenPtr& argument : node->Arguments)
    if (HasColumnOf(argument.get(), table, other)) return true;
  return false;
}

TDataQuery& QueryOf(const TSourceTable& table) {
  return *table.FQuery;
}

TSourceTable* DrivingTable(TDataQuery& query) {
  return query.GetFirstSourceTable();
}

}  // namespace

// --- Opening ------------------------------------------------------------------

void OpenSourceTable(TSourceTable& table, TDataQuery& query, bool writable) {
  TDataSession* session = query.GetSession();
  if (table.FDirectory == nullptr) {
    if (session->IsServerSession()) {
      TDataDirectory* known = session->OnDatabaseDirectory
                                  ? session->OnDatabaseDirectory(*session, table.FDatabaseName)
                                  : nullptr;
      const std::string path = known != nullptr ? known->Path() : std::string();
      table.FDirectory = session->OpenDirectory(table.FDatabaseName, path, true, true, false);
      uint32_t rights = 0;
      if (session->OnDatabaseRights)
        session->OnDatabaseRights(*session, table.FDatabaseName, rights);
      if (session->OnCheckDatabaseRight)
        session->OnCheckDatabaseRight(*session, table.FDirectory, 0);
    } else if (IsMemoryDatabaseName(table.FDatabaseName)) {
      table.FDirectory = session->OpenDirectory("Memory", {}, true, false, false);
    } else {
      table.FDirectory =
          session->OpenDirectory(table.FDatabaseName, table.FDatabaseName, false, false, false);
    }
  }
  TDataCursor* cursor = TDataCursor::Create(table.FDirectory);
  table.FCursor = cursor;
  cursor->SetTableName(table.FTableName);
  cursor->ReadOnly = !writable;
  cursor->Exclusive = table.FExclusive;
  cursor->IsSqlSource = true;
  cursor->OpenInPhysicalOrder = true;
  cursor->Open();
  table.FRecordSize = 0;
  table.FRecordBuffer.clear();
}

void OpenSourceTables(TDataQuery& query) {
  uint16_t level = 0;
  for (const auto& table : query.FSourceTables) {
    table->FJoinLevel = ++level;
    if (table->FCursor == nullptr) OpenSourceTable(*table, query, query.FRequestLive);
  }
  TSourceTable* first = query.GetFirstSourceTable();
  if (!query.FLocaleGiven && first != nullptr)
    query.FLocaleID = static_cast<int32_t>(first->FCursor->GetLocaleID());
}

void OpenAutoIncTables(TDataQuery& query) {
  for (const auto& table : query.FAutoIncTables)
    if (table->FCursor == nullptr) OpenSourceTable(*table, query, false);
}

void AllocateRecordBuffers(TDataQuery& query) {
  for (const auto& table : query.FSourceTables) {
    const int size = table->FCursor->GetRecordSize();
    table->FRecordBuffer.assign(static_cast<size_t>(size), 0);
    table->FRecordSize = static_cast<uint16_t>(size);
  }
}

void RefreshAutoIncTables(TDataQuery& query) {
  for (const auto& table : query.FAutoIncTables) {
    if (table->FCursor == nullptr)
      query.RaiseError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->FCursor->Refresh();
  }
}

void WriteTablesInvolved(TDataQuery& query) {
  const bool plan = query.IsPlanWanted();
  if (plan) {
    query.AddPlanLine("Tables Involved");
    query.AddPlanLine("---------------");
    query.AddPlanLine();
  }
  for (const auto& table : query.FSourceTables) {
    table->FCursor->Refresh();
    if (!plan) continue;
    query.AddPlanLine(table->FTableName + " (" + table->FCorrelationName +
                      (table->FCursor->Exclusive ? ") table opened exclusive, has "
                                                 : ") table opened shared, has ") +
                      std::to_string(table->FCursor->GetTableRecordCount()) + " rows");
  }
  if (plan) query.AddPlanLine();
}

// --- Join tree ------------------------------------------------------------------

void AddJoinCondition(TJoin& join, TExpTokenPtr condition) {
  if (condition) AndCombineTokens(join.FCondition, std::move(condition));
}

void AddTableCondition(TSourceTable& table, TExpTokenPtr condition) {
  if (condition) AndCombineTokens(table.FCondition, std::move(condition));
}

void AddWhereCondition(TDataQuery& query, TExpTokenPtr condition) {
  if (!condition) return;
  AndCombineTokens(query.FWhereExpression, std::move(condition));
  query.FHasWhere = true;
}

void AddScanCondition(TDataQuery& query, TExpTokenPtr condition) {
  if (!condition) return;
  AndCombineTokens(query.FScanExpression, std::move(condition));
  query.FHasScanExpression = true;
}

void AddJoin(TSourceTable& table, uint8_t kind, TExpTokenPtr condition, TSourceTable& target) {
  for (const auto& join : table.FJoins) {
    if (join->FTargetTable != &target) continue;
    if (join->FJoinType == kind || join->FJoinType == kJoinPlain) {
      join->FJoinType = kind;
      AddJoinCondition(*join, std::move(condition));
      return;
    }
  }
  auto join = std::make_unique<TJoin>();
  join->FSourceTable = &table;
  join->FJoinType = kind;
  join->FTargetTable = &target;
  join->FCondition = std::move(condition);
  table.FJoins.push_back(std::move(join));
}

bool HasJoin(const TSourceTable& table, uint8_t kind, const TSourceTable& target) {
  return std::any_of(table.FJoins.begin(), table.FJoins.end(), [&](const auto& join) {
    return join->FJoinType == kind && join->FTargetTable == &target;
  });
}

void SetJoinLevels(TSourceTable& table) {
  for (const auto& join : table.FJoins) {
    if (join->FJoinType == kJoinPlain) continue;
    join->FTargetTable->FJoinLevel = static_cast<uint16_t>(table.FJoinLevel + 1);
    SetJoinLevels(*join->FTargetTable);
  }
}

TSourceTable* FindJoinSource(const TDataQuery& query, uint8_t kind, const TSourceTable& table) {
  for (const auto& source : query.FSourceTables)
    if (HasJoin(*source, kind, table)) return source.get();
  return nullptr;
}

bool IsInnerJoinTarget(const TDataQuery& query, const TSourceTable& table) {
  return FindJoinSource(query, kJoinInner, table) != nullptr;
}

bool HasJoinOfKindOnPath(const TDataQuery& query, uint8_t kind, const TSourceTable& table) {
  const TSourceTable* at = &table;
  // A join tree has no cycles; the bound keeps a damaged one from looping.
  for (size_t steps = 0; at != nullptr && steps <= query.FSourceTables.size(); ++steps) {
    if (FindJoinSource(query, kind, *at) != nullptr) return true;
    at = FindJoinSource(query, kJoinInner, *at);
  }
  return false;
}

TSourceTable* FindJoinRoot(const TDataQuery& query, TSourceTable& table) {
  TSourceTable* at = &table;
  for (size_t steps = 0; steps <= query.FSourceTables.size(); ++steps) {
    TSourceTable* up = FindJoinSource(query, kJoinInner, *at);
    if (up == nullptr) up = FindJoinSource(query, kJoinLeft, *at);
    if (up == nullptr) up = FindJoinSource(query, kJoinRight, *at);
    if (up == nullptr) break;
    at = up;
  }
  return at;
}

bool IsJoinedByOther(const TDataQuery& query, const TJoin& join, const TSourceTable& table) {
  for (const auto& source : query.FSourceTables)
    for (const auto& other : source->FJoins)
      if (other.get() != &join && other->FJoinType != kJoinPlain && other->FTargetTable == &table)
        return true;
  return false;
}

namespace {

bool ConditionDependsOn(const TExpToken* node, const TSourceTable& table) {
  if (node == nullptr) return false;
  if (IsAndOr(node))
    return ConditionDependsOn(node->Left.get(), table) ||
           ConditionDependsOn(node->Right.get(), table);
  if (!IsComparisonToken(node)) return false;
  for (TExpToken* side : {node->Left.get(), node->Right.get()}) {
    const TExpToken* column = FindFirstColumnToken(side);
    if (column != nullptr && column->Source == &table) return true;
  }
  return false;
}

}  // namespace

bool JoinDependsOnTable(const TJoin& join, const TSourceTable& table) {
  if (ConditionDependsOn(join.FCondition.get(), table)) return true;
  return std::any_of(join.FTargetTable->FJoins.begin(), join.FTargetTable->FJoins.end(),
                     [&](const auto& below) { return JoinDependsOnTable(*below, table); });
}

size_t FindDependentJoin(const TSourceTable& table, const TJoin& join) {
  size_t found = 0;
  for (size_t i = 0; i < table.FJoins.size(); ++i)
    if (JoinDependsOnTable(join, *table.FJoins[i]->FTargetTable)) found = i + 1;
  return found;
}

namespace {

void MirrorAll(TExpToken* node) {
  if (node == nullptr) return;
  if (IsComparisonToken(node)) {
    MirrorComparison(node);
    return;
  }
  if (node->Kind == kExpUnary || node->Kind == kExpBinary) {
    MirrorAll(node->Left.get());
    MirrorAll(node->Right.get());
  }
}

}  // namespace

void MirrorJoinConditions(TJoin& join) {
  MirrorAll(join.FCondition.get());
}

bool IsComparisonToken(const TExpToken* node) {
  return node != nullptr && (node->Kind == kExpBinary || node->Kind == kExpPrefixCompare) &&
         node->Code >= kOpEqual && node->Code <= kOpLessEqual;
}

bool CollapseMovedSides(TExpTokenPtr& slot, TExpToken* parent, bool left_moved, bool right_moved) {
  if (left_moved && right_moved) {
    slot.reset();
    return true;
  }
  if (left_moved || right_moved) {
    TExpTokenPtr keep = std::move(left_moved ? slot->Right : slot->Left);
    keep->Parent = parent;
    slot = std::move(keep);
  }
  return false;
}

// --- Table sets -------------------------------------------------------------------

bool MergeTableSets(std::string_view a, std::string_view b, std::string& out) {
  if (a.empty() || b.empty()) {
    out = a.empty() ? std::string(b) : std::string(a);
    return false;
  }
  const bool a_single = a.find(';') == std::string_view::npos;
  const bool b_single = b.find(';') == std::string_view::npos;
  if (a_single && b_single) {
    if (CompareNamesNoCase(a, b) == 0) {
      out = std::string(a);
      return false;
    }
    out = std::string(a) + ";" + std::string(b);
    return true;
  }
  auto split = [](std::string_view text) {
    TSourceAliasStringList list;
    size_t start = 0;
    for (;;) {
      const size_t end = text.find(';', start);
      list.Add(std::string(text.substr(start, end - start)));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    list.Sort();
    return list;
  };
  const TSourceAliasStringList la = split(a);
  const TSourceAliasStringList lb = split(b);
  auto all_in = [](const TSourceAliasStringList& from, const TSourceAliasStringList& in) {
    size_t index = 0;
    for (size_t i = 0; i < from.Count(); ++i)
      if (!in.Find(from[i], index)) return false;
    return true;
  };
  if (la.Count() == lb.Count() && all_in(la, lb) && all_in(lb, la)) {
    out = std::string(a);
    return false;
  }
  if (la.Count() > lb.Count() && all_in(lb, la)) {
    out = std::string(a);
    return false;
  }
  if (lb.Count() > la.Count() && all_in(la, lb)) {
    out = std::string(b);
    return false;
  }
  out.clear();
  return true;
}

bool GetExpressionTables(TDataQuery& query, TExpToken* node, std::string& tables) {
  tables.clear();
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpColumn: {
      TDataQuery* owner = node->Query != nullptr ? node->Query : &query;
      if (owner != &query && owner->FSubQueryRole == kRoleInSubQuery && !owner->FLiveResult)
        return false;
      if (node->Source == nullptr) {
        int16_t field = 0;
        TSourceTable* table =
            FindSourceTableForColumn(*owner, node->TableName, node->Name, field, false);
        if (table != nullptr) BindColumnToTable(*node, *table, field);
      }
      if (node->Source != nullptr) tables = BoundTable(*node)->FCorrelationName;
      return false;
    }
    case kExpUnary:
      return GetExpressionTables(query, node->Left.get(), tables);
    case kExpBinary:
    case kExpPrefixCompare: {
      std::string l, r;
      const bool mixed = GetExpressionTables(query, node->Left.get(), l) |
                         GetExpressionTables(query, node->Right.get(), r);
      const bool merge_mixed = MergeTableSets(l, r, tables);
      if (mixed) return true;
      if (IsComparisonToken(node) && TokenHasColumnReference(node->Left.get()) &&
          TokenHasColumnReference(node->Right.get()))
        return false;
      return merge_mixed;
    }
    case kExpPredicate:
    case kExpFunction: {
      if (node->Kind == kExpPredicate &&
          (node->Code == kOpInSubQuery || node->Code == kOpNotInSubQuery))
        return true;
      bool mixed = false;
      for (const TExpTokenPtr& argument : node->Arguments) {
        std::string set, merged;
        if (GetExpressionTables(query, argument.get(), set)) mixed = true;
        // A comparison of two tables' columns is a join comparison only on
        // its own; as an argument (CASE's condition) it mixes.
        if (set.find(';') != std::string::npos) mixed = true;
        if (MergeTableSets(tables, set, merged)) mixed = true;
        tables = std::move(merged);
      }
      return mixed;
    }
    default:
      return false;
  }
}

bool IsJoinComparison(TDataQuery& query, TExpToken* node) {
  if (node == nullptr) return false;
  if (IsAndOr(node))
    return IsJoinComparison(query, node->Left.get()) || IsJoinComparison(query, node->Right.get());
  // A comparison under NOT is still contained: taking it out as a join
  // would leave the NOT without its operand.
  if (node->Kind == kExpUnary && node->Code == kOpNot)
    return IsJoinComparison(query, node->Left.get());
  if (!IsComparisonToken(node) || !TokenHasColumnReference(node->Left.get()) ||
      !TokenHasColumnReference(node->Right.get()))
    return false;
  std::string l, r, merged;
  GetExpressionTables(query, node->Left.get(), l);
  GetExpressionTables(query, node->Right.get(), r);
  return MergeTableSets(l, r, merged);
}

// --- Splitting join conditions -------------------------------------------------------

namespace {

// Answers whether the node in slot left the condition; slot is then empty
// or holds what took the node's place.
bool SplitWalk(TJoin& join, TExpTokenPtr& slot, TExpToken* parent, bool under_or) {
  TDataQuery& query = QueryOf(*join.FSourceTable);
  TExpToken* node = slot.get();
  node->Parent = parent;
  const bool inner = join.FJoinType == kJoinInner;
  std::string tables;
  auto to_target = [&] {
    AddTableCondition(*join.FTargetTable, std::move(slot));
    return true;
  };
  auto to_where = [&] {
    AddWhereCondition(query, std::move(slot));
    return true;
  };
  if (IsNot(node)) {
    if (GetExpressionTables(query, node, tables)) return to_target();
    if (inner && !under_or) return to_where();
    if (node->Left) SplitWalk(join, node->Left, node, under_or);
    return false;
  }
  if (IsAndOr(node)) {
    const bool is_or = node->Code == kOpOr;
    if (is_or && GetExpressionTables(query, node, tables)) return to_target();
    if (inner && !under_or && !IsJoinComparison(query, node)) return to_where();
    const bool below_or = under_or || is_or;
    const bool left = node->Left && SplitWalk(join, node->Left, node, below_or);
    const bool right = node->Right && SplitWalk(join, node->Right, node, below_or);
    return CollapseMovedSides(slot, parent, left, right);
  }
  if (IsComparisonToken(node)) {
    const bool left_column = TokenHasColumnReference(node->Left.get());
    const bool right_column = TokenHasColumnReference(node->Right.get());
    if (left_column && right_column) {
      if (GetExpressionTables(query, node, tables)) return to_target();
      return false;
    }
    if (left_column || right_column) {
      if (right_column) MirrorComparison(node);
      if (GetExpressionTables(query, node, tables)) return to_target();
      if (inner && !under_or) return to_where();
      return false;
    }
  }
  if (node->Kind == kExpPredicate || node->Kind == kExpFunction) {
    if (GetExpressionTables(query, node, tables)) return to_target();
    if (inner && !under_or) return to_where();
  }
  return false;
}

}  // namespace

void SplitJoinCondition(TJoin& join) {
  if (!join.FCondition) return;
  SplitWalk(join, join.FCondition, nullptr, false);
}

void SplitJoinConditions(TSourceTable& table) {
  for (const auto& join : table.FJoins) SplitJoinCondition(*join);
}

// --- Evaluation --------------------------------------------------------------------

void GetColumnValue(void* /*object*/, void* /*context*/, TExpToken& node) {
  TSourceTable* table = BoundTable(node);
  if (node.Kind != kExpColumn || table == nullptr || table->FCursor == nullptr ||
      table->FRecordBuffer.empty()) {
    node.IsNull = 1;
    return;
  }
  TDataCursor::LoadColumnValue(table->FCursor, table->FRecordBuffer.data(), node);
}

void GetJoinColumnValue(void* object, void* context, TExpToken& node) {
  GetColumnValue(object, context, node);
}

void GetResultColumnValue(void* object, void* context, TExpToken& node) {
  TDataQuery& query = *static_cast<TDataQuery*>(object);
  if (query.FResultCursor == nullptr || context == nullptr) {
    node.IsNull = 1;
    return;
  }
  TDataCursor::LoadColumnValue(query.FResultCursor, context, node);
  // Result columns stay unbound: Source only ever names a source table.
  node.Source = nullptr;
}

bool EvaluateOnSourceRows(TDataQuery& query, TExpToken& node) {
  EvaluateExpression(node, nullptr, &query, GetColumnValue, static_cast<LocaleID>(query.FLocaleID));
  return node.IsNull == 0 && node.GetValueAs<int16_t>() != 0;
}

bool EvaluateScanExpression(TDataQuery& query) {
  return !query.FScanExpression || EvaluateOnSourceRows(query, *query.FScanExpression);
}

// --- Join filters ------------------------------------------------------------------------

namespace {

TExpTokenPtr Fold(TDataQuery& query, const TExpToken& target, TExpToken& subtree) {
  TExpTokenPtr constant = FoldConstantToken(target, subtree, nullptr, &query, GetJoinColumnValue,
                                            static_cast<LocaleID>(query.FLocaleID));
  constant->Origin = &subtree;
  return constant;
}

// The target's column nodes read through the target's cursor: the filter
// binds them itself.
void UnbindColumns(TExpToken* node) {
  if (node == nullptr) return;
  if (node->Kind == kExpColumn) node->Source = nullptr;
  UnbindColumns(node->Left.get());
  UnbindColumns(node->Right.get());
  for (const TExpTokenPtr& argument : node->Arguments) UnbindColumns(argument.get());
}

TExpTokenPtr FilterForm(TDataQuery& query, const TSourceTable& target, TExpToken& node) {
  const bool others = HasColumnOf(&node, &target, true);
  if (!others) {
    TExpTokenPtr compiled =
        CompileFilterExpression(&node, &query, GetJoinColumnValue,
                                static_cast<LocaleID>(query.FLocaleID), false, false, true);
    if (!compiled) compiled = CopyExpressionTree(&node);
    UnbindColumns(compiled.get());
    return compiled;
  }
  if (!HasColumnOf(&node, &target, false)) return Fold(query, node, node);
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(node);
  if (IsComparisonToken(&node) && node.Left && node.Right) {
    const bool target_right = HasColumnOf(node.Right.get(), &target, false) &&
                              !HasColumnOf(node.Left.get(), &target, false);
    TExpToken& mine = target_right ? *node.Right : *node.Left;
    TExpToken& theirs = target_right ? *node.Left : *node.Right;
    copy->Left = FilterForm(query, target, mine);
    copy->Right = HasColumnOf(&theirs, &target, false) ? FilterForm(query, target, theirs)
                                                       : Fold(query, mine, theirs);
    if (target_right) MirrorComparisonCode(copy.get());
    if (IsCaseFunctionOfColumn(&mine) && IsCaseFunctionOfColumn(&theirs) &&
        mine.Code == theirs.Code)
      copy->CaseInsensitive = 1;
  } else {
    if (node.Left) copy->Left = FilterForm(query, target, *node.Left);
    if (node.Right) copy->Right = FilterForm(query, target, *node.Right);
    for (const TExpTokenPtr& argument : node.Arguments) {
      if (!argument) {
        copy->Arguments.emplace_back();
      } else if (HasColumnOf(argument.get(), &target, false)) {
        copy->Arguments.push_back(FilterForm(query, target, *argument));
      } else {
        copy->Arguments.push_back(Fold(query, *argument, *argument));
      }
    }
  }
  for (TExpToken* child : {copy->Left.get(), copy->Right.get()})
    if (child != nullptr) child->Parent = copy.get();
  for (const TExpTokenPtr& argument : copy->Arguments)
    if (argument) argument->Parent = copy.get();
  return copy;
}

// A canned SELECT's join whose filter is one key range of the target's
// index: the target is stepped through that range per outer row. Other
// filters on the target (its WHERE conditions) need the cursor's bitmaps.
bool MaySeekJoin(TJoin& join) {
  TDataQuery& query = QueryOf(*join.FSourceTable);
  TSourceTable& target = *join.FTargetTable;
  TDataCursor& cursor = *target.FCursor;
  if (query.FStatementType != kSqlSelect || query.FLiveResult || !cursor.IsPhysicalOrder() ||
      target.FSeek.active || join.FFilter->OptimizeLevel() != kOptimized)
    return false;
  for (int i = 0; i < cursor.GetFilterCount(); ++i) {
    const TFilter* filter = cursor.GetFilter(i);
    if (filter != join.FFilter && filter->IsActive()) return false;
  }
  std::vector<int32_t> probe;
  return cursor.CollectKeyRangeRecords(*join.FFilter->Tree(), SIZE_MAX, probe);
}

// The outer row's values that the filter's constants stand for, as bytes.
void AppendSeekKey(const TExpToken& node, std::string& key) {
  if (node.Kind == kExpConstant && node.Origin != nullptr) {
    key.push_back(static_cast<char>(node.IsNull));
    key.push_back(static_cast<char>(node.DataType));
    key.push_back(static_cast<char>(node.Scale));
    if (node.IsNull == 0) {
      size_t size = std::min(static_cast<size_t>(std::max(node.DataSize, 0)), node.Value.size());
      if (node.DataType == kExpTypeString) size = strnlen(node.ValueText(), node.Value.size());
      const auto length = static_cast<uint32_t>(size);
      key.append(reinterpret_cast<const char*>(&length), sizeof(length));
      key.append(reinterpret_cast<const char*>(node.Value.data()), size);
    }
    return;
  }
  if (node.Left) AppendSeekKey(*node.Left, key);
  if (node.Right) AppendSeekKey(*node.Right, key);
  for (const TExpTokenPtr& argument : node.Arguments)
    if (argument) AppendSeekKey(*argument, key);
}

void RefreshSeekConstants(TDataQuery& query, TExpToken& node, LocaleID locale) {
  if (node.Kind == kExpConstant && node.Origin != nullptr) {
    EvaluateExpression(*node.Origin, nullptr, &query, GetJoinColumnValue, locale);
    node.AssignValue(*node.Origin);
    return;
  }
  if (node.Left) RefreshSeekConstants(query, *node.Left, locale);
  if (node.Right) RefreshSeekConstants(query, *node.Right, locale);
  for (const TExpTokenPtr& argument : node.Arguments)
    if (argument) RefreshSeekConstants(query, *argument, locale);
}

// The record slots of the outer columns the constants stand for; false when
// a constant stands for anything but a stored column of a source table.
bool FindSeekSlots(const TExpToken& node, std::vector<TJoin::TSeekSlot>& slots) {
  if (node.Kind == kExpConstant && node.Origin != nullptr) {
    const TExpToken& origin = *node.Origin;
    const TSourceTable* table = origin.Kind == kExpColumn ? BoundTable(origin) : nullptr;
    if (table == nullptr || table->FCursor == nullptr || origin.FieldNo < 1 ||
        origin.FieldNo > table->FCursor->GetFieldCount() ||
        table->FCursor->GetFieldDesc(origin.FieldNo).Computed != 0) {
      return false;
    }
    const TFieldDescriptor& d = table->FCursor->GetTableFieldDesc(origin.FieldNo);
    if (d.DataType == kFieldBlob) return false;
    slots.push_back({table, d.Offset, d.DataSize});
    return true;
  }
  if (node.Left && !FindSeekSlots(*node.Left, slots)) return false;
  if (node.Right && !FindSeekSlots(*node.Right, slots)) return false;
  for (const TExpTokenPtr& argument : node.Arguments)
    if (argument && !FindSeekSlots(*argument, slots)) return false;
  return true;
}

// The outer row's key from its columns' bytes: equal bytes give equal values,
// so the rows kept for the bytes are the rows of the values. Marked apart
// from a key of values. False when a record is not there to read.
bool AppendSlotKey(const std::vector<TJoin::TSeekSlot>& slots, std::string& key) {
  key.push_back('\xff');
  for (const TJoin::TSeekSlot& slot : slots) {
    const std::vector<uint8_t>& record = slot.table->FRecordBuffer;
    if (record.size() < size_t{slot.offset} + 1 + slot.size) return false;
    const auto* at = reinterpret_cast<const char*>(record.data()) + slot.offset;
    // A NULL reads as NULL whatever bytes lie behind its presence byte.
    key.append(at, at[0] == 0 ? 1 : 1 + size_t{slot.size});
  }
  return true;
}

// Whether n bytes are the same; the short runs a column slot holds are
// compared by two overlapping fixed loads each side.
bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 4 && n <= 8) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  if (n >= 2 && n < 4) {
    uint16_t x, y, u, v;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, b, 2);
    std::memcpy(&u, a + n - 2, 2);
    std::memcpy(&v, b + n - 2, 2);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  if (n < 2) return n == 0 || a[0] == b[0];
  return std::memcmp(a, b, n) == 0;
}

// Whether AppendSlotKey would build exactly `key` from the current records,
// compared where the bytes lie without building anything.
bool SlotKeyEquals(const std::vector<TJoin::TSeekSlot>& slots, const std::string& key) {
  if (key.empty() || key[0] != '\xff') return false;
  size_t used = 1;
  for (const TJoin::TSeekSlot& slot : slots) {
    const std::vector<uint8_t>& record = slot.table->FRecordBuffer;
    if (record.size() < size_t{slot.offset} + 1 + slot.size) return false;
    const auto* at = reinterpret_cast<const char*>(record.data()) + slot.offset;
    const size_t length = at[0] == 0 ? 1 : 1 + size_t{slot.size};
    if (key.size() - used < length || !SameBytes(key.data() + used, at, length)) return false;
    used += length;
  }
  return used == key.size();
}

}  // namespace

struct TJoinDirectSeek {
  const TSourceTable* outer = nullptr;  // null: not usable in this execution
  uint32_t outer_offset = 0;            // the outer value's null flag in its record
  uint32_t outer_size = 0;              // 8 bytes at most
  TIndexNavState scratch;               // the target index's layout; its range is the key's
  // The kept rows (entries of the join's map, which never move) by the outer
  // value's bytes read as a number: a kept key is found without building the
  // map's key or hashing it. Open addressing; a slot without rows is free.
  // Emptied whenever the map is.
  struct TKept {
    uint64_t value = 0;
    TJoinSeekRows* rows = nullptr;
  };
  std::vector<TKept> kept;  // a power of two long, or empty
  size_t kept_count = 0;
  // The previous outer row's value and rows (null: none).
  uint64_t last_value = 0;
  TJoinSeekRows* last_rows = nullptr;
};

void TJoinDirectSeekDeleter::operator()(TJoinDirectSeek* seek) const {
  delete seek;
}

namespace {

bool gJoinKeysDirect = true;
bool gDriveThroughPartners = true;

void ForgetKeptValues(TJoinDirectSeek& seek) {
  seek.kept.clear();
  seek.kept_count = 0;
  seek.last_rows = nullptr;
}

size_t KeptSlot(const TJoinDirectSeek& seek, uint64_t value) {
  const size_t mask = seek.kept.size() - 1;
  return static_cast<size_t>((value * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

TJoinSeekRows* FindKeptValue(const TJoinDirectSeek& seek, uint64_t value) {
  if (seek.kept.empty()) return nullptr;
  const size_t mask = seek.kept.size() - 1;
  for (size_t at = KeptSlot(seek, value);; at = (at + 1) & mask) {
    const TJoinDirectSeek::TKept& slot = seek.kept[at];
    if (slot.rows == nullptr) return nullptr;
    if (slot.value == value) return slot.rows;
  }
}

void KeepValue(TJoinDirectSeek& seek, uint64_t value, TJoinSeekRows* rows) {
  // At most half full, so that a search meets a free slot soon.
  if ((seek.kept_count + 1) * 2 > seek.kept.size()) {
    std::vector<TJoinDirectSeek::TKept> old = std::move(seek.kept);
    seek.kept.assign(std::max<size_t>(64, old.size() * 2), {});
    seek.kept_count = 0;
    for (const TJoinDirectSeek::TKept& slot : old)
      if (slot.rows != nullptr) KeepValue(seek, slot.value, slot.rows);
  }
  const size_t mask = seek.kept.size() - 1;
  for (size_t at = KeptSlot(seek, value);; at = (at + 1) & mask) {
    TJoinDirectSeek::TKept& slot = seek.kept[at];
    if (slot.rows == nullptr) {
      slot = {value, rows};
      ++seek.kept_count;
      return;
    }
    if (slot.value == value) {
      slot.rows = rows;
      return;
    }
  }
}

// The outer row's value as a number of its bytes; false when it is NULL or
// the record is not there to read.
bool DirectOuterValue(const TJoinDirectSeek& seek, uint64_t& value) {
  const std::vector<uint8_t>& record = seek.outer->FRecordBuffer;
  if (record.size() < size_t{seek.outer_offset} + 1 + seek.outer_size) return false;
  const uint8_t* at = record.data() + seek.outer_offset;
  if (at[0] == 0) return false;
  // The sizes the direct types have, each copied by a fixed move.
  switch (seek.outer_size) {
    case 2: {
      uint16_t v;
      std::memcpy(&v, at + 1, sizeof v);
      value = v;
      return true;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, at + 1, sizeof v);
      value = v;
      return true;
    }
    case 8:
      std::memcpy(&value, at + 1, sizeof value);
      return true;
    default:
      value = 0;
      std::memcpy(&value, at + 1, seek.outer_size);
      return true;
  }
}

// Types whose stored bytes are the filter constant's bytes when the outer
// column has the target field's type: the key built from either is the same.
bool DirectKeyType(const TFieldDescriptor& d) {
  switch (d.DataType) {
    case kFieldInteger:
    case kFieldSmallInt:
    case kFieldLargeInt:
    case kFieldWord:
    case kFieldDate:
    case kFieldTime:
      return true;
    default:
      return false;
  }
}

// The index a filter's equality on the field is served by: the smallest key
// led by the field (the first such on a tie), as the filter's analysis picks.
int LeadingFieldIndex(TDataCursor& cursor, int field_no) {
  int best = -1;
  int best_size = 0;
  const int count = cursor.GetIndexCount();
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDescriptor& d = cursor.GetIndexDesc(slot);
    if (d.FieldCount == 0 || d.FieldNumbers[0] != field_no || d.TextIndex != 0) continue;
    if (best < 0 || d.KeySize < best_size) {
      best = slot;
      best_size = d.KeySize;
    }
  }
  return best;
}

// Sets up (or drops) the join's direct key look-up for this execution.
void PrepareDirectSeek(TJoin& join, const TExpToken& tree) {
  if (join.FDirectSeek) {
    join.FDirectSeek->outer = nullptr;
    join.FDirectSeek->last_rows = nullptr;
  }
  if (!gJoinKeysDirect || join.FSeekSlots.size() != 1) return;
  if (tree.Kind != kExpBinary || tree.Code != kOpEqual || tree.CaseInsensitive != 0 || !tree.Left ||
      !tree.Right)
    return;
  const TExpToken& column = *tree.Left;
  const TExpToken& constant = *tree.Right;
  if (column.Kind != kExpColumn || column.FieldNo <= 0 || constant.Kind != kExpConstant ||
      constant.Origin == nullptr || constant.Origin->Kind != kExpColumn)
    return;
  TDataCursor& cursor = *join.FTargetTable->FCursor;
  TDataTable* table = cursor.Table();
  if (table == nullptr) return;
  const TFieldDescriptor* field = nullptr;
  for (const TFieldDescriptor& d : table->DataFile().Image().Fields())
    if (d.FieldNumber == column.FieldNo) field = &d;
  if (field == nullptr || field->Computed != 0 || !DirectKeyType(*field)) return;
  const TExpToken& origin = *constant.Origin;
  const TSourceTable* outer = BoundTable(origin);
  const TFieldDescriptor& from = outer->FCursor->GetTableFieldDesc(origin.FieldNo);
  if (from.DataType != field->DataType || from.DataSize != field->DataSize ||
      from.Scale != field->Scale || join.FSeekSlots[0].size > sizeof(uint64_t))
    return;
  const int index = LeadingFieldIndex(cursor, column.FieldNo);
  if (index < 0) return;
  // Made once for the join: the scratch state is large.
  if (!join.FDirectSeek) join.FDirectSeek.reset(new TJoinDirectSeek);
  TJoinDirectSeek& seek = *join.FDirectSeek;
  LoadIndexLayout(seek.scratch.layout, index, table->IndexFile().Image(),
                  table->DataFile().Image().Fields(), cursor.GetLocaleID(),
                  cursor.GetDisplayTableName());
  const TKeyField& lead = seek.scratch.layout.fields[0];
  if (seek.scratch.layout.text_index || lead.desc != field || lead.built_in) return;
  // Values kept for another slot would name other keys.
  if (seek.outer_offset != join.FSeekSlots[0].offset || seek.outer_size != join.FSeekSlots[0].size)
    ForgetKeptValues(seek);
  seek.outer = outer;
  seek.outer_offset = join.FSeekSlots[0].offset;
  seek.outer_size = join.FSeekSlots[0].size;
}

// The target's records of the outer row's value through the direct look-up;
// false when it does not serve this row (a NULL, the lock not held), which
// then takes the filter's way.
bool ListDirectSeek(TJoin& join, std::vector<int32_t>& records) {
  TJoinDirectSeek& seek = *join.FDirectSeek;
  const std::vector<uint8_t>& record = seek.outer->FRecordBuffer;
  if (record.size() < size_t{seek.outer_offset} + 1 + seek.outer_size) return false;
  const uint8_t* at = record.data() + seek.outer_offset;
  if (at[0] == 0) return false;
  TDataCursor& cursor = *join.FTargetTable->FCursor;
  // Held by the statement: the change detection below takes no lock that
  // this step would have to give back.
  if (!cursor.TableReadLockHeld()) return false;
  cursor.CheckForChanges();
  ListLeadingValueRecords(cursor.Tree(), seek.scratch, at + 1, records);
  return true;
}

// The inner rows kept for one statement: enough for a few thousand rows of
// a wide table, after which new keys are read each time again.
constexpr size_t kSeekCacheBytes = size_t{8} << 20;

bool gJoinSeekRepeats = true;

void PositionSeek(TSourceTable& table, TFilterRefreshPosition position) {
  const auto count = static_cast<int64_t>(table.FSeek.list->size());
  table.FSeek.at = position == TFilterRefreshPosition::kEnd ? count : -1;
}

// The rows of a value of the direct look-up: the previous row's, or ones
// kept; null when the value has none kept.
TJoinSeekRows* KeptDirectRows(TJoinDirectSeek& seek, uint64_t value) {
  TJoinSeekRows* kept = gJoinSeekRepeats && seek.last_rows != nullptr && seek.last_value == value
                            ? seek.last_rows
                            : FindKeptValue(seek, value);
  if (kept != nullptr) {
    seek.last_value = value;
    seek.last_rows = kept;
  }
  return kept;
}

// The join's target steps through the rows and stands where `position` says.
bool StandOnSeekRows(TJoin& join, TJoinSeekRows& rows, TFilterRefreshPosition position) {
  TSourceTable& target = *join.FTargetTable;
  TFilter& filter = *join.FFilter;
  if (filter.IsActive()) target.FCursor->DeactivateFilter(&filter);
  target.FSeek.active = true;
  target.FSeek.list = &rows.records;
  target.FSeek.images = &rows.images;
  PositionSeek(target, position);
  return true;
}

// Steps the join's target through the rows of the outer row's key (cached
// by the key for the statement). A value that no key range serves (the
// analysis of the refreshed values says so) falls back to the filter for
// that outer row. True: the target stands where `position` says.
bool SeekJoinRows(TJoin& join, TFilterRefreshPosition position, bool refresh = true) {
  TDataQuery& query = QueryOf(*join.FSourceTable);
  TSourceTable& target = *join.FTargetTable;
  TDataCursor& cursor = *target.FCursor;
  TFilter& filter = *join.FFilter;
  TExpToken& tree = *filter.Tree();
  if (!join.FSeekCacheChecked) {
    // Rows kept from an earlier execution hold while nothing was written.
    join.FSeekCacheChecked = true;
    // Without the read lock (locks off) the header may be behind another
    // process's writes: nothing is kept then.
    const bool locked = cursor.TableReadLockHeld() || cursor.Exclusive;
    const std::array<uint32_t, 4> stamp = cursor.TableChangeStamp();
    if (!locked || stamp != join.FSeekCacheStamp || join.FSeekCacheTarget != &target ||
        join.FSeekCacheCondition != join.FCondition.get()) {
      join.FSeekCache.clear();
      if (join.FDirectSeek) ForgetKeptValues(*join.FDirectSeek);
      join.FSeekCacheBytes = 0;
      join.FSeekCacheStamp = stamp;
      join.FSeekCacheTarget = &target;
      join.FSeekCacheCondition = join.FCondition.get();
    }
    join.FSeekLastRows = nullptr;
    join.FSeekSlots.clear();
    if (!FindSeekSlots(tree, join.FSeekSlots) || join.FSeekSlots.empty()) join.FSeekSlots.clear();
    PrepareDirectSeek(join, tree);
  }
  TJoinDirectSeek* direct_seek =
      join.FDirectSeek && join.FDirectSeek->outer != nullptr ? join.FDirectSeek.get() : nullptr;
  uint64_t value = 0;
  if (direct_seek != nullptr && !DirectOuterValue(*direct_seek, value)) direct_seek = nullptr;
  if (direct_seek != nullptr) {
    if (TJoinSeekRows* kept = KeptDirectRows(*direct_seek, value))
      return StandOnSeekRows(join, *kept, position);
  }
  // The rows below may replace the scratch rows the direct look-up last took.
  if (join.FDirectSeek) join.FDirectSeek->last_rows = nullptr;
  std::string& key = join.FSeekKey;
  const bool may_repeat = join.FSeekLastRows != nullptr && gJoinSeekRepeats;
  // The previous row's key of bytes, compared where the bytes lie.
  bool repeated =
      may_repeat && !join.FSeekSlots.empty() && SlotKeyEquals(join.FSeekSlots, join.FSeekLastKey);
  key.clear();
  // The constants take the outer row's values before a key of values is
  // built, or once a key of bytes is not kept.
  bool refreshed = !refresh;
  if (!repeated && (join.FSeekSlots.empty() || !AppendSlotKey(join.FSeekSlots, key))) {
    if (!refreshed) RefreshSeekConstants(query, tree, cursor.GetLocaleID());
    refreshed = true;
    key.clear();
    AppendSeekKey(tree, key);
    repeated = may_repeat && key == join.FSeekLastKey;
  }
  TJoinSeekRows* rows = nullptr;
  if (repeated) {
    rows = join.FSeekLastRows;
  } else if (auto found = join.FSeekCache.find(key); found != join.FSeekCache.end()) {
    rows = &found->second;
  } else {
    std::vector<int32_t> records;
    const bool direct =
        join.FDirectSeek && join.FDirectSeek->outer != nullptr && ListDirectSeek(join, records);
    if (!direct && !refreshed) RefreshSeekConstants(query, tree, cursor.GetLocaleID());
    if (!direct) cursor.AnalyzeCondition(&tree, false);
    if (!direct && !cursor.CollectKeyRangeRecords(tree, SIZE_MAX, records)) {
      join.FSeekLastRows = nullptr;
      target.FSeek.active = false;
      if (!filter.IsActive()) {
        cursor.ActivateFilter(&filter);  // populated with the values just refreshed
        return false;
      }
      cursor.RefreshFilterValues(&filter, nullptr, &query, GetJoinColumnValue, position);
      return true;
    }
    const size_t bytes = records.size() * (target.FRecordBuffer.size() + sizeof(int32_t)) + 64;
    if (join.FSeekCacheBytes + bytes <= kSeekCacheBytes) {
      join.FSeekCacheBytes += bytes;
      rows = &join.FSeekCache[key];
    } else {
      rows = &join.FSeekScratch;
    }
    rows->records = std::move(records);
    // The images are read here, once per key: the target's record cache
    // would not hold every inner row of a long join.
    const size_t size = target.FRecordBuffer.size();
    // Each kept slot is written whole by its read before anything reads it.
    rows->images.resize(rows->records.size() * size);
    size_t kept = 0;
    for (size_t i = 0; i < rows->records.size(); ++i) {
      if (!cursor.ReadListedRecord(rows->records, i, rows->images.data() + kept * size)) continue;
      rows->records[kept++] = rows->records[i];
    }
    rows->records.resize(kept);
    rows->images.resize(kept * size);
  }
  // Map entries never move and the scratch rows stay until another key
  // not kept replaces them, which also replaces this key.
  if (!repeated) join.FSeekLastKey = key;
  join.FSeekLastRows = rows;
  if (direct_seek != nullptr) {
    direct_seek->last_value = value;
    direct_seek->last_rows = rows;
    if (rows != &join.FSeekScratch) KeepValue(*direct_seek, value, rows);
  }
  return StandOnSeekRows(join, *rows, position);
}

void DescribeTargetCondition(TJoin& join) {
  TDataQuery& query = QueryOf(*join.FSourceTable);
  if (join.FPlanWritten || !join.FTargetTable->FCondition || !query.IsPlanWanted()) return;
  join.FPlanWritten = true;
  query.AddPlanLine("The expression:");
  query.AddPlanLine();
  query.AddPlanLine(ExpressionToText(join.FTargetTable->FCondition.get()));
  query.AddPlanLine();
  query.AddPlanLine("is " + OptimizationLevelText(0));
  query.AddPlanLine();
}

}  // namespace

namespace {

// Adds the join's filter and activates it, or starts its seek.
bool AddJoinFilter(TJoin& join, TFilterRefreshPosition position) {
  TDataQuery& query = QueryOf(*join.FSourceTable);
  TDataCursor& cursor = *join.FTargetTable->FCursor;
  TExpTokenPtr form = FilterForm(query, *join.FTargetTable, *join.FCondition);
  join.FFilter = cursor.AddFilter(nullptr, {}, false, false, query.FJoinOptimizeCosts, true,
                                  nullptr, true, form.release());
  if (query.IsPlanWanted()) {
    const TExpToken* condition = join.FCondition.get();
    if (TokenHasTextSearch(condition)) {
      query.AddPlanLine(
          "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) "
          "for any I/O costs");
      query.AddPlanLine();
    }
    if (TokenContainsNot(condition)) {
      query.AddPlanLine(
          "NOTE: Using a NOT operator will force an optimized condition to be "
          "partially-optimized due to the need for an additional record scan to remove deleted "
          "records");
      query.AddPlanLine();
    }
    query.AddPlanLine("The expression:");
    query.AddPlanLine();
    query.AddPlanLine(ExpressionToText(condition));
    query.AddPlanLine();
    std::string line = join.FFilter->Reanalysed() ? "has been rewritten and is " : "is ";
    line += OptimizationLevelText(join.FFilter->OptimizeLevel());
    if (query.FJoinOptimizeCosts) {
      line += " and is estimated to cost ";
      line += std::to_string(join.FFilter->Tree()->EstimatedCost);
      line += " bytes per candidate row";
    }
    query.AddPlanLine(line);
    query.AddPlanLine();
  }
  join.FConditionLevel = join.FFilter->OptimizeLevel();
  if (MaySeekJoin(join)) {
    join.FSeek = true;
    return SeekJoinRows(join, position, false);
  }
  cursor.ActivateFilter(join.FFilter);
  return false;
}

}  // namespace

bool ApplyJoinFilter(TJoin& join, TFilterRefreshPosition position) {
  if (!join.FCondition) return false;
  if (join.FFilter == nullptr) return AddJoinFilter(join, position);
  if (join.FSeek) {
    // Most outer rows of a direct look-up name a value whose rows are kept.
    TJoinDirectSeek* direct = join.FDirectSeek.get();
    uint64_t value = 0;
    if (join.FSeekCacheChecked && direct != nullptr && direct->outer != nullptr &&
        DirectOuterValue(*direct, value)) {
      if (TJoinSeekRows* kept = KeptDirectRows(*direct, value))
        return StandOnSeekRows(join, *kept, position);
    }
    return SeekJoinRows(join, position);
  }
  TDataQuery& query = QueryOf(*join.FSourceTable);
  join.FTargetTable->FCursor->RefreshFilterValues(join.FFilter, nullptr, &query, GetJoinColumnValue,
                                                  position);
  return true;
}

void SetJoinSeekRepeatsReused(bool on) {
  gJoinSeekRepeats = on;
}

void SetJoinKeysSeekedDirectly(bool on) {
  gJoinKeysDirect = on;
}

namespace {

bool gJoinPhaseOutcomes = true;
// Outcomes computed after which a join-phase condition whose bytes seldom
// repeat stops keeping its outcome.
constexpr int32_t kJoinPhaseTrialRows = 256;

// The record slots of the stored columns the condition reads; false when it
// reads anything else that could change while those bytes stay the same (a
// function, a sub-query, a computed or BLOB column).
bool FindConditionSlots(const TExpToken& node, std::vector<TJoin::TSeekSlot>& slots) {
  switch (node.Kind) {
    case kExpConstant:
      return true;
    case kExpColumn: {
      const TSourceTable* table = BoundTable(node);
      if (table == nullptr || table->FCursor == nullptr || table->FRecordBuffer.empty() ||
          node.FieldNo < 1 || node.FieldNo > table->FCursor->GetFieldCount() ||
          table->FCursor->GetFieldDesc(node.FieldNo).Computed != 0) {
        return false;
      }
      const TFieldDescriptor& d = table->FCursor->GetTableFieldDesc(node.FieldNo);
      if (d.DataType == kFieldBlob) return false;
      slots.push_back({table, d.Offset, d.DataSize});
      return true;
    }
    case kExpUnary:
    case kExpBinary:
    case kExpPrefixCompare:
    case kExpPredicate:
      if (node.Code == kOpInSubQuery || node.Code == kOpNotInSubQuery) return false;
      if (node.Left && !FindConditionSlots(*node.Left, slots)) return false;
      if (node.Right && !FindConditionSlots(*node.Right, slots)) return false;
      for (const TExpTokenPtr& argument : node.Arguments)
        if (argument && !FindConditionSlots(*argument, slots)) return false;
      return true;
    default:
      return false;
  }
}

void ForgetJoinPhaseOutcome(TDataQuery& query) {
  query.FJoinPhaseMemo.expression = nullptr;
  query.FJoinPhaseMemo.known = false;
}

// Makes the memo's record program when every column the expression reads is
// a stored column of one table (the slots say so) and the program covers the
// whole expression. Its constants are read now, once per stepping: the memo
// is forgotten when stepping starts.
void MakeJoinPhaseProgram(const TExpToken& expression, TDataQuery::TJoinPhaseMemo& memo) {
  memo.program_table = nullptr;
  memo.program.Clear();
  if (!memo.usable) return;
  const TSourceTable* table = memo.slots.front().table;
  for (const TJoin::TSeekSlot& slot : memo.slots)
    if (slot.table != table) return;
  // The record buffer holds the table's record: field n lies where the
  // table's n-th descriptor says, as GetColumnValue reads it (the slots hold
  // no computed column).
  TDataTable* data = table->FCursor->Table();
  if (data == nullptr) return;
  const std::span<const TFieldDescriptor> fields = data->DataFile().Image().Fields();
  memo.program_fields.assign(fields.begin(), fields.end());
  const TExpTokenPtr tree = RecordProgramTree(expression);
  if (memo.program.Compile(*tree, memo.program_fields,
                           static_cast<int32_t>(table->FRecordBuffer.size()))) {
    memo.program_table = table;
  }
}

}  // namespace

namespace {

void UnbindForProgram(TExpToken& node) {
  if (node.Kind == kExpColumn) {
    node.Source = nullptr;
    node.Query = nullptr;
  }
  if (node.Left) UnbindForProgram(*node.Left);
  if (node.Right) UnbindForProgram(*node.Right);
  for (const TExpTokenPtr& argument : node.Arguments)
    if (argument) UnbindForProgram(*argument);
}

}  // namespace

TExpTokenPtr RecordProgramTree(const TExpToken& expression) {
  TExpTokenPtr tree = CopyExpressionTree(&expression);
  UnbindForProgram(*tree);
  return tree;
}

void SetJoinPhaseOutcomesReused(bool on) {
  gJoinPhaseOutcomes = on;
}

bool EvaluateJoinPhaseExpression(TDataQuery& query) {
  if (!query.FJoinPhaseExpression) return true;
  TExpToken& expression = *query.FJoinPhaseExpression;
  TDataQuery::TJoinPhaseMemo& memo = query.FJoinPhaseMemo;
  if (memo.expression != &expression) {
    memo.expression = &expression;
    memo.known = false;
    memo.computed = 0;
    memo.repeated = 0;
    memo.slots.clear();
    memo.usable = FindConditionSlots(expression, memo.slots) && !memo.slots.empty();
    MakeJoinPhaseProgram(expression, memo);
  }
  if (memo.program_table != nullptr) {
    return memo.program.Passes(memo.program_table->FRecordBuffer.data());
  }
  if (!gJoinPhaseOutcomes || !memo.usable) return EvaluateOnSourceRows(query, expression);
  if (memo.known && SlotKeyEquals(memo.slots, memo.bytes)) {
    ++memo.repeated;
    return memo.outcome;
  }
  // Fewer than one row in eight repeating its predecessor's bytes by the
  // trial's end: keeping outcomes costs more than it saves for this run.
  if (++memo.computed == kJoinPhaseTrialRows && memo.repeated * 7 < memo.computed) {
    memo.usable = false;
    memo.known = false;
    return EvaluateOnSourceRows(query, expression);
  }
  memo.scratch.clear();
  if (!AppendSlotKey(memo.slots, memo.scratch)) return EvaluateOnSourceRows(query, expression);
  memo.outcome = EvaluateOnSourceRows(query, expression);
  memo.bytes.swap(memo.scratch);
  memo.known = true;
  return memo.outcome;
}

void DropJoinFilter(TJoin& join) {
  if (join.FSeek) {
    join.FSeek = false;
    ClearKeySeek(*join.FTargetTable);
  }
  join.FSeekCacheChecked = false;
  // The values kept for the direct look-up stay with the kept rows they
  // name; the look-up itself is set up again with the next filter.
  if (join.FDirectSeek) {
    join.FDirectSeek->outer = nullptr;
    join.FDirectSeek->last_rows = nullptr;
  }
  join.FSeekScratch = TJoinSeekRows{};
  join.FSeekLastRows = nullptr;
  if (join.FFilter == nullptr) return;
  TFilter* filter = join.FFilter;
  join.FFilter = nullptr;
  join.FTargetTable->FCursor->DropFilter(filter);
}

// --- Stepping ---------------------------------------------------------------------------

namespace {

bool RowAccepted(TSourceTable& table) {
  if (GetRecordStatus(table.FRecordBuffer.data()) != 0) return false;
  return !table.FCondition || EvaluateOnSourceRows(QueryOf(table), *table.FCondition);
}

// Reads the seek's current entry into the table's record buffer.
bool ReadSeekRecord(TSourceTable& table) {
  const TSourceTable::TKeySeek& seek = table.FSeek;
  const auto at = static_cast<size_t>(seek.at);
  if (seek.images != nullptr) {
    const size_t size = table.FRecordBuffer.size();
    std::memcpy(table.FRecordBuffer.data(), seek.images->data() + at * size, size);
    return true;
  }
  return table.FCursor->ReadListedRecord(*seek.list, at, table.FRecordBuffer.data());
}

void NextMatching(TSourceTable& table) {
  table.FAtEnd = false;
  if (table.FSeek.active) {
    TSourceTable::TKeySeek& seek = table.FSeek;
    const auto count = static_cast<int64_t>(seek.list->size());
    for (;;) {
      if (++seek.at >= count) {
        seek.at = count;
        table.FCursor->ClearRecordBuffer(table.FRecordBuffer.data());
        table.FAtEnd = true;
        return;
      }
      if (ReadSeekRecord(table) && RowAccepted(table)) return;
    }
  }
  for (;;) {
    if (table.FCursor->GetNextRecord(table.FRecordBuffer.data()) != kReadOK) {
      table.FAtEnd = true;
      return;
    }
    if (RowAccepted(table)) return;
  }
}

void PriorMatching(TSourceTable& table) {
  table.FAtBeginning = false;
  if (table.FSeek.active) {
    TSourceTable::TKeySeek& seek = table.FSeek;
    for (;;) {
      if (--seek.at < 0) {
        seek.at = -1;
        table.FCursor->ClearRecordBuffer(table.FRecordBuffer.data());
        table.FAtBeginning = true;
        return;
      }
      if (ReadSeekRecord(table) && RowAccepted(table)) return;
    }
  }
  for (;;) {
    if (table.FCursor->GetPriorRecord(table.FRecordBuffer.data()) != kReadOK) {
      table.FAtBeginning = true;
      return;
    }
    if (RowAccepted(table)) return;
  }
}

// The outcome of positioning a joined table on its first (last) row when no
// combination was found.
struct TNoRowOutcome {
  bool matched = false;     // some row met the join's condition but its own joins failed
  bool null_joined = true;  // the joins hanging off the table accept its NULL row
};

bool FirstJoinedRow(TSourceTable& table, bool positioned = false, TNoRowOutcome* outcome = nullptr);
bool LastJoinedRow(TSourceTable& table, bool positioned = false, TNoRowOutcome* outcome = nullptr);

// Positions the join's target on its first (or last) matching row. A left
// outer join succeeds without one, its target reading as NULL, but only when
// no row of the target matched and the inner joins hanging off the target
// accept that NULL row: an inner join after an outer one still drops rows.
bool StepJoin(TJoin& join, bool from_end = false) {
  // A refreshed filter leaves the target at the end it starts from.
  const bool positioned = ApplyJoinFilter(
      join, from_end ? TFilterRefreshPosition::kEnd : TFilterRefreshPosition::kBeginning);
  DescribeTargetCondition(join);
  TNoRowOutcome outcome;
  const bool found = from_end ? LastJoinedRow(*join.FTargetTable, positioned, &outcome)
                              : FirstJoinedRow(*join.FTargetTable, positioned, &outcome);
  if (found) return true;
  return join.FJoinType == kJoinLeft && !outcome.matched && outcome.null_joined;
}

bool StepAllJoins(TSourceTable& table, bool from_end) {
  bool all = true;
  for (const auto& join : table.FJoins)
    if (!StepJoin(*join, from_end)) all = false;
  return all;
}

bool StepJoinsUntilOneFails(TSourceTable& table, bool from_end) {
  for (const auto& join : table.FJoins)
    if (!StepJoin(*join, from_end)) return false;
  return true;
}

bool IsDriving(const TSourceTable& table) {
  return QueryOf(table).GetFirstSourceTable() == &table;
}

// positioned: the cursor already stands as SetToBegin (SetToEnd) leaves it.
bool FirstJoinedRow(TSourceTable& table, bool positioned, TNoRowOutcome* outcome) {
  if (table.FSeek.active) {
    table.FSeek.at = -1;
  } else if (!positioned) {
    table.FCursor->SetToBegin();
  }
  NextMatching(table);
  if (table.FAtEnd) {
    if (!table.FJoins.empty() && !IsDriving(table)) {
      const bool joined = StepAllJoins(table, false);
      if (outcome != nullptr) outcome->null_joined = joined;
    }
    return false;
  }
  if (table.FJoins.empty()) return true;
  if (outcome != nullptr) outcome->matched = true;
  while (!table.FAtEnd) {
    if (StepAllJoins(table, false)) return true;
    NextMatching(table);
  }
  return false;
}

bool LastJoinedRow(TSourceTable& table, bool positioned, TNoRowOutcome* outcome) {
  if (table.FSeek.active) {
    table.FSeek.at = static_cast<int64_t>(table.FSeek.list->size());
  } else if (!positioned) {
    table.FCursor->SetToEnd();
  }
  PriorMatching(table);
  if (table.FAtBeginning) {
    if (!table.FJoins.empty()) {
      const bool joined = StepAllJoins(table, false);
      if (outcome != nullptr) outcome->null_joined = joined;
    }
    return false;
  }
  if (table.FJoins.empty()) return true;
  if (outcome != nullptr) outcome->matched = true;
  while (!table.FAtBeginning) {
    if (StepAllJoins(table, false)) return true;
    PriorMatching(table);
  }
  return false;
}

bool NextJoinedRow(TSourceTable& table);
bool PriorJoinedRow(TSourceTable& table);

// Advances join i as the odometer's digit: its target moves on; when it has
// no further row, join i - 1 advances and join i starts again.
bool AdvanceJoin(TSourceTable& table, size_t i, bool backward) {
  TJoin& join = *table.FJoins[i];
  if (backward ? PriorJoinedRow(*join.FTargetTable) : NextJoinedRow(*join.FTargetTable))
    return true;
  for (;;) {
    if (i == 0 || !AdvanceJoin(table, i - 1, backward)) return false;
    if (StepJoin(join, backward)) return true;
  }
}

bool MoveJoinedRow(TSourceTable& table, bool backward) {
  if (table.FJoins.empty()) {
    if (backward) {
      PriorMatching(table);
      return !table.FAtBeginning;
    }
    NextMatching(table);
    return !table.FAtEnd;
  }
  if (AdvanceJoin(table, table.FJoins.size() - 1, backward)) return true;
  for (;;) {
    if (backward) {
      PriorMatching(table);
      if (table.FAtBeginning) return false;
    } else {
      NextMatching(table);
      if (table.FAtEnd) return false;
    }
    if (StepJoinsUntilOneFails(table, backward)) return true;
  }
}

bool NextJoinedRow(TSourceTable& table) {
  return MoveJoinedRow(table, false);
}
bool PriorJoinedRow(TSourceTable& table) {
  return MoveJoinedRow(table, true);
}

bool NextRowAfterDelete(TSourceTable& table) {
  for (;;) {
    NextMatching(table);
    if (table.FAtEnd) {
      StepAllJoins(table, false);
      return false;
    }
    if (table.FJoins.empty() || StepJoinsUntilOneFails(table, false)) return true;
  }
}

// A scan or join-phase expression without columns decides the whole result
// before any record is read.
bool ConstantConditionsHold(TDataQuery& query) {
  if (query.FHasScanExpression && query.FScanExpression &&
      !TokenHasColumnReference(query.FScanExpression.get()) &&
      !EvaluateOnSourceRows(query, *query.FScanExpression))
    return false;
  if (query.FHasJoinPhaseExpression && query.FJoinPhaseExpression &&
      !TokenHasColumnReference(query.FJoinPhaseExpression.get()) &&
      !EvaluateOnSourceRows(query, *query.FJoinPhaseExpression))
    return false;
  return true;
}

}  // namespace

bool FirstCandidate(TDataQuery& query) {
  ForgetJoinPhaseOutcome(query);
  TSourceTable* driving = DrivingTable(query);
  if (driving == nullptr || !ConstantConditionsHold(query)) return false;
  return FirstJoinedRow(*driving);
}

bool NextCandidate(TDataQuery& query) {
  TSourceTable* driving = DrivingTable(query);
  return driving != nullptr && NextJoinedRow(*driving);
}

bool LastCandidate(TDataQuery& query) {
  ForgetJoinPhaseOutcome(query);
  TSourceTable* driving = DrivingTable(query);
  if (driving == nullptr || !ConstantConditionsHold(query)) return false;
  return LastJoinedRow(*driving);
}

bool PriorCandidate(TDataQuery& query) {
  TSourceTable* driving = DrivingTable(query);
  return driving != nullptr && PriorJoinedRow(*driving);
}

bool NextCandidateAfterDelete(TDataQuery& query) {
  TSourceTable* driving = DrivingTable(query);
  return driving != nullptr && NextRowAfterDelete(*driving);
}

// --- Key range seeks ---------------------------------------------------------------------

namespace {

bool CollectSeekRecords(TSourceTable& table, TExpToken& analysed) {
  TDataCursor& cursor = *table.FCursor;
  TSourceTable::TKeySeek& seek = table.FSeek;
  // A wide range is read faster through a bitmap in file order.
  const size_t most = std::max<size_t>(64, static_cast<size_t>(cursor.GetTableRecordCount()) / 8);
  if (!cursor.CollectKeyRangeRecords(analysed, most, seek.records)) return false;
  seek.active = true;
  seek.list = &seek.records;
  seek.images = nullptr;
  seek.at = -1;
  return true;
}

}  // namespace

bool StartKeySeek(TSourceTable& table, TExpToken& analysed, TExpTokenPtr& form) {
  if (!CollectSeekRecords(table, analysed)) return false;
  table.FSeek.form = std::move(form);
  table.FSeek.kept_form = nullptr;
  return true;
}

bool StartKeptKeySeek(TSourceTable& table, TExpToken& analysed, const TExpToken& form) {
  if (!CollectSeekRecords(table, analysed)) return false;
  table.FSeek.form.reset();
  table.FSeek.kept_form = &form;
  return true;
}

void ClearKeySeek(TSourceTable& table) {
  TSourceTable::TKeySeek& seek = table.FSeek;
  seek.active = false;
  seek.records.clear();
  seek.list = nullptr;
  seek.images = nullptr;
  seek.at = -1;
  seek.form.reset();
  seek.kept_form = nullptr;
}

void DemoteKeySeek(TSourceTable& table) {
  TSourceTable::TKeySeek& seek = table.FSeek;
  if (!seek.active || (!seek.form && seek.kept_form == nullptr)) return;
  // A kept placement keeps its form: the filter takes a copy.
  TExpTokenPtr form = seek.form ? std::move(seek.form) : CopyExpressionTree(seek.kept_form);
  ClearKeySeek(table);
  TFilter* filter = table.FCursor->AddFilter(nullptr, {}, false, false, true, false, nullptr, true,
                                             form.release());
  table.FCursor->ActivateFilter(filter);
}

// --- Driving rows that have a partner ----------------------------------------

namespace {

// Types whose NULL fails every comparison but <> with a value of a type
// from the same set (a NULL text compares as the empty text instead).
bool NullFailsComparison(uint8_t type) {
  switch (type) {
    case kExpTypeBoolean:
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
    case kExpTypeFloat:
    case kExpTypeBcd:
    case kExpTypeDate:
    case kExpTypeTime:
    case kExpTypeTimestamp:
      return true;
    default:
      return false;
  }
}

// Whether the table's NULL row fails the comparison: a stored column of the
// table against a literal value (not NULL, not a parameter, which a run may
// bind to NULL). = is two-valued: NULL = NULL holds, NULL = 5 does not;
// > < >= <= are false with one NULL operand; <> is true.
bool NullRowFails(const TExpToken& node, const TSourceTable& table) {
  if (node.Kind != kExpBinary || !IsComparisonToken(&node) || node.Code == kOpNotEqual)
    return false;
  const TExpToken* column = node.Left.get();
  const TExpToken* value = node.Right.get();
  if (column != nullptr && column->Kind == kExpConstant) std::swap(column, value);
  if (column == nullptr || value == nullptr || column->Kind != kExpColumn ||
      value->Kind != kExpConstant || value->IsNull != 0 || value->Text == "?" ||
      value->Origin != nullptr || !NullFailsComparison(value->DataType) ||
      !NullFailsComparison(column->DataType) || BoundTable(*column) != &table) {
    return false;
  }
  const TDataCursor& cursor = *table.FCursor;
  return column->FieldNo >= 1 && column->FieldNo <= cursor.GetFieldCount() &&
         cursor.GetFieldDesc(column->FieldNo).Computed == 0;
}

// The AND-ed conditions of WHERE that the table's NULL row fails.
void CollectNullRowFailures(const TExpToken* node, const TSourceTable& table,
                            std::vector<const TExpToken*>& found) {
  if (node == nullptr) return;
  if (node->Kind == kExpBinary && node->Code == kOpAnd) {
    CollectNullRowFailures(node->Left.get(), table, found);
    CollectNullRowFailures(node->Right.get(), table, found);
    return;
  }
  if (NullRowFails(*node, table)) found.push_back(node);
}

// The stored field of a column bound to the table, or null.
const TFieldDescriptor* StoredField(const TExpToken* column, const TSourceTable& table) {
  if (column == nullptr || column->Kind != kExpColumn || BoundTable(*column) != &table)
    return nullptr;
  const TDataCursor& cursor = *table.FCursor;
  if (column->FieldNo < 1 || column->FieldNo > cursor.GetFieldCount() ||
      cursor.GetFieldDesc(column->FieldNo).Computed != 0)
    return nullptr;
  return &cursor.GetTableFieldDesc(column->FieldNo);
}

// The driving table's records whose join partner exists and passes the
// conditions, through the driving table's index led by its join column;
// false when the join does not allow it or no fewer records come of it.
bool ListPartneredRecords(TDataQuery& query, TSourceTable& driving, TJoin& join,
                          const std::vector<const TExpToken*>& conditions,
                          std::vector<int32_t>& records) {
  const TExpToken& on = *join.FCondition;
  if (on.Kind != kExpBinary || on.Code != kOpEqual || on.CaseInsensitive != 0) return false;
  TSourceTable& target = *join.FTargetTable;
  const TExpToken* outer_column = on.Left.get();
  const TExpToken* inner_column = on.Right.get();
  if (BoundTable(*outer_column) != &driving) std::swap(outer_column, inner_column);
  const TFieldDescriptor* outer = StoredField(outer_column, driving);
  const TFieldDescriptor* inner = StoredField(inner_column, target);
  if (outer == nullptr || inner == nullptr || !DirectKeyType(*outer) ||
      outer->DataType != inner->DataType || outer->DataSize != inner->DataSize ||
      outer->Scale != inner->Scale || outer->DataSize > static_cast<int>(sizeof(uint64_t)))
    return false;
  TDataCursor& cursor = *driving.FCursor;
  TDataCursor& partner = *target.FCursor;
  TDataTable* table = cursor.Table();
  if (table == nullptr || partner.GetFilterCount() != 0 || !cursor.TableReadLockHeld())
    return false;
  const int index = LeadingFieldIndex(cursor, outer_column->FieldNo);
  if (index < 0) return false;
  TIndexNavState nav;
  LoadIndexLayout(nav.layout, index, table->IndexFile().Image(), table->DataFile().Image().Fields(),
                  cursor.GetLocaleID(), cursor.GetDisplayTableName());
  const TKeyField& lead = nav.layout.fields[0];
  if (nav.layout.text_index || lead.built_in || lead.desc == nullptr ||
      lead.desc->FieldNumber != outer_column->FieldNo)
    return false;

  // The partner's key values of the rows that pass, through a filter of the
  // conditions (served by its indexes where they can).
  const auto count = static_cast<size_t>(cursor.GetTableRecordCount());
  TExpTokenPtr combined;
  for (const TExpToken* condition : conditions)
    AndCombineTokens(combined, CopyExpressionTree(condition));
  TExpTokenPtr form = FilterForm(query, target, *combined);
  TFilter* filter =
      partner.AddFilter(nullptr, {}, false, false, true, false, nullptr, true, form.release());
  std::vector<uint64_t> values;
  bool served = true;
  try {
    partner.ActivateFilter(filter);
    std::vector<uint8_t> record(target.FRecordBuffer.size());
    const auto size = static_cast<size_t>(inner->DataSize);
    partner.SetToBegin();
    while (partner.GetNextRecord(record.data()) == kReadOK) {
      if (GetRecordStatus(record.data()) != 0) continue;
      const uint8_t* at = record.data() + inner->Offset;
      // NULL = NULL holds, and the index lists no NULL key: such a partner
      // leaves the driving table to its scan.
      if (at[0] == 0 || values.size() >= count) {
        served = false;
        break;
      }
      uint64_t value = 0;
      std::memcpy(&value, at + 1, size);
      values.push_back(value);
    }
  } catch (...) {
    partner.DropFilter(filter);
    throw;
  }
  partner.DropFilter(filter);
  if (!served) return false;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  cursor.CheckForChanges();
  std::vector<int32_t> part;
  for (const uint64_t value : values) {
    uint8_t bytes[sizeof(uint64_t)];
    std::memcpy(bytes, &value, sizeof bytes);
    part.clear();
    ListLeadingValueRecords(cursor.Tree(), nav, bytes, part);
    records.insert(records.end(), part.begin(), part.end());
    if (records.size() >= count) return false;
  }
  // In file order, as a scan would meet them: rows tied on ORDER BY keep
  // their order.
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return true;
}

}  // namespace

bool DriveThroughPartners(TDataQuery& query) {
  if (!gDriveThroughPartners || query.FStatementType != kSqlSelect || query.FLiveResult ||
      !query.FWhereExpression)
    return false;
  TSourceTable* driving = query.GetFirstSourceTable();
  if (driving == nullptr || driving->FCursor == nullptr || driving->FSeek.active ||
      driving->FCondition || driving->FCursor->GetFilterCount() != 0)
    return false;
  for (const auto& join : driving->FJoins) {
    if (join->FJoinType != kJoinLeft || !join->FCondition) continue;
    TSourceTable& target = *join->FTargetTable;
    if (target.FCursor == nullptr || target.FCondition) continue;
    std::vector<const TExpToken*> conditions;
    CollectNullRowFailures(query.FWhereExpression.get(), target, conditions);
    if (conditions.empty()) continue;
    std::vector<int32_t> records;
    if (!ListPartneredRecords(query, *driving, *join, conditions, records)) continue;
    TSourceTable::TKeySeek& seek = driving->FSeek;
    seek.records = std::move(records);
    seek.active = true;
    seek.list = &seek.records;
    seek.images = nullptr;
    seek.at = -1;
    if (query.IsPlanWanted()) {
      query.AddPlanLine("The " + driving->FTableName + " table (" + driving->FCorrelationName +
                        ") will be read only where the " + target.FTableName + " table (" +
                        target.FCorrelationName + ") has a row that the WHERE clause can accept, " +
                        std::to_string(seek.records.size()) + " rows");
      query.AddPlanLine();
    }
    return true;
  }
  return false;
}

void SetDrivingThroughPartners(bool on) {
  gDriveThroughPartners = on;
}

int32_t SourceRowCount(const TSourceTable& table) {
  if (table.FSeek.active && table.FSeek.list != nullptr)
    return static_cast<int32_t>(table.FSeek.list->size());
  return table.FCursor->GetRecordCount();
}

}  // namespace kt7
