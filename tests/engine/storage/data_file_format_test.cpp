// Data file format: the header image byte for byte, identity and bound
// refusals, the header-changed mark, counters, the deleted-record chain, field
// definitions and the consistency check, and records moving through the
// buffer cache (enciphered in an encrypted table).
#include "engine/storage/data_file_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// Serves both as the digest InitNewFile stores in header bytes 9 to 24 and as the one DecodeHeader
// and HeaderChanged compare against, so an undamaged image from NewTable passes the identity
// check.
const TMD5Digest kEngineDigest = MD5DigestOfString("KT7 test engine");

using test::CodeOf;

// SetFieldDataSize runs last because it derives the stored size from the type, subtype and
// declared size set before it; a string of 40 becomes 41 bytes. FieldNumber and Offset stay zero
// until LaidOut fills them.
TFieldDescriptor Field(std::string_view name, uint8_t type, uint8_t subtype = 0,
                       uint16_t size = 0) {
  TFieldDescriptor d{};
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  SetFieldDataSize(d);
  return d;
}

// Numbers the fields and lays out their record offsets from 25, as the
// creation checks do.
std::vector<TFieldDescriptor> LaidOut(std::vector<TFieldDescriptor> fields) {
  int offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNumber = static_cast<int16_t>(i + 1);
    fields[i].Offset = static_cast<uint16_t>(offset);
    // The extra byte per field sits in front of its data. An integer at offset 25 fills 25 to 29,
    // so the next field starts at 30. The widest list used here puts its last field at 25 + 127 x
    // 513 = 65,176, which still fits the 16-bit Offset.
    offset += fields[i].DataSize + 1;
  }
  return fields;
}

// A new table's image: created, fields defined, properties set.
TDataFileImage NewTable(const std::vector<TFieldDescriptor>& fields) {
  TDataFileImage image;
  // The image comes back with its header still marked changed, since nothing calls HeaderWritten.
  // Tests that need a clean header must clear the mark themselves.
  image.InitNewFile(kEngineDigest);
  image.DefineFields(LaidOut(fields), "T");
  TTableProperties p;
  p.blob_block_size = 512;
  p.index_page_size = 4096;
  p.user_major_version = 1;
  image.SetTableProperties(p);
  return image;
}

// Returns a copy, so a test can damage the bytes, or go on changing the image, without one
// affecting the other.
std::vector<uint8_t> HeaderBytes(const TDataFileImage& image) {
  const auto bytes = image.Header().Bytes();
  return {bytes.begin(), bytes.end()};
}

// --- Header image -------------------------------------------------------------

TEST(DataFileFormatTest, OneIntegerFieldTableHasItsGoldenLayout) {
  TDataFileImage table = NewTable({Field("ID", kFieldInteger)});
  // Succeeds without being forced because a new table's header is already marked changed. This
  // call also counts the write and stamps the time, so the bytes must be taken after it.
  ASSERT_TRUE(table.PrepareHeaderWrite(false, 45000.5));
  const std::vector<uint8_t> h = HeaderBytes(table);

  EXPECT_EQ(h[8], 6);
  // The digest fills bytes 9 to 24, directly after the version byte at 8.
  EXPECT_EQ(0, std::memcmp(&h[9], kEngineDigest.data(), 16));
  EXPECT_EQ(ReadLE<int32_t>(&h[29]), 1);      // next record number of a new file
  EXPECT_EQ(ReadLE<uint16_t>(&h[45]), 32);    // 25 + 4 + 1 = 30, rounded up to 8
  EXPECT_EQ(ReadLE<uint16_t>(&h[47]), 1);     // field count
  EXPECT_EQ(ReadLE<uint32_t>(&h[59]), 4096);  // index page size
  EXPECT_EQ(ReadLE<uint32_t>(&h[51]), 512);   // BLOB block size
  EXPECT_EQ(ReadLE<int32_t>(&h[0]), 1);       // one write counted
  EXPECT_EQ(h[197], 1);                       // written after a change
  // The double starts at byte 63, which is not a multiple of 8, so it is copied out rather than
  // read through a cast pointer.
  double stored;
  std::memcpy(&stored, &h[63], 8);
  // The stored value is the caller's time less 693,594, here -648,593.5. GetLastUpdate adds the
  // same amount back, so callers do not see the shift.
  EXPECT_DOUBLE_EQ(stored, 45000.5 - 693594.0);
  EXPECT_DOUBLE_EQ(table.Header().GetLastUpdate(), 45000.5);

  // Records start after the 512-byte header and one 768-byte descriptor per field: 512 + 768 =
  // 1280. Record numbers start at 1, so record 2 lies one 32-byte record further on.
  EXPECT_EQ(table.DataOffset(), 1280);
  EXPECT_EQ(table.RecordOffset(1), 1280);
  EXPECT_EQ(table.RecordOffset(2), 1312);
}

