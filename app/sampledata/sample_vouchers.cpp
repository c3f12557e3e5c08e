// The ledger side of the sample: 34 unposted journal vouchers and the
// budgets of the income-statement accounts. The payable and receivable
// vouchers are made from the sample invoices themselves, so an invoice and
// its voucher cannot disagree; they carry the invoice's date, and a sale is
// costed at the sample's fixed sale cost of each item, not at the item's
// running average cost. Posting the vouchers gives the ledger its balances.
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/common/company_schema.h"
#include "app/receivables/ar_money.h"
#include "app/sampledata/sample_documents.h"
#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// A voucher line given by account number; the opening voucher's amounts
// grow by `PerMonth` for each month of the fiscal year up to its start.
struct TFixedLine {
  // The number as text, turned into an identifier through AccountIds; a number that the chart
  // lacks makes the lookup throw.
  const char* Account;
  // Positive is a debit, negative a credit.
  int64_t Cents;
  // In the opening voucher the fixed amounts and the monthly amounts each add up to zero on their
  // own, so it balances for any number of months. A change to one amount needs a counterpart in
  // the same column.
  int64_t PerMonth = 0;
};

struct TLedgerVoucher {
  const char* Canadian;  // the description; null: not a ledger voucher
  const char* Generic;   // null: as the Canadian
  // When set, last month's number and year are put between the description and Ending.
  bool Reconciliation;   // the description ends in the month of P1
  const char* Ending;
  std::vector<TFixedLine> Lines;
};

