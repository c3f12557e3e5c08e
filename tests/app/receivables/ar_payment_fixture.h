// Fixture of the customer payment tests: a company with every table, fiscal
// year 2024, the home currency (rate 1) and a foreign one (rate 1.5), the
// accounts the payments post to (each account's identifier is its number),
// the bank "Main" on 1000, customer Acme (home) and Zeta (foreign), and
// posted invoice 10001 of Acme for 716.80 dated 15 Mar 2024 with 2% ten
// days. Payments and invoices are written straight into their tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <type_traits>

#include "../shell/company_db_support.h"
#include "app/shell/company_create.h"
#include "platform/core/datetime.h"

namespace kt7::artest {

inline Currency Money(double amount) {
  return Currency::FromDouble(amount);
}
inline TDateTime March(int day) {
  return EncodeDate(2024, 3, day);
}

constexpr int kHome = 1, kForeign = 2;
// Identifiers differ from the numbers stored beside them: Acme is CustomerID 10005 with CustomerNo
// 1001, and invoice 10001 has ARInvoiceID 501. A test that passes one where the other is wanted
// finds no row.
constexpr int kAcme = 10005, kZeta = 10006;
constexpr int kMainBank = 1, kForeignBank = 2;
constexpr int kInvoice10001 = 501;

// One row of ARInvPmt as AddPayment writes it. An optional left empty leaves its field unset,
// which is not the same as storing zero. Account is the write-off account, so {601, 1, 100,
// nullopt, 10, 4950} pays 100.00 and writes 10.00 off to 4950 without touching the discount.
struct TLineSpec {
  int InvoiceID;
  int Seq;
  double Payment;
  std::optional<double> Discount = std::nullopt;
  std::optional<double> WriteOff = std::nullopt;
  std::optional<int> Account = std::nullopt;
};

// On the plain company fixture (ARPaymentTest) or on one with the lookups
// module and the main window (the window tests).
template <class Base>
class ARPaymentTestOn : public Base {
 protected:
  // Base::SetUp runs first because the rows below need an open company. Each table is closed again
  // once its rows are in, so that a posting run can later take its locks without meeting a handle
  // left by the fixture.
  void SetUp() override {
    Base::SetUp();
    // Tables are created here for the plain company base alone. Any other Base must have them in
    // place when its own SetUp returns, or opening Company below has nothing to open.
    if constexpr (std::is_same_v<Base, shelltest::CompanyDbTest>) CreateAllTables();
    TMOVARITable* company = this->Table("Company");
    company->Open();
    this->AppendRow(company, {{"CompanyNo", 1},
                              {"CompanyName", "Books"},
                              {"FiscalYear", 2024},
                              {"ApplicationVersion", "2008.5"}});
    company->Close();
    TMOVARITable* accounts = this->Table("GLAccnt");
    accounts->Open();
    for (auto [id, name] :
         {std::pair{1000, "Bank"}, std::pair{1200, "Receivable"}, std::pair{4100, "Sales"},
          std::pair{4900, "Discounts"}, std::pair{4950, "Write-offs"}, std::pair{4960, "Exchange"}})
      this->AppendRow(accounts, {{"GLAccountID", id},
                                 {"GLAccount", std::to_string(id)},
                                 {"AccountName", name},
                                 {"AccountType", 1},
                                 {"Suspended", false}});
    accounts->Close();
    TMOVARITable* currency = this->Table("Currency");
    currency->Open();
    // Both currencies name the same accounts, so a home and a foreign voucher differ through the
    // rate and not through the accounts. The payable accounts 2000 and 4800 get no GLAccnt row
    // above; a test that looks one up must add it first.
    for (auto [id, name, rate] :
         {std::tuple{kHome, "Dollar", 1.0}, std::tuple{kForeign, "Euro", 1.5}})
      this->AppendRow(currency, {{"CurrencyID", id},
                                 {"CurrencyName", name},
                                 {"ExchangeRate", rate},
                                 {"ARGLAccountID", 1200},
                                 {"ARDiscGLAccountID", 4900},
                                 {"APGLAccountID", 2000},
                                 {"APDiscGLAccountID", 4800},
                                 {"GainLossExchangeGLAccntID", 4960},
                                 {"DfltWriteOffGLAccountID", 4950}});
    currency->Close();
    TMOVARITable* bank = this->Table("Bank");
    bank->Open();
    this->AppendRow(bank, {{"BankID", kMainBank},
                           {"BankName", "Main"},
                           {"BankGLAccountID", 1000},
                           {"CurrencyID", kHome}});
    // This bank posts to 1000 just like "Main", so the account on a voucher's bank line does not
    // tell which of the two banks was used.
    this->AppendRow(bank, {{"BankID", kForeignBank},
                           {"BankName", "Euro account"},
                           {"BankGLAccountID", 1000},
                           {"CurrencyID", kForeign}});
    bank->Close();
    TMOVARITable* customers = this->Table("Customer");
    customers->Open();
    this->AppendRow(customers, {{"CustomerID", kAcme},
                                {"CustomerNo", "1001"},
                                {"CustomerName", "Acme"},
                                {"CurrencyID", kHome},
                                {"Suspended", false}});
    this->AppendRow(customers, {{"CustomerID", kZeta},
                                {"CustomerNo", "2001"},
                                {"CustomerName", "Zeta"},
                                {"CurrencyID", kForeign},
                                {"Suspended", false}});
    customers->Close();
    // The discount on these terms is 2% of 716.80, which is 14.336 and rounds to 14.34. Paying
    // 702.46 by 25 March therefore closes the invoice, and the tests count on these figures.
    AddInvoice(kInvoice10001, kAcme, "10001", 716.80, March(15), 2.0, 10);
    // Acme alone gets a balance row. Zeta has none, which lets a test see the first posting for a
    // customer create it.
    SetBalance(kAcme, 716.80);
  }

