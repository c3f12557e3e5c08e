// Numbers typed through a real X server at 11 ms a key into every cell and
// box whose first key opens a search: each window stores exactly the record
// typed, whatever keys arrive while the search opens. The cases are the
// reported ones first, then numbers drawn from a generated chart whose
// numbers share their leading digits (seed KT7_XTYPING_SEED).
#include "../app/ledger/ledger_window_fixture.h"
#include "../app/payables/payables_fixture.h"
#include "../app/receivables/ar_invoice_fixture.h"
#include "app/ledger/jv_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/payables/ap_invoices_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "test_seed.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// ---- the voucher's account cell

class XVoucherTyping : public OnX<ledgertest::LedgerWindowTest> {
 protected:
  // A skip raised in the base SetUp returns only from that call, so this one has to ask for it
  // before it touches a table.
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* c = Table("Company");
    c->Open();
    c->Append();
    c->FieldByName("FiscalYear")->SetAsInteger(2026);
    // The two ranges, E and W, both span periods 1 to 12 of 2026, the year of the fixed clock's
    // date.
    for (const char* f : {"EPeriodFromYYYY", "WPeriodFromYYYY", "EPeriodToYYYY", "WPeriodToYYYY"})
      c->FieldByName(f)->SetAsInteger(2026);
    for (const char* f : {"EPeriodFromPP", "WPeriodFromPP"}) c->FieldByName(f)->SetAsInteger(1);
    for (const char* f : {"EPeriodToPP", "WPeriodToPP"}) c->FieldByName(f)->SetAsInteger(12);
    c->Post();
    c->Close();
  }
  // A member rather than a local of SetUp, so the date is fixed before SetUp runs and stays fixed
  // through the test body and TearDown.
  FixedClock clock_{46091};  // 10 Mar 2026
};

// Fills the chart with numbers that differ in few digits, then opens a new voucher for each number
// typed and compares the account id on its line with the id the chart gave that number. A search
// that settled on 6000 when 6002 was typed would store another id and fail here.
TEST_F(XVoucherTyping, EveryAccountTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed, {"6000", "6002", "1200", "1006", "2032", "2040"}, 40);
  TMOVARITable* accounts = Table("GLAccnt");
  accounts->Open();
  std::map<std::string, int> ids;
  for (const std::string& n : numbers) {
    // Ids count up from 1 in the order of the numbers. They are unique only while the numbers are:
    // a number met twice would take a new id without growing the map, and the next number would
    // get that same id.
    const int id = static_cast<int>(ids.size()) + 1;
    ids[n] = id;
    accounts->Append();
    accounts->FieldByName("GLAccountID")->SetAsInteger(id);
    accounts->FieldByName("GLAccount")->SetAsString(n);
    accounts->FieldByName("AccountName")
        ->SetAsString(n == "6000" ? "Rent on Building" : "Account " + n);
    accounts->FieldByName("AccountType")->SetAsInteger(4);
    accounts->Post();
  }
  accounts->Close();
  // The numbers named here must also be in the chart. Looking up a missing one through ids[number]
  // would insert it with 0, and 0 would become the expected id.
  const std::vector<std::string> typed = Typed({"6002", "2040"}, numbers, seed, 6);
  for (size_t i = 0; i < typed.size(); ++i) {
    const std::string& number = typed[i];
    // Every other number ends with Tab, which must choose it as Return does.
    const std::string end = i % 2 == 0 ? "Return" : "Tab";
    SCOPED_TRACE(number + " " + end);
    // Owned here so that a failed ASSERT, which leaves the test at once, still destroys the
    // voucher.
    std::unique_ptr<TfrmJV> e(CreateForm<TfrmJV>(Application));
    e->NewVoucher();
    e->tblJV->FieldByName("TransDescription")->SetAsString("Rent");
    e->Show();
    // The X server sends keys to the window that holds its focus, so the test stops here rather
    // than type into another one.
    ASSERT_TRUE(xtest::FocusWindow(e.get()));
    e->FocusControl(e->DBGrid1);
    // Index 1 is the account cell; the subaccount test selects 2 in the same grid.
    e->DBGrid1->SetSelectedIndex(1);
    xtest::Run(50);
    xtest::Type(number, end);
    // Nothing runs the loop between the typing and this check, so the id must be on the line by
    // the time Type returns.
    EXPECT_EQ(e->tblJVDet->FieldByName("GLAccountID")->AsInteger(), ids[number]);
    EXPECT_TRUE(dialogs_.Messages().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    e->btnCancelClick(nullptr);
    // Cleared after Cancel, so a message raised by Cancel itself does not count against the next
    // number.
    dialogs_.ClearLog();
    // Gives up ownership without deleting, so the pointer does not destroy a voucher that Cancel
    // has already dealt with, and holds nothing while the loop runs below.
    e.release();
    xtest::Run(20);
  }
}

