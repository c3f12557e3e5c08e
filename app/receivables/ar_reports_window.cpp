// The receivables report chooser. Relies on ar_report_rules for the input
// rules, on ar_reports for the reports, on the lookups module for the
// currency and customer lists and on the calendar.
#include "app/receivables/ar_reports_window.h"

#include "app/receivables/time_report_rules.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Runs the dialog that picks a receivables report and its options. The typed values live in
// members such as as_of_ and min_owing_, not in the boxes: entering a box shows its value in a
// form for editing, leaving it reads the text back, and ShowValue then writes the formatted value.
// Period and year on one side and the date range on the other exclude each other, so typing in one
// clears the other. Choice gathers the members and the two lookups, and MakeReport builds and
// opens the report from them.
constexpr int kPageWidth = 340, kPageHeight = 200;
constexpr char kAsOfMask[] = "!99/99/00;1;_";
constexpr char kRangeMask[] = "!99/99/99;1;_";
constexpr char kShownDate[] = "dd mmm yy";
constexpr int kBoxLeft = 104;

// A box with no key gives an empty name, whatever text it shows, so that the name agrees with an
// id that is not chosen.
std::string NameOf(const TDBLookupComboBox* box) {
  return box->KeyValue().IsNull() ? std::string() : box->Text();
}

}  // namespace

TfrmARReports::TfrmARReports(TComponent* owner) : TReportChooserForm(owner) {
  // The extra 40 units below the pages hold the buttons, which are placed at kPageHeight + 6.
  SetUpDialog(this, kARReportsWindow, "AR Reports", kPageWidth, kPageHeight + 40);

  PanelReports = NewPage(this, "PanelReports", kPageWidth, kPageHeight);
  lboReports = NewReportList(this, PanelReports, {kARReportNames.begin(), kARReportNames.end()});

  PanelOptions = NewPage(this, "PanelOptions", kPageWidth, kPageHeight);
  lblReportTitle = PageLabel(this, PanelOptions, "lblReportTitle", "", 20, 16, 300);
  lblReportTitle->SetFontBold(true);
  // Labels and boxes are created at top 0; ShowOptionsPage gives them their rows, since these
  // depend on the report chosen.
  auto label = [this](const char* name, const char* caption) {
    return PageLabel(this, PanelOptions, name, caption, 20, 0, 80);
  };
  // All boxes share the same handlers, which receive the box itself and tell by its address which
  // value is meant.
  auto edit = [this](const char* name, int left, int width) {
    auto* box = PlaceOn(new TEdit(this), PanelOptions, name, left, 0, width, 22);
    box->OnEnter = [this, box](TObject*) { BoxEnter(box); };
    box->OnExit = [this, box](TObject*) { BoxExit(box); };
    box->OnKeyPress = [this, box](TObject*, char& k) { BoxKeyPress(box, k); };
    return box;
  };
  auto date_box = [this](const char* name, const char* button, TSpeedButton** button_out) {
    auto* box = PlaceOn(new TMaskEdit(this), PanelOptions, name, kBoxLeft, 0, 80, 22);
    *button_out = PlaceOn(new TSpeedButton(this), PanelOptions, button, kBoxLeft + 84, 0, 22, 22);
    (*button_out)->SetCaption("...");
    box->OnEnter = [this, box](TObject*) { BoxEnter(box); };
    box->OnExit = [this, box](TObject*) { BoxExit(box); };
    box->OnKeyPress = [this, box](TObject*, char& k) { BoxKeyPress(box, k); };
    // Ctrl+Enter is turned into the '\n' that BoxKeyPress takes as the request for the calendar.
    // Setting k to 0 keeps the key from being handled further.
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState shift) {
      if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
      k = 0;
      char key = '\n';
      BoxKeyPress(box, key);
    };
    // Double-click takes the same way as Ctrl+Enter, and the "..." button shares this handler, so
    // the calendar opens through one path only.
    box->OnDblClick = [this, box](TObject*) {
      char key = '\n';
      BoxKeyPress(box, key);
    };
    (*button_out)->OnClick = box->OnDblClick;
    return box;
  };
  lblAsOf = label("lblAsOf", "As of:");
  editAsOf = date_box("editAsOf", "btnAsOf", &btnAsOf);
  lblMinOwing = label("lblMinOwing", "Min Owing:");
  editMinOwing = edit("editMinOwing", kBoxLeft, 100);
  lblMinDaysOld = label("lblMinDaysOld", "Min Days Old:");
  editMinDaysOld = edit("editMinDaysOld", kBoxLeft, 40);
  lblPeriod = label("lblPeriod", "Period:");
  editPeriod = edit("editPeriod", kBoxLeft, 30);
  editPeriod->SetMaxLength(2);
  editYear = edit("editYear", kBoxLeft + 36, 46);
  editYear->SetMaxLength(4);
  lblDateFrom = label("lblDateFrom", "From:");
  editDateFrom = date_box("editDateFrom", "btnDateFrom", &btnDateFrom);
  lblDateTo = label("lblDateTo", "To:");
  editDateTo = date_box("editDateTo", "btnDateTo", &btnDateTo);
  lblCurrency = label("lblCurrency", "Currency:");
  cboCurrency = NewChooserLookup(this, PanelOptions, "cboCurrency", kBoxLeft, 200,
                                 dmLookUps->dsCurrency, "CurrencyID", "CurrencyName");
  lblCustomer = label("lblCustomer", "Customer:");
  cboCustomer = NewChooserLookup(this, PanelOptions, "cboCustomer", kBoxLeft, 200,
                                 dmLookUps->dsCustomer, "CustomerID", "CustomerName");
  lblAsOf->SetFocusControl(editAsOf);
  lblMinOwing->SetFocusControl(editMinOwing);
  lblMinDaysOld->SetFocusControl(editMinDaysOld);
  lblPeriod->SetFocusControl(editPeriod);
  lblDateFrom->SetFocusControl(editDateFrom);
  lblDateTo->SetFocusControl(editDateTo);
  lblCurrency->SetFocusControl(cboCurrency);
  lblCustomer->SetFocusControl(cboCustomer);

  AddChooserButtons(kPageWidth - 246, kPageWidth - 166, kPageWidth - 86, kPageHeight + 6);

  OnShow = [this](TObject* s) { FormShow(s); };
}

