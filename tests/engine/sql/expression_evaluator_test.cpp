// Evaluation of whole expressions, parsed and verified as a filter is: the
// worked examples of operators and functions, short-circuiting, the column
// resolver, the sub-query seam and the bridge to registered functions.
#include "engine/expr/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/value_conversion.h"
#include "engine/support/canonical_text.h"
#include "engine/support/field_descriptor.h"
#include "expression_test_support.h"

namespace kt7 {
namespace {

using test::CatchEngineError;
using test::VerifyFilter;

// One row of the Orders columns: raw values by column name; absent is NULL.
struct Row {
  // A value holds exactly the bytes the column buffer will receive, so a text carries its ending
  // zero and a number has its declared width. Keys compare by case, so a test must spell a column
  // as the verified tree does.
  std::map<std::string, std::vector<uint8_t>> values;
  // Counts each call, including those that answer NULL. The short-circuit test reads it to prove
  // that an operand was not touched, and sets it back to 0 by hand.
  int resolved = 0;  // resolver calls

  // The width stored is sizeof(T), so T must match the column's type: Set<int16_t>("Small", -3)
  // stores two bytes, Set<int32_t>("Qty", 7) four. Returning the row lets calls be chained.
  template <class T>
  Row& Set(const std::string& name, T v) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &v, sizeof(T));
    values[name] = bytes;
    return *this;
  }
  // The added zero byte is part of the value, because texts are read back as C strings: "Smithers"
  // is stored as 9 bytes.
  Row& SetText(const std::string& name, const std::string& text) {
    values[name] = std::vector<uint8_t>(text.begin(), text.end());
    values[name].push_back(0);
    return *this;
  }
};

// The evaluator calls this when it reaches a column node and expects the value in the node's own
// buffer. The Row handed to EvaluateExpression as its second argument arrives here as context.
void ResolveRow(void* /*object*/, void* context, TExpToken& column) {
  auto* row = static_cast<Row*>(context);
  ++row->resolved;
  // Clearing the whole buffer first keeps the tail of a longer text from an earlier row out of a
  // shorter one. At least one byte is cleared, so a column of size 0 still reads as an empty text.
  std::memset(column.ValueData(), 0, static_cast<size_t>(std::max(column.DataSize, 1)));
  auto it = row->values.find(column.Name);
  // The buffer is already zeroed here, so a NULL column also holds an empty text or a zero.
  if (it == row->values.end()) {
    column.IsNull = 1;
    return;
  }
  column.IsNull = 0;
  // The stored length decides how much is copied, not DataSize, so a test must not store a value
  // longer than the column's buffer.
  std::memcpy(column.ValueData(), it->second.data(), it->second.size());
}

// The value of a node as the tables below write it.
std::string Render(const TExpToken& n) {
  // NULL is tested before the type, so a missing value prints the same whatever the node's type
  // is.
  if (n.IsNull != 0) return "NULL";
  switch (n.DataType) {
    case kExpTypeBoolean:
      // Booleans take two bytes in a node, hence the 16-bit read.
      return n.GetValueAs<uint16_t>() != 0 ? "T" : "F";
    case kExpTypeSmallInt:
      return std::to_string(n.GetValueAs<int16_t>());
    case kExpTypeWord:
      return std::to_string(n.GetValueAs<uint16_t>());
    case kExpTypeInteger:
      return std::to_string(n.GetValueAs<int32_t>());
    case kExpTypeLargeInt:
      // The suffix makes the result type part of the comparison: CEILING(2.1) must give "3L", and
      // a plain 3 of 32 bits would fail.
      return std::to_string(n.GetValueAs<int64_t>()) + "L";
    case kExpTypeFloat:
      return FloatToCanonicalText(n.GetValueAs<double>());
    case kExpTypeBcd:
      // The scale is printed after the value, so "31.5/2" checks both the amount and the two
      // decimals of the result type.
      return CurrencyToCanonicalText(ReadBcdValue(n.ValueData())) + "/" + std::to_string(n.Scale);
    case kExpTypeString:
    case kExpTypeBlob:
      // Quotes keep the text '5' apart from the number 5 and make blanks at either end visible.
      return "'" + std::string(n.ValueText()) + "'";
    case kExpTypeDate:
      // The node keeps a date as a whole day count. Subtracting kDateDelta moves it to the day
      // numbering that DateToCanonicalText takes.
      return DateToCanonicalText(static_cast<double>(n.GetValueAs<int32_t>()) - kDateDelta);
    case kExpTypeTime:
      // A time is held in milliseconds since midnight and divided by the 86400000 of a day: 10:30
      // is 37800000, or 0.4375.
      return TimeToCanonicalText(true, n.GetValueAs<int32_t>() / 86400000.0);
    default:
      // A type without a case above yields its number, so a mismatch tells which type the
      // evaluator chose.
      return "type " + std::to_string(n.DataType);
  }
}

