// Set members merged into a first query's result table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/sql/sql_set_operations.h"
#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

using Values = std::vector<int32_t>;

// Builds queries by hand, without SQL for the set operation itself, and merges them with
// ApplySetOperations. First makes table r and the query that owns the operation; Member, which
// needs First to have run, adds a table and a query to its FSetQueries; the merge then changes r
// through the first query's cursor, where Result reads it. The tables are opened exclusively, so
// first_ is reset before they are dropped and their names used again. The last test instead sends
// whole statements through Prepare and ExecuteStatement.
class SetOperationTest : public SqlTableTest {
 protected:
  // The queries go first, while the directory their cursors were opened on is still there.
  void TearDown() override {
    first_.reset();
    SqlTableTest::TearDown();
  }

  // Describes the single result column of a query, always column 1 of its table. Only string
  // columns pass a size.
  static std::unique_ptr<TResultField> Item(TDataQuery* q, uint8_t type, int16_t size = 0) {
    auto item = std::make_unique<TResultField>(q);
    item->FResultNumber = 1;
    item->FResultType = type;
    item->FResultSize = size;
    return item;
  }

  TDataCursor* OpenExclusive(std::string_view table) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    cursor->Open();
    return cursor;
  }

  // The first query's result "r" holding the values (its column typed as
  // given), with the mark column INTERSECT needs.
  void First(const Values& values, const char* type = "INTEGER") {
    // The mark is column 2, where Result looks for it. The rows appended below give a value for v
    // only.
    Run(std::string("CREATE TABLE r (v ") + type + ", " + kIntersectMarkName + " SMALLINT)");
    AppendIntegers("r", Rows(values));
    first_ = std::make_unique<TDataQuery>(nullptr);
    // Only v is listed as a result field; the mark column stays outside the query's own columns.
    first_->FResultFields.push_back(
        Item(first_.get(), std::string(type) == "FLOAT" ? kFieldFloat : kFieldInteger));
    first_->FResultCursor = OpenExclusive("r");
  }

  void Member(uint8_t operation, const Values& values) {
    // Members are numbered by those already attached: m0, then m1. A test that calls First again
    // must drop these tables as well as r.
    const std::string name = "m" + std::to_string(first_->FSetQueries.size());
    Run("CREATE TABLE " + name + " (v INTEGER)");
    AppendIntegers(name, Rows(values));
    auto member = std::make_unique<TDataQuery>(nullptr);
    member->FSetOperation = operation;
    member->FResultFields.push_back(Item(member.get(), kFieldInteger));
    member->FResultCursor = OpenExclusive(name);
    first_->FSetQueries.push_back(std::move(member));
  }

  static std::vector<std::vector<int32_t>> Rows(const Values& values) {
    std::vector<std::vector<int32_t>> rows;
    for (int32_t v : values) rows.push_back({v});
    return rows;
  }

  // The result's values, sorted.
  Values Result() {
    TDataCursor& cursor = *first_->FResultCursor;
    Values values;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      bool is_null = false;
      int32_t v = 0;
      cursor.GetField(1, record.data(), is_null, &v);
      // A NULL becomes -1, a value no test stores, so a stray NULL shows up in the comparison. It
      // is pushed before is_null is used again for the mark.
      values.push_back(is_null ? -1 : v);
      int16_t mark = 0;
      cursor.GetField(2, record.data(), is_null, &mark);
      EXPECT_TRUE(is_null) << "a survivor kept its mark";
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  std::unique_ptr<TDataQuery> first_;
};

TEST_F(SetOperationTest, EachOperationMergesOneMember) {
  // Customer numbers of the orders against the customers' ids.
  const Values orders{1, 1, 2, 3, 9};
  const Values customers{1, 2, 3, 4};
  struct Case {
    uint8_t operation;
    Values expected;
  };
  // Customer 1 has two orders but one id, which separates the plain forms from the ALL forms.
  // EXCEPT removes both 1s, while EXCEPT ALL pairs one off and keeps the other beside 9. INTERSECT
  // folds the two 1s into one; INTERSECT ALL finds a partner for just one.
  const Case cases[] = {
      {kSetUnion, {1, 2, 3, 4, 9}},
      {kSetUnionAll, {1, 1, 1, 2, 2, 3, 3, 4, 9}},
      {kSetIntersect, {1, 2, 3}},
      {kSetIntersectAll, {1, 2, 3}},
      {kSetExcept, {9}},
      {kSetExceptAll, {1, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SetOperationText(c.operation));
    First(orders);
    Member(c.operation, customers);
    ApplySetOperations(*first_);
    EXPECT_EQ(Result(), c.expected);
    // First creates r without a key, so any index counted here was left by the merge.
    EXPECT_EQ(first_->FResultCursor->GetIndexCount(), 0) << "the Merge index stayed";
    first_.reset();
    for (const char* table : {"r", "m0"}) Run(std::string("DROP TABLE ") + table);
  }
}

TEST_F(SetOperationTest, EqualRowsPairOffOneToOne) {
  First({5, 5});
  Member(kSetIntersectAll, {5});
  ApplySetOperations(*first_);
  EXPECT_EQ(Result(), (Values{5}));
  first_.reset();
  Run("DROP TABLE r");
  Run("DROP TABLE m0");

  First({5, 5});
  // Plain EXCEPT does not pair rows: the single 5 removes both, where INTERSECT ALL above kept one
  // of two.
  Member(kSetExcept, {5});
  ApplySetOperations(*first_);
  EXPECT_EQ(Result(), Values{});
}

TEST_F(SetOperationTest, MarksAreClearedBeforeTheNextMember) {
  First({1, 2});
  Member(kSetIntersect, {1});
  // The INTERSECT leaves {1}, and the UNION adds only 3, as 1 is already there. Result also fails
  // if the surviving 1 still carries a mark.
  Member(kSetUnion, {1, 3});
  ApplySetOperations(*first_);
  EXPECT_EQ(Result(), (Values{1, 3}));
}

TEST_F(SetOperationTest, MemberValuesTakeTheFirstQuerysTypeAndTopCutsTheResult) {
  First({}, "FLOAT");
  // r starts empty, so both rows come from the INTEGER member and read back as 2.0 and 7.0 only if
  // converted to FLOAT.
  Member(kSetUnionAll, {2, 7});
  ApplySetOperations(*first_);
  TDataCursor& cursor = *first_->FResultCursor;
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  std::vector<double> values;
  while (cursor.GetNextRecord(record.data()) == kReadOK) {
    bool is_null = false;
    double v = 0;
    cursor.GetField(1, record.data(), is_null, &v);
    values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<double>{2.0, 7.0}));
  first_.reset();
  Run("DROP TABLE r");
  Run("DROP TABLE m0");

  First({4});
  Member(kSetUnion, {1, 4, 8});
  // The union would hold 1, 4 and 8; the cut leaves one row, and which one is not checked.
  first_->FTop = 1;
  ApplySetOperations(*first_);
  EXPECT_EQ(first_->FResultCursor->GetRecordCount(), 1);
}

