// Binding a statement's names to tables, fields and result columns, and
// resolving the select list into the result table's columns.
//
// Relies on: the open source tables' cursors for field look-ups, the
// statement facade's expression verifier for typing and positioned errors,
// the statement model for the lists it rewrites.
// Must never: leave a select item half removed (items are freed only after
// their replacements are in the list), or bind Source to anything but a
// TSourceTable.
#include "engine/sql/sql_binding.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/locales.h"

namespace kt7 {

namespace {

constexpr ExpTypeSet kBooleanType = MakeTypeSet({kExpTypeBoolean});
constexpr ExpSubTypeSet kNoSubType = MakeSubTypeSet({kExpSubNone});

// Tables, columns and result names are all matched without regard to case through this one test.
bool SameName(std::string_view a, std::string_view b) {
  return CompareNamesNoCase(a, b) == 0;
}

// 0 means "no such column" throughout the look-ups, and a table without an open cursor answers the
// same way, so it is passed over rather than dereferenced.
int16_t FieldOf(const TSourceTable& table, std::string_view column) {
  return table.FCursor != nullptr ? static_cast<int16_t>(table.FCursor->GetTableFieldIndex(column))
                                  : int16_t{0};
}

// Keeps the end of a name, not its start: "abcdef" cut to 4 gives "cdef".
std::string LastChars(std::string_view text, size_t n) {
  return std::string(text.size() > n ? text.substr(text.size() - n) : text);
}

// Prefixes and whole names by aggregate kind (index: the kind).
constexpr const char* kAggregatePrefix[] = {"",           "Sum Of ", "Running Sum Of ",
                                            "Min Of ",    "Max Of ", "Average Of ",
                                            "StdDev Of ", "",        "Count Of "};
// Must have the same length and order as kAggregatePrefix: KindIndex checks a kind against that
// table only and the result indexes both.
constexpr const char* kExpressionName[] = {"Expression",     "Sum Of Expr", "Running Sum Of Expr",
                                           "Min Of Expr",    "Max Of Expr", "Average Of Expr",
                                           "StdDev Of Expr", "Expression",  "Count Of Expr"};

// A kind outside the tables gets entry 0, the wording of a plain column.
uint8_t KindIndex(uint8_t kind) {
  return kind < std::size(kAggregatePrefix) ? kind : 0;
}

// CheckSetMembers uses this count as an index limit into the full list, which works only while
// hidden items stand behind the visible ones.
size_t VisibleCount(const TDataQuery& query) {
  return static_cast<size_t>(
      std::count_if(query.FResultFields.begin(), query.FResultFields.end(),
                    [](const std::unique_ptr<TResultField>& f) { return !f->FHidden; }));
}

bool IsBlobType(uint8_t type) {
  return type == kExpTypeBlob;
}

}  // namespace

// Tests a range, so every function code from kFnSum to kFnStdDev must be an aggregate; a scalar
// function numbered in between would be taken for one.
bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpFunction && node->Code >= kFnSum &&
         node->Code <= kFnStdDev;
}

// --- Look-ups -----------------------------------------------------------------

TSourceTable* FindSourceTableForColumn(const TDataQuery& query, std::string_view qualifier,
                                       std::string_view column, int16_t& field, bool allow_empty) {
  // Stays 0 when nothing is found, and also when a whole table is asked for, so callers must judge
  // success by the returned pointer.
  field = 0;
  const bool whole_table = column == "*" || (allow_empty && column.empty());
  if (!qualifier.empty()) {
    for (const auto& table : query.FSourceTables) {
      // The first table with this correlation name settles the matter: if it lacks the column the
      // search ends, and no other table is tried.
      if (!SameName(table->FCorrelationName, qualifier)) continue;
      if (whole_table) return table.get();
      field = FieldOf(*table, column);
      return field != 0 ? table.get() : nullptr;
    }
    return nullptr;
  }
  if (whole_table) return query.GetFirstSourceTable();
  // Without a qualifier the first table in list order that has the column wins, even if a later
  // one has a column of the same name.
  for (const auto& table : query.FSourceTables) {
    field = FieldOf(*table, column);
    if (field != 0) return table.get();
  }
  return nullptr;
}

