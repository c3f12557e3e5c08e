/*
 * Checks the rules that apply to a receipt before it is posted: numbering, starting values, checks
 * on lines and header, display texts, line snapshots and deletion. The checks and texts are plain
 * functions fed with values, and the order of the rules matters because a check returns just the
 * first failure. The other tests work on stored tables through the fixture: numbers are taken from
 * one counter row, and a snapshot is taken when editing starts and restored to undo it.
 */
#include "app/inventory/receipt_rules.h"

#include "app/shell/setup_rules.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

using inventorytest::Money;

class ReceiptRulesTest : public inventorytest::ReceiptTest {
 protected:
  // Writes the counter row, adding it when the table is empty; a counter passed as nothing is not
  // written. The table is closed again because a later step opens it exclusively.
  void SetCounters(std::optional<int> id, std::optional<int> number) {
    TMOVARITable* ctl = Open("ItemCtl");
    ctl->First();
    if (ctl->Eof())
      ctl->Append();
    else
      ctl->Edit();
    if (id) ctl->FieldByName("NextInvReceiptID")->SetAsInteger(*id);
    if (number) ctl->FieldByName("NextInvReceiptNo")->SetAsInteger(*number);
    ctl->Post();
    ctl->Close();
  }
  int Counter(const char* name) {
    TMOVARITable* ctl = Open("ItemCtl");
    ctl->First();
    const int value = ctl->FieldByName(name)->AsInteger();
    ctl->Close();
    return value;
  }
};

TEST_F(ReceiptRulesTest, NumbersComeFromTheCounterAndRestartAt1001) {
  // A new company: no counter row at all.
  TReceiptNumbers first = TakeReceiptNumbers();
  EXPECT_EQ(first.ReceiptID, 0);
  EXPECT_EQ(first.ReceiptNo, "1001");
  TReceiptNumbers second = TakeReceiptNumbers();
  EXPECT_EQ(second.ReceiptID, 1);
  EXPECT_EQ(second.ReceiptNo, "1002");
  // A stored number from 1001 to 10000000 is used as it is, and otherwise counting restarts at
  // 1001. So 10000000 is still handed out and leaves 10000001 in the row, which the next receipt
  // turns into 1001.
  const std::pair<int, std::string> cases[] = {
      {0, "1001"}, {1000, "1001"}, {10000001, "1001"}, {10000000, "10000000"}, {4711, "4711"}};
  for (const auto& [counter, expected] : cases) {
    // The ID counter runs on its own: set to 7 in each round, it stands at 8 afterwards whatever
    // the number did.
    SetCounters(7, counter);
    EXPECT_EQ(TakeReceiptNumbers().ReceiptNo, expected) << counter;
    EXPECT_EQ(Counter("NextInvReceiptNo"), std::stoi(expected) + 1);
    EXPECT_EQ(Counter("NextInvReceiptID"), 8);
  }
}

TEST_F(ReceiptRulesTest, ACounterHeldElsewhereEndsTheNewReceiptWithTheEngineError) {
  SetCounters(5, 2000);
  TMOVARITable* other = Table("ItemCtl");
  // Held exclusively, the counter table cannot be opened by anyone else, so numbering fails with
  // an engine code and both counters keep their values.
  other->SetExclusive(true);
  other->Open();
  receipts_->Append();
  EXPECT_NE(EngineCode([&] { StartNewReceipt(*receipts_, 2024, 3, EncodeDate(2024, 3, 20)); }), 0u);
  receipts_->Cancel();
  other->Close();
  EXPECT_EQ(Counter("NextInvReceiptNo"), 2000);
  EXPECT_EQ(Counter("NextInvReceiptID"), 5);
}

