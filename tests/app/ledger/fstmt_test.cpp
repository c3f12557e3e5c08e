/*
 * Checks the rules beneath the statement editor without showing a form: numbering, AutoCreate
 * layouts, the layout check, editing rules, column choice and amounts. A statement is a header
 * plus lines, account ranges and total links; ranges and links refer to their line by Seq, while
 * LineNo gives its position. The fixture class writes such rows to the tables and the code under
 * test finds them by statement id, so rows must be in place before a check or a sum is asked for.
 * Amounts are compared as printed text.
 */
#include "app/ledger/fstmt.h"

#include "app/ledger/fstmt_amounts.h"
#include "app/ledger/fstmt_store.h"
#include "ledger_reports_fixture.h"
#include "platform/core/format.h"

namespace kt7::ledgertest {
namespace {

// Negative amounts go in parentheses and zero uses the first section: -800 gives "(800.00)", 0
// gives "0.00". A third decimal appears only when there is one.
std::string Column(Currency c) {
  return FormatCurr("#,###,##0.00#;(#,###,##0.00#)", c);
}

class FStmtTest : public LedgerReportsTest {
 protected:
  // Writes a statement with the AutoCreate layout of `kind`; returns its id.
  int32_t AddStatement(TFStmtKind kind, const std::string& format, const std::string& title = "") {
    const int32_t id = TakeNextStmtID();
    const TFStmtLayout layout = AutoCreateLayout(kind, ReadChartForStatement(), title, format);
    TMOVARITable* stmt = Table("FStmt");
    stmt->Open();
    stmt->Append();
    stmt->FieldByName("StmtID")->SetAsInteger(id);
    // Title and format come from the layout and not from the arguments, because AutoCreateLayout
    // may replace them; an empty title becomes "Income Statement", for example.
    stmt->FieldByName("StmtTitle")->SetAsString(layout.Title);
    stmt->FieldByName("ColumnFormat")->SetAsString(layout.Format);
    stmt->Post();
    stmt->Close();
    WriteRows(id, LayoutRows(layout));
    return id;
  }
  TFStmtTables Tables() {
    TFStmtTables t{Table("FStmtLin"), Table("FStmtLAc"), Table("FStmtLTo")};
    t.Lines->Open();
    t.Ranges->Open();
    t.Links->Open();
    return t;
  }
  // Replaces the statement's whole set of rows, so a row left out of `rows` is gone afterwards.
  // LayoutCheck relies on this to drop a range.
  void WriteRows(int32_t id, const TFStmtRows& rows) { ReplaceStatementRows(Tables(), id, rows); }
  TFStmtRows Rows(int32_t id) { return ReadStatementRows(Tables(), id); }

