/*
 * Runs the engine's backup, restore, backup info and progress calls on real files in temporary
 * folders and compares folder contents, log lines and progress steps with what is expected. The
 * fixture opens two databases in one session, and both report into the same log and progress
 * lists, so tests that make several calls clear these in between. Damaged or oddly named input
 * comes from a small writer that lays out a backup byte by byte, or from a real backup changed at
 * spots that a layout parser finds.
 */
#include "engine/storage/backup.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::ReadAll;
using test::WriteAll;

// ---- Files

// The folder's files but the lock file, sorted.
std::vector<std::string> FilesIn(const fs::path& folder) {
  // A directory is listed in no fixed order, so the names are sorted for comparison with fixed
  // lists. Subfolders are listed too.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "movari.lck") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string EngineForm(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// ---- Backup files built by hand

class BackupBytes {
 public:
  explicit BackupBytes(const TMD5Digest& signature) {
    bytes_.assign(signature.begin(), signature.end());
  }
  BackupBytes& I64(int64_t value) { return LE(static_cast<uint64_t>(value), 8); }
  BackupBytes& U32(uint32_t value) { return LE(value, 4); }
  // Writes one length byte, then the characters without a terminator: "Bb" becomes 02 42 62. The
  // length must stay below 256, because the cast keeps just its low eight bits.
  BackupBytes& Text(std::string_view text) {
    bytes_.push_back(static_cast<uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  BackupBytes& Raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // A header without its table names.
  BackupBytes& Header(uint32_t count) { return I64(42600).I64(0).Text("crafted").U32(count); }
  // One table entry with plain copies of short contents.
  BackupBytes& Table(std::string_view data, std::string_view index, std::string_view blob = {}) {
    // The sizes 4, 5 and 4 have to match the raw texts, since a reader finds the next field by
    // skipping that many bytes. The number after the data name tells whether a BLOB part follows
    // the index. Table("x.dat", "x.idx") gives 22 bytes for the data part and 19 for the index
    // part.
    Text(data).U32(blob.empty() ? 0 : 1).I64(4).Raw("DATA");
    Text(index).I64(5).Raw("INDEX");
    if (!blob.empty()) Text(blob).I64(4).Raw("BLOB");
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  BackupBytes& LE(uint64_t value, int count) {
    // Lowest byte first, whatever the byte order of the machine: LE(1000, 4) appends E8 03 00 00.
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// Where each stored copy of a backup file lies: [start, end) per file, in
// file order, read from the layout.
struct CopySpan {
  std::string name;
  size_t start;
  size_t end;
};

// Walks the backup with one shared position, which the lambdas move past what they read, so the
// calls must follow the file's field order. The bytes must be a complete backup, because the reads
// go by the stored lengths alone.
std::vector<CopySpan> StoredCopies(const Bytes& b) {
  static const TMD5Digest kTag = MD5DigestOfString("MOVARI_COMP");
  size_t at = 16 + 8 + 8;
  auto u32 = [&] {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    at += 4;
    return v;
  };
  auto i64 = [&] {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    at += 8;
    return static_cast<int64_t>(v);
  };
  auto text = [&] {
    std::string t(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
    at += 1 + b[at];
    return t;
  };
  auto copy = [&](std::string name, int64_t size) {
    const size_t start = at;
    // A copy that begins with the tag is stored in pieces: 16 tag bytes and one more byte, then
    // for each 65536 bytes of the original size a four-byte length and that many stored bytes. A
    // size of 70000 means two pieces. Without the tag the copy is the plain contents.
    if (std::memcmp(&b[at], kTag.data(), 16) == 0) {
      at += 17;
      // C++17 evaluates the right side of an assignment first, so the four bytes that u32() moves
      // over are kept and the position advances by 4 plus the piece length.
      for (int64_t left = size; left > 0; left -= 65536) at += u32();
    } else {
      at += static_cast<size_t>(size);
    }
    return CopySpan{std::move(name), start, at};
  };
  text();
  const uint32_t count = u32();
  for (uint32_t i = 0; i < count; ++i) text();
  std::vector<CopySpan> spans;
  for (uint32_t i = 0; i < count; ++i) {
    // Name and size are read in statements of their own, because the order in which function
    // arguments are evaluated is not fixed and both reads move the position.
    std::string name = text();
    const uint32_t blobs = u32();
    int64_t size = i64();
    spans.push_back(copy(name, size));
    name = text();
    size = i64();
    spans.push_back(copy(name, size));
    if (blobs > 0) {
      name = text();
      size = i64();
      spans.push_back(copy(name, size));
    }
  }
  return spans;
}

// ---- Fixture: a database of three tables (Beta has a BLOB field) and an
// empty second database, both folders, in one session.

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = NewFolder();
    target_ = NewFolder();
    session_ = std::make_unique<TDataSession>(&engine_);
    db_ = Open(source_);
    other_ = Open(target_);
    for (const char* name : {"Alpha", "Beta", "Gamma"}) CreateTable(*db_, name);
  }
  void TearDown() override {
    // The session ends before its folders are deleted, and db_ and other_ must not be used after
    // it. The error_code overload keeps a failed delete from throwing.
    session_.reset();
    std::error_code ignored;
    for (const fs::path& folder : folders_) fs::remove_all(folder, ignored);
  }

  fs::path NewFolder() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a string literal.
    char pattern[] = "/tmp/kt7backupXXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    folders_.emplace_back(pattern);
    return folders_.back();
  }
  TDataDirectory* Open(const fs::path& folder, TDataSession* session = nullptr) {
    if (session == nullptr) session = session_.get();
    TDataDirectory* directory = session->OpenDirectory("", EngineForm(folder), false, false, false);
    directory->OnLog = [this](std::string_view text) { log_.emplace_back(text); };
    directory->OnProgress = [this](std::string_view step, int percent) {
      progress_.emplace_back(std::string(step), percent);
    };
    return directory;
  }
  // ID, for Beta also a BLOB field, then `extra` integer fields.
  static void CreateTable(TDataDirectory& directory, const std::string& name, int extra = 0) {
    std::vector<TFieldDescriptor> fields(name == "Beta" ? 2 : 1);
    fields[0].Name.Assign("ID");
    fields[0].DataType = kFieldInteger;
    if (fields.size() > 1) {
      fields[1].Name.Assign("Notes");
      fields[1].DataType = kFieldBlob;
      fields[1].SubType = kSubTypeMemo;
    }
    for (int i = 0; i < extra; ++i) {
      fields.emplace_back();
      fields.back().Name.Assign("N" + std::to_string(i));
      fields.back().DataType = kFieldInteger;
    }
    // Fields lie one after another behind the record header, each taking its data size plus one
    // byte. SetFieldDataSize has to run first, because the next offset depends on the size it
    // sets: after a field of size 4, the next one starts 5 bytes further on.
    int offset = kRecordHeaderSize;
    for (size_t i = 0; i < fields.size(); ++i) {
      SetFieldDataSize(fields[i]);
      fields[i].FieldNumber = static_cast<int16_t>(i + 1);
      fields[i].Offset = static_cast<uint16_t>(offset);
      offset += fields[i].DataSize + 1;
    }
    TTableDefinition definition;
    definition.Fields = fields;
    // The table handed back is released at once; one still held would make a later Restore of it
    // fail.
    directory.ReleaseTable(directory.CreateTableFiles(name, definition, false));
  }
  // A backup of all three tables.
  fs::path BackupAll(uint8_t level = 6) {
    // The backup lies in the source folder itself, so a snapshot of that folder taken afterwards
    // contains all.bkp, and a second call writes to the same name.
    const fs::path file = source_ / "all.bkp";
    EXPECT_TRUE(Backup(*db_, EngineForm(file), "Month end", false, false,
                       {"Alpha", "Beta", "Gamma"}, level));
    return file;
  }
  std::vector<std::pair<std::string, Bytes>> Snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : FilesIn(folder))
      files.emplace_back(name, ReadAll(folder / name));
    return files;
  }

  // Declared before session_, which is given its address, so that it is destroyed after it.
  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  std::vector<fs::path> folders_;
  fs::path source_;
  fs::path target_;
  TDataDirectory* db_ = nullptr;
  TDataDirectory* other_ = nullptr;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, int>> progress_;
};

// ---- Backup, and restore of one table of three

TEST_F(BackupTest, BacksUpThreeTablesAndRestoresOne) {
  const std::string db = db_->GetDatabaseName();
  const std::string file = EngineForm(source_ / "all.bkp");
  auto size_of = [&](const char* name) { return std::to_string(fs::file_size(source_ / name)); };
  // The log and the restored bytes must be the same for both levels: the sizes logged are those of
  // the table files, not of the stored copies.
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(int{level});
    log_.clear();
    // "alpha" differs in case from the file: the table is found, and the log keeps the caller's
    // spelling. The sixteen lines are two at the start, four for Alpha, five for Beta with its
    // BLOB line, four for Gamma and one at the end.
    ASSERT_TRUE(Backup(*db_, file, "Month end", true, false, {"alpha", "Beta", "Gamma"}, level));
    ASSERT_EQ(log_.size(), 16u);
    EXPECT_TRUE(StartsWith(log_[0], "Backup of database " + db + " started at "));
    EXPECT_EQ(log_[1], "Backup file " + file + " created");
    EXPECT_EQ(log_[2], "Starting backup of table alpha");
    EXPECT_EQ(log_[3], "Backing up table alpha (data) " + size_of("Alpha.dat") + " bytes");
    EXPECT_EQ(log_[4], "Backing up table alpha (index) " + size_of("Alpha.idx") + " bytes");
    EXPECT_EQ(log_[5], "Backup of table alpha completed");
    EXPECT_EQ(log_[9], "Backing up table Beta (BLOBs) " + size_of("Beta.blb") + " bytes");
    EXPECT_EQ(log_[10], "Backup of table Beta completed");
    EXPECT_TRUE(StartsWith(log_[15], "Backup of database " + db + " completed at "));

    log_.clear();
    // "BETA" matches the stored table regardless of case, but log lines and files use the spelling
    // Beta.
    ASSERT_TRUE(Restore(*other_, file, {"BETA"}, true, false));
    EXPECT_EQ(FilesIn(target_), (std::vector<std::string>{"Beta.blb", "Beta.dat", "Beta.idx"}));
    for (const char* name : {"Beta.blb", "Beta.dat", "Beta.idx"})
      EXPECT_EQ(ReadAll(target_ / name), ReadAll(source_ / name)) << name;
    const std::string target_db = other_->GetDatabaseName();
    ASSERT_EQ(log_.size(), 8u);
    EXPECT_TRUE(StartsWith(log_[0], "Restore of database " + target_db + " started at "));
    EXPECT_EQ(log_[1], "Backup file " + file + " read");
    EXPECT_EQ(log_[2], "Starting restore of table Beta");
    EXPECT_EQ(log_[3], "Restoring table Beta (data) " + size_of("Beta.dat") + " bytes");
    EXPECT_EQ(log_[4], "Restoring table Beta (indexes) " + size_of("Beta.idx") + " bytes");
    EXPECT_EQ(log_[5], "Restoring table Beta (BLOBs) " + size_of("Beta.blb") + " bytes");
    EXPECT_EQ(log_[6], "Restore of table Beta completed");
    EXPECT_TRUE(StartsWith(log_[7], "Restore of database " + target_db + " completed at "));
    for (const char* name : {"Beta.blb", "Beta.dat", "Beta.idx"}) fs::remove(target_ / name);
  }
}

// The restored table replaces the old one whole and opens; the others and a
// table without BLOBs gain nothing.
TEST_F(BackupTest, RestoreReplacesTheTableInPlace) {
  const fs::path file = BackupAll();
  const auto before = Snapshot(source_);
  WriteAll(source_ / "Alpha.dat", Bytes(7000, 'j'));
  fs::remove(source_ / "Alpha.idx");
  WriteAll(source_ / "Gamma.dat", Bytes(10, 'g'));

  ASSERT_TRUE(Restore(*db_, EngineForm(file), {"ALPHA"}, false, false));
  auto after = Snapshot(source_);
  EXPECT_EQ(after.size(), before.size());  // no Alpha.blb, no temporary files left
  for (const auto& [name, bytes] : before) {
    if (name == "Gamma.dat")
      EXPECT_EQ(ReadAll(source_ / name), Bytes(10, 'g'));
    else
      EXPECT_EQ(ReadAll(source_ / name), bytes) << name;
  }
  TDataTable* alpha = db_->OpenTable("Alpha", TTableOpenOptions{.VerifyHeaders = true});
  EXPECT_EQ(alpha->GetFieldCount(), 1);
  db_->ReleaseTable(alpha);
}

// Records still in this process's cache go into the backup.
TEST_F(BackupTest, BackupFlushesTheTablesBuffersFirst) {
  // The table stays open during the backup, so Backup cannot count on its closing to write the
  // record out.
  TDataTable* alpha = db_->OpenTable("Alpha", TTableOpenOptions{});
  TRecord* record = nullptr;
  ASSERT_TRUE(alpha->GetRecordBuffer(nullptr, 1, false, 0, record));
  std::memcpy(record->Data() + 26, "QZXW", 4);
  record->SetDirty(true);
  alpha->ReleaseRecordBuffer(record);
  alpha->IncrementRecordCount();

  const fs::path file = BackupAll();
  db_->ReleaseTable(alpha);
  ASSERT_TRUE(Restore(*other_, EngineForm(file), {"Alpha"}, false, false));
  // The search is made in the restored file and not in the backup, where the text may lie in
  // compressed form. The view below points into data, which has to outlive it.
  const Bytes data = ReadAll(target_ / "Alpha.dat");
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  EXPECT_NE(text.find("QZXW"), text.npos);
}

TEST_F(BackupTest, AFailedBackupLeavesNoFileAndReleasesItsLock) {
  const fs::path file = source_ / "part.bkp";
  // Logging is on so that the error line reaches log_: the failure comes back as false and not as
  // an exception.
  EXPECT_FALSE(Backup(*db_, EngineForm(file), "", true, false, {"Alpha", "Missing"}, 1));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_FALSE(log_.empty());
  EXPECT_TRUE(StartsWith(log_.back(), "Error during backup of database " + db_->GetDatabaseName() +
                                          " - MOVARI Engine Error # 11010"))
      << log_.back();
  // The transaction lock is free again, and so is the table.
  EXPECT_TRUE(Backup(*db_, EngineForm(file), "", false, false, {"Alpha"}, 1));
  db_->StartTransaction(false);
  db_->CommitTransaction(true, true, false);
}

// ---- What a backup file holds

TEST_F(BackupTest, BackupInfoReadsTheHeaderOfOwnAndGenericFiles) {
  const TDateTime before = Now();
  const fs::path file = BackupAll();
  const TDateTime after = Now();
  std::string description;
  std::vector<std::string> names;
  TDateTime time = 0;
  ASSERT_TRUE(BackupInfo(*db_, EngineForm(file), description, names, time));
  EXPECT_EQ(description, "Month end");
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);

  // A file headed by the generic signature is taken as well.
  const fs::path generic = source_ / "generic.bkp";
  BackupBytes bytes(MD5DigestOfString("MOVARI_SIG"));
  bytes.I64(42600).I64(0).Text("old").U32(2).Text("A").Text("Bb");
  WriteAll(generic, bytes.bytes());
  // names still holds three entries from the first call, so the exact comparison also shows that
  // the list is replaced, not extended.
  ASSERT_TRUE(BackupInfo(*db_, EngineForm(generic), description, names, time));
  EXPECT_EQ(description, "old");
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Bb"}));
}

