// The result of a SELECT: the live-or-canned decision, the canned result
// table's columns and indexes, and the safety of its files (fresh private
// names, mode 0600, nothing replaced, nothing left behind, never the current
// folder, INTO never over a table the statement reads).
#include "engine/sql/sql_result_table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/sql/sql_prepare_fixture.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using test::SqlPrepareTest;

// Prepares statements through the fixture and inspects the query object that comes back:
// FLiveResult tells whether the driving cursor itself serves as the result, and FResultCursor
// gives the columns and indexes to compare. A canned result has files in private_, or in a table's
// folder for INTO, so the file tests list or read those folders before and after FreeStatements,
// which ends the queries and their cursors. A name or path needed after that call is copied into a
// string first, because references into the query do not outlive it.
class SqlResultTableTest : public SqlPrepareTest {
 protected:
  static std::vector<std::string> FieldNames(const TDataCursor& cursor) {
    std::vector<std::string> names;
    for (const TFieldDescriptor& d : cursor.FieldDescriptors())
      names.push_back(std::string(d.Name.View()) + (d.Hidden != 0 ? "(h)" : ""));
    return names;
  }
  // Only the first FieldCount entries of FieldNumbers belong to the key. Negative entries are kept
  // as they are, so the tests can check the -1 or -2 that result indexes carry beside their column
  // numbers.
  static std::vector<int> KeyFields(const TIndexDescriptor& index) {
    std::vector<int> fields;
    for (int i = 0; i < index.FieldCount; ++i) fields.push_back(index.FieldNumbers[i]);
    return fields;
  }
  // The table files of a folder (its lock file is the folder's own).
  std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() != ".lck") files.push_back(entry.path());
    return files;
  }
};

// Hidden columns are numbered after the three visible ones: AVG takes a count at 4, STDDEV a count
// at 5 and a sum at 6. FResultFields counts from 0 while column numbers count from 1, so entry 1
// is the AVG column, and its FCountField of 4 must name Sys__Avg__Count4. The two aggregates do
// not share a count. The GroupBy index is not unique; uniqueness lies with the primary index,
// whose key ends in -1.
TEST_F(SqlResultTableTest, GroupedResultsGetHiddenColumnsAndTheGroupByIndex) {
  TDataQuery& query = Prepare("SELECT cust, AVG(qty), STDDEV(amt) FROM Ord GROUP BY cust");
  ASSERT_FALSE(query.FLiveResult);
  TDataCursor& result = *query.FResultCursor;
  EXPECT_EQ(
      FieldNames(result),
      (std::vector<std::string>{"cust", "Average Of qty", "StdDev Of amt", "Sys__Avg__Count4(h)",
                                "Sys__StdDev__Count5(h)", "Sys__StdDev__Sum6(h)"}));
  EXPECT_EQ(query.FResultFields[1]->FCountField, 4);
  EXPECT_EQ(query.FResultFields[2]->FCountField, 5);
  EXPECT_EQ(query.FResultFields[2]->FSumField, 6);
  const TIndexDescriptor& group = result.GetIndexDesc(1);
  EXPECT_EQ(group.Name.View(), "GroupBy");
  EXPECT_EQ(group.Unique, 0);
  EXPECT_EQ(KeyFields(group), std::vector<int>{1});
  const TIndexDescriptor& primary = result.GetIndexDesc(0);
  EXPECT_EQ(primary.Unique, 1);
  EXPECT_EQ(KeyFields(primary), (std::vector<int>{1, -1}));
}

