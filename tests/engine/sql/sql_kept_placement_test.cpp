// A prepared one-table SELECT keeps its WHERE placement (the chosen index,
// the key range form, its analysis) from one execution to the next and puts
// only the new parameter values in. Generated runs change, between two
// executions of the same prepared statements, the parameters' values and
// types (integer, small and large integers, floats with and without a
// fraction, NULL), the rows, and the table's indexes and fields; every
// execution must give the rows a statement prepared afresh gives, in the same
// order. KT7_KEPT_PLACEMENT_RUNS sets the number of steps, KT7_KEPT_PLACEMENT_SEED
// one seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

// One parameter value with the type it is bound as.
struct Param {
  uint8_t type = kExpTypeInteger;  // kExpTypeInteger, SmallInt, LargeInt or Float
  bool null = false;
  int64_t whole = 0;
  double real = 0;

  std::string Text() const {
    if (null) return "NULL";
    if (type == kExpTypeFloat) {
      char text[32];
      std::snprintf(text, sizeof(text), "%.17g", real);
      std::string out(text);
      if (out.find_first_of(".e") == std::string::npos) out += ".0";
      return out;
    }
    return std::to_string(whole);
  }
};

class SqlKeptPlacementTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("T",
                {Field("id", kFieldInteger), Field("i", kFieldInteger), Field("s", kFieldSmallInt),
                 Field("f", kFieldFloat), Field("big", kFieldLargeInt)},
                {Index("", {1}, true), Index("ByI", {2}), Index("ByS", {3})});
  }

  std::vector<std::string> ExecuteAfresh(const std::string& sql, const std::vector<Param>& params) {
    return Execute(*Prepared(sql), params);
  }

  // Binds the values as the facade does and runs the statement; the rows,
  // or the error's text.
  std::vector<std::string> Execute(TQueryStatement& st, const std::vector<Param>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      TExpToken& node = *st.Params.at(i);
      const Param& p = params[i];
      node.DataType = p.type;
      node.SubType = kExpSubNone;
      node.Scale = 0;
      node.IsNull = p.null ? 1 : 0;
      switch (p.type) {
        case kExpTypeSmallInt:
          node.SetDataSize(2);
          node.SetValueAs(static_cast<int16_t>(p.whole));
          break;
        case kExpTypeLargeInt:
          node.SetDataSize(8);
          node.SetValueAs(p.whole);
          break;
        case kExpTypeFloat:
          node.SetDataSize(8);
          node.SetValueAs(p.real);
          break;
        default:
          node.SetDataSize(4);
          node.SetValueAs(static_cast<int32_t>(p.whole));
          break;
      }
    }
    std::vector<std::string> rows;
    const auto error = CatchEngineError([&] {
      TDataCursor* result = nullptr;
      ExecuteStatement(*st.DataQuery, result);
      if (result != nullptr) rows = Rows(*result);
    });
    if (error) return {"error: " + error->what};
    return rows;
  }
};

