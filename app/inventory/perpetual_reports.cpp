// The perpetual inventory reports (see perpetual_reports.h).
#include "app/inventory/perpetual_reports.h"

#include "app/common/company_names.h"
#include "app/common/stock_rules.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/inventory/inventory_report_fields.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Lays out and prints the perpetual inventory reports, with one constructor building either the
// summary or the detail form from the report kind. The statement query drives the master band,
// whose BeforePrint works out the figures that the text callbacks then read from the members. In a
// detail report that step also sets the range on tblIHist, which feeds the sub-detail lines below
// the master. The balance is carried from line to line in running_, so the order of the print
// events matters.
constexpr char kDate[] = "dd mmm yy";

// Opens a read-only cursor on the stock history, owned by the report. The index is set before
// opening and must match the keys later used for ranges.
TMOVARITable* HistoryTable(TComponent* owner, const char* name, const char* index) {
  auto* table = new TMOVARITable(owner);
  table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName("IHist.DAT");
  table->SetReadOnly(true);
  table->SetIndexName(index);
  table->Open();
  // Without strict change detection the buffered rows could lag behind what other users have
  // stored, so they are read again.
  if (!table->Database()->Session()->StrictChangeDetection()) table->Refresh();
  return table;
}

// A band of blank space between groups.
TReportBand* BlankFooter(TReport* report, TReportGroup* group) {
  auto* footer = new TReportBand(report, TBandType::rbGroupFooter);
  footer->SetHeight(8);
  group->SetFooterBand(footer);
  return footer;
}

}  // namespace

TrptPerpetual::TrptPerpetual(TComponent* owner, TInvReport kind)
    : TrptInventoryReport(owner, kind) {
  const bool by_whse = IsByWarehouse(kind);
  const char* index = by_whse ? kHistItemWhseIndex : kHistItemIndex;
  tblIHist = HistoryTable(this, "tblIHist", index);
  // ReadHistory moves its table and cancels the range when done. The opening balance therefore
  // gets a cursor of its own, leaving tblIHist free to hold the range of the lines being printed.
  if (!Summary()) tblIHist1 = HistoryTable(this, "tblIHist1", index);

  // The last column ends inside the printable width of A4 (698).
  std::vector<Column> columns;
  if (Summary()) {
    columns = {{"Item no.", 0, 60, false},
               {"Description", 60, 180, false},
               {"Opening Balance", 240, 105, true},
               {"Receipts", 345, 75, true},
               {"Adjustments", 420, 90, true},
               {"Sales", 510, 70, true},
               {kind == TInvReport::kPerpetualSummaryByTypeItem ? "Balance" : "Closing Balance",
                580, 118, true}};
  } else if (by_whse) {
    columns = {{"Item no.", 0, 55, false},    {"Description", 55, 130, false},
               {"Warehouse", 185, 80, false}, {"Date", 265, 60, false},
               {"Type", 325, 70, false},      {"Description", 395, 170, false},
               {"Quantity", 565, 65, true},   {"Balance", 630, 68, true}};
  } else {
    columns = {{"Item no.", 0, 60, false},       {"Description", 60, 160, false},
               {"Date", 220, 65, false},         {"Type", 285, 75, false},
               {"Description", 360, 200, false}, {"Quantity", 560, 70, true},
               {"Balance", 630, 68, true}};
  }
  AddColumnHeader(columns);
  // Refers into columns, so the vector must not grow from here on.
  const Column& balance = columns.back();

  // Groups are created from the outermost inwards: type, item, then warehouse.
  if (IsByType(kind)) {
    auto* group = new TReportGroup(this);
    group->SetExpression("ItemTypeID");
    group->SetHeight(20);
    AddText(group, {"", 0, 300, false}, [this] { return RowText(*qryIBalance, "TypeName"); })
        ->Font()
        .Bold = true;
    BlankFooter(this, group);
  }
  if (!Summary()) {
    auto* item = new TReportGroup(this);
    item->SetExpression("ItemID");
    item->SetHeight(0);
    // A new item shows its number and description again on its first warehouse line.
    item->BeforePrint = [this](TReportBand*, bool&) { item_line_printed_ = false; };
    BlankFooter(this, item);
    if (by_whse) {
      auto* warehouse = new TReportGroup(this);
      warehouse->SetExpression("WarehouseID");
      warehouse->SetHeight(0);
      BlankFooter(this, warehouse);
    }
  }

  auto* master = new TReportBand(this, TBandType::rbDetail);
  master->SetHeight(17);
  // In the by-warehouse reports only the first master line of an item carries its number and
  // description; the lines for its other warehouses leave them blank.
  AddText(master, columns[0], [this, by_whse] {
    return by_whse && item_line_printed_ ? std::string() : RowText(*qryIBalance, "ItemNo");
  });
  AddText(master, columns[1], [this, by_whse] {
    return by_whse && item_line_printed_ ? std::string() : RowText(*qryIBalance, "ItemDescription");
  });
  if (Summary()) {
    // The order must match the columns from the third on: figure 0, Opening, goes to columns[2],
    // and figure 4, Closing, to columns[6].
    const double TPerpetualSummary::*figures[] = {
        &TPerpetualSummary::Opening, &TPerpetualSummary::Receipts, &TPerpetualSummary::Adjustments,
        &TPerpetualSummary::Sales, &TPerpetualSummary::Closing};
    for (size_t i = 0; i < 5; ++i)
      AddText(master, columns[i + 2],
              [this, figure = figures[i]] { return FormatQuantity(summary_.*figure); });
    master->BeforePrint = [this](TReportBand*, bool&) {
      // The summaries use the index without a warehouse, so no warehouse goes into the key and
      // PerpetualSummary filters the rows instead.
      const std::vector<THistMove> rows = ReadHistory(*tblIHist, RowInt(*qryIBalance, "ItemID"),
                                                      nullptr, ReportYear, ReportPeriod, true);
      summary_ = PerpetualSummary(RowFloat(*qryIBalance, "ItemQtyOnHand"), rows, ReportYear,
                                  ReportPeriod, ReportWarehouseID);
    };
  } else {
    const size_t first = by_whse ? 3 : 2;  // the history's first column
    if (by_whse)
      AddText(master, columns[2], [this] { return RowText(*qryIBalance, "WarehouseName"); });
    // Stands under the history's description column, which is columns[5] by warehouse and
    // columns[4] otherwise, so the opening lines up with the balances below it.
    AddReportLabel(master, "Opening Balance:", columns[first + 2].Left, 1, 150);
    AddText(master, balance, [this] { return FormatQuantity(opening_); });
    master->BeforePrint = [this](TReportBand*, bool&) { MasterBeforePrint(); };
    master->AfterPrint = [this](TReportBand*, bool) { item_line_printed_ = true; };

    auto* lines = new TReportSubDetail(this);
    lines->SetDataSet(tblIHist);
    lines->SetHeight(17);
    AddText(lines, columns[first], [this] {
      return FormatDateTime(kDate, tblIHist->FieldByName("TransDate")->AsDateTime());
    });
    AddText(lines, columns[first + 1], [this] {
      return std::string(TransTypeName(tblIHist->FieldByName("TransType")->AsInteger()));
    });
    AddText(lines, columns[first + 2],
            [this] { return tblIHist->FieldByName("TransDescription")->AsString(); });
    AddText(lines, columns[first + 3],
            [this] { return FormatQuantity(tblIHist->FieldByName("Quantity")->AsFloat()); });
    AddText(lines, balance, [this] { return FormatQuantity(balance_); });
    lines->BeforePrint = [this](TReportBand*, bool& print) { HistoryBeforePrint(print); };
    lines->AfterPrint = [this](TReportBand*, bool printed) {
      // The balance moves on only once a line has really been printed. A line that is prepared but
      // not printed leaves running_ alone, so preparing it again does not count its quantity
      // twice.
      if (printed) running_ = balance_;
    };
  }
  // Clears what an earlier run left behind, so that each run starts from the same state.
  BeforePrint = [this](TReport*, bool&) {
    summary_ = {};
    opening_ = running_ = balance_ = 0;
    item_line_printed_ = false;
  };
}

