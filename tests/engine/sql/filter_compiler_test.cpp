// Filter compilation: the forms compiled trees take (prefix comparisons,
// case flags, always-true comparisons, folded constants), and the promise
// that compiling never changes which rows a condition accepts.
#include "engine/expr/filter_compiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/value_conversion.h"
#include "engine/support/engine_error.h"
#include "expression_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::TestColumn;

// The Orders columns plus a two-decimal BCD column, Cost.
const std::vector<TestColumn>& Columns() {
  // Built once and kept for the whole run, because the resolver is handed the address of this
  // vector.
  static const std::vector<TestColumn> columns = [] {
    std::vector<TestColumn> c = test::OrderColumns();
    // Two decimals are fewer than the four of Amount, which makes a constant such as 1.235
    // impossible to store exactly in this column's type.
    c.push_back({"Cost", kExpTypeBcd, 0, 34, 2});
    return c;
  }();
  return columns;
}

// Gives the reference tree: parsed, resolved and rewritten as a condition, but not compiled. The
// verifier is local and the tree outlives it.
TExpTokenPtr Verify(const std::string& text) {
  TExpTokenPtr tree = test::ParseFilter(text);
  TExpressionVerifier verifier;
  verifier.SetColumnResolver(const_cast<std::vector<TestColumn>*>(&Columns()),
                             test::ResolveOrderColumn);
  verifier.Verify(tree.get(), true, true);
  return tree;
}

// Takes the tree by const reference and returns a separate one, so a test can evaluate source and
// compiled tree side by side.
TExpTokenPtr Compile(const TExpToken& tree, bool case_insensitive = false,
                     bool no_partial = false) {
  return CompileFilterExpression(&tree, nullptr, nullptr, 0, case_insensitive, no_partial);
}

// The verified tree is a temporary that is destroyed on return, so the compiled tree must not
// point into it.
TExpTokenPtr Compile(const std::string& text, bool case_insensitive = false,
                     bool no_partial = false) {
  return Compile(*Verify(text), case_insensitive, no_partial);
}

// A row of raw values by column name; absent columns are NULL.
using Row = std::map<std::string, std::vector<uint8_t>>;

