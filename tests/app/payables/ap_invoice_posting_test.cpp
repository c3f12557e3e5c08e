/*
 * Exercises the run that posts waiting payables invoices, working on the tables of a test company.
 * A test adds invoices through the fixture, makes a TAPInvoicePostingRun, which notes the waiting
 * invoices at that moment, then calls Begin to take the table locks and the voucher counter, and
 * Post to write. The outcome is read back as posted flags, vendor balances and vouchers, and
 * ExpectInvariant checks that these three agree. Failures are injected through OnStep, which has
 * to be set before Post is called. Where ExpectInvariant is used, even invoice identifiers must
 * belong to Acme and odd ones to Bolt.
 */
#include "app/payables/ap_invoice_posting.h"

#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "../posting_race.h"
#include "ap_invoice_fixture.h"
#include "app/common/jv_numbers.h"
#include "platform/core/clock.h"

namespace kt7::payablestest {
namespace {

constexpr double kToday = 46091;  // 10 Mar 2026

// Adds to the invoice fixture a one-call run, a way to preset the voucher counter, and the
// agreement check shared by the failure, random and two-process tests.
class APInvoicePostingTest : public APInvoiceTest {
 protected:
  // The run lives only inside this call, so whatever Begin took is free again when it returns and
  // a test can call PostAll several times in a row. Begin gets no retry callback, since nobody
  // else is expected to hold a lock here.
  TAPInvoicePostResult PostAll(const std::function<void(int32_t, const char*)>& on_step = {}) {
    TAPInvoicePostingRun run;
    run.OnStep = on_step;
    run.Begin({});
    return run.Post();
  }
  // Appends the counter row, so it belongs before the first run, while JVCtl is still empty. The
  // table is closed again at the end because a run asks for JVCtl exclusively.
  void SetCounter(int next_id, int next_number) {
    TMOVARITable* t = Table("JVCtl");
    t->Open();
    t->Append();
    t->FieldByName("NextJVID")->SetAsInteger(next_id);
    t->FieldByName("NextJVNumber")->SetAsInteger(next_number);
    t->Post();
    t->Close();
  }
  // Per vendor, VBalance is the sum of its posted invoices; every posted
  // invoice has exactly one "AP" "Inv" voucher, balanced, and no unposted
  // one has any.
  void ExpectInvariant(const std::map<int, double>& amounts) {
    // Both maps rely on operator[] giving zero for a missing key: an unposted invoice counts no
    // vouchers, and a vendor whose balance row exists without a posted invoice is expected to
    // stand at zero.
    std::map<int, Currency> expected;
    std::map<int, int> vouchers;
    for (const TVoucher& v : Vouchers()) {
      ++vouchers[v.APInvoiceID];
      Currency sum;
      for (const auto& l : v.Lines) sum += l.Amount;
      EXPECT_EQ(sum, Currency()) << v.APInvoiceID;
    }
    // Only the invoices named in amounts are compared, so an invoice that was added as already
    // posted, and therefore has no voucher, must be left out by the caller.
    for (const auto& [id, amount] : amounts) {
      const bool posted = InvoicePosted(id);
      EXPECT_EQ(vouchers[id], posted ? 1 : 0) << id;
      // The vendor is derived from the identifier, not read from the invoice: 3 % 2 is 1, so
      // invoice 3 counts for Bolt, while invoice 4 counts for Acme.
      if (posted) expected[id % 2 ? kBolt : kAcme] += Money(amount);
    }
    for (auto& [vendor, balance] : Balances()) EXPECT_EQ(balance, expected[vendor]) << vendor;
  }

  // Noon, so that a date stored with its time of day would differ from kToday.
  FixedClock clock_{kToday + 0.5};
};

TEST_F(APInvoicePostingTest, WritesBalancesAndOneVoucherPerInvoice) {
  AddInvoice({0, kAcme, "INV-7", 1000, {{1, 600}, {2, 400}}});
  AddInvoice({1, kBolt, "B-1", 100, {{1, 33.33}, {2, 33.33}, {3, 33.34}}});
  AddInvoice({2, kAcme, "CR-1", -50, {{1, -50}}});
  AddInvoice({3, kBolt, "GAP", 10, {{1, 5}, {3, 5}}});
  // Added as already posted: it must not count as waiting, move Acme's balance or get a voucher.
  AddInvoice({4, kAcme, "OLD", 5, {{1, 5}}}, true);
  TAPInvoicePostingRun run;
  EXPECT_EQ(run.WaitingCount(), 4);
  run.Begin({});
  std::vector<int> progress;
  TAPInvoicePostResult r = run.Post([&](int done) { progress.push_back(done); });
  EXPECT_EQ(r.Posted, 4);
  // The callback gets the running count after each invoice, not a percentage or an identifier.
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));

