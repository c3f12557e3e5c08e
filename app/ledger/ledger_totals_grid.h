// TmyDBGrid: the grid of the totals and budget browsers. It keeps the
// account, name and year in view while the amounts scroll sideways: each
// step right on the scroll bar hides one more amount column (opening
// balance first), each step left shows the last hidden one again, and a
// click or key that scrolls the grid sideways brings it back (ScrollGrid in
// ledger_totals.h). Column 0 is an empty column of width 0; the account,
// name and year columns are painted in the light 3-D colour unless
// selected. Titles read from the left but for the year's, which is centred.
//
// Threads: the main thread only.
#pragma once

#include <QObject>
#include <QPoint>

#include "app/ledger/ledger_totals.h"
#include "platform/ui/db_grid.h"

namespace kt7 {

class TmyDBGrid : public TDBGrid {
 public:
  explicit TmyDBGrid(TComponent* owner);
  ~TmyDBGrid() override;
  std::string ClassName() const override { return "TmyDBGrid"; }

  // The left column (0..16) and the amount columns hidden from column 4 on.
  TGridScroll Scroll() const { return scroll_; }

  // Called when the top-left cell changed to column `left` (in the grid's
  // shown columns).
  void TopLeftChanged(int left);

 protected:
  bool HandleEvent(QWidget* watched, QEvent* event) override;

 private:
  TScrollHit LastHit() const;
  void Apply(TGridScroll scroll);

  TGridScroll scroll_;
  bool in_top_left_ = false;
  bool mouse_in_rows_ = false;  // the mouse was last over the rows, at mouse_
  QPoint mouse_;
  QMetaObject::Connection scrolled_;
};

}  // namespace kt7
