// Index file format: header and descriptor area byte for byte, refusals of
// damaged headers and descriptors, adding and deleting indexes, key sizes and
// the consistency check, and the full-text parameter pages.
#include "engine/storage/index_file_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Tests build a TIndexFileImage in memory, turn its header and descriptors into bytes or damage
// them, and compare the result with literal offsets or with an expected error code. NewIndexFile
// supplies the sound starting image, and CodeOf turns a thrown engine error into a number that a
// table of cases can hold. Decoding runs in a fixed order, header first and descriptors second,
// because the secondary index count in the header decides which slots are read. The full-text
// tests replace the file with a map of pages held by a fixture, from which the decoder fetches
// pages by number. No test here opens a file on disk.
const TMD5Digest kEngineDigest = MD5DigestOfString("KT7 test engine");

// Runs the action and returns the code of the engine error it throws, or 0 if it returns normally,
// so comparing with 0 is the test for success. Exceptions of another type are not caught and fail
// the test.
uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return static_cast<uint16_t>(e.ErrorCode);
  }
  return 0;
}

// The descriptor starts zeroed, and SetFieldDataSize runs last because it works on the type and
// size set before it. Key size calculations in the tests depend on descriptors prepared this way.
TFieldDescriptor Field(int16_t number, std::string_view name, uint8_t type, uint8_t subtype = 0,
                       uint16_t size = 0) {
  TFieldDescriptor d{};
  d.FieldNumber = number;
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  SetFieldDataSize(d);
  return d;
}

// The key size is taken as given and not derived from the fields, so a test can state a wrong one
// on purpose. The field list is copied without a bounds check and must fit the FieldNumbers array;
// entries after it stay zero.
TIndexDescriptor Index(std::string_view name, std::vector<int16_t> fields, int key_size,
                       bool unique = false, uint8_t compression = kCompressNone) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.KeySize = static_cast<uint16_t>(key_size);
  d.Unique = unique ? 1 : 0;
  d.Compression = compression;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  return d;
}

// Field numbers, not positions in this vector, are what index descriptors refer to. With one extra
// byte per field, ID takes 5 key bytes and Name 32 (30 characters, 1 and 1); Notes is a BLOB and
// cannot be a key field.
const std::vector<TFieldDescriptor> kFields = {
    Field(1, "ID", kFieldInteger), Field(2, "Name", kFieldString, 0, 30),
    Field(3, "Notes", kFieldBlob, kSubTypeMemo), Field(4, "Amount", kFieldBcd)};

// A table with the primary index on ID, a non-unique compressed index on
// Name, and "Sys Text" over Name and Notes.
TIndexFileImage NewIndexFile() {
  // The default primary index has to be in place before AddPrimaryIndex, which replaces that
  // default and refuses to replace a real one. Name gets 32 bytes for its field plus 4 because it
  // is not unique, 36 in total. With the next page number at 10, page references of 1 to 9 are
  // valid, and the tests below put their damage at 10 or above.
  TIndexFileImage file;
  file.InitNewFile(kEngineDigest);
  file.SetIndexDesc(kPrimaryIndexSlot, MakeDefaultPrimaryIndex());
  file.AddPrimaryIndex(Index("", {1}, 5, true), kFields, "T");
  file.AddSecondaryIndex(Index("Name", {2}, 31 + 1 + 4, false, kCompressFull), kFields, "T");
  TIndexDescriptor text = MakeEmptyTextIndex();
  text.FieldCount = 2;
  text.FieldNumbers[0] = 2;
  text.FieldNumbers[1] = 3;
  file.SetIndexDesc(kTextIndexSlot, text);
  file.Header().NextPageNumber = 10;
  return file;
}

// Copies the header straight out of memory, so the offsets checked on the result hold only while
// the struct has no padding and its members keep the file's order and little-endian form.
std::vector<uint8_t> HeaderBytes(const TIndexFileImage& file) {
  const auto* p = reinterpret_cast<const uint8_t*>(&file.Header());
  return {p, p + kTableHeaderSize};
}

// --- Images ------------------------------------------------------------------------

