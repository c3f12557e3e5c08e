// The sample's items and stock: two physical counts of last month, a
// samples withdrawal and two receipts of the current month, all posted, and
// the history and quantities on hand that those documents and the sample
// sales leave. The history and the quantities are derived from the
// documents here, so they agree with them by construction.
#include <map>
#include <string>
#include <utility>

#include "app/sampledata/sample_documents.h"
#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// Turns fixed tables of items, counts, adjustments and receipts into database rows, whose values
// are listed by position in the order of the table's columns. The inventory history is built from
// the same tables and from the sample sales, one row for each stock movement. The quantities on
// hand are then summed from the history rows, which are read back by column position, so a change
// of the history's column order must be carried into that sum. No state is kept between calls:
// each function builds its rows afresh from the constants and the context's periods.
constexpr int32_t kSalesAccount = 34;      // 4000
constexpr int32_t kCostOfSales = 38;       // 5000
constexpr int32_t kInventoryAccount = 14;  // 1200

struct TSampleItem {
  int32_t Id;
  const char* No;
  const char* Description;
  int32_t TypeId;
  // The account's identifier, not its number: 34 stands for account 4000.
  int32_t SalesAccount;
  const char* TaxCodes;  // null: none
  int64_t PriceCents;    // -1: no price
  int64_t CostCents;     // -1: no cost
};

// Items 1 to 9 must keep these identifiers, because the count table is indexed by identifier less
// one and the balances loop over 1 to 9. The item numbers are free to have gaps, as between 1005
// and 1007.
constexpr TSampleItem kItems[] = {
    {1, "1001", "Widget Type A", 1, kSalesAccount, "PGH", 2200, 1520},
    {2, "1002", "Widget Type B", 1, kSalesAccount, "PGH", 750, 451},
    {3, "1003", "Widget Type C", 1, kSalesAccount, "PGH", 8250, 5660},
    {4, "1004", "Bracket - Widget Type A", 4, kSalesAccount, "PGH", 725, 487},
    {5, "1005", "Bracket - Widget Type B", 4, kSalesAccount, "PGH", 80, 42},
    {6, "1007", "Bracket - Widget Type C", 4, kSalesAccount, "PGH", 3675, 2551},
    {7, "1009", "Sprocket - Small", 2, kSalesAccount, "PGH", 890, 568},
    {8, "1010", "Sprocket - Med", 2, kSalesAccount, "PGH", 1895, 1187},
    {9, "1011", "Sprocket - Large", 2, kSalesAccount, "PGH", 3850, 2483},
    {10, "1013", "Labor", 5, kSalesAccount, "GH", 8000, -1},
    {10002, "1016", "Deposit", 3, 72, nullptr, -1, -1},
    {10003, "1017", "Freight", 3, 73, "GH", -1, -1},
};

// The physical counts of items 1 to 9, in warehouses 1 and 2.
constexpr int32_t kCounts[2][9] = {
    {500, 309, 582, 704, 2000, 100, 329, 160, 1150},
    {31, 400, 20, 100, 227, 1000, 1000, 200, 19},
};

// A home cost of 0 means that the unit cost already is the home cost, and IHistRows then uses the
// unit cost.
constexpr TSampleReceiptLine kReceipt1[] = {
    {1, 350, 1525, 0}, {2, 400, 450, 0}, {3, 400, 5600, 0}, {4, 500, 485, 0},  {5, 1200, 44, 0},
    {6, 800, 2543, 0}, {7, 550, 570, 0}, {8, 200, 1200, 0}, {9, 750, 2499, 0},
};
// In currency 2; the home cost is the unit cost at 1.5, to the cent, as
// the books have it (item 5's 0.435 went to 0.43).
constexpr TSampleReceiptLine kReceipt2[] = {
    {1, 50, 1025, 1538}, {2, 40, 312, 468},  {3, 40, 4220, 6330},
    {4, 50, 350, 525},   {5, 120, 29, 43},   {6, 100, 1750, 2625},
    {7, 60, 399, 599},   {8, 20, 845, 1268}, {9, 90, 1749, 2624},
};
constexpr TSampleReceipt kReceipts[] = {
    {1, "1001", "1507", 10007, 1, kReceipt1},
    {2, "1002", "1508", 10005, 2, kReceipt2},
};

