// Query parameters. This layer holds values as the platform's variants and
// turns them into the engine's stored forms for the statement layer; it
// relies on the field-type mapping of field_index_defs.h and the platform's
// BCD, date and variant conversions. It never reads past a value area or a
// slot it was given, and never hands the engine a size or offset that does
// not fit its 16-bit descriptor fields.
//
// Engine form of values (GetDataSize / GetData / SetData):
//
//   data type                      size          stored form
//   ftSmallint, ftWord             2             16-bit integer
//   ftBoolean                      2             16-bit 0 or 1 (non-zero reads true)
//   ftInteger, ftAutoInc           4             32-bit integer
//   ftDate                         4             day number, 0001-01-01 = 1
//   ftTime                         4             milliseconds of the day
//   ftDateTime                     8             double: day number x 86,400,000 + ms
//   ftFloat                        8             double
//   ftCurrency                     8             double (read back rounded to 1/10,000)
//   ftLargeint                     8             64-bit integer
//   ftBCD                          34            BCD, precision 32, scale 4
//   ftBytes, ftVarBytes            byte count    the bytes (never read back)
//   ftBlob and the other BLOBs     byte count    the bytes
//   ftString, ftMemo and the rest  length + 1    zero-terminated text
#include "engine/components/query_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/component_messages.h"
#include "engine/support/text_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/format.h"
#include "platform/core/string_list.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "platform/data/params.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// A BLOB's slot holds two 32-bit numbers instead of its bytes: the length at byte 0 and, at byte
// 4, the place of the bytes in the separate list of blobs, counted from 1. BuildDescriptors writes
// this record and LoadDescriptors reads it, so both must change together.
constexpr size_t kBlobRecordSize = 8;
constexpr uint8_t kBcdScale = 4;
constexpr size_t kMaxSlotBytes = UINT16_MAX;

// The value converted to the variant form of a field type; raises
// EVariantError when the type has none or the value does not convert.
Variant ConvertToFieldType(const Variant& v, TFieldType type) {
  // Used by SetDataType to carry a design-time value over to a new type. The types that end in the
  // default branch, ftParadoxOle among them, throw, and SetDataType answers that by clearing the
  // value.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
      return Variant(v.AsString());
    case ftSmallint:
      return Variant(static_cast<short>(v.AsInteger()));
    case ftInteger:
    case ftAutoInc:
      return Variant(v.AsInteger());
    case ftWord:
      return Variant(static_cast<unsigned short>(v.AsInteger()));
    case ftBoolean:
      return Variant(v.AsBoolean());
    case ftFloat:
      return Variant(v.AsDouble());
    case ftCurrency:
    case ftBCD:
      return Variant(v.AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return Variant::FromDateTime(v.AsDateTime());
    case ftLargeint:
      return Variant(static_cast<long long>(v.AsInt64()));
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      // A value that is not already bytes goes through its text, so the number 12 becomes the two
      // characters "12" and not a binary integer.
      return Variant::FromBytes(v.IsBytes() ? v.AsBytes() : v.AsString());
    default:
      throw EVariantTypeCastError("no variant form");
  }
}

// The BLOB types a parameter hands over as a BLOB buffer record.
bool IsBlobParamType(TFieldType type) {
  // ftBytes and ftVarBytes are left out on purpose of this list's callers: their bytes lie
  // directly in the value slot, so their full length counts towards the 16-bit limits in
  // BuildDescriptors, where a BLOB counts only its record.
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

bool IsTextParamType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString;
}

// Types the engine form has no place for.
bool IsUnsupportedParamType(TFieldType type) {
  switch (type) {
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
    case ftOraBlob:
    case ftOraClob:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
    case ftTimeStamp:
    case ftFMTBcd:
      return true;
    // GetDataSize, GetData and SetData treat a type they do not name, and that is not listed
    // above, as zero-terminated text. A new field type without an engine form therefore has to be
    // added to the list.
    default:
      return false;
  }
}

// Values are copied byte by byte because a slot starts with one presence byte, so its data may lie
// at an odd address where a direct typed access would not be allowed. The caller must provide
// sizeof(T) bytes.
template <typename T>
void Put(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}
template <typename T>
T Get(const uint8_t* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

}  // namespace

// ---- TMOVARIParam ----------------------------------------------------------------

