/*
 * Drives the chart of accounts window the way a user would, with its editors, filter, search and
 * the windows it opens. Each test starts from six seeded accounts and calls menu handlers or
 * clicks buttons on list_. Results are then read from the windows, from the logged messages, or
 * from tables opened apart from the window's own. Answers to message boxes, and the timer that
 * closes the modal search, must be set up before the call that opens them, because that call does
 * not return until the box is closed.
 */
#include "app/ledger/accounts_window.h"

#include <QTimer>
#include <cstdlib>

#include "../shell/setup_support.h"
#include "app/common_ui/account_search.h"
#include "app/ledger/budget_window.h"
#include "app/ledger/ledger_history_window.h"
#include "app/ledger/ledger_totals_window.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// Fixture with a seeded chart and the list window shown on it. accounts_ and the list's tblGLAccnt
// are separate datasets on the same table, so a test refreshes accounts_ before it reads what a
// window has saved.
class GLAccountsWindowTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    accounts_ = Table("GLAccnt");
    accounts_->Open();
    const struct {
      const char* no;
      const char* name;
      int type;
    } chart[] = {{"1000", "Cash", 1},  {"2000", "Payables", 2}, {"3100", "Retained", 5},
                 {"4000", "Sales", 3}, {"5000", "Rent", 4},     {"2100", "Old Loan", 2}};
    // Ids follow the order of the rows, 1 for Cash up to 6 for Old Loan, which is the only
    // suspended account. Tests locate by these ids and expect the next new account to get 7, so
    // adding or moving a row changes them.
    int id = 0;
    for (const auto& c : chart)
      AppendRow(accounts_, {{"GLAccountID", ++id},
                            {"GLAccount", c.no},
                            {"AccountName", c.name},
                            {"AccountType", c.type},
                            {"Suspended", id == 6}});
    // Registration comes first because FindOrCreateWindow looks the window up by its name.
    RegisterGLAccountsWindows();
    list_ = dynamic_cast<TfrmGLAccounts*>(FindOrCreateWindow(kGLAccountsWindow));
    ASSERT_NE(list_, nullptr);
    list_->Show();
  }

  // Saves a new account through the editor; the messages shown, if any.
  TfrmGLAccount* NewAccount(const char* no, const char* name, int type) {
    // Goes through the list's own New command, so numbering, defaults and checks are those a user
    // gets. The returned editor matters to the caller only when the save is refused and the editor
    // stays open.
    list_->mnuNewClick(list_);
    auto* editor = OpenEditor<TfrmGLAccount>();
    TDataSet* t = editor->tblGLAccnt;
    t->FieldByName("GLAccount")->SetAsString(no);
    t->FieldByName("AccountName")->SetAsString(name);
    // Type 0 leaves the field null, which lets a test reach the required-field message for the
    // type.
    if (type) t->FieldByName("AccountType")->SetAsInteger(type);
    uitest::Click(editor->btnOK);
    return editor;
  }

  // Independent view of the stored accounts, used to prove that a change reached the table and not
  // only the window.
  TMOVARITable* accounts_ = nullptr;
  TfrmGLAccounts* list_ = nullptr;
};

// Covers the id given to a new account, the uniqueness of number and name, and the required
// fields.
TEST_F(GLAccountsWindowTest, NewAccountsAreNumberedAndMustBeUnique) {
  EXPECT_EQ(list_->Caption(), "GL Accounts");
  NewAccount("1050", "Bank", 1);
  EXPECT_TRUE(dialogs_.Messages().empty());
  accounts_->Refresh();
  ASSERT_TRUE(accounts_->Locate("GLAccount", "1050", {}));
  // One past the highest seeded id, 6.
  EXPECT_EQ(accounts_->FieldByName("GLAccountID")->AsInteger(), 7);
  EXPECT_FALSE(accounts_->FieldByName("Suspended")->AsBoolean());
  // The list has moved to the account that was just saved.
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("GLAccount")->AsString(), "1050");

  // The number 1001 is new, but the name matches Cash when case is ignored, and that alone is
  // enough to refuse the save.
  TfrmGLAccount* editor = NewAccount("1001", "cash", 1);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Account no. and Name must be unique"});
  EXPECT_TRUE(editor->Visible());
  uitest::Click(editor->btnCancel);

  dialogs_.ClearLog();
  // Numbers, unlike names, are compared with case, so a100 and A100 can both be stored.
  NewAccount("a100", "Lower", 1);
  NewAccount("A100", "Upper", 1);
  EXPECT_TRUE(dialogs_.Messages().empty());

  // Each attempt lacks one field and yields one message. 9000 can be used twice because the first
  // attempt stored nothing. The log was empty before these calls, so the comparison covers exactly
  // three messages.
  NewAccount("", "No number", 1);
  NewAccount("9000", "", 1);
  NewAccount("9000", "No type", 0);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Account no.' must have a value",
                                                      "Field 'Account Name' must have a value",
                                                      "Field 'Account Type' must have a value"}));
}