TEST_F(ReceiptRulesTest, ANewReceiptTakesTodayAndTheDefaultPeriod) {
  receipts_->Append();
  StartNewReceipt(*receipts_, 2024, 3, EncodeDate(2026, 7, 9));
  EXPECT_EQ(receipts_->FieldByName("ReceiptNo")->AsString(), "1001");
  EXPECT_EQ(receipts_->FieldByName("ReceiptDate")->AsDateTime(), EncodeDate(2026, 7, 9));
  EXPECT_FALSE(receipts_->FieldByName("Posted")->AsBoolean());
  EXPECT_EQ(receipts_->FieldByName("GLYear")->AsInteger(), 2024);
  EXPECT_EQ(receipts_->FieldByName("GLPeriod")->AsInteger(), 3);
  receipts_->Cancel();
  receipts_->Append();
  // A year and period of 0 mean no default, so both come from the date: 9 July 2026 gives 2026 and
  // 7. Above, the given 2024 and 3 win over that date.
  StartNewReceipt(*receipts_, 0, 0, EncodeDate(2026, 7, 9));
  EXPECT_EQ(receipts_->FieldByName("GLYear")->AsInteger(), 2026);
  EXPECT_EQ(receipts_->FieldByName("GLPeriod")->AsInteger(), 7);
  receipts_->Cancel();
}

TEST(ReceiptChecksTest, LineChecksInOrder) {
  const std::string esc = "...\rMake changes or press Esc to undo";
  using C = TReceiptLineColumn;
  struct Case {
    std::optional<double> qty;
    std::optional<int32_t> item;
    bool exists;
    std::optional<double> cost;
    std::optional<std::pair<C, std::string>> expected;
  };
  // Negative and zero quantities pass, as does a cost of zero; missing values, an unknown item and
  // a cost below zero fail.
  const Case cases[] = {
      {{}, 1, true, 1, {{C::Quantity, "Field 'Quantity' must have a value" + esc}}},
      {-5, 1, true, 1, {}},
      {0, 1, true, 0, {}},
      {1, {}, true, 1, {{C::ItemNo, "Field 'Item no.' must have a value" + esc}}},
      {1, 7, false, 1, {{C::ItemNo, "Item not found" + esc}}},
      {1, 1, true, {}, {{C::UnitCost, "Field 'Unit Cost' must have a value" + esc}}},
      {1, 1, true, -0.01, {{C::UnitCost, "Field 'Unit Cost' must not be less than zero" + esc}}},
  };
  for (const Case& c : cases) {
    std::optional<Currency> cost;
    // A missing cost has to stay missing, because zero is an accepted cost and would hide it.
    if (c.cost) cost = Money(*c.cost);
    auto got = ReceiptLineFailure(c.qty, c.item, c.exists, cost);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->Column, c.expected->first);
      EXPECT_EQ(got->Message, c.expected->second);
    }
  }
  EXPECT_EQ(ReceiptItemChoiceFailure(false, false, false, "", ""),
            "Item not found...\rPress Esc or enter a different item no");
  EXPECT_EQ(ReceiptItemChoiceFailure(true, true, false, "1001", "Widget"),
            "Item has been suspended");
  // The third flag decides whether the suspended item is named in the message; an existing item
  // that is not suspended passes.
  EXPECT_EQ(ReceiptItemChoiceFailure(true, true, true, "1001", "Widget"),
            "Item '1001: Widget' has been suspended");
  EXPECT_EQ(ReceiptItemChoiceFailure(true, false, true, "1001", "Widget"), std::nullopt);
  EXPECT_EQ(VendorSuspendedText("V1", "Domestic Supply"),
            "Vendor 'V1: Domestic Supply' has been suspended");
}

