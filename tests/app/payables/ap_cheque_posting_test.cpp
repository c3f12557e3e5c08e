/*
 * Posts cheques against posted invoices in a test database and checks the four things a posted
 * cheque changes together: its own flag, the invoices it pays, the vendor's balance and a voucher.
 * Each test adds invoices, posts them, sets discounts where needed, adds cheques and then runs
 * TAPChequePostingRun, with Begin before Post. The OnStep hook lets a test throw in the middle of
 * a cheque to see that all of its changes are undone. Later tests repeat this with random payments
 * and with two processes posting at once.
 */
#include "app/payables/ap_cheque_posting.h"

#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "../posting_race.h"
#include "ap_invoice_fixture.h"
#include "app/payables/ap_invoice_posting.h"

namespace kt7::payablestest {
namespace {

constexpr double kMar10 = 46091;

class APChequePostingTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    AddBanks();
  }
  // Posted invoices: the posting run gives each its balance and voucher.
  TAPChequePostResult PostCheques(const std::function<void(int32_t, const char*)>& on_step = {}) {
    // Each call makes a new run, so a call after a failure finds its work in the tables alone and
    // carries nothing over from the run that broke off. The hook has to be in place before Post,
    // which calls it with the cheque's id and the name of the step.
    TAPChequePostingRun run;
    run.OnStep = on_step;
    run.Begin({});
    return run.Post();
  }
  // The result points into the vector passed in, so it is good only while that vector lives and is
  // not assigned again. Null means that the cheque has no voucher.
  const TVoucher* ChequeVoucher(const std::vector<TVoucher>& all, int cheque) {
    for (const TVoucher& v : all)
      if (v.TransType == "Chq" && v.ChequeID == cheque) return &v;
    return nullptr;
  }
};

// The discount is taken when the cheque date is not after the discount date and the payment, what
// was paid before and the discount together cover the invoice. For 1000 less 20 with 500 paid
// before, 480 settles it: 500 + 480 + 20 = 1000. A full payment of 1000 leaves -20 owing. A
// discount taken earlier still counts in what is owed, but is not taken a second time.
TEST_F(APChequePostingTest, PaymentsTakeTheDiscountOnlyWhenTheySettleTheInvoice) {
  struct {
    double invoice, discount, paid_before, payment;
    double discount_date;
    bool taken_before;
    double paid, owing;
    bool takes;
  } cases[] = {
      {510, 10, 0, 500, kMar10, false, 500, 0, true},         // settles with the discount
      {510, 10, 0, 500, kMar10 - 1, false, 500, 10, false},   // discount date passed
      {1000, 20, 0, 500, kMar10, false, 500, 500, false},     // partial payment
      {1000, 20, 0, 1000, kMar10, false, 1000, -20, true},    // full payment takes it too
      {-200, -4, 0, -196, kMar10, false, -196, 0, true},      // a credit
      {1000, 20, 500, 480, kMar10 + 5, false, 980, 0, true},  // a second cheque settles
      {1000, 20, 980, 0, kMar10, true, 980, 0, false},        // taken before: not again
      {0, 5, 0, 0, kMar10, false, 0, 0, false},               // an invoice of 0 never takes one
      {100, 0, 0, 100, kMar10, false, 100, 0, false},         // no discount
      {100, 2, 0, 98, 0, false, 98, 2, false},                // no discount date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.invoice);
    const TAPInvoicePayment r =
        ApplyAPPayment(Money(c.invoice), Money(c.paid_before), Money(c.discount), c.discount_date,
                       c.taken_before, Money(c.payment), kMar10);
    EXPECT_EQ(r.PaidAmount, Money(c.paid));
    EXPECT_EQ(r.Owing, Money(c.owing));
    EXPECT_EQ(r.TakesDiscount, c.takes);
  }
}

