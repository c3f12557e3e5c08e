// Parameters. Values are variants; conversions go through variant.h and the
// native forms through the same rules as fields. Nothing here reads SQL
// beyond finding parameter markers.
#include "platform/data/params.h"

#include <cmath>
#include <cstring>

#include "platform/core/bcd.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace {

// The variant type a field type converts to; varEmpty when none.
uint16_t VarTypeOfFieldType(TFieldType t) {
  // Several field types share one variant type, so the mapping can't be reversed: ftDate, ftTime
  // and ftDateTime all give varDate, and FieldTypeOfVariant turns varDate back into ftDateTime.
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
      return varString;
    case ftSmallint:
      return varSmallint;
    case ftInteger:
    case ftAutoInc:
      return varInteger;
    case ftWord:
      return varWord;
    case ftBoolean:
      return varBoolean;
    case ftFloat:
      return varDouble;
    case ftCurrency:
    case ftBCD:
      return varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return varDate;
    case ftLargeint:
      return varInt64;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      // Memos count as text above; the other BLOB types listed here hold raw bytes.
      return varArray | varByte;
    default:
      // SetDataType takes varEmpty as "cannot convert" and clears the value.
      return varEmpty;
  }
}

// Converts through the variant's own accessors, so a conversion they refuse raises here. The
// result carries exactly the requested variant type, which IsEqual compares before it compares
// values.
Variant CastTo(const Variant& v, uint16_t type) {
  switch (type) {
    case varString:
      return Variant(v.AsString());
    case varSmallint:
      return Variant(static_cast<short>(v.AsInteger()));
    case varInteger:
      return Variant(v.AsInteger());
    case varWord:
      return Variant(static_cast<unsigned short>(v.AsInteger()));
    case varBoolean:
      return Variant(v.AsBoolean());
    case varDouble:
      return Variant(v.AsDouble());
    case varCurrency:
      return Variant(v.AsCurrency());
    case varDate:
      return Variant::FromDateTime(v.AsDateTime());
    case varInt64:
      return Variant(static_cast<long long>(v.AsInt64()));
    case varArray | varByte:
      // Bytes are kept as they are; any other value becomes the bytes of its text form.
      return Variant::FromBytes(v.IsBytes() ? v.AsBytes() : v.AsString());
    default:
      throw EVariantTypeCastError("no variant form");
  }
}

}  // namespace

// Used by SetValue for a parameter that has no type yet. Currency gives ftBCD, not ftCurrency, so
// a parameter meant to be ftCurrency needs its type set first. A byte array (varArray | varByte)
// is not the plain varByte case and ends as ftUnknown.
TFieldType FieldTypeOfVariant(uint16_t t) {
  switch (t) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varInteger:
    case varLongWord:
      return ftInteger;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftBCD;
    case varDate:
      return ftDateTime;
    case varString:
      return ftString;
    case varBoolean:
      return ftBoolean;
    case varWord:
      return ftWord;
    case varInt64:
      return ftLargeint;
    default:
      return ftUnknown;
  }
}

// ---- TParam ----

TParam::TParam(TParams* params, TParamType param_type) : TCollectionItem(params) {
  ParamType = param_type;
}

// The design-time test follows the parameter's collection to that collection's owner; a parameter
// without a collection, or whose owner is no component, takes the run-time path and is cleared.
// The bound flag is left alone on every path.
void TParam::SetDataType(TFieldType type) {
  data_type_ = type;
  auto* params = dynamic_cast<TParams*>(Collection());
  auto* owner = params != nullptr ? dynamic_cast<TComponent*>(params->Owner()) : nullptr;
  if (owner != nullptr && owner->HasState(csDesigning) && !IsNull()) {
    uint16_t vt = VarTypeOfFieldType(type);
    try {
      // Raised inside the try so that a type without a variant form ends in the same Clear() as a
      // failed conversion.
      if (vt == varEmpty) throw EVariantTypeCastError("no variant form");
      value_ = CastTo(value_, vt);
    } catch (const EVariantError&) {
      Clear();
    }
  } else {
    Clear();
  }
}

