// Function calls of the expression language: each evaluates the arguments it
// needs (CASE, COALESCE, IF and IFNULL stop at the chosen branch) and writes
// its result into the function node's own buffer, sized once and reused from
// row to row. Text results that come out empty are NULL, as '' is NULL
// throughout the language.
//
// Relies on: the evaluator for the arguments, the operators and conversions,
// the support library's text, date, number and locale helpers, the platform
// clock, and the custom function host for registered functions.
// Must never: store a NaN or an infinity (such results are NULL), trap on a
// floating-point or integer edge, size a buffer from a count that the text
// does not need, or let an exception of a registered function escape.
#include "engine/expr/expression_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/builtin_functions.h"
#include "engine/expr/custom_function_host.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_conversion.h"
#include "engine/support/date_helpers.h"
#include "engine/support/number_helpers.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "engine/support/text_words.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Gives nullptr for an argument that is absent, which is how the functions below recognise
// optional arguments.
TExpToken* Arg(TExpToken& node, size_t i) {
  return node.GetArgument(i);
}

void Eval(TExpToken* node, const TEvaluationContext& c) {
  // Skipping a missing argument lets callers evaluate an optional one before testing it, as Rand
  // does.
  if (node != nullptr) EvaluateExpression(*node, c);
}

// Marks the node NULL and zeroes its value bytes, so a reader that ignores IsNull does not find
// the previous row's value. The count is limited by both the buffer and DataSize, and a negative
// DataSize counts as 0. DataSize itself stays.
void SetNull(TExpToken& node) {
  node.IsNull = 1;
  const size_t n = std::min(node.Value.size(), static_cast<size_t>(std::max(node.DataSize, 0)));
  if (n > 0) std::memset(node.ValueData(), 0, n);
}

// Sizes the node for a text of `length` characters and returns its buffer.
char* PrepareText(TExpToken& node, size_t length) {
  // One byte more than the text, for the terminator that EndText writes.
  const auto size = static_cast<int32_t>(length + 1);
  node.SetDataSize(size);
  // SetDataSize does nothing when the size is already the same, even if the buffer is smaller than
  // that, so the capacity is checked separately.
  if (node.Value.size() < length + 1) node.SetBufferSize(size);
  return reinterpret_cast<char*>(node.ValueData());
}

// Finishes a text result of `length` characters at out; empty is NULL.
void EndText(TExpToken& node, char* out, size_t length) {
  // Falls on the last of the length + 1 bytes that PrepareText made available; a caller must not
  // pass a greater length here than it passed there.
  out[length] = 0;
  if (length == 0) node.IsNull = 1;
}

// A copy of the source's value: buffer contents, IsNull, type, size, scale.
void CopyValue(TExpToken& target, const TExpToken& source) {
  // Copies no more than the source really holds: the smaller of its capacity and its DataSize.
  const size_t n = std::min(source.Value.size(), static_cast<size_t>(std::max(source.DataSize, 0)));
  if (source.DataSize > 0) {
    target.SetDataSize(source.DataSize);
  } else {
    // SetDataSize(0) would free the target's buffer, which is meant to be reused from row to row,
    // so only the number is copied.
    target.DataSize = source.DataSize;
  }
  if (target.Value.size() < n) target.SetBufferSize(static_cast<int32_t>(n));
  if (n > 0) std::memmove(target.ValueData(), source.ValueData(), n);
  if ((source.DataType == kExpTypeString || source.DataType == kExpTypeBlob) && n > 0 &&
      std::memchr(target.ValueData(), 0, n) == nullptr) {
    // A text with no zero byte among the copied ones gives up its last byte for a terminator, so
    // later scans such as strlen stop inside the buffer.
    target.ValueData()[n - 1] = 0;
  }
  target.IsNull = source.IsNull;
  target.DataType = source.DataType;
  target.SubType = source.SubType;
  target.Scale = source.Scale;
}

// A missing argument reads as 0.
int32_t IntegerOf(const TExpToken* node) {
  return node == nullptr ? 0 : TokenValueAsInteger(*node);
}

long double FloatOf(const TExpToken& node) {
  return TokenValueAsFloat(node);
}

// Stores a float result. A non-finite one is a floating-point error: it
// fails the evaluation, except for the functions whose bad arguments give
// NULL (`error_is_null`). A NULL would pass a wrong value on as missing.
void StoreFloat(TExpToken& node, long double value, bool error_is_null = false) {
  // Tested after narrowing: a long double that is wider than double can hold 1e400 as a finite
  // number, yet it becomes infinite as a double and must be caught.
  const double v = static_cast<double>(value);
  if (!std::isfinite(v)) {
    if (error_is_null) {
      SetNull(node);
      return;
    }
    // NaN means an operation with no defined result, infinity a result too large, and each has its
    // own exception. Both pass through the evaluator to its caller.
    if (std::isnan(v)) throw EInvalidOp();
    throw EOverflow();
  }
  node.SetValueAs<double>(v);
}

// --- Texts ----------------------------------------------------------------------------

}  // namespace

