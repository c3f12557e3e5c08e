// Joins by seek that look an inner key up straight in the inner index, from
// the outer record's bytes, against the same prepared joins through the
// refreshed and analysed filter: the same rows in the same order. Keys of
// every indexable type (integer, small, large, word, date, time, float,
// text, text through a case-insensitive index, small integer to integer),
// ascending and descending indexes, an index led by the key beside a longer
// one, inner keys missing, repeated and NULL, outer keys NULL. Another
// process inserts, deletes and changes inner rows between executions, so
// that kept rows are refused and keys are looked up again.
//
// Environment: KT7_JOINDIRECT_SEED runs that one seed instead of the two
// default ones; KT7_JOINDIRECT_ROWS sets the outer rows (160).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_source_tables.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Row;

const char* const kWords[] = {"ash", "Birch", "CEDAR", "elm", "Fir", "hazel", "LARCH", "lime"};

class SqlJoinDirectSeekTest : public test::SqlRunTest {
 protected:
  void TearDown() override {
    SetJoinKeysSeekedDirectly(true);
    SetJoinPhaseOutcomesReused(true);
    SqlRunTest::TearDown();
  }

  static std::string Or(bool null, const std::string& text) { return null ? "NULL" : text; }

  // One value of each key column, from a range of `spread` values (the
  // inner table's ranges are narrower: some outer keys never meet a row).
  static std::vector<std::string> KeyValues(std::mt19937& random, int spread) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto maybe = [&](const std::string& text) { return Or(pick(9) == 0, text); };
    const int k = pick(spread);
    const std::string two = (k % 28 + 1 < 10 ? "0" : "") + std::to_string(k % 28 + 1);
    return {maybe(std::to_string(k - spread / 2)),                         // integer
            maybe(std::to_string(pick(spread) - spread / 2)),              // small integer
            maybe(std::to_string(int64_t{pick(spread)} * 4'000'000'000)),  // large integer
            maybe(std::to_string(pick(spread) * 1000)),                    // word
            maybe("CAST('2024-02-" + two + "' AS DATE)"),                  // date
            maybe("CAST('10:" + two + ":00' AS TIME)"),                    // time
            maybe(std::to_string(pick(spread) / 4.0)),                     // float
            maybe(std::string("'") + kWords[pick(spread) % 8] + "'")};     // text
  }

  static std::string Insert(const char* table, int id, const std::vector<std::string>& keys,
                            int v) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id);
    for (const std::string& key : keys) sql += ", " + key;
    return sql + ", " + std::to_string(v) + ")";
  }

  void MakeTables(std::mt19937& random, int outer_rows) {
    const char* const columns =
        " INTEGER, %cn SMALLINT, %cl LARGEINT, %cw WORD, %cd DATE, %ct TIME, %cf FLOAT, "
        "%cs VARCHAR(8), v INTEGER)";
    // Inner key columns ki, kn, ...; outer ones xi, xn, ...
    for (const char c : {'k', 'x'}) {
      std::string sql = std::string("CREATE TABLE ") + (c == 'k' ? "I" : "O") + " (id INTEGER, " +
                        c + 'i' + columns;
      for (size_t at = sql.find("%c"); at != std::string::npos; at = sql.find("%c"))
        sql.replace(at, 2, std::string(1, c));
      const std::vector<std::string> out = Run(sql);
      ASSERT_TRUE(out.empty() || out[0] == "(no result)") << sql << ": " << out[0];
    }
    for (const char* index :
         {"CREATE UNIQUE INDEX ById ON I (id)", "CREATE INDEX ByKi ON I (ki)",
          "CREATE INDEX ByKiV ON I (ki, v)", "CREATE INDEX ByKn ON I (kn DESC)",
          "CREATE INDEX ByKl ON I (kl)", "CREATE INDEX ByKw ON I (kw)",
          "CREATE INDEX ByKd ON I (kd DESC, v)", "CREATE INDEX ByKt ON I (kt)",
          "CREATE INDEX ByKf ON I (kf)", "CREATE INDEX ByKs ON I (ks)",
          "CREATE NOCASE INDEX ByKsNoCase ON I (ks)", "CREATE UNIQUE INDEX ById ON O (id)"}) {
      const std::vector<std::string> out = Run(index);
      ASSERT_TRUE(out.empty() || out[0] == "(no result)") << index << ": " << out[0];
    }
    for (int id = 1; id <= 90; ++id) Run(Insert("I", id, KeyValues(random, 16), id % 7));
    next_inner_ = 91;
    std::vector<std::string> keys;
    for (int id = 1; id <= outer_rows; ++id) {
      // Runs of one key, as lines of one document come.
      if (keys.empty() || random() % 3 == 0) keys = KeyValues(random, 22);
      Run(Insert("O", id, keys, id % 5));
    }
  }

  // Another process runs the statement on the database, as a writer of
  // its own would.
  void OtherProcessRuns(const std::string& sql) {
    const std::string folder = EngineForm(folder_);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 1;
      try {
        TDataEngine engine;
        TDataSession session(&engine);
        TFileRegistry registry;
        TDataDirectory directory(&session, folder, "writer", &registry);
        TQueryStatement st(&directory);
        st.Prepare(sql);
        TDataCursor* result = nullptr;
        std::string plan;
        st.Execute({}, result, plan);
        status = 0;
      } catch (...) {
      }
      _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
  }

  std::vector<Row> Execute(TQueryStatement& st, int low, int high, bool direct) {
    SetJoinKeysSeekedDirectly(direct);
    return ExecutedRows(st, {low, high});
  }

  int next_inner_ = 0;
};