// Each call parses and verifies a new tree, so no value is left over from the evaluation before.
// Errors are not caught here, which lets the callers test for exceptions.
std::string Evaluate(const std::string& text, Row* row = nullptr) {
  // Without a row the resolver still gets a valid context, in which every column is NULL, instead
  // of a null pointer.
  Row empty;
  TExpTokenPtr tree = VerifyFilter(text, /*wrap=*/false);
  EvaluateExpression(*tree, row != nullptr ? row : &empty, nullptr, ResolveRow, 0);
  return Render(*tree);
}

struct Case {
  const char* text;
  const char* expected;
};

// The worked examples: operators with their NULL rules, then the functions.
// Integers print plainly, largeints with "L", BCDs with "/scale".
TEST(ExpressionEvaluatorTest, WorkedExamples) {
  // Integer results keep their width: 4000000000 wraps to 4000000000 - 4294967296 = -294967296,
  // and CAST(70000 AS SMALLINT) gives 70000 - 65536 = 4464. Matches in OCCURS do not overlap, so
  // 'aa' is found twice in 'aaaa'. 2024-01-07 is a Sunday, so Monday is day 1, and 2021-01-03
  // still falls in week 53. 90000000 ms are 25 hours, of which DAYSFROMMSECS takes the whole day
  // and HOURSFROMMSECS the hour left over.
  const Case cases[] = {
      {"7 / 2", "3.5"},
      {"7 / 0", "NULL"},
      {"7 MOD -2", "1"},
      {"-7 MOD 2", "-1"},
      {"7 MOD 0", "NULL"},
      {"2000000000 + 2000000000", "-294967296"},
      {"'abc' + ''", "'abc'"},
      {"'abc' || 'de'", "'abcde'"},
      {"5 + NULL", "NULL"},
      {"NULL = NULL", "T"},
      {"NULL <> NULL", "F"},
      {"5 <> NULL", "T"},
      {"5 = NULL", "F"},
      {"NULL < 5", "F"},
      {"5 > NULL", "F"},
      {"NULL >= NULL", "T"},
      {"NULL <= NULL", "T"},
      {"NULL IN (NULL)", "T"},
      {"NULL IN (1, 2)", "F"},
      {"2 IN (1, 2)", "T"},
      {"2 NOT IN (1, 2)", "F"},
      {"NULL BETWEEN NULL AND NULL", "T"},
      {"5 BETWEEN 1 AND 4", "F"},
      {"'a' LIKE ''", "F"},
      {"NULL LIKE '%'", "F"},
      {"'abc' NOT LIKE NULL", "T"},
      {"'abc' LIKE 'a_c'", "T"},
      {"NOT (1 = 2)", "T"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
      {"LEFT('abc' FOR 0)", "NULL"},
      {"LEFT('abc' FOR 10)", "'abc'"},
      {"RIGHT('abc' FOR 10)", "'abc'"},
      {"RIGHT('abcdef' FOR 2)", "'ef'"},
      {"POS('c' IN 'abcabc')", "3"},
      {"POS('x' IN 'abc')", "0"},
      {"OCCURS('aa' IN 'aaaa')", "2"},
      {"OCCURS('ab' IN 'ababab')", "3"},
      {"REPLACE('a' WITH 'xy' IN 'banana')", "'bxynxynxy'"},
      {"TRIM(BOTH '*' FROM '**a*b**')", "'a*b'"},
      {"TRIM(LEADING '*' FROM '**a*b**')", "'a*b**'"},
      {"ALLTRIM('   ')", "NULL"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"LENGTH(NULL)", "0"},
      {"LENGTH('abc')", "3"},
      {"UPPER('abc')", "'ABC'"},
      {"EXTRACT(DAYOFWEEK FROM '2024-01-07')", "7"},
      {"EXTRACT(WEEK FROM '2021-01-03')", "53"},
      {"EXTRACT(DAYOFYEAR FROM '2024-03-01')", "61"},
      {"EXTRACT(HOUR FROM '10:30')", "10"},
      {"EXTRACT(YEAR FROM '10:30')", "0"},
      {"ROUND(1.25 TO 1)", "1.3"},
      {"ROUND(-2.5)", "-3"},
      {"TRUNCATE(-2.99)", "-2"},
      {"CEILING(2.1)", "3L"},
      {"FLOOR(-2.1)", "-3L"},
      {"ABS(-5)", "5"},
      {"SIGN(-2.5)", "-1"},
      {"COALESCE('', 'x')", "'x'"},
      {"NULLIF(3, 3)", "NULL"},
      {"NULLIF(NULL, 3)", "NULL"},
      {"NULLIF(3, 4)", "3"},
      {"IFNULL(NULL, 1, 2)", "1"},
      {"IF(1 = 2, 'yes', 'no')", "'no'"},
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "'two'"},
      {"CAST('2000-03-01' AS DATE) - CAST('2000-02-01' AS DATE)", "29"},
      {"CAST('2000-02-28' AS DATE) + 1", "2000-02-29"},
      {"CAST(-2.75 AS INTEGER)", "-2"},
      {"CAST('yes' AS BOOLEAN)", "NULL"},
      {"CAST('true' AS BOOLEAN)", "T"},
      {"CAST(70000 AS SMALLINT)", "4464"},
      {"CAST(CAST(1.235 AS DECIMAL(10,4)) AS DECIMAL(10,2))", "1.24/2"},
      {"CAST(12 AS VARCHAR(10)) + 'a'", "'12a'"},
      // 10.50 / 4 is the currency value 2.625, stored with the result's two
      // decimals.
      {"CAST(10.50 AS DECIMAL(10,2)) * 3", "31.5/2"},
      {"CAST(10.50 AS DECIMAL(10,2)) / 4", "2.63/2"},
      {"SQRT(16)", "4"},
      {"POWER(2, 10)", "1024"},
      {"DAYSFROMMSECS(90000000)", "1"},
      {"HOURSFROMMSECS(90000000)", "1"},
  };
  for (const Case& c : cases) {
    // The traced text names the failing row, and EXPECT lets the rows after it run as well.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Evaluate(c.text), c.expected);
  }
}

