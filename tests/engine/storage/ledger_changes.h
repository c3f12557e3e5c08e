// Generated changes of the shared Ledger table's rows (ledger_table.h), drawn
// once and made alike on several tables: appends with scattered IDs and
// names (keys land all over both indexes), renames, memos, deletes, reads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"

namespace kt7::test::ledger {

struct Change {
  enum Kind { kAppend, kModify, kDelete, kRead } kind = kAppend;
  int32_t id = 0;  // 0 in a read: the table is empty
  std::string name;
  std::string memo;  // empty: the memo stays as it is
};

// Of the records `held`: two in five an append of a new ID, two a modify,
// one a delete; an append when none is held.
inline Change DrawChange(std::mt19937& random, const std::vector<int32_t>& held) {
  Change change;
  const uint32_t draw = held.empty() ? 0 : random() % 5;
  if (draw <= 1) {
    change.id = static_cast<int32_t>(random() % 1'000'000) + 1;
    while (std::find(held.begin(), held.end(), change.id) != held.end()) ++change.id;
  } else {
    change.kind = draw == 4 ? Change::kDelete : Change::kModify;
    change.id = held[random() % held.size()];
  }
  change.name = "n" + std::to_string(random() % 5000);
  if (random() % 4 == 0)
    change.memo = std::string(20 + random() % 300, static_cast<char>('a' + random() % 26));
  return change;
}

// `held` as it stands after the change.
inline void FollowChange(const Change& change, std::vector<int32_t>& held) {
  if (change.kind == Change::kAppend) held.push_back(change.id);
  if (change.kind == Change::kDelete) std::erase(held, change.id);
}

inline void MakeChange(TDataCursor* cursor, const Change& change) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()), 0);
  if (change.kind == Change::kAppend) {
    cursor->PutField(kID, record.data(), false, false, &change.id);
    cursor->PutField(kName, record.data(), false, false, change.name.c_str());
    if (!change.memo.empty()) SetBlob(cursor, record, kMemo, change.memo);
    cursor->AppendRecord(record.data());
    return;
  }
  if (change.id == 0) return;
  std::vector<uint8_t> key(record.size());
  cursor->PutField(kID, key.data(), false, false, &change.id);
  const int16_t by_id[] = {kID};
  ASSERT_TRUE(cursor->Locate(by_id, record.data(), 0, false, key.data())) << change.id;
  if (change.kind == Change::kRead) {
    GetBlob(cursor, record, kMemo);
    return;
  }
  if (change.kind == Change::kDelete) {
    cursor->DeleteRecord(record.data());
    return;
  }
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
  cursor->PutField(kName, record.data(), false, false, change.name.c_str());
  if (!change.memo.empty()) SetBlob(cursor, record, kMemo, change.memo);
  cursor->ModifyRecord(record.data());
}

}  // namespace kt7::test::ledger
