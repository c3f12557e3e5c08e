// The totals browsers' grid (see ledger_totals_grid.h). The grid scrolls
// by whole columns, so the scroll bar's value is the left column.
#include "app/ledger/ledger_totals_grid.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionHeader>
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

// The year stands just before the amount columns and is never hidden.
constexpr int kYearColumn = kFirstAmountColumn - 1;

// Column titles read from the left, as the texts below them do; the
// year's, over its short column, is centred.
class TitleStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (element != CE_HeaderLabel || header == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionHeader title(*header);
    title.textAlignment =
        (header->section == kYearColumn ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    QProxyStyle::drawControl(element, &title, painter, widget);
  }
};

}  // namespace

TmyDBGrid::TmyDBGrid(TComponent* owner) : TDBGrid(owner) {
  QTableView* view = View();
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  auto* light = new LightColumnDelegate(view);
  for (int c = 1; c <= kYearColumn; ++c) view->setItemDelegateForColumn(c, light);
  auto* titles = new TitleStyle;
  titles->setParent(view->horizontalHeader());  // the header keeps only a guarded pointer
  view->horizontalHeader()->setStyle(titles);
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
