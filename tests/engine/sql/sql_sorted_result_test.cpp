// ORDER BY results written in their own order: generated statements over a
// table of ties and NULLs give the same rows in the same order whether the
// result holds its rows in memory and writes them sorted, gives up half way
// (memory limit reached) or never holds any; ties keep the order the rows
// came in; held rows lie in the result in the order they are read.
//
// Environment: KT7_SORTED_SEED runs that seed only; KT7_SORTED_STATEMENTS
// sets the statements per seed (40 by default), KT7_SORTED_ROWS the table's
// rows (900 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_select_rows.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/spill_file.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Rows_ = std::vector<std::string>;

// The held rows' limit for one run; the other limits small with it, so that
// the result also spills to its file and sorts its keys in runs.
struct Limits {
  explicit Limits(size_t held) {
    SetSortedRowsMemoryLimitForTest(held);
    if (held != 0) {
      TSpillFile::SetMemoryLimitForTest(32 << 10);
      TSortedKeyRuns::SetMemoryLimitForTest(512);
    }
  }
  ~Limits() {
    SetSortedRowsMemoryLimitForTest(0);
    TSpillFile::SetMemoryLimitForTest(0);
    TSortedKeyRuns::SetMemoryLimitForTest(0);
  }
};

// One row of T as the test knows it; kNull for NULL.
struct TRowModel {
  int id, a, c;
  std::string b;  // empty: NULL
};

class SqlSortedResultTest : public test::SqlRunTest {
 protected:
  // T (id primary, a: 0-4 or NULL, b: one or two letters or NULL, c: 0-39
  // or NULL, d: text), rows appended in a shuffled id order.
  void Fill(std::mt19937& random, int count) {
    OpenEmptyDatabase();
    CreateTable("T",
                {test::Field("id", kFieldInteger), test::Field("a", kFieldInteger),
                 test::Field("b", kFieldString, 4), test::Field("c", kFieldInteger),
                 test::Field("d", kFieldString, 12)},
                {test::Index("", {1}, true)});
    std::vector<int> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    texts_.clear();
    model_.clear();
    for (const int id : ids) {
      TRowModel row{id, static_cast<int>(random() % 6), static_cast<int>(random() % 41), {}};
      if (row.a == 5) row.a = kNull;
      if (row.c == 40) row.c = kNull;
      if (random() % 7 != 0) {
        row.b = std::string(1, static_cast<char>('a' + random() % 3));
        if (random() % 2 == 0) row.b += static_cast<char>('a' + random() % 3);
      }
      model_.push_back(row);
      texts_.push_back(row.b);
      texts_.push_back("d" + std::to_string(random() % 50));
    }
    std::vector<std::vector<Value>> rows;
    for (size_t i = 0; i < model_.size(); ++i) {
      const TRowModel& m = model_[i];
      rows.push_back({{m.id},
                      {m.a},
                      m.b.empty() ? Value{} : Value{0, texts_[2 * i].c_str()},
                      {m.c},
                      {0, texts_[2 * i + 1].c_str()}});
    }
    Append("T", rows);
  }

  // The result's rows in index order and in the order its records lie.
  std::pair<Rows_, Rows_> Execute(const std::string& sql) {
    TQueryStatement& st = NewStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    EXPECT_TRUE(st.Execute({}, result, plan)) << sql;
    if (result == nullptr) return {};
    Rows_ rows = Rows(*result);
    result->SetActiveIndex(kPhysicalOrder);
    Rows_ physical = Rows(*result);
    result->SetIndexName("");
    return {rows, physical};
  }

  std::vector<TRowModel> model_;    // rows as appended
  std::vector<std::string> texts_;  // b and d of each row, kept for Append
};

