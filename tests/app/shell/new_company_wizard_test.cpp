// The new company wizard: the rows Finish writes, the checks of its pages,
// a Finish that fails half way (nothing stays, and it can be tried again),
// and the window driven page by page.
#include "app/shell/new_company_wizard.h"
#include "app/shell/company_create.h"

#include <QTimer>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "company_db_support.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

using shelltest::WhenModal;

// Tests the wizard at two levels: Write() calls the writing code directly with prepared entries,
// and the later tests work the window itself through key presses and clicks.
class NewCompanyWizardTest : public shelltest::CompanyDbTest {
 protected:
  // The wizard fills tables that already exist. They start empty, which the row counts in the
  // tests rely on.
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
  }

  // A set of entries that passes the checks, so a test can spoil one field and know which rule
  // answered. Tax name and rate are both given because one without the other is refused.
  static TNewCompanyEntries Entries() {
    TNewCompanyEntries e;
    e.CompanyName = "Acme Consulting";
    e.AddressLine1 = "12 Main Street";
    e.FiscalYear = 2020;
    e.BankName = "First Bank";
    e.CurrencyName = "Canadian Dollars";
    e.TaxName = "GST";
    e.Rate = 7;
    return e;
  }

  // The rows of a table, each as field name -> text, in primary key order.
  std::vector<std::map<std::string, std::string>> Rows(const std::string& name) {
    TMOVARITable* table = Table(name);
    table->Open();
    std::vector<std::map<std::string, std::string>> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      // A null field becomes "<null>", so that a field left unset can be told from one holding an
      // empty text.
      std::map<std::string, std::string> row;
      for (TField* field : table->Fields().List())
        row[field->FieldName()] = field->IsNull() ? "<null>" : field->AsString();
      rows.push_back(std::move(row));
    }
    table->Close();
    return rows;
  }

  // Row counts of the six tables the wizard writes.
  std::vector<size_t> Counts() {
    // The counts follow this list, and the expected vectors depend on its order: {1, 1, 1, 43, 0,
    // 1} means one company, currency and bank, 43 accounts, no tax and one warehouse.
    std::vector<size_t> counts;
    for (const char* name : {"Company", "Currency", "Bank", "GLAccnt", "Tax", "Warehse"})
      counts.push_back(Rows(name).size());
    return counts;
  }

  // Writes without a window, so the tests of the rows do not depend on the steps through the
  // pages.
  void Write(const TNewCompanyEntries& entries) {
    WriteNewCompany(entries, kCompanySessionName, kCompanyDatabaseName);
  }
};

