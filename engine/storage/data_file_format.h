// The data file of a table: its 512-byte header, the field descriptors that
// follow it, the fixed-size records with their 25-byte record header, the
// chain of deleted records and the lock bytes of the file. Bytes 0..32 of the
// header mean the same in the index and BLOB files, so the identity check of
// every table file lives here too.
//
// Every process that shares a folder reads these bytes: the structs below ARE
// the images (byte-packed, little-endian, trivially copyable). Decoding is
// total: whatever a file holds either decodes into an image whose counts and
// sizes are within their bounds or raises an engine error; nothing read from a
// file sizes a buffer or drives a loop before it is checked.
//
// File layout (F fields, S record size, D = 512 + 768 x F):
//
//   offset             size       content
//   0                  512        header (below); never enciphered
//   512                768 x F    field descriptors 1..F (field_descriptor.h)
//   D + (n - 1) x S    S          record n, n = 1 .. next record number - 1
//
// Header (TDataFileHeader):
//
//   offset width  member            content
//   0      4      ChangeCounter     int32, + 1 on every header write; 0 after emptying
//   4      4      Reserved          zero
//   8      1      Version           6
//   9      16     SignatureDigest   MD5 of the creating engine's signature
//   25     4      FreeRecordHead    int32 first deleted record; 0 = chain empty
//   29     4      NextRecordNumber  int32 records in the file + 1; 1 in a new file
//   33     4      LastRecordID      uint32 last record ID handed out
//   37     4      LastAutoInc       uint32 last autoincrement value handed out
//   41     4      RecordCount       int32 live records
//   45     2      RecordSize        uint16 S, a multiple of 8
//   47     2      FieldCount        uint16 F, at most 1,024
//   49     2      BlobFieldCount    int16 fields of type 3, at most 128
//   51     4      BlobBlockSize     uint32 block size of the BLOB file
//   55     4      BlobCounter       uint32 last BLOB identifier handed out
//   59     4      IndexPageSize     uint32 page size of the index file
//   63     8      LastUpdate        float64 time of the last header write: the
//                                   date-time minus 693,594.0
//   71     101    Description       counted, up to 100 characters
//   172    1      Encrypted         1 = table encrypted
//   173    16     PasswordCheck     password check value of an encrypted table
//   189    4      Locale            uint32 locale of the sort order; 0 = default
//   193    2      UserMajorVersion  uint16, the application's
//   195    2      UserMinorVersion  uint16, the application's
//   197    1      HeaderChanged     in-memory changed flag, written as it stands
//   198    314    Unused            zero
//
// Record (S bytes):
//
//   offset width  content
//   0      1      status: 0 live, 1 deleted (on the free chain), 3 live pending
//                 change of a cache table; every value but 1 is live
//   1      4      int32: deleted: next record of the free chain (0 at its end);
//                 live: a record number (see TDataFileImage)
//   5      4      uint32 RecordID
//   9      16     RecordHash: MD5 of the record from byte 25 on
//   25     ...    per stored field: null-flag byte (0 = null), then its value;
//                 zero up to S
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/storage/buffered_file.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"
#include "platform/core/datetime.h"

