// The bytes a record write leaves in the data file: every stored field as
// its value gives it (texts cut to the field and padded with zeros, whatever
// the buffer held before), and in the record's hash the MD5 of the record
// from byte 25 on, with BLOB fields left out, computed here independently
// over the file's own bytes. Records of every field type are appended and
// modified through one reused buffer, in a table without and one with a
// BLOB field (whose digest leaves the BLOB's bytes out).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/md5.h"
#include "tests/test_seed.h"

namespace kt7 {
namespace {

using test::Field;
using test::Index;

using Record = std::vector<uint8_t>;

constexpr const char* kSeedVariable = "KT7_RECORD_IMAGE_SEED";

class RecordImageTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7recordimage");
    OpenDirectory();
  }

  // 1 ID integer (primary), then one field of each stored type.
  static std::vector<TFieldDescriptor> Fields(bool with_blob) {
    std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger),
        Field("Text", kFieldString, 12),
        Field("Fixed", kFieldString, 6, kSubTypeFixedChar),
        Field("Wide", kFieldString, 5, kSubTypeWideChar),
        Field("Day", kFieldDate),
        Field("Flag", kFieldBoolean),
        Field("Small", kFieldSmallInt),
        Field("Float", kFieldFloat),
        Field("Money", kFieldFloat, 0, kSubTypeMoney),
        Field("Bcd", kFieldBcd),
        Field("Bytes", kFieldBytes, 5),
        Field("Time", kFieldTime),
        Field("Stamp", kFieldTimestamp),
        Field("Word", kFieldWord),
        Field("Large", kFieldLargeInt),
    };
    if (with_blob) fields.push_back(Field("Memo", kFieldBlob, 0, kSubTypeMemo));
    return fields;
  }

  TDataCursor* CreateAndOpen(const std::string& name, bool with_blob) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = Fields(with_blob);
    const std::vector<TIndexDescriptor> indexes = {Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Exclusive = false;
    cursor->Open();
    return cursor;
  }

  // A text of up to `limit` characters; blanks are common, so that some
  // texts end in them, and no character is zero.
  static std::string Text(std::mt19937& random, size_t limit) {
    std::string text(random() % (limit + 1), ' ');
    for (char& c : text) {
      if (random() % 4 != 0) c = static_cast<char>(1 + random() % 255);
    }
    return text;
  }

  // Writes a random value (or NULL) into every field but ID and the BLOB,
  // and returns what each field's bytes must be: the null flag, then the value.
  static std::map<int, Record> FillRandomly(TDataCursor* cursor, Record& record,
                                            std::mt19937& random) {
    std::map<int, Record> expected;
    for (int field = 2; field <= cursor->GetFieldCount(); ++field) {
      const TFieldDescriptor& d = cursor->GetFieldDesc(field);
      if (d.DataType == kFieldBlob) continue;
      const size_t size = d.DataSize;
      Record bytes(size + 1, 0);
      if (random() % 5 == 0) {
        cursor->PutField(field, record.data(), false, false, nullptr);
        expected[field] = bytes;
        continue;
      }
      if (d.DataType == kFieldString && d.SubType == kSubTypeWideChar) {
        // Pairs of bytes, none both zero, up to one pair past the room.
        const size_t pairs = random() % (size / 2 + 2);
        Record text(pairs * 2 + 2, 0);
        for (size_t i = 0; i < pairs; ++i) {
          text[2 * i] = static_cast<uint8_t>(random());
          text[2 * i + 1] = static_cast<uint8_t>(1 + random() % 255);
        }
        cursor->PutField(field, record.data(), false, false, text.data());
        const size_t kept = std::min(pairs * 2, (size - 1) / 2 * 2);
        std::memcpy(bytes.data() + 1, text.data(), kept);
        bytes[0] = kept > 0 ? 1 : 0;
      } else if (d.DataType == kFieldString) {
        const std::string text = Text(random, size + 3);
        cursor->PutField(field, record.data(), false, false, text.c_str());
        size_t kept = std::min(text.size(), size - 1);
        if (d.SubType != kSubTypeFixedChar) {
          while (kept > 0 && text[kept - 1] == ' ') --kept;
        }
        std::memcpy(bytes.data() + 1, text.data(), kept);
        bytes[0] = kept > 0 ? 1 : 0;
      } else if (d.DataType == kFieldBoolean) {
        const int16_t flag = static_cast<int16_t>(random() % 3);
        cursor->PutField(field, record.data(), false, false, &flag);
        bytes[0] = 1;
        bytes[1] = flag != 0 ? 1 : 0;
      } else {
        Record value(size);
        for (uint8_t& b : value) b = static_cast<uint8_t>(random());
        cursor->PutField(field, record.data(), false, false, value.data());
        bytes[0] = 1;
        std::memcpy(bytes.data() + 1, value.data(), size);
      }
      expected[field] = bytes;
    }
    return expected;
  }

  // Appends and modifies records through one buffer that is never cleared,
  // then checks each record's bytes in the closed table's file.
  void WriteAndCheck(const std::string& name, bool with_blob, uint32_t seed) {
    std::mt19937 random(seed);
    TDataCursor* cursor = CreateAndOpen(name, with_blob);
    const int fields = cursor->GetFieldCount();
    const auto size = static_cast<size_t>(cursor->GetRecordSize());
    std::map<int32_t, std::map<int, Record>> model;  // ID -> field -> bytes
    Record record(size, 0);
    int32_t next_id = 1;
    for (int step = 0; step < 400; ++step) {
      if (next_id > 1 && random() % 3 == 0) {
        const auto id = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(next_id - 1));
        ASSERT_TRUE(cursor->SetToRecordNumber(id)) << "record " << id;
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
        model[id] = FillRandomly(cursor, record, random);
        if (with_blob && random() % 2 == 0) {
          test::SetBlob(cursor, record, fields, Text(random, 300));
        }
        cursor->ModifyRecord(record.data());
        continue;
      }
      const int32_t id = next_id++;
      cursor->PutField(1, record.data(), false, false, &id);
      model[id] = FillRandomly(cursor, record, random);
      if (with_blob) {
        // A new record names no BLOB of the one written before.
        cursor->PutField(fields, record.data(), true, false, nullptr);
        if (random() % 2 == 0) test::SetBlob(cursor, record, fields, Text(random, 300));
      }
      cursor->AppendRecord(record.data());
    }
    const int field_count = cursor->GetFieldCount();
    std::vector<TFieldDescriptor> descriptors;
    for (int field = 1; field <= field_count; ++field) {
      descriptors.push_back(cursor->GetFieldDesc(field));
    }
    cursor->Close();
    TDataCursor::Free(cursor);

    const Record file = test::ReadAll(folder_ / (name + ".dat"));
    const size_t first = kTableHeaderSize + kFieldDescriptorSize * static_cast<size_t>(field_count);
    ASSERT_EQ(file.size(), first + size * model.size());
    for (size_t at = first; at < file.size(); at += size) {
      const uint8_t* image = file.data() + at;
      int32_t id = 0;
      std::memcpy(&id, image + descriptors[0].Offset + 1, 4);
      SCOPED_TRACE("record with ID " + std::to_string(id));
      ASSERT_EQ(model.count(id), 1u);
      for (const auto& [field, bytes] : model[id]) {
        const TFieldDescriptor& d = descriptors[static_cast<size_t>(field - 1)];
        EXPECT_EQ(Record(image + d.Offset, image + d.Offset + d.DataSize + 1), bytes)
            << "field " << field;
      }
      // The digest, over the file's bytes with the BLOB fields zeroed, in
      // pieces of uneven length.
      Record hashed(image, image + size);
      for (const TFieldDescriptor& d : descriptors) {
        if (d.DataType == kFieldBlob) std::memset(hashed.data() + d.Offset, 0, d.DataSize + 1);
      }
      TMD5Context context;
      MD5Init(context);
      for (size_t from = kRecordHeaderSize; from < size;) {
        const size_t piece = std::min<size_t>(size - from, 1 + random() % 40);
        MD5Update(context, hashed.data() + from, piece);
        from += piece;
      }
      uint8_t digest[kMD5DigestSize];
      MD5Final(context, digest);
      EXPECT_EQ(Record(image + kRecordHashOffset, image + kRecordHashOffset + kMD5DigestSize),
                Record(digest, digest + kMD5DigestSize))
          << "record hash";
    }
  }
};

TEST_F(RecordImageTest, WrittenRecordsHoldTheirFieldsAndTheDigestOfTheirStoredBytes) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20'261'215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  WriteAndCheck("Plain", false, seed);
  WriteAndCheck("WithMemo", true, seed + 1);
}

}  // namespace
}  // namespace kt7