// The adjustments: the two counts and the samples taken.
struct TSampleAdjustment {
  // Also selects the lines in AdjustmentLines: 3 takes the samples, and any other value is used
  // less one as a row of kCounts, so only 1 and 2 are valid besides 3.
  int32_t Id;
  bool CurrentMonth;
  const char* Description;
  // Must agree with Id for the counts, since the row of kCounts is chosen by Id and this field
  // only says where the goods are booked.
  int32_t WarehouseId;
};
// IHistRows picks these by position, the counts at 0 and 1 and the samples at 2, so a new entry
// has to be added there as well.
constexpr TSampleAdjustment kAdjustments[] = {
    {1, false, "Physical Count", 1},
    {2, false, "Physical Count", 2},
    {3, true, "Samples", 1},
};
constexpr int32_t kSamplesTaken = 3;  // one each of items 1 to 3

// An adjustment's lines: (Seq = item, quantity).
std::vector<std::pair<int32_t, double>> AdjustmentLines(const TSampleAdjustment& a) {
  std::vector<std::pair<int32_t, double>> lines;
  if (a.Id == 3) {
    // A withdrawal is an adjustment with a negative quantity, so the balances can add it like any
    // other adjustment.
    for (int32_t item = 1; item <= kSamplesTaken; ++item) lines.emplace_back(item, -1.0);
  } else {
    // Both indexes are one less than the identifiers: adjustment 2, item 3 reads kCounts[1][2],
    // which is 20.
    for (int32_t item = 1; item <= 9; ++item) lines.emplace_back(item, kCounts[a.Id - 1][item - 1]);
  }
  return lines;
}

// Any negative amount stands for "none" and becomes null, while 0 stays a real amount of zero.
Variant Money(int64_t cents) {
  return cents < 0 ? kNull : Variant(Cents(cents));
}

// Sales are stored with their quantity as sold, without a minus sign, so the type is what tells
// IBalanceRows to subtract.
enum : int16_t { kAdjustmentMove = 1, kSaleMove = 2, kReceiptMove = 3 };

}  // namespace

// The span refers to a constant table, so it stays valid for the whole run.
std::span<const TSampleReceipt> SampleReceipts() {
  return kReceipts;
}

std::vector<TSampleRow> ItemRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  rows.reserve(std::size(kItems));
  for (const TSampleItem& i : kItems) {
    // Items that are not stocked get null cost and inventory accounts; their sales leave no
    // history rows either.
    const bool stocked = SampleItemStocked(i.Id);
    rows.push_back({
        i.Id,
        i.No,
        i.Description,
        i.SalesAccount,
        kNull,
        kNull,
        kNull,  // sales subaccounts
        stocked ? Variant(kCostOfSales) : kNull,
        kNull,
        kNull,
        kNull,  // cost subaccounts
        stocked ? Variant(kInventoryAccount) : kNull,
        kNull,
        kNull,
        kNull,  // inventory subaccounts
        TextOrNull(i.TaxCodes),
        Money(i.PriceCents),
        Money(i.CostCents),
        kNull,  // StandardCost
        false,  // Suspended
        "",     // Notes
        i.TypeId,
    });
  }
  return rows;
}

std::vector<TSampleRow> IAdjustRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  std::vector<TSampleRow> rows;
  for (const TSampleAdjustment& a : kAdjustments) {
    rows.push_back({a.Id, int16_t(a.CurrentMonth ? p.CurrentYear : p.LastMonthYear),
                    int16_t(a.CurrentMonth ? p.CurrentMonth : p.LastMonth),
                    DateValue(SampleDocumentDate(p, a.CurrentMonth, 1)), a.Description,
                    a.WarehouseId, true});
  }
  return rows;
}

std::vector<TSampleRow> IAdjDetRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  for (const TSampleAdjustment& a : kAdjustments)
    for (const auto& [item, quantity] : AdjustmentLines(a))
      rows.push_back({a.Id, item, item, quantity});
  return rows;
}

std::vector<TSampleRow> IReceiptRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  std::vector<TSampleRow> rows;
  for (const TSampleReceipt& r : kReceipts)
    rows.push_back({r.Id, r.ReceiptNo, int16_t(p.CurrentYear), int16_t(p.CurrentMonth),
                    DateValue(p.CurrentMonthDay(1)), r.PurchaseOrderNo, r.VendorId, r.WarehouseId,
                    true});
  return rows;
}

// The cost here is the one in the receipt's own currency; the home cost goes only into the
// history.
std::vector<TSampleRow> IRecDetRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  for (const TSampleReceipt& r : kReceipts)
    for (const TSampleReceiptLine& l : r.Lines)
      rows.push_back(
          {r.Id, l.ItemId, l.ItemId, static_cast<double>(l.Quantity), Cents(l.CostCents)});
  return rows;
}

