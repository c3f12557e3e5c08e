// Writing and reading whole expression trees as tree images, checking trees
// that arrive from other processes, and the kind renumbering for old peers.
//
// Relies on: the node images of exp_token.cpp and the engine error routine.
// Must never: trust an image (a server reads its clients' images): no read
// past the bytes given, no count that sizes memory before it is checked, no
// nesting beyond kMaxExpressionDepth, and no half-built tree handed back.
#include "engine/expr/expression_image.h"

#include "engine/expr/builtin_functions.h"
#include "engine/support/engine_error.h"

namespace kt7 {

namespace {

// Reading and checking both refuse a malformed image through this one call. It does not return, so
// the code after each test may rely on the tested condition.
[[noreturn]] void RaiseBadTree() {
  RaiseError(MOVARI_REMOTEINVREQUEST);
}

// Writes node's subtree with its own image at a and returns the position after its last
// descendant. The node's size is taken first so that its children can be placed behind it: with a
// node of 100 bytes at 0 and a left subtree of 40 bytes, Left goes to 100 and Right to 140.
size_t WriteTokenSubtree(TExpToken* node, std::vector<uint8_t>& buffer, size_t a) {
  size_t p = a + static_cast<size_t>(node->GetImageSize());
  // Positions from an earlier write or read may still be set, and a reader takes a nonzero one to
  // mean that the operand is present.
  node->LeftImagePos = 0;
  node->RightImagePos = 0;
  node->ArgsImagePos = 0;
  if (node->Left) {
    node->LeftImagePos = static_cast<int32_t>(p);
    p = WriteTokenSubtree(node->Left.get(), buffer, p);
  }
  if (node->Right) {
    node->RightImagePos = static_cast<int32_t>(p);
    p = WriteTokenSubtree(node->Right.get(), buffer, p);
  }
  if (!node->Arguments.empty()) {
    // The other arguments follow the first one back to back, so they need no positions of their
    // own.
    node->ArgsImagePos = static_cast<int32_t>(p);
    for (TExpTokenPtr& arg : node->Arguments) p = WriteTokenSubtree(arg.get(), buffer, p);
  }
  // The node is written last because its image holds the child positions, which are final only
  // now.
  node->WritePos = static_cast<int32_t>(a);
  node->WriteImage(buffer, a);
  return p;
}

// The stored positions serve only as presence flags. Each child is read at p, where the previous
// one ended, so a wrong position in an image can neither send the reader backwards nor make it
// loop.
size_t ReadTokenSubtree(const uint8_t* image, size_t size, size_t a, TExpTokenPtr& ref, int depth) {
  if (depth > kMaxExpressionDepth) RaiseBadTree();
  // The owner holds the node before its bytes are read, so an error here or deeper down frees
  // everything built so far.
  ref = std::make_unique<TExpToken>();
  TExpToken* node = ref.get();
  size_t p = node->ReadImage(image, size, a);
  if (node->LeftImagePos != 0) {
    p = ReadTokenSubtree(image, size, p, node->Left, depth + 1);
    node->Left->Parent = node;
  }
  if (node->RightImagePos != 0) {
    p = ReadTokenSubtree(image, size, p, node->Right, depth + 1);
    node->Right->Parent = node;
  }
  if (node->ArgsImagePos != 0) {
    // ReadImage has already set the number of entries. If ArgsImagePos is 0 they stay null, and
    // CheckNode refuses them later.
    for (size_t i = 0; i < node->Arguments.size(); ++i) {
      TExpTokenPtr arg;
      p = ReadTokenSubtree(image, size, p, arg, depth + 1);
      arg->Parent = node;
      node->SetArgument(i, std::move(arg));
    }
  }
  return p;
}

// Argument counts a node needs; max -1 for no upper limit.
struct ArgRange {
  int min;
  int max;
};

bool FunctionArgRange(uint8_t code, ArgRange& range) {
  const TBuiltinFunction* f = FindBuiltinFunction(code);
  if (f == nullptr) return false;
  range = {f->MinArgs, f->MaxArgs};
  return true;
}

// Argument 0 is the operand under test, so IN needs at least one list value beside it, and LIKE
// takes a pattern and an optional escape.
bool PredicateArgRange(uint8_t code, ArgRange& range) {
  switch (code) {
    case kOpLike:
    case kOpNotLike:
      range = {2, 3};
      return true;
    case kOpBetween:
    case kOpNotBetween:
      range = {3, 3};
      return true;
    case kOpIn:
    case kOpNotIn:
      range = {2, -1};
      return true;
    case kOpInSubQuery:
    case kOpNotInSubQuery:
      range = {2, 2};
      return true;
    default:
      return false;
  }
}

bool KnownDataType(uint8_t type) {
  return type <= kExpTypeWord || type == kExpTypeVarBytes || type == kExpTypeLargeInt;
}

bool KnownSubType(uint8_t sub) {
  switch (sub) {
    case kExpSubNone:
    case kExpSubCurrency:
    case kExpSubMemo:
    case kExpSubGraphic:
    case kExpSubAutoInc:
    case kExpSubFixedChar:
    case kExpSubWideChar:
    case kExpSubGuid:
      return true;
    default:
      return false;
  }
}

// Checks a node completely before going down to its children, so the recursion only follows
// pointers already found present. The root has depth 0.
void CheckNode(const TExpToken* node, int depth) {
  if (depth > kMaxExpressionDepth) RaiseBadTree();
  const bool has_left = node->Left != nullptr;
  const bool has_right = node->Right != nullptr;
  const bool has_args = !node->Arguments.empty();
  ArgRange range{0, 0};
  switch (node->Kind) {
    case kExpUnary:
      if (node->Code != kOpNot && node->Code != kOpNegate && node->Code != kOpUnaryPlus) {
        RaiseBadTree();
      }
      if (!has_left || has_right || has_args) RaiseBadTree();
      break;
    case kExpBinary: {
      const uint8_t c = node->Code;
      // The two range tests hold only while the comparison codes and the arithmetic codes are each
      // numbered as an unbroken run.
      const bool known = (c >= kOpEqual && c <= kOpLessEqual) || c == kOpAnd || c == kOpOr ||
                         (c >= kOpAdd && c <= kOpDivide) || c == kOpMod;
      if (!known || !has_left || !has_right || has_args) RaiseBadTree();
      break;
    }
    case kExpPrefixCompare:
      if (node->Code != kOpEqual && node->Code != kOpNotEqual) RaiseBadTree();
      if (!has_left || !has_right || has_args || node->PrefixLength < 0) RaiseBadTree();
      break;
    case kExpPredicate:
      if (!PredicateArgRange(node->Code, range)) RaiseBadTree();
      if (has_left || has_right) RaiseBadTree();
      break;
    case kExpColumn:
    case kExpConstant:
      if (node->Code != 0 || has_left || has_right || has_args) RaiseBadTree();
      break;
    case kExpFunction:
      if (!FunctionArgRange(node->Code, range)) RaiseBadTree();
      if (has_left || has_right) RaiseBadTree();
      break;
    default:
      RaiseBadTree();
  }
  if (node->Kind == kExpPredicate || node->Kind == kExpFunction) {
    const int count = static_cast<int>(node->Arguments.size());
    if (count < range.min || (range.max >= 0 && count > range.max)) RaiseBadTree();
    for (const TExpTokenPtr& arg : node->Arguments) {
      if (!arg) RaiseBadTree();
    }
    // The last result is the ELSE value, which has no condition: two WHEN branches give two
    // conditions and three results. The count check above must come first, as entries 0 and 1 are
    // used here.
    if (node->Code == kFnCase && node->Kind == kExpFunction) {
      const TExpToken* conditions = node->Arguments[0].get();
      const TExpToken* results = node->Arguments[1].get();
      if (conditions->Kind != kExpFunction || conditions->Code != kFnCaseConditions ||
          results->Kind != kExpFunction || results->Code != kFnCaseResults ||
          results->Arguments.size() != conditions->Arguments.size() + 1) {
        RaiseBadTree();
      }
    }
  }
  // Values: known types, fixed sizes as their type says, strings terminated
  // within their size, so that no evaluation reads past a value.
  if (!KnownDataType(node->DataType) || !KnownSubType(node->SubType)) RaiseBadTree();
  if (node->Scale > 4) RaiseBadTree();
  // This must come before the string test below, which reads the byte at DataSize - 1.
  if (node->DataSize < 0 || node->ValueCapacity() < node->DataSize) RaiseBadTree();
  const int32_t fixed = ExpFixedTypeSize(node->DataType);
  if (fixed != 0 && node->DataSize != fixed) RaiseBadTree();
  const bool text = node->DataType == kExpTypeString ||
                    (node->DataType == kExpTypeBlob && node->SubType == kExpSubMemo);
  // DataSize counts the terminator: the text AB has DataSize 3 and needs a zero at index 2. A size
  // of 0 passes as a missing value.
  if (text && node->DataSize > 0 && node->Value[node->DataSize - 1] != 0) RaiseBadTree();
  if (node->Left) CheckNode(node->Left.get(), depth + 1);
  if (node->Right) CheckNode(node->Right.get(), depth + 1);
  for (const TExpTokenPtr& arg : node->Arguments) CheckNode(arg.get(), depth + 1);
}

// Must be applied exactly once to a tree: kind 5 becomes 4, and a second pass would turn that 4
// into 12.
uint8_t EncodeKind(uint8_t kind) {
  switch (kind) {
    case 4:
      return 12;
    case 5:
      return 4;
    case 6:
      return 5;
    case 7:
      return 6;
    case 8:
      return 10;
    default:
      return kind;
  }
}

// Undoes EncodeKind for the kinds 1 to 8, for example 8 to 10 and back to 8. Numbers without a
// case pass through unchanged.
uint8_t DecodeKind(uint8_t kind) {
  switch (kind) {
    case 4:
      return 5;
    case 5:
      return 6;
    case 6:
      return 7;
    case 10:
      return 8;
    case 12:
      return 4;
    default:
      return kind;
  }
}

// Null argument entries are skipped, not refused, because decoding runs before CheckExpressionTree
// has looked at the tree.
template <class F>
void RenumberPostOrder(TExpToken* node, F map) {
  if (node->Left) RenumberPostOrder(node->Left.get(), map);
  if (node->Right) RenumberPostOrder(node->Right.get(), map);
  for (TExpTokenPtr& arg : node->Arguments) {
    if (arg) RenumberPostOrder(arg.get(), map);
  }
  node->Kind = map(node->Kind);
}

}  // namespace

size_t WriteExpressionTree(TExpToken* tree, std::vector<uint8_t>& buffer) {
  if (tree == nullptr) return 0;
  return WriteTokenSubtree(tree, buffer, 0);
}

size_t ReadExpressionTree(const uint8_t* image, size_t size, TExpTokenPtr& tree) {
  if (image == nullptr || size == 0) return 0;
  // Building into a local keeps the caller's tree untouched when the read raises an error halfway.
  TExpTokenPtr built;
  const size_t end = ReadTokenSubtree(image, size, 0, built, 0);
  tree = std::move(built);
  return end;
}

void CheckExpressionTree(const TExpToken* tree) {
  if (tree != nullptr) CheckNode(tree, 0);
}

void EncodeTokenKinds(TExpToken* tree) {
  if (tree != nullptr) RenumberPostOrder(tree, EncodeKind);
}

void DecodeTokenKinds(TExpToken* tree) {
  if (tree != nullptr) RenumberPostOrder(tree, DecodeKind);
}

}  // namespace kt7
