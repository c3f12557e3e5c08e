// Joins by seek against SQLite: prepared statements joined on an indexed
// inner column of several types (integer, small integer to integer, text,
// float), inner keys repeated and missing, outer keys NULL, inner and left
// outer joins and a chain of two, each executed over and over with other
// ranges while the inner table gains and loses rows between executions, so
// that the inner rows kept by key are used, refused and read again.
//
// Environment: KT7_JOINSEEK_SEED runs that one seed instead of the three
// default ones; KT7_JOINSEEK_ROWS sets the outer rows (300).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Row;

const char* const kWords[] = {"ash",   "birch", "cedar", "elm",    "fir",    "hazel", "larch",
                              "lime",  "maple", "oak",   "pine",   "plane",  "rowan", "yew",
                              "alder", "beech", "holly", "poplar", "spruce", "willow"};

class SqlJoinSeekDifferentialTest : public test::SqlRunTest {
 protected:
  void SetUp() override {
    SqlRunTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    SqlRunTest::TearDown();
  }

  void Both(const std::string& sql) {
    Run(sql);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << "\n"
        << sql;
  }

  // A value or NULL, as SQL text.
  static std::string Or(bool null, const std::string& text) { return null ? "NULL" : text; }

  std::string InnerRow(std::mt19937& random, int id) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const int word = pick(static_cast<int>(std::size(kWords)) - 6);  // the last six never
    return "INSERT INTO I VALUES (" + std::to_string(id) + ", " +
           Or(pick(10) == 0, std::to_string(pick(30))) + ", " +
           Or(pick(10) == 0, std::string("'") + kWords[word] + "'") + ", " +
           Or(pick(10) == 0, std::to_string(pick(30) / 4.0)) + ", " + std::to_string(pick(40)) +
           ")";
  }

  // I(id, ki, ks, kf, v), each key indexed, keys repeated and some never
  // met; O(id, oi, os, of, w) whose keys reach past the inner ones.
  void MakeTables(std::mt19937& random, int outer_rows) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    CreateTable("I",
                {test::Field("id", kFieldInteger), test::Field("ki", kFieldInteger),
                 test::Field("ks", kFieldString, 10), test::Field("kf", kFieldFloat),
                 test::Field("v", kFieldInteger)},
                {test::Index("", {1}, true), test::Index("ByKi", {2}), test::Index("ByKs", {3}),
                 test::Index("ByKf", {4})});
    CreateTable("O",
                {test::Field("id", kFieldInteger), test::Field("oi", kFieldInteger),
                 test::Field("os", kFieldString, 10), test::Field("of", kFieldFloat),
                 test::Field("w", kFieldSmallInt)},
                {test::Index("", {1}, true)});
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_,
                           "CREATE TABLE I(id INTEGER, ki INTEGER, ks TEXT, kf REAL, v INTEGER);"
                           "CREATE TABLE O(id INTEGER, oi INTEGER, os TEXT, of REAL, w INTEGER)",
                           nullptr, nullptr, &error),
              SQLITE_OK);
    for (int id = 1; id <= 120; ++id) Both(InnerRow(random, id));
    next_inner_ = 121;
    for (int id = 1; id <= outer_rows; ++id) {
      const int word = pick(static_cast<int>(std::size(kWords)));
      Both("INSERT INTO O VALUES (" + std::to_string(id) + ", " +
           Or(pick(10) == 0, std::to_string(pick(45))) + ", " +
           Or(pick(10) == 0, std::string("'") + kWords[word] + "'") + ", " +
           Or(pick(10) == 0, std::to_string(pick(45) / 4.0)) + ", " +
           Or(pick(10) == 0, std::to_string(pick(45))) + ")");
    }
  }

  std::vector<Row> Lite(const std::string& sql, int low, int high) {
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(lite_) << "\n" << sql;
      return rows;
    }
    sqlite3_bind_int(statement, 1, low);
    sqlite3_bind_int(statement, 2, high);
    char* text = sqlite3_expanded_sql(statement);
    const std::string expanded = text != nullptr ? text : "";
    sqlite3_free(text);
    sqlite3_finalize(statement);
    std::string error;
    // The expanded text runs through the shared reader of SQLite's rows.
    rows = test::LiteRows(lite_, expanded, error);
    if (!error.empty()) ADD_FAILURE() << error;
    return rows;
  }

  // The statement with its join operator in place of "{=}".
  static std::string Spelled(std::string form, const std::string& equal) {
    for (size_t at = form.find("{=}"); at != std::string::npos; at = form.find("{=}"))
      form.replace(at, 3, equal);
    return form;
  }

  sqlite3* lite_ = nullptr;
  int next_inner_ = 0;
};

TEST_F(SqlJoinSeekDifferentialTest, PreparedJoinsBySeekAgreeWithSqliteWhileTheInnerTableChanges) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_JOINSEEK_ROWS", 300));
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_JOINSEEK_SEED", {71'321, 71'322, 71'323});
  const std::string range = " WHERE o.id BETWEEN ? AND ?";
  const std::vector<std::string> statements = {
      "SELECT o.id, i.id, i.v FROM O o INNER JOIN I i ON o.oi {=} i.ki" + range,
      "SELECT o.id, i.id, i.v FROM O o LEFT OUTER JOIN I i ON o.oi {=} i.ki" + range,
      "SELECT o.id, i.id, i.ks FROM O o INNER JOIN I i ON o.os {=} i.ks" + range,
      "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.os {=} i.ks" + range,
      "SELECT o.id, i.id, i.kf FROM O o INNER JOIN I i ON o.of {=} i.kf" + range,
      "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.w {=} i.ki" + range,
      "SELECT o.id, i.id, j.id FROM O o INNER JOIN I i ON o.oi {=} i.ki INNER JOIN I j ON i.v {=} "
      "j.ki" +
          range,
  };
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_JOINSEEK_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    MakeTables(random, rows);
    for (const std::string& form : statements) {
      const std::string sql = Spelled(form, "=");
      // NULL equals NULL in this dialect.
      const std::string lite_sql = Spelled(form, "IS");
      SCOPED_TRACE(sql);
      TQueryStatement& st = NewStatement(sql);
      for (int run = 0; run < 24; ++run) {
        const int span = 1 + pick(run % 3 == 0 ? rows : 40);
        const int low = 1 + pick(rows);
        const int high = low + span - 1;
        if (run % 4 == 3) {
          // The inner table changes: a key gains a row, or a row goes.
          if (pick(2) == 0) {
            Both(InnerRow(random, next_inner_++));
          } else {
            Both("DELETE FROM I WHERE id = " + std::to_string(1 + pick(next_inner_ - 1)));
          }
        }
        IntParams params;
        params.Add(low);
        params.Add(high);
        std::vector<Row> ours;
        const auto error = test::CatchEngineError([&] {
          TDataCursor* result = nullptr;
          std::string plan;
          st.Execute(params.Options(), result, plan);
          std::vector<bool> varying;
          if (result != nullptr) ours = test::CursorRows(*result, varying);
        });
        ASSERT_FALSE(error) << error->what;
        const std::vector<Row> theirs = Lite(lite_sql, low, high);
        ASSERT_TRUE(test::SameRows(ours, theirs, false))
            << "run " << run << ", ids " << low << " to " << high << ": ours " << ours.size()
            << " rows, SQLite " << theirs.size();
      }
    }
    statements_.clear();
    Both("DROP TABLE I");
    Both("DROP TABLE O");
  }
}

}  // namespace
}  // namespace kt7
