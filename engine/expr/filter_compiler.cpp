// Filter compilation and constant folding. The compiled tree is built from
// copies of the source's nodes (TExpToken::Assign, then compiled operands and
// arguments), so the two trees share nothing but Source and Query references;
// or, for a caller that has no further use for the source, from the source's
// own nodes, which then give the same compiled tree as copies would.
//
// Relies on: the evaluator (folding evaluates column-free subtrees once), the
// conversions and the = of the operators (to tell an exact conversion of a
// constant from a lossy one), and the tree questions of expression_tree.h.
// Must never: change what a condition accepts by folding (a constant that the
// column's type cannot hold exactly keeps its own type), or modify a tree
// it compiles by copying.
#include "engine/expr/filter_compiler.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_conversion.h"

namespace kt7 {

namespace {

struct CompileOptions {
  void* resolver_object;
  TColumnResolverRoutine resolver;
  LocaleID locale;
  bool case_insensitive;
  bool no_partial_compare;
  bool sql_like;  // LIKE '%' stays a test that a NULL fails
  // In place: nodes of a kind with no compiled form, kept alive until the
  // compilation ends, as a comparison may still fold against one of them.
  std::vector<TExpTokenPtr>* discarded = nullptr;
};

// A non-string folded constant takes target's type, size and scale when its
// value converts to that type exactly (no clamping, no lost fraction) or
// when it is NULL; otherwise it keeps its own type, so that a comparison
// with it gives the same answer as before the folding.
void TakeTargetType(TExpToken& constant, const TExpToken& target, LocaleID locale) {
  if (constant.DataType == kExpTypeString || constant.DataType == target.DataType) return;
  // A boolean equals an integer when both are zero or both non-zero: TRUE
  // made the integer 1 would leave out every other non-zero value.
  if (constant.DataType == kExpTypeBoolean) return;
  if (constant.IsNull == 0) {
    TExpToken converted;
    converted.DataType = target.DataType;
    converted.SubType = target.SubType;
    converted.Scale = target.Scale;
    converted.SetDataSize(std::max(target.DataSize, ExpFixedTypeSize(target.DataType)));
    bool overflow = false;
    ConvertValueClamped(constant.DataType, constant.ValueData(), target.DataType, target.Scale,
                        converted.ValueData(), overflow);
    // Only a value that the column's type holds exactly may stand in for the
    // constant: a clamped or cut value would change what the comparison
    // accepts (SmallCol = 100000, IntCol < 2.5, a scale-2 BCD = 1.235).
    if (overflow || !TokenValuesEqual(converted, constant, locale)) return;
    const size_t n = static_cast<size_t>(std::max(target.DataSize, 0));
    if (constant.Value.size() < n) constant.SetBufferSize(static_cast<int32_t>(n));
    std::memset(constant.ValueData(), 0, constant.Value.size());
    std::memcpy(constant.ValueData(), converted.ValueData(), std::min(n, converted.Value.size()));
  }
  constant.DataType = target.DataType;
  constant.SubType = target.SubType;
  constant.SetDataSize(target.DataSize);
  constant.Scale = target.Scale;
}

// The compilation runs on one of two kinds of input. Copying (kInPlace
// false) reads a const tree and builds every compiled node anew. In place
// (kInPlace true) takes each node over, detaches its operands and compiles
// them, and returns the node itself as its compiled form: the same fields a
// copy gets (Origin and the image positions cleared), without allocating
// and copying every node and value buffer.
template <bool kInPlace>
using Source = std::conditional_t<kInPlace, TExpTokenPtr, const TExpToken*>;

// A node's operands as compiling reads them: borrowed from the source node,
// or taken from it in place.
template <bool kInPlace>
struct Operands {
  Source<kInPlace> left{};
  Source<kInPlace> right{};
  std::conditional_t<kInPlace, std::vector<TExpTokenPtr>, std::span<const TExpTokenPtr>> args;

