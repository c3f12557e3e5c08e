// Two company folders whose names differ only in case ("Co" and "co") are
// two companies: the file registry and a session's directories find a table
// file ignoring case within its folder, never across folders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// The engine's form of a path: "\" delimiters.
std::string EngineName(const fs::path& path) {
  // Only the delimiters change, not the letters' case, which these tests depend on: "/tmp/x/Co"
  // becomes "\tmp\x\Co".
  std::string name = path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Gives each test a fresh temporary root holding both folders. It needs a file system that tells
// case apart: on one that does not, the second create_directory finds the first folder already
// there and both names lead to one place.
class FolderCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kt7foldercaseXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "Co");
    fs::create_directory(root_ / "co");
  }
  void TearDown() override {
    // With an error code to fill, a failed removal does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_F(FolderCaseTest, TheRegistryFindsAFileIgnoringCaseOnlyWithinItsFolder) {
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the registry opens them.
  for (const char* folder : {"Co", "co"}) std::ofstream(root_ / folder / "T.dat") << folder;
  TFileRegistry registry;
  std::vector<std::pair<TBaseFile*, int32_t>> opened;
  // Keeps each granted handle so that the end of the test can close it. A failed open is reported
  // with EXPECT, because ASSERT cannot be used in a lambda that returns a value.
  const auto open = [&](const std::string& relative) -> TBaseFile* {
    bool read_only = false;
    bool attribute_read_only = false;
    TBaseFile* file = nullptr;
    const int32_t handle = registry.OpenFile(EngineName(root_) + "\\" + relative, false, false,
                                             false, false, read_only, file, attribute_read_only);
    EXPECT_GT(handle, 0) << relative;
    if (handle > 0) opened.emplace_back(file, handle);
    return file;
  };
  TBaseFile* upper = open("Co\\T.dat");
  TBaseFile* lower = open("co\\T.dat");
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(upper, lower) << "two folders share one file object";
  struct Case {
    const char* name;
    TBaseFile* expected;
  };
  // The expected value is the object from the first open: another spelling of the same file must
  // share it, even with trailing blanks.
  const Case cases[] = {
      {"Co\\t.DAT", upper},
      {"Co\\T.dat  ", upper},
      {"co\\T.DAT", lower},
      {"co\\t.dat", lower},
      // A folder spelling that exists in neither case as written is the
      // folder the file system resolves it to: of "Co" and "co", "Co".
      {"CO\\T.dat", upper},
      {"cO\\t.dat", upper},
  };
  for (const Case& c : cases) EXPECT_EQ(open(c.name), c.expected) << c.name;
  // Eight opens, two above and six from the table, must have left two file objects.
  EXPECT_EQ(registry.Count(false), 2u);
  // An object is listed once per open, five times for Co's file and three for co's, and is closed
  // with the handle that open returned.
  for (const auto& [file, handle] : opened) EXPECT_EQ(registry.CloseFile(file, false, handle), 0);
}

TEST_F(FolderCaseTest, ASessionKeepsTheTablesOfTwoCaseFoldersApart) {
  TDataEngine engine;
  TDataSession session(&engine);
  TDataDirectory* upper =
      session.OpenDirectory("Upper", EngineName(root_ / "Co"), false, false, false);
  TDataDirectory* lower =
      session.OpenDirectory("Lower", EngineName(root_ / "co"), false, false, false);
  ASSERT_NE(upper, lower) << "one directory for two folders";

  // Returns the cursor still open; the caller has to free it.
  const auto make = [](TDataDirectory* directory, int32_t rows) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("T");
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->CreateTable(params);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= rows; ++id) {
      // The buffer is reused, so it is zeroed to keep bytes of the previous row out of the next
      // one.
      std::fill(record.begin(), record.end(), uint8_t{0});
      cursor->PutField(1, record.data(), false, false, &id);
      cursor->AppendRecord(record.data());
    }
    return cursor;
  };
  const auto ids = [](TDataCursor* cursor) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    // Any result but kReadOK ends the walk, so a read error shows up as a short list.
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(1, record.data(), is_null, &id);
      seen.push_back(id);
    }
    return seen;
  };

  // Co's T stays open while co's T is made, read and written.
  TDataCursor* upper_table = make(upper, 10);
  TDataCursor* lower_table = make(lower, 0);
  EXPECT_TRUE(ids(lower_table).empty());
  std::vector<uint8_t> record(static_cast<size_t>(lower_table->GetRecordSize()));
  // 99 lies outside 1..10, so a row landing in the wrong folder's table would show in either scan.
  const int32_t id = 99;
  lower_table->PutField(1, record.data(), false, false, &id);
  lower_table->AppendRecord(record.data());
  EXPECT_EQ(ids(lower_table), std::vector<int32_t>{99});
  EXPECT_EQ(ids(upper_table), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  TDataCursor::Free(lower_table);
  TDataCursor::Free(upper_table);

  // And again from the files, each folder's table opened afresh.
  for (auto [directory, expected] :
       {std::pair{upper, std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        std::pair{lower, std::vector<int32_t>{99}}}) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    // The table was created as "T"; the lower-case name must find it too, and still in its own
    // folder.
    cursor->SetTableName("t");
    cursor->Open();
    EXPECT_EQ(ids(cursor), expected);
    TDataCursor::Free(cursor);
  }
  // The same folder named again is the same directory.
  TDataDirectory* again =
      session.OpenDirectory("Again", EngineName(root_ / "co") + "\\", false, false, false);
  EXPECT_EQ(again, lower);
  // again and lower are one pointer, closed here once for each OpenDirectory call, so the
  // directory has to outlive the first close.
  session.CloseDirectory(again, false);
  session.CloseDirectory(lower, false);
  session.CloseDirectory(upper, false);
}

}  // namespace
}  // namespace kt7
