// Seeded statements run on our engine and on SQLite over the same generated
// tables (NULLs, duplicates, blank and trailing-blank texts, dates, floats,
// money, booleans; up to a few thousand rows; several indexes). Results must
// agree: row multisets, sequences where the statement orders them, floats
// within a tolerance; after an INSERT, UPDATE or DELETE the whole table.
//
// SQLite is rendered to follow this dialect. Each place where the dialect
// differs from SQLite is one named rule in `dialect`, applied wherever the
// form is generated; no form is left out for being different. Engine faults
// still open are listed in kPendingFaults: the generator keeps clear of
// their forms until the mend lands and the entry goes.
//
// Environment: KT7_SQLDIFF_SEED runs that one seed instead of the four
// default ones; KT7_SQLDIFF_STATEMENTS sets the number of statements per
// seed (800 by default, 150 in a sanitized build); KT7_SQLDIFF_PENDING=none
// generates the forms of the pending faults too.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_run_fixture.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Cell;
using test::Row;

// ---------------------------------------------------------------------------
// Engine faults still open, each with the forms the generator then avoids.

enum class Fault {
  kCaseInWhere,                // CASE in WHERE yields NULL
  kInnerAfterLeftJoin,         // an INNER JOIN after a LEFT OUTER JOIN keeps unmatched rows
  kNotOverTwoTableComparison,  // NOT over a comparison of two tables in WHERE loses rows
  kLikeAnyWithNull,            // NULL LIKE '%' is taken as true
  kLargeSetMember,             // set operations fail once the first member has ~200 rows
  kDateTextAssigned,           // a date string assigned to a DATE column is refused
  kNullTestInCaseOrIf,         // IS NULL or a NULL operand inside CASE WHEN or IF() is refused
  kNegativeZeroDistinct,       // DISTINCT keeps -0 and 0 apart
  kMixedCaseInWhere,           // a CASE over two tables in WHERE is refused
  kTextBetweenTextAndDate,     // 'yyyy-mm-dd' BETWEEN 'yyyy-mm-dd' AND a date is false
};

struct PendingFault {
  Fault fault;
  const char* name;
};

// A vector, so that the list may be empty.
const std::vector<PendingFault> kPendingFaults = {};

