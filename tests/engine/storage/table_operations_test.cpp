// Table operations of a cursor: creating a table with the company settings,
// the limits a definition is checked against (before any file exists),
// replacing, deleting, renaming and emptying a table, and the data header of
// a closed table (identity and the password of an encrypted table).
#include "engine/storage/table_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

#include "engine/storage/served_directory.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the tables served by a qthost process; those
// that look into this process's files and file layer stay local.
#define TableOperationsTest RemoteTableOperationsTest
#endif

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::Index;

// A definition as a test builds and changes it.
struct Definition {
  // Index definitions name fields by their place counted from 1: ID is 1, Name 2, Notes 3. Notes
  // is the only BLOB field, so a definition without it creates no .blb file.
  std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                          Field("Name", kFieldString, 30),
                                          Field("Notes", kFieldBlob, 0, kSubTypeMemo)};
  // The first entry, with the empty name, is the primary index. ByName is the one secondary index
  // and is not unique.
  std::vector<TIndexDescriptor> indexes = {Index("", {1}, true), Index("ByName", {2})};
  TCreateTableParams params;

  // Fields and Indexes are written anew on each call, so later changes to the two vectors are
  // picked up. Other settings, such as IndexPageSize or ReplaceExisting, stay in params from one
  // call to the next.
  TCreateTableParams& Params() {
    params.Fields = fields;
    params.Indexes = indexes;
    return params;
  }
};

// Gives each test a fresh folder and a directory reached through served_, so the same test body
// runs in this process or against a served table. Tests should use Directory() and Session()
// rather than the base members, which belong to the local side.
class TableOperationsTest : public test::StorageFolderTest {
 protected:
  // The order matters: the folder must exist before the directory opens on it, and Serve is handed
  // the directory that OpenDirectory set up.
  void SetUp() override {
    MakeFolder("kt7tableops");
    engine_.TableReadLockRetryCount = 20;
    engine_.TableWriteLockRetryCount = 20;
    engine_.TableTransLockRetryCount = 20;
    OpenDirectory();
    served_.Serve(folder_, directory_);
  }

  TDataDirectory* Directory() const { return served_.Directory(); }
  TDataSession& Session() { return served_.Session(session_); }
  test::ServedDirectory served_;

  // The cursor comes back closed. Exclusive is the default because CreateTable refuses a shared
  // cursor; tests that open a table beside another cursor pass false.
  TDataCursor* NewCursor(std::string_view table, bool exclusive = true) {
    TDataCursor* cursor = TDataCursor::Create(Directory());
    cursor->SetTableName(table);
    cursor->Exclusive = exclusive;
    return cursor;
  }

  // Params() is called here, so changes made to the definition just before still count. A refusal
  // comes out as an engine error, which callers turn into a code with CodeOf.
  void Create(std::string_view table, Definition& definition) {
    NewCursor(table)->CreateTable(definition.Params());
  }

  bool Exists(std::string_view file) const { return fs::exists(folder_ / std::string(file)); }

  // Needs an open cursor whose first two fields are an integer and a string. The record buffer
  // starts zeroed and only those two fields are put into it.
  static void Append(TDataCursor* cursor, int32_t id, const char* name) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->PutField(2, record.data(), false, false, name);
    cursor->AppendRecord(record.data());
  }
};

// ---- Creating

TEST_F(TableOperationsTest, CreatesATableWithTheCompanySettings) {
  Definition definition;
  // This is a reference into the definition, so the settings below land in the same object that
  // CreateTable receives.
  TCreateTableParams& params = definition.Params();
  params.Locale = 0;
  params.UserMajorVersion = 1;
  params.UserMinorVersion = 0;
  params.IndexPageSize = 4096;
  params.BlobBlockSize = 512;
  params.Description = "Company";
  TDataCursor* cursor = NewCursor("Company");
  cursor->CreateTable(params);
  // CreateTable leaves the cursor closed, which is what lets the checks below read the header from
  // disk.
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_TRUE(Exists("Company.dat"));
  EXPECT_TRUE(Exists("Company.idx"));
  EXPECT_TRUE(Exists("Company.blb"));

  // Read from the closed table's data header.
  EXPECT_EQ(cursor->GetLocaleID(), 0u);
  EXPECT_EQ(cursor->GetUserMajorVersion(), 1);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 0);
  EXPECT_EQ(cursor->GetIndexPageSize(), 4096u);
  EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
  EXPECT_EQ(cursor->GetTableDescription(), "Company");

  // The table opens by its name with the data extension, as the shell does.
  cursor->SetTableName("Company.DAT");
  cursor->Exclusive = false;
  cursor->Open();
  EXPECT_EQ(cursor->GetFieldCount(), 3);
  // The primary index is not counted: two definitions went in and one secondary index is reported,
  // at number 1.
  EXPECT_EQ(cursor->GetIndexCount(), 1);
  // A 30-character string takes 31 bytes, then 1 byte for its presence and 4 more because ByName
  // is not unique: 36 in all.
  EXPECT_EQ(cursor->GetIndexDesc(1).KeySize, 31 + 1 + 4);
  // The definition set no stop words, so a new table has to come with a list of its own.
  EXPECT_FALSE(cursor->GetTextIndexStopWords().empty());
  Append(cursor, 1, "Acme");
  EXPECT_EQ(cursor->GetRecordCount(), 1);
}