// A floating-point error fails the evaluation with the platform's error,
// except in the functions whose bad arguments give NULL; a NULL in its place
// would pass a wrong figure on as a missing one.
TEST(ExpressionEvaluatorTest, FloatingPointErrorsFailExceptWhereTheyGiveNull) {
  enum Outcome { kNull, kInvalid, kOverflow };
  struct FloatCase {
    const char* text;
    // Set in the row for every case, although the texts without a Ratio column do not read it.
    double ratio;  // the row's Ratio
    Outcome outcome;
  };
  // Literals and the Ratio column are both tried, since a column's value is known only at
  // evaluation. 10 to the power 400 passes the largest double, about 1.8e308, and so does 1e308
  // times the 57.3 degrees of a radian. An infinite argument to SIN is an invalid operation, not
  // an overflow.
  const FloatCase cases[] = {
      {"SQRT(-1)", 0, kInvalid},
      {"POWER(-8, 0.5)", 0, kInvalid},
      {"SQRT(Ratio)", -4, kInvalid},
      {"POWER(Ratio, 0.5)", -8, kInvalid},
      {"POWER(10, Ratio)", 400, kOverflow},
      {"DEGREES(Ratio)", 1e308, kOverflow},
      {"SIN(Ratio)", std::numeric_limits<double>::infinity(), kInvalid},
      {"LOG(0)", 0, kNull},
      {"LOG(Ratio)", -1, kNull},
      {"LOG10(Ratio)", -1, kNull},
      {"ACOS(2)", 0, kNull},
      {"ASIN(Ratio)", -3, kNull},
      {"COT(0)", 0, kNull},
      {"EXP(100000)", 0, kNull},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.text);
    Row row;
    row.Set<double>("Ratio", c.ratio);
    switch (c.outcome) {
      case kNull:
        EXPECT_EQ(Evaluate(c.text, &row), "NULL");
        break;
      case kInvalid:
        // The exact exception class matters here: an invalid operation and an overflow are told
        // apart by type.
        EXPECT_THROW(Evaluate(c.text, &row), EInvalidOp);
        break;
      case kOverflow:
        EXPECT_THROW(Evaluate(c.text, &row), EOverflow);
        break;
    }
  }
}

