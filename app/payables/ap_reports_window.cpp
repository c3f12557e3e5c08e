// The payables report chooser (see ap_reports_window.h), thin over
// ap_reports.h and ap_reports_print.h.
#include "app/payables/ap_reports_window.h"

#include <QComboBox>

#include "app/common/company_tables.h"
#include "app/common_ui/ledger_report_rules.h"
#include "app/payables/ap_reports_print.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

constexpr int kPageWidth = 340, kPageHeight = 180;
// A title's position is its identity: Chosen() casts the list row to TAPReportKind, and
// ShowOptionsPage() uses the kind as an index back into this array. Titles and enumerators must
// therefore stay in the same order.
constexpr const char* kEntries[] = {"Open Payables", "Aged Payables", "Aged Payables Summary",
                                    "AP History"};
constexpr char kShownDate[] = "dd mmm yy";

// The short date with a two-digit year, as the mask edits it.
std::string EditedDate(TDateTime date) {
  std::string format = FormatSettings.ShortDateFormat;
  // Dropping two of the four y's turns "dd/mm/yyyy" into "dd/mm/yy", the width that the mask set
  // in AsOfEnter() has room for. A format without "yyyy" is used unchanged.
  if (const size_t at = format.find("yyyy"); at != std::string::npos) format.erase(at, 2);
  return FormatDateTime(format, date);
}

TDBLookupComboBox* LookupBox(TForm* form, TWinControl* page, const char* name, TDataSource* list,
                             const char* key, const char* shown, int top) {
  return NewChooserLookup(form, page, name, 84, 220, list, key, shown, top);
}

int IdOf(const TDBLookupComboBox* box) {
  return ChooserLookupId(box);
}

}  // namespace

TfrmAPReports::TfrmAPReports(TComponent* owner) : TReportChooserForm(owner) {
  SetUpDialog(this, kAPReportsWindow, "AP Reports", kPageWidth, kPageHeight + 40);

  PanelReports = NewPage(this, "PanelReports", kPageWidth, kPageHeight);
  lboReports = NewReportList(this, PanelReports, {std::begin(kEntries), std::end(kEntries)});

  PanelOptions = NewPage(this, "PanelOptions", kPageWidth, kPageHeight);
  lblReportTitle = PageLabel(this, PanelOptions, "lblReportTitle", "", 20, 16, 300);
  lblReportTitle->SetFontBold(true);
  lblAsOf = PageLabel(this, PanelOptions, "lblAsOf", "As of:", 20, 52, 60);
  editAsOf = PlaceOn(new TMaskEdit(this), PanelOptions, "editAsOf", 84, 48, 80, 22);
  lblAsOf->SetFocusControl(editAsOf);
  btnAsOf = PlaceOn(new TSpeedButton(this), PanelOptions, "btnAsOf", 168, 48, 22, 22);
  btnAsOf->SetCaption("...");
  // The period row sits at the same height as the as-of row. They can share the place because
  // ShowOptionsPage() shows at most one of them for a given report.
  lblPeriod = PageLabel(this, PanelOptions, "lblPeriod", "Period:", 20, 52, 60);
  editPeriod = PlaceOn(new TEdit(this), PanelOptions, "editPeriod", 84, 48, 30, 22);
  editPeriod->SetMaxLength(2);
  lblPeriod->SetFocusControl(editPeriod);
  editYear = PlaceOn(new TEdit(this), PanelOptions, "editYear", 118, 48, 45, 22);
  editYear->SetMaxLength(4);
  lblCurrency = PageLabel(this, PanelOptions, "lblCurrency", "Currency:", 20, 84, 60);
  cboCurrency = LookupBox(this, PanelOptions, "cboCurrency", dmLookUps->dsCurrency, "CurrencyID",
                          "CurrencyName", 80);
  lblCurrency->SetFocusControl(cboCurrency);
  lblVendor = PageLabel(this, PanelOptions, "lblVendor", "Vendor:", 20, 114, 60);
  cboVendor = LookupBox(this, PanelOptions, "cboVendor", dmLookUps->dsVendor, "VendorID",
                        "VendorName", 110);
  lblVendor->SetFocusControl(cboVendor);

  AddChooserButtons(kPageWidth - 246, kPageWidth - 166, kPageWidth - 86, kPageHeight + 6);

  OnShow = [this](TObject* s) { FormShow(s); };
  btnAsOf->OnClick = [this](TObject* s) { btnAsOfClick(s); };
  // Takes the handler assigned just above, so these two lines must keep their order.
  editAsOf->OnDblClick = btnAsOf->OnClick;
  editAsOf->OnEnter = [this](TObject* s) { AsOfEnter(s); };
  editAsOf->OnExit = [this](TObject* s) { AsOfExit(s); };
  editAsOf->OnKeyPress = [this](TObject* s, char& k) { AsOfKeyPress(s, k); };
  // Ctrl+Enter opens the calendar from the keyboard. Zeroing the key marks it as handled, so the
  // box does not act on it as well.
  editAsOf->OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) {
    if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
    k = 0;
    btnAsOfClick(s);
  };
  editPeriod->OnEnter = [this](TObject* s) { PeriodEnter(s); };
  editPeriod->OnExit = [this](TObject* s) { PeriodExit(s); };
  editYear->OnEnter = [this](TObject* s) { YearEnter(s); };
  editYear->OnExit = [this](TObject* s) { YearExit(s); };
}