// The size comes from the argument's type, so callers must pass the column's exact type: int16_t
// for Small, int64_t for Big. A plain literal would produce four bytes.
template <class T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
// Appends the terminating zero, since text values are stored as zero-terminated strings.
std::vector<uint8_t> TextBytes(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Units are ten-thousandths whatever the scale: 12300 at scale 2 stands for 1.23, and 160000 at
// scale 4 for 16.
std::vector<uint8_t> BcdBytes(int64_t units, int scale) {
  std::vector<uint8_t> b(34);
  WriteBcdValue(b.data(), Currency::FromRaw(units), scale);
  return b;
}

// Column callback for the evaluator: finds the column by name in the row passed as context and
// fills in its value and null flag.
void ResolveRow(void* /*object*/, void* context, TExpToken& column) {
  const Row& row = *static_cast<const Row*>(context);
  // Clears the whole buffer first, so a short text leaves no bytes of the previous row behind it
  // and a NULL column holds zeros.
  std::memset(column.ValueData(), 0, static_cast<size_t>(std::max(column.DataSize, 1)));
  auto it = row.find(column.Name);
  column.IsNull = it == row.end() ? 1 : 0;
  // Copies as many bytes as the row holds without comparing with DataSize, so row values must not
  // be longer than the column.
  if (it != row.end()) std::memcpy(column.ValueData(), it->second.data(), it->second.size());
}

// Evaluation writes values into the nodes, so the tree is not const and can be reused for row
// after row.
bool Accepts(TExpToken& tree, const Row& row) {
  EvaluateExpression(tree, const_cast<Row*>(&row), nullptr, ResolveRow, 0);
  // The result is read as a two-byte boolean, which requires a condition at the root.
  return tree.GetValueAs<uint16_t>() != 0;
}

TEST(FilterCompilerTest, EqualityWithATrailingStarBecomesAPrefixComparison) {
  TExpTokenPtr prefix = Compile("Name = 'Sm*'");
  EXPECT_EQ(prefix->Kind, kExpPrefixCompare);
  // The star is dropped and the two characters before it remain; the constant's size of 3 below
  // includes the terminator.
  EXPECT_EQ(prefix->PrefixLength, 2);
  EXPECT_STREQ(prefix->Right->ValueText(), "Sm");
  EXPECT_EQ(prefix->Right->DataSize, 3);

  // With no_partial the star is an ordinary character, and a PrefixLength of 0 means that the
  // whole text is compared.
  TExpTokenPtr whole = Compile("Name = 'Sm*'", false, /*no_partial=*/true);
  EXPECT_EQ(whole->Kind, kExpPrefixCompare);
  EXPECT_EQ(whole->PrefixLength, 0);
  EXPECT_STREQ(whole->Right->ValueText(), "Sm*");

  // A further star inside the text rules out a prefix, so the comparison keeps its original kind.
  TExpTokenPtr inner = Compile("Name = 'S*m*'");
  EXPECT_EQ(inner->Kind, kExpBinary);

  // Ignoring case also turns equality into this node kind, with length 0 because there is no
  // trailing star.
  TExpTokenPtr insensitive = Compile("Name = 'Smith'", /*case_insensitive=*/true);
  EXPECT_EQ(insensitive->Kind, kExpPrefixCompare);
  EXPECT_EQ(insensitive->PrefixLength, 0);
  EXPECT_EQ(insensitive->CaseInsensitive, 1);
  // The option affects equality only; an ordering comparison stays binary and case-sensitive.
  TExpTokenPtr ordered = Compile("Name > 'Smith'", true);
  EXPECT_EQ(ordered->Kind, kExpBinary);
  EXPECT_EQ(ordered->CaseInsensitive, 0);

  Row smithers{{"Name", TextBytes("Smithers")}};
  EXPECT_TRUE(Accepts(*prefix, smithers));
  // Smithers starts with Sm but does not equal the three characters Sm*.
  EXPECT_FALSE(Accepts(*whole, smithers));
  EXPECT_TRUE(Accepts(*Compile("Name = 'smithers'", true), smithers));
}

TEST(FilterCompilerTest, OnlyStarsOrOnlyPercentsAcceptEveryRow) {
  // An empty row makes Name NULL, the value that an ordinary comparison would not accept.
  const Row null_name;
  const Row named{{"Name", TextBytes("x")}};
  TExpTokenPtr stars = Compile("Name = '***'");
  EXPECT_EQ(stars->Kind, kExpBinary);
  // The left side is now a boolean and no longer Name, so the result does not depend on the row.
  EXPECT_EQ(stars->Left->DataType, kExpTypeBoolean);
  EXPECT_TRUE(Accepts(*stars, null_name));
  EXPECT_TRUE(Accepts(*stars, named));
  TExpTokenPtr never = Compile("Name <> '*'");
  // The negated form is false for every row, and a NULL name does not change that.
  EXPECT_FALSE(Accepts(*never, named));
  EXPECT_FALSE(Accepts(*never, null_name));
  TExpTokenPtr any = Compile("Name LIKE '%'");
  EXPECT_TRUE(Accepts(*any, null_name));
}

TEST(FilterCompilerTest, LikeWithATrailingPercentBecomesAPrefixComparison) {
  struct LikeCase {
    const char* text;
    uint8_t kind;
    // Holds the text after escapes are resolved: in a!!!%% the pair !! gives !, the pair !% gives
    // %, and the last % is the wildcard, leaving a!%.
    const char* prefix;  // the compared constant when a prefix comparison
  };
  const LikeCase cases[] = {
      {"Name LIKE 'ab%'", kExpPrefixCompare, "ab"},
      {"Name LIKE 'ab%%'", kExpPrefixCompare, "ab"},
      {"Name NOT LIKE 'ab%'", kExpPrefixCompare, "ab"},
      {"Name LIKE 'a_b%'", kExpPredicate, nullptr},
      {"Name LIKE '%ab'", kExpPredicate, nullptr},
      {"Name LIKE 'a%b%'", kExpPredicate, nullptr},
      {"Name LIKE 'ab'", kExpPredicate, nullptr},
      {"Name LIKE 'ab!%%' ESCAPE '!'", kExpPrefixCompare, "ab%"},
      {"Name LIKE 'a!%b%' ESCAPE '!'", kExpPrefixCompare, "a%b"},
      {"Name LIKE 'a!!%' ESCAPE '!'", kExpPredicate, nullptr},
      {"Name LIKE 'a!!!%%' ESCAPE '!'", kExpPrefixCompare, "a!%"},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = Compile(c.text);
    ASSERT_EQ(tree->Kind, c.kind);
    // A LIKE that stays a predicate has no prefix constant to compare.
    if (c.prefix == nullptr) continue;
    EXPECT_STREQ(tree->Right->ValueText(), c.prefix);
    EXPECT_EQ(tree->PrefixLength, static_cast<int32_t>(std::strlen(c.prefix)));
    // NOT LIKE carries its negation in the operator code, so the node kind is the same for both
    // forms.
    EXPECT_EQ(tree->Code,
              std::string(c.text).find("NOT") == std::string::npos ? kOpEqual : kOpNotEqual);
  }
}

// Both sides must use the same function: UPPER against LOWER stays case-sensitive. Unlike the
// case_insensitive option, the mark is also set on ordering comparisons.
TEST(FilterCompilerTest, CaseFunctionsOnBothSidesMarkTheComparison) {
  EXPECT_EQ(Compile("UPPER(Name) = UPPER('smith')")->CaseInsensitive, 1);
  EXPECT_EQ(Compile("UPPER(Name) = LOWER('x')")->CaseInsensitive, 0);
  EXPECT_EQ(Compile("LOWER(Name) > LOWER('x')")->CaseInsensitive, 1);
  EXPECT_EQ(Compile("UPPER(Name) IN (UPPER('a'), UPPER('b'))")->CaseInsensitive, 1);
  // One bare item is enough to prevent the mark, even though 'B' is already in upper case.
  EXPECT_EQ(Compile("UPPER(Name) IN (UPPER('a'), 'B')")->CaseInsensitive, 0);
  EXPECT_EQ(Compile("UPPER(Name) LIKE UPPER('a_c')")->CaseInsensitive, 1);
}

TEST(FilterCompilerTest, ColumnFreeSubtreesFoldIntoConstants) {
  // No column is involved, so the whole condition collapses to a single constant holding TRUE.
  TExpTokenPtr not_tree = Compile("NOT (1 = 2)");
  EXPECT_EQ(not_tree->Kind, kExpConstant);
  EXPECT_EQ(not_tree->DataType, kExpTypeBoolean);
  EXPECT_EQ(not_tree->GetValueAs<uint16_t>(), 1);

  TExpTokenPtr sum = Compile("Amount > 10 + 5");
  ASSERT_EQ(sum->Right->Kind, kExpConstant);
  EXPECT_EQ(sum->Right->DataType, kExpTypeBcd);
  EXPECT_EQ(sum->Right->Scale, 4);
  // The sum 15 has taken the type and scale of Amount, and in ten-thousandths that is 150000.
  EXPECT_EQ(ReadBcdValue(sum->Right->ValueData()).value, 150000);

  TExpTokenPtr decimal = Compile("Amount = 1.1");
  EXPECT_EQ(decimal->Right->DataType, kExpTypeBcd);
  EXPECT_EQ(ReadBcdValue(decimal->Right->ValueData()).value, 11000);

  // Folding keeps a constant in its own type when the column's type cannot
  // hold it exactly.
  EXPECT_EQ(Compile("Small = 100000")->Right->DataType, kExpTypeInteger);
  // 100 fits in 16 bits and takes the column's type, whereas 100000 is above the limit of 32767.
  EXPECT_EQ(Compile("Small = 100")->Right->DataType, kExpTypeSmallInt);
  // As an integer 2.5 would lose its fraction and move the boundary; 2.0 below is whole and
  // converts without loss.
  EXPECT_EQ(Compile("Qty < 2.5")->Right->DataType, kExpTypeFloat);
  EXPECT_EQ(Compile("Qty < 2.0")->Right->DataType, kExpTypeInteger);
  EXPECT_EQ(Compile("Cost = 1.235")->Right->DataType, kExpTypeFloat);
  // Counter is unsigned with 16 bits, where -1 would turn into 65535 and match a real value.
  EXPECT_EQ(Compile("Counter = -1")->Right->DataType, kExpTypeInteger);
  // NULL has no value to lose, so it takes the column's type.
  EXPECT_EQ(Compile("Qty = NULL")->Right->DataType, kExpTypeInteger);

  // The source tree is left as it was.
  TExpTokenPtr source = Verify("Amount > 10 + 5 AND Name LIKE 'ab%'");
  // Taken before compiling, so that any change to the source shows up in the comparison.
  TExpTokenPtr before = CopyExpressionTree(source.get());
  TExpTokenPtr compiled = Compile(*source);
  EXPECT_TRUE(ExpressionTreesEqual(source.get(), before.get()));
}

// Evaluates the uncompiled tree and the compiled one on the same rows and requires equal answers.
// The source tree is the reference, so no expected results are listed.
TEST(FilterCompilerTest, CompilingNeverChangesWhichRowsAreAccepted) {
  const char* conditions[] = {
      "Small = 100000",
      "Small < 100000",
      "Small > -100000",
      "Qty < 2.5",
      "Qty <= 2.5",
      "Qty = 2.0",
      "Qty >= 2.5",
      "Cost = 1.235",
      "Cost < 1.235",
      "Cost = 1.24",
      "Amount = 1.1",
      "Amount > 10 + 5",
      "Counter = -1",
      "Counter > -1",
      "Big = 2.5",
      "Ratio = 3",
      "Ratio > 2",
      "Active = 5",
      "Qty = NULL",
      "Qty <> NULL",
      "Qty >= NULL",
      "Name >= NULL",
      "Name < 'b'",
      "Name = 'ab'",
      "Name LIKE 'ab%'",
      "Name NOT LIKE 'ab%'",
      "Name LIKE 'a!%b%' ESCAPE '!'",
      "Qty IN (1, 2.5, 3)",
      "Qty BETWEEN 1.5 AND 2",
      "Small IN (100000, 7)",
      "UPPER(Name) = UPPER('ab')",
      "Qty + 1 > 2 * 1.25",
  };
  std::vector<Row> rows(1);  // all NULL
  // The limits of Small expose a narrowed constant: 100000 cut to 16 bits becomes -31072, and
  // Small < 100000 would then reject 7.
  for (int16_t small : {int16_t{7}, int16_t{32767}, int16_t{-32768}}) {
    for (int32_t qty : {1, 2, 3}) {
      // Values sit next to the constants in the conditions. Cost is 1.23, 1.24 or 1.00, so 1.235
      // rounded either way would match a row, and Counter reaches 65535 to catch a wrapped -1.
      rows.push_back({{"Small", Bytes(small)},
                      {"Qty", Bytes(qty)},
                      {"Counter", Bytes(static_cast<uint16_t>(qty == 3 ? 65535 : qty))},
                      {"Big", Bytes(int64_t{qty})},
                      {"Ratio", Bytes(static_cast<double>(qty))},
                      {"Active", Bytes(static_cast<uint16_t>(qty - 1))},
                      {"Cost", BcdBytes(qty == 1   ? 12300
                                        : qty == 2 ? 12400
                                                   : 10000,
                                        2)},
                      {"Amount", BcdBytes(qty == 1 ? 11000 : 160000, 4)},
                      {"Name", TextBytes(qty == 1   ? "ab"
                                         : qty == 2 ? "a%bc"
                                                    : "abc")}});
    }
  }
  for (const char* text : conditions) {
    SCOPED_TRACE(text);
    TExpTokenPtr source = Verify(text);
    TExpTokenPtr compiled = Compile(*source);
    // Both trees are dereferenced for every row, so a null result has to end the test here.
    ASSERT_NE(compiled, nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Accepts(*source, rows[i]), Accepts(*compiled, rows[i]));
    }
  }
}