TEST(ExpressionEvaluatorTest, ColumnsComeFromTheResolver) {
  Row row;
  // The three widths follow the column types, and the columns not set here read as NULL in the
  // checks below.
  row.SetText("Name", "Smithers").Set<int32_t>("Qty", 7).Set<int16_t>("Small", -3);
  EXPECT_EQ(Evaluate("Name + '!'", &row), "'Smithers!'");
  // The operands differ in width, 32 and 16 bits, and still give 7 * 2 - 3 = 11.
  EXPECT_EQ(Evaluate("Qty * 2 + Small", &row), "11");
  // Positions count from 1, so FROM 2 FOR 3 skips the "S" of "Smithers" and takes "mit".
  EXPECT_EQ(Evaluate("SUBSTRING(Name FROM 2 FOR 3)", &row), "'mit'");
  EXPECT_EQ(Evaluate("Name LIKE 'Sm%'", &row), "T");
  // LIKE with a NULL pattern is plain false rather than NULL, so NOT LIKE on the next line is
  // true.
  EXPECT_EQ(Evaluate("Name LIKE NULL", &row), "F");
  EXPECT_EQ(Evaluate("Name NOT LIKE NULL", &row), "T");
  // Notes is NULL in this row.
  EXPECT_EQ(Evaluate("Ratio + 1", &row), "NULL");
  EXPECT_EQ(Evaluate("Name > Code", &row), "T");  // Code is NULL: the empty text
}

// All evaluations share one row, so its counter adds up across them until it is set back.
TEST(ExpressionEvaluatorTest, AndOrStopEarlyAndInListsStopAtTheFirstMatch) {
  Row row;
  row.Set<int32_t>("Qty", 1);
  EXPECT_EQ(Evaluate("1 = 2 AND Qty = 1", &row), "F");
  // The left side already settles the AND, so the resolver must not have run for Qty.
  EXPECT_EQ(row.resolved, 0);
  EXPECT_EQ(Evaluate("1 = 1 OR Qty = 1", &row), "T");
  EXPECT_EQ(row.resolved, 0);
  EXPECT_EQ(Evaluate("1 = 1 AND Qty = 1", &row), "T");
  // This is the counter-check: when the left side settles nothing, the column is fetched exactly
  // once. Without it the zeros above could come from a resolver that is not reached at all.
  EXPECT_EQ(row.resolved, 1);
  // The count starts again so that the IN check stands on its own.
  row.resolved = 0;
  // The first list item equals the value, so the second item, the column, must stay unread.
  EXPECT_EQ(Evaluate("1 IN (1, Qty)", &row), "T");
  EXPECT_EQ(row.resolved, 0);
}

