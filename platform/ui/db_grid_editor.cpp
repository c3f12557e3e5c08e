// The data grid's in-cell editing: the cell editor over the selected cell,
// its "..." or drop-down button and pick list, moving between cells and rows
// as a user types, and writing the typed text into the field.
//
// Relies on the dataset framework for every change: the dataset goes into
// edit through the data source, the text reaches the field only through its
// text setter, and rows are posted by the dataset when the grid moves off
// them. Nothing here writes a record behind the dataset's back, and a text
// the field refuses stays in the editor for the user to correct or undo.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/ui/date_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/form.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// The drop-down list of a pick-list column: a pop-up that hands the chosen
// text back and closes on Enter, a click or Esc. Typed keys search it: the
// text typed since it opened (from the key that opened it) selects the item
// that is exactly that text, else the first that starts with it, at any
// typing speed, capitals and spaces being part of it; a text no item starts
// with selects none, so Enter then chooses nothing rather than a neighbour. Tab chooses as Enter does and
// then reaches `tab_target` as Tab, to move on from the cell.
class DBGridPickList : public QListWidget {
 public:
  explicit DBGridPickList(QWidget* parent) : QListWidget(parent) {
    setWindowFlags(Qt::Popup);
    QObject::connect(this, &QListWidget::itemClicked,
                     [this](QListWidgetItem* item) { Choose(item); });
  }
  std::function<void(const QString&)> OnChosen;
  std::function<QWidget*()> tab_target;

  // Starts a search with `typed` (the key that opened the list, or empty).
  void StartSearch(const QString& typed) {
    typed_ = typed;
    if (!typed_.isEmpty()) Search();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        Choose(currentItem());
        return;
      case Qt::Key_Escape:
        hide();
        return;
      case Qt::Key_Tab:
      case Qt::Key_Backtab: {
        Choose(currentItem());
        QWidget* target = tab_target ? tab_target() : nullptr;
        if (target != nullptr) {
          QKeyEvent tab(QEvent::KeyPress, event->key(), event->modifiers());
          QApplication::sendEvent(target, &tab);
        }
        return;
      }
      case Qt::Key_Backspace:
        if (!typed_.isEmpty()) {
          typed_.chop(1);
          Search();
        }
        return;
      default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
      typed_ += text;
      Search();
      return;
    }
    switch (event->key()) {
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_Meta:
      case Qt::Key_CapsLock:
      case Qt::Key_NumLock:
        return;  // the Shift of a capital is part of the name being typed
      default:
        break;
    }
    typed_.clear();  // moving through the list starts the search again
    QListWidget::keyPressEvent(event);
  }

 private:
  void Search() {
    int starting = -1;
    for (int i = 0; i < count(); ++i) {
      const QString item_text = item(i)->text();
      if (item_text.compare(typed_, Qt::CaseInsensitive) == 0) {
        starting = i;
        break;
      }
      if (starting < 0 && item_text.startsWith(typed_, Qt::CaseInsensitive)) starting = i;
    }
    setCurrentRow(starting);
    if (starting < 0) clearSelection();
  }
  void Choose(QListWidgetItem* item) {
    hide();
    typed_.clear();
    if (item != nullptr && OnChosen) OnChosen(item->text());
  }

  QString typed_;  // the keys typed since the list opened
};

TInplaceEdit::TInplaceEdit(TDBGrid* grid) : TMaskEdit(grid) {
  QLineEdit* edit = LineEdit();
  edit->setParent(grid->View()->viewport());
  edit->setFrame(false);
  edit->setAutoFillBackground(true);
  edit->hide();
}

bool TColumn::HasDropDown() const {
  if (button_style_ != cbsAuto) return false;
  if (HasPickList()) return true;
  TField* field = Field();
  return field != nullptr && field->Lookup() && field->LookupDataSet != nullptr &&
         field->KeyFields.find(';') == std::string::npos;
}

void TColumn::SetButtonStyle(TColumnButtonStyle value) {
  button_style_ = value;
  if (grid_ != nullptr) grid_->PlaceEditor();
}

