// Operators on hand-made operand nodes: the NULL rules (strings included),
// comparisons across types, arithmetic in each width, date arithmetic and the
// prefix comparison of compiled filters.
#include "engine/expr/operators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "engine/expr/value_conversion.h"

namespace kt7 {
namespace {

using Node = std::shared_ptr<TExpToken>;

// Checks the expression operators on operand nodes built in memory, with no parser or table
// involved. Small factories set a node's type, size and value bytes. BinaryResult evaluates one
// operator into a fresh result node and turns the outcome into text, so NULLs, truth values and
// numbers can all be checked against plain strings. The result node's type and size are set before
// the call, and the operator writes into it. Concatenation, unary and prefix tests build their own
// result nodes and call the evaluators directly.
Node Make(uint8_t type, int32_t size) {
  auto n = std::make_shared<TExpToken>();
  n->Kind = kExpConstant;
  n->DataType = type;
  n->SetDataSize(size);
  return n;
}
// The node's size is taken from T, so T has to be the stored form of the type: a wider or narrower
// C++ type would give the node the wrong number of bytes.
template <class T>
Node Value(uint8_t type, T v) {
  Node n = Make(type, static_cast<int32_t>(sizeof(T)));
  n->SetValueAs<T>(v);
  return n;
}
Node Int(int32_t v) {
  return Value(kExpTypeInteger, v);
}
Node Small(int16_t v) {
  return Value(kExpTypeSmallInt, v);
}
Node Large(int64_t v) {
  return Value(kExpTypeLargeInt, v);
}
Node Float(double v) {
  return Value(kExpTypeFloat, v);
}
// A boolean is stored as a 16-bit word, not as a C++ bool; passing v straight on would make a
// one-byte node.
Node Bool(bool v) {
  return Value(kExpTypeBoolean, static_cast<uint16_t>(v ? 1 : 0));
}
Node Date(int32_t day) {
  return Value(kExpTypeDate, day);
}
Node Time(int32_t ms) {
  return Value(kExpTypeTime, ms);
}
Node Stamp(double ms) {
  return Value(kExpTypeTimestamp, ms);
}
// Units are ten-thousandths whatever the scale, so Bcd(12400, 2) is 1.24 and Bcd(50000, 4) is 5.
// The scale goes both into the node and into the written value.
Node Bcd(int64_t units, uint8_t scale) {
  Node n = Make(kExpTypeBcd, 34);
  n->Scale = scale;
  WriteBcdValue(n->ValueData(), Currency::FromRaw(units), scale);
  return n;
}
// The size counts the terminating zero, which is copied too, so s may have at most size - 1
// characters: 40 by default. Longer texts must pass their own size.
Node Text(const std::string& s, int32_t size = 41) {
  Node n = Make(kExpTypeString, size);
  std::memcpy(n->ValueData(), s.c_str(), s.size() + 1);
  return n;
}
// With the default type size of 0 this is an untyped NULL when type is kExpTypeNone; typed NULLs
// pass the size of their type.
Node Null(uint8_t type, int32_t size = 0) {
  Node n = Make(type, size);
  n->IsNull = 1;
  return n;
}

// The type given here decides how the result bytes are read back. Types without a case are read as
// a double, so only types stored that way may fall through to the default.
std::string BinaryResult(uint8_t code, const Node& l, const Node& r, uint8_t type = kExpTypeBoolean,
                         uint8_t scale = 0) {
  Node result = Make(type, type == kExpTypeBcd ? 34 : 8);
  result->Scale = scale;
  EvaluateBinaryOperator(code, *l, *r, 0, *result);
  if (result->IsNull != 0) return "NULL";
  switch (type) {
    case kExpTypeBoolean:
      // Only the word 1 reads as true, so an operator that left some other nonzero word would show
      // up as F.
      return result->GetValueAs<uint16_t>() == 1 ? "T" : "F";
    case kExpTypeInteger:
    case kExpTypeDate:
    case kExpTypeTime:
      return std::to_string(result->GetValueAs<int32_t>());
    case kExpTypeLargeInt:
      return std::to_string(result->GetValueAs<int64_t>());
    case kExpTypeBcd:
      // Gives the raw ten-thousandths, so 2.25 comes back as "22500".
      return std::to_string(ReadBcdValue(result->ValueData()).value);
    default: {
      char text[64];
      // Seventeen significant digits tell any two doubles apart, so a result that is off in its
      // last bit does not pass.
      std::snprintf(text, sizeof text, "%.17g", result->GetValueAs<double>());
      return text;
    }
  }
}

// Two NULLs count as equal, so = and also >= and <= hold between them. NULL against a value is
// unequal, and the orderings tried here are false on either side.
TEST(OperatorsTest, NullRulesOfTheComparisons) {
  const Node n = Null(kExpTypeNone);
  EXPECT_EQ(BinaryResult(kOpEqual, n, n), "T");
  EXPECT_EQ(BinaryResult(kOpNotEqual, n, n), "F");
  EXPECT_EQ(BinaryResult(kOpEqual, Int(5), n), "F");
  EXPECT_EQ(BinaryResult(kOpNotEqual, Int(5), n), "T");
  EXPECT_EQ(BinaryResult(kOpLess, n, Int(5)), "F");
  EXPECT_EQ(BinaryResult(kOpGreater, Int(5), n), "F");
  EXPECT_EQ(BinaryResult(kOpGreaterEqual, n, n), "T");
  EXPECT_EQ(BinaryResult(kOpLessEqual, Null(kExpTypeInteger, 4), Null(kExpTypeInteger, 4)), "T");
  EXPECT_EQ(BinaryResult(kOpGreaterEqual, Null(kExpTypeInteger, 4), Int(1)), "F");
  // An untyped value that is not NULL equals nothing.
  EXPECT_EQ(BinaryResult(kOpEqual, Make(kExpTypeNone, 0), Int(0)), "F");
  EXPECT_EQ(BinaryResult(kOpNotEqual, Make(kExpTypeNone, 0), Int(0)), "T");
}

// Unlike the numbers above, a NULL text takes part in the ordering: it sorts below "a", so NULL <
// "a" is true where NULL < 5 is false.
TEST(OperatorsTest, NullTextsOrderAsTheEmptyText) {
  const Node null_name = Null(kExpTypeString, 41);
  EXPECT_EQ(BinaryResult(kOpGreater, null_name, Text("a")), "F");
  EXPECT_EQ(BinaryResult(kOpLess, null_name, Text("a")), "T");
  EXPECT_EQ(BinaryResult(kOpLessEqual, null_name, Text("a")), "T");
  EXPECT_EQ(BinaryResult(kOpGreaterEqual, Text("a"), Null(kExpTypeNone)), "T");
  EXPECT_EQ(BinaryResult(kOpGreater, Text("a"), Null(kExpTypeNone)), "T");
  EXPECT_EQ(BinaryResult(kOpLess, Text("a"), Null(kExpTypeNone)), "F");
  // A NULL's stale bytes are never read as its text.
  Node stale = Text("zzz");
  stale->IsNull = 1;
  // "zzz" sorts after "a", so reading the leftover bytes would give T here.
  EXPECT_EQ(BinaryResult(kOpGreater, stale, Text("a")), "F");
  // = and <> keep the NULL table.
  EXPECT_EQ(BinaryResult(kOpEqual, null_name, Text("")), "F");
  // A typed and an untyped NULL are equal as well.
  EXPECT_EQ(BinaryResult(kOpEqual, null_name, Null(kExpTypeNone)), "T");
}

TEST(OperatorsTest, ComparisonsAcrossTypes) {
  struct Row {
    uint8_t code;
    Node left;
    Node right;
    const char* expected;
  };
  // The mixed rows fail if a side is rounded first. As a double, 2^53 + 1 becomes 2^53 and would
  // equal the float; 1.235 rounded to two decimals would equal 1.24; 2.00001 rounded to four would
  // equal 2. A date is compared with a timestamp as day * 86400000 milliseconds, so one
  // millisecond more is already greater.
  const Row rows[] = {
      {kOpEqual, Bool(true), Int(5), "T"},
      {kOpEqual, Bool(true), Int(0), "F"},
      {kOpNotEqual, Int(0), Bool(false), "F"},
      {kOpGreater, Bool(true), Bool(false), "F"},  // booleans do not order
      {kOpLess, Small(-1), Large(0), "T"},
      {kOpEqual, Large((int64_t{1} << 53) + 1), Float(9007199254740992.0), "F"},
      {kOpEqual, Int(3), Float(3.0), "T"},
      {kOpLess, Int(2), Float(2.5), "T"},
      {kOpEqual, Bcd(11000, 2), Float(1.1), "T"},
      {kOpEqual, Bcd(12400, 2), Float(1.235), "F"},
      {kOpLess, Bcd(20000, 4), Float(2.00001), "T"},
      {kOpEqual, Bcd(50000, 4), Int(5), "T"},
      {kOpGreater, Bcd(50001, 4), Large(5), "T"},
      {kOpEqual, Date(730119), Stamp(730119.0 * 86400000.0), "T"},
      {kOpLess, Date(730119), Stamp(730119.0 * 86400000.0 + 1), "T"},
      {kOpGreater, Time(2), Time(1), "T"},
      {kOpLess, Text("abc"), Text("abd"), "T"},
      {kOpEqual, Text("abc"), Text("ABC"), "F"},
  };
  for (const Row& r : rows) {
    // The row number comes from r's address, so r has to stay a reference into rows.
    SCOPED_TRACE(std::to_string(&r - rows));
    EXPECT_EQ(BinaryResult(r.code, r.left, r.right), r.expected);
  }
  // Byte values have no terminator, so the size of 3 is the whole value and the last byte must
  // count.
  Node a = Make(kExpTypeBytes, 3);
  Node b = Make(kExpTypeBytes, 3);
  std::memcpy(a->ValueData(), "\x01\x02\x03", 3);
  std::memcpy(b->ValueData(), "\x01\x02\x04", 3);
  EXPECT_EQ(BinaryResult(kOpEqual, a, b), "F");
  EXPECT_EQ(BinaryResult(kOpNotEqual, a, b), "T");
  b->ValueData()[2] = 3;
  EXPECT_EQ(BinaryResult(kOpEqual, a, b), "T");
}

TEST(OperatorsTest, ArithmeticInEachWidth) {
  // Type and scale describe the result node, not the operands; the scale sets how a BCD result is
  // rounded.
  struct Row {
    uint8_t code;
    Node left;
    Node right;
    uint8_t type;
    uint8_t scale;
    const char* expected;
  };
  // Integers wrap: 4000000000 - 2^32 is -294967296. Floats and BCD values out of range give NULL,
  // as does a zero divisor. The remainder takes the sign of the left operand. 10.5 / 4 is 2.625,
  // kept as 26250 at scale 4 but rounded to 26300 at scale 2. Times do not wrap at midnight: 23
  // hours plus 2 gives 90000000, past the 86400000 of a day.
  const Row rows[] = {
      {kOpAdd, Int(2000000000), Int(2000000000), kExpTypeInteger, 0, "-294967296"},
      {kOpMultiply, Large(INT64_MAX), Int(2), kExpTypeLargeInt, 0, "-2"},
      {kOpSubtract, Small(5), Large(7), kExpTypeLargeInt, 0, "-2"},
      {kOpDivide, Int(7), Int(2), kExpTypeFloat, 0, "3.5"},
      {kOpDivide, Int(7), Int(0), kExpTypeFloat, 0, "NULL"},
      {kOpDivide, Float(1), Float(0), kExpTypeFloat, 0, "NULL"},
      {kOpMultiply, Float(1e308), Float(10), kExpTypeFloat, 0, "NULL"},
      {kOpMod, Int(7), Int(-2), kExpTypeInteger, 0, "1"},
      {kOpMod, Int(-7), Int(2), kExpTypeInteger, 0, "-1"},
      {kOpMod, Int(INT32_MIN), Int(-1), kExpTypeInteger, 0, "0"},
      {kOpMod, Large(INT64_MIN), Large(-1), kExpTypeLargeInt, 0, "0"},
      {kOpMod, Int(7), Int(0), kExpTypeInteger, 0, "NULL"},
      {kOpAdd, Int(5), Null(kExpTypeNone), kExpTypeInteger, 0, "NULL"},
      {kOpMultiply, Bcd(105000, 2), Int(3), kExpTypeBcd, 2, "315000"},
      {kOpDivide, Bcd(105000, 4), Int(4), kExpTypeBcd, 4, "26250"},
      {kOpDivide, Bcd(105000, 2), Int(4), kExpTypeBcd, 2, "26300"},
      {kOpDivide, Int(1), Bcd(30000, 4), kExpTypeBcd, 4, "3333"},
      {kOpMultiply, Bcd(15000, 4), Bcd(15000, 4), kExpTypeBcd, 4, "22500"},
      {kOpDivide, Bcd(10000, 4), Bcd(0, 4), kExpTypeBcd, 4, "NULL"},
      {kOpAdd, Bcd(INT64_MAX - 5, 4), Bcd(10, 4), kExpTypeBcd, 4, "NULL"},
      {kOpAdd, Bcd(15000, 4), Float(0.25), kExpTypeFloat, 0, "1.75"},
      // Dates, times and timestamps.
      {kOpSubtract, Date(730180), Date(730151), kExpTypeInteger, 0, "29"},
      {kOpAdd, Int(1), Date(730119), kExpTypeDate, 0, "730120"},
      {kOpSubtract, Date(730119), Large(1), kExpTypeDate, 0, "730118"},
      {kOpAdd, Time(82800000), Int(7200000), kExpTypeTime, 0, "90000000"},
      {kOpSubtract, Time(5000), Time(7000), kExpTypeInteger, 0, "-2000"},
      {kOpAdd, Stamp(1000.0), Int(1), kExpTypeTimestamp, 0, "1001"},
      {kOpSubtract, Stamp(2.0 * 86400000 + 5), Date(2), kExpTypeFloat, 0, "5"},
      {kOpSubtract, Stamp(100.0), Time(40), kExpTypeFloat, 0, "60"},
      {kOpSubtract, Int(5), Date(2), kExpTypeDate, 0, "NULL"},  // no rule computes it
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(&r - rows));
    EXPECT_EQ(BinaryResult(r.code, r.left, r.right, r.type, r.scale), r.expected);
  }
}

TEST(OperatorsTest, ConcatenationTreatsNullAsEmpty) {
  const auto concat = [](const Node& l, const Node& r) {
    // The two sizes each count a terminator and the result needs one, hence the minus 1: 41 + 41
    // gives 81.
    Node result = Make(kExpTypeString, l->DataSize + r->DataSize - 1);
    EvaluateBinaryOperator(kOpAdd, *l, *r, 0, *result);
    return result->IsNull != 0 ? std::string("NULL") : std::string(result->ValueText());
  };
  EXPECT_EQ(concat(Text("abc"), Text("de")), "abcde");
  EXPECT_EQ(concat(Text("abc"), Null(kExpTypeString, 5)), "abc");
  EXPECT_EQ(concat(Null(kExpTypeNone), Text("abc")), "abc");
  // Only when both sides are NULL is the result NULL rather than an empty text.
  EXPECT_EQ(concat(Null(kExpTypeString, 5), Null(kExpTypeString, 5)), "NULL");
  const std::string long_text(3000, 'x');
  EXPECT_EQ(concat(Text(long_text, 3001), Text("!")), long_text + "!");
}

TEST(OperatorsTest, UnaryOperators) {
  Node result = Make(kExpTypeInteger, 4);
  // The positive counterpart of INT32_MIN does not fit in 32 bits, so negating it wraps back to
  // the same value.
  EvaluateUnaryOperator(kOpNegate, *Int(INT32_MIN), *result);
  EXPECT_EQ(result->GetValueAs<int32_t>(), INT32_MIN);
  Node small = Make(kExpTypeSmallInt, 2);
  EvaluateUnaryOperator(kOpNegate, *Small(7), *small);
  EXPECT_EQ(small->GetValueAs<int16_t>(), -7);
  Node bcd = Make(kExpTypeBcd, 34);
  EvaluateUnaryOperator(kOpNegate, *Bcd(12500, 2), *bcd);
  EXPECT_EQ(ReadBcdValue(bcd->ValueData()).value, -12500);
  // The node still holds -1.25 from the negation, so the operator has to set the NULL flag itself.
  EvaluateUnaryOperator(kOpUnaryPlus, *Null(kExpTypeBcd, 34), *bcd);
  EXPECT_EQ(bcd->IsNull, 1);
  Node boolean = Make(kExpTypeBoolean, 2);
  EvaluateUnaryOperator(kOpNot, *Bool(false), *boolean);
  EXPECT_EQ(boolean->GetValueAs<uint16_t>(), 1);
  // Any nonzero word is true, so 7 becomes 0. Flipping its bits would leave a nonzero word, and
  // the node still holds 1 from the call before.
  EvaluateUnaryOperator(kOpNot, *Value(kExpTypeBoolean, uint16_t{7}), *boolean);
  EXPECT_EQ(boolean->GetValueAs<uint16_t>(), 0);
}

// The NULL flag of an operand is ignored, and a word of 9 counts as true but must come out as 1,
// since BinaryResult accepts nothing else as T.
TEST(OperatorsTest, LogicLooksOnlyAtTheWords) {
  Node null_true = Bool(true);
  null_true->IsNull = 1;
  EXPECT_EQ(BinaryResult(kOpAnd, null_true, Bool(true)), "T");
  EXPECT_EQ(BinaryResult(kOpOr, Bool(false), Value(kExpTypeBoolean, uint16_t{9})), "T");
  EXPECT_EQ(BinaryResult(kOpAnd, Bool(true), Bool(false)), "F");
}

TEST(OperatorsTest, PrefixComparison) {
  // A prefix above 0 limits the comparison to that many characters; 0 compares the whole texts.
  // With ci set, case is ignored.
  const auto compare = [](uint8_t code, int32_t prefix, bool ci, const Node& l, const Node& r) {
    Node result = Make(kExpTypeBoolean, 2);
    EvaluateTextComparison(code, prefix, ci, *l, *r, *result, 0);
    return result->GetValueAs<uint16_t>() == 1;
  };
  EXPECT_TRUE(compare(kOpEqual, 3, true, Text("Smithers"), Text("smi")));
  EXPECT_FALSE(compare(kOpEqual, 3, false, Text("Smithers"), Text("smi")));
  EXPECT_TRUE(compare(kOpNotEqual, 3, false, Text("Smithers"), Text("smi")));
  // A text shorter than the prefix does not match: "Sm" runs out before the third character.
  EXPECT_FALSE(compare(kOpEqual, 3, false, Text("Sm"), Text("Smi")));
  EXPECT_FALSE(compare(kOpEqual, 0, true, Text("Smithers"), Text("smi")));
  EXPECT_TRUE(compare(kOpEqual, 0, true, Text("SMITH"), Text("smith")));
  // A NULL text is unequal to the prefix, so = is false and <> is true rather than NULL.
  EXPECT_FALSE(compare(kOpEqual, 2, false, Null(kExpTypeString, 5), Text("ab")));
  EXPECT_TRUE(compare(kOpNotEqual, 2, false, Null(kExpTypeString, 5), Text("ab")));
}

}  // namespace
}  // namespace kt7
