// Building and checking the join tree of a statement and splitting WHERE.
//
// Relies on: the join-tree operations of the source tables, the binding
// look-ups, the statement's verifier for positioned errors.
// Must never: lose a condition (every part moved out of WHERE lands in a
// join, a table's row condition or the scan expression), or leave a join
// whose joined table is reached twice.
#include "engine/sql/sql_join_tree.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/sql_binding.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/support/locales.h"

namespace kt7 {

namespace {

constexpr ExpTypeSet kBooleanType = MakeTypeSet({kExpTypeBoolean});
constexpr ExpSubTypeSet kNoSubType = MakeSubTypeSet({kExpSubNone});

TExpressionVerifier& Verifier(TDataQuery& query) {
  return *query.GetVerifier();
}

// Declared as not returning, so callers go on without a check after it; this holds because
// RaiseError leaves by an exception.
[[noreturn]] void JoinOptimizationError(TDataQuery& query) {
  query.RaiseError("Internal error: join optimization error");
}

// The table of the column node: its binding, else a look-up in its query.
TSourceTable* TableOfColumn(TDataQuery& query, TExpToken* column) {
  if (column == nullptr) return nullptr;
  // A node that is already bound needs no look-up. Otherwise the names are resolved in the query
  // the node belongs to, which may be another one than the query passed in.
  if (column->Source != nullptr) return static_cast<TSourceTable*>(column->Source);
  TDataQuery& owner = column->Query != nullptr ? *column->Query : query;
  int16_t field = 0;
  return FindSourceTableForColumn(owner, column->TableName, column->Name, field, false);
}

// The first column found stands for the whole side: for a.x + b.y the answer is a, and b is not
// looked at.
TSourceTable* TableOfSide(TDataQuery& query, TExpToken* side) {
  return TableOfColumn(query, FindFirstColumnToken(side));
}

// Returns the number of tables when the table is not in the list, so callers must compare the
// result with the size before using it as an index.
size_t PositionOf(const TDataQuery& query, const TSourceTable& table) {
  for (size_t i = 0; i < query.FSourceTables.size(); ++i)
    if (query.FSourceTables[i].get() == &table) return i;
  return query.FSourceTables.size();
}

}  // namespace

// --- Linking and JOIN clauses -------------------------------------------------------

void LinkFromTables(TDataQuery& query) {
  // Chains neighbours in the FROM list: a, b, c gives plain joins from a to b and from b to c.
  // Pairs already linked are skipped, so a repeated call adds nothing. With fewer than two tables
  // the loop does not run.
  auto& tables = query.FSourceTables;
  for (size_t i = 0; i + 1 < tables.size(); ++i)
    if (!HasJoin(*tables[i], kJoinPlain, *tables[i + 1]))
      AddJoin(*tables[i], kJoinPlain, nullptr, *tables[i + 1]);
}

// Finds the table that the joined table should hang on, judging by its condition, or null if no
// other table is named. It may change the tree: a comparison that starts with the joined table is
// mirrored so that the partner comes first.
TSourceTable* FindJoinPartner(TDataQuery& query, TExpToken* node, const TSourceTable& joined) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case kExpUnary:
      return FindJoinPartner(query, node->Left.get(), joined);
    case kExpBinary:
    case kExpPrefixCompare: {
      if (node->Code == kOpAnd || node->Code == kOpOr) {
        TSourceTable* l = FindJoinPartner(query, node->Left.get(), joined);
        TSourceTable* r = FindJoinPartner(query, node->Right.get(), joined);
        // The partner with the higher level wins, because the joined table can only be read once
        // all tables its condition needs are there. With partners at levels 1 and 3 the join hangs
        // on level 3.
        if (l != nullptr && r != nullptr) return l->FJoinLevel > r->FJoinLevel ? l : r;
        return l != nullptr ? l : r;
      }
      // A comparison with a constant says nothing about how two tables are linked, so it gives no
      // partner and leaves the choice to the other parts of the condition.
      if (!IsComparisonToken(node) || !TokenHasColumnReference(node->Left.get()) ||
          !TokenHasColumnReference(node->Right.get()))
        return nullptr;
      TSourceTable* p = TableOfSide(query, node->Left.get());
      TSourceTable* q = TableOfSide(query, node->Right.get());
      if (p != nullptr && p != &joined) return p;
      if (q != nullptr && q != &joined) {
        // For the joined table b, b.id = a.id turns into a.id = b.id: source on the left, target
        // on the right.
        if (p == &joined) MirrorComparison(node);
        return q;
      }
      return nullptr;
    }
    case kExpPredicate:
    case kExpFunction: {
      // The first argument must name a column, and at least one later argument must too; a call
      // whose only column is in its first argument links no tables.
      if (node->Arguments.empty() || !TokenHasColumnReference(node->GetArgument(0))) return nullptr;
      TSourceTable* q = TableOfSide(query, node->GetArgument(0));
      for (size_t i = 1; i < node->Arguments.size(); ++i) {
        TExpToken* argument = node->GetArgument(i);
        if (!TokenHasColumnReference(argument)) continue;
        if (q != nullptr && q != &joined) return q;
        TSourceTable* t = TableOfSide(query, argument);
        if (t != nullptr && t != &joined) return t;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// True when every column in the condition belongs to a table at or before the given level. As a
// side effect the columns it resolves are bound to their tables. It stops at the first failure, so
// after false some columns may still be unbound.
bool ConditionFitsJoinLevel(TDataQuery& query, TExpToken* node, uint16_t level) {
  if (node == nullptr) return true;
  switch (node->Kind) {
    case kExpUnary:
      return ConditionFitsJoinLevel(query, node->Left.get(), level);
    case kExpBinary:
    case kExpPrefixCompare:
      return ConditionFitsJoinLevel(query, node->Left.get(), level) &&
             ConditionFitsJoinLevel(query, node->Right.get(), level);
    case kExpPredicate:
    case kExpFunction:
      return std::all_of(node->Arguments.begin(), node->Arguments.end(), [&](const auto& a) {
        return ConditionFitsJoinLevel(query, a.get(), level);
      });
    case kExpConstant:
      return true;
    case kExpColumn: {
      TDataQuery* owner = node->Query;
      // Columns of an IN sub-query whose result is not live are accepted without a look-up, since
      // their own query owns them and this query's levels say nothing about them.
      if (owner != nullptr && owner != &query && owner->FSubQueryRole == kRoleInSubQuery &&
          !owner->FLiveResult)
        return true;
      TDataQuery& in = owner != nullptr ? *owner : query;
      int16_t field = 0;
      TSourceTable* table = FindSourceTableForColumn(in, node->TableName, node->Name, field, false);
      if (table == nullptr) return false;
      BindColumnToTable(*node, *table, field);
      // For level 3, columns from levels 1 to 3 pass and one from level 4 fails, because that
      // table has no current row yet when the join is evaluated.
      return table->FJoinLevel <= level;
    }
    default:
      return false;
  }
}

// Hangs each JOIN clause's table on its partner and hands the condition over to the join. The
// clause is left without its condition, so this can run only once for a set of clauses.
void ApplyJoinClauses(TDataQuery& query) {
  for (const auto& clause : query.FJoinExpressions) {
    TSourceTable& joined = *clause->FTable;
    TExpToken* condition = clause->FCondition.get();
    TSourceTable* partner =
        condition != nullptr ? FindJoinPartner(query, condition, joined) : nullptr;
    if (partner == nullptr) {
      const TExpToken* at = condition;
      // Without a condition there is no node to give a position for the error, so the message is
      // raised without one.
      if (at == nullptr)
        query.RaiseError("JOIN clause expression for table " + joined.FCorrelationName +
                         " is invalid");
      Verifier(query).ErrorAtNode(
          *at, "JOIN clause expression for table " + joined.FCorrelationName + " is invalid");
    }
    // With a, b and c at levels 1 to 3, the join of b may use a but not c. The partner must come
    // strictly earlier, while the condition may also use the joined table's own columns.
    if (partner->FJoinLevel >= joined.FJoinLevel ||
        !ConditionFitsJoinLevel(query, condition, joined.FJoinLevel)) {
      Verifier(query).ErrorAtNode(*condition, "Table correlation name " +
                                                  partner->FCorrelationName +
                                                  " in JOIN clause expression is invalid");
    }
    // The condition is moved away here; the raw pointer taken from it above is needed only for the
    // checks before this line.
    AddJoin(*partner, clause->FJoinType, std::move(clause->FCondition), joined);
  }
}

// --- Turning joins round ------------------------------------------------------------------

void MoveSourceTable(TDataQuery& query, TSourceTable& a, TSourceTable& b, bool shift) {
  // With a ahead of b, [a, x, b] becomes [b, a, x] when shifting and [b, x, a] when swapping. Only
  // the list changes; join levels keep their old numbers until RenumberJoinLevels runs.
  auto& tables = query.FSourceTables;
  const size_t i = PositionOf(query, a);
  const size_t j = PositionOf(query, b);
  if (i >= tables.size() || j >= tables.size()) JoinOptimizationError(query);
  if (!shift) {
    std::swap(tables[i], tables[j]);
    return;
  }
  std::unique_ptr<TSourceTable> moved = std::move(tables[j]);
  tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(j));
  tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
}

// Makes table the root of its join path by turning each join above it round. For a to b to c,
// called on c, the recursion first makes b lead to a, then c lead to b, giving c, b, a. Levels are
// stale afterwards, so callers renumber them.
void ReverseJoinPath(TDataQuery& query, uint8_t kind, TSourceTable& table) {
  TSourceTable* source = FindJoinSource(query, kind, table);
  if (source == nullptr && kind == kJoinRight) source = FindJoinSource(query, kJoinInner, table);
  if (source == nullptr) source = FindJoinSource(query, kJoinPlain, table);
  if (source == nullptr) return;
  // The part above source has to be turned first: source must be a root before it can become a
  // target, or it would be reached from two sides.
  ReverseJoinPath(query, kind, *source);
  auto& joins = source->FJoins;
  // Counted after the recursion, which may have added a join to source, and before this one is
  // taken out. More than one means that source keeps other targets, so table is shifted ahead of
  // it instead of trading places with it.
  const size_t before = joins.size();
  auto at = std::find_if(joins.begin(), joins.end(),
                         [&](const auto& join) { return join->FTargetTable == &table; });
  if (at == joins.end()) JoinOptimizationError(query);
  std::unique_ptr<TJoin> join = std::move(*at);
  joins.erase(at);
  join->FSourceTable = &table;
  join->FTargetTable = source;
  MirrorJoinConditions(*join);
  // With source and target exchanged, a right outer join keeps the same rows as a left outer join.
  // The other join types are left as they are.
  if (join->FJoinType == kJoinRight) join->FJoinType = kJoinLeft;
  const size_t position = FindDependentJoin(table, *join);
  table.FJoins.insert(table.FJoins.begin() + static_cast<std::ptrdiff_t>(position),
                      std::move(join));
  MoveSourceTable(query, *source, table, before > 1);
  if (before >= 2) {
    // The other targets of table are placed just ahead of source, so they follow table directly
    // and source comes after them.
    for (const auto& other : table.FJoins)
      if (other->FTargetTable != source)
        MoveSourceTable(query, *source, *other->FTargetTable, true);
  }
}

// Numbers the tables 1, 2, 3 in list order, so the first table has level 1. The order must
// therefore already be the wanted one when this is called.
void RenumberJoinLevels(TDataQuery& query) {
  uint16_t level = 0;
  for (const auto& table : query.FSourceTables) table->FJoinLevel = ++level;
}

void ResolveRightOuterJoins(TDataQuery& query) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& holder : query.FSourceTables) {
      TSourceTable& table = *holder;
      if (!HasJoinOfKindOnPath(query, kJoinRight, table)) continue;
      // A statement other than SELECT works on its first table, which has to stay the root.
      // Turning the path round would put another table in its place, so this is an error.
      if (query.FStatementType != kSqlSelect &&
          FindJoinRoot(query, table) == query.GetFirstSourceTable()) {
        Verifier(query).ErrorAt(
            static_cast<int32_t>(table.FLine), static_cast<int32_t>(table.FColumn),
            table.FTableName + " table cannot be the target of a RIGHT OUTER JOIN");
      }
      ReverseJoinPath(query, kJoinRight, table);
      RenumberJoinLevels(query);
      changed = true;
      // Turning a path round rearranges the list being walked, so the walk is left at once and
      // started again from the front. The outer loop ends after a pass that finds no right join.
      break;
    }
  }
}

