/*
 * Posts customer payments through the posting run and reads back what reached ARPmt, ARInv,
 * CBalance, JV and JVDet. A run picks up the waiting payments when it is made, takes its locks in
 * LockTables and then writes in Post, so the calls must come in that order. The gap between the
 * first two steps is where another run can get in, and the tests of skipping and of two processes
 * use it. Voucher arithmetic is also checked on its own, from plain values without tables.
 * Refusals, failures and retries are judged by what the tables hold afterwards.
 */
#include "app/receivables/ar_payment_posting.h"

#include <sys/wait.h>
#include <unistd.h>

#include "../posting_race.h"
#include "app/receivables/ar_payment_rules.h"
#include "ar_payment_fixture.h"
#include "platform/core/exceptions.h"

namespace kt7::artest {
namespace {

class ARPaymentPostingTest : public ARPaymentTest {
 protected:
  // The run is local, so nothing it locked outlives the call and a test may open the tables or
  // start another run straight afterwards. `on_step` receives the payment's identifier and the
  // name of the step reached.
  TPaymentPostResult PostAll(const std::function<void(int32_t, const char*)>& on_step = {}) {
    TARPaymentPostingRun run;
    run.OnStep = on_step;
    run.LockTables({});
    return run.Post();
  }
  // Cheque "123" of 20 Mar: 702.46 with the 14.34 discount.
  void AddCheque123() {
    // 702.46 + 14.34 = 716.80, exactly what invoice 10001 owes, so posting this cheque closes it.
    AddPayment(1, kAcme, kMainBank, "123", 702.46, March(20), {{kInvoice10001, 1, 702.46, 14.34}});
  }
  bool PaymentPosted(int id) { return Read("ARPmt", id, "Posted").AsBoolean(); }
};

// Follows one cheque through every table the run writes. The invoice and the balance both fall by
// 716.80, cash and discount together, and not by the 702.46 on the cheque.
TEST_F(ARPaymentPostingTest, ChequeWithDiscountClosesTheInvoiceAndWritesItsVoucher) {
  AddCheque123();
  TARPaymentPostingRun run;
  EXPECT_EQ(run.WaitingCount(), 1);
  run.LockTables({});
  // The callback gets the number of payments done so far, so a single payment reports 1 once.
  std::vector<int> progress;
  TPaymentPostResult r = run.Post([&](int done) { progress.push_back(done); });
  EXPECT_EQ(r.Posted, 1);
  EXPECT_TRUE(r.Refusals.empty());
  EXPECT_EQ(progress, std::vector<int>{1});

  EXPECT_TRUE(PaymentPosted(1));
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(702.46));
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "DiscTakenAmount"), Money(14.34));
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "Owing"), Money(0));
  EXPECT_EQ(Amount("CBalance", kAcme, "Balance"), Money(0));

  TMOVARITable* jv = Table("JV");
  jv->Open();
  ASSERT_EQ(jv->RecordCount(), 1);
  jv->First();
  const int jvid = jv->FieldByName("JVID")->AsInteger();
  EXPECT_EQ(jv->FieldByName("JVNumber")->AsInteger(), 1001);
  EXPECT_EQ(jv->FieldByName("GLYear")->AsInteger(), 2024);
  EXPECT_EQ(jv->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(jv->FieldByName("Source")->AsString(), "AR");
  EXPECT_EQ(jv->FieldByName("TransType")->AsString(), "Pmt");
  EXPECT_EQ(jv->FieldByName("TransDate")->AsDateTime(), March(20));
  EXPECT_EQ(jv->FieldByName("TransDescription")->AsString(), "AR Cheque 123");
  EXPECT_EQ(jv->FieldByName("CustomerID")->AsInteger(), kAcme);
  EXPECT_EQ(jv->FieldByName("PaymentID")->AsInteger(), 1);
  // The voucher's amount is the sum of its debits, 702.46 to the bank and 14.34 of discount, and
  // so differs from the cheque amount.
  EXPECT_EQ(jv->FieldByName("JVAmount")->AsCurrency(), Money(716.80));
  // Posting the payment leaves its voucher unposted: the two Posted flags are separate.
  EXPECT_FALSE(jv->FieldByName("Posted")->AsBoolean());
  EXPECT_FALSE(jv->FieldByName("AutoReverse")->AsBoolean());
  jv->Close();
  // Amounts are signed, with credits negative, and a voucher sums to zero: -716.80 + 702.46 +
  // 14.34. Seq 1 is the receivable, 2 the bank and 3 the discount.
  EXPECT_EQ(VoucherLines(jvid),
            (std::vector<TVoucherLine>{
                {1, 1200, Money(-716.80)}, {2, 1000, Money(702.46)}, {3, 4900, Money(14.34)}}));
  // Nothing is left to post.
  EXPECT_EQ(TARPaymentPostingRun().WaitingCount(), 0);
}