// Unassigned gives unbound and null; Null gives bound and null; anything else gives bound and not
// null. Bound with Null is how a caller passes an explicit NULL.
void TParam::SetValue(const Variant& value) {
  bound_ = !value.IsEmpty();
  is_null_ = value.IsClear();
  // Only an unknown type is derived. A later value of another kind leaves the type as it is: an
  // ftInteger parameter given text stays ftInteger and holds the text.
  if (data_type_ == ftUnknown) data_type_ = FieldTypeOfVariant(value.Type());
  value_ = value;
}

// Leaves type, name and bound flag untouched; callers that need another bound state set it
// themselves.
void TParam::Clear() {
  is_null_ = true;
  value_ = Variant();
}

// In this and the other typed setters the type must come first: SetDataType clears the value at
// run time, so the reverse order would lose it. With the type already known, SetValue derives
// none.
void TParam::SetAsBoolean(bool v) {
  SetDataType(ftBoolean);
  SetValue(Variant(v));
}
void TParam::SetAsFloat(double v) {
  SetDataType(ftFloat);
  SetValue(Variant(v));
}
// Stores the same variant as SetAsBCD. Only the data type differs, and with it the native form: a
// double here, a TBcd there.
void TParam::SetAsCurrency(Currency v) {
  SetDataType(ftCurrency);
  SetValue(Variant(v));
}
void TParam::SetAsBCD(Currency v) {
  SetDataType(ftBCD);
  SetValue(Variant(v));
}
void TParam::SetAsInteger(int32_t v) {
  SetDataType(ftInteger);
  SetValue(Variant(v));
}
void TParam::SetAsSmallInt(int16_t v) {
  SetDataType(ftSmallint);
  SetValue(Variant(static_cast<short>(v)));
}
void TParam::SetAsWord(uint16_t v) {
  SetDataType(ftWord);
  SetValue(Variant(static_cast<unsigned short>(v)));
}
// The cast names the 64-bit type outright, as int64_t is `long` on some platforms and `long long`
// on others.
void TParam::SetAsLargeInt(int64_t v) {
  SetDataType(ftLargeint);
  SetValue(Variant(static_cast<long long>(v)));
}
// Date, time and date-time setters store the same kind of variant; the data type decides which
// part GetData writes.
void TParam::SetAsDate(TDateTime v) {
  SetDataType(ftDate);
  SetValue(Variant::FromDateTime(v));
}
void TParam::SetAsTime(TDateTime v) {
  SetDataType(ftTime);
  SetValue(Variant::FromDateTime(v));
}
void TParam::SetAsDateTime(TDateTime v) {
  SetDataType(ftDateTime);
  SetValue(Variant::FromDateTime(v));
}
void TParam::SetAsString(const std::string& v) {
  SetDataType(ftString);
  SetValue(Variant(v));
}
void TParam::SetAsMemo(const std::string& v) {
  SetDataType(ftMemo);
  SetValue(Variant(v));
}
// The type has to be given here, since a byte array alone would leave the parameter ftUnknown.
void TParam::SetAsBlob(const std::string& bytes) {
  SetDataType(ftBlob);
  SetValue(Variant::FromBytes(bytes));
}

bool TParam::AsBoolean() const {
  return IsNull() ? false : value_.AsBoolean();
}
double TParam::AsFloat() const {
  return IsNull() ? 0.0 : value_.AsDouble();
}
Currency TParam::AsCurrency() const {
  return IsNull() ? Currency{} : value_.AsCurrency();
}
int32_t TParam::AsInteger() const {
  return IsNull() ? 0 : value_.AsInteger();
}
int64_t TParam::AsLargeInt() const {
  return IsNull() ? 0 : value_.AsInt64();
}
TDateTime TParam::AsDateTime() const {
  return IsNull() ? 0.0 : value_.AsDateTime();
}

// The null test comes first so that Null and Unassigned never reach the variant's conversion.
// GetDataSize and GetData both use this text, which keeps the size and the bytes written in step.
std::string TParam::AsString() const {
  if (IsNull()) return std::string();
  if (value_.Type() == varBoolean) return BoolToStr(value_.AsBoolean());
  return value_.AsString();
}

