// Joins by seek whose outer rows come in runs of one key, as lines of one
// invoice or one customer do: the inner rows found for a key are taken
// again for the next outer row of the same key without looking the key up.
// Each prepared statement runs with that reuse and without it, and the two
// results must be the same rows in the same order. Runs of a key are
// followed by runs of another key, of a missing key and of NULL; the inner
// table gains and loses rows between executions, so that rows kept from an
// earlier execution are refused and read again.
//
// Environment: KT7_JOINREPEAT_SEED runs that one seed instead of the two
// default ones; KT7_JOINREPEAT_ROWS sets the outer rows (400).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_source_tables.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Row;

const char* const kWords[] = {"ash", "birch", "cedar", "elm", "fir", "hazel", "larch", "lime"};

class SqlJoinSeekRepeatTest : public test::SqlRunTest {
 protected:
  void TearDown() override {
    SetJoinSeekRepeatsReused(true);
    SetJoinPhaseOutcomesReused(true);
    SqlRunTest::TearDown();
  }

  static std::string Or(bool null, const std::string& text) { return null ? "NULL" : text; }

  std::string InnerRow(std::mt19937& random, int id) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    // Keys 0 to 14 only: the outer keys 15 to 19 never meet a row.
    return "INSERT INTO I VALUES (" + std::to_string(id) + ", " +
           Or(pick(12) == 0, std::to_string(pick(15))) + ", " +
           Or(pick(12) == 0, std::string("'") + kWords[pick(6)] + "'") + ", " +
           std::to_string(pick(20)) + ")";
  }

  // I(id, ki, ks, v) with ki and ks indexed; O(id, oi, os, w) whose rows come
  // in runs of 1 to 12 rows sharing their keys (or NULL).
  void MakeTables(std::mt19937& random, int outer_rows) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    CreateTable("I",
                {test::Field("id", kFieldInteger), test::Field("ki", kFieldInteger),
                 test::Field("ks", kFieldString, 10), test::Field("v", kFieldInteger)},
                {test::Index("", {1}, true), test::Index("ByKi", {2}), test::Index("ByKs", {3})});
    CreateTable("O",
                {test::Field("id", kFieldInteger), test::Field("oi", kFieldInteger),
                 test::Field("os", kFieldString, 10), test::Field("w", kFieldSmallInt)},
                {test::Index("", {1}, true)});
    for (int id = 1; id <= 80; ++id) Run(InnerRow(random, id));
    next_inner_ = 81;
    int id = 1;
    while (id <= outer_rows) {
      const std::string oi = Or(pick(8) == 0, std::to_string(pick(20)));
      const std::string os = Or(pick(8) == 0, std::string("'") + kWords[pick(8)] + "'");
      const std::string w = Or(pick(8) == 0, std::to_string(pick(20)));
      for (int n = 1 + pick(12); n > 0 && id <= outer_rows; --n, ++id)
        Run("INSERT INTO O VALUES (" + std::to_string(id) + ", " + oi + ", " + os + ", " + w + ")");
    }
  }

  std::vector<Row> Execute(TQueryStatement& st, int low, int high) {
    return ExecutedRows(st, {low, high});
  }

  int next_inner_ = 0;
};

TEST_F(SqlJoinSeekRepeatTest, RepeatedOuterKeysGiveTheRowsOfALookUp) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_JOINREPEAT_ROWS", 400));
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_JOINREPEAT_SEED", {72'131, 72'132});
  const std::string range = " WHERE o.id BETWEEN ? AND ?";
  const std::vector<std::string> statements = {
      "SELECT o.id, i.id, i.v FROM O o INNER JOIN I i ON o.oi = i.ki" + range,
      "SELECT o.id, i.id, i.ks FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki" + range,
      "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.os = i.ks" + range,
      "SELECT o.id, i.id FROM O o INNER JOIN I i ON o.w = i.ki" + range,
      // The second join's key comes from the first join's rows.
      "SELECT o.id, i.id, j.id FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki LEFT OUTER JOIN I j "
      "ON i.v = j.ki" +
          range,
      // Two joins from the outer table, the second one's key repeating in
      // runs of its own.
      "SELECT o.id, i.id, j.id FROM O o INNER JOIN I i ON o.oi = i.ki INNER JOIN I j ON o.w = "
      "j.ki" +
          range,
  };
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_JOINREPEAT_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    MakeTables(random, rows);
    for (const std::string& sql : statements) {
      SCOPED_TRACE(sql);
      // One statement each way, executed in step, so that both have kept
      // the same rows from their earlier executions.
      TQueryStatement& reusing = NewStatement(sql);
      TQueryStatement& looking_up = NewStatement(sql);
      size_t joined = 0;
      for (int run = 0; run < 12; ++run) {
        const int low = 1 + pick(rows / 2);
        const int high = run % 3 == 0 ? rows : low + pick(rows / 2);
        if (run % 4 == 3) {
          if (pick(2) == 0) {
            Run(InnerRow(random, next_inner_++));
          } else {
            Run("DELETE FROM I WHERE id = " + std::to_string(1 + pick(next_inner_ - 1)));
          }
        }
        SetJoinSeekRepeatsReused(true);
        const std::vector<Row> reused = Execute(reusing, low, high);
        SetJoinSeekRepeatsReused(false);
        const std::vector<Row> looked_up = Execute(looking_up, low, high);
        ASSERT_TRUE(test::SameRows(reused, looked_up, true))
            << "run " << run << ", ids " << low << " to " << high << ": " << reused.size()
            << " rows reused, " << looked_up.size() << " looked up";
        joined += reused.size();
      }
      EXPECT_GT(joined, 0u);
    }
    statements_.clear();
    Run("DROP TABLE I");
    Run("DROP TABLE O");
  }
}

