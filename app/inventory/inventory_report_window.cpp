// The inventory report window. Relies on inventory_report_rules for the
// options, selection and boxes, on the report classes, and on the lookups
// module for the warehouse and item type lists.
#include "app/inventory/inventory_report_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <cmath>

#include "app/inventory/perpetual_reports.h"
#include "app/shell/app_helpers.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Runs the two-page report chooser and the ledger period row that other report windows share
// through TInvPeriodChooserForm. Each show resets the list, the lookups and the period;
// ShowOptionsPage then shows and places the rows the chosen report offers. Typed values pass from
// the boxes into ReportPeriod and ReportYear when a box is left, or through ReadTypedOptions for
// the one still in focus. MakeReport uses those fields and the lookup keys, so pending input has
// to be read before it runs. The functions at the end read the boxes, close a lookup list and
// fetch company defaults.
constexpr int kPageWidth = 300, kPageHeight = 160;

// Both lookups get the same 124 and 150; ShowOptionsPage later changes only their tops.
TDBLookupComboBox* LookupBox(TForm* form, TWinControl* page, const char* name, TDataSource* list,
                             const char* key, const char* shown) {
  return NewChooserLookup(form, page, name, 124, 150, list, key, shown);
}

int IdOf(const TDBLookupComboBox* box) {
  return ChooserLookupId(box);
}

}  // namespace

TfrmInvReports::TfrmInvReports(TComponent* owner) : TInvPeriodChooserForm(owner) {
  SetUpDialog(this, kInvReportsWindow, "Inventory Reports", kPageWidth, kPageHeight + 40);

  PanelReports = NewPage(this, "PanelReports", kPageWidth, kPageHeight);
  PageLabel(this, PanelReports, "lblChoose", "Choose a report.", 36, 12, 240);
  // The captions are added in enum order because Chosen casts the list row straight to a
  // TInvReport.
  std::vector<std::string> names;
  for (int i = 0; i < kInvReportCount; ++i)
    names.emplace_back(InvReportEntry(static_cast<TInvReport>(i)).Name);
  lboReports = NewChoiceList(this, PanelReports, "lboReports", 36, 34, 228, 118, names);

  PanelOptions = NewPage(this, "PanelOptions", kPageWidth, kPageHeight);
  lblReportTitle = PageLabel(this, PanelOptions, "lblReportTitle", "", 12, 12, 276);
  lblReportTitle->SetFontBold(true);
  // Needs PanelOptions, so it comes after the page is made.
  AddPeriodRow();
  // The top of 0 is provisional here and in the rows below; ShowOptionsPage sets the real one for
  // the chosen report.
  lblWarehouse = PageLabel(this, PanelOptions, "lblWarehouse", "Warehouse:", 20, 0, 90);
  cboWarehouse = LookupBox(this, PanelOptions, "cboWarehouse", dmLookUps->dsWarehse, "WarehouseID",
                           "WarehouseName");
  lblWarehouse->SetFocusControl(cboWarehouse);
  lblItemType = PageLabel(this, PanelOptions, "lblItemType", "Item Type:", 20, 0, 90);
  cboItemType =
      LookupBox(this, PanelOptions, "cboItemType", dmLookUps->dsItemType, "ItemTypeID", "TypeName");
  lblItemType->SetFocusControl(cboItemType);

  AddChooserButtons(kPageWidth - 246, kPageWidth - 166, kPageWidth - 86, kPageHeight + 6);

  OnShow = [this](TObject* s) { FormShow(s); };
}

int TfrmInvReports::SelectedWarehouseID() const {
  return IdOf(cboWarehouse);
}

int TfrmInvReports::SelectedItemTypeID() const {
  return IdOf(cboItemType);
}

TInvReport TfrmInvReports::Chosen() const {
  return static_cast<TInvReport>(ChosenRow(kInvReportCount));
}

void TfrmInvReports::FormShow(TObject*) {
  lboReports->SetRow(0);
  ShowReportsPage();
  // A key left from the last show would otherwise restrict the next report.
  cboWarehouse->SetKeyValue(Variant::Null());
  cboItemType->SetKeyValue(Variant::Null());
  ResetPeriod();
}

