// The expression verifier: types a parsed tree from the leaves up, checks each
// operand and argument against what its operator or function accepts, turns
// date and time literals into stored values and, when asked, bare values that
// stand as conditions into comparisons with TRUE.
//
// Relies on: TExpToken and the tree walks (exp_token.h, expression_tree.h),
// the support library's canonical date readers, the engine error routine, and
// the owner's column resolver and statement hooks.
// Must never: leave a node with a size its type cannot hold, or recurse deeper
// than the tree (which the parser and the image reader keep bounded).
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/expression_tree.h"
#include "engine/support/date_helpers.h"
#include "engine/support/engine_error.h"

namespace kt7 {

namespace {

constexpr size_t kMaxMessage = 255;
constexpr int32_t kMaxCastLength = 512;

// --- Type classes -----------------------------------------------------------------

constexpr ExpTypeSet kAnyValueTypes = MakeTypeSet({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18});
constexpr ExpSubTypeSet kAnyValueSubs = MakeSubTypeSet({0, 21, 22, 26, 29, 31, 50});
constexpr ExpTypeSet kStringTypes = MakeTypeSet({1});
constexpr ExpSubTypeSet kStringSubs = MakeSubTypeSet({0, 31, 50});
constexpr ExpTypeSet kMemoTypes = MakeTypeSet({3});
constexpr ExpSubTypeSet kMemoSubs = MakeSubTypeSet({22});
constexpr ExpTypeSet kBlobTypes = MakeTypeSet({3});
constexpr ExpSubTypeSet kBlobSubs = MakeSubTypeSet({0, 22, 26});
constexpr ExpTypeSet kOrderableTypes = MakeTypeSet({1, 2, 5, 6, 7, 8, 10, 11, 12, 18});
constexpr ExpSubTypeSet kOrderableSubs = MakeSubTypeSet({0, 21, 29, 31, 50});
constexpr ExpTypeSet kIntOrBoolTypes = MakeTypeSet({4, 5, 6, 12, 18});
constexpr ExpSubTypeSet kIntSubs = MakeSubTypeSet({0, 29});
constexpr ExpTypeSet kNumericTypes = MakeTypeSet({5, 6, 7, 8, 12, 18});
constexpr ExpSubTypeSet kNumericSubs = MakeSubTypeSet({0, 21, 29});
constexpr ExpTypeSet kNumOrDateTypes = MakeTypeSet({2, 5, 6, 7, 8, 10, 11, 12, 18});
constexpr ExpTypeSet kIntegerTypes = MakeTypeSet({5, 6, 12, 18});
constexpr ExpTypeSet kDateTimeTypes = MakeTypeSet({2, 10, 11});
constexpr ExpSubTypeSet kZeroSub = MakeSubTypeSet({0});
constexpr ExpTypeSet kBooleanTypes = MakeTypeSet({4});

// The string-or-memo sets that = and <> accept beside a string.
constexpr ExpTypeSet kStringOrMemoTypes = MakeTypeSet({1, 3});
constexpr ExpSubTypeSet kStringOrMemoSubs = MakeSubTypeSet({0, 22, 31, 50});

// The sets are bit masks indexed by type number. The range test comes first, so a number of 32 or
// more is simply not a member and is never used as a shift count.
bool InSet(ExpTypeSet set, uint8_t type) {
  return type < 32 && (set >> type & 1) != 0;
}
bool InSubSet(ExpSubTypeSet set, uint8_t sub) {
  return sub < 64 && (set >> sub & 1) != 0;
}

bool IsIntegerKind(uint8_t t) {
  return t == kExpTypeSmallInt || t == kExpTypeInteger || t == kExpTypeWord ||
         t == kExpTypeLargeInt;
}
bool IsNumber(uint8_t t) {
  return IsIntegerKind(t) || t == kExpTypeFloat || t == kExpTypeBcd;
}
bool IsDateKind(uint8_t t) {
  return t == kExpTypeDate || t == kExpTypeTime || t == kExpTypeTimestamp;
}
bool IsTextKind(uint8_t t) {
  return t == kExpTypeString || t == kExpTypeBlob;
}

// Tells which nodes CoerceConstant and ConvertExtractArgument may turn into dates: literal text
// only, not a column or an expression of string type.
bool IsStringConstant(const TExpToken& node) {
  return node.Kind == kExpConstant && node.DataType == kExpTypeString;
}

// The integer value of an integer-kind node (0 for other types).
int64_t IntegerValue(const TExpToken& node) {
  switch (node.DataType) {
    case kExpTypeSmallInt:
      return node.GetValueAs<int16_t>();
    case kExpTypeInteger:
      return node.GetValueAs<int32_t>();
    case kExpTypeWord:
      return node.GetValueAs<uint16_t>();
    case kExpTypeLargeInt:
      return node.GetValueAs<int64_t>();
    default:
      return 0;
  }
}

// Size of a value of the result type of a binary operator.
int32_t ResultSize(uint8_t type, const TExpToken& left, const TExpToken& right) {
  switch (type) {
    case kExpTypeString:
      // Reached by + when one side is untyped, since two text operands are sized in VerifyBinary.
      // A string of size 11 beside a NULL of size 0 gives 11.
      return std::max(left.DataSize, right.DataSize);
    case kExpTypeBlob:
      return 8;
    case kExpTypeNone:
      return 0;
    default:
      return ExpFixedTypeSize(type);
  }
}

// Numbers combined by + - *: float, else BCD, else LargeInt, else integer.
uint8_t NumberResult(uint8_t a, uint8_t b) {
  if (a == kExpTypeFloat || b == kExpTypeFloat) return kExpTypeFloat;
  if (a == kExpTypeBcd || b == kExpTypeBcd) return kExpTypeBcd;
  if (a == kExpTypeLargeInt || b == kExpTypeLargeInt) return kExpTypeLargeInt;
  return kExpTypeInteger;
}

// The result type of a binary operator for the pair as given; 0 when the
// table has no entry for it.
uint8_t LookupResultType(uint8_t code, uint8_t l, uint8_t r) {
  switch (code) {
    case kOpAdd:
      if (l == kExpTypeString && r == kExpTypeString) return kExpTypeString;
      // At least one side is a BLOB here, because two strings were answered by the line above.
      if (IsTextKind(l) && IsTextKind(r)) return kExpTypeBlob;
      if (IsDateKind(l) && IsIntegerKind(r)) return l;
      if (IsNumber(l) && IsNumber(r)) return NumberResult(l, r);
      return 0;
    case kOpSubtract:
      if (l == kExpTypeDate && r == kExpTypeDate) return kExpTypeInteger;
      if (l == kExpTypeDate && IsIntegerKind(r)) return kExpTypeDate;
      if (l == kExpTypeTime && r == kExpTypeTime) return kExpTypeInteger;
      if (l == kExpTypeTime && IsIntegerKind(r)) return kExpTypeTime;
      // The difference of a timestamp and any date kind is a Float, whereas date minus date and
      // time minus time give an Integer.
      if (l == kExpTypeTimestamp && IsDateKind(r)) return kExpTypeFloat;
      if (l == kExpTypeTimestamp && IsIntegerKind(r)) return kExpTypeTimestamp;
      if (IsNumber(l) && IsNumber(r)) return NumberResult(l, r);
      return 0;
    case kOpMultiply:
      if (IsNumber(l) && IsNumber(r)) return NumberResult(l, r);
      return 0;
    case kOpDivide:
      if (!IsNumber(l) || !IsNumber(r)) return 0;
      if (l == kExpTypeFloat || r == kExpTypeFloat) return kExpTypeFloat;
      // Two integers divide to a Float, so 1 / 2 does not have an integer type. BCD is left for
      // the pairs in which one side is BCD and neither is Float.
      if (IsIntegerKind(l) && IsIntegerKind(r)) return kExpTypeFloat;
      return kExpTypeBcd;
    case kOpMod:
      if (!IsIntegerKind(l) || !IsIntegerKind(r)) return 0;
      return (l == kExpTypeLargeInt || r == kExpTypeLargeInt) ? kExpTypeLargeInt : kExpTypeInteger;
    default:
      return kExpTypeBoolean;  // comparisons, AND, OR
  }
}

// Tries the pair as given and then turned round, so the table needs only one order: Integer + Date
// finds nothing at first, then matches Date + Integer and gives Date. The second try would also
// answer for Integer - Date, so VerifyBinary calls CheckBinaryOperands, which refuses that pair,
// before it comes here.
uint8_t BinaryResultType(uint8_t code, uint8_t l, uint8_t r) {
  uint8_t t = LookupResultType(code, l, r);
  if (t == 0) t = LookupResultType(code, r, l);
  if (t != 0) return t;
  // An untyped operand (NULL, an unbound parameter) takes the other's part.
  if (l == kExpTypeNone || r == kExpTypeNone) {
    const uint8_t other = l == kExpTypeNone ? r : l;
    if (other == kExpTypeNone) return kExpTypeNone;
    // Follows the table's division rule: NULL / Integer is a Float, just as Integer / Integer is,
    // and only a BCD partner keeps BCD. Without this case the result would take the type of the
    // integer.
    if (code == kOpDivide && IsNumber(other)) {
      return other == kExpTypeBcd ? kExpTypeBcd : kExpTypeFloat;
    }
    if (code == kOpMod && IsIntegerKind(other)) {
      return other == kExpTypeLargeInt ? kExpTypeLargeInt : kExpTypeInteger;
    }
    return other;
  }
  return 0;
}

// Text joined with a BLOB gives a memo. Currency spreads through + - * and /, so one currency
// operand makes the result currency. It counts only on a Float, since the subtype is tested
// together with the type.
uint8_t BinaryResultSubType(uint8_t code, const TExpToken& l, const TExpToken& r) {
  if (code == kOpAdd && (l.DataType == kExpTypeBlob || r.DataType == kExpTypeBlob)) {
    return kExpSubMemo;
  }
  const bool arithmetic =
      code == kOpAdd || code == kOpSubtract || code == kOpMultiply || code == kOpDivide;
  const bool currency = (l.DataType == kExpTypeFloat && l.SubType == kExpSubCurrency) ||
                        (r.DataType == kExpTypeFloat && r.SubType == kExpSubCurrency);
  if (arithmetic && currency) return kExpSubCurrency;
  return kExpSubNone;
}

// "Like argument": type, subtype, size and scale of the argument; a BLOB
// argument makes a memo.
void SetLike(TExpToken& node, const TExpToken& arg) {
  node.DataType = arg.DataType;
  node.SubType = arg.DataType == kExpTypeBlob ? kExpSubMemo : arg.SubType;
  node.SetDataSize(arg.DataSize);
  node.Scale = arg.Scale;
}

// The characters a text argument may hold: a constant's own length, else
// what its size allows.
int64_t TextLengthBound(const TExpToken& arg) {
  if (arg.Kind == kExpConstant && arg.DataType == kExpTypeString) {
    if (arg.IsNull != 0 || arg.Value.empty()) return 0;
    const size_t room = std::min(arg.Value.size(), static_cast<size_t>(std::max(arg.DataSize, 0)));
    return static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(arg.Value.data()), room));
  }
  return std::max<int64_t>(arg.DataSize - 1, 0);
}

