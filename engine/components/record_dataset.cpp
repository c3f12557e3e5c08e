// Record datasets: the platform's dataset over one record buffer that the
// engine owns, for trigger and custom-function handlers.
//
// Relies on: the cursor for field descriptors and field values of the bound
// record; the dataset framework for fields and states.
// Must never: write outside the bound record, or keep a change only in the
// private copy.
#include "engine/components/record_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/field.h"

namespace kt7 {

// ---- TMOVARIRecordDataSet ---------------------------------------------------------------------

TMOVARIRecordDataSet::~TMOVARIRecordDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  FreeCopies();
}

void TMOVARIRecordDataSet::Bind(TDataCursor* cursor, bool table_fields, int record_number,
                                uint8_t* record, uint8_t* old_record) {
  cursor_ = cursor;
  table_fields_ = table_fields;
  record_number_ = record_number;
  record_ = record;
  old_record_ = old_record;
}

void TMOVARIRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (cursor_ == nullptr) return;
  if (table_fields_) {
    const int count = cursor_->Table() != nullptr ? cursor_->Table()->GetFieldCount() : 0;
    for (int i = 1; i <= count; ++i) AddFieldDefFromDescriptor(cursor_->GetTableFieldDesc(i), i);
  } else {
    for (int i = 1; i <= cursor_->GetFieldCount(); ++i)
      AddFieldDefFromDescriptor(cursor_->GetFieldDesc(i), i);
  }
}

void TMOVARIRecordDataSet::ReadIndexInfo() {
  key_field_count_ = 0;
  if (cursor_ == nullptr) return;
  const int slot = cursor_->IsPhysicalOrder() ? 0 : cursor_->GetActiveIndex();
  const TIndexDescriptor& desc = cursor_->GetIndexDesc(slot);
  key_field_count_ = std::min<int>(desc.FieldCount, kMaxIndexKeyFields);
  for (int i = 0; i < key_field_count_; ++i) key_field_numbers_[i] = desc.FieldNumbers[i];
}

bool TMOVARIRecordDataSet::GetIsIndexField(const TField* field) const {
  const int no = field->FieldNo();
  if (no <= 0) return false;
  return std::find(key_field_numbers_, key_field_numbers_ + key_field_count_, no) !=
         key_field_numbers_ + key_field_count_;
}

void TMOVARIRecordDataSet::InternalOpen() {
  record_size_ = cursor_ != nullptr ? cursor_->GetRecordSize() : 0;
  FieldDefs().SetUpdated(false);
  InitFieldDefs();
  ReadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  LoadCopies();
  position_ = 0;
  open_ = true;
}

void TMOVARIRecordDataSet::InternalClose() {
  open_ = false;
  key_field_count_ = 0;
  FreeCopies();
}

void TMOVARIRecordDataSet::FreeCopies() {
  delete[] copy_;
  copy_ = nullptr;
  delete[] old_copy_;
  old_copy_ = nullptr;
}

void TMOVARIRecordDataSet::LoadCopies() {
  const size_t size = static_cast<size_t>(record_size_) + CalcFieldsSize() + kFlagSize;
  if (copy_ == nullptr) copy_ = new uint8_t[size]();
  if (old_copy_ == nullptr) old_copy_ = new uint8_t[size]();
  std::memset(copy_, 0, size);
  std::memset(old_copy_, 0, size);
  const size_t n = static_cast<size_t>(record_size_);
  if (record_ != nullptr) std::memcpy(copy_, record_, n);
  if (old_record_ != nullptr) std::memcpy(old_copy_, old_record_, n);
}

void TMOVARIRecordDataSet::InternalRefresh() {
  LoadCopies();
  position_ = 1;
}

TGetResult TMOVARIRecordDataSet::GetRecord(TRecordBuffer, TGetMode mode, bool) {
  if (cursor_ == nullptr) return TGetResult::grError;
  switch (mode) {
    case TGetMode::gmCurrent:
      return position_ == 1 ? TGetResult::grOK
                            : (position_ > 1 ? TGetResult::grEOF : TGetResult::grBOF);
    case TGetMode::gmNext:
      ++position_;
      return position_ < 2 ? TGetResult::grOK : TGetResult::grEOF;
    case TGetMode::gmPrior:
      --position_;
      return position_ < 1 ? TGetResult::grBOF : TGetResult::grOK;
  }
  return TGetResult::grError;
}

// The record's values live in the private copy laid out as a full buffer, so
// the platform's calculated fields have their room behind it. Field values
// read in the old-value state come from the old record.
TRecordBuffer TMOVARIRecordDataSet::GetActiveRecordBuffer() {
  if (State() == dsOldValue) return old_copy_;
  return copy_;
}

bool TMOVARIRecordDataSet::GetFieldData(TField* field, TRecordBuffer record, void* buffer) {
  if (field->FieldNo() <= 0 || cursor_ == nullptr || record == nullptr) return false;
  return ReadRecordField(field, record, buffer, table_fields_);
}

void TMOVARIRecordDataSet::CheckFieldWritable(TField*) {}

void TMOVARIRecordDataSet::SetFieldData(TField* field, TRecordBuffer record, const void* buffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey) return;
  if (field->FieldNo() <= 0 || record != copy_) return;
  WriteRecordField(field, copy_, buffer, table_fields_);
  if (record_ != nullptr) WriteRecordField(field, record_, buffer, table_fields_);
}

// ---- TMOVARIRecord ----------------------------------------------------------------------------

TMOVARIRecord::TMOVARIRecord() : dataset_(std::make_unique<TMOVARIRecordDataSet>()) {}

TMOVARIRecord::~TMOVARIRecord() = default;

void TMOVARIRecord::Attach(TDataCursor* cursor, uint8_t* old_record, int record_number,
                           bool table_fields, uint8_t* record) {
  TMOVARIRecordDataSet& ds = *dataset_;
  // Another cursor brings other fields: the dataset opens afresh.
  if (ds.Active() && ds.BoundCursor() != cursor) ds.Close();
  ds.Bind(cursor, table_fields, record_number, record, old_record);
  if (ds.Active())
    ds.Refresh();
  else
    ds.Open();
}

void TMOVARIRecord::BeginEdit() {
  dataset_->Edit();
}

void TMOVARIRecord::EndEdit() {
  if (dataset_->State() != dsEdit) return;
  if (dataset_->Modified())
    dataset_->Post();
  else
    dataset_->Cancel();
}

bool TMOVARIRecord::IsEditing() const {
  return dataset_->State() == dsEdit;
}

}  // namespace kt7
