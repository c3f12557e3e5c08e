// Field definitions. Making the field object of a definition relies on the
// typed field classes (fields.h); reading a dataset's structure relies on the
// dataset's InitFieldDefs.
#include "platform/data/field_defs.h"

#include "platform/core/format.h"
#include "platform/core/string_list.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

// Holds the named definitions of a dataset's columns and turns them into field objects. Names are
// found by a case-insensitive scan in collection order. A changed name is reported through
// Changed, and the collection's Update override clears the updated flag, so that the next
// TFieldDefs::Update asks the dataset to describe its structure again. CreateField takes the
// opposite direction, from a definition to a field attached to a dataset.
void TNamedItem::SetName(const std::string& name) {
  if (name_ == name) return;
  name_ = name;
  Changed(false);
}

TDefCollection::TDefCollection(ItemFactory factory, TDataSet* dataset)
    : TCollection(std::move(factory), dataset), dataset_(dataset) {}

// The cast relies on the factory given to the constructor making only items derived from
// TNamedItem.
TNamedItem* TDefCollection::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(TCollection::Items(i));
}

int TDefCollection::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(static_cast<TNamedItem*>(TCollection::Items(i))->Name(), name)) return i;
  return -1;
}

// Replaces whatever the list held with the names in collection order.
void TDefCollection::GetItemNames(TStrings& list) const {
  list.BeginUpdate();
  list.Clear();
  for (int i = 0; i < Count(); ++i)
    list.Add(static_cast<TNamedItem*>(TCollection::Items(i))->Name());
  list.EndUpdate();
}

void TDefCollection::Update(TCollectionItem* /*item*/) {
  // A definition that changes after the structure was read no longer
  // reflects the dataset: read it again when next asked.
  updated_ = false;
}

void TFieldDef::SetRequired(bool value) {
  if (value)
    attributes_.Include(TFieldAttribute::faRequired);
  else
    attributes_.Exclude(TFieldAttribute::faRequired);
}

// The order matters: size, name and kind are set while the field has no dataset, so the check for
// a closed dataset has nothing to refuse, and SetDataSet then tests the finished name for
// duplicates. Until that succeeds the field belongs to this method, which deletes it on any
// exception.
TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataset) const {
  TField* field = CreateFieldForType(data_type_, owner);
  if (field == nullptr) DatabaseErrorFmt(db_messages::kFieldUnknownType, {Name()});
  try {
    field->SetSize(size_);
    field->SetFieldName(Name());
    // An auto-increment field is not marked required even when its definition is, since its number
    // normally comes from the database rather than the user.
    field->Required = Required() && data_type_ != ftAutoInc;
    if (attributes_.Contains(TFieldAttribute::faReadonly)) field->ReadOnly = true;
    if (InternalCalcField) field->SetFieldKind(TFieldKind::fkInternalCalc);
    field->SetDataSet(dataset);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TFieldDef*>(&source)) {
    SetName(other->Name());
    data_type_ = other->data_type_;
    size_ = other->size_;
    precision_ = other->precision_;
    // The field number is copied as well, so it reflects the source's position and not this item's
    // place in its own collection.
    field_no_ = other->field_no_;
    attributes_ = other->attributes_;
    InternalCalcField = other->InternalCalcField;
    return;
  }
  TNamedItem::Assign(source);
}

TFieldDefs::TFieldDefs(TDataSet* dataset)
    : TDefCollection([](TCollection* c) -> TCollectionItem* { return new TFieldDef(c); }, dataset) {
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  // Both refusals come before an item is made, so a rejected name leaves the collection as it was.
  if (name.empty()) DatabaseError(db_messages::kFieldNameMissing, DataSet());
  if (IndexOf(name) >= 0) DatabaseErrorFmt(db_messages::kDuplicateFieldName, {name}, DataSet());
  BeginUpdate();
  TFieldDef* def = AddFieldDef();
  def->SetName(name);
  def->SetDataType(type);
  def->SetSize(size);
  def->SetRequired(required);
  // The new item is already counted here, so the third definition gets number 3.
  def->SetFieldNo(Count());
  EndUpdate();
  return def;
}

// Hides the base Find, which returns nullptr when the name is absent, while this one raises.
// Neither is virtual, so the static type of the collection decides which runs; use IndexOf to test
// for a name without an exception.
TFieldDef* TFieldDefs::Find(const std::string& name) const {
  TNamedItem* item = TDefCollection::Find(name);
  if (item == nullptr) DatabaseErrorFmt(db_messages::kFieldNotFound, {name}, DataSet());
  return static_cast<TFieldDef*>(item);
}

// Does not set the flag itself, so calls keep reading the structure until SetUpdated(true) has
// been called. Without a dataset it does nothing.
void TFieldDefs::Update() {
  if (!Updated() && DataSet() != nullptr) DataSet()->InitFieldDefs();
}

}  // namespace kt7
