// The two sides of engine_bench's SQL statements: the same table
//
//   Orders: id integer (primary key), cust integer, amt float
//
// filled with the same rows, then changed by SQL text: a prepared INSERT run
// once per row, and single UPDATE, DELETE and grouping statements. Our side
// prepares and runs statements through the engine's statement classes on an
// OursCursor's database; SQLite's through its C interface in WAL mode.
// Can...() answer whether a side runs a statement kind (the driver prints
// n/a otherwise). Failures throw (the engine's error classes, or
// std::runtime_error). Threads: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/ours_cursor.h"
#include "bench/sqlite_connection.h"

struct sqlite3_stmt;

namespace kt7 {

class TQueryStatement;

struct OrderRow {
  int32_t id;
  int32_t cust;
  double amt;
};

class OursSql {
 public:
  OursSql();
  ~OursSql();  // closes; errors swallowed
  OursSql(const OursSql&) = delete;
  OursSql& operator=(const OursSql&) = delete;

  static constexpr const char* kName = "ours";
  static bool CanSelect() { return true; }

  void Create(const std::string& folder);
  void Close();
  // The rows appended through the table's cursor, in one transaction.
  void Fill(const std::vector<OrderRow>& rows);
  void BeginBatch();
  void CommitBatch();
  // "INSERT INTO Orders VALUES (?, ?, ?)", prepared once.
  void Insert(const OrderRow& row);
  // Prepares and runs the text; the rows it affected, or for a query the
  // rows of its result.
  int64_t Execute(const std::string& sql);
  int64_t CountRows();

 private:
  OursCursor table_;
  std::unique_ptr<TQueryStatement> insert_;
};

class SqliteSql {
 public:
  SqliteSql() = default;
  ~SqliteSql();
  SqliteSql(const SqliteSql&) = delete;
  SqliteSql& operator=(const SqliteSql&) = delete;

  static constexpr const char* kName = "sqlite";
  static bool CanSelect() { return true; }

  void Create(const std::string& folder);
  void Close();
  void Fill(const std::vector<OrderRow>& rows);
  void BeginBatch();
  void CommitBatch();
  void Insert(const OrderRow& row);
  // Runs the text; the rows it changed, or for a query the rows it returned.
  int64_t Execute(const std::string& sql);
  int64_t CountRows();

 private:
  SqliteConnection db_;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace kt7
