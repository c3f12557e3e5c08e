// Fixture of the payable invoice tests without windows: the ledger fixture's
// company plus the payables tables, a chart with the payables accounts, two
// currencies (the home one and one at rate 1.25), two vendors, and helpers
// to write invoices and read vouchers and balances.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "../ledger/ledger_fixture.h"
#include "app/common/company_schema.h"
#include "app/payables/ap_invoice_posting.h"
#include "app/shell/company_create.h"

namespace kt7::payablestest {

using ledgertest::Money;

// Accounts by identifier.
constexpr int kSupplies = 1, kRent = 2, kAPControl = 3, kExchange = 4, kDiscount = 5,
              kBankAccount = 6;
// Acme deals in currency 1 and Bolt in currency 2. AddInvoice picks an invoice's currency by
// comparing the vendor with kBolt, so a third vendor would get currency 1 there until that test is
// extended.
constexpr int kAcme = 10000, kBolt = 10001;

// Filled by position, as in `{0, kAcme, "A1", 300, {{1, 300}}}`, which leaves the period at
// 2026/3; reordering the fields would change what existing specs mean. Nothing compares Amount
// with the sum of Lines, so a test can write an invoice whose lines do not add up to its total.
struct TInvoiceSpec {
  int Id;
  int Vendor;
  const char* Number;
  double Amount;
  std::vector<std::pair<int, double>> Lines;  // (Seq, amount), all on kSupplies
  int Year = 2026;
  int Period = 3;
};

// The defaulted comparison covers Seq, account and amount, so a test can compare a voucher's whole
// line vector with an expected one. Account is 0 when the stored account is null.
struct TVoucherLine {
  int Seq;
  int Account;
  Currency Amount;
  bool operator==(const TVoucherLine&) const = default;
};

// A plain copy of a JV record and its lines, usable after the tables are closed. In the integer
// fields a 0 can be either a stored 0 or a null; since AddThreeInvoices uses invoice id 0,
// APInvoiceID alone does not tell these apart.
struct TVoucher {
  int JVID = 0;
  int JVNumber = 0;
  int Year = 0, Period = 0;
  std::string Source, TransType, Description;
  double TransDate = 0;
  int VendorID = 0, APInvoiceID = 0, ChequeID = 0;
  Currency JVAmount;
  bool Posted = false;
  std::vector<TVoucherLine> Lines;
};

class APInvoiceTest : public ledgertest::LedgerTest {
 protected:
  // Gives the Euro (currency 2) `account` as its gain/loss exchange account
  // (null: none, as an imported company may have it).
  void SetEuroExchangeAccount(const Variant& account) {
    TMOVARITable* c = Table("Currency");
    c->Open();
    // ASSERT_TRUE returns from the function on failure, so a missing currency is never edited. It
    // compiles only in a function returning void, which is why the readers further down that
    // return a value use EXPECT_TRUE.
    ASSERT_TRUE(c->FindKey({2}));
    c->Edit();
    c->FieldByName("GainLossExchangeGLAccntID")->SetValue(account);
    c->Post();
    c->Close();
  }

