// The table data stream: fields go by name (a stream of A, B loads into a
// table of B, A, C, and C takes its default), mode 1 keeps record IDs while
// mode 0 gives new ones, a converted field, and a table of damaged blocks,
// each failing with its own text while the records before the damage stay.
// BLOB values round-trip byte for byte; a mode-2 stream deletes, changes and
// appends, and a record it fails to store goes to the cached-update error
// callback, whose answer decides.
// Also: a process killed in the middle of its appends leaves a table that
// verifies, or repairs to one holding every record whose append returned.
#include "engine/storage/table_stream.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::Field;
using test::WithDefault;

// Appends the value's bytes as they lie in memory, so the blocks built here carry the byte order
// of the host. The tests rely on low byte first: 1,025 is the bytes 0x01, 0x04.
template <class T>
void Put(Bytes& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

class TableStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kt7streamXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string path = folder_.string() + "/";
    // The engine is handed the path with backslashes and a trailing one, while folder_ keeps the
    // slash form that TearDown needs to delete the folder.
    std::replace(path.begin(), path.end(), '/', '\\');
    directory_ = std::make_unique<TDataDirectory>(&session_, path, "db", &registry_);
  }
  void TearDown() override {
    // Cursors go first because they were created on the directory, which is destroyed next; the
    // files are removed only once both are gone.
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    directory_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  TDataCursor* Create(std::string_view name, std::vector<TFieldDescriptor> fields) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    // Recorded before any call that can throw, so that TearDown frees the cursor even when
    // creating the table fails.
    cursors_.push_back(cursor);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Fields = fields;
    cursor->CreateTable(params);
    cursor->Open();
    return cursor;
  }

  // A integer, B string(10).
  TDataCursor* CreateSource(std::string_view name = "Src") {
    return Create(name, {Field("A", kFieldInteger), Field("B", kFieldString, 10)});
  }

  // Looks both fields up by name, so it works whatever their order in the table. The engine
  // assigns the record ID, which the tests predict from the last ID used.
  static void AppendAB(TDataCursor* cursor, int32_t a, std::string_view b) {
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    // PutField takes a bare pointer to the text, and a string_view need not end in a NUL, so a
    // terminated copy is made.
    const std::string text(b);
    cursor->PutField(cursor->FieldDescByName("A").FieldNumber, record.data(), false, false, &a);
    cursor->PutField(cursor->FieldDescByName("B").FieldNumber, record.data(), false, false,
                     text.c_str());
    cursor->AppendRecord(record.data());
  }

  // Every record in primary order: RecordID and the named fields as text
  // ("-" for NULL).
  static std::vector<std::string> Rows(TDataCursor* cursor, std::vector<std::string> names) {
    // A record with ID 1, A = 1, B = "one" and C = 7 gives "1 1 one 7" for the names A, B, C. Any
    // result other than kReadOK ends the walk, so a read that fails early shows up as missing
    // rows.
    std::vector<std::string> rows;
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      std::string row = std::to_string(TDataCursor::GetRecordID(record.data()));
      for (const std::string& name : names) {
        const TFieldDescriptor& d = cursor->FieldDescByName(name);
        bool is_null = false;
        // Has to hold the longest value read here, a string(10) with its terminator. It is cleared
        // for each field so that nothing of the previous one remains.
        char value[64] = {};
        cursor->GetField(d.FieldNumber, record.data(), is_null, value);
        row += " ";
        if (is_null) {
          row += "-";
        } else if (d.DataType == kFieldString) {
          row += value;
        } else {
          // Whatever is not a string is taken to be a 4-byte integer; name no field of another
          // type in a call to Rows.
          int32_t number = 0;
          std::memcpy(&number, value, 4);
          row += std::to_string(number);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Declaration order matters: the session points to the engine, and the directory to the session
  // and the registry, so members are built in this order and destroyed in reverse.
  TDataEngine engine_;
  TDataSession session_{&engine_};
  TFileRegistry registry_;
  fs::path folder_;
  std::unique_ptr<TDataDirectory> directory_;
  std::vector<TDataCursor*> cursors_;
};

TEST_F(TableStreamTest, FieldsLoadByNameAndMissingOnesTakeTheirDefault) {
  TDataCursor* source = CreateSource();
  AppendAB(source, 1, "one");
  AppendAB(source, 2, "two \"q\"");
  const Bytes stream = source->SaveToStream(kStreamPlain, false);

  // The same names in another order plus one the stream lacks: loading by position would put A's
  // integer into B, and C can only get its 7 from the default.
  TDataCursor* target = Create("Dst", {Field("B", kFieldString, 10), Field("A", kFieldInteger),
                                       WithDefault(Field("C", kFieldInteger), "7")});
  target->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, kStreamPlain);
  EXPECT_EQ(Rows(target, {"A", "B", "C"}),
            (std::vector<std::string>{"1 1 one 7", "2 2 two \"q\" 7"}));
  EXPECT_EQ(target->GetRecordCount(), 2);
}

TEST_F(TableStreamTest, ModeOneKeepsRecordIDsAndModeZeroRenewsThem) {
  TDataCursor* source = CreateSource();
  // Moves the source's IDs away from 1 and 2, the ones a fresh table hands out. Otherwise kept and
  // renewed IDs would look the same.
  source->SetLastRecordID(100);
  AppendAB(source, 1, "one");
  AppendAB(source, 2, "two");
  ASSERT_EQ(Rows(source, {"A"}), (std::vector<std::string>{"101 1", "102 2"}));

  const Bytes keeping = source->SaveToStream(kStreamKeepIDs, false);
  TDataCursor* copy = CreateSource("Copy");
  copy->LoadFromStream(keeping.data(), static_cast<int64_t>(keeping.size()), false, kStreamKeepIDs);
  EXPECT_EQ(Rows(copy, {"A", "B"}), (std::vector<std::string>{"101 1 one", "102 2 two"}));
  // The load keeps IDs for its own duration only; were the setting left on, later appends to this
  // cursor would be affected too.
  EXPECT_FALSE(copy->KeepRecordIDs);

  const Bytes plain = source->SaveToStream(kStreamPlain, false);
  TDataCursor* renewed = CreateSource("Renewed");
  renewed->LoadFromStream(plain.data(), static_cast<int64_t>(plain.size()), false, kStreamPlain);
  EXPECT_EQ(Rows(renewed, {"A", "B"}), (std::vector<std::string>{"1 1 one", "2 2 two"}));
  // Mode 1 records are 25 bytes longer each: number, ID, hash and status.
  EXPECT_EQ(keeping.size(), plain.size() + 2 * kStreamRecordInfoSize);
}

TEST_F(TableStreamTest, ProgressEndsAtOneHundred) {
  TDataCursor* source = CreateSource();
  for (int i = 0; i < 20; ++i) AppendAB(source, i, "x");
  std::vector<int> saved;
  source->SetProgressCallback([&](int percent) { saved.push_back(percent); });
  const Bytes stream = source->SaveToStream(kStreamPlain, true);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), 100);
  // Percentages may repeat but must not go back, since is_sorted accepts equal neighbours.
  EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end()));

  TDataCursor* target = CreateSource("Dst");
  std::vector<int> loaded;
  target->SetProgressCallback([&](int percent) { loaded.push_back(percent); });
  // A length of zero loads nothing, whatever the pointer refers to, yet the callback still gets
  // exactly one call, with 100.
  target->LoadFromStream(stream.data(), 0, true, kStreamPlain);
  EXPECT_EQ(loaded, std::vector<int>{100});
  EXPECT_EQ(target->GetRecordCount(), 0);
}

