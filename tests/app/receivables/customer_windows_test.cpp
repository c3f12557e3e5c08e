// The customer list, editors and search driven as a user would, with the
// scripted dialogs: numbering and the save checks, the currency and web
// address rules, contacts, the delete rule, the search, the drills against
// stand-in lists, and the printed list on its page model.
#include <QHeaderView>
#include <cstdlib>

#include "app/receivables/customer_editor.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/customer_report.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/link_opener.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_support.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "stand_in_list.h"

namespace kt7 {
namespace {

// Drives the customer windows on a small company with two currencies and the rows each test adds.
// Tests open the list, reach the editors through its menu handlers, and read the result from the
// list, the tables and the logged messages. Answers to questions are queued before the click that
// asks them. Where a window opens modally, a callback is set up first, because the opening call
// returns only once that window closes. `customers_` stays open for the whole test, so that
// AddCustomer can append at any time.
class CustomerWindowsTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    currencies_ = Table("Currency");
    currencies_->Open();
    // These two are the only currencies. Any other number, such as the 9 used below, counts as one
    // that no longer exists.
    AppendRow(currencies_, {{"CurrencyID", 1}, {"CurrencyName", "Dollar"}});
    AppendRow(currencies_, {{"CurrencyID", 2}, {"CurrencyName", "Euro"}});
    customers_ = Table("Customer");
    customers_->Open();
  }
  void TearDown() override {
    UnregisterWindowClass(kCustomersWindow);
    SetupListTest::TearDown();
  }
  void AddCustomer(int id, const char* no, const char* name,
                   std::initializer_list<std::pair<const char*, Variant>> more = {}) {
    customers_->Append();
    customers_->FieldByName("CustomerID")->SetAsInteger(id);
    customers_->FieldByName("CustomerNo")->SetAsString(no);
    customers_->FieldByName("CustomerName")->SetAsString(name);
    customers_->FieldByName("CurrencyID")->SetAsInteger(1);
    customers_->FieldByName("Suspended")->SetAsBoolean(false);
    // The extra values come last, so they can replace the defaults above: a customer added with
    // CurrencyID 2 ends up with 2, not 1.
    for (const auto& [field, value] : more) customers_->FieldByName(field)->SetValue(value);
    customers_->Post();
  }
  // Activated as well as shown, so that clicks and keys reach it. Application is its owner.
  TfrmCustomers* OpenList() {
    auto* list = CreateForm<TfrmCustomers>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Returns null when no editor came up, so a test that goes on to use it should check first.
  TfrmCustomer* NewCustomer(TfrmCustomers* list) {
    list->mnuNewClick(list);
    return OpenEditor<TfrmCustomer>();
  }
  // Opens the table itself, so the count does not depend on a filter or position in some window,
  // and closes it again so that nothing stays held.
  int Count(const char* table) {
    TMOVARITable* t = Table(table);
    t->Open();
    const int n = t->RecordCount();
    t->Close();
    return n;
  }

  TMOVARITable* currencies_ = nullptr;
  TMOVARITable* customers_ = nullptr;
};

TEST_F(CustomerWindowsTest, NewCustomerIsNumberedCheckedInOrderAndSaved) {
  TfrmCustomers* list = OpenList();
  EXPECT_EQ(list->Caption(), "Customers");
  TfrmCustomer* editor = NewCustomer(list);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Name(), "frmCustomer");
  EXPECT_EQ(editor->Caption(), "New Customer");
  // The numbers are taken when the editor opens, not when it saves. With no counter row yet they
  // are the first ones.
  EXPECT_EQ(editor->tblCustomer->FieldByName("CustomerNo")->AsString(), "1001");
  EXPECT_EQ(editor->tblCustomer->FieldByName("CustomerID")->AsInteger(), 10000);
  EXPECT_TRUE(editor->tblCustomer->FieldByName("PrintStatement")->AsBoolean());

