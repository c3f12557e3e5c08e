// The sales report window. Relies on sales_rules for the selections, on the
// sales report classes, on I5's period and year readers and on the lookups
// module for the four lists.
#include "app/inventory/sales_windows.h"

#include "app/inventory/inventory_report_rules.h"
#include "app/inventory/inventory_report_window.h"
#include "app/inventory/sales_history_window.h"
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

// Runs the sales reports from a dialog with two pages. The row picked on the first page becomes a
// TSalesReport, and that report's entry in the rules decides which of the four lookup rows the
// second page shows and how they are spaced. MakeReport then combines the period and the lookup
// choices into one selection, writes it into a new report object and opens its query, leaving the
// preview to its caller.
constexpr int kPageWidth = 296, kPageHeight = 160;

TDBLookupComboBox* LookupBox(TForm* form, TWinControl* page, const char* name, TDataSource* list,
                             const char* key, const char* shown) {
  return NewChooserLookup(form, page, name, 82, 190, list, key, shown);
}

// An empty box gives a default-made choice; otherwise the key travels together with the text shown
// for it.
TSalesChoice ChoiceOf(const TDBLookupComboBox* box) {
  if (box->KeyValue().IsNull()) return {};
  return {box->KeyValue().AsInteger(), box->Text()};
}

}  // namespace

TfrmSalesReports::TfrmSalesReports(TComponent* owner) : TInvPeriodChooserForm(owner) {
  SetUpDialog(this, kSalesReportsWindow, "Sales Reports", kPageWidth, kPageHeight + 41);

  PanelReports = NewPage(this, "PanelReports", kPageWidth, kPageHeight);
  PageLabel(this, PanelReports, "lblChoose", "Choose a report.", 36, 16, 240);
  lboReports = PlaceOn(new TStringGrid(this), PanelReports, "lboReports", 52, 44, 193, 96);
  lboReports->SetColCount(1);
  lboReports->SetRowCount(kSalesReportCount);
  lboReports->SetFixedCols(0);
  lboReports->SetFixedRows(0);
  lboReports->SetColWidths(0, 189);
  lboReports->SetOptions({goRowSelect});
  // The row number is cast to TSalesReport here and cast back in Chosen, so the enum has to run
  // from 0 to kSalesReportCount - 1 without gaps.
  for (int i = 0; i < kSalesReportCount; ++i)
    lboReports->SetCells(0, i, SalesReportEntry(static_cast<TSalesReport>(i)).Name);

  PanelOptions = NewPage(this, "PanelOptions", kPageWidth, kPageHeight);
  lblReportTitle = PageLabel(this, PanelOptions, "lblReportTitle", "", 12, 8, 276);
  lblReportTitle->SetFontBold(true);
  AddPeriodRow();
  // The four labels start at top 0 because ShowOptionsPage places them afresh for the chosen
  // report.
  lblSalesman = PageLabel(this, PanelOptions, "lblSalesman", "Salesman:", 20, 0, 60);
  cboSalesman =
      LookupBox(this, PanelOptions, "cboSalesman", dmLookUps->dsSalesman, "SalesmanID", "FullName");
  lblCustomer = PageLabel(this, PanelOptions, "lblCustomer", "Customer:", 20, 0, 60);
  cboCustomer = LookupBox(this, PanelOptions, "cboCustomer", dmLookUps->dsCustomer, "CustomerID",
                          "CustomerName");
  lblItemType = PageLabel(this, PanelOptions, "lblItemType", "Item Type:", 20, 0, 60);
  cboItemType =
      LookupBox(this, PanelOptions, "cboItemType", dmLookUps->dsItemType, "ItemTypeID", "TypeName");
  lblItem = PageLabel(this, PanelOptions, "lblItem", "Item:", 20, 0, 60);
  cboItem =
      LookupBox(this, PanelOptions, "cboItem", dmLookUps->dsItem, "ItemID", "ItemDescription");
  lblSalesman->SetFocusControl(cboSalesman);
  lblCustomer->SetFocusControl(cboCustomer);
  lblItemType->SetFocusControl(cboItemType);
  lblItem->SetFocusControl(cboItem);

  AddChooserButtons(44, 119, 211, kPageHeight + 8);

  OnShow = [this](TObject* s) { FormShow(s); };
}

TSalesReport TfrmSalesReports::Chosen() const {
  return static_cast<TSalesReport>(ChosenRow(kSalesReportCount));
}

void TfrmSalesReports::FormShow(TObject*) {
  lboReports->SetRow(0);
  ShowReportsPage();
  // A key left from an earlier report would otherwise still be in its box at the next show.
  for (TDBLookupComboBox* box : {cboSalesman, cboCustomer, cboItemType, cboItem})
    box->SetKeyValue(Variant::Null());
  ResetPeriod();
}

