#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// A forked child that runs `action`, reports its one-byte result and keeps
// what it holds (open files, locks) until the parent lets it go.
class Child {
 public:
  explicit Child(const std::function<int()>& action) {
    if (pipe(to_parent_) != 0 || pipe(to_child_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      char result = static_cast<char>(action());
      char go;
      if (write(to_parent_[1], &result, 1) != 1 || read(to_child_[0], &go, 1) != 1) _exit(2);
      _exit(0);
    }
    char result = -1;
    if (read(to_parent_[0], &result, 1) != 1) result = -1;
    result_ = result;
  }
  ~Child() {
    char go = 'x';
    if (write(to_child_[1], &go, 1) != 1) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]}) close(fd);
  }
  int result() const { return result_; }

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  int result_ = -1;
};

std::string EngineForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Name(const std::string& name) const { return EngineForm(Path(name)); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Opens through the test's registry; the handle or the negative code.
  int32_t Open(const std::string& name, bool in_memory, bool exclusive, TBaseFile** file = nullptr,
               bool* read_only = nullptr) {
    bool ro = read_only != nullptr && *read_only;
    bool attribute = false;
    TBaseFile* object = nullptr;
    int32_t result =
        registry_.OpenFile(name, in_memory, exclusive, false, false, ro, object, attribute);
    if (file != nullptr) *file = object;
    if (read_only != nullptr) *read_only = ro;
    return result;
  }

  std::string dir_;
  TFileRegistry registry_;
};

// ---- Registry: one object per name, sharing rules --------------------------------

TEST_F(FileLayerTest, CaseAndBlankVariantsOfANameShareOneObject) {
  Put("Company.DAT", "abc");
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    const std::string name = Name("Company.DAT");
    TBaseFile* first = nullptr;
    if (in_memory) {
      ASSERT_EQ(registry_.CreateFile(name, true, false, false, first), 1);
      ASSERT_EQ(registry_.CloseFile(first, true, 1), 0);
    }
    // Handle numbers count on over the object's life.
    const int32_t h1 = Open(name, in_memory, false, &first);
    ASSERT_EQ(h1, in_memory ? 2 : 1);
    TBaseFile* second = nullptr;
    EXPECT_EQ(Open("  " + Lower(name) + " ", in_memory, false, &second), h1 + 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(registry_.Count(in_memory), 1u);
    size_t index;
    EXPECT_TRUE(registry_.FindOpenFile(Lower(name) + "\t", in_memory, index));

    EXPECT_EQ(registry_.CloseFile(first, in_memory, h1), 0);
    EXPECT_EQ(registry_.CloseFile(first, in_memory, h1 + 1), 0);
    // A disk file leaves the registry with its last handle; an in-memory one
    // stays with its contents.
    EXPECT_EQ(registry_.Count(in_memory), in_memory ? 1u : 0u);
    if (!in_memory) {
      EXPECT_EQ(registry_.CloseFile(first, false, h1), -MOVARI_OSENOENT)
          << "a close of an object no longer registered";
    }
  }
}

TEST_F(FileLayerTest, ExclusiveAndSharedOpensRefuseEachOther) {
  struct Case {
    bool first_exclusive;
    bool second_exclusive;
    bool refused;
  };
  const Case cases[] = {
      {false, false, false},
      {false, true, true},
      {true, false, true},
      {true, true, true},
  };
  Put("t.dat", "x");
  for (bool in_memory : {false, true}) {
    if (in_memory) {
      TBaseFile* made = nullptr;
      ASSERT_EQ(registry_.CreateFile(Name("t.dat"), true, false, false, made), 1);
      registry_.CloseFile(made, true, 1);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "memory " << in_memory << " first " << c.first_exclusive
                                      << " second " << c.second_exclusive);
      TBaseFile* file = nullptr;
      int32_t first = Open(Name("t.dat"), in_memory, c.first_exclusive, &file);
      ASSERT_GT(first, 0);
      int32_t second = Open(Name("T.DAT"), in_memory, c.second_exclusive);
      if (c.refused) {
        EXPECT_EQ(second, -MOVARI_OSEACCES);
      } else {
        EXPECT_EQ(second, first + 1);
      }
      if (second > 0) registry_.CloseFile(file, in_memory, second);
      registry_.CloseFile(file, in_memory, first);
    }
  }
  // Creating a file that is open is refused too, and leaves it as it was.
  TBaseFile* file = nullptr;
  int32_t handle = Open(Name("t.dat"), false, false, &file);
  TBaseFile* made = nullptr;
  EXPECT_EQ(registry_.CreateFile(Name("t.dat"), false, false, false, made), -MOVARI_OSEACCES);
  EXPECT_EQ(made, nullptr);
  registry_.CloseFile(file, false, handle);
  EXPECT_EQ(Get("t.dat"), "x");
}