TEST(ARPaymentVoucherTest, ForeignWriteOffReversalAndMissingLinesFollowTheTable) {
  // The values are, in order, the rate, the receivable, discount, exchange and bank accounts, and
  // the currency's name. The foreign set differs in the rate alone and keeps the name "Dollar".
  TPaymentPostAccounts home{1.0, 1200, 4900, 4960, 1000, "Dollar"};
  TPaymentPostAccounts foreign = home;
  foreign.ExchangeRate = 1.5;
  // Reduces a voucher to pairs of Seq and amount; accounts are checked separately where they
  // matter.
  auto lines_of = [](const TPaymentVoucher& v) {
    std::vector<std::pair<int, double>> out;
    for (const TJVLine& l : v.Lines) out.push_back({l.Seq.AsInteger(), l.GLAmount.ToDouble()});
    return out;
  };
  using L = std::vector<std::pair<int, double>>;
  // Rate 1.5: 100.00 paid and 10.00 written off on line 1 of a 110.00 invoice.
  TPaymentPostLine wo{1, 1, Money(100), Money(0), Money(10), 4950, {}};
  TPaymentVoucher v = BuildPaymentVoucher(Money(100), {wo}, foreign);
  // The write-off of 10.00 is converted to 15.00 while the receivable stays at 110.00, and the
  // exchange line takes the -5.00 that brings the sum back to zero. A write-off line's Seq is its
  // payment line's Seq plus 3, here 1 + 3 = 4, and the exchange line uses the last Seq plus 4,
  // here 5. No discount was taken, so Seq 3 is absent.
  EXPECT_EQ(lines_of(v), (L{{1, -110}, {2, 100}, {4, 15}, {5, -5}}));
  EXPECT_EQ(v.JVAmount, Money(115));
  EXPECT_EQ(v.AppliedTotal, Money(110));
  EXPECT_EQ(v.Lines[2].GLAccountID.AsInteger(), 4950);
  EXPECT_EQ(v.Lines[3].GLAccountID.AsInteger(), 4960);
  // A reversing payment mirrors the voucher; JVAmount is the receivable debit.
  v = BuildPaymentVoucher(Money(-98), {{1, 1, Money(-98), Money(-2), Money(0), {}, {}}}, home);
  EXPECT_EQ(lines_of(v), (L{{1, 100}, {2, -98}, {3, -2}}));
  EXPECT_EQ(v.JVAmount, Money(100));
  // A foreign discount is converted once, as a total, and the exchange line
  // follows the last line's Seq.
  v = BuildPaymentVoucher(Money(98),
                          {{1, 1, Money(49), Money(1), Money(0), {}, {}},
                           {2, 7, Money(49), Money(1.01), Money(0), {}, {}}},
                          foreign);
  // The discounts add up to 2.01, and 2.01 × 1.5 = 3.015 rounds to 3.02. The exchange line is the
  // difference, -1.01, and its Seq is 7 + 4 = 11.
  EXPECT_EQ(lines_of(v), (L{{1, -100.01}, {2, 98}, {3, 3.02}, {11, -1.01}}));
  // A line without a write-off account is written with an empty account.
  v = BuildPaymentVoucher(Money(0), {{1, 2, Money(0), Money(0), Money(5), Variant::Null(), {}}},
                          home);
  // A zero payment writes no bank line, and at rate 1 there is no exchange line either. The
  // write-off line has Seq 2 + 3 = 5; leaving it out for lack of an account would put the voucher
  // out of balance by 5.00.
  EXPECT_EQ(lines_of(v), (L{{1, -5}, {5, 5}}));
  EXPECT_TRUE(v.Lines[1].GLAccountID.IsNull());
  EXPECT_EQ(v.JVAmount, Money(5));
}