TEST(DataFileFormatTest, HeaderAndDescriptorsRoundTrip) {
  TDataFileImage table =
      NewTable({Field("Name", kFieldString, 0, 40), Field("Notes", kFieldBlob, kSubTypeMemo),
                Field("Amount", kFieldBcd)});
  table.Header().SetDescription("Customers");
  table.Header().SetLocale(0x0407);
  table.Header().SetUserMinorVersion(3);
  table.Header().SetLastAutoInc(77);
  table.Header().SetEncrypted(true);
  // Forced, so the result does not depend on the changed mark. The bytes decoded below then carry
  // a mark of 1, which makes the later check for 0 meaningful.
  table.PrepareHeaderWrite(true, 1.0);
  std::vector<uint8_t> area(table.DescriptorAreaSize());
  // Encoding also clears the descriptors-changed mark, so a caller that encodes has to go on and
  // write the area.
  table.EncodeFieldDescriptors(area);
  EXPECT_FALSE(table.DescriptorsChanged());

  TDataFileImage read;
  read.DecodeHeader(HeaderBytes(table), kEngineDigest, "T");
  // Has to follow DecodeHeader, because the field count from the header decides how many
  // descriptors the area must hold.
  read.DecodeFieldDescriptors(area, "T");
  EXPECT_EQ(read.Header().HeaderChanged, 0);  // a reader clears the mark
  EXPECT_EQ(read.Header().Description.View(), "Customers");
  EXPECT_EQ(read.Header().Locale, 0x0407u);
  EXPECT_EQ(read.Header().UserMinorVersion, 3);
  EXPECT_EQ(read.Header().LastAutoInc, 77u);
  EXPECT_EQ(read.Header().Encrypted, 1);
  EXPECT_EQ(read.Header().BlobFieldCount, 1);
  ASSERT_EQ(read.FieldCount(), 3);
  // The in-memory descriptors are compared as raw bytes with no gaps between them, so
  // TFieldDescriptor must stay exactly 768 bytes; three fields give 2,304.
  EXPECT_EQ(0, std::memcmp(read.Fields().data(), table.Fields().data(), area.size()));
  // Descriptor 2 starts at 768 and keeps its record offset at byte 172. Name takes 41 data bytes
  // and its leading byte after the 25-byte record header, which puts Notes at 67.
  EXPECT_EQ(ReadLE<uint16_t>(&area[768 + 172]), 25 + 41 + 1);  // Notes' record offset
}

TEST(DataFileFormatTest, OpenRefusesOtherVersionsAndForeignSignatures) {
  const TDataFileImage table = NewTable({Field("ID", kFieldInteger)});
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // Zero stands for a decode that raises nothing.
    uint16_t code;
  } cases[] = {
      {"own engine", [](auto&) {}, 0},
      {"portable signature",
       [](auto& h) {
         // A second digest is accepted besides the engine's own, so a table signed with it opens
         // whichever engine digest the caller passes.
         const TMD5Digest d = MD5DigestOfString("MOVARI_SIG");
         std::memcpy(&h[9], d.data(), 16);
       },
       0},
      {"version 5", [](auto& h) { h[8] = 5; }, MOVARI_OLDVERSION},
      {"version 0", [](auto& h) { h[8] = 0; }, MOVARI_OLDVERSION},
      {"version 9", [](auto& h) { h[8] = 9; }, MOVARI_BADSIGNATURE},
      {"version 7", [](auto& h) { h[8] = 7; }, MOVARI_BADSIGNATURE},
      {"foreign digest", [](auto& h) { h[12] ^= 1; }, MOVARI_BADSIGNATURE},
      {"short image", [](auto& h) { h.resize(20); }, MOVARI_BADSIGNATURE},
      {"cut after the identity", [](auto& h) { h.resize(100); }, MOVARI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so damage does not add up. The version byte is sorted
    // first: below 6 is an old version, above 6 a bad signature. An image of 20 bytes ends inside
    // the digest and fails as a signature, while one of 100 bytes has its whole identity and fails
    // as a corrupt header.
    std::vector<uint8_t> h = HeaderBytes(table);
    c.damage(h);
    TDataFileImage read;
    EXPECT_EQ(CodeOf([&] { read.DecodeHeader(h, kEngineDigest, "T"); }), c.code) << c.what;
  }
}

