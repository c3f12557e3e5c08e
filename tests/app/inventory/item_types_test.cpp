/*
 * Exercises the item type list, the editor it opens, the printouts of types and warehouses, and
 * the registration of the two list windows. Tests call the list's menu handlers directly, pick up
 * the resulting editor with OpenEditor and finish it with OK or Close. The table component types_
 * plays a second user: it adds rows behind the list's back and, once refreshed, shows what was
 * really stored. Answers to questions are given to dialogs_ before the call that asks, since the
 * question is put and answered inside that call.
 */
#include "app/inventory/item_types.h"

#include <algorithm>

#include "app/inventory/inventory_commands.h"
#include "app/inventory/inventory_reports.h"
#include "app/shell/window_registry.h"
#include "inventory_fixture.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"

namespace kt7 {
namespace {

class ItemTypesTest : public inventorytest::InventoryTest {
 protected:
  TfrmItemTypes* OpenList() {
    auto* list = CreateForm<TfrmItemTypes>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Adds a stocked type straight to the table, past the editor's numbering and checks. Method 1 is
  // average cost and 2 is standard; the editor's radio group counts from 0, so they show there as
  // index 0 and 1.
  void AddType(int id, const char* name, int method = 1) {
    AppendRow(
        types_,
        {{"ItemTypeID", id}, {"TypeName", name}, {"Inventory", true}, {"CostingMethod", method}});
  }
  void SetUp() override {
    InventoryTest::SetUp();
    types_ = Open("ItemType");
  }
  TMOVARITable* types_ = nullptr;
};

TEST_F(ItemTypesTest, NewTypeStartsStockedAtAverageCostAndIsNumberedFromTheLargest) {
  TfrmItemTypes* list = OpenList();
  EXPECT_EQ(list->Caption(), "Item Types");
  EXPECT_EQ(list->HelpContext(), 760);
  EXPECT_EQ(list->mnuListHelp->Caption(), "Item Types &Help");
  // The grid is exactly twelve rows high, with one grid line counted for each row, so no partly
  // visible row is left at the bottom.
  EXPECT_EQ(list->DBGrid1->ClientHeight(),
            12 * (list->DBGrid1->DefaultRowHeight() + list->DBGrid1->GridLineWidth()));
  // Delete on an empty list asks nothing; Edit there makes a new type.
  list->mnuDeleteClick(list);
  EXPECT_TRUE(dialogs_.Messages().empty());
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmItemType>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->HelpContext(), 760);
  EXPECT_EQ(editor->tblItemType->State(), dsInsert);
  EXPECT_EQ(editor->Caption(), "New Item Type");
  EXPECT_TRUE(editor->chkInventory->Checked());
  EXPECT_EQ(editor->rgCostingMethod->ItemIndex(), 0);
  EXPECT_TRUE(editor->rgCostingMethod->Enabled());
  Enter(editor->editTypeName, "Parts");
  EXPECT_EQ(editor->Caption(), "Parts");
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(OpenEditor<TfrmItemType>(), nullptr);
  // In an empty table the numbering starts at 1.
  EXPECT_EQ(list->tblItemType->FieldByName("ItemTypeID")->AsInteger(), 1);
  EXPECT_EQ(list->tblItemType->FieldByName("TypeName")->AsString(), "Parts");

  // After 1, 2 and 7 comes 8; the list is on the saved type.
  AddType(2, "Labour");
  // The gap between 2 and 7 is there on purpose: the next number is the largest plus one, 8, and
  // not the first free one, 3.
  AddType(7, "Freight");
  list->mnuNewClick(list);
  editor = OpenEditor<TfrmItemType>();
  Enter(editor->editTypeName, "Service");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(list->tblItemType->FieldByName("ItemTypeID")->AsInteger(), 8);
  EXPECT_EQ(list->tblItemType->FieldByName("TypeName")->AsString(), "Service");

  // An edited type keeps its identity.
  ASSERT_TRUE(list->tblItemType->Locate("ItemTypeID", 2, {}));
  // The key goes to whichever control has the focus, so the list is activated and its grid focused
  // again after the editor has closed.
  uitest::Activate(list);
  list->DBGrid1->SetFocus();
  uitest::PressKey(Qt::Key_Return);  // Enter in the grid edits
  editor = OpenEditor<TfrmItemType>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "Labour");
  // The editor opens with the name selected: what is typed replaces it.
  TypeInto(editor->editTypeName, "Labours");
  uitest::Click(editor->btnOK);
  types_->Refresh();
  ASSERT_TRUE(types_->Locate("ItemTypeID", 2, {}));
  EXPECT_EQ(types_->FieldByName("TypeName")->AsString(), "Labours");
  // Parts, Labour, Freight and Service: the edit changed a row and added none.
  EXPECT_EQ(types_->RecordCount(), 4);
}

TEST_F(ItemTypesTest, NameIsRequiredAndUniqueInAnyCase) {
  AddType(1, "Parts");
  TfrmItemTypes* list = OpenList();
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmItemType>();
  // The first click meets an empty name, the second "parts" against the stored "Parts". Both
  // refusals leave the same editor open on its unsaved row.
  uitest::Click(editor->btnOK);
  TypeInto(editor->editTypeName, "parts");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Type Name' must have a value",
                                                      "Type Name must be unique"}));
  EXPECT_EQ(OpenEditor<TfrmItemType>(), editor);
  EXPECT_TRUE(editor->editTypeName->Focused());
  EXPECT_EQ(editor->tblItemType->State(), dsInsert);
  EXPECT_EQ(types_->RecordCount(), 1);
}

