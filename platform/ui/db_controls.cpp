// Data-aware controls over the dataset framework's data links.
//
// Relies on platform/data (TDataSource, TDataLink, TField) and the standard
// controls. The rule that must hold: a field is written only after the user
// changed the control (the link's Modified), and only through the field's
// own text or value setters, so that its checks run; a refused value leaves
// the user in the control with the value still there.
#include "platform/ui/db_controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVariant>
#include <algorithm>
#include <cctype>

#include "platform/core/format.h"
#include "platform/ui/date_text.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

namespace {

// A lookup box picks its row by the name typed into it. Qt opens the list
// on any space, which cut names of two words short ("Northwind Bar" stopped
// at "Northwind"): a space typed while a name is being typed goes on with
// the name; one typed after a pause still opens the list.
class TLookupComboWidget : public QComboBox {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool typing =
        typed_.isValid() && typed_.elapsed() < QApplication::keyboardInputInterval();
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && typing) {
      QKeyEvent as_text(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, event->text());
      QComboBox::keyPressEvent(&as_text);
      typed_.restart();
      return;
    }
    QComboBox::keyPressEvent(event);
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint())
      typed_.restart();
    else
      typed_.invalidate();
  }

 private:
  QElapsedTimer typed_;
};

TDateTextReader& DateTextReader() {
  static TDateTextReader reader;
  return reader;
}

// The list datasets a lookup box is walking now. The walk only reads and
// puts the cursor back, so the change notice it ends with tells the other
// boxes on that list nothing new; were they to refill on it, each refill
// would notify the rest again, n! walks for n boxes on one list.
std::vector<const TDataSet*>& ListsBeingWalked() {
  static std::vector<const TDataSet*> lists;
  return lists;
}

bool BeingWalked(const TDataSet* list) {
  const auto& lists = ListsBeingWalked();
  return std::find(lists.begin(), lists.end(), list) != lists.end();
}

}  // namespace

void SetDateTextReader(TDateTextReader reader) {
  DateTextReader() = std::move(reader);
}

void SetTypedFieldText(TField* field, const std::string& text) {
  const TDateTextReader& reader = DateTextReader();
  if (!reader || field->OnSetText || field->DataType() != ftDate) {
    field->SetText(text);
    return;
  }
  for (char c : text) {
    if (c != ' ' && c != '_' && c != FormatSettings.DateSeparator) {
      field->SetAsDateTime(reader(text));
      return;
    }
  }
  field->Clear();
}

// Whether the field takes the typed character (number fields take digits,
// signs and, for fractions, the decimal separator and an exponent).
bool ValidChar(const TField* field, char c) {
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return (c >= '0' && c <= '9') || c == '+' || c == '-';
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e' ||
             c == FormatSettings.DecimalSeparator;
    default:
      return true;
  }
}