TEST(DataFileFormatTest, HeaderCountsOutsideTheirBoundsAreCorrupt) {
  // This table has two fields and no records, with the next record number at 1. That is why a free
  // head or record count of just 1 is already too large, and a BLOB field count of 3 exceeds the
  // fields.
  const TDataFileImage table = NewTable({Field("ID", kFieldInteger), Field("B", kFieldBlob)});
  struct Case {
    const char* what;
    std::function<void(TDataFileHeader&)> damage;
  } cases[] = {
      {"1,025 fields", [](auto& h) { h.FieldCount = 1025; }},
      {"next record 0", [](auto& h) { h.NextRecordNumber = 0; }},
      {"negative next record", [](auto& h) { h.NextRecordNumber = -7; }},
      {"free head past the records", [](auto& h) { h.FreeRecordHead = 1; }},
      {"negative free head", [](auto& h) { h.FreeRecordHead = -1; }},
      {"record count above the records", [](auto& h) { h.RecordCount = 1; }},
      {"negative record count", [](auto& h) { h.RecordCount = -1; }},
      {"record size 0", [](auto& h) { h.RecordSize = 0; }},
      {"record size not a multiple of 8", [](auto& h) { h.RecordSize = 36; }},
      {"BLOB fields above the fields", [](auto& h) { h.BlobFieldCount = 3; }},
      {"index page size 512", [](auto& h) { h.IndexPageSize = 512; }},
      {"index page size 1 MiB", [](auto& h) { h.IndexPageSize = 1 << 20; }},
      {"BLOB block size 18", [](auto& h) { h.BlobBlockSize = 18; }},
  };
  for (const Case& c : cases) {
    // The damage goes into typed fields of a header copy, leaving version and digest intact, so a
    // refusal comes from the bounds and not from the identity check.
    TDataFileHeader h = table.Header();
    c.damage(h);
    TDataFileImage read;
    EXPECT_EQ(CodeOf([&] { read.DecodeHeader(h.Bytes(), kEngineDigest, "T"); }),
              MOVARI_HEADERCORRUPT)
        << c.what;
    // The fields are checked before the image is changed, so a caller whose decode fails still
    // holds an empty image and not half of a bad one.
    EXPECT_EQ(read.FieldCount(), 0) << c.what;  // nothing taken over
  }
  // 1,024 fields are within the bound.
  TDataFileHeader h = table.Header();
  h.FieldCount = 1024;
  h.BlobFieldCount = 0;
  TDataFileImage read;
  // Passes although the record size still belongs to two fields: DecodeHeader checks each count
  // against its bounds, and matching the record size to the definitions is left to CheckHeader.
  EXPECT_EQ(CodeOf([&] { read.DecodeHeader(h.Bytes(), kEngineDigest, "T"); }), 0);
}

TEST(DataFileFormatTest, HeaderChangedMarkIsWrittenAsItStands) {
  TDataFileImage table = NewTable({Field("ID", kFieldInteger)});
  table.PrepareHeaderWrite(false, 2.0);
  // HeaderWritten clears the changed mark once the bytes are out. PrepareHeaderWrite leaves the
  // mark standing, because the written image has to show it in byte 197.
  table.HeaderWritten();
  const int32_t counter = table.Header().ChangeCounter;

  // A refused write must not advance the counter either; the forced write below is expected to be
  // exactly one above the value saved here.
  EXPECT_FALSE(table.PrepareHeaderWrite(false, 3.0));  // nothing changed, not forced
  EXPECT_TRUE(table.PrepareHeaderWrite(true, 3.0));    // forced write of an unchanged header
  EXPECT_EQ(HeaderBytes(table)[197], 0);
  EXPECT_EQ(table.Header().ChangeCounter, counter + 1);
  table.HeaderWritten();

  table.Header().SetUserMajorVersion(7);
  EXPECT_TRUE(table.PrepareHeaderWrite(false, 4.0));
  EXPECT_EQ(HeaderBytes(table)[197], 1);
  EXPECT_EQ(table.Header().ChangeCounter, counter + 2);

  // Touching counts a change without a write; a re-read tells another
  // writer's change by the counter.
  TDataFileImage other;
  // The decoded copy remembers the counter it read. HeaderChanged compares that with the counter
  // in freshly read bytes, so equal counters mean no other writer has been at work.
  other.DecodeHeader(HeaderBytes(table), kEngineDigest, "T");
  EXPECT_FALSE(other.HeaderChanged(HeaderBytes(table), kEngineDigest, "T"));
  table.TouchHeader();
  EXPECT_TRUE(other.HeaderChanged(HeaderBytes(table), kEngineDigest, "T"));
}

