// The field map of a live SQL result over a table cursor: stored fields read
// through their table places under new numbers and names, computed fields
// are filled for each record read, bad maps are refused, and a close gives
// the table's own fields back. Also the default primary index question.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/error_codes.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;
using test::Index;

class CursorFieldMapTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7fieldmap");
    OpenDirectory();
  }

  // Item: 1 ID integer, 2 Name string(10), 3 Qty integer; rows (i, "n<i>", i * 10).
  TDataCursor* CreateItems(bool primary_key) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Item");
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Name", kFieldString, 10), Field("Qty", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    if (primary_key) params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Exclusive = false;
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t i = 1; i <= 3; ++i) {
      cursor->InitNewRecord(record.data());
      const std::string name = "n" + std::to_string(i);
      const int32_t qty = i * 10;
      cursor->PutField(1, record.data(), false, false, &i);
      cursor->PutField(2, record.data(), false, false, name.c_str());
      cursor->PutField(3, record.data(), false, false, &qty);
      cursor->AppendRecord(record.data());
    }
    return cursor;
  }
};

TEST_F(CursorFieldMapTest, StoredAndComputedFieldsReadThroughTheMap) {
  TDataCursor* cursor = CreateItems(true);
  // Result: 1 "Label" = Name, 2 "Twice" = Qty * 2 (computed), 3 "Key" = ID.
  TFieldDescriptor label = cursor->GetTableFieldDesc(2);
  label.FieldNumber = 1;
  label.Name.Assign("Label");
  TFieldDescriptor twice = Field("Twice", kFieldInteger);
  twice.FieldNumber = 2;
  twice.Computed = 1;
  TFieldDescriptor key = cursor->GetTableFieldDesc(1);
  key.FieldNumber = 3;
  key.Name.Assign("Key");
  const int stored = cursor->GetRecordSize();
  const std::vector<TFieldDescriptor> map = {label, twice, key};
  int calls = 0;
  cursor->SetFieldDescriptors(map, [&](uint8_t* record) {
    ++calls;
    bool is_null = false;
    int32_t qty = 0;
    cursor->GetTableField(3, record, is_null, &qty);
    const int32_t value = qty * 2;
    cursor->PutField(2, record, false, true, is_null ? nullptr : &value);
  });
  EXPECT_EQ(cursor->GetFieldCount(), 3);
  EXPECT_EQ(cursor->GetRecordSize(), stored + 5);
  EXPECT_EQ(cursor->FieldDescByName("twice").Offset, stored);

  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  std::vector<std::string> seen;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    char name[16] = {};
    int32_t value = 0, id = 0;
    bool is_null = true;
    cursor->GetField(1, record.data(), is_null, name);
    cursor->GetField(2, record.data(), is_null, &value);
    ASSERT_FALSE(is_null);
    cursor->GetField(3, record.data(), is_null, &id);
    seen.push_back(std::string(name) + "/" + std::to_string(value) + "/" + std::to_string(id));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"n1/20/1", "n2/40/2", "n3/60/3"}));
  EXPECT_GE(calls, 3);

  // Storing a field the computed ones are made of brings them up to date, in
  // the table form and the cursor form alike.
  bool is_null = true;
  int32_t value = 0;
  const int32_t seven = 7;
  cursor->PutTableField(3, record.data(), false, &seven);
  cursor->GetField(2, record.data(), is_null, &value);
  EXPECT_EQ(value, 14);
  cursor->PutTableField(3, record.data(), false, nullptr);
  cursor->GetField(2, record.data(), is_null, &value);
  EXPECT_TRUE(is_null);
  const int before = calls;
  cursor->PutField(1, record.data(), false, false, "x");
  EXPECT_EQ(calls, before + 1);

  // A close ends the map: the table's own fields come back.
  cursor->Close();
  cursor->Open();
  EXPECT_EQ(cursor->GetFieldCount(), 3);
  EXPECT_EQ(cursor->GetFieldDesc(2).Name.View(), "Name");
  EXPECT_EQ(cursor->GetRecordSize(), stored);
  TDataCursor::Free(cursor);
}

TEST_F(CursorFieldMapTest, BadMapsAreRefusedAndTheCursorKeepsItsFields) {
  TDataCursor* cursor = CreateItems(true);
  TFieldDescriptor outside = cursor->GetTableFieldDesc(3);
  outside.Offset = static_cast<uint16_t>(cursor->GetRecordSize());  // past the record
  TFieldDescriptor twin = cursor->GetTableFieldDesc(1);
  struct Case {
    const char* what;
    std::vector<TFieldDescriptor> map;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"stored field outside the record", {outside}, MOVARI_OUTOFRANGE},
      {"two fields of one name", {twin, twin}, MOVARI_INVALIDFIELDNAME},
      {"no fields", {}, MOVARI_FLDLIMIT},
      {"1,023 fields and more", std::vector<TFieldDescriptor>(1024, cursor->GetTableFieldDesc(1)),
       MOVARI_FLDLIMIT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { cursor->SetFieldDescriptors(c.map); }), c.code) << c.what;
    EXPECT_EQ(cursor->GetFieldCount(), 3) << c.what;
    EXPECT_EQ(cursor->GetFieldDesc(1).Name.View(), "ID") << c.what;
  }
  TDataCursor::Free(cursor);
}

TEST_F(CursorFieldMapTest, DefaultPrimaryIndexIsTheOneOnRecordID) {
  TDataCursor* keyed = CreateItems(true);
  EXPECT_FALSE(keyed->HasDefaultPrimaryIndex());
  TDataCursor::Free(keyed);
  directory_->DeleteTable("Item");
  TDataCursor* plain = CreateItems(false);
  EXPECT_TRUE(plain->HasDefaultPrimaryIndex());
  TDataCursor::Free(plain);
}

}  // namespace
}  // namespace kt7
