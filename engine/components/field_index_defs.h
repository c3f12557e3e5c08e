// Field and index definitions of a table component: TMOVARIFieldDef(s) and
// TMOVARIIndexDef(s), the mapping between the platform's field types and the
// engine's data types, the size rules, and the conversion of definitions to
// and from the engine's 768-byte field and index descriptors (the records the
// data and index files store).
//
// The collections belong to a table component (their dataset) and are used
// by the thread that owns it. Misuse raises EDatabaseError with the texts of
// component_messages.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/field_descriptor.h"
#include "platform/data/db_types.h"
#include "platform/data/field_defs.h"

namespace kt7 {

// Key compression of an index (descriptor byte 129 holds the ordinal).
enum class TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// What a text field does to the case of its values (descriptor byte 175).
enum class TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };

// ---- Type mapping and sizes --------------------------------------------------------

// An engine data type and subtype (descriptor bytes 164 and 165).
struct TEngineDataType {
  uint8_t Type = 0;
  uint8_t SubType = 0;
  bool operator==(const TEngineDataType&) const = default;
};

// The engine type of a platform field type, as tables are created with it;
// {0, 0} for types the engine cannot store.
TEngineDataType FieldTypeToEngineType(TFieldType type);
// The platform field type of an engine type and subtype, as a table's
// structure is read back; ftUnknown for types without one.
TFieldType EngineTypeToFieldType(uint8_t type, uint8_t subtype);
// The size a definition takes when its type is set: 20 for texts, 4 for BCD,
// 16 for byte arrays, 10 for arrays, 38 for GUIDs, else 0.
int DefaultFieldSize(TFieldType type);
// Text and byte types need 1..512, BCD 0..32 (its scale), every other type 0.
bool IsValidFieldSize(TFieldType type, int size);
// Raises "Invalid field size" when IsValidFieldSize fails.
void CheckFieldSize(TFieldType type, int size);

// ---- Field definitions -----------------------------------------------------------

class TMOVARIFieldDefs;

// One field of a table. Setting DataType also sets Size to the type's
// default; setting a non-zero Size on a typed definition applies the size
// rule. The engine keeps at most 100 characters of each text value.
class TMOVARIFieldDef : public TNamedItem {
 public:
  explicit TMOVARIFieldDef(TCollection* collection) : TNamedItem(collection) {}
  std::string ClassName() const override { return "TMOVARIFieldDef"; }

  // 1-based position in the table (CreateTable sets it to Index() + 1).
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int value) { field_no_ = value; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  // Raises "Invalid field size" (value kept) when the rule refuses.
  void SetSize(int size);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value);
  // faRequired is the only attribute the engine keeps.
  bool Required() const { return attributes_.Contains(TFieldAttribute::faRequired); }
  void SetRequired(bool value);
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
  uint8_t Compression = 0;  // BLOB compression level 0..9

  // From a TMOVARIFieldDef: everything; from the platform's TFieldDef: field
  // number, name, data type, size and attributes.
  void Assign(const TPersistent& source) override;
  // Same name, field number and every value.
  bool IsEqual(const TMOVARIFieldDef& other) const;

 protected:
  // To the platform's TFieldDef: field number, name, data type, size,
  // precision 0, attributes, not an internal calculated field.
  void AssignTo(TPersistent& dest) const override;

 private:
  int field_no_ = 0;
  int size_ = 0;
  TFieldType data_type_ = ftUnknown;
  TFieldAttributes attributes_;
};

class TMOVARIFieldDefs : public TDefCollection {
 public:
  explicit TMOVARIFieldDefs(TDataSet* dataset = nullptr);
  std::string ClassName() const override { return "TMOVARIFieldDefs"; }

  TMOVARIFieldDef* Items(int index) const {
    return static_cast<TMOVARIFieldDef*>(TCollection::Items(index));
  }
  // A new definition at the end: name, type (with its default size), size
  // when not 0 (under the size rule), required and the other values. An
  // empty name raises "Field name missing"; any failure leaves the
  // collection as it was.
  TMOVARIFieldDef* Add(const std::string& name, TFieldType data_type, int size = 0,
                       bool required = false, const std::string& default_value = {},
                       const std::string& min_value = {}, const std::string& max_value = {},
                       const std::string& description = {},
                       TFieldCharCase char_case = TFieldCharCase::fcNoChange,
                       uint8_t compression = 0);
  // As Add, with the field number first.
  TMOVARIFieldDef* AddNumbered(int field_no, const std::string& name, TFieldType data_type,
                               int size = 0, bool required = false,
                               const std::string& default_value = {},
                               const std::string& min_value = {}, const std::string& max_value = {},
                               const std::string& description = {},
                               TFieldCharCase char_case = TFieldCharCase::fcNoChange,
                               uint8_t compression = 0);
  // The definition of that name ignoring case; "Field '%s' not found" when
  // absent.
  TMOVARIFieldDef* Find(const std::string& name) const;
  // Adds the definition a descriptor holds; nullptr (nothing added) for a
  // hidden descriptor (byte 485 set).
  TMOVARIFieldDef* AddFromDescriptor(const TFieldDescriptor& desc);
  // Asks the table to read its structure (UpdateHandler) unless Updated().
  void Update();
  // Set by the table component: reads its structure into this collection.
  std::function<void()> UpdateHandler;
};

