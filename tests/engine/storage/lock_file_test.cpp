#include "engine/storage/lock_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

// ---- Helpers

void Touch(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
}

void PutLE32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A lock file image: counter, L, then the names.
std::vector<uint8_t> LockFileImage(int32_t counter, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes;
  size_t list = 0;
  for (const auto& name : names) list += 1 + name.size();
  PutLE32(bytes, static_cast<uint32_t>(counter));
  PutLE32(bytes, static_cast<uint32_t>(4 + list));
  for (const auto& name : names) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  return bytes;
}

// A one-byte message between a forked child and its parent.
struct Channel {
  int fds[2] = {-1, -1};
  Channel() { EXPECT_EQ(pipe(fds), 0); }
  ~Channel() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void Send(char c) { EXPECT_EQ(write(fds[1], &c, 1), 1); }
  char Receive() {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : 0;
  }
  void SendInt(int32_t v) { EXPECT_EQ(write(fds[1], &v, sizeof v), ssize_t{sizeof v}); }
  int32_t ReceiveInt() {
    int32_t v = -1;
    return read(fds[0], &v, sizeof v) == ssize_t{sizeof v} ? v : -1;
  }
  // After a fork each side closes the end it does not use, so that a side
  // that dies is seen as an end of input rather than waited for forever.
  void KeepReadEnd() { CloseEnd(1); }
  void KeepWriteEnd() { CloseEnd(0); }

 private:
  void CloseEnd(int end) {
    close(fds[end]);
    fds[end] = -1;
  }
};

// Runs `body` in a child process; its result is the child's exit status
// (0 for success). Nothing of the child's failures reaches the test runner
// except through that status.
template <typename Body>
pid_t StartChild(Body body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7lockXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The engine's form of the folder: "\" delimiters and a trailing one.
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
    engine_.TableReadLockRetryCount = 3;
    engine_.TableWriteLockRetryCount = 3;
    engine_.TableTransLockRetryCount = 3;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Waits are only recorded, unless `real_waits` (processes that race).
  std::unique_ptr<TDataDirectoryLocks> NewLocks(TFileRegistry& registry, bool open = true,
                                                bool real_waits = false) {
    auto locks = std::make_unique<TDataDirectoryLocks>(engine_, nullptr, path_, false,
                                                       folder_.string(), &registry);
    locks->Sleep = [this, real_waits](uint32_t ms) {
      waits_.push_back(ms);
      if (real_waits) usleep(ms * 1000);
    };
    if (open) locks->OpenLockFile();
    return locks;
  }

  fs::path LockFile() const { return folder_ / "movari.lck"; }

  // Whether a byte of the lock file can be locked through a handle of its
  // own (the OS layer refuses overlaps with every other handle, in this
  // process or another).
  bool ByteIsFree(int64_t offset) {
    const FileHandle fd = OpenExistingFile(path_ + "movari.lck", false, false, false, false);
    EXPECT_NE(fd, kNoFileHandle);
    const bool free = LockFileRegion(fd, offset, 1);
    if (free) UnlockFileRegion(fd, offset, 1);
    CloseFileHandle(fd);
    return free;
  }

  // Which of the given bytes of the lock file another process finds locked,
  // asked of the system (F_OFD_GETLK) from a forked child: bit i for
  // offsets[i].
  int LockedSeenFromAnotherProcess(const std::vector<int64_t>& offsets) {
    const std::string file = LockFile().string();
    const pid_t child = StartChild([&] {
      const int fd = open(file.c_str(), O_RDWR);
      if (fd < 0) return 255;
      int seen = 0;
      for (size_t i = 0; i < offsets.size(); ++i) {
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = offsets[i];
        probe.l_len = 1;
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return 254;
        if (probe.l_type != F_UNLCK) seen |= 1 << i;
      }
      return seen;
    });
    return WaitChild(child);
  }

  // The transaction bytes of slots 1 .. count.
  std::vector<int64_t> TransBytes(int32_t count) const {
    std::vector<int64_t> bytes;
    for (int32_t slot = 1; slot <= count; ++slot)
      bytes.push_back(engine_.LockFileControlStart - slot);
    return bytes;
  }

  TDataEngine engine_;
  fs::path folder_;
  std::string path_;
  std::vector<uint32_t> waits_;
};

