// The stock browsers' rules (see stock_browse_rules.h). Relies on the stock
// type names and the shell's list export writer.
#include "app/inventory/stock_browse_rules.h"

#include <charconv>

#include "app/common/stock_rules.h"

namespace kt7 {
namespace {

// The whole number `text` holds when it lies in [low, high]; surrounding
// blanks allowed.
std::optional<int> WholeNumberIn(const std::string& text, int low, int high) {
  // Only the space character is trimmed; a tab stays in the text and makes the parse fail.
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // Empty or all-blank text has to leave here, before the positions are turned into pointers.
  if (begin == std::string::npos) return std::nullopt;
  int value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  // from_chars accepts no plus sign and stops at the first character that is not a digit, so `ptr`
  // must have reached `last`: " 12 " gives 12, while "12a" and "1 2" are refused. A number too
  // large for an int is reported in `ec`.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || value < low || value > high) return std::nullopt;
  return value;
}

void Join(std::string& text, const std::string& part) {
  if (!text.empty()) text += " AND ";
  text += part;
}

}  // namespace

std::vector<std::string> InvTotalsSQL(const std::string& selection, bool by_description) {
  // An empty selection still takes up its line, so the order stays at index 5. The outer joins
  // keep a balance whose item or warehouse row is missing.
  return {
      "SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
      "W.WarehouseName",
      "FROM IBalance B",
      "LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID",
      "LEFT OUTER JOIN Warehse W ON B.WarehouseID = W.WarehouseID",
      selection,
      InvTotalsOrder(by_description)};
}

std::string InvTotalsSelection(int32_t item_id, int32_t warehouse_id) {
  std::string text;
  if (item_id > 0) text = "WHERE (B.ItemID = " + std::to_string(item_id) + ")";
  if (warehouse_id > 0) {
    // The keyword depends on whether the item part was written: item 0 with warehouse 3 gives
    // "WHERE (B.WarehouseID = 3)".
    text += text.empty() ? "WHERE " : " AND ";
    text += "(B.WarehouseID = " + std::to_string(warehouse_id) + ")";
  }
  return text;
}

std::string InvTotalsOrder(bool by_description) {
  return by_description ? "ORDER BY I.ItemDescription, W.WarehouseName"
                        : "ORDER BY I.ItemNo, W.WarehouseName";
}

std::string InvHistoryFilterText(const TInvHistoryChoice& choice) {
  // Both texts are checked before the expression is begun, the year first, so two bad texts report
  // the year.
  std::optional<int> year, period;
  if (!choice.AllYears) {
    year = WholeNumberIn(choice.YearText, 0, 2050);
    if (!year) throw EInvHistoryFilter{EInvHistoryFilter::Year, "Year must be between 0 and 2050"};
  }
  if (!choice.AllPeriods) {
    period = WholeNumberIn(choice.PeriodText, 1, 12);
    if (!period)
      throw EInvHistoryFilter{EInvHistoryFilter::Period, "Period must be between 1 and 12"};
  }
  std::string text;
  if (choice.ItemID > 0) Join(text, "(ItemID = " + std::to_string(choice.ItemID) + ")");
  if (choice.WarehouseID > 0)
    Join(text, "(WarehouseID = " + std::to_string(choice.WarehouseID) + ")");
  // List positions 0 to 2 stand for the codes 1 to 3, so position 1 gives "(TransType = 2)"; a
  // position outside the list adds no part.
  if (choice.TypeIndex >= 0 && choice.TypeIndex <= 2)
    Join(text, "(TransType = " + std::to_string(choice.TypeIndex + 1) + ")");
  // This tests whether a year was read, not its value, so year 0 still adds its part.
  if (year) Join(text, "(GLYear = " + std::to_string(*year) + ")");
  if (period) Join(text, "(GLPeriod = " + std::to_string(*period) + ")");
  return text;
}

std::string InvHistoryOfTotalsRow(int32_t item_id, int32_t warehouse_id) {
  // Both parts are written whatever the ids are, so a caller with no warehouse must not come here;
  // ShowInvHistoryOf tests for that first.
  return "(ItemID = " + std::to_string(item_id) +
         ") AND (WarehouseID = " + std::to_string(warehouse_id) + ")";
}

std::string HistoryYearWhenNotAll(int fiscal_year) {
  return fiscal_year < 1 ? "1997" : std::to_string(fiscal_year);
}

TStockSource SourceOfTransType(int trans_type) {
  switch (trans_type) {
    case ttAdjust:
      return TStockSource::Adjustment;
    case ttSale:
      return TStockSource::Invoice;
    case ttPOReceipt:
      return TStockSource::Receipt;
    default:
      return TStockSource::None;
  }
}

std::string SourceNotFoundText(const std::string& trans_description) {
  return "Source not found for '" + trans_description + "'...\rIt may have been purged.";
}

std::string ItemNoNotFoundText(const std::string& item_no) {
  return "Item no. '" + item_no + "' not found";
}

std::string NotFoundInListText(const std::string& item_no, const std::string& description) {
  return "'" + item_no + ": " + description + "' not found in list";
}

const std::vector<std::string>& InvHistoryExportHeader() {
  // The ten names stand in the order in which WriteInvHistoryRow writes its values; a change to
  // one needs the same change in the other.
  static const std::vector<std::string> header = {
      "GLYear", "Period",   "Date",      "Item no.",  "Description",
      "Type",   "Quantity", "Unit Cost", "Warehouse", "Transaction Description"};
  return header;
}

void WriteInvHistoryRow(TListExportWriter& writer, const TInvHistoryRow& row) {
  writer.Integer(row.GLYear);
  writer.Integer(row.GLPeriod);
  writer.Date(row.TransDate);
  writer.Text(row.ItemNo);
  writer.Text(row.ItemDescription);
  writer.Bare(std::string(TransTypeName(row.TransType)));
  writer.Float(row.Quantity);
  // A missing cost is still written as a value, which keeps the warehouse and description under
  // their own headings.
  if (row.UnitCost)
    writer.Amount(*row.UnitCost);
  else
    writer.Null();
  writer.Text(row.WarehouseName);
  writer.Text(row.TransDescription);
  writer.EndLine();
}

}  // namespace kt7