// Runs whenever the dialog is shown, so choices from an earlier use do not carry over. The members
// are set first and the boxes last, because ShowValue copies from the members.
void TfrmARReports::FormShow(TObject*) {
  ShowReportsPage();
  lboReports->SetRow(0);
  as_of_ = ClockToday();
  min_owing_ = Currency();
  min_days_old_ = period_ = year_ = 0;
  date_from_ = date_to_ = 0;
  cboCurrency->SetKeyValue(Variant::Null());
  cboCustomer->SetKeyValue(Variant::Null());
  for (TMaskEdit* box : {editAsOf, editDateFrom, editDateTo}) box->SetEditMask("");
  for (TWinControl* box :
       {static_cast<TWinControl*>(editAsOf), static_cast<TWinControl*>(editMinOwing),
        static_cast<TWinControl*>(editMinDaysOld), static_cast<TWinControl*>(editPeriod),
        static_cast<TWinControl*>(editYear), static_cast<TWinControl*>(editDateFrom),
        static_cast<TWinControl*>(editDateTo)})
    ShowValue(box);
}

// The list rows come from kARReportNames, which is also indexed by kind, so the row number is the
// kind. The names and the enumeration must keep the same order.
TARReportKind TfrmARReports::Chosen() const {
  return static_cast<TARReportKind>(ChosenRow(kARReportCount));
}

// Gives the member behind a date box and null for any other control; callers also use the null as
// the test for "not a date box".
TDateTime* TfrmARReports::DateOf(TWinControl* box) {
  if (box == editAsOf) return &as_of_;
  if (box == editDateFrom) return &date_from_;
  if (box == editDateTo) return &date_to_;
  return nullptr;
}

// The value as it shows while the box is not being edited.
void TfrmARReports::ShowValue(TWinControl* box) {
  // The mask is removed before the text is set, because a date such as "05 mar 24" does not fit
  // the pattern used for typing.
  if (TDateTime* date = DateOf(box)) {
    auto* masked = static_cast<TMaskEdit*>(box);
    masked->SetEditMask("");
    masked->SetText(*date == 0 ? std::string() : FormatDateTime(kShownDate, *date));
  } else if (box == editMinOwing) {
    editMinOwing->SetText(FormatCurr(kMinOwingFormat, min_owing_));
  } else if (box == editMinDaysOld) {
    editMinDaysOld->SetText(std::to_string(min_days_old_));
  } else if (box == editPeriod) {
    editPeriod->SetText(period_ == 0 ? std::string() : std::to_string(period_));
  } else if (box == editYear) {
    editYear->SetText(year_ == 0 ? std::string() : std::to_string(year_));
  }
}