TEST(FilterCompilerTest, EndsWithUnescapedWildcard) {
  struct WildcardCase {
    const char* text;
    // Zero means that no escape character is in force.
    char escape;
    bool expected;
  };
  // A closing run of stars may have any length, but an unescaped star before other text makes the
  // answer false: ab** qualifies and a*b* does not. In a!*b* the first star is escaped and does
  // not count.
  const WildcardCase cases[] = {
      {"", 0, false},       {"*", 0, true},       {"***", 0, true},     {"*a", 0, false},
      {"ab*", 0, true},     {"ab**", 0, true},    {"a*b*", 0, false},   {"ab", 0, false},
      {"ab!*", '!', false}, {"a!*b*", '!', true}, {"!*b*", '!', false}, {"a**b*", 0, false},
  };
  for (const WildcardCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EndsWithUnescapedWildcard(c.text, "*", c.escape), c.expected);
  }
}

// Generated conditions over the columns: comparisons of columns, folded
// arithmetic (unary minus included), functions, text literals with the
// wildcards, doubled quotes and long runs, LIKE, IN, BETWEEN, NOT, AND, OR.
class ConditionGenerator {
 public:
  // The texts follow from the seed alone, because every choice is drawn from this one engine.
  explicit ConditionGenerator(uint32_t seed) : random_(seed) {}