  // The base runs first because the tables, accounts and records here are added to the company it
  // prepares. No invoice, cheque or bank is written, so each test adds those it needs.
  void SetUp() override {
    LedgerTest::SetUp();
    for (const char* name : {"APInv", "APInvDet", "APInvCtl", "VBalance", "Currency", "APCheq",
                             "APInvChq", "APChqCtl", "Bank"})
      CreateCompanyTable(*FindCompanyTable(name));
    AddAccounts({{kSupplies, "5000", "Supplies", 4},
                 {kRent, "5100", "Rent", 4},
                 {kAPControl, "2100", "AP Control", 2},
                 {kExchange, "9000", "Exchange", 4},
                 {kDiscount, "5900", "Discounts", 4},
                 {kBankAccount, "1050", "Bank", 1}});
    TMOVARITable* c = Table("Currency");
    c->Open();
    // The home currency is stored with rate 0, not 1, so code under test meets a home record
    // without a usable factor.
    for (auto [id, name, rate] : {std::tuple{1, "Dollar", 0.0}, std::tuple{2, "Euro", 1.25}}) {
      c->Append();
      c->FieldByName("CurrencyID")->SetAsInteger(id);
      c->FieldByName("CurrencyName")->SetAsString(name);
      c->FieldByName("ExchangeRate")->SetAsFloat(rate);
      // The receivables fields get the payables control account too, so every one of these account
      // fields holds an account that exists in the chart.
      for (const char* f : {"APGLAccountID", "ARGLAccountID", "ARDiscGLAccountID"})
        c->FieldByName(f)->SetAsInteger(kAPControl);
      c->FieldByName("APDiscGLAccountID")->SetAsInteger(kDiscount);
      c->FieldByName("GainLossExchangeGLAccntID")->SetAsInteger(kExchange);
      c->Post();
    }
    c->Close();
    TMOVARITable* v = Table("Vendor");
    v->Open();
    for (auto [id, no, name, currency] :
         {std::tuple{kAcme, "1001", "Acme Supply", 1}, std::tuple{kBolt, "1002", "Bolt Ltd", 2}}) {
      v->Append();
      v->FieldByName("VendorID")->SetAsInteger(id);
      v->FieldByName("VendorNo")->SetAsString(no);
      v->FieldByName("VendorName")->SetAsString(name);
      v->FieldByName("CurrencyID")->SetAsInteger(currency);
      // Only Acme gets payment terms; Bolt's three fields are left unset, so both cases are on
      // hand. AddInvoice does not read these terms.
      if (id == kAcme) {
        v->FieldByName("DelayDays")->SetAsInteger(30);
        v->FieldByName("DiscDays")->SetAsInteger(10);
        v->FieldByName("DiscPC")->SetAsFloat(2);
      }
      v->Post();
    }
    v->Close();
  }

  // Writes the header and then its lines. Passing `posted` as true only sets the flag: no voucher
  // and no vendor balance is written, so such an invoice looks posted without any trace in the
  // ledger.
  void AddInvoice(const TInvoiceSpec& spec, bool posted = false) {
    TMOVARITable* inv = Table("APInv");
    inv->Open();
    inv->Append();
    inv->FieldByName("APInvoiceID")->SetAsInteger(spec.Id);
    inv->FieldByName("VendorID")->SetAsInteger(spec.Vendor);
    inv->FieldByName("InvoiceNo")->SetAsString(spec.Number);
    inv->FieldByName("InvoiceDate")->SetAsDateTime(46082);  // 1 Mar 2026
    // Always 30 days after the invoice date (46082 + 30 = 46112), whichever vendor is used.
    inv->FieldByName("DueDate")->SetAsDateTime(46112);
    inv->FieldByName("InvoiceAmount")->SetAsCurrency(Money(spec.Amount));
    // Nothing is paid yet, so the whole amount is owing; the paid and discount fields stay unset
    // until SetDiscount.
    inv->FieldByName("Owing")->SetAsCurrency(Money(spec.Amount));
    inv->FieldByName("GLYear")->SetAsInteger(spec.Year);
    inv->FieldByName("GLPeriod")->SetAsInteger(spec.Period);
    inv->FieldByName("Posted")->SetAsBoolean(posted);
    inv->FieldByName("CurrencyID")->SetAsInteger(spec.Vendor == kBolt ? 2 : 1);
    inv->Post();
    inv->Close();
    TMOVARITable* det = Table("APInvDet");
    det->Open();
    for (auto [seq, amount] : spec.Lines) {
      det->Append();
      det->FieldByName("APInvoiceID")->SetAsInteger(spec.Id);
      det->FieldByName("Seq")->SetAsInteger(seq);
      det->FieldByName("GLAccountID")->SetAsInteger(kSupplies);
      det->FieldByName("GLAmount")->SetAsCurrency(Money(amount));
      det->Post();
    }
    det->Close();
  }

