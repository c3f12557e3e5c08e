// The month grid over a QTableWidget of 7 x 7 cells.
//
// Relies on the platform's calendar arithmetic (datetime.h) and day names
// (format.h). The grid's own selection follows the date; it never decides
// the date by itself, so code and user changes run through one path
// (SetCalendarDate) and OnChange fires once per change.
#include "platform/ui/calendar.h"

#include <QHeaderView>
#include <QTableWidget>
#include <cmath>

#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// Row 0 holds the day names, rows 1 to 6 the weeks. Six weeks are enough: at most 6 blank cells
// and 31 days take 37 of 42 cells.
TCalendar::TCalendar(TComponent* owner) : TWinControl(owner, new QTableWidget(7, 7)) {
  QTableWidget* grid = Grid();
  grid->resize(320, 120);
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid->setShowGrid(false);
  grid->setFrameShape(QFrame::NoFrame);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setTabKeyNavigation(false);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  WatchWidget(grid->viewport());
  QObject::connect(grid, &QTableWidget::cellClicked,
                   [this](int row, int column) { CallHandler([&] { CellClicked(row, column); }); });
  // Set directly and not through SetCalendarDate, so that construction does not run Change.
  date_ = ClockToday();
  Fill();
}

QTableWidget* TCalendar::Grid() const {
  return static_cast<QTableWidget*>(widget_.data());
}

int TCalendar::Day() const {
  int y, m, d;
  DecodeDate(date_, y, m, d);
  return d;
}

int TCalendar::Month() const {
  int y, m, d;
  DecodeDate(date_, y, m, d);
  return m;
}

int TCalendar::Year() const {
  int y, m, d;
  DecodeDate(date_, y, m, d);
  return y;
}

// Drops the time of day. The grid is refilled before Change, so an OnChange handler finds it
// showing the new date.
void TCalendar::SetCalendarDate(TDateTime value) {
  date_ = std::trunc(value);
  Fill();
  Change();
}

void TCalendar::SetDay(int value) {
  SetCalendarDate(EncodeDate(Year(), Month(), value));
}

void TCalendar::SetMonth(int value) {
  SetCalendarDate(EncodeDate(Year(), value, Day()));
}

void TCalendar::SetYear(int value) {
  SetCalendarDate(EncodeDate(value, Month(), Day()));
}

void TCalendar::SetStartOfWeek(int value) {
  // Brings any value into 0..6, negative ones too: -1 becomes 6.
  start_of_week_ = ((value % 7) + 7) % 7;
  Fill();
}

// Counts months from year 0, so year ends need no special case: January 2023 less one is 24275,
// which is 2022 and month 12. The day is cut to the new month's length: 31 January 2023 plus one
// month gives 28 February. Outside the years 1 to 9999 nothing changes.
void TCalendar::ChangeMonth(int months) {
  int y, m, d;
  DecodeDate(date_, y, m, d);
  int index = y * 12 + (m - 1) + months;
  int new_year = index / 12, new_month = index % 12 + 1;
  if (new_year < 1 || new_year > 9999) return;
  int last = DaysInMonth(new_year, new_month);
  SetCalendarDate(EncodeDate(new_year, new_month, d < last ? d : last));
}

// Column of the first of the month in the first week row.
int TCalendar::MonthOffset() const {
  TDateTime first = EncodeDate(Year(), Month(), 1);
  int weekday = DayOfWeek(first) - 1;  // 0 = Sunday
  // A month starting on Wednesday (3) in weeks starting on Monday (1) begins in column 2; one
  // starting on Sunday gives -1, wrapped to 6.
  return ((weekday - start_of_week_) % 7 + 7) % 7;
}

int TCalendar::DayInCell(int column, int row) const {
  if (row < 1 || row > 6 || column < 0 || column > 6) return 0;
  // With an offset of 2, column 2 of row 1 is day 1, while column 1 comes to 0 and stays blank.
  int day = (row - 1) * 7 + column - MonthOffset() + 1;
  return day >= 1 && day <= DaysInMonth(Year(), Month()) ? day : 0;
}

void TCalendar::Fill() {
  QTableWidget* grid = Grid();
  if (grid == nullptr) return;
  for (int c = 0; c < 7; ++c) {
    auto* item =
        new QTableWidgetItem(ToQString(FormatSettings.ShortDayNames[(c + start_of_week_) % 7]));
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsEnabled);
    // The table owns its items and deletes the one replaced, so repeated fills leak nothing.
    grid->setItem(0, c, item);
  }
  const int today = Day();
  for (int r = 1; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      int day = DayInCell(c, r);
      auto* item = new QTableWidgetItem(day > 0 ? QString::number(day) : QString());
      item->setTextAlignment(Qt::AlignCenter);
      item->setFlags(day > 0 ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::ItemIsEnabled);
      grid->setItem(r, c, item);
      // Here "today" is the calendar's own day, not the clock's. It is at least 1, so blank cells,
      // whose day is 0, never match.
      if (day == today) grid->setCurrentCell(r, c);
    }
  }
}

void TCalendar::CellClicked(int row, int column) {
  int day = DayInCell(column, row);
  // Clicking the day already chosen does not fire OnChange again; Click still runs for it, and for
  // blank cells.
  if (day > 0 && !read_only_ && day != Day()) SetDay(day);
  Click();
}

void TCalendar::KeyDown(TKey& key, TShiftState shift) {
  // The inherited handling comes first and may change the key; the arrows are read from what it
  // leaves.
  TWinControl::KeyDown(key, shift);
  if (read_only_ || !shift.Empty()) return;
  int delta = key == VK_LEFT    ? -1
              : key == VK_RIGHT ? 1
              : key == VK_UP    ? -7
              : key == VK_DOWN  ? 7
                                : 0;
  if (delta == 0) return;
  // The grid shows one month: arrows move within it.
  int day = Day() + delta;
  if (day >= 1 && day <= DaysInMonth(Year(), Month())) SetDay(day);
  // Cleared even when the date stays: Down on 28 February 2023 would reach day 35, so nothing
  // moves.
  key = 0;
}

void TCalendar::Change() {
  if (OnChange) OnChange(this);
}

}  // namespace kt7
