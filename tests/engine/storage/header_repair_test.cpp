// Header verification and repair: a table of damaged data-file descriptors and
// header fields, damaged index definitions (a key field that no longer exists,
// an index left without key fields, gaps, names, the primary and full-text
// definitions, page pointers) and BLOB headers. Each case: verify reports the
// exact lines and changes nothing in memory; repair reports the same lines
// with their endings and makes the fix; a second verify finds nothing.
#include "engine/storage/header_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

using test::Field;
using test::LaidOut;

// Builds an index descriptor from one-based field numbers in key order: {2, 1} is Qty, then Code.
// The descriptor starts zeroed, so the entries after the last key field are 0, the state a sound
// definition has.
TIndexDescriptor Index(std::string_view name, std::vector<int16_t> fields, bool unique,
                       std::span<const TFieldDescriptor> table_fields) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.Unique = unique ? 1 : 0;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  // The key size is computed last because it reads the field numbers set above. An index that is
  // not unique takes 4 bytes more: ByQtyCode is 5 for Qty, 10 for Code and 4, so 19, while the
  // unique ByCode is just 10. The expected lines below quote these sizes.
  d.KeySize = static_cast<uint16_t>(IndexKeyFieldsSize(d, table_fields) + (unique ? 0 : 4));
  return d;
}

// The bytes of every header and descriptor the table holds in memory.
Bytes ImageBytes(TDataTable& table) {
  Bytes bytes;
  const auto add = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  TDataFileImage& data = table.DataFile().Image();
  add(&data.Header(), sizeof(TDataFileHeader));
  for (const TFieldDescriptor& f : data.Fields()) add(&f, sizeof f);
  TIndexFileImage& index = table.IndexFile().Image();
  add(&index.Header(), sizeof(TIndexFileHeader));
  // Goes through every slot, defined or not, so that a write into an empty slot shows up in the
  // comparison too.
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    add(&index.GetIndexDesc(slot), sizeof(TIndexDescriptor));
  }
  add(&table.BlobFile().Image().Header(), sizeof(TBlobFileHeader));
  return bytes;
}

// Members are public because the damage and check functions of the case table are plain lambdas
// that reach into the fixture from outside.
class HeaderRepairTest : public test::StorageFolderTest {
 public:
  void SetUp() override {
    MakeFolder("kt7header");
    OpenDirectory();
  }
  void TearDown() override {
    // Null when no table was made, or while a test has released it itself; the check keeps a table
    // from being released twice. The release comes before the base class's own tear-down.
    if (table_ != nullptr) directory_->ReleaseTable(table_);
    StorageFolderTest::TearDown();
  }

  // Parts: Code string(8) at 25, Qty integer at 35, Price BCD at 40 (S = 80),
  // [Notes memo at 75, S = 88]; indexes ByCode (Code), ByQtyCode (Qty, Code),
  // ByQty (Qty); two records.
  void CreateParts(bool with_blob = false, int records = 2) {
    std::vector<TFieldDescriptor> list = {Field("Code", kFieldString, 8),
                                          Field("Qty", kFieldInteger), Field("Price", kFieldBcd)};
    if (with_blob) list.push_back(Field("Notes", kFieldBlob, 0, kSubTypeMemo));
    // Laid out before the indexes are built, since their key sizes are worked out from these
    // fields.
    fields_ = LaidOut(list);
    // These become the secondary slots 1, 2 and 3 in this order; slot 0 is the primary index. The
    // cases address them by slot number.
    indexes_ = {Index("ByCode", {1}, true, fields_), Index("ByQtyCode", {2, 1}, false, fields_),
                Index("ByQty", {2}, false, fields_)};
    TTableDefinition definition;
    definition.Fields = fields_;
    definition.SecondaryIndexes = indexes_;
    table_ = directory_->CreateTableFiles("Parts", definition, false);
    // Record numbers start at 1, and a count of 0 leaves the table without records. Each buffer is
    // marked dirty before it is released, and the header's record count is raised by hand for
    // each.
    for (int32_t n = 1; n <= records; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table_->GetRecordBuffer(nullptr, n, false, 0, record));
      // A written record holds its identifier: one of zero bytes past the
      // counted records is a tail a repair cuts.
      record->SetRecordID(static_cast<uint32_t>(n));
      record->SetDirty(true);
      table_->ReleaseRecordBuffer(record);
      table_->IncrementRecordCount();
    }
    // One written block, number 1, so the sound next block number is 2, which the BlobHeader case
    // expects back.
    if (with_blob) {
      TBlock* block = nullptr;
      ASSERT_TRUE(table_->GetBlobBlock(nullptr, 1, false, 0, block));
      block->SetDirty(true);
      table_->ReleaseBlobBlock(block);
    }
    // Written out before any damage, because the tests measure the files on disk as well as the
    // images in memory.
    table_->FlushBuffers(false, true, false, true, true);
  }

  // The lines of one run.
  Lines Run(bool verify, bool& sound) {
    // Gathers the lines in the order they are reported, each copied out of the view passed to the
    // callback. The verdict tells what this run found, not what it left: a repair that mends
    // everything still gives false, and only the next verify gives true.
    Lines lines;
    const THeaderVerdicts verdicts = RepairTableHeaders(
        *table_, [&](std::string_view line) { lines.emplace_back(line); }, verify);
    sound = verdicts.AllSound();
    return lines;
  }

  // The live images of the open table. Damage made through them stays in memory, and Run sees it
  // because it works on the same table.
  TDataFileImage& Data() { return table_->DataFile().Image(); }
  TIndexFileImage& Indexes() { return table_->IndexFile().Image(); }

  // Belongs to the directory that made or opened it, and goes back through ReleaseTable, never
  // through delete.
  TDataTable* table_ = nullptr;
  std::vector<TFieldDescriptor> fields_;
  std::vector<TIndexDescriptor> indexes_;
};