TEST_F(FileLayerTest, ExclusiveAndSharedOpensRefuseEachOtherAcrossProcesses) {
  Put("t.dat", "x");
  const std::string name = Name("t.dat");
  // The holder is a child with a registry of its own; the parent has never
  // opened the file, so its refusal comes from the system.
  auto hold = [&](bool exclusive) {
    return [name, exclusive] {
      auto* own = new TFileRegistry;  // kept open until the child exits
      bool read_only = false;
      bool attribute = false;
      TBaseFile* file = nullptr;
      return own->OpenFile(name, false, exclusive, false, false, read_only, file, attribute) > 0
                 ? 1
                 : 0;
    };
  };
  {
    Child holder(hold(true));
    ASSERT_EQ(holder.result(), 1);
    EXPECT_EQ(Open(name, false, false), -MOVARI_OSEACCES);
    EXPECT_EQ(Open(name, false, true), -MOVARI_OSEACCES);
    EXPECT_EQ(registry_.Count(false), 0u) << "a failed open leaves no entry";
  }
  {
    Child holder(hold(false));
    ASSERT_EQ(holder.result(), 1);
    EXPECT_EQ(Open(name, false, true), -MOVARI_OSEACCES);
    TBaseFile* file = nullptr;
    int32_t shared = Open(name, false, false, &file);
    EXPECT_GT(shared, 0);
    if (shared > 0) registry_.CloseFile(file, false, shared);
  }
  TBaseFile* file = nullptr;
  int32_t alone = Open(name, false, true, &file);
  EXPECT_GT(alone, 0) << "free again once the holder is gone";
  if (alone > 0) registry_.CloseFile(file, false, alone);
}

TEST_F(FileLayerTest, ReadOnlyFilesOpenReadOnly) {
  // A second user of a system file opened for reading only is told so.
  Put("r.dat", "data");
  TBaseFile* file = nullptr;
  bool read_only = true;
  int32_t reader = Open(Name("r.dat"), false, false, &file, &read_only);
  ASSERT_GT(reader, 0);
  EXPECT_TRUE(read_only);
  bool second_read_only = false;
  int32_t writer = Open(Name("r.dat"), false, false, nullptr, &second_read_only);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(second_read_only);
  registry_.CloseFile(file, false, writer);
  registry_.CloseFile(file, false, reader);

  // A file this process may not write opens read-only and says why; checked
  // as an ordinary user, since root may write anything.
  Put("attr.dat", "data");
  chmod(Path("attr.dat").c_str(), 0444);
  chmod(dir_.c_str(), 0755);
  const std::string name = Name("attr.dat");
  Child user([name] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
    TEngineFile engine_file(name, false, new TFileRegistry);
    try {
      engine_file.Open();
    } catch (const EMOVARIEngineError&) {
      return 1;
    }
    if (!engine_file.ReadOnly) return 2;
    if (!engine_file.AttributeReadOnly) return 3;
    char bytes[4];
    engine_file.Read(bytes, 4, false);
    return std::memcmp(bytes, "data", 4) == 0 ? 0 : 4;
  });
  EXPECT_EQ(user.result(), 0);
}

// ---- In-memory files ---------------------------------------------------------------