namespace {

std::vector<std::string> SplitSemicolons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(';', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

// ---- TFieldDataLink ----

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  field_name_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly && field_ != nullptr && field_->CanModify();
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::Reset() {
  RecordChanged(nullptr);
}

void TFieldDataLink::Detach() {
  OnDataChange = nullptr;
  OnEditingChange = nullptr;
  OnUpdateData = nullptr;
  OnActiveChange = nullptr;
  SetDataSource(nullptr);
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && DataSet() != nullptr && !field_name_.empty()) {
    field = DataSet()->FindField(field_name_);
  }
  field_ = field;
  if (OnDataChange) OnDataChange(control_);
  modified_ = false;
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(control_);
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (field != nullptr && field != field_) return;
  if (OnDataChange) OnDataChange(control_);
  modified_ = false;
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange(control_);
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(control_);
  modified_ = false;
}

void TFieldDataLink::FocusControl(TField* field) {
  if (field == nullptr || field != field_) return;
  if (auto* control = dynamic_cast<TWinControl*>(control_);
      control != nullptr && control->CanFocus()) {
    control->SetFocus();
  }
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(TComponent* owner) : TMaskEdit(owner) {
  LineEdit()->setReadOnly(true);
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnEditingChange = [this](TObject*) { EditingChange(); };
  data_link_.OnUpdateData = [this](TObject*) { UpdateData(); };
}

TDBEdit::~TDBEdit() {
  Destroying();
  data_link_.Detach();
}

void TDBEdit::SetReadOnly(bool value) {
  data_link_.ReadOnly = value;
  data_link_.UpdateEditing();
  EditingChange();
}

void TDBEdit::DataChange() {
  if (widget_ == nullptr) return;
  showing_ = true;
  TField* field = data_link_.Field();
  if (field != nullptr) {
    // A date shows in its display form ("15 Dec 26"), which no date mask
    // takes: the box wears the field's mask only while it is typed in.
    const bool date = field->DataType() == ftDate || field->DataType() == ftDateTime ||
                      field->DataType() == ftTime;
    const bool typing = focused_ && data_link_.CanModify();
    const std::string mask = date && !typing ? std::string() : field->EditMask;
    if (EditMask() != mask) SetEditMask(mask);
    if ((field->DataType() == ftString || field->DataType() == ftFixedChar) && MaxLength() == 0) {
      SetMaxLength(field->Size());
    }
    LineEdit()->setAlignment(field->Alignment == TAlignment::taRightJustify ? Qt::AlignRight
                             : field->Alignment == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                            : Qt::AlignLeft);
    if (focused_ && data_link_.CanModify()) {
      SetText(field->Text());
    } else {
      SetText(field->DisplayText());
    }
  } else {
    if (!EditMask().empty()) SetEditMask("");
    SetText("");
  }
  showing_ = false;
}

void TDBEdit::EditingChange() {
  if (widget_ != nullptr) LineEdit()->setReadOnly(!data_link_.Editing());
}

void TDBEdit::UpdateData() {
  ValidateEdit();
  SetTypedFieldText(data_link_.Field(), Text());
}

void TDBEdit::Change() {
  if (!showing_) data_link_.Modified();
  TMaskEdit::Change();
}

namespace {

// A date box keeps what was typed into it since its whole text was last
// replaced (the widget's property below), so that a date typed as the box
// shows dates ("15 Dec 26") is taken as typed: its first letter, which no
// date mask takes, lifts the mask for the rest of the entry.
constexpr char kTypedDate[] = "kt7TypedDate";

bool IsDateField(const TField* field) {
  return field != nullptr && (field->DataType() == ftDate || field->DataType() == ftDateTime);
}

bool HasDateFigures(const QString& text) {
  for (QChar ch : text)
    if (ch.isLetterOrNumber()) return true;
  return false;
}

// What was typed so far is a day followed by a space or a dash: the next
// letter begins a month's name.
bool StartsMonthName(const QString& typed) {
  static const QRegularExpression day(QStringLiteral("^\\s*\\d{1,2}[\\s-]+$"));
  return day.match(typed).hasMatch();
}

}  // namespace

void TDBEdit::KeyDown(TKey& key, TShiftState shift) {
  // A caret moved or a character deleted ahead: what was typed is no
  // longer the text.
  if (key == VK_LEFT || key == VK_RIGHT || key == VK_HOME || key == VK_END || key == VK_DELETE)
    LineEdit()->setProperty(kTypedDate, QVariant());
  TMaskEdit::KeyDown(key, shift);
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!data_link_.Edit()) key = 0;
  }
}

void TDBEdit::KeyPress(char& key) {
  TMaskEdit::KeyPress(key);
  const auto c = static_cast<unsigned char>(key);
  TField* field = data_link_.Field();
  if (IsDateField(field) && IsMasked() && (c >= 32 || key == '\b') && data_link_.CanModify()) {
    QLineEdit* line = LineEdit();
    QVariant typed = line->property(kTypedDate);
    if (line->hasSelectedText() && line->selectedText().size() == line->displayText().size())
      typed = QString();  // the whole text is replaced: a new entry starts
    else if (!typed.isValid() && !HasDateFigures(line->text()))
      typed = QString();  // an empty box: so does the first key
    // Only a month name after a day ("15 Dec 26") lifts the mask; any other
    // letter (a name typed into the wrong box) is refused here, before the
    // mask could replace the selected date by nothing.
    const QString before = typed.isValid() ? typed.toString() : QString();
    if ((std::isalpha(c) && !(typed.isValid() && StartsMonthName(before))) ||
        (key == ' ' && !typed.isValid())) {
      key = '\0';
      return;
    }
    if (typed.isValid()) {
      QString now = before;
      if (key == '\b')
        now.chop(1);
      else
        now += QChar::fromLatin1(key);
      line->setProperty(kTypedDate, now);
      if (key == ' ') {
        // Kept in what was typed ("15 Dec 26"); the mask, which takes no
        // blank, would put it in place of the selected date.
        key = '\0';
        return;
      }
      if (std::isalpha(c) && data_link_.Edit()) {
        SetEditMask("");
        SetText(now.toStdString());
        line->setCursorPosition(static_cast<int>(now.size()));
        data_link_.Modified();
        key = '\0';
        return;
      }
    }
  }
  if (c >= 32 && field != nullptr && !ValidChar(field, key)) {
    key = '\0';
    return;
  }
  if (c >= 32 || key == '\b' || key == 0x16 /* Ctrl+V */ || key == 0x18 /* Ctrl+X */) {
    if (!data_link_.Edit()) key = '\0';
  } else if (key == 0x1B) {
    data_link_.Reset();
    SelectAll();
    key = '\0';
  }
}

