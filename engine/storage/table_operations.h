// Table definitions and the operations of a cursor on a whole table:
// checking a definition against the engine's limits, creating, deleting,
// renaming and emptying a table, and reading the data header of a closed
// table. The cursor operations (TDataCursor::CreateTable, DeleteTable,
// RenameTable, EmptyTable, GetDataHeader) are defined in
// table_operations.cpp; this header holds what they are given and the checks
// that other definition builders (query result tables) share.
//
// Limits (checked in this order, before any file is touched):
//
//   item                      rule                                          error
//   password (encrypted)      trimmed, 1..128 characters                    10015
//   locale                    0 or installed                                15878
//   field count               1..1,024                                      9492
//   index page size           rounded up to 8, then 1,024..16,384           9487
//   secondary indexes         at most 30                                    9487
//   BLOB block size           rounded up to 8, then 64..65,536              9498
//   each field                name, number, type, size, texts, compression  10038 10000 10006
//   record                    at most 128 BLOB fields; size <= 65,534       9498 9477
//   each index                name, fields, key size (index_keys.h)         10022 10027 10023
//                                                                           12292 10026
//   table exists              only with the replace option                  13060
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/index_file_format.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"
#include "engine/support/record_buffer.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

class TDataDirectory;
class TFileRegistry;

// The folder where a rewrite of a table of `directory` makes its work files,
// an engine path with its trailing delimiter: the session's private folder,
// unless the table is in memory or the engine keeps temporary tables in the
// database. Empty means the table's own folder.
std::string WorkFolderOf(TDataDirectory* directory);
// Its local side, which the directory's local body answers with (a remote
// directory makes no work files on the client).
std::string LocalWorkFolderOf(TDataDirectory* directory);
// Moves the closed file `from` to the new name `to` in another folder: a
// rename, or where that cannot cross file systems a copy written through to
// the disk, after which `from` goes. `to` must not exist.
void MoveFileToFolder(TFileRegistry& registry, const std::string& from, const std::string& to);

// What TDataCursor::CreateTable makes a table of.
struct TCreateTableParams {
  LocaleID Locale = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  // The field definitions; numbers, names and sizes are checked and the
  // physical sizes and record offsets filled in.
  std::span<const TFieldDescriptor> Fields{};
  // Slot 0 the primary index (no key fields: the RecordID index), then the
  // secondary indexes; empty: the default primary index alone.
  std::span<const TIndexDescriptor> Indexes{};
  // The full-text index definition; null: "Sys Text" without fields.
  const TIndexDescriptor* TextIndex = nullptr;
  bool ReplaceExisting = false;
  // The full-text parameters; null (or an empty set) keeps the engine's
  // default for it.
  const CharSet* IncludeChars = nullptr;
  const CharSet* SpaceChars = nullptr;
  const std::vector<std::string>* StopWords = nullptr;
  uint32_t LastAutoInc = 0;
  uint32_t BlobBlockSize = 512;
  // 0: the size the index definitions call for (DefaultIndexPageSize).
  uint32_t IndexPageSize = 4096;
  std::string Description;
  bool Encrypted = false;
  std::string Password;  // an encrypted table's; never stored in the clear
  // A statement's result table: every file is made new, never replacing a
  // file of the name (11013 or 13060: the caller takes the next name), with
  // mode 0600 kept for the table's life.
  bool PrivateFiles = false;
};

// The two calls that put a table's files and their folder on the disk;
// tests put counting stand-ins in their place.
struct TDiskSyncCalls {
  bool (*file)(std::string_view name);
  bool (*folder)(std::string_view folder);
};
TDiskSyncCalls& DiskSyncCalls();

// While one lives on this thread, a table that CreateTable makes is not
// synced on its own: the holder makes the whole batch durable at once (a new
// company's tables, with one sync of their folder) before it counts any of
// them as made. Batches nest.
class TTableSyncBatch {
 public:
  TTableSyncBatch();
  ~TTableSyncBatch();
  TTableSyncBatch(const TTableSyncBatch&) = delete;
  TTableSyncBatch& operator=(const TTableSyncBatch&) = delete;
  static bool Active();
};

