/*
 * Builds the SQL and the heading texts of the receivables reports and checks what was typed into
 * their options. The Read functions turn text into numbers or raise an Exception, and the query
 * and text builders take such numbers, leaving out a part whose value is 0. Queries are kept as
 * lists of lines, and conditions are added to lines at fixed positions, so the order of those
 * lines is part of the contract. The functions keep no state and can be called in any order.
 */
#include "app/receivables/ar_report_rules.h"

#include <cmath>

#include "app/shell/currency_convert.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr char kDate[] = "dd mmm yy";

// Begins with AND, so the line it is added to must already hold a WHERE condition, as the first
// line of each ARReportQuery text does.
std::string Choice(const char* field, int id) {
  return " AND (" + std::string(field) + " = " + std::to_string(id) + ")";
}

// Starts the condition with "WHERE " on an empty line, else " AND ".
void AddCondition(std::string& line, const std::string& condition) {
  line += line.empty() ? "WHERE " : " AND ";
  line += condition;
}

std::string TwoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// Text that is not an integer counts as 0, so the caller decides what 0 means: ReadReportPeriod
// refuses it, ReadMinDaysOld takes it as no minimum.
int NumberOrZero(std::string_view text) {
  int32_t n = 0;
  return TryStrToInt(text, n) ? n : 0;
}

}  // namespace

// The first line must end inside the WHERE clause and the order must stay on the second, because
// ARReportSQL appends conditions to the first. Testing Owing for <> 0 rather than > 0 keeps open
// credits in. The inner joins drop an invoice whose customer row is missing.
std::vector<std::string> ARReportQuery(TARReportKind kind) {
  switch (kind) {
    case TARReportKind::kAged:
      return {
          "SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, "
          "I.Posted, C.CustomerNo, C.CustomerName, C.CurrencyID, C.Phone, Cu.ExchangeRate "
          "FROM ARInv I INNER JOIN Customer C ON I.CustomerID = C.CustomerID INNER JOIN "
          "Currency Cu ON C.CurrencyID = Cu.CurrencyID WHERE I.Owing <> 0",
          "ORDER BY C.CustomerName, C.CustomerNo, I.InvoiceDate, I.InvoiceNo NOCASE"};
    case TARReportKind::kAgedSummary:
      return {
          "SELECT I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, C.CustomerNo, "
          "C.CustomerName, C.CurrencyID, C.Phone, Cu.ExchangeRate FROM ARInv I INNER JOIN "
          "Customer C ON I.CustomerID = C.CustomerID INNER JOIN Currency Cu ON C.CurrencyID = "
          "Cu.CurrencyID WHERE I.Owing <> 0",
          "ORDER BY C.CustomerName, C.CustomerNo NOCASE"};
    case TARReportKind::kStatements:
    // The history shares this branch only to complete the switch; its own query comes from
    // ARHistorySQL.
    case TARReportKind::kHistory:
      break;
  }
  return {
      "SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Owing, I.CustomerID, "
      "I.Description, I.NetDays, C.CustomerNo, C.CustomerName, C.AddressLine1, "
      "C.AddressLine2, C.City, C.StateProv, C.ZipCode, C.Country, C.CurrencyID, "
      "C.PrintStatement, C.CustomerMessage FROM ARInv I INNER JOIN Customer C ON "
      "I.CustomerID = C.CustomerID WHERE I.Owing <> 0",
      "ORDER BY C.CustomerName, C.CustomerNo, I.InvoiceDate, I.InvoiceNo NOCASE"};
}

std::vector<std::string> ARReportSQL(TARReportKind kind, int currency_id, int customer_id) {
  std::vector<std::string> lines = ARReportQuery(kind);
  // Choosing one customer lifts the PrintStatement test, so that customer's statement can be
  // printed whether marked or not.
  if (kind == TARReportKind::kStatements && customer_id == 0)
    lines[0] += " AND (PrintStatement = True)";
  if (currency_id != 0) lines[0] += Choice("CurrencyID", currency_id);
  if (customer_id != 0) lines[0] += Choice("CustomerID", customer_id);
  return lines;
}

