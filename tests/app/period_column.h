// The check that a list's period column shows the widest period whole on
// the desktop's font, whatever its size: the column's field is a short text,
// so only the window can know how wide a period prints.
#pragma once

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "platform/ui/db_grid.h"

namespace kt7::testsupport {

// Gives the desktop a larger font while it lives.
class LargerDesktopFont {
 public:
  explicit LargerDesktopFont(int points) : saved_(QApplication::font()) {
    QFont font = saved_;
    font.setPointSize(points);
    QApplication::setFont(font);
  }
  ~LargerDesktopFont() { QApplication::setFont(saved_); }
  LargerDesktopFont(const LargerDesktopFont&) = delete;
  LargerDesktopFont& operator=(const LargerDesktopFont&) = delete;

 private:
  QFont saved_;
};

// The pixels `grid`'s period column lacks to show "12/2088" whole; -1 when
// the grid has no period column.
inline int PeriodColumnShortfall(TDBGrid* grid) {
  const std::vector<TColumn*> columns = grid->VisibleColumns();
  QTableView* view = grid->View();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->FieldName() != "Periodppyyyy") continue;
    const int needed = view->fontMetrics().horizontalAdvance(QStringLiteral("12/2088")) + 4;
    return std::max(0, needed - view->horizontalHeader()->sectionSize(static_cast<int>(i)));
  }
  return -1;
}

}  // namespace kt7::testsupport