TEST(IndexFileFormatTest, HeaderAndDescriptorAreaHaveTheirGoldenLayout) {
  TIndexFileImage file = NewIndexFile();
  file.SetRootPage(1, 7);
  file.SetDataPage(kTextIndexSlot, 5);
  file.SetFreePageHead(9);
  ASSERT_TRUE(file.PrepareHeaderWrite(false));
  // Offsets follow from the layout: 32 root pages of 4 bytes start at 34, so the data pages start
  // at 34 + 128 = 162, and slot 31 has its data page at 162 + 31 * 4 = 286.
  const std::vector<uint8_t> h = HeaderBytes(file);
  EXPECT_EQ(h[8], 6);
  EXPECT_EQ(ReadLE<uint32_t>(&h[25]), 9u);
  EXPECT_EQ(ReadLE<int32_t>(&h[29]), 10);
  EXPECT_EQ(h[33], 1);                          // one secondary index
  EXPECT_EQ(ReadLE<uint32_t>(&h[34 + 4]), 7u);  // root page of slot 1
  EXPECT_EQ(ReadLE<uint32_t>(&h[286]), 5u);     // data page of slot 31
  EXPECT_EQ(h[290], 1);

  // The non-zero fill shows that EncodeDescriptors writes the unused slots itself instead of
  // relying on a cleared buffer.
  std::vector<uint8_t> area(kIndexDescriptorAreaSize, 0xEE);
  file.EncodeDescriptors(area);
  // A slot is 768 bytes, so slot 1 starts at 768 and the text index in slot 31 at 31 * 768. The
  // name is stored as a length byte followed by its characters.
  const uint8_t* slot1 = &area[768];
  EXPECT_EQ(slot1[0], 4);
  EXPECT_EQ(0, std::memcmp(slot1 + 1, "Name", 4));
  EXPECT_EQ(ReadLE<uint16_t>(slot1 + 61), 36);
  EXPECT_EQ(slot1[128], 0);  // not unique
  EXPECT_EQ(slot1[129], 3);
  EXPECT_EQ(slot1[130], 1);
  EXPECT_EQ(ReadLE<int16_t>(slot1 + 259), 2);
  EXPECT_EQ(area[2 * 768 + 61], 0);  // unused slots are zero
  const uint8_t* text = &area[31 * 768];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), "Sys Text");
  EXPECT_EQ(ReadLE<uint16_t>(text + 61), 68);
  EXPECT_EQ(text[515], 1);

  // The data pages follow the 512-byte header and 32 slots of 768 bytes: 512 + 24576 = 25088, or
  // 0x6200. Page numbers start at 1, so page 1 lies exactly there and page 3 two page sizes
  // further on.
  EXPECT_EQ(kIndexDataOffset, 0x6200);
  EXPECT_EQ(IndexPageOffset(1, 4096), 25088);
  EXPECT_EQ(IndexPageOffset(3, 8192), 25088 + 2 * 8192);

  // Reading the bytes back must give the same descriptors, compared over their full 768 bytes so
  // that a field missed by the encoder or decoder shows up too.
  TIndexFileImage read;
  read.DecodeHeader(h, kEngineDigest, 4096, "T");
  read.DecodeDescriptors(area, "T");
  EXPECT_EQ(read.Header().HeaderChanged, 0);
  EXPECT_EQ(read.GetRootPage(1), 7u);
  EXPECT_EQ(0, std::memcmp(&read.GetIndexDesc(1), &file.GetIndexDesc(1), 768));
  EXPECT_EQ(0, std::memcmp(&read.GetIndexDesc(31), &file.GetIndexDesc(31), 768));
}

