// Storing a field value through a descriptor the caller looked up (what the
// data-access components do for every value set): the record comes out byte
// for byte as storing it by field number does, for the cursor's fields under
// a field map and for the table's own, and a computed field is left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

using test::Field;
using test::Index;

class FieldStoreTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7fieldstore");
    OpenDirectory();
  }
};

TEST_F(FieldStoreTest, ADescriptorStoresAsTheFieldsNumberDoes) {
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Item");
  cursor->Exclusive = true;
  const std::vector<TFieldDescriptor> fields = {
      Field("ID", kFieldInteger), Field("Name", kFieldString, 10), Field("Qty", kFieldInteger)};
  const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true)};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  cursor->CreateTable(params);
  cursor->Exclusive = false;
  cursor->Open();
  // The cursor's fields: 1 "Label" = Name, 2 "Twice" (computed), 3 "Key" = ID.
  TFieldDescriptor label = cursor->GetTableFieldDesc(2);
  label.FieldNumber = 1;
  label.Name.Assign("Label");
  TFieldDescriptor twice = Field("Twice", kFieldInteger);
  twice.FieldNumber = 2;
  twice.Computed = 1;
  TFieldDescriptor key = cursor->GetTableFieldDesc(1);
  key.FieldNumber = 3;
  key.Name.Assign("Key");
  const std::vector<TFieldDescriptor> map = {label, twice, key};
  cursor->SetFieldDescriptors(map, [](uint8_t*) {});

  const int32_t number = 42;
  const int32_t negative = -7;
  struct Case {
    const char* what;
    bool table_field;
    int field;
    const void* value;
  };
  const Case cases[] = {
      {"text", false, 1, "abc"},
      {"text with trailing blanks", false, 1, "ab   "},
      {"text longer than the field", false, 1, "abcdefghijklmnop"},
      {"empty text", false, 1, ""},
      {"NULL text", false, 1, nullptr},
      {"computed field", false, 2, &number},
      {"integer", false, 3, &negative},
      {"NULL integer", false, 3, nullptr},
      {"table text", true, 2, "xyz  "},
      {"table integer", true, 3, &number},
      {"table NULL", true, 1, nullptr},
  };
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both records start from the same non-empty image, so a field left
    // alone shows.
    std::vector<uint8_t> by_number(size, 0x5A);
    std::vector<uint8_t> by_descriptor(size, 0x5A);
    if (c.table_field) {
      cursor->PutTableField(c.field, by_number.data(), c.value == nullptr, c.value);
      cursor->PutFieldAs(cursor->GetTableFieldDesc(c.field), by_descriptor.data(),
                         c.value == nullptr, c.value);
    } else {
      cursor->PutField(c.field, by_number.data(), c.value == nullptr, false, c.value);
      cursor->PutFieldAs(cursor->GetFieldDesc(c.field), by_descriptor.data(), c.value == nullptr,
                         c.value);
    }
    EXPECT_EQ(by_descriptor, by_number);
    if (!c.table_field && c.field == 2) {
      EXPECT_EQ(by_descriptor, std::vector<uint8_t>(size, 0x5A)) << "a computed field is kept";
    } else {
      EXPECT_NE(by_descriptor, std::vector<uint8_t>(size, 0x5A)) << "the value is stored";
    }
  }
  TDataCursor::Free(cursor);
}

}  // namespace
}  // namespace kt7
