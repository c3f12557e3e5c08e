// Field and index definitions and their engine descriptors. This layer turns
// what the application declares into the records the storage layer keeps
// (field_descriptor.h, index_file_format.h) and back; it relies on the
// collections of the dataset framework and the platform's field types.
// It never writes a descriptor byte the layouts below do not name: the rest
// belongs to the table file format and must stay zero.
#include "engine/components/field_index_defs.h"

#include <algorithm>

#include "engine/components/component_messages.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// These two names stand for keys that are not declared fields. Index descriptors hold them as -1
// for RecordID and -2 for RecordHash, and both conversion directions below must agree on that.
constexpr std::string_view kRecordIDName = "RecordID";
constexpr std::string_view kRecordHashName = "RecordHash";
// Upper limit for the declared size of the sized types; the lower limit, 1, is in
// IsValidFieldSize.
constexpr int kMaxFieldSize = 512;
constexpr int kMaxBcdScale = 32;
// The engine type of a GUID is a string, and 38 is the length of its braced text form: 32 digits,
// 4 hyphens and 2 braces.
constexpr int kGuidSize = 38;

// Platform field type -> engine type and subtype, in TFieldType order.
constexpr TEngineDataType kEngineTypes[kFieldTypeCount] = {
    {0, 0},                             // ftUnknown
    {kFieldString, 0},                  // ftString
    {kFieldSmallInt, 0},                // ftSmallint
    {kFieldInteger, 0},                 // ftInteger
    {kFieldWord, 0},                    // ftWord
    {kFieldBoolean, 0},                 // ftBoolean
    {kFieldFloat, 0},                   // ftFloat
    {kFieldFloat, kSubTypeMoney},       // ftCurrency
    {kFieldBcd, 0},                     // ftBCD
    {kFieldDate, 0},                    // ftDate
    {kFieldTime, 0},                    // ftTime
    {kFieldTimestamp, 0},               // ftDateTime
    {kFieldBytes, 0},                   // ftBytes
    {kFieldVarBytes, 0},                // ftVarBytes
    {kFieldInteger, kSubTypeAutoInc},   // ftAutoInc
    {kFieldBlob, 0},                    // ftBlob
    {kFieldBlob, kSubTypeMemo},         // ftMemo
    {kFieldBlob, kSubTypeGraphic},      // ftGraphic
    {kFieldBlob, kSubTypeMemo},         // ftFmtMemo
    {kFieldBlob, 0},                    // ftParadoxOle
    {kFieldBlob, 0},                    // ftDBaseOle
    {kFieldBlob, 0},                    // ftTypedBinary
    {17, 0},                            // ftCursor
    {kFieldString, kSubTypeFixedChar},  // ftFixedChar
    {kFieldString, kSubTypeWideChar},   // ftWideString
    {kFieldLargeInt, 0},                // ftLargeint
    {20, 0},                            // ftADT
    {21, 0},                            // ftArray
    {22, 0},                            // ftReference
    {23, 0},                            // ftDataSet
    {kFieldBlob, 0},                    // ftOraBlob
    {kFieldBlob, 0},                    // ftOraClob
    {0, 0},                             // ftVariant
    {0, 0},                             // ftInterface
    {0, 0},                             // ftIDispatch
    {kFieldString, kSubTypeGuid},       // ftGuid
    {0, 0},                             // ftTimeStamp
    {0, 0},                             // ftFMTBcd
};

// Engine type 0..23 -> platform field type before the subtype is looked at.
constexpr TFieldType kFieldTypes[24] = {
    ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean, ftSmallint, ftInteger,   ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,   ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet};

// These are the types whose size is a declared length. ftBCD is left out because its size is a
// scale, with a range of its own and a separate descriptor member.
bool IsSizedType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

// The ";"-separated names of a list, each trimmed; empty names dropped.
std::vector<std::string> SplitFieldNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // The test is <= so that an empty list or a trailing ";" still yields a last, empty piece, which
  // is then dropped. "Name; City;" gives "Name" and "City".
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = Trim(std::string_view(list).substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    // For the last piece end is list.size(), so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return names;
}

// Ignores case, in line with the way BuildIndexDescriptor compares its key names.
bool ContainsName(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameText(n, name); });
}

}  // namespace

