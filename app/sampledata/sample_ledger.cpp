// The sample chart of accounts: 72 accounts whose identifiers and numbers
// every other sample table relies on. Identifiers 6 and 25 are not used;
// the last three accounts came after the chart was first numbered, so they
// follow 9032 out of number order.
//
// The Canadian chart differs only in names: the currencies are named by
// their codes and the tax accounts by their taxes.
#include <string>
#include <string_view>

#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// Turns one constant list of accounts into the rows of the chart, one row per entry in list order.
// GLAccntRows walks the list and copies the fields, except that the Canadian variant passes the
// name through CanadianAccountName first; identifiers, numbers and types are the same in both
// variants. The types go into the rows as these 16-bit numbers, so renumbering an enumerator
// changes what the table stores.
enum TAccountType : int16_t { kAsset = 1, kLiability = 2, kRevenue = 3, kExpense = 4, kEquity = 5 };

// One entry of the chart. Other rows refer to Id, not to Number: the task types book to 34, which
// is account 4000, and the taxes to 19, 20 and 21. The name of a currency account must keep the
// words Domestic, Foreign 1 or Foreign 2, since its Canadian name is made by replacing them.
struct TSampleAccount {
  int32_t Id;
  const char* Number;
  TAccountType Type;
  const char* Name;     // generic
  const char* TaxName;  // Canadian name of a tax account, else nullptr
};

// An entry's place does not give its identifier: the gap at 6 puts identifier 7 at index 5, and
// the gap at 25 puts 26 at index 23. The type cannot be told from the number either: 1821 is a
// liability numbered among the assets, and 3111 is an expense right after the equity account 3110.
constexpr TSampleAccount kAccounts[] = {
    {1, "1005", kAsset, "Bank - Domestic", nullptr},
    {2, "1006", kAsset, "Bank - Foreign 1", nullptr},
    {3, "1007", kAsset, "Bank - Foreign 2", nullptr},
    {4, "1110", kAsset, "Accounts Receivable - Domestic", nullptr},
    {5, "1111", kAsset, "Accounts Receivable Journal - Domestic", nullptr},
    {7, "1120", kAsset, "Accounts Receivable - Foreign 1", nullptr},
    {8, "1121", kAsset, "Accounts Receivable Journal - Foreign 1", nullptr},
    {9, "1122", kAsset, "Exchange on Foreign Receivables - Foreign 1", nullptr},
    {10, "1130", kAsset, "Accounts Receivable - Foreign 2", nullptr},
    {11, "1131", kAsset, "Accounts Receivable Journal - Foreign 2", nullptr},
    {12, "1132", kAsset, "Exchange on Foreign Receivables - Foreign 2", nullptr},
    {13, "1195", kAsset, "Tax1 (GST) Receivable", "GST Receivable"},
    {14, "1200", kAsset, "Inventory", nullptr},
    {15, "1721", kAsset, "Computer Equipment", nullptr},
    {16, "1722", kAsset, "Furniture and Fixtures", nullptr},
    {17, "1821", kLiability, "Accumulated Depreciation Computer Equipment", nullptr},
    {18, "1822", kLiability, "Accumulated Depreciation Furniture and Fixtures", nullptr},
    {19, "2040", kLiability, "Tax1 (GST) Payable", "GST Payable"},
    {20, "2041", kLiability, "Tax2 Payable", "PST Payable"},
    {21, "2042", kLiability, "Tax3 Payable", "HST Payable"},
    {22, "2050", kLiability, "Accrued Income Tax Payable", nullptr},
    {23, "2110", kLiability, "Accounts Payable - Domestic", nullptr},
    {24, "2111", kLiability, "Accounts Payable Journal - Domestic", nullptr},
    {26, "2120", kLiability, "Accounts Payable - Foreign 1", nullptr},
    {27, "2121", kLiability, "Accounts Payable Journal - Foreign 1", nullptr},
    {28, "2122", kLiability, "Exchange on Foreign Payables - Foreign 1", nullptr},
    {29, "2130", kLiability, "Accounts Payable - Foreign 2", nullptr},
    {30, "2131", kLiability, "Accounts Payable Journal - Foreign 2", nullptr},
    {31, "2132", kLiability, "Exchange on Foreign Payables - Foreign 2", nullptr},
    {32, "3110", kEquity, "Retained Earnings", nullptr},
    {33, "3111", kExpense, "Salary", nullptr},
    {34, "4000", kRevenue, "Sales", nullptr},
    {35, "4910", kRevenue, "Cash Discounts - Domestic", nullptr},
    {36, "4920", kRevenue, "Cash Discounts - Foreign 1", nullptr},
    {37, "4930", kRevenue, "Cash Discounts - Foreign 2", nullptr},
    {38, "5000", kExpense, "Cost of Goods Sold", nullptr},
    {39, "5110", kExpense, "Auto Supplies", nullptr},
    {40, "5111", kExpense, "Office Supplies", nullptr},
    {41, "5112", kExpense, "Courier", nullptr},
    {42, "5113", kExpense, "Telephone - Line Charge", nullptr},
    {43, "5114", kExpense, "Postage", nullptr},
    {44, "5115", kExpense, "Banking Charges", nullptr},
    {45, "5116", kExpense, "Meals and Entertainment", nullptr},
    {46, "5117", kExpense, "Travelling", nullptr},
    {47, "5118", kExpense, "Professional Fees", nullptr},
    {48, "5119", kExpense, "Business Taxes and Licenses", nullptr},
    {49, "5120", kExpense, "Charitable Donations", nullptr},
    {50, "5121", kExpense, "Courses and Training", nullptr},
    {51, "5122", kExpense, "Dues and Memberships", nullptr},
    {52, "5123", kExpense, "Magazines and Books", nullptr},
    {53, "5124", kExpense, "Promo and Gifts", nullptr},
    {54, "5125", kExpense, "Telephone - Long Distance Charges", nullptr},
    {55, "5126", kExpense, "Advertising - Yellow Pages", nullptr},
    {56, "5127", kExpense, "Small Tools", nullptr},
    {57, "6000", kExpense, "Rent on Building", nullptr},
    {58, "6002", kExpense, "Electricity", nullptr},
    {59, "6003", kExpense, "Insurance", nullptr},
    {60, "6004", kExpense, "Water", nullptr},
    {61, "6005", kExpense, "Property Taxes", nullptr},
    {62, "7121", kExpense, "Depreciation Computer Equipment", nullptr},
    {63, "7122", kExpense, "Depreciation Furniture and Fixtures", nullptr},
    {64, "7820", kExpense, "Misc Income and Expense", nullptr},
    {65, "8000", kExpense, "Management Compensation", nullptr},
    {66, "9020", kExpense, "Gain/Loss Foreign Exchange - Foreign 1", nullptr},
    {67, "9021", kExpense, "Gain/Loss Foreign Exchange - Foreign 2", nullptr},
    {68, "9025", kExpense, "Bad Debts", nullptr},
    {69, "9030", kExpense, "Purchase Discounts - Domestic", nullptr},
    {70, "9031", kExpense, "Purchase Discounts - Foreign 1", nullptr},
    {71, "9032", kExpense, "Purchase Discounts - Foreign 2", nullptr},
    {72, "2001", kLiability, "Revenue Collected in Advance", nullptr},
    {73, "5128", kExpense, "Freight", nullptr},
    {74, "9075", kExpense, "Income Tax", nullptr},
};

