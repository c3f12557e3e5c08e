// The shared open table: creating, opening (with a lost index file), closing,
// renaming and deleting its files; record, table and semaphore locks against
// another user of the folder (a second directory with a registry of its own
// holds separate system handles, so the OS layer treats it as another
// process, and a forked process for change detection); writing, change
// counters, transactions that leave the files untouched until commit, and
// encrypted tables.
#include "engine/storage/data_table.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/data_directory.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::LaidOut;
using test::ReadAll;
using test::TLockstepChild;
using test::WriteAll;

// ID at 25 (flag) / 26 (value), Name at 30, Notes (memo) at 52: S = 64.
std::vector<TFieldDescriptor> CustomerFields(bool with_blob) {
  // An integer takes 5 bytes (flag and value) and the 20-character string 22, so ID fills 25 to 29
  // and Name 30 to 51. Tests address the ID bytes by these offsets, so a new field belongs after
  // Name.
  std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                          Field("Name", kFieldString, 20)};
  // Without Notes the fields end at 25 + 5 + 22 = 52, which is rounded up to a record size of 56,
  // and the table gets no BLOB file.
  if (with_blob) fields.push_back(Field("Notes", kFieldBlob, 0, kSubTypeMemo));
  return LaidOut(fields);
}

// A second user of the folder: its own registry, so its own system handles.
struct OtherUser {
  // Declared before the directory because the directory is given its address: it is then
  // constructed first and destroyed last.
  TFileRegistry registry;
  std::unique_ptr<TDataDirectory> directory;
  // The session is the caller's, so its lock retry count and wait time apply to this user too.
  // Just the registry is separate.
  OtherUser(TDataSession* session, const std::string& path)
      : directory(std::make_unique<TDataDirectory>(session, path, "other", &registry)) {}
  // A table opened here has to be released through this directory, not through the fixture's. Its
  // Sleep is not replaced, so a test that expects refused locks sets one first.
  TDataTable* Open(std::string_view name) {
    return directory->OpenTable(name, TTableOpenOptions{});
  }
};

// Writes record n with a tag byte the way a cursor does outside a
// transaction: write lock, cache, flush, unlock.
void WriteRecord(TDataTable& table, int32_t record, uint8_t tag) {
  // The lock also refreshes, so the record count compared below takes in what other users have
  // appended.
  table.WriteLockAndRefresh();
  TRecord* buffer = nullptr;
  ASSERT_TRUE(table.GetRecordBuffer(nullptr, record, false, 0, buffer));
  // Worked out before the count moves: with two records, writing record 3 is an append and raises
  // the count to 3, while writing record 1 leaves it at 2. Record numbers start at 1.
  const bool appended = record > table.GetRecordCount();
  buffer->Data()[25] = 1;
  buffer->Data()[26] = tag;
  buffer->SetDirty(true);
  table.ReleaseRecordBuffer(buffer);
  if (appended) table.IncrementRecordCount();
  // Comes after the count is raised and before the unlock, so the record and the new count are
  // flushed while other users are still kept out.
  table.FlushBuffers(false, false, false, false, false);
  table.WriteUnlock();
}

// Reads the value byte that WriteRecord sets, through the table's own buffers and without taking a
// lock. Whether it shows another user's change therefore depends on an earlier refresh. A failed
// read gives 0, which is not a tag used by these tests.
uint8_t RecordTag(TDataTable& table, int32_t record) {
  TRecord* buffer = nullptr;
  EXPECT_TRUE(table.GetRecordBuffer(nullptr, record, false, 0, buffer));
  if (buffer == nullptr) return 0;
  const uint8_t tag = buffer->Data()[26];
  table.ReleaseRecordBuffer(buffer);
  return tag;
}