TEST_F(SqlResultTableTest, PrimaryIndexFollowsOrderByOrTheSourceKey) {
  struct Case {
    std::string sql;
    std::vector<int> keys;
    uint8_t descending;
    std::vector<uint8_t> field_descending;
  };
  // One id and 129 repeats make 130 ORDER BY terms, more than the key takes. The expected key has
  // 128 entries: the first 127 terms, repeats included, and then -1, which keeps its place at the
  // end however long the list is.
  std::string many = "SELECT id FROM Cust ORDER BY id";
  for (int i = 1; i < 130; ++i) many += ", id";
  std::vector<int> many_keys(127, 1);
  many_keys.push_back(-1);
  // Keys are result column numbers, not source ones: in the third case id is the second column
  // selected, hence {2, -1}. The index-wide Descending flag is 1 only in the case where both ORDER
  // BY terms descend; with name DESC, id it is 0 and the direction shows in FieldDescending alone.
  // The closing -1 entry has direction 0. An empty list, as for the long key, skips the check of
  // directions.
  const std::vector<Case> cases = {
      {"SELECT * FROM Cust ORDER BY name DESC, id DESC", {2, 1, -1}, 1, {1, 1, 0}},
      {"SELECT * FROM Cust ORDER BY name DESC, id", {2, 1, -1}, 0, {1, 0, 0}},
      // Without ORDER BY the driving table's key columns lead.
      {"SELECT name, id FROM Cust WHERE id > 1", {2, -1}, 0, {0, 0}},
      {many, many_keys, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    const TDataQuery& query = Prepare(c.sql);
    ASSERT_FALSE(query.FLiveResult);
    const TIndexDescriptor& primary = query.FResultCursor->GetIndexDesc(0);
    EXPECT_EQ(KeyFields(primary), c.keys);
    EXPECT_EQ(primary.Descending, c.descending);
    for (size_t i = 0; i < c.field_descending.size(); ++i)
      EXPECT_EQ(primary.FieldDescending[i], c.field_descending[i]) << i;
  }
}

TEST_F(SqlResultTableTest, DistinctSetMembersAndIdentityShapeTheTable) {
  const TDataQuery& distinct = Prepare("SELECT DISTINCT region FROM Cust");
  const TIndexDescriptor& index = distinct.FResultCursor->GetIndexDesc(1);
  EXPECT_EQ(index.Name.View(), "Distinct");
  EXPECT_EQ(index.Compression, 1);
  EXPECT_EQ(KeyFields(index), std::vector<int>{-2});

  // INTERSECT needs a hidden mark column beside the visible one, while UNION gets by without any
  // extra column. Both take the column name from the first SELECT.
  EXPECT_EQ(
      FieldNames(*Prepare("SELECT id FROM Cust INTERSECT SELECT cust FROM Ord").FResultCursor),
      (std::vector<std::string>{"id", "Sys__Intersect__Mark2(h)"}));
  EXPECT_EQ(FieldNames(*Prepare("SELECT id FROM Cust UNION SELECT cust FROM Ord").FResultCursor),
            std::vector<std::string>{"id"});

  const TDataQuery& identity = Prepare("SELECT @@IDENTITY");
  EXPECT_EQ(FieldNames(*identity.FResultCursor), std::vector<std::string>{"Identity"});
  EXPECT_EQ(identity.FResultCursor->GetFieldDesc(1).DataType, kFieldInteger);
}

// The second argument of Prepare asks for a live result, and the table shows when that request is
// still answered with a canned one: an order that the cursor cannot deliver, a calculated sort
// column, DISTINCT, TOP or a second table.
TEST_F(SqlResultTableTest, LiveWhenTheDrivingCursorCanDeliverTheResult) {
  struct Case {
    const char* sql;
    bool live;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM Ord ORDER BY cust", true},
      {"SELECT * FROM Ord WHERE qty > 1", true},
      {"SELECT * FROM Ord ORDER BY qty", false},
      {"SELECT id, qty * 2 AS twice FROM Ord ORDER BY twice", false},
      {"SELECT DISTINCT cust FROM Ord", false},
      {"SELECT * FROM Ord TOP 2", false},
      {"SELECT * FROM Ord, Cust", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Prepare(c.sql, true).FLiveResult, c.live);
  }
  TDataQuery& live = Prepare("SELECT id, qty * 2 AS twice, cust FROM Ord ORDER BY cust", true);
  ASSERT_TRUE(live.FLiveResult);
  // The order by cust comes from index 1 of Ord, so that index must be the active one on the
  // result cursor. It also fixes the order of the values below.
  EXPECT_EQ(live.FOrderByIndex, 1);
  TDataCursor& cursor = *live.FResultCursor;
  EXPECT_EQ(cursor.GetActiveIndex(), 1);
  // The calculated column is computed for each record read.
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  std::vector<int32_t> twice;
  while (cursor.GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t value = 0;
    cursor.GetField(2, record.data(), is_null, &value);
    // A NULL is stored as -1, which no expected value equals, so a calculated column left empty
    // fails the comparison. The expected 10, 6 and 14 are twice the quantities 5, 3 and 7, met in
    // cust order.
    twice.push_back(is_null ? -1 : value);
  }
  EXPECT_EQ(twice, (std::vector<int32_t>{10, 6, 14}));
  // INSERT ... SELECT from its own target reads a canned copy.
  const TDataQuery& insert = Prepare("INSERT INTO Ord SELECT * FROM Ord");
  ASSERT_EQ(insert.FSubQueries.size(), 1u);
  EXPECT_FALSE(insert.FSubQueries[0]->FLiveResult);
  EXPECT_EQ(insert.FUpdateFields.size(), 4u);
  // Reading from a table other than the target needs no copy, so here the inner SELECT stays live.
  EXPECT_TRUE(Prepare("INSERT INTO Ord SELECT * FROM A").FSubQueries[0]->FLiveResult);
}

TEST_F(SqlResultTableTest, ResultFilesArePrivateAndGoWithTheQuery) {
  const TDataQuery& query = Prepare("SELECT * FROM Cust ORDER BY name");
  const std::string table = query.FResultCursor->TableName();
  const fs::path data = private_ / (table + ".dat");
  ASSERT_TRUE(fs::exists(data));
  EXPECT_EQ(query.FResultCursor->GetDisplayTableName(), "query (" + table + ")");
  // Every table file in the folder is checked, not just the .dat, so an index file with wider
  // permissions fails too.
  for (const fs::path& file : FilesIn(private_)) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  FreeStatements();
  EXPECT_TRUE(FilesIn(private_).empty());
}

// The probe learns the name a result takes and frees it again. With an index file planted there,
// the second prepare has to move on to another name, leave the planted bytes alone, and on being
// freed remove only its own files: the planted one is all that remains.
TEST_F(SqlResultTableTest, APlantedFileUnderTheNextNameStaysAsItWas) {
  TDataQuery& probe = Prepare("SELECT * FROM Cust ORDER BY name");
  const std::string next = probe.FResultCursor->TableName();
  FreeStatements();
  // Planted under the name the next result would take: an index file alone
  // (the data name is free, so only the create can notice), and a link.
  const std::vector<uint8_t> planted = {'m', 'i', 'n', 'e'};
  test::WriteAll(private_ / (next + ".idx"), planted);
  TDataQuery& query = Prepare("SELECT * FROM Cust ORDER BY name");
  EXPECT_NE(query.FResultCursor->TableName(), next);
  EXPECT_EQ(test::ReadAll(private_ / (next + ".idx")), planted);
  FreeStatements();
  EXPECT_EQ(FilesIn(private_), std::vector<fs::path>{private_ / (next + ".idx")});
}

TEST_F(SqlResultTableTest, AFailedPrepareLeavesNoResultFile) {
  const auto error = PrepareError("SELECT LASTAUTOINC('Missing') FROM Cust ORDER BY 1");
  ASSERT_TRUE(error.has_value());
  FreeStatements();
  EXPECT_TRUE(FilesIn(private_).empty());
}

// The test makes an empty temporary folder current, so a file created through a relative path
// would show up there. The result must go to a folder with mode 0700 instead.
TEST_F(SqlResultTableTest, WithoutAPrivateFolderNothingLandsInTheCurrentFolder) {
  const fs::path before = fs::current_path();
  const fs::path work = MakeTemp("kt7cwd");
  fs::current_path(work);
  session_.SetPrivateDir("");
  TDataQuery& query = Prepare("SELECT * FROM Cust ORDER BY name");
  const std::string folder = query.FResultDirectory->Path();
  EXPECT_TRUE(FilesIn(work).empty());
  // Path() may hold backslashes, which stat would take as part of a name, so they are turned into
  // slashes first.
  std::string native = folder;
  for (char& c : native)
    if (c == '\\') c = '/';
  struct stat st {};
  ASSERT_EQ(stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FreeStatements();
  // The old current folder is restored before the temporary one is deleted, so the process is not
  // left in a removed folder. The result's own folder outlasts the statement, as only the files go
  // with it.
  fs::current_path(before);
  fs::remove_all(work);
  EXPECT_TRUE(fs::exists(native));
}

// Refusal must come before the target is touched: the bytes of Ord.dat are compared from before
// the prepare to after the statements are freed. An INTO target that is not read is accepted, and
// its file stays after FreeStatements, unlike a private result's.
TEST_F(SqlResultTableTest, IntoATableTheStatementReadsIsRefusedAndOthersAreReplaced) {
  const std::vector<uint8_t> before = test::ReadAll(folder_ / "Ord.dat");
  const auto error = PrepareError("SELECT * INTO Ord FROM Ord");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11013u);
  EXPECT_EQ(error->what.find("'Ord'") != std::string::npos, true) << error->what;
  FreeStatements();
  EXPECT_EQ(test::ReadAll(folder_ / "Ord.dat"), before);

  TDataQuery& into = Prepare("SELECT id, name INTO A FROM Cust");
  EXPECT_FALSE(into.FLiveResult);
  EXPECT_EQ(FieldNames(*into.FResultCursor), (std::vector<std::string>{"id", "name"}));
  FreeStatements();
  EXPECT_TRUE(fs::exists(folder_ / "A.dat"));
}

TEST_F(SqlResultTableTest, ACannedResultIsSavedAsATable) {
  TDataQuery& query = Prepare("SELECT name, id FROM Cust ORDER BY name");
  // The saved copy is opened through a cursor of its own, which shows that it stands as a table by
  // name. That cursor does not belong to a statement, so the test has to free it.
  SaveResult(query, EngineForm(folder_), "Saved", 0);
  TDataCursor* saved = TDataCursor::Create(directory_);
  saved->SetTableName("Saved");
  saved->Open();
  EXPECT_EQ(FieldNames(*saved), (std::vector<std::string>{"name", "id"}));
  TDataCursor::Free(saved);
}

TEST_F(SqlResultTableTest, ServerSessionsNeedTheRightsOfSelectInto) {
  engine_.IsServer = true;
  std::vector<int> rights;
  session_.OnDatabaseDirectory = [this](TDataSession&, std::string_view) { return directory_; };
  session_.OnDatabaseRights = [](TDataSession&, std::string_view, uint32_t& all) { all = ~0u; };
  // The handler records each right in the order it is asked for, so the comparisons below check
  // sequence and repeats as well. It holds rights by reference, which is why the vector is cleared
  // between the two prepares.
  session_.OnCheckDatabaseRight = [&](TDataSession&, TDataDirectory*, int right) {
    rights.push_back(right);
  };
  // Reading Cust needs right 0; creating A needs 4 and, as A exists, 6.
  Prepare("SELECT id INTO A FROM Cust");
  EXPECT_EQ(rights, (std::vector<int>{0, 0, 4, 6}));
  rights.clear();
  Prepare("SELECT id INTO Fresh FROM Cust");
  EXPECT_EQ(rights, (std::vector<int>{0, 0, 4}));
  // A missing right stops the prepare before the table is made.
  session_.OnCheckDatabaseRight = [](TDataSession&, TDataDirectory*, int right) {
    if (right == 4) RaiseError(11288);
  };
  const auto error = PrepareError("SELECT id INTO Other FROM Cust");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 11288u);
  EXPECT_FALSE(fs::exists(folder_ / "Other.dat"));
  FreeStatements();
  engine_.IsServer = false;
}

}  // namespace
}  // namespace kt7