  // No balance rows existed: each vendor gets one, in its own currency.
  EXPECT_EQ(Balances(), (std::map<int, Currency>{{kAcme, Money(950)}, {kBolt, Money(110)}}));
  const std::vector<TVoucher> v = Vouchers();
  ASSERT_EQ(v.size(), 4u);
  // The map points into v, so v has to stay alive and unchanged while the vouchers are looked at
  // below.
  std::map<int, const TVoucher*> by_invoice;
  for (const TVoucher& voucher : v) {
    by_invoice[voucher.APInvoiceID] = &voucher;
    EXPECT_EQ(voucher.Source, "AP");
    EXPECT_EQ(voucher.TransType, "Inv");
    EXPECT_EQ(voucher.TransDate, kToday);
    EXPECT_EQ(voucher.Year, 2026);
    EXPECT_EQ(voucher.Period, 3);
    EXPECT_FALSE(voucher.Posted);
  }
  const TVoucher& acme = *by_invoice[0];
  EXPECT_EQ(acme.Description, "AP Invoice INV-7");
  EXPECT_EQ(acme.VendorID, kAcme);
  EXPECT_EQ(acme.JVAmount, Money(1000));
  // Acme's currency needs no conversion: the lines go over as they are, and the control account
  // takes the opposite of their sum on the next Seq, so the voucher adds up to zero.
  EXPECT_EQ(acme.Lines, (std::vector<TVoucherLine>{{1, kSupplies, Money(600)},
                                                   {2, kSupplies, Money(400)},
                                                   {3, kAPControl, Money(-1000)}}));
  const TVoucher& bolt = *by_invoice[1];
  // Bolt's Euro rate is 1.25. Each line is converted and rounded on its own: 33.33 gives 41.6625,
  // so 41.66, twice, and 33.34 gives 41.675, so 41.68, together 125.00. The control account keeps
  // the invoice's own 100, and the exchange account takes the remaining 25. JVAmount is the total
  // of the positive lines, 125.
  EXPECT_EQ(bolt.JVAmount, Money(125));
  EXPECT_EQ(bolt.Lines, (std::vector<TVoucherLine>{{1, kSupplies, Money(41.66)},
                                                   {2, kSupplies, Money(41.66)},
                                                   {3, kSupplies, Money(41.68)},
                                                   {4, kAPControl, Money(-100)},
                                                   {5, kExchange, Money(-25)}}));
  const TVoucher& credit = *by_invoice[2];
  // A credit turns the signs round: the supplies line is -50 and the control line +50. JVAmount is
  // still positive, because it adds up the positive side of the voucher.
  EXPECT_EQ(credit.JVAmount, Money(50));
  EXPECT_EQ(credit.Lines,
            (std::vector<TVoucherLine>{{1, kSupplies, Money(-50)}, {2, kAPControl, Money(50)}}));
  const TVoucher& gap = *by_invoice[3];
  // Seq 2 is missing in the invoice and stays missing in the voucher. The added lines continue
  // after the highest Seq, 3, and so get 4 and 5. The amounts are 5 * 1.25 = 6.25 twice, less 10,
  // which leaves 2.50 for the exchange account.
  EXPECT_EQ(gap.Lines, (std::vector<TVoucherLine>{{1, kSupplies, Money(6.25)},
                                                  {3, kSupplies, Money(6.25)},
                                                  {4, kAPControl, Money(-10)},
                                                  {5, kExchange, Money(-2.5)}}));
  // The numbers follow the counter from its restart value.
  std::vector<int> numbers;
  for (const TVoucher& voucher : v) numbers.push_back(voucher.JVNumber);
  EXPECT_EQ(numbers, (std::vector<int>{1001, 1002, 1003, 1004}));
  // Invoice 4 is not passed, because it was marked posted without a run and has no voucher.
  ExpectInvariant({{0, 1000}, {1, 100}, {2, -50}, {3, 10}});
}

