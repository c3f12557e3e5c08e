/*
 * Drives the tax list and its editor as a user would, with the chart of accounts and the tax table
 * behind them. A test opens the editor from the list, fills it by keys or straight through its
 * dataset, presses OK, and then compares the scripted dialogs' log and the stored rows. The
 * fixture reads the stored rows through a table component of its own, which has to be refreshed
 * after the editor saves. TaxesBrowseTest adds a main window to reach the chart of accounts from
 * the editor.
 */
#include "app/shell/taxes.h"

#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "setup_support.h"

namespace kt7 {
namespace {

class TaxesTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    // The base creates the tables and has to run before they are opened here. The tests refer to
    // the two accounts by identifier: 10 is number 2100 and 11 is number 2200.
    SetupListTest::SetUp();
    accounts_ = Table("GLAccnt");
    accounts_->Open();
    AppendRow(accounts_,
              {{"GLAccountID", 10}, {"GLAccount", "2100"}, {"AccountName", "GST Payable"}});
    AppendRow(accounts_,
              {{"GLAccountID", 11}, {"GLAccount", "2200"}, {"AccountName", "PST Payable"}});
    taxes_ = Table("Tax");
    taxes_->Open();
  }

  TfrmTax* NewTax(TfrmTaxes* list) {
    // Calls the menu handler directly, so the list need not be shown. The result is null when no
    // editor became visible.
    list->mnuNewClick(list);
    return OpenEditor<TfrmTax>();
  }
  // Fills the fields directly; the checks run on OK.
  static void Fill(TfrmTax* tax, const char* name, double rate, const char* code, const char* desc,
                   Variant account) {
    TDataSet* t = tax->tblTax;
    t->FieldByName("TaxName")->SetAsString(name);
    t->FieldByName("Rate")->SetAsFloat(rate);
    t->FieldByName("TaxCode")->SetAsString(code);
    t->FieldByName("TaxDescription")->SetAsString(desc);
    // Set as a Variant and not as an integer, so that a case can pass Null for a missing account.
    t->FieldByName("TaxGLAccountID")->SetValue(account);
  }

  TMOVARITable* accounts_ = nullptr;
  TMOVARITable* taxes_ = nullptr;
};

TEST_F(TaxesTest, AccountIsTypedByNumberAndCheckedOnLeaving) {
  auto* list = CreateForm<TfrmTaxes>(Application);
  list->Show();
  TfrmTax* tax = NewTax(list);
  ASSERT_NE(tax, nullptr);
  EXPECT_EQ(tax->Caption(), "New Tax");
  EXPECT_FALSE(tax->btnTaxGLAccount->Enabled());  // no chart of accounts registered
  Enter(tax->editTaxName, "GST");
  EXPECT_EQ(tax->Caption(), "GST");
  Enter(tax->editRate, "7");
  Enter(tax->editTaxCode, "g");
  EXPECT_EQ(tax->tblTax->FieldByName("TaxCode")->AsString(), "G");
  Enter(tax->editTaxDescription, "GST");

  // An unknown number is reported on leaving the box and the focus stays there. Escape then brings
  // back the field's text, which is empty since no account was stored yet.
  Enter(tax->editTaxGLAccount, "9999");
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "GL Account '9999' not found...\rEnter a different account number or press Esc "
                "to undo"});
  EXPECT_TRUE(tax->editTaxGLAccount->Focused());
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(tax->editTaxGLAccount->Text(), "");
  // The focus never left the box, so the keys go straight into it. The number 2100 is looked up
  // and its identifier 10 is what the field holds; the combo box shows the same account by name.
  uitest::TypeText("2100");
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(tax->tblTax->FieldByName("TaxGLAccountID")->AsInteger(), 10);
  EXPECT_EQ(tax->cboTaxGLAccount->Text(), "GST Payable");

  // Typing toward Cancel checks nothing.
  TypeInto(tax->editTaxGLAccount, "x");
  tax->btnCancel->SetFocus();
  uitest::ProcessEvents();
  // The log was not cleared, so the one message is still that about 9999.
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
  // Replaces the "x" without leaving the box; OK has to accept the number from here.
  tax->editTaxGLAccount->SetText("2100");

  uitest::Click(tax->btnOK);
  EXPECT_EQ(dialogs_.Messages().size(), 1u) << MessageTexts().back();
  taxes_->Refresh();
  ASSERT_EQ(taxes_->RecordCount(), 1);
  EXPECT_EQ(taxes_->FieldByName("TaxID")->AsInteger(), 1);
  EXPECT_EQ(taxes_->FieldByName("TaxCode")->AsString(), "G");
  EXPECT_EQ(taxes_->FieldByName("TaxGLAccountID")->AsInteger(), 10);
}

