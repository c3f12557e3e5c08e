// SqliteEngine: the SQLite side of engine_bench. One connection to one
// database file holding the benchmark table
//
//   CREATE TABLE Work(ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, WorkDate DATE)
//   CREATE INDEX WorkByName ON Work(Name COLLATE NOCASE)
//
// in WAL mode with synchronous=NORMAL, every statement prepared once and
// reused. WorkDate holds the engine's day number (1 January of year 1 = 1) as
// an integer, so both engines store and return the same values.
//
// The method set matches OursEngine's, so that engine_bench runs one workload
// template over both. Every failure throws std::runtime_error with SQLite's
// message. Threads: one at a time.
#pragma once

#include <cstdint>
#include <string>

#include "bench/sqlite_connection.h"

namespace kt7 {

class SqliteEngine {
 public:
  SqliteEngine() = default;
  ~SqliteEngine();  // closes; errors swallowed
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;

  static constexpr const char* kName = "sqlite";

  // Creates the database file "work.db" with the table and its index in
  // folder (which must exist and be empty of it).
  void Create(const std::string& folder);
  void Close();

  // Every operation is available on this side.
  static bool CanModify() { return true; }
  static bool CanDelete() { return true; }

  // One explicit transaction around many writes.
  void BeginBatch();
  void CommitBatch();
  // One row, inside a batch or committed on its own (autocommit).
  void Insert(int32_t id, const char* name, double amount, int32_t work_date);
  // Whether each autocommit waits for the disk (synchronous=FULL: the WAL is
  // synced at every commit) or not (NORMAL: only checkpoints sync).
  void SetDurableCommits(bool durable);

  // Reads the row with the ID; adds its values to checksum. False when absent.
  bool LookupById(int32_t id, double& checksum);
  // Reads every row whose Name lies in low..high (both included, letter case
  // ignored) in Name order; adds their values to checksum; the row count.
  int64_t ScanNameRange(const char* low, const char* high, double& checksum);
  // Sets Amount of the row with the ID; false when absent.
  bool UpdateAmount(int32_t id, double amount);
  // Deletes the row with the ID; false when absent.
  bool DeleteById(int32_t id);
  // SELECT count(*) of the rows with Amount above the value (no index).
  int64_t CountAmountAbove(double amount);
  // SELECT count(*) of the rows named so, letter case ignored: through the
  // Name index, or (use_index false) reading every row.
  int64_t CountName(const char* name, bool use_index);

 private:
  SqliteConnection db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* count_amount_ = nullptr;
  sqlite3_stmt* count_name_ = nullptr;
  sqlite3_stmt* count_name_noindex_ = nullptr;
};

}  // namespace kt7
