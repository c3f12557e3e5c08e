// The rules of the receivables reports that hold without a window: each
// report's stored query and the selection appended to it, the history's
// conditions, the ageing rule, domestic amounts, the customer selection by
// the minimums, the title texts and the chooser's input rules.
//
// The selection is built from integer identifiers only; dates reach the
// queries as bound parameters, never as text.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/ageing.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

inline constexpr char kARReportsWindow[] = "frmARReports";

// In the chooser's order.
enum class TARReportKind { kAged, kAgedSummary, kHistory, kStatements };
inline constexpr int kARReportCount = 4;
inline constexpr std::array<const char*, kARReportCount> kARReportNames = {
    "Aged Receivables", "Aged Receivables Summary", "AR History", "AR Statements"};

// The stored query of the aged reports and the statements: the selection
// line, then the order.
std::vector<std::string> ARReportQuery(TARReportKind kind);
// The query with the currency and customer appended to its first line (0:
// not chosen); the statements without a customer keep to the customers
// marked for them.
std::vector<std::string> ARReportSQL(TARReportKind kind, int currency_id, int customer_id);

// The history's choices; 0 (or a zero date) means not chosen.
struct TARHistoryChoice {
  int Year = 0;
  int Period = 0;
  TDateTime DateFrom = 0;
  TDateTime DateTo = 0;
  int CurrencyID = 0;
  int CustomerID = 0;
};
inline constexpr size_t kHistoryInvoiceLine = 4;
inline constexpr size_t kHistoryPaymentLine = 10;
// The history's twelve lines with the invoice and payment conditions built.
std::vector<std::string> ARHistorySQL(const TARHistoryChoice& choice);
// "Period: 08/2007", "Period: All 2007", "01 Mar 24 - 31 Mar 24", "From: ..."
std::string ARHistoryPeriodText(const TARHistoryChoice& choice);
// "1 invoices   716.80", or "0 invoices" when there are none.
std::string ARHistoryCountText(int count, Currency total, const char* kind);

// A domestic line shows for any rate above 0.
inline bool DomesticShown(double rate) {
  return rate > 0;
}

// The customer's open invoices as the minimums judge them.
struct TCustomerOpen {
  Currency Owing;     // sum of Owing over all open invoices
  int OldestAge = 0;  // as-of date minus the earliest invoice date
};
// Whether a customer prints under the minimums (0: no minimum).
bool CustomerSelected(Currency min_owing, int min_days_old, const TCustomerOpen& open);

// The five sums of a customer footer or the report totals.
struct TAgedSums {
  Currency Owing;
  std::array<Currency, 4> Bucket{};
  void Add(Currency owing, int bucket) {
    Owing += owing;
    Bucket[static_cast<size_t>(bucket - 1)] += owing;
  }
  void Reset() { *this = TAgedSums(); }
};

// "Aged as of: 15 Apr 24".
std::string AgedAsOfText(TDateTime as_of);
// "     Currency: Euro     Customer: Acme", each part for a choice made.
std::string ARSelectionText(std::string_view currency_name, std::string_view customer_name);
// "     Min Owing: 500.00     Min Days Old: 45", each part for a minimum
// above 0.
std::string ARMinimumsText(Currency min_owing, int min_days_old);

// The chooser's boxes read as they are left; a bad value raises Exception
// with the box's message.
inline constexpr char kMinOwingFormat[] = "#,###,##0.00#;(#,###,##0.00#)";
Currency ReadMinOwing(std::string_view text);
int ReadMinDaysOld(std::string_view text);
// 0 when empty.
int ReadReportPeriod(std::string_view text);
// Two digits; 0 when empty.
int ReadReportYear(std::string_view text);

// The statements' texts.
std::string StatementDescription(std::string_view description, Currency amount);
struct TStatementAddress {
  std::string Line2, Line3, Line4;
};
TStatementAddress StatementAddress(std::string_view address2, std::string_view city,
                                   std::string_view state, std::string_view zip,
                                   std::string_view country);

}  // namespace kt7
