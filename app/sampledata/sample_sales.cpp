// The sample's twelve receivable invoices of last month and the current
// month, all printed and posted and none paid. Amounts and taxable buckets
// are worked out from the lines by the receivables rules, so the stored
// figures are the ones the invoice editor would show.
#include <string>

#include "app/receivables/ar_money.h"
#include "app/sampledata/sample_documents.h"
#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// The tax letters of the stocked items and of labour.
constexpr char kGoodsTaxes[] = "PGH";
// Labour carries no "P", so the tax that SampleSaleTotals works out for code "P" has only goods as
// its base, even on a sale marked Both.
constexpr char kLabourTaxes[] = "GH";
// Must stay outside 1 to 9: SampleItemStocked tells goods from labour by that range, and
// SampleSaleCost has no entry for labour.
constexpr int32_t kLabour = 10;

// The first value of a line is its Seq and is stored as written, not derived from its position.
// This sale's lines are numbered 2 and 3.
constexpr TSampleSaleLine kLines0[] = {{2, 50000, 5, 80, nullptr}, {3, 30000, 7, 890, nullptr}};
// Prices are in the currency of the sale that uses the lines, and nothing below converts them.
// These go with a sale in currency 2, so item 1 is at 1540 here and at 2200 in the home-currency
// kLines7.
constexpr TSampleSaleLine kLines1[] = {
    {1, 25000, 1, 1540, nullptr}, {2, 25000, 4, 508, nullptr}, {3, 25000, 9, 2695, nullptr}};
constexpr TSampleSaleLine kLines2[] = {
    {1, 2000, 3, 3929, nullptr}, {2, 2000, 6, 1750, nullptr}, {3, 2000, 8, 902, nullptr}};
constexpr TSampleSaleLine kLines3[] = {{1, 15000, 1, 1980, nullptr},
                                       {2, 15000, 2, 675, nullptr},
                                       {3, 50000, 3, 7525, nullptr},
                                       {4, 15000, kLabour, 8000, "Installation"}};
constexpr TSampleSaleLine kLines4[] = {{1, 35000, 2, 750, nullptr}, {2, 10000, 5, 80, nullptr}};
// A mixed sale: the widget line is coded "PGH" and the installation line "GH", so the two taxes
// work from different amounts.
constexpr TSampleSaleLine kLines5[] = {{1, 100, 3, 8250, nullptr},
                                       {2, 350, kLabour, 8000, "Installation of widgets"}};
constexpr TSampleSaleLine kLines6[] = {
    {1, 30000, 3, 8250, nullptr}, {2, 30000, 6, 3675, nullptr}, {3, 30000, 9, 3850, nullptr}};
constexpr TSampleSaleLine kLines7[] = {{1, 500, 1, 2200, nullptr},
                                       {2, 725, kLabour, 8000, "Installation of widgets"}};
constexpr TSampleSaleLine kLines8[] = {
    {1, 5000, 1, 2200, nullptr}, {2, 5000, 2, 750, nullptr}, {3, 5000, 3, 8250, nullptr}};
constexpr TSampleSaleLine kLines9[] = {
    {1, 200, 1, 2200, nullptr}, {2, 200, 2, 750, nullptr},  {3, 200, 3, 8250, nullptr},
    {4, 300, 4, 725, nullptr},  {5, 300, 5, 80, nullptr},   {6, 300, 6, 3675, nullptr},
    {7, 100, 7, 890, nullptr},  {8, 500, 8, 1895, nullptr}, {9, 200, 9, 3850, nullptr}};
constexpr TSampleSaleLine kLines10[] = {
    {1, 400, 1, 2200, nullptr}, {2, 300, 2, 750, nullptr},  {3, 100, 3, 8250, nullptr},
    {4, 1000, 4, 725, nullptr}, {5, 1000, 5, 80, nullptr},  {6, 300, 6, 3675, nullptr},
    {7, 2700, 7, 890, nullptr}, {8, 400, 8, 1895, nullptr}, {9, 200, 9, 3850, nullptr}};
constexpr TSampleSaleLine kLines11[] = {
    {1, 250, kLabour, 8000, "Repair main widget assembly"},
    {2, 133, kLabour, 8000, "Install new support bracket"},
    {3, 100, 6, 3675, nullptr},
    {4, 50, kLabour, 8000, "Clean, lubricate, and rotate sprockets"},
    {5, 100, kLabour, 8000, "Check fluid levels, switches and levers"}};

