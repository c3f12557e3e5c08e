// Operators of the expression language, applied to evaluated operand nodes:
// comparisons with their NULL rules, logic, arithmetic in the widths the
// verifier chose (32-bit integers and 64-bit largeints wrap, BCD arithmetic
// runs on currency values), concatenation and the prefix comparison.
//
// Relies on: the value encodings and readers of value_conversion.h and the
// locale compare of the support library.
// Must never: trap on an integer division (INT_MIN / -1 and the like), store
// a NaN or an infinity, or read a text past its node's buffer.
#include "engine/expr/operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/expr/value_conversion.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// Applies one operator to operand nodes that already hold their values and stores the outcome in a
// result node. EvaluateBinaryOperator sends comparisons to EvaluateComparison, handles AND and OR
// itself, and passes the rest to EvaluateArithmetic, which picks concatenation, date arithmetic or
// numbers by the operand types. Numbers are computed in the domain of the result's DataType, so
// that must be set before the call. Comparisons and logic store TRUE or FALSE even for NULL
// operands, while arithmetic without a usable answer stores NULL. Currency amounts are handled as
// whole units, kUnits of them to 1.
constexpr int64_t kUnits = Currency::kScale;

bool IsIntegral(uint8_t t) {
  return t == kExpTypeSmallInt || t == kExpTypeInteger || t == kExpTypeWord;
}
bool IsWhole(uint8_t t) {
  return IsIntegral(t) || t == kExpTypeLargeInt;
}
// Booleans are left out, so TRUE + 1 has no numeric rule and EvaluateArithmetic gives NULL for it.
bool IsNumeric(uint8_t t) {
  return IsWhole(t) || t == kExpTypeFloat || t == kExpTypeBcd;
}
// Blobs count as text: they compare and concatenate like strings, up to their first zero byte.
bool IsText(uint8_t t) {
  return t == kExpTypeString || t == kExpTypeBlob;
}
bool IsRawBytes(uint8_t t) {
  return t == kExpTypeBytes || t == kExpTypeVarBytes;
}

// The node's text, never past its buffer; empty for NULL.
std::string_view NodeText(const TExpToken& n) {
  if (n.IsNull != 0 || n.Value.empty()) return {};
  const char* p = reinterpret_cast<const char*>(n.ValueData());
  // The length is bounded by the buffer because a value that fills it completely has no
  // terminating zero.
  return {p, strnlen(p, n.Value.size())};
}

// Widens a whole number to 64 bits. A word is read unsigned, so the bytes FFFF give 65535 where a
// smallint gives -1. Other types give 0, which looks like a real zero, so callers check the type
// first.
int64_t WholeOf(const TExpToken& n) {
  const uint8_t* b = n.ValueData();
  switch (n.DataType) {
    case kExpTypeSmallInt:
      return ReadValue<int16_t>(b);
    case kExpTypeInteger:
      return ReadValue<int32_t>(b);
    case kExpTypeWord:
      return ReadValue<uint16_t>(b);
    case kExpTypeLargeInt:
      return ReadValue<int64_t>(b);
    default:
      return 0;
  }
}

// A buffer shorter than two bytes reads as 0, so a node without a value counts as false.
uint16_t WordOf(const TExpToken& n) {
  return n.Value.size() >= 2 ? ReadValue<uint16_t>(n.ValueData()) : 0;
}

void SetBoolean(TExpToken& result, bool value) {
  result.SetValueAs<uint16_t>(value ? 1 : 0);
}

// Besides setting the flag, clears the value bytes, because IsNonZeroValue looks at the bytes and
// not at IsNull. The count is the smaller of buffer and DataSize, with a negative DataSize taken
// as 0.
void SetNull(TExpToken& result) {
  result.IsNull = 1;
  const size_t n = std::min(result.Value.size(), static_cast<size_t>(std::max(result.DataSize, 0)));
  if (n > 0) std::memset(result.ValueData(), 0, n);
}

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A number as its exact kind: whole, currency units (BCD) or float.
enum class NumKind { kWhole, kCurrency, kFloat };
// Only the field that belongs to kind is meaningful; NumberOf sets the other one to 0.
struct Number {
  NumKind kind;
  int64_t whole;  // whole value or currency units
  double real;
};

