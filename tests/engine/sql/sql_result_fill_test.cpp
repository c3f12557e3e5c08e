// Filling a canned result: rows held in memory until the result outgrows its
// limit, indexes built from sorted keys (in runs), groups held in memory,
// and a prepared statement's result emptied and filled again per execution.
// Each case runs with the defaults and with every limit forced small, and
// both must give the same rows in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/sql_grouping.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_select_rows.h"
#include "engine/storage/index_builder.h"
#include "engine/storage/spill_file.h"

namespace kt7 {
namespace {

using Rows_ = std::vector<std::string>;

// Every limit of a result's fill small: files spill after 64 KB, sort runs
// hold a few keys, groups go to the table after 4 KB.
struct SmallLimits {
  SmallLimits() {
    TSpillFile::SetMemoryLimitForTest(64 << 10);
    TSortedKeyRuns::SetMemoryLimitForTest(256);
    TGroupWriter::SetMemoryLimitForTest(4 << 10);
    SetSortedRowsMemoryLimitForTest(4 << 10);
  }
  ~SmallLimits() {
    TSpillFile::SetMemoryLimitForTest(0);
    TSortedKeyRuns::SetMemoryLimitForTest(0);
    TGroupWriter::SetMemoryLimitForTest(0);
    SetSortedRowsMemoryLimitForTest(0);
  }
};

class SqlResultFillTest : public test::SqlRunTest {
 protected:
  static constexpr int kRows = 3000;

  // T (id primary, note, grp, v): notes of three letters (many repeat), 700
  // groups, rows appended in a shuffled id order.
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("T",
                {test::Field("id", kFieldInteger), test::Field("note", kFieldString, 8),
                 test::Field("grp", kFieldInteger), test::Field("v", kFieldInteger)},
                {test::Index("", {1}, true)});
    std::mt19937 random(62);
    std::vector<int> ids(kRows);
    for (int i = 0; i < kRows; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    notes_.resize(kRows + 1);
    std::vector<std::vector<Value>> rows;
    for (const int id : ids) {
      std::string note;
      for (int k = 0; k < 3; ++k) note += static_cast<char>('a' + random() % 6);
      notes_[static_cast<size_t>(id)] = note;
      order_.push_back(id);
      groups_[id % 700] += id % 13;
      counts_[id % 700] += 1;
      rows.push_back({{id}, {0, notes_[static_cast<size_t>(id)].c_str()}, {id % 700}, {id % 13}});
    }
    Append("T", rows);
  }

  // The rows of an execution, or of the result in physical order.
  static Rows_ PhysicalRows(TDataCursor& result) {
    result.SetActiveIndex(kPhysicalOrder);
    Rows_ rows = Rows(result);
    result.SetIndexName("");
    return rows;
  }

  std::vector<std::string> notes_;  // by id
  std::vector<int> order_;          // ids as appended
  std::map<int, int> groups_;       // SUM(v) by grp
  std::map<int, int> counts_;       // COUNT(*) by grp
};

TEST_F(SqlResultFillTest, OrderByAndDistinctGiveTheSameRowsWithinAndPastTheLimits) {
  // Ties of ORDER BY keep the order the rows came in (the result's record IDs).
  Rows_ by_note;
  {
    std::vector<int> ids = order_;
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
      return notes_[static_cast<size_t>(a)] < notes_[static_cast<size_t>(b)];
    });
    for (const int id : ids)
      by_note.push_back(std::to_string(id) + " " + notes_[static_cast<size_t>(id)]);
  }
  Rows_ by_note_desc;
  const std::set<std::string> distinct(notes_.begin() + 1, notes_.end());
  const Rows_ distinct_rows(distinct.begin(), distinct.end());
  Rows_ physical;
  for (const int id : order_)
    physical.push_back(std::to_string(id) + " " + notes_[static_cast<size_t>(id)]);

  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "small limits" : "defaults");
    std::optional<SmallLimits> limits;
    if (small) limits.emplace();
    TQueryStatement& sorted = NewStatement("SELECT id, note FROM T ORDER BY note");
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_TRUE(sorted.Execute({}, result, plan));
    EXPECT_EQ(Rows(*result), by_note);
    // Within the memory limit the records lie in their order; past it they
    // lie as the rows came.
    EXPECT_EQ(PhysicalRows(*result), small ? physical : by_note);
    EXPECT_EQ(Run("SELECT DISTINCT note FROM T ORDER BY note"), distinct_rows);
    const Rows_ down = Run("SELECT DISTINCT note FROM T ORDER BY note DESC");
    EXPECT_EQ(down, Rows_(distinct_rows.rbegin(), distinct_rows.rend()));
  }
}

