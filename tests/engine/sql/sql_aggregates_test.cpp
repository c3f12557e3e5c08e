// Aggregate arithmetic: single values folded into accumulators, and candidate
// rows folded into group records of a real result table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/sql/sql_aggregates.h"
#include "engine/support/number_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/currency.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

TEST(AggregateValueTest, ExtremesTakeTheFirstValueAndThenCompareByType) {
  // MAX of a NULL accumulator then negatives: the largest negative.
  int32_t acc = 0;
  bool acc_null = true;
  for (int32_t v : {-7, -2, -5}) {
    AccumulateValue(kAggMax, kFieldInteger, acc_null, &acc, &v, 0, 0);
    acc_null = false;
  }
  EXPECT_EQ(acc, -2);

  char text[16] = {};
  acc_null = true;
  for (const char* v : {"Baker", "adams", "Clark"}) {
    AccumulateValue(kAggMin, kFieldString, acc_null, text, v, 0, 0);
    acc_null = false;
  }
  // Case-sensitive in byte order: upper case sorts first.
  EXPECT_STREQ(text, "Baker");

  uint16_t word = 0;
  const uint16_t big = 60000;
  const uint16_t small = 5;
  AccumulateValue(kAggMax, kFieldWord, true, &word, &small, 0, 0);
  AccumulateValue(kAggMax, kFieldWord, false, &word, &big, 0, 0);
  EXPECT_EQ(word, 60000);  // unsigned, not -5,536
}

TEST(AggregateValueTest, SumsAddInTheItemsType) {
  TBcd a{};
  TBcd b{};
  ASSERT_TRUE(CurrencyToBCDValue(2, a, Currency::FromRaw(105000)));  // 10.50
  ASSERT_TRUE(CurrencyToBCDValue(2, b, Currency::FromRaw(42500)));   // 4.25
  AccumulateValue(kAggSum, kFieldBcd, false, &a, &b, 2, 0);
  EXPECT_EQ(BCDValueToCurrency(a).value, 147500);

  int64_t big = INT64_MAX - 1;
  const int64_t one = 1;
  AccumulateValue(kAggSum, kFieldLargeInt, false, &big, &one, 0, 0);
  EXPECT_EQ(big, INT64_MAX);

  int32_t count = 0;
  AccumulateValue(kAggCount, kFieldInteger, true, &count, &count, 0, 0);
  EXPECT_EQ(count, 1);

  // A type SUM does not know is left alone.
  int16_t flag = 1;
  const int16_t other = 1;
  AccumulateValue(kAggSum, kFieldBoolean, false, &flag, &other, 0, 0);
  EXPECT_EQ(flag, 1);
}

// A sum past its type's range wraps as the stored two's-complement form
// does (a sanitized build shows any overflow done the undefined way).
TEST(AggregateValueTest, SumsPastTheirRangeWrap) {
  int32_t i = INT32_MAX;
  const int32_t one = 1;
  AccumulateValue(kAggSum, kFieldInteger, false, &i, &one, 0, 0);
  EXPECT_EQ(i, INT32_MIN);

  int64_t l = INT64_MIN;
  const int64_t minus_one = -1;
  AccumulateValue(kAggSum, kFieldLargeInt, false, &l, &minus_one, 0, 0);
  EXPECT_EQ(l, INT64_MAX);

  struct Case {
    int64_t a, b;
  };
  for (const Case& c : {Case{INT64_MAX / 100 * 100, 100}, Case{INT64_MIN / 100 * 100, -100},
                        Case{INT64_MIN / 100 * 100, INT64_MIN / 100 * 100}}) {
    TBcd a{};
    TBcd b{};
    ASSERT_TRUE(CurrencyToBCDValue(2, a, Currency::FromRaw(c.a)));
    ASSERT_TRUE(CurrencyToBCDValue(2, b, Currency::FromRaw(c.b)));
    const auto wrapped =
        static_cast<int64_t>(static_cast<uint64_t>(c.a) + static_cast<uint64_t>(c.b));
    TBcd expected{};
    CurrencyToBCDValue(2, expected, Currency::FromRaw(wrapped));
    AccumulateValue(kAggSum, kFieldBcd, false, &a, &b, 2, 0);
    EXPECT_EQ(BCDValueToCurrency(a).value, BCDValueToCurrency(expected).value)
        << c.a << " + " << c.b;
  }
}

