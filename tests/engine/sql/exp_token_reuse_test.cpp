// Nodes made right after others were freed on the same thread hold exactly
// what a node made from fresh memory holds: every field at its start value
// and a value buffer of the standard size that is zero past what the parser
// wrote, whatever the freed nodes held.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "expression_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::ParseText;
using testsupport::SeedFromEnvironment;
using testsupport::SeedTrace;

// Makes nodes holding junk in every field and every value byte, some with
// grown or freed buffers, some linked below others, and frees them all.
void FreeDirtyNodes(std::mt19937& random) {
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<TExpTokenPtr> nodes;
  const int count = 1 + pick(60);
  for (int i = 0; i < count; ++i) {
    auto node = std::make_unique<TExpToken>();
    node->Text = std::string(static_cast<size_t>(pick(40)), 'T');
    node->Name = "junk";
    node->TableName = "t";
    node->Kind = static_cast<uint8_t>(1 + pick(8));
    node->Code = static_cast<uint8_t>(pick(200));
    node->OptimizeLevel = 2;
    node->EstimatedCount = 77;
    node->EstimatedCost = 88;
    node->EvalOrder = 3;
    node->FieldNo = 9;
    node->IsNull = 1;
    node->PrefixLength = 5;
    node->CaseInsensitive = 1;
    node->DataType = kExpTypeString;
    node->SubType = 4;
    node->Scale = 2;
    node->Line = 6;
    node->Column = 7;
    node->Source = node.get();
    node->Origin = node.get();
    node->Parent = node.get();
    switch (pick(4)) {
      case 0:
        node->SetDataSize(1025 + pick(3000));  // grown past the standard size
        break;
      case 1:
        node->SetBufferSize(0);
        break;
      default:
        node->SetDataSize(1 + pick(1024));
        break;
    }
    for (int32_t b = 0; b < node->ValueCapacity(); ++b) {
      node->ValueData()[b] = static_cast<uint8_t>(1 + pick(255));
    }
    if (!nodes.empty() && pick(3) == 0) {
      TExpToken& parent = *nodes[static_cast<size_t>(pick(static_cast<int>(nodes.size())))];
      if (!parent.Left) {
        parent.Left = std::move(node);
      } else {
        parent.AddArgument(std::move(node));
      }
      continue;
    }
    nodes.push_back(std::move(node));
  }
  std::shuffle(nodes.begin(), nodes.end(), random);
  nodes.clear();
}

// A generated condition over columns, constants of every kind the parser
// reads, operators, functions and predicates.
class ConditionWriter {
 public:
  explicit ConditionWriter(std::mt19937& random) : random_(random) {}

