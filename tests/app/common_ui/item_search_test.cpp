/*
 * Drives the item search pop-up with real key presses, focus changes and clicks, on six items
 * chosen to differ in letter case, type and first characters. OpenSearch prepares the form as a
 * caller would, then the tests type and read the table's current row. A text that matches nothing
 * is counted through the beep hook. The last tests run the form modally for its result and look it
 * up through the window registry.
 */
#include "app/common_ui/item_search.h"

#include <QTableView>

#include "../inventory/inventory_fixture.h"
#include "app/inventory/inventory_commands.h"
#include "app/inventory/item_types.h"
#include "app/inventory/warehouses.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

class ItemSearchTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    SetItemSearchBeep([this] { ++beeps_; });
    TMOVARITable* types = Open("ItemType");
    AppendRow(types, {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}});
    AppendRow(types, {{"ItemTypeID", 3}, {"TypeName", "Labour"}, {"Inventory", false}});
    TMOVARITable* items = Open("Item");
    // The order is ID, number, description, type. A100 and a200 show that case counts in numbers,
    // while the lower-case axe sits among capitalised descriptions. Items 12 and 14 are the only
    // ones of type 3.
    const std::tuple<int, const char*, const char*, int> rows[] = {
        {10, "1001", "Widget", 1}, {11, "2001", "Gadget", 1}, {12, "2101", "Bolt", 3},
        {13, "A100", "Anvil", 1},  {14, "a200", "axe", 3},    {15, "7001", "Seven", 1}};
    for (const auto& [id, no, description, type] : rows)
      AppendRow(items, {{"ItemID", id},
                        {"ItemNo", no},
                        {"ItemDescription", description},
                        {"SalesGLAccountID", 1},
                        {"ItemTypeID", type},
                        {"Suspended", false}});
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it is cleared before the fixture goes away.
    SetItemSearchBeep({});
    InventoryTest::TearDown();
  }
  // The pop-up as a caller brings it up, shown without a modal loop.
  TfrmItemSearch* OpenSearch(const char* index, int32_t item_id = 0, char key = 0) {
    // Reuses the form if one already exists, as happens when a test closes the pop-up and opens it
    // again.
    auto* search = dynamic_cast<TfrmItemSearch*>(Application->FindForm(kItemSearchWindow));
    if (search == nullptr) search = CreateForm<TfrmItemSearch>(Application);
    // A reused form still has the filter of its last opening, so this is cleared before the row is
    // located.
    search->BaseFilter.clear();
    search->tblItem->SetFiltered(false);
    if (search->tblItem->IndexName() != index) search->tblItem->SetIndexName(index);
    search->LocateItem(item_id);
    // The key has to be in place before the form is shown, because it is typed into the box at
    // that point.
    search->OpeningKey = key;
    search->Show();
    uitest::Activate(search);
    uitest::ProcessEvents();
    return search;
  }
  static std::string Current(TfrmItemSearch* s) {
    return s->tblItem->FieldByName("ItemNo")->AsString();
  }
  int beeps_ = 0;
};

TEST_F(ItemSearchTest, TypingMovesToTheFirstNumberThatBeginsWithTheText) {
  TfrmItemSearch* search = OpenSearch("ItemNo");
  EXPECT_EQ(search->Caption(), "Item");
  EXPECT_TRUE(search->editFindItemNo->Focused());
  uitest::TypeText("2");
  EXPECT_EQ(Current(search), "2001");
  uitest::TypeText("1");
  EXPECT_EQ(Current(search), "2101");
  // No number begins with 219: the 9 is dropped with a beep, and the text stays 21 on item 2101.
  uitest::TypeText("9");
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(search->editFindItemNo->Text(), "21");
  EXPECT_EQ(Current(search), "2101");
  uitest::PressKey(Qt::Key_Backspace);  // only edits the box
  EXPECT_EQ(search->editFindItemNo->Text(), "2");
  // Backspace does not search again. The text "2" alone would lead to 2001, but the row stays on
  // 2101.
  EXPECT_EQ(Current(search), "2101");
  EXPECT_EQ(beeps_, 1);

  // Letter case counts in numbers.
  search->editFindItemNo->SetText("");
  uitest::TypeText("a");
  EXPECT_EQ(Current(search), "a200");
  search->editFindItemNo->SetText("");
  uitest::TypeText("A");
  EXPECT_EQ(Current(search), "A100");
  EXPECT_EQ(search->SelectedItemID(), 13);
}

TEST_F(ItemSearchTest, DescriptionsAreFoundInAnyCaseAndEachBoxEmptiesTheOther) {
  TfrmItemSearch* search = OpenSearch("ItemNo");
  uitest::TypeText("20");
  search->editFindItemDescription->SetFocus();
  uitest::ProcessEvents();
  // Entering one box empties the other, so only one search text is in play at a time.
  EXPECT_EQ(search->editFindItemNo->Text(), "");
  uitest::TypeText("wid");
  EXPECT_EQ(search->tblItem->IndexName(), "ItemDescription1");
  EXPECT_EQ(search->tblItem->FieldByName("ItemDescription")->AsString(), "Widget");
  EXPECT_EQ(search->editFindItemDescription->Text(), "wid");
  EXPECT_EQ(beeps_, 0);
  search->editFindItemNo->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(search->editFindItemDescription->Text(), "");
  // Up and Down move the grid's row (descriptions in order: ..., Seven, Widget).
  uitest::PressKey(Qt::Key_Up);
  // The arrow key is pressed in the number box, but it hands the focus to the grid as it moves the
  // row.
  EXPECT_TRUE(search->DBGrid1->Focused());
  EXPECT_EQ(search->tblItem->FieldByName("ItemDescription")->AsString(), "Seven");
}

