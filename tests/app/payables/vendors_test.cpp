/*
 * Drives the vendor list with its editor, filter, search and contact windows over the company's
 * tables, and checks what they store, show and refuse. SetUp lays down the currencies and the
 * vendor type that saves are checked against. A test queues the answer to a question before the
 * click that asks it, then compares the logged messages or, where a handler raises, the text from
 * Raised(). Stored rows are read back through the fixture's own tables, which are refreshed or
 * reopened to show what a window has written.
 */
#include "app/payables/vendors.h"

#include <QTimer>

#include "app/common_ui/vendor_search.h"
#include "app/payables/payables_reports.h"
#include "app/payables/vendors_filter.h"
#include "app/shell/link_opener.h"
#include "payables_fixture.h"

namespace kt7 {
namespace {

class VendorsTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    // The company names currency 1 as its default, so a new vendor must come up with CurrencyID 1.
    // Currency 2 is there for changes to another existing currency; an ID such as 7 has no row and
    // must be refused.
    AppendRow(Open("Company"), {{"DefaultCurrencyID", 1}});
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"CurrencyName", "Dollar"}});
    AppendRow(Open("Currency"), {{"CurrencyID", 2}, {"CurrencyName", "Euro"}});
    AppendRow(Open("VendType"), {{"VendorTypeID", 1}, {"TypeName", "Local"}});
    vendors_ = Open("Vendor");
  }
  TfrmVendors* OpenList() {
    auto* list = CreateForm<TfrmVendors>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Leaves the editor open on an unsaved vendor with the name typed over the defaults. The caller
  // chooses between OK and Cancel; until a save, the Vendor table holds no row for it.
  TfrmVendor* NewVendor(TfrmVendors* list, const char* name) {
    list->mnuNewClick(list);
    auto* editor = OpenEditor<TfrmVendor>();
    Enter(editor->editVendorName, name);
    return editor;
  }
  // Closes the table after counting, so a later call opens it again and counts the rows stored by
  // then.
  int Count(const char* table) {
    TMOVARITable* t = Table(table);
    t->Open();
    const int n = t->RecordCount();
    t->Close();
    return n;
  }
  TMOVARITable* vendors_ = nullptr;
};

TEST_F(VendorsTest, NewVendorsTakeTheCounterAndTheDefaultCurrency) {
  TfrmVendors* list = OpenList();
  EXPECT_EQ(list->Caption(), "Vendors");
  TfrmVendor* editor = NewVendor(list, "Acme Supply");
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorNo")->AsString(), "1001");
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorID")->AsInteger(), 10000);
  EXPECT_EQ(editor->tblVendor->FieldByName("CurrencyID")->AsInteger(), 1);
  EXPECT_FALSE(editor->tblVendor->FieldByName("Suspended")->AsBoolean());
  EXPECT_EQ(editor->Caption(), "Acme Supply");
  Enter(editor->editWebPage, "http://abcdefghijklmnopqrstuvwxyz0123");
  uitest::Click(editor->btnOK);
  // The streamed text is evaluated only when the expectation fails, so element 0 is read only when
  // there is a message.
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  EXPECT_EQ(list->tblVendor->FieldByName("VendorID")->AsInteger(), 10000);
  EXPECT_EQ(list->tblVendor->FieldByName("WebPage")->AsString(), "abcdefghijklmnopqrstuv");

  // A cancelled vendor still uses its number; a number typed earlier
  // comes round again and clashes.
  list->mnuNewClick(list);
  editor = OpenEditor<TfrmVendor>();
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorNo")->AsString(), "1002");
  // Typing 1004 over the offered 1002 does not move the counter: the next new vendor is offered
  // 1003 and the one after it 1004, which Bolt Ltd holds by then.
  editor->tblVendor->FieldByName("VendorNo")->SetAsString("1004");
  Enter(editor->editVendorName, "Bolt Ltd");
  uitest::Click(editor->btnOK);
  list->mnuNewClick(list);
  editor = OpenEditor<TfrmVendor>();
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorNo")->AsString(), "1003");
  editor->btnCancelClick(editor);
  uitest::ProcessEvents();
  editor = NewVendor(list, "Cog Inc");
  // The fourth draw: 1001, 1002, the cancelled 1003, then 1004, with VendorID moving in step from
  // 10000 to 10003. The number is offered although it is taken; the clash comes out at OK, which
  // puts the cursor in the number field.
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorNo")->AsString(), "1004");
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorID")->AsInteger(), 10003);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Vendor no. must be unique"});
  EXPECT_TRUE(editor->editVendorNo->Focused());
  vendors_->Refresh();
  // Acme Supply and Bolt Ltd; the cancelled vendor and the refused one left no row.
  EXPECT_EQ(vendors_->RecordCount(), 2);
}

