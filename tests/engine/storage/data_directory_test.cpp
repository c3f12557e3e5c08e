// Database directories: one shared table per name with its uses, keeping
// tables open, the guards on create, rename and delete, table existence and
// temporary names, transactions over all or listed tables, and read-only
// folders.
#include "engine/storage/data_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::LaidOut;

class DataDirectoryTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7dir");
    engine_.TableReadLockRetryCount = 3;
    engine_.TableWriteLockRetryCount = 3;
    engine_.TableTransLockRetryCount = 3;
    OpenDirectory();
  }

  std::unique_ptr<TDataDirectory> NewDirectory(TFileRegistry& registry) {
    return std::make_unique<TDataDirectory>(&session_, path_, "db", &registry);
  }

  TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = fields_;
    return definition;
  }

  void Create(TDataDirectory& directory, std::string_view name) {
    directory.ReleaseTable(directory.CreateTableFiles(name, Definition(), false));
  }

  TDataTable* Open(std::string_view name, TTableOpenOptions options = {}) {
    return directory_->OpenTable(name, options);
  }

  bool Exists(std::string_view file) const { return fs::exists(folder_ / std::string(file)); }

  std::vector<TFieldDescriptor> fields_ = LaidOut({Field("ID", kFieldInteger)});
};

TEST_F(DataDirectoryTest, OpeningATableTwiceSharesOneObject) {
  Create(*directory_, "Customer");
  TDataTable* first = Open("Customer");
  TDataTable* second = Open("CUSTOMER.DAT");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(first->OpenCount(), 2);
  EXPECT_EQ(directory_->Tables().size(), 1u);
  EXPECT_EQ(directory_->GetDatabaseName(), path_.substr(0, path_.size() - 1));

  directory_->ReleaseTable(first);
  EXPECT_TRUE(second->IsOpen());
  directory_->ReleaseTable(second);
  EXPECT_TRUE(directory_->Tables().empty());
  EXPECT_EQ(CodeOf([&] { directory_->ReleaseTable(second); }), MOVARI_OSENOENT);
}

TEST_F(DataDirectoryTest, TablesAreKeptSortedByName) {
  for (const char* name : {"Vendor", "apple", "Bank"}) Create(*directory_, name);
  for (const char* name : {"Vendor", "apple", "Bank"}) Open(name);
  std::vector<std::string> names;
  for (const auto& table : directory_->Tables()) names.push_back(table->TableName());
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Bank", "Vendor"}));
  size_t index = 0;
  EXPECT_FALSE(directory_->FindTable("Cash", index));
  EXPECT_EQ(index, 2u);

  std::vector<std::string> listed;
  directory_->GetTableNames(listed, false);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Bank", "Vendor", "apple"}));
}

TEST_F(DataDirectoryTest, KeptOpenTableIsIdleAndServesTheNextOpen) {
  Create(*directory_, "T");
  directory_->KeepTablesOpen = true;
  TDataTable* table = Open("T");
  directory_->ReleaseTable(table);
  ASSERT_EQ(directory_->Tables().size(), 1u);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RefCount(), 0);
  EXPECT_EQ(Open("T"), table);
  directory_->ReleaseTable(table);

  // An exclusive user gets the table reopened exclusively, never the shared one.
  TDataTable* exclusive = Open("T", {.Exclusive = true});
  EXPECT_TRUE(exclusive->Exclusive);
  EXPECT_EQ(exclusive->Slot(), nullptr);
  TFileRegistry registry;
  auto other = NewDirectory(registry);
  EXPECT_EQ(CodeOf([&] { other->OpenTable("T", {}); }), MOVARI_OSEACCES);
  // An exclusive table is not kept open.
  directory_->ReleaseTable(exclusive);
  EXPECT_TRUE(directory_->Tables().empty());

  directory_->ReleaseIdleTables();
  EXPECT_TRUE(directory_->Tables().empty());
}

TEST_F(DataDirectoryTest, ExclusiveUseOfATableInUseIsRefused) {
  Create(*directory_, "T");
  TDataTable* shared = Open("T");
  EXPECT_EQ(CodeOf([&] { Open("T", {.Exclusive = true}); }), MOVARI_OSEACCES);
  EXPECT_EQ(LastRaisedError().context.table_name, "T");
  EXPECT_EQ(LastRaisedError().context.database_name, directory_->GetDatabaseName());
  directory_->ReleaseTable(shared);
  TDataTable* exclusive = Open("T", {.Exclusive = true});
  EXPECT_EQ(CodeOf([&] { Open("T"); }), MOVARI_OSEACCES);
  directory_->ReleaseTable(exclusive);
}

