/*
 * Drives the item editor through its controls and checks its messages, its focus and the rows it
 * writes. A test gets an editor on a freshly appended item from NewItem, fills the remaining
 * fields with Complete, clicks OK and reads the outcome. Saved rows are read through items_, a
 * table component apart from the editor's own tblItem, so it is refreshed before it is counted.
 * The company row written in SetUp supplies the account defaults and has to be there before
 * NewItem appends. The last two tests run with a main window, because they go through the type
 * button to the item type list.
 */
#include "app/inventory/item.h"

#include <algorithm>

#include "app/inventory/inventory_commands.h"
#include "app/inventory/item_types.h"
#include "app/inventory/warehouses.h"
#include "app/shell/window_registry.h"
#include "inventory_fixture.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

class ItemEditorTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    AddItemReferences();
    // The defaults cover both cases a new item meets: 1 and 3 arrive in the editor as accounts
    // 4001 and 4003, while 0 stands for no account and leaves the item's field null.
    AppendRow(Open("Company"), {{"CompanyName", "Test"},
                                {"DfltSalesGLAccountID", 1},
                                {"DfltCOGSGLAccountID", 0},
                                {"DfltInventoryGLAccountID", 3}});
    items_ = Open("Item");
  }
  // The append comes before Show, so the editor opens on the new item with its defaults in place.
  // Activation follows because the tests ask which control has the focus.
  TfrmItem* NewItem() {
    auto* editor = CreateForm<TfrmItem>(Application);
    editor->tblItem->Append();
    editor->Show();
    uitest::Activate(editor);
    return editor;
  }
  // Fills what a valid item needs that the defaults leave out.
  void Complete(TfrmItem* editor) {
    // The description goes through its edit box, as a user would type it; the type and the account
    // are set on the fields directly. Account 2 is needed because the company default of 0 leaves
    // cost of goods sold empty while the inventory account is filled, a pair that OK refuses.
    Enter(editor->editItemDescription, "Widget");
    editor->tblItem->FieldByName("ItemTypeID")->SetAsInteger(1);
    editor->tblItem->FieldByName("COGSGLAccountID")->SetAsInteger(2);
  }
  int ItemCount() {
    items_->Refresh();
    return items_->RecordCount();
  }
  TMOVARITable* items_ = nullptr;
};

TEST_F(ItemEditorTest, ANewItemIsNumberedTakesTheDefaultsAndIsSaved) {
  TfrmItem* editor = NewItem();
  EXPECT_EQ(editor->Caption(), "New Item");
  EXPECT_EQ(editor->HelpContext(), 710);
  EXPECT_EQ(editor->PageControl1->ActivePageIndex(), 0);
  EXPECT_TRUE(editor->editItemNo->Focused());
  EXPECT_EQ(editor->editItemNo->Text(), "1001");
  EXPECT_EQ(editor->tblItem->FieldByName("ItemID")->AsInteger(), 10000);
  EXPECT_FALSE(editor->tblItem->FieldByName("Suspended")->AsBoolean());
  EXPECT_EQ(editor->SalesGLAccount->Edit->Text(), "4001");
  EXPECT_TRUE(editor->tblItem->FieldByName("COGSGLAccountID")->IsNull());  // default 0
  EXPECT_EQ(editor->InventoryGLAccount->Edit->Text(), "4003");
  Complete(editor);
  EXPECT_EQ(editor->Caption(), "Widget");
  uitest::Click(editor->btnOK);
  // The streamed text is evaluated when the check fails, so index 0 is read when there is at least
  // one message.
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  ASSERT_EQ(ItemCount(), 1);
  items_->First();
  EXPECT_EQ(items_->FieldByName("ItemID")->AsInteger(), 10000);
  EXPECT_EQ(items_->FieldByName("ItemNo")->AsString(), "1001");
  EXPECT_EQ(items_->FieldByName("COGSGLAccountID")->AsInteger(), 2);
}