// The field part of a table definition, checked field by field in order:
// name (trimmed, cut to 60 characters; not empty, not RecordID or RecordHash,
// a letter, "_" or a character 128..254 first, unique ignoring case: 10038),
// number (unique, -1 and -2 exempt: 10000), type (not 0: 10000), declared
// size (string, bytes, varbytes 1..512, wide strings 1..256, others 0:
// 10000), minimum, maximum and default texts (10006), compression (0, 0..9
// for BLOBs: 10000), computed flag (only when allowed: 10000). Then each
// descriptor is normalised: scale 0 unless BCD, physical size and scale set,
// memory-only bytes cleared, and with assign_offsets each stored field gets
// the next record offset from 25 on (physical size + 1 per field). Also
// refuses more than 128 BLOB fields (9498) and a stored record above 65,534
// bytes (9477). table_name names the table in messages.
void CheckFieldDefinitions(std::span<TFieldDescriptor> fields, bool assign_offsets,
                           bool allow_computed, std::string_view table_name);

// The size of a stored record of the fields: 25 + per stored field its
// physical size + 1, rounded up to a multiple of 8.
int StoredRecordSize(std::span<const TFieldDescriptor> fields);

// ---- Altering a table ------------------------------------------------------------------

// What TDataCursor::AlterTable gives a table. Fields are matched with the old
// ones by FieldNumber: a new descriptor carrying an old field's number
// continues that field under whatever name; a new field takes a number no
// old field has. Index key fields name fields by these numbers too.
//
// The cheapest way is taken: the records are rewritten into a new table when
// their stored form changes (encryption, password, page or block size,
// locale, field count, or any field's number, place, type, size, scale,
// required flag, case, compression, autoincrement or value texts); else the
// indexes that changed are rebuilt; else only descriptors and header fields
// are written. Lost values and records go to the data-lost callback: cause 0
// any other failure, 1 duplicate key (index name), 2 a required, minimum or
// maximum rule (field name), 3 a dropped field holding values, 4 a value that
// does not convert (field name). Without a callback the loss is accepted: the
// value stays NULL (or the default) and the record is left out. A callback
// that answers stop leaves the table as it was.
struct TAlterTableParams {
  LocaleID Locale = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint32_t IndexPageSize = 4096;  // rounded up to a multiple of 8
  uint32_t BlobBlockSize = 512;   // rounded up to a multiple of 8
  int64_t LastAutoInc = -1;       // -1 keeps the table's
  // Null (or an empty set) keeps the table's.
  const std::vector<std::string>* StopWords = nullptr;
  const CharSet* SpaceChars = nullptr;
  const CharSet* IncludeChars = nullptr;
  bool NoBackup = false;  // no ".dbk", ".ibk", ".bbk" copies are kept
  std::span<const TFieldDescriptor> Fields{};
  std::span<const TIndexDescriptor> Indexes{};  // slot 0, then the secondary indexes
  const TIndexDescriptor* TextIndex = nullptr;  // null: "Sys Text" without fields
};