TSourceTable* FindSourceTableByName(const TDataQuery& query, std::string_view correlation) {
  if (correlation.empty()) return query.GetFirstSourceTable();
  for (const auto& table : query.FSourceTables)
    if (SameName(table->FCorrelationName, correlation)) return table.get();
  return nullptr;
}

// For SUM(qty) AS total, the name "total" finds the item with or without include_aggregates, while
// "qty" finds it only with the flag. With a qualifier the result name is not tried, since an alias
// belongs to no table. The first match in list order is returned.
TResultField* FindResultColumn(const TDataQuery& query, bool include_aggregates,
                               std::string_view name, int16_t& number, std::string_view qualifier) {
  number = 0;
  for (const auto& item : query.FResultFields) {
    const bool by_column = include_aggregates || item->FAggregate == kAggNone;
    bool found;
    if (!qualifier.empty()) {
      found = by_column && SameName(item->FTableQualifier, qualifier) &&
              SameName(item->FColumnName, name);
    } else {
      found = (by_column && SameName(item->FColumnName, name)) || SameName(item->FResultName, name);
    }
    if (found) {
      number = item->FResultNumber;
      return item.get();
    }
  }
  return nullptr;
}

// Compares whole trees, not names or texts, so a call in HAVING finds the select item or hidden
// item that computes the same thing. The list keeps ownership of what is returned.
TResultField* FindResultFieldByExpression(const TDataQuery& query, const TExpToken* node) {
  for (const auto& item : query.FResultFields)
    if (ExpressionTreesEqual(item->FExpression.get(), node)) return item.get();
  return nullptr;
}

// Needs an open cursor and a field number that a look-up has found. The node gets a plain pointer
// to the table and copies of the column's type, so it must be bound again if either changes.
void BindColumnToTable(TExpToken& node, TSourceTable& table, int16_t field) {
  const TFieldDescriptor& desc = table.FCursor->GetTableFieldDesc(field);
  node.Source = &table;
  node.FieldNo = field;
  node.TableName = table.FCorrelationName;
  node.DataType = desc.DataType;
  node.SubType = desc.SubType;
  node.SetDataSize(desc.DataSize);
  node.Scale = desc.Scale;
}

// --- Resolvers ------------------------------------------------------------------

bool BindColumnCallback(void* object, TExpToken& node) {
  // The query a node belongs to goes before the one being verified, so a sub-query's column that
  // sits in an outer tree is looked up among its own tables.
  const TDataQuery& query = node.Query != nullptr ? *node.Query : *static_cast<TDataQuery*>(object);
  int16_t field = 0;
  TSourceTable* table = FindSourceTableForColumn(query, node.TableName, node.Name, field, false);
  // A failed look-up leaves the node exactly as it was.
  if (table == nullptr) return false;
  BindColumnToTable(node, *table, field);
  return true;
}

// Three cases. A column of this query, or of another that is not an IN sub-query, is bound to a
// source table. One of a live IN sub-query is too, but first takes the name of the sub-query's
// column. Otherwise the node is bound to the first column of the sub-query's result table.
bool BindWhereColumnCallback(void* object, TExpToken& node) {
  auto* self = static_cast<TDataQuery*>(object);
  TDataQuery* owner = node.Query;
  const bool other = owner != nullptr && owner != self;
  if (!other || owner->FSubQueryRole != kRoleInSubQuery || owner->FLiveResult) {
    // The holder of a live IN sub-query reads the sub-query's own column.
    if (other && owner->FSubQueryRole == kRoleInSubQuery && !owner->FResultFields.empty())
      node.Name = owner->FResultFields.front()->FColumnName;
    return BindColumnCallback(object, node);
  }
  if (owner->FResultFields.empty()) return false;
  const TResultField& first = *owner->FResultFields.front();
  // The field number below counts columns of a result table, so the node must not keep a pointer
  // to a source table.
  node.Source = nullptr;
  node.Name = first.FResultName;
  node.TableName = first.FTableQualifier;
  node.FieldNo = first.FResultNumber;
  // The type is that of the item's source value, not of its result, unlike in
  // BindResultColumnCallback.
  node.DataType = first.FSourceType;
  node.SubType = first.FSourceSubType;
  node.SetDataSize(first.FSourceSize);
  node.Scale = first.FSourceScale;
  return true;
}

