// Seeded SELECTs run on our engine and on SQLite over the same NULL-free
// tables; the row multisets must be equal. Forms in which the two dialects
// differ are not generated: NOT, <> and column-to-column comparisons over
// columns an outer join makes NULL, division, AVG, LIKE, TOP.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_run_fixture.h"

namespace kt7 {
namespace {

constexpr uint32_t kSeed = 20261213;
constexpr int kStatements = 150;

class SqlDifferentialTest : public test::SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
    std::mt19937 random(kSeed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char* words[] = {"ash", "elm", "fir", "oak", "yew"};

    CreateTable("P",
                {test::Field("id", kFieldInteger), test::Field("a", kFieldInteger),
                 test::Field("b", kFieldInteger), test::Field("s", kFieldString, 4)},
                {test::Index("", {1}, true), test::Index("ByA", {2})});
    CreateTable("Q",
                {test::Field("id", kFieldInteger), test::Field("pid", kFieldInteger),
                 test::Field("c", kFieldInteger), test::Field("t", kFieldString, 4)},
                {test::Index("", {1}, true), test::Index("ByP", {2})});
    Lite("CREATE TABLE P (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s TEXT)");
    Lite("CREATE TABLE Q (id INTEGER PRIMARY KEY, pid INTEGER, c INTEGER, t TEXT)");
    std::vector<std::vector<Value>> p_rows;
    for (int id = 1; id <= 14; ++id) {
      const int a = pick(6);
      const int b = pick(20) - 5;
      const char* s = words[pick(5)];
      p_rows.push_back({{id}, {a}, {b}, {0, s}});
      Lite("INSERT INTO P VALUES (" + std::to_string(id) + ", " + std::to_string(a) + ", " +
           std::to_string(b) + ", '" + s + "')");
    }
    Append("P", p_rows);
    std::vector<std::vector<Value>> q_rows;
    for (int id = 1; id <= 18; ++id) {
      const int pid = pick(18) + 1;  // some match no row of P
      const int c = pick(10);
      const char* t = words[pick(5)];
      q_rows.push_back({{id}, {pid}, {c}, {0, t}});
      Lite("INSERT INTO Q VALUES (" + std::to_string(id) + ", " + std::to_string(pid) + ", " +
           std::to_string(c) + ", '" + t + "')");
    }
    Append("Q", q_rows);
  }

  void TearDown() override {
    sqlite3_close(lite_);
    SqlRunTest::TearDown();
  }

  void Lite(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }

  std::vector<std::string> LiteRows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return {std::string("sqlite: ") + sqlite3_errmsg(lite_)};
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += ' ';
        const unsigned char* text = sqlite3_column_text(statement, i);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// One random statement. Columns an outer join may make NULL take part only
// in forms both dialects agree on for NULL.
class StatementMaker {
 public:
  explicit StatementMaker(uint32_t seed) : random_(seed) {}

  std::string Make() {
    const int shape = Pick(6);  // 0 P alone, 1 inner, 2 comma, 3 left, 4 right, 5 Q alone
    std::string from;
    bool p_nullable = false;
    bool q_nullable = false;
    bool p_used = shape != 5;
    bool q_used = shape != 0;
    switch (shape) {
      case 0:
        from = "P";
        break;
      case 1:
        from = "P INNER JOIN Q ON P.id = Q.pid";
        break;
      case 2:
        from = "P, Q";
        break;
      case 3:
        from = "P LEFT OUTER JOIN Q ON P.id = Q.pid";
        q_nullable = true;
        break;
      case 4:
        from = "P RIGHT OUTER JOIN Q ON P.id = Q.pid";
        p_nullable = true;
        break;
      default:
        from = "Q";
        break;
    }
    std::vector<std::string> columns;
    if (p_used) columns.insert(columns.end(), {"P.id", "P.a", "P.b", "P.s"});
    if (q_used) columns.insert(columns.end(), {"Q.id", "Q.pid", "Q.c", "Q.t"});
    const bool distinct = Pick(4) == 0;
    std::vector<std::string> select;
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i)
      select.push_back(columns[static_cast<size_t>(Pick(columns.size()))]);
    std::string sql = distinct ? "SELECT DISTINCT " : "SELECT ";
    for (size_t i = 0; i < select.size(); ++i) sql += (i > 0 ? ", " : "") + select[i];
    sql += " FROM " + from;

    std::string extra;
    const int extra_count = Pick(3);
    for (int i = 0; i < extra_count; ++i) {
      const bool use_p = p_used && (!q_used || Pick(2) == 0);
      if (i > 0) extra += Pick(3) == 0 ? " OR " : " AND ";
      extra += Condition(use_p, use_p ? p_nullable : q_nullable);
    }
    if (shape == 2) {
      sql += " WHERE P.id = Q.pid";
      if (!extra.empty()) sql += " AND (" + extra + ")";
    } else if (!extra.empty()) {
      sql += " WHERE " + extra;
    }
    if (Pick(2) == 0) sql += " ORDER BY " + select[0];
    return sql;
  }