// A text result whose length only the values tell (a count of a column, a
// replacement longer than what it replaces) is sized for the longest text a
// column holds, so that no result is cut to its argument's size; a value
// still longer is refused where it is stored.
int32_t GrownTextSize(int64_t bound) {
  // The limit is applied before the value is narrowed to 32 bits, and the 1 added is for the
  // terminator: a bound of 30 gives a size of 31.
  return static_cast<int32_t>(std::min<int64_t>(bound, kExpMaxFieldStringLength) + 1);
}

// REPLACE's result: as its text, or longer when the replacement is longer
// than the text it replaces (every occurrence of the shortest search
// replaced).
void SetReplaceResult(TExpToken& node, const TExpToken& search, const TExpToken& replacement,
                      const TExpToken& text) {
  SetLike(node, text);
  if (text.DataType != kExpTypeString || text.DataSize <= 1) return;
  const int64_t n = TextLengthBound(text);
  // A search text known only per row is taken as one character, the shortest that can match and so
  // the one that allows the most growth.
  const int64_t s = search.Kind == kExpConstant ? TextLengthBound(search) : 1;
  const int64_t r = TextLengthBound(replacement);
  // An empty search text would divide by zero below, and a replacement no longer than the search
  // text cannot make the result grow.
  if (s == 0 || r <= s) return;
  // With a text of 10 characters, a search of 3 and a replacement of 5, three matches fit and each
  // adds 2, so the bound is 10 + 3 * 2 = 16 and the size becomes 17.
  const int64_t bound = n + (n / s) * (r - s);
  if (bound + 1 > node.DataSize) node.SetDataSize(GrownTextSize(bound));
}

// Sets all four type fields, so nothing of an earlier type, such as a scale, stays on the node
// when a tree is verified again.
void SetResult(TExpToken& node, uint8_t type, int32_t size, uint8_t subtype = 0) {
  node.DataType = type;
  node.SubType = subtype;
  node.SetDataSize(size);
  node.Scale = 0;
}

struct TypeWord {
  const char* word;
  uint8_t type;
  int subtype;  // -1: any subtype
};

// The order of the entries is the order of the words in a message. Types with several names have
// one row for each subtype. An entry must stay free of blanks, because ExpectedTypeWords looks for
// the last blank to place its "or".
constexpr TypeWord kTypeWords[] = {
    {"FixedChar", 1, 31},  {"GUID", 1, 50},    {"String", 1, 0},     {"Bytes", 9, -1},
    {"VarBytes", 15, -1},  {"Boolean", 4, -1}, {"SmallInt", 5, -1},  {"Word", 12, -1},
    {"AutoInc", 6, 29},    {"Integer", 6, 0},  {"LargeInt", 18, -1}, {"Currency", 7, 21},
    {"Float", 7, 0},       {"BCD", 8, -1},     {"Date", 2, -1},      {"Time", 10, -1},
    {"Timestamp", 11, -1}, {"Memo", 3, 22},    {"Graphic", 3, 26},   {"BLOB", 3, 0},
};

}  // namespace

