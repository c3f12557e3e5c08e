// The functions of the expression language (kind-8 nodes): texts, numbers,
// dates, conversions and conditionals, CASE, the full-text and autoincrement
// functions and the bridge to functions registered with the engine.
// EvaluateExpression dispatches every function node here.
#pragma once

#include <cstring>

#include "engine/sql/expression_evaluator.h"

namespace kt7 {

// The zero-terminated text of a string or memo node: empty for NULL, and for
// a buffer that holds no terminator (so no reader runs past it).
inline const char* TokenText(const TExpToken& node) {
  if (node.IsNull != 0 || node.Value.empty()) return "";
  const auto* p = reinterpret_cast<const char*>(node.ValueData());
  return std::memchr(p, 0, node.Value.size()) != nullptr ? p : "";
}

// Evaluates a function node (kind 8) and the arguments it needs.
void EvaluateFunction(TExpToken& node, const TEvaluationContext& context);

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
