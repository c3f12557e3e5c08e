// Key ranges of a primary index read into a canned result: generated select
// lists (columns in any order, neighbours and strangers, calculated items
// between them), ranges of a few rows (keys taken as they come) and of many
// (keys held back, rows appended in batches), with and without ORDER BY
// (ties, NULLs, DESC) and TOP, each statement run twice; the rows must be
// those a model of the table gives, in its order. The range's rows come in
// the order they lie in the table: ties keep it, and TOP without ORDER BY
// keeps the first that come.
//
// Environment: KT7_RANGE_SEED runs that seed only; KT7_RANGE_STATEMENTS sets
// the statements per seed (60 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Rows_ = std::vector<std::string>;

constexpr int kRows = 400;

// A row of T as the model holds it: nullopt is NULL.
struct TModelRow {
  int id;
  int appended;  // its place in the append order
  std::optional<int> a, c;
  std::optional<std::string> b;
  std::string d;
};

class SqlRangeResultTest : public test::SqlRunTest {
 protected:
  // T (id primary, a: one of four or NULL, b: one or two letters or NULL, c: 0-9
  // or NULL, d: text), rows appended in a shuffled id order.
  void Fill(std::mt19937& random) {
    OpenEmptyDatabase();
    CreateTable("T",
                {test::Field("id", kFieldInteger), test::Field("a", kFieldInteger),
                 test::Field("b", kFieldString, 4), test::Field("c", kFieldInteger),
                 test::Field("d", kFieldString, 8)},
                {test::Index("", {1}, true)});
    std::vector<int> ids(kRows);
    for (int i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    model_.assign(kRows, {});
    std::vector<std::vector<Value>> rows;
    for (const int id : ids) {
      TModelRow& m = model_[static_cast<size_t>(id - 1)];
      m.id = id;
      m.appended = static_cast<int>(rows.size());
      // Values whose every byte counts, so that a copy one byte short shows.
      constexpr int kA[] = {-70'000, 0, 3, 66'051};
      if (const int a = static_cast<int>(random() % 5); a < 4) m.a = kA[a];
      if (const int c = static_cast<int>(random() % 11); c < 10) m.c = c;
      if (random() % 6 != 0) {
        std::string b(1, static_cast<char>('a' + random() % 3));
        if (random() % 2 == 0) b += static_cast<char>('a' + random() % 3);
        m.b = b;
      }
      m.d = "d" + std::to_string(random() % 30);
      rows.push_back({{m.id},
                      {m.a.value_or(kNull)},
                      m.b ? Value{0, m.b->c_str()} : Value{},
                      {m.c.value_or(kNull)},
                      {0, m.d.c_str()}});
    }
    Append("T", rows);
  }

  // An item's value in a model row, NULL as nullopt; "s" is a + c.
  static std::optional<std::string> ItemText(const TModelRow& m, const std::string& item) {
    auto number = [](const std::optional<int>& n) -> std::optional<std::string> {
      return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
    };
    if (item == "id") return std::to_string(m.id);
    if (item == "a") return number(m.a);
    if (item == "b") return m.b;
    if (item == "c") return number(m.c);
    if (item == "d") return m.d;
    if (m.a && m.c) return std::to_string(*m.a + *m.c);
    return std::nullopt;
  }

  // Compares two rows on one ORDER BY item: NULL first, numbers as numbers.
  static int CompareItem(const TModelRow& x, const TModelRow& y, const std::string& item) {
    const std::optional<std::string> u = ItemText(x, item);
    const std::optional<std::string> v = ItemText(y, item);
    if (!u || !v) return (u ? 1 : 0) - (v ? 1 : 0);
    if (item == "b" || item == "d") return u->compare(*v);
    const long p = std::stol(*u);
    const long q = std::stol(*v);
    return (p > q) - (p < q);
  }

  std::vector<TModelRow> model_;  // by id
};

TEST_F(SqlRangeResultTest, GeneratedRangesGiveTheModelsRowsInItsOrder) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_RANGE_SEED", {7, 4242, 90001});
  const int statements =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_RANGE_STATEMENTS", 60));
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_RANGE_SEED", seed));
    std::mt19937 random(seed);
    Fill(random);
    for (int s = 0; s < statements; ++s) {
      std::vector<std::string> items = {"id", "a", "b", "c", "d", "s"};
      std::shuffle(items.begin(), items.end(), random);
      items.resize(1 + random() % items.size());
      std::string select;
      for (const std::string& item : items) {
        select += (select.empty() ? "" : ", ") + (item == "s" ? "a + c AS s" : item);
      }
      // A few rows or many.
      const int span = random() % 2 == 0 ? 1 + static_cast<int>(random() % 16)
                                         : 17 + static_cast<int>(random() % 200);
      const int low = 1 + static_cast<int>(random() % (kRows - span + 1));
      const int high = low + span - 1;
      std::vector<std::pair<std::string, bool>> order;
      if (random() % 2 == 0) {
        const int count = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i)
          order.emplace_back(items[random() % items.size()], random() % 2 == 0);
      }
      const int top = random() % 3 == 0 ? 1 + static_cast<int>(random() % 20) : -1;
      std::string sql = "SELECT " + select + " FROM T WHERE id BETWEEN " + std::to_string(low) +
                        " AND " + std::to_string(high);
      for (size_t i = 0; i < order.size(); ++i) {
        sql += (i == 0 ? " ORDER BY " : ", ") + order[i].first + (order[i].second ? " DESC" : "");
      }
      if (top > 0) sql += " TOP " + std::to_string(top);
      SCOPED_TRACE(sql);

      // The model: the range's rows in the order they come in (the order
      // they lie in the table), sorted stably and cut to TOP; without ORDER
      // BY, TOP keeps the first that come, and the result is in the order of
      // the table's key where that is selected.
      std::vector<TModelRow> chosen(model_.begin() + (low - 1), model_.begin() + high);
      std::sort(chosen.begin(), chosen.end(),
                [](const TModelRow& x, const TModelRow& y) { return x.appended < y.appended; });
      std::stable_sort(chosen.begin(), chosen.end(), [&](const TModelRow& x, const TModelRow& y) {
        for (const auto& [item, descending] : order) {
          const int c = CompareItem(x, y, item);
          if (c != 0) return descending ? c > 0 : c < 0;
        }
        return false;
      });
      if (top > 0 && chosen.size() > static_cast<size_t>(top)) chosen.resize(top);
      if (order.empty() && std::find(items.begin(), items.end(), "id") != items.end()) {
        std::sort(chosen.begin(), chosen.end(),
                  [](const TModelRow& x, const TModelRow& y) { return x.id < y.id; });
      }
      Rows_ expected;
      for (const TModelRow& m : chosen) {
        std::string row;
        for (const std::string& item : items) {
          if (!row.empty()) row += ' ';
          row += ItemText(m, item).value_or("NULL");
        }
        expected.push_back(row);
      }

      TQueryStatement& st = NewStatement(sql);
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TDataCursor* result = nullptr;
        std::string plan;
        ASSERT_TRUE(st.Execute({}, result, plan));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Rows(*result), expected);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
