#pragma once
// The table the filter tests run over: "T" with ID, Name (12 characters)
// and Qty, a unique index on ID, a case-insensitive one on Name and one on
// Qty, in that order.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7::test {

inline void CreateIdNameQtyTable(TDataDirectory* directory) {
  TDataCursor* creator = TDataCursor::Create(directory);
  creator->SetTableName("T");
  creator->Exclusive = true;
  TIndexDescriptor by_name = Index("ByName", {2});
  by_name.CaseInsensitive = 1;
  const std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger), Field("Name", kFieldString, 12), Field("Qty", kFieldInteger)};
  const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true), by_name,
                                                 Index("ByQty", {3})};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  try {
    creator->CreateTable(params);
  } catch (...) {
    TDataCursor::Free(creator);
    throw;
  }
  TDataCursor::Free(creator);
}

inline TDataCursor* OpenIdNameQtyTable(TDataDirectory* directory) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("T");
  cursor->Open();
  return cursor;
}

// A row of "T" and how a test puts it into a record buffer.
struct IdNameQtyRow {
  int32_t id = 0;
  std::string name;
  int32_t qty = 0;
};

inline void FillIdNameQty(TDataCursor* c, std::vector<uint8_t>& r, const IdNameQtyRow& row) {
  c->PutField(1, r.data(), false, false, &row.id);
  char name[13] = {};
  row.name.copy(name, 12);
  c->PutField(2, r.data(), false, false, name);
  c->PutField(3, r.data(), false, false, &row.qty);
}

inline std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

}  // namespace kt7::test
