/*
 * Checks the voucher posting run, which turns waiting vouchers into GLHist rows and GLActual
 * period amounts and marks them posted. A run is used in a fixed order: making it settles which
 * vouchers wait, LockTables takes JV and then GLActual, and Post writes voucher by voucher. The
 * tests compare the stored rows with hand-worked figures or with a model built alongside. They
 * also cover failures inside a voucher, refused locks, a run made before another one posted, and
 * two processes posting at once.
 */
#include "app/common/jv_posting.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "../ledger/ledger_fixture.h"
#include "../posting_race.h"
#include "app/common/jv_numbers.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7::ledgertest {
namespace {

// Accounts by identifier: 1 = 1000 Cash, 2 = 2000 Payables, 3 = 4000 Sales,
// 4 = 5000 Rent; subaccount 1 = 01 East.
constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4, kEast = 1;

class JVPostingTest : public LedgerTest {
 protected:
  // Makes, locks and posts one run. The on_step callback is called with the voucher's JVID and a
  // step name, and an exception thrown from it makes the posting fail at that point.
  TJVPostResult PostAll(const std::function<void(int32_t, const char*)>& on_step = {}) {
    TJVPostingRun run;
    run.OnStep = on_step;
    run.LockTables({});
    return run.Post();
  }
  // A (3/2026) and B (12/2026, auto-reverse) of the acceptance example.
  void AddAandB() {
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
    AddVoucher(2, 1002, 2026, 12, {{kRent, kEast, 1200}, {kPayables, 0, -1200}}, true);
  }
};

TEST_F(JVPostingTest, PostsHistoryAndPeriodAmountsWithReversalsIntoTheNextYear) {
  AddAandB();
  TJVPostingRun run;
  EXPECT_EQ(run.WaitingCount(), 2);
  run.LockTables({});
  std::vector<int> progress;
  TJVPostResult r = run.Post([&](int done) { progress.push_back(done); });
  EXPECT_EQ(r.Posted, 2);
  EXPECT_EQ(progress, (std::vector<int>{1, 2}));
  EXPECT_TRUE(IsPosted(1));
  EXPECT_TRUE(IsPosted(2));

  auto hist = History();
  // Two rows for A, two for B, and two reversals of B because it is auto-reverse.
  ASSERT_EQ(hist.size(), 6u);
  int jvr = 0;
  for (const auto& h : hist) {
    EXPECT_EQ(h.Links, 0);
    EXPECT_FALSE(h.Marks);
    EXPECT_TRUE(h.HasJVID);
    if (h.TransType == "JVR") {
      ++jvr;
      // B belongs to period 12 of 2026, so its reversal goes to period 1 of 2027, still under B's
      // own number and JVID.
      EXPECT_EQ(std::get<4>(h.Key), 2027);
      EXPECT_EQ(h.Period, 1);
      EXPECT_EQ(h.JVNumber, 1002);
      EXPECT_EQ(h.JVID, 2);
    }
  }
  EXPECT_EQ(jvr, 2);

  std::map<TKeyYear, int> empties;
  auto actual = Actuals(&empties);
  auto at = [&](int acct, int sub, int year, int period) {
    return actual[{acct, sub, 0, 0, year}][period - 1];
  };
  // Counted before the lookups below, since operator[] would add a missing key. Cash and Sales
  // have one row each; Rent and Payables have one for 2026 and one for 2027.
  EXPECT_EQ(actual.size(), 6u);
  EXPECT_EQ(at(kCash, 0, 2026, 3), Money(500));
  EXPECT_EQ(at(kSales, 0, 2026, 3), Money(-500));
  EXPECT_EQ(at(kRent, kEast, 2026, 12), Money(1200));
  EXPECT_EQ(at(kPayables, 0, 2026, 12), Money(-1200));
  EXPECT_EQ(at(kRent, kEast, 2027, 1), Money(-1200));
  EXPECT_EQ(at(kPayables, 0, 2027, 1), Money(1200));
  // Every other amount column stays empty.
  for (const auto& [key, count] : empties) EXPECT_EQ(count, 11);

  // A second run finds nothing waiting.
  EXPECT_EQ(TJVPostingRun().WaitingCount(), 0);
}

TEST_F(JVPostingTest, SameKeyAddsUpAndSubaccountsKeepTheirOwnRow) {
  AddVoucher(1, 1001, 2026, 3,
             {{kCash, 0, 100}, {kCash, 0, 50}, {kCash, kEast, 25}, {kSales, 0, -175.01}});
  AddVoucher(2, 1002, 2026, 3, {});  // no lines: only marked posted
  EXPECT_EQ(PostAll().Posted, 2);
  auto actual = Actuals();
  EXPECT_EQ((actual[{kCash, 0, 0, 0, 2026}][2]), Money(150));
  EXPECT_EQ((actual[{kCash, kEast, 0, 0, 2026}][2]), Money(25));
  // Unbalanced lines go in as they are.
  EXPECT_EQ((actual[{kSales, 0, 0, 0, 2026}][2]), Money(-175.01));
  // History keeps one row per line: the two Cash lines that add up to 150 in the period amounts
  // stay two rows here.
  EXPECT_EQ(History().size(), 4u);
  EXPECT_TRUE(IsPosted(2));
}

TEST_F(JVPostingTest, SourceLinksOfOtherSourcesReachTheHistory) {
  AddVoucher(1, 1001, 2026, 3, {{kRent, 0, 10}, {kPayables, 0, -10}}, false, "AP");
  PostAll();
  // The fixture's AP vouchers carry source links that read back as 77, whereas the GL vouchers
  // above give 0.
  for (const auto& h : History()) EXPECT_EQ(h.Links, 77);
}

TEST_F(JVPostingTest, FailureRollsTheVoucherBackAndStopsTheRun) {
  AddAandB();
  AddVoucher(3, 1003, 2026, 4, {{kCash, 0, 1}, {kSales, 0, -1}});
  for (const char* step : {"posted", "history", "actual"}) {
    SCOPED_TRACE(step);
    TJVPostingRun run;
    run.OnStep = [&](int32_t jvid, const char* at) {
      // Fails for voucher 2 alone. On the first pass voucher 1 is posted before it; on later
      // passes 1 no longer waits, so its two history rows stay the only ones.
      if (jvid == 2 && std::string(at) == step) throw Exception("disk full");
    };
    run.LockTables({});
    EXPECT_THROW(run.Post(), Exception);
    // A stays posted, B is back to waiting with nothing written, C untouched.
    EXPECT_TRUE(IsPosted(1));
    EXPECT_FALSE(IsPosted(2));
    EXPECT_FALSE(IsPosted(3));
    EXPECT_EQ(History().size(), 2u);
    EXPECT_EQ(Actuals().size(), 2u);
    // The locks went with the run: another run can take them.
    TJVPostingRun probe;
    EXPECT_EQ(probe.WaitingCount(), 2);
    probe.LockTables({});
  }
  // The re-run posts each remaining voucher exactly once.
  EXPECT_EQ(PostAll().Posted, 2);
  // Voucher 1 gave 2 rows, voucher 2 gives 4 with its reversals and voucher 3 gives 2. A leftover
  // from one of the failed passes would raise the sum.
  EXPECT_EQ(History().size(), 2u + 4u + 2u);
  EXPECT_EQ((Actuals()[{kPayables, 0, 0, 0, 2027}][0]), Money(1200));
}

TEST_F(JVPostingTest, RefusedLocksAskRetryAndCancelReleasesTheFirstLock) {
  AddAandB();
  // Another user holds GLActual.
  TMOVARITable* other_actual = Table("GLActual");
  other_actual->Open();
  other_actual->LockTable();
  std::vector<std::string> asked;
  {
    TJVPostingRun run;
    EXPECT_THROW(run.LockTables([&](const std::string& m) {
      asked.push_back(m);
      // Returning true asks for another try and false gives up. The size is 1 at the first refusal
      // and 2 at the second, so the same message is recorded twice.
      return asked.size() < 2;  // Retry once, then Cancel
    }),
                 EDatabaseError);
    EXPECT_FALSE(run.Locked());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{kGLActualLockRefused, kGLActualLockRefused}));
  // JV was let go: another user can lock it.
  TMOVARITable* other_jv = Table("JV");
  other_jv->Open();
  other_jv->LockTable();
  asked.clear();
  {
    TJVPostingRun run;
    EXPECT_THROW(run.LockTables([&](const std::string& m) {
      asked.push_back(m);
      return false;
    }),
                 EDatabaseError);
  }
  // GLActual is still locked as well, yet the refusal names JV, which shows that JV is tried
  // first.
  EXPECT_EQ(asked, (std::vector<std::string>{kJVLockRefused}));
  EXPECT_FALSE(IsPosted(1));
}