TEST_F(ItemSearchTest, LocateFallsBackToTheFirstRowAndTheOpeningKeyIsReplayed) {
  TfrmItemSearch* search = OpenSearch("ItemNo", 12);
  EXPECT_EQ(search->SelectedItemID(), 12);
  // An unknown ID goes to the first row in the current order. An ID of 0 does the same, and 12 is
  // located in between so that the second fallback has a row to move away from.
  search->LocateItem(99);
  EXPECT_EQ(Current(search), "1001");
  search->LocateItem(12);
  search->LocateItem(0);
  EXPECT_EQ(Current(search), "1001");
  search->Close();

  search = OpenSearch("ItemNo", 0, '7');
  EXPECT_EQ(search->editFindItemNo->Text(), "7");
  EXPECT_EQ(Current(search), "7001");
  search->Close();
  // The index in use decides which box gets the focus and the opening key: the description index
  // sends "b" to the description box, where it finds Bolt.
  search = OpenSearch("ItemDescription1", 0, 'b');
  EXPECT_TRUE(search->editFindItemDescription->Focused());
  EXPECT_EQ(search->editFindItemDescription->Text(), "b");
  EXPECT_EQ(search->tblItem->FieldByName("ItemDescription")->AsString(), "Bolt");
  search->Close();
  search = OpenSearch("ItemNo", 0, 0);
  EXPECT_EQ(search->editFindItemNo->Text(), "");
  EXPECT_EQ(beeps_, 0);
}

TEST_F(ItemSearchTest, TheTypeNarrowsTheCallersFilter) {
  TfrmItemSearch* search = OpenSearch("ItemNo");
  search->BaseFilter = "(Suspended = false)";
  search->tblItem->SetFilterText(search->BaseFilter);
  search->tblItem->SetFiltered(true);
  search->cboItemType->SetKeyValue(3);
  // Setting the value in code is followed by a direct call of the handler that runs when the user
  // closes the list.
  search->cboItemTypeCloseUp(search->cboItemType);
  EXPECT_EQ(search->tblItem->Filter(), "(Suspended = false) AND (ItemTypeID = 3)");
  search->tblItem->First();
  EXPECT_EQ(search->tblItem->RecordCount(), 2);
  search->cboItemType->SetFocus();
  // Delete empties the type box and leaves the caller's filter alone in force. Below, where the
  // caller has none, the same key turns filtering off.
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_EQ(search->cboItemType->Text(), "");
  EXPECT_EQ(search->tblItem->Filter(), "(Suspended = false)");
  EXPECT_TRUE(search->tblItem->Filtered());

  search->BaseFilter.clear();
  search->cboItemType->SetKeyValue(3);
  search->cboItemTypeCloseUp(search->cboItemType);
  EXPECT_EQ(search->tblItem->Filter(), "ItemTypeID = 3");
  EXPECT_TRUE(search->tblItem->Filtered());
  search->cboItemType->SetFocus();
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_FALSE(search->tblItem->Filtered());
}

TEST_F(ItemSearchTest, AClickOnACellAcceptsTheRow) {
  // Made directly and not through OpenSearch, since RunModal shows the form itself.
  auto* search = CreateForm<TfrmItemSearch>(Application);
  search->LocateItem(0);
  const auto click_second_row = [&] {
    QTableView* view = search->DBGrid1->View();
    // Rows and columns count from 0, so this is the second row. In number order that is 2001, the
    // item with ID 11.
    const QModelIndex cell = view->model()->index(1, 1);
    uitest::ClickAt(view->viewport(), view->visualRect(cell).center());
    if (search->ModalResult() == mrNone) {
      // The offscreen platform may swallow the release that makes a click.
      QMetaObject::invokeMethod(view, "clicked", Q_ARG(QModelIndex, view->currentIndex()));
    }
  };
  EXPECT_EQ(uitest::RunModal(search, {[] {}, click_second_row}), mrOk);
  // The button area starts where the grid ends, so the form's visible height stops exactly at the
  // grid's lower edge.
  EXPECT_EQ(search->SelectedItemID(), 11);
  // The buttons lie out of sight under the grid; Enter and Esc reach them.
  EXPECT_EQ(search->ClientHeight(), search->DBGrid1->Top() + search->DBGrid1->Height());
  EXPECT_EQ(uitest::RunModal(search, [] { uitest::PressKey(Qt::Key_Escape); }), mrCancel);
  EXPECT_EQ(uitest::RunModal(search, [] { uitest::PressKey(Qt::Key_Return); }), mrOk);
}

TEST_F(ItemSearchTest, ThePopUpIsFoundByItsNameOnceRegistered) {
  RegisterInventoryWindows();
  TForm* made = FindOrCreateWindow(kItemSearchWindow);
  EXPECT_NE(dynamic_cast<TfrmItemSearch*>(made), nullptr);
  // The second lookup must return the form already made, not another.
  EXPECT_EQ(FindOrCreateWindow(kItemSearchWindow), made);
  // The registrations are undone so that they don't outlast this test.
  for (const char* name : {kItemTypesWindow, kWarehousesWindow, kItemSearchWindow})
    UnregisterWindowClass(name);
}

}  // namespace
}  // namespace kt7
