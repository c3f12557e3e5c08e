/*
 * Checks the rules for new and edited items against real tables: how item numbers and identities
 * are taken from the ItemCtl counters, which required-field or lookup failure is reported first,
 * and how the item search filter is put together. The counter tests set the ItemCtl row, take
 * numbers into an item in insert state, then read the row back. The check tests fill an unposted
 * item with valid values, spoil a few of them and compare the first message returned. The filter
 * test needs no tables.
 */
#include "app/common/item_rules.h"

#include "../inventory/inventory_fixture.h"

namespace kt7 {
namespace {

class ItemRulesTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    ctl_ = Table("ItemCtl");  // open only while the test reads it
    item_ = Open("Item");
  }
  // Edits the first row when there is one, so repeated calls from a loop keep the table at the
  // single row that Counter expects. The table is closed again before the routines under test ask
  // for numbers.
  void SetCounters(const Variant& next_no, const Variant& next_id) {
    ctl_->Open();
    ctl_->First();
    if (ctl_->Eof())
      ctl_->Append();
    else
      ctl_->Edit();
    ctl_->FieldByName("NextItemNo")->SetValue(next_no);
    ctl_->FieldByName("NextItemID")->SetValue(next_id);
    ctl_->Post();
    ctl_->Close();
  }
  // A row count other than one fails the test without leaving the method, so the table is still
  // closed for the steps that follow.
  int Counter(const char* name) {
    ctl_->Open();
    EXPECT_EQ(ctl_->RecordCount(), 1);
    const int value = ctl_->FieldByName(name)->AsInteger();
    ctl_->Close();
    return value;
  }
  TMOVARITable* ctl_ = nullptr;
  TMOVARITable* item_ = nullptr;
};

TEST_F(ItemRulesTest, NewItemNumbersRestartOutsideTheirRangeAndAdvanceTheCounters) {
  struct Case {
    Variant next_no, next_id;
    const char* item_no;
    int item_id, after_no, after_id;
  };
  // The columns are the two counters before, the number and identity handed out, and the two
  // counters after. Number 1000 lies below the range and 10000001 above it, so both restart at
  // 1001, while 10000000 is still handed out and leaves the counter at 10000001, ready to restart.
  // The identity restarts at 10000 from 0 or null, but a small value such as 1 is used as it
  // stands.
  const Case cases[] = {
      {0, 0, "1001", 10000, 1002, 10001},
      {1000, 10500, "1001", 10500, 1002, 10501},
      {10000001, 1, "1001", 1, 1002, 2},
      {10000000, 20000, "10000000", 20000, 10000001, 20001},
      {Variant(), Variant(), "1001", 10000, 1002, 10001},  // null counters read as 0
  };
  for (const Case& c : cases) {
    SetCounters(c.next_no, c.next_id);
    item_->Append();
    TakeNewItemNumbers(*item_);
    EXPECT_EQ(item_->FieldByName("ItemNo")->AsString(), c.item_no);
    EXPECT_EQ(item_->FieldByName("ItemID")->AsInteger(), c.item_id);
    EXPECT_EQ(Counter("NextItemNo"), c.after_no);
    EXPECT_EQ(Counter("NextItemID"), c.after_id);
    // The counters have already advanced although the item was never posted; cancelling it does
    // not matter to them, and frees the table for the next Append.
    item_->Cancel();
  }
}

TEST_F(ItemRulesTest, AnEmptyCounterTableGetsItsRow) {
  item_->Append();
  TakeNewItemNumbers(*item_);
  EXPECT_EQ(item_->FieldByName("ItemNo")->AsString(), "1001");
  EXPECT_EQ(item_->FieldByName("ItemID")->AsInteger(), 10000);
  // Taking an identity alone moves only its own counter: 10001 is handed out and 10002 stored,
  // while the item number counter stays at 1002.
  EXPECT_EQ(TakeNextItemID(), 10001);
  EXPECT_EQ(Counter("NextItemID"), 10002);
  EXPECT_EQ(Counter("NextItemNo"), 1002);
}

