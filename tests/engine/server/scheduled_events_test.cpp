// Scheduled events: the schedule rules at chosen moments, and runs started
// by the scheduler under a fake clock with the engine's hook standing in for
// the host's job.
#include "engine/server/scheduled_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/server/data_server.h"
#include "platform/core/datetime.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Adds a whole number of days to a fraction of a day, so 08:00 on 1 March is that day's number
// plus 8/24. Seconds and milliseconds are zero.
TDateTime At(int year, int month, int day, int hour, int minute) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0);
}

// An event allowed every day of 2027 from 08:00 to 08:30, every weekday and month.
TConfigEvent Event(uint8_t kind) {
  // Interval, Day, LastRun and Running keep their TConfigEvent defaults, so a test changes just
  // the fields its rule depends on.
  TConfigEvent e;
  e.RunKind = kind;
  e.StartDate = EncodeDate(2027, 1, 1);
  e.EndDate = EncodeDate(2027, 12, 31);
  e.StartTime = EncodeTime(8, 0, 0, 0);
  e.EndTime = EncodeTime(8, 30, 0, 0);
  e.Weekdays.fill(1);
  e.Months.fill(1);
  return e;
}

TEST(ScheduledEventDue, OnceHoursAndDays) {
  TConfigEvent once = Event(ekOnce);
  EXPECT_FALSE(IsScheduledEventDue(once, At(2027, 3, 1, 7, 59)));
  EXPECT_TRUE(IsScheduledEventDue(once, At(2027, 3, 1, 8, 1)));
  EXPECT_FALSE(IsScheduledEventDue(once, At(2027, 3, 1, 8, 31)));
  // Same day and still inside the window: Running alone holds the event back.
  once.Running = true;
  EXPECT_FALSE(IsScheduledEventDue(once, At(2027, 3, 1, 8, 2)));
  once.Running = false;
  // A recorded LastRun ends an ekOnce event for good: 2 March 08:01 is within the dates and the
  // hours, yet it is not due.
  once.LastRun = At(2027, 3, 1, 8, 0);
  EXPECT_FALSE(IsScheduledEventDue(once, At(2027, 3, 2, 8, 1)));

  // Every 2 days, completed Monday 1 March at its start time.
  TConfigEvent days = Event(ekDays);
  // 1 March plus 2 days is 3 March, so 2 March is refused even inside the window. On 3 March the
  // start time itself counts: 07:59 is too early, 08:00 is due.
  days.Interval = 2;
  days.LastRun = At(2027, 3, 1, 8, 0);
  EXPECT_FALSE(IsScheduledEventDue(days, At(2027, 3, 2, 8, 10)));
  EXPECT_FALSE(IsScheduledEventDue(days, At(2027, 3, 3, 7, 59)));
  EXPECT_TRUE(IsScheduledEventDue(days, At(2027, 3, 3, 8, 0)));

  // Hourly with interval 0: every check in the window.
  TConfigEvent hours = Event(ekHours);
  hours.LastRun = At(2027, 3, 1, 8, 5);
  EXPECT_TRUE(IsScheduledEventDue(hours, At(2027, 3, 1, 8, 6)));
  // One hour after 08:05 is 09:05, so 08:06 is now too soon.
  hours.Interval = 1;
  EXPECT_FALSE(IsScheduledEventDue(hours, At(2027, 3, 1, 8, 6)));
}

TEST(ScheduledEventDue, WeeksMonthsAndImpossibleSchedules) {
  TConfigEvent weeks = Event(ekWeeks);
  weeks.Weekdays.fill(0);
  // Weekdays counts from 0 at Sunday, unlike OrdinalWeekday below, where Monday is 2 and Friday is
  // 6.
  weeks.Weekdays[0] = 1;  // Sunday only
  // 7 March 2027 is a Sunday.
  EXPECT_TRUE(IsScheduledEventDue(weeks, At(2027, 3, 7, 8, 10)));
  for (int day = 8; day <= 13; ++day)
    EXPECT_FALSE(IsScheduledEventDue(weeks, At(2027, 3, day, 8, 10))) << day;

  // Day 30 and 31 are plain dates, and 31 is not moved back to the 30th in a short month. Day 32
  // takes the first OrdinalWeekday of the month and 36 the last, so Friday the 23rd fails and
  // Friday the 30th passes. Values outside the range, 0 and 37, are not due.
  struct Case {
    uint8_t day;
    uint8_t weekday;
    int month;
    int date;
    bool due;
  };
  // April 2027: Thursday 1st; the last Friday is the 30th, the first Monday the 5th.
  for (const Case& c :
       {Case{36, 6, 4, 30, true}, Case{36, 6, 4, 23, false}, Case{32, 2, 4, 5, true},
        Case{32, 2, 4, 12, false}, Case{31, 0, 4, 30, false}, Case{30, 0, 4, 30, true},
        Case{0, 0, 4, 30, false}, Case{37, 6, 4, 30, false}}) {
    TConfigEvent monthly = Event(ekMonthly);
    monthly.Day = c.day;
    monthly.OrdinalWeekday = c.weekday;
    EXPECT_EQ(IsScheduledEventDue(monthly, At(2027, c.month, c.date, 8, 10)), c.due)
        << int(c.day) << " " << c.date;
  }
  TConfigEvent may = Event(ekMonthly);
  may.Day = 3;
  // Months counts from 0, so index 4 is May; 3 June stays allowed.
  may.Months[4] = 0;
  EXPECT_FALSE(IsScheduledEventDue(may, At(2027, 5, 3, 8, 10)));
  EXPECT_TRUE(IsScheduledEventDue(may, At(2027, 6, 3, 8, 10)));
  // Completed today: not again until another day.
  may.LastRun = At(2027, 6, 3, 8, 0);
  EXPECT_FALSE(IsScheduledEventDue(may, At(2027, 6, 3, 8, 20)));

  TConfigEvent ended = Event(ekOnce);
  ended.EndDate = EncodeDate(2027, 2, 28);
  EXPECT_FALSE(IsScheduledEventDue(ended, At(2027, 3, 1, 8, 10)));
  TConfigEvent inverted = Event(ekOnce);
  // With a start of 09:00 and an end of 08:30 no moment qualifies. The window does not wrap past
  // midnight, so 09:10 is refused as well as 08:10.
  inverted.StartTime = EncodeTime(9, 0, 0, 0);
  EXPECT_FALSE(IsScheduledEventDue(inverted, At(2027, 3, 1, 8, 10)));
  EXPECT_FALSE(IsScheduledEventDue(inverted, At(2027, 3, 1, 9, 10)));
  EXPECT_FALSE(IsScheduledEventDue(Event(9), At(2027, 3, 1, 8, 10)));
}