void TfrmInvReports::ShowOptionsPage() {
  const TInvReport report = Chosen();
  const TInvReportEntry& entry = InvReportEntry(report);
  // A row that is not offered is hidden, but its value is kept. MakeReport must therefore go by
  // the entry's flags, not by what the lookups hold.
  ShowRow({lblPeriod, editGLPeriod, editGLYear}, entry.Period);
  ShowRow({lblWarehouse, cboWarehouse}, entry.Warehouse);
  ShowRow({lblItemType, cboItemType}, entry.ItemType);
  const TInvOptionPlaces p = InvOptionPlaces(report);
  const double scale = ProgramScreenScale();
  // Scales the unscaled layout numbers and cuts off the fraction: at a scale of 1.25 a top of 70
  // becomes 87. A negative left keeps the control's present left.
  auto at = [scale](TControl* control, int left, int top) {
    if (left >= 0) control->SetLeft(static_cast<int>(left * scale));
    control->SetTop(static_cast<int>(top * scale));
  };
  if (p.PeriodTop >= 0) {
    at(lblPeriod, p.PeriodLabelLeft, p.PeriodTop + 4);
    at(editGLPeriod, p.PeriodBoxLeft, p.PeriodTop);
    at(editGLYear, p.YearBoxLeft, p.PeriodTop);
  }
  if (p.WarehouseTop >= 0) {
    at(lblWarehouse, -1, p.WarehouseTop + 4);
    at(cboWarehouse, -1, p.WarehouseTop);
  }
  if (p.ItemTypeTop >= 0) {
    at(lblItemType, -1, p.ItemTypeTop + 4);
    at(cboItemType, -1, p.ItemTypeTop);
  }
  // Names the first offered control in row order, or the Next button for a report without options.
  ShowOptionsPanel(entry.Period      ? static_cast<TWinControl*>(editGLPeriod)
                   : entry.Warehouse ? static_cast<TWinControl*>(cboWarehouse)
                   : entry.ItemType  ? static_cast<TWinControl*>(cboItemType)
                                     : static_cast<TWinControl*>(btnNext));
  lblReportTitle->SetCaption(entry.Name);
}

// The period box goes first: a refused value raises here, before either lookup list is closed.
void TfrmInvReports::ReadTypedOptions() {
  // Leaving a box has not happened yet: read the one with the focus.
  ReadFocusedPeriodBox();
  CloseUpLookup(cboWarehouse);
  CloseUpLookup(cboItemType);
}

std::unique_ptr<TrptInventoryReport> TfrmInvReports::MakeReport() {
  HourglassCursor wait;
  const TInvReport kind = Chosen();
  const TInvReportEntry& entry = InvReportEntry(kind);
  // The report has no owner, so the unique_ptr frees it if a later step raises.
  std::unique_ptr<TrptInventoryReport> report(NewInventoryReport(kind));
  const TInvSelection s = InvReportSelection(kind, SelectedWarehouseID(), cboWarehouse->Text(),
                                             SelectedItemTypeID(), cboItemType->Text());
  // The two reports without options have no selection label and no slot line, so both writes are
  // skipped for them.
  if (report->lblSelection != nullptr) {
    report->lblSelection->SetCaption(s.Text);
    report->SetSlot(s.Slot);
  }
  if (auto* perpetual = dynamic_cast<TrptPerpetual*>(report.get())) {
    perpetual->lblPeriod->SetCaption(InvPeriodCaption(ReportPeriod, ReportYear));
    // With no selection label to line up with, the period label keeps the top the report gave it.
    if (report->lblSelection != nullptr)
      perpetual->lblPeriod->SetTop(InvPeriodCaptionTop(!s.Text.empty()));
    perpetual->ReportPeriod = ReportPeriod;
    perpetual->ReportYear = ReportYear;
    // The hidden lookup may still hold a warehouse picked for another report during this show, so
    // it is read only when this report offers the option.
    if (entry.Warehouse) perpetual->ReportWarehouseID = SelectedWarehouseID();
  }
  // Opened last, because the slot must be in the statement before the query runs.
  report->qryIBalance->Open();
  return report;
}

void TInvPeriodChooserForm::AddPeriodRow() {
  lblPeriod = PageLabel(this, PanelOptions, "lblPeriod", "Period:", 20, 0, 60);
  editGLPeriod = PlaceOn(new TEdit(this), PanelOptions, "editGLPeriod", 82, 0, 24, 22);
  editGLPeriod->SetMaxLength(2);
  lblPeriod->SetFocusControl(editGLPeriod);
  editGLYear = PlaceOn(new TEdit(this), PanelOptions, "editGLYear", 109, 0, 40, 22);
  // Four characters, because the box shows the full year while it is not being edited, though only
  // two digits are accepted.
  editGLYear->SetMaxLength(4);
  editGLPeriod->OnEnter = [this](TObject* s) { editGLPeriodEnter(s); };
  editGLPeriod->OnExit = [this](TObject* s) { editGLPeriodExit(s); };
  editGLYear->OnEnter = [this](TObject* s) { editGLYearEnter(s); };
  editGLYear->OnExit = [this](TObject* s) { editGLYearExit(s); };
}

