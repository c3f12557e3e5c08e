// The field base: value access through the dataset, variants, texts and the
// field events. The typed conversions live in fields.cpp; this file never
// looks at a native form beyond its size.
#include "platform/data/field.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"

namespace kt7 {

// Moves one column's value between callers and the dataset's record. Getters and IsNull end in
// GetData, which takes the bytes from the value under validation, from a direct slot in the
// record, or from the dataset; setters and Clear end in SetData. The base class refuses the basic
// typed conversions, so derived classes override those they support. TFields keeps the ordered
// list and finds fields by name through a small table of recent answers backed by a scan or a hash
// index. Both depend on Changed being called after an edit to the list or to a field's name.
TField::TField(TComponent* owner, TFieldType data_type)
    : TComponent(owner), data_type_(data_type) {}

// dataset_ is cleared before RemoveField, so whatever the dataset does while removing the field
// finds it already detached.
TField::~TField() {
  Destroying();
  if (dataset_ != nullptr) {
    TDataSet* ds = dataset_;
    dataset_ = nullptr;
    ds->RemoveField(this);
  }
}

void TField::CheckInactive() const {
  if (dataset_ != nullptr) dataset_->CheckInactive();
}

// The checks come before the first change, so a raised error leaves the field attached where it
// was. An unnamed field skips the duplicate test.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->CheckInactive();
  if (dataset != nullptr) {
    dataset->CheckInactive();
    if (!field_name_.empty() && dataset->fields_.FindField(field_name_) != nullptr)
      DatabaseErrorFmt(db_messages::kDuplicateFieldName, {field_name_}, dataset);
  }
  if (dataset_ != nullptr) dataset_->RemoveField(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->AddField(this);
}

void TField::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  if (dataset_ != nullptr) {
    // FindField ignores case, so changing "Name" to "NAME" finds this same field; the test against
    // this lets such a respelling through.
    TField* other = dataset_->fields_.FindField(name);
    if (other != nullptr && other != this)
      DatabaseErrorFmt(db_messages::kDuplicateFieldName, {name}, dataset_);
  }
  field_name_ = name;
  // The name index holds copies of the names, so without this call lookups would go on answering
  // to the old name.
  if (dataset_ != nullptr) dataset_->fields_.Changed();
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == field_kind_) return;
  CheckInactive();
  field_kind_ = kind;
}

int TField::Index() const {
  return dataset_ == nullptr ? -1 : dataset_->fields_.IndexOf(this);
}

void TField::SetIndex(int index) {
  if (dataset_ == nullptr) return;
  auto& v = dataset_->fields_.list_;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end()) return;
  // The index counts positions after the field has been taken out. With A, B, C, moving A to 2
  // leaves B, C and inserts at 2, giving B, C, A; an index of 9 is cut to 2 and gives the same
  // order.
  v.erase(it);
  if (index < 0) index = 0;
  if (index > static_cast<int>(v.size())) index = static_cast<int>(v.size());
  v.insert(v.begin() + index, this);
  dataset_->fields_.Changed();
  dataset_->DataEvent(TDataEvent::deFieldListChange, 0);
}

void TField::SetSize(int size) {
  CheckInactive();
  size_ = size;
}

int TField::DataSize() const {
  return 0;
}

int TField::DisplayWidth() const {
  return display_width_ > 0 ? display_width_ : (size_ > 0 ? size_ : 10);
}

bool TField::CanModify() const {
  if (ReadOnly) return false;
  if (field_kind_ != TFieldKind::fkData && field_kind_ != TFieldKind::fkInternalCalc) return false;
  return dataset_ != nullptr && dataset_->CanModify();
}

// ---- values ----

bool TField::GetData(void* buffer) const {
  if (dataset_ == nullptr) DatabaseErrorFmt(db_messages::kDataSetMissing, {DisplayName()});
  // While OnValidate runs, reads of this field return the proposed value instead of the record's,
  // so the handler can use the ordinary getters. A null proposed buffer reads as a null field.
  if (validating_) {
    if (validate_buffer_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, validate_buffer_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (direct_size_ > 0) {
    // Without a direct record buffer the read falls through to the dataset below.
    if (const uint8_t* record = dataset_->DirectRecordBuffer()) {
      // The flag byte comes first and the value right after it: with an offset of 10 and a size of
      // 4, the flag is byte 10 and the value bytes 11 to 14. The value is copied even when the
      // flag says null, so the buffer means something only when the result is true.
      const uint8_t* slot = record + direct_offset_;
      if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(direct_size_));
      return slot[0] != 0;
    }
  }
  return dataset_->ReadFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) DatabaseErrorFmt(db_messages::kDataSetMissing, {DisplayName()});
  // A false result from StoreFieldDirect means the write still has to go through the dataset.
  if (direct_store_ != TDirectStore::dstNone && dataset_->StoreFieldDirect(this, buffer)) return;
  dataset_->WriteFieldData(this, buffer);
}