TEST_F(SqlJoinDirectSeekTest, KeysLookedUpInTheIndexGiveTheRowsOfTheAnalysedFilter) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_JOINDIRECT_ROWS", 160));
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_JOINDIRECT_SEED", {52'901, 52'902});
  const std::string range = " WHERE o.id BETWEEN ? AND ?";
  std::vector<std::string> statements;
  for (const char* key : {"i", "n", "l", "w", "d", "t", "f", "s"}) {
    const std::string on = std::string(" ON o.x") + key + " = i.k" + key;
    statements.push_back("SELECT o.id, i.id, i.v FROM O o INNER JOIN I i" + on + range);
    statements.push_back("SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i" + on + range);
  }
  for (const char* more : {
           // The inner column on the left, a key of another type, a
           // case-insensitive look-up, a chain from the inner row.
           "SELECT o.id, i.id FROM O o INNER JOIN I i ON i.ki = o.xi",
           "SELECT o.id, i.id FROM O o LEFT OUTER JOIN I i ON o.xn = i.ki",
           "SELECT o.id, i.id FROM O o INNER JOIN I i ON UPPER(o.xs) = UPPER(i.ks)",
           "SELECT o.id, i.id, j.id FROM O o INNER JOIN I i ON o.xi = i.ki LEFT OUTER JOIN I j "
           "ON i.v = j.ki",
           "SELECT o.id, i.id, j.id FROM O o LEFT OUTER JOIN I i ON o.xd = i.kd INNER JOIN I j ON "
           "o.xw = j.kw",
       })
    statements.push_back(more + range);
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_JOINDIRECT_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    MakeTables(random, rows);
    for (const std::string& sql : statements) {
      SCOPED_TRACE(sql);
      // Each way has a statement of its own: the inner rows a join keeps
      // between executions would otherwise pass from one way to the other.
      TQueryStatement& st = NewStatement(sql);
      TQueryStatement& reference = NewStatement(sql);
      // A first execution may give its rows in another order.
      Execute(st, 1, rows, true);
      Execute(reference, 1, rows, false);
      for (int run = 0; run < 12; ++run) {
        const int low = 1 + pick(rows);
        const int high = low + (run % 3 == 0 ? rows : pick(40));
        if (run % 3 == 2) {
          const int id = 1 + pick(next_inner_ - 1);
          switch (pick(3)) {
            case 0:
              OtherProcessRuns(Insert("I", next_inner_++, KeyValues(random, 16), pick(7)));
              break;
            case 1:
              OtherProcessRuns("DELETE FROM I WHERE id = " + std::to_string(id));
              break;
            default: {
              const std::vector<std::string> keys = KeyValues(random, 16);
              OtherProcessRuns("UPDATE I SET ki = " + keys[0] + ", kd = " + keys[4] + ", ks = " +
                               keys[7] + ", kw = " + keys[3] + " WHERE id = " + std::to_string(id));
            }
          }
        }
        const std::vector<Row> direct = Execute(st, low, high, true);
        const std::vector<Row> analysed = Execute(reference, low, high, false);
        ASSERT_TRUE(test::SameRows(direct, analysed, true))
            << "run " << run << ", ids " << low << " to " << high << ": " << direct.size()
            << " rows looked up directly, " << analysed.size() << " through the filter";
      }
    }
    statements_.clear();
    Run("DROP TABLE I");
    Run("DROP TABLE O");
  }
}