// One tree is evaluated for row after row, and its nodes must keep their value buffers. A buffer
// replaced in between would cost an allocation per row and leave held pointers dangling.
TEST(ExpressionEvaluatorTest, EvaluationReusesTheNodesBuffers) {
  TExpTokenPtr tree = VerifyFilter("Qty * 2 + 1 > Small", false);
  Row row;
  row.Set<int32_t>("Qty", 5).Set<int16_t>("Small", 10);
  std::vector<const uint8_t*> before;
  // These are the three operator nodes of the left spine, outermost first: the comparison, the
  // addition and the multiplication. Their addresses are taken before the first evaluation, so
  // that one is covered too.
  for (const TExpToken* n : {tree.get(), tree->Left.get(), tree->Left->Left.get()}) {
    before.push_back(n->ValueData());
  }
  for (int32_t q = 0; q < 100; ++q) {
    row.Set<int32_t>("Qty", q);
    EvaluateExpression(*tree, &row, nullptr, ResolveRow, 0);
    // The result changes between q = 4, where 9 > 10 is false, and q = 5, where 11 > 10 is true,
    // so a stale value in a reused buffer would show.
    EXPECT_EQ(tree->GetValueAs<uint16_t>(), q * 2 + 1 > 10 ? 1 : 0);
  }
  EXPECT_EQ(before[0], tree->ValueData());
  EXPECT_EQ(before[1], tree->Left->ValueData());
  EXPECT_EQ(before[2], tree->Left->Left->ValueData());
}

