// Whole-tree walks over expression trees: copy, compare, questions,
// rearranging and rendering as text.
//
// Relies on: TExpToken (exp_token.h) and the support library's SQL type names.
// Must never: keep state between calls, or leave a half-built copy behind when
// memory runs out (copies are owned as they are built).
#include "engine/expr/expression_tree.h"

#include <utility>

#include "engine/expr/builtin_functions.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// A code the function table does not know counts as no aggregate, so the callers can pass the code
// of a node without testing it first.
bool IsAggregateCode(uint8_t code) {
  const TBuiltinFunction* f = FindBuiltinFunction(code);
  return f != nullptr && f->Syntax == TFnSyntax::kAggregate;
}

// Declared ahead because AppendArguments and AppendText call each other.
void AppendText(const TExpToken* node, std::string& out);

// Writes the arguments from index first to the end, with the separator between two of them but not
// before the first or after the last. Predicates pass 1, since argument 0 is the tested value and
// stands left of the operator; functions pass 0.
void AppendArguments(const TExpToken* node, size_t first, const char* separator, std::string& out) {
  for (size_t i = first; i < node->Arguments.size(); ++i) {
    if (i > first) out += separator;
    AppendText(node->Arguments[i].get(), out);
  }
}

// Appends to one shared string while it descends, so a nested node writes its text exactly where
// its parent has got to. A null node adds nothing, which lets callers pass empty operands and
// arguments straight on.
void AppendText(const TExpToken* node, std::string& out) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case kExpUnary:
      if (node->Code == kOpNegate || node->Code == kOpUnaryPlus) {
        out += node->Text;
      } else {
        out += node->Text;
        out += ' ';
        AppendText(node->Left.get(), out);
      }
      return;
    case kExpBinary:
    case kExpPrefixCompare:
      AppendText(node->Left.get(), out);
      out += ' ';
      out += node->Text;
      out += ' ';
      AppendText(node->Right.get(), out);
      return;
    case kExpPredicate:
      AppendText(node->GetArgument(0), out);
      out += ' ';
      out += node->Text;
      // The operator word has been written by now and the cases add what stands to its right. With
      // a value and two more arguments, IN gives "a IN (1 , 2)" and BETWEEN gives "a BETWEEN 1 AND
      // 5".
      switch (node->Code) {
        case kOpIn:
        case kOpNotIn:
          out += " (";
          AppendArguments(node, 1, " , ", out);
          out += ')';
          break;
        case kOpBetween:
        case kOpNotBetween:
          // Tested before the blank is added, so a node that has only its value does not end in a
          // stray space.
          if (node->Arguments.size() > 1) {
            out += ' ';
            AppendArguments(node, 1, " AND ", out);
          }
          break;
        default:  // LIKE, IN with a sub-query, and their negations
          for (size_t i = 1; i < node->Arguments.size(); ++i) {
            out += ' ';
            AppendText(node->Arguments[i].get(), out);
          }
          break;
      }
      return;
    case kExpFunction: {
      out += node->Text;
      out += '(';
      const TBuiltinFunction* f = FindBuiltinFunction(node->Code);
      // A function missing from the table falls back to plain arguments. That is also what keeps
      // f->Keyword below valid: the keyword cases can be reached only when f is not null.
      switch (f != nullptr ? f->TextForm : TFnTextForm::kArguments) {
        case TFnTextForm::kArguments:
          AppendArguments(node, 0, ",", out);
          break;
        // The keyword stands inside the parentheses, before the arguments: NAME(KEYWORD a,b). The
        // next form differs only in writing a comma after it: NAME(KEYWORD,a,b).
        case TFnTextForm::kKeywordBlank:
          out += f->Keyword;
          out += ' ';
          AppendArguments(node, 0, ",", out);
          break;
        case TFnTextForm::kKeywordComma:
          out += f->Keyword;
          out += ',';
          AppendArguments(node, 0, ",", out);
          break;
        // The type name is built from the node's own type, subtype, size and scale, which hold the
        // target of the cast. Arguments after the first are not written.
        case TFnTextForm::kCastType:
          AppendText(node->GetArgument(0), out);
          out += ',';
          out += SQLTypeNameText(node->DataType, node->SubType, node->DataSize, node->Scale);
          break;
      }
      out += ')';
      return;
    }
    default:
      out += node->Text;
      return;
  }
}

}  // namespace