TMOVARIParam::TMOVARIParam(TCollection* collection) : TCollectionItem(collection) {
  if (TMOVARIParams* params = Params()) params->Invalidate();
}

TMOVARIParam::~TMOVARIParam() {
  // Inside an update span the collection does not hear of the removal;
  // nobody may keep resolving to this parameter.
  if (TMOVARIParams* params = Params()) params->Invalidate();
}

// Null for a parameter that stands alone, or whose collection is of another class; callers have to
// check before using it.
TMOVARIParams* TMOVARIParam::Params() const {
  return dynamic_cast<TMOVARIParams*>(Collection());
}

std::string TMOVARIParam::DisplayName() const {
  return name_.empty() ? TCollectionItem::DisplayName() : name_;
}

void TMOVARIParam::SetName(const std::string& name) {
  if (name == name_) return;
  // The name decides which parameter holds the value, so cached references are dropped before
  // Changed tells others, who may read values at once.
  name_ = name;
  if (TMOVARIParams* params = Params()) params->Invalidate();
  Changed(false);
}

// Parameters of the same name share one value: the first of that name in the list holds type,
// value and flags, and the others pass reads and writes on to it. With ":id" twice in a statement,
// setting either one sets both. A parameter without a name or a list stands for itself.
TMOVARIParam* TMOVARIParam::ParamRef() const {
  auto* self = const_cast<TMOVARIParam*>(this);
  if (name_.empty()) return self;
  TMOVARIParams* params = Params();
  if (params == nullptr) return self;
  // The lookup by name walks the list, so its result is kept until generation_ changes. Whatever
  // adds, removes or renames a parameter must invalidate the list, or ref_ could point to a
  // parameter that is gone or no longer the first of its name.
  if (ref_ == nullptr || ref_generation_ != params->generation_) {
    TMOVARIParam* found = params->FindParam(name_);
    ref_ = found != nullptr ? found : self;
    ref_generation_ = params->generation_;
  }
  return ref_;
}

void TMOVARIParam::SetDataType(TFieldType type) {
  TMOVARIParam* p = ParamRef();
  p->data_type_ = type;
  TMOVARIParams* params = p->Params();
  auto* owner = params != nullptr ? dynamic_cast<TComponent*>(params->Owner()) : nullptr;
  // Only at design time does a value survive a change of type, converted where possible. At run
  // time setting the type drops the value, even when the type stays the same, so the type has to
  // be set before the value.
  if (owner != nullptr && owner->HasState(csDesigning) && !p->IsNull()) {
    try {
      p->value_ = ConvertToFieldType(p->value_, type);
    } catch (const EVariantError&) {
      p->Clear();
    }
  } else {
    p->Clear();
  }
}

void TMOVARIParam::SetValue(const Variant& value) {
  TMOVARIParam* p = ParamRef();
  // An empty variant leaves the parameter unbound, any other binds it, and the null flag is worked
  // out separately. The variant's type is taken over only while the data type is unknown. The
  // value itself is not converted here: an integer given to an ftString parameter stays an integer
  // until AsString reads it.
  p->bound_ = !value.IsEmpty();
  p->is_null_ = value.IsClear();
  if (p->data_type_ == ftUnknown) p->data_type_ = FieldTypeOfVariant(value.Type());
  p->value_ = value;
}

void TMOVARIParam::Clear() {
  // The data type and the bound flag stay as they are; Assign relies on this and sets the bound
  // flag itself afterwards.
  TMOVARIParam* p = ParamRef();
  p->is_null_ = true;
  p->value_ = Variant();
}

bool TMOVARIParam::IsNull() const {
  const TMOVARIParam* p = ParamRef();
  return p->is_null_ || p->value_.IsClear();
}