// Runs a real TDataServer whose clock and job are under the test's control: now_ sets the time,
// outcome_ picks how the job ends, and log_ and calls_ record what happened. Runs go on outside
// the thread that calls Check, hence the atomics and the lock.
class EventSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kt7_events_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    engine_.IsServer = true;
    engine_.Hooks.OnServerLogEvent = [this](const TLogRecordBytes& record) {
      std::lock_guard guard(lock_);
      // Byte 10 of the record is the text length and the text starts at byte 11, so it is copied
      // by length, with no terminator expected. Byte 9 is the category.
      log_.emplace_back(reinterpret_cast<const char*>(record.data() + 11), record[10]);
      categories_.push_back(record[9]);
    };
    engine_.Hooks.OnServerScheduledEvent = [this](std::string_view name, bool& completed) {
      ++calls_;
      if (outcome_ == 2) throw std::runtime_error("disk full");
      completed = outcome_ == 1;
      (void)name;
    };
    TServerSettings settings = engine_.DefaultServerSettings();
    settings.ServerConfigFileName = (folder_ / "events").string();
    server_ = std::make_unique<TDataServer>(engine_, settings);
    server_->Clock = [this] { return now_.load(); };
    server_->Configuration().AddEvent("Backup", Event(ekOnce));
  }
  void TearDown() override {
    // The server goes first, while the engine and hooks it was built on still exist. The hooks
    // capture this fixture and are cleared after it.
    server_.reset();
    engine_.IsServer = false;
    engine_.Hooks = {};
    fs::remove_all(folder_);
  }
  // A check at the moment, waiting for what it started.
  void CheckAt(TDateTime moment) {
    // The clock must be set before Check reads it, and the wait lets callers assert on calls_ and
    // the log without racing the run.
    now_ = moment;
    server_->Scheduler().Check();
    server_->Scheduler().WaitForRuns();
  }
  std::vector<std::string> Log() {
    std::lock_guard guard(lock_);
    return log_;
  }

  fs::path folder_;
  TDataEngine engine_;
  std::unique_ptr<TDataServer> server_;
  std::atomic<double> now_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> outcome_{0};  // 0 not completed, 1 completed, 2 raises
  std::mutex lock_;
  std::vector<std::string> log_;
  std::vector<uint8_t> categories_;
};

TEST_F(EventSchedulerTest, RunsAreLoggedAndOnlyACompletedRunCounts) {
  CheckAt(At(2027, 3, 1, 7, 59));
  EXPECT_EQ(calls_, 0);
  CheckAt(At(2027, 3, 1, 8, 1));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Scheduled event Backup started",
                                             "Scheduled event Backup did not complete"}));
  // Not completed: due again a minute later; a failing job is logged.
  outcome_ = 2;
  CheckAt(At(2027, 3, 1, 8, 2));
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(Log().back(), "Scheduled event Backup error [disk full]");
  outcome_ = 1;
  CheckAt(At(2027, 3, 1, 8, 3));
  EXPECT_EQ(Log().back(), "Scheduled event Backup completed");
  TConfigEvent event;
  ASSERT_TRUE(server_->Configuration().GetEvent("Backup", event));
  // The run completed at 08:03, but LastRun holds the scheduled start, 08:00. That is what stops
  // the 08:04 check from starting a fourth run.
  EXPECT_EQ(event.LastRun, At(2027, 3, 1, 8, 0));
  EXPECT_FALSE(event.Running);
  CheckAt(At(2027, 3, 1, 8, 4));
  EXPECT_EQ(calls_, 3);
  for (uint8_t category : categories_) EXPECT_EQ(category, 15);
}

TEST_F(EventSchedulerTest, ARunningEventIsNotStartedTwice) {
  std::atomic<bool> release{false};
  // Replaces the fixture's hook with one that blocks until release is set. It captures a local by
  // reference, so the run must finish before the test returns.
  engine_.Hooks.OnServerScheduledEvent = [&](std::string_view, bool& completed) {
    ++calls_;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    completed = false;
  };
  now_ = At(2027, 3, 1, 8, 1);
  server_->Scheduler().Check();
  server_->Scheduler().Check();
  // Must come before WaitForRuns, which would otherwise wait forever on the blocked hook. Both
  // checks have already happened by now, the second with the first run unfinished.
  release = true;
  server_->Scheduler().WaitForRuns();
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace kt7
