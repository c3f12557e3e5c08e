// Statements whose WHERE condition or join one index key range answers:
// the table is stepped through the range's records instead of a filter
// bitmap. Each case is run as written (a seek) and with an unserved part
// AND-ed in, which sends the same condition through the filter bitmap: both
// must give the same rows in the same order. The cases are those the
// differential test does not reach: NULL parameters, bounds on descending
// and case-insensitive indexes, compound key prefixes, empty ranges. The
// last test shows that a SELECT holds its tables' read locks for its call
// and gives them back at its end, across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"

namespace kt7::test {
namespace {

class SqlKeySeekTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    // K: id primary; name on a descending index; n on a descending one;
    // (a, b) on a compound index with b descending.
    TIndexDescriptor by_name = Index("ByName", {2});
    by_name.FieldDescending[0] = 1;
    TIndexDescriptor by_n = Index("ByN", {3});
    by_n.FieldDescending[0] = 1;
    TIndexDescriptor by_ab = Index("ByAB", {4, 5});
    by_ab.FieldDescending[1] = 1;
    CreateTable("K",
                {Field("id", kFieldInteger), Field("name", kFieldString, 10),
                 Field("n", kFieldInteger), Field("a", kFieldInteger), Field("b", kFieldInteger)},
                {Index("", {1}, true), by_name, by_n, by_ab});
    // Appended out of key order, so that record order and key order differ.
    Append("K", {{{7}, {0, "b"}, {9}, {2}, {1}},
                 {{1}, {0, "apple"}, {5}, {1}, {1}},
                 {{4}, {}, {7}, {2}, {3}},
                 {{2}, {0, "Apple"}, {3}, {1}, {2}},
                 {{6}, {0, "APRICOT"}, {1}, {3}, {}},
                 {{3}, {0, "banana"}, {}, {2}, {2}},
                 {{5}, {0, "cherry"}, {5}, {}, {1}},
                 {{8}, {0, "Cherry"}, {5}, {2}, {1}}});
    // Orders of K rows by n (some without a partner, one NULL).
    CreateTable("O", {Field("id", kFieldInteger), Field("kn", kFieldInteger)},
                {Index("", {1}, true)});
    Append("O", {{{1}, {5}}, {{2}, {9}}, {{3}, {4}}, {{4}, {}}, {{5}, {5}}, {{6}, {3}}});
  }

  struct Outcome {
    std::vector<std::string> rows;
    bool sought = false;  // the driving table was stepped through a key range
    bool joined_by_seek = false;
  };

  // Runs the prepared statement with the given integer parameters (nullopt:
  // NULL).
  Outcome Execute(TQueryStatement& st, const std::vector<std::optional<int32_t>>& params = {}) {
    for (size_t i = 0; i < params.size(); ++i) {
      TExpToken& node = *st.Params.at(i);
      node.DataType = kExpTypeInteger;
      node.SetDataSize(4);
      node.SetValueAs(params[i].value_or(0));
      node.IsNull = params[i] ? 0 : 1;
    }
    Outcome out;
    TDataCursor* result = nullptr;
    ExecuteStatement(*st.DataQuery, result);
    if (result != nullptr) out.rows = Rows(*result);
    TSourceTable* driving = st.DataQuery->GetFirstSourceTable();
    out.sought = driving != nullptr && driving->FSeek.active;
    for (const auto& table : st.DataQuery->FSourceTables)
      for (const auto& join : table->FJoins) out.joined_by_seek |= join->FSeek;
    return out;
  }

  Outcome Run(const std::string& sql, const std::vector<std::optional<int32_t>>& params = {}) {
    return Execute(NewStatement(sql), params);
  }

  // The condition as a seek and through the filter bitmap (an unserved part
  // AND-ed in): the same rows in the same order, and the seek taken.
  void ExpectSameAsBitmap(const std::string& condition, size_t expected_rows,
                          const std::vector<std::optional<int32_t>>& params = {}) {
    SCOPED_TRACE(condition);
    const Outcome seek = Run("SELECT id, name, n FROM K WHERE " + condition, params);
    const Outcome bitmap =
        Run("SELECT id, name, n FROM K WHERE (" + condition + ") AND id + 0 > -1000", params);
    EXPECT_TRUE(seek.sought);
    EXPECT_FALSE(bitmap.sought);
    EXPECT_EQ(seek.rows, bitmap.rows);
    EXPECT_EQ(seek.rows.size(), expected_rows);
  }
};

