// The expression evaluator: walks a verified tree, evaluating each node's
// operands as it needs them (AND and OR stop early, IN lists at the first
// match) and leaving every node's value in its own buffer. Filters run it once
// per record, so it allocates nothing for fixed-size values: results go into
// the nodes' preallocated buffers.
//
// Relies on: the operators (operators.h), the functions
// (expression_functions.h), the caller's column resolver and the services of
// the statement and cursor layers (sub-queries).
// Must never: call the resolver for a subtree it does not need, or keep any
// state between calls outside the tree.
#include "engine/expr/expression_evaluator.h"

#include <atomic>
#include <string>

#include "engine/expr/expression_functions.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_conversion.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// Null until a layer installs its services; the pointer is not owned. Stores release and loads
// acquire, so a thread that sees the pointer also sees the finished object behind it.
std::atomic<TExpressionServices*> g_services{nullptr};

[[noreturn]] void RaiseMissingService(const char* what) {
  ErrorContext context;
  context.message = std::string("Internal error: ") + what + " is not available";
  RaiseError(MOVARI_SQLEXEC, context);
}

// Comparisons and logical operators leave their result as a 16-bit word, 0 or 1. A buffer shorter
// than two bytes reads as 0, that is, false.
uint16_t Word(const TExpToken& node) {
  return node.GetValueAs<uint16_t>();
}

void SetWord(TExpToken& node, uint16_t value) {
  node.SetValueAs<uint16_t>(value);
}

bool IsTextType(uint8_t t) {
  return t == kExpTypeString || t == kExpTypeBlob;
}

// Declared early because the evaluators below and EvaluateNode call each other recursively.
void EvaluateNode(TExpToken& node, const TEvaluationContext& c);

void EvaluateBinary(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* left = node.Left.get();
  TExpToken* right = node.Right.get();
  if (left == nullptr || right == nullptr) return;
  EvaluateNode(*left, c);
  if (node.Code == kOpAnd || node.Code == kOpOr) {
    const bool left_true = IsNonZeroValue(*left);
    // A false left side settles AND and a true one settles OR. For 0 AND x the right operand is
    // not evaluated, so its node still holds the value of an earlier row.
    const bool decided = node.Code == kOpAnd ? !left_true : left_true;
    if (decided) {
      // When the left side decides, the result equals its truth value: 0 for AND, 1 for OR.
      SetWord(node, left_true ? 1 : 0);
      return;
    }
    EvaluateNode(*right, c);
    EvaluateBinaryOperator(node.Code, *left, *right, c.Locale, node);
    return;
  }
  EvaluateNode(*right, c);
  if (node.Code == kOpAdd && IsTextType(left->DataType) && IsTextType(right->DataType)) {
    // Each DataSize counts its terminator, so one is dropped: sizes 4 and 3 ('abc' and 'de') give
    // 6, five characters and one terminator. The size is taken after both operands are evaluated,
    // since evaluation may change it.
    const int32_t size = left->DataSize + right->DataSize - 1;
    // Two operands of size 0 would give -1; the node then keeps the size it has.
    if (size > 0) node.SetDataSize(size);
    node.Scale = 0;
  }
  EvaluateBinaryOperator(node.Code, *left, *right, c.Locale, node);
}

void EvaluatePrefixComparison(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* left = node.Left.get();
  TExpToken* right = node.Right.get();
  if (left == nullptr || right == nullptr) return;
  EvaluateNode(*left, c);
  EvaluateNode(*right, c);
  // PrefixLength and CaseInsensitive count only for texts; other types are compared whole by the
  // ordinary operator.
  if (IsTextType(left->DataType)) {
    EvaluateTextComparison(node.Code, node.PrefixLength, node.CaseInsensitive != 0, *left, *right,
                           node, c.Locale);
  } else {
    EvaluateBinaryOperator(node.Code, *left, *right, c.Locale, node);
  }
}

// Computes the positive form of each predicate and flips it for the NOT codes. Returning early for
// a missing argument leaves the node's value bytes as they were.
void EvaluatePredicate(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* value = node.GetArgument(0);
  if (value == nullptr) return;
  bool result = false;
  switch (node.Code) {
    case kOpLike:
    case kOpNotLike: {
      TExpToken* pattern = node.GetArgument(1);
      if (pattern == nullptr) return;
      EvaluateNode(*value, c);
      EvaluateNode(*pattern, c);
      char escape = 0;
      if (TExpToken* e = node.GetArgument(2); e != nullptr) {
        // A constant holds its value from the start; anything else is
        // evaluated so that its current value is read.
        if (e->Kind != kExpConstant) EvaluateNode(*e, c);
        // Only the first character of the escape text counts; a NULL escape gives character 0, the
        // same as no third argument.
        escape = e->IsNull != 0 ? 0 : TokenText(*e)[0];
      }
      // A NULL value or pattern counts as no match, so LIKE gives 0 and NOT LIKE gives 1.
      if (value->IsNull == 0 && pattern->IsNull == 0) {
        result = MatchLikeLocale(c.Locale, TokenText(*value), TokenText(*pattern), escape);
      }
      if (node.Code == kOpNotLike) result = !result;
      break;
    }
    case kOpIn:
    case kOpNotIn:
      EvaluateNode(*value, c);
      // The buffer still holds the previous row's result. Without this reset, a list with no items
      // would repeat that result.
      SetWord(node, 0);
      for (size_t i = 1; i < node.Arguments.size(); ++i) {
        TExpToken* item = node.Arguments[i].get();
        if (item == nullptr) continue;
        EvaluateNode(*item, c);
        // The node's own buffer takes each comparison, so the loop needs no scratch node. The
        // first equal item ends it and later items stay unevaluated.
        EvaluateBinaryOperator(kOpEqual, *value, *item, c.Locale, node);
        if (Word(node) != 0) break;
      }
      result = Word(node) != 0;
      if (node.Code == kOpNotIn) result = !result;
      break;
    case kOpInSubQuery:
    case kOpNotInSubQuery: {
      TExpToken* holder = node.GetArgument(1);
      if (holder == nullptr || holder->Query == nullptr) RaiseMissingService("sub-query execution");
      // Argument 0 is not evaluated here, because the sub-query evaluates it for itself.
      result = ExpressionServices().ExecuteSubQuery(*holder->Query, node);
      if (node.Code == kOpNotInSubQuery) result = !result;
      break;
    }
    case kOpBetween:
    case kOpNotBetween: {
      TExpToken* low = node.GetArgument(1);
      TExpToken* high = node.GetArgument(2);
      if (low == nullptr || high == nullptr) return;
      EvaluateNode(*value, c);
      EvaluateNode(*low, c);
      EvaluateNode(*high, c);
      EvaluateBinaryOperator(kOpGreaterEqual, *value, *low, c.Locale, node);
      // The upper bound is compared only when the lower one holds. For 5 BETWEEN 7 AND 9 the first
      // comparison leaves 0, the second is skipped, and the result is 0, or 1 for NOT BETWEEN.
      if (Word(node) != 0) EvaluateBinaryOperator(kOpLessEqual, *value, *high, c.Locale, node);
      result = Word(node) != 0;
      if (node.Code == kOpNotBetween) result = !result;
      break;
    }
    default:
      return;
  }
  SetWord(node, result ? 1 : 0);
}

