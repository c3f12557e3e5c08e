// Every header and descriptor field a verify or repair run reads, damaged on
// disk before the table is opened, with a verify run first and with a repair
// run first. Neither may read outside its buffers (the sanitizer build runs
// this), a verify changes no byte on disk, and where a repair can derive the
// field from what else the files hold it keeps every row and memo: afterwards
// the table opens, reads back whole and verifies clean.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/damaged_table_fixture.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::ReadAll;

// What a repair can make of a damaged field.
enum class Outcome {
  kMended,     // derived from the rest: every row along both indexes, verify clean
  kIndexLost,  // nothing tells the index's definition: every row along the primary
               // index (ByName only if it is left), verify clean
  kNoCrash,    // beyond repair: verify and repair only stay within their buffers
};

// One field of one file set to one value (little-endian, `width` bytes).
struct Damage {
  std::string what;
  const char* file;  // extension
  size_t offset;
  size_t width;
  int64_t value;
  Outcome outcome;
  // Derived anew from the type at every open, with no finding of its own.
  bool derived = false;
};

class HeaderFieldDamageTest : public test::DamagedTableTest {
 protected:
  void SetUp() override { MakeTable("kt7repairdamage", false); }

  // Damages, then runs verify (when asked) and repair, and checks what the
  // outcome asks for.
  void Check(const Damage& damage, bool verify_first) {
    SCOPED_TRACE(damage.what + " = " + std::to_string(damage.value) +
                 (verify_first ? ", verify first" : ", repair first"));
    Restore();
    DamageFile(damage.file, damage.offset, damage.width, damage.value);
    const bool sound = damage.outcome != Outcome::kNoCrash;
    bool verdict = false;
    if (verify_first) {
      const std::map<std::string, std::vector<uint8_t>> before = {{".dat", ReadAll(File(".dat"))},
                                                                  {".idx", ReadAll(File(".idx"))},
                                                                  {".blb", ReadAll(File(".blb"))}};
      std::vector<std::string> log;
      const uint16_t code = Run(true, verdict, &log);
      if (sound) {
        EXPECT_EQ(code, 0) << "verify raised";
        if (!damage.derived) {
          EXPECT_FALSE(verdict) << "verify found nothing";
          // The log's first and last lines are the run's start and end.
          EXPECT_GT(log.size(), 2u) << "verify said nothing of what it found";
        }
      }
      for (const auto& [extension, bytes] : before)
        EXPECT_EQ(ReadAll(File(extension)), bytes) << "verify changed " << extension;
    }
    std::vector<std::string> log;
    const uint16_t code = Run(false, verdict, &log);
    if (!sound) {
      // Whatever the repair made of it, a plain open either refuses or reads.
      compare_indexes_ = false;
      CodeOf([&] { Read(); });
      compare_indexes_ = true;
      return;
    }
    EXPECT_EQ(code, 0) << "repair raised";
    if (!damage.derived) {
      EXPECT_FALSE(verdict) << "repair found nothing";
    }
    Rows rows;
    const bool mended = damage.outcome == Outcome::kMended;
    EXPECT_EQ(CodeOf([&] { rows = Read(mended); }), 0) << "the repaired table does not open";
    EXPECT_EQ(rows, expected_);
    log.clear();
    EXPECT_EQ(Run(true, verdict, &log), 0);
    EXPECT_TRUE(verdict) << (log.size() > 1 ? log[1] : std::string());
  }
};

size_t FieldAt(int field, size_t member) {
  return kTableHeaderSize + kFieldDescriptorSize * static_cast<size_t>(field - 1) + member;
}

size_t IndexAt(int slot, size_t member) {
  return kTableHeaderSize + kIndexDescriptorSize * static_cast<size_t>(slot) + member;
}