TEST_F(ItemTypesTest, AnIdentityAnotherUserTookFirstIsTakenAgain) {
  AddType(1, "Parts");
  TfrmItemTypes* list = OpenList();
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmItemType>();
  // Another user saves a type with the identity this editor just took.
  const TDataSetNotifyEvent numbering = editor->tblItemType->BeforePost;
  bool raced = false;
  // The number is assigned first and then taken by the other row, so the post that follows meets a
  // duplicate key. Parts has 1, the editor picks 2, Labour is stored with 2, and the next try
  // gives Tools 3.
  editor->tblItemType->BeforePost = [&](TDataSet* d) {
    numbering(d);
    // The rival row is added on the first pass alone; otherwise each new try would lose its number
    // again.
    if (!raced) AddType(d->FieldByName("ItemTypeID")->AsInteger(), "Labour");
    raced = true;
  };
  TypeInto(editor->editTypeName, "Tools");
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  types_->Refresh();
  ASSERT_TRUE(types_->Locate("TypeName", "Tools", {}));
  EXPECT_EQ(types_->FieldByName("ItemTypeID")->AsInteger(), 3);
  EXPECT_EQ(types_->RecordCount(), 3);
}

TEST_F(ItemTypesTest, UntickingInventoryGreysTheMethodButKeepsItsCode) {
  // Method 2 differs from the default of a new type, so a save that reset the code to 1 would be
  // noticed.
  AddType(1, "Parts", 2);
  TfrmItemTypes* list = OpenList();
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmItemType>();
  EXPECT_EQ(editor->rgCostingMethod->ItemIndex(), 1);
  uitest::Click(editor->chkInventory);
  EXPECT_FALSE(editor->chkInventory->Checked());
  EXPECT_FALSE(editor->rgCostingMethod->Enabled());
  uitest::Click(editor->btnOK);
  types_->Refresh();
  ASSERT_TRUE(types_->Locate("ItemTypeID", 1, {}));
  EXPECT_FALSE(types_->FieldByName("Inventory")->AsBoolean());
  // The stored code is still 2 although the type is no longer stocked, so disabling the group does
  // not clear its value.
  EXPECT_EQ(types_->FieldByName("CostingMethod")->AsInteger(), 2);

  list->mnuEditClick(list);
  editor = OpenEditor<TfrmItemType>();
  EXPECT_FALSE(editor->rgCostingMethod->Enabled());
  uitest::Click(editor->chkInventory);
  EXPECT_TRUE(editor->rgCostingMethod->Enabled());
}

TEST_F(ItemTypesTest, ClosingAsksOnlyAfterAChange) {
  AddType(1, "Parts");
  TfrmItemTypes* list = OpenList();
  // An untouched new type is dropped silently.
  list->mnuNewClick(list);
  OpenEditor<TfrmItemType>()->Close();
  // Pending events are run before the editor is looked for, so that any release left to the event
  // loop is done.
  uitest::ProcessEvents();
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(OpenEditor<TfrmItemType>(), nullptr);
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);

  // Cancel keeps the editor, No drops the change, Yes saves it.
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmItemType>();
  TypeInto(editor->editTypeName, "Tools");
  // Cancel comes first because it leaves the editor and its typed name in place, and the same
  // editor can then be closed again with No.
  dialogs_.AnswerMessage(mrCancel);
  editor->Close();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you want to save changes?"});
  EXPECT_EQ(OpenEditor<TfrmItemType>(), editor);
  dialogs_.AnswerMessage(mrNo);
  editor->Close();
  uitest::ProcessEvents();
  EXPECT_EQ(OpenEditor<TfrmItemType>(), nullptr);
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);

  list->mnuNewClick(list);
  editor = OpenEditor<TfrmItemType>();
  TypeInto(editor->editTypeName, "Tools");
  dialogs_.AnswerMessage(mrYes);
  editor->Close();
  uitest::ProcessEvents();
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 2);
  // After Yes the list stands on the saved type, as it does after OK.
  EXPECT_EQ(list->tblItemType->FieldByName("TypeName")->AsString(), "Tools");
}