// Expects a numeric type, since anything that is not float or BCD is read as a whole number. A BCD
// of 1.25 becomes 12500 units.
Number NumberOf(const TExpToken& n) {
  if (n.DataType == kExpTypeFloat) return {NumKind::kFloat, 0, n.GetValueAs<double>()};
  if (n.DataType == kExpTypeBcd) return {NumKind::kCurrency, ReadBcdValue(n.ValueData()).value, 0};
  return {NumKind::kWhole, WholeOf(n), 0};
}

// Brings both numbers to one scale before ordering them. BCD 2.5 against the integer 2 compares
// 25000 with 20000 and gives 1. The scaling runs in 128 bits because a large whole number times
// 10,000 leaves 64 bits: 10^15 would become 10^19.
int CompareNumbers(const Number& a, const Number& b) {
  if (a.kind == NumKind::kFloat || b.kind == NumKind::kFloat) {
    // The scale of a float depends on its partner: against currency it is turned into units,
    // against a whole number or another float it stays as it is. That is why the lambda takes both
    // operands.
    const auto as_float = [](const Number& x, const Number& other) -> long double {
      if (x.kind == NumKind::kFloat) {
        return other.kind == NumKind::kCurrency ? FloatAsCurrencyUnits(x.real)
                                                : static_cast<long double>(x.real);
      }
      return static_cast<long double>(x.whole);
    };
    return Order(as_float(a, b), as_float(b, a));
  }
  // Two floats were handled above, so equal kinds here mean two whole numbers or two unit counts,
  // which order directly as integers.
  if (a.kind == b.kind) return Order(a.whole, b.whole);
  // Currency against whole: the whole number counts x 10,000.
  const __int128 x =
      a.kind == NumKind::kCurrency ? a.whole : static_cast<__int128>(a.whole) * kUnits;
  const __int128 y =
      b.kind == NumKind::kCurrency ? b.whole : static_cast<__int128>(b.whole) * kUnits;
  return Order(x, y);
}

// Milliseconds of a date (its midnight) or a timestamp.
long double MSecsOf(const TExpToken& n) {
  // A date holds a day number and a timestamp a double that is already in milliseconds. Any other
  // type would be read as a double, so callers check the type beforehand.
  if (n.DataType == kExpTypeDate) {
    return static_cast<long double>(n.GetValueAs<int32_t>()) * kMSecsPerDay64;
  }
  return n.GetValueAs<double>();
}

// With kEqualityOnly the order says only zero or non-zero; its sign carries no direction and must
// not be used for < or >.
enum class Compared { kNone, kEqualityOnly, kOrdered };

// Compares two non-NULL values; kNone when no rule covers the pair.
Compared CompareValues(const TExpToken& l, const TExpToken& r, LocaleID locale, int& order) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  if (IsText(lt) && IsText(rt)) {
    // The last argument keeps the comparison case-sensitive; EvaluateTextComparison is the way to
    // ignore case.
    order = CompareTextLocale(locale, NodeText(l), NodeText(r), false);
    return Compared::kOrdered;
  }
  // A boolean meets a whole number by truth, not by value: TRUE equals 5 as well as 1. Against a
  // float, a BCD or a text there is no rule.
  if (lt == kExpTypeBoolean || rt == kExpTypeBoolean) {
    const uint8_t other = lt == kExpTypeBoolean ? rt : lt;
    if (other != kExpTypeBoolean && !IsWhole(other)) return Compared::kNone;
    const bool a = lt == kExpTypeBoolean ? WordOf(l) != 0 : WholeOf(l) != 0;
    const bool b = rt == kExpTypeBoolean ? WordOf(r) != 0 : WholeOf(r) != 0;
    order = a == b ? 0 : 1;
    return Compared::kEqualityOnly;
  }
  if (IsNumeric(lt) && IsNumeric(rt)) {
    order = CompareNumbers(NumberOf(l), NumberOf(r));
    return Compared::kOrdered;
  }
  if (lt == kExpTypeDate && rt == kExpTypeDate) {
    order = Order(l.GetValueAs<int32_t>(), r.GetValueAs<int32_t>());
    return Compared::kOrdered;
  }
  // Two dates were settled above, so at least one side is a timestamp; a date stands for its
  // midnight and equals a timestamp only at that moment.
  if ((lt == kExpTypeDate || lt == kExpTypeTimestamp) &&
      (rt == kExpTypeDate || rt == kExpTypeTimestamp)) {
    order = Order(MSecsOf(l), MSecsOf(r));
    return Compared::kOrdered;
  }
  if (lt == kExpTypeTime && rt == kExpTypeTime) {
    order = Order(l.GetValueAs<int32_t>(), r.GetValueAs<int32_t>());
    return Compared::kOrdered;
  }
  if (IsRawBytes(lt) && IsRawBytes(rt)) {
    // The left side's declared size sets how many bytes are compared. When either buffer is
    // shorter than that, the values count as different and nothing is read.
    const size_t n = static_cast<size_t>(std::max(l.DataSize, 0));
    const bool fits = n <= l.Value.size() && n <= r.Value.size();
    order = fits && CompareBytes(l.ValueData(), r.ValueData(), n, false) == 0 ? 0 : 1;
    return Compared::kEqualityOnly;
  }
  return Compared::kNone;
}

