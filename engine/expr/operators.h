// The operators of the expression language: comparisons, AND, OR and NOT,
// arithmetic, string concatenation, remainder, and the prefix comparison of
// compiled filters. The evaluator evaluates the operands, clears the result's
// null flag and calls one of these with the operand nodes and the result node,
// whose DataType, DataSize and Scale the verifier has set.
//
// NULL rules of the comparisons:
//
//   operator          both operands NULL   exactly one NULL
//   =  (IS NULL)      true                 false
//   <> (IS NOT NULL)  false                true
//   >  <              false                false
//   >= <=             true                 false
//
// except that > < >= <= between texts (strings and memos, or a text and the
// untyped NULL) compare the texts, a NULL counting as the empty text. Index
// ranges over a text field keep their NULL keys below every other key, so
// this is the rule that lets an index serve exactly the rows that evaluation
// accepts. AND, OR and NOT look only at the value words and never yield NULL.
// Arithmetic with a NULL operand, division and remainder by zero and
// non-finite float results yield NULL; concatenation treats NULL as empty.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/support/locales.h"

namespace kt7 {

// NOT (9), negation (15), unary plus (16).
void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result);

// Codes 3 to 8, 10, 11, 17 to 20 and 72; the top bit of the code is ignored
// and any other code does nothing. locale selects how texts compare.
// Requires: result is neither operand; a concatenation's result DataSize
// already holds both texts (the evaluator sets it).
void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right,
                            LocaleID locale, TExpToken& result);

// = (3) and <> (4) of a prefix comparison node whose left operand is a text:
// the first prefix_length characters (0: the whole texts) compare, ignoring
// case when case_insensitive is set.
void EvaluateTextComparison(uint8_t code, int32_t prefix_length, bool case_insensitive,
                            const TExpToken& left, const TExpToken& right, TExpToken& result,
                            LocaleID locale);

// Whether two non-NULL values are equal under the rules of = (numbers by
// value across their types, texts under the locale); false for a pair that =
// does not compare. Filter compilation uses it to tell an exact conversion of
// a constant from a lossy one.
bool TokenValuesEqual(const TExpToken& left, const TExpToken& right, LocaleID locale);

// Whether a value counts as true: any non-zero value read at its own type's
// width (an integer past 16 bits is not judged by its low word alone).
bool IsNonZeroValue(const TExpToken& node);

// A condition (a CASE WHEN, an IF) holds when it is not NULL and non-zero:
// a NULL's value bytes are never read.
inline bool ConditionHolds(const TExpToken& node) {
  return node.IsNull == 0 && IsNonZeroValue(node);
}

// Whether a comparison operator holds for an order (<0, 0, >0) of its
// operands; false for a code that is not a comparison.
inline bool OrderSatisfies(uint8_t code, int order) {
  switch (code) {
    case kOpEqual:
      return order == 0;
    case kOpNotEqual:
      return order != 0;
    case kOpGreater:
      return order > 0;
    case kOpLess:
      return order < 0;
    case kOpGreaterEqual:
      return order >= 0;
    case kOpLessEqual:
      return order <= 0;
    default:
      return false;
  }
}

}  // namespace kt7
