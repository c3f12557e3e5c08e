// An ORDER BY result's index built from the keys that sorted its rows: the
// sorter hands its sorted keys over with the records' numbers, and the
// result reads back in key order, its records lying in that order, over
// executions of one prepared statement whose results grow and shrink
// (wide rows, so that the held rows take several blocks of memory).
//
// Environment: KT7_SORTED_INDEX_SEED runs that seed only (the seed is
// printed on failure); KT7_SORTED_INDEX_RUNS sets the executions (12 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

TIndexLayout ByteLayout(int size) {
  TIndexLayout layout;
  layout.number = 0;
  layout.key_size = size;
  layout.fields_size = size;
  layout.plain = true;
  return layout;
}

// Keys of two bytes as (first, second); entries come out by key, equal keys
// by record.
TEST(SortedKeyRestartTest, RecordsGivenInReadOrderFollowTheKeys) {
  struct Case {
    const char* name;
    size_t memory_limit;       // 0: the default
    std::vector<int32_t> add;  // the records of the keys as added
    int drop_last;             // records given: one fewer per drop
    bool rising;               // the records given rise
    bool accepted;
  };
  const Case cases[] = {
      {"in memory", 0, {0, 1, 2, 3, 4, 5, 6, 7}, 0, true, true},
      {"one entry", 0, {0}, 0, true, true},
      {"in runs", 24, {0, 1, 2, 3, 4, 5, 6, 7}, 0, true, false},
      {"a record short", 0, {0, 1, 2, 3}, 1, true, false},
      {"records falling", 0, {0, 1, 2, 3}, 0, false, false},
  };
  const uint8_t keys[][2] = {{5, 1}, {2, 9}, {5, 1}, {0, 0}, {9, 9}, {2, 9}, {5, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSortedKeyRuns::SetMemoryLimitForTest(c.memory_limit);
    TSortedKeyRuns sorter(ByteLayout(2));
    for (size_t i = 0; i < c.add.size(); ++i) sorter.Add(keys[i], c.add[i]);
    sorter.Finish();
    // The order before: the rows a caller stores in this order.
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> first;
    const uint8_t* key = nullptr;
    int32_t record = 0;
    while (sorter.Next(key, record)) first.push_back({{key, key + 2}, record});
    std::vector<int32_t> given;
    for (size_t i = 0; i + c.drop_last < first.size(); ++i) {
      given.push_back(c.rising ? 100 + 3 * static_cast<int32_t>(i) : 100 - static_cast<int32_t>(i));
    }
    EXPECT_EQ(sorter.RestartWithRecords(given), c.accepted);
    TSortedKeyRuns::SetMemoryLimitForTest(0);
    if (!c.accepted) continue;
    for (size_t i = 0; i < first.size(); ++i) {
      ASSERT_TRUE(sorter.Next(key, record)) << i;
      EXPECT_EQ(std::vector<uint8_t>(key, key + 2), first[i].first) << i;
      EXPECT_EQ(record, given[i]) << i;
    }
    EXPECT_FALSE(sorter.Next(key, record));
  }
}

struct TWideRow {
  int id, a;
  std::string b;  // empty: NULL
};

class SqlSortedIndexTest : public test::SqlRunTest {
 protected:
  // W (id primary, a: 0-9 or NULL, b: up to 153 letters or NULL).
  void Fill(std::mt19937& random, int count) {
    OpenEmptyDatabase();
    CreateTable("W",
                {test::Field("id", kFieldInteger), test::Field("a", kFieldInteger),
                 test::Field("b", kFieldString, 180)},
                {test::Index("", {1}, true)});
    std::vector<int> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    // Texts of a pool, so that ties come up; they differ within their first
    // letters (lower case only: the same order in every locale).
    std::vector<std::string> pool(60);
    for (std::string& text : pool) {
      const size_t length = 4 + random() % 150;
      for (size_t k = 0; k < length; ++k) text += static_cast<char>('a' + random() % 26);
    }
    model_.clear();
    for (const int id : ids) {
      TWideRow row{id, static_cast<int>(random() % 11), {}};
      if (random() % 9 != 0) row.b = pool[random() % pool.size()];
      model_.push_back(row);
    }
    std::vector<std::vector<Value>> rows;
    for (const TWideRow& m : model_) {
      rows.push_back({{m.id},
                      m.a == 10 ? Value{} : Value{m.a},
                      m.b.empty() ? Value{} : Value{0, m.b.c_str()}});
    }
    Append("W", rows);
  }

  std::vector<TWideRow> model_;  // rows as appended
};

TEST_F(SqlSortedIndexTest, PreparedOrderByReadsBackInKeyOrderOverGrowingAndShrinkingResults) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_SORTED_INDEX_SEED", {7, 1213});
  const int runs =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_SORTED_INDEX_RUNS", 12));
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_SORTED_INDEX_SEED", seed));
    std::mt19937 random(seed);
    const int count = 1500;  // about 300 KB of rows: several blocks
    Fill(random, count);
    TQueryStatement& st =
        NewStatement("SELECT a, b, id FROM W WHERE id BETWEEN ? AND ? ORDER BY b DESC, a");
    auto text = [](const TWideRow& r) {
      return (r.a == 10 ? std::string("NULL") : std::to_string(r.a)) + " " +
             (r.b.empty() ? std::string("NULL") : r.b) + " " + std::to_string(r.id);
    };
    for (int run = 0; run < runs; ++run) {
      // Empty, one row, a few, most of the table.
      int low = 1 + static_cast<int>(random() % count);
      int high = low + static_cast<int>(random() % 4 == 0 ? random() % 3 : random() % count);
      if (run == 0) low = high = count + 1;
      SCOPED_TRACE("ids " + std::to_string(low) + "-" + std::to_string(high));
      // Ties (equal a and b) keep the order the rows came in.
      std::vector<TWideRow> expected_rows;
      for (const TWideRow& r : model_)
        if (r.id >= low && r.id <= high) expected_rows.push_back(r);
      std::stable_sort(expected_rows.begin(), expected_rows.end(),
                       [](const TWideRow& x, const TWideRow& y) {
                         if (x.b != y.b) return x.b > y.b;  // NULL (empty) lowest
                         const int xa = x.a == 10 ? -1 : x.a, ya = y.a == 10 ? -1 : y.a;
                         return xa < ya;
                       });
      Rows_ expected;
      for (const TWideRow& r : expected_rows) expected.push_back(text(r));
      IntParams params;
      params.Add(low);
      params.Add(high);
      TDataCursor* result = nullptr;
      std::string plan;
      ASSERT_TRUE(st.Execute(params.Options(), result, plan));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(Rows(*result), expected);
      EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(expected.size()));
      // Held rows lie in the order the index reads them; the few rows of a
      // short key range go in as they come.
      result->SetActiveIndex(kPhysicalOrder);
      Rows_ physical = Rows(*result);
      result->SetIndexName("");
      if (expected.size() <= 16) {
        std::sort(physical.begin(), physical.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(physical, expected);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
