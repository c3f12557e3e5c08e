// The inventory reports' shared parts (see inventory_report_base.h).
#include "app/inventory/inventory_report_base.h"

#include "app/common/company_names.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/inventory/perpetual_reports.h"
#include "app/inventory/valuation_reports.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_reports.h"

namespace kt7 {
// Sets up what the inventory reports share: a query on the company database, a title band, a page
// footer and helpers that place column titles and texts. The constructor loads the statement of
// the report's kind, and SetSlot can later replace it with one built for a given slot.
// NewInventoryReport maps each kind to the class that adds its own layout on this base.
void SetStatementLines(TMOVARIQuery* query, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  query->SQL().SetText(text);
}

TrptInventoryReport::TrptInventoryReport(TComponent* owner, TInvReport kind)
    : TReport(owner), kind_(kind) {
  const TInvReportEntry& entry = InvReportEntry(kind);
  ReportTitle = entry.Title;
  // Without a main window the A4 choice counts as off.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  PrintIfEmpty = true;
  // Up to eight columns across a portrait page.
  Font.Size = 8;
  qryIBalance = new TMOVARIQuery(this);
  qryIBalance->SetName("qryIBalance");
  qryIBalance->SetSessionName(kCompanySessionName);
  qryIBalance->SetDatabaseName(kCompanyDatabaseName);
  SetStatementLines(qryIBalance, InvReportStatement(kind));
  SetDataSet(qryIBalance);

  // Title at the left; the period above the selection at the right.
  auto* title = new TReportBand(this, TBandType::rbTitle);
  title->SetHeight(40);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 4, 420, 24);
  // Places a block 300 wide flush with the band's right edge: a band 720 wide puts it at 420, just
  // where the title's box ends.
  const double right = title->Width() - 300;
  // Each label exists only for kinds whose entry asks for it, so code that fills one must allow
  // for reports without it.
  if (entry.SlotLine > 0) lblSelection = AddReportLabel(title, "", right, 19, 300, true, true);
  if (entry.Period) lblPeriod = AddReportLabel(title, "", right, 19, 300, true, true);
  AddListPageFooter(this);
}

void TrptInventoryReport::SetSlot(const std::string& slot) {
  // The statement is rebuilt from the kind each time, so a second call replaces the earlier slot
  // and does not add to it.
  SetStatementLines(qryIBalance, InvReportSQL(kind_, slot));
}

void TrptInventoryReport::AddColumnHeader(const std::vector<Column>& columns) {
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  for (const Column& c : columns)
    AddReportLabel(header, c.Title, c.Left, 2, c.Width, true, c.Right);
}

TReportExpr* TrptInventoryReport::AddText(TReportBand* band, const Column& column,
                                          std::function<std::string()> text, double top) {
  // Left edge, width and alignment come from the same Column that AddColumnHeader uses, which
  // keeps the text under its title; only the height in the band is free.
  return AddReportText(band, std::move(text), column.Left, top, column.Width, column.Right);
}

// The reports are made without an owner, so the caller has to delete the one it receives.
TrptInventoryReport* NewInventoryReport(TInvReport kind) {
  using R = TInvReport;
  switch (kind) {
    case R::kValueByItem:
      return new TrptValueByItem(nullptr);
    case R::kValueByItemWhse:
      return new TrptValueByItemWhse(nullptr);
    case R::kValueByType:
      return new TrptValueByType(nullptr);
    case R::kValueByTypeItem:
      return new TrptValueByTypeItem(nullptr);
    case R::kValueByTypeItemWhse:
      return new TrptValueByTypeItemWhse(nullptr);
    case R::kValueByGLAccountItem:
      return new TrptValueByGLAccountItem(nullptr);
    case R::kPerpetualByItem:
      return new TrptPerpetualByItem(nullptr);
    case R::kPerpetualByItemWhse:
      return new TrptPerpetualByItemWhse(nullptr);
    case R::kPerpetualByTypeItem:
      return new TrptPerpetualByTypeItem(nullptr);
    case R::kPerpetualByTypeItemWhse:
      return new TrptPerpetualByTypeItemWhse(nullptr);
    case R::kPerpetualSummaryByItem:
      return new TrptPerpetualSummaryByItem(nullptr);
    // The last kind leaves the switch for the final return, which gives every path a result; a new
    // kind added without a case would also get this report.
    case R::kPerpetualSummaryByTypeItem:
      break;
  }
  return new TrptPerpetualSummaryByTypeItem(nullptr);
}

}  // namespace kt7