// Each case changes one thing in a copy of a sound header, so the code returned belongs to that
// change. Version 5 is reported as old, while the unknown version 9 gives the same code as a
// foreign digest. An index count of 31 is one too many because slots 1 to 30 hold secondary
// indexes and slot 31 the text index. A free head of 10 equals the next page number and is already
// out of range.
TEST(IndexFileFormatTest, OpenRefusesDamagedHeaders) {
  const TIndexFileImage file = NewIndexFile();
  struct Case {
    const char* what;
    std::function<void(TIndexFileHeader&)> damage;
    uint16_t code;
  } cases[] = {
      {"version 5", [](auto& h) { h.Version = 5; }, MOVARI_OLDVERSION},
      {"version 9", [](auto& h) { h.Version = 9; }, MOVARI_BADSIGNATURE},
      {"foreign digest", [](auto& h) { h.SignatureDigest[0] ^= 1; }, MOVARI_BADSIGNATURE},
      {"31 secondary indexes", [](auto& h) { h.IndexCount = 31; }, MOVARI_HEADERCORRUPT},
      {"next page 0", [](auto& h) { h.NextPageNumber = 0; }, MOVARI_HEADERCORRUPT},
      {"more pages than any file holds", [](auto& h) { h.NextPageNumber = 0x7FFFFFFF; },
       MOVARI_HEADERCORRUPT},
      {"free head past the pages", [](auto& h) { h.FreePageHead = 10; }, MOVARI_HEADERCORRUPT},
      {"root past the pages", [](auto& h) { h.RootPages[4] = 11; }, MOVARI_HEADERCORRUPT},
      {"data page past the pages", [](auto& h) { h.DataPages[31] = 99; }, MOVARI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    TIndexFileHeader h = file.Header();
    c.damage(h);
    TIndexFileImage read;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(CodeOf([&] {
                read.DecodeHeader(std::span<const uint8_t>(bytes, 512), kEngineDigest, 1024, "T");
              }),
              c.code)
        << c.what;
  }
}

TEST(IndexFileFormatTest, DescriptorsAreTakenOnlyFromUsedSlotsAndWithinBounds) {
  TIndexFileImage file = NewIndexFile();
  std::vector<uint8_t> area(kIndexDescriptorAreaSize);
  file.EncodeDescriptors(area);
  // Offset 0 of a slot is the name length, so this makes slot 5 look named although the header
  // counts one secondary index. The decoder must leave that slot empty.
  area[5 * 768] = 3;  // a leftover in a slot past the count
  TIndexFileImage read;
  read.DecodeHeader(HeaderBytes(file), kEngineDigest, 4096, "T");
  read.DecodeDescriptors(area, "T");
  EXPECT_EQ(read.GetIndexDesc(5).Name.Length, 0);

  // Offsets are relative to the whole area: 768 + 61 is the key size of slot 1, 768 + 129 its
  // compression and 768 + 130 its field count. Numbers are little-endian, so 0x88, 0x13 reads as
  // 0x1388 = 5000. A key of 3 bytes is too short for the 4 bytes that a non-unique key adds to its
  // fields.
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"129 key fields", 768 + 130, {129}},
      {"key size 5,000", 768 + 61, {0x88, 0x13}},
      {"compression 4", 768 + 129, {4}},
      {"non-unique key of 3 bytes", 768 + 61, {3, 0}},
      {"text index with 200 fields", 31 * 768 + 130, {200}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = area;
    std::memcpy(&damaged[c.offset], c.bytes.data(), c.bytes.size());
    EXPECT_EQ(CodeOf([&] { read.DecodeDescriptors(damaged, "T"); }), MOVARI_HEADERCORRUPT)
        << c.what;
  }
  // An area one byte short is refused as a whole, even though the missing byte belongs to the last
  // slot.
  area.pop_back();
  EXPECT_EQ(CodeOf([&] { read.DecodeDescriptors(area, "T"); }), MOVARI_HEADERCORRUPT);
}

// --- Index definitions ------------------------------------------------------------------

TEST(IndexFileFormatTest, PrimaryIndexReplacesOnlyTheDefaultOne) {
  TIndexFileImage file;
  file.InitNewFile(kEngineDigest);
  file.SetIndexDesc(kPrimaryIndexSlot, MakeDefaultPrimaryIndex());
  EXPECT_TRUE(file.IsDefaultPrimaryIndex());
  file.SetRootPage(0, 0);
  // The descriptor passed in has a name and is not unique; both are overridden, as the checks
  // below show. Its key size is 5 for ID plus 32 for Name.
  file.AddPrimaryIndex(Index("ignored", {1, 2}, 5 + 32, false), kFields, "T");
  EXPECT_FALSE(file.IsDefaultPrimaryIndex());
  EXPECT_EQ(file.GetIndexDesc(0).Name.Length, 0);
  EXPECT_EQ(file.GetIndexDesc(0).Unique, 1);  // a primary index is always unique
  EXPECT_EQ(file.GetIndexDesc(0).FieldCount, 2);
  EXPECT_TRUE(file.DescriptorsChanged());
  // The index added above is no longer the default, so a second definition is refused instead of
  // replacing it.
  EXPECT_EQ(CodeOf([&] { file.AddPrimaryIndex(Index("", {1}, 5, true), kFields, "T"); }),
            MOVARI_PRIMARYKEYREDEFINE);
}