TEST_F(ARPaymentPostingTest, ForeignPaymentAndNewBalanceRowPostThroughTheRun) {
  // 100.00 paid plus 10.00 written off closes this invoice of 110.00. The write-off is expected on
  // the invoice in the customer's currency, as 10.00 and not 15.00.
  AddInvoice(601, kZeta, "20001", 110, March(1));
  AddPayment(2, kZeta, kForeignBank, "E1", 100, March(20), {{601, 1, 100, std::nullopt, 10, 4950}});
  EXPECT_EQ(PostAll().Posted, 1);
  EXPECT_EQ(Amount("ARInv", 601, "Owing"), Money(0));
  EXPECT_EQ(Amount("ARInv", 601, "WriteOffAmount"), Money(10));
  // Zeta had no balance row: it gets one holding the negative applied.
  EXPECT_EQ(Amount("CBalance", kZeta, "Balance"), Money(-110));
  // The first voucher in an empty company gets JVID 0, which is why 0 is a real key here and not a
  // missing one.
  EXPECT_EQ(VoucherLines(0), (std::vector<TVoucherLine>{{1, 1200, Money(-110)},
                                                        {2, 1000, Money(100)},
                                                        {4, 4950, Money(15)},
                                                        {5, 4960, Money(-5)}}));
  EXPECT_EQ(Amount("JV", 0, "JVAmount"), Money(115));
}

TEST_F(ARPaymentPostingTest, MissingInvoiceLeavesItsPaymentUnpostedAndTheRunGoesOn) {
  AddInvoice(502, kAcme, "10002", 50, March(16));
  AddPayment(1, kAcme, kMainBank, "123", 40, March(20), {{kInvoice10001, 1, 40}});
  AddPayment(2, kAcme, kMainBank, "124", 90, March(21), {{kInvoice10001, 1, 40}, {502, 2, 50}});
  AddPayment(3, kAcme, kMainBank, "125", 10, March(22), {{kInvoice10001, 1, 10}});
  TMOVARITable* inv = Table("ARInv");
  inv->Open();
  ASSERT_TRUE(inv->FindKey({502}));
  inv->Delete();
  inv->Close();
  TPaymentPostResult r = PostAll();
  EXPECT_EQ(r.Posted, 2);
  EXPECT_EQ(r.Refusals, std::vector<std::string>{"Unable to post cheque '124'...\rInvoice no "
                                                 "longer exists"});
  EXPECT_TRUE(PaymentPosted(1));
  EXPECT_FALSE(PaymentPosted(2));
  EXPECT_TRUE(PaymentPosted(3));
  // 40.00 from cheque 123 plus 10.00 from cheque 125. Cheque 124 also had a good line of 40.00 on
  // this invoice, so 90.00 would mean that part of a refused payment had been kept. The balance
  // agrees: 716.80 - 50.00 = 666.80.
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(50));
  EXPECT_EQ(Amount("CBalance", kAcme, "Balance"), Money(666.80));
  EXPECT_EQ(RowCount("JV"), 2);
}

TEST_F(ARPaymentPostingTest, AForeignWriteOffWithoutAnExchangeAccountLeavesItsPaymentUntouched) {
  // The Euro (rate 1.5) lost its gain/loss account, as an imported company
  // may have it.
  const auto set_exchange_account = [&](const Variant& account) {
    // A failed ASSERT leaves this lambda and not the test, which would carry on with the account
    // unchanged. The table is closed at the end so that the next run can read and lock what it
    // needs.
    TMOVARITable* c = Table("Currency");
    c->Open();
    ASSERT_TRUE(c->FindKey({kForeign}));
    c->Edit();
    c->FieldByName("GainLossExchangeGLAccntID")->SetValue(account);
    c->Post();
    c->Close();
  };
  set_exchange_account(Variant::Null());
  AddInvoice(601, kZeta, "20001", 110, March(1));
  AddInvoice(602, kZeta, "20002", 50, March(2));
  AddPayment(1, kAcme, kMainBank, "123", 40, March(20), {{kInvoice10001, 1, 40}});
  // The write-off converts with a difference; a plain payment converts nothing.
  AddPayment(2, kZeta, kForeignBank, "E1", 100, March(20), {{601, 1, 100, std::nullopt, 10, 4950}});
  AddPayment(3, kZeta, kForeignBank, "E2", 50, March(21), {{602, 1, 50}});
  const TPaymentPostResult r = PostAll();
  EXPECT_EQ(r.Posted, 2);
  // A refused payment is reported in Refusals and is not counted as skipped; Skipped is for
  // payments that someone else has posted.
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_EQ(r.Refusals, std::vector<std::string>{"Unable to post cheque 'E1'...\rCurrency 'Euro' "
                                                 "has no Gain/Loss Exchange Account"});
  EXPECT_TRUE(PaymentPosted(1));
  EXPECT_FALSE(PaymentPosted(2));
  EXPECT_TRUE(PaymentPosted(3));
  EXPECT_EQ(Amount("ARInv", 601, "PaidAmount"), Money(0));
  EXPECT_EQ(Amount("ARInv", 601, "Owing"), Money(110));
  // Just the 50.00 of cheque E2 has reached Zeta's balance.
  EXPECT_EQ(Amount("CBalance", kZeta, "Balance"), Money(-50));
  EXPECT_EQ(RowCount("JV"), 2);
  // The two posted payments have a receivable line and a bank line each, without discount or
  // write-off.
  EXPECT_EQ(RowCount("JVDet"), 4);

  // With the account given, the next run posts it whole.
  set_exchange_account(4960);
  const TPaymentPostResult again = PostAll();
  EXPECT_EQ(again.Posted, 1);
  EXPECT_TRUE(again.Refusals.empty());
  EXPECT_EQ(Amount("ARInv", 601, "Owing"), Money(0));
  // -50.00 from the first run and -110.00 from this one.
  EXPECT_EQ(Amount("CBalance", kZeta, "Balance"), Money(-160));
  EXPECT_EQ(RowCount("JV"), 3);
}