void TParam::AssignField(const TField& field) {
  TFieldType type = field.DataType();
  // A field reports fixed-width text as ftString; only the string field class knows the
  // difference, hence the cast before asking.
  if (type == ftString && dynamic_cast<const TStringField*>(&field) != nullptr &&
      static_cast<const TStringField&>(field).FixedChar())
    type = ftFixedChar;
  if (type == ftMemo && field.Size() > 512) type = ftString;
  // Written directly, not through SetDataType, because the value is replaced just below and needs
  // no conversion.
  data_type_ = type;
  if (field.IsNull()) {
    Clear();
  } else {
    value_ = field.Value();
    is_null_ = false;
  }
  // A null field still counts as a given value, so the parameter is bound either way.
  bound_ = true;
  name_ = field.FieldName();
}

// Takes the field's type unrefined and keeps the parameter's own name, unlike AssignField.
void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  data_type_ = field.DataType();
  if (value.IsClear()) {
    Clear();
  } else {
    value_ = value;
    is_null_ = false;
  }
  bound_ = true;
}

// A source that is neither a parameter nor a field goes to the base class. From a parameter,
// ParamType and Size are copied too.
void TParam::Assign(const TPersistent& source) {
  if (auto* p = dynamic_cast<const TParam*>(&source)) {
    data_type_ = p->data_type_;
    if (p->IsNull()) {
      Clear();
    } else {
      value_ = p->value_;
      is_null_ = false;
    }
    bound_ = p->bound_;
    name_ = p->name_;
    ParamType = p->ParamType;
    Size = p->Size;
    return;
  }
  if (auto* f = dynamic_cast<const TField*>(&source)) {
    AssignField(*f);
    return;
  }
  TCollectionItem::Assign(source);
}

void TParam::AssignToField(TField& field) const {
  // An Unassigned value also counts as null here, so the field receives Null and never Unassigned.
  field.SetValue(IsNull() ? Variant::Null() : value_);
}

// Variant types must match before values are compared, so an integer 1 and a double 1.0 are
// unequal. ParamType and Size play no part.
bool TParam::IsEqual(const TParam& other) const {
  if (value_.Type() != other.value_.Type()) return false;
  if (!value_.IsEmpty() && !(value_ == other.value_)) return false;
  return name_ == other.name_ && data_type_ == other.data_type_ && IsNull() == other.IsNull() &&
         bound_ == other.bound_;
}

int TParam::GetDataSize() const {
  switch (data_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
      // One more for the terminating zero: "abc" needs 4 bytes, which is what GetData writes.
      return static_cast<int>(AsString().size()) + 1;
    case ftBoolean:
      return 2;
    case ftBytes:
    case ftVarBytes:
      return IsNull() ? 0 : static_cast<int>(value_.AsBytes().size());
    default:
      if (IsBlobFieldType(data_type_)) return 0;
      return NativeDataSize(data_type_, 0);
  }
}

// The caller supplies a buffer of at least GetDataSize() bytes. Values go through memcpy, so the
// buffer needs no alignment.
void TParam::GetData(void* buffer) const {
  char* p = static_cast<char*>(buffer);
  switch (data_type_) {
    case ftSmallint: {
      int16_t v = static_cast<int16_t>(AsInteger());
      std::memcpy(p, &v, 2);
      break;
    }
    case ftWord: {
      uint16_t v = static_cast<uint16_t>(AsInteger());
      std::memcpy(p, &v, 2);
      break;
    }
    case ftBoolean: {
      int16_t v = AsBoolean() ? 1 : 0;
      std::memcpy(p, &v, 2);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t v = AsInteger();
      std::memcpy(p, &v, 4);
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      TTimeStamp ts = DateTimeToTimeStamp(AsDateTime());
      if (data_type_ == ftDateTime) {
        // One count of milliseconds: day 2 at 06:00 is 2 * 86400000 + 21600000 = 194400000. The
        // day is made a double first, since real day numbers give products far beyond 32 bits.
        double v = static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
        std::memcpy(p, &v, 8);
      } else {
        int32_t v = data_type_ == ftDate ? ts.Date : ts.Time;
        std::memcpy(p, &v, 4);
      }
      break;
    }
    case ftFloat:
    case ftCurrency: {
      double v = AsFloat();
      std::memcpy(p, &v, 8);
      break;
    }
    case ftLargeint: {
      int64_t v = AsLargeInt();
      std::memcpy(p, &v, 8);
      break;
    }
    case ftBCD: {
      TBcd bcd;
      if (!CurrToBCD(AsCurrency(), bcd, 32, 4)) DatabaseError("BCD overflow");
      std::memcpy(p, &bcd, sizeof bcd);
      break;
    }
    case ftBytes:
    case ftVarBytes:
      if (!IsNull()) std::memcpy(p, value_.AsBytes().data(), value_.AsBytes().size());
      break;
    default: {
      std::string s = AsString();
      std::memcpy(p, s.c_str(), s.size() + 1);
      break;
    }
  }
}