std::vector<TSampleRow> IHistRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  std::vector<TSampleRow> rows;
  // Only a capacity, not a limit: the vector grows if the sales change.
  rows.reserve(79);
  // IHistID (the table numbers the rows), ItemID, WarehouseID, GLYear,
  // GLPeriod, TransType, TransDate, Quantity, UnitCost, TransDescription,
  // ReceiptID, AdjustmentID, ARInvoiceID.
  auto move = [&](int32_t item, int32_t warehouse, bool current, int day, int16_t type,
                  double quantity, Variant cost, std::string description, Variant receipt,
                  Variant adjustment, Variant invoice) {
    rows.push_back({kNull, item, warehouse, int16_t(current ? p.CurrentYear : p.LastMonthYear),
                    int16_t(current ? p.CurrentMonth : p.LastMonth), type,
                    DateValue(SampleDocumentDate(p, current, day)), quantity, std::move(cost),
                    std::move(description), std::move(receipt), std::move(adjustment),
                    std::move(invoice)});
  };
  auto adjustment = [&](const TSampleAdjustment& a) {
    for (const auto& [item, quantity] : AdjustmentLines(a))
      move(item, a.WarehouseId, a.CurrentMonth, 1, kAdjustmentMove, quantity, kNull, a.Description,
           kNull, a.Id, kNull);
  };
  // Takes one month at a time so that the caller can place other movements between last month's
  // sales and this month's.
  auto sales = [&](bool current) {
    const auto sales = SampleSales();
    // The index runs over all sales, including the skipped ones, because it is both the invoice's
    // identifier and its offset from the first invoice number. Filtering the list beforehand would
    // shift both.
    for (size_t i = 0; i < sales.size(); ++i) {
      const TSampleSale& s = sales[i];
      if (s.CurrentMonth != current) continue;
      const std::string description =
          "AR Invoice: " + std::to_string(kFirstSampleInvoiceNo + static_cast<int>(i));
      for (const TSampleSaleLine& line : s.Lines)
        if (SampleItemStocked(line.ItemId))
          move(line.ItemId, s.WarehouseId, current, s.Day, kSaleMove, line.Quantity(), kNull,
               description, kNull, kNull, static_cast<int32_t>(i));
    }
  };
  // The order of these calls decides the row numbers: last month's counts and sales first, then
  // this month's receipts, samples and sales.
  adjustment(kAdjustments[0]);
  adjustment(kAdjustments[1]);
  sales(false);
  for (const TSampleReceipt& r : kReceipts) {
    // The form the receipt posting run writes.
    const std::string description =
        std::string("Receipt: ") + r.ReceiptNo + "   PO: " + r.PurchaseOrderNo;
    // Receipt 2 books item 1 at its home cost of 15.38, which is 10.25 times 1.5 rounded; receipt
    // 1 has no home cost there and books 15.25.
    for (const TSampleReceiptLine& l : r.Lines)
      move(l.ItemId, r.WarehouseId, true, 1, kReceiptMove, l.Quantity,
           Cents(l.HomeCostCents != 0 ? l.HomeCostCents : l.CostCents), description, r.Id, kNull,
           kNull);
  }
  adjustment(kAdjustments[2]);
  sales(true);
  return rows;
}

std::vector<TSampleRow> IBalanceRows(const TSampleContext& c) {
  // What the history leaves: counts and receipts add, sales take away.
  std::map<std::pair<int32_t, int32_t>, double> on_hand;
  // Every pair of item and warehouse starts at 0, so 18 rows come out even where nothing has
  // moved.
  for (int32_t item = 1; item <= 9; ++item)
    for (int32_t warehouse = 1; warehouse <= 2; ++warehouse) on_hand[{item, warehouse}] = 0;
  for (const TSampleRow& row : IHistRows(c)) {
    // Columns of the history row: 1 is the item, 2 the warehouse, 5 the movement type and 7 the
    // quantity.
    const double quantity = row[7].AsDouble();
    // Item 1 in warehouse 1, for example, gets 500 from the count and -1 from the samples, which
    // makes 499 before receipts and sales.
    on_hand[{row[1].AsInteger(), row[2].AsInteger()}] +=
        row[5].AsInteger() == kSaleMove ? -quantity : quantity;
  }
  std::vector<TSampleRow> rows;
  // The map yields the rows sorted by item, then by warehouse.
  for (const auto& [key, quantity] : on_hand) rows.push_back({key.first, key.second, quantity});
  return rows;
}

}  // namespace kt7
