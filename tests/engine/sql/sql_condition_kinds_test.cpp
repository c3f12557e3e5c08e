// Conditions of every kind of expression, wherever they stand: a CASE, an
// IF, a bare column or value, NULL and a parameter as the whole WHERE, as
// one side of AND, as the WHERE of an IN sub-query and as an ON part. Each
// selects, changes and deletes exactly the rows it holds for; an integer
// condition holds for any non-zero value, whatever its width; a prepared
// statement run again behaves as one prepared afresh with the new values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/sql/sql_run_fixture.h"

namespace kt7::test {
namespace {

// qty by id: 3, 1, 0, NULL, 65536, -65536, 131072, 65537; big and sm carry
// values a low word misjudges; flag alternates, NULL on id 4.
const char* const kRows[] = {
    "(1, 3, TRUE, 65536, 2, 0)",
    "(2, 1, FALSE, 1, 1, 0)",
    "(3, 0, TRUE, 0, 0, 0)",
    "(4, NULL, NULL, NULL, NULL, 0)",
    "(5, 65536, FALSE, 4294967296, -1, 0)",
    "(6, -65536, TRUE, -2147483648, 0, 0)",
    "(7, 131072, FALSE, 0, 0, 0)",
    "(8, 65537, TRUE, 0, 0, 0)",
};

std::string RowsText(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += (text.empty() ? "" : ",") + row;
  return text;
}

class SqlConditionKindsTest : public SqlRunTest {
 protected:
  void SetUp() override { OpenEmptyDatabase(); }

  // A fresh copy of P under the given name.
  void MakeP(const std::string& name) {
    Exec("CREATE TABLE " + name +
         " (id INTEGER, qty INTEGER, flag BOOLEAN, big LARGEINT, sm SMALLINT, mark INTEGER, "
         "PRIMARY KEY (id))");
    for (const char* row : kRows) Exec("INSERT INTO " + name + " VALUES " + row);
  }

  std::string Ids(const std::string& sql) { return RowsText(Run(sql)); }