// Follows the joins downwards through any number of tables. Plain joins are ignored, because they
// link neighbours in FROM without a condition.
bool IsReachableByJoins(const TSourceTable& from, const TSourceTable& to) {
  for (const auto& join : from.FJoins) {
    if (join->FJoinType == kJoinPlain) continue;
    if (join->FTargetTable == &to || IsReachableByJoins(*join->FTargetTable, to)) return true;
  }
  return false;
}

// --- Taking join conditions out of WHERE ----------------------------------------------------

namespace {

// True means that the whole condition in slot was moved elsewhere and slot is now empty; false
// means that the node stays, though parts below it may have gone. Callers must not use the old
// node after true.
bool ExtractJoinCondition(TDataQuery& query, TExpTokenPtr& slot, TExpToken* parent);

bool ToScan(TDataQuery& query, TExpTokenPtr& slot) {
  AddScanCondition(query, std::move(slot));
  return true;
}

bool ExtractComparison(TDataQuery& query, TExpTokenPtr& slot) {
  TExpToken* node = slot.get();
  std::string tables;
  if (GetExpressionTables(query, node, tables)) return ToScan(query, slot);
  std::string left, right;
  GetExpressionTables(query, node->Left.get(), left);
  GetExpressionTables(query, node->Right.get(), right);
  // Both sides name the same table, so this is a condition on that table's rows and not a join; it
  // stays in WHERE.
  if (CompareNamesNoCase(left, right) == 0) return false;
  TSourceTable* a = FindSourceTableByName(query, left);
  TSourceTable* b = FindSourceTableByName(query, right);
  if (a == nullptr || b == nullptr || left.empty() || right.empty()) {
    Verifier(query).ErrorAtNode(
        *node, "Internal error: cannot validate table correlation names involved in join");
  }
  auto swap_sides = [&] {
    MirrorComparison(node);
    std::swap(a, b);
  };
  // The table with the lower level becomes the source a. If orders has level 2 and customers level
  // 1, orders.cust = customers.id is mirrored so that customers comes first.
  if (b->FJoinLevel < a->FJoinLevel) swap_sides();
  if (!HasJoin(*a, kJoinInner, *b)) {
    // A WHERE condition on an outer join filters the joined rows. Put into the join's own
    // condition it would only decide which rows match, and rows without a match would be kept, so
    // it goes to the scan.
    if (HasJoin(*a, kJoinLeft, *b) || HasJoin(*b, kJoinLeft, *a)) return ToScan(query, slot);
    if (HasJoin(*b, kJoinInner, *a)) {
      swap_sides();
    } else if (IsInnerJoinTarget(query, *b)) {
      // A second join into b would reach it twice. If a already leads to b, or is itself the
      // target of an inner join, neither direction is free and the comparison is checked during
      // the scan instead.
      if (IsReachableByJoins(*a, *b) || IsInnerJoinTarget(query, *a)) return ToScan(query, slot);
      // Outside SELECT the table at level 1 has to stay first, so the path to b is turned round to
      // free b as a target. In the other cases a is hung below b instead.
      if (query.FStatementType != kSqlSelect && a->FJoinLevel == 1) {
        ReverseJoinPath(query, kJoinInner, *b);
        RenumberJoinLevels(query);
      } else {
        swap_sides();
        // After the swap b is the former a. It gets the level after its new source, for example 4
        // under a table of level 3, and SetJoinLevels then carries the change to the tables below
        // it.
        b->FJoinLevel = static_cast<uint16_t>(a->FJoinLevel + 1);
        SetJoinLevels(*b);
      }
    }
  }
  // b.id + 1 mixes a column with a constant: no join comparison.
  if (node->Right->Kind != kExpConstant && TokenHasConstant(node->Right.get()))
    return ToScan(query, slot);
  AddJoin(*a, kJoinInner, std::move(slot), *b);
  query.FHasJoins = true;
  return true;
}

bool ExtractJoinCondition(TDataQuery& query, TExpTokenPtr& slot, TExpToken* parent) {
  TExpToken* node = slot.get();
  if (node == nullptr) return false;
  node->Parent = parent;
  std::string tables;
  if (node->Kind == kExpUnary) {
    if (node->Code != kOpNot) return false;
    if (GetExpressionTables(query, node, tables) || IsJoinComparison(query, node))
      return ToScan(query, slot);
    ExtractJoinCondition(query, node->Left, node);
    return false;
  }
  if (node->Kind == kExpBinary && (node->Code == kOpAnd || node->Code == kOpOr)) {
    // An OR cannot be divided: moving one side into a join would make it compulsory, as if AND had
    // been written. If either side compares tables, the whole OR goes to the scan.
    if (node->Code == kOpOr &&
        (GetExpressionTables(query, node, tables) || IsJoinComparison(query, node->Left.get()) ||
         IsJoinComparison(query, node->Right.get())))
      return ToScan(query, slot);
    // Both sides are visited in any case, since each half of an AND can find its own place.
    // CollapseMovedSides then settles what is left of the node when one or both are gone.
    const bool left = ExtractJoinCondition(query, node->Left, node);
    const bool right = ExtractJoinCondition(query, node->Right, node);
    return CollapseMovedSides(slot, parent, left, right);
  }
  if (IsComparisonToken(node)) {
    const bool left_column = TokenHasColumnReference(node->Left.get());
    const bool right_column = TokenHasColumnReference(node->Right.get());
    if (left_column && right_column) return ExtractComparison(query, slot);
    // Puts the column on the left, so that 5 < t.x is kept with t.x first.
    if (right_column) MirrorComparison(node);
    if (GetExpressionTables(query, node, tables)) return ToScan(query, slot);
    return false;
  }
  if (node->Kind == kExpPredicate || node->Kind == kExpFunction) {
    if (GetExpressionTables(query, node, tables)) return ToScan(query, slot);
  }
  return false;
}

}  // namespace