// A result table with one column per aggregate item and its hidden columns:
//   1 g INTEGER         (grouping column)
//   2 cnt INTEGER       COUNT(x)
//   3 avgi INTEGER      AVG(x), count in 4
//   5 avgf FLOAT        AVG(f), count in 6
//   7 sd FLOAT          STDDEV(f), sum in 8, count in 9
//   10 avgt TIME        AVG(t), count in 11, 64-bit sum in 12
//   13 mx INTEGER       MAX(x)
//   14 rs INTEGER       RUNSUM(x)
class GroupRecordTest : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    Run("CREATE TABLE r (g INTEGER, cnt INTEGER, avgi INTEGER, c1 INTEGER, avgf FLOAT, "
        "c2 INTEGER, sd FLOAT, s3 FLOAT, c3 INTEGER, avgt TIME, c4 INTEGER, s4 LARGEINT, "
        "mx INTEGER, rs INTEGER)");
    query_ = std::make_unique<TDataQuery>(nullptr);
    query_->FResultCursor = TDataCursor::Create(directory_);
    cursor().SetTableName("r");
    cursor().Open();
    Item(kAggCount, 2, kFieldInteger);
    Item(kAggAvg, 3, kFieldInteger, 4);
    Item(kAggAvg, 5, kFieldFloat, 6);
    Item(kAggStdDev, 7, kFieldFloat, 9, 8);
    Item(kAggAvg, 10, kFieldTime, 11, 12);
    Item(kAggMax, 13, kFieldInteger);
    Item(kAggRunSum, 14, kFieldInteger);
  }
  void TearDown() override {
    query_.reset();
    SqlTableTest::TearDown();
  }

  TDataCursor& cursor() { return *query_->FResultCursor; }

  void Item(uint8_t kind, int16_t number, uint8_t type, int16_t count = 0, int16_t sum = 0) {
    auto item = std::make_unique<TResultField>(query_.get());
    item->FAggregate = kind;
    item->FResultNumber = number;
    item->FResultType = type;
    item->FCountField = count;
    item->FSumField = sum;
    query_->FResultFields.push_back(std::move(item));
  }

  template <class T>
  void Put(std::vector<uint8_t>& record, int field, std::optional<T> value) {
    cursor().PutField(field, record.data(), false, false, value ? &*value : nullptr);
  }

  // A candidate row as row production builds it: each aggregate column holds
  // the row's own contribution.
  std::vector<uint8_t> Row(std::optional<int32_t> x, std::optional<double> f,
                           std::optional<int32_t> t) {
    std::vector<uint8_t> row(static_cast<size_t>(cursor().GetRecordSize()));
    cursor().InitNewRecord(row.data());
    Put<int32_t>(row, 1, 1);
    Put<int32_t>(row, 2, x ? std::optional<int32_t>(1) : std::nullopt);
    Put<int32_t>(row, 3, x);
    Put<int32_t>(row, 4, x ? std::optional<int32_t>(1) : std::nullopt);
    Put<double>(row, 5, f);
    Put<int32_t>(row, 6, f ? std::optional<int32_t>(1) : std::nullopt);
    Put<double>(row, 7, f ? std::optional<double>(*f * *f) : std::nullopt);
    Put<double>(row, 8, f);
    Put<int32_t>(row, 9, f ? std::optional<int32_t>(1) : std::nullopt);
    Put<int32_t>(row, 10, t);
    Put<int32_t>(row, 11, t ? std::optional<int32_t>(1) : std::nullopt);
    Put<int64_t>(row, 12, t ? std::optional<int64_t>(*t) : std::nullopt);
    Put<int32_t>(row, 13, x);
    Put<int32_t>(row, 14, x);
    return row;
  }

  // Folds the rows into one group the way both grouping loops do.
  std::vector<uint8_t> Group(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> group = rows.front();
    StartGroupRecord(*query_, group.data());
    for (size_t i = 1; i < rows.size(); ++i) {
      AccumulateGroupRow(*query_, rows[i].data(), group.data());
    }
    FinishAggregates(*query_, group.data());
    return group;
  }

  template <class T>
  std::optional<T> Get(const std::vector<uint8_t>& record, int field) {
    T value{};
    bool is_null = false;
    cursor().GetField(field, record.data(), is_null, &value);
    return is_null ? std::nullopt : std::optional<T>(value);
  }

  std::unique_ptr<TDataQuery> query_;
};

