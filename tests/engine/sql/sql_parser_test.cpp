// The statement parser: a corpus with every statement kind and option against
// a golden dump, the exact positioned messages of malformed statements, the
// parse facts that later stages rely on, nesting bounds, and the failure of
// a statement broken at every token.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/sql_parser.h"
#include "engine/support/engine_error.h"
#include "sql_app_statements.h"
#include "sql_test_support.h"

namespace kt7::test {
namespace {

// One statement of each kind, every option of the table statements written
// in its fixed order.
const std::vector<std::string>& Corpus() {
  // The statements and their order are part of the golden file, because each text is written into
  // the dump as a heading. Any change here, even of spacing, needs a new golden file.
  static const std::vector<std::string> corpus = {
      "SELECT DISTINCT c.name AS n, SUM(o.qty) total, COUNT(*), AVG(o.price) + MAX(o.qty) avgp, "
      "UPPER(c.name), STDDEV(o.qty * 2), RUNSUM(qty) FROM Cust c LEFT OUTER JOIN Ord o ON o.cust = "
      "c.id WHERE c.id > ? AND c.id IN (SELECT cust FROM Ord WHERE qty > ?) GROUP BY c.name, 1 "
      "HAVING SUM(o.qty) > 10 ORDER BY 2 DESC, n ASC NOCASE TOP 5 ENCRYPTED WITH 'pw' "
      "NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
      "SELECT a FROM t UNION ALL (SELECT a FROM u) INTERSECT SELECT a FROM v EXCEPT DISTINCT "
      "SELECT b FROM w ORDER BY 1",
      "(SELECT ALL t.* FROM [My Table] t RIGHT JOIN u ON u.k = t.k INNER JOIN v EXCLUSIVE ON v.k = "
      "u.k)",
      "SELECT * INTO Result FROM Cust EXCLUSIVE; anything after the semicolon",
      "SELECT @@IDENTITY",
      "INSERT INTO Cust AS c EXCLUSIVE (id, name) VALUES (?, 'x' + 'y') COMMIT INTERVAL 100 FLUSH",
      "INSERT INTO t (SELECT * FROM s) COMMIT FLUSH",
      "UPDATE Cust c EXCLUSIVE SET name = UPPER(name), bal = bal + ? FROM Cust c INNER JOIN Ord o "
      "ON o.cust = c.id WHERE o.qty > 0 COMMIT INTERVAL 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
      "DELETE FROM Ord o, Cust WHERE o.cust = Cust.id COMMIT FLUSH",
      "CREATE TABLE IF NOT EXISTS Memory\\Items (ID AUTOINC DESCRIPTION 'key' NOT NULL, Name "
      "VARCHAR(40) NULLABLE DEFAULT 'none' MIN 'a' MAX 'z' CHARCASE UPPER COMPRESS 0, Price "
      "DECIMAL(10,2) DEFAULT -1.5 MINIMUM +0 MAXIMUM 1000, Code CHAR(4) UNIQUE, Made DATE DEFAULT "
      "CURRENT_DATE, Pic BYTES(16), Notes MEMO COMPRESS 6, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY "
      "(ID DESC, Name) COMPRESS DUPBYTE TEXT INDEX (Name, Notes) STOP WORDS 'a an the' SPACE CHARS "
      "' ,.' INCLUDE CHARS '-' DESCRIPTION 'Items' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 "
      "LOCALE CODE 0 ENCRYPTED WITH 'secret' USER MAJOR VERSION 2 USER MINOR VERSION 3 LAST "
      "AUTOINC 100)",
      "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARBYTES(8) INDEX PAGE SIZE 1024)",
      "ALTER TABLE IF EXISTS Items ADD COLUMN IF NOT EXISTS Qty INTEGER AT 2 DESCRIPTION 'q' NOT "
      "NULL DEFAULT 0, REDEFINE Name Title VARCHAR(60) AT 3 NULLABLE, REDEFINE COLUMN IF EXISTS "
      "Price MONEY, DROP COLUMN IF EXISTS Notes, DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY "
      "(ID) COMPRESS FULL, REDEFINE UNIQUE PRIMARY KEY (Code) DESCRIPTION 'Items 2' USER MAJOR "
      "VERSION 3 NOBACKUP",
      "EMPTY TABLE IF EXISTS Items",
      "OPTIMIZE TABLE Items ON ByName NOBACKUP",
      "EXPORT TABLE Items EXCLUSIVE TO \"items.txt\" DELIMITER ';' WITH HEADERS COLUMNS (ID, Name) "
      "DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','",
      "IMPORT TABLE IF EXISTS Items FROM [c:\\data\\items.csv] DELIMITER #9",
      "VERIFY TABLE Items",
      "REPAIR TABLE Items FORCEINDEXREBUILD",
      "UPGRADE TABLE Items",
      "DROP TABLE IF EXISTS Items",
      "RENAME TABLE Items TO Goods",
      "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ByName ON Items (Name DESC, Code ASCENDING) "
      "COMPRESS TRAILBYTE",
      "DROP INDEX IF EXISTS Items.ByName",
      "START TRANSACTION WITH Items, Memory\\Goods",
      "ROLLBACK WORK",
      "COMMIT WORK FLUSH",
  };
  return corpus;
}

// Collects all dumps in one string and compares them once at the end, so a difference shows under
// the heading of its statement.
TEST(SqlParser, CorpusMatchesGoldenDump) {
  std::string dump;
  for (const std::string& text : Corpus()) {
    dump += "== " + text + "\n";
    try {
      dump += DumpSql(text);
    } catch (const EMOVARIEngineError& e) {
      // Not fatal, so the remaining statements are still parsed and one run reports all that fail.
      // The failed one leaves its heading without a dump, which the golden comparison notices as
      // well.
      ADD_FAILURE() << text << "\n  " << e.ErrorMessage << " at " << e.ErrorLine << ","
                    << e.ErrorColumn;
    }
  }
  ExpectGolden("sql_parser_corpus.txt", dump);
}

// The message is compared whole, together with the error code and the place. Message texts are
// therefore fixed to the character, including the two spaces after "found" and labels such as
// CREATEUNIQUE.
TEST(SqlParser, MalformedStatementsFailAtTheirToken) {
  struct Case {
    const char* text;
    const char* message;
    // Line and column count from 1, so an error in an empty statement is at 1, 1.
    int32_t line;
    int32_t column;
  };
  // The place is usually the offending token, as in "ORDER name" on the third line, where name is
  // at column 7. A missing ")" is reported just past the end: "(SELECT a FROM t" has 16 characters
  // and fails at column 17. A duplicate correlation name is reported at the first table of the
  // list, column 15, and not at the second use of the name.
  const Case cases[] = {
      {"",
       "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
       "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement",
       1, 1},
      {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
      {"CREATE VIEW v",
       "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL "
       "statement",
       1, 8},
      {"SELECT TOP 10 * FROM Cust", "Expected FROM but instead found 10 in SELECT SQL statement", 1,
       12},
      {"SELECT * FROM Cust ORDER BY name UNION SELECT * FROM Cust",
       "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 34},
      {"SELECT * FROM Cust c, Ord c",
       "Duplicate table or table correlation name c in SELECT SQL statement", 1, 15},
      {"SELECT * FROM Cust JOIN cust ON a = b",
       "Duplicate table or table correlation name cust in SELECT SQL statement", 1, 15},
      {"UPDATE Cust SET name = 'x' FROM Ord",
       "Expected UPDATE table name but instead found Ord in UPDATE SQL statement", 1, 33},
      {"UPDATE Cust c SET name = 'x' FROM Cust d",
       "Expected UPDATE table correlation name but instead found d in UPDATE SQL statement", 1, 40},
      {"INSERT INTO Cust (id, name) VALUES (5) COMMIT 100",
       "Expected INTERVAL and/or FLUSH but instead found 100 in INSERT SQL statement", 1, 47},
      {"INSERT INTO Cust (id) 5",
       "Expected VALUES or SELECT but instead found 5 in INSERT SQL statement", 1, 23},
      {"SELECT SUM(qty) + cust FROM Ord",
       "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 19},
      {"SELECT SUM(SUM(qty)) FROM Ord",
       "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 8},
      {"SELECT ? FROM Cust", "Invalid expression ? found  in SELECT SQL statement", 1, 8},
      {"SELECT a FROM t GROUP BY a HAVING b > ?",
       "Invalid expression ? found  in SELECT SQL statement", 1, 39},
      {"SELECT a FROM t WHERE SUM(a) > 1", "Invalid expression SUM found  in SELECT SQL statement",
       1, 23},
      {"SELECT name\r\nFROM Cust\r\nORDER name",
       "Expected BY but instead found name in SELECT SQL statement", 3, 7},
      {"EXPORT TABLE Cust TO 'c.txt'",
       "Expected file name but instead found 'c.txt' in EXPORT TABLE SQL statement", 1, 22},
      {"CREATE TABLE t (a INTEGER LOCALE CODE 99999)",
       "Expected locale code but instead found 99999 in CREATE TABLE SQL statement", 1, 39},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
      {"ALTER TABLE t ADD c INTEGER UNIQUE",
       "Invalid expression UNIQUE found  in ALTER TABLE SQL statement", 1, 29},
      {"ALTER TABLE t REDEFINE c d INTEGER PRIMARY KEY",
       "Invalid expression PRIMARY found  in ALTER TABLE SQL statement", 1, 36},
      {"create\r\nunique index i on t (a", "Missing ) in CREATEUNIQUE SQL statement", 2, 23},
      {"CREATE NOCASE i ON t (a)",
       "Expected INDEX but instead found i in CREATE NOCASE SQL statement", 1, 15},
      {"SELECT * FROM t UNION SELECT * INTO x FROM u",
       "Invalid expression INTO found  in SELECT SQL statement", 1, 32},
      {"SELECT * FROM a JOIN b ON a.x = b.x FULL",
       "Invalid expression FULL found  in SELECT SQL statement", 1, 37},
      {"SELECT * FROM ((a JOIN b ON a.x = b.x)", "Missing ) in SELECT SQL statement", 1, 39},
      {"SELECT * FROM (a) JOIN b ON a.x = b.x",
       "Expected end of statement but instead found ) in SELECT SQL statement", 1, 17},
      {"(SELECT a FROM t", "Missing ) in SELECT SQL statement", 1, 17},
      {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement",
       1, 10},
      {"SELECT a FROM t WHERE a IN (INSERT INTO x)",
       "Expected ) but instead found INTO in SELECT SQL statement", 1, 36},
      {"COMMIT WORK FLUSH NOW",
       "Expected end of statement but instead found NOW in COMMIT SQL statement", 1, 19},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
      {"CREATE TABLE t (a CHAR(x))",
       "Expected constant value but instead found x in CREATE TABLE SQL statement", 1, 24},
      {"ALTER TABLE t ADD c INTEGER AT x",
       "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 32},
      {"SELECT a FROM t TOP 99999999999",
       "Expected Integer but instead found 99999999999 in SELECT SQL statement", 1, 21},
  };
  // The trace adds the statement to each failure below, which would otherwise show only the
  // differing values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto error = SqlError(c.text);
    // Must be fatal, since the lines below read through the optional. It leaves the whole test, so
    // the cases after a statement that wrongly parses aren't run.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, MOVARI_SQLPARSE);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->column, c.column);
  }
}

// The label is the text that ends the parser's messages, as in "... in SELECT SQL statement". It
// is made from the statement's leading words as they are written, not from a fixed table.
TEST(SqlParser, StatementLabels) {
  struct Case {
    const char* text;
    const char* label;
  };
  // Letters are raised to upper case and the two spaces in "start  Transaction" stay, but a line
  // break between the words vanishes, which joins "drop" and "index" to DROPINDEX. For CREATE
  // UNIQUE INDEX the label ends at UNIQUE.
  const Case cases[] = {
      {"SELECT a FROM t", "SELECT SQL statement"},
      {"CREATE UNIQUE INDEX i ON t (a)", "CREATE UNIQUE SQL statement"},
      {"start  Transaction", "START  TRANSACTION SQL statement"},
      {"drop\r\nindex t", "DROPINDEX SQL statement"},
  };
  for (const Case& c : cases) {
    auto statement = ParseSql(c.text);
    // The parser and the verifier each hold the label and must agree, so both are checked.
    EXPECT_EQ(statement->Parser->ContextName, c.label) << c.text;
    EXPECT_EQ(statement->Verifier->ContextName, c.label) << c.text;
  }
}

// Each block keeps its statement in s for as long as it reads the query, because q is only a
// reference into it.
TEST(SqlParser, ParseFacts) {
  {
    // TOP directly after the table must be read as the limit and not as the table's correlation
    // name.
    auto s = ParseSql("SELECT * FROM t TOP 10");
    EXPECT_EQ(s->DataQuery->FTop, 10);
    EXPECT_TRUE(s->DataQuery->FSelectAll);
  }
  {
    // COMMIT ends the source query instead of naming its table.
    auto s = ParseSql("INSERT INTO t SELECT * FROM s COMMIT INTERVAL 100");
    const TDataQuery& q = *s->DataQuery;
    // Fatal because the next lines index the list.
    ASSERT_EQ(q.FSubQueries.size(), 1u);
    // A table without a correlation name gets its own name as one. Had COMMIT been taken for it,
    // this would not be "s".
    EXPECT_EQ(q.FSubQueries[0]->FSourceTables[0]->FCorrelationName, "s");
    EXPECT_EQ(q.FSubQueries[0]->FSubQueryRole, kRoleInsertSource);
    // The interval belongs to the INSERT, the outer query, although it is written after the source
    // query.
    EXPECT_EQ(q.FCommitInterval, 100);
    EXPECT_TRUE(q.FCommitIntervalGiven);
  }
  {
    // Item a has no name of its own and takes the column's, which FDefaultName records. Item b is
    // named c, and its text keeps the name as well: "b c".
    auto s = ParseSql("SELECT a, b c FROM t");
    const TDataQuery& q = *s->DataQuery;
    ASSERT_EQ(q.FResultFields.size(), 2u);
    EXPECT_EQ(q.FResultFields[0]->FResultName, "a");
    EXPECT_TRUE(q.FResultFields[0]->FDefaultName);
    EXPECT_EQ(q.FResultFields[1]->FResultName, "c");
    EXPECT_FALSE(q.FResultFields[1]->FDefaultName);
    EXPECT_EQ(q.FResultFields[1]->FText, "b c");
    EXPECT_FALSE(q.FSelectAll);
  }
  {
    // An IN sub-query is ordered by its first column unless it says otherwise.
    auto s = ParseSql(
        "SELECT * FROM Cust WHERE id = ? AND id IN (SELECT cust FROM Ord WHERE qty > ?) "
        "AND id NOT IN (SELECT cust FROM Ord ORDER BY cust DESC)");
    // The first sub-query has no ORDER BY and the second has one, so the two show the implicit and
    // the written order side by side.
    const TDataQuery& q = *s->DataQuery;
    ASSERT_EQ(q.FSubQueries.size(), 2u);
    const TDataQuery& in = *q.FSubQueries[0];
    EXPECT_EQ(in.FSubQueryRole, kRoleInSubQuery);
    EXPECT_EQ(in.FParentQuery, &q);
    EXPECT_TRUE(in.FHasOrderBy);
    EXPECT_TRUE(in.FImplicitOrderBy);
    ASSERT_EQ(in.FOrderByFields.size(), 1u);
    // The implicit order looks just like a written ORDER BY 1, in number and in text; only
    // FImplicitOrderBy tells them apart.
    EXPECT_EQ(in.FOrderByFields[0]->FResultNumber, 1);
    EXPECT_EQ(in.FOrderByFields[0]->FText, "1");
    EXPECT_FALSE(q.FSubQueries[1]->FImplicitOrderBy);
    EXPECT_TRUE(q.FSubQueries[1]->FOrderByFields[0]->FDescending);
    // The sub-query's text is without the parentheses around it.
    EXPECT_EQ(in.FStatementText, "SELECT cust FROM Ord WHERE qty > ?");
    // Parameters are listed in text order, the sub-query's after the outer one.
    ASSERT_EQ(s->ParamCount, 2);
    // Columns count from the start of the whole statement, also inside a sub-query. The
    // sub-query's text begins at column 44 and its "?" is the 34th character there, which gives 43
    // + 34 = 77.
    EXPECT_EQ(s->Params[0]->Column, 31);
    EXPECT_EQ(s->Params[1]->Column, 77);
    // Each parameter points to the query it is written in, not to the outermost one.
    EXPECT_EQ(s->Params[1]->Query, &in);
    EXPECT_EQ(s->Params[0]->Query, &q);
  }
  {
    // A keyword right after ")".
    auto s = ParseSql("SELECT * FROM t WHERE (a = 1)AND (b = 2)");
    // The dump writes the operator first, so both comparisons must appear as operands of a single
    // AND.
    EXPECT_EQ(Dump(s->DataQuery->FWhereExpression.get()), "(AND (= a 1) (= b 2))");
  }
  // The name after the dot is the index, the one before it the table.
  EXPECT_EQ(ParseSql("DROP INDEX t.i")->DataQuery->FIndexName, "i");
  EXPECT_EQ(ParseSql("DROP INDEX t")->DataQuery->FIndexName, "");
  {
    auto s = ParseSql("CREATE UNIQUE NOCASE INDEX i ON t (a DESC) COMPRESS FULL");
    const TDataQuery& q = *s->DataQuery;
    ASSERT_EQ(q.FCreateIndexes.size(), 1u);
    EXPECT_TRUE(q.FCreateIndexes[0]->FUnique);
    EXPECT_TRUE(q.FCreateIndexes[0]->FNoCase);
    // COMPRESS FULL is held as the number 3.
    EXPECT_EQ(q.FCreateIndexes[0]->FCompression, 3);
    EXPECT_TRUE(q.FCreateIndexes[0]->FFields[0]->FDescending);
  }
  {
    auto s = ParseSql("START TRANSACTION WITH Cust, Ord");
    // The table list is read through a pointer or optional, so its presence is checked before the
    // next line reads it. The names must keep the order of the statement.
    ASSERT_TRUE(s->DataQuery->FTransactionTables);
    EXPECT_EQ(*s->DataQuery->FTransactionTables, (std::vector<std::string>{"Cust", "Ord"}));
  }
  EXPECT_TRUE(ParseSql("COMMIT WORK FLUSH")->DataQuery->FCommitFlush);
  // The double quotes mark a name and aren't part of it. The same name in single quotes is a
  // string constant and is refused, as a case of the malformed statements shows.
  EXPECT_EQ(ParseSql("EXPORT TABLE Cust TO \"c.txt\"")->DataQuery->FFileName, "c.txt");
  {
    // Without the "," the option is the table's, not a column.
    auto s = ParseSql("CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)");
    // With a "," before INDEX, the word would be taken as a column's name and PAGE as its type;
    // the malformed statements have that case, failing at PAGE.
    EXPECT_EQ(s->DataQuery->FIndexPageSize, 8192u);
    EXPECT_EQ(s->DataQuery->FCreateFields.size(), 1u);
  }
  {
    // The text after ";" is never read, even when it could not be scanned.
    auto s = ParseSql("SELECT a FROM t; 'unterminated");
    // The kept text ends before the ";", and the unclosed quote after it raises no error.
    EXPECT_EQ(s->DataQuery->FStatementText, "SELECT a FROM t");
  }
  {
    // Column numbers past the 16-bit range stay past every result column
    // instead of wrapping onto one.
    auto s = ParseSql("SELECT a FROM t GROUP BY 65537 ORDER BY 4294967297");
    // 65537 is 65536 + 1 and 4294967297 is 2^32 + 1, so cut to 16 bits both would become 1 and
    // silently name the first column. They are held at 32767 instead.
    EXPECT_EQ(s->DataQuery->FGroupByFields[0]->FResultNumber, INT16_MAX);
    EXPECT_EQ(s->DataQuery->FOrderByFields[0]->FResultNumber, INT16_MAX);
  }
  {
    auto s = ParseSql("ALTER TABLE t ADD c INTEGER AT 0, ADD d INTEGER");
    // AT 0 is kept as written, so whether a position was given must be read from the flag and not
    // from the number.
    EXPECT_TRUE(s->DataQuery->FCreateFields[0]->FPositionGiven);
    EXPECT_EQ(s->DataQuery->FCreateFields[0]->FPosition, 0);
    EXPECT_FALSE(s->DataQuery->FCreateFields[1]->FPositionGiven);
  }
}

// The item SUM(a) / COUNT(*) + 1 is computed from two aggregates, neither of which is a result
// column itself. The parser gives each one a hidden item of its own and lists it in
// FAggregateFields, apart from the visible items until AppendAggregateFields joins them.
TEST(SqlParser, AggregatesInsideExpressionsBecomeHiddenItems) {
  auto s = ParseSql("SELECT c, SUM(a) / COUNT(*) + 1 FROM t GROUP BY c");
  TDataQuery& q = *s->DataQuery;
  // Two visible items at first: c and the whole expression. The hidden ones aren't among them yet.
  ASSERT_EQ(q.FResultFields.size(), 2u);
  ASSERT_EQ(q.FAggregateFields.size(), 2u);
  EXPECT_TRUE(q.FResultFields[1]->FGroupedExpression);
  EXPECT_TRUE(q.FHasGroupedExpressions);
  const TResultField& sum = *q.FAggregateFields[0];
  EXPECT_TRUE(sum.FHidden);
  EXPECT_EQ(sum.FAggregate, kAggSum);
  EXPECT_EQ(sum.FColumnName, "a");
  EXPECT_TRUE(q.FAggregateFields[1]->FCountAll);
  // The call in the item's tree refers to its hidden item, whose expression
  // is a copy of the call.
  const TExpToken* call = q.FResultFields[1]->FExpression->Left->Left.get();
  EXPECT_EQ(call->Source, q.FAggregateFields[0]);
  // The item must own a separate tree: the call in the visible item points to the hidden item, and
  // the hidden item's expression must not be that same call.
  EXPECT_NE(sum.FExpression.get(), call);
  EXPECT_EQ(Dump(sum.FExpression.get()), "SUM[a]");
  q.AppendAggregateFields();
  // Two visible and two hidden items make four, with the hidden ones at the end so the visible
  // ones keep their numbers.
  ASSERT_EQ(q.FResultFields.size(), 4u);
  // The same object is appended, not a copy, so the Source pointer of the call still leads to the
  // item in the list.
  EXPECT_EQ(q.FResultFields[2].get(), q.FAggregateFields[0]);
}

// Sub-queries, parentheses in FROM and parentheses in an expression each nest through the parser
// in their own way, so each gets its own text.
TEST(SqlParser, NestingIsBoundedWithAPositionedError) {
  struct Case {
    std::string text;
    const char* token;
  };
  std::string in_chain = "SELECT a FROM t";
  // Each text opens 400 levels and closes none, so the parser meets the full depth before anything
  // could end a level.
  for (int i = 0; i < 400; ++i) in_chain += " WHERE a IN (SELECT a FROM t";
  std::string parens = "SELECT a FROM " + std::string(400, '(') + "t";
  std::string deep_expression = "SELECT a FROM t WHERE " + std::string(400, '(') + "a";
  for (const std::string& text : {in_chain, parens, deep_expression}) {
    const auto error = SqlError(text);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, MOVARI_SQLPARSE);
    EXPECT_EQ(error->line, 1);
    // The error must lie past the first token and at most one place past the end; the exact column
    // isn't fixed, so the bound itself can change without touching this test.
    EXPECT_GT(error->column, 1);
    EXPECT_LE(error->column, static_cast<int32_t>(text.size()) + 1);
  }
  // Twenty levels are nowhere near the bound.
  std::string twenty = "SELECT a FROM t";
  for (int i = 0; i < 20; ++i) twenty += " WHERE a IN (SELECT a FROM t";
  // Closes the twenty open sub-queries, which makes this a whole statement.
  twenty += std::string(20, ')');
  // One and not twenty: every sub-query belongs to the query directly around it, so the outermost
  // lists only the first.
  EXPECT_EQ(ParseSql(twenty)->DataQuery->FSubQueries.size(), 1u);
}

// A statement cut short, or given a stray token, at every token position
// fails with a positioned error inside the text and leaves nothing behind.
TEST(SqlParser, BrokenAtEveryTokenFailsCleanly) {
  const std::string text =
      "SELECT c.name, SUM(o.qty) total FROM Cust c LEFT JOIN Ord o ON o.cust = c.id "
      "WHERE c.id IN (SELECT cust FROM Ord WHERE qty > ?) AND c.name LIKE 'A%' GROUP BY "
      "c.name HAVING SUM(o.qty) > 1 ORDER BY 2 DESC TOP 10";
  // The unbroken text has to parse, or the failures below would prove nothing about the breaks.
  ASSERT_NO_THROW(ParseSql(text));
  // The parser's own scanner supplies the positions, so each break falls exactly between two
  // tokens as the parser sees them.
  TExpressionParser scanner;
  scanner.SetText(text);
  std::vector<size_t> starts;
  for (scanner.NextToken(); !scanner.IsToken(kTokenEnd); scanner.NextToken()) {
    starts.push_back(scanner.GetTokenStart());
  }
  for (size_t start : starts) {
    // The first start is 0, so the first cut is an empty statement, which has to fail as well.
    const std::string cut = text.substr(0, start);
    const std::string injected = text.substr(0, start) + " ) " + text.substr(start);
    // Pointers are used so that the check below can tell by address which variant it has;
    // comparing the texts would not say it as directly.
    for (const std::string* variant : {&cut, &injected}) {
      const std::string& broken = *variant;
      SCOPED_TRACE(broken);
      std::optional<CaughtError> error;
      try {
        ParseSql(broken);
      } catch (const EMOVARIEngineError& e) {
        // The values are copied out because the exception ends with the handler, while the checks
        // come after it.
        error = CaughtError{e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn, e.what()};
      }
      if (!error) {
        // Some cuts are whole statements; a stray ")" never fits.
        EXPECT_NE(variant, &injected);
        // There is no error to look at, and the checks below would read an empty optional.
        continue;
      }
      EXPECT_EQ(error->code, MOVARI_SQLPARSE);
      EXPECT_EQ(error->line, 1);
      EXPECT_GE(error->column, 1);
      // Measured against the variant and not the original: a cut is shorter, and an injected text
      // is three characters longer.
      EXPECT_LE(error->column, static_cast<int32_t>(broken.size()) + 1);
    }
  }
}

// The same statement object is parsed three times: well, badly, and well again. It is made
// directly because it must outlive the exception to be examined.
TEST(SqlParser, FailedParseFreesTheQueryAndItsParameters) {
  TQueryStatement statement(nullptr);
  statement.ParseText("SELECT a FROM t WHERE a = ?");
  // Makes sure a query and a parameter exist before the failing parse, so there is something old
  // to release.
  EXPECT_EQ(statement.ParamCount, 1);
  // This text breaks off only after its first parameter and inside a sub-query, so the parser has
  // already built part of a new query when it fails.
  EXPECT_THROW(statement.ParseText("SELECT a FROM t WHERE a = ? AND b IN (SELECT x FROM y WHERE"),
               EMOVARIEngineError);
  EXPECT_EQ(statement.DataQuery, nullptr);
  EXPECT_TRUE(statement.Params.empty());
  // The parser's pointer to the current query must go too, or it would still refer to the query
  // that was freed.
  EXPECT_EQ(statement.Parser->Query, nullptr);
  statement.ParseText("DELETE FROM t WHERE a = ?");
  EXPECT_EQ(statement.StatementType, kSqlDelete);
  // One and not two or three: parameters of the earlier texts, the failed one included, must not
  // be counted again.
  EXPECT_EQ(statement.ParamCount, 1);
}

}  // namespace
}  // namespace kt7::test

namespace kt7::test {
namespace {

// Shares its statements with the fuzz test, which uses them as seeds, so a statement that stops
// parsing is reported here by its full text.
TEST(SqlParser, ApplicationSelectsParse) {
  for (const std::string& text : ApplicationSelects()) {
    try {
      auto statement = ParseSql(text);
      EXPECT_EQ(statement->StatementType, kSqlSelect) << text;
    } catch (const EMOVARIEngineError& e) {
      ADD_FAILURE() << text << "\n  " << e.ErrorMessage << " at " << e.ErrorLine << ","
                    << e.ErrorColumn;
    }
  }
  // The parameters of a statement are counted in text order.
  const auto& all = ApplicationSelects();
  // The statement is found by its text and not by its place in the list. The first match counts,
  // so another NOT IN sub-query added before it would change which one is tested.
  const auto payment_run = std::find_if(all.begin(), all.end(), [](const std::string& text) {
    return text.find("NOT IN (SELECT") != std::string::npos;
  });
  // Stops before the next line could read through the end iterator.
  ASSERT_NE(payment_run, all.end());
  EXPECT_EQ(ParseSql(*payment_run)->ParamCount, 3);
}

}  // namespace
}  // namespace kt7::test

namespace kt7::test {
namespace {

// The expression parser's IN hook: the sub-query belongs to the query being
// parsed, and that query is current again after the sub-query, also when the
// sub-query fails.
TEST(SqlParser, InSubQueryHookRestoresTheOuterQuery) {
  // No text is parsed through the statement here. It only supplies its parser and its first, still
  // empty query, and the test calls the hook directly.
  TQueryStatement statement(nullptr);
  TExpressionParser& parser = *statement.Parser;
  TDataQuery& outer = *statement.DataQuery;
  // The parser is driven by hand, so the test itself sets the error code and the current query
  // that the hook will work with.
  parser.ErrorCode = MOVARI_SQLPARSE;
  parser.Query = &outer;
  // The failing text comes first, so the second one also shows that the same parser can go on
  // after a failed sub-query.
  for (const std::string& text :
       std::vector<std::string>{"SELECT b FROM u WHERE", "SELECT b FROM u"}) {
    parser.SetText(text);
    // Loads the first token, SELECT, which the hook expects as the current one.
    parser.NextToken();
    std::string sub_text;
    const auto error = CatchEngineError([&] { ParseInSubQuery(parser, sub_text); });
    // "SELECT b FROM u" has 15 characters, so only the longer text, with nothing after WHERE, is
    // expected to fail.
    EXPECT_EQ(error.has_value(), text.size() > 15) << text;
    // Checked after both outcomes: if the inner query stayed current, later parts of the outer
    // statement would be added to the wrong one.
    EXPECT_EQ(parser.Query, &outer);
    ASSERT_FALSE(outer.FSubQueries.empty());
    // The newest entry is this round's sub-query. It is attached to the outer query even when its
    // parse fails, with its role and parent already set.
    const TDataQuery& sub = *outer.FSubQueries.back();
    EXPECT_EQ(sub.FSubQueryRole, kRoleInSubQuery);
    EXPECT_EQ(sub.FParentQuery, &outer);
    EXPECT_TRUE(sub.FRequestLive);
    if (!error) {
      EXPECT_EQ(sub_text, "SELECT b FROM u");
    }
  }
  // One from each round, the failed one included; the outer query keeps both.
  EXPECT_EQ(outer.FSubQueries.size(), 2u);
}

}  // namespace
}  // namespace kt7::test
