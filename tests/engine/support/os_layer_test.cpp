/*
 * Exercises the layer between the engine and the operating system: files, names found ignoring
 * case, region locks, shared and exclusive opens, error codes, clock and identity. The file tests
 * work in a temporary folder of their own, prepare and inspect it with plain library calls, and
 * hand names with backslashes to the layer. Since locks and opens must hold between handles of one
 * process as well as between processes, many tests fork a child that takes or tries a lock while
 * the parent keeps its own. Error codes are checked directly after the failing call, because they
 * come from the last system error.
 */
#include "engine/support/os_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// A forked child that runs `action` at once, reports its one-byte result
// through a pipe and keeps whatever it holds (open files, locks) until
// Finish; so the parent can try its side while the child's state stands.
class Child {
 public:
  // Both pipes must exist before the fork so that the two sides share them. The parent's read
  // blocks until the child has run the action, so once the constructor returns, what the child
  // opened or locked is in place. The child leaves through _exit, which skips the exit handlers
  // and buffered output it inherited from the test program. The result travels as one char, so
  // actions should return small numbers.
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
  // Finish comes before the closes because it still writes to the pipe. A test that returns early
  // through a failed ASSERT also ends its child here.
  ~Child() {
    Finish();
    for (int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]}) close(fd);
  }

  int result() const { return result_; }
  // Sends the byte the child is waiting for, then waits for its end. The byte is needed: the child
  // holds a copy of the pipe's write end, so closing the parent's end would not wake it. After
  // waitpid the system has closed the child's files and dropped its locks, which callers rely on
  // when they lock next. Setting pid_ to -1 makes a second call, such as the one in the
  // destructor, do nothing.
  void Finish() {
    if (pid_ <= 0) return;
    char go = 'x';
    if (write(to_child_[1], &go, 1) != 1) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  int result_ = -1;
};

// Runs `action` in a forked child and returns its result. A child inherits a
// copy of this process's lock table, so what it is refused proves the system
// lock only when the holder is another child or the check is a raw fcntl.
int InChild(const std::function<int()>& action) {
  Child child(action);
  // The child ends when this local object is destroyed, so locks it took are gone by the time the
  // caller sees the result.
  return child.result();
}

std::string EngineForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Gives each test an empty folder, so tests may reuse file names and list the whole folder without
// seeing each other's entries.
class OSLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place. A failed
    // ASSERT in SetUp keeps the test body from running without a folder.
    char pattern[] = "/tmp/kt7_os_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The system path and the engine's name ("\" delimiters) of a test file.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Name(const std::string& name) const { return EngineForm(Path(name)); }

  // Writes past the tested layer, which therefore learns nothing of the new name; the held listing
  // test depends on that. The temporary stream is closed at the end of the statement, so the bytes
  // are in the file on return.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string too, so an empty result alone does not prove that the
  // file exists.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the folder itself and not through the layer, with files, links and subfolders alike. The
  // set makes the comparison independent of the order the system lists them in.
  std::set<std::string> Entries(const std::string& folder = "") const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.empty() ? dir_ : Path(folder))) {
      names.insert(e.path().filename());
    }
    return names;
  }

  std::string dir_;
};

// ---- Files ---------------------------------------------------------------------

TEST_F(OSLayerTest, ReadsWritesSeeksAndTruncates) {
  // The file created here goes through one sequence in which every step depends on the position or
  // the bytes left by the one before.
  FileHandle h = CreateOrTruncateFile(Name("t.dat"), false, false);
  ASSERT_NE(h, kNoFileHandle);
  EXPECT_EQ(WriteFileBytes(h, "0123456789", 10), 10);
  // The second argument is the origin (0 start, 1 current position, 2 end) and the third the
  // distance. The result is the new position from the start: from 2, moving 3 on gives 5, which
  // leaves the five bytes 56789 to read.
  EXPECT_EQ(SeekFile64(h, 2, 0), 10);
  EXPECT_EQ(SeekFile64(h, 0, 2), 2);
  EXPECT_EQ(SeekFile64(h, 1, 3), 5);
  char buf[32] = {};
  EXPECT_EQ(ReadFileBytes(h, buf, 20), 5);
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(ReadFileBytes(h, buf, 20), 0) << "at the end: 0, not -1";

  // Two bytes at offset 1 turn 0123456789 into 0AB3456789. The pointer stays at 10, where the
  // earlier reads left it, as the seek by zero below confirms.
  EXPECT_EQ(WriteFileBytesAt(h, "AB", 2, 1), 2);
  EXPECT_EQ(ReadFileBytesAt(h, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "0AB3");
  EXPECT_EQ(ReadFileBytesAt(h, buf, 4, 100), 0);
  EXPECT_EQ(SeekFile64(h, 1, 0), 10) << "positional calls leave the file pointer";

  EXPECT_EQ(SeekFile64(h, 0, 4), 4);
  // The cut is made at the current position, so the seek to 4 decides what remains.
  EXPECT_TRUE(TruncateFileAtPosition(h));
  EXPECT_TRUE(FlushFileToDisk(h));
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_EQ(Get("t.dat"), "0AB3");
  // The handle has been closed, so the read fails with -1, which callers can tell from the 0 at
  // the end of a file.
  EXPECT_EQ(ReadFileBytes(h, buf, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEBADF);
}

TEST_F(OSLayerTest, SyncsFilesAndFoldersByName) {
  Put("Sync.dat", "x");
  EXPECT_TRUE(SyncFileByName(Name("sync.DAT"))) << "found ignoring case";
  EXPECT_TRUE(SyncFolderToDisk(EngineForm(dir_)));
  EXPECT_FALSE(SyncFileByName(Name("none.dat")));
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);
  EXPECT_FALSE(SyncFolderToDisk(Name("Sync.dat"))) << "a file is not a folder";
}

// Every kind of sync is a file change to the kill seam: counted once, and a
// process told to stop at it is killed there, not after it.
TEST_F(OSLayerTest, EverySyncIsAFileChangeTheKillSeamStopsAt) {
  Put("Sync.dat", "x");
  // Opened before any fork, so the children inherit it and the sync of a file's buffers can run
  // there as well.
  const FileHandle handle = OpenExistingFile(Name("Sync.dat"), false, false, false, false);
  ASSERT_NE(handle, kNoFileHandle);
  const std::vector<std::pair<std::string, std::function<bool()>>> syncs = {
      {"a file's buffers", [&] { return FlushFileToDisk(handle); }},
      {"a file by name", [&] { return SyncFileByName(Name("Sync.dat")); }},
      {"a folder", [&] { return SyncFolderToDisk(EngineForm(dir_)); }},
      {"a folder's file system", [&] { return SyncFolderFileSystem(EngineForm(dir_)); }},
  };
  // The child's exit code, or -1 when it was killed.
  const auto in_child = [](int64_t stop, const std::function<bool()>& sync) {
    // Empties the output buffers first, so the child does not start with a copy of text the parent
    // has yet to print.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      StopAtFileChange(stop);
      _exit(sync() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -2;
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : -3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -4;
  };
  for (const auto& [what, sync] : syncs) {
    SCOPED_TRACE(what);
    // The count is compared as a difference because it runs on through the process. The stop is
    // relative too: 1 means the very next change, so the sync dies on it. With 2 the child
    // survives, which also shows that a sync does not count as two changes.
    const int64_t before = FileChangeCount();
    EXPECT_TRUE(sync());
    EXPECT_EQ(FileChangeCount(), before + 1);
    EXPECT_EQ(in_child(1, sync), -1);
    EXPECT_EQ(in_child(2, sync), 1) << "the second change from now is the one it stops at";
  }
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST_F(OSLayerTest, MissingFilesAndFoldersFailWithTheirCodes) {
  EXPECT_EQ(OpenExistingFile(Name("none.dat"), false, false, false, false), kNoFileHandle);
  EXPECT_EQ(LastOSError(), ENOENT);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);
  EXPECT_EQ(OpenExistingFile(Name("nodir\\x.dat"), true, false, false, false), kNoFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);

  // The answer has three values: 0 writable, 1 read-only, 255 failed. A caller that tests it as a
  // truth value would take a missing file for a read-only one.
  EXPECT_EQ(IsFileReadOnly(Name("none.dat")), 255);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);

  // A folder is not a file to these calls. The refusal of the open has to come from the layer,
  // since the system itself opens a folder for reading without complaint.
  fs::create_directory(Path("folder"));
  EXPECT_EQ(FileAgeDos(Name("folder")), -1);
  EXPECT_FALSE(FileExistsOnDisk(Name("folder")));
  EXPECT_FALSE(FileExistsOnDisk(Name("none.dat")));
  EXPECT_EQ(OpenExistingFile(Name("folder"), true, false, false, false), kNoFileHandle);

  EXPECT_EQ(CreateOrTruncateFile(Name("nodir\\x.dat"), false, false), kNoFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);
  EXPECT_FALSE(DeleteDiskFile(Name("none.dat")));
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSENOENT);
}

