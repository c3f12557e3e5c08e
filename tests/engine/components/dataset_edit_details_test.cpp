// Details of editing through the datasets: a live result's computed column
// follows the field just set, an index on a BLOB field is refused naming
// the field, and an edit of a record another user deleted reports 8708
// wherever the record stood.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

std::optional<uint16_t> EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return e.ErrorCode;
  }
  return std::nullopt;
}

class DatasetEditDetailsTest : public test::BooksFolderTest {
 protected:
  void SetUp() override { OpenBooks("kt7compedit"); }

  void Exec(const std::string& text) {
    std::unique_ptr<TMOVARIQuery> query(NewQuery(text));
    query->ExecSQL();
  }
};

TEST_F(DatasetEditDetailsTest, LiveComputedColumnFollowsTheFieldBeforePost) {
  Exec("CREATE TABLE Ord (id INTEGER, Qty INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO Ord VALUES (1, 10)");
  TMOVARIQuery* query = NewQuery("SELECT id, Qty, Qty * 2 AS Dbl FROM Ord");
  query->RequestLive = true;
  query->Open();
  ASSERT_TRUE(query->CanModify());
  EXPECT_EQ(query->FieldByName("Dbl")->AsInteger(), 20);
  query->Edit();
  query->FieldByName("Qty")->SetAsInteger(7);
  EXPECT_EQ(query->FieldByName("Dbl")->AsInteger(), 14);
  query->FieldByName("Qty")->Clear();
  EXPECT_TRUE(query->FieldByName("Dbl")->IsNull());
  query->FieldByName("Qty")->SetAsInteger(8);
  query->Post();
  EXPECT_EQ(query->FieldByName("Dbl")->AsInteger(), 16);
}

TEST_F(DatasetEditDetailsTest, AnIndexOnABlobFieldNamesTheField) {
  Exec("CREATE TABLE Doc (id INTEGER, Body MEMO, Pic BLOB, PRIMARY KEY (id))");
  for (const char* sql :
       {"CREATE INDEX ByBody ON Doc (Body)", "CREATE INDEX ByPic ON Doc (id, Pic)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(EngineCode([&] { Exec(sql); }), std::optional<uint16_t>(MOVARI_SEARCHCOLREQD));
  }
  // A key that is too long is still a key of invalid size.
  Exec("CREATE TABLE Wide (id INTEGER, t CHAR(500), u CHAR(500), w CHAR(500))");
  EXPECT_EQ(EngineCode([&] { Exec("CREATE INDEX ByAll ON Wide (t, u, w)"); }),
            std::optional<uint16_t>(MOVARI_INVALIDKEY));
}

// The record the edit wants is gone: from the middle, from the end and as the
// table's only record, the edit fails the same way.
TEST_F(DatasetEditDetailsTest, EditingARecordAnotherUserDeletedGives8708) {
  struct Case {
    const char* what;
    int rows;
    int deleted;
  };
  for (const Case c : {Case{"middle", 3, 2}, Case{"last", 3, 3}, Case{"only", 1, 1}}) {
    SCOPED_TRACE(c.what);
    Exec("CREATE TABLE Cust (id INTEGER, name CHAR(10), PRIMARY KEY (id))");
    for (int id = 1; id <= c.rows; ++id)
      Exec("INSERT INTO Cust VALUES (" + std::to_string(id) + ", 'n')");
    std::unique_ptr<TMOVARITable> mine(NewTable("Cust"));
    mine->Open();
    ASSERT_TRUE(mine->Locate("id", Variant(c.deleted), {}));
    std::unique_ptr<TMOVARITable> theirs(NewTable("Cust"));
    theirs->Open();
    ASSERT_TRUE(theirs->Locate("id", Variant(c.deleted), {}));
    theirs->Delete();
    theirs->Close();
    EXPECT_EQ(EngineCode([&] { mine->Edit(); }), std::optional<uint16_t>(MOVARI_KEYORRECDELETED));
    mine.reset();
    theirs.reset();
    Exec("DROP TABLE Cust");
  }
}

}  // namespace
}  // namespace kt7