// Relies on the four ordering operators having adjacent codes, with = and <> outside the range.
bool IsOrdering(uint8_t code) {
  return code >= kOpGreater && code <= kOpLessEqual;
}

// Settles NULLs first, then untyped values, then the common number pairs, and leaves the rest to
// CompareValues. NULL = NULL is TRUE, NULL <> 5 is TRUE and NULL < 5 is FALSE, so a filter never
// has to deal with an unknown result.
void EvaluateComparison(uint8_t code, const TExpToken& l, const TExpToken& r, LocaleID locale,
                        TExpToken& result) {
  const bool ln = l.IsNull != 0;
  const bool rn = r.IsNull != 0;
  if (IsOrdering(code)) {
    // Texts order as texts whatever their null flags say (a NULL is empty).
    const bool lt_text = IsText(l.DataType) || (ln && l.DataType == kExpTypeNone);
    const bool rt_text = IsText(r.DataType) || (rn && r.DataType == kExpTypeNone);
    // At least one side must really be a text. Two untyped NULLs fail this test and fall to the
    // NULL rule below, while a NULL string < 'a' compares an empty text with 'a'.
    if (lt_text && rt_text && (IsText(l.DataType) || IsText(r.DataType))) {
      SetBoolean(result,
                 OrderSatisfies(code, CompareTextLocale(locale, NodeText(l), NodeText(r), false)));
      return;
    }
    if (ln || rn) {
      // Two NULLs are equal, so >= and <= hold between them and > and < do not; a single NULL
      // fails all four.
      SetBoolean(result, ln && rn && (code == kOpGreaterEqual || code == kOpLessEqual));
      return;
    }
  } else if (ln || rn) {
    const bool equal = ln && rn;
    SetBoolean(result, code == kOpEqual ? equal : !equal);
    return;
  }
  if (l.DataType == kExpTypeNone || r.DataType == kExpTypeNone) {
    // An untyped value that is not NULL equals nothing.
    SetBoolean(result, code == kOpNotEqual);
    return;
  }
  // Two floats or two whole numbers, the commonest pairs of a filter's
  // record tests, compare as CompareNumbers compares them, without the
  // dispatch over every type.
  if (l.DataType == kExpTypeFloat && r.DataType == kExpTypeFloat) {
    SetBoolean(result, OrderSatisfies(code, Order(l.GetValueAs<double>(), r.GetValueAs<double>())));
    return;
  }
  // The two types may differ, such as a smallint against a largeint, because WholeOf widens both
  // to 64 bits without loss.
  if (IsWhole(l.DataType) && IsWhole(r.DataType)) {
    SetBoolean(result, OrderSatisfies(code, Order(WholeOf(l), WholeOf(r))));
    return;
  }
  int order = 0;
  const Compared how = CompareValues(l, r, locale, order);
  // A pair without a rule gives FALSE for <> as well as for =, so a date <> a string is FALSE.
  // Ordering booleans or raw bytes also ends here.
  if (how == Compared::kNone || (how == Compared::kEqualityOnly && IsOrdering(code))) {
    SetBoolean(result, false);
    return;
  }
  SetBoolean(result, OrderSatisfies(code, order));
}