TEST_F(GLAccountsWindowTest, LeavingEquityClearsRetainedEarnings) {
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 3, {}));
  // The flag is set directly in the table before the editor opens, so the editor starts from an
  // equity account that is marked for retained earnings.
  accounts_->Locate("GLAccountID", 3, {});
  accounts_->Edit();
  accounts_->FieldByName("RetainedEarnings")->SetAsBoolean(true);
  accounts_->Post();
  list_->mnuEditClick(list_);
  auto* editor = OpenEditor<TfrmGLAccount>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->chkRetainedEarnings->Enabled());
  editor->tblGLAccnt->Edit();
  // Type 5 becomes 1. The check box reacts to the field change at once, while the stored flag is
  // checked only after OK.
  editor->tblGLAccnt->FieldByName("AccountType")->SetAsInteger(1);
  EXPECT_FALSE(editor->chkRetainedEarnings->Enabled());
  uitest::Click(editor->btnOK);
  accounts_->Refresh();
  accounts_->Locate("GLAccountID", 3, {});
  EXPECT_FALSE(accounts_->FieldByName("RetainedEarnings")->AsBoolean());
  EXPECT_EQ(accounts_->FieldByName("AccountType")->AsInteger(), 1);
}

// An untouched new account or subaccount closes without a question and
// stores nothing.
TEST_F(GLAccountsWindowTest, AnUntouchedNewRecordClosesQuietly) {
  // Choice 0 is the accounts themselves and 1 is the first subaccount list; the two use different
  // editor classes behind the same New command.
  for (int list : {0, 1}) {
    SCOPED_TRACE(list);
    list_->cboSubaccount->SetItemIndex(list);
    list_->cboSubaccountChange(list_);
    list_->NewClick(list_);
    TForm* editor = list == 0 ? static_cast<TForm*>(OpenEditor<TfrmGLAccount>())
                              : static_cast<TForm*>(OpenEditor<TfrmGLAccountSub>());
    ASSERT_NE(editor, nullptr);
    editor->Close();
    // Runs what the close may have queued before the messages are compared.
    Application->ProcessMessages();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  }
  accounts_->Refresh();
  // Still the six seeded rows, so the abandoned account left nothing behind.
  EXPECT_EQ(accounts_->RecordCount(), 6);
}

TEST_F(GLAccountsWindowTest, FilterDialogFiltersTheListAndResetClearsIt) {
  auto* filter = dynamic_cast<TfrmGLAccountsFilter*>(FindOrCreateWindow(kGLAccountsFilterWindow));
  ASSERT_NE(filter, nullptr);
  // Index 1 stands for type 2, as in GLAccountsFilterText, and the second radio choice leaves
  // suspended accounts out.
  filter->cboType->SetItemIndex(1);
  filter->rgSuspended->SetItemIndex(1);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->tblGLAccnt->Filter(), "(AccountType = 2) AND (Suspended <> true)");
  EXPECT_TRUE(list_->tblGLAccnt->Filtered());
  EXPECT_EQ(list_->Caption(), "GL Accounts (Filtered)");
  EXPECT_EQ(list_->tblGLAccnt->RecordCount(), 1);  // 2000; 2100 is suspended

  // Reset returns the dialog to no restriction, and OK then carries that to the list, its menu
  // check mark and its caption.
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  EXPECT_FALSE(list_->tblGLAccnt->Filtered());
  EXPECT_FALSE(list_->mnuFilter->Checked());
  EXPECT_EQ(list_->Caption(), "GL Accounts");

  // Other windows browse the list as the chart of accounts.
  EXPECT_NE(dynamic_cast<TGLAccountsBrowseWindow*>(static_cast<TForm*>(list_)), nullptr);
  // Starting from a TForm pointer makes this a run-time cast across base classes, which is what a
  // caller holding only the form has to rely on.
  auto* browse = dynamic_cast<TBrowseWindow*>(static_cast<TForm*>(list_));
  ASSERT_NE(browse, nullptr);
  // The key is GLAccountID, not the account number: id 5 is account 5000.
  browse->LocateKey(5);
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("GLAccount")->AsString(), "5000");
}

