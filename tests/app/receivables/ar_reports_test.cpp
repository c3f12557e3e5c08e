// The receivables reports on a small company: Acme (home currency) with
// invoice 10001 for 716.80 of 15 Mar 2024, Zeta (a foreign currency), and
// what each test adds; checked on the page model, the statements also
// through PDF text.
#include "app/receivables/ar_reports.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "../shell/setup_support.h"
#include "ar_payment_fixture.h"
#include "pdf_text.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "report_fit.h"

namespace kt7 {
namespace {

using artest::Money;

// The texts of each printed line, top to bottom, joined by " | ", a page
// starting with "== page n".
std::vector<std::string> Lines(TReport& report) {
  // The model is kept in a local because the loops below hold references to its pages and pointers
  // to its texts.
  const TPageModel model = report.Prepare();
  std::vector<std::string> lines;
  int number = 0;
  for (const TReportPage& page : model.Pages()) {
    lines.push_back("== page " + std::to_string(++number));
    // Keyed by y, so the map yields the rows from top to bottom. Texts share a line only when
    // their y values are exactly equal.
    std::map<double, std::vector<std::pair<double, std::string>>> rows;
    for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
    for (auto& [y, texts] : rows) {
      // Sorting the pairs orders a row by x, that is from left to right. Empty texts are then
      // dropped, so an expected line names only the columns that print something.
      std::sort(texts.begin(), texts.end());
      std::string line;
      for (const auto& [x, text] : texts)
        if (!text.empty()) line += (line.empty() ? "" : " | ") + text;
      if (!line.empty()) lines.push_back(line);
    }
  }
  return lines;
}

// Puts the whole report into one string, mainly as the message of a failed check.
std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Compares a whole line, leading blanks and separators included, so it also proves that nothing
// else printed on that row.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Looks for a part of any line. Its negative form shows that a customer is nowhere in the report.
bool Mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

using testsupport::PdfText;

// Adds the receivables reports to the payment fixture. A test changes rows first and calls Run
// afterwards, which builds a new report from the data as it then stands.
class ARReportsTest : public artest::ARPaymentTestOn<shelltest::SetupListTest> {
 protected:
  void SetUp() override {
    // The base goes first because Change needs its rows to exist.
    ARPaymentTestOn::SetUp();
    // The invoice in the customer's currency, of March 2024, due in 30 days.
    Change("ARInv", artest::kInvoice10001,
           {{"CurrencyID", artest::kHome}, {"GLYear", 2024}, {"GLPeriod", 3}, {"NetDays", 30}});
    Change("Customer", artest::kAcme, {{"PrintStatement", true}, {"Phone", "555-0100"}});
    // A rate other than 1 makes domestic amounts differ from those in the customer's currency, so
    // a mix-up shows.
    Change("Currency", artest::kForeign, {{"ExchangeRate", 1.35}});
  }
  // Edits one row, found by its key, and closes the table again, so the change is posted before a
  // report reads it. A missing key fails the test, but the assertion returns only from Change, not
  // from its caller.
  void Change(const std::string& table, int key,
              std::initializer_list<std::pair<const char*, Variant>> values) {
    TMOVARITable* t = Table(table);
    t->Open();
    ASSERT_TRUE(t->FindKey({key}));
    t->Edit();
    for (const auto& [field, value] : values) t->FieldByName(field)->SetAsVariant(value);
    t->Post();
    t->Close();
  }
  // Each invoice is put in period 3 of 2024 whatever its date; a test that needs another period
  // changes it afterwards.
  void Invoice(int id, int customer, const std::string& number, double amount, TDateTime date,
               int currency) {
    AddInvoice(id, customer, number, amount, date);
    Change("ARInv", id, {{"CurrencyID", currency}, {"GLYear", 2024}, {"GLPeriod", 3}});
  }
  // PrintStatement is not set here, so a test that wants a statement for the new customer marks it
  // through Change.
  void Customer(int id, const std::string& number, const std::string& name, int currency) {
    TMOVARITable* t = Table("Customer");
    t->Open();
    AppendRow(t, {{"CustomerID", id},
                  {"CustomerNo", number},
                  {"CustomerName", name},
                  {"CurrencyID", currency},
                  {"Suspended", false}});
    t->Close();
  }
  // Replaces the previous report and opens the new one with the choice. The report stays in
  // report_ after its lines are returned, so a test can prepare it again for positions or print
  // it.
  std::vector<std::string> Run(TARReportKind kind, const TARReportChoice& choice) {
    report_.reset(NewARReport(kind));
    OpenARReport(report_.get(), kind, choice);
    return Lines(*report_);
  }
  static TARReportChoice AsOf(TDateTime date) {
    TARReportChoice choice;
    choice.AsOfDate = date;
    return choice;
  }
  // The report is destroyed before the base takes down the company data it was opened on.
  void TearDown() override {
    report_.reset();
    ARPaymentTestOn::TearDown();
  }
  // Owns what NewARReport returns; it holds the report of the latest Run.
  std::unique_ptr<TReport> report_;
};

// 31 days after invoice 10001 of 15 March, so that invoice is just inside the second bucket.
const TDateTime kApril15 = EncodeDate(2024, 4, 15);

TEST_F(ARReportsTest, AgedReceivablesAgesOpenInvoicesAndGoesWhenPaid) {
  auto lines = Run(TARReportKind::kAged, AsOf(kApril15));
  const std::string all = Join(lines);
  EXPECT_TRUE(Has(lines, "Aged as of: 15 Apr 24")) << all;
  EXPECT_TRUE(Has(lines, "1001 | Acme   555-0100")) << all;
  EXPECT_TRUE(Has(lines, "10001 | 15 Mar 24 | 716.80 | 716.80 | 716.80 | 31")) << all;
  // Rate 1 is above 0: a domestic line and domestic report totals.
  EXPECT_TRUE(Has(lines, "Customer Totals: | 716.80 | 0.00 | 716.80 | 0.00 | 0.00")) << all;
  EXPECT_TRUE(Has(lines, "Customer Totals (Domestic): | 716.80 | 0.00 | 716.80 | 0.00 | 0.00"))
      << all;
  EXPECT_TRUE(Has(lines, "Report Totals (Domestic): | 716.80 | 0.00 | 716.80 | 0.00 | 0.00"))
      << all;
  // The bucket is the "Over 30" column.
  const TPageModel model = report_->Prepare();
  // Pages are numbered from 1. The test compares right edges: that of the heading with that of the
  // rightmost 716.80 on the invoice's row, because the same amount also prints in the columns to
  // its left.
  const TReportPage& page = model.Page(1);
  double over30 = -1, amount_x = -2;
  for (const PageText* t : page.Texts()) {
    if (t->text == "Over 30") over30 = t->x + t->width;
    if (t->text == "716.80" && t->y > page.FindText("10001")->y - 1 &&
        t->y < page.FindText("10001")->y + 1)
      amount_x = std::max(amount_x, t->x + t->width);
  }
  EXPECT_NEAR(over30, amount_x, 1.0);

  // An invoice that owes nothing is no longer open, and with its only invoice gone the customer
  // disappears too.
  Change("ARInv", artest::kInvoice10001, {{"Owing", Money(0)}});
  lines = Run(TARReportKind::kAged, AsOf(kApril15));
  EXPECT_FALSE(Mentions(lines, "Acme")) << Join(lines);
  // Headings and zero totals print all the same.
  EXPECT_TRUE(Has(lines, "Report Totals: | 0.00 | 0.00 | 0.00 | 0.00 | 0.00")) << Join(lines);
}

TEST_F(ARReportsTest, MinimumsLeaveCustomersOutAndNothingCarriesOver) {
  // Zeta (rate 1.35): 600.00 and a credit note of 100.01, 499.99 in all.
  Invoice(601, artest::kZeta, "Z1", 600, EncodeDate(2024, 2, 1), artest::kForeign);
  Invoice(602, artest::kZeta, "Z2", -100.01, EncodeDate(2024, 4, 1), artest::kForeign);
  // Bolt sorts between Acme and Zeta with exactly 500.00, 45 days old.
  Customer(10007, "1501", "Bolt", artest::kForeign);
  Invoice(603, 10007, "B1", 500, kApril15 - 45, artest::kForeign);

  TARReportChoice choice = AsOf(kApril15);
  // Zeta's invoice is 74 days old and its credit note 14. At 1.35 the 600.00 becomes 810.00, the
  // -100.01 becomes -135.01, and the 499.99 owing becomes 674.99.
  auto lines = Run(TARReportKind::kAged, choice);
  // Without minimums Zeta shows, converted at 1.35.
  EXPECT_TRUE(Has(lines, "Customer Totals (Domestic): | 674.99 | (135.01) | 0.00 | 810.00 | 0.00"))
      << Join(lines);

  // The minimum is held against the amount in the customer's own currency: Zeta misses it by 0.01,
  // although its 674.99 domestic would pass. Bolt meets it exactly.
  choice.MinOwing = Money(500);
  lines = Run(TARReportKind::kAged, choice);
  std::string all = Join(lines);
  EXPECT_TRUE(Has(lines, "     Min Owing: 500.00")) << all;
  EXPECT_TRUE(Mentions(lines, "Acme")) << all;
  EXPECT_TRUE(Mentions(lines, "Bolt")) << all;
  EXPECT_FALSE(Mentions(lines, "Zeta")) << all;
  // Acme 716.80 at rate 1 and Bolt 500.00 at 1.35.
  EXPECT_TRUE(Has(lines, "Report Totals (Domestic): | 1,391.80 | 0.00 | 1,391.80 | 0.00 | 0.00"))
      << all;

  // Cleared so that the days alone decide in the next run.
  choice.MinOwing = Currency();
  choice.MinDaysOld = 45;
  lines = Run(TARReportKind::kAgedSummary, choice);
  all = Join(lines);
  EXPECT_FALSE(Mentions(lines, "Acme")) << all;  // 31 days
  EXPECT_TRUE(Has(lines, "1501 | Bolt    | 500.00 | 0.00 | 500.00 | 0.00 | 0.00")) << all;
  EXPECT_TRUE(Has(lines, "Domestic: | 675.00 | 0.00 | 675.00 | 0.00 | 0.00")) << all;
  // The minimum age selects customers, not invoices: Zeta qualifies through its 74-day invoice,
  // and the 14-day credit note is still listed in the first bucket.
  EXPECT_TRUE(Has(lines, "2001 | Zeta    | 499.99 | (100.01) | 0.00 | 600.00 | 0.00")) << all;

  // One day earlier Bolt is 44 days old; its sums do not reach Zeta.
  choice.AsOfDate = kApril15 - 1;
  // The domestic totals must be Zeta's alone. Bolt's 675.00 would show here if a customer left out
  // were still added.
  lines = Run(TARReportKind::kAgedSummary, choice);
  all = Join(lines);
  EXPECT_FALSE(Mentions(lines, "Bolt")) << all;
  EXPECT_TRUE(Has(lines, "2001 | Zeta    | 499.99 | (100.01) | 0.00 | 600.00 | 0.00")) << all;
  EXPECT_TRUE(Has(lines, "Report Totals (Domestic): | 674.99 | (135.01) | 0.00 | 810.00 | 0.00"))
      << all;

  // A currency chosen selects by the invoice's own currency.
  choice = AsOf(kApril15);
  choice.History.CurrencyID = artest::kForeign;
  // Supplies the text for the heading; the selection itself goes by CurrencyID.
  choice.CurrencyName = "Euro";
  lines = Run(TARReportKind::kAgedSummary, choice);
  EXPECT_TRUE(Has(lines, "     Currency: Euro")) << Join(lines);
  EXPECT_FALSE(Mentions(lines, "Acme")) << Join(lines);
  EXPECT_TRUE(Has(lines, "     Currency: Euro")) << Join(lines);
}

TEST_F(ARReportsTest, CustomerOpenSumsEveryOpenInvoiceInGroupOrder) {
  Invoice(601, artest::kZeta, "Z1", 600, EncodeDate(2024, 2, 1), artest::kForeign);
  Invoice(602, artest::kZeta, "Z2", -100.01, EncodeDate(2024, 4, 1), artest::kForeign);
  Invoice(603, artest::kAcme, "A2", 10, EncodeDate(2024, 1, 1), artest::kHome);
  Change("ARInv", 603, {{"Owing", Money(0)}});  // paid: not open
  // Gives each customer with open invoices the sum owing and the age of the oldest one.
  const std::map<int, TCustomerOpen> open = LoadCustomerOpen(kApril15);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open.at(artest::kAcme).Owing, Money(716.80));
  // The paid invoice of 1 January would be 105 days old, so 31 proves that it is left out; the sum
  // alone could not show this, as it owes 0.
  EXPECT_EQ(open.at(artest::kAcme).OldestAge, 31);
  EXPECT_EQ(open.at(artest::kZeta).Owing, Money(499.99));
  // 1 February to 15 April is 74 days; the older invoice decides, not the credit note of 14 days.
  EXPECT_EQ(open.at(artest::kZeta).OldestAge, 74);