void TMOVARIParam::SetAsBoolean(bool value) {
  // The order matters here and in the setters below: SetDataType clears the value at run time, so
  // calling it second would lose what SetValue stored. Both calls resolve to the same shared
  // parameter.
  SetDataType(ftBoolean);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsFloat(double value) {
  SetDataType(ftFloat);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsCurrency(Currency value) {
  SetDataType(ftCurrency);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsBCD(Currency value) {
  SetDataType(ftBCD);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsInteger(int32_t value) {
  SetDataType(ftInteger);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsLargeInt(int64_t value) {
  SetDataType(ftLargeint);
  SetValue(Variant(static_cast<long long>(value)));
}
void TMOVARIParam::SetAsWord(uint16_t value) {
  SetDataType(ftWord);
  SetValue(Variant(static_cast<unsigned short>(value)));
}
void TMOVARIParam::SetAsSmallInt(int16_t value) {
  SetDataType(ftSmallint);
  SetValue(Variant(static_cast<short>(value)));
}
void TMOVARIParam::SetAsDate(TDateTime value) {
  SetDataType(ftDate);
  SetValue(Variant::FromDateTime(value));
}
void TMOVARIParam::SetAsTime(TDateTime value) {
  SetDataType(ftTime);
  SetValue(Variant::FromDateTime(value));
}
void TMOVARIParam::SetAsDateTime(TDateTime value) {
  SetDataType(ftDateTime);
  SetValue(Variant::FromDateTime(value));
}
void TMOVARIParam::SetAsMemo(const std::string& value) {
  SetDataType(ftMemo);
  SetValue(Variant(value));
}
void TMOVARIParam::SetAsBlob(const std::string& bytes) {
  SetDataType(ftBlob);
  SetValue(Variant::FromBytes(bytes));
}

bool TMOVARIParam::AsBoolean() const {
  // Null reads as false here and as zero in the numeric and date getters below, so callers that
  // must tell null from zero have to ask IsNull first.
  return IsNull() ? false : Value().AsBoolean();
}
double TMOVARIParam::AsFloat() const {
  return IsNull() ? 0.0 : Value().AsDouble();
}
Currency TMOVARIParam::AsBCD() const {
  return IsNull() ? Currency{} : Value().AsCurrency();
}
int32_t TMOVARIParam::AsInteger() const {
  return IsNull() ? 0 : Value().AsInteger();
}
int64_t TMOVARIParam::AsLargeInt() const {
  return IsNull() ? 0 : Value().AsInt64();
}
TDateTime TMOVARIParam::AsDateTime() const {
  return IsNull() ? 0.0 : Value().AsDateTime();
}

std::string TMOVARIParam::AsString() const {
  if (IsNull()) return std::string();
  const Variant& v = Value();
  if (v.Type() == varBoolean) return BoolToStr(v.AsBoolean());
  if (v.IsBytes()) return v.AsBytes();
  return v.AsString();
}

std::string TMOVARIParam::ValueBytes() const {
  if (IsNull()) return std::string();
  const Variant& v = Value();
  // Bytes and strings are handed over unchanged, other values as their text. GetDataSize and
  // GetData both use this for the byte types, which keeps the announced size equal to the number
  // of bytes copied.
  return v.IsBytes() || v.IsString() ? v.AsBytes() : AsString();
}

void TMOVARIParam::LoadFromStream(TStream& stream, TFieldType data_type) {
  // The whole stream is read from its start, wherever it stood, and a negative size counts as
  // empty. The content is kept as a string variant even for a BLOB type; that works because
  // ValueBytes passes a string's bytes on unchanged.
  SetDataType(data_type);
  std::string bytes(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetValue(Variant(std::move(bytes)));
}

void TMOVARIParam::SaveToStream(TStream& stream) const {
  const std::string text = AsString();
  stream.SetPosition(0);
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TMOVARIParam::Assign(const TPersistent& source) {
  // Type, value, flags: on the parameter that holds them.
  auto take = [this](TFieldType type, bool is_null, const Variant& value, bool bound) {
    // Resolved on each call, after SetName has run: with the new name this parameter may defer to
    // an earlier one, and then that one must receive the type and value.
    TMOVARIParam* p = ParamRef();
    p->data_type_ = type;
    if (is_null) {
      p->Clear();
    } else {
      p->value_ = value;
      p->is_null_ = false;
    }
    p->bound_ = bound;
  };
  if (auto* other = dynamic_cast<const TMOVARIParam*>(&source)) {
    if (other == this) return;
    SetName(other->Name());
    take(other->DataType(), other->IsNull(), other->Value(), other->Bound());
    return;
  }
  if (auto* param = dynamic_cast<const TParam*>(&source)) {
    SetName(param->Name());
    take(param->DataType(), param->IsNull(), param->Value(), param->Bound());
    return;
  }
  if (auto* field = dynamic_cast<const TField*>(&source)) {
    TFieldType type = field->DataType();
    // A memo field with a size above kMaxParamStringLength is taken as ftString. TravelsAsBlob
    // then decides by the actual length of the text whether it is sent as a BLOB.
    if (type == ftMemo && field->Size() > kMaxParamStringLength) type = ftString;
    SetName(field->FieldName());
    take(type, field->IsNull(), field->IsNull() ? Variant() : field->Value(), true);
    return;
  }
  if (auto* strings = dynamic_cast<const TStrings*>(&source)) {
    SetAsMemo(strings->Text());
    return;
  }
  TCollectionItem::Assign(source);
}

void TMOVARIParam::AssignTo(TPersistent& dest) const {
  if (auto* param = dynamic_cast<TParam*>(&dest)) {
    TCollection* collection = param->Collection();
    // The update span holds back the target collection's notifications until type, value, bound
    // flag and name are all in place. EndUpdate has to run on the failing path too, or the
    // collection would stay silent for good.
    if (collection != nullptr) collection->BeginUpdate();
    try {
      param->SetDataType(DataType());
      if (IsNull())
        param->Clear();
      else
        param->SetValue(Value());
      param->SetBound(Bound());
      param->SetName(Name());
    } catch (...) {
      if (collection != nullptr) collection->EndUpdate();
      throw;
    }
    if (collection != nullptr) collection->EndUpdate();
    return;
  }
  TCollectionItem::AssignTo(dest);
}

void TMOVARIParam::AssignToField(TField& field) const {
  field.SetValue(IsNull() ? Variant::Null() : Value());
}

bool TMOVARIParam::IsEqual(const TMOVARIParam& other) const {
  const Variant& a = Value();
  const Variant& b = other.Value();
  // Variants of different types count as different without being compared, so integer 1 and text
  // "1" are not equal. Names are compared here with case, although FindParam ignores it.
  if (a.Type() != b.Type()) return false;
  if (!a.IsEmpty() && !(a == b)) return false;
  return name_ == other.name_ && DataType() == other.DataType() && IsNull() == other.IsNull() &&
         Bound() == other.Bound();
}

// ---- Engine form -------------------------------------------------------------------

int TMOVARIParam::GetDataSize() const {
  // The result must match what GetData writes for the same type, as callers reserve exactly this
  // many bytes. A type added to one switch has to be added to the other.
  const TFieldType type = DataType();
  switch (type) {
    case ftUnknown:
      DatabaseErrorFmt(msg::kFieldUnknownType, {name_});
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftDateTime:
    case ftFloat:
    case ftCurrency:
    case ftLargeint:
      return 8;
    case ftBCD:
      return static_cast<int>(sizeof(TBcd));
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return static_cast<int>(ValueBytes().size());
    default:
      if (IsUnsupportedParamType(type)) DatabaseErrorFmt(msg::kFieldUnsupportedType, {name_});
      // One more for the terminating zero, so "abc" takes 4 bytes and an empty or null text takes
      // 1.
      return static_cast<int>(AsString().size()) + 1;
  }
}

void TMOVARIParam::GetData(void* buffer) const {
  const TFieldType type = DataType();
  switch (type) {
    case ftSmallint:
      Put<int16_t>(buffer, static_cast<int16_t>(AsInteger()));
      return;
    case ftWord:
      Put<uint16_t>(buffer, static_cast<uint16_t>(AsInteger()));
      return;
    case ftBoolean:
      Put<int16_t>(buffer, AsBoolean() ? 1 : 0);
      return;
    case ftInteger:
    case ftAutoInc:
      Put<int32_t>(buffer, AsInteger());
      return;
    case ftDate:
      Put<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Date);
      return;
    case ftTime:
      Put<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Time);
      return;
    case ftDateTime: {
      const TTimeStamp ts = DateTimeToTimeStamp(AsDateTime());
      // The day is widened to double before the multiplication because the product soon leaves 32
      // bits: day 25 already gives 2,160,000,000. Day 2 at one second past midnight becomes 2 x
      // 86,400,000 + 1,000 = 172,801,000.
      Put<double>(buffer, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
      return;
    }
    case ftFloat:
    case ftCurrency:
      Put<double>(buffer, AsFloat());
      return;
    case ftLargeint:
      Put<int64_t>(buffer, AsLargeInt());
      return;
    case ftBCD: {
      TBcd bcd{};
      if (!CurrToBCD(AsBCD(), bcd, 32, kBcdScale)) DatabaseError("BCD overflow");
      std::memcpy(buffer, &bcd, sizeof bcd);
      return;
    }
    case ftUnknown:
      DatabaseErrorFmt(msg::kFieldUnknownType, {name_});
    default:
      break;
  }
  if (IsUnsupportedParamType(type)) DatabaseErrorFmt(msg::kFieldUnsupportedType, {name_});
  // The same split as in GetDataSize: these types are raw bytes without a terminator, while ftMemo
  // falls through to the text below and gets its closing zero.
  if (type == ftBytes || type == ftVarBytes || (IsBlobParamType(type) && type != ftMemo)) {
    const std::string bytes = ValueBytes();
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return;
  }
  const std::string text = AsString();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

void TMOVARIParam::SetData(const void* buffer, size_t size) {
  const TFieldType type = DataType();
  // Fixed-size forms are read from a zero-padded copy, so a short slot
  // never reads past its end.
  uint8_t fixed[sizeof(TBcd)] = {};
  std::memcpy(fixed, buffer, std::min(size, sizeof fixed));
  Variant v;
  switch (type) {
    case ftUnknown:
      DatabaseErrorFmt(msg::kFieldUnknownType, {name_});
    case ftSmallint:
      v = Variant(static_cast<short>(Get<int16_t>(fixed)));
      break;
    case ftWord:
      v = Variant(static_cast<unsigned short>(Get<uint16_t>(fixed)));
      break;
    case ftBoolean:
      v = Variant(Get<int16_t>(fixed) != 0);
      break;
    case ftInteger:
    case ftAutoInc:
      v = Variant(Get<int32_t>(fixed));
      break;
    case ftDate: {
      TTimeStamp ts;
      ts.Date = Get<int32_t>(fixed);
      ts.Time = 0;
      v = Variant::FromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case ftTime: {
      TTimeStamp ts;
      // kDateDelta is the day number of the platform's date zero, so the result carries only the
      // time of day and no date part.
      ts.Date = kDateDelta;
      ts.Time = Get<int32_t>(fixed);
      v = Variant::FromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case ftDateTime: {
      const double ms = Get<double>(fixed);
      // Undoes the sum made by GetData: 172,801,000 gives day 2 and leaves 1,000 ms. Rounding down
      // rather than towards zero keeps the remaining milliseconds from going negative for values
      // below zero.
      const double days = std::floor(ms / kMSecsPerDay);
      TTimeStamp ts;
      ts.Date = static_cast<int>(days);
      ts.Time = static_cast<int>(ms - days * kMSecsPerDay);
      v = Variant::FromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case ftFloat:
      v = Variant(Get<double>(fixed));
      break;
    case ftCurrency:
      v = Variant(Currency::FromDouble(Get<double>(fixed)));
      break;
    case ftLargeint:
      v = Variant(static_cast<long long>(Get<int64_t>(fixed)));
      break;
    case ftBCD: {
      TBcd bcd;
      std::memcpy(&bcd, fixed, sizeof bcd);
      Currency c;
      if (!BCDToCurr(bcd, c)) DatabaseError("BCD overflow");
      v = Variant(c);
      break;
    }
    case ftBytes:
    case ftVarBytes:
      DatabaseErrorFmt(msg::kFieldUnsupportedType, {name_});
    default:
      if (IsUnsupportedParamType(type)) DatabaseErrorFmt(msg::kFieldUnsupportedType, {name_});
      if (IsBlobParamType(type) && type != ftMemo) {
        SetBlobData(buffer, size);
        return;
      }
      {
        const char* text = static_cast<const char*>(buffer);
        // The text ends at its first zero or at the end of the slot, whichever comes first, so a
        // missing terminator does no harm.
        v = Variant(std::string(text, strnlen(text, size)));
      }
      break;
  }
  SetValue(v);
}

void TMOVARIParam::SetBlobData(const void* buffer, size_t size) {
  std::string bytes(static_cast<const char*>(buffer), size);
  const TFieldType type = DataType();
  // Memo types are stored as text and the others as bytes. Unlike SetData, this keeps the full
  // size, so zeros inside a memo survive when it arrives as a BLOB.
  if (type == ftMemo || type == ftFmtMemo)
    SetValue(Variant(std::move(bytes)));
  else
    SetValue(Variant::FromBytes(std::move(bytes)));
}

bool TMOVARIParam::TravelsAsBlob() const {
  const TFieldType type = DataType();
  // A BLOB type goes this way even when null. A text type does so only with a value longer than
  // kMaxParamStringLength, so the answer can change with each new value and has to be asked anew
  // for each execution.
  if (IsBlobParamType(type)) return true;
  if (!IsTextParamType(type) || IsNull()) return false;
  const Variant& v = Value();
  const size_t length = v.IsString() ? v.AsBytes().size() : AsString().size();
  return length > static_cast<size_t>(kMaxParamStringLength);
}

TEngineDataType TMOVARIParam::EngineDataType() const {
  const TFieldType type = DataType();
  // A long text is announced to the engine as a memo BLOB, in step with TravelsAsBlob. The
  // parameter's own data type stays a text type, so a shorter value later is sent as a plain
  // string again.
  if (IsTextParamType(type) && TravelsAsBlob()) return {kFieldBlob, kSubTypeMemo};
  return FieldTypeToEngineType(type);
}

void TMOVARIParam::SetEngineDataType(uint8_t type, uint8_t subtype) {
  // This goes through SetDataType and so drops the value at run time; LoadDescriptors therefore
  // calls it before it stores the value.
  SetDataType(EngineTypeToFieldType(type, subtype));
}

// ---- TMOVARIParams ---------------------------------------------------------------

TMOVARIParams::TMOVARIParams(TPersistent* owner)
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TMOVARIParam(c); }, owner) {}

void TMOVARIParams::Update(TCollectionItem* /*item*/) {
  // A change to the list can alter which parameter comes first under a name, so all cached
  // references are dropped, whatever item was reported.
  Invalidate();
}

TMOVARIParam* TMOVARIParams::Items(int index) const {
  // Gives the parameter that holds the value, which for a repeated name is an earlier one than the
  // item at this index. Code that needs the item itself uses RawItems.
  return RawItems(index)->ParamRef();
}

TMOVARIParam* TMOVARIParams::AddParam(const std::string& name, TFieldType data_type) {
  auto* param = static_cast<TMOVARIParam*>(Add());
  param->SetName(name);
  // For a repeated name the type would go to the first parameter of that name and clear its value,
  // so an unknown type is not passed on. ParseSQL relies on this when it adds each reference
  // without a type.
  if (data_type != ftUnknown) param->SetDataType(data_type);
  return param;
}

TMOVARIParam* TMOVARIParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // Must read the raw items: Items calls ParamRef, which calls this method, and the two would
    // call each other without end.
    TMOVARIParam* param = RawItems(i);
    if (SameText(param->Name(), name)) return param;
  }
  return nullptr;
}

TMOVARIParam* TMOVARIParams::ParamByName(const std::string& name) const {
  TMOVARIParam* param = FindParam(name);
  if (param == nullptr)
    DatabaseErrorFmt(msg::kParameterNotFound, {name}, dynamic_cast<TComponent*>(Owner()));
  return param;
}

void TMOVARIParams::AssignValues(const TMOVARIParams& other) {
  for (int i = 0; i < other.Count(); ++i) {
    TMOVARIParam* source = other.RawItems(i);
    // Values are matched by name and not by position; names missing here are skipped, and
    // parameters without a counterpart keep their values.
    if (TMOVARIParam* param = FindParam(source->Name())) param->Assign(*source);
  }
}

bool TMOVARIParams::IsEqual(const TMOVARIParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!RawItems(i)->IsEqual(*other.RawItems(i))) return false;
  return true;
}

// ParseSQL copies one statement of the text, from `position`:
//   - blanks and control characters (codes below 33) are copied; CR, CR LF and
//     LF each count one line (the column restarts at 1; every other character
//     moves the column by one);
//   - "--" to the end of the line is copied; "/*" ... "*/" is passed on as
//     "/*" "*/" without its contents;
//   - a text in single or double quotes is copied whole (a doubled quote does
//     not end it), and so is a name in square brackets;
//   - ":" starts a parameter reference: a name in double quotes (doubled
//     quotes allowed), in square brackets, or a run of identifier characters
//     and "!", "$", "@"; it becomes "?", and a named reference adds a
//     parameter when asked to;
//   - ";" ends the statement: it is dropped, and the blanks and comments that
//     follow it are still copied.
TParsedStatement TMOVARIParams::ParseSQL(const std::string& sql, size_t& position,
                                         bool create_params, int& line, int& column) {
  TParsedStatement result;
  result.StartLine = line;
  result.StartColumn = column;
  // Cleared on each call, so when a script is parsed statement by statement the list holds only
  // the parameters of the latest one.
  if (create_params) Clear();
  std::string& out = result.Text;
  const size_t n = sql.size();
  size_t i = std::min(position, n);
  out.reserve(n - i);

  // Consumes one character (a CR LF pair as one line break), copying it
  // when asked.
  auto step = [&](bool copy) {
    const char c = sql[i++];
    if (copy) out.push_back(c);
    if (c == '\r') {
      if (i < n && sql[i] == '\n') {
        if (copy) out.push_back('\n');
        ++i;
      }
      ++line;
      column = 1;
    } else if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  };
  auto at = [&](size_t k, char c) { return k < n && sql[k] == c; };
  // A comment at i, copied or passed on; false when there is none.
  auto comment = [&]() {
    if (at(i, '-') && at(i + 1, '-')) {
      while (i < n && sql[i] != '\r' && sql[i] != '\n') step(true);
      return true;
    }
    if (at(i, '/') && at(i + 1, '*')) {
      out += "/*";
      // Characters that are left out still go through step, so line and column keep describing the
      // source text and not the shortened copy.
      step(false);
      step(false);
      while (i < n && !(sql[i] == '*' && at(i + 1, '/'))) step(false);
      if (i < n) {
        step(false);
        step(false);
        out += "*/";
      }
      return true;
    }
    return false;
  };
  // A quoted run ending at `close`; a doubled close character stays inside.
  auto quoted = [&](char close, bool copy, std::string* name) {
    step(copy);
    while (i < n) {
      if (sql[i] == close) {
        // For ":"x""y"" the doubled quote adds a single quote to the name, giving x"y, and the run
        // goes on. A square bracket has no such form and ends at the first "]". A run that is not
        // closed extends to the end of the text.
        if (close != ']' && at(i + 1, close)) {
          if (name != nullptr) name->push_back(close);
          step(copy);
          step(copy);
          continue;
        }
        step(copy);
        return;
      }
      if (name != nullptr) name->push_back(sql[i]);
      step(copy);
    }
  };

  while (i < n) {
    const char c = sql[i];
    if (c == ';') {
      step(false);
      while (i < n) {
        // The cast is needed where char is signed: bytes from 128 up would be negative there and
        // pass for blanks.
        if (static_cast<uint8_t>(sql[i]) < 33)
          step(true);
        else if (!comment())
          break;
      }
      break;
    }
    if (comment()) continue;
    // Quoted runs are consumed whole, so a ";" or ":" inside them neither ends the statement nor
    // starts a parameter.
    if (c == '\'' || c == '"') {
      quoted(c, true, nullptr);
    } else if (c == '[') {
      quoted(']', true, nullptr);
    } else if (c == ':') {
      step(false);
      std::string name;
      if (at(i, '"')) {
        quoted('"', false, &name);
      } else if (at(i, '[')) {
        quoted(']', false, &name);
      } else {
        while (i < n && (IsIdentifierChar(sql[i]) || IsExtraIdentifierChar(sql[i]))) {
          name.push_back(sql[i]);
          step(false);
        }
      }
      out.push_back('?');
      // A repeated name adds another parameter, so that named references and list items stay in
      // step by position, as the field numbers in BuildDescriptors need. The copies share one
      // value through ParamRef.
      if (create_params && !name.empty()) AddParam(name);
    } else {
      step(true);
    }
  }
  // The next call can start here, with line and column carried along. For "a=:id; b" from position
  // 0 the text is "a=? ", the position becomes 7, at the "b", and the column has moved from 1 to
  // 8.
  position = i;
  return result;
}

TParamDescriptors TMOVARIParams::BuildDescriptors() const {
  TParamDescriptors result;
  const int count = Count();
  // Types and sizes first, so that nothing is allocated for a list that fails.
  std::vector<uint16_t> sizes(count);
  std::vector<TEngineDataType> types(count);
  std::vector<bool> blobs(count);
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const TMOVARIParam* param = Items(i);
    types[i] = param->EngineDataType();
    if (types[i].Type == 0) DatabaseErrorFmt(msg::kNoParameterType, {RawItems(i)->Name()});
    blobs[i] = param->TravelsAsBlob();
    // A BLOB counts 8 bytes plus the presence byte whatever its length, so long texts and BLOBs do
    // not run into the 16-bit limit below.
    const size_t size = blobs[i] ? kBlobRecordSize : static_cast<size_t>(param->GetDataSize());
    // Sizes and slot offsets are 16-bit in the descriptors.
    if (size > kMaxSlotBytes || total + size + 1 > kMaxSlotBytes)
      DatabaseError(msg::kInvalidFieldSize);
    sizes[i] = static_cast<uint16_t>(size);
    total += size + 1;
  }

  result.Descriptors.resize(count);
  // The zero fill matters: the slot of a null parameter is not written apart from its presence
  // byte, so a null BLOB keeps reference 0, which LoadDescriptors takes as no data.
  result.Values.assign(total, 0);
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const TMOVARIParam* param = Items(i);
    TFieldDescriptor& desc = result.Descriptors[i];
    desc.FieldNumber = static_cast<int16_t>(i + 1);
    desc.Name.Assign(RawItems(i)->Name());
    desc.DataType = types[i].Type;
    desc.SubType = types[i].SubType;
    desc.DataSize = sizes[i];
    desc.DataScale = types[i].Type == kFieldBcd ? kBcdScale : 0;
    // Offsets point to the presence byte and not to the data. An integer followed by the text
    // "abc" gives offsets 0 and 5, each slot being 1 + 4 bytes, and 10 bytes in all. The cast
    // cannot lose anything because the first pass limited the total.
    desc.Offset = static_cast<uint16_t>(offset);

    uint8_t* slot = result.Values.data() + offset;
    uint8_t* data = slot + 1;
    bool present = !param->IsNull();
    if (present) {
      if (blobs[i]) {
        result.Blobs.push_back(param->ValueBytes());
        Put<uint32_t>(data, static_cast<uint32_t>(result.Blobs.back().size()));
        // Taken after the push, so the first BLOB gets reference 1. A 10-byte first BLOB leaves
        // the record 10, 1 in its slot.
        Put<uint32_t>(data + 4, static_cast<uint32_t>(result.Blobs.size()));
      } else {
        param->GetData(data);
        if (types[i].Type == kFieldString) {
          // An empty or all-blank text is passed as null; a fixed-width
          // text keeps its blanks.
          auto* text = reinterpret_cast<char*>(data);
          // For "ab" and two blanks the length goes from 4 to 2 and the blanks become zeros, while
          // DataSize stays 5, as the slots were laid out in the first pass.
          size_t length = strnlen(text, sizes[i]);
          if (types[i].SubType != kSubTypeFixedChar) {
            while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
          }
          present = length > 0;
        }
      }
    }
    slot[0] = present ? 1 : 0;
    offset += sizes[i] + 1;
  }
  return result;
}

void TMOVARIParams::LoadDescriptors(std::span<const TFieldDescriptor> descriptors,
                                    std::span<const uint8_t> values,
                                    std::span<const std::string> blobs) {
  Clear();
  for (const TFieldDescriptor& desc : descriptors) {
    TMOVARIParam* param = AddParam(std::string(desc.Name.View()));
    param->SetEngineDataType(desc.DataType, desc.SubType);
    const size_t offset = desc.Offset;
    const size_t size = desc.DataSize;
    // The bounds are tested first, since only then may the presence byte be read. A slot that is
    // null or does not fit leaves its parameter with name and type but no value.
    if (offset + 1 + size > values.size() || values[offset] == 0) continue;
    const uint8_t* data = values.data() + offset + 1;
    if (desc.DataType == kFieldBlob) {
      if (size < kBlobRecordSize) continue;
      const uint32_t length = Get<uint32_t>(data);
      const uint32_t reference = Get<uint32_t>(data + 4);
      if (reference == 0 || reference > blobs.size()) continue;
      const std::string& bytes = blobs[reference - 1];
      // The shorter of the recorded and the actual length is used, so a record that claims too
      // much does not read past the BLOB's bytes.
      param->SetBlobData(bytes.data(), std::min<size_t>(length, bytes.size()));
    } else {
      param->SetData(data, size);
    }
  }
}

}  // namespace kt7