TEST_F(GLAccountsWindowTest, SortAndFindThroughTheAccountSearch) {
  // The last row tells the two orders apart: by name the chart ends with Sales, by number with
  // 5000 Rent.
  list_->SortBy(true);
  EXPECT_TRUE(list_->mnuSortName->Checked());
  list_->tblGLAccnt->Last();
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("AccountName")->AsString(), "Sales");
  list_->SortBy(false);
  list_->tblGLAccnt->Last();
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("AccountName")->AsString(), "Rent");

  // Find on a filtered list offers the filtered accounts only.
  list_->ApplyFilter("(AccountType = 2)");
  // Stays -1 if the timer callback never runs, so a search that fails to open cannot pass the
  // check for 2.
  int listed = -1;
  // The search is modal, so the click on Find blocks. A zero timer queued beforehand fires inside
  // the dialog's event loop, where it can inspect the search and close it. Capturing listed by
  // reference works because this function is still waiting at that point.
  QTimer::singleShot(0, [&] {
    TfrmGLAccountSearch* search = AccountSearch();
    listed = search->tblGLAccnt->RecordCount();
    EXPECT_EQ(search->ListFilter, "(AccountType = 2)");
    // The search is in name order here, so its last row is Payables; by number it would be 2100
    // Old Loan. The list must follow the row chosen in the search.
    search->tblGLAccnt->Last();
    search->SetModalResult(mrOk);
  });
  list_->mnuFind->Click();
  // 2000 and 2100: this filter says nothing about suspension, so the suspended account counts.
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("AccountName")->AsString(), "Payables");

  // A typed character opens it on the first name starting with it.
  list_->ApplyFilter("");
  QTimer::singleShot(0, [] { AccountSearch()->SetModalResult(mrOk); });
  // Lower case on purpose, since the match ignores case. In name order Rent comes before Retained,
  // although Retained has the lower number.
  char key = 'r';
  list_->DBGrid1->OnKeyPress(list_->DBGrid1, key);
  // A key set to zero is marked as handled, so the grid does not process the character as well.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(list_->tblGLAccnt->FieldByName("AccountName")->AsString(), "Rent");

  // Not yet for the subaccount lists.
  list_->cboSubaccount->SetItemIndex(1);
  list_->cboSubaccountChange(list_);
  // No timer is needed, because this choice shows a message instead of opening the search.
  list_->FindAccount(0);
  EXPECT_EQ(MessageTexts().back(), "\"Subaccounts Find\" may be added in a future version.");
}

TEST_F(GLAccountsWindowTest, DeleteRefusesAnAccountInUseAndDeletesAnUnusedOne) {
  TMOVARITable* actual = Table("GLActual");
  actual->Open();
  // One totals row for account 1 is enough to make Cash an account in use.
  AppendRow(actual, {{"GLAccountID", 1}, {"GLYear", 2026}, {"ActualBudget", "A"}});
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 1, {}));
  // Both the question and the refusal are expected, so the user confirms first and the in-use
  // check runs after that.
  dialogs_.AnswerMessage(mrOk);
  try {
    list_->mnuDeleteClick(list_);
    // Reached only if the delete went through without an exception.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Unable to delete '1000: Cash'...\rGL Totals data exists for this account");
  }
  EXPECT_EQ(dialogs_.Messages()[0].text, "Delete '1000: Cash'?");

  // Account 6 has no rows referring to it, and being suspended does not prevent its deletion.
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 6, {}));
  dialogs_.AnswerMessage(mrOk);
  list_->mnuDeleteClick(list_);
  accounts_->Refresh();
  EXPECT_FALSE(accounts_->Locate("GLAccountID", 6, {}));
  EXPECT_EQ(accounts_->RecordCount(), 5);
}