bool BindHavingColumnCallback(void* object, TExpToken& node) {
  // A column anywhere inside an aggregate's argument (SUM(qty * 2), MAX(CASE
  // ...)) names a source column; one outside names a result column, bound
  // once the aggregates are.
  for (const TExpToken* up = node.Parent; up != nullptr; up = up->Parent)
    if (IsAggregateCall(up)) return BindColumnCallback(object, node);
  // Accepted but not bound: number and type are still missing until the tree is verified with
  // BindResultColumnCallback.
  return true;
}

// Looks only in the query given as object and ignores the node's own. Aggregates may also be found
// by their column name, and the node keeps its name as written while FieldNo carries the binding.
bool BindResultColumnCallback(void* object, TExpToken& node) {
  const TDataQuery& query = *static_cast<TDataQuery*>(object);
  int16_t number = 0;
  const TResultField* item = FindResultColumn(query, true, node.Name, number, node.TableName);
  if (item == nullptr) return false;
  node.Source = nullptr;
  node.FieldNo = number;
  node.TableName = item->FTableQualifier;
  node.DataType = item->FResultType;
  node.SubType = item->FResultSubType;
  node.SetDataSize(item->FResultSize);
  node.Scale = item->FResultScale;
  return true;
}

namespace {

// A parameter's type as the verifier reads it, in one word.
int64_t ParamShape(const TExpToken& param) {
  // Each part has its own bits: type from 56, sub-type from 48, scale from 40, the NULL flag at 32
  // and the size below. Scale 2 with size 34 adds 2 * 2^40 + 34. The size goes through uint32_t so
  // that a negative one cannot spread its sign over the other parts. The parameter's value is left
  // out, so a new value of the same shape compares equal.
  return (int64_t{param.DataType} << 56) | (int64_t{param.SubType} << 48) |
         (int64_t{param.Scale} << 40) | (int64_t{param.IsNull != 0} << 32) |
         static_cast<uint32_t>(param.DataSize);
}

}  // namespace

// Kept in the order of the statement's parameters, which SameParamShapes compares position by
// position.
void TakeParamShapes(const TDataQuery& query, std::vector<int64_t>& shapes) {
  shapes.clear();
  for (const TExpToken* param : query.FStatement->Params) shapes.push_back(ParamShape(*param));
}

bool SameParamShapes(const TDataQuery& query, const std::vector<int64_t>& shapes) {
  const std::vector<TExpToken*>& params = query.FStatement->Params;
  // Checked first, because the loop indexes shapes by the number of parameters.
  if (params.size() != shapes.size()) return false;
  for (size_t i = 0; i < params.size(); ++i)
    if (ParamShape(*params[i]) != shapes[i]) return false;
  return true;
}

namespace {

// Whether verifying the WHERE tree again would only repeat the last
// verification. That holds for a tree the kept placement was made from
// (comparisons of columns with constants or parameters, BETWEEN and AND,
// with no conversion put in): its typing depends on nothing but the
// parameters' types, and the verification left the parameters as bound.
bool WhereVerifiedAlready(const TDataQuery& query, const TExpToken* tree, bool allow_untyped) {
  // The tree is recognised by its address, both in the last verification and in the kept
  // placement; a changed parameter shape or a different allow_untyped asks for a new run.
  const TDataQuery::TVerifiedWhere& last = query.FVerifiedWhere;
  return last.tree == tree && last.allow_untyped == allow_untyped && query.FPlacedWhere &&
         query.FPlacedWhere->condition == tree && SameParamShapes(query, last.params);
}

}  // namespace