// The key the last execution ended on, asked for first by the next one after
// the inner table changed under that key: the rows are read again.
TEST_F(SqlJoinSeekRepeatTest, AKeyRepeatedAcrossExecutionsSeesTheInnerTableChange) {
  CreateTable("I", {test::Field("id", kFieldInteger), test::Field("ki", kFieldInteger)},
              {test::Index("", {1}, true), test::Index("ByKi", {2})});
  CreateTable("O", {test::Field("id", kFieldInteger), test::Field("oi", kFieldInteger)},
              {test::Index("", {1}, true)});
  Run("INSERT INTO O VALUES (1, 5)");
  Run("INSERT INTO O VALUES (2, 5)");
  Run("INSERT INTO I VALUES (1, 5)");
  TQueryStatement& st = NewStatement(
      "SELECT o.id, i.id FROM O o INNER JOIN I i ON o.oi = i.ki WHERE o.id BETWEEN ? "
      "AND ?");
  const struct {
    const char* change;
    size_t rows;
  } steps[] = {{"", 2},
               {"INSERT INTO I VALUES (2, 5)", 4},
               {"DELETE FROM I WHERE id = 1", 2},
               {"UPDATE I SET ki = 6 WHERE id = 2", 0},
               {"INSERT INTO I VALUES (3, 5)", 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    if (*step.change != '\0') Run(step.change);
    EXPECT_EQ(Execute(st, 1, 2).size(), step.rows);
  }
}

// Conditions on joined tables that WHERE cannot put into the joins (the
// left outer join's inner side, columns of two tables) are decided after the
// join; an outer row joined to the same inner row as the row before takes
// that row's outcome again. With and without that reuse, the same rows.
TEST_F(SqlJoinSeekRepeatTest, ConditionsAfterTheJoinGiveTheRowsOfAnEvaluation) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_JOINREPEAT_ROWS", 400));
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_JOINREPEAT_SEED", 72'133);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_JOINREPEAT_SEED", seed));
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  MakeTables(random, rows);
  const std::string from = "SELECT o.id, i.id, i.v FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki ";
  const std::string range = " AND o.id BETWEEN ? AND ?";
  const std::vector<std::string> statements = {
      from + "WHERE (i.v > 5) AND (i.ks <> 'elm')" + range,
      from + "WHERE (i.v IS NULL OR i.v < 12)" + range,
      from + "WHERE (o.w + i.v > 15)" + range,
      from + "WHERE (i.ks LIKE '%e%' OR o.os = i.ks)" + range,
      from + "WHERE (UPPER(i.ks) = 'ASH' OR i.id IS NULL)" + range,
      "SELECT o.id, i.id, j.id FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki LEFT OUTER JOIN I j "
      "ON o.w = j.ki WHERE (i.v <> j.v OR j.v IS NULL)" +
          range,
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    TQueryStatement& reusing = NewStatement(sql);
    TQueryStatement& evaluating = NewStatement(sql);
    size_t kept = 0;
    for (int run = 0; run < 10; ++run) {
      const int low = 1 + pick(rows / 2);
      const int high = run % 3 == 0 ? rows : low + pick(rows / 2);
      if (run % 4 == 3) Run(InnerRow(random, next_inner_++));
      SetJoinPhaseOutcomesReused(true);
      const std::vector<Row> reused = Execute(reusing, low, high);
      SetJoinPhaseOutcomesReused(false);
      const std::vector<Row> evaluated = Execute(evaluating, low, high);
      ASSERT_TRUE(test::SameRows(reused, evaluated, true))
          << "run " << run << ", ids " << low << " to " << high << ": " << reused.size()
          << " rows reused, " << evaluated.size() << " evaluated";
      kept += reused.size();
    }
    EXPECT_GT(kept, 0u);
  }
}

