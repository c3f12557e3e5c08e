// BLOB data and full-text words of records being written.
//
// Relies on: the table's BLOB file and text index.
// Must never: leave a BLOB chain that no record refers to.
#include "engine/storage/data_cursor.h"

namespace kt7 {

// Tables without BLOB fields or full-text indexes need none of these; the
// rest arrives with the BLOB buffers.
void TDataCursor::UpdateRecordTextWords(int32_t, const uint8_t*, const uint8_t*) {}

bool TDataCursor::WriteRecordBlobs(uint8_t*) {
  return false;
}

void TDataCursor::FreeRecordBlobs(const uint8_t*) {}

void TDataCursor::FreeAllBlobs(bool) {}

}  // namespace kt7