void EvaluateColumn(TExpToken& node, const TEvaluationContext& c) {
  if (c.Resolver == nullptr) {
    ErrorContext context;
    context.message = "Internal error: Column \"" + node.Name + "\" specified illegally";
    RaiseError(MOVARI_SQLPARSE, context);
  }
  // The resolver writes straight into the node. IsNull was cleared just before by EvaluateNode, so
  // the resolver has to set it when the column is NULL.
  c.Resolver(c.ResolverObject, c.Context, node);
}

// Dispatches on the node kind. IsNull is cleared first for every computed kind, because it still
// carries the last row's state and many evaluators only ever set it to 1. Constants are left out
// on purpose: a NULL literal carries its IsNull permanently, and clearing it would turn it into a
// value.
void EvaluateNode(TExpToken& node, const TEvaluationContext& c) {
  switch (node.Kind) {
    case kExpUnary:
      node.IsNull = 0;
      if (node.Left == nullptr) return;
      EvaluateNode(*node.Left, c);
      EvaluateUnaryOperator(node.Code, *node.Left, node);
      return;
    case kExpBinary:
      node.IsNull = 0;
      EvaluateBinary(node, c);
      return;
    case kExpPrefixCompare:
      node.IsNull = 0;
      EvaluatePrefixComparison(node, c);
      return;
    case kExpPredicate:
      node.IsNull = 0;
      EvaluatePredicate(node, c);
      return;
    case kExpColumn:
      node.IsNull = 0;
      EvaluateColumn(node, c);
      return;
    case kExpFunction:
      node.IsNull = 0;
      EvaluateFunction(node, c);
      return;
    default:  // constants keep their value
      return;
  }
}

}  // namespace

// The default bodies need no return statement, since RaiseMissingService never returns.
bool TExpressionServices::ExecuteSubQuery(TDataQuery& /*query*/, TExpToken& /*node*/) {
  RaiseMissingService("sub-query execution");
}

bool TExpressionServices::TextSearch(void* /*source*/, const TExpToken& /*column*/,
                                     std::string_view /*column_text*/,
                                     std::string_view /*search_words*/) {
  RaiseMissingService("full-text search");
}

int32_t TExpressionServices::TextOccurs(void* /*source*/, const TExpToken& /*column*/,
                                        std::string_view /*column_text*/,
                                        std::string_view /*search_words*/) {
  RaiseMissingService("full-text search");
}

int32_t TExpressionServices::GetLastAutoInc(void* /*source*/) {
  RaiseMissingService("the last autoincrement value");
}

void SetExpressionServices(TExpressionServices* services) {
  g_services.store(services, std::memory_order_release);
}

bool SetDefaultExpressionServices(TExpressionServices* services) {
  TExpressionServices* none = nullptr;
  // The exchange succeeds only while the pointer is null, in one atomic step, so of two layers
  // installing at once one wins and the other gets false. On failure the current pointer is
  // written to the local variable, which is discarded.
  return g_services.compare_exchange_strong(none, services, std::memory_order_acq_rel);
}

TExpressionServices& ExpressionServices() {
  // Stands in while nothing is installed, so callers get a valid reference and the missing service
  // is reported only when it is actually called.
  static TExpressionServices none;
  TExpressionServices* services = g_services.load(std::memory_order_acquire);
  return services != nullptr ? *services : none;
}

void EvaluateExpression(TExpToken& node, const TEvaluationContext& context) {
  EvaluateNode(node, context);
}

void EvaluateExpression(TExpToken& node, void* context, void* resolver_object,
                        TColumnResolverRoutine resolver, LocaleID locale) {
  // Packs the loose parameters into a context once; the recursion then passes it on by reference.
  TEvaluationContext c;
  c.Context = context;
  c.ResolverObject = resolver_object;
  c.Resolver = resolver;
  c.Locale = locale;
  EvaluateNode(node, c);
}

}  // namespace kt7
