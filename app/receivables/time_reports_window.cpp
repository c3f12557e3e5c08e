// The time billing report chooser. Relies on time_report_rules for the
// queries' selection and texts, on time_reports for the reports, on the
// lookups module for the employee and customer lists and on the calendar.
#include "app/receivables/time_reports_window.h"

#include <algorithm>

#include "app/receivables/time_reports.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

constexpr int kPageWidth = 340, kPageHeight = 180;
// A 9 takes an optional digit and a 0 a required one, so the year needs both digits. The 1 keeps
// the slashes in the box's text, and the underscore marks the open places.
constexpr char kDateMask[] = "!99/99/00;1;_";
constexpr char kShownDate[] = "dd mmm yy";

// The date typed in a masked box; an empty box is refused as no date.
TDateTime ReadBox(const TMaskEdit* box) {
  // Text that ReadTypedDate does not accept goes on to StrToDateWindowed, whose EConvertError
  // DateExit catches.
  if (std::optional<TDateTime> date = ReadTypedDate(box->Text())) return *date;
  return StrToDateWindowed(Trim(box->Text()));
}

}  // namespace

TfrmTimeReports::TfrmTimeReports(TComponent* owner) : TReportChooserForm(owner) {
  SetUpDialog(this, kTimeReportsWindow, "Time Billing Reports", kPageWidth, kPageHeight + 40);

  PanelReports = NewPage(this, "PanelReports", kPageWidth, kPageHeight);
  PageLabel(this, PanelReports, "lblChoose", "Choose a report.", 20, 16, 300);
  // The rows follow the enum's order, because Chosen casts the row number straight to a kind.
  lboReports = NewChoiceList(this, PanelReports, "lboReports", 20, 40, 300, 110,
                             {kTimeReportNames.begin(), kTimeReportNames.end()});

  PanelOptions = NewPage(this, "PanelOptions", kPageWidth, kPageHeight);
  lblReportTitle = PageLabel(this, PanelOptions, "lblReportTitle", "", 20, 16, 300);
  lblReportTitle->SetFontBold(true);
  lblEmployee = PageLabel(this, PanelOptions, "lblEmployee", "Employee:", 20, 64, 60);
  // Both lookups take the same place on the page; ShowOptionsPage shows one of them at a time.
  cboEmployee = NewChooserLookup(this, PanelOptions, "cboEmployee", 84, 220, dmLookUps->dsEmployee,
                                 "EmployeeID", "EmployeeName");
  lblEmployee->SetFocusControl(cboEmployee);
  lblCustomer = PageLabel(this, PanelOptions, "lblCustomer", "Customer:", 20, 64, 60);
  cboCustomer = NewChooserLookup(this, PanelOptions, "cboCustomer", 84, 220, dmLookUps->dsCustomer,
                                 "CustomerID", "CustomerName");
  lblCustomer->SetFocusControl(cboCustomer);
  // Builds one date row: label, box and calendar button. The ninth letter of the box's name
  // decides the label, the F of "editDateFrom" against the T of "editDateTo". The handlers take
  // the box by value, since they run long after this call has returned.
  auto date_box = [this](const char* name, const char* label, const char* button,
                         TLabel** label_out, TSpeedButton** button_out) {
    *label_out = PageLabel(this, PanelOptions, label, name[8] == 'F' ? "From:" : "To:", 20, 0, 60);
    auto* box = PlaceOn(new TMaskEdit(this), PanelOptions, name, 84, 0, 80, 22);
    (*label_out)->SetFocusControl(box);
    // Kept at its size beside the box.
    *button_out = PlaceOn(new TSpeedButton(this), PanelOptions, button, 168, 0, 22, 22);
    (*button_out)->SetCaption("...");
    box->OnEnter = [this, box](TObject*) { DateEnter(box); };
    box->OnExit = [this, box](TObject*) { DateExit(box); };
    box->OnKeyPress = [this, box](TObject*, char& k) { DateKeyPress(box, k); };
    // Ctrl+Enter is handed on as a line feed, which DateKeyPress takes as the request for the
    // calendar. Clearing the key marks it as handled.
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState shift) {
      if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
      k = 0;
      char key = '\n';
      DateKeyPress(box, key);
    };
    return box;
  };
  editDateFrom = date_box("editDateFrom", "lblDateFrom", "btnDateFrom", &lblDateFrom, &btnDateFrom);
  editDateTo = date_box("editDateTo", "lblDateTo", "btnDateTo", &lblDateTo, &btnDateTo);

  AddChooserButtons(kPageWidth - 246, kPageWidth - 166, kPageWidth - 86, kPageHeight + 6);

  OnShow = [this](TObject* s) { FormShow(s); };
  btnDateFrom->OnClick = [this](TObject* s) { btnDateFromClick(s); };
  btnDateTo->OnClick = [this](TObject* s) { btnDateToClick(s); };
  // Copies the button's handler, so it has to come after the handler is assigned.
  editDateFrom->OnDblClick = btnDateFrom->OnClick;
  editDateTo->OnDblClick = btnDateTo->OnClick;
}