TColumn* TDBGrid::SelectedColumn() const {
  const auto& cols = model_->Columns();
  return selected_index_ >= 0 && selected_index_ < static_cast<int>(cols.size())
             ? cols[static_cast<size_t>(selected_index_)]
             : nullptr;
}

bool TDBGrid::Editable() const {
  TDataSet* ds = DataSet();
  return options_.Contains(dgEditing) && !options_.Contains(dgRowSelect) && ds != nullptr &&
         ds->Active() && SelectedColumn() != nullptr;
}

namespace {

// A lookup column shows its lookup table's names and writes the key.
bool IsLookupField(const TField* field) {
  return field != nullptr && field->Lookup() && field->LookupDataSet != nullptr &&
         field->KeyFields.find(';') == std::string::npos;
}

// Typing reaches the field: not a read-only column or field, nor a BLOB
// (a memo is edited in its own window) unless the field reads typed text.
bool ColumnTakesText(const TColumn* column, const TField* field) {
  return !column->ReadOnly() && field != nullptr && field->CanModify() &&
         (!field->IsBlob() || field->OnSetText);
}

}  // namespace

bool TDBGrid::CanEditModify() {
  if (ReadOnly() || link_.ReadOnly || !Editable()) return false;
  TColumn* column = SelectedColumn();
  if (!ColumnTakesText(column, column->Field())) return false;
  if (!link_.Editing()) StartEdit();
  return link_.Editing();
}

void TDBGrid::StartEdit() {
  // The view's refresh as the record goes into edit may drop the editor's
  // selection; the text the user is about to replace stays selected.
  QLineEdit* edit = editor_shown_ ? editor_->LineEdit() : nullptr;
  const QString text = edit != nullptr ? edit->displayText() : QString();
  const int start = edit != nullptr ? edit->selectionStart() : -1;
  const int length = edit != nullptr ? static_cast<int>(edit->selectedText().size()) : 0;
  const int cursor = edit != nullptr ? edit->cursorPosition() : 0;
  // A refusal (a locked record, a window's guard) shows and the key is lost.
  CallHandler([this] { link_.Edit(); });
  if (edit == nullptr || !editor_shown_ || edit->displayText() != text) return;
  if (start >= 0)
    edit->setSelection(start, length);
  else
    edit->setCursorPosition(cursor);
}

bool TDBGrid::CanAppend() const {
  TDataSet* ds = DataSet();
  return ds != nullptr && ds->Active() && !ReadOnly() && !link_.ReadOnly && ds->CanModify() &&
         !options_.Contains(dgRowSelect);
}

bool TDBGrid::EditorMode() const {
  return editor_shown_;
}

void TDBGrid::SetEditorMode(bool value) {
  if (value) {
    ShowEditor();
  } else {
    HideEditor();
  }
}

QWidget* TDBGrid::EditButtonWidget() const {
  return edit_button_;
}

QWidget* TDBGrid::PickListWidget() const {
  return pick_list_;
}

void TDBGrid::ShowEditor() {
  if (!Editable()) return;
  if (editor_ == nullptr) {
    editor_ = new TInplaceEdit(this);
    QLineEdit* edit = editor_->LineEdit();
    WatchWidget(edit);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { EditorEdited(); });
    auto* button = new QToolButton(view_->viewport());
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    button->hide();
    QObject::connect(button, &QToolButton::clicked, button,
                     [this] { CallHandler([this] { EditButtonClick(); }); });
    edit_button_ = button;
  }
  const bool was_shown = editor_shown_;
  editor_shown_ = true;
  if (!was_shown) LoadEditor(true);
  PlaceEditor();
  QLineEdit* edit = editor_->LineEdit();
  edit->show();
  if (Focused() && !edit->hasFocus()) edit->setFocus(Qt::OtherFocusReason);
  if (!was_shown) edit->selectAll();  // taking the focus may have moved the caret
}

void TDBGrid::HideEditor() {
  if (!editor_shown_) return;
  UpdateData();
  editor_shown_ = false;
  QLineEdit* edit = editor_->LineEdit();
  const bool had_focus = edit->hasFocus();
  edit->hide();
  edit_button_->hide();
  if (pick_list_ != nullptr) pick_list_->hide();
  if (had_focus) view_->setFocus(Qt::OtherFocusReason);
}