using enum TSampleTaxes;
// Readable names for the CurrentMonth flag in the table below. The flag picks both the month of
// the document date and the period the invoice is filed under.
constexpr bool kLast = false;
constexpr bool kCurrent = true;

// Customer 10002's order was placed by its contact, who gave her first
// name as the order number.
constexpr TSampleSale kSales[] = {
    {10000, 1, nullptr, kLast, 4, 0, 0, 30, nullptr, 1, 0, Both, kLines0},
    {10002, 1, "Widget A Kits", kLast, 7, 2, 10, 30, "Carla", 2, 1.47, None, kLines1},
    {10017, 2, "Widget C Kits", kLast, 12, 0, 0, 0, "7820-1", 3, 2.34, None, kLines2},
    {10004, 1, "Widgets (special price)", kLast, 15, 0, 0, 30, nullptr, 1, 0, Both, kLines3},
    {10001, 2, nullptr, kLast, 24, 0, 0, 30, nullptr, 1, 0, FirstOnly, kLines4},
    {10003, 1, "Widget C (installed)", kCurrent, 1, 0, 0, 30, nullptr, 1, 0, Both, kLines5},
    {10000, 1, "Widget C Kits", kCurrent, 2, 0, 0, 30, nullptr, 1, 0, Both, kLines6},
    {10001, 2, nullptr, kCurrent, 2, 0, 0, 30, nullptr, 1, 0, FirstOnly, kLines7},
    {10004, 1, "Widgets (special price)", kCurrent, 2, 0, 0, 30, nullptr, 1, 0, Both, kLines8},
    {10003, 1, nullptr, kCurrent, 2, 0, 0, 30, nullptr, 1, 0, Both, kLines9},
    {10002, 2, nullptr, kCurrent, 3, 2, 10, 30, nullptr, 2, 1.5, None, kLines10},
    {10001, 1, "Repairs and scheduled maintenance", kCurrent, 3, 0, 0, 30, nullptr, 1, 0, FirstOnly,
     kLines11},
};

// One rate serves both taxes. ARInvRows also stores it beside each tax that applies, so the stored
// rate and the computed amounts come from the same constant.
constexpr double kTaxRate = 7;

const char* TaxCodesOf(int32_t item_id) {
  return item_id == kLabour ? kLabourTaxes : kGoodsTaxes;
}