TEST_F(JVPostingTest, VoucherPostedByAnEarlierRunIsSkipped) {
  AddAandB();
  TJVPostingRun late;  // made before the other run posts
  EXPECT_EQ(PostAll().Posted, 2);
  late.LockTables({});
  // The late run still lists both vouchers, so Post has to look at their posted state again under
  // the locks. Without that check the history would hold 12 rows instead of 6.
  TJVPostResult r = late.Post();
  EXPECT_EQ(r.Posted, 0);
  EXPECT_EQ(r.Skipped, 2);
  EXPECT_EQ(History().size(), 6u);
}

// Generated vouchers posted over several runs, the engine and every table
// component made anew between runs (so the field lists the posting rows
// were written through are gone): the history and the period amounts
// equal a model of every voucher posted so far.
TEST_F(JVPostingTest, GeneratedVouchersPostedOverSeveralRunsMatchAModel) {
  const unsigned seed =
      testsupport::SeedFromEnvironment("KT7_JV_POSTING_SEED", std::random_device{}());
  // The seed is shown with a failure; setting the environment variable to it repeats the same
  // vouchers.
  SCOPED_TRACE(testsupport::SeedTrace("KT7_JV_POSTING_SEED", seed));
  std::mt19937 rng(seed);

  using THistKey = std::tuple<TKeyYear, int, std::string, int, int, Currency, int>;
  std::vector<THistKey> hist_model;
  std::map<TKeyYear, std::vector<Currency>> actual_model;
  // Kept apart from the amounts because a sum of 0 is not an empty column: 5 and -5 in one period
  // leave 0 in the model, but the column has been written.
  std::map<TKeyYear, std::set<int>> filled;  // periods given an amount
  auto add_actual = [&](const TKeyYear& key, int period, Currency amount) {
    auto& amounts = actual_model[key];
    // A new key gets twelve zero amounts and a known key keeps its own. Period 1 is at index 0.
    amounts.resize(12);
    amounts[period - 1] += amount;
    filled[key].insert(period);
  };

  int jvid = 0;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int vouchers = 1 + static_cast<int>(rng() % 12);
    for (int v = 0; v < vouchers; ++v) {
      ++jvid;
      const int year = 2026 + static_cast<int>(rng() % 2);
      const int period = 1 + static_cast<int>(rng() % 12);
      const bool reverse = rng() % 3 == 0;
      const bool ap = rng() % 4 == 0;
      std::vector<TLineSpec> lines;
      // Draws 0 to 4 lines, so some vouchers have none and are merely marked posted. The lines
      // need not balance.
      for (int n = static_cast<int>(rng() % 5); n > 0; --n)
        lines.push_back({1 + static_cast<int>(rng() % 4), static_cast<int>(rng() % 3),
                         (static_cast<int>(rng() % 200001) - 100000) / 100.0});
      AddVoucher(jvid, 5000 + jvid, year, period, lines, reverse, ap ? "AP" : "GL");
      const auto [next_year, next_period] = NextGLPeriod(year, period);
      for (const TLineSpec& l : lines) {
        const Currency amount = Money(l.Amount);
        hist_model.push_back({TKeyYear{l.Account, l.Sub1, 0, 0, year}, period, ap ? "Inv" : "JV",
                              5000 + jvid, jvid, amount, ap ? 77 : 0});
        if (reverse)
          hist_model.push_back({TKeyYear{l.Account, l.Sub1, 0, 0, next_year}, next_period, "JVR",
                                5000 + jvid, jvid, -amount, ap ? 77 : 0});
        add_actual({l.Account, l.Sub1, 0, 0, year}, period, amount);
        if (reverse) add_actual({l.Account, l.Sub1, 0, 0, next_year}, next_period, -amount);
      }
    }
    // Vouchers of earlier rounds are already posted, so the count covers this round's alone.
    EXPECT_EQ(PostAll().Posted, vouchers);
    CloseEngine();
    OpenEngine();

    std::vector<THistKey> hist;
    for (const THistRow& h : History()) {
      ASSERT_TRUE(h.HasJVID);
      ASSERT_FALSE(h.Marks);
      hist.push_back({h.Key, h.Period, h.TransType, h.JVNumber, h.JVID, h.Amount, h.Links});
    }
    std::vector<THistKey> expected = hist_model;
    // Sorting both sides takes row order out of the comparison, while a row stored twice still
    // makes it fail.
    std::sort(hist.begin(), hist.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(hist, expected);

    std::map<TKeyYear, int> empties;
    ASSERT_EQ(Actuals(&empties), actual_model);
    // A key with amounts in 3 periods must have 9 empty columns.
    for (const auto& [key, periods] : filled)
      ASSERT_EQ(empties[key], 12 - static_cast<int>(periods.size()));
  }
}

