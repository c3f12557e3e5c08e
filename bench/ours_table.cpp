// Our engine's side of the table-component operations of engine_bench: the
// same ten-field table written and searched through the data-access
// components and through a bare cursor. The component side does what a
// window's code does (Append, values through the fields, Post, Locate); the
// cursor side does what the component does underneath, without the dataset's
// buffers and field objects. Relies on the public classes of the components
// and of the engine core only; must never keep the table read lock between
// operations.
#include "bench/ours_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "bench/bench_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "platform/core/datetime.h"
#include "platform/data/field.h"

namespace kt7 {

namespace {

// Two classes write and find the same wide rows at different levels. The cursor class fills a raw
// record buffer by field number, appends it, and decodes the found record into locals. The
// component class sets values through field objects looked up once after opening, and reads them
// back from the same objects once Locate has moved the table. Both feed their ten values to
// WideChecksum in the same order, so their sums can be compared. In each, Create must run before
// the other operations, and it closes whatever was open before.
constexpr int16_t kFieldID = 1;

}  // namespace

// ---- OursCursorTable ---------------------------------------------------------------------------

OursCursorTable::~OursCursorTable() = default;

void OursCursorTable::Create(const std::string& folder) {
  Close();
  // Field numbers run from 1 while kWideFieldNames runs from 0, so field n takes name n - 1.
  // Append and Locate repeat these numbers as literals, so a change of order here must be made
  // there too. Only the text fields give a size.
  const std::array<TFieldDescriptor, 10> fields = {
      MakeField(1, kWideFieldNames[0], kFieldInteger, 0),
      MakeField(2, kWideFieldNames[1], kFieldString, 12),
      MakeField(3, kWideFieldNames[2], kFieldString, 40),
      MakeField(4, kWideFieldNames[3], kFieldFloat, 0),
      MakeField(5, kWideFieldNames[4], kFieldInteger, 0),
      MakeField(6, kWideFieldNames[5], kFieldFloat, 0),
      MakeField(7, kWideFieldNames[6], kFieldDate, 0),
      MakeField(8, kWideFieldNames[7], kFieldDate, 0),
      MakeField(9, kWideFieldNames[8], kFieldString, 30),
      MakeField(10, kWideFieldNames[9], kFieldInteger, 0),
  };
  const std::array<TIndexDescriptor, 3> indexes = {
      MakeIndex("", 1, true, false),
      MakeIndex("ByCode", 2, false, false),
      MakeIndex("ByName", 3, false, true),
  };
  table_.Create(folder, "Wide", fields, indexes);

  // The record size is known only once the cursor is open. PutField and the reads work on whole
  // records, so each buffer needs that full size.
  const size_t size = static_cast<size_t>(table_.cursor->GetRecordSize());
  write_.assign(size, 0);
  values_.assign(size, 0);
  read_.assign(size, 0);
}

void OursCursorTable::Close() {
  table_.Close();
}

void OursCursorTable::BeginBatch() {
  table_.directory->StartTransaction(false);
}

void OursCursorTable::CommitBatch() {
  table_.directory->CommitTransaction(false, true, false);
}

// Numbers go in by address and texts by a pointer to their characters, with no length passed.
// Nothing is flushed afterwards, in or out of a batch, unlike OursEngine's Insert.
void OursCursorTable::Append(const WideRow& row) {
  uint8_t* record = write_.data();
  table_.cursor->ClearRecordBuffer(record);
  table_.cursor->PutField(1, record, false, false, &row.id);
  table_.cursor->PutField(2, record, false, false, row.code.data());
  table_.cursor->PutField(3, record, false, false, row.name.data());
  table_.cursor->PutField(4, record, false, false, &row.amount);
  table_.cursor->PutField(5, record, false, false, &row.quantity);
  table_.cursor->PutField(6, record, false, false, &row.rate);
  table_.cursor->PutField(7, record, false, false, &row.work_date);
  table_.cursor->PutField(8, record, false, false, &row.due_date);
  table_.cursor->PutField(9, record, false, false, row.note.data());
  table_.cursor->PutField(10, record, false, false, &row.status);
  table_.cursor->AppendRecord(record, true, false, false, false, true);
}

bool OursCursorTable::Locate(int32_t id, double& checksum) {
  uint8_t* values = values_.data();
  table_.cursor->ClearRecordBuffer(values);
  table_.cursor->PutField(kFieldID, values, false, false, &id);
  // The list names the fields to compare. Only ID is in it, so the other values in the cleared
  // search buffer play no part in the match.
  static constexpr int16_t kFields[] = {kFieldID};
  uint8_t* record = read_.data();
  // On a match the record lands in read_, and the reads below decode it from there. On a miss
  // checksum is left as it was.
  if (!table_.cursor->Locate(kFields, record, 0, false, values)) return false;
  bool is_null = false;
  // Room beyond each text's size, as for any string field read.
  char code[64] = {}, name[64] = {}, note[64] = {};
  int32_t read_id = 0, quantity = 0, work_date = 0, due_date = 0, status = 0;
  double amount = 0, rate = 0;
  table_.cursor->GetField(1, record, is_null, &read_id);
  table_.cursor->GetField(2, record, is_null, code);
  table_.cursor->GetField(3, record, is_null, name);
  table_.cursor->GetField(4, record, is_null, &amount);
  table_.cursor->GetField(5, record, is_null, &quantity);
  table_.cursor->GetField(6, record, is_null, &rate);
  table_.cursor->GetField(7, record, is_null, &work_date);
  table_.cursor->GetField(8, record, is_null, &due_date);
  table_.cursor->GetField(9, record, is_null, note);
  table_.cursor->GetField(10, record, is_null, &status);
  checksum += WideChecksum(read_id, std::strlen(code), std::strlen(name), amount, quantity, rate,
                           work_date, due_date, std::strlen(note), status);
  return true;
}

// ---- OursComponentTable ------------------------------------------------------------------------

OursComponentTable::OursComponentTable() = default;

OursComponentTable::~OursComponentTable() {
  try {
    Close();
  } catch (...) {
  }
}

void OursComponentTable::Create(const std::string& folder) {
  Close();
  TMOVARIEngine* engine = GetEngineComponent();
  // Set at once, so that Close gives the engine back even if a later step of Create throws.
  engine_held_ = true;
  // The index buffer size is set only while the engine is not active; one already running keeps
  // the size it has.
  if (!engine->Active()) engine->SetMaxTableIndexBufferSize(kProgramIndexBufferSize);
  owner_ = std::make_unique<TComponent>();
  database_ = new TMOVARIDatabase(owner_.get());
  // The table finds its database by this name, so it must match the name given to the table below.
  database_->SetDatabaseName("Bench");
  database_->SetDirectory(folder);
  table_ = new TMOVARITable(owner_.get());
  table_->SetDatabaseName("Bench");
  table_->SetTableName("Wide");

  TMOVARIFieldDefs& fields = table_->FieldDefs();
  fields.Add(kWideFieldNames[0], ftInteger, 0, true);
  fields.Add(kWideFieldNames[1], ftString, 12);
  fields.Add(kWideFieldNames[2], ftString, 40);
  fields.Add(kWideFieldNames[3], ftFloat);
  fields.Add(kWideFieldNames[4], ftInteger);
  fields.Add(kWideFieldNames[5], ftFloat);
  fields.Add(kWideFieldNames[6], ftDate);
  fields.Add(kWideFieldNames[7], ftDate);
  fields.Add(kWideFieldNames[8], ftString, 30);
  fields.Add(kWideFieldNames[9], ftInteger);
  TMOVARIIndexDefs& indexes = table_->IndexDefs();
  // Indexes refer to fields by name here, not by number as on the cursor side, so "ID", "Code" and
  // "Name" must be among kWideFieldNames.
  indexes.Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  indexes.Add("ByCode", "Code", {});
  indexes.Add("ByName", "Name", {TIndexOption::ixCaseInsensitive});
  // The definitions above must be complete before this call, which builds the table from them. The
  // fields are looked up only after Open.
  table_->CreateTable();
  table_->Open();
  for (int i = 0; i < 10; ++i) fields_[i] = table_->FieldByName(kWideFieldNames[i]);
}

// The order matters: an open transaction is rolled back while the database component still exists,
// then the owner frees the components, and the engine is released last. The raw pointers are
// cleared because the owner has deleted what they pointed to, which also lets Close run twice.
void OursComponentTable::Close() {
  if (database_ != nullptr && database_->InTransaction()) database_->Rollback();
  owner_.reset();  // closes and frees the table, then the database
  database_ = nullptr;
  table_ = nullptr;
  std::fill(std::begin(fields_), std::end(fields_), nullptr);
  if (engine_held_) {
    // Cleared before the call, so a failure inside it cannot lead to a second release from the
    // destructor.
    engine_held_ = false;
    FreeEngineComponent();
  }
}

void OursComponentTable::BeginBatch() {
  database_->StartTransaction();
}

void OursComponentTable::CommitBatch() {
  database_->Commit(false);
}

void OursComponentTable::Append(const WideRow& row) {
  table_->Append();
  fields_[0]->SetAsInteger(row.id);
  fields_[1]->SetAsString(row.code.data());
  fields_[2]->SetAsString(row.name.data());
  fields_[3]->SetAsFloat(row.amount);
  fields_[4]->SetAsInteger(row.quantity);
  fields_[5]->SetAsFloat(row.rate);
  // Row dates are counted from a different day than TDateTime, kDateDelta days apart. A work_date
  // of kDateDelta + 100 is stored as 100.0, and Locate adds kDateDelta back to get the original
  // number.
  fields_[6]->SetAsDateTime(static_cast<TDateTime>(row.work_date - kDateDelta));
  fields_[7]->SetAsDateTime(static_cast<TDateTime>(row.due_date - kDateDelta));
  fields_[8]->SetAsString(row.note.data());
  fields_[9]->SetAsInteger(row.status);
  table_->Post();
}

bool OursComponentTable::Locate(int32_t id, double& checksum) {
  if (!table_->Locate("ID", Variant(id), {})) return false;
  // After Locate the cached field objects show the row found, so no new lookup by name is needed.
  // Text lengths come from size() here and from strlen on the cursor side.
  checksum += WideChecksum(fields_[0]->AsInteger(), fields_[1]->AsString().size(),
                           fields_[2]->AsString().size(), fields_[3]->AsFloat(),
                           fields_[4]->AsInteger(), fields_[5]->AsFloat(),
                           static_cast<int32_t>(fields_[6]->AsDateTime()) + kDateDelta,
                           static_cast<int32_t>(fields_[7]->AsDateTime()) + kDateDelta,
                           fields_[8]->AsString().size(), fields_[9]->AsInteger());
  return true;
}

}  // namespace kt7