 private:
  int Pick(size_t n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string Number(int low, int high) { return std::to_string(low + Pick(high - low + 1)); }

  std::string Condition(bool p, bool nullable) {
    const std::string table = p ? "P." : "Q.";
    const std::string number =
        table + (p ? (Pick(2) == 0 ? "a" : "b") : (Pick(2) == 0 ? "c" : "pid"));
    const std::string text = table + (p ? "s" : "t");
    const char* words[] = {"ash", "elm", "fir", "oak", "yew", "box"};
    const int form = Pick(nullable ? 6 : 9);
    switch (form) {
      case 0:
        return number + " = " + Number(-2, 8);
      case 1:
        return number + " < " + Number(-2, 8);
      case 2:
        return number + " >= " + Number(-2, 8);
      case 3:
        return number + " BETWEEN " + Number(-3, 3) + " AND " + Number(3, 9);
      case 4:
        return number + " IN (" + Number(0, 5) + ", " + Number(0, 9) + ", " + Number(-5, 2) + ")";
      case 5:
        return text + " = '" + words[Pick(6)] + "'";
      case 6:
        return "NOT (" + number + " > " + Number(0, 6) + ")";
      case 7:
        return text + " <> '" + words[Pick(6)] + "'";
      default:
        return "(" + number + " <= " + Number(0, 6) + " OR " + text + " > 'fir')";
    }
  }

  std::mt19937 random_;
};

TEST_F(SqlDifferentialTest, SeededSelectsAgreeWithSqlite) {
  StatementMaker maker(kSeed);
  int failures = 0;
  for (int i = 0; i < kStatements && failures < 5; ++i) {
    const std::string sql = maker.Make();
    std::vector<std::string> ours = Run(sql);
    std::vector<std::string> theirs = LiteRows(sql);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs) {
      ++failures;
      ADD_FAILURE() << "seed " << kSeed << ", statement " << i << ": " << sql;
      EXPECT_EQ(ours, theirs);
    }
    FreeStatements();
  }
}

// One random statement of the grouping, IN sub-query and set forms (not
// the ALL forms of INTERSECT and EXCEPT, which SQLite lacks). HAVING names
// only aggregates of the select list.
class CombinedStatementMaker {
 public:
  explicit CombinedStatementMaker(uint32_t seed) : random_(seed) {}

  std::string Make() {
    switch (Pick(4)) {
      case 0:
        return Grouped();
      case 1:
        return Aggregates();
      case 2:
        return InSubQuery();
      default:
        return SetOperation();
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  std::string Number(int low, int high) { return std::to_string(low + Pick(high - low + 1)); }

  std::string Grouped() {
    const bool joined = Pick(2) == 0;
    std::string sql = joined ? "SELECT P.s, COUNT(*), SUM(Q.c), MIN(Q.c), MAX(P.b) FROM P INNER "
                               "JOIN Q ON P.id = Q.pid"
                             : "SELECT P.a, COUNT(P.b), SUM(P.b), MIN(P.b), MAX(P.s) FROM P";
    if (Pick(2) == 0) sql += " WHERE P.b > " + Number(-5, 8);
    sql += joined ? " GROUP BY P.s" : " GROUP BY P.a";
    switch (Pick(3)) {
      case 0:
        sql +=
            joined ? " HAVING COUNT(*) > " + Number(0, 2) : " HAVING COUNT(P.b) > " + Number(0, 2);
        break;
      case 1:
        sql += joined ? " HAVING SUM(Q.c) >= " + Number(0, 12)
                      : " HAVING SUM(P.b) < " + Number(-2, 15);
        break;
      default:
        break;
    }
    return sql;
  }

  std::string Aggregates() {
    return "SELECT COUNT(*), SUM(Q.c), MIN(Q.t), MAX(Q.pid) FROM Q WHERE Q.c " +
           std::string(Pick(2) == 0 ? "< " : "= ") + Number(-1, 10);
  }

  std::string InSubQuery() {
    const char* op = Pick(2) == 0 ? " IN " : " NOT IN ";
    return std::string("SELECT P.id, P.a FROM P WHERE P.a") + op +
           "(SELECT Q.c FROM Q WHERE Q.pid " + (Pick(2) == 0 ? "<= " : "> ") + Number(0, 18) + ")";
  }

  std::string SetOperation() {
    const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    std::string sql = "SELECT P.a FROM P WHERE P.b < " + Number(-3, 14);
    const int members = 1 + Pick(2);
    for (int i = 0; i < members; ++i) {
      sql += std::string(" ") + ops[Pick(4)] + " SELECT Q.c FROM Q WHERE Q.pid > " + Number(0, 16);
    }
    return sql;
  }

  std::mt19937 random_;
};

TEST_F(SqlDifferentialTest, SeededGroupingsSubQueriesAndSetsAgreeWithSqlite) {
  CombinedStatementMaker maker(kSeed + 1);
  int failures = 0;
  for (int i = 0; i < 120 && failures < 5; ++i) {
    const std::string sql = maker.Make();
    std::vector<std::string> ours = Run(sql);
    std::vector<std::string> theirs = LiteRows(sql);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs) {
      ++failures;
      ADD_FAILURE() << "seed " << kSeed + 1 << ", statement " << i << ": " << sql;
      EXPECT_EQ(ours, theirs);
    }
    FreeStatements();
  }
}

}  // namespace
}  // namespace kt7