TEST_F(BackupTest, BackupInfoRefusesForeignMissingAndCutFiles) {
  const Bytes good = ReadAll(BackupAll());
  BackupBytes too_many(engine_.EngineSignatureDigest());
  too_many.I64(42600).I64(0).Text("x").U32(1000).Text("A");
  // In the good file the description's length byte is at 32, its text at 33 to 41, the count at 42
  // to 45 and the names from 46. So 35 bytes end after "Mo" and 50 bytes after "Alp". The last
  // case claims 1000 names, which need at least a length byte each, but two bytes follow.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"foreign", Bytes(good.begin() + 1, good.end())},
      {"empty", Bytes()},
      {"cut in the description", Bytes(good.begin(), good.begin() + 35)},
      {"cut in the names", Bytes(good.begin(), good.begin() + 50)},
      {"more names than bytes", too_many.bytes()},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const fs::path file = source_ / "bad.bkp";
    WriteAll(file, bytes);
    std::string description = "kept";
    std::vector<std::string> names{"kept"};
    TDateTime time = 1;
    EXPECT_FALSE(BackupInfo(*db_, EngineForm(file), description, names, time));
    EXPECT_EQ(description, "kept");
  }
  std::string description;
  std::vector<std::string> names;
  TDateTime time;
  EXPECT_FALSE(BackupInfo(*db_, EngineForm(source_ / "none.bkp"), description, names, time));
}

