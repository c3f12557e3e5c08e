// SqliteConnection: what engine_bench's SQLite sides share: one connection to
// one database file, made in WAL mode with synchronous=NORMAL and given its
// schema, with statements prepared to be kept. Every failure throws
// std::runtime_error with SQLite's message. The statements stay the owner's;
// Close finalizes those it is given. Threads: one at a time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kt7 {

class SqliteConnection {
 public:
  SqliteConnection() = default;
  ~SqliteConnection();  // closes
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Creates (or opens) the database file and runs schema (several statements
  // allowed) on it.
  void Create(const std::string& file, const char* schema);
  // Finalizes the statements (null ones allowed), sets them to null and
  // closes the connection.
  void Close(std::initializer_list<sqlite3_stmt**> statements);

  void Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  [[noreturn]] void Fail(const char* what) const;

  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Copies the text of a column of the current row into out (at most room - 1
// bytes and a terminating zero), as our side copies its texts out; the
// length copied.
size_t CopyColumnText(sqlite3_stmt* statement, int column, char* out, size_t room);

}  // namespace kt7