// Gives each test a folder of its own and a session with short lock retries. Create leaves a
// closed table on disk and Open opens it with its waits recorded, so a test can count retries
// without spending the time.
class DataTableTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7table");
    engine_.TableReadLockRetryCount = 3;
    engine_.TableWriteLockRetryCount = 3;
    engine_.TableTransLockRetryCount = 3;
    // Two retries mean three tries with two waits of 7 ms between them. RecordLocks checks exactly
    // these numbers, so change both together.
    session_.SetLockRetryCount(2);
    session_.SetLockWaitTime(7);
    OpenDirectory();
  }

  // Creates the table, writes `records` records and closes it again.
  void Create(std::string_view name, bool with_blob, int records = 0) {
    const auto fields = CustomerFields(with_blob);
    TTableDefinition definition;
    definition.Fields = fields;
    TDataTable* table = directory_->CreateTableFiles(name, definition, false);
    // Tags run upwards from 'A': record 1 holds 'A', record 2 'B' and record 3 'C'. Later checks
    // use them to tell original records from rewritten ones.
    for (int n = 1; n <= records; ++n) WriteRecord(*table, n, static_cast<uint8_t>('A' + n - 1));
    directory_->ReleaseTable(table);
  }

  TDataTable* Open(std::string_view name) {
    TDataTable* table = directory_->OpenTable(name, TTableOpenOptions{});
    // Waits between lock tries are noted in waits_ rather than slept. An empty list after a
    // refused lock shows that it failed without a retry.
    table->Sleep = [this](uint32_t ms) { waits_.push_back(ms); };
    return table;
  }

  fs::path File(std::string_view name) const { return folder_ / std::string(name); }

  // The contents of the data, index and BLOB files in that order. Two snapshots are equal just
  // when the three files match byte for byte.
  std::vector<std::vector<uint8_t>> Snapshot(std::string_view table) const {
    const std::string base(table);
    return {ReadAll(File(base + ".dat")), ReadAll(File(base + ".idx")),
            ReadAll(File(base + ".blb"))};
  }
  std::vector<uint32_t> waits_;
};

// ---- Creating and opening

TEST_F(DataTableTest, CreatedTableHasItsThreeFilesAndReopensChecked) {
  Create("Customer", true);
  // A 512-byte header and one 768-byte descriptor for each of the three fields: 2816 bytes, with
  // no records yet.
  EXPECT_EQ(fs::file_size(File("Customer.dat")), 512u + 3 * 768u);
  EXPECT_EQ(fs::file_size(File("Customer.idx")), 25088u);
  EXPECT_EQ(fs::file_size(File("Customer.blb")), 512u);

  TDataTable* table = directory_->OpenTable("Customer", TTableOpenOptions{.VerifyHeaders = true});
  EXPECT_TRUE(table->IsOpen());
  EXPECT_FALSE(table->IndexRecreated());
  EXPECT_NE(table->Slot(), nullptr);
  EXPECT_EQ(table->GetFieldCount(), 3);
  EXPECT_EQ(table->GetBlobFieldCount(), 1);
  EXPECT_EQ(table->GetRecordSize(), 64);
  EXPECT_EQ(table->GetFieldNumber("notes"), 3);
  EXPECT_EQ(table->GetIndexCount(), 0);
  EXPECT_TRUE(table->HasNoPrimaryIndex());
  // The text index is found by name in its own fixed slot although the index count is 0, so that
  // count leaves it out.
  EXPECT_EQ(table->FindIndexByName("sys text"), kTextIndexSlot);
  EXPECT_EQ(table->GetIndexDescriptor(kTextIndexSlot).Name.View(), kTextIndexName);
  EXPECT_TRUE(table->BlobFile().IsOpen());
  directory_->ReleaseTable(table);
}

TEST_F(DataTableTest, PageAndBlockSizesAreCheckedBeforeAnyFileIsMade) {
  const auto fields = CustomerFields(true);
  // Each case has one bad size beside a good one: the first three pair a refused page size with a
  // 512-byte block, the others a refused block size with a 4096-byte page. The error code thus
  // tells which check fired.
  const struct {
    uint32_t page;
    uint32_t block;
    uint16_t code;
  } kCases[] = {{0, 512, MOVARI_INDEXLIMIT},     {512, 512, MOVARI_INDEXLIMIT},
                {32768, 512, MOVARI_INDEXLIMIT}, {4096, 0, MOVARI_BLOBLIMIT},
                {4096, 32, MOVARI_BLOBLIMIT},    {4096, 131072, MOVARI_BLOBLIMIT}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.block);
    TTableDefinition definition;
    definition.Fields = fields;
    definition.IndexPageSize = c.page;
    definition.BlobBlockSize = c.block;
    EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles("Odd", definition, false); }), c.code);
    EXPECT_FALSE(fs::exists(File("Odd.dat")));
    EXPECT_TRUE(directory_->Tables().empty());
  }
}