// The buffer is borrowed for the length of the handler only. Both ways out reset the state,
// because a later GetData would otherwise read through a pointer whose memory may be gone. An
// exception from the handler passes on to the caller, which is how a value is refused.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validate_buffer_ = buffer;
  validating_ = true;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = false;
    validate_buffer_ = nullptr;
    throw;
  }
  validating_ = false;
  validate_buffer_ = nullptr;
}

void TField::FocusControl() {
  if (dataset_ != nullptr && dataset_->Active())
    dataset_->DataEvent(TDataEvent::deFocusControl, reinterpret_cast<intptr_t>(this));
}

bool TField::IsNull() const {
  // A null buffer makes GetData report only whether a value is present, with nothing copied.
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::AccessError(const char* type_name) const {
  DatabaseErrorFmt(db_messages::kFieldAccessError, {DisplayName(), type_name});
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  DatabaseErrorFmt(db_messages::kFieldRangeError, {value, DisplayName(), min, max});
}

// AccessError does not return, so these base accessors need no return value; a derived class
// overrides the ones its native form can serve.
std::string TField::AsString() const {
  AccessError("String");
}
void TField::SetAsString(const std::string&) {
  AccessError("String");
}
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
// Currency goes through the float accessors in both directions, so a class that overrides only
// those gets currency access as well.
Currency TField::AsCurrency() const {
  return Variant(AsFloat()).AsCurrency();
}
void TField::SetAsCurrency(Currency value) {
  SetAsFloat(value.ToDouble());
}
TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}

Variant TField::GetAsVariant() const {
  AccessError("Variant");
}
void TField::SetVarValue(const Variant&) {
  AccessError("Variant");
}

Variant TField::Value() const {
  // GetAsVariant is asked only for a value that is present, so overrides are not reached through
  // here for a null field.
  if (IsNull()) return Variant::Null();
  return GetAsVariant();
}

void TField::SetValue(const Variant& value) {
  if (value.IsClear()) {
    Clear();
    return;
  }
  try {
    SetVarValue(value);
  } catch (const EVariantError&) {
    DatabaseErrorFmt(db_messages::kInvalidVarByteArray, {DisplayName()});
  }
}

Variant TField::OldValue() const {
  if (dataset_ == nullptr) DatabaseErrorFmt(db_messages::kDataSetMissing, {DisplayName()});
  return dataset_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

void TField::AssignValue(const Variant& value) {
  switch (value.Type()) {
    case varEmpty:
    case varNull:
      Clear();
      return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      SetAsInteger(value.AsInteger());
      return;
    // These types can exceed the int32_t that SetAsInteger takes, for example 3,000,000,000
    // against a limit of 2,147,483,647, so the variant is handed over whole.
    case varLongWord:
    case varInt64:
      SetValue(value);
      return;
    case varSingle:
    case varDouble:
      SetAsFloat(value.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(value.AsCurrency());
      return;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      return;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      return;
    case varString:
      SetAsString(value.AsString());
      return;
    default:
      SetValue(value);
      return;
  }
}

void TField::Assign(const TPersistent& source) {
  // Only the value is taken from another field, not its name, size or formatting. A null source
  // arrives as a Null variant, which SetValue turns into Clear.
  if (auto* other = dynamic_cast<const TField*>(&source)) {
    SetValue(other->Value());
    return;
  }
  TComponent::Assign(source);
}

// ---- texts ----

void TField::GetText(std::string& text, bool /*display_text*/) const {
  // The base text is the same for display and editing; a class with separate formats overrides
  // this.
  text = AsString();
}

std::string TField::DisplayText() const {
  std::string text;
  // An assigned handler replaces GetText altogether and starts from an empty string, so a handler
  // that leaves the text alone produces an empty display.
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), text, true);
  else
    GetText(text, true);
  return text;
}

