// TDBGrid: a table view over a dataset, one row per record, read-only
// unless dgEditing is set.
//
// Columns name a field and carry a title, a width, an alignment (the
// field's by default) and visibility; a grid without columns of its own
// shows every visible field. The grid shows as many records as fit (its
// data link keeps that many record buffers); the highlighted row is the
// dataset's current record. Clicking a row, the arrow and page keys,
// Ctrl+Home/Ctrl+End and the mouse wheel move the dataset; the scroll bar
// shows the position. OnDblClick, OnKeyDown and OnKeyPress work as on any
// control (Enter reaches OnKeyPress, so a list can open its editor);
// OnCellClick and OnTitleClick name the column.
//
// In-cell editing (dgEditing, and not dgRowSelect):
// - The cell editor (InplaceEditor, a masked edit box over the selected
//   cell) opens on a typed character (which replaces the cell's text), F2,
//   Enter, a click on the selected cell, or always while the grid has the
//   focus with dgAlwaysShowEditor. It shows the field's edit text and mask.
// - The first change puts the dataset into edit (through the data source,
//   so AutoEdit, BeforeEdit and record locks apply); a change the dataset
//   refuses is dropped. Read-only columns and fields (lookup, calculated)
//   refuse typing. The typed text reaches the field through its text setter
//   (OnSetText, OnValidate, range and conversion checks) when the cell is
//   left: another column, another row, leaving the grid, or the record being
//   posted. A refused text raises, and the cell stays put with the text.
// - Enter writes the cell and moves to the next column; from the last
//   column to the first column of the next row, appending a record at the
//   end. Tab and Shift+Tab (dgTabs) move through the columns, wrapping to
//   the next or previous row. Left and Right move between columns unless the
//   caret has room inside a partly selected text. Up and Down move rows
//   (leaving a row posts it); Down on the last row appends a record unless
//   the dataset cannot be changed or refuses; Up on an unchanged new record
//   cancels it. Page Up and Page Down move a page.
// - Esc drops the cell's change; with no change in the cell it cancels the
//   record's edit or insert; with nothing to cancel it is left to the window
//   (its Cancel button).
// - Delete, with the editor closed, opens it on an empty cell (a change, as
//   typing is); in the editor it deletes as in any edit box.
// - Columns with ButtonStyle cbsEllipsis show a "..." button beside the
//   editor: a click or Ctrl+Enter calls OnEditButtonClick. Columns with a
//   PickList show a drop-down button; the button, Alt+Down or F4 drop a list
//   of its texts, and choosing one (click, Enter) changes the cell.
// - A column on a lookup field (one key field) drops the lookup table's
//   names instead of taking typed text (a typed character drops the list on
//   the first name starting with it); choosing a name writes its key into
//   the key field, and Delete clears the key.
// - OnColExit runs before the selected column changes (after the cell was
//   written), OnColEnter after. SelectedField/SelectedIndex name the cell.
// - Keys reach the window's handlers (the form's key preview, OnKeyDown,
//   OnKeyPress) before the grid acts on them, also while the editor has the
//   focus, so a window can take a key for its own pop-ups.
//
// Once a column's field is known (the dataset opened) and whenever its
// display format changes (an AfterOpen handler sets it), the column widens,
// never narrows, to show its title and the widest date or amount the field
// can show in its display format, whatever width the window gave it before
// its tables were open: a figure or a date is never cut.
//
// Row numbers follow the original platform: row 0 is the title row, the
// first record shown is row 1 (Row() is the current record's row).
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/string_list.h"
#include "platform/data/data_source.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/ui/control.h"
#include "platform/ui/mask_edit.h"

class QScrollBar;
class QTableView;

namespace kt7 {

class TDBGrid;
class TForm;
class DBGridModel;
class DBGridPickList;

enum TColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };

class TColumn {
 public:
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  // The field in the grid's dataset (nullptr when closed or unknown).
  TField* Field() const;
  // The title; the field's display label when empty.
  std::string TitleCaption() const;
  void SetTitleCaption(const std::string& caption);
  int Width() const;
  void SetWidth(int value);
  // Whether the window gave the column a width of its own, rather than
  // leaving it to the field's display width.
  bool HasWidth() const { return has_width_; }
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int Index() const;
  // A read-only column refuses typing (its editor still shows, with its
  // buttons).
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  TColumnButtonStyle ButtonStyle() const { return button_style_; }
  void SetButtonStyle(TColumnButtonStyle value);
  // The texts the cell's drop-down offers (none: no drop-down).
  TStringList* PickList() { return &pick_list_; }
  bool HasPickList() const { return pick_list_.Count() > 0; }
  // A drop-down button: cbsAuto with a pick list, or on a lookup field.
  bool HasDropDown() const;

 private:
  friend class TDBGrid;
  TDBGrid* grid_ = nullptr;
  std::string field_name_;
  std::string title_;
  int width_ = -1;  // -1: from the field's display width
  bool has_width_ = false;
  bool has_alignment_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  const TField* fitted_field_ = nullptr;  // the field the width was last fitted to,
  std::string fitted_format_;             // and its display format then
  bool visible_ = true;
  bool read_only_ = false;
  TColumnButtonStyle button_style_ = cbsAuto;
  TStringList pick_list_;
};

// The grid's cell editor: a masked edit box whose keys the grid handles (so
// the window's key handlers see them as the grid's).
class TInplaceEdit : public TMaskEdit {
 public:
  explicit TInplaceEdit(TDBGrid* grid);
  std::string ClassName() const override { return "TInplaceEdit"; }

 protected:
  bool IsKeyTarget(QWidget*) const override { return false; }
};

enum TDBGridOption {
  dgEditing,
  dgAlwaysShowEditor,
  dgTitles,
  dgIndicator,
  dgColumnResize,
  dgColLines,
  dgRowLines,
  dgTabs,
  dgRowSelect,
  dgAlwaysShowSelection,
  dgConfirmDelete,
  dgCancelOnExit
};
using TDBGridOptions = TSet<TDBGridOption>;

using TDBGridClickEvent = std::function<void(TObject* Sender, TColumn* Column)>;

class TDBGrid : public TWinControl {
 public:
  explicit TDBGrid(TComponent* owner);
  ~TDBGrid() override;
  std::string ClassName() const override { return "TDBGrid"; }

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;