void VerifyWithResolver(TDataQuery& query, TExpToken* tree,
                        bool (*resolver)(void* object, TExpToken& node), bool wrap_conditions,
                        bool allow_untyped) {
  // Only the query's own WHERE tree, with its usual resolver and wrapping, is remembered. Any
  // other tree or resolver is verified each time and clears what was remembered.
  const bool where = tree != nullptr && tree == query.FWhereExpression.get() &&
                     resolver == BindWhereColumnCallback && wrap_conditions &&
                     query.FStatement != nullptr;
  if (where && WhereVerifiedAlready(query, tree, allow_untyped)) return;
  TDataQuery::TVerifiedWhere& last = query.FVerifiedWhere;
  // Forgotten before verifying, so that a verification that ends in an error cannot leave a record
  // saying that the tree was done.
  last.tree = nullptr;
  // Taken before the run, because verifying may itself give a parameter a type; the comparison
  // afterwards shows whether it did.
  if (where) TakeParamShapes(query, last.params);
  TExpressionVerifier& verifier = *query.GetVerifier();
  // The verifier is shared by all the passes over this query, so the resolver is set every time
  // and never assumed from the last call.
  verifier.SetColumnResolver(&query, resolver);
  verifier.Verify(tree, wrap_conditions, allow_untyped);
  // A verification that retyped a parameter is not repeated by skipping it.
  if (where && SameParamShapes(query, last.params)) {
    last.tree = tree;
    last.allow_untyped = allow_untyped;
  }
}

// --- Result column names ------------------------------------------------------------

std::string NumberColumnName(std::string_view base, int n) {
  // The suffix always survives, and a long base loses characters at its front. With a limit of 10,
  // "abcdefghij" and 2 would give "cdefghij_2".
  const std::string suffix = "_" + std::to_string(n);
  if (base.size() + suffix.size() <= kMaxResultNameLength) return std::string(base) + suffix;
  return LastChars(base, kMaxResultNameLength - suffix.size()) + suffix;
}

// An alias goes first, then the aggregate's prefix with the column name, then a fixed name for an
// expression. The result differs from the names of the items before this one and from the two
// reserved record columns. A null item compares against the whole list.
std::string MakeResultColumnName(const TDataQuery& query, std::string_view column,
                                 std::string_view alias, const TResultField* item, uint8_t kind) {
  std::string base = LastChars(alias, kMaxResultNameLength);
  if (base.empty()) {
    base = column.empty() ? std::string(kExpressionName[KindIndex(kind)])
                          : kAggregatePrefix[KindIndex(kind)] + std::string(column);
  }
  std::string name = base;
  int n = 0;
  // Starts over after any renaming, since the new name may clash with an item already passed.
  // Three columns named Qty become Qty, Qty_1 and Qty_2: the third clashes with the first, then as
  // Qty_1 with the second, and the next round finds nothing.
  for (bool renamed = true; renamed;) {
    renamed = false;
    for (const auto& other : query.FResultFields) {
      const bool clash = SameName(name, "RecordID") || SameName(name, "RecordHash") ||
                         (other.get() != item && SameName(name, other->FResultName));
      if (clash) {
        // The number goes on the base, not on the last attempt, so names do not grow into Qty_1_2.
        name = NumberColumnName(base, ++n);
        renamed = true;
        continue;
      }
      // Items behind this one are not compared: they are named later and have to give way to it.
      if (other.get() == item) break;
    }
  }
  return name;
}

// --- Select list --------------------------------------------------------------------

void ExpandAllColumns(TDataQuery& query, TSourceTable& table, size_t& position, int32_t line,
                      int32_t column) {
  // Inserts one item per visible field, in field order, and moves position past each. The caller
  // thus gets back the index just behind the last new column.
  for (const TFieldDescriptor& desc : table.FCursor->FieldDescriptors()) {
    if (desc.Hidden != 0) continue;
    const std::string name(desc.Name.View());
    auto made = std::make_unique<TResultField>(&query);
    TResultField& item = *made;
    item.FSourceTable = &table;
    item.FTableQualifier = table.FCorrelationName;
    item.SetColumnName(name);
    item.FResultName.clear();
    item.FFieldNumber = desc.FieldNumber;
    // Provisional: later insertions can shift the list, and BindAndNameItems numbers it again at
    // the end.
    item.FResultNumber = static_cast<int16_t>(position + 1);
    item.FText = name;
    item.FSourceType = item.FResultType = desc.DataType;
    item.FSourceSubType = item.FResultSubType = desc.SubType;
    item.FSourceSize = item.FResultSize = static_cast<int16_t>(desc.DataSize);
    item.FSourceScale = item.FResultScale = desc.Scale;
    auto node = std::make_unique<TExpToken>();
    node->Kind = kExpColumn;
    node->Name = name;
    node->Text = name;
    node->Query = &query;
    // The new node takes the place of the star in the statement text, so that an error about the
    // column points there.
    node->Line = line;
    node->Column = column;
    // Bound at once, as the table and field are known here and need no search by name.
    BindColumnToTable(*node, table, desc.FieldNumber);
    item.FExpression = std::move(node);
    // Moves only the owning pointer, so the reference item stays valid although the list now owns
    // the object.
    query.FResultFields.insert(query.FResultFields.begin() + static_cast<std::ptrdiff_t>(position),
                               std::move(made));
    // Named only once it is in the list: the search for clashes stops at the item itself and so
    // covers exactly the columns before it.
    item.FResultName = MakeResultColumnName(query, name, {}, &item, kAggNone);
    ++position;
  }
}