// ---- Creating and reading the slot list

TEST_F(LockFileTest, NewFolderGetsOneSlotPerTable) {
  Touch(folder_ / "Customer.dat");
  Touch(folder_ / "agent.dat");
  Touch(folder_ / "agent.idx");
  TFileRegistry registry;
  auto locks = NewLocks(registry);

  EXPECT_FALSE(locks->Disabled());
  ASSERT_EQ(locks->SlotCount(), 2u);
  EXPECT_EQ(locks->SlotEntry(0)->TableName(), "agent");
  EXPECT_EQ(locks->SlotEntry(0)->Slot(), 1);
  EXPECT_EQ(locks->SlotEntry(1)->TableName(), "Customer");
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(1, {"agent", "Customer"}));

  // Names are found ignoring case; a new name is appended and written.
  EXPECT_EQ(locks->GetTableSlot("CUSTOMER"), locks->SlotEntry(1));
  TDataTableLocks* vendor = locks->GetTableSlot("Vendor");
  EXPECT_EQ(vendor->Slot(), 3);
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(2, {"agent", "Customer", "Vendor"}));

  // A second directory (another session) reads the same list.
  auto second = NewLocks(registry);
  ASSERT_EQ(second->SlotCount(), 3u);
  EXPECT_EQ(second->GetTableSlot("vendor")->Slot(), 3);
}

TEST_F(LockFileTest, EmptyLockFileIsAnEmptyList) {
  Touch(LockFile());
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  EXPECT_FALSE(locks->Disabled());
  EXPECT_EQ(locks->SlotCount(), 0u);
  EXPECT_EQ(locks->GetTableSlot("First")->Slot(), 1);
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(1, {"First"}));
}

TEST_F(LockFileTest, CounterWrapsToOne) {
  WriteAll(LockFile(), LockFileImage(2147483647, {"a"}));
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  locks->GetTableSlot("b");
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(1, {"a", "b"}));
}

TEST_F(LockFileTest, FourThousandNinetySeventhNameIsRefused) {
  for (int i = 1; i <= 4095; ++i) Touch(folder_ / ("t" + std::to_string(i) + ".dat"));
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  ASSERT_EQ(locks->SlotCount(), 4095u);

  EXPECT_EQ(locks->GetTableSlot("last")->Slot(), 4096);
  EXPECT_EQ(CodeOf([&] { locks->GetTableSlot("one too many"); }), MOVARI_DATABASEFULL);
  EXPECT_EQ(LastRaisedError().context.database_name, folder_.string());
  EXPECT_EQ(locks->SlotCount(), 4096u);
  // Known names are still found, and the refusal left the control lock free.
  EXPECT_EQ(locks->GetTableSlot("T17")->Slot(), locks->GetTableSlot("t17")->Slot());
  EXPECT_TRUE(ByteIsFree(engine_.LockFileControlStart));
}

TEST_F(LockFileTest, DamagedLockFileRaisesReadErrorAndStaysAsItIs) {
  const std::vector<uint8_t> good = LockFileImage(5, {"abc", "de"});
  auto with_length = [&](uint32_t list_length) {
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(list_length >> (8 * i));
    return bytes;
  };
  std::vector<uint8_t> name_overrun = good;
  name_overrun[8 + 4] = 200;  // the second name claims 200 characters
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> too_many = LockFileImage(5, std::vector<std::string>(4097, ""));

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"truncated list", truncated},
      {"absurd length", with_length(0x7FFFFFFF)},
      {"negative length", with_length(0xFFFFFFF0)},
      {"length below its own size", with_length(3)},
      {"name past the end", name_overrun},
      {"more than 4,096 names", too_many},
      {"header cut short", {1, 0, 0, 0, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteAll(LockFile(), c.bytes);
    TFileRegistry registry;
    auto locks = NewLocks(registry, false);
    EXPECT_EQ(CodeOf([&] { locks->OpenLockFile(); }), MOVARI_READERR);
    EXPECT_EQ(LastRaisedError().context.table_name, path_ + "movari.lck");
    EXPECT_EQ(ReadAll(LockFile()), c.bytes);
  }
}

