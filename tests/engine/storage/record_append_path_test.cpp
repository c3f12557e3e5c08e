// What every appended record passes through: its fields stored one by one
// (each type's bytes as the data file holds them, every other byte of the
// record left alone), the room the file has for one more record (the
// engine's largest file and its record lock range), and the record locks of
// one table object inside and outside transactions (which bytes another user
// of the folder finds held).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;
using testsupport::SeedsFromEnvironment;
using testsupport::SeedTrace;

class RecordAppendPathTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7appendpath");
    session_.SetLockRetryCount(1);
    session_.SetLockWaitTime(1);
    OpenDirectory();
  }

  // A cursor on a new table of `fields`, open shared.
  TDataCursor* NewTable(std::string_view name, const std::vector<TFieldDescriptor>& fields) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Fields = fields;
    cursor->CreateTable(params);
    cursor->Exclusive = false;
    cursor->Open();
    return cursor;
  }
};

// The bytes a field's slot holds for a value, as the data file defines them:
// a flag byte (1: a value) and the value's bytes; a NULL is a clear flag and
// zeroed data (a BLOB's reference alone); text is cut to the field, padded
// with zeros and, unless of fixed length, loses its trailing blanks; a
// logical is 0 or 1 in two bytes; a BLOB keeps the four bytes of its
// reference, set when it names a BLOB (a negative one, an open buffer, by
// what the caller says); everything else is the value's bytes.
void ModelStore(const TFieldDescriptor& d, uint8_t* record, bool blob_null, const uint8_t* value) {
  uint8_t* slot = record + d.Offset;
  uint8_t* area = slot + 1;
  const size_t size = d.DataSize;
  if (value == nullptr) {
    std::memset(area, 0, d.DataType == kFieldBlob ? 4 : size);
    slot[0] = 0;
    return;
  }
  if (d.DataType == kFieldString) {
    std::string text(reinterpret_cast<const char*>(value),
                     strnlen(reinterpret_cast<const char*>(value), size - 1));
    if (d.SubType != kSubTypeFixedChar) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    std::memset(area, 0, size);
    std::memcpy(area, text.data(), text.size());
    slot[0] = text.empty() ? 0 : 1;
  } else if (d.DataType == kFieldBlob) {
    int32_t reference;
    std::memcpy(&reference, value, 4);
    std::memcpy(area, value, 4);
    slot[0] = reference < 0 ? (blob_null ? 0 : 1) : (reference != 0 ? 1 : 0);
  } else if (d.DataType == kFieldBoolean) {
    const bool set = value[0] != 0 || value[1] != 0;
    area[0] = set ? 1 : 0;
    area[1] = 0;
    slot[0] = 1;
  } else {
    std::memcpy(area, value, size);
    slot[0] = 1;
  }
}

