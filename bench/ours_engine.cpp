// Our engine's side of engine_bench: the workload written the way the
// program's data-access layer drives a table (record buffers filled with
// PutField, AppendRecord with the datasets' flags, key searches and ranges on
// the active index, reads copied out with GetField), so the figures say what
// the program will see. Relies on the engine core's public classes only
// (data_engine.h, data_session.h, data_directory.h, data_cursor.h). Must
// never: reach past the cursor into files or caches, or keep the table read
// lock between operations.
#include "bench/ours_engine.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/access/core/data_directory.h"
#include "engine/access/core/data_engine.h"
#include "engine/access/core/data_session.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/key_search.h"
#include "engine/storage/table_operations.h"

namespace kt7 {

namespace {

constexpr int kFieldID = 1;
constexpr int kFieldName = 2;
constexpr int kFieldAmount = 3;
constexpr int kFieldWorkDate = 4;
constexpr int kPrimaryIndex = 0;
constexpr int kNameIndex = 1;
// The index page cache the program gives each table (the engine's default
// is 65,536 bytes).
constexpr int32_t kProgramIndexBufferSize = 196'608;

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

// The engine's form of a folder: "\" delimiters and a trailing "\".
std::string EngineFolder(const std::string& folder) {
  std::string path = folder;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

}  // namespace

OursEngine::~OursEngine() {
  try {
    Close();
  } catch (...) {
  }
}

void OursEngine::Create(const std::string& folder) {
  Close();
  TDataEngine& engine = Engine();
  if (!engine.Active()) {
    engine.MaxTableIndexBufferSize = kProgramIndexBufferSize;
    engine.Startup(engine.LockFileName, engine.DefaultServerSettings());
  }
  session_ = CreateSession(engine);
  directory_ = session_->OpenDirectory("Bench", EngineFolder(folder), false, false, false);
  cursor_ = TDataCursor::Create(directory_);
  cursor_->SetTableName("Work");

  const std::array<TFieldDescriptor, 4> fields = {
      MakeField(kFieldID, "ID", kFieldInteger, 0),
      MakeField(kFieldName, "Name", kFieldString, 40),
      MakeField(kFieldAmount, "Amount", kFieldFloat, 0),
      MakeField(kFieldWorkDate, "WorkDate", kFieldDate, 0),
  };
  const std::array<TIndexDescriptor, 2> indexes = {
      MakeIndex("", kFieldID, true, false),
      MakeIndex("ByName", kFieldName, false, true),
  };
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  cursor_->Exclusive = true;
  cursor_->CreateTable(params);
  cursor_->Exclusive = false;
  cursor_->Open();

  const size_t size = static_cast<size_t>(cursor_->GetRecordSize());
  write_.assign(size, 0);
  search_.assign(size, 0);
  search_end_.assign(size, 0);
  read_.assign(size, 0);
}

void OursEngine::Close() {
  if (cursor_ != nullptr) {
    TDataCursor::Free(cursor_);
    cursor_ = nullptr;
  }
  if (session_ == nullptr) return;
  if (directory_ != nullptr) {
    if (in_batch_) directory_->RollbackTransaction(false);
    session_->CloseDirectory(directory_, false);
    directory_ = nullptr;
  }
  in_batch_ = false;
  TDataEngine& engine = Engine();
  engine.FreeSession(session_);
  session_ = nullptr;
  engine.Shutdown();
  FreeEngine();
}

void OursEngine::BeginBatch() {
  directory_->StartTransaction(false);
  in_batch_ = true;
}

void OursEngine::CommitBatch() {
  directory_->CommitTransaction(false, true, false);
  in_batch_ = false;
}

void OursEngine::Insert(int32_t id, const char* name, double amount, int32_t work_date) {
  uint8_t* record = write_.data();
  cursor_->ClearRecordBuffer(record);
  cursor_->PutField(kFieldID, record, false, false, &id);
  cursor_->PutField(kFieldName, record, false, false, name);
  cursor_->PutField(kFieldAmount, record, false, false, &amount);
  cursor_->PutField(kFieldWorkDate, record, false, false, &work_date);
  cursor_->AppendRecord(record, true, false, false, false, true);
  AfterPost();
}

void OursEngine::AfterPost() {
  if (in_batch_) return;
  // The program's flush after a post: the cached writes of an exclusive
  // table first (a shared table wrote them at the end of the write), then
  // the system's buffers.
  if (cursor_->Exclusive && !cursor_->InTransaction())
    cursor_->FlushBuffers(true, false, false, false, false);
  if (durable_) cursor_->FlushOSBuffers();
}

bool OursEngine::FindById(int32_t id) {
  UseIndex(kPrimaryIndex);
  uint8_t* values = search_.data();
  cursor_->ClearRecordBuffer(values);
  cursor_->PutField(kFieldID, values, false, false, &id);
  bool found = false;
  InReadStep([&] {
    found = FindKey(cursor_->Tree(), cursor_->NavState(), *cursor_, false, values, read_.data(), 0,
                    false, 0);
  });
  return found;
}

bool OursEngine::LookupById(int32_t id, double& checksum) {
  if (!FindById(id)) return false;
  AddRecord(read_.data(), checksum);
  return true;
}

int64_t OursEngine::ScanNameRange(const char* low, const char* high, double& checksum) {
  UseIndex(kNameIndex);
  cursor_->ClearRecordBuffer(search_.data());
  cursor_->PutField(kFieldName, search_.data(), false, false, low);
  cursor_->ClearRecordBuffer(search_end_.data());
  cursor_->PutField(kFieldName, search_end_.data(), false, false, high);
  InReadStep([&] {
    SetRange(cursor_->Tree(), cursor_->NavState(), *cursor_, false, search_.data(), 1,
             search_end_.data(), 1);
  });
  cursor_->SetToBegin();
  int64_t rows = 0;
  while (cursor_->GetNextRecord(read_.data()) == kReadOK) {
    AddRecord(read_.data(), checksum);
    ++rows;
  }
  InReadStep([&] { ResetRange(cursor_->NavState(), *cursor_); });
  return rows;
}

bool OursEngine::UpdateAmount(int32_t id, double amount) {
  if (!FindById(id)) return false;
  uint8_t* record = read_.data();
  if (cursor_->GetCurrentRecord(record, true) != kReadOK) return false;
  cursor_->PutField(kFieldAmount, record, false, false, &amount);
  cursor_->ModifyRecord(record);
  AfterPost();
  return true;
}

bool OursEngine::DeleteById(int32_t id) {
  if (!FindById(id)) return false;
  uint8_t* record = read_.data();
  if (cursor_->GetCurrentRecord(record, false) != kReadOK) return false;
  cursor_->DeleteRecord(record);
  AfterPost();
  return true;
}

int32_t OursEngine::ReadAtPosition(int32_t n, double& checksum) {
  UseIndex(kPrimaryIndex);
  if (!cursor_->SetToRecordNumber(n)) return 0;
  uint8_t* record = read_.data();
  if (cursor_->GetCurrentRecord(record, false) != kReadOK) return 0;
  AddRecord(record, checksum);
  bool is_null = false;
  int32_t id = 0;
  cursor_->GetField(kFieldID, record, is_null, &id);
  return id;
}

int64_t OursEngine::CountFiltered(const std::string& text, bool case_insensitive, uint8_t& level) {
  // The options the dataset component passes for a filter text.
  TFilter* filter = cursor_->AddFilter(nullptr, text, false, case_insensitive, true, false, nullptr,
                                       true, nullptr);
  int64_t count = 0;
  try {
    cursor_->ActivateFilter(filter);
    level = filter->OptimizeLevel();
    count = cursor_->GetRecordCount();
  } catch (...) {
    cursor_->DropFilter(filter);
    throw;
  }
  cursor_->DropFilter(filter);
  return count;
}

void OursEngine::AddRecord(const uint8_t* record, double& checksum) const {
  bool is_null = false;
  int32_t id = 0;
  char name[48] = {};
  double amount = 0;
  int32_t work_date = 0;
  cursor_->GetField(kFieldID, record, is_null, &id);
  cursor_->GetField(kFieldName, record, is_null, name);
  cursor_->GetField(kFieldAmount, record, is_null, &amount);
  cursor_->GetField(kFieldWorkDate, record, is_null, &work_date);
  checksum += static_cast<double>(id) + amount + static_cast<double>(work_date) +
              static_cast<double>(std::strlen(name));
}

template <typename Search>
void OursEngine::InReadStep(Search&& search) {
  cursor_->CheckForChanges();
  try {
    search();
  } catch (...) {
    cursor_->ReadUnlockTable();
    throw;
  }
  cursor_->ReadUnlockTable();
}

void OursEngine::UseIndex(int number) {
  if (cursor_->GetActiveIndex() != number) cursor_->SetActiveIndex(number);
}

}  // namespace kt7