TEST_F(HeaderFieldDamageTest, DamagedHeaderFieldsNeverReadOutsideAndMendableOnesKeepEveryRow) {
  ASSERT_EQ(record_size_, 64);
  using enum Outcome;
  std::vector<Damage> cases;
  const auto add = [&](const std::string& what, const char* file, size_t offset, size_t width,
                       std::initializer_list<int64_t> values, Outcome outcome,
                       bool derived = false) {
    for (const int64_t value : values)
      cases.push_back({what, file, offset, width, value, outcome, derived});
  };

  // The data file header: the record size and the BLOB field count follow
  // from the descriptors, the counters from the file's size.
  add("record size", ".dat", offsetof(TDataFileHeader, RecordSize), 2,
      {0, 8, 16, 24, 32, 36, 40, 44, 48, 56, 65, 66, 72, 100, 4096, 65528, 65535}, kMended);
  add("BLOB field count", ".dat", offsetof(TDataFileHeader, BlobFieldCount), 2,
      {0, 2, 4, 5, 100, 128, 129, 3000, -1, -100, -32768}, kMended);
  add("next record number", ".dat", offsetof(TDataFileHeader, NextRecordNumber), 4,
      {0, 1, kRows, kRows + 2, -1, 0x7FFFFFFF}, kMended);
  add("free record head", ".dat", offsetof(TDataFileHeader, FreeRecordHead), 4,
      {-1, kRows + 1, 0x7FFFFFFF}, kMended);
  add("record count", ".dat", offsetof(TDataFileHeader, RecordCount), 4, {-1, kRows + 5}, kMended);
  // The field count sizes the descriptor area: nothing derives it, but no
  // value may send a run outside its buffers.
  add("field count", ".dat", offsetof(TDataFileHeader, FieldCount), 2, {0, 1, 2, 4, 1024, 65535},
      kNoCrash);

  // The field descriptors.
  for (int field = kID; field <= kMemo; ++field) {
    const std::string at = "field " + std::to_string(field) + " ";
    add(at + "offset", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Offset)), 2,
        {0, 24, 99, 200, 4000, 60000, 65535}, kMended);
    add(at + "physical size", ".dat", FieldAt(field, offsetof(TFieldDescriptor, DataSize)), 2,
        {0, 300, 4000, 65535}, kMended, true);
    add(at + "number", ".dat", FieldAt(field, offsetof(TFieldDescriptor, FieldNumber)), 2,
        {0, field % 3 + 1, 99, -1}, kMended);
    add(at + "decimals", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Scale)), 1, {4, 255},
        kMended);
    add(at + "name length", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Name)), 1, {0, 255},
        kMended);
    add(at + "name start", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Name) + 1), 1, {'7'},
        kMended);
    if (field == kID) {
      add(at + "minimum", ".dat", FieldAt(field, offsetof(TFieldDescriptor, MinValue)), 2,
          {0x5801 /* "X" */}, kMended);
    }
    // A declared size or type sets where every later field lies: a record
    // read under a changed one is not the record written.
    add(at + "declared size", ".dat", FieldAt(field, offsetof(TFieldDescriptor, Size)), 2,
        {300, 4000, 65535}, field != kName ? kMended : kNoCrash);
    add(at + "type", ".dat", FieldAt(field, offsetof(TFieldDescriptor, DataType)), 1,
        {0, 2, 3, 16, 255}, kNoCrash);
  }

  // The index file: its header's pointers and the two indexes' definitions.
  add("free page head", ".idx", offsetof(TIndexFileHeader, FreePageHead), 4, {0x7FFFFFFF, -1},
      kMended);
  // A count above the slots in use (even beyond the 30 there are) gives
  // empty definitions, which go. A count of 0 hides the secondary index:
  // nothing then looks wrong.
  add("index count", ".idx", offsetof(TIndexFileHeader, IndexCount), 1, {2, 30, 31, 255}, kMended);
  add("index count", ".idx", offsetof(TIndexFileHeader, IndexCount), 1, {0}, kIndexLost, true);
  for (int slot = 0; slot <= 1; ++slot) {
    const std::string at = "index " + std::to_string(slot) + " ";
    add(at + "root page", ".idx", offsetof(TIndexFileHeader, RootPages) + 4 * slot, 4,
        {0, 9999, -1}, kMended);
    // The key size and field count follow from the key fields, whatever the
    // stored value (a non-unique key of 1 byte is shorter than its record ID).
    add(at + "key size", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, KeySize)), 2,
        {0, 1, 4106, 4111, 65535}, kMended);
    add(at + "key field count", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, FieldCount)), 1,
        {0, 9, 128, 129, 255}, kMended);
    add(at + "compression", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, Compression)), 1,
        {4, 255}, kMended);
    // A key field that is no field of the table, or a BLOB, leaves the index
    // without it; an index without key fields goes (the primary index becomes
    // the one on record IDs).
    add(at + "key field", ".idx", IndexAt(slot, offsetof(TIndexDescriptor, FieldNumbers)), 2,
        {0, 3, 99, -3}, kIndexLost);
    add(at + "second key field", ".idx",
        IndexAt(slot, offsetof(TIndexDescriptor, FieldNumbers) + 2), 2, {1, 77}, kIndexLost);
  }
  add("text index key size", ".idx", IndexAt(kTextIndexSlot, offsetof(TIndexDescriptor, KeySize)),
      2, {0, 1, 4111, 65535}, kMended);
  add("text index key field count", ".idx",
      IndexAt(kTextIndexSlot, offsetof(TIndexDescriptor, FieldCount)), 1, {129, 255}, kMended);

  // The BLOB file header.
  add("next block number", ".blb", offsetof(TBlobFileHeader, NextBlockNumber), 4,
      {0, 1, 3, 0x7FFFFFFF, -1}, kMended);
  add("free block head", ".blb", offsetof(TBlobFileHeader, FreeBlockHead), 4, {1, 0x7FFFFFFF, -1},
      kMended);

  for (const Damage& damage : cases) {
    for (const bool verify_first : {true, false}) {
      Check(damage, verify_first);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
