// A canned result read as a report reads it: forward, and one record back
// at each group's end to print its footer, then forward again. The records
// read back come from where the forward read left them, or from the file
// when they lie before that run; either way each step reads the right row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"
#include "test_seed.h"

namespace kt7 {
namespace {

class SqlResultStepBackTest : public test::SqlRunTest {};

TEST_F(SqlResultStepBackTest, StepsBackAndForthReadTheRowsOfTheResultsOrder) {
  OpenEmptyDatabase();
  CreateTable("T",
              {test::Field("id", kFieldInteger), test::Field("v", kFieldInteger),
               test::Field("s", kFieldString, 20)},
              {test::Index("", {1}, true)});
  // More rows than one read of the scan area holds, so that steps back cross
  // from one read's run into the one before.
  constexpr int kRows = 5000;
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_STEP_BACK_SEED", 20261218);
  SCOPED_TRACE("KT7_STEP_BACK_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int32_t> values(kRows);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), random);
  std::vector<std::string> texts(kRows);
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < kRows; ++i) {
    texts[static_cast<size_t>(i)] = "row" + std::to_string(values[static_cast<size_t>(i)]);
    rows.push_back({{i + 1},
                    {values[static_cast<size_t>(i)]},
                    {kNull, texts[static_cast<size_t>(i)].c_str()}});
  }
  Append("T", rows);

  auto st = Prepared("SELECT v, s FROM T ORDER BY v");
  TDataCursor* result = nullptr;
  std::string plan;
  st->Execute({}, result, plan);
  ASSERT_NE(result, nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
  const auto read = [&](int expected, const char* step) {
    bool is_null = true;
    int32_t v = -1;
    result->GetField(1, record.data(), is_null, &v);
    ASSERT_FALSE(is_null) << step << " " << expected;
    ASSERT_EQ(v, expected) << step;
    char s[32] = {};
    result->GetField(2, record.data(), is_null, s);
    ASSERT_EQ(std::string(s), "row" + std::to_string(expected)) << step;
  };
  // Groups of 1 to 7 rows, as a report's innermost groups.
  std::uniform_int_distribution<int> group(1, 7);
  result->SetToBegin();
  int next_end = group(random);
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(result->GetNextRecord(record.data()), kReadOK) << i;
    read(i, "forward");
    if (i + 1 < kRows && i + 1 == next_end) {
      // The record after the group's end is read, then the group's last
      // again, then forward past it once more.
      ASSERT_EQ(result->GetNextRecord(record.data()), kReadOK) << i;
      read(i + 1, "past the end");
      ASSERT_EQ(result->GetPriorRecord(record.data()), kReadOK) << i;
      read(i, "back");
      ASSERT_EQ(result->GetNextRecord(record.data()), kReadOK) << i;
      read(i + 1, "forward again");
      ASSERT_EQ(result->GetPriorRecord(record.data()), kReadOK) << i;
      next_end += group(random);
    }
  }
  EXPECT_NE(result->GetNextRecord(record.data()), kReadOK);
  // From the end back to the start, every row once more.
  result->SetToEnd();
  for (int i = kRows - 1; i >= 0; --i) {
    ASSERT_EQ(result->GetPriorRecord(record.data()), kReadOK) << i;
    read(i, "backward");
  }
}

}  // namespace
}  // namespace kt7