TEST(IndexFileFormatTest, SecondaryIndexesAreCheckedInOrder) {
  TIndexFileImage file = NewIndexFile();
  // The name checks cover blanks, the first character and duplicates. Duplicates are compared
  // without outer blanks and without regard to case, so " NAME " collides with the existing
  // "Name".
  struct Case {
    const char* what;
    TIndexDescriptor desc;
    uint16_t code;
  } cases[] = {
      {"blank name", Index("  ", {1}, 9), MOVARI_INDEXNAMEREQUIRED},
      {"digit first", Index("1ID", {1}, 9), MOVARI_INVALIDINDEXNAME},
      {"same trimmed name, other case", Index(" NAME ", {1}, 9), MOVARI_INDEXEXISTS},
      {"BLOB key field", Index("ByNotes", {1, 3}, 9), MOVARI_SEARCHCOLREQD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { file.AddSecondaryIndex(c.desc, kFields, "T"); }), c.code) << c.what;
  }
  // The loop above has already required this definition to fail; it is repeated to look at the
  // field, index and table names the error carries. Another table name shows that it comes from
  // the argument.
  try {
    file.AddSecondaryIndex(Index("ByNotes", {1, 3}, 9), kFields, "Jobs");
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorFieldName, "Notes");
    EXPECT_EQ(e.ErrorIndexName, "ByNotes");
    EXPECT_EQ(e.ErrorTableName, "Jobs");
  }
  TIndexDescriptor wide = Index("Wide", {1}, 9);
  // Just the count is raised while the list still holds one number, so the limit has to be checked
  // on the count. The index count of 1 afterwards shows that refused definitions leave nothing
  // behind.
  wide.FieldCount = 129;
  EXPECT_EQ(CodeOf([&] { file.AddSecondaryIndex(wide, kFields, "T"); }), MOVARI_INDEXLIMIT);
  EXPECT_EQ(file.GetIndexCount(), 1);

  // Slot 1 is taken by "Name", so adding X2 to X30 fills slots 2 to 30 and makes each number match
  // its slot. The next addition must fail at the limit.
  for (int i = 2; i <= 30; ++i) {
    file.AddSecondaryIndex(Index("X" + std::to_string(i), {1}, 9), kFields, "T");
  }
  EXPECT_EQ(file.GetIndexCount(), 30);
  EXPECT_TRUE(file.IndexNameExists("x17"));
  EXPECT_FALSE(file.IndexNameExists("X31"));
  EXPECT_EQ(CodeOf([&] { file.AddSecondaryIndex(Index("X31", {1}, 9), kFields, "T"); }),
            MOVARI_INDEXLIMIT);
}

