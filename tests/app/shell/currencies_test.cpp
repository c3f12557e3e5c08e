/*
 * Runs the currency list and its editor against real tables: what a currency needs before it is
 * saved, whether long names fit in the window, and when a currency may be deleted. The first
 * fixture creates the list directly; the second has a main window and reaches the list through its
 * menu and the company settings. Tests put rows into the tables, let the list open an editor, and
 * then look at the messages, the focus and the stored rows. The windows write through tables of
 * their own, so the fixture's currency table is refreshed before its rows are counted.
 */
#include "app/shell/currencies.h"

#include "app/shell/company_settings.h"
#include "setup_support.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// Starts each test with six accounts and an empty, open currency table.
class CurrenciesTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    TMOVARITable* accounts = Table("GLAccnt");
    accounts->Open();
    // Account 3 has the number "3000" and the name "Account 3", so a test can tell from the number
    // shown in a field which ID is stored.
    for (int id = 1; id <= 6; ++id)
      AppendRow(accounts, {{"GLAccountID", id},
                           {"GLAccount", std::to_string(1000 * id)},
                           {"AccountName", "Account " + std::to_string(id)}});
    currencies_ = Table("Currency");
    currencies_->Open();
  }

  // A new currency with the four required accounts set.
  TfrmCurrency* NewCurrency(TfrmCurrencies* list, const char* name, double rate) {
    // Goes through the list's own New command, which leaves the editor open for the test. The
    // fields are then set in the editor's dataset and not by typing. The gain/loss and write-off
    // accounts stay empty, for the tests to fill or leave.
    list->mnuNewClick(list);
    auto* editor = OpenEditor<TfrmCurrency>();
    TDataSet* t = editor->tblCurrency;
    t->FieldByName("CurrencyName")->SetAsString(name);
    t->FieldByName("ExchangeRate")->SetAsFloat(rate);
    t->FieldByName("APGLAccountID")->SetAsInteger(1);
    t->FieldByName("APDiscGLAccountID")->SetAsInteger(2);
    t->FieldByName("ARGLAccountID")->SetAsInteger(3);
    t->FieldByName("ARDiscGLAccountID")->SetAsInteger(4);
    return editor;
  }

  TMOVARITable* currencies_ = nullptr;
};

// Three currencies in a row: rate 0 without a gain/loss account, rate 1 with that account missing
// at first, and a name already used.
TEST_F(CurrenciesTest, GainLossAccountIsRequiredOnlyWithARate) {
  auto* list = CreateForm<TfrmCurrencies>(Application);
  list->Show();
  EXPECT_EQ(list->Caption(), "Currencies");

  // Rate 0, no gain/loss and no write-off account: saves.
  TfrmCurrency* editor = NewCurrency(list, "Canadian Dollars", 0);
  EXPECT_EQ(editor->Caption(), "Canadian Dollars");
  // The field stores ID 3, and the entry shows that account's number.
  EXPECT_EQ(editor->AccountEntry(TfrmCurrency::kAR).Edit->Text(), "3000");
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty());

  // Rate 1 counts as entered.
  editor = NewCurrency(list, "US Dollars", 1);
  // The account is on the second page, so the refusal must also turn to that page before it can
  // put the focus there.
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "Field 'Gain/Loss Exchange Account' must have a value if rate is entered"});
  EXPECT_EQ(editor->PageControl1->ActivePage(), editor->TabSheet2);
  EXPECT_TRUE(editor->AccountEntry(TfrmCurrency::kGainLoss).Edit->Focused());
  // The number typed is looked up and stored as the account's ID, 6, which is checked in the table
  // at the end.
  Enter(editor->AccountEntry(TfrmCurrency::kGainLoss).Edit, "6000");
  uitest::Click(editor->btnOK);
  // The log was not cleared, so a count still at one means that the second OK raised no objection.
  EXPECT_EQ(dialogs_.Messages().size(), 1u);

  // The same name again.
  editor = NewCurrency(list, "us dollars", 0);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Currency Name must be unique");
  EXPECT_EQ(editor->PageControl1->ActivePageIndex(), 0);

  currencies_->Refresh();
  // The refused third currency was not stored.
  EXPECT_EQ(currencies_->RecordCount(), 2);
  ASSERT_TRUE(currencies_->Locate("CurrencyName", "US Dollars", {}));
  // The second currency saved gets the ID 2.
  EXPECT_EQ(currencies_->FieldByName("CurrencyID")->AsInteger(), 2);
  EXPECT_EQ(currencies_->FieldByName("GainLossExchangeGLAccntID")->AsInteger(), 6);
}

