// The inventory report window's rules (see inventory_report_rules.h).
#include "app/inventory/inventory_report_rules.h"

#include <cstdint>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

using R = TInvReport;

// Holds the fixed data and arithmetic behind the report window: one table row per report, its
// statement, the WHERE line, the box checks and the option layout. A TInvReport value indexes this
// table directly, so the rows must stay in the enum's order. InvReportSelection turns the chosen
// identifiers into a slot text, and InvReportSQL puts that text on the SlotLine of the lines from
// InvReportStatement. A change to a statement's line count therefore has to be matched by its
// SlotLine here. The box readers raise on a refused value; the other functions work from their
// arguments and the constants alone.
constexpr std::array<TInvReportEntry, kInvReportCount> kEntries = {{
    {"Value by Item", "TrptValueByItem", "Inventory Value by Item", false, true, true, 3},
    {"Value by Item /Warehouse", "TrptValueByItemWhse", "Inventory Value by Item /Warehouse", false,
     false, true, 3},
    {"Value by Type", "TrptValueByType", "Inventory Value by Type", false, true, false, 3},
    {"Value by Type /Item", "TrptValueByTypeItem", "Inventory Value by Type /Item", false, true,
     false, 3},
    {"Value by Type /Item /Warehouse", "TrptValueByTypeItemWhse",
     "Inventory Value by Type /Item /Warehouse", false, false, false, 0},
    {"Value by GL Account /Item", "TrptValueByGLAccountItem", "Inventory Value by GL Account /Item",
     false, true, false, 9},
    {"Perpetual by Item", "TrptPerpetualByItem", "Perpetual Inventory by Item", true, true, true,
     3},
    {"Perpetual by Item /Warehouse", "TrptPerpetualByItemWhse",
     "Perpetual Inventory by Item /Warehouse", true, false, true, 3},
    {"Perpetual by Type /Item", "TrptPerpetualByTypeItem", "Perpetual Inventory by Type /Item",
     true, true, false, 3},
    {"Perpetual by Type /Item /Warehouse", "TrptPerpetualByTypeItemWhse",
     "Perpetual Inventory by Type /Item /Warehouse", true, false, false, 0},
    {"Perpetual Summary by Item", "TrptPerpetualSummaryByItem",
     "Perpetual Inventory Summary by Item", true, true, true, 3},
    {"Perpetual Summary by Type /Item", "TrptPerpetualSummaryByTypeItem",
     "Perpetual Inventory Summary by Type /Item", true, true, false, 3},
}};

// The outer joins start from IBalance, so a balance whose item is missing still gives a row, with
// the item columns null.
constexpr char kFromItem[] = "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID";
constexpr char kFromItemType[] =
    "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN ItemType T ON "
    "I.ItemTypeID = T.ItemTypeID";
constexpr char kFromItemWhse[] =
    "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN Warehse W ON "
    "B.WarehouseID = W.WarehouseID";
constexpr char kFromItemWhseType[] =
    "FROM IBalance B LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID LEFT OUTER JOIN Warehse W ON "
    "B.WarehouseID = W.WarehouseID LEFT OUTER JOIN ItemType T ON I.ItemTypeID = T.ItemTypeID";

// Text that is no whole number reads as 0, as the boxes show it.
int64_t BoxNumber(std::string_view text) {
  int64_t value = 0;
  // The conversion's result decides, not what it may have left in value.
  return TryStrToInt64(text, value) ? value : 0;
}

}  // namespace

// Requires one of the twelve enumerators, since the value is used as the index without a check.
const TInvReportEntry& InvReportEntry(TInvReport report) {
  return kEntries[static_cast<size_t>(report)];
}

bool IsByWarehouse(TInvReport report) {
  return report == R::kValueByItemWhse || report == R::kValueByTypeItemWhse ||
         report == R::kPerpetualByItemWhse || report == R::kPerpetualByTypeItemWhse;
}

bool IsPerpetualSummary(TInvReport report) {
  return report == R::kPerpetualSummaryByItem || report == R::kPerpetualSummaryByTypeItem;
}

bool IsByType(TInvReport report) {
  return report == R::kValueByType || report == R::kValueByTypeItem ||
         report == R::kValueByTypeItemWhse || report == R::kPerpetualByTypeItem ||
         report == R::kPerpetualByTypeItemWhse || report == R::kPerpetualSummaryByTypeItem;
}