// ---- Type mapping and sizes ----------------------------------------------------------

TEngineDataType FieldTypeToEngineType(TFieldType type) {
  // As unsigned, a negative value turns into a large one, so the single bound test keeps both ends
  // inside the table.
  const unsigned t = type;
  return t < kFieldTypeCount ? kEngineTypes[t] : TEngineDataType{};
}

// The reverse of FieldTypeToEngineType, but not a full round trip because several platform types
// share one engine type. ftFmtMemo is stored as a memo BLOB and comes back as ftMemo, ftParadoxOle
// comes back as ftBlob, and ftCursor comes back as ftUnknown.
TFieldType EngineTypeToFieldType(uint8_t type, uint8_t subtype) {
  if (type >= std::size(kFieldTypes)) return ftUnknown;
  const TFieldType result = kFieldTypes[type];
  switch (type) {
    case kFieldString:
    case kFieldBytes:
    case kFieldVarBytes:
      // The character subtypes are honoured for the byte types as well, so kFieldBytes with
      // kSubTypeGuid also reads as ftGuid.
      if (subtype == kSubTypeFixedChar) return ftFixedChar;
      if (subtype == kSubTypeWideChar) return ftWideString;
      if (subtype == kSubTypeGuid) return ftGuid;
      return result;
    case kFieldBlob:
      // Reading accepts 24 and 33 as memo subtypes too, while FieldTypeToEngineType writes
      // kSubTypeMemo for both of its memo types.
      if (subtype == kSubTypeMemo || subtype == 24 || subtype == 33) return ftMemo;
      if (subtype == kSubTypeGraphic) return ftGraphic;
      return ftBlob;
    case kFieldInteger:
      return subtype == kSubTypeAutoInc ? ftAutoInc : result;
    case kFieldFloat:
      return subtype == kSubTypeMoney ? ftCurrency : result;
    default:
      return result;
  }
}

// SetDataType stores this value whenever a type is set. For ftBCD the 4 is a scale, not a length,
// and 0 means the type takes no size.
int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftBCD:
      return 4;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftArray:
      return 10;
    case ftGuid:
      return kGuidSize;
    default:
      return 0;
  }
}

// Sized types accept 1 to 512, ftBCD accepts a scale of 0 to 32, and every other type accepts
// exactly 0, so ftInteger with size 4 is refused.
bool IsValidFieldSize(TFieldType type, int size) {
  if (IsSizedType(type)) return size >= 1 && size <= kMaxFieldSize;
  if (type == ftBCD) return size >= 0 && size <= kMaxBcdScale;
  return size == 0;
}

void CheckFieldSize(TFieldType type, int size) {
  if (!IsValidFieldSize(type, size)) DatabaseError(msg::kInvalidFieldSize);
}

// ---- TMOVARIFieldDef ---------------------------------------------------------------

void TMOVARIFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  // Setting the type replaces any earlier size, even when the type is the same as before, so
  // callers must set the type first and the size afterwards.
  size_ = DefaultFieldSize(type);
  Changed(false);
}

void TMOVARIFieldDef::SetSize(int size) {
  // A size of 0 passes for every type, and AddFromDescriptor relies on this to restore a stored 0.
  // While the type is ftUnknown there is no range to test against, so any size is taken. A bad
  // size, such as 513 for ftString, raises before size_ changes.
  if (size != 0 && data_type_ != ftUnknown) CheckFieldSize(data_type_, size);
  size_ = size;
  Changed(false);
}

void TMOVARIFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed(false);
}

void TMOVARIFieldDef::SetRequired(bool value) {
  // Touches only faRequired and keeps the other attributes. SetAttributes, in contrast, replaces
  // the whole set, faRequired included.
  if (value)
    attributes_.Include(TFieldAttribute::faRequired);
  else
    attributes_.Exclude(TFieldAttribute::faRequired);
  Changed(false);
}