void TfrmARReports::BoxEnter(TWinControl* box) {
  if (refusing_) return;  // a refused box keeps what was typed
  if (TDateTime* date = DateOf(box)) {
    auto* masked = static_cast<TMaskEdit*>(box);
    // The mask goes on before the text, which MaskedDate supplies in the form for typing. The
    // as-of date has its own mask, different from that of the range dates.
    masked->SetEditMask(box == editAsOf ? kAsOfMask : kRangeMask);
    masked->SetText(*date == 0 ? std::string() : MaskedDate(*date));
    masked->SelectAll();
    return;
  }
  // For editing, the amount shows without thousands separators and with two or three decimals:
  // 1234.5 appears as 1234.50.
  if (box == editMinOwing) editMinOwing->SetText(FormatCurr("0.00#", min_owing_));
  if (box == editYear) editYear->SetText(year_ == 0 ? std::string() : TwoDigitYearText(year_));
  if (auto* edit = dynamic_cast<TEdit*>(box)) edit->SelectAll();
}

void TfrmARReports::BoxExit(TWinControl* box) {
  if (refusing_) return;
  if (box != btnNext && box != btnCancel &&
      (ActiveControl() == btnNext || ActiveControl() == btnCancel)) {
    left_for_button_ = box;
    return;
  }
  try {
    if (TDateTime* date = DateOf(box)) {
      const std::optional<TDateTime> typed = ReadTypedDate(static_cast<TMaskEdit*>(box)->Text());
      // The as-of date must be given; a range date may be left empty.
      *date = typed ? *typed : (box == editAsOf ? StrToDateWindowed("") : 0);
    } else if (box == editMinOwing) {
      min_owing_ = ReadMinOwing(Trim(editMinOwing->Text()));
    } else if (box == editMinDaysOld) {
      min_days_old_ = ReadMinDaysOld(Trim(editMinDaysOld->Text()));
    } else if (box == editPeriod) {
      period_ = ReadReportPeriod(Trim(editPeriod->Text()));
    } else if (box == editYear) {
      year_ = ReadReportYear(Trim(editYear->Text()));
    } else {
      return;
    }
  } catch (const Exception&) {
    // Focus returns to the refused box; the box it leaves is not read now.
    refusing_ = true;
    if (box->CanFocus()) box->SetFocus();
    refusing_ = false;
    if (auto* edit = dynamic_cast<TEdit*>(box)) edit->SelectAll();
    // The reading functions raise before anything is assigned, so the member keeps its last
    // accepted value while the box keeps the refused text. The exception goes on to the caller
    // once the focus is settled.
    throw;
  }
  ShowValue(box);
}

void TfrmARReports::BoxKeyPress(TWinControl* box, char& Key) {
  TDateTime* date = DateOf(box);
  if (date == nullptr) {
    // A period or year typed replaces the dates.
    if (box == editPeriod || box == editYear) {
      // Both dates are cleared in the members and shown at once, so the dialog does not display a
      // range that is no longer in force.
      date_from_ = date_to_ = 0;
      ShowValue(editDateFrom);
      ShowValue(editDateTo);
    }
    return;
  }
  auto* masked = static_cast<TMaskEdit*>(box);
  // The calendar request is excepted because the calendar may be cancelled; PickDate clears period
  // and year itself once a date has been accepted.
  if (box != editAsOf && Key != '\n') {
    // A date typed replaces the period and year.
    period_ = year_ = 0;
    ShowValue(editPeriod);
    ShowValue(editYear);
  }
  if (Key == '\n') {
    Key = 0;
    PickDate(masked, box == editAsOf ? "Report As Of Date"
                                     : (box == editDateFrom ? "Date From" : "Date To"));
    return;
  }
  if (Key != '+' && Key != '-') return;
  const char step = Key;
  Key = 0;
  // While the box is being edited, the member may be older than the text. The typed date is taken
  // over first, so the step starts from what the user sees; if there is none, it starts from the
  // stored date.
  if (masked->IsMasked())
    if (std::optional<TDateTime> typed = ReadTypedDate(masked->Text())) *date = *typed;
  *date = StepReportDate(*date, step);
  masked->SetText(masked->IsMasked() ? MaskedDate(*date) : FormatDateTime(kShownDate, *date));
}