// Repair lines are the verify lines with ", error fixed" unless given.
struct HeaderCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  // Runs after CreateParts and before the first verify.
  std::function<void(HeaderRepairTest&)> damage;
  // Compared as a whole list, so order and repeats count.
  Lines verify_lines;
  std::function<void(HeaderRepairTest&)> check_repaired;
  Lines repair_lines = {};
  bool with_blob = false;
  // Cases whose repair changes the record size use 0, so that no stored record lies in the old
  // layout.
  int records = 2;
  Lines again_lines = {};  // what a verify after the repair still finds
};

class HeaderRepairCaseTest : public HeaderRepairTest,
                             public ::testing::WithParamInterface<HeaderCase> {};

// The steps build on each other: the snapshot is taken after the damage, so an unchanged image
// still holds it, and the repair then works on exactly what verify saw.
TEST_P(HeaderRepairCaseTest, VerifyOnlyReportsRepairFixesAndThenNothingIsFound) {
  const HeaderCase& c = GetParam();
  CreateParts(c.with_blob, c.records);
  c.damage(*this);
  const Bytes before = ImageBytes(*table_);
  const uintmax_t dat_size = fs::file_size(folder_ / "Parts.dat");

  // Starts as the opposite of the expected verdict, so a run that failed to set it would be
  // noticed.
  bool sound = true;
  EXPECT_EQ(Run(true, sound), c.verify_lines);
  EXPECT_FALSE(sound);
  EXPECT_EQ(ImageBytes(*table_), before);
  EXPECT_EQ(fs::file_size(folder_ / "Parts.dat"), dat_size);

  Lines repair = c.repair_lines;
  if (repair.empty()) {
    for (const std::string& line : c.verify_lines) repair.push_back(line + ", error fixed");
  }
  EXPECT_EQ(Run(false, sound), repair);
  EXPECT_FALSE(sound);
  c.check_repaired(*this);
  // Holds for every case, whatever was damaged. CreateParts deletes no record, so the free chain
  // must be empty, also after a case that pointed its head somewhere.
  EXPECT_EQ(Data().Header().Version, 6);
  EXPECT_EQ(Data().Header().FreeRecordHead, 0);

  // Usually empty. Damage that repair cannot mend is found again, and then the table must not
  // count as sound either.
  EXPECT_EQ(Run(true, sound), c.again_lines);
  EXPECT_EQ(sound, c.again_lines.empty());
}

// A writable reference into the image, by one-based number: 1 is Code, 2 Qty, 3 Price, 4 Notes if
// present. The field must exist, as the pointer is followed unchecked.
TFieldDescriptor& FieldOf(HeaderRepairTest& t, int n) {
  return *t.Data().EditFieldDesc(n);
}

std::string NameOf(HeaderRepairTest& t, int n) {
  return std::string(t.Data().GetFieldDesc(n)->Name.View());
}

