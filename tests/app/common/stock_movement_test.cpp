/*
 * Checks how PostStockMovement turns one TStockMovement into a history row and a changed on-hand
 * balance. Each test fills a movement, posts it through the two tables the fixture opens, then
 * reads the balance back by item and warehouse and, where needed, the history row by field. The
 * cases cover the sign of the change, rounding, the column that receives SourceID, refused types
 * and rollback.
 */
#include "app/common/stock_movement.h"

#include <stdexcept>

#include "../inventory/inventory_fixture.h"
#include "platform/core/datetime.h"

namespace kt7 {
namespace {

class StockMovementTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    history_ = Open("IHist");
    balance_ = Open("IBalance");
  }
  // Refreshes before the lookup so that the posted change is seen. EXPECT_TRUE records a missing
  // row but does not stop, so the value returned after such a failure means nothing. ASSERT_TRUE
  // would not compile here, as it needs a void function.
  double Qty(int item, int warehouse) {
    balance_->Refresh();
    EXPECT_TRUE(balance_->FindKey({item, warehouse})) << item << "/" << warehouse;
    return balance_->FieldByName("QtyOnHand")->AsFloat();
  }
  TMOVARITable* history_ = nullptr;
  TMOVARITable* balance_ = nullptr;
};

TEST_F(StockMovementTest, AReceiptLineWritesItsHistoryRowAndMovesTheBalance) {
  TStockMovement m;
  m.ItemID = 10001;
  m.WarehouseID = 2;
  m.GLYear = 2026;
  m.GLPeriod = 11;
  m.TransType = ttPOReceipt;
  m.TransDate = EncodeDate(2026, 11, 14);
  m.Quantity = 1;
  m.UnitCost = Currency::FromDouble(12.5);
  m.TransDescription = "Receipt: R1001   PO: 77";
  m.SourceID = 5;
  PostStockMovement(*history_, *balance_, m);
  EXPECT_EQ(Qty(10001, 2), 1);  // a new row: the change itself

  // 1 + 0.0078125 = 1.0078125 lies exactly halfway between two six-decimal values, and binary
  // floating point holds it exactly. Rounding half up would give 1.007813 instead.
  m.Quantity = 0.0078125;
  PostStockMovement(*history_, *balance_, m);
  EXPECT_EQ(Qty(10001, 2), 1.007812);  // an existing row: rounded, tie to even

  history_->Refresh();
  ASSERT_EQ(history_->RecordCount(), 2);
  // The second posting is the one read here: its history row keeps the full 0.0078125 although the
  // balance was rounded.
  history_->Last();
  const auto f = [&](const char* name) { return history_->FieldByName(name); };
  EXPECT_EQ(f("ItemID")->AsInteger(), 10001);
  EXPECT_EQ(f("WarehouseID")->AsInteger(), 2);
  EXPECT_EQ(f("GLYear")->AsInteger(), 2026);
  EXPECT_EQ(f("GLPeriod")->AsInteger(), 11);
  EXPECT_EQ(f("TransType")->AsInteger(), 3);
  EXPECT_EQ(f("TransDate")->AsDateTime(), EncodeDate(2026, 11, 14));
  EXPECT_EQ(f("Quantity")->AsFloat(), 0.0078125);
  EXPECT_EQ(f("UnitCost")->AsCurrency(), Currency::FromDouble(12.5));
  EXPECT_EQ(f("TransDescription")->AsString(), "Receipt: R1001   PO: 77");
  EXPECT_EQ(f("ReceiptID")->AsInteger(), 5);
  EXPECT_TRUE(f("AdjustmentID")->IsNull());
  EXPECT_TRUE(f("ARInvoiceID")->IsNull());
}

TEST_F(StockMovementTest, ASaleTakesStockAwayAndAnAdjustmentKeepsItsSignWithoutACost) {
  TStockMovement sale;
  sale.ItemID = 1;
  sale.WarehouseID = 1;
  sale.TransType = ttSale;
  sale.Quantity = 2.5;
  sale.SourceID = 40;
  PostStockMovement(*history_, *balance_, sale);
  EXPECT_EQ(Qty(1, 1), -2.5);

  TStockMovement adjust = sale;
  adjust.TransType = ttAdjust;
  // -2.5 + 10.0000004 = 7.5000004, which six decimals bring to 7.5.
  adjust.Quantity = 10.0000004;
  adjust.SourceID = 3;
  PostStockMovement(*history_, *balance_, adjust);
  EXPECT_EQ(Qty(1, 1), 7.5);

  history_->Refresh();
  history_->First();
  EXPECT_EQ(history_->FieldByName("Quantity")->AsFloat(), 2.5);  // as on the invoice line
  EXPECT_EQ(history_->FieldByName("ARInvoiceID")->AsInteger(), 40);
  history_->Next();
  EXPECT_EQ(history_->FieldByName("AdjustmentID")->AsInteger(), 3);
  EXPECT_TRUE(history_->FieldByName("UnitCost")->IsNull());
  EXPECT_TRUE(history_->FieldByName("ReceiptID")->IsNull());

  // Another warehouse gets its own row; a zero change still makes one.
  adjust.WarehouseID = 2;
  adjust.Quantity = 0;
  PostStockMovement(*history_, *balance_, adjust);
  EXPECT_EQ(Qty(1, 2), 0);
  EXPECT_EQ(balance_->RecordCount(), 2);
}

TEST_F(StockMovementTest, ImportedTypesAreNeverWrittenAndARollbackTakesTheMovementBack) {
  TStockMovement m;
  m.ItemID = 1;
  m.WarehouseID = 1;
  m.TransType = ttMfgReceipt;
  EXPECT_THROW(PostStockMovement(*history_, *balance_, m), std::invalid_argument);
  // Zero must be refused too, so a movement whose type was never properly set cannot post.
  m.TransType = static_cast<TTransType>(0);
  EXPECT_THROW(PostStockMovement(*history_, *balance_, m), std::invalid_argument);
  EXPECT_EQ(history_->RecordCount(), 0);

  // The routine runs in the caller's transaction: a rollback takes both the
  // history row and the balance change back.
  m.TransType = ttAdjust;
  m.Quantity = 1;
  PostStockMovement(*history_, *balance_, m);
  // Only the second posting is inside the transaction. The first must survive the rollback,
  // leaving one history row and a balance of 1, not 3.
  database_->StartTransaction();
  m.Quantity = 2;
  PostStockMovement(*history_, *balance_, m);
  database_->Rollback();
  history_->Refresh();
  EXPECT_EQ(history_->RecordCount(), 1);
  EXPECT_EQ(Qty(1, 1), 1);
}

}  // namespace
}  // namespace kt7