TEST_F(OSLayerTest, ReadOnlyHandleCannotWrite) {
  Put("r.dat", "abc");
  EXPECT_EQ(IsFileReadOnly(Name("r.dat")), 0);
  FileHandle h = OpenExistingFile(Name("r.dat"), true, false, false, false);
  ASSERT_NE(h, kNoFileHandle);
  // The refusal comes at the write, with the bad handle code, and not when the handle is opened.
  EXPECT_EQ(WriteFileBytes(h, "x", 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEBADF);
  CloseFileHandle(h);
  if (geteuid() != 0) {  // root may write any file
    // With the write permission gone, the open for writing already fails, and with the access code
    // instead of the bad handle code above.
    fs::permissions(Path("r.dat"), fs::perms::owner_read);
    EXPECT_EQ(IsFileReadOnly(Name("r.dat")), 1);
    EXPECT_EQ(OpenExistingFile(Name("r.dat"), false, false, false, false), kNoFileHandle);
    EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  }
}

TEST_F(OSLayerTest, FileAgeIsTheLocalDosDateTime) {
  Put("a.dat", "x");
  struct tm local = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 4 March 2021, 05:06:09 local time. With
  // tm_isdst at -1, mktime works out daylight saving itself, so the test passes in any time zone.
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  fs::last_write_time(Path("a.dat"), fs::file_time_type::clock::from_sys(
                                         std::chrono::system_clock::from_time_t(mktime(&local))));
  // The year counts from 1980, so 2021 is 41. Seconds are stored in units of two: 9 becomes 4 and
  // the odd second is lost.
  const int32_t expected = (41 << 25) | (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 4;
  EXPECT_EQ(FileAgeDos(Name("a.dat")), expected);

  // Before 1980 the format has no value; the file still exists.
  struct timespec times[2] = {{0, UTIME_OMIT}, {86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("a.dat").c_str(), times, 0), 0);
  EXPECT_EQ(FileAgeDos(Name("a.dat")), (1 << 21) | (1 << 16));
  EXPECT_TRUE(FileExistsOnDisk(Name("a.dat")));
}

TEST_F(OSLayerTest, CreateKeepsOrSetsModesAndReplacesContents) {
  Put("old.dat", "old bytes");
  FileHandle h = CreateOrTruncateFile(Name("old.dat"), false, false);
  ASSERT_NE(h, kNoFileHandle);
  CloseFileHandle(h);
  EXPECT_EQ(Get("old.dat"), "");

  // The mask can be read only by setting one, so the old mask is put back at once. With the common
  // 022 the new file's mode is 0644.
  mode_t mask = umask(022);
  umask(mask);
  h = CreateOrTruncateFile(Name("new.dat"), false, false);
  ASSERT_NE(h, kNoFileHandle);
  CloseFileHandle(h);
  EXPECT_EQ(fs::status(Path("new.dat")).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // The second argument marks the file as temporary, which restricts it to its owner whatever the
  // folder's other files allow.
  h = CreateOrTruncateFile(Name("temp.dat"), true, false);
  ASSERT_NE(h, kNoFileHandle);
  CloseFileHandle(h);
  EXPECT_EQ(fs::status(Path("temp.dat")).permissions(), static_cast<fs::perms>(0600));

  // A temporary file is never reached through a symbolic link.
  Put("target.dat", "keep");
  fs::create_symlink(Path("target.dat"), Path("link.tmp"));
  // The open fails before any truncation, so the link's target keeps its bytes.
  EXPECT_EQ(CreateOrTruncateFile(Name("link.tmp"), true, false), kNoFileHandle);
  EXPECT_EQ(Get("target.dat"), "keep");
  // Nor is a table file: an existing target keeps its bytes, a dangling
  // link makes no file where it points.
  fs::create_symlink(Path("target.dat"), Path("link.dat"));
  fs::create_symlink(Path("absent.dat"), Path("dangling.dat"));
  EXPECT_EQ(CreateOrTruncateFile(Name("link.dat"), false, false), kNoFileHandle);
  // The link is found under another case and recognised as a link although its target does not
  // exist. An ordinary creating open would follow it and make absent.dat, which the check below
  // rules out.
  EXPECT_EQ(CreateOrTruncateFile(Name("DANGLING.dat"), false, false), kNoFileHandle);
  EXPECT_EQ(Get("target.dat"), "keep");
  EXPECT_FALSE(fs::exists(Path("absent.dat")));
  // The question is about the entry itself, not what it points to: a dangling link answers true, a
  // plain file and a missing name answer false.
  EXPECT_TRUE(IsSymbolicLink(Name("LINK.DAT")));
  EXPECT_TRUE(IsSymbolicLink(Name("dangling.dat")));
  EXPECT_FALSE(IsSymbolicLink(Name("target.dat")));
  EXPECT_FALSE(IsSymbolicLink(Name("none.dat")));
}

TEST_F(OSLayerTest, ScratchFilesAreNewPrivateAndRefuseTakenNames) {
  // The mode is read while the handle is still open, since the file must be private from its
  // creation on and not after a later step.
  FileHandle h = CreateNewScratchFile(Name("s0.tmp"), false);
  ASSERT_NE(h, kNoFileHandle);
  EXPECT_EQ(fs::status(Path("s0.tmp")).permissions(), static_cast<fs::perms>(0600));
  // Kept as a table, it takes the mode every table file of the folder has.
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(SetOrdinaryFileMode(h));
  EXPECT_EQ(fs::status(Path("s0.tmp")).permissions(), static_cast<fs::perms>(0666 & ~mask));
  CloseFileHandle(h);

  // Unlike CreateOrTruncateFile, this call does not reuse an existing file, even one that nobody
  // has open.
  EXPECT_EQ(CreateNewScratchFile(Name("s0.tmp"), false), kNoFileHandle);
  EXPECT_EQ(LastOSError(), EEXIST);
  EXPECT_EQ(CreateNewScratchFile(Name("S0.TMP"), false), kNoFileHandle) << "taken in any case";
  EXPECT_EQ(LastOSError(), EEXIST);

  Put("target.dat", "keep");
  fs::create_symlink(Path("target.dat"), Path("s1.tmp"));
  // The link occupies the name, so creation fails just as for a file and its target stays
  // untouched.
  EXPECT_EQ(CreateNewScratchFile(Name("s1.tmp"), false), kNoFileHandle);
  EXPECT_EQ(Get("target.dat"), "keep");
}

TEST_F(OSLayerTest, NamesAreFoundIgnoringCase) {
  fs::create_directory(Path("Data"));
  Put("Data/company.dat", "abc");
  // The folder's name is in another case as well, so each part of the path has to be looked up,
  // not just the last.
  const std::string folder = EngineForm(dir_) + "\\DATA\\";

  FileHandle h = OpenExistingFile(folder + "Company.DAT", false, false, false, false);
  ASSERT_NE(h, kNoFileHandle);
  char buf[8];
  EXPECT_EQ(ReadFileBytes(h, buf, 8), 3);
  CloseFileHandle(h);
  EXPECT_TRUE(FileExistsOnDisk(folder + "COMPANY.dat"));
  // The result carries the spelling on disk for both the folder and the file.
  EXPECT_EQ(NativePath(folder + "COMPANY.dat"), Path("Data/company.dat"));

  // Creating an existing name in another case reaches the existing file...
  h = CreateOrTruncateFile(folder + "COMPANY.DAT", false, false);
  ASSERT_NE(h, kNoFileHandle);
  CloseFileHandle(h);
  EXPECT_EQ(Entries("Data"), (std::set<std::string>{"company.dat"}));
  EXPECT_EQ(Get("Data/company.dat"), "");
  // ...and a new name keeps the given spelling in the found folder.
  h = CreateOrTruncateFile(folder + "NewTable.Dat", false, false);
  ASSERT_NE(h, kNoFileHandle);
  CloseFileHandle(h);
  EXPECT_EQ(Entries("Data"), (std::set<std::string>{"company.dat", "NewTable.Dat"}));

  EXPECT_TRUE(DeleteDiskFile(folder + "NEWTABLE.DAT"));
  EXPECT_EQ(Entries("Data"), (std::set<std::string>{"company.dat"}));
}

// A held listing answers what the folder itself answers, as long as the
// names change through this layer: the same steps, once without and once
// with the folder's listing held, find the same files and leave the same
// entries.
TEST_F(OSLayerTest, AHeldListingFindsWhatTheFolderHolds) {
  // One step of the script that runs in both passes; the result says whether the call succeeded or
  // found the name.
  struct Step {
    const char* what;
    std::function<bool(const std::string&)> run;  // given the folder's engine name
  };
  // The handle is closed at once because later steps rename and delete the file, which is refused
  // while it is open.
  const auto create = [](const std::string& name) {
    FileHandle h = CreateOrTruncateFile(name, false, false);
    return h != kNoFileHandle && CloseFileHandle(h);
  };
  const auto scratch = [](const std::string& name) {
    FileHandle h = CreateNewScratchFile(name, false);
    return h != kNoFileHandle && CloseFileHandle(h);
  };
  // Order matters, as each step works on the names left by the earlier ones. Old.dat leaves the
  // folder as out.dat and returns as Back.dat, so the second pass does not meet a leftover;
  // New.dat ends as Moved.dat, and Work.tmp is deleted.
  const std::vector<Step> steps = {
      {"found before any change", [](auto f) { return FileExistsOnDisk(f + "OLD.DAT"); }},
      {"missing in every case", [](auto f) { return FileExistsOnDisk(f + "New.dat"); }},
      {"created", [&](auto f) { return create(f + "New.dat"); }},
      {"found in another case", [](auto f) { return FileExistsOnDisk(f + "NEW.DAT"); }},
      {"created again in another case", [&](auto f) { return create(f + "new.DAT"); }},
      {"renamed in another case",
       [](auto f) { return RenameDiskFile(f + "NEW.dat", f + "Moved.dat"); }},
      {"old name gone", [](auto f) { return FileExistsOnDisk(f + "new.dat"); }},
      {"new name found", [](auto f) { return FileExistsOnDisk(f + "MOVED.DAT"); }},
      {"scratch name made", [&](auto f) { return scratch(f + "Work.tmp"); }},
      {"scratch name taken", [&](auto f) { return scratch(f + "WORK.TMP"); }},
      {"deleted in another case", [](auto f) { return DeleteDiskFile(f + "work.TMP"); }},
      {"deleted name gone", [](auto f) { return FileExistsOnDisk(f + "Work.tmp"); }},
      {"renamed out of the folder",
       [this](auto f) { return RenameDiskFile(f + "old.dat", Name("out.dat")); }},
      {"moved name gone", [](auto f) { return FileExistsOnDisk(f + "Old.Dat"); }},
      {"renamed back in",
       [this](auto f) { return RenameDiskFile(Name("OUT.DAT"), f + "Back.dat"); }},
      {"returned name found", [](auto f) { return FileExistsOnDisk(f + "BACK.DAT"); }},
  };
  // Index 0 holds the pass without a listing and index 1 the pass with one.
  std::vector<bool> outcomes[2];
  std::set<std::string> entries[2];
  for (int held = 0; held < 2; ++held) {
    const std::string folder = held ? "Held" : "Free";
    fs::create_directory(Path(folder));
    Put(folder + "/Old.dat", "old");
    const std::string name = Name(folder) + "\\";
    // The optional lets both passes share one loop body: it stays empty in the first pass, and in
    // the second the listing lasts until the end of the iteration, after the last step.
    std::optional<THeldFolderListing> listing;
    if (held) listing.emplace(name);
    for (const Step& step : steps) outcomes[held].push_back(step.run(name));
    entries[held] = Entries(folder);
  }
  // The outcomes are compared between the passes and not with fixed values. The literal set of
  // entries below anchors them, so two passes that are wrong in the same way still fail.
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(outcomes[1][i], outcomes[0][i]) << steps[i].what;
  EXPECT_EQ(entries[1], entries[0]);
  EXPECT_EQ(entries[0], (std::set<std::string>{"Back.dat", "Moved.dat"}));
}

// While held, the folder is not read again: a name made there outside this
// layer is seen only once the listing is given up, and an exact name is
// always found on the disk.
TEST_F(OSLayerTest, AHeldListingIsReadOnceAndGivenUp) {
  fs::create_directory(Path("Co"));
  const std::string folder = Name("Co") + "\\";
  {
    THeldFolderListing listing(folder);
    // This lookup in a case not on disk is answered from the listing, taken before a.dat exists.
    EXPECT_FALSE(FileExistsOnDisk(folder + "A.dat"));
    // Made behind the layer's back, so the listing does not contain it: the exact spelling is
    // found on the disk, the other case is not.
    Put("Co/a.dat", "a");
    EXPECT_TRUE(FileExistsOnDisk(folder + "a.dat"));
    EXPECT_FALSE(FileExistsOnDisk(folder + "A.dat"));
    {
      // Another case, a doubled delimiter and no delimiter at the end must still lead to the same
      // listing. Destroying this second holder must not drop the listing the outer one still uses.
      THeldFolderListing again(EngineForm(dir_) + "\\\\co");  // the same folder, held twice
    }
    EXPECT_FALSE(FileExistsOnDisk(folder + "A.dat")) << "still held once";
  }
  EXPECT_TRUE(FileExistsOnDisk(folder + "A.dat"));
}

TEST_F(OSLayerTest, RenameMovesRefusesTakenNamesAndChangesCase) {
  fs::create_directory(Path("sub"));
  Put("a.dat", "A");
  Put("b.dat", "B");
  // The target is taken under another case. The system's own rename would see two different names
  // and leave a folder holding both b.dat and B.DAT, so the layer must refuse.
  EXPECT_FALSE(RenameDiskFile(Name("a.dat"), Name("B.DAT")));
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  EXPECT_EQ(Get("b.dat"), "B");

  EXPECT_TRUE(RenameDiskFile(Name("A.DAT"), Name("Alpha.dat")));
  // Looked up ignoring case, the new name leads to the source itself, which must not count as a
  // taken name.
  EXPECT_TRUE(RenameDiskFile(Name("alpha.dat"), Name("ALPHA.dat"))) << "case alone";
  EXPECT_TRUE(RenameDiskFile(Name("alpha.dat"), Name("SUB\\moved.dat"))) << "another folder";
  EXPECT_EQ(Entries(), (std::set<std::string>{"b.dat", "sub"}));
  EXPECT_EQ(Get("sub/moved.dat"), "A");

  // Even a read-only handle of this same process blocks renaming and deleting, although the system
  // would allow both. Both succeed again once the handle is closed.
  FileHandle h = OpenExistingFile(Name("b.dat"), true, false, false, false);
  ASSERT_NE(h, kNoFileHandle);
  EXPECT_FALSE(RenameDiskFile(Name("b.dat"), Name("c.dat"))) << "open elsewhere";
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  EXPECT_FALSE(DeleteDiskFile(Name("b.dat")));
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  CloseFileHandle(h);
  EXPECT_TRUE(DeleteDiskFile(Name("b.dat")));
}

TEST_F(OSLayerTest, ListsMatchingFilesOnly) {
  Put("Alpha.DAT", "");
  Put("beta.dat", "");
  Put("gamma.idx", "");
  Put("noext", "");
  fs::create_directory(Path("folder.dat"));
  fs::create_symlink(Path("beta.dat"), Path("link.dat"));
  // The old entry shows that the list is replaced and not appended to.
  std::vector<std::string> list = {"stale"};

  // The last argument tells whether names keep their extension. The pattern ignores case but the
  // result keeps the spelling on disk; folder.dat is left out as a folder, while a link to a file
  // is listed. The comparison includes the order, which the system does not promise.
  ListFilesMatching(list, Name("*.dat"), true);
  EXPECT_EQ(list, (std::vector<std::string>{"Alpha.DAT", "beta.dat", "link.dat"}));
  ListFilesMatching(list, Name("*.DAT"), false);
  EXPECT_EQ(list, (std::vector<std::string>{"Alpha", "beta", "link"}));
  ListFilesMatching(list, Name("?ETA.*"), true);
  EXPECT_EQ(list, (std::vector<std::string>{"beta.dat"}));
  ListFilesMatching(list, Name("*.*"), true);
  // Alpha.DAT, beta.dat, gamma.idx, noext and link.dat. The pattern has a dot but must match noext
  // too, which plain wildcard matching would miss.
  EXPECT_EQ(list.size(), 5u) << "every file, also one without an extension";
  // A missing folder gives an empty list, not the five names from the call before.
  ListFilesMatching(list, Name("missing\\*.dat"), true);
  EXPECT_TRUE(list.empty());
}

// ---- Locks ---------------------------------------------------------------------

TEST_F(OSLayerTest, OverlappingLocksAreRefusedEverywhere) {
  Put("lock.dat", "");
  FileHandle a = OpenExistingFile(Name("lock.dat"), false, false, false, false);
  FileHandle b = OpenExistingFile(Name("lock.dat"), false, false, false, false);
  ASSERT_NE(a, kNoFileHandle);
  ASSERT_NE(b, kNoFileHandle);
  // Holds bytes 100 to 199. The locks below probe its edges: 50 with length 51 ends on byte 100
  // and is refused, while 99 and 200 lie just outside and are granted.
  ASSERT_TRUE(LockFileRegion(a, 100, 100));

  EXPECT_FALSE(LockFileRegion(b, 150, 1)) << "another handle";
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  // The system would accept a second lock through the same open file, so this refusal must come
  // from the layer's own table.
  EXPECT_FALSE(LockFileRegion(a, 150, 1)) << "the same handle";
  EXPECT_FALSE(LockFileRegion(a, 50, 51)) << "reaching into the range from below";
  EXPECT_TRUE(LockFileRegion(b, 200, 1));
  EXPECT_TRUE(LockFileRegion(a, 99, 1));

  const std::string path = Path("lock.dat");
  // Another process: the system refuses it, not only this process's table.
  EXPECT_EQ(InChild([&] {
              // Opened afresh, so the lock belongs to another open file than the inherited handles
              // and really conflicts with the parent's. The struct is zeroed because this kind of
              // lock requires l_pid to be 0. The granted lock at 300 shows that the child's handle
              // can lock at all.
              int fd = open(path.c_str(), O_RDWR);
              struct flock lock {};
              lock.l_type = F_WRLCK;
              lock.l_whence = SEEK_SET;
              lock.l_start = 150;
              lock.l_len = 1;
              bool refused = fcntl(fd, F_OFD_SETLK, &lock) != 0;
              FileHandle c = OpenExistingFile(Name("lock.dat"), false, false, false, false);
              return refused && !LockFileRegion(c, 150, 1) && LockFileRegion(c, 300, 1) ? 1 : 0;
            }),
            1);
  {
    // Taken after the fork, so the parent's table knows nothing of byte 400 and the refusal can
    // come only from the system.
    Child child([&] {
      FileHandle c = OpenExistingFile(Name("lock.dat"), false, false, false, false);
      return LockFileRegion(c, 400, 1) ? 1 : 0;
    });
    ASSERT_EQ(child.result(), 1);
    EXPECT_FALSE(LockFileRegion(a, 400, 1)) << "held by another process";
    child.Finish();
    EXPECT_TRUE(LockFileRegion(a, 400, 1)) << "released when the process ended";
  }

  // Unlocks must name a held range of that handle exactly.
  EXPECT_FALSE(UnlockFileRegion(a, 150, 1));
  EXPECT_FALSE(UnlockFileRegion(a, 100, 99));
  EXPECT_FALSE(UnlockFileRegion(b, 100, 100)) << "held by another handle";
  EXPECT_TRUE(UnlockFileRegion(a, 100, 100));
  EXPECT_FALSE(UnlockFileRegion(a, 100, 100)) << "no longer held";
  EXPECT_TRUE(LockFileRegion(b, 150, 1));

  // Far beyond the end of the file, up to the byte below the share byte.
  const int64_t high = INT64_MAX - 65535;
  EXPECT_TRUE(LockFileRegion(a, high, 65535));
  EXPECT_FALSE(LockFileRegion(b, INT64_MAX - 1, 1));
  EXPECT_TRUE(UnlockFileRegion(a, high, 65535));
  EXPECT_TRUE(LockFileRegion(b, INT64_MAX - 1, 1));
  // Ends just below 2^32, with offsets that a signed 32-bit number cannot hold.
  EXPECT_TRUE(LockFileRegion(a, 4294967295 - 65535, 65535));

  // Closing a handle drops its locks.
  EXPECT_FALSE(LockFileRegion(a, 200, 1));
  EXPECT_TRUE(CloseFileHandle(b));
  EXPECT_TRUE(LockFileRegion(a, 200, 1));
  CloseFileHandle(a);
}

// A run unlock gives back adjacent ranges of one handle with one call; a
// span with a gap, a range of another handle or a range reaching out of it
// changes nothing. Another process sees the bytes free afterwards.
TEST_F(OSLayerTest, ARunUnlockGivesBackAdjacentRangesOfOneHandle) {
  Put("run.dat", "");
  FileHandle a = OpenExistingFile(Name("run.dat"), false, false, false, false);
  FileHandle b = OpenExistingFile(Name("run.dat"), false, false, false, false);
  ASSERT_NE(a, kNoFileHandle);
  ASSERT_NE(b, kNoFileHandle);
  // Handle a ends up with ten single bytes from 100 to 109, the range 110 to 114 and byte 120;
  // byte 115 between them belongs to b.
  for (int64_t byte = 100; byte < 110; ++byte) ASSERT_TRUE(LockFileRegion(a, byte, 1));
  ASSERT_TRUE(LockFileRegion(a, 110, 5));
  ASSERT_TRUE(LockFileRegion(b, 115, 1));
  ASSERT_TRUE(LockFileRegion(a, 120, 1));

  struct Refused {
    const char* why;
    FileHandle handle;
    int64_t offset;
    int64_t length;
  };
  const Refused refused[] = {
      {"starts before the first range", a, 99, 12},      {"ends inside a range", a, 100, 12},
      {"reaches a range of another handle", a, 100, 16}, {"a gap", a, 110, 11},
      {"another handle's ranges", b, 100, 10},
  };
  // After every refusal byte 105 must still be held: a span that fails near its end may not give
  // back the ranges before it.
  for (const Refused& r : refused) {
    EXPECT_FALSE(UnlockFileRegionRun(r.handle, r.offset, r.length)) << r.why;
    EXPECT_FALSE(LockFileRegion(b, 105, 1)) << r.why << ": still held";
  }

  // Covers the ten single bytes and the range of five, so 100 to 114 become free together.
  EXPECT_TRUE(UnlockFileRegionRun(a, 100, 15));
  EXPECT_FALSE(UnlockFileRegion(a, 104, 1)) << "no longer listed";
  const std::string path = Path("run.dat");
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("run.dat"), false, false, false, false);
              // One lock over the whole span succeeds only if no byte of it is still held. Bytes
              // 115 and 120, outside the run, stay refused.
              return LockFileRegion(c, 100, 15) && !LockFileRegion(c, 115, 1) &&
                             !LockFileRegion(c, 120, 1)
                         ? 1
                         : 0;
            }),
            1);
  EXPECT_TRUE(UnlockFileRegionRun(a, 120, 1)) << "a run of one";
  EXPECT_TRUE(LockFileRegion(b, 100, 15));
  // Covers 116 to 120, so it needs the byte just given back as well as the gap.
  EXPECT_TRUE(LockFileRegion(b, 116, 5));
  CloseFileHandle(a);
  CloseFileHandle(b);
}