TEST_F(APInvoicePostingTest, NumbersRestartAndSkipNumbersUsedInThePeriod) {
  // The next identifier, 40, is used as it stands, but the next number, 900, gives way to the
  // restart value 1001.
  SetCounter(40, 900);
  // One used number in each period: 1001 in period 3 and 1002 in period 4. A number only blocks
  // vouchers of its own period, which is why the period 3 invoice can take 1002 below.
  AddVoucher(7, 1001, 2026, 3, {{kRent, 0, 1}, {kAPControl, 0, -1}});
  AddVoucher(8, 1002, 2026, 4, {{kRent, 0, 1}, {kAPControl, 0, -1}});
  AddInvoice({0, kAcme, "A", 1, {{1, 1}}, 2026, 3});
  AddInvoice({1, kAcme, "B", 1, {{1, 1}}, 2026, 4});
  PostAll();
  std::map<int, int> by_id;
  for (const TVoucher& v : Vouchers()) by_id[v.JVID] = v.JVNumber;
  EXPECT_EQ(by_id[40], 1002);  // 1001 is used in 3/2026
  EXPECT_EQ(by_id[41], 1003);  // the counter has passed 1002 already
}

TEST_F(APInvoicePostingTest, ABalanceRowGrowsAndAnEmptyBalanceCountsAsZero) {
  TMOVARITable* b = Table("VBalance");
  b->Open();
  b->Append();
  b->FieldByName("VendorID")->SetAsInteger(kAcme);
  b->FieldByName("Balance")->SetAsCurrency(Money(5));
  b->Post();
  b->Append();
  // Only the vendor is set, so Balance stays null in this row. Adding 10 to it must give 10.
  b->FieldByName("VendorID")->SetAsInteger(kBolt);
  b->Post();
  b->Close();
  AddInvoice({0, kAcme, "A", 1000, {{1, 1000}}});
  AddInvoice({1, kBolt, "B", 10, {{1, 10}}});
  PostAll();
  // The existing rows are updated and not doubled: 5 + 1000 = 1005 for Acme.
  EXPECT_EQ(Balances(), (std::map<int, Currency>{{kAcme, Money(1005)}, {kBolt, Money(10)}}));
}

TEST_F(APInvoicePostingTest, FailureRollsTheInvoiceBackStopsTheRunAndARerunPostsItOnce) {
  AddInvoice({0, kAcme, "A", 100, {{1, 100}}});
  AddInvoice({1, kBolt, "B", 200, {{1, 150}, {2, 50}}});
  AddInvoice({2, kAcme, "C", 300, {{1, 300}}});
  // The hook is called after each of the three writes of an invoice, so every pass breaks off with
  // a different part of invoice 1 already written. The first pass also posts invoice 0; the later
  // ones find only 1 and 2 waiting.
  for (const char* step : {"posted", "balance", "voucher"}) {
    SCOPED_TRACE(step);
    TAPInvoicePostingRun run;
    run.OnStep = [&](int32_t id, const char* at) {
      if (id == 1 && std::string(at) == step) throw Exception("disk full");
    };
    run.Begin({});
    EXPECT_THROW(run.Post(), Exception);
    EXPECT_TRUE(InvoicePosted(0));
    EXPECT_FALSE(InvoicePosted(1));
    EXPECT_FALSE(InvoicePosted(2));
    // Bolt has no row at all, not one with zero: a balance row added for the failed invoice has to
    // disappear with the rollback.
    EXPECT_EQ(Balances(), (std::map<int, Currency>{{kAcme, Money(100)}}));
    ExpectInvariant({{0, 100}, {1, 200}, {2, 300}});
    // The locks and JVCtl went with the run: another run can take them.
    TAPInvoicePostingRun probe;
    // The failed run is still in scope here, so its locks must have been given up when Post threw
    // and not in its destructor. The probe in turn begins but never posts, and its destructor has
    // to release everything before the next pass.
    EXPECT_EQ(probe.WaitingCount(), 2);
    EXPECT_NO_THROW(probe.Begin({}));
  }
  EXPECT_EQ(PostAll().Posted, 2);
  ExpectInvariant({{0, 100}, {1, 200}, {2, 300}});
  EXPECT_EQ(Vouchers().size(), 3u);
  // Nothing is waiting any more, so a further run is harmless and posts nothing.
  EXPECT_EQ(PostAll().Posted, 0);
}

