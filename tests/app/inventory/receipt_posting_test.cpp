/*
 * Checks how stock receipts are posted, from the cost arithmetic up to runs competing for the same
 * tables. The first tests call the averaging and the money conversion directly. The others store
 * receipts through the shared fixture and then take a posting run through its order: construct it,
 * lock the tables, post. They read the result back from history, balances and item costs, to see
 * that a receipt is posted whole and once, even after a failure or a rival run.
 */
#include "app/inventory/receipt_posting.h"

#include "app/shell/currency_convert.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

using inventorytest::Money;

TEST(WgtAvgCostTest, FollowsTheAverageRuleLineByLine) {
  struct Case {
    double old_qty, cost, received, unit;
    std::optional<double> expected;  // nothing: the cost stays
  };
  // The new cost is old quantity times cost plus received times unit, over the new quantity,
  // rounded to cents. The reversal row gives 110 - 60 over 10, so 5.00; the last row gives 12.325
  // over 3.5, about 3.5214, so 3.52. Nothing comes back when the new quantity (-2 in one row) or
  // the new value is negative.
  const Case cases[] = {
      {0, 0, 10, 5.00, 5.00},      // no stock anywhere
      {10, 5, 10, 6.00, 5.50},     // 50 + 60 over 20
      {1, 1, 1, 1.01, 1.01},       // 1.005 rounds half away from zero
      {20, 5.5, -10, 6.00, 5.00},  // a reversal entered as a negative quantity
      {10, 5, -5, 12.00, {}},      // value -10.0000: the cost stays
      {-5, 5, 3, 4.00, {}},        // still short: the cost stays
      {0, 4, 2, 3.00, 3.00},       // no stock: the line's cost
      {10, 0, 5, 4.00, 4.00},      // stock without a cost: the line's cost
      {10, 2, 10, 3.00, 2.50},     // 6 and 4 in two warehouses count together
      {2.5, 3.33, 1, 4.00, 3.52},  // 8.325 + 4 over 3.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.old_qty << " at " << c.cost << ", " << c.received << " @ " << c.unit);
    std::optional<Currency> got =
        NewWgtAvgCost(c.old_qty, Money(c.cost), c.received, Money(c.unit));
    if (c.expected)
      EXPECT_EQ(got, Money(*c.expected));
    else
      EXPECT_EQ(got, std::nullopt);
  }
}

// Money counts in ten-thousandths, and a float halfway between two of them goes to the even one:
// 0.00025 is 2.5 units and becomes 2, 0.00035 is 3.5 units and becomes 4. Conversion to domestic
// money rounds to cents instead, and there 2.5 at 1.25, which is 3.125, goes up to 3.13.
TEST(WgtAvgCostTest, FloatsBecomeMoneyHalfToEven) {
  EXPECT_EQ(CurrencyFromFloat(0.00025), Currency::FromRaw(2));
  EXPECT_EQ(CurrencyFromFloat(0.00035), Currency::FromRaw(4));
  EXPECT_EQ(CurrencyFromFloat(2.00015), Currency::FromRaw(20002));
  EXPECT_EQ(CurrencyFromFloat(-2.5), Money(-2.5));
  EXPECT_EQ(ConvertToDomestic(Money(2.5), 1.25), Money(3.13));
  EXPECT_EQ(ConvertToDomestic(Money(0.01), 1.5), Money(0.02));
  EXPECT_EQ(ConvertToDomestic(Money(3.333), 1.25), Money(4.17));
  EXPECT_EQ(ReceiptHistoryText("1001", ""), "Receipt: 1001");
  EXPECT_EQ(ReceiptHistoryText("1002", "P77"), "Receipt: 1002   PO: P77");
}

class ReceiptPostingTest : public inventorytest::ReceiptTest {
 protected:
  // Runs a whole posting with nobody to ask about a refused lock. The locks must be gone on
  // return, because the skip test locks the same tables with another run straight afterwards.
  TReceiptPostResult PostAll() {
    TReceiptPostingRun run;
    run.LockTables({});
    return run.Post();
  }
};

