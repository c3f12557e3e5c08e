// Posting an edit of a record that another cursor of the same session
// deleted meanwhile reports 8708 wherever the record stood: in the middle,
// at the end, or as the table's only record (the edit-error handler turns
// that code into its refresh question).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_session.h"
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

class DatasetPostDeletedTest : public test::BooksFolderTest {
 protected:
  void SetUp() override { OpenBooks("kt7comppost"); }

  void Exec(const std::string& text) {
    std::unique_ptr<TMOVARIQuery> query(NewQuery(text));
    query->ExecSQL();
  }
};

TEST_F(DatasetPostDeletedTest, PostingARecordAnotherCursorDeletedGives8708) {
  struct Case {
    const char* what;
    int rows;
    int deleted;
  };
  for (const TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    GetDefaultSession()->SetLockProtocol(protocol);
    for (const Case c :
         {Case{"last", 3, 3}, Case{"only", 1, 1}, Case{"middle", 3, 2}, Case{"first", 3, 1}}) {
      SCOPED_TRACE(std::string(c.what) + (protocol == lpOptimistic ? ", optimistic" : ""));
      Exec("CREATE TABLE Cust (id INTEGER, name CHAR(10), PRIMARY KEY (id))");
      for (int id = 1; id <= c.rows; ++id)
        Exec("INSERT INTO Cust VALUES (" + std::to_string(id) + ", 'n')");
      std::unique_ptr<TMOVARITable> mine(NewTable("Cust"));
      mine->Open();
      ASSERT_TRUE(mine->Locate("id", Variant(c.deleted), {}));
      mine->Edit();
      mine->FieldByName("name")->SetAsString("changed");
      std::unique_ptr<TMOVARITable> theirs(NewTable("Cust"));
      theirs->Open();
      ASSERT_TRUE(theirs->Locate("id", Variant(c.deleted), {}));
      theirs->Delete();
      theirs->Close();
      EXPECT_EQ(EngineCode([&] { mine->Post(); }), std::optional<uint16_t>(MOVARI_KEYORRECDELETED));
      mine->Cancel();
      // Nothing came back and nothing else changed.
      std::unique_ptr<TMOVARIQuery> left(NewQuery("SELECT COUNT(*) AS n FROM Cust"));
      left->Open();
      EXPECT_EQ(left->FieldByName("n")->AsInteger(), c.rows - 1);
      left.reset();
      mine.reset();
      theirs.reset();
      Exec("DROP TABLE Cust");
    }
  }
}

}  // namespace
}  // namespace kt7
