/*
 * Builds the SQL text, label texts and money figures behind the sales reports and the sales
 * history list, without running a query or drawing anything. For a report, the choices become a
 * WHERE line and two title labels, and that line is then put into the empty slot of the report's
 * stored statement. Fetched rows go through the figure functions, which convert to domestic
 * currency, split off the report period and work out taxes. The history filter turns dialog values
 * into FROM and WHERE lines with date parameters, and raises an exception on a bad year or period.
 * The tax tally is the one object here that keeps state between calls.
 */
#include "app/inventory/sales_rules.h"

#include <charconv>

#include "app/inventory/valuation.h"
#include "app/shell/app_helpers.h"
#include "app/shell/currency_convert.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

using L = TSalesLabel;

// Indexed by the numeric value of TSalesReport, so the rows must stay in the enum's order. The
// four labels stand for salesman, customer, item type and item. A selection marked kNone is left
// out of the WHERE line as well as the titles, even if a choice is passed in.
const std::array<TSalesReportEntry, kSalesReportCount> kEntries = {{
    {"Sales Invoice Register", "TrptSalesInvoiceRegister", L::kNone, L::kNone, L::kNone, L::kNone},
    {"Sales by Type", "TrptSalesByType", L::kFirst, L::kSecond, L::kNone, L::kNone},
    {"Sales by Type /Item", "TrptSalesByTypeItem", L::kFirst, L::kFirstAdded, L::kSecond, L::kNone},
    {"Sales by Type /Item /Customer", "TrptSalesByTypeItemCust", L::kFirst, L::kNone, L::kSecond,
     L::kSecondAdded},
    {"Sales by Customer", "TrptSalesByCustomer", L::kFirst, L::kNone, L::kSecond, L::kSecondAdded},
    {"Sales by Customer /Type /Item", "TrptSalesByCustTypeItem", L::kFirst, L::kFirstAdded,
     L::kSecond, L::kNone},
    {"Sales by Salesman", "TrptSalesBySalesman", L::kNone, L::kNone, L::kFirst, L::kSecond},
    {"Sales by Customer Type", "TrptSalesByCusType", L::kFirst, L::kNone, L::kSecond,
     L::kSecondAdded},
    {"Sales by Customer Type /Customer", "TrptSalesByCusTypeCustomer", L::kFirst, L::kNone,
     L::kSecond, L::kSecondAdded},
}};

// The order matters: T is reached through It, so Item has to be joined first. T means ItemType
// here.
constexpr const char* kItemsAndCustomers[3] = {
    "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
    "LEFT OUTER JOIN ItemType T ON It.ItemTypeID = T.ItemTypeID",
    "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID"};
// T means CusType in this set, not ItemType, so T.TypeName gives the customer type's name. It
// hangs on C, which must come before it.
constexpr const char* kCustomerTypes[3] = {
    "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
    "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
    "LEFT OUTER JOIN CusType T ON C.CustomerTypeID = T.CustomerTypeID"};
// The salesman comes from the customer's record, so S can be joined only after C.
constexpr const char* kSalesmen[3] = {"LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
                                      "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
                                      "LEFT OUTER JOIN Salesman S ON C.SalesmanID = S.SalesmanID"};

// Ends with a comma and a blank, so the Columns text appended to it must start with a column name
// and may not be empty.
constexpr char kLineColumns[] =
    "SELECT D.Quantity, D.ItemID, D.UnitPrice, I.GLYear, I.GLPeriod, I.CustomerID, "
    "I.ExchangeRate, ";

struct TAnalysisText {
  const char* Columns;  // after the common columns
  // Points to an array of exactly three join lines; SalesReportStatement reads indexes 0 to 2
  // without a check.
  const char* const* Joins;
  const char* Order;
};

