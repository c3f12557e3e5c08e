/*
 * Exercises a single expression node in isolation: how its value buffer is sized, how its
 * arguments are held, what copying and comparing take into account, and how it is written to and
 * read from a byte image. Most cases set fields by hand, because the node's methods take their
 * answers from DataType, DataSize and the buffer together. DataSize is the length of the value,
 * while ValueCapacity is the room behind it, and the two change separately. The last two cases
 * build chains of 100,000 nodes and pass only if freeing them does not use stack for each level.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <random>
#include <string>

#include "expression_test_support.h"

namespace kt7 {
namespace {

TEST(ExpTokenTest, NewNodeAndBufferSizing) {
  TExpToken node;
  EXPECT_EQ(node.Kind, 0);
  EXPECT_EQ(node.DataSize, 0);
  EXPECT_EQ(node.ValueCapacity(), 1024);
  for (uint8_t b : node.Value) ASSERT_EQ(b, 0);

  node.ValueData()[3] = 7;
  // 5000 is past the standard 1024, so the buffer grows to exactly the data size. The byte set
  // beforehand shows that growing keeps old contents and zeroes the new part.
  node.SetDataSize(5000);
  EXPECT_EQ(node.DataSize, 5000);
  EXPECT_EQ(node.ValueCapacity(), 5000);
  EXPECT_EQ(node.ValueData()[3], 7);  // kept while growing
  EXPECT_EQ(node.ValueData()[4999], 0);

  node.SetDataSize(10);
  EXPECT_EQ(node.ValueCapacity(), 1024);  // shrinks back to the small size
  EXPECT_EQ(node.ValueData()[3], 7);

  node.SetBufferSize(2000);
  node.SetBufferSize(1500);  // larger sizes never shrink
  EXPECT_EQ(node.ValueCapacity(), 2000);
  node.SetBufferSize(0);
  EXPECT_EQ(node.ValueCapacity(), 0);
  EXPECT_EQ(node.DataSize, 10);  // SetBufferSize leaves DataSize alone
}

TEST(ExpTokenTest, ArgumentsExtendWithEmptyEntries) {
  TExpToken node;
  for (int i = 0; i < 3; ++i) node.AddArgument(std::make_unique<TExpToken>());
  // Reading past the end returns null and must not extend the list. Storing at index 5 does extend
  // it: three arguments become six, with 3 and 4 left null, so code walking the arguments has to
  // expect null entries.
  EXPECT_EQ(node.GetArgument(5), nullptr);
  node.SetArgument(5, std::make_unique<TExpToken>());
  ASSERT_EQ(node.ArgumentCount(), 6u);
  EXPECT_EQ(node.GetArgument(3), nullptr);
  EXPECT_EQ(node.GetArgument(4), nullptr);
  EXPECT_NE(node.GetArgument(5), nullptr);
}

TEST(ExpTokenTest, FieldValueOfLongStringsIsAMemoReference) {
  TExpToken s512;
  s512.DataType = kExpTypeString;
  // 512 characters plus the closing zero, the longest string still handed out as a plain string
  // field. The zero is already there, since a new buffer starts zeroed.
  s512.SetDataSize(513);
  std::memset(s512.ValueData(), 'x', 512);
  EXPECT_EQ(s512.GetFieldDataType(), kExpTypeString);
  EXPECT_EQ(s512.GetFieldDataSize(), 513);
  std::vector<uint8_t> out(513);
  s512.GetFieldValue(out.data());
  EXPECT_EQ(out[511], 'x');
  EXPECT_EQ(s512.GetFieldBlobData(), nullptr);

  TExpToken s513;
  s513.DataType = kExpTypeString;
  s513.SubType = kExpSubFixedChar;
  // One character more turns the field into a memo. Its field value is then an 8-byte reference
  // whose first four bytes hold the length without the closing zero, 514 - 1 = 513, and the text
  // itself stays in the node's own buffer.
  s513.SetDataSize(514);
  EXPECT_EQ(s513.GetFieldDataType(), kExpTypeBlob);
  EXPECT_EQ(s513.GetFieldSubType(), kExpSubMemo);
  EXPECT_EQ(s513.GetFieldDataSize(), 8);
  uint8_t ref[8];
  s513.GetFieldValue(ref);
  uint32_t length = 0;
  std::memcpy(&length, ref, 4);
  EXPECT_EQ(length, 513u);
  EXPECT_EQ(s513.GetFieldBlobData(), s513.ValueData());
}

TEST(ExpTokenTest, SameAsComparesSingleNodes) {
  TExpToken a;
  a.Kind = kExpColumn;
  a.Name = "Amount";
  a.DataType = kExpTypeFloat;
  a.SetDataSize(8);
  TExpToken b;
  b.Assign(a);
  // Names match regardless of letter case, but a table name present on only one side makes the
  // nodes differ.
  b.Name = "AMOUNT";
  EXPECT_TRUE(a.SameAs(b));
  b.TableName = "t";
  EXPECT_FALSE(a.SameAs(b));

  TExpToken one;
  one.Kind = kExpConstant;
  one.DataType = kExpTypeInteger;
  one.SetDataSize(4);
  one.SetValueAs<int32_t>(1);
  TExpToken two;
  two.Assign(one);
  EXPECT_TRUE(one.SameAs(two));
  two.SetValueAs<int32_t>(2);
  EXPECT_FALSE(one.SameAs(two));

  // Operands are not compared.
  TExpToken op;
  op.Kind = kExpBinary;
  op.Code = kOpAdd;
  // Assign leaves operands behind, so the copy has no Left and still compares equal.
  op.Left = std::make_unique<TExpToken>();
  TExpToken copy;
  copy.Assign(op);
  EXPECT_TRUE(op.SameAs(copy));
}

TEST(ExpTokenTest, AssignCopiesValueAndFieldsButNotPositionsOrOperands) {
  TExpToken src;
  src.Kind = kExpConstant;
  src.Text = "'abc'";
  src.DataType = kExpTypeString;
  src.SetDataSize(4);
  std::memcpy(src.ValueData(), "abc", 4);
  src.Line = 3;
  src.Column = 9;
  src.Left = std::make_unique<TExpToken>();
  TExpToken dst;
  dst.Assign(src);
  EXPECT_EQ(dst.Text, "'abc'");
  EXPECT_STREQ(dst.ValueText(), "abc");
  EXPECT_EQ(dst.Line, 0);
  EXPECT_EQ(dst.Column, 0);
  EXPECT_EQ(dst.Left, nullptr);

  TExpToken value_only;
  value_only.AssignValue(src);
  EXPECT_EQ(value_only.Kind, 0);
  EXPECT_EQ(value_only.DataType, kExpTypeString);
  EXPECT_EQ(value_only.DataSize, 4);
}

TEST(ExpTokenTest, ImageSizeAndNullStringValueByte) {
  TExpToken node;
  node.Kind = kExpConstant;
  node.Text = "''";
  node.DataType = kExpTypeString;
  node.IsNull = 1;
  node.SetDataSize(1);
  // The 111 fixed bytes, the two quote characters of Text and one value byte make 114. The value
  // byte is counted even though the node is null.
  EXPECT_EQ(node.GetImageSize(), 111 + 2 + 0 + 1);
  std::vector<uint8_t> image;
  EXPECT_EQ(node.WriteImage(image, 0), 114u);
  ASSERT_EQ(image.size(), 114u);

  TExpToken back;
  EXPECT_EQ(back.ReadImage(image.data(), image.size(), 0), 114u);
  EXPECT_EQ(back.DataSize, 1);
  EXPECT_EQ(back.IsNull, 1);
  EXPECT_EQ(back.Text, "''");
  EXPECT_TRUE(back.SameAs(node));
}

TEST(ExpTokenTest, DeepChainsAreFreedWithoutRecursion) {
  // A chain far deeper than any stack would allow a recursive free.
  auto root = std::make_unique<TExpToken>();
  TExpToken* tail = root.get();
  for (int i = 0; i < 100000; ++i) {
    tail->Left = std::make_unique<TExpToken>();
    // Dropping the value buffer keeps 100,000 nodes from holding about 100 MB of value bytes.
    tail->Left->SetBufferSize(0);
    tail = tail->Left.get();
  }
  root.reset();
  SUCCEED();
}

TEST(ExpTokenTest, DeepChainsThroughAnyOperandAreFreedWithoutRecursion) {
  // Each link of the chain goes through the named operand, or through a
  // drawn one; a node's other operands are leaves, which a free may drop
  // without walking. Seeded; the seed is printed on a failure.
  enum class Link { kLeft, kRight, kArgument, kDrawn };
  const uint32_t seed = 20261214;
  for (const Link link : {Link::kLeft, Link::kRight, Link::kArgument, Link::kDrawn}) {
    SCOPED_TRACE("link " + std::to_string(static_cast<int>(link)) + ", seed " +
                 std::to_string(seed));
    std::mt19937 random(seed);
    auto leaf = [] {
      auto node = std::make_unique<TExpToken>();
      node->SetBufferSize(0);
      return node;
    };
    auto root = leaf();
    TExpToken* tail = root.get();
    for (int i = 0; i < 100000; ++i) {
      // The draw yields 0 to 2, which maps to the first three links, so kDrawn has to stay last in
      // the enum.
      const Link here = link == Link::kDrawn ? static_cast<Link>(random() % 3) : link;
      TExpTokenPtr next = leaf();
      // Taken before the move below, which leaves next null.
      TExpToken* down = next.get();
      if (random() % 4 == 0) tail->AddArgument(leaf());
      switch (here) {
        case Link::kLeft:
          tail->Left = std::move(next);
          if (random() % 2 == 0) tail->Right = leaf();
          break;
        case Link::kRight:
          tail->Right = std::move(next);
          if (random() % 2 == 0) tail->Left = leaf();
          break;
        default:
          tail->AddArgument(std::move(next));
          break;
      }
      tail = down;
    }
    // Freed on a thread with a small stack: a recursive free of 100,000
    // levels would run far past it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 262,144 bytes over 100,000 levels is under 3 bytes a level, far less than any call frame
    // needs.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto free_tree = [](void* tree) -> void* {
      static_cast<TExpTokenPtr*>(tree)->reset();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, free_tree, &root), 0);
    // The thread works on root through its address, so root must not be read or leave scope before
    // the join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(root, nullptr);
  }
}

}  // namespace
}  // namespace kt7