TEST_F(GroupRecordTest, AveragesCountsAndExtremesIgnoreNulls) {
  const auto group =
      Group({Row(std::nullopt, 1.0, std::nullopt), Row(1, 2.0, std::nullopt),
             Row(2, std::nullopt, std::nullopt), Row(-4, std::nullopt, std::nullopt)});
  EXPECT_EQ(Get<int32_t>(group, 2), 3);  // COUNT(x)
  EXPECT_EQ(Get<int32_t>(group, 3), 0);  // (1 + 2 - 4) / 3, truncated
  EXPECT_EQ(Get<int32_t>(group, 4), 3);
  EXPECT_EQ(Get<double>(group, 5), 1.5);
  EXPECT_EQ(Get<int32_t>(group, 13), 2);  // MAX after a NULL first row
  EXPECT_FALSE(Get<int32_t>(group, 10));  // AVG of no times stays NULL

  const auto ints = Group({Row(1, std::nullopt, std::nullopt), Row(2, std::nullopt, std::nullopt)});
  EXPECT_EQ(Get<int32_t>(ints, 3), 1);
}

TEST_F(GroupRecordTest, CountOfOnlyNullValuesIsZero) {
  for (size_t n : {1u, 3u}) {
    std::vector<std::vector<uint8_t>> rows(n, Row(std::nullopt, std::nullopt, std::nullopt));
    const auto group = Group(rows);
    EXPECT_EQ(Get<int32_t>(group, 2), 0) << n << " rows";
    EXPECT_FALSE(Get<int32_t>(group, 13));
  }
}

TEST_F(GroupRecordTest, StandardDeviationIsTheSampleOneAndNeverNaN) {
  std::vector<std::vector<uint8_t>> rows;
  for (double f : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) rows.push_back(Row(1, f, std::nullopt));
  EXPECT_NEAR(*Get<double>(Group(rows), 7), 2.13809, 1e-5);

  EXPECT_EQ(Get<double>(Group({Row(1, 3.5, std::nullopt)}), 7), 0.0);

  // Equal values whose squares round below the square of their mean.
  const auto equal =
      Group({Row(1, 0.1, std::nullopt), Row(1, 0.1, std::nullopt), Row(1, 0.1, std::nullopt)});
  const double deviation = *Get<double>(equal, 7);
  EXPECT_FALSE(std::isnan(deviation));
  EXPECT_EQ(deviation, 0.0);
}

TEST_F(GroupRecordTest, AverageOfTimesSumsPastThe32BitRange) {
  const int32_t eleven_pm = 23 * 3600 * 1000;
  std::vector<std::vector<uint8_t>> rows(30, Row(std::nullopt, std::nullopt, eleven_pm));
  const auto group = Group(rows);
  EXPECT_EQ(Get<int32_t>(group, 10), eleven_pm);
  EXPECT_EQ(Get<int32_t>(group, 11), 30);
}

TEST_F(GroupRecordTest, RunningSumsShowTheTotalSoFar) {
  std::vector<std::vector<uint8_t>> rows;
  for (std::optional<int32_t> x :
       {std::optional<int32_t>(2), std::optional<int32_t>(3), std::optional<int32_t>(),
        std::optional<int32_t>(1), std::optional<int32_t>(5)}) {
    rows.push_back(Row(x, std::nullopt, std::nullopt));
  }
  std::vector<uint8_t> accumulator(static_cast<size_t>(cursor().GetRecordSize()));
  cursor().InitNewRecord(accumulator.data());
  StartRunningSums(*query_, rows[0].data(), accumulator.data());
  for (size_t i = 1; i < rows.size(); ++i) {
    AddRunningSums(*query_, rows[i].data(), accumulator.data());
  }
  std::vector<std::optional<int32_t>> totals;
  for (const auto& row : rows) totals.push_back(Get<int32_t>(row, 14));
  EXPECT_EQ(totals, (std::vector<std::optional<int32_t>>{2, 5, 5, 6, 11}));
}

}  // namespace
}  // namespace kt7::test
