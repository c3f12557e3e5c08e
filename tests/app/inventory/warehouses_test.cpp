/*
 * Works the warehouse list and its editor over real tables, checking new names, deletes and what
 * happens when another session holds a row. A delete asks first, then looks for documents that
 * name the warehouse, then removes the warehouse together with its balance rows. The tests read
 * the results through table objects of their own, apart from the list's, so these must be
 * refreshed to show a change.
 */
#include "app/inventory/warehouses.h"

#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "inventory_fixture.h"

namespace kt7 {
namespace {

// Warehouse 1 starts with two balance rows, one of them negative, and warehouse 2 with one.
class WarehousesTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    warehouses_ = Open("Warehse");
    AppendRow(warehouses_, {{"WarehouseID", 1}, {"WarehouseName", "North"}});
    AppendRow(warehouses_, {{"WarehouseID", 2}, {"WarehouseName", "South"}});
    balance_ = Open("IBalance");
    AppendRow(balance_, {{"ItemID", 10}, {"WarehouseID", 1}, {"QtyOnHand", 4.0}});
    AppendRow(balance_, {{"ItemID", 11}, {"WarehouseID", 1}, {"QtyOnHand", -2.0}});
    AppendRow(balance_, {{"ItemID", 10}, {"WarehouseID", 2}, {"QtyOnHand", 1.0}});
  }
  TfrmWarehouses* OpenList() {
    auto* list = CreateForm<TfrmWarehouses>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Deletes warehouse `id` from the list, answering OK; the refusal, if any.
  std::string DeleteWarehouse(TfrmWarehouses* list, int id) {
    EXPECT_TRUE(list->tblWarehse->Locate("WarehouseID", id, {}));
    // The answer is queued before the click, because the question is asked and answered inside the
    // handler.
    dialogs_.AnswerMessage(mrOk);
    return Raised([&] { list->mnuDeleteClick(list); });
  }
  int Rows(TMOVARITable* table) {
    table->Refresh();
    return table->RecordCount();
  }
  TMOVARITable* warehouses_ = nullptr;
  TMOVARITable* balance_ = nullptr;
};

TEST_F(WarehousesTest, EditorNamesAndNumbersWarehousesUniqueInAnyCase) {
  TfrmWarehouses* list = OpenList();
  EXPECT_EQ(list->Caption(), "Warehouses");
  EXPECT_EQ(list->HelpContext(), 770);
  EXPECT_EQ(list->mnuListHelp->Caption(), "Warehouses &Help");
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmWarehouse>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->HelpContext(), 770);
  EXPECT_EQ(editor->Caption(), "New Warehouse");
  // The first OK meets an empty name, the second "north", which differs from the existing "North"
  // only in case. Both are refused with a message, and the editor stays open with the cursor in
  // the name box.
  uitest::Click(editor->btnOK);
  TypeInto(editor->editWarehouseName, "north");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Warehouse Name' must have a value",
                                                      "Warehouse Name must be unique"}));
  EXPECT_TRUE(editor->editWarehouseName->Focused());
  EXPECT_EQ(OpenEditor<TfrmWarehouse>(), editor);
  // The text is added to the "north" already in the box, which makes the name unique.
  Enter(editor->editWarehouseName, "-East");
  EXPECT_EQ(editor->Caption(), "north-East");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(OpenEditor<TfrmWarehouse>(), nullptr);
  // The new number is one above the highest in use, which was 2.
  EXPECT_EQ(list->tblWarehse->FieldByName("WarehouseID")->AsInteger(), 3);
  EXPECT_EQ(list->tblWarehse->FieldByName("WarehouseName")->AsString(), "north-East");
}

