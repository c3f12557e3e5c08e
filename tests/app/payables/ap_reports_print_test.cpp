// The printed payables reports checked on the page model, over a small
// company: a home-currency vendor, a foreign vendor at 1.35, invoices of
// several ages and a cheque.
#include "app/payables/ap_reports_print.h"

#include "payables_fixture.h"
#include "platform/report/page_model.h"

namespace kt7 {
namespace {

// Each test appends its own rows to the open tables, renders a report and looks for texts on its
// pages. The base SetUp has to run first, since the tables are opened through it. Vendor 10000 in
// the home currency is there for each test, while foreign rows are added where a test needs
// domestic totals.
class APReportsPrintTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    currencies_ = Open("Currency");
    // The home currency has a rate of 0, which the reports take as no conversion: an owing of 50
    // counts as 50 in the domestic totals, not as 0.
    AddCurrency(1, "Dollar", 0);
    vendors_ = Open("Vendor");
    AddVendor(10000, "1001", "Acme Supply", 1);
    invoices_ = Open("APInv");
    cheques_ = Open("APCheq");
  }
  void TearDown() override {
    // The report is destroyed before the base fixture takes down what the report was opened on.
    report_.reset();
    PayablesTest::TearDown();
  }
  void AddCurrency(int id, const char* name, double rate) {
    AppendRow(currencies_, {{"CurrencyID", id}, {"CurrencyName", name}, {"ExchangeRate", rate}});
  }
  void AddVendor(int id, const char* no, const char* name, int currency) {
    AppendRow(vendors_, {{"VendorID", id},
                         {"VendorNo", no},
                         {"VendorName", name},
                         {"Phone", "555-0100"},
                         {"CurrencyID", currency}});
  }
  // The period does not follow the date: an invoice lands in period 3 of 2026 unless the caller
  // passes another. Amount and owing are separate, so a paid invoice is one with an owing of 0.
  void AddInvoice(int id, int vendor, const char* no, TDateTime date, double amount, double owing,
                  bool posted = true, int period = 3) {
    // The currency is worked out from the vendor id, and 10001 alone gives currency 2. A test that
    // wants a foreign invoice must therefore use vendor 10001 and add currency 2 itself.
    AppendRow(invoices_, {{"APInvoiceID", id},
                          {"VendorID", vendor},
                          {"InvoiceNo", no},
                          {"InvoiceDate", date},
                          {"DueDate", date + 30},
                          {"InvoiceAmount", amount},
                          {"Owing", owing},
                          {"Posted", posted},
                          {"GLYear", 2026},
                          {"GLPeriod", period},
                          {"CurrencyID", vendor == 10001 ? 2 : 1}});  // the vendor's
  }
  // Builds a report of type T, opens it with the choices and then lays out its pages. The report
  // stays in report_ until the next Render or TearDown replaces it, so one test can render several
  // in turn. Ages count back from 30 April 2026 unless as_of is given.
  template <class T>
  TPageModel Render(const TAPReportChoice& choice, TDateTime as_of = EncodeDate(2026, 4, 30)) {
    report_ = std::make_unique<T>(nullptr);
    report_->Open(choice, "", "", as_of);
    return report_->Prepare();
  }
  // Collects the texts of the pages in order, keeping duplicates so that a test can count them.
  // White text is left out because it would not be seen on paper, and a check must not pass on it.
  static std::vector<std::string> Texts(const TPageModel& model) {
    std::vector<std::string> texts;
    for (const TReportPage& page : model.Pages())
      for (const PageText* t : page.Texts())
        if (t->font.Color != 0xFFFFFF) texts.push_back(t->text);
    return texts;
  }
  // Matches a whole text, not part of one: "91" is not found in "191", and a heading must be given
  // with its phone number.
  static bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  TMOVARITable *currencies_ = nullptr, *vendors_ = nullptr, *invoices_ = nullptr,
               *cheques_ = nullptr;
  std::unique_ptr<TrptAPReport> report_;
};

// Two vendors, one of them foreign, so the domestic totals must appear. The report total adds 50
// and 70 at home to 100 x 1.35 = 135, which makes 255. The unposted invoice is included and
// marked, and the paid one is dropped because it owes nothing.
TEST_F(APReportsPrintTest, AgedPayablesBucketsAndDomesticTotals) {
  AddCurrency(2, "Euro", 1.35);
  AddVendor(10001, "2001", "Euro Parts", 2);
  AddInvoice(1, 10000, "A-1", EncodeDate(2026, 3, 31), 50, 50, false);  // 30 days
  AddInvoice(2, 10000, "A-2", EncodeDate(2026, 1, 29), 70, 70);         // 91 days
  AddInvoice(3, 10000, "A-3", EncodeDate(2026, 1, 1), 80, 0);           // paid: not listed
  AddInvoice(4, 10001, "E-1", EncodeDate(2026, 2, 28), 100, 100);       // 61 days
  const auto texts = Texts(Render<TrptAgedPayables>({}));
  EXPECT_TRUE(Has(texts, "Aged as of: 30 Apr 26"));
  EXPECT_TRUE(Has(texts, "Acme Supply   555-0100"));
  EXPECT_TRUE(Has(texts, "Not Posted"));
  EXPECT_TRUE(Has(texts, "91"));
  EXPECT_FALSE(Has(texts, "A-3"));
  EXPECT_TRUE(Has(texts, "Vendor Totals (Domestic):"));
  EXPECT_TRUE(Has(texts, "135.00"));
  EXPECT_TRUE(Has(texts, "Report Totals (Domestic):"));
  EXPECT_TRUE(Has(texts, "255.00"));  // 50 + 70 + 135
  // Two vendors are listed but the line prints once: a vendor in the home currency gets no
  // domestic line of its own.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Vendor Totals (Domestic):"), 1);

  const auto summary = Texts(Render<TrptAgedPayablesSummary>({}));
  EXPECT_TRUE(Has(summary, "Euro Parts   555-0100"));
  EXPECT_TRUE(Has(summary, "Domestic:"));
  EXPECT_TRUE(Has(summary, "255.00"));
}

