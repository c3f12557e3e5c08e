#include "engine/support/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kt7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `done` or a generous deadline; the timers under test tick
// every few milliseconds.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = 1000ms) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadTimer, HasAWorkerOnlyWhenEnabledWithIntervalAndHandler) {
  TThreadTimer t;
  EXPECT_EQ(t.Interval(), 1000u);
  EXPECT_FALSE(t.Enabled());
  EXPECT_FALSE(t.OnTimer());
  EXPECT_FALSE(t.HasWorker());

  t.SetEnabled(true);
  EXPECT_FALSE(t.HasWorker());  // no handler
  t.SetOnTimer([](TThreadTimer*) {});
  EXPECT_TRUE(t.HasWorker());
  t.SetInterval(0);
  EXPECT_FALSE(t.HasWorker());  // interval 0
  t.SetInterval(5);
  EXPECT_TRUE(t.HasWorker());
  t.SetOnTimer(nullptr);
  EXPECT_FALSE(t.HasWorker());
  t.SetOnTimer([](TThreadTimer*) {});
  t.SetEnabled(false);
  EXPECT_FALSE(t.HasWorker());
}

TEST(ThreadTimer, FiresRepeatedlyOnItsOwnThreadAndNeverAfterDisable) {
  std::atomic<int> calls{0};
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  TThreadTimer t;
  t.SetInterval(2);
  t.SetOnTimer([&](TThreadTimer* sender) {
    if (std::this_thread::get_id() == caller || sender != &t) on_caller_thread = true;
    ++calls;
  });
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 3; }));
  t.SetEnabled(false);
  const int after_stop = calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), after_stop);
  EXPECT_FALSE(on_caller_thread.load());
}

TEST(ThreadTimer, NextIntervalStartsAfterTheHandlerReturns) {
  std::vector<Clock::time_point> ticks;  // written only by the worker until it is joined
  TThreadTimer t;
  t.SetInterval(10);
  std::atomic<int> seen{0};
  t.SetOnTimer([&](TThreadTimer*) {
    ticks.push_back(Clock::now());
    std::this_thread::sleep_for(20ms);
    ++seen;
  });
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return seen.load() >= 3; }));
  t.SetEnabled(false);
  ASSERT_GE(ticks.size(), 3u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 30ms) << i;
}

TEST(ThreadTimer, DestroyWaitsForARunningHandler) {
  std::atomic<bool> entered{false}, finished{false};
  std::atomic<int> calls{0};
  {
    TThreadTimer t;
    t.SetInterval(1);
    t.SetOnTimer([&](TThreadTimer*) {
      ++calls;
      entered = true;
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
    t.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  }
  EXPECT_TRUE(finished.load());
  const int at_destroy = calls.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), at_destroy);
}

TEST(ThreadTimer, ThousandEnableDisableCyclesRunClean) {
  std::atomic<int> calls{0};
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer([&](TThreadTimer*) { ++calls; });
  for (int i = 0; i < 1000; ++i) {
    t.SetEnabled(true);
    if (i % 100 == 0) std::this_thread::sleep_for(3ms);  // let some cycles tick
    t.SetEnabled(false);
    ASSERT_FALSE(t.HasWorker());
  }
  EXPECT_GT(calls.load(), 0);
  const int after = calls.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls.load(), after);
}

TEST(ThreadTimer, HandlerMayChangeOrFreeItsOwnTimer) {
  // The timer is changed from one thread at a time: the test thread touches
  // it again only after the handler has announced that its change is done.

  // Disables itself from the worker, on the very first tick: one call, no
  // worker left.
  {
    std::atomic<int> calls{0};
    std::atomic<bool> changed{false};
    TThreadTimer t;
    t.SetInterval(1);
    t.SetOnTimer([&](TThreadTimer* sender) {
      ++calls;
      sender->SetEnabled(false);
      changed = true;
    });
    t.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return changed.load(); }));
    EXPECT_FALSE(t.HasWorker());
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls.load(), 1);
  }
  // Changes its interval from the worker: a new worker goes on ticking.
  {
    std::atomic<int> calls{0};
    std::atomic<bool> changed{false};
    TThreadTimer t;
    t.SetInterval(1);
    t.SetOnTimer([&](TThreadTimer* sender) {
      if (++calls == 1) {
        sender->SetInterval(2);
        changed = true;
      }
    });
    t.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return changed.load() && calls.load() >= 3; }));
    EXPECT_EQ(t.Interval(), 2u);
    EXPECT_TRUE(t.HasWorker());
  }
  // Frees itself from the worker.
  {
    std::atomic<bool> freed{false};
    auto* t = new TThreadTimer;
    t->SetInterval(1);
    t->SetOnTimer([&](TThreadTimer* sender) {
      delete sender;
      freed = true;
    });
    t->SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return freed.load(); }));
    std::this_thread::sleep_for(5ms);  // the detached worker ends on its own
  }
}

TEST(ThreadTimer, AFailingHandlerEndsItsWorker) {
  std::atomic<int> calls{0};
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer([&](TThreadTimer*) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  t.SetEnabled(true);
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace kt7