TEST_F(VendorsTest, SaveChecksAndTheCurrencyRule) {
  TfrmVendors* list = OpenList();
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmVendor>();
  // Each of the first four OK clicks meets a single fault and leaves the editor open, so each adds
  // one message: no name, no currency, currency 7 without a row, vendor type 9 without a row.
  uitest::Click(editor->btnOK);
  Enter(editor->editVendorName, "Acme Supply");
  // The new vendor already has the default currency, so it must be cleared for the required-field
  // check to have something to refuse.
  editor->tblVendor->FieldByName("CurrencyID")->Clear();
  uitest::Click(editor->btnOK);
  editor->tblVendor->FieldByName("CurrencyID")->SetAsInteger(7);
  uitest::Click(editor->btnOK);
  // Currency 2 exists, so this save gets past the currency check and is stopped by the vendor type
  // alone.
  editor->tblVendor->FieldByName("CurrencyID")->SetAsInteger(2);
  editor->tblVendor->FieldByName("VendorTypeID")->SetAsInteger(9);
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "Field 'Vendor Name' must have a value", "Field 'Currency' must have a value",
                "Currency no longer exists", "Vendor Type no longer exists"}));
  editor->tblVendor->FieldByName("VendorTypeID")->SetAsInteger(1);
  uitest::Click(editor->btnOK);
  // Still four messages, so the fifth OK saved the vendor without a complaint.
  EXPECT_EQ(dialogs_.Messages().size(), 4u) << MessageTexts().back();

  // Without invoices the currency may change; with one it may not.
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmVendor>();
  editor->tblVendor->Edit();
  editor->tblVendor->FieldByName("CurrencyID")->SetAsInteger(1);
  uitest::Click(editor->btnOK);
  TMOVARITable* invoices = Open("APInv");
  // 10000 is the ID the first saved vendor drew. The invoice is added only after the change back
  // to currency 1 has been saved, so that change falls under the free case.
  AppendRow(invoices, {{"VendorID", 10000}});
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmVendor>();
  editor->tblVendor->Edit();
  // The rule acts when the field is assigned, before any OK, so the exception comes from the
  // assignment itself. Clearing the field counts as a change too, and after both refusals the old
  // value 1 still stands.
  EXPECT_EQ(Raised([&] { editor->tblVendor->FieldByName("CurrencyID")->SetAsInteger(2); }),
            "Currency cannot be changed... \rInvoice(s) already exist");
  EXPECT_EQ(Raised([&] { editor->tblVendor->FieldByName("CurrencyID")->Clear(); }),
            "Currency cannot be changed... \rInvoice(s) already exist");
  EXPECT_EQ(editor->tblVendor->FieldByName("CurrencyID")->AsInteger(), 1);
}

TEST_F(VendorsTest, ACounterHeldElsewhereLeavesTheNumberToTheUser) {
  TMOVARITable* held = Table("VendCtl");
  // Exclusive use is asked for before Open because it is taken at opening. The list and editor
  // opened below then cannot get at the counter table.
  held->SetExclusive(true);
  held->Open();
  TfrmVendors* list = OpenList();
  TfrmVendor* editor = NewVendor(list, "Acme Supply");
  // The editor still opens when the counter cannot be read; it comes up without a number, and the
  // required-field check then asks the user for one.
  EXPECT_EQ(editor->tblVendor->FieldByName("VendorNo")->AsString(), "");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'Vendor no.' must have a value"});
  EXPECT_TRUE(editor->editVendorNo->Focused());
  Enter(editor->editVendorNo, "77");
  // Still held: the save stops with the engine's error, nothing written.
  dialogs_.ClearLog();
  // The handler is called directly so that its exception reaches Raised(). The typed 77 satisfies
  // the number check, but the save still needs the held table, and the vendor table must stay
  // empty.
  EXPECT_NE(Raised([&] { editor->btnOKClick(editor); }), "");
  vendors_->Refresh();
  EXPECT_TRUE(vendors_->IsEmpty());
  held->Close();
  // The same editor saves once the table is free, so the failed attempt cost the user nothing
  // typed. The vendor keeps the number 77, while its VendorID is the counter's first, 10000.
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  vendors_->Refresh();
  ASSERT_EQ(vendors_->RecordCount(), 1);
  EXPECT_EQ(vendors_->FieldByName("VendorNo")->AsString(), "77");
  EXPECT_EQ(vendors_->FieldByName("VendorID")->AsInteger(), 10000);
}