TEST_F(LockFileTest, ListRewrittenBehindOurBackIsDamage) {
  WriteAll(LockFile(), LockFileImage(1, {"a", "b"}));
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  ASSERT_EQ(locks->SlotCount(), 2u);

  // Fewer names than this process already numbered, or a name changed.
  for (const auto& names : {std::vector<std::string>{"a"}, std::vector<std::string>{"a", "x"}}) {
    WriteAll(LockFile(), LockFileImage(7, names));
    EXPECT_EQ(CodeOf([&] { locks->GetTableSlot("c"); }), MOVARI_READERR);
    EXPECT_EQ(ReadAll(LockFile()), LockFileImage(7, names));
    EXPECT_EQ(locks->SlotCount(), 2u);
  }
}

// A file object whose writes fail while `fail` is set.
class FailingWriteFile : public TPhysicalFile {
 public:
  FailingWriteFile(std::string_view name, bool* fail) : TPhysicalFile(name), fail_(fail) {}
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    if (*fail_) return -1;
    return TPhysicalFile::Write(handle, buffer, count);
  }

 private:
  bool* fail_;
};

TEST_F(LockFileTest, FailedWriteGivesNoSlot) {
  bool fail = false;
  TFileRegistry registry;
  registry.SetFileFactory([&fail](std::string_view name, bool) {
    return std::make_unique<FailingWriteFile>(name, &fail);
  });
  auto locks = NewLocks(registry);
  locks->GetTableSlot("one");
  ASSERT_EQ(ReadAll(LockFile()), LockFileImage(2, {"one"}));

  fail = true;
  EXPECT_EQ(CodeOf([&] { locks->GetTableSlot("two"); }), MOVARI_WRITEERR);
  EXPECT_EQ(locks->SlotCount(), 1u);
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(2, {"one"}));
  EXPECT_TRUE(ByteIsFree(engine_.LockFileControlStart));

  fail = false;
  EXPECT_EQ(locks->GetTableSlot("three")->Slot(), 2);
  EXPECT_EQ(ReadAll(LockFile()), LockFileImage(3, {"one", "three"}));
}

TEST_F(LockFileTest, FailedCreationLeavesTheFileToBeReadBack) {
  // The creator's write fails: its own list is not trusted, the empty file
  // is read back like any other opener's.
  Touch(folder_ / "a.dat");
  bool fail = true;
  TFileRegistry registry;
  registry.SetFileFactory([&fail](std::string_view name, bool) {
    return std::make_unique<FailingWriteFile>(name, &fail);
  });
  auto locks = NewLocks(registry);
  EXPECT_FALSE(locks->Disabled());
  EXPECT_EQ(locks->SlotCount(), 0u);
  fail = false;
  EXPECT_EQ(locks->GetTableSlot("b")->Slot(), 1);
}

// ---- Read-only folders

TEST_F(LockFileTest, LockFileThatCannotBeMadeDisablesLocking) {
  fs::create_directory(LockFile());  // a folder where the file should be
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  EXPECT_TRUE(locks->Disabled());

  // Slots come from the list in memory; every lock succeeds untouched.
  TDataTableLocks* table = locks->GetTableSlot("Customer");
  EXPECT_EQ(table->Slot(), 1);
  EXPECT_EQ(locks->GetTableSlot("customer"), table);
  EXPECT_TRUE(table->ReadLock());
  table->ReadUnlock();
  EXPECT_TRUE(table->WriteLock(true));
  table->WriteUnlock(true);
  EXPECT_TRUE(table->TransLock());
  table->TransUnlock();
  locks->LockTransaction();
  locks->UnlockTransaction();
  EXPECT_TRUE(fs::is_directory(LockFile()));
}

TEST_F(LockFileTest, LockFileHeldElsewhereDisablesLockingAfterElevenAttempts) {
  WriteAll(LockFile(), LockFileImage(1, {"a"}));
  const FileHandle holder = OpenExistingFile(path_ + "movari.lck", false, true, false, false);
  ASSERT_NE(holder, kNoFileHandle);
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  CloseFileHandle(holder);

  EXPECT_TRUE(locks->Disabled());
  EXPECT_EQ(waits_, std::vector<uint32_t>(10, 100));
}