// Each showing starts afresh, with no selection kept from the last one. The first date is derived
// from the second: on 14 March the range runs from 1 March to 14 March.
void TfrmTimeReports::FormShow(TObject*) {
  ShowReportsPage();
  lboReports->SetRow(0);
  cboEmployee->SetKeyValue(Variant::Null());
  cboCustomer->SetKeyValue(Variant::Null());
  date_to_ = ClockToday();
  date_from_ = FirstOfMonth(date_to_);
  for (TMaskEdit* box : {editDateFrom, editDateTo}) {
    // The mask goes first, because a date with the month in letters does not fit it.
    box->SetEditMask("");
    box->SetText(FormatDateTime(kShownDate, DateOf(box)));
  }
}

TTimeReportKind TfrmTimeReports::Chosen() const {
  return static_cast<TTimeReportKind>(ChosenRow(kTimeReportCount));
}

void TfrmTimeReports::ShowOptionsPage() {
  const TTimeReportKind kind = Chosen();
  const TTimeReportFamily family = FamilyOf(kind);
  lblReportTitle->SetCaption(kTimeReportNames[static_cast<size_t>(kind)]);
  const double scale = ProgramScreenScale();
  // Positions are given for a scale of 1 and cut to whole pixels: 72 at 1.1 becomes 79.
  auto at = [scale](TControl* control, int top) { control->SetTop(static_cast<int>(top * scale)); };
  const bool jobs = family == TTimeReportFamily::kJobs;
  const bool employees = family == TTimeReportFamily::kEmployee;
  ShowRow({lblEmployee, cboEmployee}, employees);
  // Job status is selected by customer too, so this row shows for both other families.
  ShowRow({lblCustomer, cboCustomer}, !employees);
  ShowRow({lblDateFrom, editDateFrom, btnDateFrom, lblDateTo, editDateTo, btnDateTo}, !jobs);
  TDBLookupComboBox* combo = employees ? cboEmployee : cboCustomer;
  TLabel* label = employees ? lblEmployee : lblCustomer;
  // Without the date rows the single lookup sits 12 units lower. Labels stay 4 below the top of
  // their box to line up with its text.
  at(combo, jobs ? 72 : 60);
  at(label, jobs ? 76 : 64);
  at(editDateFrom, 84);
  at(lblDateFrom, 88);
  at(btnDateFrom, 84);
  at(editDateTo, 108);
  at(lblDateTo, 112);
  at(btnDateTo, 108);
  ShowOptionsPanel(combo);
}

std::unique_ptr<TReport> TfrmTimeReports::MakeReport() {
  HourglassCursor wait;
  const TTimeReportKind kind = Chosen();
  const TTimeReportFamily family = FamilyOf(kind);
  // Held by the pointer from the start, so the report is freed if opening its query throws. The
  // casts below rely on NewTimeReport's choice of class for each family.
  std::unique_ptr<TReport> report(NewTimeReport(kind));
  if (family == TTimeReportFamily::kJobs) {
    static_cast<TrptJobStatusReport*>(report.get())
        ->Open(ChooserLookupId(cboCustomer), cboCustomer->Text());
  } else {
    const TDBLookupComboBox* combo =
        family == TTimeReportFamily::kEmployee ? cboEmployee : cboCustomer;
    static_cast<TrptTimeReport*>(report.get())
        ->Open(date_from_, date_to_, ChooserLookupId(combo), combo->Text());
  }
  return report;
}

