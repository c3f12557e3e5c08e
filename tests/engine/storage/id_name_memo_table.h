#pragma once
// Tables of an integer ID (unique primary index), a Name of 20 characters
// (indexed) and a Memo, as the posting tests write them: rows found by a walk,
// put (appended or changed, memo and all) and created with base rows.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7::test {

inline constexpr int kMemoTableID = 1;
inline constexpr int kMemoTableName = 2;
inline constexpr int kMemoTableMemo = 3;

using MemoRow = std::pair<std::string, std::string>;  // name, memo

// Finds the row by a walk from the start; the cursor then stands on it.
inline bool FindMemoRow(TDataCursor* cursor, std::vector<uint8_t>& record, int32_t wanted) {
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kMemoTableID, record.data(), is_null, &id);
    if (id == wanted) return true;
  }
  return false;
}

// Changes the row of `id` when there is one, else appends it.
inline void PutMemoRow(TDataCursor* cursor, std::vector<uint8_t>& record, int32_t id,
                       const MemoRow& value) {
  if (FindMemoRow(cursor, record, id)) {
    cursor->GetCurrentRecord(record.data(), true);
    cursor->PutField(kMemoTableName, record.data(), false, false, value.first.c_str());
    SetBlob(cursor, record, kMemoTableMemo, value.second);
    cursor->ModifyRecord(record.data());
    return;
  }
  std::fill(record.begin(), record.end(), uint8_t{0});
  cursor->PutField(kMemoTableID, record.data(), false, false, &id);
  cursor->PutField(kMemoTableName, record.data(), false, false, value.first.c_str());
  SetBlob(cursor, record, kMemoTableMemo, value.second);
  cursor->AppendRecord(record.data());
}

inline IdNameMemoRows ReadMemoRows(TDataCursor* cursor) {
  return ReadIdNameMemoRows(cursor, kMemoTableID, kMemoTableName, kMemoTableMemo);
}

// Creates the cursor's table exclusively as ID (primary), Name (indexed
// ByName) and Memo, 64-byte BLOB blocks, and opens it.
inline void CreateIdNameMemoLayout(TDataCursor* cursor) {
  cursor->Exclusive = true;
  const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                Field("Name", kFieldString, 20),
                                                Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
  const std::vector<TIndexDescriptor> indexes = {Index("", {kMemoTableID}, true),
                                                 Index("ByName", {kMemoTableName})};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.BlobBlockSize = 64;
  cursor->CreateTable(params);
  cursor->Open();
}

// Creates `table` with rows 1..rows of random names and memos; returns them.
inline IdNameMemoRows CreateMemoTable(TDataDirectory* directory, const std::string& table, int rows,
                                      std::mt19937& random) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(table);
  CreateIdNameMemoLayout(cursor);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  IdNameMemoRows made;
  for (int32_t id = 1; id <= rows; ++id) {
    const MemoRow value{"B" + RandomLetters(random, 8), RandomLetters(random, random() % 160)};
    PutMemoRow(cursor, record, id, value);
    made[id] = value;
  }
  TDataCursor::Free(cursor);
  return made;
}

}  // namespace kt7::test