// ---- Index definitions -------------------------------------------------------------

// One index of a table. Fields and DescFields are ";"-separated field names;
// the pseudo-fields "RecordID" and "RecordHash" are allowed.
class TMOVARIIndexDef : public TNamedItem {
 public:
  explicit TMOVARIIndexDef(TCollection* collection) : TNamedItem(collection) {}
  std::string ClassName() const override { return "TMOVARIIndexDef"; }
  // "<Primary>" for an unnamed primary index.
  std::string DisplayName() const override;

  // Empty while ixExpression is set.
  std::string Fields() const;
  // Clears ixExpression.
  void SetFields(const std::string& fields);
  const std::string& DescFields() const { return desc_fields_; }
  // A non-empty list adds ixDescending.
  void SetDescFields(const std::string& fields);
  TIndexOptions Options() const { return options_; }
  // Adding ixDescending while DescFields is empty copies Fields into it.
  void SetOptions(TIndexOptions options);
  TIndexCompression Compression = TIndexCompression::icNone;

  // From a TMOVARIIndexDef: name, fields, descending fields, options and
  // compression.
  void Assign(const TPersistent& source) override;
  bool IsEqual(const TMOVARIIndexDef& other) const;

 private:
  std::string fields_;
  std::string desc_fields_;
  TIndexOptions options_;
};

class TMOVARIIndexDefs : public TDefCollection {
 public:
  explicit TMOVARIIndexDefs(TDataSet* dataset = nullptr);
  std::string ClassName() const override { return "TMOVARIIndexDefs"; }

  TMOVARIIndexDef* Items(int index) const {
    return static_cast<TMOVARIIndexDef*>(TCollection::Items(index));
  }
  // A new index: Fields, then DescFields, then Options (keeping the
  // ixDescending DescFields added), then Compression. A name already present
  // (also the empty name of a second unnamed index) raises
  // "Duplicate index name '%s'".
  TMOVARIIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options,
                       const std::string& desc_fields = {},
                       TIndexCompression compression = TIndexCompression::icNone);
  // "Index '%s' not found" when absent.
  TMOVARIIndexDef* Find(const std::string& name) const;
  // Adds the index a descriptor holds: field numbers become the names of
  // `fields` (-1 "RecordID", -2 "RecordHash"; numbers beyond the field
  // count are left out); the primary descriptor (slot 0) adds ixPrimary.
  TMOVARIIndexDef* AddFromDescriptor(const TIndexDescriptor& desc, bool primary,
                                     const TMOVARIFieldDefs& fields);
  // Asks the table to read its indexes (UpdateHandler) unless Updated().
  void Update();
  std::function<void()> UpdateHandler;

  // After Update: the first index, other than descending and expression
  // indexes (and, with case_insensitive, only case-insensitive ones), whose
  // Fields equal `fields` ignoring case; else the first whose Fields begin
  // with them at a ";" boundary; else nullptr.
  TMOVARIIndexDef* GetIndexForFields(const std::string& fields, bool case_insensitive);
  // As GetIndexForFields without the case flag; "No index for fields '%s'"
  // when none.
  TMOVARIIndexDef* FindIndexForFields(const std::string& fields);
};

// ---- Descriptors -------------------------------------------------------------------

// The 768-byte descriptor of a definition (the field number is the
// definition's); bytes the definition does not set are 0.
TFieldDescriptor BuildFieldDescriptor(const TMOVARIFieldDef& def);
// The 768-byte descriptor of an index over `fields` (field numbers are the
// definitions' FieldNo). A field that is neither defined nor a pseudo-field
// raises "Field '%s' not found"; fields beyond 128 are ignored.
TIndexDescriptor BuildIndexDescriptor(const TMOVARIIndexDef& def, const TMOVARIFieldDefs& fields,
                                      bool text_index = false);

// Everything a new table's definitions turn into.
struct TTableDescriptors {
  std::vector<TFieldDescriptor> Fields;
  std::optional<TIndexDescriptor> PrimaryIndex;  // none: the default RecordID index
  std::vector<TIndexDescriptor> SecondaryIndexes;
  // The definition handed to the engine, over this object's vectors; the
  // table-level settings are the caller's to fill.
  TTableDefinition Definition() const;
};
// Numbers the fields 1..n (written back into the definitions), moves a
// primary index that is not first to the front ("Only one primary index
// allowed per table" when the first is primary too) and builds every
// descriptor. The first index, when primary, becomes the primary descriptor.
TTableDescriptors BuildTableDescriptors(TMOVARIFieldDefs& fields, TMOVARIIndexDefs& indexes);

}  // namespace kt7