// Builds the list that stands after "Expected" in a message. Integer types with subtypes 0 and 29
// give "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression". NULL is named whatever
// the sets hold, and empty sets give "NULL expression".
std::string ExpectedTypeWords(ExpTypeSet types, ExpSubTypeSet subtypes) {
  std::string words = "NULL";
  int added = 0;
  for (const TypeWord& w : kTypeWords) {
    if (!InSet(types, w.type)) continue;
    if (w.subtype >= 0 && !InSubSet(subtypes, static_cast<uint8_t>(w.subtype))) continue;
    words += ", ";
    words += w.word;
    ++added;
  }
  if (added >= 2) {
    // The last blank stands before the last word, and the comma in front of it stays. With fewer
    // than two words added there is nothing to join.
    const size_t blank = words.rfind(' ');
    words.replace(blank, 1, " or ");
  }
  words += " expression";
  return words;
}

bool IsCaseFunction(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpFunction &&
         (node->Code == kFnUpper || node->Code == kFnLower);
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
  return IsCaseFunction(node) && node->Arguments.size() == 1 && node->Arguments[0] &&
         node->Arguments[0]->Kind == kExpColumn;
}

bool IsTextSearchToken(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpFunction && node->Code == kFnTextSearch;
}

TExpressionVerifier::TExpressionVerifier(void* owner) : Owner(owner) {}

// --- Errors ---------------------------------------------------------------------------

std::string_view TExpressionVerifier::Context() const {
  return ContextName.empty() ? std::string_view("filter expression") : ContextName;
}

// The common end of the error helpers. Callers such as CoerceConstant go straight on after an
// error call without a return of their own, so they count on control not coming back from here.
void TExpressionVerifier::Raise(std::string message, int32_t line, int32_t column) const {
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  ErrorContext context;
  // When the owner has set this hook it supplies both names, and the verifier's own DatabaseName
  // and TableName are not used.
  if (OnErrorNames != nullptr) {
    OnErrorNames(ErrorNamesObject, context.database_name, context.table_name);
  } else {
    context.database_name = DatabaseName;
    context.table_name = TableName;
  }
  context.message = std::move(message);
  context.line = line;
  context.column = column;
  RaiseError(ErrorCode, context);
}

void TExpressionVerifier::ErrorExpectedType(const TExpToken& node, ExpTypeSet types,
                                            ExpSubTypeSet subtypes) const {
  ErrorExpectedMessage(node, ExpectedTypeWords(types, subtypes));
}

void TExpressionVerifier::ErrorExpectedMessage(const TExpToken& node,
                                               std::string_view words) const {
  std::string message = "Expected ";
  message += words;
  message += " but instead found ";
  message += node.Text;
  message += " in ";
  message += Context();
  Raise(std::move(message), node.Line, node.Column);
}

// Reads kinds as a bit mask, bit n for node kind n. Column and constant together give "column
// name, or constant value". A bit without an entry in the table adds no word.
void TExpressionVerifier::ErrorExpectedKind(const TExpToken& node, uint32_t kinds) const {
  static constexpr struct {
    uint8_t kind;
    const char* word;
  } kKindWords[] = {{1, "unary operator"},   {2, "binary operator"},
                    {3, "compare operator"}, {4, "extended binary operator"},
                    {5, "column name"},      {6, "constant value"},
                    {8, "function name"}};
  std::vector<const char*> words;
  for (const auto& k : kKindWords) {
    if ((kinds >> k.kind & 1) != 0) words.push_back(k.word);
  }
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    if (i + 1 == words.size() && words.size() >= 2) text += "or ";
    text += words[i];
  }
  ErrorExpectedMessage(node, text);
}

void TExpressionVerifier::ErrorAt(int32_t line, int32_t column, std::string_view message) const {
  std::string text(message);
  text += " in ";
  text += Context();
  Raise(std::move(text), line, column);
}

// Reports at the latest token found below the operators, so for a + b the position is that of b. A
// function or predicate is reported at its own position.
void TExpressionVerifier::ErrorAtNode(const TExpToken& node, std::string_view message) const {
  const TExpToken* at = FindLastPositionToken(&node);
  ErrorAt(at->Line, at->Column, message);
}

// --- Checks ----------------------------------------------------------------------------

void TExpressionVerifier::CheckType(const TExpToken& node, ExpTypeSet types, ExpSubTypeSet subtypes,
                                    bool allow_untyped) const {
  if (allow_untyped && node.DataType == kExpTypeNone) return;
  if (InSet(types, node.DataType) && InSubSet(subtypes, node.SubType)) return;
  ErrorExpectedType(node, types, subtypes);
}

// Chooses the sets by the actual type, since one joint pair would also let through a BLOB with a
// subtype meant for strings.
void TExpressionVerifier::CheckText(const TExpToken& node, bool allow_untyped) const {
  if (node.DataType == kExpTypeString) {
    CheckType(node, kStringTypes, kStringSubs, allow_untyped);
  } else {
    CheckType(node, kMemoTypes, kMemoSubs, allow_untyped);
  }
}

void TExpressionVerifier::CheckBlob(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kBlobTypes, kBlobSubs, allow_untyped);
}

void TExpressionVerifier::CheckOrderable(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kOrderableTypes, kOrderableSubs, allow_untyped);
}

void TExpressionVerifier::CheckIntegerOrBoolean(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kIntOrBoolTypes, kIntSubs, allow_untyped);
}

void TExpressionVerifier::CheckNumeric(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kNumericTypes, kNumericSubs, allow_untyped);
}

void TExpressionVerifier::CheckNumericOrDateTime(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kNumOrDateTypes, kNumericSubs, allow_untyped);
}

void TExpressionVerifier::CheckInteger(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kIntegerTypes, kIntSubs, allow_untyped);
}

void TExpressionVerifier::CheckDateTime(const TExpToken& node, bool allow_untyped) const {
  CheckType(node, kDateTimeTypes, kZeroSub, allow_untyped);
}

