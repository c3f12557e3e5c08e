// Group records built from candidate rows in a real result table.
#include <gtest/gtest.h>

#include <optional>

#include "engine/sql/sql_aggregates.h"
#include "engine/sql/sql_grouping.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

// SELECT cust, COUNT(*), SUM(qty), AVG(qty) FROM Ord GROUP BY cust: the
// result table r (cust, cnt, s, avg, hidden avg count) with its "GroupBy"
// index.
class GroupingTest : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    Run("CREATE TABLE r (cust INTEGER, cnt INTEGER, s INTEGER, av INTEGER, c1 INTEGER)");
    Run("CREATE INDEX GroupBy ON r (cust)");
    query_ = std::make_unique<TDataQuery>(nullptr);
    query_->FHasGroupBy = true;
    query_->FHasAverage = true;
    query_->FResultCursor = TDataCursor::Create(directory_);
    cursor().SetTableName("r");
    cursor().Exclusive = true;
    cursor().Open();
    cursor().SetIndexName("GroupBy");
    Item(kAggNone, 1);
    Item(kAggCount, 2).FCountAll = true;
    Item(kAggSum, 3);
    Item(kAggAvg, 4).FCountField = 5;
  }
  void TearDown() override {
    query_.reset();
    SqlTableTest::TearDown();
  }

  TDataCursor& cursor() { return *query_->FResultCursor; }

  TResultField& Item(uint8_t kind, int16_t number) {
    auto item = std::make_unique<TResultField>(query_.get());
    item->FAggregate = kind;
    item->FResultNumber = number;
    item->FResultType = kFieldInteger;
    query_->FResultFields.push_back(std::move(item));
    return *query_->FResultFields.back();
  }

  // The orders (cust, qty) as built rows.
  void AddOrders() {
    std::vector<uint8_t> row(static_cast<size_t>(cursor().GetRecordSize()));
    TGroupWriter groups(*query_);
    for (const auto& [cust, qty] :
         std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {1, 3}, {2, 1}, {3, 5}, {9, 1}}) {
      cursor().InitNewRecord(row.data());
      const int32_t one = 1;
      cursor().PutField(1, row.data(), false, false, &cust);
      cursor().PutField(2, row.data(), false, false, &one);
      cursor().PutField(3, row.data(), false, false, &qty);
      cursor().PutField(4, row.data(), false, false, &qty);
      cursor().PutField(5, row.data(), false, false, &one);
      groups.Add(row.data());
    }
    groups.Flush();
  }

  // Orders (cust, qty; cust -1 for NULL) folded with cust declared as the
  // grouping column, so that repeated groups are found from their bytes;
  // flush_after writes the held groups back after that many rows.
  void AddGroupedOrders(const std::vector<std::pair<int32_t, int32_t>>& orders,
                        size_t flush_after) {
    auto by = std::make_unique<TGroupByField>(query_.get());
    by->FResultNumber = 1;
    query_->FGroupByFields.push_back(std::move(by));
    std::vector<uint8_t> row(static_cast<size_t>(cursor().GetRecordSize()));
    TGroupWriter groups(*query_);
    size_t done = 0;
    for (const auto& [cust, qty] : orders) {
      cursor().InitNewRecord(row.data());
      const int32_t one = 1;
      cursor().PutField(1, row.data(), cust < 0, false, cust < 0 ? nullptr : &cust);
      cursor().PutField(2, row.data(), false, false, &one);
      cursor().PutField(3, row.data(), false, false, &qty);
      cursor().PutField(4, row.data(), false, false, &qty);
      cursor().PutField(5, row.data(), false, false, &one);
      groups.Add(row.data());
      if (++done == flush_after) groups.Flush();
    }
    groups.Flush();
  }

  // The four visible columns of every group, in primary-index order.
  Rows Groups() {
    Rows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor().GetRecordSize()));
    cursor().SetIndexName("");
    cursor().SetToBegin();
    while (cursor().GetNextRecord(record.data()) == kReadOK) {
      std::vector<int32_t> row;
      for (int f = 1; f <= 4; ++f) {
        bool is_null = false;
        int32_t v = 0;
        cursor().GetField(f, record.data(), is_null, &v);
        row.push_back(is_null ? -1 : v);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // HAVING COUNT(*) > 1, bound to the count's result column.
  void HavingCountAboveOne() {
    auto column = std::make_unique<TExpToken>();
    column->Kind = kExpColumn;
    column->FieldNo = 2;
    column->DataType = kExpTypeInteger;
    column->SetBufferSize(8);
    column->SetDataSize(4);
    auto constant = std::make_unique<TExpToken>();
    constant->Kind = kExpConstant;
    constant->DataType = kExpTypeInteger;
    constant->SetBufferSize(8);
    constant->SetDataSize(4);
    constant->SetValueAs<int32_t>(1);
    auto condition = std::make_unique<TExpToken>();
    condition->Kind = kExpBinary;
    condition->Code = kOpGreater;
    condition->DataType = kExpTypeBoolean;
    condition->SetBufferSize(8);
    condition->SetDataSize(2);
    condition->Left = std::move(column);
    condition->Right = std::move(constant);
    query_->FHavingExpression = std::move(condition);
    query_->FHasHaving = true;
  }

  std::unique_ptr<TDataQuery> query_;
};

TEST_F(GroupingTest, RowsFoldIntoOneRecordPerGroup) {
  AddOrders();
  FinishGroupedRows(*query_);
  EXPECT_EQ(Groups(), (Rows{{1, 2, 5, 2}, {2, 1, 1, 1}, {3, 1, 5, 5}, {9, 1, 1, 1}}));
}

// Repeated groups, a NULL group, and rows of held groups both before and
// after the held records were written back (groups in the order made).
TEST_F(GroupingTest, RepeatedGroupsFoldAcrossAWriteBack) {
  const std::vector<std::pair<int32_t, int32_t>> orders{
      {1, 2}, {-1, 4}, {1, 3}, {2, 1}, {-1, 6}, {1, 1}, {2, 2}, {3, 5}, {1, 4}, {-1, 1}, {2, 7}};
  for (const size_t flush_after : {size_t{0}, size_t{4}, size_t{6}}) {
    SCOPED_TRACE(flush_after);
    query_->FGroupByFields.clear();
    cursor().EmptyTable();
    cursor().SetIndexName("GroupBy");
    AddGroupedOrders(orders, flush_after);
    FinishGroupedRows(*query_);
    EXPECT_EQ(Groups(), (Rows{{1, 4, 10, 2}, {-1, 3, 11, 3}, {2, 3, 10, 3}, {3, 1, 5, 5}}));
  }
}

TEST_F(GroupingTest, HavingDropsTheGroupsItRefuses) {
  HavingCountAboveOne();
  AddOrders();
  FinishGroupedRows(*query_);
  EXPECT_EQ(Groups(), (Rows{{1, 2, 5, 2}}));
}

TEST_F(GroupingTest, TopKeepsTheFirstGroups) {
  query_->FTop = 2;
  AddOrders();
  FinishGroupedRows(*query_);
  EXPECT_EQ(Groups(), (Rows{{1, 2, 5, 2}, {2, 1, 1, 1}}));
}

TEST_F(GroupingTest, ASingleGroupWithoutRowsIsOneRowOfNullsAndZeroCounts) {
  std::vector<uint8_t> group(static_cast<size_t>(cursor().GetRecordSize()), 0xAB);
  StoreSingleGroup(*query_, group.data(), false);
  EXPECT_EQ(Groups(), (Rows{{-1, 0, -1, -1}}));
}

}  // namespace
}  // namespace kt7::test
