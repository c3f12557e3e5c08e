// A prepared SELECT's result is read from its first row straight after each
// execution, without a move to the start by the reader: whatever the form
// of the result (one key, a key range, an ORDER BY held in memory or taken
// from an index, TOP, DISTINCT, GROUP BY, a UNION, no rows at all) and
// wherever the reader left the cursor after the execution before. Generated
// runs execute kept statements with new parameters, move the cursor between
// executions and change the table's rows; each result must give, read as it
// was left, the rows the same statement prepared afresh gives.
// KT7_RESULT_POSITION_RUNS sets the number of steps, KT7_RESULT_POSITION_SEED
// one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

class SqlResultPositionTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("T",
                {Field("id", kFieldInteger), Field("g", kFieldInteger), Field("v", kFieldInteger)},
                {Index("", {1}, true), Index("ByG", {2})});
  }

  // Binds whole numbers to the markers and runs the statement.
  static TDataCursor* Run(TQueryStatement& st, const std::vector<int32_t>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      TExpToken& node = *st.Params.at(i);
      node.DataType = kExpTypeInteger;
      node.SubType = kExpSubNone;
      node.Scale = 0;
      node.IsNull = 0;
      node.SetDataSize(4);
      node.SetValueAs(params[i]);
    }
    TDataCursor* result = nullptr;
    ExecuteStatement(*st.DataQuery, result);
    return result;
  }
};

// The first column of the rows read forward from where the cursor stands,
// and how many there were.
std::vector<std::string> ReadForward(TDataCursor& cursor, int32_t& count) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<std::string> ids;
  count = 0;
  while (cursor.GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    int32_t first = 0;
    cursor.GetField(1, record.data(), is_null, &first);
    ids.push_back(is_null ? "NULL" : std::to_string(first));
    ++count;
  }
  return ids;
}

TEST_F(SqlResultPositionTest, EachExecutionIsReadFromItsFirstRowWhereverTheLastWasLeft) {
  struct Template {
    const char* sql;
    int markers;
  };
  static const Template kTemplates[] = {
      {"SELECT id, v FROM T WHERE id = ?", 1},
      {"SELECT id, g FROM T WHERE id BETWEEN ? AND ?", 2},
      {"SELECT v, id FROM T WHERE g >= ? ORDER BY v", 1},
      {"SELECT g, id FROM T WHERE g = ? OR id < ? ORDER BY g", 2},
      {"SELECT v, id FROM T WHERE id >= ? ORDER BY v DESC TOP 4", 1},
      {"SELECT DISTINCT v FROM T WHERE id >= ?", 1},
      {"SELECT g, COUNT(*) FROM T WHERE id >= ? GROUP BY g", 1},
      {"SELECT COUNT(*), MAX(v) FROM T WHERE g = ?", 1},
      {"SELECT id FROM T WHERE id < ? UNION SELECT id FROM T WHERE g = ?", 2},
  };
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_RESULT_POSITION_SEED", {20261214, 9});
  const int steps =
      static_cast<int>(EnvironmentNumber("KT7_RESULT_POSITION_RUNS", kSanitizedBuild ? 40 : 150));
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_RESULT_POSITION_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    int next_id = 1;
    auto insert_rows = [&](int count) {
      for (int k = 0; k < count; ++k) {
        Exec("INSERT INTO T VALUES (" + std::to_string(next_id++) + ", " + std::to_string(pick(6)) +
             ", " + std::to_string(pick(30)) + ")");
      }
    };
    Exec("DELETE FROM T");
    insert_rows(30);
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    for (const Template& t : kTemplates) kept.push_back(Prepared(t.sql));
    for (int step = 0; step < steps; ++step) {
      const size_t which = static_cast<size_t>(pick(static_cast<int>(std::size(kTemplates))));
      const Template& t = kTemplates[which];
      std::vector<int32_t> params;
      for (int m = 0; m < t.markers; ++m) params.push_back(pick(next_id + 3) - 1);
      std::string text = t.sql;
      for (const int32_t p : params) text.replace(text.find('?'), 1, std::to_string(p));
      SCOPED_TRACE("step " + std::to_string(step) + ": " + text);

      TDataCursor* result = nullptr;
      const auto error = CatchEngineError([&] { result = Run(*kept[which], params); });
      ASSERT_FALSE(error) << error->what;
      ASSERT_NE(result, nullptr);
      int32_t count = 0;
      const std::vector<std::string> as_left = ReadForward(*result, count);
      EXPECT_EQ(count, result->GetRecordCount());
      result->SetToBegin();
      int32_t again = 0;
      EXPECT_EQ(as_left, ReadForward(*result, again));
      {
        auto fresh = Prepared(text);
        TDataCursor* expected = Run(*fresh, {});
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(Rows(*result), Rows(*expected));
      }

      // Where the reader leaves the cursor for the next execution.
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      switch (pick(4)) {
        case 0:
          result->SetToBegin();
          break;
        case 1:
          result->SetToEnd();
          break;
        case 2:
          for (int k = pick(4); k > 0 && result->GetNextRecord(record.data()) == kReadOK; --k) {
          }
          break;
        default:
          break;  // at the end, where the reads above left it
      }
      switch (pick(10)) {
        case 0:
          insert_rows(1 + pick(3));
          break;
        case 1:
          Exec("DELETE FROM T WHERE id = " + std::to_string(pick(next_id)));
          break;
        case 2:
          Exec("UPDATE T SET v = " + std::to_string(pick(30)) +
               " WHERE g = " + std::to_string(pick(6)));
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace
}  // namespace kt7::test
