// A prepared statement run again with values that match nothing, after a run
// that gave rows: its result cursor must stand exactly where a statement
// prepared afresh and run once with those values leaves its own (the cracks,
// the counts, what the first moves read), for every kind of result that can
// come out empty: plain, DISTINCT, ORDER BY on and off an index, TOP, GROUP
// BY, a union. Then a value that matches again gives the fresh statement's
// rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/sql/sql_run_fixture.h"

namespace kt7::test {
namespace {

class SqlEmptyResultStateTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("P",
                {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger),
                 test::Field("note", kFieldString, 12)},
                {test::Index("", {1}, true), test::Index("ByV", {2})});
    for (int32_t id = 1; id <= 40; ++id) {
      Exec("INSERT INTO P VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ", 'n" +
           std::to_string(id) + "')");
    }
  }

  static BoundParams Params(int32_t value, int count) {
    BoundParams params;
    for (int i = 0; i < count; ++i) params.Add(kFieldInteger, false, &value, 4);
    return params;
  }

  // The cursor as a caller finds it right after the run, then what its
  // first moves read: the state is read before anything moves it.
  static std::string Probe(TDataCursor& c) {
    std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
    std::string s = "bof=" + std::to_string(c.AtBOF()) + " eof=" + std::to_string(c.AtEOF()) +
                    " count=" + std::to_string(c.GetRecordCount()) +
                    " logical=" + std::to_string(c.GetLogicalRecordNumber());
    s += " next=" + std::to_string(c.GetNextRecord(record.data()));
    s += " prior=" + std::to_string(c.GetPriorRecord(record.data()));
    c.SetToEnd();
    s += " end,prior=" + std::to_string(c.GetPriorRecord(record.data()));
    c.SetToBegin();
    s += " begin,next=" + std::to_string(c.GetNextRecord(record.data()));
    s += " bof=" + std::to_string(c.AtBOF()) + " eof=" + std::to_string(c.AtEOF());
    return s;
  }

  // Runs the statement and probes its result, then its rows ("no result"
  // without one).
  static std::vector<std::string> RunAndProbe(TQueryStatement& st, const BoundParams& params) {
    TDataCursor* result = nullptr;
    std::string plan;
    st.Execute(params.Options(), result, plan);
    if (result == nullptr) return {"no result"};
    std::vector<std::string> seen{Probe(*result)};
    for (const std::string& row : Rows(*result)) seen.push_back(row);
    return seen;
  }
};

TEST_F(SqlEmptyResultStateTest, ARunThatMatchesNothingLeavesTheCursorAsAFreshStatementDoes) {
  struct Case {
    const char* sql;
    int params;
    int32_t match;
    int32_t miss;
  };
  const Case cases[] = {
      {"SELECT id, v, note FROM P WHERE id = ?", 1, 5, 99},
      {"SELECT id, v, note FROM P WHERE id BETWEEN ? AND 45", 1, 38, 60},
      {"SELECT DISTINCT v FROM P WHERE id >= ?", 1, 30, 99},
      {"SELECT id, note FROM P WHERE id >= ? ORDER BY note DESC", 1, 35, 99},
      {"SELECT id, v FROM P WHERE v = ? ORDER BY v", 1, 3, 12},
      {"SELECT id, note FROM P WHERE id >= ? ORDER BY note TOP 2", 1, 20, 99},
      {"SELECT v, COUNT(*) FROM P WHERE id >= ? GROUP BY v", 1, 33, 99},
      {"SELECT COUNT(*), MAX(v) FROM P WHERE id = ?", 1, 4, 99},
      {"SELECT id FROM P WHERE id = ? UNION SELECT id FROM P WHERE v = ?", 2, 6, 77},
      {"SELECT id FROM P WHERE note = 'none' AND id = ?", 1, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto reused = Prepared(c.sql);
    // A run that gives rows, then one that matches nothing, twice over (the
    // second finds the result already empty), then rows again.
    const int32_t values[] = {c.match, c.miss, c.miss, c.match};
    for (const int32_t value : values) {
      auto fresh = Prepared(c.sql);
      const std::vector<std::string> want = RunAndProbe(*fresh, Params(value, c.params));
      EXPECT_EQ(RunAndProbe(*reused, Params(value, c.params)), want) << "value " << value;
    }
  }
}

}  // namespace
}  // namespace kt7::test