TEST_F(LockFileTest, ReadOnlyLockFileOpensReadOnlyAndTakesNoLocks) {
  WriteAll(LockFile(), LockFileImage(1, {"a"}));
  chmod(folder_.c_str(), 0755);
  chmod(LockFile().c_str(), 0644);
  const std::vector<uint8_t> before = ReadAll(LockFile());

  // A user who may not write the lock file.
  const pid_t child = StartChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
    if (IsFileReadOnly(path_ + "movari.lck") != 1) return 77;
    TFileRegistry registry;
    auto locks = NewLocks(registry);
    if (!locks->Disabled()) return 1;
    TDataTableLocks* table = locks->GetTableSlot("b");
    if (!table->WriteLock(true)) return 2;
    locks->LockCommit();
    // Nothing is held: the whole lock space is free to another handle.
    const FileHandle probe = OpenExistingFile(path_ + "movari.lck", true, false, false, false);
    const TLockFileLayout& l = locks->Layout();
    const int64_t first = l.AllTableRegions();
    if (!LockFileRegion(probe, first, engine_.LockTop - first)) return 3;
    return 0;
  });
  const int status = WaitChild(child);
  if (status == 77) GTEST_SKIP() << "cannot run as a user without write access";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadAll(LockFile()), before);
}

// ---- Lock positions and retries

TEST_F(LockFileTest, LocksLieWhereEveryProcessExpectsThem) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    engine_.LargeFileSupport = large;
    engine_.Startup("movari.lck", engine_.DefaultServerSettings());
    const int64_t T = large ? INT64_MAX : int64_t{4294967295};
    const int64_t R = large ? 1'000'000'000 : 200'000'000;
    EXPECT_EQ(RecordLockOffset(engine_, 7), T - 7);
    EXPECT_EQ(SemaphoreLockOffset(engine_, 3), T - R - 3);

    fs::remove(LockFile());
    TFileRegistry registry;
    auto locks = NewLocks(registry);
    for (int i = 1; i < 3; ++i) locks->GetTableSlot("t" + std::to_string(i));
    TDataTableLocks* table = locks->GetTableSlot("t3");
    ASSERT_EQ(table->Slot(), 3);

    // Table region of slot 3 and its transaction byte.
    const int64_t region = T - 65535 - 4096 - 3 * 65535;
    EXPECT_TRUE(table->WriteLock(true));
    EXPECT_FALSE(ByteIsFree(region));
    EXPECT_FALSE(ByteIsFree(region + 65534));
    EXPECT_TRUE(ByteIsFree(region - 1));
    EXPECT_TRUE(ByteIsFree(region + 65535));
    EXPECT_FALSE(ByteIsFree(T - 65535 - 3));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 2));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 4));
    table->WriteUnlock(true);
    EXPECT_TRUE(ByteIsFree(region));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 3));

    // Database transaction lock: all 4,096 transaction bytes.
    locks->LockTransaction();
    EXPECT_FALSE(ByteIsFree(T - 65535 - 1));
    EXPECT_FALSE(ByteIsFree(T - 65535 - 4096));
    EXPECT_TRUE(ByteIsFree(T - 65535));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 4097));
    locks->UnlockTransaction();

    // Commit lock: every table region.
    locks->LockCommit();
    EXPECT_FALSE(ByteIsFree(T - 65535 - 4096 - 1));
    EXPECT_FALSE(ByteIsFree(T - 65535 - 4096 - 268431360));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 4096));
    EXPECT_TRUE(ByteIsFree(T - 65535 - 4096 - 268431361));
    locks->UnlockCommit();

    // A read lock holds one byte of its region, which keeps a writer out.
    EXPECT_TRUE(table->ReadLock());
    auto other = NewLocks(registry);
    EXPECT_EQ(CodeOf([&] { other->GetTableSlot("t3")->WriteLock(false); }), MOVARI_WRITELOCK);
    table->ReadUnlock();
    EXPECT_FALSE(other->GetTableSlot("t3")->WriteLock(false));
  }
}