void TMOVARIFieldDef::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TMOVARIFieldDef*>(&source)) {
    if (other == this) return;
    SetName(other->Name());
    // The members are copied directly because the setters have side effects: SetDataType would
    // reset the size and SetSize would test it. One notification at the end covers the whole copy.
    field_no_ = other->field_no_;
    data_type_ = other->data_type_;
    size_ = other->size_;
    attributes_ = other->attributes_;
    DefaultValue = other->DefaultValue;
    MinValue = other->MinValue;
    MaxValue = other->MaxValue;
    Description = other->Description;
    CharCase = other->CharCase;
    Compression = other->Compression;
    Changed(false);
    return;
  }
  // A platform TFieldDef supplies only name, number, type, size and attributes here. The default,
  // minimum, maximum, description, case and compression of this definition keep their present
  // values.
  if (auto* def = dynamic_cast<const TFieldDef*>(&source)) {
    SetName(def->Name());
    field_no_ = def->FieldNo();
    data_type_ = def->DataType();
    size_ = def->Size();
    attributes_ = def->Attributes();
    Changed(false);
    return;
  }
  TNamedItem::Assign(source);
}

// The opposite direction drops the default, minimum, maximum, description, case and compression,
// so passing a definition through a TFieldDef does not preserve them.
void TMOVARIFieldDef::AssignTo(TPersistent& dest) const {
  if (auto* def = dynamic_cast<TFieldDef*>(&dest)) {
    def->SetFieldNo(field_no_);
    def->SetName(Name());
    def->SetDataType(data_type_);
    def->SetSize(size_);
    def->SetPrecision(0);
    def->SetAttributes(attributes_);
    def->InternalCalcField = false;
    return;
  }
  TNamedItem::AssignTo(dest);
}

// Stricter than a lookup by name: the field number takes part, so the same field at another
// position counts as different.
bool TMOVARIFieldDef::IsEqual(const TMOVARIFieldDef& other) const {
  return Name() == other.Name() && field_no_ == other.field_no_ && data_type_ == other.data_type_ &&
         size_ == other.size_ && attributes_ == other.attributes_ &&
         DefaultValue == other.DefaultValue && MinValue == other.MinValue &&
         MaxValue == other.MaxValue && Description == other.Description &&
         CharCase == other.CharCase && Compression == other.Compression;
}

// ---- TMOVARIFieldDefs --------------------------------------------------------------

TMOVARIFieldDefs::TMOVARIFieldDefs(TDataSet* dataset)
    : TDefCollection([](TCollection* c) -> TCollectionItem* { return new TMOVARIFieldDef(c); },
                     dataset) {}

TMOVARIFieldDef* TMOVARIFieldDefs::Add(const std::string& name, TFieldType data_type, int size,
                                       bool required, const std::string& default_value,
                                       const std::string& min_value, const std::string& max_value,
                                       const std::string& description, TFieldCharCase char_case,
                                       uint8_t compression) {
  // Numbers start at 1, so the third field added gets 3. BuildTableDescriptors later renumbers by
  // position, which replaces what is set here.
  return AddNumbered(Count() + 1, name, data_type, size, required, default_value, min_value,
                     max_value, description, char_case, compression);
}