void TDBEdit::DoEnter() {
  focused_ = true;
  LineEdit()->setProperty(kTypedDate, QVariant());
  if (data_link_.CanModify()) DataChange();
  TMaskEdit::DoEnter();
}

void TDBEdit::DoExit() {
  data_link_.UpdateRecord();  // a refusal raises and keeps the focus here
  focused_ = false;
  DataChange();
  TMaskEdit::DoExit();
}

// ---- TDBMemo ----

TDBMemo::TDBMemo(TComponent* owner) : TMemo(owner) {
  TMemo::SetReadOnly(true);
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnEditingChange = [this](TObject*) { EditingChange(); };
  data_link_.OnUpdateData = [this](TObject*) {
    TField* field = data_link_.Field();
    if (field->IsBlob()) {
      field->SetAsString(Text());
    } else {
      field->SetText(Text());
    }
  };
}

TDBMemo::~TDBMemo() {
  Destroying();
  data_link_.Detach();
}

void TDBMemo::SetReadOnly(bool value) {
  data_link_.ReadOnly = value;
  EditingChange();
}

void TDBMemo::DataChange() {
  if (widget_ == nullptr) return;
  showing_ = true;
  TField* field = data_link_.Field();
  if (field == nullptr) {
    SetText("");
  } else if (field->IsBlob()) {
    SetText(field->AsString());
  } else {
    SetText(field->Text());
  }
  SetModified(false);
  showing_ = false;
}

void TDBMemo::EditingChange() {
  if (widget_ != nullptr) TMemo::SetReadOnly(!data_link_.Editing());
}

void TDBMemo::Change() {
  if (!showing_) data_link_.Modified();
  TMemo::Change();
}

void TDBMemo::KeyDown(TKey& key, TShiftState shift) {
  TMemo::KeyDown(key, shift);
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!data_link_.Edit()) key = 0;
  }
}

void TDBMemo::KeyPress(char& key) {
  TMemo::KeyPress(key);
  const auto c = static_cast<unsigned char>(key);
  if (c >= 32 || key == '\b' || key == '\r' || key == '\n' || key == '\t' || key == 0x16 ||
      key == 0x18) {
    if (!data_link_.Edit()) key = '\0';
  } else if (key == 0x1B) {
    data_link_.Reset();
    key = '\0';
  }
}

void TDBMemo::DoExit() {
  data_link_.UpdateRecord();
  TMemo::DoExit();
}

// ---- TDBCheckBox ----

TDBCheckBox::TDBCheckBox(TComponent* owner) : TCheckBox(owner) {
  ShowState(TCheckBoxState::cbUnchecked);
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnUpdateData = [this](TObject*) { UpdateData(); };
}

TDBCheckBox::~TDBCheckBox() {
  Destroying();
  data_link_.Detach();
}

void TDBCheckBox::SetReadOnly(bool value) {
  data_link_.ReadOnly = value;
}

TCheckBoxState TDBCheckBox::FieldState() const {
  TField* field = data_link_.Field();
  if (field == nullptr || field->IsNull()) return TCheckBoxState::cbGrayed;
  if (field->DataType() == ftBoolean) {
    return field->AsBoolean() ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked;
  }
  const std::string text = field->Text();
  for (const std::string& v : SplitSemicolons(ValueChecked)) {
    if (SameText(v, text)) return TCheckBoxState::cbChecked;
  }
  for (const std::string& v : SplitSemicolons(ValueUnchecked)) {
    if (SameText(v, text)) return TCheckBoxState::cbUnchecked;
  }
  return TCheckBoxState::cbGrayed;
}

