// Our engine's side of engine_bench: the workload written the way the
// program's data-access layer drives a table (record buffers filled with
// PutField, AppendRecord with the datasets' flags, key searches and ranges on
// the active index, reads copied out with GetField), so the figures say what
// the program will see. Relies on the engine core's public classes only
// (set up through ours_cursor.h; data_directory.h, data_cursor.h). Must
// never: reach past the cursor into files or caches, or keep the table read
// lock between operations.
#include "bench/ours_engine.h"

#include <array>
#include <cstring>

#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/key_search.h"

namespace kt7 {

namespace {

// Four record buffers, sized once by Create from the open cursor's record size, carry the data:
// one for the row written, two for search values, one for the row read. Lookups, updates and
// deletes share one path: FindById makes the primary index active and leaves the cursor on the
// row, and the edits then read it again there before they write. A name scan instead sets a range
// on the second index, walks it and takes it off. Writes end in AfterPost, which does nothing
// inside a batch. Create must come first, since the operations use the cursor and buffers without
// a check.
constexpr int kFieldID = 1;
constexpr int kFieldName = 2;
constexpr int kFieldAmount = 3;
constexpr int kFieldWorkDate = 4;
constexpr int kPrimaryIndex = 0;
constexpr int kNameIndex = 1;

}  // namespace

// A destructor is noexcept by default, so an engine error leaving Close here would end the
// process.
OursEngine::~OursEngine() {
  try {
    Close();
  } catch (...) {
  }
}

void OursEngine::Create(const std::string& folder) {
  Close();
  const std::array<TFieldDescriptor, 4> fields = {
      MakeField(kFieldID, "ID", kFieldInteger, 0),
      MakeField(kFieldName, "Name", kFieldString, 40),
      MakeField(kFieldAmount, "Amount", kFieldFloat, 0),
      MakeField(kFieldWorkDate, "WorkDate", kFieldDate, 0),
  };
  // The order fixes the index numbers: the primary is 0 and "ByName" is 1, which UseIndex gets
  // through kPrimaryIndex and kNameIndex. An index inserted between them would send the searches
  // to the wrong one.
  const std::array<TIndexDescriptor, 2> indexes = {
      MakeIndex("", kFieldID, true, false),
      MakeIndex("ByName", kFieldName, false, true),
  };
  table_.Create(folder, "Work", fields, indexes);

  const size_t size = static_cast<size_t>(table_.cursor->GetRecordSize());
  write_.assign(size, 0);
  search_.assign(size, 0);
  search_end_.assign(size, 0);
  read_.assign(size, 0);
}

void OursEngine::Close() {
  in_batch_ = false;
  table_.Close();
}

void OursEngine::BeginBatch() {
  // The flag follows the call, so if StartTransaction throws, later posts still flush as single
  // writes.
  table_.directory->StartTransaction(false);
  in_batch_ = true;
}

void OursEngine::CommitBatch() {
  table_.directory->CommitTransaction(false, true, false);
  in_batch_ = false;
}

void OursEngine::Insert(int32_t id, const char* name, double amount, int32_t work_date) {
  uint8_t* record = write_.data();
  // The buffer is reused, so it is cleared first to keep nothing of the previous row.
  table_.cursor->ClearRecordBuffer(record);
  table_.cursor->PutField(kFieldID, record, false, false, &id);
  table_.cursor->PutField(kFieldName, record, false, false, name);
  table_.cursor->PutField(kFieldAmount, record, false, false, &amount);
  table_.cursor->PutField(kFieldWorkDate, record, false, false, &work_date);
  table_.cursor->AppendRecord(record, true, false, false, false, true);
  AfterPost();
}

// Inside a batch the writes wait for CommitBatch: 1,000 durable inserts ask for 1,000 system
// flushes here when posted singly, none when batched.
void OursEngine::AfterPost() {
  if (in_batch_) return;
  // The program's flush after a post: the cached writes of an exclusive
  // table first (a shared table wrote them at the end of the write), then
  // the system's buffers.
  if (table_.cursor->Exclusive && !table_.cursor->InTransaction())
    table_.cursor->FlushBuffers(true, false, false, false, false);
  if (durable_) table_.cursor->FlushOSBuffers();
}

bool OursEngine::FindById(int32_t id) {
  UseIndex(kPrimaryIndex);
  uint8_t* values = search_.data();
  table_.cursor->ClearRecordBuffer(values);
  table_.cursor->PutField(kFieldID, values, false, false, &id);
  bool found = false;
  // FindKey is called directly rather than through a cursor method, so InReadStep supplies the
  // change check and the unlock around it.
  InReadStep([&] {
    found = FindKey(table_.cursor->Tree(), table_.cursor->NavState(), *table_.cursor, false, values,
                    read_.data(), 0, false, 0);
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
  table_.cursor->ClearRecordBuffer(search_.data());
  table_.cursor->PutField(kFieldName, search_.data(), false, false, low);
  // The range needs both ends at once, hence a second buffer beside search_.
  table_.cursor->ClearRecordBuffer(search_end_.data());
  table_.cursor->PutField(kFieldName, search_end_.data(), false, false, high);
  InReadStep([&] {
    SetRange(table_.cursor->Tree(), table_.cursor->NavState(), *table_.cursor, false,
             search_.data(), 1, search_end_.data(), 1);
  });
  table_.cursor->SetToBegin();
  int64_t rows = 0;
  // A result other than kReadOK ends the scan, not just the end of the range.
  while (table_.cursor->GetNextRecord(read_.data()) == kReadOK) {
    AddRecord(read_.data(), checksum);
    ++rows;
  }
  // The range would otherwise stay on the cursor and narrow whatever is read next.
  InReadStep([&] { ResetRange(table_.cursor->NavState(), *table_.cursor); });
  return rows;
}

bool OursEngine::UpdateAmount(int32_t id, double amount) {
  if (!FindById(id)) return false;
  uint8_t* record = read_.data();
  // Read again with true, the locking read, so the change is laid over the row as it stands now. A
  // row that can no longer be read gives false, as an absent one does.
  if (table_.cursor->GetCurrentRecord(record, true) != kReadOK) return false;
  table_.cursor->PutField(kFieldAmount, record, false, false, &amount);
  table_.cursor->ModifyRecord(record);
  AfterPost();
  return true;
}

bool OursEngine::DeleteById(int32_t id) {
  if (!FindById(id)) return false;
  uint8_t* record = read_.data();
  if (table_.cursor->GetCurrentRecord(record, false) != kReadOK) return false;
  table_.cursor->DeleteRecord(record);
  AfterPost();
  return true;
}

int32_t OursEngine::ReadAtPosition(int32_t n, double& checksum) {
  UseIndex(kPrimaryIndex);
  if (!table_.cursor->SetToRecordNumber(n)) return 0;
  uint8_t* record = read_.data();
  if (table_.cursor->GetCurrentRecord(record, false) != kReadOK) return 0;
  AddRecord(record, checksum);
  bool is_null = false;
  int32_t id = 0;
  table_.cursor->GetField(kFieldID, record, is_null, &id);
  return id;
}

// The level is taken after activation and before the count. The filter is dropped in the catch as
// well, so a failed count leaves none behind for later reads.
int64_t OursEngine::CountFiltered(const std::string& text, bool case_insensitive, uint8_t& level) {
  // The options the dataset component passes for a filter text.
  TFilter* filter = table_.cursor->AddFilter(nullptr, text, false, case_insensitive, true, false,
                                             nullptr, true, nullptr);
  int64_t count = 0;
  try {
    table_.cursor->ActivateFilter(filter);
    level = filter->OptimizeLevel();
    count = table_.cursor->GetRecordCount();
  } catch (...) {
    table_.cursor->DropFilter(filter);
    throw;
  }
  table_.cursor->DropFilter(filter);
  return count;
}

// Null flags are ignored, and the locals start at zero. ID 7, amount 2.5, date 100 and name "Anna"
// add 7 + 2.5 + 100 + 4 = 113.5.
void OursEngine::AddRecord(const uint8_t* record, double& checksum) const {
  bool is_null = false;
  int32_t id = 0;
  char name[48] = {};
  double amount = 0;
  int32_t work_date = 0;
  table_.cursor->GetField(kFieldID, record, is_null, &id);
  table_.cursor->GetField(kFieldName, record, is_null, name);
  table_.cursor->GetField(kFieldAmount, record, is_null, &amount);
  table_.cursor->GetField(kFieldWorkDate, record, is_null, &work_date);
  checksum += static_cast<double>(id) + amount + static_cast<double>(work_date) +
              static_cast<double>(std::strlen(name));
}

// CheckForChanges stands outside the try, so its own failure passes on without an unlock here.
// Once it has returned, the read lock is given back whether the search returns or throws.
template <typename Search>
void OursEngine::InReadStep(Search&& search) {
  table_.cursor->CheckForChanges();
  try {
    search();
  } catch (...) {
    table_.cursor->ReadUnlockTable();
    throw;
  }
  table_.cursor->ReadUnlockTable();
}

void OursEngine::UseIndex(int number) {
  if (table_.cursor->GetActiveIndex() != number) table_.cursor->SetActiveIndex(number);
}

}  // namespace kt7