void TInvPeriodChooserForm::ResetPeriod() {
  int year = 0, month = 0, day = 0;
  DecodeDate(ClockToday(), year, month, day);
  // Period and year fall back separately: a default year of 2005 with no default period gives the
  // current month of 2005.
  ReportPeriod = InvDefaultOr(CompanyDefaultInt("DefaultPeriodPP"), month);
  ReportYear = InvDefaultOr(CompanyDefaultInt("DefaultPeriodYYYY"), year);
  editGLPeriod->SetText(std::to_string(ReportPeriod));
  editGLYear->SetText(std::to_string(ReportYear));
}

// Reads only the focused box. The other was read when it was left, and a year box out of focus
// shows four digits, which ReadInvYearBox would refuse.
void TInvPeriodChooserForm::ReadFocusedPeriodBox() {
  if (ActiveControl() == editGLPeriod) ReadPeriodBox();
  if (ActiveControl() == editGLYear) ReadYearBox();
}

void TInvPeriodChooserForm::editGLPeriodEnter(TObject*) {
  editGLPeriod->SetText(std::to_string(ReportPeriod));
  editGLPeriod->SelectAll();
}

void TInvPeriodChooserForm::editGLPeriodExit(TObject*) {
  ReadPeriodBox();
}

void TInvPeriodChooserForm::editGLYearEnter(TObject*) {
  // Switches to the two-digit form that the reader accepts; leaving the box brings the full year
  // back.
  editGLYear->SetText(TwoDigitYearText(ReportYear));
  editGLYear->SelectAll();
}

void TInvPeriodChooserForm::editGLYearExit(TObject*) {
  ReadYearBox();
  // Typing 05 shows 2005 after leaving. A refused value raises in the line above, so this is not
  // reached and ReportYear keeps its earlier value.
  editGLYear->SetText(std::to_string(ReportYear));
}

void TInvPeriodChooserForm::ReadPeriodBox() {
  ReportPeriod = ReadReportPeriodBox(editGLPeriod);
}

void TInvPeriodChooserForm::ReadYearBox() {
  ReportYear = ReadReportYearBox(editGLYear);
}

void CloseUpLookup(TDBLookupComboBox* box) {
  if (!box->ListVisible()) return;
  QComboBox* combo = box->ComboBox();
  // Read before the popup is hidden; an invalid index gives row -1, meaning nothing is
  // highlighted.
  const int row = combo->view()->currentIndex().row();
  combo->hidePopup();
  // hidePopup alone does not report a choice, so the signal a click would send is sent by hand.
  if (row >= 0) emit combo->activated(row);
}

int CompanyDefaultInt(const char* field) {
  // A result of 0 makes InvDefaultOr use today's date, so the period row still works before the
  // company table is open.
  if (frmKT7 == nullptr || frmKT7->tblCompany == nullptr || !frmKT7->tblCompany->Active()) return 0;
  TField* f = frmKT7->tblCompany->FindField(field);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

namespace {

int ReadBox(TEdit* box, int (*read)(std::string_view)) {
  int32_t typed = 0;
  // An empty year box thus becomes 0 and reads as 2000, while an empty period box shows 0 and is
  // then refused.
  if (!TryStrToInt(box->Text(), typed)) box->SetText("0");
  try {
    return read(box->Text());
  } catch (const Exception&) {
    if (box->CanFocus()) box->SetFocus();
    box->SelectAll();
    // Passed on so that the caller's assignment is skipped and the last accepted period or year
    // stays.
    throw;
  }
}

}  // namespace

int ReadReportPeriodBox(TEdit* box) {
  return ReadBox(box, ReadInvPeriodBox);
}

int ReadReportYearBox(TEdit* box) {
  return ReadBox(box, ReadInvYearBox);
}

void RegisterInventoryReportWindows() {
  // Only the factory is stored here; the window is built when the registry calls it.
  RegisterWindowClass(kInvReportsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvReports>(owner);
  });
}

}  // namespace kt7