TEST_F(SqlResultFillTest, APreparedStatementRunManyTimesGivesItsRowsEachTime) {
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "small limits" : "defaults");
    std::optional<SmallLimits> limits;
    if (small) limits.emplace();
    TQueryStatement& st =
        NewStatement("SELECT id, note FROM T WHERE id BETWEEN ? AND ? ORDER BY note, id");
    std::mt19937 random(7);
    for (int run = 0; run < 40; ++run) {
      // Small and large results in turn: an emptied result fills again.
      const int low = 1 + static_cast<int>(random() % kRows);
      const int high = std::min(kRows, low + (run % 2 == 0 ? 5 : 1500));
      IntParams params;
      params.Add(low);
      params.Add(high);
      TDataCursor* result = nullptr;
      std::string plan;
      ASSERT_TRUE(st.Execute(params.Options(), result, plan));
      std::vector<std::pair<std::string, int>> expected;
      for (int id = low; id <= high; ++id)
        expected.emplace_back(notes_[static_cast<size_t>(id)], id);
      std::sort(expected.begin(), expected.end());
      Rows_ want;
      for (const auto& [note, id] : expected) want.push_back(std::to_string(id) + " " + note);
      ASSERT_EQ(Rows(*result), want) << "run " << run << ": " << low << ".." << high;
    }
  }
}

TEST_F(SqlResultFillTest, GroupByWithManyGroupsWithinAndPastTheMemoryLimit) {
  Rows_ want;
  for (const auto& [grp, sum] : groups_)
    want.push_back(std::to_string(grp) + " " + std::to_string(sum) + " " +
                   std::to_string(counts_[grp]));
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "small limits" : "defaults");
    std::optional<SmallLimits> limits;
    if (small) limits.emplace();
    EXPECT_EQ(Run("SELECT grp, SUM(v), COUNT(*) FROM T GROUP BY grp"), want);
    // Groups in first-come order in the records, by key through the index.
    TQueryStatement& st = NewStatement("SELECT grp, COUNT(*) FROM T GROUP BY grp");
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_TRUE(st.Execute({}, result, plan));
    Rows_ first_come;
    std::set<int> seen;
    for (const int id : order_) {
      if (seen.insert(id % 700).second)
        first_come.push_back(std::to_string(id % 700) + " " + std::to_string(counts_[id % 700]));
    }
    EXPECT_EQ(PhysicalRows(*result), first_come);
    // HAVING and ORDER BY over the held groups.
    const Rows_ top =
        Run("SELECT grp, COUNT(*) FROM T GROUP BY grp HAVING COUNT(*) > 4 "
            "ORDER BY 2 DESC, 1");
    Rows_ top_want;
    std::vector<std::pair<int, int>> big;
    for (const auto& [grp, count] : counts_)
      if (count > 4) big.emplace_back(-count, grp);
    std::sort(big.begin(), big.end());
    for (const auto& [count, grp] : big)
      top_want.push_back(std::to_string(grp) + " " + std::to_string(-count));
    EXPECT_EQ(top, top_want);
  }
}

}  // namespace
}  // namespace kt7