TEST(DataFileFormatTest, SettersMarkTheHeaderChangedOnlyForNewValues) {
  TDataFileImage table = NewTable({Field("ID", kFieldInteger)});
  // NewTable leaves the mark set, so it is cleared by hand to make the next check show something.
  // The four setters that follow repeat the values a new table already has.
  table.Header().HeaderChanged = 0;
  table.Header().SetIndexPageSize(4096);
  table.Header().SetDescription("");
  table.Header().SetRecordCount(0);
  table.Header().SetFreeRecordHead(0);
  EXPECT_EQ(table.Header().HeaderChanged, 0);
  table.Header().SetUserMajorVersion(2);
  EXPECT_EQ(table.Header().HeaderChanged, 1);
  table.Header().HeaderChanged = 0;
  table.Header().SetDescription("Orders");
  EXPECT_EQ(table.Header().HeaderChanged, 1);
}

TEST(DataFileFormatTest, RecordIDsAndBlobIdentifiersWrapToOne) {
  TDataFileHeader h{};
  // The highest identifier is 2,147,483,647, the largest signed 32-bit value. From 2,147,483,646
  // the first call reaches it and the second goes back to 1, skipping 0.
  h.LastRecordID = 2147483646u;
  EXPECT_EQ(h.NextRecordID(), 2147483647u);
  EXPECT_EQ(h.NextRecordID(), 1u);
  h.BlobCounter = 2147483647u;
  EXPECT_EQ(h.NextBlobCounter(), 1u);
  EXPECT_EQ(h.NextBlobCounter(), 2u);
}

// --- Deleted-record chain ------------------------------------------------------------

class FreeChainTest : public ::testing::Test {
 public:
  void SetUp() override {
    table_ = NewTable({Field("ID", kFieldInteger)});
    // Eleven entries let a record number index the vector directly, with entry 0 unused. Zeroed
    // records count as not deleted.
    records_.assign(11, std::vector<uint8_t>(32, 0));  // records 1..10
    // Assigned directly because the fixture sets up a finished state. The next number is one past
    // the last record, so 11 goes with ten records.
    table_.Header().NextRecordNumber = 11;
    table_.Header().RecordCount = 10;
  }
  uint8_t* Record(int32_t n) { return records_[n].data(); }
  // Works as an insert does: ask for a number, extend the file if it is the next new one, take the
  // record, then mark it live. The taking step has to see the record as the chain left it, so the
  // status is set last.
  int32_t Allocate() {
    const int32_t n = table_.RecordToAllocate();
    if (n == table_.Header().NextRecordNumber) {  // a new record at the end
      // Appending keeps number and index in step: with entries 0 to 10 present, the new entry is
      // 11, the same as the number handed out.
      records_.emplace_back(32, 0);
      table_.Header().SetNextRecordNumber(n + 1);
    }
    table_.TakeAllocatedRecord(Record(n), n, "T");
    SetRecordStatus(Record(n), kRecordLive);
    return n;
  }

  // The members are public because the damage cases reach them through a FreeChainTest reference,
  // which protected access would not allow from the derived test classes.
  TDataFileImage table_;
  std::vector<std::vector<uint8_t>> records_;
};

TEST_F(FreeChainTest, DeletedRecordsAreReusedLastInFirstOut) {
  table_.FreeRecord(Record(4), 4, false);
  table_.FreeRecord(Record(7), 7, false);
  // The header holds the newest deletion and each deleted record links to the one freed before it:
  // 7, then 4, then 0 for the end. Taking record 7 therefore moves the head to 4.
  EXPECT_EQ(table_.Header().GetFreeRecordHead(), 7);
  EXPECT_EQ(GetNextFreeRecord(Record(7)), 4);
  EXPECT_EQ(GetNextFreeRecord(Record(4)), 0);
  EXPECT_TRUE(IsDeletedRecord(Record(7)));

  EXPECT_EQ(Allocate(), 7);
  // The record was zeroed in SetUp, so its own number must have been put into it on the way
  // through the chain.
  EXPECT_EQ(GetRecordNumber(Record(7)), 7);
  EXPECT_EQ(Allocate(), 4);
  EXPECT_EQ(table_.Header().FreeRecordHead, 0);
  EXPECT_EQ(Allocate(), 11);  // chain empty: a new record at the end
}

TEST_F(FreeChainTest, CacheTableDeletionsStayOutOfTheChain) {
  // The last argument marks a cache table. The record still gets its deleted status but is not
  // linked, so the next allocation is a new record at the end, number 11.
  table_.FreeRecord(Record(3), 3, true);
  EXPECT_TRUE(IsDeletedRecord(Record(3)));
  EXPECT_EQ(table_.Header().FreeRecordHead, 0);
  EXPECT_EQ(table_.RecordToAllocate(), 11);
}