  // Each line's heading with its columns' texts, for `period`.
  std::map<std::string, std::vector<std::string>> Printed(int32_t id, const std::string& format,
                                                          int period, int sub1 = 0) {
    // The year is fixed at 2026, and a sub1 of 0 sets no subaccount filter.
    TFStmtAmounts sums(id, 2026, format, sub1);
    std::map<std::string, std::vector<std::string>> printed;
    for (const TFStmtLineRow& l : Rows(id).Lines) {
      if (l.LineType == kLineHeading) continue;
      const TFStmtLineFields f = sums.LineFields(l.LineType, l.Seq, period);
      // Keyed by heading, so two amount lines with the same heading would run their texts
      // together.
      auto& texts = printed[l.LineHeading];
      // Columns without a field are blank places in the layout and give no text; "Balance: Simple"
      // therefore yields a single text per line.
      for (const TFStmtColumn& c : FStmtColumns(format))
        if (!c.Field.empty()) texts.push_back(Column(*f.ByName(c.Field)));
    }
    return printed;
  }
};

TEST_F(FStmtTest, IdentifiersStartAtZeroAndAreNeverReused) {
  EXPECT_EQ(TakeNextStmtID(), 0);
  EXPECT_EQ(TakeNextStmtID(), 1);
  TMOVARITable* ctl = Table("FStmtCtl");
  ctl->Open();
  // One control row serves both calls. It holds the next number to give out, so it reads 2 after 0
  // and 1 were taken.
  EXPECT_EQ(ctl->RecordCount(), 1);
  EXPECT_EQ(ctl->FieldByName("NextStmtID")->AsInteger(), 2);
}

TEST_F(FStmtTest, AutoCreateIncomeStatement) {
  // The title and format passed in belong to the other kind of statement, so both are replaced.
  const auto layout = AutoCreateLayout(TFStmtKind::IncomeStatement, ReadChartForStatement(),
                                       "Balance Sheet", "Balance: Simple");
  EXPECT_EQ(layout.Title, "Income Statement");
  EXPECT_EQ(layout.Format, "Net Change: Simple");
  std::vector<std::tuple<std::string, std::string, int>> lines;
  for (const auto& l : layout.Lines) lines.emplace_back(l.LineHeading, l.LineType, l.Seq);
  // Totals are numbered from 106 and the other lines from 1, so Seq does not follow the printed
  // order; the vector's order and LineNo do.
  EXPECT_EQ(lines, (std::vector<std::tuple<std::string, std::string, int>>{
                       {"Revenue", "Heading", 1},
                       {"Sales", "Detail Revenue", 2},
                       {"Total Revenue", "Total Revenue", 106},
                       {"", "Heading", 3},
                       {"Expenses", "Heading", 4},
                       {"Rent", "Detail", 5},
                       {"Total Expenses", "Total", 107},
                       {"", "Heading", 6},
                       {"Net Income", "Total Revenue", 108}}));
  for (size_t i = 0; i < layout.Lines.size(); ++i)
    EXPECT_EQ(layout.Lines[i].LineNo, static_cast<int>(i) + 1);
  // One past the highest Seq in use, 108.
  EXPECT_EQ(layout.NextSeq, 109);
  ASSERT_EQ(layout.Ranges.size(), 2u);
  EXPECT_EQ(layout.Ranges[0].AccountFrom, "4000");
  // An empty To means the From account alone.
  EXPECT_EQ(layout.Ranges[0].AccountTo, "");
  std::vector<std::pair<int, int>> links;
  for (const auto& k : layout.Links) links.emplace_back(k.Seq, k.TotalLineSeq);
  // A detail line is linked to its section's total and straight to Net Income: Sales (2) to 106
  // and 108, Rent (5) to 107 and 108. Net Income is thus built from the details and not from the
  // other totals.
  EXPECT_EQ(links, (std::vector<std::pair<int, int>>{{2, 106}, {2, 108}, {5, 107}, {5, 108}}));
  // Titles and formats it keeps.
  auto kept =
      AutoCreateLayout(TFStmtKind::IncomeStatement, {}, "Profit 2026", "Net Change: Compare year");
  // A title of the user's own stays, and so does a format that fits the kind. The empty chart
  // shows that neither depends on accounts.
  EXPECT_EQ(kept.Title, "Profit 2026");
  EXPECT_EQ(kept.Format, "Net Change: Compare year");
  EXPECT_EQ(AutoCreateLayout(TFStmtKind::IncomeStatement, {}, "Income", "").Title, "Income");
}

TEST_F(FStmtTest, AutoCreateBalanceSheet) {
  const auto layout = AutoCreateLayout(TFStmtKind::BalanceSheet, ReadChartForStatement(), "Profit",
                                       "Net Change: Simple");
  EXPECT_EQ(layout.Title, "Balance Sheet");
  EXPECT_EQ(layout.Format, "Balance: Simple");
  // Twelve headings and details take 1 to 12 and four totals take 106 to 109.
  EXPECT_EQ(layout.NextSeq, 110);
  std::vector<std::string> headings;
  for (const auto& l : layout.Lines) headings.push_back(l.LineHeading);
  EXPECT_EQ(headings,
            (std::vector<std::string>{
                "ASSETS", "Cash", "Total Assets", "", "", "LIABILITIES & EQUITY", "Liabilities",
                "Payables", "Total Liabilities", "", "Equity", "Retained Earnings Current Year",
                "Capital", "Retained Earnings", "Total Equity", "Total Liabilities & Equity"}));
  // Index 11 is "Retained Earnings Current Year", the line that brings the year's profit into
  // equity.
  const auto& current = layout.Lines[11];
  std::vector<std::string> ranges;
  std::vector<int> totals;
  for (const auto& r : layout.Ranges)
    if (r.Seq == current.Seq) ranges.push_back(r.AccountFrom);
  for (const auto& k : layout.Links)
    if (k.Seq == current.Seq) totals.push_back(k.TotalLineSeq);
  // It sums the revenue and expense accounts themselves, since the profit of an open year is not
  // yet in an equity account.
  EXPECT_EQ(ranges, (std::vector<std::string>{"4000", "5000"}));
  // 108 is Total Equity and 109 Total Liabilities & Equity.
  EXPECT_EQ(totals, (std::vector<int>{108, 109}));
  // The part of the format before the colon decides the kind.
  EXPECT_EQ(DefaultAutoCreateKind("Balance: Compare year"), TFStmtKind::BalanceSheet);
  EXPECT_EQ(DefaultAutoCreateKind("Net Change: Simple"), TFStmtKind::IncomeStatement);
}

TEST_F(FStmtTest, LayoutCheck) {
  const int32_t income = AddStatement(TFStmtKind::IncomeStatement, "Net Change: Simple");
  const int32_t balance = AddStatement(TFStmtKind::BalanceSheet, "Balance: Simple");
  EXPECT_TRUE(ValidateStatementOnFile(income).Check.IsValid());
  EXPECT_TRUE(ValidateStatementOnFile(balance).Check.IsValid());

  // Without Rent, 5000 is missing; a range 1000 is a type discrepancy.
  TFStmtRows rows = Rows(income);
  std::erase_if(rows.Ranges, [](const TFStmtRange& r) { return r.AccountFrom == "5000"; });
  rows.Ranges.push_back({2, "1000", ""});
  WriteRows(income, rows);
  auto result = ValidateStatementOnFile(income);
  EXPECT_EQ(result.Title, "Income Statement");
  // The asset, liability and equity accounts are not reported here: an income statement is
  // expected to cover revenue and expenses.
  ASSERT_EQ(result.Check.Missing.size(), 1u);
  EXPECT_EQ(result.Check.Missing[0].GLAccount, "5000");
  ASSERT_EQ(result.Check.TypeDiscrepancy.size(), 1u);
  EXPECT_EQ(result.Check.TypeDiscrepancy[0].GLAccount, "1000");
  EXPECT_TRUE(result.Check.MoreThanOnce.empty());

  // A balance sheet lists every account left out; twice counted stands apart.
  rows = Rows(balance);
  // This range takes in Capital and Retained Earnings, which already have lines of their own, so
  // two accounts are counted twice.
  rows.Ranges.push_back({2, "3000", "3999"});
  std::erase_if(rows.Ranges, [](const TFStmtRange& r) { return r.AccountFrom == "2000"; });
  WriteRows(balance, rows);
  result = ValidateStatementOnFile(balance);
  ASSERT_EQ(result.Check.Missing.size(), 1u);
  EXPECT_EQ(result.Check.Missing[0].GLAccount, "2000");
  ASSERT_EQ(result.Check.MoreThanOnce.size(), 2u);
  EXPECT_EQ(result.Check.MoreThanOnce[0].GLAccount, "3000");
}

TEST(FStmtRulesTest, RangesCompareAsText) {
  // Comparison runs character by character: "10050" passes "1000" at its fourth character and is
  // still below "1999".
  for (const char* in : {"1000", "10050", "1500A", "1999"})
    EXPECT_TRUE(RangeIncludes("1000", "1999", in)) << in;
  // "19990" begins with "1999" but is longer, so it sorts after it; "2" and "999" are past the end
  // at their first character.
  for (const char* out : {"2", "999", "19990", "200"})
    EXPECT_FALSE(RangeIncludes("1000", "1999", out)) << out;
  EXPECT_TRUE(RangeIncludes("1000", "", "1000"));
  EXPECT_FALSE(RangeIncludes("1000", "", "10050"));
  // A To before From holds From alone, in the check and in the sums.
  EXPECT_TRUE(RangeIncludes("5000", "4000", "5000"));
  EXPECT_FALSE(RangeIncludes("5000", "4000", "4500"));
  // RangeEnd gives the upper bound in force, which is From itself when To is empty or sorts before
  // From.
  EXPECT_EQ(RangeEnd("5000", "4000"), "5000");
  EXPECT_EQ(RangeEnd("1000", ""), "1000");
  EXPECT_EQ(RangeEnd("1000", "1999"), "1999");
  // Bytes above 127 sort after ASCII.
  EXPECT_TRUE(RangeIncludes("A", "Z\xE9", "Z\xC0"));
}

TEST(FStmtRulesTest, EditingRules) {
  std::string type;
  for (const char* want : {"Detail", "Detail Revenue", "Detail"}) {
    // The result is fed back in as the current type, so the loop follows repeated presses on one
    // line, starting with no type.
    type = *LineTypeAfterKey('D', type);
    EXPECT_EQ(type, want);
  }
  // T switches between the two total types just as D does between the detail types, and lower case
  // works too.
  EXPECT_EQ(*LineTypeAfterKey('t', "Total"), "Total Revenue");
  EXPECT_EQ(*LineTypeAfterKey('h', "Total"), "Heading");
  // An unknown key gives no value at all, which differs from a type that stays the same.
  EXPECT_FALSE(LineTypeAfterKey('x', "Total"));
  // The last argument tells whether the line has ranges. They would be stranded on a heading, but
  // they fit either detail type.
  EXPECT_FALSE(LineTypeChangeAllowed("Detail", "Heading", true));
  EXPECT_TRUE(LineTypeChangeAllowed("Detail", "Heading", false));
  EXPECT_TRUE(LineTypeChangeAllowed("Detail", "Detail Revenue", true));
  // Only a detail type is held back by that flag.
  EXPECT_TRUE(LineTypeChangeAllowed("Total", "Heading", true));
  EXPECT_EQ(FStmtSubAccountFilter(0, 0, 0), "");
  // Subaccounts with id 0 are left out of the filter, and the rest are joined with AND.
  EXPECT_EQ(FStmtSubAccountFilter(1, 0, 3), "(SubAccount1ID = 1) AND (SubAccount3ID = 3)");
  const std::string names[3] = {"East", "", "North"};
  // The blank middle name leaves no doubled separator.
  EXPECT_EQ(SubAccountCaption(names), "East - North");
}

TEST(FStmtRulesTest, ColumnsAndVariancesByFormat) {
  TFStmtArrays a;
  // Index 0 is the opening balance and 1 to 12 are the periods. Last year is a hundred times this
  // year, so a figure taken from the wrong year stands out.
  for (int i = 0; i <= 12; ++i) {
    a.ActualThisYear[i] = Currency::FromInt(i);
    a.ActualLastYear[i] = Currency::FromInt(100 * i);
    a.BudgetThisYear[i] = Currency::FromInt(2);
  }
  auto f = FStmtLineFields(a, 1, "Net Change: Compare month");
  EXPECT_EQ(f.ActChgLastMon, Currency::FromInt(1200));  // period 12 of the year before
  EXPECT_EQ(f.Variance1, Currency::FromInt(1 - 1200));
  f = FStmtLineFields(a, 3, "Balance: Simple");
  EXPECT_EQ(f.ActBalThisMon, Currency::FromInt(6));  // opening 0 + 1 + 2 + 3
  // The simple formats compare with nothing, so the variance stays zero.
  EXPECT_EQ(f.Variance1, Currency());
  f = FStmtLineFields(a, 3, "Net Change: Compare year");
  // Year to date at period 3 is 1 + 2 + 3 = 6 against 100 + 200 + 300 = 600.
  EXPECT_EQ(f.Variance2, Currency::FromInt(6 - 600));
  f = FStmtLineFields(a, 3, "Balance: Compare budget");
  // The budget balance counts the opening entry as well: four entries of 2 make 8.
  EXPECT_EQ(f.Variance1, Currency::FromInt(6 - 8));
  std::vector<std::string> captions;
  for (const auto& c : FStmtColumns("Net Change: Compare year")) captions.push_back(c.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"This Year", "Last Year", "Variance", "This YTD",
                                                "Last YTD", "Variance"}));
  // The second column is there but has no field, so it stays blank.
  EXPECT_EQ(FStmtColumns("Balance: Simple")[1].Field, "");
  // An unknown format still returns columns, but without fields.
  for (const auto& c : FStmtColumns("Balance")) EXPECT_EQ(c.Field, "");
  for (const char* format : kFStmtColumnFormats) {
    for (const auto& c : FStmtColumns(format)) {
      if (!c.Field.empty()) {
        // Column fields are looked up by name, and Printed dereferences the result unchecked, so a
        // misspelt name has to be caught here.
        EXPECT_TRUE(f.ByName(c.Field)) << c.Field;
      }
    }
  }
}

