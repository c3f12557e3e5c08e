/*
 * Drives the calendar window with buttons, keys and mouse clicks and checks the date it ends on. A
 * test sets a start date, acts on the form directly or while it runs modally, then reads the modal
 * result and GetDate, which stays readable after the window has closed. The last test places the
 * window beside a control of another form instead of picking a date.
 */
#include "app/shell/calendar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTableWidget>

#include "../../platform/ui/ui_driver.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/format.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::RunModal;

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before the first form is created.
    uitest::EnsureApplication();
    form_.reset(CreateForm<TfrmCalendar>(nullptr));
  }
  static TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }
  // Shows the calendar on `start`, presses the keys, returns the result.
  TModalResult PickWithKeys(TDateTime start,
                            const std::vector<std::pair<TKey, TShiftState>>& keys) {
    form_->SetDate(start);
    // The keys are pressed while the window is modal. The lists passed in end with Return or
    // Escape, which closes it and lets RunModal return.
    return RunModal(form_.get(), [&] {
      for (const auto& [key, shift] : keys) PressKey(key, shift);
    });
  }

  ScriptedDialogs dialogs_;
  std::unique_ptr<TfrmCalendar> form_;
};

TEST_F(CalendarTest, MonthButtonsKeepTheDayOrTakeTheLastOfAShorterMonth) {
  struct Case {
    TDateTime from;
    bool next;
    TDateTime to;
    const char* title;
  } cases[] = {
      {D(2008, 1, 31), true, D(2008, 2, 29), "February, 2008"},
      {D(2007, 1, 31), true, D(2007, 2, 28), "February, 2007"},
      {D(2007, 3, 31), false, D(2007, 2, 28), "February, 2007"},
      {D(2007, 12, 15), true, D(2008, 1, 15), "January, 2008"},
      {D(2008, 1, 15), false, D(2007, 12, 15), "December, 2007"},
  };
  for (const Case& c : cases) {
    // Every case sets its own start, so a day shortened by one case, such as 31 to 29, is not
    // carried into the next.
    form_->SetDate(c.from);
    (c.next ? form_->btnNextMonth : form_->btnPrevMonth)->Click();
    EXPECT_EQ(form_->GetDate(), c.to) << DateToStr(c.from);
    EXPECT_EQ(form_->lblTitle->Caption(), c.title);
  }
}

// Up and down move seven days across month ends: 3 March 2008 less 7 is 25 February, as that
// February has 29 days, and 28 December plus 7 is 4 January. Ctrl moves by a month only without
// Shift.
TEST_F(CalendarTest, KeysMoveDaysWeeksAndMonths) {
  struct Case {
    const char* what;
    TDateTime from;
    TKey key;
    TShiftState shift;
    TDateTime to;
  } cases[] = {
      {"right", D(2008, 2, 28), VK_RIGHT, {}, D(2008, 2, 29)},
      {"left over a month", D(2008, 3, 1), VK_LEFT, {}, D(2008, 2, 29)},
      {"up from the 3rd", D(2008, 3, 3), VK_UP, {}, D(2008, 2, 25)},
      {"down", D(2008, 12, 28), VK_DOWN, {}, D(2009, 1, 4)},
      {"ctrl+left", D(2008, 3, 31), VK_LEFT, {ssCtrl}, D(2008, 2, 29)},
      {"ctrl+right", D(2008, 1, 31), VK_RIGHT, {ssCtrl}, D(2008, 2, 29)},
      {"shift+ctrl+left is a day", D(2008, 3, 31), VK_LEFT, {ssShift, ssCtrl}, D(2008, 3, 30)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickWithKeys(c.from, {{c.key, c.shift}, {VK_RETURN, {}}}), mrOk) << c.what;
    EXPECT_EQ(form_->GetDate(), c.to) << c.what;
  }
}