TEST_F(FreeChainTest, DamagedChainNeverHandsOutALiveRecord) {
  struct Case {
    const char* what;
    std::function<void(FreeChainTest&)> damage;
  } cases[] = {
      {"head is a live record", [](auto& t) { t.table_.Header().FreeRecordHead = 5; }},
      {"link past the file",
       [](auto& t) {
         t.table_.FreeRecord(t.Record(5), 5, false);
         SetNextFreeRecord(t.Record(5), 99);
       }},
      {"link to itself",
       [](auto& t) {
         t.table_.FreeRecord(t.Record(5), 5, false);
         SetNextFreeRecord(t.Record(5), 5);
       }},
  };
  for (const Case& c : cases) {
    // Rebuilds table and records, since the previous case left a broken chain behind.
    SetUp();
    c.damage(*this);
    // Each fault has to be caught during this one allocation. Record 5 in the first case was not
    // deleted, link 99 lies beyond the ten records, and a link from 5 to 5 would hand out the same
    // record again and again.
    EXPECT_EQ(CodeOf([&] { Allocate(); }), MOVARI_FILECORRUPT) << c.what;
  }
}

// --- Field definitions -------------------------------------------------------------------

TEST(DataFileFormatTest, DefineFieldsEnforcesItsLimits) {
  TDataFileImage table;
  table.InitNewFile(kEngineDigest);
  // All 128 fields share one name and are still accepted: DefineFields checks limits, while
  // duplicate names are refused by CheckHeader.
  std::vector<TFieldDescriptor> blobs(128, Field("B", kFieldBlob));
  EXPECT_EQ(CodeOf([&] { table.DefineFields(LaidOut(blobs), "T"); }), 0);
  EXPECT_EQ(table.Header().BlobFieldCount, 128);
  blobs.push_back(Field("B", kFieldBlob));
  EXPECT_EQ(CodeOf([&] { table.DefineFields(LaidOut(blobs), "T"); }), MOVARI_BLOBLIMIT);
  EXPECT_EQ(table.Header().BlobFieldCount, 128);  // a refused definition changes nothing

  // 25 + 127 x 513 + 352 = 65,528, the largest record; one byte more rounds
  // up past 65,534.
  std::vector<TFieldDescriptor> wide(127, Field("S", kFieldBytes, 0, 512));
  wide.push_back(Field("L", kFieldBytes, 0, 352));
  EXPECT_EQ(CodeOf([&] { table.DefineFields(LaidOut(wide), "T"); }), MOVARI_RECTOOBIG);
  wide.back() = Field("L", kFieldBytes, 0, 351);
  EXPECT_EQ(CodeOf([&] { table.DefineFields(LaidOut(wide), "T"); }), 0);
  EXPECT_EQ(table.Header().RecordSize, 65528);

  std::vector<TFieldDescriptor> many(1025, Field("F", kFieldSmallInt));
  EXPECT_EQ(CodeOf([&] { table.DefineFields(LaidOut(many), "T"); }), MOVARI_FLDLIMIT);

  // Computed fields take no room in the stored record.
  std::vector<TFieldDescriptor> computed = {Field("A", kFieldInteger), Field("C", kFieldFloat)};
  // LaidOut changes just the number and offset, so this flag survives it. With C left out the
  // record is 25 + 4 + 1 = 30, rounded up to 32.
  computed[1].Computed = 1;
  table.DefineFields(LaidOut(computed), "T");
  EXPECT_EQ(table.Header().RecordSize, 32);
}

TEST(DataFileFormatTest, FieldsAreFoundByNumberAndName) {
  TDataFileImage table =
      NewTable({Field("CustomerID", kFieldInteger), Field("Name", kFieldString, 0, 30)});
  EXPECT_EQ(table.GetFieldDesc(2)->Name.View(), "Name");
  // Positive numbers are the table's own fields, counted from 1. Zero and numbers past the end
  // give a null pointer, so a caller must test the result before using it.
  EXPECT_EQ(table.GetFieldDesc(3), nullptr);
  EXPECT_EQ(table.GetFieldDesc(0), nullptr);
  // Negative numbers name the built-in fields in the record header: -1 is the record ID at offset
  // 5, and -2 the 16-byte record hash. Name lookups find them too, and ignore case.
  EXPECT_EQ(table.GetFieldDesc(-1)->Offset, 5);
  EXPECT_EQ(table.GetFieldDesc(-2)->DataSize, 16);
  EXPECT_EQ(table.GetFieldNumber("customerid"), 1);
  EXPECT_EQ(table.GetFieldNumber("RECORDHASH"), -2);
  EXPECT_EQ(table.GetFieldNumber("Missing"), 0);
  EXPECT_EQ(table.FindFieldDesc("recordid")->DataType, kFieldInteger);
  // Neither Field nor LaidOut sets Position, so the value 2 was filled in by the image.
  EXPECT_EQ(table.FindFieldDescByNumber(2)->Position, 2);
  EXPECT_EQ(table.FindFieldDescByNumber(9), nullptr);

  TFieldDescriptor renamed = *table.GetFieldDesc(2);
  renamed.Name.Assign("FullName");
  renamed.Required = 1;
  renamed.DataSize = 999;  // not taken over
  std::vector<uint8_t> area(table.DescriptorAreaSize());
  // Encoding clears the descriptors-changed mark, so the mark seen after the update can come from
  // UpdateFieldDesc alone.
  table.EncodeFieldDescriptors(area);
  table.UpdateFieldDesc(2, renamed);
  EXPECT_TRUE(table.DescriptorsChanged());
  EXPECT_EQ(table.GetFieldDesc(2)->Name.View(), "FullName");
  EXPECT_EQ(table.GetFieldDesc(2)->Required, 1);
  // Still 30 + 1 from the string's declared size. Taking over the caller's 999 would make the
  // definition disagree with the record layout.
  EXPECT_EQ(table.GetFieldDesc(2)->DataSize, 31);
}

