// A SELECT's plain columns go into the result as a stored value is written:
// strings end at their first zero, lose trailing blanks unless fixed, and are
// NULL when empty; a float -0 is 0; a NULL slot clears the value. The source
// records here hold bytes that a cursor's own writes would not leave
// (trailing blanks, an empty string marked present, -0), written straight
// into the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace kt7::test {
namespace {

class SqlRowCopyTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    TFieldDescriptor money = Field("m", kFieldBcd);
    money.Scale = 2;
    CreateTable(
        "R",
        {Field("id", kFieldInteger), Field("s", kFieldString, 8),
         Field("fx", kFieldString, 4, kSubTypeFixedChar), Field("f", kFieldFloat),
         Field("w", kFieldWord), Field("si", kFieldSmallInt), Field("big", kFieldLargeInt), money},
        {Index("", {1}, true)});
  }

  // One row: each value's slot bytes as given (presence byte, then value).
  struct Slot {
    bool present;
    std::string bytes;  // for strings the text (padded with zeros); else the raw value
  };

  void AppendRaw(const std::vector<std::vector<Slot>>& rows) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName("R");
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const auto& row : rows) {
      cursor->InitNewRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const TFieldDescriptor& d = cursor->GetFieldDesc(static_cast<int>(i + 1));
        uint8_t* slot = record.data() + d.Offset;
        std::memset(slot + 1, 0, d.DataSize);
        slot[0] = row[i].present ? 1 : 0;
        std::memcpy(slot + 1, row[i].bytes.data(),
                    std::min<size_t>(row[i].bytes.size(), d.DataSize));
      }
      cursor->AppendRecord(record.data());
    }
    TDataCursor::Free(cursor);
  }

  template <typename T>
  static Slot Num(T value) {
    Slot slot{true, std::string(sizeof(T), '\0')};
    std::memcpy(slot.bytes.data(), &value, sizeof(T));
    return slot;
  }
  static Slot Text(const std::string& text) { return {true, text}; }
  static Slot Null() { return {false, std::string(8, '\x7f')}; }
};

TEST_F(SqlRowCopyTest, PlainColumnsAreStoredAsAWriteStoresThem) {
  const int64_t bcd_like = 12345;  // the BCD bytes are copied as they are
  AppendRaw({
      {Num<int32_t>(1), Text("ab  "), Text("x  "), Num(-0.0), Num<uint16_t>(65535), Num<int16_t>(7),
       Num<int64_t>(-5000000000LL), Num(bcd_like)},
      {Num<int32_t>(2), Text(""), Text("   "), Num(0.0), Null(), Null(), Null(), Null()},
      {Num<int32_t>(3), Text("ab"), Null(), Num(2.5), Num<uint16_t>(0), Num<int16_t>(0),
       Num<int64_t>(0), Null()},
      {Num<int32_t>(4), Text("full length"), Text("abcdef"), Null(), Num<uint16_t>(1),
       Num<int16_t>(1), Num<int64_t>(1), Null()},
      {Num<int32_t>(5), Null(), Text(" a"), Num(-1.25), Num<uint16_t>(2), Num<int16_t>(2),
       Num<int64_t>(2), Null()},
  });
  // The whole rows, also through a key range of the primary index.
  const std::vector<std::string> expected = {
      "1 ab x   0 65535 7 -5000000000", "2 NULL     0 NULL NULL NULL", "3 ab NULL 2.5 0 0 0",
      "4 full len abcd NULL 1 1 1",     "5 NULL  a -1.25 2 2 2",
  };
  for (const char* where : {"", " WHERE id BETWEEN 1 AND 5"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Run(std::string("SELECT id, s, fx, f, w, si, big FROM R") + where), expected);
  }
  // Values that differ only in what the store drops are one value.
  EXPECT_EQ(Run("SELECT DISTINCT f FROM R WHERE f = 0"), std::vector<std::string>{"0"});
  EXPECT_EQ(Run("SELECT DISTINCT s FROM R WHERE id IN (1, 3)"), std::vector<std::string>{"ab"});
  // The BCD column keeps its bytes, and a NULL one stays NULL.
  EXPECT_EQ(Run("SELECT COUNT(m) FROM R"), std::vector<std::string>{"1"});
}

// Neighbouring plain columns are copied into the result together: each
// slot must still end as its own store would leave it. NULL slots whose
// value bytes differ must be one value (the digest covers those bytes), a
// -0 between other columns is 0, and a text column between them breaks the
// block without disturbing either side.
TEST_F(SqlRowCopyTest, NeighbouringColumnsCopiedTogetherEndAsEachStoreLeavesThem) {
  const auto null_of = [](char fill) { return Slot{false, std::string(8, fill)}; };
  AppendRaw({
      {Num<int32_t>(1), Text("a "), Text("x"), Num(-0.0), null_of('\x11'), null_of('\x22'),
       Num<int64_t>(9), null_of('\x33')},
      {Num<int32_t>(2), Text("a"), Text("x"), Num(0.0), null_of('\x44'), null_of('\x55'),
       Num<int64_t>(9), null_of('\x66')},
      {Num<int32_t>(3), Text("a"), Text("x"), Num(0.0), null_of('\0'), null_of('\0'),
       Num<int64_t>(9), null_of('\0')},
  });
  for (const char* where : {"", " WHERE id BETWEEN 1 AND 3"}) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Run(std::string("SELECT DISTINCT f, w, si, big, m FROM R") + where),
              std::vector<std::string>{"0 NULL NULL 9 NULL"});
    EXPECT_EQ(Run(std::string("SELECT DISTINCT s, f, w, si FROM R") + where),
              std::vector<std::string>{"a 0 NULL NULL"});
  }
}

}  // namespace
}  // namespace kt7::test