namespace builtin {

// SUBSTRING with positions counted from 1. For 'database' from 5 for 10, the length is 8, the rest
// from position 5 is 8 - 5 + 1 = 4 characters, the requested 10 is cut to 4, and the result is
// 'base'.
void Substring(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* text = Arg(node, 0);
  TExpToken* from = Arg(node, 1);
  if (text == nullptr || from == nullptr) return;
  Eval(text, c);
  Eval(from, c);
  const char* s = TokenText(*text);
  const auto length = static_cast<int64_t>(std::strlen(s));
  int64_t start = IntegerOf(from);
  // A start before the text is moved to its first character; the requested count is not shortened
  // for it.
  if (start < 1) start = 1;
  int64_t count = length - start + 1;
  if (TExpToken* n = Arg(node, 2); n != nullptr) {
    Eval(n, c);
    count = std::min<int64_t>(count, IntegerOf(n));
  }
  // A start past the end or a negative count lands here: start 10 in 8 characters gives -1, hence
  // an empty text and so NULL. The source offset is used only when count is positive, so it stays
  // inside the text.
  if (count < 0) count = 0;
  char* out = PrepareText(node, static_cast<size_t>(count));
  if (count > 0) std::memmove(out, s + start - 1, static_cast<size_t>(count));
  EndText(node, out, static_cast<size_t>(count));
}

void Replace(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* search = Arg(node, 0);
  TExpToken* replacement = Arg(node, 1);
  TExpToken* text = Arg(node, 2);
  if (search == nullptr || replacement == nullptr || text == nullptr) return;
  Eval(text, c);
  Eval(replacement, c);
  Eval(search, c);
  const char* t = TokenText(*text);
  const char* s = TokenText(*search);
  const char* r = TokenText(*replacement);
  // Two passes: the first only measures the result, so the buffer has its final size before the
  // second writes into it. Both passes must get the same three texts, or the length and the
  // written bytes would disagree.
  const size_t length = ReplacedLengthPChar(t, s, r);
  char* out = PrepareText(node, length);
  ReplaceAllPChar(out, t, s, r);
  EndText(node, out, length);
}

void Trim(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* chars = Arg(node, 0);
  TExpToken* text = Arg(node, 1);
  if (chars == nullptr || text == nullptr) return;
  Eval(text, c);
  // The characters are a constant that holds its value from the start.
  if (chars->Kind != kExpConstant) Eval(chars, c);
  // Trimming works in place on this copy, so the argument node keeps its own value. DataSize stays
  // that of the untrimmed text; the terminator marks the new end.
  CopyValue(node, *text);
  if (node.IsNull != 0 || node.Value.empty()) return;
  // Only the first character of the argument is trimmed. If it is 0, there is nothing to trim and
  // the copy stays as it is.
  const char trim = TokenText(*chars)[0];
  char* out = reinterpret_cast<char*>(node.ValueData());
  // The trim helpers work on zero-terminated text, so a completely filled buffer gives up its last
  // byte.
  if (std::memchr(out, 0, node.Value.size()) == nullptr) out[node.Value.size() - 1] = 0;
  if (trim != 0) {
    switch (node.Code) {
      case kFnLTrim:
        TrimLeadingCharPChar(out, trim);
        break;
      case kFnRTrim:
        TrimTrailingCharPChar(out, trim);
        break;
      default:
        TrimCharPChar(out, trim);
        break;
    }
  }
  if (out[0] == 0) node.IsNull = 1;
}

// LEFT and RIGHT differ only in where the copy starts. RIGHT('invoice', 3) has length 7 and count
// 3, so it copies from offset 4 and gives 'ice'. A negative count becomes 0 and ends as NULL.
void LeftOrRight(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* text = Arg(node, 0);
  TExpToken* n = Arg(node, 1);
  if (text == nullptr || n == nullptr) return;
  Eval(text, c);
  Eval(n, c);
  const char* s = TokenText(*text);
  const size_t length = std::strlen(s);
  // A count beyond the text takes the whole text; the result is sized by
  // what it holds, so a huge count never sizes a huge buffer.
  const int64_t wanted = std::max<int64_t>(IntegerOf(n), 0);
  const auto count = static_cast<size_t>(std::min<int64_t>(wanted, static_cast<int64_t>(length)));
  char* out = PrepareText(node, count);
  if (count > 0) {
    std::memmove(out, node.Code == kFnLeft ? s : s + (length - count), count);
  }
  EndText(node, out, count);
}

void Repeat(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* text = Arg(node, 0);
  TExpToken* n = Arg(node, 1);
  if (text == nullptr || n == nullptr) return;
  Eval(text, c);
  Eval(n, c);
  const char* s = TokenText(*text);
  const auto length = static_cast<int64_t>(std::strlen(s));
  const int64_t count = std::max<int64_t>(IntegerOf(n), 0);
  // Both factors come from 32-bit ranges, so the 64-bit product cannot overflow before it is
  // tested.
  const int64_t total = count * length;
  // A result that no value buffer can describe (beyond 32 bits) is NULL.
  if (total >= std::numeric_limits<int32_t>::max()) {
    // The largest total let through is 2147483646, which leaves room for the terminator within a
    // 32-bit size.
    SetNull(node);
    return;
  }
  char* out = PrepareText(node, static_cast<size_t>(total));
  // An empty text makes total 0, so the loop is not entered and its step of 0 cannot run forever.
  // For 'ab' three times, total is 6 and the copies land at offsets 0, 2 and 4.
  for (int64_t i = 0; i < total; i += length) std::memcpy(out + i, s, static_cast<size_t>(length));
  EndText(node, out, static_cast<size_t>(total));
}

}  // namespace builtin

