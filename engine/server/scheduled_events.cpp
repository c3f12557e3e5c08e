// The schedule of a server's events and the threads that run them.
//
// Relies on: the configuration's events (their running flag and pending
// run time), the server's clock and log, and the engine's scheduled-event
// hook. Must never: hold a configuration or server lock while the host's
// handler runs; let a failing handler stop the schedule.
#include "engine/server/scheduled_events.h"

#include <cmath>
#include <cstdint>
#include <exception>

#include "engine/core/data_engine.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"
#include "engine/support/date_helpers.h"
#include "platform/core/datetime.h"

namespace kt7 {
namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr uint8_t kEventLogCategory = 15;

int64_t DayOf(TDateTime value) {
  return static_cast<int64_t>(std::floor(value));
}

// Milliseconds since midnight of a date-time's time of day.
int64_t TimeOfDayMs(TDateTime value) {
  const double fraction = std::fabs(value - static_cast<double>(static_cast<int64_t>(value)));
  const auto ms = static_cast<int64_t>(std::llround(fraction * kMsPerDay));
  return ms >= kMsPerDay ? kMsPerDay - 1 : ms;
}

bool DayRuleHolds(const TConfigEvent& event, TDateTime now) {
  if (event.Day >= 1 && event.Day <= 31) {
    int year = 0;
    int month = 0;
    int day = 0;
    DecodeDate(now, year, month, day);
    return day == event.Day;
  }
  if (event.Day >= 32 && event.Day <= 36)
    return IsWeekdayOccurrenceInMonth(event.Day, event.OrdinalWeekday, now);
  return false;
}

}  // namespace

bool IsScheduledEventDue(const TConfigEvent& event, TDateTime now) {
  if (event.Running) return false;
  const int64_t today = DayOf(now);
  const int64_t time = TimeOfDayMs(now);
  const bool window = TimeOfDayMs(event.StartTime) <= time && time <= TimeOfDayMs(event.EndTime);
  const bool range = DayOf(event.StartDate) <= today && today <= DayOf(event.EndDate);
  if (!window || !range) return false;
  switch (event.RunKind) {
    case ekOnce:
      return event.LastRun == 0;
    case ekHours:
      return HoursBetweenTimes(now, event.LastRun) >= event.Interval;
    case ekDays:
      return DaysBetweenTimes(now, event.LastRun) >= event.Interval;
    case ekWeeks: {
      const int weekday = DayOfWeek(now);  // 1 Sunday
      return WeeksBetweenTimes(now, event.LastRun) >= event.Interval &&
             event.Weekdays[static_cast<size_t>(weekday - 1)] != 0;
    }
    case ekMonthly: {
      int year = 0;
      int month = 0;
      int day = 0;
      DecodeDate(now, year, month, day);
      // Once a day: the window would otherwise call the job every minute.
      return event.Months[static_cast<size_t>(month - 1)] != 0 && DayRuleHolds(event, now) &&
             (event.LastRun == 0 || DayOf(event.LastRun) != today);
    }
    default:
      return false;
  }
}

TEventScheduler::TEventScheduler(TDataServer& server, bool timer) : server_(server) {
  if (timer) timer_ = std::thread([this] { TimerLoop(); });
}

TEventScheduler::~TEventScheduler() {
  {
    std::lock_guard guard(timer_lock_);
    stop_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  WaitForRuns();
}

void TEventScheduler::TimerLoop() {
  std::unique_lock lock(timer_lock_);
  while (!stop_) {
    timer_wake_.wait_for(lock, std::chrono::milliseconds(kCheckIntervalMs));
    if (stop_) break;
    lock.unlock();
    try {
      Check();
    } catch (...) {
      // The next check tries again.
    }
    lock.lock();
  }
}

void TEventScheduler::Check() {
  std::lock_guard guard(check_lock_);
  TConfiguration& config = server_.Configuration();
  for (const std::string& name : config.GetEventNames()) {
    TConfigEvent event;
    if (!config.GetEvent(name, event)) continue;
    const TDateTime now = server_.Clock();
    if (!IsScheduledEventDue(event, now)) continue;
    // Marked before the thread starts, so the next check cannot start it
    // again; checks run one at a time.
    if (!config.SetEventRunning(name, true, now)) continue;
    std::lock_guard runs_guard(runs_lock_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = runs_.erase(it);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    runs_.push_back({std::thread([this, name, done] {
                       Run(name);
                       done->store(true);
                     }),
                     done});
  }
}

void TEventScheduler::WaitForRuns() {
  for (;;) {
    std::thread run;
    {
      std::lock_guard guard(runs_lock_);
      if (runs_.empty()) return;
      run = std::move(runs_.front().thread);
      runs_.pop_front();
    }
    if (run.joinable()) run.join();
  }
}

void TEventScheduler::Run(const std::string& name) {
  TConfiguration& config = server_.Configuration();
  const std::string text = "Scheduled event " + name;
  const auto log = [&](uint8_t kind, std::string message) {
    server_.LogEvent({.Kind = kind, .Category = kEventLogCategory, .Message = std::move(message)});
  };
  log(lkInformation, text + " started");
  try {
    bool completed = false;
    server_.Engine().DoServerScheduledEvent(name, completed);
    if (completed) {
      config.SetEventCompleted(name);
      config.SaveToFile();
      log(lkInformation, text + " completed");
    } else {
      log(lkWarning, text + " did not complete");
    }
  } catch (const std::exception& e) {
    log(lkError, text + " error [" + e.what() + "]");
  } catch (...) {
    log(lkError, text + " error [Unknown exception]");
  }
  config.SetEventRunning(name, false, 0);
}

}  // namespace kt7