void TDBCheckBox::DataChange() {
  if (widget_ != nullptr) ShowState(FieldState());
}

void TDBCheckBox::Toggled() {
  const TCheckBoxState wanted = State();
  if (!data_link_.Edit()) {
    ShowState(FieldState());
    return;
  }
  ShowState(wanted);  // going into edit state showed the field's value again
  data_link_.Modified();
  TCheckBox::Toggled();
}

void TDBCheckBox::UpdateData() {
  TField* field = data_link_.Field();
  if (State() == TCheckBoxState::cbGrayed) {
    field->Clear();
  } else if (field->DataType() == ftBoolean) {
    field->SetAsBoolean(Checked());
  } else {
    field->SetText(SplitSemicolons(Checked() ? ValueChecked : ValueUnchecked).front());
  }
}

void TDBCheckBox::DoExit() {
  data_link_.UpdateRecord();
  TCheckBox::DoExit();
}

// ---- TDBRadioGroup ----

TDBRadioGroup::TDBRadioGroup(TComponent* owner) : TRadioGroup(owner) {
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnUpdateData = [this](TObject*) { data_link_.Field()->SetText(Value()); };
}

TDBRadioGroup::~TDBRadioGroup() {
  Destroying();
  data_link_.Detach();
}

void TDBRadioGroup::SetReadOnly(bool value) {
  data_link_.ReadOnly = value;
}

std::string TDBRadioGroup::ValueOf(int index) const {
  if (index < 0 || index >= static_cast<int>(Items().size())) return std::string();
  return index < static_cast<int>(Values.size()) ? Values[static_cast<size_t>(index)]
                                                 : Items()[static_cast<size_t>(index)];
}

std::string TDBRadioGroup::Value() const {
  return ValueOf(ItemIndex());
}

void TDBRadioGroup::DataChange() {
  TField* field = data_link_.Field();
  const std::string value = field != nullptr ? field->Text() : std::string();
  int index = -1;
  for (int i = 0; i < static_cast<int>(Items().size()); ++i) {
    if (ValueOf(i) == value) {
      index = i;
      break;
    }
  }
  SetItemIndex(index);
}

void TDBRadioGroup::ItemChosen() {
  const int wanted = ItemIndex();
  if (!data_link_.Edit()) {
    DataChange();
    return;
  }
  SetItemIndex(wanted);
  data_link_.Modified();
  if (OnChange) OnChange(this);
  TRadioGroup::ItemChosen();
}

void TDBRadioGroup::DoExit() {
  data_link_.UpdateRecord();
  TRadioGroup::DoExit();
}

// ---- TDBLookupComboBox ----

TDBLookupComboBox::TDBLookupComboBox(TComponent* owner)
    : TWinControl(owner, new TLookupComboWidget) {
  QComboBox* combo = ComboBox();
  combo->resize(145, combo->sizeHint().height());
  combo->setEditable(false);
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnActiveChange = [this](TObject*) { FillList(); };
  QObject::connect(combo, &QComboBox::activated,
                   [this](int index) { CallHandler([&] { Chosen(index); }); });
}

TDBLookupComboBox::~TDBLookupComboBox() {
  Destroying();
  data_link_.Detach();
  filling_ = true;  // the list link's last notices change nothing now
  list_link_.SetDataSource(nullptr);
}

QComboBox* TDBLookupComboBox::ComboBox() const {
  return static_cast<QComboBox*>(widget_.data());
}

void TDBLookupComboBox::SetReadOnly(bool value) {
  data_link_.ReadOnly = value;
}

void TDBLookupComboBox::SetListSource(TDataSource* source) {
  list_link_.SetDataSource(source);
  FillList();
}

void TDBLookupComboBox::SetKeyField(const std::string& name) {
  key_field_ = name;
  FillList();
}

void TDBLookupComboBox::SetListField(const std::string& names) {
  list_field_ = names;
  FillList();
}

int TDBLookupComboBox::DropDownRows() const {
  return ComboBox()->maxVisibleItems();
}

void TDBLookupComboBox::SetDropDownRows(int value) {
  ComboBox()->setMaxVisibleItems(std::max(1, value));
}