TEST_F(ItemEditorTest, AFailedCheckBringsItsPageForwardAndKeepsTheEditorOpen) {
  TfrmItem* editor = NewItem();
  Complete(editor);
  // Emptying this account after Complete leaves the inventory account at its default of 3, which
  // is the combination the check refuses. The editor opened on page 0, so the switch to the
  // accounts page is the check's doing.
  editor->tblItem->FieldByName("COGSGLAccountID")->Clear();
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(),
            "Field 'Cost of Goods Sold GL Account' must have a value if 'Inventory GL Account' "
            "entered");
  EXPECT_EQ(editor->PageControl1->ActivePage(), editor->tabGLAccounts);
  EXPECT_TRUE(editor->COGSGLAccount->Edit->Focused());

  // The first fault has to be mended before the second can show. Type 2 is costed at standard, and
  // the new item has no standard cost yet.
  editor->tblItem->FieldByName("COGSGLAccountID")->SetAsInteger(2);
  editor->tblItem->FieldByName("ItemTypeID")->SetAsInteger(2);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(),
            "Field 'Standard Cost' must have a value if Item Type costing method is standard");
  EXPECT_EQ(editor->PageControl1->ActivePageIndex(), 0);
  EXPECT_TRUE(editor->editStandardCost->Focused());
  EXPECT_EQ(ItemCount(), 0);
  EXPECT_EQ(OpenEditor<TfrmItem>(), editor);
  EXPECT_EQ(editor->tblItem->State(), dsInsert);
}

TEST_F(ItemEditorTest, ADescriptionInAnotherCaseIsADuplicate) {
  // The item number A1 differs from the 1001 the new item will get, so the clash comes from the
  // description alone: "WIDGET" against "Widget".
  AppendRow(items_, {{"ItemID", 9000},
                     {"ItemNo", "A1"},
                     {"ItemDescription", "WIDGET"},
                     {"SalesGLAccountID", 1},
                     {"ItemTypeID", 1}});
  TfrmItem* editor = NewItem();
  Complete(editor);
  // Moves the focus off the number box, where a new item starts, so that finding it there
  // afterwards shows that the refusal put it back.
  editor->editUnitPrice->SetFocus();
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Item no. and Description must be unique");
  EXPECT_TRUE(editor->editItemNo->Focused());
  EXPECT_EQ(OpenEditor<TfrmItem>(), editor);
  EXPECT_EQ(ItemCount(), 1);
}

TEST_F(ItemEditorTest, WithoutTheCounterTheNumberIsTypedAndTheIdentityTakenOnSave) {
  TMOVARITable* holder = Table("ItemCtl");
  // Exclusive use must be asked for before the table is opened. While this component holds
  // ItemCtl, the editor can draw neither an item number nor an ItemID, so both start empty.
  holder->SetExclusive(true);
  holder->Open();
  TfrmItem* editor = NewItem();
  EXPECT_EQ(editor->editItemNo->Text(), "");
  EXPECT_TRUE(editor->tblItem->FieldByName("ItemID")->IsNull());
  Enter(editor->editItemNo, "W-1");
  Complete(editor);
  // Still held: nothing is written without an identity.
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Unable to assign an item ID; please try again");
  EXPECT_EQ(ItemCount(), 0);
  EXPECT_EQ(editor->tblItem->FieldByName("ItemNo")->AsString(), "W-1");

  // Closing releases the counter, and a second click in the same editor now succeeds. The identity
  // is 10000, the same first value as in an undisturbed run, so the refused save used none up. The
  // typed number W-1 stays and is not replaced by 1001.
  holder->Close();
  uitest::Click(editor->btnOK);
  ASSERT_EQ(ItemCount(), 1);
  items_->First();
  EXPECT_EQ(items_->FieldByName("ItemID")->AsInteger(), 10000);
  EXPECT_EQ(items_->FieldByName("ItemNo")->AsString(), "W-1");
}

TEST_F(ItemEditorTest, AnUnknownAccountNumberKeepsTheFocusUntilEsc) {
  TfrmItem* editor = NewItem();
  editor->PageControl1->SetActivePage(editor->tabGLAccounts);
  TEdit* sales = editor->SalesGLAccount->Edit;
  sales->SetFocus();
  sales->SetText("9999");
  // Tab tries to leave the box, which sets off the lookup of 9999. The item's field still holds
  // account 1 at that point, so Esc can bring back 4001.
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(MessageTexts().back(),
            "GL Account '9999' not found...\rEnter a different account number or press Esc to "
            "undo");
  EXPECT_TRUE(sales->Focused());
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(sales->Text(), "4001");
  EXPECT_EQ(editor->tblItem->FieldByName("SalesGLAccountID")->AsInteger(), 1);
}

