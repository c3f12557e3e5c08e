/*
 * Posts inventory adjustments and checks the stock, the history rows and the posted flag they
 * leave. A run locks its tables first and then posts each waiting adjustment as a unit, so a
 * failure undoes the current one and keeps those before it. The last test posts from two processes
 * at once and checks that no line is counted twice.
 */
#include <cmath>

#include "app/inventory/receipt_posting.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

using inventorytest::Money;

class AdjustmentPostingTest : public inventorytest::ReceiptTest {
 protected:
  // NaN stands for a quantity left empty when lines are passed to AddAdjustment.
  static constexpr double kEmpty = NAN;
};

TEST_F(AdjustmentPostingTest, SignedQuantitiesMoveStockAndNoCostChanges) {
  SetCost(kA, 6);
  SetQty(kA, 1, 2);
  // The three lines cover a withdrawal, an empty quantity and an item that has no record.
  AddAdjustment(0, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}, {kB, kEmpty}, {99, 4}});
  TAdjustmentPostingRun run;
  EXPECT_EQ(run.WaitingCount(), 1);
  run.LockTables({});
  EXPECT_EQ(run.Post().Posted, 1);
  EXPECT_TRUE(IsAdjustmentPosted(0));
  // 2 on hand less 3 gives -1: posting lets stock go below zero.
  EXPECT_EQ(Qty(kA, 1), -1);
  EXPECT_EQ(Qty(kB, 1), 0);  // an empty quantity makes a row of 0
  EXPECT_EQ(Qty(99, 1), 4);  // an item deleted meanwhile still posts
  EXPECT_EQ(Cost(kA), Money(6));
  history_->Refresh();
  ASSERT_EQ(history_->RecordCount(), 3);
  history_->First();
  EXPECT_EQ(history_->FieldByName("TransType")->AsInteger(), 1);
  EXPECT_EQ(history_->FieldByName("Quantity")->AsFloat(), -3);
  EXPECT_EQ(history_->FieldByName("TransDescription")->AsString(), "Shrinkage");
  EXPECT_EQ(history_->FieldByName("AdjustmentID")->AsInteger(), 0);
  EXPECT_EQ(history_->FieldByName("TransDate")->AsDateTime(), EncodeDate(2024, 4, 2));
  EXPECT_EQ(history_->FieldByName("GLPeriod")->AsInteger(), 4);
  // An adjustment carries no cost and belongs to no receipt, so both fields stay null, not 0.
  EXPECT_TRUE(history_->FieldByName("UnitCost")->IsNull());
  EXPECT_TRUE(history_->FieldByName("ReceiptID")->IsNull());
  history_->Next();
  EXPECT_EQ(history_->FieldByName("Quantity")->AsFloat(), 0);
  EXPECT_EQ(TAdjustmentPostingRun().WaitingCount(), 0);
}

TEST_F(AdjustmentPostingTest, AFailureRollsTheAdjustmentBackAndLocksAskRetry) {
  AddAdjustment(1, "Count", EncodeDate(2024, 4, 2), 1, {{kA, 5}});
  AddAdjustment(2, "Damage", EncodeDate(2024, 4, 3), 1, {{kA, -1}, {kB, -2}});
  {
    TAdjustmentPostingRun run;
    // Breaks off at the second line of adjustment 2. Item kA must then still show the 5 from
    // adjustment 1, not 4, and history must hold one row.
    run.OnStep = [](int32_t id, int32_t seq) {
      if (id == 2 && seq == 2) throw Exception("disk full");
    };
    run.LockTables({});
    EXPECT_THROW(run.Post(), Exception);
  }
  EXPECT_TRUE(IsAdjustmentPosted(1));
  EXPECT_FALSE(IsAdjustmentPosted(2));
  EXPECT_EQ(Qty(kA, 1), 5);
  EXPECT_EQ(History().size(), 1u);

  TMOVARITable* other = Table("IAdjust");
  other->Open();
  // A second table component holds the lock, so the run below cannot get its own.
  other->LockTable();
  std::vector<std::string> asked;
  {
    TAdjustmentPostingRun run;
    EXPECT_THROW(run.LockTables([&](const std::string& m) {
      asked.push_back(m);
      // Answering false means no retry: the question comes once and the lock error is passed on.
      return false;
    }),
                 EDatabaseError);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Unable to lock Adjustments table... this table is being updated by "
                       "another job."}));
  other->UnlockTable();
  TAdjustmentPostingRun again;
  again.LockTables({});
  // Only adjustment 2 is still waiting. Its lines bring kA from 5 to 4 and add two history rows to
  // the one already there.
  EXPECT_EQ(again.Post().Posted, 1);
  EXPECT_EQ(Qty(kA, 1), 4);
  EXPECT_EQ(Qty(kB, 1), -2);
  EXPECT_EQ(History().size(), 3u);
}

TEST_F(AdjustmentPostingTest, TwoProcessesPostEachLineOnce) {
  // Ten adjustments of two lines make 20 history rows. Item kA gets 1 + 2 + ... + 10 = 55 and kB
  // gets ten times -1; a line posted twice would raise these figures.
  for (int i = 0; i < 10; ++i)
    AddAdjustment(i, "Count " + std::to_string(i), EncodeDate(2024, 4, 1 + i), 1,
                  {{kA, 1.0 + i}, {kB, -1}});
  PostInTwoProcesses<TAdjustmentPostingRun>(10);
  EXPECT_EQ(History().size(), 20u);
  EXPECT_EQ(Qty(kA, 1), 55);
  EXPECT_EQ(Qty(kB, 1), -10);
}

}  // namespace
}  // namespace kt7