  // Each check brings its page forward; the first unmet one speaks.
  uitest::Click(editor->btnOK);
  // The name is missing, and its box is on the first page.
  EXPECT_EQ(editor->PageControl1->ActivePage(), editor->TabSheet1);
  Enter(editor->editCustomerName, "Acme");
  EXPECT_EQ(editor->Caption(), "Acme");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(editor->PageControl1->ActivePage(), editor->TabSheet3);
  // The currency now exists, but no salesman 4 does, so the next refusal moves on to the salesman
  // and his page.
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(2);
  editor->tblCustomer->FieldByName("SalesmanID")->SetAsInteger(4);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(editor->PageControl1->ActivePage(), editor->TabSheet4);
  // An empty salesman is allowed, only a missing one is not. Clearing him leaves the unknown type
  // as the one thing wrong.
  editor->tblCustomer->FieldByName("SalesmanID")->Clear();
  editor->tblCustomer->FieldByName("CustomerTypeID")->SetAsInteger(3);
  uitest::Click(editor->btnOK);
  editor->tblCustomer->FieldByName("CustomerTypeID")->Clear();
  // A value is there but names no currency, which gives a different message from the empty field
  // earlier.
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(9);
  uitest::Click(editor->btnOK);
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(2);
  // The refused saves left another page in front, so the page with the web address is brought back
  // before typing.
  editor->PageControl1->SetActivePage(editor->TabSheet1);
  Enter(editor->editWebPage, "http://example.org");
  uitest::Click(editor->btnOK);
  // Five refused saves give five messages; the sixth click saves without a word.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                "Field 'Customer Name' must have a value",
                                "Field 'Currency' must have a value", "Salesman no longer exists",
                                "Customer Type no longer exists", "Currency no longer exists"}));
  // Null here means that the editor has closed itself after saving.
  EXPECT_EQ(OpenEditor<TfrmCustomer>(), nullptr);
  EXPECT_EQ(list->tblCustomer->FieldByName("CustomerNo")->AsString(), "1001");
  // Stored without its scheme, by the rule of StoredWebPage.
  EXPECT_EQ(list->tblCustomer->FieldByName("WebPage")->AsString(), "example.org");
  // No balance row: an empty balance.
  EXPECT_TRUE(list->tblCustomer->FieldByName("Balance")->IsNull());

  // The same number again is refused; nothing is written.
  dialogs_.ClearLog();
  editor = NewCustomer(list);
  // Replaces the number the counter gave with the one Acme already has.
  editor->tblCustomer->FieldByName("CustomerNo")->SetAsString("1001");
  editor->tblCustomer->FieldByName("CustomerName")->SetAsString("Other");
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(1);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Customer no. must be unique"});
  EXPECT_EQ(Count("Customer"), 1);
  // The refused editor is still open, so it is closed by hand.
  editor->btnCancelClick(editor);
}

TEST_F(CustomerWindowsTest, HeldCounterLeavesNoNumberAndATypedOneSavesWithAFreshIdentifier) {
  TfrmCustomers* list = OpenList();
  TMOVARITable* held = Table("CustCtl");
  // The exclusive hold has to be in place before New, as that is when the numbers are taken.
  held->SetExclusive(true);
  held->Open();
  TfrmCustomer* editor = NewCustomer(list);
  // The editor opens all the same, only without numbers. The user may type a customer number, but
  // the identifier must still come from the counter.
  EXPECT_TRUE(editor->tblCustomer->FieldByName("CustomerNo")->IsNull());
  EXPECT_TRUE(editor->tblCustomer->FieldByName("CustomerID")->IsNull());
  Enter(editor->editCustomerName, "Acme");
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(1);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'Customer no.' must have a value"});
  // Still held at save: the engine's error, and nothing written.
  editor->tblCustomer->FieldByName("CustomerNo")->SetAsString("77");
  uitest::Click(editor->btnOK);
  // Only the number of messages is checked, since the second text comes from the engine.
  EXPECT_EQ(MessageTexts().size(), 2u);
  EXPECT_EQ(Count("Customer"), 0);
  held->Close();
  // The same editor saves once the counter is free. The typed 77 is kept, and the identifier is
  // taken only now, so it is the first one, 10000.
  uitest::Click(editor->btnOK);
  EXPECT_EQ(OpenEditor<TfrmCustomer>(), nullptr);
  EXPECT_EQ(list->tblCustomer->FieldByName("CustomerNo")->AsString(), "77");
  EXPECT_EQ(list->tblCustomer->FieldByName("CustomerID")->AsInteger(), 10000);
}