// The sync calls in the order they came, with the files' sizes then: a file
// synced before its last write would show a smaller size than it ends with.
struct SyncLog {
  // The hooks are plain function pointers and can carry no state, so the log is one static list.
  // It outlives a test, hence the clearing before each measured step.
  static std::vector<std::pair<std::string, int64_t>>& Calls() {
    static std::vector<std::pair<std::string, int64_t>> calls;
    return calls;
  }
  // A missing file is logged with size -1 instead of throwing out of the engine's sync call.
  // Returning true reports the sync as successful, though nothing is flushed.
  static bool File(std::string_view name) {
    std::error_code error;
    const auto size = fs::file_size(NativePath(name), error);
    Calls().emplace_back(std::string(name), error ? -1 : static_cast<int64_t>(size));
    return true;
  }
  // The "folder " prefix is what later tells a folder entry from a file entry.
  static bool Folder(std::string_view folder) {
    Calls().emplace_back("folder " + std::string(folder), 0);
    return true;
  }
};

TEST_F(TableOperationsTest, CreatingAndOptimizingSyncTheFilesAndTheFolderWithoutForcedFlushes) {
  // Counts this process's file layer.
  if (test::kServedRemotely) GTEST_SKIP();
  // With forced flushing on, ordinary writes could sync too, and the log would no longer show only
  // what creating and optimizing do themselves.
  ASSERT_FALSE(session_.ForceBufferFlush());
  const TDiskSyncCalls saved = DiskSyncCalls();
  DiskSyncCalls() = TDiskSyncCalls{&SyncLog::File, &SyncLog::Folder};
  // The destructor puts the real sync calls back on every way out, including the early return of a
  // failed ASSERT.
  struct Restore {
    TDiskSyncCalls saved;
    ~Restore() { DiskSyncCalls() = saved; }
  } restore{saved};
  // Checks the logged names in order, then clears the log for the next step. Each logged size is
  // compared with the size now: a file synced at 4,096 bytes that later grew to 8,192 fails here.
  auto synced = [&](std::initializer_list<const char*> files) {
    std::vector<std::string> names;
    for (const auto& [name, size] : SyncLog::Calls()) {
      // Paths are cut to the file name, and the folder to a fixed word, because the test folder's
      // path is not part of the expectation.
      names.push_back(name.starts_with("folder ") ? "folder"
                                                  : fs::path(NativePath(name)).filename().string());
      if (!name.starts_with("folder ")) {
        EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(NativePath(name)))) << name;
      }
    }
    EXPECT_EQ(names, std::vector<std::string>(files.begin(), files.end()));
    SyncLog::Calls().clear();
  };

  Definition definition;
  SyncLog::Calls().clear();
  Create("Company", definition);
  // The folder comes last: its sync covers the new directory entries, once the contents of the
  // files are already synced.
  synced({"Company.dat", "Company.idx", "Company.blb", "folder"});

  Definition plain;
  // Drops Notes, the only BLOB field, so no .blb file is expected among the syncs.
  plain.fields.pop_back();
  Create("Plain", plain);
  synced({"Plain.dat", "Plain.idx", "folder"});

  TDataCursor* cursor = NewCursor("Company", false);
  cursor->Open();
  Append(cursor, 2, "Beta");
  Append(cursor, 1, "Acme");
  cursor->Close();
  // Throws away whatever the appends and the close logged, so that only optimizing is measured.
  SyncLog::Calls().clear();
  cursor->Exclusive = true;
  cursor->OptimizeTable("", true, false);
  // The copy is created (and synced) under a scratch name, then renamed in.
  ASSERT_GE(SyncLog::Calls().size(), 4u);
  // Keeps only the last four calls. Earlier entries carry scratch names that no longer exist, and
  // asking for their size in synced would throw. The size check above keeps the iterator
  // arithmetic in range.
  SyncLog::Calls().erase(SyncLog::Calls().begin(), SyncLog::Calls().end() - 4);
  synced({"Company.dat", "Company.idx", "Company.blb", "folder"});

  // A batch's holder syncs its tables together: creating syncs nothing.
  SyncLog::Calls().clear();
  {
    // The batch lives only to the end of this block. The empty list after it shows that neither
    // creating nor the end of the batch synced anything, and the next table shows that syncing is
    // back.
    const TTableSyncBatch batch;
    Create("Batched", plain);
  }
  synced({});
  Create("After", plain);
  synced({"After.dat", "After.idx", "folder"});
}

