/*
 * Checks vendor and bank rules at two levels. Plain TESTs call functions that work on values
 * alone: the counter step, the web address, the filter texts and the contact name. The
 * VendorTablesTest cases run the table functions against tables from the payables fixture, often
 * changing a table through one handle and checking through another, as two stations would. A
 * refusal is an empty text when the delete may go ahead, and a number that can't be taken comes
 * back as an empty text with ID 0.
 */
#include "app/common/vendor_rules.h"

#include "../payables/payables_fixture.h"
#include "app/payables/bank_rules.h"
#include "app/shell/contact_name.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"

namespace kt7 {
namespace {

using payablestest::PayablesTest;

TEST(VendorCounterTest, RestartsOutOfRangeNumbersAndStartsIdentifiersAt10000) {
  // The first two fields are the counter as stored, the taken pair is what the vendor gets, and
  // the next pair is what the counter must hold afterwards.
  struct Case {
    int no, id;
    const char* taken_no;
    int taken_id, next_no, next_id;
  };
  // A number outside 1001 to 10000000 restarts at 1001: 1000 and 10000001 both hand out 1001 and
  // leave 1002. The top value 10000000 is still handed out and leaves 10000001, which restarts on
  // the next call. The ID is judged separately: 0 becomes 10000, but a small one such as 7 is kept
  // and steps to 8.
  const Case cases[] = {
      {0, 0, "1001", 10000, 1002, 10001},
      {1000, 7, "1001", 7, 1002, 8},
      {10000001, 10000, "1001", 10000, 1002, 10001},
      {1001, 10000, "1001", 10000, 1002, 10001},
      {10000000, 12, "10000000", 12, 10000001, 13},
      {-5, 3, "1001", 3, 1002, 4},
  };
  for (const Case& c : cases) {
    int no = c.no, id = c.id;
    // Both arguments are passed by reference: the call returns the pair taken and leaves the
    // following pair in no and id.
    const TVendorNumber taken = AdvanceVendorCounter(no, id);
    EXPECT_EQ(taken.vendor_no, c.taken_no) << c.no;
    EXPECT_EQ(taken.vendor_id, c.taken_id) << c.no;
    EXPECT_EQ(no, c.next_no) << c.no;
    EXPECT_EQ(id, c.next_id) << c.no;
  }
}

TEST(VendorRulesTest, WebPageKeepsTheAddressAfterTheScheme) {
  // An empty address is stored as null, not as an empty text.
  EXPECT_TRUE(VendorWebPageValue("").IsNull());
  EXPECT_EQ(VendorWebPageValue("www.example.com").AsString(), "www.example.com");
  // Only the lower-case scheme is taken off.
  EXPECT_EQ(VendorWebPageValue("HTTP://a.com").AsString(), "HTTP://a.com");
  EXPECT_EQ(VendorWebPageValue("http://a.com").AsString(), "a.com");
  // With the 7 characters of the scheme the input is 37 long. The first 22 characters of the
  // address survive, so scheme and kept part make 29, and the last 8 are lost.
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(VendorWebPageValue("http://" + thirty).AsString(), thirty.substr(0, 22));
}

TEST(VendorRulesTest, FilterTextsJoinTheChosenPartsInOrder) {
  // An ID of 0 or the choice All adds no condition, so with nothing chosen the text is empty. The
  // other parts each stand in parentheses, joined by AND in the order type, currency, suspended.
  EXPECT_EQ(VendorFilterText(2, 1, TSuspendedChoice::Yes),
            "(VendorTypeID = 2) AND (CurrencyID = 1) AND (Suspended = true)");
  EXPECT_EQ(VendorFilterText(2, 0, TSuspendedChoice::All), "(VendorTypeID = 2)");
  EXPECT_EQ(VendorFilterText(0, 0, TSuspendedChoice::No), "(Suspended <> true)");
  EXPECT_EQ(VendorFilterText(0, 0, TSuspendedChoice::All), "");
  EXPECT_EQ(VendorSearchFilter("(CurrencyID = 1)", 2), "(CurrencyID = 1) AND (VendorTypeID = 2)");
  // The type condition gets its parentheses only when it is joined to an existing filter.
  EXPECT_EQ(VendorSearchFilter("", 2), "VendorTypeID = 2");
  EXPECT_EQ(VendorSearchFilter("(CurrencyID = 1)", 0), "(CurrencyID = 1)");
}

TEST(VendorRulesTest, ContactFullName) {
  EXPECT_EQ(ContactFullName("Ann", "Lee"), "Ann Lee");
  EXPECT_EQ(ContactFullName("", "Lee"), "Lee");
  EXPECT_EQ(ContactFullName("Ann", ""), "Ann");
  EXPECT_EQ(ContactFullName("", ""), "");
}

// Adds nothing to the payables fixture but gives the table tests a suite name of their own.
class VendorTablesTest : public PayablesTest {};

// Starts from an empty counter table: the first call has to create the row, and the second must
// advance that same row, not add another. After two calls the row holds 1003 and 10002, the next
// pair to give out.
TEST_F(VendorTablesTest, CounterAddsItsRowAndAdvancesIt) {
  TMOVARITable* counter = Table("VendCtl");
  TVendorNumber first = TakeVendorNumber(*counter);
  EXPECT_EQ(first.vendor_no, "1001");
  EXPECT_EQ(first.vendor_id, 10000);
  // The table is closed again after a number is taken, so the counter isn't held between calls.
  EXPECT_FALSE(counter->Active());
  TVendorNumber second = TakeVendorNumber(*counter);
  EXPECT_EQ(second.vendor_no, "1002");
  EXPECT_EQ(second.vendor_id, 10001);

  TMOVARITable* check = Open("VendCtl");
  EXPECT_EQ(check->RecordCount(), 1);
  EXPECT_EQ(check->FieldByName("NextVendorNo")->AsInteger(), 1003);
  EXPECT_EQ(check->FieldByName("NextVendorID")->AsInteger(), 10002);
  check->Close();
}

TEST_F(VendorTablesTest, CounterHeldElsewhereGivesNoNumberAndLeavesItAlone) {
  TMOVARITable* other = Table("VendCtl");
  // Exclusive use is asked for before opening, so that the open itself shuts out the second
  // handle.
  other->SetExclusive(true);
  other->Open();
  TMOVARITable* counter = Table("VendCtl");
  const TVendorNumber taken = TakeVendorNumber(*counter);
  EXPECT_EQ(taken.vendor_no, "");
  EXPECT_EQ(taken.vendor_id, 0);
  EXPECT_FALSE(counter->Active());
  // The refused call must not have added the counter's first row either; that is why 1001 is still
  // the next number below.
  EXPECT_TRUE(other->IsEmpty());
  other->Close();
  // Once free again, the counter works.
  EXPECT_EQ(TakeVendorNumber(*counter).vendor_no, "1001");
}

TEST_F(VendorTablesTest, DeleteChecksFindRowsAddedAfterTheTableOpened) {
  // These two handles are opened before the rows exist, and the rows are then appended through
  // other handles. A check that trusted what its handle had already read would miss them and allow
  // the delete.
  TMOVARITable* invoices = Open("APInv");
  TMOVARITable* vendors = Open("Vendor");
  EXPECT_EQ(VendorDeleteRefusal(*invoices, 10000), "");
  EXPECT_EQ(VendorTypeDeleteRefusal(*vendors, 1), "");
  AppendRow(Open("APInv"), {{"VendorID", 10000}});
  AppendRow(Open("Vendor"), {{"VendorID", 10001}, {"VendorNo", "1001"}, {"VendorTypeID", 1}});
  EXPECT_EQ(VendorDeleteRefusal(*invoices, 10000), "Invoice(s) exist for this vendor");
  EXPECT_EQ(VendorDeleteRefusal(*invoices, 10001), "");
  EXPECT_EQ(VendorTypeDeleteRefusal(*vendors, 1), "Vendor(s) exist for this vendor type");
  EXPECT_EQ(VendorTypeDeleteRefusal(*vendors, 2), "");
}

// Each vendor has one balance and two contacts, so two vendors give 2, 2 and 4 rows. A failed
// delete must leave these counts as they were; a successful one must bring them to 1, 1 and 2.
TEST_F(VendorTablesTest, VendorDeleteTakesItsRowsAlongOrLeavesThemAllOnFailure) {
  TMOVARITable* vendors = Open("Vendor");
  TMOVARITable* balances = Open("VBalance");
  TMOVARITable* contacts = Open("VContact");
  for (int id : {10000, 10001}) {
    AppendRow(vendors, {{"VendorID", id}, {"VendorNo", std::to_string(id)}});
    AppendRow(balances, {{"VendorID", id}});
    AppendRow(contacts, {{"VendorID", id}, {"LastName", "Lee"}});
    AppendRow(contacts, {{"VendorID", id}, {"LastName", "Ray"}});
  }
  auto delete_vendor = [&](int id, bool fail) {
    RunVendorDelete(*vendors->Database(), [&] {
      ASSERT_TRUE(vendors->Locate("VendorID", id, {}));
      DeleteVendorDependants(*balances, *contacts, id);
      // The failure comes after the balance and contacts are deleted but before the vendor is, so
      // the counts below hold only if RunVendorDelete undoes the deletes already made and passes
      // the exception on.
      if (fail) throw Exception("failed");
      vendors->Delete();
    });
  };
  EXPECT_EQ(Raised([&] { delete_vendor(10000, true); }), "failed");
  // The tables are reread first, so that the counts come from what is stored and not from what the
  // handles last saw.
  balances->Refresh();
  contacts->Refresh();
  vendors->Refresh();
  EXPECT_EQ(vendors->RecordCount(), 2);
  EXPECT_EQ(balances->RecordCount(), 2);
  EXPECT_EQ(contacts->RecordCount(), 4);

  delete_vendor(10000, false);
  balances->Refresh();
  contacts->Refresh();
  vendors->Refresh();
  EXPECT_EQ(vendors->RecordCount(), 1);
  EXPECT_EQ(balances->RecordCount(), 1);
  EXPECT_EQ(contacts->RecordCount(), 2);
  EXPECT_FALSE(contacts->Locate("VendorID", 10000, {}));
}

TEST_F(VendorTablesTest, InvoiceCountDecidesTheCurrencyRule) {
  TMOVARITable* invoices = Open("APInv");
  TMOVARIQuery count(nullptr);
  count.SetSessionName(kCompanySessionName);
  count.SetDatabaseName(kCompanyDatabaseName);
  count.SQL().SetText("SELECT COUNT(*) FROM APInv\nWHERE VendorID=:VendorID");
  // One query object serves all three calls with different values and a row added in between, so
  // each call has to run it afresh.
  EXPECT_FALSE(CountsAny(count, "VendorID", 10000));
  AppendRow(invoices, {{"VendorID", 10000}});
  EXPECT_TRUE(CountsAny(count, "VendorID", 10000));
  EXPECT_FALSE(CountsAny(count, "VendorID", 10001));
}

TEST_F(VendorTablesTest, BankDeleteChecksChequesBeforePayments) {
  TMOVARITable* cheques = Open("APCheq");
  TMOVARITable* payments = Open("ARPmt");
  EXPECT_EQ(BankDeleteRefusal(*cheques, *payments, 1), "");
  AppendRow(Open("ARPmt"), {{"BankID", 1}});
  // With only a payment present its own text is given; once a cheque exists too, the cheque's text
  // takes precedence.
  EXPECT_EQ(BankDeleteRefusal(*cheques, *payments, 1), "AR payment(s) exist for this bank");
  AppendRow(Open("APCheq"), {{"BankID", 1}});
  EXPECT_EQ(BankDeleteRefusal(*cheques, *payments, 1), "AP cheque(s) exist for this bank");
  EXPECT_EQ(BankDeleteRefusal(*cheques, *payments, 2), "");
}

TEST_F(VendorTablesTest, DefaultBankIsTheFirstByNameInTheDefaultCurrency) {
  TMOVARITable* banks = Open("Bank");
  AppendRow(banks, {{"BankID", 1}, {"BankName", "Zeta"}, {"CurrencyID", 2}});
  AppendRow(banks, {{"BankID", 2}, {"BankName", "Beta"}, {"CurrencyID", 1}});
  AppendRow(banks, {{"BankID", 3}, {"BankName", "alpha"}, {"CurrencyID", 2}});
  TMOVARITable* reader = Table("Bank");
  // Currency 2 has Zeta and alpha. Letter case is ignored in the order, so alpha (ID 3) comes
  // first; by character code the capital Z would win. No currency, or one without a bank, gives 0.
  EXPECT_EQ(DefaultBankID(*reader, 2), 3);
  EXPECT_EQ(DefaultBankID(*reader, 1), 2);
  EXPECT_EQ(DefaultBankID(*reader, 0), 0);
  EXPECT_EQ(DefaultBankID(*reader, 7), 0);
}

}  // namespace
}  // namespace kt7