void TfrmARReports::PickDate(TMaskEdit* box, const char* caption) {
  TDateTime* date = DateOf(box);
  // The box may still have the focus, with its text not yet read. Taking it over here lets the
  // calendar open at the typed date.
  if (ActiveControl() == box && box->IsMasked())
    if (std::optional<TDateTime> typed = ReadTypedDate(box->Text())) *date = *typed;
  if (frmCalendar == nullptr) return;
  frmCalendar->SetCaption(caption);
  // With no date yet, the calendar opens at today; the member itself changes only if the user
  // confirms.
  frmCalendar->SetDate(*date <= 0 ? ClockToday() : *date);
  PlaceBelowBox(frmCalendar, this, box);
  if (frmCalendar->ShowModal() == mrOk) {
    *date = frmCalendar->GetDate();
    if (box != editAsOf) {
      period_ = year_ = 0;
      ShowValue(editPeriod);
      ShowValue(editYear);
    }
  }
  if (box->CanFocus()) box->SetFocus();
  // Called directly, so that the date, newly picked or kept, goes back into the form for typing
  // and is selected even if the focus never left the box.
  BoxEnter(box);
}

void TfrmARReports::ShowOptionsPage() {
  const TARReportKind kind = Chosen();
  const bool history = kind == TARReportKind::kHistory;
  lblReportTitle->SetCaption(kARReportNames[static_cast<size_t>(kind)]);
  // The history and the other reports use the same three rows at 50, 76 and 102 for different
  // boxes; the flag decides which set is shown. Currency and customer apply to every report.
  PlaceRow({lblAsOf, editAsOf, btnAsOf}, 50, !history);
  PlaceRow({lblMinOwing, editMinOwing}, 76, !history);
  PlaceRow({lblMinDaysOld, editMinDaysOld}, 102, !history);
  PlaceRow({lblPeriod, editPeriod, editYear}, 50, history);
  PlaceRow({lblDateFrom, editDateFrom, btnDateFrom}, 76, history);
  PlaceRow({lblDateTo, editDateTo, btnDateTo}, 102, history);
  PlaceRow({lblCurrency, cboCurrency}, 134, true);
  PlaceRow({lblCustomer, cboCustomer}, 160, true);
  ShowOptionsPanel(history ? static_cast<TWinControl*>(editPeriod) : editAsOf);
}

TARReportChoice TfrmARReports::Choice() const {
  TARReportChoice choice;
  choice.AsOfDate = as_of_;
  choice.MinOwing = min_owing_;
  choice.MinDaysOld = min_days_old_;
  // Filled by position, so the order must follow the fields of TARHistoryChoice. The currency and
  // customer ids sit in here although the aged reports and the statements use them too.
  choice.History = {year_,
                    period_,
                    date_from_,
                    date_to_,
                    ChooserLookupId(cboCurrency),
                    ChooserLookupId(cboCustomer)};
  choice.CurrencyName = NameOf(cboCurrency);
  choice.CustomerName = NameOf(cboCustomer);
  return choice;
}

void TfrmARReports::ReadTypedOptions() {
  TWinControl* typed = left_for_button_ != nullptr ? left_for_button_ : ActiveControl();
  left_for_button_ = nullptr;
  if (typed != nullptr) BoxExit(typed);
}

// The unique_ptr owns the report from the start, so it is freed if opening the query raises an
// exception.
std::unique_ptr<TReport> TfrmARReports::MakeReport() {
  HourglassCursor wait;
  const TARReportKind kind = Chosen();
  std::unique_ptr<TReport> report(NewARReport(kind));
  OpenARReport(report.get(), kind, Choice());
  return report;
}

void TfrmARReports::btnCancelClick(TObject*) {
  left_for_button_ = nullptr;
  Hide();
}

// Has to run before the window is asked for by name; the form itself is created only when the
// registered function is called.
void RegisterARReportWindows() {
  RegisterWindowClass(kARReportsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmARReports>(owner); });
}

}  // namespace kt7