  size_t ArgumentCount() const { return args.size(); }
};

const TExpToken* Get(const TExpToken* node) {
  return node;
}
const TExpToken* Get(const TExpTokenPtr& node) {
  return node.get();
}
// Hands an operand on to be compiled: the same pointer when copying, its
// ownership in place.
const TExpToken* Pass(const TExpToken* node) {
  return node;
}
const TExpToken* Pass(const TExpTokenPtr& node) {
  return node.get();
}
TExpTokenPtr Pass(TExpTokenPtr& node) {
  return std::move(node);
}

template <bool kInPlace>
const TExpToken* ArgumentAt(const Operands<kInPlace>& ops, size_t index) {
  return index < ops.args.size() ? ops.args[index].get() : nullptr;
}

// A copy of the node alone: no operands, no arguments.
TExpTokenPtr CopyNode(const TExpToken& node) {
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(node);
  copy->Line = node.Line;
  copy->Column = node.Column;
  return copy;
}

// The node that becomes the compiled one, and the source's operands.
template <bool kInPlace>
TExpTokenPtr Shell(Source<kInPlace>& node, Operands<kInPlace>& ops) {
  if constexpr (kInPlace) {
    ops.left = std::move(node->Left);
    ops.right = std::move(node->Right);
    ops.args = std::move(node->Arguments);
    node->Arguments.clear();
    node->Origin = nullptr;
    node->LeftImagePos = node->RightImagePos = node->ArgsImagePos = 0;
    node->WritePos = node->ReadPos = 0;
    return std::move(node);
  } else {
    ops.left = node->Left.get();
    ops.right = node->Right.get();
    ops.args = std::span<const TExpTokenPtr>(node->Arguments);
    return CopyNode(*node);
  }
}

template <bool kInPlace>
TExpTokenPtr Compile(Source<kInPlace> node, const CompileOptions& o);

TExpTokenPtr Fold(const TExpToken& target, const TExpToken& subtree, const CompileOptions& o) {
  return FoldConstantToken(target, subtree, nullptr, o.resolver_object, o.resolver, o.locale);
}

// Folding in place: a constant becomes its own folded form (what a new
// constant holding its value and text would be); anything else folds into
// a new constant.
TExpTokenPtr Fold(const TExpToken& target, TExpTokenPtr subtree, const CompileOptions& o) {
  if (subtree->Kind != kExpConstant) return Fold(target, *subtree, o);
  TExpToken& c = *subtree;
  c.Code = 0;
  c.OptimizeLevel = 0;
  c.EstimatedCount = 0;
  c.EstimatedCost = 0;
  c.EvalOrder = 0;
  c.Name.clear();
  c.FieldNo = 0;
  c.TableName.clear();
  c.Source = nullptr;
  c.PrefixLength = 0;
  c.CaseInsensitive = 0;
  c.Reserved = 0;
  c.Parent = nullptr;
  c.Left.reset();
  c.Right.reset();
  c.Origin = nullptr;
  c.Arguments.clear();
  c.LeftImagePos = c.RightImagePos = c.ArgsImagePos = c.WritePos = c.ReadPos = 0;
  TakeTargetType(c, target, o.locale);
  return subtree;
}

// Compiled when it refers to a column, else folded into target.
template <bool kInPlace>
TExpTokenPtr CompileOrFold(Source<kInPlace> node, const TExpToken& target,
                           const CompileOptions& o) {
  if (node == nullptr) return nullptr;
  // A CASE's lists of conditions and results have no value of their own:
  // folding one would leave the CASE nothing to choose from.
  const bool case_list = node->Kind == kExpFunction &&
                         (node->Code == kFnCaseConditions || node->Code == kFnCaseResults);
  if (case_list || TokenHasColumnReference(Get(node))) return Compile<kInPlace>(std::move(node), o);
  if constexpr (kInPlace) {
    return Fold(target, std::move(node), o);
  } else {
    return Fold(target, *node, o);
  }
}

void Attach(TExpToken& parent, TExpTokenPtr& slot, TExpTokenPtr child) {
  if (child) child->Parent = &parent;
  slot = std::move(child);
}

void AddArgument(TExpToken& parent, TExpTokenPtr child) {
  if (child) child->Parent = &parent;
  parent.AddArgument(std::move(child));
}

bool IsStringConstant(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpConstant && node->DataType == kExpTypeString;
}

// UPPER (or LOWER) of a single column compared with a call of the same one.
bool CaseFunctionPair(const TExpToken* column_side, const TExpToken* other) {
  return IsCaseFunctionOfColumn(column_side) && IsCaseFunction(other) &&
         other->Code == column_side->Code;
}

TExpTokenPtr TrueConstant() {
  auto c = std::make_unique<TExpToken>();
  c->Kind = kExpConstant;
  c->Text = "TRUE";
  c->DataType = kExpTypeBoolean;
  c->SubType = kExpSubNone;
  c->SetDataSize(2);
  c->SetValueAs<uint16_t>(1);
  return c;
}

// The node becomes TRUE = TRUE (code 3) or TRUE <> TRUE (code 4).
void MakeAlwaysTrue(TExpToken& node) {
  node.Kind = kExpBinary;
  node.PrefixLength = 0;
  node.Arguments.clear();
  Attach(node, node.Left, TrueConstant());
  Attach(node, node.Right, TrueConstant());
}

// Cuts a string constant to `length` characters.
void CutText(TExpToken& constant, size_t length) {
  constant.SetDataSize(static_cast<int32_t>(length + 1));
  if (constant.Value.size() < length + 1) constant.SetBufferSize(static_cast<int32_t>(length + 1));
  constant.ValueData()[length] = 0;
}

// Compiles an operand whose compiled form a sibling folds against; when it
// has none, the source stands in, so in place it must outlive the call.
template <bool kInPlace, class Operand>
TExpTokenPtr CompileTarget(Operand& operand, const TExpToken*& source, const CompileOptions& o) {
  source = Get(operand);
  return Compile<kInPlace>(Pass(operand), o);
}

template <bool kInPlace>
TExpTokenPtr CompileComparison(Source<kInPlace> node, const CompileOptions& o) {
  const uint8_t code = node->Code;
  Operands<kInPlace> ops;
  TExpTokenPtr copy = Shell<kInPlace>(node, ops);
  if (CaseFunctionPair(Get(ops.left), Get(ops.right))) copy->CaseInsensitive = 1;
  if (!ops.left || !ops.right) return copy;
  const TExpToken* left_source = nullptr;
  Attach(*copy, copy->Left, CompileTarget<kInPlace>(ops.left, left_source, o));
  const TExpToken& target = copy->Left ? *copy->Left : *left_source;
  Attach(*copy, copy->Right, CompileOrFold<kInPlace>(Pass(ops.right), target, o));
  TExpToken* right = copy->Right.get();
  if (!IsStringConstant(right) || (code != kOpEqual && code != kOpNotEqual)) return copy;

  // A view of the value, which stays as it is until it is cut at the end.
  const std::string_view text(right->IsNull != 0 ? "" : right->ValueText());
  const bool wildcard = EndsWithUnescapedWildcard(text, "*", 0);
  if (!o.case_insensitive && !wildcard) return copy;
  copy->Kind = kExpPrefixCompare;
  copy->CaseInsensitive = o.case_insensitive ? 1 : 0;
  if (!wildcard || o.no_partial_compare) {
    copy->PrefixLength = 0;
    return copy;
  }
  size_t length = text.size();
  while (length > 0 && text[length - 1] == '*') --length;
  if (length == 0) {
    MakeAlwaysTrue(*copy);
    return copy;
  }
  CutText(*right, length);
  copy->PrefixLength = static_cast<int32_t>(length);
  return copy;
}

// The literal prefix that a LIKE pattern spells before its trailing run of
// "%": every escape character dropped, so that the prefix holds exactly the
// characters LIKE compares. False when the pattern is not such a prefix (a
// wildcard other than the trailing run).
bool LikePrefix(const std::string& pattern, char escape, std::string& prefix) {
  struct Item {
    char c;
    bool literal;
  };
  std::vector<Item> items;
  items.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (escape != 0 && pattern[i] == escape && i + 1 < pattern.size()) {
      items.push_back({pattern[++i], true});
    } else {
      items.push_back({pattern[i], false});
    }
  }
  size_t end = items.size();
  while (end > 0 && !items[end - 1].literal && items[end - 1].c == '%') --end;
  prefix.clear();
  for (size_t i = 0; i < end; ++i) {
    if (!items[i].literal && (items[i].c == '%' || items[i].c == '_')) return false;
    prefix += items[i].c;
  }
  return true;
}

template <bool kInPlace>
TExpTokenPtr CompileLike(Source<kInPlace> node, const CompileOptions& o) {
  const uint8_t code = node->Code;
  Operands<kInPlace> ops;
  TExpTokenPtr copy = Shell<kInPlace>(node, ops);
  const TExpToken* value = ArgumentAt(ops, 0);
  const TExpToken* pattern = ArgumentAt(ops, 1);
  copy->CaseInsensitive = CaseFunctionPair(value, pattern) ? 1 : 0;
  if (value == nullptr || pattern == nullptr) {
    for (auto& arg : ops.args) AddArgument(*copy, Compile<kInPlace>(Pass(arg), o));
    return copy;
  }
  const size_t argument_count = ops.ArgumentCount();
  const TExpToken* value_source = nullptr;
  TExpTokenPtr value_c = CompileTarget<kInPlace>(ops.args[0], value_source, o);
  TExpTokenPtr pattern_c =
      CompileOrFold<kInPlace>(Pass(ops.args[1]), value_c ? *value_c : *value_source, o);
  TExpTokenPtr escape_c;
  if (argument_count > 2) escape_c = Compile<kInPlace>(Pass(ops.args[2]), o);
  char escape = 0;
  if (escape_c && escape_c->IsNull == 0) escape = escape_c->ValueText()[0];

  if (IsStringConstant(pattern_c.get()) && pattern_c->IsNull == 0) {
    const std::string text(pattern_c->ValueText());
    std::string prefix;
    if (EndsWithUnescapedWildcard(text, "%", escape) && text.find('_') == std::string::npos &&
        LikePrefix(text, escape, prefix)) {
      if (prefix.empty() && o.sql_like) {
        // In a statement NULL LIKE '%' is false and its NOT LIKE true: the
        // predicate keeps its own evaluation.
        AddArgument(*copy, std::move(value_c));
        AddArgument(*copy, std::move(pattern_c));
        if (argument_count > 2) AddArgument(*copy, std::move(escape_c));
        return copy;
      }
      copy->Kind = kExpPrefixCompare;
      copy->Code = code == kOpLike ? kOpEqual : kOpNotEqual;
      if (prefix.empty()) {
        MakeAlwaysTrue(*copy);
        return copy;
      }
      std::memcpy(pattern_c->ValueData(), prefix.data(), prefix.size());
      CutText(*pattern_c, prefix.size());
      copy->PrefixLength = static_cast<int32_t>(prefix.size());
      Attach(*copy, copy->Left, std::move(value_c));
      Attach(*copy, copy->Right, std::move(pattern_c));
      return copy;
    }
  }
  AddArgument(*copy, std::move(value_c));
  AddArgument(*copy, std::move(pattern_c));
  if (argument_count > 2) AddArgument(*copy, std::move(escape_c));
  return copy;
}

template <bool kInPlace>
TExpTokenPtr CompilePredicate(Source<kInPlace> node, const CompileOptions& o) {
  const uint8_t code = node->Code;
  if (code == kOpLike || code == kOpNotLike) return CompileLike<kInPlace>(std::move(node), o);
  Operands<kInPlace> ops;
  TExpTokenPtr copy = Shell<kInPlace>(node, ops);
  copy->Arguments.clear();
  const TExpToken* value = ArgumentAt(ops, 0);
  if (code == kOpInSubQuery || code == kOpNotInSubQuery || value == nullptr) {
    for (auto& arg : ops.args) AddArgument(*copy, Compile<kInPlace>(Pass(arg), o));
    return copy;
  }
  bool case_insensitive = IsCaseFunctionOfColumn(value);
  for (size_t i = 1; i < ops.args.size() && case_insensitive; ++i) {
    case_insensitive = CaseFunctionPair(value, ops.args[i].get());
  }
  copy->CaseInsensitive = case_insensitive ? 1 : 0;
  const TExpToken* value_source = nullptr;
  AddArgument(*copy, CompileTarget<kInPlace>(ops.args[0], value_source, o));
  const TExpToken& target = copy->Arguments[0] ? *copy->Arguments[0] : *value_source;
  for (size_t i = 1; i < ops.args.size(); ++i) {
    AddArgument(*copy, CompileOrFold<kInPlace>(Pass(ops.args[i]), target, o));
  }
  return copy;
}

template <bool kInPlace>
TExpTokenPtr Compile(Source<kInPlace> node, const CompileOptions& o) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case kExpUnary: {
      if (!TokenHasColumnReference(node->Left.get())) return Fold(*node, *node, o);
      Operands<kInPlace> ops;
      TExpTokenPtr copy = Shell<kInPlace>(node, ops);
      Attach(*copy, copy->Left, Compile<kInPlace>(Pass(ops.left), o));
      return copy;
    }
    case kExpBinary:
      if (node->Code >= kOpEqual && node->Code <= kOpLessEqual)
        return CompileComparison<kInPlace>(std::move(node), o);
      [[fallthrough]];
    case kExpPrefixCompare: {
      Operands<kInPlace> ops;
      TExpTokenPtr copy = Shell<kInPlace>(node, ops);
      if (ops.left) {
        const TExpToken& target = *ops.left;
        Attach(*copy, copy->Left, CompileOrFold<kInPlace>(Pass(ops.left), target, o));
      }
      if (ops.right) {
        const TExpToken& target = *ops.right;
        Attach(*copy, copy->Right, CompileOrFold<kInPlace>(Pass(ops.right), target, o));
      }
      return copy;
    }
    case kExpPredicate:
      return CompilePredicate<kInPlace>(std::move(node), o);
    case kExpColumn:
    case kExpConstant: {
      Operands<kInPlace> ops;
      return Shell<kInPlace>(node, ops);
    }
    case kExpFunction: {
      Operands<kInPlace> ops;
      TExpTokenPtr copy = Shell<kInPlace>(node, ops);
      for (auto& arg : ops.args) {
        if (!arg) {
          AddArgument(*copy, nullptr);
          continue;
        }
        const TExpToken& target = *arg;
        AddArgument(*copy, CompileOrFold<kInPlace>(Pass(arg), target, o));
      }
      return copy;
    }
    default:
      if constexpr (kInPlace) o.discarded->push_back(std::move(node));
      return nullptr;
  }
}

}  // namespace

