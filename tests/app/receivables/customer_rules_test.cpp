// The customer rules without windows: numbering from CustCtl (also while
// another holder has it), the web address, names, delete refusals and the
// filter texts of the dialogs, the search and the drills.
#include "app/receivables/customer_rules.h"

#include <gtest/gtest.h>

#include "app/shell/company_create.h"
#include "app/shell/company_db_support.h"
#include "app/shell/contact_name.h"

namespace kt7 {
namespace {

using shelltest::CompanyDbTest;

// Checks the numbering against a real CustCtl table, and the text and filter rules as plain
// functions. The two helpers write and read the single counter row and close the table again, so
// that they do not hold it while TakeCustomerNumbers runs. The tests below the numbering need no
// database: they compare returned texts to the byte, because those texts are stored, shown or used
// as filters.
class CustomerNumberingTest : public CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    CreateAllTables();
  }
  // Appends a row and does not replace one, so the table has to be empty beforehand.
  void SetCounters(const Variant& next_no, const Variant& next_id) {
    TMOVARITable* ctl = Table("CustCtl");
    ctl->Open();
    AppendRow(ctl, {{"NextCustomerNo", next_no}, {"NextCustomerID", next_id}});
    ctl->Close();
  }
  std::pair<int, int> Counters() {
    TMOVARITable* ctl = Table("CustCtl");
    ctl->Open();
    ctl->First();
    std::pair<int, int> values{ctl->FieldByName("NextCustomerNo")->AsInteger(),
                               ctl->FieldByName("NextCustomerID")->AsInteger()};
    // A second row would mean that the counter was added again instead of being updated.
    EXPECT_EQ(ctl->RecordCount(), 1);
    ctl->Close();
    return values;
  }
};

// No counter row exists at first. The row holds the next numbers to give, so after two calls it
// stands at 1003 and 10002.
TEST_F(CustomerNumberingTest, NewCompanyStartsAt1001And10000AndCounts) {
  auto first = TakeCustomerNumbers();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->CustomerNo, "1001");
  EXPECT_EQ(first->CustomerID, 10000);
  auto second = TakeCustomerNumbers();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->CustomerNo, "1002");
  EXPECT_EQ(second->CustomerID, 10001);
  EXPECT_EQ(Counters(), std::make_pair(1003, 10002));
}

TEST_F(CustomerNumberingTest, OutOfRangeNumbersRestartAt1001) {
  struct Case {
    int next_no;
    const char* expected;
  };
  // 1001 and 10000000 are the ends of the range and are used as they are; 1000 and 10000001 lie
  // one step outside and restart. The identifier keeps its 20000 throughout, since only the
  // customer number restarts.
  for (const Case c : {Case{1000, "1001"}, Case{10000001, "1001"}, Case{1001, "1001"},
                       Case{10000000, "10000000"}, Case{-5, "1001"}}) {
    TMOVARITable* ctl = Table("CustCtl");
    ctl->Open();
    while (!ctl->IsEmpty()) ctl->Delete();
    ctl->Close();
    // The rows were deleted just above, so this one is the only counter.
    SetCounters(c.next_no, 20000);
    auto taken = TakeCustomerNumbers();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->CustomerNo, c.expected) << c.next_no;
    EXPECT_EQ(taken->CustomerID, 20000);
  }
}

TEST_F(CustomerNumberingTest, HeldCounterYieldsNothingAndLeavesItUnchanged) {
  SetCounters(1500, 10500);
  TMOVARITable* held = Table("CustCtl");
  // Must be set before Open. The open table then plays the other holder.
  held->SetExclusive(true);
  held->Open();
  EXPECT_FALSE(TakeCustomerNumbers(3).has_value());
  held->Close();
  EXPECT_EQ(Counters(), std::make_pair(1500, 10500));
  // The number after the failed attempt is still 1500: nothing was used up.
  auto taken = TakeCustomerNumbers();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->CustomerNo, "1500");
}

TEST(CustomerTextsTest, WebPageStoredWithoutLeadingSchemeAndBrowsedWithOne) {
  // An empty address gives no value, which is not the same as an empty text.
  EXPECT_EQ(StoredWebPage(""), std::nullopt);
  EXPECT_EQ(StoredWebPage("http://example.org"), "example.org");
  // The stored text ends after 22 characters, at "v". The scheme goes before the cut; the other
  // way round only 15 characters of the address would be left.
  EXPECT_EQ(StoredWebPage("http://abcdefghijklmnopqrstuvwxyz.com"), "abcdefghijklmnopqrstuv");
  // Only a leading scheme goes; other text stays as typed.
  EXPECT_EQ(StoredWebPage("see http://x.org"), "see http://x.org");
  // Only the plain scheme is dropped. This one stays in storage, so WebPageLink finds it and adds
  // nothing in front.
  EXPECT_EQ(StoredWebPage("https://x.org"), "https://x.org");
  EXPECT_EQ(WebPageLink("example.org"), "http://example.org");
  EXPECT_EQ(WebPageLink("https://x.org"), "https://x.org");
  EXPECT_EQ(WebPageLink(""), "");
  EXPECT_TRUE(LinkAddressUsable("a@b.org"));
  // The first line alone would pass, as the check above shows; the line break makes the whole text
  // unusable.
  EXPECT_FALSE(LinkAddressUsable("a@b.org\r\nBcc: x"));
  EXPECT_FALSE(LinkAddressUsable(""));
  EXPECT_EQ(UnusableAddressMessage("x"), "Address 'x' cannot be opened");
}

