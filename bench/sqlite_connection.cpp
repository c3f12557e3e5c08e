// The SQLite connection of engine_bench's SQLite sides: plain use of SQLite's
// C API as an application would write it (WAL journal, synchronous=NORMAL,
// statements prepared once to be reused). Relies on the system's libsqlite3
// only.
#include "bench/sqlite_connection.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace kt7 {

// Passes no statements, so an owner must have finalized its own through Close before this runs;
// sqlite3_close refuses a connection that still has some.
SqliteConnection::~SqliteConnection() {
  Close({});
}

void SqliteConnection::Create(const std::string& file, const char* schema) {
  Close({});
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    Fail("open");
  }
  // WAL mode is recorded in the database file, while synchronous belongs to this connection and
  // has to be set again after each open.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec(schema);
}

void SqliteConnection::Close(std::initializer_list<sqlite3_stmt**> statements) {
  for (sqlite3_stmt** statement : statements) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  if (db_ != nullptr) {
    // Runs after the loop because SQLite closes a connection only once its statements are
    // finalized. The null check and reset of db_ let Close be called repeatedly.
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void SqliteConnection::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = std::string("sqlite: ") + sql + ": " + (message ? message : "?");
    // SQLite allocated the message, so it is freed here, after text has taken its copy and before
    // the throw.
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

sqlite3_stmt* SqliteConnection::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Fail(sql);
  }
  return statement;
}

void SqliteConnection::Fail(const char* what) const {
  throw std::runtime_error(std::string("sqlite: ") + what + ": " +
                           (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open"));
}

size_t CopyColumnText(sqlite3_stmt* statement, int column, char* out, size_t room) {
  // The text is fetched before its byte count, since fetching may convert the value to UTF-8 and
  // change its length. A NULL column gives a null pointer and length 0, hence an empty string.
  // room must be at least 1: with room 41, a 50-byte text is cut to 40 bytes plus the zero.
  const auto* text = sqlite3_column_text(statement, column);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(statement, column));
  if (n >= room) n = room - 1;
  if (text != nullptr) std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace kt7