TEST_F(ARPaymentPostingTest, NothingToPostCountsNoneAndPostedOrOrphanPaymentsAreNotCounted) {
  AddPayment(1, kAcme, kMainBank, "1", 10, March(20), {{kInvoice10001, 1, 10}}, true);
  // Customer 999 has no row in Customer, so the payment is left out of the count even though it is
  // unposted.
  AddPayment(2, 999, kMainBank, "2", 10, March(20), {{kInvoice10001, 1, 10}});
  EXPECT_EQ(TARPaymentPostingRun().WaitingCount(), 0);
}

TEST_F(ARPaymentPostingTest, FailureAtAnyWriteLeavesThePaymentWhollyUnpostedAndARerunPostsItOnce) {
  AddCheque123();
  AddPayment(2, kAcme, kMainBank, "124", 1, March(21), {{kInvoice10001, 1, 1}});
  // These are the names the run gives its steps. Failing at each in turn covers a payment broken
  // off after any of its writes.
  for (const char* step : {"posted", "invoice", "balance", "voucher"}) {
    SCOPED_TRACE(step);
    TARPaymentPostingRun run;
    run.OnStep = [&](int32_t id, const char* at) {
      // Throws for payment 1 alone. The exception leaves Post, unlike a refusal, so payment 2 is
      // not tried and must also stay unposted.
      if (id == 1 && std::string(at) == step) throw Exception("disk full");
    };
    run.LockTables({});
    EXPECT_THROW(run.Post(), Exception);
    EXPECT_FALSE(PaymentPosted(1));
    EXPECT_FALSE(PaymentPosted(2));
    EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(0));
    EXPECT_EQ(Amount("ARInv", kInvoice10001, "Owing"), Money(716.80));
    EXPECT_EQ(Amount("CBalance", kAcme, "Balance"), Money(716.80));
    EXPECT_EQ(RowCount("JV"), 0);
    EXPECT_EQ(RowCount("JVDet"), 0);
    // The locks went with the run.
    TARPaymentPostingRun probe;
    // `run` is still in scope here, so the lock below succeeds only if the failing Post gave its
    // locks up itself and did not leave them to the destructor.
    EXPECT_EQ(probe.WaitingCount(), 2);
    probe.LockTables({});
  }
  EXPECT_EQ(PostAll().Posted, 2);
  EXPECT_EQ(PostAll().Posted, 0);
  // 702.46 + 1.00, each cheque counted once despite the four failed attempts.
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(703.46));
  EXPECT_EQ(RowCount("JV"), 2);
  // Three lines for the cheque with a discount and two for the plain one.
  EXPECT_EQ(RowCount("JVDet"), 5);
  // The numbers given back by the rollbacks are used again.
  EXPECT_EQ(Read("JV", 0, "JVNumber").AsInteger(), 1001);
  // The vouchers are found under JVID 0 and 1, so the failed attempts used up no identifiers
  // either.
  EXPECT_EQ(Read("JV", 1, "JVNumber").AsInteger(), 1002);
}