TEST(DataFileFormatTest, DescriptorsDecodeOnlyFromTheBytesPresent) {
  TDataFileImage table = NewTable({Field("A", kFieldInteger), Field("B", kFieldInteger)});
  // One byte short of two descriptors, 1,535 of 1,536, so the second cannot be read whole.
  std::vector<uint8_t> area(768 * 2 - 1);
  EXPECT_EQ(CodeOf([&] { table.DecodeFieldDescriptors(area, "T"); }), MOVARI_HEADERCORRUPT);
}

// --- Consistency check ---------------------------------------------------------------------

class ConsistencyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = NewTable({Field("ID", kFieldInteger), Field("Name", kFieldString, 0, 20),
                       Field("Amount", kFieldBcd, 0, 0), Field("Notes", kFieldBlob, kSubTypeMemo)});
    table_.EditFieldDesc(3)->Scale = 2;
    // Next number 4 means three records, which is what FileSize counts, and the free head 2 lies
    // among them.
    table_.Header().NextRecordNumber = 4;
    table_.Header().FreeRecordHead = 2;
  }
  // Reads the header at the time of the call, so a test that changes the record size gets a file
  // size that follows the change.
  int64_t FileSize() const { return table_.DataOffset() + 3 * table_.Header().RecordSize; }
  // CheckHeader can rewrite the physical sizes in table_, so a call may leave the table different
  // from before.
  uint16_t Check(int64_t size, bool locale_available = true) {
    return CodeOf([&] { table_.CheckHeader(size, locale_available, "T"); });
  }
  TDataFileImage table_;
};

TEST_F(ConsistencyCheckTest, AcceptsAWellFormedTable) {
  EXPECT_EQ(Check(FileSize()), 0);
}

