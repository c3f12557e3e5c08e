// The functions of the expression language (kind-8 nodes): texts, numbers,
// dates, conversions and conditionals, CASE, the full-text and autoincrement
// functions and the bridge to functions registered with the engine.
// EvaluateExpression dispatches every function node here.
#pragma once

#include <cstring>

#include "engine/expr/expression_evaluator.h"

namespace kt7 {

// The zero-terminated text of a string or memo node: empty for NULL, and for
// a buffer that holds no terminator (so no reader runs past it).
inline const char* TokenText(const TExpToken& node) {
  if (node.IsNull != 0 || node.Value.empty()) return "";
  const auto* p = reinterpret_cast<const char*>(node.ValueData());
  return std::memchr(p, 0, node.Value.size()) != nullptr ? p : "";
}

// Evaluates a function node (kind 8) and the arguments it needs, through the
// evaluator its entry in the table of built-in functions names.
void EvaluateFunction(TExpToken& node, const TEvaluationContext& context);

// The evaluators the table of built-in functions names (builtin_functions.h).
// Each evaluates the arguments it needs and writes the node's value; a
// missing argument leaves the node as it is.
namespace builtin {
void AggregateValue(TExpToken& node, const TEvaluationContext& context);
void UpperOrLower(TExpToken& node, const TEvaluationContext& context);
void Substring(TExpToken& node, const TEvaluationContext& context);
void Replace(TExpToken& node, const TEvaluationContext& context);
void PosOrOccurs(TExpToken& node, const TEvaluationContext& context);
void Trim(TExpToken& node, const TEvaluationContext& context);
void Length(TExpToken& node, const TEvaluationContext& context);
void LeftOrRight(TExpToken& node, const TEvaluationContext& context);
void Repeat(TExpToken& node, const TEvaluationContext& context);
void Concat(TExpToken& node, const TEvaluationContext& context);
void Cast(TExpToken& node, const TEvaluationContext& context);
void ExtractPart(TExpToken& node, const TEvaluationContext& context);
void MSecsPart(TExpToken& node, const TEvaluationContext& context);
void If(TExpToken& node, const TEvaluationContext& context);
void Coalesce(TExpToken& node, const TEvaluationContext& context);
void IfNull(TExpToken& node, const TEvaluationContext& context);
void Abs(TExpToken& node, const TEvaluationContext& context);
void RoundOrTruncate(TExpToken& node, const TEvaluationContext& context);
void Mod(TExpToken& node, const TEvaluationContext& context);
void UnaryMath(TExpToken& node, const TEvaluationContext& context);
void TwoNumberMath(TExpToken& node, const TEvaluationContext& context);
void CeilingOrFloor(TExpToken& node, const TEvaluationContext& context);
void Pi(TExpToken& node, const TEvaluationContext& context);
void Rand(TExpToken& node, const TEvaluationContext& context);
void Sign(TExpToken& node, const TEvaluationContext& context);
void TextSearch(TExpToken& node, const TEvaluationContext& context);
void LastAutoInc(TExpToken& node, const TEvaluationContext& context);
void CurrentDate(TExpToken& node, const TEvaluationContext& context);
void CurrentTime(TExpToken& node, const TEvaluationContext& context);
void CurrentTimestamp(TExpToken& node, const TEvaluationContext& context);
void CurrentGuid(TExpToken& node, const TEvaluationContext& context);
void NullIf(TExpToken& node, const TEvaluationContext& context);
void Case(TExpToken& node, const TEvaluationContext& context);
void CaseLists(TExpToken& node, const TEvaluationContext& context);
}  // namespace builtin

// EXTRACT: the part named by result's code (51 YEAR .. 60 MSECOND) of the
// date, time or timestamp in operand, as a 32-bit integer; NULL gives NULL.
void EvaluateExtract(const TExpToken& operand, TExpToken& result);

// A function registered with the engine (code 98): its arguments evaluated
// and handed to the engine's custom-function hook as a record with one field
// per argument. No value from the hook, or an exception in it, gives NULL.
void EvaluateCustomFunction(TExpToken& node, const TEvaluationContext& context);
void EvaluateCustomFunction(TExpToken& node, void* context, void* resolver_object,
                            TColumnResolverRoutine resolver, LocaleID locale);

}  // namespace kt7
