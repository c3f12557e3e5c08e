// Upgrading tables of the old format that the other upgrade tests do not
// write: encrypted ones (descriptors, records, index and BLOB headers and
// BLOB blocks enciphered with the table password), with BLOB chains, and
// with default texts the upgrade cannot convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/old_table_writer.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::ReadAll;
using test::WriteAll;

const auto& kNames = test::kOldTableNames;

std::string NotesOf(int n) {
  return test::OldTableNotesOf(n);
}

struct Values {
  int32_t code = 0;
  std::string name;
  std::string notes;
  bool operator==(const Values&) const = default;
};

class OldTableUpgradeTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7upgrade");
    OpenDirectory();
  }

  // See test::WriteOldTable.
  void WriteOldTable(std::string_view table, std::string_view password,
                     std::string_view due_default = {}, uint32_t block_size = 100) {
    test::WriteOldTable(engine_, folder_, table, password, due_default, block_size);
  }

  TDataCursor* NewCursor(std::string_view table, bool exclusive) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(table);
    cursor->Exclusive = exclusive;
    return cursor;
  }

  // Upgrades the table; the log lines.
  std::vector<std::string> Upgrade(std::string_view table) {
    std::vector<std::string> log;
    TDataCursor* cursor = NewCursor(table, false);
    cursor->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
    try {
      cursor->UpgradeTable();
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    TDataCursor::Free(cursor);
    return log;
  }

  // The live rows in the order of ByCode.
  std::vector<Values> Read(std::string_view table) {
    TDataCursor* cursor = NewCursor(table, false);
    cursor->Open();
    cursor->SetIndexName("ByCode");
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    std::vector<Values> rows;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      Values v;
      bool is_null = true;
      cursor->GetField(1, record.data(), is_null, &v.code);
      char name[32] = {};
      cursor->GetField(2, record.data(), is_null, name);
      v.name = name;
      const int32_t size = cursor->OpenBlob(3, record.data(), false, false, false, kBlobOpenRead);
      v.notes.resize(static_cast<size_t>(size));
      cursor->ReadBlob(3, record.data(), false, size, v.notes.data(), 0);
      cursor->FreeBlob(3, record.data(), false);
      rows.push_back(v);
    }
    TDataCursor::Free(cursor);
    return rows;
  }

  bool Contains(std::string_view file, std::string_view text) const {
    const std::vector<uint8_t> bytes = ReadAll(folder_ / std::string(file));
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }

  std::set<std::string> FolderFiles() const {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_))
      files.insert(entry.path().filename().string());
    return files;
  }
};

TEST(TableVersionTextTest, NamesEveryKnownVersionAndNothingElse) {
  const std::pair<uint8_t, std::string_view> cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"},
                                                        {3, "1.08"}, {4, "2.00"}, {5, "3.00"},
                                                        {6, "4.00"}, {7, ""},     {255, ""}};
  for (const auto& [version, text] : cases)
    EXPECT_EQ(TDataEngine::GetTableVersionText(version), text) << int{version};
}

// The new files are made in the session's private folder, also on another
// file system where one is at hand, and end beside the table; the private
// folder keeps nothing of them.
TEST_F(OldTableUpgradeTest, TheNewFilesAreMadeInThePrivateFolder) {
  for (const char* parent : {"/tmp", "/dev/shm"}) {
    std::string made = std::string(parent) + "/kt7upgprivXXXXXX";
    if (mkdtemp(made.data()) == nullptr) continue;
    std::string path = made + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    session_.SetPrivateDir(path);
    const std::string table = std::string("Plain") + (parent[1] == 't' ? "T" : "S");
    WriteOldTable(table, "");
    Upgrade(table);
    EXPECT_EQ(Read(table).size(), 3u) << parent;
    directory_.reset();
    for (const auto& entry : fs::directory_iterator(made))
      EXPECT_EQ(entry.path().extension(), ".lck") << entry.path();
    std::error_code ignored;
    fs::remove_all(made, ignored);
    OpenDirectory();
  }
}

