// Financial statement layouts as values: the seven column formats and the
// five line types, the amount arrays of one line and the columns a format
// binds, the account-number range rule, the layout check's three lists, the
// two AutoCreate layouts, and the small editing rules of the layout editor.
// Plain C++ without tables or windows; any thread.
//
// Account numbers are texts compared byte by byte (unsigned), never as
// numbers: 10050 lies between 1000 and 1999, 200 does not.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/currency.h"

namespace kt7 {

// ---- Column formats and line types, as stored.
inline constexpr const char* kFStmtColumnFormats[] = {
    "Net Change: Simple",         "Net Change: Compare month", "Net Change: Compare year",
    "Net Change: Compare budget", "Balance: Simple",           "Balance: Compare year",
    "Balance: Compare budget"};
inline constexpr const char* kFStmtLineTypes[] = {"Heading", "Detail", "Detail Revenue", "Total",
                                                  "Total Revenue"};

inline constexpr char kLineHeading[] = "Heading";
inline constexpr char kLineDetail[] = "Detail";
inline constexpr char kLineDetailRevenue[] = "Detail Revenue";
inline constexpr char kLineTotal[] = "Total";
inline constexpr char kLineTotalRevenue[] = "Total Revenue";

bool IsDetailLine(const std::string& line_type);
bool IsTotalLine(const std::string& line_type);
bool IsRevenueLine(const std::string& line_type);

// AutoCreate and the check look at the first ten characters only.
bool IsNetChangeFormat(const std::string& format);
// The report reverses revenue signs when the format begins with "Net".
bool ReversesRevenue(const std::string& format);
// The two formats that read budgets.
bool UsesBudget(const std::string& format);

// ---- Amounts of one statement line.

// Entry 0 the opening balance, 1..12 the periods.
using TPeriodArray = std::array<Currency, 13>;

struct TFStmtArrays {
  TPeriodArray ActualThisYear{};
  TPeriodArray ActualLastYear{};
  TPeriodArray BudgetThisYear{};
  void Clear() { *this = TFStmtArrays(); }
  // The line's revenue sign: the two actual arrays, and the budget array
  // when `with_budget`.
  void Negate(bool with_budget);
};

// The calculated fields of a line for period P (1..12), variances by format.
struct TFStmtLineFields {
  Currency ActChgThisMon, ActChgLastMon, ActChgThisMonLastYr, ActChgYTD, ActChgYTDLastYr;
  Currency ActBalThisMon, ActBalThisMonLastYr;
  Currency BudChgThisMon, BudChgYTD, BudBalThisMon;
  Currency Variance1, Variance2;
  // The value of a field by its name; nullopt for an unknown name.
  std::optional<Currency> ByName(const std::string& field) const;
};
TFStmtLineFields FStmtLineFields(const TFStmtArrays& arrays, int period, const std::string& format);

struct TFStmtColumn {
  std::string Field;  // empty: the column is unbound and its caption not printed
  std::string Caption;
};
// The six amount columns of a format; all unbound for an unknown text.
std::array<TFStmtColumn, 6> FStmtColumns(const std::string& format);

// The filter on GLActual and GLBudget of the chosen subaccounts (0: none);
// empty when none is chosen.
std::string FStmtSubAccountFilter(int sub1, int sub2, int sub3);
// The names of the chosen subaccounts joined by " - ".
std::string SubAccountCaption(const std::string names[3]);

// ---- Ranges.

// Whether the range From..To holds `account`: the account equals From, or
// sorts after From and not after To. An empty To, or a To before From,
// holds From alone.
bool RangeIncludes(const std::string& from, const std::string& to, const std::string& account);
// The last account of a range as the report sums it: To, or From when To
// is empty or sorts before From.
const std::string& RangeEnd(const std::string& from, const std::string& to);

// ---- The layout check.

struct TFStmtAccount {
  int32_t GLAccountID = 0;
  std::string GLAccount;
  std::string AccountName;
  int AccountType = 0;
};
struct TFStmtRange {
  int Seq = 0;
  std::string AccountFrom;
  std::string AccountTo;
};

struct TFStmtCheck {
  std::vector<TFStmtAccount> Missing;          // "Accounts missing:"
  std::vector<TFStmtAccount> MoreThanOnce;     // "Accounts occurring more than once:"
  std::vector<TFStmtAccount> TypeDiscrepancy;  // "Account type discrepancy:"
  bool IsValid() const {
    return Missing.empty() && MoreThanOnce.empty() && TypeDiscrepancy.empty();
  }
};
// `accounts` in account-number order; `income`: the format is a net-change one.
TFStmtCheck CheckStatement(const std::vector<TFStmtAccount>& accounts,
                           const std::vector<TFStmtRange>& ranges, bool income);

// ---- AutoCreate.

struct TFStmtLineRow {
  int Seq = 0;
  int LineNo = 0;
  std::string LineHeading;
  std::string LineType;
};
struct TFStmtLink {
  int Seq = 0;           // the detail line
  int TotalLineSeq = 0;  // the total it adds into
};
struct TFStmtLayout {
  std::string Title;
  std::string Format;
  std::vector<TFStmtLineRow> Lines;
  std::vector<TFStmtRange> Ranges;
  std::vector<TFStmtLink> Links;
  int NextSeq = 1;
  int NextLineNo = 1;
};
enum class TFStmtKind { IncomeStatement, BalanceSheet };

// The AutoCreate dialog's preselection for a statement's format.
TFStmtKind DefaultAutoCreateKind(const std::string& format);
// The layout AutoCreate builds from `accounts` (the whole chart, in
// account-number order), with the statement's title and format adjusted.
TFStmtLayout AutoCreateLayout(TFStmtKind kind, const std::vector<TFStmtAccount>& accounts,
                              const std::string& title, const std::string& format);

// ---- Editing rules.

// The type after a key typed in the type column ("H", "D", "T", either
// case); nullopt for any other key.
std::optional<std::string> LineTypeAfterKey(char key, const std::string& current);

inline constexpr char kDetailToOtherRefused[] =
    "To change a detail line to a heading or total you must first delete the Detail Line "
    "Properties (accounts and totals).";
inline constexpr char kFromAccountRequired[] =
    "Field 'From Account' must have a value...\rMake changes or press Esc to undo";
inline constexpr char kFromAccountTwice[] =
    "'From Account' has already been specified...\rEnter a different account number or press "
    "Esc to undo";
inline constexpr char kTotalTwice[] = "'Total' has already been specified";
inline constexpr char kChooseFromList[] = "Choose an item from the list";

// Whether a line's type may change from `old_type` to `new_type` while it
// has `properties` (account ranges or total links).
bool LineTypeChangeAllowed(const std::string& old_type, const std::string& new_type,
                           bool properties);

}  // namespace kt7
