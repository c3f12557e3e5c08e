// Helpers shared by the storage tests: the code of a raised engine error,
// field and index descriptors as a definition lists them, a BLOB field's
// bytes written and read through a cursor, a file's bytes
// read and written whole, and a fixture that gives each test a fresh folder
// with the engine, session, registry and directory its tables open through.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"

namespace kt7::test {

// The code of the engine error `action` raises (0 when it raises none), and
// the field it names where asked.
inline uint16_t CodeOf(const std::function<void()>& action, std::string* field = nullptr) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    if (field != nullptr) *field = e.ErrorFieldName;
    return static_cast<uint16_t>(e.ErrorCode);
  }
  return 0;
}

// A forked process that works in lock step with the test. The child runs
// `body`, which waits for each go with AwaitGo and answers with Done; the
// parent's Step sends a go and waits for that answer (false when the child
// ended instead). The child exits 0 when the body returns true, 1 when it
// returns false, 2 when it throws. Fork only while nothing of the test's own
// engine is open.
class TLockstepChild {
 public:
  explicit TLockstepChild(const std::function<bool(TLockstepChild&)>& body) {
    if (pipe(go_) != 0 || pipe(done_) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      close(done_[0]);
      int status = 1;
      try {
        status = body(*this) ? 0 : 1;
      } catch (const std::exception& e) {
        // The parent sees only the exit status: say what ended the child.
        std::fprintf(stderr, "lock-step child: %s\n", e.what());
        status = 2;
      } catch (...) {
        status = 2;
      }
      _exit(status);
    }
    // The parent keeps only its own ends, so that a child that dies is seen
    // as the end of its answers.
    close(go_[0]);
    close(done_[1]);
    go_[0] = done_[1] = -1;
  }
  ~TLockstepChild() {
    for (int fd : {go_[0], go_[1], done_[0], done_[1]})
      if (fd >= 0) close(fd);
  }
  TLockstepChild(const TLockstepChild&) = delete;
  TLockstepChild& operator=(const TLockstepChild&) = delete;

  // In the child.
  bool AwaitGo() {
    char c = 0;
    return read(go_[0], &c, 1) == 1;
  }
  bool Done() {
    const char c = 0;
    return write(done_[1], &c, 1) == 1;
  }

  // In the parent. Step is Go, then AwaitDone: a child may also answer
  // unasked (say, where it stopped part way) and wait for a go to go on.
  bool Step() { return Go() && AwaitDone(); }
  bool Go() {
    const char c = 0;
    return write(go_[1], &c, 1) == 1;
  }
  bool AwaitDone() {
    char c = 0;
    return read(done_[0], &c, 1) == 1;
  }
  // Waits for the child: it must have ended its body with success.
  void Finish() {
    int status = -1;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

 private:
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Every index of the cursor's table passes the structure check with `count`
// keys.
// Everything a reader of a cursor sees of where it stands.
struct CursorStanding {
  int32_t record = 0;
  int32_t logical = 0;
  int32_t count = 0;
  uint16_t read = 0;
  std::vector<uint8_t> image;
  std::vector<uint8_t> bookmark;
  bool operator==(const CursorStanding&) const = default;
};

inline CursorStanding StandingOf(TDataCursor* cursor) {
  CursorStanding s;
  s.record = cursor->GetCurrentRecordNumber();
  s.logical = cursor->GetLogicalRecordNumber();
  s.count = cursor->GetRecordCount();
  s.image.assign(static_cast<size_t>(cursor->GetRecordSize()), 0);
  s.read = cursor->GetCurrentRecord(s.image.data(), false);
  s.bookmark.assign(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
  cursor->GetBookmark(s.bookmark);
  return s;
}

inline void ExpectIndexesSound(TDataCursor* cursor, int32_t count) {
  TDataTable& table = *cursor->Table();
  for (int slot = 0; slot <= table.GetIndexCount(); ++slot) {
    TIndexLayout layout;
    LoadIndexLayout(layout, slot, table.IndexFile().Image(), table.DataFile().Image().Fields(),
                    table.GetLocaleID(), "t");
    std::string problem;
    EXPECT_TRUE(
        cursor->Tree().CheckStructure(layout, count, cursor->GetPhysicalRecordCount(), &problem))
        << "index " << slot << ": " << problem;
  }
}

// A field as a cursor's definition lists it: the cursor numbers it and lays
// it out when it creates the table.
inline TFieldDescriptor Field(std::string_view name, uint8_t type, uint16_t size = 0,
                              uint8_t subtype = 0) {
  TFieldDescriptor d{};
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  return d;
}

inline TFieldDescriptor WithDefault(TFieldDescriptor d, std::string_view default_value) {
  d.DefaultValue.Assign(default_value);
  return d;
}

// Sizes, numbers and places the fields in the record the way a cursor's
// creation checks do, for tests that create the table files directly.
inline std::vector<TFieldDescriptor> LaidOut(std::vector<TFieldDescriptor> fields) {
  int offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    SetFieldDataSize(fields[i]);
    fields[i].FieldNumber = static_cast<int16_t>(i + 1);
    fields[i].Offset = static_cast<uint16_t>(offset);
    offset += fields[i].DataSize + 1;
  }
  return fields;
}

// An index over the given field numbers; the primary index has no name.
inline TIndexDescriptor Index(std::string_view name, const std::vector<int16_t>& fields,
                              bool unique = false) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.Unique = unique ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  return d;
}

// Replaces a BLOB field's bytes in a record being edited (the BLOB opened
// to go with the record).
inline void SetBlob(TDataCursor* cursor, std::vector<uint8_t>& record, int field,
                    std::string_view bytes) {
  cursor->OpenBlob(field, record.data(), false, false, true, kBlobOpenReadWrite);
  cursor->TruncateBlob(field, record.data(), false, 0);
  cursor->WriteBlob(field, record.data(), false, static_cast<int32_t>(bytes.size()), bytes.data(),
                    0);
}

// A BLOB field's bytes as the record names them.
inline std::string GetBlob(TDataCursor* cursor, std::vector<uint8_t>& record, int field) {
  const int32_t size = cursor->OpenBlob(field, record.data(), false, false, false, kBlobOpenRead);
  std::string bytes(static_cast<size_t>(size), '\0');
  EXPECT_EQ(cursor->ReadBlob(field, record.data(), false, size, bytes.data(), 0), size);
  cursor->FreeBlob(field, record.data(), false);
  return bytes;
}

// Every row of a table of an integer ID, a name and a memo, by ID: name, memo.
using IdNameMemoRows = std::map<int32_t, std::pair<std::string, std::string>>;
inline IdNameMemoRows ReadIdNameMemoRows(TDataCursor* cursor, int id_field, int name_field,
                                         int memo_field) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  IdNameMemoRows rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(id_field, record.data(), is_null, &id);
    std::string name(64, '\0');
    cursor->GetField(name_field, record.data(), is_null, name.data());
    name.resize(std::strlen(name.c_str()));
    rows[id] = {name, GetBlob(cursor, record, memo_field)};
  }
  return rows;
}