TEST_F(DataDirectoryTest, CreateRenameAndDeleteRefuseATableInUse) {
  Create(*directory_, "T");
  TDataTable* table = Open("T");
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles("T", Definition(), false); }),
            MOVARI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->RenameTable("T", nullptr, false, "U"); }), MOVARI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("T"); }), MOVARI_OSEACCES);
  EXPECT_TRUE(Exists("T.dat"));
  directory_->ReleaseTable(table);

  // Kept open but idle: closed first, then renamed or deleted.
  directory_->KeepTablesOpen = true;
  directory_->ReleaseTable(Open("T"));
  directory_->RenameTable("T", nullptr, false, "U.dat");
  EXPECT_TRUE(directory_->Tables().empty());
  EXPECT_TRUE(Exists("U.dat"));
  EXPECT_FALSE(Exists("T.dat"));
  directory_->ReleaseTable(Open("U"));
  directory_->DeleteTable("U");
  EXPECT_FALSE(Exists("U.dat"));
  EXPECT_FALSE(Exists("U.idx"));
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("U"); }), MOVARI_OSENOENT);

  // Creating over a kept table replaces it.
  Create(*directory_, "V");
  directory_->ReleaseTable(Open("V"));
  TDataTable* again = directory_->CreateTableFiles("V", Definition(), false);
  EXPECT_TRUE(again->Exclusive);
  directory_->ReleaseTable(again);
}

TEST_F(DataDirectoryTest, TableExistsAndTemporaryNames) {
  Create(*directory_, "Stock");
  EXPECT_TRUE(directory_->TableExists("stock", false, false));
  EXPECT_TRUE(directory_->TableExists("STOCK.DAT", false, false));
  EXPECT_FALSE(directory_->TableExists("Stock", true, false));
  TDataTable* table = Open("Stock");
  EXPECT_TRUE(directory_->TableExists("Stock", true, false));
  directory_->ReleaseTable(table);
  EXPECT_FALSE(directory_->TableExists("Absent", false, false));

  // Asked twice, the same name, until a table of that name is created.
  const std::string first = directory_->GetTempTableName();
  EXPECT_EQ(directory_->GetTempTableName(), first);
  EXPECT_EQ(first.substr(first.size() - 4), ".dat");
  EXPECT_EQ(first[first.size() - 5], '0');
  TDataTable* temporary = directory_->CreateTableFiles(first, Definition(), true);
  // Created new, yet an ordinary table file that other users can open.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(fs::status(folder_ / first).permissions(), static_cast<fs::perms>(0666 & ~mask));
  const std::string second = directory_->GetTempTableName();
  EXPECT_NE(second, first);
  EXPECT_EQ(second[second.size() - 5], '1');
  // A caller that raced for the same name is refused and asks again: the
  // table is in use, kept open, or its data file exists.
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles(first, Definition(), true); }),
            MOVARI_OSEACCES);
  directory_->ReleaseTable(temporary);
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles(first, Definition(), true); }),
            MOVARI_OSEACCES);
  directory_->KeepTablesOpen = true;
  directory_->ReleaseTable(Open(first));
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles(first, Definition(), true); }),
            MOVARI_TABLEEXISTS);
  EXPECT_EQ(directory_->Tables().size(), 1u);
  directory_->DeleteTable(first);
  EXPECT_FALSE(directory_->TableExists(first, false, true));
}

