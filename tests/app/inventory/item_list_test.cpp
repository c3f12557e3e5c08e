/*
 * Drives the item list on a receipt fixture with three items: what blocks a delete, and how
 * filter, sorting, search and the printed list agree. The tests call the menu and button handlers
 * directly, and these act on the current row of tblItem, so a test first locates its item there.
 * The filter window changes the filter and caption of the open list, and both the search window
 * and the report take over that same filter. Answers to dialogs are arranged before the call that
 * opens them, because a modal window would otherwise hold up the test.
 */
#include "app/inventory/item_list.h"

#include <algorithm>
#include <cstdlib>

#include "app/common_ui/item_search.h"
#include "app/inventory/stock_browse_windows.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

// The base fixture supplies the items kA (1001, Widget) and kB (1002, Gadget); a third item, Bolt,
// shares its type with Widget so that a type filter leaves two rows to sort.
class ItemListTest : public inventorytest::ReceiptTest {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    ReceiptTest::SetUp();
    AppendRow(
        Open("GLAccnt"),
        {{"GLAccountID", 1}, {"GLAccount", "4000"}, {"AccountName", "Sales"}, {"AccountType", 3}});
    AddItem(3, "1003", "Bolt", 1, 0);
    list_ = CreateForm<TfrmItems>(Application);
    list_->Show();
  }
  void TearDown() override {
    // Windows opened from the list belong to single tests and may not exist; deleting a null
    // pointer does nothing. They go before the list and the base fixture.
    for (const char* name : {kItemsFilterWindow, kInvHistoryWindow, kInvHistoryFilterWindow,
                             kInvTotalsWindow, kInvTotalsFilterWindow})
      delete Application->FindForm(name);
    delete list_;
    ReceiptTest::TearDown();
  }
  // Reads the rows through the current filter and sort order, which is what the user sees. It
  // leaves the cursor at the end of the table, so a test has to locate its item again afterwards.
  std::vector<std::string> Numbers() {
    std::vector<std::string> numbers;
    for (list_->tblItem->First(); !list_->tblItem->Eof(); list_->tblItem->Next())
      numbers.push_back(list_->tblItem->FieldByName("ItemNo")->AsString());
    return numbers;
  }
  TfrmItems* list_ = nullptr;
};

TEST(ItemsFilterTextTest, TypeAndSuspendedChoice) {
  EXPECT_EQ(ItemsFilterText(3, TPostedChoice::No), "(ItemTypeID = 3) AND (Suspended = false)");
  // Type 0 stands for all types and adds no condition; with All for the suspended choice as well,
  // the filter is empty and not a bare pair of parentheses.
  EXPECT_EQ(ItemsFilterText(0, TPostedChoice::Yes), "(Suspended = true)");
  EXPECT_EQ(ItemsFilterText(0, TPostedChoice::All), "");
}

TEST_F(ItemListTest, DeleteIsRefusedForHistoryOrInvoiceLinesOnly) {
  // Widget gets a posted history row and Gadget an invoice line, so each meets a different
  // refusal. Both also have unposted receipt lines, which alone do not block, as Bolt shows at the
  // end.
  SetQty(kA, 1, 1);
  AddStep1();  // unposted receipt lines of A and B
  history_->Append();
  for (auto [field, value] :
       {std::pair{"ItemID", kA}, std::pair{"WarehouseID", 1}, std::pair{"GLYear", 2024},
        std::pair{"GLPeriod", 3}, std::pair{"TransType", 3}})
    history_->FieldByName(field)->SetAsInteger(value);
  history_->Post();
  AppendRow(Open("ARInvDet"), {{"ARInvoiceID", 1}, {"Seq", 1}, {"ItemID", kB}});
  ASSERT_TRUE(list_->tblItem->Locate("ItemID", kA, {}));
  dialogs_.AnswerMessage(mrOk);
  // The question comes first and the check only after it was confirmed, so the refusal arrives as
  // an exception although the answer was OK.
  EXPECT_EQ(Raised([&] { list_->mnuDeleteClick(nullptr); }),
            "Unable to delete '1001: Widget'...\rInventory History data (posted transactions) "
            "exists for this item");
  EXPECT_EQ(MessageTexts()[0], "Delete '1001: Widget'?");
  ASSERT_TRUE(list_->tblItem->Locate("ItemID", kB, {}));
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Raised([&] { list_->mnuDeleteClick(nullptr); }),
            "Unable to delete '1002: Gadget'...\rInvoice(s) exist for this item");
  // Only unposted receipt lines: deleted.
  AddReceipt(9, "1009", EncodeDate(2024, 3, 9), kV1, 1, {{3, 1, 1}});
  ASSERT_TRUE(list_->tblItem->Locate("ItemID", 3, {}));
  dialogs_.AnswerMessage(mrOk);
  list_->mnuDeleteClick(nullptr);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1001", "1002"}));
}