TEST_F(DataTableTest, TableWithoutBlobFieldsHasNoBlobFile) {
  Create("Plain", false, 2);
  EXPECT_FALSE(fs::exists(File("Plain.blb")));
  TDataTable* table = Open("Plain");
  EXPECT_FALSE(table->BlobFile().IsOpen());
  EXPECT_EQ(table->GetBlobChangeCounter(), 0u);
  EXPECT_EQ(table->GetBlobFileSize(), 0);
  // The fields end at 52, rounded to 56, so the file is 512 + 1536 + 112 = 2160 bytes.
  EXPECT_EQ(table->GetDataFileSize(), 512 + 2 * 768 + 2 * 56);  // S = 25 + 5 + 22, rounded
  std::array<uint8_t, kTableHeaderSize> header;
  EXPECT_FALSE(table->CopyBlobHeader(header));
  directory_->ReleaseTable(table);

  // The rename has to manage with two files, and must neither fail over the absent BLOB file nor
  // create one under the new name.
  directory_->RenameTable("Plain", nullptr, false, "Renamed");
  EXPECT_TRUE(fs::exists(File("Renamed.dat")));
  EXPECT_TRUE(fs::exists(File("Renamed.idx")));
  EXPECT_FALSE(fs::exists(File("Renamed.blb")));
  EXPECT_FALSE(fs::exists(File("Plain.dat")));
}