  // Owing starts at the full amount, with paid, discount and write-off at zero. CBalance is not
  // touched, so a test that needs the customer's balance to include the new invoice has to set
  // that itself.
  void AddInvoice(int id, int customer, const std::string& number, double amount, TDateTime date,
                  double disc_pc = 0, int disc_days = 0, bool posted = true) {
    TMOVARITable* t = this->Table("ARInv");
    t->Open();
    this->AppendRow(t, {{"ARInvoiceID", id},
                        {"CustomerID", customer},
                        {"InvoiceNo", number},
                        {"InvoiceDate", date},
                        {"InvoiceAmount", Money(amount)},
                        {"PaidAmount", Money(0)},
                        {"DiscTakenAmount", Money(0)},
                        {"WriteOffAmount", Money(0)},
                        {"Owing", Money(amount)},
                        {"DiscPC", disc_pc},
                        {"DiscDays", disc_days},
                        {"Printed", true},
                        {"Posted", posted}});
    t->Close();
  }
  // Item W1 "Widget" (not stocked), default price 12, and its type.
  void AddWidget() {
    TMOVARITable* types = this->Table("ItemType");
    types->Open();
    this->AppendRow(types, {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", false}});
    types->Close();
    TMOVARITable* items = this->Table("Item");
    items->Open();
    this->AppendRow(items, {{"ItemID", 1},
                            {"ItemNo", "W1"},
                            {"ItemDescription", "Widget"},
                            {"ItemTypeID", 1},
                            {"UnitPrice", Money(12)},
                            {"TaxCodes", ""},
                            {"Suspended", false}});
    items->Close();
  }
  // A line of two W1 at `price`.
  void AddItemLine(int invoice, int seq, double price, const std::string& description) {
    // ItemID 1 is the row AddWidget writes, so call that first if the item is going to be looked
    // up. The invoice's own amount is not adjusted: two at 12.00 make 24.00 here, whatever ARInv
    // says.
    TMOVARITable* lines = this->Table("ARInvDet");
    lines->Open();
    this->AppendRow(lines, {{"ARInvoiceID", invoice},
                            {"Seq", seq},
                            {"Quantity", 2.0},
                            {"ItemID", 1},
                            {"UnitPrice", Money(price)},
                            {"ItemOvDesc", description}});
    lines->Close();
  }
  // Appends and never edits, so it is meant for a customer without a balance row. SetUp has
  // already given Acme one.
  void SetBalance(int customer, double balance) {
    TMOVARITable* t = this->Table("CBalance");
    t->Open();
    this->AppendRow(t, {{"CustomerID", customer}, {"Balance", Money(balance)}});
    t->Close();
  }

  // Writes the header and its lines and nothing else. Passing `posted` as true sets the flag but
  // changes no invoice, balance or voucher. The year and period stay 2024 and 3 whatever `date`
  // is, and `amount` is not compared with the sum of the lines.
  void AddPayment(int id, int customer, int bank, const std::string& cheque, double amount,
                  TDateTime date, const std::vector<TLineSpec>& lines, bool posted = false) {
    TMOVARITable* t = this->Table("ARPmt");
    t->Open();
    this->AppendRow(t, {{"PaymentID", id},
                        {"ChequeNo", cheque},
                        {"CustomerID", customer},
                        {"BankID", bank},
                        {"GLYear", 2024},
                        {"GLPeriod", 3},
                        {"PaymentDate", date},
                        {"ChequeAmount", Money(amount)},
                        {"Posted", posted},
                        {"Reconciled", false}});
    t->Close();
    TMOVARITable* l = this->Table("ARInvPmt");
    l->Open();
    for (const TLineSpec& s : lines) {
      l->Append();
      l->FieldByName("ARInvoiceID")->SetAsInteger(s.InvoiceID);
      l->FieldByName("PaymentID")->SetAsInteger(id);
      l->FieldByName("Seq")->SetAsInteger(s.Seq);
      l->FieldByName("PaymentAmount")->SetAsCurrency(Money(s.Payment));
      // An absent value is skipped and not written as zero, because the line rules and the
      // snapshot tell an empty discount from one of 0.00.
      if (s.Discount) l->FieldByName("DiscTakenAmount")->SetAsCurrency(Money(*s.Discount));
      if (s.WriteOff) l->FieldByName("WriteOffAmount")->SetAsCurrency(Money(*s.WriteOff));
      if (s.Account) l->FieldByName("WriteOffGLAccountID")->SetAsInteger(*s.Account);
      l->Post();
    }
    l->Close();
  }

  // A field of the row with primary key `key` in `table`.
  Variant Read(const std::string& table, const Variant& key, const char* field) {
    // The result is null both when the row is missing and when the field itself is empty; a test
    // that must tell these apart has to look for the row.
    TMOVARITable* t = this->Table(table);
    t->Open();
    Variant v;
    if (t->FindKey({key})) v = t->FieldByName(field)->AsVariant();
    t->Close();
    return v;
  }
  // Null becomes zero, so an expected amount of zero also passes when the row does not exist.
  // RowCount or Read settles whether it does.
  Currency Amount(const std::string& table, const Variant& key, const char* field) {
    Variant v = Read(table, key, field);
    return v.IsNull() ? Currency() : v.AsCurrency();
  }

  // A voucher line cut down to what the tests compare. Account 0 stands for an empty account, and
  // the defaulted equality lets a whole voucher be checked against a literal list.
  struct TVoucherLine {
    int Seq;
    int Account;
    Currency Amount;
    bool operator==(const TVoucherLine&) const = default;
  };
  // The range on the leading key field keeps the walk within one voucher. Rows come back in index
  // order, and the expected lists are written by ascending Seq to match.
  std::vector<TVoucherLine> VoucherLines(int jvid) {
    std::vector<TVoucherLine> lines;
    TMOVARITable* t = this->Table("JVDet");
    t->Open();
    t->SetRange({jvid}, {jvid});
    for (t->First(); !t->Eof(); t->Next())
      lines.push_back(
          {t->FieldByName("Seq")->AsInteger(),
           t->FieldByName("GLAccountID")->IsNull() ? 0 : t->FieldByName("GLAccountID")->AsInteger(),
           t->FieldByName("GLAmount")->AsCurrency()});
    t->Close();
    return lines;
  }
  // Counts the rows of the whole table, not those of one payment, so the expected figure must
  // include what earlier steps of the same test wrote.
  int RowCount(const std::string& table) {
    TMOVARITable* t = this->Table(table);
    t->Open();
    int n = 0;
    for (t->First(); !t->Eof(); t->Next()) ++n;
    t->Close();
    return n;
  }
};

using ARPaymentTest = ARPaymentTestOn<shelltest::CompanyDbTest>;

}  // namespace kt7::artest