TEST_F(SetOperationTest, LongerMemberStringsAreCutToTheFirstColumn) {
  Run("CREATE TABLE r (v VARCHAR(3))");
  Run("CREATE TABLE m0 (v VARCHAR(10))");
  TDataCursor* m = OpenTable("m0");
  std::vector<uint8_t> record(static_cast<size_t>(m->GetRecordSize()));
  m->InitNewRecord(record.data());
  m->PutField(1, record.data(), false, false, "abcdefgh");
  m->AppendRecord(record.data());
  // Must be closed before m0 is opened exclusively below.
  TDataCursor::Free(m);

  first_ = std::make_unique<TDataQuery>(nullptr);
  first_->FResultFields.push_back(Item(first_.get(), kFieldString, 3));
  first_->FResultCursor = OpenExclusive("r");
  auto member = std::make_unique<TDataQuery>(nullptr);
  member->FSetOperation = kSetUnionAll;
  member->FResultFields.push_back(Item(member.get(), kFieldString, 10));
  member->FResultCursor = OpenExclusive("m0");
  first_->FSetQueries.push_back(std::move(member));
  ApplySetOperations(*first_);

  TDataCursor& cursor = *first_->FResultCursor;
  // Sized again, since the buffer was made for the records of m0 and r has a shorter string.
  record.assign(static_cast<size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kReadOK);
  char text[16] = {};
  bool is_null = false;
  cursor.GetField(1, record.data(), is_null, text);
  EXPECT_STREQ(text, "abc");
}

// Whole statements whose members hold thousands of rows: the merge index
// grows over many pages and is dropped again after each member.
TEST_F(SetOperationTest, LargeMembersThroughStatements) {
  constexpr int32_t kRows = 2000;
  Run("CREATE TABLE t (id INTEGER, j INTEGER, PRIMARY KEY (id))");
  std::vector<std::vector<int32_t>> rows;
  for (int32_t id = 1; id <= kRows; ++id) rows.push_back({id, id % 7});
  AppendIntegers("t", rows);
  // Gives the matching ids in ascending order, so they compare directly with the sorted result.
  auto ids = [&](auto keep) {
    Values v;
    for (int32_t id = 1; id <= kRows; ++id)
      if (keep(id)) v.push_back(id);
    return v;
  };
  const Values all = ids([](int32_t) { return true; });
  const Values threes = ids([](int32_t id) { return id % 7 == 3; });
  const Values others = ids([](int32_t id) { return id % 7 != 3; });
  Values twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  std::sort(twice.begin(), twice.end());
  const std::string first = "SELECT a.id FROM t a ";
  const struct {
    std::string sql;
    Values ids;
  } cases[] = {
      {first + "UNION SELECT a.id FROM t a WHERE a.j = 99", all},
      {first + "UNION SELECT b.id FROM t b", all},
      {first + "UNION ALL SELECT b.id FROM t b", twice},
      {first + "INTERSECT SELECT b.id FROM t b WHERE b.j = 3", threes},
      {first + "INTERSECT ALL SELECT b.id FROM t b WHERE b.j = 3", threes},
      {first + "EXCEPT SELECT b.id FROM t b WHERE b.j = 3", others},
      {first + "EXCEPT ALL SELECT b.id FROM t b WHERE b.j = 3", others},
      {"SELECT a.j FROM t a UNION SELECT b.j FROM t b", {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Values got;
    const auto error = CatchEngineError([&] {
      TDataQuery& q = *Prepare(c.sql).DataQuery;
      TDataCursor* result = nullptr;
      ExecuteStatement(q, result);
      // A failure here leaves only the lambda, so the remaining statements still run.
      ASSERT_NE(result, nullptr);
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      result->SetToBegin();
      while (result->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = false;
        int32_t v = 0;
        result->GetField(1, record.data(), is_null, &v);
        got.push_back(is_null ? -1 : v);
      }
    });
    EXPECT_FALSE(error.has_value()) << c.sql << ": " << (error ? error->what : "");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids) << c.sql;
  }
}

}  // namespace
}  // namespace kt7::test