// The old block size 100 grows to 104 and 40 to the smallest size, 64, which
// moves every chain; 96 stays.
TEST_F(OldTableUpgradeTest, AnEncryptedTableUpgradesToTheValuesOfAPlainOne) {
  int asked = 0;
  session_.OnPassword = [&](TDataSession& session, bool& proceed) {
    ++asked;
    session.AddPassword("secret");
    proceed = true;
  };

  // The header of the closed old table: its texts unscrambled.
  WriteOldTable("Old", "secret");
  TDataCursor* closed = NewCursor("Old", false);
  std::array<uint8_t, kTableHeaderSize> bytes{};
  std::string password;
  closed->GetDataHeader(bytes, password);
  TDataCursor::Free(closed);
  TDataFileHeader header;
  std::memcpy(&header, bytes.data(), kTableHeaderSize);
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(header.Description.View(), "Old notes");
  EXPECT_EQ(header.Encrypted, 1);
  EXPECT_EQ(asked, 1);

  for (const uint32_t block_size : {100u, 40u, 96u}) {
    SCOPED_TRACE(block_size);
    const std::string plain = "Plain" + std::to_string(block_size);
    const std::string secret = "Secret" + std::to_string(block_size);
    WriteOldTable(plain, "", {}, block_size);
    WriteOldTable(secret, "secret", {}, block_size);
    session_.RemoveAllPasswords();
    asked = 0;
    Upgrade(plain);
    const std::vector<std::string> log = Upgrade(secret);
    EXPECT_EQ(asked, 1);
    const uint32_t new_room = std::max((block_size + 7) / 8 * 8, 64u) - kBlobBlockHeaderSize;
    const uint32_t blocks = 3 * ((150 + new_room - 1) / new_room);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::to_string(blocks) + " BLOB blocks of " + secret +
                            " upgraded to latest table version 4.00"),
              log.end())
        << ::testing::PrintToString(log);
    // The repair that ends the upgrade only rebuilds the indexes: it finds
    // nothing to fix in what the upgrade wrote.
    const auto repair = std::find_if(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("Repair of table ");
    });
    ASSERT_GE(std::distance(repair, log.end()), 2) << ::testing::PrintToString(log);
    EXPECT_TRUE(repair[1].starts_with("Repair of table " + secret + " completed at "))
        << ::testing::PrintToString(log);

    const std::vector<Values> rows = Read(plain);
    ASSERT_EQ(rows.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(rows[static_cast<size_t>(n - 1)], (Values{10 * n, kNames[n - 1], NotesOf(n)}));
    }
    EXPECT_EQ(Read(secret), rows);

    // The new files are enciphered and their header holds the check value.
    EXPECT_TRUE(Contains(plain + ".dat", "Adams"));
    EXPECT_TRUE(Contains(plain + ".blb", "AdamsAdams"));
    EXPECT_FALSE(Contains(secret + ".dat", "Adams"));
    EXPECT_FALSE(Contains(secret + ".dat", "Notes"));
    EXPECT_FALSE(Contains(secret + ".idx", "ByCode"));
    EXPECT_FALSE(Contains(secret + ".blb", "AdamsAdams"));
    TDataCursor* verifier = NewCursor(secret, true);
    std::vector<std::string> findings;
    verifier->SetLogCallback([&](std::string_view line) { findings.emplace_back(line); });
    EXPECT_TRUE(verifier->VerifyTable()) << ::testing::PrintToString(findings);
    TDataCursor::Free(verifier);

    session_.RemoveAllPasswords();
    const auto event = std::exchange(session_.OnPassword, nullptr);
    TDataCursor* locked = NewCursor(secret, false);
    EXPECT_EQ(CodeOf([&] { locked->Open(); }), MOVARI_NOTSUFFTABLERIGHTS);
    session_.AddPassword("secret");
    EXPECT_NO_THROW(locked->Open());
    TDataCursor::Free(locked);
    session_.OnPassword = event;
  }
}

// Without the password nothing is written: no new file, no old one moved.
TEST_F(OldTableUpgradeTest, WithoutThePasswordTheOldFilesStayAsTheyWere) {
  WriteOldTable("Secret", "secret");
  const std::vector<uint8_t> data = ReadAll(folder_ / "Secret.dat");
  const std::vector<uint8_t> index = ReadAll(folder_ / "Secret.idx");
  const std::vector<uint8_t> blob = ReadAll(folder_ / "Secret.blb");
  const std::set<std::string> files = FolderFiles();
  struct Case {
    const char* what;
    std::function<void(TDataSession&, bool&)> event;
  };
  const Case cases[] = {
      {"no event", nullptr},
      {"an event that declines", [](TDataSession&, bool& proceed) { proceed = false; }},
      {"an event that supplies another password",
       [](TDataSession& session, bool& proceed) {
         session.AddPassword("other");
         proceed = true;
       }},
  };
  for (const Case& c : cases) {
    session_.OnPassword = c.event;
    EXPECT_EQ(CodeOf([&] { Upgrade("Secret"); }), MOVARI_NOTSUFFTABLERIGHTS) << c.what;
    EXPECT_EQ(ReadAll(folder_ / "Secret.dat"), data) << c.what;
    EXPECT_EQ(ReadAll(folder_ / "Secret.idx"), index) << c.what;
    EXPECT_EQ(ReadAll(folder_ / "Secret.blb"), blob) << c.what;
    EXPECT_EQ(FolderFiles(), files) << c.what;
  }
}

// An old default text that is no value of its type is not converted; the
// repair that ends the upgrade clears it and says so in the log.
TEST_F(OldTableUpgradeTest, AnUnconvertibleDefaultIsClearedWithALogLine) {
  WriteOldTable("Plain", "", "someday");
  const std::vector<std::string> log = Upgrade("Plain");
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Invalid default value for field Due in table header, error fixed"),
            log.end())
      << ::testing::PrintToString(log);
  TDataCursor* table = NewCursor("Plain", false);
  table->Open();
  EXPECT_EQ(table->FieldDescByName("Due").DefaultValue.View(), "");
  TDataCursor::Free(table);
  EXPECT_EQ(Read("Plain").size(), 3u);
}

}  // namespace
}  // namespace kt7