TEST(CustomerTextsTest, NamesAndDeleteRefusals) {
  EXPECT_EQ(ContactFullName("Jane", "Smith"), "Jane Smith");
  // With one name missing there is no stray blank at either end.
  EXPECT_EQ(ContactFullName("", "Smith"), "Smith");
  EXPECT_EQ(ContactFullName("Jane", ""), "Jane");
  EXPECT_EQ(CustomerCaption("1001", "Acme"), "1001: Acme");
  // Jobs are named before invoices when both exist. An empty text means that the customer may be
  // deleted.
  EXPECT_EQ(CustomerDeleteRefusal(true, true), "Job(s) exist");
  EXPECT_EQ(CustomerDeleteRefusal(false, true), "Invoice(s) exist for this customer");
  EXPECT_EQ(CustomerDeleteRefusal(false, false), "");
}

TEST(CustomerFiltersTest, DialogFiltersAreByteExact) {
  using Y = TYesNoAll;
  struct Case {
    const char* what;
    TListFilter got;
    TListFilter expected;
  };
  // The expected values give the two flags first and the text last. The flags differ only when the
  // outstanding switch stands alone, and its term then has no brackets, while a single choice from
  // the dialog keeps them. For payments a currency adds nothing to the text but still sets both
  // flags.
  const Case cases[] = {
      {"customers type+currency",
       CustomersFilter(0, 3, 2, Y::kAll),
       {true, true, "(CustomerTypeID = 3) AND (CurrencyID = 2)"}},
      {"customers suspended no",
       CustomersFilter(0, 0, 0, Y::kNo),
       {true, true, "(Suspended = false)"}},
      {"customers all",
       CustomersFilter(5, 0, 0, Y::kYes),
       {true, true, "(SalesmanID = 5) AND (Suspended = true)"}},
      {"customers nothing", CustomersFilter(0, 0, 0, Y::kAll), {false, false, ""}},
      {"invoices outstanding",
       ARInvoicesFilter(12, 0, Y::kNo, true),
       {true, true, "(CustomerID = 12) AND (Posted <> true) AND (Owing <> 0)"}},
      {"invoices",
       ARInvoicesFilter(12, 0, Y::kNo, false),
       {true, true, "(CustomerID = 12) AND (Posted <> true)"}},
      {"invoices nothing outstanding",
       ARInvoicesFilter(0, 0, Y::kAll, true),
       {false, true, "Owing <> 0"}},
      {"invoices nothing", ARInvoicesFilter(0, 0, Y::kAll, false), {false, false, ""}},
      {"invoices currency yes",
       ARInvoicesFilter(0, 4, Y::kYes, false),
       {true, true, "(CurrencyID = 4) AND (Posted = true)"}},
      {"payments currency alone", ARPaymentsFilter(0, 2, Y::kAll, false), {true, true, ""}},
      {"payments outstanding",
       ARPaymentsFilter(7, 2, Y::kNo, true),
       {true, true, "(CustomerID = 7) AND (Posted <> true) AND (Reconciled <> true)"}},
      {"payments nothing outstanding",
       ARPaymentsFilter(0, 0, Y::kAll, true),
       {false, true, "Reconciled <> true"}},
  };
  for (const Case& c : cases) {
    // `what` names the row in a failure, as all rows share these three lines.
    EXPECT_EQ(c.got.Text, c.expected.Text) << c.what;
    EXPECT_EQ(c.got.FilterChecked, c.expected.FilterChecked) << c.what;
    EXPECT_EQ(c.got.Filtered, c.expected.Filtered) << c.what;
  }
}

TEST(CustomerFiltersTest, SearchTypeFilterOnBaseFilter) {
  // Without a base filter the type alone decides the switch: type 3 turns it on although it came
  // in off, and type 0 turns it off although it came in on.
  EXPECT_EQ(CustomerSearchFilter("", 3, false), (TSearchFilter{"CustomerTypeID = 3", true}));
  EXPECT_EQ(CustomerSearchFilter("", 0, true), (TSearchFilter{"", false}));
  // With a base filter the switch is left as it is.
  EXPECT_EQ(CustomerSearchFilter("B", 3, true),
            (TSearchFilter{"B AND (CustomerTypeID = 3)", true}));
  EXPECT_EQ(CustomerSearchFilter("B", 0, false), (TSearchFilter{"B", false}));
}

TEST(CustomerFiltersTest, DrillFilters) {
  using D = TCustomerDrill;
  // Each kind has its own idea of outstanding, added as a second term after the customer.
  EXPECT_EQ(CustomerDrillFilter(D::kInvoices, 10000, true),
            "(CustomerID = 10000) AND (Owing <> 0)");
  EXPECT_EQ(CustomerDrillFilter(D::kJobs, 10000, true),
            "(CustomerID = 10000) AND (Completed = false)");
  EXPECT_EQ(CustomerDrillFilter(D::kTimeSheets, 10000, true),
            "(CustomerID = 10000) AND (InvoiceNo = null)");
  EXPECT_EQ(CustomerDrillFilter(D::kPayments, 10000, true),
            "(CustomerID = 10000) AND (Reconciled <> true)");
  // Without the outstanding switch all four kinds give the same text.
  for (D d : {D::kJobs, D::kTimeSheets, D::kInvoices, D::kPayments})
    EXPECT_EQ(CustomerDrillFilter(d, 10000, false), "(CustomerID = 10000)");
}

}  // namespace
}  // namespace kt7