TEST_F(CustomerWindowsTest, CurrencyIsFixedOnceAnInvoiceExists) {
  AddCustomer(10000, "1001", "Acme");
  AddCustomer(10001, "1002", "Bolt");
  TMOVARITable* invoices = Table("ARInv");
  invoices->Open();
  // Only Acme gets an invoice. Bolt stays free, for the second half of the test.
  AppendRow(invoices, {{"CustomerID", 10000}});
  TfrmCustomers* list = OpenList();
  list->tblCustomer->Locate("CustomerID", 10000, {});
  list->mnuEditClick(list);
  TfrmCustomer* editor = OpenEditor<TfrmCustomer>();
  editor->tblCustomer->Edit();
  // Refused at the assignment itself, long before any save. The field must be in edit state, or
  // the error would be another one.
  EXPECT_THROW(editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(2), Exception);
  // Done once more to read the message, which EXPECT_THROW does not give.
  try {
    editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(2);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Currency cannot be changed... \rInvoice(s) already exist");
  }
  // The refused value leaves the old one in the field.
  EXPECT_EQ(editor->tblCustomer->FieldByName("CurrencyID")->AsInteger(), 1);
  editor->btnCancelClick(editor);

  // Another customer's, and a new one's, change freely.
  list->tblCustomer->Locate("CustomerID", 10001, {});
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmCustomer>();
  editor->tblCustomer->Edit();
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(2);
  uitest::Click(editor->btnOK);
  // Bolt's change of currency was saved without any question or refusal.
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(CustomerWindowsTest, ContactsOfACustomer) {
  AddCustomer(10000, "1001", "Acme");
  TfrmCustomers* list = OpenList();
  list->mnuEditClick(list);
  TfrmCustomer* editor = OpenEditor<TfrmCustomer>();
  // A second editor gets the next name.
  list->mnuEditClick(list);
  // Both editors are open on the same customer, and the newest is the one returned.
  TfrmCustomer* second = OpenEditor<TfrmCustomer>();
  EXPECT_EQ(second->Name(), "frmCustomer_1");
  editor->PageControl1->SetActivePage(editor->TabSheet5);
  editor->btnNewClick(editor);
  auto* contact = OpenEditor<TfrmCContact>();
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->Caption(), "New Contact at Acme");
  // Neither name is filled in, so the contact is refused and its editor stays open.
  uitest::Click(contact->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'Contact Name' must have a value"});
  Enter(contact->editLastName, "Smith");
  EXPECT_EQ(contact->Caption(), "Smith at Acme");
  // The full name is made of both parts, so "Jane" and "Smith" are later found as "Jane Smith".
  TypeInto(contact->editFirstName, "Jane");
  uitest::Click(contact->btnOK);
  EXPECT_EQ(OpenEditor<TfrmCContact>(), nullptr);
  // Both editors of the customer show the saved contact.
  for (TfrmCustomer* e : {editor, second}) {
    // Checked first, since reading a field needs an open table. The second editor did not save the
    // contact itself, so it must have been told of it.
    ASSERT_TRUE(e->tblCContact->Active());
    EXPECT_EQ(e->tblCContact->FieldByName("FullName")->AsString(), "Jane Smith");
  }

  // Delete asks by the contact's name.
  dialogs_.ClearLog();
  // OK, not Yes, is the answer that confirms a delete here.
  dialogs_.AnswerMessage(mrOk);
  editor->btnDeleteClick(editor);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'Jane Smith'?"});
  EXPECT_EQ(Count("CContact"), 0);
  editor->btnCancelClick(editor);
  second->btnCancelClick(second);
}

TEST_F(CustomerWindowsTest, NewContactOnAnUnsavedCustomerAsksFirst) {
  TfrmCustomers* list = OpenList();
  TfrmCustomer* editor = NewCustomer(list);
  Enter(editor->editCustomerName, "Acme");
  editor->tblCustomer->FieldByName("CurrencyID")->SetAsInteger(1);
  // Saying No must leave everything as it was: no contact editor, no row written, and the customer
  // still being inserted.
  dialogs_.AnswerMessage(mrNo);
  editor->btnNewClick(editor);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "New customer must be saved before entering contacts...\rSave now?"});
  EXPECT_EQ(OpenEditor<TfrmCContact>(), nullptr);
  EXPECT_EQ(editor->tblCustomer->State(), dsInsert);
  EXPECT_EQ(Count("Customer"), 0);
  // Yes saves the customer first and then opens the contact editor. The contact needs a customer
  // identifier to belong to, here the 10000 given when the editor opened.
  dialogs_.AnswerMessage(mrYes);
  editor->btnNewClick(editor);
  EXPECT_EQ(Count("Customer"), 1);
  auto* contact = OpenEditor<TfrmCContact>();
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->tblCContact->FieldByName("CustomerID")->AsInteger(), 10000);
  contact->btnCancelClick(contact);
}