TEST_F(JVPostingTest, TwoProcessesWithRunsMadeBeforeEitherPostsPostEachVoucherOnce) {
  for (int i = 0; i < 20; ++i)
    AddVoucher(i + 1, 1001 + i, 2026, 1 + i % 12, {{kCash, 0, 10.0 + i}, {kSales, 0, -10.0 - i}},
               i % 3 == 0);
  // Holds this process's share only. How the 20 vouchers divide between the two processes varies,
  // so the test checks no more than the upper limit.
  TJVPostResult mine;
  EXPECT_EQ(test::PostInTwoProcesses<TJVPostingRun>(
                20, [this] { CloseEngine(); }, [this] { OpenEngine(); },
                [&](TJVPostingRun& run) {
                  run.LockTables(test::RetryPatiently);
                  mine = run.Post();
                }),
            0);
  // 20 vouchers of two lines, 7 of them auto-reverse.
  EXPECT_EQ(History().size(), 20u * 2 + 7 * 2);
  Currency cash;
  for (const auto& [key, amounts] : Actuals())
    if (std::get<0>(key) == kCash)
      for (Currency a : amounts) cash += a;
  Currency expected;
  // An auto-reverse voucher adds its cash in one period and takes it back in the next, so it drops
  // out of the sum. All 20 amounts make 390, the 7 reversed ones 133, which leaves 257. One of the
  // others posted twice or missed would change that.
  for (int i = 0; i < 20; ++i)
    if (i % 3 != 0) expected += Money(10.0 + i);
  EXPECT_EQ(cash, expected);
  EXPECT_LE(mine.Posted, 20);
}

}  // namespace
}  // namespace kt7::ledgertest