const TAnalysisText& AnalysisText(TSalesReport report) {
  // Indexed by the enum like kEntries. The first row merely holds the register's place: its Joins
  // is null, and SalesReportStatement returns before it gets here for that report. In the sort
  // orders, CustomerID follows CustomerName so that the rows of two customers with the same name
  // do not mix.
  static const std::array<TAnalysisText, kSalesReportCount> texts = {{
      {"", nullptr, ""},
      {"It.ItemTypeID, T.TypeName, C.SalesmanID", kItemsAndCustomers, "ORDER BY T.TypeName"},
      {"It.ItemNo, It.ItemDescription, It.ItemTypeID, T.TypeName, C.SalesmanID", kItemsAndCustomers,
       "ORDER BY T.TypeName, It.ItemNo"},
      {"It.ItemNo, It.ItemDescription, It.ItemTypeID, T.TypeName, C.CustomerNo, "
       "C.CustomerName, C.SalesmanID",
       kItemsAndCustomers, "ORDER BY T.TypeName, It.ItemNo, C.CustomerName, I.CustomerID"},
      {"It.ItemTypeID, C.CustomerNo, C.CustomerName, C.SalesmanID", kItemsAndCustomers,
       "ORDER BY C.CustomerName, I.CustomerID"},
      {"It.ItemNo, It.ItemDescription, It.ItemTypeID, T.TypeName, C.CustomerNo, "
       "C.CustomerName, C.Phone, C.SalesmanID",
       kItemsAndCustomers, "ORDER BY C.CustomerName, I.CustomerID, T.TypeName, It.ItemNo"},
      {"It.ItemTypeID, C.SalesmanID, S.FirstName, S.LastName, UPPER(S.FirstName + "
       "S.LastName) UpperFullName",
       kSalesmen, "ORDER BY UpperFullName"},
      {"It.ItemTypeID, C.SalesmanID, C.CustomerTypeID, T.TypeName", kCustomerTypes,
       "ORDER BY T.TypeName"},
      {"It.ItemTypeID, C.CustomerName, C.CustomerNo, C.SalesmanID, C.CustomerTypeID, "
       "T.TypeName",
       kCustomerTypes, "ORDER BY T.TypeName, C.CustomerName, I.CustomerID"},
  }};
  return texts[static_cast<int>(report)];
}