TEST(IndexFileFormatTest, DeletingWithShiftMovesLaterSlotsAndTheirPages) {
  TIndexFileImage file = NewIndexFile();
  for (int i = 2; i <= 30; ++i) {
    file.AddSecondaryIndex(Index("X" + std::to_string(i), {1}, 9), kFields, "T");
  }
  file.Header().NextPageNumber = 100;
  // Root and data pages get different values per slot, so a shift that moved one array and not the
  // other would be noticed. The next page number was raised first to keep the highest value, 50 +
  // 30 = 80, within the file.
  for (int slot = 1; slot <= 30; ++slot) {
    file.SetRootPage(slot, slot);
    file.SetDataPage(slot, 50 + slot);
  }
  // Slot 6 moves to slot 5 and so on: slot 5 then holds X6 with root page 6 and data page 56. Slot
  // 30 has no successor and must be cleared, and slot 4 stays as it was.
  file.DeleteIndex(5, true);
  EXPECT_EQ(file.GetIndexCount(), 29);
  for (int slot = 5; slot <= 29; ++slot) {
    EXPECT_EQ(file.GetIndexDesc(slot).Name.View(), "X" + std::to_string(slot + 1));
    EXPECT_EQ(file.GetRootPage(slot), static_cast<uint32_t>(slot + 1));
    EXPECT_EQ(file.GetDataPage(slot), static_cast<uint32_t>(51 + slot));
  }
  EXPECT_EQ(file.GetIndexDesc(30).Name.Length, 0);
  EXPECT_EQ(file.GetRootPage(30), 0u);
  EXPECT_EQ(file.GetDataPage(30), 0u);
  EXPECT_EQ(file.GetIndexDesc(4).Name.View(), "X4");
}

TEST(IndexFileFormatTest, DeletingWithoutShiftEmptiesTheIndex) {
  TIndexFileImage file = NewIndexFile();
  file.SetRootPage(0, 3);
  file.SetRootPage(1, 4);
  file.DeleteIndex(1, false);
  EXPECT_EQ(file.GetRootPage(1), 0u);
  EXPECT_EQ(file.GetIndexDesc(1).Name.View(), "Name");  // the definition stays
  EXPECT_EQ(file.GetIndexCount(), 1);

  file.DeleteIndex(0, true);  // slot 0 never shifts
  EXPECT_EQ(file.GetRootPage(0), 0u);
  EXPECT_TRUE(file.IsDefaultPrimaryIndex());
  // Deleting the primary index restores the default descriptor byte for byte. The index count
  // covers secondary indexes alone and so stays at 1.
  const TIndexDescriptor primary = MakeDefaultPrimaryIndex();
  EXPECT_EQ(0, std::memcmp(&file.GetIndexDesc(0), &primary, 768));
  EXPECT_EQ(file.GetIndexCount(), 1);
}

TEST(IndexFileFormatTest, EmptyingKeepsTheDefinitions) {
  TIndexFileImage file = NewIndexFile();
  file.SetRootPage(1, 4);
  file.SetFreePageHead(2);
  // Emptying discards the pages but not the descriptors. The next page number returns to 1, the
  // number of the first page.
  file.EmptyFile();
  EXPECT_EQ(file.Header().NextPageNumber, 1);
  EXPECT_EQ(file.GetFreePageHead(), 1u);  // empty chain: the next page number
  EXPECT_EQ(file.GetRootPage(1), 0u);
  EXPECT_EQ(file.Header().ChangeCounter, 0);
  EXPECT_EQ(file.GetIndexDesc(1).Name.View(), "Name");
}

// --- Key sizes and the consistency check ----------------------------------------------------

TEST(IndexFileFormatTest, KeySizesFollowTheFields) {
  EXPECT_EQ(IndexKeyFieldsSize(Index("I", {1}, 0), kFields), 5);           // unique: K = 5
  EXPECT_EQ(IndexKeyFieldsSize(Index("I", {1}, 0), kFields) + 4, 9);       // non-unique: K = 9
  EXPECT_EQ(IndexKeyFieldsSize(Index("I", {4, -1, -2}, 0), kFields), 31);  // 9 + 5 + 17
  EXPECT_EQ(IndexKeyFieldsSize(Index("I", {3}, 0), kFields), -1);          // a BLOB
  EXPECT_EQ(IndexKeyFieldsSize(Index("I", {9}, 0), kFields), -1);          // no such field
  // The count stays 2, so the zero lies inside the counted entries and makes the list invalid; the
  // valid number after it does not help.
  TIndexDescriptor gap = Index("I", {1, 2}, 0);
  gap.FieldNumbers[1] = 0;
  gap.FieldNumbers[2] = 2;
  EXPECT_EQ(IndexKeyFieldsSize(gap, kFields), -1);
}