// Both cheques pay 500 on an invoice of 510 with 10 off, so each clears 510 from the payables
// account. They differ in the bank, and with it in the rate at which the discount is converted.
TEST_F(APChequePostingTest, AChequeWithADiscountWritesItsVoucherWithFixedLines) {
  AddInvoice({0, kAcme, "A1", 510, {{1, 510}}});
  AddInvoice({1, kBolt, "B1", 510, {{1, 510}}});
  PostInvoices();
  SetDiscount(0, 10, kMar10);
  SetDiscount(1, 10, kMar10 + 3);
  AddCheque({7, 501, kAcme, {{0, 500}}});
  AddCheque({8, 502, kBolt, {{1, 500}}, kMar10, 2});
  TAPChequePostingRun run;
  EXPECT_EQ(run.WaitingCount(), 2);
  run.Begin({});
  EXPECT_EQ(run.Post().Posted, 2);

  const TInvoiceState a1 = InvoiceState(0);
  EXPECT_EQ(a1.Paid, Money(500));
  EXPECT_TRUE(a1.DiscountTaken);
  EXPECT_EQ(a1.Owing, Money(0));
  EXPECT_EQ(Balances()[kAcme], Money(0));
  EXPECT_EQ(Balances()[kBolt], Money(0));
  const auto all = Vouchers();
  const TVoucher* acme = ChequeVoucher(all, 7);
  ASSERT_NE(acme, nullptr);
  EXPECT_EQ(acme->Source, "AP");
  EXPECT_EQ(acme->Description, "AP Cheque 501");
  EXPECT_EQ(acme->TransDate, kMar10);
  EXPECT_EQ(acme->VendorID, kAcme);
  EXPECT_EQ(acme->JVAmount, Money(510));
  EXPECT_EQ(acme->Lines, (std::vector<TVoucherLine>{{1, kAPControl, Money(510)},
                                                    {2, kBankAccount, Money(-500)},
                                                    {3, kDiscount, Money(-10)}}));
  // At rate 1.25 the discount in home money is 12.50; the difference goes
  // to the exchange account.
  const TVoucher* bolt = ChequeVoucher(all, 8);
  ASSERT_NE(bolt, nullptr);
  // The discount of 10 becomes 12.50, and the exchange line of 2.50 brings the voucher back to
  // zero: 510 - 500 - 12.50 + 2.50 = 0. The voucher's amount is the sum of its positive lines, 510
  // + 2.50.
  EXPECT_EQ(bolt->JVAmount, Money(512.5));
  EXPECT_EQ(bolt->Lines, (std::vector<TVoucherLine>{{1, kAPControl, Money(510)},
                                                    {2, kBankAccount, Money(-500)},
                                                    {3, kDiscount, Money(-12.5)},
                                                    {4, kExchange, Money(2.5)}}));
}