TEST_F(ConsistencyCheckTest, RejectsDamagedDefinitions) {
  struct Case {
    const char* what;
    std::function<void(TDataFileImage&)> damage;
  } cases[] = {
      {"empty name", [](auto& t) { t.EditFieldDesc(2)->Name.Assign(""); }},
      {"name starting with a digit", [](auto& t) { t.EditFieldDesc(2)->Name.Assign("2nd"); }},
      {"name longer than 60", [](auto& t) { t.EditFieldDesc(2)->Name.Length = 61; }},
      {"names equal after trimming and case",
       [](auto& t) { t.EditFieldDesc(2)->Name.Assign("id  "); }},
      {"type 0", [](auto& t) { t.EditFieldDesc(1)->DataType = 0; }},
      {"string of 513", [](auto& t) { t.EditFieldDesc(2)->Size = 513; }},
      {"wide string of 257",
       [](auto& t) {
         t.EditFieldDesc(2)->SubType = kSubTypeWideChar;
         t.EditFieldDesc(2)->Size = 257;
       }},
      {"declared size on an integer", [](auto& t) { t.EditFieldDesc(1)->Size = 4; }},
      {"scale on a string", [](auto& t) { t.EditFieldDesc(2)->Scale = 1; }},
      {"bad default", [](auto& t) { t.EditFieldDesc(1)->DefaultValue.Assign("abc"); }},
      {"bad maximum", [](auto& t) { t.EditFieldDesc(1)->MaxValue.Assign("1e99"); }},
      {"text on a BLOB", [](auto& t) { t.EditFieldDesc(4)->MinValue.Assign("x"); }},
      {"record offset", [](auto& t) { t.EditFieldDesc(2)->Offset = 31; }},
      {"field number", [](auto& t) { t.EditFieldDesc(2)->FieldNumber = 7; }},
      {"record size", [](auto& t) { t.Header().RecordSize = 8 + t.Header().RecordSize; }},
      {"BLOB field count", [](auto& t) { t.Header().BlobFieldCount = 0; }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.damage(table_);
    EXPECT_EQ(Check(FileSize()), MOVARI_HEADERCORRUPT) << c.what;
  }
}

TEST_F(ConsistencyCheckTest, RecomputesPhysicalSizesFromTheDefinition) {
  table_.EditFieldDesc(2)->DataSize = 5;  // stale in the file; 21 from its type and size
  EXPECT_EQ(Check(FileSize()), 0);
  // The check replaces the stale 5 with 20 + 1. Record offsets are still compared with the
  // computed layout, so a wrong physical size is repaired while a wrong offset is refused.
  EXPECT_EQ(table_.GetFieldDesc(2)->DataSize, 21);
}

TEST_F(ConsistencyCheckTest, RecordsMustBeTheOnesTheFileHolds) {
  // Taken before the header is changed below, because FileSize would follow the change.
  const int64_t size = FileSize();
  const int64_t s = table_.Header().RecordSize;
  EXPECT_EQ(Check(size + 1), MOVARI_HEADERCORRUPT);  // a partial record
  EXPECT_EQ(Check(size + s), MOVARI_HEADERCORRUPT);  // one record more than the header says
  EXPECT_EQ(Check(size - s), MOVARI_HEADERCORRUPT);  // one fewer
  EXPECT_EQ(Check(table_.DataOffset() - 1), MOVARI_HEADERCORRUPT);
  table_.Header().NextRecordNumber = 1;
  // The chain head has to go back to 0 as well; with no records in the table, 2 would point past
  // the end.
  table_.Header().FreeRecordHead = 0;
  EXPECT_EQ(Check(table_.DataOffset()), 0);  // an empty table
}

TEST_F(ConsistencyCheckTest, UnavailableLocaleIsItsOwnError) {
  table_.Header().Locale = 0x0407;
  // The caller says whether the locale is available, and a missing one gets its own code, so it
  // can be told from damage. Locale 0 passes even when the answer is no.
  EXPECT_EQ(Check(FileSize(), false), MOVARI_CANNOTLOADLDDRV);
  EXPECT_EQ(Check(FileSize(), true), 0);
  table_.Header().Locale = 0;
  EXPECT_EQ(Check(FileSize(), false), 0);
}

// --- Records and locks ---------------------------------------------------------------------

TEST(DataFileFormatTest, RecordHeaderLayoutAndHash) {
  std::vector<uint8_t> record(40, 0);
  SetRecordStatus(record.data(), kRecordCachePending);
  SetRecordNumber(record.data(), 0x01020304);
  SetRecordID(record.data(), 0xA1B2C3D4u);
  record[25] = 1;
  record[30] = 0x55;
  // The hash covers the record from byte 25 on, here 40 - 25 = 15 bytes. Status, number, ID and
  // the hash itself stay outside it, so storing the result at bytes 9 to 24 does not make it
  // wrong. The data bytes must be set before this call.
  const TMD5Digest hash = ComputeRecordHash(record);
  SetRecordHash(record.data(), hash.data());

  EXPECT_EQ(record[0], 3);
  // Number and ID are stored low byte first, the number in bytes 1 to 4 and the ID in bytes 5 to
  // 8.
  EXPECT_EQ(record[1], 0x04);
  EXPECT_EQ(record[4], 0x01);
  EXPECT_EQ(record[5], 0xD4);
  EXPECT_EQ(record[8], 0xA1);
  EXPECT_EQ(0, std::memcmp(&record[9], hash.data(), 16));
  EXPECT_EQ(hash, MD5DigestOfBuffer(record.data() + 25, 15));
  EXPECT_FALSE(IsDeletedRecord(record.data()));  // status 3 is live
  EXPECT_EQ(GetNextFreeRecord(record.data()), 0);
}

TEST(DataFileFormatTest, LockBytesSitBelowTheLockTop) {
  const int64_t top = 0xFFFFFFFF;
  const int32_t r = 200000000;
  // Record n locks the single byte at top - n, so higher record numbers lie lower in the file.
  EXPECT_EQ(RecordLockRange(top, 1).offset, top - 1);
  EXPECT_EQ(RecordLockRange(top, 1).length, 1);
  EXPECT_EQ(TableLockRange(top, r).offset, top - r);
  // The table lock runs from top - r to top - 1, which is exactly the lock bytes of records 1 to
  // r. It therefore collides with a lock on any one record.
  EXPECT_EQ(TableLockRange(top, r).length, r);
  // The semaphore range begins 1,024 bytes below the start of the table range, so its first byte
  // is clear of the record locks.
  EXPECT_EQ(SemaphoreLockRange(top, r, 1024).offset, top - r - 1024);
}

// --- Records through the buffer cache --------------------------------------------------------

class TTestTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }
  bool written = false;
};