  int fresh_ = 0;
  std::string Fresh() { return "P" + std::to_string(++fresh_); }
};

struct ConditionCase {
  const char* condition;  // over P's columns
  std::vector<int> ids;   // the rows it holds for
};

const ConditionCase kConditions[] = {
    {"CASE WHEN qty > 5 THEN TRUE ELSE FALSE END", {5, 7, 8}},
    {"CASE WHEN id = 999 THEN TRUE ELSE FALSE END", {}},
    {"CASE WHEN qty THEN TRUE ELSE FALSE END", {1, 2, 5, 6, 7, 8}},
    {"IF(qty > 2, TRUE, FALSE)", {1, 5, 7, 8}},
    {"IF(big, TRUE, FALSE)", {1, 2, 5, 6}},
    {"id < 4 AND CASE WHEN qty > 2 THEN TRUE ELSE FALSE END", {1}},
    {"CASE WHEN qty > 2 THEN TRUE ELSE FALSE END AND id < 6", {1, 5}},
    {"NOT CASE WHEN qty > 2 THEN TRUE ELSE FALSE END", {2, 3, 4, 6}},
    {"NULL", {}},
    {"qty", {1, 2, 5, 6, 7, 8}},
    {"qty = TRUE", {1, 2, 5, 6, 7, 8}},
    {"qty <> TRUE", {3, 4}},
    {"NOT qty", {3, 4}},
    {"2", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"65536", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"0", {}},
    {"big", {1, 2, 5, 6}},
    {"sm", {1, 2, 5}},
    {"flag", {1, 3, 6, 8}},
    {"qty AND flag", {1, 6, 8}},
    {"qty OR flag", {1, 2, 3, 5, 6, 7, 8}},
    {"id > 4 AND qty", {5, 6, 7, 8}},
};

// Every condition as the WHERE of a SELECT, an UPDATE, a DELETE, an INSERT
// ... SELECT and an IN sub-query of a DELETE, each on a fresh copy.
TEST_F(SqlConditionKindsTest, EveryKindOfConditionSelectsChangesAndDeletesItsRowsOnly) {
  for (const ConditionCase& c : kConditions) {
    SCOPED_TRACE(c.condition);
    std::vector<int> others;
    for (int id = 1; id <= 8; ++id)
      if (std::find(c.ids.begin(), c.ids.end(), id) == c.ids.end()) others.push_back(id);
    std::string held_rows;
    for (int id : c.ids) held_rows += (held_rows.empty() ? "" : ",") + std::to_string(id);
    std::string other_rows;
    for (int id : others) other_rows += (other_rows.empty() ? "" : ",") + std::to_string(id);

    const std::string p = Fresh();
    MakeP(p);
    EXPECT_EQ(Ids("SELECT id FROM " + p + " WHERE " + c.condition + " ORDER BY id"), held_rows);
    // A live result reads the condition as the cursor's filter.
    {
      std::vector<std::string> rows{"(no result)"};
      const auto error = CatchEngineError([&] {
        TQueryStatement& st = NewStatement("SELECT id FROM " + p + " WHERE " + c.condition, true);
        TDataCursor* result = nullptr;
        std::string plan;
        st.Execute({}, result, plan);
        if (result != nullptr) rows = Rows(*result);
      });
      EXPECT_EQ(error ? error->what : RowsText(rows), held_rows) << "live";
    }

    Exec("UPDATE " + p + " SET mark = 1 WHERE " + c.condition);
    EXPECT_EQ(Ids("SELECT id FROM " + p + " WHERE mark = 1 ORDER BY id"), held_rows) << "update";

    const std::string q = Fresh();
    Exec("CREATE TABLE " + q + " (id INTEGER)");
    Exec("INSERT INTO " + q + " SELECT id FROM " + p + " WHERE " + c.condition);
    EXPECT_EQ(Ids("SELECT id FROM " + q + " ORDER BY id"), held_rows) << "insert select";

    const std::string d = Fresh();
    MakeP(d);
    Exec("DELETE FROM " + d + " WHERE " + c.condition);
    EXPECT_EQ(Ids("SELECT id FROM " + d + " ORDER BY id"), other_rows) << "delete";

    // The rows of Q whose id the sub-query's condition names.
    Exec("DELETE FROM " + q + " WHERE id IN (SELECT id FROM " + p + " WHERE NOT (" + c.condition +
         "))");
    EXPECT_EQ(Ids("SELECT id FROM " + q + " ORDER BY id"), held_rows) << "sub-query";
    const std::string s = Fresh();
    Exec("CREATE TABLE " + s + " (pid INTEGER)");
    for (int id = 1; id <= 8; ++id)
      Exec("INSERT INTO " + s + " VALUES (" + std::to_string(id) + ")");
    Exec("DELETE FROM " + s + " WHERE pid IN (SELECT id FROM " + p + " WHERE " + c.condition + ")");
    EXPECT_EQ(Ids("SELECT pid FROM " + s + " ORDER BY pid"), other_rows) << "IN sub-query";
  }
}

// A condition on one table of a join: in the join's WHERE, as an inner ON
// part, and on the outer side of a LEFT OUTER JOIN's ON.
TEST_F(SqlConditionKindsTest, ConditionsOfOneJoinedTableHoldInWhereAndOn) {
  MakeP("P");
  Exec("CREATE TABLE R (rid INTEGER, note VARCHAR(4), PRIMARY KEY (rid))");
  for (int id = 1; id <= 8; ++id) Exec("INSERT INTO R VALUES (" + std::to_string(id) + ", 'r')");
  for (const ConditionCase& c : kConditions) {
    SCOPED_TRACE(c.condition);
    std::string held_rows;
    for (int id : c.ids) held_rows += (held_rows.empty() ? "" : ",") + std::to_string(id);
    const std::string cond = std::string("(") + c.condition + ")";
    EXPECT_EQ(Ids("SELECT rid FROM R, P WHERE R.rid = P.id AND " + cond + " ORDER BY rid"),
              held_rows);
    EXPECT_EQ(Ids("SELECT rid FROM R INNER JOIN P ON R.rid = P.id AND " + cond + " ORDER BY rid"),
              held_rows);
    // Unmatched R rows stay, with a NULL id.
    std::string outer;
    for (int id = 1; id <= 8; ++id) {
      const bool in = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
      outer += (outer.empty() ? "" : ",") + std::to_string(id) +
               (in ? " " + std::to_string(id) : std::string(" NULL"));
    }
    EXPECT_EQ(Ids("SELECT rid, id FROM R LEFT OUTER JOIN P ON R.rid = P.id AND " + cond +
                  " ORDER BY rid"),
              outer);
  }
}

// A table's filter text reads its conditions as SQL does: an integer
// column holds when non-zero, also beside a boolean and against TRUE.
TEST_F(SqlConditionKindsTest, TableFiltersReadIntegerConditionsAsNonZero) {
  MakeP("P");
  const ConditionCase cases[] = {
      {"qty AND flag", {1, 6, 8}},
      {"qty", {1, 2, 5, 6, 7, 8}},
      {"qty = TRUE", {1, 2, 5, 6, 7, 8}},
      {"NOT qty", {3, 4}},
      {"big", {1, 2, 5, 6}},
      {"IF(qty > 2, TRUE, FALSE)", {1, 5, 7, 8}},
      {"CASE WHEN qty THEN TRUE ELSE FALSE END", {1, 2, 5, 6, 7, 8}},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.condition);
    TDataCursor* cursor = TDataCursor::Create(directory_);
    std::vector<int> seen;
    const auto error = CatchEngineError([&] {
      cursor->SetTableName("P");
      cursor->Open();
      TFilter* filter = cursor->AddFilter(nullptr, c.condition, false, false, false, false, nullptr,
                                          false, nullptr);
      cursor->ActivateFilter(filter);
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(1, record.data(), is_null, &id);
        seen.push_back(id);
      }
    });
    TDataCursor::Free(cursor);
    ASSERT_FALSE(error) << error->what;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.ids);
  }
}

