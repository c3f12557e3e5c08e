// Scheduled events: the schedule test of one event at a moment, and the
// scheduler that checks the configuration's events once a minute and runs
// each due event on a thread of its own, which fires the engine's
// scheduled-event hook and records a completed run.
//
// A check marks an event running before its thread starts, so two checks
// never start it twice; a monthly event completes at most once a day. The
// scheduler reads the time through the server's clock, so tests drive it
// with a fake one.
//
// Threads: Check may be called from any thread (one check at a time); the
// runs use the configuration's lock and the server's log, and the hook runs
// with no server lock held. Destroying the scheduler waits for its runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/server/server_config.h"

namespace kt7 {

class TDataServer;

// Run kinds of an event.
enum TEventRunKind : uint8_t {
  ekOnce = 0,
  ekHours = 1,
  ekDays = 2,
  ekWeeks = 3,
  ekMonthly = 4,
};

// Whether the event is due at `now` (local date-time). A running event is
// never due; the window, range, interval, weekday, month and day rules are
// the event's; a monthly event that completed today is not due again today.
bool IsScheduledEventDue(const TConfigEvent& event, TDateTime now);

class TEventScheduler {
 public:
  // Starts the minute timer unless `timer` is false (tests call Check).
  TEventScheduler(TDataServer& server, bool timer);
  ~TEventScheduler();
  TEventScheduler(const TEventScheduler&) = delete;
  TEventScheduler& operator=(const TEventScheduler&) = delete;

  // Starts a run of every due event; returns without waiting for them.
  void Check();
  // Waits until every run started so far has ended.
  void WaitForRuns();

  static constexpr int kCheckIntervalMs = 60000;

 private:
  void TimerLoop();
  void Run(const std::string& name);

  TDataServer& server_;
  std::mutex check_lock_;  // one check at a time
  std::mutex runs_lock_;
  struct TRun {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<TRun> runs_;  // finished ones are joined at the next check
  std::mutex timer_lock_;
  std::condition_variable timer_wake_;
  bool stop_ = false;
  std::thread timer_;
};

}  // namespace kt7
