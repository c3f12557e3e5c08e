// Query parameters: TMOVARIParams, the collection of named, typed values that
// a statement's parameter references (":name") are bound to, and its items
// TMOVARIParam. The collection also splits SQL text into statements while it
// finds the references (ParseSQL), and packs its values into the engine's
// parameter descriptors and value area (BuildDescriptors) and back
// (LoadDescriptors).
//
// Parameters that share a name (ignoring case) are one parameter: every item
// resolves to the first of its name (ParamRef), and DataType, Value and the
// flags are read and written there.
//
// Values exchange both ways with the dataset framework's TParam (Assign and
// AssignTo). Used by the thread that owns the collection's component.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/components/field_index_defs.h"
#include "engine/support/field_descriptor.h"
#include "platform/core/streams.h"
#include "platform/core/variant.h"
#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace kt7 {

class TField;
class TMOVARIParams;

// Texts longer than this travel to the engine as memo BLOBs.
inline constexpr int kMaxParamStringLength = 512;

class TMOVARIParam : public TCollectionItem {
 public:
  explicit TMOVARIParam(TCollection* collection);
  ~TMOVARIParam() override;
  std::string ClassName() const override { return "TMOVARIParam"; }
  // The name, else the class name.
  std::string DisplayName() const override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // The parameter that holds the value: the first of the collection with this
  // name (ignoring case), or this one when it has no name or collection.
  TMOVARIParam* ParamRef() const;

  TFieldType DataType() const { return ParamRef()->data_type_; }
  // Clears the value; on a parameter of a component being designed, a value
  // is converted to the new type instead (cleared when it has no such form).
  void SetDataType(TFieldType type);
  const Variant& Value() const { return ParamRef()->value_; }
  // Bound becomes "not Unassigned", null "Unassigned or Null"; a parameter
  // of type ftUnknown takes its type from the value's variant type.
  void SetValue(const Variant& value);
  bool Bound() const { return ParamRef()->bound_; }
  void SetBound(bool value) { ParamRef()->bound_ = value; }
  // Null, value Unassigned.
  void Clear();
  bool IsNull() const;

  // Typed setters: each sets the data type shown, then the value.
  void SetAsBoolean(bool value);             // ftBoolean
  void SetAsFloat(double value);             // ftFloat
  void SetAsCurrency(Currency value);        // ftCurrency
  void SetAsBCD(Currency value);             // ftBCD
  void SetAsInteger(int32_t value);          // ftInteger
  void SetAsLargeInt(int64_t value);         // ftLargeint
  void SetAsWord(uint16_t value);            // ftWord
  void SetAsSmallInt(int16_t value);         // ftSmallint
  void SetAsDate(TDateTime value);           // ftDate
  void SetAsTime(TDateTime value);           // ftTime
  void SetAsDateTime(TDateTime value);       // ftDateTime
  void SetAsMemo(const std::string& value);  // ftMemo
  void SetAsBlob(const std::string& bytes);  // ftBlob

  // Typed getters: the value converted; false or 0 when null.
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsBCD() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  TDateTime AsDateTime() const;
  // Empty when null; a boolean as "True" or "False".
  std::string AsString() const;

  // Sets the data type, then the whole stream from its start as the value.
  void LoadFromStream(TStream& stream, TFieldType data_type);
  // Writes AsString into the stream from its start.
  void SaveToStream(TStream& stream) const;

  // From a TMOVARIParam or the platform's TParam: data type, value (or null),
  // bound flag and name. From a field: its type (a fixed-width text gives
  // ftFixedChar, a memo longer than 512 ftString), value, bound and name.
  // From a string list: its text as a memo.
  void Assign(const TPersistent& source) override;
  // The field's value from this parameter.
  void AssignToField(TField& field) const;
  // Same variant type, equal values (unless Unassigned), name, data type,
  // null state and bound flag.
  bool IsEqual(const TMOVARIParam& other) const;

  // ---- Engine form of the value (see the table in the source).
  // Raises "Field '%s' is of an unknown type" for ftUnknown and
  // "Field '%s' is of an unsupported type" for types without one.
  int GetDataSize() const;
  // Writes GetDataSize() bytes.
  void GetData(void* buffer) const;
  // Reads a value of `size` bytes (the size bounds a text that lacks its
  // terminator). Byte arrays are refused as unsupported.
  void SetData(const void* buffer, size_t size);
  // A BLOB value from its bytes.
  void SetBlobData(const void* buffer, size_t size);

