// Financial statement layouts as values (see fstmt.h).
#include "app/ledger/fstmt.h"

#include <cstring>

namespace kt7 {
namespace {

// Computes statement figures, checks account coverage and generates standard layouts, all on plain
// values without shared state. The format string ties the parts together: it selects the variances
// in FStmtLineFields and the columns in FStmtColumns, whose field names are looked up through
// ByName, so spellings must agree in all three. AutoCreateLayout produces lines, account ranges
// and links to totals, using a small builder that hands out the numbers. Ranges are compared as
// text, and an empty end stands for a single account.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Both ends are included. Starting at 0 takes in the opening balance, starting at 1 leaves it out.
Currency Sum(const TPeriodArray& a, int from, int to) {
  Currency total;
  for (int i = from; i <= to; ++i) total += a[i];
  return total;
}

}  // namespace

bool IsDetailLine(const std::string& line_type) {
  return line_type == kLineDetail || line_type == kLineDetailRevenue;
}

bool IsTotalLine(const std::string& line_type) {
  return line_type == kLineTotal || line_type == kLineTotalRevenue;
}

bool IsRevenueLine(const std::string& line_type) {
  return line_type == kLineDetailRevenue || line_type == kLineTotalRevenue;
}

bool IsNetChangeFormat(const std::string& format) {
  return StartsWith(format, "Net Change");
}

// Tests the shorter prefix "Net", so every format accepted by IsNetChangeFormat passes here too.
bool ReversesRevenue(const std::string& format) {
  return StartsWith(format, "Net");
}

// Needs the exact format text, unlike the prefix tests above; a new budget format has to be added
// here.
bool UsesBudget(const std::string& format) {
  return format == "Net Change: Compare budget" || format == "Balance: Compare budget";
}

// Flips the sign of all slots, opening balance included. The budget keeps its sign unless asked
// for.
void TFStmtArrays::Negate(bool with_budget) {
  for (Currency& c : ActualThisYear) c = -c;
  for (Currency& c : ActualLastYear) c = -c;
  if (with_budget)
    for (Currency& c : BudgetThisYear) c = -c;
}

// Maps a column's field name to the member through a table of member pointers. The match is
// case-sensitive, and an unknown or empty name gives no value, which differs from a zero amount. A
// new figure needs a row here before a column can show it.
std::optional<Currency> TFStmtLineFields::ByName(const std::string& field) const {
  static constexpr struct {
    const char* name;
    Currency TFStmtLineFields::*member;
  } kFields[] = {{"ActChgThisMon", &TFStmtLineFields::ActChgThisMon},
                 {"ActChgLastMon", &TFStmtLineFields::ActChgLastMon},
                 {"ActChgThisMonLastYr", &TFStmtLineFields::ActChgThisMonLastYr},
                 {"ActChgYTD", &TFStmtLineFields::ActChgYTD},
                 {"ActChgYTDLastYr", &TFStmtLineFields::ActChgYTDLastYr},
                 {"ActBalThisMon", &TFStmtLineFields::ActBalThisMon},
                 {"ActBalThisMonLastYr", &TFStmtLineFields::ActBalThisMonLastYr},
                 {"BudChgThisMon", &TFStmtLineFields::BudChgThisMon},
                 {"BudChgYTD", &TFStmtLineFields::BudChgYTD},
                 {"BudBalThisMon", &TFStmtLineFields::BudBalThisMon},
                 {"Variance1", &TFStmtLineFields::Variance1},
                 {"Variance2", &TFStmtLineFields::Variance2}};
  for (const auto& f : kFields)
    if (field == f.name) return this->*f.member;
  return std::nullopt;
}

TFStmtLineFields FStmtLineFields(const TFStmtArrays& a, int period, const std::string& format) {
  TFStmtLineFields f;
  // Keeps the array indexes below in range; any other period returns the fields at their defaults.
  if (period < 1 || period > 12) return f;
  const int p = period;
  f.ActChgThisMon = a.ActualThisYear[p];
  // The month before period 1 is period 12 of last year. Slot 0 holds the opening balance and must
  // not be taken for a month.
  f.ActChgLastMon = p == 1 ? a.ActualLastYear[12] : a.ActualThisYear[p - 1];
  f.ActChgThisMonLastYr = a.ActualLastYear[p];
  f.ActChgYTD = Sum(a.ActualThisYear, 1, p);
  f.ActChgYTDLastYr = Sum(a.ActualLastYear, 1, p);
  // Balances start at slot 0, year-to-date changes at 1. With an opening balance of 100 and
  // periods of 10 and 20, period 2 gives a change of 30 and a balance of 130.
  f.ActBalThisMon = Sum(a.ActualThisYear, 0, p);
  f.ActBalThisMonLastYr = Sum(a.ActualLastYear, 0, p);
  f.BudChgThisMon = a.BudgetThisYear[p];
  f.BudChgYTD = Sum(a.BudgetThisYear, 1, p);
  f.BudBalThisMon = Sum(a.BudgetThisYear, 0, p);
  // Variances are this year's actual minus the figure compared with, so a positive one means the
  // actual is larger. Variance2 is the year-to-date pair; the simple formats leave both at their
  // defaults.
  if (format == "Net Change: Compare month") {
    f.Variance1 = f.ActChgThisMon - f.ActChgLastMon;
  } else if (format == "Net Change: Compare year") {
    f.Variance1 = f.ActChgThisMon - f.ActChgThisMonLastYr;
    f.Variance2 = f.ActChgYTD - f.ActChgYTDLastYr;
  } else if (format == "Net Change: Compare budget") {
    f.Variance1 = f.ActChgThisMon - f.BudChgThisMon;
    f.Variance2 = f.ActChgYTD - f.BudChgYTD;
  } else if (format == "Balance: Compare year") {
    f.Variance1 = f.ActBalThisMon - f.ActBalThisMonLastYr;
  } else if (format == "Balance: Compare budget") {
    f.Variance1 = f.ActBalThisMon - f.BudBalThisMon;
  }
  return f;
}

// Columns are filled from the left and the rest of the six stay default-initialized. An unknown
// format returns six such columns.
std::array<TFStmtColumn, 6> FStmtColumns(const std::string& format) {
  using C = std::array<TFStmtColumn, 6>;
  if (format == "Net Change: Simple")
    return C{{{"ActChgThisMon", "This Period"}, {"ActChgYTD", "Year to Date"}}};
  if (format == "Net Change: Compare month")
    return C{{{"ActChgThisMon", "This Period"},
              {"ActChgLastMon", "Last Period"},
              {"Variance1", "Variance"},
              {"ActChgYTD", "Year to Date"}}};
  if (format == "Net Change: Compare year")
    return C{{{"ActChgThisMon", "This Year"},
              {"ActChgThisMonLastYr", "Last Year"},
              {"Variance1", "Variance"},
              {"ActChgYTD", "This YTD"},
              {"ActChgYTDLastYr", "Last YTD"},
              {"Variance2", "Variance"}}};
  if (format == "Net Change: Compare budget")
    return C{{{"ActChgThisMon", "Actual"},
              {"BudChgThisMon", "Budget"},
              {"Variance1", "Variance"},
              {"ActChgYTD", "Actual YTD"},
              {"BudChgYTD", "Budget YTD"},
              {"Variance2", "Variance"}}};
  if (format == "Balance: Simple") return C{{{"ActBalThisMon", "Balance"}}};
  if (format == "Balance: Compare year")
    return C{{{"ActBalThisMon", "This Year"},
              {"ActBalThisMonLastYr", "Last Year"},
              {"Variance1", "Variance"}}};
  if (format == "Balance: Compare budget")
    return C{{{"ActBalThisMon", "Actual"}, {"BudBalThisMon", "Budget"}, {"Variance1", "Variance"}}};
  return C{};
}

// Subaccounts of 0 or less set no condition: 5, 0, 7 gives "(SubAccount1ID = 5) AND (SubAccount3ID
// = 7)". With none set the filter is empty.
std::string FStmtSubAccountFilter(int sub1, int sub2, int sub3) {
  std::string filter;
  const int subs[3] = {sub1, sub2, sub3};
  for (int i = 0; i < 3; ++i) {
    if (subs[i] <= 0) continue;
    if (!filter.empty()) filter += " AND ";
    filter += "(SubAccount" + std::to_string(i + 1) + "ID = " + std::to_string(subs[i]) + ")";
  }
  return filter;
}

// Skips empty names without leaving a stray separator: "East", "", "Retail" gives "East - Retail".
std::string SubAccountCaption(const std::string names[3]) {
  std::string caption;
  for (int i = 0; i < 3; ++i) {
    if (names[i].empty()) continue;
    if (!caption.empty()) caption += " - ";
    caption += names[i];
  }
  return caption;
}

bool RangeIncludes(const std::string& from, const std::string& to, const std::string& account) {
  // The start always matches, so a range from "4000" with an empty end covers just 4000. The
  // comparison is by text, not by number: "1000" sorts before "200".
  return account == from || (account > from && account <= to);
}

// Follows the same rule as RangeIncludes: an empty or earlier end means the start alone. The
// result refers to one of the arguments, so it must not outlive them.
const std::string& RangeEnd(const std::string& from, const std::string& to) {
  return to.empty() || to < from ? from : to;
}

// Counts for each account the ranges that include it, then sorts it into the lists. One account
// can land in two of them, as when a type 1 account is covered twice on an income statement.
TFStmtCheck CheckStatement(const std::vector<TFStmtAccount>& accounts,
                           const std::vector<TFStmtRange>& ranges, bool income) {
  TFStmtCheck check;
  for (const TFStmtAccount& a : accounts) {
    int count = 0;
    for (const TFStmtRange& r : ranges)
      if (RangeIncludes(r.AccountFrom, r.AccountTo, a.GLAccount)) ++count;
    const bool income_type = a.AccountType == 3 || a.AccountType == 4;
    if (count > 1) check.MoreThanOnce.push_back(a);
    if (count > 0 && income && (a.AccountType == 1 || a.AccountType == 2 || a.AccountType == 5))
      check.TypeDiscrepancy.push_back(a);
    // An income statement is expected to cover types 3 and 4 only; otherwise an uncovered account
    // of any type is missing.
    if (count == 0 && (!income || income_type)) check.Missing.push_back(a);
  }
  return check;
}

// Whatever does not start with "Balance", even an empty format, counts as an income statement.
TFStmtKind DefaultAutoCreateKind(const std::string& format) {
  return StartsWith(format, "Balance") ? TFStmtKind::BalanceSheet : TFStmtKind::IncomeStatement;
}

namespace {

// Builds a layout line by line: headings and details number on from 1,
// totals take their fixed Seq; every line takes the next LineNo.
class TLayoutBuilder {
 public:
  // Holds a reference, so the layout must outlive the builder, and lines appear in it as they are
  // added.
  explicit TLayoutBuilder(TFStmtLayout& layout) : layout_(layout) {}