TEST_F(FileLayerTest, InMemoryFileKeepsItsBytesUntilCreatedAgain) {
  TEngineFile file("Memory\\Keep.dat", true, &registry_);
  file.CreateFile();
  file.Write("persist", 7);
  file.Close();
  EXPECT_EQ(registry_.Count(true), 1u);
  EXPECT_TRUE(file.Exists());

  file.Open();
  char bytes[7] = {};
  EXPECT_EQ(file.Read(bytes, 7, false), 7);
  EXPECT_EQ(std::string(bytes, 7), "persist");
  file.Close();

  file.CreateFile();
  EXPECT_EQ(file.GetSize(), 0);
  file.Close();
  file.Delete();
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(registry_.Count(true), 0u);
}

TEST_F(FileLayerTest, InMemoryFileSpansBlocksAndReadsUpToItsEnd) {
  TMemoryFile file("m");
  int32_t h = file.CreateHandle();
  const char ten[] = "0123456789";
  EXPECT_EQ(file.Seek(h, 0, 65530), 65530);
  EXPECT_EQ(file.Write(h, ten, 10), 10);
  EXPECT_EQ(file.GetSize(), 65540);
  EXPECT_EQ(file.Capacity(), 2 * 65536);

  char out[16] = {};
  file.Seek(h, 0, 65530);
  EXPECT_EQ(file.Read(h, out, 10), 10);
  EXPECT_EQ(std::string(out, 10), ten);

  // Across the end: the bytes up to it; beyond the end: none.
  file.Seek(h, 0, 65535);
  EXPECT_EQ(file.Read(h, out, 16), 5);
  EXPECT_EQ(std::string(out, 5), "56789");
  file.Seek(h, 0, 70000);
  EXPECT_EQ(file.Read(h, out, 1), 0);
  file.Seek(h, 0, -1);
  EXPECT_EQ(file.Read(h, out, 1), 0);
  EXPECT_EQ(file.Write(h, ten, 1), 0) << "no byte lies before the start";

  // Shortened, then lengthened past the old bytes: the gap reads zeros.
  file.Seek(h, 0, 65532);
  EXPECT_EQ(file.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 65532);
  file.Seek(h, 0, 65539);
  EXPECT_EQ(file.Write(h, "Z", 1), 1);
  file.Seek(h, 0, 65530);
  EXPECT_EQ(file.Read(h, out, 10), 10);
  EXPECT_EQ(std::string(out, 10), std::string("01") + std::string(7, '\0') + "Z");

  // Emptied: every block goes.
  file.Seek(h, 0, 0);
  file.Write(h, nullptr, 0);
  EXPECT_EQ(file.Capacity(), 0);
  EXPECT_EQ(file.Read(h, out, 1), 0);
  // Handles keep positions of their own.
  int32_t other = file.OpenHandle();
  EXPECT_EQ(other, h + 1);
  file.Write(h, "ab", 2);
  EXPECT_EQ(file.Read(other, out, 2), 2);
  EXPECT_EQ(std::string(out, 2), "ab");
}

// ---- Region locks --------------------------------------------------------------------

TEST_F(FileLayerTest, RegionLocksRefuseOverlapsAndUnlockByStart) {
  struct Step {
    bool lock;
    int64_t start;
    int64_t length;
    bool ok;
  };
  const Step steps[] = {
      {true, 100, 100, true},    // [100, 199]
      {true, 150, 1, false},     // inside
      {true, 100, 1, false},     // same start
      {true, 50, 51, false},     // ends on the first byte
      {true, 199, 5, false},     // starts on the last byte
      {true, 200, 1, true},      // adjacent
      {true, 0, 0, false},       // empty
      {true, -5, 10, false},     // before the start
      {false, 150, 1, false},    // no region starts there
      {false, 100, 1, true},     // by start alone: [100, 199] goes
      {true, 150, 1, true},      // free again
      {false, 100, 100, false},  // already gone
  };
  Put("locks.dat", "");
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    TEngineFile file(Name("locks.dat"), in_memory, &registry_);
    if (in_memory) {
      file.CreateFile();
    } else {
      file.Open();
    }
    for (const Step& s : steps) {
      EXPECT_EQ(file.LockRegion(s.lock, s.length, s.start), s.ok)
          << (s.lock ? "lock " : "unlock ") << s.start << " + " << s.length;
    }
    file.Close();
    EXPECT_FALSE(file.LockRegion(true, 1, 0)) << "no file object while closed";
  }
}

