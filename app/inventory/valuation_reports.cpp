// The stock valuation reports (see valuation_reports.h).
#include "app/inventory/valuation_reports.h"

#include <cmath>

#include "app/common_ui/ledger_reports_items.h"
#include "app/inventory/inventory_report_fields.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

using R = TInvReport;

// Costing methods changed since the lookups opened the table count.
void RefreshItemTypes() {
  // Without the lookups module there is nothing to bring up to date, and DetailBeforePrint makes
  // the same null test before it reads the table.
  if (dmLookUps == nullptr) return;
  TMOVARITable* types = dmLookUps->tblItemType;
  // A closed table is opened. One that is already open is refreshed, unless its session uses
  // strict change detection.
  if (!types->Active())
    types->Open();
  else if (!types->Database()->Session()->StrictChangeDetection())
    types->Refresh();
}

}  // namespace

// Builds the whole layout for one of the six kinds; nothing is printed here. The lambdas read row_
// and the running sums later, while the report renders, so each member they use must be set by a
// BeforePrint handler first.
TrptValuation::TrptValuation(TComponent* owner, TInvReport kind)
    : TrptInventoryReport(owner, kind) {
  const bool by_whse = IsByWarehouse(kind);
  const bool by_type = IsByType(kind);
  const bool by_account = kind == R::kValueByGLAccountItem;
  if (!by_account) RefreshItemTypes();  // the account report reads the method itself

  // The numbers take the right of the page; names share the rest.
  // The value column ends inside the printable width of A4 (698).
  constexpr double kNumbers = 368, kNumber = 110;
  std::vector<Column> columns;
  if (kind == R::kValueByType) {
    columns = {{"Type", 0, kNumbers, false}};
  } else {
    // `left` is where the next name column starts. For the account report GL Account takes 0 to 80
    // and Item no. 80 to 160, which leaves the description 368 - 160 = 208.
    double left = 0;
    // The assignment inside the braces gives the column its width and moves `left` past it in one
    // step.
    if (kind == R::kValueByTypeItem) columns.push_back({"Type", 0, left = 60, false});
    if (by_account) columns.push_back({"GL Account", 0, left = 80, false});
    columns.push_back({"Item no.", left, 80, false});
    left += 80;
    // The description takes what the other names leave. By warehouse it also gives up 100 for the
    // Warehouse column: 368 - 80 - 100 = 188.
    const double description = kNumbers - left - (by_whse ? 100 : 0);
    columns.push_back({"Description", left, description, false});
    if (by_whse) columns.push_back({"Warehouse", left + description, 100, false});
    columns.push_back({"Quantity On Hand", kNumbers, kNumber, true});
    columns.push_back({"Unit Cost", kNumbers + kNumber, kNumber, true});
  }
  // Starts at 368 + 220 = 588 and ends at 698, the printable limit named above.
  columns.push_back({"Value", kNumbers + 2 * kNumber, kNumber, true});
  AddColumnHeader(columns);
  auto col = [columns](const char* title) {
    for (const Column& c : columns)
      if (std::string_view(c.Title) == title) return c;
    // An unknown title gives the first column. The type report has no quantity column, so
    // `quantity` below is its Type column there; only the item footer and the detail texts use it,
    // and that report has neither.
    return columns.front();
  };
  const Column value = col("Value");
  const Column quantity = col("Quantity On Hand");

  // Groups, outer first.
  if (by_type || by_account) {
    auto* group = new TReportGroup(this);
    group->SetExpression(by_type ? "ItemTypeID" : "InventoryGLAccountID");
    auto* footer = new TReportBand(this, TBandType::rbGroupFooter);
    group->SetFooterBand(footer);
    footer->SetHeight(24);
    // Cleared as each group starts, so the footer shows the sum of its own rows only.
    group->BeforePrint = [this](TReportBand*, bool&) { group_sum_ = {}; };
    // The type report prints no detail lines, so the type's name goes on the footer beside its
    // total and the header takes no height.
    if (kind == R::kValueByType) {
      group->SetHeight(0);
      AddText(
          footer, columns.front(), [this] { return RowText(*qryIBalance, "TypeName"); }, 4);
    } else if (by_type) {
      group->SetHeight(20);
      AddText(group, {"", 0, 300, false}, [this] { return RowText(*qryIBalance, "TypeName"); })
          ->Font()
          .Bold = true;
      AddReportLabel(footer, "Type Total:", col("Description").Left, 4, 150, true);
    } else {
      group->SetHeight(20);
      AddText(group, {"", 0, 80, false}, [this] { return RowText(*qryIBalance, "GLAccount"); })
          ->Font()
          .Bold = true;
      AddText(group, {"", 80, 300, false}, [this] { return RowText(*qryIBalance, "AccountName"); })
          ->Font()
          .Bold = true;
      AddReportLabel(footer, "Account Total:", col("Description").Left, 4, 150, true);
    }
    AddText(
        footer, value, [this] { return FormatInvAmount(group_sum_); }, 4);
  }
  // The item group is created after the type group and so lies inside it. It supplies the item
  // totals and the restart of the line count.
  if (by_whse) {
    auto* item = new TReportGroup(this);
    item->SetExpression("ItemID");
    item->SetHeight(0);
    item_footer_ = new TReportBand(this, TBandType::rbGroupFooter);
    item->SetFooterBand(item_footer_);
    item->BeforePrint = [this](TReportBand*, bool&) {
      warehouse_lines_ = 0;
      item_sum_ = {};
      item_qty_ = 0;
    };
    // Kept together so that ItemFooterBeforePrint can switch the label, both rules and both totals
    // on or off as one.
    item_total_items_ = {
        AddReportLabel(item_footer_, "Item Total:", col("Warehouse").Left, 8, 110, true),
        AddReportRule(item_footer_, quantity.Left + 20, 2, quantity.Width - 20),
        AddReportRule(item_footer_, value.Left + 20, 2, value.Width - 20),
        AddText(
            item_footer_, quantity, [this] { return FloatToStr(item_qty_); }, 8),
        AddText(
            item_footer_, value, [this] { return FormatInvAmount(item_sum_); }, 8)};
    item_footer_->BeforePrint = [this](TReportBand*, bool&) { ItemFooterBeforePrint(); };
  }

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(17);
  if (kind != R::kValueByType) {
    // The number and description appear on an item's first line only. The by_whse test matters:
    // the other reports have no item group to reset warehouse_lines_, so without it every row
    // after the first would be blank.
    AddText(detail, col("Item no."), [this, by_whse] {
      return by_whse && warehouse_lines_ > 0 ? std::string() : row_.ItemNo;
    });
    AddText(detail, col("Description"), [this, by_whse] {
      return by_whse && warehouse_lines_ > 0 ? std::string() : row_.ItemDescription;
    });
    if (by_whse) AddText(detail, col("Warehouse"), [this] { return row_.WarehouseName; });
    AddText(detail, quantity, [this] { return FloatToStr(row_.Quantity); });
    AddText(detail, col("Unit Cost"), [this] { return FormatCurr(kInvUnitCost, row_.UnitCost); });
    AddText(detail, value, [this] { return FormatInvAmount(row_.Value); });
  }
  detail->BeforePrint = [this](TReportBand*, bool& print) { DetailBeforePrint(print); };
  // Counted after printing, so an item's first line still sees 0 in the texts above, and the
  // footer sees the full number of lines.
  detail->AfterPrint = [this](TReportBand*, bool printed) { warehouse_lines_ += printed ? 1 : 0; };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(24);
  summary->Frame().DrawTop = true;
  AddReportLabel(summary, "Report Total:", 0, 4, 200, true);
  AddText(
      summary, value, [this] { return FormatInvAmount(report_sum_); }, 4)
      ->Font()
      .Bold = true;

  BeforePrint = [this](TReport*, bool&) { StartRendering(); };
}