// The subaccount cells open a search of their own over the subaccount list.
TEST_F(XVoucherTyping, EverySubaccountTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  // Each test adds its own offsets to the one seed, here 22 for the list and 23 for the draw. The
  // tests thus work from different seeds, yet a single value repeats them all.
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 22, {"1000", "1002", "1020"}, 24);
  TMOVARITable* subs = Table("GLAcSub1");
  subs->Open();
  std::map<std::string, int> ids;
  for (const std::string& n : numbers) {
    // The right side is evaluated before ids[n] inserts the number, so the first number gets 1 and
    // not 2.
    ids[n] = 1 + static_cast<int>(ids.size());
    subs->Append();
    subs->FieldByName("SubAccountID")->SetAsInteger(ids[n]);
    subs->FieldByName("SubAccount")->SetAsString(n);
    subs->FieldByName("SubAccountName")->SetAsString("Region " + n);
    subs->Post();
  }
  subs->Close();
  for (const std::string& number : Typed({"1002"}, numbers, seed + 23, 2)) {
    SCOPED_TRACE(number);
    std::unique_ptr<TfrmJV> e(CreateForm<TfrmJV>(Application));
    e->NewVoucher();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e.get()));
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(2);
    xtest::Run(50);
    xtest::Type(number, "Return");
    EXPECT_EQ(e->tblJVDet->FieldByName("SubAccount1ID")->AsInteger(), ids[number]);
    EXPECT_TRUE(dialogs_.Messages().empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    e->btnCancelClick(nullptr);
    dialogs_.ClearLog();
    e.release();
    xtest::Run(20);
  }
}

// ---- the payable invoice's vendor box and line account cell

class XPayableInvoiceTyping : public OnX<payablestest::PayablesTest> {
 protected:
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    AppendRow(Open("Company"), {{"FiscalYear", 2026}});
    // Currency 1 is the one the test's vendors name, and its two accounts are id 1, which the test
    // gives to the first number of its chart.
    AppendRow(Open("Currency"), {{"CurrencyID", 1},
                                 {"CurrencyName", "Dollar"},
                                 {"ExchangeRate", 0.0},
                                 {"APGLAccountID", 1},
                                 {"GainLossExchangeGLAccntID", 1}});
    RegisterAPInvoiceWindows();
  }
  // The fraction is the time of day: 0.4 of a day is 9:36 in the morning of 10 March 2026.
  FixedClock clock_{46091.4};
};

// Each number is both a vendor and an account, and is typed twice into one invoice: first in the
// vendor box, then in the account cell of a line. Both ids are checked, each against its own map.
TEST_F(XPayableInvoiceTyping, EveryVendorAndAccountTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 2, {"1000", "1006", "1200", "1001", "1002"}, 30);
  std::map<std::string, int> accounts, vendors;
  TMOVARITable* chart = Open("GLAccnt");
  TMOVARITable* vendor_rows = Open("Vendor");
  for (const std::string& n : numbers) {
    const int id = static_cast<int>(accounts.size()) + 1;
    accounts[n] = id;
    AppendRow(
        chart,
        {{"GLAccountID", id}, {"GLAccount", n}, {"AccountName", "A" + n}, {"AccountType", 4}});
    // Vendor ids lie 10000 above the account ids, so the first number is account 1 and vendor
    // 10001. An id taken from the wrong list cannot pass for the right one.
    vendors[n] = 10000 + id;
    AppendRow(vendor_rows, {{"VendorID", 10000 + id},
                            {"VendorNo", n},
                            {"VendorName", "Vendor " + n},
                            {"CurrencyID", 1}});
  }
  lookups_->tblVendor->Open();
  const std::vector<std::string> typed = Typed({"1200", "1002"}, numbers, seed + 3, 4);
  for (size_t i = 0; i < typed.size(); ++i) {
    const std::string& number = typed[i];
    // Every other number ends with Tab, which must choose it as Return does.
    const std::string end = i % 2 == 0 ? "Return" : "Tab";
    SCOPED_TRACE(number + " " + end);
    auto* e = CreateForm<TfrmAPInvoice>(Application);
    e->NewInvoice();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editVendorNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(e->tblAPInv->FieldByName("VendorID")->AsInteger(), vendors[number]) << "vendor";
    // Focus is set outright, so the second typing does not depend on where Tab or Return left it.
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(1);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(e->tblAPInvDet->FieldByName("GLAccountID")->AsInteger(), accounts[number])
        << "line account";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Cleared before Cancel, unlike in the voucher tests: a message raised by Cancel stays in the
    // log and fails the next number's check.
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
  }
}