TEST_F(LockFileTest, RetrySettingOfCMeansCWaits) {
  TFileRegistry registry;
  auto holder = NewLocks(registry);
  auto waiter = NewLocks(registry);
  holder->GetTableSlot("T")->WriteLock(false);
  TDataTableLocks* table = waiter->GetTableSlot("T");
  for (uint16_t retries : {0, 1, 5}) {
    SCOPED_TRACE(retries);
    engine_.TableReadLockRetryCount = retries;
    engine_.TableReadLockWaitTime = 7;
    waits_.clear();
    EXPECT_EQ(CodeOf([&] { table->ReadLock(); }), MOVARI_READLOCK);
    EXPECT_EQ(LastRaisedError().context.table_name, "T");
    EXPECT_EQ(waits_, std::vector<uint32_t>(retries, 7));
    EXPECT_EQ(table->Flags(), 0);
  }
}

TEST_F(LockFileTest, LockResultsTellWhatWasNewlyTaken) {
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  TDataTableLocks* table = locks->GetTableSlot("T");

  EXPECT_TRUE(table->ReadLock());
  EXPECT_FALSE(table->ReadLock());
  table->ReadUnlock();
  table->ReadUnlock();  // not held: nothing

  EXPECT_TRUE(table->WriteLock(true));
  EXPECT_EQ(table->Flags(), kWriteLockHeld | kTransLockHeld);
  EXPECT_FALSE(table->WriteLock(true));
  EXPECT_FALSE(table->ReadLock());  // the write lock covers reading
  table->WriteUnlock(true);
  EXPECT_EQ(table->Flags(), 0);

  EXPECT_TRUE(table->TransLock());
  EXPECT_FALSE(table->TransLock());
  EXPECT_FALSE(table->WriteLock(true));  // the byte was already held
  table->WriteUnlock(false);
  EXPECT_EQ(table->Flags(), kTransLockHeld);
  table->TransUnlock();
  EXPECT_EQ(table->Flags(), 0);
}

TEST_F(LockFileTest, WriterOutsideATransactionWaitsForTheTransactionByte) {
  TFileRegistry registry;
  auto in_transaction = NewLocks(registry);
  auto writer = NewLocks(registry);
  in_transaction->GetTableSlot("T")->TransLock();
  TDataTableLocks* table = writer->GetTableSlot("T");

  EXPECT_EQ(CodeOf([&] { table->WriteLock(true); }), MOVARI_WRITELOCK);
  EXPECT_EQ(table->Flags(), 0);
  // Without the transaction byte the region itself is free.
  EXPECT_FALSE(table->WriteLock(false));
  table->WriteUnlock(false);

  // A failed region lock gives back only the byte this call took.
  auto reader = NewLocks(registry);
  reader->GetTableSlot("U")->ReadLock();
  TDataTableLocks* u = writer->GetTableSlot("U");
  EXPECT_EQ(CodeOf([&] { u->WriteLock(true); }), MOVARI_WRITELOCK);
  EXPECT_EQ(u->Flags(), 0);
  EXPECT_TRUE(ByteIsFree(engine_.LockFileControlStart - u->Slot()));
  EXPECT_TRUE(u->TransLock());
  EXPECT_EQ(CodeOf([&] { u->WriteLock(true); }), MOVARI_WRITELOCK);
  EXPECT_EQ(u->Flags(), kTransLockHeld);
  EXPECT_FALSE(ByteIsFree(engine_.LockFileControlStart - u->Slot()));
}

