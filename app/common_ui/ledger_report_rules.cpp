// The ledger reports' figures (see ledger_report_rules.h).
#include "app/common_ui/ledger_report_rules.h"

#include "app/common/jv_list_rules.h"
#include "app/common_ui/jv_reports.h"
#include "app/shell/setup_rules.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Turns query rows of yearly amounts into the balances, lines and texts of the ledger reports. A
// row carries an opening balance and one amount per period, and each balance is summed from these
// on demand, with null taken as 0. The trial balance makes one pass over its query and merges
// neighbouring rows of one posting key, so it depends on the sort order its SQL asks for. The
// launcher's checks turn typed text into numbers or raise an exception.
Currency AmountOf(TDataSet& row, const std::string& name) {
  TField* f = row.FieldByName(name);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// OpeningBal plus Amount1 .. Amount<last>.
Currency BalanceThrough(TDataSet& row, int last) {
  // A `last` of 0 skips the loop and gives the opening balance alone; 3 adds Amount1, Amount2 and
  // Amount3.
  Currency total = AmountOf(row, "OpeningBal");
  for (int p = 1; p <= last; ++p) total += AmountOf(row, "Amount" + std::to_string(p));
  return total;
}

std::string TwoDigits(int n) {
  return (n <= 9 ? "0" : "") + std::to_string(n);
}

// The select over one amount table, aliased `a`, of a year parameter.
std::string KeySelect(const char* table, const char* a, const char* parameter) {
  const std::string x = a;
  // The outer joins keep an amount row whose key has no subaccount at some position; an inner join
  // would drop it and its amounts from the report.
  return "SELECT " + x + ".*,\n" +
         "g.GLAccount, g.AccountName, g.AccountType,\n"
         "s1.SubAccount as SubAccount1, s1.SubAccountName as SubAccount1Name,\n"
         "s2.SubAccount as SubAccount2, s2.SubAccountName as SubAccount2Name,\n"
         "s3.SubAccount as SubAccount3, s3.SubAccountName as SubAccount3Name\n"
         "FROM " +
         table + " " + x + "\n" + "LEFT OUTER JOIN GLAccnt g on " + x +
         ".GLAccountID = g.GLAccountID\n" + "LEFT OUTER JOIN GLAcSub1 s1 on " + x +
         ".SubAccount1ID = s1.SubAccountID\n" + "LEFT OUTER JOIN GLAcSub2 s2 on " + x +
         ".SubAccount2ID = s2.SubAccountID\n" + "LEFT OUTER JOIN GLAcSub3 s3 on " + x +
         ".SubAccount3ID = s3.SubAccountID\n" + "WHERE " + x + ".GLYear=:" + parameter + "\n";
}

}  // namespace

std::string LedgerPeriodText(int period, int year) {
  return "Period: " + TwoDigits(period) + "/" + std::to_string(year);
}

std::string PeriodTotalsText(int period) {
  return "Period " + TwoDigits(period) + " Totals:";
}

std::string GeneralLedgerSQL() {
  return KeySelect("GLActual", "a", "SelectedGLYear") +
         "ORDER BY g.GLAccount, s1.SubAccount, s2.SubAccount, s3.SubAccount\n";
}

std::string TrialBalanceSQL() {
  // Both halves select `.*`, so GLActual and GLBudget must keep matching columns in the same order
  // for the UNION to work. The sort uses output names such as SubAccount1 because the aliases g
  // and s1 belong to the single halves, not to the combined result.
  return KeySelect("GLActual", "a", "SelectedGLYear1") + "UNION " +
         KeySelect("GLBudget", "b", "SelectedGLYear2") +
         "ORDER BY GLAccount, SubAccount1, SubAccount2, SubAccount3\n";
}

std::string KeyAccountText(TDataSet& row) {
  const std::string subs[3] = {row.FieldByName("SubAccount1")->AsString(),
                               row.FieldByName("SubAccount2")->AsString(),
                               row.FieldByName("SubAccount3")->AsString()};
  return GLAccountWithSubs(row.FieldByName("GLAccount")->AsString(), subs);
}

std::string KeyNameText(TDataSet& row) {
  const std::string names[3] = {row.FieldByName("SubAccount1Name")->AsString(),
                                row.FieldByName("SubAccount2Name")->AsString(),
                                row.FieldByName("SubAccount3Name")->AsString()};
  return AccountNameWithSubs(row.FieldByName("AccountName")->AsString(), names);
}

