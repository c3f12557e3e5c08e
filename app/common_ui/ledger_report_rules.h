// The ledger reports' figures that need no window or page: the period texts,
// the trial balance's queries and amounts of a posting key, the general
// ledger's query, opening and closing balances and history columns, and the
// launcher's default period and its period and year boxes.
//
// Amounts are exact to 1/10,000; only the display rounds. Plain C++ over
// datasets the caller owns; the thread that owns them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/currency.h"

namespace kt7 {

class TDataSet;

inline constexpr char kLedgerBalanceMask[] = "#,###,##0.00#;#,###,##0.00#CR";
inline constexpr char kLedgerColumnMask[] = "#,###,##0.00#;(#,###,##0.00#)";

// "Period: 03/2026", "Period: 11/2026".
std::string LedgerPeriodText(int period, int year);
// "Period 03 Totals:".
std::string PeriodTotalsText(int period);

// The general ledger's keys of a year (parameter "SelectedGLYear").
std::string GeneralLedgerSQL();
// The trial balance's keys: GLActual and GLBudget of a year (parameters
// "SelectedGLYear1" and "SelectedGLYear2"), the rows of one key together.
std::string TrialBalanceSQL();

// The account and name of the key of a query row, with its subaccounts.
std::string KeyAccountText(TDataSet& row);
std::string KeyNameText(TDataSet& row);

struct TTrialBalanceAmounts {
  Currency ActualChange, ActualBalance, BudgetChange, BudgetBalance;
  TTrialBalanceAmounts& operator+=(const TTrialBalanceAmounts& o);
};
// One query row's contribution: an "A" row to the actual columns, any other
// to the budget columns; all 0 for a period outside 1..12.
TTrialBalanceAmounts TrialBalanceRowAmounts(TDataSet& row, int period);

// The posting key of a query row, as identifiers (0 for empty).
using TKeyIds = std::array<int32_t, 4>;
TKeyIds KeyIdsOf(TDataSet& row);

struct TTrialBalanceLine {
  TKeyIds Key{};
  std::string Account, Name, Type;
  TTrialBalanceAmounts Amounts;
};
// The trial balance's lines from the open query, grouped on the key's
// identifiers in query order; `totals` receives the report totals.
std::vector<TTrialBalanceLine> TrialBalanceLines(TDataSet& query, int period,
                                                 TTrialBalanceAmounts* totals = nullptr);

// The general ledger's balances of a key's GLActual row: the opening
// balance plus periods 1 to P-1, and that plus period P.
Currency PeriodOpeningBal(TDataSet& row, int period);
Currency PeriodClosingBal(TDataSet& row, int period);

// A history row's columns: "GL JV"; the debit when the amount is above 0,
// else empty; the credit (negated) otherwise.
std::string SourceTypeText(const std::string& source, const std::string& trans_type);
std::string DebitText(Currency amount);
std::string CreditText(Currency amount);

// ---- The launcher.

// The proposed period and year: the period before the company's default
// period (or before `today_month` / `today_year` where the company has none).
std::pair<int, int> DefaultReportPeriod(int company_period, int company_year, int today_month,
                                        int today_year);

inline constexpr char kPeriodRange[] = "Period must be between 1 and 12";
inline constexpr char kYearTwoDigits[] = "Period invalid...\rEnter year as 2 digits";
inline constexpr char kPostBeforeGL[] =
    "This report shows data from posted JVs (Journal Vouchers).\rWould you like to post some JVs "
    "before running this report?";

// The period box's text checked: text that is no whole number counts as 0;
// 1..12 is returned, anything else raises Exception(kPeriodRange).
int CheckPeriodText(const std::string& text);
// The year box's text checked: 0..49 is 2000+n, 50..99 1900+n; text that is
// no whole number counts as 0; anything else raises Exception(kYearTwoDigits).
int CheckYearText(const std::string& text);

}  // namespace kt7
