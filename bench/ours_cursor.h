// OursCursor: what engine_bench's sides of our engine that work through a
// bare cursor share: the process engine started with the program's index page
// cache, one local session, one database directory on a folder, and one
// TDataCursor on a table created there and opened shared (not exclusive), as
// the program opens its tables. The members are the caller's to use between
// Create and Close. Engine failures pass on as the engine's error classes.
// Only one OursCursor (or other holder of the process engine) may be open at
// a time. Threads: one at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/table_operations.h"

namespace kt7 {

class TDataCursor;
class TDataDirectory;
class TDataSession;

// A field or a one-field index of a table the benchmark creates.
TFieldDescriptor MakeField(int number, const char* name, uint8_t type, uint16_t size);
TIndexDescriptor MakeIndex(const char* name, int field, bool unique, bool case_insensitive);

// Creates the table in the directory exclusively and returns a cursor on it
// opened shared, as the program opens its tables; the caller frees it.
TDataCursor* CreateSharedTable(TDataDirectory* directory, const char* table,
                               std::span<const TFieldDescriptor> fields,
                               std::span<const TIndexDescriptor> indexes);

class OursCursor {
 public:
  OursCursor() = default;
  ~OursCursor();  // closes; errors swallowed
  OursCursor(const OursCursor&) = delete;
  OursCursor& operator=(const OursCursor&) = delete;

  // Starts the engine unless it runs, creates the table in folder (a POSIX
  // path that exists) and opens the cursor on it, its primary index active.
  void Create(const std::string& folder, const char* table,
              std::span<const TFieldDescriptor> fields, std::span<const TIndexDescriptor> indexes);
  // Frees the cursor, rolls back a transaction left open, closes the
  // directory and the session and shuts the process engine down.
  void Close();

  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataCursor* cursor = nullptr;
};

}  // namespace kt7