// The outcome kept for a row's bytes belongs to one execution: the next one
// may bring another parameter value into the same condition.
TEST_F(SqlJoinSeekRepeatTest, AConditionOutcomeIsNotKeptForTheNextExecution) {
  CreateTable("I",
              {test::Field("id", kFieldInteger), test::Field("ki", kFieldInteger),
               test::Field("v", kFieldInteger)},
              {test::Index("", {1}, true), test::Index("ByKi", {2})});
  CreateTable("O", {test::Field("id", kFieldInteger), test::Field("oi", kFieldInteger)},
              {test::Index("", {1}, true)});
  Run("INSERT INTO O VALUES (1, 5)");
  Run("INSERT INTO O VALUES (2, 5)");
  Run("INSERT INTO I VALUES (1, 5, 10)");
  TQueryStatement& st = NewStatement(
      "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki WHERE (i.v + o.oi > ?) AND "
      "(o.id <= ?)");
  for (const auto& [above, rows] : {std::pair{0, 2}, {20, 0}, {14, 2}, {15, 0}})
    EXPECT_EQ(Execute(st, above, 2).size(), static_cast<size_t>(rows)) << "above " << above;
}

// A run whose outer rows seldom repeat their keys stops keeping condition
// outcomes part way through; the rows after that, a later stretch of long
// runs, and the next execution (which keeps outcomes again) give what an
// evaluation of every row gives. UPDATE and DELETE over such a scan change
// exactly the rows the condition picks.
TEST_F(SqlJoinSeekRepeatTest, OutcomesGivenUpOnSeldomRepeatingKeysChangeNoRow) {
  CreateTable("I",
              {test::Field("id", kFieldInteger), test::Field("ki", kFieldInteger),
               test::Field("v", kFieldInteger)},
              {test::Index("", {1}, true), test::Index("ByKi", {2})});
  CreateTable("O",
              {test::Field("id", kFieldInteger), test::Field("oi", kFieldInteger),
               test::Field("w", kFieldInteger)},
              {test::Index("", {1}, true)});
  for (int k = 0; k < 600; ++k)
    Run("INSERT INTO I VALUES (" + std::to_string(k + 1) + ", " + std::to_string(k) + ", " +
        std::to_string(k * 7 % 23) + ")");
  // 500 rows with keys that never repeat, then 400 in runs of ten.
  int id = 0;
  for (int k = 0; k < 500; ++k, ++id)
    Run("INSERT INTO O VALUES (" + std::to_string(id + 1) + ", " + std::to_string(k) + ", " +
        std::to_string(id % 5) + ")");
  for (int k = 0; k < 400; ++k, ++id)
    Run("INSERT INTO O VALUES (" + std::to_string(id + 1) + ", " + std::to_string(k / 10) + ", " +
        std::to_string(id % 5) + ")");
  const std::string sql =
      "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.oi = i.ki WHERE (i.v + o.w > ?) AND "
      "(o.id >= ?)";
  TQueryStatement& reusing = NewStatement(sql);
  TQueryStatement& evaluating = NewStatement(sql);
  for (const auto& [above, from] : {std::pair{10, 1}, {20, 1}, {5, 480}, {14, 1}, {0, 700}}) {
    SetJoinPhaseOutcomesReused(true);
    const std::vector<Row> reused = ExecutedRows(reusing, {above, from});
    SetJoinPhaseOutcomesReused(false);
    const std::vector<Row> evaluated = ExecutedRows(evaluating, {above, from});
    EXPECT_TRUE(test::SameRows(reused, evaluated, true))
        << "above " << above << " from " << from << ": " << reused.size() << " rows reused, "
        << evaluated.size() << " evaluated";
    EXPECT_FALSE(evaluated.empty());
  }
  SetJoinPhaseOutcomesReused(true);
  // w is (id - 1) % 5: w < 2 picks 360 rows, 160 of them after the 500
  // distinct keys; 14 of those have oi below 3.
  Run("UPDATE O SET w = w + 10 WHERE w < 2");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM O WHERE w >= 10"), std::vector<std::string>{"360"});
  Run("DELETE FROM O WHERE w >= 10 AND oi >= 3");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM O"), std::vector<std::string>{"554"});
}

}  // namespace
}  // namespace kt7
