/*
 * Checks a re-entrant lock and a manual-reset event by running real threads against them. A second
 * thread reports its progress through atomics, and the main thread reads these after a short sleep
 * and again after joining. Handles are passed by reference and come back null once released, so
 * the order of join, then delete or close, matters in the tests that start threads.
 */
#include "engine/support/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kt7 {
namespace {

using namespace std::chrono_literals;

TEST(SectionLock, IsReentrantForItsOwnerAndExcludesOthers) {
  CriticalSectionRecord* record = AllocCriticalSectionRecord();
  ASSERT_NE(record, nullptr);
  InitializeSectionLock(record);
  EnterSectionLock(record);
  EnterSectionLock(record);  // the owner enters again without blocking

  std::atomic<bool> entered{false};
  std::thread other([&] {
    SectionLockGuard guard(record);
    entered = true;
  });
  // Two enters need two leaves, so after this first one the other thread must still be blocked.
  LeaveSectionLock(record);
  // A slow start of the other thread can only let the next check pass, never fail it wrongly.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered) << "still held once";
  LeaveSectionLock(record);
  other.join();
  EXPECT_TRUE(entered);

  DeleteSectionLock(record);
  FreeCriticalSectionRecord(record);
  EXPECT_EQ(record, nullptr);
  FreeCriticalSectionRecord(record);  // a cleared reference is left alone
}

TEST(ManualResetEvent, StaysSignalledUntilCleared) {
  EventHandle event = CreateManualResetEvent();
  ASSERT_NE(event, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForEventTimeout(event, 20), kWaitTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
  EXPECT_EQ(WaitForEventTimeout(event, 0), kWaitTimedOut);

  EXPECT_TRUE(SignalEvent(event));
  EXPECT_EQ(WaitForEventTimeout(event, 0), kWaitSignalled);
  // A wait that consumed the signal would hang here, since this one has no timeout.
  EXPECT_EQ(WaitForEventTimeout(event, kWaitInfinite), kWaitSignalled) << "manual reset";
  EXPECT_TRUE(ClearEvent(event));
  EXPECT_EQ(WaitForEventTimeout(event, 1), kWaitTimedOut);

  EXPECT_TRUE(CloseEventHandle(event));
  EXPECT_EQ(event, nullptr);
  EXPECT_FALSE(CloseEventHandle(event));
  // A closed event reports failure at once, distinct from a timeout.
  EXPECT_EQ(WaitForEventTimeout(event, 10), kWaitFailed);
  EXPECT_FALSE(SignalEvent(event));
  EXPECT_FALSE(ClearEvent(event));
}

TEST(ManualResetEvent, ReleasesEveryWaiter) {
  EventHandle event = CreateManualResetEvent();
  std::atomic<int> released{0};
  std::thread waiters[3];
  for (auto& t : waiters) {
    t = std::thread([&] {
      if (WaitForEventTimeout(event, kWaitInfinite) == kWaitSignalled) ++released;
    });
  }
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(released, 0);
  SignalEvent(event);
  // The waiters capture the event by reference, so they must finish before closing nulls it.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
  CloseEventHandle(event);
}

}  // namespace
}  // namespace kt7