TEST_F(ItemListTest, FilterSortPrintAndFind) {
  auto* filter = CreateForm<TfrmItemsFilter>(Application);
  // The filter window is never shown on screen, so its show handler is called by hand before the
  // choices are made.
  filter->FormShow(nullptr);
  filter->cboItemType->SetKeyValue(1);
  // Index 1 is the choice No, which becomes Suspended = false.
  filter->rgSuspended->SetItemIndex(1);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->tblItem->Filter(), "(ItemTypeID = 1) AND (Suspended = false)");
  EXPECT_EQ(list_->Caption(), "Items (Filtered)");
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1001", "1003"}));
  // Gadget is of another type and is filtered out. The search for it must say so by name instead
  // of leaving the user on some other row unnoticed.
  EXPECT_EQ(Raised([&] { list_->LocateFound(kB); }), "'1002: Gadget' not found in list");
  list_->LocateFound(3);
  EXPECT_EQ(list_->tblItem->FieldByName("ItemNo")->AsString(), "1003");
  // Find offers the list's items only; a letter typed in the grid goes along.
  auto seen = std::make_shared<bool>(false);
  // The hook has to be in place before the key is pressed, as the handler returns only when the
  // search window has closed. The flag proves that the window did open; without it the checks
  // inside could be skipped silently.
  shelltest::WhenModal(
      kItemSearchWindow,
      [](TForm* f) {
        auto* search = static_cast<TfrmItemSearch*>(f);
        EXPECT_EQ(search->Caption(), "Find Item");
        EXPECT_EQ(search->BaseFilter, "(ItemTypeID = 1) AND (Suspended = false)");
        uitest::ProcessEvents();  // the typed letter is replayed into the box
        EXPECT_EQ(search->editFindItemDescription->Text(), "W");
        search->btnOK->Click();
      },
      seen);
  char key = 'W';
  list_->DBGrid1->OnKeyPress(list_->DBGrid1, key);
  EXPECT_TRUE(*seen);
  // The key goes in by reference and comes back as 0, which marks it as used up, so the grid does
  // not handle the letter too.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(list_->tblItem->FieldByName("ItemNo")->AsString(), "1001");

  // True sorts by description, which puts Bolt before Widget and so turns the order of the numbers
  // round.
  list_->SortBy(true);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1003", "1001"}));
  // The report is given the filter and the sort flag of the list, so it must print the same rows
  // in the same order. The positions of the two names among the texts show the order.
  TrptItems report(nullptr, list_->tblItem->Filter(), true);
  const TPageModel model = report.Prepare();
  std::vector<std::string> texts;
  for (const TReportPage& page : model.Pages())
    for (const PageText* text : page.Texts()) texts.push_back(text->text);
  const auto bolt = std::find(texts.begin(), texts.end(), "Bolt");
  const auto widget = std::find(texts.begin(), texts.end(), "Widget");
  ASSERT_NE(bolt, texts.end());
  ASSERT_NE(widget, texts.end());
  EXPECT_LT(bolt, widget);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Gadget"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "10.00"), texts.end());

  // Reset only clears the choices; OK puts them into effect and takes the mark out of the caption.
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->Caption(), "Items");
  EXPECT_EQ(Numbers().size(), 3u);
}

TEST_F(ItemListTest, TotalsAndHistoryOpenOnTheItem) {
  ASSERT_TRUE(list_->tblItem->Locate("ItemID", kA, {}));
  list_->mnuTotalsClick(nullptr);
  auto* totals = dynamic_cast<TfrmInvTotals*>(Application->FindForm(kInvTotalsWindow));
  ASSERT_NE(totals, nullptr);
  // Index 4 is the fifth line of the statement, where the totals window puts its condition.
  EXPECT_EQ(totals->qryIBalance->SQL()[4], "WHERE (B.ItemID = 1)");
  EXPECT_TRUE(totals->mnuFilter->Checked());
  list_->mnuHistoryClick(nullptr);
  auto* history = dynamic_cast<TfrmInvHistory*>(Application->FindForm(kInvHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->tblIHist->Filter(), "(ItemID = 1)");
  EXPECT_EQ(history->Caption(), "Inventory History (Filtered)");
}

TEST_F(ItemListTest, ACopyIsANewItemThatMustDifferToBeSaved) {
  ASSERT_TRUE(list_->tblItem->Locate("ItemID", kA, {}));
  list_->mnuCopyClick(nullptr);
  TfrmItem* editor = OpenEditor<TfrmItem>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New (copied) Item");
  EXPECT_EQ(editor->tblItem->FieldByName("ItemDescription")->AsString(), "Widget");
  EXPECT_EQ(editor->tblItem->FieldByName("UnitPrice")->AsCurrency(), inventorytest::Money(10));
  // The copy still has the number and description of the original, so saving it unchanged is
  // refused. The editor stays open with the unsaved item, which Cancel then discards.
  EXPECT_EQ(Raised([&] { editor->btnOKClick(nullptr); }),
            "Item no. and Description must be unique");
  editor->btnCancelClick(nullptr);
}

// Renders the item list of company F into the file that KT7_SCREENSHOT
// names; run by hand for the documentation.
TEST_F(ItemListTest, DISABLED_Screenshot) {
  const char* path = std::getenv("KT7_SCREENSHOT");
  ASSERT_NE(path, nullptr);
  AddItem(4, "1004", "Hinge, brass", 1, 0);
  AddItem(5, "1005", "Shelf bracket", 2, 2.75);
  SetCost(kA, 6);
  SetCost(kB, 6);
  list_->tblItem->Refresh();
  // Hiding and showing the list again makes it display the added items and costs before the
  // picture is taken. The DISABLED_ prefix keeps this test out of normal runs.
  list_->Hide();
  list_->Show();
  uitest::ProcessEvents();
  ASSERT_TRUE(list_->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7