TEST_F(FileLayerTest, ThousandsOfOneByteRegionsAsATransactionHoldsThem) {
  // Record locks: one byte each below a top, taken at falling offsets as
  // records are appended, and some at scattered ones.
  constexpr int64_t kTop = 1'000'000;
  constexpr int64_t kCount = 5000;
  Put("many.dat", "");
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    TEngineFile file(Name("many.dat"), in_memory, &registry_);
    if (in_memory) {
      file.CreateFile();
    } else {
      file.Open();
    }
    for (int64_t n = 1; n <= kCount; ++n) ASSERT_TRUE(file.LockRegion(true, 1, kTop - 2 * n)) << n;
    for (int64_t n = 1; n <= kCount; n += 499) {
      EXPECT_FALSE(file.LockRegion(true, 1, kTop - 2 * n)) << "held: " << n;
      EXPECT_FALSE(file.LockRegion(true, 3, kTop - 2 * n - 1)) << "overlaps: " << n;
      EXPECT_TRUE(file.LockRegion(true, 1, kTop - 2 * n + 1)) << "the gap: " << n;
      EXPECT_TRUE(file.LockRegion(false, 1, kTop - 2 * n + 1));
    }
    EXPECT_EQ(file.FileObject()->Regions().size(), static_cast<size_t>(kCount));
    // Given back lowest byte first, as a transaction ends.
    for (int64_t n = kCount; n >= 1; --n) ASSERT_TRUE(file.LockRegion(false, 1, kTop - 2 * n)) << n;
    EXPECT_TRUE(file.FileObject()->Regions().empty());
    EXPECT_FALSE(file.LockRegion(false, 1, kTop - 2)) << "nothing left to unlock";
    EXPECT_TRUE(file.LockRegion(true, kCount * 2, kTop - 2 * kCount)) << "all free again";
    file.Close();
  }
}

TEST_F(FileLayerTest, DiskRegionLocksAgreeWithTheSystem) {
  Put("agree.dat", "");
  TEngineFile file(Name("agree.dat"), false, &registry_);
  file.Open();
  ASSERT_TRUE(file.LockRegion(true, 100, 1000));
  // Another process is refused the range while it is held, and gets it once
  // the unlock by start alone has released the whole system range.
  // A raw system lock: the child's copy of this process's lock table must
  // not decide it.
  const std::string path = Path("agree.dat");
  auto try_lock = [path] {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1050;
    lock.l_len = 1;
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
  };
  EXPECT_EQ(Child(try_lock).result(), 0);
  ASSERT_TRUE(file.LockRegion(false, 1, 1000));
  EXPECT_EQ(Child(try_lock).result(), 1);

  // Closing the last handle drops what is held, in the list and the system.
  ASSERT_TRUE(file.LockRegion(true, 100, 1000));
  TBaseFile* object = file.FileObject();
  EXPECT_EQ(object->Regions().size(), 1u);
  file.Close();
  EXPECT_EQ(Child(try_lock).result(), 1);
}

// ---- Rename, delete, list, unique names ------------------------------------------------