std::vector<std::string> ARHistorySQL(const TARHistoryChoice& c) {
  // Both halves of the UNION must give the same columns in the same order, hence the blank
  // literals standing in for the number the other kind lacks. RecordType sorts a customer's
  // invoices ('I') before the payments ('P').
  std::vector<std::string> lines = {
      "SELECT 'I' RecordType, I.InvoiceNo, '        ' ChequeNo, I.InvoiceDate InvPmtDate, "
      "I.InvoiceAmount Amount,",
      "C.CustomerNo, C.CustomerName",
      "FROM ARInv I",
      "LEFT OUTER JOIN Customer C ON I.CustomerID = C.CustomerID",
      "",
      "UNION",
      "SELECT 'P' RecordType, '          ', P.ChequeNo, P.PaymentDate InvPmtDate, "
      "P.ChequeAmount Amount,",
      "C.CustomerNo, C.CustomerName",
      "FROM ARPmt P",
      "LEFT OUTER JOIN Customer C ON P.CustomerID = C.CustomerID",
      "",
      "ORDER BY C.CustomerName, RecordType, InvoiceNo, ChequeNo NOCASE"};
  // These two entries are empty until a condition is added. Adding or removing a line above them
  // means changing the two index constants as well.
  std::string& inv = lines[kHistoryInvoiceLine];
  std::string& pmt = lines[kHistoryPaymentLine];
  // Year 2007 with period 8 makes the invoice line "WHERE (I.GLYear = 2007) AND (I.GLPeriod = 8)".
  if (c.Year > 0) {
    AddCondition(inv, "(I.GLYear = " + std::to_string(c.Year) + ")");
    AddCondition(pmt, "(P.GLYear = " + std::to_string(c.Year) + ")");
  }
  if (c.Period > 0) {
    AddCondition(inv, "(I.GLPeriod = " + std::to_string(c.Period) + ")");
    AddCondition(pmt, "(P.GLPeriod = " + std::to_string(c.Period) + ")");
  }
  // A parameter appears in the text only when its date is set, so the caller must bind just those.
  // Both ends of the range are included.
  const bool from = c.DateFrom != 0, to = c.DateTo != 0;
  if (from && to) {
    AddCondition(inv, "(I.InvoiceDate BETWEEN :DateFrom AND :DateTo)");
    AddCondition(pmt, "(P.PaymentDate BETWEEN :DateFrom AND :DateTo)");
  } else if (from) {
    AddCondition(inv, "(I.InvoiceDate >= :DateFrom)");
    AddCondition(pmt, "(P.PaymentDate >= :DateFrom)");
  } else if (to) {
    AddCondition(inv, "(I.InvoiceDate <= :DateTo)");
    AddCondition(pmt, "(P.PaymentDate <= :DateTo)");
  }
  if (c.CurrencyID != 0) {
    // Both halves join Customer as C, so one condition serves for both.
    const std::string currency = "(C.CurrencyID = " + std::to_string(c.CurrencyID) + ")";
    AddCondition(inv, currency);
    AddCondition(pmt, currency);
  }
  if (c.CustomerID != 0) {
    AddCondition(inv, "(I.CustomerID = " + std::to_string(c.CustomerID) + ")");
    AddCondition(pmt, "(P.CustomerID = " + std::to_string(c.CustomerID) + ")");
  }
  return lines;
}

// Dates take precedence in the wording: once either is set, period and year are not mentioned.
std::string ARHistoryPeriodText(const TARHistoryChoice& c) {
  const bool from = c.DateFrom != 0, to = c.DateTo != 0;
  if (from && to)
    return FormatDateTime(kDate, c.DateFrom) + " - " + FormatDateTime(kDate, c.DateTo);
  if (from) return "From: " + FormatDateTime(kDate, c.DateFrom);
  if (to) return "To: " + FormatDateTime(kDate, c.DateTo);
  if (c.Period > 0 && c.Year > 0)
    return "Period: " + TwoDigits(c.Period) + "/" + std::to_string(c.Year);
  if (c.Period > 0) return "Period: " + TwoDigits(c.Period);
  if (c.Year > 0) return "Period: All " + std::to_string(c.Year);
  return {};
}