TEST_F(VendorsTest, DeleteRefusesAVendorWithInvoicesAndTakesAlongBalanceAndContacts) {
  AppendRow(vendors_, {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorName", "Acme Supply"}});
  AppendRow(vendors_, {{"VendorID", 10001}, {"VendorNo", "1002"}, {"VendorName", "Bolt Ltd"}});
  AppendRow(Open("APInv"), {{"VendorID", 10000}});
  TMOVARITable* balances = Open("VBalance");
  TMOVARITable* contacts = Open("VContact");
  // The balance and both contacts belong to vendor 10001, the one that can be deleted. With two
  // contacts, a delete that took only the first would leave a row behind and fail the check below.
  AppendRow(balances, {{"VendorID", 10001}, {"Balance", 125.0}});
  AppendRow(contacts, {{"VendorID", 10001}, {"LastName", "Lee"}});
  AppendRow(contacts, {{"VendorID", 10001}, {"LastName", "Ray"}});
  TfrmVendors* list = OpenList();
  // The balance shown on a vendor's row is kept in VBalance, so that table is refreshed before the
  // vendors that display it.
  list->tblVBalance->Refresh();
  list->tblVendor->Refresh();
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10001, {}));
  EXPECT_EQ(list->tblVendor->FieldByName("Balance")->DisplayText(), "125.00");

  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10000, {}));
  // The answer is queued first because the question is asked before the invoices are looked at;
  // both questions are therefore logged below, though only the second delete goes through.
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Raised([&] { list->mnuDeleteClick(list); }),
            "Unable to delete '1001: Acme Supply'...\rInvoice(s) exist for this vendor");
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10001, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Delete '1001: Acme Supply'?", "Delete '1002: Bolt Ltd'?"}));
  // These tables were opened before the delete, so each is read again before it is checked.
  vendors_->Refresh();
  balances->Refresh();
  contacts->Refresh();
  EXPECT_EQ(vendors_->RecordCount(), 1);
  EXPECT_TRUE(balances->IsEmpty());
  EXPECT_TRUE(contacts->IsEmpty());

  TrptVendors report(nullptr);
  EXPECT_EQ(report.Query()->RecordCount(), 1);
}

