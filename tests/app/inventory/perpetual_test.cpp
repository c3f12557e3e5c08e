// The perpetual inventory figures: a past period's opening, movements and
// closing rebuilt from today's quantity and the history after it.
#include "app/inventory/perpetual.h"

#include <gtest/gtest.h>

#include "app/common/stock_rules.h"
#include "inventory_report_fixture.h"

namespace kt7::inventorytest {
namespace {

using R = TInvReport;

THistMove Move(int year, int period, int type, double quantity, int warehouse = 1) {
  THistMove m;
  m.WarehouseID = warehouse;
  m.GLYear = year;
  m.GLPeriod = period;
  m.TransType = type;
  m.Quantity = quantity;
  return m;
}

void ExpectSummary(const TPerpetualSummary& s, double opening, double receipts, double adjustments,
                   double sales, double closing) {
  EXPECT_DOUBLE_EQ(s.Opening, opening);
  EXPECT_DOUBLE_EQ(s.Receipts, receipts);
  EXPECT_DOUBLE_EQ(s.Adjustments, adjustments);
  EXPECT_DOUBLE_EQ(s.Sales, sales);
  EXPECT_DOUBLE_EQ(s.Closing, closing);
}

// Today 6: a receipt of 10 in 3/2005 and a sale of 4 in 4/2005.
const std::vector<THistMove> kMarch = {Move(2005, 3, ttPOReceipt, 10), Move(2005, 4, ttSale, 4)};
const std::vector<THistMove> kApril = {Move(2005, 4, ttSale, 4)};

TEST(Perpetual, SummaryUndoesLaterPeriods) {
  ExpectSummary(PerpetualSummary(6, kMarch, 2005, 3, 0), 0, 10, 0, 0, 10);
  ExpectSummary(PerpetualSummary(6, kApril, 2005, 4, 0), 10, 0, 0, 4, 6);
  // After the last movement: today's quantity both ends.
  ExpectSummary(PerpetualSummary(6, {}, 2005, 9, 0), 6, 0, 0, 0, 6);
  EXPECT_DOUBLE_EQ(PerpetualOpening(6, kMarch, 0), 0);
  EXPECT_DOUBLE_EQ(PerpetualOpening(6, {}, 0), 6);
}

TEST(Perpetual, AdjustmentsAndUsageOfLaterPeriods) {
  std::vector<THistMove> rows = kMarch;
  rows.push_back(Move(2005, 5, ttAdjust, -2));  // today 4
  ExpectSummary(PerpetualSummary(4, rows, 2005, 3, 0), 0, 10, 0, 0, 10);
  EXPECT_DOUBLE_EQ(PerpetualOpening(4, rows, 0), 0);
  // A later usage row of 2: the summary takes it as stock that came in, the
  // detail as stock that left.
  rows = kMarch;
  rows.push_back(Move(2005, 5, ttUsage, 2));
  const TPerpetualSummary s = PerpetualSummary(6, rows, 2005, 3, 0);
  EXPECT_DOUBLE_EQ(s.Closing, 8);
  EXPECT_DOUBLE_EQ(PerpetualOpening(6, rows, 0), 2);
  // Usage in the chosen period counts in no summary column, and lowers the
  // detail's balance.
  rows = {Move(2005, 3, ttUsage, 2)};
  ExpectSummary(PerpetualSummary(6, rows, 2005, 3, 0), 6, 0, 0, 0, 6);
  EXPECT_DOUBLE_EQ(PerpetualLineBalance(8, ttUsage, 2), 6);
  EXPECT_DOUBLE_EQ(PerpetualLineBalance(8, ttSale, 2), 6);
  EXPECT_DOUBLE_EQ(PerpetualLineBalance(8, ttAdjust, -2), 6);
  EXPECT_DOUBLE_EQ(PerpetualLineBalance(8, ttMfgReceipt, 2), 10);
}

TEST(Perpetual, WarehouseSelectionSkipsOtherWarehouses) {
  const std::vector<THistMove> rows = {Move(2005, 3, ttPOReceipt, 10, 1),
                                       Move(2005, 4, ttSale, 4, 2)};
  ExpectSummary(PerpetualSummary(10, rows, 2005, 3, 1), 0, 10, 0, 0, 10);
  EXPECT_DOUBLE_EQ(PerpetualOpening(10, rows, 1), 0);
  EXPECT_DOUBLE_EQ(PerpetualOpening(10, rows, 0), 4);
  EXPECT_EQ(FormatQuantity(12.5), "12.5");
  EXPECT_EQ(FormatQuantity(-3), "-3");
  EXPECT_EQ(FormatQuantity(0), "0");
}

class PerpetualReportTest : public InventoryReportTest {
 protected:
  void SetUp() override {
    InventoryReportTest::SetUp();
    AddPerpetualStock();
  }
  std::vector<TPerpetualLine> Lines(R report, int period, int warehouse = 0) {
    const TInvSelection s = InvReportSelection(report, warehouse, "", 0, "");
    return PerpetualLines(*Statement(report, s.Slot), *history_, report, 2005, period,
                          InvReportEntry(report).Warehouse ? warehouse : 0);
  }
};

TEST_F(PerpetualReportTest, SummaryPerItem) {
  const std::vector<TPerpetualLine> lines = Lines(R::kPerpetualSummaryByItem, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].ItemNo, "A");
  // Today 10; undo May's adjustment of 1 and April's sale of 4: closing 13.
  ExpectSummary(lines[0].Summary, 0, 14, 0, 1, 13);
  ExpectSummary(lines[1].Summary, 3, 0, 0, 0, 3);
  ExpectSummary(Lines(R::kPerpetualSummaryByTypeItem, 4)[0].Summary, 13, 0, 0, 4, 9);
  // Main alone: 6 today, receipts 10, sale 1.
  ExpectSummary(Lines(R::kPerpetualSummaryByItem, 3, 1)[0].Summary, 0, 10, 0, 1, 9);
}

TEST_F(PerpetualReportTest, DetailPrintsOpeningAndRunningBalance) {
  std::vector<TPerpetualLine> lines = Lines(R::kPerpetualByItem, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0].Opening, 0);
  ASSERT_EQ(lines[0].Period.size(), 3u);
  EXPECT_EQ(lines[0].Period[0].TransDescription, "PO 1");
  EXPECT_EQ(lines[0].Period[1].TransDescription, "PO 2");
  EXPECT_EQ(lines[0].Period[2].TransDescription, "Inv 1");
  EXPECT_EQ(lines[0].Balances, (std::vector<double>{10, 14, 13}));
  // A period without movements: only the opening line.
  EXPECT_DOUBLE_EQ(lines[1].Opening, 3);
  EXPECT_TRUE(lines[1].Period.empty());
  // Main alone: the opening from Main's quantity and rows, Main's lines only.
  lines = Lines(R::kPerpetualByItem, 3, 1);
  EXPECT_DOUBLE_EQ(lines[0].Opening, 0);
  EXPECT_EQ(lines[0].Balances, (std::vector<double>{10, 9}));
  // After the last movement: today's quantity.
  lines = Lines(R::kPerpetualByTypeItem, 8);
  EXPECT_DOUBLE_EQ(lines[0].Opening, 10);
  EXPECT_TRUE(lines[0].Period.empty());
}

TEST_F(PerpetualReportTest, ByWarehouseReadsEachWarehouseApart) {
  for (R report : {R::kPerpetualByItemWhse, R::kPerpetualByTypeItemWhse}) {
    const std::vector<TPerpetualLine> lines = Lines(report, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].WarehouseName, "Main");
    EXPECT_DOUBLE_EQ(lines[0].Opening, 0);
    EXPECT_EQ(lines[0].Balances, (std::vector<double>{10, 9}));
    EXPECT_EQ(lines[1].WarehouseName, "North");
    EXPECT_DOUBLE_EQ(lines[1].Opening, 0);
    EXPECT_EQ(lines[1].Balances, (std::vector<double>{4}));
  }
}

}  // namespace
}  // namespace kt7::inventorytest
