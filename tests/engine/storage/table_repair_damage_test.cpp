// Every header and descriptor field a verify or repair run reads, damaged on
// disk before the table is opened, with a verify run first and with a repair
// run first. Neither may read outside its buffers (the sanitizer build runs
// this), a verify changes no byte on disk, and where a repair can derive the
// field from what else the files hold it keeps every row and memo: afterwards
// the table opens, reads back whole and verifies clean.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/access/support/engine_error.h"
#include "engine/access/support/field_descriptor.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kRows = 12;

using Record = std::vector<uint8_t>;
using Rows = std::map<int32_t, std::pair<std::string, std::string>>;  // ID: name, memo

std::string NameOf(int32_t id) {
  return "N" + std::to_string(kRows - id);
}
std::string MemoOf(int32_t id) {
  return "memo " + std::to_string(id) + std::string(static_cast<size_t>(id * 13), 'm');
}

// One field of one file set to one value (little-endian, `width` bytes).
struct Damage {
  std::string what;
  const char* file;  // extension
  size_t offset;
  size_t width;
  int64_t value;
  bool mendable;  // a repair keeps every row
  // Derived anew from the type at every open, with no finding of its own.
  bool derived = false;
};

class HeaderFieldDamageTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    // Hundreds of repairs, each syncing what it writes: on a memory file
    // system where there is one, so that the run takes seconds.
    if (fs::is_directory("/dev/shm")) {
      char pattern[] = "/dev/shm/kt7repairdamageXXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      folder_ = pattern;
      path_ = folder_.string() + "/";
      std::replace(path_.begin(), path_.end(), '/', '\\');
    } else {
      MakeFolder("kt7repairdamage");
    }
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* cursor = Cursor();
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Name", kFieldString, 20),
                                                  test::Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                   test::Index("ByName", {kName})};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    record_size_ = cursor->GetRecordSize();
    Record record(static_cast<size_t>(record_size_));
    for (int32_t id = 1; id <= kRows; ++id) {
      std::fill(record.begin(), record.end(), uint8_t{0});
      const std::string name = NameOf(id);
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      test::SetBlob(cursor, record, kMemo, MemoOf(id));
      cursor->AppendRecord(record.data());
      expected_[id] = {name, MemoOf(id)};
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const char* extension : {".dat", ".idx", ".blb"})
      pristine_[extension] = ReadAll(File(extension));
  }

  fs::path File(const std::string& extension) const { return folder_ / ("t" + extension); }

  TDataCursor* Cursor() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("t");
    return cursor;
  }

  // The rows as a plain open reads them along both indexes (they must agree).
  Rows Read() {
    Rows rows;
    TDataCursor* cursor = Cursor();
    try {
      cursor->Open();
      Record record(static_cast<size_t>(cursor->GetRecordSize()));
      for (const char* index : {"", "ByName"}) {
        cursor->SetIndexName(index);
        Rows seen;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == kReadOK) {
          bool is_null = true;
          int32_t id = 0;
          // As large as any field a damaged descriptor may declare.
          std::vector<char> name(65536, 0);
          cursor->GetField(kID, record.data(), is_null, &id);
          cursor->GetField(kName, record.data(), is_null, name.data());
          seen[id] = {name.data(), test::GetBlob(cursor, record, kMemo)};
        }
        if (index[0] == 0)
          rows = seen;
        else
          EXPECT_EQ(seen, rows) << "the secondary index disagrees with the primary";
      }
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    TDataCursor::Free(cursor);
    return rows;
  }

  // A verify (or repair) run's engine error code; `verdict` its answer.
  uint16_t Run(bool verify, bool& verdict, std::vector<std::string>* log = nullptr) {
    TDataCursor* cursor = Cursor();
    cursor->Exclusive = !verify;
    if (log != nullptr)
      cursor->SetLogCallback([log](std::string_view line) { log->emplace_back(line); });
    verdict = false;
    const uint16_t code = CodeOf([&] { verdict = cursor->RepairTable(verify, false, false); });
    TDataCursor::Free(cursor);
    return code;
  }

  void Restore() {
    directory_.reset();
    for (const auto& [extension, bytes] : pristine_) WriteAll(File(extension), bytes);
    OpenDirectory();
  }

  void Apply(const Damage& damage) {
    std::vector<uint8_t> bytes = pristine_[damage.file];
    ASSERT_LE(damage.offset + damage.width, bytes.size());
    for (size_t i = 0; i < damage.width; ++i)
      bytes[damage.offset + i] =
          static_cast<uint8_t>(static_cast<uint64_t>(damage.value) >> (8 * i));
    WriteAll(File(damage.file), bytes);
  }

  // Damages, then runs verify (when asked) and repair, and checks what a
  // mendable field must give.
  void Check(const Damage& damage, bool verify_first) {
    SCOPED_TRACE(damage.what + " = " + std::to_string(damage.value) +
                 (verify_first ? ", verify first" : ", repair first"));
    Restore();
    Apply(damage);
    bool verdict = false;
    if (verify_first) {
      const std::map<std::string, std::vector<uint8_t>> before = {{".dat", ReadAll(File(".dat"))},
                                                                  {".idx", ReadAll(File(".idx"))},
                                                                  {".blb", ReadAll(File(".blb"))}};
      std::vector<std::string> log;
      const uint16_t code = Run(true, verdict, &log);
      if (damage.mendable) {
        EXPECT_EQ(code, 0) << "verify raised";
        if (!damage.derived) {
          EXPECT_FALSE(verdict) << "verify found nothing";
        }
      }
      for (const auto& [extension, bytes] : before)
        EXPECT_EQ(ReadAll(File(extension)), bytes) << "verify changed " << extension;
    }
    std::vector<std::string> log;
    const uint16_t code = Run(false, verdict, &log);
    if (!damage.mendable) {
      // Whatever the repair made of it, a plain open either refuses or reads.
      CodeOf([&] { Read(); });
      return;
    }
    EXPECT_EQ(code, 0) << "repair raised";
    if (!damage.derived) {
      EXPECT_FALSE(verdict) << "repair found nothing";
    }
    Rows rows;
    EXPECT_EQ(CodeOf([&] { rows = Read(); }), 0) << "the repaired table does not open";
    EXPECT_EQ(rows, expected_);
    log.clear();
    EXPECT_EQ(Run(true, verdict, &log), 0);
    EXPECT_TRUE(verdict) << (log.size() > 1 ? log[1] : std::string());
  }

  int record_size_ = 0;
  std::map<std::string, std::vector<uint8_t>> pristine_;
  Rows expected_;
};