TEST(ReceiptChecksTest, HeaderChecksInOrderWithThePeriodWarning) {
  TGLPeriodWindows windows;
  windows.FiscalYear = 2024;
  TReceiptHeaderValues ok;
  ok.VendorID = 1;
  ok.GLYear = 2024;
  ok.GLPeriod = 3;
  ok.VendorExists = ok.WarehouseExists = true;
  ok.LineCount = 2;
  std::vector<std::string> asked;
  const auto yes = [&](const std::string& m) {
    asked.push_back(m);
    return true;
  };
  const auto no = [&](const std::string& m) {
    asked.push_back(m);
    return false;
  };
  // With everything in order nothing is asked; a question would have been declined and returned as
  // a failure.
  EXPECT_EQ(ReceiptHeaderFailure(ok, windows, no), std::nullopt);

  using C = TReceiptControl;
  // Takes copies, so a call breaks only what it was given. A failed ASSERT ends the lambda and not
  // the test.
  auto expect = [&](TReceiptHeaderValues v, TGLPeriodWindows w, C control, const std::string& m) {
    auto got = ReceiptHeaderFailure(v, w, no);
    ASSERT_TRUE(got.has_value()) << m;
    EXPECT_EQ(got->Control, control);
    EXPECT_EQ(got->Message, m);
  };
  TReceiptHeaderValues v = ok;
  v.VendorID.reset();
  v.VendorExists = false;
  expect(v, windows, C::Vendor, "Field 'Vendor' must have a value");
  TGLPeriodWindows undefined;
  expect(ok, undefined, C::Period,
         "Current fiscal year is not yet defined...\rSee \"Your Company\"");
  v = ok;
  v.GLYear = 2023;
  expect(v, windows, C::Period,
         "GL Period is prior to current fiscal year \ras defined by \"Your Company\"");
  // Vendor and warehouse are both missing and are put right one at a time, which shows that the
  // vendor is reported first, then the warehouse, then the missing lines.
  v = ok;
  v.VendorExists = false;
  v.WarehouseExists = false;
  expect(v, windows, C::Vendor, "Vendor no longer exists");
  v.VendorExists = true;
  expect(v, windows, C::Warehouse, "Warehouse no longer exists");
  v.WarehouseExists = true;
  v.LineCount = 0;
  expect(v, windows, C::Grid, "Quantities have not been entered");

  // Outside the expected range: asked; declining abandons silently.
  TGLPeriodWindows expected = windows;
  expected.ExpectedFrom = 202405;
  asked.clear();
  // Period 3 of 2024 counts as 202403, which is before 202405. Declining the question still stops
  // the header and points to the period, but with no text to show.
  expect(ok, expected, C::Period, "");
  EXPECT_EQ(asked,
            (std::vector<std::string>{
                "GL Period is not within expected range \ras defined by \"Your Company\"."}));
  v = ok;
  v.LineCount = 0;
  // Accepting the question lets the checks go on, so the missing lines are reported next.
  auto got = ReceiptHeaderFailure(v, expected, yes);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Message, "Quantities have not been entered");
}

TEST(ReceiptChecksTest, CaptionYearsAndFilterTexts) {
  EXPECT_EQ(ReceiptCaption(true, "1001", false), "New Inventory Receipt");
  EXPECT_EQ(ReceiptCaption(true, "", true), "New Inventory Receipt");
  EXPECT_EQ(ReceiptCaption(true, "1001", true), "Receipt 1001");
  EXPECT_EQ(ReceiptCaption(false, "1001", false), "Receipt 1001");
  // Years up to 49 belong to 2000 and two-digit years from 50 to 1900; three digits are refused.
  EXPECT_EQ(TwoDigitYear("49", kReceiptYearInvalid), 2049);
  EXPECT_EQ(TwoDigitYear("50", kReceiptYearInvalid), 1950);
  try {
    TwoDigitYear("100", kReceiptYearInvalid);
    ADD_FAILURE() << "100 accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Period invalid...\rEnter year as 2 digits");
  }
  using P = TPostedChoice;
  // Warehouse 0 stands for all warehouses and All for both posted states; either one leaves its
  // condition out.
  EXPECT_EQ(StockDocumentsFilterText(3, P::No), "(WarehouseID = 3) AND (Posted = false)");
  EXPECT_EQ(StockDocumentsFilterText(0, P::Yes), "(Posted = true)");
  EXPECT_EQ(StockDocumentsFilterText(2, P::All), "(WarehouseID = 2)");
  EXPECT_EQ(StockDocumentsFilterText(0, P::All), "");
  EXPECT_EQ(ReceiptNotFoundText("1005"), "Receipt '1005' not found");
}