TEST_F(VendorsTest, FilterByTypeCurrencyAndSuspensionAndCancelPutsTheChoicesBack) {
  AppendRow(Open("VendType"), {{"VendorTypeID", 2}, {"TypeName", "Overseas"}});
  // Only Acme meets all three conditions set below: Bolt fails on Suspended alone and Cog on the
  // vendor type alone. All three share currency 1, so that condition removes nobody.
  AppendRow(vendors_, {{"VendorID", 10000},
                       {"VendorNo", "1001"},
                       {"VendorName", "Acme"},
                       {"VendorTypeID", 2},
                       {"CurrencyID", 1},
                       {"Suspended", true}});
  AppendRow(vendors_, {{"VendorID", 10001},
                       {"VendorNo", "1002"},
                       {"VendorName", "Bolt"},
                       {"VendorTypeID", 2},
                       {"CurrencyID", 1},
                       {"Suspended", false}});
  AppendRow(vendors_, {{"VendorID", 10002},
                       {"VendorNo", "1003"},
                       {"VendorName", "Cog"},
                       {"VendorTypeID", 1},
                       {"CurrencyID", 1},
                       {"Suspended", true}});
  // Type 2 was added through another table, so the lookup table is read again before the filter
  // dialog is given that type as a choice.
  dmLookUps->tblVendType->Open();
  dmLookUps->tblVendType->Refresh();
  TfrmVendors* list = OpenList();
  auto* filter = CreateForm<TfrmVendorsFilter>(Application);
  // The dialog works on the list it is given, so SetList comes before its handlers run. FormShow
  // is called directly, without showing the window, and OK then hands the list the filter built
  // from the choices.
  filter->SetList(list);
  filter->FormShow(filter);
  filter->cboVendorType->SetKeyValue(2);
  filter->cboCurrency->SetKeyValue(1);
  // Item 1 of the group stands for suspended vendors and gives the last condition, "(Suspended =
  // true)".
  filter->rgSuspended->SetItemIndex(1);
  filter->btnOKClick(filter);
  EXPECT_EQ(list->tblVendor->Filter(),
            "(VendorTypeID = 2) AND (CurrencyID = 1) AND (Suspended = true)");
  EXPECT_TRUE(list->mnuFilter->Checked());
  EXPECT_EQ(list->Caption(), "Vendors (Filtered)");
  EXPECT_EQ(list->tblVendor->RecordCount(), 1);
  EXPECT_EQ(list->tblVendor->FieldByName("VendorName")->AsString(), "Acme");

  // Cancel restores what the dialog showed.
  filter->FormShow(filter);
  // Two choices are changed after FormShow, and Cancel must undo both. Had either been kept,
  // FilterText() would no longer equal the text applied before.
  filter->cboCurrency->SetKeyValue(Variant::Null());
  filter->rgSuspended->SetItemIndex(0);
  filter->btnCancelClick(filter);
  EXPECT_EQ(filter->FilterText(), "(VendorTypeID = 2) AND (CurrencyID = 1) AND (Suspended = true)");

  // Reset and OK: filtering off, caption plain.
  filter->btnResetClick(filter);
  // Reset touches only the dialog's choices: the list keeps its old filter text until OK applies
  // the empty choice.
  EXPECT_EQ(list->tblVendor->Filter(),
            "(VendorTypeID = 2) AND (CurrencyID = 1) AND (Suspended = true)");
  filter->btnOKClick(filter);
  EXPECT_FALSE(list->tblVendor->Filtered());
  EXPECT_FALSE(list->mnuFilter->Checked());
  EXPECT_EQ(list->Caption(), "Vendors");
  // With filtering off, the two vendors hidden before are back beside Acme.
  EXPECT_EQ(list->tblVendor->RecordCount(), 3);
}

