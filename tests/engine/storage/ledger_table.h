// The Ledger table several storage tests share: an integer ID under the
// unique primary index, a name under the non-unique index "ByName" and a
// memo in 64-byte BLOB blocks, with 1 KB index pages, so that a few hundred
// rows already make trees of several levels and chains of several blocks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7::test::ledger {

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr uint32_t kBlockSize = 64;

// Creates "Ledger" (or a table of another name and the same layout) in the
// directory, empty.
inline void Create(TDataDirectory* directory, std::string_view name = "Ledger") {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(name);
  cursor->Exclusive = true;
  const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                Field("Name", kFieldString, 20),
                                                Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
  const std::vector<TIndexDescriptor> indexes = {Index("", {kID}, true), Index("ByName", {kName})};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = kBlockSize;
  params.IndexPageSize = 1024;
  try {
    cursor->CreateTable(params);
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  TDataCursor::Free(cursor);
}

// A shared cursor on "Ledger" (or the named table), open; the caller frees it.
inline TDataCursor* Open(TDataDirectory* directory, std::string_view name = "Ledger") {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(name);
  try {
    cursor->Open();
  } catch (...) {
    TDataCursor::Free(cursor);
    throw;
  }
  return cursor;
}

}  // namespace kt7::test::ledger