// ---- Restore's safety rules

// Stored names that are not the requested table's bare file names are
// skipped: nothing is written outside the folder, nor under another name.
TEST_F(BackupTest, CraftedNamesRestoreNothingOutsideTheFolder) {
  struct Case {
    const char* data;
    const char* index;
    const char* blob;
    bool logged;  // not a name of another table: refused with a log line
  };
  const Case cases[] = {
      {"../x.dat", "../x.idx", "", true},   {"..\\x.dat", "..\\x.idx", "", true},
      {"x.dat", "../x.idx", "", true},      {"x.dat", "x.idx", "../x.blb", true},
      {"sub/x.dat", "sub/x.idx", "", true}, {"c:x.dat", "c:x.idx", "", true},
      {"x.dat", "y.idx", "", true},         {"x.dat", "x.dat", "", true},
      {"x.dat", "x.idx", "x.dat", true},    {"x.txt", "x.idx", "", false},
  };
  // The database lies one level below target_, so a file written through "../" would land in
  // target_, where the second listing would find it.
  const fs::path inner = target_ / "inner";
  fs::create_directory(inner);
  TDataDirectory* inner_db = Open(inner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + std::string(" ") + c.index + " " + c.blob);
    BackupBytes bytes(engine_.EngineSignatureDigest());
    // The crafted table, then a sound one that is still restored.
    bytes.Header(2).Text("x").Text("ok").Table(c.data, c.index, c.blob).Table("ok.dat", "ok.idx");
    const fs::path file = source_ / "crafted.bkp";
    WriteAll(file, bytes.bytes());
    log_.clear();
    EXPECT_TRUE(Restore(*inner_db, EngineForm(file), {"x", "ok"}, true, false));
    EXPECT_EQ(FilesIn(inner), (std::vector<std::string>{"ok.dat", "ok.idx"}));
    EXPECT_EQ(FilesIn(target_), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(ReadAll(inner / "ok.dat"), (Bytes{'D', 'A', 'T', 'A'}));
    // A refused name gives a "Skipped " line, whereas x.txt is passed over without one. Restore
    // returns true in both cases.
    EXPECT_EQ(std::any_of(log_.begin(), log_.end(),
                          [](const std::string& line) { return StartsWith(line, "Skipped "); }),
              c.logged);
    fs::remove(inner / "ok.dat");
    fs::remove(inner / "ok.idx");
  }
}