TEST(IndexFileFormatTest, ConsistencyCheckLimitsKeysToAThirdOfThePage) {
  const std::vector<TFieldDescriptor> fields = {Field(1, "A", kFieldBytes, 0, 512),
                                                Field(2, "B", kFieldBytes, 0, 512),
                                                Field(3, "C", kFieldBytes, 0, 373)};
  TIndexFileImage file;
  file.InitNewFile(kEngineDigest);
  // The stated key size matches the fields, 1400 bytes, so the page size alone decides. A third of
  // 4096 is 1365, which is too small, and a third of 8192 is 2730. SetIndexDesc stores the
  // descriptor directly, without going through AddPrimaryIndex.
  file.SetIndexDesc(0, Index("", {1, 2, 3}, 1400, true));  // 513 + 513 + 374
  // The check also covers slot 31, so the text index has to be in place for the second call to
  // succeed.
  file.SetIndexDesc(kTextIndexSlot, MakeEmptyTextIndex());
  EXPECT_EQ(CodeOf([&] { file.CheckHeader(fields, 4096, "T"); }), MOVARI_HEADERCORRUPT);
  EXPECT_EQ(CodeOf([&] { file.CheckHeader(fields, 8192, "T"); }), 0);
}

TEST(IndexFileFormatTest, ConsistencyCheckRejectsDamagedDefinitions) {
  // The undamaged file must pass first; otherwise the refusals below could come from the starting
  // image. The cases keep the rest of a definition right where they can: the non-unique primary
  // index has key size 5 + 4 = 9, so its flag is what is wrong, while key size 32 for Name lacks
  // the 4 bytes of a non-unique key.
  ASSERT_EQ(CodeOf([] { NewIndexFile().CheckHeader(kFields, 4096, "T"); }), 0);
  struct Case {
    const char* what;
    std::function<void(TIndexFileImage&)> damage;
  } cases[] = {
      {"free head past the pages", [](auto& f) { f.Header().FreePageHead = 10; }},
      {"root past the pages", [](auto& f) { f.Header().RootPages[1] = 12; }},
      {"data page past the pages", [](auto& f) { f.Header().DataPages[0] = 10; }},
      {"named primary", [](auto& f) { f.SetIndexDesc(0, Index("P", {1}, 5, true)); }},
      {"primary not unique", [](auto& f) { f.SetIndexDesc(0, Index("", {1}, 9, false)); }},
      {"secondary without name", [](auto& f) { f.SetIndexDesc(1, Index("", {2}, 36)); }},
      {"secondary name with a digit first",
       [](auto& f) { f.SetIndexDesc(1, Index("9Name", {2}, 36)); }},
      {"two secondaries of one name",
       [](auto& f) {
         // Without the higher count, slot 2 would be unused and its duplicate name would not
         // matter.
         f.SetIndexCount(2);
         f.SetIndexDesc(2, Index("NAME ", {2}, 36));
       }},
      {"no key fields", [](auto& f) { f.SetIndexDesc(1, Index("Name", {}, 36)); }},
      {"field count longer than the list",
       [](auto& f) {
         TIndexDescriptor d = Index("Name", {2}, 36);
         // The second entry of the list is still 0, which is not a field number.
         d.FieldCount = 2;
         f.SetIndexDesc(1, d);
       }},
      {"unknown field", [](auto& f) { f.SetIndexDesc(1, Index("Name", {7}, 9)); }},
      {"BLOB key field", [](auto& f) { f.SetIndexDesc(1, Index("Name", {3}, 13)); }},
      {"key size not the fields' size", [](auto& f) { f.SetIndexDesc(1, Index("Name", {2}, 32)); }},
      {"text index renamed",
       [](auto& f) {
         TIndexDescriptor d = f.GetIndexDesc(31);
         d.Name.Assign("Text");
         f.SetIndexDesc(31, d);
       }},
      {"text index key size",
       [](auto& f) {
         TIndexDescriptor d = f.GetIndexDesc(31);
         d.KeySize = 64;
         f.SetIndexDesc(31, d);
       }},
      {"text index compression",
       [](auto& f) {
         TIndexDescriptor d = f.GetIndexDesc(31);
         d.Compression = 1;
         f.SetIndexDesc(31, d);
       }},
      {"text index over an integer",
       [](auto& f) {
         TIndexDescriptor d = f.GetIndexDesc(31);
         // Replaces Notes by the integer field ID; a text index takes text fields, and this one
         // stays valid apart from that entry.
         d.FieldNumbers[1] = 1;
         f.SetIndexDesc(31, d);
       }},
  };
  for (const Case& c : cases) {
    TIndexFileImage file = NewIndexFile();
    c.damage(file);
    EXPECT_EQ(CodeOf([&] { file.CheckHeader(kFields, 4096, "T"); }), MOVARI_HEADERCORRUPT)
        << c.what;
  }
}

