// UPDATE and DELETE whose FROM list joins the target to itself or to a
// table with several rows for one target row: every target row is judged on
// the table as it was before the statement and written at most once. Hand
// cases first, then seeded statements compared with SQLite.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_dml.h"
#include "sql_table_test_support.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

using Rows = std::vector<std::vector<int32_t>>;

class DmlSelfJoinTest : public SqlTableTest {
 protected:
  // A fresh table (id primary, further integer columns) holding rows.
  void Make(const std::string& table, const std::string& columns, const Rows& rows) {
    statements_.clear();  // earlier statements hold their tables open
    if (Exists(table)) Run("DROP TABLE " + table);
    Run("CREATE TABLE " + table + " (" + columns + ")");
    AppendIntegers(table, rows);
  }
};

TEST_F(DmlSelfJoinTest, EveryRowIsJudgedOnTheTableBeforeTheStatement) {
  struct Case {
    const char* sql;
    Rows before;
    int32_t affected;
    Rows after;
  };
  const Case cases[] = {
      // Every row has a partner: all go, not only those whose partner is
      // still there when they are met.
      {"DELETE FROM u, u b WHERE u.i = b.id", {{1, 2}, {2, 3}, {3, 1}}, 3, {}},
      // The old value of the row before, not the one just written.
      {"UPDATE u SET i = b.i + 1 FROM u, u b WHERE b.id = u.id - 1",
       {{1, 10}, {2, 20}, {3, 30}},
       2,
       {{1, 10}, {2, 11}, {3, 21}}},
      // Only id 2 lacks a partner (4); deleting it takes no partner away
      // from id 3 within the statement.
      {"DELETE FROM u LEFT OUTER JOIN u b ON b.id = u.i + 1 WHERE b.id IS NULL",
       {{1, 2}, {2, 3}, {3, 1}},
       1,
       {{1, 2}, {3, 1}}},
      {"DELETE FROM u INNER JOIN u b ON b.i = u.id WHERE b.id > u.id",
       {{1, 3}, {2, 1}, {3, 2}},
       2,
       {{3, 2}}},
      // A key the update moves ahead of the scan is met again by the
      // joined copy, which still holds the old key.
      {"UPDATE u SET id = b.id + 10 FROM u, u b WHERE b.id = u.i",
       {{1, 2}, {2, 3}, {3, 1}},
       3,
       {{11, 1}, {12, 2}, {13, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Make("u", "id INTEGER, i INTEGER, PRIMARY KEY (id)", c.before);
    EXPECT_EQ(Run(c.sql).FRowsAffected, c.affected);
    EXPECT_EQ(ReadIntegers("u"), c.after);
  }
}

// A target row that meets two joined rows is updated once, inside an outer
// transaction too, where a failure would leave the first change behind.
TEST_F(DmlSelfJoinTest, ATargetRowMeetingTwoJoinedRowsIsUpdatedOnce) {
  for (const bool outer : {false, true}) {
    SCOPED_TRACE(outer ? "in a transaction" : "own transaction");
    Make("x", "id INTEGER, i INTEGER, PRIMARY KEY (id)", {{1, 0}, {2, 0}, {3, 0}});
    Make("y", "k INTEGER, n INTEGER", {{1, 7}, {1, 8}, {3, 9}});
    if (outer) Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE x SET i = 5 FROM x INNER JOIN y ON y.k = x.id").FRowsAffected, 2);
    EXPECT_EQ(Run("UPDATE x SET i = x.i + 1 FROM x, y WHERE y.k = x.id").FRowsAffected, 2);
    if (outer) Run("COMMIT");
    EXPECT_EQ(ReadIntegers("x"), (Rows{{1, 6}, {2, 0}, {3, 6}}));
    EXPECT_EQ(Run("DELETE FROM x, y WHERE y.k = x.id").FRowsAffected, 2);
    EXPECT_EQ(ReadIntegers("x"), (Rows{{2, 0}}));
  }
}

// ---------------------------------------------------------------------------
// Seeded statements against SQLite. The target t (id, i, j) is joined to a
// copy of itself as b, or to y (k, n) whose k repeats. j may be NULL; the
// dialect's = and <> are two-valued (NULL equals NULL), rendered for SQLite
// with IS; > and < are false with a NULL operand.

struct Atom {
  std::string ours;
  std::string lite;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // A comparison of a target column with a joined column or a constant;
  // `joining` keeps to a target column against a joined one, the form an ON
  // condition must have.
  Atom Comparison(const std::string& joined, bool joining = false) {
    static const char* const kTarget[] = {"t.id", "t.i", "t.j"};
    const std::vector<std::string> others = joined == "b"
                                                ? std::vector<std::string>{"b.id", "b.i", "b.j"}
                                                : std::vector<std::string>{"y.k", "y.n"};
    const std::string left =
        !joining && Pick(4) == 0 ? others[static_cast<size_t>(Pick(2))] : kTarget[Pick(3)];
    std::string right = others[static_cast<size_t>(Pick(static_cast<int>(others.size())))];
    if (Pick(3) == 0) right = "(" + right + Offset() + ")";
    if (!joining && Pick(5) == 0) right = std::to_string(Pick(5));
    static const char* const kOps[] = {"=", "<>", "<", ">"};
    const std::string op = kOps[Pick(4)];
    Atom atom;
    atom.ours = left + " " + op + " " + right;
    if (op == "=") {
      atom.lite = "(" + left + " IS " + right + ")";
    } else if (op == "<>") {
      atom.lite = "(" + left + " IS NOT " + right + ")";
    } else {
      atom.lite = "COALESCE(" + left + " " + op + " " + right + ", 0)";
    }
    return atom;
  }

  // A small step up or down, written as the dialect reads it.
  std::string Offset() {
    static const char* const kOffsets[] = {" - 1", " + 1", " + 2"};
    return kOffsets[Pick(3)];
  }

  Atom Condition(const std::string& joined, bool joining = false) {
    Atom atom = Comparison(joined, joining);
    if (Pick(2) == 0) {
      const Atom other = Comparison(joined, joining);
      const std::string op = Pick(3) == 0 ? " OR " : " AND ";
      atom.ours = "(" + atom.ours + op + other.ours + ")";
      atom.lite = "(" + atom.lite + op + other.lite + ")";
    }
    return atom;
  }

 private:
  std::mt19937 random_;
};

struct Statement {
  std::string ours;
  std::string lite;
};

// One statement of a random shape; its SQLite form chooses the target rows
// with the join in a sub-query, which SQLite evaluates before any change.
Statement MakeStatement(Generator& g) {
  const bool self = g.Pick(3) != 0;
  const std::string joined = self ? "b" : "y";
  const std::string source = self ? "t b" : "y";
  const int shape = g.Pick(3);  // comma list, INNER JOIN, LEFT OUTER JOIN
  const Atom on = g.Condition(joined, true);
  Atom where = g.Condition(joined);
  if (shape == 2 && g.Pick(2) == 0) {
    const std::string missing = self ? "b.id" : "y.k";
    where = {missing + " IS NULL", missing + " IS NULL"};
  }
  std::string ours_from, lite_from;
  if (shape == 0) {
    ours_from = "t, " + source + " WHERE " + where.ours;
    lite_from = "t, " + source + " WHERE " + where.lite;
  } else {
    const std::string join = shape == 1 ? " INNER JOIN " : " LEFT OUTER JOIN ";
    ours_from = "t" + join + source + " ON " + on.ours + " WHERE " + where.ours;
    lite_from = "t" + (shape == 1 ? std::string(" JOIN ") : std::string(" LEFT JOIN ")) + source +
                " ON " + on.lite + " WHERE " + where.lite;
  }
  const std::string chosen = "t.id IN (SELECT t.id FROM " + lite_from + ")";
  Statement s;
  switch (g.Pick(3)) {
    case 0:
      s.ours = "DELETE FROM " + ours_from;
      s.lite = "DELETE FROM t WHERE " + chosen;
      break;
    case 1:
      // Values of the target row alone: the same whichever joined row
      // chose it.
      s.ours = "UPDATE t SET j = t.i + t.id * 10 FROM " + ours_from;
      s.lite = "UPDATE t SET j = t.i + t.id * 10 WHERE " + chosen;
      break;
    default: {
      // A value of the joined copy through its unique id: one partner per
      // target row, whose old value SQLite reads too.
      const std::string partner = "b.id = t.i" + g.Offset();
      const Atom extra = g.Condition("b");
      s.ours =
          "UPDATE t SET i = b.j + 1, j = b.i FROM t, t b WHERE " + partner + " AND " + extra.ours;
      s.lite =
          "UPDATE t SET i = b.j + 1, j = b.i FROM t AS b WHERE " + partner + " AND " + extra.lite;
      break;
    }
  }
  return s;
}

// The table's rows by id, NULL as -1 (the values are never negative).
Rows LiteTable(sqlite3* db, const std::string& table, int columns) {
  Rows rows;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY 1").c_str(), -1, &statement,
                     nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<int32_t> row;
    for (int c = 0; c < columns; ++c) {
      row.push_back(
          sqlite3_column_type(statement, c) == SQLITE_NULL ? -1 : sqlite3_column_int(statement, c));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

std::string RowsImage(const Rows& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += "(";
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + std::to_string(row[i]);
    text += ")";
  }
  return text;
}

TEST_F(DmlSelfJoinTest, GeneratedStatementsAgreeWithSqlite) {
  const uint32_t base = static_cast<uint32_t>(testsupport::NumberFromEnvironment(
      "KT7_SQLDIFF_SEED", static_cast<long>(std::random_device{}())));
  const long count = testsupport::NumberFromEnvironment("KT7_SQLDIFF_STATEMENTS", 120);
  SCOPED_TRACE("KT7_SQLDIFF_SEED=" + std::to_string(base));
  Generator g(base);
  int differing = 0;
  long changing = 0;  // statements that change rows: the cases that matter
  for (long n = 0; n < count && differing < 5; ++n) {
    // Small tables, so that partners, repeats and misses are all common.
    Rows t, y;
    const int size = 3 + g.Pick(6);
    for (int id = 1; id <= size; ++id) {
      t.push_back({id, g.Pick(size + 2), g.Pick(4) == 0 ? -1 : g.Pick(size + 2)});
    }
    for (int r = 0; r < 2 + g.Pick(5); ++r) y.push_back({1 + g.Pick(size + 1), g.Pick(4)});
    const Statement s = MakeStatement(g);

    Make("t", "id INTEGER, i INTEGER, j INTEGER, PRIMARY KEY (id)", t);
    Make("y", "k INTEGER, n INTEGER", y);
    int32_t ours_affected = -1;
    std::string error;
    const auto failure = CatchEngineError([&] { ours_affected = Run(s.ours).FRowsAffected; });
    if (failure) error = failure->what;
    const Rows ours = ReadIntegers("t");

    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string script =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, j INTEGER);"
        "CREATE TABLE y (k INTEGER, n INTEGER);";
    auto value = [](int32_t v) { return v < 0 ? std::string("NULL") : std::to_string(v); };
    for (const auto& r : t) {
      script +=
          "INSERT INTO t VALUES (" + value(r[0]) + "," + value(r[1]) + "," + value(r[2]) + ");";
    }
    for (const auto& r : y)
      script += "INSERT INTO y VALUES (" + value(r[0]) + "," + value(r[1]) + ");";
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    char* lite_error = nullptr;
    const int rc = sqlite3_exec(db, s.lite.c_str(), nullptr, nullptr, &lite_error);
    ASSERT_EQ(rc, SQLITE_OK) << s.lite << ": " << (lite_error ? lite_error : "");
    const int32_t lite_affected = sqlite3_changes(db);
    changing += lite_affected > 0 ? 1 : 0;
    const Rows lite = LiteTable(db, "t", 3);
    sqlite3_close(db);

    if (!error.empty() || ours != lite || ours_affected != lite_affected) {
      ++differing;
      ADD_FAILURE() << "statement " << n << ": " << s.ours << "\n  SQLite: " << s.lite
                    << "\n  before: " << RowsImage(t) << "  y: " << RowsImage(y)
                    << "\n  ours:   " << RowsImage(ours) << " (" << ours_affected << ") " << error
                    << "\n  SQLite: " << RowsImage(lite) << " (" << lite_affected << ")";
    }
  }
  EXPECT_GT(changing, count / 4) << "too few statements change anything";
}

}  // namespace
}  // namespace kt7::test