// Parsing and verifying succeed because the column exists; only the evaluation finds that it has
// no way to fetch the value.
TEST(ExpressionEvaluatorTest, AColumnWithoutAResolverIsAnInternalError) {
  TExpTokenPtr tree = VerifyFilter("Qty = 1", false);
  auto error = CatchEngineError([&] { EvaluateExpression(*tree, nullptr, nullptr, nullptr, 0); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, MOVARI_SQLPARSE);
  EXPECT_EQ(error->message, "Internal error: Column \"Qty\" specified illegally");
  // The error carries no place in the text, so both position fields are 0.
  EXPECT_EQ(error->line, 0);
  EXPECT_EQ(error->column, 0);
}

// An IN predicate over a hand-made sub-query holder.
TExpTokenPtr InSubQuery(uint8_t code, TDataQuery* query) {
  // The nodes are put together by hand, because this test needs neither a parser nor a real query.
  // The value to look for must be the first argument and the holder the second.
  auto node = std::make_unique<TExpToken>();
  node->Kind = kExpPredicate;
  node->Code = code;
  node->DataType = kExpTypeBoolean;
  node->SetDataSize(2);
  auto value = std::make_unique<TExpToken>();
  value->Kind = kExpConstant;
  value->DataType = kExpTypeInteger;
  value->SetDataSize(4);
  value->SetValueAs<int32_t>(5);
  auto holder = std::make_unique<TExpToken>();
  holder->Kind = kExpColumn;
  // The query pointer is what makes this column node a sub-query holder; it gets no name, type or
  // value here.
  holder->Query = query;
  node->AddArgument(std::move(value));
  node->AddArgument(std::move(holder));
  return node;
}

// Stands in for the part that runs queries: it returns whatever the test put in rows and counts
// how often it was asked.
class FakeServices : public TExpressionServices {
 public:
  bool rows = false;
  int calls = 0;
  // The return value says whether the query found a row. IN takes it as it is and NOT IN reverses
  // it.
  bool ExecuteSubQuery(TDataQuery& /*query*/, TExpToken& /*node*/) override {
    ++calls;
    return rows;
  }
};

TEST(ExpressionEvaluatorTest, SubQueriesGoThroughTheInstalledServices) {
  auto* query = reinterpret_cast<TDataQuery*>(0x1000);  // never dereferenced here
  TExpTokenPtr in = InSubQuery(kOpInSubQuery, query);
  TExpTokenPtr not_in = InSubQuery(kOpNotInSubQuery, query);

  // This must run before any services are installed, since it checks that a sub-query without them
  // fails with an execution error.
  auto error = CatchEngineError([&] { EvaluateExpression(*in, nullptr, nullptr, nullptr, 0); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, MOVARI_SQLEXEC);
  EXPECT_NE(error->message.find("sub-query"), std::string::npos);

  FakeServices services;
  // The installed pointer refers to a local object and stays in force for later evaluations until
  // it is replaced.
  SetExpressionServices(&services);
  EvaluateExpression(*in, nullptr, nullptr, nullptr, 0);
  EvaluateExpression(*not_in, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(in->GetValueAs<uint16_t>(), 0);  // an empty result
  EXPECT_EQ(not_in->GetValueAs<uint16_t>(), 1);
  // The same tree is evaluated again, so the answer must be fetched anew and not kept from the
  // first run.
  services.rows = true;
  EvaluateExpression(*in, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(in->GetValueAs<uint16_t>(), 1);
  // Three evaluations made three calls, so a sub-query runs once per evaluation and its answer is
  // not cached.
  EXPECT_EQ(services.calls, 3);
  // The services object ends with this test, so it is taken out here; otherwise later tests in the
  // process would call through a dangling pointer.
  SetExpressionServices(nullptr);
}

// A registered function ADDONE(INTEGER) -> INTEGER, reached through the
// engine's custom-function hook.
class CustomFunctionTest : public ::testing::Test {
 protected:
  // The hooks are set before Startup so that they are in place whenever the engine asks for its
  // function table.
  void SetUp() override {
    TDataEngine& engine = Engine();
    // Fills the first slot of the table it is given and returns the number of slots used.
    engine.Hooks.OnLoadCustomFunctions = [](std::span<TCustomFunctionDescriptor> table) {
      table[0].SetName("AddOne");
      table[0].result_type = kExpTypeInteger;
      table[0].param_count = 1;
      table[0].params[0][0] = kExpTypeInteger;
      return size_t{1};
    };
    // The hook keeps a copy of what it was passed for the tests to compare, then acts as mode
    // says. It captures this, so it must not stay installed after the fixture is gone.
    engine.Hooks.OnCustomFunction = [this](std::string_view name, int count, uint8_t type,
                                           const void* values, const void* descriptors,
                                           size_t /*capacity*/, std::vector<uint8_t>& value) {
      seen_name = std::string(name);
      seen_count = count;
      seen_type = type;
      // The argument record starts with a presence byte, followed by the four bytes of the
      // integer.
      const auto* record = static_cast<const uint8_t*>(values);
      // Copies the first descriptor only, which is enough for a function of one parameter.
      std::memcpy(&seen_descriptor, descriptors, sizeof seen_descriptor);
      if (mode == 1) throw std::runtime_error("failed");
      // Returning false means "no value". A presence byte of 0 marks a NULL argument, which is
      // handled the same way here.
      if (mode == 2 || record[0] == 0) return false;
      int32_t v = 0;
      // The integer starts at byte 1 and so is not aligned for a direct read; memcpy avoids that.
      std::memcpy(&v, record + 1, 4);
      ++v;
      // The result block is sized by the hook and must hold the four bytes of the declared INTEGER
      // result.
      value.resize(4);
      std::memcpy(value.data(), &v, 4);
      return true;
    };
    engine.Startup("movari.lck", engine.DefaultServerSettings());
  }
  void TearDown() override {
    // The engine is stopped while its hooks still exist, and only then are they reset. Resetting
    // also drops the lambda that points to this fixture.
    Engine().Shutdown();
    Engine().Hooks = TEngineHooks();
  }

  // The name is written in lower case although the table registers "AddOne", so each call also
  // shows that the lookup ignores case.
  TExpTokenPtr Call(TExpTokenPtr argument) {
    auto node = std::make_unique<TExpToken>();
    node->Kind = kExpFunction;
    node->Code = kFnCustom;
    node->Text = "addone";
    node->DataType = kExpTypeInteger;
    node->SetDataSize(4);
    node->AddArgument(std::move(argument));
    return node;
  }
  // A NULL constant still has its type and its four bytes; only the flag tells it from a number.
  static TExpTokenPtr Integer(int32_t v, bool null = false) {
    auto c = std::make_unique<TExpToken>();
    c->Kind = kExpConstant;
    c->DataType = kExpTypeInteger;
    c->SetDataSize(4);
    c->SetValueAs<int32_t>(v);
    c->IsNull = null ? 1 : 0;
    return c;
  }

  int mode = 0;  // 0 answer, 1 throw, 2 no value
  // The seen_ members keep the arguments of the latest hook call.
  std::string seen_name;
  int seen_count = 0;
  uint8_t seen_type = 0;
  TFieldDescriptor seen_descriptor{};
};

TEST_F(CustomFunctionTest, ArgumentsGoAsARecordAndTheBlockComesBack) {
  TExpTokenPtr call = Call(Integer(41));
  EvaluateExpression(*call, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(call->IsNull, 0);
  EXPECT_EQ(call->GetValueAs<int32_t>(), 42);
  // The hook gets the name in upper case, neither as the node spells it nor as it was registered.
  EXPECT_EQ(seen_name, "ADDONE");
  EXPECT_EQ(seen_count, 1);
  EXPECT_EQ(seen_type, kExpTypeInteger);
  EXPECT_EQ(seen_descriptor.FieldNumber, 1);
  EXPECT_EQ(seen_descriptor.Name.View(), "Param_1");
  EXPECT_EQ(seen_descriptor.DataType, kExpTypeInteger);
  EXPECT_EQ(seen_descriptor.DataSize, 4);
  // Offset 0 is the place of the presence byte, so the value itself begins one byte later.
  EXPECT_EQ(seen_descriptor.Offset, 0);
}

// The first call node is evaluated in both failing modes, and each run must set the NULL flag by
// itself.
TEST_F(CustomFunctionTest, NoValueOrAnExceptionGivesNull) {
  TExpTokenPtr call = Call(Integer(41));
  mode = 2;
  EvaluateExpression(*call, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(call->IsNull, 1);
  mode = 1;
  // An exception thrown by the hook must not leave the evaluation; it turns into NULL.
  EXPECT_NO_THROW(EvaluateExpression(*call, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(call->IsNull, 1);
  // Back in answering mode, so the NULL below can come only from the argument and not from the
  // mode.
  mode = 0;
  TExpTokenPtr null_call = Call(Integer(0, true));
  EvaluateExpression(*null_call, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(null_call->IsNull, 1);  // the hook saw presence byte 0
}

// The node has already been evaluated once when the table goes away, so nothing it remembers from
// the old table may be used after the restart.
TEST_F(CustomFunctionTest, AReloadedFunctionTableIsLookedUpAgain) {
  TExpTokenPtr call = Call(Integer(1));
  EvaluateExpression(*call, nullptr, nullptr, nullptr, 0);
  Engine().Shutdown();
  Engine().Startup("movari.lck", Engine().DefaultServerSettings());
  EvaluateExpression(*call, nullptr, nullptr, nullptr, 0);
  // The argument is the constant 1, so a second successful call gives 2 again.
  EXPECT_EQ(call->GetValueAs<int32_t>(), 2);
}

}  // namespace
}  // namespace kt7