// Shows that ids, uniqueness and in-use checks are kept separately for each subaccount list, using
// the same numbers and names in lists 1 and 2.
TEST_F(GLAccountsWindowTest, SubaccountListsAreNumberedAndCheckedOnTheirOwn) {
  auto choose = [&](int list) {
    list_->cboSubaccount->SetItemIndex(list);
    list_->cboSubaccountChange(list_);
  };
  auto add = [&](const char* no, const char* name) {
    list_->NewClick(list_);
    auto* editor = OpenEditor<TfrmGLAccountSub>();
    // The assertion leaves only this lambda, not the test, when no editor is found.
    ASSERT_NE(editor, nullptr);
    editor->tblGLAcSub->FieldByName("SubAccount")->SetAsString(no);
    editor->tblGLAcSub->FieldByName("SubAccountName")->SetAsString(name);
    uitest::Click(editor->btnOK);
  };
  for (int list = 1; list <= 2; ++list) {
    choose(list);
    // Subaccounts show two columns; the chart of accounts shows three, as checked at the end.
    EXPECT_EQ(list_->DBGrid1->ColumnCount(), 2);
    add("01", "East");
    add("02", "West");
  }
  // List 2 is still chosen from the loop. The number 03 is free there, but west equals West when
  // case is ignored.
  add("03", "west");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Subaccount no. and Name must be unique"});
  for (int list = 1; list <= 2; ++list) {
    TMOVARITable* t = Table("GLAcSub" + std::to_string(list));
    t->Open();
    ASSERT_TRUE(t->Locate("SubAccount", "01", {}));
    // East got id 1 in both tables, so numbering starts afresh in each list.
    EXPECT_EQ(t->FieldByName("SubAccountID")->AsInteger(), 1);
  }

  // West of list 2 is in a history row's second position; West of list 1 is not.
  TMOVARITable* hist = Table("GLHist");
  hist->Open();
  hist->Append();
  // Naming std::pair in the first element fixes the type of the list, which lets the remaining
  // elements be plain braces.
  for (auto [field, value] : {std::pair{"GLAccountID", 1},
                              {"SubAccount2ID", 2},
                              {"GLYear", 2026},
                              {"GLPeriod", 3},
                              {"JVNumber", 1001},
                              {"Amount", 1}})
    hist->FieldByName(field)->SetAsInteger(value);
  hist->FieldByName("Source")->SetAsString("GL");
  hist->FieldByName("TransDate")->SetAsDateTime(46091);
  hist->Post();
  // Drops the uniqueness message, so that index 0 below is the delete question.
  dialogs_.ClearLog();
  // The window still shows list 2, whose West has the id that was just put into SubAccount2ID.
  ASSERT_TRUE(list_->tblGLAcSub->Locate("SubAccountID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  try {
    list_->DeleteClick(list_);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete '02: West'...\rGL History exists for this subaccount");
  }
  EXPECT_EQ(dialogs_.Messages()[0].text, "Delete '02: West'?");
  // West of list 1 has the same id 2, but no row holds it in the first position, so the same
  // command now succeeds.
  choose(1);
  ASSERT_TRUE(list_->tblGLAcSub->Locate("SubAccountID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  list_->DeleteClick(list_);
  EXPECT_FALSE(list_->tblGLAcSub->Locate("SubAccountID", 2, {}));

  // Browsing the chart goes back to the accounts.
  list_->ShowMainAccounts();
  EXPECT_EQ(list_->cboSubaccount->ItemIndex(), 0);
  EXPECT_EQ(list_->DBGrid1->ColumnCount(), 3);
}

// Same chart and list, but with a main window asked for, for tests whose commands open further
// windows.
class GLAccountsCommandsTest : public GLAccountsWindowTest {
 protected:
  bool WithMainWindow() const override { return true; }
};

TEST_F(GLAccountsCommandsTest, HistoryAndTotalsOpenOnTheCurrentAccount) {
  RegisterGLHistoryWindows();
  RegisterGLBalancesWindows();
  TMOVARITable* hist = Table("GLHist");
  hist->Open();
  // Account 1 gets two rows and account 2 gets one, so the record counts below show which account
  // the history is filtered on.
  for (int account : {1, 2, 1}) {
    hist->Append();
    for (auto [field, value] : {std::pair{"GLAccountID", account},
                                {"GLYear", 2026},
                                {"GLPeriod", 3},
                                {"JVNumber", 1001},
                                {"Amount", 1}})
      hist->FieldByName(field)->SetAsInteger(value);
    hist->FieldByName("Source")->SetAsString("GL");
    hist->FieldByName("TransDate")->SetAsDateTime(46091);
    hist->Post();
  }
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 1, {}));
  list_->mnuHistoryClick(list_);
  auto* history = dynamic_cast<TfrmGLHistory*>(Application->FindForm(kGLHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->Visible());
  EXPECT_EQ(history->Caption(), "GL History (Filtered)");
  EXPECT_EQ(history->tblGLHist->RecordCount(), 2);
  // The account reaches the history through its filter window, which therefore exists after the
  // command and shows the selection.
  auto* filter = dynamic_cast<TfrmGLHistoryFilter*>(Application->FindForm(kGLHistoryFilterWindow));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->SelectedAccountID(), 1);
  EXPECT_EQ(filter->editAccount->Text(), "1000");

  // A different account from the one used for the history, so a leftover selection would show up.
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 4, {}));
  list_->mnuTotalsClick(list_);
  auto* totals = dynamic_cast<TfrmGLBalances*>(Application->FindForm(kGLBalancesWindow));
  ASSERT_NE(totals, nullptr);
  EXPECT_TRUE(totals->Visible());
  EXPECT_EQ(totals->qryGLAccnt->FieldByName("GLAccount")->AsString(), "4000");

  // The totals open the budgets on their row's account, and the budgets the
  // history and the totals on theirs.
  RegisterGLBudgetWindows();
  // Totals move to account 1 while the chart stays on 4, which proves that the budget window
  // follows the totals row and not the chart.
  ASSERT_TRUE(totals->qryGLAccnt->Locate("GLAccountID", 1, {}));
  totals->mnuBudgetClick(totals);
  auto* budget = dynamic_cast<TfrmGLBudget*>(Application->FindForm(kGLBudgetWindow));
  ASSERT_NE(budget, nullptr);
  EXPECT_TRUE(budget->Visible());
  EXPECT_EQ(budget->qryGLAccnt->FieldByName("GLAccount")->AsString(), "1000");
  ASSERT_TRUE(budget->qryGLAccnt->Locate("GLAccountID", 2, {}));
  budget->mnuHistoryClick(budget);
  // The history and filter windows found earlier are reused: their old pointers now show account 2
  // and its single row.
  EXPECT_EQ(filter->SelectedAccountID(), 2);
  EXPECT_EQ(history->tblGLHist->RecordCount(), 1);
  budget->mnuTotalsClick(budget);
  EXPECT_EQ(totals->qryGLAccnt->FieldByName("GLAccount")->AsString(), "2000");
  // The previous command left the totals on account 2, so the selection has to stay the same.
  totals->mnuHistoryClick(totals);
  EXPECT_EQ(filter->SelectedAccountID(), 2);
}

