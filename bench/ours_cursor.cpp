// The engine set up for a benchmark table the way the program sets it up for
// its own: started with the program's index page cache, a local session, a
// directory on the folder, the table created exclusively and then opened
// shared. Relies on the engine core's public classes only.
#include "bench/ours_cursor.h"

#include <algorithm>

#include "bench/bench_support.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace kt7 {

namespace {

// The engine's form of a folder: "\" delimiters and a trailing "\".
std::string EngineFolder(const std::string& folder) {
  std::string path = folder;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

}  // namespace

TFieldDescriptor MakeField(int number, const char* name, uint8_t type, uint16_t size) {
  TFieldDescriptor field{};
  field.FieldNumber = static_cast<int16_t>(number);
  field.Name.Assign(name);
  field.DataType = type;
  field.Size = size;
  return field;
}

TIndexDescriptor MakeIndex(const char* name, int field, bool unique, bool case_insensitive) {
  TIndexDescriptor index{};
  index.Name.Assign(name);
  index.FieldCount = 1;
  index.FieldNumbers[0] = static_cast<int16_t>(field);
  index.Unique = unique ? 1 : 0;
  index.CaseInsensitive = case_insensitive ? 1 : 0;
  return index;
}

OursCursor::~OursCursor() {
  try {
    Close();
  } catch (...) {
  }
}

void OursCursor::Create(const std::string& folder, const char* table,
                        std::span<const TFieldDescriptor> fields,
                        std::span<const TIndexDescriptor> indexes) {
  Close();
  TDataEngine& engine = Engine();
  if (!engine.Active()) {
    engine.MaxTableIndexBufferSize = kProgramIndexBufferSize;
    engine.Startup(engine.LockFileName, engine.DefaultServerSettings());
  }
  session = CreateSession(engine);
  directory = session->OpenDirectory("Bench", EngineFolder(folder), false, false, false);
  cursor = CreateSharedTable(directory, table, fields, indexes);
}

TDataCursor* CreateSharedTable(TDataDirectory* directory, const char* table,
                               std::span<const TFieldDescriptor> fields,
                               std::span<const TIndexDescriptor> indexes) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  try {
    cursor->SetTableName(table);
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->Exclusive = true;
    cursor->CreateTable(params);
    cursor->Exclusive = false;
    cursor->Open();
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  return cursor;
}

void OursCursor::Close() {
  if (cursor != nullptr) {
    TDataCursor::Free(cursor);
    cursor = nullptr;
  }
  if (session == nullptr) return;
  if (directory != nullptr) {
    if (directory->TransactionActive()) directory->RollbackTransaction(false);
    session->CloseDirectory(directory, false);
    directory = nullptr;
  }
  TDataEngine& engine = Engine();
  engine.FreeSession(session);
  session = nullptr;
  engine.Shutdown();
  FreeEngine();
}

}  // namespace kt7