namespace {

// --- Numbers --------------------------------------------------------------------------

void AbsOf(TExpToken& node, const TExpToken& arg) {
  // Keeps the argument's type and writes that type's width, so the node must have been given the
  // same type. The smallest value of a signed type has no positive counterpart, and negating it
  // would overflow, so it is returned unchanged: a SMALLINT -32768 stays -32768.
  switch (arg.DataType) {
    case kExpTypeSmallInt: {
      const int16_t v = arg.GetValueAs<int16_t>();
      node.SetValueAs<int16_t>(v < 0 && v != INT16_MIN ? static_cast<int16_t>(-v) : v);
      return;
    }
    case kExpTypeInteger: {
      const int32_t v = arg.GetValueAs<int32_t>();
      node.SetValueAs<int32_t>(v < 0 && v != INT32_MIN ? -v : v);
      return;
    }
    case kExpTypeLargeInt: {
      const int64_t v = arg.GetValueAs<int64_t>();
      node.SetValueAs<int64_t>(v < 0 && v != INT64_MIN ? -v : v);
      return;
    }
    case kExpTypeFloat:
      node.SetValueAs<double>(std::fabs(arg.GetValueAs<double>()));
      return;
    case kExpTypeBcd: {
      // Works on the raw 64-bit integer inside the currency value and writes it back with the
      // argument's scale; a value that cannot be written as a BCD becomes NULL.
      const int64_t v = ReadBcdValue(arg.ValueData()).value;
      if (!WriteBcdValue(node.ValueData(), Currency::FromRaw(v < 0 && v != INT64_MIN ? -v : v),
                         arg.Scale)) {
        SetNull(node);
      }
      return;
    }
    case kExpTypeWord:
      node.SetValueAs<uint16_t>(arg.GetValueAs<uint16_t>());
      return;
    default:
      SetNull(node);
      return;
  }
}

// ROUND and TRUNCATE: floats by decimals, BCDs through their currency value,
// whole numbers unchanged.
}  // namespace

namespace builtin {

void RoundOrTruncate(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* value = Arg(node, 0);
  if (value == nullptr) return;
  Eval(value, c);
  if (value->IsNull != 0) {
    SetNull(node);
    return;
  }
  int places = 0;
  if (TExpToken* p = Arg(node, 1); p != nullptr) {
    Eval(p, c);
    // Keeps the low eight bits, so the helpers receive a number from 0 to 255. Without a second
    // argument it stays 0 and the value goes to a whole number.
    places = static_cast<uint8_t>(IntegerOf(p));
  }
  const bool round = node.Code == kFnRound;
  switch (value->DataType) {
    case kExpTypeFloat: {
      const double v = value->GetValueAs<double>();
      // A non-finite result raises here, since StoreFloat is called without the option that turns
      // it into NULL.
      StoreFloat(node, round ? RoundFloatDecimals(places, v) : TruncateFloatDecimals(places, v));
      return;
    }
    case kExpTypeBcd: {
      const Currency v = ReadBcdValue(value->ValueData());
      const Currency r =
          round ? RoundCurrencyDecimals(places, v) : TruncateCurrencyDecimals(places, v);
      // ROUND writes with the scale set on this node, TRUNCATE with the scale of its argument.
      if (!WriteBcdValue(node.ValueData(), r, round ? node.Scale : value->Scale)) SetNull(node);
      return;
    }
    case kExpTypeSmallInt:
    case kExpTypeWord:
      // Both types are 16 bits wide and the value does not change, so the bits are copied as they
      // are and a negative SMALLINT keeps its sign.
      node.SetValueAs<uint16_t>(value->GetValueAs<uint16_t>());
      return;
    case kExpTypeInteger:
      node.SetValueAs<int32_t>(value->GetValueAs<int32_t>());
      return;
    case kExpTypeLargeInt:
      node.SetValueAs<int64_t>(value->GetValueAs<int64_t>());
      return;
    default:
      SetNull(node);
      return;
  }
}

}  // namespace builtin

namespace {

// CEILING and FLOOR as 64-bit whole numbers; beyond 64 bits the result is NULL.
void CeilingOrFloorOf(TExpToken& node, const TExpToken& arg) {
  const long double v = FloatOf(arg);
  const long double r = node.Code == kFnCeiling ? std::ceil(v) : std::floor(v);
  // The cast below is defined only inside this range. -2^63 fits in 64 bits and 2^63 does not,
  // hence one inclusive and one exclusive bound. The test is negated so that a NaN, for which both
  // comparisons are false, also ends as NULL.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) {
    SetNull(node);
    return;
  }
  node.SetValueAs<int64_t>(static_cast<int64_t>(r));
}

