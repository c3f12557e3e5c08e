// The built-in functions of the expression language, one table entry each:
// the names a call is written with, the function code a node carries (part of
// every tree image, so a code never changes), the form its arguments are
// written in, how many arguments its node holds, the type the parser gives it
// first, what the verifier asks of each argument and how it types the result,
// the evaluator, and how a tree renders it as text. The parser, verifier,
// evaluator, image check and text rendering all read this table: a function
// is added by one entry here plus its evaluator (expression_functions.h).
//
// A code may have a second entry when it is also written in another form
// (TRIM, EXTRACT); such an entry gives only the code, the names and the form.
// The first entry of a code is the one every reader but the parser uses.
// The table is constant; any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace kt7 {

struct TEvaluationContext;

// How the arguments are written after the name.
enum class TFnSyntax : uint8_t {
  kInternal,    // never written by name: part of another function's tree, or registered
  kAggregate,   // NAME(x); COUNT also takes *
  kOneArg,      // NAME(x)
  kForTwo,      // NAME(x FOR n)
  kWithTwo,     // NAME(x WITH y)
  kSubstring,   // NAME(x FROM n [FOR n])
  kReplace,     // NAME(x WITH y IN z)
  kInTwo,       // NAME(x IN y)
  kCast,        // NAME(x AS type)
  kTrim,        // NAME(LEADING|TRAILING|BOTH c FROM x): the code by the keyword
  kPadTrim,     // NAME(x): the blanks trimmed; the node holds ' ' and x
  kExtract,     // NAME(part FROM x): the code by the part keyword
  kRound,       // NAME(x [TO n])
  kCommaTwo,    // NAME(x, y)
  kToTwo,       // NAME(x TO y)
  kNoArgs,      // NAME or NAME()
  kRand,        // NAME, NAME() or NAME([RANGE] n)
  kIf,          // NAME(c THEN x ELSE y); the condition may be a predicate
  kIfNull,      // NAME(x THEN y ELSE z)
  kNullIf,      // NAME(x, y)
  kCoalesce,    // NAME(x, ...)
  kTextSearch,  // NAME(x IN column)
  kTableName,   // NAME(table)
  kCase,        // CASE [x] WHEN c THEN r ... [ELSE r] END
};

// What the verifier asks of an argument that is present.
enum class TFnArg : uint8_t {
  kAny,                // nothing
  kText,               // string or memo
  kInteger,            // whole number
  kNumeric,            // number
  kNumericOrDateTime,  // number, date, time or timestamp
  kOrderable,          // a value that sorts
  kIntegerOrBoolean,   // a condition
  kDateTime,           // date, time or timestamp; a string constant is converted first
  kTextColumn,         // a column holding text
  kTextConstant,       // a constant text
};

// How the verifier types the result (after the argument checks).
enum class TFnResult : uint8_t {
  kAsParsed,        // the type the parser gave it
  kFixed,           // ResultType of ResultSize bytes
  kLikeArgument,    // as argument ResultArg (a BLOB makes a memo)
  kMinMax,          // as the argument, without the autoincrement subtype
  kSum,             // small whole numbers widen one step
  kRepeat,          // as the text, sized for a constant count
  kConcat,          // as the two texts joined
  kCast,            // the type named in the call
  kCommonType,      // the type the arguments from ResultArg on have in common
  kNullIf,          // the common type of the two values, with a work node
  kMod,             // integer, or large integer for a large operand
  kCondition,       // fixed, and wrapped as a condition where bare values are
  kBindTable,       // fixed, and the named table bound through the statement
  kCustom,          // registered: the arguments checked against the declaration
  kCase,            // as the results list
  kCaseConditions,  // every argument a condition
};

// How a tree renders the call as text: the node's text, then in parentheses:
enum class TFnTextForm : uint8_t {
  kArguments,     // the arguments, separated by commas
  kKeywordBlank,  // the keyword, a blank, then the arguments as above
  kKeywordComma,  // the keyword, a comma, then the arguments as above
  kCastType,      // the value, a comma, the SQL type name
};

using TFnEvaluator = void (*)(TExpToken& node, const TEvaluationContext& context);

inline constexpr int8_t kFnAnyCount = -1;

struct TBuiltinFunction {
  uint8_t Code = 0;
  // The names a call is written with (empty: only through another entry's
  // form). For an internal entry, the name its messages use.
  std::array<std::string_view, 2> Names{};
  TFnSyntax Syntax = TFnSyntax::kOneArg;
  // TRIM's side word or EXTRACT's part word that chooses this code; also
  // what the text rendering writes first.
  std::string_view Keyword{};
  int8_t MinArgs = 1;                  // arguments a node holds
  int8_t MaxArgs = 1;                  // kFnAnyCount: no limit
  uint8_t InitialType = kExpTypeNone;  // given by the parser; none: left untyped
  int32_t InitialSize = 0;             // 0: the size is left alone
  std::array<TFnArg, 3> Args{};        // checks of the first three arguments
  uint8_t VerifyNeed = 0;              // with fewer arguments the verifier leaves the node as it is
  TFnResult Result = TFnResult::kFixed;
  uint8_t ResultType = kExpTypeNone;  // kFixed, kCondition, kBindTable
  int32_t ResultSize = 0;
  uint8_t ResultArg = 0;            // kLikeArgument: that argument; kCommonType: the first one
  TFnEvaluator Evaluate = nullptr;  // nullptr only in a second entry of a code
  TFnTextForm TextForm = TFnTextForm::kArguments;

  // The name messages about the call use.
  std::string_view Label() const { return Names[0]; }
};

// Every entry, in table order.
std::span<const TBuiltinFunction> BuiltinFunctions();

// The first entry of the code; nullptr for a code no function has.
const TBuiltinFunction* FindBuiltinFunction(uint8_t code);

// The entry a call by this name (ignoring case) is parsed with; nullptr when
// no function is written so.
const TBuiltinFunction* FindBuiltinFunctionByName(std::string_view name);

}  // namespace kt7