TMOVARIFieldDef* TMOVARIFieldDefs::AddNumbered(
    int field_no, const std::string& name, TFieldType data_type, int size, bool required,
    const std::string& default_value, const std::string& min_value, const std::string& max_value,
    const std::string& description, TFieldCharCase char_case, uint8_t compression) {
  // Tested before BeginUpdate and before an item exists, so there is nothing to undo.
  if (name.empty()) DatabaseError(msg::kFieldNameMissing, DataSet());
  BeginUpdate();
  TMOVARIFieldDef* def = nullptr;
  try {
    def = static_cast<TMOVARIFieldDef*>(TCollection::Add());
    def->SetFieldNo(field_no);
    def->SetName(name);
    // The type must come before the size, because SetDataType overwrites the size with the
    // default. ftString with size 0 therefore ends up with 20, and with size 50 it ends up with
    // 50.
    def->SetDataType(data_type);
    // A size of 0 keeps the type's default.
    if (size != 0) def->SetSize(size);
    def->SetRequired(required);
    def->DefaultValue = default_value;
    def->MinValue = min_value;
    def->MaxValue = max_value;
    def->Description = description;
    def->CharCase = char_case;
    def->Compression = compression;
  } catch (...) {
    // If the base Add itself throws, def is still null and the delete does nothing. Otherwise the
    // half-filled item is removed. EndUpdate has to run on this path too, to pair with the
    // BeginUpdate above.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TMOVARIFieldDef* TMOVARIFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  // Find raises on a miss and so never returns null; code that only wants to test for a field
  // should use IndexOf.
  if (index < 0) DatabaseErrorFmt(msg::kFieldNotFound, {name}, DataSet());
  return Items(index);
}

TMOVARIFieldDef* TMOVARIFieldDefs::AddFromDescriptor(const TFieldDescriptor& desc) {
  // A hidden field adds no definition, so callers must expect nullptr as a normal result and not
  // as a failure.
  if (desc.Hidden != 0) return nullptr;
  const TFieldType type = EngineTypeToFieldType(desc.DataType, desc.SubType);
  // Only string and byte fields carry a length, and for BCD the scale serves as the size. For
  // other types the size stays 0, whatever the descriptor's Size holds.
  int size = 0;
  if (desc.DataType == kFieldString || desc.DataType == kFieldBytes ||
      desc.DataType == kFieldVarBytes) {
    size = desc.Size;
  } else if (desc.DataType == kFieldBcd) {
    size = desc.Scale;
  }
  TMOVARIFieldDef* def = AddNumbered(
      desc.FieldNumber, std::string(desc.Name.View()), type, size, desc.Required != 0,
      std::string(desc.DefaultValue.View()), std::string(desc.MinValue.View()),
      std::string(desc.MaxValue.View()), std::string(desc.Description.View()),
      desc.CharCase <= 2 ? static_cast<TFieldCharCase>(desc.CharCase) : TFieldCharCase::fcNoChange,
      desc.Compression);
  // The stored size, not the type's default: a BCD of scale 0 stays 0.
  if (size == 0) def->SetSize(0);
  return def;
}

void TMOVARIFieldDefs::Update() {
  // The handler runs only while the definitions are not marked as updated; without a handler the
  // call does nothing.
  if (!Updated() && UpdateHandler) UpdateHandler();
}

// ---- TMOVARIIndexDef ---------------------------------------------------------------

std::string TMOVARIIndexDef::DisplayName() const {
  // Covers only an unnamed primary index; one that has a name is shown by that name.
  if (Name().empty() && options_.Contains(TIndexOption::ixPrimary)) return "<Primary>";
  return TNamedItem::DisplayName();
}

// For an expression index the stored text is not a field list, so callers see an empty one.
// BuildIndexDescriptor then writes no key fields for it, and GetIndexForFields skips it.
std::string TMOVARIIndexDef::Fields() const {
  return options_.Contains(TIndexOption::ixExpression) ? std::string() : fields_;
}

void TMOVARIIndexDef::SetFields(const std::string& fields) {
  fields_ = fields;
  // Giving an index a field list makes it an ordinary index again; with the flag left on, Fields
  // would hide the list just set.
  options_.Exclude(TIndexOption::ixExpression);
  Changed(false);
}

void TMOVARIIndexDef::SetDescFields(const std::string& fields) {
  desc_fields_ = fields;
  // A non-empty list implies the descending option, but an empty list does not take the option
  // away.
  if (!fields.empty()) options_.Include(TIndexOption::ixDescending);
  Changed(false);
}

void TMOVARIIndexDef::SetOptions(TIndexOptions options) {
  // Must be worked out before options_ is replaced, because afterwards the old and new sets are
  // the same and the option would never look newly added.
  const bool adds_descending = options.Contains(TIndexOption::ixDescending) &&
                               !options_.Contains(TIndexOption::ixDescending);
  options_ = options;
  // Turning on descending without naming fields makes the whole key descending: fields "Name;City"
  // give the descending list "Name;City". A list already set is kept. The field list must be set
  // before the options for this to work.
  if (adds_descending && desc_fields_.empty()) desc_fields_ = fields_;
  Changed(false);
}

void TMOVARIIndexDef::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TMOVARIIndexDef*>(&source)) {
    if (other == this) return;
    SetName(other->Name());
    // Copied member by member because the setters would alter the options: SetFields clears
    // ixExpression and SetDescFields can add ixDescending.
    fields_ = other->fields_;
    desc_fields_ = other->desc_fields_;
    options_ = other->options_;
    Compression = other->Compression;
    Changed(false);
    return;
  }
  TNamedItem::Assign(source);
}