namespace kt7 {

// --- Shared by the three table files ------------------------------------------

inline constexpr size_t kTableHeaderSize = 512;
inline constexpr uint8_t kTableFileVersion = 6;
// Files whose digest is that of this text open under an engine of any
// signature.
inline constexpr std::string_view kPortableEngineSignature = "MOVARI_SIG";
// Offsets of the identity bytes every table file header starts with.
inline constexpr size_t kHeaderVersionOffset = 8;
inline constexpr size_t kHeaderDigestOffset = 9;
// The stored update time is the date-time minus this.
inline constexpr double kHeaderTimeDelta = 693594.0;

// Versions below 7 are ones the engine can name and upgrade.
constexpr bool IsKnownTableVersion(uint8_t version) {
  return version < 7;
}

// Checks the version byte and signature digest of a table file header image:
// a version other than 6 raises 12035 when the version is known, else 12036; a
// digest that is neither engine_digest nor that of "MOVARI_SIG" raises 12036.
// Requires: header holds at least 25 bytes (raises 12036 otherwise).
void CheckTableFileIdentity(std::span<const uint8_t> header, const TMD5Digest& engine_digest,
                            std::string_view table_name);

// Stamps a new header image with version 6 and the engine's digest.
void StampTableFileIdentity(std::span<uint8_t> header, const TMD5Digest& engine_digest);

// A float64 stored little-endian at any byte offset.
struct TLittleEndianFloat64 {
  TLittleEndian<uint64_t> Bits;
  operator double() const { return std::bit_cast<double>(static_cast<uint64_t>(Bits)); }
  TLittleEndianFloat64& operator=(double value) {
    Bits = std::bit_cast<uint64_t>(value);
    return *this;
  }
};

// --- File transfers and encryption -----------------------------------------------

// Reads or writes one image at an offset of an open table file, seek and
// transfer under the file's Acquire. A short read raises 9217, a short write
// 9218 (naming the table).
void ReadFileImage(TEngineFile& file, int64_t offset, std::span<uint8_t> image);
void WriteFileImage(TEngineFile& file, int64_t offset, std::span<const uint8_t> image);

// The cipher of an encrypted table, as the table files see it: in place, in
// whole 8-byte blocks, a shorter tail left plain. The table owns it.
class TTableCipher {
 public:
  virtual ~TTableCipher() = default;
  virtual void Encrypt(uint8_t* buffer, size_t length) = 0;
  virtual void Decrypt(uint8_t* buffer, size_t length) = 0;
};

// The engine's cipher keyed by a password digest.
class TDigestCipher : public TTableCipher {
 public:
  explicit TDigestCipher(const TMD5Digest& key);
  void Encrypt(uint8_t* buffer, size_t length) override;
  void Decrypt(uint8_t* buffer, size_t length) override;

 private:
  TCipherContext context_;
};

// --- Data file constants ------------------------------------------------------

inline constexpr int kMaxTableFields = 1024;
inline constexpr int kMaxBlobFields = 128;
inline constexpr int kRecordHeaderSize = 25;
inline constexpr int kRecordSizeUnit = 8;
inline constexpr int kMaxRecordSize = 65534;
// The smallest record: a record header alone, rounded up.
inline constexpr int kMinRecordSize = 32;
// Page and block sizes a table may be created with.
inline constexpr uint32_t kMinIndexPageSize = 1024;
inline constexpr uint32_t kMaxIndexPageSize = 16384;
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65536;

// Record status bytes.
inline constexpr uint8_t kRecordLive = 0;
inline constexpr uint8_t kRecordDeleted = 1;
inline constexpr uint8_t kRecordCachePending = 3;

// The 512-byte data file header image (layout above). Setters store the value
// and set HeaderChanged only when the value differs.
struct TDataFileHeader {
  TLittleEndian<int32_t> ChangeCounter;
  uint8_t Reserved[4] = {};
  uint8_t Version = 0;
  uint8_t SignatureDigest[16] = {};
  TLittleEndian<int32_t> FreeRecordHead;
  TLittleEndian<int32_t> NextRecordNumber;
  TLittleEndian<uint32_t> LastRecordID;
  TLittleEndian<uint32_t> LastAutoInc;
  TLittleEndian<int32_t> RecordCount;
  TLittleEndian<uint16_t> RecordSize;
  TLittleEndian<uint16_t> FieldCount;
  TLittleEndian<int16_t> BlobFieldCount;
  TLittleEndian<uint32_t> BlobBlockSize;
  TLittleEndian<uint32_t> BlobCounter;
  TLittleEndian<uint32_t> IndexPageSize;
  TLittleEndianFloat64 LastUpdate;
  TCountedText<100> Description;
  uint8_t Encrypted = 0;
  uint8_t PasswordCheck[16] = {};
  TLittleEndian<uint32_t> Locale;
  TLittleEndian<uint16_t> UserMajorVersion;
  TLittleEndian<uint16_t> UserMinorVersion;
  uint8_t HeaderChanged = 0;
  uint8_t Unused[314] = {};