TEST_F(VendorsTest, FindUsesTheListsFilterAndMovesTheListToTheChoice) {
  AppendRow(vendors_,
            {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorName", "Acme"}, {"CurrencyID", 1}});
  AppendRow(vendors_,
            {{"VendorID", 10001}, {"VendorNo", "1002"}, {"VendorName", "Bolt"}, {"CurrencyID", 2}});
  TfrmVendors* list = OpenList();
  list->ApplyFilter("(CurrencyID = 1)");
  // Sets the search up without showing it: it takes over the list's filter and keeps the typed key
  // in OpeningKey. The key has not moved the selection yet, which is still Acme, the one vendor in
  // currency 1.
  TfrmVendorSearch* search = list->PrepareFind('b');
  EXPECT_EQ(search->Caption(), "Find Vendor");
  EXPECT_EQ(search->ListFilter(), "(CurrencyID = 1)");
  EXPECT_TRUE(search->AllowSuspended);
  EXPECT_EQ(search->OpeningKey, 'b');
  EXPECT_EQ(search->tblVendor->RecordCount(), 1);
  EXPECT_EQ(search->SelectedVendorID(), 10000);
  list->tblVendor->Last();
  list->StoreFound(search);
  EXPECT_EQ(list->tblVendor->FieldByName("VendorID")->AsInteger(), 10000);

  // A vendor the list does not hold.
  search->SetListFilter("");
  // With its own filter cleared the search can reach Bolt, in currency 2, while the list is still
  // limited to currency 1. StoreFound therefore finds no such row in the list and raises, naming
  // the vendor.
  search->LocateVendor(10001);
  EXPECT_EQ(Raised([&] { list->StoreFound(search); }), "'Bolt' not found in list");

  // The sort items exclude one another: choosing the number unchecks the name and switches the
  // table to the VendorNo index.
  list->mnuSortVendorNo->Click();
  EXPECT_TRUE(list->mnuSortVendorNo->Checked());
  EXPECT_FALSE(list->mnuSortName->Checked());
  EXPECT_EQ(list->tblVendor->IndexName(), "VendorNo");
}

TEST_F(VendorsTest, FindButtonChoosesAVendorThroughTheSearch) {
  AppendRow(vendors_,
            {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorName", "Acme"}, {"CurrencyID", 1}});
  AppendRow(vendors_,
            {{"VendorID", 10001}, {"VendorNo", "1002"}, {"VendorName", "Bolt"}, {"CurrencyID", 1}});
  TfrmVendors* list = OpenList();
  list->Show();
  // The button is looked up by its component name; the cast gives null if it is absent or of
  // another class, and the assertion then ends the test before the click.
  auto* find = dynamic_cast<TSpeedButton*>(list->FindComponent("btnFind"));
  ASSERT_NE(find, nullptr);
  // The user picks "Bolt" in the search and presses OK.
  bool answered = false;
  QTimer answer;
  // The click on Find returns only after the search has closed, so the answer has to come from a
  // timer that fires while the search is up.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    TfrmVendorSearch* search = VendorSearch();
    // Ticks before the search is visible do nothing, and the flag keeps a later tick from
    // answering twice.
    if (answered || !search->Visible()) return;
    answered = true;
    EXPECT_EQ(search->Caption(), "Find Vendor");
    search->LocateVendor(10001);
    search->btnOKClick(search);
  });
  // Started before the click, since nothing after the click runs until the search has been
  // answered.
  answer.start(20);
  uitest::Click(find);
  answer.stop();
  // Shows that the search really came up; the list position alone would not tell how it was
  // reached.
  EXPECT_TRUE(answered);
  EXPECT_EQ(list->tblVendor->FieldByName("VendorID")->AsInteger(), 10001);
}

TEST_F(VendorsTest, MailAndWebButtonsOpenBuiltLinksOnlyWhenThereIsAnAddress) {
  AppendRow(vendors_, {{"VendorID", 10000},
                       {"VendorNo", "1001"},
                       {"VendorName", "Acme"},
                       {"CurrencyID", 1},
                       {"WebPage", "acme.example/a b\"x%"},
                       {"EMail", "ap@acme.example"}});
  AppendRow(vendors_,
            {{"VendorID", 10001}, {"VendorNo", "1002"}, {"VendorName", "Bolt"}, {"CurrencyID", 1}});
  std::vector<std::string> opened;
  const TLinkOpener saved = LinkOpener();
  // Stands in for the program's shared link opener, so the addresses are recorded and nothing is
  // launched. It returns true, as an opener that succeeded would.
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  TfrmVendors* list = OpenList();
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10001, {}));
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmVendor>();
  EXPECT_FALSE(editor->btnWebPage->Enabled());
  EXPECT_FALSE(editor->btnEMail->Enabled());
  // The type list is not registered here; its button waits for it.
  EXPECT_FALSE(editor->btnVendorType->Enabled());
  EXPECT_EQ(editor->PageControl1->PageCount(), 4);
  // Pages count from zero, so contacts are the third of the four pages.
  EXPECT_EQ(editor->PageControl1->Pages(2), editor->tabContacts);
  EXPECT_TRUE(editor->popWordWrap->Checked());
  editor->btnCancelClick(editor);
  uitest::ProcessEvents();

  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10000, {}));
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmVendor>();
  EXPECT_EQ(editor->editWebPage->Text(), "acme.example/a b\"x%");
  ASSERT_TRUE(editor->btnWebPage->Enabled());
  uitest::Click(editor->btnWebPage);
  uitest::Click(editor->btnEMail);
  LinkOpener() = saved;
  EXPECT_EQ(opened, (std::vector<std::string>{"http://acme.example/a%20b%22x%25",
                                              "mailto:ap@acme.example"}));
}

