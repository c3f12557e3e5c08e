// Two folders whose names differ only in case, both published by one qthost:
// they are two companies, each with its own tables, even while a table of the
// same name is open in the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/remote_database.h"
#include "engine/server/server_config.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class ServedFoldersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
    statements_.clear();
  }

  // Runs a statement; the result cursor of a SELECT, else null.
  TDataCursor* Run(TDataDirectory* directory, const std::string& text) {
    TQueryStatement* statement = TQueryStatement::Create(directory);
    statements_.push_back(statement);
    statement->Prepare(text);
    TStatementExecuteOptions options;
    TDataCursor* result = nullptr;
    std::string plan;
    statement->Execute(options, result, plan);
    return result;
  }

  // The first column, an integer, of every row of `select`.
  std::vector<int32_t> Ids(TDataDirectory* directory, const std::string& select) {
    TDataCursor* cursor = Run(directory, select);
    std::vector<int32_t> ids;
    if (cursor == nullptr) return ids;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(1, record.data(), is_null, &id);
      ids.push_back(id);
    }
    return ids;
  }

  test::RemoteDatabase remote_;
  std::vector<TQueryStatement*> statements_;
};

TEST_F(ServedFoldersTest, TwoFoldersDifferingInCaseAreTwoCompanies) {
  const fs::path root = test::ScratchFolder("kt7served");
  fs::create_directory(root / "Co");
  fs::create_directory(root / "co");
  remote_.Start(root, [&](TConfiguration& config) {
    bool failed = false;
    config.AddDatabase("Upper", "", (root / "Co").string(), failed);
    ASSERT_FALSE(failed);
    config.AddDatabase("Lower", "", (root / "co").string(), failed);
    ASSERT_FALSE(failed);
  });
  ASSERT_NE(remote_.Session(), nullptr);
  TDataDirectory* upper = remote_.Session()->OpenDirectory("Upper", "", false, false, false);
  TDataDirectory* lower = remote_.Session()->OpenDirectory("Lower", "", false, false, false);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);

  const std::vector<int32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Run(upper, "CREATE TABLE T (id INTEGER, PRIMARY KEY (id))");
  for (const int32_t id : ten) Run(upper, "INSERT INTO T (id) VALUES (" + std::to_string(id) + ")");
  // Co's T stays open on the host (a live result) while co's is made,
  // read and written.
  TDataCursor* open_upper = Run(upper, "SELECT id FROM T");
  ASSERT_NE(open_upper, nullptr);
  Run(lower, "CREATE TABLE T (id INTEGER, PRIMARY KEY (id))");
  EXPECT_TRUE(Ids(lower, "SELECT id FROM T").empty());
  Run(lower, "INSERT INTO T (id) VALUES (99)");
  EXPECT_EQ(Ids(lower, "SELECT id FROM T ORDER BY id"), std::vector<int32_t>{99});
  EXPECT_EQ(Ids(upper, "SELECT id FROM T ORDER BY id"), ten);
  Run(upper, "INSERT INTO T (id) VALUES (11)");
  EXPECT_EQ(Ids(lower, "SELECT id FROM T ORDER BY id"), std::vector<int32_t>{99});

  // On disk too: each folder holds its own table.
  const auto data_file = [](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "t.dat") return entry.path();
    }
    return fs::path();
  };
  EXPECT_FALSE(data_file(root / "Co").empty());
  EXPECT_FALSE(data_file(root / "co").empty());
  for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
  statements_.clear();
  remote_.Session()->CloseDirectory(lower, false);
  remote_.Session()->CloseDirectory(upper, false);
  fs::remove_all(root);
}

}  // namespace
}  // namespace kt7
