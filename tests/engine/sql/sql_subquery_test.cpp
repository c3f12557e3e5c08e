// IN predicates answered by a sub-query's result through one refreshed
// filter.
#include <gtest/gtest.h>

#include "engine/sql/sql_subquery.h"
#include "engine/storage/cursor_filters.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

class SubQueryTest : public SqlTableTest {
 protected:
  // The sub-query's result: the customer numbers of the orders with a
  // quantity above 2 (Adams twice, Clark).
  void SetUpSubQuery(const std::vector<std::vector<int32_t>>& rows) {
    Run("CREATE TABLE s (cust INTEGER)");
    AppendIntegers("s", rows);
    statement_ = std::make_unique<TQueryStatement>(directory_);
    statement_->WantPlan = true;
    sub_ = std::make_unique<TDataQuery>(statement_.get());
    sub_->FSubQueryRole = kRoleInSubQuery;
    sub_->FResultCursor = TDataCursor::Create(directory_);
    sub_->FResultCursor->SetTableName("s");
    sub_->FResultCursor->Exclusive = true;
    sub_->FResultCursor->Open();

    predicate_ = std::make_unique<TExpToken>();
    predicate_->Kind = kExpPredicate;
    predicate_->Code = kOpInSubQuery;
    predicate_->Text = "IN";
    auto outer = std::make_unique<TExpToken>();
    outer->Kind = kExpColumn;
    outer->Name = "id";
    outer->Text = "id";
    outer->DataType = kExpTypeInteger;
    outer->SetBufferSize(8);
    outer->SetDataSize(4);
    auto holder = std::make_unique<TExpToken>();
    holder->Kind = kExpColumn;
    holder->Name = "cust";
    holder->Text = "cust";
    holder->FieldNo = 1;
    holder->DataType = kExpTypeInteger;
    holder->SetBufferSize(8);
    holder->SetDataSize(4);
    holder->Query = sub_.get();
    predicate_->AddArgument(std::move(outer));
    predicate_->AddArgument(std::move(holder));
  }

  void TearDown() override {
    predicate_.reset();
    sub_.reset();
    statement_.reset();
    SqlTableTest::TearDown();
  }

  // The outer row's id, as the outer statement's resolver reads it.
  static void ResolveOuter(void* object, void*, TExpToken& column) {
    column.SetValueAs(*static_cast<int32_t*>(object));
    column.IsNull = 0;
  }

  bool In(int32_t id) {
    outer_id_ = id;
    TEvaluationContext context;
    context.ResolverObject = &outer_id_;
    context.Resolver = &ResolveOuter;
    return ExecuteSubQuery(*sub_, *predicate_, context);
  }

  int32_t outer_id_ = 0;
  std::unique_ptr<TQueryStatement> statement_;
  std::unique_ptr<TDataQuery> sub_;
  TExpTokenPtr predicate_;
};

TEST_F(SubQueryTest, EachOuterRowRefreshesOneFilter) {
  SetUpSubQuery({{1}, {1}, {3}});
  // Customers 1 to 4: IN keeps Adams and Clark; NOT IN (the negation) Baker
  // and Dunn.
  EXPECT_TRUE(In(1));
  TFilter* filter = sub_->FSubQueryFilter;
  ASSERT_NE(filter, nullptr);
  EXPECT_FALSE(In(2));
  EXPECT_TRUE(In(3));
  EXPECT_FALSE(In(4));
  EXPECT_EQ(sub_->FSubQueryFilter, filter);
  EXPECT_EQ(sub_->FResultCursor->GetFilterCount(), 1);
  EXPECT_TRUE(In(1));
  EXPECT_EQ(sub_->FResultCursor->GetRecordCount(), 2);

  // The plan lines come once per execution, at the first evaluation.
  const auto& plan = statement_->PlanLines;
  ASSERT_GE(plan.size(), 7u);
  EXPECT_EQ(plan[0], "Sub-Query Execution");
  EXPECT_EQ(plan[1], "-------------------");
  EXPECT_EQ(plan[3], "The expression:");
  EXPECT_EQ(std::count(plan.begin(), plan.end(), "Sub-Query Execution"), 1);
  EXPECT_NE(plan[7].find(" and is estimated to cost "), std::string::npos) << plan[7];
}

TEST_F(SubQueryTest, AnEmptySubQueryMatchesNothing) {
  SetUpSubQuery({});
  for (int32_t id : {1, 2, 9}) EXPECT_FALSE(In(id)) << id;
}

}  // namespace
}  // namespace kt7::test