// --- Full-text parameter pages ----------------------------------------------------------------

// A chain of raw pages in a page space of 20, laid out out of order.
class TextParamsTest : public ::testing::Test {
 public:
  // Bytes of parameter data in a page of 1024 bytes, 1011 after the 13 bytes taken off.
  static constexpr uint32_t kDataSize = 1024 - 13;

  // Chunks are copied, so damaging the stored bytes leaves the caller's chunks intact and another
  // call to Store repairs the chain. The page numbers jump about so that a decoder reading
  // consecutive pages instead of following next_page would fail. Up to 8 chunks fit; a next_page
  // of 0 marks the end.
  void Store(const std::vector<std::vector<uint8_t>>& chunks) {
    pages_.clear();
    const uint32_t order[] = {6, 3, 17, 9, 12, 2, 8, 11};
    ASSERT_LE(chunks.size(), std::size(order));
    for (size_t i = 0; i < chunks.size(); ++i) {
      TRawPage& page = pages_[order[i]];
      page.type = 4;
      page.next_page = i + 1 < chunks.size() ? order[i + 1] : 0;
      bytes_[order[i]] = chunks[i];
    }
    // Runs after the loop above because each page's data must be taken from its finished entry in
    // bytes_.
    for (auto& [n, page] : pages_) page.data = bytes_[n];
    first_ = order[0];
  }
  // Asking for a page that was not stored throws std::out_of_range, which CodeOf does not catch.
  // The decoder therefore has to refuse a bad link before fetching the page. The returned function
  // refers to the fixture and must not outlive it.
  TRawPageSource Source() {
    return [this](uint32_t n) { return pages_.at(n); };
  }
  // The 20 bounds the page numbers of the chain; the numbers used by Store lie below it.
  uint16_t Decode(TTextIndexParams& out) {
    return CodeOf([&] { DecodeTextIndexParams(first_, 20, kDataSize, Source(), out, "T"); });
  }

  // These members are public because the damage functions reach them through a TextParamsTest
  // reference, which a derived test class could not do if they were protected.
  std::map<uint32_t, TRawPage> pages_;
  std::map<uint32_t, std::vector<uint8_t>> bytes_;
  uint32_t first_ = 0;
  uint32_t last_ = 0;
};