// A cut or damaged backup fails before the table it damages is touched.
TEST_F(BackupTest, DamagedBackupsRestoreNothingHalfWritten) {
  const Bytes good = ReadAll(BackupAll(6));
  ASSERT_TRUE(Restore(*other_, EngineForm(source_ / "all.bkp"), {"Beta"}, false, false));
  // Makes the file in place differ from the one in the backup, so that a restore which replaced it
  // and then failed would change the snapshot.
  WriteAll(target_ / "Beta.dat", Bytes(600, 'o'));
  const auto before = Snapshot(target_);

  const std::vector<CopySpan> spans = StoredCopies(good);
  ASSERT_EQ(spans.size(), 7u);
  const CopySpan& beta_data = spans[2];
  const CopySpan& beta_index = spans[3];
  const CopySpan& beta_blob = spans[4];
  ASSERT_EQ(beta_blob.name, "Beta.blb");
  auto cut = [&](size_t at) { return Bytes(good.begin(), good.begin() + static_cast<long>(at)); };
  auto changed = [&](size_t at, uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // XOR with 0xFF changes every bit, so the byte is sure to differ from the good one.
  auto flipped = [&](size_t at) { return changed(at, static_cast<uint8_t>(good[at] ^ 0xFF)); };
  auto piece_length = [&](size_t at, uint32_t length) {
    Bytes bytes = good;
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    return bytes;
  };
  // In a copy stored in pieces, the first piece's length is at start + 17, so start + 17 + 4 + 10
  // lies ten bytes into that piece. The byte at start - 1 is the top byte of the size, where 0x80
  // sets the sign. The BLOB cut leaves the data and index copies whole, so Beta.dat must not be
  // replaced until the BLOB copy has been read.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"cut in the header", cut(40)},
      {"cut in the data copy", cut(beta_data.start + 30)},
      {"cut in the index copy", cut(beta_index.end - 1)},
      {"cut at the BLOB copy's end", cut(beta_blob.end - 1)},
      {"damaged index piece", flipped(beta_index.start + 17 + 4 + 10)},
      {"huge piece length", piece_length(beta_data.start + 17, 0xFFFFFFF0u)},
      {"foreign signature", flipped(0)},
      {"negative size", changed(beta_index.start - 1, 0x80)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const fs::path file = source_ / "damaged.bkp";
    WriteAll(file, bytes);
    log_.clear();
    EXPECT_FALSE(Restore(*other_, EngineForm(file), {"Beta"}, true, false));
    EXPECT_EQ(Snapshot(target_), before);
    ASSERT_FALSE(log_.empty());
    EXPECT_TRUE(StartsWith(log_.back(),
                           "Error during restore of database " + other_->GetDatabaseName() + " - "))
        << log_.back();
  }
  // The locks were given back each time.
  EXPECT_TRUE(Restore(*other_, EngineForm(source_ / "all.bkp"), {"Beta"}, false, false));

  // Random damage: a restore that fails leaves the folder as it was.
  std::mt19937 random(1212);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes = good;
    // One to three changes a round. A cut at 0 empties the bytes, and the loop ends there, because
    // the next position would be taken modulo zero.
    for (int e = 1 + static_cast<int>(random() % 3); e > 0 && !bytes.empty(); --e) {
      const size_t at = random() % bytes.size();
      if (random() % 4 == 0) {
        bytes.resize(at);
      } else {
        bytes[at] = static_cast<uint8_t>(random());
      }
    }
    const fs::path file = source_ / "damaged.bkp";
    WriteAll(file, bytes);
    // Taken anew in each round, as damage outside Beta's entry may let the restore succeed and
    // rewrite the folder.
    const auto was = Snapshot(target_);
    if (!Restore(*other_, EngineForm(file), {"Beta"}, true, false)) {
      EXPECT_EQ(Snapshot(target_), was) << "round " << round;
    }
  }
}

