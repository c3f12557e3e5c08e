// The valuation figures: cost and value of a row, and each report's rows
// read through its statement on a small company.
#include "app/inventory/valuation.h"

#include <gtest/gtest.h>

#include "inventory_report_fixture.h"

namespace kt7::inventorytest {
namespace {

using R = TInvReport;

Currency C(double amount) {
  return Currency::FromDouble(amount);
}

// Halves are rounded away from zero on both sides: 0.5 at 0.05 is 0.025 and gives 0.03, and the
// same with a negative quantity gives (0.03). A quantity of 0.3333333 at 3.00 is 0.9999999 and
// comes out as 1.00. Negative amounts are printed in parentheses.
TEST(Valuation, ValueRoundsHalfCentsAwayFromZero) {
  struct Case {
    double quantity, cost;
    const char* printed;
  } cases[] = {{6, 2.50, "15.00"},
               {0.3333333, 3.00, "1.00"},
               {0.5, 0.05, "0.03"},
               {-0.5, 0.05, "(0.03)"},
               {-2, 4.00, "(8.00)"},
               {0, 9.99, "0.00"},
               {1000, 1234.5, "1,234,500.00"}};
  for (const Case& c : cases)
    EXPECT_EQ(FormatInvAmount(ValuationValue(c.quantity, C(c.cost))), c.printed) << c.quantity;
}

// The first cost is used for method 2 and the second for the other methods, including 0.
TEST(Valuation, StandardCostOnlyForMethodTwo) {
  EXPECT_EQ(ValuationUnitCost(2, C(2.5), C(9)), C(2.5));
  EXPECT_EQ(ValuationUnitCost(1, C(2.5), C(9)), C(9));
  EXPECT_EQ(ValuationUnitCost(0, C(2.5), C(9)), C(9));  // no type or no method
}

// Runs each report's statement over a small stock of four balances: A in both warehouses, B in
// Main and C in North. The costing methods are read once, after the stock has been added, so a
// test that changed an item type would have to read them again.
class ValuationReportTest : public InventoryReportTest {
 protected:
  void SetUp() override {
    InventoryReportTest::SetUp();
    AddValuationStock();
    methods_ = CostingMethods(*Open("ItemType"));
  }
  // The selection decides which line of the statement it goes into, and Slot carries that to
  // Statement(). A warehouse or type of 0 selects nothing, so all rows come back.
  std::vector<TValuationRow> Rows(R report, int warehouse = 0, int type = 0) {
    const TInvSelection s = InvReportSelection(report, warehouse, "", type, "");
    return ValuationRows(*Statement(report, s.Slot), report, methods_);
  }
  static Currency Total(const std::vector<TValuationRow>& rows) {
    Currency sum;
    for (const TValuationRow& r : rows) sum = sum + r.Value;
    return sum;
  }
  std::map<int, int> methods_;
};

TEST_F(ValuationReportTest, ByItemSumsWarehousesAndCostsByMethod) {
  const std::vector<TValuationRow> rows = Rows(R::kValueByItem);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ItemNo, "A");
  // Item A has 3 in each warehouse, and 6 at 2.50 makes 15. With -8 for B and 1 for C the total is
  // 8.00.
  EXPECT_DOUBLE_EQ(rows[0].Quantity, 6);
  EXPECT_EQ(rows[0].UnitCost, C(2.5));
  EXPECT_EQ(rows[0].Value, C(15));
  EXPECT_EQ(rows[1].ItemNo, "B");
  EXPECT_EQ(rows[1].Value, C(-8));
  EXPECT_EQ(rows[2].ItemNo, "C");
  EXPECT_EQ(rows[2].UnitCost, C(3));
  EXPECT_EQ(rows[2].Value, C(1));
  EXPECT_EQ(FormatInvAmount(Total(rows)), "8.00");
}

TEST_F(ValuationReportTest, WarehouseAndTypeSelectionNarrowTheRows) {
  std::vector<TValuationRow> rows = Rows(R::kValueByItem, 1);
  ASSERT_EQ(rows.size(), 2u);  // C has no stock in Main
  EXPECT_DOUBLE_EQ(rows[0].Quantity, 3);
  EXPECT_EQ(rows[0].Value, C(7.5));
  rows = Rows(R::kValueByItem, 0, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ItemNo, "A");
  rows = Rows(R::kValueByItem, 2, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].Quantity, 3);
  // A warehouse that does not exist gives no rows and no error.
  EXPECT_TRUE(Rows(R::kValueByItem, 9).empty());
  // The account report takes the warehouse in its ninth line.
  rows = Rows(R::kValueByGLAccountItem, 2);
  ASSERT_EQ(rows.size(), 2u);
  // North holds 3 of A, worth 7.50, and the C worth 1.00.
  EXPECT_EQ(FormatInvAmount(Total(rows)), "8.50");
}

TEST_F(ValuationReportTest, ByWarehouseGivesOneRowPerBalance) {
  for (R report : {R::kValueByItemWhse, R::kValueByTypeItemWhse}) {
    const std::vector<TValuationRow> rows = Rows(report);
    ASSERT_EQ(rows.size(), 4u);
    // The rows of the other report are grouped by type first, so only their count and total are
    // compared. The total must equal that of the report by item: 7.50 + 7.50 - 8 + 1 = 8.00.
    if (report == R::kValueByItemWhse) {
      EXPECT_EQ(rows[0].WarehouseName, "Main");
      EXPECT_EQ(rows[1].WarehouseName, "North");
      EXPECT_EQ(rows[0].Value, C(7.5));
      EXPECT_EQ(rows[1].Value, C(7.5));
    }
    EXPECT_EQ(FormatInvAmount(Total(rows)), "8.00");
  }
}

TEST_F(ValuationReportTest, ByTypeAndByAccountGroupTheirRows) {
  std::vector<TValuationRow> rows = Rows(R::kValueByType);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].TypeName, "");  // C without a type sorts first
  EXPECT_EQ(rows[1].TypeName, "Parts");
  EXPECT_EQ(rows[2].TypeName, "Std");
  rows = Rows(R::kValueByGLAccountItem);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].GLAccount, "");  // no inventory account: an empty group
  EXPECT_EQ(rows[0].AccountName, "");
  EXPECT_EQ(rows[0].ItemNo, "C");
  EXPECT_EQ(rows[1].GLAccount, "4001");
  EXPECT_EQ(rows[1].Value, C(15));  // the method from the statement
  EXPECT_EQ(rows[2].GLAccount, "4002");
}

TEST_F(ValuationReportTest, BalanceOfAGoneItemIsWorthNothing) {
  // No item 77 exists, yet its balance still gives a row. The blank number sorts first, and
  // without a cost the 5 pieces are valued at 0.
  AddBalance(77, 1, 5);
  const std::vector<TValuationRow> rows = Rows(R::kValueByItem);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].ItemNo, "");
  EXPECT_EQ(rows[0].ItemDescription, "");
  EXPECT_EQ(rows[0].Value, C(0));
}

TEST_F(ValuationReportTest, NoBalancesGiveNoRows) {
  // The loop has no Next, because a delete already leaves the cursor on the following row; moving
  // on as well would skip every second one.
  for (balances_->First(); !balances_->Eof();) balances_->Delete();
  EXPECT_TRUE(Rows(R::kValueByItem).empty());
  EXPECT_TRUE(Rows(R::kValueByGLAccountItem).empty());
}

}  // namespace
}  // namespace kt7::inventorytest