// ---- the receivable invoice's customer box

class XReceivableInvoiceTyping : public OnX<artest::ARInvoiceTest> {};

// Adds customers beside the fixture's own, then types each chosen number into the customer box of
// a new invoice and compares the customer id the invoice holds.
TEST_F(XReceivableInvoiceTyping, EveryCustomerTypedIsTheOneStored) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  // 1001 is the fixture's customer.
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 4, {"1002", "1003", "1010", "1030"}, 24);
  std::map<std::string, int> customers{{"1001", kAcme}};
  for (const std::string& n : numbers) {
    // The map already holds the fixture's customer, so the first one added here gets 20001.
    customers[n] = 20000 + static_cast<int>(customers.size());
    AddCustomer(customers[n], n, n == "1003" ? "Contoso Deli" : "Customer " + n, kHome);
  }
  const std::vector<std::string> typed = Typed({"1003"}, numbers, seed + 5, 5);
  for (size_t i = 0; i < typed.size(); ++i) {
    const std::string& number = typed[i];
    // Every other number ends with Tab, which must choose it as Return does.
    const std::string end = i % 2 == 0 ? "Return" : "Tab";
    SCOPED_TRACE(number + " " + end);
    TfrmARInvoice* e = NewARInvoiceEditor();
    e->NewInvoice();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(number, end);
    EXPECT_EQ(e->tblARInv->FieldByName("CustomerID")->AsInteger(), customers[number]);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
  }
}

// Types item numbers into a line of a new invoice and compares the item id stored there. Return is
// the only ending key tried.
TEST_F(XReceivableInvoiceTyping, EveryItemTypedIsTheOneOnTheLine) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> numbers =
      NumbersSharingPrefixes(seed + 18, {"1200", "1206", "1260"}, 24);
  AddRows("ItemType", {{{"ItemTypeID", 1}, {"TypeName", "Services"}, {"Inventory", false}}});
  std::map<std::string, int> items;
  for (const std::string& n : numbers) {
    // The map starts empty and its size is taken before the insertion, so ids run from 300
    // upwards.
    items[n] = 300 + static_cast<int>(items.size());
    AddRows("Item", {{{"ItemID", items[n]},
                      {"ItemNo", n},
                      {"ItemDescription", std::string("Item ") + n},
                      {"ItemTypeID", 1},
                      {"UnitPrice", artest::Money(10)},
                      {"SalesGLAccountID", 4000}}});
  }
  for (const std::string& number : Typed({"1206"}, numbers, seed + 19, 2)) {
    SCOPED_TRACE(number);
    TfrmARInvoice* e = NewARInvoiceEditor();
    e->NewInvoice();
    // The customer is set in the row before the window shows, so the typing tests the item cell
    // alone and no customer search takes part.
    e->tblARInv->FieldByName("CustomerID")->SetAsInteger(kAcme);
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(1);
    xtest::Run(50);
    xtest::Type(number, "Return");
    EXPECT_EQ(e->tblARInvDet->FieldByName("ItemID")->AsInteger(), items[number]);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialogs_.ClearLog();
    e->btnCancelClick(e);
    xtest::Run(20);
  }
}

}  // namespace
}  // namespace kt7