TEST_F(SqlKeySeekTest, BoundsOnDescendingAndCompoundIndexes) {
  struct Case {
    const char* condition;
    size_t rows;
  };
  const Case cases[] = {
      // Primary key, ascending.
      {"id = 4", 1},
      {"id BETWEEN 2 AND 5", 4},
      {"id > 6", 2},
      {"id < 2", 1},
      {"id >= 8", 1},
      // Descending n with duplicates and a NULL (left out of ranges).
      {"n = 5", 3},
      {"n >= 5", 5},
      {"n > 5", 2},
      {"n <= 5", 5},
      {"n < 5", 2},
      {"n BETWEEN 3 AND 7", 5},
      // Names: a NULL name counts as the empty text in ranges.
      {"name = 'apple'", 1},
      {"name >= 'b'", 3},
      {"name < 'b'", 5},
      {"name > 'A'", 7},
      {"name LIKE 'ch%'", 1},
      // The leading field of a compound index (b descending under it).
      {"a = 2", 4},
      {"a BETWEEN 1 AND 2", 6},
      {"a > 1", 5},
      {"a <= 1", 2},
      // Empty ranges.
      {"id = 99", 0},
      {"n BETWEEN 7 AND 3", 0},
      {"name = 'zz'", 0},
      {"a > 3", 0},
  };
  for (const Case& c : cases) ExpectSameAsBitmap(c.condition, c.rows);
}