TEST_F(TaxesTest, RequiredChecksInOrder) {
  auto* list = CreateForm<TfrmTaxes>(Application);
  TfrmTax* tax = NewTax(list);
  struct Case {
    const char* name;
    double rate;
    const char* code;
    const char* desc;
    Variant account;
    const char* message;
  };
  // Each case fills one more field than the one before, so the message names the first check that
  // still fails. The rate is checked after the code and the description, and a rate of 0 counts as
  // missing.
  const Case cases[] = {
      {"", 0, "", "", Variant::Null(), "Field 'Tax Name' must have a value"},
      {"GST", 0, "", "", Variant::Null(), "Field 'Code' must have a value"},
      {"GST", 0, "G", "", Variant::Null(), "Field 'Description' must have a value"},
      {"GST", 0, "G", "GST", Variant::Null(), "Field 'Rate' must have a value"},
      {"GST", 7, "G", "GST", Variant::Null(), "Field 'GL Account' must have a value"},
  };
  // One editor serves all cases: a refused OK leaves it open, and the next Fill overwrites its
  // fields.
  for (const Case& c : cases) {
    dialogs_.ClearLog();
    Fill(tax, c.name, c.rate, c.code, c.desc, c.account);
    uitest::Click(tax->btnOK);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
  }
  EXPECT_TRUE(tax->editTaxGLAccount->Focused());
  // A negative rate saves.
  dialogs_.ClearLog();
  // Only 0 is refused as a rate, so -5 passes once the account is set.
  Fill(tax, "Rebate", -5, "R", "Rebate", Variant(10));
  uitest::Click(tax->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty());
  taxes_->Refresh();
  EXPECT_EQ(taxes_->RecordCount(), 1);
}

TEST_F(TaxesTest, ClearedOrVanishedAccountIsRefused) {
  auto* list = CreateForm<TfrmTaxes>(Application);
  list->Show();
  TfrmTax* tax = NewTax(list);
  Fill(tax, "GST", 7, "G", "GST", Variant(11));
  tax->Show();
  uitest::Activate(tax);
  tax->cboTaxGLAccount->SetFocus();
  // Delete in the combo box clears the field itself, and the number box follows, so OK then
  // reports a missing account.
  uitest::PressKey(VK_DELETE);
  EXPECT_TRUE(tax->tblTax->FieldByName("TaxGLAccountID")->IsNull());
  EXPECT_EQ(tax->editTaxGLAccount->Text(), "");
  uitest::Click(tax->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'GL Account' must have a value"});

  // Not a known account: refused as it is assigned.
  EXPECT_THROW(tax->tblTax->FieldByName("TaxGLAccountID")->SetAsInteger(99), Exception);

  // Deleted by someone else after it was chosen.
  tax->tblTax->FieldByName("TaxGLAccountID")->SetAsInteger(11);
  ASSERT_TRUE(accounts_->Locate("GLAccountID", 11, {}));
  accounts_->Delete();
  // The lookups module has its own table on the accounts and sees the deletion only after a
  // refresh. The editor still holds 11, so OK must check that the account exists and not just that
  // the field is filled.
  lookups_->tblGLAccnt->Refresh();
  dialogs_.ClearLog();
  uitest::Click(tax->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"GL Account no longer exists"});
  taxes_->Refresh();
  EXPECT_EQ(taxes_->RecordCount(), 0);
}