TEST_F(DataTableTest, LostOrUnreadableIndexFileIsReplacedAtOpen) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } kCases[] = {
      {"missing", [](const fs::path& idx) { fs::remove(idx); }},
      {"truncated", [](const fs::path& idx) { fs::resize_file(idx, 100); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Create("T", true, 3);
    // Create has released the table by now, so the file is damaged while closed and the loss is
    // first met by the open below.
    c.damage(File("T.idx"));
    TDataTable* table = directory_->OpenTable("T", TTableOpenOptions{.VerifyHeaders = true});
    EXPECT_TRUE(table->IndexRecreated());
    EXPECT_EQ(fs::file_size(File("T.idx")), 25088u);
    // The records live in the data file, so they outlast the index file. Index contents do not:
    // the replacement starts with no units in use.
    EXPECT_EQ(table->GetRecordCount(), 3);
    EXPECT_EQ(RecordTag(*table, 3), 'C');
    EXPECT_EQ(table->GetIndexUnitCount(), 0);
    directory_->ReleaseTable(table);
    // The new file is whole: the next open takes it as it is.
    table = Open("T");
    EXPECT_FALSE(table->IndexRecreated());
    directory_->ReleaseTable(table);
    directory_->DeleteTable("T");
  }
}

TEST_F(DataTableTest, OtherOpenFailuresCloseTheTableAgain) {
  Create("T", false);
  std::vector<uint8_t> idx = ReadAll(File("T.idx"));
  // Flipping all bits of the byte changes it whatever it held. The index file keeps its full
  // length, so this is not the truncated case above: the open must raise an error instead of
  // replacing the file.
  idx[9] ^= 0xFF;  // a foreign signature digest
  WriteAll(File("T.idx"), idx);
  EXPECT_EQ(CodeOf([&] { Open("T"); }), MOVARI_BADSIGNATURE);
  EXPECT_TRUE(directory_->Tables().empty());
  EXPECT_EQ(CodeOf([&] { Open("Missing"); }), MOVARI_OSENOENT);
  EXPECT_TRUE(directory_->Tables().empty());
}

// A data file this process may not write (the system says so; a test file
// stands in, since the tests may run with every right).
class AttributeReadOnlyFile : public TPhysicalFile {
 public:
  using TPhysicalFile::TPhysicalFile;
  // Opens the file normally and then just reports it as read-only. The file on disk is not
  // protected, so unchanged contents later show that the table itself held back the writes.
  int32_t OpenHandle() override {
    const int32_t handle = TPhysicalFile::OpenHandle();
    ReadOnly = true;
    AttributeReadOnly = true;
    return handle;
  }
};

TEST_F(DataTableTest, DataFileWithTheReadOnlyAttributeTakesNoLocks) {
  Create("T", false, 1);
  registry_.SetFileFactory([](std::string_view name, bool in_memory) -> std::unique_ptr<TBaseFile> {
    if (in_memory) return std::make_unique<TMemoryFile>(name);
    if (name.ends_with(".dat")) return std::make_unique<AttributeReadOnlyFile>(name);
    return std::make_unique<TPhysicalFile>(name);
  });
  TDataTable* table = Open("T");
  EXPECT_TRUE(table->AttributeReadOnly());
  EXPECT_TRUE(table->ReadOnly);
  EXPECT_EQ(table->Slot(), nullptr);
  EXPECT_FALSE(table->ReadLockAndRefresh());
  EXPECT_FALSE(table->WriteLockAndRefresh());
  // Nothing is written, and a transaction does not start.
  const auto before = Snapshot("T");
  // The file holds one record, so a count of 7 that reached the disk would show up in the
  // snapshot, even with each flush flag set.
  table->SetRecordCount(7);
  table->FlushBuffers(true, true, true, true, true);
  table->BeginTransaction();
  EXPECT_FALSE(table->InTransaction());
  EXPECT_EQ(Snapshot("T"), before);
  directory_->ReleaseTable(table);
  registry_.SetFileFactory({});
}

TEST_F(DataTableTest, CreatingNewNeverReplacesAnExistingTable) {
  Create("Taken", false, 1);
  const auto before = ReadAll(File("Taken.dat"));
  const auto fields = CustomerFields(false);
  TTableDefinition definition;
  definition.Fields = fields;
  // The name differs from the existing one in case alone and still counts as taken. The last
  // argument asks for a new table, where Create passes false.
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles("TAKEN", definition, true); }),
            MOVARI_OSEACCES);
  EXPECT_EQ(ReadAll(File("Taken.dat")), before);
  EXPECT_TRUE(directory_->Tables().empty());

  // A new name is created, and stays after the table closes.
  TDataTable* table = directory_->CreateTableFiles("Fresh", definition, true);
  WriteRecord(*table, 1, 'Z');
  directory_->ReleaseTable(table);
  EXPECT_TRUE(fs::exists(File("Fresh.dat")));
  table = Open("Fresh");
  EXPECT_EQ(RecordTag(*table, 1), 'Z');
  directory_->ReleaseTable(table);
}

TEST_F(DataTableTest, OpenCountKeepsTheTableOpenUntilTheLastClose) {
  Create("T", false);
  TDataTable* table = Open("T");
  // A second open on the same object raises the count from 1 to 2, so the single Close below
  // brings it back to 1 and the files stay open.
  table->Open(false, false);
  EXPECT_EQ(table->OpenCount(), 2);
  table->Close(false, false);
  EXPECT_TRUE(table->IsOpen());
  // A table in a transaction stays open until the transaction ends.
  directory_->StartTransaction(false);
  // This release takes the count to 0, but the directory keeps the table listed. The rollback
  // below is what closes and removes it, so the pointer must not be used after that.
  directory_->ReleaseTable(table);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->OpenCount(), 0);
  ASSERT_EQ(directory_->Tables().size(), 1u);
  directory_->RollbackTransaction(false);
  EXPECT_TRUE(directory_->Tables().empty());
}

TEST_F(DataTableTest, RenameToBackupReplacesAnOlderBackup) {
  Create("T", true, 1);
  WriteAll(File("T.dbk"), {1, 2, 3});
  const auto data = ReadAll(File("T.dat"));
  // The third argument selects the backup names, which is why old and new table name may be the
  // same: the files become T.dbk, T.ibk and T.bbk.
  directory_->RenameTable("T", nullptr, true, "T");
  EXPECT_EQ(ReadAll(File("T.dbk")), data);
  EXPECT_TRUE(fs::exists(File("T.ibk")));
  EXPECT_TRUE(fs::exists(File("T.bbk")));
  EXPECT_FALSE(fs::exists(File("T.dat")));
}