void TfrmAPReports::FormShow(TObject*) {
  ShowReportsPage();
  lboReports->SetRow(0);
  cboCurrency->SetKeyValue(Variant::Null());
  cboVendor->SetKeyValue(Variant::Null());
  as_of_ = ClockToday();
  // The mask goes before the text is set, because it accepts digits only and the shown form spells
  // the month in letters. The same order is kept in AsOfExit().
  editAsOf->SetEditMask("");
  editAsOf->SetText(FormatDateTime(kShownDate, as_of_));
  int y = 0, m = 0, d = 0;
  DecodeDate(as_of_, y, m, d);
  // The company table is owned by this local component and goes with it at the end of the
  // function, so its fields must be read before then.
  TComponent scratch;
  TMOVARITable* company = NewPayablesTable(&scratch, "", "Company.DAT");
  company->SetReadOnly(true);
  company->Open();
  company->First();
  const TField* pp = company->FieldByName("DefaultPeriodPP");
  const TField* yyyy = company->FieldByName("DefaultPeriodYYYY");
  // Period and year fall back to today's separately: a stored period of 3 with no stored year
  // gives period 3 of the current year. A null, zero or negative value counts as not stored.
  period_ = !pp->IsNull() && pp->AsInteger() > 0 ? pp->AsInteger() : m;
  year_ = !yyyy->IsNull() && yyyy->AsInteger() > 0 ? yyyy->AsInteger() : y;
  editPeriod->SetText(std::to_string(period_));
  editYear->SetText(std::to_string(year_));
}

TAPReportKind TfrmAPReports::Chosen() const {
  return static_cast<TAPReportKind>(ChosenRow(static_cast<int>(std::size(kEntries))));
}

// Period and year are the last accepted values, not the text in the boxes, so ReadTypedOptions()
// has to run first when a box is still being edited. The as-of date is not part of the choice;
// MakeReport() passes it on separately.
TAPReportChoice TfrmAPReports::Choice() const {
  return {IdOf(cboCurrency), IdOf(cboVendor), period_, year_};
}

void TfrmAPReports::ShowOptionsPage() {
  const TAPReportKind kind = Chosen();
  lblReportTitle->SetCaption(kEntries[static_cast<int>(kind)]);
  const bool aged =
      kind == TAPReportKind::AgedPayables || kind == TAPReportKind::AgedPayablesSummary;
  const bool history = kind == TAPReportKind::APHistory;
  ShowRow({lblAsOf, editAsOf, btnAsOf}, aged);
  ShowRow({lblPeriod, editPeriod, editYear}, history);
  // The focus goes to the first option the report has. Open Payables has neither a date nor a
  // period row, so it starts at the currency. The casts give the three arms one common pointer
  // type.
  ShowOptionsPanel(aged      ? static_cast<TWinControl*>(editAsOf)
                   : history ? static_cast<TWinControl*>(editPeriod)
                             : static_cast<TWinControl*>(cboCurrency));
}

void TfrmAPReports::ReadTypedOptions() {
  // A box that still has the focus has not run its exit handler, so its typed text has not reached
  // the members yet. The handler is called by hand here, and whatever it raises passes on to the
  // caller, leaving the options unread.
  TWinControl* focused = ActiveControl();
  // The mask is on only from AsOfEnter() until a successful AsOfExit(). Without it the text is the
  // shown form of the date and there is nothing typed to read.
  if (focused == editAsOf && editAsOf->IsMasked()) AsOfExit(editAsOf);
  if (focused == editPeriod) PeriodExit(editPeriod);
  if (focused == editYear) YearExit(editYear);
  for (TDBLookupComboBox* combo : {cboCurrency, cboVendor})
    if (combo->ListVisible()) combo->ComboBox()->hidePopup();
}