// The functions of one number that give a float.
void UnaryMathOf(TExpToken& node, const TExpToken& arg) {
  const long double v = FloatOf(arg);
  long double r = 0;
  switch (node.Code) {
    case kFnACos:
      r = std::acos(v);
      break;
    case kFnASin:
      r = std::asin(v);
      break;
    case kFnATan:
      r = std::atan(v);
      break;
    case kFnCos:
      r = std::cos(v);
      break;
    case kFnCot:
      // A tangent of 0 gives an infinity, which StoreFloat turns into NULL because COT is in the
      // list below.
      r = 1.0L / std::tan(v);
      break;
    case kFnDegrees:
      r = v * 180.0L / kPi;
      break;
    case kFnExp:
      r = std::exp(v);
      break;
    case kFnLog:
      r = std::log(v);
      break;
    case kFnLog10:
      r = std::log10(v);
      break;
    case kFnRadians:
      r = v * kPi / 180.0L;
      break;
    case kFnSin:
      r = std::sin(v);
      break;
    case kFnSqrt:
      r = std::sqrt(v);
      break;
    case kFnTan:
      r = std::tan(v);
      break;
    default:
      return;
  }
  const uint8_t code = node.Code;
  // For the codes listed here a non-finite result is NULL: ACOS(2) is NaN and LOG(0) is minus
  // infinity, and both become NULL. The other functions raise instead, so SQRT(-1) ends in
  // EInvalidOp. A function added to the switch takes the raising path unless it is listed here
  // too.
  StoreFloat(node, r,
             code == kFnACos || code == kFnASin || code == kFnCot || code == kFnExp ||
                 code == kFnLog || code == kFnLog10);
}

std::mt19937_64& RandomEngine() {
  // One generator per thread, seeded on its first use, so trees evaluated on separate threads need
  // no lock and do not share a sequence.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

}  // namespace

namespace builtin {

void Rand(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* range = Arg(node, 0);
  Eval(range, c);
  // Without a range, or with a NULL one, the result is a fraction from 0 up to but not including
  // 1.
  if (range == nullptr || range->IsNull != 0) {
    node.SetValueAs<double>(std::uniform_real_distribution<double>(0.0, 1.0)(RandomEngine()));
    return;
  }
  const int32_t n = IntegerOf(range);
  // The distribution includes both ends, hence n - 1: RAND(6) gives 0 to 5. A range of 1 or less
  // gives 0, which also avoids handing the distribution an upper end below its lower one.
  const int32_t v = n > 1 ? std::uniform_int_distribution<int32_t>(0, n - 1)(RandomEngine()) : 0;
  node.SetValueAs<double>(v);
}

}  // namespace builtin

namespace {

// --- Dates and times ------------------------------------------------------------------

int64_t MSecsFromMSecsFunction(uint8_t code, int64_t msecs) {
  switch (code) {
    case kFnYearsFromMSecs:
      return YearsFromMSecs(msecs);
    case kFnYearsFromMSecs + 1:
      return DaysFromMSecs(msecs);
    case kFnYearsFromMSecs + 2:
      return HoursFromMSecs(msecs);
    case kFnYearsFromMSecs + 3:
      return MinutesFromMSecs(msecs);
    case kFnYearsFromMSecs + 4:
      return SecondsFromMSecs(msecs);
    // Takes code 66 and anything outside the listed ones.
    default:
      return MSecsFromMSecs(msecs);
  }
}

void MSecsFunction(TExpToken& node, const TExpToken& arg) {
  // The fraction is dropped toward zero, so -1.9 becomes -1. The range test that follows comes
  // before the cast to 64 bits, which would be undefined for larger values, and it also sends a
  // NaN to NULL.
  const long double v = std::trunc(FloatOf(arg));
  if (!(v > -9223372036854775808.0L && v < 9223372036854775808.0L)) {
    SetNull(node);
    return;
  }
  const int64_t r = MSecsFromMSecsFunction(node.Code, static_cast<int64_t>(v));
  // The node's value is 32 bits wide, so only the low 32 bits of the result are kept.
  node.SetValueAs<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(r)));
}

int32_t CurrentTimeOfDay(TDateTime now) {
  // The milliseconds of the day, the same form in which EvaluateExtract reads a time value.
  return DateTimeToTimeStamp(now).Time;
}

// --- Conditionals ---------------------------------------------------------------------

}  // namespace

namespace builtin {

// Conditions and results are two list nodes matched by index, and ELSE is the one extra result.
// With two WHEN branches the conditions are 0 and 1, their results 0 and 1, and ELSE is result 2.
// The conditions are evaluated in order up to the first that holds, and only the chosen result is
// evaluated, so an error in another branch does not surface.
void Case(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* conditions = Arg(node, 0);
  TExpToken* results = Arg(node, 1);
  if (conditions == nullptr || results == nullptr) return;
  const size_t count = conditions->Arguments.size();
  for (size_t i = 0; i < count; ++i) {
    TExpToken* condition = conditions->Arguments[i].get();
    if (condition == nullptr) continue;
    EvaluateExpression(*condition, c);
    if (!ConditionHolds(*condition)) continue;
    TExpToken* result = results->GetArgument(i);
    // A condition that holds but has no result at its index leaves the loop for the ELSE branch;
    // later conditions are not tried.
    if (result == nullptr) break;
    EvaluateExpression(*result, c);
    // Converts to the type of the CASE node, because the branches may have different types while
    // the node has one.
    AssignConvertedValue(node, *result);
    return;
  }
  if (TExpToken* otherwise = results->GetArgument(count); otherwise != nullptr) {
    EvaluateExpression(*otherwise, c);
    AssignConvertedValue(node, *otherwise);
    return;
  }
  // Reached when no condition held and there is no ELSE.
  SetNull(node);
}

void NullIf(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a = Arg(node, 0);
  TExpToken* b = Arg(node, 1);
  if (a == nullptr || b == nullptr) return;
  Eval(a, c);
  Eval(b, c);
  bool equal = false;
  // The optional third argument is a scratch node for the comparison. It receives the 16-bit truth
  // value, which keeps the node's own buffer free for the result in its own type.
  if (TExpToken* work = Arg(node, 2); work != nullptr) {
    // The scratch node is never passed to EvaluateNode, so the flag that would be cleared there is
    // cleared here.
    work->IsNull = 0;
    EvaluateBinaryOperator(kOpEqual, *a, *b, c.Locale, *work);
    equal = work->GetValueAs<uint16_t>() != 0;
  } else {
    // Without a scratch node, two NULLs are explicitly counted as equal; the result is NULL either
    // way.
    equal = (a->IsNull != 0 && b->IsNull != 0) || TokenValuesEqual(*a, *b, c.Locale);
  }
  if (equal) {
    SetNull(node);
  } else {
    // In the node's own type, which the verifier chose for both values.
    AssignConvertedValue(node, *a);
  }
}

}  // namespace builtin