TEST_F(FileLayerTest, RenameAndDeleteFollowTheRegistry) {
  Put("a.dat", "A");
  Put("b.dat", "B");
  TEngineFile open_b(Name("b.dat"), false, &registry_);
  open_b.Open();
  EXPECT_EQ(registry_.RenameFile(Name("a.dat"), false, Name("B.DAT")), -MOVARI_OSEACCES)
      << "onto a registered name";
  EXPECT_EQ(registry_.RenameFile(Name("b.dat"), false, Name("c.dat")), -MOVARI_OSEACCES)
      << "an open file";
  EXPECT_EQ(registry_.DeleteFile(Name("b.dat"), false), -MOVARI_OSEACCES);
  open_b.Close();

  EXPECT_EQ(registry_.RenameFile(Name("a.dat"), false, Name("c.dat")), 0);
  EXPECT_EQ(Get("c.dat"), "A");
  EXPECT_EQ(registry_.RenameFile(Name("c.dat"), false, Name("b.dat")), -MOVARI_OSEACCES)
      << "onto an existing file on disk";
  EXPECT_EQ(registry_.DeleteFile(Name("c.dat"), false), 0) << "unregistered: deleted on disk";
  EXPECT_FALSE(fs::exists(Path("c.dat")));
  EXPECT_EQ(registry_.DeleteFile(Name("c.dat"), false), -MOVARI_OSENOENT);

  // In memory: only the registry counts.
  TEngineFile mem("Memory\\One.dat", true, &registry_);
  mem.CreateFile();
  mem.Close();
  EXPECT_EQ(registry_.RenameFile("Memory\\Nothing.dat", true, "Memory\\X.dat"), -MOVARI_OSENOENT);
  mem.Rename("Memory\\Two.dat");
  EXPECT_EQ(mem.FileName, "Memory\\Two.dat");
  EXPECT_FALSE(registry_.FileExists("Memory\\One.dat", true));
  EXPECT_TRUE(registry_.FileExists(" memory\\two.DAT", true));
  mem.Rename("Memory\\TWO.dat");  // a change of letter case alone
  EXPECT_EQ(registry_.DeleteFile("Memory\\Nothing.dat", true), -MOVARI_OSENOENT);

  try {
    TEngineFile missing(Name("missing.dat"), false, &registry_);
    missing.Open();
    FAIL() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_OSENOENT);
    EXPECT_EQ(e.ErrorTableName, Name("missing.dat"));
  }
}

TEST_F(FileLayerTest, ListsInMemoryFilesAndMakesUniqueNames) {
  for (const char* name : {"Memory\\Cust.dat", "Memory\\Cust.idx", "Memory\\Inv.DAT"}) {
    TEngineFile file(name, true, &registry_);
    file.CreateFile();
    file.Close();
  }
  std::vector<std::string> list;
  registry_.ListFiles(true, "Memory\\*.dat", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"Cust", "Inv"}));
  registry_.ListFiles(true, "Memory\\C*", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"Cust.dat", "Cust.idx"}));

  const std::string digits = std::to_string(CurrentThreadID()).substr(0, 5);
  EXPECT_EQ(registry_.MakeUniqueFileName("Memory", ".dat", true), "Memory\\" + digits + "0.dat");
  Put(digits + "0.tmp", "");
  Put(digits + "1.tmp", "");
  EXPECT_EQ(registry_.MakeUniqueFileName(EngineForm(dir_), ".tmp", false), Name(digits + "2.tmp"));
}