TEST_F(DataTableTest, FailedRenameMovesTheRenamedFilesBack) {
  Create("T", true);
  // Blocking one target makes the rename fail partway, so files that were already renamed have to
  // return to their old names.
  WriteAll(File("U.blb"), {1});  // the BLOB file's target is taken
  EXPECT_NE(CodeOf([&] { directory_->RenameTable("T", nullptr, false, "U"); }), 0);
  EXPECT_TRUE(fs::exists(File("T.dat")));
  EXPECT_TRUE(fs::exists(File("T.idx")));
  EXPECT_TRUE(fs::exists(File("T.blb")));
  EXPECT_FALSE(fs::exists(File("U.dat")));
}

// ---- Writing and transactions

TEST_F(DataTableTest, WritingOnlyAnIndexPageMovesTheDataChangeCounter) {
  Create("T", false);
  TDataTable* table = Open("T");
  const uint32_t data_counter = table->GetDataChangeCounter();
  table->WriteLockAndRefresh();
  TPage* page = nullptr;
  ASSERT_TRUE(table->GetIndexPage(nullptr, 0, 1, page));
  page->SetDirty(true);
  table->ReleaseIndexPage(page);
  table->FlushBuffers(false, false, false, false, false);
  table->WriteUnlock();
  // No record was written, yet the data counter goes up by one. It is the counter users compare to
  // notice changes, so index changes must move it as well.
  EXPECT_EQ(table->GetDataChangeCounter(), data_counter + 1);
  // The counter's low byte is the first byte of the data file. The cast keeps the comparison right
  // when the sum passes 255.
  EXPECT_EQ(ReadAll(File("T.dat"))[0], static_cast<uint8_t>(data_counter + 1));
  EXPECT_EQ(fs::file_size(File("T.idx")), 25088u + 4096u);
  directory_->ReleaseTable(table);
}

TEST_F(DataTableTest, RollbackLeavesAllThreeFilesByteIdentical) {
  // Runs the same steps for a transaction on the whole database and for one on named tables.
  // Deleting the table at the end lets the second round start from fresh files.
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed tables" : "whole database");
    Create("T", true, 2);
    TDataTable* table = Open("T");
    const auto before = Snapshot("T");
    const std::vector<std::string> names = {"T"};
    directory_->StartTransaction(false, listed ? &names : nullptr);
    ASSERT_TRUE(table->InTransaction());

    WriteRecord(*table, 1, 'x');  // changed
    WriteRecord(*table, 3, 'y');  // appended
    TPage* page = nullptr;
    ASSERT_TRUE(table->GetIndexPage(nullptr, 0, 1, page));
    page->SetDirty(true);
    table->ReleaseIndexPage(page);
    TBlock* block = nullptr;
    ASSERT_TRUE(table->GetBlobBlock(nullptr, 1, false, 0, block));
    block->Block().SetBlobLength(9);
    table->ReleaseBlobBlock(block);
    table->SetLastAutoInc(41);
    // Even an explicit flush with each flag set must leave the files alone during a transaction.
    // The changes are visible through the table object, which already counts three records.
    table->FlushBuffers(true, true, true, true, true);
    EXPECT_EQ(Snapshot("T"), before);
    EXPECT_EQ(table->GetRecordCount(), 3);

    directory_->RollbackTransaction(false);
    EXPECT_FALSE(table->InTransaction());
    EXPECT_EQ(Snapshot("T"), before);
    // The rollback must also undo what is in memory: the count goes from 3 back to 2, the last
    // auto-increment value from 41 to 0 and record 1 from 'x' to 'A'.
    EXPECT_EQ(table->GetRecordCount(), 2);
    EXPECT_EQ(table->GetLastAutoInc(), 0u);
    EXPECT_EQ(RecordTag(*table, 1), 'A');
    EXPECT_EQ(table->GetBlobUnitCount(), 0);
    directory_->ReleaseTable(table);
    directory_->DeleteTable("T");
  }
}