// A cheque refused for missing set-up is reported in Refusals and the run goes on to the next one,
// unlike an exception from the hook, which ends the run. Of three cheques only 502 needs the
// exchange account, so the other two must post around it.
TEST_F(APChequePostingTest, ADiscountWithoutAnExchangeAccountSendsItsChequeBackWhole) {
  AddInvoice({0, kAcme, "A1", 510, {{1, 510}}});
  AddInvoice({1, kBolt, "B1", 510, {{1, 510}}});
  AddInvoice({3, kBolt, "B3", 100, {{1, 100}}});
  PostInvoices();
  SetDiscount(0, 10, kMar10);
  SetDiscount(1, 10, kMar10);
  // The Euro (rate 1.25) lost its gain/loss account, as an imported company
  // may have it.
  SetEuroExchangeAccount(Variant::Null());
  const std::map<int, Currency> balances = Balances();
  const size_t vouchers = Vouchers().size();
  AddCheque({7, 501, kAcme, {{0, 500}}});
  AddCheque({8, 502, kBolt, {{1, 500}}, kMar10, 2});  // its discount converts with a difference
  AddCheque({9, 503, kBolt, {{3, 100}}, kMar10, 2});  // no discount: nothing to convert
  const TAPChequePostResult r = PostCheques();
  EXPECT_EQ(r.Posted, 2);
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_EQ(r.Refusals, std::vector<std::string>{"Unable to post cheque '502'...\rCurrency "
                                                 "'Euro' has no Gain/Loss Exchange Account"});
  // The refused cheque left nothing behind: its flag, its invoice, the
  // vendor's balance and the vouchers are as before.
  EXPECT_TRUE(ChequePosted(7));
  EXPECT_FALSE(ChequePosted(8));
  EXPECT_TRUE(ChequePosted(9));
  const TInvoiceState b1 = InvoiceState(1);
  EXPECT_EQ(b1.Paid, Money(0));
  EXPECT_EQ(b1.Owing, Money(510));
  EXPECT_FALSE(b1.DiscountTaken);
  // Only cheque 503 has reached this vendor's balance, which drops by its 100.
  EXPECT_EQ(Balances()[kBolt], balances.at(kBolt) - Money(100));
  std::vector<TVoucher> all = Vouchers();
  EXPECT_EQ(all.size(), vouchers + 2);
  EXPECT_EQ(ChequeVoucher(all, 8), nullptr);
  ASSERT_NE(ChequeVoucher(all, 9), nullptr);
  EXPECT_EQ(
      ChequeVoucher(all, 9)->Lines,
      (std::vector<TVoucherLine>{{1, kAPControl, Money(100)}, {2, kBankAccount, Money(-100)}}));

  // With the account given, the next run posts it whole.
  SetEuroExchangeAccount(kExchange);
  // Cheques 501 and 503 already carry the posted flag, so this run takes up 502 alone.
  const TAPChequePostResult again = PostCheques();
  EXPECT_EQ(again.Posted, 1);
  EXPECT_TRUE(again.Refusals.empty());
  EXPECT_TRUE(InvoiceState(1).DiscountTaken);
  // The drop of 610 is 100 from cheque 503, 500 from cheque 502 and its discount of 10, measured
  // from the balance before either run.
  EXPECT_EQ(Balances()[kBolt], balances.at(kBolt) - Money(610));
  all = Vouchers();
  ASSERT_NE(ChequeVoucher(all, 8), nullptr);
  EXPECT_EQ(ChequeVoucher(all, 8)->Lines, (std::vector<TVoucherLine>{{1, kAPControl, Money(510)},
                                                                     {2, kBankAccount, Money(-500)},
                                                                     {3, kDiscount, Money(-12.5)},
                                                                     {4, kExchange, Money(2.5)}}));
}

TEST_F(APChequePostingTest, VoidAndZeroChequesAreOnlyMarkedAndUnnumberedOnesWait) {
  AddInvoice({0, kAcme, "A1", 100, {{1, 100}}});
  PostInvoices();
  AddCheque({1, 77, 0, {}});             // void
  AddCheque({2, 78, kAcme, {{0, 0}}});   // 0.00
  AddCheque({3, 0, kAcme, {{0, 100}}});  // not printed
  AddCheque({4, 79, kBolt, {}});         // no lines, no balance row yet
  TAPChequePostingRun run;
  // The unnumbered cheque is left out of the count; the void one, the one of 0.00 and the one
  // without lines are in it.
  EXPECT_EQ(run.WaitingCount(), 3);
  run.Begin({});
  EXPECT_EQ(run.Post().Posted, 3);
  EXPECT_TRUE(ChequePosted(1));
  EXPECT_TRUE(ChequePosted(2));
  EXPECT_FALSE(ChequePosted(3));
  EXPECT_TRUE(ChequePosted(4));
  int cheque_vouchers = 0;
  for (const TVoucher& v : Vouchers()) cheque_vouchers += v.TransType == "Chq";
  EXPECT_EQ(cheque_vouchers, 0);
  EXPECT_EQ(Balances()[kAcme], Money(100));
  // Indexing the returned map gives zero for a vendor that has no entry, so this holds whether or
  // not the vendor has a balance row.
  EXPECT_EQ(Balances()[kBolt], Money(0));
  EXPECT_EQ(InvoiceState(0).Owing, Money(100));
}