// Runs before the master line's texts are read. It sets opening_, restarts the running balance
// from it, and narrows tblIHist to the rows that the sub-detail prints next.
void TrptPerpetual::MasterBeforePrint() {
  const bool by_whse = IsByWarehouse(Kind());
  const int item = RowInt(*qryIBalance, "ItemID");
  const int warehouse = RowInt(*qryIBalance, "WarehouseID");
  const int* whse = by_whse ? &warehouse : nullptr;
  const double on_hand = RowFloat(*qryIBalance, by_whse ? "QtyOnHand" : "ItemQtyOnHand");
  opening_ =
      PerpetualOpening(on_hand, ReadHistory(*tblIHist1, item, whse, ReportYear, ReportPeriod, true),
                       by_whse ? 0 : ReportWarehouseID);
  running_ = opening_;
  // The period's rows alone, in date order.
  std::vector<Variant> key{item};
  if (by_whse) key.push_back(warehouse);
  key.push_back(ReportYear);
  key.push_back(ReportPeriod);
  // The same key at both ends keeps just the chosen period. Its parts follow the index order, with
  // the warehouse between the item and the year.
  tblIHist->SetRange(key, key);
}

// Prepares one history line: after an opening of 10, a receipt of 5 gives balance_ 15, and a
// following sale of 3 gives 12. By-warehouse reports need no filter, as their range already holds
// a single warehouse.
void TrptPerpetual::HistoryBeforePrint(bool& print) {
  if (!IsByWarehouse(Kind()) && ReportWarehouseID > 0 &&
      tblIHist->FieldByName("WarehouseID")->AsInteger() != ReportWarehouseID) {
    print = false;
    return;
  }
  balance_ = PerpetualLineBalance(running_, tblIHist->FieldByName("TransType")->AsInteger(),
                                  tblIHist->FieldByName("Quantity")->AsFloat());
}

}  // namespace kt7
