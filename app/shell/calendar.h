// TfrmCalendar: the program's one date picker, a small tool window with a
// month grid. Made once at start-up and kept until the program ends; every
// date button shows it modally:
//
//   frmCalendar->SetCaption("Invoice Date");
//   frmCalendar->SetDate(field empty ? ClockToday() : field value);
//   frmCalendar->PlaceBelow(this, editInvoiceDate);
//   if (frmCalendar->ShowModal() == mrOk) { edit the record; store GetDate(); }
//
// A click on a day, Today, or Enter picks (OK); Esc or Cancel leaves the
// caller's date alone. Left/Right move a day, Up/Down a week, Ctrl+Left and
// Ctrl+Right a month (Ctrl alone; Shift+Ctrl+Left moves a day).
#pragma once

#include "platform/core/datetime.h"
#include "platform/ui/calendar.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmCalendar : public TForm {
 public:
  explicit TfrmCalendar(TComponent* owner);
  std::string ClassName() const override { return "TfrmCalendar"; }

  void SetDate(TDateTime date);
  TDateTime GetDate() const;
  // Places the window just below `box` of `caller`, pulled back inside the
  // screen when it would stick out at the right or the bottom.
  void PlaceBelow(TForm* caller, TControl* box);

  TCalendar* Calendar1;
  TPanel* panelTitle;
  TLabel* lblTitle;
  TSpeedButton* btnPrevMonth;
  TSpeedButton* btnNextMonth;
  TPanel* panelButtons;
  TButton* btnToday;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void Calendar1Change(TObject* Sender);
  void Calendar1Click(TObject* Sender);
  void btnPrevMonthClick(TObject* Sender);
  void btnNextMonthClick(TObject* Sender);
  void btnTodayClick(TObject* Sender);

 private:
  TDateTime today_ = 0;  // taken when the window is shown
};

// Made at start-up after the main window.
extern TfrmCalendar* frmCalendar;

// Places the pop-up `popup` just below `box` of `caller`, pulled back inside
// the screen when it would stick out at the right or the bottom (the rule
// of every picker that opens under a box).
void PlaceBelowBox(TForm* popup, TForm* caller, TControl* box);

}  // namespace kt7
