// TCalendar: a month grid for picking a date. The first row names the days
// of the week (starting at StartOfWeek, 0 = Sunday); the rows below hold the
// month's days, one week a row; cells outside the month stay empty.
//
// OnChange fires on every change of the date, from code or from the user; a
// mouse click selects the clicked day (when it is one) and then fires
// OnClick. Moving a month keeps the day of the month, or takes the last day
// of the new month when that month is shorter (31 January + 1 month gives 28
// or 29 February).
//
// Threads: the main thread only.
#pragma once

#include "platform/core/datetime.h"
#include "platform/ui/control.h"

class QTableWidget;

namespace kt7 {

class TCalendar : public TWinControl {
 public:
  explicit TCalendar(TComponent* owner);
  std::string ClassName() const override { return "TCalendar"; }

  TDateTime CalendarDate() const { return date_; }
  void SetCalendarDate(TDateTime value);
  int Day() const;
  int Month() const;
  int Year() const;
  // Raise EConvertError when the resulting date does not exist.
  void SetDay(int value);
  void SetMonth(int value);
  void SetYear(int value);
  int StartOfWeek() const { return start_of_week_; }
  void SetStartOfWeek(int value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

  void NextMonth() { ChangeMonth(1); }
  void PrevMonth() { ChangeMonth(-1); }
  void NextYear() { ChangeMonth(12); }
  void PrevYear() { ChangeMonth(-12); }

  // The day shown in a cell (row 0 is the day names), 0 for an empty cell.
  int DayInCell(int column, int row) const;
  QTableWidget* Grid() const;

  TNotifyEvent OnChange;

 protected:
  bool ClicksFromMouse() const override { return false; }
  void KeyDown(TKey& key, TShiftState shift) override;
  virtual void Change();

 private:
  void ChangeMonth(int months);
  void Fill();
  void CellClicked(int row, int column);
  int MonthOffset() const;

  TDateTime date_ = 0;
  int start_of_week_ = 0;
  bool read_only_ = false;
};

}  // namespace kt7