TEST_F(NewCompanyWizardTest, FinishWritesTheNewCompany) {
  Write(Entries());

  const auto accounts = Rows("GLAccnt");
  // An assertion, since the lookups below index up to account 43 and would run past a shorter
  // list.
  ASSERT_EQ(accounts.size(), 43u);
  for (size_t i = 0; i < accounts.size(); ++i) {
    // The ids run from 1 without a gap, and the other tables refer to accounts by them. Account 14
    // alone carries the retained earnings mark.
    EXPECT_EQ(accounts[i].at("GLAccountID"), std::to_string(i + 1));
    EXPECT_EQ(accounts[i].at("Suspended"), "False");
    EXPECT_EQ(accounts[i].at("RetainedEarnings"), i + 1 == 14 ? "True" : "False");
  }
  // id -> number, name, type; the types as listed also where the number
  // suggests another.
  const std::vector<std::tuple<int, const char*, const char*, const char*>> spot = {
      {1, "1006", "First Bank", "1"},
      {2, "1112", "Accounts Receivable", "1"},
      {6, "9030", "Purchase Discounts", "4"},
      {10, "1821", "Accumulated Depreciation Equipment", "2"},
      {14, "3110", "Retained Earnings", "5"},
      {15, "3111", "Salary", "4"},
      {16, "5000", "Cost of Goods Sold", "4"},
      {43, "9075", "Income Tax", "4"},
  };
  // The rows are in id order from index 0, so account 14 is accounts[13]. Account 1 bears the bank
  // name that was entered, not a fixed one.
  for (const auto& [id, number, name, type] : spot) {
    SCOPED_TRACE(id);
    EXPECT_EQ(accounts[id - 1].at("GLAccount"), number);
    EXPECT_EQ(accounts[id - 1].at("AccountName"), name);
    EXPECT_EQ(accounts[id - 1].at("AccountType"), type);
  }

  const auto currency = Rows("Currency");
  ASSERT_EQ(currency.size(), 1u);
  EXPECT_EQ(currency[0].at("CurrencyID"), "1");
  EXPECT_EQ(currency[0].at("CurrencyName"), "Canadian Dollars");
  // These ids point into the chart checked above: 2 is Accounts Receivable and 6 is Purchase
  // Discounts. A change to the order of the chart would have to change these links as well.
  EXPECT_EQ(currency[0].at("ARGLAccountID"), "2");
  EXPECT_EQ(currency[0].at("APGLAccountID"), "3");
  EXPECT_EQ(currency[0].at("ARDiscGLAccountID"), "5");
  EXPECT_EQ(currency[0].at("APDiscGLAccountID"), "6");
  EXPECT_EQ(currency[0].at("DfltWriteOffGLAccountID"), "5");
  // Nothing was entered for these two fields, and they must stay null instead of becoming zero.
  EXPECT_EQ(currency[0].at("ExchangeRate"), "<null>");
  EXPECT_EQ(currency[0].at("GainLossExchangeGLAccntID"), "<null>");

  const auto company = Rows("Company");
  ASSERT_EQ(company.size(), 1u);
  // Not the whole row: a field missing from this map is not checked. DfltCOGSGLAccountID 16 is the
  // account Cost of Goods Sold, and "<null>" stands for fields the wizard leaves unset.
  const std::map<std::string, std::string> expected_company = {
      {"CompanyNo", "1"},
      {"CompanyName", "Acme Consulting"},
      {"AddressLine1", "12 Main Street"},
      {"FiscalYear", "2020"},
      {"ApplicationVersion", "2008.5"},
      {"ARInvoiceStyle", "0"},
      {"ARInvoiceCopies", "1"},
      {"APInvPONumbers", "False"},
      {"APInvDescriptions", "False"},
      {"DefaultCurrencyID", "1"},
      {"DfltSalesGLAccountID", "4"},
      {"DfltCOGSGLAccountID", "16"},
      {"DfltInventoryGLAccountID", "8"},
      {"BackupOnExit", "<null>"},
      {"DefaultPeriodYYYY", "<null>"},
      {"WPeriodFromYYYY", "<null>"},
      {"EPeriodFromYYYY", "<null>"},
  };
  for (const auto& [field, value] : expected_company)
    EXPECT_EQ(company[0].at(field), value) << field;

  const auto bank = Rows("Bank");
  ASSERT_EQ(bank.size(), 1u);
  EXPECT_EQ(bank[0].at("BankID"), "1");
  EXPECT_EQ(bank[0].at("BankName"), "First Bank");
  // Account 1 is the one named after the bank, so the bank and its account share the entered name.
  EXPECT_EQ(bank[0].at("BankGLAccountID"), "1");
  EXPECT_EQ(bank[0].at("CurrencyID"), "1");

  const auto tax = Rows("Tax");
  ASSERT_EQ(tax.size(), 1u);
  EXPECT_EQ(tax[0].at("TaxID"), "1");
  EXPECT_EQ(tax[0].at("TaxName"), "GST");
  EXPECT_EQ(tax[0].at("Rate"), "7");
  EXPECT_EQ(tax[0].at("TaxCode"), "T");
  // The wizard has no separate entry for the description here; it repeats the tax name.
  EXPECT_EQ(tax[0].at("TaxDescription"), "GST");
  EXPECT_EQ(tax[0].at("TaxGLAccountID"), "12");

  const auto warehouse = Rows("Warehse");
  ASSERT_EQ(warehouse.size(), 1u);
  EXPECT_EQ(warehouse[0].at("WarehouseID"), "1");
  EXPECT_EQ(warehouse[0].at("WarehouseName"), "Our Warehouse");
}

TEST_F(NewCompanyWizardTest, NoTaxNameWritesNoTax) {
  TNewCompanyEntries entries = Entries();
  entries.TaxName.clear();
  // The rate has to go with the name, because a rate without a name is refused and nothing at all
  // would be written.
  entries.Rate = 0;
  Write(entries);
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 1, 43, 0, 1}));
}