// Random values (text with blanks and of every length around the field's,
// BLOB references of each sign, NULLs) stored by field number into records
// of random bytes come out as the model says, byte for byte, the rest of the
// record unchanged. The fields of four and eight bytes that are no plain
// number (short text, a BLOB) are there on purpose.
TEST_F(RecordAppendPathTest, FieldsStoreTheBytesOfTheirType) {
  std::vector<TFieldDescriptor> fields = {
      Field("I", kFieldInteger),
      Field("S4", kFieldString, 3),
      Field("F", kFieldFloat),
      Field("S8", kFieldString, 7),
      Field("B", kFieldBoolean),
      Field("Fixed8", kFieldString, 7, kSubTypeFixedChar),
      Field("D", kFieldDate),
      Field("T", kFieldTime),
      Field("TS", kFieldTimestamp),
      Field("L", kFieldLargeInt),
      Field("SI", kFieldSmallInt),
      Field("W", kFieldWord),
      Field("Memo", kFieldBlob, 0, kSubTypeMemo),
      Field("Y4", kFieldBytes, 4),
      Field("Y8", kFieldBytes, 8),
      Field("Long", kFieldString, 20),
  };
  TDataCursor* cursor = NewTable("Kinds", fields);
  const auto size = static_cast<size_t>(cursor->GetRecordSize());
  const int count = cursor->GetFieldCount();
  ASSERT_EQ(count, static_cast<int>(fields.size()));
  for (const uint32_t seed : SeedsFromEnvironment("KT7_APPEND_FIELDS_SEED", {1, 2, 3})) {
    SCOPED_TRACE(SeedTrace("KT7_APPEND_FIELDS_SEED", seed));
    std::mt19937 random(seed);
    auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> record(size);
      for (uint8_t& b : record) b = byte();
      std::vector<uint8_t> expected = record;
      for (int step = 0; step < 6; ++step) {
        const int field = 1 + static_cast<int>(random() % static_cast<uint32_t>(count));
        const TFieldDescriptor& d = cursor->GetFieldDesc(field);
        std::vector<uint8_t> value(static_cast<size_t>(d.DataSize) + 8);
        for (uint8_t& b : value) b = byte();
        if (d.DataType == kFieldString) {
          // Letters and blanks, ended at a random length around the field's.
          for (uint8_t& b : value)
            b = random() % 3 == 0 ? ' ' : static_cast<uint8_t>('a' + random() % 26);
          value[random() % value.size()] = 0;
        } else if (d.DataType == kFieldBlob && random() % 3 == 0) {
          std::memset(value.data(), 0, 4);
        } else if (d.DataType == kFieldBoolean && random() % 2 == 0) {
          value[0] = value[1] = 0;
        }
        const bool null = random() % 5 == 0;
        const bool blob_null = random() % 2 == 0;
        const uint8_t* given = null ? nullptr : value.data();
        SCOPED_TRACE("round " + std::to_string(round) + ", field " + std::to_string(field));
        cursor->PutField(field, record.data(), blob_null, false, given);
        ModelStore(d, expected.data(), blob_null, given);
        const auto differs = std::mismatch(record.begin(), record.end(), expected.begin()).first;
        ASSERT_TRUE(differs == record.end()) << "byte " << (differs - record.begin())
                                             << " differs; the field's slot is at " << d.Offset;
      }
    }
  }
  TDataCursor::Free(cursor);
}

// An append that would take the file past the engine's largest file, or the
// table past its record lock range, is refused before anything changes;
// one that just fits is made. Each limit is met exactly at its edge.
TEST_F(RecordAppendPathTest, AppendStopsAtTheFileSizeAndTheLockRange) {
  TDataCursor* cursor =
      NewTable("Full", {Field("ID", kFieldInteger), Field("Name", kFieldString, 10)});
  const auto size = static_cast<size_t>(cursor->GetRecordSize());
  int32_t next_id = 1;
  auto append = [&] {
    std::vector<uint8_t> record(size);
    cursor->ClearRecordBuffer(record.data());
    const int32_t id = next_id;
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->PutField(2, record.data(), false, false, "name");
    cursor->AppendRecord(record.data());
    ++next_id;
    return GetRecordNumber(record.data());
  };
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(append(), n);
  const std::filesystem::path file = folder_ / "Full.dat";
  const int64_t data_offset = 512 + 768 * 2;
  const auto end_of = [&](int64_t records) {
    return data_offset + records * static_cast<int64_t>(size);
  };
  ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), end_of(3));

  struct Limit {
    const char* what;
    int64_t max_file_size;
    int32_t lock_range;
    int32_t fits;  // records the table may hold
  };
  const int64_t any_size = engine_.MaxFileSize;
  const int32_t any_range = engine_.RecordLockRange;
  const Limit limits[] = {
      {"the file ends exactly at the largest size", end_of(4), any_range, 4},
      {"one byte short", end_of(5) - 1, any_range, 4},
      {"the lock range", any_size, 5, 5},
      {"both", end_of(7), 6, 6},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.what);
    engine_.MaxFileSize = limit.max_file_size;
    engine_.RecordLockRange = limit.lock_range;
    while (cursor->GetRecordCount() < limit.fits) {
      const int32_t expected = cursor->GetRecordCount() + 1;
      ASSERT_EQ(append(), expected);
    }
    const std::vector<uint8_t> before = test::ReadAll(file);
    EXPECT_EQ(CodeOf([&] { append(); }), MOVARI_TABLEFULL);
    --next_id;
    EXPECT_EQ(cursor->GetRecordCount(), limit.fits);
    EXPECT_EQ(test::ReadAll(file), before);
  }
  engine_.MaxFileSize = any_size;
  engine_.RecordLockRange = any_range;
  EXPECT_EQ(append(), 7);
  TDataCursor::Free(cursor);
}