// --- Arithmetic -------------------------------------------------------------------

// Stores a float result; a non-finite one becomes NULL.
void StoreFloat(TExpToken& result, long double value) {
  // The test must follow the narrowing: a long double can be finite and still become infinite as a
  // double.
  const double v = static_cast<double>(value);
  if (!std::isfinite(v)) {
    SetNull(result);
    return;
  }
  result.SetValueAs<double>(v);
}

// Stores a currency result held in 128 bits; outside the currency range, or
// when the BCD cannot hold it, the result is NULL rather than a wrapped amount.
void StoreCurrency(TExpToken& result, __int128 units) {
  // Checked while still in 128 bits, since the cast to int64_t below would silently drop the high
  // bits.
  if (units > INT64_MAX || units < INT64_MIN) {
    SetNull(result);
    return;
  }
  if (result.Value.size() < sizeof(TBcd)) result.SetBufferSize(sizeof(TBcd));
  if (!WriteBcdValue(result.ValueData(), Currency::FromRaw(static_cast<int64_t>(units)),
                     result.Scale)) {
    SetNull(result);
  }
}

// Divides rounding to the nearest whole unit, ties to even. Requires: d != 0.
__int128 DivideRounded(__int128 n, __int128 d) {
  // The quotient truncates toward zero and the remainder is then compared with half the divisor.
  // 25 / 10 has quotient 2 and a tie, and stays 2 because 2 is even; 35 / 10 goes from 3 to 4, and
  // -35 / 10 from -3 to -4.
  __int128 q = n / d;
  __int128 rem = n % d;
  if (rem == 0) return q;
  if (rem < 0) rem = -rem;
  const __int128 ad = d < 0 ? -d : d;
  // The sign comes from the operands because a quotient of 0 has none: -7 / 10 truncates to 0 and
  // must round to -1.
  const bool negative = (n < 0) != (d < 0);
  if (rem * 2 > ad || (rem * 2 == ad && (q % 2) != 0)) q += negative ? -1 : 1;
  return q;
}

// The operand as currency units: BCD as is, whole numbers x 10,000, a float
// rounded to the nearest unit.
bool CurrencyUnitsOf(const TExpToken& n, __int128& out) {
  switch (n.DataType) {
    case kExpTypeBcd:
      out = ReadBcdValue(n.ValueData()).value;
      return true;
    case kExpTypeFloat: {
      // In the default rounding mode ties go to the even unit, as in DivideRounded: 0.28125 is
      // 2812.5 units and becomes 2812.
      const long double units =
          std::nearbyint(static_cast<long double>(n.GetValueAs<double>()) * kUnits);
      // The limit lies just under 2^63, so the cast below is defined. Written as a negated <, the
      // test turns away a NaN too.
      if (!(std::fabs(units) < 9.2e18L)) return false;
      out = static_cast<__int128>(static_cast<int64_t>(units));
      return true;
    }
    default:
      if (!IsWhole(n.DataType)) return false;
      out = static_cast<__int128>(WholeOf(n)) * kUnits;
      return true;
  }
}

// The operand as a whole number: floats and BCDs truncated toward zero.
int64_t WholeValueOf(const TExpToken& n) {
  // Truncates a BCD or float: -2.7 gives -2. A float beyond the 64-bit range gives 0, because
  // casting it would be undefined.
  if (IsWhole(n.DataType)) return WholeOf(n);
  if (n.DataType == kExpTypeBcd) return ReadBcdValue(n.ValueData()).value / kUnits;
  if (n.DataType == kExpTypeFloat) {
    const double v = n.GetValueAs<double>();
    if (v > -9.2e18 && v < 9.2e18) return static_cast<int64_t>(v);
  }
  return 0;
}

// Tests the operand at its full precision. A divisor can pass this and still become zero once
// converted to the result's domain, so EvaluateNumeric tests again after some conversions.
bool IsZero(const TExpToken& n) {
  switch (n.DataType) {
    case kExpTypeFloat:
      return n.GetValueAs<double>() == 0.0;
    case kExpTypeBcd:
      return ReadBcdValue(n.ValueData()).value == 0;
    default:
      return WholeOf(n) == 0;
  }
}

