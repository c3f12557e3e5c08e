// The engine's in-process synchronisation: critical sections (re-entrant
// locks kept in a record the owner allocates and frees) and manual-reset
// events. Nothing here throws; failures show as null records, false or the
// failed wait result.
#pragma once

#include <cstdint>

namespace kt7 {

// ---- Critical sections -------------------------------------------------------

// Opaque; one per lock. Lifecycle: AllocCriticalSectionRecord,
// InitializeSectionLock, any number of Enter/Leave pairs, DeleteSectionLock,
// FreeCriticalSectionRecord. The thread that entered may enter again and must
// leave as often as it entered.
struct CriticalSectionRecord;

// A new record, not yet initialised; null when memory runs out.
CriticalSectionRecord* AllocCriticalSectionRecord();
void InitializeSectionLock(CriticalSectionRecord* record);
void EnterSectionLock(CriticalSectionRecord* record);
// Requires: the calling thread has entered the record.
void LeaveSectionLock(CriticalSectionRecord* record);
// Requires: no thread holds or waits for the record.
void DeleteSectionLock(CriticalSectionRecord* record);
// Frees the record (deleting its lock when still initialised) and sets the
// reference to null; a null reference is left alone.
void FreeCriticalSectionRecord(CriticalSectionRecord*& record);

// Holds a critical section for a scope.
class SectionLockGuard {
 public:
  explicit SectionLockGuard(CriticalSectionRecord* record) : record_(record) {
    EnterSectionLock(record_);
  }
  ~SectionLockGuard() { LeaveSectionLock(record_); }
  SectionLockGuard(const SectionLockGuard&) = delete;
  SectionLockGuard& operator=(const SectionLockGuard&) = delete;

 private:
  CriticalSectionRecord* record_;
};

// ---- Events ------------------------------------------------------------------

// A manual-reset event: once signalled it releases every waiter, present and
// future, until it is cleared.
struct EventRecord;
using EventHandle = EventRecord*;

// Results of WaitForEventTimeout.
inline constexpr int kWaitAbandoned = 0;  // never given by an event; kept for the caller's tests
inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimedOut = 2;
inline constexpr int kWaitFailed = 3;
// A timeout that never ends.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// A new unnamed event, not signalled; null when memory runs out.
EventHandle CreateManualResetEvent();
bool SignalEvent(EventHandle event);
bool ClearEvent(EventHandle event);
// Waits until the event is signalled or the milliseconds have passed.
int WaitForEventTimeout(EventHandle event, uint32_t milliseconds);
// Requires: no thread waits on the event. Frees it and sets the reference to
// null; false for a null reference.
bool CloseEventHandle(EventHandle& event);

}  // namespace kt7