TEST_F(TextParamsTest, ParametersRoundTripAcrossPagesWithoutSplittingAnItem) {
  TTextIndexParams params;
  // The words differ in length, so page ends fall at varying places in the stream. The 300 words
  // with their 4-byte lengths take about 3600 bytes and thus need four pages of 1011.
  for (int i = 0; i < 300; ++i) params.stop_words.push_back("WORD" + std::to_string(i * 37));
  params.stop_words.push_back(std::string(2000, 'L'));  // longer than a page: cut to one
  params.stop_words.push_back("");
  params.space.set(' ');
  params.space.set(9);
  params.include.set('A');
  params.include.set(255);
  const auto chunks = EncodeTextIndexParams(params, kDataSize);
  ASSERT_GE(chunks.size(), 4u);
  for (const auto& chunk : chunks) ASSERT_EQ(chunk.size(), kDataSize);
  Store(chunks);

  TTextIndexParams read;
  ASSERT_EQ(Decode(read), 0);
  ASSERT_EQ(read.stop_words.size(), params.stop_words.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(read.stop_words[i], params.stop_words[i]);
  // The cut word fills a page by itself, so its length has to be on the page before: a length and
  // its characters count as separate items that may be parted, but neither is split.
  EXPECT_EQ(read.stop_words[300], std::string(kDataSize, 'L'));
  EXPECT_EQ(read.stop_words[301], "");
  EXPECT_EQ(read.space, params.space);
  EXPECT_EQ(read.include, params.include);

  // The stream starts with the count; the space set (codes 9 and 32: bit 1
  // of byte 1, bit 0 of byte 4) follows a length of 32.
  EXPECT_EQ(ReadLE<int32_t>(chunks[0].data()), 302);
  // The long word fills a page, so the empty word and both sets come after it on the last one.
  // Searching for the length and the first five bytes of the set in one chunk also shows that they
  // were not split.
  const auto& last = chunks.back();
  const uint8_t space[] = {32, 0, 0, 0, 0, 0x02, 0, 0, 0x01};
  EXPECT_NE(std::search(last.begin(), last.end(), std::begin(space), std::end(space)), last.end());
}

TEST_F(TextParamsTest, ChainStartsAtTheDataPageOfTheTextSlot) {
  TIndexFileImage file = NewIndexFile();
  // Root page 4 is not among the pages Store creates, so a decoder started from the root instead
  // of the data page would fail.
  file.SetRootPage(kTextIndexSlot, 4);  // the index's own B-tree
  TTextIndexParams params;
  params.stop_words = {"THE", "AND"};
  Store(EncodeTextIndexParams(params, kDataSize));
  file.SetDataPage(kTextIndexSlot, first_);
  TTextIndexParams read;
  DecodeTextIndexParams(file.GetDataPage(kTextIndexSlot), 20, kDataSize, Source(), read, "T");
  EXPECT_EQ(read.stop_words, params.stop_words);
  EXPECT_EQ(ReadLE<uint32_t>(HeaderBytes(file).data() + 286), first_);
}

TEST_F(TextParamsTest, DamagedPagesAreRefused) {
  TTextIndexParams params;
  for (int i = 0; i < 200; ++i) params.stop_words.push_back("STOPWORD" + std::to_string(i));
  const auto chunks = EncodeTextIndexParams(params, kDataSize);
  // Store puts the first chunk on page 6 and the second on page 3. Offset 0 of page 6 holds the
  // word count and offset 4 the length of the first word, which is where the cases write. The 200
  // words need more than two pages, so both pages exist.
  struct Case {
    const char* what;
    std::function<void(TextParamsTest&)> damage;
  } cases[] = {
      {"negative count", [](auto& t) { WriteLE<int32_t>(t.bytes_[6].data(), -1); }},
      {"count beyond the words: the chain ends",
       [](auto& t) { WriteLE<int32_t>(t.bytes_[6].data(), 5000); }},
      {"count beyond the words in a looping chain",
       [](auto& t) {
         // The count is so large that running out of words cannot end the reading, and the last
         // page leads back to the first. Decoding must still end in an error.
         WriteLE<int32_t>(t.bytes_[6].data(), 1 << 30);
         t.pages_[t.last_].next_page = 6;
       }},
      {"word longer than a page", [](auto& t) { WriteLE<int32_t>(t.bytes_[6].data() + 4, 5000); }},
      {"negative word length", [](auto& t) { WriteLE<int32_t>(t.bytes_[6].data() + 4, -3); }},
      {"page that is not raw", [](auto& t) { t.pages_[3].type = 2; }},
      {"link past the pages", [](auto& t) { t.pages_[6].next_page = 21; }},
      {"first page 0", [](auto& t) { t.first_ = 0; }},
  };
  for (const Case& c : cases) {
    Store(chunks);
    // The last page has to be found after Store has rebuilt the chain and before the damage,
    // because the looping case writes to it.
    last_ = 0;
    for (auto& [n, page] : pages_) {
      if (page.next_page == 0) last_ = n;
    }
    c.damage(*this);
    TTextIndexParams read;
    // A failed decode must leave the caller's parameters as they were, so the word placed here has
    // to survive.
    read.stop_words = {"KEPT"};
    EXPECT_EQ(Decode(read), MOVARI_INDEXCORRUPT) << c.what;
    EXPECT_EQ(read.stop_words, std::vector<std::string>{"KEPT"}) << c.what;
  }
}

}  // namespace
}  // namespace kt7