TEST_F(TaxesTest, DeleteRefusedForATaxOfACustomerOrInvoice) {
  AppendRow(taxes_, {{"TaxID", 1}, {"TaxName", "GST"}, {"TaxGLAccountID", 10}});
  AppendRow(taxes_, {{"TaxID", 2}, {"TaxName", "PST"}, {"TaxGLAccountID", 10}});
  TMOVARITable* invoices = Table("ARInv");
  invoices->Open();
  // Tax 1 stands in the invoice's second tax field and tax 2 in the first, so the refusal for tax
  // 1 depends on the second field being searched too.
  AppendRow(invoices, {{"Tax1ID", 2}, {"Tax2ID", 1}});
  auto* list = CreateForm<TfrmTaxes>(Application);
  ASSERT_TRUE(list->tblTax->Locate("TaxID", 1, {}));
  // The answer is queued first because the question comes up inside the call. The refusal follows
  // the confirmation and arrives as an exception, so the log holds the question alone.
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete tax 'GST'...\rInvoice(s) exist for this tax");
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'GST'?"});
}

class TaxesBrowseTest : public TaxesTest {
 protected:
  // The base SetUp asks this before it creates the tables, and then lets the main window's session
  // and database serve the company.
  bool WithMainWindow() const override { return true; }
};

TEST_F(TaxesBrowseTest, AccountButtonBrowsesTheRegisteredChartOnTheAccount) {
  // Stands in for the chart of accounts and records the calls in order. It must carry the
  // registered name, since the window is looked up by it afterwards.
  struct Chart : TForm, TGLAccountsBrowseWindow {
    explicit Chart(TComponent* owner) : TForm(owner) { SetName(kGLAccountsWindow); }
    void ShowMainAccounts() override { steps.push_back("main"); }
    void ClearFilter() override { steps.push_back("unfiltered"); }
    void LocateKey(const Variant& key) override { steps.push_back("at " + key.AsString()); }
    std::vector<std::string> steps;
  };
  RegisterWindowClass(kGLAccountsWindow,
                      [](TComponent* owner) { return CreateForm<Chart>(owner); });
  // A filter window whose reset fails does not stop the browsing.
  struct Filter : TForm, TFilterWindow {
    explicit Filter(TComponent* owner) : TForm(owner) { SetName(kGLAccountsFilterWindow); }
    void btnResetClick(TObject*) override {
      // Counted before the throw, so that the failed attempt can still be checked.
      ++resets;
      throw Exception("reset failed");
    }
    int resets = 0;
  };
  auto* filter = CreateForm<Filter>(Application);
  auto* list = CreateForm<TfrmTaxes>(Application);
  TfrmTax* tax = NewTax(list);
  EXPECT_TRUE(tax->btnTaxGLAccount->Enabled());
  tax->tblTax->FieldByName("TaxGLAccountID")->SetAsInteger(10);
  tax->btnTaxGLAccount->Click();
  // Done before the first assertion that can end the test, so that the class does not stay
  // registered for later tests.
  UnregisterWindowClass(kGLAccountsWindow);
  auto* chart = dynamic_cast<Chart*>(Application->FindForm(kGLAccountsWindow));
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(chart->Visible());
  // The filter is removed before the account is located, as a filtered list might not contain it.
  // The failed reset shows neither in these steps nor as a message.
  EXPECT_EQ(chart->steps, (std::vector<std::string>{"main", "unfiltered", "at 10"}));
  EXPECT_EQ(filter->resets, 1);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(tax->tblTax->FieldByName("TaxGLAccountID")->AsInteger(), 10);
}

}  // namespace
}  // namespace kt7
