#include "app/common/jv_numbers.h"

#include <sys/wait.h>
#include <unistd.h>

#include "../ledger/ledger_fixture.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7::ledgertest {
namespace {

class JVNumbersTest : public LedgerTest {
 protected:
  void SetCounter(int next_id, int next_number) {
    TMOVARITable* t = Table("JVCtl");
    t->Open();
    if (t->Eof())
      t->Append();
    else
      t->Edit();
    t->FieldByName("NextJVID")->SetAsInteger(next_id);
    t->FieldByName("NextJVNumber")->SetAsInteger(next_number);
    t->Post();
    t->Close();
  }
  std::pair<int, int> Counter() {
    TMOVARITable* t = Table("JVCtl");
    t->Open();
    std::pair<int, int> c{t->FieldByName("NextJVID")->AsInteger(),
                          t->FieldByName("NextJVNumber")->AsInteger()};
    t->Close();
    return c;
  }
};

TEST_F(JVNumbersTest, RestartRuleAppliesOutsideTheDisplayRange) {
  const std::pair<int, int> cases[] = {{0, 1001},    {1000, 1001},         {10000001, 1001},
                                       {1001, 1001}, {10000000, 10000000}, {-5, 1001},
                                       {4711, 4711}};
  for (auto [next, expected] : cases) {
    SetCounter(10, next);
    TJVNumbers n = TJVCounter().Take();
    EXPECT_EQ(n.JVNumber, expected) << next;
    EXPECT_EQ(n.JVID, 10);
    EXPECT_EQ(Counter(), std::make_pair(11, expected + 1)) << next;
  }
}

TEST_F(JVNumbersTest, EmptyCounterTableStartsAtZeroAnd1001) {
  TJVNumbers n = TJVCounter().Take();
  EXPECT_EQ(n.JVID, 0);
  EXPECT_EQ(n.JVNumber, 1001);
  EXPECT_EQ(Counter(), std::make_pair(1, 1002));
}

TEST_F(JVNumbersTest, RunFormSkipsNumbersUsedInTheSamePeriodOnly) {
  AddVoucher(1, 1001, 2026, 3, {});
  AddVoucher(2, 1002, 2026, 3, {});
  SetCounter(3, 1001);
  {
    TJVCounter counter;
    TJVNumbers march = counter.TakeForPeriod(2026, 3);
    EXPECT_EQ(march.JVNumber, 1003);
    EXPECT_EQ(march.JVID, 3);
  }
  SetCounter(4, 1001);
  EXPECT_EQ(TJVCounter().TakeForPeriod(2026, 4).JVNumber, 1001);
  // The editor's form does not look: the duplicate is refused on save.
  SetCounter(5, 1001);
  EXPECT_EQ(TJVCounter().Take().JVNumber, 1001);
}

// One counter taking in turn: every used number of the period is skipped,
// whichever period came between and after a restart of the numbers.
TEST_F(JVNumbersTest, RunFormTakesInTurnSkipEveryUsedNumber) {
  AddVoucher(1, 1001, 2026, 3, {});
  AddVoucher(2, 1002, 2026, 3, {});
  AddVoucher(3, 1005, 2026, 3, {});
  AddVoucher(4, 1006, 2026, 4, {});
  AddVoucher(5, 9999999, 2026, 3, {});
  struct Take {
    int period;
    int32_t number;
  };
  const auto run = [&](int next_number, std::initializer_list<Take> takes) {
    SetCounter(10, next_number);
    TJVCounter counter;
    for (const Take& take : takes)
      EXPECT_EQ(counter.TakeForPeriod(2026, take.period).JVNumber, take.number)
          << "from " << next_number << ", period " << take.period;
  };
  run(1001, {{3, 1003}, {3, 1004}, {3, 1006}, {4, 1007}, {3, 1008}, {4, 1009}});
  run(1005, {{4, 1005}, {4, 1007}, {3, 1008}});
  run(9999998, {{3, 9999998}, {3, 10000000}, {3, 1003}, {3, 1004}, {3, 1006}});
}

// The counter holds JVCtl, but the journal voucher window lets a user type
// a voucher's number: one typed into a gap while a run holds the counter is
// skipped, not handed out again.
TEST_F(JVNumbersTest, RunFormSkipsANumberTypedWhileTheCounterIsHeld) {
  AddVoucher(1, 1001, 2026, 3, {});
  AddVoucher(2, 1005, 2026, 3, {});
  SetCounter(10, 1001);
  TJVCounter counter;
  EXPECT_EQ(counter.TakeForPeriod(2026, 3).JVNumber, 1002);
  AddVoucher(3, 1003, 2026, 3, {});
  AddVoucher(4, 1004, 2026, 3, {});
  EXPECT_EQ(counter.TakeForPeriod(2026, 3).JVNumber, 1006);
}

TEST_F(JVNumbersTest, CounterHeldElsewhereRaisesTheEngineError) {
  SetCounter(1, 1001);
  TJVCounter holder;
  EXPECT_THROW(TJVCounter(), EMOVARIEngineError);
  EXPECT_EQ(holder.Take().JVNumber, 1001);
}

// A number leaves only once its take is on disk: a row that cannot be
// written fails the take (its number may stay unused, never given twice),
// and a taker that dies after its take (no close, no destructor) has not
// taken the number back from the next one.
TEST_F(JVNumbersTest, ANumberIsHandedOutOnlyOnceItsTakeIsOnDisk) {
  // Takers killed after their take, each in a process of its own: the
  // first appends the counter's row, the second changes it.
  for (int taker = 0; taker < 2; ++taker) {
    CloseEngine();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenEngine();
      int code = 1;
      try {
        TJVCounter counter;
        const TJVNumbers taken = counter.Take();
        code = taken.JVID == taker && taken.JVNumber == 1001 + taker ? 0 : 2;
      } catch (...) {
        code = 3;
      }
      _exit(code);  // the counter is never closed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "taker " << taker;
    OpenEngine();
  }
  EXPECT_EQ(Counter(), std::make_pair(2, 1003));

  struct BudgetGuard {
    ~BudgetGuard() { SetFileGrowthBudget(-1); }
  } guard;
  Table("JVCtl")->EmptyTable();
  {
    TJVCounter counter;
    SetFileGrowthBudget(0);  // the disk is full
    EXPECT_THROW(counter.Take(), EMOVARIEngineError);
    SetFileGrowthBudget(-1);
  }
  const TJVNumbers after = TJVCounter().Take();
  EXPECT_EQ(Counter(), std::make_pair(after.JVID + 1, after.JVNumber + 1));
}

}  // namespace
}  // namespace kt7::ledgertest