TEST_F(FStmtTest, StatementAmounts) {
  const int32_t income = AddStatement(TFStmtKind::IncomeStatement, "Net Change: Compare budget");
  auto printed = Printed(income, "Net Change: Compare budget", 5);
  using V = std::vector<std::string>;
  // Period actual, budget and variance, then the same three for the year to date. The budget of
  // 800 a period makes 4,000 after five, and 900 - 4,000 = (3,100).
  EXPECT_EQ(printed["Sales"],
            (V{"0.00", "800.00", "(800.00)", "900.00", "4,000.00", "(3,100.00)"}));
  EXPECT_EQ(printed["Total Revenue"], printed["Sales"]);
  EXPECT_EQ(printed["Rent"], (V{"300.00", "250.00", "50.00", "300.00", "1,250.00", "(950.00)"}));
  // Revenue less expenses in each column: 0 - 300 = (300), 800 - 250 = 550, 900 - 300 = 600 and
  // 4,000 - 1,250 = 2,750.
  EXPECT_EQ(printed["Net Income"],
            (V{"(300.00)", "550.00", "(850.00)", "600.00", "2,750.00", "(2,150.00)"}));
  // Subaccount 1 East: the rent of period 5 has no subaccount.
  printed = Printed(income, "Net Change: Compare budget", 5, kEast);
  EXPECT_EQ(printed["Rent"][0], "0.00");
  // Both columns read 200.00 because East's rent for the year falls wholly in period 12.
  EXPECT_EQ(Printed(income, "Net Change: Simple", 12, kEast)["Rent"], (V{"200.00", "200.00"}));

  const int32_t balance = AddStatement(TFStmtKind::BalanceSheet, "Balance: Simple");
  printed = Printed(balance, "Balance: Simple", 5);
  EXPECT_EQ(printed["Cash"], V{"1,600.00"});
  EXPECT_EQ(printed["Total Assets"], V{"1,600.00"});
  EXPECT_EQ(printed["Payables"], V{"0.00"});
  // The same 600 of profit as above, with the stored sign of a credit.
  EXPECT_EQ(printed["Retained Earnings Current Year"], V{"(600.00)"});
  EXPECT_EQ(printed["Retained Earnings"], V{"(1,000.00)"});
  EXPECT_EQ(printed["Capital"], V{"0.00"});
  // (600.00) + 0.00 + (1,000.00). With no payables it is also the last total, and it offsets the
  // assets of 1,600.00.
  EXPECT_EQ(printed["Total Equity"], V{"(1,600.00)"});
  EXPECT_EQ(printed["Total Liabilities & Equity"], V{"(1,600.00)"});
}

