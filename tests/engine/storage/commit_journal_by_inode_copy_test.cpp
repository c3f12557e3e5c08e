// A hot journal of the first form, which names the table's files by device
// and inode, in a folder copied with `cp -a` (new inodes): whether it is hot
// for the copied files cannot be told there, so the copy's table is refused
// with the table named, its journal kept, rather than opened as before or
// after on a guess; the original folder, where the inodes are the ones
// named, puts the table back as before. A forked writer's commit (the
// rollback journal's form) is killed at every write; each hot journal it
// leaves is made into the first form before the copy.
// Seeded (KT7_BY_INODE_COPY_SEED): names and rows changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/journal_bytes.h"
#include "engine/storage/journal_io.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kRows = 120;
constexpr int kMaxStops = 200;

using Rows = std::map<int32_t, std::string>;

Rows ReadRows(TDataCursor* cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  Rows rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t id = 0;
    cursor->GetField(kID, record.data(), is_null, &id);
    std::string name(64, '\0');
    cursor->GetField(kName, record.data(), is_null, name.data());
    name.resize(std::strlen(name.c_str()));
    rows[id] = name;
  }
  return rows;
}

// Journal header (96 bytes): magic (8), nonce (8), per file (data, index,
// BLOB) 16 bytes of identity and its old size (8), checksum of bytes 0..87.
// Made into the first form: the identity as device and inode.
bool MakeFirstForm(const fs::path& journal, const fs::path& folder) {
  std::vector<uint8_t> bytes = test::ReadAll(journal);
  if (bytes.size() < 96 || std::memcmp(bytes.data(), "KT7JNL02", 8) != 0 ||
      journal_bytes::Get64(bytes.data() + 88) != journal_io::Checksum(bytes.data(), 88, 0))
    return false;
  std::memcpy(bytes.data(), "KT7JNL01", 8);
  const char* extensions[] = {".dat", ".idx", ".blb"};
  for (int i = 0; i < 3; ++i) {
    uint8_t* entry = bytes.data() + 16 + 24 * i;
    struct stat st {};
    if (static_cast<int64_t>(journal_bytes::Get64(entry + 16)) < 0 ||
        ::stat((folder / ("Stock" + std::string(extensions[i]))).c_str(), &st) != 0)
      continue;
    journal_bytes::Put64(entry, static_cast<uint64_t>(st.st_dev));
    journal_bytes::Put64(entry + 8, static_cast<uint64_t>(st.st_ino));
  }
  journal_bytes::Put64(bytes.data() + 88, journal_io::Checksum(bytes.data(), 88, 0));
  // Written in place: the inode of the journal itself does not matter.
  test::WriteAll(journal, bytes);
  return true;
}

class CommitJournalByInodeCopyTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    TDataTable::SetCommitJournal(true);
    MakeFolder("kt7byinode");
    Tune(engine_, session_);
    seed_ = testsupport::SeedFromEnvironment("KT7_BY_INODE_COPY_SEED", 20261218);
    random_.seed(seed_);
    copy_ = folder_.string() + "-copy";
    OpenDirectory();
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Stock");
    cursor->Exclusive = true;
    TCreateTableParams params;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger),
                                                  test::Field("Name", kFieldString, 20)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true),
                                                   test::Index("ByName", {kName})};
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= kRows; ++id) {
      const std::string name = "N" + test::RandomLetters(random_, 10);
      std::fill(record.begin(), record.end(), uint8_t{0});
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->PutField(kName, record.data(), false, false, name.c_str());
      cursor->AppendRecord(record.data());
      base_[id] = name;
    }
    TDataCursor::Free(cursor);
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(folder_))
      files_[entry.path().filename().string()] = test::ReadAll(entry.path());
  }

  void TearDown() override {
    StopAtFileWrite(0);
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    StorageFolderTest::TearDown();
  }

  void RestoreFiles() {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : files_) test::WriteAll(folder_ / name, bytes);
  }

  // Opens the table in `path`; the rows read, or the engine error's code.
  uint16_t OpenAndRead(const std::string& path, Rows& rows) {
    TDataEngine engine;
    TDataSession session{&engine};
    Tune(engine, session);
    TFileRegistry registry;
    TDataDirectory directory(&session, path, "reader", &registry);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Stock");
    uint16_t code = 0;
    try {
      cursor->Open();
      rows = ReadRows(cursor);
    } catch (const EMOVARIEngineError& e) {
      code = static_cast<uint16_t>(e.ErrorCode);
    }
    TDataCursor::Free(cursor);
    return code;
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  fs::path copy_;
  Rows base_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

TEST_F(CommitJournalByInodeCopyTest, ACopiedFolderWithAHotJournalByInodeIsRefusedNeverOpenedWrong) {
  // Every row renamed and as many appended: the commit writes many units.
  Rows change;
  for (int32_t id = 1; id <= kRows; ++id) change[id] = "C" + test::RandomLetters(random_, 10);
  int refused = 0;
  bool through = false;
  for (int64_t stop = 1; stop <= kMaxStops && !through; ++stop) {
    SCOPED_TRACE("killed at write " + std::to_string(stop) + " (seed " + std::to_string(seed_) +
                 ")");
    RestoreFiles();
    through = test::WriterRanThrough([&] {
      ChildEngine engine(path_, "writer");
      TDataCursor* cursor = TDataCursor::Create(&engine.directory);
      cursor->SetTableName("Stock");
      cursor->Open();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      engine.directory.StartTransaction(false);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(kID, record.data(), is_null, &id);
        cursor->GetCurrentRecord(record.data(), true);
        cursor->PutField(kName, record.data(), false, false, change.at(id).c_str());
        cursor->ModifyRecord(record.data());
      }
      StopAtFileWrite(stop);
      engine.directory.CommitTransaction(false, true, false);
      StopAtFileWrite(0);
      TDataCursor::Free(cursor);
    });
    const fs::path journal = folder_ / "Stock.jnl";
    if (through || !fs::exists(journal) || !MakeFirstForm(journal, folder_)) continue;
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    const std::string command = "cp -a '" + folder_.string() + "' '" + copy_.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The copy: refused, the journal kept, whatever is asked again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Rows rows;
      const uint16_t code = OpenAndRead(copy_.string() + "/", rows);
      EXPECT_EQ(code, MOVARI_HEADERCORRUPT) << "the copy opened, " << rows.size() << " rows";
    }
    EXPECT_TRUE(fs::exists(copy_ / "Stock.jnl"));
    ++refused;
    // The original: put back as before.
    Rows rows;
    ASSERT_EQ(OpenAndRead(path_, rows), 0);
    EXPECT_TRUE(rows == base_) << "the original is not as before";
    EXPECT_FALSE(fs::exists(journal));
    if (HasFailure()) return;
  }
  EXPECT_TRUE(through) << "never ran through";
  EXPECT_GT(refused, 0) << "no kill left a hot journal";
}

}  // namespace
}  // namespace kt7
