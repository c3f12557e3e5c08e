// Data-aware controls: a control bound to one field of a dataset through a
// data source (DataSource + DataField), showing the field of the current
// record and writing the user's changes back.
//
//  - TFieldDataLink is the control's link: it finds the field, tells the
//    control when to show the value again (OnDataChange), when the dataset
//    starts or stops editing (OnEditingChange), and when to write
//    (OnUpdateData, only after the control marked a change with Modified).
//  - TDBEdit: read-only while the dataset browses; the first key that
//    changes the text (a character, Backspace, Delete, a paste) puts the
//    dataset into edit state, and the key then goes in. The text goes into
//    the field when the box is left (or the record is posted); a text the
//    field refuses keeps the focus in the box. Esc shows the field's value
//    again. Focused, the box shows the field's edit text; otherwise its
//    display text. The field's edit mask and size apply.
//  - TDBMemo: the same for multi-line texts and memo fields.
//  - TDBCheckBox: checked for true (or ValueChecked), unchecked for false
//    (or ValueUnchecked), grayed for null or anything else.
//  - TDBRadioGroup: selects the item whose value (Values, else the item's
//    caption) equals the field's text; choosing an item stores its value.
//  - TDBLookupComboBox: a drop-down list of the rows of another dataset
//    (ListSource: KeyField's values named by ListField); choosing a row
//    stores its key in the field at once. A lookup field may stand in for
//    all three settings.
//  - TDBText: a label showing the field's display text.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/core/variant.h"
#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// Whether the field takes the typed character (number fields take digits,
// signs and, for fractions, the decimal separator and an exponent).
bool ValidChar(const TField* field, char c);

class TFieldDataLink : public TDataLink {
 public:
  explicit TFieldDataLink(TComponent* control) : control_(control) {}

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }
  // Whether the field can be written through this link now.
  bool CanModify() const;
  // Puts the dataset into edit state when allowed; true when editing.
  bool Edit();
  // The control's value differs from the field's.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Shows the field's value again, dropping the control's change.
  void Reset();
  // Leaves the data source without telling the control (which is going).
  void Detach();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;
  void UpdateData() override;
  void FocusControl(TField* field) override;

 private:
  void UpdateField();
  TComponent* control_;
  std::string field_name_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

class TDBEdit : public TMaskEdit {
 public:
  explicit TDBEdit(TComponent* owner);
  ~TDBEdit() override;
  std::string ClassName() const override { return "TDBEdit"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  bool ReadOnly() const { return data_link_.ReadOnly; }
  void SetReadOnly(bool value);
  TFieldDataLink& DataLink() { return data_link_; }

 protected:
  void Change() override;
  void KeyDown(TKey& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void DoEnter() override;
  void DoExit() override;

 private:
  void DataChange();
  void EditingChange();
  void UpdateData();
  TFieldDataLink data_link_{this};
  bool focused_ = false;
  bool showing_ = false;  // the control sets its own text
};

class TDBMemo : public TMemo {
 public:
  explicit TDBMemo(TComponent* owner);
  ~TDBMemo() override;
  std::string ClassName() const override { return "TDBMemo"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  bool ReadOnly() const { return data_link_.ReadOnly; }
  void SetReadOnly(bool value);
  TFieldDataLink& DataLink() { return data_link_; }

 protected:
  void Change() override;
  void KeyDown(TKey& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void DoExit() override;

 private:
  void DataChange();
  void EditingChange();
  TFieldDataLink data_link_{this};
  bool showing_ = false;
};

class TDBCheckBox : public TCheckBox {
 public:
  explicit TDBCheckBox(TComponent* owner);
  ~TDBCheckBox() override;
  std::string ClassName() const override { return "TDBCheckBox"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  bool ReadOnly() const { return data_link_.ReadOnly; }
  void SetReadOnly(bool value);
  TFieldDataLink& DataLink() { return data_link_; }

  // Texts of a non-boolean field that mean checked and unchecked; several
  // texts may be given separated by ";" (the first one is stored).
  std::string ValueChecked = "True";
  std::string ValueUnchecked = "False";

 protected:
  void Toggled() override;
  void DoExit() override;

 private:
  TCheckBoxState FieldState() const;
  void DataChange();
  void UpdateData();
  TFieldDataLink data_link_{this};
};

class TDBRadioGroup : public TRadioGroup {
 public:
  explicit TDBRadioGroup(TComponent* owner);
  ~TDBRadioGroup() override;
  std::string ClassName() const override { return "TDBRadioGroup"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  bool ReadOnly() const { return data_link_.ReadOnly; }
  void SetReadOnly(bool value);
  TFieldDataLink& DataLink() { return data_link_; }

  // The value each item stands for (an item without one stands for its
  // caption).
  std::vector<std::string> Values;
  // The value of the selected item ("" when none).
  std::string Value() const;
  TNotifyEvent OnChange;

 protected:
  void ItemChosen() override;
  void DoExit() override;

 private:
  std::string ValueOf(int index) const;
  void DataChange();
  TFieldDataLink data_link_{this};
};

class TDBLookupComboBox : public TWinControl {
 public:
  explicit TDBLookupComboBox(TComponent* owner);
  ~TDBLookupComboBox() override;
  std::string ClassName() const override { return "TDBLookupComboBox"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  bool ReadOnly() const { return data_link_.ReadOnly; }
  void SetReadOnly(bool value);
  TFieldDataLink& DataLink() { return data_link_; }

  TDataSource* ListSource() const { return list_link_.DataSource(); }
  void SetListSource(TDataSource* source);
  const std::string& KeyField() const { return key_field_; }
  void SetKeyField(const std::string& name);
  // ";"-separated; the first field is shown.
  const std::string& ListField() const { return list_field_; }
  void SetListField(const std::string& names);
  int DropDownRows() const;
  void SetDropDownRows(int value);

  // The key of the row shown (Null when none).
  const Variant& KeyValue() const { return key_value_; }
  void SetKeyValue(const Variant& value);
  // The text shown for it.
  std::string Text() const;
  bool ListVisible() const;
  // The texts of the list, in the list dataset's order.
  std::vector<std::string> ListItems() const;

  TNotifyEvent OnCloseUp;
  TNotifyEvent OnDropDown;

  QComboBox* ComboBox() const;

 protected:
  bool ClicksFromMouse() const override { return false; }

 private:
  class ListLink : public TDataLink {
   public:
    explicit ListLink(TDBLookupComboBox* owner) : owner_(owner) {}

   protected:
    void ActiveChanged() override { owner_->FillList(); }
    void DataSetChanged() override { owner_->FillList(); }
    void LayoutChanged() override { owner_->FillList(); }

   private:
    TDBLookupComboBox* owner_;
  };

  // The dataset, key and shown field of the list, from the settings or the
  // lookup field.
  TDataSet* ListDataSet() const;
  std::string ListKeyName() const;
  std::string ListShowName() const;
  TField* MasterField() const;
  void FillList();
  void ShowKey();
  void Chosen(int index);
  void DataChange();

  TFieldDataLink data_link_{this};
  ListLink list_link_{this};
  std::string key_field_;
  std::string list_field_;
  std::vector<Variant> keys_;
  Variant key_value_;
  bool filling_ = false;
};

class TDBText : public TLabel {
 public:
  explicit TDBText(TComponent* owner);
  ~TDBText() override;
  std::string ClassName() const override { return "TDBText"; }
  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }

 private:
  void DataChange();
  TFieldDataLink data_link_{this};
};

}  // namespace kt7
