// Name binding of a prepared SQL statement: finding the source table of a
// column and the result column of a name, the four column resolvers the
// verifier calls while it types a statement's expressions, the resolution
// of the select list into named, typed result columns, and the preparation
// of grouped expressions and HAVING.
//
// A column node bound to a source table has Source = that TSourceTable,
// FieldNo its table field number, TableName its correlation name and the
// field's type. A node bound to a result column has Source = nullptr and
// FieldNo the result column number: Source is never anything but a
// TSourceTable, so the value readers can rely on it.
//
// Every error is the verifier's positioned error (11949). One thread at a
// time (the statement's session's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/sql/sql_query.h"

namespace kt7 {

// Most select items, ORDER BY and GROUP BY items and DISTINCT columns.
inline constexpr size_t kMaxSqlColumns = 1024;
// The "GroupBy" index holds at most this many key fields; more would let
// different groups share a key.
inline constexpr size_t kMaxGroupByColumns = 128;
// Longest result column name.
inline constexpr size_t kMaxResultNameLength = 60;

// --- Look-ups -----------------------------------------------------------------

// With a qualifier: the table of that correlation name; "*" (or an empty
// column when allow_empty) gives it without a field, else its field of that
// name (null when it has none). Without: "*" (or allowed empty) gives the
// first table, else the first table in FROM order that has the column.
TSourceTable* FindSourceTableForColumn(const TDataQuery& query, std::string_view qualifier,
                                       std::string_view column, int16_t& field, bool allow_empty);
// Empty: the first table; else the table of that correlation name, or null.
TSourceTable* FindSourceTableByName(const TDataQuery& query, std::string_view correlation);
// The first select item with the qualifier and column name, or (without a
// qualifier) with the column name or result name; aggregate items match by
// column name only when included. Null when none; number gets FResultNumber.
TResultField* FindResultColumn(const TDataQuery& query, bool include_aggregates,
                               std::string_view name, int16_t& number, std::string_view qualifier);
// The first select item whose expression equals the tree.
TResultField* FindResultFieldByExpression(const TDataQuery& query, const TExpToken* node);
// Binds a column node to a table field (Source, FieldNo, TableName, type).
void BindColumnToTable(TExpToken& node, TSourceTable& table, int16_t field);
bool IsAggregateCall(const TExpToken* node);

// --- Column resolvers (object: the TDataQuery whose expression is verified) ---

// In the node's own query's source tables.
bool BindColumnCallback(void* object, TExpToken& node);
// As BindColumnCallback; the holder of a canned IN sub-query binds to the
// sub-query's first result column, that of a live one to its column.
bool BindWhereColumnCallback(void* object, TExpToken& node);
// Only the column argument of an aggregate call; other columns are left
// unbound and reported found.
bool BindHavingColumnCallback(void* object, TExpToken& node);
// In the result columns, aggregates included.
bool BindResultColumnCallback(void* object, TExpToken& node);

// The types of the statement's parameters as bound now (type, subtype,
// size, scale and null flag of each), and whether they are still those.
// Requires: the query has its statement.
void TakeParamShapes(const TDataQuery& query, std::vector<int64_t>& shapes);
bool SameParamShapes(const TDataQuery& query, const std::vector<int64_t>& shapes);

// Verifies tree with the statement's verifier and the resolver.
void VerifyWithResolver(TDataQuery& query, TExpToken* tree,
                        bool (*resolver)(void* object, TExpToken& node), bool wrap_conditions,
                        bool allow_untyped);

// --- Select list ----------------------------------------------------------------

// Expands "*", types, binds and names every result column and checks the
// rules tying the list to GROUP BY, an IN sub-query and set members.
// Requires: the source tables are open.
void VerifySelectColumns(TDataQuery& query);
// Inserts the visible columns of the table as bound items at position,
// which advances past them.
void ExpandAllColumns(TDataQuery& query, TSourceTable& table, size_t& position, int32_t line,
                      int32_t column);
// The alias (its last 60 characters), else the column name or "Expression"
// with the aggregate's prefix, made unique against "RecordID", "RecordHash"
// and the names of the result items before `item` (numbered "_1", "_2" ...).
std::string MakeResultColumnName(const TDataQuery& query, std::string_view column,
                                 std::string_view alias, const TResultField* item, uint8_t kind);
// base + "_" + n, the base cut from the front so the whole is at most 60.
std::string NumberColumnName(std::string_view base, int n);

// --- Grouping ---------------------------------------------------------------------

// Each aggregate call in the grouped expression becomes a reference to its
// hidden result column.
void ReplaceAggregateCalls(TDataQuery& query, TExpToken* expression);
// Each aggregate call of HAVING must equal a select item's expression and
// becomes a reference to that result column.
void BindHaving(TDataQuery& query);
// Verifies HAVING as a boolean condition, by the source columns inside its
// aggregate calls or by result columns.
void VerifyHavingExpression(TDataQuery& query, bool by_result_columns);

}  // namespace kt7