// The first cheque fails once at each step in turn, on the same data, so every pass also relies on
// the one before having left nothing behind. The exception leaves Post at once, which is why the
// second cheque stays unposted too.
TEST_F(APChequePostingTest, FailureRollsTheChequeBackAndARerunPostsItOnce) {
  AddThreeInvoices();
  PostInvoices();
  AddCheque({1, 501, kAcme, {{0, 300}, {1, 200}}});
  AddCheque({2, 502, kBolt, {{2, 150}}, kMar10, 2});
  for (const char* step : {"posted", "invoices", "balance", "voucher"}) {
    SCOPED_TRACE(step);
    TAPChequePostingRun run;
    run.OnStep = [&](int32_t id, const char* at) {
      // The step arrives as a character pointer; making a string of it compares the text, where ==
      // on two pointers would compare addresses.
      if (id == 1 && std::string(at) == step) throw Exception("disk full");
    };
    run.Begin({});
    EXPECT_THROW(run.Post(), Exception);
    EXPECT_FALSE(ChequePosted(1));
    EXPECT_FALSE(ChequePosted(2));
    EXPECT_EQ(InvoiceState(0).Paid, Money(0));
    EXPECT_EQ(InvoiceState(1).Owing, Money(200));
    EXPECT_EQ(Balances()[kAcme], Money(500));
    EXPECT_EQ(ChequeVoucher(Vouchers(), 1), nullptr);
  }
  EXPECT_EQ(PostCheques().Posted, 2);
  // A second run finds both flags set and posts nothing, so the zero balances checked below are
  // not the result of paying twice.
  EXPECT_EQ(PostCheques().Posted, 0);
  EXPECT_EQ(Balances()[kAcme], Money(0));
  EXPECT_EQ(Balances()[kBolt], Money(0));
  EXPECT_EQ(InvoiceState(1).Owing, Money(0));
  int cheque_vouchers = 0;
  for (const TVoucher& v : Vouchers()) cheque_vouchers += v.TransType == "Chq";
  EXPECT_EQ(cheque_vouchers, 2);
}