  // Record count.
  void SetRecordCount(int32_t count);
  void IncrementRecordCount() { SetRecordCount(RecordCount + 1); }
  void DecrementRecordCount() { SetRecordCount(RecordCount - 1); }
  // The chain head, or the next record number when the chain is empty.
  int32_t GetFreeRecordHead() const;
  void SetFreeRecordHead(int32_t record);
  void SetNextRecordNumber(int32_t number);
  // Record IDs and BLOB identifiers go 1, 2, ... 2,147,483,647, 1, ...
  void SetLastRecordID(uint32_t id);
  uint32_t NextRecordID();
  void SetLastAutoInc(uint32_t value);
  uint32_t NextBlobCounter();
  // The date-time of the last header write.
  TDateTime GetLastUpdate() const { return LastUpdate + kHeaderTimeDelta; }
  void SetBlobBlockSize(uint32_t size);
  void SetIndexPageSize(uint32_t size);
  void SetLocale(LocaleID locale);
  void SetUserMajorVersion(uint16_t version);
  void SetUserMinorVersion(uint16_t version);
  void SetDescription(std::string_view text);
  void SetEncrypted(bool encrypted);
  // The header's own image.
  std::span<const uint8_t, kTableHeaderSize> Bytes() const {
    return std::span<const uint8_t, kTableHeaderSize>(reinterpret_cast<const uint8_t*>(this),
                                                      kTableHeaderSize);
  }
};

static_assert(sizeof(TDataFileHeader) == kTableHeaderSize);
static_assert(alignof(TDataFileHeader) == 1);
static_assert(std::is_trivially_copyable_v<TDataFileHeader>);
static_assert(offsetof(TDataFileHeader, Version) == 8);
static_assert(offsetof(TDataFileHeader, SignatureDigest) == 9);
static_assert(offsetof(TDataFileHeader, FreeRecordHead) == 25);
static_assert(offsetof(TDataFileHeader, NextRecordNumber) == 29);
static_assert(offsetof(TDataFileHeader, LastRecordID) == 33);
static_assert(offsetof(TDataFileHeader, LastAutoInc) == 37);
static_assert(offsetof(TDataFileHeader, RecordCount) == 41);
static_assert(offsetof(TDataFileHeader, RecordSize) == 45);
static_assert(offsetof(TDataFileHeader, FieldCount) == 47);
static_assert(offsetof(TDataFileHeader, BlobFieldCount) == 49);
static_assert(offsetof(TDataFileHeader, BlobBlockSize) == 51);
static_assert(offsetof(TDataFileHeader, BlobCounter) == 55);
static_assert(offsetof(TDataFileHeader, IndexPageSize) == 59);
static_assert(offsetof(TDataFileHeader, LastUpdate) == 63);
static_assert(offsetof(TDataFileHeader, Description) == 71);
static_assert(offsetof(TDataFileHeader, Encrypted) == 172);
static_assert(offsetof(TDataFileHeader, PasswordCheck) == 173);
static_assert(offsetof(TDataFileHeader, Locale) == 189);
static_assert(offsetof(TDataFileHeader, UserMajorVersion) == 193);
static_assert(offsetof(TDataFileHeader, UserMinorVersion) == 195);
static_assert(offsetof(TDataFileHeader, HeaderChanged) == 197);

// --- Little-endian integers at any offset of a byte image -----------------------

template <typename T>
inline T ReadLE(const uint8_t* p) {
  TLittleEndian<T> v;
  std::memcpy(v.Bytes, p, sizeof(T));
  return v;
}
template <typename T>
inline void WriteLE(uint8_t* p, T value) {
  TLittleEndian<T> v;
  v = value;
  std::memcpy(p, v.Bytes, sizeof(T));
}

// --- Record header --------------------------------------------------------------
// Accessors on a record image of at least 25 bytes.

inline uint8_t GetRecordStatus(const uint8_t* record) {
  return record[0];
}
inline void SetRecordStatus(uint8_t* record, uint8_t status) {
  record[0] = status;
}
inline bool IsDeletedRecord(const uint8_t* record) {
  return record[0] == kRecordDeleted;
}
// The int32 at 1: the record number of a live record as held in memory.
inline int32_t GetRecordNumber(const uint8_t* record) {
  return ReadLE<int32_t>(record + 1);
}
inline void SetRecordNumber(uint8_t* record, int32_t number) {
  WriteLE<int32_t>(record + 1, number);
}
// The free-chain link: the int32 at 1 when the record is deleted, else 0.
inline int32_t GetNextFreeRecord(const uint8_t* record) {
  return IsDeletedRecord(record) ? GetRecordNumber(record) : 0;
}
inline void SetNextFreeRecord(uint8_t* record, int32_t next) {
  SetRecordNumber(record, next);
}
inline uint32_t GetRecordID(const uint8_t* record) {
  return ReadLE<uint32_t>(record + 5);
}
inline void SetRecordID(uint8_t* record, uint32_t id) {
  WriteLE<uint32_t>(record + 5, id);
}
inline constexpr size_t kRecordHashOffset = 9;
inline constexpr size_t kRecordHashSize = 16;
inline const uint8_t* GetRecordHash(const uint8_t* record) {
  return record + kRecordHashOffset;
}
void SetRecordHash(uint8_t* record, const uint8_t* digest);
// The MD5 digest of the record image from byte 25 on, which writers compare
// to detect changes by others.
TMD5Digest ComputeRecordHash(std::span<const uint8_t> record);

// --- Byte-range locks of the data file ------------------------------------------
// top is the engine's lock top (DataLockTop), max_records the record lock
// range R (RecordLockRange).

struct TLockRange {
  int64_t offset = 0;
  int64_t length = 0;
};
// One byte at top - n.
TLockRange RecordLockRange(int64_t top, int32_t record);
// R bytes at top - R.
TLockRange TableLockRange(int64_t top, int32_t max_records);
// One byte at top - R - n; n in 1..1,024 is the caller's to check.
TLockRange SemaphoreLockRange(int64_t top, int32_t max_records, int32_t semaphore);

// --- TRecord: one cached record -------------------------------------------------

// One record image of S bytes in the data file's cache, with its record
// number, dirty flag and pin count. Images are deciphered when loaded and
// enciphered when saved in an encrypted table (cipher non-null). Every setter
// but SetRecordNumber marks the buffer dirty.
class TRecord : public TBuffer {
 public:
  TRecord(TBufferedFile& owner, TTableCipher* cipher);

