/*
 * Checks that unposting a voucher undoes what posting did to the history rows and the period
 * amounts. Vouchers are added, posted by a run that holds table locks, then unposted one at a
 * time; a step callback throws midway to show that a failure leaves nothing half done. Where the
 * history has been purged, compensating rows take the place of deletion. The last case mixes
 * postings, unpostings and failures and compares both records after each round.
 */
#include "app/ledger/jv_unpost.h"

#include <array>
#include <random>

#include "ledger_fixture.h"

namespace kt7::ledgertest {
namespace {

constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4, kEast = 1;

class JVUnpostTest : public LedgerTest {
 protected:
  void PostAll() {
    // The run is local so that its table locks are gone before a test unposts anything.
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
  }
  void AddAandB() {
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
    // The final true makes the voucher auto-reverse. Posted in period 12, it reverses in period 1
    // of 2027, giving four history rows to voucher 1's two.
    AddVoucher(2, 1002, 2026, 12, {{kRent, kEast, 1200}, {kPayables, 0, -1200}}, true);
  }
  void PurgeHistory() {
    TMOVARITable* t = Table("GLHist");
    t->Open();
    // There is no Next, since Delete moves on to the following record.
    for (t->First(); !t->Eof();) t->Delete();
    t->Close();
  }
  // Tests the amounts and not the number of rows, so rows of zeros left behind by unposting pass.
  static bool AllZero(const std::map<TKeyYear, std::vector<Currency>>& actual) {
    for (const auto& [key, amounts] : actual)
      for (Currency a : amounts)
        if (a.value != 0) return false;
    return true;
  }
};

TEST_F(JVUnpostTest, DeletesTheVouchersHistoryAndTakesItsAmountsOut) {
  AddAandB();
  PostAll();
  UnpostJV(1, {});
  EXPECT_FALSE(IsPosted(1));
  EXPECT_EQ(History().size(), 4u);
  // The key is account, three subaccounts and year; index 2 is period 3.
  EXPECT_EQ((Actuals()[{kCash, 0, 0, 0, 2026}][2]), Money(0));
  UnpostJV(2, {});
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(AllZero(Actuals()));
  // An unposted voucher posts again as new.
  PostAll();
  EXPECT_EQ(History().size(), 6u);
  // The reversal of the -1200 posted to payables.
  EXPECT_EQ((Actuals()[{kPayables, 0, 0, 0, 2027}][0]), Money(1200));
}

TEST_F(JVUnpostTest, PurgedHistoryGetsCompensatingRowsWithoutVoucherId) {
  AddAandB();
  PostAll();
  PurgeHistory();
  UnpostJV(1, {});
  auto hist = History();
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_FALSE(hist[0].HasJVID);
  // Takes back the 500 posted to cash; the sales row follows with the opposite sign.
  EXPECT_EQ(hist[0].Amount, Money(-500));
  EXPECT_EQ(hist[1].Amount, Money(500));
  EXPECT_EQ(hist[0].JVNumber, 1001);
  EXPECT_EQ(hist[0].Links, 0);
  UnpostJV(2, {});
  hist = History();
  ASSERT_EQ(hist.size(), 6u);
  EXPECT_EQ(hist[3].TransType, "JVR");
  // Rent's reversal was -1200 in 2027, so its compensating row is +1200 in that same year.
  EXPECT_EQ(hist[3].Amount, Money(1200));
  EXPECT_EQ(std::get<4>(hist[3].Key), 2027);
  EXPECT_TRUE(AllZero(Actuals()));
}

TEST_F(JVUnpostTest, SecondUnpostFailsAndChangesNothing) {
  AddAandB();
  PostAll();
  UnpostJV(1, {});
  auto before = Actuals();
  try {
    UnpostJV(1, {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), kJVAlreadyUnposted);
  }
  EXPECT_EQ(Actuals(), before);
  EXPECT_EQ(History().size(), 4u);
}

TEST_F(JVUnpostTest, FailureLeavesTheVoucherPostedWithNothingChanged) {
  AddAandB();
  PostAll();
  auto before = Actuals();
  for (const char* step : {"unposted", "history"}) {
    EXPECT_THROW(UnpostJV(2, {},
                          [&](const char* at) {
                            if (std::string(at) == step) throw Exception("disk full");
                          }),
                 Exception);
    EXPECT_TRUE(IsPosted(2));
    EXPECT_EQ(History().size(), 6u);
    EXPECT_EQ(Actuals(), before);
  }
  UnpostJV(2, {});  // the lock went with the failure
  // Six rows less the four of voucher 2 and its reversal.
  EXPECT_EQ(History().size(), 2u);
}

TEST_F(JVUnpostTest, RefusedLockAsksAndCancelChangesNothing) {
  AddAandB();
  PostAll();
  TMOVARITable* other = Table("GLActual");
  other->Open();
  // Held by a second table, so the lock that UnpostJV needs is refused.
  other->LockTable();
  std::vector<std::string> asked;
  EXPECT_THROW(UnpostJV(1,
                        [&](const std::string& m) {
                          asked.push_back(m);
                          return false;
                        }),
               EDatabaseError);
  // Exactly one question: after the answer false it gives up and does not ask again.
  EXPECT_EQ(asked, std::vector<std::string>{kGLActualLockRefused});
  EXPECT_TRUE(IsPosted(1));
}

TEST_F(JVUnpostTest, OnlyPostedGLVouchersOfOpenYearsCanBeUnposted) {
  EXPECT_TRUE(CanUnpostJV(true, "GL", 2026, 2026));
  // The voucher's year comes before the open year, so it counts as closed.
  EXPECT_FALSE(CanUnpostJV(true, "GL", 2025, 2026));
  EXPECT_FALSE(CanUnpostJV(true, "AP", 2026, 2026));
  EXPECT_FALSE(CanUnpostJV(true, "AR", 2027, 2026));
  EXPECT_FALSE(CanUnpostJV(false, "GL", 2026, 2026));
}

// For every key, year and period, the period amount equals the sum of the
// history of that key, year and period, whatever sequence of postings,
// unpostings and failures led there.
TEST_F(JVUnpostTest, PeriodAmountsAlwaysEqualTheHistoryAfterRandomSequences) {
  // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  std::mt19937 random(20261213);
  int next_id = 1;
  std::vector<int> ids;
  int failures = 0;
  for (int round = 0; round < 12; ++round) {
    // A few new vouchers, some auto-reverse in any period, some with
    // subaccounts, some with two lines on one key.
    for (int i = 0; i < 3; ++i) {
      const int period = 1 + random() % 12;
      const double a = 1 + random() % 1000 / 100.0;
      const int sub = random() % 2 ? kEast : 0;
      // The third line balances the first two: 3.25 + 0.50 - 3.75 = 0.
      std::vector<TLineSpec> lines = {{kCash, sub, a}, {kCash, sub, 0.5}, {kSales, 0, -a - 0.5}};
      ids.push_back(AddVoucher(next_id, 1000 + next_id, 2026, period, lines, random() % 2));
      ++next_id;
    }
    {
      TJVPostingRun run;
      // Fails one voucher at one of its steps (or none, when past the end).
      const int fail_voucher = static_cast<int>(random() % 8);
      const std::string fail_step = std::array{"posted", "history", "actual"}[random() % 3];
      int voucher = -1;
      run.OnStep = [&](int32_t, const char* at) {
        // "posted" is the first step of a voucher, so it advances the count before the comparison;
        // starting from -1, the first voucher is 0.
        if (std::string(at) == "posted") ++voucher;
        if (voucher == fail_voucher && at == fail_step) {
          ++failures;
          throw Exception("injected");
        }
      };
      run.LockTables({});
      try {
        run.Post();
      } catch (const Exception&) {
      }
    }
    for (int id : ids) {
      // Tries about one in four of the vouchers and skips those not posted at the moment.
      if (random() % 4 != 0 || !IsPosted(id)) continue;
      const bool fail = random() % 3 == 0;
      try {
        UnpostJV(id, {}, [&](const char* at) {
          if (fail && std::string(at) == "history") {
            ++failures;
            throw Exception("injected");
          }
        });
      } catch (const Exception&) {
      }
    }
    std::map<TKeyYear, std::vector<Currency>> sums;
    for (const auto& h : History()) {
      auto& v = sums[h.Key];
      v.resize(12);
      // Periods run from 1 to 12 and the vector from 0.
      v[h.Period - 1] += h.Amount;
    }
    auto actual = Actuals();
    for (auto& [key, v] : sums) {
      // A missing row becomes twelve zeros here, so it fails only where the history sums to
      // something else.
      auto& got = actual[key];
      got.resize(12);
      EXPECT_EQ(got, v) << "round " << round;
    }
    for (auto& [key, v] : actual) {
      // The opposite direction: amounts with no history behind them must be zero.
      if (sums.count(key)) continue;
      for (Currency c : v) EXPECT_EQ(c.value, 0) << "round " << round;
    }
  }
  // Guards against a sequence so tame that the comparison above would prove little.
  EXPECT_GT(failures, 3);
  EXPECT_GT(History().size(), 20u);
}

}  // namespace
}  // namespace kt7::ledgertest
