/*
 * Parses short filter texts, runs the expression verifier over the resulting trees, and checks
 * what it leaves on the nodes or which error it raises. Most cases go through VerifyFilter, which
 * hands back the root of the verified tree; its second argument selects whether a bare value used
 * as a condition is rewritten into a comparison with TRUE. The later tests set up a
 * TExpressionVerifier themselves, giving it a column resolver, error wording or a function finder
 * before they call it. Expected types and sizes depend on the shared test columns, so a change to
 * those columns shifts the numbers here.
 */
#include "engine/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include "engine/expr/expression_tree.h"
#include "expression_test_support.h"
#include "platform/core/datetime.h"

namespace kt7 {
namespace {

using test::CatchEngineError;
using test::Dump;
using test::VerifyFilter;

// The type table needs this wider syntax for texts such as SUM(Qty) and COUNT(*); the message
// table passes the same flags.
constexpr uint8_t kSqlFlags = poPredicates | poAggregates | poStar;

TEST(ExpressionVerifierTest, ResultTypesAndSizes) {
  const struct {
    const char* text;
    uint8_t type;
    uint8_t subtype;
    // String sizes count one byte for the terminator. Name takes 41 bytes for 40 characters, so
    // Name + Code gives 41 + 11 - 1 = 51 and REPEAT(Name, 3) gives 40 * 3 + 1 = 121.
    int32_t size;
    // Nonzero only for BCD results: sums and quotients with Amount give 4, while a cast takes its
    // declared scale, 2 for DECIMAL(10, 2).
    uint8_t scale;
  } cases[] = {
      {"Price * Qty", kExpTypeFloat, kExpSubCurrency, 8, 0},
      {"-Price", kExpTypeFloat, kExpSubCurrency, 8, 0},
      {"Qty / 2", kExpTypeFloat, 0, 8, 0},
      {"Small / Counter", kExpTypeFloat, 0, 8, 0},
      {"Amount / Qty", kExpTypeBcd, 0, 34, 4},
      {"Amount * Ratio", kExpTypeFloat, 0, 8, 0},
      {"Qty + Amount", kExpTypeBcd, 0, 34, 4},
      {"Qty + Big", kExpTypeLargeInt, 0, 8, 0},
      {"Small + Counter", kExpTypeInteger, 0, 4, 0},
      {"7 MOD 2", kExpTypeInteger, 0, 4, 0},
      {"Big MOD 3", kExpTypeLargeInt, 0, 8, 0},
      {"Stamp - Stamp", kExpTypeFloat, 0, 8, 0},
      {"Stamp - 1", kExpTypeTimestamp, 0, 8, 0},
      {"OrderDate + 30", kExpTypeDate, 0, 4, 0},
      {"30 + OrderDate", kExpTypeDate, 0, 4, 0},
      {"OrderDate - OrderDate", kExpTypeInteger, 0, 4, 0},
      {"OrderTime - OrderTime", kExpTypeInteger, 0, 4, 0},
      {"Name + Notes", kExpTypeBlob, kExpSubMemo, 41 + 8 - 1, 0},
      {"Name + Code", kExpTypeString, 0, 41 + 11 - 1, 0},
      {"Name + NULL", kExpTypeString, 0, 41, 0},
      {"Qty = 1", kExpTypeBoolean, 0, 2, 0},
      {"UPPER(Name)", kExpTypeString, 0, 41, 0},
      {"LOWER(Notes)", kExpTypeBlob, kExpSubMemo, 8, 0},
      {"LENGTH(Name)", kExpTypeInteger, 0, 4, 0},
      {"REPEAT(Name, 3)", kExpTypeString, 0, 40 * 3 + 1, 0},
      {"CONCAT(Name, Code)", kExpTypeString, 0, 51, 0},
      {"SUBSTRING(Code FROM 2)", kExpTypeString, kExpSubFixedChar, 11, 0},
      {"TRIM(BOTH 'x' FROM Code)", kExpTypeString, kExpSubFixedChar, 11, 0},
      {"CAST(Name AS VARCHAR(20))", kExpTypeString, 0, 21, 0},
      {"CAST(Qty AS DECIMAL(10, 2))", kExpTypeBcd, 0, 34, 2},
      {"CAST(Price AS GUID)", kExpTypeString, kExpSubGuid, 39, 0},
      {"CAST(Name AS WIDECHAR(256))", kExpTypeString, kExpSubWideChar, 257, 0},
      {"CAST(Name AS SMALLINT)", kExpTypeSmallInt, 0, 2, 0},
      {"CAST(NULL AS DATE)", kExpTypeDate, 0, 4, 0},
      {"COALESCE(Code, 'X')", kExpTypeString, kExpSubFixedChar, 11, 0},
      {"COALESCE('a long text', Code)", kExpTypeString, 0, 12, 0},
      {"COALESCE(NULL, Qty)", kExpTypeInteger, 0, 4, 0},
      {"IF(Active THEN Qty ELSE Ratio)", kExpTypeFloat, 0, 8, 0},
      {"IFNULL(Qty, 0, 1)", kExpTypeInteger, 0, 4, 0},
      {"CASE WHEN Active THEN Name ELSE 'x' END", kExpTypeString, 0, 41, 0},
      {"EXTRACT(YEAR FROM '2008-05-01')", kExpTypeInteger, 0, 4, 0},
      {"ROUND(Price, 2)", kExpTypeFloat, kExpSubCurrency, 8, 0},
      {"CEILING(Ratio)", kExpTypeLargeInt, 0, 8, 0},
      {"POWER(2, 3)", kExpTypeFloat, 0, 8, 0},
      {"TEXTOCCURS('a' IN Notes)", kExpTypeInteger, 0, 4, 0},
      {"SUM(Qty)", kExpTypeLargeInt, 0, 8, 0},
      {"SUM(Small)", kExpTypeInteger, 0, 4, 0},
      {"SUM(Price)", kExpTypeFloat, kExpSubCurrency, 8, 0},
      {"SUM(NULL)", kExpTypeFloat, 0, 8, 0},
      {"AVG(OrderDate)", kExpTypeDate, 0, 4, 0},
      {"MIN(ID)", kExpTypeInteger, 0, 4, 0},
      {"MAX(Name)", kExpTypeString, 0, 41, 0},
      {"COUNT(*)", kExpTypeInteger, 0, 4, 0},
      {"STDDEV(Qty)", kExpTypeFloat, 0, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Rewriting is off here so that the root keeps the type of the expression itself instead of
    // turning into a boolean comparison.
    TExpTokenPtr t = VerifyFilter(c.text, false, kSqlFlags);
    EXPECT_EQ(t->DataType, c.type);
    EXPECT_EQ(t->SubType, c.subtype);
    EXPECT_EQ(t->DataSize, c.size);
    EXPECT_EQ(t->Scale, c.scale);
  }
}

// The rewrite applies at the root and to the operands of AND, OR and NOT. Comparisons and
// arithmetic stay as they are, and so does the condition inside IF, which is still plain Active in
// the dump.
TEST(ExpressionVerifierTest, ConditionRewrite) {
  const struct {
    const char* text;
    // Passed as the second argument of VerifyFilter; the two Active entries at the root differ
    // only in this flag.
    bool wrap;
    const char* dump;
  } cases[] = {
      {"Active", true, "(= Active TRUE)"},
      {"Qty", true, "(= Qty TRUE)"},
      {"Qty AND Active", true, "(AND (= Qty TRUE) (= Active TRUE))"},
      {"NOT ID", true, "(NOT (= ID TRUE))"},
      {"Active OR Qty > 1", true, "(OR (= Active TRUE) (> Qty 1))"},
      {"Qty + 1", true, "(+ Qty 1)"},
      {"Active", false, "Active"},
      {"IF(Active THEN Flag ELSE Active)", true, "(= IF[Active,Flag,Active] TRUE)"},
      {"CAST(Qty AS BOOLEAN)", true, "(= CAST[Qty] TRUE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr t = VerifyFilter(c.text, c.wrap);
    EXPECT_EQ(Dump(t.get()), c.dump);
  }

  // Rewriting is on by default, yet arithmetic at the root is not wrapped and so keeps its integer
  // type.
  TExpTokenPtr t = VerifyFilter("Qty + 1");
  EXPECT_EQ(t->DataType, kExpTypeInteger);

  // The rewritten node is a boolean comparison over a copy of the value, and
  // every operand knows its parent again.
  t = VerifyFilter("NOT ID");
  EXPECT_EQ(t->DataType, kExpTypeBoolean);
  // NOT holds its single operand on the left, so this is the comparison inserted between NOT and
  // ID.
  const TExpToken* cmp = t->Left.get();
  EXPECT_EQ(cmp->Parent, t.get());
  // ID has the AutoInc subtype. It has to stay on the operand below and must not leak into the
  // boolean comparison.
  EXPECT_EQ(cmp->SubType, 0);
  EXPECT_EQ(cmp->DataSize, 2);
  EXPECT_EQ(cmp->Left->Kind, kExpColumn);
  EXPECT_EQ(cmp->Left->SubType, kExpSubAutoInc);
  EXPECT_EQ(cmp->Left->Parent, cmp);
  // A boolean value occupies two bytes, matching the DataSize of 2 above, and TRUE is stored as 1.
  EXPECT_EQ(cmp->Right->GetValueAs<uint16_t>(), 1);
  EXPECT_EQ(cmp->Right->Parent, cmp);
}

TEST(ExpressionVerifierTest, StringConstantsBesideDatesBecomeDates) {
  TExpTokenPtr t = VerifyFilter("OrderDate > '2008-05-01'");
  EXPECT_EQ(t->Right->DataType, kExpTypeDate);
  EXPECT_EQ(t->Right->DataSize, 4);
  // A date value is a day number: what EncodeDate returns, cut to a whole number and shifted by
  // kDateDelta.
  EXPECT_EQ(t->Right->GetValueAs<int32_t>(),
            static_cast<int32_t>(EncodeDate(2008, 5, 1)) + kDateDelta);
  // Only the type and value change; the token keeps its quoted source text.
  EXPECT_EQ(t->Right->Text, "'2008-05-01'");

  t = VerifyFilter("'10:30' < OrderTime");
  EXPECT_EQ(t->Left->DataType, kExpTypeTime);
  // Time values count milliseconds from midnight, so 10:30 is 630 minutes times 60000, or
  // 37800000. The constant is on the left here, showing that the conversion works from either
  // side.
  EXPECT_EQ(t->Left->GetValueAs<int32_t>(), (10 * 60 + 30) * 60000);

  t = VerifyFilter("OrderDate IN ('2008-05-01', '2008-05-02')");
  // Argument 0 is the tested column and the list follows it, so index 2 is the second string.
  // Checking that one shows the conversion goes past the first list item.
  EXPECT_EQ(t->GetArgument(2)->DataType, kExpTypeDate);

  // No column stands beside this string; the EXTRACT call alone makes it a time.
  t = VerifyFilter("EXTRACT(HOUR FROM '10:30')");
  EXPECT_EQ(t->GetArgument(0)->DataType, kExpTypeTime);
}

TEST(ExpressionVerifierTest, ExpectedTypeMessages) {
  const struct {
    const char* text;
    const char* message;
    // Counted from 1, and normally the start of the offending token: in Name > TRUE the constant
    // starts at column 8. A bad CAST length is reported at CAST itself, column 1, but a bad scale
    // at the scale argument, column 28.
    int32_t column;
  } cases[] = {
      {"Name > TRUE",
       "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found TRUE "
       "in filter expression",
       8},
      {"OrderDate > '2008-13-01'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2008-13-01' in "
       "filter expression",
       13},
      {"CAST(Flag AS DATE)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but "
       "instead found Flag in filter expression",
       6},
      {"Name LIKE 5", "Expected NULL, Memo expression but instead found 5 in filter expression",
       11},
      {"Ratio = Name",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found Name in filter expression",
       9},
      {"NOT Name", "Expected NULL, Boolean expression but instead found Name in filter expression",
       5},
      {"Raw = Raw", "Expected NULL expression but instead found Raw in filter expression", 7},
      {"Pic > 1",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression "
       "but instead found Pic in filter expression",
       1},
      {"OrderDate + Ratio",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found Ratio in filter expression",
       13},
      {"EXTRACT(DAY FROM 'soon')",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon' in filter "
       "expression",
       18},
      {"Amt = 1", "Expected column name but instead found Amt in filter expression", 1},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b' in filter expression",
       19},
      {"LASTAUTOINC(Name)", "Expected constant value but instead found Name in filter expression",
       13},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value in filter "
       "expression",
       10},
      {"CAST(Name AS VARCHAR(600))",
       "Length argument must be greater than 0 and less than or equal to 512 in filter "
       "expression",
       1},
      {"CAST(Name AS WIDECHAR(300))",
       "Length argument must be greater than 0 and less than or equal to 512 in filter "
       "expression",
       1},
      {"CAST(Amount AS DECIMAL(10, 6))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "in filter expression",
       28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { VerifyFilter(c.text, true, kSqlFlags); });
    // The checks below dereference the caught error, so the test has to stop here when nothing was
    // thrown.
    ASSERT_TRUE(error);
    // Every failure in this table carries the same code; only the message and the column tell the
    // cases apart.
    EXPECT_EQ(error->code, MOVARI_INVALIDFILTER);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->line, 1);
    EXPECT_EQ(error->column, c.column);
  }
}

TEST(ExpressionVerifierTest, ChecksAndWordsUsedByTheStatementLayer) {
  // NULL leads the list even when both sets are empty. Two entries are joined by a comma alone,
  // and the word "or" appears from three entries on.
  EXPECT_EQ(ExpectedTypeWords(0, 0), "NULL expression");
  EXPECT_EQ(ExpectedTypeWords(MakeTypeSet({4}), MakeSubTypeSet({0})), "NULL, Boolean expression");
  EXPECT_EQ(ExpectedTypeWords(MakeTypeSet({2, 10}), MakeSubTypeSet({0})),
            "NULL, Date, or Time expression");

  // The code and context name set here replace the filter wording, so the same checks report
  // errors in terms of a SELECT statement.
  TExpressionVerifier verifier;
  verifier.ErrorCode = MOVARI_SQLPARSE;
  verifier.ContextName = "SELECT SQL statement";
  // Built by hand with just a kind, a text and a position, which is enough for a check that looks
  // at the token and not at a tree.
  TExpToken fn;
  fn.Kind = kExpFunction;
  fn.Text = "UPPER";
  fn.Line = 2;
  fn.Column = 7;
  auto error = CatchEngineError([&] { verifier.RequireColumnOrConstant(fn); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "Expected column name, or constant value but instead found UPPER in SELECT SQL "
            "statement");
  // The full text adds the error number, the category and the position, none of which are part of
  // the message field.
  EXPECT_EQ(error->what,
            "MOVARI Engine Error # 11949 SQL parsing error - Expected column name, or constant "
            "value but instead found UPPER in SELECT SQL statement at line 2, column 7");

  // ErrorAtNode points at the token that starts last in the subtree.
  TExpTokenPtr tree = test::ParseFilter("a +\n  b * c");
  error = CatchEngineError([&] { verifier.ErrorAtNode(*tree, "Too late"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Too late in SELECT SQL statement");
  EXPECT_EQ(error->line, 2);
  EXPECT_EQ(error->column, 7);

  TExpToken untyped;
  verifier.CheckNumeric(untyped, true);  // untyped passes when allowed
  EXPECT_TRUE(CatchEngineError([&] { verifier.CheckNumeric(untyped, false); }));

  // These trees are parsed but not verified, so the helpers must work without resolved columns or
  // types.
  TExpTokenPtr upper = test::ParseFilter("UPPER(Name)");
  EXPECT_TRUE(IsCaseFunction(upper.get()));
  EXPECT_TRUE(IsCaseFunctionOfColumn(upper.get()));
  // A constant argument is not enough: the call has to be applied directly to a column.
  EXPECT_FALSE(IsCaseFunctionOfColumn(test::ParseFilter("UPPER('x')").get()));
  EXPECT_TRUE(IsTextSearchToken(test::ParseFilter("TEXTSEARCH('a' IN b)").get()));
}

// Verification appends a third, boolean argument to NULLIF, so a second pass must recognise a call
// that already has it.
TEST(ExpressionVerifierTest, NullIfGetsItsWorkNodeOnce) {
  TExpTokenPtr t = VerifyFilter("NULLIF(Qty, 0)", false);
  // Stops the test if the argument is absent, since index 2 is read next.
  ASSERT_EQ(t->ArgumentCount(), 3u);
  EXPECT_EQ(t->GetArgument(2)->DataType, kExpTypeBoolean);
  EXPECT_EQ(t->DataType, kExpTypeInteger);

  // Verifying the same tree again (a server re-verifying a received filter)
  // neither adds another work node nor changes the types.
  TExpressionVerifier verifier;
  // The resolver takes its object through a pointer to non-const, hence the cast on the shared
  // column list.
  verifier.SetColumnResolver(const_cast<std::vector<test::TestColumn>*>(&test::OrderColumns()),
                             test::ResolveOrderColumn);
  verifier.Verify(t.get(), false, true);
  EXPECT_EQ(t->ArgumentCount(), 3u);
  EXPECT_EQ(t->DataType, kExpTypeInteger);

  // As a condition the comparison takes over the call, work node included.
  t = VerifyFilter("NULLIF(Qty, 0)");
  EXPECT_EQ(Dump(t.get()), "(= NULLIF[Qty,0,NULL] TRUE)");
  EXPECT_EQ(t->Left->ArgumentCount(), 3u);
  // The call now sits below the comparison, so its arguments must point to the node at its new
  // place and not to the former root.
  EXPECT_EQ(t->Left->GetArgument(2)->Parent, t->Left.get());
}

TEST(ExpressionVerifierTest, RegisteredFunctionArgumentsAreChecked) {
  TExpressionParser parser;
  // Returning false means the name is not registered. Case is ignored, so TAX in the text finds
  // Tax.
  const TExpFunctionFinder finder = [](std::string_view name, TExpFunctionDecl& decl) {
    if (!SameCp1252NoCase(name, "Tax")) return false;
    decl.ResultType = kExpTypeBoolean;
    // One float parameter accepts any of the numeric types listed in the message below, which is
    // why the currency column Price passes.
    decl.Params = {{kExpTypeFloat, 0}};
    return true;
  };
  // Parser and verifier each have a hook of their own, and both get the same finder so that they
  // agree on the declaration.
  parser.OnFindCustomFunction = finder;
  TExpressionVerifier verifier;
  verifier.OnFindCustomFunction = finder;
  verifier.SetColumnResolver(const_cast<std::vector<test::TestColumn>*>(&test::OrderColumns()),
                             test::ResolveOrderColumn);

  TExpTokenPtr t = test::ParseText(parser, "TAX(Price)");
  verifier.Verify(t.get(), true, true);
  EXPECT_EQ(Dump(t.get()), "(= TAX[Price] TRUE)");  // a boolean result is a condition

  t = test::ParseText(parser, "TAX(Name)");
  // Parsing happened outside the lambda, so the caught error can come only from verification.
  auto error = CatchEngineError([&] { verifier.Verify(t.get(), true, true); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
            "expression but instead found Name in filter expression");
}

}  // namespace
}  // namespace kt7