std::unique_ptr<TReport> TfrmAPReports::MakeReport() {
  HourglassCursor wait;
  std::unique_ptr<TrptAPReport> report;
  switch (Chosen()) {
    case TAPReportKind::OpenPayables:
      report = std::make_unique<TrptOpenPayables>(nullptr);
      break;
    case TAPReportKind::AgedPayables:
      report = std::make_unique<TrptAgedPayables>(nullptr);
      break;
    case TAPReportKind::AgedPayablesSummary:
      report = std::make_unique<TrptAgedPayablesSummary>(nullptr);
      break;
    case TAPReportKind::APHistory:
      report = std::make_unique<TrptAPHistory>(nullptr);
      break;
  }
  // An id of 0 means nothing is picked, and then an empty text is passed instead of whatever the
  // box displays. If Open() raises, the unique_ptr frees the half-made report.
  report->Open(Choice(), IdOf(cboCurrency) != 0 ? cboCurrency->Text() : std::string(),
               IdOf(cboVendor) != 0 ? cboVendor->Text() : std::string(), as_of_);
  return report;
}

void TfrmAPReports::AsOfEnter(TObject*) {
  // The mask comes first, then the date in digits that fit it. Its middle field, 1, keeps the
  // slashes in Text(), which AsOfExit() needs to parse the text as a date.
  editAsOf->SetEditMask("!99/99/00;1;_");
  editAsOf->SetText(EditedDate(as_of_));
  editAsOf->SelectAll();
}

void TfrmAPReports::AsOfExit(TObject*) {
  TDateTime date = 0;
  try {
    date = StrToDateWindowed(Trim(editAsOf->Text()));
  } catch (const EConvertError&) {
    if (editAsOf->CanFocus()) editAsOf->SetFocus();
    throw;
  }
  // Reached only when the text parsed. After a bad date as_of_ keeps its old value and the mask
  // stays on, so the user can correct the text.
  as_of_ = date;
  editAsOf->SetEditMask("");
  editAsOf->SetText(FormatDateTime(kShownDate, as_of_));
}

void TfrmAPReports::AsOfKeyPress(TObject*, char& Key) {
  if (Key != '+' && Key != '-') return;
  const char step = Key;
  Key = 0;
  // The step starts from the last accepted date, not from the text in the box: with 5 March
  // accepted, "+" gives 6 March whatever has been typed since. The key is zeroed so the sign is
  // not entered as text.
  if (as_of_ <= 0) as_of_ = ClockToday();
  as_of_ += step == '-' ? -1 : 1;
  editAsOf->SetText(editAsOf->IsMasked() ? EditedDate(as_of_) : FormatDateTime(kShownDate, as_of_));
}

void TfrmAPReports::btnAsOfClick(TObject*) {
  if (frmCalendar == nullptr) return;
  frmCalendar->SetCaption("Report As Of Date");
  frmCalendar->SetDate(as_of_ <= 0 ? ClockToday() : as_of_);
  PlaceBelowBox(frmCalendar, this, editAsOf);
  // Cancelling the calendar keeps the previous date.
  if (frmCalendar->ShowModal() == mrOk) as_of_ = frmCalendar->GetDate();
  if (editAsOf->CanFocus()) editAsOf->SetFocus();
  // The box may already have had the focus, as after a double click, and then SetFocus() brings no
  // enter event. The direct call puts up the current date in either case.
  AsOfEnter(editAsOf);
}

void TfrmAPReports::PeriodEnter(TObject*) {
  editPeriod->SetText(std::to_string(period_));
  editPeriod->SelectAll();
}

void TfrmAPReports::PeriodExit(TObject*) {
  try {
    // period_ changes only when the check returns, so a rejected text leaves the last good period
    // in force.
    period_ = CheckPeriodText(editPeriod->Text());
  } catch (const Exception&) {
    // ReadTypedOptions() calls this with the box still focused, and then there is no focus to
    // move. On a form that is not visible the focus is left alone too.
    if (Visible() && !editPeriod->Focused()) FocusControl(editPeriod);
    editPeriod->SelectAll();
    throw;
  }
}

void TfrmAPReports::YearEnter(TObject*) {
  // The year is edited as two digits and shown in full otherwise; YearExit() writes the full year
  // back once the text is accepted.
  editYear->SetText(TwoDigitYearText(year_));
  editYear->SelectAll();
}

void TfrmAPReports::YearExit(TObject*) {
  try {
    year_ = CheckYearText(editYear->Text());
  } catch (const Exception&) {
    if (Visible() && !editYear->Focused()) FocusControl(editYear);
    editYear->SelectAll();
    throw;
  }
  editYear->SetText(std::to_string(year_));
}

void RegisterPayablesReportWindows() {
  RegisterWindowClass(kAPReportsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmAPReports>(owner); });
}

}  // namespace kt7