// With no foreign invoice the captions lose "(Domestic)" and the vendors' domestic lines are not
// printed.
TEST_F(APReportsPrintTest, HomeCurrencyOnlyAndChoicesNarrowTheReports) {
  AddVendor(10002, "3001", "Bolt Co", 1);
  AddInvoice(1, 10000, "A-1", EncodeDate(2026, 3, 1), 100, 40);
  AddInvoice(2, 10002, "B-1", EncodeDate(2026, 3, 1), 60, 60);
  auto texts = Texts(Render<TrptAgedPayables>({}));
  EXPECT_TRUE(Has(texts, "Report Totals:"));
  EXPECT_FALSE(Has(texts, "Vendor Totals (Domestic):"));
  EXPECT_TRUE(Has(texts, "100.00"));

  // The choice holds currency, vendor, period and year, in that order. Vendor 10002 narrows the
  // report to one invoice of 60, so its total is 60 as well.
  texts = Texts(Render<TrptOpenPayables>({1, 10002, 3, 2026}));
  EXPECT_TRUE(Has(texts, "Bolt Co"));
  EXPECT_FALSE(Has(texts, "Acme Supply"));
  EXPECT_TRUE(Has(texts, "Report Total:"));
  EXPECT_TRUE(Has(texts, "60.00"));

  // An empty report still prints.
  EXPECT_EQ(Render<TrptOpenPayables>({0, 99999, 3, 2026}).PageCount(), 1);
}

// The foreign vendor's single invoice of 100 at 1.35 gives 135 in the home currency. This report's
// captions say "Total" where the aged one says "Totals".
TEST_F(APReportsPrintTest, OpenPayablesDomesticTotal) {
  AddCurrency(2, "Euro", 1.35);
  AddVendor(10001, "2001", "Euro Parts", 2);
  AddInvoice(1, 10001, "E-1", EncodeDate(2026, 3, 1), 100, 100);
  const auto texts = Texts(Render<TrptOpenPayables>({}));
  EXPECT_TRUE(Has(texts, "Vendor Total (Domestic):"));
  EXPECT_TRUE(Has(texts, "Report Total (Domestic):"));
  EXPECT_TRUE(Has(texts, "135.00"));
}

// History goes by the invoice amount and the period, not by what is owing or posted: 300 unposted
// and 200 already paid make 500. The third invoice is in period 4 and stays out.
TEST_F(APReportsPrintTest, HistoryCountsInvoicesAndChequesOfThePeriod) {
  AddInvoice(1, 10000, "A-1", EncodeDate(2026, 3, 1), 300, 300, false);
  AddInvoice(2, 10000, "A-2", EncodeDate(2026, 3, 9), 200, 0);
  AddInvoice(3, 10000, "A-3", EncodeDate(2026, 4, 9), 999, 999, true, 4);
  auto texts = Texts(Render<TrptAPHistory>({0, 0, 3, 2026}));
  EXPECT_TRUE(Has(texts, "Period: 03/2026"));
  EXPECT_TRUE(Has(texts, "Report Totals:"));
  EXPECT_TRUE(Has(texts, "2 invoices   500.00"));
  EXPECT_TRUE(Has(texts, "0 cheques"));

  // The cheque is added after the first render, so the second report must read the tables again to
  // find it. It is counted apart from the invoices, whose figures stay at 2 and 500.00.
  AppendRow(cheques_, {{"ChequeID", 1},
                       {"ChequeNo", 501},
                       {"VendorID", 10000},
                       {"GLYear", 2026},
                       {"GLPeriod", 3},
                       {"ChequeDate", EncodeDate(2026, 3, 20)},
                       {"ChequeAmount", 200.0}});
  texts = Texts(Render<TrptAPHistory>({1, 10000, 3, 2026}));
  EXPECT_TRUE(Has(texts, "501"));
  EXPECT_TRUE(Has(texts, "1 cheques   200.00"));
  EXPECT_TRUE(Has(texts, "2 invoices   500.00"));
}

}  // namespace
}  // namespace kt7
