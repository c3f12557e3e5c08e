// The engine objects a data session's client may name, by the 32-bit handles
// the server gave out, and the checks on the names and paths a client sends.
//
// A handle is a registry id, never an address: a forged or stale number, or
// one of another session, names nothing and raises 11308. The registry does
// not own the objects (the engine session does); whoever frees an object
// forgets its handle first.
//
// Paths: a client's file name is relative to its database's folder. An
// absolute name, a "..", a drive letter, or a name whose existing part leads
// (through links) outside the folder raises 11013 before anything is read
// or written; import, export and backup files may not carry an extension of
// the engine's table files, nor be the folder's lock file. Table names may
// not hold path parts, and a table whose file in the folder is a link is
// refused: its data would lie wherever the link points. A file a request
// writes over must be of the kind it writes (a text export over text, a
// backup over a backup), so that no request destroys another kind of file.
//
// Threads: one connection thread at a time (the session's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kt7 {

class TDataDirectory;
class TDataCursor;
class TDataEngine;
class TDataTable;
class TFilter;
class TQueryStatement;

class TServerHandles {
 public:
  enum Kind : uint8_t { kDirectory = 1, kCursor = 2, kFilter = 3, kStatement = 4 };

  int32_t AddDirectory(TDataDirectory* directory) { return Add(kDirectory, directory, nullptr); }
  int32_t AddCursor(TDataCursor* cursor) { return Add(kCursor, cursor, nullptr); }
  int32_t AddFilter(TFilter* filter, TDataCursor* cursor) { return Add(kFilter, filter, cursor); }
  int32_t AddStatement(TQueryStatement* statement) { return Add(kStatement, statement, nullptr); }

  // The object of a live handle of that kind; 11308 otherwise.
  TDataDirectory* Directory(int32_t handle) const {
    return static_cast<TDataDirectory*>(Find(kDirectory, handle).object);
  }
  TDataCursor* Cursor(int32_t handle) const {
    return static_cast<TDataCursor*>(Find(kCursor, handle).object);
  }
  TQueryStatement* Statement(int32_t handle) const {
    return static_cast<TQueryStatement*>(Find(kStatement, handle).object);
  }
  // The handle of the result cursor a statement's client was last given
  // (0 when none): it goes with the statement and with each new prepare.
  int32_t& ResultHandle(int32_t statement_handle) {
    return FindEntry(kStatement, statement_handle).result;
  }
  // How many open cursors the client holds on the table: the client's own
  // view of the table's users, which cursors the server keeps for its
  // statements do not change.
  int OpenCursorsOn(const TDataTable* table) const;
  // Whether the client holds any open cursor.
  bool AnyOpenCursor() const;
  // A reconnection: a reply may have been lost, so every cursor takes the
  // client's position items over at its next request.
  void AllOutOfStep();
  // The handle of an object of that kind; 0 when it has none.
  int32_t FindHandle(Kind kind, const void* object) const;
  // Forgets a statement and its result cursor.
  void RemoveStatement(int32_t handle);
  // A filter handle must belong to the cursor it is used on.
  TFilter* Filter(int32_t handle, const TDataCursor* cursor) const;
  // The same without raising: null for a handle that names no filter of
  // the cursor.
  TFilter* FindFilter(int32_t handle, const TDataCursor* cursor) const;

  // Whether the client's position items are to be taken over at the
  // cursor's next request (a read-ahead left the server cursor elsewhere).
  bool& OutOfStep(int32_t cursor_handle) { return FindEntry(kCursor, cursor_handle).out_of_step; }
  // The records of the cursor's last read-ahead, each as the cursor stood
  // on it: the client's position names one of them by its key.
  struct ReadAheadRows {
    size_t key_size = 0;
    size_t record_size = 0;
    std::vector<uint8_t> keys;
    std::vector<uint8_t> records;
    std::vector<int32_t> numbers;  // physical record numbers
    void Clear() {
      keys.clear();
      records.clear();
      numbers.clear();
    }
  };
  ReadAheadRows& ReadAhead(int32_t cursor_handle) {
    return FindEntry(kCursor, cursor_handle).read_ahead;
  }

  void Remove(int32_t handle) { entries_.erase(handle); }
  // Forgets a cursor and its filters.
  void RemoveCursor(int32_t handle);
  void RemoveFiltersOf(const TDataCursor* cursor);
  // Forgets a directory and every cursor (and filter) and statement made on
  // it.
  void RemoveDirectory(int32_t handle);

 private:
  struct Entry {
    Kind kind;
    void* object;
    TDataCursor* owner;  // a filter's cursor
    bool out_of_step = false;
    ReadAheadRows read_ahead = {};
    int32_t result = 0;  // a statement's result cursor handle
  };
  int32_t Add(Kind kind, void* object, TDataCursor* owner);
  const Entry& Find(Kind kind, int32_t handle) const;
  Entry& FindEntry(Kind kind, int32_t handle);

  std::map<int32_t, Entry> entries_;
  int32_t last_ = 0;
};

// Raises 11308: a request that cannot be what it claims (a handle that names
// nothing of the session's, an item of the wrong size or count).
[[noreturn]] void RaiseInvalidRequest();

// Raises 11013 for a table name holding "/", "\", ":" or "..".
void CheckClientTableName(std::string_view name);

// The full path of a client's file name within the folder (which ends with
// the engine's "\" delimiter or not), in the engine's "\" form. Raises 11013
// for anything outside it; `not_table_file` also refuses the extensions of
// the engine's table files.
std::string ResolveClientPath(const TDataEngine& engine, std::string_view folder,
                              std::string_view name, bool not_table_file);

// Raises 11013 when a file of the table (any of the engine's table file
// extensions, matched ignoring case as tables are found) in the folder is
// a link or anything but a plain file.
void CheckClientTableFiles(const TDataEngine& engine, std::string_view folder,
                           std::string_view name);

// What a request writes into a client's file.
enum class TClientFileKind : uint8_t { kText, kBackup };
// Raises 11013 when the file at the path (engine form) exists and is not of
// that kind: text holds no NUL or other control bytes but tab, line breaks
// and form feed, and does not begin with the engine's signature; a backup
// begins with a signature. An empty file may be written over by either.
void CheckOverwrite(const TDataEngine& engine, const std::string& path, TClientFileKind kind);

}  // namespace kt7