TEST_F(APInvoicePostingTest, RandomEntriesAndRunsWithFailuresKeepBalancesAndVouchersInStep) {
  // A fixed seed and plain remainders, without a library distribution, give the same sequence on
  // each run and platform.
  std::mt19937 random(7);
  std::map<int, double> amounts;
  int next_id = 0, failures = 0;
  for (int round = 0; round < 6; ++round) {
    for (int n = static_cast<int>(random() % 4); n > 0; --n, ++next_id) {
      // Runs from -40.00 to 159.99, so some invoices are credits; b runs from 0.00 to 49.99.
      const double a = static_cast<int>(random() % 20000) / 100.0 - 40;
      const double b = static_cast<int>(random() % 5000) / 100.0;
      // The number is a pointer into a temporary string that lives only until the end of this
      // statement.
      AddInvoice({next_id,
                  next_id % 2 ? kBolt : kAcme,
                  ("R" + std::to_string(next_id)).c_str(),
                  a + b,
                  {{1, a}, {2, b}},
                  2026,
                  1 + static_cast<int>(random() % 12)});
      // Each part is rounded to money before adding, as the stored lines are, so that the expected
      // balance doesn't drift from the posted one by binary fractions.
      amounts[next_id] = Money(a).ToDouble() + Money(b).ToDouble();
    }
    // Ranges from 0 to next_id + 1. The two highest values name no invoice, and an invoice posted
    // in an earlier round doesn't come up again, so some rounds finish without a failure. The + 2
    // also keeps the divisor above zero when no invoice exists yet.
    const int fail_at = static_cast<int>(random() % (next_id + 2));
    const char* steps[] = {"posted", "balance", "voucher"};
    const char* step = steps[random() % 3];
    TAPInvoicePostingRun run;
    run.OnStep = [&](int32_t id, const char* at) {
      if (id == fail_at && std::string(at) == step) throw Exception("injected");
    };
    run.Begin({});
    try {
      run.Post();
    } catch (const Exception&) {
      ++failures;
    }
    ExpectInvariant(amounts);
  }
  // Guards the test itself: without one injected failure the rounds would prove nothing about
  // rollback.
  EXPECT_GT(failures, 0);
  PostAll();
  ExpectInvariant(amounts);
  for (const auto& [id, amount] : amounts) EXPECT_TRUE(InvoicePosted(id));
}

TEST_F(APInvoicePostingTest, RefusalsAskRetryAndCancelReleasesWhatWasTaken) {
  AddInvoice({0, kAcme, "A", 100, {{1, 100}}});
  std::vector<std::string> asked;
  // Answers by the number of questions so far: the first makes the size 1, odd, so Retry; the
  // second makes it 2, so Cancel. Clearing asked between the parts restarts this pattern.
  auto retry_once = [&](const std::string& m) {
    asked.push_back(m);
    return asked.size() % 2 == 1;  // Retry, then Cancel
  };
  {
    // Another user holds the voucher counter.
    TJVCounter other;
    TAPInvoicePostingRun run;
    EXPECT_THROW(run.Begin(retry_once), EDatabaseError);
    // A run whose Begin was cancelled must not count as locked, even if it had taken something
    // before the refusal.
    EXPECT_FALSE(run.Locked());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{kJVCtlExclusiveRefused, kJVCtlExclusiveRefused}));

  asked.clear();
  TMOVARITable* other_balance = Table("VBalance");
  other_balance->Open();
  other_balance->LockTable();
  {
    TAPInvoicePostingRun run;
    EXPECT_THROW(run.Begin(retry_once), EDatabaseError);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{TableLockRefusedMessage(kVBalanceLockTitle),
                                             TableLockRefusedMessage(kVBalanceLockTitle)}));
  // APInv and JVCtl were let go: another user can take them.
  TMOVARITable* other_inv = Table("APInv");
  other_inv->Open();
  // This lock is both the check that APInv is free and the obstacle for the third part below, so
  // it is kept until then. The temporary counter after it is released at the end of its own
  // statement.
  EXPECT_NO_THROW(other_inv->LockTable());
  EXPECT_NO_THROW(TJVCounter{});
  // Must come before the third part, which expects to be refused for APInv alone.
  other_balance->UnlockTable();

  asked.clear();
  {
    TAPInvoicePostingRun run;
    EXPECT_THROW(run.Begin(retry_once), EDatabaseError);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{TableLockRefusedMessage(kAPInvLockTitle),
                                             TableLockRefusedMessage(kAPInvLockTitle)}));
  other_inv->UnlockTable();
  EXPECT_FALSE(InvoicePosted(0));
  EXPECT_EQ(PostAll().Posted, 1);
}