TEST_F(ARPaymentPostingTest, RefusedOpenAndLocksAskRetryAndCancelReleasesWhatWasTaken) {
  AddCheque123();
  struct TCase {
    const char* table;
    const char* message;
  };
  // TCase keeps bare pointers into these strings, so they have to live as long as the loop.
  const std::string payments = TableLockRefusedMessage("Payments");
  const std::string balances = TableLockRefusedMessage("Customer Balance");
  EXPECT_EQ(balances,
            "Unable to lock Customer Balance table... this table is being updated by another job.");
  for (TCase c : {TCase{"JVCtl", kJVCtlExclusiveRefused}, TCase{"ARPmt", payments.c_str()},
                  TCase{"CBalance", balances.c_str()}}) {
    SCOPED_TRACE(c.table);
    TMOVARITable* other = Table(c.table);
    // JVCtl is blocked by an exclusive open, which has to be set before Open; the other two are
    // blocked by a table lock on an ordinary open.
    if (std::string(c.table) == "JVCtl") {
      other->SetExclusive(true);
      other->Open();
    } else {
      other->Open();
      other->LockTable();
    }
    std::vector<std::string> asked;
    {
      TARPaymentPostingRun run;
      // Returning true asks for another try and false gives up. The first call makes the size 1
      // and retries, the second makes it 2 and cancels, and LockTables then throws.
      EXPECT_THROW(run.LockTables([&](const std::string& m) {
        asked.push_back(m);
        return asked.size() < 2;  // Retry once, then Cancel
      }),
                   EDatabaseError);
      // Checked while the run still exists, so a cancelled LockTables must not leave it claiming
      // its locks.
      EXPECT_FALSE(run.Locked());
    }
    EXPECT_EQ(asked, (std::vector<std::string>{c.message, c.message}));
    if (std::string(c.table) != "JVCtl") other->UnlockTable();
    other->Close();
    // Everything the refused run took was let go.
    TARPaymentPostingRun probe;
    probe.LockTables({});
  }
  EXPECT_FALSE(PaymentPosted(1));
}

TEST_F(ARPaymentPostingTest, PaymentPostedByAnEarlierRunIsSkipped) {
  AddCheque123();
  TARPaymentPostingRun late;  // counted before the other run posts
  EXPECT_EQ(PostAll().Posted, 1);
  late.LockTables({});
  TPaymentPostResult r = late.Post();
  EXPECT_EQ(r.Posted, 0);
  // The list of payments dates from the constructor, but the Posted flag is looked at again in
  // Post. Without that second look the invoice would be paid twice.
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(RowCount("JV"), 1);
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(702.46));
}

TEST_F(ARPaymentPostingTest, TwoProcessesPostEachPaymentOnce) {
  for (int i = 0; i < 12; ++i)
    AddPayment(i + 1, kAcme, kMainBank, std::to_string(100 + i), 10, March(20),
               {{kInvoice10001, 1, 10}});
  // The child opens its own engine on the same folder.
  auto reopen = [this] {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    session_ = new TMOVARISession(owner_.get());
    session_->SetSessionName(kCompanySessionName);
    database_ = new TMOVARIDatabase(owner_.get());
    database_->SetSessionName(kCompanySessionName);
    database_->SetDatabaseName(kCompanyDatabaseName);
    database_->SetDirectory(company_);
  };
  auto close = [this] {
    // The session and database belong to owner_, so they are freed before the engine they run on.
    // Reopening goes the other way: engine, session, then the database that names the session.
    owner_.reset();
    FreeEngineComponent();
  };
  TPaymentPostResult mine;
  EXPECT_EQ(test::PostInTwoProcesses<TARPaymentPostingRun>(12, close, reopen,
                                                           [&](TARPaymentPostingRun& run) {
                                                             // The other process may hold the tables for a while,
                                                             // so a refused lock is retried here and not treated
                                                             // as a failure.
                                                             run.LockTables(test::RetryPatiently);
                                                             mine = run.Post();
                                                           }),
            0);
  EXPECT_EQ(RowCount("JV"), 12);
  // 12 × 10.00 = 120.00, and 716.80 - 120.00 = 596.80 remains. A payment posted by both processes
  // would push these totals further.
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "PaidAmount"), Money(120));
  EXPECT_EQ(Amount("CBalance", kAcme, "Balance"), Money(596.80));
  // How the twelve are shared between the processes depends on timing, so this count has no fixed
  // value; the table totals above are the real check.
  EXPECT_LE(mine.Posted, 12);
}

}  // namespace
}  // namespace kt7::artest
