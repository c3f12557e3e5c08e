// The indexes of a statement's own result, built from keys held back while
// its rows go in: over many executions of prepared statements whose key
// ranges come empty, tiny, a few and wide, index 0 reads the rows in its
// order, and each index walks every row once and finds each row by its key. Keys arrive in order (a range
// on the primary key), out of order (a range on another index) and in two
// indexes at once (DISTINCT), with the sorter in memory and in runs.
//
// Environment: KT7_RESULT_KEYS_SEED runs that seed (printed on failure);
// KT7_RESULT_KEYS_ROWS sets the table's rows (1,200 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/storage/index_builder.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Rows_ = std::vector<std::string>;

struct TKRow {
  int id, cust;
  std::string note;  // empty: NULL
};

std::string NoteText(const TKRow& r) {
  return r.note.empty() ? std::string("NULL") : r.note;
}

// Each index of the result, walked: every row once, and each row found
// again by the key built from it (a key built wrong, or handed to the wrong
// record, is not).
void ExpectEveryIndexFindsEachRow(TDataCursor& result, const Rows_& expected_sorted,
                                  Rows_ (*rows)(TDataCursor&)) {
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> found(record.size());
  for (int slot = 0; slot <= result.GetIndexCount(); ++slot) {
    SCOPED_TRACE("index " + std::to_string(slot));
    result.SetActiveIndex(slot);
    Rows_ walked = rows(result);
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, expected_sorted);
    std::vector<std::vector<uint8_t>> images;
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == kReadOK) images.push_back(record);
    const int fields = result.GetIndexDesc(slot).FieldCount;
    for (const std::vector<uint8_t>& image : images) {
      ASSERT_TRUE(result.FindKey(false, image.data(), found.data(), 0, false, fields));
      ASSERT_EQ(found, image);
    }
  }
  result.SetIndexName("");
}

class SqlResultKeysTest : public test::SqlRunTest {
 protected:
  void TearDown() override {
    TSortedKeyRuns::SetMemoryLimitForTest(0);
    SqlRunTest::TearDown();
  }

  // K (id primary, cust 0-39 indexed, note from a small pool or NULL), the
  // rows appended in a shuffled id order.
  void Fill(std::mt19937& random, int count) {
    OpenEmptyDatabase();
    CreateTable("K",
                {test::Field("id", kFieldInteger), test::Field("cust", kFieldInteger),
                 test::Field("note", kFieldString, 12)},
                {test::Index("", {1}, true), test::Index("ByCust", {2})});
    std::vector<int> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<std::string> pool(30);
    for (std::string& text : pool) {
      const size_t length = 1 + random() % 11;
      for (size_t k = 0; k < length; ++k) text += static_cast<char>('a' + random() % 4);
    }
    model_.clear();
    std::vector<std::vector<Value>> rows;
    for (const int id : ids) {
      TKRow row{id, static_cast<int>(random() % 40), {}};
      if (random() % 7 != 0) row.note = pool[random() % pool.size()];
      model_.push_back(row);
    }
    for (const TKRow& m : model_)
      rows.push_back({{m.id}, {m.cust}, m.note.empty() ? Value{} : Value{0, m.note.c_str()}});
    Append("K", rows);
  }

  std::vector<TKRow> model_;  // rows as appended
};

TEST_F(SqlResultKeysTest, EveryIndexOfAResultFindsEachRowOverManyExecutions) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_RESULT_KEYS_SEED", {3, 20261214});
  const int count = static_cast<int>(
      std::max(testsupport::NumberFromEnvironment("KT7_RESULT_KEYS_ROWS", 1200), 50L));
  struct Statement {
    const char* sql;
    bool by_id;     // the parameters bound id, else cust
    bool distinct;  // rows compared as a set (index 0 holds only their arrival)
  };
  const Statement statements[] = {
      {"SELECT id, cust, note FROM K WHERE id BETWEEN ? AND ?", true, false},
      {"SELECT note, id FROM K WHERE cust BETWEEN ? AND ?", false, false},
      {"SELECT DISTINCT cust, note FROM K WHERE cust BETWEEN ? AND ?", false, true},
  };
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_RESULT_KEYS_SEED", seed));
    std::mt19937 random(seed);
    Fill(random, count);
    for (const size_t limit : {size_t{0}, size_t{256}}) {
      SCOPED_TRACE("sorter memory limit " + std::to_string(limit));
      TSortedKeyRuns::SetMemoryLimitForTest(limit);
      for (const Statement& s : statements) {
        SCOPED_TRACE(s.sql);
        TQueryStatement& st = NewStatement(s.sql);
        for (int run = 0; run < 10; ++run) {
          const int top = s.by_id ? count : 39;
          int low = static_cast<int>(random() % (top + 1));
          int high = low;
          switch (run % 4) {
            case 0:  // nothing
              low = top + 1;
              high = top + 5;
              break;
            case 1:  // one key
              break;
            case 2:  // a few
              high = low + static_cast<int>(random() % 4);
              break;
            default:  // wide
              high = low + static_cast<int>(random() % (top + 1));
          }
          SCOPED_TRACE("range " + std::to_string(low) + "-" + std::to_string(high));
          std::vector<TKRow> in;
          for (const TKRow& r : model_) {
            const int v = s.by_id ? r.id : r.cust;
            if (v >= low && v <= high) in.push_back(r);
          }
          std::sort(in.begin(), in.end(),
                    [](const TKRow& a, const TKRow& b) { return a.id < b.id; });
          Rows_ expected;
          for (const TKRow& r : in) {
            if (s.by_id) {
              expected.push_back(std::to_string(r.id) + " " + std::to_string(r.cust) + " " +
                                 NoteText(r));
            } else if (!s.distinct) {
              expected.push_back(NoteText(r) + " " + std::to_string(r.id));
            } else {
              expected.push_back(std::to_string(r.cust) + " " + NoteText(r));
            }
          }
          if (s.distinct) {
            std::sort(expected.begin(), expected.end());
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
          }
          IntParams params;
          params.Add(low);
          params.Add(high);
          TDataCursor* result = nullptr;
          std::string plan;
          ASSERT_TRUE(st.Execute(params.Options(), result, plan));
          ASSERT_NE(result, nullptr);
          Rows_ first = Rows(*result);
          if (s.distinct) std::sort(first.begin(), first.end());
          EXPECT_EQ(first, expected);
          EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(expected.size()));
          std::sort(expected.begin(), expected.end());
          ExpectEveryIndexFindsEachRow(*result, expected, &Rows);
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kt7