// Bytes of neighbouring slots go with one call, yet another process sees
// each held and given back exactly as if each had been taken alone.
TEST_F(LockFileTest, TransactionBytesTakenAheadAreHeldAndGivenBackOneByOne) {
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  std::vector<TDataTableLocks*> t;
  for (int i = 1; i <= 6; ++i) t.push_back(locks->GetTableSlot("t" + std::to_string(i)));
  ASSERT_EQ(t[5]->Slot(), 6);
  const std::vector<int64_t> bytes = TransBytes(6);

  // Slots 1-3 are one run; 5 stands alone and is left to TransLock.
  EXPECT_TRUE(locks->TakeTransBytesAhead({t[2], t[0], t[4], t[1]}));
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b000111);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(t[i]->Flags(), kTransLockHeld);
    EXPECT_TRUE(t[i]->TransLockTakenAhead());
  }
  EXPECT_EQ(t[4]->Flags(), 0);
  EXPECT_FALSE(ByteIsFree(bytes[1]));

  // Each entry's first TransLock claims its byte as newly taken.
  EXPECT_TRUE(t[0]->TransLock());
  EXPECT_FALSE(t[0]->TransLock());
  EXPECT_TRUE(t[1]->TransLock());
  EXPECT_TRUE(t[4]->TransLock());
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b010111);

  // Given back one at a time, from the middle of the run too.
  t[1]->TransUnlock();
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b010101);
  EXPECT_TRUE(ByteIsFree(bytes[1]));
  EXPECT_FALSE(ByteIsFree(bytes[0]));
  // A write lock of an entry whose byte is held takes no byte of its own.
  EXPECT_FALSE(t[2]->WriteLock(true));
  t[2]->WriteUnlock(false);
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b010101);

  // A byte nobody claimed goes back alone; a claimed one stays.
  locks->GiveBackTransBytesAhead();
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b010001);
  EXPECT_EQ(t[2]->Flags(), 0);
  EXPECT_FALSE(t[2]->TransLockTakenAhead());
  t[0]->TransUnlock();
  t[4]->TransUnlock();
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0);
  for (TDataTableLocks* entry : t) EXPECT_EQ(entry->Flags(), 0);

  // Held bytes are skipped; what remains is taken by runs again.
  EXPECT_TRUE(t[1]->TransLock());
  EXPECT_TRUE(locks->TakeTransBytesAhead({t[0], t[1], t[2], t[3]}));
  EXPECT_FALSE(t[1]->TransLockTakenAhead());
  EXPECT_TRUE(t[2]->TransLockTakenAhead());
  EXPECT_FALSE(t[0]->TransLockTakenAhead());  // a lone byte
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b001110);
  locks->GiveBackTransBytesAhead();
  t[1]->TransUnlock();
  EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0);
}

// A run with one byte held elsewhere is not taken at all; each byte is then
// taken as before, with the same waits, error and release.
TEST_F(LockFileTest, RunWithAByteHeldElsewhereFallsBackToEachByte) {
  TFileRegistry registry;
  auto locks = NewLocks(registry);
  auto other = NewLocks(registry);
  std::vector<TDataTableLocks*> t;
  for (int i = 1; i <= 3; ++i) t.push_back(locks->GetTableSlot("t" + std::to_string(i)));
  TDataTableLocks* theirs = other->GetTableSlot("t2");
  const std::vector<int64_t> bytes = TransBytes(3);
  engine_.TableTransLockWaitTime = 7;

  for (bool cross_process : {false, true}) {
    SCOPED_TRACE(cross_process);
    Channel to_child;
    Channel to_parent;
    pid_t holder = -1;
    if (cross_process) {
      holder = StartChild([&] {
        to_child.KeepReadEnd();
        to_parent.KeepWriteEnd();
        TFileRegistry own;
        auto child = NewLocks(own);
        child->GetTableSlot("t2")->TransLock();
        to_parent.Send('h');
        return to_child.Receive() == 'r' ? 0 : 1;
      });
      to_child.KeepWriteEnd();
      to_parent.KeepReadEnd();
      ASSERT_EQ(to_parent.Receive(), 'h');
    } else {
      theirs->TransLock();
    }
    auto release = [&] {
      if (cross_process) {
        to_child.Send('r');
        EXPECT_EQ(WaitChild(holder), 0);
      } else {
        theirs->TransUnlock();
      }
    };

    EXPECT_FALSE(locks->TakeTransBytesAhead(t));
    EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b010);
    for (TDataTableLocks* entry : t) EXPECT_EQ(entry->Flags(), 0);

    EXPECT_TRUE(t[0]->TransLock());
    waits_.clear();
    EXPECT_EQ(CodeOf([&] { t[1]->TransLock(); }), MOVARI_TRANSLOCK);
    EXPECT_EQ(waits_, std::vector<uint32_t>(3, 7));
    EXPECT_EQ(t[1]->Flags(), 0);
    EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b011);

    // Given back during the wait: taken at the next attempt.
    waits_.clear();
    locks->Sleep = [&](uint32_t ms) {
      waits_.push_back(ms);
      if (waits_.size() == 1) release();
    };
    EXPECT_TRUE(t[1]->TransLock());
    EXPECT_EQ(waits_, std::vector<uint32_t>{7});
    EXPECT_TRUE(t[2]->TransLock());
    EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0b111);
    for (TDataTableLocks* entry : t) entry->TransUnlock();
    EXPECT_EQ(LockedSeenFromAnotherProcess(bytes), 0);
    locks->Sleep = [this](uint32_t ms) { waits_.push_back(ms); };
  }
}