TEST_F(WarehousesTest, DeleteRefusesWhatDocumentsNameAndTakesBalancesAlong) {
  TfrmWarehouses* list = OpenList();
  // Only balance rows: the warehouse and its rows go, other warehouses' stay.
  EXPECT_EQ(DeleteWarehouse(list, 1), "");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'North'?"});
  // The quantities 4 and -2 do not stop the delete; both rows go with the warehouse. The key that
  // is left is item 10 in warehouse 2.
  EXPECT_EQ(Rows(warehouses_), 1);
  EXPECT_EQ(Rows(balance_), 1);
  EXPECT_TRUE(balance_->FindKey({10, 2}));

  // What names the warehouse, in the order of the checks.
  const struct {
    std::vector<const char*> tables;
    const char* reason;
  } cases[] = {
      {{"IReceipt"}, "Receipt(s) exist for this warehouse"},
      {{"IReceipt", "IHist"}, "History exists for this warehouse"},
      {{"IAdjust"}, "Adjustment(s) exist for this warehouse"},
      {{"IAdjust", "IReceipt"}, "Receipt(s) exist for this warehouse"},
  };
  // Each case gets a new number, 11 to 14, because a refused warehouse stays in the table along
  // with the rows that name it.
  int id = 10;
  for (const auto& c : cases) {
    ++id;
    AppendRow(warehouses_, {{"WarehouseID", id}, {"WarehouseName", "W" + std::to_string(id)}});
    AppendRow(balance_, {{"ItemID", 10}, {"WarehouseID", id}, {"QtyOnHand", 3.0}});
    // Rows added after the list's check tables were last opened.
    for (const char* name : c.tables) {
      const std::string table = name;
      // The tables have different keys, so the new row is given the key field of its own table,
      // with the warehouse number as its value.
      const char* key = table == "IReceipt"  ? "ReceiptID"
                        : table == "IAdjust" ? "AdjustmentID"
                                             : "ItemID";
      AppendRow(Open(table), {{"WarehouseID", id}, {key, id}});
    }
    // The warehouse was added through another table object, so the list must be refreshed before
    // it can find it.
    list->mnuRefreshClick(list);
    EXPECT_EQ(DeleteWarehouse(list, id),
              "Unable to delete 'W" + std::to_string(id) + "'...\r" + c.reason)
        << c.reason;
    EXPECT_TRUE(warehouses_->Locate("WarehouseID", id, {})) << c.reason;
    // The balance rows must survive a refusal as well. The index is switched for this search and
    // put back afterwards.
    balance_->SetIndexName("WarehouseID");
    EXPECT_TRUE(balance_->Locate("WarehouseID", id, {})) << c.reason;
    balance_->SetIndexName("");
  }

  // Cancel on the question changes nothing.
  ASSERT_TRUE(list->tblWarehse->Locate("WarehouseID", 2, {}));
  dialogs_.AnswerMessage(mrCancel);
  // Cancel leaves the handler through EAbort, and no transaction may be left open behind it.
  EXPECT_THROW(list->mnuDeleteClick(list), EAbort);
  EXPECT_TRUE(warehouses_->Locate("WarehouseID", 2, {}));
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(WarehousesTest, ALockedWarehouseRowKeepsItsBalanceRows) {
  // Another user's session holds the warehouse row in edit.
  TComponent other;
  // A session of its own makes the locks count as another user's. The database and the table must
  // both name this session, or they would not belong to it. All three are owned by the local
  // component and go when the test ends.
  auto* session = new TMOVARISession(&other);
  session->SetSessionName("otherSession");
  auto* database = new TMOVARIDatabase(&other);
  database->SetSessionName("otherSession");
  database->SetDatabaseName("otherDatabase");
  database->SetDirectory(company_);
  auto* held = new TMOVARITable(&other);
  held->SetSessionName("otherSession");
  held->SetDatabaseName("otherDatabase");
  held->SetTableName("Warehse.DAT");
  held->Open();
  ASSERT_TRUE(held->Locate("WarehouseID", 1, {}));
  // Edit takes the lock on the row and keeps it until Cancel.
  held->Edit();

  TfrmWarehouses* list = OpenList();
  const std::string refused = DeleteWarehouse(list, 1);
  EXPECT_NE(refused.find("Cannot lock record"), std::string::npos) << refused;
  // The failed delete must leave no transaction open and no part of its work behind: all three
  // balance rows are still there, including the two of warehouse 1.
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_EQ(Rows(warehouses_), 2);
  EXPECT_EQ(Rows(balance_), 3);

  // Once the other user lets go, the delete goes through.
  held->Cancel();
  EXPECT_EQ(DeleteWarehouse(list, 1), "");
  EXPECT_EQ(Rows(warehouses_), 1);
  EXPECT_EQ(Rows(balance_), 1);
}

}  // namespace
}  // namespace kt7
