/*
 * Checks the rules behind inventory adjustments without any window: numbering, defaults, line and
 * header checks, the caption, the snapshot of lines and deletion. The checks return an optional
 * failure with its message, while DeleteAdjustment raises an exception. The snapshot and deletion
 * parts work on stored rows, in the order written, because the later counts depend on the earlier
 * steps.
 */
#include <cmath>

#include "app/inventory/receipt_rules.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

class AdjustmentRulesTest : public inventorytest::ReceiptTest {};

TEST_F(AdjustmentRulesTest, IdentitiesStartAtZeroAndNewAdjustmentsTakeTheDefaults) {
  // 0 is a real adjustment number, so it cannot be used to mean "none".
  EXPECT_EQ(TakeAdjustmentID(), 0);
  EXPECT_EQ(TakeAdjustmentID(), 1);
  TMOVARITable* adjust = Open("IAdjust");
  adjust->Append();
  StartNewAdjustment(*adjust, 2024, 4, EncodeDate(2026, 7, 9));
  // The two calls above used up 0 and 1, so the new row takes 2.
  EXPECT_EQ(adjust->FieldByName("AdjustmentID")->AsInteger(), 2);
  EXPECT_EQ(adjust->FieldByName("AdjDate")->AsDateTime(), EncodeDate(2026, 7, 9));
  // Period and year come from the arguments and not from the date, which here lies in July 2026.
  EXPECT_EQ(adjust->FieldByName("GLPeriod")->AsInteger(), 4);
  EXPECT_EQ(adjust->FieldByName("GLYear")->AsInteger(), 2024);
  EXPECT_FALSE(adjust->FieldByName("Posted")->AsBoolean());
  adjust->Cancel();
}

TEST_F(AdjustmentRulesTest, ChecksCaptionSnapshotAndDelete) {
  EXPECT_EQ(AdjustmentLineFailure(kA, true), std::nullopt);
  // The arguments are the item number, which may be missing, and whether that item exists. A
  // missing number is reported as such even when the second argument is true.
  EXPECT_EQ(AdjustmentLineFailure({}, true)->Message,
            "Field 'Item no.' must have a value...\rMake changes or press Esc to undo");
  EXPECT_EQ(AdjustmentLineFailure(7, false)->Message,
            "Item not found...\rMake changes or press Esc to undo");
  TGLPeriodWindows windows;
  windows.FiscalYear = 2024;
  TReceiptHeaderValues values;
  // Adjustments share the header check with receipts, and this turns off the demand for a vendor.
  values.NeedsVendor = false;
  values.GLYear = 2024;
  values.GLPeriod = 4;
  values.WarehouseExists = true;
  values.LineCount = 1;
  EXPECT_EQ(ReceiptHeaderFailure(values, windows, {}), std::nullopt);
  values.LineCount = 0;
  EXPECT_EQ(ReceiptHeaderFailure(values, windows, {})->Message, "Quantities have not been entered");
  EXPECT_EQ(AdjustmentCaption(true, ""), "New Inventory Adjustment");
  EXPECT_EQ(AdjustmentCaption(true, "Shrinkage"), "Shrinkage");
  EXPECT_EQ(AdjustmentCaption(false, "Shrinkage"), "Shrinkage");

  AddAdjustment(3, "Count", EncodeDate(2024, 4, 2), 1, {{kA, 2}, {kB, NAN}});
  AddAdjustment(4, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}});
  // Adjustment 3 has two lines, so the next sequence number is 3.
  EXPECT_EQ(NextAdjustmentSeq(3), 3);
  TMOVARITable* det = Open("IAdjDet");
  // The range limits the table to adjustment 3, so that the snapshot takes and restores only its
  // lines and leaves those of adjustment 4 alone.
  det->SetRange({3}, {3});
  TIAdjDetRecords snapshot;
  snapshot.Take(*det);
  det->First();
  // One line is deleted and the other changed to 9. Restore has to bring back both, including the
  // quantity that was empty.
  det->Delete();
  det->First();
  det->Edit();
  det->FieldByName("Quantity")->SetAsFloat(9);
  det->Post();
  snapshot.Restore(*det);
  det->First();
  EXPECT_EQ(det->FieldByName("Quantity")->AsFloat(), 2);
  det->Next();
  EXPECT_TRUE(det->FieldByName("Quantity")->IsNull());  // empty stays empty
  EXPECT_EQ(det->RecordCount(), 2);
  // The range must go before the last count, or the line of adjustment 4 would not be seen.
  det->CancelRange();

  TMOVARITable* adjust = Open("IAdjust");
  ASSERT_TRUE(adjust->FindKey({4}));
  adjust->Edit();
  adjust->FieldByName("Posted")->SetAsBoolean(true);
  adjust->Post();
  EXPECT_EQ(Raised([] { DeleteAdjustment(4); }),
            "Unable to delete adjustment 'Shrinkage'...\rIt has already been posted");
  // Deleting an adjustment takes its lines along. What remains is the header and the single line
  // of the posted adjustment 4.
  DeleteAdjustment(3);
  adjust->Refresh();
  det->Refresh();
  EXPECT_EQ(adjust->RecordCount(), 1);
  EXPECT_EQ(det->RecordCount(), 1);
}

}  // namespace
}  // namespace kt7
