/*
 * Checks the byte image in which expression trees are sent: WriteExpressionTree lays the nodes out
 * one after another with the positions of their children, and ReadExpressionTree builds the tree
 * again. CheckExpressionTree then decides whether a tree that could be read is also well formed,
 * and the Encode and Decode pair changes the node kinds to another numbering and back. Sample
 * filters go through the whole round trip, while hand-built, cut and randomly changed images must
 * be refused with one error code. The last test applies the same random changes to filter texts
 * and feeds them to the parser and verifier.
 */
#include "engine/expr/expression_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "engine/expr/expression_tree.h"
#include "expression_test_support.h"

namespace kt7 {
namespace {

using test::CatchEngineError;
using test::ParseFilter;
using test::VerifyFilter;

// Trees of every kind of node that a filter or statement sends.
const char* const kSampleFilters[] = {
    "Qty > 5 AND Name LIKE 'A%' ESCAPE '!'",
    "OrderDate BETWEEN '2008-01-01' AND '2008-12-31' OR Active",
    "Code IN ('A', 'B', #67) AND NOT (Price * Qty > 100.5)",
    "CASE Name WHEN 'x' THEN 1 ELSE 2 END = Qty",
    "UPPER(TRIM(BOTH ' ' FROM Name)) = 'ABC' AND Notes IS NOT NULL",
    "CAST(Qty AS DECIMAL(10, 2)) + Amount > 1 AND COALESCE(Name, Code) <> ''",
    "EXTRACT(YEAR FROM Stamp) = 2008 OR IF(Active THEN Qty ELSE Small) = NULLIF(Qty, 0)",
    "-Ratio < POWER(2, 10) AND LENGTH(Name) >= 3",
};

// Reads single nodes with ReadImage, which takes in one node and the positions of its children but
// does not follow them.
TEST(ExpressionImageTest, NodeImagesAndPositions) {
  TExpTokenPtr constant = ParseFilter("'abc'");
  std::vector<uint8_t> image;
  // A node has 19 items, each led by a 4-byte length: 76 bytes, and 35 more for the items of fixed
  // width, make 111. To these come the text 'abc' with its quotes (5), an empty name (0) and the
  // value with its ending zero (4), together 120.
  ASSERT_EQ(WriteExpressionTree(constant.get(), image), 111u + 5 + 0 + 4);
  EXPECT_EQ(image.size(), 120u);
  // Position 0 is the root itself and cannot be a child, so it stands for "no child".
  EXPECT_EQ(constant->LeftImagePos, 0);
  EXPECT_EQ(constant->RightImagePos, 0);
  EXPECT_EQ(constant->ArgsImagePos, 0);

  TExpTokenPtr cmp = VerifyFilter("Qty = 1");
  // The writer does not shrink the buffer, so bytes of an earlier, longer image would stay behind
  // the new one. Clearing makes image.size() the size of this image.
  image.clear();
  const size_t size = WriteExpressionTree(cmp.get(), image);
  const int32_t root_size = cmp->GetImageSize();
  const int32_t column_size = cmp->Left->GetImageSize();
  EXPECT_EQ(size, static_cast<size_t>(root_size + column_size + cmp->Right->GetImageSize()));
  TExpToken root;
  root.ReadImage(image.data(), image.size(), 0);
  // The left child follows its parent directly and the right child comes after the whole left
  // subtree, which is a single node here.
  EXPECT_EQ(root.LeftImagePos, root_size);
  EXPECT_EQ(root.RightImagePos, root_size + column_size);
  EXPECT_EQ(root.ArgsImagePos, 0);
  TExpToken column;
  column.ReadImage(image.data(), image.size(), static_cast<size_t>(root.LeftImagePos));
  EXPECT_EQ(column.Name, "Qty");
  // The field number was put in by the verifier and travels in the image, so the reader need not
  // look the name up again.
  EXPECT_EQ(column.FieldNo, 5);

  TExpTokenPtr between = ParseFilter("x BETWEEN 1 AND 2");
  image.clear();
  WriteExpressionTree(between.get(), image);
  root.ReadImage(image.data(), image.size(), 0);
  // BETWEEN keeps its operands as arguments, with no left or right child, so the arguments begin
  // where the node itself ends.
  EXPECT_EQ(root.ArgsImagePos, between->GetImageSize());
  EXPECT_EQ(root.ArgumentCount(), 3u);
  EXPECT_EQ(root.GetArgument(0), nullptr);  // filled by the tree reader

  // A null tree is written as nothing at all. The three filler bytes show that an existing buffer
  // is left as it was.
  image.assign(3, 0xEE);
  EXPECT_EQ(WriteExpressionTree(nullptr, image), 0u);
  EXPECT_EQ(image.size(), 3u);  // never shrunk, nothing written
}

TEST(ExpressionImageTest, WriteThenReadGivesAnEqualTree) {
  for (const char* filter : kSampleFilters) {
    SCOPED_TRACE(filter);
    TExpTokenPtr tree = VerifyFilter(filter);
    std::vector<uint8_t> image;
    const size_t size = WriteExpressionTree(tree.get(), image);
    TExpTokenPtr back;
    // The count of bytes read must equal the count written; a smaller one would mean that part of
    // the image was skipped.
    EXPECT_EQ(ReadExpressionTree(image.data(), size, back), size);
    EXPECT_TRUE(ExpressionTreesEqual(tree.get(), back.get()));
    // The text is compared as well, as a second check that does not rest on ExpressionTreesEqual.
    EXPECT_EQ(ExpressionToText(tree.get()), ExpressionToText(back.get()));
    // The checker must accept what the verifier produced, or honest filters would be refused on
    // arrival.
    EXPECT_NO_THROW(CheckExpressionTree(back.get()));
  }

  // A string value longer than the small buffer survives too.
  TExpTokenPtr tree = VerifyFilter("Name = '" + std::string(3000, 'q') + "'");
  std::vector<uint8_t> image;
  const size_t size = WriteExpressionTree(tree.get(), image);
  TExpTokenPtr back;
  ReadExpressionTree(image.data(), size, back);
  EXPECT_EQ(std::string(back->Right->ValueText()), std::string(3000, 'q'));

  // A null pointer or a length of 0 is not an error: the reader returns 0 and leaves the target
  // alone. A caller that needs a tree must therefore look at the returned size.
  TExpTokenPtr untouched = ParseFilter("a");
  TExpToken* before = untouched.get();
  EXPECT_EQ(ReadExpressionTree(nullptr, 10, untouched), 0u);
  EXPECT_EQ(ReadExpressionTree(image.data(), 0, untouched), 0u);
  EXPECT_EQ(untouched.get(), before);
}

TEST(ExpressionImageTest, OldPeerKindNumbering) {
  TExpTokenPtr tree = VerifyFilter("Name IN ('a', 'b') AND UPPER(Code) = 'X'");
  // EncodeTokenKinds changes the tree in place, so a copy is taken first to compare with later.
  TExpTokenPtr original = CopyExpressionTree(tree.get());
  EncodeTokenKinds(tree.get());
  // A binary node has the same number in both schemes, while the predicate, column, constant and
  // function nodes below get others.
  EXPECT_EQ(tree->Kind, kExpBinary);
  EXPECT_EQ(tree->Left->Kind, 12);                 // predicate
  EXPECT_EQ(tree->Left->GetArgument(0)->Kind, 4);  // column
  EXPECT_EQ(tree->Left->GetArgument(1)->Kind, 5);  // constant
  EXPECT_EQ(tree->Right->Left->Kind, 10);          // function

  std::vector<uint8_t> image;
  const size_t size = WriteExpressionTree(tree.get(), image);
  TExpTokenPtr back;
  ReadExpressionTree(image.data(), size, back);
  // Reading does not translate the kinds. Decoding must come between reading and checking, since
  // the checker is meant for the usual numbering.
  DecodeTokenKinds(back.get());
  EXPECT_TRUE(ExpressionTreesEqual(original.get(), back.get()));
  EXPECT_NO_THROW(CheckExpressionTree(back.get()));

  TExpTokenPtr operators_only = ParseFilter("-(NOT (a = b))");
  // The copy again keeps the numbering from before the encoding.
  TExpTokenPtr column_free = CopyExpressionTree(operators_only.get());
  // Only unary and binary nodes above the leaves keep their numbers.
  EncodeTokenKinds(operators_only.get());
  EXPECT_EQ(operators_only->Kind, kExpUnary);
  EXPECT_EQ(operators_only->Left->Kind, kExpUnary);
  EXPECT_EQ(operators_only->Left->Left->Kind, kExpBinary);
  DecodeTokenKinds(operators_only.get());
  EXPECT_TRUE(ExpressionTreesEqual(column_free.get(), operators_only.get()));
  // Both functions accept a null tree and do nothing.
  EncodeTokenKinds(nullptr);
  DecodeTokenKinds(nullptr);
}

// Little-endian 32-bit length followed by the bytes.
void PutItem(std::vector<uint8_t>& out, const void* data, uint32_t length) {
  // Shifting the bytes out one by one gives the same order on any machine: a length of 258 becomes
  // 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

// A node image built item by item, so that single items can be spoiled.
struct RawNode {
  // With these defaults the node is a valid column named x, so a test changes one member and knows
  // what the refusal is about.
  std::string text = "x";
  uint8_t kind = kExpColumn;
  std::string name = "x";
  int32_t data_size = 0;
  // The length of the value is written apart from data_size, so the two can be made to disagree.
  std::vector<uint8_t> value;
  int32_t arg_count = 0;
  int32_t args_pos = 0;
  // Number of bytes written for the kind item; 1 is the right width, and up to 4 can be written to
  // spoil it.
  uint32_t kind_width = 1;

  // Items carry a length but no name, so their order here is the format itself and must match that
  // of the reader.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    const uint8_t zero[4] = {};
    const int32_t ints[] = {data_size, arg_count, args_pos};
    PutItem(out, text.data(), static_cast<uint32_t>(text.size()));
    // Four bytes are held ready so that a kind_width above 1 does not read past the array.
    const uint8_t k[4] = {kind, 0, 0, 0};
    PutItem(out, k, kind_width);
    PutItem(out, zero, 1);  // code
    PutItem(out, zero, 1);  // optimise level
    PutItem(out, name.data(), static_cast<uint32_t>(name.size()));
    PutItem(out, zero, 2);      // field number
    PutItem(out, &ints[0], 4);  // data size
    PutItem(out, value.data(), static_cast<uint32_t>(value.size()));
    for (int i = 0; i < 1; ++i) PutItem(out, zero, 1);  // null flag
    PutItem(out, zero, 4);                              // prefix length
    for (int i = 0; i < 5; ++i) PutItem(out, zero, 1);  // flags, types, scale
    PutItem(out, zero, 4);                              // left
    PutItem(out, zero, 4);                              // right
    PutItem(out, &ints[1], 4);
    PutItem(out, &ints[2], 4);
    return out;
  }
};

TEST(ExpressionImageTest, MalformedImagesAreRefused) {
  // The text and the name are one character each, which gives 113 bytes and ties this builder to
  // the node size tested above.
  EXPECT_EQ(RawNode{}.Bytes().size(), 111u + 1 + 1);
  {
    // The unspoiled node must read without error, or the refusals below would prove nothing.
    const std::vector<uint8_t> good = RawNode{}.Bytes();
    TExpTokenPtr tree;
    EXPECT_EQ(ReadExpressionTree(good.data(), good.size(), tree), good.size());
  }
  std::vector<std::vector<uint8_t>> bad;
  RawNode n;
  // A name of 256 characters is more than the reader takes.
  n.name = std::string(256, 'n');
  bad.push_back(n.Bytes());
  n = RawNode{};
  n.data_size = 4;
  // Three value bytes against a declared size of four.
  n.value = {1, 2, 3};
  bad.push_back(n.Bytes());
  n = RawNode{};
  n.data_size = -1;
  bad.push_back(n.Bytes());
  n = RawNode{};
  // The kind has the right value but takes four bytes instead of one, so the width of an item
  // counts too.
  n.kind_width = 4;
  bad.push_back(n.Bytes());
  n = RawNode{};
  // A billion arguments in an image of 113 bytes: the count has to be held against the bytes
  // present before it is used.
  n.arg_count = 1000000000;
  n.args_pos = 1;
  bad.push_back(n.Bytes());
  n = RawNode{};
  n.arg_count = 2;  // promises two arguments that are not there
  n.args_pos = 200;
  std::vector<uint8_t> two_missing = n.Bytes();
  // 222 zero bytes bring the image to 335, so position 200 lies inside it. What stands there is
  // only zeros, not nodes.
  two_missing.resize(two_missing.size() + 2 * 111, 0);
  bad.push_back(two_missing);

  std::vector<uint8_t> full;
  {
    TExpTokenPtr tree = VerifyFilter(kSampleFilters[2]);
    WriteExpressionTree(tree.get(), full);
  }
  // Cuts at 1, 8, 15 and so on fall into all sorts of items and lengths. Length 0 is left out
  // because the reader takes it as "nothing to read", not as an error.
  for (size_t cut = 1; cut < full.size(); cut += 7) {
    bad.emplace_back(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
  }

  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    // The target already holds a tree, and a failed read must leave that same tree in place rather
    // than a half-built one.
    TExpTokenPtr tree = ParseFilter("keep");
    TExpToken* before = tree.get();
    auto error = CatchEngineError([&] { ReadExpressionTree(bad[i].data(), bad[i].size(), tree); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MOVARI_REMOTEINVREQUEST);
    EXPECT_EQ(tree.get(), before);
  }
}

TEST(ExpressionImageTest, NestingBeyondTheLimitIsRefused) {
  // Builds a chain of NOT nodes in which the root counts as the first, so the loop adds depth - 1
  // more. The innermost NOT has no operand, which the reader lets pass.
  auto build = [](int depth) {
    auto root = std::make_unique<TExpToken>();
    TExpToken* tail = root.get();
    tail->Kind = kExpUnary;
    tail->Code = kOpNot;
    for (int i = 1; i < depth; ++i) {
      tail->Left = std::make_unique<TExpToken>();
      tail = tail->Left.get();
      tail->Kind = kExpUnary;
      tail->Code = kOpNot;
    }
    return root;
  };
  std::vector<uint8_t> image;
  // A chain of exactly the permitted depth must still be read.
  TExpTokenPtr ok_tree = build(kMaxExpressionDepth);
  const size_t ok_size = WriteExpressionTree(ok_tree.get(), image);
  TExpTokenPtr back;
  EXPECT_EQ(ReadExpressionTree(image.data(), ok_size, back), ok_size);

  image.clear();
  // The writer takes this deeper chain without complaint; the refusal comes from the reader, which
  // must not follow a foreign image to any depth.
  TExpTokenPtr deep = build(kMaxExpressionDepth + 2);
  const size_t size = WriteExpressionTree(deep.get(), image);
  auto error = CatchEngineError([&] { ReadExpressionTree(image.data(), size, back); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, MOVARI_REMOTEINVREQUEST);
}

TEST(ExpressionImageTest, CheckRefusesTreesNoParserBuilds) {
  // Each call spoils a freshly verified tree, so the changes do not add up. In it t is the AND,
  // t.Left the comparison with 'x', and t.Right the one whose left side is COALESCE.
  auto refused = [](const std::function<void(TExpToken&)>& spoil) {
    TExpTokenPtr tree = VerifyFilter("Name = 'x' AND COALESCE(Qty, 1) > 0");
    spoil(*tree);
    return CatchEngineError([&] { CheckExpressionTree(tree.get()); }).has_value();
  };
  // The unchanged tree must pass, so each refusal below is due to the change made there.
  EXPECT_FALSE(refused([](TExpToken&) {}));
  EXPECT_TRUE(refused([](TExpToken& t) { t.Kind = 7; }));
  // A function code on a binary node: the code has to belong to the kind of node, not merely
  // exist.
  EXPECT_TRUE(refused([](TExpToken& t) { t.Code = kFnSum; }));
  EXPECT_TRUE(refused([](TExpToken& t) { t.Right.reset(); }));
  // NOT takes one operand and so is no operator for a node with two.
  EXPECT_TRUE(refused([](TExpToken& t) { t.Left->Code = kOpNot; }));
  EXPECT_TRUE(refused([](TExpToken& t) { t.Right->Left->Arguments.clear(); }));
  // COALESCE has two arguments, so setting the fourth to null leaves holes in the list.
  EXPECT_TRUE(refused([](TExpToken& t) { t.Right->Left->SetArgument(3, nullptr); }));
  EXPECT_TRUE(refused([](TExpToken& t) { t.Right->Left->Code = 103; }));
  EXPECT_TRUE(refused([](TExpToken& t) { t.Right->Right->SetDataSize(2); }));  // integer of 2
  EXPECT_TRUE(refused([](TExpToken& t) { t.DataType = 13; }));
  EXPECT_TRUE(refused([](TExpToken& t) {
    TExpToken& s = *t.Left->Right;  // 'x' loses its terminator
    // Texts are read up to their ending zero; without it a reader would run past the buffer.
    s.ValueData()[s.DataSize - 1] = 'y';
  }));
  // The buffer is gone while the node still claims its data size, so any reading of the value
  // would go out of bounds.
  EXPECT_TRUE(refused([](TExpToken& t) { t.Left->Left->SetBufferSize(0); }));
}

// Seeded mutation fuzz: the reader and the checker refuse or accept, never
// crash; whatever they accept can be walked, copied and written again.
TEST(ExpressionImageTest, MutatedImagesNeverCrashTheReader) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* filter : kSampleFilters) {
    TExpTokenPtr tree = VerifyFilter(filter);
    std::vector<uint8_t> image;
    WriteExpressionTree(tree.get(), image);
    seeds.push_back(image);
  }
  // The fixed seed gives the same images in every run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  int accepted = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::vector<uint8_t> image = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An edit can cut the image to nothing, and the loop then has to stop, because rng() % 0 is
    // undefined.
    for (int e = 0; e < edits && !image.empty(); ++e) {
      const size_t at = rng() % image.size();
      // Four kinds of damage: a byte replaced, a single bit flipped, the end cut off, or a byte
      // inserted, which shifts everything after it against the stored positions.
      switch (rng() % 4) {
        case 0:
          image[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          image[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          image.resize(at);
          break;
        default:
          image.insert(image.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
      }
    }
    TExpTokenPtr tree;
    try {
      // Reader and checker run in the same block because either may refuse; only a tree that
      // passes both goes on to the calls below.
      ReadExpressionTree(image.data(), image.size(), tree);
      CheckExpressionTree(tree.get());
    } catch (const EMOVARIEngineError& e) {
      // A refusal must carry this code. An exception of another class is not caught and fails the
      // test.
      ASSERT_EQ(e.ErrorCode, MOVARI_REMOTEINVREQUEST);
      continue;
    }
    ++accepted;
    std::vector<uint8_t> again;
    // An accepted tree goes through each of the functions that walk it, so a fault the checker let
    // through would show up here.
    WriteExpressionTree(tree.get(), again);
    TExpTokenPtr copy = CopyExpressionTree(tree.get());
    EXPECT_TRUE(ExpressionTreesEqual(tree.get(), copy.get()));
    ExpressionToText(tree.get());
  }
  // If every image were refused, the walking part above would not have run at all.
  EXPECT_GT(accepted, 0);
}

TEST(ExpressionImageTest, MutatedTextsNeverCrashTheParserOrVerifier) {
  // The characters include quotes, brackets, comment marks and line ends, which change how the
  // rest of the text is split into tokens.
  const std::string alphabet = "aZ_0129.eE+-*/=<>()[]'\"#,|?!$@ \n\r\t-/*";
  std::mt19937 rng(7);
  int parsed = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string text = kSampleFilters[rng() % std::size(kSampleFilters)];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          // Erases one to five characters; erase stops at the end of the text by itself when fewer
          // are left.
          text.erase(at, 1 + rng() % 5);
          break;
        case 2:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          // Doubles a piece of one to eight characters from elsewhere in the text, so whole
          // operators and names turn up in odd places.
          text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 8));
          break;
      }
    }
    try {
      // Aggregates and the star are allowed as well, so more of the changed texts get past the
      // first checks.
      TExpTokenPtr tree = VerifyFilter(text, true, poPredicates | poAggregates | poStar);
      ExpressionToText(tree.get());
      ++parsed;
    } catch (const EMOVARIEngineError& e) {
      // Parser and verifier must report each refusal as an invalid filter; the text is printed so
      // that it can be tried alone.
      ASSERT_EQ(e.ErrorCode, MOVARI_INVALIDFILTER) << text;
    }
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace kt7