// Adjacent locks of one handle stay ranges of their own, whichever way they
// were taken: each is listed and given back alone, a range unlocked inside a
// row of them leaves its neighbours held, and ranges of other lengths or
// handles next to them are not drawn in.
TEST_F(OSLayerTest, AdjacentLocksStayRangesOfTheirOwn) {
  Put("rows.dat", "");
  FileHandle a = OpenExistingFile(Name("rows.dat"), false, false, false, false);
  FileHandle b = OpenExistingFile(Name("rows.dat"), false, false, false, false);
  ASSERT_NE(a, kNoFileHandle);
  ASSERT_NE(b, kNoFileHandle);
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  // Downward, as appends lock their records, then upward past a gap.
  for (int64_t byte = 109; byte >= 100; --byte) ASSERT_TRUE(LockFileRegion(a, byte, 1));
  for (int64_t byte = 112; byte < 116; byte += 2) ASSERT_TRUE(LockFileRegion(a, byte, 2));
  ASSERT_TRUE(LockFileRegion(b, 116, 2));
  ASSERT_TRUE(LockFileRegion(a, 111, 1));
  // The listing is in order of offset although the locks were taken downward and with 111 last.
  // Byte 110 is missing from it because nothing has locked it yet.
  Ranges held;
  for (int64_t byte = 100; byte < 110; ++byte) held.emplace_back(byte, 1);
  held.insert(held.end(), {{111, 1}, {112, 2}, {114, 2}});
  EXPECT_EQ(HeldFileRegions(a), held);
  EXPECT_EQ(HeldFileRegions(b), (Ranges{{116, 2}}));

  EXPECT_FALSE(LockFileRegion(a, 109, 2)) << "reaches into the row";
  EXPECT_TRUE(LockFileRegion(a, 110, 1)) << "fills the gap";
  // Each of the two bytes is held, but as a lock of its own, so one unlock over both matches no
  // range.
  EXPECT_FALSE(UnlockFileRegion(a, 104, 2)) << "two ranges are not one";
  EXPECT_FALSE(UnlockFileRegion(a, 113, 1)) << "inside a range";
  // This form is given just the start and finds the length itself, so the offset must be the first
  // byte of a range of that same handle.
  EXPECT_FALSE(UnlockFileRegionAt(a, 113)) << "inside a range";
  EXPECT_FALSE(UnlockFileRegionAt(a, 116)) << "another handle's";

  // One range out of the middle, then its neighbours, then the ends.
  EXPECT_TRUE(UnlockFileRegion(a, 105, 1));
  EXPECT_TRUE(LockFileRegion(b, 105, 1));
  EXPECT_FALSE(LockFileRegion(b, 104, 1));
  EXPECT_FALSE(LockFileRegion(b, 106, 1));
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("rows.dat"), false, false, false, false);
              // Byte 118 lies past all held ranges. Its success shows that the three refusals are
              // not just a handle that cannot lock.
              return !LockFileRegion(c, 104, 1) && !LockFileRegion(c, 105, 1) &&
                             !LockFileRegion(c, 106, 1) && LockFileRegion(c, 118, 1)
                         ? 1
                         : 0;
            }),
            1);
  // Gives back 104, 106, 100 and the two-byte range at 114, so that the row is cut at its inner
  // edges and at both ends.
  EXPECT_TRUE(UnlockFileRegionAt(a, 104));
  EXPECT_TRUE(UnlockFileRegion(a, 106, 1));
  EXPECT_TRUE(UnlockFileRegion(a, 100, 1));
  EXPECT_TRUE(UnlockFileRegionAt(a, 114));
  held = {{101, 1}, {102, 1}, {103, 1}, {107, 1}, {108, 1}, {109, 1}, {110, 1}, {111, 1}, {112, 2}};
  EXPECT_EQ(HeldFileRegions(a), held);

  // A run unlock must start and end on range bounds, also inside a row.
  EXPECT_FALSE(UnlockFileRegionRun(a, 101, 4)) << "a gap";
  EXPECT_FALSE(UnlockFileRegionRun(a, 108, 5)) << "ends inside a range";
  // The span 108 to 115 would need the range at 114, given back above, so nothing of it is
  // released.
  EXPECT_FALSE(UnlockFileRegionRun(a, 108, 8)) << "past the last range";
  EXPECT_TRUE(UnlockFileRegionRun(a, 102, 1));
  // Releases 108 to 110 out of the row from 107 to 111; the ranges on both sides must stay listed.
  EXPECT_TRUE(UnlockFileRegionRun(a, 108, 3)) << "the middle of a row";
  EXPECT_EQ(HeldFileRegions(a), (Ranges{{101, 1}, {103, 1}, {107, 1}, {111, 1}, {112, 2}}));
  // Byte 111 and the two-byte range at 112 go together, since the bounds of a run matter and not
  // equal lengths.
  EXPECT_TRUE(UnlockFileRegionRun(a, 111, 3)) << "across ranges of two lengths";
  EXPECT_EQ(HeldFileRegions(a), (Ranges{{101, 1}, {103, 1}, {107, 1}}));
  EXPECT_TRUE(LockFileRegion(b, 108, 6));
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("rows.dat"), false, false, false, false);
              return LockFileRegion(c, 102, 1) && !LockFileRegion(c, 103, 1) ? 1 : 0;
            }),
            1);
  CloseFileHandle(a);
  EXPECT_TRUE(LockFileRegion(b, 100, 5));
  CloseFileHandle(b);
}