// Rounds an amount to whole cents, halves away from zero, then scales the cents up to Currency's
// raw units. For example, 1.125 becomes 112.5, then 113 cents, which is 1.13.
Currency Cents(long double units) {
  const long double cents = RoundHalfAwayFromZero(units * 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

// A whole number, or nothing for any other text.
bool WholeNumber(std::string_view text, long long& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Requires the whole text to be consumed, so "12a" and "12 " fail, as does a number too large
  // for long long. After a failure, value may already hold the leading digits, so callers must
  // test the result first.
  return ec == std::errc() && ptr == end;
}

// Writes "prefix + text" to the label that `where` names. The plain positions replace what the
// label holds, while the added ones append after five blanks, or stand alone when the label is
// still empty. With kFirst and then kFirstAdded the result reads "Salesman: A     Customer: B";
// with no salesman chosen it is "Customer: B".
void Name(TSalesLabel where, const TSalesChoice& choice, const char* prefix, TSalesSelection& s) {
  if (where == L::kNone || choice.ID <= 0) return;
  std::string& label = (where == L::kFirst || where == L::kFirstAdded) ? s.Selection : s.Selection2;
  std::string text = prefix + choice.Text;
  const bool added = where == L::kFirstAdded || where == L::kSecondAdded;
  if (added && !label.empty())
    label += "     " + text;
  else
    label = text;
}

}  // namespace

const TSalesReportEntry& SalesReportEntry(TSalesReport report) {
  return kEntries[static_cast<int>(report)];
}

int SalesSelectionIndex(TSalesReport report) {
  return report == TSalesReport::kInvoiceRegister ? 2 : 5;
}

// The position of the empty string must agree with SalesSelectionIndex: adding or moving a line
// here means changing that index too.
std::vector<std::string> SalesReportStatement(TSalesReport report) {
  if (report == TSalesReport::kInvoiceRegister)
    return {
        "SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Tax1ID, I.Tax2ID, "
        "I.Tax1Code, I.Tax2Code, I.Tax1Rate, I.Tax2Rate, I.TaxableAmount1, "
        "I.TaxableAmount2, I.TaxableAmount3, I.TaxableAmtCode1, I.TaxableAmtCode2, "
        "I.TaxableAmtCode3, I.ExchangeRate, C.CustomerNo, C.CustomerName",
        "From ARInv I LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID", "",
        "ORDER BY I.InvoiceNo"};
  const TAnalysisText& t = AnalysisText(report);
  return {std::string(kLineColumns) + t.Columns,
          "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID",
          t.Joins[0],
          t.Joins[1],
          t.Joins[2],
          "",
          t.Order};
}

TSalesSelection SalesSelection(TSalesReport report, int year, int period,
                               const TSalesChoice& salesman, const TSalesChoice& customer,
                               const TSalesChoice& item_type, const TSalesChoice& item) {
  TSalesSelection s;
  const bool reg = report == TSalesReport::kInvoiceRegister;
  // The register takes a single period, while the analysis reports take all periods up to the
  // chosen one. Those rows give the year-to-date figures, from which SalesLineValues picks out the
  // period's own share.
  s.Line = "WHERE (I.Posted = true) AND (I.GLYear = " + std::to_string(year) +
           (reg ? ") AND (I.GLPeriod = " : ") AND (I.GLPeriod <= ") + std::to_string(period) + ")";
  const TSalesReportEntry& e = SalesReportEntry(report);
  const auto apply = [&](TSalesLabel where, const TSalesChoice& choice, const char* column,
                         const char* prefix) {
    if (where == L::kNone || choice.ID <= 0) return;
    s.Line += std::string("AND (") + column + " = " + std::to_string(choice.ID) + ")";
    Name(where, choice, prefix, s);
  };
  // The calls must run in this order, because an added label appends to what an earlier call
  // wrote. For Sales by Customer, the item type has to fill the second label before the item is
  // appended to it.
  apply(e.Salesman, salesman, "SalesmanID", "Salesman: ");
  apply(e.Customer, customer, "CustomerID", "Customer: ");
  apply(e.ItemType, item_type, "ItemTypeID", "Type: ");
  apply(e.Item, item, "ItemID", "Item: ");
  // A single label keeps its default top of 19. With two, the first moves up to 5 and the second
  // takes 19.
  if (!s.Selection2.empty()) {
    s.SelectionTop = 5;
    s.Selection2Top = 19;
  }
  return s;
}

std::vector<std::string> SalesReportSQL(TSalesReport report, const std::string& line) {
  std::vector<std::string> lines = SalesReportStatement(report);
  lines[SalesSelectionIndex(report)] = line;
  return lines;
}

std::string SalesPeriodColumn(int period, int year) {
  return std::string("------- Period ") + (period > 9 ? "" : "0") + std::to_string(period) + "/" +
         std::to_string(year) + " ------";
}

TSalesLineValues SalesLineValues(double quantity, Currency unit_price, double exchange_rate,
                                 int gl_period, int report_period) {
  TSalesLineValues v;
  v.Domestic = ConvertToDomestic(ValuationValue(quantity, unit_price), exchange_rate);
  // Comparing the period alone is enough, since the selection line already limits the rows to one
  // year. With report period 3, a line from period 2 keeps DomesticP and QuantityP at 0 and counts
  // towards the year only.
  if (gl_period == report_period) {
    v.DomesticP = v.Domestic;
    v.QuantityP = quantity;
  }
  return v;
}

std::string SalesFullName(std::string_view first, std::string_view last) {
  std::string name(first);
  if (!first.empty() && !last.empty()) name += ' ';
  name += last;
  return name;
}

std::string CustomerNamePhone(std::string_view name, std::string_view phone) {
  return std::string(name) + "   " + std::string(phone);
}

std::string FormatSalesQuantity(double quantity) {
  return FloatToStr(quantity);
}

// ---- The invoice register ----

Currency RegisterTax(const TRegisterTaxes& taxes, std::string_view code, double rate) {
  for (int k = 0; k < 3; ++k)
    if (taxes.BucketCodes[k] == code)
      return Cents(static_cast<long double>(taxes.Buckets[k].ToDouble()) * rate / 100);
  return Currency();
}

TRegisterFigures RegisterFigures(const TRegisterTaxes& taxes, Currency invoice_amount,
                                 double exchange_rate) {
  TRegisterFigures f;
  f.Tax1Amount = RegisterTax(taxes, taxes.Tax1Code, taxes.Tax1Rate);
  f.Tax2Amount = RegisterTax(taxes, taxes.Tax2Code, taxes.Tax2Rate);
  // The subtotal is what remains of the invoice after both taxes, not the sum of the taxable
  // buckets, so untaxed amounts are part of it. An invoice of 107.00 with 7.00 tax leaves 100.00,
  // which at a rate of 1.25 gives 125.00 domestic.
  f.Subtotal = invoice_amount - f.Tax1Amount - f.Tax2Amount;
  f.SubDomestic = exchange_rate > 0
                      ? Cents(static_cast<long double>(exchange_rate) * f.Subtotal.ToDouble())
                      : f.Subtotal;
  return f;
}

void TTaxTally::Add(int tax_id, double rate, Currency amount) {
  if (tax_id <= 0) return;
  for (int i = 0; i < count_; ++i) {
    // Rates are compared exactly, so one tax charged at 5 and at 7 percent gets two entries. The
    // search runs before the capacity test, which lets pairs already listed keep adding up when
    // the table is full.
    if (entries_[i].TaxID == tax_id && entries_[i].Rate == rate) {
      entries_[i].Amount += amount;
      return;
    }
  }
  // Inside this class kEntries is the tally's capacity of 50, not the report table of the same
  // name above.
  if (count_ < kEntries) {
    entries_[count_++] = TEntry{tax_id, rate, amount};
    return;
  }
  other_ += amount;
}

// Because the entries stay, a repeated rendering finds its pairs again and each tax keeps its
// line. Without the reset, the second rendering would add to the first one's sums.
void TTaxTally::ResetAmounts() {
  for (TEntry& e : entries_) e.Amount = Currency();
  other_ = Currency();
}

// Gives at most 51 lines: 50 entries plus "Other ". An entry whose amount is 0 still prints, but
// the "Other " line is dropped when its amounts cancel out to 0.
std::vector<std::string> TTaxTally::Lines(const std::function<std::string(int)>& tax_name) const {
  std::vector<std::string> lines;
  lines.reserve(count_ + 1);
  for (int i = 0; i < count_; ++i) {
    const TEntry& e = entries_[i];
    std::string text = tax_name(e.TaxID);
    if (e.Rate > 0) text += " @ " + FloatToStr(e.Rate) + "%   ";
    lines.push_back(text + FormatInvAmount(e.Amount));
  }
  if (other_ != Currency()) lines.push_back("Other " + FormatInvAmount(other_));
  return lines;
}

// ---- The sales history ----

TSalesHistoryValues SalesHistoryValues(const TSalesHistoryLine& line) {
  TSalesHistoryValues v;
  v.Periodppyyyy = std::to_string(line.GLPeriod) + "/" + std::to_string(line.GLYear);
  v.ExtAmount = ValuationValue(line.Quantity, line.UnitPrice);
  v.Domestic = ConvertToDomestic(v.ExtAmount, line.ExchangeRate);
  // The unit cost is not converted, so it counts as domestic currency already. With Domestic at
  // 30.00 and a cost value of 12.00, the profit is 18.00.
  v.Profit = v.Domestic - ValuationValue(line.Quantity, line.UnitCost);
  // A line with a job shows "job - task" in place of the item's description; the separator is
  // there even when a name is empty.
  v.Description = line.JobID < 1 ? line.ItemDescription : line.JobName + " - " + line.TaskName;
  v.FullName = SalesFullName(line.FirstName, line.LastName);
  return v;
}

std::vector<std::string> SalesHistoryStatement() {
  // BuildSalesHistoryFilter's From and Where replace the second and sixth lines, so those two must
  // keep their places.
  return {
      "SELECT D.ARInvoiceID, D.Seq, D.Quantity, D.ItemID, D.UnitPrice, D.UnitCost, "
      "D.JobID, D.TaskID, I.GLYear, I.GLPeriod, I.InvoiceDate, I.InvoiceNo, I.CustomerID, "
      "I.ExchangeRate, It.ItemNo, It.ItemDescription, It.ItemTypeID, C.CustomerName, "
      "C.SalesmanID, S.FirstName, S.LastName",
      kSalesHistoryFrom,
      "LEFT OUTER JOIN Item It on D.ItemID = It.ItemID",
      "LEFT OUTER JOIN Customer C on I.CustomerID = C.CustomerID",
      "LEFT OUTER JOIN Salesman S on C.SalesmanID = S.SalesmanID",
      "WHERE I.Posted = true",
      "ORDER BY I.GLYear DESC, I.GLPeriod DESC, I.InvoiceDate DESC, I.InvoiceNo DESC, "
      "D.Seq"};
}

std::vector<std::string> SalesHistoryExportHeader() {
  return {"GLYear",   "Period",        "Date",      "Invoice no.", "Customer",
          "Item no.", "Description",   "Quantity",  "Unit Price",  "Amount",
          "Domestic", "Exchange Rate", "Unit Cost", "Profit",      "Salesman"};
}

int ReadFilterYear(std::string_view text) {
  long long value = 0;
  // The range test comes before the cast, so the value is sure to fit an int. Year 0 is accepted.
  if (!WholeNumber(text, value) || value < 0 || value > 2050) throw Exception(kFilterYearInvalid);
  return static_cast<int>(value);
}

int ReadFilterPeriod(std::string_view text) {
  long long value = 0;
  if (!WholeNumber(text, value) || value < 1 || value > 12) throw Exception(kFilterPeriodInvalid);
  return static_cast<int>(value);
}

// An identity of 0 or less, an empty invoice number and a date of 0 each mean "no condition".
// YearAll is false by default, so a default-made filter with an empty YearText raises an exception
// instead of selecting all years.
TSalesHistorySQL BuildSalesHistoryFilter(const TSalesHistoryFilter& f) {
  TSalesHistorySQL sql;
  sql.Where = "WHERE (I.Posted = true)";
  const bool dates = f.DateFrom != 0 || f.DateTo != 0;
  sql.Filtered = f.SalesmanID > 0 || f.ItemID > 0 || f.CustomerID > 0 || f.ItemTypeID > 0 ||
                 f.JobID > 0 || f.Time || !f.YearAll || !f.PeriodAll || !f.InvoiceNo.empty() ||
                 dates;
  if (sql.Filtered) {
    const auto add = [&](const std::string& test) { sql.Where += " AND " + test; };
    const auto id = [&](const char* column, int value) {
      if (value > 0) add(std::string("(") + column + " = " + std::to_string(value) + ")");
    };
    id("C.SalesmanID", f.SalesmanID);
    id("D.ItemID", f.ItemID);
    id("I.CustomerID", f.CustomerID);
    id("ItemTypeID", f.ItemTypeID);
    id("JobID", f.JobID);
    if (f.Time) add("(JobID > 0)");
    if (!f.YearAll) add("(GLYear = " + std::to_string(ReadFilterYear(f.YearText)) + ")");
    if (!f.PeriodAll) add("(GLPeriod = " + std::to_string(ReadFilterPeriod(f.PeriodText)) + ")");
    if (!f.InvoiceNo.empty()) {
      // Builds the SQL literal character by character: A'1 becomes 'A''1', with the closing quote
      // added in the call below.
      std::string quoted = "'";
      for (char c : f.InvoiceNo) {
        quoted += c;
        if (c == '\'') quoted += '\'';
      }
      add("(InvoiceNo = " + quoted + "')");
    }
    if (f.DateFrom != 0 && f.DateTo != 0) {
      add("(I.InvoiceDate BETWEEN :DateFrom AND :DateTo)");
      // Params are matched by position, so their order must follow the markers in the text: from,
      // then to. Both end dates are included.
      sql.Params = {f.DateFrom, f.DateTo};
    } else if (f.DateFrom != 0) {
      add("(I.InvoiceDate >= :DateFrom)");
      sql.Params = {f.DateFrom};
    } else if (f.DateTo != 0) {
      add("(I.InvoiceDate <= :DateTo)");
      sql.Params = {f.DateTo};
    }
  }
  // Without a customer, year, period or invoice number, the query starts from the invoice lines;
  // any of these makes it start from the headers. Dates and the salesman do not affect the choice.
  // Starting from headers, the outer join can also return a posted invoice that has no lines, with
  // the line columns null.
  const bool by_lines = f.CustomerID <= 0 && f.YearAll && f.PeriodAll && f.InvoiceNo.empty();
  sql.From = by_lines ? kSalesHistoryFrom : kSalesHistoryFromHeaders;
  return sql;
}

std::string FilterFiscalYearText(int fiscal_year) {
  return fiscal_year > 0 ? std::to_string(fiscal_year) : "1997";
}

std::string EmptyDateMask(const TFormatSettings& fs) {
  return std::string("  ") + fs.DateSeparator + "  " + fs.DateSeparator + "  ";
}

TDateTime ReadDateBox(std::string_view text, const TFormatSettings& fs) {
  // The mask must match exactly, separator included. The resulting 0 is what
  // BuildSalesHistoryFilter takes as an open end of the date range.
  if (text == EmptyDateMask(fs)) return 0;
  return StrToDateWindowed(text, fs);
}

}  // namespace kt7