bool TMOVARIIndexDef::IsEqual(const TMOVARIIndexDef& other) const {
  // Compares the stored fields_ and not Fields(), so two expression indexes with different text
  // are not taken as equal.
  return Name() == other.Name() && fields_ == other.fields_ && desc_fields_ == other.desc_fields_ &&
         options_ == other.options_ && Compression == other.Compression;
}

// ---- TMOVARIIndexDefs --------------------------------------------------------------

TMOVARIIndexDefs::TMOVARIIndexDefs(TDataSet* dataset)
    : TDefCollection([](TCollection* c) -> TCollectionItem* { return new TMOVARIIndexDef(c); },
                     dataset) {}

TMOVARIIndexDef* TMOVARIIndexDefs::Add(const std::string& name, const std::string& fields,
                                       TIndexOptions options, const std::string& desc_fields,
                                       TIndexCompression compression) {
  // Checked before an item is created, so the existing definition is untouched and nothing needs
  // removing.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(msg::kDuplicateIndexName, {name}, DataSet());
  BeginUpdate();
  TMOVARIIndexDef* def = nullptr;
  try {
    def = static_cast<TMOVARIIndexDef*>(TCollection::Add());
    def->SetName(name);
    def->SetFields(fields);
    def->SetDescFields(desc_fields);
    // SetOptions replaces the whole set, so the ixDescending that SetDescFields may have turned on
    // is first copied into options. Without this step, descending field "City" with empty options
    // would keep its list but lose the option.
    if (def->Options().Contains(TIndexOption::ixDescending))
      options.Include(TIndexOption::ixDescending);
    // Comes after both lists. If ixDescending is asked for with no descending list, this call
    // fills the list from the fields; if the list was given, the option is already on and the list
    // stays as it is.
    def->SetOptions(options);
    def->Compression = compression;
  } catch (...) {
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TMOVARIIndexDef* TMOVARIIndexDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  // Raises instead of returning null, like the lookup in the field definitions.
  if (index < 0) DatabaseErrorFmt(msg::kIndexNotFound, {name}, DataSet());
  return Items(index);
}

// Turns key numbers back into names. With fields ID and Name, numbers {2, -1} and descending flags
// {0, 1} give the field list "Name;RecordID" and the descending list "RecordID". The result goes
// through Add, so a repeated index name raises here as well.
TMOVARIIndexDef* TMOVARIIndexDefs::AddFromDescriptor(const TIndexDescriptor& desc, bool primary,
                                                     const TMOVARIFieldDefs& fields) {
  std::string field_list;
  std::string desc_list;
  // The count comes from stored data, so it is capped at kMaxIndexKeyFields before it is used to
  // index the arrays.
  const int count = std::min<int>(desc.FieldCount, kMaxIndexKeyFields);
  for (int i = 0; i < count; ++i) {
    const int16_t number = desc.FieldNumbers[i];
    std::string name;
    if (number == -1) {
      name = kRecordIDName;
    } else if (number == -2) {
      name = kRecordHashName;
    } else if (number >= 1 && number <= fields.Count()) {
      // The 1-based number is used as a position, so the field definitions must already be filled,
      // in field-number order, before indexes are read.
      name = fields.Items(number - 1)->Name();
    } else {
      // A number such as 0, or one above the field count, is skipped without an error, and the key
      // comes out shorter.
      continue;
    }
    if (!field_list.empty()) field_list += ';';
    field_list += name;
    if (desc.FieldDescending[i] != 0) {
      if (!desc_list.empty()) desc_list += ';';
      desc_list += name;
    }
  }
  TIndexOptions options;
  if (primary) options.Include(TIndexOption::ixPrimary);
  // A descriptor with this flag but no descending key field gets every field marked as descending,
  // because Add passes the option to SetOptions with an empty list.
  if (desc.Descending != 0) options.Include(TIndexOption::ixDescending);
  if (desc.CaseInsensitive != 0) options.Include(TIndexOption::ixCaseInsensitive);
  if (desc.Unique != 0) options.Include(TIndexOption::ixUnique);
  // Values 0 to 3 convert directly; a larger stored byte becomes icNone instead of an enum value
  // outside the range.
  const auto compression = desc.Compression <= 3 ? static_cast<TIndexCompression>(desc.Compression)
                                                 : TIndexCompression::icNone;
  return Add(std::string(desc.Name.View()), field_list, options, desc_list, compression);
}

void TMOVARIIndexDefs::Update() {
  if (!Updated() && UpdateHandler) UpdateHandler();
}

TMOVARIIndexDef* TMOVARIIndexDefs::GetIndexForFields(const std::string& fields,
                                                     bool case_insensitive) {
  // The definitions may not have been loaded yet, so they are brought up to date before the
  // search.
  Update();
  auto eligible = [&](const TMOVARIIndexDef& def) {
    // Descending and expression indexes are never chosen. A case-insensitive search needs an index
    // with ixCaseInsensitive, while a case-sensitive search takes an index with or without that
    // option.
    const TIndexOptions o = def.Options();
    if (o.Contains(TIndexOption::ixDescending) || o.Contains(TIndexOption::ixExpression))
      return false;
    return !case_insensitive || o.Contains(TIndexOption::ixCaseInsensitive);
  };
  // A full pass for an exact match comes first, so a search for "Name" picks the index on "Name"
  // even when one on "Name;City" was defined earlier. The lists are compared as text, so the order
  // of the fields matters.
  for (int i = 0; i < Count(); ++i) {
    TMOVARIIndexDef* def = Items(i);
    if (eligible(*def) && SameText(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TMOVARIIndexDef* def = Items(i);
    if (!eligible(*def)) continue;
    const std::string index_fields = def->Fields();
    // A shorter list cannot start with the fields asked for, and skipping it keeps the later
    // access at fields.size() within the string.
    if (index_fields.size() < fields.size()) continue;
    if (!SameText(std::string_view(index_fields).substr(0, fields.size()), fields)) continue;
    // The match must end at a field boundary: "Name" fits "Name;City" but not "NameEx;City", where
    // the next character is "E".
    if (index_fields.size() == fields.size() || index_fields[fields.size()] == ';') return def;
  }
  return nullptr;
}

TMOVARIIndexDef* TMOVARIIndexDefs::FindIndexForFields(const std::string& fields) {
  // Searches without the case-insensitive demand, so the index returned may or may not ignore
  // case.
  TMOVARIIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(msg::kNoIndexForFields, {fields}, DataSet());
  return def;
}

// ---- Descriptors -------------------------------------------------------------------

TFieldDescriptor BuildFieldDescriptor(const TMOVARIFieldDef& def) {
  // The empty braces zero the members, so whatever is not set below, such as Size for an integer
  // field, stays 0.
  TFieldDescriptor desc{};
  const TFieldType type = def.DataType();
  const TEngineDataType engine = FieldTypeToEngineType(type);
  desc.FieldNumber = static_cast<int16_t>(def.FieldNo());
  desc.Name.Assign(def.Name());
  desc.Description.Assign(def.Description);
  // A type without a mapping is written as engine type 0 without an error, unlike in
  // BuildDescriptors for functions.
  desc.DataType = engine.Type;
  desc.SubType = engine.SubType;
  // A GUID is written with its fixed length whatever size the definition holds; the other sized
  // types use the declared size.
  if (type == ftGuid)
    desc.Size = kGuidSize;
  else if (IsSizedType(type))
    desc.Size = static_cast<uint16_t>(def.Size());
  // For BCD the definition's size goes into Scale and Size stays 0, which is the member
  // AddFromDescriptor reads back.
  if (type == ftBCD) desc.Scale = static_cast<uint8_t>(def.Size());
  desc.Required = def.Required() ? 1 : 0;
  desc.CharCase = static_cast<uint8_t>(def.CharCase);
  desc.MinValue.Assign(def.MinValue);
  desc.MaxValue.Assign(def.MaxValue);
  desc.DefaultValue.Assign(def.DefaultValue);
  desc.Compression = def.Compression;
  return desc;
}

TIndexDescriptor BuildIndexDescriptor(const TMOVARIIndexDef& def, const TMOVARIFieldDefs& fields,
                                      bool text_index) {
  // The descriptor gets no mark for a primary index; being primary shows only in where
  // BuildTableDescriptors puts the result.
  TIndexDescriptor desc{};
  const TIndexOptions options = def.Options();
  desc.Name.Assign(def.Name());
  desc.Descending = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
  desc.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
  desc.Unique = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
  desc.Compression = static_cast<uint8_t>(def.Compression);
  desc.TextIndex = text_index ? 1 : 0;
  const std::vector<std::string> names = SplitFieldNames(def.Fields());
  const std::vector<std::string> descending = SplitFieldNames(def.DescFields());
  // Names beyond kMaxIndexKeyFields are cut off before they are looked up, so an unknown name
  // among them raises nothing.
  const size_t count = std::min<size_t>(names.size(), kMaxIndexKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    int16_t number;
    // The two reserved names are tested before the field list, so a declared field called
    // "RecordID" can never be reached from an index.
    if (SameText(name, kRecordIDName)) {
      number = -1;
    } else if (SameText(name, kRecordHashName)) {
      number = -2;
    } else {
      const int index = fields.IndexOf(name);
      if (index < 0) DatabaseErrorFmt(msg::kFieldNotFound, {name}, fields.DataSet());
      // Uses the definition's own number, not its position, so the fields must have been numbered
      // before this runs.
      number = static_cast<int16_t>(fields.Items(index)->FieldNo());
    }
    desc.FieldNumbers[i] = number;
    // The flag follows the name and not the position in the descending list: fields "Name;City"
    // with descending "City" give {0, 1}. A descending name that is not a key field has no effect.
    desc.FieldDescending[i] = ContainsName(descending, name) ? 1 : 0;
  }
  desc.FieldCount = static_cast<uint8_t>(count);
  return desc;
}

TTableDefinition TTableDescriptors::Definition() const {
  TTableDefinition definition;
  definition.Fields = Fields;
  // Points into this object's own optional, so the TTableDescriptors must outlive the definition
  // and keep its primary index in place. An empty optional must not be dereferenced, which is why
  // it is tested first.
  definition.PrimaryIndex = PrimaryIndex ? &*PrimaryIndex : nullptr;
  definition.SecondaryIndexes = SecondaryIndexes;
  return definition;
}

// Takes the definitions by non-const reference because it changes them: a primary index is moved
// to the front and the fields are renumbered.
TTableDescriptors BuildTableDescriptors(TMOVARIFieldDefs& fields, TMOVARIIndexDefs& indexes) {
  // Starts at 1 because a primary index at 0 is already in place. With "ByName" and then a primary
  // index, the primary moves to 0 and "ByName" to 1. If another primary follows, it finds one at 0
  // and raises.
  for (int i = 1; i < indexes.Count(); ++i) {
    if (!indexes.Items(i)->Options().Contains(TIndexOption::ixPrimary)) continue;
    if (indexes.Items(0)->Options().Contains(TIndexOption::ixPrimary))
      DatabaseError(msg::kOnlyOnePrimaryIndex, indexes.DataSet());
    indexes.Items(i)->SetIndex(0);
  }
  TTableDescriptors result;
  result.Fields.reserve(fields.Count());
  for (int i = 0; i < fields.Count(); ++i) {
    TMOVARIFieldDef* def = fields.Items(i);
    // Numbers follow the present order, 1 for the first field. This loop must finish before the
    // index loop, since index descriptors copy these numbers.
    def->SetFieldNo(i + 1);
    result.Fields.push_back(BuildFieldDescriptor(*def));
  }
  for (int i = 0; i < indexes.Count(); ++i) {
    const TMOVARIIndexDef* def = indexes.Items(i);
    TIndexDescriptor desc = BuildIndexDescriptor(*def, fields);
    // The loop at the top has moved any primary index to position 0, so no other position needs to
    // be considered; without one, every index goes to the secondary list.
    if (i == 0 && def->Options().Contains(TIndexOption::ixPrimary))
      result.PrimaryIndex = desc;
    else
      result.SecondaryIndexes.push_back(desc);
  }
  return result;
}

}  // namespace kt7