TEST_F(FStmtTest, StatementAmountsOfRangesAndLastYear) {
  // Last year's period 12 for a compare-month period 1; a range 1000..1999
  // holds 10050; a total without links and a line without ranges add 0.
  AddAccounts({{7, "10050", "Petty cash", 1}});
  AddAmounts("GLActual", 7, 2025, "A", 0, std::vector<double>(12, 5));
  AddAmounts("GLActual", 7, 2026, "A", 0, {7});
  // No header is written for this id; the amounts need just the rows and the format passed in.
  const int32_t id = TakeNextStmtID();
  WriteRows(id, {{{1, 1, "Cash", "Detail"},
                  {2, 2, "Reversed", "Detail"},
                  {3, 3, "Nothing", "Detail"},
                  {4, 4, "Empty total", "Total"}},
                 {{1, "1000", "1999"}, {2, "1500", "1000"}},
                 {}});
  auto printed = Printed(id, "Net Change: Compare month", 1);
  using V = std::vector<std::string>;
  // This year's 7, last December's 5, the variance 7 - 5 = 2 and 7 for the year to date.
  EXPECT_EQ(printed["Cash"], (V{"7.00", "5.00", "2.00", "7.00"}));
  EXPECT_EQ(printed["Reversed"], (V{"0.00", "0.00", "0.00", "0.00"}));  // 1500 alone: none
  EXPECT_EQ(printed["Nothing"], (V{"0.00", "0.00", "0.00", "0.00"}));
  EXPECT_EQ(printed["Empty total"], (V{"0.00", "0.00", "0.00", "0.00"}));
  // A balance format keeps a revenue line's stored sign.
  const int32_t rev = TakeNextStmtID();
  WriteRows(rev, {{{1, 1, "Sales", "Detail Revenue"}}, {{1, "4000", ""}}, {}});
  EXPECT_EQ(Printed(rev, "Balance: Simple", 3)["Sales"], V{"(900.00)"});
  // A net change format turns the sign of a revenue line, so the stored -900 prints as 900.
  EXPECT_EQ(Printed(rev, "Net Change: Simple", 3)["Sales"], (V{"900.00", "900.00"}));
}

