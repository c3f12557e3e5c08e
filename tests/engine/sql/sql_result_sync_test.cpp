// A canned SELECT's result is a scratch table in the session's private
// folder that goes with its statement: a session that forces every write to
// the disk syncs the shared tables it changes, never such a scratch table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

class SqlResultSyncTest : public test::SqlRunTest {
 protected:
  // The result's rows, and the syncs made from the prepare to the end of the
  // reading.
  std::vector<std::string> Select(const std::string& sql, int64_t& syncs) {
    const int64_t before = FileSyncCount();
    auto st = Prepared(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    st->Execute({}, result, plan);
    EXPECT_NE(result, nullptr) << sql;
    std::vector<std::string> rows = result != nullptr ? Rows(*result) : std::vector<std::string>{};
    st.reset();
    syncs = FileSyncCount() - before;
    return rows;
  }
};

TEST_F(SqlResultSyncTest, CannedResultsMakeNoSyncsWhenTheSessionForcesWrites) {
  OpenEmptyDatabase();
  CreateCustomersAndOrders();
  session_.SetForceBufferFlush(true);
  int64_t syncs = 0;
  // The private folder's lock file is made, and synced, by the first result.
  Select("SELECT id, name FROM Cust ORDER BY name", syncs);
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT cust, SUM(qty) FROM Ord GROUP BY cust", {"1 5", "2 1", "3 5", "9 1"}},
      {"SELECT region, name FROM Cust ORDER BY region, name",
       {"NULL Dunn", "BC Baker", "ON Adams", "ON Clark"}},
      {"SELECT c.name, o.qty FROM Cust c JOIN Ord o ON o.cust = c.id ORDER BY o.qty DESC, c.name",
       {"Clark 5", "Adams 3", "Adams 2", "Baker 1"}},
      {"SELECT DISTINCT region FROM Cust WHERE active ORDER BY region", {"NULL", "ON"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.sql, syncs), c.rows) << c.sql;
    EXPECT_EQ(syncs, 0) << c.sql;
  }
  // A shared table's change is still forced to the disk.
  const int64_t before = FileSyncCount();
  Exec("UPDATE Ord SET qty = qty + 1 WHERE id = 1");
  EXPECT_GT(FileSyncCount(), before);
  EXPECT_EQ(Select("SELECT qty FROM Ord WHERE id = 1", syncs), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace kt7
