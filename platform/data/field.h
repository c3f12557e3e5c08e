// TField: one column of a dataset as an object. A field reads and writes its
// value in the dataset's current record through the dataset (which picks the
// record buffer by state: browse, edit, calculation, filter, old value, ...),
// converts between the stored native form and the As... types, and produces
// the display and edit texts (DisplayFormat, EditFormat, OnGetText) and reads
// typed text back (OnSetText).
//
// Native forms (what GetData/SetData move, as records and parameters store
// them): string Size + 1 bytes, zero-terminated; smallint and word 2 bytes;
// integer and autoinc 4; boolean 2 (0 or 1); float and currency an 8-byte
// double; BCD the 34-byte TBcd; date an int32 engine day number (1 January of
// year 1 = 1); time int32 milliseconds of the day; date-time a double of
// day number x 86,400,000 + milliseconds; largeint 8; bytes Size bytes;
// varbytes a uint16 length then Size bytes. BLOB fields move their bytes
// through BLOB streams instead.
//
// Fields are components: persistent fields are owned by a window or module
// and attached to a dataset with SetDataSet; default fields are made and
// owned by the dataset itself when it opens without persistent fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "platform/data/db_types.h"

namespace kt7 {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// How a field with a direct slot stores a value given in its native form
// (see TDataSet::SetDirectFieldAccess). The slot is a null byte (0 null)
// followed by the value's bytes.
enum class TDirectStore : uint8_t {
  dstNone,       // writes go through the dataset
  dstCopy,       // the value's bytes as they are
  dstFlag,       // a 2-byte flag, stored as 1 when not 0
  dstText,       // zero-terminated text, trailing spaces cut, null when empty
  dstFixedText,  // zero-terminated text kept as given, null when empty
};

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType data_type);
  ~TField() override;
  std::string ClassName() const override { return "TField"; }

  // ---- identity ----
  TDataSet* DataSet() const { return dataset_; }
  // Attaches the field to a dataset (leaving the previous one); the dataset
  // must be closed.
  void SetDataSet(TDataSet* dataset);
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TFieldType DataType() const { return data_type_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return field_kind_ == TFieldKind::fkLookup; }
  // 1-based position in the dataset's record; 0 for calculated and lookup fields.
  int FieldNo() const { return field_no_; }
  // Position among the dataset's fields.
  int Index() const;
  void SetIndex(int index);
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the native form (0 for BLOB fields).
  virtual int DataSize() const;
  bool IsBlob() const { return IsBlobFieldType(data_type_); }
  // Offset of the value in the calculated-fields area of a record buffer
  // (calculated and lookup fields; set by the dataset when it binds fields).
  int Offset() const { return offset_; }

  // ---- presentation ----
  // The label shown to the user; defaults to the field name.
  const std::string& DisplayLabel() const {
    return display_label_.empty() ? field_name_ : display_label_;
  }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { display_width_ = width; }
  std::string EditMask;
  std::string Origin;  // "table.field" the value comes from
  bool Visible = true;
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool Required = false;
  bool ReadOnly = false;
  // Whether the field can be written now (not read-only, a data field, and
  // the dataset can modify).
  bool CanModify() const;

  // ---- lookup definition (FieldKind fkLookup) ----
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;          // this dataset's key fields, ';'-separated
  std::string LookupKeyFields;    // the lookup dataset's key fields
  std::string LookupResultField;  // the lookup dataset's field whose value is shown

  // ---- values ----
  bool IsNull() const;
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  Variant AsVariant() const { return Value(); }
  void SetAsVariant(const Variant& value) { SetValue(value); }
  // Null when the field is null; Unassigned and Null clear the field.
  Variant Value() const;
  void SetValue(const Variant& value);
  // The value of the record as it was read (old-value state of the dataset).
  Variant OldValue() const;
  // Sets the field null.
  virtual void Clear();
  // Sets the value from a variant by the variant's own type (integers through
  // AsInteger, so a number given to a text field stores its digits; floats
  // through AsFloat, texts through AsString, ...; empty clears), as
  // AppendRecord and InsertRecord do.
  void AssignValue(const Variant& value);
  // Copies the value of another field (null stays null).
  void Assign(const TPersistent& source) override;

  // The display text (DisplayFormat) and the edit text (EditFormat), through
  // OnGetText when assigned.
  std::string DisplayText() const;
  std::string Text() const;
  // Sets from typed text: OnSetText when assigned (which may refuse the text
  // by raising), else AsString.
  void SetText(const std::string& text);

  // Native form access; false when null. A null buffer only tests for null.
  bool GetData(void* buffer) const;
  // nullptr sets the field null.
  void SetData(const void* buffer);
  // Runs OnValidate with `buffer` as the field's value for its duration.
  void Validate(const void* buffer);
  // Asks the dataset's controls to focus the control of this field.
  void FocusControl();

  // ---- events ----
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  friend class TDataSet;
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& value);
  // The text of the value for display (true) or editing (false).
  virtual void GetText(std::string& text, bool display_text) const;
  [[noreturn]] void AccessError(const char* type_name) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void Change();
  // Computes a lookup field's value in calculation state.
  void CalcLookupValue();
  void SetDataType(TFieldType type) { data_type_ = type; }
  void CheckInactive() const;

  int size_ = 0;

 private:
  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldType data_type_;
  TFieldKind field_kind_ = TFieldKind::fkData;
  int field_no_ = 0;
  int offset_ = 0;
  int display_width_ = 0;
  const void* validate_buffer_ = nullptr;
  bool validating_ = false;
  // Set by the dataset while it is open: the value's slot in the active
  // record buffer, read there without asking the dataset (direct_size_ > 0)
  // and written there as direct_store_ says.
  int direct_offset_ = 0;
  int direct_size_ = 0;
  TDirectStore direct_store_ = TDirectStore::dstNone;
};