  std::string Condition(int depth = 0) {
    // From depth 3 on only the five plain comparison forms remain, which ends the recursion. Cases
    // 0 and 1 share a branch, so numeric comparisons come up twice as often as each of the others.
    switch (Pick(depth < 3 ? 9 : 5)) {
      case 0:
      case 1:
        return Number() + " " + Comparison() + " " + Number();
      case 2:
        return Text() + " " + Comparison() + " " + Text();
      case 3:
        // The literal ends in a percent run half of the time, and one text in four declares the
        // escape character.
        return Text() + (Pick(3) == 0 ? " NOT" : "") + " LIKE " + Literal(Pick(2) == 0 ? '%' : 0) +
               (Pick(4) == 0 ? " ESCAPE '!'" : "");
      case 4:
        return Pick(2) == 0 ? Number() + " IN (" + Number() + ", " + Number() + ")"
                            : Number() + " BETWEEN " + Number() + " AND " + Number();
      case 5:
        return "NOT " + Condition(depth + 1);
      case 6:
        return "(" + Condition(depth + 1) + ")";
      case 7:
        return Condition(depth + 1) + " AND " + Condition(depth + 1);
      default:
        return Condition(depth + 1) + " OR " + Condition(depth + 1);
    }
  }

 private:
  // Returns 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Comparison() {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    return kOps[Pick(6)];
  }

  std::string Number(int depth = 0) {
    static const char* const kColumns[] = {"Qty", "Small", "Big", "Ratio", "Amount", "Cost"};
    // Picked to miss column types: 100000 exceeds 16 bits, 3000000000 exceeds a signed 32-bit
    // integer, and 1.235 has more decimals than Cost.
    static const char* const kConstants[] = {"0", "7", "2.5", "100000", "1.235", "3000000000"};
    // At depth 2 only a bare column or constant is left. Text receives the same depth through
    // LENGTH, so mixed nesting ends as well.
    switch (Pick(depth < 2 ? 7 : 2)) {
      case 0:
        return kColumns[Pick(6)];
      case 1:
        return kConstants[Pick(6)];
      case 2:
        return "-" + Number(depth + 1);
      case 3:
        return "(" + Number(depth + 1) + " + " + Number(depth + 1) + ")";
      case 4:
        return Number(depth + 1) + " * " + Number(depth + 1);
      case 5:
        return "ABS(" + Number(depth + 1) + ")";
      default:
        return "LENGTH(" + Text(depth + 1) + ")";
    }
  }

  std::string Text(int depth = 0) {
    switch (Pick(depth < 2 ? 5 : 2)) {
      case 0:
        return Pick(2) == 0 ? "Name" : "\"Code\"";
      case 1:
        return Literal(Pick(2) == 0 ? '*' : 0);
      case 2:
        return std::string(Pick(2) == 0 ? "UPPER(" : "LOWER(") + Text(depth + 1) + ")";
      case 3:
        return Text(depth + 1) + " + " + Text(depth + 1);
      default:
        return "TRIM(" + Text(depth + 1) + ")";
    }
  }

  // A quoted literal, now and then long or ending in a run of the wildcard.
  std::string Literal(char wildcard) {
    // Contains the escape character, both LIKE wildcards, the star and the quote, so random texts
    // run into the special cases often.
    static const char kChars[] = "abAB!_%*' ";
    std::string text = "'";
    // One literal in eight is long, from 40 to 1239 characters; the others have 0 to 4, so empty
    // text occurs too.
    const int length = Pick(8) == 0 ? 40 + Pick(1200) : Pick(5);
    for (int i = 0; i < length; ++i) {
      // Subtracting 1 keeps the array's terminating zero out of the choice.
      const char c = kChars[Pick(sizeof(kChars) - 1)];
      text += c;
      // A quote inside a literal has to be doubled, otherwise it would end the literal early.
      if (c == '\'') text += '\'';
    }
    if (wildcard != 0) text.append(static_cast<size_t>(1 + Pick(2)), wildcard);
    return text + "'";
  }

  std::mt19937 random_;
};

