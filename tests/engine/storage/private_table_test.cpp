// Tables made with private files (a statement's result tables): every file
// is new with mode 0600, a taken name is refused without touching what is
// there (also a planted index file or a symbolic link), and a refused create
// leaves none of its own files behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/error_codes.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;
using test::Field;

class PrivateTableTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7private");
    OpenDirectory();
  }

  // Creates "name" with a string and a memo field; the error code, 0 on success.
  uint16_t CreatePrivate(std::string_view name, bool temporary = false) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    cursor->TemporaryTable = temporary;
    const std::vector<TFieldDescriptor> fields = {Field("Name", kFieldString, 10),
                                                  Field("Notes", kFieldBlob, 0, kSubTypeMemo)};
    TCreateTableParams params;
    params.Fields = fields;
    params.PrivateFiles = true;
    const uint16_t code = CodeOf([&] { cursor->CreateTable(params); });
    TDataCursor::Free(cursor);
    return code;
  }

  static unsigned Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  }
};

TEST_F(PrivateTableTest, EveryFileIsNewAndPrivate) {
  ASSERT_EQ(CreatePrivate("r1"), 0);
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    const fs::path file = folder_ / (std::string("r1") + ext);
    ASSERT_TRUE(fs::exists(file)) << ext;
    EXPECT_EQ(Mode(file), 0600u) << ext;
  }
  // The table opens and closes like any other, and keeps its files and mode.
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("r1");
  cursor->Open();
  EXPECT_EQ(cursor->GetFieldCount(), 2);
  TDataCursor::Free(cursor);
  EXPECT_EQ(Mode(folder_ / "r1.dat"), 0600u);
}

TEST_F(PrivateTableTest, ATemporaryTableGoesWithItsLastClose) {
  ASSERT_EQ(CreatePrivate("t1", true), 0);
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("t1");
  cursor->Exclusive = true;
  cursor->TemporaryTable = true;
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->InitNewRecord(record.data());
  cursor->PutField(1, record.data(), false, false, "x");
  cursor->AppendRecord(record.data());
  EXPECT_EQ(Mode(folder_ / "t1.dat"), 0600u);
  TDataCursor::Free(cursor);
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_FALSE(fs::exists(folder_ / (std::string("t1") + ext))) << ext;
}

TEST_F(PrivateTableTest, ATakenNameIsRefusedAndWhatIsThereStaysAsItWas) {
  const std::vector<uint8_t> planted = {'k', 'e', 'e', 'p'};
  struct Case {
    const char* what;
    const char* name;
    const char* planted_file;  // the file put there first
    bool link;                 // planted as a symbolic link to "target"
  };
  const std::vector<Case> cases = {
      {"data file", "p1", "p1.dat", false},
      {"index file alone", "p2", "p2.idx", false},
      {"BLOB file alone", "p3", "p3.blb", false},
      {"data file as a link", "p4", "p4.dat", true},
  };
  test::WriteAll(folder_ / "target", planted);
  for (const Case& c : cases) {
    const fs::path file = folder_ / c.planted_file;
    if (c.link) {
      fs::create_symlink(folder_ / "target", file);
    } else {
      test::WriteAll(file, planted);
    }
    EXPECT_NE(CreatePrivate(c.name), 0) << c.what;
    EXPECT_EQ(test::ReadAll(c.link ? folder_ / "target" : file), planted) << c.what;
    // Nothing of the refused create is left beside the planted file.
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      const fs::path own = folder_ / (std::string(c.name) + ext);
      if (own != file) {
        EXPECT_FALSE(fs::exists(own)) << c.what << " " << ext;
      }
    }
  }
}

}  // namespace
}  // namespace kt7
