// PutField's field numbers: a cursor field stores its value, the system
// fields (-1, -2) are never written, and any other number is refused
// without touching the record.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;
using test::Index;

// Builds a three-field table through one exclusive cursor, then opens it through a second, which
// the test uses to put values into a record buffer in memory. No row is appended, so what PutField
// did is judged by comparing the buffer's bytes or reading it back with GetField.
class PutFieldNumbersTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7putfield");
    OpenDirectory();
    // The exclusive cursor is freed before cursor_ opens the same table without asking for
    // exclusive use.
    TDataCursor* maker = TDataCursor::Create(directory_.get());
    maker->SetTableName("T");
    maker->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Name", kFieldString, 8), Field("Amount", kFieldFloat)};
    const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    maker->CreateTable(params);
    TDataCursor::Free(maker);
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("T");
    cursor_->Open();
  }

  TDataCursor* cursor_ = nullptr;
};

TEST_F(PutFieldNumbersTest, NumbersOutsideTheCursorsFieldsAreRefusedAndChangeNothing) {
  ASSERT_EQ(cursor_->GetFieldCount(), 3);
  // The nonzero fill makes a stray write show, even one that only clears bytes to zero.
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()), 0x5A);
  const std::vector<uint8_t> untouched = record;
  const double value = 12.5;  // as wide as the widest field's value
  const char text[] = "abc";
  // With three fields, numbered from 1, 0 and 4 are the nearest numbers outside; INT_MAX and
  // INT_MIN would expose overflow in arithmetic on the number.
  for (const int field : {0, 4, 5, 1000, INT_MAX, -3, -100, INT_MIN}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(CodeOf([&] { cursor_->PutField(field, record.data(), false, false, &value); }),
              MOVARI_OUTOFRANGE);
    EXPECT_EQ(record, untouched);
  }
  // Called without CodeOf: these numbers must be ignored silently, as an engine error would fail
  // the test.
  for (const int field : {-1, -2}) {
    cursor_->PutField(field, record.data(), false, false, text);
    EXPECT_EQ(record, untouched);
  }
  const int32_t id = 7;
  cursor_->PutField(1, record.data(), false, false, &id);
  cursor_->PutField(2, record.data(), false, false, text);
  cursor_->PutField(3, record.data(), false, false, &value);
  bool is_null = true;
  int32_t id_read = 0;
  cursor_->GetField(1, record.data(), is_null, &id_read);
  EXPECT_EQ(id_read, 7);
  // Sixteen zeroed bytes leave a terminator after the field's eight characters at most.
  char text_read[16] = {};
  cursor_->GetField(2, record.data(), is_null, text_read);
  EXPECT_EQ(std::string(text_read), "abc");
  double value_read = 0;
  cursor_->GetField(3, record.data(), is_null, &value_read);
  EXPECT_EQ(value_read, 12.5);
}

}  // namespace
}  // namespace kt7