// Puts every total back to zero, so rendering the same report object again does not add to the
// previous run's sums. Clearing methods_ makes the costing methods be read afresh.
void TrptValuation::StartRendering() {
  report_sum_ = group_sum_ = item_sum_ = {};
  item_qty_ = 0;
  warehouse_lines_ = 0;
  methods_.clear();
}

void TrptValuation::DetailBeforePrint(bool& print) {
  // The lookups' item types, read by key so that their cursor stays.
  TField* type = qryIBalance->FindField("ItemTypeID");
  // Each item type is looked up once per rendering. A query without ItemTypeID, or a row where it
  // is null, adds nothing to the map.
  if (type != nullptr && !type->IsNull() && dmLookUps != nullptr &&
      dmLookUps->tblItemType->Active() && !methods_.contains(type->AsInteger())) {
    const Variant method =
        dmLookUps->tblItemType->Lookup("ItemTypeID", type->AsInteger(), "CostingMethod");
    // A null method is stored as 0, which also keeps the next row of that type from looking it up
    // again.
    methods_[type->AsInteger()] = method.IsNull() ? 0 : method.AsInteger();
  }
  // The map must hold this row's type before this call, which takes the costing methods from it.
  row_ = ValuationRowOf(*qryIBalance, Kind(), methods_);
  // Every row goes into all the sums, whatever the report's kind; only the footers that exist show
  // them. This has to happen before a row is suppressed below, or the type totals would stay
  // empty.
  report_sum_ += row_.Value;
  group_sum_ += row_.Value;
  item_sum_ += row_.Value;
  item_qty_ += row_.Quantity;
  // The type report prints its types' totals only.
  if (Kind() == R::kValueByType) print = false;
}

void TrptValuation::ItemFooterBeforePrint() {
  // An item stocked in a single warehouse shows only its warehouse line.
  const bool shown = warehouse_lines_ >= 2;
  // The same footer band serves every item, so both the items and the height are set each time,
  // not only when they differ from the design.
  for (TReportItem* item : item_total_items_) item->SetEnabled(shown);
  // Hidden totals leave a gap of 5 instead of 30. At a screen scale of 1.5 the heights are 45 and
  // 7 (7.5 rounded down).
  item_footer_->SetHeight(std::floor((shown ? 30 : 5) * ProgramScreenScale()));
}

}  // namespace kt7