std::string TField::Text() const {
  std::string text;
  if (OnGetText)
    OnGetText(const_cast<TField*>(this), text, false);
  else
    GetText(text, false);
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(this, text);
  else
    SetAsString(text);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

// Reads this record's key values, looks them up in the other dataset and stores the result. A
// missing or closed lookup dataset gives null. The field must be attached to a dataset.
void TField::CalcLookupValue() {
  if (LookupDataSet == nullptr || !LookupDataSet->Active()) {
    Clear();
    return;
  }
  Variant keys = dataset_->FieldValues(KeyFields);
  Variant result = LookupDataSet->Lookup(LookupKeyFields, keys, LookupResultField);
  SetValue(result);
}

// ---- TFields ----

namespace {

// Process-wide, so that a list made where a freed one lived never repeats
// the generation a reader holds for the old one. Never 0, which marks an
// empty slot of the recent names.
uint64_t NextGeneration() {
  static std::atomic<uint64_t> next{1};
  // Relaxed order is enough: the increment is atomic, so numbers stay unique, and no other data is
  // published through the counter.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

TFields::TFields(TDataSet* dataset) : dataset_(dataset), generation_(NextGeneration()) {}

TField* TFields::operator[](int index) const {
  if (index < 0 || index >= Count()) DatabaseError(db_messages::kFieldIndexError, dataset_);
  return list_[index];
}

size_t TFields::NameHash::operator()(std::string_view name) const {
  // FNV-1a over the upper-cased bytes, the same folding SameText compares by.
  size_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AnsiUpperChar(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool TFields::NameEqual::operator()(std::string_view a, std::string_view b) const {
  return SameText(a, b);
}

// Although const, this writes to recent_ and perhaps index_, so threads sharing one list need a
// lock even for lookups.
TField* TFields::FindField(std::string_view name) const {
  if (recent_.empty()) recent_.resize(kRecentSlots);
  // The length and the first and last eight bytes as given pick two slots:
  // names that share all three only share slots.
  const size_t n = name.size();
  uint64_t h = n;
  // For 8 to 16 bytes the two pieces touch or overlap, so every byte counts: with 10 bytes they
  // cover 0 to 7 and 2 to 9. In longer names the middle bytes play no part in the slot choice.
  if (n >= 8) {
    uint64_t head = 0, tail = 0;
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + n - 8, 8);
    h ^= head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full;
  } else {
    for (char c : name) h = h * 131 + static_cast<unsigned char>(c);
  }
  // The mask below keeps only the low six bits, so the higher bits are folded down into them
  // first.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  const size_t first = static_cast<size_t>(h) & (kRecentSlots - 1);
  // The mask wraps the neighbour round: slot 63 is paired with slot 0.
  const size_t second = (first + 1) & (kRecentSlots - 1);
  for (size_t slot : {first, second}) {
    const RecentName& r = recent_[slot];
    // The generation is compared first, so a slot from before a change never hands out its old
    // pointer. A matching slot may hold null, which makes repeated lookups of an absent name cheap
    // too. "Id" and "ID" are kept as separate entries.
    if (r.generation == generation_ && r.name == name) return r.field;
  }
  TField* found = FindIndexed(name);
  // The second slot is taken only when the first is current and the second is stale; if both are
  // current, the first is overwritten.
  RecentName& r =
      recent_[recent_[first].generation == generation_ && recent_[second].generation != generation_
                  ? second
                  : first];
  r.name.assign(name.data(), name.size());
  r.field = found;
  r.generation = generation_;
  return found;
}

TField* TFields::FindIndexed(std::string_view name) const {
  // A few fields are found faster by the scan than by hashing the name.
  constexpr size_t kIndexFrom = 8;
  if (list_.size() < kIndexFrom) {
    for (TField* f : list_)
      if (SameText(f->FieldName(), name)) return f;
    return nullptr;
  }
  // The flag is set only after the index is complete, so a build cut short by an exception is
  // cleared and started again on the next lookup.
  if (!indexed_) {
    index_.clear();
    index_.reserve(list_.size());
    // emplace keeps the first of names equal but for case, as the scan does.
    for (TField* f : list_) index_.emplace(f->FieldName(), f);
    indexed_ = true;
  }
  // The hash and equality types are transparent, so the view is searched for without building a
  // std::string.
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(db_messages::kFieldNotFound, {name}, dataset_);
  return f;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Add(TField* field) {
  list_.push_back(field);
  Changed();
}

void TFields::Remove(TField* field) {
  auto it = std::find(list_.begin(), list_.end(), field);
  if (it != list_.end()) list_.erase(it);
  Changed();
}

void TFields::Clear() {
  list_.clear();
  Changed();
}

// The recent slots need no clearing, since their generation no longer matches; the same goes for
// pointers kept in a TFieldCache. Call this after the edit, not before: a lookup in between would
// store the old answer under the new generation.
void TFields::Changed() {
  generation_ = NextGeneration();
  indexed_ = false;
  index_.clear();
}

}  // namespace kt7
