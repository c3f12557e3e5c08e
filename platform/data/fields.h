// The typed field classes: text, numbers, money, booleans, dates and times,
// byte strings and BLOBs, each with its native form (see field.h), its
// conversions and its display and edit texts. CreateFieldForType picks the
// class the platform uses for a field type.
#pragma once

#include <memory>
#include <string>

#include "platform/core/bcd.h"
#include "platform/data/field.h"

namespace kt7 {

class TStream;

// ftString, ftFixedChar, ftWideString (single-byte text here), ftGuid.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType type = ftString);
  std::string ClassName() const override { return "TStringField"; }
  int DataSize() const override { return size_ + 1; }
  // A fixed-width text field (ftFixedChar).
  bool FixedChar() const { return DataType() == ftFixedChar; }

  std::string AsString() const override;
  // The text is cut to Size characters; an empty text sets the field null.
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  // True when the text starts with T, t, Y or y.
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
  std::string ClassName() const override { return "TGuidField"; }
};

class TNumericField : public TField {
 public:
  TNumericField(TComponent* owner, TFieldType type);
  std::string ClassName() const override { return "TNumericField"; }
  // Format strings of FormatFloat/FormatCurr; empty: the type's default text.
  std::string DisplayFormat;
  std::string EditFormat;

 protected:
  const std::string& FormatFor(bool display_text) const {
    return (display_text || EditFormat.empty()) ? DisplayFormat : EditFormat;
  }
};

// ftInteger, and the base of the smallint, word and autoinc fields.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}
  std::string ClassName() const override { return "TIntegerField"; }
  int DataSize() const override;

  // A value outside MinValue..MaxValue (when either is not 0), or outside the
  // type's range, raises "<v> is not a valid value for field '<name>'. The
  // allowed range is <min> to <max>".
  int32_t MinValue = 0;
  int32_t MaxValue = 0;

  std::string AsString() const override;
  // "'<text>' is not a valid integer value for field '<name>'".
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  TIntegerField(TComponent* owner, TFieldType type);
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  void GetText(std::string& text, bool display_text) const override;
  bool GetValue(int32_t& value) const;

  int32_t min_range_;
  int32_t max_range_;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner);
  std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner);
  std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner);
  std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner);
  std::string ClassName() const override { return "TLargeintField"; }
  int DataSize() const override { return 8; }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  void GetText(std::string& text, bool display_text) const override;
};

// ftFloat, and the base of the currency field (a double shown as money).
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
  std::string ClassName() const override { return "TFloatField"; }
  int DataSize() const override { return 8; }

  // Shown as money (ffCurrency for display, ffFixed for editing).
  bool Currency = false;
  int Precision = 15;
  double MinValue = 0;
  double MaxValue = 0;

  std::string AsString() const override;
  // "'<text>' is not a valid floating point value for field '<name>'".
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  kt7::Currency AsCurrency() const override;

 protected:
  TFloatField(TComponent* owner, TFieldType type);
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  void GetText(std::string& text, bool display_text) const override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner);
  std::string ClassName() const override { return "TCurrencyField"; }
};

// ftBCD: the value is held as a 34-byte BCD and handled as currency (exact).
// Size is the number of decimals (0..4).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner);
  std::string ClassName() const override { return "TBCDField"; }
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }

  bool Currency = false;
  int Precision = 32;
  kt7::Currency MinValue;
  kt7::Currency MaxValue;

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsCurrency(kt7::Currency::FromInt(value)); }
  double AsFloat() const override { return AsCurrency().ToDouble(); }
  void SetAsFloat(double value) override;
  kt7::Currency AsCurrency() const override;
  void SetAsCurrency(kt7::Currency value) override;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  void GetText(std::string& text, bool display_text) const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  std::string ClassName() const override { return "TBooleanField"; }
  int DataSize() const override { return 2; }

  // "TrueText;FalseText"; the default is the settings' boolean texts.
  const std::string& DisplayValues() const { return display_values_; }
  void SetDisplayValues(const std::string& values);

  std::string AsString() const override;
  // Matches the start of either text without regard to case; an empty text
  // clears the field (or picks the side whose text is empty); anything else
  // raises "'<text>' is not a valid boolean value for field '<name>'".
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  std::string display_values_;
  std::string text_true_;
  std::string text_false_;
};

// ftDateTime, and the base of the date and time fields.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
  std::string ClassName() const override { return "TDateTimeField"; }
  int DataSize() const override;

  std::string DisplayFormat;  // FormatDateTime format for display

  std::string AsString() const override;
  // Read with StrToDate / StrToTime / StrToDateTime by type; an empty text
  // clears the field.
  void SetAsString(const std::string& value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  void GetText(std::string& text, bool display_text) const override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner);
  std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner);
  std::string ClassName() const override { return "TTimeField"; }
};

// ftBytes (Size bytes) and ftVarBytes (a 2-byte length and up to Size bytes).
class TBinaryField : public TField {
 public:
  TBinaryField(TComponent* owner, TFieldType type);
  std::string ClassName() const override { return "TBinaryField"; }
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {}
  std::string ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {}
  std::string ClassName() const override { return "TVarBytesField"; }
};

// BLOB fields: the value moves through the dataset's BLOB streams.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob);
  std::string ClassName() const override { return "TBlobField"; }
  int DataSize() const override { return 0; }

  // Set by BLOB streams that wrote to the field in the current edit.
  bool Modified = false;

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  void Clear() override { SetAsString(std::string()); }
  int64_t BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

 protected:
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // Display text "(MEMO)" when there is data, "(Memo)" when null (the type
  // name per class); the edit text is the contents.
  void GetText(std::string& text, bool display_text) const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
  std::string ClassName() const override { return "TGraphicField"; }
};

// The field object the platform makes for a type; nullptr for types without
// a field class (ftUnknown, ftCursor, ftADT, ...).
TField* CreateFieldForType(TFieldType type, TComponent* owner);
bool HasFieldClass(TFieldType type);
// Bytes of the native form of a field of this type and size (0 for BLOBs and
// types without a native form).
int NativeDataSize(TFieldType type, int size);

}  // namespace kt7