TEST_F(CustomerWindowsTest, DeleteIsRefusedForJobsAndInvoicesAndTakesBalanceAndContacts) {
  AddCustomer(10000, "1001", "Acme");
  TMOVARITable* jobs = Table("Job");
  jobs->Open();
  // The job and the invoice are both there from the start, so the first refusal also shows which
  // of them is named first.
  AppendRow(jobs, {{"CustomerID", 10000}});
  TMOVARITable* invoices = Table("ARInv");
  invoices->Open();
  AppendRow(invoices, {{"CustomerID", 10000}});
  TMOVARITable* balances = Table("CBalance");
  balances->Open();
  AppendRow(balances, {{"CustomerID", 10000}, {"Balance", 12.5}});
  TMOVARITable* contacts = Table("CContact");
  contacts->Open();
  AppendRow(contacts, {{"CustomerID", 10000}, {"LastName", "Smith"}});
  AppendRow(contacts, {{"CustomerID", 10000}, {"LastName", "Jones"}});
  TMOVARITable* times = Table("TimeSht");
  times->Open();
  // A time entry neither stops the delete nor goes with it, as the last count shows.
  AppendRow(times, {{"CustomerID", 10000}});

  TfrmCustomers* list = OpenList();
  // The balance is kept in CBalance, and the list shows it beside the customer.
  EXPECT_EQ(list->tblCustomer->FieldByName("Balance")->AsFloat(), 12.5);
  const std::string refused = "Unable to delete '1001: Acme'...\r";
  dialogs_.AnswerMessage(mrOk);
  uitest::Click(list->btnDelete);
  jobs->First();
  // With the job gone the invoice is the next thing to refuse.
  jobs->Delete();
  dialogs_.AnswerMessage(mrOk);
  uitest::Click(list->btnDelete);
  invoices->First();
  invoices->Delete();
  // Nothing stands in the way any more, but the question is declined, so the customer stays.
  dialogs_.AnswerMessage(mrCancel);
  uitest::Click(list->btnDelete);
  EXPECT_EQ(Count("Customer"), 1);
  dialogs_.AnswerMessage(mrOk);
  uitest::Click(list->btnDelete);
  // Four clicks give four questions, and the first two are each followed by a refusal. The reasons
  // are looked up only after the question was answered with OK.
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Delete '1001: Acme'?", refused + "Job(s) exist",
                                      "Delete '1001: Acme'?",
                                      refused + "Invoice(s) exist for this customer",
                                      "Delete '1001: Acme'?", "Delete '1001: Acme'?"}));
  EXPECT_EQ(Count("Customer"), 0);
  EXPECT_EQ(Count("CBalance"), 0);
  EXPECT_EQ(Count("CContact"), 0);
  EXPECT_EQ(Count("TimeSht"), 1);
}