// ---- Tables of versions 0-5 --------------------------------------------------------------
//
// Old data file (versions 0-5), little-endian:
//
//   offset                size     content
//   0                     127      header (below)
//   127                   256 x F  field descriptors 1..F (below)
//   127 + 256F + (n-1)S   S        record n: status (1), next free / number (4),
//                                  RecordID (4), then per field its null flag
//                                  and value as the current layout stores it
//
// Old header:
//
//   offset width  content
//   0      4      change counter
//   4      4      BLOB block size
//   8      1      version (0-5)
//   9      4      first free record
//   13     4      next record number
//   17     4      last record identifier (also the last autoincrement value)
//   21     2      record size S
//   23     2      field count F
//   25     2      BLOB field count
//   27     8      last update time
//   35     51     description: length byte + up to 50 characters
//   86     1      encrypted flag
//   87     16     password: length byte + up to 15 characters, scrambled
//   103    2      locale: primary language
//   105    2      locale: sublanguage
//   107    2      user major version
//   109    2      user minor version
//   111    1      (not used)
//   112    4      BLOB counter
//   116    11     (not used)
//
// Old field descriptor (256 bytes): number (int16, 0), name (counted, 2, up to
// 30), description (counted, 33, up to 50), type (84), subtype (85), declared
// size (86, one byte), scale (87); versions 3-5: flag bytes at 92 and 93 (93
// only from version 4), default, minimum and maximum texts (counted, up to
// 50) at 94, 145 and 196; versions 0-2: the flag byte at 90, the texts at 92,
// 143 and 194. The flags are the required flag and the character case.
//
// The old index file holds the current header and descriptor area (only its
// version byte is old) and no pages the upgrade reads: the upgraded table's
// indexes are rebuilt from its records. The old BLOB file holds the current
// header and block layout with the old block size.
//
// In an encrypted old table the password and the description are scrambled
// with the engine's old-table scrambler key; the rest of the header is plain.
// Everything else is enciphered as the current format enciphers it: with the
// engine's buffer cipher keyed by the MD5 digest of the unscrambled password
// (the key a session password of that text holds), each unit on its own, in
// whole 8-byte blocks with a shorter tail left plain:
//
//   file   unit (enciphered on its own)
//   data   the field descriptor area (256 x F), each record (S)
//   index  the header (512), the descriptor area
//   BLOB   the header (512), each block (the old block size)

inline constexpr size_t kOldDataHeaderSize = 127;
inline constexpr size_t kOldFieldDescriptorSize = 256;
inline constexpr int kOldRecordHeaderSize = 9;

struct TOldTableHeader {
  uint32_t ChangeCounter = 0;
  uint32_t BlobBlockSize = 0;
  uint8_t Version = 0;
  int32_t FreeRecordHead = 0;
  int32_t NextRecordNumber = 1;
  uint32_t LastRecordID = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  int16_t BlobFieldCount = 0;
  double LastUpdate = 0;  // as stored
  std::string Description;
  bool Encrypted = false;
  std::string Password;  // unscrambled
  uint16_t PrimaryLanguage = 0;
  uint16_t SubLanguage = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  uint32_t BlobCounter = 0;

  // The locale the two language numbers make.
  LocaleID Locale() const { return MakeLocaleID(MakeLanguageID(PrimaryLanguage, SubLanguage), 0); }
};

// The image of an old header and back; texts of an encrypted table are
// (un)scrambled with key.
TOldTableHeader DecodeOldDataHeader(std::span<const uint8_t> image, TScramblerKey key);
void EncodeOldDataHeader(const TOldTableHeader& header, std::span<uint8_t> image,
                         TScramblerKey key);
// The current 512-byte header a closed old table shows: record count 0,
// index page size 4,096, no password check value.
void OldHeaderToCurrent(const TOldTableHeader& old, const TMD5Digest& engine_digest,
                        std::span<uint8_t, kTableHeaderSize> header);
// One old field descriptor as a current one (names, texts, flags, sizes; no
// offset yet) and back.
TFieldDescriptor DecodeOldFieldDescriptor(std::span<const uint8_t> image, uint8_t version);
void EncodeOldFieldDescriptor(const TFieldDescriptor& desc, uint8_t version,
                              std::span<uint8_t> image);
// The default, minimum or maximum text of an old field in the current form:
// the keywords DATE, TIME and NOW become CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP; a date, time, timestamp, float or BCD text in the
// process-wide format becomes the canonical text; anything else (and every
// text of the other types) stays. Requires: the format-settings section, with
// the table locale's settings installed.
std::string ConvertDefaultText(std::string_view text, uint8_t type);

}  // namespace kt7
