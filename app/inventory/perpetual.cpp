// Perpetual inventory figures (see perpetual.h).
#include "app/inventory/perpetual.h"

#include "app/common/stock_rules.h"
#include "app/inventory/inventory_report_fields.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Works out stock balances for past ledger periods by starting from today's quantity and undoing
// history rows. PerpetualLines walks the statement, reads each item's rows through ReadHistory and
// hands them to the summary or the opening calculation; for detail reports it then rolls the
// opening forward line by line. The history table is shared by all these reads, so its index must
// be chosen before the first range is set. A warehouse id of 0 means no filter.
bool OtherWarehouse(const THistMove& row, int warehouse_id) {
  return warehouse_id > 0 && row.WarehouseID != warehouse_id;
}

}  // namespace

// Rows outside the chosen period are taken as later ones, so the caller must pass none from before
// it. With 10 on hand, a receipt of 5 and a sale of 3 in the period and a later sale of 2, Closing
// is 10 + 2 = 12 and Opening is 12 - 5 + 3 = 10.
TPerpetualSummary PerpetualSummary(double on_hand, const std::vector<THistMove>& rows, int year,
                                   int period, int warehouse_id) {
  TPerpetualSummary s;
  s.Closing = on_hand;
  for (const THistMove& row : rows) {
    if (OtherWarehouse(row, warehouse_id)) continue;
    if (row.GLYear == year && row.GLPeriod == period) {
      if (row.TransType == ttAdjust) s.Adjustments += row.Quantity;
      if (row.TransType == ttSale) s.Sales += row.Quantity;
      if (row.TransType == ttPOReceipt) s.Receipts += row.Quantity;
    } else if (row.TransType == ttSale) {
      s.Closing += row.Quantity;
    } else {
      s.Closing -= row.Quantity;
    }
  }
  s.Opening = s.Closing - s.Receipts - s.Adjustments + s.Sales;
  return s;
}

// Undoes the chosen period as well as the later ones, so the result is the stock before the
// period's first row.
double PerpetualOpening(double on_hand, const std::vector<THistMove>& rows, int warehouse_id) {
  double opening = on_hand;
  for (const THistMove& row : rows) {
    if (OtherWarehouse(row, warehouse_id)) continue;
    if (row.TransType == ttSale || row.TransType == ttUsage)
      opening += row.Quantity;
    else
      opening -= row.Quantity;
  }
  return opening;
}

double PerpetualLineBalance(double running, int trans_type, double quantity) {
  return trans_type == ttSale || trans_type == ttUsage ? running - quantity : running + quantity;
}

std::vector<THistMove> ReadHistory(TMOVARITable& history, int item_id, const int* warehouse_id,
                                   int year, int period, bool later) {
  std::vector<Variant> start{item_id};
  if (warehouse_id != nullptr) start.push_back(*warehouse_id);
  // Copied before the year and period are added, so the end key holds only the item (and
  // warehouse). For item 7 from period 5 of 2024 the range runs from {7, 2024, 5} to {7}, which
  // takes in the rest of that item's rows.
  std::vector<Variant> end = start;
  start.push_back(year);
  start.push_back(period);
  if (!later) end = start;
  history.SetRange(start, end);
  std::vector<THistMove> rows;
  TField* wh = history.FieldByName("WarehouseID");
  TField* y = history.FieldByName("GLYear");
  TField* p = history.FieldByName("GLPeriod");
  TField* type = history.FieldByName("TransType");
  TField* qty = history.FieldByName("Quantity");
  TField* date = history.FieldByName("TransDate");
  TField* text = history.FieldByName("TransDescription");
  for (history.First(); !history.Eof(); history.Next())
    rows.push_back({wh->AsInteger(), y->AsInteger(), p->AsInteger(), type->AsInteger(),
                    qty->AsFloat(), date->AsDateTime(), text->AsString()});
  history.CancelRange();
  return rows;
}

std::string FormatQuantity(double quantity) {
  return FloatToStr(quantity);
}

std::vector<TPerpetualLine> PerpetualLines(TDataSet& statement, TMOVARITable& history,
                                           TInvReport report, int year, int period,
                                           int warehouse_id) {
  const bool by_whse = IsByWarehouse(report);
  // ReadHistory builds its keys to match this index: the warehouse is a key part only on the
  // by-warehouse one.
  history.SetIndexName(by_whse ? kHistItemWhseIndex : kHistItemIndex);
  std::vector<TPerpetualLine> lines;
  for (statement.First(); !statement.Eof(); statement.Next()) {
    TPerpetualLine line;
    line.ItemID = RowInt(statement, "ItemID");
    line.WarehouseID = RowInt(statement, "WarehouseID");
    line.ItemTypeID = RowInt(statement, "ItemTypeID");
    line.ItemNo = RowText(statement, "ItemNo");
    line.ItemDescription = RowText(statement, "ItemDescription");
    line.WarehouseName = RowText(statement, "WarehouseName");
    line.TypeName = RowText(statement, "TypeName");
    line.OnHand = RowFloat(statement, by_whse ? "QtyOnHand" : "ItemQtyOnHand");
    const int* whse = by_whse ? &line.WarehouseID : nullptr;
    const std::vector<THistMove> later =
        ReadHistory(history, line.ItemID, whse, year, period, true);
    if (IsPerpetualSummary(report)) {
      line.Summary = PerpetualSummary(line.OnHand, later, year, period, warehouse_id);
    } else {
      // The by-warehouse members read one warehouse's rows already.
      const int filter = by_whse ? 0 : warehouse_id;
      line.Opening = PerpetualOpening(line.OnHand, later, filter);
      double running = line.Opening;
      for (const THistMove& row : ReadHistory(history, line.ItemID, whse, year, period, false)) {
        // A skipped row must not touch the running balance, since the opening left it out too.
        if (row.WarehouseID != warehouse_id && filter > 0) continue;
        running = PerpetualLineBalance(running, row.TransType, row.Quantity);
        line.Period.push_back(row);
        line.Balances.push_back(running);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kt7