TEST_F(LockFileTest, DatabaseLocksMarkEverySlotAndExcludeOthers) {
  TFileRegistry registry;
  auto mine = NewLocks(registry);
  auto other = NewLocks(registry);
  mine->GetTableSlot("A");
  mine->GetTableSlot("B");
  TDataTableLocks* other_b = other->GetTableSlot("B");

  mine->LockTransaction();
  for (size_t i = 0; i < mine->SlotCount(); ++i)
    EXPECT_EQ(mine->SlotEntry(i)->Flags(), kTransLockHeld);
  EXPECT_EQ(CodeOf([&] { other_b->TransLock(); }), MOVARI_TRANSLOCK);
  EXPECT_EQ(LastRaisedError().context.database_name, folder_.string());
  EXPECT_EQ(CodeOf([&] { other->LockTransaction(); }), MOVARI_TRANSLOCK);
  mine->UnlockTransaction();
  EXPECT_EQ(mine->SlotEntry(0)->Flags(), 0);
  EXPECT_TRUE(other_b->TransLock());
  other_b->TransUnlock();

  mine->LockCommit();
  EXPECT_EQ(mine->SlotEntry(1)->Flags(), kWriteLockHeld);
  EXPECT_EQ(CodeOf([&] { other_b->ReadLock(); }), MOVARI_READLOCK);
  mine->UnlockCommit();
  EXPECT_EQ(mine->SlotEntry(1)->Flags(), 0);
  EXPECT_TRUE(other_b->ReadLock());
  EXPECT_EQ(CodeOf([&] { mine->LockCommit(); }), MOVARI_TRANSLOCK);
  EXPECT_EQ(CodeOf([&] { mine->UnlockCommit(); }), MOVARI_TRANSUNLOCK);
}

TEST_F(LockFileTest, InMemoryDatabaseLocksBetweenSessions) {
  TFileRegistry registry;
  auto make = [&] {
    auto locks =
        std::make_unique<TDataDirectoryLocks>(engine_, nullptr, "", true, "Memory", &registry);
    locks->Sleep = [](uint32_t) {};
    locks->OpenLockFile();
    return locks;
  };
  auto first = make();
  auto second = make();
  EXPECT_FALSE(first->Disabled());
  EXPECT_EQ(first->GetTableSlot("Mem")->Slot(), 1);
  EXPECT_EQ(second->GetTableSlot("mem")->Slot(), 1);
  first->GetTableSlot("Mem")->WriteLock(true);
  EXPECT_EQ(CodeOf([&] { second->GetTableSlot("Mem")->ReadLock(); }), MOVARI_READLOCK);
  EXPECT_FALSE(fs::exists(folder_ / "movari.lck"));
  first->GetTableSlot("Mem")->WriteUnlock(true);

  // A run of transaction bytes taken at once, then given back one by one.
  std::vector<TDataTableLocks*> mine;
  std::vector<TDataTableLocks*> theirs;
  for (const char* name : {"Mem", "Mem2", "Mem3"}) {
    mine.push_back(first->GetTableSlot(name));
    theirs.push_back(second->GetTableSlot(name));
  }
  EXPECT_TRUE(first->TakeTransBytesAhead(mine));
  for (TDataTableLocks* entry : theirs)
    EXPECT_EQ(CodeOf([&] { entry->TransLock(); }), MOVARI_TRANSLOCK);
  EXPECT_FALSE(second->TakeTransBytesAhead(theirs));
  EXPECT_TRUE(mine[1]->TransLock());
  first->GiveBackTransBytesAhead();
  EXPECT_TRUE(theirs[0]->TransLock());
  EXPECT_EQ(CodeOf([&] { theirs[1]->TransLock(); }), MOVARI_TRANSLOCK);
  EXPECT_TRUE(theirs[2]->TransLock());
  mine[1]->TransUnlock();
  EXPECT_TRUE(theirs[1]->TransLock());
  for (TDataTableLocks* entry : theirs) entry->TransUnlock();
}