// One statement prepared once and run with changing parameters, NULL among
// them: every run seeks afresh.
TEST_F(SqlKeySeekTest, ParametersIncludingNullAcrossExecutions) {
  TQueryStatement& eq = NewStatement("SELECT id FROM K WHERE n = ?");
  TQueryStatement& eq_bitmap = NewStatement("SELECT id FROM K WHERE n = ? AND id + 0 > -1000");
  for (const std::optional<int32_t> value :
       {std::optional<int32_t>{5}, std::optional<int32_t>{}, std::optional<int32_t>{9},
        std::optional<int32_t>{4}}) {
    SCOPED_TRACE(value ? std::to_string(*value) : "NULL");
    const Outcome seek = Execute(eq, {value});
    EXPECT_EQ(seek.rows, Execute(eq_bitmap, {value}).rows);
    EXPECT_TRUE(seek.sought);
  }
  EXPECT_EQ(Execute(eq, {5}).rows, (std::vector<std::string>{"1", "5", "8"}));
  // = NULL finds the NULL keys, as evaluation does.
  EXPECT_EQ(Execute(eq, {std::nullopt}).rows, std::vector<std::string>{"3"});

  TQueryStatement& range = NewStatement("SELECT id FROM K WHERE id BETWEEN ? AND ?");
  EXPECT_EQ(Execute(range, {2, 4}).rows, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(Execute(range, {4, 2}).rows, std::vector<std::string>{});
  EXPECT_EQ(Execute(range, {std::nullopt, 4}).rows,
            Execute(NewStatement("SELECT id FROM K WHERE id BETWEEN ? AND ? AND id + 0 > -1000"),
                    {std::nullopt, 4})
                .rows);
}

// Joins on the inner table's key seek it per outer row (a key seen before
// comes from the statement's cache); the rows equal those of the join
// through the inner table's filter, also for outer rows without a partner,
// NULL keys and left outer joins, and after the inner table changed
// between two executions.
TEST_F(SqlKeySeekTest, JoinsSeekTheInnerKeyPerOuterRow) {
  const char* joins[][2] = {
      {"SELECT o.id, k.id, k.name FROM O o INNER JOIN K k ON o.kn = k.n",
       "SELECT o.id, k.id, k.name FROM O o INNER JOIN K k ON o.kn = k.n + 0"},
      {"SELECT o.id, k.id FROM O o LEFT OUTER JOIN K k ON o.kn = k.n",
       "SELECT o.id, k.id FROM O o LEFT OUTER JOIN K k ON o.kn = k.n + 0"},
      {"SELECT o.id, k.id FROM O o INNER JOIN K k ON o.kn = k.id WHERE o.id BETWEEN 2 AND 6",
       "SELECT o.id, k.id FROM O o INNER JOIN K k ON o.kn = k.id + 0 WHERE o.id BETWEEN 2 AND 6"},
  };
  for (const auto& pair : joins) {
    SCOPED_TRACE(pair[0]);
    TQueryStatement& st = NewStatement(std::string(pair[0]) + " NOJOINOPTIMIZE");
    const Outcome seek = Execute(st);
    const Outcome filter = Run(std::string(pair[1]) + " NOJOINOPTIMIZE");
    EXPECT_TRUE(seek.joined_by_seek);
    EXPECT_FALSE(filter.joined_by_seek);
    EXPECT_EQ(seek.rows, filter.rows);
    EXPECT_FALSE(seek.rows.empty());
  }
  TQueryStatement& st = NewStatement("SELECT o.id, k.id FROM O o INNER JOIN K k ON o.kn = k.n");
  const std::vector<std::string> before = Execute(st).rows;
  EXPECT_EQ(before.size(), 9u);  // NULL = NULL joins, as evaluation has it
  // A new row with n = 5 reaches the next execution: nothing is kept
  // between executions.
  Append("K", {{{9}, {0, "date"}, {5}, {4}, {4}}});
  const std::vector<std::string> after = Execute(st).rows;
  EXPECT_EQ(after.size(), 11u);
}

// A SELECT holds the read lock of each table it reads for the whole call
// (another process cannot write meanwhile) and gives it back at the call's
// end (another process can write right after).
TEST_F(SqlKeySeekTest, ReadLockHeldForTheCallAndGivenBackAtItsEnd) {
  const std::string folder = EngineForm(folder_);
  // 0: the child appended a row to K; 1: its write lock was refused.
  auto child_writes = [folder]() {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      int status = 2;
      try {
        TDataEngine engine;
        engine.TableWriteLockRetryCount = 3;
        engine.TableWriteLockWaitTime = 1;
        TDataSession session(&engine);
        TFileRegistry registry;
        TDataDirectory directory(&session, folder, "child", &registry);
        TDataCursor* writer = TDataCursor::Create(&directory);
        writer->SetTableName("K");
        writer->Open();
        std::vector<uint8_t> record(static_cast<size_t>(writer->GetRecordSize()));
        writer->InitNewRecord(record.data());
        const int32_t id = 100 + static_cast<int32_t>(getpid() % 1000);
        writer->PutField(1, record.data(), false, false, &id);
        try {
          writer->AppendRecord(record.data());
          status = 0;
        } catch (const EMOVARIEngineError&) {
          status = 1;
        }
        TDataCursor::Free(writer);
      } catch (...) {
      }
      _exit(status);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  struct Probe {
    decltype(child_writes)* write;
    std::vector<int> during;
  } probe{&child_writes, {}};
  // Each statement, and how many rows the other process's row adds to it.
  const std::pair<const char*, size_t> statements[] = {
      {"SELECT id FROM K WHERE id BETWEEN 2 AND 5", 0},
      {"SELECT id FROM K WHERE id + 0 > 0", 1},
      {"SELECT o.id, k.id FROM O o INNER JOIN K k ON o.kn = k.n", 1}};
  for (const auto& [sql, added] : statements) {
    SCOPED_TRACE(sql);
    TQueryStatement& st = NewStatement(sql);
    probe.during.clear();
    st.SetQueryProgressCallback(&probe, [](void* object, int, bool&) {
      auto& p = *static_cast<Probe*>(object);
      if (p.during.empty()) p.during.push_back((*p.write)());
    });
    const Outcome out = Execute(st);
    EXPECT_FALSE(out.rows.empty());
    ASSERT_EQ(probe.during.size(), 1u);
    EXPECT_EQ(probe.during[0], 1) << "another process wrote while the statement ran";
    EXPECT_EQ(child_writes(), 0) << "the statement kept its read lock after its end";
    // The other process's row (n NULL, which joins O's NULL) reaches the
    // next execution: rows a join kept are not used once the table changed.
    probe.during.push_back(0);
    EXPECT_EQ(Execute(st).rows.size(), out.rows.size() + added);
  }
}

}  // namespace
}  // namespace kt7::test