TEST_F(DataTableTest, CommitWritesTheTransactionsChanges) {
  Create("T", false, 1);
  TDataTable* table = Open("T");
  const auto before = Snapshot("T");
  directory_->StartTransaction(false);
  WriteRecord(*table, 1, 'q');
  WriteRecord(*table, 2, 'r');
  // Without end: written out, and the transaction goes on.
  directory_->CommitTransaction(false, false, false);
  EXPECT_TRUE(directory_->TransactionActive());
  EXPECT_TRUE(table->InTransaction());
  EXPECT_NE(Snapshot("T"), before);
  WriteRecord(*table, 3, 's');
  // The second argument ends the transaction this time. Record 3 was written after the first
  // commit, so it reaches the disk through this one.
  directory_->CommitTransaction(true, true, false);
  EXPECT_FALSE(table->InTransaction());
  directory_->ReleaseTable(table);

  // Opened anew so that the checks read what was stored and not the buffers of the table that
  // wrote it.
  table = Open("T");
  EXPECT_EQ(table->GetRecordCount(), 3);
  EXPECT_EQ(RecordTag(*table, 1), 'q');
  EXPECT_EQ(RecordTag(*table, 3), 's');
  directory_->ReleaseTable(table);
}

// ---- Locks

TEST_F(DataTableTest, RecordLocks) {
  Create("T", false, 6);
  TDataTable* table = Open("T");
  OtherUser other(&session_, path_);
  TDataTable* theirs = other.Open("T");
  std::vector<uint32_t> their_waits;
  theirs->Sleep = [&](uint32_t ms) { their_waits.push_back(ms); };

  // Record numbers start at 1, so 0 is refused. Unlocking a record that is not locked is an error
  // too, not a silent success.
  EXPECT_EQ(CodeOf([&] { table->LockRecord(0); }), MOVARI_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { table->UnlockRecord(5); }), MOVARI_UNLOCKFAILED);
  table->LockRecord(5);
  // LockRecord returns here with the table still read-locked. ReadUnlock gives up that lock alone,
  // and the record lock stays, as the next check shows.
  table->ReadUnlock();
  EXPECT_TRUE(table->IsRecordLocked(5));
  // A second lock through the same table object fails at once.
  EXPECT_EQ(CodeOf([&] { table->LockRecord(5); }), MOVARI_RECLOCKFAILED);
  EXPECT_TRUE(waits_.empty());
  // Another user tries the session's retry count + 1 times.
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(5); }), MOVARI_RECLOCKFAILED);
  // Two elements of value 7, not the pair 2 and 7: three tries with a 7 ms wait after the first
  // and the second.
  EXPECT_EQ(their_waits, std::vector<uint32_t>(2, 7));
  EXPECT_FALSE(theirs->IsRecordLocked(5));
  theirs->LockRecord(4);
  theirs->ReadUnlock();
  table->UnlockRecord(5);
  EXPECT_FALSE(table->IsRecordLocked(5));
  theirs->LockRecord(5);
  theirs->ReadUnlock();
  theirs->UnlockAllRecords(false);
  EXPECT_FALSE(theirs->IsRecordLocked(4));

  // Inside a transaction an unlocked record stays locked until the end.
  const std::vector<std::string> names = {"T"};
  directory_->StartTransaction(false, &names);
  table->LockRecord(2);
  table->UnlockRecord(2);
  // Inside the transaction UnlockRecord just marks the lock as kept, so the other user is still
  // refused. The commit that ends the transaction lets it go.
  EXPECT_TRUE(table->IsRecordLockKept(2));
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(2); }), MOVARI_RECLOCKFAILED);
  table->LockRecord(2);  // its byte is still held: taken back at once
  EXPECT_TRUE(table->IsRecordLocked(2));
  table->UnlockRecord(2);
  directory_->CommitTransaction(false, true, false);
  EXPECT_FALSE(table->IsRecordLockKept(2));
  theirs->LockRecord(2);
  theirs->ReadUnlock();
  theirs->UnlockRecord(2);

  other.directory->ReleaseTable(theirs);
  directory_->ReleaseTable(table);
}