// Temporary names are searched on from the last one given, so a run of
// rewrites does not test every name its earlier ones hold. Whatever happens
// between requests (tables made under the names and kept open, released or
// deleted; files another process put at the next names, in either case;
// tables another directory on the folder made), a name given is never one
// that exists, and asked twice without being taken it is the same.
TEST_F(DataDirectoryTest, TemporaryNamesAreNeverOnesThatExist) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_TEMP_NAME_SEED", 1214);
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_TEMP_NAME_STEPS", 300));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_TEMP_NAME_SEED", seed));
  std::mt19937 random(seed);

  const std::string first = directory_->GetTempTableName();
  ASSERT_GT(first.size(), 5u);
  const std::string digits = first.substr(0, first.size() - 5);
  auto exists = [&](const std::string& name) {
    const std::string base = name.substr(0, name.size() - 4);
    return Exists(base + ".dat") || Exists(base + ".DAT") || Exists(base + ".Dat");
  };

  TFileRegistry other_registry;
  std::unique_ptr<TDataDirectory> other = NewDirectory(other_registry);
  std::vector<std::string> made;  // tables made under given names
  std::vector<TDataTable*> open;  // those of them kept open
  int given = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string name = directory_->GetTempTableName();
    ASSERT_FALSE(exists(name)) << name;
    ASSERT_EQ(directory_->FindOpenTable(directory_->TableNameOf(name)), nullptr) << name;
    ASSERT_EQ(name.substr(0, digits.size()), digits);
    ASSERT_EQ(directory_->GetTempTableName(), name);
    ++given;
    const uint32_t counter = static_cast<uint32_t>(
        std::stoul(name.substr(digits.size(), name.size() - 4 - digits.size())));
    switch (random() % 6) {
      case 0:  // taken and kept open
        open.push_back(directory_->CreateTableFiles(name, Definition(), true));
        made.push_back(name);
        break;
      case 1:  // taken and released
        Create(*directory_, name);
        made.push_back(name);
        break;
      case 2:  // a taken one deleted again
        if (!made.empty()) {
          const size_t at = random() % made.size();
          const std::string gone = made[at];
          made.erase(made.begin() + static_cast<std::ptrdiff_t>(at));
          auto held = std::find_if(open.begin(), open.end(), [&](TDataTable* t) {
            return t == directory_->FindOpenTable(directory_->TableNameOf(gone));
          });
          if (held != open.end()) {
            directory_->ReleaseTable(*held);
            open.erase(held);
          }
          directory_->DeleteTable(gone);
          ASSERT_FALSE(exists(gone)) << gone;
        }
        break;
      case 3: {  // files of other processes at the next names
        const uint32_t ahead = random() % 3;
        const char* extension = random() % 2 == 0 ? ".dat" : ".DAT";
        const std::string file = digits + std::to_string(counter + ahead) + extension;
        std::ofstream(folder_ / file) << "not a table";
        break;
      }
      case 4: {  // another directory's table at one of the next names
        const std::string other_name = digits + std::to_string(counter + random() % 3);
        if (!exists(other_name + ".dat")) Create(*other, other_name + ".dat");
        break;
      }
      default:  // asked and left
        break;
    }
  }
  for (TDataTable* table : open) directory_->ReleaseTable(table);
  EXPECT_EQ(given, steps);
}

TEST_F(DataDirectoryTest, TransactionOverListedTablesOpensThemFirst) {
  Create(*directory_, "A");
  Create(*directory_, "B");
  Create(*directory_, "C");
  TDataTable* c = Open("C");
  const std::vector<std::string> names = {"c", "a.dat"};
  directory_->StartTransaction(false, &names);
  EXPECT_TRUE(directory_->TransactionActive());
  EXPECT_TRUE(directory_->TransactionRestricted());
  TDataTable* a = directory_->FindOpenTable("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(directory_->TransactionTables().size(), 2u);
  EXPECT_EQ(directory_->TransactionTables()[0], a);
  EXPECT_EQ(directory_->TransactionTables()[1], c);
  EXPECT_EQ(a->RefCount(), 0);
  EXPECT_TRUE(a->InTransaction());
  EXPECT_EQ(directory_->FindOpenTable("B"), nullptr);
  // A second start does nothing.
  directory_->StartTransaction(false);
  EXPECT_TRUE(directory_->TransactionRestricted());

  // Another user's writer waits for the transaction bytes, even after a
  // commit without end.
  TFileRegistry registry;
  auto other = NewDirectory(registry);
  TDataTable* theirs = other->OpenTable("A", {});
  EXPECT_EQ(CodeOf([&] { theirs->WriteLockAndRefresh(); }), MOVARI_WRITELOCK);
  directory_->CommitTransaction(true, false, false);
  EXPECT_TRUE(directory_->TransactionActive());
  EXPECT_EQ(CodeOf([&] { theirs->WriteLockAndRefresh(); }), MOVARI_WRITELOCK);

  directory_->CommitTransaction(true, true, false);
  EXPECT_FALSE(directory_->TransactionActive());
  EXPECT_EQ(directory_->FindOpenTable("A"), nullptr);  // opened for the transaction only
  EXPECT_FALSE(c->InTransaction());
  theirs->WriteLockAndRefresh();
  theirs->WriteUnlock();
  other->ReleaseTable(theirs);
  directory_->ReleaseTable(c);

  // A listed table that does not exist: nothing starts, nothing stays open.
  const std::vector<std::string> missing = {"A", "Missing"};
  EXPECT_EQ(CodeOf([&] { directory_->StartTransaction(false, &missing); }), MOVARI_OSENOENT);
  EXPECT_FALSE(directory_->TransactionActive());
  EXPECT_TRUE(directory_->Tables().empty());
}

// Which of the transaction bytes of the given slots another process finds
// locked, asked of the system from a forked child: bit i for slots[i].
int TransBytesSeenLocked(const TDataDirectory& directory, const std::vector<int32_t>& slots) {
  const std::string file = directory.Locks()->LockFileName();
  std::vector<int64_t> bytes;
  for (int32_t slot : slots) bytes.push_back(directory.Locks()->Layout().TransByte(slot));
  std::string name = file;
  std::replace(name.begin(), name.end(), '\\', '/');
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(name.c_str(), O_RDWR);
    int seen = 0;
    for (size_t i = 0; fd >= 0 && i < bytes.size(); ++i) {
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = bytes[i];
      probe.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &probe) != 0) _exit(255);
      if (probe.l_type != F_UNLCK) seen |= 1 << i;
    }
    _exit(fd < 0 ? 254 : seen);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A transaction over listed tables takes the transaction bytes of tables