namespace {

TExpressionVerifier& Verifier(TDataQuery& query) {
  return *query.GetVerifier();
}

// Works through the list in place, replacing each star with the columns of one table or of all of
// them. COUNT(*) is an aggregate item and keeps its star for BindAndNameItems.
void ExpandStars(TDataQuery& query) {
  auto& items = query.FResultFields;
  size_t i = 0;
  size_t p = 0;
  while (i < items.size()) {
    TResultField& item = *items[i];
    if (item.FColumnName != "*" || item.FAggregate != kAggNone) {
      ++i;
      ++p;
      continue;
    }
    // A star stands for several columns, so one name for it is an error; it is reported at the
    // alias if there is one.
    if (!item.FResultName.empty()) {
      const TExpToken& at = item.FAlias ? *item.FAlias : *item.FExpression;
      Verifier(query).ErrorAtNode(at, "Invalid use of column correlation name " + item.FResultName);
    }
    const int32_t line = item.FExpression ? item.FExpression->Line : 0;
    const int32_t column = item.FExpression ? item.FExpression->Column : 0;
    std::vector<TSourceTable*> tables;
    if (!item.FTableQualifier.empty()) {
      int16_t field = 0;
      TSourceTable* table = FindSourceTableForColumn(query, item.FTableQualifier, "*", field, true);
      // The error call must not return, as the null table would otherwise be put in the list and
      // expanded.
      if (table == nullptr) Verifier(query).ErrorExpectedKind(*item.FExpression, kKindSetColumn);
      tables.push_back(table);
    } else {
      for (const auto& table : query.FSourceTables) tables.push_back(table.get());
      // Columns come out by table number, which need not be the order of FSourceTables; tables
      // with equal numbers keep their list order.
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) {
                         return a->FTableNumber < b->FTableNumber;
                       });
    }
    // The star leaves the list before its columns come in, so that their
    // names are made unique against the items that stay.
    std::unique_ptr<TResultField> star = std::move(items[i]);
    // The item is still alive in star until the end of this round, so the reference to it stays
    // good while the columns are inserted.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    for (TSourceTable* table : tables) ExpandAllColumns(query, *table, p, line, column);
    // Jumps over the new columns. A star at index 1 that becomes three columns leaves p at 4,
    // where the item after the star now stands.
    i = p;
  }
}

