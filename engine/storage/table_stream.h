// The table data stream: the records a cursor sees written as one
// self-describing byte block, and such a block loaded into a table
// (TDataCursor::SaveToStream and LoadFromStream). Fields are matched by name,
// so a stream loads into any table holding fields of those names; values of
// another type or size are converted.
//
// Layout (little-endian):
//
//   part           size            meaning
//   signature      16              MD5 digest of the writing engine's signature
//   version        8 (int64)       engine version of the writer (42600)
//   field count    2 (uint16)      at most 1,024
//   per field      1               data type
//                  2 (1 < 40200)   physical size
//                  1               physical scale
//                  1 + n           name: length byte and characters
//   records        to the end      per record:
//     info         4 + 4 + 16 + 1  (modes 1, 2) record number, record ID,
//                                  hash (versions >= 41800 only), status
//     per field    1               present flag (1: a value follows)
//                  4 + n           BLOB: int32 length and the bytes
//                  physical size   any other type: the stored form
//
// The block does not say whether its records carry the record information:
// the loader's mode must equal the saver's.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kt7 {

// Modes of SaveToStream and LoadFromStream.
inline constexpr int kStreamPlain = 0;       // records appended as new
inline constexpr int kStreamKeepIDs = 1;     // record number, ID and hash kept
inline constexpr int kStreamCacheTable = 2;  // the pending changes of a cache table

inline constexpr int64_t kStreamVersion = 42600;
// Older writers: a one-byte physical size, no record hash.
inline constexpr int64_t kStreamWideSizeVersion = 40200;
inline constexpr int64_t kStreamHashVersion = 41800;
inline constexpr int kStreamMaxFields = 1024;
inline constexpr size_t kStreamRecordInfoSize = 4 + 4 + 16 + 1;

// Answers of the cached-update error callback to a mode-2 record that
// failed to store; any other value skips the record.
inline constexpr uint8_t kCachedUpdateFail = 0;   // the failure passes on
inline constexpr uint8_t kCachedUpdateAbort = 1;  // the load ends silently
inline constexpr uint8_t kCachedUpdateRetry = 2;  // the same record is stored again
inline constexpr uint8_t kCachedUpdateSkip = 3;
// What the failing mode-2 record was doing.
inline constexpr uint8_t kCachedUpdateAppend = 0;
inline constexpr uint8_t kCachedUpdateModify = 1;
inline constexpr uint8_t kCachedUpdateDelete = 2;

// The eight texts of a block that cannot be read (with 11312).
inline constexpr std::string_view kStreamBadSignature = "Invalid signature in stream data";
inline constexpr std::string_view kStreamBadVersion =
    "Invalid engine version number in stream data";
inline constexpr std::string_view kStreamBadFieldCount = "Invalid field count in stream data";
inline constexpr std::string_view kStreamBadFieldDefinitions =
    "Invalid field definitions in stream data";
inline constexpr std::string_view kStreamBadNullByte = "Invalid NULL byte in stream data";
inline constexpr std::string_view kStreamBadDataValue = "Invalid data value in stream data";
inline constexpr std::string_view kStreamBadBlobSize = "Invalid BLOB field size in stream data";
inline constexpr std::string_view kStreamBadBlobData = "Invalid BLOB data value in stream data";

// Reads a stream block front to back; every read is checked against the
// bytes left, so that no length taken from the block reaches past its end.
// The block is the caller's and is never copied.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* data, int64_t length)
      : data_(data), left_(length > 0 ? static_cast<uint64_t>(length) : 0) {}

  uint64_t Left() const { return left_; }
  const uint8_t* Here() const { return data_; }
  // False (nothing consumed) when fewer than count bytes are left.
  bool Skip(uint64_t count) {
    if (count > left_) return false;
    data_ += count;
    left_ -= count;
    return true;
  }
  template <class T>
  bool Read(T& value) {
    if (sizeof(T) > left_) return false;
    std::memcpy(&value, data_, sizeof(T));
    return Skip(sizeof(T));
  }

 private:
  const uint8_t* data_;
  uint64_t left_;
};

}  // namespace kt7