TEST_F(SqlSortedResultTest, GeneratedOrderByGivesTheSameRowsHeldOrNot) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_SORTED_SEED", {11, 62, 303});
  const int statements =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_SORTED_STATEMENTS", 40));
  const int count = static_cast<int>(testsupport::NumberFromEnvironment("KT7_SORTED_ROWS", 900));
  const char* columns[] = {"id", "a", "b", "c", "d"};
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_SORTED_SEED", seed));
    std::mt19937 random(seed);
    Fill(random, count);
    for (int s = 0; s < statements; ++s) {
      std::vector<std::string> chosen_columns;
      for (const char* column : columns) {
        if (random() % 3 != 0) chosen_columns.push_back(column);
      }
      if (chosen_columns.empty()) chosen_columns.push_back("b");
      std::string select;
      for (const std::string& column : chosen_columns) {
        select += (select.empty() ? "" : ", ") + column;
      }
      if (random() % 4 == 0) {
        select += ", a + c AS s";
        chosen_columns.push_back("s");
      }
      std::string order;
      const int items = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < items; ++i) {
        order += std::string(i > 0 ? ", " : "") + chosen_columns[random() % chosen_columns.size()];
        if (random() % 2 == 0) order += " DESC";
      }
      const int kind = static_cast<int>(random() % 6);
      std::string sql = "SELECT ";
      if (kind == 4) sql += "DISTINCT ";
      sql += select + " FROM T";
      if (kind == 1) sql += " WHERE c < " + std::to_string(1 + random() % 40);
      if (kind == 2) sql += " WHERE a IS NULL OR b = 'a'";
      if (kind == 5) {
        sql = "SELECT a, b, COUNT(*) AS n, SUM(c) AS t FROM T GROUP BY a, b";
        order = random() % 2 == 0 ? "n DESC, b, a" : "b DESC, a";
      }
      sql += " ORDER BY " + order;
      if (kind == 3) sql += " NOCASE";
      SCOPED_TRACE(sql);
      const auto held = Execute(sql);
      ASSERT_FALSE(held.first.empty());
      // Held rows lie in the order they are read.
      if (kind != 4 && kind != 5) {
        EXPECT_EQ(held.second, held.first);
      }
      // Sized so that some statements give up half way.
      for (const size_t limit : {size_t{1}, size_t{24} << 10}) {
        SCOPED_TRACE("held rows limit " + std::to_string(limit));
        Limits limits(limit);
        const auto other = Execute(sql);
        EXPECT_EQ(other.first, held.first);
        if (limit == 1 && kind != 4 && kind != 5) {
          Rows_ sorted = other.second;
          std::sort(sorted.begin(), sorted.end());
          Rows_ expected = held.first;
          std::sort(expected.begin(), expected.end());
          EXPECT_EQ(sorted, expected);
        }
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(SqlSortedResultTest, TiesKeepTheOrderTheRowsCameInAndRunsAgainAlike) {
  std::mt19937 random(4);
  Fill(random, 900);
  // a, then c descending, NULL lowest: ties by the order rows were appended.
  std::vector<TRowModel> rows = model_;
  auto rank = [](int v) { return v == kNull ? -1 : v; };
  std::stable_sort(rows.begin(), rows.end(), [&](const TRowModel& x, const TRowModel& y) {
    if (rank(x.a) != rank(y.a)) return rank(x.a) < rank(y.a);
    return rank(x.c) > rank(y.c);
  });
  Rows_ expected;
  auto image = [&](int v) { return v == kNull ? std::string("NULL") : std::to_string(v); };
  for (const TRowModel& r : rows)
    expected.push_back(std::to_string(r.id) + " " + image(r.a) + " " + image(r.c));

  TQueryStatement& st = NewStatement("SELECT id, a, c FROM T WHERE id >= ? ORDER BY a, c DESC");
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    // Runs alternate between holding the rows and giving up part way.
    std::optional<Limits> limits;
    if (run % 2 == 1) limits.emplace(size_t{8} << 10);
    IntParams params;
    params.Add(1);
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_TRUE(st.Execute(params.Options(), result, plan));
    EXPECT_EQ(Rows(*result), expected);
    EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(expected.size()));
  }
}

}  // namespace
}  // namespace kt7