TEST_F(APInvoicePostingTest, AForeignInvoiceWithoutAnExchangeAccountIsRefusedAndTheRunGoesOn) {
  // The Euro (rate 1.25) lost its gain/loss account, as an imported company
  // may have it.
  SetEuroExchangeAccount(Variant::Null());
  AddInvoice({0, kAcme, "A-1", 100, {{1, 100}}});
  AddInvoice({1, kBolt, "B-1", 100, {{1, 60}, {2, 40}}});  // converts with a difference
  AddInvoice({2, kAcme, "A-2", 50, {{1, 50}}});
  AddInvoice({3, kBolt, "B-0", 0, {}});  // converts nothing
  TAPInvoicePostingRun run;
  run.Begin({});
  std::vector<int> progress;
  const TAPInvoicePostResult r = run.Post([&](int done) { progress.push_back(done); });
  // B-0 is in Euro as well, but zero converts without a difference, so it needs no exchange
  // account and is posted. Only B-1, where 125 stands against 100, is refused.
  EXPECT_EQ(r.Posted, 3);
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_EQ(r.Refusals, std::vector<std::string>{"Unable to post invoice 'B-1'...\rCurrency "
                                                 "'Euro' has no Gain/Loss Exchange Account"});
  // A refused invoice still advances the progress, so that the count reaches the number of waiting
  // invoices.
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));
  // Nothing was written for the refused invoice: not its flag, its
  // balance, a voucher or a voucher number.
  EXPECT_FALSE(InvoicePosted(1));
  // Bolt's zero row comes from B-0, which is posted with no amount.
  EXPECT_EQ(Balances(), (std::map<int, Currency>{{kAcme, Money(150)}, {kBolt, Money(0)}}));
  std::vector<int> numbers;
  for (const TVoucher& v : Vouchers()) {
    EXPECT_NE(v.APInvoiceID, 1);
    numbers.push_back(v.JVNumber);
  }
  // The numbers have no hole where B-1 was refused, so the account is checked before a number is
  // used up.
  EXPECT_EQ(numbers, (std::vector<int>{1001, 1002, 1003}));
  ExpectInvariant({{0, 100}, {1, 100}, {2, 50}, {3, 0}});

  // With the account given, the next run posts it.
  SetEuroExchangeAccount(kExchange);
  const TAPInvoicePostResult again = PostAll();
  EXPECT_EQ(again.Posted, 1);
  EXPECT_TRUE(again.Refusals.empty());
  const std::vector<TVoucher> v = Vouchers();
  ASSERT_EQ(v.size(), 4u);
  // 60 and 40 at 1.25 give 75 and 50; the difference from the invoice's 100 goes to the exchange
  // account.
  EXPECT_EQ(v.back().Lines, (std::vector<TVoucherLine>{{1, kSupplies, Money(75)},
                                                       {2, kSupplies, Money(50)},
                                                       {3, kAPControl, Money(-100)},
                                                       {4, kExchange, Money(-25)}}));
  ExpectInvariant({{0, 100}, {1, 100}, {2, 50}, {3, 0}});
}

TEST_F(APInvoicePostingTest, AnInvoicePostedByAnEarlierRunIsSkipped) {
  AddInvoice({0, kAcme, "A", 100, {{1, 100}}});
  TAPInvoicePostingRun late;  // made before the other run posts
  EXPECT_EQ(PostAll().Posted, 1);
  late.Begin({});
  TAPInvoicePostResult r = late.Post();
  // The run still has the invoice on its list, so Post must look at the posted flag again under
  // the lock. It counts such an invoice as skipped, which is neither posted nor refused.
  EXPECT_EQ(r.Posted, 0);
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_EQ(Vouchers().size(), 1u);
  EXPECT_EQ(Balances()[kAcme], Money(100));
}

TEST_F(APInvoicePostingTest, TwoProcessesWithRunsMadeBeforeEitherPostsPostEachInvoiceOnce) {
  std::map<int, double> amounts;
  for (int i = 0; i < 20; ++i) {
    // The two lines, 4 + i and 6, add up to the invoice's 10 + i. The periods go through 1 to 12
    // and start again at invoice 12.
    AddInvoice({i,
                i % 2 ? kBolt : kAcme,
                ("F" + std::to_string(i)).c_str(),
                10.0 + i,
                {{1, 4.0 + i}, {2, 6}},
                2026,
                1 + i % 12});
    amounts[i] = 10.0 + i;
  }
  // Both runs list the same twenty invoices, and the locks let one of them work at a time. The
  // other has to wait in Begin, hence the patient retry, and then skip what it finds posted. The
  // callbacks let the helper close and reopen this process's engine around the race.
  EXPECT_EQ(test::PostInTwoProcesses<TAPInvoicePostingRun>(
                20, [this] { CloseEngine(); }, [this] { OpenEngine(); },
                [](TAPInvoicePostingRun& run) {
                  run.Begin(test::RetryPatiently);
                  run.Post();
                }),
            0);
  EXPECT_EQ(Vouchers().size(), 20u);
  ExpectInvariant(amounts);
}

}  // namespace
}  // namespace kt7::payablestest