TEST_F(ReceiptRulesTest, TheSnapshotBringsBackExactlyTheLinesOfTheSessionStart) {
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}, {kB, 2, 2}, {kA, 3, 3}});
  AddReceipt(5, "1005", EncodeDate(2024, 3, 5), kV1, 1, {{kB, 9, 9}});
  // The range confines the snapshot to receipt 4; without it the line of receipt 5 would be taken
  // too.
  lines_->SetRange({4}, {4});
  lines_->FindKey({4, 2});
  TIRecDetRecords snapshot;
  snapshot.Take(*lines_);
  EXPECT_EQ(lines_->FieldByName("Seq")->AsInteger(), 2);  // back where it was
  ASSERT_EQ(snapshot.Records().size(), 3u);

  // Change line 1, delete line 2, add line 4.
  lines_->First();
  lines_->Edit();
  lines_->FieldByName("QtyReceived")->SetAsFloat(100);
  lines_->Post();
  lines_->FindKey({4, 2});
  lines_->Delete();
  lines_->Append();
  lines_->FieldByName("ReceiptID")->SetAsInteger(4);
  lines_->FieldByName("Seq")->SetAsInteger(4);
  lines_->FieldByName("ItemID")->SetAsInteger(kB);
  lines_->FieldByName("QtyReceived")->SetAsFloat(4);
  lines_->FieldByName("UnitCost")->SetAsCurrency(Money(4));
  lines_->Post();
  EXPECT_EQ(NextReceiptSeq(4), 5);

  snapshot.Restore(*lines_);
  std::vector<std::tuple<int, int, double, Currency>> rows;
  for (lines_->First(); !lines_->Eof(); lines_->Next())
    rows.emplace_back(lines_->FieldByName("Seq")->AsInteger(),
                      lines_->FieldByName("ItemID")->AsInteger(),
                      lines_->FieldByName("QtyReceived")->AsFloat(),
                      lines_->FieldByName("UnitCost")->AsCurrency());
  using R = std::tuple<int, int, double, Currency>;
  EXPECT_EQ(rows,
            (std::vector<R>{R{1, kA, 1, Money(1)}, R{2, kB, 2, Money(2)}, R{3, kA, 3, Money(3)}}));
  lines_->CancelRange();
  EXPECT_EQ(lines_->RecordCount(), 4);  // the other receipt kept its line
  EXPECT_EQ(NextReceiptSeq(4), 4);
  EXPECT_EQ(NextReceiptSeq(77), 1);

  // An empty snapshot (a new receipt) removes every line entered.
  TIRecDetRecords empty;
  lines_->SetRange({5}, {5});
  empty.Take(*lines_);
  lines_->First();
  lines_->Delete();
  lines_->CancelRange();
  lines_->SetRange({4}, {4});
  // Take was not called on this one, so it holds no lines, and restoring it empties the range it
  // is given.
  TIRecDetRecords none;
  none.Restore(*lines_);
  EXPECT_EQ(lines_->RecordCount(), 0);
  lines_->CancelRange();
}

TEST_F(ReceiptRulesTest, DeletingARemovesLinesAndHeaderAndRefusesAPostedOne) {
  AddReceipt(1, "1001", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}, {kB, 2, 2}});
  AddReceipt(2, "1002", EncodeDate(2024, 3, 5), kV1, 1, {{kB, 9, 9}});
  receipts_->FindKey({2});
  receipts_->Edit();
  receipts_->FieldByName("Posted")->SetAsBoolean(true);
  receipts_->Post();
  DeleteReceipt(1);
  EXPECT_EQ(Raised([] { DeleteReceipt(2); }),
            "Unable to delete receipt '1002'...\rIt has already been posted");
  DeleteReceipt(1);  // gone already: nothing happens
  // DeleteReceipt is given only the ID, so the fixture's tables are reread before counting.
  receipts_->Refresh();
  lines_->Refresh();
  EXPECT_EQ(receipts_->RecordCount(), 1);
  EXPECT_EQ(lines_->RecordCount(), 1);
  EXPECT_TRUE(lines_->FindKey({2, 1}));
}

}  // namespace
}  // namespace kt7