TEST_F(CustomerWindowsTest, SearchTypingTypesAndSuspendedCustomers) {
  // Acme and Stone share type 3, and Acme is also suspended. The type filter must therefore find
  // two rows, and OK must refuse one of them.
  AddCustomer(10000, "1001", "Acme", {{"CustomerTypeID", 3}, {"Suspended", true}});
  AddCustomer(10001, "1002", "Bolt");
  AddCustomer(10002, "2001", "Stone", {{"CustomerTypeID", 3}});
  TfrmCustomerSearch* search = CustomerSearch();
  // The opening state is set by hand before FormShow: no key to replay and no customer to stand
  // on.
  search->ReplayKey = 0;
  search->SetCustomer(0);
  search->FormShow(search);
  search->editFindCustomerNo->SetFocus();
  // "x" is refused with one beep and does not reach the box. "10" already leads to 1001, the first
  // number that starts with it.
  TypeInto(search->editFindCustomerNo, "10x");
  EXPECT_EQ(search->editFindCustomerNo->Text(), "10");
  EXPECT_EQ(search->Beeps(), 1);
  EXPECT_EQ(search->GetCustomerID(), 10000);
  // Typed on behind "10" this makes "1002", so the search moves on from Acme to Bolt.
  TypeInto(search->editFindCustomerNo, "02");
  EXPECT_EQ(search->GetCustomerID(), 10001);

  // Opened by typing "s" with the name index: "S", on Stone.
  search->tblCustomer->SetIndexName("CustomerName1");
  // The key that opened the search is replayed as if typed into the box. The index chosen before
  // decides that it goes to the name and not to the number.
  search->ReplayKey = 's';
  search->FormShow(search);
  EXPECT_EQ(search->editFindCustomerName->Text(), "S");
  EXPECT_EQ(search->GetCustomerID(), 10002);

  // A type, alone and on a base filter.
  search->cboCustomerType->SetKeyValue(3);
  // The handler is called by hand after the key value is set.
  search->cboCustomerTypeChange(search);
  EXPECT_EQ(search->tblCustomer->Filter(), "CustomerTypeID = 3");
  EXPECT_TRUE(search->tblCustomer->Filtered());
  // The suspended customer is counted too; suspension matters only on OK.
  EXPECT_EQ(search->tblCustomer->RecordCount(), 2);
  // The base filter is kept in front and the type joins it with AND in brackets of its own.
  search->BaseFilter = "(CurrencyID = 1)";
  search->cboCustomerTypeChange(search);
  EXPECT_EQ(search->tblCustomer->Filter(), "(CurrencyID = 1) AND (CustomerTypeID = 3)");
  // With neither a type nor a base filter there is nothing left to filter by, so the filter is
  // switched off.
  search->BaseFilter.clear();
  search->cboCustomerType->SetKeyValue(Variant::Null());
  search->cboCustomerTypeChange(search);
  EXPECT_FALSE(search->tblCustomer->Filtered());

  // A suspended customer only where allowed.
  search->SetCustomer(10000);
  search->AllowSuspended = false;
  try {
    search->btnOKClick(search);
    // Reached only when OK raised nothing, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Customer '1001: Acme' has been suspended");
  }
  search->AllowSuspended = true;
  search->btnOKClick(search);
  EXPECT_EQ(search->ModalResult(), mrOk);
}

TEST_F(CustomerWindowsTest, ALetterInTheListOpensFindWithTheListsFilter) {
  AddCustomer(10000, "1001", "Acme");
  AddCustomer(10001, "1002", "Bolt", {{"CurrencyID", 2}});
  TfrmCustomers* list = OpenList();
  list->tblCustomer->SetFilterText("(CurrencyID = 1)");
  list->tblCustomer->SetFiltered(true);
  // Filled inside the callback, because the search exists in this state only while the key press
  // is still running.
  std::string caption, base, typed;
  shelltest::WhenModal(
      kCustomerSearchWindow,
      [&](TForm* f) {
        auto* search = static_cast<TfrmCustomerSearch*>(f);
        caption = search->Caption();
        base = search->BaseFilter;
        typed = search->editFindCustomerName->Text();
        // Closes the search. Without it the key press below would never return.
        search->btnOKClick(search);
      },
      std::make_shared<bool>(false));
  char key = 'a';
  list->CustomersGridKeyPress(list->DBGrid1, key);
  // A key set to 0 has been used up, so the grid does not act on the letter as well.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(caption, "Find Customer");
  EXPECT_EQ(base, "(CurrencyID = 1)");
  EXPECT_EQ(typed, "A");
  EXPECT_EQ(list->tblCustomer->FieldByName("CustomerID")->AsInteger(), 10000);

  // A pick the list does not hold.
  shelltest::WhenModal(
      kCustomerSearchWindow,
      [&](TForm* f) {
        auto* search = static_cast<TfrmCustomerSearch*>(f);
        // The list shows only currency 1 and hands that filter on. Taking it off here lets the
        // search reach Bolt, which the list does not hold.
        search->tblCustomer->SetFiltered(false);
        search->SetCustomer(10001);
        search->btnOKClick(search);
      },
      std::make_shared<bool>(false));
  try {
    // The search accepts the pick; the list then fails to find it and raises the error.
    list->btnFindClick(list);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'Bolt' not found in list");
  }
}

