// The figures of the six perpetual inventory reports, apart from painting.
// The balances hold only today's quantities, so every figure starts from
// today's quantity and undoes the history rows of the chosen and later
// periods.
//
// The summaries and the detail reports read the rarely seen types 4 and 5
// differently, and both readings are kept: the summaries count only types 1
// to 3 in the chosen period and take only a sale as stock that left when
// undoing a later row; the detail reports take sales and usage (2 and 5) as
// stock that left and everything else as stock that came in. On the types
// that postings write (1 to 3) both give the same quantities.
//
// Plain C++ (no Qt). Threads: the caller's, with its own data sets.
#pragma once

#include <string>
#include <vector>

#include "app/inventory/inventory_report_rules.h"
#include "platform/core/datetime.h"

namespace kt7 {

class TDataSet;
class TMOVARITable;

// The history indexes the reports read by.
inline constexpr char kHistItemIndex[] = "ItemIDPeriodDate";
inline constexpr char kHistItemWhseIndex[] = "ItemIDWhseIDPeriodDate";

// One stock history row as the reports read it.
struct THistMove {
  int WarehouseID = 0;
  int GLYear = 0;
  int GLPeriod = 0;
  int TransType = 0;
  double Quantity = 0;
  TDateTime TransDate = 0;
  std::string TransDescription;
};

// A summary line's figures.
struct TPerpetualSummary {
  double Opening = 0, Receipts = 0, Adjustments = 0, Sales = 0, Closing = 0;
};

// The summary of an item from today's quantity and its history rows at or
// after (year, period); rows of another warehouse are skipped when
// `warehouse_id` is 1 or more.
TPerpetualSummary PerpetualSummary(double on_hand, const std::vector<THistMove>& rows, int year,
                                   int period, int warehouse_id);
// The stock at the start of (year, period) in a detail report, from today's
// quantity and the rows at or after it; rows of another warehouse are
// skipped when `warehouse_id` is above 0.
double PerpetualOpening(double on_hand, const std::vector<THistMove>& rows, int warehouse_id);
// The balance after a history line of a detail report.
double PerpetualLineBalance(double running, int trans_type, double quantity);

// The history rows of an item (and warehouse, when `warehouse_id` is given
// and the table is on kHistItemWhseIndex) from (year, period) on: through
// the rest of the history when `later` is set, else the period alone. The
// table must be open on the matching index; its range is cancelled after.
std::vector<THistMove> ReadHistory(TMOVARITable& history, int item_id, const int* warehouse_id,
                                   int year, int period, bool later);

// The text a detail line shows for a quantity or balance: general form, up
// to 15 significant digits ("12.5", "-3", "0").
std::string FormatQuantity(double quantity);

// A perpetual report's data, read from its open statement and the history
// table: one entry per statement row.
struct TPerpetualLine {
  int ItemID = 0, WarehouseID = 0, ItemTypeID = 0;
  std::string ItemNo, ItemDescription, WarehouseName, TypeName;
  double OnHand = 0;
  TPerpetualSummary Summary;      // summaries
  double Opening = 0;             // detail reports
  std::vector<THistMove> Period;  // detail reports: the lines printed, in order
  std::vector<double> Balances;   // after each of them
};
std::vector<TPerpetualLine> PerpetualLines(TDataSet& statement, TMOVARITable& history,
                                           TInvReport report, int year, int period,
                                           int warehouse_id);

}  // namespace kt7
