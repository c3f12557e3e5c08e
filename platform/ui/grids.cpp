// The string grid over a QTableWidget whose first rows and columns play the
// fixed cells.
//
// Relies on Qt's item views; the headers of the view are hidden so that the
// fixed cells are ordinary rows and columns and row numbers match the
// platform's. A refused OnSelectCell puts the current cell back.
#include "platform/ui/grids.h"

#include <QHeaderView>
#include <QTableWidget>
#include <algorithm>

#include "platform/ui/ui_text.h"

namespace kt7 {

// Wraps a Qt table as a grid whose leading rows and columns are titles. Changes to the counts or
// fixed sizes end in ApplyFixed, which restyles the cells and moves the current cell out of the
// fixed area. Moves made by the user or through SetRow and SetCol reach the lambda connected here,
// which records them in last_row_ and last_col_ or goes back to those. ApplyFixed runs before the
// connection, so there is a cell to go back to from the start.
TStringGrid::TStringGrid(TComponent* owner) : TWinControl(owner, new QTableWidget(5, 5)) {
  QTableWidget* t = Table();
  t->resize(320, 120);
  t->horizontalHeader()->hide();
  t->verticalHeader()->hide();
  t->horizontalHeader()->setDefaultSectionSize(default_col_width_);
  t->verticalHeader()->setDefaultSectionSize(default_row_height_);
  t->verticalHeader()->setMinimumSectionSize(1);
  // Mouse events of an item view arrive at its viewport, not at the view itself.
  WatchWidget(t->viewport());
  SetOptions(options_);
  ApplyFixed();
  QObject::connect(t, &QTableWidget::currentCellChanged, [this](int row, int col, int, int) {
    // moving_ marks the grid's own moves, which must not ask OnSelectCell; Qt reports -1 when no
    // cell is current.
    if (moving_ || row < 0 || col < 0) return;
    bool can_select = row >= fixed_rows_ && col >= fixed_cols_;
    if (can_select && OnSelectCell) CallHandler([&] { OnSelectCell(this, col, row, can_select); });
    // With one fixed row, SetRow(0) from row 3 arrives here without OnSelectCell being asked, and
    // row 3 becomes current again.
    if (!can_select && last_row_ >= 0) {
      moving_ = true;
      Table()->setCurrentCell(last_row_, last_col_);
      moving_ = false;
      return;
    }
    last_row_ = row;
    last_col_ = col;
  });
}

QTableWidget* TStringGrid::Table() const {
  return static_cast<QTableWidget*>(widget_.data());
}

int TStringGrid::ColCount() const {
  return Table()->columnCount();
}

void TStringGrid::SetColCount(int value) {
  Table()->setColumnCount(std::max(1, value));
  ApplyFixed();
}

int TStringGrid::RowCount() const {
  return Table()->rowCount();
}

void TStringGrid::SetRowCount(int value) {
  // The count includes the fixed rows and never drops below 1; shrinking discards the texts of the
  // removed rows.
  Table()->setRowCount(std::max(1, value));
  ApplyFixed();
}

void TStringGrid::SetFixedCols(int value) {
  fixed_cols_ = std::max(0, value);
  ApplyFixed();
}

void TStringGrid::SetFixedRows(int value) {
  fixed_rows_ = std::max(0, value);
  ApplyFixed();
}

std::string TStringGrid::Cells(int col, int row) const {
  QTableWidgetItem* item = Table()->item(row, col);
  return item != nullptr ? FromQString(item->text()) : std::string();
}

void TStringGrid::SetCells(int col, int row, const std::string& text) {
  QTableWidget* t = Table();
  if (row < 0 || col < 0 || row >= t->rowCount() || col >= t->columnCount()) return;
  QTableWidgetItem* item = t->item(row, col);
  if (item == nullptr) {
    item = new QTableWidgetItem;
    t->setItem(row, col, item);
    // A new item starts with Qt's default flags, so they are set again here. This walks the whole
    // grid: in a 100 by 10 grid, each first write to an ordinary cell visits 1000 cells.
    ApplyFixed();
  }
  item->setText(ToQString(text));
}

int TStringGrid::ColWidths(int col) const {
  return Table()->columnWidth(col);
}

void TStringGrid::SetColWidths(int col, int width) {
  Table()->setColumnWidth(col, width);
}

int TStringGrid::RowHeights(int row) const {
  return Table()->rowHeight(row);
}

void TStringGrid::SetRowHeights(int row, int height) {
  Table()->setRowHeight(row, height);
}

void TStringGrid::SetDefaultColWidth(int value) {
  default_col_width_ = value;
  Table()->horizontalHeader()->setDefaultSectionSize(value);
  // Overwrites widths set singly through SetColWidths.
  for (int c = 0; c < ColCount(); ++c) Table()->setColumnWidth(c, value);
}

void TStringGrid::SetDefaultRowHeight(int value) {
  default_row_height_ = value;
  Table()->verticalHeader()->setDefaultSectionSize(value);
  for (int r = 0; r < RowCount(); ++r) Table()->setRowHeight(r, value);
}

void TStringGrid::SetOptions(TGridOptions value) {
  options_ = value;
  QTableWidget* t = Table();
  // Qt has one switch for both directions, so either option shows all the lines.
  t->setShowGrid(value.Contains(goVertLine) || value.Contains(goHorzLine));
  t->setSelectionBehavior(value.Contains(goRowSelect) ? QAbstractItemView::SelectRows
                                                      : QAbstractItemView::SelectItems);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(value.Contains(goEditing) ? QAbstractItemView::AllEditTriggers
                                               : QAbstractItemView::NoEditTriggers);
  t->setTabKeyNavigation(value.Contains(goTabs));
}

void TStringGrid::ApplyFixed() {
  QTableWidget* t = Table();
  const QBrush face = t->palette().button();
  for (int r = 0; r < t->rowCount(); ++r) {
    for (int c = 0; c < t->columnCount(); ++c) {
      const bool fixed = r < fixed_rows_ || c < fixed_cols_;
      QTableWidgetItem* item = t->item(r, c);
      if (item == nullptr) {
        // Ordinary cells get an item only when text is first written to them.
        if (!fixed) continue;
        item = new QTableWidgetItem;
        t->setItem(r, c, item);
      }
      Qt::ItemFlags flags = Qt::ItemIsEnabled;
      if (!fixed) {
        flags |= Qt::ItemIsSelectable;
        if (options_.Contains(goEditing)) flags |= Qt::ItemIsEditable;
      }
      item->setFlags(flags);
      // The empty brush removes the title colour from a cell that is no longer fixed.
      item->setBackground(fixed ? face : QBrush());
    }
  }
  // Also true when no cell is current, as Row() is then -1. In a 5 by 5 grid with one fixed row
  // and column, the current cell becomes 1, 1.
  if (Row() < fixed_rows_ || Col() < fixed_cols_) {
    if (fixed_rows_ < t->rowCount() && fixed_cols_ < t->columnCount()) {
      moving_ = true;
      t->setCurrentCell(fixed_rows_, fixed_cols_);
      moving_ = false;
      // The handler returned early because of moving_, so the accepted cell is recorded by hand.
      last_row_ = fixed_rows_;
      last_col_ = fixed_cols_;
    }
  }
}

int TStringGrid::Row() const {
  return Table()->currentRow();
}

void TStringGrid::SetRow(int value) {
  // With no current cell Col() is -1, so the first ordinary column is used.
  Table()->setCurrentCell(value, std::max(Col(), fixed_cols_));
}

int TStringGrid::Col() const {
  return Table()->currentColumn();
}

void TStringGrid::SetCol(int value) {
  Table()->setCurrentCell(std::max(Row(), fixed_rows_), value);
}

}  // namespace kt7
