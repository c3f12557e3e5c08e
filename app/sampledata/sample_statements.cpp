// The sample's two statement layouts, an income statement and a balance
// sheet, on the account numbers of the sample chart.
#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// One statement line in printed order. Ranges are account numbers, "a-b"
// for a range and a single number for one account, blank-separated; the
// totals are the `Seq` of each total line the amount adds into.
struct TSampleStmtLine {
  int32_t StmtId;
  // Printed position within the statement. Gaps are allowed: the balance sheet goes from 1 to 3.
  int32_t LineNo;
  // The line's identity within its statement, independent of where it prints. Totals refer to it,
  // so renumbering a total line means changing every list that names it.
  int32_t Seq;
  const char* Heading;  // null: a blank line
  const char* Type;
  const char* Ranges;
  // Refers to lines of the same statement only: 27 is Net Income on statement 0 but Sales Tax
  // Payable on statement 1.
  std::array<int32_t, 3> Totals;  // 0: none
};

constexpr char kHeading[] = "Heading";
constexpr char kDetail[] = "Detail";
constexpr char kDetailRevenue[] = "Detail Revenue";
constexpr char kTotal[] = "Total";
constexpr char kTotalRevenue[] = "Total Revenue";

// Each detail line names every total it belongs to, and total lines themselves add into nothing.
// Gross Sales goes straight into Net Sales (6), Income Before Tax (19) and Net Income (27). If 6
// also fed 19, sales would count twice there.
constexpr std::array<int32_t, 3> kIncome = {6, 19, 27};
constexpr std::array<int32_t, 3> kExpense = {17, 19, 27};
constexpr std::array<int32_t, 3> kCurrentAsset = {5, 11, 0};
constexpr std::array<int32_t, 3> kFixedAsset = {9, 11, 0};
constexpr std::array<int32_t, 3> kLiability = {20, 24, 0};
constexpr std::array<int32_t, 3> kNone = {0, 0, 0};

// Income Tax adds into 27 alone, which keeps it out of Income Before Tax. On the balance sheet,
// Total Equity takes 3110-9999, a range that also spans the sales and expense accounts, so the
// result to date is part of equity without a line of its own.
constexpr TSampleStmtLine kLines[] = {
    {0, 2, 7, "Sales", kHeading, "", kNone},
    {0, 3, 4, "  Gross Sales", kDetailRevenue, "4000-4999", kIncome},
    {0, 4, 5, "  Less: Cost of Goods Sold", kDetailRevenue, "5000", kIncome},
    {0, 5, 6, "Net Sales", kTotalRevenue, "", kNone},
    {0, 6, 2, nullptr, kHeading, "", kNone},
    {0, 7, 3, "Operating Expenses", kHeading, "", kNone},
    {0, 8, 10, "  Advertising", kDetail, "5126", kExpense},
    {0, 9, 20, "  Auto Supplies", kDetail, "5110", kExpense},
    {0, 10, 13, "  Depreciation", kDetail, "7121-7122", kExpense},
    {0, 11, 25, "  Freight", kDetail, "5128", kExpense},
    {0, 12, 14, "  Gain/Loss Foreign Exchange", kDetail, "9020-9021", kExpense},
    {0, 13, 9, "  Management & Administration", kDetail, "5115 5118-5124 9025", kExpense},
    {0, 14, 16, "  Salary", kDetail, "3111 8000", kExpense},
    {0, 15, 21, "  Meals & Entertainment", kDetail, "5116", kExpense},
    {0, 16, 15, "  Misc Income and Expense", kDetail, "7820", kExpense},
    {0, 17, 8, "  Office Expenses", kDetail, "5111-5114 5125", kExpense},
    {0, 18, 24, "  Purchase Discounts", kDetail, "9030-9032", kExpense},
    {0, 19, 11, "  Rent on Building", kDetail, "6000", kExpense},
    {0, 20, 23, "  Small Tools", kDetail, "5127", kExpense},
    {0, 21, 22, "  Travelling", kDetail, "5117", kExpense},
    {0, 22, 12, "  Utilities", kDetail, "6002-6005", kExpense},
    {0, 23, 17, "Total Operating Expenses", kTotal, "", kNone},
    {0, 24, 18, nullptr, kHeading, "", kNone},
    {0, 25, 19, "Income Before Tax", kTotalRevenue, "", kNone},
    {0, 26, 26, "  Income Tax", kDetail, "9075", {27, 0, 0}},
    {0, 27, 27, "Net Income", kTotalRevenue, "", kNone},
    {1, 1, 12, "ASSETS", kHeading, "", kNone},
    {1, 3, 1, "Current Assets", kHeading, "", kNone},
    {1, 4, 2, "  Banks", kDetail, "1005-1007", kCurrentAsset},
    {1, 5, 3, "  Accounts Receivable", kDetail, "1110-1140", kCurrentAsset},
    {1, 6, 26, "  Sales Tax Receivable", kDetail, "1195", kCurrentAsset},
    {1, 7, 4, "  Inventory", kDetail, "1200-1210", kCurrentAsset},
    {1, 8, 5, "Total Current Assets", kTotal, "", kNone},
    {1, 9, 6, nullptr, kHeading, "", kNone},
    {1, 10, 7, "Fixed Assets", kDetail, "1721-1722", kFixedAsset},
    {1, 11, 8, "  Less: Accum Depreciation", kDetail, "1821-1822", kFixedAsset},
    {1, 13, 9, "Total Fixed Assets", kTotal, "", kNone},
    {1, 14, 11, "Total Assets", kTotal, "", kNone},
    {1, 15, 14, nullptr, kHeading, "", kNone},
    {1, 16, 16, nullptr, kHeading, "", kNone},
    {1, 17, 15, "LIABILITIES & EQUITY", kHeading, "", kNone},
    {1, 18, 17, "Liabilities", kHeading, "", kNone},
    {1, 19, 18, "  Accounts Payable", kDetail, "2110-2140", kLiability},
    {1, 20, 27, "  Sales Tax Payable", kDetail, "2040-2042", kLiability},
    {1, 21, 19, "  Income Tax Payable", kDetail, "2050", kLiability},
    {1, 22, 25, "  Revenue Collected in Advance", kDetail, "2001", kLiability},
    {1, 24, 20, "Total Liabilities", kTotal, "", kNone},
    {1, 25, 21, nullptr, kHeading, "", kNone},
    {1, 26, 22, "Total Equity", kDetail, "3110-9999", {24, 0, 0}},
    {1, 27, 24, "Total Liabilities & Equity", kTotal, "", kNone},
};