TEST_F(CurrenciesTest, RequiredAccountsInOrder) {
  auto* list = CreateForm<TfrmCurrencies>(Application);
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmCurrency>();
  TDataSet* t = editor->tblCurrency;
  // The messages in the order the editor gives them: the two main accounts come before the two
  // discount accounts.
  const std::pair<const char*, const char*> steps[] = {
      {"CurrencyName", "Field 'Currency Name' must have a value"},
      {"APGLAccountID", "Field 'AP Account' must have a value"},
      {"ARGLAccountID", "Field 'AR Account' must have a value"},
      {"APDiscGLAccountID", "Field 'AP Discounts GL Account' must have a value"},
      {"ARDiscGLAccountID", "Field 'AR Discounts GL Account' must have a value"},
  };
  // Each round expects the message for the first field still missing and then fills that field, so
  // the next OK gets one rule further. One account may serve for several fields, as ID 1 does
  // here.
  for (const auto& [field, message] : steps) {
    dialogs_.ClearLog();
    uitest::Click(editor->btnOK);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{message});
    if (std::string(field) == "CurrencyName")
      t->FieldByName(field)->SetAsString("Euro");
    else
      t->FieldByName(field)->SetAsInteger(1);
  }
  dialogs_.ClearLog();
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty());
}

// Every account list and the name show the longest names their fields
// hold whole, at the desktop's font, on both pages, without the window's
// controls coming over each other or leaving the screen.
TEST_F(CurrenciesTest, BoxesShowTheLongestNamesTheirFieldsHold) {
  TMOVARITable* accounts = Table("GLAccnt");
  accounts->Open();
  // The length is taken from the table, so the test follows the field if its size changes.
  const int name_size = accounts->FieldByName("AccountName")->Size();
  // Digits, each name starting at another one: the names are unique.
  auto longest = [](int size, int first) {
    // Counts on from the first digit and wraps after 9: a start of 16 gives "6789012..." up to the
    // wanted length. The IDs 11 to 16 thus start with the digits 1 to 6.
    std::string value;
    for (int i = 0; i < size; ++i) value += static_cast<char>('0' + (first + i) % 10);
    return value;
  };
  for (int id = 11; id <= 16; ++id)
    AppendRow(accounts, {{"GLAccountID", id},
                         {"GLAccount", std::to_string(100 * id)},
                         {"AccountName", longest(name_size, id)}});
  // Six different accounts in the six account fields, so that each box has a long name of its own
  // to show.
  AppendRow(currencies_,
            {{"CurrencyID", 1},
             {"CurrencyName", longest(currencies_->FieldByName("CurrencyName")->Size(), 0)},
             {"APGLAccountID", 11},
             {"APDiscGLAccountID", 12},
             {"ARGLAccountID", 13},
             {"ARDiscGLAccountID", 14},
             {"DfltWriteOffGLAccountID", 15},
             {"GainLossExchangeGLAccntID", 16}});

  auto* list = CreateForm<TfrmCurrencies>(Application);
  list->Show();
  ASSERT_TRUE(list->tblCurrency->Locate("CurrencyID", 1, {}));
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmCurrency>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->AccountEntry(TfrmCurrency::kGainLoss).Combo->Text(), longest(name_size, 16));
  // Each page is made the active one before it is measured, and its caption is added to a failure
  // to tell which page is at fault.
  for (TTabSheet* page : {editor->TabSheet1, editor->TabSheet2}) {
    editor->PageControl1->SetActivePage(page);
    EXPECT_EQ(testsupport::WindowFitFaults("TfrmCurrency", editor->Widget()),
              std::vector<std::string>())
        << page->Caption();
  }
}

