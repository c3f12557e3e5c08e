// DBGridModel: the Qt model of a TDBGrid, inside platform/ui only. It
// shows the records its grid's data link keeps buffered, one column per
// shown grid column, reading each cell through the grid.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "platform/ui/db_grid.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

class DBGridModel : public QAbstractTableModel {
 public:
  explicit DBGridModel(TDBGrid* grid) : grid_(grid) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : grid_->link_.RecordCount();
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::DisplayRole) return grid_->CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
      TAlignment a = columns_[static_cast<size_t>(index.column())]->Alignment();
      Qt::Alignment h = a == TAlignment::taRightJustify ? Qt::AlignRight
                        : a == TAlignment::taCenter     ? Qt::AlignHCenter
                                                        : Qt::AlignLeft;
      return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
      if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
      return ToQString(columns_[static_cast<size_t>(section)]->TitleCaption());
    }
    // The indicator: the current record's row.
    return section == grid_->link_.ActiveRecord() ? QStringLiteral("\u25B8") : QString();
  }
  void Reset(std::vector<TColumn*> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
  }
  const std::vector<TColumn*>& Columns() const { return columns_; }

 private:
  TDBGrid* grid_;
  std::vector<TColumn*> columns_;
};

}  // namespace kt7
