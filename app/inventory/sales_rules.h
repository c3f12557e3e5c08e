// The rules of sales analysis and sales history that hold without a window:
// the nine sales reports with their statements and the selections each
// offers, the selection line and title labels of a run, a sold line's
// domestic and period figures, the invoice register's taxes and its tally,
// the sales history's calculated fields, and the history filter's WHERE and
// FROM lines with their date parameters.
//
// Statements are built from integer identifiers and numbers read as
// numbers; the one typed text that reaches the filter (the invoice number)
// goes in as a quoted literal with its inner quotes doubled.
//
// Plain C++ (no Qt). Threads: the caller's; no state beyond the tally.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace kt7 {

inline constexpr char kSalesReportsWindow[] = "frmSalesReports";
inline constexpr char kSalesHistoryWindow[] = "frmSalesHistory";
inline constexpr char kSalesHistoryFilterWindow[] = "frmSalesHistoryFilter";

// In the window's list order.
enum class TSalesReport {
  kInvoiceRegister,
  kByType,
  kByTypeItem,
  kByTypeItemCust,
  kByCustomer,
  kByCustTypeItem,
  kBySalesman,
  kByCusType,
  kByCusTypeCustomer,
};
inline constexpr int kSalesReportCount = 9;

// Where a selection is named: not offered, on the first or the second title
// label, or appended to what that label already holds.
enum class TSalesLabel { kNone, kFirst, kSecond, kFirstAdded, kSecondAdded };

struct TSalesReportEntry {
  const char* Name;       // the list entry and the report's title
  const char* ClassName;  // the report object's class
  TSalesLabel Salesman, Customer, ItemType, Item;
};
const TSalesReportEntry& SalesReportEntry(TSalesReport report);

// The stored statement, one entry per line; the selection line is empty.
std::vector<std::string> SalesReportStatement(TSalesReport report);
// 0-based index of the line that takes the selection: 2 for the register,
// 5 for the analysis reports.
int SalesSelectionIndex(TSalesReport report);

// One chosen lookup: its key (0: nothing chosen) and the text it shows.
struct TSalesChoice {
  int ID = 0;
  std::string Text;
};

// What a run writes: the selection line and the two title labels with
// their tops.
struct TSalesSelection {
  std::string Line;
  std::string Selection, Selection2;
  int SelectionTop = 19, Selection2Top = 0;
};
TSalesSelection SalesSelection(TSalesReport report, int year, int period,
                               const TSalesChoice& salesman, const TSalesChoice& customer,
                               const TSalesChoice& item_type, const TSalesChoice& item);

// The statement with the run's selection line in place.
std::vector<std::string> SalesReportSQL(TSalesReport report, const std::string& line);

// "------- Period 03/2008 ------".
std::string SalesPeriodColumn(int period, int year);
inline constexpr char kSalesYearColumn[] = "-------- Year To Date -------";

// A sold line's figures in the domestic currency.
struct TSalesLineValues {
  Currency Domestic, DomesticP;
  double QuantityP = 0;
};
TSalesLineValues SalesLineValues(double quantity, Currency unit_price, double exchange_rate,
                                 int gl_period, int report_period);

// "First Last", or the two joined when one is empty.
std::string SalesFullName(std::string_view first, std::string_view last);
// The customer's name, three blanks and the telephone.
std::string CustomerNamePhone(std::string_view name, std::string_view phone);

// The four figures of a group: period and year-to-date quantity and amount.
struct TSalesFigures {
  double QuantityP = 0, Quantity = 0;
  Currency AmountP, Amount;
  void Add(double quantity, const TSalesLineValues& v) {
    QuantityP += v.QuantityP;
    Quantity += quantity;
    AmountP += v.DomesticP;
    Amount += v.Domestic;
  }
};
// The quantity figures' general form: "10", "2.5", "-1".
std::string FormatSalesQuantity(double quantity);

// ---- The invoice register ----

struct TRegisterFigures {
  Currency Tax1Amount, Tax2Amount, Subtotal, SubDomestic;
};
// An invoice's two taxes and three taxable buckets as its row stores them.
// (Receivables builds on inventory, so its money rules are out of reach.)
struct TRegisterTaxes {
  std::string Tax1Code, Tax2Code;
  double Tax1Rate = 0, Tax2Rate = 0;
  std::array<std::string, 3> BucketCodes;
  std::array<Currency, 3> Buckets;
};
// The tax of `code` at `rate` percent on the first bucket with that letter,
// rounded to cents; 0 when no bucket has it.
Currency RegisterTax(const TRegisterTaxes& taxes, std::string_view code, double rate);
// Taxes from the buckets, the subtotal, and the subtotal converted at any
// rate above 0 (others convert nothing).
TRegisterFigures RegisterFigures(const TRegisterTaxes& taxes, Currency invoice_amount,
                                 double exchange_rate);