void ExtractJoinConditions(TDataQuery& query) {
  if (!query.FWhereExpression) return;
  // Either the root itself was moved, or collapsing left nothing in its place. In both cases the
  // WHERE flag has to go with the expression.
  if (ExtractJoinCondition(query, query.FWhereExpression, nullptr) || !query.FWhereExpression) {
    query.FWhereExpression.reset();
    query.FHasWhere = false;
  }
}

// --- Ordering and checks --------------------------------------------------------------------

void SortSourceTables(TDataQuery& query) {
  // Tables can share a level after ExtractComparison has raised one; the stable sort keeps such
  // tables in the order they had.
  std::stable_sort(query.FSourceTables.begin(), query.FSourceTables.end(),
                   [](const auto& a, const auto& b) { return a->FJoinLevel < b->FJoinLevel; });
}

void CheckJoinTargets(TDataQuery& query) {
  const TSourceTable* driving = query.GetFirstSourceTable();
  for (const auto& table : query.FSourceTables) {
    auto& joins = table->FJoins;
    // Walks backwards because joins are erased on the way: the indexes still to be visited stay
    // valid.
    for (size_t k = joins.size(); k-- > 0;) {
      TJoin& join = *joins[k];
      bool drop = false;
      if (IsJoinedByOther(query, join, *join.FTargetTable)) {
        // A plain join carries no condition, so it is dropped quietly when another join already
        // reaches the same table. Two joins of other kinds into one table are an error, reported
        // at the condition, or at the table when there is none.
        if (join.FJoinType != kJoinPlain) {
          const std::string message = "Table correlation name " +
                                      join.FTargetTable->FCorrelationName +
                                      " is the target of multiple join conditions in the WHERE "
                                      "or JOIN clause";
          if (join.FCondition) Verifier(query).ErrorAtNode(*join.FCondition, message);
          Verifier(query).ErrorAt(static_cast<int32_t>(join.FTargetTable->FLine),
                                  static_cast<int32_t>(join.FTargetTable->FColumn), message);
        }
        drop = true;
      } else if (join.FJoinType == kJoinPlain && join.FTargetTable == driving) {
        // The driving table is where reading starts, so a plain join leading back to it is
        // superfluous.
        drop = true;
      }
      if (drop) joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

void SplitJoinConditions(TDataQuery& query) {
  for (const auto& table : query.FSourceTables) SplitJoinConditions(*table);
}

// --- Verification of conditions ----------------------------------------------------------------

void VerifyJoinCondition(TDataQuery& query, TExpToken* condition, bool allow_untyped) {
  // A missing condition is valid and needs no check. Otherwise the columns are bound and the types
  // worked out first, because the check for a Boolean result depends on them.
  if (condition == nullptr) return;
  VerifyWithResolver(query, condition, BindWhereColumnCallback, true, allow_untyped);
  Verifier(query).CheckType(*condition, kBooleanType, kNoSubType, allow_untyped);
}

void VerifyWhereExpression(TDataQuery& query) {
  // Parameters and NULL stay untyped until a run binds them; each run
  // verifies the condition again with the bound types.
  VerifyJoinCondition(query, query.FWhereExpression.get(), true);
}

void VerifyScanExpression(TDataQuery& query, bool allow_untyped) {
  // An absent scan expression passes, so this can be called whether or not any conditions were
  // moved there.
  VerifyJoinCondition(query, query.FScanExpression.get(), allow_untyped);
}

void VerifyJoinConditions(TDataQuery& query, bool allow_untyped) {
  // Joins without a condition, such as the plain ones, pass through unchecked.
  for (const auto& table : query.FSourceTables)
    for (const auto& join : table->FJoins)
      VerifyJoinCondition(query, join->FCondition.get(), allow_untyped);
}

}  // namespace kt7
