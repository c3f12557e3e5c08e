/*
 * Drives the bank list and the bank editor the way a user would, then checks the rows, captions
 * and messages that result. The fixture seeds two currencies and two GL accounts and keeps its own
 * handle on the Bank table, apart from the data sets of the forms. Tests write through that handle
 * to play another user, and refresh it before reading what a form saved. The closing tests read
 * the query of the bank report and the registration of the list windows.
 */
#include "app/payables/banks.h"

#include "app/payables/payables_commands.h"
#include "app/payables/payables_reports.h"
#include "app/payables/vendor_types.h"
#include "app/shell/window_registry.h"
#include "payables_fixture.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

class BanksTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"CurrencyName", "Dollar"}});
    AppendRow(Open("Currency"), {{"CurrencyID", 2}, {"CurrencyName", "Euro"}});
    accounts_ = Open("GLAccnt");
    AppendRow(accounts_, {{"GLAccountID", 10}, {"GLAccount", "1000"}, {"AccountName", "Chequing"}});
    AppendRow(accounts_, {{"GLAccountID", 11}, {"GLAccount", "1010"}, {"AccountName", "Savings"}});
    banks_ = Open("Bank");
  }
  // Writes straight to the table, so none of the editor's checks apply; a test can store a
  // currency that has no row, such as 9. The account is 10, whose number is "1000".
  void AddBank(int id, const char* name, int currency = 1) {
    AppendRow(
        banks_,
        {{"BankID", id}, {"BankName", name}, {"CurrencyID", currency}, {"BankGLAccountID", 10}});
  }
  TfrmBanks* OpenList() {
    auto* list = CreateForm<TfrmBanks>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // A new bank with its name, account and currency filled as a user does.
  TfrmBank* NewBank(TfrmBanks* list, const char* name) {
    // The menu handler is called directly, and the editor it opens is then picked up by its type.
    list->mnuNewClick(list);
    auto* editor = OpenEditor<TfrmBank>();
    Enter(editor->editBankName, name);
    Enter(editor->editBankGLAccount, "1000");
    editor->tblBank->FieldByName("CurrencyID")->SetAsInteger(1);
    return editor;
  }
  TMOVARITable* accounts_ = nullptr;
  TMOVARITable* banks_ = nullptr;
};

TEST_F(BanksTest, NewBanksAreNumberedFromTheLargestAndNamesAreUniqueInAnyCase) {
  TfrmBanks* list = OpenList();
  EXPECT_EQ(list->Caption(), "Banks");
  EXPECT_EQ(list->DBGrid1->Columns(1)->TitleCaption(), "Currency");
  TfrmBank* editor = NewBank(list, "Main");
  EXPECT_EQ(editor->Caption(), "Main");
  uitest::Click(editor->btnOK);
  // The streamed text is evaluated only when the expectation fails, and then at least one message
  // exists, so index 0 is valid.
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  EXPECT_EQ(list->tblBank->FieldByName("BankID")->AsInteger(), 1);
  EXPECT_EQ(list->tblBank->FieldByName("CurrencyName")->AsString(), "Dollar");

  // Leaves 2 to 4 free. The next bank must get 6, one past the largest, and not 2 as the first gap
  // or 3 from a count.
  AddBank(5, "Reserve");
  editor = NewBank(list, "Payroll");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(list->tblBank->FieldByName("BankID")->AsInteger(), 6);

  // Differs from the stored "Main" only in case. The refusal must leave the editor inserting, with
  // the focus on the name, so that the user can correct it.
  editor = NewBank(list, "MAIN");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Bank Name must be unique"});
  EXPECT_TRUE(editor->editBankName->Focused());
  EXPECT_EQ(editor->tblBank->State(), dsInsert);
}

TEST_F(BanksTest, AnIdentityAnotherUserTookFirstIsTakenAgain) {
  TfrmBanks* list = OpenList();
  TfrmBank* editor = NewBank(list, "Main");
  // The editor's own handler is kept and called first, so BankID is already set when the other
  // user's row takes the same number. The first attempt collides on 1; `raced` keeps the second
  // from colliding too, and it ends with 2.
  const TDataSetNotifyEvent numbering = editor->tblBank->BeforePost;
  bool raced = false;
  editor->tblBank->BeforePost = [&](TDataSet* d) {
    numbering(d);
    if (!raced) AddBank(d->FieldByName("BankID")->AsInteger(), "Other");
    raced = true;
  };
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  banks_->Refresh();
  ASSERT_TRUE(banks_->Locate("BankName", "Main", {}));
  EXPECT_EQ(banks_->FieldByName("BankID")->AsInteger(), 2);
}