TEST_F(TableOperationsTest, NamesAreTrimmedAndAMissingPrimaryIndexBecomesTheRecordIDIndex) {
  Definition definition;
  definition.fields[1].Name.Assign(" Name ");
  // The primary index names no field at all, which is the case that falls back to the record ID.
  definition.indexes = {Index("", {}), Index("  ByName", {2})};
  definition.Params().IndexPageSize = 1017;  // rounded up to 1,024
  Create("T", definition);
  TDataCursor* cursor = NewCursor("T", false);
  cursor->Open();
  EXPECT_EQ(cursor->GetFieldDesc(2).Name.View(), "Name");
  // The 5 bytes match the presence byte plus a 4-byte value, and the field number -1 below marks
  // the record ID, which is not one of the table's fields.
  EXPECT_EQ(cursor->GetIndexDesc(0).KeySize, 5);
  EXPECT_EQ(cursor->GetIndexDesc(0).FieldNumbers[0], -1);
  EXPECT_EQ(cursor->GetIndexDesc(1).Name.View(), "ByName");
  EXPECT_EQ(cursor->GetIndexPageSize(), 1024u);
  EXPECT_EQ(cursor->GetKeySize(), 5);
}

// Every refused definition leaves no file behind.
TEST_F(TableOperationsTest, DefinitionsBeyondTheLimitsAreRefusedBeforeAnyFileExists) {
  // Each case starts from the valid default definition and spoils one thing, so the code can be
  // put down to that change.
  struct Case {
    const char* what;
    std::function<void(Definition&)> change;
    uint16_t code;
  };
  // Replaces the fields with strings of the given sizes and puts one unique primary index over all
  // of them, so the key length follows directly from the sizes.
  auto string_fields = [](Definition& d, std::vector<uint16_t> sizes) {
    d.fields.clear();
    std::vector<int16_t> numbers;
    for (size_t i = 0; i < sizes.size(); ++i) {
      d.fields.push_back(Field("F" + std::to_string(i), kFieldString, sizes[i]));
      numbers.push_back(static_cast<int16_t>(i + 1));
    }
    d.indexes = {Index("", numbers, true)};
  };
  const std::vector<Case> cases = {
      {"1,025 fields",
       [](Definition& d) {
         d.fields.clear();
         for (int i = 0; i < 1025; ++i)
           d.fields.push_back(Field("F" + std::to_string(i), kFieldSmallInt));
         // Without indexes, the number of fields is the only thing left to refuse.
         d.indexes.clear();
       },
       MOVARI_FLDLIMIT},
      {"no fields",
       [](Definition& d) {
         d.fields.clear();
         d.indexes.clear();
       },
       MOVARI_FLDLIMIT},
      {"page below 1,024", [](Definition& d) { d.params.IndexPageSize = 1016; }, MOVARI_INDEXLIMIT},
      {"page above 16,384", [](Definition& d) { d.params.IndexPageSize = 16385; },
       MOVARI_INDEXLIMIT},
      {"31 secondary indexes",
       [](Definition& d) {
         // ByName is already there, so 30 more make 31 secondary indexes; the primary does not
         // count.
         for (int i = 0; i < 30; ++i) d.indexes.push_back(Index("I" + std::to_string(i), {1}));
       },
       MOVARI_INDEXLIMIT},
      {"block below 64", [](Definition& d) { d.params.BlobBlockSize = 56; }, MOVARI_BLOBLIMIT},
      {"block above 65,536", [](Definition& d) { d.params.BlobBlockSize = 65537; },
       MOVARI_BLOBLIMIT},
      {"reserved name", [](Definition& d) { d.fields[1].Name.Assign("recordid"); },
       MOVARI_INVALIDFIELDNAME},
      {"empty name", [](Definition& d) { d.fields[1].Name.Assign("  "); }, MOVARI_INVALIDFIELDNAME},
      {"digit first", [](Definition& d) { d.fields[1].Name.Assign("1st"); },
       MOVARI_INVALIDFIELDNAME},
      {"duplicate name", [](Definition& d) { d.fields[1].Name.Assign("id"); },
       MOVARI_INVALIDFIELDNAME},
      {"no type", [](Definition& d) { d.fields[1].DataType = 0; }, MOVARI_INVALIDFLDTYPE},
      {"string of 0", [](Definition& d) { d.fields[1].Size = 0; }, MOVARI_INVALIDFLDTYPE},
      {"string of 513", [](Definition& d) { d.fields[1].Size = 513; }, MOVARI_INVALIDFLDTYPE},
      {"bad default", [](Definition& d) { d.fields[0].DefaultValue.Assign("abc"); },
       MOVARI_INVALIDVCHKSTRUCT},
      {"compressed integer", [](Definition& d) { d.fields[0].Compression = 1; },
       MOVARI_INVALIDFLDTYPE},
      {"BLOB level 10", [](Definition& d) { d.fields[2].Compression = 10; }, MOVARI_INVALIDFLDTYPE},
      {"computed field", [](Definition& d) { d.fields[0].Computed = 1; }, MOVARI_INVALIDFLDTYPE},
      {"number not its place", [](Definition& d) { d.fields[1].FieldNumber = 7; },
       MOVARI_INVALIDFLDTYPE},
      {"index on a BLOB", [](Definition& d) { d.indexes[1] = Index("ByNotes", {3}); },
       MOVARI_SEARCHCOLREQD},
      {"index on nothing", [](Definition& d) { d.indexes[1] = Index("ByX", {9}); },
       MOVARI_INVALIDIDXDESC},
      {"index name", [](Definition& d) { d.indexes[1].Name.Assign("9x"); },
       MOVARI_INVALIDINDEXNAME},
      {"index twice", [](Definition& d) { d.indexes.push_back(Index("byname", {1})); },
       MOVARI_INDEXEXISTS},
      {"1,400-byte key on 4,096-byte pages",
       [&](Definition& d) {
         // Each string adds its size plus 2 bytes to the key: 514 + 514 + 372 = 1,400.
         string_fields(d, {512, 512, 370});
       },
       MOVARI_INVALIDKEY},
      {"400-character key on 1,024-byte pages",
       [&](Definition& d) {
         // The key is 400 + 2 = 402 bytes, above the 337 that pages of 1,024 bytes allow.
         string_fields(d, {400});
         d.params.IndexPageSize = 1024;
       },
       MOVARI_INVALIDKEY},
      {"empty password",
       [](Definition& d) {
         // Blanks around a password are trimmed, so three spaces count as no password.
         d.params.Encrypted = true;
         d.params.Password = "   ";
       },
       MOVARI_INVALIDPASSWORD},
      {"password of 129",
       [](Definition& d) {
         d.params.Encrypted = true;
         d.params.Password = std::string(129, 'p');
       },
       MOVARI_INVALIDPASSWORD},
      {"unknown locale", [](Definition& d) { d.params.Locale = 0x7777; }, MOVARI_CANNOTLOADLDDRV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new definition for each case keeps one case's damage out of the next.
    Definition definition;
    c.change(definition);
    EXPECT_EQ(CodeOf([&] { Create("Refused", definition); }), c.code);
    EXPECT_FALSE(Exists("Refused.dat"));
    EXPECT_FALSE(Exists("Refused.idx"));
  }
}

TEST_F(TableOperationsTest, KeySizesAgainstThePageSize) {
  // 200 characters: a value of 201 bytes and its presence byte, 202 (+ 4
  // when not unique); the limit on 1,024-byte pages is 337.
  Definition definition;
  definition.fields = {Field("Code", kFieldString, 200)};
  // Both indexes are over the same field, so their key sizes differ only by the 4 bytes of the
  // index that is not unique.
  definition.indexes = {Index("", {1}, true), Index("ByCode", {1})};
  definition.Params().IndexPageSize = 1024;
  Create("K", definition);
  TDataCursor* cursor = NewCursor("K", false);
  cursor->Open();
  EXPECT_EQ(cursor->GetIndexDesc(0).KeySize, 202);
  EXPECT_EQ(cursor->GetIndexDesc(1).KeySize, 206);
}

TEST_F(TableOperationsTest, CreatingNeedsAClosedExclusiveWritableCursor) {
  Definition definition;
  TDataCursor* shared = NewCursor("T", false);
  EXPECT_EQ(CodeOf([&] { shared->CreateTable(definition.Params()); }), MOVARI_NEEDEXCLACCESS);
  TDataCursor* read_only = NewCursor("T");
  read_only->ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { read_only->CreateTable(definition.Params()); }), MOVARI_OSEACCES);
  EXPECT_FALSE(Exists("T.dat"));

  Create("T", definition);
  TDataCursor* open = NewCursor("T", false);
  open->Open();
  // Set while the table is open, so that the refusal is for the open cursor and not for missing
  // exclusive use.
  open->Exclusive = true;
  EXPECT_EQ(CodeOf([&] { open->CreateTable(definition.Params()); }), MOVARI_TABLEOPEN);
}