size_t FieldAt(int field, size_t member) {
  return kTableHeaderSize + kFieldDescriptorSize * static_cast<size_t>(field - 1) + member;
}

size_t IndexAt(int slot, size_t member) {
  return kTableHeaderSize + kIndexDescriptorSize * static_cast<size_t>(slot) + member;
}

TEST_F(HeaderFieldDamageTest, DamagedHeaderFieldsNeverReadOutsideAndMendableOnesKeepEveryRow) {
  ASSERT_EQ(record_size_, 64);
  std::vector<Damage> cases;
  const auto add = [&](const std::string& what, const char* file, size_t offset, size_t width,
                       std::initializer_list<int64_t> values, bool mendable, bool derived = false) {
    for (const int64_t value : values)
      cases.push_back({what, file, offset, width, value, mendable, derived});
  };

  // The data file header: the record size and the BLOB field count follow
  // from the descriptors, the counters from the file's size.
  add("record size", ".dat", offsetof(TDataFileHeader, RecordSize), 2,
      {0, 8, 16, 24, 32, 36, 40, 44, 48, 56, 65, 66, 72, 100, 4096, 65528, 65535}, true);
  add("BLOB field count", ".dat", offsetof(TDataFileHeader, BlobFieldCount), 2,
      {0, 2, 4, 5, 100, 128, 129, 3000, -1, -100, -32768}, true);
  add("next record number", ".dat", offsetof(TDataFileHeader, NextRecordNumber), 4,
      {0, 1, kRows, kRows + 2, -1, 0x7FFFFFFF}, true);
  add("free record head", ".dat", offsetof(TDataFileHeader, FreeRecordHead), 4,
      {-1, kRows + 1, 0x7FFFFFFF}, true);
  add("record count", ".dat", offsetof(TDataFileHeader, RecordCount), 4, {-1, kRows + 5}, true);
  // The field count sizes the descriptor area: nothing derives it, but no
  // value may send a run outside its buffers.
  add("field count", ".dat", offsetof(TDataFileHeader, FieldCount), 2, {0, 1, 2, 4, 1024, 65535},
      false);

  // The field descriptors.
  for (int field = kID; field <= kMemo; ++field) {
    const std::string at = "field " + std::to_string(field) + " ";
    add(at + "offset", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Offset)), 2,
        {0, 24, 99, 200, 4000, 60000, 65535}, true);
    add(at + "physical size", ".dat", FieldAt(field, offsetof(TFieldDescriptor, DataSize)), 2,
        {0, 300, 4000, 65535}, true, true);
    add(at + "number", ".dat", FieldAt(field, offsetof(TFieldDescriptor, FieldNumber)), 2,
        {0, field % 3 + 1, 99, -1}, true);
    add(at + "decimals", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Scale)), 1, {4, 255},
        true);
    add(at + "name length", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Name)), 1, {0, 255},
        true);
    add(at + "name start", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Name) + 1), 1, {'7'},
        true);
    if (field == kID) {
      add(at + "minimum", ".dat", FieldAt(field, offsetof(TFieldDescriptor, MinValue)), 2,
          {0x5801 /* "X" */}, true);
    }
    // A declared size or type sets where every later field lies: a record
    // read under a changed one is not the record written.
    add(at + "declared size", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Size)), 2,
        {300, 4000, 65535}, field != kName);
    add(at + "type", ".dat", FieldAt(field, offsetof(TFieldDescriptor, DataType)), 1,
        {0, 2, 3, 16, 255}, false);
  }

  // The index file: its header's pointers and the two indexes' definitions.
  add("free page head", ".idx", offsetof(TIndexFileHeader, FreePageHead), 4, {0x7FFFFFFF, -1},
      true);
  add("index count", ".idx", offsetof(TIndexFileHeader, IndexCount), 1, {0, 2, 30, 255}, false);
  for (int slot = 0; slot <= 1; ++slot) {
    const std::string at = "index " + std::to_string(slot) + " ";
    add(at + "root page", ".idx", offsetof(TIndexFileHeader, RootPages) + 4 * slot, 4,
        {0, 9999, -1}, true);
    add(at + "key size", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, KeySize)), 2, {0, 4106},
        true);
    add(at + "key field count", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, FieldCount)), 1,
        {0, 9}, true);
    // Beyond what the index file's definitions may hold (a non-unique key
    // shorter than its record ID): the index file is refused and made anew,
    // which need not keep the index.
    add(at + "key size", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, KeySize)), 2, {1, 65535},
        false);
    add(at + "key field count", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, FieldCount)), 1,
        {255}, false);
    add(at + "key field", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, FieldNumbers)), 2,
        {0, 3, 99, -3}, false);
    add(at + "second key field", ".idx",
        IndexAt(slot, offsetof(TIndexDescriptor, FieldNumbers) + 2), 2, {1, 77}, false);
  }
  add("text index key size", ".idx", IndexAt(kTextIndexSlot, offsetof(TIndexDescriptor, KeySize)),
      2, {0}, true);
  add("text index key size", ".idx", IndexAt(kTextIndexSlot, offsetof(TIndexDescriptor, KeySize)),
      2, {65535}, false);

  // The BLOB file header.
  add("next block number", ".blb", offsetof(TBlobFileHeader, NextBlockNumber), 4,
      {0, 1, 3, 0x7FFFFFFF, -1}, true);
  add("free block head", ".blb", offsetof(TBlobFileHeader, FreeBlockHead), 4, {1, 0x7FFFFFFF, -1},
      true);

  for (const Damage& damage : cases) {
    for (const bool verify_first : {true, false}) {
      Check(damage, verify_first);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