  int Line(const std::string& heading, const char* type, int fixed_seq = 0) {
    // A fixed number leaves next_seq_ untouched, so totals make no gap in the running numbers.
    // Zero means that no fixed number is given.
    const int seq = fixed_seq ? fixed_seq : next_seq_++;
    layout_.Lines.push_back({seq, next_line_no_++, heading, type});
    return seq;
  }
  // The empty end makes RangeIncludes match this one account only.
  void Range(int seq, const std::string& from) { layout_.Ranges.push_back({seq, from, ""}); }
  void Links(int seq, std::initializer_list<int> totals) {
    for (int t : totals) layout_.Links.push_back({seq, t});
  }
  // One detail line per account of `type`, adding into `totals`.
  void Details(const std::vector<TFStmtAccount>& accounts, int type, const char* line_type,
               std::initializer_list<int> totals) {
    // Lines follow the order of `accounts`, so the caller's sorting is what the statement shows.
    for (const TFStmtAccount& a : accounts) {
      if (a.AccountType != type) continue;
      const int seq = Line(a.AccountName, line_type);
      Range(seq, a.GLAccount);
      Links(seq, totals);
    }
  }
  // The next Seq is passed in because the totals lie far above the running counter; the next
  // LineNo simply continues.
  void Finish(int next_seq) {
    layout_.NextSeq = next_seq;
    layout_.NextLineNo = next_line_no_;
  }