// + - * / and MOD between numbers, in the domain of the result's type.
void EvaluateNumeric(uint8_t code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  if ((code == kOpDivide || code == kOpMod) && IsZero(r)) {
    // The value buffer keeps what it held.
    result.IsNull = 1;
    return;
  }
  // The result's type, not the operands', selects the arithmetic: two integers with a BCD result
  // are computed in currency units.
  switch (result.DataType) {
    case kExpTypeFloat: {
      const long double a = TokenValueAsFloat(l);
      const long double b = TokenValueAsFloat(r);
      switch (code) {
        case kOpAdd:
          StoreFloat(result, a + b);
          return;
        case kOpSubtract:
          StoreFloat(result, a - b);
          return;
        case kOpMultiply:
          StoreFloat(result, a * b);
          return;
        case kOpDivide:
          StoreFloat(result, a / b);
          return;
        default:
          SetNull(result);
          return;
      }
    }
    case kExpTypeBcd: {
      __int128 a = 0;
      __int128 b = 0;
      if (!CurrencyUnitsOf(l, a) || !CurrencyUnitsOf(r, b)) {
        SetNull(result);
        return;
      }
      switch (code) {
        case kOpAdd:
          StoreCurrency(result, a + b);
          return;
        case kOpSubtract:
          StoreCurrency(result, a - b);
          return;
        case kOpMultiply:
          // Both factors are at most 2^63 x 10,000 in size: the product fits.
          if (IsWhole(l.DataType)) {
            // A whole factor multiplies the units unscaled, so nothing is rounded: 3 x 2.5 is 3 x
            // 25000 = 75000 units.
            StoreCurrency(result, static_cast<__int128>(WholeOf(l)) * b);
          } else if (IsWhole(r.DataType)) {
            StoreCurrency(result, a * static_cast<__int128>(WholeOf(r)));
          } else {
            // Both factors carry the scale, so the product has it twice and is divided by it once:
            // 1.5 x 2.5 is 15000 x 25000 = 375,000,000, then 37500 units, or 3.75.
            const __int128 p = a * b;
            StoreCurrency(result, DivideRounded(p, kUnits));
          }
          return;
        case kOpDivide:
          // Reached by a float divisor too small for one unit: 0.00001 is not zero to IsZero but
          // rounds to 0 units.
          if (b == 0) {
            result.IsNull = 1;
            return;
          }
          // The dividend itself must fit the currency range, whatever the quotient would be. A
          // whole number can exceed it after scaling.
          if (a > INT64_MAX || a < -static_cast<__int128>(INT64_MAX)) {
            SetNull(result);
            return;
          }
          // Scaling the dividend first keeps the result in units: 1 / 3 is 100,000,000 / 30000,
          // rounded to 3333 units, or 0.3333.
          StoreCurrency(result, DivideRounded(a * kUnits, b));
          return;
        default:
          SetNull(result);
          return;
      }
    }
    case kExpTypeLargeInt: {
      // Computed unsigned because signed overflow is undefined in C++, while unsigned arithmetic
      // wraps and gives the same bits. Division has no case among the whole-number results and
      // ends as NULL.
      const uint64_t a = static_cast<uint64_t>(WholeValueOf(l));
      const uint64_t b = static_cast<uint64_t>(WholeValueOf(r));
      int64_t v = 0;
      switch (code) {
        case kOpAdd:
          v = static_cast<int64_t>(a + b);
          break;
        case kOpSubtract:
          v = static_cast<int64_t>(a - b);
          break;
        case kOpMultiply:
          v = static_cast<int64_t>(a * b);
          break;
        case kOpMod: {
          const auto x = static_cast<int64_t>(a);
          const auto y = static_cast<int64_t>(b);
          if (y == 0) {  // a divisor that truncates to zero
            result.IsNull = 1;
            return;
          }
          // A remainder by -1 is 0 for every dividend, and skipping the division avoids the
          // overflow of INT64_MIN % -1. Otherwise the sign follows the dividend: -7 MOD 3 is -1.
          v = y == -1 ? 0 : x % y;
          break;
        }
        default:
          SetNull(result);
          return;
      }
      result.SetValueAs<int64_t>(v);
      return;
    }
    case kExpTypeInteger: {
      // Keeps the low 32 bits of each operand, so 2147483647 + 1 wraps to -2147483648.
      const auto a = static_cast<uint32_t>(WholeValueOf(l));
      const auto b = static_cast<uint32_t>(WholeValueOf(r));
      int32_t v = 0;
      switch (code) {
        case kOpAdd:
          v = static_cast<int32_t>(a + b);
          break;
        case kOpSubtract:
          v = static_cast<int32_t>(a - b);
          break;
        case kOpMultiply:
          v = static_cast<int32_t>(a * b);
          break;
        case kOpMod: {
          // Integral operands are at most 32 bits wide; a largeint operand
          // of an integer remainder keeps its low 32 bits.
          const auto x = static_cast<int32_t>(a);
          const auto y = static_cast<int32_t>(b);
          // IsZero saw the whole largeint, but only its low half divides here: 4294967296 is not
          // zero, yet its low 32 bits are.
          if (y == 0) {  // a divisor that truncates to zero
            result.IsNull = 1;
            return;
          }
          v = y == -1 ? 0 : x % y;
          break;
        }
        default:
          SetNull(result);
          return;
      }
      result.SetValueAs<int32_t>(v);
      return;
    }
    default:
      // Result types without a case above, such as smallint and word, have no arithmetic of their
      // own.
      SetNull(result);
      return;
  }
}