// with neighbouring slots together; another process still sees each byte
// held from the start and given back at the commit, and a byte held
// elsewhere makes the start wait, fail and give back as it always did.
TEST_F(DataDirectoryTest, ListedTransactionHoldsEachTableByteAsSeenFromOutside) {
  engine_.TableTransLockWaitTime = 1;
  for (const char* name : {"A", "B", "C", "D", "E"}) Create(*directory_, name);
  std::vector<int32_t> slots;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    TDataTable* table = Open(name);
    ASSERT_NE(table->Slot(), nullptr);
    slots.push_back(table->Slot()->Slot());
    directory_->ReleaseTable(table);
  }
  const std::vector<std::string> names = {"D", "A", "B", "C"};

  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);
  directory_->StartTransaction(false, &names);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0b01111);
  for (TDataTable* table : directory_->TransactionTables()) {
    EXPECT_EQ(table->Slot()->Flags(), kTransLockHeld);
    EXPECT_FALSE(table->Slot()->TransLockTakenAhead());
  }
  directory_->CommitTransaction(true, false, false);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0b01111);
  directory_->CommitTransaction(true, true, false);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);

  directory_->StartTransaction(false, &names);
  directory_->RollbackTransaction(false);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);

  // Another user's transaction holds C's byte.
  TFileRegistry registry;
  auto other = NewDirectory(registry);
  const std::vector<std::string> theirs = {"C"};
  other->StartTransaction(false, &theirs);
  EXPECT_EQ(CodeOf([&] { directory_->StartTransaction(false, &names); }), MOVARI_TRANSLOCK);
  EXPECT_FALSE(directory_->TransactionActive());
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0b00100);

  // Given back while the start waits for it: the start goes on.
  directory_->Locks()->Sleep = [&](uint32_t) {
    if (other->TransactionActive()) other->CommitTransaction(true, true, false);
  };
  directory_->StartTransaction(false, &names);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0b01111);
  directory_->CommitTransaction(true, true, false);
  EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);
}

// A table whose start fails after it took its transaction byte (its data
// header is found damaged as it looks for other processes' changes) gives
// the byte back: the start fails whole and another process sees no byte of
// it held, whether the byte was taken alone or ahead with its neighbours.
TEST_F(DataDirectoryTest, StartFailingAfterTheTransactionByteGivesItBack) {
  engine_.TableTransLockWaitTime = 1;
  const std::vector<std::string> all = {"A", "B", "C", "D", "E"};
  for (const std::string& name : all) Create(*directory_, name);
  std::vector<TDataTable*> open;
  std::vector<int32_t> slots;
  for (const std::string& name : all) {
    open.push_back(Open(name));
    ASSERT_NE(open.back()->Slot(), nullptr);
    slots.push_back(open.back()->Slot()->Slot());
  }
  const fs::path damaged = folder_ / "B.dat";
  ASSERT_TRUE(fs::exists(damaged));
  const std::vector<uint8_t> sound = test::ReadAll(damaged);

  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"the byte taken alone", {"B"}},
      {"the byte taken ahead in a run", {"A", "B", "C"}},
      {"the failing table last of its run", {"A", "B", "D"}},
      {"apart from the others", {"B", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = sound;
    bytes[kHeaderDigestOffset] ^= 0xFF;  // the engine's signature
    test::WriteAll(damaged, bytes);
    EXPECT_NE(CodeOf([&] { directory_->StartTransaction(false, &c.names); }), 0);
    EXPECT_FALSE(directory_->TransactionActive());
    EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);
    for (TDataTable* table : open) {
      EXPECT_FALSE(table->InTransaction());
      EXPECT_EQ(table->Slot()->Flags() & kTransLockHeld, 0);
    }

    // Mended, the same transaction starts, holds its bytes and ends.
    test::WriteAll(damaged, sound);
    directory_->StartTransaction(false, &c.names);
    EXPECT_NE(TransBytesSeenLocked(*directory_, slots), 0);
    directory_->CommitTransaction(true, true, false);
    EXPECT_EQ(TransBytesSeenLocked(*directory_, slots), 0);
  }
  for (TDataTable* table : open) directory_->ReleaseTable(table);
}

