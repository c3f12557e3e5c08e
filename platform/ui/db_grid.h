// TDBGrid: a read-only table view over a dataset, one row per record.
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
// Row numbers follow the original platform: row 0 is the title row, the
// first record shown is row 1 (Row() is the current record's row).
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/ui/control.h"

class QScrollBar;
class QTableView;

namespace kt7 {

class TDBGrid;
class DBGridModel;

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
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int Index() const;

 private:
  friend class TDBGrid;
  TDBGrid* grid_ = nullptr;
  std::string field_name_;
  std::string title_;
  int width_ = -1;  // -1: from the field's display width
  bool has_alignment_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool visible_ = true;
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
  bool ReadOnly() const { return true; }

  TField* SelectedField() const;
  int SelectedIndex() const { return selected_index_; }
  void SetSelectedIndex(int value);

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

  QTableView* View() const { return view_; }

  // Used by the grid's parts.
  void ColumnChanged();

 protected:
  bool IsKeyTarget(QWidget* watched) const override;
  bool HandleEvent(QWidget* watched, QEvent* event) override;
  void KeyDown(TKey& key, TShiftState shift) override;
  void Resized() override;

 private:
  class GridDataLink : public TDataLink {
   public:
    explicit GridDataLink(TDBGrid* grid) : grid_(grid) {}

   protected:
    void ActiveChanged() override { grid_->LinkChanged(true); }
    void DataSetChanged() override { grid_->LinkChanged(false); }
    void DataSetScrolled(int) override { grid_->LinkChanged(false); }
    void LayoutChanged() override { grid_->LinkChanged(true); }
    void RecordChanged(TField*) override { grid_->LinkChanged(false); }
    void EditingChanged() override { grid_->LinkChanged(false); }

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
  void MoveTo(int row);
  void ScrollAction(int action);
  QString CellText(int row, int column) const;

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
};

}  // namespace kt7
