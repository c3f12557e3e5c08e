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

#include "engine/access/support/text_helpers.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_file_format.h"

namespace kt7 {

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

}  // namespace kt7