void TExpressionVerifier::CheckCompatible(const TExpToken& first, const TExpToken& second,
                                          bool allow_untyped) const {
  // The first value is checked on its own, then its type selects what may stand beside it. The
  // test depends on which value comes first, so callers pass the one that sets the rule as first.
  CheckType(first, kAnyValueTypes, kAnyValueSubs, allow_untyped);
  ExpTypeSet types = kAnyValueTypes;
  ExpSubTypeSet subs = kAnyValueSubs;
  switch (first.DataType) {
    case kExpTypeString:
      if (second.DataType == kExpTypeString) {
        types = kStringTypes;
        subs = kStringSubs;
      } else {
        types = kStringOrMemoTypes;
        subs = kStringOrMemoSubs;
      }
      break;
    case kExpTypeBlob:
      // A memo goes with strings and memos. Other BLOBs, handled in the branch below, go with any
      // BLOB but not with a string.
      if (first.SubType == kExpSubMemo) {
        if (second.DataType == kExpTypeString) {
          types = kStringTypes;
          subs = kStringSubs;
        } else {
          types = kMemoTypes;
          subs = kMemoSubs;
        }
      } else {
        types = kBlobTypes;
        subs = kBlobSubs;
      }
      break;
    case kExpTypeDate:
    case kExpTypeTimestamp:
      // Date and Timestamp can be mixed freely. Time, in the next case, goes only with Time.
      types = MakeTypeSet({2, 11});
      subs = kZeroSub;
      break;
    case kExpTypeTime:
      types = MakeTypeSet({10});
      subs = kZeroSub;
      break;
    case kExpTypeBoolean:
      // Booleans mix with integers but not with Float or BCD, and the Float and BCD case likewise
      // leaves Boolean out.
      types = kIntOrBoolTypes;
      subs = kIntSubs;
      break;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      types = MakeTypeSet({4, 5, 6, 7, 8, 12, 18});
      subs = kNumericSubs;
      break;
    case kExpTypeFloat:
    case kExpTypeBcd:
      types = kNumericTypes;
      subs = kNumericSubs;
      break;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      types = MakeTypeSet({9, 15});
      subs = kZeroSub;
      break;
    default:  // an untyped first value accepts any value beside it
      break;
  }
  CheckType(second, types, subs, allow_untyped);
}

void TExpressionVerifier::RequireColumn(const TExpToken& node) const {
  if (node.Kind != kExpColumn) ErrorExpectedKind(node, kKindSetColumn);
}

void TExpressionVerifier::RequireConstant(const TExpToken& node) const {
  if (node.Kind != kExpConstant) ErrorExpectedKind(node, kKindSetConstant);
}

void TExpressionVerifier::RequireColumnOrConstant(const TExpToken& node) const {
  if (node.Kind != kExpColumn && node.Kind != kExpConstant) {
    ErrorExpectedKind(node, kKindSetColumn | kKindSetConstant);
  }
}

// The right-operand set of = and <> for a left operand's type.
static void EqualRightSet(const TExpToken& left, const TExpToken& right, ExpTypeSet& types,
                          ExpSubTypeSet& subs) {
  // The default for the cases that set only the types; the others overwrite it.
  subs = kZeroSub;
  switch (left.DataType) {
    case kExpTypeBlob:
      // Empty sets refuse any typed right operand, so a BLOB that is not a memo can be compared
      // only with an untyped value such as NULL.
      if (left.SubType != kExpSubMemo) {
        types = 0;
        subs = 0;
        return;
      }
      [[fallthrough]];
    case kExpTypeString:
      if (right.DataType == kExpTypeString) {
        types = kStringTypes;
        subs = kStringSubs;
      } else {
        types = kStringOrMemoTypes;
        subs = kStringOrMemoSubs;
      }
      return;
    case kExpTypeDate:
    case kExpTypeTimestamp:
      types = MakeTypeSet({2, 11});
      return;
    case kExpTypeTime:
      types = MakeTypeSet({10});
      return;
    case kExpTypeBoolean:
      types = kIntOrBoolTypes;
      subs = kIntSubs;
      return;
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      // Boolean is accepted beside an integer. The comparison with TRUE that WrapAsCondition
      // builds over an integer column depends on this when the tree is verified a second time.
      types = MakeTypeSet({4, 5, 6, 7, 8, 12, 18});
      subs = kNumericSubs;
      return;
    case kExpTypeFloat:
    case kExpTypeBcd:
      types = kNumericTypes;
      subs = kNumericSubs;
      return;
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      types = MakeTypeSet({9, 15});
      return;
    default:
      types = kAnyValueTypes;
      subs = kAnyValueSubs;
      return;
  }
}

void TExpressionVerifier::CheckBinaryOperands(uint8_t code, const TExpToken& left,
                                              const TExpToken& right) const {
  // A comparison is boolean whatever its operands: a NULL among them (IS
  // NULL, d < NULL) needs no type, wherever the comparison stands.
  const bool u = untyped_ || (code >= kOpEqual && code <= kOpLessEqual);
  const uint8_t lt = left.DataType;
  ExpTypeSet left_types = 0;
  ExpSubTypeSet left_subs = 0;
  ExpTypeSet types = 0;
  ExpSubTypeSet subs = 0;
  switch (code) {
    case kOpEqual:
    case kOpNotEqual:
      CheckType(left, kAnyValueTypes, kAnyValueSubs, u);
      // Which types may stand on the right depends on the left operand, so the left one is checked
      // first and the set is worked out from it.
      EqualRightSet(left, right, types, subs);
      CheckType(right, types, subs, u);
      return;
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      left_types = MakeTypeSet({1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18});
      left_subs = MakeSubTypeSet({0, 21, 22, 29, 31, 50});
      CheckType(left, left_types, left_subs, u);
      if (lt == kExpTypeBytes || lt == kExpTypeVarBytes) return;
      // Narrower than for equality: a number may be tested with = against a Boolean, but not
      // ordered against one.
      if (IsNumber(lt)) {
        CheckType(right, kNumericTypes, kNumericSubs, u);
      } else if (lt == kExpTypeNone) {
        CheckType(right, left_types, left_subs, u);
      } else {
        EqualRightSet(left, right, types, subs);
        CheckType(right, types, subs, u);
      }
      return;
    case kOpAnd:
    case kOpOr:
      CheckType(left, kBooleanTypes, kZeroSub, u);
      if (lt == kExpTypeBoolean) CheckType(right, kBooleanTypes, kZeroSub, u);
      return;
    case kOpAdd:
      left_types = MakeTypeSet({1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18});
      left_subs = MakeSubTypeSet({0, 21, 22, 29, 31, 50});
      CheckType(left, left_types, left_subs, u);
      // Text takes the sets of equality, so what may be compared with a string may also be joined
      // to it.
      if (lt == kExpTypeString || (lt == kExpTypeBlob && left.SubType == kExpSubMemo)) {
        EqualRightSet(left, right, types, subs);
      } else if (lt == kExpTypeBlob) {
        types = 0;
        subs = 0;
      } else if (IsDateKind(lt)) {
        types = kIntegerTypes;
        subs = kIntSubs;
      } else if (IsIntegerKind(lt)) {
        types = MakeTypeSet({2, 5, 6, 7, 8, 10, 11, 12, 18});
        subs = kNumericSubs;
      } else if (lt == kExpTypeFloat || lt == kExpTypeBcd) {
        types = kNumericTypes;
        subs = kNumericSubs;
      } else {
        types = left_types;
        subs = left_subs;
      }
      CheckType(right, types, subs, u);
      return;
    case kOpSubtract:
      left_types = MakeTypeSet({2, 5, 6, 7, 8, 10, 11, 12, 18});
      left_subs = kNumericSubs;
      CheckType(left, left_types, left_subs, u);
      // These sets have to agree with the subtraction rows of LookupResultType: a date less a date
      // or an integer, a time less a time or an integer, a timestamp less any date kind or an
      // integer. A pair allowed here without a row there would get a wrong result type or none.
      if (lt == kExpTypeDate) {
        types = MakeTypeSet({2, 5, 6, 12, 18});
        subs = kIntSubs;
      } else if (lt == kExpTypeTime) {
        types = MakeTypeSet({5, 6, 10, 12, 18});
        subs = kIntSubs;
      } else if (lt == kExpTypeTimestamp) {
        types = MakeTypeSet({2, 5, 6, 10, 11, 12, 18});
        subs = kIntSubs;
      } else if (IsNumber(lt)) {
        types = kNumericTypes;
        subs = kNumericSubs;
      } else {
        types = left_types;
        subs = left_subs;
      }
      CheckType(right, types, subs, u);
      return;
    case kOpMultiply:
    case kOpDivide:
      CheckType(left, kNumericTypes, kNumericSubs, u);
      CheckType(right, kNumericTypes, kNumericSubs, u);
      return;
    case kOpMod:
      CheckType(left, kIntegerTypes, kIntSubs, u);
      CheckType(right, kIntegerTypes, kIntSubs, u);
      return;
    default:
      return;
  }
}