  // A1 300.00 and A2 200.00 of Acme, B1 150.00 of Bolt (ids 0, 1, 2).
  void AddThreeInvoices() {
    AddInvoice({0, kAcme, "A1", 300, {{1, 300}}});
    AddInvoice({1, kAcme, "A2", 200, {{1, 200}}});
    AddInvoice({2, kBolt, "B1", 150, {{1, 150}}});
  }
  // Posts every invoice waiting.
  void PostInvoices() {
    // Begin must come before Post on the same run. A fresh run is made on each call, so nothing
    // carries over in it between calls; tests see the outcome through InvoicePosted, Balances and
    // Vouchers.
    TAPInvoicePostingRun run;
    run.Begin({});
    run.Post();
  }
  // Banks: 1 Main (currency 1), 2 Euro (currency 2), both on kBankAccount.
  void AddBanks() {
    // SetUp creates the table but leaves it empty, so call this once before using a cheque's bank.
    // With one account shared, the banks differ in currency but not in the account a voucher line
    // would show.
    TMOVARITable* b = Table("Bank");
    b->Open();
    for (auto [id, name, currency] : {std::tuple{1, "Main", 1}, std::tuple{2, "Euro", 2}}) {
      b->Append();
      b->FieldByName("BankID")->SetAsInteger(id);
      b->FieldByName("BankName")->SetAsString(name);
      b->FieldByName("BankGLAccountID")->SetAsInteger(kBankAccount);
      b->FieldByName("CurrencyID")->SetAsInteger(currency);
      b->Post();
    }
    b->Close();
  }
  // Sets an invoice's discount (amount, last date) and what was paid.
  void SetDiscount(int id, double discount, double date, double paid = 0) {
    // All three fields are overwritten, so leaving out `paid` resets the paid amount to 0. Owing
    // is not recomputed: an invoice of 300 given `paid` 100 still shows 300 owing.
    TMOVARITable* t = Table("APInv");
    t->Open();
    EXPECT_TRUE(t->FindKey({id}));
    t->Edit();
    t->FieldByName("DiscountAmount")->SetAsCurrency(Money(discount));
    t->FieldByName("DiscountDate")->SetAsDateTime(date);
    t->FieldByName("PaidAmount")->SetAsCurrency(Money(paid));
    t->Post();
    t->Close();
  }
  struct TChequeSpec {
    int Id;
    int Number;                                    // 0: not printed
    int Vendor;                                    // 0: void
    std::vector<std::pair<int, double>> Payments;  // (invoice, amount)
    double Date = 46091;                           // 10 Mar 2026
    int Bank = 1;
  };
  // Writes the cheque and its payment links only. The invoices' paid and owing amounts stay as
  // they were, and the cheque starts unposted.
  void AddCheque(const TChequeSpec& spec) {
    TMOVARITable* c = Table("APCheq");
    c->Open();
    c->Append();
    c->FieldByName("ChequeID")->SetAsInteger(spec.Id);
    if (spec.Number) c->FieldByName("ChequeNo")->SetAsInteger(spec.Number);
    // A void cheque keeps its vendor, date and period unset. For the others the period is fixed at
    // 2026/3, so a different Date in the spec does not move it.
    if (spec.Vendor) {
      c->FieldByName("VendorID")->SetAsInteger(spec.Vendor);
      c->FieldByName("ChequeDate")->SetAsDateTime(spec.Date);
      c->FieldByName("GLYear")->SetAsInteger(2026);
      c->FieldByName("GLPeriod")->SetAsInteger(3);
    }
    c->FieldByName("BankID")->SetAsInteger(spec.Bank);
    // The cheque amount is derived, not given: payments `{{0, 300}, {1, 200}}` make 500.00. Each
    // amount becomes Currency before adding, which keeps the sum out of floating point.
    Currency total;
    for (auto [invoice, amount] : spec.Payments) total += Money(amount);
    c->FieldByName("ChequeAmount")->SetAsCurrency(total);
    c->FieldByName("Posted")->SetAsBoolean(false);
    c->FieldByName("Void")->SetAsBoolean(spec.Vendor == 0);
    c->FieldByName("Reconciled")->SetAsBoolean(false);
    c->Post();
    c->Close();
    TMOVARITable* l = Table("APInvChq");
    l->Open();
    // Numbers the links 1, 2, 3 in the order of the spec, starting again for each cheque.
    int seq = 0;
    for (auto [invoice, amount] : spec.Payments) {
      l->Append();
      l->FieldByName("APInvoiceID")->SetAsInteger(invoice);
      l->FieldByName("ChequeID")->SetAsInteger(spec.Id);
      l->FieldByName("Seq")->SetAsInteger(++seq);
      l->FieldByName("PaymentAmount")->SetAsCurrency(Money(amount));
      l->Post();
    }
    l->Close();
  }
  bool ChequePosted(int id) {
    TMOVARITable* t = Table("APCheq");
    t->Open();
    // A missing cheque marks the test as failed but lets the function go on, so the table is still
    // closed.
    EXPECT_TRUE(t->FindKey({id}));
    const bool posted = t->FieldByName("Posted")->AsBoolean();
    t->Close();
    return posted;
  }
  struct TInvoiceState {
    Currency Paid, Owing;
    bool DiscountTaken;
  };
  TInvoiceState InvoiceState(int id) {
    TMOVARITable* t = Table("APInv");
    t->Open();
    EXPECT_TRUE(t->FindKey({id}));
    // The values are copied out before the table closes, and their order must match the members of
    // TInvoiceState.
    TInvoiceState state{t->FieldByName("PaidAmount")->AsCurrency(),
                        t->FieldByName("Owing")->AsCurrency(),
                        t->FieldByName("DiscountTaken")->AsBoolean()};
    t->Close();
    return state;
  }