  // The engine type and subtype the parameter travels as: texts over 512
  // characters and BLOB types as BLOBs.
  TEngineDataType EngineDataType() const;
  // The platform type of an engine type and subtype.
  void SetEngineDataType(uint8_t type, uint8_t subtype);

 protected:
  // To the platform's TParam: data type, value or clear, bound flag and
  // name, the destination collection's updates held back meanwhile.
  void AssignTo(TPersistent& dest) const override;

 private:
  friend class TMOVARIParams;
  TMOVARIParams* Params() const;
  // The value's bytes (a byte array's, else its text).
  std::string ValueBytes() const;
  // A parameter whose type sends it to the engine as a BLOB buffer record.
  bool TravelsAsBlob() const;

  std::string name_;
  TFieldType data_type_ = ftUnknown;
  Variant value_;
  bool is_null_ = true;
  bool bound_ = false;
  mutable TMOVARIParam* ref_ = nullptr;  // cached ParamRef
  mutable uint64_t ref_generation_ = 0;  // collection generation the cache belongs to
};

// The engine form of a parameter list. Descriptors are the engine's 768-byte
// field descriptors (field_descriptor.h), of which a parameter fills:
//
//   offset width content
//   0      2     parameter number, from 1
//   2      61    name: length byte + up to 60 characters
//   164    1     engine type
//   165    1     engine subtype
//   169    2     data size of the value
//   171    1     scale: 4 for BCD
//   172    2     offset of the parameter's slot in the value area
//
// A slot is a null-flag byte (0 null, 1 value) and data-size bytes in the
// engine's stored form. A BLOB slot (size 8) is a BLOB buffer record:
//
//   offset width content
//   0      4     uint32 length of the bytes
//   4      4     uint32 reference: 1-based position in Blobs (0: none)
//
// The BLOB bytes are copies owned by this object; they live as long as it.
struct TParamDescriptors {
  std::vector<TFieldDescriptor> Descriptors;
  std::vector<uint8_t> Values;
  std::vector<std::string> Blobs;
};

// The result of splitting one statement off a SQL text.
struct TParsedStatement {
  std::string Text;   // the statement, parameter references replaced by "?"
  int StartLine = 1;  // where the statement starts in the whole text
  int StartColumn = 1;
};

class TMOVARIParams : public TCollection {
 public:
  explicit TMOVARIParams(TPersistent* owner = nullptr);
  std::string ClassName() const override { return "TMOVARIParams"; }

  // The parameter at the index, resolved (ParamRef).
  TMOVARIParam* Items(int index) const;
  TMOVARIParam* operator[](int index) const { return Items(index); }
  // The parameter at the index itself.
  TMOVARIParam* RawItems(int index) const {
    return static_cast<TMOVARIParam*>(TCollection::Items(index));
  }
  // A new parameter at the end.
  TMOVARIParam* AddParam(const std::string& name, TFieldType data_type = ftUnknown);
  // First parameter of that name, ignoring case; nullptr when none.
  TMOVARIParam* FindParam(const std::string& name) const;
  // "Parameter '%s' not found" (with the owner component) when none.
  TMOVARIParam* ParamByName(const std::string& name) const;
  // Each parameter of `other` whose name is found here is assigned to it.
  void AssignValues(const TMOVARIParams& other);
  // Same count and each pair equal.
  bool IsEqual(const TMOVARIParams& other) const;

  // Splits the statement that starts at `position` off `sql` (see the
  // source), replacing each parameter reference by "?" and, with
  // create_params, adding a parameter per named reference (after clearing
  // the collection). `position` moves past the statement and its ";";
  // `line` and `column` (both from 1) follow the scan.
  TParsedStatement ParseSQL(const std::string& sql, size_t& position, bool create_params, int& line,
                            int& column);

  // The descriptors, value area and BLOB copies of all parameters. Raises
  // "No parameter type for parameter '%s'" for a parameter the engine has
  // no type for, and the type errors of GetDataSize.
  TParamDescriptors BuildDescriptors() const;
  // Clears the collection and adds one parameter per descriptor: its name,
  // its type from the engine type, and its value when the slot's null flag
  // is set. A BLOB slot's bytes are taken from `blobs` by its reference; a
  // slot outside the value area, or a reference to no BLOB, gives null.
  void LoadDescriptors(std::span<const TFieldDescriptor> descriptors,
                       std::span<const uint8_t> values, std::span<const std::string> blobs = {});

 protected:
  // Forgets the resolved parameters.
  void Update(TCollectionItem* item) override;

 private:
  friend class TMOVARIParam;
  void Invalidate() { ++generation_; }
  uint64_t generation_ = 1;
};

}  // namespace kt7