// Turns a string literal beside a date, time or timestamp into a stored value of that type, in
// place. Anything else is left as it is, so callers can try both directions without first finding
// out which side is the literal. A text that cannot be read as the target type is an error.
void TExpressionVerifier::CoerceConstant(const TExpToken& target, TExpToken& other) const {
  if (!IsDateKind(target.DataType) || !IsStringConstant(other) || other.IsNull != 0) return;
  // The stored value replaces the text in the same buffer, which always holds
  // more than the 8 bytes of the largest stored form.
  if (other.ValueCapacity() < 8) other.SetBufferSize(8);
  if (!CanonicalTextToStoredDateTime(reinterpret_cast<char*>(other.ValueData()), target.DataType)) {
    ErrorExpectedType(other, kDateTimeTypes, kZeroSub);
  }
  other.DataType = target.DataType;
  other.SubType = kExpSubNone;
  // The target's size is used when it has one, else the fixed size of its type.
  other.SetDataSize(target.DataSize > 0 ? target.DataSize : ExpFixedTypeSize(target.DataType));
  other.Scale = target.Scale;
}

// Unlike CoerceConstant there is no other operand to name the type, so Date, Time and Timestamp
// are tried in that order and the first that reads the text wins.
void TExpressionVerifier::ConvertExtractArgument(TExpToken& arg) const {
  if (!IsStringConstant(arg) || arg.IsNull != 0) return;
  // The text is saved first because the loop clears and overwrites the value buffer that holds it.
  const std::string text(arg.ValueText());
  static constexpr uint8_t kTryTypes[] = {kExpTypeDate, kExpTypeTime, kExpTypeTimestamp};
  if (arg.ValueCapacity() < 8) arg.SetBufferSize(8);
  for (uint8_t type : kTryTypes) {
    char* buffer = reinterpret_cast<char*>(arg.ValueData());
    // Refilled for each attempt, so that no try reads what an earlier one left in the buffer. At
    // most capacity - 1 bytes are copied, which leaves a zero at the end.
    std::memset(buffer, 0, static_cast<size_t>(arg.ValueCapacity()));
    std::memcpy(buffer, text.c_str(),
                std::min(text.size(), static_cast<size_t>(arg.ValueCapacity() - 1)));
    if (CanonicalTextToStoredDateTime(buffer, type)) {
      arg.DataType = type;
      arg.SubType = kExpSubNone;
      arg.SetDataSize(ExpFixedTypeSize(type));
      arg.Scale = 0;
      return;
    }
  }
  ErrorExpectedType(arg, kDateTimeTypes, kZeroSub);
}

// Rewrites a bare value in place: for x AND a > 1 with an integer x, the node of x becomes the
// comparison and a copy of it becomes the left operand, giving x = TRUE. The node keeps its
// address and its slot in the parent, so pointers to it now name the comparison.
void TExpressionVerifier::WrapAsCondition(TExpToken& node) const {
  if (!wrap_) return;
  const uint8_t t = node.DataType;
  if (t != kExpTypeBoolean && t != kExpTypeSmallInt && t != kExpTypeInteger && t != kExpTypeWord &&
      t != kExpTypeLargeInt) {
    return;
  }
  const TExpToken* parent = node.Parent;
  // Only the root and the operands of NOT, AND and OR are conditions. That also makes the rewrite
  // stable: on a second pass the value stands under "=", so it is not wrapped again.
  const bool condition =
      parent == nullptr || (parent->Kind == kExpUnary && parent->Code == kOpNot) ||
      (parent->Kind == kExpBinary && (parent->Code == kOpAnd || parent->Code == kOpOr));
  if (!condition) return;
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(node);
  // The operands move to the copy before this node is turned into the comparison; otherwise
  // clearing Arguments and assigning Left below would destroy them.
  copy->TakeOperands(node);
  copy->Line = node.Line;
  copy->Column = node.Column;
  copy->Parent = &node;
  auto truth = std::make_unique<TExpToken>();
  truth->Kind = kExpConstant;
  truth->Text = "TRUE";
  truth->DataType = kExpTypeBoolean;
  truth->SetDataSize(2);
  truth->SetValueAs<uint16_t>(1);
  truth->Line = node.Line;
  truth->Column = node.Column;
  truth->Query = node.Query;
  truth->Parent = &node;
  node.Kind = kExpBinary;
  node.Code = kOpEqual;
  node.Text = "=";
  node.DataType = kExpTypeBoolean;
  // A boolean's subtype is 0; an AutoInc column's 29 must not stay on the
  // comparison, or NOT over it would refuse it.
  node.SubType = kExpSubNone;
  node.Scale = 0;
  node.IsNull = 0;
  node.SetDataSize(2);
  node.Arguments.clear();
  node.Left = std::move(copy);
  node.Right = std::move(truth);
  // Called last, when both nodes are complete, so that the owner can follow the value from its old
  // node to the new one.
  if (OnNodeMoved) OnNodeMoved(node, *node.Left);
}

// --- Verification ----------------------------------------------------------------------

void TExpressionVerifier::Verify(TExpToken* root, bool wrap_conditions, bool allow_untyped) {
  if (root == nullptr) return;
  wrap_ = wrap_conditions;
  untyped_ = allow_untyped;
  VerifyNode(root, nullptr);
}

