// The calendar window: a month grid with a title, month buttons and Today.
//
// Relies on the windows layer (TForm, TCalendar) and the clock seam for
// "today". The caller's date changes only through GetDate after an OK
// result; nothing here touches a record.
#include "app/shell/calendar.h"

#include "platform/core/clock.h"
#include "platform/core/format.h"
#include "platform/ui/screen.h"

namespace kt7 {

// Lets the user pick a date from a month grid in a modal window. The grid's own date is the only
// state of the choice: SetDate, the arrow keys, the month buttons and Today all change it, and
// GetDate reads it back. The title follows through the grid's change event. A caller sets the
// date, places the window, shows it and reads the date only after an OK result.
TfrmCalendar* frmCalendar = nullptr;

TfrmCalendar::TfrmCalendar(TComponent* owner) : TForm(owner) {
  SetName("frmCalendar");
  SetCaption("Calendar");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  // The form sees keys before the focused control does, which FormKeyDown needs to take the arrows
  // ahead of the grid.
  SetKeyPreview(true);
  SetClientSize(ScaleRound(224, Screen()->Scale()), ScaleRound(200, Screen()->Scale()));

  panelTitle = new TPanel(this);
  panelTitle->SetName("panelTitle");
  panelTitle->SetParent(this);
  panelTitle->SetBevelOuter(TPanelBevel::bvNone);
  panelTitle->SetHeight(26);
  panelTitle->SetAlign(TAlign::alTop);

  btnPrevMonth = new TSpeedButton(this);
  btnPrevMonth->SetName("btnPrevMonth");
  btnPrevMonth->SetParent(panelTitle);
  btnPrevMonth->SetFlat(true);
  btnPrevMonth->SetCaption("<");
  btnPrevMonth->SetHint("Previous month");
  btnPrevMonth->SetBounds(2, 2, 24, 22);

  btnNextMonth = new TSpeedButton(this);
  btnNextMonth->SetName("btnNextMonth");
  btnNextMonth->SetParent(panelTitle);
  btnNextMonth->SetFlat(true);
  btnNextMonth->SetCaption(">");
  btnNextMonth->SetHint("Next month");
  btnNextMonth->SetAlign(TAlign::alRight);
  btnNextMonth->SetWidth(24);

  lblTitle = new TLabel(this);
  lblTitle->SetName("lblTitle");
  lblTitle->SetParent(panelTitle);
  lblTitle->SetAutoSize(false);
  lblTitle->SetAlignment(TAlignment::taCenter);
  lblTitle->SetLayout(TTextLayout::tlCenter);
  // Stands only until the grid first reports a change and Calendar1Change writes the real month.
  lblTitle->SetCaption("January, 1901");
  lblTitle->SetAlign(TAlign::alClient);

  panelButtons = new TPanel(this);
  panelButtons->SetName("panelButtons");
  panelButtons->SetParent(this);
  panelButtons->SetBevelOuter(TPanelBevel::bvNone);
  panelButtons->SetHeight(30);
  panelButtons->SetAlign(TAlign::alBottom);

  btnToday = new TButton(this);
  btnToday->SetName("btnToday");
  btnToday->SetParent(panelButtons);
  btnToday->SetBounds(4, 3, 120, 25);

  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(panelButtons);
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  // The button's own result closes the modal window, so OK and Cancel need no click handlers.
  btnOK->SetModalResult(mrOk);
  btnOK->SetTabStop(false);
  btnOK->SetBounds(128, 3, 46, 25);

  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(panelButtons);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetTabStop(false);
  btnCancel->SetBounds(176, 3, 46, 25);

  Calendar1 = new TCalendar(this);
  Calendar1->SetName("Calendar1");
  Calendar1->SetParent(this);
  Calendar1->SetStartOfWeek(0);
  Calendar1->SetAlign(TAlign::alClient);
  SetActiveControl(Calendar1);

  // The handlers are attached last, so that nothing set above can call one before the controls it
  // uses exist.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { FormKeyDown(s, k, sh); };
  Calendar1->OnChange = [this](TObject* s) { Calendar1Change(s); };
  Calendar1->OnClick = [this](TObject* s) { Calendar1Click(s); };
  btnPrevMonth->OnClick = [this](TObject* s) { btnPrevMonthClick(s); };
  btnNextMonth->OnClick = [this](TObject* s) { btnNextMonthClick(s); };
  btnToday->OnClick = [this](TObject* s) { btnTodayClick(s); };
}

void TfrmCalendar::FormCreate(TObject*) {
  UseDesktopFont();
  // The font name is read after UseDesktopFont has set it, so these controls take the new one.
  lblTitle->SetFontName(FontName());
  Calendar1->SetFontName(FontName());
  btnToday->SetFontName(FontName());
}

void TfrmCalendar::FormShow(TObject*) {
  // Read at every showing because the window lives as long as the program, which may run past
  // midnight. The caption and btnTodayClick use the same value.
  today_ = ClockToday();
  btnToday->SetCaption("Today: " + DateToStr(today_));
}

void TfrmCalendar::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // Compares the whole set, so Ctrl together with any other shift state counts as a plain arrow.
  const bool ctrl_only = Shift == TShiftState{ssCtrl};
  switch (Key) {
    case VK_LEFT:
      if (ctrl_only) {
        Calendar1->PrevMonth();
      } else {
        // Dates count in days, so a step crosses month ends by itself: 1 March 2023 less 1 is 28
        // February 2023.
        Calendar1->SetCalendarDate(Calendar1->CalendarDate() - 1);
      }
      break;
    case VK_RIGHT:
      if (ctrl_only) {
        Calendar1->NextMonth();
      } else {
        Calendar1->SetCalendarDate(Calendar1->CalendarDate() + 1);
      }
      break;
    case VK_UP:
      Calendar1->SetCalendarDate(Calendar1->CalendarDate() - 7);
      break;
    case VK_DOWN:
      Calendar1->SetCalendarDate(Calendar1->CalendarDate() + 7);
      break;
    default:
      // Leaves Key as it is, so that Enter and Esc still reach the default and cancel buttons.
      return;
  }
  // Marks the key as used; otherwise the grid would handle the same arrow again.
  Key = 0;
}