  void LoadImage(const uint8_t* image) override;
  void SaveImage(uint8_t* image) override;
  uint32_t SavedImageBytes() const override { return Size(); }

  uint8_t GetStatus() const { return GetRecordStatus(Data()); }
  void SetStatus(uint8_t status);
  int32_t GetNextFree() const { return GetNextFreeRecord(Data()); }
  void SetNextFree(int32_t next);
  // Leaves the buffer clean: the number in memory is not a change.
  void SetRecordNumber(int32_t number) { kt7::SetRecordNumber(Data(), number); }
  uint32_t GetRecordID() const { return kt7::GetRecordID(Data()); }
  void SetRecordID(uint32_t id);
  const uint8_t* GetRecordHash() const { return kt7::GetRecordHash(Data()); }
  void SetRecordHash(const uint8_t* digest);

 private:
  TTableCipher* cipher_;
};

// --- The data file in memory ----------------------------------------------------

// The properties of a new or restructured table (SetTableProperties).
struct TTableProperties {
  LocaleID locale = 0;
  uint16_t user_major_version = 0;
  uint16_t user_minor_version = 0;
  uint32_t last_auto_inc = 0;
  uint32_t blob_block_size = 0;
  uint32_t index_page_size = 0;
  std::string_view description{};
  const uint8_t* password_check = nullptr;  // 16 bytes, or null for zeros
  bool encrypted = false;
};

// The header and the field descriptors of one data file as held in memory,
// exactly as on disk, plus the two built-in descriptors of RecordID and
// RecordHash. The data file object reads and writes them through its cache;
// this class does the decoding, checking and bookkeeping.
//
// Thread: one at a time (the owning table's locks serialise users).
class TDataFileImage {
 public:
  TDataFileImage();

  TDataFileHeader& Header() { return header_; }
  const TDataFileHeader& Header() const { return header_; }

  // --- Whole-file steps
  // Zeroes header and descriptors.
  void Reset();
  // A new file: zeroed, version 6, the engine's digest, next record 1, changed.
  void InitNewFile(const TMD5Digest& engine_digest);
  // After the file was cut at the data offset: counters back to a new table's.
  void EmptyFile();

