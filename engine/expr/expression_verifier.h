// TExpressionVerifier: gives a parsed expression tree its types. It walks the
// tree from the leaves up, resolves column names through its owner's column
// resolver, checks every operand and argument against the types its operator
// or function accepts, and sets each node's DataType, SubType, DataSize,
// Scale and Parent. String literals that stand beside dates and times become
// date and time constants, and (when asked) a bare boolean or integer value
// that stands where a condition is expected becomes a comparison with TRUE.
//
// A cursor verifies its filter trees with it; the SQL statement layer verifies
// every expression of a statement and also calls the single checks and error
// raisers directly. A failed verification leaves the nodes verified so far
// with their new types; the owner frees the tree. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/builtin_functions.h"
#include "engine/expr/exp_token.h"
#include "engine/support/error_codes.h"

namespace kt7 {

// Sets of data types (bit n for type n) and subtypes (bit n for subtype n).
using ExpTypeSet = uint32_t;
using ExpSubTypeSet = uint64_t;

constexpr ExpTypeSet MakeTypeSet(std::initializer_list<uint8_t> types) {
  ExpTypeSet set = 0;
  for (uint8_t t : types) set |= ExpTypeSet{1} << t;
  return set;
}
constexpr ExpSubTypeSet MakeSubTypeSet(std::initializer_list<uint8_t> subtypes) {
  ExpSubTypeSet set = 0;
  for (uint8_t s : subtypes) set |= ExpSubTypeSet{1} << s;
  return set;
}

// Sets of node kinds for the expected-kind message (bit n for kind n).
inline constexpr uint32_t kKindSetColumn = 1u << kExpColumn;
inline constexpr uint32_t kKindSetConstant = 1u << kExpConstant;

class TExpressionVerifier {
 public:
  // Fills a column node's FieldNo, Source, DataType, SubType, DataSize and
  // Scale and answers true, or answers false for an unknown name.
  using ColumnResolver = bool (*)(void* object, TExpToken& node);
  // Binds LASTAUTOINC and IDENT_CURRENT calls that have no Source yet to a
  // source table of the statement (set by the statement layer only).
  using SourceTableHook = std::function<void(TExpToken& node)>;

  // Fills the names a raised error carries, in place of DatabaseName and
  // TableName: an owner whose names cost a look-up pays it only on an error.
  using ErrorNamesRoutine = void (*)(const void* object, std::string& database, std::string& table);

  explicit TExpressionVerifier(void* owner = nullptr);

  void* Owner;
  uint16_t ErrorCode = MOVARI_INVALIDFILTER;  // set by the owner before each use
  std::string DatabaseName;
  std::string TableName;
  const void* ErrorNamesObject = nullptr;    // handed to OnErrorNames
  ErrorNamesRoutine OnErrorNames = nullptr;  // set: used instead of the two names
  // Ends every message; empty stands for "filter expression" (kept out of
  // the string so that a filter's verifier is set up without heap work).
  std::string ContextName;
  void* ResolverObject = nullptr;
  ColumnResolver ResolverRoutine = nullptr;
  TExpFunctionFinder OnFindCustomFunction;
  SourceTableHook OnBindSourceTable;
  // Told when wrapping a condition moves a node's value and identity into a
  // new node (from: the node that now holds the comparison), so that an
  // owner keeping pointers to such nodes (parameters) may follow them.
  std::function<void(const TExpToken& from, TExpToken& to)> OnNodeMoved;

  void SetColumnResolver(void* object, ColumnResolver routine) {
    ResolverObject = object;
    ResolverRoutine = routine;
  }

  // Verifies a whole tree; the root gets no parent. wrap_conditions rewrites
  // bare values into comparisons with TRUE; allow_untyped lets untyped
  // operands (NULL, unbound parameters) pass every type check.
  void Verify(TExpToken* root, bool wrap_conditions, bool allow_untyped);