TEST_F(ItemRulesTest, AHeldCounterLeavesTheNumberEmptyAndRefusesTheIdentity) {
  SetCounters(1500, 12000);
  TMOVARITable* holder = Table("ItemCtl");
  holder->SetExclusive(true);
  holder->Open();
  item_->Append();
  // With the counter table held exclusively this call returns normally and leaves both fields
  // null, whereas TakeNextItemID throws.
  TakeNewItemNumbers(*item_);
  EXPECT_TRUE(item_->FieldByName("ItemNo")->IsNull());
  EXPECT_TRUE(item_->FieldByName("ItemID")->IsNull());
  EXPECT_ANY_THROW(TakeNextItemID());
  holder->Close();
  // The refused attempts used up nothing: the identity is still 12000 and the item number counter
  // still 1500.
  EXPECT_EQ(TakeNextItemID(), 12000);
  EXPECT_EQ(Counter("NextItemNo"), 1500);
  item_->Cancel();
}

class ItemChecksTest : public inventorytest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    AddItemReferences();
    // Subaccount 5 is added to the second level only, so the same ID passes as a level 2
    // subaccount and fails as a level 1 one.
    AppendRow(Open("GLAcSub2"),
              {{"SubAccountID", 5}, {"SubAccount", "05"}, {"SubAccountName", "East"}});
    AppendRow(Open("Tax"), {{"TaxID", 1},
                            {"TaxName", "PST"},
                            {"Rate", 8.0},
                            {"TaxCode", "P"},
                            {"TaxDescription", "PST"},
                            {"TaxGLAccountID", 1}});
    lookups_ = {Open("ItemType"),
                Open("GLAccnt"),
                {Open("GLAcSub1"), Open("GLAcSub2"), Open("GLAcSub3")},
                Open("Tax")};
    item_ = Open("Item");
  }
  // A complete, valid item in insert state, then `change` applied.
  void Fill(const std::vector<std::pair<const char*, Variant>>& change) {
    // A row left in insert state by the previous case is dropped first, so no value carries over
    // from one case to the next.
    if (item_->State() != dsBrowse) item_->Cancel();
    item_->Append();
    const std::vector<std::pair<const char*, Variant>> base = {
        {"ItemID", 10000},           {"ItemNo", "1001"},      {"ItemDescription", "Widget"},
        {"ItemTypeID", 1},           {"SalesGLAccountID", 1}, {"COGSGLAccountID", 2},
        {"InventoryGLAccountID", 3}, {"TaxCodes", "P"}};
    for (const auto& [name, value] : base) item_->FieldByName(name)->SetValue(value);
    // Applied after the base values, so a change can replace any of them, also with null.
    for (const auto& [name, value] : change) item_->FieldByName(name)->SetValue(value);
  }
  // Lookups are tried only once the required fields pass; an empty string means that both checks
  // passed.
  std::string Failure() {
    if (auto f = ItemRequiredFailure(*item_)) return f->message;
    if (auto f = ItemLookupFailure(*item_, lookups_)) return f->message;
    return {};
  }
  TItemLookups lookups_{};
  TMOVARITable* item_ = nullptr;
};