TEST_F(SqlKeptPlacementTest, KeptPlacementGivesTheRowsOfAFreshOneAcrossChanges) {
  struct Template {
    const char* sql;
    int markers;
  };
  static const Template kTemplates[] = {
      {"SELECT id, i, f FROM T WHERE id = ?", 1},
      {"SELECT id, s FROM T WHERE id BETWEEN ? AND ?", 2},
      {"SELECT id, i FROM T WHERE i >= ? AND i < ?", 2},
      {"SELECT id, s, big FROM T WHERE s = ?", 1},
      {"SELECT id FROM T WHERE s BETWEEN ? AND ? AND id > 3", 2},
      {"SELECT id, f FROM T WHERE f = ?", 1},
      {"SELECT id, big FROM T WHERE big <= ? AND big > ?", 2},
  };
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_KEPT_PLACEMENT_SEED", {20261214, 77});
  const int steps =
      static_cast<int>(EnvironmentNumber("KT7_KEPT_PLACEMENT_RUNS", kSanitizedBuild ? 40 : 120));
  // The table and its indexes carry over from one seed to the next.
  bool with_index_on_f = false;
  bool with_index_by_i = true;
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    int next_id = 1;
    auto insert_rows = [&](int count) {
      for (int k = 0; k < count; ++k) {
        const int id = next_id++;
        const std::string f =
            pick(4) == 0 ? std::string("NULL") : std::to_string(pick(20)) + (pick(2) ? ".5" : ".0");
        Exec("INSERT INTO T VALUES (" + std::to_string(id) + ", " + std::to_string(pick(25)) +
             ", " + (pick(6) == 0 ? std::string("NULL") : std::to_string(pick(15) - 3)) + ", " + f +
             ", " + std::to_string(static_cast<int64_t>(pick(20)) * 3000000000LL) + ")");
      }
    };
    Exec("DELETE FROM T");
    insert_rows(40);
    // A table's indexes and fields change only while no statement has it
    // open: the kept statements are prepared again around such a change.
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    // A statement could use its kept placement when it ran before since it
    // was prepared, last time and now with steady whole-number parameters.
    std::vector<bool> steady_before;
    auto prepare_kept = [&] {
      kept.clear();
      steady_before.assign(std::size(kTemplates), false);
      for (const Template& t : kTemplates) kept.push_back(Prepared(t.sql));
    };
    auto restructure = [&](const std::string& sql) {
      kept.clear();
      Exec(sql);
      prepare_kept();
    };
    prepare_kept();
    auto random_param = [&](bool whole_kind) {
      Param p;
      switch (pick(whole_kind ? 10 : 14)) {
        case 0:
          p.null = true;
          break;
        case 1:
          p.type = kExpTypeSmallInt;
          p.whole = pick(16) - 3;
          break;
        case 2:
          p.type = kExpTypeLargeInt;
          p.whole = pick(3) == 0 ? static_cast<int64_t>(pick(20)) * 3000000000LL : pick(45) - 3;
          break;
        case 10:
        case 11:
          p.type = kExpTypeFloat;
          p.real = pick(45) - 3 + 0.5;
          break;
        case 12:
        case 13:
          p.type = kExpTypeFloat;
          p.real = pick(45) - 3;
          break;
        default:
          p.whole = pick(3) == 0 ? 70000 + pick(3) : pick(next_id + 6) - 3;
          break;
      }
      return p;
    };
    int kept_executions = 0;
    int eligible_executions = 0;
    int failures = 0;
    for (int step = 0; step < steps && failures == 0; ++step) {
      // Between executions: mostly nothing, sometimes rows, an index or a field.
      switch (pick(24)) {
        case 0:
          insert_rows(1 + pick(5));
          break;
        case 1:
          Exec("DELETE FROM T WHERE id = " + std::to_string(pick(next_id)));
          break;
        case 2:
          restructure(with_index_on_f ? "DROP INDEX T.ByF" : "CREATE INDEX ByF ON T (f)");
          with_index_on_f = !with_index_on_f;
          break;
        case 3:
          restructure(with_index_by_i ? "DROP INDEX T.ByI" : "CREATE INDEX ByI ON T (i)");
          with_index_by_i = !with_index_by_i;
          break;
        case 4:
          Exec("UPDATE T SET i = i + 1 WHERE id < " + std::to_string(pick(next_id)));
          break;
        default:
          break;
      }
      if (HasFatalFailure()) return;
      const size_t which = static_cast<size_t>(pick(static_cast<int>(std::size(kTemplates))));
      const Template& t = kTemplates[which];
      // Mostly whole numbers of one type, so that the kept placement is used.
      const bool steady = pick(4) != 0;
      std::vector<Param> params;
      for (int m = 0; m < t.markers; ++m) {
        Param p;
        p.whole = pick(next_id + 6) - 3;
        params.push_back(steady ? p : random_param(pick(2) == 0));
      }
      const std::vector<std::string> ours = Execute(*kept[which], params);
      if (steady && steady_before[which]) {
        ++eligible_executions;
        kept_executions += kept[which]->DataQuery->FWherePlacedFromKept ? 1 : 0;
      }
      steady_before[which] = steady;
      const std::vector<std::string> fresh = ExecuteAfresh(t.sql, params);
      if (ours == fresh) continue;
      ++failures;
      std::string values;
      for (const Param& p : params) values += " " + p.Text();
      ADD_FAILURE() << "step " << step << ": " << t.sql << " with" << values << "\nkept gave "
                    << ours.size() << " rows, afresh " << fresh.size()
                    << (ours.empty() ? "" : "\nfirst kept: " + ours.front())
                    << (fresh.empty() ? "" : "\nfirst afresh: " + fresh.front());
    }
    // The generated runs went through the kept placement, not only afresh. A
    // run can keep a placement only while the index it seeks exists and the
    // range is narrow enough to step, so a share of the eligible executions
    // is what any seed reaches (at least 18% over 300 seeds).
    EXPECT_GT(kept_executions, 0);
    EXPECT_GE(kept_executions * 10, eligible_executions)
        << kept_executions << " kept of " << eligible_executions << " eligible";
    kept.clear();
  }
}