  bool InvoicePosted(int id) {
    TMOVARITable* t = Table("APInv");
    t->Open();
    EXPECT_TRUE(t->FindKey({id}));
    const bool posted = t->FieldByName("Posted")->AsBoolean();
    t->Close();
    return posted;
  }

  // VBalance by vendor.
  std::map<int, Currency> Balances() {
    // A vendor without a VBalance record has no entry, so an empty map means no balance was
    // written. If a vendor had several records, the last one read would win.
    std::map<int, Currency> result;
    TMOVARITable* t = Table("VBalance");
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      result[t->FieldByName("VendorID")->AsInteger()] = t->FieldByName("Balance")->AsCurrency();
    t->Close();
    return result;
  }

  // Every voucher with its lines, in JVID order.
  std::vector<TVoucher> Vouchers() {
    std::vector<TVoucher> result;
    TMOVARITable* jv = Table("JV");
    TMOVARITable* det = Table("JVDet");
    jv->Open();
    det->Open();
    // Turns null into 0 for the integer fields, so that expected vouchers can be written with
    // plain numbers.
    auto i = [](TField* f) { return f->IsNull() ? 0 : f->AsInteger(); };
    for (jv->First(); !jv->Eof(); jv->Next()) {
      TVoucher v;
      v.JVID = i(jv->FieldByName("JVID"));
      v.JVNumber = i(jv->FieldByName("JVNumber"));
      v.Year = i(jv->FieldByName("GLYear"));
      v.Period = i(jv->FieldByName("GLPeriod"));
      v.Source = jv->FieldByName("Source")->AsString();
      v.TransType = jv->FieldByName("TransType")->AsString();
      v.Description = jv->FieldByName("TransDescription")->AsString();
      v.TransDate = jv->FieldByName("TransDate")->AsDateTime();
      v.VendorID = i(jv->FieldByName("VendorID"));
      v.APInvoiceID = i(jv->FieldByName("APInvoiceID"));
      v.ChequeID = i(jv->FieldByName("ChequeID"));
      v.JVAmount = jv->FieldByName("JVAmount")->AsCurrency();
      v.Posted = jv->FieldByName("Posted")->AsBoolean();
      // The lines are read through the one detail table opened above, so it has to stay open until
      // the last voucher is done. A null account becomes 0, which none of the account constants
      // uses.
      for (const TJVLine& l : ReadJVLines(*det, v.JVID))
        v.Lines.push_back({l.Seq.AsInteger(),
                           l.GLAccountID.IsNull() ? 0 : l.GLAccountID.AsInteger(), l.GLAmount});
      result.push_back(std::move(v));
    }
    jv->Close();
    det->Close();
    return result;
  }
};

}  // namespace kt7::payablestest