// One total line per tax and rate, in order of first occurrence; the 51st
// and later pairs add up as "Other ".
class TTaxTally {
 public:
  static constexpr int kEntries = 50;
  struct TEntry {
    int TaxID = 0;
    double Rate = 0;
    Currency Amount;
  };
  // Adds one invoice's tax; a tax identity of 0 or less adds nothing.
  void Add(int tax_id, double rate, Currency amount);
  // Before each rendering: amounts to 0, entries and their order kept.
  void ResetAmounts();
  int Count() const { return count_; }
  const TEntry& Entry(int i) const { return entries_[i]; }
  Currency Other() const { return other_; }
  // The printed lines: "GST @ 7%   7.00", a rate-0 tax "Exempt0.00", then
  // "Other 1.00" when the other amount is not 0. `tax_name` gives a tax's
  // name by identity ("" when unknown).
  std::vector<std::string> Lines(const std::function<std::string(int)>& tax_name) const;

 private:
  std::array<TEntry, kEntries> entries_{};
  int count_ = 0;
  Currency other_;
};
inline constexpr char kRegisterTotal[] = "Report Total:";
inline constexpr char kRegisterTotals[] = "Report Totals:";

// ---- The sales history ----

struct TSalesHistoryValues {
  std::string Periodppyyyy;
  Currency ExtAmount, Domestic, Profit;
  std::string Description, FullName;
};
struct TSalesHistoryLine {
  int GLYear = 0, GLPeriod = 0;
  double Quantity = 0;
  Currency UnitPrice, UnitCost;
  double ExchangeRate = 0;
  int JobID = 0;
  std::string ItemDescription, JobName, TaskName, FirstName, LastName;
};
TSalesHistoryValues SalesHistoryValues(const TSalesHistoryLine& line);

inline constexpr char kSalesHistoryFrom[] =
    "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID";
inline constexpr char kSalesHistoryFromHeaders[] =
    "FROM ARInv I LEFT OUTER JOIN ARInvDet D ON I.ARInvoiceID = D.ARInvoiceID";
std::vector<std::string> SalesHistoryStatement();
inline constexpr char kSalesHistoryCaption[] = "Sales History";
inline constexpr char kSalesHistoryFilteredCaption[] = "Sales History (Filtered)";
std::vector<std::string> SalesHistoryExportHeader();

// The filter dialog's state as OK reads it.
struct TSalesHistoryFilter {
  int SalesmanID = 0, ItemID = 0, CustomerID = 0, ItemTypeID = 0, JobID = 0;
  bool Time = false;
  bool YearAll = false, PeriodAll = true;
  std::string YearText, PeriodText, InvoiceNo;
  TDateTime DateFrom = 0, DateTo = 0;
};
struct TSalesHistorySQL {
  bool Filtered = false;          // the window's filter menu item
  std::string From, Where;        // lines 2 and 6
  std::vector<TDateTime> Params;  // by position
};
inline constexpr char kFilterYearInvalid[] = "Year must be between 0 and 2050";
inline constexpr char kFilterPeriodInvalid[] = "Period must be between 1 and 12";
// The year and period boxes read as whole numbers in their up-down ranges;
// anything else raises Exception with the texts above.
int ReadFilterYear(std::string_view text);
int ReadFilterPeriod(std::string_view text);
TSalesHistorySQL BuildSalesHistoryFilter(const TSalesHistoryFilter& f);
// The year box after Reset: the fiscal year, or "1997" when it is below 1.
std::string FilterFiscalYearText(int fiscal_year);
// The text of an empty date box: "  /  /  " with the locale's separator.
std::string EmptyDateMask(const TFormatSettings& fs = FormatSettings);
// A date box's text: the empty mask gives 0, otherwise the date read with
// the two-digit year rule; raises EConvertError for anything else.
TDateTime ReadDateBox(std::string_view text, const TFormatSettings& fs = FormatSettings);

}  // namespace kt7
