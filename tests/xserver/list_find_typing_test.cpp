// Names typed through a real X server at 11 ms a key into the customer,
// vendor and account lists, whose first key opens the find search, then Enter: the list
// stands on exactly the row named. The cases are a name whose leading
// letters another name shares first, then names drawn from generated ones
// (seed KT7_XTYPING_SEED).
#include "../app/payables/payables_fixture.h"
#include "../app/shell/setup_support.h"
#include "app/ledger/accounts_window.h"
#include "app/payables/vendors.h"
#include "app/receivables/customer_list.h"
#include "app/shell/window_registry.h"
#include "platform/data/field.h"
#include "test_seed.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// "Northwind Bar" first: a late or lost key stops at "Northwind Bakery".
std::vector<std::string> Names(uint32_t seed, const std::string& word) {
  std::vector<std::string> names{"Northwind Bakery", "Northwind Bar"};
  for (const std::string& n : NumbersSharingPrefixes(seed, {}, 20)) names.push_back(word + " " + n);
  return names;
}

// Types each of `typed` into the list's grid and checks the row it then
// stands on; `open` shows the list on its first row.
template <class List>
void FindEach(const std::vector<std::string>& typed, const std::map<std::string, int>& ids,
              const std::function<List*()>& open, const std::function<int(List*)>& current,
              const std::function<std::vector<std::string>()>& messages) {
  for (const std::string& name : typed) {
    SCOPED_TRACE(name);
    List* list = open();
    ASSERT_TRUE(xtest::FocusWindow(list));
    list->FocusControl(list->DBGrid1);
    xtest::Run(50);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    xtest::Type(lower, "Return");
    EXPECT_EQ(current(list), ids.at(name));
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

class XCustomerFindTyping : public OnX<shelltest::SetupListTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) UnregisterWindowClass(kCustomersWindow);
    OnX::TearDown();
  }
};

TEST_F(XCustomerFindTyping, EveryNameTypedIsTheRowFound) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> names = Names(seed + 14, "Customer");
  std::map<std::string, int> ids;
  TMOVARITable* rows = Table("Customer");
  rows->Open();
  for (const std::string& n : names) {
    ids[n] = 10000 + static_cast<int>(ids.size());
    AppendRow(rows, {{"CustomerID", ids[n]},
                     {"CustomerNo", std::to_string(ids[n])},
                     {"CustomerName", n},
                     {"Suspended", false}});
  }
  rows->Close();
  TfrmCustomers* list = CreateForm<TfrmCustomers>(Application);
  FindEach<TfrmCustomers>(
      Typed({"Northwind Bar"}, names, seed + 15, 2), ids,
      [list] {
        list->Show();
        list->ListTable()->First();
        return list;
      },
      [](TfrmCustomers* l) { return l->tblCustomer->FieldByName("CustomerID")->AsInteger(); },
      [this] { return MessageTexts(); });
}

class XVendorFindTyping : public OnX<payablestest::PayablesTest> {};

TEST_F(XVendorFindTyping, EveryNameTypedIsTheRowFound) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  const std::vector<std::string> names = Names(seed + 16, "Vendor");
  std::map<std::string, int> ids;
  TMOVARITable* rows = Open("Vendor");
  for (const std::string& n : names) {
    ids[n] = 10000 + static_cast<int>(ids.size());
    AppendRow(rows, {{"VendorID", ids[n]},
                     {"VendorNo", std::to_string(ids[n])},
                     {"VendorName", n},
                     {"Suspended", false}});
  }
  TfrmVendors* list = CreateForm<TfrmVendors>(Application);
  FindEach<TfrmVendors>(
      Typed({"Northwind Bar"}, names, seed + 17, 2), ids,
      [list] {
        list->Show();
        list->ListTable()->First();
        return list;
      },
      [](TfrmVendors* l) { return l->tblVendor->FieldByName("VendorID")->AsInteger(); },
      [this] { return MessageTexts(); });
}

class XAccountFindTyping : public OnX<shelltest::SetupListTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) UnregisterWindowClass(kGLAccountsWindow);
    OnX::TearDown();
  }
};

TEST_F(XAccountFindTyping, EveryNameTypedIsTheRowFound) {
  const uint32_t seed = testsupport::SeedFromEnvironment(kSeedVariable, 20261215);
  SCOPED_TRACE(testsupport::SeedTrace(kSeedVariable, seed));
  // "Rent on Equipment" first: a late or lost key stops at "Rent on Building".
  std::vector<std::string> names{"Rent on Building", "Rent on Equipment"};
  for (const std::string& n : NumbersSharingPrefixes(seed + 20, {}, 20))
    names.push_back("Account " + n);
  std::map<std::string, int> ids;
  TMOVARITable* rows = Table("GLAccnt");
  rows->Open();
  for (const std::string& n : names) {
    ids[n] = 1 + static_cast<int>(ids.size());
    AppendRow(rows, {{"GLAccountID", ids[n]},
                     {"GLAccount", std::to_string(5000 + ids[n])},
                     {"AccountName", n},
                     {"AccountType", 4},
                     {"Suspended", false}});
  }
  rows->Close();
  RegisterGLAccountsWindows();
  auto* list = dynamic_cast<TfrmGLAccounts*>(FindOrCreateWindow(kGLAccountsWindow));
  ASSERT_NE(list, nullptr);
  FindEach<TfrmGLAccounts>(
      Typed({"Rent on Equipment"}, names, seed + 21, 2), ids,
      [list] {
        list->Show();
        list->tblGLAccnt->First();
        return list;
      },
      [](TfrmGLAccounts* l) { return l->tblGLAccnt->FieldByName("GLAccountID")->AsInteger(); },
      [this] { return MessageTexts(); });
}

}  // namespace
}  // namespace kt7