void TfrmSalesReports::ShowOptionsPage() {
  const TSalesReport report = Chosen();
  const TSalesReportEntry& e = SalesReportEntry(report);
  struct Row {
    TLabel* Label;
    TDBLookupComboBox* Box;
    bool Shown;
  };
  // The array order is the order of the rows on the page, from the top down.
  const Row rows[4] = {{lblSalesman, cboSalesman, e.Salesman != TSalesLabel::kNone},
                       {lblCustomer, cboCustomer, e.Customer != TSalesLabel::kNone},
                       {lblItemType, cboItemType, e.ItemType != TSalesLabel::kNone},
                       {lblItem, cboItem, e.Item != TSalesLabel::kNone}};
  int shown = 0;
  for (const Row& r : rows) {
    ShowRow({r.Label, r.Box}, r.Shown);
    shown += r.Shown ? 1 : 0;
  }
  // Positions below are unscaled units; `at` multiplies them and drops the fraction, so at a scale
  // of 1.25 a left of 82 becomes 102.
  const double scale = ProgramScreenScale();
  auto at = [scale](TControl* control, int left, int top) {
    control->SetLeft(static_cast<int>(left * scale));
    control->SetTop(static_cast<int>(top * scale));
  };
  if (shown == 0) {
    // The register: the period row alone, centred.
    at(lblPeriod, 76, 76);
    at(editGLPeriod, 124, 72);
    at(editGLYear, 151, 72);
  } else {
    // Two rows are spread wider than one, three or four. With two, the period stands at 56 and the
    // boxes at 84 and 112; with four, the period stands at 48 and the boxes at 72, 96, 120 and
    // 144.
    const int period_top = shown == 2 ? 56 : 48;
    const int step = shown == 2 ? 28 : 24;
    at(lblPeriod, 20, period_top + 4);
    at(editGLPeriod, 82, period_top);
    at(editGLYear, 109, period_top);
    int top = period_top + step;
    for (const Row& r : rows) {
      // A hidden row does not advance `top`, so the shown rows close up without a gap.
      if (!r.Shown) continue;
      at(r.Label, 20, top + 4);
      at(r.Box, 82, top);
      top += step;
    }
  }
  ShowOptionsPanel(editGLPeriod);
  lblReportTitle->SetCaption(e.Name);
}

void TfrmSalesReports::ReadTypedOptions() {
  ReadFocusedPeriodBox();
  for (TDBLookupComboBox* box : {cboItemType, cboItem, cboSalesman, cboCustomer})
    CloseUpLookup(box);
}

std::unique_ptr<TReport> TfrmSalesReports::MakeReport() {
  HourglassCursor wait;
  const TSalesReport kind = Chosen();
  // Choices from hidden rows are passed as well, since a box keeps its key when another report is
  // picked; that is why the report kind goes along with them.
  const TSalesSelection s =
      SalesSelection(kind, ReportYear, ReportPeriod, ChoiceOf(cboSalesman), ChoiceOf(cboCustomer),
                     ChoiceOf(cboItemType), ChoiceOf(cboItem));
  const std::string period = InvPeriodCaption(ReportPeriod, ReportYear);
  // The register is a report class of its own with its own data set, and takes only the selection
  // line and the period.
  if (kind == TSalesReport::kInvoiceRegister) {
    auto report = std::make_unique<TrptSalesInvoiceRegister>(nullptr);
    report->SetSelectionLine(s.Line);
    report->lblPeriod->SetCaption(period);
    report->qryARInv->Open();
    return report;
  }
  // The other kinds share one class, which is told the kind when it is made.
  auto report = std::make_unique<TrptSalesAnalysis>(nullptr, kind);
  report->SetSelectionLine(s.Line);
  report->lblSelection->SetCaption(s.Selection);
  report->lblSelection2->SetCaption(s.Selection2);
  report->lblSelection->SetTop(s.SelectionTop);
  report->lblSelection2->SetTop(s.Selection2Top);
  report->lblPeriod->SetCaption(period);
  report->ReportPeriod = ReportPeriod;
  report->lblPeriodColumn->SetCaption(SalesPeriodColumn(ReportPeriod, ReportYear));
  // Open has to follow SetSelectionLine, so that the query runs with the selection, and has to
  // precede the IsEmpty test below.
  report->qryARInvDet->Open();
  // The period prints only over an empty report.
  report->lblPeriod->SetEnabled(report->qryARInvDet->IsEmpty());
  return report;
}

void RegisterSalesWindows() {
  RegisterWindowClass(kSalesReportsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmSalesReports>(owner);
  });
  RegisterSalesHistoryWindows();
}

}  // namespace kt7