TEST_F(TableOperationsTest, AnExistingTableIsReplacedOnlyWhenAsked) {
  Definition definition;
  Create("T", definition);
  {
    TDataCursor* cursor = NewCursor("T", false);
    cursor->Open();
    Append(cursor, 1, "kept?");
    // The cursor has to let go of the table first, since a table in use could not be replaced.
    TDataCursor::Free(cursor);
  }
  EXPECT_EQ(CodeOf([&] { Create("T", definition); }), MOVARI_TABLEEXISTS);
  // Create calls Params() again, but that rewrites only fields and indexes, so this flag holds.
  definition.params.ReplaceExisting = true;
  Create("T", definition);
  TDataCursor* cursor = NewCursor("T", false);
  cursor->Open();
  // Zero records show that the old contents are gone and not carried into the new table.
  EXPECT_EQ(cursor->GetTableRecordCount(), 0);
}

// ---- Delete, rename, empty

TEST_F(TableOperationsTest, DeleteAndRenameWorkOnClosedTablesOnly) {
  Definition definition;
  Create("Old", definition);
  TDataCursor* cursor = NewCursor("Old", false);
  EXPECT_EQ(CodeOf([&] { NewCursor("Missing")->DeleteTable(); }), MOVARI_OSENOENT);

  cursor->Open();
  // The cursor's own open table gives MOVARI_TABLEOPEN, while a table held open by another cursor
  // gives the access error below.
  EXPECT_EQ(CodeOf([&] { cursor->RenameTable("New"); }), MOVARI_TABLEOPEN);
  TDataCursor* other = NewCursor("Old");
  EXPECT_EQ(CodeOf([&] { other->DeleteTable(); }), MOVARI_OSEACCES);  // in use
  cursor->Close();

  cursor->RenameTable("New");
  EXPECT_FALSE(Exists("Old.dat"));
  EXPECT_TRUE(Exists("New.dat") && Exists("New.idx") && Exists("New.blb"));
  cursor->SetTableName("New");
  cursor->Open();
  EXPECT_EQ(cursor->GetFieldCount(), 3);
  cursor->Close();
  // The cursor is still set to shared: renaming and deleting ask for a closed table, not for the
  // Exclusive property.
  cursor->DeleteTable();
  EXPECT_FALSE(Exists("New.dat") || Exists("New.idx") || Exists("New.blb"));
}