TEST_F(CustomerWindowsTest, MailAndWebButtonsOpenOnlyCleanAddresses) {
  AddCustomer(10000, "1001", "Acme",
              {{"EMail", "a@acme.org"}, {"WebPage", "example.org"}, {"Phone", "555"}});
  // The address has a second line, so it must not be opened at all.
  AddCustomer(10001, "1002", "Bolt", {{"EMail", "a@b.org\nBcc: x@y.org"}});
  TfrmCustomers* list = OpenList();
  std::vector<std::string> opened;
  // The opener is shared, so it is kept here and put back at the end. The replacement only records
  // the address and reports success.
  TLinkOpener saved = LinkOpener();
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  list->mnuEditClick(list);
  TfrmCustomer* editor = OpenEditor<TfrmCustomer>();
  EXPECT_TRUE(editor->btnWebPage->Enabled());
  editor->btnWebPageClick(editor);
  editor->btnEmailClick(editor);
  editor->btnCancelClick(editor);
  list->tblCustomer->Locate("CustomerID", 10001, {});
  // Bolt has no phone number, so the menu item is off.
  EXPECT_FALSE(list->popPhone->Enabled());
  EXPECT_THROW(list->popEMailClick(list), Exception);
  LinkOpener() = saved;
  // Web first, then mail, as clicked, each with its scheme added. Bolt's address is not in the
  // list.
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org", "mailto:a@acme.org"}));
}

// Drills ask the user's rights, which need the main window.
class CustomerDrillTest : public CustomerWindowsTest {
 protected:
  // Brings up `main_`, which the tests below also use for its commands.
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    CustomerWindowsTest::SetUp();
    RegisterCustomerWindows();
  }
  void TearDown() override {
    // Undoes the registration of the filter windows; the customer list itself is taken out by the
    // base class, which therefore runs last.
    for (const char* name :
         {kCustomersFilterWindow, kARInvoicesFilterWindow, kARPaymentsFilterWindow})
      UnregisterWindowClass(name);
    CustomerWindowsTest::TearDown();
  }
};

TEST_F(CustomerDrillTest, DrillsFilterTheirListsByCustomer) {
  AddCustomer(10000, "1001", "Acme");
  // One row for each drill: the window it opens, the table behind it, the menu handler as a member
  // pointer, and the term that the outstanding switch adds.
  struct Target {
    const char* window;
    const char* table;
    void (TfrmCustomers::*drill)(TObject*);
    const char* outstanding_filter;
  };
  const Target targets[] = {
      {"frmJobs", "Job.DAT", &TfrmCustomers::mnuJobsClick, " AND (Completed = false)"},
      {"frmTimeSheets", "TimeSht.DAT", &TfrmCustomers::mnuTimeSheetsClick,
       " AND (InvoiceNo = null)"},
      {kARInvoicesWindow, "ARInv.DAT", &TfrmCustomers::mnuInvoicesClick, " AND (Owing <> 0)"},
      {kARPaymentsWindow, "ARPmt.DAT", &TfrmCustomers::mnuPaymentsClick,
       " AND (Reconciled <> true)"}};
  // Not registered yet: the drills are off.
  TfrmCustomers* list = OpenList();
  EXPECT_FALSE(list->mnuInvoices->Enabled());
  // Deleted and opened anew further down, so that the drills are looked at again once their
  // windows are registered.
  delete list;
  for (const Target& t : targets) {
    // Copied into locals so that the callback holds the two text pointers themselves and not the
    // loop variable, which is gone when a drill calls it.
    const char* table = t.table;
    const char* name = t.window;
    RegisterWindowClass(name, [name, table](TComponent* owner) -> TForm* {
      return CreateForm<StandInList>(owner, name, table);
    });
  }
  list = OpenList();
  EXPECT_TRUE(list->mnuInvoices->Enabled());
  for (const Target& t : targets) {
    (list->*t.drill)(list);
    EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
    auto* target = dynamic_cast<StandInList*>(Application->FindForm(t.window));
    ASSERT_NE(target, nullptr) << t.window;
    // The outstanding switch of the new window is off, so the customer is the only term.
    EXPECT_EQ(target->table->Filter(), "(CustomerID = 10000)");
    EXPECT_TRUE(target->table->Filtered());
    EXPECT_TRUE(target->filter->Checked());
    // Ticked in the target window itself. The second drill finds that same window again, reads the
    // switch from it and adds the term.
    target->outstanding->SetChecked(true);
    (list->*t.drill)(list);
    EXPECT_EQ(target->table->Filter(), std::string("(CustomerID = 10000)") + t.outstanding_filter);
    // Only the class is taken out. The window stays open and is looked up by name below.
    UnregisterWindowClass(t.window);
  }
  EXPECT_EQ(Application->FindForm(kARInvoicesWindow)->Caption(),
            "AR Invoices (Outstanding, Filtered)");
  auto* dialog =
      dynamic_cast<TfrmARInvoicesFilter*>(Application->FindForm(kARInvoicesFilterWindow));
  ASSERT_NE(dialog, nullptr);
  // The drill also puts the customer into the filter dialog, so the dialog agrees with what the
  // list shows.
  EXPECT_EQ(dialog->GetCustomerID(), 10000);
}