TEST_F(NewCompanyWizardTest, RefusedEntriesWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(TNewCompanyEntries&)> change;
    TNewCompanyEntry entry;
    const char* message;
  };
  // Each case spoils one of the valid entries. The bank name becomes an account name, so it may
  // not repeat one of the chart; "accounts PAYABLE" shows that the comparison ignores case. The
  // years 1989 and 2051 lie just outside the allowed range, and 0 is treated like any other year
  // out of range.
  const std::vector<Case> cases = {
      {"no company name", [](auto& e) { e.CompanyName.clear(); }, TNewCompanyEntry::CompanyName,
       "Field 'Company Name' must have a value"},
      {"1989", [](auto& e) { e.FiscalYear = 1989; }, TNewCompanyEntry::FiscalYear,
       "Fiscal Year must be between 1990 and 2050"},
      {"2051", [](auto& e) { e.FiscalYear = 2051; }, TNewCompanyEntry::FiscalYear,
       "Fiscal Year must be between 1990 and 2050"},
      {"no year", [](auto& e) { e.FiscalYear = 0; }, TNewCompanyEntry::FiscalYear,
       "Fiscal Year must be between 1990 and 2050"},
      {"no bank", [](auto& e) { e.BankName.clear(); }, TNewCompanyEntry::BankName,
       "Field 'Bank Name' must have a value"},
      {"no currency", [](auto& e) { e.CurrencyName.clear(); }, TNewCompanyEntry::CurrencyName,
       "Field 'Currency Name' must have a value"},
      {"bank named like an account", [](auto& e) { e.BankName = "accounts PAYABLE"; },
       TNewCompanyEntry::BankName, "Bank Name must differ from the GL account 'Accounts Payable'"},
      {"rate without name", [](auto& e) { e.TaxName.clear(); }, TNewCompanyEntry::TaxName,
       "Field 'Tax Name' must have a value (if rate entered)"},
      {"name without rate", [](auto& e) { e.Rate = 0; }, TNewCompanyEntry::Rate,
       "Field 'Rate' must have a value (if tax name entered)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNewCompanyEntries entries = Entries();
    c.change(entries);
    try {
      Write(entries);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test on its own.
      ADD_FAILURE() << "accepted";
    } catch (const ENewCompanyEntry& e) {
      // Entry tells which field is at fault, apart from the text shown to the user, so both are
      // compared.
      EXPECT_EQ(e.Entry, c.entry);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(Counts(), (std::vector<size_t>{0, 0, 0, 0, 0, 0}));
  }

  // The bounds themselves are years of their own.
  for (int year : {1990, 2050}) {
    // Only the checks run here and nothing is written, so both years can be tried one after the
    // other on the same empty tables.
    TNewCompanyEntries entries = Entries();
    entries.FiscalYear = year;
    EXPECT_NO_THROW(CheckNewCompanyPage(entries)) << year;
  }
}

TEST_F(NewCompanyWizardTest, AFailedWriteTakesBackWhatFinishWroteAndFinishCanBeRetried) {
  // A row already there refuses one of the wizard's rows half way: at the
  // company row (after the chart and the currency) and at the warehouse
  // (the very last write).
  struct Case {
    const char* table;
    std::function<void(TMOVARITable*)> append;
    std::vector<size_t> counts_before;
  };
  const std::vector<Case> cases = {
      {"Company",
       [](TMOVARITable* t) {
         // The wizard writes its company as number 1 too, so this key is already taken.
         AppendRow(t, {{"CompanyNo", 1}, {"CompanyName", "Old"}});
       },
       {1, 0, 0, 0, 0, 0}},
      {"Warehse",
       [](TMOVARITable* t) {
         // The id 7 differs from the wizard's 1, so the refusal has to come from the name, which
         // matches "Our Warehouse" except for case.
         AppendRow(t, {{"WarehouseID", 7}, {"WarehouseName", "our warehouse"}});
       },
       {0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TMOVARITable* blocker = Table(c.table);
    blocker->Open();
    c.append(blocker);
    ASSERT_EQ(Counts(), c.counts_before);

    // 9729 is the code the engine gives here for a row that clashes with one already there.
    EXPECT_EQ(EngineCode([&] { Write(Entries()); }), 9729u);
    // The same counts as before the attempt: the rows written ahead of the refusal are gone, while
    // the blocking row, which is not the wizard's, is kept.
    EXPECT_EQ(Counts(), c.counts_before);

    blocker->First();
    // Removing the blocking row is the only change before the retry, so its success shows that the
    // failed attempt left nothing in the way.
    blocker->Delete();
    Write(Entries());
    EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 1, 43, 1, 1}));

    // Back to empty tables for the next case.
    for (const char* name : {"Company", "Currency", "Bank", "GLAccnt", "Tax", "Warehse"}) {
      // Deleting goes on until the table is empty, since the chart alone has 43 rows that would
      // refuse the next case's write.
      TMOVARITable* table = Table(name);
      table->Open();
      while (!table->IsEmpty()) table->Delete();
      table->Close();
    }
  }
}

