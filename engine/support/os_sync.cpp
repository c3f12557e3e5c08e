// Critical sections and manual-reset events on the C++ thread library:
// a critical section is a recursive mutex (re-entrant for its owner), an
// event a flag under a mutex with a condition variable. Relies on nothing
// else. Never throws: allocation failures give null, and a wait on a null
// event fails instead of blocking.
#include "engine/support/os_sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

namespace kt7 {

struct CriticalSectionRecord {
  std::optional<std::recursive_mutex> lock;  // engaged between Initialize and Delete
};

struct EventRecord {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

CriticalSectionRecord* AllocCriticalSectionRecord() {
  return new (std::nothrow) CriticalSectionRecord();
}

void InitializeSectionLock(CriticalSectionRecord* record) {
  record->lock.emplace();
}

void EnterSectionLock(CriticalSectionRecord* record) {
  record->lock->lock();
}

void LeaveSectionLock(CriticalSectionRecord* record) {
  record->lock->unlock();
}

void DeleteSectionLock(CriticalSectionRecord* record) {
  record->lock.reset();
}

void FreeCriticalSectionRecord(CriticalSectionRecord*& record) {
  delete record;
  record = nullptr;
}

EventHandle CreateManualResetEvent() {
  return new (std::nothrow) EventRecord();
}

bool SignalEvent(EventHandle event) {
  if (event == nullptr) return false;
  {
    std::lock_guard guard(event->mutex);
    event->signalled = true;
  }
  event->changed.notify_all();
  return true;
}

bool ClearEvent(EventHandle event) {
  if (event == nullptr) return false;
  std::lock_guard guard(event->mutex);
  event->signalled = false;
  return true;
}

int WaitForEventTimeout(EventHandle event, uint32_t milliseconds) {
  if (event == nullptr) return kWaitFailed;
  std::unique_lock guard(event->mutex);
  auto is_signalled = [event] { return event->signalled; };
  if (milliseconds == kWaitInfinite) {
    event->changed.wait(guard, is_signalled);
    return kWaitSignalled;
  }
  // The condition variable waits on the steady clock, so a change of the
  // wall clock neither shortens nor stretches the wait.
  bool signalled =
      event->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), is_signalled);
  return signalled ? kWaitSignalled : kWaitTimedOut;
}

bool CloseEventHandle(EventHandle& event) {
  if (event == nullptr) return false;
  delete event;
  event = nullptr;
  return true;
}

}  // namespace kt7