void TDBGrid::LoadEditor(bool select_all) {
  if (editor_ == nullptr || !editor_shown_) return;
  TColumn* column = SelectedColumn();
  TField* field = column != nullptr ? column->Field() : nullptr;
  loading_editor_ = true;
  const std::string mask = field != nullptr ? field->EditMask : std::string();
  if (editor_->EditMask() != mask) editor_->SetEditMask(mask);
  const bool text_field =
      field != nullptr && (field->DataType() == ftString || field->DataType() == ftFixedChar);
  editor_->SetMaxLength(text_field ? field->Size() : 0);
  const TAlignment alignment = column != nullptr ? column->Alignment() : TAlignment::taLeftJustify;
  QLineEdit* edit = editor_->LineEdit();
  edit->setAlignment(alignment == TAlignment::taRightJustify ? Qt::AlignRight
                     : alignment == TAlignment::taCenter     ? Qt::AlignHCenter
                                                             : Qt::AlignLeft);
  std::string text;
  if (field != nullptr && link_.RecordCount() > 0) {
    try {
      text = field->Text();
    } catch (const std::exception&) {
      text.clear();  // a value that cannot show its text shows nothing
    }
  }
  // The same text in the same cell (the record went into edit, a post
  // wrote what was typed) keeps the caret where the user left it.
  const QString before = edit->displayText();
  const int cursor = edit->cursorPosition();
  const int selection_start = edit->selectionStart();
  const int selection_length = static_cast<int>(edit->selectedText().size());
  editor_->SetText(text);
  edit->setReadOnly(column == nullptr || ReadOnly() || link_.ReadOnly ||
                    !ColumnTakesText(column, field));
  if (select_all || loaded_column_ != selected_index_ || edit->displayText() != before) {
    edit->selectAll();
  } else if (selection_start >= 0) {
    edit->setSelection(selection_start, selection_length);
  } else {
    edit->setCursorPosition(cursor);
  }
  loaded_column_ = selected_index_;
  editor_modified_ = false;
  loading_editor_ = false;
}

void TDBGrid::PlaceEditor() {
  if (editor_ == nullptr || !editor_shown_) return;
  TColumn* column = SelectedColumn();
  if (column == nullptr) return;
  const int row = link_.ActiveRecord();
  if (row >= 0 && row < model_->rowCount({})) view_->scrollTo(model_->index(row, selected_index_));
  QHeaderView* header = view_->horizontalHeader();
  const int x = header->sectionViewportPosition(selected_index_);
  const int width = header->sectionSize(selected_index_);
  const int height = DefaultRowHeight();
  const int y = row >= 0 && row < model_->rowCount({})
                    ? view_->verticalHeader()->sectionViewportPosition(row)
                    : 0;
  const bool ellipsis = column->ButtonStyle() == cbsEllipsis;
  const bool drop_down = column->HasDropDown();
  const int button = ellipsis || drop_down ? std::min(height, std::max(0, width / 2)) : 0;
  editor_->LineEdit()->setGeometry(x, y, std::max(0, width - button), height);
  auto* tool = static_cast<QToolButton*>(edit_button_);
  if (button > 0) {
    tool->setText(ellipsis ? QStringLiteral("...") : QString());
    tool->setArrowType(ellipsis ? Qt::NoArrow : Qt::DownArrow);
    tool->setGeometry(x + width - button, y, button, height);
    tool->show();
    tool->raise();
  } else {
    tool->hide();
  }
}

void TDBGrid::RecordChanged(TField* field) {
  if (in_update_data_ || !editor_shown_) return;
  // A change made elsewhere shows at once, but never drops what the user
  // typed into the cell unless it was this cell's field or the whole record.
  if (!editor_modified_ || field == nullptr || field == SelectedField()) LoadEditor();
}

void TDBGrid::RecordMoved() {
  if (in_update_data_ || !editor_shown_) return;
  // A cell reached by moving to another row is entered afresh: the typing
  // that follows replaces its text, even when the row above showed the same.
  LoadEditor(true);
}