std::string ARHistoryCountText(int count, Currency total, const char* kind) {
  std::string text = std::to_string(count) + " " + kind;
  if (count != 0) text += "   " + FormatCurr(kMinOwingFormat, total);
  return text;
}

// Both minimums must be met, and each includes its own value. With 500 and 45, a customer owing
// 600 whose oldest invoice is 30 days old is left out.
bool CustomerSelected(Currency min_owing, int min_days_old, const TCustomerOpen& open) {
  return (min_owing == Currency() || open.Owing >= min_owing) &&
         (min_days_old == 0 || open.OldestAge >= min_days_old);
}

std::string AgedAsOfText(TDateTime as_of) {
  return "Aged as of: " + FormatDateTime(kDate, as_of);
}

std::string ARSelectionText(std::string_view currency_name, std::string_view customer_name) {
  std::string text;
  if (!currency_name.empty()) text += "     Currency: " + std::string(currency_name);
  if (!customer_name.empty()) text += "     Customer: " + std::string(customer_name);
  return text;
}

std::string ARMinimumsText(Currency min_owing, int min_days_old) {
  std::string text;
  if (min_owing > Currency()) text += "     Min Owing: " + FormatCurr(kMinOwingFormat, min_owing);
  if (min_days_old > 0) text += "     Min Days Old: " + std::to_string(min_days_old);
  return text;
}

Currency ReadMinOwing(std::string_view text) {
  double value = 0;
  // Empty or unreadable text means no minimum and raises nothing; only a number outside 0 to
  // 100000 does.
  if (!TryStrToFloat(text, value)) value = 0;
  const Currency owing = Currency::FromDouble(value);
  if (owing < Currency() || owing > Currency::FromInt(100000))
    throw Exception("Min Owing must be between 0 and " + FormatFloat("#,###,##0.00#", 100000));
  return owing;
}

int ReadMinDaysOld(std::string_view text) {
  const int days = NumberOrZero(text);
  if (days < 0 || days > 100) throw Exception("Min Days Old must be between 0 and 100");
  return days;
}

int ReadReportPeriod(std::string_view text) {
  if (text.empty()) return 0;
  const int period = NumberOrZero(text);
  // Only an empty box means every period. A typed 0 is refused.
  if (period < 1 || period > 12) throw Exception("Period must be between 1 and 12 if selected");
  return period;
}

int ReadReportYear(std::string_view text) {
  if (text.empty()) return 0;
  const int year = NumberOrZero(text);
  if (year < 0 || year > 99) throw Exception("Period invalid...\rEnter year as 2 digits");
  // Years below 50 fall in the 2000s and the rest in the 1900s: 7 gives 2007, 49 gives 2049 and 50
  // gives 1950.
  return year < 50 ? 2000 + year : 1900 + year;
}

std::string StatementDescription(std::string_view description, Currency amount) {
  if (!description.empty()) return std::string(description);
  // An amount of exactly 0 still reads "Invoice".
  return amount < Currency() ? "Credit Note" : "Invoice";
}

TStatementAddress StatementAddress(std::string_view address2, std::string_view city,
                                   std::string_view state, std::string_view zip,
                                   std::string_view country) {
  std::string city_line(city);
  if (!state.empty()) city_line += ", " + std::string(state);
  if (!zip.empty()) city_line += "     " + std::string(zip);
  // Without a second address line the city and country move up one line, so the blank falls at the
  // end and not in the middle. Austin, TX and 78701 give "Austin, TX     78701" as the city line.
  if (!address2.empty()) return {std::string(address2), city_line, std::string(country)};
  return {city_line, std::string(country), {}};
}

}  // namespace kt7