TEST_F(FileLayerTest, ScratchFilesAreNewPrivateAndGoWithTheirLastHandle) {
  const std::string name = registry_.MakeUniqueFileName(EngineForm(dir_), ".tmp", false);
  {
    TEngineFile scratch(name, false, &registry_);
    scratch.Temporary = true;
    scratch.CreateFile();
    struct stat st;
    ASSERT_EQ(stat(NativePath(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    scratch.Write("tmp", 3);
    scratch.Close();
    EXPECT_FALSE(fs::exists(NativePath(name))) << "deleted after its last handle";
  }

  // A name that turned up meanwhile (or a planted link) is never reused or
  // followed: the create fails with EEXIST, and the caller takes the next.
  Put("victim.txt", "keep");
  fs::create_symlink(Path("victim.txt"), NativePath(name));
  TEngineFile scratch(name, false, &registry_);
  scratch.Temporary = true;
  try {
    scratch.CreateFile();
    FAIL() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_OSEACCES);
    EXPECT_EQ(e.OSErrorCode, EEXIST);
  }
  EXPECT_EQ(Get("victim.txt"), "keep");
  EXPECT_FALSE(scratch.IsOpen());
  EXPECT_EQ(registry_.Count(false), 0u);
  EXPECT_NE(registry_.MakeUniqueFileName(EngineForm(dir_), ".tmp", false), name);
}

// ---- Engine files: short transfers become errors -----------------------------------------

// A disk file whose writes and flushes fail on demand.
class TFailingFile : public TPhysicalFile {
 public:
  using TPhysicalFile::TPhysicalFile;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    if (fail_writes) return count > 0 ? count - 1 : -1;
    return TPhysicalFile::Write(handle, buffer, count);
  }
  bool Flush() override { return !fail_writes && TPhysicalFile::Flush(); }
  static inline bool fail_writes = false;
};

TEST_F(FileLayerTest, EngineFileTurnsShortTransfersIntoErrors) {
  registry_.SetFileFactory([](std::string_view name, bool) -> std::unique_ptr<TBaseFile> {
    return std::make_unique<TFailingFile>(name);
  });
  TEngineFile file(Name("e.dat"), false, &registry_);
  file.CreateFile();
  file.Write("0123456789", 10);
  EXPECT_EQ(file.Seek(0, 4), 4);
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_EQ(file.Seek(1, 0), 4) << "GetSize keeps the position";

  char bytes[16];
  EXPECT_EQ(file.Read(bytes, 16, true), 6);
  file.Seek(0, 4);
  auto code_of = [](const std::function<void()>& action) -> std::pair<uint32_t, std::string> {
    try {
      action();
    } catch (const EMOVARIEngineError& e) {
      return {e.ErrorCode, e.ErrorTableName};
    }
    return {0, ""};
  };
  EXPECT_EQ(code_of([&] { file.Read(bytes, 16, false); }),
            std::make_pair(uint32_t{MOVARI_READERR}, Name("e.dat")));

  TFailingFile::fail_writes = true;
  EXPECT_EQ(code_of([&] { file.Write("ab", 2); }),
            std::make_pair(uint32_t{MOVARI_WRITEERR}, Name("e.dat")));
  EXPECT_EQ(code_of([&] { file.Write(nullptr, 0); }).first, uint32_t{MOVARI_WRITEERR});
  EXPECT_EQ(code_of([&] { file.Flush(); }).first, uint32_t{MOVARI_WRITEERR})
      << "a failed flush is no success";
  TFailingFile::fail_writes = false;

  // A count of 0 sets the end of the file at the position.
  file.Seek(0, 3);
  file.Write(nullptr, 0);
  EXPECT_EQ(file.GetSize(), 3);
  file.Close();
  EXPECT_EQ(Get("e.dat"), "012");
  EXPECT_EQ(code_of([&] { file.Read(bytes, 1, true); }).first, uint32_t{MOVARI_READERR});
}

// The head of a table file is checked at every read step; on a local disk it
// is copied from a view shared with the system's cache instead of read.
TEST_F(FileLayerTest, HeadCopiesSeeEveryWriteAtOnceAndNeverPassTheEnd) {
  TEngineFile file(Name("h.dat"), false, &registry_);
  file.CreateFile();
  const std::string bytes(600, 'a');
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  TBaseFile& object = *file.FileObject();
  char head[512] = {};
  if (!object.CopyHead(head, sizeof head)) GTEST_SKIP() << "no shared views on this file system";
  EXPECT_EQ(std::string(head, 3), "aaa");

  // Another process writes through its own descriptor; no read is needed to see it.
  const std::string path = Path("h.dat");
  EXPECT_EQ(Child([&] {
              const int fd = ::open(path.c_str(), O_WRONLY);
              const bool ok = fd >= 0 && ::pwrite(fd, "XYZ", 3, 10) == 3;
              if (fd >= 0) ::close(fd);
              return ok ? 1 : 0;
            }).result(),
            1);
  ASSERT_TRUE(object.CopyHead(head, sizeof head));
  EXPECT_EQ(std::string(head + 9, 5), "aXYZa");

  // Cut below the head, the file offers no copy (a view past the end would
  // fault) until it holds the head again.
  file.Seek(0, 100);
  file.Write(nullptr, 0);
  EXPECT_FALSE(object.CopyHead(head, sizeof head));
  file.Seek(0, 100);
  file.Write(bytes.data(), 500);
  ASSERT_TRUE(object.CopyHead(head, sizeof head));
  EXPECT_EQ(head[511], 'a');

  // In-memory files and what is no regular file offer none.
  TEngineFile memory(Name("m.dat"), true, &registry_);
  memory.CreateFile();
  memory.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_FALSE(memory.FileObject()->CopyHead(head, sizeof head));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  errno = 0;
  EXPECT_EQ(MapFileHead(pipe_ends[0], 16), nullptr);
  EXPECT_EQ(errno, ENODEV);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
}  // namespace kt7