// The Canadian name of an account: the currency names become their codes.
std::string CanadianAccountName(const TSampleAccount& account) {
  // A tax name replaces the whole text, since swapping currency words could not produce it: "Tax1
  // (GST) Receivable" becomes "GST Receivable". Accounts 13, 19, 20 and 21 leave here.
  if (account.TaxName != nullptr) return account.TaxName;
  // The digit is part of the searched text, so the plain word Foreign stays: "Exchange on Foreign
  // Receivables - Foreign 1" becomes "Exchange on Foreign Receivables - USD".
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"Domestic", "CAD"}, {"Foreign 1", "USD"}, {"Foreign 2", "GBP"}};
  std::string name = account.Name;
  for (const auto& [generic, code] : kCodes) {
    const size_t at = name.find(generic);
    // An account without a currency word, such as Inventory, keeps its name; without this test,
    // replace would throw std::out_of_range on npos. In "Bank - Foreign 1" the match starts at 7
    // and covers 9 characters, which leaves "Bank - USD".
    if (at != std::string::npos) name.replace(at, generic.size(), code);
  }
  return name;
}

}  // namespace

// Gives seven values per account in the table's field order. FillSampleTable refuses a row with
// the wrong number of values but does not notice two values swapped, so a change of order must be
// made here by hand.
std::vector<TSampleRow> GLAccntRows(const TSampleContext& c) {
  std::vector<TSampleRow> rows;
  rows.reserve(std::size(kAccounts));
  for (const TSampleAccount& account : kAccounts) {
    // The number is compared as a string_view because == on two char pointers would compare
    // addresses, not text. The flag comes out true for one row, identifier 32; giving that account
    // another number means changing the literal here too.
    rows.push_back({
        account.Id, account.Number,
        c.Canadian() ? Variant(CanadianAccountName(account)) : Variant(account.Name),
        "",  // Notes
        static_cast<int16_t>(account.Type),
        std::string_view(account.Number) == "3110",  // RetainedEarnings
        false,                                       // Suspended
    });
  }
  return rows;
}

}  // namespace kt7