TEST_F(BackupTest, RestoreRefusesATableOpenInThisProcess) {
  ASSERT_TRUE(Restore(*other_, EngineForm(BackupAll()), {"Beta"}, false, false));
  const auto before = Snapshot(target_);
  // A backup whose Beta differs from the one in place.
  db_->DeleteTable("Beta");
  CreateTable(*db_, "Beta", 3);
  const fs::path file = BackupAll();

  // Open through the same directory, and through another session's.
  TDataSession second(&engine_);
  TDataDirectory* elsewhere = Open(target_, &second);
  for (TDataDirectory* holder : {other_, elsewhere}) {
    TDataTable* beta = holder->OpenTable("Beta", TTableOpenOptions{});
    log_.clear();
    // The restore goes through other_ in both rounds, so the second one shows that a table held by
    // another session's directory counts as well.
    EXPECT_FALSE(Restore(*other_, EngineForm(file), {"Beta"}, true, false));
    EXPECT_NE(log_.back().find("MOVARI Engine Error # 11013"), std::string::npos) << log_.back();
    EXPECT_EQ(Snapshot(target_), before);
    holder->ReleaseTable(beta);
  }
  EXPECT_TRUE(Restore(*other_, EngineForm(file), {"Beta"}, false, false));
  EXPECT_EQ(ReadAll(target_ / "Beta.dat"), ReadAll(source_ / "Beta.dat"));
  // Confirms that the two versions of Beta really differ; otherwise the equal snapshots above
  // would prove nothing.
  EXPECT_NE(Snapshot(target_), before);
}

