/*
 * Drives the account and subaccount pop-ups by calling their handlers directly, without a modal
 * loop. The tests set up the list, filter or opening key, call FormShow, type into a search box
 * and read back the selected row. Misses are counted through the SearchBeep hook. The pop-ups are
 * shared forms found by name, so each test's teardown deletes them.
 */
#include "app/common_ui/account_search.h"

#include "../ledger/ledger_window_fixture.h"

namespace kt7::ledgertest {
namespace {

class AccountSearchTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    // The order is ID, number, name, type. Rent and Retained Earnings share their first letters so
    // that the name order can be tested.
    AddAccounts({{1, "1000", "Cash", 1},
                 {2, "1050", "Bank", 1},
                 {3, "2000", "Payables", 2},
                 {4, "3100", "Retained Earnings", 5},
                 {5, "4000", "Sales", 3},
                 {6, "5000", "Rent", 4}});
    AddSubAccounts();
    SearchBeep = [this] { ++beeps_; };
  }
  void TearDown() override {
    // The forms go before the base fixture is torn down. One that the test did not open is not
    // found, and deleting a null pointer does nothing.
    for (const char* name : {"frmGLAccountSearch", "frmGLAccountSubSearch"})
      delete Application->FindForm(name);
    LedgerWindowTest::TearDown();
  }
  // Types into the box as the user does: the box keeps what was accepted.
  static void Type(TEdit* box, const std::string& text) {
    for (char c : text) {
      char key = c;
      // The handler takes the key by reference and sets it to 0 to refuse it; only a key that
      // survives is added to the text.
      if (box->OnKeyPress) box->OnKeyPress(box, key);
      if (key) box->SetText(box->Text() + key);
    }
  }
  int beeps_ = 0;
};

TEST_F(AccountSearchTest, NumberAndNameBoxesLocateIncrementallyAndBeepOnAMiss) {
  TfrmGLAccountSearch* search = AccountSearch();
  EXPECT_EQ(AccountSearch(), search);  // made once
  search->LocateAccount(0);
  search->FormShow(nullptr);
  Type(search->editAccount, "105");
  EXPECT_EQ(search->SelectedAccountNo(), "1050");
  EXPECT_EQ(beeps_, 0);
  // No number begins with 1059, so the key is refused with a beep, and both the text and the row
  // stay at the last match.
  Type(search->editAccount, "9");
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(search->editAccount->Text(), "105");
  EXPECT_EQ(search->SelectedAccountID(), 2);
  // Typing in the name box switches the table to the name index, and "sa" finds Sales whatever the
  // case.
  Type(search->editName, "sa");
  EXPECT_EQ(search->SelectedAccountNo(), "4000");
  EXPECT_EQ(search->tblGLAccnt->IndexName(), "AccountName1");
}

TEST_F(AccountSearchTest, OpeningKeyStartsTheFocusedBoxInLowerCase) {
  TfrmGLAccountSearch* search = AccountSearch();
  search->tblGLAccnt->SetIndexName("AccountName1");
  search->OpeningKey = 'r';
  search->FormShow(nullptr);
  EXPECT_EQ(search->editName->Text(), "r");
  EXPECT_EQ(search->SelectedAccountNo(), "5000");  // Rent before Retained Earnings
  // The key is lowered to "r" before the search. In number order nothing matches, so the box stays
  // empty and the beep sounds once.
  search->OpeningKey = 'R';
  search->tblGLAccnt->SetIndexName("GLAccount");
  search->FormShow(nullptr);
  EXPECT_EQ(search->editAccount->Text(), "");  // no account number starts with "r"
  EXPECT_EQ(beeps_, 1);
}

TEST_F(AccountSearchTest, TypeFilterJoinsTheCallersFilterAndLocateFallsBackToTheFirstRow) {
  TfrmGLAccountSearch* search = AccountSearch();
  search->ListFilter = "(AccountType = 2)";
  search->cboType->SetItemIndex(4);  // Equity
  search->cboTypeChange(nullptr);
  // The list position is not the type number: position 4 stands for type 5. No account has both
  // types, so the joined filter leaves no rows.
  EXPECT_EQ(search->tblGLAccnt->Filter(), "(AccountType = 2) AND (AccountType = 5)");
  search->tblGLAccnt->First();
  EXPECT_TRUE(search->tblGLAccnt->Eof());
  search->ListFilter.clear();
  search->cboType->SetItemIndex(0);  // Asset
  search->cboTypeChange(nullptr);
  search->LocateAccount(6);  // Rent is filtered out
  EXPECT_EQ(search->SelectedAccountNo(), "1000");
  // With no type chosen and no caller's filter there is nothing to filter by, so filtering is
  // switched off altogether.
  search->cboType->SetItemIndex(-1);
  search->cboTypeChange(nullptr);
  EXPECT_FALSE(search->tblGLAccnt->Filtered());
  search->LocateAccountNo("4000");
  EXPECT_EQ(search->SelectedAccountID(), 5);
  EXPECT_EQ(search->tblGLAccnt->FieldByName("AccountTypeName")->AsString(), "Revenue");
}

TEST_F(AccountSearchTest, SubaccountPickIsNullUnlessTheBoxIsTicked) {
  TfrmGLAccountSubSearch* search = SubAccountSearch();
  search->UseList(1);
  search->LocateSubAccount(Variant(2));
  EXPECT_TRUE(search->chkSubUsed->Checked());
  EXPECT_EQ(search->SelectedSubAccountID().AsInteger(), 2);
  // Locating null clears the tick, which makes the pick null even though the table still has a
  // current row.
  search->LocateSubAccount(Variant::Null());
  EXPECT_TRUE(search->SelectedSubAccountID().IsNull());
  search->FormShow(nullptr);
  // Finding a row by typing ticks the box again, so the user needn't do it to have the pick count.
  Type(search->editName, "we");
  EXPECT_TRUE(search->chkSubUsed->Checked());
  EXPECT_EQ(search->SelectedSubAccountID().AsInteger(), 2);
  search->chkSubUsed->SetChecked(false);
  EXPECT_TRUE(search->SelectedSubAccountID().IsNull());
  // Another list, and back.
  search->UseList(2);
  // Lists are numbered from 1 but the tables are held from 0, so list 2 is at index 1.
  EXPECT_EQ(search->Current(), search->tblGLAcSub[1]);
  search->UseList(1);
  search->OpeningKey = '0';
  search->FormShow(nullptr);
  EXPECT_EQ(search->editSubAccount->Text(), "0");
}

}  // namespace
}  // namespace kt7::ledgertest