// What the kept placement relies on, each changed on purpose between two
// executions of one prepared statement: the statement must notice and give
// what a fresh one gives. A change of the table's indexes or fields is
// refused while the statement has the table open; once it is prepared again
// it places its condition on the new structure.
TEST_F(SqlKeptPlacementTest, ChangesBetweenExecutionsAreNoticed) {
  Exec("INSERT INTO T VALUES (1, 10, 1, 1.5, 1)");
  Exec("INSERT INTO T VALUES (2, 20, 2, 2.0, 2)");
  Exec("INSERT INTO T VALUES (3, 20, 3, 3.0, 3)");
  Exec("INSERT INTO T VALUES (4, 30, NULL, NULL, 4)");
  auto integer = [](int64_t v) {
    Param p;
    p.whole = v;
    return p;
  };
  auto real = [](double v) {
    Param p;
    p.type = kExpTypeFloat;
    p.real = v;
    return p;
  };
  Param null;
  null.null = true;
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Param> first;
    const char* between;  // a statement run between the two executions, or null
    bool restructure;     // `between` changes the table: the statement is prepared again
    std::vector<Param> second;
    std::vector<std::string> expected;
    const char* undo;  // puts the table back for the next case, or null
  };
  const std::vector<Case> cases = {
      {"the value alone changes",
       "SELECT id FROM T WHERE i = ?",
       {integer(10)},
       nullptr,
       false,
       {integer(20)},
       {"2", "3"},
       nullptr},
      {"a float with a fraction",
       "SELECT id FROM T WHERE i = ?",
       {integer(10)},
       nullptr,
       false,
       {real(20.5)},
       {},
       nullptr},
      {"a whole float",
       "SELECT id FROM T WHERE i = ?",
       {integer(10)},
       nullptr,
       false,
       {real(20)},
       {"2", "3"},
       nullptr},
      {"NULL", "SELECT id FROM T WHERE i = ?", {integer(10)}, nullptr, false, {null}, {}, nullptr},
      {"beyond a small integer",
       "SELECT id FROM T WHERE s <= ?",
       {integer(2)},
       nullptr,
       false,
       {integer(70000)},
       {"1", "2", "3"},
       nullptr},
      {"a row added",
       "SELECT id FROM T WHERE id BETWEEN ? AND ?",
       {integer(1), integer(9)},
       "INSERT INTO T VALUES (9, 20, 9, 9.0, 9)",
       false,
       {integer(1), integer(9)},
       {"1", "2", "3", "4", "9"},
       "DELETE FROM T WHERE id = 9"},
      {"the index dropped",
       "SELECT id FROM T WHERE i = ?",
       {integer(20)},
       "DROP INDEX T.ByI",
       true,
       {integer(20)},
       {"2", "3"},
       "CREATE INDEX ByI ON T (i)"},
      {"an index added",
       "SELECT id FROM T WHERE f = ?",
       {real(2)},
       "CREATE INDEX ByF ON T (f)",
       true,
       {real(3)},
       {"3"},
       "DROP INDEX T.ByF"},
      {"a field added",
       "SELECT id FROM T WHERE id >= ?",
       {integer(3)},
       "ALTER TABLE T ADD extra INTEGER",
       true,
       {integer(2)},
       {"2", "3", "4"},
       "ALTER TABLE T DROP extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = Prepared(c.sql);
    const std::vector<std::string> before = Execute(*st, c.first);
    EXPECT_EQ(before, ExecuteAfresh(c.sql, c.first));
    if (c.restructure) {
      const auto refused = CatchEngineError([&] {
        auto change = Prepared(c.between);
        TDataCursor* result = nullptr;
        std::string plan;
        change->Execute({}, result, plan);
      });
      EXPECT_TRUE(refused);
      st.reset();
      Exec(c.between);
      st = Prepared(c.sql);
    } else if (c.between != nullptr) {
      Exec(c.between);
    }
    const std::vector<std::string> after = Execute(*st, c.second);
    EXPECT_EQ(after, c.expected);
    EXPECT_EQ(after, ExecuteAfresh(c.sql, c.second));
    st.reset();
    if (c.undo != nullptr) Exec(c.undo);
  }
}

}  // namespace
}  // namespace kt7::test