  // The columns the grid was given (none: every visible field is shown).
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  TColumn* Columns(int index) const { return columns_.at(static_cast<size_t>(index)).get(); }
  TColumn* AddColumn();
  void ClearColumns();
  // The columns shown now, in order (given, or made from the fields).
  std::vector<TColumn*> VisibleColumns() const;

  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions value);
  // Read-only refuses typing even with dgEditing.
  bool ReadOnly() const { return read_only_ || !options_.Contains(dgEditing); }
  void SetReadOnly(bool value) { read_only_ = value; }

  TField* SelectedField() const;
  TColumn* SelectedColumn() const;
  int SelectedIndex() const { return selected_index_; }
  // Writes the cell being edited first (which may raise), then runs
  // OnColExit, selects the column and runs OnColEnter.
  void SetSelectedIndex(int value);

  // Whether the cell editor is shown; setting it shows or hides it (hiding
  // writes a changed cell first).
  bool EditorMode() const;
  void SetEditorMode(bool value);
  // The cell editor (nullptr until it was first shown).
  TInplaceEdit* InplaceEditor() const { return editor_; }
  // Writes the editor's changed text into the selected field (raises what
  // the field's text setter raises, keeping the text).
  void UpdateData();
  // Drops the list of a pick-list column (nothing on other columns).
  void DropDown();
  // Places `popup` with its top just below the current record's row and its
  // left edge at shown column `column`, kept on the screen (for the search
  // pop-ups a line grid opens from a cell).
  void PlaceBelowCell(TForm* popup, int column) const;
  // The parts of the editor, for tests: the column's button and the list.
  QWidget* EditButtonWidget() const;
  QWidget* PickListWidget() const;

  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int value);
  int GridLineWidth() const { return 1; }
  // Records that fit in the grid now.
  int VisibleRowCount() const;
  int Row() const;
  // The client area includes the title row, as the grid draws it.
  int ClientHeight() const override;

  TDBGridClickEvent OnCellClick;
  TDBGridClickEvent OnTitleClick;
  TNotifyEvent OnEditButtonClick;
  TNotifyEvent OnColEnter;
  TNotifyEvent OnColExit;

  QTableView* View() const { return view_; }

  // Used by the grid's parts.
  void ColumnChanged();

  // The widest text `field` shows by its display format: a date of each
  // month, an amount of 999,999,999.99 either way (what tells a credit from
  // a debit shows too), another figure of six digits before the point,
  // negative; empty for other fields and fields without a display format.
  static std::string WidestFieldText(const TField* field);

 protected:
  bool IsKeyTarget(QWidget* watched) const override;
  bool HandleEvent(QWidget* watched, QEvent* event) override;
  void KeyDown(TKey& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  bool WantsKey(TKey key, TShiftState shift) const override;
  void DoEnter() override;
  void DoExit() override;
  void Resized() override;

 private:
  class GridDataLink : public TDataLink {
   public:
    explicit GridDataLink(TDBGrid* grid) : grid_(grid) {}

   protected:
    void ActiveChanged() override { grid_->LinkChanged(true); }
    void DataSetChanged() override {
      grid_->LinkChanged(false);
      grid_->RecordChanged(nullptr);
    }
    void DataSetScrolled(int) override {
      grid_->LinkChanged(false);
      grid_->RecordMoved();
    }
    void LayoutChanged() override { grid_->LinkChanged(true); }
    void RecordChanged(TField* field) override {
      grid_->LinkChanged(false);
      grid_->RecordChanged(field);
    }
    void EditingChanged() override { grid_->LinkChanged(false); }
    void UpdateData() override { grid_->UpdateData(); }

   private:
    TDBGrid* grid_;
  };
  friend class DBGridModel;
  friend class TColumn;

  void LinkChanged(bool layout);
  void BuildDefaultColumns();
  void UpdateBufferCount();
  void UpdateScrollBar();
  void ApplyColumnWidths();
  bool FitColumnsToFields();  // true: a column widened
  void MoveTo(int row);
  void ScrollAction(int action);
  QString CellText(int row, int column) const;

  // Editing.
  bool GridKey(TKey key, TShiftState shift);  // true: the grid acted on it
  void GridKeyPress(char& key);
  bool Editable() const;  // dgEditing without row select, on an open dataset
  bool CanEditModify();   // the selected cell may change: the dataset is put in edit
  bool CanAppend() const;
  void StartEdit();  // the dataset into edit, keeping the editor's selection
  void ShowEditor();
  void HideEditor();
  // Shows the field's text; `select_all` selects it even when unchanged.
  void LoadEditor(bool select_all = false);
  void PlaceEditor();
  void RecordChanged(TField* field);
  void RecordMoved();  // another row reached: its cell's text selected
  void EditorEdited();
  void MoveCol(int column);
  void NextRow(bool append);
  void PriorRow();
  void Tab(bool forward);
  void EditButtonClick();
  void PickListChosen(const QString& text);
  void DropDownAt(char key);  // drops the list on the first text starting with `key`
  std::vector<std::string> DropDownTexts() const;
  TField* EditLookupKey();  // the lookup column's key field, in edit; or nullptr

  GridDataLink link_{this};
  std::vector<std::unique_ptr<TColumn>> columns_;
  std::vector<std::unique_ptr<TColumn>> default_columns_;
  TDBGridOptions options_{dgTitles,   dgIndicator, dgColumnResize,  dgColLines,
                          dgRowLines, dgTabs,      dgConfirmDelete, dgCancelOnExit};
  int selected_index_ = 0;
  QTableView* view_;
  QScrollBar* scroll_bar_;
  DBGridModel* model_;
  bool updating_ = false;
  bool resize_pending_ = false;  // a resize came while updating
  bool read_only_ = false;
  TInplaceEdit* editor_ = nullptr;
  QWidget* edit_button_ = nullptr;       // "..." or the drop-down arrow
  DBGridPickList* pick_list_ = nullptr;  // the drop-down's list
  bool editor_shown_ = false;
  bool editor_modified_ = false;  // the editor's text differs from the field's
  bool in_update_data_ = false;   // the editor's text is being written
  bool loading_editor_ = false;
  int loaded_column_ = -1;         // the column whose text the editor holds
  bool press_on_current_ = false;  // the mouse went down on the selected cell
  QWidget* key_target_ = nullptr;  // the widget of the key being handled
};

}  // namespace kt7