// An integer equals a boolean when both are zero or both non-zero, also
// when the two stand in different tables of a join.
TEST_F(SqlConditionKindsTest, IntegerEqualsBooleanByTruthAcrossAJoin) {
  Exec("CREATE TABLE W (id INTEGER, x INTEGER, PRIMARY KEY (id))");
  Exec("CREATE TABLE WB (b BOOLEAN)");
  Exec("INSERT INTO W VALUES (1, 1)");
  Exec("INSERT INTO W VALUES (2, 2)");
  Exec("INSERT INTO W VALUES (3, 0)");
  Exec("INSERT INTO W VALUES (4, 65536)");
  Exec("INSERT INTO WB VALUES (TRUE)");
  Exec("INSERT INTO WB VALUES (FALSE)");
  const std::string expected = "1 T,2 T,3 F,4 T";
  EXPECT_EQ(Ids("SELECT W.id, WB.b FROM W INNER JOIN WB ON W.x = WB.b ORDER BY W.id"), expected);
  EXPECT_EQ(Ids("SELECT W.id, WB.b FROM WB INNER JOIN W ON W.x = WB.b ORDER BY W.id"), expected);
  EXPECT_EQ(Ids("SELECT W.id, WB.b FROM W, WB WHERE W.x = WB.b ORDER BY W.id"), expected);
  EXPECT_EQ(Ids("SELECT W.id, WB.b FROM W, WB WHERE WB.b = W.x ORDER BY W.id"), expected);
  EXPECT_EQ(Ids("SELECT id FROM W WHERE x = TRUE ORDER BY id"), "1,2,4");
  EXPECT_EQ(Ids("SELECT id FROM W WHERE TRUE = x ORDER BY id"), "1,2,4");
  EXPECT_EQ(Ids("SELECT id FROM W WHERE x = FALSE ORDER BY id"), "3");
}