TEST_F(DataTableTest, TableLockAndSemaphores) {
  Create("T", false, 3);
  TDataTable* table = Open("T");
  OtherUser other(&session_, path_);
  TDataTable* theirs = other.Open("T");
  theirs->Sleep = [](uint32_t) {};

  table->LockRecord(1);
  table->ReadUnlock();
  // A record lock held through the same table object is enough to refuse the table lock, so record
  // 1 is unlocked before the next attempt.
  EXPECT_EQ(CodeOf([&] { table->LockTable(); }), MOVARI_LOCKED);
  table->UnlockRecord(1);
  EXPECT_EQ(CodeOf([&] { table->UnlockTable(); }), MOVARI_UNLOCKFAILED);
  table->LockTable();
  EXPECT_TRUE(table->TableLocked());
  EXPECT_EQ(CodeOf([&] { table->LockTable(); }), MOVARI_LOCKED);
  // Record locks under LOCKTABLE succeed without touching the file.
  EXPECT_FALSE(table->LockRecord(2));
  EXPECT_FALSE(table->IsRecordLocked(2));
  table->UnlockRecord(2);
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(3); }), MOVARI_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { theirs->LockTable(); }), MOVARI_LOCKED);
  table->UnlockTable();
  theirs->LockRecord(3);
  theirs->ReadUnlock();
  theirs->UnlockRecord(3);

  // Semaphore numbers run from 1 to 1024. A number outside gives false instead of an error, as
  // does a semaphore that is already held, even by the same table.
  for (int32_t outside : {0, 1025, -1}) EXPECT_FALSE(table->LockSemaphore(outside)) << outside;
  EXPECT_FALSE(table->UnlockSemaphore(1025));
  EXPECT_TRUE(table->LockSemaphore(1024));
  EXPECT_TRUE(table->LockSemaphore(1));
  EXPECT_FALSE(table->LockSemaphore(1));
  EXPECT_FALSE(theirs->LockSemaphore(1));
  EXPECT_TRUE(table->UnlockSemaphore(1));
  EXPECT_TRUE(theirs->LockSemaphore(1));
  table->UnlockAllSemaphores();
  EXPECT_FALSE(table->IsSemaphoreLocked(1024));
  EXPECT_TRUE(theirs->LockSemaphore(1024));

  other.directory->ReleaseTable(theirs);
  directory_->ReleaseTable(table);
}

TEST_F(DataTableTest, RecordLockReportsAnotherUsersChange) {
  Create("T", false, 2);
  TDataTable* table = Open("T");
  // Brings record 2 into the buffers before the other user rewrites it. Reading 'b' later then
  // proves that the stale copy was dropped.
  EXPECT_EQ(RecordTag(*table, 2), 'B');
  EXPECT_FALSE(table->ReadLockAndRefresh());
  table->ReadUnlock();

  OtherUser other(&session_, path_);
  TDataTable* theirs = other.Open("T");
  WriteRecord(*theirs, 2, 'b');
  WriteRecord(*theirs, 3, 'c');

  // True means that the lock found a change and refreshed, so the count and the record read
  // afterwards are the other user's.
  EXPECT_TRUE(table->LockRecord(2));
  table->ReadUnlock();
  EXPECT_EQ(table->GetRecordCount(), 3);
  EXPECT_EQ(RecordTag(*table, 2), 'b');
  table->UnlockRecord(2);

  // With strict change detection the cursor refreshes; the lock does not look.
  WriteRecord(*theirs, 1, 'a');
  session_.SetStrictChangeDetection(true);
  EXPECT_FALSE(table->LockRecord(1));
  table->UnlockRecord(1);
  other.directory->ReleaseTable(theirs);
  directory_->ReleaseTable(table);
}