TEST_F(VendorsTest, ContactsOfAVendorFollowEveryOpenEditor) {
  AppendRow(vendors_,
            {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorName", "Acme"}, {"CurrencyID", 1}});
  AppendRow(vendors_,
            {{"VendorID", 10001}, {"VendorNo", "1002"}, {"VendorName", "Bolt"}, {"CurrencyID", 1}});
  AppendRow(Open("VContact"), {{"VendorID", 10001}, {"LastName", "Other"}});
  TfrmVendors* list = OpenList();
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10000, {}));
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmVendor>();
  // A second Edit on the same vendor opens another editor instead of bringing the first forward,
  // and its name gets a suffix to stay distinct.
  list->mnuEditClick(list);
  auto* second = OpenEditor<TfrmVendor>();
  ASSERT_NE(second, editor);
  EXPECT_EQ(editor->Name(), "frmVendor");
  EXPECT_EQ(second->Name(), "frmVendor_1");
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10001, {}));
  list->mnuEditClick(list);
  auto* other = OpenEditor<TfrmVendor>();
  for (TfrmVendor* e : {editor, second, other}) {
    e->PageControl1->SetActivePage(e->tabContacts);
    // The page is set from code, so OnChange is called by hand to run what a user's click on the
    // tab would run.
    e->PageControl1->OnChange(e->PageControl1);
  }
  // Only the vendor's own contacts show.
  EXPECT_TRUE(editor->tblVContact->IsEmpty());
  EXPECT_FALSE(other->tblVContact->IsEmpty());

  // Edit on an empty grid opens a new contact.
  editor->btnEditClick(editor);
  auto* contact = OpenEditor<TfrmVContact>();
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->Caption(), "New Contact at Acme");
  // Neither name is filled in yet. The message speaks of the contact name as a whole, and the
  // cursor goes to the first name.
  uitest::Click(contact->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'Contact Name' must have a value"});
  EXPECT_TRUE(contact->editFirstName->Focused());
  Enter(contact->editLastName, "Lee");
  // The caption is rebuilt after each entry: the last name alone gives "Lee at Acme", and the
  // first name then goes in front of it.
  EXPECT_EQ(contact->Caption(), "Lee at Acme");
  Enter(contact->editFirstName, "Ann");
  EXPECT_EQ(contact->Caption(), "Ann Lee at Acme");
  Enter(contact->editEMail, "ann@acme.example");
  uitest::Click(contact->btnOK);
  // No contact editor is left, so the save went through and closed it.
  EXPECT_EQ(OpenEditor<TfrmVContact>(), nullptr);
  // Both editors of Acme move to the saved contact; Bolt's stays on its own.
  for (TfrmVendor* e : {editor, second}) {
    ASSERT_TRUE(e->tblVContact->Active());
    EXPECT_EQ(e->tblVContact->FieldByName("FullName")->AsString(), "Ann Lee");
    // Nobody typed this ID; the contact took it from the vendor whose editor opened it.
    EXPECT_EQ(e->tblVContact->FieldByName("VendorID")->AsInteger(), 10000);
  }
  EXPECT_EQ(other->tblVContact->FieldByName("FullName")->AsString(), "Other");

  // The pop-up follows the contact's fields; E-Mail opens a built link.
  EXPECT_FALSE(editor->popPhone->Enabled());
  ASSERT_TRUE(editor->popEMail->Enabled());
  std::vector<std::string> opened;
  const TLinkOpener saved = LinkOpener();
  // The replacement holds the local vector by reference, so the saved opener is put back right
  // after the one click that needs it.
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  editor->popEMailClick(editor);
  LinkOpener() = saved;
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:ann@acme.example"});

  // Edit opens the current contact; one deleted meanwhile opens nothing.
  editor->btnEditClick(editor);
  contact = OpenEditor<TfrmVContact>();
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->Caption(), "Ann Lee at Acme");
  contact->btnCancelClick(contact);
  uitest::ProcessEvents();
  dialogs_.ClearLog();
  // Cancel at the question must leave both contacts stored, Ann Lee and Bolt's "Other".
  dialogs_.AnswerMessage(mrCancel);
  editor->btnDeleteClick(editor);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'Ann Lee'?"});
  EXPECT_EQ(Count("VContact"), 2);
  dialogs_.AnswerMessage(mrOk);
  // The delete goes through the second editor, so the first still stands on a contact that no
  // longer exists. The one row left is Bolt's.
  second->btnDeleteClick(second);
  EXPECT_EQ(Count("VContact"), 1);
  // On an empty grid Edit would open a new contact, as it did above. Here the grid had a current
  // contact that has since gone, so nothing opens and the grid comes out empty.
  editor->btnEditClick(editor);
  EXPECT_EQ(OpenEditor<TfrmVContact>(), nullptr);
  EXPECT_TRUE(editor->tblVContact->IsEmpty());
  for (TfrmVendor* e : {editor, second, other}) e->btnCancelClick(e);
}