// Reads the layouts GetData writes. The value is built in a local and stored last, so a raised
// error leaves the parameter unchanged.
void TParam::SetData(const void* buffer) {
  const char* p = static_cast<const char*>(buffer);
  Variant v;
  switch (data_type_) {
    case ftSmallint: {
      int16_t x;
      std::memcpy(&x, p, 2);
      v = Variant(static_cast<short>(x));
      break;
    }
    case ftWord: {
      uint16_t x;
      std::memcpy(&x, p, 2);
      v = Variant(static_cast<unsigned short>(x));
      break;
    }
    case ftBoolean: {
      int16_t x;
      std::memcpy(&x, p, 2);
      v = Variant(x != 0);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t x;
      std::memcpy(&x, p, 4);
      v = Variant(x);
      break;
    }
    case ftDate:
    case ftTime: {
      int32_t x;
      std::memcpy(&x, p, 4);
      TTimeStamp ts;
      if (data_type_ == ftDate) {
        ts.Date = x;
      } else {
        // A time carries no day of its own, so the fixed base day fills the date part.
        ts.Date = kDateDelta;
        ts.Time = x;
      }
      v = Variant::FromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case ftDateTime: {
      double x;
      std::memcpy(&x, p, 8);
      // Undoes GetData's sum: 194400000 / 86400000 = 2.25 gives day 2, and the remaining 21600000
      // ms are 06:00.
      double days = std::floor(x / kMSecsPerDay);
      TTimeStamp ts;
      ts.Date = static_cast<int>(days);
      ts.Time = static_cast<int>(x - days * kMSecsPerDay);
      v = Variant::FromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case ftFloat: {
      double x;
      std::memcpy(&x, p, 8);
      v = Variant(x);
      break;
    }
    case ftCurrency: {
      double x;
      std::memcpy(&x, p, 8);
      // The buffer holds a double; going through a variant gives a Currency, so the stored value
      // has the type SetAsCurrency would give it.
      v = Variant(Variant(x).AsCurrency());
      break;
    }
    case ftLargeint: {
      int64_t x;
      std::memcpy(&x, p, 8);
      v = Variant(static_cast<long long>(x));
      break;
    }
    case ftBCD: {
      TBcd bcd;
      std::memcpy(&bcd, p, sizeof bcd);
      Currency c;
      if (!BCDToCurr(bcd, c)) DatabaseError("BCD overflow");
      v = Variant(c);
      break;
    }
    case ftBytes:
    case ftVarBytes:
      DatabaseErrorFmt(db_messages::kFieldUnsupportedType, {name_});
    case ftUnknown:
      DatabaseErrorFmt(db_messages::kFieldUnknownType, {name_});
    default:
      // Reads up to the first zero byte, so the buffer must be zero-terminated.
      v = Variant(std::string(p));
      break;
  }
  SetValue(v);
}

// ---- TParams ----

TParams::TParams(TPersistent* owner)
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TParam(c); }, owner) {}

TParam* TParams::AddParam(TParam* param) {
  param->SetCollection(this);
  return param;
}