TEST_F(CalendarTest, EscapeCancelsAndTabNeverReachesTheButtons) {
  EXPECT_EQ(PickWithKeys(D(2008, 5, 10), {{VK_RIGHT, {}}, {VK_ESCAPE, {}}}), mrCancel);
  EXPECT_FALSE(form_->Widget()->isVisible());
  EXPECT_FALSE(form_->btnOK->TabStop());
  EXPECT_FALSE(form_->btnCancel->TabStop());
  form_->SetDate(D(2008, 5, 10));
  TModalResult r = RunModal(form_.get(), [&] {
    // Focus is checked after each press, since Tab could land on a button and move on before the
    // loop ends.
    for (int i = 0; i < 6; ++i) {
      PressKey(VK_TAB);
      EXPECT_FALSE(form_->btnOK->Focused());
      EXPECT_FALSE(form_->btnCancel->Focused());
    }
    PressKey(VK_ESCAPE);
  });
  EXPECT_EQ(r, mrCancel);
}

TEST_F(CalendarTest, AClickOnADayPicksIt) {
  form_->SetDate(D(2008, 5, 10));  // May 2008 starts on a Thursday
  QTableWidget* grid = form_->Calendar1->Grid();
  TModalResult r = RunModal(form_.get(), [&] {
    // Row 3 (second full week), Sunday column: 11 May.
    ASSERT_EQ(form_->Calendar1->DayInCell(0, 2), 4);
    // 1 May is a Thursday, column 4 of row 1, so the Sundays in column 0 are 4 May in row 2 and 11
    // May in row 3.
    ASSERT_EQ(form_->Calendar1->DayInCell(4, 1), 1);
    // The model takes the row first, while DayInCell takes the column first.
    QRect cell = grid->visualRect(grid->model()->index(3, 0));
    uitest::ClickAt(grid->viewport(), cell.center());
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(form_->GetDate(), D(2008, 5, 11));
  EXPECT_EQ(form_->lblTitle->Caption(), "May, 2008");
}

TEST_F(CalendarTest, TodayIsTakenWhenShownAndPicksThatDay) {
  FixedClock clock(D(2008, 3, 15) + 0.999);  // a minute before midnight
  form_->SetDate(D(2001, 1, 1));
  TModalResult r = RunModal(form_.get(), [&] {
    EXPECT_EQ(form_->btnToday->Caption(), "Today: " + DateToStr(D(2008, 3, 15)));
    // The button must pick the day its caption shows, 15 March, although the clock already says
    // the 16th when it is clicked.
    clock.Set(D(2008, 3, 16) + 0.001);  // midnight passes while it is open
    uitest::Click(form_->btnToday);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(form_->GetDate(), D(2008, 3, 15));
}

TEST_F(CalendarTest, PlacedBelowTheDateBoxAndKeptOnTheScreen) {
  std::unique_ptr<TForm> caller(CreateForm<TForm>(nullptr));
  caller->SetBounds(100, 50, 400, 300);
  auto* box = new TEdit(caller.get());
  box->SetParent(caller.get());
  box->SetBounds(20, 40, 100, 24);
  form_->PlaceBelow(caller.get(), box);
  // The frame and title bar differ between systems, so their height is measured. The expected top
  // is then 50 + 40 + 24 - 3 = 111 plus that height.
  const int nonclient = caller->Height() - caller->ClientHeight();
  EXPECT_EQ(form_->Top(), 50 + nonclient + 40 + 24 - 3);
  EXPECT_EQ(form_->Left(), 20 + 100 + 4);
  // With the caller 50 pixels from the right edge and 40 from the bottom, the usual place would
  // run off the screen, so the calendar is moved until its edges meet the screen's.
  caller->SetBounds(Screen()->Width() - 50, Screen()->Height() - 40, 400, 300);
  form_->PlaceBelow(caller.get(), box);
  EXPECT_EQ(form_->Left() + form_->Width(), Screen()->Width());
  EXPECT_EQ(form_->Top() + form_->Height(), Screen()->Height());
}

}  // namespace
}  // namespace kt7