// The fields of a dataset in order (not owning them).
class TFields {
 public:
  explicit TFields(TDataSet* dataset);
  int Count() const { return static_cast<int>(list_.size()); }
  // Raises "Field index out of range".
  TField* operator[](int index) const;
  TField* Fields(int index) const { return (*this)[index]; }
  TField* FindField(std::string_view name) const;
  // "Field '%s' not found", with the dataset's name.
  TField* FieldByName(std::string_view name) const;
  int IndexOf(const TField* field) const;
  const std::vector<TField*>& List() const { return list_; }
  // Moves on at every change of the list's members, order or names, and no
  // two lists ever share one: fields found by name stay the ones a lookup
  // would find while this stays the same.
  uint64_t Generation() const { return generation_; }

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField* field);
  void Remove(TField* field);
  void Clear();
  // Every change of the list's order or members, or of a member's name, must
  // call this: the name index would otherwise answer for the old list.
  void Changed();

  // Case-insensitive in the same sense as SameText, so that a name found
  // through the index is the one the scan would find.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  // A name as last asked for, byte for byte, with its answer (null when no
  // field has it), valid while `generation` is the list's.
  struct RecentName {
    std::string name;
    TField* field = nullptr;
    uint64_t generation = 0;
  };
  static constexpr size_t kRecentSlots = 64;  // a power of two
  TField* FindIndexed(std::string_view name) const;

  TDataSet* dataset_;
  std::vector<TField*> list_;
  // Name to the first field of that name in list order; built on the first
  // lookup after a change (reports look fields up by name on every row).
  mutable std::unordered_map<std::string, TField*, NameHash, NameEqual> index_;
  mutable bool indexed_ = false;
  // Reports ask for the same few names, spelt the same way, on every row:
  // those are answered by comparing bytes, without folding case. Taken on
  // the first lookup; a change of the list makes every slot stale at once.
  mutable std::vector<RecentName> recent_;
  uint64_t generation_;
};

}  // namespace kt7