TEST_F(VendorsTest, NewContactOnAnUnsavedVendorAsksToSaveFirst) {
  TfrmVendors* list = OpenList();
  TfrmVendor* editor = NewVendor(list, "Acme");
  editor->PageControl1->SetActivePage(editor->tabContacts);
  editor->PageControl1->OnChange(editor->PageControl1);
  // No must change nothing: the vendor stays in insert state, no row is written and no contact
  // editor opens, so the same button can be tried again.
  dialogs_.AnswerMessage(mrNo);
  editor->btnNewClick(editor);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                "New vendor must be saved before entering contacts...\rSave now?"});
  EXPECT_EQ(OpenEditor<TfrmVContact>(), nullptr);
  EXPECT_EQ(editor->tblVendor->State(), dsInsert);
  EXPECT_EQ(Count("Vendor"), 0);
  dialogs_.AnswerMessage(mrYes);
  // Yes saves the vendor first and then opens the contact, which needs the saved vendor's ID,
  // 10000, to belong to it.
  editor->btnNewClick(editor);
  EXPECT_EQ(Count("Vendor"), 1);
  auto* contact = OpenEditor<TfrmVContact>();
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->tblVContact->FieldByName("VendorID")->AsInteger(), 10000);
  contact->btnCancelClick(contact);
  editor->btnCancelClick(editor);
}

TEST_F(VendorsTest, ListPopupDialsAndMailsTheVendorOnlyWithANumberOrAddress) {
  AppendRow(vendors_, {{"VendorID", 10000},
                       {"VendorNo", "1001"},
                       {"VendorName", "Acme"},
                       {"CurrencyID", 1},
                       {"EMail", "ap@acme.example"}});
  AppendRow(vendors_, {{"VendorID", 10001},
                       {"VendorNo", "1002"},
                       {"VendorName", "Bolt"},
                       {"CurrencyID", 1},
                       {"Phone", "555-0101"}});
  TfrmVendors* list = OpenList();
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10000, {}));
  // The pop-up items follow the list's current row: Acme has only a mail address and Bolt only a
  // phone number, so moving to Bolt must swap which of the two is enabled.
  EXPECT_FALSE(list->popPhone->Enabled());
  ASSERT_TRUE(list->popEMail->Enabled());
  std::vector<std::string> opened;
  const TLinkOpener saved = LinkOpener();
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  list->popEMailClick(list);
  LinkOpener() = saved;
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:ap@acme.example"});
  ASSERT_TRUE(list->tblVendor->Locate("VendorID", 10001, {}));
  EXPECT_TRUE(list->popPhone->Enabled());
  EXPECT_FALSE(list->popEMail->Enabled());
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// The notes' Word Wrap item turns wrapping off and on, as in every other
// notes page.
TEST_F(VendorsTest, NotesWordWrapItemTurnsWrappingOffAndOn) {
  TfrmVendors* list = OpenList();
  TfrmVendor* editor = NewVendor(list, "Acme");
  // Wrapping must be on at the start, since each click below only flips it. The item's check mark
  // and the memo are tested together after each click so that they cannot drift apart.
  ASSERT_TRUE(editor->memoNotes->WordWrap());
  editor->popWordWrap->Click();
  EXPECT_FALSE(editor->popWordWrap->Checked());
  EXPECT_FALSE(editor->memoNotes->WordWrap());
  editor->popWordWrap->Click();
  EXPECT_TRUE(editor->popWordWrap->Checked());
  EXPECT_TRUE(editor->memoNotes->WordWrap());
  editor->btnCancelClick(editor);
}

}  // namespace
}  // namespace kt7
