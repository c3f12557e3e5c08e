/*
 * Runs the ledger report functions against a real query on the fixture's ledger, then checks the
 * text and date helpers without a database. A query is built closed, gets its year parameters, is
 * opened, and is then passed to the functions, which take their amounts from its rows. Amounts are
 * compared as formatted text, so the sign and the mask are tested along with the value. The
 * expected figures rest on the accounts and amounts the base fixture loads, so a change there
 * moves them.
 */
#include "app/common_ui/ledger_report_rules.h"

#include "../ledger/ledger_reports_fixture.h"
#include "engine/components/movari_query.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7::ledgertest {
namespace {

// A negative amount shows as a credit: -900 gives "900.00CR", and 900 gives "900.00".
std::string Balance(Currency c) {
  return FormatCurr(kLedgerBalanceMask, c);
}

class LedgerReportRulesTest : public LedgerReportsTest {
 protected:
  // Returns the query still closed, because parameters have to be set before Open. It is created
  // with owner_ as its owner, so the tests do not delete it.
  TMOVARIQuery* Query(const std::string& sql) {
    auto* q = new TMOVARIQuery(owner_.get());
    q->SetSessionName(kCompanySessionName);
    q->SetDatabaseName(kCompanyDatabaseName);
    q->SQL().SetText(sql);
    return q;
  }
  // The statement takes the year under two parameter names, and both must hold the same year
  // before Open.
  TMOVARIQuery* TrialBalanceQuery(int year) {
    TMOVARIQuery* q = Query(TrialBalanceSQL());
    q->ParamByName("SelectedGLYear1")->SetAsInteger(year);
    q->ParamByName("SelectedGLYear2")->SetAsInteger(year);
    q->Open();
    return q;
  }
};

TEST_F(LedgerReportRulesTest, TrialBalanceLinesOfAPeriod) {
  TTrialBalanceAmounts totals;
  auto lines = TrialBalanceLines(*TrialBalanceQuery(2026), 3, &totals);
  std::vector<std::string> accounts;
  for (const auto& l : lines) accounts.push_back(l.Account);
  EXPECT_EQ(accounts,
            (std::vector<std::string>{"1000", "2000", "3100", "4000", "5000", "5000-01"}));
  // The index refers to the account order checked above, so 0 is 1000 and 3 is 4000. Account 1000
  // changes by 900.00 in period 3 and ends at 1,900.00, which means it came in with 1,000.00.
  struct {
    size_t line;
    const char *change, *balance, *budget_change, *budget_balance;
  } want[] = {{0, "900.00", "1,900.00", "0.00", "0.00"},
              {2, "0.00", "1,000.00CR", "0.00", "0.00"},
              {3, "900.00CR", "900.00CR", "800.00CR", "2,400.00CR"},
              {4, "0.00", "0.00", "250.00", "750.00"}};
  for (const auto& w : want) {
    const TTrialBalanceAmounts& a = lines[w.line].Amounts;
    EXPECT_EQ(Balance(a.ActualChange), w.change) << w.line;
    EXPECT_EQ(Balance(a.ActualBalance), w.balance) << w.line;
    EXPECT_EQ(Balance(a.BudgetChange), w.budget_change) << w.line;
    EXPECT_EQ(Balance(a.BudgetBalance), w.budget_balance) << w.line;
  }
  EXPECT_EQ(lines[5].Name, "Rent - East");
  EXPECT_EQ(lines[3].Type, "Revenue");
  // Actual debits and credits cancel out, but a budget need not balance: 800.00CR and 250.00 leave
  // 550.00CR, and 2,400.00CR and 750.00 leave 1,650.00CR.
  EXPECT_EQ(Balance(totals.ActualChange), "0.00");
  EXPECT_EQ(Balance(totals.ActualBalance), "0.00");
  EXPECT_EQ(Balance(totals.BudgetChange), "550.00CR");
  EXPECT_EQ(Balance(totals.BudgetBalance), "1,650.00CR");

  // Period 1 is the opening balance plus period 1; outside 1..12 nothing.
  lines = TrialBalanceLines(*TrialBalanceQuery(2026), 1);
  EXPECT_EQ(Balance(lines[0].Amounts.ActualBalance), "1,000.00");
  // For a period out of range the lines still come back, so lines[0] exists, but its amounts are
  // zero.
  lines = TrialBalanceLines(*TrialBalanceQuery(2026), 13);
  EXPECT_EQ(lines[0].Amounts.ActualBalance, Currency());
}

TEST_F(LedgerReportRulesTest, TrialBalanceGroupsOnTheKeyNotOnItsText) {
  // An account numbered "5000-01" prints like 5000 with subaccount 01, yet
  // it is another key; and a budget alone prints actual 0.00.
  AddAccounts({{7, "5000-01", "Rent annex", 4}});
  // Three budget periods of 10 give 30.00 by period 3. The account gets no actual amounts.
  AddAmounts("GLBudget", 7, 2026, "B", 0, {10, 10, 10});
  auto lines = TrialBalanceLines(*TrialBalanceQuery(2026), 3);
  // The fixture's six lines plus the new account. Grouping by the printed text would merge two of
  // them and leave six.
  ASSERT_EQ(lines.size(), 7u);
  int texts = 0;
  for (const auto& l : lines)
    if (l.Account == "5000-01") {
      ++texts;
      if (l.Name == "Rent annex") {
        EXPECT_EQ(l.Amounts.ActualBalance, Currency());
        EXPECT_EQ(Balance(l.Amounts.BudgetBalance), "30.00");
      }
    }
  EXPECT_EQ(texts, 2);
}

TEST_F(LedgerReportRulesTest, GeneralLedgerBalancesOfAKey) {
  TMOVARIQuery* q = Query(GeneralLedgerSQL());
  q->ParamByName("SelectedGLYear")->SetAsInteger(2026);
  q->Open();
  ASSERT_FALSE(q->Eof());
  // These functions read the row the query stands on, here the first, so they must run before the
  // loop below moves it.
  EXPECT_EQ(KeyAccountText(*q), "1000");
  EXPECT_EQ(Balance(PeriodOpeningBal(*q, 3)), "1,000.00");
  EXPECT_EQ(Balance(PeriodClosingBal(*q, 3)), "1,900.00");
  EXPECT_EQ(Balance(PeriodOpeningBal(*q, 1)), "1,000.00");
  // The closing balance of period 12 takes in the later periods too: 1,900.00 after period 3 has
  // dropped to 1,600.00.
  EXPECT_EQ(Balance(PeriodClosingBal(*q, 12)), "1,600.00");
  // The statement gives one row for each key, the same six the trial balance lists.
  int keys = 0;
  for (q->First(); !q->Eof(); q->Next()) ++keys;
  EXPECT_EQ(keys, 6);
}

TEST(LedgerReportTextsTest, PeriodsAmountsAndColumns) {
  EXPECT_EQ(LedgerPeriodText(3, 2026), "Period: 03/2026");
  EXPECT_EQ(LedgerPeriodText(11, 2026), "Period: 11/2026");
  EXPECT_EQ(PeriodTotalsText(3), "Period 03 Totals:");
  EXPECT_EQ(PeriodTotalsText(10), "Period 10 Totals:");
  EXPECT_EQ(FormatCurr(kLedgerBalanceMask, Currency::FromDouble(-1234.5)), "1,234.50CR");
  EXPECT_EQ(FormatCurr(kLedgerBalanceMask, Currency::FromDouble(1234.5)), "1,234.50");
  EXPECT_EQ(SourceTypeText("GL", "JVR"), "GL JVR");
  EXPECT_EQ(DebitText(Currency::FromInt(900)), "900.00");
  // An amount fills just one of the two columns. Positive goes to debit, negative goes to credit
  // without its sign, and zero prints as 0.00 in credit.
  EXPECT_EQ(CreditText(Currency::FromInt(900)), "");
  EXPECT_EQ(DebitText(Currency()), "");
  EXPECT_EQ(CreditText(Currency()), "0.00");
  EXPECT_EQ(CreditText(Currency::FromInt(-50)), "50.00");
}

TEST(LedgerReportTextsTest, LauncherPeriodAndYearBoxes) {
  // The default is the period before the given one, so period 1 of 2027 steps back to 12 of 2026.
  // A period or year of 0 is first replaced by the matching one of the last two arguments: 5 with
  // no year becomes 4 of 2026.
  EXPECT_EQ(DefaultReportPeriod(1, 2027, 3, 2026), (std::pair{12, 2026}));
  EXPECT_EQ(DefaultReportPeriod(0, 0, 3, 2026), (std::pair{2, 2026}));
  EXPECT_EQ(DefaultReportPeriod(5, 0, 3, 2026), (std::pair{4, 2026}));
  // Two-digit years up to 49 fall in the 2000s and from 50 in the 1900s. Text that is no number
  // counts as year 0, hence 2000.
  EXPECT_EQ(CheckYearText("7"), 2007);
  EXPECT_EQ(CheckYearText("49"), 2049);
  EXPECT_EQ(CheckYearText("50"), 1950);
  EXPECT_EQ(CheckYearText("x"), 2000);
  EXPECT_EQ(CheckPeriodText("12"), 12);
  for (const char* bad : {"100", "-1"}) {
    try {
      CheckYearText(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), kYearTwoDigits);
    }
  }
  // Unlike a year, a period that is no number is refused, and so is an empty box.
  for (const char* bad : {"x", "0", "13", ""}) {
    try {
      CheckPeriodText(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), kPeriodRange);
    }
  }
}

}  // namespace
}  // namespace kt7::ledgertest