namespace {

// --- Services of other layers -----------------------------------------------------------

std::string_view ColumnText(const TExpToken& column) {
  const char* p = TokenText(column);
  // DataSize includes the terminator, so the text has at most DataSize - 1 characters. The scan is
  // limited by the capacity as well, so a text without a terminator does not lead it past the
  // buffer. The view only borrows the node's text and must not outlive the next evaluation of the
  // column.
  const size_t limit = column.DataSize > 1 ? static_cast<size_t>(column.DataSize - 1) : 0;
  return {p, strnlen(p, std::min(limit, column.Value.size()))};
}

}  // namespace

namespace builtin {

// Serves both codes: TEXTSEARCH stores a 16-bit truth value, TEXTOCCURS a 32-bit count. NULL
// arguments are passed on as empty texts, so the result itself is never marked NULL here.
void TextSearch(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* words = Arg(node, 0);
  TExpToken* column = Arg(node, 1);
  if (words == nullptr || column == nullptr) return;
  Eval(words, c);
  Eval(column, c);
  const bool search = node.Code == kFnTextSearch;
  const std::string_view text = column->IsNull != 0 ? std::string_view() : ColumnText(*column);
  const std::string_view sought = words->IsNull != 0 ? std::string_view() : TokenText(*words);
  // Read only after the column was evaluated, because the resolver may bind Source on first use.
  if (column->Source == nullptr) {
    // A text value with no table behind it is split by the engine's own
    // stop words and character sets.
    TTextWordRules rules;
    rules.locale = c.Locale;
    rules.stop_words = &DefaultTextIndexStopWords();
    if (search) {
      node.SetValueAs<uint16_t>(TextSearchText(rules, text, sought) ? 1 : 0);
    } else {
      node.SetValueAs<int32_t>(TextOccursText(rules, text, sought));
    }
    return;
  }
  if (search) {
    // The column belongs to a bound source, so the installed services decide by that source's own
    // rules; without such services this raises.
    const bool found = ExpressionServices().TextSearch(column->Source, *column, text, sought);
    node.SetValueAs<uint16_t>(found ? 1 : 0);
  } else {
    node.SetValueAs<int32_t>(
        ExpressionServices().TextOccurs(column->Source, *column, text, sought));
  }
}

}  // namespace builtin

namespace {

// --- Registered functions -----------------------------------------------------------------

// The field name of argument n in the values record: "Param_n", or for a
// column its qualifier, "_", its name, "_" and n; at most 60 characters.
std::string ParameterFieldName(const TExpToken& arg, size_t number) {
  std::string name;
  if (arg.Kind == kExpColumn) {
    // Column qty of items as second argument becomes "items_qty_2"; any other expression in that
    // place becomes "Param_2". The number keeps two uses of the same column apart.
    name = arg.TableName + "_" + arg.Name + "_" + std::to_string(number);
  } else {
    name = "Param_" + std::to_string(number);
  }
  // Cuts from the end, so a very long column name loses its number first.
  if (name.size() > 60) name.resize(60);
  return name;
}

// The custom function's declaration, found by name on first use and kept in
// the node's Source (a function node binds nothing else there). The engine
// reloads its table at every start-up, so a kept reference is used only
// while it still points into the table at an entry of the same name.
const TCustomFunctionDescriptor* FindDefinition(TExpToken& node) {
  const TCustomFunctionHost* host = CustomFunctionHost();
  if (host == nullptr) return nullptr;
  const std::vector<TCustomFunctionDescriptor>& table = host->CustomFunctions();
  const auto* kept = static_cast<const TCustomFunctionDescriptor*>(node.Source);
  // The address is tested before the name is read, so a reference into a table that has since been
  // replaced is not followed. std::less and std::less_equal order unrelated pointers reliably,
  // which the built-in operators do not promise. The name check then catches a table that was
  // refilled at the same address with other entries.
  const bool valid =
      kept != nullptr && !table.empty() &&
      std::less_equal<const TCustomFunctionDescriptor*>()(table.data(), kept) &&
      std::less<const TCustomFunctionDescriptor*>()(kept, table.data() + table.size()) &&
      CompareNamesNoCase(kept->Name(), node.Text) == 0;
  if (!valid) {
    // A failed search stores null, so the next row searches again and finds a function registered
    // in the meantime.
    kept = host->FindCustomFunction(node.Text);
    node.Source = const_cast<TCustomFunctionDescriptor*>(kept);
  }
  return kept;
}

}  // namespace