// The ten ledger vouchers in number order (1001, 1002, 1015 to 1022).
const std::vector<TLedgerVoucher>& LedgerVouchers() {
  // The place in this list matters: kOrder refers to it, and SampleVouchers treats 0, 1 and 9
  // specially. The amounts build on each other. The first conversion adds 7050 for 15000 at 1.47,
  // that is 15000 times 0.47. The last one works on what the vouchers between them leave: 15000
  // plus 18500 received less 8 of bank charges is 33492, and half of it, for the rate 1.5, is
  // 16746. So a changed opening balance, payment or charge must be followed through to the
  // conversion.
  static const std::vector<TLedgerVoucher> vouchers = {
      {"To record setup of company",
       nullptr,
       false,
       "",
       {{"1005", 20000'00},
        {"1006", 15000'00},
        {"9020", 7050'00},
        {"1007", 700'00},
        {"9021", 938'00},
        {"1111", 51500'00},
        {"1121", 18500'00},
        {"9020", 8695'00},
        {"1131", 6000'00},
        {"9021", 8040'00},
        {"1200", 118296'00},
        {"1721", 8000'00},
        {"1722", 9000'00},
        {"1821", -4000'00, -100'00},
        {"1822", -5000'00, -125'00},
        {"2050", 0, -1750'00},
        {"3110", -262719'00, 11125'00},
        {"3111", 0, 20250'00},
        {"4000", 0, -79875'00},
        {"5000", 0, 45000'00},
        {"5110", 0, 200'00},
        {"5111", 0, 300'00},
        {"5112", 0, 250'00},
        {"5113", 0, 450'00},
        {"5114", 0, 150'00},
        {"5115", 0, 80'00},
        {"5125", 0, 250'00},
        {"5126", 0, 200'00},
        {"6000", 0, 1500'00},
        {"6002", 0, 120'00},
        {"7121", 0, 100'00},
        {"7122", 0, 125'00},
        {"9075", 0, 1750'00}}},
      {"To record month-end currency conversion to CAD@ 1.47/2.34",
       "To record month-end currency conversion @ 1.47/2.34",
       false,
       "",
       {{"1006", 7050'00},
        {"9020", -7050'00},
        {"1122", 8695'00},
        {"9020", -8695'00},
        {"1007", 938'00},
        {"9021", -938'00},
        {"1132", 8040'00},
        {"9021", -8040'00}}},
      {"To record AR payments entered to old system",
       nullptr,
       false,
       "",
       {{"1005", 51500'00},
        {"1006", 18500'00},
        {"1007", 6000'00},
        {"1111", -51500'00},
        {"1121", -18500'00},
        {"1131", -6000'00}}},
      {"To record depreciation",
       nullptr,
       false,
       "",
       {{"1821", -100'00}, {"1822", -125'00}, {"7121", 100'00}, {"7122", 125'00}}},
      {"To accrue income tax", nullptr, false, "", {{"2050", -1750'00}, {"9075", 1750'00}}},
      {"To record salary", nullptr, false, "", {{"1005", -20250'00}, {"3111", 20250'00}}},
      {"To reconcile CAD bank to ",
       "To reconcile Domestic bank to ",
       true,
       "",
       {{"5115", 15'00}, {"1005", -15'00}}},
      {"To reconcile USD bank to ",
       "To reconcile Foreign 1 bank to ",
       true,
       " @1.5",
       {{"5115", 12'00}, {"1006", -8'00}, {"9020", -4'00}}},
      {"To reconcile GBP bank to ",
       "To reconcile Foreign 2 bank to ",
       true,
       " @2.2",
       {{"5115", 8'80}, {"1007", -4'00}, {"9021", -4'80}}},
      {"To record month-end currency conversion to CAD@ 1.5/2.2",
       "To record month-end currency conversion @ 1.5/2.2",
       false,
       "",
       {{"1006", 16746'00},
        {"9020", -16746'00},
        {"1122", 5928'75},
        {"9020", -5928'75},
        {"1007", 8035'20},
        {"9021", -8035'20},
        {"1132", 1579'44},
        {"9021", -1579'44}}},
  };
  return vouchers;
}

// The vouchers in number order: a ledger voucher (by its place above), or
// the voucher of a payable or receivable invoice (by its identifier).
enum class TVoucherKind { Ledger, Payable, Receivable };
struct TVoucherRef {
  TVoucherKind Kind;
  // Depends on Kind: a place in LedgerVouchers, a payable invoice's identifier, or a sale's index
  // in SampleSales.
  int32_t Ref;
};
// The position gives the voucher its number and its identifier, so position 14, the third ledger
// voucher, is number 1015. An entry put in the middle renumbers all that follow. The invoices need
// not be in order of their identifiers: payables 9 and 10 stand before 8.
constexpr TVoucherRef kOrder[] = {
    {TVoucherKind::Ledger, 0},     {TVoucherKind::Ledger, 1},      {TVoucherKind::Payable, 0},
    {TVoucherKind::Receivable, 0}, {TVoucherKind::Receivable, 1},  {TVoucherKind::Payable, 1},
    {TVoucherKind::Payable, 2},    {TVoucherKind::Payable, 3},     {TVoucherKind::Receivable, 2},
    {TVoucherKind::Receivable, 3}, {TVoucherKind::Receivable, 4},  {TVoucherKind::Payable, 4},
    {TVoucherKind::Payable, 5},    {TVoucherKind::Payable, 6},     {TVoucherKind::Ledger, 2},
    {TVoucherKind::Ledger, 3},     {TVoucherKind::Ledger, 4},      {TVoucherKind::Ledger, 5},
    {TVoucherKind::Ledger, 6},     {TVoucherKind::Ledger, 7},      {TVoucherKind::Ledger, 8},
    {TVoucherKind::Ledger, 9},     {TVoucherKind::Payable, 7},     {TVoucherKind::Payable, 9},
    {TVoucherKind::Payable, 10},   {TVoucherKind::Receivable, 5},  {TVoucherKind::Payable, 8},
    {TVoucherKind::Receivable, 6}, {TVoucherKind::Receivable, 7},  {TVoucherKind::Receivable, 8},
    {TVoucherKind::Receivable, 9}, {TVoucherKind::Receivable, 10}, {TVoucherKind::Receivable, 11},
    {TVoucherKind::Payable, 11},
};
constexpr int32_t kFirstVoucherNo = 1001;

// Receivable vouchers use these identifiers directly, while ledger vouchers look accounts up by
// number. They have to match the rows of the sample chart and the same constants in the stock
// rows.
constexpr int32_t kSalesAccount = 34;  // 4000
constexpr int32_t kCostOfSales = 38;   // 5000
constexpr int32_t kInventory = 14;     // 1200

// A row's field by name.
const Variant& Field(const char* table, const TSampleRow& row, std::string_view name) {
  // The table has to be one that FindCompanyTable knows, and the row must hold its values in the
  // order of the table's field definitions, since the field's index is used on the row. The result
  // refers into the row and lives no longer than it.
  const TTableDef* def = FindCompanyTable(table);
  for (size_t i = 0; i < def->Fields.size(); ++i)
    if (def->Fields[i].Name == name) return row[i];
  // A misspelt field name ends here instead of reading some other column.
  throw std::logic_error(std::string(table) + " has no field " + std::string(name));
}

// The sample chart's identifiers by account number.
std::map<std::string, int32_t> AccountIds(const TSampleContext& c) {
  std::map<std::string, int32_t> accounts;
  for (const TSampleRow& row : GLAccntRows(c))
    accounts[Field("GLAccnt", row, "GLAccount").AsString()] =
        Field("GLAccnt", row, "GLAccountID").AsInteger();
  return accounts;
}

// What a voucher takes from the currencies: rate, gain/loss, payable and
// receivable accounts.
struct TCurrencyAccounts {
  // Home currency for one unit of this currency.
  double Rate = 1;
  // 0 means that the currency has none, and then no balancing line is written.
  int32_t GainLoss = 0;
  int32_t Payable = 0;
  int32_t Receivable = 0;
};

}  // namespace

// Walks kOrder and builds one voucher for each entry, from the fixed texts and amounts or from the
// matching invoice. Currencies, tax accounts and invoices are fetched once before the loop. Within
// a voucher, positive amounts are debits and negative ones credits, and the lines are meant to add
// up to zero.
std::vector<TSampleVoucher> SampleVouchers(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  const std::map<std::string, int32_t> accounts = AccountIds(c);
  std::map<int32_t, TCurrencyAccounts> currencies;
  for (const TSampleRow& row : CurrencyRows(c)) {
    TCurrencyAccounts& a = currencies[row[0].AsInteger()];
    const Variant& rate = Field("Currency", row, "ExchangeRate");
    // A null rate counts as 1, so amounts in that currency pass unchanged.
    a.Rate = rate.IsClear() ? 1.0 : rate.AsDouble();
    const Variant& gain_loss = Field("Currency", row, "GainLossExchangeGLAccntID");
    a.GainLoss = gain_loss.IsClear() ? 0 : gain_loss.AsInteger();
    a.Payable = Field("Currency", row, "APGLAccountID").AsInteger();
    a.Receivable = Field("Currency", row, "ARGLAccountID").AsInteger();
  }
  std::map<int32_t, int32_t> tax_accounts;
  for (const TSampleRow& row : TaxRows(c))
    tax_accounts[row[0].AsInteger()] = Field("Tax", row, "TaxGLAccountID").AsInteger();
  // Kept in a variable for the whole loop, because the payable case holds references into these
  // rows.
  const std::vector<TSampleRow> payables = APInvRows(c);
  const std::vector<TSampleRow> payable_lines = APInvDetRows(c);
  const auto sales = SampleSales();
  // The number of the period serves as the count of fiscal months that have passed. If it is 3,
  // account 1821 opens at -4000 less 3 times 100, which is -4300.
  const int m = p.TwoMonthsAgo;

  std::vector<TSampleVoucher> vouchers;
  vouchers.reserve(std::size(kOrder));
  for (const TVoucherRef& ref : kOrder) {
    TSampleVoucher& v = vouchers.emplace_back();
    // The new voucher is already counted in the size, hence the -1: the first gets 1001 + 1 - 1 =
    // 1001.
    v.Number = kFirstVoucherNo + static_cast<int32_t>(vouchers.size()) - 1;
    auto line = [&v](int32_t account, Currency amount) { v.Lines.push_back({account, amount}); };
    switch (ref.Kind) {
      case TVoucherKind::Ledger: {
        const TLedgerVoucher& l = LedgerVouchers()[ref.Ref];
        // The setup voucher and the first conversion close the month before last; the other ledger
        // vouchers belong to last month.
        const bool opening = ref.Ref <= 1;
        v.Source = "GL";
        v.TransType = "JV";
        v.Year = opening ? p.TwoMonthsAgoYear : p.LastMonthYear;
        v.Period = opening ? p.TwoMonthsAgo : p.LastMonth;
        v.Date = opening ? p.EndOfTwoMonthsAgo() : p.EndOfLastMonth();
        // The Canadian text also serves the generic sample where no generic one is given.
        v.Description = c.Canadian() || l.Generic == nullptr ? l.Canadian : l.Generic;
        if (l.Reconciliation)
          v.Description += std::to_string(p.LastMonth) + "/" + std::to_string(p.LastMonthYear);
        v.Description += l.Ending;
        // The two currency conversions undo themselves next period.
        v.AutoReverse = ref.Ref == 1 || ref.Ref == 9;
        for (const TFixedLine& f : l.Lines)
          line(accounts.at(f.Account), Cents(f.Cents + f.PerMonth * m));
        break;
      }
      case TVoucherKind::Payable: {
        // The identifier is used as a position, so APInvRows must return invoice n as its row n,
        // counted from 0.
        const TSampleRow& inv = payables.at(ref.Ref);
        const TCurrencyAccounts& cur = currencies.at(Field("APInv", inv, "CurrencyID").AsInteger());
        const Currency amount = Field("APInv", inv, "InvoiceAmount").AsCurrency();
        v.Source = "AP";
        v.TransType = "Inv";
        v.Year = static_cast<uint16_t>(Field("APInv", inv, "GLYear").AsInteger());
        v.Period = static_cast<uint16_t>(Field("APInv", inv, "GLPeriod").AsInteger());
        v.Date = Field("APInv", inv, "InvoiceDate").AsDateTime();
        v.Description = "AP Invoice " + Field("APInv", inv, "InvoiceNo").AsString();
        v.VendorId = Field("APInv", inv, "VendorID").AsInteger();
        v.APInvoiceId = ref.Ref;
        // The sum of the converted lines, kept so that the gain/loss line can make up the exact
        // difference, rounding included.
        Currency home;
        for (const TSampleRow& d : payable_lines) {
          if (d[0].AsInteger() != ref.Ref) continue;
          const Currency converted =
              ExtendedAmount(cur.Rate, Field("APInvDet", d, "GLAmount").AsCurrency());
          home += converted;
          line(Field("APInvDet", d, "GLAccountID").AsInteger(), converted);
        }
        // The payable account is credited in the invoice's own currency. An invoice of 100.00 at
        // 1.5 gives a debit of 150.00, a credit here of 100.00 and a gain/loss line of 100 - 150 =
        // -50.00, which add up to zero.
        line(cur.Payable, -amount);
        // Without a gain/loss account nothing takes up a difference, so the voucher balances only
        // if the converted lines equal the invoice amount.
        if (cur.GainLoss != 0) line(cur.GainLoss, amount - home);
        break;
      }
      case TVoucherKind::Receivable: {
        const TSampleSale& s = sales[ref.Ref];
        const TCurrencyAccounts& cur = currencies.at(s.CurrencyId);
        // The rate comes from the sale itself, not from the currency as for payables; 0 stands for
        // no rate.
        const double rate = s.ExchangeRate == 0 ? 1.0 : s.ExchangeRate;
        const TSampleSaleTotals totals = SampleSaleTotals(s);
        v.Source = "AR";
        v.TransType = "Inv";
        v.Year = s.CurrentMonth ? p.CurrentYear : p.LastMonthYear;
        v.Period = s.CurrentMonth ? p.CurrentMonth : p.LastMonth;
        v.Date = SampleDocumentDate(p, s.CurrentMonth, s.Day);
        v.Description =
            "AR Invoice " + std::to_string(kFirstSampleInvoiceNo + static_cast<int>(ref.Ref));
        v.CustomerId = s.CustomerId;
        v.ARInvoiceId = ref.Ref;
        // Collects sales and taxes as a positive sum, although their lines are written with a
        // minus.
        Currency credits;
        for (const TSampleSaleLine& l : s.Lines) {
          const Currency sale = ExtendedAmount(rate, ExtendedAmount(l.Quantity(), l.UnitPrice()));
          credits += sale;
          line(kSalesAccount, -sale);
          // Cost and inventory cancel each other, so they stay out of the credits. The cost is not
          // multiplied by the rate.
          if (SampleItemStocked(l.ItemId)) {
            const Currency cost = ExtendedAmount(l.Quantity(), SampleSaleCost(l.ItemId));
            line(kCostOfSales, cost);
            line(kInventory, -cost);
          }
        }
        if (s.Taxes != TSampleTaxes::None) line(tax_accounts.at(1), -totals.Tax1);
        // Tax 2 appears only together with tax 1; a sale with any other tax setting than None or
        // Both has just the tax 1 line.
        if (s.Taxes == TSampleTaxes::Both) line(tax_accounts.at(2), -totals.Tax2);
        credits += totals.Tax1 + totals.Tax2;
        line(cur.Receivable, totals.Amount());
        // Mirrors the payable side: an untaxed sale of 200.00 at 1.5 credits 300.00, debits the
        // receivable account 200.00 and puts the remaining 100.00 here.
        if (cur.GainLoss != 0) line(cur.GainLoss, credits - totals.Amount());
        break;
      }
    }
    // The voucher's amount is the sum of its debits alone, as all lines together would give zero.
    // The depreciation voucher has 100 + 125 = 225.
    for (const TSampleVoucher::TLine& l : v.Lines)
      if (l.Amount > Currency()) v.Amount += l.Amount;
  }
  return vouchers;
}

std::vector<TSampleRow> JVRows(const TSampleContext& c) {
  std::vector<TSampleRow> rows;
  // Identifiers count from 0 in voucher order. JVDetRows counts the same way over the same list,
  // and that alone ties the details to their vouchers.
  int32_t id = 0;
  for (const TSampleVoucher& v : SampleVouchers(c)) {
    // Only negative values mean "none"; 0 has to pass, because the first payable and the first
    // receivable invoice have identifier 0.
    auto id_or_null = [](int32_t value) { return value < 0 ? kNull : Variant(value); };
    rows.push_back({id++, int16_t(v.Year), int16_t(v.Period), v.Number, v.Source, v.TransType,
                    DateValue(v.Date), v.Description, id_or_null(v.VendorId),
                    id_or_null(v.APInvoiceId), kNull, id_or_null(v.CustomerId),
                    id_or_null(v.ARInvoiceId), kNull, v.Amount, false, v.AutoReverse});
  }
  return rows;
}

std::vector<TSampleRow> JVDetRows(const TSampleContext& c) {
  std::vector<TSampleRow> rows;
  rows.reserve(267);
  int32_t id = 0;
  for (const TSampleVoucher& v : SampleVouchers(c)) {
    // Line numbers start again at 1 in each voucher.
    int32_t seq = 0;
    for (const TSampleVoucher::TLine& l : v.Lines)
      rows.push_back({id, ++seq, l.Account, kNull, kNull, kNull, l.Amount});
    ++id;
  }
  return rows;
}

std::vector<TSampleRow> GLBudgetRows(const TSampleContext& c) {
  // Cents for one month, with the ledger's signs, so the sales account 4000 is negative.
  static constexpr std::pair<const char*, int64_t> kBudgets[] = {
      {"3111", 20200'00}, {"4000", -80000'00}, {"5000", 45000'00}, {"5110", 250'00},
      {"5111", 300'00},   {"5112", 250'00},    {"5113", 400'00},   {"5114", 160'00},
      {"5115", 100'00},   {"5125", 300'00},    {"5126", 150'00},   {"6000", 1500'00},
      {"6002", 120'00},   {"7121", 100'00},    {"7122", 125'00},   {"9075", 1750'00},
  };
  const std::map<std::string, int32_t> accounts = AccountIds(c);
  std::vector<TSampleRow> rows;
  for (const auto& [account, cents] : kBudgets) {
    // Seven leading columns come first, and the twelve monthly amounts are appended behind them,
    // so the order of these steps is the order of the columns. Every month gets the same amount.
    TSampleRow row = {
        accounts.at(account), kNull, kNull, kNull, int16_t(c.Periods.BudgetYear()), "B", kNull};
    for (int month = 0; month < 12; ++month) row.push_back(Cents(cents));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kt7