bool EndsWithUnescapedWildcard(std::string_view text, std::string_view wildcard, char escape) {
  if (text.empty() || wildcard.empty()) return false;
  const char w = wildcard[0];
  const size_t last = text.size() - 1;
  if (text[0] == w && text[0] != escape) {
    return text.find_first_not_of(w) == std::string_view::npos;
  }
  // An escape counts only after the first character.
  const auto escaped = [&](size_t i) { return escape != 0 && i >= 2 && text[i - 1] == escape; };
  size_t i = text.find(w);
  if (i == std::string_view::npos) return false;
  if (i == last) return !(text.size() >= 2 && escape != 0 && text[i - 1] == escape);
  for (;;) {
    const bool followed = i < last && text[i + 1] == w;
    if (!followed && !escaped(i)) return false;
    const size_t next = text.find(w, i + 1);
    if (next == std::string_view::npos) return false;
    if (next == last) return !escaped(next);
    i = next;
  }
}

TExpTokenPtr FoldConstantToken(const TExpToken& target, const TExpToken& subtree, void* context,
                               void* resolver_object, TColumnResolverRoutine resolver,
                               LocaleID locale) {
  // A constant evaluates to itself: only an expression is evaluated, on a
  // copy, since evaluating writes each node's value.
  TExpTokenPtr work;
  if (subtree.Kind != kExpConstant) {
    work = CopyExpressionTree(&subtree);
    EvaluateExpression(*work, context, resolver_object, resolver, locale);
  }
  const TExpToken& value = work ? *work : subtree;

  auto constant = std::make_unique<TExpToken>();
  constant->Kind = kExpConstant;
  constant->Text = subtree.Kind == kExpConstant ? subtree.Text : ExpressionToText(&subtree);
  constant->Line = subtree.Line;
  constant->Column = subtree.Column;
  constant->Query = subtree.Query;
  constant->AssignValue(value);
  TakeTargetType(*constant, target, locale);
  return constant;
}

TExpTokenPtr CompileFilterExpression(const TExpToken* tree, void* resolver_object,
                                     TColumnResolverRoutine resolver, LocaleID locale,
                                     bool case_insensitive, bool no_partial_compare,
                                     bool sql_like) {
  const CompileOptions options{resolver_object,  resolver,           locale,
                               case_insensitive, no_partial_compare, sql_like};
  return Compile<false>(tree, options);
}

TExpTokenPtr CompileFilterExpressionInPlace(TExpTokenPtr tree, void* resolver_object,
                                            TColumnResolverRoutine resolver, LocaleID locale,
                                            bool case_insensitive, bool no_partial_compare,
                                            bool sql_like) {
  std::vector<TExpTokenPtr> discarded;
  const CompileOptions options{resolver_object,    resolver, locale,    case_insensitive,
                               no_partial_compare, sql_like, &discarded};
  return Compile<true>(std::move(tree), options);
}

}  // namespace kt7