// Replaces what an edit of the window holds, as typed.
void Retype(TDBEdit* edit, const QString& text) {
  // Works by key presses, so that the edit sees the change as typing. The length is read once,
  // before the first Backspace, because the text shrinks while the loop runs; an empty edit gets
  // no Backspace.
  edit->SetFocus();
  uitest::PressKey(Qt::Key_End);
  for (size_t i = edit->Text().size(); i > 0; --i) uitest::PressKey(Qt::Key_Backspace);
  uitest::TypeText(text);
}

TEST_F(NewCompanyWizardTest, TheWindowStepsThroughItsPagesAndFinishes) {
  auto seen = std::make_shared<bool>(false);
  std::vector<std::string> shown;  // messages, with the page they left us on
  std::string finish_caption, back_caption;
  WhenModal(
      "frmGettingStarted",
      [&](TForm* form) {
        auto* w = static_cast<TfrmGettingStarted*>(form);
        uitest::Activate(form);
        // Clicks Next and notes the messages it raised with the page shown afterwards. The log is
        // cleared first, so an earlier message is not noted twice. An entry starting with "0 "
        // means the click was refused and page 0 stayed.
        auto next = [&] {
          dialogs_.ClearLog();
          uitest::Click(w->btnNext);
          for (const auto& m : dialogs_.Messages())
            shown.push_back(std::to_string(w->Page()) + " " + m.text);
        };
        // The name given to ShowNewCompanyWizard is already filled in, and the first page has
        // nothing to go back to.
        EXPECT_EQ(w->txtCompanyName->Text(), "Acme");
        EXPECT_FALSE(w->btnBack->Enabled());
        Retype(w->txtFiscalYear, "1989");
        next();
        Retype(w->txtFiscalYear, "2021");
        next();
        EXPECT_TRUE(w->btnBack->Enabled());
        Retype(w->txtBankName, "Main Bank");
        next();
        // The rate is entered without a tax name at first, so this click is refused and page 2
        // stays; with the name typed the next click goes on.
        Retype(w->txtRate, "5");
        next();
        Retype(w->txtTaxName, "VAT");
        next();
        // Page 3 is the last, where the Next button turns into Finish. Going back one page must
        // turn it into Next again.
        finish_caption = w->btnNext->Caption();
        uitest::Click(w->btnBack);
        back_caption = w->btnNext->Caption();
        next();
        next();  // Finish
        // A way out in case Finish did not close the window, without which the modal call would
        // never return. The timer lets this handler end before the result is set.
        if (form->Modal() && form->ModalResult() == mrNone)
          QTimer::singleShot(0, [form] { form->SetModalResult(mrAbort); });
      },
      seen);
  // Runs the window modally, so the handler above does its work inside this call.
  ShowNewCompanyWizard("Acme");
  uitest::ProcessEvents();  // the window frees itself after it closed
  ASSERT_TRUE(*seen);

  EXPECT_EQ(shown, (std::vector<std::string>{
                       "0 Fiscal Year must be between 1990 and 2050",
                       "2 Field 'Tax Name' must have a value (if rate entered)",
                   }));
  EXPECT_EQ(finish_caption, "&Finish");
  EXPECT_EQ(back_caption, "&Next >");

  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 1, 43, 1, 1}));
  const auto company = Rows("Company");
  EXPECT_EQ(company[0].at("CompanyName"), "Acme");
  EXPECT_EQ(company[0].at("FiscalYear"), "2021");
  EXPECT_EQ(company[0].at("ApplicationVersion"), "2008.5");
  // No currency was typed, so this is the name the window offers by itself. The typed rate and
  // bank name below show that entries from several pages arrive in the tables.
  EXPECT_EQ(Rows("Currency")[0].at("CurrencyName"), "US Dollars");
  EXPECT_EQ(Rows("Tax")[0].at("Rate"), "5");
  EXPECT_EQ(Rows("GLAccnt")[0].at("AccountName"), "Main Bank");
}