// A CASE WHEN or IF condition of an integer holds for any non-zero value:
// in the select list, ORDER BY, GROUP BY, an aggregate, INSERT values and
// UPDATE SET.
TEST_F(SqlConditionKindsTest, IntegerCaseAndIfConditionsReadTheWholeValue) {
  MakeP("P");
  const std::string yn = "1 y,2 y,3 n,4 n,5 y,6 y,7 y,8 y";
  EXPECT_EQ(Ids("SELECT id, CASE WHEN qty THEN 'y' ELSE 'n' END FROM P ORDER BY id"), yn);
  EXPECT_EQ(Ids("SELECT id, IF(qty, 'y', 'n') FROM P ORDER BY id"), yn);
  EXPECT_EQ(Ids("SELECT id, CASE WHEN big THEN 'y' ELSE 'n' END FROM P ORDER BY id"),
            "1 y,2 y,3 n,4 n,5 y,6 y,7 n,8 n");
  EXPECT_EQ(Ids("SELECT id, CASE WHEN sm THEN 'y' ELSE 'n' END FROM P ORDER BY id"),
            "1 y,2 y,3 n,4 n,5 y,6 n,7 n,8 n");
  EXPECT_EQ(Ids("SELECT SUM(CASE WHEN qty THEN 1 ELSE 0 END) FROM P"), "6");
  EXPECT_EQ(Ids("SELECT CASE WHEN qty THEN 1 ELSE 0 END AS k, COUNT(*) FROM P GROUP BY 1 "
                "ORDER BY 1"),
            "0 2,1 6");
  EXPECT_EQ(Ids("SELECT id, CASE WHEN qty THEN 0 ELSE 1 END AS k FROM P ORDER BY k, id"),
            "1 0,2 0,5 0,6 0,7 0,8 0,3 1,4 1");
  for (const char* value : {"65536", "-65536", "131072", "-2147483648", "4294967296", "65537"}) {
    SCOPED_TRACE(value);
    const std::string t = Fresh();
    Exec("CREATE TABLE " + t + " (id INTEGER, k INTEGER)");
    Exec("INSERT INTO " + t + " VALUES (5, CASE WHEN " + value + " THEN 1 ELSE 0 END)");
    Exec("INSERT INTO " + t + " VALUES (6, IF(" + value + ", 1, 0))");
    Exec("INSERT INTO " + t + " VALUES (7, 0)");
    Exec("UPDATE " + t + " SET k = CASE WHEN " + value + " THEN 1 ELSE 0 END WHERE id = 7");
    EXPECT_EQ(Ids("SELECT id, k FROM " + t + " ORDER BY id"), "5 1,6 1,7 1");
  }
}

// --- Prepared statements run again ----------------------------------------

struct Bound {
  uint8_t type = kExpTypeBoolean;
  bool null = false;
  int64_t value = 0;
};

class SqlConditionParamsTest : public SqlConditionKindsTest {
 protected:
  static std::vector<std::string> RunBound(TQueryStatement& st, const std::vector<Bound>& params) {
    BoundParams bound;
    for (const Bound& p : params) {
      const uint16_t size = p.type == kExpTypeBoolean || p.type == kExpTypeSmallInt ? 2
                            : p.type == kExpTypeLargeInt                            ? 8
                                                                                    : 4;
      bound.Add(p.type, p.null, &p.value, size);  // little-endian: the low bytes
    }
    return SqlRunTest::RunBound(st, bound);
  }
};

struct RerunCase {
  const char* sql;  // over a table named P
  std::vector<std::vector<Bound>> runs;
};

const Bound kTrueP{kExpTypeBoolean, false, 1};
const Bound kFalseP{kExpTypeBoolean, false, 0};
const Bound kNullP{kExpTypeBoolean, true, 1};
Bound Int(int64_t v) {
  return {kExpTypeInteger, false, v};
}
Bound Large(int64_t v) {
  return {kExpTypeLargeInt, false, v};
}
const Bound kNullIntP{kExpTypeInteger, true, 0};

