// engine_bench's SQL sides: statements prepared and run through each
// engine's own statement interface.
#include "bench/sql_sides.h"

#include <sqlite3.h>

#include <stdexcept>

#include "engine/sql/query_statement.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace kt7 {

namespace {

// Puts our engine and SQLite behind matching sets of operations on an Orders table of id, cust and
// amt: bulk fill, single inserts, arbitrary statements and a row count. Create comes first, since
// the other operations use the table or connection it opens. Each side keeps one prepared insert
// for repeated use, while Execute prepares its text anew on each call. Batches are explicit
// transactions that the caller opens and commits around its own inserts; Fill opens one itself.
constexpr const char* kInsertText = "INSERT INTO Orders VALUES (?, ?, ?)";

// Parses the text and then verifies the resulting query, leaving a statement ready for
// ExecuteStatement. It is tied to the given directory, so it should be dropped before that
// directory closes.
std::unique_ptr<TQueryStatement> PrepareOn(TDataDirectory* directory, const std::string& sql) {
  auto statement = std::make_unique<TQueryStatement>(directory);
  statement->ParseText(sql);
  VerifyStatement(*statement->DataQuery);
  return statement;
}

// The size comes from the C++ type of the value, so the type tag passed in has to agree with it: a
// double goes with kExpTypeFloat and is stored as 8 bytes.
template <class T>
void SetParameter(TExpToken& node, uint8_t type, T value) {
  node.DataType = type;
  node.SetDataSize(static_cast<int32_t>(sizeof(T)));
  node.SetValueAs(value);
  node.IsNull = 0;
}

}  // namespace

OursSql::OursSql() = default;

OursSql::~OursSql() {
  // An exception leaving a destructor would end the program, so a failing Close is swallowed here;
  // callers who want the error call Close themselves.
  try {
    Close();
  } catch (...) {
  }
}

void OursSql::Create(const std::string& folder) {
  const TFieldDescriptor fields[] = {MakeField(1, "id", kFieldInteger, 0),
                                     MakeField(2, "cust", kFieldInteger, 0),
                                     MakeField(3, "amt", kFieldFloat, 0)};
  const TIndexDescriptor indexes[] = {MakeIndex("", 1, true, false)};
  table_.Create(folder, "Orders", fields, indexes);
}

void OursSql::Close() {
  // The insert statement was built on the table's directory, so it goes before the table is
  // closed.
  insert_.reset();
  table_.Close();
}

// Appends records straight through the table cursor, without SQL, unlike the SQLite side, whose
// Fill uses the prepared insert.
void OursSql::Fill(const std::vector<OrderRow>& rows) {
  TDataCursor& cursor = *table_.cursor;
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  BeginBatch();
  for (const OrderRow& row : rows) {
    cursor.InitNewRecord(record.data());
    cursor.PutField(1, record.data(), false, false, &row.id);
    cursor.PutField(2, record.data(), false, false, &row.cust);
    cursor.PutField(3, record.data(), false, false, &row.amt);
    cursor.AppendRecord(record.data());
  }
  CommitBatch();
}

void OursSql::BeginBatch() {
  table_.directory->StartTransaction(false);
}

void OursSql::CommitBatch() {
  table_.directory->CommitTransaction(false, true, false);
}

void OursSql::Insert(const OrderRow& row) {
  // Built on the first insert and kept until Close, so the cost of parsing and verifying falls on
  // that first call alone.
  if (!insert_) insert_ = PrepareOn(table_.directory, kInsertText);
  // Params counts from 0 in the order of the markers in kInsertText: id, cust, amt.
  SetParameter(*insert_->Params.at(0), kExpTypeInteger, row.id);
  SetParameter(*insert_->Params.at(1), kExpTypeInteger, row.cust);
  SetParameter(*insert_->Params.at(2), kExpTypeFloat, row.amt);
  TDataCursor* result = nullptr;
  ExecuteStatement(*insert_->DataQuery, result);
}

int64_t OursSql::Execute(const std::string& sql) {
  const std::unique_ptr<TQueryStatement> statement = PrepareOn(table_.directory, sql);
  TDataCursor* result = nullptr;
  ExecuteStatement(*statement->DataQuery, result);
  return statement->DataQuery->FRowsAffected;
}

int64_t OursSql::CountRows() {
  // Insert and Execute work through statements of their own, not this cursor, so it is refreshed
  // before its count is read.
  table_.cursor->Refresh();
  return table_.cursor->GetTableRecordCount();
}

SqliteSql::~SqliteSql() {
  try {
    Close();
  } catch (...) {
  }
}

void SqliteSql::Create(const std::string& folder) {
  // Lets Create be called again on an object that is already open.
  Close();
  db_.Create(folder + "/orders.db",
             "CREATE TABLE Orders(id INTEGER PRIMARY KEY, cust INTEGER, amt REAL)");
  // Prepared after the table exists, because SQLite resolves table and column names while
  // preparing.
  insert_ = db_.Prepare("INSERT INTO Orders(id, cust, amt) VALUES(?1, ?2, ?3)");
}

void SqliteSql::Close() {
  db_.Close({&insert_});
}

void SqliteSql::Fill(const std::vector<OrderRow>& rows) {
  BeginBatch();
  // Insert opens no transaction itself, so the rows all share the one begun above.
  for (const OrderRow& row : rows) Insert(row);
  CommitBatch();
}

void SqliteSql::BeginBatch() {
  db_.Exec("BEGIN");
}

void SqliteSql::CommitBatch() {
  db_.Exec("COMMIT");
}

void SqliteSql::Insert(const OrderRow& row) {
  sqlite3_bind_int(insert_, 1, row.id);
  sqlite3_bind_int(insert_, 2, row.cust);
  sqlite3_bind_double(insert_, 3, row.amt);
  if (sqlite3_step(insert_) != SQLITE_DONE) db_.Fail("insert");
  sqlite3_reset(insert_);
}

int64_t SqliteSql::Execute(const std::string& sql) {
  sqlite3_stmt* statement = db_.Prepare(sql.c_str());
  // Only a statement that returns rows has result columns, which decides what the return value
  // means: a SELECT yielding 5 rows returns 5, an UPDATE changing 3 rows returns 3 from
  // sqlite3_changes.
  const bool query = sqlite3_column_count(statement) > 0;
  int64_t rows = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
  // Finalized before rc is examined, so the statement is released on failure too.
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) db_.Fail(sql.c_str());
  return query ? rows : sqlite3_changes(db_.Handle());
}

int64_t SqliteSql::CountRows() {
  sqlite3_stmt* statement = db_.Prepare("SELECT count(*) FROM Orders");
  // Stays -1 if the step yields no row, which keeps a failed count distinct from an empty table's
  // 0.
  int64_t count = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

}  // namespace kt7