// The lines in the order the tables take them: by statement, then `Seq`.
std::vector<const TSampleStmtLine*> LinesBySeq() {
  // Pointers into the constant table, so sorting leaves the printed order of kLines untouched and
  // the result stays valid after return.
  std::vector<const TSampleStmtLine*> lines;
  for (const TSampleStmtLine& line : kLines) lines.push_back(&line);
  // No two lines of a statement share a Seq, so the order is fully determined although std::sort
  // is not stable. Statement 0 ends with Seq 27 and statement 1 follows with Seq 1.
  std::sort(lines.begin(), lines.end(), [](const auto* a, const auto* b) {
    return std::pair(a->StmtId, a->Seq) < std::pair(b->StmtId, b->Seq);
  });
  return lines;
}

}  // namespace

// The IDs 0 and 1 are the StmtId values used in kLines.
std::vector<TSampleRow> FStmtRows(const TSampleContext&) {
  return {{0, "Income Statement", "Net Change: Compare budget"},
          {1, "Balance Sheet", "Balance: Compare year"}};
}

std::vector<TSampleRow> FStmtCtlRows(const TSampleContext&) {
  return {{3}};
}

// LineNo is stored as a field because row order does not give the printed order: "Sales" has Seq 7
// and follows Net Sales, Seq 6, here, yet prints above it.
std::vector<TSampleRow> FStmtLinRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  for (const TSampleStmtLine* l : LinesBySeq())
    rows.push_back({l->StmtId, l->Seq, l->LineNo, TextOrNull(l->Heading), l->Type});
  return rows;
}

std::vector<TSampleRow> FStmtLAcRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  for (const TSampleStmtLine* l : LinesBySeq()) {
    // Headings and totals have an empty string, which yields no items and so no rows.
    std::istringstream ranges(l->Ranges);
    std::vector<std::string> items;
    for (std::string range; ranges >> range;) items.push_back(range);
    // A text sort gives numeric order here because all account numbers have four digits.
    std::sort(items.begin(), items.end());
    for (const std::string& range : items) {
      // "5118-5124" splits at position 4 into "5118" and "5124". "5000" has no dash, so substr
      // takes the whole text and the range end is null, marking a single account.
      const size_t dash = range.find('-');
      rows.push_back({l->StmtId, l->Seq, range.substr(0, dash),
                      dash == std::string::npos ? kNull : Variant(range.substr(dash + 1))});
    }
  }
  return rows;
}

// Writes one row per total a line feeds, three for an expense line and one for Income Tax. Zeros
// are padding and can be skipped because no line has Seq 0.
std::vector<TSampleRow> FStmtLToRows(const TSampleContext&) {
  std::vector<TSampleRow> rows;
  for (const TSampleStmtLine* l : LinesBySeq())
    for (const int32_t total : l->Totals)
      if (total != 0) rows.push_back({l->StmtId, l->Seq, total, kNull});
  return rows;
}

}  // namespace kt7