const RerunCase kReruns[] = {
    {"SELECT id FROM P WHERE ?", {{kTrueP}, {kFalseP}, {kNullP}, {kTrueP}}},
    {"SELECT id FROM P WHERE id < 4 AND ?", {{kFalseP}, {kTrueP}, {kNullP}, {kTrueP}}},
    {"SELECT id FROM P WHERE ? AND id > 5", {{kTrueP}, {kFalseP}, {kTrueP}}},
    {"SELECT id FROM P WHERE NOT ?", {{kTrueP}, {kFalseP}}},
    {"SELECT id FROM P WHERE id = CASE WHEN ? THEN 1 ELSE 2 END", {{kTrueP}, {kNullP}, {kTrueP}}},
    {"SELECT id FROM P WHERE id = IF(?, 1, 2)", {{kTrueP}, {kNullP}, {Int(65536)}, {Int(0)}}},
    {"SELECT id FROM P WHERE id = CASE WHEN ? THEN 1 ELSE 2 END",
     {{Int(65536)}, {Int(0)}, {kNullIntP}, {Large(4294967296)}}},
    {"SELECT id FROM P WHERE id = ? AND ?",
     {{Int(1), kTrueP}, {Int(2), kFalseP}, {Int(3), kTrueP}}},
    {"SELECT id FROM P WHERE qty = ?", {{Int(3)}, {kTrueP}, {kNullIntP}, {Int(65536)}}},
    {"SELECT id FROM P WHERE ? = qty", {{kTrueP}, {kFalseP}}},
};

// Every run of a kept statement gives what the same statement prepared
// afresh gives with the same values.
TEST_F(SqlConditionParamsTest, APreparedStatementRunAgainActsAsPreparedAfresh) {
  MakeP("P");
  for (const RerunCase& c : kReruns) {
    SCOPED_TRACE(c.sql);
    TQueryStatement& kept = NewStatement(c.sql);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const std::vector<std::string> again = RunBound(kept, c.runs[run]);
      const std::vector<std::string> fresh = RunBound(NewStatement(c.sql), c.runs[run]);
      EXPECT_EQ(RowsText(again), RowsText(fresh));
    }
  }
  // The first runs as the issue gives them, against fixed answers.
  TQueryStatement& where = NewStatement("SELECT id FROM P WHERE ?");
  EXPECT_EQ(RowsText(RunBound(where, {kTrueP})).size(), std::string("1,2,3,4,5,6,7,8").size());
  EXPECT_EQ(RowsText(RunBound(where, {kFalseP})), "");
  EXPECT_EQ(RowsText(RunBound(where, {kNullP})), "");
}

// A kept DELETE and INSERT run with new values change what the new values
// name, and a NULL condition counts as false.
TEST_F(SqlConditionParamsTest, KeptChangesFollowEachRunsValues) {
  MakeP("P");
  TQueryStatement& remove = NewStatement("DELETE FROM P WHERE id = ? AND ?");
  RunBound(remove, {Int(1), kTrueP});
  RunBound(remove, {Int(2), kFalseP});
  RunBound(remove, {Int(3), kNullP});
  EXPECT_EQ(Ids("SELECT id FROM P ORDER BY id"), "2,3,4,5,6,7,8");

  Exec("CREATE TABLE K (id INTEGER, yn VARCHAR(2))");
  TQueryStatement& insert =
      NewStatement("INSERT INTO K VALUES (?, CASE WHEN ? THEN 'y' ELSE 'n' END)");
  RunBound(insert, {Int(1), kTrueP});
  RunBound(insert, {Int(2), kNullP});
  RunBound(insert, {Int(3), Int(65536)});
  RunBound(insert, {Int(4), kNullIntP});
  EXPECT_EQ(Ids("SELECT id, yn FROM K ORDER BY id"), "1 y,2 n,3 y,4 n");
}

}  // namespace
}  // namespace kt7::test