TEST_F(DataDirectoryTest, WholeDatabaseTransaction) {
  Create(*directory_, "A");
  Create(*directory_, "B");
  TDataTable* a = Open("A");
  directory_->StartTransaction(false);
  EXPECT_FALSE(directory_->TransactionRestricted());
  EXPECT_TRUE(a->InTransaction());
  // A table opened meanwhile joins.
  TDataTable* b = Open("B");
  EXPECT_TRUE(b->InTransaction());

  TFileRegistry registry;
  auto other = NewDirectory(registry);
  EXPECT_EQ(CodeOf([&] { other->StartTransaction(false); }), MOVARI_TRANSLOCK);
  EXPECT_FALSE(other->TransactionActive());

  directory_->RollbackTransaction(false);
  EXPECT_FALSE(a->InTransaction());
  EXPECT_FALSE(b->InTransaction());
  other->StartTransaction(false);
  EXPECT_TRUE(other->TransactionActive());
  other->RollbackTransaction(false);
  directory_->ReleaseTable(a);
  directory_->ReleaseTable(b);
  // Committing or rolling back without a transaction does nothing.
  directory_->CommitTransaction(true, true, false);
  directory_->RollbackTransaction(false);
  directory_->CommitActiveTransaction();
}

TEST_F(DataDirectoryTest, FolderWhoseLockFileCannotBeMadeIsReadOnly) {
  Create(*directory_, "T");
  directory_.reset();
  fs::remove(folder_ / "movari.lck");
  fs::create_directory(folder_ / "movari.lck");  // no lock file can take its place
  directory_ = NewDirectory(registry_);
  EXPECT_TRUE(directory_->ReadOnly());

  directory_->StartTransaction(false);
  EXPECT_FALSE(directory_->TransactionActive());
  EXPECT_EQ(CodeOf([&] { directory_->CreateTableFiles("U", Definition(), false); }),
            MOVARI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("T"); }), MOVARI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->RenameTable("T", nullptr, false, "U"); }), MOVARI_OSEACCES);
  TDataTable* table = Open("T");
  EXPECT_TRUE(table->ReadOnly);
  directory_->ReleaseTable(table);
  EXPECT_TRUE(Exists("T.dat"));
}

TEST_F(DataDirectoryTest, InMemoryDatabaseKeepsItsTablesInMemory) {
  TFileRegistry registry;
  TDataDirectory memory(&session_, "", "Memory", &registry);
  EXPECT_TRUE(memory.IsInMemory());
  EXPECT_FALSE(memory.ReadOnly());
  Create(memory, "Scratch");
  EXPECT_TRUE(memory.TableExists("Scratch", false, false));
  EXPECT_FALSE(Exists("Scratch.dat"));
  TDataTable* table = memory.OpenTable("Scratch", {});
  EXPECT_EQ(table->GetFieldCount(), 1);
  memory.ReleaseTable(table);
  memory.DeleteTable("Scratch");
  EXPECT_FALSE(memory.TableExists("Scratch", false, false));
}

// The process's registry outlives a restart of the engine: a table left in
// "Memory" must go with the shut-down, while one a session still holds open
// stays readable for it.
TEST_F(DataDirectoryTest, ShutdownFreesInMemoryTablesNotInUse) {
  engine_.Startup("movari.lck", engine_.DefaultServerSettings());
  {
    TDataDirectory memory(&session_, "", "Memory");
    Create(memory, "ShutdownLeft");
    Create(memory, "ShutdownHeld");
    TDataTable* held = memory.OpenTable("ShutdownHeld", {});
    engine_.Shutdown();
    engine_.Startup("movari.lck", engine_.DefaultServerSettings());
    EXPECT_FALSE(memory.TableExists("ShutdownLeft", false, false));
    EXPECT_TRUE(memory.TableExists("ShutdownHeld", false, false));
    EXPECT_EQ(held->GetFieldCount(), 1);
    memory.ReleaseTable(held);
    memory.DeleteTable("ShutdownHeld");
  }
  engine_.Shutdown();
  EXPECT_FALSE(FileRegistry().FileExists("ShutdownHeld.dat", true));
}

}  // namespace
}  // namespace kt7