TField* TDBLookupComboBox::MasterField() const {
  TField* field = data_link_.Field();
  if (field != nullptr && field->Lookup() && field->DataSet() != nullptr) {
    return field->DataSet()->FindField(field->KeyFields);
  }
  return field;
}

TDataSet* TDBLookupComboBox::ListDataSet() const {
  TField* field = data_link_.Field();
  if (field != nullptr && field->Lookup()) return field->LookupDataSet;
  return list_link_.DataSet();
}

std::string TDBLookupComboBox::ListKeyName() const {
  TField* field = data_link_.Field();
  return field != nullptr && field->Lookup() ? field->LookupKeyFields : key_field_;
}

std::string TDBLookupComboBox::ListShowName() const {
  TField* field = data_link_.Field();
  if (field != nullptr && field->Lookup()) return field->LookupResultField;
  return SplitSemicolons(list_field_).front();
}

void TDBLookupComboBox::FillList() {
  if (widget_ == nullptr || filling_) return;
  if (BeingWalked(ListDataSet())) return;
  filling_ = true;
  QComboBox* combo = ComboBox();
  combo->clear();
  keys_.clear();
  TDataSet* list = ListDataSet();
  if (list != nullptr && list->Active()) {
    TField* key = list->FindField(ListKeyName());
    TField* shown = list->FindField(ListShowName());
    if (key != nullptr && shown != nullptr) {
      // Walk the list without the controls of the list dataset following.
      TBookmark mark = list->Bookmark();
      ListsBeingWalked().push_back(list);
      list->DisableControls();
      try {
        for (list->First(); !list->Eof(); list->Next()) {
          keys_.push_back(key->Value());
          combo->addItem(ToQString(shown->DisplayText()));
        }
        if (!mark.empty() && list->BookmarkValid(mark)) list->GotoBookmark(mark);
      } catch (...) {
        list->EnableControls();
        ListsBeingWalked().pop_back();
        filling_ = false;
        throw;
      }
      list->EnableControls();
      ListsBeingWalked().pop_back();
    }
  }
  filling_ = false;
  ShowKey();
}

void TDBLookupComboBox::ShowKey() {
  if (widget_ == nullptr) return;
  int index = -1;
  if (!key_value_.IsNull() && !key_value_.IsEmpty()) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i].AsString() == key_value_.AsString() && !keys_[i].IsNull()) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  ComboBox()->setCurrentIndex(index);
}

void TDBLookupComboBox::DataChange() {
  TField* master = MasterField();
  key_value_ = master != nullptr ? master->Value() : Variant::Null();
  ShowKey();
}

void TDBLookupComboBox::SetKeyValue(const Variant& value) {
  key_value_ = value;
  ShowKey();
}

std::string TDBLookupComboBox::Text() const {
  return FromQString(ComboBox()->currentText());
}

bool TDBLookupComboBox::ListVisible() const {
  QWidget* popup = ComboBox()->view() != nullptr ? ComboBox()->view()->window() : nullptr;
  return popup != nullptr && popup != ComboBox()->window() && popup->isVisible();
}

std::vector<std::string> TDBLookupComboBox::ListItems() const {
  std::vector<std::string> items;
  for (int i = 0; i < ComboBox()->count(); ++i)
    items.push_back(FromQString(ComboBox()->itemText(i)));
  return items;
}

void TDBLookupComboBox::Chosen(int index) {
  if (index < 0 || index >= static_cast<int>(keys_.size())) return;
  TField* master = MasterField();
  if (master == nullptr) {
    SetKeyValue(keys_[static_cast<size_t>(index)]);
    Click();
    return;
  }
  const Variant key = keys_[static_cast<size_t>(index)];
  if (!data_link_.Edit() || !master->CanModify()) {
    ShowKey();
    return;
  }
  master->SetValue(key);
  key_value_ = key;
  ShowKey();
  Click();
}

// ---- TDBText ----

TDBText::TDBText(TComponent* owner) : TLabel(owner) {
  SetAutoSize(false);
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
}

TDBText::~TDBText() {
  Destroying();
  data_link_.Detach();
}

void TDBText::DataChange() {
  TField* field = data_link_.Field();
  SetCaption(field != nullptr ? field->DisplayText() : std::string());
}

}  // namespace kt7