TEST_F(ItemTypesTest, ATypeAnyItemHasStaysEvenWhenTheItemCameAfterTheCheckOpened) {
  AddType(1, "Parts");
  AddType(2, "Labour");
  TfrmItemTypes* list = OpenList();
  ASSERT_TRUE(list->tblItemType->Locate("ItemTypeID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  // Declining raises EAbort, the exception that ends an action silently, so the question is the
  // one message recorded.
  EXPECT_THROW(list->mnuDeleteClick(list), EAbort);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'Parts'?"});

  // The lookups' item table is open before the (suspended) item is added
  // through another component, as another user would add it.
  TMOVARITable* items = Open("Item");
  dmLookUps->tblItem->Open();
  AppendRow(items, {{"ItemID", 10000}, {"ItemTypeID", 1}, {"Suspended", true}});
  dialogs_.AnswerMessage(mrOk);
  // The question is answered with OK and the refusal comes after it, so the check for items runs
  // once the user has confirmed and sees the row added since the table was opened. A suspended
  // item counts as well.
  EXPECT_EQ(Raised([&] { list->mnuDeleteClick(list); }),
            "Unable to delete 'Parts'...\rItem(s) exist for this item type");
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 2);

  // No item has type 2, so the same steps now go through and leave one type.
  ASSERT_TRUE(list->tblItemType->Locate("ItemTypeID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);
  EXPECT_FALSE(types_->Locate("ItemTypeID", 2, {}));
}

TEST_F(ItemTypesTest, ListsAreRegisteredByComponentName) {
  RegisterInventoryWindows();
  EXPECT_TRUE(WindowClassRegistered("frmItemTypes"));
  EXPECT_TRUE(WindowClassRegistered("frmWarehouses"));
  // No such window exists yet, so the registered class is used to make one; the cast shows that
  // the name leads to the right form.
  TForm* made = FindOrCreateWindow("frmItemTypes");
  EXPECT_NE(dynamic_cast<TfrmItemTypes*>(made), nullptr);
  UnregisterWindowClass("frmItemTypes");
  UnregisterWindowClass("frmWarehouses");
}

// The texts are copied out of the page in the page's own order. Callers pass a page of a temporary
// model, which is gone after the statement, so the result must not point into it.
std::vector<std::string> PageTexts(const TReportPage& page) {
  std::vector<std::string> texts;
  for (const PageText* text : page.Texts()) texts.push_back(text->text);
  return texts;
}

TEST_F(ItemTypesTest, PrintoutsListNamesInOrderAndPrintWhenEmpty) {
  {
    // The inner block ends this report before any type is added. An empty table still gives one
    // full page with its title, column heading and footer.
    TrptItemTypes empty(nullptr);
    const TPageModel model = empty.Prepare();
    ASSERT_EQ(model.PageCount(), 1);
    for (const char* text : {"Item Types", "Name", "Page 1"})
      EXPECT_NE(model.Page(1).FindText(text), nullptr) << text;
    EXPECT_EQ(model.Page(1).TextsContaining("Printed at ").size(), 1u);
  }
  // The names are added out of order: by ItemTypeID they would print as zinc, Brass, copper.
  AddType(1, "zinc");
  AddType(2, "Brass");
  AddType(3, "copper");
  TrptItemTypes report(nullptr);
  const std::vector<std::string> texts = PageTexts(report.Prepare().Page(1));
  const auto at = [&](const char* t) { return std::find(texts.begin(), texts.end(), t); };
  // A text that is not found gives end(), which lies after all the others, so a missing "zinc"
  // would pass the order checks below. A missing "Brass" or "copper" fails them without help.
  ASSERT_NE(at("zinc"), texts.end());
  EXPECT_LT(at("Brass"), at("copper"));
  EXPECT_LT(at("copper"), at("zinc"));

  TMOVARITable* warehouses = Open("Warehse");
  AppendRow(warehouses, {{"WarehouseID", 1}, {"WarehouseName", "South"}});
  AppendRow(warehouses, {{"WarehouseID", 2}, {"WarehouseName", "North"}});
  TrptWarehouses list(nullptr);
  const std::vector<std::string> rows = PageTexts(list.Prepare().Page(1));
  const auto row = [&](const char* t) { return std::find(rows.begin(), rows.end(), t); };
  ASSERT_NE(row("Warehouses"), rows.end());
  ASSERT_NE(row("South"), rows.end());
  EXPECT_LT(row("North"), row("South"));
}

class ItemTypesPrintTest : public inventorytest::InventoryTest {
 protected:
  // The switch is kept by Printers(), outside the fixture, so it is turned back on here, where it
  // happens even if the test stops at a failed check.
  void TearDown() override {
    Printers().SetPdfPrinterEnabled(true);
    InventoryTest::TearDown();
  }
};

TEST_F(ItemTypesPrintTest, WithoutAnyPrinterTheMessageAndNoReport) {
  // Printers come from two sources, the system and the built-in PDF printer. Both have to be
  // emptied before there is no default printer.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(false);
  auto* list = CreateForm<TfrmItemTypes>(Application);
  // Counted after the list is made, so an equal count later means that the refused print left no
  // preview or other form behind.
  const int forms = Application->FormCount();
  EXPECT_EQ(Raised([&] { list->mnuPrintClick(list); }),
            "You do not have a default printer defined.\r\rTo preview or print reports a "
            "printer must be defined, though not necessarily attached.");
  EXPECT_EQ(Application->FormCount(), forms);
}

}  // namespace
}  // namespace kt7
