/*
 * Checks how filter and statement texts become expression trees. Most tests parse a text and
 * compare the tree as Dump writes it, with operators as (op left right) and functions as
 * name[arguments], then look at codes, types, values and positions on single nodes. Others install
 * the parser's callbacks for parameters, sub-queries and registered functions, or drive the
 * tokenizer directly, where SetText and a first NextToken must come before any parsing. Wrong
 * texts are held against the exact message, line and column, and a seeded random test checks which
 * words are columns and which are functions.
 */
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "expression_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CatchEngineError;
using test::Dump;
using test::ParseFilter;
using test::ParseText;

// The rows show the order from loosest to tightest: OR, AND, NOT, comparison, then + - and ||,
// then * and MOD, then the sign. Operators of one level group from the left, so a - b - c is (a -
// b) - c and a || b + c adds last.
TEST(ExpressionParserTest, PrecedenceFromOrToPrimary) {
  const struct {
    const char* text;
    const char* dump;
  } cases[] = {
      {"a OR b AND NOT c = 1", "(OR a (AND b (NOT (= c 1))))"},
      {"a AND b OR c", "(OR (AND a b) c)"},
      {"NOT a + 1 > b * 2", "(NOT (> (+ a 1) (* b 2)))"},
      {"a + b * c - d", "(- (+ a (* b c)) d)"},
      {"a - b - c", "(- (- a b) c)"},
      {"-a * b", "(* (- a) b)"},
      {"a MOD 2 = 1", "(= (MOD a 2) 1)"},
      {"(a OR b) AND c", "(AND (OR a b) c)"},
      {"a || b + c", "(+ (|| a b) c)"},
      {"1-2", "(- 1 2)"},
      {"a!b = x$y@z", "(= a!b x$y@z)"},
      {"[Count] > 5", "(> Count 5)"},
      {"\"My \"\"Col\"\"\" = 1", "(= My \"Col\" 1)"},
      {"Qty * 2 > 10 AND Name LIKE 'A%'", "(AND (> (* Qty 2) 10) (LIKE Name 'A%'))"},
      {"Name IN ('A', 'B')", "(IN Name 'A' 'B')"},
      {"x not between 1 and 5", "(not between x 1 5)"},
      {"Name NOT LIKE 'a!%' ESCAPE '!'", "(NOT LIKE Name 'a!%' '!')"},
      {"Name IS NULL", "(IS NULL Name NULL)"},
      {"Name IS  NOT NULL", "(IS  NOT NULL Name NULL)"},
      {"a = 1 -- the rest is a comment", "(= a 1)"},
      {"/* lead */ a /* mid\n */ = 1", "(= a 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Redundant parentheses leave no node of their own; they show only in the shape of the tree.
    EXPECT_EQ(Dump(ParseFilter(c.text).get()), c.dump);
  }
}

TEST(ExpressionParserTest, ComparisonOperatorsMayBeSplitByBlanks) {
  const struct {
    // The operator is found from its characters, whether or not blanks stand between them.
    const char* text;
    uint8_t code;
    const char* op;
  } cases[] = {
      {"a < > b", kOpNotEqual, "< >"},   {"a <> b", kOpNotEqual, "<>"},
      {"a >< b", kOpNotEqual, "><"},     {"a < = b", kOpLessEqual, "< ="},
      {"a >= b", kOpGreaterEqual, ">="}, {"a < b", kOpLess, "<"},
      {"a > b", kOpGreater, ">"},        {"a = b", kOpEqual, "="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = ParseFilter(c.text);
    EXPECT_EQ(tree->Kind, kExpBinary);
    EXPECT_EQ(tree->Code, c.code);
    // The node keeps the operator as the source wrote it, blanks included, while the code is the
    // same for all spellings. Code that compares operators must therefore use Code and not Text.
    EXPECT_EQ(tree->Text, c.op);
    EXPECT_EQ(tree->DataType, kExpTypeBoolean);
    // The operand after the operator shows that both characters were consumed, not just the first.
    EXPECT_EQ(Dump(tree->Right.get()), "b");
  }
}

TEST(ExpressionParserTest, Literals) {
  // #65 is the character with that code, an "A", held as a text of one character and its ending
  // zero, hence the size of 2.
  TExpTokenPtr t = ParseFilter("Code = #65");
  EXPECT_EQ(t->Right->DataType, kExpTypeString);
  EXPECT_EQ(t->Right->DataSize, 2);
  EXPECT_STREQ(t->Right->ValueText(), "A");

  t = ParseFilter("Name = 'O''Brien'");
  // A doubled quote stands for one quote in the value, while Text keeps the source form with both.
  EXPECT_STREQ(t->Right->ValueText(), "O'Brien");
  EXPECT_EQ(t->Right->Text, "'O''Brien'");
  // O'Brien has 7 characters, and the ending zero makes 8.
  EXPECT_EQ(t->Right->DataSize, 8);
  EXPECT_EQ(t->Right->IsNull, 0);

  // An empty text literal is a NULL constant of string type; its single byte is the ending zero.
  t = ParseFilter("Name = ''");
  EXPECT_EQ(t->Right->Kind, kExpConstant);
  EXPECT_EQ(t->Right->IsNull, 1);
  EXPECT_EQ(t->Right->DataType, kExpTypeString);
  EXPECT_EQ(t->Right->DataSize, 1);

  // The smallest type that holds the number is chosen: 2147483647 is the last value that fits 32
  // bits, the next one takes 64, and twenty nines exceed even those and become a float. A decimal
  // point or an exponent makes a float in any case, so 1E3 is one although its value is whole.
  const struct {
    const char* text;
    uint8_t type;
    int32_t size;
  } numbers[] = {
      {"Amount > 2147483647", kExpTypeInteger, 4},
      {"Amount > 2147483648", kExpTypeLargeInt, 8},
      {"Amount > 99999999999999999999", kExpTypeFloat, 8},
      {"Amount > 1E3", kExpTypeFloat, 8},
      {"Amount > 12.5", kExpTypeFloat, 8},
      {"Amount > .5", kExpTypeFloat, 8},
      {"Amount > 1e-3", kExpTypeFloat, 8},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    t = ParseFilter(n.text);
    EXPECT_EQ(t->Right->DataType, n.type);
    EXPECT_EQ(t->Right->DataSize, n.size);
  }
  // The value is read at its new width, which shows that it was not cut to 32 bits on the way.
  EXPECT_EQ(ParseFilter("a > 2147483648")->Right->GetValueAs<int64_t>(), 2147483648LL);
  EXPECT_DOUBLE_EQ(ParseFilter("a > 1E3")->Right->GetValueAs<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(ParseFilter("a > .5")->Right->GetValueAs<double>(), 0.5);

  // TRUE and FALSE are known in any case and stored as 1 and 0 in two bytes.
  t = ParseFilter("Active = TRUE OR Active = false");
  EXPECT_EQ(t->Left->Right->DataType, kExpTypeBoolean);
  EXPECT_EQ(t->Left->Right->GetValueAs<uint16_t>(), 1);
  EXPECT_EQ(t->Right->Right->GetValueAs<uint16_t>(), 0);

  t = ParseFilter("a = NULL");
  EXPECT_EQ(t->Right->IsNull, 1);
  // The word NULL has no type of its own, unlike the empty text above, which is NULL but still a
  // string.
  EXPECT_EQ(t->Right->DataType, kExpTypeNone);
}

TEST(ExpressionParserTest, UnaryTextAndPositions) {
  TExpTokenPtr t = ParseFilter("-Qty");
  EXPECT_EQ(t->Kind, kExpUnary);
  EXPECT_EQ(t->Code, kOpNegate);
  // The text of a signed operand covers the sign and the operand together.
  EXPECT_EQ(t->Text, "-Qty");

  TExpressionParser parser;
  t = ParseText(parser, "a = 1 AND\r\n\r\n  b=2");
  EXPECT_EQ(t->Right->Line, 3);
  // A binary node takes the position of its operator, and a column that of its name; columns count
  // from 1, with the two blanks included.
  EXPECT_EQ(t->Right->Column, 4);  // the "=" of b=2
  EXPECT_EQ(t->Right->Left->Column, 3);

  // A text that starts inside a statement keeps that statement's columns on
  // its first line only.
  parser.SetText("a =\nb", 5, 10);
  // SetText only sets the text and its start. The first token has to be fetched before
  // ParseExpression, which begins with the current one.
  parser.NextToken();
  t = parser.ParseExpression(poPredicates);
  EXPECT_EQ(t->Line, 5);
  // The text starts at column 10 and the "=" is its third character: 10 + 2 = 12.
  EXPECT_EQ(t->Column, 12);
  EXPECT_EQ(t->Right->Line, 6);
  // After the line break the start column no longer applies, and counting begins at 1 again.
  EXPECT_EQ(t->Right->Column, 1);
}

// Each function takes its SQL keywords or plain commas between arguments, and both forms give the
// same list of arguments. The order in the source is kept, so REPLACE holds what to find, what to
// put in, and where.
TEST(ExpressionParserTest, FunctionSyntax) {
  // The aggregates flag is needed for COUNT and SUM; without it the same words are refused.
  const uint8_t f = poPredicates | poAggregates;
  const struct {
    const char* text;
    const char* dump;
    // Other names for a function share its code, as ucase does with UPPER. The TRIM direction is
    // not an argument but picks the code, and so does the part named in EXTRACT. RTRIM(Name) is
    // given a blank as its first argument, so later steps see the same two arguments in every
    // trim.
    uint8_t code;
  } cases[] = {
      {"UPPER(Name)", "UPPER[Name]", kFnUpper},
      {"ucase(Name)", "ucase[Name]", kFnUpper},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING[Name,2,3]", kFnSubstring},
      {"SUBSTRING(Name, 2)", "SUBSTRING[Name,2]", kFnSubstring},
      {"REPLACE('a' WITH 'b' IN Name)", "REPLACE['a','b',Name]", kFnReplace},
      {"POSITION('a' IN Name)", "POSITION['a',Name]", kFnPos},
      {"OCCURS('a', Name)", "OCCURS['a',Name]", kFnOccurs},
      {"LEFT(Name FOR 3)", "LEFT[Name,3]", kFnLeft},
      {"CONCAT(a WITH b)", "CONCAT[a,b]", kFnConcat},
      {"TRIM(LEADING ' ' FROM Name)", "TRIM[' ',Name]", kFnLTrim},
      {"TRIM(both 'x', Name)", "TRIM['x',Name]", kFnAllTrim},
      {"RTRIM(Name)", "RTRIM[ ,Name]", kFnRTrim},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT[d]", 55},
      {"ROUND(x TO 2)", "ROUND[x,2]", kFnRound},
      {"TRUNC(x)", "TRUNC[x]", kFnTruncate},
      {"MOD(7, 2)", "MOD[7,2]", kFnMod},
      {"POWER(2 TO 10)", "POWER[2,10]", kFnPower},
      {"PI", "PI[]", kFnPi},
      {"CURRENT_DATE()", "CURRENT_DATE[]", kFnCurrentDate},
      {"RAND(RANGE 10)", "RAND[10]", kFnRand},
      {"IF(a > 1 THEN 'x' ELSE 'y')", "IF[(> a 1),'x','y']", kFnIf},
      {"IFNULL(a, 0, 1)", "IFNULL[a,0,1]", kFnIfNull},
      {"NULLIF(a, 0)", "NULLIF[a,0]", kFnNullIf},
      {"COALESCE(a, b, 'c')", "COALESCE[a,b,'c']", kFnCoalesce},
      {"TEXTSEARCH('w' IN Notes)", "TEXTSEARCH['w',Notes]", kFnTextSearch},
      {"LASTAUTOINC('Orders')", "LASTAUTOINC['Orders']", kFnLastAutoInc},
      {"COUNT(*)", "COUNT[*]", kFnCount},
      {"sum(Qty * 2)", "sum[(* Qty 2)]", kFnSum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr t = ParseFilter(c.text, f);
    EXPECT_EQ(Dump(t.get()), c.dump);
    EXPECT_EQ(t->Kind, kExpFunction);
    // The code is what tells the functions apart, since the name in the dump is only the source
    // spelling.
    EXPECT_EQ(t->Code, c.code);
  }
  // First types that the verifier later confirms.
  EXPECT_EQ(ParseFilter("LENGTH(a)")->DataType, kExpTypeInteger);
  // FLOOR gives a 64-bit integer whatever its argument turns out to be, so the type can be set
  // before the columns are known.
  EXPECT_EQ(ParseFilter("FLOOR(a)")->DataType, kExpTypeLargeInt);
  // 39 bytes are the 38 characters of a GUID in braces and the ending zero.
  EXPECT_EQ(ParseFilter("CURRENT_GUID")->DataSize, 39);
  EXPECT_EQ(ParseFilter("TEXTOCCURS('a' IN b)")->DataType, kExpTypeWord);
}

TEST(ExpressionParserTest, CaseCopiesItsValueIntoEachCondition) {
  // CASE becomes two lists that run side by side: conditions in argument 0 and results in argument
  // 1. The results have one entry more, the ELSE, so here two conditions meet three results.
  TExpTokenPtr t = ParseFilter("CASE Grade WHEN 'A' THEN 1 WHEN 'B' THEN 2 ELSE 0 END");
  EXPECT_EQ(Dump(t.get()), "CASE[CASE[(= Grade 'A'),(= Grade 'B')],CASE[1,2,0]]");
  const TExpToken* conditions = t->GetArgument(0);
  EXPECT_EQ(conditions->Code, kFnCaseConditions);
  EXPECT_EQ(t->GetArgument(1)->Code, kFnCaseResults);
  // The value after CASE is copied into each comparison. A node has one owner, so a shared pointer
  // to the same column would not do.
  EXPECT_NE(conditions->GetArgument(0)->Left.get(), conditions->GetArgument(1)->Left.get());

  t = ParseFilter("CASE WHEN a > 1 THEN 'x' END");
  EXPECT_EQ(Dump(t.get()), "CASE[CASE[(> a 1)],CASE['x',NULL]]");
  // Without an ELSE the parser adds a NULL itself, so the list of results is one longer than the
  // conditions here too and later code needs no special case.
  const TExpToken* missing_else = t->GetArgument(1)->GetArgument(1);
  EXPECT_EQ(missing_else->Text, "NULL");
  EXPECT_EQ(missing_else->IsNull, 1);
}

TEST(ExpressionParserTest, TypeNames) {
  TExpTokenPtr t = ParseFilter("CAST(Amount AS DECIMAL(10, 2))");
  EXPECT_EQ(t->Code, kFnCast);
  EXPECT_EQ(t->DataType, kExpTypeBcd);
  // The cast keeps the value to convert and, as two further constants, the precision of 10 and the
  // scale of 2.
  ASSERT_EQ(t->ArgumentCount(), 3u);
  EXPECT_EQ(t->GetArgument(1)->GetValueAs<int32_t>(), 10);
  EXPECT_EQ(t->GetArgument(2)->GetValueAs<int32_t>(), 2);

  const struct {
    const char* type;
    uint8_t data_type;
    // Types stored alike are told apart by the subtype: MONEY is a float, while CHAR, VARCHAR and
    // GUID are all strings.
    uint8_t subtype;
  } cases[] = {
      {"INT IDENTITY", kExpTypeInteger, kExpSubAutoInc},
      {"AUTOINC", kExpTypeInteger, 29},
      {"MONEY", kExpTypeFloat, kExpSubCurrency},
      {"CHAR(5)", kExpTypeString, 31},
      {"VARCHAR(5)", kExpTypeString, 0},
      {"WIDECHAR(5)", kExpTypeString, 32},
      {"GUID", kExpTypeString, kExpSubGuid},
      {"VARBINARY(4)", kExpTypeVarBytes, 0},
      {"memo", kExpTypeBlob, kExpSubMemo},
      {"GRAPHIC", kExpTypeBlob, 26},
      {"BIT", kExpTypeBoolean, 0},
      {"TIMESTAMP", kExpTypeTimestamp, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each type is parsed inside a CAST, since that is where an expression may name one.
    t = ParseFilter(std::string("CAST(x AS ") + c.type + ")");
    EXPECT_EQ(t->DataType, c.data_type);
    EXPECT_EQ(t->SubType, c.subtype);
  }

  TExpressionParser parser;
  parser.SetText("NOTATYPE", 1, 1);
  parser.NextToken();
  TExpToken node;
  // An unknown type name gives false instead of an error here, and the token stays current, so the
  // caller can still try to read it as something else.
  EXPECT_FALSE(parser.ParseTypeName(node, 0, true));
  EXPECT_TRUE(parser.IsKeyword("NOTATYPE"));  // nothing consumed
}

TEST(ExpressionParserTest, QualifiedNamesStarsAndParameters) {
  // The flags open up what plain filters refuse: names with a table in front, the star, and
  // parameters.
  const uint8_t sql = poPredicates | poQualifiedNames | poStar | poParameters | poAggregates;
  TExpTokenPtr t = ParseFilter("o.Name = 'x'", sql);
  EXPECT_EQ(t->Left->TableName, "o");
  EXPECT_EQ(t->Left->Name, "Name");
  // Text holds the full spelling, while table and column are also kept apart for the lookup.
  EXPECT_EQ(t->Left->Text, "o.Name");

  // A table may be given by its file path. Folder and extension are dropped, so c:\data\Orders.dat
  // is known as Orders.
  t = ParseFilter("[c:\\data\\Orders.dat].[Ship Date] > 1", sql);
  EXPECT_EQ(t->Left->TableName, "Orders");
  EXPECT_EQ(t->Left->Name, "Ship Date");

  t = ParseFilter("o.*", sql);
  // A star behind a table name is a column node with the name "*" that still says which table it
  // belongs to.
  EXPECT_EQ(t->Name, "*");
  EXPECT_EQ(t->TableName, "o");

  std::vector<TExpToken*> parameters;
  TExpressionParser parser;
  // The pointers handed out belong to the tree, so they are good only while t holds that tree.
  parser.OnParameter = [&parameters](TExpToken* p) { parameters.push_back(p); };
  t = ParseText(parser, "a = ? AND b = ?", sql);
  ASSERT_EQ(parameters.size(), 2u);
  // Parameters are reported in the order of the text, which lets a caller match them with values
  // by position.
  EXPECT_EQ(parameters[0], t->Left->Right.get());
  // A parameter is NULL until a value is put in.
  EXPECT_EQ(parameters[1]->IsNull, 1);

  // "*" is a column only where allowed: not as an operand.
  auto error = CatchEngineError([&] { ParseFilter("* + 1", sql); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid expression + found  in filter expression");
}

TEST(ExpressionParserTest, SeamsForSubQueriesAndRegisteredFunctions) {
  // The parser only passes this pointer on into the tree, so a made-up address is enough to
  // recognise it again.
  auto* const fake_query = reinterpret_cast<TDataQuery*>(0x1000);
  TExpressionParser parser;
  // The callback has to consume the tokens of the sub-query and stop at the closing parenthesis,
  // which it leaves for the parser. It hands back the source text and the query that the tree will
  // refer to.
  parser.OnSubQuery = [fake_query](TExpressionParser& p, std::string& text) {
    // Marks the current token, SELECT, as the start of the text that GetTextFromStart returns.
    p.SaveStart();
    while (!p.IsToken(')') && !p.IsToken(kTokenEnd)) p.NextToken();
    // The text ends before the current token, so the closing parenthesis is not part of it.
    text = p.GetTextFromStart();
    return fake_query;
  };
  TExpTokenPtr t =
      ParseText(parser, "ID NOT IN (SELECT ID FROM x) AND b = 1", poPredicates | poSubQueries);
  const TExpToken* in = t->Left.get();
  // A list and a sub-query share the words NOT IN but get different codes, since the second is
  // answered by running a query.
  EXPECT_EQ(in->Code, kOpNotInSubQuery);
  ASSERT_EQ(in->ArgumentCount(), 2u);
  // The second argument is a column node that does no more than hold the query and its text.
  EXPECT_EQ(in->GetArgument(1)->Kind, kExpColumn);
  EXPECT_EQ(in->GetArgument(1)->Query, fake_query);
  EXPECT_EQ(in->GetArgument(1)->Text, "SELECT ID FROM x");

  // Without the sub-query flag the word SELECT itself is refused, before any callback would be
  // needed.
  auto error = CatchEngineError([] { ParseFilter("ID IN (SELECT ID FROM x)"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid expression SELECT found  in filter expression");

  // The parser asks here about a name it does not know. False means "not a function", so the name
  // can still be a column.
  parser.OnFindCustomFunction = [](std::string_view name, TExpFunctionDecl& decl) {
    if (!SameCp1252NoCase(name, "Tax")) return false;
    decl.ResultType = kExpTypeFloat;
    decl.ResultSubType = kExpSubCurrency;
    // The number of entries fixes how many arguments a call must have, here a float and a string.
    decl.Params = {{kExpTypeFloat, 21}, {kExpTypeString, 0}};
    return true;
  };
  t = ParseText(parser, "TAX(Price * 2, 'ON')");
  // Each registered function gets the same code, so it is known later only by its name.
  EXPECT_EQ(t->Code, kFnCustom);
  EXPECT_EQ(t->DataType, kExpTypeFloat);
  EXPECT_EQ(t->DataSize, 8);
  EXPECT_EQ(Dump(t.get()), "TAX[(* Price 2),'ON']");
  // The declaration asks for two arguments, so after the first one a comma is due and the closing
  // parenthesis is the error.
  error = CatchEngineError([&] { ParseText(parser, "TAX(1)"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Expected , but instead found ) in filter expression");
}

TEST(ExpressionParserTest, ErrorsNameWhatWasExpectedWithPosition) {
  // Most rows allow predicates; those with 0 show that LIKE, IS NULL and NOT IN are refused as
  // invalid when they are not allowed.
  const uint8_t f = poPredicates;
  const struct {
    const char* text;
    uint8_t flags;
    // "Missing" is used when the text ends too soon and "Expected ... but instead found" when
    // another token stands there.
    const char* message;
    int32_t line;
    // For a text that ends too soon the position is one past its last character: "a BETWEEN 1" has
    // 11 characters, so column 12. An open comment followed by a line end is reported on the new
    // line, at 2, 1.
    int32_t column;
  } cases[] = {
      {"Qty > (1 + )", f, "Expected expression but instead found ) in filter expression", 1, 12},
      {"Count > 5", f, "Invalid expression Count found  in filter expression", 1, 1},
      {"Code = #256", f, "Expected character constant but instead found #256 in filter expression",
       1, 8},
      {"CAST(x AS CHAR)", f, "Expected ( but instead found ) in filter expression", 1, 15},
      {"a = 1 /* open", f, "Missing / in filter expression", 1, 14},
      {"a = 1 /* open\n", f, "Missing / in filter expression", 2, 1},
      {"Name = 'abc", f, "Expected ' but instead found 'ab in filter expression", 1, 8},
      {"[Name = 1", f, "Expected ] but instead found [Name =  in filter expression", 1, 1},
      {"a | b", f, "Expected | but instead found b in filter expression", 1, 5},
      {"a |", f, "Missing | in filter expression", 1, 4},
      {"a BETWEEN 1", f, "Missing AND in filter expression", 1, 12},
      {"a IS", f, "Missing NULL or NOT in filter expression", 1, 5},
      {"a IS NOT 5", f, "Expected NULL but instead found 5 in filter expression", 1, 10},
      {"a NOT 5", f, "Expected expression but instead found 5 in filter expression", 1, 7},
      {"a LIKE 'x'", 0, "Invalid expression LIKE found  in filter expression", 1, 3},
      {"a IS NULL", 0, "Invalid expression IS NULL found  in filter expression", 1, 3},
      {"a NOT IN (1)", 0, "Invalid expression NOT IN found  in filter expression", 1, 3},
      {"t.a = 1", f, "Invalid expression t. found  in filter expression", 1, 1},
      {"LEFT(Name 3)", f, "Expected FOR or , but instead found 3 in filter expression", 1, 11},
      {"TRIM(X FROM a)", f,
       "Expected LEADING, TRAILING, or BOTH but instead found X in filter expression", 1, 6},
      {"EXTRACT(EPOCH FROM a)", f,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found EPOCH in filter expression",
       1, 9},
      {"MOD(1 2)", f, "Expected , but instead found 2 in filter expression", 1, 7},
      {"CAST(x AS NUMBER)", f,
       "Expected SQL data type but instead found NUMBER in filter expression", 1, 11},
      {"CASE a THEN 1 END", f, "Expected WHEN but instead found THEN in filter expression", 1, 8},
      {"a = 1.2.3", f, "Expected numeric expression but instead found 1.2.3 in filter expression",
       1, 5},
      {"a = 1 = 2", f, "Expected end of expression but instead found = in filter expression", 1, 7},
      {"a = 1 AND\n\n) ", f, "Expected expression but instead found ) in filter expression", 3, 1},
      {"", f, "Missing expression in filter expression", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { ParseFilter(c.text, c.flags); });
    // ASSERT is needed, since the lines after it read the error; a text that parsed by mistake
    // would leave nothing to read.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MOVARI_INVALIDFILTER);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->column, c.column);
  }
}

// Checks the full message, which is put together from the parser's own members as well as from the
// text.
TEST(ExpressionParserTest, RaisedErrorCarriesOwnerContext) {
  TExpressionParser parser;
  parser.TableName = "Orders";
  parser.DatabaseName = "c:\\data\\";
  auto error = CatchEngineError([&] { ParseText(parser, "Qty > (1 + )"); });
  ASSERT_TRUE(error);
  // The table name is used in the message but the database name is not.
  EXPECT_EQ(error->what,
            "MOVARI Engine Error # 10051 Filter error for the table 'Orders' - Expected "
            "expression but instead found ) in filter expression at line 1, column 12");

  // The settings stay on the parser from one text to the next, so a statement parser sets the code
  // and context once for all its expressions.
  parser.ErrorCode = MOVARI_SQLPARSE;
  parser.ContextName = "SELECT SQL statement";
  error = CatchEngineError([&] { ParseText(parser, "a IN (1,", poPredicates); });
  ASSERT_TRUE(error);
  // The text "a IN (1," has 8 characters, so the missing expression is reported at column 9.
  EXPECT_EQ(error->what,
            "MOVARI Engine Error # 11949 SQL parsing error - Missing expression in SELECT SQL "
            "statement at line 1, column 9");

  // Messages are cut to 255 characters.
  error = CatchEngineError([] { ParseFilter("a = '" + std::string(400, 'x')); });
  ASSERT_TRUE(error);
  // The open string is far longer than the limit, so the cut message has exactly 255 characters.
  EXPECT_EQ(error->message.size(), 255u);
}

TEST(ExpressionParserTest, NestingAndChainsStayWithinTheDepthLimit) {
  // A hundred pairs of parentheses are within the limit and leave no trace in the tree.
  std::string nested = std::string(100, '(') + "a" + std::string(100, ')') + " = 1";
  EXPECT_EQ(Dump(ParseFilter(nested).get()), "(= a 1)");

  // Operators of one level group from the left, so 800 terms make a tree about 800 levels deep
  // although nothing is in parentheses. That must still be allowed.
  std::string chain = "a = 0";
  for (int i = 1; i < 800; ++i) chain += " OR a = " + std::to_string(i);
  EXPECT_EQ(ParseFilter(chain)->Code, kOpOr);

  // The parser goes one level deeper for each parenthesis. It must stop with an error of its own
  // here, because running out of stack could not be caught.
  const std::string deep = std::string(100000, '(') + "a";
  auto error = CatchEngineError([&] { ParseFilter(deep); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Expression nested too deeply in filter expression");

  // This chain needs no deep recursion to parse, but the tree would lean 5000 levels to the left,
  // and the functions that walk it would pay for that.
  std::string long_chain = "a";
  for (int i = 0; i < 5000; ++i) long_chain += " + a";
  error = CatchEngineError([&] { ParseFilter(long_chain); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Expression nested too deeply in filter expression");
}

// The statement parser uses the same tokenizer, so tokens, their text and the two marks are tested
// without parsing an expression.
TEST(ExpressionParserTest, TokenizerServesTheStatementParser) {
  TExpressionParser parser;
  parser.SetText("SELECT [a b], 'it''s', \"q\"\"n\" FROM\r\n t -- done", 1, 1);
  EXPECT_EQ(parser.NextToken(), kTokenIdentifier);
  // Keywords compare without regard to case.
  EXPECT_TRUE(parser.IsKeyword("select"));
  EXPECT_EQ(parser.NextToken(), kTokenBracketName);
  // Marks the bracketed name as the start of the text fetched at the end; the tokens read from
  // here on do not move the mark.
  parser.SaveStart();
  // A name in brackets does not count as a keyword even when the letters match, which is how a
  // column can bear a reserved word.
  EXPECT_FALSE(parser.IsKeyword("a b"));
  EXPECT_EQ(parser.GetTokenString(), "a b");
  // A single character serves as its own token code.
  EXPECT_EQ(parser.NextToken(), ',');
  EXPECT_EQ(parser.NextToken(), kTokenString);
  // GetTokenString gives the value with quotes resolved, while GetTokenText gives the token as it
  // stands in the source.
  EXPECT_EQ(parser.GetTokenString(), "it's");
  EXPECT_EQ(parser.GetTokenText(), "'it''s'");
  parser.NextToken();
  EXPECT_EQ(parser.NextToken(), kTokenQuotedName);
  EXPECT_EQ(parser.GetTokenString(), "q\"n");
  // The second mark is independent of the first, so a part can be marked inside a longer stretch.
  parser.SaveStart2();
  parser.NextToken();  // FROM
  parser.NextToken();  // t
  EXPECT_EQ(parser.GetTokenLine(), 2);
  // The line begins with a blank, so t stands in column 2.
  EXPECT_EQ(parser.GetTokenColumn(), 2);
  // The comment is skipped like a blank, so the end follows directly after t.
  EXPECT_EQ(parser.NextToken(), kTokenEnd);
  // From the first mark the source comes back unchanged, line break included, and stops after the
  // last token before the comment.
  EXPECT_EQ(parser.GetTextFromStart(), "[a b], 'it''s', \"q\"\"n\" FROM\r\n t");
  // From the second mark the line break and the blank behind it come back as one blank.
  EXPECT_EQ(parser.GetTextFromStart2(), "\"q\"\"n\" FROM t");
}

// A plain identifier is a column unless it names an aggregate, a function,
// TRUE, FALSE or NULL (in any case); names near those, other characters and
// bracketed or quoted forms are columns, and a registered function is found
// under any name that is not built in. Seeded: KT7_PARSER_WORD_SEED replays.
TEST(ExpressionParserTest, IdentifiersAreColumnsUnlessTheyNameAFunction) {
  // The names are in upper case because the random words below are put in upper case before they
  // are looked up here.
  static const char* const kBuiltIn[] = {"SUM",
                                         "RUNSUM",
                                         "COUNT",
                                         "MIN",
                                         "MAX",
                                         "AVG",
                                         "STDDEV",
                                         "LOWER",
                                         "LCASE",
                                         "UPPER",
                                         "UCASE",
                                         "LENGTH",
                                         "ABS",
                                         "SIGN",
                                         "YEARSFROMMSECS",
                                         "DAYSFROMMSECS",
                                         "HOURSFROMMSECS",
                                         "MINSFROMMSECS",
                                         "SECSFROMMSECS",
                                         "MSECSFROMMSECS",
                                         "ACOS",
                                         "ASIN",
                                         "ATAN",
                                         "COS",
                                         "COT",
                                         "DEGREES",
                                         "EXP",
                                         "LOG",
                                         "LOG10",
                                         "RADIANS",
                                         "SIN",
                                         "SQRT",
                                         "TAN",
                                         "CEILING",
                                         "CEIL",
                                         "FLOOR",
                                         "CASE",
                                         "LEFT",
                                         "RIGHT",
                                         "REPEAT",
                                         "CONCAT",
                                         "SUBSTRING",
                                         "REPLACE",
                                         "POS",
                                         "POSITION",
                                         "OCCURS",
                                         "CAST",
                                         "TRIM",
                                         "ALLTRIM",
                                         "LTRIM",
                                         "RTRIM",
                                         "EXTRACT",
                                         "ROUND",
                                         "TRUNCATE",
                                         "TRUNC",
                                         "MOD",
                                         "ATAN2",
                                         "POWER",
                                         "PI",
                                         "CURRENT_DATE",
                                         "CURRENT_TIME",
                                         "CURRENT_TIMESTAMP",
                                         "CURRENT_GUID",
                                         "RAND",
                                         "IF",
                                         "IFNULL",
                                         "NULLIF",
                                         "COALESCE",
                                         "TEXTSEARCH",
                                         "TEXTOCCURS",
                                         "LASTAUTOINC",
                                         "IDENT_CURRENT",
                                         "TRUE",
                                         "FALSE",
                                         "NULL"};
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_PARSER_WORD_SEED", 20261214);
  // The trace shows the seed with any failure, so that the run can be repeated with it.
  SCOPED_TRACE(testsupport::SeedTrace("KT7_PARSER_WORD_SEED", seed));
  std::mt19937 random(seed);
  // Gives an index from 0 to n - 1, so n must be at least 1.
  const auto pick = [&](size_t n) {
    return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random));
  };
  // Lowers each letter with an even chance, so COUNT may become CoUnt. The cast to unsigned char
  // is needed because tolower is undefined for negative values, which bytes such as E9 would be
  // where char is signed.
  const auto any_case = [&](std::string word) {
    for (char& c : word) {
      if (pick(2) == 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
  };
  TExpressionParser parser;
  parser.OnFindCustomFunction = [](std::string_view name, TExpFunctionDecl& decl) {
    // The callback also claims "Upper", a built-in name, so the test can tell which of the two
    // wins.
    if (!SameCp1252NoCase(name, "Tax") && !SameCp1252NoCase(name, "Upper")) return false;
    decl.ResultType = kExpTypeFloat;
    // One argument is declared, which suits the "(1)" added to names below.
    decl.Params = {{kExpTypeFloat, 0}};
    return true;
  };
  const std::set<std::string> built_in(std::begin(kBuiltIn), std::end(kBuiltIn));
  for (int round = 0; round < 400; ++round) {
    // A built-in name never parses as a column, alone or called.
    const std::string name = any_case(kBuiltIn[pick(std::size(kBuiltIn))]);
    // Some of these names need an argument and others take none, so both forms are tried and at
    // least one may well fail.
    for (const std::string& text : {name, name + "(1)"}) {
      SCOPED_TRACE(text);
      TExpTokenPtr tree;
      // An error is a fair outcome here, as for CASE alone or LEFT(1). Only a text that parses
      // must show that it did not become a column or a registered function.
      if (CatchEngineError([&] { tree = ParseText(parser, text, poPredicates | poAggregates); }))
        continue;
      ASSERT_NE(tree, nullptr);
      EXPECT_NE(tree->Kind, kExpColumn);
      EXPECT_NE(tree->Code, kFnCustom);
    }
    // Any other word is a column, or the registered function.
    static const char kChars[] = "abcxyzABCXYZ_019\xE9\xDF\xC9";
    std::string word;
    switch (pick(4)) {
      case 0:  // a built-in name one character longer or shorter
        word = kBuiltIn[pick(std::size(kBuiltIn))];
        if (pick(2) == 0 && word.size() > 1) {
          // The character is added when the coin says so, or when dropping one would leave
          // nothing.
          word.pop_back();
        } else {
          // sizeof counts the ending zero of the array, so one is taken off to keep that byte out
          // of the word.
          word += kChars[pick(sizeof(kChars) - 1)];
        }
        break;
      case 1:  // a built-in name with a later character changed
        word = kBuiltIn[pick(std::size(kBuiltIn))];
        // The first letter stays, since a digit there would make the word a number. The new
        // character comes from index 12 on: the underscore, the three digits and the three
        // accented letters, so it is not a plain letter. The shortest names have two characters,
        // so there is a later one to change.
        word[1 + pick(word.size() - 1)] = kChars[12 + pick(sizeof(kChars) - 13)];
        break;
      default:
        // A word made up from scratch starts with a plain letter and has up to 19 more characters.
        word = std::string(1, "abXYZ"[pick(5)]);
        for (size_t n = pick(20); n > 0; --n) word += kChars[pick(sizeof(kChars) - 1)];
        break;
    }
    word = any_case(word);
    std::string upper = word;
    for (char& c : upper) c = Cp1252Upper(c);
    // A changed name can be another built-in one: ATAN2 without its last character is ATAN. Such
    // words are left out.
    if (built_in.count(upper) != 0) continue;
    SCOPED_TRACE(word);
    if (SameCp1252NoCase(word, "Tax")) {
      EXPECT_EQ(ParseText(parser, word + "(1)")->Code, kFnCustom);
      continue;
    }
    // The comparison puts the word where a column is expected, as its left operand.
    TExpTokenPtr tree = ParseText(parser, word + " = 1");
    ASSERT_EQ(tree->Left->Kind, kExpColumn);
    // The column keeps the spelling of the source, with neither case nor accented letters changed.
    EXPECT_EQ(tree->Left->Name, word);
  }
  // Bracketed and quoted names are columns whatever they spell; the
  // registered function answers to any case; a built-in name stays built in.
  EXPECT_EQ(ParseText(parser, "[Upper]")->Kind, kExpColumn);
  EXPECT_EQ(ParseText(parser, "\"null\"")->Kind, kExpColumn);
  EXPECT_EQ(ParseText(parser, "tAx(2)")->Code, kFnCustom);
  // The callback would accept this name too, so the built-in code shows that built-in functions
  // are looked up first.
  EXPECT_EQ(ParseText(parser, "upper('a')")->Code, kFnUpper);
}

}  // namespace
}  // namespace kt7