void TExpressionVerifier::VerifyNode(TExpToken* node, TExpToken* parent) {
  // Set before the node is looked at, because WrapAsCondition decides by the parent whether the
  // node is a condition. It also renews references that are out of date when the tree was
  // rearranged before.
  node->Parent = parent;
  switch (node->Kind) {
    case kExpUnary:
      VerifyUnary(node);
      return;
    case kExpBinary:
    case kExpPrefixCompare:
      VerifyBinary(node);
      return;
    case kExpPredicate:
      VerifyPredicate(node);
      return;
    case kExpColumn:
      // A star names no single column and so gets no type. Without a resolver a column keeps the
      // type it has and is not wrapped either.
      if (node->Name == "*" || ResolverRoutine == nullptr) return;
      if (!ResolverRoutine(ResolverObject, *node)) ErrorExpectedKind(*node, kKindSetColumn);
      // Has to follow the resolver, which is what gives the column the type the wrapping depends
      // on.
      WrapAsCondition(*node);
      return;
    case kExpConstant:
      WrapAsCondition(*node);
      return;
    case kExpFunction:
      VerifyFunction(node);
      return;
    default:
      return;
  }
}

// The operand is typed first and the result is read from it. NOT makes a boolean, while the
// numeric operators keep the operand's type and subtype, so a negated currency value stays
// currency.
void TExpressionVerifier::VerifyUnary(TExpToken* node) {
  TExpToken* operand = node->Left.get();
  if (operand == nullptr) return;
  VerifyNode(operand, node);
  if (node->Code == kOpNot) {
    CheckType(*operand, kBooleanTypes, kZeroSub, untyped_);
    node->DataType = kExpTypeBoolean;
    node->SubType = kExpSubNone;
  } else {
    CheckNumeric(*operand, untyped_);
    node->DataType = operand->DataType;
    node->SubType = operand->SubType;
  }
  node->SetDataSize(operand->DataSize);
  node->Scale = operand->Scale;
}

void TExpressionVerifier::VerifyBinary(TExpToken* node) {
  TExpToken* left = node->Left.get();
  TExpToken* right = node->Right.get();
  // An operator that lacks an operand is left as it was parsed.
  if (left == nullptr || right == nullptr) return;
  VerifyNode(left, node);
  VerifyNode(right, node);
  // Both directions are tried, since the literal may stand on either side, and both come before
  // the check, which would otherwise refuse a string beside a date. The order is children,
  // literals, check, result type, and each step uses what the one before has set.
  CoerceConstant(*left, *right);
  CoerceConstant(*right, *left);
  CheckBinaryOperands(node->Code, *left, *right);
  const uint8_t type = BinaryResultType(node->Code, left->DataType, right->DataType);
  node->DataType = type;
  node->SubType = BinaryResultSubType(node->Code, *left, *right);
  if (node->Code == kOpAdd && IsTextKind(left->DataType) && IsTextKind(right->DataType)) {
    // One of the two terminators is dropped: strings of sizes 11 and 6 hold 10 and 5 characters,
    // and 15 characters need a size of 16.
    node->SetDataSize(left->DataSize + right->DataSize - 1);
    node->Scale = 0;
    return;
  }
  node->SetDataSize(ResultSize(type, *left, *right));
  // BCD keeps the larger scale of the two operands; other results have none.
  node->Scale = type == kExpTypeBcd ? std::max(left->Scale, right->Scale) : 0;
}

void TExpressionVerifier::VerifyArguments(TExpToken* node) {
  for (TExpTokenPtr& arg : node->Arguments) {
    if (arg) VerifyNode(arg.get(), node);
  }
}

void TExpressionVerifier::VerifyPredicate(TExpToken* node) {
  VerifyArguments(node);
  const auto arg = [node](size_t i) { return node->GetArgument(i); };
  switch (node->Code) {
    case kOpLike:
    case kOpNotLike:
      // Up to three arguments are checked as text; those that are absent are skipped.
      for (size_t i = 0; i < 3; ++i) {
        if (arg(i) != nullptr) CheckText(*arg(i), untyped_);
      }
      break;
    default: {
      TExpToken* value = arg(0);
      if (value == nullptr) break;
      // A string constant value takes the date type of any argument first,
      // so that the string constants before that argument convert as well.
      for (size_t i = 1; i < node->Arguments.size(); ++i) {
        if (arg(i) != nullptr) CoerceConstant(*arg(i), *value);
      }
      for (size_t i = 1; i < node->Arguments.size(); ++i) {
        TExpToken* item = arg(i);
        if (item == nullptr) continue;
        CoerceConstant(*value, *item);
        CoerceConstant(*item, *value);
        // Each further argument has to be one the value could be compared with by "=", and this
        // holds for BETWEEN as well as for IN.
        CheckBinaryOperands(kOpEqual, *value, *item);
      }
      break;
    }
  }
  SetResult(*node, kExpTypeBoolean, 2);
}

// Works on the arguments from first up to but not including end, checks that they fit together and
// gives the node one type for all of them. An end beyond the arguments is cut back, and an empty
// range leaves the node unchanged.
void TExpressionVerifier::ResolveCommonType(TExpToken& node, std::string_view name, size_t first,
                                            size_t end) {
  end = std::min(end, node.Arguments.size());
  if (first >= end) return;
  bool any = false;
  for (size_t i = first; i < end; ++i) {
    if (node.Arguments[i] && node.Arguments[i]->IsNull == 0) any = true;
  }
  // When all are NULL there is no type to take. The error is placed at the first argument of the
  // range, or at the node if that entry is empty.
  if (!any) {
    std::string message = "At least one of the ";
    message += name;
    message += " expression ";
    message += "arguments must be a non-NULL value";
    const TExpToken* at = node.Arguments[first].get();
    ErrorAt(at != nullptr ? at->Line : node.Line, at != nullptr ? at->Column : node.Column,
            message);
  }
  // Compares neighbours, not all pairs, and lets untyped ones pass whatever Verify was told, so
  // that a NULL may stand among typed values.
  for (size_t i = first + 1; i < end; ++i) {
    TExpToken* a = node.Arguments[i - 1].get();
    TExpToken* b = node.Arguments[i].get();
    if (a == nullptr || b == nullptr) continue;
    CoerceConstant(*a, *b);
    CoerceConstant(*b, *a);
    CheckCompatible(*a, *b, true);
  }
  const TExpToken* best = nullptr;
  for (size_t i = first; i < end; ++i) {
    const TExpToken* a = node.Arguments[i].get();
    if (a == nullptr) continue;
    // The current best gives way to an argument with a larger size or a larger scale, and a tie
    // keeps the earlier one. Strings of sizes 5 and 11 give 11; an Integer of size 4 beside a
    // Float of size 8 gives Float.
    if (best == nullptr || a->DataSize > best->DataSize || a->Scale > best->Scale) best = a;
  }
  if (best != nullptr) {
    node.DataType = best->DataType;
    node.SubType = best->SubType;
    node.SetDataSize(best->DataSize);
    node.Scale = best->Scale;
  }
  // Has to be last: it may move the arguments into a copy of the node, and the copy must already
  // carry the common type.
  WrapAsCondition(node);
}