TEST_F(BanksTest, SaveChecksInOrderAndAnUnknownAccountLeavesTheAccount) {
  TfrmBanks* list = OpenList();
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmBank>();
  EXPECT_EQ(editor->Caption(), "New Bank");
  // Each save follows one more filled field, so the three messages show the order of the checks:
  // name, currency, account.
  uitest::Click(editor->btnOK);
  Enter(editor->editBankName, "Main");
  uitest::Click(editor->btnOK);
  editor->tblBank->FieldByName("CurrencyID")->SetAsInteger(1);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Field 'Bank Name' must have a value",
                                      "Field 'Currency' must have a value",
                                      "Field 'Bank GL Account' must have a value"}));
  EXPECT_TRUE(editor->editBankGLAccount->Focused());
  dialogs_.ClearLog();
  Enter(editor->editBankGLAccount, "1010");
  editor->editBankGLAccount->SetText("");
  Enter(editor->editBankGLAccount, "9999");
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "GL Account '9999' not found...\rEnter a different account number or press Esc "
                "to undo"});
  // The rejected number never reaches the record: the field still holds 11, the account numbered
  // "1010", and Esc brings that text back.
  EXPECT_EQ(editor->tblBank->FieldByName("BankGLAccountID")->AsInteger(), 11);
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(editor->editBankGLAccount->Text(), "1010");

  // A currency another user deleted meanwhile.
  editor->tblBank->FieldByName("CurrencyID")->SetAsInteger(2);
  TMOVARITable* currencies = Open("Currency");
  ASSERT_TRUE(currencies->Locate("CurrencyID", 2, {}));
  currencies->Delete();
  // The lookup table has its own view of the currencies and must see the deletion before the save
  // is tried.
  dmLookUps->tblCurrency->Refresh();
  dialogs_.ClearLog();
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Currency no longer exists"});
  banks_->Refresh();
  EXPECT_TRUE(banks_->IsEmpty());
}

TEST_F(BanksTest, ChequesKeepTheCurrencyAndBlockTheDeleteButPaymentsOnlyBlockTheDelete) {
  AddBank(1, "Main");
  AddBank(2, "Deposit");
  AppendRow(Open("APCheq"), {{"BankID", 1}});
  AppendRow(Open("ARPmt"), {{"BankID", 2}});
  TfrmBanks* list = OpenList();

  ASSERT_TRUE(list->tblBank->Locate("BankID", 1, {}));
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmBank>();
  EXPECT_EQ(editor->Caption(), "Main");
  EXPECT_EQ(editor->editBankGLAccount->Text(), "1000");
  editor->tblBank->Edit();
  // The refusal is raised by the assignment itself, before any save, and the field keeps 1.
  EXPECT_EQ(Raised([&] { editor->tblBank->FieldByName("CurrencyID")->SetAsInteger(2); }),
            "Currency cannot be changed... \rAP cheque(s) already exist");
  EXPECT_EQ(editor->tblBank->FieldByName("CurrencyID")->AsInteger(), 1);
  editor->btnCancelClick(editor);
  uitest::ProcessEvents();

  ASSERT_TRUE(list->tblBank->Locate("BankID", 2, {}));
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmBank>();
  editor->tblBank->Edit();
  editor->tblBank->FieldByName("CurrencyID")->SetAsInteger(2);
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];

  std::vector<std::string> refusals;
  for (int id : {1, 2}) {
    ASSERT_TRUE(list->tblBank->Locate("BankID", id, {}));
    // The answer is queued before the delete asks. Both questions appear in the log, so the
    // refusal comes after the user has confirmed.
    dialogs_.AnswerMessage(mrOk);
    refusals.push_back(Raised([&] { list->mnuDeleteClick(list); }));
  }
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Delete 'Main'?", "Delete 'Deposit'?"}));
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "Unable to delete 'Main'...\rAP cheque(s) exist for this bank",
                          "Unable to delete 'Deposit'...\rAR payment(s) exist for this bank"}));
  // The counter-case: a bank without cheques or payments is deleted, which leaves two of the
  // three.
  AddBank(3, "Spare");
  list->tblBank->Refresh();
  ASSERT_TRUE(list->tblBank->Locate("BankID", 3, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  banks_->Refresh();
  EXPECT_EQ(banks_->RecordCount(), 2);
}

TEST_F(BanksTest, BankCommandsWaitForTheirWindowsAndTheReportJoinsCurrencies) {
  AddBank(1, "Zeta", 2);
  AddBank(2, "Alpha", 1);
  // Currency 9 has no row, so the report's join drops this bank. The other two come out by name,
  // although Zeta was added first.
  AddBank(3, "Orphan", 9);
  TfrmBanks* list = OpenList();
  EXPECT_FALSE(list->mnuBankBook->Enabled());
  EXPECT_FALSE(list->popBankRec->Enabled());
  EXPECT_EQ(list->mnuView->Items(list->mnuView->Count() - 1), list->mnuRefresh);

  TrptBanks report(nullptr);
  TMOVARIQuery* q = report.Query();
  ASSERT_TRUE(q->Active());
  std::vector<std::string> rows;
  for (q->First(); !q->Eof(); q->Next())
    rows.push_back(q->FieldByName("BankName")->AsString() + "/" +
                   q->FieldByName("CurrencyName")->AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha/Dollar", "Zeta/Euro"}));
}

TEST(PayablesCommandsTest, RegistersTheListsByName) {
  RegisterPayablesWindows();
  EXPECT_TRUE(WindowClassRegistered("frmBanks"));
  EXPECT_TRUE(WindowClassRegistered("frmVendorTypes"));
  // Registration outlives a test, so the names are taken out again for whatever runs later in this
  // process.
  UnregisterWindowClass("frmBanks");
  UnregisterWindowClass("frmVendorTypes");
}

}  // namespace
}  // namespace kt7