// A run locked with one call is held as its pieces: all or nothing against
// any held byte, then listed and given back piece by piece like locks taken
// one at a time, and joined with neighbouring pieces of its size.
TEST_F(OSLayerTest, RunLockedAtOnceIsHeldAsItsPieces) {
  Put("pieces.dat", "");
  FileHandle a = OpenExistingFile(Name("pieces.dat"), false, false, false, false);
  FileHandle b = OpenExistingFile(Name("pieces.dat"), false, false, false, false);
  ASSERT_NE(a, kNoFileHandle);
  ASSERT_NE(b, kNoFileHandle);
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  // The arguments are offset, total length and piece length. Five bytes cannot be cut into twos,
  // and a piece of zero has no meaning.
  EXPECT_FALSE(LockFileRegionRun(a, 100, 5, 2)) << "not a whole number of pieces";
  EXPECT_FALSE(LockFileRegionRun(a, 100, 4, 0)) << "no piece size";
  ASSERT_TRUE(LockFileRegion(b, 103, 1));
  // The run would cover 100 to 105, and byte 103 in its middle is taken. The empty listing shows
  // that the free bytes before it were not kept.
  EXPECT_FALSE(LockFileRegionRun(a, 100, 6, 1)) << "one byte held by another handle";
  EXPECT_TRUE(HeldFileRegions(a).empty());
  EXPECT_TRUE(UnlockFileRegion(b, 103, 1));

  // Locked first and just behind the coming run, so a piece taken alone and the six from the run
  // form one row of seven.
  ASSERT_TRUE(LockFileRegion(a, 106, 1));
  ASSERT_TRUE(LockFileRegionRun(a, 100, 6, 1));
  Ranges held;
  for (int64_t byte = 100; byte < 107; ++byte) held.emplace_back(byte, 1);
  EXPECT_EQ(HeldFileRegions(a), held);
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("pieces.dat"), false, false, false, false);
              // Tries every byte by itself, because one lock over the whole row would be refused
              // even if a single byte were held.
              for (int64_t byte = 100; byte < 107; ++byte)
                if (LockFileRegion(c, byte, 1)) return 0;
              return 1;
            }),
            1);
  // A piece is given back like a lock taken alone, although one call had locked all six.
  EXPECT_TRUE(UnlockFileRegion(a, 103, 1));
  EXPECT_FALSE(UnlockFileRegion(a, 103, 1)) << "given back already";
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("pieces.dat"), false, false, false, false);
              return LockFileRegion(c, 103, 1) && !LockFileRegion(c, 102, 1) &&
                             !LockFileRegion(c, 104, 1)
                         ? 1
                         : 0;
            }),
            1);
  EXPECT_TRUE(UnlockFileRegionRun(a, 100, 3));
  EXPECT_TRUE(UnlockFileRegion(a, 104, 1));
  // Byte 105 comes from the run and 106 from the earlier single lock; they remain as two ranges.
  EXPECT_EQ(HeldFileRegions(a), (Ranges{{105, 1}, {106, 1}}));
  CloseFileHandle(a);
  EXPECT_TRUE(LockFileRegion(b, 100, 7));
  CloseFileHandle(b);
}