// `length` lower-case letters drawn from `random`.
// Deletes, in the cursor's order from its start, every row whose integer
// field `id_field` is a multiple of `every`; the ids deleted.
inline std::vector<int32_t> DeleteEveryNth(TDataCursor* cursor, std::vector<uint8_t>& record,
                                           int id_field, int32_t every) {
  std::vector<int32_t> deleted;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(id_field, record.data(), is_null, &id);
    if (id % every != 0) continue;
    cursor->DeleteRecord(record.data(), true);
    deleted.push_back(id);
  }
  return deleted;
}

inline std::string RandomLetters(std::mt19937& random, size_t length) {
  std::string text;
  while (text.size() < length) text += static_cast<char>('a' + random() % 26);
  return text;
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The group files in a folder, each with whether its magic is zeroed (its
// group committed, the file kept for the next or left by a killed writer).
inline std::vector<std::pair<std::filesystem::path, bool>> GroupFilesIn(
    const std::filesystem::path& folder) {
  std::vector<std::pair<std::filesystem::path, bool>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".gjn") continue;
    const std::vector<uint8_t> bytes = ReadAll(entry.path());
    files.emplace_back(entry.path(),
                       bytes.size() >= 8 && std::all_of(bytes.begin(), bytes.begin() + 8,
                                                        [](uint8_t b) { return b == 0; }));
  }
  return files;
}

inline void WriteAll(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under /tmp for each test, removed afterwards. `path_` is the
// folder as the engine names it (backslashes, trailing separator). SetUp of
// a derived fixture calls MakeFolder, sets the engine up and then opens the
// directory; TearDown closes the directory before the folder goes.
// Runs `work` in a forked child process; true when it returned there
// without raising and with no failed assertion. What it raised is printed.
inline bool InChildProcess(const std::function<void()>& work) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int status = 2;
    try {
      work();
      status = ::testing::Test::HasFailure() ? 3 : 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "child: engine error\n");
    }
    _exit(status);
  }
  int status = -1;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `write` in a forked writer that a stop it sets may kill: true when it
// ran through, false when it was killed (SIGKILL). An engine error it raises
// is printed and ends it with status 3, which fails the test, as does any
// other end.
inline bool WriterRanThrough(const std::function<void()>& write) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int status = 0;
    try {
      write();
    } catch (const EMOVARIEngineError& e) {
      std::fprintf(stderr, "writer: engine error %d\n", static_cast<int>(e.ErrorCode));
      status = 3;
    }
    _exit(status);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return true;
}

class StorageFolderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    directory_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void MakeFolder(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_.string() + "/";
    std::replace(path_.begin(), path_.end(), '/', '\\');
  }

  void OpenDirectory() {
    directory_ = std::make_unique<TDataDirectory>(&session_, path_, "db", &registry_);
  }

  // Short lock waits, so that a test of a held lock fails fast, while a
  // writer still outlasts another process's write.
  static void Tune(TDataEngine& engine, TDataSession& session) {
    engine.TableReadLockRetryCount = 50;
    engine.TableWriteLockRetryCount = 2000;
    engine.TableTransLockRetryCount = 50;
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(1);
  }

  // What a forked child works through: an engine, session, registry and
  // directory of its own on the test's folder, with Tune's lock waits; an
  // optimistic one also sees every other process's last post at each read.
  struct ChildEngine {
    explicit ChildEngine(const std::string& path, std::string_view name = "child",
                         bool optimistic = false)
        : optimistic(optimistic), directory(&session, path, std::string(name), &registry) {}
    TDataEngine engine;
    TDataSession session{&engine};
    bool optimistic;
    bool tuned = [this] {  // before the directory is made
      Tune(engine, session);
      if (optimistic) {
        session.SetLockProtocol(lpOptimistic);
        session.SetStrictChangeDetection(true);
      }
      return true;
    }();
    TFileRegistry registry;
    TDataDirectory directory;
  };
  struct OptimisticEngine : ChildEngine {
    OptimisticEngine(const std::string& path, std::string_view name)
        : ChildEngine(path, name, true) {}
  };

  TDataEngine engine_;
  TDataSession session_{&engine_};
  TFileRegistry registry_;
  std::filesystem::path folder_;
  std::string path_;
  std::unique_ptr<TDataDirectory> directory_;
};

}  // namespace kt7::test