void TfrmCalendar::Calendar1Change(TObject*) {
  lblTitle->SetCaption(FormatDateTime("mmmm, yyyy", Calendar1->CalendarDate()));
}

// A click in the grid picks at once, while the month buttons have their own handlers and leave the
// window open.
void TfrmCalendar::Calendar1Click(TObject*) {
  SetModalResult(mrOk);
}

// Moves the chosen date itself and not just the view, so OK afterwards returns a date in the month
// shown.
void TfrmCalendar::btnPrevMonthClick(TObject*) {
  Calendar1->PrevMonth();
}

void TfrmCalendar::btnNextMonthClick(TObject*) {
  Calendar1->NextMonth();
}

void TfrmCalendar::btnTodayClick(TObject*) {
  // The date is set before the result, since the caller reads it once the window has closed.
  Calendar1->SetCalendarDate(today_);
  SetModalResult(mrOk);
}

void TfrmCalendar::SetDate(TDateTime date) {
  Calendar1->SetCalendarDate(date);
}

// After Cancel this still gives the date last browsed to, so callers must test for mrOk first.
TDateTime TfrmCalendar::GetDate() const {
  return Calendar1->CalendarDate();
}

void TfrmCalendar::PlaceBelow(TForm* caller, TControl* box) {
  PlaceBelowBox(this, caller, box);
}

void PlaceBelowBox(TForm* popup, TForm* caller, TControl* box) {
  // The box must lie inside the caller's client area, because mapTo works only towards a parent
  // widget.
  QPoint at = box->Widget()->mapTo(caller->ClientArea(), QPoint(0, 0));
  // Height less ClientHeight is the caller's frame and title. With Top 100, Height 400,
  // ClientHeight 370, a box at y 50 and 22 high, top is 400 + 100 + 50 + 22 - 370 - 3 = 199.
  int top = caller->Height() + caller->Top() + at.y() + box->Height() - caller->ClientHeight() - 3;
  int left = at.x() + caller->Left() + 4;
  // On a screen 768 high, a window 230 high that would start at 700 moves up to 538, so it may
  // then cover the box.
  if (top + popup->Height() > Screen()->Height()) top = Screen()->Height() - popup->Height();
  if (left + popup->Width() > Screen()->Width()) left = Screen()->Width() - popup->Width();
  popup->SetBounds(left, top, popup->Width(), popup->Height());
}

}  // namespace kt7