// Records two types per item: FSource... describes the value that goes in, FResult... the whole
// expression. They differ for an aggregate, whose source is its argument, and the set and
// sub-query checks rely on both being filled.
void TypeItems(TDataQuery& query) {
  // Cleared first, since the query may be resolved again with other columns; CheckSetMembers reads
  // it.
  query.FHasBlobColumns = false;
  for (const auto& holder : query.FResultFields) {
    TResultField& item = *holder;
    if (!item.FExpression) continue;
    TExpToken& e = *item.FExpression;
    VerifyWithResolver(query, &e, BindColumnCallback, false, false);
    const TExpToken* source = &e;
    if (item.FAggregate != kAggNone && IsAggregateCall(&e) && e.GetArgument(0) != nullptr)
      source = e.GetArgument(0);
    item.FSourceType = source->DataType;
    item.FSourceSubType = source->SubType;
    // The cap of 513 is the longest string of 512 characters with its terminator, and it also
    // keeps the value inside 16 bits.
    item.FSourceSize = static_cast<int16_t>(std::min<int32_t>(source->DataSize, 513));
    item.FSourceScale = source->Scale;
    item.FResultType = e.DataType;
    item.FResultSubType = e.SubType;
    item.FResultSize = static_cast<int16_t>(std::min<int32_t>(e.DataSize, 513));
    item.FResultScale = e.Scale;
    // The limits look at the value's own size, before it is capped above.
    const int32_t size = source->DataSize;
    auto too_big = [&](int limit) {
      Verifier(query).ErrorAtNode(e, "Maximum field size (" + std::to_string(limit) +
                                         ") exceeded for column expression " + item.FText);
    };
    switch (item.FSourceType) {
      case kExpTypeBlob:
        query.FHasBlobColumns = true;
        if (item.FCalculated) query.FHasCalculatedBlob = true;
        break;
      case kExpTypeString:
        // String sizes include the terminator, so 513 is still allowed although the message speaks
        // of 512.
        if (size > 513) too_big(512);
        // A size of 1 has room for the terminator alone and tells nothing about the length, so the
        // column gets the full width.
        if (size == 1) item.FSourceSize = item.FResultSize = 513;
        break;
      case kExpTypeBytes:
      case kExpTypeVarBytes:
        if (size > 512) too_big(512);
        // Byte strings have no terminator: here the unknown length is 0 and the full width is 512.
        if (size == 0) item.FSourceSize = item.FResultSize = 512;
        break;
      default:
        if (e.Kind == kExpConstant && e.DataType == kExpTypeNone)
          Verifier(query).ErrorAtNode(e, "Invalid column expression");
        break;
    }
  }
}

// Goes through the list from front to back, because a name is made unique only against the items
// before it; after it, every item has its table, final number and name.
void BindAndNameItems(TDataQuery& query) {
  query.FHasPlainColumns = false;
  query.FHasAggregates = false;
  auto& items = query.FResultFields;
  for (size_t i = 0; i < items.size(); ++i) {
    TResultField& item = *items[i];
    // A default name is not an alias: it is dropped and made again from the column or expression.
    const std::string alias = item.FDefaultName ? std::string() : item.FResultName;
    std::string name;
    int16_t field = 0;
    // Besides returning the table it sets field and the item's table and qualifier, so field may
    // be read only after the call. An empty name, used for calculated items, asks for just a
    // table: the one of the qualifier, or else the first.
    auto find_table = [&](std::string_view column) {
      TSourceTable* table =
          FindSourceTableForColumn(query, item.FTableQualifier, column, field, true);
      if (table == nullptr) Verifier(query).ErrorExpectedKind(*item.FExpression, kKindSetColumn);
      item.FSourceTable = table;
      item.FTableQualifier = table->FCorrelationName;
      return table;
    };
    if (item.FAggregate != kAggNone) {
      query.FHasAggregates = true;
      if (item.FColumnName == "*" && item.FAggregate == kAggCount) {
        // Set before the star is replaced: the item borrows the table's first column as its field,
        // and from then on only this flag tells that all rows count.
        item.FCountAll = true;
        TSourceTable* table = find_table("*");
        const TFieldDescriptor& first = table->FCursor->TableFieldDescByIndex(1);
        item.FFieldNumber = first.FieldNumber;
        item.SetColumnName(first.Name.View());
        // The star is passed instead of the borrowed column, which gives "Count Of *" when there
        // is no alias.
        name = MakeResultColumnName(query, "*", alias, &item, kAggCount);
      } else {
        find_table(item.FCalculated ? std::string_view() : std::string_view(item.FColumnName));
        if (item.FCalculated) {
          name = MakeResultColumnName(query, {}, alias, &item, item.FAggregate);
        } else {
          item.FFieldNumber = field;
          name = MakeResultColumnName(query, item.FColumnName, alias, &item, item.FAggregate);
        }
      }
    } else {
      // A calculated item counts as plain only if a column stands outside its aggregates. A
      // constant beside SUM(qty) therefore does not call for a GROUP BY.
      if (!item.FCalculated || TokenHasColumnOutsideAggregate(item.FExpression.get()))
        query.FHasPlainColumns = true;
      find_table(item.FCalculated ? std::string_view() : std::string_view(item.FColumnName));
      if (item.FCalculated) {
        name = MakeResultColumnName(query, {}, alias, &item, kAggNone);
      } else {
        item.FFieldNumber = field;
        name = MakeResultColumnName(query, item.FColumnName, alias, &item, kAggNone);
      }
    }
    // Result columns are numbered from 1 in list order, hidden items included.
    item.FResultNumber = static_cast<int16_t>(i + 1);
    item.FResultName = std::move(name);
  }
}