// Every field a compiled node carries, its value bytes, and its operands
// pointing back at it; a difference is described for the failure message.
std::string CompiledTreeDifference(const TExpToken* a, const TExpToken* b,
                                   const std::string& at = "root") {
  // Two missing nodes count as equal and give an empty string, which means no difference
  // throughout.
  if (a == nullptr || b == nullptr) return a == b ? std::string() : at + ": one side has no node";
  // Parent is left out because the two trees necessarily hold different addresses there; the
  // lambda below checks those links instead.
  const bool same =
      a->Text == b->Text && a->Kind == b->Kind && a->Code == b->Code &&
      a->OptimizeLevel == b->OptimizeLevel && a->EstimatedCount == b->EstimatedCount &&
      a->EstimatedCost == b->EstimatedCost && a->EvalOrder == b->EvalOrder && a->Name == b->Name &&
      a->FieldNo == b->FieldNo && a->TableName == b->TableName && a->Source == b->Source &&
      a->Query == b->Query && a->Value == b->Value && a->IsNull == b->IsNull &&
      a->PrefixLength == b->PrefixLength && a->CaseInsensitive == b->CaseInsensitive &&
      a->Reserved == b->Reserved && a->DataType == b->DataType && a->SubType == b->SubType &&
      a->DataSize == b->DataSize && a->Scale == b->Scale && a->Line == b->Line &&
      a->Column == b->Column && a->Origin == b->Origin && a->LeftImagePos == b->LeftImagePos &&
      a->RightImagePos == b->RightImagePos && a->ArgsImagePos == b->ArgsImagePos &&
      a->WritePos == b->WritePos && a->ReadPos == b->ReadPos;
  if (!same) return at + ": the nodes differ (" + a->Text + " / " + b->Text + ")";
  // Checks the link to the parent before descending, and extends the path so that a message names
  // the exact node, for example root.L.A1.
  const auto child = [&](const TExpTokenPtr& x, const TExpTokenPtr& y,
                         const std::string& where) -> std::string {
    if (x && x->Parent != a) return where + ": not linked to its parent (copy)";
    if (y && y->Parent != b) return where + ": not linked to its parent (in place)";
    return CompiledTreeDifference(x.get(), y.get(), where);
  };
  if (std::string d = child(a->Left, b->Left, at + ".L"); !d.empty()) return d;
  if (std::string d = child(a->Right, b->Right, at + ".R"); !d.empty()) return d;
  // The sizes must match before the loop uses one index for both lists.
  if (a->Arguments.size() != b->Arguments.size()) return at + ": argument counts differ";
  for (size_t i = 0; i < a->Arguments.size(); ++i) {
    const std::string where = at + ".A" + std::to_string(i);
    if (std::string d = child(a->Arguments[i], b->Arguments[i], where); !d.empty()) return d;
  }
  return {};
}