void TDBGrid::EditorEdited() {
  if (loading_editor_) return;
  if (!link_.Editing()) {
    LoadEditor();  // a change the dataset did not take is dropped
    return;
  }
  editor_modified_ = true;
}

void TDBGrid::UpdateData() {
  if (editor_ == nullptr || !editor_shown_ || !editor_modified_) return;
  TField* field = SelectedField();
  if (field == nullptr) return;
  editor_->ValidateEdit();
  in_update_data_ = true;
  try {
    SetTypedFieldText(field, editor_->Text());
  } catch (...) {
    in_update_data_ = false;
    throw;
  }
  in_update_data_ = false;
  editor_modified_ = false;
  LoadEditor();
}

void TDBGrid::MoveCol(int column) {
  const int count = static_cast<int>(model_->Columns().size());
  column = std::clamp(column, 0, std::max(0, count - 1));
  if (column == selected_index_) {
    LinkChanged(false);
    return;
  }
  UpdateData();
  if (OnColExit) OnColExit(this);
  selected_index_ = column;
  LinkChanged(false);
  LoadEditor();
  PlaceEditor();
  if (OnColEnter) OnColEnter(this);
}

void TDBGrid::NextRow(bool append) {
  TDataSet* ds = DataSet();
  // An untouched new record stays the last: no second empty one below it.
  if (ds->State() == dsInsert && !ds->Modified() && !editor_modified_) return;
  ds->Next();
  if (append && ds->Eof() && CanAppend()) ds->Append();
}

void TDBGrid::PriorRow() {
  TDataSet* ds = DataSet();
  if (ds->State() == dsInsert && !ds->Modified() && !editor_modified_) {
    ds->Cancel();  // leaving an untouched new record drops it
    return;
  }
  ds->Prior();
}

void TDBGrid::Tab(bool forward) {
  const int count = static_cast<int>(model_->Columns().size());
  if (forward) {
    if (selected_index_ < count - 1) {
      MoveCol(selected_index_ + 1);
    } else {
      UpdateData();
      NextRow(false);
      MoveCol(0);
    }
  } else if (selected_index_ > 0) {
    MoveCol(selected_index_ - 1);
  } else {
    UpdateData();
    PriorRow();
    MoveCol(count - 1);
  }
}

void TDBGrid::EditButtonClick() {
  TColumn* column = SelectedColumn();
  if (column == nullptr) return;
  if (column->ButtonStyle() == cbsEllipsis) {
    if (OnEditButtonClick) OnEditButtonClick(this);
  } else if (column->HasDropDown()) {
    DropDown();
  }
}

TField* TDBGrid::EditLookupKey() {
  TColumn* column = SelectedColumn();
  TField* field = column != nullptr ? column->Field() : nullptr;
  if (!IsLookupField(field) || ReadOnly() || link_.ReadOnly || column->ReadOnly()) return nullptr;
  TField* key = DataSet()->FindField(field->KeyFields);
  if (key == nullptr || !key->CanModify()) return nullptr;
  if (!link_.Editing()) StartEdit();
  return link_.Editing() ? key : nullptr;
}

std::vector<std::string> TDBGrid::DropDownTexts() const {
  TColumn* column = SelectedColumn();
  std::vector<std::string> texts;
  if (column == nullptr) return texts;
  if (column->HasPickList()) {
    TStringList* list = column->PickList();
    for (int i = 0; i < list->Count(); ++i) texts.push_back(list->Get(i));
    return texts;
  }
  TField* field = column->Field();
  TDataSet* lookup = field != nullptr ? field->LookupDataSet : nullptr;
  if (lookup == nullptr || !lookup->Active()) return texts;
  // Read through the lookup table, leaving it where it was.
  const TBookmark place = lookup->IsEmpty() ? TBookmark() : lookup->GetBookmark();
  lookup->DisableControls();
  try {
    TField* result = lookup->FieldByName(field->LookupResultField);
    for (lookup->First(); !lookup->Eof(); lookup->Next()) texts.push_back(result->AsString());
    if (!place.empty()) lookup->GotoBookmark(place);
  } catch (...) {
    lookup->EnableControls();
    throw;
  }
  lookup->EnableControls();
  return texts;
}