// Reaches the same commands through the tool buttons, which are looked up by component name.
// Changing the current account between the clicks shows that each button reads it at the moment of
// the click.
TEST_F(GLAccountsCommandsTest, ToolButtonsRunTheirCommandsOnTheCurrentAccount) {
  RegisterGLHistoryWindows();
  RegisterGLBalancesWindows();
  list_->Show();
  auto button = [this](const char* name) {
    auto* found = dynamic_cast<TSpeedButton*>(list_->FindComponent(name));
    // ASSERT_NE cannot be used here, because it returns without a value and this lambda returns
    // the button.
    EXPECT_NE(found, nullptr) << name;
    return found;
  };
  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 4, {}));
  uitest::Click(button("btnTotals"));
  auto* totals = dynamic_cast<TfrmGLBalances*>(Application->FindForm(kGLBalancesWindow));
  ASSERT_NE(totals, nullptr);
  EXPECT_TRUE(totals->Visible());
  EXPECT_EQ(totals->qryGLAccnt->FieldByName("GLAccount")->AsString(), "4000");

  ASSERT_TRUE(list_->tblGLAccnt->Locate("GLAccountID", 1, {}));
  uitest::Click(button("btnHistory"));
  auto* history = dynamic_cast<TfrmGLHistory*>(Application->FindForm(kGLHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->Visible());
  auto* filter = dynamic_cast<TfrmGLHistoryFilter*>(Application->FindForm(kGLHistoryFilterWindow));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->SelectedAccountID(), 1);

  // The list box of subaccount lists stays whole beside the buttons.
  EXPECT_LE(list_->cboSubaccount->Left() + list_->cboSubaccount->Width(), list_->ClientWidth());
}

// Renders the chart into the file that KT7_SCREENSHOT names; run by hand for
// the documentation.
TEST_F(GLAccountsWindowTest, DISABLED_Screenshot) {
  const char* path = std::getenv("KT7_SCREENSHOT");
  // Stops before the null path can reach save.
  ASSERT_NE(path, nullptr);
  list_->tblGLAccnt->Refresh();
  list_->Hide();
  list_->Show();
  // Handles the events queued by hiding and showing before the image is taken.
  uitest::ProcessEvents();
  ASSERT_TRUE(list_->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7