// Expects an operand that is already evaluated; the code of the result node selects the part. A
// date has no time, so its hour, minute, second and millisecond are 0, and a time gives 0 for
// every calendar part.
void EvaluateExtract(const TExpToken& operand, TExpToken& result) {
  if (operand.IsNull != 0) {
    SetNull(result);
    return;
  }
  int64_t day = 0;    // engine day number, 0 for a time
  int64_t msecs = 0;  // milliseconds of the day
  switch (operand.DataType) {
    case kExpTypeDate:
      day = operand.GetValueAs<int32_t>();
      break;
    case kExpTypeTime:
      msecs = operand.GetValueAs<int32_t>();
      break;
    case kExpTypeTimestamp: {
      const double v = operand.GetValueAs<double>();
      // The limit keeps llround inside the 64-bit range, and a NaN fails the comparison, so both
      // cases count as 0.
      const int64_t total = std::fabs(v) < 1.0e17 ? std::llround(v) : 0;
      day = total / kMSecsPerDay64;
      msecs = total % kMSecsPerDay64;
      // Division truncates toward zero, so a moment before day 0 leaves a negative remainder. A
      // total of -1 gives day 0 and -1 ms, which is corrected to day -1 and the last millisecond
      // of that day.
      if (msecs < 0) {
        msecs += kMSecsPerDay64;
        --day;
      }
      break;
    }
    default:
      SetNull(result);
      return;
  }
  const bool has_date = operand.DataType != kExpTypeTime;
  // Shifts the engine's day number to the day count on which the date helpers work.
  const TDateTime date = static_cast<TDateTime>(day - kDateDelta);
  int year = 0;
  int month = 0;
  int mday = 0;
  if (has_date) DecodeDate(date, year, month, mday);
  int64_t value = 0;
  switch (result.Code) {
    case kFnExtractYear:
      value = year;
      break;
    case kFnExtractYear + 1:
      value = month;
      break;
    case kFnExtractYear + 2:
      value = has_date ? IsoWeekOfYear(date) : 0;
      break;
    case kFnExtractYear + 3:
      value = mday;
      break;
    case kFnExtractYear + 4:
      value = has_date ? IsoDayOfWeek(date) : 0;
      break;
    case kFnExtractYear + 5:
      value = has_date ? DayOfYearNumber(date) : 0;
      break;
    case kFnExtractYear + 6:
      // Worked example for the time parts: 45296789 ms gives hour 12, minute 754 % 60 = 34, second
      // 45296 % 60 = 56 and millisecond 789.
      value = msecs / 3600000;
      break;
    case kFnExtractYear + 7:
      value = msecs / 60000 % 60;
      break;
    case kFnExtractYear + 8:
      value = msecs / 1000 % 60;
      break;
    case kFnExtractMSecond:
      value = msecs % 1000;
      break;
    default:
      return;
  }
  result.SetValueAs<int32_t>(static_cast<int32_t>(value));
}

// Packs the evaluated arguments into one byte record with a descriptor for each, calls the
// registered function by name, and takes its bytes as the node's value. An unknown function, an
// exception, no value and an empty result all give NULL.
void EvaluateCustomFunction(TExpToken& node, const TEvaluationContext& c) {
  const TCustomFunctionDescriptor* definition = FindDefinition(node);
  if (definition == nullptr) {
    SetNull(node);
    return;
  }
  // Uses only arguments that are both declared and present, so neither list is read past its end.
  const size_t count = std::min<size_t>(definition->param_count, node.Arguments.size());
  // All arguments are evaluated before the record is measured, because evaluating a text can
  // change its size.
  for (size_t i = 0; i < count; ++i) Eval(node.Arguments[i].get(), c);

  // The values record: per argument a presence byte and the field value.
  size_t record_size = 0;
  for (size_t i = 0; i < count; ++i) {
    if (const TExpToken* arg = node.Arguments[i].get(); arg != nullptr) {
      record_size += static_cast<size_t>(std::max(arg->GetFieldDataSize(), 0)) + 1;
    }
  }
  // At least one byte, so that a function without arguments still gets a valid record address.
  std::vector<uint8_t> record(std::max<size_t>(record_size, 1), 0);
  std::vector<TCustomFunctionParam> params(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* arg = node.Arguments[i].get();
    // A missing argument keeps its default descriptor and takes no room, exactly as the measuring
    // loop above counted it. The two loops must agree, or the writes would run past the record.
    if (arg == nullptr) continue;
    const size_t number = i + 1;
    const auto size = static_cast<size_t>(std::max(arg->GetFieldDataSize(), 0));
    TCustomFunctionParam& d = params[i];
    d.field_number = static_cast<int16_t>(number);
    d.name = ParameterFieldName(*arg, number);
    d.data_type = arg->GetFieldDataType();
    d.sub_type = arg->GetFieldSubType();
    d.data_size = static_cast<uint16_t>(size);
    d.data_scale = arg->Scale;
    // Points at the presence byte, with the value one byte later. Two 4-byte integers have offsets
    // 0 and 5 in a record of 10 bytes.
    d.offset = static_cast<uint16_t>(offset);
    uint8_t* value = record.data() + offset + 1;
    arg->GetFieldValue(value);
    bool present = arg->IsNull == 0;
    // A long string goes as a memo reference, whose eight bytes are a length and not text, so
    // trimming must leave it alone.
    if (present && arg->DataType == kExpTypeString && !arg->IsFieldBlob()) {
      // Trailing blanks are not part of a variable-length text.
      auto* text = reinterpret_cast<char*>(value);
      size_t length = strnlen(text, size);
      if (arg->SubType != kExpSubFixedChar) {
        while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
      }
      // A text that is empty, or empty after its blanks are removed, is passed as absent, in line
      // with '' being NULL in the language.
      present = length > 0;
    }
    record[offset] = present ? 1 : 0;
    offset += size + 1;
  }

  std::vector<uint8_t> result;
  bool has_value = false;
  try {
    // Works on a copy, since the upper-casing happens in place and the descriptor's name must not
    // change.
    std::string name(definition->Name());
    UpperCaseLocale(0, name);
    has_value = CustomFunctionHost()->CallCustomFunction(name, node.DataType, record.data(), params,
                                                         result);
  } catch (...) {
    has_value = false;
  }
  if (!has_value || result.empty()) {
    SetNull(node);
    return;
  }
  // Capped one below the 32-bit maximum so that size + 1 in the lines below cannot overflow.
  const auto size = static_cast<int32_t>(std::min<size_t>(result.size(), INT32_MAX - 1));
  node.SetDataSize(size);
  // One byte more than the value, so a text the function did not end still ends.
  if (node.Value.size() < static_cast<size_t>(size) + 1) node.SetBufferSize(size + 1);
  std::memcpy(node.ValueData(), result.data(), static_cast<size_t>(size));
  // This byte lies beyond DataSize, so it ends a text without becoming part of the value.
  node.ValueData()[size] = 0;
}

