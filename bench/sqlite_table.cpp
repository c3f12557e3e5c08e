// The SQLite side of the table-component operations of engine_bench: plain
// prepared statements, bound per call, as an application writes them. Each
// row read copies out the same ten values the other sides read.
#include "bench/sqlite_table.h"

#include <sqlite3.h>

#include <string>

namespace kt7 {

namespace {

// Code keeps SQLite's default, case-sensitive collation, whereas the index on Name ignores letter
// case.
constexpr const char* kSchema =
    "CREATE TABLE Wide(ID INTEGER PRIMARY KEY, Code VARCHAR(12), Name VARCHAR(40), Amount FLOAT, "
    "Quantity INTEGER, Rate FLOAT, WorkDate DATE, DueDate DATE, Note VARCHAR(30), "
    "Status INTEGER);"
    "CREATE INDEX WideByCode ON Wide(Code);"
    "CREATE INDEX WideByName ON Wide(Name COLLATE NOCASE);";

}  // namespace

// Finalizes the two statements while db_ still exists; the destructor of db_ then finds no open
// connection. Errors stop here because a destructor must not throw.
SqliteTable::~SqliteTable() {
  try {
    Close();
  } catch (...) {
  }
}

// Closing first finalizes statements left from an earlier Create. The schema goes in before the
// two are prepared, because both refer to Wide.
void SqliteTable::Create(const std::string& folder) {
  Close();
  db_.Create(folder + "/wide.db", kSchema);
  insert_ = db_.Prepare(
      "INSERT INTO Wide(ID, Code, Name, Amount, Quantity, Rate, WorkDate, DueDate, Note, Status) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  select_ = db_.Prepare(
      "SELECT ID, Code, Name, Amount, Quantity, Rate, WorkDate, DueDate, Note, Status FROM Wide "
      "WHERE ID = ?1");
}

void SqliteTable::Close() {
  // Only these two statements are kept; the batch calls run their text through Exec and leave
  // nothing to finalize.
  db_.Close({&insert_, &select_});
}

void SqliteTable::BeginBatch() {
  // SQLite does not nest BEGIN, so a second call before CommitBatch throws.
  db_.Exec("BEGIN");
}

void SqliteTable::CommitBatch() {
  db_.Exec("COMMIT");
}

void SqliteTable::Append(const WideRow& row) {
  // Parameters count from 1 in the column order of the INSERT. The texts are bound without a copy
  // and with length -1, so the arrays in row must be zero-terminated and outlive the step.
  sqlite3_bind_int(insert_, 1, row.id);
  sqlite3_bind_text(insert_, 2, row.code.data(), -1, SQLITE_STATIC);
  sqlite3_bind_text(insert_, 3, row.name.data(), -1, SQLITE_STATIC);
  sqlite3_bind_double(insert_, 4, row.amount);
  sqlite3_bind_int(insert_, 5, row.quantity);
  sqlite3_bind_double(insert_, 6, row.rate);
  sqlite3_bind_int(insert_, 7, row.work_date);
  sqlite3_bind_int(insert_, 8, row.due_date);
  sqlite3_bind_text(insert_, 9, row.note.data(), -1, SQLITE_STATIC);
  sqlite3_bind_int(insert_, 10, row.status);
  if (sqlite3_step(insert_) != SQLITE_DONE) db_.Fail("insert");
  sqlite3_reset(insert_);
}

bool SqliteTable::Locate(int32_t id, double& checksum) {
  sqlite3_bind_int(select_, 1, id);
  const int rc = sqlite3_step(select_);
  if (rc == SQLITE_ROW) {
    sqlite3_stmt* s = select_;
    // Texts are copied out, as the other sides copy theirs.
    char code[16], name[48], note[32];
    // Result columns count from 0, one less than the parameters in Append: Note is parameter 9
    // there and column 8 here. The buffers exceed the 13, 41 and 31 bytes of WideRow's arrays, so
    // no text appended from one is cut.
    const size_t code_length = CopyColumnText(s, 1, code, sizeof code);
    const size_t name_length = CopyColumnText(s, 2, name, sizeof name);
    const size_t note_length = CopyColumnText(s, 8, note, sizeof note);
    // With ID 5, text lengths 9, 20 and 10, Amount 12.5, Quantity 3, Rate 1.5, dates 737425 and
    // 737455 and Status 2, the sum added is 1474943.
    checksum += WideChecksum(sqlite3_column_int(s, 0), code_length, name_length,
                             sqlite3_column_double(s, 3), sqlite3_column_int(s, 4),
                             sqlite3_column_double(s, 5), sqlite3_column_int(s, 6),
                             sqlite3_column_int(s, 7), note_length, sqlite3_column_int(s, 9));
  }
  // Comes after the columns are read, since it discards the row, and before the failure check, so
  // that select_ can be bound again either way.
  sqlite3_reset(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.Fail("select");
  return rc == SQLITE_ROW;
}

}  // namespace kt7