// + and - with a date, time or timestamp operand; false when no rule covers
// the pair.
bool EvaluateDateArithmetic(uint8_t code, const TExpToken& l, const TExpToken& r,
                            TExpToken& result) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  if (code == kOpAdd) {
    // Addition works in either order, so the side that is not a whole number is taken as the
    // moment. With two moments the count is not whole, and the sum is refused.
    const bool left_moment = !IsWhole(lt);
    const TExpToken& moment = left_moment ? l : r;
    const TExpToken& count = left_moment ? r : l;
    if (!IsWhole(count.DataType)) return false;
    const int64_t n = WholeOf(count);
    switch (moment.DataType) {
      case kExpTypeDate:
      case kExpTypeTime:
        // The count is in the moment's own unit, days for a date. The sum wraps at 32 bits, and a
        // time is not brought back into a single day.
        result.SetValueAs<int32_t>(static_cast<int32_t>(
            static_cast<uint32_t>(moment.GetValueAs<int32_t>()) + static_cast<uint32_t>(n)));
        return true;
      case kExpTypeTimestamp:
        // Timestamps count milliseconds, so adding 1 moves one by a millisecond where it moves a
        // date by a day.
        StoreFloat(result, static_cast<long double>(moment.GetValueAs<double>()) + n);
        return true;
      default:
        return false;
    }
  }
  if (code != kOpSubtract) return false;
  if (IsWhole(rt)) {
    const int64_t n = WholeOf(r);
    switch (lt) {
      case kExpTypeDate:
      case kExpTypeTime:
        result.SetValueAs<int32_t>(static_cast<int32_t>(
            static_cast<uint32_t>(l.GetValueAs<int32_t>()) - static_cast<uint32_t>(n)));
        return true;
      case kExpTypeTimestamp:
        StoreFloat(result, static_cast<long double>(l.GetValueAs<double>()) - n);
        return true;
      default:
        return false;
    }
  }
  if ((lt == kExpTypeDate && rt == kExpTypeDate) || (lt == kExpTypeTime && rt == kExpTypeTime)) {
    // The difference is a plain signed count: days between two dates, or the time's own unit
    // between two times.
    result.SetValueAs<int32_t>(
        static_cast<int32_t>(static_cast<uint32_t>(l.GetValueAs<int32_t>()) -
                             static_cast<uint32_t>(r.GetValueAs<int32_t>())));
    return true;
  }
  // Everything is subtracted in milliseconds: a date is converted to its midnight, while a time is
  // already in that unit. The result is stored as a float.
  if (lt == kExpTypeTimestamp) {
    long double other = 0;
    switch (rt) {
      case kExpTypeDate:
        other = MSecsOf(r);
        break;
      case kExpTypeTime:
        other = r.GetValueAs<int32_t>();
        break;
      case kExpTypeTimestamp:
        other = r.GetValueAs<double>();
        break;
      default:
        return false;
    }
    StoreFloat(result, static_cast<long double>(l.GetValueAs<double>()) - other);
    return true;
  }
  // Pairs left over, such as a date minus a timestamp or a number minus a date, are turned into
  // NULL by EvaluateArithmetic.
  return false;
}