void TParams::RemoveParam(TParam* param) {
  // The test keeps a parameter that belongs to another collection from being detached from it.
  if (param->Collection() == this) param->SetCollection(nullptr);
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType param_type) {
  // The cast holds because the factory given to the base constructor makes only TParam items.
  auto* p = static_cast<TParam*>(Add());
  p->SetName(name);
  p->SetDataType(type);
  p->ParamType = param_type;
  return p;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

// Never returns nullptr, as the error call raises; GetParamList relies on this.
TParam* TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr)
    DatabaseErrorFmt(db_messages::kParameterNotFound, {name}, dynamic_cast<TComponent*>(Owner()));
  return p;
}

void TParams::AssignValues(const TParams& other) {
  for (int i = 0; i < other.Count(); ++i) {
    TParam* p = FindParam(other.Items(i)->Name());
    // Assign copies the name as well, so this parameter takes on the other's letter case.
    if (p != nullptr) p->Assign(*other.Items(i));
  }
}

// Compares position by position: the same parameters in another order are unequal.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(*other.Items(i))) return false;
  return true;
}

void TParams::GetParamList(std::vector<TParam*>& list, const std::string& names) const {
  size_t start = 0;
  // For "a; b" the parts are "a" and " b", trimmed to "b"; start then becomes 5, past the size of
  // 4, and the loop ends. Empty parts are skipped, so a trailing ';' does no harm. Names are
  // appended to what the list already holds.
  while (start <= names.size()) {
    size_t p = names.find(';', start);
    if (p == std::string::npos) p = names.size();
    std::string name = Trim(std::string_view(names).substr(start, p - start));
    if (!name.empty()) list.push_back(ParamByName(name));
    start = p + 1;
  }
}

Variant TParams::ParamValues(const std::string& names) const {
  std::vector<TParam*> list;
  GetParamList(list, names);
  // No names at all give an empty array, not an empty value.
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TParam* p : list) values.push_back(p->Value());
  return Variant::ArrayOf(std::move(values));
}

void TParams::SetParamValues(const std::string& names, const Variant& values) {
  std::vector<TParam*> list;
  // All names are looked up before any value is set, so an unknown name raises with every
  // parameter unchanged.
  GetParamList(list, names);
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetValue(values);
    return;
  }
  // Missing elements become Unassigned: "a;b;c" with two values leaves c null and unbound. A
  // single name given an array takes its first element.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetValue(i < static_cast<size_t>(values.ArrayCount()) ? values[static_cast<int>(i)]
                                                                   : Variant());
}

// Copies the text in one pass: "id = :id and t = '10:30'" becomes "id = ? and t = '10:30'". A name
// used twice gives two markers and, with do_create, two parameters, so parameters stay in marker
// order.
std::string TParams::ParseSQL(const std::string& sql, bool do_create) {
  auto name_delimiter = [](char c) {
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n' || c == '\t' ||
           c == '(' || c == '=' || c == '<' || c == '>' || c == '+' || c == '-' || c == '*' ||
           c == '/' || c == '|';
  };
  if (do_create) Clear();
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      out.push_back(c);
      // A doubled quote inside a literal closes it and at once opens it again, so 'it''s :x' is
      // copied whole.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
      continue;
    }
    if (c != ':') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      out.push_back(':');
      ++i;
      continue;
    }
    std::string name;
    size_t j = i + 1;
    if (j < sql.size() && sql[j] == '"') {
      // A name in double quotes may contain delimiters: :"my id" gives the name my id, and both
      // quotes are consumed.
      ++j;
      while (j < sql.size() && sql[j] != '"') name.push_back(sql[j++]);
      if (j < sql.size()) ++j;
    } else {
      while (j < sql.size() && !name_delimiter(sql[j])) name.push_back(sql[j++]);
    }
    // A colon without a name stays as text, and scanning goes on at the next character.
    if (name.empty()) {
      out.push_back(':');
      continue;
    }
    // Created as ftUnknown so that the first value set decides the type.
    if (do_create) CreateParam(ftUnknown, name, TParamType::ptInput);
    out.push_back('?');
    // The loop's own increment then lands on the character that ended the name, which is still
    // copied.
    i = j - 1;
  }
  return out;
}

}  // namespace kt7