// ---- Across processes

TEST_F(LockFileTest, TwoProcessesShareTheSlots) {
  Touch(folder_ / "Company.dat");
  Channel to_child;
  Channel to_parent;
  const pid_t child = StartChild([&] {
    to_child.KeepReadEnd();
    to_parent.KeepWriteEnd();
    TFileRegistry registry;
    auto locks = NewLocks(registry, true, true);
    if (locks->Disabled()) return 9;
    to_parent.SendInt(locks->GetTableSlot("ChildA")->Slot());
    to_parent.SendInt(locks->GetTableSlot("ChildB")->Slot());
    if (to_child.Receive() != 'g') return 1;  // the parent has added its names
    for (const char* name : {"company", "ChildA", "ChildB", "ParentA", "ParentB"})
      to_parent.SendInt(locks->GetTableSlot(name)->Slot());
    return 0;
  });

  to_child.KeepWriteEnd();
  to_parent.KeepReadEnd();
  TFileRegistry registry;
  // Both processes may find no lock file and race to create it.
  auto locks = NewLocks(registry, true, true);
  EXPECT_FALSE(locks->Disabled());
  locks->GetTableSlot("ParentA");
  locks->GetTableSlot("ParentB");
  const int32_t child_a = to_parent.ReceiveInt();
  const int32_t child_b = to_parent.ReceiveInt();
  to_child.Send('g');
  std::vector<int32_t> child_view;
  for (int i = 0; i < 5; ++i) child_view.push_back(to_parent.ReceiveInt());
  EXPECT_EQ(WaitChild(child), 0);

  std::vector<int32_t> parent_view;
  for (const char* name : {"Company", "childa", "childb", "parenta", "parentb"})
    parent_view.push_back(locks->GetTableSlot(name)->Slot());
  EXPECT_EQ(child_view, parent_view);
  EXPECT_EQ(parent_view[1], child_a);
  EXPECT_EQ(parent_view[2], child_b);
  std::vector<int32_t> sorted = parent_view;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(LockFileTest, WriterWaitsForAReaderInAnotherProcess) {
  WriteAll(LockFile(), LockFileImage(1, {}));
  Channel to_child;
  Channel to_parent;
  // Both processes open the lock file and add the table's slot at once:
  // each waits for the other's hold on the control bytes, which lasts
  // through a sync of the lock file, so their waits must really wait (a
  // recorded wait would spend the retries in a few milliseconds).
  const pid_t child = StartChild([&] {
    to_child.KeepReadEnd();
    to_parent.KeepWriteEnd();
    TFileRegistry registry;
    auto locks = NewLocks(registry, true, true);
    TDataTableLocks* table = locks->GetTableSlot("Invoice");
    if (!table->ReadLock()) return 1;
    to_parent.Send('r');  // reading
    if (to_child.Receive() != 'u') return 2;
    table->ReadUnlock();
    // Now the parent writes: a reader waits, and gives up after its retries.
    if (to_child.Receive() != 'w') return 3;
    engine_.TableReadLockRetryCount = 2;
    waits_.clear();
    if (CodeOf([&] { table->ReadLock(); }) != MOVARI_READLOCK) return 4;
    if (waits_.size() != 2) return 5;
    return 0;
  });

  to_child.KeepWriteEnd();
  to_parent.KeepReadEnd();
  TFileRegistry registry;
  auto locks = NewLocks(registry, true, true);
  TDataTableLocks* table = locks->GetTableSlot("invoice");
  if (to_parent.Receive() != 'r') FAIL() << "the child ended with status " << WaitChild(child);
  engine_.TableWriteLockRetryCount = 32768;
  int waits = 0;
  locks->Sleep = [&](uint32_t ms) {
    if (++waits == 1) to_child.Send('u');  // let go once the writer waits
    usleep(ms * 1000);
  };
  EXPECT_TRUE(table->WriteLock(true));
  EXPECT_GE(waits, 1);
  to_child.Send('w');
  EXPECT_EQ(WaitChild(child), 0);
  table->WriteUnlock(true);
}

}  // namespace
}  // namespace kt7
