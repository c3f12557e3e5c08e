// The field map of a live SQL result: the cursor presents a select list as
// its fields while reading the table's own records. Stored fields keep their
// places in the table record; computed fields live after it in the cursor's
// record buffers and are filled by the statement for each record read.
//
// Relies on: the field-definition checks of table creation, the cursor's
// record loading (which calls the compute callback).
// Must never: move a stored field, or let a computed field overlap the
// stored record.
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"

namespace kt7 {

void TDataCursor::SetFieldDescriptors(std::span<const TFieldDescriptor> fields,
                                      TComputeFieldsCallback compute) {
  RequireOpen();
  if (fields.size() >= static_cast<size_t>(kMaxTableFields))
    RaiseTableError(MOVARI_FLDLIMIT, GetDisplayTableName());
  std::vector<TFieldDescriptor> map(fields.begin(), fields.end());
  CheckFieldDefinitions(map, false, true, GetDisplayTableName());
  const int stored_size = table_->GetRecordSize();
  int size = stored_size;
  bool computed = false;
  for (TFieldDescriptor& d : map) {
    if (d.Computed != 0) {
      d.Offset = static_cast<uint16_t>(size);
      size += d.DataSize + 1;
      if (size > kMaxRecordSize) RaiseTableError(MOVARI_RECTOOBIG, GetDisplayTableName());
      computed = true;
      continue;
    }
    // A stored field must lie inside the table's record.
    if (d.FieldNumber >= 0 &&
        (d.Offset < kRecordHeaderSize || d.Offset + 1 + d.DataSize > stored_size))
      RaiseFieldError(MOVARI_OUTOFRANGE, std::string(d.Name.View()));
  }
  fields_ = std::move(map);
  has_computed_fields_ = computed;
  compute_fields_ = std::move(compute);
  if (size != record_size_) {
    record_size_ = size;
    AllocateBuffers();
  }
  // The current record is read again, so that its computed fields are there.
  LoadCurrentRecord(kSettleStay);
}

bool TDataCursor::HasDefaultPrimaryIndex() const {
  return GetIndexDesc(0).FieldNumbers[0] == -1;
}

}  // namespace kt7
