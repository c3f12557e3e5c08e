// The SQLite side of engine_bench: plain use of SQLite's C API as an
// application would write it (prepared statements bound per call, WAL journal,
// synchronous=NORMAL), so that the figures of our engine have an honest
// yardstick. Relies on the system's libsqlite3 only (through
// sqlite_connection.h). Nothing here may favour or handicap either side: each
// row read copies out the same four values the engine's cursor copies out.
#include "bench/sqlite_engine.h"

#include <sqlite3.h>

#include <string>

namespace kt7 {

namespace {

// The NOCASE collation of the index must be repeated in the queries on Name; a comparison under
// the column's default collation could not use this index.
constexpr const char* kSchema =
    "CREATE TABLE Work(ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, WorkDate DATE);"
    "CREATE INDEX WorkByName ON Work(Name COLLATE NOCASE);";

// Adds one row's four values to the checksum, reading columns 0..3.
void AddRow(sqlite3_stmt* statement, double& checksum) {
  // Holds the declared 40 characters and the zero. SQLite does not enforce VARCHAR lengths, so a
  // longer text would count as 40 bytes in the checksum.
  char name[41];
  const size_t n = CopyColumnText(statement, 1, name, sizeof name);
  // ID 7, a name of 4 bytes, Amount 2.5 and WorkDate 737425 add 7 + 2.5 + 737425 + 4 = 737438.5.
  checksum += static_cast<double>(sqlite3_column_int(statement, 0)) +
              sqlite3_column_double(statement, 2) +
              static_cast<double>(sqlite3_column_int(statement, 3)) + static_cast<double>(n);
}

}  // namespace

// An exception leaving a destructor would end the process. Close runs here, before db_ is
// destroyed, because only this class knows which statements to finalize.
SqliteEngine::~SqliteEngine() {
  try {
    Close();
  } catch (...) {
  }
}

// Closing first allows the object to be reused. The schema must run before the statements are
// prepared, as SQLite resolves their table and index names at that point. A file that already
// holds Work makes CREATE TABLE fail.
void SqliteEngine::Create(const std::string& folder) {
  Close();
  db_.Create(folder + "/work.db", kSchema);
  insert_ = db_.Prepare("INSERT INTO Work(ID, Name, Amount, WorkDate) VALUES(?1, ?2, ?3, ?4)");
  lookup_ = db_.Prepare("SELECT ID, Name, Amount, WorkDate FROM Work WHERE ID = ?1");
  // Both the range test and the ordering use NOCASE, so WorkByName can serve the two together
  // without a separate sort.
  range_ = db_.Prepare(
      "SELECT ID, Name, Amount, WorkDate FROM Work WHERE Name COLLATE NOCASE BETWEEN ?1 AND ?2 "
      "ORDER BY Name COLLATE NOCASE");
  update_ = db_.Prepare("UPDATE Work SET Amount = ?2 WHERE ID = ?1");
  delete_ = db_.Prepare("DELETE FROM Work WHERE ID = ?1");
  count_amount_ = db_.Prepare("SELECT count(*) FROM Work WHERE Amount > ?1");
  count_name_ = db_.Prepare("SELECT count(*) FROM Work WHERE Name = ?1 COLLATE NOCASE");
  // NOT INDEXED forbids the use of WorkByName, which forces a read of the whole table for the same
  // answer as count_name_.
  count_name_noindex_ =
      db_.Prepare("SELECT count(*) FROM Work NOT INDEXED WHERE Name = ?1 COLLATE NOCASE");
  begin_ = db_.Prepare("BEGIN");
  commit_ = db_.Prepare("COMMIT");
}

void SqliteEngine::Close() {
  // Each statement prepared in Create has to be listed here, or the connection could not close.
  db_.Close({&insert_, &lookup_, &range_, &update_, &delete_, &begin_, &commit_, &count_amount_,
             &count_name_, &count_name_noindex_});
}

void SqliteEngine::BeginBatch() {
  if (sqlite3_step(begin_) != SQLITE_DONE) db_.Fail("begin");
  // The reset makes the statement ready to be stepped again for the next batch.
  sqlite3_reset(begin_);
}

void SqliteEngine::CommitBatch() {
  if (sqlite3_step(commit_) != SQLITE_DONE) db_.Fail("commit");
  sqlite3_reset(commit_);
}

void SqliteEngine::Insert(int32_t id, const char* name, double amount, int32_t work_date) {
  sqlite3_bind_int(insert_, 1, id);
  // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so name must stay valid
  // until the step is done. The next call binds a new pointer before stepping again.
  sqlite3_bind_text(insert_, 2, name, -1, SQLITE_STATIC);
  sqlite3_bind_double(insert_, 3, amount);
  sqlite3_bind_int(insert_, 4, work_date);
  if (sqlite3_step(insert_) != SQLITE_DONE) db_.Fail("insert");
  sqlite3_reset(insert_);
}

void SqliteEngine::SetDurableCommits(bool durable) {
  // SQLite rejects a change of this setting inside a transaction, so call it outside BeginBatch
  // and CommitBatch.
  db_.Exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

bool SqliteEngine::LookupById(int32_t id, double& checksum) {
  sqlite3_bind_int(lookup_, 1, id);
  const int rc = sqlite3_step(lookup_);
  // The columns are read before the reset, which invalidates the current row. The saved rc then
  // separates a found row, an absent one (SQLITE_DONE) and a failure.
  if (rc == SQLITE_ROW) AddRow(lookup_, checksum);
  sqlite3_reset(lookup_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) db_.Fail("lookup");
  return rc == SQLITE_ROW;
}

int64_t SqliteEngine::ScanNameRange(const char* low, const char* high, double& checksum) {
  sqlite3_bind_text(range_, 1, low, -1, SQLITE_STATIC);
  sqlite3_bind_text(range_, 2, high, -1, SQLITE_STATIC);
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(range_)) == SQLITE_ROW) {
    AddRow(range_, checksum);
    ++rows;
  }
  // Ends the read that the scan held open, on success and on failure alike. If low sorts after
  // high the loop body never runs and the result is 0.
  sqlite3_reset(range_);
  if (rc != SQLITE_DONE) db_.Fail("range scan");
  return rows;
}

