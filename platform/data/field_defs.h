// Field definitions: the structure of a dataset's records as the dataset's
// cursor reports it (name, type, size, attributes, field number), from which
// default field objects are made and against which persistent field objects
// are bound. TNamedItem and TDefCollection are the shared bases of field and
// index definitions (the data-access layer derives its own from them).
#pragma once

#include <string>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace kt7 {

class TDataSet;
class TField;
class TComponent;
class TStrings;

// A collection item with a name.
class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string ClassName() const override { return "TNamedItem"; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);
  std::string DisplayName() const override { return name_.empty() ? ClassName() : name_; }

 private:
  std::string name_;
};

// A definition collection: knows its dataset and whether it reflects the
// dataset's current structure (Updated).
class TDefCollection : public TCollection {
 public:
  TDefCollection(ItemFactory factory, TDataSet* dataset);
  std::string ClassName() const override { return "TDefCollection"; }

  TDataSet* DataSet() const { return dataset_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Case-insensitive search by name; nullptr / -1 when absent.
  TNamedItem* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  void GetItemNames(TStrings& list) const;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* dataset_;
  bool updated_ = false;
};

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* collection) : TNamedItem(collection) {}
  std::string ClassName() const override { return "TFieldDef"; }

  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  // 1-based position of the field in the record.
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int field_no) { field_no_ = field_no; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes a) { attributes_ = a; }
  bool Required() const { return attributes_.Contains(TFieldAttribute::faRequired); }
  void SetRequired(bool value);
  bool InternalCalcField = false;

  // Makes the default field object of this definition for `dataset`, owned
  // by `owner`.
  TField* CreateField(TComponent* owner, TDataSet* dataset) const;
  void Assign(const TPersistent& source) override;

 private:
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  int field_no_ = 0;
  TFieldAttributes attributes_;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataset);
  std::string ClassName() const override { return "TFieldDefs"; }

  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  // A new definition; its field number is its position (1-based). An empty
  // name raises "Field name missing"; a name already present raises
  // "Duplicate field name '%s'".
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // "Field '%s' not found" (with the dataset's name) when absent.
  TFieldDef* Find(const std::string& name) const;
  // Reads the dataset's structure when the definitions are not up to date.
  void Update();
};

}  // namespace kt7