// A box that still has the focus has not been through DateExit, so its typed text is not stored
// yet. Text that is no date raises the conversion error from here.
void TfrmTimeReports::ReadTypedOptions() {
  TWinControl* focused = ActiveControl();
  for (TMaskEdit* box : {editDateFrom, editDateTo})
    if (focused == box && box->IsMasked()) DateOf(box) = ReadBox(box);
}

void TfrmTimeReports::DateEnter(TMaskEdit* box) {
  // The mask has to be set before the text, which is written in the mask's form.
  box->SetEditMask(kDateMask);
  box->SetText(MaskedDate(DateOf(box)));
  box->SelectAll();
}

void TfrmTimeReports::DateExit(TMaskEdit* box) {
  TDateTime date = 0;
  try {
    // Nothing is stored until the text has been read. On an error the old date and the mask stay,
    // the focus returns to the box and the error goes on to the caller.
    date = ReadBox(box);
  } catch (const EConvertError&) {
    if (box->CanFocus()) box->SetFocus();
    throw;
  }
  DateOf(box) = date;
  box->SetEditMask("");
  box->SetText(FormatDateTime(kShownDate, date));
}

void TfrmTimeReports::DateKeyPress(TMaskEdit* box, char& Key) {
  if (Key == '\n') {
    Key = 0;
    PickDate(box, box == editDateFrom ? "Date From" : "Date To");
    return;
  }
  if (Key != '+' && Key != '-') return;
  // Saved first, because clearing Key keeps the sign from being typed into the box.
  const char step = Key;
  Key = 0;
  // A complete typed date is taken up before the step, so typing 10 March and pressing '+' gives
  // 11 March whatever was stored. Unfinished text is dropped and the stored date steps instead.
  if (box->IsMasked())
    if (std::optional<TDateTime> typed = ReadTypedDate(box->Text())) DateOf(box) = *typed;
  DateOf(box) = StepReportDate(DateOf(box), step);
  box->SetText(box->IsMasked() ? MaskedDate(DateOf(box)) : FormatDateTime(kShownDate, DateOf(box)));
}

void TfrmTimeReports::PickDate(TMaskEdit* box, const char* caption) {
  // The speed button does not take the focus, so the box may still hold a typed date that is not
  // stored; the calendar should open on it.
  if (ActiveControl() == box && box->IsMasked())
    if (std::optional<TDateTime> typed = ReadTypedDate(box->Text())) DateOf(box) = *typed;
  if (frmCalendar == nullptr) return;
  frmCalendar->SetCaption(caption);
  frmCalendar->SetDate(DateOf(box) <= 0 ? ClockToday() : DateOf(box));
  PlaceCalendar(box);
  if (frmCalendar->ShowModal() == mrOk) DateOf(box) = frmCalendar->GetDate();
  if (box->CanFocus()) box->SetFocus();
  // Called directly because a box that already had the focus gets no new enter event. Without it
  // the box would keep its old text, and DateExit would store that over the picked date.
  DateEnter(box);
}

void TfrmTimeReports::PlaceCalendar(const TMaskEdit* box) {
  // The box's edge in the chooser's client area: the box sits on its page.
  const int box_top = PanelOptions->Top() + box->Top();
  const int box_left = PanelOptions->Left() + box->Left();
  // The box's position counts from the client area, so the height of the title bar and borders is
  // added: 100 + (260 - 230) + 84 + 22 - 2 puts the calendar at 234.
  int top = Top() + Height() - ClientHeight() + box_top + box->Height() - 2;
  int left = Left() + box_left + 3;
  // Limiting to the screen's far edge first and to 0 last keeps the top left corner visible even
  // when the calendar is larger than the screen.
  top = std::max(0, std::min(top, Screen()->Height() - frmCalendar->Height()));
  left = std::max(0, std::min(left, Screen()->Width() - frmCalendar->Width()));
  frmCalendar->SetBounds(left, top, frmCalendar->Width(), frmCalendar->Height());
}

void TfrmTimeReports::btnDateFromClick(TObject*) {
  PickDate(editDateFrom, "Date From");
}

void TfrmTimeReports::btnDateToClick(TObject*) {
  PickDate(editDateTo, "Date To");
}

void RegisterTimeReportWindows() {
  // Registers how to make the window under its name; it is created only when the function is
  // called with an owner.
  RegisterWindowClass(kTimeReportsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmTimeReports>(owner);
  });
}

}  // namespace kt7