TEST_F(CustomerDrillTest, MainWindowCommandOpensTheListUnfiltered) {
  AddCustomer(10000, "1001", "Acme");
  // The command makes the list the first time and finds it again the second time, so `list` stays
  // valid for the whole test.
  main_->mnuCustomersClick(main_.get());
  auto* list = dynamic_cast<TfrmCustomers*>(Application->FindForm(kCustomersWindow));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->Visible());
  EXPECT_EQ(list->Caption(), "Customers");
  // Found again after a filter: reset, unticked and unfiltered.
  auto* dialog = FoundOrMade<TfrmCustomersFilter>(kCustomersFilterWindow);
  dialog->cboCurrency->SetKeyValue(2);
  // Applies the dialog's currency to the list, which gives the command something to reset.
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->Caption(), "Customers (Filtered)");
  main_->mnuCustomersClick(main_.get());
  EXPECT_EQ(list->Caption(), "Customers");
  EXPECT_FALSE(list->tblCustomer->Filtered());
  // The dialog is emptied along with the list; otherwise its next OK would bring the old currency
  // back.
  EXPECT_EQ(dialog->GetCurrencyID(), 0);
}

TEST_F(CustomerWindowsTest, FilterCaptionAndThePrintedList) {
  // The note has two lines, so the printed page can show how a line break is handled.
  AddCustomer(10000, "1001", "Acme", {{"Phone", "555-0101"}, {"Notes", "first line\r\nsecond"}});
  AddCustomer(10001, "1002", "Bolt", {{"CurrencyID", 2}});
  TfrmCustomers* list = OpenList();
  auto* dialog = FoundOrMade<TfrmCustomersFilter>(kCustomersFilterWindow);
  dialog->cboCurrency->SetKeyValue(1);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->Caption(), "Customers (Filtered)");

  TrptCustomers report(nullptr);
  // The report takes order, filter and switch from the list, so it prints what the list shows.
  report.OpenAs(list->tblCustomer->IndexName(), list->tblCustomer->Filter(),
                list->tblCustomer->Filtered());
  const TPageModel model = report.Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  // Headings and values alike. The two lines of the note are found as separate texts, so the break
  // splits them on the page.
  for (const char* text : {"Customers", "Customer no.", "Name", "Phone", "Notes", "1001", "Acme",
                           "555-0101", "first line", "second"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  // Bolt has the other currency and must not be printed.
  EXPECT_EQ(page.FindText("Bolt"), nullptr);

  // Reset only empties the dialog; the list changes with the OK that follows.
  dialog->btnResetClick(dialog);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->Caption(), "Customers");
}

TEST_F(CustomerWindowsTest, WithoutAPrinterPrintStopsWithTheMessage) {
  // The PDF printer counts as a printer too, so the empty system list alone would not be enough.
  Printers().SetPdfPrinterEnabled(false);
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  TfrmCustomers* list = OpenList();
  EXPECT_THROW(list->mnuPrintClick(list), Exception);
  Printers().SetPdfPrinterEnabled(true);
}

// The customer list with a few rows draws a picture.
TEST_F(CustomerWindowsTest, Screenshot) {
  AddCustomer(10000, "1001", "Northwind Traders", {{"Contact", "Ann Lee"}, {"Phone", "555-0101"}});
  AddCustomer(10001, "1002", "Harbour Supply Co.", {{"Contact", "Tom Fry"}, {"Phone", "555-0199"}});
  TMOVARITable* balances = Table("CBalance");
  balances->Open();
  // Only the first customer gets a balance, so the picture has one filled and one empty amount.
  AppendRow(balances, {{"CustomerID", 10000}, {"Balance", 1234.5}});
  TfrmCustomers* list = OpenList();
  // Lets pending layout and painting finish before the window is drawn into the image.
  uitest::ProcessEvents();
  const QImage image = list->Widget()->grab().toImage();
  // Only checks that a picture came out; how it looks is not compared.
  ASSERT_FALSE(image.isNull());
}

}  // namespace
}  // namespace kt7