TEST_F(TableOperationsTest, EmptyingATableNeedsExclusiveUseAndKeepsItsDefinition) {
  Definition definition;
  Create("T", definition);
  {
    TDataCursor* cursor = NewCursor("T", false);
    cursor->Open();
    for (int32_t id = 1; id <= 5; ++id) Append(cursor, id, "x");
    EXPECT_EQ(CodeOf([&] { cursor->EmptyTable(); }), MOVARI_NEEDEXCLACCESS);
    // Freed so that the exclusive open below does not meet this shared one.
    TDataCursor::Free(cursor);
  }
  TDataCursor* cursor = NewCursor("T");
  cursor->Open();
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), 0);
  EXPECT_TRUE(cursor->AtBOF() && cursor->AtEOF());
  // Appending after emptying shows that the table still takes records; reopening it below shows
  // that the result reached the files.
  Append(cursor, 9, "again");
  cursor->Close();

  cursor->Exclusive = false;
  cursor->Open();
  EXPECT_EQ(cursor->GetRecordCount(), 1);
  EXPECT_FALSE(cursor->GetTextIndexStopWords().empty());
  // Reading through ByName checks that the secondary index was emptied and filled again too: its
  // first entry must be the new record, not one of the old five.
  cursor->SetIndexName("ByName");
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  // The starting values are the wrong answers, so a GetField that wrote nothing would fail the
  // check on the ID.
  bool is_null = true;
  int32_t id = 0;
  cursor->GetField(1, record.data(), is_null, &id);
  EXPECT_EQ(id, 9);
  cursor->Close();

  cursor->Exclusive = true;
  // Exclusive is set as well, so ReadOnly is the reason left for the refusal.
  cursor->ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { cursor->EmptyTable(); }), MOVARI_OSEACCES);
}