  // --- Header I/O
  // Takes a header image as read from disk: checks its identity and the bounds
  // of every count and size in it before anything uses them, then clears the
  // changed flag. Raises 12035/12036 (identity) or 8961 (a count or size out
  // of its bounds); the image held before stays on failure.
  void DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                    std::string_view table_name);
  // Decodes a re-read header and reports whether another writer changed it
  // (its change counter moved).
  bool HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                     std::string_view table_name);
  // Prepares a header write: false (nothing to write) unless forced or
  // changed; else counts the change, stamps the time (now, a date-time) and
  // returns true. The image then goes to disk as it stands (HeaderChanged
  // holds 1 after a change, 0 for a forced write of an unchanged header);
  // call HeaderWritten after the write.
  bool PrepareHeaderWrite(bool force, TDateTime now);
  void HeaderWritten() { header_.HeaderChanged = 0; }
  // Counts a change without writing.
  void TouchHeader();

  // --- Field descriptors
  uint16_t FieldCount() const { return header_.FieldCount; }
  // 512 + 768 x F: where the descriptors end and record 1 starts.
  int64_t DataOffset() const;
  // Where record n (1-based) starts.
  int64_t RecordOffset(int32_t record) const;
  size_t DescriptorAreaSize() const { return kFieldDescriptorSize * FieldCount(); }
  // Takes the descriptor area (768 x F bytes, deciphered) into the copies.
  // Raises 8961 when fewer bytes are given.
  void DecodeFieldDescriptors(std::span<const uint8_t> area, std::string_view table_name);
  // Writes the copies into area (768 x F bytes) and clears the changed flag.
  void EncodeFieldDescriptors(std::span<uint8_t> area);
  bool DescriptorsChanged() const { return descriptors_changed_; }
  // Installs the descriptors of a new table, which carry their sizes and
  // record offsets already: sets F, counts BLOB fields and computes S (25 +
  // the stored fields' sizes + 1 each, rounded up to 8). Raises 9492 for more
  // than 1,024 fields, 9498 for a 129th BLOB field, 9477 for S above 65,534.
  void DefineFields(std::span<const TFieldDescriptor> fields, std::string_view table_name);
  void SetTableProperties(const TTableProperties& properties);
  // Field number n (1-based); -1 and -2 give RecordID and RecordHash; nullptr
  // for any other number.
  const TFieldDescriptor* GetFieldDesc(int number) const;
  // The copy of field n (1..F) to change in place; nullptr for other numbers.
  TFieldDescriptor* EditFieldDesc(int number);
  // The descriptor whose stored number equals number (nullptr when none),
  // noting its position in its Position bytes.
  TFieldDescriptor* FindFieldDescByNumber(int number);
  // Lookup by name, ignoring case; RecordID and RecordHash give the built-in
  // descriptors (-1, -2). Absent: nullptr / 0.
  const TFieldDescriptor* FindFieldDesc(std::string_view name) const;
  int GetFieldNumber(std::string_view name) const;
  // Takes number, name, subtype, description, required flag and the minimum,
  // maximum and default texts of desc into field n.
  void UpdateFieldDesc(int number, const TFieldDescriptor& desc);
  std::span<const TFieldDescriptor> Fields() const { return fields_; }

  // The consistency check of a local open: recomputes each field's physical
  // size and scale (into the copies), checks names, numbers, types, declared
  // sizes, value texts and record offsets, the record size, and the record
  // count and free head against the file size. Raises 8961, or 15878 for a
  // locale that is not available (locale_available says).
  void CheckHeader(int64_t file_size, bool locale_available, std::string_view table_name);

  // --- Free record chain (last-in first-out)
  // The record an append takes: the free head, or the next record number.
  int32_t RecordToAllocate() const;
  // Takes record n (just fetched) off the chain: its link becomes the free
  // head, and n goes into its bytes 1-4 without the caller marking it
  // changed. Raises 8962 when the link points outside the file.
  void TakeAllocatedRecord(uint8_t* record, int32_t number, std::string_view table_name);
  // Marks record n deleted; unless keep_out_of_chain (cache tables), links it
  // as the new head.
  void FreeRecord(uint8_t* record, int32_t number, bool keep_out_of_chain);

  // The built-in descriptors.
  static const TFieldDescriptor& RecordIDDesc();
  static const TFieldDescriptor& RecordHashDesc();

 private:
  static void ValidateHeader(const TDataFileHeader& header, std::string_view table_name);

  TDataFileHeader header_{};
  std::vector<TFieldDescriptor> fields_;  // field n at index n - 1
  bool descriptors_changed_ = false;
};

// While one lives on this thread, reading a file header lets through the
// counters and pointers that the header repair mends (free record, page and
// block heads, the record and block counts, the record size and the BLOB
// field count), so that a table with one of them damaged opens for verify
// and repair. A plain open still refuses it. Whoever opens under it reads no
// record before the layout is checked against the field descriptors.
class TMendableHeaderScope {
 public:
  TMendableHeaderScope();
  ~TMendableHeaderScope();
  TMendableHeaderScope(const TMendableHeaderScope&) = delete;
  TMendableHeaderScope& operator=(const TMendableHeaderScope&) = delete;
  static bool Active();

 private:
  bool outer_;
};

}  // namespace kt7