void EvaluateCustomFunction(TExpToken& node, void* context, void* resolver_object,
                            TColumnResolverRoutine resolver, LocaleID locale) {
  TEvaluationContext c;
  c.Context = context;
  c.ResolverObject = resolver_object;
  c.Resolver = resolver;
  c.Locale = locale;
  EvaluateCustomFunction(node, c);
}

namespace {

// A function of one value: the value evaluated, and a NULL value a NULL result.
template <void (*Of)(TExpToken& node, const TExpToken& arg)>
void OfOneValue(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // The NULL check sits here, so the functions passed as Of can rely on a real value and need no
  // check of their own.
  if (a0->IsNull != 0) {
    SetNull(node);
    return;
  }
  Of(node, *a0);
}

void SignOf(TExpToken& node, const TExpToken& arg) {
  const long double v = FloatOf(arg);
  // A NaN fails both comparisons and gives 0.
  node.SetValueAs<int32_t>(v < 0 ? -1 : (v > 0 ? 1 : 0));
}

}  // namespace

namespace builtin {

// An aggregate's node holds the value the grouping gathered in its argument.
void AggregateValue(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  CopyValue(node, *a0);
}

void UpperOrLower(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // The case is changed in the node's own copy, so the argument keeps its original spelling for
  // other readers.
  CopyValue(node, *a0);
  // The in-place conversion needs a terminated text; a value with no zero byte in its buffer is
  // left as copied.
  if (node.IsNull == 0 && !node.Value.empty() &&
      std::memchr(node.ValueData(), 0, node.Value.size()) != nullptr) {
    char* text = reinterpret_cast<char*>(node.ValueData());
    if (node.Code == kFnUpper) {
      UpperCaseLocale(c.Locale, text);
    } else {
      LowerCaseLocale(c.Locale, text);
    }
  }
}

void PosOrOccurs(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  TExpToken* a1 = Arg(node, 1);
  if (a0 == nullptr || a1 == nullptr) return;
  Eval(a0, c);
  Eval(a1, c);
  int32_t r = 0;
  if (a1->IsNull == 0) {
    // The sought text is argument 0 and the searched one argument 1; the two helpers take them in
    // opposite order. A NULL searched text gives 0, not NULL.
    r = node.Code == kFnPos ? PosPChar(TokenText(*a0), TokenText(*a1))
                            : CountOccurrencesPChar(TokenText(*a1), TokenText(*a0));
  }
  node.SetValueAs<int32_t>(r);
}

void Length(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // Counts the bytes before the first zero byte and does not set IsNull, so the result is a number
  // even for a NULL argument.
  node.SetValueAs<int32_t>(static_cast<int32_t>(std::strlen(TokenText(*a0))));
}

void Concat(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  TExpToken* a1 = Arg(node, 1);
  if (a0 == nullptr || a1 == nullptr) return;
  Eval(a0, c);
  Eval(a1, c);
  // The two sizes each include a terminator and the result needs one. The node is sized before the
  // operator runs, the same preparation the evaluator makes for + between texts.
  if (a0->DataSize + a1->DataSize - 1 > 0) node.SetDataSize(a0->DataSize + a1->DataSize - 1);
  node.Scale = 0;
  EvaluateBinaryOperator(kOpAdd, *a0, *a1, c.Locale, node);
}

void Cast(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // The target type is the one already set on this node; the conversion takes it from there.
  AssignConvertedValue(node, *a0);
}

void ExtractPart(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  EvaluateExtract(*a0, node);
}

void MSecsPart(TExpToken& node, const TEvaluationContext& c) {
  OfOneValue<MSecsFunction>(node, c);
}

void If(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // Only the chosen branch is evaluated, so the other may contain an expression that would fail
  // for this row.
  TExpToken* chosen = ConditionHolds(*a0) ? Arg(node, 1) : Arg(node, 2);
  if (chosen == nullptr) return;
  Eval(chosen, c);
  AssignConvertedValue(node, *chosen);
}

void Coalesce(TExpToken& node, const TEvaluationContext& c) {
  for (const TExpTokenPtr& arg : node.Arguments) {
    if (!arg) continue;
    EvaluateExpression(*arg, c);
    // The first value that is not NULL wins, and the arguments after it are not evaluated.
    if (arg->IsNull == 0) {
      AssignConvertedValue(node, *arg);
      return;
    }
  }
  SetNull(node);
}

void IfNull(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  // Takes three arguments: the tested value, the result when it is NULL and the result when it is
  // not. The tested value itself is never the result.
  TExpToken* chosen = a0->IsNull != 0 ? Arg(node, 1) : Arg(node, 2);
  if (chosen == nullptr) return;
  Eval(chosen, c);
  AssignConvertedValue(node, *chosen);
}

void Abs(TExpToken& node, const TEvaluationContext& c) {
  OfOneValue<AbsOf>(node, c);
}

void Mod(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  TExpToken* a1 = Arg(node, 1);
  if (a0 == nullptr || a1 == nullptr) return;
  Eval(a0, c);
  Eval(a1, c);
  // Shares the operator's code path, so MOD(a, b) and the operator form agree, including on NULL
  // operands, which are not tested here.
  EvaluateBinaryOperator(kOpMod, *a0, *a1, c.Locale, node);
}

void UnaryMath(TExpToken& node, const TEvaluationContext& c) {
  OfOneValue<UnaryMathOf>(node, c);
}

void TwoNumberMath(TExpToken& node, const TEvaluationContext& c) {
  TExpToken* a0 = Arg(node, 0);
  TExpToken* a1 = Arg(node, 1);
  if (a0 == nullptr || a1 == nullptr) return;
  Eval(a0, c);
  Eval(a1, c);
  if (a0->IsNull != 0 || a1->IsNull != 0) {
    SetNull(node);
    return;
  }
  // Non-finite results raise: POWER(-8, 0.5) has no real result and ends in EInvalidOp, while
  // POWER(10, 400) is too large for a double and ends in EOverflow.
  StoreFloat(node, node.Code == kFnATan2 ? std::atan2(FloatOf(*a0), FloatOf(*a1))
                                         : std::pow(FloatOf(*a0), FloatOf(*a1)));
}

void CeilingOrFloor(TExpToken& node, const TEvaluationContext& c) {
  OfOneValue<CeilingOrFloorOf>(node, c);
}

void Pi(TExpToken& node, const TEvaluationContext&) {
  node.SetValueAs<double>(3.141592653589793);
}

void Sign(TExpToken& node, const TEvaluationContext& c) {
  OfOneValue<SignOf>(node, c);
}

void LastAutoInc(TExpToken& node, const TEvaluationContext&) {
  // A node that is bound to no table gives 0 without asking the services, so it works even where
  // none are installed.
  node.SetValueAs<int32_t>(node.Source != nullptr ? ExpressionServices().GetLastAutoInc(node.Source)
                                                  : 0);
}

void CurrentDate(TExpToken& node, const TEvaluationContext&) {
  node.SetValueAs<int32_t>(DateTimeToTimeStamp(Date()).Date);
}

void CurrentTime(TExpToken& node, const TEvaluationContext&) {
  node.SetValueAs<int32_t>(CurrentTimeOfDay(Now()));
}

void CurrentTimestamp(TExpToken& node, const TEvaluationContext&) {
  // Date and time come from one reading of the clock; two readings could straddle midnight and
  // pair the old day with the new time.
  const TTimeStamp ts = DateTimeToTimeStamp(Now());
  // Whole days in milliseconds plus the time of day, the form that EvaluateExtract splits again.
  node.SetValueAs<double>(static_cast<double>(ts.Date) * kMSecsPerDay64 + ts.Time);
}

void CurrentGuid(TExpToken& node, const TEvaluationContext&) {
  const std::string guid = NewGuidText();
  char* out = PrepareText(node, guid.size());
  std::memcpy(out, guid.data(), guid.size());
  EndText(node, out, guid.size());
}

// CASE's lists of conditions and results, evaluated whole where they are
// evaluated on their own.
void CaseLists(TExpToken& node, const TEvaluationContext& c) {
  // Case reads the lists' entries directly and does not come through here, so this full evaluation
  // does not affect its early stop.
  for (const TExpTokenPtr& arg : node.Arguments) {
    if (arg) EvaluateExpression(*arg, c);
  }
}

}  // namespace builtin

void EvaluateFunction(TExpToken& node, const TEvaluationContext& c) {
  // The table entry for the code supplies the routine. It relies on EvaluateNode having cleared
  // IsNull, because most routines set the flag only for a NULL result.
  if (const TBuiltinFunction* f = FindBuiltinFunction(node.Code); f != nullptr) {
    f->Evaluate(node, c);
    return;
  }
  // A code no function has: a NULL first argument still makes a NULL.
  TExpToken* a0 = Arg(node, 0);
  if (a0 == nullptr) return;
  Eval(a0, c);
  if (a0->IsNull != 0) SetNull(node);
}

}  // namespace kt7
