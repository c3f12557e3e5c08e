// The company database schema: the 60 tables of a company's books, each an
// ordered list of fields and an ordered list of indexes, and the one set of
// table-level settings every table is created with.
//
// This is an external interface: company folders are shared between program
// versions, so names, field order, types, sizes, required flags, index
// fields and index options must never change here without a data upgrade.
// The generic create routine walks CompanyTables() in its order and hands
// each definition, with kCompanyTableSettings, to the table component.
//
// Everything here is constant data with static storage; any thread may read
// it at any time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_types.h"

namespace kt7 {

// One field of a table, in record order. Size is the maximum length in
// characters for ftString and 0 for every other type. Every other field
// setting (default, minimum, maximum, description, character case,
// compression) is empty or unchanged for all company tables.
struct TSchemaField {
  const char* Name;
  TFieldType DataType;
  uint16_t Size;
  bool Required;
};

// One index of a table, in order of definition. Fields are ";"-separated,
// most significant first. A primary index has an empty name and comes
// first. A descending index sorts every one of its fields downwards, so its
// descending fields are its fields; no index uses key compression.
struct TSchemaIndex {
  const char* Name;
  const char* Fields;
  TIndexOptions Options;

  // The fields of the index, split at ";".
  std::vector<std::string_view> FieldNames() const;
  // Fields when the index is descending, else empty.
  std::string_view DescFields() const;
};

// A table: its bare name (the windows open it with ".DAT" appended), its
// fields and its indexes (none for the counter tables and Logo).
struct TTableDef {
  const char* Name;
  std::span<const TSchemaField> Fields;
  std::span<const TSchemaIndex> Indexes;

  // The field of that name ignoring case; nullptr when there is none.
  const TSchemaField* FindField(std::string_view name) const;
  // The index of that name ignoring case ("" finds the primary index);
  // nullptr when there is none.
  const TSchemaIndex* FindIndex(std::string_view name) const;
  // The primary index; nullptr for a table without one.
  const TSchemaIndex* PrimaryIndex() const;
  // True when a field lives in the table's BLOB file (ftMemo, ftGraphic),
  // so that the table has a BLOB file beside its data and index files.
  bool HasBlobFields() const;
};

// The fields of a contact table: vendors' and customers' contacts differ
// only in the column naming their owner, which comes first.
constexpr std::array<TSchemaField, 15> ContactFields(const char* owner_id) {
  return {{
      {owner_id, ftInteger, 0, false},
      {"ContactID", ftAutoInc, 0, false},
      {"LastName", ftString, 30, false},
      {"FirstName", ftString, 30, false},
      {"JobTitle", ftString, 40, false},
      {"BusinessPhone", ftString, 20, false},
      {"BusinessPhoneExt", ftString, 10, false},
      {"BusinessPhone2", ftString, 20, false},
      {"BusinessPhone2Ext", ftString, 10, false},
      {"HomePhone", ftString, 20, false},
      {"Fax", ftString, 20, false},
      {"Cellular", ftString, 20, false},
      {"Pager", ftString, 20, false},
      {"EMail", ftString, 40, false},
      {"Notes", ftMemo, 0, false},
  }};
}

// The table-level settings, in the parameter order of the table component's
// create call. The same for every company table.
struct TTableSettings {
  int LocaleID;  // 0: the engine's "ANSI Standard" locale
  int UserMajorVersion;
  int UserMinorVersion;
  bool Encrypted;
  const char* Password;
  const char* Description;
  int IndexPageSize;                  // bytes
  int BlobBlockSize;                  // bytes
  int LastAutoIncValue;               // -1: the engine stores 0
  const char* TextIndexFields;        // empty: no full-text index
  const char* TextIndexStopWords;     // none
  const char* TextIndexSpaceChars;    // empty
  const char* TextIndexIncludeChars;  // empty
};

inline constexpr TTableSettings kCompanyTableSettings{
    0, 1, 0, false, "", "", 4096, 512, -1, "", "", "", "",
};

inline constexpr int kCompanyTableCount = 60;

// The 60 tables in the order they are created: alphabetical by name,
// ignoring case ("APCheq", "APChqCtl", "APInv", ... "Warehse").
std::span<const TTableDef> CompanyTables();

// The tables of each module in the order their definitions are written;
// CompanyTables() merges them into creation order.
std::span<const TTableDef> ShellCompanyTables();
std::span<const TTableDef> ReceivablesCompanyTables();
std::span<const TTableDef> LedgerCompanyTables();
std::span<const TTableDef> PayablesCompanyTables();
std::span<const TTableDef> InventoryCompanyTables();

// The table of that name ignoring case; a trailing ".DAT" (any case) is
// accepted, as the engine strips it. nullptr for any other name.
const TTableDef* FindCompanyTable(std::string_view name);

}  // namespace kt7
