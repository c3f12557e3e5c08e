// SqliteTable: the SQLite side of the table-component operations of
// engine_bench. One connection to "wide.db" holding the table of wide_row.h
//
//   CREATE TABLE Wide(ID INTEGER PRIMARY KEY, Code VARCHAR(12), Name VARCHAR(40),
//                     Amount FLOAT, Quantity INTEGER, Rate FLOAT, WorkDate DATE,
//                     DueDate DATE, Note VARCHAR(30), Status INTEGER)
//   CREATE INDEX WideByCode ON Wide(Code)
//   CREATE INDEX WideByName ON Wide(Name COLLATE NOCASE)
//
// in WAL mode with synchronous=NORMAL, a prepared INSERT and a prepared
// SELECT by ID. The method set matches OursCursorTable's. Every failure
// throws std::runtime_error with SQLite's message. Threads: one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "bench/sqlite_connection.h"
#include "bench/wide_row.h"

namespace kt7 {

class SqliteTable {
 public:
  SqliteTable() = default;
  ~SqliteTable();  // closes; errors swallowed
  SqliteTable(const SqliteTable&) = delete;
  SqliteTable& operator=(const SqliteTable&) = delete;

  static constexpr const char* kName = "sqlite";

  void Create(const std::string& folder);
  void Close();

  void BeginBatch();
  void CommitBatch();
  void Append(const WideRow& row);
  // Reads the row with the ID, its ten values into checksum; false when absent.
  bool Locate(int32_t id, double& checksum);

 private:
  SqliteConnection db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace kt7