// A data file reduced to what the cache asks of it.
class TTestDataFile : public test::TFakeUnitFile {
 public:
  // Image and cipher are kept by reference and pointer, so both must outlive the file. The test
  // below declares them first, which destroys them after it.
  TTestDataFile(TTestTable* table, TFileRegistry* registry, TDataFileImage& image,
                TTableCipher* cipher)
      : TFakeUnitFile(table, registry, "Memory\\Orders.dat"), image_(image), cipher_(cipher) {}
  std::unique_ptr<TBuffer> CreateBuffer() override {
    return std::make_unique<TRecord>(*this, cipher_);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_FILECORRUPT, "Orders"); }
  // Unit and buffer have the same size, so each buffer holds one record. The size comes from the
  // image, whose fields must be defined before the cache asks.
  uint32_t GetUnitSize() override { return image_.Header().RecordSize; }
  uint32_t GetBufferSize() override { return image_.Header().RecordSize; }
  int64_t GetDataOffset() override { return image_.DataOffset(); }
  // The next record number is one past the last record, so a new table with 1 reports no units.
  int64_t GetUnitCount() override { return image_.Header().NextRecordNumber - 1; }
  uint32_t GetChangeCounter() override { return image_.Header().ChangeCounter; }
  int32_t GetMaxBufferCount() override { return 4; }
  int32_t GetReadAheadCount() override { return 2; }
  int32_t GetListGrowth() override { return 64; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }
  void IncrementUnitCount() override {
    // Moving the header's next number keeps GetUnitCount right, because no separate count is held
    // here.
    image_.Header().SetNextRecordNumber(image_.Header().NextRecordNumber + 1);
  }

 private:
  TDataFileImage& image_;
  TTableCipher* cipher_;
};

TEST(DataFileCacheTest, EncipheredRecordsRoundTripAndTheHeaderStaysPlain) {
  TFileRegistry registry;
  TTestTable owner;
  TDataFileImage image = NewTable({Field("ID", kFieldInteger), Field("Name", kFieldString, 0, 9)});
  image.Header().SetEncrypted(true);
  TDigestCipher cipher(MD5DigestOfString("secret"));
  TTestDataFile file(&owner, &registry, image, &cipher);
  file.CreateFile();
  file.ResetCache();

  // Header and descriptors go to disk through plain transfers.
  image.PrepareHeaderWrite(true, 1.0);
  WriteFileImage(file, 0, image.Header().Bytes());
  std::vector<uint8_t> area(image.DescriptorAreaSize());
  image.EncodeFieldDescriptors(area);
  // Two descriptors of 768 bytes from 512 on end at 2048, exactly where the first record begins.
  WriteFileImage(file, 512, area);

  const uint8_t name[] = "Orders!";
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, buffer));  // a new record at the end
  auto* record = static_cast<TRecord*>(buffer);
  record->SetRecordNumber(1);
  EXPECT_FALSE(record->Dirty());  // the number in memory is no change
  record->SetRecordID(42);
  EXPECT_TRUE(record->Dirty());
  // ID fills bytes 25 to 29 and Name's leading byte is 30, so its text starts at 31. The bytes are
  // copied straight into the buffer and rely on the dirty mark SetRecordID has just left; without
  // it, WriteDirtyBuffers would have no reason to write them.
  std::memcpy(record->Data() + 31, name, sizeof name);
  file.ReleaseBuffer(buffer);
  ASSERT_TRUE(file.WriteDirtyBuffers(false));

  std::vector<uint8_t> disk(image.Header().RecordSize);
  // Reads the raw bytes past the cache, so they are seen as they lie on disk; a cached read would
  // give the deciphered record.
  ReadFileImage(file, image.RecordOffset(1), disk);
  EXPECT_NE(0, std::memcmp(disk.data() + 31, name, sizeof name));  // enciphered on disk
  std::vector<uint8_t> header(512);
  ReadFileImage(file, 0, header);
  TDataFileImage reread;
  reread.DecodeHeader(header, kEngineDigest, "Orders");  // readable without the key
  EXPECT_EQ(reread.Header().Encrypted, 1);

  // Drops the cached copy, so the next GetBuffer must read the record from disk and decipher it.
  // The dirty record has to be written before this, as it was above.
  file.FreeAllBuffers();
  ASSERT_TRUE(file.GetBuffer(nullptr, 0, 1, false, 0, buffer));
  // The old pointer went with the freed buffers, so the record has to be taken again from the new
  // one.
  record = static_cast<TRecord*>(buffer);
  EXPECT_EQ(record->GetRecordID(), 42u);
  EXPECT_EQ(0, std::memcmp(record->Data() + 31, name, sizeof name));
  file.ReleaseBuffer(buffer);
}

}  // namespace
}  // namespace kt7