TEST_F(ReceiptPostingTest, CompanyFStepOnePostsHistoryBalancesAndCosts) {
  AddStep1();
  TReceiptPostingRun run;
  EXPECT_EQ(run.WaitingCount(), 2);
  run.LockTables({});
  EXPECT_TRUE(run.Locked());
  std::vector<int> steps;
  // The callback receives the running count of finished receipts, so two receipts report 1 and
  // then 2.
  TReceiptPostResult r = run.Post([&](int done) { steps.push_back(done); });
  EXPECT_EQ(r.Posted, 2);
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
  EXPECT_TRUE(IsPosted(0));
  EXPECT_TRUE(IsPosted(1));
  // 10 at 5 and 10 at 7 make 120 over 20, so both items cost 6.
  EXPECT_EQ(Cost(kA), Money(6));
  EXPECT_EQ(Cost(kB), Money(6));  // standard-cost items are averaged too
  EXPECT_EQ(Cost(kB, "StandardCost"), Money(5.5));
  EXPECT_EQ(Qty(kA, 1), 20);
  EXPECT_EQ(Qty(kB, 1), 20);
  using R = THistRow;
  EXPECT_EQ(History(), (std::vector<R>{R{0, kA, 10, Money(5), "Receipt: 1001"},
                                       R{0, kB, 10, Money(5), "Receipt: 1001"},
                                       R{1, kA, 10, Money(7), "Receipt: 1002   PO: P77"},
                                       R{1, kB, 10, Money(7), "Receipt: 1002   PO: P77"}}));
  history_->First();
  EXPECT_EQ(history_->FieldByName("TransType")->AsInteger(), 3);
  EXPECT_EQ(history_->FieldByName("WarehouseID")->AsInteger(), 1);
  EXPECT_EQ(history_->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(history_->FieldByName("TransDate")->AsDateTime(), EncodeDate(2024, 3, 4));
  EXPECT_TRUE(history_->FieldByName("AdjustmentID")->IsNull());
  // Nothing waits now.
  EXPECT_EQ(TReceiptPostingRun().WaitingCount(), 0);
}

TEST_F(ReceiptPostingTest, ForeignCostsDeletedVendorsAndDeletedItems) {
  SetCost(kA, 2);
  AddReceipt(5, "1005", EncodeDate(2024, 3, 5), kV2, 2, {{kA, 6, 3.333}});
  // Item 99 is gone: history and balance still, no cost.
  AddReceipt(6, "1006", EncodeDate(2024, 3, 6), kV1, 2, {{99, 2, 1}, {kA, 4, 2}});
  AddReceipt(7, "1007", EncodeDate(2024, 3, 7), 42, 1, {{kA, 1, 1}});  // vendor deleted
  // Stock of A elsewhere: 4 at 2.00 in warehouse 1.
  balance_->Append();
  balance_->FieldByName("ItemID")->SetAsInteger(kA);
  balance_->FieldByName("WarehouseID")->SetAsInteger(1);
  balance_->FieldByName("QtyOnHand")->SetAsFloat(4);
  balance_->Post();

  TReceiptPostingRun run;
  // Three receipts are stored, but the one whose vendor is missing does not count as waiting, and
  // posting leaves it alone.
  EXPECT_EQ(run.WaitingCount(), 2);
  run.LockTables({});
  EXPECT_EQ(run.Post().Posted, 2);
  EXPECT_FALSE(IsPosted(7));
  // 4 at 2.00 plus 6 at 4.17 (3.333 at 1.25): 33.02 over 10 is 3.30; then
  // 4 at 2.00: 41.00 over 14.
  EXPECT_EQ(Cost(kA), Money(2.93));
  EXPECT_EQ(Qty(kA, 2), 10);
  EXPECT_EQ(Qty(99, 2), 2);
  const auto rows = History();
  ASSERT_EQ(rows.size(), 3u);
  // History keeps the domestic cost, 3.333 times 1.25 rounded to cents, not the cost entered.
  EXPECT_EQ(std::get<3>(rows[0]), Money(4.17));
  EXPECT_EQ(std::get<1>(rows[1]), 99);
}

TEST_F(ReceiptPostingTest, AFailureRollsTheReceiptBackAndARerunPostsTheRestOnce) {
  AddReceipt(1, "1001", EncodeDate(2024, 3, 1), kV1, 1, {{kA, 10, 5}, {kB, 1, 1}});
  AddReceipt(2, "1002", EncodeDate(2024, 3, 2), kV1, 1, {{kA, 10, 6}, {kB, 2, 2}, {kA, 1, 1}});
  AddReceipt(3, "1003", EncodeDate(2024, 3, 3), kV1, 2, {{kB, 5, 5}});
  {
    TReceiptPostingRun run;
    // The hook throws at the second line of receipt 2, so the run fails inside a receipt that has
    // three lines.
    run.OnStep = [](int32_t id, int32_t seq) {
      if (id == 2 && seq == 2) throw Exception("disk full");
    };
    run.LockTables({});
    EXPECT_THROW(run.Post(), Exception);
  }
  EXPECT_TRUE(IsPosted(1));
  EXPECT_FALSE(IsPosted(2));
  EXPECT_FALSE(IsPosted(3));
  // Only the two lines of receipt 1 remain. Receipt 2 is undone as a whole, so A stays at 10 and
  // not 20, and receipt 3 was not reached.
  EXPECT_EQ(History().size(), 2u);
  EXPECT_EQ(Qty(kA, 1), 10);
  EXPECT_EQ(Cost(kA), Money(5));
  EXPECT_EQ(Qty(kB, 2), -999);

  TReceiptPostingRun again;
  EXPECT_EQ(again.WaitingCount(), 2);
  again.LockTables({});
  EXPECT_EQ(again.Post().Posted, 2);
  // The 2 lines from before plus 3 and 1 make 6. A in warehouse 1 is 10 + 10 + 1 = 21, so nothing
  // of receipt 1 was posted twice.
  EXPECT_EQ(History().size(), 6u);
  EXPECT_EQ(Qty(kA, 1), 21);
  EXPECT_EQ(Qty(kB, 1), 3);
  EXPECT_EQ(Qty(kB, 2), 5);
  // 10 at 5 and 10 at 6: 5.50; then 1 at 1: 111 over 21.
  EXPECT_EQ(Cost(kA), Money(5.29));
}

TEST_F(ReceiptPostingTest, RefusedLocksAskRetryAndCancelReleasesTheLocksTaken) {
  AddStep1();
  TMOVARITable* other_balance = Table("IBalance");
  other_balance->Open();
  other_balance->LockTable();
  std::vector<std::string> asked;
  {
    TReceiptPostingRun run;
    EXPECT_THROW(run.LockTables([&](const std::string& m) {
      asked.push_back(m);
      return asked.size() < 2;  // Retry once, then Cancel
    }),
                 EDatabaseError);
    EXPECT_FALSE(run.Locked());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{TableLockRefusedMessage("Item Balance"),
                                             TableLockRefusedMessage("Item Balance")}));
  // IReceipt was let go: another user can lock it.
  TMOVARITable* other_receipt = Table("IReceipt");
  other_receipt->Open();
  other_receipt->LockTable();
  other_receipt->UnlockTable();
  // The other lets go of IBalance while being asked: Retry posts.
  asked.clear();
  TReceiptPostingRun run;
  run.LockTables([&](const std::string& m) {
    asked.push_back(m);
    other_balance->UnlockTable();
    return true;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{TableLockRefusedMessage("Item Balance")}));
  EXPECT_EQ(run.Post().Posted, 2);

  // The Item lock comes last and releases both others on Cancel.
  AddReceipt(9, "1009", EncodeDate(2024, 3, 9), kV1, 1, {{kA, 1, 1}});
  TMOVARITable* other_item = Table("Item");
  other_item->Open();
  other_item->LockTable();
  asked.clear();
  {
    TReceiptPostingRun late;
    EXPECT_THROW(late.LockTables([&](const std::string& m) {
      asked.push_back(m);
      return false;
    }),
                 EDatabaseError);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{TableLockRefusedMessage("Item")}));
  // Taking both locks succeeds only if the cancelled run released them.
  other_receipt->LockTable();
  other_balance->LockTable();
  EXPECT_FALSE(IsPosted(9));
}