// Two processes: what one writes, the other sees at its next read lock.
TEST_F(DataTableTest, AnotherProcessesChangeIsDetectedAtTheNextReadLock) {
  Create("T", true, 1);
  directory_.reset();  // nothing of this process is open when it forks
  // The body runs in the forked process and waits in AwaitGo until the parent calls Step. It
  // builds its own engine, session and registry, so it shares no table state with the parent.
  TLockstepChild child([&](TLockstepChild& steps) {
    if (!steps.AwaitGo()) return false;
    TDataEngine engine;
    TDataSession session(&engine);
    TFileRegistry registry;
    TDataDirectory directory(&session, path_, "child", &registry);
    TDataTable* table = directory.OpenTable("T", TTableOpenOptions{});
    WriteRecord(*table, 1, 'Q');
    directory.ReleaseTable(table);
    return steps.Done();
  });
  directory_ = std::make_unique<TDataDirectory>(&session_, path_, "db", &registry_);
  TDataTable* table = Open("T");
  EXPECT_FALSE(table->ReadLockAndRefresh());
  EXPECT_EQ(RecordTag(*table, 1), 'A');
  // Must come before the child's step, since the child needs the write lock that this read lock
  // would block.
  table->ReadUnlock();
  const uint32_t counter = table->GetDataChangeCounter();

  ASSERT_TRUE(child.Step());
  child.Finish();

  EXPECT_TRUE(table->ReadLockAndRefresh());
  EXPECT_NE(table->GetDataChangeCounter(), counter);
  EXPECT_EQ(RecordTag(*table, 1), 'Q');
  table->ReadUnlock();
  // The first read lock has already taken up the change, so a second one with no write in between
  // reports nothing.
  EXPECT_FALSE(table->ReadLockAndRefresh());
  table->ReadUnlock();
  directory_->ReleaseTable(table);
}

// ---- Encrypted tables

TEST_F(DataTableTest, EncryptedTableNeedsItsPassword) {
  session_.AddPassword("secret");
  const auto fields = CustomerFields(true);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Encrypted = true;
  definition.Password = "secret";
  TDataTable* table = directory_->CreateTableFiles("Vault", definition, false);
  EXPECT_EQ(table->GetPasswordText(), "secret");
  WriteRecord(*table, 1, 'S');
  directory_->ReleaseTable(table);

  // The data header stays readable; descriptors and records do not.
  const auto data = ReadAll(File("Vault.dat"));
  EXPECT_EQ(data[8], 6);
  EXPECT_EQ(data[172], 1);
  const std::string text(data.begin(), data.end());
  EXPECT_EQ(text.find("Notes"), std::string::npos);
  // The value byte of record 1, at 512 + 2304 + 26 = 2842. In a plain table it would be 'S'.
  EXPECT_NE(data[512 + 3 * 768 + 26], 'S');

  // Another session without the password: refused, also by an event that
  // goes on without supplying one.
  TDataSession stranger(&engine_);
  TFileRegistry registry;
  // Opens the table through a new directory on each call, so the password is checked afresh for
  // the session passed in.
  auto open_as = [&](TDataSession& session) {
    TDataDirectory directory(&session, path_, "db2", &registry);
    TDataTable* t = directory.OpenTable("Vault", TTableOpenOptions{});
    const uint8_t tag = RecordTag(*t, 1);
    directory.ReleaseTable(t);
    return tag;
  };
  EXPECT_EQ(CodeOf([&] { open_as(stranger); }), MOVARI_NOTSUFFTABLERIGHTS);
  int asked = 0;
  stranger.OnPassword = [&](TDataSession&, bool& proceed) {
    ++asked;
    proceed = true;
  };
  EXPECT_EQ(CodeOf([&] { open_as(stranger); }), MOVARI_NOTSUFFTABLERIGHTS);
  // Going on without having added a password ends the open after one question, so the handler
  // cannot loop.
  EXPECT_EQ(asked, 1);
  // The event is asked again until it supplies the right one.
  int calls = 0;
  stranger.OnPassword = [&](TDataSession& s, bool& proceed) {
    // The first call adds a wrong password, which leads to another question, and the second adds
    // the right one. That makes two calls in all.
    s.AddPassword(++calls == 1 ? "wrong" : "secret");
    proceed = true;
  };
  EXPECT_EQ(open_as(stranger), 'S');
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kt7
