// The ledger's printed reports: trial balance, general ledger and financial
// statement, on their page model and through PDF text.
#include <algorithm>
#include <cstdio>

#include "app/ledger/fstmt_report.h"
#include "app/ledger/fstmt_store.h"
#include "app/ledger/general_ledger_report.h"
#include "app/ledger/ledger_totals.h"
#include "app/ledger/ledger_totals_report.h"
#include "app/ledger/trial_balance_report.h"
#include "ledger_reports_fixture.h"
#include "pdf_text.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "platform/report/text_measure.h"
#include "report_fit.h"

namespace kt7::ledgertest {
namespace {

// The texts of each printed line, top to bottom, joined by " | ".
std::vector<std::string> Lines(TReport& report) {
  // Prepare lays the report out anew on each call, so a report can be read several times. The
  // model is a local copy that must outlive the loops, because Texts() hands out pointers.
  const TPageModel model = report.Prepare();
  std::vector<std::string> lines;
  for (const TReportPage& page : model.Pages()) {
    // Texts join one line when their y is exactly equal; a text set even slightly lower starts a
    // line of its own. The map is made anew for each page, so equal heights on two pages stay
    // apart.
    std::map<double, std::vector<std::pair<double, std::string>>> rows;
    for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
    for (auto& [y, texts] : rows) {
      // Pairs compare by x first, so the columns read left to right whatever order the report
      // placed them in.
      std::sort(texts.begin(), texts.end());
      std::string line;
      for (const auto& [x, text] : texts) {
        // An empty field leaves no separator behind. A row with a blank middle column therefore
        // reads as if that column were not there, and expected lines must be written the same way.
        if (text.empty()) continue;
        line += (line.empty() ? "" : " | ") + text;
      }
      if (!line.empty()) lines.push_back(line);
    }
  }
  return lines;
}

// Compares whole lines, so an expected line has to name each non-empty text of its row.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Declared ahead of its body because ExpectLines puts the full printout into its failure message.
std::string Join(const std::vector<std::string>& lines);

// Each of `want` is a printed line.
void ExpectLines(const std::vector<std::string>& lines, std::initializer_list<const char*> want) {
  // EXPECT rather than ASSERT reports each missing line in one run. The order of the lines and how
  // often they occur are not checked here; tests that care look at neighbouring lines themselves.
  for (const char* line : want) EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << Join(lines);
}

using testsupport::PdfText;

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Fixture for the tests that also print: Print() goes to a PDF job, and the test reads its text
// back through LastPdfJob().
class LedgerPrintTest : public LedgerReportsTest {
 protected:
  void SetUp() override {
    LedgerReportsTest::SetUp();
    // An empty system list keeps the printers installed on the test machine out of the results.
    Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
    Printers().SetPdfFolder(folder_);
  }
  void TearDown() override {
    // Printers() is shared between tests, so the folder setting is taken back before the base
    // fixture tears down.
    Printers().SetPdfFolder({});
    LedgerReportsTest::TearDown();
  }
};

TEST_F(LedgerPrintTest, TrialBalancePrintsOneLinePerKeyAndTheTotals) {
  TrptTrialBalance report(nullptr);
  // The period is set before the query opens; a later change of period needs the query closed and
  // opened again, as the general ledger test does.
  report.SetPeriod(3, 2026);
  report.qryTrialBalance->Open();
  const auto lines = Lines(report);
  const std::string all = Join(lines);
  // The amounts are net change, balance, budget and budget to date. Cash opens at 1,000.00 and
  // moves by 900.00, giving 1,900.00; the Sales budget of 800.00CR over three periods gives
  // 2,400.00CR. The totals add debits and credits with their signs: 250.00 less 800.00 is
  // 550.00CR.
  ExpectLines(lines, {"Period: 03/2026", "1000 | Cash | Asset | 900.00 | 1,900.00 | 0.00 | 0.00",
                      "3100 | Retained Earnings | Equity | 0.00 | 1,000.00CR | 0.00 | 0.00",
                      "4000 | Sales | Revenue | 900.00CR | 900.00CR | 800.00CR | 2,400.00CR",
                      "5000 | Rent | Expense | 0.00 | 0.00 | 250.00 | 750.00",
                      "5000-01 | Rent - East | Expense | 0.00 | 0.00 | 0.00 | 0.00",
                      "Report Totals: | 0.00 | 0.00 | 550.00CR | 1,650.00CR"});
  // Six key lines, in text order.
  std::vector<std::string> keys;
  // The bar after each key keeps "5000 |" from also matching the line of 5000-01. A blank sorts
  // before a hyphen, so the main account comes ahead of its subaccount in the order check.
  for (const auto& l : lines)
    for (const char* k : {"1000 |", "2000 |", "3100 |", "4000 |", "5000 |", "5000-01 |"})
      if (l.rfind(k, 0) == 0) keys.push_back(k);
  EXPECT_EQ(keys.size(), 6u) << all;
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // Printed twice, the totals start again; and through PDF.
  EXPECT_TRUE(HasLine(Lines(report), "Report Totals: | 0.00 | 0.00 | 550.00CR | 1,650.00CR"));
  // PDF text is searched for fragments, since its line breaks need not match the rows that Lines
  // builds.
  report.Print();
  const std::string pdf = PdfText(Printers().LastPdfJob());
  for (const char* part : {"Trial Balance", "Period: 03/2026", "Account no.",
                           "Report Totals:", "1,650.00CR", "Printed at", "Page 1"})
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;
}

// The widest amounts a ledger field holds print whole, their "CR" kept,
// inside the printable width; a credit is never cut into a debit.
TEST_F(LedgerPrintTest, LargeAmountsPrintWholeInTheTrialBalanceAndGeneralLedger) {
  // Debit and credit cancel out, so the voucher balances. It has to go through the posting run
  // below before its amounts show in the balances, with the tables locked ahead of Post.
  AddVoucher(5, 1005, 2026, 3, {{kCash, 0, 1234567.89}, {kCapital, 0, -1234567.89}});
  TJVPostingRun run;
  run.LockTables({});
  run.Post();
  // The opening budget and the third period add up to the widest figure to date: 999,990,000.00
  // plus 999.99 is 999,990,999.99, a credit.
  AddAmounts("GLBudget", kCapital, 2026, "B", -999990000, {0, 0, -999.99});

  TrptTrialBalance balance(nullptr);
  balance.SetPeriod(3, 2026);
  balance.qryTrialBalance->Open();
  const auto lines = Lines(balance);
  // Cash adds the new voucher to what the fixture posted: 900.00 + 1,234,567.89 = 1,235,467.89 for
  // the period, and 1,000.00 more with the opening balance.
  ExpectLines(lines, {"3000 | Capital | Equity | 1,234,567.89CR | 1,234,567.89CR | 999.99CR | "
                      "999,990,999.99CR",
                      "1000 | Cash | Asset | 1,235,467.89 | 1,236,467.89 | 0.00 | 0.00"});
  // The faults come back as a list of texts; comparing with an empty list makes a failure print
  // them.
  EXPECT_EQ(testsupport::ReportFitFaults("trial balance", balance), std::vector<std::string>());

  TrptGeneralLedger ledger(nullptr);
  ledger.SetPeriod(3, 2026);
  ledger.qryGeneralLedger->Open();
  ledger.tblGLHist->Open();
  // Capital has no opening balance, so its closing balance equals the voucher's credit.
  ExpectLines(Lines(ledger), {"Closing Balance: | 1,234,567.89CR"});
  EXPECT_EQ(testsupport::ReportFitFaults("general ledger", ledger), std::vector<std::string>());

  // The page model and the PDF are checked separately, because an amount whole in the model must
  // also come through the printing step whole.
  balance.Print();
  const std::string pdf = PdfText(Printers().LastPdfJob());
  EXPECT_NE(pdf.find("999,990,999.99CR"), std::string::npos) << pdf;
  EXPECT_NE(pdf.find("1,234,567.89CR"), std::string::npos) << pdf;
}

// The totals and budget lists print the widest amount in every one of
// their thirteen columns whole, none over another, on Letter and A4: two
// lines per row, periods 7 to 12 under periods 1 to 6.
TEST_F(LedgerPrintTest, TotalsAndBudgetListsPrintTheWidestAmountsWhole) {
  const double widest = -999999999.99;
  // The opening balance and the twelve periods all hold the same amount, which fills the thirteen
  // columns at their widest.
  AddAmounts("GLActual", kCapital, 2026, "A", widest, std::vector<double>(12, widest));
  AddAmounts("GLBudget", kCapital, 2026, "B", widest, std::vector<double>(12, widest));
  const std::string all = "999,999,999.99CR";
  // The first printed line holds the key, name and year, then seven amounts: the opening balance
  // and periods 1 to 6. The second holds the six amounts of periods 7 to 12 and nothing else.
  std::string first = "3000 | Capital | 2026", second;
  for (int i = 0; i < 7; ++i) first += " | " + all;
  for (int i = 0; i < 6; ++i) second += (second.empty() ? "" : " | ") + all;

  for (const bool budget : {false, true}) {
    for (const bool a4 : {false, true}) {
      // The budget list derives from the balances list, so one pointer type drives both through
      // the same steps.
      std::unique_ptr<TrptGLBalances> report = budget ? std::make_unique<TrptGLBudget>(nullptr)
                                                      : std::make_unique<TrptGLBalances>(nullptr);
      const std::string name = report->ReportTitle + (a4 ? " (A4)" : " (Letter)");
      report->UseA4Paper(a4);
      // In this mode each column shows its period's own amount. Running balances would grow from
      // column to column and no longer match the expected lines.
      report->SetMode("NetChange");
      std::vector<std::string> sql = LedgerQueryLines(budget);
      // Replaces the list's WHERE line by its index and leaves the rest of the query as the
      // program builds it. One account gives one row, which also makes the totals equal to that
      // row.
      sql[kLedgerWhereLine] = "WHERE g.GLAccount = '3000'";
      std::string text;
      for (const std::string& l : sql) (text += l) += "\n";
      report->qryGLAccnt->SQL().SetText(text);
      report->qryGLAccnt->Open();
      const auto lines = Lines(*report);
      const auto row = std::find(lines.begin(), lines.end(), first);
      // ASSERT stops here when the row is missing, because the next check reads the line after it
      // through the iterator.
      ASSERT_NE(row, lines.end()) << name << "\n" << Join(lines);
      EXPECT_EQ(row[1], second) << name;
      // The header titles periods 7 to 12 under 1 to 6 likewise.
      EXPECT_TRUE(
          HasLine(lines, "Period 7 | Period 8 | Period 9 | Period 10 | Period 11 | Period 12"))
          << name << "\n"
          << Join(lines);
      // Cutting the expected row at its first amount drops the key, name and year, which leaves
      // the seven amounts to follow the totals caption.
      if (!budget) {
        EXPECT_TRUE(HasLine(lines, "Report Totals: | " + first.substr(first.find(all))))
            << name << "\n"
            << Join(lines);
      }
      // Lines keeps no model, so the report is prepared again for the checks that need positions
      // and frames.
      const TPageModel model = report->Prepare();
      EXPECT_EQ(testsupport::ReportFitFaults(name, *report, model), std::vector<std::string>());
      // Titles print whole too.
      for (const PageText* t : model.Page(1).Texts())
        EXPECT_EQ(t->cut_from, "") << name << ": printed as \"" << t->text << "\"";
    }
  }
}

// A long key with subaccounts and a long name go on over the row's second
// line in the totals and budget lists: nothing of them is cut.
TEST_F(LedgerPrintTest, TotalsAndBudgetListsWrapLongKeysAndNames) {
  AddAccounts({{7, "1234567890", "Office furniture", 1}});
  // The same row goes into both tables, so each list has the long key to print.
  for (const char* table : {"GLActual", "GLBudget"}) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->Append();
    t->FieldByName("GLAccountID")->SetAsInteger(7);
    // The second subaccount is left empty on purpose. The key then reads "1234567890-01--N1", with
    // two hyphens in a row where the missing part would stand.
    t->FieldByName("SubAccount1ID")->SetAsInteger(kEast);
    t->FieldByName("SubAccount3ID")->SetAsInteger(kNorth);
    t->FieldByName("GLYear")->SetAsInteger(2026);
    // The std::string makes this a comparison of characters; two plain char pointers would compare
    // addresses.
    t->FieldByName("ActualBudget")->SetAsString(table == std::string("GLActual") ? "A" : "B");
    // A widest amount sits in the same row, so the wrapped key and name have to keep clear of it.
    t->FieldByName("OpeningBal")->SetAsCurrency(Money(-999999999.99));
    t->Post();
    t->Close();
  }
  for (const bool budget : {false, true}) {
    std::unique_ptr<TrptGLBalances> report = budget ? std::make_unique<TrptGLBudget>(nullptr)
                                                    : std::make_unique<TrptGLBalances>(nullptr);
    const std::string name = report->ReportTitle;
    std::vector<std::string> sql = LedgerQueryLines(budget);
    sql[kLedgerWhereLine] = "WHERE g.GLAccount = '1234567890'";
    std::string text;
    for (const std::string& l : sql) (text += l) += "\n";
    report->qryGLAccnt->SQL().SetText(text);
    report->qryGLAccnt->Open();
    const TPageModel model = report->Prepare();
    // The texts printed in the key's and the name's columns, top to bottom.
    std::map<double, std::map<double, std::string>> columns;
    for (const PageText* t : model.Page(1).Texts()) {
      EXPECT_EQ(t->cut_from, "") << name << ": printed as \"" << t->text << "\"";
      // Wrapped pieces of one field share their left edge, so grouping by exact x gathers them,
      // and the inner map puts them in order from the top.
      columns[t->x][t->y] = t->text;
    }
    // The lines of the column whose first starts with `first`, within
    // the row, joined without the blanks a wrap may drop.
    auto column_of = [&columns](const std::string& first) {
      // Heading texts above the row are skipped because `top` is still negative there. Once the
      // first piece is found, texts less than 20 units below it are added, which takes in the
      // second line of the row and leaves out what is printed further down.
      for (const auto& [x, texts] : columns) {
        std::string all;
        double top = -1;
        for (const auto& [y, t] : texts) {
          if (top < 0 && t.starts_with(first)) top = y;
          if (top >= 0 && y < top + 20) all += t;
        }
        if (top >= 0) {
          std::erase(all, ' ');
          return all;
        }
      }
      // With no matching column the result is empty, and the comparison at the caller fails with
      // the list's name.
      return std::string();
    };
    EXPECT_EQ(column_of("1234567890"), "1234567890-01--N1") << name;
    EXPECT_EQ(column_of("Office"), "Officefurniture-East-North") << name;
    EXPECT_EQ(testsupport::ReportFitFaults(name, *report, model), std::vector<std::string>());
  }
}

TEST_F(LedgerPrintTest, GeneralLedgerPrintsBalancesHistoryAndTotals) {
  // An AP row whose vendor is gone prints its description alone.
  PostAPVoucher();
  TrptGeneralLedger report(nullptr);
  report.SetPeriod(3, 2026);
  report.qryGeneralLedger->Open();
  // The history table supplies the voucher lines between an account's opening and closing balance,
  // so it is opened as well as the query.
  report.tblGLHist->Open();
  const auto lines = Lines(report);
  const std::string all = Join(lines);
  // Cash goes from 1,000.00 by a debit of 900.00 to 1,900.00. The period totals read debits,
  // credits and net. Sales has no opening balance and closes at 900.00CR.
  ExpectLines(lines,
              {"Period: 03/2026", "1000 | Cash | Opening Balance: | 1,000.00",
               "GL JV | 1001 | 10 Mar 26 | Voucher 1001 | 900.00",
               "Period 03 Totals: | 900.00 | 0.00 | 900.00", "Closing Balance: | 1,900.00",
               "GL JV | 1001 | 10 Mar 26 | Voucher 1001 | 900.00", "Closing Balance: | 900.00CR",
               "AP Inv | 1004 | 10 Mar 26 | Voucher 1004 | 40.00"});
  // 3100 has no history in period 3: its opening line alone, then 4000.
  const auto opening = std::find(lines.begin(), lines.end(),
                                 "3100 | Retained Earnings | Opening Balance: | 1,000.00CR");
  ASSERT_NE(opening, lines.end()) << all;
  // A match at position 0 means the line starts with the next account, so neither totals nor a
  // closing balance came between.
  EXPECT_EQ(opening[1].rfind("4000 | Sales", 0), 0u) << all;

  // The same report object is moved to a period without history. The query has to be reopened to
  // see the new period, and no line with "Totals:" may be left from the first run.
  report.SetPeriod(1, 2026);
  report.qryGeneralLedger->Close();
  report.qryGeneralLedger->Open();
  const std::string first = Join(Lines(report));
  EXPECT_NE(first.find("1000 | Cash | Opening Balance: | 1,000.00"), std::string::npos) << first;
  EXPECT_EQ(first.find("Totals:"), std::string::npos) << first;

  report.Print();
  const std::string pdf = PdfText(Printers().LastPdfJob());
  for (const char* part : {"General Ledger", "Opening Balance:", "Page 1"})
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;
}

TEST_F(LedgerPrintTest, GeneralLedgerNamesTheVendorOfAnAPRow) {
  TMOVARITable* v = Table("Vendor");
  v->Open();
  v->Append();
  // This number has to match the vendor on the voucher that PostAPVoucher posts; the report finds
  // the name and number through it.
  v->FieldByName("VendorID")->SetAsInteger(7);
  v->FieldByName("VendorNo")->SetAsString("V7");
  v->FieldByName("VendorName")->SetAsString("Acme");
  v->Post();
  v->Close();
  PostAPVoucher();
  TrptGeneralLedger report(nullptr);
  report.SetPeriod(3, 2026);
  report.qryGeneralLedger->Open();
  report.tblGLHist->Open();
  const auto lines = Lines(report);
  // With the vendor present the description gains " for Acme (V7)"; the test above prints the same
  // voucher without it.
  EXPECT_TRUE(HasLine(lines, "AP Inv | 1004 | 10 Mar 26 | Voucher 1004 for Acme (V7) | 40.00"))
      << Join(lines);
}

TEST_F(LedgerPrintTest, FinancialStatementPrintsEachLineByItsType) {
  const int32_t id = TakeNextStmtID();
  // The layout is built from the fixture's chart, so the accounts it lists are the ones the ledger
  // has balances for.
  const TFStmtLayout layout =
      AutoCreateLayout(TFStmtKind::IncomeStatement, ReadChartForStatement(), "", "");
  TFStmtTables tables{Table("FStmtLin"), Table("FStmtLAc"), Table("FStmtLTo")};
  tables.Lines->Open();
  tables.Ranges->Open();
  tables.Links->Open();
  // The three tables are opened first, and the rows are stored under the statement number that the
  // report is given below.
  ReplaceStatementRows(tables, id, LayoutRows(layout));
  TMOVARITable* company = Table("Company");
  company->Open();
  // The company name is printed beside the title, so a Company row must exist before the report is
  // prepared.
  company->Append();
  company->FieldByName("CompanyName")->SetAsString("Sample Ltd");
  company->Post();

  TrptFinancialStmt report(nullptr);
  report.Period = 5;
  report.Year = 2026;
  report.StmtID = id;
  report.Title = layout.Title;
  report.ColumnFormat = "Net Change: Compare budget";
  report.SubAccountCaption = "East - North";
  // Called after the fields are filled in, since the column format decides how many columns there
  // are and what they hold.
  report.SetUpColumns();
  auto lines = Lines(report);
  // Revenue prints as a positive figure and variance is actual less budget. In period 5 Sales has
  // no actual against 800.00, so (800.00); to date it is 900.00 against five times 800.00, so
  // (3,100.00). Net Income budgets 800.00 less 250.00, which is 550.00.
  ExpectLines(lines,
              {"Income Statement | Sample Ltd", "Period: 05/2026", "East - North",
               "Actual | Budget | Variance | Actual YTD | Budget YTD | Variance", "Revenue",
               "Sales | 0.00 | 800.00 | (800.00) | 900.00 | 4,000.00 | (3,100.00)",
               "Net Income | (300.00) | 550.00 | (850.00) | 600.00 | 2,750.00 | (2,150.00)"});
  // Headings at 12, details at 36, totals at 24.
  const TPageModel model = report.Prepare();
  const auto& page = model.Page(1);
  // Finds the first text that matches exactly; -1 marks one that was not printed.
  auto x_of = [&](const std::string& text) {
    for (const PageText* t : page.Texts())
      if (t->text == text) return t->x;
    return -1.0;
  };
  // The heading is itself indented by 12, so taking that off gives the left margin the other
  // indents are measured from.
  const double margin = x_of("Revenue") - 12;
  EXPECT_DOUBLE_EQ(x_of("Sales") - margin, 36);
  EXPECT_DOUBLE_EQ(x_of("Total Revenue") - margin, 24);
  // A short rule over each printed column of the three total lines.
  const auto rules = [](const TPageModel& m) {
    int n = 0;
    for (const PageItem& item : m.Page(1).items)
      if (auto* shape = std::get_if<PageShape>(&item); shape && shape->width == 50) ++n;
    return n;
  };
  EXPECT_EQ(rules(model), 3 * 6);
  // Six columns fit portrait Letter and A4, the widest amount with them.
  for (const bool a4 : {false, true}) {
    // Changing the paper does not place the columns by itself, so they are set up again for the
    // new width before preparing.
    report.UseA4Paper(a4);
    report.SetUpColumns();
    const TPageModel paper = report.Prepare();
    const double right = paper.Page(1).width - report.Page.RightMargin;
    std::vector<const PageText*> variance = paper.Page(1).TextsContaining("Variance");
    // One heading belongs to the period and one to the year to date. The count is asserted because
    // back() below needs an element.
    ASSERT_EQ(variance.size(), 2u) << a4;
    for (const PageText* t : variance) EXPECT_LE(t->Right(), right + 1e-6) << a4;
    // The page footer takes its place when the report is made, on the
    // program's paper (Letter here).
    if (!a4) {
      EXPECT_EQ(testsupport::ReportFitFaults("Letter", report, paper), std::vector<std::string>());
    }
    // The last column is measured in the report's own font with the brackets included, since a
    // negative amount is wider than the plain figure. The small allowance takes up rounding.
    EXPECT_GE(variance.back()->frame_width,
              TextMeasure::Width(report.Font, "(999,999,999.99)") - 1e-6)
        << a4;
  }
  // Puts the report back on Letter, because it is printed at the end of the test.
  report.UseA4Paper(false);
  report.SetUpColumns();

  // Balance: Simple binds one column; a heading prints no amounts.
  TrptFinancialStmt simple(nullptr);
  simple.Period = 5;
  simple.Year = 2026;
  simple.StmtID = id;
  simple.Title = "Profit";
  simple.ColumnFormat = "Balance: Simple";
  simple.SetUpColumns();
  lines = Lines(simple);
  // In the balance format a credit keeps its sign, so the sales of 900.00 that printed as positive
  // above appear here in brackets. "Expenses" matching as a whole line shows that no amount stands
  // beside it.
  ExpectLines(lines, {"Balance", "Sales | (900.00)", "Expenses"});
  // One column under three total lines gives three rules, against eighteen with six columns.
  EXPECT_EQ(rules(simple.Prepare()), 3);

  report.Print();
  const std::string pdf = PdfText(Printers().LastPdfJob());
  for (const char* part : {"Income Statement", "Sample Ltd", "Net Income", "(2,150.00)", "Page 1"})
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;
}

TEST_F(LedgerPrintTest, AnEmptyStatementStillPrintsItsHeader) {
  TrptFinancialStmt report(nullptr);
  report.Period = 11;
  report.Year = 2026;
  // No rows are stored under this number, so the header has to print without any line to bring it
  // out.
  report.StmtID = 99;
  report.Title = "Nothing";
  report.ColumnFormat = "Net Change: Simple";
  report.SetUpColumns();
  const auto lines = Lines(report);
  EXPECT_TRUE(HasLine(lines, "Period: 11/2026")) << Join(lines);
  EXPECT_TRUE(HasLine(lines, "This Period | Year to Date")) << Join(lines);
}

}  // namespace
}  // namespace kt7::ledgertest
