// Variant conversions. Texts are read and written through format.h with the
// program's settings. Floating values become integers and currency by
// rounding half to even, as the platform's conversions do; money that must
// round half away from zero is rounded by the callers that say so.
#include "platform/core/variant.h"

#include <cmath>

#include "platform/core/format.h"

namespace kt7 {

namespace {

// The types whose value is held in u_.i as a plain integer. Currency also uses u_.i, but scaled,
// and Boolean uses u_.b, so neither may be listed here.
bool IsIntType(uint16_t t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

bool IsFloatType(uint16_t t) {
  // Dates count as floats because they share u_.d. IsNumeric does not use this test and leaves
  // dates out.
  return t == varSingle || t == varDouble || t == varDate;
}

// Half-to-even rounding of a double to an integer, false when out of range.
bool RoundToInt64(double d, int64_t& out) {
  if (!std::isfinite(d)) return false;
  // In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(d);
  // The lower bound is itself a valid int64, but the upper one, 2^63, is one too large, hence <
  // against >=. Casting a double outside this range is undefined in C++.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

bool DoubleToCurrency(double d, Currency& out) {
  int64_t raw;
  if (!RoundToInt64(d * Currency::kScale, raw)) return false;
  out = Currency::FromRaw(raw);
  return true;
}

// Currency to a whole number, half to even.
int64_t CurrencyToInt(int64_t raw) {
  int64_t q = raw / Currency::kScale;
  int64_t r = raw % Currency::kScale;
  int64_t half = Currency::kScale / 2;
  // Division truncates toward zero, so the remainder has the sign of raw. An amount of 2.5 leaves
  // q = 2 and stays 2; 3.5 leaves an odd 3 and becomes 4; -3.5 leaves -3 and becomes -4 on the
  // next line.
  if (r > half || (r == half && (q & 1) != 0)) ++q;
  if (r < -half || (r == -half && (q & 1) != 0)) --q;
  return q;
}

}  // namespace

Variant Variant::FromBytes(std::string bytes) {
  Variant v;
  v.type_ = varArray | varByte;
  v.s_ = std::move(bytes);
  return v;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
  Variant v;
  v.type_ = varArray | varVariant;
  // The items are moved into a shared constant vector. Copies of the variant point to the same
  // vector, which is why nothing may change it later.
  v.arr_ = std::make_shared<const std::vector<Variant>>(std::move(items));
  return v;
}

bool Variant::IsNumeric() const {
  return IsIntType(type_) || type_ == varSingle || type_ == varDouble || type_ == varCurrency;
}

bool Variant::IsOrdinal() const {
  return IsIntType(type_);
}

std::string Variant::TypeName(uint16_t type) {
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varSingle:
      return "Single";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varBoolean:
      return "Boolean";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varWord:
      return "Word";
    case varLongWord:
      return "LongWord";
    case varInt64:
      return "Int64";
    case varString:
      return "String";
    case varArray | varByte:
      return "Array Byte";
    case varArray | varVariant:
      return "Array Variant";
    default:
      return "Unknown";
  }
}

// Ends every failed conversion by throwing. It is declared noreturn, which is why the conversions
// need no return value after calling it.
void Variant::CastError(uint16_t to) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + TypeName(type_) +
                              ") into type (" + TypeName(to) + ")");
}

int64_t Variant::AsInt64() const {
  if (IsIntType(type_)) return u_.i;
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
      // True is -1 as a number, here and in AsDouble and AsCurrency.
      return u_.b ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate: {
      int64_t v;
      if (!RoundToInt64(u_.d, v)) CastError(varInt64);
      return v;
    }
    case varCurrency:
      return CurrencyToInt(u_.i);
    case varString: {
      int64_t v;
      // The whole-number reading comes first because a double cannot hold every integer beyond
      // 2^53. Other numeric texts are read as a float and rounded half to even.
      if (TryStrToInt64(s_, v)) return v;
      double d;
      if (TryStrToFloat(s_, d) && RoundToInt64(d, v)) return v;
      CastError(varInt64);
    }
    default:
      CastError(varInt64);
  }
}

int32_t Variant::AsInteger() const {
  int64_t v;
  if (type_ == varString) {
    int32_t i;
    if (TryStrToInt(s_, i)) return i;
  }
  try {
    // A failure in AsInt64 would name Int64 as the target, so it is caught and raised again with
    // Integer.
    v = AsInt64();
  } catch (const EVariantTypeCastError&) {
    CastError(varInteger);
  }
  if (v < INT32_MIN || v > INT32_MAX) {
    // A long word keeps its bit pattern, as the platform's cast does.
    if (type_ == varLongWord) return static_cast<int32_t>(static_cast<uint32_t>(v));
    CastError(varInteger);
  }
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  // Integers beyond 2^53 in magnitude may lose their last digits here, so VarCompareValue compares
  // two ordinals as int64.
  if (IsIntType(type_)) return static_cast<double>(u_.i);
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
      return u_.b ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate:
      return u_.d;
    case varCurrency:
      return static_cast<double>(u_.i) / Currency::kScale;
    case varString: {
      double d;
      if (TryStrToFloat(s_, d)) return d;
      CastError(varDouble);
    }
    default:
      CastError(varDouble);
  }
}

Currency Variant::AsCurrency() const {
  switch (type_) {
    case varCurrency:
      return Currency::FromRaw(u_.i);
    case varEmpty:
      return Currency{};
    case varString: {
      Currency c;
      if (TryStrToCurr(s_, c)) return c;
      CastError(varCurrency);
    }
    default:
      break;
  }
  if (IsIntType(type_)) {
    // The limit is tested by division before scaling, because multiplying first could itself
    // overflow.
    if (u_.i > INT64_MAX / Currency::kScale || u_.i < INT64_MIN / Currency::kScale)
      CastError(varCurrency);
    return Currency::FromInt(u_.i);
  }
  if (type_ == varBoolean) return Currency::FromInt(u_.b ? -1 : 0);
  if (IsFloatType(type_)) {
    Currency c;
    if (!DoubleToCurrency(u_.d, c)) CastError(varCurrency);
    return c;
  }
  CastError(varCurrency);
}

TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case varDate:
    case varSingle:
    case varDouble:
      return u_.d;
    case varEmpty:
      return 0;
    case varCurrency:
      return static_cast<double>(u_.i) / Currency::kScale;
    case varString: {
      TDateTime d;
      if (TryStrToDateTime(s_, d)) return d;
      CastError(varDate);
    }
    default:
      break;
  }
  // Numbers are taken unchanged as the TDateTime value. Booleans and Null have no date form and
  // end in the cast error below.
  if (IsIntType(type_)) return static_cast<double>(u_.i);
  CastError(varDate);
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varBoolean:
      return u_.b;
    case varEmpty:
      return false;
    case varSingle:
    case varDouble:
    case varDate:
      // Any value other than zero is true, fractions included: 0.4 gives true although AsInt64
      // would round it to 0.
      return u_.d != 0;
    case varCurrency:
      return u_.i != 0;
    case varString: {
      bool b;
      if (TryStrToBool(s_, b)) return b;
      CastError(varBoolean);
    }
    default:
      break;
  }
  if (IsIntType(type_)) return u_.i != 0;
  CastError(varBoolean);
}

std::string Variant::AsString() const {
  if (IsIntType(type_)) return IntToStr(u_.i);
  switch (type_) {
    case varEmpty:
      return "";
    case varString:
    case varArray | varByte:
      return s_;
    case varBoolean:
      return BoolToStr(u_.b);
    case varSingle:
      // A Single is stored widened to double, which turns 0.1 into about 0.10000000149. Seven
      // digits are enough to leave that tail out.
      return FloatToStrF(u_.d, TFloatFormat::ffGeneral, 7, 0);
    case varDouble:
      return FloatToStr(u_.d);
    case varCurrency:
      return CurrToStr(Currency::FromRaw(u_.i));
    case varDate:
      return DateTimeToStr(u_.d);
    default:
      CastError(varString);
  }
}

// Returns a reference into this variant, so it must not be used after the variant is changed or
// destroyed.
const std::string& Variant::AsBytes() const {
  if (type_ == varString || IsBytes()) return s_;
  CastError(varArray | varByte);
}

const Variant& Variant::operator[](int index) const {
  // A variant that is not an array has no vector and raises the same error as a bad index.
  if (!arr_ || index < 0 || index >= static_cast<int>(arr_->size()))
    throw EVariantError("Variant array index out of bounds");
  return (*arr_)[index];
}

const std::vector<Variant>& Variant::Items() const {
  // Gives variants without items an empty vector that outlives the call, so that a reference can
  // be returned.
  static const std::vector<Variant> kNone;
  return arr_ ? *arr_ : kNone;
}

bool Variant::operator==(const Variant& other) const {
  // With a clear value on either side the type codes decide, so Null and Unassigned differ from
  // each other.
  if (IsClear() || other.IsClear()) return type_ == other.type_;
  if (IsArray() || other.IsArray()) {
    if (!IsArray() || !other.IsArray()) return false;
    // The vectors compare by length and then item by item with this same operator, so nested
    // arrays work too.
    return Items() == other.Items();
  }
  if (IsBytes() || other.IsBytes()) return IsBytes() && other.IsBytes() && s_ == other.s_;
  if (type_ == varString && other.type_ == varString) return s_ == other.s_;
  // A text never equals a number here, whereas VarCompareValue reads the text as a number: "5" and
  // 5 are unequal by this operator but vrEqual there.
  if (type_ == varString || other.type_ == varString) return false;
  return VarCompareValue(*this, other) == TVariantRelationship::vrEqual;
}

std::string VarToStr(const Variant& v) {
  // Null has to be caught before AsString, which would raise a cast error for it.
  return v.IsClear() ? std::string() : v.AsString();
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  using R = TVariantRelationship;
  if (a.IsClear() || b.IsClear()) return a.Type() == b.Type() ? R::vrEqual : R::vrNotEqual;
  if (a.IsArray() || b.IsArray() || a.IsBytes() || b.IsBytes())
    return a == b ? R::vrEqual : R::vrNotEqual;
  if (a.IsString() && b.IsString()) {
    int c = AnsiCompareStr(a.AsString(), b.AsString());
    return c == 0 ? R::vrEqual : (c < 0 ? R::vrLessThan : R::vrGreaterThan);
  }
  try {
    // Two currencies, and below them two ordinals or booleans, are compared in their exact form.
    // Other pairs go through double. As true counts as -1, it equals the integer -1 and is less
    // than 1.
    if (a.Type() == varCurrency && b.Type() == varCurrency) {
      Currency x = a.AsCurrency(), y = b.AsCurrency();
      return x == y ? R::vrEqual : (x < y ? R::vrLessThan : R::vrGreaterThan);
    }
    if ((a.IsOrdinal() || a.Type() == varBoolean) && (b.IsOrdinal() || b.Type() == varBoolean)) {
      int64_t x = a.AsInt64(), y = b.AsInt64();
      return x == y ? R::vrEqual : (x < y ? R::vrLessThan : R::vrGreaterThan);
    }
    double x = a.AsDouble(), y = b.AsDouble();
    return x == y ? R::vrEqual : (x < y ? R::vrLessThan : R::vrGreaterThan);
  } catch (const EVariantError&) {
    return R::vrNotEqual;
  }
}

}  // namespace kt7