// A block built by hand: header, field definitions, then the given tail.
Bytes Block(const TDataEngine& engine, std::vector<std::pair<uint8_t, std::string>> fields,
            const Bytes& tail, uint16_t size = 4, int64_t version = kStreamVersion) {
  // The signature takes bytes 0 to 15, the version 16 to 23 and the field count 24 and 25. Each
  // field then takes 5 bytes plus its name, so a block with the one field "A" has a 32-byte
  // header. The damage cases below cut and patch at these offsets.
  Bytes out(engine.EngineSignatureDigest().begin(), engine.EngineSignatureDigest().end());
  Put<int64_t>(out, version);
  Put<uint16_t>(out, static_cast<uint16_t>(fields.size()));
  for (const auto& [type, name] : fields) {
    out.push_back(type);
    // The size argument applies to every field that is not a BLOB; a BLOB is declared with 8
    // whatever the caller passes.
    Put<uint16_t>(out, type == kFieldBlob ? 8 : size);
    out.push_back(0);
    // The name is stored with a one-byte length in front and no terminator, which limits it to 255
    // characters.
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// One case of the damage table. The block is a function and not ready bytes because it needs the
// signature of an engine, and the fixture's engine does not exist yet when this table is
// initialized.
struct DamagedStream {
  const char* name;
  std::function<Bytes(const TDataEngine&)> block;
  std::string text;  // empty: the load succeeds
  int32_t records_kept;
};

class TableStreamDamageTest : public TableStreamTest,
                              public ::testing::WithParamInterface<DamagedStream> {};

// The expected text is checked twice: alone in ErrorMessage, and inside the full sentence of
// what(), which also names the table. A case with an empty text fails if anything is thrown, and
// one with a text fails if nothing is.
TEST_P(TableStreamDamageTest, FailsWithItsTextAndKeepsTheRecordsBefore) {
  const DamagedStream& c = GetParam();
  TDataCursor* target = Create("Dst", {Field("A", kFieldInteger), Field("M", kFieldBlob)});
  const Bytes block = c.block(engine_);
  try {
    target->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false, kStreamPlain);
    EXPECT_TRUE(c.text.empty()) << "no error for " << c.text;
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11312u);
    EXPECT_EQ(e.ErrorMessage, c.text);
    EXPECT_NE(
        std::string(e.what()).find(
            "An error occurred during the loading of a stream into the table 'Dst' - " + c.text),
        std::string::npos)
        << e.what();
  }
  // Checked on both paths: a failed load does not roll back, so whole records read before the
  // damage stay in the table and the broken one is not counted.
  EXPECT_EQ(target->GetRecordCount(), c.records_kept);
}

// One whole record of A = 5 (M null) before the damage.
const Bytes kWholeRecord = {1, 5, 0, 0, 0, 0};