// Compares every member of a set operation with this query, column by column. It reads types from
// the members' expressions, so their select lists must be resolved before this runs.
void CheckSetMembers(TDataQuery& query) {
  const size_t v = VisibleCount(query);
  for (const auto& member : query.FSetQueries) {
    TDataQuery& m = *member;
    const size_t w = VisibleCount(m);
    if (v != w) {
      // Points at the first surplus column of the member, or at its last one if it has too few: 2
      // against 3 gives index 2, 3 against 2 gives index 1.
      const size_t at = w > v ? v : w - 1;
      const TExpToken* node = w > 0 ? m.FResultFields[at]->FExpression.get() : nullptr;
      if (node != nullptr) {
        Verifier(query).ErrorAtNode(*node,
                                    "The number of columns in queries involved in a UNION, "
                                    "INTERSECT, or EXCEPT operation must match");
      }
    }
    const bool without_all = m.FSetOperation == kSetUnion || m.FSetOperation == kSetIntersect ||
                             m.FSetOperation == kSetExcept;
    // Without ALL whole rows have to be compared for equality, and BLOB columns are refused there.
    if (query.FHasBlobColumns && without_all) {
      for (const auto& item : query.FResultFields) {
        if (IsBlobType(item->FResultType)) {
          Verifier(query).ErrorAtNode(*item->FExpression,
                                      "You cannot perform a UNION, INTERSECT, or EXCEPT operation "
                                      "without the ALL clause on queries containing BLOB columns");
        }
      }
    }
    // Stops at the shorter list, so a member without visible columns, for which no error could be
    // placed above, is not read past its end.
    for (size_t k = 0; k < v && k < w; ++k) {
      const TExpToken& a = *query.FResultFields[k]->FExpression;
      const TExpToken& b = *m.FResultFields[k]->FExpression;
      Verifier(query).CheckCompatible(a, b, false);
      // One BLOB in the pair is enough to have both sides checked.
      if (IsBlobType(a.DataType) || IsBlobType(b.DataType)) {
        Verifier(query).CheckBlob(a, false);
        Verifier(query).CheckBlob(b, false);
      }
    }
  }
}

}  // namespace