TEST_F(NewCompanyWizardTest, CancelWritesNothing) {
  auto seen = std::make_shared<bool>(false);
  WhenModal(
      "frmGettingStarted",
      [&](TForm* form) {
        auto* w = static_cast<TfrmGettingStarted*>(form);
        uitest::Activate(form);
        // The typed name passes the first page before Cancel, so this shows that leaving a page
        // does not yet write anything.
        Retype(w->txtCompanyName, "Gone Ltd");
        uitest::Click(w->btnNext);
        uitest::Click(w->btnCancel);
      },
      seen);
  ShowNewCompanyWizard("");
  uitest::ProcessEvents();
  ASSERT_TRUE(*seen);
  EXPECT_EQ(Counts(), (std::vector<size_t>{0, 0, 0, 0, 0, 0}));
}

TEST_F(NewCompanyWizardTest, AFailedFinishStaysOnItsPageAndCanBeRetried) {
  TMOVARITable* blocker = Table("Warehse");
  blocker->Open();
  // Here the id 1 clashes and the name does not, the opposite of the warehouse row in the test
  // without a window.
  AppendRow(blocker, {{"WarehouseID", 1}, {"WarehouseName", "Old Store"}});

  auto seen = std::make_shared<bool>(false);
  std::vector<std::string> failure;
  int page_after_failure = -1;
  std::vector<size_t> counts_after_failure;
  WhenModal(
      "frmGettingStarted",
      [&](TForm* form) {
        auto* w = static_cast<TfrmGettingStarted*>(form);
        uitest::Activate(form);
        // The fiscal year is left as offered, so the value the window starts with has to pass the
        // check. The tax page is passed with nothing entered.
        uitest::Click(w->btnNext);
        Retype(w->txtBankName, "Main Bank");
        uitest::Click(w->btnNext);
        uitest::Click(w->btnNext);
        dialogs_.ClearLog();
        uitest::Click(w->btnNext);  // Finish, refused at the warehouse
        // Messages and counts are taken before the blocking row is removed, while the window still
        // stands on the page of the failure.
        for (const auto& m : dialogs_.Messages()) failure.push_back(m.text);
        page_after_failure = w->Page();
        counts_after_failure = Counts();

        blocker->First();
        blocker->Delete();
        // Nothing is typed again: the second Finish has to work with the entries the window still
        // holds.
        uitest::Click(w->btnNext);  // Finish again
        if (form->Modal() && form->ModalResult() == mrNone)
          QTimer::singleShot(0, [form] { form->SetModalResult(mrAbort); });
      },
      seen);
  ShowNewCompanyWizard("Acme");
  uitest::ProcessEvents();
  ASSERT_TRUE(*seen);

  ASSERT_EQ(failure.size(), 1u);
  // The message shown to the user carries the engine's code, which ties the failure to the clash
  // at the warehouse.
  EXPECT_NE(failure[0].find("9729"), std::string::npos) << failure[0];
  EXPECT_EQ(page_after_failure, 3);
  // The one row left is the blocking warehouse; the rows written before it have been taken back.
  EXPECT_EQ(counts_after_failure, (std::vector<size_t>{0, 0, 0, 0, 0, 1}));
  // No tax row, because neither a tax name nor a rate was entered.
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 1, 43, 0, 1}));
  EXPECT_EQ(Rows("Warehse")[0].at("WarehouseName"), "Our Warehouse");
}

}  // namespace
}  // namespace kt7
