// The small "Items" table that the record block and remote cursor tests
// work on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7::test {

// Creates "Items": 1 ID integer (primary index), 2 Name string(20), 3 Memo
// memo, and the secondary indexes given; then appends records 1..count with
// Name "item <ID>", record 1 carrying `first_memo` when it is not empty.
inline void CreateItemsTable(TDataDirectory* directory, int32_t count,
                             const std::vector<TIndexDescriptor>& secondary = {},
                             const std::string& first_memo = {}) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Items");
  cursor->Exclusive = true;
  std::vector<TIndexDescriptor> indexes = {Index("", {1}, true)};
  indexes.insert(indexes.end(), secondary.begin(), secondary.end());
  const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                Field("Name", kFieldString, 20),
                                                Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  cursor->CreateTable(params);
  TDataCursor::Free(cursor);
  cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Items");
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  for (int32_t id = 1; id <= count; ++id) {
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    const std::string name = "item " + std::to_string(id);
    cursor->PutField(2, record.data(), false, false, name.c_str());
    if (id == 1 && !first_memo.empty()) {
      cursor->OpenBlob(3, record.data(), false, false, true, kBlobOpenReadWrite);
      cursor->WriteBlob(3, record.data(), false, static_cast<int32_t>(first_memo.size()),
                        first_memo.data(), 0);
    }
    cursor->AppendRecord(record.data());
  }
  TDataCursor::Free(cursor);
}

}  // namespace kt7::test