// ---- Progress

TEST_F(BackupTest, FileProgressNamesTheTableAndItsFile) {
  const fs::path file = BackupAll();
  ASSERT_TRUE(Restore(*other_, EngineForm(file), {"Beta"}, false, true));
  std::vector<std::string> steps;
  for (const auto& [step, percent] : progress_) {
    // Steps are collected at 0 percent, so the exact list also demands that each of the three
    // files report 0 once.
    if (percent == 0) steps.push_back(step);
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Beta (data)", "Beta (indexes)", "Beta (BLOBs)"}));
  EXPECT_EQ(progress_.back(), std::make_pair(std::string("Beta (BLOBs)"), 100));

  progress_.clear();
  ASSERT_TRUE(Backup(*db_, EngineForm(file), "", false, false, {"Beta"}, 1));
  EXPECT_TRUE(progress_.empty());  // not wanted

  // The folder is dropped with either separator, the extension is matched in any case and the name
  // keeps its spelling: "C:\db\Cust.DAT" at 40 reports "Cust (data)" and 40. A null step means
  // that no report may come.
  const std::vector<std::pair<const char*, const char*>> names = {
      {"C:\\db\\Cust.DAT", "Cust (data)"},
      {"/srv/db/cust.Idx", "cust (indexes)"},
      {"cust.blb", "cust (BLOBs)"},
      {"cust.txt", nullptr},
      {"dat", nullptr},
  };
  for (const auto& [name, step] : names) {
    progress_.clear();
    DoFileProgress(*db_, name, 40);
    if (step == nullptr)
      EXPECT_TRUE(progress_.empty()) << name;
    else
      EXPECT_EQ(progress_, (std::vector<std::pair<std::string, int>>{{step, 40}})) << name;
  }
}

// ---- Other kinds of directory

TEST_F(BackupTest, RestoresIntoTheInMemoryDatabase) {
  const fs::path file = BackupAll(0);
  TDataDirectory* memory = session_->OpenDirectory("Memory", "", false, false, false);
  ASSERT_TRUE(Restore(*memory, EngineForm(file), {"Beta"}, false, false));
  TDataTable* beta = memory->OpenTable("Beta", TTableOpenOptions{.VerifyHeaders = true});
  EXPECT_EQ(beta->GetBlobFieldCount(), 1);
  memory->ReleaseTable(beta);
  // Beta's own files go first; the registry is then searched for names with .tmp, which the
  // restore would have left behind.
  memory->DeleteTable("Beta");
  std::vector<std::string> left;
  FileRegistry().ListFiles(true, "*", left, true);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) {
    return name.find(".tmp") != std::string::npos;
  }));
}

// A remote directory's backup runs on its server; a server that cannot be
// reached is an error of the exchange, which passes on.
TEST_F(BackupTest, RemoteDirectoriesNeedTheirServer) {
  TDataSession remote(&engine_);
  remote.SetSessionType(stRemote);
  remote.RemotePort = 1;  // nothing listens there
  TDataDirectory* books = remote.OpenDirectory("Books", "", false, true, false);
  // Here a failure is raised with its code, whereas the failures on local directories above come
  // back as false, so a caller has to handle both.
  EXPECT_EQ(test::CodeOf([&] { Backup(*books, "x.bkp", "", true, false, {"Alpha"}, 0); }), 11280);
  EXPECT_EQ(test::CodeOf([&] { Restore(*books, "x.bkp", {"Alpha"}, true, false); }), 11280);
  std::string description;
  std::vector<std::string> names;
  TDateTime time;
  EXPECT_EQ(test::CodeOf([&] { BackupInfo(*books, "x.bkp", description, names, time); }), 11280);
}

}  // namespace
}  // namespace kt7