void EvaluateConcatenation(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const std::string_view a = NodeText(l);
  const std::string_view b = NodeText(r);
  // One byte is added for the terminator, so 'ab' + 'c' needs 4. A NULL operand has no text and
  // adds nothing: 'ab' + NULL is 'ab'.
  const size_t need = a.size() + b.size() + 1;
  if (result.Value.size() < need) result.SetBufferSize(static_cast<int32_t>(need));
  char* out = reinterpret_cast<char*>(result.ValueData());
  if (!a.empty()) std::memmove(out, a.data(), a.size());
  if (!b.empty()) std::memmove(out + a.size(), b.data(), b.size());
  out[a.size() + b.size()] = 0;
  // The empty text is NULL throughout the language ('' is NULL).
  if (need == 1) result.IsNull = 1;
}

void EvaluateArithmetic(uint8_t code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  // Must come before the NULL test below, because a NULL in a concatenation is an empty text and
  // does not make the whole result NULL.
  if (code == kOpAdd && (IsText(lt) || IsText(rt))) {
    // The other operand must be a text or an untyped NULL. A number is not converted, so 'a' + 5
    // gives NULL.
    const bool other_ok = (IsText(lt) || (lt == kExpTypeNone && l.IsNull != 0)) &&
                          (IsText(rt) || (rt == kExpTypeNone && r.IsNull != 0));
    if (other_ok) {
      EvaluateConcatenation(l, r, result);
    } else {
      SetNull(result);
    }
    return;
  }
  if (l.IsNull != 0 || r.IsNull != 0) {
    SetNull(result);
    return;
  }
  // Handled before the numeric check, which would reject dates, times and timestamps.
  const bool moments = lt == kExpTypeDate || lt == kExpTypeTime || lt == kExpTypeTimestamp ||
                       rt == kExpTypeDate || rt == kExpTypeTime || rt == kExpTypeTimestamp;
  if (moments) {
    if (!EvaluateDateArithmetic(code, l, r, result)) SetNull(result);
    return;
  }
  // MOD is limited to whole operands; a float or BCD on either side gives NULL.
  if (!IsNumeric(lt) || !IsNumeric(rt) || (code == kOpMod && (!IsWhole(lt) || !IsWhole(rt)))) {
    // No rule computes the pair (an untyped parameter bound to another type).
    SetNull(result);
    return;
  }
  EvaluateNumeric(code, l, r, result);
}

}  // namespace

// The truth test behind NOT, AND and OR. It reads only the value bytes, so a NULL counts as false
// when its bytes are zero, as SetNull leaves them. A buffer too short for its type is false as
// well.
bool IsNonZeroValue(const TExpToken& node) {
  const size_t have = node.Value.size();
  const uint8_t* b = node.ValueData();
  switch (node.DataType) {
    case kExpTypeInteger:
      return have >= 4 && ReadValue<int32_t>(b) != 0;
    case kExpTypeLargeInt:
      return have >= 8 && ReadValue<int64_t>(b) != 0;
    default:
      return WordOf(node) != 0;
  }
}