TTrialBalanceAmounts& TTrialBalanceAmounts::operator+=(const TTrialBalanceAmounts& o) {
  ActualChange += o.ActualChange;
  ActualBalance += o.ActualBalance;
  BudgetChange += o.BudgetChange;
  BudgetBalance += o.BudgetBalance;
  return *this;
}

TTrialBalanceAmounts TrialBalanceRowAmounts(TDataSet& row, int period) {
  TTrialBalanceAmounts a;
  // Returns before a field name is built, so a period of 13 never asks the row for "Amount13".
  if (period < 1 || period > 12) return a;
  const Currency change = AmountOf(row, "Amount" + std::to_string(period));
  const Currency balance = BalanceThrough(row, period);
  if (row.FieldByName("ActualBudget")->AsString() == "A") {
    a.ActualChange = change;
    a.ActualBalance = balance;
  } else {
    a.BudgetChange = change;
    a.BudgetBalance = balance;
  }
  return a;
}

TKeyIds KeyIdsOf(TDataSet& row) {
  TKeyIds key{};
  const char* names[4] = {"GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID"};
  for (int i = 0; i < 4; ++i) {
    TField* f = row.FieldByName(names[i]);
    // A null subaccount becomes 0, so two rows that both lack it compare as the same key.
    key[i] = f->IsNull() ? 0 : f->AsInteger();
  }
  return key;
}

std::vector<TTrialBalanceLine> TrialBalanceLines(TDataSet& query, int period,
                                                 TTrialBalanceAmounts* totals) {
  std::vector<TTrialBalanceLine> lines;
  for (query.First(); !query.Eof(); query.Next()) {
    const TKeyIds key = KeyIdsOf(query);
    // Compares with the last line only: an actual and a budget row of one key share a line when
    // they are adjacent, while a key that came back later would start a second line. The texts
    // come from the first row of the group.
    if (lines.empty() || lines.back().Key != key)
      lines.push_back({key,
                       KeyAccountText(query),
                       KeyNameText(query),
                       AccountTypeName(query.FieldByName("AccountType")->AsInteger()),
                       {}});
    const TTrialBalanceAmounts row = TrialBalanceRowAmounts(query, period);
    lines.back().Amounts += row;
    // Added to what the caller passes in, without clearing it first.
    if (totals) *totals += row;
  }
  return lines;
}

Currency PeriodOpeningBal(TDataSet& row, int period) {
  // Period 1 sums through 0 and so gives OpeningBal alone; period 4 sums through Amount3.
  return BalanceThrough(row, period - 1);
}

Currency PeriodClosingBal(TDataSet& row, int period) {
  return BalanceThrough(row, period);
}

std::string SourceTypeText(const std::string& source, const std::string& trans_type) {
  return source + " " + trans_type;
}

std::string DebitText(Currency amount) {
  return amount.value > 0 ? FormatCurr(kLedgerColumnMask, amount) : std::string();
}

std::string CreditText(Currency amount) {
  // Takes what DebitText leaves empty, so an amount of 0 prints in the credit column. Negating
  // turns -125.50 into 125.50, which keeps it out of the mask's parentheses.
  return amount.value > 0 ? std::string() : FormatCurr(kLedgerColumnMask, -amount);
}

std::pair<int, int> DefaultReportPeriod(int company_period, int company_year, int today_month,
                                        int today_year) {
  // Period and year fall back to today's date separately, each when the company's value is not
  // above 0.
  int period = company_period > 0 ? company_period : today_month;
  int year = company_year > 0 ? company_year : today_year;
  // Stepping back from period 1 of 2026 reaches 0, which becomes period 12 of 2025.
  if (--period <= 0) {
    period = 12;
    --year;
  }
  return {period, year};
}

int CheckPeriodText(const std::string& text) {
  int32_t n = 0;
  // Reset on failure, so unreadable text is refused by the same range test as a typed 0.
  if (!TryStrToInt(text, n)) n = 0;
  if (n < 1 || n > 12) throw Exception(kPeriodRange);
  return n;
}

int CheckYearText(const std::string& text) {
  int32_t n = 0;
  if (!TryStrToInt(text, n)) n = 0;
  // The number is turned back into text first, so "07" reaches the year rule as "7".
  return *TwoDigitYear(std::to_string(n), kYearTwoDigits);
}

}  // namespace kt7