TEST_F(CurrenciesTest, DeleteRefusedForABankFirst) {
  // "US Dollars" is used by a bank and by a customer, "Euro" merely as the company's default.
  AppendRow(currencies_, {{"CurrencyID", 1}, {"CurrencyName", "US Dollars"}});
  AppendRow(currencies_, {{"CurrencyID", 2}, {"CurrencyName", "Euro"}});
  TMOVARITable* banks = Table("Bank");
  banks->Open();
  AppendRow(banks, {{"CurrencyID", 1}});
  TMOVARITable* customers = Table("Customer");
  customers->Open();
  AppendRow(customers, {{"CurrencyID", 1}});
  TMOVARITable* company = Table("Company");
  company->Open();
  AppendRow(company, {{"DefaultCurrencyID", 2}});

  auto* list = CreateForm<TfrmCurrencies>(Application);
  ASSERT_TRUE(list->tblCurrency->Locate("CurrencyID", 1, {}));
  // Answers the question that comes before a deletion.
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    // Reached when nothing was thrown, which would mean the currency in use was deleted.
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The customer would be a reason as well, but the message names the banks alone, so that check
    // comes first.
    EXPECT_EQ(e.Message(), "Unable to delete 'US Dollars'...\rBank(s) exist for this currency");
  }
  // Only the company's default: deleted.
  ASSERT_TRUE(list->tblCurrency->Locate("CurrencyID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  currencies_->Refresh();
  EXPECT_EQ(currencies_->RecordCount(), 1);
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// The same tables with a main window, for the commands that lead to the lists from outside.
class SetupCommandsTest : public shelltest::SetupListTest {
 protected:
  bool WithMainWindow() const override { return true; }
};

// Closing a list hides its form without freeing it. The second click must show that same form,
// which the comparison of the two pointers checks, and not create another.
TEST_F(SetupCommandsTest, MenuItemsOpenEachListOnceAndFindItAgain) {
  const std::pair<TMenuItem*, const char*> commands[] = {{main_->mnuSalesmen, "frmSalesmen"},
                                                         {main_->mnuCustomerTypes, "frmCusTypes"},
                                                         {main_->mnuTaxes, "frmTaxes"},
                                                         {main_->mnuCurrencies, "frmCurrencies"}};
  for (const auto& [item, name] : commands) {
    item->Click();
    TForm* form = Application->FindForm(name);
    ASSERT_NE(form, nullptr) << name;
    EXPECT_TRUE(form->Visible()) << name;
    form->Close();
    EXPECT_FALSE(form->Visible()) << name;
    item->Click();
    EXPECT_EQ(Application->FindForm(name), form) << name;
    EXPECT_TRUE(form->Visible()) << name;
  }
}

TEST_F(SetupCommandsTest, CompanyCurrencyButtonOpensTheListOnTheDefaultCurrency) {
  TMOVARITable* currencies = Table("Currency");
  currencies->Open();
  AppendRow(currencies, {{"CurrencyID", 1}, {"CurrencyName", "Canadian Dollars"}});
  // The default currency is the second row, so a list that simply opened on its first row would
  // fail the test.
  AppendRow(currencies, {{"CurrencyID", 2}, {"CurrencyName", "US Dollars"}});
  TMOVARITable* company = Table("Company");
  company->Open();
  AppendRow(
      company,
      {{"CompanyNo", 1}, {"CompanyName", "Acme"}, {"FiscalYear", 2008}, {"DefaultCurrencyID", 2}});
  main_->mnuYourCompany->Click();
  auto* settings = dynamic_cast<TfrmCompany*>(Application->FindForm("frmCompany"));
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->cboCurrency->Text(), "US Dollars");
  ASSERT_TRUE(settings->btnCurrency->Enabled());
  settings->btnCurrency->Click();
  auto* list = dynamic_cast<TfrmCurrencies*>(Application->FindForm("frmCurrencies"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->Visible());
  // The button passes the company's currency on, and the list moves to it.
  EXPECT_EQ(list->tblCurrency->FieldByName("CurrencyID")->AsInteger(), 2);

  // Enter in the grid edits the current currency.
  uitest::Activate(list);
  list->DBGrid1->SetFocus();
  uitest::PressKey(Qt::Key_Return);
  auto* editor = OpenEditor<TfrmCurrency>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "US Dollars");
}

}  // namespace
}  // namespace kt7
