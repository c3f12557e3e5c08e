// Parameters: named, typed values handed to a statement or procedure.
// TParam holds a variant with a field type; setting a value on a parameter of
// unknown type derives the type from the value; setting the type at run time
// clears the value. The data-access components' own parameter collection
// exchanges values with these (Assign / AssignTo in both directions).
#pragma once

#include <string>
#include <vector>

#include "platform/core/variant.h"
#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace kt7 {

// The field type a value gives a parameter of unknown type (ftUnknown when it
// gives none).
TFieldType FieldTypeOfVariant(uint16_t variant_type);

class TField;
class TDataSet;
class TParams;

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* collection) : TCollectionItem(collection) {}
  TParam(TParams* params, TParamType param_type);
  std::string ClassName() const override { return "TParam"; }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  std::string DisplayName() const override { return name_.empty() ? ClassName() : name_; }
  TParamType ParamType = TParamType::ptUnknown;
  TFieldType DataType() const { return data_type_; }
  // Clears the value, except on a parameter of a component being designed,
  // whose value is converted to the new type (cleared when it cannot be).
  void SetDataType(TFieldType type);
  // Whether a value was given (a value other than Unassigned was set).
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  int Size = 0;

  const Variant& Value() const { return value_; }
  // Bound becomes "not Unassigned"; the null flag "Unassigned or Null"; a
  // parameter of type ftUnknown takes the type of the value: small integers
  // ftSmallint, integer and long word ftInteger, single and double ftFloat,
  // currency ftBCD, date ftDateTime, text ftString, boolean ftBoolean, word
  // ftWord, int64 ftLargeint.
  void SetValue(const Variant& value);
  // Null and Unassigned.
  void Clear();
  bool IsNull() const { return is_null_ || value_.IsClear(); }

  // Typed setters: each sets the data type shown, then the value.
  void SetAsBoolean(bool v);
  void SetAsFloat(double v);
  void SetAsCurrency(Currency v);
  void SetAsBCD(Currency v);
  void SetAsInteger(int32_t v);
  void SetAsSmallInt(int16_t v);
  void SetAsWord(uint16_t v);
  void SetAsLargeInt(int64_t v);
  void SetAsDate(TDateTime v);
  void SetAsTime(TDateTime v);
  void SetAsDateTime(TDateTime v);
  void SetAsString(const std::string& v);
  void SetAsMemo(const std::string& v);
  void SetAsBlob(const std::string& bytes);

  // Typed getters: false or 0 when null.
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  Currency AsBCD() const { return AsCurrency(); }
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  TDateTime AsDateTime() const;
  // Empty when null; booleans as the settings' "True" / "False".
  std::string AsString() const;

  // From a field: its type (a fixed-width text gives ftFixedChar, a memo
  // longer than 512 gives ftString), value, bound, name.
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const Variant& value);
  // From another parameter: type, value (or null), bound and name.
  void Assign(const TPersistent& source) override;
  // To a field: the field's value.
  void AssignToField(TField& field) const;
  bool IsEqual(const TParam& other) const;

  // The native form of the value (see field.h); GetDataSize 0 for BLOBs.
  int GetDataSize() const;
  void GetData(void* buffer) const;
  void SetData(const void* buffer);

 private:
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  Variant value_;
  bool is_null_ = true;
  bool bound_ = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TPersistent* owner = nullptr);
  std::string ClassName() const override { return "TParams"; }

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* operator[](int index) const { return Items(index); }
  TParam* AddParam(TParam* param);
  void RemoveParam(TParam* param);
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType param_type);
  // First parameter of that name, ignoring case; nullptr when none.
  TParam* FindParam(const std::string& name) const;
  // Raises "Parameter '%s' not found" (with the owner's name when the owner
  // is a named component).
  TParam* ParamByName(const std::string& name) const;
  // Each parameter of `other` whose name is found here is assigned to it.
  void AssignValues(const TParams& other);
  bool IsEqual(const TParams& other) const;
  void GetParamList(std::vector<TParam*>& list, const std::string& names) const;
  // One value, or an array for several ';'-separated names.
  Variant ParamValues(const std::string& names) const;
  void SetParamValues(const std::string& names, const Variant& values);
  // Replaces each ":name" outside quotes with "?" (":: " stands for one ":")
  // and, with do_create, adds a parameter per name (after clearing).
  std::string ParseSQL(const std::string& sql, bool do_create);
};

}  // namespace kt7