TEST_F(OSLayerTest, LockRangesMustBeValid) {
  FileHandle h = CreateOrTruncateFile(Name("v.dat"), false, false);
  ASSERT_NE(h, kNoFileHandle);
  struct Case {
    int64_t offset;
    int64_t length;
  } cases[] = {{0, 0},        {-1, 2}, {10, -1}, {kShareByteOffset, 1}, {INT64_MAX - 9, 10},
               {1, INT64_MAX}};
  // The rows cover an empty range, a negative offset, a negative length and ranges touching the
  // share byte. The last two rows both end on byte INT64_MAX, and for them offset plus length no
  // longer fits 64 bits.
  for (const Case& c : cases) {
    EXPECT_FALSE(LockFileRegion(h, c.offset, c.length)) << c.offset << " " << c.length;
    EXPECT_EQ(LastOSError(), EINVAL);
  }
  // Offset 0 with length 1 is the lowest valid range; it shows that the refusals come from the
  // ranges and not from the handle.
  EXPECT_TRUE(LockFileRegion(h, 0, 1));
  CloseFileHandle(h);
  EXPECT_FALSE(LockFileRegion(h, 0, 1));
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEBADF);
}

TEST_F(OSLayerTest, ReadOnlyHandlesLockToo) {
  Put("ro.dat", "");
  FileHandle r = OpenExistingFile(Name("ro.dat"), true, false, false, false);
  FileHandle w = OpenExistingFile(Name("ro.dat"), false, false, false, false);
  // The system grants a write lock only through a descriptor open for writing, so the layer cannot
  // simply pass this request on. The lock must still bind a writing handle here and in another
  // process.
  ASSERT_TRUE(LockFileRegion(r, 10, 5));
  EXPECT_FALSE(LockFileRegion(w, 12, 1));
  EXPECT_EQ(InChild([&] {
              FileHandle c = OpenExistingFile(Name("ro.dat"), false, false, false, false);
              return LockFileRegion(c, 12, 1) ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(UnlockFileRegion(r, 10, 5));
  EXPECT_TRUE(LockFileRegion(w, 12, 1));
  CloseFileHandle(r);
  CloseFileHandle(w);
}

// ---- Shared and exclusive opens ------------------------------------------------

TEST_F(OSLayerTest, SharedAndExclusiveOpensExcludeEachOtherInOneProcess) {
  Put("s.dat", "");
  const std::string name = Name("s.dat");
  FileHandle shared1 = OpenExistingFile(name, false, false, false, false);
  FileHandle shared2 = OpenExistingFile(name, true, false, false, false);
  ASSERT_NE(shared1, kNoFileHandle);
  ASSERT_NE(shared2, kNoFileHandle) << "shared opens coexist";
  EXPECT_EQ(OpenExistingFile(name, false, true, false, false), kNoFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  // Creating counts as an exclusive open, so it is refused while shared handles exist.
  EXPECT_EQ(CreateOrTruncateFile(name, false, false), kNoFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  CloseFileHandle(shared1);
  // One remaining shared handle is enough to refuse, and asking to read alone does not soften an
  // exclusive open.
  EXPECT_EQ(OpenExistingFile(name, true, true, false, false), kNoFileHandle);
  CloseFileHandle(shared2);

  // Exclusive handles of both kinds must shut out shared and exclusive opens alike. The refused
  // opens may leave nothing behind, or the second round and the open after the loop would fail.
  for (bool read_only : {false, true}) {
    FileHandle exclusive = OpenExistingFile(name, read_only, true, false, false);
    ASSERT_NE(exclusive, kNoFileHandle) << read_only;
    EXPECT_EQ(OpenExistingFile(name, true, false, false, false), kNoFileHandle);
    EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
    EXPECT_EQ(OpenExistingFile(name, false, true, false, false), kNoFileHandle);
    CloseFileHandle(exclusive);
  }
  FileHandle again = OpenExistingFile(name, false, true, false, false);
  EXPECT_NE(again, kNoFileHandle) << "everything was released";
  CloseFileHandle(again);
}

TEST_F(OSLayerTest, SharedAndExclusiveOpensExcludeEachOtherAcrossProcesses) {
  Put("p.dat", "");
  const std::string name = Name("p.dat");
  struct Case {
    bool child_exclusive;
    bool child_read_only;
    bool parent_exclusive;
  } cases[] = {
      {false, false, true}, {false, true, true}, {true, false, false},
      {true, true, false},  {true, false, true},
  };
  // Holds every pairing with at least one exclusive side; two shared opens, which may coexist, are
  // tested after the loop. Each child ends with its iteration, so its open does not reach into the
  // next case.
  for (const Case& c : cases) {
    Child child([&] {
      return OpenExistingFile(name, c.child_read_only, c.child_exclusive, false, false) !=
                     kNoFileHandle
                 ? 1
                 : 0;
    });
    ASSERT_EQ(child.result(), 1);
    EXPECT_EQ(OpenExistingFile(name, false, c.parent_exclusive, false, false), kNoFileHandle)
        << c.child_exclusive << c.child_read_only << c.parent_exclusive;
    EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  }
  Child shared(
      [&] { return OpenExistingFile(name, true, false, false, false) != kNoFileHandle ? 1 : 0; });
  ASSERT_EQ(shared.result(), 1);
  FileHandle h = OpenExistingFile(name, false, false, false, false);
  EXPECT_NE(h, kNoFileHandle) << "shared opens of two processes coexist";
  CloseFileHandle(h);
}

// A file this process may not write can still be opened exclusively for
// reading. The unwritable side runs in a child (as an unprivileged user when
// the tests run as root, who may write anything).
TEST_F(OSLayerTest, ExclusiveOpenOfAFileWeMayNotWrite) {
  Put("locked.dat", "x");
  fs::permissions(Path("locked.dat"), static_cast<fs::perms>(0444));
  // mkdtemp makes the folder accessible to its owner alone; another user could not even reach the
  // file in it.
  fs::permissions(dir_, static_cast<fs::perms>(0755));
  const std::string name = Name("locked.dat");
  // Wraps an action so that it gives up root first. The group must go before the user, because
  // after setuid the process may no longer change its group. This belongs in a child, as the
  // parent could not get its rights back. The codes 9 and 2 to 6 tell which step failed.
  auto as_reader = [](const std::function<int()>& action) {
    return [action] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
      return action();
    };
  };
  {
    Child child(as_reader([&] {
      if (IsFileReadOnly(name) != 1) return 2;
      if (OpenExistingFile(name, false, false, false, false) != kNoFileHandle) return 3;
      if (OSErrorToEngineError() != MOVARI_OSEACCES) return 4;
      // The file cannot be opened for writing here, so the exclusive hold has to work without
      // write access. The next open checks that it binds this process too, and the parent checks
      // it from outside while the child still lives.
      FileHandle h = OpenExistingFile(name, true, true, false, false);
      if (h == kNoFileHandle) return 5;
      if (OpenExistingFile(name, true, false, false, false) != kNoFileHandle) return 6;
      return 1;
    }));
    ASSERT_EQ(child.result(), 1);
    EXPECT_EQ(OpenExistingFile(name, true, true, false, false), kNoFileHandle);
    EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
  }
  // Another process holds it shared (a child, so that this process's lock
  // table, which the next child inherits, knows nothing of it).
  Child holder(
      [&] { return OpenExistingFile(name, true, false, false, false) != kNoFileHandle ? 1 : 0; });
  ASSERT_EQ(holder.result(), 1);
  EXPECT_EQ(InChild(as_reader([&] {
              bool refused = OpenExistingFile(name, true, true, false, false) == kNoFileHandle;
              return refused && OSErrorToEngineError() == MOVARI_OSEACCES ? 1 : 0;
            })),
            1);
}

TEST_F(OSLayerTest, CreateLeavesAFileOpenElsewhereIntact) {
  Put("busy.dat", "precious");
  const std::string name = Name("busy.dat");
  {
    Child child(
        [&] { return OpenExistingFile(name, true, false, false, false) != kNoFileHandle ? 1 : 0; });
    ASSERT_EQ(child.result(), 1);
    // The refusal must come before the file is emptied. If the open itself truncated, the contents
    // would be lost although the call failed.
    EXPECT_EQ(CreateOrTruncateFile(name, false, false), kNoFileHandle);
    EXPECT_EQ(OSErrorToEngineError(), MOVARI_OSEACCES);
    EXPECT_EQ(CreateOrTruncateFile(name, true, false), kNoFileHandle);
    EXPECT_EQ(Get("busy.dat"), "precious");
    EXPECT_FALSE(DeleteDiskFile(name));
    EXPECT_FALSE(RenameDiskFile(name, Name("other.dat")));
    EXPECT_EQ(Get("busy.dat"), "precious");
  }
  FileHandle h = CreateOrTruncateFile(name, false, false);
  ASSERT_NE(h, kNoFileHandle) << "free once the other process has gone";
  EXPECT_EQ(Get("busy.dat"), "");
  // The handle from the creation is still open, so not even a shared reader gets in until it is
  // closed.
  EXPECT_EQ(OpenExistingFile(name, true, false, false, false), kNoFileHandle)
      << "a created file is held exclusively";
  CloseFileHandle(h);
}

// ---- Errors, clock and system ------------------------------------------------

TEST(OSLayer, MapsSystemErrorsToEngineCodes) {
  struct Case {
    int os_error;
    EngineErrorCode code;
  } cases[] = {
      {ENOENT, MOVARI_OSENOENT}, {ENOTDIR, MOVARI_OSENOENT}, {EMFILE, MOVARI_OSEMFILE},
      {ENFILE, MOVARI_OSEMFILE}, {EACCES, MOVARI_OSEACCES},  {EPERM, MOVARI_OSEACCES},
      {EEXIST, MOVARI_OSEACCES}, {EAGAIN, MOVARI_OSEACCES},  {EWOULDBLOCK, MOVARI_OSEACCES},
      {EROFS, MOVARI_OSEACCES},  {EBADF, MOVARI_OSEBADF},    {ENOMEM, MOVARI_OSENOMEM},
      {ENODEV, MOVARI_OSENODEV}, {ENXIO, MOVARI_OSENODEV},   {EXDEV, MOVARI_OSENOTSAM},
      {EIO, MOVARI_OSUNKNOWN},   {ENOSPC, MOVARI_OSUNKNOWN}, {0, MOVARI_OSUNKNOWN},
  };
  // Checks the form that takes a number and the one that reads errno. errno is set right before
  // the second form, because the expectations in between may change it. Codes without a mapping of
  // their own, 0 included, give the unknown code.
  for (const Case& c : cases) {
    EXPECT_EQ(OSErrorToEngineError(c.os_error), c.code) << c.os_error;
    errno = c.os_error;
    EXPECT_EQ(OSErrorToEngineError(), c.code) << c.os_error;
  }
}

TEST(OSLayer, TicksWrapAndTimeIsUtc) {
  // The counter has 32 bits and wraps. From 0xFFFFFFF0 it takes 16 ticks to reach 0 and 5 more to
  // reach 5, so unsigned subtraction gives 21.
  EXPECT_EQ(TickDifference(5, 0xFFFFFFF0u), 21u);
  EXPECT_EQ(TickDifference(1000, 400), 600u);
  uint32_t before = GetTickCountMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t elapsed = TickDifference(GetTickCountMs(), before);
  // The lower bound allows one millisecond less than the sleep; the wide upper bound leaves room
  // for a busy machine while still catching a wrong unit.
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 1000u);

  // Time is counted in days with the time of day as the fraction, and 25569 is the value at the
  // start of 1970 UTC. The tolerance of two seconds covers the moment between the two clock
  // readings.
  const double expected = 25569.0 + static_cast<double>(time(nullptr)) / 86400.0;
  EXPECT_NEAR(GetUtcNow(), expected, 2.0 / 86400.0);
}

TEST(OSLayer, ReportsProcessAndSystemIdentity) {
  std::string guid = NewGuidText();
  // The fixed 4 and the set 89AB are the version and variant digits of a random GUID; the letters
  // must be capitals and the braces present.
  EXPECT_TRUE(std::regex_match(
      guid,
      std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << guid;
  EXPECT_NE(NewGuidText(), guid);

  std::string host = GetComputerNameText();
  EXPECT_FALSE(host.empty());
  EXPECT_LE(host.size(), 15u);
  EXPECT_EQ(host.find('.'), std::string::npos);

  std::string temp = GetTempDirectory();
  // The temporary folder ends with a delimiter, so a name can be appended directly. The current
  // folder, compared below, comes without one.
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(temp.find('/'), std::string::npos);
  EXPECT_EQ(GetCurrentDirectoryText(), EngineForm(fs::current_path().string()));

  EXPECT_EQ(CurrentProcessID(), static_cast<uint32_t>(getpid()));
  // The identifier is kept once asked; a forked child must not keep its parent's.
  EXPECT_EQ(InChild([] { return CurrentProcessID() == static_cast<uint32_t>(getpid()) ? 1 : 0; }),
            1);
  uint32_t other = 0;
  // The join ensures that the value is written before it is read; the main thread still runs, so
  // its identifier cannot have been reused.
  std::thread([&] { other = CurrentThreadID(); }).join();
  EXPECT_NE(other, CurrentThreadID());

  // Raw 61000 is version 6.1: this and the platform number are fixed answers, not read from the
  // system the tests run on.
  EXPECT_EQ(OSVersionNumber(), Currency::FromRaw(61000));
  EXPECT_EQ(OSPlatformID(), 2);
  errno = EXDEV;
  EXPECT_EQ(LastOSError(), EXDEV);
}

}  // namespace
}  // namespace kt7