TEST_F(ReceiptPostingTest, AReceiptPostedByAnEarlierRunIsSkipped) {
  AddStep1();
  TReceiptPostingRun late;  // made before the other run posts
  EXPECT_EQ(PostAll().Posted, 2);
  // This run was made while both receipts waited, so it has to look at them again after locking;
  // otherwise A would reach 40.
  late.LockTables({});
  TReceiptPostResult r = late.Post();
  EXPECT_EQ(r.Posted, 0);
  EXPECT_EQ(History().size(), 4u);
  EXPECT_EQ(Qty(kA, 1), 20);
}

TEST_F(ReceiptPostingTest, TwoProcessesWithRunsMadeBeforeEitherPostsPostEachLineOnce) {
  for (int i = 0; i < 12; ++i)
    AddReceipt(i, std::to_string(1001 + i), EncodeDate(2024, 3, 1 + i), kV1, 1 + i % 2,
               {{kA, 1.0 + i, 2.0 + i}, {kB, 2, 3}});
  PostInTwoProcesses<TReceiptPostingRun>(12);
  EXPECT_EQ(History().size(), 24u);
  // Even receipts go to warehouse 1 and odd ones to 2, so A should reach 1 + 3 + ... + 11 = 36
  // there and 2 + 4 + ... + 12 = 42 here.
  double a1 = 0, a2 = 0;
  for (int i = 0; i < 12; ++i) (i % 2 == 0 ? a1 : a2) += 1.0 + i;
  EXPECT_EQ(Qty(kA, 1), a1);
  EXPECT_EQ(Qty(kA, 2), a2);
  EXPECT_EQ(Qty(kB, 1) + Qty(kB, 2), 24);
  // B is received at 3 each time, so its average is 3 whichever process posts first.
  EXPECT_EQ(Cost(kB), Money(3));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(IsPosted(i));
}

}  // namespace
}  // namespace kt7
