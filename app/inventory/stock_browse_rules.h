// The rules of the stock totals and history browsers without any window:
// the totals query's lines (selection and order), the history filter
// expression, the history of one totals row, which editor shows the source
// of a history row, the messages, and one row of the history export.
//
// Plain C++ (no Qt). Threads: any; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/list_export.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

// The totals query: six lines, the fifth the selection, the sixth the order.
std::vector<std::string> InvTotalsSQL(const std::string& selection, bool by_description);
// "WHERE (B.ItemID = i) AND (B.WarehouseID = w)" for the parts chosen (0:
// none); empty when neither is.
std::string InvTotalsSelection(int32_t item_id, int32_t warehouse_id);
// "ORDER BY I.ItemNo, W.WarehouseName" or by I.ItemDescription.
std::string InvTotalsOrder(bool by_description);

// What the history filter dialog holds.
struct TInvHistoryChoice {
  int32_t ItemID = 0;       // 0: none
  int32_t WarehouseID = 0;  // 0: none
  int TypeIndex = -1;       // 0 "Adjustments", 1 "Sales", 2 "PO Receipts"; -1: none
  bool AllYears = true;
  std::string YearText;  // read when AllYears is false
  bool AllPeriods = true;
  std::string PeriodText;  // read when AllPeriods is false
};

// A year or period text the filter refuses; Control names the box.
struct EInvHistoryFilter {
  enum TBox { Year, Period } Box;
  std::string Message;
};

// The history filter expression: "(ItemID = i)", "(WarehouseID = w)",
// "(TransType = t)", "(GLYear = y)", "(GLPeriod = p)" for the parts that
// apply, joined by " AND "; empty: the filter is off. The year must be a
// whole number from 0 to 2050 and the period from 1 to 12, read as numbers
// (the expression is built from them, never from the typed text); anything
// else throws EInvHistoryFilter with "Year must be between 0 and 2050" or
// "Period must be between 1 and 12".
std::string InvHistoryFilterText(const TInvHistoryChoice& choice);

// The history of one totals row: "(ItemID = i) AND (WarehouseID = w)".
std::string InvHistoryOfTotalsRow(int32_t item_id, int32_t warehouse_id);

// The year box's text when its "All" is unticked: the fiscal year, or
// "1997" when the company has none.
std::string HistoryYearWhenNotAll(int fiscal_year);

// The editor that shows the document behind a history row.
enum class TStockSource { None, Adjustment, Invoice, Receipt };
TStockSource SourceOfTransType(int trans_type);

// "Source not found for '<description>'...\rIt may have been purged."
std::string SourceNotFoundText(const std::string& trans_description);
// "Item no. '<text>' not found".
std::string ItemNoNotFoundText(const std::string& item_no);
// "'<no>: <description>' not found in list".
std::string NotFoundInListText(const std::string& item_no, const std::string& description);

// One history row as the export writes it.
struct TInvHistoryRow {
  int GLYear = 0;
  int GLPeriod = 0;
  TDateTime TransDate = 0;
  std::string ItemNo, ItemDescription;
  int TransType = 0;
  double Quantity = 0;
  std::optional<Currency> UnitCost;
  std::string WarehouseName, TransDescription;
};

// The export's column names, in order.
const std::vector<std::string>& InvHistoryExportHeader();
// Writes one row: year, period, date, item number and description (texts),
// the type name (bare, empty for an unknown code), quantity and unit cost
// (plain numbers), warehouse name and transaction description (texts).
void WriteInvHistoryRow(TListExportWriter& writer, const TInvHistoryRow& row);

}  // namespace kt7