// Copies top down by recursion. The new node is held by a unique_ptr from the start and takes over
// each finished subtree at once, so an allocation that throws part way frees all that was built so
// far.
TExpTokenPtr CopyExpressionTree(const TExpToken* node) {
  if (node == nullptr) return nullptr;
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(*node);
  if (node->Left) {
    copy->Left = CopyExpressionTree(node->Left.get());
    // No null test is needed: the source operand exists, and the copy of an existing node is not
    // null.
    copy->Left->Parent = copy.get();
  }
  if (node->Right) {
    copy->Right = CopyExpressionTree(node->Right.get());
    copy->Right->Parent = copy.get();
  }
  // Sized before the loop so that an argument keeps its index even when entries before it are
  // empty.
  copy->Arguments.resize(node->Arguments.size());
  for (size_t i = 0; i < node->Arguments.size(); ++i) {
    if (node->Arguments[i]) {
      copy->Arguments[i] = CopyExpressionTree(node->Arguments[i].get());
      copy->Arguments[i]->Parent = copy.get();
    }
  }
  return copy;
}

void FreeExpressionTree(TExpTokenPtr& node) {
  node.reset();
}

bool ExpressionTreesEqual(const TExpToken* a, const TExpToken* b) {
  // At least one side is null here, so a == b holds only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  if (!ExpressionTreesEqual(a->Left.get(), b->Left.get())) return false;
  if (!ExpressionTreesEqual(a->Right.get(), b->Right.get())) return false;
  // Must come before the loop, which indexes the arguments of b by the count of a.
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i) {
    if (!ExpressionTreesEqual(a->Arguments[i].get(), b->Arguments[i].get())) return false;
  }
  return a->SameAs(*b);
}

namespace {

// Takes a plain function pointer so that a walk can pass itself and so recurse through the
// arguments. Stops at the first hit and skips empty entries.
bool AnyArgument(const TExpToken* node, bool (*test)(const TExpToken*)) {
  for (const TExpTokenPtr& arg : node->Arguments) {
    if (arg && test(arg.get())) return true;
  }
  return false;
}

}  // namespace

bool TokenHasColumnReference(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpColumn:
      return true;
    case kExpUnary:
      return TokenHasColumnReference(node->Left.get());
    case kExpBinary:
    case kExpPrefixCompare:
      return TokenHasColumnReference(node->Left.get()) ||
             TokenHasColumnReference(node->Right.get());
    case kExpPredicate:
    case kExpFunction:
      return AnyArgument(node, TokenHasColumnReference);
    default:
      return false;
  }
}

// An aggregate call hides its whole subtree from the search. SUM(a) gives false, while SUM(a) + b
// gives true because of b.
bool TokenHasColumnOutsideAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpColumn:
      return true;
    case kExpUnary:
      return TokenHasColumnOutsideAggregate(node->Left.get());
    case kExpBinary:
    case kExpPrefixCompare:
      return TokenHasColumnOutsideAggregate(node->Left.get()) ||
             TokenHasColumnOutsideAggregate(node->Right.get());
    case kExpPredicate:
    case kExpFunction:
      if (IsAggregateCode(node->Code)) return false;
      return AnyArgument(node, TokenHasColumnOutsideAggregate);
    default:
      return false;
  }
}

bool TokenHasConstant(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpConstant:
      return true;
    case kExpUnary:
      return TokenHasConstant(node->Left.get());
    case kExpBinary:
    case kExpPrefixCompare:
      return TokenHasConstant(node->Left.get()) || TokenHasConstant(node->Right.get());
    case kExpPredicate:
    case kExpFunction:
      return AnyArgument(node, TokenHasConstant);
    default:
      return false;
  }
}

bool TokenHasTextSearch(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpUnary:
      return TokenHasTextSearch(node->Left.get());
    case kExpBinary:
    case kExpPrefixCompare:
      return TokenHasTextSearch(node->Left.get()) || TokenHasTextSearch(node->Right.get());
    case kExpPredicate:
      return AnyArgument(node, TokenHasTextSearch);
    case kExpFunction:
      // The call itself is the answer, so its arguments are not looked at.
      if (node->Code == kFnTextSearch) return true;
      return AnyArgument(node, TokenHasTextSearch);
    default:
      return false;
  }
}

bool TokenHasAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpUnary:
      return TokenHasAggregate(node->Left.get());
    case kExpBinary:
      return TokenHasAggregate(node->Left.get()) || TokenHasAggregate(node->Right.get());
    case kExpPredicate:
      return AnyArgument(node, TokenHasAggregate);
    case kExpFunction:
      if (IsAggregateCode(node->Code)) return true;
      return AnyArgument(node, TokenHasAggregate);
    default:
      return false;
  }
}