// The cast node's own type is the target. The table then says which sources can be turned into it:
// a date can come from a timestamp but not from a time, a time from a timestamp but not from a
// date, and a timestamp from either. BLOBs are refused for all targets that have a case of their
// own here.
void TExpressionVerifier::CheckCast(const TExpToken& value, const TExpToken& cast) const {
  // A wide string target (WIDECHAR, subtype 32) is a value too: its length
  // rule in SetCastSize would otherwise never be reached.
  CheckType(cast, kAnyValueTypes, kAnyValueSubs | MakeSubTypeSet({kExpSubWideChar}), false);
  switch (cast.DataType) {
    case kExpTypeDate:
      CheckType(value, MakeTypeSet({1, 2, 9, 11, 15}), MakeSubTypeSet({0, 31}), untyped_);
      return;
    case kExpTypeBoolean:
    case kExpTypeSmallInt:
    case kExpTypeInteger:
    case kExpTypeFloat:
    case kExpTypeBcd:
    case kExpTypeWord:
    case kExpTypeLargeInt:
      CheckType(value, MakeTypeSet({1, 4, 5, 6, 7, 8, 9, 12, 15, 18}),
                MakeSubTypeSet({0, 21, 29, 31}), untyped_);
      return;
    case kExpTypeTime:
      CheckType(value, MakeTypeSet({1, 9, 10, 11, 15}), MakeSubTypeSet({0, 31}), untyped_);
      return;
    case kExpTypeTimestamp:
      CheckType(value, MakeTypeSet({1, 2, 9, 10, 11, 15}), MakeSubTypeSet({0, 31}), untyped_);
      return;
    default:  // strings, BLOBs, bytes and varbytes take any value
      return;
  }
}

void TExpressionVerifier::SetCastSize(TExpToken& cast) const {
  const TExpToken* value = cast.GetArgument(0);
  const TExpToken* length = cast.GetArgument(1);
  const int32_t value_size = value != nullptr ? value->DataSize : 0;
  const auto length_error = [&cast, this]() {
    ErrorAtNode(cast, "Length argument must be greater than 0 and less than or equal to " +
                          std::to_string(kMaxCastLength));
  };
  switch (cast.DataType) {
    case kExpTypeString: {
      // A GUID has one fixed size, so a length argument is not looked at.
      if (cast.SubType == kExpSubGuid) {
        cast.SetDataSize(39);
        break;
      }
      if (length == nullptr) {
        // Without a length the result is as large as the value, or 10 when the value has no size.
        cast.SetDataSize(value_size > 0 ? value_size : 10);
        break;
      }
      CheckInteger(*length, false);
      const int64_t n = IntegerValue(*length);
      // The limit is on storage, and a wide character counts as two. A wide string may therefore
      // have a length of 256, which makes 512 units, while 257 makes 514 and is refused.
      const int64_t units = cast.SubType == kExpSubWideChar ? n * 2 : n;
      if (units < 1 || units > kMaxCastLength) length_error();
      cast.SetDataSize(static_cast<int32_t>(n) + 1);
      break;
    }
    case kExpTypeBytes:
    case kExpTypeVarBytes: {
      int64_t n = 0;
      if (length != nullptr) {
        CheckInteger(*length, false);
        n = IntegerValue(*length);
      } else {
        n = value_size > 0 ? value_size : 10;
      }
      // Applies to a size taken over from the value as well as to a given length. Bytes have no
      // terminator, so the size is n and not n + 1.
      if (n < 1 || n > kMaxCastLength) length_error();
      cast.SetDataSize(static_cast<int32_t>(n));
      break;
    }
    case kExpTypeBcd: {
      cast.SetDataSize(34);
      const TExpToken* scale = cast.GetArgument(2);
      // The scale is the third argument, so it counts only when the second is there too. Otherwise
      // the node keeps the scale it came with.
      if (length != nullptr && scale != nullptr) {
        CheckInteger(*scale, false);
        const int64_t s = IntegerValue(*scale);
        if (s < 0 || s > 4) {
          ErrorAtNode(*scale,
                      "Scale argument must be an integer less than or equal to 4 but greater "
                      "than or equal to 0");
        }
        cast.Scale = static_cast<uint8_t>(s);
      }
      break;
    }
    case kExpTypeBlob:
      cast.SetDataSize(value_size);
      break;
    default:
      cast.SetDataSize(ExpFixedTypeSize(cast.DataType));
      break;
  }
}

void TExpressionVerifier::CheckFunctionArgument(TExpToken& arg, TFnArg check) {
  const bool u = untyped_;
  switch (check) {
    case TFnArg::kAny:
      return;
    case TFnArg::kText:
      CheckText(arg, u);
      return;
    case TFnArg::kInteger:
      CheckInteger(arg, u);
      return;
    case TFnArg::kNumeric:
      CheckNumeric(arg, u);
      return;
    case TFnArg::kNumericOrDateTime:
      CheckNumericOrDateTime(arg, u);
      return;
    case TFnArg::kOrderable:
      CheckOrderable(arg, u);
      return;
    case TFnArg::kIntegerOrBoolean:
      CheckIntegerOrBoolean(arg, u);
      return;
    case TFnArg::kDateTime:
      // Literals are converted before the check, which accepts no strings. A string that is not a
      // literal comes back unchanged and is refused by the check.
      if (arg.DataType == kExpTypeString) ConvertExtractArgument(arg);
      CheckDateTime(arg, u);
      return;
    case TFnArg::kTextColumn:
      // The kind is tested before the type here, and the other way round for a text constant; the
      // order decides which error is reported when both are wrong.
      RequireColumn(arg);
      CheckText(arg, u);
      return;
    case TFnArg::kTextConstant:
      CheckText(arg, u);
      RequireConstant(arg);
      return;
  }
}

// NULLIF(a, b) gets a work node for the comparison before the common type,
// whose condition rewrite may move the arguments into a copy of this node.
// Verified once already, it holds the work node and verifies its two values.
void TExpressionVerifier::VerifyNullIf(TExpToken& node, std::string_view label) {
  if (node.Arguments.size() > 2) {
    // The caller skips VerifyArguments in this state, so the two values are verified here and the
    // third argument, the work node, is left alone.
    VerifyNode(node.GetArgument(0), &node);
    VerifyNode(node.GetArgument(1), &node);
    ResolveCommonType(node, label, 0, 2);
    return;
  }
  auto work = std::make_unique<TExpToken>();
  work->Kind = kExpConstant;
  work->DataType = kExpTypeBoolean;
  work->SetDataSize(2);
  work->Line = node.Line;
  work->Column = node.Column;
  work->Query = node.Query;
  work->Parent = &node;
  // Becomes argument 2, behind the two values. The common type covers the range 0 to 2 without its
  // end, so the work node does not affect it.
  node.AddArgument(std::move(work));
  ResolveCommonType(node, label, 0, 2);
}

