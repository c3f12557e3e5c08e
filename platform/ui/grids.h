// TStringGrid: a grid of texts with fixed (title) rows and columns at the
// top and left, as the original platform's string grid.
//
// Row and column numbers count the fixed ones (row 0 is the first fixed row
// when there is one). Fixed cells cannot be selected. With goRowSelect the
// whole row is selected. OnSelectCell may refuse a move; OnDblClick and the
// key events work as on any control.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/data/db_types.h"
#include "platform/ui/control.h"

class QTableWidget;

namespace kt7 {

enum TGridOption {
  goFixedVertLine,
  goFixedHorzLine,
  goVertLine,
  goHorzLine,
  goRangeSelect,
  goRowSizing,
  goColSizing,
  goEditing,
  goTabs,
  goRowSelect,
  goAlwaysShowEditor
};
using TGridOptions = TSet<TGridOption>;

using TSelectCellEvent = std::function<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;

class TStringGrid : public TWinControl {
 public:
  explicit TStringGrid(TComponent* owner);
  std::string ClassName() const override { return "TStringGrid"; }

  int ColCount() const;
  void SetColCount(int value);
  int RowCount() const;
  void SetRowCount(int value);
  int FixedCols() const { return fixed_cols_; }
  void SetFixedCols(int value);
  int FixedRows() const { return fixed_rows_; }
  void SetFixedRows(int value);

  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, const std::string& text);

  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int RowHeights(int row) const;
  void SetRowHeights(int row, int height);
  int DefaultColWidth() const { return default_col_width_; }
  void SetDefaultColWidth(int value);
  int DefaultRowHeight() const { return default_row_height_; }
  void SetDefaultRowHeight(int value);
  int GridLineWidth() const { return 1; }

  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions value);

  int Row() const;
  void SetRow(int value);
  int Col() const;
  void SetCol(int value);

  TSelectCellEvent OnSelectCell;

  QTableWidget* Table() const;

 private:
  void ApplyFixed();
  int fixed_cols_ = 1;
  int fixed_rows_ = 1;
  int default_col_width_ = 64;
  int default_row_height_ = 24;
  TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  bool moving_ = false;
  int last_row_ = -1;
  int last_col_ = -1;
};

}  // namespace kt7