// Sets what compiling leaves behind on every node of a tree.
void MarkCarriedOver(TExpToken& node) {
  // Gives the carried-over fields values that differ from a fresh node, so a field that only one
  // way of compiling resets shows up as a difference.
  node.Origin = &node;
  node.WritePos = node.LeftImagePos = 7;
  // These fields are set on constants only, to see that they are dropped when a constant is
  // compiled or folded.
  if (node.Kind == kExpConstant) {
    node.Name = "stray";
    node.OptimizeLevel = 2;
    node.EstimatedCount = 5;
    node.EvalOrder = 3;
  }
  if (node.Left) MarkCarriedOver(*node.Left);
  if (node.Right) MarkCarriedOver(*node.Right);
  for (const TExpTokenPtr& arg : node.Arguments)
    if (arg) MarkCarriedOver(*arg);
}

TEST(FilterCompilerTest, CompilingInPlaceGivesTheTreeCompilingACopyGives) {
  // KT7_COMPILE_SEED replays a reported seed.
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_COMPILE_SEED", 20261214);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COMPILE_SEED", seed));
  ConditionGenerator generator(seed);
  int compiled_count = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generator.Condition();
    // Declared outside the try block because the tree is still needed once verification has
    // succeeded.
    TExpTokenPtr source;
    try {
      source = Verify(text);
    } catch (const EMOVARIEngineError&) {
      continue;  // a mix of types the verifier refuses
    }
    SCOPED_TRACE(text);
    // Constants that a join refreshes, the image positions of a tree that
    // came over the wire and an earlier analysis are not carried into a
    // compiled node; a folded constant starts afresh.
    MarkCarriedOver(*source);
    // The periods 2, 3 and 5 share no factor, so all eight combinations of the three options occur
    // within any 30 consecutive rounds.
    const bool case_insensitive = i % 2 == 1;
    const bool no_partial = i % 3 == 1;
    const bool sql_like = i % 5 == 1;
    // The copying call has to come first: compiling in place takes ownership of the source and
    // leaves the pointer empty.
    TExpTokenPtr expected = CompileFilterExpression(source.get(), nullptr, nullptr, 0,
                                                    case_insensitive, no_partial, sql_like);
    TExpTokenPtr in_place = CompileFilterExpressionInPlace(std::move(source), nullptr, nullptr, 0,
                                                           case_insensitive, no_partial, sql_like);
    // An empty string means the trees agree; otherwise the failure output shows where they first
    // differ.
    ASSERT_EQ(CompiledTreeDifference(expected.get(), in_place.get()), "");
    ++compiled_count;
  }
  // Most texts must reach the compiler, or the comparison says little.
  EXPECT_GT(compiled_count, 1000);
}

}  // namespace
}  // namespace kt7
