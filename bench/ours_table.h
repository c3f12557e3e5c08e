// The table-component operations of engine_bench on our engine, twice: once
// through the data-access components as a window uses them (OursComponentTable:
// engine, database and table components, Append / field values / Post,
// Locate) and once through a bare cursor as the layer below them
// (OursCursorTable: PutField / AppendRecord, TDataCursor::Locate, GetField),
// so that the difference is what the component layer costs. Both build the
// table of wide_row.h, opened shared with the program's index cache, and
// share SqliteTable's method set.
//
// Each class starts the process engine in Create and shuts it down in Close:
// only one of them (or one OursEngine) may be open at a time. Engine
// failures pass on as the engine's error classes. Threads: one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/ours_cursor.h"
#include "bench/wide_row.h"

namespace kt7 {

class TComponent;
class TField;
class TMOVARIDatabase;
class TMOVARITable;

class OursCursorTable {
 public:
  OursCursorTable() = default;
  ~OursCursorTable();  // closes; errors swallowed
  OursCursorTable(const OursCursorTable&) = delete;
  OursCursorTable& operator=(const OursCursorTable&) = delete;

  static constexpr const char* kName = "ours(cursor)";

  // Creates the table "Wide" in folder (a POSIX path that exists) and opens
  // a cursor on it, its primary index active.
  void Create(const std::string& folder);
  void Close();

  void BeginBatch();
  void CommitBatch();
  void Append(const WideRow& row);
  // Finds the row by ID (as the dataset's Locate does) and reads its ten
  // values into checksum; false when absent.
  bool Locate(int32_t id, double& checksum);

 private:
  OursCursor table_;             // the engine, the directory and the cursor on "Wide"
  std::vector<uint8_t> write_;   // the row appended
  std::vector<uint8_t> values_;  // the values searched
  std::vector<uint8_t> read_;    // the row found
};

class OursComponentTable {
 public:
  OursComponentTable();
  ~OursComponentTable();  // closes; errors swallowed
  OursComponentTable(const OursComponentTable&) = delete;
  OursComponentTable& operator=(const OursComponentTable&) = delete;

  static constexpr const char* kName = "ours(component)";

  // Creates the table "Wide" in folder through TMOVARITable.CreateTable and
  // opens the table component on it (primary index).
  void Create(const std::string& folder);
  void Close();

  // A transaction of the database component.
  void BeginBatch();
  void CommitBatch();
  // Append, the ten field values, Post.
  void Append(const WideRow& row);
  // Locate("ID", id) and the ten field values of the record it stands on.
  bool Locate(int32_t id, double& checksum);

 private:
  std::unique_ptr<TComponent> owner_;  // owns the database and table components
  TMOVARIDatabase* database_ = nullptr;
  TMOVARITable* table_ = nullptr;
  bool engine_held_ = false;
  // The table's fields in record order, found once after opening, as a
  // window keeps its persistent fields.
  TField* fields_[10] = {};
};

}  // namespace kt7