TEST_F(ItemChecksTest, TheFirstFailureInOrder) {
  struct Case {
    std::vector<std::pair<const char*, Variant>> change;
    const char* message;
  };
  const Variant null;
  // Cases with two faults pin the order: the message must belong to the earlier check. An account
  // or item type of 0 counts as missing just like null, and the cost of goods sold and inventory
  // accounts must be both present or both absent.
  const Case cases[] = {
      {{}, ""},
      {{{"ItemNo", ""}, {"ItemDescription", ""}}, "Field 'Item no.' must have a value"},
      {{{"ItemDescription", ""}, {"ItemTypeID", 0}}, "Field 'Description' must have a value"},
      {{{"ItemTypeID", 0}, {"SalesGLAccountID", null}}, "Field 'Item Type' must have a value"},
      {{{"SalesGLAccountID", 0}}, "Field 'Sales GL Account' must have a value"},
      {{{"COGSGLAccountID", null}},
       "Field 'Cost of Goods Sold GL Account' must have a value if 'Inventory GL Account' "
       "entered"},
      {{{"InventoryGLAccountID", 0}},
       "Field 'Inventory GL Account' must have a value if 'Cost of Goods Sold GL Account' "
       "entered"},
      {{{"COGSGLAccountID", null}, {"InventoryGLAccountID", 0}}, ""},
      {{{"ItemTypeID", 9}, {"SalesGLAccountID", 9}}, "Item Type no longer exists"},
      {{{"SalesGLAccountID", 9}}, "GL Account no longer exists"},
      {{{"InventoryGLAccountID", 9}}, "GL Account no longer exists"},
      {{{"SalesSubAccount2ID", 5}, {"COGSSubAccount2ID", 6}}, "Subaccount 2 no longer exists"},
      {{{"InventorySubAccount1ID", 5}}, "Subaccount 1 no longer exists"},
      {{{"TaxCodes", "PX"}}, "Tax Code 'X' does not exist on any taxes"},
      {{{"TaxCodes", ""}}, ""},
      {{{"ItemTypeID", 2}},
       "Field 'Standard Cost' must have a value if Item Type costing method is standard"},
      {{{"ItemTypeID", 2}, {"StandardCost", Currency()}}, ""},  // 0 counts as a value
      {{{"ItemTypeID", 3}}, ""},  // not stocked: no standard cost needed
  };
  for (const Case& c : cases) {
    Fill(c.change);
    EXPECT_EQ(Failure(), c.message) << c.message;
  }
  // Besides the message, the failure says where to go: account 2 is the inventory account here,
  // and subaccount 1 is the level that was not found.
  Fill({{"InventorySubAccount1ID", 5}});
  const auto f = ItemLookupFailure(*item_, lookups_);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->control, TItemControl::Subaccount);
  EXPECT_EQ(f->account, 2);
  EXPECT_EQ(f->subaccount, 1);
}

TEST_F(ItemChecksTest, EveryTaxCodeMustBeDefined) {
  AppendRow(Open("Tax"), {{"TaxID", 2},
                          {"TaxName", "GST"},
                          {"Rate", 5.0},
                          {"TaxCode", "G"},
                          {"TaxDescription", "GST"},
                          {"TaxGLAccountID", 1}});
  // The lookup table has been open since SetUp, so it is refreshed to take in the tax added just
  // now.
  lookups_.taxes->Refresh();
  Fill({{"TaxCodes", "PG"}});
  EXPECT_EQ(Failure(), "");
  // Codes are checked letter by letter: G and P are defined, so the message names Q.
  Fill({{"TaxCodes", "GPQ"}});
  EXPECT_EQ(Failure(), "Tax Code 'Q' does not exist on any taxes");
  // The tax codes box's mask stores the blanks of the places left empty.
  const struct {
    const char* stored;
    const char* message;
  } masked[] = {{"  G", ""},
                {" G ", ""},
                {"G  ", ""},
                {" PG", ""},
                {"P G", ""},
                {"   ", ""},
                {"  Q", "Tax Code 'Q' does not exist on any taxes"},
                {" Q ", "Tax Code 'Q' does not exist on any taxes"}};
  for (const auto& c : masked) {
    Fill({{"TaxCodes", c.stored}});
    EXPECT_EQ(Failure(), c.message) << "'" << c.stored << "'";
  }
}

TEST(ItemSearchFilterTest, TypeNarrowsTheBaseFilter) {
  // Both parts are bracketed and joined only when both exist; a type of 0 leaves the base filter
  // as it is.
  EXPECT_EQ(ItemSearchFilter("(Suspended = false)", 3), "(Suspended = false) AND (ItemTypeID = 3)");
  EXPECT_EQ(ItemSearchFilter("", 3), "ItemTypeID = 3");
  EXPECT_EQ(ItemSearchFilter("(Suspended = false)", 0), "(Suspended = false)");
  EXPECT_EQ(ItemSearchFilter("", 0), "");
}

}  // namespace
}  // namespace kt7