std::vector<std::string> InvReportStatement(TInvReport report) {
  switch (report) {
    case R::kValueByItem:
      return {
          "SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription, "
          "I.ItemTypeID, I.StandardCost, I.WgtAvgCost",
          kFromItem, "",
          "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.ItemTypeID, I.StandardCost, "
          "I.WgtAvgCost",
          "ORDER BY I.ItemNo"};
    // No Sum and no GROUP BY here: each warehouse's balance stays a row of its own, and its
    // quantity is named QtyOnHand, not ItemQtyOnHand.
    case R::kValueByItemWhse:
      return {
          "SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
          "I.ItemTypeID, I.StandardCost, I.WgtAvgCost, W.WarehouseName",
          kFromItemWhse, "", "ORDER BY I.ItemNo, W.WarehouseName"};
    // Still one row per item, though ordered by type name alone: the costs belong to the item, so
    // a type's value has to be added up from its items.
    case R::kValueByType:
      return {
          "SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemTypeID, I.StandardCost, "
          "I.WgtAvgCost, T.TypeName",
          kFromItemType, "",
          "GROUP BY B.ItemID, I.ItemTypeID, I.StandardCost, I.WgtAvgCost, T.TypeName",
          "ORDER BY T.TypeName"};
    case R::kValueByTypeItem:
      return {
          "SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription, "
          "I.ItemTypeID, I.StandardCost, I.WgtAvgCost, T.TypeName",
          kFromItemType, "",
          "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.ItemTypeID, I.StandardCost, "
          "I.WgtAvgCost, T.TypeName",
          "ORDER BY T.TypeName, I.ItemNo"};
    case R::kValueByTypeItemWhse:
      return {
          "SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
          "I.ItemTypeID, I.StandardCost, I.WgtAvgCost, W.WarehouseName, T.TypeName",
          kFromItemWhseType, "", "ORDER BY T.TypeName, I.ItemNo, W.WarehouseName"};
    // Written out over more lines than the others, so its empty slot is the ninth entry: four
    // lines of columns, four of FROM and joins, then the slot.
    case R::kValueByGLAccountItem:
      return {"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand,",
              "I.ItemNo, I.ItemDescription, I.InventoryGLAccountID, I.StandardCost, "
              "I.WgtAvgCost,",
              "T.CostingMethod,",
              "G.GLAccount, G.AccountName",
              "FROM IBalance B",
              "LEFT OUTER JOIN Item I ON B.ItemID = I.ItemID",
              "LEFT OUTER JOIN ItemType T ON I.ItemTypeID = T.ItemTypeID",
              "LEFT OUTER JOIN GLAccnt G ON I.InventoryGLAccountID = G.GLAccountID",
              "",
              "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.InventoryGLAccountID, "
              "I.StandardCost, I.WgtAvgCost, T.CostingMethod, G.GLAccount, G.AccountName",
              "ORDER BY G.GLAccount, G.AccountName, I.ItemNo"};
    // The detailed and the summary report run the same statement, so a change here reaches both.
    case R::kPerpetualByItem:
    case R::kPerpetualSummaryByItem:
      return {"SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription",
              kFromItem, "", "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription", "ORDER BY I.ItemNo"};
    case R::kPerpetualByTypeItem:
    case R::kPerpetualSummaryByTypeItem:
      return {
          "SELECT B.ItemID, Sum(B.QtyOnHand) ItemQtyOnHand, I.ItemNo, I.ItemDescription, "
          "I.ItemTypeID, T.TypeName",
          kFromItemType, "",
          "GROUP BY B.ItemID, I.ItemNo, I.ItemDescription, I.ItemTypeID, T.TypeName",
          "ORDER BY T.TypeName, I.ItemNo"};
    case R::kPerpetualByItemWhse:
      return {
          "SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
          "W.WarehouseName",
          kFromItemWhse, "", "ORDER BY I.ItemNo, W.WarehouseName"};
    case R::kPerpetualByTypeItemWhse:
      return {
          "SELECT B.ItemID, B.WarehouseID, B.QtyOnHand, I.ItemNo, I.ItemDescription, "
          "W.WarehouseName, I.ItemTypeID, T.TypeName",
          kFromItemWhseType, "", "ORDER BY T.TypeName, I.ItemNo, W.WarehouseName"};
  }
  // Reached only by a value outside the enum, as every enumerator returns above.
  return {};
}