void TDBGrid::DropDown() {
  TColumn* column = SelectedColumn();
  if (column == nullptr || !column->HasDropDown()) return;
  ShowEditor();
  if (!editor_shown_) return;
  if (pick_list_ == nullptr) {
    pick_list_ = new DBGridPickList(view_);
    pick_list_->OnChosen = [this](const QString& text) {
      CallHandler([&] { PickListChosen(text); });
    };
    pick_list_->tab_target = [this]() -> QWidget* {
      return editor_shown_ ? static_cast<QWidget*>(editor_->LineEdit()) : view_;
    };
  }
  pick_list_->clear();
  const std::vector<std::string> texts = DropDownTexts();
  const QString current = editor_->LineEdit()->text();
  for (size_t i = 0; i < texts.size(); ++i) {
    const QString text = ToQString(texts[i]);
    pick_list_->addItem(text);
    if (text == current) pick_list_->setCurrentRow(static_cast<int>(i));
  }
  if (pick_list_->currentRow() < 0) pick_list_->setCurrentRow(0);
  pick_list_->StartSearch({});
  QLineEdit* edit = editor_->LineEdit();
  const QRect cell = edit->geometry();
  const int rows = std::clamp(static_cast<int>(texts.size()), 1, 8);
  const int row_height = std::max(pick_list_->sizeHintForRow(0), DefaultRowHeight());
  const int width = std::max(cell.width() + (edit_button_->isVisible() ? edit_button_->width() : 0),
                             pick_list_->sizeHintForColumn(0) + 2 * pick_list_->frameWidth() + 20);
  pick_list_->setGeometry(QRect(view_->viewport()->mapToGlobal(cell.bottomLeft() + QPoint(0, 1)),
                                QSize(width, rows * row_height + 2 * pick_list_->frameWidth())));
  pick_list_->show();
  pick_list_->setFocus(Qt::PopupFocusReason);
}

void TDBGrid::DropDownAt(char key) {
  DropDown();
  if (pick_list_ == nullptr || !pick_list_->isVisible()) return;
  pick_list_->StartSearch(ToQString(std::string(1, key)));
}

void TDBGrid::PlaceBelowCell(TForm* popup, int column) const {
  const int count = static_cast<int>(model_->Columns().size());
  column = std::clamp(column, 0, std::max(0, count - 1));
  const int row = link_.ActiveRecord();
  const int x = count > 0 ? view_->horizontalHeader()->sectionViewportPosition(column) : 0;
  const int y = row >= 0 && row < model_->rowCount({})
                    ? view_->verticalHeader()->sectionViewportPosition(row) + DefaultRowHeight() +
                          GridLineWidth()
                    : 0;
  const QPoint at = view_->viewport()->mapToGlobal(QPoint(x, y));
  const int left = std::max(0, std::min(at.x(), Screen()->Width() - popup->Width()));
  const int top = std::max(0, std::min(at.y(), Screen()->Height() - popup->Height()));
  popup->SetBounds(left, top, popup->Width(), popup->Height());
}

void TDBGrid::PickListChosen(const QString& text) {
  if (editor_ == nullptr || !editor_shown_) return;
  QLineEdit* edit = editor_->LineEdit();
  edit->setFocus(Qt::OtherFocusReason);
  TColumn* column = SelectedColumn();
  if (column != nullptr && !column->HasPickList()) {
    // A lookup: the chosen name's key goes into the key field.
    TField* field = column->Field();
    TField* key = EditLookupKey();
    if (key == nullptr) return;
    const Variant chosen = field->LookupDataSet->Lookup(
        field->LookupResultField, Variant(FromQString(text)), field->LookupKeyFields);
    if (!chosen.IsClear()) key->SetValue(chosen);
    return;
  }
  if (!CanEditModify()) return;
  editor_->SetText(FromQString(text));
  editor_modified_ = true;
  edit->selectAll();
}

}  // namespace kt7