// Edits a copy and stores it back whole. What the edit leaves alone keeps its old value, so
// changing a field number leaves KeySize and FieldCount stale, and those are reported as findings
// of their own.
void SetIndex(HeaderRepairTest& t, int slot, const std::function<void(TIndexDescriptor&)>& edit) {
  TIndexDescriptor d = t.Indexes().GetIndexDesc(slot);
  edit(d);
  t.Indexes().SetIndexDesc(slot, d);
}

// Entries are filled by position, so a case that needs a late member must spell out the ones
// before it, even at their defaults. An empty repair list among them still means the verify lines
// with the usual ending.
const std::vector<HeaderCase> kHeaderCases = {
    // ---- Field names
    {"BlankName",
     [](auto& t) { FieldOf(t, 2).Name.Assign(""); },
     {"Invalid field name (blank) for field # 2 in table header"},
     [](auto& t) { EXPECT_EQ(NameOf(t, 2), "Repaired_Fld2"); }},
    {"NameFirstCharacter",
     [](auto& t) { FieldOf(t, 2).Name.Assign("9Qty"); },
     {"Invalid field name (first character) for field 9Qty in table header"},
     [](auto& t) { EXPECT_EQ(NameOf(t, 2), "_9Qty"); }},
    {"NameTooLong",
     [](auto& t) { FieldOf(t, 2).Name.Length = 70; },
     // The zero padding after the characters is no part of the name.
     {"Invalid field name (too long) for field Qty in table header"},
     [](auto& t) { EXPECT_EQ(NameOf(t, 2), "Qty"); }},
    {"NameLengthIntoThePadding",
     [](auto& t) { FieldOf(t, 2).Name.Length = 10; },
     {"Invalid field name (too long) for field Qty in table header"},
     [](auto& t) { EXPECT_EQ(NameOf(t, 2), "Qty"); }},
    {"DuplicateName",
     [](auto& t) { FieldOf(t, 3).Name.Assign("QTY "); },
     {"Invalid field name (duplicate) for field QTY  in table header"},
     [](auto& t) { EXPECT_EQ(NameOf(t, 3), "_3QTY "); }},
    // ---- Types, sizes, texts, decimals, offsets, numbers
    // The stored layout stays: the records keep their place.
    {"UnknownType",
     [](auto& t) { FieldOf(t, 3).DataType = 0; },
     {"Invalid field data type (Unknown) for field Price in table header"},
     [](auto& t) { EXPECT_EQ(t.Data().Header().RecordSize, 80); },
     {"Invalid field data type (Unknown) for field Price in table header, error cannot be fixed"},
     false,
     2,
     {"Invalid field data type (Unknown) for field Price in table header"}},
    // A declared size the stored layout contradicts is what was damaged: it
    // follows from the physical size, and no record moves.
    {"DeclaredSizeBeyondTheCapOfASoundLayout",
     [](auto& t) { FieldOf(t, 1).Size = 600; },
     {"Invalid field length for field Code in table header (600)"},
     [](auto& t) {
       // A string's physical size is its length plus 1. That size still says 9 here, so the length
       // comes back as 9 - 1 = 8, and Qty stays at 25 + 9 + 1 = 35.
       EXPECT_EQ(FieldOf(t, 1).Size, 8);
       EXPECT_EQ(FieldOf(t, 2).Offset, 35);
       EXPECT_EQ(t.Data().Header().RecordSize, 80);
     }},
    {"DeclaredSizeZeroOfASoundLayout",
     [](auto& t) { FieldOf(t, 1).Size = 0; },
     {"Invalid field length for field Code in table header (0)"},
     [](auto& t) {
       EXPECT_EQ(FieldOf(t, 1).Size, 8);
       EXPECT_EQ(FieldOf(t, 2).Offset, 35);
     }},
    {"DeclaredSizeJustPastTheRealOne",
     [](auto& t) { FieldOf(t, 1).Size = 9; },
     {"Invalid field length for field Code in table header (9)"},
     [](auto& t) { EXPECT_EQ(FieldOf(t, 1).Size, 8); }},
    // Where the physical size agrees with the declared one, the layout is
    // what changed, and it follows the descriptors.
    {"StringTooLong",
     [](auto& t) {
       // Both sizes agree on 600 (601 = 600 + 1), so nothing points back to 8. The length is cut
       // to the cap of 512 instead, and the fields behind it move.
       FieldOf(t, 1).Size = 600;
       FieldOf(t, 1).DataSize = 601;
     },
     // The indexes over Code see the physical size as it stands.
     {"Invalid field length for field Code in table header (600)",
      "Invalid field offset for field Qty in table header",
      "Invalid field offset for field Price in table header",
      "Invalid physical record length in table header", "Invalid key size of 10 for index ByCode",
      "Invalid key size of 19 for index ByQtyCode"},
     [](auto& t) {
       EXPECT_EQ(FieldOf(t, 1).Size, 512);
       // Code's start, then 512 + 1 bytes of physical size and the 1 byte each field takes
       // besides.
       EXPECT_EQ(FieldOf(t, 2).Offset, 25 + 514);
     },
     // The indexes over Code follow the new size.
     {"Invalid field length for field Code in table header (600), error fixed",
      "Invalid field offset for field Qty in table header, error fixed",
      "Invalid field offset for field Price in table header, error fixed",
      "Invalid physical record length in table header, error fixed",
      "Invalid key size of 10 for index ByCode, error fixed",
      "Invalid key size of 19 for index ByQtyCode, error fixed"},
     false,
     0},
    {"StringWithoutSize",
     [](auto& t) {
       // Length 0 and physical size 1 agree as well, so the true length can't be derived. The
       // length stays wrong and is found again, while offsets, record size and key sizes are
       // fitted to it: Qty moves to 25 + 1 + 1 = 27.
       FieldOf(t, 1).Size = 0;
       FieldOf(t, 1).DataSize = 1;
     },
     // The indexes over Code see the physical size as it stands.
     {"Invalid field length for field Code in table header (0)",
      "Invalid field offset for field Qty in table header",
      "Invalid field offset for field Price in table header",
      "Invalid physical record length in table header", "Invalid key size of 10 for index ByCode",
      "Invalid key size of 19 for index ByQtyCode"},
     [](auto& t) { EXPECT_EQ(FieldOf(t, 2).Offset, 27); },
     {"Invalid field length for field Code in table header (0), error cannot be fixed",
      "Invalid field offset for field Qty in table header, error fixed",
      "Invalid field offset for field Price in table header, error fixed",
      "Invalid physical record length in table header, error fixed",
      "Invalid key size of 10 for index ByCode, error fixed",
      "Invalid key size of 19 for index ByQtyCode, error fixed"},
     false,
     0,
     {"Invalid field length for field Code in table header (0)"}},
    {"SizeOnAnInteger",
     [](auto& t) { FieldOf(t, 2).Size = 4; },
     {"Invalid field length for field Qty in table header"},
     [](auto& t) { EXPECT_EQ(FieldOf(t, 2).Size, 0); }},
    {"ValueTexts",
     [](auto& t) {
       // Neither "ten" nor "1.5" is a whole number, but "99" is. Only the texts that don't fit the
       // type are cleared; the good maximum must survive.
       FieldOf(t, 2).DefaultValue.Assign("ten");
       FieldOf(t, 2).MinValue.Assign("1.5");
       FieldOf(t, 2).MaxValue.Assign("99");
     },
     {"Invalid default value for field Qty in table header",
      "Invalid minimum value for field Qty in table header"},
     [](auto& t) {
       EXPECT_EQ(FieldOf(t, 2).DefaultValue.View(), "");
       EXPECT_EQ(FieldOf(t, 2).MinValue.View(), "");
       EXPECT_EQ(FieldOf(t, 2).MaxValue.View(), "99");
     }},
    {"DecimalsOutsideBcd",
     [](auto& t) { FieldOf(t, 2).Scale = 2; },
     {"Invalid field decimals for field Qty in table header"},
     [](auto& t) { EXPECT_EQ(FieldOf(t, 2).Scale, 0); }},
    {"OffsetAndNumber",
     [](auto& t) {
       // Price keeps its offset of 40 and isn't reported: offsets are checked against the computed
       // layout, not against the damaged neighbour. A field's number must equal its position, so 9
       // in third place is wrong.
       FieldOf(t, 2).Offset = 99;
       FieldOf(t, 3).FieldNumber = 9;
     },
     {"Invalid field offset for field Qty in table header",
      "Invalid field number for field Price in table header"},
     [](auto& t) {
       EXPECT_EQ(FieldOf(t, 2).Offset, 35);
       EXPECT_EQ(FieldOf(t, 3).FieldNumber, 3);
     }},
    // ---- Data header
    {"RecordCountFreeHeadAndBlobCount",
     [](auto& t) {
       // With two records the next number must be 3. A free head of 3 points past the last record,
       // and Parts has no BLOB field here, so a count of 1 is wrong.
       t.Data().Header().NextRecordNumber = 2;
       t.Data().Header().FreeRecordHead = 3;
       t.Data().Header().BlobFieldCount = 1;
     },
     {"Physical record count not correct", "Invalid next free record pointer",
      "Invalid BLOB field count in table header"},
     [](auto& t) {
       // The free head isn't checked here because the shared test body does so for every case.
       EXPECT_EQ(t.Data().Header().NextRecordNumber, 3);
       EXPECT_EQ(t.Data().Header().BlobFieldCount, 0);
     }},
    // ---- Index definitions
    {"IndexOverADroppedField",
     [](auto& t) { SetIndex(t, 2, [](TIndexDescriptor& d) { d.FieldNumbers[0] = 7; }); },
     {"Invalid field number 7 in index ByQtyCode", "Invalid key size of 19 for index ByQtyCode",
      "Invalid key field count of 2 for index ByQtyCode"},
     [](auto& t) {
       // The key was (7, 1). Field 7 doesn't exist, so it is dropped and Code moves up to first
       // place with a 0 behind it. The count falls from 2 to 1 and the size from 19 to 14.
       const TIndexDescriptor& d = t.Indexes().GetIndexDesc(2);
       EXPECT_EQ(d.FieldNumbers[0], 1);
       EXPECT_EQ(d.FieldNumbers[1], 0);
       EXPECT_EQ(d.FieldCount, 1);
       EXPECT_EQ(d.KeySize, 10 + 4);
     },
     {"Invalid field number 7 in index ByQtyCode, error fixed and field removed from index",
      "Invalid key size of 19 for index ByQtyCode, error fixed",
      "Invalid key field count of 2 for index ByQtyCode, error fixed"}},
    {"IndexLeftWithoutKeyFields",
     [](auto& t) {
       // Both key fields name the missing field 8, so the same line is expected twice. The size
       // line says 0, although the stored KeySize is still 19.
       SetIndex(t, 2, [](TIndexDescriptor& d) { d.FieldNumbers[0] = d.FieldNumbers[1] = 8; });
     },
     {"Invalid field number 8 in index ByQtyCode", "Invalid field number 8 in index ByQtyCode",
      "Invalid key size of 0 for index ByQtyCode",
      "Invalid key field count of 2 for index ByQtyCode"},
     [](auto& t) {
       // The count covers the secondary indexes alone. Removing slot 2 closes the gap, so ByQty
       // moves down from slot 3.
       EXPECT_EQ(t.Indexes().GetIndexCount(), 2);
       EXPECT_EQ(t.Indexes().GetIndexDesc(2).Name.View(), "ByQty");
     },
     {"Invalid field number 8 in index ByQtyCode, error fixed and field removed from index",
      "Invalid field number 8 in index ByQtyCode, error fixed and field removed from index",
      "Invalid key size of 0 for index ByQtyCode, error fixed and index removed",
      "Invalid key field count of 2 for index ByQtyCode, error fixed"}},
    {"GapInKeyFields",
     [](auto& t) {
       // Turns (2, 1) into (2, 0, 1); the second number must be copied before it is zeroed. Count
       // 2 and size 19 are right again once the gap closes, so the gap is the only finding.
       SetIndex(t, 2, [](TIndexDescriptor& d) {
         d.FieldNumbers[2] = d.FieldNumbers[1];
         d.FieldNumbers[1] = 0;
       });
     },
     {"Invalid field number 0 in index ByQtyCode"},
     [](auto& t) { EXPECT_EQ(t.Indexes().GetIndexDesc(2).FieldNumbers[1], 1); },
     {"Invalid field number 0 in index ByQtyCode, error fixed and field removed from index"}},
    {"IndexNames",
     [](auto& t) {
       // A name may not start with a digit, and BYQTYCODE matches ByQtyCode in slot 2 because case
       // is ignored. The later of the two slots is the one renamed.
       SetIndex(t, 1, [](TIndexDescriptor& d) { d.Name.Assign("1Code"); });
       SetIndex(t, 3, [](TIndexDescriptor& d) { d.Name.Assign("BYQTYCODE"); });
     },
     {"Invalid index name for index 1Code", "Duplicate index name for index BYQTYCODE"},
     [](auto& t) {
       EXPECT_EQ(t.Indexes().GetIndexDesc(1).Name.View(), "_1Code");
       EXPECT_EQ(t.Indexes().GetIndexDesc(3).Name.View(), "_BYQTYCODE");
     }},
    {"PrimaryAndTextDefinitions",
     [](auto& t) {
       // The primary index must be unnamed and unique. Both faults together give a single line.
       SetIndex(t, 0, [](TIndexDescriptor& d) {
         d.Name.Assign("Main");
         d.Unique = 0;
       });
       SetIndex(t, kTextIndexSlot, [](TIndexDescriptor& d) { d.Name.Assign("Words"); });
     },
     {"Invalid primary index definition", "Invalid index definition for index Words"},
     [](auto& t) {
       EXPECT_EQ(t.Indexes().GetIndexDesc(0).Name.View(), "");
       EXPECT_EQ(t.Indexes().GetIndexDesc(0).Unique, 1);
       EXPECT_EQ(t.Indexes().GetIndexDesc(kTextIndexSlot).Name.View(), kTextIndexName);
     }},
    {"PagePointers",
     [](auto& t) {
       // Three kinds of pointer to pages the file doesn't have. Repair sets them to 0, meaning no
       // page; the text index's pointer is covered by the second verify alone.
       t.Indexes().Header().FreePageHead = 40;
       t.Indexes().Header().RootPages[1] = 41;
       t.Indexes().Header().DataPages[kTextIndexSlot] = 42;
     },
     {"Invalid free index page pointer", "Invalid root page pointer for index ByCode",
      "Invalid data root page pointer for index Sys Text"},
     [](auto& t) {
       EXPECT_EQ(t.Indexes().Header().FreePageHead, 0u);
       EXPECT_EQ(t.Indexes().GetRootPage(1), 0u);
     }},
    // ---- BLOB file
    {"BlobHeader",
     [](auto& t) {
       // The file has one block, so the next number must be 2 and no free block 9 can exist.
       t.table_->BlobFile().Image().Header().NextBlockNumber = 4;
       t.table_->BlobFile().Image().Header().FreeBlockHead = 9;
     },
     {"Physical BLOB block count not correct", "Invalid free BLOB block pointer in header"},
     [](auto& t) {
       EXPECT_EQ(t.table_->BlobFile().Image().Header().NextBlockNumber, 2);
       EXPECT_EQ(t.table_->BlobFile().Image().Header().FreeBlockHead, 0);
     },
     {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRepairCaseTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The damage here is in the length of the files, not in the images, so it is the file sizes that
// show whether a run changed anything.
TEST_F(HeaderRepairTest, FilesLongerThanTheirWholeUnitsAreCutInRepairOnly) {
  CreateParts(true);
  // Released so the files can be lengthened from outside. The pointer is cleared because it must
  // not be used or released again before the table is reopened.
  directory_->ReleaseTable(table_);
  table_ = nullptr;
  for (const char* file : {"Parts.dat", "Parts.blb"}) {
    // Ten bytes are less than one 88-byte record, so they add no whole unit. The stream closes at
    // the end of each pass, which puts the bytes in the file before the table is opened.
    std::ofstream out(folder_ / file, std::ios::binary | std::ios::app);
    out << std::string(10, 'x');
  }
  table_ = directory_->OpenTable("Parts", TTableOpenOptions{.Exclusive = true});
  // Measured with the extra bytes in place, so the repaired files must be exactly 10 shorter.
  const uintmax_t dat = fs::file_size(folder_ / "Parts.dat");
  const uintmax_t blb = fs::file_size(folder_ / "Parts.blb");

  bool sound = true;
  const Lines found = {"Physical records not aligned on even record size boundaries",
                       "BLOB blocks not aligned on even block size boundaries"};
  EXPECT_EQ(Run(true, sound), found);
  EXPECT_EQ(fs::file_size(folder_ / "Parts.dat"), dat);
  EXPECT_EQ(fs::file_size(folder_ / "Parts.blb"), blb);

  EXPECT_EQ(Run(false, sound), (Lines{found[0] + ", error fixed", found[1] + ", error fixed"}));
  EXPECT_EQ(fs::file_size(folder_ / "Parts.dat"), dat - 10);
  EXPECT_EQ(fs::file_size(folder_ / "Parts.blb"), blb - 10);
  EXPECT_TRUE(Run(true, sound).empty());
  EXPECT_TRUE(sound);
}

// Guards against false findings, with the BLOB field and block included. A repair of a sound table
// must stay as silent as a verify.
TEST_F(HeaderRepairTest, ASoundTableHasNoFindings) {
  CreateParts(true);
  bool sound = false;
  EXPECT_TRUE(Run(true, sound).empty());
  EXPECT_TRUE(sound);
  EXPECT_TRUE(Run(false, sound).empty());
  EXPECT_TRUE(sound);
}

}  // namespace
}  // namespace kt7