  // The basic check: raises the expected-type error unless the node's type is
  // in types and its subtype in subtypes (or it is untyped and that is allowed).
  void CheckType(const TExpToken& node, ExpTypeSet types, ExpSubTypeSet subtypes,
                 bool allow_untyped) const;
  void CheckText(const TExpToken& node, bool allow_untyped) const;
  void CheckBlob(const TExpToken& node, bool allow_untyped) const;
  void CheckOrderable(const TExpToken& node, bool allow_untyped) const;
  void CheckIntegerOrBoolean(const TExpToken& node, bool allow_untyped) const;
  void CheckNumeric(const TExpToken& node, bool allow_untyped) const;
  void CheckNumericOrDateTime(const TExpToken& node, bool allow_untyped) const;
  void CheckInteger(const TExpToken& node, bool allow_untyped) const;
  void CheckDateTime(const TExpToken& node, bool allow_untyped) const;
  // Whether a value of second's type can stand beside first's; raises otherwise.
  void CheckCompatible(const TExpToken& first, const TExpToken& second, bool allow_untyped) const;

  void RequireColumn(const TExpToken& node) const;
  void RequireConstant(const TExpToken& node) const;
  void RequireColumnOrConstant(const TExpToken& node) const;

  [[noreturn]] void ErrorExpectedType(const TExpToken& node, ExpTypeSet types,
                                      ExpSubTypeSet subtypes) const;
  [[noreturn]] void ErrorExpectedMessage(const TExpToken& node, std::string_view words) const;
  [[noreturn]] void ErrorExpectedKind(const TExpToken& node, uint32_t kinds) const;
  // The message followed by " in " and the context name.
  [[noreturn]] void ErrorAt(int32_t line, int32_t column, std::string_view message) const;
  // As ErrorAt, at the node of the subtree whose token starts last.
  [[noreturn]] void ErrorAtNode(const TExpToken& node, std::string_view message) const;

  // A string constant met by a date, time or timestamp target becomes that
  // type in place; text that does not read raises the date-time class's
  // expected-type error. Anything else is left alone.
  void CoerceConstant(const TExpToken& target, TExpToken& other) const;

 private:
  std::string_view Context() const;
  void VerifyNode(TExpToken* node, TExpToken* parent);
  void VerifyUnary(TExpToken* node);
  void VerifyBinary(TExpToken* node);
  void VerifyPredicate(TExpToken* node);
  void VerifyFunction(TExpToken* node);
  void CheckFunctionArgument(TExpToken& arg, TFnArg check);
  void VerifyNullIf(TExpToken& node, std::string_view label);
  void CheckCustomArguments(const TExpToken& node) const;
  void VerifyArguments(TExpToken* node);
  void CheckBinaryOperands(uint8_t code, const TExpToken& left, const TExpToken& right) const;
  void CheckCast(const TExpToken& value, const TExpToken& cast) const;
  void SetCastSize(TExpToken& cast) const;
  void ResolveCommonType(TExpToken& node, std::string_view name, size_t first, size_t end);
  void WrapAsCondition(TExpToken& node) const;
  void ConvertExtractArgument(TExpToken& arg) const;
  [[noreturn]] void Raise(std::string message, int32_t line, int32_t column) const;

  bool wrap_ = false;
  bool untyped_ = false;
};

// A function node with code 31 or 32 (UPPER, LOWER).
bool IsCaseFunction(const TExpToken* node);
// Such a node with exactly one argument that is a column.
bool IsCaseFunctionOfColumn(const TExpToken* node);
// A function node with code 94 (TEXTSEARCH).
bool IsTextSearchToken(const TExpToken* node);

// The type words of the expected-type message for the sets: "NULL", then each
// word the sets contain, the last blank replaced by " or " when two or more
// were added, then " expression".
std::string ExpectedTypeWords(ExpTypeSet types, ExpSubTypeSet subtypes);

}  // namespace kt7
