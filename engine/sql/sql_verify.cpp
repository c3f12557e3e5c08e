// Statement verification: the fixed order in which a statement's tables are
// opened, its names bound, its join tree built and its result made.
//
// Relies on: the binding (sql_binding), the source tables and join tree
// (sql_source_tables, sql_join_tree), the result table (sql_result_table)
// and the statement's verifier.
// Must never: create anything before the checks that can refuse the
// statement have run (INTO a table it reads is refused first).
#include "engine/sql/sql_verify.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/sql_binding.h"
#include "engine/sql/sql_join_tree.h"
#include "engine/sql/sql_result_table.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/index_keys.h"
#include "engine/support/locales.h"

namespace kt7 {

namespace {

TExpressionVerifier& Verifier(TDataQuery& query) {
  return *query.GetVerifier();
}

// Used for the values of an INSERT, where no source row exists: every column name is left
// unresolved.
bool NoColumnResolver(void* /*object*/, TExpToken& /*node*/) {
  return false;
}

size_t VisibleCount(const TDataQuery& query) {
  size_t n = 0;
  // Column numbers written in ORDER BY and GROUP BY are limited by this count, so hidden items
  // cannot be reached by number.
  for (const auto& item : query.FResultFields)
    if (!item->FHidden) ++n;
  return n;
}

std::string LimitText(const char* what, size_t limit) {
  return std::string("Maximum number of ") + what + " columns (" + std::to_string(limit) +
         ") exceeded";
}

bool HasJoins(const TDataQuery& query) {
  // Several tables count as a join even without a JOIN clause, as in FROM a, b.
  return query.FHasJoins || query.FSourceTables.size() > 1 || !query.FJoinExpressions.empty();
}

// ORDER BY and GROUP BY items share their binding; only the words differ.
template <typename Item>
void BindSortItems(TDataQuery& query, std::vector<std::unique_ptr<Item>>& items, size_t limit,
                   const char* what) {
  // items[limit] is the first item too many: with a limit of 2, the error points at the third.
  if (items.size() > limit)
    Verifier(query).ErrorAtNode(*items[limit]->FColumn, LimitText(what, limit));
  const size_t columns = VisibleCount(query);
  for (const auto& holder : items) {
    Item& item = *holder;
    const std::string blob = std::string("Invalid ") + what + " BLOB column ";
    // Zero marks an item given by name. The name branch below stores the number it finds, so an
    // item bound once takes this branch if it is bound again.
    if (item.FResultNumber != 0) {
      if (item.FResultNumber < 1 || static_cast<size_t>(item.FResultNumber) > columns)
        Verifier(query).ErrorExpectedMessage(*item.FColumn, "column number");
      // The number indexes the full list although its range was checked against the visible count,
      // so this relies on hidden items standing behind the visible ones.
      const TResultField& column =
          *query.FResultFields[static_cast<size_t>(item.FResultNumber - 1)];
      if (column.FSourceType == kExpTypeBlob)
        Verifier(query).ErrorAtNode(*item.FColumn, blob + "number");
      continue;
    }
    int16_t number = 0;
    const TResultField* column =
        FindResultColumn(query, false, item.FColumnName, number, item.FTableQualifier);
    // The verifier's error calls must not return: the column is dereferenced right after this one.
    if (column == nullptr) Verifier(query).ErrorExpectedKind(*item.FColumn, kKindSetColumn);
    item.FResultNumber = number;
    if (column->FSourceType == kExpTypeBlob)
      Verifier(query).ErrorAtNode(*item.FColumn, blob + "name");
  }
}

void VerifyLiveSelect(TDataQuery& query) {
  // For a SELECT that needs no result table. CanBeLive has to have agreed first, and
  // FindOrderByIndex has to have run if there is an ORDER BY.
  query.FLiveResult = true;
  if (query.FWhereExpression) {
    VerifyWhereExpression(query);
    ExtractJoinConditions(query);
  }
  TSourceTable& driving = *query.GetFirstSourceTable();
  TDataCursor& cursor = *driving.FCursor;
  // A source cursor already holds its use of the shared table, so the table
  // stays in use as long as the result cursor without another count.
  if (query.FSubQueryRole == kRoleStatement && query.FSetOperation == kSetNone)
    cursor.IsQueryResult = true;
  OpenAutoIncTables(query);
  MapLiveResultFields(query);
  // The driving table's own cursor becomes the result, so rows are read straight from the source
  // table.
  query.FResultCursor = &cursor;
  // A kRoleInSubQuery query or a member of a set operation ignores the index found for ORDER BY
  // and reads in physical order.
  const bool physical = query.FSubQueryRole == kRoleInSubQuery || query.FSetOperation != kSetNone;
  cursor.SetActiveIndex(physical ? kPhysicalOrder : query.FOrderByIndex);
}

}  // namespace

TTableDefinitionVerifiers& TableDefinitionVerifiers() {
  // A function-local static exists from its first use, so the verifiers can be installed during
  // program start whatever the order in which other globals are built. Until then its pointers are
  // null, which VerifyDefinition tests for.
  static TTableDefinitionVerifiers verifiers;
  return verifiers;
}

void VerifyOrderBy(TDataQuery& query) {
  BindSortItems(query, query.FOrderByFields, kMaxSqlColumns, "ORDER BY");
}

void VerifyGroupBy(TDataQuery& query) {
  BindSortItems(query, query.FGroupByFields, kMaxGroupByColumns, "GROUP BY");
}

void VerifyDistinct(TDataQuery& query) {
  // Hidden items count here as well, unlike in the column numbers of ORDER BY.
  if (query.FResultFields.size() > kMaxSqlColumns) {
    Verifier(query).ErrorAtNode(*query.FResultFields[kMaxSqlColumns]->FExpression,
                                LimitText("DISTINCT", kMaxSqlColumns));
  }
  for (const auto& item : query.FResultFields)
    if (item->FSourceType == kExpTypeBlob)
      Verifier(query).ErrorAtNode(*item->FExpression, "Invalid DISTINCT BLOB column");
}

// Tells whether a single-group SELECT can take its one value without a scan of groups: it needs
// exactly one table, one result item and no subquery.
bool CanUseIndexForAggregate(TDataQuery& query) {
  if (!query.FSubQueries.empty() || query.FSourceTables.size() != 1 ||
      query.FResultFields.size() != 1)
    return false;
  const TResultField& item = *query.FResultFields.front();
  // Counting all rows depends on no field, so no index is looked up and FAggregateIndex is left as
  // it was.
  if (item.FCountAll) return true;
  // An index orders stored field values, so only MIN or MAX of a plain column qualifies; MAX(a)
  // may, MAX(a + 1) may not.
  if (item.FCalculated || (item.FAggregate != kAggMin && item.FAggregate != kAggMax)) return false;
  TDataCursor& cursor = *query.GetFirstSourceTable()->FCursor;
  const int16_t field = item.FFieldNumber;
  // The lookup takes a list of fields, here a span of length one over the local number. A negative
  // result means no index fits.
  const int index =
      FindIndexForFields(cursor.Table()->IndexFile().Image(), std::span<const int16_t>(&field, 1),
                         cursor.FieldDescriptors(), false, false);
  if (index < 0) return false;
  query.FAggregateIndex = static_cast<uint8_t>(index);
  return true;
}

// Works in stages: tables and columns are bound, grouping is settled, and then CanBeLive chooses.
// A live SELECT ends there; any other goes on to link joins, verify its conditions and create a
// result table. Flags set early, such as FHasGroupBy and FSingleGroup, steer the later stages, so
// the order matters.
void VerifySelect(TDataQuery& query) {
  // An identity SELECT skips the binding of tables and columns and goes straight to its result
  // table.
  if (query.FSelectIdentity) {
    OpenResultTable(query);
    CreateResultTable(query);
    return;
  }
  if (query.FDistinct && query.FHasGroupBy) query.FDistinct = false;
  OpenSourceTables(query);
  VerifySelectColumns(query);
  if (!query.FHasGroupBy) {
    // This test has to come before FHasGroupBy is set for a single group below, or HAVING without
    // GROUP BY would no longer be recognised.
    if (query.FHasHaving && query.FHavingExpression) {
      Verifier(query).ErrorAtNode(*query.FHavingExpression,
                                  "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    // SELECT MAX(x) FROM t forms one group over all rows, while SELECT a, MAX(x) FROM t has a
    // plain column and does not. The single group is then marked as grouped, and FSingleGroup
    // keeps VerifyGroupBy from being called for it.
    query.FSingleGroup = query.FHasAggregates && !query.FHasPlainColumns;
    if (query.FSingleGroup) query.FHasGroupBy = true;
    query.FIndexedAggregate = query.FSingleGroup && CanUseIndexForAggregate(query);
  }
  // Has to run before the live branch, because VerifyLiveSelect activates the index chosen here.
  if (query.FHasOrderBy) {
    VerifyOrderBy(query);
    FindOrderByIndex(query);
  }
  if (CanBeLive(query)) {
    VerifyLiveSelect(query);
    return;
  }
  query.FLiveResult = false;
  AllocateRecordBuffers(query);
  LinkFromTables(query);
  ApplyJoinClauses(query);
  ResolveRightOuterJoins(query);
  // With FTop at -1 the index order found earlier is given up; any other value repeats the search
  // now that the joins are linked and right outer joins resolved.
  if (query.FTop == -1) {
    query.FOrderByIndexed = false;
  } else {
    FindOrderByIndex(query);
  }
  if (query.FWhereExpression) {
    VerifyWhereExpression(query);
    ExtractJoinConditions(query);
  }
  if (query.FHavingExpression) {
    // HAVING is verified twice with BindHaving in between. The last argument tells the two passes
    // apart, so the three calls have to keep this order.
    VerifyHavingExpression(query, false);
    BindHaving(query);
    VerifyHavingExpression(query, true);
  }
  SortSourceTables(query);
  // Levels are renumbered after the sort, so that they match the final order of the tables.
  RenumberJoinLevels(query);
  CheckJoinTargets(query);
  if (query.FHasGroupBy && !query.FSingleGroup) {
    VerifyGroupBy(query);
  } else if (query.FDistinct) {
    VerifyDistinct(query);
  }
  if (query.FScanExpression) VerifyScanExpression(query, true);
  if (HasJoins(query)) {
    VerifyJoinConditions(query, true);
    SplitJoinConditions(query);
    // WHERE is gone through a second time after the join conditions have been split. The pointer
    // is tested afresh instead of relying on the earlier test.
    if (query.FWhereExpression) ExtractJoinConditions(query);
  }
  OpenResultTable(query);
  CreateResultTable(query);
  OpenAutoIncTables(query);
}

// --- INSERT, UPDATE, DELETE --------------------------------------------------------

void AddSubQueryValues(TDataQuery& query) {
  if (query.FSubQueries.empty()) return;
  // Turns the columns of an INSERT's SELECT into assigned values, one for each visible column. The
  // subquery must already be verified, because its FLiveResult and result columns are read here.
  TDataQuery& source = *query.FSubQueries.front();
  for (const auto& item : source.FResultFields) {
    // Values and target columns are paired by position, so a hidden column would shift all pairs
    // after it.
    if (item->FHidden) continue;
    auto value = std::make_unique<TUpdateValue>(&query);
    value->FText = item->FText;
    if (source.FLiveResult) {
      // A live subquery has no result table, so its expression is evaluated on the source rows.
      // The tree is copied because the subquery keeps its own.
      value->FValue = CopyExpressionTree(item->FExpression.get());
    } else {
      // Otherwise the expression has already been worked out into the subquery's result, and a
      // column node reads it from there by number.
      auto node = std::make_unique<TExpToken>();
      node->Kind = kExpColumn;
      node->Query = &source;
      node->TableName = item->FTableQualifier;
      node->Text = node->Name = item->FResultName;
      node->FieldNo = item->FResultNumber;
      node->DataType = item->FResultType;
      node->SubType = item->FResultSubType;
      node->SetDataSize(item->FResultSize);
      node->Scale = item->FResultScale;
      if (item->FExpression) {
        // Errors about this value then point at the column in the SELECT text.
        node->Line = item->FExpression->Line;
        node->Column = item->FExpression->Column;
      }
      value->FValue = std::move(node);
    }
    query.FUpdateValues.push_back(std::move(value));
  }
}

// Completes each assigned column from the target's field descriptors and replaces every "*" by the
// table's columns. VerifyInsert allows the star, VerifyChange does not. It must run after all
// values are in place, since it also compares the counts.
void BindUpdateFields(TDataQuery& query, bool allow_star) {
  TSourceTable* target = query.GetFirstSourceTable();
  auto& fields = query.FUpdateFields;
  const char* only_target = "Only columns from the table being updated can be assigned a value";
  for (size_t i = 0; i < fields.size();) {
    TUpdateField& field = *fields[i];
    int16_t number = 0;
    if (field.FColumnName == "*") {
      if (!allow_star) Verifier(query).ErrorExpectedKind(*field.FColumn, kKindSetColumn);
      TSourceTable* table =
          FindSourceTableForColumn(query, field.FTableQualifier, "*", number, true);
      if (table != target) Verifier(query).ErrorAtNode(*field.FColumn, only_target);
      // The position is saved for the generated columns, so that an error in one of them points at
      // the star.
      const int32_t line = field.FColumn ? field.FColumn->Line : 0;
      const int32_t column = field.FColumn ? field.FColumn->Column : 0;
      // The star is moved out before its slot is erased, which keeps the object behind the field
      // reference alive.
      std::unique_ptr<TUpdateField> star = std::move(fields[i]);
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
      // For a table with a, b and c, where b is hidden, a star at position 0 becomes a and c, and
      // i ends at 2, on whatever followed the star.
      for (const TFieldDescriptor& desc : target->FCursor->FieldDescriptors()) {
        if (desc.Hidden != 0) continue;
        auto made = std::make_unique<TUpdateField>(&query);
        TUpdateField& f = *made;
        f.FTargetTable = target;
        f.FColumnName = f.FText = std::string(desc.Name.View());
        f.FFieldNumber = desc.FieldNumber;
        f.FTableQualifier = target->FCorrelationName;
        f.FType = desc.DataType;
        f.FSubType = desc.SubType;
        f.FSize = static_cast<int16_t>(desc.DataSize);
        f.FScale = desc.Scale;
        f.FColumn = std::make_unique<TExpToken>();
        f.FColumn->Kind = kExpColumn;
        f.FColumn->Name = f.FColumn->Text = f.FColumnName;
        f.FColumn->Query = &query;
        f.FColumn->Line = line;
        f.FColumn->Column = column;
        BindColumnToTable(*f.FColumn, *target, desc.FieldNumber);
        fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(i), std::move(made));
        ++i;
      }
      // i already stands behind the inserted columns; another step would leave the next entry
      // unbound.
      continue;
    }
    TSourceTable* table =
        FindSourceTableForColumn(query, field.FTableQualifier, field.FColumnName, number, false);
    if (table == nullptr) Verifier(query).ErrorExpectedKind(*field.FColumn, kKindSetColumn);
    if (table != target) Verifier(query).ErrorAtNode(*field.FColumn, only_target);
    const TFieldDescriptor& desc = table->FCursor->GetTableFieldDesc(number);
    field.FTargetTable = table;
    // The name as written is replaced by the table's own spelling.
    field.FColumnName = std::string(desc.Name.View());
    field.FFieldNumber = number;
    field.FTableQualifier = table->FCorrelationName;
    field.FType = desc.DataType;
    field.FSubType = desc.SubType;
    field.FSize = static_cast<int16_t>(desc.DataSize);
    field.FScale = desc.Scale;
    if (field.FColumn) BindColumnToTable(*field.FColumn, *table, number);
    ++i;
  }
  const size_t values = query.FUpdateValues.size();
  // An empty column list is not reported here, as there is no column to point at.
  if (fields.size() != values && !fields.empty()) {
    // With 3 columns and 2 values, the error points at index 2, the first column without a value;
    // with 2 columns and 3 values, at index 1, the last column.
    const size_t at = fields.size() < values ? fields.size() - 1 : values;
    Verifier(query).ErrorAtNode(*fields[at]->FColumn,
                                "The number of columns must match match the number of values");
  }
  // Worked out afresh, so that a repeated verification does not keep an earlier result.
  query.FHasBlobColumns = false;
  for (const auto& field : fields)
    if (field->FType == kExpTypeBlob) query.FHasBlobColumns = true;
}

namespace {

// One switch for the whole program, not for a session or query.
bool gValuesVerifiedOnce = true;

bool AllValuesConstant(const TDataQuery& query) {
  // A value without an expression does not stand in the way, and neither does an empty list.
  for (const auto& value : query.FUpdateValues)
    if (value->FValue && value->FValue->Kind != kExpConstant) return false;
  return true;
}

}  // namespace

void SetAssignedValuesVerifiedOnce(bool on) {
  // Once switched off, the next VerifyUpdateValues also clears what that query remembered, so
  // switching it on again starts with a full verification.
  gValuesVerifiedOnce = on;
}

void VerifyUpdateValues(TDataQuery& query) {
  const bool insert = query.FStatementType == kSqlInsert;
  const bool from_query = insert && !query.FSubQueries.empty();
  // A prepared INSERT ... VALUES run with new parameter values of the same
  // types would only repeat the last verification.
  TDataQuery::TVerifiedValues& last = query.FVerifiedValues;
  const bool rememberable =
      gValuesVerifiedOnce && !from_query && query.FStatement != nullptr && AllValuesConstant(query);
  if (rememberable && last.valid && SameParamShapes(query, last.params)) return;
  // Cleared before the work starts, so a verification that ends in an error is not remembered as
  // done.
  last.valid = false;
  // Taken before the loop, because the loop may change a parameter's type and the comparison at
  // the end has to see that.
  if (rememberable) TakeParamShapes(query, last.params);
  for (size_t i = 0; i < query.FUpdateValues.size() && i < query.FUpdateFields.size(); ++i) {
    TExpToken* value = query.FUpdateValues[i]->FValue.get();
    if (value == nullptr) continue;
    if (!from_query) {
      // The values of an UPDATE may name columns, those of an INSERT may not. Values taken from a
      // subquery were bound with it and skip this step.
      VerifyWithResolver(query, value, insert ? NoColumnResolver : BindColumnCallback, false, true);
    }
    const TUpdateField& field = *query.FUpdateFields[i];
    if (field.FColumn) {
      // '2020-11-28' assigned to a date column is a date.
      Verifier(query).CoerceConstant(*field.FColumn, *value);
      // Checked after the coercion, so a constant is judged by the type it was turned into.
      Verifier(query).CheckCompatible(*field.FColumn, *value, true);
    }
  }
  // A verification that retyped a parameter is not repeated by skipping it.
  last.valid = rememberable && SameParamShapes(query, last.params);
}

void VerifyInsert(TDataQuery& query) {
  OpenSourceTables(query);
  AllocateRecordBuffers(query);
  TSourceTable* target = query.GetFirstSourceTable();
  if (query.GetSession()->IsServerSession()) query.CheckDatabaseRight(target->FDirectory);
  // The subquery's values have to be added before BindUpdateFields compares the numbers of columns
  // and values.
  if (!query.FSubQueries.empty()) AddSubQueryValues(query);
  BindUpdateFields(query, true);
  VerifyUpdateValues(query);
  OpenAutoIncTables(query);
}

namespace {

// UPDATE and DELETE share all but the assigned columns.
void VerifyChange(TDataQuery& query, bool with_values) {
  OpenSourceTables(query);
  AllocateRecordBuffers(query);
  LinkFromTables(query);
  ApplyJoinClauses(query);
  ResolveRightOuterJoins(query);
  // Unlike in VerifySelect, join conditions are taken out of WHERE before it is verified; what
  // then remains is verified further down.
  if (query.FWhereExpression) ExtractJoinConditions(query);
  SortSourceTables(query);
  RenumberJoinLevels(query);
  // On a server session the right to the target's database is checked before any assigned column
  // is bound.
  if (query.GetSession()->IsServerSession())
    query.CheckDatabaseRight(query.GetFirstSourceTable()->FDirectory);
  CheckJoinTargets(query);
  if (with_values) {
    BindUpdateFields(query, false);
    VerifyUpdateValues(query);
  }
  if (query.FWhereExpression) VerifyWhereExpression(query);
  if (query.FScanExpression) VerifyScanExpression(query, true);
  if (HasJoins(query)) {
    VerifyJoinConditions(query, true);
    SplitJoinConditions(query);
    if (query.FWhereExpression) ExtractJoinConditions(query);
  }
  OpenAutoIncTables(query);
}

void VerifyDefinition(TDataQuery& query, void (*verifier)(TDataQuery&)) {
  // The pointer stays null until InstallTableDefinitionVerifiers has run; the statement is then
  // refused by name instead of calling through it.
  if (verifier == nullptr) {
    query.RaiseError(std::string(TDataQuery::GetStatementTypeName(query.FStatementType)) +
                     " statements are not available");
  }
  verifier(query);
}

}  // namespace

void VerifyUpdate(TDataQuery& query) {
  VerifyChange(query, true);
}

void VerifyDelete(TDataQuery& query) {
  VerifyChange(query, false);
}

namespace {

// LASTAUTOINC and IDENT_CURRENT name a table by a constant: each name
// becomes one auto-increment table of the call's query, opened with the
// statement's other tables.
void BindAutoIncTable(TExpToken& node) {
  TDataQuery* query = node.Query;
  const TExpToken* name = node.GetArgument(0);
  // A call without a query or a first argument is left unbound.
  if (query == nullptr || name == nullptr) return;
  // The probe splits the name in the same way as a real entry, so database and table parts are
  // compared separately and without regard to case.
  TSourceTable probe(query);
  probe.SetTableName(name->ValueText());
  for (const auto& table : query->FAutoIncTables) {
    if (CompareNamesNoCase(table->FDatabaseName, probe.FDatabaseName) == 0 &&
        CompareNamesNoCase(table->FTableName, probe.FTableName) == 0) {
      // Calls that name the same table share one entry. The plain pointer stays valid when the
      // list grows, because the list holds pointers and the tables themselves do not move.
      node.Source = table.get();
      return;
    }
  }
  auto table = std::make_unique<TSourceTable>(query);
  table->SetTableName(name->ValueText());
  node.Source = table.get();
  query->FAutoIncTables.push_back(std::move(table));
}

}  // namespace

void VerifyStatement(TDataQuery& query) {
  // Set before any expression is verified. The recursion below sets it again for each subquery and
  // set member.
  query.GetVerifier()->OnBindSourceTable = BindAutoIncTable;
  // Inner queries are finished before the outer one, which builds on them: VerifyInsert, for
  // instance, reads the result columns of its subquery.
  for (const auto& sub : query.FSubQueries) VerifyStatement(*sub);
  for (const auto& member : query.FSetQueries) VerifyStatement(*member);
  switch (query.FStatementType) {
    case kSqlSelect:
      VerifySelect(query);
      return;
    case kSqlInsert:
      VerifyInsert(query);
      return;
    case kSqlUpdate:
      VerifyUpdate(query);
      return;
    case kSqlDelete:
      VerifyDelete(query);
      return;
    case kSqlCreateTable:
      VerifyDefinition(query, TableDefinitionVerifiers().CreateTable);
      return;
    case kSqlAlterTable:
      VerifyDefinition(query, TableDefinitionVerifiers().AlterTable);
      return;
    case kSqlCreateIndex:
      VerifyDefinition(query, TableDefinitionVerifiers().CreateIndex);
      return;
    // Transaction statements have no tables to open, names to bind or result to make.
    case kSqlStartTransaction:
    case kSqlRollback:
    case kSqlCommit:
      return;
    default:
      // Kinds such as DROP TABLE or EXPORT TABLE have no expressions to bind here; OpenResultTable
      // is their only step.
      OpenResultTable(query);
      return;
  }
}

}  // namespace kt7
