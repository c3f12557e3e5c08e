/*
 * Checks the functions that work on whole expression trees: copying, comparing, freeing, asking
 * yes/no questions, rearranging comparisons and rendering as text. Each test parses short filter
 * texts into trees, applies one function and checks node fields, the Dump form or the rendered
 * text. Most trees are parsed but not verified, so names such as a, b or c1 need not be Orders
 * columns; texts passed to VerifyFilter must resolve there.
 */
#include "engine/expr/expression_tree.h"

#include <gtest/gtest.h>

#include "expression_test_support.h"

namespace kt7 {
namespace {

using test::Dump;
using test::ParseFilter;
using test::VerifyFilter;

constexpr uint8_t kSqlFlags = poPredicates | poAggregates | poStar;

// Sets Parent from the given node downwards, skipping empty argument entries. The root gets the
// parent passed in, null for a whole tree.
void SetParents(TExpToken* node, TExpToken* parent) {
  node->Parent = parent;
  if (node->Left) SetParents(node->Left.get(), node);
  if (node->Right) SetParents(node->Right.get(), node);
  for (auto& a : node->Arguments) {
    if (a) SetParents(a.get(), node);
  }
}

TEST(ExpressionTreeTest, CopyFreeAndEqual) {
  TExpTokenPtr tree = VerifyFilter("Qty > 5 AND Name LIKE 'A%' OR IF(Active THEN 1 ELSE 2) = 1");
  TExpTokenPtr copy = CopyExpressionTree(tree.get());
  EXPECT_TRUE(ExpressionTreesEqual(tree.get(), copy.get()));
  // Equality alone would not show separate ownership: the copy needs its own nodes, with Parent
  // pointing into the copy.
  EXPECT_NE(copy->Left.get(), tree->Left.get());
  EXPECT_EQ(copy->Left->Parent, copy.get());
  // Freeing also nulls the caller's pointer; the dump that follows shows the original lost no
  // nodes.
  FreeExpressionTree(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(Dump(tree.get()),
            "(OR (AND (> Qty 5) (LIKE Name 'A%')) (= IF[Active,1,2] 1))");  // intact

  // An empty argument entry is copied as empty and compares only with empty.
  TExpToken holder;
  holder.Kind = kExpFunction;
  // Filling only entry 1 leaves entry 0 as the empty one.
  holder.SetArgument(1, std::make_unique<TExpToken>());
  TExpTokenPtr holder_copy = CopyExpressionTree(&holder);
  EXPECT_EQ(holder_copy->GetArgument(0), nullptr);
  EXPECT_TRUE(ExpressionTreesEqual(&holder, holder_copy.get()));

  // Column names compare without regard to case, while a differing constant or argument count
  // makes trees unequal.
  EXPECT_TRUE(
      ExpressionTreesEqual(ParseFilter("Amount > 5").get(), ParseFilter("AMOUNT > 5").get()));
  EXPECT_FALSE(
      ExpressionTreesEqual(ParseFilter("Amount > 5").get(), ParseFilter("Amount > 6").get()));
  EXPECT_FALSE(
      ExpressionTreesEqual(ParseFilter("a IN (1, 2)").get(), ParseFilter("a IN (1, 2, 3)").get()));
  EXPECT_FALSE(ExpressionTreesEqual(ParseFilter("a").get(), nullptr));
  EXPECT_TRUE(ExpressionTreesEqual(nullptr, nullptr));
  EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
}

TEST(ExpressionTreeTest, Questions) {
  const struct {
    const char* text;
    // A column counts as outside only if no aggregate encloses it: SUM(Amount) + 1 gives false,
    // adding Qty gives true. A NOT below a unary minus does not count for contains_not.
    bool column, outside_aggregate, constant, text_search, aggregate, contains_not;
  } cases[] = {
      {"SUM(Amount) + 1", true, false, true, false, true, false},
      {"SUM(Amount) + Qty", true, true, false, false, true, false},
      {"NOT (a = 1)", true, true, true, false, false, true},
      {"-(NOT b)", true, true, false, false, false, false},
      {"TEXTSEARCH('w' IN Notes) AND x", true, true, true, true, false, false},
      {"UPPER('x')", false, false, true, false, false, false},
      {"CURRENT_DATE", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr t = ParseFilter(c.text, kSqlFlags);
    EXPECT_EQ(TokenHasColumnReference(t.get()), c.column);
    EXPECT_EQ(TokenHasColumnOutsideAggregate(t.get()), c.outside_aggregate);
    EXPECT_EQ(TokenHasConstant(t.get()), c.constant);
    EXPECT_EQ(TokenHasTextSearch(t.get()), c.text_search);
    EXPECT_EQ(TokenHasAggregate(t.get()), c.aggregate);
    EXPECT_EQ(TokenContainsNot(t.get()), c.contains_not);
  }
  TExpTokenPtr t = ParseFilter("1 + UPPER(a) * b");
  // The search runs left to right and enters function arguments, so a inside UPPER is found before
  // b.
  EXPECT_EQ(FindFirstColumnToken(t.get())->Name, "a");
  EXPECT_EQ(FindFirstColumnToken(ParseFilter("1 + 2").get()), nullptr);
}

TEST(ExpressionTreeTest, Rearranging) {
  TExpTokenPtr t = ParseFilter("5 < Amount");
  // Swapping the operands must also turn the operator to keep the meaning: 5 < Amount becomes
  // Amount > 5.
  MirrorComparison(t.get());
  EXPECT_EQ(t->Code, kOpGreater);
  EXPECT_EQ(t->Left->Name, "Amount");
  EXPECT_EQ(t->Right->GetValueAs<int32_t>(), 5);

  t = ParseFilter("a = b");
  MirrorComparison(t.get());
  EXPECT_EQ(t->Code, kOpEqual);
  EXPECT_EQ(Dump(t.get()), "(= b a)");

  t = ParseFilter("a <= 1");
  // Mirroring is not negation: <= becomes >=, not >.
  MirrorComparisonCode(t.get());
  EXPECT_EQ(t->Code, kOpGreaterEqual);

  t = ParseFilter("(a = 1) AND (b = 2)");
  SetParents(t.get(), nullptr);
  TExpToken* a = t->Left->Left.get();
  TExpToken* two = t->Right->Right.get();
  // The nodes themselves change places, so both raw pointers stay usable and each Parent must
  // follow to the other comparison.
  ExchangeTokens(a, two);
  EXPECT_EQ(Dump(t.get()), "(AND (= 2 1) (= b a))");
  EXPECT_EQ(a->Parent, t->Right.get());
  EXPECT_EQ(two->Parent, t->Left.get());

  TExpTokenPtr combined;
  // With nothing combined yet, the condition is taken as it is, without an AND; later ones go on
  // the right of the earlier result.
  AndCombineTokens(combined, ParseFilter("c1"));
  EXPECT_EQ(Dump(combined.get()), "c1");
  AndCombineTokens(combined, ParseFilter("c2"));
  AndCombineTokens(combined, ParseFilter("c3"));
  EXPECT_EQ(Dump(combined.get()), "(AND (AND c1 c2) c3)");
  EXPECT_EQ(combined->DataType, kExpTypeBoolean);
}

TEST(ExpressionTreeTest, RenderingAsText) {
  // Text is rebuilt from the tree, so keywords between function arguments become commas and PI
  // gains parentheses.
  const struct {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"Amount BETWEEN 1 AND 5", "Amount BETWEEN 1 AND 5"},
      {"Code IN (1, 2,3)", "Code IN (1 , 2 , 3)"},
      {"Code NOT IN ('a')", "Code NOT IN ('a')"},
      {"TRIM(LEADING ' ' FROM Name)", "TRIM(LEADING ' ',Name)"},
      {"LTRIM(Name)", "LTRIM(LEADING  ,Name)"},
      {"CAST(Amount AS INTEGER)", "CAST(Amount,INTEGER)"},
      {"EXTRACT(YEAR FROM Stamp)", "EXTRACT(YEAR,Stamp)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
      {"Name LIKE 'A%' ESCAPE '!'", "Name LIKE 'A%' '!'"},
      {"NOT a =  1", "NOT a = 1"},
      {"-Qty * 2", "-Qty * 2"},
      {"a <  > b", "a <  > b"},
      {"PI", "PI()"},
      {"[Ship Date] > 1", "[Ship Date] > 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpressionToText(ParseFilter(c.text).get()), c.rendered);
  }
  EXPECT_EQ(ExpressionToText(VerifyFilter("CAST(Name AS VARCHAR(20))").get()),
            "CAST(Name,VARCHAR(20))");
  EXPECT_EQ(ExpressionToText(nullptr), "");
}

}  // namespace
}  // namespace kt7