bool TokenContainsNot(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case kExpUnary:
      return node->Code == kOpNot;
    case kExpBinary:
    case kExpPrefixCompare:
      return TokenContainsNot(node->Left.get()) || TokenContainsNot(node->Right.get());
    case kExpPredicate:
    case kExpFunction:
      return AnyArgument(node, TokenContainsNot);
    default:
      return false;
  }
}

// Returns a pointer into the tree, which still owns the node, so the result is valid only as long
// as that part of the tree lives. For b + a the answer is the node of b, because Left is searched
// first.
TExpToken* FindFirstColumnToken(TExpToken* node) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case kExpColumn:
      return node;
    case kExpUnary:
      return FindFirstColumnToken(node->Left.get());
    case kExpBinary:
    case kExpPrefixCompare: {
      if (TExpToken* found = FindFirstColumnToken(node->Left.get())) return found;
      return FindFirstColumnToken(node->Right.get());
    }
    case kExpPredicate:
    case kExpFunction:
      for (const TExpTokenPtr& arg : node->Arguments) {
        if (TExpToken* found = FindFirstColumnToken(arg.get())) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Predicates and functions stand for themselves here; their arguments are not searched. The result
// is null only for a null argument, and ErrorAtNode relies on that when it reads the position
// without a test.
const TExpToken* FindLastPositionToken(const TExpToken* node) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case kExpUnary:
      if (node->Left) return FindLastPositionToken(node->Left.get());
      return node;
    case kExpBinary:
    case kExpPrefixCompare: {
      const TExpToken* left = FindLastPositionToken(node->Left.get());
      const TExpToken* right = FindLastPositionToken(node->Right.get());
      // An operator without operands answers with its own position rather than null.
      if (left == nullptr) return right != nullptr ? right : node;
      if (right == nullptr) return left;
      if (left->Line > right->Line || (left->Line == right->Line && left->Column > right->Column)) {
        return left;
      }
      return right;
    }
    default:
      return node;
  }
}

// Gives the code that fits exchanged operands, which is not the negation: > becomes <, not <=.
// Equality and inequality read the same from both sides and so need no change.
void MirrorComparisonCode(TExpToken* node) {
  switch (node->Code) {
    case kOpGreater:
      node->Code = kOpLess;
      break;
    case kOpLess:
      node->Code = kOpGreater;
      break;
    case kOpGreaterEqual:
      node->Code = kOpLessEqual;
      break;
    case kOpLessEqual:
      node->Code = kOpGreaterEqual;
      break;
    default:
      break;
  }
}

// Both operands stay under the same node, so their Parent references remain right and are not
// touched.
TExpToken* SwapOperands(TExpToken* node) {
  std::swap(node->Left, node->Right);
  return node;
}

// The code and the operands have to change together; either step alone would alter what the
// comparison means.
void MirrorComparison(TExpToken* node) {
  MirrorComparisonCode(node);
  SwapOperands(node);
}

namespace {

// Returns the owning pointer itself, not a copy, so that the caller can exchange ownership through
// it. A node that is not in Left is taken to be in Right, without a check.
TExpTokenPtr& SlotInParent(TExpToken* node) {
  TExpToken* parent = node->Parent;
  return parent->Left.get() == node ? parent->Left : parent->Right;
}

}  // namespace

void ExchangeTokens(TExpToken* a, TExpToken* b) {
  // Both slots are looked up before anything moves, because the lookup reads Parent. Swapping the
  // slots exchanges ownership, and the Parent swap then makes the references agree with it.
  TExpTokenPtr& slot_a = SlotInParent(a);
  TExpTokenPtr& slot_b = SlotInParent(b);
  std::swap(slot_a, slot_b);
  std::swap(a->Parent, b->Parent);
}

// Takes ownership of the condition. The old tree goes to the left, so adding c1, c2 and c3 in turn
// gives (c1 AND c2) AND c3.
void AndCombineTokens(TExpTokenPtr& tree, TExpTokenPtr condition) {
  if (!tree) {
    tree = std::move(condition);
    return;
  }
  auto node = std::make_unique<TExpToken>();
  node->Kind = kExpBinary;
  node->Code = kOpAnd;
  node->DataType = kExpTypeBoolean;
  node->SetDataSize(2);
  node->Text = "AND";
  // The old tree has to be moved under the new node before tree is assigned below, or the
  // assignment would destroy it.
  node->Left = std::move(tree);
  node->Right = std::move(condition);
  node->Left->Parent = node.get();
  if (node->Right) node->Right->Parent = node.get();
  tree = std::move(node);
}

std::string ExpressionToText(const TExpToken* node) {
  std::string out;
  AppendText(node, out);
  return out;
}

}  // namespace kt7
