// Answers the program's calendar when a date box opens it: records what
// it showed and picks a date or cancels. Header-only, for window tests.
#pragma once

#include <QTimer>
#include <string>

#include "app/shell/calendar.h"
#include "platform/core/datetime.h"

namespace kt7::calendartest {

// What the calendar showed when it opened.
struct CalendarSeen {
  bool shown = false;
  std::string caption;
  TDateTime date = 0;
  int left = 0, top = 0;
};

// Answers the calendar's next opening: picks `pick`, or cancels when 0.
inline void AnswerCalendar(CalendarSeen* seen, TDateTime pick) {
  QTimer::singleShot(0, [seen, pick] {
    seen->shown = true;
    seen->caption = frmCalendar->Caption();
    seen->date = frmCalendar->GetDate();
    seen->left = frmCalendar->Left();
    seen->top = frmCalendar->Top();
    if (pick != 0) frmCalendar->SetDate(pick);
    frmCalendar->SetModalResult(pick != 0 ? mrOk : mrCancel);
  });
}

}  // namespace kt7::calendartest