TEST_F(ItemEditorTest, UntickingReadOnlyLetsTheAverageCostBeTyped) {
  TfrmItem* editor = NewItem();
  EXPECT_TRUE(editor->chkReadOnly->Checked());
  EXPECT_TRUE(editor->editWgtAvgCost->ReadOnly());
  uitest::Click(editor->chkReadOnly);
  EXPECT_FALSE(editor->editWgtAvgCost->ReadOnly());
  EXPECT_TRUE(editor->editWgtAvgCost->Focused());
  // Unticking has already moved the focus into the cost box. The text stays as typed, 12.5, while
  // the box has the focus, and takes its two decimals, 12.50, on leaving.
  TypeInto(editor->editWgtAvgCost, "12.5");
  EXPECT_EQ(editor->editWgtAvgCost->Text(), "12.5");
  EXPECT_TRUE(editor->editWgtAvgCost->Focused());
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(editor->editWgtAvgCost->Text(), "12.50");
  Complete(editor);
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  ASSERT_EQ(ItemCount(), 1);
  items_->First();
  EXPECT_DOUBLE_EQ(items_->FieldByName("WgtAvgCost")->AsFloat(), 12.5);
}

class ItemEditorMainTest : public ItemEditorTest {
 protected:
  // The access test sets the user and the security switch on main_, so the fixture has to make a
  // main window.
  bool WithMainWindow() const override { return true; }
};

TEST_F(ItemEditorMainTest, TheTypeButtonShowsTheTypeListOnTheItemsTypeToThoseWithTheRight) {
  RegisterInventoryWindows();
  TfrmItem* editor = NewItem();
  ASSERT_TRUE(editor->btnItemType->Enabled());
  editor->tblItem->FieldByName("ItemTypeID")->SetAsInteger(2);
  AppendRow(Open("Users"), {{"UserName", "Bob"}, {"ItemTypes", false}});
  // Bob's row was added through another table component, so the main window's own users table is
  // refreshed before the right is looked up.
  main_->tblUsers->Refresh();
  main_->SecurityActive = true;
  main_->CurrentUserName = "Bob";
  uitest::Click(editor->btnItemType);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Bob is not allowed access to Item Types."});
  EXPECT_EQ(Application->FindForm(kItemTypesWindow), nullptr);

  // With security off the same click goes through, although Bob's row still denies him the right.
  main_->SecurityActive = false;
  uitest::Click(editor->btnItemType);
  auto* types = dynamic_cast<TfrmItemTypes*>(Application->FindForm(kItemTypesWindow));
  ASSERT_NE(types, nullptr) << (dialogs_.Messages().empty() ? "" : MessageTexts()[0]);
  EXPECT_TRUE(types->Visible());
  EXPECT_EQ(types->tblItemType->FieldByName("ItemTypeID")->AsInteger(), 2);
  // The list window is already open here, and the second click moves that same window: types stays
  // valid and now stands on "Parts".
  editor->tblItem->FieldByName("ItemTypeID")->SetAsInteger(7);  // gone: the first row
  uitest::Click(editor->btnItemType);
  EXPECT_EQ(types->tblItemType->FieldByName("TypeName")->AsString(), "Parts");
  // Takes back what RegisterInventoryWindows added, so the registrations do not carry over into
  // the next test.
  UnregisterWindowClass(kItemTypesWindow);
  UnregisterWindowClass(kWarehousesWindow);
}

// A type made through the type button is in the item's type box at once,
// without reopening the item.
TEST_F(ItemEditorMainTest, ATypeMadeThroughTheTypeButtonIsListedAtOnce) {
  RegisterInventoryWindows();
  TfrmItem* editor = NewItem();
  // A copy taken before the new type exists; the zero count shows that the later match comes from
  // the save.
  const std::vector<std::string> before = editor->cboItemType->ListItems();
  EXPECT_EQ(std::count(before.begin(), before.end(), "Services"), 0);
  uitest::Click(editor->btnItemType);
  auto* types = dynamic_cast<TfrmItemTypes*>(Application->FindForm(kItemTypesWindow));
  ASSERT_NE(types, nullptr);
  types->mnuNewClick(types);
  auto* type_editor = OpenEditor<TfrmItemType>();
  ASSERT_NE(type_editor, nullptr);
  Enter(type_editor->editTypeName, "Services");
  uitest::Click(type_editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  const std::vector<std::string> after = editor->cboItemType->ListItems();
  // Exactly one entry: the refreshed box neither misses the new type nor lists it twice.
  EXPECT_EQ(std::count(after.begin(), after.end(), "Services"), 1);
  UnregisterWindowClass(kItemTypesWindow);
  UnregisterWindowClass(kWarehousesWindow);
}

}  // namespace
}  // namespace kt7