const std::vector<DamagedStream> kDamagedStreams = {
    {"ShortSignature", [](const TDataEngine&) { return Bytes(10, 0); },
     "Invalid signature in stream data", 0},
    {"ForeignSignature",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {{kFieldInteger, "A"}}, {});
       // One flipped bit in a signature of the right length, so it is the comparison that fails
       // and not the length check.
       b[0] ^= 1;
       return b;
     },
     "Invalid signature in stream data", 0},
    {"ShortVersion",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       // Leaves 4 of the 8 version bytes after the 16-byte signature.
       b.resize(20);
       return b;
     },
     "Invalid engine version number in stream data", 0},
    {"MissingFieldCount",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       // Leaves the signature, the version and one of the two count bytes.
       b.resize(25);
       return b;
     },
     "Invalid field count in stream data", 0},
    {"FieldCountAboveLimit",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       // The block holds no definitions either, but the expected text is the one for the count, so
       // the count has to be rejected before any definition is read.
       b[24] = 0x01;  // 1,025
       b[25] = 0x04;
       return b;
     },
     "Invalid field count in stream data", 0},
    {"FieldDefinitionCut",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {{kFieldInteger, "A"}}, {});
       b.resize(b.size() - 1);  // the name's last character
       return b;
     },
     "Invalid field definitions in stream data", 0},
    {"NullByteMissing",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       // The second record has a complete A = 6 (NULL byte 1, then four value bytes) and ends
       // where M's NULL byte should stand. In a NULL byte, 1 means that a value follows and 0 that
       // none does.
       tail.insert(tail.end(), {1, 6, 0, 0, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid NULL byte in stream data", 1},
    {"ValueCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       // A = 6 needs four bytes and only two are left.
       tail.insert(tail.end(), {1, 6, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid data value in stream data", 1},
    {"BlobSizeCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       // M is marked as present, but only two of the four bytes of its length follow.
       tail.insert(tail.end(), {1, 6, 0, 0, 0, 1, 9, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid BLOB field size in stream data", 1},
    {"BlobDataCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       // The length says 10 and two bytes follow, so a reader that trusted the length would run
       // past the end of the block.
       tail.insert(tail.end(), {1, 6, 0, 0, 0, 1, 10, 0, 0, 0, 'a', 'b'});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid BLOB data value in stream data", 1},
    {"BlobIntoAnotherType",
     [](const TDataEngine& e) {
       // The bytes are well formed, a BLOB of length 1 holding 'z'; the load fails because the
       // table's own A is an integer.
       return Block(e, {{kFieldBlob, "A"}}, {1, 1, 0, 0, 0, 'z'});
     },
     "Invalid data value in stream data", 0},
    {"UnconvertibleValue",
     [](const TDataEngine& e) {
       // A string field "A" whose text is no number.
       return Block(e, {{kFieldString, "A"}}, {1, 'a', 'b', 'c', 0}, 4);
     },
     "Invalid data value in stream data", 0},
    {"ConvertedValue",
     [](const TDataEngine& e) {
       // "42" padded with NULs to the declared 4 bytes. It loads because text that reads as a
       // number converts to the integer field, and M, absent from the stream, does not stop the
       // record.
       return Block(e, {{kFieldString, "A"}}, {1, '4', '2', 0, 0}, 4);
     },
     "", 1},
    {"NoFieldsAndNoBytes", [](const TDataEngine& e) { return Block(e, {}, {}); }, "", 0},
    {"NoFieldsButBytes",
     [](const TDataEngine& e) {
       // Without fields a record has no length, so the three bytes cannot be divided into records;
       // the fault is reported as one of the field count.
       return Block(e, {}, {1, 2, 3});
     },
     "Invalid field count in stream data", 0},
};

INSTANTIATE_TEST_SUITE_P(Blocks, TableStreamDamageTest, ::testing::ValuesIn(kDamagedStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableStreamTest, AFieldNameTheTableLacksRaises9985) {
  TDataCursor* source = CreateSource();
  AppendAB(source, 1, "one");
  const Bytes stream = source->SaveToStream(kStreamPlain, false);
  // The stream also carries B. An unknown name is an error of its own and not silently skipped,
  // and it does not come as the 11312 of damaged data.
  TDataCursor* target = Create("Dst", {Field("A", kFieldInteger)});
  try {
    target->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, kStreamPlain);
    ADD_FAILURE() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9985u);
  }
}

// ---- BLOB values ---------------------------------------------------------------------------

class TableStreamBlobTest : public TableStreamTest {
 protected:
  // 1 A integer, 2 M memo, 3 G binary; blocks of 64 bytes, so that longer
  // values take chains.
  // In another directory the cursor is the caller's to free.
  TDataCursor* CreateBlobTable(std::string_view name, TDataDirectory* directory = nullptr) {
    // With the default directory the cursor joins cursors_ and TearDown frees it. With another
    // directory it must stay off that list, or it could be freed twice.
    TDataCursor* cursor = TDataCursor::Create(directory != nullptr ? directory : directory_.get());
    if (directory == nullptr) cursors_.push_back(cursor);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    TCreateTableParams params;
    std::vector<TFieldDescriptor> fields = {Field("A", kFieldInteger), Field("M", kFieldBlob),
                                            Field("G", kFieldBlob)};
    // Only M becomes a memo; G keeps the subtype that Field gives it, so both kinds of BLOB pass
    // through the stream.
    fields[1].SubType = kSubTypeMemo;
    params.Fields = fields;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    cursor->Open();
    return cursor;
  }

  // Addresses the fields by number, 1 for A, 2 for M and 3 for G, so it fits only tables made by
  // CreateBlobTable.
  static void Append(TDataCursor* cursor, int32_t a, const std::string& memo,
                     const std::string& binary) {
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &a);
    for (const auto& [field, bytes] : {std::pair{2, &memo}, std::pair{3, &binary}}) {
      // An empty string leaves the field as InitNewRecord set it, which is NULL. Append therefore
      // cannot store an empty BLOB that is not NULL.
      if (bytes->empty()) continue;
      cursor->OpenBlob(field, record.data(), false, false, true, kBlobOpenReadWrite);
      cursor->WriteBlob(field, record.data(), false, static_cast<int32_t>(bytes->size()),
                        bytes->data(), 0);
    }
    cursor->AppendRecord(record.data());
  }

  // Per record in primary order: RecordID, A, the memo and the binary bytes
  // ("-" for NULL).
  static std::vector<std::string> BlobRows(TDataCursor* cursor) {
    std::vector<std::string> rows;
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = false;
      int32_t a = 0;
      cursor->GetField(1, record.data(), is_null, &a);
      std::string row = std::to_string(TDataCursor::GetRecordID(record.data())) + " " +
                        (is_null ? "-" : std::to_string(a));
      for (int field : {2, 3}) {
        row += " ";
        // A field's first byte in the record buffer is its NULL byte, and 0 means NULL. Testing it
        // here avoids opening a BLOB that has no value.
        if (record[cursor->GetFieldDesc(field).Offset] == 0) {
          row += "-";
          continue;
        }
        // Opening returns the length in bytes, which sizes the buffer for the read.
        const int32_t size =
            cursor->OpenBlob(field, record.data(), false, false, false, kBlobOpenRead);
        std::string bytes(static_cast<size_t>(size), '\0');
        EXPECT_EQ(cursor->ReadBlob(field, record.data(), false, size, bytes.data(), 0), size);
        // Pairs with OpenBlob above. A BLOB left open would be counted by GetOpenBlobCount, which
        // several tests require to be 0 afterwards.
        cursor->FreeBlob(field, record.data(), false);
        row += bytes;
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Closes the cursor and verifies its table: the findings between the
  // started and completed lines.
  static std::vector<std::string> VerifyClosed(TDataCursor* cursor) {
    // The cursor stays closed afterwards, so callers read rows and counts first and verify last.
    cursor->Close();
    std::vector<std::string> findings;
    cursor->SetLogCallback([&](std::string_view line) { findings.emplace_back(line); });
    cursor->VerifyTable();
    // The callback refers to the local vector, so it must be removed before this function returns.
    cursor->SetLogCallback(nullptr);
    // A temporary vector is built from the inner range before it is assigned, so reading from
    // findings here is sound. With fewer than two lines there is nothing to strip and the output
    // is returned whole.
    if (findings.size() >= 2) findings = {findings.begin() + 1, findings.end() - 1};
    return findings;
  }
  // No chain lost or shared.
  static bool VerifiesClosed(TDataCursor* cursor) {
    const std::vector<std::string> findings = VerifyClosed(cursor);
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
    return findings.empty();
  }
};

TEST_F(TableStreamBlobTest, ValuesRoundTripByteForByteInModesZeroAndOne) {
  TDataCursor* source = CreateBlobTable("Src");
  std::string binary(5000, '\0');
  // 7 and 256 share no factor, so each run of 256 bytes contains all byte values, zero included.
  // 5,000 bytes fill many 64-byte blocks.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  Append(source, 1, "first memo\r\nsecond line", binary);
  Append(source, 2, "", "");
  // The explicit length is needed because the data starts with a NUL. The next record holds a
  // single NUL byte, which must come back as a value and not as NULL.
  Append(source, 3, std::string(300, 'm'), std::string("\0\1\2", 3));
  Append(source, 4, "", std::string(1, '\0'));
  const std::vector<std::string> expected = BlobRows(source);
  ASSERT_EQ(expected.size(), 4u);

  for (const int mode : {kStreamPlain, kStreamKeepIDs}) {
    SCOPED_TRACE(mode);
    const Bytes stream = source->SaveToStream(mode, false);
    TDataCursor* target = CreateBlobTable("Dst" + std::to_string(mode));
    // New record IDs in mode 0 differ from the source's only when it has gaps.
    target->SetLastRecordID(mode == kStreamPlain ? 10 : 0);
    target->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, mode);
    std::vector<std::string> rows = BlobRows(target);
    EXPECT_EQ(target->GetOpenBlobCount(), 0);
    if (mode == kStreamPlain) {
      // The target's IDs start at 11, so "11 1 ..." becomes "1 1 ...": stoi reads 11, 10 is
      // subtracted and substr(2) drops the old ID. This holds only while the IDs have two digits,
      // here 11 to 14.
      for (std::string& row : rows) row = std::to_string(std::stoi(row) - 10) + row.substr(2);
    }
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(VerifiesClosed(target));
  }
}

// ---- Mode 2: the pending changes of a cache table --------------------------------------------

TEST_F(TableStreamBlobTest, CacheTableChangesApplyToTheBaseTable) {
  TDataCursor* base = CreateBlobTable("Base");
  TDataCursor* twin = CreateBlobTable("Twin");
  for (TDataCursor* table : {base, twin}) {
    Append(table, 1, "one", "");
    Append(table, 2, "two", std::string(200, 'b'));
    Append(table, 3, "three", std::string(100, 'c'));
  }
  // Keeping the IDs makes the copy agree with the base. It is loaded while the cache is still an
  // ordinary table and CacheMode is set only on reopening, so the copied rows do not count as
  // changes.
  const Bytes copy = base->SaveToStream(kStreamKeepIDs, false);
  TDataCursor* cache = CreateBlobTable("Cache");
  cache->LoadFromStream(copy.data(), static_cast<int64_t>(copy.size()), false, kStreamKeepIDs);
  cache->Close();
  cache->Exclusive = false;
  cache->CacheMode = true;
  cache->Open();

  // Change record 2 (a new memo, no binary), delete record 3: in the cache,
  // and directly in the twin.
  const std::string memo(150, 'n');
  for (TDataCursor* table : {cache, twin}) {
    Bytes record(static_cast<size_t>(table->GetRecordSize()));
    table->SetToBegin();
    ASSERT_EQ(table->GetNextRecord(record.data()), kReadOK);
    ASSERT_EQ(table->GetNextRecord(record.data()), kReadOK);
    table->GetCurrentRecord(record.data(), true);
    int32_t a = 20;
    table->PutField(1, record.data(), false, false, &a);
    table->OpenBlob(2, record.data(), false, false, true, kBlobOpenReadWrite);
    // Cuts the old memo to nothing before the new one is written, so that no part of a longer old
    // value could survive behind it.
    table->TruncateBlob(2, record.data(), false, 0);
    table->WriteBlob(2, record.data(), false, static_cast<int32_t>(memo.size()), memo.data(), 0);
    table->OpenBlob(3, record.data(), false, false, true, kBlobOpenReadWrite);
    // Truncated to zero and not written again, the binary field ends up NULL, which the expected
    // rows show as "-".
    table->TruncateBlob(3, record.data(), false, 0);
    table->ModifyRecord(record.data());
    // The cursor still stands on record 2 after the change, so the next record is 3, the one to
    // delete.
    ASSERT_EQ(table->GetNextRecord(record.data()), kReadOK);
    table->DeleteRecord(record.data());
    ASSERT_EQ(BlobRows(table), (std::vector<std::string>{"1 1 one -", "2 20 " + memo + " -"}));
  }

  const Bytes changes = cache->SaveToStream(kStreamCacheTable, false);
  // Only the changed and the deleted record travel, each with its information.
  const Bytes untouched = base->SaveToStream(kStreamKeepIDs, false);
  // Record 1 was not touched, so a stream of changes has to be shorter than a stream of the whole
  // table.
  EXPECT_LT(changes.size(), untouched.size());

  base->LoadFromStream(changes.data(), static_cast<int64_t>(changes.size()), false,
                       kStreamCacheTable);
  EXPECT_EQ(BlobRows(base), (std::vector<std::string>{"1 1 one -", "2 20 " + memo + " -"}));
  // Applying changes has to find records by their numbers, but must leave the caller in primary
  // order.
  EXPECT_EQ(base->GetActiveIndex(), 0);
  EXPECT_EQ(base->GetRecordCount(), 2);
  // The chains were reused and freed as a direct edit does it.
  EXPECT_EQ(base->GetBlobBlockCount(), twin->GetBlobBlockCount());
  // The findings are compared with the twin's and not required to be empty: the load may leave
  // whatever the same edits made directly leave, and nothing else.
  EXPECT_EQ(VerifyClosed(base), VerifyClosed(twin));
}

// The cache table is refilled from a base table with gaps, so that its slots
// and the base's record numbers differ; its changes must still reach the
// records they were made on.
TEST_F(TableStreamBlobTest, ACacheTableNamesTheBaseRecordsItCopies) {
  TDataCursor* base = CreateBlobTable("Base");
  for (int32_t a = 1; a <= 5; ++a) Append(base, a, "memo " + std::to_string(a), "");
  Bytes record(static_cast<size_t>(base->GetRecordSize()));
  base->SetActiveIndex(kPhysicalOrder);
  // In physical order a bookmark is just the 4-byte record number. Deleting 2 and 4 leaves A = 1,
  // 3 and 5, so the third row copied into the cache is the base's record 5.
  for (const int32_t number : {2, 4}) {
    uint8_t bookmark[4];
    std::memcpy(bookmark, &number, 4);
    ASSERT_TRUE(base->SetToBookmark(bookmark, false, false));
    ASSERT_EQ(base->GetCurrentRecord(record.data(), false), kReadOK);
    base->DeleteRecord(record.data());
  }
  base->SetActiveIndex(0);

  // A private session and directory hold the copy; the base frees them.
  TDataSession* private_session = CreateSession(engine_);
  auto private_directory =
      std::make_unique<TDataDirectory>(private_session, directory_->Path(), "cache", &registry_);
  // Made while private_directory still owns the directory; the move into AttachCacheTable further
  // down empties that pointer.
  TDataCursor* cache = CreateBlobTable("Cache", private_directory.get());
  cache->Close();
  cache->CacheMode = true;
  cache->Open();
  base->AttachCacheTable(private_session, std::move(private_directory), cache);
  base->ReloadCacheTable();
  ASSERT_EQ(BlobRows(cache), BlobRows(base));
  // A refill is no change of the cache: nothing is pending.
  const Bytes nothing = cache->SaveToStream(kStreamCacheTable, false);
  // What a save with no pending changes should amount to: 26 bytes, then 6 for each of the three
  // one-letter fields, 44 in all. Only the sizes are compared.
  const Bytes header_only =
      Block(engine_, {{kFieldInteger, "A"}, {kFieldBlob, "M"}, {kFieldBlob, "G"}}, {});
  EXPECT_EQ(nothing.size(), header_only.size());

  // In the cache: record 5 changed, record 3 deleted, a record added.
  Bytes row(static_cast<size_t>(cache->GetRecordSize()));
  // Walks from the start to the record whose A is the wanted value and stops there. On success the
  // cursor stands on that record and row holds it, which the edits below depend on.
  const auto find = [&](int32_t wanted) {
    cache->SetToBegin();
    while (cache->GetNextRecord(row.data()) == kReadOK) {
      int32_t a = 0;
      bool is_null = false;
      cache->GetField(1, row.data(), is_null, &a);
      if (a == wanted) return true;
    }
    return false;
  };
  ASSERT_TRUE(find(5));
  cache->GetCurrentRecord(row.data(), true);
  int32_t changed = 50;
  cache->PutField(1, row.data(), false, false, &changed);
  cache->ModifyRecord(row.data());
  ASSERT_TRUE(find(3));
  cache->DeleteRecord(row.data());
  Append(cache, 6, "new", "");
  // The cache's own views skip its deletion, which stays off the free chain.
  const std::vector<std::string> expected = {"1 1 memo 1 -", "5 50 memo 5 -", "6 6 new -"};
  EXPECT_EQ(BlobRows(cache), expected);
  // Physical order shows that the append did not take the deleted row's slot. Had it done so,
  // record 6 would come before record 5.
  cache->SetActiveIndex(kPhysicalOrder);
  EXPECT_EQ(BlobRows(cache), expected);
  // The condition holds for all three rows, so the filter can change the result only by letting
  // the deleted row back in.
  TFilter* filter =
      cache->AddFilter(nullptr, "A > 0", false, false, true, false, nullptr, true, nullptr);
  cache->ActivateFilter(filter);
  EXPECT_EQ(BlobRows(cache), expected);
  cache->DropFilter(filter);
  // The filter and the order are put back before saving, so that the stream is taken from the
  // plain view of the cache.
  cache->SetActiveIndex(0);
  const Bytes changes = cache->SaveToStream(kStreamCacheTable, false);
  base->LoadFromStream(changes.data(), static_cast<int64_t>(changes.size()), false,
                       kStreamCacheTable);
  // A change sent to the cache's slot instead of the base's number would hit the wrong record
  // here, because the two differ since the deletions.
  EXPECT_EQ(BlobRows(base), expected);

  // The next refill starts from the base as it now stands.
  base->ReloadCacheTable();
  EXPECT_EQ(BlobRows(cache), expected);
  // The reload also clears what was pending; otherwise the same changes would be applied to the
  // base a second time by the next save and load.
  EXPECT_EQ(cache->SaveToStream(kStreamCacheTable, false).size(), header_only.size());
  EXPECT_TRUE(VerifiesClosed(base));
}

// Record information of a version-41700 block (no hash): number, ID, status.
Bytes Info(int32_t number, uint32_t id, uint8_t status) {
  // Nine bytes per record. The number is that of the base record the change belongs to, and 0
  // marks a record the base does not have.
  Bytes out;
  Put<int32_t>(out, number);
  Put<uint32_t>(out, id);
  out.push_back(status);
  return out;
}

// A record of the fields A (integer) and M (BLOB); an empty memo is NULL.
Bytes ValuesAM(int32_t a, std::string_view memo) {
  // ValuesAM(99, "x") gives 11 bytes: 1, then 99 in four bytes, then 1, the length 1 in four bytes
  // and 'x'. An empty memo ends after the single byte 0.
  Bytes out{1};
  Put<int32_t>(out, a);
  if (memo.empty()) {
    out.push_back(0);
  } else {
    out.push_back(1);
    Put<int32_t>(out, static_cast<int32_t>(memo.size()));
    out.insert(out.end(), memo.begin(), memo.end());
  }
  return out;
}

// Joins the parts in the order given, so each Info must stand directly before the values it
// describes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(TableStreamBlobTest, CacheStreamAppendsNewRecordsAndIgnoresTheirDeletion) {
  TDataCursor* base = CreateBlobTable("Base");
  Append(base, 1, "one", "");
  Append(base, 2, "two", "");
  // Number 1 is deleted from the base. The record with number 0 and ID 50 is appended under that
  // ID. The last one was both added and deleted in the cache, so the base has nothing to remove
  // and must not gain it either.
  const Bytes block =
      Block(engine_, {{kFieldInteger, "A"}, {kFieldBlob, "M"}},
            Concat({Info(1, 1, kRecordDeleted), ValuesAM(1, "one"),
                    Info(0, 50, kRecordCachePending), ValuesAM(4, std::string(100, 'w')),
                    Info(0, 51, kRecordDeleted), ValuesAM(5, "gone")}),
            4, 41700);
  base->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false, kStreamCacheTable);
  EXPECT_EQ(BlobRows(base),
            (std::vector<std::string>{"2 2 two -", "50 4 " + std::string(100, 'w') + " -"}));
  EXPECT_TRUE(VerifiesClosed(base));
}

// The answers are given to the callback in turn, and their count is also the number of calls
// expected.
struct CachedErrorCase {
  const char* name;
  std::vector<uint8_t> answers;  // empty: no callback
  bool raises;                   // the engine's error passes on
  bool aborts;                   // the load ends silently
  std::vector<std::string> rows;
};

class TableStreamCachedErrorTest : public TableStreamBlobTest,
                                   public ::testing::WithParamInterface<CachedErrorCase> {};

// Record 9 does not exist: its change fails, then a new record follows.
TEST_P(TableStreamCachedErrorTest, TheCallbackDecides) {
  const CachedErrorCase& c = GetParam();
  TDataCursor* base = CreateBlobTable("Base");
  Append(base, 1, "", "");
  struct Call {
    int32_t number;
    bool retry;
    uint8_t kind;
    uint16_t code;
  };
  std::vector<Call> calls;
  if (!c.answers.empty()) {
    base->SetCachedUpdateErrorCallback([&](int32_t number, uint8_t* record, bool retry,
                                           uint8_t kind, std::exception_ptr error,
                                           uint8_t* current) -> uint8_t {
      uint16_t code = 0;
      // The error arrives as an exception_ptr, so rethrowing it is the way to read its code. Any
      // other exception leaves 0, which fails the check for 8710 below.
      try {
        std::rethrow_exception(error);
      } catch (const EMOVARIEngineError& e) {
        code = e.ErrorCode;
      } catch (...) {
      }
      int32_t a = 0;
      bool is_null = true;
      base->GetField(1, record, is_null, &a);
      // The callback sees the values that came from the stream, although they were not stored.
      EXPECT_EQ(a, 99);
      // There is no record 9 to show as the current one, so that buffer must be all zeros.
      EXPECT_EQ(std::count(current, current + base->GetRecordSize(), 0), base->GetRecordSize());
      calls.push_back({number, retry, kind, code});
      // The call is already counted, so the first one takes answer 0. Further calls repeat the
      // last answer, which keeps the index in range and lets the count check below report the
      // excess. The last answer must not be a retry, or the load would not end.
      return c.answers[std::min(calls.size(), c.answers.size()) - 1];
    });
  }
  // The second record could be stored without trouble, so whether ID 60 appears in the table tells
  // if the load went on after the failure.
  const Bytes block = Block(engine_, {{kFieldInteger, "A"}, {kFieldBlob, "M"}},
                            Concat({Info(9, 9, kRecordCachePending), ValuesAM(99, "x"),
                                    Info(0, 60, kRecordCachePending), ValuesAM(7, "")}),
                            4, 41700);
  bool raised = false;
  bool aborted = false;
  try {
    base->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false,
                         kStreamCacheTable);
  } catch (const EAbort&) {
    aborted = true;
  } catch (const EMOVARIEngineError& e) {
    raised = true;
    EXPECT_EQ(e.ErrorCode, 8710u);
  }
  EXPECT_EQ(raised, c.raises);
  EXPECT_EQ(aborted, c.aborts);
  EXPECT_EQ(BlobRows(base), c.rows);
  // The failed record brought the memo "x" with it, which has to be released on each way out,
  // including the two that throw.
  EXPECT_EQ(base->GetOpenBlobCount(), 0);
  ASSERT_EQ(calls.size(), c.answers.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].number, 9);
    // Only the first call has retry false; for the answers retry, retry, skip the flags are false,
    // true, true.
    EXPECT_EQ(calls[i].retry, i > 0);
    EXPECT_EQ(calls[i].kind, kCachedUpdateModify);
    EXPECT_EQ(calls[i].code, 8710u);
  }
}

// The two possible outcomes: the load stopped at the failing record, or it passed over it and
// appended the new one.
const std::vector<std::string> kBaseOnly = {"1 1 - -"};
const std::vector<std::string> kBaseAndNew = {"1 1 - -", "60 7 - -"};

// The value 9 stands for an answer outside the named ones and has to behave like a skip. A missing
// callback has to behave like the answer to fail.
INSTANTIATE_TEST_SUITE_P(
    Answers, TableStreamCachedErrorTest,
    ::testing::Values(CachedErrorCase{"NoCallback", {}, true, false, kBaseOnly},
                      CachedErrorCase{"Fail", {kCachedUpdateFail}, true, false, kBaseOnly},
                      CachedErrorCase{"Abort", {kCachedUpdateAbort}, false, true, kBaseOnly},
                      CachedErrorCase{"Skip", {kCachedUpdateSkip}, false, false, kBaseAndNew},
                      CachedErrorCase{"OtherAnswerSkips", {9}, false, false, kBaseAndNew},
                      CachedErrorCase{"RetryThenSkip",
                                      {kCachedUpdateRetry, kCachedUpdateRetry, kCachedUpdateSkip},
                                      false,
                                      false,
                                      kBaseAndNew}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks come from files a user hands the program: damaged ones must fail
// with an engine error, never crash or leave a damaged table.
TEST_F(TableStreamBlobTest, MutatedBlocksFailCleanly) {
  TDataCursor* source = CreateBlobTable("Src");
  Append(source, 1, "first memo", std::string(150, 'b'));
  Append(source, 2, "", "");
  Append(source, 3, std::string(90, 'm'), std::string("\0\1\2", 3));
  TDataCursor* target = CreateBlobTable("Dst");
  // The fixed seed makes each run produce the same edits, so a failure can be repeated from the
  // mode and round it prints.
  std::mt19937 random(20261212);
  int failed = 0;
  for (const int mode : {kStreamPlain, kStreamKeepIDs, kStreamCacheTable}) {
    // The source is not a cache table and has no pending changes to save, so mode 2 is fed a block
    // with record information from mode 1.
    const Bytes valid =
        source->SaveToStream(mode == kStreamCacheTable ? kStreamKeepIDs : mode, false);
    for (int round = 0; round < 300; ++round) {
      Bytes block = valid;
      const int edits = 1 + static_cast<int>(random() % 4);
      // A cut at position 0 empties the block, and the modulo below would then divide by zero.
      for (int e = 0; e < edits && !block.empty(); ++e) {
        const size_t at = random() % block.size();
        switch (random() % 4) {
          case 0:
            block[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            block[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 2:
            block.resize(at);
            break;
          // An inserted byte shifts all that follows, so later lengths and NULL bytes are read
          // from the wrong places.
          default:
            block.insert(block.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<uint8_t>(random()));
            break;
        }
      }
      try {
        target->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false, mode);
      } catch (const EMOVARIEngineError&) {
        ++failed;
      }
      // The target is not emptied between rounds, so it gathers the effects of all 900 loads, and
      // the verification at the end judges them together.
      ASSERT_EQ(target->GetOpenBlobCount(), 0) << "mode " << mode << " round " << round;
    }
  }
  // Makes sure that the edits really produced rejected blocks; without it the test would also pass
  // if each one loaded.
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(VerifiesClosed(target));
}

TEST_F(TableStreamTest, AProcessKilledAmidItsAppendsLeavesARepairableTable) {
  CreateSource("Kills");
  // The exchange empties cursors_ while its old contents are freed, so TearDown does not free them
  // again.
  for (TDataCursor* cursor : std::exchange(cursors_, {})) TDataCursor::Free(cursor);
  const std::string path = directory_->Path();
  directory_.reset();  // nothing of this process is open when it forks
  int confirmed[2];
  ASSERT_EQ(pipe(confirmed), 0);
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t child = fork();
  // The child opens the table through its own engine, session and registry. It has no way back
  // into the test: it ends by the kill or by _exit, which skips the exit handlers and stream
  // flushing inherited from the parent.
  if (child == 0) {
    close(confirmed[0]);
    TDataEngine engine;
    TDataSession session(&engine);
    TFileRegistry registry;
    TDataDirectory directory(&session, path, "child", &registry);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Kills");
    cursor->Open();
    // A number is sent only after its append has returned, so each one the parent reads stands for
    // a record the table must hold.
    for (int32_t a = 1;; ++a) {
      AppendAB(cursor, a, "k" + std::to_string(a));
      if (write(confirmed[1], &a, sizeof a) != sizeof a) _exit(1);
    }
  }
  // While the parent kept this end open, its reads would not reach end of file after the child's
  // death, and the loop after the kill would hang.
  close(confirmed[1]);
  std::vector<int32_t> returned;
  int32_t a = 0;
  // Waits until 300 appends are confirmed, so that the kill strikes a table in steady use and not
  // one just opened.
  while (returned.size() < 300 && read(confirmed[0], &a, sizeof a) == sizeof a) {
    returned.push_back(a);
  }
  kill(child, SIGKILL);
  while (read(confirmed[0], &a, sizeof a) == sizeof a) returned.push_back(a);
  close(confirmed[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Proves that the child died by the signal and did not leave early through _exit(1).
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(returned.size(), 300u);

  directory_ = std::make_unique<TDataDirectory>(&session_, path, "db", &registry_);
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursors_.push_back(cursor);
  cursor->SetTableName("Kills");
  cursor->Exclusive = true;
  // Where the kill strikes differs from run to run, so the table may well be intact; it is
  // repaired only if it does not verify, and must verify afterwards.
  if (!cursor->VerifyTable()) {
    cursor->RepairTable(false);
    EXPECT_TRUE(cursor->VerifyTable());
  }
  cursor->Open();
  std::vector<int32_t> stored;
  Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = false;
    int32_t value = 0;
    cursor->GetField(1, record.data(), is_null, &value);
    stored.push_back(value);
  }
  std::sort(stored.begin(), stored.end());
  // Checks inclusion and not equality: the child may have stored one more record and been killed
  // before it could send the number.
  for (const int32_t value : returned) {
    EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), value)) << value;
  }
}

}  // namespace
}  // namespace kt7
