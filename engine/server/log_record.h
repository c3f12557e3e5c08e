// TLogRecord: one server log entry as the host program receives it and as
// the log requests send it, 416 bytes, little-endian:
//
//   offset  size  field
//   0       8     date-time (double, days since 30 December 1899)
//   8       1     kind: 0 information, 1 warning, 2 error
//   9       1     category
//   10      256   message: length byte, up to 255 characters
//   266     8     server version, int64 (42600)
//   274     8     client version, int64 (0 without a connection)
//   282     61    remote address: length byte, up to 60 characters
//   343     1     encrypted flag
//   344     31    user name: length byte, up to 30 characters
//   375     2     request code, uint16
//   377     31    request name: length byte, up to 30 characters
//   408     4     thread identifier
//   412     4     session identifier
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/engine_hooks.h"
#include "platform/core/datetime.h"

namespace kt7 {

enum TLogKind : uint8_t { lkInformation = 0, lkWarning = 1, lkError = 2 };

struct TLogEntry {
  TDateTime Time = 0;
  uint8_t Kind = lkInformation;
  uint8_t Category = 0;
  std::string Message{};
  int64_t ClientVersion = 0;
  std::string RemoteAddress{};
  bool Encrypted = false;
  std::string UserName{};
  uint16_t RequestCode = 0;
  uint32_t ThreadID = 0;
  int32_t SessionID = 0;
};

// The record of an entry; longer texts are cut to their fields.
TLogRecordBytes MakeLogRecord(const TLogEntry& entry);

}  // namespace kt7
