// Joins by seek whose inner records are not cached yet: each such record
// comes with its neighbours on disk in one read, the next seek often finding
// its record among them. The rows must be those of a lookup one record at a
// time: deleted records inside the read, the last record of the file, keys
// that find nothing, and records changed after the read that brought them.
// A small table sought again and again comes whole in one read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "test_seed.h"

namespace kt7 {
namespace {

// Read calls the process made so far (pread included); none where the
// system does not tell.
std::optional<long long> ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "syscr:") return value;
  return std::nullopt;
}

class SqlJoinSeekReadsTest : public test::SqlRunTest {
 protected:
  // I(id primary, v, pad) with ids 1..rows, v = id * 7 % 1000; every
  // thirteenth deleted. O(id primary, k) with k from `keys`.
  void MakeTables(int rows, int pad, const std::vector<int>& keys) {
    CreateTable("I",
                {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger),
                 test::Field("pad", kFieldString, static_cast<uint16_t>(pad))},
                {test::Index("", {1}, true)});
    std::vector<std::vector<Value>> inner;
    for (int id = 1; id <= rows; ++id) inner.push_back({{id}, {id * 7 % 1000}, {0, "x"}});
    Append("I", inner);
    for (int id = 13; id <= rows; id += 13) Exec("DELETE FROM I WHERE id = " + std::to_string(id));
    for (int id = 1; id <= rows; ++id)
      if (id % 13 != 0) model_[id] = id * 7 % 1000;
    CreateTable("O", {test::Field("id", kFieldInteger), test::Field("k", kFieldInteger)},
                {test::Index("", {1}, true)});
    std::vector<std::vector<Value>> outer;
    for (size_t i = 0; i < keys.size(); ++i)
      outer.push_back({{static_cast<int>(i + 1)}, {keys[i]}});
    Append("O", outer);
    keys_ = keys;
  }

  std::vector<std::string> Expected() const {
    std::vector<std::string> rows;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const auto found = model_.find(keys_[i]);
      rows.push_back(std::to_string(i + 1) + " " +
                     (found == model_.end()
                          ? std::string("NULL NULL")
                          : std::to_string(found->first) + " " + std::to_string(found->second)));
    }
    return rows;
  }

  static std::vector<std::string> Execute(TQueryStatement& st) {
    TDataCursor* result = nullptr;
    std::string plan;
    EXPECT_TRUE(st.Execute({}, result, plan));
    return result != nullptr ? Rows(*result) : std::vector<std::string>{"(no result)"};
  }

  std::map<int, int> model_;  // the inner rows that exist: id to v
  std::vector<int> keys_;     // O.k by O.id - 1
};

TEST_F(SqlJoinSeekReadsTest, InnerRowsReadWithTheirNeighboursAreTheRowsOfALookUp) {
  constexpr int kRows = 700;
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_SEEKREADS_SEED", {81'611});
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_SEEKREADS_SEED", seed));
    std::mt19937 random(seed);
    std::vector<int> ascending, descending, scattered;
    for (int k = 1; k <= kRows + 5; ++k) ascending.push_back(k);  // the last five find nothing
    descending.assign(ascending.rbegin(), ascending.rend());
    for (int i = 0; i < kRows; ++i)
      scattered.push_back(1 + static_cast<int>(random() % static_cast<uint32_t>(kRows + 5)));
    struct Case {
      const char* name;
      const std::vector<int>& keys;
      int pad;  // a short record (a read brings ~100) or a long one (~15)
    };
    const Case cases[] = {{"ascending, short records", ascending, 4},
                          {"ascending, long records", ascending, 240},
                          {"descending", descending, 4},
                          {"scattered", scattered, 60}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      model_.clear();
      MakeTables(kRows, c.pad, c.keys);
      const std::string sql = "SELECT o.id, i.id, i.v FROM O o LEFT OUTER JOIN I i ON o.k = i.id";
      TQueryStatement& st = NewStatement(sql);
      const std::optional<long long> before = ReadCalls();
      EXPECT_EQ(Execute(st), Expected());
      const std::optional<long long> after = ReadCalls();
      // One read a record would be some 650 reads; the neighbours cut that
      // to a few reads of each stretch of the file.
      if (before && after && c.keys.front() == 1 && c.pad == 4) {
        EXPECT_LT(*after - *before, kRows / 10) << "read calls";
      }
      // Keys in no order over a table small enough to be read whole: past
      // the first seek the table comes in one read, not a stretch again at
      // nearly every seek (some 600 reads).
      if (before && after && &c.keys == &scattered) {
        EXPECT_LT(*after - *before, kRows / 20) << "read calls";
      }

      // Rows changed, deleted and added after the reads that brought their
      // neighbours: the same statement, run again, sees each change.
      Exec("UPDATE I SET v = v + 1000 WHERE id BETWEEN 100 AND 140");
      for (auto& [id, v] : model_)
        if (id >= 100 && id <= 140) v += 1000;
      Exec("DELETE FROM I WHERE id = 300 OR id = 301");
      model_.erase(300);
      model_.erase(301);
      Exec("INSERT INTO I VALUES (13, 4242, 'y')");
      model_[13] = 4242;
      EXPECT_EQ(Execute(st), Expected());
      statements_.clear();
      Run("DROP TABLE I");
      Run("DROP TABLE O");
    }
  }
}

}  // namespace
}  // namespace kt7