bool IsPending(Fault fault) {
  const char* setting = std::getenv("KT7_SQLDIFF_PENDING");
  if (setting != nullptr && std::string(setting) == "none") return false;
  for (const PendingFault& entry : kPendingFaults)
    if (entry.fault == fault) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The tables: three of the same columns, A large, B middling, C small.

enum class Kind { kInteger, kFloat, kText, kDate, kBoolean };

struct Column {
  const char* name;
  Kind kind;
  const char* ours_type;
  const char* lite_type;
  int size;  // texts: the declared length
};

constexpr Column kColumns[] = {
    {"id", Kind::kInteger, "INTEGER", "INTEGER", 0}, {"i", Kind::kInteger, "INTEGER", "INTEGER", 0},
    {"j", Kind::kInteger, "INTEGER", "INTEGER", 0},  {"v", Kind::kText, "VARCHAR(8)", "TEXT", 8},
    {"c", Kind::kText, "CHAR(6)", "TEXT", 6},        {"d", Kind::kDate, "DATE", "TEXT", 0},
    {"f", Kind::kFloat, "FLOAT", "REAL", 0},         {"m", Kind::kFloat, "MONEY", "REAL", 0},
    {"b", Kind::kBoolean, "BOOLEAN", "INTEGER", 0},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
const char* const kTables[] = {"A", "B", "C"};

// Texts with case, blanks and LIKE's own characters; dates around a leap
// day and a year end.
const char* const kWords[] = {"ab", "Ab",  "abc", "b",  "b ",  "ab  ",
                              " a", "x%y", "zz",  "AB", "a_c", ""};
const char* const kPatterns[] = {"a%", "%b", "A%",      "%b%", "_b", "a_c",
                                 "%",  "b",  "%x\\%y%", "__",  "z%z"};
const char* const kDates[] = {"2019-12-31", "2020-01-01", "2020-02-28", "2020-02-29",
                              "2020-03-01", "2020-06-15", "2020-12-31", "2021-01-01"};

struct Datum {
  bool null = true;
  long long integer = 0;
  double real = 0;
  std::string text;
};

// ---------------------------------------------------------------------------
// The dialect's rules, rendered for SQLite.

namespace dialect {

// = and <> are two-valued: NULL equals NULL and differs from any value.
std::string Equal(const std::string& a, const std::string& b) {
  return "(" + a + " IS " + b + ")";
}
std::string NotEqual(const std::string& a, const std::string& b) {
  return "(" + a + " IS NOT " + b + ")";
}

// > < >= <= between texts compare the texts as held, a NULL being the
// empty text; between other values > and < are false with a NULL operand,
// >= and <= true when both are NULL and false when one is.
std::string Ordered(const std::string& op, const std::string& a, const std::string& b, Kind kind) {
  if (kind == Kind::kText) return "(COALESCE(" + a + ", '') " + op + " COALESCE(" + b + ", ''))";
  if (op == "<" || op == ">") return "COALESCE(" + a + " " + op + " " + b + ", 0)";
  return "(CASE WHEN " + a + " IS NULL OR " + b + " IS NULL THEN " + a + " IS NULL AND " + b +
         " IS NULL ELSE " + a + " " + op + " " + b + " END)";
}

std::string Compare(const std::string& op, const std::string& a, const std::string& b, Kind kind) {
  if (op == "=") return Equal(a, b);
  if (op == "<>") return NotEqual(a, b);
  return Ordered(op, a, b, kind);
}

// BETWEEN is >= and <= under the rules above.
std::string Between(const std::string& x, const std::string& low, const std::string& high,
                    Kind kind) {
  return "(" + Ordered(">=", x, low, kind) + " AND " + Ordered("<=", x, high, kind) + ")";
}

// LIKE is case-sensitive (the connection's case_sensitive_like) and false
// with a NULL operand, so NOT LIKE is then true.
std::string Like(const std::string& value, const std::string& pattern, bool negated) {
  const std::string like = "COALESCE(" + value + " LIKE " + pattern +
                           (pattern.find('\\') != std::string::npos ? " ESCAPE '\\'" : "") + ", 0)";
  return negated ? "(NOT " + like + ")" : like;
}

// IN compares by =, so NULL IN (NULL) is true.
std::string InList(const std::string& x, const std::vector<std::string>& items, bool negated) {
  std::string any;
  for (const std::string& item : items) any += (any.empty() ? "" : " OR ") + Equal(x, item);
  return negated ? "(NOT (" + any + "))" : "(" + any + ")";
}

// An IN sub-query keeps the rows that match the value by =.
std::string InSubQuery(const std::string& x, const std::string& column, const std::string& from,
                       const std::string& where, bool negated) {
  return std::string(negated ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + from + " WHERE " +
         (where.empty() ? "" : "(" + where + ") AND ") + Equal(column, x) + ")";
}

// Integer arithmetic is done in 32 bits and wraps.
std::string Wrap32(const std::string& sum) {
  return "((((" + sum + ") + 2147483648) % 4294967296 + 4294967296) % 4294967296 - 2147483648)";
}

// Dividing numbers gives a float; a zero divisor gives NULL.
std::string Divide(const std::string& a, const std::string& b) {
  return "(CAST(" + a + " AS REAL) / " + b + ")";
}

// AVG of integers is an integer, truncated.
std::string Average(const std::string& argument, Kind kind) {
  return kind == Kind::kInteger ? "CAST(AVG(" + argument + ") AS INTEGER)"
                                : "AVG(" + argument + ")";
}

// STDDEV is the sample standard deviation, 0 for one value.
std::string StandardDeviation(const std::string& x) {
  const std::string n = "COUNT(" + x + ")";
  const std::string sum = "CAST(SUM(" + x + ") AS REAL)";
  return "(CASE WHEN " + n + " = 0 THEN NULL WHEN " + n + " = 1 THEN 0.0 ELSE kt_sqrt((SUM(CAST(" +
         x + " AS REAL) * " + x + ") - " + sum + " * " + sum + " / " + n + ") / (" + n +
         " - 1)) END)";
}

// TOP n keeps the first n rows.
std::string Top(int n) {
  return " LIMIT " + std::to_string(n);
}

// A text function or concatenation that yields the empty text yields NULL.
std::string EmptyIsNull(const std::string& text) {
  return "NULLIF(" + text + ", '')";
}

// A NULL text concatenates as the empty text.
std::string Concat(const std::string& a, const std::string& b) {
  return EmptyIsNull("COALESCE(" + a + ", '') || COALESCE(" + b + ", '')");
}

// LENGTH of NULL is 0.
std::string Length(const std::string& a) {
  return "COALESCE(LENGTH(" + a + "), 0)";
}

// A VARCHAR column stores its text without trailing blanks; a CHAR
// column keeps them. A text left empty is NULL.
Datum StoredText(const Column& column, std::string text) {
  if (std::string(column.ours_type).rfind("VARCHAR", 0) == 0) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  Datum value;
  value.null = text.empty();
  value.text = text;
  return value;
}

// A result column of varying-length text drops trailing blanks, so texts
// that differ only there are one to DISTINCT and the set operations; a
// CHAR column keeps them. Results are compared without them on both sides.
void ResultText(std::vector<Row>& rows) {
  for (Row& row : rows) {
    for (Cell& cell : row) {
      if (cell.kind != Cell::kText) continue;
      while (!cell.text.empty() && cell.text.back() == ' ') cell.text.pop_back();
      if (cell.text.empty()) cell.kind = Cell::kNull;
    }
  }
}
std::string KeyText(const std::string& text) {
  return "NULLIF(RTRIM(" + text + ", ' '), '')";
}

// A comparison of two tables in WHERE that would become a second join to a
// table already joined is refused.
bool RefusedByJoinTargets(const std::string& message) {
  return message.find(" is the target of multiple join conditions") != std::string::npos;
}

// The same when a statement assigns a text to a VARCHAR column.
std::string AssignedText(const std::string& text) {
  return "NULLIF(RTRIM(" + text + ", ' '), '')";
}

// INTERSECT ALL and EXCEPT ALL pair equal rows one for one.
std::string SetOperation(const std::string& op, const std::string& left, const std::string& right,
                         int columns) {
  if (op != "INTERSECT ALL" && op != "EXCEPT ALL") return left + " " + op + " " + right;
  std::string names;
  for (int i = 0; i < columns; ++i)
    names += (i > 0 ? ", " : "") + std::string("c") + std::to_string(i);
  auto numbered = [&](const std::string& member) {
    return "SELECT " + names + ", ROW_NUMBER() OVER (PARTITION BY " + names + ") AS n FROM (" +
           member + ")";
  };
  return "SELECT " + names + " FROM (" + numbered(left) +
         (op == "INTERSECT ALL" ? " INTERSECT " : " EXCEPT ") + numbered(right) + ")";
}

}  // namespace dialect

// ---------------------------------------------------------------------------
// Statements.

struct Expr {
  std::string ours;
  std::string lite;
};

struct Statement {
  Statement(std::string family_, std::string ours_, std::string lite_)
      : family(std::move(family_)), ours(std::move(ours_)), lite(std::move(lite_)) {}

  std::string family;
  std::string ours;
  std::string lite;
  bool ordered = false;
  std::string changed_table;  // INSERT, UPDATE, DELETE: the table to compare afterwards
};

// Where an expression stands, for the rules that depend on it.
struct Scope {
  std::vector<std::string> tables;
  bool in_where = false;
  bool in_case = false;
};

class StatementMaker {
 public:
  explicit StatementMaker(uint32_t seed) : random_(seed) {}

  Statement Make() {
    const int n = Pick(128);
    if (n >= 116) return DistinctTop(n - 116);
    if (n >= 110) return PartnerJoin();
    if (n >= 100) return RecordScan();
    if (n < 12) return Projection();
    if (n < 27) return Filter();
    if (n < 42) return Join();
    if (n < 54) return Grouping();
    if (n < 60) return Distinct();
    if (n < 68) return TopOrdered();
    if (n < 80) return SetOperation();
    if (n < 88) return SubQuery();
    if (n < 92) return InsertSelect();
    if (n < 95) return Update();
    if (n < 98) return ChangeWithSubQuery();
    return Delete();
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T, size_t N>
  const T& OneOf(const T (&items)[N]) {
    return items[Pick(static_cast<int>(N))];
  }
  std::string Table() { return kTables[Pick(3)]; }

  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
  static Expr Same(const std::string& text) { return {text, text}; }

  // --- values -------------------------------------------------------------

  Expr ColumnOf(const Scope& scope, Kind kind) {
    std::vector<int> fits;
    for (int c = 0; c < kColumnCount; ++c)
      if (kColumns[c].kind == kind) fits.push_back(c);
    const std::string& table =
        scope.tables[static_cast<size_t>(Pick(static_cast<int>(scope.tables.size())))];
    return Same(table + "." +
                kColumns[fits[static_cast<size_t>(Pick(static_cast<int>(fits.size())))]].name);
  }

  // `cast_date`: a date as a cast of its text (1), as the bare text (0) or
  // either (-1). A bare text is a date only where it meets one (compared
  // with a date); as a value of its own it is a text.
  Expr Literal(Kind kind, int cast_date = -1) {
    switch (kind) {
      case Kind::kInteger:
        return Same(std::to_string(Pick(24) - 4));
      case Kind::kFloat: {
        static const char* const floats[] = {"0.5", "-2.25", "10.125", "0", "100.75", "3.5"};
        return Same(OneOf(floats));
      }
      case Kind::kText: {
        std::string word = OneOf(kWords);
        if (word.empty()) word = "ab";
        return Same(Quoted(word));
      }
      case Kind::kDate: {
        const std::string date = OneOf(kDates);
        if (cast_date == 0 || (cast_date < 0 && Chance(50))) return Same(Quoted(date));
        return {"CAST('" + date + "' AS DATE)", Quoted(date)};
      }
      case Kind::kBoolean:
        return Same(Chance(50) ? "TRUE" : "FALSE");
    }
    return {};
  }

  Expr Value(Kind kind, const Scope& scope, int depth) {
    if (depth <= 0 || Chance(45)) return Chance(70) ? ColumnOf(scope, kind) : Literal(kind, 1);
    if (Chance(12) && CaseAllowed(scope)) return CaseValue(kind, scope, depth);
    switch (kind) {
      case Kind::kInteger:
        return IntegerValue(scope, depth);
      case Kind::kFloat:
        return FloatValue(scope, depth);
      case Kind::kText:
        return TextValue(scope, depth);
      case Kind::kDate:
        return DateValue(scope, depth);
      case Kind::kBoolean:
        return ColumnOf(scope, kind);
    }
    return {};
  }

  // A value whose literal may be NULL, for IN lists and comparisons.
  Expr ValueOrNull(Kind kind, const Scope& scope, int depth) {
    if (Chance(8) && NullAllowed(scope)) return Same("NULL");
    return Value(kind, scope, depth);
  }

  static bool CaseAllowed(const Scope& scope) {
    if (!scope.in_where) return true;
    if (IsPending(Fault::kCaseInWhere)) return false;
    return scope.tables.size() == 1 || !IsPending(Fault::kMixedCaseInWhere);
  }

  static bool NullAllowed(const Scope& scope) {
    return !scope.in_case || !IsPending(Fault::kNullTestInCaseOrIf);
  }

  Expr CaseValue(Kind kind, const Scope& scope, int depth) {
    Scope inner = scope;
    inner.in_case = true;
    const Expr condition = Condition(inner, depth - 1);
    const Expr yes = Value(kind, scope, depth - 1);
    const Expr no = Value(kind, scope, depth - 1);
    if (Chance(35)) {
      return {"IF(" + condition.ours + ", " + yes.ours + ", " + no.ours + ")",
              "(CASE WHEN " + condition.lite + " THEN " + yes.lite + " ELSE " + no.lite + " END)"};
    }
    if (Chance(30)) {
      return {"CASE WHEN " + condition.ours + " THEN " + yes.ours + " END",
              "(CASE WHEN " + condition.lite + " THEN " + yes.lite + " END)"};
    }
    return {"CASE WHEN " + condition.ours + " THEN " + yes.ours + " ELSE " + no.ours + " END",
            "(CASE WHEN " + condition.lite + " THEN " + yes.lite + " ELSE " + no.lite + " END)"};
  }

  Expr IntegerValue(const Scope& scope, int depth) {
    const Expr a = Value(Kind::kInteger, scope, depth - 1);
    const Expr b = Value(Kind::kInteger, scope, depth - 1);
    switch (Pick(8)) {
      case 0:
        return {"(" + a.ours + " + " + b.ours + ")", dialect::Wrap32(a.lite + " + " + b.lite)};
      case 1:
        return {"(" + a.ours + " - " + b.ours + ")", dialect::Wrap32(a.lite + " - " + b.lite)};
      case 2:
        return {"(" + a.ours + " * " + b.ours + ")", dialect::Wrap32(a.lite + " * " + b.lite)};
      case 3:
        return {"MOD(" + a.ours + ", " + b.ours + ")", "(" + a.lite + " % " + b.lite + ")"};
      case 4: {
        const Expr t = Value(Kind::kText, scope, depth - 1);
        return {"LENGTH(" + t.ours + ")", dialect::Length(t.lite)};
      }
      case 5: {
        const Expr d = Value(Kind::kDate, scope, depth - 1);
        const bool year = Chance(50);
        return {
            "EXTRACT(" + std::string(year ? "YEAR" : "MONTH") + " FROM " + d.ours + ")",
            "CAST(strftime('" + std::string(year ? "%Y" : "%m") + "', " + d.lite + ") AS INTEGER)"};
      }
      case 6: {
        const Expr d1 = ColumnOf(scope, Kind::kDate);
        const Expr d2 = Value(Kind::kDate, scope, depth - 1);
        return {"(" + d1.ours + " - " + d2.ours + ")",
                "CAST(julianday(" + d1.lite + ") - julianday(" + d2.lite + ") AS INTEGER)"};
      }
      default: {
        const Expr f = Value(Kind::kFloat, scope, depth - 1);
        return {"CAST(" + f.ours + " AS INTEGER)", "CAST(" + f.lite + " AS INTEGER)"};
      }
    }
  }

  Expr FloatValue(const Scope& scope, int depth) {
    switch (Pick(5)) {
      case 0: {
        const Expr a = Value(Kind::kInteger, scope, depth - 1);
        const Expr b = Value(Kind::kInteger, scope, depth - 1);
        return {"(" + a.ours + " / " + b.ours + ")", dialect::Divide(a.lite, b.lite)};
      }
      case 1: {
        const Expr a = Value(Kind::kFloat, scope, depth - 1);
        const Expr b = Value(Kind::kFloat, scope, depth - 1);
        const char* op = Chance(50) ? " + " : " - ";
        return {"(" + a.ours + op + b.ours + ")", "(" + a.lite + op + b.lite + ")"};
      }
      case 2: {
        const Expr a = Value(Kind::kFloat, scope, depth - 1);
        const Expr b = Value(Kind::kInteger, scope, depth - 1);
        return {"(" + a.ours + " * " + b.ours + ")", "(" + a.lite + " * " + b.lite + ")"};
      }
      case 3: {
        const Expr a = Value(Kind::kInteger, scope, depth - 1);
        return {"CAST(" + a.ours + " AS FLOAT)", "CAST(" + a.lite + " AS REAL)"};
      }
      default: {
        const Expr a = ColumnOf(scope, Kind::kFloat);
        const Expr b = Value(Kind::kFloat, scope, depth - 1);
        return {"(" + a.ours + " / " + b.ours + ")", dialect::Divide(a.lite, b.lite)};
      }
    }
  }

  Expr TextValue(const Scope& scope, int depth) {
    const Expr a = Value(Kind::kText, scope, depth - 1);
    switch (Pick(9)) {
      case 0:
        return {"UPPER(" + a.ours + ")", "UPPER(" + a.lite + ")"};
      case 1:
        return {"LOWER(" + a.ours + ")", "LOWER(" + a.lite + ")"};
      case 2: {
        const int from = 1 + Pick(3);
        const int count = Pick(4);
        return {"SUBSTRING(" + a.ours + " FROM " + std::to_string(from) + " FOR " +
                    std::to_string(count) + ")",
                dialect::EmptyIsNull("SUBSTR(" + a.lite + ", " + std::to_string(from) + ", " +
                                     std::to_string(count) + ")")};
      }
      case 3:
        return {"TRIM(BOTH ' ' FROM " + a.ours + ")",
                dialect::EmptyIsNull("TRIM(" + a.lite + ", ' ')")};
      case 4: {
        const Expr b = Value(Kind::kText, scope, depth - 1);
        return {"(" + a.ours + " || " + b.ours + ")", dialect::Concat(a.lite, b.lite)};
      }
      case 5: {
        const Expr n = Value(Kind::kInteger, scope, depth - 1);
        return {"CAST(" + n.ours + " AS VARCHAR(12))", "CAST(" + n.lite + " AS TEXT)"};
      }
      case 6:
        return Replace(a, scope);
      case 7:
        return Repeat(a, Same(std::to_string(Pick(4))));
      default:
        return {"UPPER(" + a.ours + ")", "UPPER(" + a.lite + ")"};
    }
  }

  // REPLACE with a replacement mostly longer than what it replaces, so that
  // the result outgrows its text. A NULL search or replacement is the empty
  // text.
  Expr Replace(const Expr& text, const Scope& scope) {
    static const char* const searches[] = {"a", "b", "ab", " ", "%"};
    static const char* const replacements[] = {"xyz", "bb", "", "A_c", "long one"};
    const std::string search = Quoted(OneOf(searches));
    Expr replacement = Same(Quoted(OneOf(replacements)));
    if (Chance(30)) replacement = ColumnOf(scope, Kind::kText);
    return {"REPLACE(" + search + " WITH " + replacement.ours + " IN " + text.ours + ")",
            dialect::EmptyIsNull("REPLACE(" + text.lite + ", " + search + ", COALESCE(" +
                                 replacement.lite + ", ''))")};
  }

  // REPEAT: the text `count` times; a NULL text or count repeats nothing.
  static Expr Repeat(const Expr& text, const Expr& count) {
    return {"REPEAT(" + text.ours + " FOR " + count.ours + ")",
            dialect::EmptyIsNull("REPLACE(HEX(ZEROBLOB(MAX(COALESCE(" + count.lite +
                                 ", 0), 0))), '00', COALESCE(" + text.lite + ", ''))")};
  }

  Expr DateValue(const Scope& scope, int depth) {
    const Expr d = ColumnOf(scope, Kind::kDate);
    const int days = Pick(70) - 35;
    (void)depth;
    return {"(" + d.ours + " + " + std::to_string(days) + ")",
            "date(" + d.lite + ", '" + (days >= 0 ? "+" : "") + std::to_string(days) + " days')"};
  }

  // --- conditions ---------------------------------------------------------

  Kind ComparedKind() {
    static const Kind kinds[] = {Kind::kInteger, Kind::kInteger, Kind::kFloat,
                                 Kind::kText,    Kind::kText,    Kind::kDate};
    return OneOf(kinds);
  }

  bool MixesTables(const Expr& e, const Scope& scope) const {
    int seen = 0;
    for (const std::string& table : scope.tables)
      if (e.ours.find(table + ".") != std::string::npos) ++seen;
    return seen > 1;
  }

  Expr Condition(const Scope& scope, int depth) {
    if (depth > 0 && Chance(30)) {
      const int form = Pick(3);
      if (form == 2) {
        const Expr inner = Condition(scope, depth - 1);
        if (scope.in_where && IsPending(Fault::kNotOverTwoTableComparison) &&
            MixesTables(inner, scope))
          return inner;
        return {"NOT (" + inner.ours + ")", "(NOT " + inner.lite + ")"};
      }
      const Expr a = Condition(scope, depth - 1);
      const Expr b = Condition(scope, depth - 1);
      const char* op = form == 0 ? " AND " : " OR ";
      return {"(" + a.ours + op + b.ours + ")", "(" + a.lite + op + b.lite + ")"};
    }
    return Predicate(scope, depth);
  }

  Expr Predicate(const Scope& scope, int depth) {
    const Kind kind = ComparedKind();
    const Expr x = Value(kind, scope, depth > 0 ? 1 : 0);
    switch (Pick(10)) {
      case 9:
        return Truth(scope, depth);
      case 0:
      case 1:
      case 2: {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        const std::string op = OneOf(ops);
        const Expr y = Chance(40) ? ColumnOf(scope, kind) : ValueOrNull(kind, scope, 0);
        return {"(" + x.ours + " " + op + " " + y.ours + ")",
                dialect::Compare(op, x.lite, y.lite, kind)};
      }
      case 3: {
        const int form = IsPending(Fault::kTextBetweenTextAndDate) ? Pick(2) : -1;
        Expr low = Literal(kind, form);
        Expr high = Literal(kind, form);
        const bool negated = Chance(25);
        const Expr between = {"(" + x.ours + " BETWEEN " + low.ours + " AND " + high.ours + ")",
                              dialect::Between(x.lite, low.lite, high.lite, kind)};
        if (!negated) return between;
        return {"(" + x.ours + " NOT BETWEEN " + low.ours + " AND " + high.ours + ")",
                "(NOT " + between.lite + ")"};
      }
      case 4: {
        const bool negated = Chance(30);
        std::vector<std::string> lite;
        std::string ours;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) {
          const Expr item = Chance(10) && NullAllowed(scope) ? Same("NULL") : Literal(kind);
          ours += (i > 0 ? ", " : "") + item.ours;
          lite.push_back(item.lite);
        }
        return {"(" + x.ours + (negated ? " NOT IN (" : " IN (") + ours + "))",
                dialect::InList(x.lite, lite, negated)};
      }
      case 5: {
        const Expr t = Value(Kind::kText, scope, depth > 0 ? 1 : 0);
        std::string pattern = OneOf(kPatterns);
        while (pattern == "%" && IsPending(Fault::kLikeAnyWithNull)) pattern = OneOf(kPatterns);
        const bool negated = Chance(30);
        const std::string escape = pattern.find('\\') != std::string::npos ? " ESCAPE '\\'" : "";
        return {"(" + t.ours + (negated ? " NOT LIKE " : " LIKE ") + Quoted(pattern) + escape + ")",
                dialect::Like(t.lite, Quoted(pattern), negated)};
      }
      case 6: {
        if (scope.in_case && IsPending(Fault::kNullTestInCaseOrIf)) return Predicate(scope, depth);
        const Expr column = ColumnOf(
            scope, OneOf({Kind::kInteger, Kind::kText, Kind::kDate, Kind::kFloat, Kind::kBoolean}));
        const bool negated = Chance(40);
        return {"(" + column.ours + (negated ? " IS NOT NULL)" : " IS NULL)"),
                "(" + column.lite + (negated ? " IS NOT NULL)" : " IS NULL)")};
      }
      case 7: {
        const Expr b = ColumnOf(scope, Kind::kBoolean);
        const Expr value = Literal(Kind::kBoolean);
        return {"(" + b.ours + " = " + value.ours + ")", dialect::Equal(b.lite, value.lite)};
      }
      default: {
        if (depth <= 0 || !CaseAllowed(scope)) return Predicate(scope, 0);
        const Expr c = CaseValue(Kind::kInteger, scope, 1);
        const Expr y = Literal(Kind::kInteger);
        return {"(" + x.ours + " = " + x.ours + " AND " + c.ours + " >= " + y.ours + ")",
                "(" + dialect::Equal(x.lite, x.lite) + " AND " +
                    dialect::Ordered(">=", c.lite, y.lite, Kind::kInteger) + ")"};
      }
    }
  }

  // An integer that a reading of its low 16 bits misjudges, or a small one.
  // Only a column or a literal stands as a condition of its own (an
  // arithmetic or a negated value is refused there), so none is negative.
  Expr WideInteger() {
    static const char* const values[] = {"65536", "131072", "65537", "4294967296", "0", "2"};
    return Same(OneOf(values));
  }

  // A value of another kind as a whole condition: a boolean column, an
  // integer (a column, an expression or a wide literal), a CASE or IF of
  // booleans, a literal. An integer holds when it is non-zero; NULL holds
  // for nothing, and a condition is two-valued, so SQLite reads each as
  // "non-zero and not NULL".
  Expr Truth(const Scope& scope, int depth) {
    const auto holds = [](const std::string& lite) { return "COALESCE((" + lite + ") <> 0, 0)"; };
    const auto boolean = [&]() { return Chance(50) ? Expr{"TRUE", "1"} : Expr{"FALSE", "0"}; };
    switch (Pick(7)) {
      case 0: {
        const Expr b = ColumnOf(scope, Kind::kBoolean);
        return {b.ours, holds(b.lite)};
      }
      case 1: {
        const Expr x = Chance(60) ? ColumnOf(scope, Kind::kInteger) : WideInteger();
        return {x.ours, holds(x.lite)};
      }
      case 2:
      case 3: {
        if (!CaseAllowed(scope)) return Predicate(scope, 0);
        Scope inner = scope;
        inner.in_case = true;
        // The CASE's own condition is at times an integer read whole.
        Expr c;
        if (Chance(40)) {
          const Expr x = Chance(50) ? ColumnOf(scope, Kind::kInteger) : WideInteger();
          c = {x.ours, holds(x.lite)};
        } else {
          c = Condition(inner, depth > 0 ? depth - 1 : 0);
        }
        const Expr yes = boolean();
        const Expr no = boolean();
        if (Chance(40)) {
          return {"IF(" + c.ours + ", " + yes.ours + ", " + no.ours + ")",
                  "(CASE WHEN " + c.lite + " THEN " + yes.lite + " ELSE " + no.lite + " END)"};
        }
        return {"CASE WHEN " + c.ours + " THEN " + yes.ours + " ELSE " + no.ours + " END",
                "(CASE WHEN " + c.lite + " THEN " + yes.lite + " ELSE " + no.lite + " END)"};
      }
      case 4: {
        const Expr b = boolean();
        return b;
      }
      case 5: {
        // An integer compared with a boolean: equal when both are zero or
        // both non-zero.
        const Expr x = Chance(50) ? ColumnOf(scope, Kind::kInteger) : WideInteger();
        const bool truth = Chance(50);
        const std::string lite_x = "(CASE WHEN " + x.lite + " IS NULL THEN NULL WHEN " + x.lite +
                                   " <> 0 THEN 1 ELSE 0 END)";
        return {"(" + x.ours + " = " + (truth ? "TRUE" : "FALSE") + ")",
                dialect::Equal(lite_x, truth ? "1" : "0")};
      }
      default: {
        // A boolean column compared with an integer of another table (or
        // of its own).
        const Expr b = ColumnOf(scope, Kind::kBoolean);
        const Expr x = ColumnOf(scope, Kind::kInteger);
        const std::string lite_x = "(CASE WHEN " + x.lite + " IS NULL THEN NULL WHEN " + x.lite +
                                   " <> 0 THEN 1 ELSE 0 END)";
        return {"(" + x.ours + " = " + b.ours + ")", dialect::Equal(lite_x, b.lite)};
      }
    }
  }

  Kind AnyKind(std::initializer_list<Kind> kinds) {
    return *(kinds.begin() + Pick(static_cast<int>(kinds.size())));
  }

  Expr Where(const Scope& scope, int depth) {
    Scope where = scope;
    where.in_where = true;
    // NULL as the whole condition holds for no row.
    if (Chance(2)) return {"NULL", "0"};
    return Condition(where, depth);
  }

  // --- statement families ------------------------------------------------

  struct SelectList {
    std::string ours;
    std::string lite;
    int count = 0;
  };

  // `keyed`: the items are compared as keys (DISTINCT, ORDER BY).
  SelectList Items(const Scope& scope, int count, int depth, bool floats = true,
                   bool keyed = false) {
    SelectList list;
    for (int i = 0; i < count; ++i) {
      static const Kind kinds[] = {Kind::kInteger, Kind::kFloat, Kind::kText, Kind::kDate,
                                   Kind::kBoolean};
      Kind kind = OneOf(kinds);
      while (kind == Kind::kFloat && !floats) kind = OneOf(kinds);
      Expr e = kind == Kind::kBoolean ? ColumnOf(scope, kind) : Value(kind, scope, depth);
      // A key text is a CHAR column or of varying length, so that its type,
      // and with it its trailing blanks, is plain.
      while (keyed && kind == Kind::kText && e.ours.find(".c") != std::string::npos &&
             e.ours.size() != 3)
        e = Value(kind, scope, depth);
      const std::string alias = " AS c" + std::to_string(i);
      list.ours += (i > 0 ? ", " : "") + e.ours + alias;
      const bool fixed = e.ours.size() == 3 && e.ours.substr(1) == ".c";  // a CHAR column
      list.lite += (i > 0 ? ", " : "") +
                   (keyed && kind == Kind::kText && !fixed ? dialect::KeyText(e.lite) : e.lite) +
                   alias;
    }
    list.count = count;
    return list;
  }

  Statement Select(const std::string& family, const Scope& scope, const SelectList& items,
                   const std::string& from_ours, const std::string& from_lite, bool with_where) {
    Statement s{family, "SELECT " + items.ours + " FROM " + from_ours,
                "SELECT " + items.lite + " FROM " + from_lite};
    if (with_where) {
      const Expr w = Where(scope, 2);
      s.ours += " WHERE " + w.ours;
      s.lite += " WHERE " + w.lite;
    }
    return s;
  }

  Statement Projection() {
    const Scope scope{{Table()}};
    SelectList items = Items(scope, 1 + Pick(4), 2);
    // A count read from each row: the text as long as it comes out.
    if (Chance(20)) {
      const std::string t = scope.tables[0];
      const Expr repeated = Repeat(
          Chance(50) ? Value(Kind::kText, scope, 1) : ColumnOf(scope, Kind::kText), Same(t + ".j"));
      items.ours += ", " + repeated.ours + " AS r";
      items.lite += ", " + repeated.lite + " AS r";
    }
    return Select("projection", scope, items, scope.tables[0], scope.tables[0], Chance(40));
  }

  Statement Filter() {
    const Scope scope{{Table()}};
    const std::string t = scope.tables[0];
    const Expr w = Where(scope, 3);
    return {"filter",
            "SELECT " + t + ".id, " + t + ".v, " + t + ".d FROM " + t + " WHERE " + w.ours,
            "SELECT " + t + ".id, " + t + ".v, " + t + ".d FROM " + t + " WHERE " + w.lite};
  }

  // X RIGHT OUTER JOIN Y is Y LEFT OUTER JOIN X.
  Statement RightJoin() {
    std::vector<std::string> tables = {"A", "B", "C"};
    std::shuffle(tables.begin(), tables.end(), random_);
    const std::string& x = tables[0];
    const std::string& y = tables[1];
    static const char* const keys[] = {"id", "i", "j", "v", "d", "c"};
    const std::string key = OneOf(keys);
    const std::string part = " AND " + x + ".id <= 120";
    const Scope scope{{x, y}};
    Statement s = Select(
        "join", scope, Items(scope, 2 + Pick(3), 1),
        x + " RIGHT OUTER JOIN " + y + " ON " + x + "." + key + " = " + y + "." + key + part,
        y + " LEFT OUTER JOIN " + x + " ON " + dialect::Equal(x + "." + key, y + "." + key) + part,
        false);
    s.ours += " WHERE " + y + ".id <= 120";
    s.lite += " WHERE " + y + ".id <= 120";
    return s;
  }

  Statement Join() {
    if (Chance(15)) return RightJoin();
    std::vector<std::string> tables = {"A", "B", "C"};
    std::shuffle(tables.begin(), tables.end(), random_);
    tables.resize(Chance(50) ? 2 : 3);
    const std::string limit = tables.size() == 2 ? "120" : "60";
    Scope scope{{tables[0]}};
    std::string ours = tables[0];
    std::string lite = tables[0];
    bool after_left = false;
    for (size_t t = 1; t < tables.size(); ++t) {
      bool left = Chance(50);
      if (!left && after_left && IsPending(Fault::kInnerAfterLeftJoin)) left = true;
      after_left = after_left || left;
      const std::string& partner =
          scope.tables[static_cast<size_t>(Pick(static_cast<int>(scope.tables.size())))];
      static const char* const keys[] = {"id", "i", "j", "v", "d", "c"};
      const std::string key = OneOf(keys);
      const std::string on_ours = partner + "." + key + " = " + tables[t] + "." + key;
      const std::string on_lite = dialect::Equal(partner + "." + key, tables[t] + "." + key);
      // Each table joins with its first rows only, so that results stay
      // within some thousands of rows.
      std::string part = " AND " + tables[t] + ".id <= " + limit;
      std::string part_lite = part;
      // At times a condition of the joined table alone joins the ON.
      if (Chance(25)) {
        Scope alone{{tables[t]}};
        alone.in_where = true;
        const Expr more = Condition(alone, 1);
        part += " AND " + more.ours;
        part_lite += " AND " + more.lite;
      }
      ours += (left ? " LEFT OUTER JOIN " : " INNER JOIN ") + tables[t] + " ON " + on_ours + part;
      lite +=
          (left ? " LEFT OUTER JOIN " : " INNER JOIN ") + tables[t] + " ON " + on_lite + part_lite;
      scope.tables.push_back(tables[t]);
    }
    // Two tables may also be paired in FROM and joined by WHERE.
    Expr paired;
    if (tables.size() == 2 && Chance(25)) {
      static const char* const keys[] = {"id", "i", "j", "v", "d"};
      const std::string a = tables[0] + "." + OneOf(keys);
      const std::string b = tables[1] + a.substr(1);
      const std::string part = " AND " + tables[1] + ".id <= " + limit;
      ours = lite = tables[0] + ", " + tables[1];
      paired = {a + " = " + b + part, dialect::Equal(a, b) + part};
    }
    Statement s = Select("join", scope, Items(scope, 2 + Pick(3), 1), ours, lite,
                         paired.ours.empty() && Chance(50));
    if (!paired.ours.empty()) {
      s.ours += " WHERE " + paired.ours;
      s.lite += " WHERE " + paired.lite;
    }
    {
      const std::string part = tables[0] + ".id <= " + limit;
      const size_t where = s.ours.find(" WHERE ");
      if (where == std::string::npos) {
        s.ours += " WHERE " + part;
        s.lite += " WHERE " + part;
      } else {
        s.ours.insert(where + 7, part + " AND ");
        s.lite.insert(s.lite.find(" WHERE ") + 7, part + " AND ");
      }
    }
    return s;
  }

  // A left outer join from an unfiltered table to one whose NULL row fails
  // the WHERE conditions on it: only the driving rows whose partner passes
  // can give result rows, and only those may be read. A NULL key, a third
  // table and other conditions mixed in keep the shortcut honest.
  Statement PartnerJoin() {
    // Mostly from the large table A, whose size the seed sets.
    std::vector<std::string> tables = {"A", "B", "C"};
    if (Chance(25)) {
      std::shuffle(tables.begin(), tables.end(), random_);
    } else if (Chance(50)) {
      std::swap(tables[1], tables[2]);
    }
    const std::string& x = tables[0];
    const std::string& y = tables[1];
    static const char* const keys[] = {"id", "id", "i", "j", "d"};
    const std::string key = OneOf(keys);
    Scope scope{{x, y}};
    std::string ours = x + " LEFT OUTER JOIN " + y + " ON " + x + "." + key + " = " + y + "." + key;
    std::string lite =
        x + " LEFT OUTER JOIN " + y + " ON " + dialect::Equal(x + "." + key, y + "." + key);
    if (Chance(35)) {
      const std::string& z = tables[2];
      const std::string& partner = Chance(50) ? x : y;
      static const char* const others[] = {"id", "i", "j", "v", "d"};
      const std::string other = OneOf(others);
      ours += " LEFT OUTER JOIN " + z + " ON " + partner + "." + other + " = " + z + "." + other +
              " AND " + z + ".id <= 60";
      lite += " LEFT OUTER JOIN " + z + " ON " +
              dialect::Equal(partner + "." + other, z + "." + other) + " AND " + z + ".id <= 60";
      scope.tables.push_back(z);
    }
    // The partner's first rows only, so that results stay small.
    Expr where{y + ".id <= 40", dialect::Ordered("<=", y + ".id", "40", Kind::kInteger)};
    static const char* const columns[] = {"i", "j", "d", "f", "m", "b", "id"};
    static const char* const ops[] = {"=", "<", ">", "<=", ">="};
    for (int k = Pick(3); k > 0; --k) {
      const std::string column = OneOf(columns);
      const Kind kind = column == "d"                    ? Kind::kDate
                        : column == "f" || column == "m" ? Kind::kFloat
                        : column == "b"                  ? Kind::kBoolean
                                                         : Kind::kInteger;
      const std::string op = kind == Kind::kBoolean ? "=" : OneOf(ops);
      const Expr value = Literal(kind);
      const Expr condition{y + "." + column + " " + op + " " + value.ours,
                           dialect::Compare(op, y + "." + column, value.lite, kind)};
      where =
          Chance(50)
              ? Expr{condition.ours + " AND " + where.ours, condition.lite + " AND " + where.lite}
              : Expr{where.ours + " AND " + condition.ours, where.lite + " AND " + condition.lite};
    }
    if (Chance(30)) {
      Scope in_where = scope;
      in_where.in_where = true;
      const Expr more = Condition(in_where, 1);
      where = {where.ours + " AND " + more.ours, where.lite + " AND " + more.lite};
    }
    Statement s = Select("join partner", scope, Items(scope, 2 + Pick(3), 1), ours, lite, false);
    s.ours += " WHERE " + where.ours;
    s.lite += " WHERE " + where.lite;
    return s;
  }

  Statement Grouping() {
    const Scope scope{{Table()}};
    const std::string t = scope.tables[0];
    static const char* const keys[] = {"i", "j", "v", "d", "b", "c"};
    const std::string key_name = OneOf(keys);
    const std::string key = t + "." + key_name;
    const bool text_key = key_name == "v";
    const std::string lite_key = text_key ? dialect::KeyText(key) : key;
    struct Aggregate {
      std::string ours;
      std::string lite;
      Kind kind;  // of its value
    };
    auto kind_of = [](const std::string& column) {
      if (column == "v" || column == "c") return Kind::kText;
      if (column == "d") return Kind::kDate;
      return column == "f" || column == "m" ? Kind::kFloat : Kind::kInteger;
    };
    std::vector<Aggregate> aggregates;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) {
      static const char* const numbers[] = {"i", "j", "f", "m"};
      static const char* const any[] = {"i", "v", "d", "f", "c", "m"};
      switch (Pick(10)) {
        case 7: {
          // Of an expression.
          const std::string x = t + "." + (Chance(50) ? "i" : "j");
          const std::string e = Chance(50) ? x + " * 2" : t + ".i + " + t + ".j";
          const std::string f = Chance(70) ? "SUM" : "MAX";
          aggregates.push_back({f + "(" + e + ")", f + "(" + e + ")", Kind::kInteger});
          break;
        }
        case 8: {
          // Of a CASE of numbers.
          Scope inner = scope;
          inner.in_case = true;
          const Expr c = Condition(inner, 0);
          const std::string x = t + "." + (Chance(50) ? "i" : "j");
          const bool otherwise = Chance(50);
          aggregates.push_back(
              {"SUM(CASE WHEN " + c.ours + " THEN " + x + (otherwise ? " ELSE 0" : "") + " END)",
               "SUM(CASE WHEN " + c.lite + " THEN " + x + (otherwise ? " ELSE 0" : "") + " END)",
               Kind::kInteger});
          break;
        }
        case 9: {
          // Of a CASE of texts.
          Scope inner = scope;
          inner.in_case = true;
          const Expr c = Condition(inner, 0);
          const std::string f = Chance(50) ? "MIN" : "MAX";
          aggregates.push_back({f + "(CASE WHEN " + c.ours + " THEN " + t + ".v END)",
                                f + "(CASE WHEN " + c.lite + " THEN " + t + ".v END)",
                                Kind::kText});
          break;
        }
        case 0:
          aggregates.push_back({"COUNT(*)", "COUNT(*)", Kind::kInteger});
          break;
        case 1: {
          const std::string c = t + "." + OneOf(any);
          aggregates.push_back({"COUNT(" + c + ")", "COUNT(" + c + ")", Kind::kInteger});
          break;
        }
        case 2: {
          const std::string name = OneOf(numbers);
          const std::string c = t + "." + name;
          aggregates.push_back({"SUM(" + c + ")", "SUM(" + c + ")", kind_of(name)});
          break;
        }
        case 3: {
          const std::string name = OneOf(numbers);
          const std::string c = t + "." + name;
          aggregates.push_back(
              {"AVG(" + c + ")", dialect::Average(c, kind_of(name)), kind_of(name)});
          break;
        }
        case 4: {
          const std::string c = t + "." + OneOf(numbers);
          aggregates.push_back({"STDDEV(" + c + ")", dialect::StandardDeviation(c), Kind::kFloat});
          break;
        }
        default: {
          const std::string name = OneOf(any);
          const std::string c = t + "." + name;
          const std::string f = Chance(50) ? "MIN" : "MAX";
          aggregates.push_back({f + "(" + c + ")", f + "(" + c + ")", kind_of(name)});
          break;
        }
      }
    }
    const bool grouped = Chance(80);
    bool ordered = false;
    Statement s{"grouping", "SELECT ", "SELECT "};
    if (grouped) {
      s.ours += key + " AS k";
      s.lite += lite_key + " AS k";
    }
    for (size_t i = 0; i < aggregates.size(); ++i) {
      const std::string sep = (grouped || i > 0) ? ", " : "";
      s.ours += sep + aggregates[i].ours + " AS a" + std::to_string(i);
      s.lite += sep + aggregates[i].lite + " AS a" + std::to_string(i);
    }
    s.ours += " FROM " + t;
    s.lite += " FROM " + t;
    if (Chance(40)) {
      const Expr w = Where(scope, 1);
      s.ours += " WHERE " + w.ours;
      s.lite += " WHERE " + w.lite;
    }
    if (grouped) {
      s.ours += " GROUP BY " + key;
      s.lite += " GROUP BY " + lite_key;
      ordered = Chance(40);
      // HAVING names only aggregates that are select items.
      if (Chance(50)) {
        auto condition = [&]() {
          const Aggregate& a =
              aggregates[static_cast<size_t>(Pick(static_cast<int>(aggregates.size())))];
          static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
          const std::string op = OneOf(ops);
          const Expr value = Literal(a.kind);
          return Expr{a.ours + " " + op + " " + value.ours,
                      dialect::Compare(op, a.lite, value.lite, a.kind)};
        };
        Expr having = condition();
        if (Chance(30)) {
          const Expr more = condition();
          const char* op = Chance(50) ? " AND " : " OR ";
          having = {"(" + having.ours + ")" + op + "(" + more.ours + ")",
                    "(" + having.lite + op + more.lite + ")"};
        }
        // A CASE or an IF over the aggregates.
        if (Chance(25)) {
          const bool yes = Chance(80);
          const std::string then = yes ? "TRUE" : "FALSE";
          const std::string otherwise = yes ? "FALSE" : "TRUE";
          const std::string lite = "(CASE WHEN " + having.lite + " THEN " + (yes ? "1" : "0") +
                                   " ELSE " + (yes ? "0" : "1") + " END)";
          having = {Chance(50) ? "CASE WHEN " + having.ours + " THEN " + then + " ELSE " +
                                     otherwise + " END"
                               : "IF(" + having.ours + ", " + then + ", " + otherwise + ")",
                    lite};
        }
        s.ours += " HAVING " + having.ours;
        s.lite += " HAVING " + having.lite;
      }
      // One row per group, so the order of the keys fixes the sequence.
      if (ordered) {
        const std::string direction = Chance(50) ? " DESC" : "";
        s.ours += " ORDER BY k" + direction;
        s.lite += " ORDER BY k" + direction;
        s.ordered = true;
      }
    }
    return s;
  }

  Statement Distinct() {
    const Scope scope{{Table()}};
    const bool floats = !IsPending(Fault::kNegativeZeroDistinct);
    Statement s = Select("distinct", scope, Items(scope, 1 + Pick(2), 1, floats, true),
                         scope.tables[0], scope.tables[0], Chance(40));
    s.ours.insert(6, " DISTINCT");
    s.lite.insert(6, " DISTINCT");
    return s;
  }

  // Every select item is a sort key, so the sequence is fixed up to equal rows.
  Statement TopOrdered() {
    const Scope scope{{Table()}};
    // Sorted as the result holds them, so as keys.
    const SelectList items = Items(scope, 1 + Pick(3), 1, true, true);
    Statement s = Select("top", scope, items, scope.tables[0], scope.tables[0], Chance(40));
    std::string order;
    for (int i = 0; i < items.count; ++i)
      order +=
          (i > 0 ? ", " : "") + std::string("c") + std::to_string(i) + (Chance(30) ? " DESC" : "");
    const bool top = Chance(70);
    const int n = 1 + Pick(30);
    s.ours += " ORDER BY " + order + (top ? " TOP " + std::to_string(n) : "");
    s.lite += " ORDER BY " + order + (top ? dialect::Top(n) : "");
    s.ordered = true;
    return s;
  }

  // DISTINCT with TOP over a column that an index (the primary one, an
  // ascending or a descending one) may deliver in order, or that none does:
  // the first n distinct values whatever path gives them, in a SELECT (of
  // one table, with a WHERE, or over a join), as an IN sub-query, as the
  // rows an INSERT copies and as the rows an UPDATE or DELETE changes.
  // One column is selected (or id with another), so ties cannot part the
  // two results.
  Statement DistinctTop(int form) {
    static const char* const keys[] = {"id", "i", "j", "v", "d", "m", "c"};
    const std::string t = Table();
    std::string key = OneOf(keys);
    const bool descending = Chance(35);
    const int n = 1 + Pick(form >= 10 ? 2 : 8);
    const std::string order = std::string(descending ? " DESC" : "");
    if (form < 5) {
      Scope scope{{t}};
      std::string from_ours = t;
      std::string from_lite = t;
      std::string where_ours;
      std::string where_lite;
      if (form == 4) {
        // Over a join: t's first rows with their partners in another table.
        std::string u = Table();
        while (u == t) u = Table();
        static const char* const joins[] = {"id", "i", "j", "d"};
        const std::string on = OneOf(joins);
        const std::string part = " AND " + u + ".id <= 120";
        from_ours = t + " INNER JOIN " + u + " ON " + t + "." + on + " = " + u + "." + on + part;
        from_lite =
            t + " INNER JOIN " + u + " ON " + dialect::Equal(t + "." + on, u + "." + on) + part;
        where_ours = where_lite = t + ".id <= 120";
        scope.tables.push_back(u);
      } else if (Chance(50)) {
        const Expr w = Where(Scope{{t}}, 1);
        where_ours = w.ours;
        where_lite = w.lite;
      }
      std::string items_ours = t + "." + key + " AS c0";
      std::string items_lite = KeyColumn(t, key) + " AS c0";
      if (key == "id" && Chance(50)) {
        static const char* const others[] = {"i", "v", "d", "b"};
        const std::string other = OneOf(others);
        items_ours += ", " + t + "." + other + " AS c1";
        items_lite += ", " + KeyColumn(t, other) + " AS c1";
      }
      const std::string by = Chance(50) ? "c0" : t + "." + key;
      Statement s{"distinct top", "SELECT DISTINCT " + items_ours + " FROM " + from_ours,
                  "SELECT DISTINCT " + items_lite + " FROM " + from_lite};
      if (!where_ours.empty()) {
        s.ours += " WHERE " + where_ours;
        s.lite += " WHERE " + where_lite;
      }
      s.ours += " ORDER BY " + by + order + " TOP " + std::to_string(n);
      s.lite += " ORDER BY c0" + order + dialect::Top(n);
      s.ordered = true;
      return s;
    }
    // The forms with a sub-query compare keys of one kind by =.
    static const char* const compared[] = {"id", "i", "j", "v", "d"};
    key = OneOf(compared);
    const std::string inner_ours = "(SELECT DISTINCT q." + key + " FROM " + t + " q ORDER BY q." +
                                   key + order + " TOP " + std::to_string(n) + ")";
    // SQLite reads the kept keys once (as a list, not row by row), with
    // = two-valued: a NULL matches a NULL among them.
    const std::string kept = "(SELECT DISTINCT " + KeyColumn("q", key) + " AS k FROM " +
                             (form >= 10 ? "before_change" : t) + " q ORDER BY k" + order +
                             dialect::Top(n) + ")";
    const auto in_kept = [&](const std::string& x) {
      return "(COALESCE(" + x + " IN (SELECT k FROM " + kept + " WHERE k IS NOT NULL), 0) OR (" +
             x + " IS NULL AND EXISTS (SELECT 1 FROM " + kept + " WHERE k IS NULL)))";
    };
    if (form < 8) {
      std::string outer = Table();
      const bool negated = Chance(30);
      return {"distinct top",
              "SELECT " + outer + ".id, " + outer + "." + key + " FROM " + outer + " WHERE " +
                  outer + "." + key + (negated ? " NOT IN " : " IN ") + inner_ours,
              "SELECT " + outer + ".id, " + outer + "." + key + " FROM " + outer + " WHERE " +
                  (negated ? "NOT " : "") + in_kept(outer + "." + key)};
    }
    if (form < 10) {
      // The copies take new ids: each distinct i once, past the ones there.
      const std::string target = Chance(50) ? "B" : "C";
      const long long offset = 10000LL * ++inserts_;
      const std::string copy = " (id, i, j) SELECT DISTINCT " + t + ".i + " +
                               std::to_string(offset) + " AS c0, " + t + ".i AS c1, " + t +
                               ".i AS c2 FROM " + t + " WHERE " + t + ".i IS NOT NULL";
      Statement st{
          "distinct top insert",
          "INSERT INTO " + target + copy + " ORDER BY c1" + order + " TOP " + std::to_string(n),
          "INSERT INTO " + target + copy + " ORDER BY c1" + order + dialect::Top(n)};
      st.changed_table = target;
      return st;
    }
    // Changes of the table the sub-query reads, judged on the table as it
    // was. Deletes take keys of many values only, so that the tables keep
    // rows for the statements after them.
    const bool remove = key != "j" && key != "v" && Chance(40);
    const std::string head =
        remove ? "DELETE FROM " + t : "UPDATE " + t + " SET j = " + t + ".j + 1";
    Statement st{"distinct top change", head + " WHERE " + t + "." + key + " IN " + inner_ours,
                 "CREATE TEMP TABLE before_change AS SELECT * FROM " + t + "; " + head + " WHERE " +
                     in_kept(t + "." + key) + "; DROP TABLE before_change"};
    st.changed_table = t;
    return st;
  }

  static std::string KeyColumn(const std::string& table, const std::string& column) {
    const std::string name = table + "." + column;
    return column == "v" ? dialect::KeyText(name) : name;
  }

  Statement SetOperation() {
    static const char* const ops[] = {"UNION",         "UNION ALL", "INTERSECT",
                                      "INTERSECT ALL", "EXCEPT",    "EXCEPT ALL"};
    static const char* const shapes[][2] = {
        {"i", "v"}, {"j", "d"}, {"v", "b"}, {"i", "j"}, {"c", "m"}};
    const auto& shape = shapes[Pick(5)];
    const int columns = Chance(50) ? 1 : 2;
    auto member = [&](const std::string& t, Expr& out) {
      std::string ours = t + "." + shape[0] + " AS c0";
      std::string lite = KeyColumn(t, shape[0]) + " AS c0";
      if (columns == 2) {
        ours += ", " + t + "." + shape[1] + " AS c1";
        lite += ", " + KeyColumn(t, shape[1]) + " AS c1";
      }
      out = {"SELECT " + ours + " FROM " + t, "SELECT " + lite + " FROM " + t};
      if (IsPending(Fault::kLargeSetMember)) {
        out.ours += " WHERE " + t + ".id <= 150";
        out.lite += " WHERE " + t + ".id <= 150";
      } else if (Chance(40)) {
        const Expr w = Where(Scope{{t}}, 1);
        out.ours += " WHERE " + w.ours;
        out.lite += " WHERE " + w.lite;
      }
    };
    Expr left;
    Expr right;
    member(Chance(60) ? "A" : Table(), left);
    member(Chance(50) ? "A" : Table(), right);
    const std::string op = OneOf(ops);
    return {"set", left.ours + " " + op + " " + right.ours,
            dialect::SetOperation(op, left.lite, right.lite, columns)};
  }

  Statement SubQuery() {
    const std::string outer = Table();
    std::string inner = Table();
    while (inner == outer) inner = Table();
    static const char* const pairs[][2] = {{"i", "j"}, {"i", "i"}, {"j", "i"},
                                           {"v", "v"}, {"d", "d"}, {"id", "i"}};
    const auto& pair = pairs[Pick(6)];
    const bool negated = Chance(45);
    std::string where_ours;
    std::string where_lite;
    if (Chance(60)) {
      const Expr w = Where(Scope{{inner}}, 1);
      where_ours = w.ours;
      where_lite = w.lite;
    }
    const std::string x = outer + "." + pair[0];
    const std::string y = inner + "." + pair[1];
    return {"subquery",
            "SELECT " + outer + ".id, " + x + " FROM " + outer + " WHERE " + x +
                (negated ? " NOT IN " : " IN ") + "(SELECT " + y + " FROM " + inner +
                (where_ours.empty() ? "" : " WHERE " + where_ours) + ")",
            "SELECT " + outer + ".id, " + x + " FROM " + outer + " WHERE " +
                dialect::InSubQuery(x, y, inner, where_lite, negated)};
  }

  Statement InsertSelect() {
    const std::string target = Chance(50) ? "B" : "C";
    std::string source = Table();
    // Only rows first generated are copied, so each copy's keys are new.
    const long long offset = 10000LL * ++inserts_;
    std::string ours = "INSERT INTO " + target + " (id, i, j, v, c, d, f, m, b) SELECT ";
    std::string lite = ours;
    const std::string s = source + ".";
    const Expr i = Value(Kind::kInteger, Scope{{source}}, 1);
    ours += s + "id + " + std::to_string(offset) + ", " + i.ours + ", " + s + "j, " + s + "v, " +
            s + "c, " + s + "d, " + s + "f, " + s + "m, " + s + "b FROM " + source;
    lite += s + "id + " + std::to_string(offset) + ", " + i.lite + ", " + s + "j, " + s + "v, " +
            s + "c, " + s + "d, " + s + "f, " + s + "m, " + s + "b FROM " + source;
    ours += " WHERE " + s + "id < 10000";
    lite += " WHERE " + s + "id < 10000";
    if (Chance(70)) {
      const Expr w = Where(Scope{{source}}, 2);
      ours += " AND " + w.ours;
      lite += " AND " + w.lite;
    }
    Statement st{"insert", ours, lite};
    st.changed_table = target;
    return st;
  }

  Statement Update() {
    const std::string t = Table();
    const Scope scope{{t}};
    std::string ours = "UPDATE " + t + " SET ";
    std::string lite = ours;
    const Expr i = Value(Kind::kInteger, scope, 2);
    ours += "i = " + i.ours;
    lite += "i = " + i.lite;
    if (Chance(50) && !IsPending(Fault::kNegativeZeroDistinct)) {
      const Expr f = Value(Kind::kFloat, scope, 1);
      ours += ", f = " + f.ours;
      lite += ", f = " + f.lite;
    }
    if (Chance(40)) {
      const Expr d = Chance(50) || IsPending(Fault::kDateTextAssigned)
                         ? DateValue(scope, 1)
                         : Same(Quoted(OneOf(kDates)));
      ours += ", d = " + d.ours;
      lite += ", d = " + d.lite;
    }
    if (Chance(40)) {
      static const char* const words[] = {"'ab'", "'Zz'", "'b '", "'x%'"};
      const Expr v =
          Chance(50) ? Same(OneOf(words)) : Expr{"UPPER(" + t + ".v)", "UPPER(" + t + ".v)"};
      ours += ", v = " + v.ours;
      lite += ", v = " + dialect::AssignedText(v.lite);
    }
    if (Chance(80)) {
      const Expr w = Where(scope, 2);
      ours += " WHERE " + w.ours;
      lite += " WHERE " + w.lite;
    }
    Statement st{"update", ours, lite};
    st.changed_table = t;
    return st;
  }

  Statement Delete() {
    const std::string t = Table();
    const Expr w = Where(Scope{{t}}, 2);
    Statement st{"delete", "DELETE FROM " + t + " WHERE " + w.ours,
                 "DELETE FROM " + t + " WHERE " + w.lite};
    st.changed_table = t;
    return st;
  }

  // A condition of stored number and date columns and constants alone, the
  // kind a table scan tests on the record bytes: comparisons either way
  // round, whole numbers against fractions, NULL constants, BETWEEN and IN,
  // under AND, OR and NOT.
  Expr RecordCondition(const Scope& scope, int depth) {
    if (depth > 0 && Chance(45)) {
      const int form = Pick(3);
      if (form == 2) {
        const Expr inner = RecordCondition(scope, depth - 1);
        return {"NOT (" + inner.ours + ")", "(NOT " + inner.lite + ")"};
      }
      const Expr a = RecordCondition(scope, depth - 1);
      const Expr b = RecordCondition(scope, depth - 1);
      const char* op = form == 0 ? " AND " : " OR ";
      return {"(" + a.ours + op + b.ours + ")", "(" + a.lite + op + b.lite + ")"};
    }
    static const Kind kinds[] = {Kind::kInteger, Kind::kInteger, Kind::kFloat, Kind::kDate};
    const Kind kind = OneOf(kinds);
    const Expr x = ColumnOf(scope, kind);
    auto constant = [&]() -> Expr {
      if (kind != Kind::kDate && Chance(25))
        return Literal(kind == Kind::kInteger ? Kind::kFloat : Kind::kInteger);
      return Literal(kind, 1);
    };
    switch (Pick(4)) {
      case 0:
      case 1: {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        const std::string op = OneOf(ops);
        const Expr y = Chance(8) ? Same("NULL") : constant();
        if (Chance(30))
          return {"(" + y.ours + " " + op + " " + x.ours + ")",
                  dialect::Compare(op, y.lite, x.lite, kind)};
        return {"(" + x.ours + " " + op + " " + y.ours + ")",
                dialect::Compare(op, x.lite, y.lite, kind)};
      }
      case 2: {
        const Expr low = constant();
        const Expr high = constant();
        const Expr between = {"(" + x.ours + " BETWEEN " + low.ours + " AND " + high.ours + ")",
                              dialect::Between(x.lite, low.lite, high.lite, kind)};
        if (Chance(70)) return between;
        return {"(" + x.ours + " NOT BETWEEN " + low.ours + " AND " + high.ours + ")",
                "(NOT " + between.lite + ")"};
      }
      default: {
        const bool negated = Chance(30);
        std::vector<std::string> lite;
        std::string ours;
        const int n = 1 + Pick(4);
        for (int i = 0; i < n; ++i) {
          const Expr item = Chance(10) ? Same("NULL") : constant();
          ours += (i > 0 ? ", " : "") + item.ours;
          lite.push_back(item.lite);
        }
        return {"(" + x.ours + (negated ? " NOT IN (" : " IN (") + ours + "))",
                dialect::InList(x.lite, lite, negated)};
      }
    }
  }

  // A SELECT, UPDATE or DELETE over one table whose condition is a
  // RecordCondition. An UPDATE may change the columns its condition reads; a
  // DELETE takes only rows of one j (0-5) or of a sixth of f's span, so that
  // the tables keep rows for the statements after it.
  Statement RecordScan() {
    const std::string t = Table();
    Scope scope{{t}};
    scope.in_where = true;
    const Expr w = RecordCondition(scope, 3);
    const int kind = Pick(20);
    if (kind < 8) {
      return {"record-scan",
              "SELECT " + t + ".id, " + t + ".i, " + t + ".f FROM " + t + " WHERE " + w.ours,
              "SELECT " + t + ".id, " + t + ".i, " + t + ".f FROM " + t + " WHERE " + w.lite};
    }
    if (kind < 17) {
      const std::string column = Chance(50) ? "i" : "j";
      const std::string value = std::to_string(Pick(24) - 4);
      const std::string set = column + " = " + (Chance(50) ? value : t + "." + column + " + 1");
      Statement st{"record-scan", "UPDATE " + t + " SET " + set + " WHERE " + w.ours,
                   "UPDATE " + t + " SET " + set + " WHERE " + w.lite};
      st.changed_table = t;
      return st;
    }
    // j may be indexed; f never is, so a band of f makes the whole
    // condition one the record bytes answer.
    Expr part;
    if (Chance(50)) {
      const std::string k = std::to_string(Pick(6));
      part = {t + ".j = " + k, dialect::Equal(t + ".j", k)};
    } else {
      const std::string low = std::to_string(Pick(210) - 125);
      const std::string high = std::to_string(std::stoi(low) + 40);
      part = {"(" + t + ".f >= " + low + " AND " + t + ".f < " + high + ")",
              "(" + dialect::Ordered(">=", t + ".f", low, Kind::kFloat) + " AND " +
                  dialect::Ordered("<", t + ".f", high, Kind::kFloat) + ")"};
    }
    Statement st{"record-scan", "DELETE FROM " + t + " WHERE " + part.ours + " AND " + w.ours,
                 "DELETE FROM " + t + " WHERE " + part.lite + " AND " + w.lite};
    st.changed_table = t;
    return st;
  }

  // UPDATE or DELETE whose condition is an IN sub-query over the very table
  // it changes: the sub-query must see the table as it was before.
  Statement ChangeWithSubQuery() {
    const std::string t = Table();
    static const char* const pairs[][2] = {{"i", "j"}, {"i", "i"},  {"j", "i"},
                                           {"v", "v"}, {"id", "i"}, {"i", "id"}};
    const auto& pair = pairs[Pick(6)];
    const bool negated = Chance(35);
    std::string inner_ours;
    std::string inner_lite;
    if (Chance(60)) {
      const Expr w = Where(Scope{{"q"}}, 1);
      inner_ours = w.ours;
      inner_lite = w.lite;
    }
    const std::string x = t + "." + pair[0];
    const std::string y = std::string("q.") + pair[1];
    const std::string ours = x + (negated ? " NOT IN " : " IN ") + "(SELECT " + y + " FROM " + t +
                             " q" + (inner_ours.empty() ? "" : " WHERE " + inner_ours) + ")";
    // SQLite may read its own changes in such a sub-query: it reads a copy
    // made before the statement.
    const std::string lite = dialect::InSubQuery(x, y, "before_change q", inner_lite, negated);
    std::string head_ours = "DELETE FROM " + t;
    std::string head_lite = head_ours;
    if (Chance(50)) {
      // The assigned column is often the one the condition compares.
      const Expr i = Value(Kind::kInteger, Scope{{t}}, 1);
      head_ours = "UPDATE " + t + " SET i = " + i.ours;
      head_lite = "UPDATE " + t + " SET i = " + i.lite;
    }
    Statement st{"change-subquery", head_ours + " WHERE " + ours,
                 "CREATE TEMP TABLE before_change AS SELECT * FROM " + t + "; " + head_lite +
                     " WHERE " + lite + "; DROP TABLE before_change"};
    st.changed_table = t;
    return st;
  }

  std::mt19937 random_;
  int inserts_ = 0;
};

// ---------------------------------------------------------------------------
// The run.

class SqlDifferentialTest : public test::SqlRunTest {
 protected:
  void SetUp() override { OpenLite(); }

  // An in-memory SQLite database with the square root the rules need.
  void OpenLite() {
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
    auto root = [](sqlite3_context* context, int, sqlite3_value** values) {
      if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
      } else {
        sqlite3_result_double(context, std::sqrt(std::max(0.0, sqlite3_value_double(values[0]))));
      }
    };
    ASSERT_EQ(sqlite3_create_function(lite_, "kt_sqrt", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, root, nullptr, nullptr),
              SQLITE_OK);
  }

  void TearDown() override {
    sqlite3_close(lite_);
    SqlRunTest::TearDown();
  }

  void Lite(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << "\n"
        << sql;
  }

  // Rows of our engine's result, or the error as the one text cell.
  std::vector<Row> Ours(const std::string& sql, bool& failed) {
    std::vector<Row> rows;
    failed = false;
    varying_.clear();
    const auto error = test::CatchEngineError([&] {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st.Execute({}, result, plan);
      if (result != nullptr) rows = test::CursorRows(*result, varying_);
    });
    if (error) {
      failed = true;
      Cell cell;
      cell.kind = Cell::kText;
      cell.text = "error: " + error->what;
      return {{cell}};
    }
    return rows;
  }

  Datum MakeValue(const Column& column, std::mt19937& random, int id) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Datum value;
    if (column.name == std::string("id")) {
      value.null = false;
      value.integer = id;
      return value;
    }
    if (pick(100) < 15) return value;
    value.null = false;
    switch (column.kind) {
      case Kind::kInteger:
        value.integer = column.name == std::string("j") ? pick(6) : pick(24) - 4;
        break;
      case Kind::kFloat:
        value.real = column.name == std::string("m") ? (pick(200000) - 50000) / 100.0
                                                     : (pick(2000) - 1000) / 8.0;
        break;
      case Kind::kText:
        return dialect::StoredText(column, kWords[pick(static_cast<int>(std::size(kWords)))]);
      case Kind::kDate:
        value.text = pick(3) == 0 ? kDates[pick(static_cast<int>(std::size(kDates)))]
                                  : test::DateText(test::DayNumber(2019, 12, 20) + pick(420));
        break;
      case Kind::kBoolean:
        value.integer = pick(2);
        break;
    }
    return value;
  }

  // Creates A, B and C on both sides with their indexes and rows.
  void BuildTables(uint32_t seed, std::map<std::string, int>& sizes) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    static const int large[] = {2500, 1200, 400, 60, 0};
    sizes["A"] = large[seed % 5];
    sizes["B"] = pick(5) == 0 ? pick(4) : pick(300);
    sizes["C"] = pick(40);
    ddl_.clear();
    for (const char* table : kTables) {
      std::string ours = std::string("CREATE TABLE ") + table + " (";
      std::string lite = ours;
      for (int c = 0; c < kColumnCount; ++c) {
        ours += std::string(c > 0 ? ", " : "") + kColumns[c].name + " " + kColumns[c].ours_type;
        lite += std::string(c > 0 ? ", " : "") + kColumns[c].name + " " + kColumns[c].lite_type;
      }
      ours += ", PRIMARY KEY (id))";
      lite += ", PRIMARY KEY (id))";
      ddl_ += ours + ";\n";
      ASSERT_TRUE(RunOurs(ours)) << ours;
      Lite(lite);
      static const char* const indexed[] = {"i", "j", "v", "d", "m", "c"};
      for (const char* column : indexed) {
        if (pick(2) == 0) continue;
        const std::string index = std::string("CREATE INDEX ") + table + "_" + column + " ON " +
                                  table + " (" + column + ")";
        ddl_ += index + ";\n";
        ASSERT_TRUE(RunOurs(index)) << index;
        Lite(index);
      }
      // A descending index on one column, drawn apart from the rows so that
      // each seed's rows stay as they were.
      {
        static const char* const descending[] = {"i", "j", "v", "d", "m"};
        std::mt19937 other(seed ^ (0x9e3779b9u + static_cast<uint32_t>(table[0])));
        const char* column = descending[other() % std::size(descending)];
        const std::string index =
            std::string("CREATE INDEX ") + table + "_desc ON " + table + " (" + column + " DESC)";
        ddl_ += index + ";\n";
        ASSERT_TRUE(RunOurs(index)) << index;
        Lite(index);
      }
      std::vector<std::vector<Datum>> rows;
      for (int id = 1; id <= sizes[table]; ++id) {
        std::vector<Datum> row;
        for (const Column& column : kColumns) row.push_back(MakeValue(column, random, id));
        rows.push_back(row);
      }
      AppendOurs(table, rows);
      AppendLite(table, rows);
    }
  }

  bool RunOurs(const std::string& sql) {
    bool failed = false;
    const std::vector<Row> rows = Ours(sql, failed);
    if (failed) ADD_FAILURE() << rows[0][0].text;
    FreeStatements();
    return !failed;
  }

  void AppendOurs(const char* table, const std::vector<std::vector<Datum>>& rows) {
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName(table);
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (const auto& row : rows) {
      cursor->InitNewRecord(record.data());
      for (int c = 0; c < kColumnCount; ++c) {
        const Datum& value = row[static_cast<size_t>(c)];
        if (value.null) continue;
        const int field = c + 1;
        switch (kColumns[c].kind) {
          case Kind::kInteger: {
            const int32_t n = static_cast<int32_t>(value.integer);
            cursor->PutField(field, record.data(), false, false, &n);
            break;
          }
          case Kind::kFloat:
            cursor->PutField(field, record.data(), false, false, &value.real);
            break;
          case Kind::kText:
            cursor->PutField(field, record.data(), false, false, value.text.c_str());
            break;
          case Kind::kDate: {
            const int32_t day = test::DayNumber(std::stoi(value.text.substr(0, 4)),
                                                std::stoi(value.text.substr(5, 2)),
                                                std::stoi(value.text.substr(8, 2)));
            cursor->PutField(field, record.data(), false, false, &day);
            break;
          }
          case Kind::kBoolean: {
            const int16_t b = static_cast<int16_t>(value.integer);
            cursor->PutField(field, record.data(), false, false, &b);
            break;
          }
        }
      }
      cursor->AppendRecord(record.data());
    }
    TDataCursor::Free(cursor);
  }

  void AppendLite(const char* table, const std::vector<std::vector<Datum>>& rows) {
    Lite("BEGIN");
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
    for (int c = 0; c < kColumnCount; ++c) sql += c > 0 ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
    for (const auto& row : rows) {
      sqlite3_reset(insert);
      for (int c = 0; c < kColumnCount; ++c) {
        const Datum& value = row[static_cast<size_t>(c)];
        if (value.null) {
          sqlite3_bind_null(insert, c + 1);
        } else if (kColumns[c].kind == Kind::kFloat) {
          sqlite3_bind_double(insert, c + 1, value.real);
        } else if (kColumns[c].kind == Kind::kText || kColumns[c].kind == Kind::kDate) {
          sqlite3_bind_text(insert, c + 1, value.text.c_str(), -1, SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(insert, c + 1, value.integer);
        }
      }
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_finalize(insert);
    Lite("COMMIT");
  }

  // The tables as SQLite holds them now, for the failure report.
  std::string Dump() {
    std::string text = ddl_;
    for (const char* table : kTables) {
      std::string error;
      const std::vector<Row> rows =
          test::LiteRows(lite_, std::string("SELECT * FROM ") + table + " ORDER BY id", error);
      text += std::string("-- ") + table + ": " + std::to_string(rows.size()) +
              " rows (id, i, j, v, c, d, f, m, b)\n";
      for (const Row& row : rows) text += test::RowImage(row) + "\n";
    }
    return text;
  }

  // The rows of `a` without a partner in `b`; not looked for in large results.
  static std::vector<Row> Unmatched(const std::vector<Row>& a, const std::vector<Row>& b) {
    if (a.size() > 3000 || b.size() > 3000) return {};
    return test::RowsMissingFrom(a, b);
  }

  static std::string FirstDifference(const std::vector<Row>& ours, const std::vector<Row>& theirs) {
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
      if (!test::SameRow(ours[i], theirs[i]))
        return "first difference in order, row " + std::to_string(i) + ": " +
               test::RowImage(ours[i]) + " against " + test::RowImage(theirs[i]) + "\n";
    }
    return "";
  }

  static std::string Rows(const std::vector<Row>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size() && i < 12; ++i)
      text += "  " + test::RowImage(rows[i]) + "\n";
    if (rows.size() > 12) text += "  ... " + std::to_string(rows.size()) + " rows in all\n";
    return text;
  }

  // Runs `count` statements of one seed; answers the number of mismatches.
  int RunSeed(uint32_t seed, int count, std::map<std::string, int>& families) {
    std::map<std::string, int> sizes;
    BuildTables(seed, sizes);
    if (HasFatalFailure()) return 1;
    Lite("PRAGMA case_sensitive_like = ON");
    StatementMaker maker(seed);
    int mismatches = 0;
    for (int n = 0; n < count && mismatches < 3; ++n) {
      const Statement st = maker.Make();
      ++families[st.family];
      const auto started = std::chrono::steady_clock::now();
      bool failed = false;
      std::vector<Row> ours = Ours(st.ours, failed);
      std::string lite_error;
      std::vector<Row> theirs;
      bool ordered = st.ordered;
      if (!st.changed_table.empty()) {
        char* error = nullptr;
        if (sqlite3_exec(lite_, st.lite.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
          lite_error = error != nullptr ? error : "?";
          sqlite3_free(error);
        }
        FreeStatements();
        if (!failed) {
          const std::string whole = "SELECT * FROM " + st.changed_table + " ORDER BY id";
          ours = Ours(whole, failed);
          theirs = test::LiteRows(lite_, whole, lite_error);
          ordered = true;
        }
      } else {
        theirs = test::LiteRows(lite_, st.lite, lite_error);
      }
      FreeStatements();
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      times_[st.family] += took;
      dialect::ResultText(theirs);
      dialect::ResultText(ours);
      if (failed && dialect::RefusedByJoinTargets(ours[0][0].text)) {
        ++families["join refused by the join-target rule"];
        continue;
      }
      if (!failed && lite_error.empty() && test::SameRows(ours, theirs, ordered)) continue;
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << ", statement " << n << " (" << st.family << ")\n"
                    << "ours:   " << st.ours << "\n"
                    << "sqlite: " << st.lite << "\n"
                    << (lite_error.empty() ? "" : "sqlite error: " + lite_error + "\n")
                    << "ours gave " << ours.size() << " rows, expected " << theirs.size()
                    << (ordered ? " in order" : "") << "\nonly ours:\n"
                    << Rows(Unmatched(ours, theirs)) << "only expected:\n"
                    << Rows(Unmatched(theirs, ours)) << FirstDifference(ours, theirs) << "ours:\n"
                    << Rows(ours) << "expected:\n"
                    << Rows(theirs) << (mismatches == 1 ? Dump() : std::string());
      if (!st.changed_table.empty()) break;  // the tables have parted
    }
    return mismatches;
  }

  sqlite3* lite_ = nullptr;
  std::string ddl_;
  std::vector<bool> varying_;            // of our last result's columns
  std::map<std::string, double> times_;  // seconds per statement family
};