  std::string Condition(int depth) {
    if (depth > 0 && Pick(3) == 0) {
      return Condition(depth - 1) + (Pick(2) == 0 ? " AND " : " OR ") + Condition(depth - 1);
    }
    if (depth > 0 && Pick(6) == 0) return "NOT (" + Condition(depth - 1) + ")";
    switch (Pick(6)) {
      case 0:
        return Operand(depth) + " LIKE " + StringConstant();
      case 1:
        return Operand(depth) + " IN (" + Operand(0) + ", " + Operand(0) + ")";
      case 2:
        return Operand(depth) + " BETWEEN " + Operand(0) + " AND " + Operand(0);
      case 3:
        return Operand(depth) + " IS NULL";
      default: {
        static const char* const kComparisons[] = {"=", "<>", "<", ">", "<=", ">="};
        return Operand(depth) + " " + kComparisons[Pick(6)] + " " + Operand(depth);
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string StringConstant() {
    std::string text = "'";
    // Sometimes longer than the standard buffer, so that the buffer grows.
    const int length = Pick(8) == 0 ? 1000 + Pick(600) : Pick(30);
    for (int i = 0; i < length; ++i) {
      const int kind = Pick(20);
      if (kind == 0) {
        text += "''";
      } else {
        text += static_cast<char>('a' + Pick(26));
      }
    }
    return text + "'";
  }

  std::string Operand(int depth) {
    if (depth > 0 && Pick(4) == 0) {
      static const char* const kOperators[] = {" + ", " - ", " * ", " / ", " || "};
      return "(" + Operand(depth - 1) + kOperators[Pick(5)] + Operand(depth - 1) + ")";
    }
    if (depth > 0 && Pick(5) == 0) {
      static const char* const kFunctions[] = {"UPPER", "LOWER", "ABS", "LENGTH", "SQRT"};
      return std::string(kFunctions[Pick(5)]) + "(" + Operand(depth - 1) + ")";
    }
    switch (Pick(9)) {
      case 0:
        return StringConstant();
      case 1:
        return std::to_string(Pick(100000));
      case 2:
        return std::to_string(3000000000LL + Pick(1000));  // a large integer
      case 3:
        return std::to_string(Pick(1000)) + "." + std::to_string(Pick(1000));
      case 4:
        return Pick(2) == 0 ? "TRUE" : "FALSE";
      case 5:
        return "-" + std::to_string(Pick(100));
      case 6:
        return "[Col " + std::to_string(Pick(9)) + "]";
      default:
        return "Col" + std::to_string(Pick(9));
    }
  }

  std::mt19937& random_;
};

// The value bytes a new node has once the parser wrote its value: the
// constant's bytes, the rest zero. Worked out from the node's source text.
std::vector<uint8_t> ExpectedValue(const TExpToken& node) {
  std::vector<uint8_t> value(
      static_cast<size_t>(std::max(node.DataSize, static_cast<int32_t>(kExpValueBufferSize))), 0);
  if (node.Kind != kExpConstant || node.IsNull != 0) return value;
  const std::string& text = node.Text;
  const auto put = [&](const auto v) { std::memcpy(value.data(), &v, sizeof(v)); };
  switch (node.DataType) {
    case kExpTypeString: {
      std::string collapsed;
      for (size_t i = 1; i + 1 < text.size(); ++i) {
        collapsed += text[i];
        if (text[i] == '\'') ++i;
      }
      std::memcpy(value.data(), collapsed.data(), collapsed.size());
      break;
    }
    case kExpTypeInteger: {
      int32_t v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      put(v);
      break;
    }
    case kExpTypeLargeInt: {
      int64_t v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      put(v);
      break;
    }
    case kExpTypeFloat:
      put(std::strtod(text.c_str(), nullptr));
      break;
    case kExpTypeBoolean:
      put(static_cast<uint16_t>(text == "TRUE" ? 1 : 0));
      break;
    default:
      break;
  }
  return value;
}

// Every field a fresh node starts with that the parser never sets, and the
// whole value buffer, node by node.
void ExpectFreshNodes(const TExpToken* node, int& constants) {
  if (node == nullptr) return;
  SCOPED_TRACE("node " + node->Text);
  EXPECT_EQ(node->OptimizeLevel, 0);
  EXPECT_EQ(node->EstimatedCount, 0);
  EXPECT_EQ(node->EstimatedCost, 0);
  EXPECT_EQ(node->EvalOrder, 0);
  EXPECT_EQ(node->FieldNo, 0);
  EXPECT_TRUE(node->TableName.empty());
  EXPECT_EQ(node->Source, nullptr);
  EXPECT_EQ(node->Origin, nullptr);
  EXPECT_EQ(node->Parent, nullptr);
  EXPECT_EQ(node->PrefixLength, 0);
  EXPECT_EQ(node->CaseInsensitive, 0);
  EXPECT_EQ(node->Reserved, 0);
  EXPECT_EQ(node->SubType, 0);
  EXPECT_EQ(node->Scale, 0);
  EXPECT_EQ(node->LeftImagePos, 0);
  EXPECT_EQ(node->RightImagePos, 0);
  EXPECT_EQ(node->ArgsImagePos, 0);
  if (node->Kind == kExpConstant) {
    ++constants;
  } else {
    EXPECT_EQ(node->IsNull, 0);
  }
  const std::vector<uint8_t> expected = ExpectedValue(*node);
  ASSERT_EQ(node->ValueCapacity(), static_cast<int32_t>(expected.size()));
  for (size_t b = 0; b < expected.size(); ++b) {
    ASSERT_EQ(node->ValueData()[b], expected[b]) << "value byte " << b;
  }
  ExpectFreshNodes(node->Left.get(), constants);
  ExpectFreshNodes(node->Right.get(), constants);
  for (const TExpTokenPtr& argument : node->Arguments) ExpectFreshNodes(argument.get(), constants);
}

// Seeded: KT7_NODE_REUSE_SEED replays a run.
TEST(ExpTokenReuseTest, ParsedNodesAfterFreedOnesHoldWhatFreshNodesHold) {
  const uint32_t seed = SeedFromEnvironment("KT7_NODE_REUSE_SEED", 20261214);
  SCOPED_TRACE(SeedTrace("KT7_NODE_REUSE_SEED", seed));
  std::mt19937 random(seed);
  ConditionWriter writer(random);
  TExpressionParser parser;
  int constants = 0;
  for (int round = 0; round < 300; ++round) {
    FreeDirtyNodes(random);
    const std::string text = writer.Condition(3);
    SCOPED_TRACE(text.size() > 300 ? text.substr(0, 300) + "..." : text);
    const TExpTokenPtr tree = ParseText(parser, text, poPredicates);
    ASSERT_NE(tree, nullptr);
    ExpectFreshNodes(tree.get(), constants);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(constants, 300);  // the generator reached the constants
}

// A node made directly, or as a copy, after junk nodes were freed.
TEST(ExpTokenReuseTest, NewAndCopiedNodesAfterFreedOnesStartZeroed) {
  const uint32_t seed = SeedFromEnvironment("KT7_NODE_REUSE_SEED", 20261215);
  SCOPED_TRACE(SeedTrace("KT7_NODE_REUSE_SEED", seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    FreeDirtyNodes(random);
    std::vector<TExpTokenPtr> made;
    for (int i = 0; i < 40; ++i) {
      made.push_back(std::make_unique<TExpToken>());
      const TExpToken& node = *made.back();
      ASSERT_EQ(node.ValueCapacity(), kExpValueBufferSize);
      for (int32_t b = 0; b < kExpValueBufferSize; ++b) ASSERT_EQ(node.ValueData()[b], 0) << b;
      EXPECT_EQ(node.DataSize, 0);
      EXPECT_EQ(node.Kind, 0);
      EXPECT_TRUE(node.Text.empty() && node.Name.empty());
      EXPECT_TRUE(!node.Left && !node.Right && node.Arguments.empty());
    }
    // A copy of a short value into a new node: the copied bytes, then zeros.
    TExpToken source;
    source.DataType = kExpTypeString;
    source.SetDataSize(4);
    std::memcpy(source.ValueData(), "abc", 4);
    FreeDirtyNodes(random);
    auto copy = std::make_unique<TExpToken>();
    copy->AssignValue(source);
    ASSERT_EQ(copy->ValueCapacity(), kExpValueBufferSize);
    EXPECT_EQ(std::memcmp(copy->ValueData(), "abc", 4), 0);
    for (int32_t b = 4; b < kExpValueBufferSize; ++b) ASSERT_EQ(copy->ValueData()[b], 0) << b;
  }
}

// Nodes made on one thread and freed on another, and nodes a thread frees
// while it ends, after its own kept memory is gone.
TEST(ExpTokenReuseTest, NodesFreedOnOtherThreadsAndAtThreadEnd) {
  const uint32_t seed = SeedFromEnvironment("KT7_NODE_REUSE_SEED", 20261216);
  SCOPED_TRACE(SeedTrace("KT7_NODE_REUSE_SEED", seed));
  std::mt19937 random(seed);
  std::vector<TExpTokenPtr> made;
  for (int i = 0; i < 100; ++i) {
    made.push_back(std::make_unique<TExpToken>());
    std::memset(made.back()->ValueData(), 0xAB, kExpValueBufferSize);
  }
  std::thread worker([&] {
    // Made before the thread first makes a node, so freed after the thread's
    // kept memory at its end.
    thread_local std::vector<TExpTokenPtr> held;
    made.clear();
    for (int i = 0; i < 50; ++i) {
      held.push_back(std::make_unique<TExpToken>());
      for (int32_t b = 0; b < kExpValueBufferSize; ++b) {
        ASSERT_EQ(held.back()->ValueData()[b], 0) << b;
      }
    }
    FreeDirtyNodes(random);
  });
  worker.join();
  EXPECT_TRUE(made.empty());
  auto after = std::make_unique<TExpToken>();
  for (int32_t b = 0; b < kExpValueBufferSize; ++b) ASSERT_EQ(after->ValueData()[b], 0) << b;
}

}  // namespace
}  // namespace kt7