TEST_F(FStmtTest, DeleteAndMoveLines) {
  const int32_t keep = AddStatement(TFStmtKind::IncomeStatement, "Net Change: Simple");
  const int32_t gone = AddStatement(TFStmtKind::BalanceSheet, "Balance: Simple");
  // The other statement is kept to show that deletion stays within one id.
  DeleteStatement(gone);
  const TFStmtRows rows = Rows(gone);
  EXPECT_TRUE(rows.Lines.empty() && rows.Ranges.empty() && rows.Links.empty());
  TMOVARITable* stmt = Table("FStmt");
  stmt->Open();
  EXPECT_FALSE(stmt->FindKey({gone}));
  EXPECT_TRUE(stmt->FindKey({keep}));
  EXPECT_EQ(Rows(keep).Lines.size(), 9u);
  // The pair is the next Seq, one past 108, and the next LineNo, after nine lines.
  EXPECT_EQ(NextLineCounters(keep), (std::pair{109, 10}));
  // Without lines both counters start again at 1.
  EXPECT_EQ(NextLineCounters(gone), (std::pair{1, 1}));

  TMOVARITable* lines = Table("FStmtLin");
  lines->Open();
  EXPECT_FALSE(MoveStatementLine(*lines, keep, 1, true));  // the first line up: no change
  // 108 is Net Income, the last line, so it cannot move down.
  EXPECT_FALSE(MoveStatementLine(*lines, keep, 108, false));
  EXPECT_TRUE(MoveStatementLine(*lines, keep, 2, true));
  // The table is left on the moved line.
  EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), 2);
  std::map<int, int> line_nos;
  for (const auto& l : Rows(keep).Lines) line_nos[l.Seq] = l.LineNo;
  // The two lines trade LineNo and keep their Seq, so their ranges and links still point to the
  // right line.
  EXPECT_EQ(line_nos[2], 1);
  EXPECT_EQ(line_nos[1], 2);
}

}  // namespace
}  // namespace kt7::ledgertest