// Random locks and unlocks of one table object's records, in and out of
// transactions that commit or roll back, against a model: a record is locked
// until unlocked, except that inside a transaction its byte is kept until
// the transaction ends and a lock of it again takes it back at once. After
// every step the table reports the model's locked and kept records, and
// another user of the folder finds exactly the locked and kept bytes held.
TEST_F(RecordAppendPathTest, RecordLocksFollowTheModelThroughTransactions) {
  constexpr int32_t kRecords = 6;
  TDataCursor* cursor =
      NewTable("Locks", {Field("ID", kFieldInteger), Field("Name", kFieldString, 10)});
  const auto size = static_cast<size_t>(cursor->GetRecordSize());
  for (int32_t id = 1; id <= kRecords; ++id) {
    std::vector<uint8_t> record(size);
    cursor->ClearRecordBuffer(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->AppendRecord(record.data());
  }
  TDataCursor::Free(cursor);
  TDataTable* table = directory_->OpenTable("Locks", TTableOpenOptions{});
  table->Sleep = [](uint32_t) {};
  TFileRegistry their_registry;
  TDataDirectory theirs_directory(&session_, path_, "other", &their_registry);
  TDataTable* theirs = theirs_directory.OpenTable("Locks", TTableOpenOptions{});
  theirs->Sleep = [](uint32_t) {};
  const std::vector<std::string> names = {"Locks"};

  for (const uint32_t seed : SeedsFromEnvironment("KT7_APPEND_LOCKS_SEED", {11, 12, 13})) {
    SCOPED_TRACE(SeedTrace("KT7_APPEND_LOCKS_SEED", seed));
    std::mt19937 random(seed);
    std::vector<bool> locked(kRecords + 1), kept(kRecords + 1);
    bool in_transaction = false;
    for (int step = 0; step < 150; ++step) {
      const auto r = static_cast<int32_t>(1 + random() % kRecords);
      const uint32_t action = random() % 10;
      std::string what;
      if (action < 4) {
        what = "lock " + std::to_string(r);
        const uint16_t code = CodeOf([&] { table->LockRecord(r); });
        table->ReadUnlock();
        EXPECT_EQ(code, locked[r] ? MOVARI_RECLOCKFAILED : 0) << what;
        if (!locked[r]) locked[r] = true, kept[r] = false;
      } else if (action < 8) {
        what = "unlock " + std::to_string(r);
        const uint16_t code = CodeOf([&] { table->UnlockRecord(r); });
        EXPECT_EQ(code, locked[r] || kept[r] ? 0 : MOVARI_UNLOCKFAILED) << what;
        if (locked[r] || kept[r]) locked[r] = false, kept[r] = in_transaction;
      } else if (!in_transaction) {
        what = "start";
        directory_->StartTransaction(false, &names);
        in_transaction = true;
      } else {
        const bool commit = action == 8;
        what = commit ? "commit" : "roll back";
        if (commit) {
          directory_->CommitTransaction(false, true, false);
        } else {
          directory_->RollbackTransaction(false);
        }
        in_transaction = false;
        std::fill(kept.begin(), kept.end(), false);
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      for (int32_t n = 1; n <= kRecords; ++n) {
        ASSERT_EQ(table->IsRecordLocked(n), locked[n]) << "record " << n;
        ASSERT_EQ(table->IsRecordLockKept(n), kept[n]) << "record " << n;
        const uint16_t code = CodeOf([&] { theirs->LockRecord(n); });
        theirs->ReadUnlock();
        ASSERT_EQ(code, locked[n] || kept[n] ? MOVARI_RECLOCKFAILED : 0) << "record " << n;
        if (code == 0) theirs->UnlockRecord(n);
      }
    }
    if (in_transaction) directory_->RollbackTransaction(false);
    table->UnlockAllRecords(false);
  }
  theirs_directory.ReleaseTable(theirs);
  directory_->ReleaseTable(table);
}

}  // namespace
}  // namespace kt7