// The order of the steps matters: aggregate items are added and stars expanded before anything is
// counted, typing comes before naming, and names and numbers must be final before expressions
// refer to them.
void VerifySelectColumns(TDataQuery& query) {
  query.AppendAggregateFields();
  ExpandStars(query);
  // Checked after the stars are expanded, because they can add many columns; the index used is
  // that of the first column over the limit.
  if (query.FResultFields.size() > kMaxSqlColumns) {
    Verifier(query).ErrorAtNode(
        *query.FResultFields[kMaxSqlColumns]->FExpression,
        "Maximum number of columns (" + std::to_string(kMaxSqlColumns) + ") exceeded");
  }
  TypeItems(query);
  BindAndNameItems(query);
  // Has to wait for BindAndNameItems: each call inside such an expression turns into a reference
  // by the hidden item's name and number.
  if (query.FHasGroupedExpressions) {
    for (const auto& item : query.FResultFields)
      if (item->FGroupedExpression) ReplaceAggregateCalls(query, item->FExpression.get());
  }
  // SELECT city, SUM(qty) without GROUP BY ends here: one item needs a value per row, the other
  // one per group. The error is placed at the first aggregate item.
  if (query.FHasAggregates && query.FHasPlainColumns && !query.FHasGroupBy) {
    for (const auto& item : query.FResultFields) {
      if (item->FAggregate != kAggNone || item->FGroupedExpression) {
        Verifier(query).ErrorAtNode(
            *item->FExpression,
            "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
      }
    }
  }
  // Hidden items do not count, so an IN sub-query may still carry them behind its single column.
  if (query.FSubQueryRole == kRoleInSubQuery && VisibleCount(query) > 1) {
    Verifier(query).ErrorAtNode(*query.FResultFields[1]->FExpression,
                                "The number of columns in an IN sub-query cannot be more than 1");
  }
  CheckSetMembers(query);
}

// --- Grouping ---------------------------------------------------------------------

void ReplaceAggregateCalls(TDataQuery& query, TExpToken* node) {
  // Rewrites the tree in place so that each aggregate call becomes a column of the group record,
  // and the expression can be computed after the groups are finished. The node keeps the type it
  // was given.
  if (node == nullptr) return;
  if (IsAggregateCall(node)) {
    // In an aggregate call Source points at the hidden result item that computes it. It is read
    // first and then cleared, because a column node's Source is taken as a source table.
    const auto* hidden = static_cast<const TResultField*>(node->Source);
    node->Arguments.clear();
    node->Kind = kExpColumn;
    node->Code = 0;
    node->Source = nullptr;
    if (hidden != nullptr) {
      node->FieldNo = hidden->FResultNumber;
      node->Name = hidden->FResultName;
    }
    // Goes no deeper: the arguments are gone, and their values are the hidden item's business.
    return;
  }
  if (node->Kind == kExpUnary || node->Kind == kExpBinary || node->Kind == kExpPrefixCompare) {
    ReplaceAggregateCalls(query, node->Left.get());
    ReplaceAggregateCalls(query, node->Right.get());
    return;
  }
  if (node->Kind == kExpPredicate || node->Kind == kExpFunction) {
    for (const TExpTokenPtr& argument : node->Arguments)
      ReplaceAggregateCalls(query, argument.get());
  }
}

namespace {

// The HAVING counterpart of ReplaceAggregateCalls: the item is found by comparing trees rather
// than through Source, and its type is copied along. In HAVING SUM(qty) > 10 the call becomes the
// result column of SUM(qty).
void BindHavingNode(TDataQuery& query, TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return;
  // Keeps the parent links right on the way down, as BindHavingColumnCallback climbs them to see
  // whether a column is inside an aggregate.
  node->Parent = parent;
  if (IsAggregateCall(node)) {
    // Must come before any change to the node, since the search compares the call as it was
    // written.
    const TResultField* item = FindResultFieldByExpression(query, node);
    if (item == nullptr)
      Verifier(query).ErrorAtNode(*node, "Expression in HAVING clause not found in source columns");
    node->Kind = kExpColumn;
    node->Code = 0;
    node->Source = nullptr;
    node->Name = item->FResultName;
    node->FieldNo = item->FResultNumber;
    node->DataType = item->FResultType;
    node->SubType = item->FResultSubType;
    node->SetDataSize(item->FResultSize);
    node->Scale = item->FResultScale;
    // Frees the argument trees, which a column does not use; the matching item has its own copy of
    // the expression.
    node->Arguments.clear();
    return;
  }
  if (node->Kind == kExpUnary || node->Kind == kExpBinary || node->Kind == kExpPrefixCompare) {
    BindHavingNode(query, node->Left.get(), node);
    BindHavingNode(query, node->Right.get(), node);
    return;
  }
  // CASE, IF and the other functions over aggregates, and LIKE, BETWEEN
  // and IN.
  if (node->Kind == kExpPredicate || node->Kind == kExpFunction) {
    for (const TExpTokenPtr& argument : node->Arguments)
      BindHavingNode(query, argument.get(), node);
  }
}

}  // namespace

// The select list must already be named and numbered, because those values are copied into the
// tree. A query without HAVING passes through unchanged.
void BindHaving(TDataQuery& query) {
  BindHavingNode(query, query.FHavingExpression.get(), nullptr);
}

// Meant for two passes around BindHaving. The first, by source columns, binds what stands inside
// aggregates while the calls still exist; the second, by result columns, binds everything else
// once the calls have become columns.
void VerifyHavingExpression(TDataQuery& query, bool by_result_columns) {
  TExpToken* having = query.FHavingExpression.get();
  if (having == nullptr) return;
  VerifyWithResolver(query, having,
                     by_result_columns ? BindResultColumnCallback : BindHavingColumnCallback, true,
                     true);
  // The condition as a whole must be boolean, which can be told only after the verification above
  // has typed the tree.
  Verifier(query).CheckType(*having, kBooleanType, kNoSubType, false);
}

}  // namespace kt7