bool SqliteEngine::UpdateAmount(int32_t id, double amount) {
  sqlite3_bind_int(update_, 1, id);
  sqlite3_bind_double(update_, 2, amount);
  if (sqlite3_step(update_) != SQLITE_DONE) db_.Fail("update");
  sqlite3_reset(update_);
  // The count covers rows matched by the WHERE clause, so writing the Amount a row already has
  // still returns true. ID is the primary key, which limits it to 0 or 1.
  return sqlite3_changes(db_.Handle()) == 1;
}

bool SqliteEngine::DeleteById(int32_t id) {
  sqlite3_bind_int(delete_, 1, id);
  if (sqlite3_step(delete_) != SQLITE_DONE) db_.Fail("delete");
  sqlite3_reset(delete_);
  return sqlite3_changes(db_.Handle()) == 1;
}

namespace {

// Steps a bound count(*) statement and resets it.
int64_t StepCount(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  // count(*) yields one row even for an empty table and is never negative, which leaves -1 free to
  // tell the callers that the step failed.
  const int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_reset(statement);
  return count;
}

}  // namespace

int64_t SqliteEngine::CountAmountAbove(double amount) {
  sqlite3_bind_double(count_amount_, 1, amount);
  const int64_t count = StepCount(count_amount_);
  if (count < 0) db_.Fail("count by Amount");
  return count;
}

int64_t SqliteEngine::CountName(const char* name, bool use_index) {
  // Both statements take the name as parameter 1 and differ only in the index they may use, so the
  // rest is shared.
  sqlite3_stmt* statement = use_index ? count_name_ : count_name_noindex_;
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  const int64_t count = StepCount(statement);
  if (count < 0) db_.Fail("count by Name");
  return count;
}

}  // namespace kt7