// ---- The data header of a closed table

TEST_F(TableOperationsTest, AnEncryptedTableGivesItsHeaderOnlyWithItsPassword) {
  // Served remotely, the header of a table opened through the password
  // callback still comes back without the password's name.
  if (test::kServedRemotely) GTEST_SKIP();
  Definition definition;
  definition.Params().Encrypted = true;
  // The blanks are trimmed when the table is created, so the password that opens it is "secret".
  definition.params.Password = " secret ";
  Create("Locked", definition);
  // Clears the session's passwords so that the first attempts below run without one.
  Session().RemoveAllPasswords();

  TDataCursor* cursor = NewCursor("Locked", false);
  std::array<uint8_t, kTableHeaderSize> header;
  std::string password;
  EXPECT_EQ(CodeOf([&] { cursor->GetDataHeader(header, password); }), MOVARI_NOTSUFFTABLERIGHTS);
  // Deleting asks for the password too, and the refusal must leave the file in place.
  EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), MOVARI_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("Locked.dat"));

  // The password event may supply it.
  Session().OnPassword = [](TDataSession& session, bool& proceed) {
    session.AddPassword("secret");
    proceed = true;
  };
  cursor->GetDataHeader(header, password);
  EXPECT_EQ(password, "secret");
  EXPECT_TRUE(cursor->IsTableEncrypted());
  EXPECT_EQ(cursor->GetTablePassword(), "secret");

  cursor->Open();
  std::array<uint8_t, kTableHeaderSize> open_header;
  cursor->GetDataHeader(open_header, password);
  EXPECT_EQ(password, "secret");
  // Compares bytes 8 to 24 only, 17 in all, between the header read from the closed table and the
  // one from the open table. The rest of the header is left out of the comparison.
  EXPECT_EQ(std::memcmp(open_header.data() + 8, header.data() + 8, 17), 0);
}

TEST_F(TableOperationsTest, ForeignOrNewerHeadersAreNotValid) {
  Definition definition;
  Create("T", definition);
  const fs::path file = folder_ / "T.dat";
  std::vector<uint8_t> original;
  {
    std::ifstream in(file, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    uint16_t code;
  };
  // Each case changes one byte: offset 8 holds the version, and offset 12 lies in the signature.
  // Code 0 stands for a call that raises no error.
  for (const Case& c : {Case{"version 7", 8, 7, MOVARI_BADSIGNATURE},
                        Case{"foreign signature", 12, 0x5A, MOVARI_BADSIGNATURE},
                        // An older version is shown in the current layout.
                        Case{"version 3", 8, 3, 0}}) {
    SCOPED_TRACE(c.what);
    // Starts from the untouched bytes each time, so the changes do not pile up.
    std::vector<uint8_t> bytes = original;
    bytes[c.offset] = c.value;
    {
      // The inner block closes the stream, so the whole file is written out before a cursor reads
      // it.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    TDataCursor* cursor = NewCursor("T", false);
    // Asking a closed cursor for its page size makes it read and check the data header, which is
    // where a bad version or signature is found.
    EXPECT_EQ(CodeOf([&] { cursor->GetIndexPageSize(); }), c.code);
  }
}

}  // namespace
}  // namespace kt7