void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result) {
  switch (code) {
    case kOpNot:
      SetBoolean(result, !IsNonZeroValue(operand));
      return;
    case kOpNegate:
    case kOpUnaryPlus: {
      if (operand.IsNull != 0) {
        result.IsNull = 1;
        return;
      }
      const bool negate = code == kOpNegate;
      switch (operand.DataType) {
        case kExpTypeDate:
        case kExpTypeInteger:
        case kExpTypeTime: {
          // Negated as unsigned so that the lowest integer wraps to itself instead of overflowing.
          const auto v = static_cast<uint32_t>(operand.GetValueAs<int32_t>());
          result.SetValueAs<uint32_t>(negate ? 0u - v : v);
          return;
        }
        case kExpTypeSmallInt:
        case kExpTypeWord: {
          // Smallint and word share their 16-bit pattern, so one path serves both; negating the
          // word 1 gives 65535.
          const uint16_t v = operand.GetValueAs<uint16_t>();
          result.SetValueAs<uint16_t>(negate ? static_cast<uint16_t>(0u - v) : v);
          return;
        }
        case kExpTypeFloat:
        case kExpTypeTimestamp: {
          const double v = operand.GetValueAs<double>();
          result.SetValueAs<double>(negate ? -v : v);
          return;
        }
        case kExpTypeLargeInt: {
          const auto v = static_cast<uint64_t>(operand.GetValueAs<int64_t>());
          result.SetValueAs<uint64_t>(negate ? 0 - v : v);
          return;
        }
        case kExpTypeBcd: {
          // Goes through currency units and is written back with the operand's scale, not the
          // result's.
          const int64_t v = ReadBcdValue(operand.ValueData()).value;
          if (result.Value.size() < sizeof(TBcd)) result.SetBufferSize(sizeof(TBcd));
          // The currency range is symmetric but for its lowest value.
          if (negate && v == INT64_MIN) {
            SetNull(result);
            return;
          }
          if (!WriteBcdValue(result.ValueData(), Currency::FromRaw(negate ? -v : v),
                             operand.Scale)) {
            SetNull(result);
          }
          return;
        }
        default:
          return;
      }
    }
    default:
      return;
  }
}

void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right,
                            LocaleID locale, TExpToken& result) {
  // Drops the top bit, so a code with that bit set selects the same operator as one without it.
  code &= 0x7F;
  switch (code) {
    case kOpEqual:
    case kOpNotEqual:
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      EvaluateComparison(code, left, right, locale, result);
      return;
    // Both operands arrive evaluated, so there is no short cut to save work here; the result is
    // TRUE or FALSE, never NULL.
    case kOpAnd:
      SetBoolean(result, IsNonZeroValue(left) && IsNonZeroValue(right));
      return;
    case kOpOr:
      SetBoolean(result, IsNonZeroValue(left) || IsNonZeroValue(right));
      return;
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide:
    case kOpMod:
      EvaluateArithmetic(code, left, right, result);
      return;
    default:
      return;
  }
}

void EvaluateTextComparison(uint8_t code, int32_t prefix_length, bool case_insensitive,
                            const TExpToken& left, const TExpToken& right, TExpToken& result,
                            LocaleID locale) {
  // Any other code leaves the result node as it was.
  if (code != kOpEqual && code != kOpNotEqual) return;
  if (left.IsNull != 0 || right.IsNull != 0) {
    const bool equal = left.IsNull != 0 && right.IsNull != 0;
    SetBoolean(result, code == kOpEqual ? equal : !equal);
    return;
  }
  if (left.DataType == kExpTypeNone || right.DataType == kExpTypeNone) {
    SetBoolean(result, code == kOpNotEqual);
    return;
  }
  // A non-text operand makes both = and <> FALSE, as a pair without a rule does in
  // EvaluateComparison.
  if (!IsText(left.DataType) || !IsText(right.DataType)) {
    SetBoolean(result, false);
    return;
  }
  // A length of 0 or less means the whole texts are compared. For a filter = 'ab*' the compiler
  // cuts the constant to 'ab' and sets the length to 2, so 'abc' passes.
  const size_t n = prefix_length > 0 ? static_cast<size_t>(prefix_length) : 0;
  const int order = CompareTextLocale(locale, NodeText(left), NodeText(right), case_insensitive, n);
  SetBoolean(result, code == kOpEqual ? order == 0 : order != 0);
}

// Unlike the = operator, a NULL equals nothing here, not even another NULL. TakeTargetType relies
// on this to detect a lossy conversion: 2.5 made the integer 2 compares unequal to the original,
// so the constant keeps its float type.
bool TokenValuesEqual(const TExpToken& left, const TExpToken& right, LocaleID locale) {
  if (left.IsNull != 0 || right.IsNull != 0) return false;
  int order = 0;
  return CompareValues(left, right, locale, order) != Compared::kNone && order == 0;
}

}  // namespace kt7