// Runs five rounds of random cheques, each with a fault that may strike at a random step, and
// after every round works out from the tables what balances and invoices should be. A round that
// breaks off leaves its remaining cheques waiting for the next one.
TEST_F(APChequePostingTest, RandomPaymentsKeepBalancesInvoicesAndVouchersInStep) {
  // The fixed seed gives the same sequence of amounts, payments and faults on each run, so a
  // failure can be repeated.
  std::mt19937 random(11);
  std::map<int, double> amounts;
  for (int i = 0; i < 8; ++i) {
    const double amount = 50 + static_cast<int>(random() % 500);
    AddInvoice(
        {i, i % 2 ? kBolt : kAcme, ("R" + std::to_string(i)).c_str(), amount, {{1, amount}}});
    amounts[i] = amount;
  }
  PostInvoices();
  // The discount dates fall on the day before, the day of or the day after 10 March, so some
  // discounts have already lapsed.
  for (int i = 0; i < 8; ++i) SetDiscount(i, 2, kMar10 + static_cast<int>(random() % 3) - 1);
  std::map<int, Currency> paid;
  int next_cheque = 0, failures = 0;
  for (int round = 0; round < 5; ++round) {
    for (int vendor : {kAcme, kBolt}) {
      std::vector<std::pair<int, double>> payments;
      // Even invoices belong to one vendor and odd ones to the other, so a cheque pays only its
      // own vendor's. It may end up with no payments, and payments may exceed what is owed.
      for (int i = vendor == kAcme ? 0 : 1; i < 8; i += 2)
        if (random() % 2) payments.push_back({i, static_cast<int>(random() % 200) + 0.5});
      AddCheque({next_cheque, 500 + next_cheque, vendor, payments});
      ++next_cheque;
    }
    // The range reaches two ids past the last cheque, so some rounds run without a fault. An id
    // that was posted in an earlier round does not trigger one either.
    const int fail_at = static_cast<int>(random() % (next_cheque + 2));
    const char* steps[] = {"posted", "invoices", "balance", "voucher"};
    const char* step = steps[random() % 4];
    try {
      PostCheques([&](int32_t id, const char* at) {
        if (id == fail_at && std::string(at) == step) throw Exception("injected");
      });
    } catch (const Exception&) {
      ++failures;
    }
    // Per vendor: balance = posted invoices - (posted cheques + discounts
    // taken); per invoice: paid = its posted payment lines; every voucher
    // balances.
    std::map<int, Currency> expected_balance, expected_paid;
    for (const auto& [id, amount] : amounts)
      expected_balance[id % 2 ? kBolt : kAcme] += Money(amount);
    TMOVARITable* cheques = Table("APCheq");
    TMOVARITable* lines = Table("APInvChq");
    cheques->Open();
    lines->Open();
    for (cheques->First(); !cheques->Eof(); cheques->Next()) {
      // A cheque that was rolled back or not reached counts for nothing here; if any part of it
      // had been kept, the comparisons below would differ.
      if (!cheques->FieldByName("Posted")->AsBoolean()) continue;
      const int id = cheques->FieldByName("ChequeID")->AsInteger();
      expected_balance[cheques->FieldByName("VendorID")->AsInteger()] -=
          cheques->FieldByName("ChequeAmount")->AsCurrency();
      for (lines->First(); !lines->Eof(); lines->Next())
        if (lines->FieldByName("ChequeID")->AsInteger() == id)
          expected_paid[lines->FieldByName("APInvoiceID")->AsInteger()] +=
              lines->FieldByName("PaymentAmount")->AsCurrency();
    }
    cheques->Close();
    lines->Close();
    for (const auto& [id, amount] : amounts) {
      const TInvoiceState s = InvoiceState(id);
      EXPECT_EQ(s.Paid, expected_paid[id]) << id;
      // The discount taken also lowers the vendor's balance, though it is not in the cheque
      // amount. This loop must finish before the balances are compared.
      if (s.DiscountTaken) expected_balance[id % 2 ? kBolt : kAcme] -= Money(2);
    }
    for (auto& [vendor, balance] : Balances()) EXPECT_EQ(balance, expected_balance[vendor]);
    for (const TVoucher& v : Vouchers()) {
      Currency sum;
      for (const auto& l : v.Lines) sum += l.Amount;
      EXPECT_EQ(sum, Currency()) << v.JVID;
    }
  }
  // Without at least one fault the rounds would show nothing about undoing a cheque.
  EXPECT_GT(failures, 0);
}

// All ten cheques belong to one vendor, so both processes change the same balance. A change lost
// between them would leave the balance above zero, and a cheque posted twice would show as an
// eleventh voucher or a wrong paid amount.
TEST_F(APChequePostingTest, TwoProcessesPostEachChequeOnce) {
  for (int i = 0; i < 10; ++i)
    AddInvoice({i, kAcme, ("F" + std::to_string(i)).c_str(), 10, {{1, 10}}});
  PostInvoices();
  for (int i = 0; i < 10; ++i) AddCheque({i, 600 + i, kAcme, {{i, 10}}});
  EXPECT_EQ(test::PostInTwoProcesses<TAPChequePostingRun>(
                10, [this] { CloseEngine(); }, [this] { OpenEngine(); },
                [](TAPChequePostingRun& run) {
                  run.Begin(test::RetryPatiently);
                  run.Post();
                }),
            0);
  int cheque_vouchers = 0;
  for (const TVoucher& v : Vouchers()) cheque_vouchers += v.TransType == "Chq";
  EXPECT_EQ(cheque_vouchers, 10);
  EXPECT_EQ(Balances()[kAcme], Money(0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(InvoiceState(i).Paid, Money(10));
}

}  // namespace
}  // namespace kt7::payablestest