// Many distinct keys of one execution and of the next are found again by
// the outer value's bytes alone: large integers, integers and small integers
// that differ only in their top bytes. Outer rows come in runs of one key
// with NULLs inside a run, a run often followed by one of a key that differs
// only in its top bytes; another process writes the inner table between
// some executions, and some executions follow without a write, so that the
// values kept from the last one are taken again. Both statements must give
// the rows of the analysed filter: the one through the filter compares the
// previous row's key bytes in place. Conditions decided after a left outer
// join are compared with their evaluation on every row.
TEST_F(SqlJoinDirectSeekTest, KeptValuesFindTheRowsOfTheirOwnKey) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_JOINDIRECT_SEED", {61'301, 61'302});
  constexpr int kKeys = 300;  // outer keys 0 to 299; inner keys 0 to 259
  constexpr int kOuterRows = 700;
  // Key k as each column holds it: its high part k % 6 only in the top
  // bytes, so that keys of one low part k / 6 differ in those alone.
  const auto high = [](int k) { return int64_t{k % 6} - 3; };
  const auto large = [&](int k) { return std::to_string(high(k) * (int64_t{1} << 32) + k / 6); };
  const auto integer = [&](int k) { return std::to_string(high(k) * (int64_t{1} << 24) + k / 6); };
  const auto small = [&](int k) { return std::to_string(high(k) * 256 + k / 6); };
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_JOINDIRECT_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto inner_row = [&](int id) {
      const int k = pick(kKeys - 40);
      return "INSERT INTO P VALUES (" + std::to_string(id) + ", " + Or(pick(15) == 0, large(k)) +
             ", " + Or(pick(15) == 0, integer(k)) + ", " + Or(pick(15) == 0, small(k)) + ", " +
             std::to_string(pick(9)) + ")";
    };
    for (const char* sql :
         {"CREATE TABLE P (id INTEGER, pbig LARGEINT, pint INTEGER, psml SMALLINT, v INTEGER)",
          "CREATE TABLE Q (id INTEGER, qbig LARGEINT, qint INTEGER, qsml SMALLINT)",
          "CREATE UNIQUE INDEX ById ON P (id)", "CREATE INDEX ByBig ON P (pbig)",
          "CREATE INDEX ByInt ON P (pint, v)", "CREATE INDEX BySml ON P (psml DESC)",
          "CREATE UNIQUE INDEX ById ON Q (id)"}) {
      const std::vector<std::string> out = Run(sql);
      ASSERT_TRUE(out.empty() || out[0] == "(no result)") << sql << ": " << out[0];
    }
    int next_inner = 1;
    for (; next_inner <= 400; ++next_inner) Run(inner_row(next_inner));
    int k = 0;
    for (int id = 1; id <= kOuterRows; ++id) {
      // A new run's key is often one of the same low part.
      if (id == 1 || pick(4) == 0) k = pick(2) == 0 ? pick(kKeys) : k / 6 * 6 + pick(6);
      // A NULL inside a run: the run's key comes again after it.
      const bool null = pick(6) == 0;
      Run("INSERT INTO Q VALUES (" + std::to_string(id) + ", " + Or(null, large(k)) + ", " +
          Or(null, integer(k)) + ", " + Or(null, small(k)) + ")");
    }
    std::vector<std::string> statements;
    for (const char* key : {"big", "int", "sml"}) {
      const std::string on = std::string(" ON q.q") + key + " = p.p" + key;
      statements.push_back("SELECT q.id, p.id, p.v FROM Q q INNER JOIN P p" + on +
                           " WHERE q.id BETWEEN ? AND ?");
      statements.push_back("SELECT q.id, p.id FROM Q q LEFT OUTER JOIN P p" + on +
                           " WHERE q.id BETWEEN ? AND ?");
    }
    // Conditions on the outer join's inner row, decided after the join; the
    // inner columns of consecutive rows often differ only in their top bytes.
    for (const char* column : {"psml", "pint", "pbig"}) {
      statements.push_back(
          "SELECT q.id, p.id FROM Q q LEFT OUTER JOIN P p ON q.qint = p.pint WHERE q.id BETWEEN ? "
          "AND ? AND p." +
          std::string(column) + " >= 0");
    }
    for (const std::string& sql : statements) {
      SCOPED_TRACE(sql);
      TQueryStatement& st = NewStatement(sql);
      TQueryStatement& reference = NewStatement(sql);
      for (int run = 0; run < 10; ++run) {
        const int low = run % 2 == 0 ? 1 : 1 + pick(kOuterRows);
        const int high = run % 2 == 0 ? kOuterRows : low + pick(200);
        if (run % 4 == 3) {
          const int id = 1 + pick(next_inner - 1);
          switch (pick(3)) {
            case 0:
              OtherProcessRuns(inner_row(next_inner++));
              break;
            case 1:
              OtherProcessRuns("DELETE FROM P WHERE id = " + std::to_string(id));
              break;
            default: {
              const int to = pick(kKeys);
              OtherProcessRuns("UPDATE P SET pbig = " + large(to) + ", pint = " + integer(to) +
                               ", psml = " + small(to) + " WHERE id = " + std::to_string(id));
            }
          }
        }
        const std::vector<Row> direct = Execute(st, low, high, true);
        // The reference decides every condition after the join again.
        SetJoinPhaseOutcomesReused(false);
        const std::vector<Row> analysed = Execute(reference, low, high, false);
        SetJoinPhaseOutcomesReused(true);
        ASSERT_TRUE(test::SameRows(direct, analysed, true))
            << "run " << run << ", ids " << low << " to " << high << ": " << direct.size()
            << " rows looked up directly, " << analysed.size() << " through the filter";
      }
    }
    statements_.clear();
    Run("DROP TABLE P");
    Run("DROP TABLE Q");
  }
}

}  // namespace
}  // namespace kt7