  // GROUP BY without ORDER BY comes back in group order.
  TMOVARIQuery query(nullptr);
  // The query must know its session and database before it is opened.
  query.SetSessionName(kCompanySessionName);
  query.SetDatabaseName(kCompanyDatabaseName);
  query.SQL().SetText("SELECT CustomerID, SUM(Owing)\nFROM ARInv\nGROUP BY CustomerID");
  query.Open();
  std::vector<int> ids;
  for (query.First(); !query.Eof(); query.Next()) ids.push_back(query.Fields()[0]->AsInteger());
  // Comparing vectors checks the order as well as the ids.
  EXPECT_EQ(ids, (std::vector<int>{artest::kAcme, artest::kZeta}));
}

TEST_F(ARReportsTest, HistoryListsInvoicesAndChequesOfThePeriod) {
  // The 702.46 and 14.34 together settle the invoice's 716.80, but the history must show the
  // cheque at 702.46.
  AddPayment(801, artest::kAcme, artest::kMainBank, "123", 702.46, artest::March(20),
             {{artest::kInvoice10001, 1, 702.46, 14.34}});
  // Another period's invoice stays out.
  Invoice(601, artest::kZeta, "Z1", 600, EncodeDate(2024, 2, 1), artest::kForeign);
  // Invoice put it in period 3, so its date in February alone would not keep it out.
  Change("ARInv", 601, {{"GLPeriod", 2}});
  TARReportChoice choice;
  choice.History.Year = 2024;
  choice.History.Period = 3;
  auto lines = Run(TARReportKind::kHistory, choice);
  std::string all = Join(lines);
  EXPECT_TRUE(Has(lines, "Period: 03/2024")) << all;
  EXPECT_TRUE(Has(lines, "1001 | Acme")) << all;
  EXPECT_TRUE(Has(lines, "10001 | 15 Mar 24 | 716.80")) << all;
  EXPECT_TRUE(Has(lines, "123 | 20 Mar 24 | 702.46")) << all;
  EXPECT_TRUE(Has(lines, "Report Totals: | 1 invoices   716.80")) << all;
  EXPECT_TRUE(Has(lines, "1 cheques   702.46")) << all;
  EXPECT_FALSE(Mentions(lines, "Z1")) << all;

  // Dates bound as parameters; none in range gives zero counts.
  choice = {};
  // The range starts one day after the invoice and includes the cheque of 20 March, so one half of
  // the UNION is empty while the other still has a row. Year and period were cleared above and add
  // no condition.
  choice.History.DateFrom = EncodeDate(2024, 3, 16);
  choice.History.DateTo = EncodeDate(2024, 3, 31);
  lines = Run(TARReportKind::kHistory, choice);
  all = Join(lines);
  EXPECT_TRUE(Has(lines, "16 Mar 24 - 31 Mar 24")) << all;
  EXPECT_TRUE(Has(lines, "Report Totals: | 0 invoices")) << all;
  EXPECT_TRUE(Has(lines, "1 cheques   702.46")) << all;
}

// Amounts of nine figures and three decimals printed side by side once
// stood over each other: each amount column is as wide as the widest
// amount prints, at every font set.
TEST_F(ARReportsTest, HugeAmountsPrintWholeInTheirColumns) {
  // The dates spread the amounts over the buckets: at 15 April H1 is 74 days old, H2 14 and H3
  // 136, and invoice 10001 fills the one for 31 days. Wide amounts therefore stand next to each
  // other in one row of totals.
  Invoice(801, artest::kAcme, "H1", 117363304.135, EncodeDate(2024, 2, 1), artest::kHome);
  Invoice(802, artest::kAcme, "H2", 98841285.975, EncodeDate(2024, 4, 1), artest::kHome);
  Invoice(803, artest::kAcme, "H3", -99999999.999, EncodeDate(2023, 12, 1), artest::kHome);
  for (TARReportKind kind :
       {TARReportKind::kAged, TARReportKind::kAgedSummary, TARReportKind::kStatements}) {
    const std::string name = kARReportNames[static_cast<size_t>(kind)];
    const std::string all = Join(Run(kind, AsOf(kApril15)));
    // The widest positive amount and a negative one, whose brackets take extra room, must each
    // appear uncut.
    for (const char* amount : {"117,363,304.135", "(99,999,999.999)"})
      EXPECT_NE(all.find(amount), std::string::npos) << name << ": " << amount << "\n" << all;
    const TPageModel model = report_->Prepare();
    // Every fault is added as a failure of its own without stopping, so one run reports on all
    // three kinds.
    for (const std::string& fault : testsupport::ReportFitFaults(name, *report_, model))
      ADD_FAILURE() << fault;
  }
}

// Adds a place for PDF output to the report fixture, so that statements can be printed and read
// back.
class ARStatementsTest : public ARReportsTest {
 protected:
  void SetUp() override {
    ARReportsTest::SetUp();
    // Reports an empty printer list, so the result does not depend on the printers of the machine.
    Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("kt7_ar_statements_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    Printers().SetPdfFolder(folder_.string());
  }
  void TearDown() override {
    // The printer settings are not part of the fixture and would outlast it, so both are put back
    // before the folder they point to is deleted.
    Printers().SetPdfFolder({});
    Printers().SetSystemPrinterQuery({});
    std::filesystem::remove_all(folder_);
    ARReportsTest::TearDown();
  }
  std::filesystem::path folder_;
};

TEST_F(ARStatementsTest, StatementsForMarkedCustomersEachOnItsOwnPage) {
  Change(
      "Customer", artest::kAcme,
      {{"AddressLine1", "1 Main St"}, {"City", "Springfield"}, {"CustomerMessage", "Thank you!"}});
  Invoice(601, artest::kZeta, "Z1", 600, EncodeDate(2024, 2, 1), artest::kForeign);
  Customer(10007, "1501", "Bolt", artest::kHome);
  // Bolt is marked and Zeta is not, which is why only Zeta is missing below.
  Change("Customer", 10007, {{"PrintStatement", true}});
  // A negative amount with no description of its own prints as a credit note.
  Invoice(602, 10007, "B1", -50, EncodeDate(2024, 4, 1), artest::kHome);

  auto lines = Run(TARReportKind::kStatements, AsOf(kApril15));
  const std::string all = Join(lines);
  EXPECT_FALSE(Mentions(lines, "Zeta")) << all;
  // Acme then Bolt, each on a page of its own.
  ASSERT_TRUE(Has(lines, "== page 2")) << all;
  EXPECT_FALSE(Has(lines, "== page 3")) << all;
  // Splits the lines at the second page's marker, so each customer can be looked for on its own
  // side.
  const auto page2 = std::find(lines.begin(), lines.end(), "== page 2");
  EXPECT_TRUE(Mentions({lines.begin(), page2}, "Acme")) << all;
  EXPECT_TRUE(Mentions({page2, lines.end()}, "Bolt")) << all;
  EXPECT_TRUE(Has(lines, "Books")) << all;
  EXPECT_TRUE(Has(lines, "Statement")) << all;
  EXPECT_TRUE(Mentions(lines, "15 April 2024")) << all;
  // The due date is the invoice date plus the 30 net days set in SetUp: 15 March gives 14 April.
  EXPECT_TRUE(Has(lines, "Invoice | 10001 | 15 Mar 24 | 716.80 | 716.80 | 14 Apr 24")) << all;
  EXPECT_TRUE(Mentions(lines, "Credit Note | B1 | 01 Apr 24 | (50.00) | (50.00)")) << all;
  EXPECT_TRUE(Has(lines, "Total: | Dollar | 716.80")) << all;
  EXPECT_TRUE(Has(lines, "Thank you!")) << all;

  // A chosen customer gets one whatever its mark; through PDF.
  TARReportChoice choice = AsOf(kApril15);
  choice.History.CustomerID = artest::kZeta;
  lines = Run(TARReportKind::kStatements, choice);
  EXPECT_TRUE(Has(lines, "Total: | Euro | 600.00")) << Join(lines);
  // Printing has to come before LastPdfJob, which names the file that is read back. The parts are
  // searched for one by one, so their order in the extracted text does not matter.
  report_->Print();
  const std::string pdf = PdfText(Printers().LastPdfJob());
  for (const char* part : {"Statement", "15 April 2024", "Zeta", "Z1", "Total:", "Euro", "600.00"})
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;

  // An empty query prints nothing.
  choice.History.CustomerID = 99999;
  report_.reset(NewARReport(TARReportKind::kStatements));
  OpenARReport(report_.get(), TARReportKind::kStatements, choice);
  // With no rows there is not even a page, unlike the aged report, which still prints headings and
  // zero totals.
  EXPECT_TRUE(report_->Prepare().Pages().empty());
}

TEST_F(ARStatementsTest, ALongStatementCarriesItsHeadingOntoItsOwnNumberedPages) {
  // Sixty invoices of 1.00 on top of 10001 are too many rows for one page and bring Acme's total
  // to 716.80 + 60.00 = 776.80.
  for (int i = 0; i < 60; ++i)
    Invoice(700 + i, artest::kAcme, "L" + std::to_string(100 + i), 1, EncodeDate(2024, 4, 1),
            artest::kHome);
  Customer(10007, "1501", "Bolt", artest::kHome);
  Change("Customer", 10007, {{"PrintStatement", true}});
  Invoice(602, 10007, "B1", 5, EncodeDate(2024, 4, 1), artest::kHome);

  const auto lines = Run(TARReportKind::kStatements, AsOf(kApril15));
  const std::string all = Join(lines);
  // Acme's statement runs over two pages, the second headed "Page 2";
  // Bolt's starts afresh without a page number.
  std::vector<std::vector<std::string>> pages;
  // Starts a new group at each page marker and leaves the marker out. Lines puts a marker before
  // the first text, so pages.back() has a group to add to.
  for (const std::string& l : lines)
    if (l.rfind("== page", 0) == 0)
      pages.emplace_back();
    else
      pages.back().push_back(l);
  // Asserted, because the checks below index all three pages.
  ASSERT_EQ(pages.size(), 3u) << all;
  EXPECT_FALSE(Mentions(pages[0], "Page ")) << all;
  EXPECT_TRUE(Mentions(pages[1], "Page 2")) << all;
  EXPECT_TRUE(Mentions(pages[1], "1001   Acme")) << all;
  EXPECT_TRUE(Has(pages[1], "Statement")) << all;
  // The total stands on the last page and covers the whole statement, not just the rows of that
  // page.
  EXPECT_TRUE(Mentions(pages[1], "Total: | Dollar | 776.80")) << all;
  // Page numbering belongs to the statement, not the report: Bolt's is the third page printed but
  // the first of its own.
  EXPECT_FALSE(Mentions(pages[2], "Page ")) << all;
  EXPECT_TRUE(Mentions(pages[2], "1501   Bolt")) << all;
}

}  // namespace
}  // namespace kt7
