/*
 * Turns a log entry into its fixed-size record by writing each field at a hard-coded offset, so
 * these offsets and the layout in log_record.h must change together.
 */
#include "engine/server/log_record.h"

#include <algorithm>
#include <cstring>

#include "engine/core/remote_protocol.h"

namespace kt7 {
namespace {

// Writes up to capacity + 1 bytes; capacity must not exceed 255, as the length has one byte. A
// 70-character address with capacity 60 keeps its first 60.
void PutCounted(uint8_t* field, size_t capacity, std::string_view text) {
  const size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(field + 1, text.data(), length);
}

template <typename T>
void PutValue(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));  // little-endian host
}

}  // namespace

TLogRecordBytes MakeLogRecord(const TLogEntry& entry) {
  // Zero-filled, so the bytes after a short text are zero.
  TLogRecordBytes record{};
  uint8_t* r = record.data();
  PutValue<double>(r + 0, entry.Time);
  r[8] = entry.Kind;
  r[9] = entry.Category;
  PutCounted(r + 10, 255, entry.Message);
  PutValue<int64_t>(r + 266, kEngineVersionNumber);
  PutValue<int64_t>(r + 274, entry.ClientVersion);
  PutCounted(r + 282, 60, entry.RemoteAddress);
  r[343] = entry.Encrypted ? 1 : 0;
  PutCounted(r + 344, 30, entry.UserName);
  PutValue<uint16_t>(r + 375, entry.RequestCode);
  PutCounted(r + 377, 30, RequestName(entry.RequestCode));
  PutValue<uint32_t>(r + 408, entry.ThreadID);
  PutValue<int32_t>(r + 412, entry.SessionID);
  return record;
}

}  // namespace kt7