 private:
  TFStmtLayout& layout_;
  int next_seq_ = 1;
  int next_line_no_ = 1;
};

}  // namespace

TFStmtLayout AutoCreateLayout(TFStmtKind kind, const std::vector<TFStmtAccount>& accounts,
                              const std::string& title, const std::string& format) {
  TFStmtLayout layout;
  layout.Title = title;
  layout.Format = format;
  TLayoutBuilder b(layout);
  // Totals are numbered from n + 100, clear of the running numbers, which reach at most n + 4 here
  // and n + 8 on the balance sheet. With 20 accounts the income totals are 120 to 122 and the next
  // free Seq is 123.
  const int n = static_cast<int>(accounts.size());
  if (kind == TFStmtKind::IncomeStatement) {
    // A fitting title or format from the caller is kept; one that belongs to the other kind is
    // replaced.
    if (!StartsWith(title, "Income") && !StartsWith(title, "Profit"))
      layout.Title = "Income Statement";
    if (!IsNetChangeFormat(format)) layout.Format = "Net Change: Simple";
    b.Line("Revenue", kLineHeading);
    // Each revenue line feeds both its own total and Net Income, so Net Income is built from
    // details and not from the other totals.
    b.Details(accounts, 3, kLineDetailRevenue, {n + 100, n + 102});
    b.Line("Total Revenue", kLineTotalRevenue, n + 100);
    b.Line("", kLineHeading);
    b.Line("Expenses", kLineHeading);
    b.Details(accounts, 4, kLineDetail, {n + 101, n + 102});
    b.Line("Total Expenses", kLineTotal, n + 101);
    b.Line("", kLineHeading);
    b.Line("Net Income", kLineTotalRevenue, n + 102);
    b.Finish(n + 103);
    return layout;
  }
  if (!StartsWith(title, "Balance")) layout.Title = "Balance Sheet";
  if (!StartsWith(format, "Balance")) layout.Format = "Balance: Simple";
  b.Line("ASSETS", kLineHeading);
  b.Details(accounts, 1, kLineDetail, {n + 100});
  b.Line("Total Assets", kLineTotal, n + 100);
  b.Line("", kLineHeading);
  b.Line("", kLineHeading);
  b.Line("LIABILITIES & EQUITY", kLineHeading);
  b.Line("Liabilities", kLineHeading);
  b.Details(accounts, 2, kLineDetail, {n + 101, n + 103});
  b.Line("Total Liabilities", kLineTotal, n + 101);
  b.Line("", kLineHeading);
  b.Line("Equity", kLineHeading);
  // One line gathers all type 3 and 4 accounts, giving it one range per account, so the year's
  // result is part of equity. It stays in the layout even if there are no such accounts.
  const int current = b.Line("Retained Earnings Current Year", kLineDetail);
  for (const TFStmtAccount& a : accounts)
    if (a.AccountType == 3 || a.AccountType == 4) b.Range(current, a.GLAccount);
  // Counts towards Total Equity and the combined total, like the type 5 lines that follow.
  b.Links(current, {n + 102, n + 103});
  b.Details(accounts, 5, kLineDetail, {n + 102, n + 103});
  b.Line("Total Equity", kLineTotal, n + 102);
  b.Line("Total Liabilities & Equity", kLineTotal, n + 103);
  b.Finish(n + 104);
  return layout;
}

// Pressing D or T again switches between the plain and the revenue kind: D on a detail line gives
// detail revenue, and D once more goes back. From any other type the plain kind comes first. Other
// keys return nothing, which is not the same as an empty type.
std::optional<std::string> LineTypeAfterKey(char key, const std::string& current) {
  switch (key) {
    case 'H':
    case 'h':
      return std::string(kLineHeading);
    case 'D':
    case 'd':
      return std::string(current == kLineDetail ? kLineDetailRevenue : kLineDetail);
    case 'T':
    case 't':
      return std::string(current == kLineTotal ? kLineTotalRevenue : kLineTotal);
    default:
      return std::nullopt;
  }
}

bool LineTypeChangeAllowed(const std::string& old_type, const std::string& new_type,
                           bool properties) {
  // Refuses only the step from a detail line to a heading or total while `properties` is set.
  // Switching between the two detail kinds is allowed.
  return !(IsDetailLine(old_type) && !IsDetailLine(new_type) && properties);
}

}  // namespace kt7