TInvSelection InvReportSelection(TInvReport report, int warehouse_id,
                                 std::string_view warehouse_name, int item_type_id,
                                 std::string_view type_name) {
  const TInvReportEntry& entry = InvReportEntry(report);
  TInvSelection s;
  // Without a slot line the selection could not reach the statement, so the title text stays empty
  // too.
  if (entry.SlotLine == 0) return s;
  if (entry.Warehouse && warehouse_id != 0) {
    s.Text = "Warehouse: " + std::string(warehouse_name);
    // The column needs no table prefix: the reports that offer a warehouse do not join Warehse,
    // whose WarehouseID would make the name ambiguous. Offering the option in a by-warehouse
    // report would need B. in front. ItemTypeID below depends in the same way on ItemType not
    // being joined.
    s.Slot = "WHERE (WarehouseID = " + std::to_string(warehouse_id) + ")";
  }
  if (entry.ItemType && item_type_id != 0) {
    const std::string id = std::to_string(item_type_id);
    // A filled slot means the warehouse has already opened the WHERE, so the type is added with
    // AND. With warehouse 0 and type 2 the other branch gives "WHERE (ItemTypeID = 2)".
    if (!s.Slot.empty()) {
      s.Text += "     Type: " + std::string(type_name);
      s.Slot += " AND (ItemTypeID = " + id + ")";
    } else {
      s.Text = "Type: " + std::string(type_name);
      s.Slot = "WHERE (ItemTypeID = " + id + ")";
    }
  }
  return s;
}

std::vector<std::string> InvReportSQL(TInvReport report, const std::string& slot) {
  std::vector<std::string> lines = InvReportStatement(report);
  const int line = InvReportEntry(report).SlotLine;
  // SlotLine counts from 1 and the vector from 0, so 9 writes index 8. A 0 must skip this, as it
  // would give index -1. An empty slot leaves the line blank and the statement unrestricted.
  if (line > 0) lines[static_cast<size_t>(line - 1)] = slot;
  return lines;
}

int ReadInvPeriodBox(std::string_view text) {
  const int64_t value = BoxNumber(text);
  // The range is checked on the 64-bit value, before the cast, so a huge number cannot wrap into 1
  // to 12. An empty box counts as 0 and is refused.
  if (value < 1 || value > 12) throw Exception(kInvPeriodInvalid);
  return static_cast<int>(value);
}

int ReadInvYearBox(std::string_view text) {
  const int64_t value = BoxNumber(text);
  if (value < 0 || value > 99) throw Exception(kInvYearInvalid);
  // 49 gives 2049 and 50 gives 1950. A four-digit year such as 2005 was refused above, so the box
  // must hold the short form when it is read.
  return static_cast<int>(value < 50 ? 2000 + value : 1900 + value);
}

std::string InvPeriodCaption(int period, int year) {
  return std::string("Period: ") + (period > 9 ? "" : "0") + std::to_string(period) + "/" +
         std::to_string(year);
}

TInvOptionPlaces InvOptionPlaces(TInvReport report) {
  const TInvReportEntry& e = InvReportEntry(report);
  TInvOptionPlaces p;
  // Points at the tops of the offered rows in display order, so the loop at the end can number
  // them without knowing which options they are.
  int* rows[3];
  int shown = 0;
  if (e.Period) rows[shown++] = &p.PeriodTop;
  if (e.Warehouse) rows[shown++] = &p.WarehouseTop;
  if (e.ItemType) rows[shown++] = &p.ItemTypeTop;
  // All tops stay -1, which the window takes as nothing to place.
  if (shown == 0) return p;
  // The first top depends on the number of rows: one starts at 78, two at 70 (64 in a perpetual
  // report), three at 56.
  int first = 78;
  if (shown == 2) first = IsPerpetual(report) ? 64 : 70;
  if (shown == 3) first = 56;
  // A period row standing alone, as in Perpetual by Type /Item /Warehouse, starts at 72 and has
  // its label and boxes moved to the right.
  if (shown == 1 && e.Period) {
    first = 72;
    p.PeriodLabelLeft = 76;
    p.PeriodBoxLeft = 124;
    p.YearBoxLeft = 151;
  }
  // Rows are 28 apart: Perpetual by Item, with all three options, gets 56, 84 and 112.
  for (int i = 0; i < shown; ++i) *rows[i] = first + 28 * i;
  return p;
}

}  // namespace kt7