// A registered function's arguments against the types it was declared with.
void TExpressionVerifier::CheckCustomArguments(const TExpToken& node) const {
  TExpFunctionDecl decl;
  // Without a hook or a declaration there is nothing to check against, and the arguments pass as
  // they are.
  if (!OnFindCustomFunction || !OnFindCustomFunction(node.Text, decl)) return;
  for (size_t i = 0; i < node.Arguments.size() && i < decl.Params.size(); ++i) {
    const TExpToken* arg = node.GetArgument(i);
    if (arg == nullptr) continue;
    // Stands in for the declared parameter as the first value of CheckCompatible. It borrows the
    // text and position of the argument, so an error about either value points to the place in the
    // statement.
    TExpToken work;
    work.DataType = decl.Params[i].first;
    work.SubType = decl.Params[i].second;
    work.Text = arg->Text;
    work.Line = arg->Line;
    work.Column = arg->Column;
    CheckCompatible(work, *arg, untyped_);
  }
}

// Types the arguments first, then checks each against the table entry, and last sets the result by
// the entry's rule. Rules that may turn the node into a comparison do so as their final step,
// because after that the node is no longer the function.
void TExpressionVerifier::VerifyFunction(TExpToken* node) {
  const TBuiltinFunction* f = FindBuiltinFunction(node->Code);
  // A code the table does not know still has its arguments verified, but the node keeps the type
  // it came with.
  if (f == nullptr) {
    VerifyArguments(node);
    return;
  }
  const TFnResult rule = f->Result;
  // NULLIF verified once already holds its work node, and verifies its two
  // values itself.
  if (rule != TFnResult::kNullIf || node->Arguments.size() <= 2) VerifyArguments(node);
  // Also protects the rules below, which use a0 and a1 without a null test: the entry's VerifyNeed
  // must cover the arguments its rule reads.
  if (node->Arguments.size() < f->VerifyNeed) return;
  for (size_t i = 0; i < f->Args.size(); ++i) {
    if (TExpToken* arg = node->GetArgument(i); arg != nullptr) {
      CheckFunctionArgument(*arg, f->Args[i]);
    }
  }
  TExpToken* a0 = node->GetArgument(0);
  TExpToken* a1 = node->GetArgument(1);

  switch (rule) {
    case TFnResult::kAsParsed:
      return;
    case TFnResult::kFixed:
      SetResult(*node, f->ResultType, f->ResultSize);
      return;
    case TFnResult::kLikeArgument:
      if (f->Code == kFnReplace && node->Arguments.size() >= 3) {
        // The arguments of REPLACE are the search text, the replacement and then the text worked
        // on, so the result follows argument 2.
        SetReplaceResult(*node, *a0, *a1, *node->GetArgument(2));
        return;
      }
      SetLike(*node, *node->GetArgument(f->ResultArg));
      return;
    case TFnResult::kMinMax:
      // An untyped argument gives no type to copy, so the result falls back to Float, as it does
      // for a sum.
      if (a0->DataType == kExpTypeNone) {
        SetResult(*node, kExpTypeFloat, 8);
      } else {
        SetLike(*node, *a0);
        // The smallest or largest value of an AutoInc column is an ordinary integer.
        if (node->SubType == kExpSubAutoInc) node->SubType = kExpSubNone;
      }
      return;
    case TFnResult::kSum:
      // A total outgrows its items, so SmallInt and Word add up to an Integer and Integer to a
      // LargeInt. The remaining types keep their own type, size and scale.
      switch (a0->DataType) {
        case kExpTypeSmallInt:
        case kExpTypeWord:
          SetResult(*node, kExpTypeInteger, 4);
          break;
        case kExpTypeInteger:
          SetResult(*node, kExpTypeLargeInt, 8);
          break;
        case kExpTypeNone:
          SetResult(*node, kExpTypeFloat, 8);
          break;
        default:
          SetLike(*node, *a0);
          break;
      }
      return;
    case TFnResult::kRepeat:
      SetLike(*node, *a0);
      if (a1->Kind == kExpConstant && a1->IsNull == 0) {
        // The text repeats at least once; the size is kept within 32 bits.
        const int64_t count = std::max<int64_t>(IntegerValue(*a1), 1);
        // Only the characters repeat, not the terminator: a text of size 6 repeated 3 times needs
        // (6 - 1) * 3 + 1 = 16.
        const int64_t size = std::min<int64_t>(
            (static_cast<int64_t>(std::max(a0->DataSize, 1)) - 1) * count + 1, INT32_MAX);
        node->SetDataSize(static_cast<int32_t>(size));
      } else if (a0->DataType == kExpTypeString && a0->DataSize > 1) {
        // A count known only per row: as long as a column's text may be.
        node->SetDataSize(GrownTextSize(kExpMaxFieldStringLength));
      }
      return;
    case TFnResult::kConcat:
      // Uses the same rules as the + operator, so both ways of joining text give the same type and
      // size.
      node->DataType = BinaryResultType(kOpAdd, a0->DataType, a1->DataType);
      node->SubType = BinaryResultSubType(kOpAdd, *a0, *a1);
      node->SetDataSize(a0->DataSize + a1->DataSize - 1);
      node->Scale = 0;
      return;
    case TFnResult::kCast:
      // A NULL literal can be cast to any target, so its type is not checked.
      if (!(a0->Kind == kExpConstant && a0->IsNull != 0)) CheckCast(*a0, *node);
      // The size is set before the wrapping, which copies the node as it stands into the operand
      // of the new comparison.
      SetCastSize(*node);
      WrapAsCondition(*node);
      return;
    case TFnResult::kCommonType:
      ResolveCommonType(
          *node, f->Label(), f->ResultArg,
          f->MaxArgs == kFnAnyCount ? node->Arguments.size() : static_cast<size_t>(f->MaxArgs));
      return;
    case TFnResult::kNullIf:
      VerifyNullIf(*node, f->Label());
      return;
    case TFnResult::kMod:
      if (a0->DataType == kExpTypeLargeInt || a1->DataType == kExpTypeLargeInt) {
        SetResult(*node, kExpTypeLargeInt, 8);
      } else {
        SetResult(*node, kExpTypeInteger, 4);
      }
      return;
    case TFnResult::kCondition:
      SetResult(*node, f->ResultType, f->ResultSize);
      WrapAsCondition(*node);
      return;
    case TFnResult::kBindTable:
      SetResult(*node, f->ResultType, f->ResultSize);
      // A node that has its source already is not bound again when the tree is verified a second
      // time.
      if (node->Source == nullptr && OnBindSourceTable) OnBindSourceTable(*node);
      return;
    case TFnResult::kCustom:
      CheckCustomArguments(*node);
      WrapAsCondition(*node);
      return;
    // The result follows the second argument alone; the first has no influence on the type.
    case TFnResult::kCase:
      node->DataType = a1->DataType;
      node->SubType = a1->SubType;
      node->SetDataSize(a1->DataSize);
      node->Scale = a1->Scale;
      return;
    case TFnResult::kCaseConditions:
      // The arguments are only checked; the node keeps the type it came with.
      for (const TExpTokenPtr& c : node->Arguments) {
        if (c) CheckIntegerOrBoolean(*c, untyped_);
      }
      return;
  }
}

}  // namespace kt7