// Sorts the sale's line amounts by tax letters. Every line must be added before a tax is computed,
// because TaxAmount works from the accumulated amounts. The sale's own Taxes setting plays no part
// here, so an untaxed sale gets its buckets too.
TTaxBuckets BucketsOf(const TSampleSale& sale) {
  TTaxBuckets buckets;
  for (const TSampleSaleLine& line : sale.Lines)
    AddToTaxableBuckets(buckets, TaxCodesOf(line.ItemId),
                        ExtendedAmount(line.Quantity(), line.UnitPrice()));
  return buckets;
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it. A
// sale's position is its invoice ID and its offset from the first invoice number; inserting a sale
// in the middle renumbers all that follow.
std::span<const TSampleSale> SampleSales() {
  return kSales;
}

// The day has to exist in either month, whatever today is. The sales above use days 1 to 24, which
// fit even February: with today in March, day 24 of last month is 24 February.
TDateTime SampleDocumentDate(const TSamplePeriods& periods, bool current_month, int day) {
  return current_month ? periods.CurrentMonthDay(day) : periods.LastMonthDay(day);
}

// True for exactly the items SampleSaleCost can price; ask this first when an item may be labour.
bool SampleItemStocked(int32_t item_id) {
  return item_id >= 1 && item_id <= 9;
}

Currency SampleSaleCost(int32_t item_id) {
  // Not the items' weighted average cost: these are what the sample's
  // vouchers were costed at, so the lines' profit agrees with the ledger.
  static constexpr int64_t kSaleCostCents[9] = {15'00, 4'50, 56'25, 4'85, 40,
                                                25'50, 5'65, 11'75, 24'55};
  // The item must be 1 to 9, as the index is not checked. Item 3 reads index 2, 56'25, which is
  // 5625 cents or 56.25.
  return Cents(kSaleCostCents[item_id - 1]);
}

// Line amounts and taxes are kept apart, and ARInvRows takes the invoice amount from their
// combined Amount(). Both taxes read the same unchanged buckets, so neither calculation affects
// the other.
TSampleSaleTotals SampleSaleTotals(const TSampleSale& sale) {
  const TTaxBuckets buckets = BucketsOf(sale);
  TSampleSaleTotals totals;
  for (const TSampleSaleLine& line : sale.Lines)
    totals.Lines += ExtendedAmount(line.Quantity(), line.UnitPrice());
  // The setting decides which taxes are computed: None skips both, FirstOnly gives just the "G"
  // tax and Both adds the "P" tax. A skipped tax keeps its initial value.
  if (sale.Taxes != None) totals.Tax1 = TaxAmount(buckets, "G", kTaxRate);
  if (sale.Taxes == Both) totals.Tax2 = TaxAmount(buckets, "P", kTaxRate);
  return totals;
}

// Builds one header row per sale. Values are matched to fields by position alone, so one left out
// or swapped would shift the rest into the wrong columns.
std::vector<TSampleRow> ARInvRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  std::vector<TSampleRow> rows;
  rows.reserve(std::size(kSales));
  for (size_t i = 0; i < std::size(kSales); ++i) {
    const TSampleSale& s = kSales[i];
    // Fetched again although the totals use them too, because the row stores each bucket's amount
    // and code. There are just two letter combinations in the sample, which fit the three bucket
    // columns.
    const TTaxBuckets buckets = BucketsOf(s);
    const Currency amount = SampleSaleTotals(s).Amount();
    // These conditions must match the ones in SampleSaleTotals; otherwise a row could name a tax
    // that its amount leaves out, or the reverse.
    const bool tax1 = s.Taxes != None;
    const bool tax2 = s.Taxes == Both;
    rows.push_back({
        static_cast<int32_t>(i),
        s.CustomerId,
        std::to_string(kFirstSampleInvoiceNo + static_cast<int>(i)),
        s.WarehouseId,
        TextOrNull(s.Description),
        DateValue(SampleDocumentDate(p, s.CurrentMonth, s.Day)),
        amount,
        kNull,   // PaidAmount
        kNull,   // DiscTakenAmount
        kNull,   // WriteOffAmount
        amount,  // Owing
        static_cast<double>(s.DiscPC),
        s.DiscDays,
        s.NetDays,
        false,  // COD
        TextOrNull(s.PurchaseOrderNo),
        int16_t(s.CurrentMonth ? p.CurrentMonth : p.LastMonth),
        int16_t(s.CurrentMonth ? p.CurrentYear : p.LastMonthYear),
        true,  // Printed
        true,  // Posted
        tax1 ? 1 : 0,
        tax2 ? 2 : 0,
        tax1 ? Variant("G") : kNull,
        tax2 ? Variant("P") : kNull,
        tax1 ? kTaxRate : 0.0,
        tax2 ? kTaxRate : 0.0,
        buckets[0].Amount,
        buckets[1].Amount,
        buckets[2].Amount,
        buckets[0].Code,
        buckets[1].Code,
        buckets[2].Code,
        kNull,  // TimeInvoice
        s.ExchangeRate,
        s.CurrencyId,
    });
  }
  return rows;
}

std::vector<TSampleRow> ARInvCtlRows(const TSampleContext&) {
  // Invoices use IDs 0 to 11, so with twelve sales the next free ID is 12 and the next number is
  // the first sample number plus 12. Taking the count from the table keeps the counters right when
  // a sale is added.
  const int32_t next = static_cast<int32_t>(std::size(kSales));
  return {{next, kFirstSampleInvoiceNo + next}};
}

// The context is unused because detail rows hold no dates or wording that varies. Rows come out by
// invoice, then in the order the lines are listed.
std::vector<TSampleRow> ARInvDetRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  // The index must run over the same table as in ARInvRows, since it is the only link between a
  // detail row and its header.
  for (size_t i = 0; i < std::size(kSales); ++i) {
    for (const TSampleSaleLine& line : kSales[i].Lines) {
      // ARInvoiceID, Seq, Quantity, ItemID, UnitPrice, TaxCodes,
      // ItemOvDesc, UnitCost, JobID, TaskID. The invoices are posted, and
      // posting stamps a stocked line with the unit cost it booked; without
      // it sales history counts the whole sale as profit.
      const Variant unit_cost =
          SampleItemStocked(line.ItemId) ? Variant(SampleSaleCost(line.ItemId)) : kNull;
      // A labour line has a null cost, as only stocked items have a cost entry, and carries its
      // own description. Goods lines pass a null description.
      rows.push_back({static_cast<int32_t>(i), line.Seq, line.Quantity(), line.ItemId,
                      line.UnitPrice(), TaxCodesOf(line.ItemId), TextOrNull(line.Description),
                      unit_cost, kNull, kNull});
    }
  }
  return rows;
}

}  // namespace kt7
