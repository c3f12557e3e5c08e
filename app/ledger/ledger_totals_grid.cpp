// The totals browsers' grid (see ledger_totals_grid.h). The grid scrolls
// by whole columns, so the scroll bar's value is the left column.
#include "app/ledger/ledger_totals_grid.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

namespace kt7 {
namespace {

// Paints unselected cells of the account, name and year columns in the
// light 3-D colour.
class LightColumnDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected))
      option->backgroundBrush = option->palette.brush(QPalette::Midlight);
  }
};

}  // namespace

TmyDBGrid::TmyDBGrid(TComponent* owner) : TDBGrid(owner) {
  QTableView* view = View();
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  auto* light = new LightColumnDelegate(view);
  for (int c = 1; c <= 3; ++c) view->setItemDelegateForColumn(c, light);
  view->viewport()->setMouseTracking(true);
  scrolled_ = QObject::connect(view->horizontalScrollBar(), &QScrollBar::valueChanged,
                               [this](int value) { TopLeftChanged(value); });
}

TmyDBGrid::~TmyDBGrid() {
  // The base tears the view down after this part is gone.
  QObject::disconnect(scrolled_);
}

bool TmyDBGrid::HandleEvent(QWidget* watched, QEvent* event) {
  if (watched == View()->viewport()) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
      mouse_in_rows_ = true;
      mouse_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::Leave) {
      mouse_in_rows_ = false;
    }
  }
  return TDBGrid::HandleEvent(watched, event);
}

TScrollHit TmyDBGrid::LastHit() const {
  if (!mouse_in_rows_) return TScrollHit::ScrollBar;
  const int row = View()->rowAt(mouse_.y());
  if (row < 0) return TScrollHit::ScrollBar;
  return row == View()->currentIndex().row() ? TScrollHit::CurrentRow : TScrollHit::OtherRow;
}

void TmyDBGrid::TopLeftChanged(int left) {
  if (in_top_left_) return;
  in_top_left_ = true;
  try {
    // Shown columns past the year stand for the columns after the hidden run.
    const int column = left < kFirstAmountColumn ? left : left + scroll_.Hidden;
    Apply(ScrollGrid({column, scroll_.Hidden}, column, LastHit()));
  } catch (...) {
    in_top_left_ = false;
    throw;
  }
  in_top_left_ = false;
}

void TmyDBGrid::Apply(TGridScroll scroll) {
  if (scroll.Hidden != scroll_.Hidden) {
    for (int c = kFirstAmountColumn; c <= kLastAmountColumn && c < ColumnCount(); ++c)
      Columns(c)->SetVisible(c >= kFirstAmountColumn + scroll.Hidden);
  }
  scroll_ = scroll;
  View()->horizontalScrollBar()->setValue(scroll.LeftCol);
}

}  // namespace kt7