TEST_F(SqlDifferentialTest, SeededStatementsAgreeWithSqlite) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_SQLDIFF_SEED", {20261213, 7, 4242, 99001});
  const int count = static_cast<int>(
      test::EnvironmentNumber("KT7_SQLDIFF_STATEMENTS", test::kSanitizedBuild ? 150 : 800));
  std::map<std::string, int> families;
  for (uint32_t seed : seeds) {
    // Each seed on fresh tables and a fresh SQLite database.
    OpenEmptyDatabase();
    RunSeed(seed, count, families);
    FreeStatements();
    session_.CloseDirectory(directory_, true);
    directory_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove_all(private_, ignored);
    sqlite3_close(lite_);
    OpenLite();
  }
  std::string summary;
  for (const auto& [family, n] : families) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), " (%.1f s)", times_[family]);
    summary += " " + family + " " + std::to_string(n) + (times_.count(family) != 0 ? seconds : "");
  }
  std::string pending;
  for (const PendingFault& entry : kPendingFaults)
    if (IsPending(entry.fault)) pending += std::string(" [") + entry.name + "]";
  std::printf("[ statements:%s ]\n[ forms of pending faults left out:%s ]\n", summary.c_str(),
              pending.empty() ? " none" : pending.c_str());
}

// Prepared statements executed again and again with other parameters: the
// result of one execution is emptied and filled by the next, whose row count
// may be none, one, a few or many (a key range's result takes its keys as
// they come up to a few rows, and builds its index from sorted keys past
// that), and a join keeps the inner rows it read between executions.
TEST_F(SqlDifferentialTest, PreparedStatementsAgreeWithSqliteOverManyExecutions) {
  struct Template {
    const char* sql;
    int markers;
    bool ordered;
    // Set: each marker takes a value of a few, wide ones and NULL included,
    // and SQLite reads the statement in this form, "?" standing for the
    // value as a condition (non-zero and not NULL) or, with `as_value`, as
    // the value itself.
    const char* lite = nullptr;
    bool as_value = false;
  };
  static const Template kTemplates[] = {
      {"SELECT id, i, v FROM A WHERE id = ?", 1, false},
      {"SELECT id, j, v, m FROM A WHERE id BETWEEN ? AND ?", 2, false},
      {"SELECT id, c FROM A WHERE id >= ? AND id < ? ORDER BY id DESC", 2, true},
      {"SELECT DISTINCT j, c FROM A WHERE id BETWEEN ? AND ?", 2, false},
      {"SELECT id, d FROM A WHERE i = ?", 1, false},
      {"SELECT id, v FROM B WHERE j BETWEEN ? AND ?", 2, false},
      {"SELECT j, COUNT(*) FROM A WHERE id BETWEEN ? AND ? GROUP BY j", 2, false},
      {"SELECT a.id, b.id, b.v FROM A a INNER JOIN B b ON a.i = b.id WHERE a.id BETWEEN ? AND ?", 2,
       false},
      {"SELECT a.id, c.c FROM A a INNER JOIN C c ON a.j = c.id WHERE a.id BETWEEN ? AND ?", 2,
       false},
      {"SELECT id, i FROM A WHERE ?", 1, false, "SELECT id, i FROM A WHERE ?"},
      {"SELECT id, i FROM A WHERE id < 40 AND ?", 1, false,
       "SELECT id, i FROM A WHERE id < 40 AND ?"},
      {"SELECT id, i FROM A WHERE id = IF(?, 3, 4)", 1, false,
       "SELECT id, i FROM A WHERE id = (CASE WHEN ? THEN 3 ELSE 4 END)"},
      {"SELECT id, i FROM A WHERE id = CASE WHEN ? THEN 5 ELSE 6 END", 1, false,
       "SELECT id, i FROM A WHERE id = (CASE WHEN ? THEN 5 ELSE 6 END)"},
      {"SELECT id, v FROM A WHERE i = ?", 1, false, "SELECT id, v FROM A WHERE i IS ?", true},
      {"SELECT a.id, b.b FROM A a INNER JOIN B b ON a.i = b.id WHERE a.id < 30 AND ?", 1, false,
       "SELECT a.id, b.b FROM A a INNER JOIN B b ON a.i = b.id WHERE a.id < 30 AND ?"},
  };
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_SQLDIFF_SEED", {20261213, 4242});
  const int runs = static_cast<int>(
      test::EnvironmentNumber("KT7_SQLDIFF_EXECUTIONS", test::kSanitizedBuild ? 15 : 60));
  for (const uint32_t seed : seeds) {
    OpenEmptyDatabase();
    std::map<std::string, int> sizes;
    BuildTables(seed, sizes);
    if (HasFatalFailure()) return;
    std::mt19937 random(seed ^ 0x5eedu);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const int span = std::max(sizes["A"], 1);
    for (const Template& t : kTemplates) {
      TQueryStatement& st = NewStatement(t.sql);
      int mismatches = 0;
      for (int run = 0; run < runs && mismatches == 0; ++run) {
        IntParams params;
        std::vector<int> values;
        if (t.lite != nullptr) {
          static const int kTruths[] = {0, 1, 2, -1, 65536, -65536, 131072, 65537, 3};
          std::string lite = t.lite;
          const int drawn = pick(11);
          std::string text;
          if (drawn >= 9) {
            params.AddNull();
            text = "NULL";
          } else {
            params.Add(kTruths[drawn]);
            text = std::to_string(kTruths[drawn]);
          }
          lite.replace(lite.find('?'), 1, t.as_value ? text : "COALESCE((" + text + ") <> 0, 0)");
          std::vector<Row> ours;
          const auto error = test::CatchEngineError([&] {
            TDataCursor* result = nullptr;
            std::string plan;
            st.Execute(params.Options(), result, plan);
            if (result != nullptr) ours = test::CursorRows(*result, varying_);
          });
          std::string lite_error;
          std::vector<Row> theirs = test::LiteRows(lite_, lite, lite_error);
          dialect::ResultText(theirs);
          dialect::ResultText(ours);
          if (!error && lite_error.empty() && test::SameRows(ours, theirs, t.ordered)) continue;
          ++mismatches;
          ADD_FAILURE() << "seed " << seed << ", execution " << run << " of " << t.sql << " with "
                        << text << "\n"
                        << (error ? "ours failed: " + error->what + "\n" : std::string())
                        << (lite_error.empty() ? "" : "sqlite error: " + lite_error + "\n")
                        << "ours gave " << ours.size() << " rows, expected " << theirs.size();
          continue;
        }
        const int low = pick(span + 10) - 5;
        values.push_back(t.markers == 1 ? pick(30) - 5 : low);
        // Widths of none, one, a few and many rows, in a changing order.
        static const int kWidths[] = {-1, 0, 3, 15, 16, 17, 40, 300};
        if (t.markers == 2) values.push_back(low + kWidths[pick(8)]);
        std::string lite = t.sql;
        for (const int value : values) {
          params.Add(value);
          lite.replace(lite.find('?'), 1, std::to_string(value));
        }
        std::vector<Row> ours;
        const auto error = test::CatchEngineError([&] {
          TDataCursor* result = nullptr;
          std::string plan;
          st.Execute(params.Options(), result, plan);
          if (result != nullptr) ours = test::CursorRows(*result, varying_);
        });
        std::string lite_error;
        std::vector<Row> theirs = test::LiteRows(lite_, lite, lite_error);
        dialect::ResultText(theirs);
        dialect::ResultText(ours);
        if (!error && lite_error.empty() && test::SameRows(ours, theirs, t.ordered)) continue;
        ++mismatches;
        ADD_FAILURE() << "seed " << seed << ", execution " << run << " of " << t.sql << "\n"
                      << "as: " << lite << "\n"
                      << (error ? "ours failed: " + error->what + "\n" : std::string())
                      << (lite_error.empty() ? "" : "sqlite error: " + lite_error + "\n")
                      << "ours gave " << ours.size() << " rows, expected " << theirs.size()
                      << "\nonly ours:\n"
                      << Rows(Unmatched(ours, theirs)) << "only expected:\n"
                      << Rows(Unmatched(theirs, ours)) << FirstDifference(ours, theirs);
      }
    }
    FreeStatements();
    session_.CloseDirectory(directory_, true);
    directory_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove_all(private_, ignored);
    sqlite3_close(lite_);
    OpenLite();
  }
}

}  // namespace
}  // namespace kt7
